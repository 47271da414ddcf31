// The normal distribution, the incomplete beta and gamma functions, the t
// probability, and the normal and chi-square quantiles.
#include "nlp/support/zprob.h"

#include "nlp/support/zprobdist.h"

#include <cmath>

#include "support/numeric/zmissing.h"
#include "support/numeric/zpow.h"
#include "support/numeric/zlgamma.h"

namespace {

constexpr double kLnSqrt2Pi = 0.9189385332046728;
constexpr double kSqrtHalf = 0.7071067811865476;
constexpr double kExpUnderflow = -708.3964185;
constexpr double kExpOverflow = 709.782712893384;
constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny = 2.225073858507202e-308;

double half(double v) { return zldexp(v, -1); }
double twice(double v) { return zldexp(v, 1); }

// Cody's rational Chebyshev approximations of erf and erfc.
constexpr double kErfA[5] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                             3.20937758913846947e03, 1.85777706184603153e-1};
constexpr double kErfB[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                             2.84423683343917062e03};
constexpr double kErfcC[9] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                              2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                              2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double kErfcD[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                              1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                              3.43936767414372164e03, 1.23033935480374942e03};
constexpr double kErfcP[6] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                              1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double kErfcQ[5] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                              6.05183413124413191e-2, 2.33520497626869185e-3};
constexpr double kInvSqrtPi = 0.5641895835477563;
constexpr double kErfcZeroAbove = 1003.7843389117924;

}  // namespace

// For tiny y the square could underflow and no longer matters, so it is dropped. What remains is y
// times kErfA[3] / kErfB[3], about 3209.38 / 2844.24 = 1.1284, the slope 2/sqrt(pi) of erf at 0.
// The loop is Horner's scheme with kErfA[4] as the top coefficient and an implied 1 on top of the
// denominator, so the order of the arrays matters. The result takes its sign from y.
double zerfsmall(double y) {
  double s = std::fabs(y) <= 4.2e-16 ? 0.0 : y * y;
  double num = kErfA[4] * s;
  double den = s;
  for (int i = 0; i < 3; ++i) {
    num = (num + kErfA[i]) * s;
    den = (den + kErfB[i]) * s;
  }
  return y * (num + kErfA[3]) / (den + kErfB[3]);
}

double zerfclarge(double a) {
  if (a <= 4.0) {
    double num = kErfcC[8] * a;
    double den = a;
    for (int i = 0; i < 7; ++i) {
      num = (num + kErfcC[i]) * a;
      den = (den + kErfcD[i]) * a;
    }
    return zexp(-a * a) * ((num + kErfcC[7]) / (den + kErfcD[7]));
  }
  // exp(-a * a) underflows from about a = 26.616. znormcdf passes |x| / sqrt(2), which puts its
  // own cut at 26.616 * 1.41421 = 37.64, the magnitude of kNormCdfZeroBelow.
  if (-a * a < kExpUnderflow || a > kErfcZeroAbove) return 0.0;
  // zerfcscaled leaves out the factor exp(-a * a) / a, so it has to be applied here.
  return (zexp(-a * a) / a) * zerfcscaled(a);
}

double zerfcscaled(double a) {
  double z = 1.0 / (a * a);
  double num = kErfcP[5] * z;
  double den = z;
  for (int i = 0; i < 4; ++i) {
    num = (num + kErfcP[i]) * z;
    den = (den + kErfcQ[i]) * z;
  }
  double r = z * (num + kErfcP[4]) / (den + kErfcQ[4]);
  return kInvSqrtPi - r;
}

// Phi(x) is (1 + erf(x / sqrt(2))) / 2 near 0 and half of erfc further out. The erfc branch works
// on |x| and reflects for positive x: for x = 1, erfc(0.7071) = 0.3173 and the result is (2 -
// 0.3173) / 2 = 0.8413. A lower tail is taken straight from erfc, without a subtraction from 1,
// and so keeps its relative precision.
double znormcdf(double x) {
  double y = kSqrtHalf * x;
  double a = std::fabs(y);
  if (a <= 0.46875) return half(1.0 + zerfsmall(y));
  double erfc = zerfclarge(a);
  return x > 0.0 ? half(2.0 - erfc) : half(erfc);
}

int32_t znormtail(double x, double* r) {
  if (x < 5.0) {
    // The exponential is 1 / phi(x). Below -10 the factor Phi(-x) equals 1 to double precision and
    // is skipped.
    double v = zexp(half(x * x) + kLnSqrt2Pi);
    if (x >= -10.0) v *= znormcdf(-x);
    *r = v;
    return 0;
  }
  double t = 1.0 / x;
  double t2 = t * t;
  // The fraction is t / (1 + t2 / (1 + 2 t2 / (1 + 3 t2 / ...))), evaluated forward with a as
  // numerator and b as denominator of the current convergent. At x = 5 the values run 0.2, 0.2 /
  // 1.04 = 0.19231, 0.216 / 1.12 = 0.19286, closing in from both sides.
  double aPrev = 0.0, a = t, bPrev = 1.0, b = 1.0;
  double v = t;
  for (int k = 1; k <= 101; ++k) {
    double an = a + k * t2 * aPrev;
    double bn = b + k * t2 * bPrev;
    aPrev = a;
    bPrev = b;
    a = an;
    b = bn;
    double vn = a / b;
    bool settled = std::fabs(vn - v) <= 5.551115123125785e-16 * vn;
    v = vn;
    if (settled) {
      *r = v;
      // Settling on the very last pass still reports status 1, though the value is stored.
      return k == 101 ? 1 : 0;
    }
  }
  *r = v;
  return 1;
}

// The smaller tail, t = log Phi(-|x|), is computed directly and the larger one follows as log(1 -
// e^t). Doing it the other way round would lose the small tail to cancellation. From |x| = 5 the
// log of the Mills ratio is added to the log density, so the result stays finite where the tail
// itself underflows, as at x = -40.
int32_t zlognormtail(double x, double* logLower, double* logUpper, double* logDensity) {
  *logDensity = -0.5 * x * x - kLnSqrt2Pi;
  double a = std::fabs(x);
  double t;  // log Phi(-a)
  if (a >= 5.0) {
    double r;
    if (znormtail(a, &r) != 0) return 1;
    t = std::log(r) + *logDensity;
  } else {
    double y = kSqrtHalf * a;
    double erfc = y <= 0.46875 ? 1.0 - zerfsmall(y) : zerfclarge(y);
    t = std::log(half(erfc));
  }
  if (x <= 0.0) {
    *logLower = t;
    *logUpper = zlog1p(-zexp(t));
  } else {
    *logUpper = t;
    *logLower = zlog1p(-zexp(t));
  }
  return 0;
}

namespace {

// 1 / (1 + d1 / (1 + d2 / ...)) of the incomplete beta at (x, a, b),
// forward, two terms per pass, renormalized by powers of two. False when it
// has not settled in 399 passes.
bool betaFraction(double x, double a, double b, double* out) {
  // Needs 0 < x < 1, since x divides here and r divides below; the callers deal with both
  // endpoints first. The p values are the denominators and the q values the numerators of the
  // convergents, so f = qCur / pCur.
  double r = (1.0 - x) / x;
  double pPrev = 1.0, pCur = 1.0, qPrev = 0.0, qCur = 1.0;
  double f = 1.0, fPrev = 0.0;
  for (int pass = 0;; ++pass) {
    if (std::fabs(f - fPrev) < 8.881784197001256e-16 * f) {
      *out = f;
      return true;
    }
    if (pass == 399) {
      *out = f;
      return false;
    }
    fPrev = f;
    double m = pass;
    double odd = -(a + m) * (b - m - 1.0) / ((a + 2.0 * m) * (a + 2.0 * m + 1.0)) / r;
    double pn = pCur + odd * pPrev, qn = qCur + odd * qPrev;
    pPrev = pCur;
    qPrev = qCur;
    pCur = pn;
    qCur = qn;
    double even = (m + 1.0) * (a + b + m) / ((a + 2.0 * m + 1.0) * (a + 2.0 * m + 2.0)) / r;
    pn = pCur + even * pPrev;
    qn = qCur + even * qPrev;
    pPrev = pCur;
    qPrev = qCur;
    pCur = pn;
    qCur = qn;
    if (pCur != 0.0) {
      int32_t e;
      double mant = zfrexp(pCur, &e);
      // All four values are divided by the same power of two. That leaves f and the later ratios
      // unchanged while keeping the recurrence away from overflow and underflow; scaling only some
      // of them would corrupt the next pass.
      if (e > 354 || e < -354) {
        pCur = mant;
        qCur = zldexp(qCur, -e);
        pPrev = zldexp(pPrev, -e);
        qPrev = zldexp(qPrev, -e);
      }
      f = qCur / pCur;
    } else {
      f = kBig;
    }
  }
}

// The exchange rule: the fraction runs on the side below the mean.
bool betaExchanges(double x, double a, double b) {
  return x * (a + b) > a + 2.0 * std::sqrt(a * b / (a + b + 1.0)) || 6.0 * x + x * (a + b) > a + 3.0;
}

}  // namespace

double zbetanormapprox(double x, double a, double b) {
  constexpr double kNinth = 0.1111111111111111;
  // The argument b x / (a (1 - x)) is the F ratio that belongs to a beta variable. Its cube root
  // is nearly normal, which is the Wilson-Hilferty idea applied to a ratio.
  double c3 = std::cbrt(b * x / (a * (1.0 - x)));
  double z = ((1.0 - kNinth / b) * c3 - 1.0 + kNinth / a) / std::sqrt(kNinth / a + c3 * c3 * kNinth / b);
  return znormcdf(z);
}

int32_t zbetainc(double x, double a, double b, double* p, double* density) {
  if (a > 2147483647.0 || b > 2147483647.0) return 1;
  if (0.0 > x || x > 1.0 || a <= 0.0 || b <= 0.0) {
    *p = -1.0;
    *density = 0.0;
    return -1;
  }
  // The endpoints must leave before the logarithms of x and 1 - x and the division by x in
  // betaFraction.
  if (x == 0.0 || x == 1.0) {
    *p = x;
    *density = 0.0;
    return 0;
  }
  double logDens = (a - 1.0) * std::log(x) + (b - 1.0) * zlog1p(-x) - zlogbeta(a, b);
  // With an underflowing density the remaining tail counts as nothing, so the result is 0 or 1 by
  // the side of the mean a / (a + b) on which x lies.
  if (logDens < kExpUnderflow) {
    *density = 0.0;
    *p = x > a / (a + b) ? 1.0 : 0.0;
    return 0;
  }
  double dens = zexp(logDens);
  // I_x(a, b) = 1 - I_(1-x)(b, a). The density is the same under both readings, so dens, taken
  // from the original arguments, serves either way.
  bool exchanged = betaExchanges(x, a, b);
  double xx = exchanged ? 1.0 - x : x;
  double aa = exchanged ? b : a;
  double bb = exchanged ? a : b;
  // A first parameter below 1 is raised by 1 and the recurrence adds the
  // lost term back. aa0 keeps the parameter as it was: aa - 1 would cancel
  // its low digits (all of them for a tiny parameter).
  double aa0 = aa;
  bool raised = aa < 1.0;
  if (raised) aa += 1.0;

  double f;
  bool settled = betaFraction(xx, aa, bb, &f);

  double value;
  if (settled) {
    // Multiplied by xx * dens this is the tail. Example without raising or exchange: x = 0.3, a =
    // 2, b = 1 gives f = 1 and dens = 0.6, so the value is 0.3 * 0.6 * 1 / 2 = 0.09, which is x^2.
    // When raised, the term (1 - xx) / aa0 is the part lost by going from aa0 to aa0 + 1.
    double v = raised ? ((1.0 - xx) + (aa0 + bb) * xx * f / aa) / aa0 : f / aa;
    value = xx * dens * v;
    if (exchanged) value = 1.0 - value;
  } else if ((a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0)) {
    // The approximation takes the original x, a and b, so no exchange is undone here.
    value = zbetanormapprox(x, a, b);
  } else {
    *p = -1.0;
    *density = 0.0;
    return -1;
  }
  *p = value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
  *density = dens;
  return 0;
}


namespace {

constexpr double kEps = 5.551115123125785e-16;

// The log of the Gamma(a) density at x > 0: directly, or near the mean of a
// large shape through the Stirling correction.
double gammaLogDensity(double x, double a) {
  // Close to the mean of a large shape the direct form subtracts large, nearly equal terms. The
  // other form has already cancelled them on paper and works with log(x / a), which is small
  // there.
  if (a < 10.0 || std::fabs(x / a - 1.0) > 0.3) return (a - 1.0) * std::log(x) - x - zlgamma(a);
  return (a - kLnSqrt2Pi) - x + (a - 1.0) * std::log(x / a) - 0.5 * std::log(a) - zstirling(a);
}

bool gammaNormalRegion(double x, double a) {
  return a >= 1e9 && std::fabs(x - a) <= 0.7 * std::sqrt(a) + 0.02 * a;
}

// The normal approximation of a huge shape near its mean: w on the cube-root
// scale and the correction of the tail, relative to phi(w).
double gammaNormalW(double x, double a) { return 3.0 * std::sqrt(a) * (std::cbrt(x / a) - 1.0 + 1.0 / (9.0 * a)); }
// The caller multiplies this by phi(w) for an absolute correction, or divides it by the Mills
// ratio for one relative to the tail.
double gammaNormalCorr(double w, double a) {
  return (w * (w * w / 3.0 - 1.0) / 4.0 - (7.0 - w * w * (4.0 + w * w)) / (15.0 * 3.0 * std::sqrt(a))) / (9.0 * a);
}

// The directly computed tail of Gamma(a) at x, divided by the density: the
// series or the lower fraction (lowerTail), else the upper fraction. False
// when it does not settle.
bool gammaTailRatio(double x, double a, bool lowerTail, double* out) {
  // The series is x (1/a + x / (a (a + 1)) + ...). For a = x = 1 it sums to 1 + 1/2 + 1/6 + ... =
  // 1.71828, and times the density e^-1 that is 1 - e^-1. More than 2000 terms count as failure.
  if (lowerTail && a < 1e9) {
    double term = 1.0 / a, s = term;
    for (int n = 1;; ++n) {
      if (n > 2000) return false;
      term *= x / (a + n);
      s += term;
      if (term / s <= kEps) break;
    }
    *out = x * s;
    return true;
  }
  double aPrev, bPrev, an, bn;
  int passes;
  if (lowerTail) {
    // (x/a) / (1 + d1 / (1 + d2 / ...)), forward from after d1.
    aPrev = 1.0, bPrev = 1.0, an = 1.0, bn = 1.0 - x / (a + 1.0);
    passes = 999;
  } else {
    // 1 / (1 + c1 / (1 + c2 / ...)), c(2k-1) = (k - a)/x, c(2k) = k/x.
    aPrev = 0.0, bPrev = 1.0, an = 1.0, bn = 1.0;
    passes = 1001;
  }
  double v = an / bn;
  for (int k = 1; k <= passes; ++k) {
    // Two partial numerators are used per pass. For the upper tail with a = 1 the first one is 0
    // and the fraction is exactly 1, which agrees with Q(1, x) = e^-x being equal to the density.
    double c1 = lowerTail ? k * x / ((a + 2.0 * k - 1.0) * (a + 2.0 * k)) : (k - a) / x;
    double na = an + c1 * aPrev, nb = bn + c1 * bPrev;
    aPrev = an;
    bPrev = bn;
    an = na;
    bn = nb;
    double c2 = lowerTail ? -(a + k) * x / ((a + 2.0 * k) * (a + 2.0 * k + 1.0)) : k / x;
    na = an + c2 * aPrev;
    nb = bn + c2 * bPrev;
    aPrev = an;
    bPrev = bn;
    an = na;
    bn = nb;
    double vPrev = v;
    v = an / bn;
    if (kEps * v > std::fabs(v - vPrev)) {
      *out = lowerTail ? (x / a) * v : v;
      return true;
    }
    double m = std::fabs(aPrev);
    // The bounds lie near the square root of the double range, so products in the next pass stay
    // finite. One exponent scales all four values and leaves v unaffected; a zero has no useful
    // exponent and is let through.
    if (m > 1.3407807929943e154 || (m < 1.491668147e-154 && m != 0.0)) {
      int32_t e;
      aPrev = zfrexp(aPrev, &e);
      bPrev = zldexp(bPrev, -e);
      an = zldexp(an, -e);
      bn = zldexp(bn, -e);
    }
  }
  return false;
}

// log(1 - e^t) for t <= 0.
double log1mexp(double t) { return t > -0.6931471805599453 ? std::log(-std::expm1(t)) : zlog1p(-std::exp(t)); }

// log(e^u + e^v).
double logaddexp(double u, double v) {
  double hi = u > v ? u : v, lo = u > v ? v : u;
  // Two minus infinities would make lo - hi a NaN, so the sum of two zeros returns early.
  if (hi == -HUGE_VAL) return hi;
  return hi + zlog1p(std::exp(lo - hi));
}

}  // namespace

int32_t zgammainc(double x, double a, double* lower, double* upper, double* density) {
  auto fail = [&] {
    *lower = -2.0;
    *upper = -2.0;
    *density = 0.0;
    return 1;
  };
  if (0.0 > a || 0.0 > x) return fail();
  if (a == 0.0) {
    *lower = 1.0;
    *upper = 0.0;
    *density = 0.0;
    return 0;
  }
  if (x == 0.0) {
    *lower = 0.0;
    *upper = 1.0;
    *density = a == 1.0 ? 1.0 : 0.0;
    return 0;
  }
  // A shape below 1 is worked at a + 1 and brought back afterwards. The smaller shape thus appears
  // only in the final correction.
  bool raised = a < 1.0;
  double ap = raised ? a + 1.0 : a;
  double logDens = gammaLogDensity(x, ap);
  bool lowerTail = ap >= x || x <= 1.0;
  double cand;
  double dens;

  if (gammaNormalRegion(x, ap)) {
    dens = zexp(logDens);
    double w = gammaNormalW(x, ap);
    // The constant is 1/sqrt(2 pi), so this is phi(w) times the relative correction. A raised
    // shape is below 2 and cannot reach this branch, which is why the step back from a + 1 is
    // absent here.
    double corr = zexp(-0.5 * w * w) * 0.3989422804014327 * gammaNormalCorr(w, ap);
    double tail = znormcdf(-std::fabs(w));
    double lo, up;
    if (w > 0.0) {
      up = tail - corr;
      lo = 1.0 - up;
    } else {
      lo = tail + corr;
      up = 1.0 - lo;
    }
    lowerTail = lo <= up;
    cand = lowerTail ? lo : up;
  } else {
    if (!gammaTailRatio(x, ap, lowerTail, &cand)) return fail();
    // Ratio and density are joined inside the exponent, because either factor alone may leave the
    // double range while the product does not.
    cand = cand > 0.0 ? zexp(std::log(cand) + logDens) : 0.0;
    dens = logDens < -kExpOverflow ? 0.0 : logDens > kExpOverflow ? kBig : zexp(logDens);
    if (raised) {
      // P(a, x) = P(a + 1, x) + x^a e^-x / Gamma(a + 1).
      cand += lowerTail ? dens : -dens;
      // The density still belongs to Gamma(a + 1) when it corrects the tail above. Only then may
      // it be turned into that of Gamma(a), by the factor a / x.
      dens *= a / x;
    }
  }
  cand = cand < 0.0 ? 0.0 : cand > 1.0 ? 1.0 : cand;
  if (lowerTail) {
    *lower = cand;
    *upper = 1.0 - cand;
  } else {
    *upper = cand;
    *lower = 1.0 - cand;
  }
  *density = dens;
  return 0;
}

int32_t zlgammadens(double x, double shape, double* out) {
  if (x < 0.0 || shape <= 0.0) return 1;
  if (x == 0.0) {
    *out = shape == 1.0 ? 0.0 : zmissval();
    return 0;
  }
  *out = gammaLogDensity(x, shape);
  return 0;
}

int32_t zgammalogtails(double x, double a, double* logLower, double* logUpper) {
  // The negated comparisons also reject NaN.
  if (!(a > 0.0) || !(x >= 0.0)) return 1;
  if (x == 0.0) {
    *logLower = -HUGE_VAL;
    *logUpper = 0.0;
    return 0;
  }
  bool raised = a < 1.0;
  double ap = raised ? a + 1.0 : a;
  double logDens = gammaLogDensity(x, ap);
  bool lowerTail = ap >= x || x <= 1.0;
  double logTail;
  if (gammaNormalRegion(x, ap)) {
    double w = gammaNormalW(x, ap);
    double lo, up, ld;
    // Passing -|w| makes lo the log of the smaller tail, whichever side w is on; lo - ld is then
    // the log of its Mills ratio.
    if (zlognormtail(-std::fabs(w), &lo, &up, &ld) != 0) return 1;
    // The correction relative to the tail: its factor over the Mills ratio.
    double rel = gammaNormalCorr(w, ap) / std::exp(lo - ld);
    lowerTail = w <= 0.0;
    logTail = lo + zlog1p(lowerTail ? rel : -rel);
  } else {
    double ratio;
    if (!gammaTailRatio(x, ap, lowerTail, &ratio)) return 1;
    logTail = std::log(ratio) + logDens;
    if (raised) {
      if (lowerTail) {
        logTail = logaddexp(logTail, logDens);
      } else {
        // The upper tail needs Q(a) = Q(a + 1) - density, done as log(1 - e^d). A density that
        // reaches the whole tail, d >= 0, leaves nothing and gives minus infinity.
        double d = logDens - logTail;
        logTail = d < 0.0 ? logTail + log1mexp(d) : -HUGE_VAL;
      }
    }
  }
  if (logTail > 0.0) logTail = 0.0;
  if (lowerTail) {
    *logLower = logTail;
    *logUpper = log1mexp(logTail);
  } else {
    *logUpper = logTail;
    *logLower = log1mexp(logTail);
  }
  return 0;
}

int32_t zbetalogtails(double x, double a, double b, double* logLower, double* logUpper) {
  if (!(a > 0.0) || !(b > 0.0) || !(x >= 0.0) || !(x <= 1.0) || a > 2147483647.0 || b > 2147483647.0) return 1;
  if (x == 0.0 || x == 1.0) {
    *logLower = x == 0.0 ? -HUGE_VAL : 0.0;
    *logUpper = x == 0.0 ? 0.0 : -HUGE_VAL;
    return 0;
  }
  bool exchanged = betaExchanges(x, a, b);
  double xx = exchanged ? 1.0 - x : x;
  double aa = exchanged ? b : a;
  double bb = exchanged ? a : b;
  double aa0 = aa;
  bool raised = aa < 1.0;
  if (raised) aa += 1.0;
  double f, logTail;
  if (betaFraction(xx, aa, bb, &f)) {
    double v = raised ? ((1.0 - xx) + (aa0 + bb) * xx * f / aa) / aa0 : f / aa;
    double logDens = (a - 1.0) * std::log(x) + (b - 1.0) * zlog1p(-x) - zlogbeta(a, b);
    // The same product as in zbetainc, as a sum of logs. There is no underflow shortcut here, so
    // very small tails keep finite logarithms.
    logTail = std::log(xx) + logDens + std::log(v);
  } else if ((a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0)) {
    // This takes the exchanged arguments with the unraised aa0, so that p is the same tail the
    // fraction would have given and the assignments at the end fit both paths.
    double p = zbetanormapprox(xx, aa0, bb);
    logTail = std::log(p);
  } else {
    return 1;
  }
  if (logTail > 0.0) logTail = 0.0;
  *logLower = exchanged ? log1mexp(logTail) : logTail;
  *logUpper = exchanged ? logTail : log1mexp(logTail);
  return 0;
}

double ztprob2(double t2, int32_t df) {
  double d = df;
  double p, dens;
  // The probability is I_x(df/2, 1/2) at x = df / (t2 + df). For df = 1 and t2 = 1 that is
  // I_0.5(0.5, 0.5) = 0.5.
  if (zbetainc(d / (t2 + d), zldexp(d, -1), 0.5, &p, &dens) != 0) return kTProbFailed;
  return p;
}

namespace {

constexpr double kQuantN[8] = {1.4756646266356057,   3.827787912267809,    3.926527220876258,
                               2.0524292014826053,   0.5906175347671243,   0.09433047102597236,
                               0.007748014532123519, 0.00023850990628812184};
constexpr double kQuantD[7] = {2.757985744718407,   3.0193046324086072,  1.6853868285749263,
                               0.5155497927835685,  0.08675117268832777, 0.007472090148248392,
                               0.00023846672191006805};
constexpr double kQuantM[9] = {1.3896718225467155e-5, 0.0009933095513250212, 0.021322238814693088,
                               0.1971184884114817,    0.9208235553699621,    2.302486886454419,
                               2.9349133839409465,    1.4756630668977935,    2.2366406817573622e-7};
constexpr double kQuantE[8] = {1.389640654034189e-5, 0.000977052221781334, 0.020255719894916695,
                               0.1775558927085442,   0.7785719242838022,   1.8195065884540687,
                               2.152916059924272,    1.0};

template <int N>
double horner(const double (&c)[N], double x) {
  double v = c[N - 1];
  for (int i = N - 2; i >= 0; --i) v = v * x + c[i];
  return v;
}

}  // namespace

double znormquant(double p) {
  if (p == 0.0) return kNormCdfZeroBelow;
  if (p == 1.0) return 7.941345326170997;
  if (p > 0.0 && p < 1e-16) {
    // Newton's method on log Phi.
    double logP = std::log(p);
    double tol = 1e-12 * std::fabs(logP);
    double z = -std::sqrt(-2.0 * logP);
    for (int k = 1; k <= 30; ++k) {
      double lo, up, ld;
      if (zlognormtail(z, &lo, &up, &ld) != 0) return kNormQuantFailed;
      double d = lo - logP;
      // The derivative of log Phi is phi / Phi, so the Newton step is the error times e^(lo - ld).
      // The step is applied before the test, and the returned z therefore already contains it.
      z -= zexp(lo - ld) * d;
      if (std::fabs(d) < tol) return k < 30 ? z : kNormQuantFailed;
    }
    return kNormQuantFailed;
  }
  double q = p > 0.5 ? 1.0 - p : p;
  // The constant is sqrt(2 log 2), the value of the root at q = 0.5, so s and z are 0 at the
  // median. The work is done on the smaller tail q and the sign is restored at the end.
  double s = std::sqrt(-2.0 * std::log(q)) - 1.1774100225154747;
  double z;
  if (q > 0.01) {
    z = s * horner(kQuantN, s) / (1.0 + s * horner(kQuantD, s));
  } else {
    double t = 1.0 / s;
    z = s * horner(kQuantM, t) / horner(kQuantE, t);
  }
  return p > 0.5 ? z : -z;
}

int32_t zchi2quant(double p, double df, double* out) {
  int32_t evaluations;
  return zchi2quantcount(p, df, out, &evaluations);
}

// The search runs on x as a Gamma(df / 2) variable, which is half the chi-square value; the result
// is doubled on return. Halving, doubling and refining steps share one limit of 11 evaluations.
int32_t zchi2quantcount(double p, double df, double* out, int32_t* evaluations) {
  *evaluations = 0;
  if (p < 0.0 || p >= 0.9999999999999 || df <= 0.0 || df >= 1e14) return 1;
  if (p == 0.0) {
    *out = 0.0;
    return 0;
  }
  double a = df * 0.5;
  double q = p > 0.5 ? 1.0 - p : p;
  double tol = 1e-7 * q;
  double t = std::sqrt(-2.0 * std::log(q));
  double z = t - (2.30753 + 0.27061 * t) / (1.0 + 0.99229 * t + 0.04481 * t * t);
  if (p < 0.5) z = -z;
  // The Wilson-Hilferty start. If the cube is not positive, the leading term of the lower tail, P
  // = x^a / (a Gamma(a)), is solved for x instead, and if that underflows the search starts at the
  // mean a.
  double w = 1.0 - 1.0 / (9.0 * a) + z / std::sqrt(9.0 * a);
  double x = w > 0.0 ? a * w * w * w : 0.0;
  if (x <= 0.0) x = zexp((zlgamma(a) + std::log(a * p)) / a);
  if (x <= kTiny) x = a;
  double am1 = a - 1.0 > 0.0 ? a - 1.0 : 0.0;
  for (int eval = 0; eval < 11; ++eval) {
    if (x <= kTiny) return 1;
    double lo, up, g;
    ++*evaluations;
    if (zgammainc(x, a, &lo, &up, &g) != 0) return 1;
    if (up == 0.0 || g == 0.0) {
      x = half(x);
      continue;
    }
    if (lo == 0.0) {
      x = twice(x);
      continue;
    }
    if (lo == 1.0) return 1;
    double xn;
    // In the lower range the step is Newton's on log P against log x, which keeps x positive. In
    // the upper range it is Newton's on log(1 - P). Between them it is Halley's step, whose
    // second-order term uses (a - 1) / x - 1, the slope of the log density.
    if (p < 0.2)
      xn = x * zpow(p / lo, lo / (x * g));
    else if (p > 0.8)
      xn = x - zlog1p((lo - p) / (1.0 - lo)) * (1.0 - lo) / g;
    else
      xn = x + (p - lo) / (g + (am1 / x - 1.0) * 0.5 * (p - lo));
    // The test concerns the point just evaluated, while the value returned is the next one, xn.
    if (std::fabs(p - lo) <= tol) {
      *out = twice(xn);
      return 0;
    }
    x = xn;
  }
  return 1;
}
