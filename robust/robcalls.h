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

// MAD's method codes.
enum RobScaleMethod : int32_t { ROB_MAD = 0, ROB_NMAD = 1, ROB_SN = 2, ROB_QN = 3 };

// The k-th smallest (k from 1) of the n values a, by Hoare's partition
// selection in place (Wirth's FIND).
double zrobkthsmall(double* a, int32_t n, int32_t k);

// The median of n >= 1 values (reordered).
double zrobmedian(double* a, int32_t n);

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
