// Solves and products with a lower-triangular factor L, dense (column
// major, leading dimension lda) or packed (the lower triangle by rows):
//   code = 10 (product) + 4 (packed) + k, k = 1 L' with right-hand sides as
//   rows of B, 2 L with them as rows, 3 L' as columns, 4 L as columns.
// Solves (1-8): L' z = b then x[perm[i]] = z[i] (odd codes), or L x = c with
// c[i] = b[perm[i]] (even codes); a zero diagonal element makes its
// component 0 and is counted. Products (11-18): z = L' b then the output
// permutation (odd), or x = L c (even). D, when given, replaces the stored
// diagonal. Element i of right-hand side j is B[j + i ldb] (row codes) or
// B[i + j ldb] (column codes); of result j, X[i + j ldx]. Every code works
// in place (X = B) without perm; with perm the even codes need X apart
// from B and the odd ones need work (n doubles).
// Result: -1 for an undefined code (or an odd code with perm and no work);
// for the solves the zero-pivot count over all right-hand sides divided by
// m; 0 otherwise.
#pragma once

#include <cstdint>

int32_t znlppackop(int32_t op, int32_t n, int32_t m, int32_t lda, int32_t ldb, int32_t ldx, const int32_t* perm,
                   const double* A, const double* B, double* X, const double* D, double* work);
