// The LMS/LTS estimator: defaults, checks, h, the consistency factor and
// the heading, then the road of the problem.
#include <cmath>
#include <cstring>

#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "nlp/support/zprob.h"
#include "robust/robout.h"
#include "robust/robstate.h"
#include "support/zmissing.h"
#include "support/zpow.h"

namespace {

// Consistency factors by h/n = 0.5 + 0.025 i.
constexpr double kLmsFactor[11] = {1.4826, 1.3998, 1.3238, 1.2535, 1.1882, 1.1272,
                                   1.07,   1.016,  0.9648, 0.9161, 0.8693};
constexpr double kLtsFactor[11] = {2.6477, 2.5092, 2.3826, 2.2662, 2.1587, 2.0589,
                                   1.966,  1.879,  1.7973, 1.7203, 1.6473};

constexpr double kOnesTol = 1.110223024625157e-12;

}  // namespace

int32_t zroblmscore(SubsetSearchState* s) {
  const int32_t n = s->n, p = s->p;
  const bool lms = s->estimator == 0;
  const bool oneVariable = p == 1 && s->noIntercept == 0;

  // 1-2. Sizes and defaults.
  s->planLimit = 50;
  s->packedSize = p * (p + 1) / 2;
  if (s->squareWork != nullptr) {
    int64_t at = static_cast<int64_t>(p + 1) * (p + 2) / 2;
    if (s->fastLts != 0) at += static_cast<int64_t>(p) * n + n;
    s->packedWork = s->squareWork + at;
  }
  if (s->xStride < 1) s->xStride = p;
  if (s->yStride < 1) s->yStride = 1;
  if (s->seed < 1) s->seed = s->clockSeed != 0 ? static_cast<int32_t>(hkTimeSeed() & 0x7FFFFFFF) : 0;
  if (!(s->tolerance > 0)) s->tolerance = 1e-8;
  if (!(s->zeroTol > 0)) s->zeroTol = 2.2250738585072014e-300;
  if (!(s->cutoff > 0)) s->cutoff = 2.5;

  // 3. Print level 0 computes no more than it can show.
  if (s->printLevel == 0) {
    s->covLevel = s->covLevel < 1 ? s->covLevel : 1;
    s->corrOption = 0;
    s->diagRequest = s->diagRequest < 1 ? s->diagRequest : 1;
  }

  // 4. The width of the Variable column.
  s->labelWidth = 0;
  for (int32_t j = 0; j < p; ++j) {
    if (s->labels[j].length > s->labelWidth) s->labelWidth = s->labels[j].length;
  }

  // 5. The results start missing or empty.
  const double miss = zmissval();
  s->bestSubsetCrit = s->bestCrit = s->prelimScale = s->consistency = s->robustRsq = miss;
  s->rss = s->lsSigma = s->lsRsq = s->fValue = miss;
  s->subsetsConsidered = s->singularSubsets = s->weightCount = 0;
  if (s->stdErrors != nullptr) {
    for (int32_t j = 0; j < p; ++j) s->stdErrors[j] = miss;
  }
  for (int32_t i = 0; i < n; ++i) s->residuals[i] = s->resDiag[i] = 0;

  // 6-9. The problem.
  if (oneVariable && s->printLevel > 0) zrobline(s->manager, hkTextFromMsg(549, 384), ROB_LINE_BOTH);
  if (n <= 2 * p) {
    hkMessage(549, 967, n, p);
    return -1;
  }
  if (p < 1) {
    hkMessage(549, 965, p);
    return -2;
  }
  if (s->noIntercept == 0) {
    for (int32_t i = 0; i < n; ++i) {
      if (std::fabs(s->x[static_cast<int64_t>(i) * s->xStride + p - 1] - 1.0) > kOnesTol) {
        hkMessage(549, 950);
        return -4;
      }
    }
  }

  // 10. h: the default halves the data; a given h is kept in its range.
  if (s->h == 0) {
    s->h = (n + p + 1) / 2;
  } else {
    const int32_t lower = n / 2 + 1;
    const int32_t upper = static_cast<int32_t>(3 * static_cast<int64_t>(n) / 4) + (p + 1) / 4;
    if (s->h < lower || s->h > upper) {
      hkMessage(549, 951, lower, upper);
      s->h = s->h < lower ? lower : upper;
    }
  }
  const int32_t h = s->h;

  // 11. The consistency factor, tabled or exact.
  int32_t index = static_cast<int32_t>((static_cast<double>(h) / n - 0.5) * 40 + 0.5);
  if (index > 10) index = 10;
  if (index < 0) index = 0;
  s->consistency = lms ? kLmsFactor[index] : kLtsFactor[index];
  if (s->clockSeed == 0) {
    const double q = znormquant((n + static_cast<double>(h)) / (2.0 * n));
    if (lms) {
      s->consistency = 1 / q;
    } else {
      const double phi = zexp(-q * q / 2) / std::sqrt(2 * M_PI);
      const double r = 1 - (2.0 * n / h) * q * phi;
      s->consistency = r < s->zeroTol ? 0.0 : 1 / std::sqrt(r);
    }
  }

  // 12. Constants of the scales.
  s->madConst = 1 / znormquant(0.75);
  s->meanDevConst = 1 / std::sqrt(2 / M_PI);

  // 13. The heading.
  if (s->printLevel > 0) {
    if (s->noIntercept == 999 && n % 2 == 0 && p == 1 && lms) {
      zrobline(s->manager,
               hkTextFormat("LMS: The average of the %d and %d ordered squared residuals will be minimized", -1,
                            n / 2, n / 2 + 1),
               ROB_LINE_PLAIN);
    } else if (lms) {
      zrobline(s->manager, hkTextFromMsgArg(549, 386, h), ROB_LINE_BOTH);
    } else {
      zrobline(s->manager, hkTextFromMsgArg(549, 385, h), ROB_LINE_BOTH);
    }
  }

  // 14. A location problem.
  if (oneVariable) return zroblmsloc(s);

  // Regressors need the subset search, which this module does not carry yet.
  hkMessage(179, 721, lms ? "LMS" : "LTS");
  return -3;
}
