// The local minima of the quartic model phi(t) = 1/2 |r + t a + t^2 b|^2 of
// the least-squares residuals along a line: the roots of the cubic phi'(t),
// by Newton's method from the reference step when the curvature test shows
// that it settles there, otherwise in closed form.
#include <algorithm>
#include <cmath>

#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/support/zvecblas.h"

namespace {

// x'y as (x/|x|)'(y/|y|) |x| |y|, so that neither the products nor the sum
// overflow; a vector of norm 0 enters unscaled.
double scaledDot(int32_t m, const double* x, double nx, const double* y, double ny) {
  const double sx = nx > 0.0 ? nx : 1.0, sy = ny > 0.0 ? ny : 1.0;
  double sum = 0.0;
  for (int32_t i = 0; i < m; ++i) sum += (x[i] / sx) * (y[i] / sy);
  return nx > 0.0 && ny > 0.0 ? sum * nx * ny : sum;
}

double sgn(double v) { return v < 0.0 ? -1.0 : 1.0; }

}  // namespace

double znlpquartic(int32_t m, const double* r, const double* a, const double* b, double s) {
  double sum = 0.0;
  for (int32_t i = 0; i < m; ++i) {
    const double v = r[i] + s * (a[i] + s * b[i]);
    sum += v * v;
  }
  return 0.5 * sum;
}

void znlpstepcubic(NlpState* st, double lo, double hi, double t0, double* step1, double* value1, double* step2,
                   double* value2, const double* ab) {
  const int32_t m = st->m;
  const double* r = st->lsModel;
  const double* a = ab;
  const double* b = ab + (m > 0 ? m : 0);
  const auto clamp = [&](double t) { return std::fmin(hi, std::fmax(lo, t)); };
  const auto single = [&](double t) {
    const double s = clamp(t);
    *step1 = *step2 = s;
    *value1 = *value2 = znlpquartic(m, r, a, b, s);
  };

  const double nr = m > 0 ? znorm2(m, 1, r) : 0.0;
  const double na = m > 0 ? znorm2(m, 1, a) : 0.0;
  const double nb = m > 0 ? znorm2(m, 1, b) : 0.0;
  const double ra = scaledDot(m, r, nr, a, na);
  const double rb = scaledDot(m, r, nr, b, nb);
  const double abp = scaledDot(m, a, na, b, nb);
  const double nb2 = nb * nb;
  const double c1 = na * na + 2.0 * rb;

  // phi'(t0), phi''(t0), and a bound on how fast phi'' changes over the
  // Newton step.
  double g = ((2.0 * t0 * nb2 + 3.0 * abp) * t0 + c1) * t0 + ra;
  double h = 6.0 * (nb2 * t0 + abp) * t0 + c1;
  const double q0 = std::fabs(g / h);
  const double lambda = 24.0 * nb2 * q0 + std::fabs(12.0 * t0 * nb2 + 6.0 * abp);
  if (20.0 * std::fmax(q0, 1.0) * lambda < h) {
    double d = -g / h;
    double t = t0 + d;
    for (int32_t k = 1; d * d * 2.0 * lambda / std::fabs(h) > 0.0001 && k < 6; ++k) {
      h = (6.0 * nb2 * t + 6.0 * abp) * t + c1;
      g = ((3.0 * abp + 2.0 * nb2 * t) * t + c1) * t + ra;
      d = -g / h;
      t += d;
    }
    single(t);
    return;
  }
  // phi' constant (a = b = 0) has no root: the reference step stands.
  if (!(nb > 0.0)) {
    single(t0);
    return;
  }

  // t^3 + e2 t^2 + e1 t + e0 = 0, depressed by t = x - e2/3.
  const double e2 = (1.5 * abp / nb) / nb;
  const double e1 = ((2.0 * rb / nb) / nb + (na / nb) * (na / nb)) * 0.5;
  const double e0 = (0.5 * ra / nb) / nb;
  const double p = e1 - e2 * e2 / 3.0;
  const double q = e0 + 2.0 * e2 * e2 * e2 / 27.0 - e2 * e1 / 3.0;
  const double D = (q / 2.0) * (q / 2.0) + (p / 3.0) * (p / 3.0) * (p / 3.0);
  if (D >= 0.0) {
    const double u = -q / 2.0 + std::sqrt(D), v = -q / 2.0 - std::sqrt(D);
    single(sgn(u) * std::cbrt(std::fabs(u)) + sgn(v) * std::cbrt(std::fabs(v)) - e2 / 3.0);
    return;
  }
  const double root = std::sqrt(-D);
  const double theta = std::fabs(q) > 2e-08 * root ? std::atan(std::fabs(2.0 * root / q)) : 1.5707963267948966;
  double rho = 2.0 * std::sqrt(-p / 3.0);
  if (q > 0.0) rho = -rho;
  double t[3] = {rho * std::cos(theta / 3.0) - e2 / 3.0, rho * std::cos((theta + 6.283185307179586) / 3.0) - e2 / 3.0,
                 rho * std::cos((theta + 12.566370614359172) / 3.0) - e2 / 3.0};
  std::sort(t, t + 3);
  if (t[0] < 0.0) {
    single(t[2]);
    return;
  }
  // Two local minima with the local maximum t[1] between them: first the
  // one on t0's side.
  const double first = t[1] >= t0 ? t[0] : t[2];
  const double second = t[1] >= t0 ? t[2] : t[0];
  *step1 = clamp(first);
  *value1 = znlpquartic(m, r, a, b, *step1);
  *step2 = clamp(second);
  *value2 = znlpquartic(m, r, a, b, *step2);
}
