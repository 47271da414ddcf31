// Exchange refinement of the kept subsets of the LMS/LTS search: members
// replaced by outside observations, each exchange fitted exactly (the QR
// of the subset downdated and extended, or LU) and scored, pass after
// pass until no kept subset improves.
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "robust/common/robkernels.h"
#include "robust/robout.h"
#include "robust/common/robrefhist.h"
#include "robust/robstate.h"
#include "support/zattn.h"
#include "support/numeric/zmissing.h"

namespace {

constexpr double kGain = 0.9999999999988898;

bool finite(double v) { return !zismissing(v); }

// Each kept subset is a branch, and run() walks the branches in passes. It lets order() rank
// members and candidates in modes 2 and 3, fits each exchange through fitCandidate() and scores it
// with zrobcrit(). A branch that gains nothing gets a missing criterion and is skipped from then
// on. The buffers belong to the search state and are shared with the called routines, so the order
// of the steps matters.
class Refine {
 public:
  Refine(SubsetSearchState* s, int32_t mode) : s_(s), mode_(mode), p_(s->p), n_(s->n) {}
  void run();

 private:
  SubsetSearchState* s_;
  const int32_t mode_, p_, n_;
  bool qr_ = true;
  double luTol_ = 1e-8;
  int32_t singular_ = 0;
  RefineHistory hist_;
  // An alias, so that each increment reaches the history object without a copy. It has to stay
  // declared after hist_, because members are initialised in declaration order.
  int32_t& evaluated_ = hist_.evaluated;

  // Rows are p wide, which matches what zrobbestins writes for a width flag below 2.
  int32_t* kept(int32_t j) const { return s_->keptSubsets + static_cast<int64_t>(j) * p_; }
  void row(double curr, double br, double best) { hist_.row(curr, br, best); }
  bool fitCandidate(double* theta);
  bool exactFit(double q, const double* theta);
  void order(int32_t* cand, int32_t ncand);
};

// The current subset fitted (QR from the saved factors with the candidate
// appended, or LU): false when it is singular (counted) or its triangular
// solve fails (not counted).
bool Refine::fitCandidate(double* theta) {
  const int32_t p = p_;
  int32_t* cur = s_->subset;
  double* scratch = s_->work + p;
  if (qr_) {
    double* rowv = s_->trialCoef;
    // The row goes through trialCoef, which is also the caller's theta. That works because
    // zrobqrext has consumed it before theta is written.
    std::memcpy(rowv, s_->x + static_cast<int64_t>(cur[p - 1]) * s_->xStride, sizeof(double) * p);
    if (zrobqrext(p, p - 1, rowv, s_->savedQ, s_->savedR, scratch) != 0) {
      ++singular_;
      return false;
    }
    // Observations are the columns of the factored matrix, so X' = QR. The system X theta = y
    // becomes R'z = y followed by theta = Qz. The responses must be gathered in the order of cur,
    // since that is the column order of the factors.
    double* z = s_->work;
    for (int32_t k = 0; k < p; ++k) z[k] = s_->y[static_cast<int64_t>(cur[k]) * s_->yStride];
    if (zrobtrifwd(p, s_->savedR, z) != 0) return false;
    for (int32_t i = 0; i < p; ++i) {
      double t = 0;
      for (int32_t j = 0; j < p; ++j) t += s_->savedQ[static_cast<int64_t>(i) * p + j] * z[j];
      theta[i] = t;
    }
    return true;
  }
  double* a = s_->squareWork;
  for (int32_t i = 0; i < p; ++i) {
    std::memcpy(a + static_cast<int64_t>(i) * p, s_->x + static_cast<int64_t>(cur[i]) * s_->xStride,
                sizeof(double) * p);
    theta[i] = s_->y[static_cast<int64_t>(cur[i]) * s_->yStride];
  }
  if (zroblufact(p, p, luTol_, nullptr, a, s_->intWork) != 0) {
    ++singular_;
    return false;
  }
  zroblusolve(0, p, 1, p, 1, a, theta, s_->intWork);
  return true;
}

// An exact fit ends the refinement with the current subset as the best.
bool Refine::exactFit(double q, const double* theta) {
  // run() returns straight after this call and skips its own closing updates, so the counts are
  // stored here. The criterion, subset and coefficients are set before zrobweights is called on
  // the state.
  s_->diagLevel = 0;
  s_->singularSubsets = singular_;
  s_->subsetsConsidered = evaluated_;
  s_->bestCrit = q;
  std::memcpy(s_->bestSubset, s_->subset, sizeof(int32_t) * p_);
  std::memcpy(s_->bestCoef, theta, sizeof(double) * p_);
  double scale = 0;
  zrobweights(s_, 0, 0, 0, &scale, 0);
  return true;
}

// Members, then the candidates, by ascending |residual| of the subset's
// own LU fit.
void Refine::order(int32_t* cand, int32_t ncand) {
  const int32_t p = p_;
  double* theta = s_->trialCoef;
  double* a = s_->squareWork;
  for (int32_t i = 0; i < p; ++i) {
    std::memcpy(a + static_cast<int64_t>(i) * p, s_->x + static_cast<int64_t>(s_->subset[i]) * s_->xStride,
                sizeof(double) * p);
    theta[i] = s_->y[static_cast<int64_t>(s_->subset[i]) * s_->yStride];
  }
  zroblufact(p, p, luTol_, nullptr, a, s_->intWork);
  zroblusolve(0, p, 1, p, 1, a, theta, s_->intWork);
  // This fills s->residuals and uses s->work as scratch, so the sort keys can only be written to
  // work afterwards.
  zrobcrit(s_, 1, theta);
  double* keys = s_->work;
  for (int32_t i = 0; i < p; ++i) keys[i] = std::fabs(s_->residuals[s_->subset[i]]);
  zrobsortdix(1, p, s_->subset, keys);
  for (int32_t i = 0; i < ncand; ++i) keys[i] = std::fabs(s_->residuals[cand[i]]);
  zrobsortdix(1, ncand, cand, keys);
}

void Refine::run() {
  SubsetSearchState* s = s_;
  const int32_t p = p_, n = n_;
  if (s->keptCount == 0) return;
  qr_ = s->altEval == 0 && p >= 2;
  luTol_ = s->tolerance > 0 ? s->tolerance : 1e-8;
  if (s->printLevel >= 1) {
    zrobline(s->manager, hkTextFromMsgArg(549, 461, mode_), ROB_LINE_BOTH);
    if (mode_ == 2) hkPrintLineEnd(0);
  }
  hist_.open(s);
  double overall = s->bestCrit;
  int32_t bestBranch = 0;
  singular_ = s->singularSubsets;
  // Both counters continue from the totals of the search instead of starting at 0.
  evaluated_ = s->subsetsConsidered;
  const double miss = zmissval();
  // Used by mode 2 only. A fraction of 0.2 gives 0.8, so a drop from 10 to below 8 ends the
  // branch's pass. A negative fraction gives 1, where the first improvement ends it, and one above
  // 1 gives 0, where none does.
  const double factor = s->fraction < 0 ? 1.0 : s->fraction > 1 ? 0.0 : 1.0 - s->fraction;
  int32_t* cur = s->subset;
  int32_t* cand = s->complement;
  // The candidate's coefficients take the trial coefficients, after the
  // row they replace has been appended to the factors.
  double* theta = s->trialCoef;
  int32_t improved = 1;
  while (improved > 0) {
    improved = 0;
    for (int32_t j = 0; j < s->keptCount; ++j) {
      // Stopped: the caller ends the call.
      if (zattnstop(static_cast<int64_t>(n) * p)) {
        // The break leaves only the loop over branches; the zero ends the passes as well.
        improved = 0;
        break;
      }
      if (!finite(s->keptCrit[j])) continue;
      hist_.branch = j + 1;
      std::memcpy(cur, kept(j), sizeof(int32_t) * p);
      int32_t ncand = 0;
      {
        int32_t m = 0;
        int32_t* sorted = s->intWork;  // the members ascending
        std::memcpy(sorted, cur, sizeof(int32_t) * p);
        zrobsortint(0, p, sorted);
        // One merge over 0..n-1 collects the non-members in ascending order. With n = 6 and
        // members 1 and 4 the candidates are 0, 2, 3, 5.
        for (int32_t i = 0; i < n; ++i) {
          if (m < p && sorted[m] == i) {
            ++m;
          } else {
            cand[ncand++] = i;
          }
        }
      }
      int32_t members = p, tried = ncand;
      // Has to come before the factoring below, because order() overwrites squareWork and
      // trialCoef and changes the order of cur that the factor columns follow.
      if (mode_ >= 2) order(cand, ncand);
      if (mode_ == 3) {
        // order() put the members with the largest residuals last, so only the worst are tried: 3
        // of 7, or 5 of 20.
        members = p <= 3 ? p : p <= 10 ? p / 2 : p / 4;
        const double t = std::fabs(s->residuals[cur[p - members]]);
        int32_t cc = 0;
        while (cc < ncand && std::fabs(s->residuals[cand[cc]]) <= t) ++cc;
        // cc counts the candidates that fit no worse than the best member on trial. With 100
        // candidates, cc = 4 gives 10 tries, cc = 15 gives 15 and cc = 40 is cut to 25.
        tried = ncand < 10 ? ncand : cc < 10 ? 10 : (cc < ncand / 4 ? cc : ncand / 4);
      }
      // The factors of the current subset; a subset the QR cannot factor
      // (it came from the search's LU fit) ends its branch.
      bool factored = true;
      if (qr_) {
        for (int32_t k = 0; k < p && factored; ++k) {
          std::memcpy(s->trialCoef, s->x + static_cast<int64_t>(cur[k]) * s->xStride, sizeof(double) * p);
          factored = zrobqrext(p, k, s->trialCoef, s->squareWork, s->packedR, s->work + p) == 0;
        }
      }
      double curCrit = s->keptCrit[j];
      int32_t improvedAt = -1;
      bool branchEnd = false;
      for (int32_t pos = p - 1; factored && pos >= p - members && !branchEnd; --pos) {
        const int32_t saved = cur[pos];
        if (qr_) {
          // Deleting a member changes the factors, so each position starts from a fresh copy of
          // the full ones.
          std::memcpy(s->savedQ, s->squareWork, sizeof(double) * p * p);
          std::memcpy(s->savedR, s->packedR, sizeof(double) * s->packedSize);
          zrobqrdel(p, p, pos, s->savedQ, s->savedR, s->work + p);
          // Closes the gap as the column deletion does, leaving the last slot for the candidate.
          for (int32_t i = pos; i + 1 < p; ++i) cur[i] = cur[i + 1];
        }
        for (int32_t c = 0; c < tried && !branchEnd; ++c) {
          const int32_t v = cand[c];
          ++evaluated_;
          if (qr_) {
            cur[p - 1] = v;
            // zrobqrext overwrites column p - 1 only: the saved factors of
            // the other members stay for the next candidate.
          } else {
            cur[pos] = v;
          }
          if (!fitCandidate(theta)) continue;
          const double q = zrobcrit(s, 1, theta);
          if (q < s->zeroTol) {
            exactFit(q, theta);
            return;
          }
          if (q < curCrit * kGain) {
            if (s->printLevel >= 3) row(q, curCrit, miss);
            const double before = curCrit;
            curCrit = q;
            improvedAt = pos;
            s->keptCrit[j] = q;
            // Only the kept row takes the improvement. cur and the factors stay with the subset
            // the pass began with, so a pass makes at most one exchange per branch, the best one
            // met.
            std::memcpy(kept(j), cur, sizeof(int32_t) * p);
            zrobsortint(0, p, kept(j));
            if (mode_ == 2 && q < before * factor) branchEnd = true;
          }
          if (s->diagLevel != 0) {
            for (int32_t i = 0; i < n; ++i) {
              const double d = std::fabs(s->residuals[i]) / q;
              if (d > s->resDiag[i]) s->resDiag[i] = d;
            }
          }
        }
        if (qr_) {
          // Undoes the shift. With p = 4 and pos = 1, {a, c, d, v} becomes {a, _, c, d} and the
          // saved member goes back into the gap.
          for (int32_t i = p - 1; i > pos; --i) cur[i] = cur[i - 1];
        }
        cur[pos] = saved;
      }
      bool made = improvedAt >= 0;
      if (made) {
        std::memcpy(cur, kept(j), sizeof(int32_t) * p);
        made = !zrobkeptduplicate(s, j, p);
      }
      if (made) {
        if (s->printLevel >= 3 || (s->printLevel == 2 && curCrit < overall)) row(miss, curCrit, overall);
        if (curCrit < overall) {
          overall = curCrit;
          bestBranch = j;
        }
        ++improved;
      } else {
        if (s->printLevel >= 2) row(miss, curCrit, overall);
        // Retires the branch: later passes skip a missing criterion. A subset that could not be
        // factored or that duplicates another kept one ends here too.
        s->keptCrit[j] = miss;
      }
    }
  }
  hist_.close();
  // The best branch may have been retired after its last gain, so its criterion is put back.
  s->keptCrit[bestBranch] = overall;
  s->singularSubsets = singular_;
  s->subsetsConsidered = evaluated_;
  if (overall < s->bestCrit) {
    // The best branch refitted; when the refit fails the previous best
    // stands.
    const double previous = s->bestCrit;
    std::memcpy(cur, kept(bestBranch), sizeof(int32_t) * p);
    double q = 0;
    // Refits s->subset, which cur points to, and leaves the coefficients in trialCoef.
    if (zrobsubfit(s, &q) == 0) {
      s->bestCrit = overall;
      std::memcpy(s->bestSubset, cur, sizeof(int32_t) * p);
      std::memcpy(s->bestCoef, s->trialCoef, sizeof(double) * p);
    } else {
      s->bestCrit = previous;
    }
  }
  if (s->printLevel >= 1) zrobline(s->manager, hkTextFromMsgArg(549, 442, s->bestCrit), ROB_LINE_SKIP);
}

}  // namespace

void zrobrefine1(SubsetSearchState* s) { Refine(s, 1).run(); }
// Modes 1 and 2 try the same exchanges; mode 2 may leave a branch early after a large enough drop.
void zrobrefine2(SubsetSearchState* s) { Refine(s, 2).run(); }
void zrobrefine3(SubsetSearchState* s) { Refine(s, 3).run(); }
