// Numeric functions of the host library: rounding, logarithms, trigonometry
// and hyperbolic functions, the gamma family, error functions, counts.
// Missing arguments give their missing value back; a value outside a
// function's domain gives the ordinary missing value and refuses the
// argument, which the core reports.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>

#include "platform/functions/library.h"

#define MATHLIB_STANDALONE 1
#include <Rmath.h>

namespace {

using Fn1 = double (*)(double);

// Runs a one-argument function: missing in, missing out; a result that is
// not finite refuses the argument.
int32_t unary(const HkLibArgs& a, const HkLibResult& r, Fn1 f) {
  double m;
  if (hkLibFirstMissing(a, &m)) {
    r.setNum(m);
    return 0;
  }
  double y = f(a.num(0));
  if (!std::isfinite(y)) {
    r.setNum(hkLibMissing());
    return hkLibRefused(1);
  }
  r.setNum(y);
  return 0;
}

// A finite result, or the refusal of argument `culprit`.
int32_t finish(const HkLibResult& r, double y, int32_t culprit) {
  if (!std::isfinite(y)) {
    r.setNum(hkLibMissing());
    return hkLibRefused(culprit);
  }
  r.setNum(y);
  return 0;
}

bool isWhole(double x) { return std::floor(x) == x; }

// ---- ROUND ----

// The shortest decimal text of v that reads back as v, in scientific form:
// digits (no point) and the decimal exponent of the first digit.
void shortestDecimal(double v, std::string& digits, int& exponent) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string s(buf, res.ptr);
  size_t e = s.find('e');
  exponent = std::atoi(s.c_str() + e + 1);
  digits.clear();
  for (size_t i = 0; i < e; ++i) {
    if (s[i] != '.') digits += s[i];
  }
}

// 10^k when unit is exactly the double nearest to a power of ten.
bool powerOfTen(double unit, int& k) {
  std::string d;
  shortestDecimal(unit, d, k);
  return d == "1";
}

// Rounds x to a multiple of 10^k, ties away from zero, on x's shortest
// decimal text: 2.675 is "2.675" to the user, so it rounds to 2.68.
double roundDecimal(double x, int k) {
  std::string d;
  int e;
  shortestDecimal(x, d, e);
  // Digit i of d has weight 10^(e - i); keep those of weight >= 10^k.
  long keep = static_cast<long>(e) - k + 1;
  if (keep < 0) return 0.0;  // far below half a unit
  std::string kept = d.substr(0, static_cast<size_t>(std::min<long>(keep, static_cast<long>(d.size()))));
  while (static_cast<long>(kept.size()) < keep) kept += '0';
  bool up = static_cast<long>(d.size()) > keep && d[static_cast<size_t>(keep)] >= '5';
  if (up) {
    long i = static_cast<long>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
    if (i < 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[static_cast<size_t>(i)];
    }
  }
  if (kept.empty()) kept = "0";
  std::string text = (x < 0 ? "-" : "") + kept + "e" + std::to_string(k);
  return std::strtod(text.c_str(), nullptr);
}

// The same, quickly, where the product with the power of ten lies clearly
// away from a tie: its error is a few units in the last place, far inside
// the margin, so the nearest whole number is the decimal answer, and one
// correctly rounded division (or product) by the exact power gives it.
// Near a tie, or out of the exact powers' range, the decimal text decides.
double roundPowerOfTen(double x, int k) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (k < -22 || k > 22) return roundDecimal(x, k);
  double p = kPow10[k < 0 ? -k : k];
  double y = std::fabs(k < 0 ? x * p : x / p);
  if (!(y < 4.5e15)) return roundDecimal(x, k);
  double lo = std::floor(y);
  double frac = y - lo;
  if (std::fabs(frac - 0.5) <= 1e-9 * std::fmax(1.0, y)) return roundDecimal(x, k);
  double n = frac < 0.5 ? lo : lo + 1;
  if (n == 0) return 0.0;
  if (x < 0) n = -n;
  return k < 0 ? n / p : n * p;
}

// Rounds x to a multiple of any other unit: the quotient is rounded with a
// relative tolerance so that a tie in decimal (2.675 / 0.05) stays a tie.
double roundUnit(double x, double unit) {
  double q = x / unit;
  double lo = std::floor(q);
  double frac = q - lo;
  double tol = 64 * DBL_EPSILON * std::fmax(1.0, std::fabs(q));
  double n;
  if (std::fabs(frac - 0.5) <= tol) {
    n = q < 0 ? lo : lo + 1;  // away from zero
  } else {
    n = frac < 0.5 ? lo : lo + 1;
  }
  // A unit whose reciprocal is whole (0.25, 0.2) divides exactly.
  double inv = 1.0 / unit;
  if (std::fabs(inv - std::round(inv)) <= 1e-9 * inv && std::round(inv) > 1) return n / std::round(inv);
  return n * unit;
}

int32_t fnRound(const HkLibArgs& a, const HkLibResult& r) {
  double m;
  if (hkLibFirstMissing(a, &m)) {
    r.setNum(m);
    return 0;
  }
  double x = a.num(0);
  double unit = a.isNum(1) ? a.num(1) : 1.0;
  if (!(unit > 0)) {
    r.setNum(hkLibMissing());
    return hkLibRefused(2);
  }
  // One unit usually serves every element: its decimal form is kept.
  static thread_local double lastUnit = 1.0;
  static thread_local int lastK = 0;
  static thread_local bool lastIsPower = true;
  if (unit != lastUnit) {
    lastIsPower = powerOfTen(unit, lastK);
    lastUnit = unit;
  }
  double y = lastIsPower ? roundPowerOfTen(x, lastK) : roundUnit(x, unit);
  return finish(r, y, 1);
}

int32_t fnFloor(const HkLibArgs& a, const HkLibResult& r) { return unary(a, r, [](double x) { return std::floor(x); }); }
int32_t fnCeil(const HkLibArgs& a, const HkLibResult& r) { return unary(a, r, [](double x) { return std::ceil(x); }); }
int32_t fnSign(const HkLibArgs& a, const HkLibResult& r) {
  return unary(a, r, [](double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; });
}

// Logarithms refuse arguments at or below zero.
double positiveOr(double x, Fn1 f) { return x > 0 ? f(x) : NAN; }
int32_t fnLog10(const HkLibArgs& a, const HkLibResult& r) {
  return unary(a, r, [](double x) { return positiveOr(x, [](double v) { return std::log10(v); }); });
}
int32_t fnLog2(const HkLibArgs& a, const HkLibResult& r) {
  return unary(a, r, [](double x) { return positiveOr(x, [](double v) { return std::log2(v); }); });
}
int32_t fnLog1px(const HkLibArgs& a, const HkLibResult& r) {
  return unary(a, r, [](double x) { return x > -1 ? std::log1p(x) : NAN; });
}

// Trigonometry; the inverses refuse arguments outside [-1, 1].
int32_t fnSin(const HkLibArgs& a, const HkLibResult& r) { return unary(a, r, [](double x) { return std::sin(x); }); }
int32_t fnCos(const HkLibArgs& a, const HkLibResult& r) { return unary(a, r, [](double x) { return std::cos(x); }); }
int32_t fnTan(const HkLibArgs& a, const HkLibResult& r) { return unary(a, r, [](double x) { return std::tan(x); }); }
int32_t fnArsin(const HkLibArgs& a, const HkLibResult& r) {
  return unary(a, r, [](double x) { return std::fabs(x) <= 1 ? std::asin(x) : NAN; });
}
int32_t fnArcos(const HkLibArgs& a, const HkLibResult& r) {
  return unary(a, r, [](double x) { return std::fabs(x) <= 1 ? std::acos(x) : NAN; });
}
int32_t fnAtan(const HkLibArgs& a, const HkLibResult& r) { return unary(a, r, [](double x) { return std::atan(x); }); }
int32_t fnAtan2(const HkLibArgs& a, const HkLibResult& r) {
  double m;
  if (hkLibFirstMissing(a, &m)) {
    r.setNum(m);
    return 0;
  }
  double y = a.num(0), x = a.num(1);
  if (y == 0 && x == 0) {  // no angle
    r.setNum(hkLibMissing());
    return hkLibRefused(2);
  }
  r.setNum(std::atan2(y, x));
  return 0;
}
int32_t fnSinh(const HkLibArgs& a, const HkLibResult& r) { return unary(a, r, [](double x) { return std::sinh(x); }); }
int32_t fnCosh(const HkLibArgs& a, const HkLibResult& r) { return unary(a, r, [](double x) { return std::cosh(x); }); }
int32_t fnTanh(const HkLibArgs& a, const HkLibResult& r) { return unary(a, r, [](double x) { return std::tanh(x); }); }
int32_t fnArsinh(const HkLibArgs& a, const HkLibResult& r) { return unary(a, r, [](double x) { return std::asinh(x); }); }
int32_t fnArcosh(const HkLibArgs& a, const HkLibResult& r) {
  return unary(a, r, [](double x) { return x >= 1 ? std::acosh(x) : NAN; });
}
int32_t fnArtanh(const HkLibArgs& a, const HkLibResult& r) {
  return unary(a, r, [](double x) { return std::fabs(x) < 1 ? std::atanh(x) : NAN; });
}

// The gamma family: poles (0, negative integers) are refused.
double noPole(double x, Fn1 f) { return x <= 0 && isWhole(x) ? NAN : f(x); }
int32_t fnGamma(const HkLibArgs& a, const HkLibResult& r) {
  return unary(a, r, [](double x) { return noPole(x, [](double v) { return gammafn(v); }); });
}
int32_t fnLgamma(const HkLibArgs& a, const HkLibResult& r) {
  return unary(a, r, [](double x) { return noPole(x, [](double v) { return lgammafn(v); }); });
}
int32_t fnDigamma(const HkLibArgs& a, const HkLibResult& r) {
  return unary(a, r, [](double x) { return noPole(x, [](double v) { return digamma(v); }); });
}
int32_t fnTrigamma(const HkLibArgs& a, const HkLibResult& r) {
  return unary(a, r, [](double x) { return noPole(x, [](double v) { return trigamma(v); }); });
}
int32_t betaFamily(const HkLibArgs& a, const HkLibResult& r, double (*f)(double, double)) {
  double m;
  if (hkLibFirstMissing(a, &m)) {
    r.setNum(m);
    return 0;
  }
  if (!(a.num(0) > 0)) return finish(r, NAN, 1);
  if (!(a.num(1) > 0)) return finish(r, NAN, 2);
  return finish(r, f(a.num(0), a.num(1)), 1);
}
int32_t fnBeta(const HkLibArgs& a, const HkLibResult& r) { return betaFamily(a, r, [](double p, double q) { return beta(p, q); }); }
int32_t fnLbeta(const HkLibArgs& a, const HkLibResult& r) { return betaFamily(a, r, [](double p, double q) { return lbeta(p, q); }); }
int32_t fnErf(const HkLibArgs& a, const HkLibResult& r) { return unary(a, r, [](double x) { return std::erf(x); }); }
int32_t fnErfc(const HkLibArgs& a, const HkLibResult& r) { return unary(a, r, [](double x) { return std::erfc(x); }); }

// ---- Counts: exact in 128-bit integers while they fit, then in long double ----

using U128 = unsigned __int128;
constexpr U128 kU128Max = ~static_cast<U128>(0);

// n (n-1) ... (n-k+1) for whole n >= k >= 0; infinite beyond the doubles.
double fallingFactorial(double n, double k) {
  U128 exact = 1;
  double i = 0;
  for (; i < k; ++i) {
    auto f = static_cast<U128>(n - i);
    if (f != 0 && exact > kU128Max / f) break;
    exact *= f;
  }
  if (i == k) return static_cast<double>(exact);
  long double p = static_cast<long double>(exact);
  for (; i < k; ++i) {
    p *= static_cast<long double>(n - i);
    if (p > static_cast<long double>(DBL_MAX)) return INFINITY;
  }
  return static_cast<double>(p);
}

// A count argument: whole and not negative.
bool countArg(double x) { return x >= 0 && isWhole(x); }

int32_t fnFact(const HkLibArgs& a, const HkLibResult& r) {
  double m;
  if (hkLibFirstMissing(a, &m)) {
    r.setNum(m);
    return 0;
  }
  double n = a.num(0);
  if (!countArg(n) || n > 170) return finish(r, NAN, 1);
  return finish(r, fallingFactorial(n, n), 1);
}

int32_t fnPerm(const HkLibArgs& a, const HkLibResult& r) {
  double m;
  if (hkLibFirstMissing(a, &m)) {
    r.setNum(m);
    return 0;
  }
  double n = a.num(0);
  double k = a.isNum(1) ? a.num(1) : n;
  if (!countArg(n) || n > 1e7) return finish(r, NAN, 1);
  if (!countArg(k) || k > n) return finish(r, NAN, 2);
  return finish(r, fallingFactorial(n, k), 1);
}

int32_t fnComb(const HkLibArgs& a, const HkLibResult& r) {
  double m;
  if (hkLibFirstMissing(a, &m)) {
    r.setNum(m);
    return 0;
  }
  double n = a.num(0), k = a.num(1);
  if (!countArg(n)) return finish(r, NAN, 1);
  if (!countArg(k) || k > n) return finish(r, NAN, 2);
  if (k > n - k) k = n - k;
  // C(n, i) = C(n, i-1) (n-i+1) / i stays whole at every step; dividing
  // by the common factors first keeps every product within the result.
  U128 c = 1;
  double i = 1;
  for (; i <= k; ++i) {
    auto f64 = static_cast<uint64_t>(n - i + 1);
    auto d64 = static_cast<uint64_t>(i);
    uint64_t g = std::gcd(f64, d64);
    U128 f = f64 / g;
    c /= d64 / g;  // exact: the reduced divisor is prime to f and divides c f
    if (c > kU128Max / f) break;
    c *= f;
  }
  if (i > k) return finish(r, static_cast<double>(c), 1);
  return finish(r, choose(n, k), 1);
}

constexpr uint32_t N = AT_NUMERIC;

constexpr HkLibRow kRows[] = {
    {"ROUND", 1, 2, N, false, fnRound},
    {"FLOOR", 1, 1, N, false, fnFloor},
    {"CEIL", 1, 1, N, false, fnCeil},
    {"SIGN", 1, 1, N, false, fnSign},
    {"LOG10", 1, 1, N, false, fnLog10},
    {"LOG2", 1, 1, N, false, fnLog2},
    {"LOG1PX", 1, 1, N, false, fnLog1px},
    {"SIN", 1, 1, N, false, fnSin},
    {"COS", 1, 1, N, false, fnCos},
    {"TAN", 1, 1, N, false, fnTan},
    {"ARSIN", 1, 1, N, false, fnArsin},
    {"ARCOS", 1, 1, N, false, fnArcos},
    {"ATAN", 1, 1, N, false, fnAtan},
    {"ATAN2", 2, 2, N, false, fnAtan2},
    {"SINH", 1, 1, N, false, fnSinh},
    {"COSH", 1, 1, N, false, fnCosh},
    {"TANH", 1, 1, N, false, fnTanh},
    {"ARSINH", 1, 1, N, false, fnArsinh},
    {"ARCOSH", 1, 1, N, false, fnArcosh},
    {"ARTANH", 1, 1, N, false, fnArtanh},
    {"GAMMA", 1, 1, N, false, fnGamma},
    {"LGAMMA", 1, 1, N, false, fnLgamma},
    {"DIGAMMA", 1, 1, N, false, fnDigamma},
    {"TRIGAMMA", 1, 1, N, false, fnTrigamma},
    {"BETA", 2, 2, N, false, fnBeta},
    {"LBETA", 2, 2, N, false, fnLbeta},
    {"ERF", 1, 1, N, false, fnErf},
    {"ERFC", 1, 1, N, false, fnErfc},
    {"FACT", 1, 1, N, false, fnFact},
    {"PERM", 1, 2, N, false, fnPerm},
    {"COMB", 2, 2, N, false, fnComb},
};

}  // namespace

std::span<const HkLibRow> hkLibNumericRows() { return kRows; }
