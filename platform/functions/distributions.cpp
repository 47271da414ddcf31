// CDF, PDF, SDF and QUANTILE: a distribution's name, the value (or the
// probability, for QUANTILE) and the distribution's parameters. The
// distributions themselves are computed by the standalone mathematics
// library of R; this file names them, checks their parameters and maps the
// calls.
//
// Argument 1 is the name, argument 2 the value, argument 3 on the
// parameters. A parameter out of its range refuses that argument; a value
// outside the support where the answer is not defined (a probability
// outside [0, 1], a quantile that is infinite) refuses argument 2.
#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/functions/library.h"

#define MATHLIB_STANDALONE 1
#include <Rmath.h>

namespace {

enum class Kind { Cdf, Pdf, Sdf, Quantile };

// What a parameter may be.
enum class Rule {
  Any,        // any number
  Positive,   // > 0
  NonNeg,     // >= 0
  Prob,       // in [0, 1]
  ProbPos,    // in (0, 1]
  Count,      // whole, >= 0
};

constexpr int kMaxParams = 3;

struct Params {
  double v[kMaxParams];
  int given;  // parameters the program gave (the rest hold defaults)
};

// One distribution: its names, its parameters, and the four answers. For
// a discrete distribution x is already whole for PDF and floored for the
// CDF and SDF.
struct Dist {
  std::string_view name;
  std::string_view alias;
  int minParams;
  int maxParams;
  Rule rules[kMaxParams];
  double defaults[kMaxParams];
  bool discrete;
  double (*eval)(Kind kind, double x, const Params& p);
};

// lower: 1 for the CDF, 0 for the SDF.
int lowerTail(Kind k) { return k == Kind::Sdf ? 0 : 1; }

double normal(Kind k, double x, const Params& p) {
  if (k == Kind::Pdf) return dnorm(x, p.v[0], p.v[1], 0);
  if (k == Kind::Quantile) return qnorm(x, p.v[0], p.v[1], 1, 0);
  return pnorm(x, p.v[0], p.v[1], lowerTail(k), 0);
}

double studentT(Kind k, double x, const Params& p) {
  bool nc = p.given > 1 && p.v[1] != 0;
  if (k == Kind::Pdf) return nc ? dnt(x, p.v[0], p.v[1], 0) : dt(x, p.v[0], 0);
  if (k == Kind::Quantile) return nc ? qnt(x, p.v[0], p.v[1], 1, 0) : qt(x, p.v[0], 1, 0);
  return nc ? pnt(x, p.v[0], p.v[1], lowerTail(k), 0) : pt(x, p.v[0], lowerTail(k), 0);
}

double chiSquare(Kind k, double x, const Params& p) {
  bool nc = p.given > 1 && p.v[1] != 0;
  if (k == Kind::Pdf) return nc ? dnchisq(x, p.v[0], p.v[1], 0) : dchisq(x, p.v[0], 0);
  if (k == Kind::Quantile) return nc ? qnchisq(x, p.v[0], p.v[1], 1, 0) : qchisq(x, p.v[0], 1, 0);
  return nc ? pnchisq(x, p.v[0], p.v[1], lowerTail(k), 0) : pchisq(x, p.v[0], lowerTail(k), 0);
}

double fisherF(Kind k, double x, const Params& p) {
  bool nc = p.given > 2 && p.v[2] != 0;
  if (k == Kind::Pdf) return nc ? dnf(x, p.v[0], p.v[1], p.v[2], 0) : df(x, p.v[0], p.v[1], 0);
  if (k == Kind::Quantile) return nc ? qnf(x, p.v[0], p.v[1], p.v[2], 1, 0) : qf(x, p.v[0], p.v[1], 1, 0);
  return nc ? pnf(x, p.v[0], p.v[1], p.v[2], lowerTail(k), 0) : pf(x, p.v[0], p.v[1], lowerTail(k), 0);
}

double betaDist(Kind k, double x, const Params& p) {
  if (k == Kind::Pdf) return dbeta(x, p.v[0], p.v[1], 0);
  if (k == Kind::Quantile) return qbeta(x, p.v[0], p.v[1], 1, 0);
  return pbeta(x, p.v[0], p.v[1], lowerTail(k), 0);
}

double gammaDist(Kind k, double x, const Params& p) {
  if (k == Kind::Pdf) return dgamma(x, p.v[0], p.v[1], 0);
  if (k == Kind::Quantile) return qgamma(x, p.v[0], p.v[1], 1, 0);
  return pgamma(x, p.v[0], p.v[1], lowerTail(k), 0);
}

double exponential(Kind k, double x, const Params& p) {
  if (k == Kind::Pdf) return dexp(x, p.v[0], 0);
  if (k == Kind::Quantile) return qexp(x, p.v[0], 1, 0);
  return pexp(x, p.v[0], lowerTail(k), 0);
}

double uniform(Kind k, double x, const Params& p) {
  if (!(p.v[0] < p.v[1])) return NAN;
  if (k == Kind::Pdf) return dunif(x, p.v[0], p.v[1], 0);
  if (k == Kind::Quantile) return qunif(x, p.v[0], p.v[1], 1, 0);
  return punif(x, p.v[0], p.v[1], lowerTail(k), 0);
}

double lognormal(Kind k, double x, const Params& p) {
  if (k == Kind::Pdf) return dlnorm(x, p.v[0], p.v[1], 0);
  if (k == Kind::Quantile) return qlnorm(x, p.v[0], p.v[1], 1, 0);
  return plnorm(x, p.v[0], p.v[1], lowerTail(k), 0);
}

double weibull(Kind k, double x, const Params& p) {
  if (k == Kind::Pdf) return dweibull(x, p.v[0], p.v[1], 0);
  if (k == Kind::Quantile) return qweibull(x, p.v[0], p.v[1], 1, 0);
  return pweibull(x, p.v[0], p.v[1], lowerTail(k), 0);
}

double cauchy(Kind k, double x, const Params& p) {
  if (k == Kind::Pdf) return dcauchy(x, p.v[0], p.v[1], 0);
  if (k == Kind::Quantile) return qcauchy(x, p.v[0], p.v[1], 1, 0);
  return pcauchy(x, p.v[0], p.v[1], lowerTail(k), 0);
}

double logistic(Kind k, double x, const Params& p) {
  if (k == Kind::Pdf) return dlogis(x, p.v[0], p.v[1], 0);
  if (k == Kind::Quantile) return qlogis(x, p.v[0], p.v[1], 1, 0);
  return plogis(x, p.v[0], p.v[1], lowerTail(k), 0);
}

// Binomial: m successes in n trials of probability p (parameters p, n).
double binomial(Kind k, double x, const Params& p) {
  if (k == Kind::Pdf) return dbinom(x, p.v[1], p.v[0], 0);
  if (k == Kind::Quantile) return qbinom(x, p.v[1], p.v[0], 1, 0);
  return pbinom(x, p.v[1], p.v[0], lowerTail(k), 0);
}

double poisson(Kind k, double x, const Params& p) {
  if (k == Kind::Pdf) return dpois(x, p.v[0], 0);
  if (k == Kind::Quantile) return qpois(x, p.v[0], 1, 0);
  return ppois(x, p.v[0], lowerTail(k), 0);
}

// Negative binomial: m failures before the n-th success of probability p.
double negBinomial(Kind k, double x, const Params& p) {
  if (k == Kind::Pdf) return dnbinom(x, p.v[1], p.v[0], 0);
  if (k == Kind::Quantile) return qnbinom(x, p.v[1], p.v[0], 1, 0);
  return pnbinom(x, p.v[1], p.v[0], lowerTail(k), 0);
}

// Geometric: m failures before the first success of probability p.
double geometric(Kind k, double x, const Params& p) {
  if (k == Kind::Pdf) return dgeom(x, p.v[0], 0);
  if (k == Kind::Quantile) return qgeom(x, p.v[0], 1, 0);
  return pgeom(x, p.v[0], lowerTail(k), 0);
}

// Hypergeometric: x items of R marked ones in a sample of n from N.
double hypergeometric(Kind k, double x, const Params& p) {
  double N = p.v[0], R = p.v[1], n = p.v[2];
  if (R > N || n > N) return NAN;
  if (k == Kind::Pdf) return dhyper(x, R, N - R, n, 0);
  if (k == Kind::Quantile) return qhyper(x, R, N - R, n, 1, 0);
  return phyper(x, R, N - R, n, lowerTail(k), 0);
}

using R = Rule;
constexpr Dist kDists[] = {
    {"NORMAL", "GAUSS", 0, 2, {R::Any, R::Positive}, {0, 1}, false, normal},
    {"T", "", 1, 2, {R::Positive, R::Any}, {0, 0}, false, studentT},
    {"CHISQ", "CHISQUARE", 1, 2, {R::Positive, R::NonNeg}, {0, 0}, false, chiSquare},
    {"F", "", 2, 3, {R::Positive, R::Positive, R::NonNeg}, {0, 0, 0}, false, fisherF},
    {"BETA", "", 2, 2, {R::Positive, R::Positive}, {0, 0}, false, betaDist},
    {"GAMMA", "", 1, 2, {R::Positive, R::Positive}, {0, 1}, false, gammaDist},
    {"EXPONENTIAL", "EXPO", 0, 1, {R::Positive}, {1}, false, exponential},
    {"UNIFORM", "", 0, 2, {R::Any, R::Any}, {0, 1}, false, uniform},
    {"LOGNORMAL", "", 0, 2, {R::Any, R::Positive}, {0, 1}, false, lognormal},
    {"WEIBULL", "", 1, 2, {R::Positive, R::Positive}, {0, 1}, false, weibull},
    {"CAUCHY", "", 0, 2, {R::Any, R::Positive}, {0, 1}, false, cauchy},
    {"LOGISTIC", "", 0, 2, {R::Any, R::Positive}, {0, 1}, false, logistic},
    {"BINOMIAL", "", 2, 2, {R::Prob, R::Count}, {0, 0}, true, binomial},
    {"POISSON", "", 1, 1, {R::NonNeg}, {0}, true, poisson},
    {"NEGBINOMIAL", "", 2, 2, {R::ProbPos, R::Positive}, {0, 0}, true, negBinomial},
    {"GEOMETRIC", "", 1, 1, {R::ProbPos}, {0}, true, geometric},
    {"HYPERGEOMETRIC", "", 3, 3, {R::Count, R::Count, R::Count}, {0, 0, 0}, true, hypergeometric},
};

bool ruleHolds(Rule r, double v) {
  switch (r) {
    case Rule::Any: return true;
    case Rule::Positive: return v > 0;
    case Rule::NonNeg: return v >= 0;
    case Rule::Prob: return v >= 0 && v <= 1;
    case Rule::ProbPos: return v > 0 && v <= 1;
    case Rule::Count: return v >= 0 && std::floor(v) == v;
  }
  return false;
}

bool sameName(std::string_view text, std::string_view name) {
  if (name.empty() || text.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != name[i]) return false;
  }
  return true;
}

const Dist* findDist(std::string_view text) {
  // Leading and trailing blanks do not count.
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  for (const Dist& d : kDists) {
    if (sameName(text, d.name) || sameName(text, d.alias)) return &d;
  }
  return nullptr;
}

// A matrix of values with one name asks the same name for every element:
// the last answer is kept, keyed on the text itself.
const Dist* cachedDist(std::string_view text) {
  struct Cache {
    char text[32];
    size_t length = SIZE_MAX;
    const Dist* dist = nullptr;
  };
  static thread_local Cache cache;
  if (text.size() == cache.length && std::memcmp(text.data(), cache.text, text.size()) == 0) return cache.dist;
  const Dist* d = findDist(text);
  if (text.size() <= sizeof cache.text) {
    std::memcpy(cache.text, text.data(), text.size());
    cache.length = text.size();
    cache.dist = d;
  }
  return d;
}

int32_t refuse(const HkLibResult& r, int32_t argNo) {
  r.setNum(hkLibMissing());
  return hkLibRefused(argNo);
}

int32_t distribution(const HkLibArgs& a, const HkLibResult& r, Kind kind) {
  if (!a.isChar(0)) return refuse(r, 1);
  const Dist* d = cachedDist(a.text(0));
  if (d == nullptr) return refuse(r, 1);
  double m;
  if (hkLibFirstMissing(a, &m)) {
    r.setNum(m);
    return 0;
  }
  if (!a.isNum(1)) return refuse(r, 2);
  int given = a.count() - 2;
  if (given > d->maxParams) return refuse(r, 3 + d->maxParams);
  Params p{};
  p.given = given;
  for (int k = 0; k < d->maxParams; ++k) {
    if (k < given && a.isNum(2 + k)) {
      p.v[k] = a.num(2 + k);
      if (!ruleHolds(d->rules[k], p.v[k])) return refuse(r, 3 + k);
    } else if (k < d->minParams) {
      return refuse(r, 3 + k);  // a required parameter was not given
    } else {
      p.v[k] = d->defaults[k];
    }
  }
  double x = a.num(1);
  if (kind == Kind::Quantile) {
    if (!(x >= 0 && x <= 1)) return refuse(r, 2);
  } else if (d->discrete) {
    if (kind == Kind::Pdf && std::floor(x) != x) {
      r.setNum(0);
      return 0;
    }
    x = std::floor(x);
  }
  double y = d->eval(kind, x, p);
  if (!std::isfinite(y)) return refuse(r, std::isnan(y) ? 3 : 2);
  r.setNum(y);
  return 0;
}

int32_t fnCdf(const HkLibArgs& a, const HkLibResult& r) { return distribution(a, r, Kind::Cdf); }
int32_t fnPdf(const HkLibArgs& a, const HkLibResult& r) { return distribution(a, r, Kind::Pdf); }
int32_t fnSdf(const HkLibArgs& a, const HkLibResult& r) { return distribution(a, r, Kind::Sdf); }
int32_t fnQuantile(const HkLibArgs& a, const HkLibResult& r) { return distribution(a, r, Kind::Quantile); }

// The name, then numbers.
constexpr uint32_t kTypes = AT_CHARACTER | (AT_NUMERIC << AT_BITS);

constexpr HkLibRow kRows[] = {
    {"CDF", 2, 2 + kMaxParams, kTypes, false, fnCdf},
    {"PDF", 2, 2 + kMaxParams, kTypes, false, fnPdf},
    {"SDF", 2, 2 + kMaxParams, kTypes, false, fnSdf},
    {"QUANTILE", 2, 2 + kMaxParams, kTypes, false, fnQuantile},
};

}  // namespace

std::span<const HkLibRow> hkLibDistributionRows() { return kRows; }
