// The second family of the probability library: the error functions, the
// inverse Gaussian law, normal intervals, the noncentral chi-square law,
// record-driven gamma, beta, noncentral chi-square and normal-mixture
// evaluators that work on the log scale and invert themselves through one
// root search, and summation of series and quadratures by callback.
//
// All members are pure functions of their arguments and records: no static
// state, no allocation. Records belong to the caller.
#pragma once

#include <cstdint>

// Mode bits of the record-driven members.
inline constexpr uint32_t PROB_MODE_CDF = 1;       // log lower and log upper tails at x
inline constexpr uint32_t PROB_MODE_DENSITY = 2;   // log density at x
inline constexpr uint32_t PROB_MODE_INVERT_P = 4;  // x from the lower-tail probability p
inline constexpr uint32_t PROB_MODE_INVERT_Q = 8;  // x from the upper-tail probability q

// The largest probability the inversions accept.
inline constexpr double kProbInvertMax = 0.9999999894632878;
// The error code of zprobinvert for a missing target or a start below the bound.
inline constexpr int32_t PROBINV_BAD_START = 12345677;

double zerf(double x);
double zerfc(double x);
double zexpm1(double x);

// The inverse Gaussian distribution function with mean 1 and shape lambda.
double zinvgausscdf(double x, double lambda);

// Phi(x) - Phi(y), given d = x - y; from the upper tails when both are
// positive, by its Taylor series in d when |d| < 1e-4.
double znormdiff(double x, double y, double d);

// The noncentral chi-square distribution function as a Poisson mixture of
// incomplete gammas. Status 1 for bad arguments (both outputs missing), a
// failure of zgammainc or an unusable start; -1 after 1000 terms.
int32_t zncchi2cdf(double x, double df, double nc, double* lower, double* upper);

// The log of the gamma density; status 1 for x < 0 or shape <= 0. At x = 0
// it is 0 for shape 1 and the missing value otherwise.
int32_t zlgammadens(double x, double shape, double* out);

// ln I_nu(z), the modified Bessel function of the first kind, nu > -1, z >= 0.
double zlogbesseli(double nu, double z);

struct ProbInvRec;
using ProbInvCallback = int32_t (*)(ProbInvRec*);

// The common root search: finds x where the probability that the
// evaluation callback writes through prob meets the target read from it.
struct ProbInvRec {
  int32_t targetKind;  // 0 the lower-tail probability p, 1 ln p, 2 ln q
  int32_t interpKind;  // 1 linear in x, 2 linear in ln x
  int32_t error;       // 0, 1 or PROBINV_BAD_START
  int32_t state;       // 0 before the first call
  double tol;          // relative tolerance in x, floored at 1.053671212772351e-08
  double probTol;      // tolerance of the transformed probability
  double* prob;        // the probability field of the record being searched
  double probAt;       // the clamped probability at the current point
  double valueAt;      // transformed values (logits of the lower tail)
  double valueLo;
  double valueHi;
  double target;      // transformed target
  double targetRead;  // the target as read at the start
  double stepUp;      // step factor while below the target (> 1)
  double stepDown;    // step factor while above it (< 1)
  double x;
  double xLo;
  double xHi;
  double lowerBound;
  int32_t done;
  int32_t allowHalving;
  ProbInvCallback start;
  ProbInvCallback eval;
  void* context;  // the distribution record
};

int32_t zprobinvert(ProbInvRec* rec);

struct NcChi2Rec {
  double p;
  double x;
  double df;  // in (1e-8, 2147483647]
  double nc;  // >= 0
  double logLower;
  double logUpper;
  double logDensity;
  double tol;  // floored at 8.881784197001256e-16
  double q;
  uint32_t mode;
  double stepUp;
  double stepDown;
  int32_t setUp;
  double mean;    // df + nc
  double spread;  // sqrt(2 (df + 2 nc))
  double scaleFloor;
};

struct GammaDistRec {
  uint32_t mode;
  double p;
  double x;
  double shape;
  double logLower;
  double logUpper;
  double logDensity;
  double tol;  // floored at 8.881784197001256e-16
  double stepUp;
  double stepDown;
  double scaleFloor;
  double q;
};

struct BetaDistRec {
  uint32_t mode;
  double x;
  double a;
  double b;
  double logLower;
  double logUpper;
  double logDensity;
  double tol;  // floored at 5.551115123125785e-16
  double p;
  int32_t setUp;
  double mean;
  double spread;
  double q;
};

struct NormMixRec {
  uint32_t flags;  // bit 0: prepared (weights normalized, sorted by mean)
  int32_t mode;    // 2 quantile from p, 4 quantile from q, otherwise evaluate at x
  int32_t state;   // which tail the quantile search follows
  double x;
  double target;
  double p;
  double q;
  int32_t n;
  double* weights;
  double* means;
  double* sds;
  double logLower;
  double logUpper;
  double logDensity;
};

int32_t zncchi2dist(NcChi2Rec* rec);
int32_t zgammadist(GammaDistRec* rec);
int32_t zbetadist(BetaDistRec* rec);
// 0; n + i for a negative weight i, 2n + i for a negative standard
// deviation i, 10n when no weight is positive; 1 from an evaluation; 1000
// for an inconsistent search state.
int32_t znormmix(NormMixRec* rec);

// Members used by the drivers.
int32_t zbetadistcdf(BetaDistRec* rec);
int32_t zbetadistquant(BetaDistRec* rec);
int32_t zncchi2logcdf(double x, double df, double nc, double* logLower, double* logUpper);
int32_t zncchi2dens(double x, double df, double nc, double* logDensity);

struct SeriesRec;
// Writes the term at point into *term; nonzero is a failure. May change the
// record's power scale: the term is then in units of exp(scale * logScale).
using SeriesTermFn = int32_t (*)(SeriesRec* rec, double point, double* term);

inline constexpr int32_t SERIES_INDICES = 1;    // f(k), integer k in [a, b], from k = start
inline constexpr int32_t SERIES_HALFLINE = 2;   // integral of f over [a, inf)
inline constexpr int32_t SERIES_INTERVAL = 3;   // integral of f over [a, b]

struct SeriesRec {
  double sum;
  double tol;
  double tolThird;
  double term;
  double lastTerm;
  double a;
  double b;
  double start;   // the first index (mode 1) or the first grid step t (modes 2, 3)
  double factor;  // the grid's ratio (modes 2, 3)
  int32_t countBelow;
  int32_t countAbove;
  int32_t ceiling;  // 0: 32767
  int32_t error;    // set by the callback to stop with status 1
  int32_t mode;
  SeriesTermFn fn;
  void* context;
  int32_t scale;
  double logScale;
};

int32_t zseriessum(SeriesRec* rec);
int32_t zseriessum2(SeriesRec* rec);
