// Small readers of a builtin's operands, shared by the handlers of the
// reductions, constructors, sequences, sorting, ranks and permutations.
#pragma once

#include <cstdint>

#include "protocol/compiled.h"
#include "protocol/value.h"

// Argument k (1-based), or null when the call gave fewer arguments or left
// the position empty.
inline ValueDesc* qorargat(OpRec* op, int32_t k) {
  if (k < 1 || k > op->narg || op->nres + k > op->capacity) return nullptr;
  return qoroparg(op, k).value;
}

// True when v holds a matrix (numeric or character) with data.
inline bool qorhasval(const ValueDesc* v) {
  return v != nullptr && v->data != nullptr && v->rows > 0 && v->cols > 0 &&
         (v->type == VT_NUMERIC || v->type == VT_CHARACTER);
}

// Elements of a value, in 64 bits.
inline int64_t qorelemcount(const ValueDesc* v) {
  return v == nullptr ? 0 : static_cast<int64_t>(v->rows) * static_cast<int64_t>(v->cols);
}

inline bool qorisscalar(const ValueDesc* v) { return v != nullptr && v->rows == 1 && v->cols == 1; }

inline bool qorisvector(const ValueDesc* v) { return v != nullptr && (v->rows == 1 || v->cols == 1); }

inline const double* qornumdata(const ValueDesc* v) { return static_cast<const double*>(v->data); }

// The checks of a scalar that becomes a count or a dimension, in the order
// the builtins make them: not 1x1 gives RC_NOTSCALAR, missing RC_MISSING,
// above 2147483647 RC_TOOLARGE. A value below the int32 range is held at
// INT32_MIN, so that the caller's lower bound refuses it. 0 on success.
int32_t qorscalarint(const ValueDesc* v, int32_t* out);
