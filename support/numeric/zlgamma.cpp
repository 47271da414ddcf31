#include "support/numeric/zlgamma.h"

#include <bit>
#include <cmath>

#include "support/zconvert.h"
#include "support/numeric/zmissing.h"

namespace {

// Just above the smallest normal double: the lowest argument zlgamma takes.
constexpr double kGammaFloor = std::bit_cast<double>(0x0010000000000001ull);
// Half a unit in the last place of 1, and two units more: the distance
// within which 1, 2 and half-integers are recognised.
constexpr double kNear = std::bit_cast<double>(0x3CA0000000000002ull);
constexpr double kLnSqrtTwoPi = 0.9189385332046728;
// ln 2 - ln Gamma(1/2): ln Gamma(k + 1/2) = ln f - this, for f the product
// of the reduction.
constexpr double kHalfGamma = 0.12078223763524522;
constexpr double kLnPiQuarter = 0.28618247146235004;  // ln(pi) / 4

// Rational approximations of ln Gamma(1 + z) / z on [0, 0.5) and of
// ln Gamma(2 + z) / z on [-0.5, 0], highest power first.
constexpr double kP1[] = {0.002126546376940967, 0.05692342633165193, 0.36252537533106266,
                          0.7494577256954738,   0.2079812846119617,  -0.8017986934675778,
                          -0.5772156649015329};
constexpr double kQ1[] = {0.0005124543681927987, 0.026724016735058816, 0.31469269123782706,
                          1.4276752135116328,    2.9550965510668346,   2.8139668163177345,
                          1.0};
constexpr double kP2[] = {9.627912858833401e-05, 0.004410493669232917, 0.05678875296955259,
                          0.3098673634213962,    0.8058203645027399,   0.9712118746069075,
                          0.42278433509846713};
constexpr double kQ2[] = {2.1326962979603636e-05, 0.0016767266689027731, 0.03194668377437606,
                          0.24611091348667924,    0.8949255863507323,    1.5344580849517535,
                          1.0};

template <int N>
double horner(const double (&c)[N], double z) {
  double r = c[0];
  for (int i = 1; i < N; ++i) r = r * z + c[i];
  return r;
}

}  // namespace

double zstirling(double x) {
  double w = 1.0 / x;
  double v = w * w;
  double series = (((-0.0019175269175269176 * v + 0.0008417508417508417) * v -
                    0.0005952380952380953) * v + 0.0007936507936507937) * v -
                  0.002777777777777778;
  return w * (v * series + 0.08333333333333333);
}

double zlgamma(double x) {
  if (x <= kGammaFloor) return -99.0;
  if (std::fabs(x - 1.0) < kNear || std::fabs(x - 2.0) < kNear) return 0.0;
  if (x >= 15.0) return (kLnSqrtTwoPi - x) + (x - 0.5) * std::log(x) + zstirling(x);

  // Bring y into [1, 2], collecting Gamma(x) / Gamma(y) in f.
  double f = 1.0;
  double y = x;
  while (y < 1.0) {
    f = f / y;
    y = y + 1.0;
  }
  while (y > 2.0) {
    y = y - 1.0;
    f = f * y;
  }
  int32_t whole = 0;
  zdtoi32(x, &whole);  // 0 < x < 15 here; a NaN gives 0 and falls through
  if (std::fabs(x - 0.5 - whole) < kNear) return std::log(f) - kHalfGamma;
  if (y < 1.5) {
    double z = y - 1.0;
    return std::log(f) + z * horner(kP1, z) / horner(kQ1, z);
  }
  double z = y - 2.0;
  return std::log(f) + z * horner(kP2, z) / horner(kQ2, z);
}

double zlog1p(double x) {
  if (std::fabs(x) > 0.03125) return std::log(x + 1.0);
  double s = x / (0.5 * x + 1.0);
  double v = s * s;
  return s + v * s * ((-0.0023812878804825234 * v + 0.08333333333333427) /
                      (1.0 - 0.178575454351365 * v));
}

double zlogbeta(double a, double b) {
  if (a <= 0.0 || b <= 0.0) return 99.0;
  double small = b > a ? a : b;
  double big = b > a ? b : a;
  if (big < 15.0) return zlgamma(big) + zlgamma(small) - zlgamma(small + big);
  // Both Gamma(big) and Gamma(big + small) by Stirling, their quotient
  // folded into one log1p.
  double s = big + small;
  return (big - 0.5 + small) * zlog1p(-small / s) + small - small * std::log(big) +
         zlgamma(small) + zstirling(big) - zstirling(s);
}

int32_t zlogchoose(int32_t n, int32_t k, double* out) {
  // C(n, k) = C(n, n - k): take the smaller of the two.
  int64_t half = n / 2;
  int64_t j = k;
  if (k > half) {
    j = static_cast<int64_t>(n) - k;
    if (j > half) j = k;
  }
  if (n < 0 || j < 0) return 1;
  if (n <= 1 || j == 0) {
    *out = 0.0;
    return 0;
  }
  double dj = static_cast<double>(j);
  *out = -(std::log(dj) + zlogbeta(dj, static_cast<double>(n - j + 1)));
  return 0;
}

int32_t zlmvgamma(double x, int32_t p, double* out) {
  double y = x - (static_cast<double>(p) - 1.0) * 0.5;
  if (y <= 0.0 || p < 1) {
    *out = zmissval();
    return 1;
  }
  // Terms ln Gamma(y + j/2); from the third on, ln Gamma(z + 1) =
  // ln Gamma(z) + ln z from the term two places back.
  double twoBack = 0.0;
  double oneBack = 0.0;
  double sum = 0.0;
  for (int32_t j = 0; j < p; ++j) {
    double term;
    if (j < 2) {
      term = zlgamma(y + j * 0.5);
      if (term == -99.0) {
        *out = zmissval();
        return 1;
      }
    } else {
      term = twoBack + std::log(y + (j - 2) * 0.5);
    }
    sum += term;
    twoBack = oneBack;
    oneBack = term;
  }
  *out = p * kLnPiQuarter * (p - 1) + sum;
  return 0;
}
