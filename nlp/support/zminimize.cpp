/*
 * Minimizes a caller's function under bounds or linear constraints by Newton steps in the
 * directions the active constraints leave free. Each pass of run copies x to x0, builds and
 * factors the reduced model in F, solves for the direction d_ and searches along it; the callbacks
 * then refresh the model and decide whether to stop, go on or release a constraint. In the linear
 * form the first nact rows of A are the active ones, and reflections 0 to nact - 1 must match
 * them.
 */
#include "nlp/support/zminimize.h"

#include <cmath>
#include <utility>

#include "nlp/support/zvecblas.h"
#include "support/numeric/zsafeblas.h"

namespace {

constexpr double kNoBound = 1.7976931348623157e308;
constexpr double kEps = 1.110223024625157e-13;
constexpr double kStepTiny = 1.110223024625157e-16;
constexpr double kFeasTol = 1e-12;
constexpr double kBlockNear = 1e-5;

inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }
// Column k has n - k entries, so for n = 4 the columns start at 0, 4, 7 and 9.
inline double* pcol(double* P, int64_t k, int64_t n) { return P + k * n - k * (k - 1) / 2; }
inline const double* pcol(const double* P, int64_t k, int64_t n) { return P + k * n - k * (k - 1) / 2; }

// One run of the minimizer: the records and the carved arrays.
class Minimizer {
 public:
  Minimizer(void* ctx, MinWork* w, MinControl* c, double* damping, MinObjectiveFn objective, MinUpdateFn update,
            MinTestFn test)
      : ctx_(ctx), w_(w), c_(c), dampOut_(damping), objective_(objective), update_(update), test_(test), n_(c->n) {}

  int32_t run();

 private:
  void setDamping(double v) {
    damping_ = v;
    if (dampOut_ != nullptr) *dampOut_ = v;
  }
  void carve();
  int32_t startActive();
  void buildReduced();
  bool factor(double ridge);
  void step();
  double lineSearch(bool* added);
  double evalAt(double a) {
    zaxpycopy(w_->x, w_->x0, d_, n_, a);
    return objective_(ctx_);
  }
  void add(int32_t i);
  void release(int32_t i);
  // The active reflections 0 .. count-1 applied to a strided vector.
  void reflect(double* v, int32_t ld, int32_t count) {
    for (int32_t k = 0; k < count; ++k) zhouseapply(v, w_->P, k, w_->beta[k], ld, n_);
  }
  // Row p is first taken through reflections 0 to p - 1, so these must be current. It is copied to
  // free, which leaves A itself unchanged.
  void rebuildReflection(int32_t p) {
    double* s = w_->free;
    for (int32_t j = 0; j < n_; ++j) s[j] = w_->A[static_cast<int64_t>(p) * n_ + j];
    reflect(s, 1, p);
    zhousegen(s, w_->P, &w_->beta[p], p, 1, n_);
  }
  // The rows move in the caller's own A and b; active moves with them and so still gives the
  // original row number of each position.
  void swapRows(int32_t i, int32_t j) {
    double* A = w_->A;
    for (int32_t k = 0; k < n_; ++k) std::swap(A[static_cast<int64_t>(i) * n_ + k], A[static_cast<int64_t>(j) * n_ + k]);
    std::swap(w_->b[i], w_->b[j]);
    std::swap(w_->active[i], w_->active[j]);
  }
  double rowDot(int32_t i, const double* v) const {
    return zdotkernel(w_->A + static_cast<int64_t>(i) * n_, v, n_);
  }

  void* ctx_;
  MinWork* w_;
  MinControl* c_;
  double* dampOut_;
  MinObjectiveFn objective_;
  MinUpdateFn update_;
  MinTestFn test_;
  const int32_t n_;
  double damping_ = 0.0;
  double ptol_ = 0.0;
  double* d_ = nullptr;
  double* scratch_ = nullptr;
  int32_t m_ = 0;
};

void Minimizer::carve() {
  const int64_t n = n_;
  const int64_t nn = tri(n);
  double* p = w_->area;
  w_->F = p;
  if (c_->boundsform != 0) {
    p += nn;
    d_ = p;
    p += n;
    w_->free = p;
    p += n;
    if (w_->active == nullptr) {
      w_->active = reinterpret_cast<int32_t*>(p);
      p += (n + 1) / 2;
    }
    scratch_ = p;
  } else {
    const int64_t rows = static_cast<int64_t>(c_->meq) + c_->mineq;
    // F must hold the full square while buildReduced works, and later the packed factor with
    // scratch_ right behind it: for n = 2 the larger of 4 and 3 + 2. The two overlap, so scratch_
    // keeps nothing across a rebuild.
    int64_t fsize = n * n > nn + n ? n * n : nn + n;
    scratch_ = p + nn;
    p += fsize;
    d_ = p;
    p += n;
    w_->P = p;
    p += n * rows;
    w_->beta = p;
    p += rows;
    w_->free = p;
    p += n;
    w_->active = reinterpret_cast<int32_t*>(p);
  }
}

int32_t Minimizer::startActive() {
  c_->nact = 0;
  const double* x = w_->x;
  if (c_->boundsform != 0) {
    for (int32_t i = 0; i < n_; ++i) {
      w_->free[i] = 1.0;
      w_->active[i] = -1;
    }
    for (int32_t i = 0; i < n_; ++i) {
      if (x[i] < w_->lower[i] || x[i] > w_->upper[i]) return 5;
    }
    return 0;
  }
  const int32_t rows = c_->meq + c_->mineq;
  for (int32_t i = 0; i < rows; ++i) w_->active[i] = i;
  for (int32_t i = 0; i < c_->meq; ++i) {
    double ax = rowDot(i, x);
    // The tolerance is absolute up to |ax| = 1 and relative above: for ax = 1000 it is 1e-9.
    if (std::fabs(ax - w_->b[i]) > std::fmax(1.0, std::fabs(ax)) * kFeasTol) return 5;
    add(i);
  }
  for (int32_t i = c_->meq; i < rows; ++i) {
    double ax = rowDot(i, x);
    if (ax < w_->b[i] - std::fmax(1.0, std::fabs(ax)) * kFeasTol) return 5;
  }
  return 0;
}

// F, the model matrix on the free subspace, of order m = n - nact.
void Minimizer::buildReduced() {
  const int32_t nact = c_->nact;
  m_ = n_ - nact;
  double* F = w_->F;
  const double* H = w_->H;
  if (nact == 0) {
    for (int64_t i = 0; i < tri(n_); ++i) F[i] = H[i];
    return;
  }
  if (c_->boundsform != 0) {
    // With n = 3 and only variable 1 fixed, F receives H[0], H[3] and H[5].
    int64_t at = 0;
    for (int32_t r = 0; r < n_; ++r) {
      if (w_->free[r] == 0.0) continue;
      for (int32_t c = 0; c <= r; ++c) {
        if (w_->free[c] != 0.0) F[at++] = H[tri(r) + c];
      }
    }
    return;
  }
  zpacktosq(H, F, n_);
  // The reflections go over every column, then over the rows from nact on; the rows above can be
  // skipped because only the trailing block is packed.
  for (int32_t c = 0; c < n_; ++c) reflect(F + c, n_, nact);
  for (int32_t r = nact; r < n_; ++r) reflect(F + static_cast<int64_t>(r) * n_, 1, nact);
  zsqtopack(F, F, nact + 1, n_, n_);
}

// The ridge on the diagonal and the Cholesky rows: true when every pivot
// passes the tolerance.
bool Minimizer::factor(double ridge) {
  double* F = w_->F;
  double big = 0.0;
  for (int32_t i = 0; i < m_; ++i) {
    F[tri(i) + i] += ridge;
    big = std::fmax(big, F[tri(i) + i]);
  }
  ptol_ = c_->tol * big;
  if (!(ptol_ > 0)) ptol_ = 0.0;
  bool ok = true;
  for (int32_t i = 0; i < m_; ++i) {
    // A failed pivot does not end the loop. F is overwritten either way, so another ridge needs
    // buildReduced first.
    if (!(zpackcholrow(i, F, ptol_) > ptol_)) ok = false;
  }
  return ok;
}

void Minimizer::step() {
  const int32_t nact = c_->nact;
  double* q = scratch_;
  const double* g = w_->g;
  if (c_->boundsform != 0) {
    int32_t k = 0;
    for (int32_t i = 0; i < n_; ++i) {
      if (w_->free[i] != 0.0) q[k++] = g[i];
    }
    // In the bounds form reduced receives the free gradient before the solve; in the linear form
    // it receives the solved vector.
    for (int32_t i = 0; i < m_; ++i) w_->reduced[i] = q[i];
    zpackfwdsolve(m_, w_->F, q);
    zpackbacksolve(m_, w_->F, q);
    k = 0;
    for (int32_t i = 0; i < n_; ++i) d_[i] = w_->free[i] != 0.0 ? -q[k++] : 0.0;
    return;
  }
  for (int32_t i = 0; i < n_; ++i) q[i] = g[i];
  reflect(q, 1, nact);
  // The leading nact components are the directions fixed by the active rows; zeroing them keeps
  // the step along those constraints.
  for (int32_t i = 0; i < nact; ++i) q[i] = 0.0;
  zpackfwdsolve(m_, w_->F, q + nact);
  zpackbacksolve(m_, w_->F, q + nact);
  for (int32_t i = 0; i < m_; ++i) w_->reduced[i] = q[nact + i];
  // A reflection is its own inverse, so the way back to the original coordinates takes them in
  // reverse order.
  for (int32_t k = nact - 1; k >= 0; --k) zhouseapply(q, w_->P, k, w_->beta[k], 1, n_);
  for (int32_t i = 0; i < n_; ++i) d_[i] = -q[i];
}

double Minimizer::lineSearch(bool* added) {
  *added = false;
  const double f0 = w_->f;
  const double* x0 = w_->x0;
  if (std::sqrt(zdotkernel(w_->x, w_->x, n_)) * kEps >= std::sqrt(zdotkernel(d_, d_, n_))) {
    w_->fPrev = w_->f;
    return 0.0;
  }
  double amax = 10.0;
  int32_t blocking = -1;
  double floor = kEps;
  if (c_->boundsform != 0) {
    for (int32_t i = 0; i < n_; ++i) {
      if (w_->free[i] == 0.0 || std::fabs(d_[i]) < kStepTiny) continue;
      double bound = d_[i] > 0 ? w_->upper[i] : w_->lower[i];
      if (!(bound > -kNoBound && bound < kNoBound)) continue;
      // With x0 = 1, d = -2 and a lower bound of 0 the step to the bound is 0.5. The smallest such
      // step limits the search; of equal ones the last wins.
      double t = (bound - x0[i]) / d_[i];
      if (t <= amax) {
        amax = t > 0 ? t : 0.0;
        blocking = i;
        floor = std::fmin(floor, amax);
      }
    }
  } else {
    const int32_t rows = c_->meq + c_->mineq;
    for (int32_t i = c_->nact; i < rows; ++i) {
      double ad = rowDot(i, d_);
      if (!(ad < 0)) continue;
      double t = (rowDot(i, x0) - w_->b[i]) / -ad;
      if (t <= amax) {
        amax = t;
        blocking = i;
        floor = std::fmin(floor, t);
      }
    }
  }
  double a = std::fmin(amax, 2.0);
  const double slope = 0.05 * -zdotkernel(w_->g, d_, n_);
  // A direction along which f would rise gives a negative slope and also ends here.
  if (kEps * std::fabs(f0) > slope) return 0.0;
  if (blocking < 0) {
    a /= 2;
  } else {
    // A constraint this close is stepped onto without evaluating the objective. The result 0 with
    // added set makes run skip the update and test callbacks and solve again with the larger
    // active set.
    if (amax <= kBlockNear) {
      zaxpycopy(w_->x, x0, d_, n_, amax);
      add(blocking);
      *added = true;
      return 0.0;
    }
    double f1 = evalAt(amax);
    // The second trial is half the way to the constraint, but at most the full Newton step: amax =
    // 0.8 tries 0.8 and 0.4, amax = 6 tries 6 and 1.
    a /= 2;
    double f2 = evalAt(a);
    double abest = f2 > f1 ? amax : a;
    double fbest = f2 > f1 ? f1 : f2;
    if (f0 - fbest > slope * abest) {
      if (abest == amax) {
        // The last evaluation was at a, so the objective runs again to leave x and any state of
        // the callback at the accepted point.
        fbest = evalAt(amax);
        add(blocking);
        *added = true;
      } else {
        zaxpycopy(w_->x, x0, d_, n_, abest);
      }
      w_->fPrev = f0;
      w_->f = fbest;
      return abest;
    }
  }
  if (a <= floor) return 0.0;
  double fa = 0.0;
  for (;;) {
    fa = evalAt(a);
    if (f0 - fa >= slope * a) break;
    a /= 2;
    if (a <= floor) return 0.0;
  }
  if (c_->noextrap == 0) {
    while (amax > 1.2 * a) {
      double t = 1.2 * a;
      double ft = evalAt(t);
      if (slope * a >= fa - ft) break;
      a = t;
      fa = ft;
    }
    // The point of the last accepted step, whichever way the loop ended.
    fa = evalAt(a);
  }
  zaxpycopy(w_->x, x0, d_, n_, a);
  w_->fPrev = f0;
  w_->f = fa;
  return a;
}

void Minimizer::add(int32_t i) {
  int32_t& nact = c_->nact;
  if (c_->boundsform != 0) {
    w_->free[i] = 0.0;
    w_->active[nact] = i;
    ++nact;
    setDamping(0.0);
    return;
  }
  if (i != nact) swapRows(i, nact);
  rebuildReflection(nact);
  setDamping(0.0);
  ++nact;
}

void Minimizer::release(int32_t i) {
  int32_t& nact = c_->nact;
  if (c_->boundsform != 0) {
    int32_t at = -1;
    // Here i is a variable number, looked up in the list; in the linear form it is a row position
    // in A. An i that is not active is ignored.
    for (int32_t k = 0; k < nact; ++k) {
      if (w_->active[k] == i) at = k;
    }
    if (at < 0) return;
    for (int32_t k = at; k + 1 < nact; ++k) w_->active[k] = w_->active[k + 1];
    --nact;
    w_->free[i] = 1.0;
    w_->active[nact] = -1;
    setDamping(0.0);
    return;
  }
  if (i < 0 || i >= nact) return;
  --nact;
  setDamping(0.0);
  if (i != nact) {
    // The last active row fills the gap, and each reflection depends on those before it: with 4
    // active rows, releasing row 1 moves row 3 there and rebuilds reflections 1 and 2.
    swapRows(i, nact);
    for (int32_t p = i; p < nact; ++p) rebuildReflection(p);
  }
}

int32_t Minimizer::run() {
  if (c_->setdefaults != 0) {
    c_->maxiter = 50;
    c_->finalcall = 0;
    c_->noextrap = 1;
    c_->tol = 1e-6;
    c_->maxdamp = 1024.0;
    c_->damp0 = 0.3125;
    c_->dampfac = 4.0;
  }
  w_->f = objective_(ctx_);
  update_(ctx_);
  carve();
  setDamping(0.0);
  if (int32_t rc = startActive(); rc != 0) return rc;
  if (c_->maxiter < 1) return 1;
  int32_t zeroSteps = 0;
  for (int32_t iter = 0;;) {
    setDamping(0.0);
    for (int32_t i = 0; i < n_; ++i) w_->x0[i] = w_->x[i];
    buildReduced();
    for (;;) {
      double ridge = 0.0;
      if (damping_ > 0) {
        const int64_t nn = tri(m_);
        // The ridge scales with the model: damping 0.3125, norm 6 and 3 packed elements give
        // 0.625. A value below tol is replaced by 1.
        double r = nn > 0 ? damping_ * std::sqrt(zdotkernel(w_->F, w_->F, nn)) / static_cast<double>(nn) : 0.0;
        ridge = c_->tol > r ? 1.0 : r;
      }
      if (m_ < 1 || factor(ridge)) break;
      // The defaults try 0.3125, 1.25, 5, 20, 80 and 320; the next, 1280, passes maxdamp.
      setDamping(damping_ == 0 ? c_->damp0 : damping_ * c_->dampfac);
      if (damping_ > c_->maxdamp) {
        for (int32_t i = 0; i < n_; ++i) w_->x[i] = w_->x0[i];
        return 3;
      }
      for (int32_t i = 0; i < n_; ++i) w_->x0[i] = w_->x[i];
      buildReduced();
    }
    step();
    bool added = false;
    double alpha = lineSearch(&added);
    if (alpha == 0.0) {
      // Gives up at the zero step number n + 2 in a row.
      if (zeroSteps > n_) return 1;
      ++zeroSteps;
    } else {
      zeroSteps = 0;
    }
    if (!(alpha == 0.0 && added)) {
      update_(ctx_);
      int32_t rc = test_(ctx_);
      if (rc == 0) break;
      if (rc < 0) release(-1 - rc);
    }
    if (++iter >= c_->maxiter) return 1;
  }
  if (!(damping_ > 0)) return 0;
  if (c_->finalcall != 0) update_(ctx_);
  // The full model, without ridge or constraints, is factored again. zpackcholrow stores 0 for a
  // pivot at or below ptol_, which with a positive ptol_ gives 4.
  for (int64_t i = 0; i < tri(n_); ++i) w_->F[i] = w_->H[i];
  for (int32_t i = 0; i < n_; ++i) zpackcholrow(i, w_->F, ptol_);
  for (int32_t i = 0; i < n_; ++i) {
    if (ptol_ > w_->F[tri(i) + i]) return 4;
  }
  return 0;
}

}  // namespace

int32_t zminimize(void* ctx, MinWork* work, MinControl* control, double* damping, MinObjectiveFn objective,
                  MinUpdateFn update, MinTestFn test) {
  Minimizer m(ctx, work, control, damping, objective, update, test);
  return m.run();
}

// Rows 0 to k - 1 must be factored already. With a first row of 2, the second row 4, 5 becomes 2,
// 1. The result is d before the square root, so a caller can see a negative pivot.
double zpackcholrow(int32_t k, double* L, double tol) {
  if (k < 0) return 0.0;
  double* rk = L + tri(k);
  for (int32_t j = 0; j < k; ++j) {
    const double* rj = L + tri(j);
    double s = rk[j] - zdotkernel(rk, rj, j);
    rk[j] = rj[j] == 0.0 ? 0.0 : s / rj[j];
  }
  double d = rk[k] - zdotkernel(rk, rk, k);
  rk[k] = d <= tol ? 0.0 : std::sqrt(d);
  return d;
}

void zpackfwdsolve(int32_t m, const double* L, double* b) {
  for (int32_t i = 0; i < m; ++i) {
    const double* ri = L + tri(i);
    double s = b[i] - zdotkernel(ri, b, i);
    b[i] = ri[i] == 0.0 ? 0.0 : s / ri[i];
  }
}

void zpackbacksolve(int32_t m, const double* L, double* y) {
  for (int32_t i = m - 1; i >= 0; --i) {
    const double* ri = L + tri(i);
    y[i] = ri[i] == 0.0 ? 0.0 : y[i] / ri[i];
    // Row i of L is column i of L', so the solved y[i] is taken out of all earlier elements at
    // once.
    zsafedaxpy(y, ri, i, -y[i]);
  }
}

void zpacktosq(const double* L, double* S, int32_t n) {
  for (int64_t r = 0; r < n; ++r) {
    for (int64_t c = 0; c <= r; ++c) S[r * n + c] = L[tri(r) + c];
  }
  for (int64_t r = 0; r < n; ++r) {
    for (int64_t c = r + 1; c < n; ++c) S[r * n + c] = S[c * n + r];
  }
}

void zsqtopack(const double* S, double* L, int32_t k, int32_t n, int32_t ld) {
  const int64_t m = static_cast<int64_t>(n) - k + 1;
  // Increasing order: with S and L one array, no element is overwritten
  // before it is read.
  for (int64_t r = 0; r < m; ++r) {
    // k counts from 1: k = 2 with n = ld = 3 copies S[4], S[7] and S[8].
    for (int64_t c = 0; c <= r; ++c) L[tri(r) + c] = S[(k - 1 + r) * ld + (k - 1 + c)];
  }
}

int32_t zhousegen(double* a, double* P, double* beta, int32_t k, int32_t ld, int32_t n) {
  const int32_t len = n - k;
  double* x = a + static_cast<int64_t>(k) * ld;
  // Scaling by the largest magnitude keeps the squares in the norm from overflowing. For (3, 4): s
  // = 4, v = (0.75, 1), sigma = 1.25, then v[0] = 2, beta = 2.5 and x becomes (-5, 0).
  const double s = zmaxabsstride(x, ld, len);
  if (s == 0.0) {
    *beta = 0.0;
    return 1;
  }
  double* v = pcol(P, k, n);
  for (int32_t i = 0; i < len; ++i) v[i] = 0.0;
  zsafedaxpy2(v, x, ld, len, 1.0 / s);
  const double nv = znorm2(len, 1, v);
  // With the sign of v[0], the addition to it cannot cancel.
  const double sigma = v[0] > 0 ? nv : -nv;
  v[0] += sigma;
  *beta = sigma * v[0];
  for (int32_t i = 0; i < len; ++i) x[static_cast<int64_t>(i) * ld] = 0.0;
  x[0] = -(s * sigma);
  return 0;
}

int32_t zhouseapply(double* a, const double* P, int32_t k, double beta, int32_t ld, int32_t n) {
  if (beta == 0.0) return 1;
  const int32_t len = n - k;
  double* x = a + static_cast<int64_t>(k) * ld;
  const double* v = pcol(P, k, n);
  // For x = (3, 4) and v = (2, 1) with beta 2.5, t is -4 and x becomes (-5, 0).
  double t = zdotstride(x, ld, v, len) / -beta;
  zsafedaxpy3(x, ld, v, len, t);
  return 0;
}
