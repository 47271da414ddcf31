// LMS and LTS of a response alone: the exact shortest half or best window
// of h, reweighting, and optionally the mean before and a weighted mean
// after.
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "robust/robcalls.h"
#include "robust/robout.h"
#include "robust/robstate.h"
#include "support/zattn.h"
#include "support/numeric/zmissing.h"

namespace {

// A robust scale below this ends the fit before the residuals are divided by it.
constexpr double kMinScale = 1.053671212772351e-08;

// Shifts the outcome into the range callers see: 99 for a refused or degenerate fit, 100 for
// success, 101 for a zero MAD, 102 for too few weighted rows. ROB_STOPPED is returned without the
// shift.
int32_t finish(int32_t status) { return 100 + status; }

}  // namespace

// lsOption picks the optional stages around the robust fit: 2 or more runs the mean first, an odd
// value runs the weighted mean last, so 3 runs both. The weighted stage depends on the weights and
// weightCount that the reweighting loop sets.
int32_t zroblmsloc(SubsetSearchState* s) {
  const int32_t n = s->n, p = s->p, h = s->h;
  const bool lms = s->estimator == 0;
  const bool print = s->printLevel > 0;
  const double* y = s->y;
  double* w = s->work;
  void* m = s->manager;
  // Observation 1 stands for the fit in the subset row; y stays in its units.
  s->bestSubset[0] = 0;
  s->responseScale = 1;
  s->responseShift = 0;

  if (n <= 2) {
    hkMessage(549, 960, n);
    return finish(-1);
  }

  // The mean and its standard error, after the median and MAD.
  if (s->lsOption >= 2) {
    if (print) zrobline(m, hkTextFromMsg(549, 387), ROB_LINE_INDENT);
    // The median helper works on a copy in s->work, because y must keep its row order:
    // residuals[i] and weights[i] are matched to y[i] below.
    std::memcpy(w, y, sizeof(double) * static_cast<size_t>(n));
    double median;
    zrobmedquart(0, n, w, &median);
    double sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += y[i];
    const double mean = sum / n;
    s->lsCoef[0] = mean;
    for (int32_t i = 0; i < n; ++i) w[i] = s->residuals[i] = std::fabs(y[i] - median);
    double mad;
    zrobmedquart(0, n, w, &mad);
    s->colScales[0] = mad;
    if (print) zrobline(m, hkTextFromMsgArg(549, 404, median, mad * s->madConst), ROB_LINE_BOTH);
    // The test is on the raw MAD, before madConst. With y = 5, 5, 5, 9 the median is 5, the
    // deviations are 0, 0, 0, 4 and the MAD is 0, so the call ends with 101 before the robust fit.
    if (mad <= 1e-12) {
      hkMessage(549, 961);
      return finish(1);
    }
    double ss = 0;
    for (int32_t i = 0; i < n; ++i) ss += (y[i] - mean) * (y[i] - mean);
    const double sd = std::sqrt(ss / (n - 1));
    s->lsSigma = sd;
    s->stdErrors[0] = sd / std::sqrt(static_cast<double>(n));
    if (print) zrobline(m, hkTextFromMsgArg(549, 405, mean, sd), ROB_LINE_INDENT);
    zrobrestab(s, 0);
    // The weighted mean overwrites lsCoef[0] later, so the plain mean survives only in this copy.
    if (s->fastLts != 0) s->lsCoefCopy[0] = mean;
  }

  if (print) zrobline(m, lms ? hkTextFromMsg(549, 407) : hkTextFromMsg(549, 406), ROB_LINE_PLAIN);

  // The exact fit on the sorted values.
  std::memcpy(w, y, sizeof(double) * static_cast<size_t>(n));
  // The one-dimensional fits slide windows of h neighbours and need ascending values. s->work is
  // used beyond its first n doubles here.
  zrobsortdw(n, w, w + n);
  double location = 0, scale = 0;
  if (lms) {
    zroblms1d(h, s->zeroTol, s->consistency, n, w, w + n, &location, &scale);
    // Small-sample correction of the LMS scale, which fades as h nears n: n = 20 and h = 11 give 1
    // + (10 / 19) * 0.45, about 1.237, and h = n gives 1.
    scale *= 1 + (10.0 / (n - 1)) * (1 - static_cast<double>(h) / n);
  } else {
    zroblts1d(h, s->consistency, n, w, &location, &scale);
    if (zattnstop(0)) return ROB_STOPPED;
  }

  if (print) {
    zrobline(m, lms ? hkTextFromMsgArg(549, 408, h) : hkTextFromMsgArg(549, 409, h), ROB_LINE_PLAIN);
    double percent = 0;
    if (zrobbdpct(h, n, p, &percent) != 0) {
      zrobline(m, hkTextFromMsgArg(549, 410, percent), ROB_LINE_SKIP);
    } else {
      zrobline(m, hkTextFromMsgArg(549, 411, percent), ROB_LINE_SKIP);
    }
  }

  s->bestCoef[0] = location;
  s->prelimScale = scale;
  // ROB_BIG is a placeholder; the final scale or a missing value replaces it below.
  s->bestCrit = ROB_BIG;
  s->bestSubsetCrit = zrobcrit(s, 0, s->bestCoef);

  if (print) {
    if (lms) {
      zrobline(m, hkTextFromMsgArg(549, 412, s->bestSubsetCrit), ROB_LINE_INDENT);
      zrobline(m, hkTextFromMsgArg(549, 413, location), ROB_LINE_PLAIN);
      zrobline(m, hkTextFromMsgArg(549, 414, scale), ROB_LINE_PLAIN);
    } else {
      zrobline(m, hkTextFromMsgArg(549, 415, s->bestSubsetCrit), ROB_LINE_INDENT);
      zrobline(m, hkTextFromMsgArg(549, 416, location), ROB_LINE_PLAIN);
      zrobline(m, hkTextFromMsgArg(549, 417, scale), ROB_LINE_PLAIN);
    }
  }

  // Happens, for example, when h or more values coincide. bestCoef and prelimScale are already
  // filled in although the status is 99.
  if (scale < kMinScale) {
    // No final scale was computed: the search's start value stays out of sc.
    hkMessage(549, 966);
    s->bestCrit = zmissval();
    return finish(-1);
  }

  // Reweighting: weight 1 within the cutoff of the robust scale.
  int32_t count = 0;
  double ss = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double d = y[i] - location;
    s->residuals[i] = d / scale;
    // The cutoff applies to the scaled distance, but ss sums unscaled squares, so bestCrit stays
    // in the units of y. With location 10, scale 2 and a cutoff of 2.5, y = 14 scales to 2 and
    // counts, while y = 16 scales to 3 and gets weight 0.
    const bool in = std::fabs(d / scale) <= s->cutoff;
    s->weights[i] = in ? 1.0 : 0.0;
    if (in) {
      ++count;
      ss += d * d;
    }
  }
  s->weightCount = count;
  s->weightFraction = static_cast<double>(count) / n;
  // The divisor is held at 1 for a count of 0 or 1, where count - 1 would be negative or zero.
  s->bestCrit = std::sqrt(ss / (count < 2 ? 1 : count - 1));

  if (print) {
    zrobline(m, lms ? hkTextFromMsgArg(549, 419, s->bestCrit) : hkTextFromMsgArg(549, 418, s->bestCrit),
             ROB_LINE_BOTH);
  }
  zrobrestab(s, 1);

  if (count < 3) {
    hkMessage(549, 962, count);
    return finish(2);
  }

  // The weighted mean and its standard error.
  if ((s->lsOption & 1) != 0 && count != 0) {
    if (print) zrobline(m, hkTextFromMsg(549, 388), ROB_LINE_BOTH);
    double sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += s->weights[i] * y[i];
    const double wm = sum / count;
    double sw = 0;
    // The weights are 0 or 1, so their sum is count, and the check above leaves count - 1 at 2 or
    // more.
    for (int32_t i = 0; i < n; ++i) sw += s->weights[i] * (y[i] - wm) * (y[i] - wm);
    sw = std::sqrt(sw / (count - 1));
    s->lsCoef[0] = wm;
    s->lsSigma = sw;
    s->stdErrors[0] = sw / std::sqrt(static_cast<double>(count));
    if (print) {
      zrobline(m, hkTextFromMsgArg(549, 420, wm), ROB_LINE_PLAIN);
      zrobline(m, hkTextFromMsgArg(549, 421, sw), ROB_LINE_PLAIN);
      zrobline(m, hkTextFromMsgArg(549, 422, count), ROB_LINE_PLAIN);
      zrobline(m, hkTextFromMsgArg(549, 423, s->weightFraction), ROB_LINE_SKIP);
    }
    zrobrestab(s, 2);
  }
  return finish(0);
}
