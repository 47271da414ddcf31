// Exchange refinement of the kept subsets of the MVE search: a member of a
// kept subset of p + 1 observations replaced by an outside observation, the
// new subset evaluated (the factor updated, or the subset fitted) and
// scored by its ellipsoid's volume, pass after pass until no kept subset
// improves.
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "robust/common/robkernels.h"
#include "robust/covariance/robmve.h"
#include "robust/robout.h"
#include "robust/common/robrefhist.h"
#include "robust/robstate.h"
#include "support/zattn.h"
#include "support/numeric/zmissing.h"

namespace {

// A gain must exceed about one part in 1e12. Without this margin, rounding alone could count as
// progress and keep the passes going.
constexpr double kGain = 0.9999999999988898;

// Works in place on the search state, using its subset, complement and work arrays as scratch.
// Mode 1 tries all exchanges in index order, mode 2 sorts by distance and may leave a branch
// early, and mode 3 tries only a selection of members and candidates.
class MveRefine {
 public:
  MveRefine(SubsetSearchState* s, int32_t mode) : s_(s), mode_(mode), k_(s->p + 1), n_(s->n) {}
  void run();

 private:
  SubsetSearchState* s_;
  const int32_t mode_, k_, n_;
  RefineHistory hist_;
  // An alias, so that the history sees the running count; hist_ has to be declared before it.
  int32_t& evaluated_ = hist_.evaluated;

  int32_t* kept(int32_t j) const { return s_->keptSubsets + static_cast<int64_t>(j) * k_; }
  void row(double curr, double br, double best) { hist_.row(curr, br, best); }
  bool order(int32_t* cand, int32_t ncand);
};

// Evaluates the current subset and sorts its members, then the candidates,
// by ascending |squared distance|; false when it cannot be evaluated.
bool MveRefine::order(int32_t* cand, int32_t ncand) {
  double logdet = 0;
  if (zrobmvefit(s_, &logdet) != 0) return false;
  double m = 0;
  zrobmvecrit(s_, logdet, &m);
  const double* dist = s_->mcdRows[1];
  double* keys = s_->work;
  for (int32_t i = 0; i < k_; ++i) keys[i] = std::fabs(dist[s_->subset[i]]);
  zrobsortdix(1, k_, s_->subset, keys);
  for (int32_t i = 0; i < ncand; ++i) keys[i] = std::fabs(dist[cand[i]]);
  zrobsortdix(1, ncand, cand, keys);
  return true;
}

void MveRefine::run() {
  SubsetSearchState* s = s_;
  const int32_t k = k_, n = n_;
  if (s->keptCount == 0) return;
  if (s->printLevel >= 1) zrobline(s->manager, hkTextFromMsgArg(549, 461, mode_), ROB_LINE_BOTH);
  hist_.open(s);
  const bool update = s->altEval == 0 && s->p >= 2;
  double overall = s->mcdBestCrit;
  int32_t bestBranch = -1;
  double bestScale = 0;
  evaluated_ = s->subsetsConsidered;
  int32_t singular = s->singularSubsets;
  const double miss = zmissval();
  // Share of the old criterion that ends a branch in mode 2: a fraction of 0.1 gives 0.9, so a
  // drop of more than 10 percent is enough. A negative fraction makes any accepted gain enough.
  const double g = s->fraction < 0 ? 1.0 : s->fraction > 1 ? 0.0 : 1.0 - s->fraction;
  int32_t* cur = s->subset;
  int32_t* cand = s->complement;
  int32_t improved = 1;
  while (improved > 0) {
    improved = 0;
    for (int32_t j = 0; j < s->keptCount; ++j) {
      // Stopped: the caller ends the call.
      if (zattnstop(static_cast<int64_t>(n) * k)) {
        // Clearing the count also ends the outer loop, while the closing steps still store the
        // best result so far.
        improved = 0;
        break;
      }
      // A missing criterion marks a branch that was retired in an earlier pass.
      if (zismissing(s->keptCrit[j])) continue;
      hist_.branch = j + 1;
      std::memcpy(cur, kept(j), sizeof(int32_t) * k);
      int32_t ncand = 0;
      // Merges against cur, which must be ascending: with n = 5 and members 1 and 3 the candidates
      // are 0, 2 and 4. This is why an improved subset is sorted before the next pass.
      for (int32_t i = 0, m = 0; i < n; ++i) {
        if (m < k && cur[m] == i) {
          ++m;
        } else {
          cand[ncand++] = i;
        }
      }
      // A kept subset that cannot be evaluated again ends its branch.
      bool usable = mode_ == 1 || order(cand, ncand);
      int32_t members = k, tried = ncand;
      if (usable && mode_ == 3) {
        // Number of farthest members to try: all 3 of 3, 4 of 8, 5 of 20.
        members = k <= 3 ? k : k <= 10 ? k / 2 : k / 4;
        const double t = std::fabs(s->mcdRows[1][cur[k - members]]);
        int32_t w = 0;
        while (w < ncand && std::fabs(s->mcdRows[1][cand[w]]) <= t) ++w;
        // w counts the candidates no farther out than the nearest member to be tried. With 100
        // candidates, w = 4 gives 10 tries and w = 40 gives 25.
        tried = ncand < 10 ? ncand : w < 10 ? 10 : (w < ncand / 4 ? w : ncand / 4);
      }
      double curCrit = s->keptCrit[j];
      double branchScale = 0;
      bool improvedAny = false;
      bool branchEnd = false;
      for (int32_t pos = k - 1; usable && pos >= k - members && !branchEnd; --pos) {
        const int32_t saved = cur[pos];
        int32_t valid = 0;
        for (int32_t c = 0; c < tried && !branchEnd; ++c) {
          const int32_t v = cand[c];
          // The candidate tried before is the one that leaves, so the factor moves from one trial
          // subset to the next without going back to the original.
          const int32_t leaving = cur[pos];
          ++evaluated_;
          cur[pos] = v;
          double logdet = 0;
          const int32_t rc = update ? zrobmveupdate(s, &valid, v, leaving, &logdet) : zrobmvefit(s, &logdet);
          if (rc != 0) {
            // The factor no longer matches the subset after a failure; it is also marked so at
            // each new position, where the saved member has come back.
            valid = 0;
            if (mode_ == 3) ++singular;
            continue;
          }
          double m = 0;
          const double q = zrobmvecrit(s, logdet, &m);
          if (q < curCrit * kGain) {
            if (s->printLevel >= 3) row(q, curCrit, miss);
            const double before = curCrit;
            curCrit = q;
            s->keptCrit[j] = q;
            branchScale = m;
            // The improved subset is only stored. The remaining trials still exchange members of
            // the subset this pass began with, but have to beat the new criterion.
            std::memcpy(kept(j), cur, sizeof(int32_t) * k);
            zrobsortint(0, k, kept(j));
            improvedAny = true;
            if (mode_ == 2 && q < before * g) branchEnd = true;
          }
        }
        cur[pos] = saved;
      }
      bool made = improvedAny;
      if (made) {
        std::memcpy(cur, kept(j), sizeof(int32_t) * k);
        // A branch that has arrived at another kept subset would repeat its work, so it is retired
        // like one without a gain.
        made = !zrobkeptduplicate(s, j, k);
      }
      if (made) {
        if (s->printLevel >= 3 || (s->printLevel == 2 && curCrit < overall)) row(miss, curCrit, overall);
        if (curCrit < overall) {
          overall = curCrit;
          bestBranch = j;
          bestScale = branchScale;
        }
        ++improved;
      } else {
        if (s->printLevel >= 2) row(miss, curCrit, overall);
        s->keptCrit[j] = miss;
      }
    }
  }
  hist_.close();
  s->singularSubsets = singular;
  s->subsetsConsidered = evaluated_;
  if (bestBranch >= 0) {
    // The best branch evaluated once more, so that the location and the
    // distances describe it; when that fails the previous best stands.
    s->keptCrit[bestBranch] = overall;
    std::memcpy(cur, kept(bestBranch), sizeof(int32_t) * k);
    double logdet = 0;
    if (zrobmvefit(s, &logdet) == 0) {
      s->mcdBestCrit = overall;
      s->mcdBestScale = bestScale;
      std::memcpy(s->bestSubset, cur, sizeof(int32_t) * k);
    } else {
      std::memcpy(cur, s->bestSubset, sizeof(int32_t) * k);
    }
  }
  if (s->printLevel >= 1) zrobline(s->manager, hkTextFromMsgArg(549, 442, s->mcdBestCrit), ROB_LINE_SKIP);
}

}  // namespace

void zrobmverefine(SubsetSearchState* s, int32_t mode) { MveRefine(s, mode).run(); }
void zrobmverefine2(SubsetSearchState* s) { MveRefine(s, 2).run(); }
void zrobmverefine3(SubsetSearchState* s) { MveRefine(s, 3).run(); }
