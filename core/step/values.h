// Value descriptors: making, releasing, moving and copying values.
//
// A ValueDesc is also the node of a symbol tree; its name is a block of its
// own (length byte, then the characters) and its data lives in the work
// heap. Table and list values hold objects of host extensions instead.
#pragma once

#include <cstdint>
#include <cstring>

#include "protocol/value.h"

// A new descriptor from step memory with a copy of the name (len bytes),
// index -1 and type 'u'. A null name makes an anonymous descriptor.
ValueDesc* qorvalnew(const char* name, int32_t len);
// Frees the name and the descriptor; the value's storage must be released.
void qorvalfree(ValueDesc* v);
// Releases the value's storage: data, table object, or list items and list.
void qorvalrelease(ValueDesc* v);
// Releases the value and makes it undefined ('u'); returns 0.
int32_t qorvalclear(ValueDesc* v);
// Moves from's value into to; from becomes empty. An empty from (null, or 0
// rows or columns) empties to and leaves from as it is.
void qorvalmove(ValueDesc* from, ValueDesc* to);
// Deep copy of from into to: 0, 1 when memory is refused, 101 for an
// object of an unknown kind (after (178,911)); to is empty after a failure.
int32_t qorwcopy(ValueDesc* from, ValueDesc* to);
// Shape, element length (-8 for numeric values) and data of a value; zeros
// for a null one.
void qorvaldims(ValueDesc* v, int32_t* rows, int32_t* cols, int32_t* elemLen, void** data);
// An anonymous descriptor with rows x cols elements of elemLen bytes from
// the work heap; null when the data cannot be had.
ValueDesc* qorvalnewmat(int32_t rows, int32_t cols, int32_t type, int32_t elemLen, void** data);
// 1 when v is null, has no data, is not numeric or holds a missing value;
// 0 for an empty matrix or one without missing values.
int32_t qorvalhasmiss(ValueDesc* v);

// A 1 x 1 numeric value with storage of its own. A temporary keeps such a
// cell from one run of its statement to the next, and the evaluator's
// scalar path stores over it instead of allocating and moving a result.
inline bool qorvalscalarcell(const ValueDesc* v) {
  if (v == nullptr || v->type != VT_NUMERIC || v->data == nullptr || v->handle != nullptr) return false;
  // rows and cols side by side: both 1 in one comparison.
  uint64_t shape;
  std::memcpy(&shape, &v->rows, sizeof shape);
  return shape == ((uint64_t{1} << 32) | 1u);
}

// True when a length-prefixed name is "#TEMNULL", the placeholder of an
// omitted argument.
inline bool qorisplaceholder(const char* name) {
  return name != nullptr && name[0] == 8 && std::memcmp(name + 1, "#TEMNULL", 8) == 0;
}

// True when a length-prefixed name begins with "*LIT" (a literal).
inline bool qorisliteral(const char* name) {
  return name != nullptr && static_cast<uint8_t>(name[0]) >= 4 && name[1] == '*' && name[2] == 'L' &&
         name[3] == 'I' && name[4] == 'T';
}
