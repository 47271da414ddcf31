#include "support/numeric/zpow.h"

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>

#include "host/hkfpe.h"
#include "support/zconvert.h"
#include "support/numeric/zmissing.h"

namespace {

constexpr double kHuge = 1.0e300;
constexpr double kTiny = 1.0e-300;

// Limits of the exponential: 1024 ln 2, and the smallest argument whose
// result is still a normal double.
constexpr double kPowOverflow = 709.782712893384;
constexpr double kExpOverflow = 709.78271289339;
constexpr double kExpUnderflow = -708.3964185;

inline uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }
inline double fromBits(uint64_t b) { return std::bit_cast<double>(b); }
constexpr double hexDouble(uint64_t b) { return std::bit_cast<double>(b); }
inline uint32_t highWord(double x) { return static_cast<uint32_t>(bits(x) >> 32); }
inline uint32_t lowWord(double x) { return static_cast<uint32_t>(bits(x)); }
inline double fromWords(uint32_t hi, uint32_t lo) {
  return fromBits((static_cast<uint64_t>(hi) << 32) | lo);
}
// x with its low 32 bits cleared: a head that multiplies exactly.
inline double head(double x) { return fromBits(bits(x) & 0xFFFFFFFF00000000ull); }

// Keeps the compiler from moving a computation across the flag tests, or
// folding it at compile time.
inline double fpBarrier(double v) {
  __asm__ volatile("" : "+x"(v) : : "memory");
  return v;
}

// Watches the overflow flag over a computation and restores the caller's
// flag afterwards, so that the routine's own raise is the only report.
struct OverflowWatch {
  fexcept_t saved;
  void begin() {
    std::fegetexceptflag(&saved, FE_OVERFLOW);
    std::feclearexcept(FE_OVERFLOW);
  }
  bool end() {
    bool overflowed = std::fetestexcept(FE_OVERFLOW) != 0;
    std::fesetexceptflag(&saved, FE_OVERFLOW);
    return overflowed;
  }
};

// The result of zpow after a raised exception from which execution continues.
double raisedPow(uint32_t code) {
  hkRaiseException(code);
  return DBL_MAX;
}

// base to the e by repeated squaring; the base is not squared past the
// highest bit of e, so no intermediate overflows unless the result does.
double squaringPower(double base, uint64_t e) {
  double r = 1.0;
  while (e != 0) {
    if ((e & 1) != 0) r *= base;
    e >>= 1;
    if (e != 0) base *= base;
  }
  return r;
}

// Constants of the general power: log2 of x by a rational approximation
// on s = (x - b) / (x + b), b = 1 or 1.5, then 2 to the y log2 x.
constexpr double kBp[2] = {1.0, 1.5};
constexpr double kDpHigh[2] = {0.0, hexDouble(0x3FE2B80340000000ull)};  // log2(1.5), head
constexpr double kDpLow[2] = {0.0, hexDouble(0x3E4CFDEB43CFD006ull)};   // its tail
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kL1 = hexDouble(0x3FE3333333333303ull);
constexpr double kL2 = hexDouble(0x3FDB6DB6DB6FABFFull);
constexpr double kL3 = hexDouble(0x3FD55555518F264Dull);
constexpr double kL4 = hexDouble(0x3FD17460A91D4101ull);
constexpr double kL5 = hexDouble(0x3FCD864A93C9DB65ull);
constexpr double kL6 = hexDouble(0x3FCA7E284A454EEFull);
constexpr double kP1 = hexDouble(0x3FC555555555553Eull);
constexpr double kP2 = hexDouble(0xBF66C16C16BEBD93ull);
constexpr double kP3 = hexDouble(0x3F11566AAF25DE2Cull);
constexpr double kP4 = hexDouble(0xBEBBBD41C5D26BF1ull);
constexpr double kP5 = hexDouble(0x3E66376972BEA4D0ull);
constexpr double kLn2 = hexDouble(0x3FE62E42FEFA39EFull);
constexpr double kLn2High = hexDouble(0x3FE62E4300000000ull);
constexpr double kLn2Low = hexDouble(0xBE205C610CA86C39ull);
constexpr double kOverflowTail = 8.0085662595372944372e-17;  // 1024 - log2(DBL_MAX + half ulp)
constexpr double kCp = hexDouble(0x3FEEC709DC3A03FDull);      // 2 / (3 ln 2)
constexpr double kCpHigh = hexDouble(0x3FEEC709E0000000ull);
constexpr double kCpLow = hexDouble(0xBE3E2FE0145B01F5ull);

// x to the y for x > 0 (or +inf, or NaN) and a y that is not an integer,
// |y| < 2^31 (or NaN). The result carries about 0.5 ulp of error: log2 x is
// carried in two parts and y log2 x split into an integer and a remainder.
// An overflow returns huge * huge, which sets the overflow flag.
double generalPower(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return x + y;
  if (y == 0.5) return std::sqrt(x);
  if (x == 1.0) return 1.0;
  if (std::isinf(x)) return y < 0.0 ? 0.0 : x;

  // x = 2^n * ax with ax in [sqrt(3)/2, sqrt(3)); k picks b = 1 or 1.5.
  int32_t n = 0;
  uint32_t hx = highWord(x);
  if (hx < 0x00100000u) {  // denormal
    x *= kTwo53;
    n -= 53;
    hx = highWord(x);
  }
  n += static_cast<int32_t>(hx >> 20) - 0x3FF;
  uint32_t mant = hx & 0x000FFFFFu;
  hx = mant | 0x3FF00000u;
  int k;
  if (mant <= 0x3988Eu) {
    k = 0;  // ax < sqrt(3/2)
  } else if (mant < 0xBB67Au) {
    k = 1;  // ax < sqrt(3)
  } else {
    k = 0;
    n += 1;
    hx -= 0x00100000u;
  }
  double ax = fromWords(hx, lowWord(x));

  // s = (ax - b) / (ax + b) in a head and a tail.
  double u = ax - kBp[k];
  double v = 1.0 / (ax + kBp[k]);
  double s = u * v;
  double sHigh = head(s);
  // Head of ax + b, built from the exponent and leading fraction bits.
  double tHigh = fromWords(((hx >> 1) | 0x20000000u) + 0x00080000u + (static_cast<uint32_t>(k) << 18), 0);
  double tLow = ax - (tHigh - kBp[k]);
  double sLow = v * ((u - sHigh * tHigh) - sHigh * tLow);

  // log(ax / b) = 2s + 2s^3/3 + ..., scaled by 3/2 and carried in two parts.
  double s2 = s * s;
  double r = s2 * s2 * (kL1 + s2 * (kL2 + s2 * (kL3 + s2 * (kL4 + s2 * (kL5 + s2 * kL6)))));
  r += sLow * (sHigh + s);
  s2 = sHigh * sHigh;
  tHigh = head(3.0 + s2 + r);
  tLow = r - ((tHigh - 3.0) - s2);
  u = sHigh * tHigh;
  v = sLow * tHigh + tLow * s;
  double pHigh = head(u + v);
  double pLow = v - (pHigh - u);
  // log2(ax) = log2(b) + (2 / (3 ln 2)) * p; then log2(x) = t1 + t2.
  double zHigh = kCpHigh * pHigh;
  double zLow = kCpLow * pHigh + pLow * kCp + kDpLow[k];
  double tn = static_cast<double>(n);
  double t1 = head(((zHigh + zLow) + kDpHigh[k]) + tn);
  double t2 = zLow - (((t1 - tn) - kDpHigh[k]) - zHigh);

  // y log2 x = ph + pl, with y split so that y1 * t1 is exact.
  double y1 = head(y);
  double pl = (y - y1) * t1 + y * t2;
  double ph = y1 * t1;
  double z = pl + ph;
  auto jz = static_cast<int32_t>(highWord(z));
  uint32_t iz = lowWord(z);
  if (jz >= 0x40900000) {  // z >= 1024
    if (((static_cast<uint32_t>(jz) - 0x40900000u) | iz) != 0) return fpBarrier(kHuge) * kHuge;
    if (pl + kOverflowTail > z - ph) return fpBarrier(kHuge) * kHuge;
  } else if ((static_cast<uint32_t>(jz) & 0x7FFFFFFFu) >= 0x4090CC00u) {  // z <= -1075
    if (((static_cast<uint32_t>(jz) - 0xC090CC00u) | iz) != 0) return fpBarrier(kTiny) * kTiny;
    if (pl <= z - ph) return fpBarrier(kTiny) * kTiny;
  }

  // z = m + f with m the integer nearest z (taken from the high word) and
  // |f| <= 0.5; f is carried as ph + pl.
  uint32_t az = static_cast<uint32_t>(jz) & 0x7FFFFFFFu;
  int32_t m = 0;
  if (az > 0x3FE00000u) {  // |z| > 0.5
    int32_t e = static_cast<int32_t>(az >> 20) - 0x3FF;
    uint32_t rounded = static_cast<uint32_t>(jz) + (0x00100000u >> (e + 1));  // |z| + 0.5
    e = static_cast<int32_t>((rounded & 0x7FFFFFFFu) >> 20) - 0x3FF;
    double whole = fromWords(rounded & ~(0x000FFFFFu >> e), 0);
    m = static_cast<int32_t>(((rounded & 0x000FFFFFu) | 0x00100000u) >> (20 - e));
    if (jz < 0) m = -m;
    ph -= whole;
  }

  // 2^f = e^(f ln 2) by the rational form e^w = 1 + 2w / (R(w) - w).
  double t = head(pl + ph);
  u = t * kLn2High;
  v = (pl - (t - ph)) * kLn2 + t * kLn2Low;
  double w = u + v;
  double wLow = v - (w - u);
  t = w * w;
  double c = w - t * (kP1 + t * (kP2 + t * (kP3 + t * (kP4 + t * kP5))));
  r = (w * c) / (c - 2.0) - (wLow + w * wLow);
  w = 1.0 - (r - w);

  // Scale by 2^m: in the exponent field, or by scalbn for a denormal result.
  auto jw = static_cast<int32_t>(highWord(w) + (static_cast<uint32_t>(m) << 20));
  if ((jw >> 20) <= 0) return std::scalbn(w, m);
  return fromWords(static_cast<uint32_t>(jw), lowWord(w));
}

}  // namespace

double zexp(double x) {
  if (x > kExpOverflow) {
    hkRaiseException(HK_EXC_FLT_OVERFLOW);
    return HUGE_VAL;
  }
  if (x < kExpUnderflow) return 0.0;
  if (std::fabs(x) < 2.710505e-20) return 1.0;
  if (std::isnan(x)) return x;

  int32_t n = 0;
  double half = zexpreduce(x, &n);
  return zldexp(half, n + 1);
}

double zpow(double x, double y) {
  if (x == 0.0) return y == 0.0 ? 1.0 : 0.0;

  if (y < -2147483647.0 || y > 2147483647.0) {
    if (x < 0.0) return raisedPow(HK_EXC_DOMAIN);
    double t = std::log(x) * y;
    if (t > kPowOverflow) return raisedPow(HK_EXC_FLT_OVERFLOW);
    if (t < kExpUnderflow) return 0.0;
    return zexp(t);
  }

  int32_t k = 0;
  if (y == std::trunc(y) && zdtoi32(y, &k)) {
    OverflowWatch watch;
    watch.begin();
    double base = fpBarrier(x);
    auto e = static_cast<uint64_t>(k < 0 ? -static_cast<int64_t>(k) : static_cast<int64_t>(k));
    if (k < 0) base = 1.0 / base;
    double r = fpBarrier(squaringPower(base, e));
    if (watch.end()) return raisedPow(HK_EXC_FLT_OVERFLOW);
    return r;
  }

  if (x < 0.0) return raisedPow(HK_EXC_DOMAIN);
  OverflowWatch watch;
  watch.begin();
  double r = fpBarrier(generalPower(fpBarrier(x), fpBarrier(y)));
  if (watch.end()) return raisedPow(HK_EXC_FLT_OVERFLOW);
  return r;
}

double zpowerr(double x, double y, int32_t* err) {
  *err = 0;
  if (y > 0.0) {
    if (x == 0.0) return 0.0;
    if (y == 1.0) return x;
  } else if (y <= 0.0) {
    if (x == 0.0) {
      *err = 3;
      return zmissval();
    }
    if (y == 0.0) return 1.0;
  }

  double a = std::fabs(y);
  double ax = std::fabs(x);
  bool integral = std::isfinite(a) && a == std::trunc(a);
  bool odd = integral && std::fmod(a, 2.0) == 1.0;
  // A unit base gives +-1 for every integer power, however large.
  if (integral && ax == 1.0) return (x < 0.0 && odd) ? -1.0 : 1.0;
  if (x < 0.0 && !integral) {
    *err = 2;
    return zmissval();
  }
  if (a >= 1.3407807929943e154 && (ax > 1.0) == (y > 0.0)) {
    *err = 1;
    return zmissval();
  }

  double t = std::log(ax) * y * 1.0000000000000007;
  if (t >= kPowOverflow) {
    *err = 1;
    return zmissval();
  }
  if (t <= kExpUnderflow) return 0.0;

  double r;
  int64_t e = 0;
  if (integral && std::fabs(t) < 72.0873067782343 && zdtoi64(a, &e)) {
    // |t| < 72 bounds a by 72 / |log |x||, far below 2^63 for |x| != 1.
    r = squaringPower(ax, static_cast<uint64_t>(e));
    if (y < 0.0) r = 1.0 / r;
  } else {
    r = zpow(ax, y);
  }
  return (x < 0.0 && odd) ? -r : r;
}

double zfrexp(double x, int32_t* e) {
  uint64_t b = bits(x);
  if ((b << 1) == 0) {  // +0 or -0
    *e = 0;
    return x;
  }
  *e = static_cast<int32_t>((b >> 52) & 0x7FF) - 1022;
  return fromBits((b & ~(0x7FFull << 52)) | (1022ull << 52));
}

double zldexp(double x, int32_t n) {
  uint64_t b = bits(x);
  if ((b << 1) == 0) return x;  // +0 or -0
  int64_t field = static_cast<int64_t>((b >> 52) & 0x7FF);
  if (field == 0x7FF) return x;  // infinity or NaN (every missing value)
  int64_t sum = field + n;
  if (sum >= 0x7FF) {
    // The largest double squared, with x's sign: the overflow a trapping
    // unit would report.
    OverflowWatch watch;
    watch.begin();
    double big = fpBarrier((b >> 63) != 0 ? -DBL_MAX : DBL_MAX);
    double r = fpBarrier(big * DBL_MAX);
    if (watch.end()) hkRaiseException(HK_EXC_FLT_OVERFLOW);
    return r;
  }
  if (sum < 0) return 0.0;
  return fromBits((b & ~(0x7FFull << 52)) | (static_cast<uint64_t>(sum) << 52));
}
