// Kernels of the transposed products and of a product with a 1 x 1
// operand, on row-major arrays. The plain product is qormatprod
// (core/linalg/linalg_kernels.h).
//
// Every element of a product is a sum taken over ascending k from 0, so a
// result is the same whatever the shape of the loops around it; the
// symmetric forms compute the elements on and below the diagonal and copy
// the others from their mirror images, so the result is exactly symmetric.
#pragma once

#include <cstdint>

// c (p x q) = a' . b for a (r x p) and b (r x q): element (i, j) is the sum
// over ascending k of a[k, i] * b[k, j]. c must not overlap a or b.
void qortransmulkernel(double* c, const double* a, const double* b, int32_t r, int32_t p,
                       int32_t q);

// c (p x p) = a' . a, exactly symmetric.
void qortransmulsymkernel(double* c, const double* a, int32_t r, int32_t p);

// c (m x n) = a . b' for a (m x k) and b (n x k): element (i, j) is the dot
// product of row i of a and row j of b, summed over ascending k.
void qormultranskernel(double* c, const double* a, const double* b, int32_t m, int32_t n,
                       int32_t k);

// c (m x m) = a . a', exactly symmetric.
void qormultranssymkernel(double* c, const double* a, int32_t m, int32_t k);

// out = s # m over count elements, with the missing-value rule of the #
// operator: the missing result `missing` when either is missing, except
// that under zeroMiss a missing value times a non-missing 0 gives 0.
void qorscalekernel(double* out, double s, const double* m, int64_t count, double missing,
                    bool zeroMiss);

// The same over the transpose of m (rows x cols): out is cols x rows.
void qorscaletransposedkernel(double* out, double s, const double* m, int32_t rows, int32_t cols,
                              double missing, bool zeroMiss);
