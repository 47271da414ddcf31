// The trust-region step: the multiplier search on the shifted Cholesky
// factors of the scaled model Hessian, with eigenvalue bounds, Newton
// corrections of the multiplier and a direction of negative curvature in
// the hard case; and the smallest singular value estimate of a factor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "nlp/constraints/znlpreduced.h"
#include "nlp/hessian/nlphessops.h"
#include "nlp/support/zvecblas.h"
#include "nlp/techniques/newton/znlptrureg.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny308 = 2.2250738585072014e-308;
constexpr double kTiny304 = 2.2250738585072014e-304;
constexpr double kTiny300 = 2.2250738585072014e-300;
constexpr double kGuard = 1.491668147e-153;
constexpr double kDelta = 0.1;
constexpr int32_t kTrials = 50;

// Packed lower triangle stored row by row: the diagonal of row 2 sits at 2*3/2+2 = 5, and at(2, 0)
// is 3. at() needs j <= i.
inline int64_t dg(int64_t i) { return i * (i + 1) / 2 + i; }
inline int64_t at(int64_t i, int64_t j) { return i * (i + 1) / 2 + j; }

void copy(double* to, const double* from, int64_t n) {
  if (n > 0 && to != from) std::memmove(to, from, 8 * static_cast<size_t>(n));
}

// Solves L w = e, choosing the signs of e so that w grows, then L'x = w. The ratio |w|/|x| is the
// estimate in sigma, and x is returned with unit length, so |L'x| is about sigma. An exactly zero
// pivot gives sigma 0 with x a null vector of L'.
void svmin(int32_t m, const double* L, bool packed, double* sigma, double* x) {
  auto diag = [&](int64_t j) { return packed ? L[dg(j)] : L[j]; };
  for (int32_t i = 0; i < m; ++i) x[i] = 0.0;
  *sigma = 0.0;
  if (m <= 0) return;
  if (diag(0) == 0.0) {
    x[0] = 1.0;
    return;
  }
  auto rescale = [&](double f) {
    for (int32_t i = 0; i < m; ++i) x[i] *= f;
  };
  double ebar = std::fabs(diag(0));
  for (int32_t j = 0; j < m; ++j) {
    const double ljj = diag(j);
    double e = x[j] > 0.0 ? -ebar : ebar;
    // Scaling everything down keeps the quotient by a small pivot at magnitude 1 or less. A zero
    // pivot gives the factor 0, which wipes the earlier components so that x restarts at this row.
    if (std::fabs(e - x[j]) > std::fabs(ljj)) {
      const double f = std::min(0.01, std::fabs(ljj) / std::fabs(e - x[j]));
      rescale(f);
      e *= f;
    }
    double wp = 1.0, wm = 1.0;
    if (ljj != 0.0) {
      wp = (e - x[j]) / ljj;
      wm = -(e + x[j]) / ljj;
    }
    double sp = std::fabs(e - x[j]);
    double sm = std::fabs(e + x[j]);
    if (packed) {
      for (int32_t i = j + 1; i < m; ++i) {
        const double lij = L[at(i, j)];
        sm += std::fabs(x[i] + wm * lij);
        x[i] += wp * lij;
        sp += std::fabs(x[i]);
      }
    }
    double v = wp;
    // wp and wm solve this row for either sign of e. The one leaving the larger remaining sums
    // wins, and x, already updated with wp, is corrected by the difference.
    if (sp < sm) {
      v = wm;
      if (packed) {
        for (int32_t i = j + 1; i < m; ++i) x[i] += (wm - wp) * L[at(i, j)];
      }
    }
    x[j] = v;
    ebar = std::fabs(e);
  }
  double nu1 = znorm2(m, 1, x);
  for (int32_t j = m - 1; j >= 0; --j) {
    const double ljj = diag(j);
    // nu1 must shrink together with x, because only their ratio enters sigma.
    if (std::fabs(ljj) < std::fabs(x[j])) {
      const double f = std::min(0.01, std::fabs(ljj) / std::fabs(x[j]));
      rescale(f);
      nu1 *= f;
    }
    x[j] = std::fabs(ljj) < kTiny308 ? 1.0 : x[j] / ljj;
    if (packed) {
      const double* row = L + at(j, 0);
      for (int32_t i = 0; i < j; ++i) x[i] -= x[j] * row[i];
    }
  }
  const double nu2 = znorm2(m, 1, x);
  if (nu2 <= kTiny308) return;
  *sigma = nu1 / nu2;
  for (int32_t i = 0; i < m; ++i) x[i] /= nu2;
}

// One call of the step routine.
class Step {
 public:
  Step(TrWork& w, int32_t* p) : w_(w), s_(*w.state), p_(p) {}
  void run();

 private:
  int32_t factor(double lam, double* kappa);
  // The shift is added to the saved diagonal D_ rather than to A_ itself, so repeated trials do
  // not accumulate rounding.
  void setDiag(double lam) {
    for (int32_t i = 0; i < m_; ++i) A_[di(i)] = D_[i] + lam;
  }
  int64_t di(int64_t i) const { return case_ == HCASE_DIAG ? i : dg(i); }
  double aij(int32_t i, int32_t j) const { return i >= j ? A_[at(i, j)] : A_[at(j, i)]; }
  void bounds(bool pd);
  bool reentry();
  void loop();
  bool hardCase(double q, double psi);
  void finishNormal(double q);
  void finishCommon();
  void unscaled();
  double lowerHi() const;
  // Computes |L^-1 w| for the step in wv_. F_ must still hold the factor belonging to that step,
  // and z_ is overwritten.
  double zNorm() {
    copy(z_, wv_, m_);
    znlphessop8(&s_, case_, m_, F_, z_);
    return znorm2(m_, 1, z_);
  }

  TrWork& w_;
  NlpState& s_;
  int32_t* p_;
  int32_t m_ = 0;
  int32_t case_ = HCASE_CHOL;
  int32_t limit_ = kTrials;
  int64_t len_ = 0;
  double delta_ = 0.0;
  double bnorm_ = 0.0;
  bool grad_ = false;
  double lam_ = 0.0, lo_ = 0.0, hi_ = 0.0, phiPrev_ = 0.0, snorm_ = 0.0;
  // A_ is the model Hessian, shifted in place; F_ its factor; D_ its unshifted diagonal; b_ the
  // right-hand side; wv_ the scaled step; z_ scratch. F_, D_ and wv_ must survive between calls,
  // since a later call resumes from them.
  double* A_ = nullptr;
  double* b_ = nullptr;
  double* F_ = nullptr;
  double* D_ = nullptr;
  double* wv_ = nullptr;
  double* z_ = nullptr;
};

// Factors the matrix that setDiag has already shifted; lam here only sets the tolerance. If row k
// fails, the leading block yields z with z'(H + lam I)z equal to the failed pivot. Then kappa =
// pivot/|z|^2 is a Rayleigh quotient, at least the smallest eigenvalue of H + lam I, so lam -
// kappa is a lower bound for the multiplier. F_ is then no usable factor.
int32_t Step::factor(double lam, double* kappa) {
  const double tol = std::max(kTiny304, std::min(1.0, lam + w_.hessMaxAbs) * s_.par1);
  copy(F_, A_, len_);
  double scratch = 0.0;
  const int32_t k = znlphessfactor(&s_, case_, m_, tol, &scratch, F_, F_);
  *kappa = 0.0;
  if (k > 0) {
    const double piv = F_[di(k - 1)];
    F_[di(k - 1)] = 1.0;
    for (int32_t i = 0; i < k; ++i) z_[i] = 0.0;
    z_[k - 1] = 1.0;
    znlphessop7(&s_, case_, k, F_, z_);
    const double nu = znorm2(k, 1, z_);
    *kappa = (piv / nu) / nu;
  }
  return k;
}

// Upper bound for the multiplier: with |b| = 6, radius 2 and lowest eigenvalue bound -1 it is 3 +
// 1 = 4. A zero gradient widens it to 4.005, and a result that is not positive becomes 0.001.
double Step::lowerHi() const {
  double hi = bnorm_ / delta_ - w_.eigLower;
  if (w_.gradNorm == 0.0) hi = hi + 0.001 * hi + 0.001;
  return hi > 0.0 ? hi : 0.001;
}

void Step::bounds(bool pd) {
  // Gershgorin row sums of the off-diagonal part.
  for (int32_t i = 0; i < m_; ++i) z_[i] = 0.0;
  if (case_ != HCASE_DIAG) {
    for (int32_t i = 0; i < m_; ++i) {
      for (int32_t j = 0; j < i; ++j) {
        const double a = std::fabs(A_[at(i, j)]);
        z_[i] += a;
        z_[j] += a;
      }
    }
  }
  int32_t k1 = 0, k2 = 0;
  for (int32_t i = 1; i < m_; ++i) {
    if (D_[i] - z_[i] < D_[k1] - z_[k1]) k1 = i;
    if (D_[i] + z_[i] > D_[k2] + z_[k2]) k2 = i;
  }
  const bool full = case_ != HCASE_DIAG;
  double mu = 0.0;
  {
    // Sharpens the Gershgorin bound by treating the extreme row separately from the others. For a
    // diagonal Hessian the radii are 0, mu is 0 and the bound is the smallest entry itself.
    const double d = D_[k1], r = z_[k1];
    for (int32_t i = 0; i < m_; ++i) {
      if (i == k1) continue;
      const double a = full ? std::fabs(aij(i, k1)) : 0.0;
      double t = ((d - a) - D_[i] + z_[i]) / 2.0;
      t = t + std::sqrt(t * t + a * r);
      mu = std::max(mu, t);
    }
    w_.eigLower = d - mu;
  }
  hi_ = lowerHi();
  double mu2 = 0.0;
  {
    const double d = D_[k2], r = z_[k2];
    for (int32_t i = 0; i < m_; ++i) {
      if (i == k2) continue;
      const double a = full ? std::fabs(aij(i, k2)) : 0.0;
      double t = ((D_[i] - d) - a + z_[i]) / 2.0;
      t = t + std::sqrt(t * t + a * r);
      mu2 = std::max(mu2, t);
    }
    w_.eigUpper = d + mu2;
  }
  lo_ = std::max(lo_, bnorm_ / delta_ - w_.eigUpper);
  // The last multiplier is scaled by the radius ratio as a first guess: 2 at radius 1 becomes 4 at
  // radius 0.5.
  lam_ = std::fabs(s_.lambda) * w_.stepRadius / delta_;
  if (pd) {
    const double nu = zNorm();
    if (nu > kTiny300) {
      // One over the rate at which the step length falls with the multiplier at 0. The length is
      // convex there, so the linear estimate undershoots: H = 1, b = 4, radius 1 give 3 * 4/16 =
      // 0.75, below the solution 3.
      w_.newtonSlope = (w_.newtonLen / nu) / nu;
      lo_ = std::max(lo_, (w_.newtonLen - delta_) * w_.newtonSlope);
    }
  }
  phiPrev_ = 0.0;
}

// Later call for a changed radius with the same Hessian; true when it
// finished.
bool Step::reentry() {
  // A negative lambda marks a step finished by hardCase, so only its magnitude is a multiplier.
  const double lamAbs = std::fabs(s_.lambda);
  lam_ = lamAbs;
  snorm_ = w_.lastStepNorm;
  const double phi = snorm_ - delta_;
  hi_ = lowerHi();
  // The multiplier rises as the radius shrinks, so the old lower bound holds for a smaller radius
  // and the old upper bound for a larger one. newtonLen has two meanings: when positive, the
  // length of the unshifted Newton step; otherwise an estimate of the lowest eigenvalue, whose
  // negative bounds the multiplier from below.
  if (w_.stepRadius >= delta_) {
    lo_ = lamAbs > 0.0 ? w_.lamLow : 0.0;
  } else {
    if (lamAbs > 0.0) hi_ = std::min(hi_, w_.lamHigh);
    lo_ = std::max(0.0, -w_.newtonLen);
  }
  lo_ = std::max(lo_, bnorm_ / delta_ - w_.eigUpper);
  if (w_.newtonLen > 0.0) lo_ = std::max(lo_, (w_.newtonLen - delta_) * w_.newtonSlope);
  phiPrev_ = 0.0;
  if (phi < 0.0) hi_ = std::min(lam_, hi_);
  if (grad_) {
    const double nu = zNorm();
    if (nu <= kTiny300) {
      finishNormal(0.0);
      return true;
    }
    lam_ = lam_ + (snorm_ / delta_) * (phi / nu) * (snorm_ / nu);
    lo_ = std::max(lam_, lo_);
  }
  return false;
}

void Step::unscaled() {
  // wv_ stays in scaled variables for reentry; only the copy in direction is unscaled.
  copy(s_.direction, wv_, m_);
  if (s_.scaling != 0) znlpunscale(&s_, s_.direction);
}

void Step::finishNormal(double q) {
  unscaled();
  w_.gts = -q;
  // Predicted decrease b's - s'Hs/2, rewritten with (H + lam I)s = b. For H = 1, b = 4, lam = 3
  // the step is 1 and q is 4, giving (4 + 3)/2 = 3.5.
  s_.slope = 0.5 * (q + std::fabs(lam_) * snorm_ * snorm_);
  finishCommon();
}

void Step::finishCommon() {
  w_.lastStepNorm = snorm_;
  w_.stepNorm = snorm_;
  s_.lambda = lam_;
  w_.lamLow = lo_;
  w_.lamHigh = hi_;
  w_.stepRadius = delta_;
  // Takes the shift out again, so the caller gets its Hessian back with the original diagonal.
  setDiag(0.0);
}

// The direction of negative curvature; true when its step finished the
// call.
bool Step::hardCase(double q, double psi) {
  double sigma = 0.0;
  if (case_ == HCASE_DIAG) {
    znlpsvmindiag(m_, F_, &sigma, z_);
  } else {
    znlpsvminpack(m_, F_, &sigma, z_);
  }
  znlphessop8(&s_, case_, m_, F_, z_);
  const double zeta1 = znorm2(m_, 1, z_);
  // With the solves around it this is one step of inverse iteration, which turns z further toward
  // the eigenvector of the lowest eigenvalue.
  for (int32_t i = 0; i < m_; ++i) z_[i] *= sigma;
  znlphessop7(&s_, case_, m_, F_, z_);
  const double zn = znorm2(m_, 1, z_);
  if (!(zn > 0.0) || !std::isfinite(zn)) return false;
  const double gamma = 1.0 / zn;
  for (int32_t i = 0; i < m_; ++i) z_[i] *= gamma;
  const double sig1 = gamma * sigma;
  const double tau = znlptrdot(m_, wv_, z_);
  // Positive, since loop comes here only with a step shorter than the radius. The quotient form
  // below avoids cancellation: tau = 3 and t = 16 give r = 5 and alpha = 16/8 = 2, and 2*2 + 2*3*2
  // = 16.
  const double t = (delta_ + snorm_) * (delta_ - snorm_);
  const double r = std::sqrt(tau * tau + t);
  // The root of |w + alpha z| = Delta of smaller magnitude, signed so that
  // the step gains along z.
  const double alpha = tau > 0.0 ? t / (r + tau) : -t / (r - tau);
  if ((gamma * alpha) * (gamma * alpha) <= 0.1 * (lam_ * delta_ * delta_ + snorm_ * snorm_)) {
    s_.slope = 0.5 * psi;
    // c is |L'z|, so c*c - lam is the curvature z'Hz, and gain is the extra model decrease from
    // adding alpha z. If gain is below psi/60 the shorter step is kept, yet the call still
    // finishes.
    const double c = zeta1 * sig1;
    const double gain = -alpha * (-lam_ * tau + 0.5 * alpha * (c * c - lam_));
    if (gain >= (0.1 * psi) / 6.0) {
      for (int32_t i = 0; i < m_; ++i) wv_[i] += alpha * z_[i];
      snorm_ = delta_;
      s_.slope += gain;
    }
    w_.gts = -znlptrdot(m_, wv_, b_);
    unscaled();
    lam_ = -lam_;
    finishCommon();
    return true;
  }
  (void)q;
  // gamma squared approximates the lowest eigenvalue of H + lam I, so subtracting lam can tighten
  // the lower bound for the next trial.
  if (w_.newtonLen <= 0.0) {
    w_.newtonLen = std::min(w_.newtonLen, gamma * gamma - lam_);
    lo_ = std::max(-w_.newtonLen, lo_);
  }
  return false;
}

void Step::loop() {
  for (;;) {
    *p_ += 1;
    // A multiplier outside the bracket is replaced by the geometric mean of its ends, but at least
    // 0.001 of hi_: ends 1 and 4 give 4 * 0.5 = 2.
    if (lo_ > lam_ || lam_ >= hi_ || -w_.newtonLen >= lam_) lam_ = hi_ * std::max(0.001, std::sqrt(lo_ / hi_));
    if (lam_ <= 0.0) lam_ = 0.5 * hi_;
    if (lam_ <= 0.0) lam_ = hi_;
    if (!std::isfinite(lam_)) {
      // A model that is not finite: the last step stands.
      lam_ = 0.0;
      finishNormal(0.0);
      return;
    }
    setDiag(lam_);
    double kappa = 0.0;
    const int32_t k = factor(lam_, &kappa);
    if (k > 0) {
      // With lam_ = 1 and kappa = -2 the multiplier must be at least 3. If the bracket has
      // collapsed, hi_ is set just above lo_ so that the next trial lies beyond the bound.
      lo_ = lam_ - kappa;
      w_.newtonLen = -lo_;
      if (hi_ - lo_ <= std::max(1.110223024625157e-16, 1e-6 * hi_)) hi_ = 1.0000001 * lo_;
      continue;
    }
    copy(wv_, b_, m_);
    znlphessop8(&s_, case_, m_, F_, wv_);
    const double q = znlptrdot(m_, wv_, wv_);
    znlphessop7(&s_, case_, m_, F_, wv_);
    snorm_ = znorm2(m_, 1, wv_);
    const double phi = snorm_ - delta_;
    // Accepts a length within a tenth of the radius, about 1.8 to 2.2 for radius 2. An unchanged
    // phi means further trials make no progress.
    if ((-kDelta * delta_ <= phi && phi <= kDelta * delta_) || phi == phiPrev_) {
      finishNormal(q);
      return;
    }
    phiPrev_ = phi;
    if (phi < 0.0) {
      const double psi = q + lam_ * snorm_ * snorm_;
      // How far lam_ lies above the bound set by negative curvature. When this is tiny, lowering
      // lam_ cannot lengthen the step enough, which is the hard case.
      const double lc = lam_ + std::min(0.0, w_.newtonLen);
      if (!grad_ || *p_ >= 3 || lc < (0.2 / 44.400000000000006) * psi / (delta_ * delta_)) {
        if (hardCase(q, psi)) return;
      }
      if (lc <= 5.551115123125785e-15 * w_.hessMaxAbs) {
        finishNormal(q);
        return;
      }
    }
    if (*p_ >= limit_) {
      finishNormal(q);
      return;
    }
    // Must come before the correction: a step that is too short proves this lam_ too large, and
    // lam_ is overwritten next.
    if (phi < 0.0) hi_ = std::min(lam_, hi_);
    if (grad_) {
      const double nu = zNorm();
      if (nu <= kTiny300) {
        finishNormal(q);
        return;
      }
      // Newton's method on 1/|s| = 1/radius. For H = 1, b = 4, radius 1 and lam_ = 1 the step is 2
      // and nu squared is 2, so lam_ becomes 1 + 2 = 3, the exact solution. The iterate does not
      // overshoot, hence it also serves as lower bound.
      lam_ = lam_ + (snorm_ / delta_) * (phi / nu) * (snorm_ / nu);
      lo_ = std::max(lam_, lo_);
    }
  }
}

void Step::run() {
  NlpState& s = s_;
  const int32_t n = s.n;
  const bool lin = s.hasLinear != 0;
  m_ = n - s.activeCount1 - s.activeCount2;
  // Linear constraints make the reduced Hessian dense in general, so the diagonal form is used
  // only without them.
  case_ = s.hessKind == HESS_DIAG && !lin ? HCASE_DIAG : HCASE_CHOL;
  len_ = case_ == HCASE_DIAG ? m_ : static_cast<int64_t>(m_) * (m_ + 1) / 2;
  A_ = lin && s.hessKind != HESS_PACKED ? s.hessStore3 : s.hessStore;
  b_ = s.gradStart;
  F_ = s.hessStore2;
  D_ = s.techWork + 2 * static_cast<int64_t>(n);
  wv_ = s.techWork + 3 * static_cast<int64_t>(n);
  z_ = s.pointWork1;
  delta_ = s.radius;
  lam_ = 0.0;
  lo_ = 0.0;
  hi_ = 0.0;
  phiPrev_ = 0.0;
  if (m_ <= 0) {
    // No free variable: the zero step.
    for (int32_t i = 0; i < n; ++i) s.direction[i] = 0.0;
    s.lambda = 0.0;
    s.slope = 0.0;
    w_.gts = 0.0;
    w_.stepNorm = w_.lastStepNorm = 0.0;
    w_.stepRadius = delta_;
    if (*p_ < 0) *p_ = 0;
    return;
  }
  bnorm_ = znorm2(m_, 1, b_);

  bool initial = false;
  bool first = false;
  // A negative count announces a new Hessian: its diagonal and largest entry are recorded before
  // any shift. Later calls rely on these values and get a fresh allowance of trials.
  if (*p_ < 0) {
    *p_ = 0;
    limit_ = kTrials;
    first = true;
    w_.gradNorm = bnorm_;
    w_.newtonLen = 0.0;
    w_.newtonRed = 0.0;
    double big = 0.0;
    for (int64_t i = 0; i < len_; ++i) big = std::max(big, std::fabs(A_[i]));
    w_.hessMaxAbs = big;
    for (int32_t i = 0; i < m_; ++i) D_[i] = A_[di(i)];
    initial = true;
  } else {
    limit_ = *p_ + kTrials;
    // The known Newton step fits the new radius, so the unshifted matrix is factored again to
    // return that step.
    if (w_.newtonLen > 0.0 && w_.newtonLen - delta_ <= kDelta * delta_) {
      *p_ += 1;
      setDiag(0.0);
      initial = true;
    }
  }
  grad_ = w_.gradNorm != 0.0;

  bool pdAtZero = false;
  if (initial) {
    setDiag(0.0);
    double kappa = 0.0;
    const int32_t k = factor(0.0, &kappa);
    if (first) s.stepMark = k > 0 ? 1 : 0;
    if (k > 0) {
      lo_ = -kappa;
      w_.newtonLen = kappa;
      bounds(false);
      loop();
      return;
    }
    pdAtZero = true;
  } else if (*p_ == 0) {
    // No trial has run since the unshifted factorization, so F_ still holds that factor.
    pdAtZero = true;
  } else {
    if (reentry()) return;
    loop();
    return;
  }
  if (pdAtZero) {
    lo_ = 0.0;
    double sigma = 0.0;
    if (case_ == HCASE_DIAG) {
      znlpsvmindiag(m_, F_, &sigma, wv_);
    } else {
      znlpsvminpack(m_, F_, &sigma, wv_);
    }
    // The Newton step can be as long as |b|/sigma^2; it is skipped where that quotient would
    // overflow.
    if (!(sigma < 1.0 && w_.gradNorm >= sigma * kBig * sigma)) {
      copy(wv_, b_, m_);
      znlphessop8(&s_, case_, m_, F_, wv_);
      w_.newtonRed = 0.5 * znlptrdot(m_, wv_, wv_);
      znlphessop7(&s_, case_, m_, F_, wv_);
      w_.newtonLen = znorm2(m_, 1, wv_);
      if (w_.newtonLen - delta_ <= kDelta * delta_) {
        lam_ = 0.0;
        snorm_ = w_.newtonLen;
        finishNormal(2.0 * w_.newtonRed);
        return;
      }
    }
    bounds(true);
    loop();
  }
}

}  // namespace

double znlptrdot(int32_t m, const double* x, const double* y) {
  double sum = 0.0;
  for (int32_t i = 0; i < m; ++i) {
    const double big = std::max(std::fabs(x[i]), std::fabs(y[i]));
    // Leaves out products that would underflow. The second test divides by kGuard first so that
    // the check itself does not underflow.
    if (big < kGuard) continue;
    if (big <= 1.0 && std::fabs((x[i] / kGuard) * y[i]) < kGuard) continue;
    sum += x[i] * y[i];
  }
  return sum;
}

void znlpsvminpack(int32_t m, const double* L, double* sigma, double* x) { svmin(m, L, true, sigma, x); }

void znlpsvmindiag(int32_t m, const double* L, double* sigma, double* x) { svmin(m, L, false, sigma, x); }

// Step is rebuilt on each call; whatever carries over lives in w, the state and its work arrays.
// Set p negative for a new Hessian and leave it unchanged when only the radius differs.
void znlptrstep(TrWork* w, int32_t* p) {
  Step st(*w, p);
  st.run();
}
