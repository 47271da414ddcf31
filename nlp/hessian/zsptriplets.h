// Sparse row storage built from (row, column, value) triplets. Lower
// storage (znlpsptriplets): row i lists columns j < i; upper storage
// (znlpsptripletsu): row i lists columns j > i. Mode 1 stores values into
// an existing structure, mode 0 builds the structure only, any other mode
// builds structure and values.
// Result: 0; 1 a triplet in the wrong triangle (lower form: row < column;
// upper form: row > column is moved to its mirror and counts); 2 a repeated
// entry; 3 (mode 1) an entry not in the structure; -(i+1) a diagonal value
// of row i at most 2.225073858507202e-308 in magnitude (mode 1: every row;
// the value mode: rows with entries). A row or column outside 0..n-1 is an
// internal error (zmisserr(3)) found before anything is written; the
// result is then 3.
#pragma once

#include <cstdint>

int32_t znlpsptriplets(int32_t mode, int32_t n, int32_t count, const int32_t* rows, const int32_t* cols,
                       const double* vals, int32_t* idx, double* val);
// variant 2 also writes each off-diagonal value into the second block
// (the two-block layout of an unsymmetric matrix with a symmetric pattern).
int32_t znlpsptripletsu(int32_t mode, int32_t variant, int32_t n, int32_t count, const int32_t* rows,
                        const int32_t* cols, const double* vals, int32_t* idx, double* val);
