// Error functions, the inverse Gaussian and noncentral chi-square laws,
// normal intervals and mixtures, the record-driven evaluators with their
// common root search, and summation by callback.
#include "nlp/support/zprobdist.h"

#include <cfloat>
#include <cmath>
#include <utility>

#include "nlp/support/zprob.h"
#include "support/numeric/zmissing.h"
#include "support/numeric/zpow.h"
#include "support/numeric/zlgamma.h"

namespace {

constexpr double kLnSqrt2Pi = 0.9189385332046728;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kExpUnderflow = -708.3964185;
constexpr double kExpOverflow = 709.782712893384;
constexpr double kErfcZeroAbove = 1003.7843389117924;
// Serves two purposes: the smallest component spread in the mixtures and the smallest tolerance
// zprobinvert works with. A change affects both.
constexpr double kSdFloor = 1.053671212772351e-08;

double logaddexp(double u, double v) {
  double hi = u > v ? u : v, lo = u > v ? v : u;
  // Minus infinity stands for an empty sum; without the early return two of them would give NaN.
  if (hi == -HUGE_VAL) return hi;
  return hi + zlog1p(std::exp(lo - hi));
}

}  // namespace

double zerf(double x) {
  double a = std::fabs(x);
  if (a <= 0.46875) return zerfsmall(x);
  double v = 1.0 - zerfclarge(a);
  return x < 0.0 ? -v : v;
}

double zerfc(double x) {
  double a = std::fabs(x);
  if (a <= 0.46875) return 1.0 - zerfsmall(x);
  double c = zerfclarge(a);
  return x < 0.0 ? 2.0 - c : c;
}

double zexpm1(double x) {
  if (std::fabs(x) > 0.01) return zexp(x) - 1.0;
  // Nested Taylor series through x^6 / 720. At |x| = 0.01 the first omitted term is x^6 / 5040,
  // about 2e-16, relative to x, so the two branches join at double precision.
  return x * (1.0 + x / 2.0 * (1.0 + x / 3.0 * (1.0 + x / 4.0 * (1.0 + x / 5.0 * (1.0 + x / 6.0)))));
}

// The inverse Gaussian law with mean 1 and shape lambda, as Phi of one argument plus e^(2 lambda)
// times a normal tail.
double zinvgausscdf(double x, double lambda) {
  if (x <= 0.0) return 0.0;
  double s = std::sqrt(x);
  double rl = std::sqrt(lambda);
  double first = znormcdf(rl * (s - 1.0 / s));
  double w = rl * (s + 1.0 / s) * 0.7071067811865476;
  double second;
  // w * w is lambda (s + 1/s)^2 / 2, which is at least 2 lambda, so the joined exponent does not
  // become positive apart from rounding. The separate factor e^(2 lambda) would overflow at lambda
  // = 400. In the other branch w <= 4 limits 2 lambda to 16, and the plain product is fine.
  if (w > 4.0) {
    // e^(2 lambda) erfc(w) / 2 with the factor inside the exponent.
    double e = 2.0 * lambda - w * w;
    second = e < kExpUnderflow || w > kErfcZeroAbove ? 0.0 : zexp(e) / w * zerfcscaled(w) * 0.5;
  } else {
    second = zexp(2.0 * lambda) * znormcdf(-rl * (s + 1.0 / s));
  }
  return first + second;
}

// Phi(x) - Phi(y), where d is the difference x - y supplied by the caller. For close arguments d
// carries the precision that subtracting x and y again could lose; otherwise it is not used.
double znormdiff(double x, double y, double d) {
  if (std::fabs(x - y) < 0.0001) {
    // Phi(y + d) - Phi(y) by its Taylor series about y.
    double phi = std::exp(-0.5 * y * y - kLnSqrt2Pi);
    double y2 = y * y;
    return phi * d *
           (1.0 + d * (-y / 2.0 + d * ((y2 - 1.0) / 6.0 + d * ((3.0 * y - y2 * y) / 24.0 + d * (y2 * y2 - 6.0 * y2 + 3.0) / 120.0))));
  }
  // Both values would be close to 1, so the difference is taken between the upper tails. For x =
  // 10 and y = 9 the direct form gives 0, this one about 1.1e-19.
  if (x > 0.0 && y > 0.0) return znormcdf(-y) - znormcdf(-x);
  return znormcdf(x) - znormcdf(y);
}

namespace {

// The first Poisson index of the noncentral mixtures, near the largest term.
bool ncStartIndex(double u, double k, double lambda, double* j0) {
  double m = k + lambda;
  double g = lambda / m;
  double v = (1.0 + g) * 0.11111111111 / m;
  double r = -1.2 * (zpow(u / m, 0.333333) - 1.0 + v) / std::sqrt(v) * g;
  // Starts a little below the Poisson mean, and lower still when u is far under the centre m,
  // where r exceeds 1. For lambda = 100 and r <= 1 this is floor(100 / 1.05) = 95. lambda must be
  // positive, which the callers ensure by treating nc = 0 separately.
  double j = std::floor(lambda / (1.0 + (0.5 / std::sqrt(lambda)) * (r > 1.0 ? r : 1.0)));
  // Written as a negated comparison so that NaN fails as well.
  if (!(j <= 2147483647.0)) return false;
  *j0 = j < 0.0 ? 0.0 : j;
  return true;
}

double poissonLogWeight(double j, double lambda) { return -lambda + j * std::log(lambda) - zlgamma(j + 1.0); }

}  // namespace

// The law is a Poisson(nc / 2) mixture of central laws: the sum of w(j) P(df/2 + j, x/2). Only the
// starting index calls zgammainc; its neighbours follow by recurrences for weight, tail and
// density, first down to 0 and then up. The status is 1 for bad input or a failed start and -1
// when more than 1000 terms are needed.
int32_t zncchi2cdf(double x, double df, double nc, double* lower, double* upper) {
  if (x < 0.0 || df <= 0.0 || nc < 0.0) {
    *lower = zmissval();
    *upper = zmissval();
    return 1;
  }
  if (x == 0.0) {
    *lower = 0.0;
    *upper = 1.0;
    return 0;
  }
  double lambda = nc / 2.0, u = x / 2.0, k = df / 2.0;
  double dens;
  if (nc == 0.0) return zgammainc(u, k, lower, upper, &dens) != 0 ? 1 : 0;
  double j0;
  if (!ncStartIndex(u, k, lambda, &j0)) return 1;
  double lw0 = poissonLogWeight(j0, lambda);
  // The recurrences multiply from this weight, so one that underflowed to 0 would make all terms
  // 0.
  if (lw0 <= kExpUnderflow) return 1;
  double p0, q0;
  if (zgammainc(u, k + j0, &p0, &q0, &dens) != 0) return 1;
  double w0 = zexp(lw0);
  double sum = w0 * p0;
  int terms = 1;
  // Down to index 0: P(a - 1) = P(a) + density of Gamma(a) at u.
  double w = w0, p = p0, d = dens;
  for (double j = j0 - 1.0; j >= 0.0; j -= 1.0) {
    if (++terms > 1000) return -1;
    w *= (j + 1.0) / lambda;
    // At this point d is still the density for shape k + j + 1, which is what the step down needs.
    // It is moved to shape k + j only afterwards; upward the order is the reverse.
    p += d;
    d *= (k + j) / u;
    double c = w * p;
    sum += c;
    if (c < 1.110223024625157e-16 * sum) break;
  }
  // Upward: P(a + 1) = P(a) - density of Gamma(a + 1) at u.
  w = w0, p = p0, d = dens;
  for (double j = j0 + 1.0;; j += 1.0) {
    if (++terms > 1000) return -1;
    w *= lambda / j;
    d *= u / (k + j - 1.0);
    p -= d;
    // Repeated subtraction can push a vanishing tail slightly below 0 by rounding.
    if (p < 0.0) p = 0.0;
    double c = w * p;
    sum += c;
    if (c < 1.110223024625157e-16 * sum) break;
  }
  sum = sum < 0.0 ? 0.0 : sum > 1.0 ? 1.0 : sum;
  *lower = sum;
  *upper = 1.0 - sum;
  return 0;
}

// The same mixture summed in logs, with both tails evaluated afresh at each index. That costs more
// than the recurrences of zncchi2cdf but keeps tails outside the double range. Domain checks on x,
// df and nc are left to the callers in this unit.
int32_t zncchi2logcdf(double x, double df, double nc, double* logLower, double* logUpper) {
  double lambda = nc / 2.0, u = x / 2.0, k = df / 2.0;
  if (nc == 0.0) return zgammalogtails(u, k, logLower, logUpper);
  double j0;
  if (!ncStartIndex(u, k, lambda, &j0)) return 1;
  double ll = -HUGE_VAL, lu = -HUGE_VAL;
  constexpr double kLogEps = -36.7368005696771;  // ln 1.110223024625157e-16
  int terms = 0;
  // Adds index j; true when neither tail's contribution counts any more.
  auto add = [&](double j, bool* negligible) {
    double lo, up;
    if (zgammalogtails(u, k + j, &lo, &up) != 0) return false;
    double lw = poissonLogWeight(j, lambda);
    ll = logaddexp(ll, lw + lo);
    lu = logaddexp(lu, lw + up);
    *negligible = lw + lo - ll < kLogEps && lw + up - lu < kLogEps;
    return true;
  };
  bool negligible = false;
  for (double j = j0; j >= 0.0; j -= 1.0) {
    if (++terms > 1000) return -1;
    if (!add(j, &negligible)) return 1;
    if (negligible && j < lambda) break;
  }
  for (double j = j0 + 1.0;; j += 1.0) {
    if (++terms > 1000) return -1;
    if (!add(j, &negligible)) return 1;
    // The weights still grow until j reaches lambda, so a negligible term before that point says
    // nothing about the later ones.
    if (negligible && j > lambda) break;
  }
  *logLower = ll > 0.0 ? 0.0 : ll;
  *logUpper = lu > 0.0 ? 0.0 : lu;
  return 0;
}

double zlogbesseli(double nu, double z) {
  if (z == 0.0) return nu == 0.0 ? 0.0 : -HUGE_VAL;
  // The series sum (z/2)^(2m + nu) / (m! Gamma(m + nu + 1)), summed outward
  // from its largest term by the ratios of neighbouring terms.
  double hz2 = 0.25 * z * z;
  // The ratio of term m + 1 to term m is hz2 / ((m + 1)(m + nu + 1)), and m0 is the first index
  // after the root where it equals 1. For nu = 0 and z = 10 the root is 4 and m0 is 5: the ratio
  // is 25/25 going from 4 to 5 and 25/36 going from 5 to 6. The sum is kept relative to this term,
  // so it cannot overflow for large z.
  double m0 = std::floor((-(nu + 2.0) + std::sqrt(nu * nu + z * z)) / 2.0) + 1.0;
  if (m0 < 0.0) m0 = 0.0;
  double logT0 = (2.0 * m0 + nu) * std::log(0.5 * z) - zlgamma(m0 + 1.0) - zlgamma(m0 + nu + 1.0);
  double sum = 1.0, t = 1.0;
  for (double m = m0;; m += 1.0) {
    t *= hz2 / ((m + 1.0) * (m + nu + 1.0));
    sum += t;
    if (t < 1e-17 * sum) break;
  }
  t = 1.0;
  for (double m = m0; m > 0.0; m -= 1.0) {
    t *= m * (m + nu) / hz2;
    sum += t;
    if (t < 1e-17 * sum) break;
  }
  return logT0 + std::log(sum);
}

int32_t zncchi2dens(double x, double df, double nc, double* logDensity) {
  if (x <= 0.0 || df < 1e-8 || nc < 0.0) return 1;
  if (nc == 0.0) {
    double ld;
    if (zlgammadens(x / 2.0, df / 2.0, &ld) != 0) return 1;
    *logDensity = ld - kLn2;
    return 0;
  }
  double z = std::sqrt(nc * x);
  // -dr^2 / 2 - z equals -(x + nc) / 2, the exponent of the density. In this form the growth of
  // the Bessel function, about z, is cancelled by the subtracted z.
  double dr = std::sqrt(nc) - std::sqrt(x);
  *logDensity = std::log(x / nc) * (df / 4.0 - 0.5) - 0.5 * dr * dr + zlogbesseli(df / 2.0 - 1.0, z) - z - kLn2;
  return 0;
}

// ---------------------------------------------------------------------------
// The common root search.

namespace {

// The logit of the lower tail from a probability of the search's kind.
double probLogit(int32_t kind, double v) {
  if (kind == 0) {
    double p = v < 1.110223024625157e-16 ? 1.110223024625157e-16 : v > 0.999999999 ? 0.999999999 : v;
    return std::log(p / (1.0 - p));
  }
  double t = v > -2.220446049250314e-16 ? -2.220446049250314e-16 : v;
  return kind == 1 ? t - std::log(-zexpm1(t)) : std::log(-zexpm1(t)) - t;
}

}  // namespace

// Finds x where the distribution meets *rec->prob in three stages: the start callback sets x and
// the step factors, geometric steps find a bracket, and a modified regula falsi narrows it. prob
// is both input and output, since eval writes its result there. On success rec->x holds the
// answer.
int32_t zprobinvert(ProbInvRec* rec) {
  if (rec->prob == nullptr) return 1;
  int32_t kind = rec->targetKind;
  if (kind < 0 || kind > 2 || rec->start == nullptr || rec->eval == nullptr) return 1;
  // Smaller tolerances, such as the defaults of the distribution records, are raised to this floor
  // inside the search. NaN is replaced too.
  if (!(rec->tol >= kSdFloor)) rec->tol = kSdFloor;
  rec->error = 0;
  rec->done = 0;
  // The target has to be saved before the first evaluation overwrites it, and targetRead must be
  // set before the start callback, which derives its guess from it.
  double read = *rec->prob;
  rec->targetRead = read;
  if (zismissing(read)) {
    rec->error = PROBINV_BAD_START;
    return 1;
  }
  double target = probLogit(kind, read);
  rec->target = target;
  if (rec->start(rec) != 0) {
    rec->error = 1;
    return 1;
  }
  if (zismissing(rec->x) || rec->x < rec->lowerBound) {
    rec->error = PROBINV_BAD_START;
    return 1;
  }
  rec->state = 1;
  double tol = rec->tol;
  // Relative to the target where its logit is larger than 1 in magnitude, absolute otherwise.
  double meetTol = tol * (std::fabs(target) > 1.0 ? std::fabs(target) : 1.0);
  auto evalAt = [&](double x, double* v) {
    // The callback reads its argument from the record, so x is stored before the call.
    rec->x = x;
    if (rec->eval(rec) != 0) return false;
    rec->probAt = *rec->prob;
    *v = probLogit(kind, *rec->prob);
    rec->valueAt = *v;
    return true;
  };
  auto meets = [&](double v) {
    // Plain probabilities are compared directly, relative to the target; the log kinds are
    // compared as logits.
    if (kind == 0) return std::fabs(rec->probAt - read) <= tol * read;
    return std::fabs(v - target) <= meetTol;
  };
  auto finish = [&](int32_t status) {
    rec->done = 1;
    rec->error = status;
    return status;
  };

  double v;
  if (!evalAt(rec->x, &v)) return finish(1);
  if (meets(v)) return finish(0);
  bool haveLo = false, haveHi = false;
  for (int i = 0;; ++i) {
    if (v < target) {
      rec->xLo = rec->x;
      rec->valueLo = v;
      haveLo = true;
    } else {
      rec->xHi = rec->x;
      rec->valueHi = v;
      haveHi = true;
    }
    if (haveLo && haveHi) break;
    if (i == 70) return finish(1);
    // The bracket grows by multiplication, so the start callback has to supply a positive x, a
    // stepUp above 1 and a stepDown below 1. After 70 steps without a crossing the search fails.
    double nx = rec->x * (v < target ? rec->stepUp : rec->stepDown);
    if (!evalAt(nx, &v)) return finish(1);
    if (meets(v)) return finish(0);
  }

  // Regula falsi between the bracket ends, with the Illinois halving of the
  // end that stays, so that one end cannot hold the search.
  bool logScale = rec->interpKind == 2;
  if (logScale && (rec->xLo <= 0.0 || rec->xHi <= 0.0)) return finish(1);
  int side = 0;
  double vPrev = v;
  bool settled = false;
  for (int step = 0; step < 70; ++step) {
    double lo = logScale ? std::log(rec->xLo) : rec->xLo;
    double hi = logScale ? std::log(rec->xHi) : rec->xHi;
    double cur = logScale ? std::log(rec->x) : rec->x;
    double nu = lo + (target - rec->valueLo) * (hi - lo) / (rec->valueHi - rec->valueLo);
    double left = lo < hi ? lo : hi, right = lo < hi ? hi : lo;
    // A secant point outside the bracket, or NaN, is replaced by the midpoint. With allowHalving a
    // repeated function value does the same, since a flat stretch gives the secant nothing to work
    // with.
    if (!(nu > left && nu < right) || (rec->allowHalving && step > 0 && v == vPrev)) nu = 0.5 * (lo + hi);
    // On the log scale one step may change x by a factor of at most e^5, about 148.
    if (logScale && nu - cur > 5.0) nu = cur + 5.0;
    if (logScale && nu - cur < -5.0) nu = cur - 5.0;
    double nx = logScale ? std::exp(nu) : nu;
    double dx = std::fabs(nx - rec->x);
    vPrev = v;
    if (!evalAt(nx, &v)) return finish(1);
    // Leaving here is not yet success: the last statement checks the value against meetTol.
    // invertLogTail sets probTol to 0, so for it this means an exact hit.
    if (std::fabs(v - target) <= rec->probTol) break;
    if (dx < tol * std::fabs(nx)) {
      settled = true;
      break;
    }
    if (v < target) {
      rec->xLo = nx;
      rec->valueLo = v;
      // When the lower end moves twice running, the stored distance of the upper end is halved,
      // for example from 0.8 to 0.4, which pulls the next secant point towards that end. valueHi
      // is then no longer a true function value.
      if (side == -1) rec->valueHi = target + (rec->valueHi - target) / 2.0;
      side = -1;
    } else {
      rec->xHi = nx;
      rec->valueHi = v;
      if (side == 1) rec->valueLo = target + (rec->valueLo - target) / 2.0;
      side = 1;
    }
  }
  // Settled in x, or close enough in probability.
  return finish(settled || std::fabs(v - target) <= meetTol ? 0 : 1);
}

// ---------------------------------------------------------------------------
// Gamma distribution record.

namespace {

int32_t gammaDistStart(ProbInvRec* inv) {
  auto* r = static_cast<GammaDistRec*>(inv->context);
  // Recovers the lower probability from either log tail, because znormquant expects that one.
  double p = inv->targetKind == 1 ? std::exp(inv->targetRead) : -zexpm1(inv->targetRead);
  double z = znormquant(p);
  // Normal guess with mean and variance both equal to the shape. For shape 100 and p = 0.975 it is
  // 100 + 1.96 * 10 = 119.6, and the step factors become 1.5 and 1/1.5. Small shapes get steps up
  // to a factor of 3.
  double x0 = r->shape + z * std::sqrt(r->shape);
  if (x0 < 1.0) x0 = 1.0;
  double s = 1.0 + 1.0 / (r->shape * x0);
  s = s < 1.5 ? 1.5 : s > 3.0 ? 3.0 : s;
  inv->x = x0;
  inv->stepUp = s;
  inv->stepDown = 1.0 / s < 0.9 ? 1.0 / s : 0.9;
  r->stepUp = inv->stepUp;
  r->stepDown = inv->stepDown;
  return 0;
}

int32_t gammaDistEval(ProbInvRec* inv) {
  auto* r = static_cast<GammaDistRec*>(inv->context);
  double lo, up;
  if (zgammalogtails(inv->x, r->shape, &lo, &up) != 0) return 1;
  *inv->prob = inv->targetKind == 1 ? lo : up;
  return 0;
}

// Inverts p (bit 4) or q (bit 8) of a distribution record through the common
// search on the log of that tail.
int32_t invertLogTail(bool fromP, double prob, double tol, double* field, void* context, ProbInvCallback start,
                      ProbInvCallback eval, double* x) {
  ProbInvRec inv{};
  inv.targetKind = fromP ? 1 : 2;
  inv.interpKind = 2;
  inv.tol = tol;
  inv.probTol = 0.0;
  inv.prob = field;
  *field = std::log(prob);
  inv.lowerBound = 0.0;
  inv.allowHalving = 1;
  inv.start = start;
  inv.eval = eval;
  inv.context = context;
  if (zprobinvert(&inv) != 0) return 1;
  *x = inv.x;
  return 0;
}

}  // namespace

int32_t zgammadist(GammaDistRec* r) {
  if (r->mode == 0 || r->mode > 15) return 1;
  if (!(r->tol >= 8.881784197001256e-16)) r->tol = 8.881784197001256e-16;
  // Depends on tol, which therefore has to be raised to its minimum first.
  if (!(r->scaleFloor >= 2.225073858507202e-305 / r->tol)) r->scaleFloor = 2.225073858507202e-305 / r->tol;
  // Inversion runs before the other two parts so that they see the x it finds. If both inversion
  // bits are set, p wins.
  if (r->mode & (PROB_MODE_INVERT_P | PROB_MODE_INVERT_Q)) {
    bool fromP = (r->mode & PROB_MODE_INVERT_P) != 0;
    double prob = fromP ? r->p : r->q;
    if (!(r->shape > 1e-9) || !(prob > 0.0) || !(prob <= kProbInvertMax)) return 1;
    if (invertLogTail(fromP, prob, r->tol, fromP ? &r->logLower : &r->logUpper, r, gammaDistStart, gammaDistEval,
                      &r->x) != 0)
      return 1;
  }
  if (r->mode & PROB_MODE_CDF) {
    if (zgammalogtails(r->x, r->shape, &r->logLower, &r->logUpper) != 0) return 1;
  }
  if (r->mode & PROB_MODE_DENSITY) {
    if (zlgammadens(r->x, r->shape, &r->logDensity) != 0) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Beta distribution record.

namespace {

int32_t betaDistStart(ProbInvRec* inv) {
  auto* r = static_cast<BetaDistRec*>(inv->context);
  // zbetadist fills in the mean before an inversion; a direct caller of zbetadistquant must have
  // done the same.
  inv->x = r->mean;
  inv->stepUp = 1.5;
  inv->stepDown = 0.1;
  return 0;
}

int32_t betaDistEval(ProbInvRec* inv) {
  auto* r = static_cast<BetaDistRec*>(inv->context);
  double lo, up;
  // The upward factor of 1.5 can carry x past the end of the range, as from 0.8 to 1.2. The whole
  // mass is then below x, which gives logs 0 and minus infinity and lets the bracket close.
  if (inv->x >= 1.0) {
    lo = 0.0;
    up = -HUGE_VAL;
  } else if (zbetalogtails(inv->x, r->a, r->b, &lo, &up) != 0) {
    return 1;
  }
  *inv->prob = inv->targetKind == 1 ? lo : up;
  return 0;
}

}  // namespace

int32_t zbetadistcdf(BetaDistRec* r) { return zbetalogtails(r->x, r->a, r->b, &r->logLower, &r->logUpper); }

int32_t zbetadistquant(BetaDistRec* r) {
  if (r->a <= 1e-12 || r->b <= 0.001) return 1;
  bool fromP = (r->mode & PROB_MODE_INVERT_P) != 0;
  double prob = fromP ? r->p : r->q;
  if (!(prob > 0.0) || !(prob <= kProbInvertMax)) return 1;
  return invertLogTail(fromP, prob, r->tol, fromP ? &r->logLower : &r->logUpper, r, betaDistStart, betaDistEval,
                       &r->x);
}

int32_t zbetadist(BetaDistRec* r) {
  // Mode 0 means the distribution function here, whereas zgammadist rejects it.
  if (r->mode == 0) r->mode = PROB_MODE_CDF;
  if (r->mode > 15) return 1;
  if (!(r->a > 0.0) || !(r->b > 0.0) || r->a > 2147483647.0 || r->b > 2147483647.0) return 1;
  if (!(r->tol >= 5.551115123125785e-16)) r->tol = 5.551115123125785e-16;
  // Mean and standard deviation are computed once. A caller that changes a or b in the same record
  // must clear setUp, or the search starts from the old mean.
  if (!r->setUp) {
    double s = r->a + r->b;
    r->mean = r->a / s;
    r->spread = std::sqrt(r->a * r->b / (s * s * (s + 1.0)));
    r->setUp = 1;
  }
  if (r->mode & (PROB_MODE_INVERT_P | PROB_MODE_INVERT_Q)) {
    if (zbetadistquant(r) != 0) return 1;
  }
  if (r->mode & PROB_MODE_CDF) {
    if (zbetadistcdf(r) != 0) return 1;
  }
  if (r->mode & PROB_MODE_DENSITY) {
    double x = r->x;
    if (x < 0.0 || x > 1.0) return 1;
    // At an endpoint the density is finite and non-zero when the matching parameter is 1, where it
    // equals the other parameter. In other cases the log density is set to missing and the status
    // stays 0.
    if (x == 0.0)
      r->logDensity = r->a == 1.0 ? std::log(r->b) : zmissval();
    else if (x == 1.0)
      r->logDensity = r->b == 1.0 ? std::log(r->a) : zmissval();
    else
      r->logDensity = (r->a - 1.0) * std::log(x) + (r->b - 1.0) * zlog1p(-x) - zlogbeta(r->a, r->b);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Noncentral chi-square record.

namespace {

// The Wilson-Hilferty point of nu degrees of freedom for the normal quantile z.
double wilsonHilferty(double nu, double z) {
  double c = 0.2222222222222222 / nu;
  double w = 1.0 - c - z * std::sqrt(c);
  return nu * w * w * w;
}

// A rational approximation used for starting points. For p = 0.975, t is 2.7162 and z comes to
// 1.960.
double hastingsQuantile(double p) {
  double q = p > 0.5 ? 1.0 - p : p;
  double t = std::sqrt(-2.0 * std::log(q));
  double z = t - (2.30753 + 0.27061 * t) / (1.0 + 0.99229 * t + 0.04481 * t * t);
  return p > 0.5 ? z : -z;
}

double ncTargetP(const ProbInvRec* inv) {
  return inv->targetKind == 1 ? std::exp(inv->targetRead) : -zexpm1(inv->targetRead);
}

// Start of a central search: the Wilson-Hilferty point, or (p Gamma(nu/2 + 1) 2^(nu/2))^(2/nu) deep in the lower tail.
int32_t zncchi2start(ProbInvRec* inv) {
  auto* r = static_cast<NcChi2Rec*>(inv->context);
  double nu = r->df;
  double p = ncTargetP(inv);
  double x = wilsonHilferty(nu, -hastingsQuantile(p));
  if (!(x > 1e-8)) x = 2.0 * std::exp((std::log(p) + zlgamma(nu / 2.0 + 1.0)) / (nu / 2.0));
  // The exponential may underflow to 0, from which multiplying steps could not move away, so the
  // mean is used.
  if (!(x > 0.0)) x = nu;
  inv->x = x;
  // For very few degrees of freedom the quantiles spread over many orders of magnitude, hence the
  // wider steps.
  inv->stepUp = nu < 0.5 ? 5.0 : 1.5;
  inv->stepDown = nu < 0.5 ? 0.2 : 0.7;
  return 0;
}

// Start of the noncentral search: Patnaik's scaled central law.
int32_t zncchi2patnaik(ProbInvRec* inv) {
  auto* r = static_cast<NcChi2Rec*>(inv->context);
  double df = r->df, nc = r->nc;
  // nu and scale are chosen so that scaled chi-square has the mean df + nc and variance 2 (df + 2
  // nc) of the noncentral law. For df = 4 and nc = 6, nu is 6.25 and scale 1.6: the mean is 10 and
  // the variance 2 * 1.6^2 * 6.25 = 32.
  double nu = (df + nc) * (df + nc) / (df + 2.0 * nc);
  double scale = (df + 2.0 * nc) / (df + nc);
  double x = scale * wilsonHilferty(nu, -hastingsQuantile(ncTargetP(inv)));
  if (!(x > 1e-8)) x = df + nc;
  inv->x = x;
  inv->stepUp = 1.5;
  inv->stepDown = 0.7;
  return 0;
}

int32_t zncchi2cdfrec(NcChi2Rec* r) {
  if (r->x <= 0.0 || r->df < 1e-8 || r->nc < 0.0) return 1;
  // Both failure codes of zncchi2logcdf, 1 and -1, become status 1.
  return zncchi2logcdf(r->x, r->df, r->nc, &r->logLower, &r->logUpper) != 0 ? 1 : 0;
}

int32_t zncchi2cdfcb(ProbInvRec* inv) {
  auto* r = static_cast<NcChi2Rec*>(inv->context);
  double lo, up;
  if (inv->x <= 0.0 || r->df < 1e-8 || r->nc < 0.0) return 1;
  if (zncchi2logcdf(inv->x, r->df, r->nc, &lo, &up) != 0) return 1;
  *inv->prob = inv->targetKind == 1 ? lo : up;
  return 0;
}

}  // namespace

int32_t zncchi2dist(NcChi2Rec* r) {
  if (r->mode == 0 || r->mode > 15) return 1;
  if (!(r->tol >= 8.881784197001256e-16)) r->tol = 8.881784197001256e-16;
  // Computed once per record; clear setUp after changing df or nc.
  if (!r->setUp) {
    r->mean = r->df + r->nc;
    r->spread = 1.4142135623730951 * std::sqrt(r->df + 2.0 * r->nc);
    r->setUp = 1;
  }
  if (!(r->scaleFloor >= 2.225073858507202e-308 / r->tol)) r->scaleFloor = 2.225073858507202e-308 / r->tol;
  if (r->mode & (PROB_MODE_INVERT_P | PROB_MODE_INVERT_Q)) {
    bool fromP = (r->mode & PROB_MODE_INVERT_P) != 0;
    double prob = fromP ? r->p : r->q;
    if (!(r->df > 1e-8) || r->df > 2147483647.0 || !(r->nc >= 0.0) || !(prob > 0.0) || !(prob <= kProbInvertMax))
      return 1;
    if (invertLogTail(fromP, prob, r->tol, fromP ? &r->logLower : &r->logUpper, r,
                      r->nc == 0.0 ? zncchi2start : zncchi2patnaik, zncchi2cdfcb, &r->x) != 0)
      return 1;
    r->stepUp = 1.5;
    r->stepDown = 0.7;
  }
  if (r->mode & PROB_MODE_CDF) {
    if (zncchi2cdfrec(r) != 0) return 1;
  }
  if (r->mode & PROB_MODE_DENSITY) {
    if (zncchi2dens(r->x, r->df, r->nc, &r->logDensity) != 0) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Normal mixtures.

namespace {

// Log tails and log density of the prepared mixture at x.
int32_t znormmixcdf(NormMixRec* r) {
  constexpr double kStart = -9007199254740992.0;
  double ll = kStart, lu = kStart, ld = kStart;
  for (int32_t i = 0; i < r->n; ++i) {
    // A component without weight would contribute log 0 and is skipped, along with its spread.
    if (!(r->weights[i] > 0.0)) continue;
    double sd = r->sds[i] > kSdFloor ? r->sds[i] : kSdFloor;
    double z = (r->x - r->means[i]) / sd;
    double lo, up, dens;
    if (zlognormtail(z, &lo, &up, &dens) != 0) {
      r->logLower = r->logUpper = r->logDensity = zmissval();
      return 1;
    }
    double lw = std::log(r->weights[i]);
    ll = logaddexp(ll, lw + lo);
    lu = logaddexp(lu, lw + up);
    // dens is the log density of the standardized z; subtracting log(sd) turns it into the density
    // in x.
    ld = logaddexp(ld, lw + dens - std::log(sd));
  }
  r->logLower = ll > 0.0 ? 0.0 : ll;
  r->logUpper = lu > 0.0 ? 0.0 : lu;
  r->logDensity = ld;
  return 0;
}

// The x at which the followed log tail meets the target: a bracket from the
// sorted means (or beyond the outer ones), then Newton steps on the log
// tail, bisecting whenever a step would leave the bracket.
int32_t znormmixquant(NormMixRec* r) {
  bool lower = r->mode == 2;
  if (r->mode != 2 && r->mode != 4) return 1;
  r->state = lower ? 1 : 2;
  double target = r->target;
  // g(x): the followed log tail, made increasing in x.
  auto g = [&](double x, double* v, double* slope) {
    r->x = x;
    if (znormmixcdf(r) != 0) return false;
    // The derivative of the log lower tail is density / tail, and that of the log upper tail is
    // its negative. Flipping the sign of the upper case makes both slopes positive, so one formula
    // serves.
    double t = lower ? r->logLower : r->logUpper;
    *v = lower ? t - target : target - t;
    *slope = std::exp(r->logDensity - t);
    return true;
  };
  int32_t n = r->n;
  // Relies on the means being in ascending order, which znormmix arranges.
  double lo = r->means[0], hi = r->means[n - 1];
  double gLo, gHi, s;
  if (!g(lo, &gLo, &s) || !g(hi, &gHi, &s)) return 1;
  double spreadLo = r->sds[0] > kSdFloor ? r->sds[0] : kSdFloor;
  double spreadHi = r->sds[n - 1] > kSdFloor ? r->sds[n - 1] : kSdFloor;
  for (int32_t i = 0; i < n; ++i) {
    spreadLo = r->sds[i] > spreadLo ? r->sds[i] : spreadLo;
  }
  spreadHi = spreadLo > spreadHi ? spreadLo : spreadHi;
  // Beyond the outer means: widen by the largest spread, doubling.
  for (int k = 0; gLo > 0.0; ++k) {
    if (k == 60) return 1000;
    // g was positive at the old lower end, so that point becomes the upper end and the bracket
    // moves down as a whole. Status 1000 reports that 60 widenings were not enough.
    hi = lo;
    gHi = gLo;
    lo -= spreadLo;
    spreadLo *= 2.0;
    if (!g(lo, &gLo, &s)) return 1;
  }
  for (int k = 0; gHi < 0.0; ++k) {
    if (k == 60) return 1000;
    lo = hi;
    gLo = gHi;
    hi += spreadHi;
    spreadHi *= 2.0;
    if (!g(hi, &gHi, &s)) return 1;
  }
  if (gLo == 0.0) {
    r->x = lo;
    return 0;
  }
  if (gHi == 0.0) {
    r->x = hi;
    return 0;
  }
  double x = 0.5 * (lo + hi), v, slope;
  for (int it = 0; it < 200; ++it) {
    if (!g(x, &v, &slope)) return 1;
    if (v == 0.0) break;
    if (v < 0.0)
      lo = x;
    else
      hi = x;
    double step = -v / slope;
    double nx = x + step;
    // The bracket was updated just above, so a Newton point outside it, or NaN, falls back to
    // bisection.
    if (!(nx > lo && nx < hi)) nx = 0.5 * (lo + hi);
    double moved = std::fabs(nx - x);
    x = nx;
    double scale = std::fabs(x) > 0.001 ? std::fabs(x) : 0.001;
    // Both the distance moved and the Newton step must be small, because a bisection can move x a
    // little while the Newton step is still large.
    if (moved < 1e-7 * scale && std::fabs(step) < 1e-7 * scale) {
      // One more step from the converged point settles the last digits.
      if (!g(x, &v, &slope)) return 1;
      nx = x - v / slope;
      if (nx > lo && nx < hi) x = nx;
      break;
    }
    if (hi - lo <= 4.0 * DBL_EPSILON * scale) break;
  }
  r->x = x;
  // Evaluates once more so that the tails and density in the record belong to the final x.
  return znormmixcdf(r);
}

}  // namespace

// Prepares the mixture once and then evaluates or inverts it. Preparation changes the caller's
// arrays in place: weights are scaled to sum 1 and all three arrays are sorted by mean. Its status
// tells what failed. With n = 3, a bad weight at index 1 returns 4, a bad spread at index 1
// returns 7, and weights without a positive one return 30.
int32_t znormmix(NormMixRec* r) {
  int32_t n = r->n;
  if (n < 1 || r->weights == nullptr || r->means == nullptr || r->sds == nullptr) return 1;
  if (!(r->flags & 1u)) {
    double* w = r->weights;
    for (int32_t i = 0; i < n; ++i)
      if (!(w[i] >= 0.0)) return n + i;
    double big = 0.0;
    for (int32_t i = 0; i < n; ++i) big = w[i] > big ? w[i] : big;
    if (!(big > 0.0)) return 10 * n;
    // If the largest weight could make the sum overflow, all are first divided by it.
    if (big >= DBL_MAX / n)
      for (int32_t i = 0; i < n; ++i) w[i] /= big;
    for (int32_t i = 0; i < n; ++i)
      if (!(r->sds[i] >= 0.0)) return 2 * n + i;
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum += w[i];
    if (!(sum > 0.0)) return 10 * n;
    for (int32_t i = 0; i < n; ++i) w[i] /= sum;
    // Shell's sort by mean, carrying weights and spreads.
    for (int32_t gap = n / 2; gap > 0; gap /= 2) {
      for (int32_t i = gap; i < n; ++i) {
        for (int32_t j = i - gap; j >= 0 && r->means[j] > r->means[j + gap]; j -= gap) {
          std::swap(r->means[j], r->means[j + gap]);
          std::swap(w[j], w[j + gap]);
          std::swap(r->sds[j], r->sds[j + gap]);
        }
      }
    }
    // Marks the arrays as prepared, so later calls skip the checks and the sort. New weights,
    // means or spreads need this bit cleared.
    r->flags |= 1u;
  }
  if (r->mode == 2 || r->mode == 4) {
    r->target = r->mode == 2 ? std::log(r->p) : std::log(r->q);
    return znormmixquant(r);
  }
  return znormmixcdf(r);
}

// ---------------------------------------------------------------------------
// Series and quadratures by callback.

namespace {

// Sums fn over points in two directions, k = 0, 1, 2, ... and then k = -1, -2, ..., into one
// running sum. The modes other than SERIES_INDICES are quadratures on a geometric grid t = start *
// factor^k, where h = log(factor) is the spacing in log t and h * t the weight.
int32_t seriesRun(SeriesRec* r, bool setUp) {
  if (r->fn == nullptr) return 1;
  if (setUp) {
    r->countBelow = 10000;
    r->countAbove = 10000;
    r->tolThird = r->tol / 3.0;
    r->scale = 0;
  }
  int32_t ceiling = r->ceiling > 0 ? r->ceiling : 32767;
  double h = r->mode == SERIES_INDICES ? 1.0 : std::log(r->factor);
  r->sum = 0.0;
  r->term = 0.0;
  r->lastTerm = 0.0;
  for (int dir = 1; dir >= -1; dir -= 2) {
    int32_t* limit = dir > 0 ? &r->countAbove : &r->countBelow;
    double t1 = 0.0, t2 = 0.0;
    int32_t count = 0;
    for (int64_t k = dir > 0 ? 0 : -1;; k += dir) {
      double point, weight;
      if (r->mode == SERIES_INDICES) {
        point = r->start + static_cast<double>(k);
        if (point < r->a || point > r->b) break;
        weight = 1.0;
      } else {
        double t = r->start * std::pow(r->factor, static_cast<double>(k));
        // Running out of the double range ends this direction normally.
        if (!(t > 0.0) || std::isinf(t)) break;
        if (r->mode == SERIES_HALFLINE) {
          point = r->a + t;
          weight = h * t;
        } else if (r->mode == SERIES_INTERVAL) {
          // Maps t from 0 to infinity onto the interval from a to b, and the weight includes the
          // derivative (b - a) / (1 + t)^2. With a = 0, b = 1 and t = 1 the point is 0.5 and the
          // weight h / 4.
          point = (r->a + r->b * t) / (1.0 + t);
          weight = h * (r->b - r->a) * t / ((1.0 + t) * (1.0 + t));
        } else {
          return 1;
        }
      }
      // The count doubles until it would pass the ceiling: with the defaults from 10000 to 20000
      // and then to 32767. The raised limit stays in the record for zseriessum2.
      if (count >= *limit) {
        // Extend the direction's count while it stays within the ceiling.
        if (*limit >= ceiling) return 1;
        *limit = *limit > ceiling / 2 ? ceiling : 2 * *limit;
      }
      ++count;
      int32_t oldScale = r->scale;
      double v;
      if (r->fn(r, point, &v) != 0 || r->error != 0) return 1;
      // fn may change r->scale to keep its values in range. What has been summed so far is then
      // multiplied by e^(-change * logScale), so that old and new terms share one scale; a factor
      // that would overflow is a failure.
      if (r->scale != oldScale) {
        double e = -static_cast<double>(r->scale - oldScale) * r->logScale;
        if (e > kExpOverflow) return 1;
        double f = e < kExpUnderflow ? 0.0 : std::exp(e);
        r->sum *= f;
        r->lastTerm *= f;
        t1 *= f;
        t2 *= f;
      }
      double term = zisspecialmiss(v) ? 0.0 : v * weight;
      r->sum += term;
      r->lastTerm = r->term;
      r->term = term;
      // The negated comparison stops on NaN as well as on a sum that has grown too large.
      if (!(std::fabs(r->sum) <= 1.3407807929943e154)) return 1;
      // Three successive terms must be small together, so a single zero crossing does not end the
      // sum. The count check is needed because t1 and t2 start at 0 in each direction.
      if (count >= 3 && std::fabs(term) + std::fabs(t1) + std::fabs(t2) <= r->tolThird * std::fabs(r->sum)) break;
      t2 = t1;
      t1 = term;
    }
  }
  return 0;
}

}  // namespace

int32_t zseriessum(SeriesRec* rec) { return seriesRun(rec, true); }

// Keeps the counts, tolThird and scale already in the record, so zseriessum has to run on it first
// or the caller must fill them in. A new tol takes effect only through zseriessum.
int32_t zseriessum2(SeriesRec* rec) { return seriesRun(rec, false); }
