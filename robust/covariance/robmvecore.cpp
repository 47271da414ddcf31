// The MVE estimator: the classical estimates, the search over subsets of
// p + 1 observations for the smallest ellipsoid that covers h of them,
// its consistent scatter, the reweighted location and scatter with their
// eigenvalues and correlations, the distances and weights, and the report.
#include <cmath>
#include <cstring>
#include <optional>

#include "host/hkkernel.h"
#include "host/hkoutput.h"
#include "host/hksupervisor.h"
#include "nlp/support/zprob.h"
#include "nlp/support/zsymfact.h"
#include "nlp/support/zsymind.h"
#include "nlp/support/zvecfill.h"
#include "protocol/value.h"
#include "robust/robcalls.h"
#include "robust/covariance/robmve.h"
#include "robust/robout.h"
#include "support/zattn.h"

namespace {

inline int64_t el(int32_t i, int32_t j) { return static_cast<int64_t>(i) * (i + 1) / 2 + j; }  // j <= i
// The stride is used as it stands, so zrobmvecore must replace a nonpositive one by p before the
// first call.
inline const double* row(const SubsetSearchState* s, int32_t i) { return s->x + static_cast<int64_t>(i) * s->xStride; }

void note(SubsetSearchState* s, HkObject* text) { zrobline(s->manager, text, ROB_LINE_SKIP); }

// The correlation matrix of the packed scatter a into b; a row whose
// variance is not positive gets factor 1.
void correlation(int32_t p, const double* a, double* b) {
  for (int32_t i = 0; i < p; ++i) {
    const double fi = a[el(i, i)] > 0 ? 1.0 / std::sqrt(a[el(i, i)]) : 1.0;
    for (int32_t j = 0; j < i; ++j) {
      const double fj = a[el(j, j)] > 0 ? 1.0 / std::sqrt(a[el(j, j)]) : 1.0;
      b[el(i, j)] = fi * a[el(i, j)] * fj;
    }
    // Later rows read a[el(i, i)] as a variance, so b must not be the same array as a: they would
    // find this 1 instead.
    b[el(i, i)] = 1.0;
  }
}

// The subset search; false when no subset could be evaluated.
bool search(SubsetSearchState* s, int32_t startFlag, uint32_t seed) {
  const int32_t p = s->p, n = s->n, k = p + 1;
  zrobsubplan(s, k);
  const bool random = s->randomSampling == 1;
  // Refinement belongs to random sampling. Clearing the mode in the record also makes zrobmvecore
  // skip the exchange step after the search.
  if (!random) s->refineMode = 0;
  if (s->printLevel >= 1) note(s, hkTextFromMsg(549, random ? 400 : 401));
  // Updating the factor of the previous subset pays only where subsets follow each other by single
  // exchanges, so it is kept for the enumeration with p of at least 2; otherwise each subset is
  // fitted from scratch.
  const bool direct = random || s->altEval != 0 || p < 2;
  const int32_t planned = s->requestedSubsets;
  const int32_t step = planned > 10000 ? 10 : 25;
  int32_t threshold = step;
  // Singular random draws are replaced without advancing loop, so the number of draws needs a
  // limit of its own, or data with mostly singular subsets would keep the loop running.
  const int64_t cap = 3 * static_cast<int64_t>(planned);
  s->worstKeptCrit = ROB_BIG;
  for (int32_t i = 0; i < p; ++i) s->subset[i] = i;
  // The last two members are equal, so the start is not itself a subset. For p = 2 it is 0, 1, 1,
  // one short of 0, 1, 2 in the last place.
  s->subset[p] = p - 1;

  int32_t loop = 0, singular = 0, pct = 0, valid = 0;
  int64_t draws = 0, progress = 0;
  double current = 0;
  // Subsets are compared by logarithm because the criterion itself is capped: two different
  // subsets could both show the largest double.
  double bestLog = ROB_BIG;  // the best criterion's logarithm
  bool found = false;
  // The columns hold the addresses of the counters and criteria, so these must outlive the table,
  // and they must be up to date when row() is called.
  std::optional<RobTable> hist;
  if (s->printLevel >= 2) {
    hist.emplace(s->manager, "IterHist0", hkTextFromMsg(549, 705), nullptr);
    hist->intColumn("Subset", &loop, 0);
    hist->intColumn("Singular", &singular, 0);
    if (s->printLevel >= 5) hist->doubleColumn("CurrCrit", &current);
    hist->doubleColumn("BestCrit", &s->mcdBestCrit);
    hist->intColumn("Pct", &pct, 0, 3);
    hist->bind();
    s->iterHist0 = hist->handle();
  }
  // The two drawing routines carry separate seeds from one draw to the next.
  int32_t seedValue = static_cast<int32_t>(seed);
  uint32_t drawSeed = seed;
  while (loop < planned) {
    if (zattnstop(static_cast<int64_t>(n) * k)) break;
    int32_t in = -1, out = -1;
    if (!random) {
      if (zrobnextcomb(k, n, s->subset, &in, &out) != 0) break;
      // Without an entering observation there is no exchange to apply, so zrobmveupdate must
      // rebuild its factor from the whole subset.
      if (in < 0) valid = 0;
    } else {
      ++draws;
      if (draws > cap) break;
      // The start flag fixes the first two subsets as the first and the last k observations: for n
      // = 10 and k = 3 they are 0, 1, 2 and 9, 8, 7.
      if (startFlag != 0 && loop < 2) {
        for (int32_t i = 0; i < k; ++i) s->subset[i] = loop == 0 ? i : n - 1 - i;
      } else if (s->clockSeed == 0) {
        zrobdrawsub(k, n, &seedValue, s->subset);
      } else {
        int32_t dseed = static_cast<int32_t>(drawSeed);
        zrobswapdraw(k, n, &dseed, s->subset, &in, &out);
        drawSeed = static_cast<uint32_t>(dseed);
      }
    }
    double logdet = 0;
    const int32_t rc = direct ? zrobmvefit(s, &logdet) : zrobmveupdate(s, &valid, in, out, &logdet);
    if (rc != 0) {
      ++singular;
      // A failed update may leave the factor and the location half changed, so the next evaluation
      // has to start anew.
      valid = 0;
      // From the third subset on, a singular random draw does not count toward the plan and
      // another is drawn. The first two do count: a fixed start subset would otherwise be tried
      // again with the same result until the cap is reached.
      if (random && loop >= 2) continue;
      progress += 100;
      ++loop;
      continue;
    }
    double m = 0, lc = 0;
    const double v = zrobmvecrit(s, logdet, &m, &lc);
    current = v;
    if (direct) valid = 0;
    // The first subset that can be evaluated is taken whatever its criterion; after that the
    // strict comparison keeps the earlier one on a tie.
    if (!found || lc < bestLog) {
      found = true;
      bestLog = lc;
      s->mcdBestCrit = v;
      s->mcdBestScale = m;
      std::memcpy(s->bestSubset, s->subset, sizeof(int32_t) * static_cast<size_t>(k));
    }
    // The limit starts at ROB_BIG and the test includes equality, so a subset with a capped
    // criterion can still enter the list that zrobmverefine works on.
    if (s->refineMode != 0 && v <= s->worstKeptCrit) zrobbestins(s, 2, v);
    ++loop;
    progress += 100;
    if (s->printLevel >= 1) {
      // progress grows by 100 per counted subset, so the quotient is a whole percentage: with 400
      // planned, the 100th subset gives 10000 / 400 = 25.
      pct = static_cast<int32_t>(progress / planned);
      const bool reached = pct >= threshold;
      if (reached) threshold += step;
      if (s->printLevel >= 5) {
        hist->row();
      } else if (s->printLevel >= 2) {
        if (reached) hist->row();
      } else if (reached) {
        zrobline(s->manager, hkTextFromMsgArg(549, 402, pct), ROB_LINE_BOTH);
        threshold += step;
      }
    }
  }
  if (hist) hist->finish(true);
  s->subsetsConsidered = random ? static_cast<int32_t>(draws) : planned;
  s->singularSubsets = singular;
  if (s->printLevel >= 1) zrobline(s->manager, hkTextFromMsgArg(549, 403, s->mcdBestCrit), ROB_LINE_INDENT);
  if (found && !zattnstop(0)) zrobrangenote("MVE criterion", bestLog);
  return found;
}

}  // namespace

// The steps share their arrays, so their order matters. The subset fits overwrite mcdRows[1],
// mcdRows[2] and squareWork, which is why the classical distances are finished first and kept in
// mcdRows[0], and why location and scatter are rebuilt from bestSubset after the search. A nonzero
// return can leave the arrays with intermediate values.
int32_t zrobmvecore(SubsetSearchState* s, int32_t startFlag) {
  const int32_t p = s->p, n = s->n;
  s->planLimit = 50;
  s->packedSize = p * (p + 1) / 2;
  // A subset needs p + 1 observations. Passing this test also makes n - p at least 1 for the
  // division in the small-sample factor.
  if (n <= p) {
    hkMessage(549, 953, n, p);
    return -1;
  }
  if (p < 1) {
    hkMessage(549, 965, p);
    return -2;
  }
  // 2-5. Cutoff, small-sample factor, seed, tolerance, print options.
  bool computedCutoff = false;
  double t = s->mcdCutoff;
  if (!(s->mcdCutoff > 0)) {
    zchi2quant(0.975, p, &t);
    s->mcdCutoff = std::sqrt(t);
    computedCutoff = true;
  }
  // For n = 20 and p = 5 the factor is 1 + 15 / 15 = 2; it enters the consistency correction
  // squared.
  if (!(s->mcdOption13 > 0)) s->mcdOption13 = 1.0 + 15.0 / (n - p);
  if (s->xStride <= 0) s->xStride = p;
  uint32_t seed = static_cast<uint32_t>(s->seed);
  if (s->seed <= 0) seed = s->clockSeed != 0 ? zrobusableseed(0) : 0u;
  // The tolerance every step uses, kept in the record.
  if (!(s->tolerance > 0)) s->tolerance = 1e-8;
  // Without printing, the correlation choices that print lose that part: 1 becomes 0, and 3
  // becomes 2, which still computes the matrix.
  if (s->printLevel == 0) {
    s->option2 = 0;
    if (s->corrOption == 1) s->corrOption = 0;
    if (s->corrOption == 3) s->corrOption = 2;
  }
  // 6. h.
  const int32_t lo = n / 2 + 1;
  // For n = 20 and p = 3 the range is 11 to 15 + 1 = 16 and the default h is 24 / 2 = 12. An h of
  // 18 is set to 16 with a message; the default is taken without this check.
  const int32_t hi = static_cast<int32_t>(3 * static_cast<int64_t>(n) / 4) + (p + 1) / 4;
  if (s->h == 0) {
    s->h = (n + p + 1) / 2;
  } else if (s->h < lo || s->h > hi) {
    s->h = s->h < lo ? lo : hi;
    hkMessage(549, 954, lo, hi, s->h);
  }
  const bool print = s->printLevel >= 1;
  if (print) {
    note(s, hkTextFromMsg(549, 390));
    note(s, hkTextFromMsgArg(549, 391, s->h));
  }

  double* loc = s->mcdRows[2];
  double* eigen = s->mcdRows[3];
  double* classical = s->mcdRows[0];
  double* robust = s->mcdRows[1];
  double* a = s->squareWork;
  double* b = s->packedWork;
  double* w1 = s->trialCoef;
  double* w2 = s->work;
  const int32_t packed = s->packedSize;
  const size_t pBytes = sizeof(double) * static_cast<size_t>(p);
  const size_t aBytes = sizeof(double) * static_cast<size_t>(packed);

  // 8. Classical estimates and distances.
  zrobclassical(s, loc, w1, a, a, s->corrOption != 0 ? b : nullptr);
  if (print) zrobtmplname(s->manager, "ClassicalMean", p, 1, s->labels, nullptr, loc, 809, 809);
  // Inverts a in place, so the classical covariance is gone afterwards; it has been printed by
  // then if that was asked for. A singular covariance ends the estimation before any subset is
  // tried.
  if (zrobmahal(s, loc, a, classical) != 0) {
    hkMessage(549, 955);
    return -2;
  }

  // 9. The search, or the start subset alone.
  s->mcdBestCrit = ROB_BIG;
  s->keptCount = 0;
  if (s->startMode != 0) {
    s->subsetsConsidered = 1;
    s->singularSubsets = 0;
    // The start subset arrives in bestSubset, but zrobmvefit reads subset. bestSubset stays as it
    // is for the estimate below.
    std::memcpy(s->subset, s->bestSubset, sizeof(int32_t) * static_cast<size_t>(p + 1));
    double logdet = 0;
    if (zrobmvefit(s, &logdet) != 0) {
      // Criterion, location and distances are set to missing so that values left by the classical
      // step or a partial fit cannot pass for results.
      s->mcdBestCrit = zmissdot();
      s->singularSubsets = 1;
      zvecfill(zmissdot(), loc, p);
      zvecfill(zmissdot(), robust, n);
      hkMessage(549, 956);
      return -2;
    }
    double m = 0, lc = 0;
    s->mcdBestCrit = zrobmvecrit(s, logdet, &m, &lc);
    s->mcdBestScale = m;
    zrobrangenote("MVE criterion", lc);
    if (s->refineMode != 0) zrobbestins(s, 2, s->mcdBestCrit);
    if (print) note(s, hkTextFromMsgArg(549, 392, s->mcdBestCrit));
  } else {
    const bool found = search(s, startFlag, seed);
    // An interrupted search may still have found a subset, so the stop is tested before found.
    if (zattnstop(0)) return ROB_STOPPED;
    if (!found) {
      // No subset could be evaluated, so there is no best subset.
      hkMessage(179, 740, p + 1);
      return -5;
    }
  }

  // 10. Exchanges on the kept subsets, when a refinement was chosen.
  if (s->refineMode >= 1 && s->refineMode <= 3) zrobmverefine(s, s->refineMode);
  if (zattnstop(0)) return ROB_STOPPED;

  // 11. The MVE estimate from the best subset.
  std::memset(loc, 0, pBytes);
  std::memset(a, 0, aBytes);
  for (int32_t k = 0; k <= p; ++k) zrobaccum(p, row(s, s->bestSubset[k]), loc, a);
  for (int32_t i = 0; i < p; ++i) {
    const double sum = loc[i];
    loc[i] = sum / (p + 1);
    // loc[j] is already a mean for j <= i, while sum keeps the raw total of i. The divisor p is
    // the subset size less one. For p = 1 and observations 1 and 3: sum 4, cross product 10, mean
    // 2, variance (10 - 4 * 2) / 1 = 2.
    for (int32_t j = 0; j <= i; ++j) a[el(i, j)] = (a[el(i, j)] - sum * loc[j]) / p;
  }
  bool factorable = true;
  for (int32_t i = 0; i < p; ++i) {
    w1[i] = a[el(i, i)] > 0 ? std::sqrt(a[el(i, i)]) : 0.0;
    // A variable without spread rules out the scaling below, which divides by these roots.
    factorable = factorable && w1[i] > 0;
  }
  // The factorization works on a scaled copy in b, so that the tolerance does not depend on the
  // units of the variables; a keeps the scatter itself.
  if (factorable) {
    for (int32_t i = 0; i < p; ++i)
      for (int32_t j = 0; j <= i; ++j) b[el(i, j)] = a[el(i, j)] / (w1[i] * w1[j]);
    double det[5];
    factorable = zsymindfact(p, s->tolerance, det, b, s->intWork) == 0;
  }
  if (!factorable) {
    // The search judged the subset unscaled; scaled it is singular.
    hkMessage(549, 957, s->tolerance);
    return -6;
  }
  // b becomes the inverse of the scaled matrix; dividing by the same roots afterwards turns it
  // into the inverse of a, which the reweighting needs.
  zbksolve(p, b, s->intWork, w1 + p);
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = 0; j <= i; ++j) b[el(i, j)] /= w1[i] * w1[j];

  // 12. Consistency.
  double q5 = 0;
  zchi2quant(0.5, p, &q5);
  s->consistency = s->mcdOption13 * s->mcdOption13 / q5;
  // mcdBestScale is the root of the h-th smallest squared distance, hence the square. For p = 2
  // the chi-square median is 1.386, so a scale of 2 and a factor of 1.5 give 4 * 2.25 / 1.386 =
  // 6.49.
  const double g = s->mcdBestScale * s->mcdBestScale * s->consistency;
  // Scatter and inverse are scaled in opposite directions so that they stay inverse to each other.
  // A scale of 0 leaves b unchanged rather than dividing by zero.
  for (int32_t k = 0; k < packed; ++k) {
    a[k] *= g;
    b[k] *= g > 0 ? 1.0 / g : 1.0;
  }

  // 13. Report of the raw estimate.
  if (print && s->subsetsConsidered > 1) note(s, hkTextFromMsgArg(549, 393, s->subsetsConsidered, s->singularSubsets));
  if (s->printLevel >= 2) {
    // Observations are numbered from 1 in print. The scratch places behind the p roots take them
    // as doubles.
    for (int32_t k = 0; k <= p; ++k) w1[p + k] = s->bestSubset[k] + 1.0;
    zrobtmplname(s->manager, "BestSubset", 1, p + 1, nullptr, nullptr, w1 + p, 810, 811);
  }
  if (print) {
    zrobtmplname(s->manager, "MVELoc", p, 1, s->labels, nullptr, loc, 812, 813);
    if (s->option2 != 0) zrobtmplname(s->manager, "MVEScatter", 0, p, s->labels, s->labels, a, 814, 815);
    note(s, hkTextFromMsg(549, 394));
  }

  // 14. Reweighting by the raw distances.
  double* z = w2;
  // These squared distances from the raw estimate serve just to choose the observations for the
  // reweighted one; the zrobmahal call further down overwrites them.
  for (int32_t i = 0; i < n; ++i) {
    const double* x = row(s, i);
    for (int32_t j = 0; j < p; ++j) z[j] = x[j] - loc[j];
    double d2 = 0;
    for (int32_t r = 0; r < p; ++r) {
      double off = 0;
      for (int32_t c = 0; c < r; ++c) off += b[el(r, c)] * z[c];
      d2 += 2.0 * off * z[r] + b[el(r, r)] * z[r] * z[r];
    }
    robust[i] = d2;
  }
  std::memset(loc, 0, pBytes);
  std::memset(a, 0, aBytes);
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    // An observation exactly at the limit is kept, which agrees with the weight rule at the end.
    if (robust[i] > t) continue;
    zrobaccum(p, row(s, i), loc, a);
    ++kept;
  }
  // With one observation kept the divisor is 1 instead of 0; with none, location and scatter
  // remain zero.
  if (kept > 0) {
    const double div = kept > 1 ? kept - 1.0 : 1.0;
    for (int32_t i = 0; i < p; ++i) {
      const double sum = loc[i];
      loc[i] = sum / kept;
      for (int32_t j = 0; j <= i; ++j) a[el(i, j)] = (a[el(i, j)] - sum * loc[j]) / div;
    }
  }
  if (print) {
    note(s, hkTextFromMsgArg(549, 395, kept));
    zrobtmplname(s->manager, "RobustMVELoc", p, 1, s->labels, nullptr, loc, 816, 817);
    if (s->option2 != 0) zrobtmplname(s->manager, "RobustMVEScatter", 0, p, s->labels, s->labels, a, 818, 819);
  }

  // 15. Eigenvalues of the robust scatter.
  std::memcpy(b, a, aBytes);
  double* tri = w2;  // the reduction's 4p, then the 3p the eigenvalue routine reads
  zfactsing(p, b, tri);
  double* dee = w2 + 4 * static_cast<int64_t>(p);
  // Gathers the diagonal, the subdiagonal and its squares into three adjacent blocks of p, the
  // layout zrobtrieigval reads. Together with the 4p of the reduction this takes 7p places of
  // work.
  for (int32_t i = 0; i < p; ++i) {
    dee[i] = tri[i];
    dee[p + i] = tri[2 * p + i];
    dee[2 * p + i] = tri[3 * p + i];
  }
  if (zrobtrieigval(p, dee, eigen, s->intWork, w1 + p) != 0) {
    hkMessage(549, 958);
    return -3;
  }
  if (print) zrobtmplname(s->manager, "EigenRobust", p, 1, s->labels, nullptr, eigen, 820, 821);

  // 16-18. Robust correlation and distances.
  if (s->corrOption == 1 || s->corrOption == 3) {
    // This copy is for printing and does not last: b is next refilled with the scatter so that
    // zrobmahal can invert it in place. The correlations that remain in b are formed after that.
    correlation(p, a, b);
    zrobtmplname(s->manager, "RobustCorr", 0, p, s->labels, s->labels, b, 822, 823);
  }
  std::memcpy(b, a, aBytes);
  if (zrobmahal(s, loc, b, robust) != 0) {
    hkMessage(549, 959);
    return -4;
  }
  if (s->corrOption != 0) correlation(p, a, b);

  // 19. Distances and weights.
  int32_t number = 0;
  double mahal = 0, rob = 0, weight = 0;
  std::optional<RobTable> table;
  if (print) {
    table.emplace(s->manager, "Distances", hkTextFromMsg(549, 704), nullptr);
    s->tables[5] = table->handle();
    table->intColumn("Number", &number, n <= 998 ? 3 : n <= 9998 ? 4 : 5);
    table->doubleColumn("Mahalanobis", &mahal);
    table->doubleColumn("Robust", &rob);
    table->doubleColumn("Weight", &weight);
    table->bind();
    s->instance = table->instance();
  }
  // The roots of the distances are collected behind the first p places of trialCoef, which
  // therefore needs room for p + n values; zrobresdistr reads them after the loop.
  double* printed = w1 + p;
  int32_t zeros = 0;
  for (int32_t i = 0; i < n; ++i) {
    number = i + 1;
    mahal = classical[i] > 0 ? std::sqrt(classical[i]) : 0.0;
    rob = robust[i] > 0 ? std::sqrt(robust[i]) : 0.0;
    // The weight comes from the distances to the reweighted estimate, not from those that selected
    // its observations, so the number of ones can differ from kept.
    weight = robust[i] > t ? 0.0 : 1.0;
    zeros += weight == 0;
    s->weights[i] = weight;
    printed[i] = rob;
    if (print) table->row();
  }
  if (table) table->finish(true);

  // 20. Weight count and the closing notes.
  s->weightCount = n - zeros;
  if (print) {
    zrobresdistr(s, n, 1, printed, 462);
    note(s, hkTextFromMsgArg(549, 396, s->mcdCutoff));
    note(s, computedCutoff ? hkTextFromMsgArg(549, 397, p) : hkTextFromMsg(549, 398));
    note(s, hkTextFromMsgArg(549, 399, zeros));
  }
  return 0;
}
