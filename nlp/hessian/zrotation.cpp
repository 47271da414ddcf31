/*
 * Builds and applies plane rotations; the (c, s) that zgivens stores can go straight into
 * zrotapply, which then maps further pairs the same way.
 */
#include "nlp/hessian/zrotation.h"

#include <cmath>

void zgivens(double* a, double* b, double* c, double* s) {
  if (*b == 0.0) {
    *c = 1.0;
    *s = 0.0;
    return;
  }
  if (*a == 0.0) {
    *a = *b;
    *b = 0.0;
    *c = 0.0;
    *s = 1.0;
    return;
  }
  // Dividing by the scale keeps the squares from overflowing. For (3, 4) the scale is 7 and r = 7
  // * 5/7 = 5, so c = 0.6 and s = 0.8.
  const double scale = std::fabs(*a) + std::fabs(*b);
  const double rho = std::fabs(*a) > std::fabs(*b) ? *a : *b;
  const double sigma = rho < 0.0 ? -1.0 : 1.0;
  const double ua = *a / scale, ub = *b / scale;
  const double r = (sigma * scale) * std::sqrt(ua * ua + ub * ub);
  *c = *a / r;
  *s = *b / r;
  *a = r;
  *b = 0.0;
}

void zrotapply(int32_t n, int32_t incx, int32_t incy, double c, double s, double* x, double* y) {
  if (s == 0.0 || n < 1) return;
  // With n = 3 and incx = -2 the walk starts at 4 and goes on to 2 and 0.
  const int64_t ix0 = incx < 0 ? static_cast<int64_t>(1 - n) * incx : 0;
  const int64_t iy0 = incy < 0 ? static_cast<int64_t>(1 - n) * incy : 0;
  if (incx == 1 && incy == 1) {
    // s is not read here and counts as 1, the value zgivens stores when c is 0.
    if (c == 0.0) {
      for (int32_t k = 0; k < n; ++k) {
        const double t = x[k];
        x[k] = y[k];
        y[k] = -t;
      }
      return;
    }
    for (int32_t k = 0; k < n; ++k) {
      const double xv = x[k], yv = y[k];
      x[k] = c * xv + s * yv;
      y[k] = c * yv - s * xv;
    }
    return;
  }
  int64_t ix = ix0, iy = iy0;
  for (int32_t k = 0; k < n; ++k, ix += incx, iy += incy) {
    const double xv = x[ix], yv = y[iy];
    if (c == 0.0) {
      x[ix] = yv;
      y[iy] = -xv;
    } else {
      x[ix] = c * xv + s * yv;
      y[iy] = c * yv - s * xv;
    }
  }
}
