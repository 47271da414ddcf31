// The driver of CALL LMS and CALL LTS: arguments, options, the model
// matrix and its labels, the outputs, the estimator, and the finishing of
// the outputs from what the estimator left.
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/support/zprob.h"
#include "nlp/support/zvecfill.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "robust/robcalls.h"
#include "robust/regression/robfastlts.h"
#include "robust/robout.h"
#include "robust/roboptions.h"
#include "robust/robstate.h"
#include "support/zattn.h"
#include "support/zconvert.h"
#include "support/zcoresvc.h"
#include "support/text/zstring.h"

namespace {

// Reads the options, the response, an optional regressor matrix and an optional start vector into
// one SubsetSearchState, runs zroblmscore on it and completes three numeric results. Order
// matters: the options fix the model size, the shapes and the work sizes, then memory is taken,
// then the record's pointers are set into it. The rows of results 2 and 3 also serve as working
// storage, because bestCoef, weights, residuals and resDiag point straight into them. Bad
// arguments give an error code, while a failed estimation returns RC_OK with the results reset to
// missing.
constexpr int32_t kMaxInt = 2147483647;

// The work memory of one call, released on every way out.
struct CallMemory {
  ZTmpBlock doubles, ints, labels, fast;
};

// The text is padded with blanks and gets no terminating zero, so a reader must go by length. The
// caller must pass a text that fits the field, since no length is checked here.
void setLabel(RobLabel& l, const char* text) {
  std::memset(l.text, ' ', sizeof l.text);
  const size_t len = std::strlen(text);
  std::memcpy(l.text, text, len);
  l.length = static_cast<uint16_t>(len);
}

}  // namespace

int32_t zroblmsdrv(int32_t estimator, ValueDesc** args, int32_t nargs) {
  // 1. The record starts cleared.
  SubsetSearchState s;
  // Later code relies on these zeros: intWorkSize is added to the integer allocation even when
  // FAST-LTS is off, and startMode 0 means that no start was given.
  std::memset(&s, 0, sizeof s);
  s.estimator = estimator;
  ValueDesc* optv = args[0];
  ValueDesc* yv = nargs >= 2 ? args[1] : nullptr;
  ValueDesc* xv = nargs >= 3 ? args[2] : nullptr;
  ValueDesc* sorbv = nargs >= 4 ? args[3] : nullptr;

  // 2-5. The arguments.
  RobOptions opt;
  if (const int32_t rc = opt.read(optv); rc != RC_OK) return rc;
  if (yv == nullptr || yv->type != VT_NUMERIC) return RC_NOTNUMERIC;
  if (zcorevalhasmiss(yv) != 0) return RC_MISSING;
  if (yv->cols > 1) return RC_BADSHAPE;
  const int32_t n = yv->rows;
  int32_t k = 0;
  if (xv != nullptr) {
    if (xv->type != VT_NUMERIC) return RC_NOTNUMERIC;
    if (zcorevalhasmiss(xv) != 0) return RC_MISSING;
    if (xv->rows != n) return RC_BADSHAPE;
    k = xv->cols;
  }
  int32_t sorbLength = 0;
  if (sorbv != nullptr) {
    if (zcorevalhasmiss(sorbv) != 0) return RC_MISSING;
    if ((sorbv->rows != 1 && sorbv->cols != 1) || zrobelements(sorbv) < 1) return RC_BADSHAPE;
    sorbLength = static_cast<int32_t>(zrobelements(sorbv));
  }

  // 6. The model size.
  const int32_t option1 = opt.integer(1, 0);
  const bool intercept = option1 == 0;
  // p is 0 when the intercept is suppressed and no matrix is given. The core refuses that with a
  // negative code, so the steps before it must tolerate an empty model.
  const int32_t p = k + (intercept ? 1 : 0);
  s.noIntercept = xv != nullptr ? option1 : 0;
  if (sorbLength > 0 && sorbLength != p) {
    hkLogf("%1zBad dimension %i of specified subset (n=%i).", sorbLength, p);
    return RC_BADSHAPE;
  }

  // 7. The call's output.
  if (zrobmanageropen(&s.manager) != RC_OK) return RC_NOOUTPUT;
  // Declared before mem, so by reverse destruction the output ends after the work memory is
  // released, on each return below.
  struct ManagerEnd {
    void** m;
    ~ManagerEnd() { zrobmanagerend(m); }
  } managerEnd{&s.manager};

  // 8. The other options.
  s.printLevel = opt.integer(2, 0);
  if (s.printLevel < 0 || s.printLevel > 5) {
    hkMessage(549, 901);
    s.printLevel = 0;
  }
  // The raw option is kept beside s.lsOption. A value such as 7 switches the fits off but still
  // counts as nonzero for the row counts, so the result shapes follow what was asked.
  const int32_t lsShape = opt.integer(3, 0);  // decides the shapes of outputs 2 and 3
  s.lsOption = lsShape;
  if (lsShape < 0 || lsShape > 3) {
    hkMessage(549, 902);
    s.lsOption = 0;
  }
  s.h = opt.integer(4, 0);
  if (opt.given(5)) {
    const double v = opt.value(5);
    // A negative or too large request becomes the largest integer: -1 gives 2147483647.
    s.requestedSubsets = v < 0 || v > kMaxInt ? kMaxInt : zdtoi32sat(v);
  }
  // Mode 1 reads the vector as observation numbers, mode 2 as coefficients. Option 7 selects mode
  // 2 only within (0, 1]; other values leave mode 1. The p > 0 test keeps an absent vector from
  // matching an empty model.
  if (sorbLength == p && p > 0) {
    s.startMode = 1;
    if (opt.given(7)) {
      const double v = opt.value(7);
      if (v > 0 && v <= 1) {
        s.startMode = 2;
      } else if (v > 1 || v < 0) {
        hkMessage(549, 903);
      }
    }
  }
  int32_t covShape = 0;  // decides the rows of output 2
  if (lsShape != 0) {
    covShape = opt.integer(8, 0);
    s.covLevel = covShape;
    if (covShape < 0 || covShape > 3) {
      hkMessage(549, 904);
      s.covLevel = 0;
    }
  }
  // Needs startMode settled first: a given subset or given coefficients rule out FAST-LTS, as does
  // a nonzero option 9.
  if (estimator == 1) s.fastLts = (!opt.given(9) || opt.value(9) == 0) && s.startMode == 0 ? 1 : 0;
  s.cutoff = opt.given(11) && opt.value(11) > 0 ? opt.value(11) : 2.5;
  // A negative value passes through here, and the core then replaces it by 1e-8, not by the 1e-10
  // used for an absent or zero option.
  s.tolerance = opt.given(12) && opt.value(12) != 0 ? opt.value(12) : 1e-10;
  s.zeroTol = opt.given(13) && opt.value(13) != 0 ? opt.value(13) : 2.2250738585072014e-300;
  s.corrOption = opt.integer(14, 0);
  s.subdatasets = opt.count(16, 5);
  s.subdatasetSize = opt.count(17, 300);
  // With only an intercept the core leaves through the location problem before it reaches
  // FAST-LTS, so the subdataset options are not checked then.
  if (s.fastLts != 0 && !(p == 1 && intercept)) {
    // 0 takes the default silently; a negative count is out of range.
    if (s.subdatasets < 1) {
      hkMessage(179, 722, 16, 5);
      s.subdatasets = 5;
    }
    if (s.subdatasetSize < 1) {
      hkMessage(179, 722, 17, 300);
      s.subdatasetSize = 300;
    }
  }
  s.fraction = opt.given(18) && opt.value(18) >= 0 && opt.value(18) < 1 ? opt.value(18) : 0.05;
  s.clockSeed = opt.given(19) && opt.value(19) > 0 ? 1 : 0;
  s.seed = opt.integer(20, s.fastLts != 0 ? 19 : 0);
  s.altEval = opt.given(21) && opt.value(21) != 0 ? 1 : 0;
  if (s.fastLts != 0 && s.requestedSubsets > 0) hkMessage(549, 907);
  s.p = p;
  s.n = n;
  s.xStride = p;
  s.yStride = 1;
  s.diagRequest = s.printLevel < 2 ? 1 : 2;
  s.printSetting = hkPrintMode(0, 100);
  s.packedSize = p * (p + 1) / 2;

  // 9. Work memory and the outputs.
  CallMemory mem;
  const int64_t np = static_cast<int64_t>(n) * p;
  const int64_t pp = static_cast<int64_t>(p);
  // zroblmscore places packedWork inside this area by its own formula, so the two must change
  // together. With n 20, p 2 and FAST-LTS the offset is 6 + 40 + 20 = 66 of 79 doubles.
  const int64_t square = (pp + 1) * (pp + 2) + (s.fastLts != 0 ? np + n : 0) + pp * (pp + 1) / 2 + pp * pp;
  // Must cover the sum of the take calls below, which only move a pointer and check no bounds.
  const int64_t nd = np + n + 2 * pp + square + 2 * pp * pp + 2 * pp * (pp + 1) + 2 * n + 4 * pp + ROB_KEPT_MAX + n;
  auto* d = static_cast<double*>(mem.doubles.get(nd * 8));
  if (d == nullptr) return RC_NOMEM;
  const int64_t ni = 3 * pp + 2 * static_cast<int64_t>(n) + ROB_KEPT_MAX * (pp + 1) + 4;
  int64_t fastDoubles = 0;
  if (s.fastLts != 0) {
    // Sized in 64 bits by the subdatasets FAST-LTS will use.
    const int64_t ints = zrobfastltsints(n, p, s.subdatasets, s.subdatasetSize);
    if (ints > kMaxInt) return RC_NOMEM;
    s.intWorkSize = static_cast<int32_t>(ints);
    fastDoubles = zrobfastltsdoubles(n, p, s.subdatasets, s.subdatasetSize);
  }
  auto* iw = static_cast<int32_t*>(mem.ints.get((ni + s.intWorkSize) * 4));
  if (iw == nullptr) return RC_NOMEM;
  auto* labels = static_cast<RobLabel*>(mem.labels.get((pp + 1) * static_cast<int64_t>(sizeof(RobLabel))));
  if (labels == nullptr) return RC_NOMEM;
  // Two rows hold the coefficients and the subset, two more the least-squares estimates and
  // standard errors, and the last four t, the p-value and the interval ends.
  const int32_t coefRows = lsShape == 0 ? 2 : covShape == 0 ? 4 : 8;
  const int32_t wgtRows = lsShape == 0 ? 3 : 4;
  if (zcoreresnum(1, 20, 1) == nullptr) return RC_NOMEM;
  if (zcoreresnum(2, coefRows, p) == nullptr && p > 0) return RC_NOMEM;
  if (zcoreresnum(3, wgtRows, n) == nullptr && n > 0) return RC_NOMEM;
  if (s.fastLts != 0) {
    s.fastWork = static_cast<double*>(mem.fast.get(fastDoubles * 8));
    if (s.fastWork == nullptr) return RC_NOMEM;
  }

  // 10. The outputs start missing.
  const double miss = zmissdot();
  auto* sc = static_cast<double*>(zcore<QorResDataFn>(CSV_RESDATA, 1));
  auto* coef = static_cast<double*>(zcore<QorResDataFn>(CSV_RESDATA, 2));
  auto* wgt = static_cast<double*>(zcore<QorResDataFn>(CSV_RESDATA, 3));
  // Used a second time after a failed estimation, because the estimator works directly in these
  // results and may have left partial values.
  auto fillOutputs = [&] {
    zvecfill(miss, sc, 20);
    if (coef != nullptr) zvecfill(miss, coef, coefRows * p);
    if (wgt != nullptr) zvecfill(miss, wgt, wgtRows * n);
  };
  fillOutputs();

  // The record's areas.
  zvecfill(miss, d, static_cast<int32_t>(nd < kMaxInt ? nd : kMaxInt));
  double* at = d;
  auto take = [&](int64_t count) {
    double* r = at;
    at += count;
    return r;
  };
  s.x = take(np);
  s.y = take(n);
  s.colLocations = take(p);
  s.colScales = take(p);
  s.squareWork = take(square);
  s.savedQ = take(pp * pp);
  s.savedR = take(pp * (pp + 1));
  s.packedR = take(pp * (pp + 1));
  s.work = take(2 * static_cast<int64_t>(n));
  s.trialCoef = take(p);
  s.lsCoefCopy = take(p);
  s.lsCoef = take(p);
  s.stdErrors = take(p);
  s.keptCrit = take(ROB_KEPT_MAX);
  s.lsResiduals = take(n);
  s.subset = iw;
  s.bestSubset = iw + p + 1;
  s.complement = iw + 2 * p + 2;
  s.keptSubsets = s.complement + n;
  // Takes the rest of the integer block: n + p + 2 integers, plus intWorkSize when FAST-LTS runs.
  s.intWork = s.keptSubsets + ROB_KEPT_MAX * (p + 1);
  s.labels = labels;
  s.worstKeptCrit = ROB_BIG;
  s.bestCoef = coef;
  s.weights = wgt;
  s.residuals = wgt + n;
  s.resDiag = wgt + 2 * static_cast<int64_t>(n);
  // The last least-squares residuals go to row 4 unless FAST-LTS runs.
  if (lsShape != 0 && s.fastLts == 0) s.lsResiduals = wgt + 3 * static_cast<int64_t>(n);

  // 11. The best subset, y, X with the intercept last, and the labels.
  for (int32_t j = 0; j < p; ++j) s.bestSubset[j] = 1000000;
  const auto* yd = static_cast<const double*>(yv->data);
  std::memcpy(s.y, yd, sizeof(double) * static_cast<size_t>(n));
  const auto* xd = xv != nullptr ? static_cast<const double*>(xv->data) : nullptr;
  for (int32_t i = 0; i < n; ++i) {
    double* row = s.x + static_cast<int64_t>(i) * p;
    for (int32_t j = 0; j < k; ++j) row[j] = xd[static_cast<int64_t>(i) * k + j];
    // The column of ones must be the last one: the core tests column p for ones and treats the
    // last coefficient as the intercept.
    if (intercept) row[p - 1] = 1.0;
  }
  for (int32_t j = 0; j < k; ++j) {
    hkFormatValue(3, "VAR", 3, j + 1, labels[j].text, 32);
    labels[j].length = static_cast<uint16_t>(ztrimlen(labels[j].text, 32));
  }
  if (intercept) setLabel(labels[p - 1], "Intercep");
  setLabel(labels[p], "Response");

  // 12. Start coefficients or a start subset.
  const auto* sorb = sorbv != nullptr ? static_cast<const double*>(sorbv->data) : nullptr;
  if (s.startMode == 2) {
    for (int32_t j = 0; j < p; ++j) {
      // bestCoef points at this row, so the write hands the start coefficients to the core, which
      // rescales them in place.
      coef[j] = sorb[j];
      s.bestSubset[j] = 0;
    }
  } else if (s.startMode == 1) {
    for (int32_t j = 0; j < p; ++j) {
      const int32_t v = zdtoi32sat(sorb[j]);
      if (v < 1 || v > n) {
        hkMessage(549, 906, j + 1, v);
        return RC_BADSHAPE;
      }
      // Observation numbers are 1-based outside and 0-based inside; the finishing step adds the 1
      // back.
      s.bestSubset[j] = v - 1;
    }
  }

  // 13-14. The estimator; a failure leaves every output missing.
  const int32_t rc = zroblmscore(&s);
  if (rc == ROB_STOPPED || zattnstop(0)) return RC_NOREPORT;
  if (rc < 0) {
    fillOutputs();
    return RC_OK;
  }

  // 15. Finishing.
  int32_t ls = lsShape;
  // Code 1 covers an exact robust fit and also a singular final weighted fit; both suppress the
  // least-squares values.
  if (rc == 1 && ls != 0) {
    hkLogf("%3zExact fit with LMS or LTS: %s", "WLS estimates are not computed.");
    ls = 0;
  }
  const double scv[9] = {static_cast<double>(s.h),
                         static_cast<double>(s.subsetsConsidered),
                         static_cast<double>(s.singularSubsets),
                         static_cast<double>(s.weightCount),
                         s.bestSubsetCrit,
                         s.prelimScale,
                         s.bestCrit,
                         s.robustRsq,
                         s.consistency};
  std::memcpy(sc, scv, sizeof scv);
  if (ls != 0) {
    sc[10] = s.lsSigma;
    sc[11] = s.rss;
    sc[12] = s.lsRsq;
    sc[13] = s.fValue;
  }
  // Rows of output 2 from 0: the subset search keeps a subset row.
  const int32_t lsRow = s.fastLts != 0 ? 1 : 2;
  if (s.fastLts == 0) {
    for (int32_t j = 0; j < p; ++j) coef[p + j] = s.startMode == 2 ? miss : s.bestSubset[j] + 1.0;
  }
  if (ls != 0 && p > 0) {
    // FAST-LTS uses lsCoef as its trial vector. Under option 2 no later fit restores it, so the
    // estimates come from the copy saved before the search.
    const double* est = s.fastLts != 0 && ls == 2 ? s.lsCoefCopy : s.lsCoef;
    std::memcpy(coef + lsRow * p, est, sizeof(double) * static_cast<size_t>(p));
    std::memcpy(coef + (lsRow + 1) * p, s.stdErrors, sizeof(double) * static_cast<size_t>(p));
  }
  // The core solves this case by a walk instead of a subset search, so subset counts and a best
  // subset have no meaning here.
  if (estimator == 0 && s.noIntercept != 0 && p == 1) {
    sc[1] = sc[2] = miss;
    coef[p] = miss;
  }
  if (ls != 0 && s.covLevel != 0 && coefRows == 8) {
    const double q = znormquant(0.975);
    // Option 2 counts all rows, the others only rows with nonzero weight. With p 3 and full rank,
    // n 20 gives 17, while a weight count of 16 gives 13.
    const int32_t df = s.rankDeficiency - p + (ls == 2 ? n : s.weightCount);
    for (int32_t j = 0; j < p; ++j) {
      const double b = coef[lsRow * p + j];
      const double se = coef[(lsRow + 1) * p + j];
      // Skipping leaves t, the p-value and both interval ends missing, and avoids dividing by a
      // standard error of about zero.
      if (zismissing(se) || !(std::fabs(se) > s.zeroTol)) continue;
      const double t = b / se;
      const double pv = ztprob2(t * t, df);
      coef[(lsRow + 2) * p + j] = t;
      // No p-value without degrees of freedom.
      coef[(lsRow + 3) * p + j] = pv < 0 ? miss : pv;
      // The interval uses the normal quantile, about 1.96, while the p-value uses df. With b 2 and
      // se 0.5, t is 4 and the interval runs from about 1.02 to 2.98.
      coef[(lsRow + 4) * p + j] = b - q * se;
      coef[(lsRow + 5) * p + j] = b + q * se;
    }
  }
  // The core zeroed this row at its start, so without the fill uncomputed diagnostics would read
  // as real zeros.
  if (s.diagLevel == 0) zvecfill(miss, s.resDiag, n);

  // 16-17. The work memory goes with the call, and the output ends.
  return RC_OK;
}
