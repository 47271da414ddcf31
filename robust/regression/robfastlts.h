// FAST-LTS: concentration steps from random trial subsamples, inside
// subdatasets and their merged set for large n, and the ten best solutions
// iterated on all observations; its fits and the exact LTS intercept.
#pragma once

#include <cstdint>

#include "robust/robstate.h"

struct HkObject;

// A text line of the FAST reports (280 = skip when positive, 371 = indent,
// centred); the text is released.
void zrobfastline(void* manager, HkObject* text, int32_t skip, int32_t indent);

// The plan of a FAST search as its opening report gives it: k rows per
// trial subsample, g subdatasets (0: none) of sizes[0 .. g-1] forming a
// merged set of merged rows, perGroup starts in each, or planned starts.
struct RobFastPlan {
  int32_t h, n, k, g, merged, perGroup, planned;
  bool withSub, enumerate, bigSplit;
  const int32_t* sizes;
};

// The plan of FAST-LTS for n rows of p coefficients with coverage h and
// the options K (subdatasets) and size: the subdatasets used (their sizes
// to sizes, room for min(K, n / size)), the starts, the coverages h1 in a
// subdataset and h2 in the merged set, and the final stage's finalists
// and concentration steps. A subdataset whose coverage h1 would fall
// short of p could fit no concentration step: the subdatasets then grow
// to the smallest size whose coverage reaches p (size: that size, widened:
// true), and there are none when the rows cannot make two of them.
struct RobLtsPlan {
  RobFastPlan base;
  int32_t h1, h2, finalists, finalSteps;
  int32_t size, shortH1;  // the subdataset size used; the option's h1 when widened
  bool widened;
};
void zrobltsplan(int32_t n, int32_t p, int32_t h, int32_t subdatasets, int32_t size, int32_t* sizes,
                 RobLtsPlan* out);

// The opening report at print level 5: the log lines of the plan, line
// 488 and the SizeSubData row (work: room for g doubles beyond 64).
void zrobfastopening(void* manager, const RobFastPlan& plan, double* work);

// "Merged Set of m Observations" (merged) or "Entire Set of m
// Observations" into text (120 characters).
void zrobmergedtext(bool merged, int64_t m, char* text);

// The LTS coefficients of the standardised data in s (estimator 1, h < n):
// the winner goes to s->bestCoef, sqrt(Q / h) to s->bestCrit, the best
// half from 1 ascending to s->intWork[0 .. h-1]. *refineMode = 0. Returns
// 0, or -1 when no start gave a solution (every trial subsample or h-subset
// singular).
int32_t zrobfastlts(SubsetSearchState* s, int32_t* refineMode);

// The exact LTS intercept shift for the m residuals r with coverage hs:
// the location of the window of hs sorted residuals with the least spread,
// over all windows, or (block not 0 and m - hs > 200) over moving blocks
// of windows around the residuals nearest 0. Scratch: sorted, a, c, L (m
// doubles each), idx, idx2 (m integers each); *blocks (or null) receives
// the number of blocks evaluated (0: the full search).
double zrobltsintercept(SubsetSearchState* s, const double* r, int32_t m, int32_t hs, int32_t block, double* sorted,
                        double* a, double* c, double* L, int32_t* idx, int32_t* idx2, int32_t* blocks);

// The report's lines and matrix of the best half.
void zrobbesthalf(SubsetSearchState* s);

// Room FAST-LTS needs beyond the record's usual areas for n rows of p
// coefficients and the option values K (subdatasets) and size: doubles in
// s->fastWork, and 32-bit integers in s->intWork.
int64_t zrobfastltsdoubles(int32_t n, int32_t p, int32_t subdatasets, int32_t size);
int64_t zrobfastltsints(int32_t n, int32_t p, int32_t subdatasets, int32_t size);

// Least squares of m augmented rows (p regressors, then the response) by
// the normal equations scaled to a unit diagonal: the coefficients go to
// s->lsCoef. 0, 1 when a regressor column is zero, else the count of
// negligible pivots.
int32_t zroblsfit(SubsetSearchState* s, const double* rows, int32_t m, int32_t p);

// One-dimensional LTS of m sorted values with windows of h: L[0] the mean
// of the middle one of the windows of least spread (the upper middle for
// an even count), *best the first of them, *scale factor * sqrt(Q / h).
// Window sums and squares use s->work. Returns 0.
int32_t zroblts1dtie(SubsetSearchState* s, double factor, const double* x, double* L, double* scale, int32_t h,
                     int32_t m, int32_t* best);

// 1 when every exponent bit of v is set (missing, infinite or NaN).
int32_t zrobnotfinite(double v);

// The (k+1)-th smallest of a[0 .. n-1] by Hoare's selection, carrying in
// ix the starting positions of the values (ix is set to 0 .. n-1 first).
double zrobkthsmallix(int32_t k, int32_t n, double* a, int32_t* ix);

// k distinct numbers in 0 .. n-1 from the uniform generator on *seed (a
// seed the generator cannot advance takes the host's time seed). Returns
// the count drawn: k, or n when k exceeds it.
int32_t zrobdrawuni(int32_t k, int32_t n, int32_t* seed, int32_t* out);
