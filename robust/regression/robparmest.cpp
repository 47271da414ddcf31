// The tables and lines of a least-squares fit before or a weighted fit
// after the robust one: estimates with their tests, the fit statistics
// and the F test.
#include <cmath>

#include "host/hksupervisor.h"
#include "nlp/support/zprob.h"
#include "robust/robcalls.h"
#include "robust/robout.h"
#include "robust/robstate.h"
#include "support/numeric/zmissing.h"

// Upper tail of the F distribution through the incomplete beta function: f = 1 with 2 and 2
// degrees of freedom gives x = 0.5 and a probability of 0.5. Negative returns are error marks, not
// probabilities: -1 for arguments out of range, -2 when the beta function fails.
double zrobfprob(double f, double df1, double df2) {
  if (f < 0 || df2 <= 0 || df1 <= 0) return -1;
  if (f == 0) return 1;
  const double x = df2 / (f * df1 + df2);
  if (x == 0) return 0;
  double value = 0, density = 0;
  if (zbetainc(x, df2 / 2, df1 / 2, &value, &density) != 0) return -2;
  return value;
}

// Both kinds sum with s->weights, so for kind 0 these must be 1 for the count n to fit. With tss =
// 100, rss = 20, count = 23 and p = 3 including an intercept, R-square is 0.8 and F is (80 / 2) /
// (20 / 20) = 40.
void zrobrsqf(SubsetSearchState* s, int32_t kind, double rss) {
  const int32_t n = s->n, p = s->p;
  const bool intercept = s->noIntercept == 0;
  const double count = kind == 0 ? n : s->weightCount;
  // Takes the response back to its original units, so rss must be in those units as well.
  auto yAt = [&](int32_t i) { return s->y[static_cast<int64_t>(i) * s->yStride] * s->responseScale + s->responseShift; };
  double mean = 0;
  if (intercept) {
    for (int32_t i = 0; i < n; ++i) mean += s->weights[i] * yAt(i);
    mean /= count;
  }
  double tss = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double d = yAt(i) - mean;
    tss += s->weights[i] * d * d;
  }
  const double df1 = intercept ? p - 1 : p;
  // A response with practically no variation has nothing left to explain and counts as fully
  // fitted; the clamp on the next line keeps rounding from leaving 0 to 1.
  double rsq = tss >= s->zeroTol ? 1 - rss / tss : 1.0;
  rsq = rsq < 0 ? 0 : rsq > 1 ? 1 : rsq;
  double f = rss >= s->zeroTol ? ((tss - rss) / df1) / (rss / (count - p)) : 0.0;
  if (f < 0) f = 0;
  s->lsRsq = rsq;
  s->fValue = f;
}

// Expects lsCoef, stdErrors, rss and the weight figures from a finished fit. At print level 0 it
// returns before any computation, so lsRsq, fValue and lsSigma keep their earlier values.
void zrobparmest(SubsetSearchState* s, int32_t kind) {
  if (s->printLevel == 0) return;
  const int32_t n = s->n, p = s->p;
  const bool ls = kind == 0;
  const bool lms = s->estimator == 0;
  void* m = s->manager;
  // Dependent columns use no degree of freedom, so they are added back: 20 rows, 4 coefficients
  // and one deficiency leave 17.
  const int32_t df = (ls ? n : s->weightCount) - p + s->rankDeficiency;
  const double miss = zmissval();

  if (s->covLevel < 2) {
    const char* name = ls ? "LSEst" : lms ? "RLSEstLMS" : "RLSEstLTS";
    const int32_t title = ls ? 838 : lms ? 840 : 842;
    zrobtmplname(m, name, 1, p, nullptr, s->labels, s->lsCoef, title, title + 1);
  } else {
    RobTable t(m, ls ? "LSParmEst" : "RLSParmEst", hkTextFromMsg(549, ls ? 465 : 707),
               hkTextFromMsg(549, ls ? 454 : lms ? 455 : 456));
    s->tables[ROB_T_ESTIMATES] = t.handle();
    HkOutTextCell variable = zrobtextcell("", 0);
    double estimate = 0, stdErr = 0, tValue = 0, probt = 0, lower = 0, upper = 0;
    // The columns are bound to the addresses of these locals, so each must be set before t.row()
    // writes the line.
    t.textColumn("Variable", &variable, s->labelWidth > 10 ? s->labelWidth : 10);
    t.doubleColumn("Estimate", &estimate);
    t.doubleColumn("StdErr", &stdErr);
    t.doubleColumn("tValue", &tValue);
    t.doubleColumn("Probt", &probt);
    t.doubleColumn("LowerWCI", &lower);
    t.doubleColumn("UpperWCI", &upper);
    t.bind();
    s->instance = t.instance();
    const double z = znormquant(0.975);
    for (int32_t j = 0; j < p; ++j) {
      variable = zrobtextcell(s->labels[j].text, s->labels[j].length);
      estimate = s->lsCoef[j];
      stdErr = s->stdErrors[j];
      // The negated comparison also catches a NaN, so no test is formed from a zero or unusable
      // standard error.
      if (zismissing(stdErr) || !(std::fabs(stdErr) > s->zeroTol)) {
        tValue = probt = lower = upper = miss;
      } else {
        tValue = estimate / stdErr;
        // Takes the squared t value, so the sign drops out and the probability is two-sided.
        probt = ztprob2(tValue * tValue, df);
        // A p-value that cannot be computed (no degrees of freedom) is shown missing.
        if (probt < 0) probt = miss;
        // The limits use the normal quantile, about 1.96, whatever df is: estimate 3 with standard
        // error 1.5 gives roughly 0.06 to 5.94.
        lower = estimate - z * stdErr;
        upper = estimate + z * stdErr;
      }
      t.row();
    }
    t.finish(false);
  }

  zrobrsqf(s, kind, s->rss);
  // n * weightFraction recovers the number of rows in the fit: 20 * 0.9 - 3 leaves a divisor of
  // 15. A plain least-squares fit needs weightFraction to be 1.
  s->lsSigma = std::sqrt(s->rss / (n * s->weightFraction - p));
  zrobline(m, hkTextFromMsgArg(549, ls ? 443 : 444, s->rss), ROB_LINE_INDENT);
  zrobline(m, hkTextFromMsgArg(549, 445, df), ROB_LINE_PLAIN);
  zrobline(m, hkTextFromMsgArg(549, ls ? 446 : 447, s->lsSigma), ROB_LINE_PLAIN);
  // packedWork must still hold the matrix to print; zroblsfit uses the same area as scratch.
  if (s->covLevel > 2) zrobtmplname(m, "CovParm", 0, p, s->labels, s->labels, s->packedWork, 844, 845);
  zrobline(m, hkTextFromMsgArg(549, ls ? 448 : 449, s->lsRsq), ROB_LINE_INDENT);
  const double df1 = s->noIntercept == 0 ? p - 1 : p;
  zrobline(m, hkTextFromMsgArg(549, 450, df1, static_cast<double>(df), s->fValue), ROB_LINE_PLAIN);
  const double pf = zrobfprob(s->fValue, df1, df);
  // Both error marks of zrobfprob are shown as missing.
  zrobline(m, hkTextFromMsgArg(549, 451, pf < 0 ? miss : pf), ROB_LINE_PLAIN);
  if (!ls) {
    zrobline(m, hkTextFromMsgArg(549, 452, s->weightCount), ROB_LINE_PLAIN);
    zrobline(m, hkTextFromMsgArg(549, 453, s->weightFraction), ROB_LINE_PLAIN);
  }
}
