// The location of the exact one-dimensional LTS fit without the sums of
// its windows: the window of least spread is decided from window sums that
// slide (each from the one before), with a bound on how far the fit that
// sums every window anew could stand from them; only when the bound leaves
// one window the least does the location come from here, its sum taken
// anew, so that it is bit for bit the full fit's. Otherwise the full fit.
//
// The full fit's spreads run q_j = (((q_{j-1} + a_j) - b_j) - c_j) + c_{j-1}
// with a_j, b_j the squares entering and leaving and c_j = S_j^2 / h of
// its window sum S_j. Unrolled, the c_j cancel but the last, so q_j stands
// from the chain here by the difference of the last c and by the rounding
// of the two chains' additions:
//   |c_j - c'_j| <= (dS (2 |S'| + dS) + 2.0001 u (S'^2 + (|S'| + dS)^2)) / h,
//   dS = |S_j - S'_j| <= gamma_{h-1} sum |x| over the window (the full
//        fit's sum, h - 1 roundings) + the error of the sliding sum,
// and each addition rounding by at most u of its result, the results of
// the full fit's chain being those here within the difference so far.
#include <cmath>
#include <cstdint>
#include <limits>

#include "robust/robcalls.h"

namespace {

constexpr double kU = 0x1p-53;
constexpr long double kUld = 0x1p-64L;
// The absolute error of an operation whose result is subnormal.
constexpr double kEta = std::numeric_limits<double>::denorm_min();
// Values up to this keep every square and sum far from overflow.
constexpr double kLargest = 1e100;

}  // namespace

bool zroblts1dfast(int32_t h, int32_t n, const double* x, double* location) {
  const int32_t windows = n - h + 1;
  if (h < 2 || windows < 2) return false;
  long double total = 0;  // the sum of |x|
  for (int32_t i = 0; i < n; ++i) {
    if (!(std::fabs(x[i]) <= kLargest)) return false;
    total += std::fabs(x[i]);
  }
  const double hd = h;
  // The first window as the full fit forms it: q_0 is the same.
  double s0 = 0, sq = 0;
  for (int32_t i = 0; i < h; ++i) s0 += x[i];
  for (int32_t i = 0; i < h; ++i) sq += x[i] * x[i];
  double cPrev = s0 * s0 / hd;
  double q = sq - cPrev;
  // Sliding sums as differences of two running prefix sums of x and of
  // |x| in long double: the prefix before the window and the one after.
  long double before = 0, after = 0, absBefore = 0, absAfter = 0;
  for (int32_t i = 0; i < h; ++i) {
    after += x[i];
    absAfter += std::fabs(x[i]);
  }
  const double gammaH = (h - 1) * kU / (1 - (h - 1) * kU);
  // Each prefix sum within n u' of the sum of all |x|, two in a window sum.
  const double prefixErr = static_cast<double>(2 * (n * kUld / (1 - n * kUld)) * total) * (1 + 4 * kU);
  double bestQ = q, bestD = 0, chainErr = 0, dPrev = 0, dcPrev = 0;
  int32_t best = 0;
  // The two least lower bounds q_j - D_j and the first window of each.
  double low1 = q, low2 = HUGE_VAL;
  int32_t low1At = 0;
  for (int32_t j = 1; j < windows; ++j) {
    const double out = x[j - 1], in = x[j + h - 1];
    before += out;
    absBefore += std::fabs(out);
    after += in;
    absAfter += std::fabs(in);
    const long double t = after - before;
    const double s = static_cast<double>(t);
    const double abss = std::fabs(s);
    const double window = static_cast<double>(absAfter - absBefore) * (1 + 1e-12) + prefixErr;
    const double dS = (gammaH * window + prefixErr + 2 * kU * abss) * (1 + 8 * kU) + (h + 4) * kEta;
    const double c = s * s / hd;
    const double t1 = q + in * in, t2 = t1 - out * out, t3 = t2 - c;
    q = t3 + cPrev;
    const double reach = abss + dS;
    const double dc = (dS * (abss + reach) + 2.0001 * kU * (s * s + reach * reach)) / hd * (1 + 8 * kU) + 4 * kEta;
    const double size = std::fabs(t1) + std::fabs(t2) + std::fabs(t3) + std::fabs(q);
    chainErr += kU * (2 * size + 4 * (dPrev + dc + dcPrev)) * (1 + 16 * kU) + 8 * kEta;
    const double d = (chainErr + dc) * (1 + 8 * kU);
    if (q < bestQ) {
      bestQ = q;
      bestD = d;
      best = j;
    }
    const double low = q - d;
    if (low < low1) {
      low2 = low1;
      low1 = low;
      low1At = j;
    } else if (low < low2) {
      low2 = low;
    }
    cPrev = c;
    dcPrev = dc;
    dPrev = d;
  }
  // Every other window's spread surely above the least one's: it is the
  // full fit's first strict minimum too.
  const double other = low1At != best ? low1 : low2;
  const double top = bestQ + bestD;
  if (!(other > top + 4 * kU * (std::fabs(other) + std::fabs(top)))) return false;
  double sum = 0;
  for (int32_t i = best; i < best + h; ++i) sum += x[i];
  *location = sum / hd;
  return true;
}

double zroblts1dloc(int32_t h, int32_t n, const double* x) {
  double location = 0, scale = 0;
  if (!zroblts1dfast(h, n, x, &location)) zroblts1d(h, 1.0, n, x, &location, &scale);
  return location;
}
