// Householder QR factorization of a dense m x p matrix with optional
// column pivoting, some columns held at the front or the back of the
// order, the reflections applied to optional right-hand-side columns.
#pragma once

#include <cstdint>

// A (row-major, row stride lda) receives the Householder vectors on and
// below the diagonal and R above it; R's diagonal goes to rdiag. Y (m x ny,
// row stride ldy; may be null) becomes Q'Y. jpvt (p entries; null: no
// pivoting) gives on entry a positive target position (from 1) for a
// column held at the front, a negative one for a column held at the back,
// 0 for a free column; on return the input index of the column in each
// position. With pivoting, hvec receives -(first element of each
// Householder vector). A column whose remaining norm is at most tol counts
// as zero: with pivoting it moves behind the others, otherwise it gets no
// reflection. Returns the number of columns counted as zero, or -1 - k
// when no column carries the code of position k.
int32_t znlpqrpivot(int32_t m, int32_t p, int32_t ny, int32_t lda, int32_t ldy, int32_t* jpvt, double tol,
                    double* A, double* Y, double* rdiag, double* hvec);
