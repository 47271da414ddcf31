// The LMS/LTS report: summary lines, the subset and coefficient tables,
// the residual table and the resistant diagnostics.
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "host/hksupervisor.h"
#include "robust/robcalls.h"
#include "robust/regression/robfastlts.h"
#include "robust/robout.h"
#include "robust/robstate.h"
#include "support/numeric/zmissing.h"

// Prints the results of a finished LMS or LTS fit from the search state, computing little itself.
// The heading and breakdown lines come first, then the subset counts and the chosen subset, then
// the coefficients. An exact fit returns early with a shorter report. Otherwise the scales, the
// R-square and the residual table follow, and the resistant diagnostics close the report when they
// were asked for. The output tables bind their columns to variables, so values must be set before
// a row is written.
void zroblmsrep(SubsetSearchState* s) {
  const int32_t n = s->n, p = s->p, h = s->h;
  const bool lms = s->estimator == 0;
  void* m = s->manager;
  zrobline(m, lms ? hkTextFromMsg(549, 407) : hkTextFromMsg(549, 406), ROB_LINE_PLAIN);
  // For even n the two middle order statistics are named: n = 10 gives 5 and 6.
  if (s->noIntercept == 999 && n % 2 == 0 && p == 1 && lms) {
    zrobline(m, hkTextFormat("Minimizing the average of the %d and %d Ordered Squared Residuals", -1, n / 2, n / 2 + 1),
             ROB_LINE_PLAIN);
  } else {
    zrobline(m, lms ? hkTextFromMsgArg(549, 408, h) : hkTextFromMsgArg(549, 409, h), ROB_LINE_PLAIN);
  }
  double percent = 0;
  if (zrobbdpct(h, n, p, &percent) != 0) {
    zrobline(m, hkTextFromMsgArg(549, 410, percent), ROB_LINE_PLAIN);
  } else {
    zrobline(m, hkTextFromMsgArg(549, 411, percent), ROB_LINE_PLAIN);
  }
  // An LMS fit with one regressor and no intercept skips the subset counts and the subset table.
  if (!(lms && p == 1 && s->noIntercept != 0)) {
    if (s->startMode != 0 && s->refineMode == 0) {
      zrobline(m, hkTextFromMsg(549, 427), ROB_LINE_PLAIN);
    } else if (s->randomSampling != 0) {
      zrobline(m, hkTextFromMsgArg(549, 428, s->subsetsConsidered), ROB_LINE_PLAIN);
    } else {
      zrobline(m, hkTextFromMsgArg(549, 429, s->subsetsConsidered, p, n), ROB_LINE_PLAIN);
    }
    // Three cases: no singular subset, only singular ones, or some of each.
    if (s->singularSubsets <= 0) {
      zrobline(m, hkTextFromMsgArg(549, 432, s->subsetsConsidered), ROB_LINE_BOTH);
    } else if (s->singularSubsets == s->subsetsConsidered) {
      zrobline(m, hkTextFromMsg(549, 430), ROB_LINE_PLAIN);
    } else {
      zrobline(m, hkTextFromMsgArg(549, 431, s->subsetsConsidered, s->singularSubsets), ROB_LINE_PLAIN);
    }
    if (s->fastLts != 0) zrobbesthalf(s);
    if (s->fastLts == 0 && s->startMode != 2) {
      std::vector<double> subset(static_cast<size_t>(p));
      // Observations are held from 0 and shown from 1.
      for (int32_t j = 0; j < p; ++j) subset[static_cast<size_t>(j)] = s->bestSubset[j] + 1.0;
      if (s->startMode == 1) {
        zrobtmplname(m, "GivenSubset", 1, p, nullptr, nullptr, subset.data(), 824, 825);
      } else {
        zrobtmplname(m, "BestSubset", 1, p, nullptr, nullptr, subset.data(), 826, 827);
      }
    }
  }
  // With a criterion this close to 0, the scale, R-square and diagnostic sections are left out,
  // but the residual table is still printed.
  if (s->bestCrit <= s->zeroTol) {
    zrobline(m, hkTextFromMsg(549, 433), ROB_LINE_BOTH);
    zrobtmplname(m, "EstCoeff", 1, p, nullptr, s->labels, s->bestCoef, 828, 828);
    zrobline(m, hkTextFromMsgArg(549, 434, s->bestCrit), ROB_LINE_BOTH);
    zrobline(m, hkTextFromMsgArg(549, 435, s->weightCount), ROB_LINE_BOTH);
    zrobrestab(s, 1);
    return;
  }
  zrobtmplname(m, "EstCoeff", 1, p, nullptr, s->labels, s->bestCoef, 828, 828);
  hkPrintLineEnd(0);
  zrobline(m, lms ? hkTextFromMsgArg(549, 412, s->bestSubsetCrit) : hkTextFromMsgArg(549, 415, s->bestSubsetCrit),
           ROB_LINE_BOTH);
  zrobline(m, lms ? hkTextFromMsgArg(549, 414, s->prelimScale) : hkTextFromMsgArg(549, 417, s->prelimScale),
           ROB_LINE_BOTH);
  zrobline(m, hkTextFromMsgArg(549, 436, s->robustRsq), ROB_LINE_BOTH);
  // zrobrestab divides the residuals by this same bestCrit for its ResOverS column, unless the
  // value is tiny.
  zrobline(m, lms ? hkTextFromMsgArg(549, 419, s->bestCrit) : hkTextFromMsgArg(549, 418, s->bestCrit), ROB_LINE_BOTH);
  zrobrestab(s, 1);

  if (s->diagLevel == 2 && s->fastLts == 0) {
    // The median is taken from a copy, so resDiag keeps observation order for the rows below.
    std::memcpy(s->work, s->resDiag, sizeof(double) * static_cast<size_t>(n));
    double median = 0;
    zrobmedquart(0, n, s->work, &median);
    int32_t number = 0;
    double u = 0, ratio = 0;
    RobTable t(m, "ResDiag", hkTextFromMsg(549, 706), nullptr);
    s->tables[ROB_T_DIAGNOSTICS] = t.handle();
    t.intColumn("Number", &number, n <= 999 ? 3 : n <= 9999 ? 4 : 5);
    t.doubleColumn("U", &u);
    t.doubleColumn("ResDiag", &ratio);
    t.bind();
    s->instance = t.instance();
    for (int32_t i = 0; i < n; ++i) {
      number = i + 1;
      u = s->resDiag[i];
      // A median of 0 leaves the ratio undefined.
      ratio = median != 0 ? u / median : zmissval();
      t.row();
    }
    t.finish(true);
    zrobline(m, hkTextFromMsgArg(549, 437, median), ROB_LINE_SKIP);
  }
}
