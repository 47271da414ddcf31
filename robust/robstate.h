// The work record of one LMS, LTS, MVE or MCD call, with its list of the
// best subsets. The driver clears it, fills it from the options, the data
// and its work memory, and every routine of the estimators reads and
// writes it. Observation indices in it count from 0.
#pragma once

#include <cstdint>

// A coefficient or response label: its length and 32 characters.
struct RobLabel {
  uint16_t length;
  char text[32];
};
static_assert(sizeof(RobLabel) == 34);

struct SubsetSearchState {
  int32_t estimator;          // 0 LMS, 1 LTS (0 for MVE and MCD)
  int32_t clockSeed;          // option 19 > 0: clock seed, exchange draws, tabled factor
  int32_t randomSampling;     // 1 random subsets, 0 all subsets
  int32_t p;                  // coefficients, the intercept included
  int32_t planLimit;          // subset sizes above it use the plan tables' last row
  int32_t noIntercept;        // option 1; 0: the last column of X is ones
  int32_t refineMode;         // 0 none; 1, 2, 3 a refinement of the kept subsets
  int32_t rankDeficiency;
  int32_t lsOption;           // option 3: 2 x (LS before) + (WLS after)
  int32_t covLevel;           // option 8
  int32_t printLevel;         // 0 to 5
  int32_t option2;            // MVE/MCD
  int32_t corrOption;         // option 14
  int32_t extendedOutput;     // MVE/MCD
  int32_t diagLevel;          // resistant diagnostics: 0 none, 1 computed, 2 also printed
  int32_t diagRequest;        // 1 below print level 2, else 2
  int32_t printSetting;       // the host's print mode
  int32_t keptCount;          // best-subset list: 0 to 10 entries
  int32_t startMode;          // 0 search, 1 a start subset, 2 start coefficients
  int32_t altEval;            // option 21: fit by LU instead of QR
  int32_t subdatasets;        // option 16
  int32_t subdatasetSize;     // option 17
  int32_t fastLts;            // FAST-LTS runs instead of the subset search
  int32_t fastLtsCount;
  int32_t labelWidth;         // the longest coefficient label
  int32_t n;
  int32_t seed;               // option 20, in and out
  int32_t packedSize;         // p(p+1)/2
  int32_t h;
  int32_t subsetsConsidered;
  int32_t singularSubsets;
  int32_t weightCount;        // observations of weight 1
  int32_t requestedSubsets;   // option 5
  int32_t xStride;            // row stride of X, in doubles
  int32_t yStride;
  int32_t intWorkSize;
  int32_t doubleWorkSize;
  double tolerance;           // option 12
  double responseScale;
  double responseShift;
  double fraction;            // option 18
  double consistency;         // the consistency factor
  double cutoff;              // option 11
  double zeroTol;             // option 13
  double bestSubsetCrit;      // criterion of the best subset
  double bestCrit;            // lowest criterion so far; later the final robust scale
  double prelimScale;
  double robustRsq;
  double rss;
  double lsSigma;
  double lsRsq;
  double weightFraction;
  double fValue;
  double mcdOption13;
  double mcdCutoff;
  double mcdBestCrit;
  double mcdBestScale;
  double worstKeptCrit;       // best-subset list: the last kept criterion
  double madConst;            // 1 / Phi^-1(0.75)
  double meanDevConst;        // 1 / sqrt(2 / pi)
  RobLabel* labels;           // p + 1: the coefficients, then the response
  int32_t* subset;            // the subset being evaluated
  int32_t* complement;        // n - p indices not in it
  int32_t* bestSubset;        // p indices of the best subset
  int32_t* keptSubsets;       // best-subset list: 10 rows of the subset width
  int32_t* intWork;
  double* x;                  // n rows of xStride; the intercept column last
  double* y;
  double* colLocations;       // p
  double* colScales;          // p
  double* bestCoef;           // p: coef row 1
  double* weights;            // n: wgt row 1
  double* residuals;          // n: wgt row 2
  double* resDiag;            // n: wgt row 3
  double* mcdRows[4];
  double* lsCoef;             // p
  double* stdErrors;          // p
  double* lsResiduals;        // n: wgt row 4
  double* squareWork;         // p x p
  double* packedWork;         // follows the square work matrix
  double* savedQ;
  double* savedR;
  double* packedR;
  double* trialCoef;          // p
  double* lsCoefCopy;         // p
  double* keptCrit;           // best-subset list: 10 criteria
  double* work;               // 2n
  void* manager;              // the call's output manager
  void* instance;             // the output instance of the table being written
  void* iterHist0;
  void* iterHist1;
  void* tables[6];            // factoid, diagnostics, estimates, residual tables, ...
  double* fastWork;           // FAST-LTS: its data copies, residuals and lists
};

// Table handles kept in SubsetSearchState::tables.
enum RobTableSlot : int32_t {
  ROB_T_FACTOID = 0,
  ROB_T_DIAGNOSTICS = 1,
  ROB_T_ESTIMATES = 2,
  ROB_T_RESIDUALS = 3,
};

constexpr double ROB_BIG = 1.7976931348623157e308;
constexpr int32_t ROB_KEPT_MAX = 10;
// An estimator that BREAK or an end signal stopped (zattnstop).
constexpr int32_t ROB_STOPPED = -90;

// The estimator: 0 success, 1 exact fit, negative failures, 100 + the
// status of the one-variable road.
int32_t zroblmscore(SubsetSearchState* s);

// The one-variable road (p = 1 with an intercept): 100 + its status.
int32_t zroblmsloc(SubsetSearchState* s);

// The criterion of the coefficients theta (in and out): the h-th smallest
// |residual| for LMS, sqrt(mean of the h smallest squared residuals) for
// LTS; with adjust and an intercept the intercept is fitted exactly first.
// Residuals go to s->residuals.
double zrobcrit(SubsetSearchState* s, int32_t adjust, double* theta);

// Exchange refinements of the kept subsets: every member against every
// outside observation (1), in the order of the residuals with an early
// end (2), or the members of largest and the candidates of smallest
// residual only (3). Results in the record.
void zrobrefine1(SubsetSearchState* s);
void zrobrefine2(SubsetSearchState* s);
void zrobrefine3(SubsetSearchState* s);

// Residual tables: kind 0 LS, 1 LMS/LTS, 2 WLS.
void zrobrestab(SubsetSearchState* s, int32_t kind);

// The DistrRes summary of count values (reordered); the third argument is
// not read.
void zrobresdistr(SubsetSearchState* s, int32_t count, int32_t ignored, double* values, int32_t message);

// The subset search: 1 when an exact fit stopped it.
int32_t zrobsubsearch(SubsetSearchState* s, int32_t* refineMode);
void zrobsubplan(SubsetSearchState* s, int32_t k);
int32_t zrobbinom(int32_t k, int32_t n);
// The largest n whose subsets of k are all enumerated by default (0: none).
int32_t zrobplanallupto(int32_t k);
// k distinct indices in 0 .. n-1 from the 16-bit generator: the count
// drawn, k, or n when k exceeds it.
int32_t zrobdrawsub(int32_t k, int32_t n, int32_t* seed, int32_t* out);
// One member of the subset of k exchanged for an index outside it: 0, or
// -1 (subset unchanged, both indices -1) when k >= n leaves none outside.
int32_t zrobswapdraw(int32_t k, int32_t n, int32_t* seed, int32_t* subset, int32_t* newIndex, int32_t* oldIndex);
int32_t zrobnextcomb(int32_t k, int32_t n, int32_t* subset, int32_t* newIndex, int32_t* oldIndex);
int32_t zrobsubfit(SubsetSearchState* s, double* criterion);
int32_t zrobqrext(int32_t p, int32_t k, double* row, double* q, double* r, double* work);
int32_t zrobtrifwd(int32_t p, const double* r, double* b);
void zrobbestins(SubsetSearchState* s, int32_t widthFlag, double q);
void zrobsortint(int32_t ignored, int32_t n, int32_t* a);
void zrobsortdix(int32_t direction, int32_t n, int32_t* index, double* keys);
// A seed the uniform generator can advance: a multiple of 2^31 - 1 would
// stay 0 for good, so it takes the host's time seed instead.
uint32_t zrobusableseed(int32_t seed);

// Residuals, final scale and weights of the best coefficients (mode 1), or
// the count of exactly fitted observations (mode 0).
void zrobweights(SubsetSearchState* s, int32_t ignored1, int32_t ignored2, int32_t mode, double* scaleOut, double s0);
// The coefficients back to the units of the data: kind 1 the robust fit,
// other kinds the least-squares fit.
void zrobunstd(SubsetSearchState* s, int32_t kind);
// The weighted least-squares fit of the standardised data: 0, or 1 when
// X'WX was singular and the SWEEP gave a generalised inverse.
int32_t zrobwls(SubsetSearchState* s);
// The same for one regressor without an intercept.
void zrobwls1(SubsetSearchState* s);
// The covariance matrix and standard errors of the least-squares fit back
// in the units of the data (nothing at covariance level 0).
void zrobcovunstd(SubsetSearchState* s);
// The estimates table and fit lines of a fit before (kind 0) or after
// (kind 2) the robust one; nothing at print level 0.
void zrobparmest(SubsetSearchState* s, int32_t kind);
// R-squared and F of the least-squares fit with the residual sum of squares rss.
void zrobrsqf(SubsetSearchState* s, int32_t kind, double rss);
// P(F(df1, df2) > f): -1 for bad arguments, -2 when it cannot be computed.
double zrobfprob(double f, double df1, double df2);
// Robust standardisation: 0, or -1 when a variable has no spread.
int32_t zrobstdize(SubsetSearchState* s);
// The LMS/LTS report.
void zroblmsrep(SubsetSearchState* s);
