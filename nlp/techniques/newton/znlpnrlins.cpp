// NRLINS: the start and restart steps, the bounds turned into rows and the
// caller's constraint data kept on the scratch file, the three callbacks
// of the minimizer, and the mapping of its outcome.
#include "nlp/calls/nlpabort.h"
#include "nlp/techniques/newton/znlpnrlins.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/hessian/nlphessops.h"
#include "nlp/run/nlptechnique.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny308 = 2.2250738585072014e-308;
constexpr double kTiny307 = 2.2250738585072014e-307;
constexpr double kEps16 = 1.110223024625157e-16;

// Packed storage keeps the lower triangle row by row. tri(m) counts the values of m rows and dg(i)
// is the place of diagonal element i: tri(3) is 6 and dg(2) is 5, the last of those six.
inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }
inline int64_t dg(int64_t i) { return i * (i + 1) / 2 + i; }

// A callback has failed if it returns nonzero or if lastStatus is nonzero, so both are checked
// after each evaluation.
bool failed(NlpState& s, NlpFn fn) { return fn(&s) != 0 || s.lastStatus != 0.0; }

// What the callbacks reach through the minimizer's context.
struct Context {
  NlpState* s;
  NrlinsRecord* rec;
  // Nonzero turns report() into the closing report, which counts no iteration and returns the
  // monitor's answer itself.
  int32_t finalPass;
};

// A diagonal Hessian spread over the packed diagonal, in place.
void expandDiagonal(NlpState& s) {
  if (s.hessKind != HESS_DIAG) return;
  const int32_t n = s.n;
  // The n values must be copied out first because their packed places overlap the source: value 1
  // belongs at place 2, where value 2 still lies. The expansion may run only once per evaluation,
  // since hessKind stays HESS_DIAG and a second pass would read packed entries as the diagonal.
  std::memcpy(s.pointWork1, s.hessStore, 8 * static_cast<size_t>(n));
  std::memset(s.hessStore, 0, 8 * static_cast<size_t>(s.nPacked));
  for (int32_t i = 0; i < n; ++i) s.hessStore[dg(i)] = s.pointWork1[i];
}

double objective(void* ctx) {
  NlpState& s = *static_cast<Context*>(ctx)->s;
  s.evalKind = 1;
  if (!failed(s, s.cbFun)) return s.f;
  // A failed evaluation comes back as the largest double, and lastStatus keeps the failure so that
  // report() and run() can see it after the minimizer has only seen a number.
  s.f = kBig;
  s.lastStatus = 1.0;
  return kBig;
}

void derivatives(void* ctx) {
  NlpState& s = *static_cast<Context*>(ctx)->s;
  s.evalKind = 3;
  if (failed(s, s.cbHes)) {
    for (int32_t i = 0; i < s.n; ++i) s.grad[i] = kBig;
    s.lastStatus = 1.0;
  }
  expandDiagonal(s);
}

// The factor area of the report: the working copy of the reduced Hessian.
double* reportArea(NlpState& s) { return s.hessStore2 != nullptr ? s.hessStore2 : s.techWork; }

// Returns 1 only after the monitor answered 0, and only then does fPrev move on to the new
// objective. A failed evaluation, a violated constraint or another answer gives 0, or -6 in the
// final pass for the first two. The iteration is not counted when an evaluation has failed.
int32_t report(Context& c) {
  NlpState& s = *c.s;
  const bool final = c.finalPass != 0;
  if (s.lastStatus != 0.0) return final ? -6 : 0;
  if (!final) s.iteration += 1.0;
  s.techStatus = 0;
  // The value comes from the record because s.f holds whatever objective() evaluated last. fPrev
  // is still the objective of the previous report here, so dF is the decrease made since then.
  const double fnew = c.rec->f;
  const double dF = s.fPrev - fnew;
  s.f = fnew;
  const NlpConRoutines& cr = znlpconroutines();
  if (s.hasBounds != 0 || s.hasLinear != 0) {
    if (cr.conviol(&s, 1, 0, 0) != 0) return final ? -6 : 0;
    cr.actpart(&s, 0, 0, 0, 0, 0, 0);
  }
  const int32_t nfree = s.n - s.activeCount1 - s.activeCount2;
  if (nfree <= 0) {
    s.resColMax = 0.0;
    s.maxProjGrad = 0.0;
  } else {
    double* F = reportArea(s);
    znlpprojhess(&s, 2, HESS_PACKED, s.pointWork5, s.hessStore, F);
    // The ridge goes on the diagonal before factoring, so the predicted decrease belongs to the
    // ridged Hessian.
    if (s.ridge > 0.0)
      for (int32_t i = 0; i < nfree; ++i) F[dg(i)] += s.ridge;
    double logDet = 0.0;
    if (znlphessfactor(&s, HCASE_CHOL, nfree, s.par1, &logDet, F, F) == 0) {
      // The predicted decrease g'H^-1 g over the free space.
      znlpprojgrad(&s, 1, s.pointWork5);
      double pred = 0.0;
      if (znlphessop8(&s, HCASE_CHOL, nfree, F, s.pointWork5) == 0) {
        // With H = LL', g'H^-1 g is the squared length of L^-1 g, so the squares are summed after
        // one operation with the factor.
        for (int32_t i = 0; i < nfree; ++i) pred += s.pointWork5[i] * s.pointWork5[i];
      }
      s.slope = pred;
      // Actual over predicted decrease: dF 0.3 with pred 0.4 gives 0.75. A decrease below kEps16,
      // a negative one included, or a vanishing prediction gives 1 and avoids a meaningless
      // quotient.
      s.rho = dF < kEps16 || pred <= kTiny308 ? 1.0 : dF / pred;
    } else {
      s.slope = kBig;
      s.rho = 0.0;
    }
  }
  s.techStatus = 0;
  if (final) return s.cbIter(&s, 2);
  const int32_t a = s.cbIter(&s, 11);
  if (a != 0) return 0;
  s.fPrev = fnew;
  return 1;
}

int32_t iterationReport(void* ctx) { return report(*static_cast<Context*>(ctx)); }

// The caller's constraint data while the bounds are rows.
class Rows {
 public:
  explicit Rows(NlpState& s) : s_(s) {}

  // Keeps the caller's rows and bounds on the scratch file, then turns
  // the bounds into rows.
  void save() {
    NlpState& s = s_;
    hasBounds_ = s.hasBounds;
    nEq_ = s.nLinearEq;
    nRows_ = s.nLinear;
    // linRowEnd holds the end offset of each row, so the last one is the number of stored values;
    // without rows there is no last entry to read.
    nnz_ = nRows_ > 0 ? s.linRowEnd[nRows_ - 1] : 0;
    if (s.rowFile == nullptr) znlpwfopen(&s.rowFile);
    znlpwfrewind(s.rowFile);
    write(s.linValues, 8 * static_cast<int64_t>(nnz_));
    write(s.linColIdx, 4 * static_cast<int64_t>(nnz_));
    write(s.linRowEnd, 4 * static_cast<int64_t>(nRows_));
    write(s.linRhs, 8 * static_cast<int64_t>(nRows_));
    write(s.lowerBound, 8 * static_cast<int64_t>(s.n));
    write(s.upperBound, 8 * static_cast<int64_t>(s.n));
    saved_ = true;
    if (s.hasBounds != 0) boundsToRows();
  }

  // Puts the caller's data back, bit for bit.
  void restore() {
    // Without a save there is nothing to put back, so run() can call this without linear
    // constraints too. The reads below must keep the order and lengths of the writes in save(),
    // using the counts kept there because nLinear has grown since.
    if (!saved_) return;
    NlpState& s = s_;
    s.hasBounds = hasBounds_;
    s.nLinearEq = nEq_;
    s.nLinear = nRows_;
    znlpwfrewind(s.rowFile);
    znlpwfread(s.rowFile, s.linValues, 8 * static_cast<int64_t>(nnz_));
    znlpwfread(s.rowFile, s.linColIdx, 4 * static_cast<int64_t>(nnz_));
    znlpwfread(s.rowFile, s.linRowEnd, 4 * static_cast<int64_t>(nRows_));
    znlpwfread(s.rowFile, s.linRhs, 8 * static_cast<int64_t>(nRows_));
    znlpwfread(s.rowFile, s.lowerBound, 8 * static_cast<int64_t>(s.n));
    znlpwfread(s.rowFile, s.upperBound, 8 * static_cast<int64_t>(s.n));
    saved_ = false;
  }

  // The rows as the minimizer reads them: dense, equalities first.
  void dense(double* A, double* b) const {
    NlpState& s = s_;
    const int32_t n = s.n;
    std::memset(A, 0, 8 * static_cast<size_t>(n) * s.nLinear);
    for (int32_t r = 0, e = 0; r < s.nLinear; ++r) {
      // e runs on from row to row because the row ends are cumulative. Each dense row takes n
      // values: with n = 3, column 2 of row 1 goes to A[5].
      for (; e < s.linRowEnd[r]; ++e) A[static_cast<int64_t>(r) * n + s.linColIdx[e]] = s.linValues[e];
      b[r] = s.linRhs[r];
    }
  }

 private:
  void write(const void* p, int64_t bytes) {
    znlpwfwrite(s_.rowFile, p, bytes);
    s_.rowFileBytes = 0;  // no longer the row writer's Jacobian
  }

  // Row e_i x >= rhs (sign 1) or -e_i x >= -rhs (sign -1) at row position
  // at: the rows from there move down by one.
  void insert(int32_t at, int32_t var, double sign, double rhs) {
    // One value and one row end are opened up. With row ends {2, 5} and at = 1, values 2 to 4 move
    // to 3 to 5, the new value takes place 2 and the row ends become {2, 3, 6}.
    NlpState& s = s_;
    const int32_t rows = s.nLinear;
    const int32_t nnz = rows > 0 ? s.linRowEnd[rows - 1] : 0;
    const int32_t rowCap = s.linRowCap > 0 ? s.linRowCap : nRows_;
    const int32_t nnzCap = s.linNnzCap > 0 ? s.linNnzCap : nnz_;
    // Where no capacity is set, the caller's own counts are the limit, so a first insertion
    // already aborts instead of writing past the arrays.
    if (rows + 1 > rowCap || nnz + 1 > nnzCap) znlpabort(HK_END_INTERNAL);
    const int32_t pos = at > 0 ? s.linRowEnd[at - 1] : 0;
    std::memmove(s.linValues + pos + 1, s.linValues + pos, 8 * static_cast<size_t>(nnz - pos));
    std::memmove(s.linColIdx + pos + 1, s.linColIdx + pos, 4 * static_cast<size_t>(nnz - pos));
    s.linValues[pos] = sign;
    s.linColIdx[pos] = var;
    // Runs downward so that each entry is read before it is overwritten.
    for (int32_t r = rows; r > at; --r) {
      s.linRowEnd[r] = s.linRowEnd[r - 1] + 1;
      s.linRhs[r] = s.linRhs[r - 1];
    }
    s.linRowEnd[at] = pos + 1;
    s.linRhs[at] = rhs;
    s.nLinear = rows + 1;
  }

  void boundsToRows() {
    NlpState& s = s_;
    const double tol = std::isfinite(s.par3) ? s.par3 : std::isfinite(s.par1) ? s.par1 : 1e-8;
    for (int32_t i = 0; i < s.n; ++i) {
      const double lo = s.lowerBound[i], up = s.upperBound[i];
      const bool hasLo = lo > -kBig, hasUp = up < kBig;
      // Bounds closer than the tolerance fix the variable at lo: with lo = 1 and tol = 1e-8, an
      // upper bound up to 1.00000002 gives the single row x = 1. It goes in right after the
      // existing equalities, which keeps them ahead of the inequalities as dense() promises.
      if (hasLo && hasUp && lo + (std::fabs(lo) + 1.0) * tol >= up) {
        insert(s.nLinearEq, i, 1.0, lo);
        s.nLinearEq += 1;
        continue;
      }
      if (hasLo) insert(s.nLinear, i, 1.0, lo);
      // Rows read as "at least", so an upper bound changes sign: x <= 5 becomes -x >= -5.
      if (hasUp) insert(s.nLinear, i, -1.0, -up);
    }
    s.hasBounds = 0;
  }

  NlpState& s_;
  bool saved_ = false;
  int32_t hasBounds_ = 0, nEq_ = 0, nRows_ = 0, nnz_ = 0;
};

class Nrlins {
 public:
  explicit Nrlins(NlpState& s) : s_(s), rows_(s) {}
  int32_t run();

 private:
  // The (re)start: 0 to run the minimizer, else the run ends with status
  // (a report with it unless direct is set).
  int32_t restart(int32_t* status, bool* direct);

  NlpState& s_;
  Rows rows_;
  NrlinsRecord rec_{};
  NrlinsParams par_{};
  Context ctx_{};
};

int32_t Nrlins::restart(int32_t* status, bool* direct) {
  NlpState& s = s_;
  const bool constrained = s.hasBounds != 0 || s.hasLinear != 0;
  const NlpConRoutines& c = znlpconroutines();
  // A point that znlpfeasible restored is tested at the tolerance it
  // reached; two restorations that leave it infeasible end the start.
  int32_t restorations = 0;
  int32_t exponent = 0;
  // Each restoration moves x, so the objective and derivatives are evaluated again before the next
  // test. At most three points are tested.
  for (;;) {
    s.ridge = 0.0;
    s.itersSinceRestart = 0;
    if (s.iteration != 0.0) s.nRestart += 1;
    s.evalKind = 1;
    if (failed(s, s.cbFun)) {
      *status = -1;
      return 1;
    }
    s.fPrev = s.f;
    s.evalKind = 3;
    if (failed(s, s.cbHes)) {
      *status = -2;
      return 1;
    }
    expandDiagonal(s);
    if (!constrained) break;
    if (c.conviol(&s, 1, 0, exponent) == 0) {
      c.actpart(&s, 1, 0, 0, 0, 0, 0);
      break;
    }
    if (restorations == 2 || c.feasible(&s, -1) < 0) {
      *status = -6;
      return 1;
    }
    ++restorations;
    exponent = s.relaxCount;
  }
  if (s.n - s.activeCount1 - s.activeCount2 <= 0) {
    s.resColMax = 0.0;
    s.maxProjGrad = 0.0;
  } else {
    znlpprojhess(&s, 2, HESS_PACKED, s.pointWork5, s.hessStore, s.techWork);
  }
  // Restarts after the first counted iteration skip the start report. Answers 0 and 100 go on; a
  // positive one, such as 5, ends the run at once, while a negative one is first reported through
  // cbIter as the status.
  if (static_cast<int64_t>(s.iteration) == 0) {
    const int32_t a = s.cbIter(&s, 10);
    if (a != 0 && a != 100) {
      *status = a;
      *direct = a >= 0;
      return 1;
    }
  }
  return 0;
}

int32_t Nrlins::run() {
  NlpState& s = s_;
  const int32_t n = s.n;
  ctx_ = {&s, &rec_, 0};
  s.iteration = 0.0;
  s.nRestart = 0;
  s.nHess = 0;
  s.nFun = 0;
  s.slope = 0.0;
  const bool lin = s.hasLinear != 0;
  rec_.area = s.techWork;
  rec_.H = s.hessStore;
  rec_.g = s.grad;
  rec_.reduced = s.pointWork4;
  rec_.x0 = s.pointWork3;
  rec_.x = s.x;
  rec_.lower = s.lowerBound;
  rec_.upper = s.upperBound;
  rec_.active = s.intWork2;
  par_.n = n;
  // The range is checked before the cast because converting a double outside int32_t is undefined.
  // Zero, negative and missing limits all become 0.
  par_.maxiter = s.maxIter >= 2147483647.0 ? 2147483647 : s.maxIter > 0.0 ? static_cast<int32_t>(s.maxIter) : 0;
  par_.noextrap = 1;
  par_.tol = 1e-6;
  par_.maxdamp = 1024.0;
  par_.damp0 = 0.3125;
  par_.dampfac = 4.0;
  par_.boundsform = 1;
  if (lin) {
    rows_.save();
    const int32_t rows = s.nLinear;
    par_.meq = s.nLinearEq;
    par_.mineq = rows - s.nLinearEq;
    par_.boundsform = 0;
    // The dense rows follow the minimizer's own part of the area.
    double* A = s.techWork + znlpnrlinsarea(n, rows) - static_cast<int64_t>(n) * rows - rows;
    rows_.dense(A, A + static_cast<int64_t>(n) * rows);
    rec_.A = A;
    rec_.b = A + static_cast<int64_t>(n) * rows;
    rec_.lower = rec_.upper = nullptr;
    rec_.active = nullptr;
  }

  int32_t result = 0;
  for (;;) {
    int32_t status = 0;
    bool direct = false;
    if (restart(&status, &direct) != 0) {
      result = direct ? status : s.cbIter(&s, status);
      break;
    }
    const int32_t it0 = static_cast<int32_t>(s.iteration);
    if (lin) rec_.active = nullptr;
    const int32_t m = zminimize(&ctx_, &rec_, &par_, &s.ridge, &objective, &derivatives, &iterationReport);
    // After result 5 with at least one iteration done, the point is made feasible and the
    // minimizer restarted, but only if the objective really fell. Otherwise the saved x and f
    // return and the run ends with -7, which prevents endless restarts without progress.
    if (m == 5 && static_cast<int32_t>(s.iteration) > it0) {
      const double f0 = s.f;
      std::memcpy(s.pointWork3, s.x, 8 * static_cast<size_t>(n));
      const int32_t rc = znlpconroutines().feasible(&s, -1);
      if (rc < 0) {
        result = rc;
        break;
      }
      s.evalKind = 1;
      if (failed(s, s.cbFun) || f0 - s.f <= kTiny307) {
        s.f = f0;
        std::memcpy(s.x, s.pointWork3, 8 * static_cast<size_t>(n));
        result = s.cbIter(&s, -7);
        break;
      }
      continue;
    }
    int32_t a;
    if (s.lastStatus == 0.0) {
      ctx_.finalPass = 1;
      a = report(ctx_);
      ctx_.finalPass = 0;
    } else {
      a = s.cbIter(&s, 1);
    }
    if (a == 100) continue;
    // Results 5, 1 and 3 take precedence over the monitor's answer, except for 100, which has
    // already restarted the run.
    result = m == 5 ? -7 : m == 1 ? -8 : m == 3 ? -5 : a;
    break;
  }
  // Every exit from the loop is a break, so the caller's rows and bounds come back on failures as
  // well.
  rows_.restore();
  return result;
}

}  // namespace

int64_t znlpnrlinsarea(int32_t n, int32_t rows) {
  // Widened to 64 bits before multiplying, since N * N and N * R can exceed int32_t. For n = 10
  // without rows the result is 55 + 40 + 1 = 96.
  const int64_t nn = tri(n), N = n;
  if (rows <= 0) return nn + 4 * N + 1;
  const int64_t R = rows;
  return std::max(N * N, nn + N) + 2 * N + N * R + 2 * R + 1 + N * R + R;
}

int32_t znlpnrlins(NlpState* state) {
  // insert() computes rows + 1 in int32_t, which a row count at the limit would overflow.
  if (state->n >= 2147483647 || state->nLinear >= 2147483647) znlpabort(HK_END_INTERNAL);
  Nrlins t(*state);
  return t.run();
}
