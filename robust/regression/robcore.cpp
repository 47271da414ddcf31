// The LMS/LTS estimator: defaults, checks, h, the consistency factor and
// the heading, then the road of the problem.
#include <cmath>
#include <cstring>

#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "nlp/support/zprob.h"
#include "robust/robcalls.h"
#include "robust/regression/robfastlts.h"
#include "robust/robout.h"
#include "robust/robstate.h"
#include "robust/regression/robwalk.h"
#include "support/zattn.h"
#include "support/numeric/zmissing.h"
#include "support/numeric/zpow.h"

namespace {

// Consistency factors by h/n = 0.5 + 0.025 i.
constexpr double kLmsFactor[11] = {1.4826, 1.3998, 1.3238, 1.2535, 1.1882, 1.1272,
                                   1.07,   1.016,  0.9648, 0.9161, 0.8693};
constexpr double kLtsFactor[11] = {2.6477, 2.5092, 2.3826, 2.2662, 2.1587, 2.0589,
                                   1.966,  1.879,  1.7973, 1.7203, 1.6473};

constexpr double kOnesTol = 1.110223024625157e-12;

// A least-squares fit of the standardised data with the current weights:
// kind 0 before the robust fit (every weight 1), 2 after it. Returns the
// result of the fit: 1 when the SWEEP solved a singular system.
int32_t leastSquares(SubsetSearchState* s, int32_t kind) {
  int32_t singular = 0;
  if (s->p == 1) {
    zrobwls1(s);
  } else {
    singular = zrobwls(s);
  }
  if (singular != 0) {
    hkMessage(549, 952);
    if (kind != 0) return 1;
  }
  zrobunstd(s, kind);
  if (s->covLevel > 0) zrobcovunstd(s);
  if (s->printLevel > 0) {
    zrobparmest(s, kind);
  } else {
    zrobrsqf(s, kind, s->rss);
    s->lsSigma = std::sqrt(s->rss / (s->weightFraction * s->n - s->p));
  }
  zrobrestab(s, kind);
  return singular;
}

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


  // 15-16. Standardised data, every weight 1.
  if (zrobstdize(s) != 0) return -6;
  s->rankDeficiency = 0;
  for (int32_t i = 0; i < n; ++i) s->weights[i] = 1;
  s->weightCount = n;
  s->weightFraction = 1;

  // 17. Least squares first, every weight 1.
  if (s->lsOption == 2 || s->lsOption == 3) {
    if (s->printLevel > 0) zrobline(s->manager, hkTextFromMsg(549, 387), ROB_LINE_INDENT);
    leastSquares(s, 0);
    if (s->fastLts != 0) std::memcpy(s->lsCoefCopy, s->lsCoef, sizeof(double) * static_cast<size_t>(p));
  }

  // 18. One regressor through the origin: the exact slope.
  const bool walk = lms && s->noIntercept != 0 && p == 1;

  // 19-21. The best coefficients: searched, or from a given subset or
  // given coefficients.
  s->bestCrit = ROB_BIG;
  s->keptCount = 0;
  bool scalesDone = false;  // an exact fit, or the walk, has its scales
  int32_t refine = s->refineMode;
  if (walk) {
    zroblmswalk(s);
    if (zattnstop(0)) return ROB_STOPPED;
    scalesDone = true;
  } else if (s->startMode == 0) {
    s->diagLevel = s->diagRequest;
    if (s->fastLts != 0) {
      const int32_t rc = zrobfastlts(s, &refine);
      if (rc == ROB_STOPPED) return rc;
      if (rc != 0) return -5;
    } else {
      scalesDone = zrobsubsearch(s, &refine) == 1;
      if (zattnstop(0)) return ROB_STOPPED;
    }
    // No subset could be fitted (the search has said so): nothing to scale.
    if (!scalesDone && s->singularSubsets == s->subsetsConsidered) return -5;
  } else {
    s->diagLevel = 0;
    s->subsetsConsidered = 1;
    s->singularSubsets = 0;
    if (s->startMode == 1) {
      std::memcpy(s->subset, s->bestSubset, sizeof(int32_t) * static_cast<size_t>(p));
      if (zrobsubfit(s, &s->bestCrit) != 0) {
        s->bestCrit = miss;
        s->singularSubsets = 1;
        for (int32_t j = 0; j < p; ++j) s->bestCoef[j] = miss;
        for (int32_t i = 0; i < n; ++i) s->residuals[i] = miss;
        hkMessage(549, 956);
        return -5;
      }
      std::memcpy(s->bestCoef, s->trialCoef, sizeof(double) * static_cast<size_t>(p));
      if (refine != 0) zrobbestins(s, s->estimator != 0, s->bestCrit);
    } else {
      double* b = s->bestCoef;
      if (s->responseScale != 0) {
        if (p == 1) {
          b[0] = b[0] * s->colScales[0] / s->responseScale;
        } else {
          if (s->noIntercept == 0) {
            double shift = 0;
            for (int32_t j = 0; j + 1 < p; ++j) shift += b[j] * s->colLocations[j];
            b[p - 1] = b[p - 1] + shift - s->responseShift;
          }
          for (int32_t j = 0; j < p; ++j) b[j] = b[j] * s->colScales[j] / s->responseScale;
        }
      }
      std::memcpy(s->trialCoef, b, sizeof(double) * static_cast<size_t>(p));
      s->bestCrit = zrobcrit(s, 0, s->trialCoef);
      refine = 0;
    }
    if (s->printLevel > 0) zrobline(s->manager, hkTextFromMsgArg(549, 424, s->bestCrit), ROB_LINE_BOTH);
  }

  // 22. Exchanges on the kept subsets, when the search chose a refinement.
  if (!scalesDone) {
    if (refine == 1) zrobrefine1(s);
    if (refine == 2) zrobrefine2(s);
    if (refine == 3) zrobrefine3(s);
    if (zattnstop(0)) return ROB_STOPPED;
  }

  if (!scalesDone) {
    // 23. The preliminary scale.
    const double f = 1 + (10.0 / (n - p)) * (1 - static_cast<double>(h) / n);
    s->bestSubsetCrit = s->bestCrit;
    s->prelimScale = s->bestCrit * s->consistency * (lms ? f : 1.0);

    // 24. The robust R-squared: the model's scale against the response's own.
    double syr = 0, model = 0;
    double* w = s->work;
    if (s->noIntercept == 0) {
      std::memcpy(w, s->y, sizeof(double) * static_cast<size_t>(n));
      zrobsortdw(n, w, w + n);
      double location = 0;
      if (lms) {
        zroblms1d(h, s->zeroTol, s->consistency, n, w, w + n, &location, &syr);
        syr *= f;
      } else {
        zroblts1d(h, s->consistency, n, w, &location, &syr);
        if (zattnstop(0)) return ROB_STOPPED;
      }
      model = s->prelimScale;
    } else {
      for (int32_t i = 0; i < n; ++i) w[i] = s->y[i] * s->responseScale + s->responseShift;
      if (lms) {
        for (int32_t i = 0; i < n; ++i) w[i] = std::fabs(w[i]);
        syr = zrobkthsmall(h - 1, n, w) * s->consistency * f;
      } else {
        for (int32_t i = 0; i < n; ++i) w[i] *= w[i];
        zrobsortdw(n, w, w + n);
        double sum = 0;
        for (int32_t i = 0; i < h; ++i) sum += w[i];
        syr = std::sqrt(sum / h) * s->consistency;
      }
      model = s->responseScale * s->prelimScale;
    }
    if (std::fabs(syr) < 1.110223024625157e-16) {
      s->robustRsq = 1;
    } else {
      const double r = 1 - (model / syr) * (model / syr);
      s->robustRsq = r < 0 ? 0 : r > 1 ? 1 : r;
    }

    // 25. Final scale and weights.
    double final = 0;
    zrobweights(s, 0, 1, 1, &final, s->prelimScale);
    s->bestCrit = final;
  }

  // 26. Back to the units of the response.
  zrobunstd(s, 1);
  s->bestSubsetCrit /= s->responseScale;
  s->bestCrit *= s->responseScale;
  s->prelimScale *= s->responseScale;

  // 27-29. The report; no fittable subset; an exact fit.
  if (s->printLevel > 0) {
    zroblmsrep(s);
  } else {
    zrobrestab(s, 1);
  }
  if (!walk && s->singularSubsets == s->subsetsConsidered) return -5;
  if (!(s->bestCrit > s->zeroTol)) return 1;

  // 30. Weighted least squares with the robust weights.
  if (s->lsOption == 1 || s->lsOption == 3) {
    if (s->printLevel > 0) zrobline(s->manager, hkTextFromMsg(549, 388), ROB_LINE_BOTH);
    if (leastSquares(s, 2) != 0) return 1;
  }
  if (s->printLevel > 0) zrobline(s->manager, hkTextFromMsg(549, 389), ROB_LINE_BOTH, 'l');
  return 0;
}
