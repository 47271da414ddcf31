/*
 * Applies BFGS (znlpqnupd1) or DFP (znlpqnupd2) to a packed matrix, given a step s and a gradient
 * change y. Both follow the same path for each form: optional scaling, the curvatures s'y and
 * kappa, the skip tests, then the modification. The inverse is changed element by element, the L D
 * L' factor through successive rank-one calls to znlpqnupdaux, and the Cholesky factor through one
 * call to znlpcholrot. Work vectors carry products from one step to the next, so the order of the
 * steps matters, and the inputs s and y may be consumed.
 */
#include "nlp/hessian/znlpqnupd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "nlp/constraints/znlppack.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/hessian/nlphessops.h"
#include "nlp/hessian/znlpqnupdaux.h"
#include "nlp/hessian/zpackop.h"
#include "nlp/support/zvecblas.h"

namespace {

constexpr double kTau = 2.2250738585072014e-304;
constexpr double kAngle = 1.110223024625157e-15;
constexpr double kCurv = 1.110223024625157e-14;
constexpr double kRatio = 1.053671212772351e-8;
constexpr double kRatio3 = 1.110223024625157e-16;
constexpr double kDamp = 0.1;
constexpr double kDampTo = 0.9;
constexpr double kSqrtDamp = 0.31622776601683794;

inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }
inline int64_t dg(int64_t i) { return tri(i) + i; }

int32_t freeDim(const NlpState* st) { return st->n - st->activeCount1 - st->activeCount2; }

double dot(const double* u, const double* v, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += znlpguardedterm(u[i], v[i]);
  return sum;
}

// The skip tests in their order: 3, 2, 1, or 0 when the pair is usable.
int32_t skipped(int32_t nf, double sy, double kappa, const double* s, const double* y) {
  // The order decides which code is returned when several tests hold. Ruling out small s'y and
  // kappa first also means that the callers divide by positive values.
  if (sy <= kTau || kappa <= kTau) return 3;
  if (kappa <= kTau * sy) return 2;
  if (znorm2(nf, 1, s) * kAngle * znorm2(nf, 1, y) >= sy) return 1;
  return 0;
}

void scaleAll(double* F, int32_t nf, double sigma) {
  const int64_t len = tri(nf);
  for (int64_t k = 0; k < len; ++k) F[k] *= sigma;
}

void scaleDiag(double* F, int32_t nf, double sigma) {
  // Scaling only the pivots d_i scales the whole of L D L', since L has a unit diagonal.
  for (int32_t i = 0; i < nf; ++i) F[dg(i)] *= sigma;
}

// v = op v with the packed lower factor in place: 17 L' v, 18 L v, 8 L^-1 v.
void factorOp(int32_t code, int32_t nf, const double* F, double* v) {
  znlppackop(code, nf, 1, nf, nf, nf, nullptr, F, v, v, nullptr, nullptr);
}

// w = H y and its curvature y'H y.
double inverseCurv(int32_t nf, const double* F, const double* y, double* w) {
  znlppackprod(nf, nullptr, F, y, w);
  return dot(y, w, nf);
}

// w = B s (B = L D L') and its curvature s'B s.
double ldlCurv(NlpState* st, int32_t nf, const double* F, const double* s, double* w) {
  std::memcpy(w, s, sizeof(double) * static_cast<size_t>(nf));
  znlphessprod(st, HCASE_LDL, nf, F, w);
  return dot(s, w, nf);
}

// w = L' s and its squared norm s'B s (B = L L').
double cholCurv(int32_t nf, const double* F, const double* s, double* w) {
  std::memcpy(w, s, sizeof(double) * static_cast<size_t>(nf));
  factorOp(17, nf, F, w);
  return dot(w, w, nf);
}

}  // namespace

int32_t znlpqnupd1(NlpState* st, int32_t form, int32_t scale, double* s, double* y, double* F, double* w1, double* w2,
                   double* w3) {
  const int32_t nf = freeDim(st);
  if (nf <= 0) return 0;
  const double sy = dot(s, y, nf);
  if (form == 1) {
    double kappa = inverseCurv(nf, F, y, w1);
    if (scale != 0 && sy > kRatio * kappa && kappa > kCurv) {
      scaleAll(F, nf, std::clamp(sy / kappa, 0.001, 1000.0));
      // w1 and kappa belong to the matrix before scaling and must be formed again. If the clamp
      // did not act, kappa now equals s'y up to rounding.
      kappa = inverseCurv(nf, F, y, w1);
    }
    if (int32_t rc = skipped(nf, sy, kappa, s, y)) return rc;
    const double rho = 1.0 + kappa / sy;
    for (int64_t i = 0; i < nf; ++i) {
      // Row form of H + (1 + kappa/s'y) s s'/s'y - (w1 s' + s w1')/s'y. With one variable, H = 1,
      // s = 1 and y = 2 give w1 = 2, kappa = 4, rho = 3, a = 0.5 and b = 0.5, so H becomes 1 + 0.5
      // - 1 = 0.5, which is s / y.
      const double a = rho * s[i] / sy - w1[i] / sy, b = s[i] / sy;
      double* row = F + tri(i);
      for (int64_t j = 0; j <= i; ++j) row[j] += a * s[j] - b * w1[j];
    }
    return 0;
  }
  if (form == 2) {
    double kappa = ldlCurv(st, nf, F, s, w1);
    if (scale != 0 && sy > kRatio * kappa && kappa > kCurv) {
      scaleDiag(F, nf, std::clamp(sy / kappa, 0.001, 1000.0));
      kappa = ldlCurv(st, nf, F, s, w1);
    }
    if (int32_t rc = skipped(nf, sy, kappa, s, y)) return rc;
    // Remove (B s)(B s)'/s'B s, which leaves the factor exactly singular,
    // then add y y'/s'y, which restores the rank.
    int32_t r = znlpqnupdaux(nf, -nf, 0.0, -1.0 / kappa, F, w1, w3);
    // The rank from the first call goes back in negated, which lets this call create the missing
    // pivot: for nf = 3 the rank normally goes from 3 to 2 and back to 3. y is overwritten here.
    r = znlpqnupdaux(nf, -r, 0.0, 1.0 / sy, F, y, w3);
    return r >= nf ? 0 : -1;
  }
  double kappa = cholCurv(nf, F, s, w1);
  if (scale != 0 && sy > kRatio3 * kappa && kappa > kCurv) {
    // F is L, so the square root of the ratio is applied and B itself changes by the square of the
    // clamped value.
    scaleAll(F, nf, std::clamp(std::sqrt(sy / kappa), 0.001, 1000.0));
    kappa = cholCurv(nf, F, s, w1);
  }
  if (kappa <= kTau) return 3;
  std::memcpy(w2, w1, sizeof(double) * static_cast<size_t>(nf));
  factorOp(18, nf, F, w2);  // w2 = B s
  // Powell's damping: y is replaced by theta y + (1 - theta) B s when s'y
  // falls below a tenth of s'B s.
  double alpha, beta;
  if (kDamp * kappa > sy) {
    // Brings the damped s'y to exactly a tenth of kappa: kappa = 10 and s'y = -5 give theta = 9 /
    // 15 = 0.6 and 0.6 * -5 + 0.4 * 10 = 1. alpha and beta fold this mixture into the formula for
    // w2, so y itself is not changed.
    const double theta = kDampTo * kappa / (kappa - sy);
    alpha = theta / (kSqrtDamp * kappa);
    beta = 1.0 + (theta - 1.0) / kSqrtDamp;
  } else {
    // Here s'y is at least a tenth of a positive kappa, so both roots are real and nonzero.
    alpha = 1.0 / (std::sqrt(sy) * std::sqrt(kappa));
    beta = 1.0;
  }
  for (int32_t i = 0; i < nf; ++i) w2[i] = alpha * y[i] - (beta / kappa) * w2[i];
  // Makes B+ from L + w2 w1'. With one variable, L = 1, s = 1 and y = 4 give w1 = 1 and w2 = 2 - 1
  // = 1, so L becomes 2 and B becomes 4 = y / s.
  znlpcholrot(st, F, w1, w2, w3);
  return 0;
}

int32_t znlpqnupd2(NlpState* st, int32_t form, int32_t scale, double* s, double* y, double* F, double* w1, double* w2,
                   double* w3) {
  const int32_t nf = freeDim(st);
  if (nf <= 0) return 0;
  const double step = st->stepSize;
  const bool scaled = scale != 0 && step > kCurv;
  if (form == 1) {
    // The inverse grows with the step length, while the two factored forms below hold B and shrink
    // with it. Scaling comes before the curvatures, which must be those of the scaled matrix.
    if (scaled) scaleAll(F, nf, std::clamp(step, 0.001, 1000.0));
    const double sy = dot(s, y, nf);
    const double kappa = inverseCurv(nf, F, y, w1);
    if (int32_t rc = skipped(nf, sy, kappa, s, y)) return rc;
    for (int64_t i = 0; i < nf; ++i) {
      // Adds s s'/s'y and takes away w1 w1'/kappa: H = 1, s = 1 and y = 2 give 1 + 0.5 - 1 = 0.5.
      const double a = s[i] / sy, b = w1[i] / kappa;
      double* row = F + tri(i);
      for (int64_t j = 0; j <= i; ++j) row[j] += a * s[j] - b * w1[j];
    }
    return 0;
  }
  if (form == 2) {
    if (scaled) scaleDiag(F, nf, step > 1000.0 ? 0.001 : step < 0.001 ? 1000.0 : 1.0 / step);
    const double sy = dot(s, y, nf);
    const double kappa = ldlCurv(st, nf, F, s, w1);
    if (int32_t rc = skipped(nf, sy, kappa, s, y)) return rc;
    // Stores the vector of the third modification in s now, because the two calls that follow
    // overwrite w1 and y. DFP is the BFGS result plus kappa times the outer product of this
    // vector.
    for (int32_t i = 0; i < nf; ++i) s[i] = y[i] / sy - w1[i] / kappa;
    int32_t r = znlpqnupdaux(nf, -nf, 0.0, -1.0 / kappa, F, w1, w3);
    r = znlpqnupdaux(nf, -r, 0.0, 1.0 / sy, F, y, w3);
    if (r < nf) return -1;
    r = znlpqnupdaux(nf, nf, 0.0, kappa, F, s, w3);
    return r < nf ? -2 : 0;
  }
  // A step of 0.25 multiplies L by 2 and so B by 4; the limits 0.01 and 100 on L are 0.0001 and
  // 10000 on B.
  if (scaled) scaleAll(F, nf, step > 10000.0 ? 0.01 : step < 0.0001 ? 100.0 : 1.0 / std::sqrt(step));
  const double sy = dot(s, y, nf);
  std::memcpy(w1, y, sizeof(double) * static_cast<size_t>(nf));
  factorOp(8, nf, F, w1);  // w1 = L^-1 y
  const double kappa = dot(w1, w1, nf);
  if (int32_t rc = skipped(nf, sy, kappa, s, y)) return rc;
  std::memcpy(w2, s, sizeof(double) * static_cast<size_t>(nf));
  factorOp(17, nf, F, w2);  // w2 = L' s
  const double a = 1.0 / std::sqrt(kappa), b = 1.0 / std::sqrt(sy);
  for (int32_t i = 0; i < nf; ++i) {
    // Must read w2 before the next line replaces it with y. The new factor comes from L + y w1': L
    // = 1, s = 1 and y = 4 give kappa = 16 and w1 = 0.5 * (0.25 * 4 - 0.5) = 0.25, so L becomes 2.
    w1[i] = b * (a * w1[i] - b * w2[i]);
    w2[i] = y[i];
  }
  znlpcholrot(st, F, w1, w2, w3);
  return 0;
}

NlpUpdateFn znlpqnupdinstall(int32_t update) { return update == 2 ? znlpqnupd2 : znlpqnupd1; }
