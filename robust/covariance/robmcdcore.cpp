// The MCD estimator: set-up, the exact MCD of one variable, the classical
// estimates, the trial plan and the subdataset partition, the search
// stages with their concentration steps and candidate lists, exact fits,
// and the final (consistent and reweighted) estimates.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/support/zprob.h"
#include "nlp/support/zvecfill.h"
#include "protocol/value.h"
#include "robust/robcalls.h"
#include "robust/regression/robfastlts.h"
#include "robust/covariance/robmcd.h"
#include "robust/covariance/robmve.h"
#include "robust/robout.h"
#include "robust/common/robpartition.h"
#include "robust/common/robwinsum.h"
#include "support/zattn.h"
#include "support/zcoresvc.h"
#include "support/numeric/zrandom.h"

namespace {

// Looks for the h rows whose covariance has the smallest determinant and derives location,
// scatter, distances and weights from them. zrobfastmcd sets up one Mcd and sends special cases to
// their own ends: univariate, the classical estimates when h is n, exactFit on a singular matrix.
// Otherwise trialCandidate and storedCandidate feed csteps, whose results pass through CandLists
// to the final stage. Stage functions return 0 to go on, 1 when an exact fit has filled the
// outputs, or a failure code. They share the scratch arrays in Mcd, so a call may overwrite what
// an earlier one left there.
constexpr double kOnPlane = 1e-8;
constexpr int32_t kSlots = 10;
constexpr int64_t kMaxSteps = 2147483647;
// Read by univariate in steps of 0.025 of h / n, from 0.5 to 0.75.
constexpr double kTable[11] = {2.6477, 2.5092, 2.3826, 2.2662, 2.1587, 2.0589, 1.966, 1.879, 1.7973, 1.7203, 1.6473};
constexpr int32_t kAllUpTo[7] = {500, 50, 22, 17, 15, 14, 0};

// A determinant as the routines give it (capped at the largest double)
// with the natural logarithm of its magnitude. Two determinants within the
// doubles compare by value; beyond them, by the logarithm.
struct Det {
  double value, log;
};
// A zero, negative, subnormal or capped value is out of range, and one such operand is enough to
// send a comparison to the logarithms.
bool inRange(const Det& d) { return d.value >= 2.2250738585072014e-308 && d.value < ROB_BIG; }
bool detLess(const Det& a, const Det& b) { return inRange(a) && inRange(b) ? a.value < b.value : a.log < b.log; }
bool detEqual(const Det& a, const Det& b) { return inRange(a) && inRange(b) ? a.value == b.value : a.log == b.log; }
// Stands for no determinant yet: being out of range it compares by its logarithm, which lies below
// every finite one. kBigDet is its opposite, so a first real candidate beats it.
constexpr Det kNoDet{0.0, -HUGE_VAL};
constexpr Det kBigDet{ROB_BIG, HUGE_VAL};

// A list of kept candidates: ten slots, an exact-fit entry only in slot 0.
struct CandList {
  double* locs;    // 10 p
  double* scats;   // 10 P
  Det crit[kSlots];
  int32_t tag[kSlots];
  int32_t flag[kSlots];
  double* normal;  // p
  bool hasExact;
};

struct Mcd {
  SubsetSearchState* s;
  int32_t n, p, P, h;
  double* med;
  double* mad;
  double* mean;
  double* cov;
  double* inv;
  double* sd;
  // Besides distances this array serves as sort scratch and as the tie list in univariate.
  // stageExact and trialCandidate sort it, after which it is no longer in row order.
  double* dist;
  double* sorted;
  double* eig;
  // Room for two p x p matrices: the first keeps the hyperplane normal in its last row while
  // exactFit decomposes into the second.
  double* E;
  double* bestLoc;
  double* bestScat;
  double* y;       // the stage's rows
  double* fitMean;
  double* fitCov;
  int32_t* perm;
  // Starts with p + 1 rows and grows when a singular trial takes in further ones, hence the room
  // for n.
  int32_t* trial;
  int32_t* hsub;
  int32_t* rows;
  double bestScale, bestM2;
  Det best;  // the determinant of the final stage's best estimate
  double t2;  // the squared cutoff
  bool cutoffComputed;
  int64_t totalSteps;  // candidates taken up and their C-steps
  int32_t lastSteps;   // the C-steps of the final stage's last candidate
  bool bestSet;
  int32_t seed;
  CandList* lists;  // a list per subdataset, then the overall list
  int32_t nsub;
  bool useSub;
  int32_t K, S;
  int64_t mergedSize;
  bool standardised;
};

// Place of row i, column j in a packed lower triangle; j must not exceed i. el(2, 1) is 4.
inline int64_t el(int32_t i, int32_t j) { return static_cast<int64_t>(i) * (i + 1) / 2 + j; }

// A product whose factors and partial products all have logarithms below
// this in magnitude stays within the doubles.
constexpr double kLogProducts = 700.0;

// d times e^logFactor: multiplied out by product() when products says it
// stays within the doubles (the value as ever), else from the logarithm,
// capped at the largest double.
template <typename Product>
Det scaled(const Det& d, double logFactor, bool products, Product product) {
  const double log = d.log + logFactor;
  if (products) return Det{product(), log};
  return Det{log < 709.782712893384 ? std::exp(log) : ROB_BIG, log};
}

// Mean and packed covariance (divisor c - 1; 0 when c <= 1) of the rows
// idx, BREAK polled row by row: false when stopped.
bool meanCov(int32_t p, const double* d, const int32_t* idx, int32_t c, double* mean, double* cov, double* sd) {
  const int32_t P = p * (p + 1) / 2;
  std::fill(mean, mean + p, 0.0);
  std::fill(cov, cov + P, 0.0);
  for (int32_t i = 0; i < c; ++i) {
    if (zattnstop(P)) return false;
    // The loop leaves plain sums in mean and raw cross products in cov, so after a stop neither is
    // usable as an estimate.
    zrobaccum(p, d + static_cast<int64_t>(idx[i]) * p, mean, cov);
  }
  if (c > 0) {
    for (int32_t j = 0; j < p; ++j) mean[j] /= c;
  }
  for (int32_t i = 0; i < p; ++i) {
    // The raw cross product less c times the product of the means, over c - 1: for one column 1,
    // 2, 3 that is (14 - 3 * 2 * 2) / 2 = 1.
    for (int32_t j = 0; j <= i; ++j) cov[el(i, j)] = c > 1 ? (cov[el(i, j)] - c * mean[i] * mean[j]) / (c - 1) : 0.0;
    // Rounding can leave a variance slightly negative; its deviation is then 0, the value the
    // singularity test on the classical estimates looks for.
    if (sd != nullptr) sd[i] = cov[el(i, i)] > 0 ? std::sqrt(cov[el(i, i)]) : 0.0;
  }
  return true;
}

// Squared distances of the rows of d (stride p) from mean under the packed
// inverse, BREAK polled row by row: false when stopped.
bool distances(int32_t rows, int32_t p, const double* d, const double* mean, const double* inv, double* out) {
  const int32_t P = p * (p + 1) / 2;
  for (int32_t i = 0; i < rows; ++i) {
    if (zattnstop(P)) return false;
    out[i] = zrobqform(p, d + static_cast<int64_t>(i) * p, mean, inv);
  }
  return true;
}

// The k smallest of m values first in idx (0 .. m-1), ties by row: the
// k-th smallest value.
double smallest(int32_t m, const double* v, int32_t* idx, int32_t k) {
  for (int32_t i = 0; i < m; ++i) idx[i] = i;
  // The tie rule makes the order total, so the chosen set does not depend on how nth_element
  // works. For v = 4, 1, 4, 0 and k = 3 the rows are 3, 1 and 0, in some order, and the result is
  // 4. k must lie in 1 .. m.
  auto less = [v](int32_t a, int32_t b) { return v[a] < v[b] || (v[a] == v[b] && a < b); };
  std::nth_element(idx, idx + (k - 1), idx + m, less);
  return v[idx[k - 1]];
}

// The median rule of the classical part: the middle value, or the mean of
// the two middle values.
double medianOf(int32_t n, double* v) {
  // zrobkthsmall counts from 0 and may reorder v, so the callers pass a copy. For n = 4 the values
  // at 2 and 1 are averaged.
  const double hi = zrobkthsmall(n / 2, n, v);
  if (n % 2 == 1) return hi;
  const double lo = zrobkthsmall(n / 2 - 1, n, v);
  return (lo + hi) / 2;
}

void line(SubsetSearchState* s, HkObject* text, int32_t layout) {
  if (s->printLevel >= 1) zrobline(s->manager, text, layout);
}

}  // namespace

// Mean, covariance and weights of the observations on a hyperplane, and
// the report of the exact fit: 0, or -1 when no observation lies on it.
int32_t zrobexactfit(SubsetSearchState* s, int32_t kind, double cutoff, const double* dist, const double* x,
                     double* mean, double* cov, double* sd, const double* e, double* w) {
  const int32_t p = s->p, n = s->n, P = p * (p + 1) / 2;
  std::fill(mean, mean + p, 0.0);
  std::fill(cov, cov + P, 0.0);
  int32_t c = 0;
  for (int32_t i = 0; i < n; ++i) {
    // The weight test and the plane test are separate: a row off the plane can still have weight
    // 1, but it does not enter mean or cov.
    w[i] = dist[i] <= cutoff ? 1.0 : 0.0;
    if (std::fabs(dist[i]) < 1e-7) {
      ++c;
      zrobaccum(p, x + static_cast<int64_t>(i) * p, mean, cov);
    }
  }
  // c is the divisor below, so an empty plane must end here.
  if (c == 0) {
    hkMessage(179, 741);
    return -1;
  }
  for (int32_t j = 0; j < p; ++j) mean[j] /= c;
  for (int32_t i = 0; i < p; ++i) {
    for (int32_t j = 0; j <= i; ++j) cov[el(i, j)] = c > 1 ? (cov[el(i, j)] - mean[i] * mean[j] * c) / (c - 1) : 0.0;
    sd[i] = cov[el(i, i)] >= 0 ? std::sqrt(cov[el(i, i)]) : 0.0;
  }
  if (s->printLevel == 0) return 0;
  // The last row of e is the normal: zrobeigen puts the smallest eigenvalue last, and the code in
  // zrobfastmcd that builds the matrix by hand keeps to the same place.
  const double* a = e + static_cast<int64_t>(p - 1) * p;
  auto sign = [](double v) { return v < 0 ? "-" : "+"; };
  const char* where = kind == 1 ? "is the MCD location:" : "is:";
  if (p == 2) {
    zrobline(s->manager, hkTextFromMsgArg(549, 525, c, n), ROB_LINE_BOTH);
    zrobline(s->manager, hkTextFromMsgArg(549, 500, a[0], sign(a[1]), std::fabs(a[1])), ROB_LINE_PLAIN);
    zrobline(s->manager, hkTextFromMsgArg(549, 526, where), ROB_LINE_SKIP);
  } else if (p == 3) {
    zrobline(s->manager, hkTextFromMsgArg(549, 527, c, n), ROB_LINE_BOTH);
    zrobline(s->manager,
             hkTextFromMsgArg(549, 502, a[0], sign(a[1]), std::fabs(a[1]), sign(a[2]), std::fabs(a[2])),
             ROB_LINE_PLAIN);
    zrobline(s->manager, hkTextFromMsgArg(549, 528, where), ROB_LINE_SKIP);
  } else {
    zrobline(s->manager, hkTextFromMsgArg(549, 529, c, n), ROB_LINE_BOTH);
  }
  zrobtmplname(s->manager, "Mean", 1, p, nullptr, s->labels, mean, 865, 865);
  zrobline(s->manager, hkTextFromMsgArg(549, 530, kind == 1 ? "the scatter matrix:" : ":"), ROB_LINE_BOTH);
  if (s->option2 != 0) zrobtmplname(s->manager, "Cov", 0, p, s->labels, s->labels, cov, 866, 867);
  if (kind != 2) {
    zrobline(s->manager, hkTextFromMsg(549, 531), ROB_LINE_INDENT);
    zrobline(s->manager, hkTextFromMsg(549, 532), ROB_LINE_SKIP);
    zrobline(s->manager,
             hkTextFromMsgArg(549, 533, p == 2   ? "ellipse becomes the line of exact fit."
                                        : p == 3 ? "ellipsoid becomes the plane of exact fit."
                                                 : "ellipsoid becomes the hyperplane of exact fit."),
             ROB_LINE_SKIP);
  }
  return 0;
}

namespace {

// The common end: the Distances table and the closing lines.
void commonEndNote(Mcd& m);
void commonEnd(Mcd& m) {
  SubsetSearchState* s = m.s;
  if (s->printLevel < 2) {
    commonEndNote(m);
    return;
  }
  const int32_t n = m.n;
  int32_t number = 0;
  double mahal = 0, rob = 0, weight = 0;
  RobTable table(s->manager, "Distances", hkTextFromMsg(549, 704), nullptr);
  s->tables[5] = table.handle();
  table.intColumn("Number", &number, n <= 998 ? 3 : n <= 9998 ? 4 : 5);
  table.doubleColumn("Mahalanobis", &mahal);
  table.doubleColumn("Robust", &rob);
  table.doubleColumn("Weight", &weight);
  // The columns were given the addresses of number, mahal, rob and weight; a row() call below
  // writes what these variables hold at that moment.
  table.bind();
  s->instance = table.instance();
  const double* r0 = s->mcdRows[0];
  const double* r1 = s->mcdRows[0] + n;
  const double* r2 = s->mcdRows[0] + 2 * static_cast<int64_t>(n);
  for (int32_t i = 0; i < n; ++i) {
    number = i + 1;
    // The table is written while the output rows still hold squares; the driver takes the roots in
    // place after the estimator has returned.
    mahal = r0[i] > 0 ? std::sqrt(r0[i]) : 0.0;
    rob = r1[i] > 0 ? std::sqrt(r1[i]) : 0.0;
    weight = r2[i];
    table.row();
  }
  table.finish(true);
  zrobline(s->manager, hkTextFromMsg(549, 517), ROB_LINE_BOTH);
  zrobline(s->manager,
           m.cutoffComputed ? hkTextFromMsgArg(549, 518, m.p) : hkTextFromMsgArg(549, 519, s->mcdCutoff),
           ROB_LINE_PLAIN);
  zrobline(s->manager, hkTextFromMsgArg(549, 520, s->mcdCutoff), ROB_LINE_BOTH);
  zrobline(s->manager, hkTextFromMsgArg(549, 521, s->weightCount), ROB_LINE_PLAIN);
  zrobline(s->manager, hkTextFromMsg(549, 522), ROB_LINE_PLAIN);
  zrobline(s->manager, hkTextFromMsg(549, 523), ROB_LINE_SKIP);
  commonEndNote(m);
}

void commonEndNote(Mcd& m) {
  if (m.s->printLevel == 5) hkMessage(179, 751);
}

// The outputs of an exact fit in data units: the fit's mean, covariance
// and eigenvalues, the squared distances to the hyperplane, its weights.
int32_t exactFit(Mcd& m, int32_t kind, const double* hyp) {
  SubsetSearchState* s = m.s;
  const int32_t n = m.n, p = m.p, P = m.P;
  double* loc = s->mcdRows[2];
  double* w = s->mcdRows[0] + 2 * static_cast<int64_t>(n);
  // The callers pass m.dist as hyp, so it must not be reused before the loop below has stored the
  // distances. m.E must still hold the normal, which the report prints.
  if (zrobexactfit(s, kind, m.t2, hyp, s->x, m.fitMean, m.fitCov, m.sd, m.E, w) < 0) return -4;
  double* r1 = s->mcdRows[0] + n;
  int32_t zeros = 0;
  // The driver takes square roots only where the classical distance is
  // there too; where it is missing, the distance goes in as it is.
  const double* r0 = s->mcdRows[0];
  for (int32_t i = 0; i < n; ++i) {
    // A distance of 0.3 goes in as 0.09, which the driver turns back into 0.3.
    r1[i] = zismissing(r0[i]) ? hyp[i] : hyp[i] * hyp[i];
    zeros += w[i] == 0;
  }
  std::memcpy(loc, m.fitMean, sizeof(double) * p);
  // The packed covariance goes both into output 2 and into squareWork; the driver later unpacks
  // the second over the first.
  std::memcpy(loc + 2 * p, m.fitCov, sizeof(double) * P);
  std::memcpy(s->squareWork, m.fitCov, sizeof(double) * P);
  if (s->extendedOutput != 0) zrobcorr(p, m.fitCov, loc + 2 * p + P, m.sorted);
  // The eigenvectors go into the second half of m.E, which leaves the hyperplane normal in the
  // first half alone. When the iteration fails, the fit still stands and just the eigenvalues are
  // missing.
  if (zrobeigen(s, m.fitCov, m.E + static_cast<int64_t>(p) * p) == 0) {
    std::memcpy(loc + p, s->work, sizeof(double) * p);
  } else {
    zvecfill(zmissdot(), loc + p, p);
  }
  s->mcdBestCrit = 0;
  s->mcdBestScale = 0;
  s->weightCount = zeros;
  commonEnd(m);
  return 0;
}

// An exact fit of the estimate (mean, cov) found in the search: back to
// data units, the hyperplane of its smallest eigenvalue, the report.
int32_t reportSearchFit(Mcd& m, double* mean, double* cov) {
  SubsetSearchState* s = m.s;
  // Takes x, mean and cov back to data units in place. It must precede the decomposition, because
  // the normal of a plane changes direction when the columns are scaled unequally.
  zrobunstdscat(m.p, m.n, m.med, m.mad, mean, cov, s->x);
  m.standardised = false;
  if (zrobeigen(s, cov, m.E) != 0) return -3;
  zrobhypdist(m.n, m.p, s->x, mean, m.E, m.dist);
  return exactFit(m, 1, m.dist);
}

// A split search runs ST_SUB, ST_MERGED and ST_FINAL, another one ST_SINGLE and ST_FINAL. The kind
// decides whether an exact fit ends the run or is stored, and whether results go to a list or to
// the best estimate in Mcd.
enum StageKind { ST_SUB, ST_MERGED, ST_SINGLE, ST_FINAL };

struct Stage {
  StageKind kind;
  const double* d;  // rows
  int32_t rows;
  // Size of the h-subset among these rows: h itself over the full data, otherwise h scaled down by
  // the stage's share of n.
  int32_t hs;
  int32_t steps;
  CandList* list;   // where candidates go (null for the final stage)
  int32_t group;
};

// Offers an ordinary candidate to the list.
void keep(Mcd& m, CandList& l, const double* mean, const double* cov, Det D, int32_t tag) {
  const int32_t p = m.p, P = m.P;
  // An exact-fit entry keeps slot 0, and its criterion is a count of rows and no determinant, so
  // ordinary candidates are compared from slot 1 on.
  int32_t pos = l.hasExact && l.flag[0] == 0 && !zismissing(l.locs[0]) ? 1 : 0;
  while (pos < kSlots && detLess(l.crit[pos], D)) ++pos;
  if (pos == kSlots) return;
  // Candidates often converge to the same subset. One is dropped when the listed entries with its
  // determinant all have the same location and scatter bit for bit; a single difference lets it
  // in. An empty slot counts as different.
  if (detEqual(l.crit[pos], D)) {
    bool differs = false;
    for (int32_t e = pos; e < kSlots && detEqual(l.crit[e], D) && !differs; ++e) {
      const double* el0 = l.locs + static_cast<int64_t>(e) * p;
      if (zismissing(el0[0]) || std::memcmp(el0, mean, sizeof(double) * p) != 0 ||
          std::memcmp(l.scats + static_cast<int64_t>(e) * P, cov, sizeof(double) * P) != 0) {
        differs = true;
      }
    }
    if (!differs) return;
  }
  // Runs from the last slot down, so that no entry is overwritten before it has moved; the tenth
  // falls off. With determinants 2, 5 and 9 in the list, a new 7 moves the 9 one slot on and takes
  // its place.
  for (int32_t e = kSlots - 1; e > pos; --e) {
    std::memcpy(l.locs + static_cast<int64_t>(e) * p, l.locs + static_cast<int64_t>(e - 1) * p, sizeof(double) * p);
    std::memcpy(l.scats + static_cast<int64_t>(e) * P, l.scats + static_cast<int64_t>(e - 1) * P, sizeof(double) * P);
    l.crit[e] = l.crit[e - 1];
    l.tag[e] = l.tag[e - 1];
    l.flag[e] = l.flag[e - 1];
  }
  std::memcpy(l.locs + static_cast<int64_t>(pos) * p, mean, sizeof(double) * p);
  std::memcpy(l.scats + static_cast<int64_t>(pos) * P, cov, sizeof(double) * P);
  l.crit[pos] = D;
  l.tag[pos] = tag;
  l.flag[pos] = 1;
}

// Stores an exact-fit entry at the front of the list.
void keepExact(Mcd& m, CandList& l, const double* mean, const double* cov, int32_t count, int32_t tag) {
  const int32_t p = m.p, P = m.P;
  for (int32_t e = kSlots - 1; e > 0; --e) {
    std::memcpy(l.locs + static_cast<int64_t>(e) * p, l.locs + static_cast<int64_t>(e - 1) * p, sizeof(double) * p);
    std::memcpy(l.scats + static_cast<int64_t>(e) * P, l.scats + static_cast<int64_t>(e - 1) * P, sizeof(double) * P);
    l.crit[e] = l.crit[e - 1];
    l.tag[e] = l.tag[e - 1];
    l.flag[e] = l.flag[e - 1];
  }
  std::memcpy(l.locs, mean, sizeof(double) * p);
  std::memcpy(l.scats, cov, sizeof(double) * P);
  std::memcpy(l.normal, m.E + static_cast<int64_t>(p - 1) * p, sizeof(double) * p);
  // The criterion of this entry is the number of rows on the plane. The callers check that the
  // list has no exact fit yet, since this shift would push an older one among the ordinary
  // candidates, and normal has room for one plane.
  l.crit[0] = Det{static_cast<double>(count), std::log(static_cast<double>(count))};
  l.tag[0] = tag;
  l.flag[0] = 0;
  l.hasExact = true;
}

// An exact fit met in a stage (the normal is the last row of m.E): 1 when
// it was reported (the run ends), 0 when it was stored or abandoned, or a
// negative failure.
int32_t stageExact(Mcd& m, const Stage& st, double* mean, double* cov, int32_t tag) {
  // Single and final stages work on the full data, so a plane found there ends the run. The merged
  // stage is treated the same way when n is at most K * S.
  const bool report = st.kind == ST_SINGLE || st.kind == ST_FINAL ||
                      (st.kind == ST_MERGED && m.n <= static_cast<int64_t>(m.K) * m.S);
  if (!report) {
    CandList& l = *st.list;
    if (l.hasExact) return 0;
    zrobhypdist(m.n, m.p, m.s->x, mean, m.E, m.dist);
    // The plane was found in part of the data and is now tested on all n rows. If the h-th
    // smallest distance is below kOnPlane, at least h rows of the whole sample lie on it and the
    // fit is reported at once. The copy is sorted because m.h - 1 is a rank.
    std::memcpy(m.sorted, m.dist, sizeof(double) * m.n);
    zrobsortd(0, m.n, m.sorted);
    if (m.sorted[m.h - 1] >= kOnPlane) {
      // The full data do not confirm the plane, so it is stored for a later stage with the number
      // of this stage's rows on it. Counting starts at hs, which makes that the smallest count
      // stored here.
      zrobhypdist(st.rows, m.p, st.d, mean, m.E, m.dist);
      zrobsortd(0, st.rows, m.dist);
      int32_t count = st.hs;
      while (count < st.rows && m.dist[count] < kOnPlane) ++count;
      keepExact(m, l, mean, cov, count, tag);
      return 0;
    }
  }
  const int32_t rc = reportSearchFit(m, mean, cov);
  return rc < 0 ? rc : 1;
}

// The concentration steps of a candidate whose first h-subset is in
// m.perm: 1 when an exact fit ended the run, 0, or a negative failure.
int32_t csteps(Mcd& m, const Stage& st, int32_t tag, bool firstOfRun) {
  SubsetSearchState* s = m.s;
  const int32_t p = m.p, P = m.P, hs = st.hs;
  Det prev1 = kNoDet, prev2 = kNoDet;
  m.totalSteps += 1;
  if (st.kind == ST_FINAL) m.lastSteps = 0;
  for (int32_t step = 0; step < st.steps; ++step) {
    m.totalSteps += 1;
    if (st.kind == ST_FINAL) m.lastSteps = step + 1;
    std::memcpy(m.hsub, m.perm, sizeof(int32_t) * hs);
    // With the rows in ascending order, the same subset gives the same sums to the last bit,
    // whatever order nth_element left it in. The exact comparison of determinants below and the
    // bitwise comparison in keep() rest on this.
    zrobsortint(0, hs, m.hsub);
    if (!meanCov(p, st.d, m.hsub, hs, m.mean, m.cov, m.sd)) return ROB_STOPPED;
    std::memcpy(m.inv, m.cov, sizeof(double) * P);
    Det D = kNoDet;
    if (zrobsyminv(s, m.inv, &D.value, &D.log) < 0) {
      if (st.kind == ST_MERGED && st.list->hasExact) return 0;  // the candidate is dropped
      if (zrobeigen(s, m.cov, m.E) != 0) return -3;
      return stageExact(m, st, m.mean, m.cov, tag);
    }
    // The negated test also catches a NaN, which then counts as the largest value.
    if (!(D.value < ROB_BIG)) D.value = ROB_BIG;
    // prev2 is the determinant two steps back: step 2 compares with step 0, step 3 with step 1. At
    // step 1 it is still kNoDet, so the exit can be taken from the third step on. A repeated
    // determinant means that the steps have stopped gaining.
    if (step >= 1 && detEqual(D, prev2)) break;
    prev2 = prev1;
    prev1 = D;
    if (!distances(st.rows, p, st.d, m.mean, m.inv, m.dist)) return ROB_STOPPED;
    // The hs rows nearest to the estimate form the next step's subset; v is the largest squared
    // distance among them, whose root becomes bestScale.
    const double v = smallest(st.rows, m.dist, m.perm, hs);
    // Without subdatasets the first step of the first candidate is taken unconditionally; after
    // that a strictly smaller determinant is needed, so among equals the earliest stays.
    // Everything the final estimates need is copied here, because the next step overwrites mean,
    // cov and dist.
    if (st.kind == ST_FINAL && ((firstOfRun && step == 0 && !m.useSub) || detLess(D, m.best))) {
      m.best = D;
      m.bestScale = v > 0 ? std::sqrt(v) : 0.0;
      std::memcpy(m.sorted, m.dist, sizeof(double) * m.n);
      // The rank counts from 0: for n = 100 this is the 50th smallest squared distance. It later
      // becomes the numerator of the consistency factor.
      m.bestM2 = zrobkthsmall(m.n / 2 - 1, m.n, m.sorted);
      // These are the hs rows nearest to this estimate, not the rows in m.hsub from which it was
      // computed.
      std::memcpy(s->bestSubset, m.perm, sizeof(int32_t) * hs);
      std::memcpy(m.bestLoc, m.mean, sizeof(double) * p);
      std::memcpy(m.bestScat, m.cov, sizeof(double) * P);
      m.bestSet = true;
    }
  }
  // The stages that keep candidates run two steps, so mean and cov belong to the second one and
  // prev1 is its determinant.
  if (st.kind != ST_FINAL) keep(m, *st.list, m.mean, m.cov, prev1, tag);
  return 0;
}

// Draws the next trial subsample (k rows) of the stage: false when the
// enumeration is done.
bool nextTrial(Mcd& m, int32_t rows, int32_t k, bool all, int32_t* t) {
  if (all) {
    // Steps to the next subset in lexicographic order: the last place that can still grow is
    // raised and the places after it follow on. With rows = 5 and k = 3, 0 1 4 becomes 0 2 3, and
    // after 2 3 4 the first place passes rows - k and the enumeration ends.
    t[k - 1] += 1;
    int32_t pos = k - 1;
    while (pos > 0 && t[pos] > rows - k + pos) {
      --pos;
      t[pos] += 1;
    }
    if (t[0] > rows - k) return false;
    for (int32_t i = pos + 1; i < k; ++i) t[i] = t[i - 1] + 1;
    return true;
  }
  if (m.s->clockSeed != 0) {
    zrobdrawuni(k, rows, &m.seed, t);
  } else {
    zrobdrawsub(k, rows, &m.seed, t);
  }
  // Ascending order makes the sums in meanCov independent of the order of drawing.
  zrobsortint(0, k, t);
  return true;
}

// A trial subsample: its estimate, rows added while it is singular, and
// the C-steps.
int32_t trialCandidate(Mcd& m, const Stage& st, int32_t tag, bool firstOfRun) {
  SubsetSearchState* s = m.s;
  const int32_t p = m.p, P = m.P;
  // p + 1 rows are the fewest whose covariance can have full rank.
  int32_t c = p + 1;
  if (zattnstop(static_cast<int64_t>(st.rows) * p)) return ROB_STOPPED;
  s->subsetsConsidered += 1;
  bool counted = false;
  for (;;) {
    if (!meanCov(p, st.d, m.trial, c, m.mean, m.cov, nullptr)) return ROB_STOPPED;
    std::memcpy(m.inv, m.cov, sizeof(double) * P);
    double D = 0;
    if (zrobsyminv(s, m.inv, &D) >= 0) break;
    // A trial counts as singular once, however many rows have to be added.
    if (!counted) {
      s->singularSubsets += 1;
      counted = true;
    }
    if (zrobeigen(s, m.cov, m.E) != 0) return -3;
    zrobhypdist(st.rows, p, st.d, m.mean, m.E, m.dist);
    zrobsortd(0, st.rows, m.dist);
    // dist is sorted, so a value below kOnPlane at hs - 1 means that hs rows of the stage lie on
    // the trial's plane. When the trial already has as many rows as the stage, none is left to add
    // and the plane is taken as well.
    if (m.dist[st.hs - 1] < kOnPlane || c >= st.rows) {
      if (st.kind == ST_SUB && st.list->hasExact) return 0;
      return stageExact(m, st, m.mean, m.cov, tag);
    }
    // r is a rank among the rows not yet in the trial: with 10 rows, 3 of them taken, a draw of
    // 0.5 gives floor(3.5) = 3.
    const int32_t r = static_cast<int32_t>(std::floor((st.rows - c) * zrobnext16(&m.seed)));
    zrobinsertnth(m.trial, c, r, nullptr, 0);
    ++c;
  }
  if (!distances(st.rows, p, st.d, m.mean, m.inv, m.dist)) return ROB_STOPPED;
  // Concentration starts from the hs rows nearest to the trial's estimate and not from the trial
  // itself, which may be far smaller.
  smallest(st.rows, m.dist, m.perm, st.hs);
  return csteps(m, st, tag, firstOfRun);
}

// A stored candidate of a list slot.
int32_t storedCandidate(Mcd& m, const Stage& st, const CandList& l, int32_t e, int32_t tag, bool firstOfRun) {
  SubsetSearchState* s = m.s;
  const int32_t p = m.p, P = m.P;
  const double* loc = l.locs + static_cast<int64_t>(e) * p;
  std::memcpy(m.mean, loc, sizeof(double) * p);
  std::memcpy(m.cov, l.scats + static_cast<int64_t>(e) * P, sizeof(double) * P);
  // An exact-fit entry has a singular scatter, so rows are ranked by their distance from the
  // stored plane instead. The normal goes back into the last row of m.E, where zrobhypdist and
  // keepExact read it.
  if (l.flag[e] == 0) {
    std::memcpy(m.E + static_cast<int64_t>(p - 1) * p, l.normal, sizeof(double) * p);
    zrobhypdist(st.rows, p, st.d, m.mean, m.E, m.dist);
    if (st.kind == ST_MERGED) {
      int32_t on = 0;
      for (int32_t i = 0; i < st.rows; ++i) on += m.dist[i] < kOnPlane;
      // With enough merged rows on the plane and n above K * S, the entry is handed on to the
      // merged list as an exact fit without further steps. The final stage then takes it up on the
      // full data. If the merged list already has a plane, this one is dropped.
      if (on >= st.hs && m.n > static_cast<int64_t>(m.K) * m.S) {
        if (!st.list->hasExact) keepExact(m, *st.list, m.mean, m.cov, on, tag);
        return 0;
      }
    }
    smallest(st.rows, m.dist, m.perm, st.hs);
    return csteps(m, st, tag, firstOfRun);
  }
  std::memcpy(m.inv, m.cov, sizeof(double) * P);
  double D = 0;
  // The inverse is needed for the distances. A scatter that cannot be inverted here is treated
  // like a singular one met in csteps.
  if (zrobsyminv(s, m.inv, &D) < 0) {
    if (st.kind == ST_MERGED && st.list->hasExact) return 0;
    if (zrobeigen(s, m.cov, m.E) != 0) return -3;
    return stageExact(m, st, m.mean, m.cov, tag);
  }
  if (!distances(st.rows, p, st.d, m.mean, m.inv, m.dist)) return ROB_STOPPED;
  smallest(st.rows, m.dist, m.perm, st.hs);
  return csteps(m, st, tag, firstOfRun);
}

// The kept solutions of a list at print level 4 or 5: each slot's line up
// to the first empty one, its location and scatter, and for an exact-fit
// entry its hyperplane. group: the subdataset (from 0), or -1 for the
// overall list.
void dumpList(Mcd& m, const CandList& l, int32_t group) {
  SubsetSearchState* s = m.s;
  const int32_t p = m.p, P = m.P;
  const bool sub = group >= 0;
  auto sign = [](double v) { return v < 0 ? "-" : "+"; };
  for (int32_t e = 0; e < kSlots; ++e) {
    const double* loc = l.locs + static_cast<int64_t>(e) * p;
    const bool empty = zismissing(loc[0]);
    const bool exact = !empty && l.flag[e] == 0;
    // The line is written before the test for an empty slot, so the first empty slot gets one too,
    // with tag 0.
    zrobfastline(s->manager, exact ? hkTextFromMsgArg(549, 498, e + 1) : hkTextFromMsgArg(179, 752, e + 1, l.tag[e]),
                 1, 2);
    if (empty) break;
    const double* scat = l.scats + static_cast<int64_t>(e) * P;
    zrobtmplname(s->manager, sub ? "MeanSubData" : "Mean", 1, p, nullptr, s->labels, loc, sub ? 861 : 865,
                 sub ? 861 : 865);
    zrobtmplname(s->manager, sub ? "CovSubData" : "Cov", 0, p, s->labels, s->labels, scat, sub ? 862 : 866,
                 sub ? 863 : 867);
    if (!exact) continue;
    const double* a = l.normal;
    const int32_t head = p == 2 ? (sub ? 499 : 506) : p == 3 ? (sub ? 501 : 507) : (sub ? 503 : 508);
    zrobfastline(s->manager, sub ? hkTextFromMsgArg(549, head, l.tag[e], group + 1) : hkTextFromMsgArg(549, head, l.tag[e]),
                 1, 2);
    if (p == 2) {
      zrobline(s->manager, hkTextFromMsgArg(549, 500, a[0], sign(a[1]), std::fabs(a[1])), ROB_LINE_PLAIN);
    } else if (p == 3) {
      zrobline(s->manager, hkTextFromMsgArg(549, 502, a[0], sign(a[1]), std::fabs(a[1]), sign(a[2]), std::fabs(a[2])),
               ROB_LINE_PLAIN);
    } else {
      zrobtmplname(s->manager, "ObsLieSubData", 1, p, nullptr, s->labels, a, 0, sub ? 864 : 882);
    }
  }
}

void clearList(Mcd& m, CandList& l) {
  for (int32_t e = 0; e < kSlots; ++e) {
    // A missing first coordinate marks the slot as empty, and the readers stop at the first such
    // slot. kBigDet lets a real candidate sort ahead of it.
    l.locs[static_cast<int64_t>(e) * m.p] = zmissdot();
    l.crit[e] = kBigDet;
    l.tag[e] = 0;
    l.flag[e] = 1;
  }
  l.hasExact = false;
}

// The exact MCD of one variable.
int32_t univariate(Mcd& m) {
  SubsetSearchState* s = m.s;
  const int32_t n = m.n, h = m.h;
  double* y = m.sorted;
  // The windows need sorted values, while the distances at the end go by row, so s->x itself stays
  // unsorted.
  zrobdcopy(n, s->x, 1, y, 1);
  zrobsortdw(n, y, m.dist);
  // h / n = 0.5 gives entry 0 and 0.75 entry 10; a share outside that range takes the nearer end.
  // h = 60 of n = 100 gives 4.5, cut to 4.
  const int32_t k = static_cast<int32_t>((static_cast<double>(h) / n - 0.5) * 40 + 0.5);
  const double kt = kTable[k <= 10 ? (k < 0 ? 0 : k) : 10];
  const double q = znormquant((static_cast<double>(n) + h) / (2.0 * n));
  // The middle h / n share of a standard normal ends at -q and q, and g is its variance. With h /
  // n = 0.75, q is about 1.150 and g about 0.3685, so kf is about 1.647, the last entry of kTable.
  const double g = 1 - (std::exp(-q * q / 2) / 2.5066282746310002) * (2.0 * n * q / h);
  const double kf = g >= s->zeroTol && g > 0 ? 1 / std::sqrt(g) : 0.0;
  const double kappa = s->clockSeed == 0 ? kf : kt;
  s->consistency = kappa;
  line(s, hkTextFromMsg(549, 482), ROB_LINE_BOTH);
  line(s, hkTextFromMsgArg(549, 483, h), ROB_LINE_BOTH);
  // The window sums, each summed anew from its first value, come from the
  // vector kernel in blocks, with BREAK polled between them.
  RobWindowSums sums(y, h, n - h + 1);
  double a0 = sums.next();
  double aPrev = a0 * a0 / h;
  double S = 0;
  for (int32_t i = 0; i < h; ++i) S += y[i] * y[i];
  S -= aPrev;
  double smin = S;
  double* ties = m.dist;
  ties[0] = a0;
  int32_t t = 0;
  for (int32_t j = 1; j <= n - h; ++j) {
    const double sum = sums.next();
    const double a = sum * sum / h;
    // S is the sum of squares of the window about its own mean, carried on by taking out the value
    // that leaves, adding the one that enters and exchanging the mean terms. For y = 1, 2, 4, 7
    // and h = 2 it starts at 5 - 4.5 = 0.5; at j = 1 it is 0.5 - 1 + 16 - 18 + 4.5 = 2, as for 2
    // and 4 alone.
    S = S - y[j - 1] * y[j - 1] + y[j + h - 1] * y[j + h - 1] - a + aPrev;
    aPrev = a;
    // A new minimum restarts the tie list; an equal one is appended. m.dist is free for this once
    // the sort is done, and n - h + 1 windows fit into it.
    if (S < smin) {
      smin = S;
      t = 0;
      ties[0] = sum;
    } else if (S == smin) {
      ties[++t] = sum;
    }
  }
  // After a stop the remaining sums are 0, so the minimum found means nothing and must not be
  // used.
  if (sums.stopped()) return ROB_STOPPED;
  // t is the index of the last tie, so this is the middle one: ties[1] for three tied windows, and
  // the upper of the middle pair for an even number.
  const double location = ties[(t + 1) / 2] / h;
  // Carrying S on by differences can leave it slightly below 0 when the window's values are equal;
  // the scale is then 0 and no root of a negative number is taken.
  const double scale = smin >= 0 ? kappa * std::sqrt(smin / h) : 0.0;
  const double variance = scale * scale;
  // The classical mean and variance.
  double sx = 0, sxx = 0;
  for (int32_t i = 0; i < n; ++i) {
    sx += s->x[i];
    sxx += s->x[i] * s->x[i];
  }
  const double cm = sx / n;
  const double cv = (sxx - n * cm * cm) / (n - 1);
  // cv divides the classical distances below, so data without spread end here. n is at least 2,
  // since n <= p has been turned away.
  if (std::fabs(cv) < 1.110223024625157e-16) {
    hkMessage(549, 971);
    return -5;
  }
  if (s->printLevel >= 1) {
    zrobtmplname(s->manager, "MCDLocEst", 1, 1, nullptr, s->labels, &location, 868, 868);
    zrobline(s->manager, hkTextFromMsgArg(549, 474, location), ROB_LINE_SKIP);
    zrobline(s->manager, hkTextFromMsgArg(549, 475, variance), ROB_LINE_PLAIN);
  }
  s->mcdBestCrit = zmissdot();
  s->mcdBestScale = zmissdot();
  const double inverse = variance > 0 ? 1 / variance : 0.0;
  double* loc = s->mcdRows[2];
  // The eigenvalue of a 1 x 1 scatter is the variance itself, so output 2 takes it in both the
  // eigenvalue and the scatter row; the correlation is 1.
  loc[0] = location;
  loc[1] = variance;
  loc[2] = variance;
  if (s->extendedOutput != 0) loc[3] = 1.0;
  s->squareWork[0] = variance;
  s->squareWork[1] = inverse;
  const double t2 = m.t2;
  double* r0 = s->mcdRows[0];
  int32_t zeros = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double x = s->x[i];
    r0[i] = (x - cm) * (x - cm) / cv;
    r0[n + i] = (x - location) * (x - location) * inverse;
    r0[2 * n + i] = r0[n + i] <= t2 ? 1.0 : 0.0;
    zeros += r0[n + i] > t2;
  }
  s->weightCount = zeros;
  commonEnd(m);
  return 0;
}

}  // namespace

int32_t zrobfastmcd(SubsetSearchState* s) {
  const int32_t n = s->n, p = s->p;
  // Level 0 switches the printed matrices off, and levels above 2 switch them on, whatever the
  // options said.
  if (s->printLevel == 0) {
    s->option2 = 0;
    s->corrOption = 0;
  } else if (s->printLevel > 2) {
    s->option2 = 1;
    if (s->corrOption < 1) s->corrOption = 1;
  }
  s->subsetsConsidered = 0;
  s->singularSubsets = 0;
  // With n <= p the rows cannot give a covariance of full rank, so no search is started.
  if (n <= p) {
    hkMessage(549, 953, n, p);
    return -1;
  }
  if (p < 1) {
    hkMessage(549, 965, p);
    return -2;
  }
  const double madTol = p < 5 ? 1e-12 : p <= 8 ? 1e-14 : 1e-16;
  double t2;
  bool computed = false;
  // The negated test also sends a NaN to the default. For p = 2 the quantile is about 7.378, and
  // mcdCutoff is its root, about 2.716.
  if (zismissing(s->mcdCutoff) || !(s->mcdCutoff > 0)) {
    zchi2quant(0.975, p, &t2);
    s->mcdCutoff = std::sqrt(t2);
    computed = true;
  } else {
    t2 = s->mcdCutoff;
  }
  const int32_t h0 = (n + p + 1) / 2;
  int32_t h = s->h == 0 ? h0 : s->h;
  // For n = 20 and p = 2 both h0 and lo are 11 and hi is 15, so a requested 18 becomes 15 with a
  // message. The default h0 is not tested against the limits; it equals n when n = p + 1.
  const int32_t lo = n / 2 + 1, hi = (p + 1) / 4 + (3 * n) / 4;
  if (s->h != 0 && (h < lo || h > hi)) {
    hkMessage(549, 951, lo, hi);
    h = h < lo ? lo : hi;
  }
  s->h = h;
  double bd0 = 0, bdh = 0;
  zrobbreakdown(n, p, h0, &bd0);
  zrobbreakdown(n, p, h, &bdh);

  Mcd m{};
  m.s = s;
  m.n = n;
  m.p = p;
  m.P = p * (p + 1) / 2;
  m.h = h;
  m.K = s->subdatasets;
  m.S = s->subdatasetSize;
  m.seed = s->seed;
  m.t2 = t2;
  m.cutoffComputed = computed;
  const int64_t nn = n, pp = p, P = m.P;
  // A list per subdataset used (at most n / S of them), then the overall
  // list: a large K costs no memory.
  const int32_t maxSub = static_cast<int32_t>(m.K < n / m.S ? m.K : n / m.S);
  const int32_t lists = maxSub + 1;

  // Work: its own blocks, sized from n, p and the subdatasets.
  ZTmpBlock dblock, iblock;
  // 7 p-vectors, 6 packed matrices, E, three (n + p) columns, y, the
  // search's work (8p + 8n) and trial coefficients (8p), the lists.
  const int64_t nd = 7 * pp + 6 * P + pp * pp * 2 + 3 * (nn + pp) + nn * pp + (8 * pp + 8 * nn) + 8 * pp +
                     static_cast<int64_t>(lists) * (kSlots * (pp + P) + pp);
  auto* d = static_cast<double*>(dblock.get(nd * 8));
  // The last n integers take the subdataset sizes (at most n / S of them).
  const int64_t ni = 7 * nn + 2 * pp + 8;
  auto* iw = static_cast<int32_t*>(iblock.get(ni * 4));
  ZTmpBlock lblock;
  auto* cl = static_cast<CandList*>(lblock.get(static_cast<int64_t>(lists) * sizeof(CandList)));
  if (d == nullptr || iw == nullptr || cl == nullptr) {
    hkMessage(179, 742, n, p);
    return -4;
  }
  double* at = d;
  auto take = [&](int64_t c) {
    double* r = at;
    at += c;
    return r;
  };
  m.med = take(pp);
  m.mad = take(pp);
  m.mean = take(pp);
  m.sd = take(pp);
  m.eig = take(pp);
  m.bestLoc = take(pp);
  m.fitMean = take(pp);
  m.cov = take(P);
  m.inv = take(P);
  m.bestScat = take(P);
  m.fitCov = take(P);
  double* tmpP = take(P);
  double* tmpP2 = take(P);
  m.E = take(2 * pp * pp);
  m.dist = take(nn + pp);
  m.sorted = take(nn + pp);
  double* colCopy = take(nn + pp);
  m.y = take(nn * pp);
  // From here on work, trialCoef and intWork point into blocks that end with this function, so the
  // driver must not read them afterwards. The outputs reach it through mcdRows and squareWork,
  // whose memory it owns itself.
  s->work = take(8 * pp + 8 * nn);
  s->trialCoef = take(8 * pp);
  for (int32_t l = 0; l < lists; ++l) {
    cl[l].locs = take(kSlots * pp);
    cl[l].scats = take(kSlots * P);
    cl[l].normal = take(pp);
  }
  m.lists = cl;
  m.perm = iw;
  m.trial = iw + nn;
  m.hsub = iw + 2 * nn;
  m.rows = iw + 3 * nn;
  int32_t* groupOf = iw + 4 * nn;
  s->intWork = iw + 5 * nn;
  int32_t* sizes = iw + 6 * nn + 2 * pp + 8;
  sizes[0] = 0;
  m.standardised = false;

  double* loc = s->mcdRows[2];
  double* r0 = s->mcdRows[0];

  if (s->printLevel >= 1) {
    zrobline(s->manager, hkTextFromMsgArg(179, 745, p), ROB_LINE_SKIP);
    zrobline(s->manager, hkTextFromMsgArg(179, 746, n), ROB_LINE_PLAIN);
    zrobline(s->manager, hkTextFromMsgArg(549, 471, h0), ROB_LINE_PLAIN);
    zrobline(s->manager, hkTextFromMsgArg(179, 747, h), ROB_LINE_PLAIN);
    zrobline(s->manager, hkTextFromMsgArg(549, 473, p >= 2 && h == n ? 0.0 : bdh), ROB_LINE_PLAIN);
    if (bdh == bd0 && (p == 1 || h < n)) zrobline(s->manager, hkTextFromMsg(549, 476), ROB_LINE_PLAIN);
  }
  // One variable needs no trials: the best h values are neighbours in sorted order, and univariate
  // looks at each such window.
  if (p == 1) return univariate(m);
  if (h == n) line(s, hkTextFromMsgArg(549, 484, h), ROB_LINE_SKIP);
  line(s, hkTextFromMsg(549, 485), ROB_LINE_BOTH);

  // Trial plan and partition.
  const int32_t k = p + 1;
  bool all = false;
  int32_t trials = 0;
  m.useSub = false;
  if (h < n) {
    const int32_t N = zrobbinom(k, n);
    s->randomSampling = 1;
    // A requested number of trials keeps the search on the full data, however large n is; a split
    // into subdatasets is considered only without one.
    if (s->requestedSubsets > 0) {
      if (N <= s->requestedSubsets) {
        all = true;
        s->requestedSubsets = N;
        trials = N;
      } else {
        trials = s->requestedSubsets;
      }
    } else if (n < 2 * static_cast<int64_t>(m.S)) {
      // The table is read at k - 1, and from k = 7 on at its last entry, 0, which rules the
      // enumeration out. With k = 3 the limit is 22 rows: n = 20 enumerates its 1140 subsets, n =
      // 30 draws 500 at random.
      if (n <= kAllUpTo[(k < 50 ? k : 50) > 6 ? 6 : (k < 50 ? k : 50) - 1]) {
        all = true;
        trials = N;
      } else {
        trials = 500;
      }
    } else {
      m.useSub = true;
      const int32_t q = static_cast<int32_t>(std::floor(static_cast<double>(n) / m.S));
      // n is at least 2S here, so q is at least 2. With n = 1000, S = 300 and K = 5 there are 3
      // subdatasets, and the 500 trials come to 166 for each.
      m.nsub = m.K < q ? m.K : q;
      zrobsubsizes(n, m.nsub, m.S, sizes);
      // A trial subsample is drawn from one subdataset: a smaller one
      // could never give its k distinct rows.
      const int32_t smallest = zrobsmallestsub(m.nsub, sizes);
      if (smallest < k) {
        hkMessage(179, 753, smallest, k, m.S, "MCD");
        return -6;
      }
      m.mergedSize = 0;
      for (int32_t g = 0; g < m.nsub; ++g) m.mergedSize += sizes[g];
      trials = 500 / m.nsub;
      // The partition.
      zrobpartition(ROB_GEN_16BIT, n, m.nsub, sizes, m.seed, m.rows, groupOf);
      // The trials start from the caller's seed, whatever the partition did with m.seed.
      m.seed = s->seed;
    }
    s->randomSampling = all ? 0 : 1;
  }

  // Classical estimates.
  double* cmean = loc;
  // The identity in perm makes meanCov run over the full data. Mean and covariance go straight
  // into output 2 and stand there until robust ones replace them.
  for (int32_t i = 0; i < n; ++i) m.perm[i] = i;
  if (!meanCov(p, s->x, m.perm, n, cmean, loc + 2 * p, m.sd)) return ROB_STOPPED;
  double* ccov = loc + 2 * p;
  if (s->printLevel >= 1) {
    zrobtmplname(s->manager, "ClassicalMean", 1, p, nullptr, s->labels, cmean, 809, 809);
    if (s->option2 != 0) zrobtmplname(s->manager, "ClassicalCov", 0, p, s->labels, s->labels, ccov, 834, 835);
  }
  for (int32_t j = 0; j < p; ++j) {
    // A copy, because medianOf may reorder its input and s->x must keep its rows together.
    for (int32_t i = 0; i < n; ++i) colCopy[i] = s->x[i * pp + j];
    m.med[j] = medianOf(n, colCopy);
    for (int32_t i = 0; i < n; ++i) colCopy[i] = std::fabs(s->x[i * pp + j] - m.med[j]);
    m.mad[j] = medianOf(n, colCopy);
  }
  if (s->printLevel >= 1) {
    for (int32_t j = 0; j < p; ++j) {
      // Median and MAD go in pairs, 2p values in all; m.sorted has room for n + p, and n is above
      // p.
      m.sorted[2 * j] = m.med[j];
      m.sorted[2 * j + 1] = m.mad[j];
    }
    zrobtmplfixed(s->manager, "MedianMAD", p, 2, s->labels, "Median  MAD     ", 8, m.sorted, 860, 860);
  }
  bool singular = false;
  // A variable without spread settles the question before correlations or an inverse are tried.
  for (int32_t j = 0; j < p; ++j) singular = singular || m.sd[j] == 0;
  if (!singular) {
    zrobcorr(p, ccov, tmpP2, m.sorted);
    if (s->corrOption != 0 && s->printLevel >= 1) {
      zrobtmplname(s->manager, "ClassicalCorr", 0, p, s->labels, s->labels, tmpP2, 836, 837);
    }
    std::memcpy(m.inv, ccov, sizeof(double) * P);
    double D = 0;
    singular = zrobsyminv(s, m.inv, &D) < 0;
  }
  if (singular) {
    if (s->printLevel >= 1) {
      hkMessage(549, 972);
      zrobline(s->manager, hkTextFromMsg(549, 486), ROB_LINE_BOTH);
    }
    if (zrobeigen(s, ccov, m.E) != 0) return -3;
    zrobhypdist(n, p, s->x, cmean, m.E, m.dist);
    // The classical distances are still missing here, so exactFit stores the plain distances for
    // this fit. The data are still in their own units and need no back-transformation.
    return exactFit(m, 1, m.dist);
  }
  // Uses the inverse just made. This first row of output 3 keeps the classical distances to the
  // end of the run, also beside robust estimates.
  if (!distances(n, p, s->x, cmean, m.inv, r0)) return ROB_STOPPED;
  if (h == n) {
    // Every observation is covered: the classical estimates stand.
    int32_t zeros = 0;
    for (int32_t i = 0; i < n; ++i) {
      r0[n + i] = r0[i];
      r0[2 * nn + i] = r0[i] <= t2 ? 1.0 : 0.0;
      zeros += r0[i] > t2;
    }
    std::memcpy(s->squareWork, ccov, sizeof(double) * P);
    if (s->extendedOutput != 0) zrobcorr(p, ccov, loc + 2 * p + P, m.sorted);
    std::memcpy(tmpP, ccov, sizeof(double) * P);
    if (zrobeigen(s, tmpP, m.E) != 0) return -3;
    std::memcpy(loc + p, s->work, sizeof(double) * p);
    // zrobsyminv works in place, so it gets a fresh copy; the one in squareWork has to last for
    // the driver.
    std::memcpy(tmpP, ccov, sizeof(double) * P);
    Det D = kNoDet;
    zrobsyminv(s, tmpP, &D.value, &D.log);
    s->mcdBestCrit = D.value;
    zrobrangenote("MCD determinant", D.log);
    s->mcdBestScale = 0;
    s->weightCount = zeros;
    commonEnd(m);
    return 0;
  }
  if (s->startMode == 1) hkMessage(549, 973);
  line(s, hkTextFromMsg(549, 487), ROB_LINE_BOTH);
  if (s->printLevel == 5) {
    const bool big = n > static_cast<int64_t>(m.K) * m.S;
    RobFastPlan plan{h, n, k, m.useSub ? m.nsub : 0, static_cast<int32_t>(m.mergedSize), trials, trials, m.useSub, all,
                     big, sizes};
    zrobfastopening(s->manager, plan, m.sorted);
  }

  // Standardisation.
  for (int32_t j = 0; j < p; ++j) {
    // At least half of the values then lie within madTol of the median, and dividing by the MAD is
    // out of the question. The columns before j are already standardised and go back to data units
    // first, since the plane is reported for the original data.
    if (!(m.mad[j] > madTol)) {
      if (s->printLevel != 0) hkMessage(549, 974, static_cast<int32_t>(100.0 * h / n), j + 1);
      for (int32_t jj = 0; jj < j; ++jj) {
        for (int32_t i = 0; i < n; ++i) s->x[i * pp + jj] = m.mad[jj] * s->x[i * pp + jj] + m.med[jj];
      }
      // The hyperplane x_j = median_j: variable j is constant on it.
      std::fill(m.E, m.E + pp * pp, 0.0);
      // The rows become unit vectors with that of variable j last, where the normal is expected:
      // for p = 3 and j = 1 they are those of variables 0, 2 and 1.
      for (int32_t r = 0, c = 0; r < p - 1; ++r, ++c) {
        if (c == j) ++c;
        m.E[r * pp + c] = 1.0;
      }
      m.E[(pp - 1) * pp + j] = 1.0;
      std::memcpy(m.mean, cmean, sizeof(double) * p);
      // The plane must pass through the median of variable j, not through its mean.
      m.mean[j] = m.med[j];
      zrobhypdist(n, p, s->x, m.mean, m.E, m.dist);
      return exactFit(m, 1, m.dist);
    }
    for (int32_t i = 0; i < n; ++i) s->x[i * pp + j] = (s->x[i * pp + j] - m.med[j]) / m.mad[j];
  }
  m.standardised = true;

  for (int32_t l = 0; l < lists; ++l) clearList(m, cl[l]);
  // When the data are split, nsub equals maxSub, so the subdatasets use lists 0 to maxSub - 1 and
  // the overall list comes right after them.
  CandList& overall = cl[maxSub];
  const int32_t level = s->printLevel;
  const bool bigSplit = n > static_cast<int64_t>(m.K) * m.S;
  int32_t rc = 0;
  if (m.useSub) {
    if (level == 5) zrobfastline(s->manager, hkTextFromMsgArg(549, 489, 2), 1, 2);
    // Subdataset stage.
    const int32_t s0 = sizes[0];
    // h scaled to the size of the first subdataset and used for each of them: h = 501 of n = 1000
    // with 300 rows gives 150.
    const int32_t h1 = static_cast<int32_t>(std::floor(static_cast<double>(h) / n * s0));
    int32_t len = static_cast<int32_t>(m.mergedSize);
    for (int32_t g = 0; g < m.nsub && rc == 0; ++g) {
      int32_t rowsG = 0;
      for (int32_t i = 0; i < len; ++i) {
        if (groupOf[i] == g) {
          // m.y holds one subdataset at a time, packed from the front. Trials and h-subsets in
          // this stage therefore number the rows of m.y, not those of s->x.
          std::memcpy(m.y + rowsG * pp, s->x + static_cast<int64_t>(m.rows[i]) * pp, sizeof(double) * p);
          ++rowsG;
        }
      }
      Stage st{ST_SUB, m.y, rowsG, h1, 2, &cl[g], g};
      s->mcdBestCrit = ROB_BIG;
      for (int32_t t = 0; t < trials && rc == 0; ++t) {
        // Random drawing does not run out, so the result needs no test.
        nextTrial(m, rowsG, k, false, m.trial);
        rc = trialCandidate(m, st, t, t == 0);
      }
    }
    if (rc == 0 && level == 5) {
      for (int32_t g = 0; g < m.nsub; ++g) {
        zrobfastline(s->manager, hkTextFromMsgArg(549, 496, g + 1), 1, 3);
        dumpList(m, cl[g], g);
      }
    }
    // Merged stage.
    if (rc == 0) {
      if (level == 5) {
        zrobfastline(s->manager, hkTextFromMsgArg(549, bigSplit ? 490 : 491, len, 2, kSlots * m.nsub), 1, 1);
      }
      for (int32_t i = 0; i < len; ++i) {
        // The merged rows overwrite the last subdataset in m.y. That is possible because the lists
        // keep locations and scatters and no row numbers, so a candidate can be taken up on other
        // rows.
        std::memcpy(m.y + static_cast<int64_t>(i) * pp, s->x + static_cast<int64_t>(m.rows[i]) * pp,
                    sizeof(double) * p);
      }
      const int32_t h2 = static_cast<int32_t>(std::floor(static_cast<double>(h) / n * len));
      Stage st{ST_MERGED, m.y, len, h2, 2, &overall, maxSub};
      s->mcdBestCrit = ROB_BIG;
      int32_t tag = 0;
      for (int32_t g = 0; g < m.nsub && rc == 0; ++g) {
        for (int32_t e = 0; e < kSlots && rc == 0; ++e) {
          // The lists fill from the front, so the first empty slot ends one.
          if (zismissing(cl[g].locs[static_cast<int64_t>(e) * p])) break;
          rc = storedCandidate(m, st, cl[g], e, tag++, false);
        }
      }
      if (rc == 0 && level >= 4) {
        char text[120];
        zrobmergedtext(bigSplit, len, text);
        zrobfastline(s->manager, hkTextFromMsgArg(549, 505, text), 1, 2);
        dumpList(m, overall, -1);
      }
    }
  } else {
    Stage st{ST_SINGLE, s->x, n, h, 2, &overall, maxSub};
    if (level == 5) zrobfastline(s->manager, hkTextFromMsgArg(549, 492, 2), 1, 1);
    s->mcdBestCrit = ROB_BIG;
    if (all) {
      for (int32_t i = 0; i < k; ++i) m.trial[i] = i;
      // One below the first subset 0 .. k - 1, because nextTrial raises the last place before it
      // returns a subset.
      m.trial[k - 1] = k - 2;
    }
    for (int32_t t = 0; t < trials && rc == 0; ++t) {
      if (!nextTrial(m, n, k, all, m.trial)) break;
      rc = trialCandidate(m, st, t, t == 0);
    }
    if (rc == 0 && level >= 4) {
      zrobfastline(s->manager, hkTextFromMsg(549, 504), 1, 2);
      dumpList(m, overall, -1);
    }
  }
  if (rc < 0) return rc;
  // exactFit has already written the outputs and closed the report.
  if (rc == 1) return 0;

  // Final stage.
  {
    const int64_t np = nn * pp;
    // Steps shrink as n p grows: 350000 values give 11 - 3 = 8, and from a million on there is one
    // step.
    const int32_t steps = np <= 100000 ? 100 : np <= 1000000 ? static_cast<int32_t>(11 - np / 100000) : 1;
    Stage st{ST_FINAL, s->x, n, h, steps, nullptr, 0};
    if (level == 5) {
      if (!m.useSub) {
        zrobfastline(s->manager, hkTextFromMsg(549, 495), 1, 1);
      } else if (n <= 5000) {
        zrobfastline(s->manager, hkTextFromMsgArg(549, 493, n), 1, 1);
      } else {
        zrobfastline(s->manager, hkTextFromMsgArg(549, 494, 100, n), 1, 1);
      }
    }
    s->mcdBestCrit = ROB_BIG;
    m.best = kBigDet;
    m.bestSet = false;
    // Above 5000 rows just the front entry of the overall list is taken up, which is the stored
    // plane if there is one and otherwise the smallest determinant.
    const int32_t limit = n <= 5000 ? kSlots : 1;
    for (int32_t e = 0; e < limit && rc == 0; ++e) {
      if (zismissing(overall.locs[static_cast<int64_t>(e) * p])) break;
      rc = storedCandidate(m, st, overall, e, e, e == 0);
    }
    if (rc < 0) return rc;
    if (rc == 1) return 0;
    // Without a completed step bestLoc, bestScat and bestM2 have no values to go on with.
    if (!m.bestSet) {
      hkMessage(179, 743);
      return -4;
    }
  }

  // Final estimates: back to data units.
  if (s->printLevel >= 3) hkMessage(179, 750, static_cast<int32_t>(m.totalSteps > kMaxSteps ? kMaxSteps : m.totalSteps));
  if (s->printLevel >= 2) {
    zrobline(s->manager, n <= 5000 ? hkTextFromMsg(179, 748) : hkTextFromMsgArg(179, 749, m.lastSteps),
             ROB_LINE_BOTH);
    zrobsortint(0, h, s->bestSubset);
    // Row numbers count from 0 inside and from 1 in print.
    for (int32_t i = 0; i < h; ++i) m.sorted[i] = s->bestSubset[i] + 1.0;
    zrobtmplname(s->manager, "BestHalf", 1, h, nullptr, nullptr, m.sorted, 0, 883);
  }
  // The determinant in the data's units: its logarithm first, and the
  // value multiplied out only when no partial product leaves the doubles.
  double logScale = 0;
  bool products = inRange(m.best);
  for (int32_t j = 0; j < p; ++j) {
    const double factor = 2 * std::log(m.mad[j]);
    logScale += factor;
    // The partial products are checked one by one, since a middle one may overflow although the
    // end result fits. With MADs of 1e-100 a factor is about -460.5; from a determinant near 1 the
    // second variable reaches about -921, and the value then comes from the logarithm.
    products = products && std::fabs(factor) < kLogProducts && std::fabs(m.best.log + logScale) < kLogProducts;
  }
  const Det raw = scaled(m.best, logScale, products, [&] {
    double det = m.best.value;
    for (int32_t j = 0; j < p; ++j) det *= m.mad[j] * m.mad[j];
    return det;
  });
  s->mcdBestCrit = raw.value;
  zrobrangenote("MCD determinant", raw.log);
  const double det = raw.value;
  s->mcdBestScale = m.bestScale;
  double* rawLoc = m.fitMean;
  double* rawScat = m.fitCov;
  // The data-unit estimates go into fitMean and fitCov, while bestLoc and bestScat stay
  // standardised for the reweighting below.
  for (int32_t j = 0; j < p; ++j) rawLoc[j] = m.bestLoc[j] * m.mad[j] + m.med[j];
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = 0; j <= i; ++j) rawScat[el(i, j)] = m.mad[i] * m.mad[j] * m.bestScat[el(i, j)];
  const bool print = s->printLevel >= 1;
  if (print) {
    zrobtmplname(s->manager, "MCDLocEst", 1, p, nullptr, s->labels, rawLoc, 868, 868);
    zrobline(s->manager, hkTextFromMsgArg(549, 511, h), ROB_LINE_SKIP);
    if (s->option2 != 0) zrobtmplname(s->manager, "MCDScatterEst", 0, p, s->labels, s->labels, rawScat, 869, 870);
    zrobline(s->manager, hkTextFromMsgArg(549, 512, det), ROB_LINE_PLAIN);
    zrobline(s->manager, hkTextFromMsgArg(549, 513, h), ROB_LINE_SKIP);
    if (s->corrOption != 0) {
      zrobcorr(p, rawScat, tmpP2, m.sd);
      zrobtmplname(s->manager, "MCDCorr", 0, p, s->labels, s->labels, tmpP2, 871, 872);
    }
  }
  double chi5 = 0;
  zchi2quant(0.5, p, &chi5);
  // Compares the middle squared distance with the median of a chi-square with p degrees of
  // freedom. For p = 2 that median is about 1.386, so a bestM2 of 2.772 doubles the scatter.
  const double cf = m.bestM2 / chi5;
  zrobdscal(m.P, cf, rawScat);
  if (print) {
    zrobline(s->manager, hkTextFromMsg(549, 514), ROB_LINE_BOTH);
    if (s->option2 != 0) zrobtmplname(s->manager, "ConsScatter", 0, p, s->labels, s->labels, rawScat, 873, 874);
    // Multiplying a p x p matrix by cf multiplies its determinant by cf to the power p. This value
    // goes to print; mcdBestCrit keeps the raw determinant.
    const double logCf = p * std::log(cf);
    const bool inDoubles = inRange(raw) && std::fabs(logCf) < kLogProducts && std::fabs(raw.log + logCf) < kLogProducts;
    const Det cons = scaled(raw, logCf, inDoubles, [&] { return std::pow(cf, p) * det; });
    zrobline(s->manager, hkTextFromMsgArg(549, 512, cons.value), ROB_LINE_SKIP);
    zrobline(s->manager, hkTextFromMsg(549, 515), ROB_LINE_BOTH);
  }
  // Reweighting in standardised units.
  std::memcpy(m.inv, m.bestScat, sizeof(double) * P);
  double D = 0;
  if (zrobsyminv(s, m.inv, &D) < 0) {
    hkMessage(179, 743);
    return -4;
  }
  // The inverse of cf times a matrix is its inverse divided by cf, so scaling the inverse stands
  // in for scaling the scatter first.
  zrobdscal(m.P, 1 / cf, m.inv);
  if (!distances(n, p, s->x, m.bestLoc, m.inv, m.dist)) return ROB_STOPPED;
  int32_t cnt = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Rows within the cutoff are gathered in ascending order, and cnt is their number. They
    // replace the h-subset as the basis of the final estimates.
    if (m.dist[i] <= t2) m.hsub[cnt++] = i;
  }
  if (!meanCov(p, s->x, m.hsub, cnt, m.mean, m.cov, m.sd)) return ROB_STOPPED;
  // Overwrites the classical mean in output 2, which is no longer needed from here on.
  for (int32_t j = 0; j < p; ++j) loc[j] = m.mean[j] * m.mad[j] + m.med[j];
  double* rew = s->squareWork;
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = 0; j <= i; ++j) rew[el(i, j)] = m.mad[i] * m.mad[j] * m.cov[el(i, j)];
  if (print) {
    zrobtmplname(s->manager, "RewgtLocEst", 1, p, nullptr, s->labels, loc, 875, 876);
    if (s->option2 != 0) zrobtmplname(s->manager, "RewgtScatter", 0, p, s->labels, s->labels, rew, 877, 878);
    std::memcpy(tmpP, rew, sizeof(double) * P);
    double rdet = 0;
    zrobsyminv(s, tmpP, &rdet);
    zrobline(s->manager, hkTextFromMsgArg(549, 512, rdet), ROB_LINE_SKIP);
  }
  std::memcpy(tmpP, rew, sizeof(double) * P);
  // A failed iteration is not fatal here: the estimates stand and the eigenvalues are set to
  // missing.
  if (zrobeigen(s, tmpP, m.E) == 0) {
    std::memcpy(loc + p, s->work, sizeof(double) * p);
    if (s->printLevel >= 1) zrobtmplname(s->manager, "MCDEigen", 1, p, nullptr, s->labels, loc + p, 879, 879);
  } else {
    zvecfill(zmissdot(), loc + p, p);
  }
  zrobcorr(p, rew, tmpP2, m.sorted);
  if (s->extendedOutput != 0) std::memcpy(loc + 2 * p + P, tmpP2, sizeof(double) * P);
  if (s->corrOption != 0 && print) zrobtmplname(s->manager, "RewgtCorr", 0, p, s->labels, s->labels, tmpP2, 880, 881);
  // Final check and the robust distances.
  std::memcpy(m.inv, m.cov, sizeof(double) * P);
  if (zrobsyminv(s, m.inv, &D) < 0) {
    if (s->printLevel >= 1) {
      hkMessage(549, 975);
      zrobline(s->manager, hkTextFromMsg(549, 516), ROB_LINE_BOTH);
    }
    // The rows within the cutoff may lie on a plane although the h-subset did not. The data go
    // back to their own units before the normal is found, as in reportSearchFit, but the report is
    // of kind 2.
    zrobunstdscat(p, n, m.med, m.mad, m.mean, m.cov, s->x);
    if (zrobeigen(s, m.cov, m.E) != 0) return -3;
    zrobhypdist(n, p, s->x, m.mean, m.E, m.dist);
    return exactFit(m, 2, m.dist);
  }
  if (!distances(n, p, s->x, m.mean, m.inv, r0 + n)) return ROB_STOPPED;
  int32_t zeros = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double di = r0[n + i];
    r0[2 * nn + i] = di <= t2 ? 1.0 : 0.0;
    zeros += di > t2;
  }
  s->weightCount = zeros;
  // Replaces the classical covariance, which stood here since the start. squareWork keeps the same
  // values for the driver to unpack.
  std::memcpy(loc + 2 * p, rew, sizeof(double) * P);
  commonEnd(m);
  return 0;
}
