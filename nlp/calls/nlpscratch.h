// The call's scratch files: the row file, which holds a least-squares
// Jacobian column by column (or row by row), and the matrix file, which
// holds a Hessian module's matrix or NLPQUA's quadratic matrix. Every
// failed transfer is reported and ends the step.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// Sets the first 120 bytes of a zeroed 280-byte open request.
void znlpwfreqinit(void* request, char* nameBuffer);

// Opens a scratch file into *cell (flags 0x82000008); closes it, deleting
// it. Both end the step on failure; closing a null cell does nothing.
void znlpwfopen(void** cell);
void znlpwfclose(void** cell);

// Record k of the row file from v: form 0 the sparse column of m elements
// spaced by stride (non-finite ones set to 0 in v), form 1 the m doubles
// of a column, form 2 the n doubles of a row. Record 0 starts the file.
void znlpwfputrow(NlpState* state, int32_t form, int32_t k, int32_t stride, double* v);

// y = J x (m values) from the row file.
void znlpwfmatvec(NlpState* state, const double* x, double* y);

// A (m x n, row order) = J from the row file.
void znlpwfgetmat(NlpState* state, double* a);

// s[j] = sum over the stored J_ij of J_ij v_i, j = 0 .. k; 0, or -1 at
// the first product or sum that would overflow. w is not read.
int32_t znlpwfcoldots(NlpState* state, int32_t k, const double* w, const double* v, double* s);

// *sum += a b under the overflow guard; 0, or -1 when refused or capped.
int32_t znlpwfaccprod(NlpState* state, double* sum, double w, double a, double b);

// Writes a Hessian module's result (n x n, or nTriplets x 3) and the linear
// part to the matrix file and sets up the Hessian storage from it.
int32_t znlphesssave(NlpState* state, NlpProblem* problem, const double* data);

// Writes bytes to a scratch file; a failure ends the step.
void znlpwfwrite(void* file, const void* data, int64_t bytes);
void znlpwfrewind(void* file);
// Reads bytes from a scratch file; a failure ends the step.
void znlpwfread(void* file, void* data, int64_t bytes);
