// The driver of CALL MVE and CALL MCD: arguments, options, labels, work
// memory and outputs, the estimator, and the finishing of the outputs
// from what the estimator left.
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/support/zvecfill.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "robust/robcalls.h"
#include "robust/covariance/robmcd.h"
#include "robust/covariance/robmve.h"
#include "robust/robout.h"
#include "robust/roboptions.h"
#include "robust/robstate.h"
#include "support/zattn.h"
#include "support/zconvert.h"
#include "support/zcoresvc.h"
#include "support/text/zstring.h"

namespace {

// Turns the argument list of a call into one SubsetSearchState, runs one of two estimators on it
// and writes three result matrices. Control runs straight down in zrobcovdrv: arguments and
// options are checked first, then work memory and outputs are obtained, and then pointers into
// both are put into the state, so that the estimators write distances, location and scatter
// straight into the results. The estimators leave squared distances and packed matrices; the last
// part takes the roots and calls unpack. kind 1 selects zrobfastmcd, another value zrobmvecore.
constexpr int32_t kMaxInt = 2147483647;

// The packed lower triangle as a full symmetric p x p matrix.
void unpack(int32_t p, const double* packed, double* full) {
  for (int32_t i = 0; i < p; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      // Row i of the packed triangle starts after i (i + 1) / 2 values, so element (2, 1) is
      // packed[4]. packed and full must not overlap, because full is written while packed is still
      // being read.
      const double v = packed[static_cast<int64_t>(i) * (i + 1) / 2 + j];
      full[static_cast<int64_t>(i) * p + j] = v;
      full[static_cast<int64_t>(j) * p + i] = v;
    }
  }
}

}  // namespace

int32_t zrobcovdrv(int32_t kind, ValueDesc** args, int32_t nargs) {
  SubsetSearchState s;
  // Options and pointers that the chosen kind does not set below stay zero or null.
  std::memset(&s, 0, sizeof s);
  const bool mcd = kind == 1;

  // 1. The call's output manager.
  if (zrobmanageropen(&s.manager) != RC_OK) return RC_NOOUTPUT;
  // Declared after the successful open, so that the returns below end the manager once and a
  // failed open does not.
  struct ManagerEnd {
    void** m;
    ~ManagerEnd() { zrobmanagerend(m); }
  } managerEnd{&s.manager};

  // 2-4. opt, x and sub.
  ValueDesc* optv = args[0];
  ValueDesc* xv = nargs >= 2 ? args[1] : nullptr;
  ValueDesc* subv = nargs >= 3 ? args[2] : nullptr;
  RobOptions opt;
  if (const int32_t rc = opt.read(optv); rc != RC_OK) return rc;
  if (xv == nullptr || xv->type != VT_NUMERIC) return RC_NOTNUMERIC;
  if (zcorevalhasmiss(xv) != 0) return RC_MISSING;
  const int32_t n = xv->rows, p = xv->cols;
  if (subv != nullptr) {
    if (subv->type != VT_NUMERIC) return RC_NOTNUMERIC;
    if (zcorevalhasmiss(subv) != 0) return RC_MISSING;
    // A vector may lie as a row or as a column; another shape gets -1, which cannot equal p + 1.
    // With p = 3 the start subset needs four values.
    const int32_t length = subv->rows == 1 ? subv->cols : subv->cols == 1 ? subv->rows : -1;
    if (length != p + 1) return RC_BADSHAPE;
    s.startMode = 1;
  }

  // 5. The options.
  s.printLevel = opt.integer(1, 0);
  if (s.printLevel < 0 || s.printLevel > 5) {
    hkMessage(549, 900);
    s.printLevel = 0;
  }
  s.option2 = opt.integer(2, 0);
  if (s.option2 < 0 || s.option2 > 1) {
    hkMessage(549, 901);
    s.option2 = 0;
  }
  int32_t corr = opt.integer(3, 0);
  if (corr < 0 || corr > 3) {
    hkMessage(549, 902);
    corr = 0;
  }
  s.extendedOutput = corr == 2 || corr == 3 ? 1 : 0;
  // For MCD the value 2 asks for correlations in output 2 but not in print: extendedOutput is 1
  // and corrOption 0, which zrobfastmcd raises to 1 at print levels above 2.
  s.corrOption = mcd && corr == 2 ? 0 : corr;
  s.h = opt.integer(4, 0);
  if (opt.given(5)) {
    const double v = opt.value(5);
    // A negative count or one past 32 bits becomes the largest integer, so -1 gives 2147483647.
    // The MCD trial plan then finds its number of subsets no larger and takes the enumeration.
    s.requestedSubsets = v < 0 || v > kMaxInt ? kMaxInt : zdtoi32sat(v);
  }
  s.mcdCutoff = opt.given(11) ? opt.value(11) : 0.0;
  s.tolerance = opt.given(12) && opt.value(12) != 0 ? opt.value(12) : 1e-10;
  s.mcdOption13 = opt.given(13) ? opt.value(13) : 0.0;
  if (mcd) {
    s.subdatasets = opt.count(16, 5);
    s.subdatasetSize = opt.count(17, 300);
    // 0 takes the default silently; a negative count is out of range.
    if (s.subdatasets < 1) {
      hkMessage(179, 744, 16, s.subdatasets, 5);
      s.subdatasets = 5;
    }
    if (s.subdatasetSize < 1) {
      hkMessage(179, 744, 17, s.subdatasetSize, 300);
      s.subdatasetSize = 300;
    }
  } else {
    s.fraction = opt.given(18) && opt.value(18) >= 0 && opt.value(18) < 1 ? opt.value(18) : 0.05;
    s.altEval = opt.given(21) && opt.value(21) != 0 ? 1 : 0;
  }
  s.clockSeed = opt.given(19) && opt.value(19) > 0 ? 1 : 0;
  s.seed = opt.integer(20, 0);
  s.p = p;
  s.n = n;
  s.packedSize = p * (p + 1) / 2;
  s.xStride = p;

  // 6. The host's print mode.
  s.printSetting = hkPrintMode(0, 100);

  // 7. Work memory (sizes in 64 bits).
  const int64_t np = static_cast<int64_t>(n) * p;
  const int64_t pp = p;
  const int64_t big = n > p + 1 ? n : pp + 1;
  const int64_t K = s.subdatasets, S = s.subdatasetSize, P = pp * (pp + 1) / 2;
  ZTmpBlock doubles, doubles2, doubles3, ints, labelBlock;
  // These terms must add up to what take() hands out in step 10: x and y for MCD, otherwise x,
  // squareWork, trialCoef and work.
  const int64_t nd = mcd ? 2 * np : np + (pp + 1) * (pp + 2) + (pp + big) + (4 * big + 4 * pp);
  auto* d = static_cast<double*>(doubles.get(nd * 8));
  if (d == nullptr) return RC_NOMEM;
  double* area2 = nullptr;
  double* area3 = nullptr;
  int64_t nint = 3 * (pp + 1);
  if (mcd) {
    // The subdatasets in use (at most n / S) bound the lists and the
    // partition list, so that a large K costs nothing.
    const int64_t used = n / S < K ? n / S : K;
    const int64_t nd2 = (10 * used + 12) * P + (10 * used + 10) * pp;
    const int64_t nd3 = pp * pp + 5 * pp + used * pp + 2 * static_cast<int64_t>(n) + 20 * used;
    nint = 5 * static_cast<int64_t>(n) + 11 * used + 2 * (S < n ? S : n) * (used + 1);
    area2 = static_cast<double*>(doubles2.get(nd2 * 8));
    if (area2 == nullptr) return RC_NOMEM;
    area3 = static_cast<double*>(doubles3.get(nd3 * 8));
    if (area3 == nullptr) return RC_NOMEM;
    s.intWorkSize = nint > kMaxInt ? kMaxInt : static_cast<int32_t>(nint);
    s.doubleWorkSize = nd3 > kMaxInt ? kMaxInt : static_cast<int32_t>(nd3);
  }
  auto* iw = static_cast<int32_t*>(ints.get(nint * 4));
  if (iw == nullptr) return RC_NOMEM;
  auto* labels = static_cast<RobLabel*>(labelBlock.get((pp + 1) * static_cast<int64_t>(sizeof(RobLabel))));
  if (labels == nullptr) return RC_NOMEM;

  // 8-9. The outputs, missing to start with.
  const int32_t scatterRows = s.extendedOutput != 0 ? 2 * p + 2 : p + 2;
  if (zcoreresnum(1, 7, 1) == nullptr) return RC_NOMEM;
  if (zcoreresnum(2, scatterRows, p) == nullptr && p > 0) return RC_NOMEM;
  if (zcoreresnum(3, 3, n) == nullptr && n > 0) return RC_NOMEM;
  auto* sc = static_cast<double*>(zcore<QorResDataFn>(CSV_RESDATA, 1));
  auto* loc = static_cast<double*>(zcore<QorResDataFn>(CSV_RESDATA, 2));
  auto* dist = static_cast<double*>(zcore<QorResDataFn>(CSV_RESDATA, 3));
  const double miss = zmissdot();
  zvecfill(miss, sc, 7);
  // Two rows are set here, location and eigenvalues; the failure branch after the estimator fills
  // the whole matrix.
  if (loc != nullptr) zvecfill(miss, loc, 2 * p);
  if (dist != nullptr) zvecfill(miss, dist, 3 * n);

  // 10. The data and the labels.
  double* at = d;
  auto take = [&](int64_t count) {
    double* r = at;
    at += count;
    return r;
  };
  s.x = take(np);
  if (mcd) {
    s.y = take(np);
    s.squareWork = area2;
    s.packedWork = area2 + P;
    s.trialCoef = area3;
  } else {
    s.squareWork = take((pp + 1) * (pp + 2));
    s.packedWork = s.squareWork + (pp + 1) * (pp + 2) / 2;
    s.trialCoef = take(pp + big);
    s.work = take(4 * big + 4 * pp);
  }
  // The estimator gets its own copy because zrobfastmcd standardises s.x in place.
  if (np > 0) std::memcpy(s.x, xv->data, sizeof(double) * static_cast<size_t>(np));
  for (int32_t j = 0; j < p; ++j) {
    std::memset(labels[j].text, ' ', 32);
    hkFormatValue(3, "VAR", 3, j + 1, labels[j].text, 32);
    labels[j].length = static_cast<uint16_t>(ztrimlen(labels[j].text, 32));
  }
  std::memset(labels[p].text, ' ', 32);
  std::memcpy(labels[p].text, "Addition", 8);
  labels[p].length = 8;
  s.labels = labels;
  if (mcd) {
    s.bestSubset = iw + n;
    s.intWork = iw + 2 * static_cast<int64_t>(n);
    // The MCD code reaches the three rows of output 3 from this one pointer, at 0, n and 2n:
    // classical distances, robust distances and weights.
    s.mcdRows[0] = dist;
    s.mcdRows[2] = loc;
  } else {
    s.subset = iw;
    s.bestSubset = iw + p + 1;
    s.intWork = iw + 2 * (p + 1);
    s.weights = dist + 2 * static_cast<int64_t>(n);
    s.mcdRows[0] = dist;
    s.mcdRows[1] = dist + n;
    s.mcdRows[2] = loc;
    s.mcdRows[3] = loc + p;
  }

  // 11. The start subset as observation numbers from 0.
  if (subv != nullptr) {
    const auto* sub = static_cast<const double*>(subv->data);
    for (int32_t j = 0; j <= p; ++j) {
      const int32_t v = zdtoi32sat(sub[j]);
      if (v < 1 || v > n) {
        hkMessage(549, 906, j + 1, v);
        return RC_BADSHAPE;
      }
      s.bestSubset[j] = v - 1;
    }
  }

  // 12-13. The estimator; a failure leaves every output missing.
  const int32_t rc = mcd ? zrobfastmcd(&s) : zrobmvecore(&s, 0);
  // A stop is tested before the sign of rc, so that it ends as RC_NOREPORT and not as a failed
  // estimate with missing outputs.
  if (rc == ROB_STOPPED || zattnstop(0)) return RC_NOREPORT;
  if (rc < 0) {
    zvecfill(miss, sc, 7);
    if (loc != nullptr) zvecfill(miss, loc, scatterRows * p);
    if (dist != nullptr) zvecfill(miss, dist, 3 * n);
    return RC_OK;
  }

  // 14. Finishing.
  sc[0] = s.h;
  sc[1] = s.subsetsConsidered;
  sc[2] = mcd ? s.subsetsConsidered - s.singularSubsets : s.singularSubsets;
  // After MCD weightCount counts the zero weights, so n minus it is the number of rows with weight
  // 1.
  sc[3] = mcd ? n - s.weightCount : s.weightCount;
  sc[4] = s.mcdBestCrit;
  sc[5] = s.mcdBestScale;
  sc[6] = s.mcdCutoff;
  if (mcd) {
    for (int32_t i = 0; i < n; ++i) {
      double& a = dist[i];
      double& b = dist[n + i];
      if (zismissing(a) || zismissing(b)) continue;
      a = a > 0 ? std::sqrt(a) : 0.0;
      b = b > 0 ? std::sqrt(b) : 0.0;
    }
    // The correlations sit behind the packed scatter in output 2, which
    // the unpacked scatter overwrites: they move to the work area first.
    if (s.extendedOutput != 0) {
      std::memcpy(area2 + P, loc + 2 * pp + P, sizeof(double) * static_cast<size_t>(P));
      unpack(p, area2 + P, loc + (pp + 2) * pp);
    }
    // This must follow the move above: with p = 3 the packed scatter takes 6 values and the full
    // one 9, which covers the first 3 correlations.
    unpack(p, area2, loc + 2 * pp);
    return RC_OK;
  }
  for (int64_t i = 0; i < 2 * static_cast<int64_t>(n); ++i) dist[i] = dist[i] > 0 ? std::sqrt(dist[i]) : 0.0;
  if (s.extendedOutput != 0) unpack(p, s.packedWork, loc + (pp + 2) * pp);
  unpack(p, s.squareWork, loc + 2 * pp);
  return RC_OK;
}
