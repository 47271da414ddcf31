// The QP subproblem of the quasi-Newton technique under nonlinear
// constraints: every constraint linearized at x, with a relaxation
// variable xi that keeps an incompatible linearization solvable,
//   minimize g'd - M xi + 1/2 d'B d
// over z = (d, xi), solved by QUADAS on the same state turned into the QP
// for the duration of the call. Zero, duplicate and dependent equality
// rows are screened out first; the multipliers come from the active set
// that QUADAS leaves, in constraint order.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlpactive.h"
#include "nlp/constraints/znlpactset.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/constraints/znlpfeasible.h"
#include "nlp/hessian/zrotation.h"
#include "nlp/run/nlprun.h"
#include "nlp/techniques/qnnlc/znlpqnnlc.h"
#include "nlp/techniques/qp/znlpqpcb.h"
#include "nlp/techniques/quadratic/znlpquadas.h"
#include "support/numeric/zrandom.h"

namespace {

// Computes the search step d and the constraint multipliers by recasting the caller's state as a
// QP with one more variable and undoing that afterwards. Qp::run drives the phases in a fixed
// order: save and switch the state, build the row tables, screen the rows, solve, reorder the
// active set, read the multipliers, restore. The record r_ carries the tables between phases, and
// znlpqncqprow turns them into coefficients whenever the solver asks for a row. The results stay
// in qpZ and mult, which are zeroed when the solve fails.
constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny307 = 2.2250738585072014e-307;
constexpr double kTiny308 = 2.2250738585072014e-308;
constexpr double kEps14 = 1.110223024625157e-14;
constexpr double kEps15 = 1.110223024625157e-15;

QnlcRecord& recOf(NlpState* s) { return *static_cast<QnlcRecord*>(s->techRec); }

void copy(double* to, const double* from, int64_t n) {
  if (n > 0) std::memcpy(to, from, 8 * static_cast<size_t>(n));
}

// Right side of an inequality row whose xi coefficient is min(c, 0). With c = 3 the row reads a'd
// >= -3 and xi plays no part; with c = -2 it reads a'd - 2 xi >= 0, which d = 0 with xi = 0
// satisfies. The two pieces must match znlpqncqprow.
double rhsOf(double c) { return c >= 0.0 ? -c : 0.0; }

// Relative tolerance with a floor, so that comparing against zero still allows a tiny difference.
double tol(double v) { return std::fmax(kTiny307, kEps15 * std::fabs(v)); }

// A variable in the rebuild list is coded -(v + 1), a row by its number.
int32_t varCode(int32_t v) { return -(v + 1); }

// One QP solve on a borrowed state. Between setUp and restore the members of s_ describe the QP,
// with n + 1 variables, so the problem's own sizes and arrays are read from the fields here or
// from stateSave.
class Qp {
 public:
  Qp(NlpState& s, QnlcRecord& r) : s_(s), r_(r) {}
  int32_t run(int32_t first);

 private:
  void setUp(int32_t first);
  void rows();
  void screen();
  int32_t solve();
  int32_t unbounded() const;
  bool violatedRow(int32_t row) const;
  int32_t boundIndex(int32_t v, int32_t flag) const;
  void rebuild();
  void multipliers();
  void restore(int32_t result);

  NlpState& s_;
  QnlcRecord& r_;
  int32_t n_ = 0;  // the problem's number of parameters
  int32_t m_ = 0;
  // x_, lower_ and upper_ point to the problem's arrays, taken before s_ is pointed at qpZ,
  // qpLower and qpUpper.
  double* x_ = nullptr;
  const double* lower_ = nullptr;
  const double* upper_ = nullptr;
  bool bounds_ = false;
  int32_t fixed_ = 0;  // the fixed parameters
};

void Qp::setUp(int32_t first) {
  NlpState& s = s_;
  NlpState& save = *r_.stateSave;
  // Must come before the first change to s. The assignment copies pointers and not the arrays
  // behind them, so data overwritten in place needs its own copy and its own step in restore.
  save = s;
  n_ = s.n;
  m_ = s.nConstraints;
  x_ = s.x;
  lower_ = s.lowerBound;
  upper_ = s.upperBound;
  bounds_ = s.hasBounds != 0;
  const int64_t n = n_, nq = n + 1;
  r_.savedFun = s.cbFun;
  r_.savedGrd = s.cbGrd;
  r_.savedHes = s.cbHes;
  r_.savedIterPre = s.cbIterPre;
  r_.savedIter = s.cbIter;
  r_.savedConRow = s.cbConRow;
  if (first != 0) {
    // Written to the saved state as well, otherwise restore would bring the former values back.
    s.quaConstant = save.quaConstant = 0.0;
    s.quaLinear = save.quaLinear = 1;
    for (int64_t j = 0; j < n; ++j) r_.qpZ[j] = 0.0;
    r_.qpZ[n] = 1.0;
    // Clears xi's row of the packed matrix, for n = 3 the entries 6 to 9. This happens on the
    // first call only, and factorSave covers just the entries before it, so later calls rely on
    // the row staying zero.
    for (int64_t j = 0; j < nq; ++j) s.hessStore[n * (n + 1) / 2 + j] = 0.0;
  }
  // The QP's state.
  s.n = static_cast<int32_t>(nq);
  s.nPacked = static_cast<int32_t>(nq * (nq + 1) / 2);
  s.x = r_.qpZ;
  s.lowerBound = r_.qpLower;
  s.upperBound = r_.qpUpper;
  s.linRhs = r_.qpRhs;
  s.hasLinear = s.hasBounds = s.qpMode = 1;
  s.hasNonlinear = 0;
  s.conForm = 1;
  s.technique = TECH_QUADAS;
  s.hessKind = HESS_PACKED;
  s.hessFactor = s.hessStore2;
  s.printLevel = s.printLevel > 10 ? 2 : 0;
  s.minIterMark = 2;
  s.maxIter = 500.0;
  s.maxFunc = 1000.0;
  s.gConv = kTiny308;
  s.absGConv = 1e-06;
  s.absConv = s.maximize != 0 ? 1.3407807929942596e+154 : -1.3407807929942596e+154;
  s.gConv2 = s.fConv = s.fConv2 = s.absFConv = s.xConv = s.absXConv = s.fScaleMin = s.xScaleMin = 0.0;
  s.cbFun = &znlpqpfun;
  s.cbGrd = &znlpqpgrad;
  s.cbHes = &znlpqphess;
  s.cbIter = &znlpitermon;
  s.cbIterPre = nullptr;
  s.cbConRow = &znlpqncqprow;
  // Parks the first ten integers of this work area at positions 20 to 29 and starts the QP with
  // zeros; restore moves them back. The area therefore needs at least 30 integers.
  if (int32_t* mon = static_cast<int32_t*>(s.fixedWork)) {
    std::memcpy(mon + 20, mon, 40);
    std::memset(mon, 0, 40);
  }

  // The factor kept, B = L L' in place, and the linear term.
  copy(r_.factorSave, s.hessStore, n * (n + 1) / 2);
  // The factor has to be copied out before znlpqpllt overwrites hessStore with the product.
  copy(s.hessFactor, s.hessStore, nq * (nq + 1) / 2);
  znlpqpllt(n_, s.hessStore);
  // nlcWork1 serves both as the QP's linear term and as the backup from which restore refills
  // grad.
  copy(s.nlcWork1, s.grad, n);
  s.nlcWork1[n] = 0.0;
  // g = quaLin + B d over d, as the QP's gradient callback makes it.
  znlpqpgrad(&s);

  // The weight of xi and the box of d.
  double gmax = 0.0, xmax = 0.0;
  for (int64_t j = 0; j < n; ++j) {
    gmax = std::fmax(gmax, std::fabs(s.grad[j]));
    xmax = std::fmax(xmax, std::fabs(x_[j]));
  }
  // With gmax = 5 the product is 5000 and M is 1000000; with gmax = 2000 it is 2000000. The large
  // weight pushes xi toward its upper limit, so the linearized constraints are relaxed only when
  // they must be.
  const double M = std::fmax(1000000.0, 1000.0 * gmax);
  // xi has no curvature, so its gradient entry is the constant -M; both arrays get it to agree
  // with what the gradient callback computes.
  s.nlcWork1[n] = s.grad[n] = -M;
  const double delta = std::fmax(1000000.0, 10000.0 * xmax);
  for (int64_t j = 0; j < n; ++j) {
    r_.qpLower[j] = -delta;
    r_.qpUpper[j] = delta;
  }
}

// Lays out the QP rows in constraint order: nonlinear, linear and fixed-parameter equalities, then
// nonlinear and linear inequalities, then the violated bounds. Bounds that hold at x become limits
// on d instead of rows. The fixed flags in boundStatus are read here before they are overwritten
// at the end.
void Qp::rows() {
  NlpState& s = s_;
  const NlpState& p = *r_.stateSave;  // the problem's counts
  const int32_t n = n_, me = p.nEquality, m = m_;
  const int32_t nnlceq = r_.hadNonlinear != 0 ? p.nNonlinearEq : 0;
  const int32_t nnlc = r_.hadNonlinear != 0 ? p.nNonlinear : 0;
  const int32_t nLinEq = r_.hadLinear != 0 ? p.nLinearEq : 0;
  const int32_t nLin = r_.hadLinear != 0 ? p.nLinear : 0;
  // Exclusive ends of the groups in constraint numbering. With 1 of 3 nonlinear and 2 of 4 linear
  // constraints being equalities and one fixed parameter, me is 4 and the ends are 1, 3, 6 and 8.
  r_.endNlcEq = nnlceq;
  r_.endLinEq = nnlceq + nLinEq;
  r_.endNlcIneq = me + nnlc - nnlceq;
  r_.endLinIneq = r_.endNlcIneq + nLin - nLinEq;
  const double* c = r_.conVal;
  int32_t nf = 0, nb = 0;
  // Least room left toward a bound, so that a parameter sitting on its bound or slightly beyond it
  // still gets an interval containing d = 0.
  const double tau = s.par3 < kEps14 ? kEps14 : std::sqrt(kEps14 * s.par3);
  if (bounds_) {
    for (int32_t j = 0; j < n; ++j) {
      r_.bound0[j] = -1;
      if (s.boundStatus[j] != 2) continue;
      // Entries of fixed parameters hold the plain index j, while the violated bounds appended
      // after them hold a signed index starting at 1. The position in the table, below or above
      // nFixedRows, decides which reading applies.
      r_.boundVar[nf] = j;
      r_.boundCon[nf] = r_.endLinEq + nf;
      ++nf;
    }
  }
  if (r_.endLinEq + nf != me) znlpabort(HK_END_INTERNAL);
  for (int32_t i = 0; i < me; ++i) r_.qpRhs[i] = 0.0;
  for (int32_t i = me; i < r_.endLinIneq; ++i) r_.qpRhs[i] = rhsOf(c[i]);
  nb = nf;
  if (bounds_) {
    int32_t idx = r_.endLinIneq;
    for (int32_t j = 0; j < n; ++j) {
      if (s.boundStatus[j] == 2) continue;
      // Constraint number of the first finite bound of j; if both bounds are finite, the upper one
      // has the next number. boundIndex depends on this order.
      r_.bound0[j] = idx;
      const double l = lower_[j], u = upper_[j];
      if (l > -kBig) {
        // A bound violated beyond the tolerance would make d = 0 infeasible as a plain limit, so
        // it becomes a row, where xi can relax it.
        if (x_[j] - l < -s.par3 * (1.0 + std::fabs(l))) {
          if (r_.endLinIneq + (nb - nf) >= m) znlpabort(HK_END_INTERNAL);
          r_.qpRhs[r_.endLinIneq + (nb - nf)] = rhsOf(c[idx]);
          r_.boundVar[nb] = j + 1;
          r_.boundCon[nb++] = idx;
        } else {
          // With x = 3 and l = 1 the step may go down by 2, giving a lower limit of -2.
          r_.qpLower[j] = std::fmax(-1000000.0, -std::fmax(tau, x_[j] - l));
        }
        ++idx;
      }
      if (u < kBig) {
        if (u - x_[j] < -s.par3 * (1.0 + std::fabs(u))) {
          if (r_.endLinIneq + (nb - nf) >= m) znlpabort(HK_END_INTERNAL);
          r_.qpRhs[r_.endLinIneq + (nb - nf)] = rhsOf(c[idx]);
          // The minus sign marks an upper bound; znlpqncqprow turns it into the coefficient -1.
          r_.boundVar[nb] = -(j + 1);
          r_.boundCon[nb++] = idx;
        } else {
          r_.qpUpper[j] = std::fmin(1000000.0, std::fmax(tau, u - x_[j]));
        }
        ++idx;
      }
    }
    if (idx != m) znlpabort(HK_END_INTERNAL);
  } else if (r_.endLinIneq != m) {
    znlpabort(HK_END_INTERNAL);
  }
  fixed_ = nf;
  r_.nFixedRows = nf;
  r_.nBoundRows = nb;
  r_.nQpEq = me;
  r_.nQpRows = r_.endLinIneq + nb - nf;
  s.nLinearEq = r_.nQpEq;
  s.nLinear = r_.nQpRows;
  // The variable flags: the parameters free, xi fixed at 1.
  for (int32_t j = 0; j < n; ++j) s.boundStatus[j] = 0;
  // xi starts fixed at 1, which asks for the full linearization; solve frees it if that has no
  // feasible point.
  r_.qpZ[n] = r_.qpLower[n] = r_.qpUpper[n] = 1.0;
  s.boundStatus[n] = 2;
}

void Qp::screen() {
  NlpState& s = s_;
  const int32_t n = n_, nq = n + 1, rows = s.nLinear;
  int32_t* keep = r_.qpRowCon;
  // The identity map must be in place before the first znlpqncqprow call, which looks rows up
  // through it. A dropped row is marked -1 and must not be fetched again.
  for (int32_t k = 0; k < rows; ++k) keep[k] = k;
  double* a = s.pointWork3;
  double* b = s.pointWork4;
  int32_t dropped = 0;
  auto drop = [&](int32_t k) {
    keep[k] = -1;
    ++dropped;
  };
  // Rows without coefficients on d.
  for (int32_t k = 0; k < rows; ++k) {
    znlpqncqprow(&s, k, a);
    bool zero = true;
    for (int32_t j = 0; j < n && zero; ++j) zero = std::fabs(a[j]) <= tol(r_.qpRhs[k]);
    if (zero) drop(k);
  }
  // Duplicates of an earlier row.
  for (int32_t k = 0; k < rows; ++k) {
    if (keep[k] < 0) continue;
    znlpqncqprow(&s, k, a);
    // The earlier row survives. Equalities come first, so an equality is never dropped in favour
    // of an inequality.
    for (int32_t t = k + 1; t < rows; ++t) {
      if (keep[t] < 0 || std::fabs(r_.qpRhs[t] - r_.qpRhs[k]) > tol(r_.qpRhs[k])) continue;
      znlpqncqprow(&s, t, b);
      bool same = true;
      for (int32_t j = 0; j < n && same; ++j) same = std::fabs(b[j] - a[j]) <= tol(a[j]);
      if (same) drop(t);
    }
  }
  // Equality rows that depend on earlier ones: Q'a reduced by rotations
  // against the triangle T of the rows accepted.
  double* Q = s.conWork5;
  double* T = s.conWork6;
  double* cs = s.conWork3;  // the rotations of one row: cosines, then sines
  const int64_t ld = nq;
  for (int64_t i = 0; i < ld * ld; ++i) Q[i] = 0.0;
  for (int64_t i = 0; i < ld; ++i) Q[i * ld + i] = 1.0;
  int32_t k = 0;
  double diagMax = 0.0;
  for (int32_t row = 0; row < s.nLinearEq; ++row) {
    if (keep[row] < 0) continue;
    // n independent rows already span the space of d, so a further equality must depend on them.
    if (k == n) {
      drop(row);
      continue;
    }
    znlpqncqprow(&s, row, a);
    double* w = b;
    for (int32_t i = 0; i < n; ++i) {
      double sum = 0.0;
      for (int32_t j = 0; j < n; ++j) sum += Q[j * ld + i] * a[j];
      w[i] = sum;
    }
    // Gathers the part of the row outside the span of the k accepted rows into w[k]. After (3, 4)
    // is accepted with length 5, the row (6, 8) becomes (10, 0) up to sign; w[1] = 0 shows that it
    // is dependent.
    for (int32_t i = k + 1; i < n; ++i) zgivens(&w[k], &w[i], &cs[i], &cs[nq + i]);
    const double eps = k == 0 ? kTiny308 : s.par5 * std::fmax(kTiny308, diagMax);
    if (std::fabs(w[k]) <= eps) {
      drop(row);
      continue;
    }
    double* t = T + static_cast<int64_t>(k) * (k + 1) / 2;
    for (int32_t i = 0; i <= k; ++i) t[i] = w[i];
    diagMax = std::fmax(diagMax, std::fabs(w[k]));
    // Q is updated only once the row is accepted, so a dropped row leaves the basis as it was.
    for (int32_t i = k + 1; i < n; ++i) zrotapply(nq, nq, nq, cs[i], cs[nq + i], Q + k, Q + i);
    ++k;
  }
  // The rows dropped leave the tables.
  int32_t out = 0, eq = s.nLinearEq, removed = 0;
  for (int32_t row = 0; row < rows; ++row) {
    if (keep[row] < 0) {
      ++removed;
      if (row < s.nLinearEq) --eq;
      continue;
    }
    // Compacting in place works because out never passes row. The counts in s change only after
    // the loop, since the test for an equality row compares against the old nLinearEq.
    keep[out] = row;
    r_.qpRhs[out] = r_.qpRhs[row];
    ++out;
  }
  if (removed != dropped) znlpabort(HK_END_INTERNAL);
  s.nLinearEq = eq;
  s.nLinear = out;
  // Q and T lie in the arrays where rebuild later has the active set factored, so they go back to
  // the identity and zero, its empty state.
  for (int64_t i = 0; i < ld * ld; ++i) Q[i] = 0.0;
  for (int64_t i = 0; i < ld; ++i) Q[i * ld + i] = 1.0;
  for (int64_t i = 0; i < ld * (ld + 1) / 2; ++i) T[i] = 0.0;
}

// Finds a feasible start, runs QUADAS and checks the outcome. Returns 0 on success, -1 without a
// feasible start, -2 when xi all but vanishes, -4 when the step rests on the artificial box, and
// -5 when QUADAS fails at a point that also fails the constraint check.
int32_t Qp::solve() {
  NlpState& s = s_;
  const int32_t n = n_;
  double* z = r_.qpZ;
  int32_t lowered = 0;
  for (;;) {
    s.relaxCount = 0;
    if (znlpfeasible(&s, -1) < 0) {
      if (s.relaxCount > 3) return -1;
      s.boundStatus[n] = -1;
      // Frees xi between 0.1 and its upper limit for the first random start; the limit drops to 0
      // after that try, whatever its result.
      r_.qpLower[n] = 0.1;
      bool found = false;
      for (uint32_t k = 1; k <= 3 && !found; ++k) {
        s.relaxCount += 1;
        z[n] = 0.5;
        // The seed is the try number, so the three tries start from different points.
        uint32_t seed = k;
        for (int32_t j = 0; j < n; ++j) z[j] = 2.0 * (zranuni(&seed) - 0.5);
        for (int32_t j = 0; j < n; ++j) s.boundStatus[j] = 0;
        found = znlpfeasible(&s, -1) >= 0;
        r_.qpLower[n] = 0.0;
      }
      if (!found) return -1;
    }
    // The start may have moved since the gradient was computed, so it is refreshed before QUADAS
    // uses it.
    znlpqpgrad(&s);
    const int32_t rc = znlpquadas(&s);
    // With xi near 0 the violated constraints hardly enter the QP, so the step would do nothing to
    // repair them.
    if (z[n] <= 1e-06) return -2;
    // xi ended clearly below its cap, so the cap is lowered and the QP solved again with xi held
    // there. An xi of 0.6 gives a new cap of 0.54. After five reductions the result is taken as it
    // is.
    if (std::fabs(z[n] - r_.qpUpper[n]) > 100.0 * s.par3 && lowered < 5) {
      ++lowered;
      s.boundStatus[n] = -1;
      r_.qpLower[n] = 0.0;
      z[n] = r_.qpUpper[n] = 0.9 * z[n];
      for (int32_t j = 0; j < n; ++j) s.boundStatus[j] = 0;
      continue;
    }
    if (int32_t u = unbounded(); u != 0) return u;
    // A failed QUADAS run is still accepted if its point satisfies the constraints; the active set
    // is then derived anew from that point for the multipliers.
    if (rc < 0) {
      if (znlpconviol(&s, 1, 0, s.relaxCount + 1) != 0) return -5;
      znlpactpart(&s, 0, 0, 0, nullptr, nullptr, nullptr);
    }
    return 0;
  }
}

// -4 when a step component rests on a bound that only the box gives.
int32_t Qp::unbounded() const {
  const NlpState& s = s_;
  const int32_t nq = s.n;
  // The variables held at a bound occupy the last activeCount2 positions of activeIdx.
  for (int32_t pos = nq - s.activeCount2; pos < nq; ++pos) {
    const int32_t v = s.activeIdx[pos];
    if (v == n_) continue;
    const int32_t flag = s.boundStatus[v];
    if (!bounds_ && (flag == 1 || flag == -1)) return -4;
    if ((flag == 1 && lower_[v] <= -kBig) || (flag == -1 && upper_[v] >= kBig)) return -4;
  }
  return 0;
}

// A held row violated by more than 0.001 at x.
bool Qp::violatedRow(int32_t row) const {
  const NlpState& s = s_;
  // qpRowCon gives the number the row had before screening, which equals its constraint number
  // except for the violated bounds; those go through boundCon.
  const int32_t i = r_.qpRowCon[row];
  const double* c = r_.conVal;
  if (row < s.nLinearEq) {
    double v = 0.0;
    if (i < r_.endLinEq) {
      v = c[i];
    } else {
      const int32_t k = i - r_.endLinEq;
      if (k >= r_.nFixedRows) znlpabort(HK_END_INTERNAL);
      v = c[r_.boundCon[k]];
    }
    return std::fabs(v) > 0.001;
  }
  double v = 0.0;
  if (i < r_.endLinIneq) {
    v = c[i];
  } else {
    // With 2 fixed rows and endLinIneq = 9, i = 10 gives entry 3, the second violated bound.
    const int32_t k = r_.nFixedRows + i - r_.endLinIneq;
    if (k >= r_.nBoundRows) znlpabort(HK_END_INTERNAL);
    v = c[r_.boundCon[k]];
  }
  return v < -0.001;
}

// The constraint index of the bound of parameter v that flag names.
int32_t Qp::boundIndex(int32_t v, int32_t flag) const {
  if (flag == 2 || (flag == 1 && lower_[v] <= -kBig) || (flag == -1 && upper_[v] >= kBig)) znlpabort(HK_END_INTERNAL);
  // With bound0 = 7 and both bounds finite, the lower bound is constraint 7 and the upper 8;
  // without a lower bound the upper one is 7.
  const int32_t p = r_.bound0[v] + (flag == -1 && lower_[v] > -kBig ? 1 : 0);
  if (r_.bound0[v] < 0 || p >= m_) znlpabort(HK_END_INTERNAL);
  return p;
}

// Refactors the active set so that dependent constraints violated at x are added before the others
// and can receive multipliers in place of redundant ones. The list takes xi first, then the
// violated dependents, then the rest.
void Qp::rebuild() {
  NlpState& s = s_;
  const int32_t n = n_, nq = n + 1;
  const int32_t nFree = nq - s.activeCount2;
  int32_t* list = r_.qpActList;
  int32_t len = 0;
  auto freePos = [&](int32_t v) {
    for (int32_t p = 0; p < nFree; ++p) {
      if (s.activeIdx[p] == v) return true;
    }
    return false;
  };
  auto listed = [&](int32_t code) {
    for (int32_t k = 0; k < len; ++k) {
      if (list[k] == code) return true;
    }
    return false;
  };
  const bool xiHeld = s.boundStatus[n] != 0;
  // A variable with a nonzero flag that still sits among the free positions is a bound set aside
  // as dependent.
  if (xiHeld && freePos(n)) list[len++] = varCode(n);
  for (int32_t p = s.activeCount1; p < s.activeCount1 + s.nDepCon; ++p) {
    if (violatedRow(s.conIdx[p])) list[len++] = s.conIdx[p];
  }
  // Without bounds in the problem no parameter has a bound constraint.
  if (bounds_ && (s.nDepBc != 0 || len != 0)) {
    for (int32_t j = 0; j < n; ++j) {
      const int32_t flag = s.boundStatus[j];
      if (flag == 0 || !freePos(j)) continue;
      if (r_.conVal[boundIndex(j, flag)] < -0.001) list[len++] = varCode(j);
    }
  }
  // No dependent constraint needs precedence, so the factors QUADAS left are kept.
  if (len == 0) return;
  if (xiHeld && !listed(varCode(n))) {
    std::memmove(list + 1, list, 4 * static_cast<size_t>(len));
    list[0] = varCode(n);
    ++len;
  }
  for (int32_t p = 0; p < s.activeCount1 + s.nDepCon; ++p) {
    if (!listed(s.conIdx[p])) list[len++] = s.conIdx[p];
  }
  for (int32_t j = 0; j < n; ++j) {
    if (s.boundStatus[j] != 0 && !listed(varCode(j))) list[len++] = varCode(j);
  }
  // Each active or dependent constraint must be listed exactly once, because the counts are
  // cleared next and rebuilt from the list alone.
  if (len != s.activeCount1 + s.activeCount2 + s.nDepCon + s.nDepBc) znlpabort(HK_END_INTERNAL);
  const int64_t ld = nq;
  for (int64_t i = 0; i < ld * ld; ++i) s.conWork5[i] = 0.0;
  for (int64_t i = 0; i < ld; ++i) s.conWork5[i * ld + i] = 1.0;
  for (int64_t i = 0; i < ld * (ld + 1) / 2; ++i) s.conWork6[i] = 0.0;
  for (int32_t v = 0; v < nq; ++v) s.activeIdx[v] = v;
  s.activeCount1 = s.activeCount2 = s.nDepCon = s.nDepBc = s.nActiveNlc = 0;
  int32_t nRed = 0;
  for (int32_t k = 0; k < len; ++k) {
    if (list[k] < 0) {
      const int32_t v = -list[k] - 1;
      znlpactfact(&s, 0, 0, 0, s.boundStatus[v], v, &nRed, nullptr, nullptr);
    } else {
      znlpactfact(&s, 0, 0, 0, 0, list[k], &nRed, nullptr, nullptr);
    }
  }
  if (len != s.activeCount1 + s.activeCount2 + s.nDepCon + s.nDepBc) znlpabort(HK_END_INTERNAL);
}

// Spreads the multipliers of the active set over the problem's constraint numbers. Inactive
// constraints and rows removed by screening keep 0, and the multiplier of xi's own bound is
// skipped because it belongs to no constraint.
void Qp::multipliers() {
  NlpState& s = s_;
  const int32_t nq = n_ + 1;
  double* u = s.conWork2;
  znlpactmult(&s, 0, s.grad, u);
  // The right sides are no longer needed once the QP is solved, so their array serves as scratch
  // space.
  double* q = r_.qpRhs;
  for (int32_t i = 0; i < m_; ++i) q[i] = 0.0;
  if (bounds_) {
    for (int32_t k = 0; k < s.activeCount2; ++k) {
      const int32_t v = s.activeIdx[nq - s.activeCount2 + k];
      if (v == n_ || s.boundStatus[v] == 2) continue;
      q[boundIndex(v, s.boundStatus[v])] = u[k];
    }
  }
  for (int32_t k = 0; k < s.activeCount1; ++k) {
    const int32_t row = s.conIdx[k];
    const int32_t i = r_.qpRowCon[row];
    // u holds the activeCount2 bound multipliers first; with two held bounds the first row's value
    // is u[2].
    const double val = u[s.activeCount2 + k];
    if (row < s.nLinearEq) {
      if (i < r_.endLinEq) {
        q[i] = val;
      } else {
        const int32_t t = i - r_.endLinEq;
        if (t >= r_.nFixedRows) znlpabort(HK_END_INTERNAL);
        q[r_.boundCon[t]] = val;
      }
    } else if (i < r_.endLinIneq) {
      q[i] = val;
    } else {
      const int32_t t = r_.nFixedRows + i - r_.endLinIneq;
      if (t >= r_.nBoundRows) znlpabort(HK_END_INTERNAL);
      q[r_.boundCon[t]] = val;
    }
  }
  copy(r_.mult, q, m_);
}

// Returns the state to the problem on success and failure alike. The struct copy recovers scalars,
// pointers and callbacks; the later steps repair arrays that the QP changed in place.
void Qp::restore(int32_t result) {
  NlpState& s = s_;
  s = *r_.stateSave;
  s.techStatus = 0;
  s.activeCount1 = s.activeCount2 = s.nDepCon = s.nDepBc = 0;
  // The fixed flags must return, since the constraint evaluation and the next call to rows
  // recognise fixed parameters by the value 2.
  for (int32_t k = 0; k < fixed_; ++k) s.boundStatus[r_.boundVar[k]] = 2;
  if (result < 0) {
    for (int32_t j = 0; j < n_; ++j) r_.qpZ[j] = 0.0;
    for (int32_t i = 0; i < m_; ++i) r_.mult[i] = 0.0;
  }
  copy(s.hessStore, r_.factorSave, static_cast<int64_t>(n_) * (n_ + 1) / 2);
  copy(s.grad, s.nlcWork1, n_);
  if (int32_t* mon = static_cast<int32_t*>(s.fixedWork)) std::memcpy(mon, mon + 20, 40);
}

int32_t Qp::run(int32_t first) {
  setUp(first);
  rows();
  screen();
  int32_t result = solve();
  if (result == 0) {
    rebuild();
    multipliers();
  }
  restore(result);
  return result;
}

}  // namespace

// first must be nonzero on the first call, which clears xi's matrix row and the starting step. A
// nonzero result means that d and the multipliers were set to zero.
int32_t znlpqncqp(NlpState* state, int32_t first) {
  Qp qp(*state, recOf(state));
  return qp.run(first);
}

// Writes row r of the QP, n coefficients for d and then the one for xi, into out, which needs n +
// 1 doubles. It works only while the QP is set up, because s.n and s.nLinearEq must be the QP's
// and the problem's rows are read from stateSave.
int32_t znlpqncqprow(NlpState* state, int32_t r, double* out) {
  NlpState& s = *state;
  const QnlcRecord& rec = recOf(state);
  const int32_t nq = s.n, n = nq - 1;
  for (int32_t j = 0; j < nq; ++j) out[j] = 0.0;
  const int32_t i = rec.qpRowCon[r];
  const double* c = rec.conVal;
  const NlpState& p = *rec.stateSave;  // the problem's linear rows
  auto linRow = [&](int32_t k) {
    // linRowEnd holds exclusive ends: with ends 3 and 5, row 1 takes entries 3 and 4.
    const int32_t from = k == 0 ? 0 : p.linRowEnd[k - 1];
    for (int32_t e = from; e < p.linRowEnd[k]; ++e) out[p.linColIdx[e]] = p.linValues[e];
  };
  auto jacRow = [&](int32_t k) { copy(out, p.nlcJac2 + static_cast<int64_t>(k) * n, n); };
  if (r < s.nLinearEq) {
    if (i < rec.endNlcEq) {
      jacRow(i);
    } else if (i < rec.endLinEq) {
      linRow(i - rec.endNlcEq);
    } else {
      const int32_t k = i - rec.endLinEq;
      if (k >= rec.nFixedRows) znlpabort(HK_END_INTERNAL);
      out[rec.boundVar[k]] = 1.0;
    }
    // With the right side 0 the row reads a'd + c xi = 0, the plain linearization at xi = 1, while
    // xi = 0 admits d = 0.
    out[n] = c[i];
    return 0;
  }
  if (i < rec.endNlcIneq) {
    jacRow(p.nNonlinearEq + (i - p.nEquality));
    out[n] = std::fmin(c[i], 0.0);
  } else if (i < rec.endLinIneq) {
    // Skips the linear equalities, which come first among the stored linear rows.
    linRow((rec.endLinEq - rec.endNlcEq) + (i - rec.endNlcIneq));
    out[n] = std::fmin(c[i], 0.0);
  } else {
    const int32_t k = rec.nFixedRows + (i - rec.endLinIneq);
    if (k >= rec.nBoundRows) znlpabort(HK_END_INTERNAL);
    const int32_t b = rec.boundVar[k];
    // An entry of 4 gives +1 in column 3 for a lower bound, and -4 gives -1 there for an upper
    // bound.
    if (b > 0) {
      out[b - 1] = 1.0;
    } else {
      out[-b - 1] = -1.0;
    }
    const double v = c[rec.boundCon[k]];
    // Only violated bounds get a row, so a clearly positive value means that the tables and conVal
    // no longer match.
    if (v > 0.001) znlpabort(HK_END_INTERNAL);
    out[n] = std::fmin(v, 0.0);
  }
  return 0;
}
