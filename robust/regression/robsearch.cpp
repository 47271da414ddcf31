// The elemental subset search of LMS and LTS: the plan, the draws and the
// enumeration, the exact fits of a subset by LU and by incremental QR, the
// list of the best subsets, and the search itself with its progress.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "robust/robcalls.h"
#include "robust/common/robdraw.h"
#include "robust/common/robkernels.h"
#include "robust/robout.h"
#include "robust/robstate.h"
#include "support/zattn.h"
#include "support/numeric/zrandom.h"

namespace {

// Largest n enumerated completely, and the default count of random
// subsets, by the subset size (index 0 for size 1; sizes above 6 as 7).
constexpr int32_t kAllUpTo[7] = {500, 50, 22, 17, 15, 14, 0};
// For size 3, n = 22 gives 1540 subsets and is enumerated by default, while n = 23 with its 1771
// falls back to 1500 random ones.
constexpr int32_t kRandomCount[7] = {500, 1000, 1500, 2000, 2500, 3000, 3000};
constexpr uint32_t kModulus = 2147483647u;

}  // namespace

// The seed is reinterpreted as unsigned before the test, so a negative one can be valid: -1 leaves
// remainder 1 and is used, while 0, 2147483647 and -2 are multiples and are replaced by a time
// seed, or by 1 if that is a multiple too.
uint32_t zrobusableseed(int32_t seed) {
  // A multiple of the modulus would make the generator give 0 for good.
  const auto s = static_cast<uint32_t>(seed);
  if (s % kModulus != 0) return s;
  const uint32_t t = hkTimeSeed();
  return t % kModulus != 0 ? t : 1u;
}

// The number of k-subsets of n, capped at 2147483647. The factors run n/k, (n-1)/(k-1) and so on,
// so intermediate values need not be whole: C(5,2) goes 2.5, then 10. That is why the result is
// rounded by adding 0.5 before the cast.
int32_t zrobbinom(int32_t k, int32_t n) {
  if (k <= 0) return 1;
  double x = 1.0;
  for (int32_t i = 0; i < k; ++i) {
    x = x * (n - i) / (k - i);
    // The product only grows from here (n >= k) and would leave the doubles
    // for many subsets: the count is capped already.
    if (x + 0.5 >= 2147483647.0) return 2147483647;
  }
  x += 0.5;
  return x >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(x);
}

int32_t zrobplanallupto(int32_t k) { return kAllUpTo[k < 1 ? 0 : k > 6 ? 6 : k - 1]; }

// Settles how many subsets are examined and whether they are drawn or enumerated. It must run
// before the search, which reads requestedSubsets and randomSampling. planLimit caps only the
// table row used for the defaults; the count of possible subsets still uses k itself.
void zrobsubplan(SubsetSearchState* s, int32_t k) {
  const int32_t row = (k < s->planLimit ? k : s->planLimit);
  const int32_t at = row < 1 ? 0 : row > 6 ? 6 : row - 1;
  const int32_t n = s->n;
  const int32_t all = zrobbinom(k, n);
  if (s->printLevel >= 1) zrobline(s->manager, hkTextFromMsgArg(549, 438, all, k, n), ROB_LINE_SKIP);
  // A request of 0 means the default: the complete count for small n, otherwise the tabled number.
  if (s->requestedSubsets == 0) s->requestedSubsets = n <= kAllUpTo[at] ? all : kRandomCount[at];
  // A request that covers the complete count turns into enumeration, even when the number came
  // from the random table. Size 7 with n = 8 asks for 3000, but only 8 subsets exist, so those 8
  // are enumerated.
  if (s->requestedSubsets >= all) {
    s->randomSampling = 0;
    s->requestedSubsets = all;
    if (s->printLevel >= 1) zrobline(s->manager, hkTextFromMsgArg(549, 439, all), ROB_LINE_SKIP);
  } else {
    s->randomSampling = 1;
    if (s->printLevel >= 1) {
      zrobline(s->manager, hkTextFromMsgArg(549, 440, s->requestedSubsets, k), ROB_LINE_SKIP);
    }
  }
  // These messages leave the plan as it is; the search still runs the full count.
  if (s->requestedSubsets > 1000000) {
    hkMessage(549, 963, n, s->requestedSubsets, k);
  } else if (s->p > 2 && s->requestedSubsets > 100000) {
    hkMessage(549, 964, k, n, s->requestedSubsets);
  }
}

// Draws k distinct indices below n into out and returns how many it got, which is less than k when
// zrobdrawfree gives up on a position. The advanced seed is written back in either case, so the
// next call continues the sequence.
int32_t zrobdrawsub(int32_t k, int32_t n, int32_t* seed, int32_t* out) {
  uint32_t sd = static_cast<uint32_t>(*seed);
  auto draw = [&] {
    // A 16-bit congruential step, scaled to 0..n-1. Seed 1 becomes 6760, which with n = 10 gives
    // index 1.
    sd = (5761u * sd + 999u) & 0xFFFFu;
    return static_cast<int32_t>(std::floor(static_cast<double>(sd) * n / 65536.0));
  };
  int32_t i = 0;
  for (; i < k; ++i) {
    const int32_t j = zrobdrawfree(out, i, n, kRobTries16, draw);
    if (j < 0) break;
    out[i] = j;
  }
  *seed = static_cast<int32_t>(sd);
  return i;
}

// Exchanges one randomly chosen member for a random outside observation, so successive subsets
// differ in a single place. Returns -1 with both indices at -1 when no outside observation was
// found, and then leaves the subset unchanged.
int32_t zrobswapdraw(int32_t k, int32_t n, int32_t* seed, int32_t* subset, int32_t* newIndex, int32_t* oldIndex) {
  uint32_t sd = zrobusableseed(*seed);
  auto draw = [&] {
    const double j = std::floor(zranuni(&sd) * n);
    // Keeps the index at n - 1 even if the product were to round up to n.
    return j < n - 1 ? static_cast<int32_t>(j) : n - 1;
  };
  const int32_t j = zrobdrawfree(subset, k, n, zrobtriesuni(n), draw);
  if (j < 0) {
    // Every observation is in the subset: nothing to exchange.
    *newIndex = *oldIndex = -1;
    *seed = static_cast<int32_t>(sd);
    return -1;
  }
  const double u = std::floor(k * zranuni(&sd));
  const int32_t pos = u < k - 1 ? static_cast<int32_t>(u) : k - 1;
  *oldIndex = subset[pos];
  *newIndex = j;
  subset[pos] = j;
  *seed = static_cast<int32_t>(sd);
  return 0;
}

// Steps to the next combination in lexicographic order and returns 1 once the last has been
// passed. subset must be ascending, except for the start state whose last two entries are equal.
int32_t zrobnextcomb(int32_t k, int32_t n, int32_t* subset, int32_t* newIndex, int32_t* oldIndex) {
  *oldIndex = subset[k - 1];
  subset[k - 1] += 1;
  *newIndex = subset[k - 1];
  int32_t pos = k - 1;
  // Position pos may hold at most n - k + pos. With n = 4 and k = 2, {0, 3} becomes {0, 4}, which
  // is over the limit of 3, so the carry gives {1, 2}. newIndex is then -1, because more than one
  // member may have changed.
  while (pos > 0 && subset[pos] > n - k + pos) {
    pos -= 1;
    subset[pos] += 1;
    *newIndex = -1;
    for (int32_t i = pos + 1; i < k; ++i) subset[i] = subset[i - 1] + 1;
  }
  return subset[0] > n - k ? 1 : 0;
}

void zrobsortint(int32_t, int32_t n, int32_t* a) {
  // Values only: any sort leaves the same array.
  if (n > 1) std::sort(a, a + n);
}

// A Shell sort that moves index along with keys, ascending when direction is not 0. Entries with
// equal keys can change their relative order.
void zrobsortdix(int32_t direction, int32_t n, int32_t* index, double* keys) {
  const bool ascending = direction != 0;
  for (int32_t gap = n / 2; gap > 0; gap /= 2) {
    for (int32_t i = gap; i < n; ++i) {
      const double v = keys[i];
      const int32_t x = index[i];
      int32_t j = i;
      while (j >= gap && (ascending ? keys[j - gap] > v : keys[j - gap] < v)) {
        keys[j] = keys[j - gap];
        index[j] = index[j - gap];
        j -= gap;
      }
      keys[j] = v;
      index[j] = x;
    }
  }
}

// Solves the p equations of s->subset exactly by LU and scores the result over the n observations.
// The coefficients end up in trialCoef, with the intercept adjusted by zrobcrit, and the residuals
// in s->residuals. Returns -1 for a singular subset and then leaves the criterion unset.
// squareWork is overwritten, so factors stored there are lost.
int32_t zrobsubfit(SubsetSearchState* s, double* criterion) {
  const int32_t p = s->p;
  double* a = s->squareWork;
  double* b = s->trialCoef;
  for (int32_t i = 0; i < p; ++i) {
    const double* row = s->x + static_cast<int64_t>(s->subset[i]) * s->xStride;
    for (int32_t j = 0; j < p; ++j) a[static_cast<int64_t>(i) * p + j] = row[j];
    b[i] = s->y[static_cast<int64_t>(s->subset[i]) * s->yStride];
  }
  if (p >= 2) {
    const double tol = s->tolerance > 0 ? s->tolerance : 1e-8;
    if (zroblufact(p, p, tol, nullptr, a, s->intWork) != 0) return -1;
    zroblusolve(0, p, 1, p, 1, a, b, s->intWork);
  } else {
    // With a single regressor, a zero x gives coefficient 0 instead of counting as singular.
    b[0] = a[0] != 0 ? b[0] / a[0] : 0.0;
  }
  *criterion = zrobcrit(s, 1, b);
  return 0;
}

// Appends one observation as column k of a QR factorization held in q and r, so k calls from 0
// upwards build it step by step. r is packed by columns: column k starts at k(k+1)/2, so column 2
// starts at 3. row is both input and workspace. Returns 1 when the new column depends on the
// earlier ones.
int32_t zrobqrext(int32_t p, int32_t k, double* row, double* q, double* r, double* work) {
  // Column 0 starts a new factorization, so both arrays are reset here and callers need not clear
  // them.
  if (k == 0) {
    std::memset(r, 0, sizeof(double) * static_cast<size_t>(p) * (p + 1) / 2);
    for (int32_t i = 0; i < p; ++i)
      for (int32_t j = 0; j < p; ++j) q[static_cast<int64_t>(i) * p + j] = i == j ? 1.0 : 0.0;
  }
  double* column = r + static_cast<int64_t>(k) * (k + 1) / 2;
  double norm = 0;
  if (zrobgsorth(p, k, p, 1, 1, q, row, column, &norm, work) != 0) return 1;
  // The norm is what remains of the row after removing its part along the earlier columns; a value
  // near 0 means it adds no direction.
  if (norm < 1e-12) return 1;
  column[k] = norm;
  for (int32_t i = 0; i < p; ++i) q[static_cast<int64_t>(i) * p + k] = row[i];
  return 0;
}

// Solves R'z = b in place by forward substitution, reading the packed columns of R as the rows of
// R'. With r = {2, 1, 4} and b = {2, 9}, z is 1 and then (9 - 1) / 4 = 2. A pivot near 0 sets its
// entry to 0 and the result to 1, but the remaining entries are still computed.
int32_t zrobtrifwd(int32_t p, const double* r, double* b) {
  int32_t result = 0;
  for (int32_t i = 0; i < p; ++i) {
    double sum = b[i];
    for (int32_t j = 0; j < i; ++j) sum -= r[static_cast<int64_t>(i) * (i + 1) / 2 + j] * b[j];
    const double d = r[static_cast<int64_t>(i) * (i + 1) / 2 + i];
    if (std::fabs(d) <= 2.2250738585072014e-300) {
      b[i] = 0;
      result = 1;
    } else {
      b[i] = sum / d;
    }
  }
  return result;
}

namespace {

// The QR fit of the current subset: -1 when it is singular.
int32_t qrFit(SubsetSearchState* s, double* criterion) {
  const int32_t p = s->p;
  double* theta = s->trialCoef;
  double* z = s->work;
  double* scratch = s->work + p;
  // The rows of x enter as columns, so the factors describe X'. Solving R'z = y and then forming
  // Qz gives the coefficients without inverting anything.
  for (int32_t k = 0; k < p; ++k) {
    std::memcpy(theta, s->x + static_cast<int64_t>(s->subset[k]) * s->xStride, sizeof(double) * static_cast<size_t>(p));
    if (zrobqrext(p, k, theta, s->squareWork, s->packedR, scratch) != 0) return -1;
  }
  for (int32_t k = 0; k < p; ++k) z[k] = s->y[static_cast<int64_t>(s->subset[k]) * s->yStride];
  if (zrobtrifwd(p, s->packedR, z) != 0) return -1;
  for (int32_t i = 0; i < p; ++i) {
    double t = 0;
    for (int32_t j = 0; j < p; ++j) t += s->squareWork[static_cast<int64_t>(i) * p + j] * z[j];
    theta[i] = t;
  }
  *criterion = zrobcrit(s, 1, theta);
  return 0;
}

}  // namespace

// Inserts s->subset into the list of kept subsets, which stays ascending by criterion. pos is the
// first entry not below q; a full list whose entries are all below q is left alone.
void zrobbestins(SubsetSearchState* s, int32_t widthFlag, double q) {
  const int32_t width = widthFlag >= 2 ? s->p + 1 : s->p;
  int32_t pos = 0;
  while (pos < s->keptCount && s->keptCrit[pos] < q) ++pos;
  if (pos == ROB_KEPT_MAX) return;
  // Sorting makes the byte comparison below a comparison of sets. It reorders s->subset itself, so
  // callers must not rely on the old member order.
  zrobsortint(0, width, s->subset);
  const int32_t last = s->keptCount == ROB_KEPT_MAX ? ROB_KEPT_MAX - 1 : s->keptCount;
  int32_t* rows = s->keptSubsets;
  if (pos < last && std::memcmp(rows + static_cast<int64_t>(pos) * width, s->subset, sizeof(int32_t) * static_cast<size_t>(width)) == 0) {
    return;
  }
  // Moves from the end so that no row is overwritten before it is copied. When the list is full,
  // its last row drops out.
  for (int32_t i = last; i > pos; --i) {
    s->keptCrit[i] = s->keptCrit[i - 1];
    std::memcpy(rows + static_cast<int64_t>(i) * width, rows + static_cast<int64_t>(i - 1) * width, sizeof(int32_t) * static_cast<size_t>(width));
  }
  s->keptCrit[pos] = q;
  std::memcpy(rows + static_cast<int64_t>(pos) * width, s->subset, sizeof(int32_t) * static_cast<size_t>(width));
  // zrobsubsearch tests against this value before it calls here.
  s->worstKeptCrit = s->keptCrit[last];
  s->keptCount = last + 1;
}

// Plans the search, then fits and scores subsets until the planned count is reached, the draws run
// out or the user stops it. Returns 1 for an exact fit, with the best results and weights already
// set, and 0 otherwise. refineMode receives the refinement the caller should still run.
int32_t zrobsubsearch(SubsetSearchState* s, int32_t* refineMode) {
  const int32_t p = s->p, n = s->n;
  zrobsubplan(s, p);
  const bool random = s->randomSampling == 1;
  // Refinement is kept for random sampling only: a complete enumeration has already visited each
  // subset an exchange could reach.
  const int32_t mode = random ? s->refineMode : 0;
  *refineMode = mode;
  if (s->printLevel >= 1) {
    const char* name = s->estimator == 0 ? "LMS" : "LTS";
    zrobline(s->manager, random ? hkTextFromMsgArg(549, 425, name) : hkTextFromMsgArg(549, 426, name), ROB_LINE_BOTH);
  }
  const int32_t planned = s->requestedSubsets;
  const int32_t step = planned > 10000 ? 10 : 25;
  int32_t threshold = step;
  // Singular draws are replaced without being counted, so the draws need their own limit.
  // Otherwise data with mostly singular subsets could keep the loop going indefinitely.
  const int64_t budget = 3 * static_cast<int64_t>(planned);
  s->keptCount = 0;
  s->worstKeptCrit = ROB_BIG;
  for (int32_t i = 0; i + 1 < p; ++i) s->subset[i] = i;
  // One step before the first combination, so the first zrobnextcomb call yields it: for p = 3,
  // {0, 1, 1} becomes {0, 1, 2}.
  s->subset[p - 1] = p - 2;
  const bool useQr = !random && p >= 2 && s->altEval == 0;
  int32_t seed = s->seed;

  int32_t counted = 0, singular = s->singularSubsets, pct = 0;
  int64_t draws = s->subsetsConsidered;
  double current = 0;
  std::optional<RobTable> hist;
  if (s->printLevel >= 2) {
    hist.emplace(s->manager, "IterHist0", hkTextFromMsg(549, 705), nullptr);
    hist->intColumn("Subset", &counted, 0);
    hist->intColumn("Singular", &singular, 0);
    if (s->printLevel == 5) hist->doubleColumn("CurrCrit", &current);
    hist->doubleColumn("BestCrit", &s->bestCrit);
    hist->intColumn("Pct", &pct, 0, 3);
    hist->bind();
    s->iterHist0 = hist->handle();
  }
  auto fit = [&](double* q) {
    return useQr ? qrFit(s, q) : zrobsubfit(s, q);
  };
  int32_t newIndex = 0, oldIndex = 0;
  auto nextSubset = [&]() -> bool {
    // A new subset in the current subset; false when the search is over.
    if (!random) return zrobnextcomb(p, n, s->subset, &newIndex, &oldIndex) == 0;
    // Random sampling starts with two fixed subsets, the first p observations and then the last p.
    // Draws begin after them.
    if (counted == 1) {
      ++draws;
      for (int32_t i = 0; i < p; ++i) s->subset[i] = n - 1 - i;
      return true;
    }
    if (draws >= budget) return false;
    ++draws;
    if (s->clockSeed != 0) {
      zrobswapdraw(p, n, &seed, s->subset, &newIndex, &oldIndex);
    } else {
      zrobdrawsub(p, n, &seed, s->subset);
    }
    return true;
  };
  bool running = planned > 0;
  if (running) {
    if (!random) {
      running = zrobnextcomb(p, n, s->subset, &newIndex, &oldIndex) == 0;
    } else {
      ++draws;
      for (int32_t i = 0; i < p; ++i) s->subset[i] = i;
    }
  }
  while (running) {
    if (zattnstop(static_cast<int64_t>(n) * p)) break;
    double q = 0;
    if (fit(&q) != 0) {
      ++singular;
      // The two fixed subsets count even when singular. Without that, counted would stay at 1 and
      // nextSubset would offer the last p observations again.
      if (!random || counted < 2) {
        ++counted;
      } else {
        // A singular random draw is replaced, not counted.
        running = draws < budget;
        if (running) {
          ++draws;
          if (s->clockSeed != 0) {
            zrobswapdraw(p, n, &seed, s->subset, &newIndex, &oldIndex);
          } else {
            zrobdrawsub(p, n, &seed, s->subset);
          }
        }
        continue;
      }
    } else {
      current = q;
      if (q < s->zeroTol) {
        // An exact fit: at least h observations lie on this subset's fit.
        s->diagLevel = 0;
        s->singularSubsets = singular;
        // The current subset has not been added to counted yet, hence the 1.
        s->subsetsConsidered = random ? static_cast<int32_t>(draws) : counted + 1;
        s->bestSubsetCrit = s->bestCrit = s->prelimScale = q;
        std::memcpy(s->bestSubset, s->subset, sizeof(int32_t) * static_cast<size_t>(p));
        std::memcpy(s->bestCoef, s->trialCoef, sizeof(double) * static_cast<size_t>(p));
        double scale = 0;
        zrobweights(s, 0, 0, 0, &scale, 0);
        if (hist) hist->finish(true);
        return 1;
      }
      if (q < s->bestCrit) {
        s->bestCrit = q;
        std::memcpy(s->bestSubset, s->subset, sizeof(int32_t) * static_cast<size_t>(p));
        std::memcpy(s->bestCoef, s->trialCoef, sizeof(double) * static_cast<size_t>(p));
      }
      // bestSubset was copied above, before zrobbestins sorts s->subset.
      if (mode != 0 && q <= s->worstKeptCrit) zrobbestins(s, s->estimator, q);
      if (s->printLevel >= 1) {
        pct = static_cast<int32_t>(100.0 * (counted + 1) / planned);
        if (pct >= threshold) {
          threshold += step;
          if (s->printLevel == 1) {
            zrobline(s->manager, hkTextFromMsgArg(549, 402, pct), ROB_LINE_BOTH);
            // Adds a second step, so print level 1 reports half as often: near 25 and 75 percent,
            // or near 10, 30, 50, 70 and 90 for large plans.
            threshold += step;
          } else {
            // The Subset column is bound to counted, so it is raised for the row and lowered
            // again; the real increment follows below.
            ++counted;
            hist->row();
            --counted;
          }
        } else if (s->printLevel == 5) {
          ++counted;
          hist->row();
          --counted;
        }
      }
      ++counted;
      if (s->diagLevel != 0) {
        // For each observation this keeps the largest ratio of absolute residual to criterion over
        // the subsets fitted; zrobrefine continues the same maximum.
        for (int32_t i = 0; i < n; ++i) {
          const double d = std::fabs(s->residuals[i]) / q;
          if (d > s->resDiag[i]) s->resDiag[i] = d;
        }
      }
    }
    if (counted >= planned) break;
    running = nextSubset();
  }
  if (hist) hist->finish(true);
  // A stopped search reports nothing: the call ends with its note.
  if (zattnstop(0)) return 0;
  // For random sampling this includes the singular draws that were replaced, so it can exceed the
  // planned count.
  s->subsetsConsidered = random ? static_cast<int32_t>(draws) : planned;
  s->singularSubsets = singular;
  if (s->printLevel >= 1) zrobline(s->manager, hkTextFromMsgArg(549, 403, s->bestCrit), ROB_LINE_INDENT);
  if (s->singularSubsets == s->subsetsConsidered) {
    // No subset could be fitted: the estimator reports it.
    zrobline(s->manager, hkTextFromMsg(549, 430), ROB_LINE_PLAIN);
    hkMessage(549, 430);
  }
  return 0;
}
