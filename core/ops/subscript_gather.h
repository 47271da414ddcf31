// The copy of subscript extraction: the elements that selections pick out
// of a row-major matrix, into a result in the order of the selections.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ops/subscript_index.h"

// x[s] of one index: the positions of s in the matrix's storage order.
// Elements are len bytes.
void qorsubgather(char* out, const char* x, const IndexSel& s, size_t len);

// x[rs, cs] of a matrix with cols columns: row by row, the columns of cs.
void qorsubgather2(char* out, const char* x, int64_t cols, const IndexSel& rs, const IndexSel& cs, size_t len);
