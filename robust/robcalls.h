// The callbacks of the robust module and its scale kernels.
#pragma once

#include <cstdint>

struct ValueDesc;

// ModuleFn callbacks: args[0 .. *nargs-1] are the inputs.
int32_t zrobmad(ValueDesc** args, int32_t* nargs);
int32_t zroblms(ValueDesc** args, int32_t* nargs);
int32_t zroblts(ValueDesc** args, int32_t* nargs);
int32_t zrobmve(ValueDesc** args, int32_t* nargs);
int32_t zrobmcd(ValueDesc** args, int32_t* nargs);

// The driver of LMS (estimator 0) and LTS (1).
int32_t zroblmsdrv(int32_t estimator, ValueDesc** args, int32_t nargs);

// MAD's method codes.
enum RobScaleMethod : int32_t { ROB_MAD = 0, ROB_NMAD = 1, ROB_SN = 2, ROB_QN = 3 };

// Order statistics. zrobkthsmall: the (k+1)-th smallest of x[0 .. n-1], by
// Hoare's partition selection in place (Wirth's FIND).
double zrobkthsmall(int32_t k, int32_t n, double* x);

// out[0] = the median of the n values x; with quartiles not 0, out[0..2] =
// first quartile, median, third quartile (the medians of the n/2 smallest
// and of the n/2 values from position n/2 on). Reorders x.
void zrobmedquart(int32_t quartiles, int32_t n, double* x, double* out);

// The median of n >= 1 values (reordered).
double zrobmedian(double* a, int32_t n);

// Shell sort ascending; the first argument is not read.
void zrobsortd(int32_t ignored, int32_t n, double* x);

// The same ascending order by radix passes, with n doubles of work.
void zrobsortdw(int32_t n, double* x, double* work);

// Exact one-dimensional LMS of n sorted values: the midpoint of the shortest
// window of h (ties within zeroTol: the middle one of them) and half its
// length times factor. list holds up to n - h + 1 midpoints.
void zroblms1d(int32_t h, double zeroTol, double factor, int32_t n, const double* x, double* list,
               double* location, double* scale);

// Exact one-dimensional LTS of n sorted values: the mean of the window of h
// with the least sum of squares (the first of equal ones) and
// sqrt(SS / h) times factor.
void zroblts1d(int32_t h, double factor, int32_t n, const double* x, double* location, double* scale);

// The location of that fit alone, bit for bit, in time linear in n where
// one window is surely the least (zroblts1dfast: true, *location set),
// else by zroblts1d.
bool zroblts1dfast(int32_t h, int32_t n, const double* x, double* location);
double zroblts1dloc(int32_t h, int32_t n, const double* x);

// The breakdown value in percent of h of n with p coefficients; 1 when it
// is the highest the size allows.
int32_t zrobbdpct(int32_t h, int32_t n, int32_t p, double* percent);

// MAD (normalise 0) or MAD / Phi^-1(0.75) (normalise 1) of the m values v;
// v is reordered. 0 for m < 2.
double zrobscalemad(int32_t normalise, int32_t m, double* v);

// Sn of the m values v (sorted in place); a receives m doubles of work.
double zrobscalesn(int32_t m, double* v, double* a);

// Qn of the m values v (sorted in place). work: 3m doubles; iwork: 6m
// 32-bit integers.
double zrobscaleqn(int32_t m, double* v, double* work, int32_t* iwork);

// The method named by an 8-character upper-case field: -1 when it names none.
int32_t zrobmethod(const char* field8);
