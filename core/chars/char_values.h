// Character operands as the character handlers see them: element access,
// the blank-padded order of two strings, and the pairing of two operands
// of different shapes.
//
// The blank-padded order is NOT a strict weak order ("a" equals "a ", while
// "a\t" is above "a" and below "a "): never hand it to std::sort or any
// library sort as a comparator.
#pragma once

#include <cstdint>

#include "protocol/value.h"

struct OpRec;

inline bool qorischar(const ValueDesc* v) { return v != nullptr && v->type == VT_CHARACTER; }
inline bool qorisnum(const ValueDesc* v) { return v != nullptr && v->type == VT_NUMERIC; }

// Number of elements of a matrix value.
inline int64_t qorelemcount(const ValueDesc* v) {
  return v == nullptr ? 0 : static_cast<int64_t>(v->rows) * v->cols;
}

// Element k (row order) of a character value.
inline const char* qorcharelem(const ValueDesc* v, int64_t k) {
  return static_cast<const char*>(v->data) + k * static_cast<int64_t>(v->elemLen);
}

inline int32_t qorcharlen(const ValueDesc* v) { return static_cast<int32_t>(v->elemLen); }

// The blank-padded order: the common prefix decides byte by byte (unsigned);
// with equal prefixes the strings are equal when the longer one only adds
// blanks, else the longer one is greater. -1, 0 or 1.
int32_t qorcharorder(const char* a, int32_t alen, const char* b, int32_t blen);

// How two operands of r1 x c1 and r2 x c2 pair up: equal shapes element by
// element, a row or a column against every row or column, a scalar against
// every element. Element (i, j) of the result pairs x[i*xRow + j*xCol] with
// y[i*yRow + j*yCol].
struct QorPairing {
  int32_t rows;
  int32_t cols;
  int64_t xRow, xCol;
  int64_t yRow, yCol;
};

// False when the shapes pair by none of the rules (RC_BADSHAPE).
bool qorcharpair(const ValueDesc* x, const ValueDesc* y, QorPairing* p);

// Creates, or replaces in place, the 1 x 1 character variable `name` of
// the current scope holding `text` (element length = textLen); the symbol
// now holding it goes to *out. 0, or RC_NOMEM.
int32_t qorsetcharvar(const char* name, int32_t nameLen, const char* text, int32_t textLen,
                      ValueDesc** out);

// Argument k (from 1) of an operation; null when it was omitted or lies
// beyond the operation's arguments.
ValueDesc* qorargvalue(OpRec* op, int32_t k);
