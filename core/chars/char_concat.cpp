// Concatenation of character values: elementwise (+ and CONCAT), side by
// side (||), stacked (//), and the transpose of a character matrix.
#include <cstring>

#include "core/chars/char_values.h"
#include "core/link/handlers.h"
#include "core/lists/lists.h"
#include "core/step/memory.h"
#include "core/step/neighbours.h"
#include "core/tables/tables.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"

namespace {

// Totals are summed in 64 bits and tested against this, the largest int32_t, before they are
// narrowed to a dimension or an element length.
constexpr int64_t kLimit = 2147483647;

bool scalar(const ValueDesc* v) { return v->rows == 1 && v->cols == 1; }

// Copies rows x cols elements of v, blank-padded to len bytes each, into the
// block of a result whose rows are `stride` elements long, starting at
// element `at`.
void placeBlock(const ValueDesc* v, char* out, int64_t stride, int64_t at, int32_t len) {
  // The same stepping serves both stacking directions. Side by side, stride is the full row of the
  // result and at the columns already filled; stacked, stride is the block's own width and at the
  // elements above it. With a 2 x 1 block before a 2 x 2 one, stride is 3 and the second block has
  // at 1, so its element (1, 0) lands at 1 + 3 + 0 = 4.
  const int32_t vl = qorcharlen(v);
  for (int32_t i = 0; i < v->rows; ++i) {
    for (int32_t j = 0; j < v->cols; ++j) {
      const char* src = qorcharelem(v, static_cast<int64_t>(i) * v->cols + j);
      zblankmove(src, vl, out + (at + i * stride + j) * len, len);
    }
  }
}

}  // namespace

// Works in two passes, because the result cannot be allocated until its shape and element length
// are known: the first settles both, the second fills the elements. The operands' full lengths add
// up, trailing blanks included, so "a " and "b" give the three bytes "a b".
int32_t qorcharconcat(OpRec* op, CoreState*, int32_t) {
  const int32_t n = op->narg;
  for (int32_t k = 1; k <= n; ++k) {
    // An omitted argument is null and fails here too, which lets the later loops use each operand
    // without a null test.
    if (!qorischar(qorargvalue(op, k))) return RC_NOTCHAR;
  }
  int32_t rows = 1, cols = 1;
  // Tells "no matrix met yet" from a real 1 x 1 shape. The first operand that is not a scalar
  // fixes the shape and later ones must equal it; scalars alone leave 1 x 1.
  bool shaped = false;
  int64_t len = 0;
  for (int32_t k = 1; k <= n; ++k) {
    const ValueDesc* v = qorargvalue(op, k);
    len += qorcharlen(v);
    if (scalar(v)) continue;
    if (!shaped) {
      rows = v->rows;
      cols = v->cols;
      shaped = true;
    } else if (v->rows != rows || v->cols != cols) {
      return RC_BADSHAPE;
    }
  }
  if (len > kLimit) return RC_TOOLARGE;
  char* out = qorreschar(-1, rows, cols, static_cast<int32_t>(len));
  if (out == nullptr) return RC_NOMEM;
  const int64_t count = static_cast<int64_t>(rows) * cols;
  for (int64_t e = 0; e < count; ++e) {
    char* dst = out + e * len;
    for (int32_t k = 1; k <= n; ++k) {
      const ValueDesc* v = qorargvalue(op, k);
      const int32_t vl = qorcharlen(v);
      // A scalar gives its element 0 to every result element, a matrix its element e. A
      // zero-length operand adds nothing and skips the copy.
      if (vl > 0) std::memcpy(dst, qorcharelem(v, scalar(v) ? 0 : e), static_cast<size_t>(vl));
      dst += vl;
    }
  }
  return RC_OK;
}

// The first operand that has columns sets the type, and the others must share it. That type then
// picks the list, table or numeric routine, or the character code below.
int32_t qoropcharhcat(OpRec* op, CoreState* cs, int32_t code) {
  const int32_t n = op->narg;
  int32_t type = 0;
  for (int32_t k = 1; k <= n; ++k) {
    const ValueDesc* v = qorargvalue(op, k);
    // Omitted operands and those without columns are passed over. The measuring and placing loops
    // repeat this test and must agree with it, or the blocks would not fill the columns counted
    // for them.
    if (v == nullptr || v->cols == 0) continue;
    if (type == 0) {
      type = v->type;
    } else if (v->type != type) {
      // The status depends on which operand comes first: a leading table gives a plain code, any
      // other leading type a message.
      if (type == VT_TABLE) return RC_NOTCHAR;
      hkMessage(178, 847);
      return RC_MSGISSUED;
    }
  }
  if (type == 0) return RC_NOVALUE;
  if (type == VT_LIST) return qorlistconcat(op);
  if (type == VT_TABLE) return qortblconcat(op);
  // Numeric operands beside ignored empty character ones.
  if (type == VT_NUMERIC) return qorophcat(op, cs, code);
  if (type != VT_CHARACTER) return RC_NOTCHAR;
  int32_t rows = -1;
  int64_t cols = 0;
  int32_t len = 0;
  for (int32_t k = 1; k <= n; ++k) {
    const ValueDesc* v = qorargvalue(op, k);
    if (v == nullptr || v->cols == 0) continue;
    // The -1 marks a row count not yet set, as 0 could be a real one.
    if (rows < 0) rows = v->rows;
    if (v->rows != rows) return RC_BADSHAPE;
    cols += v->cols;
    if (qorcharlen(v) > len) len = qorcharlen(v);
  }
  if (cols > kLimit) return RC_TOOLARGE;
  char* out = qorreschar(-1, rows, static_cast<int32_t>(cols), len);
  if (out == nullptr) return RC_NOMEM;
  int64_t at = 0;
  for (int32_t k = 1; k <= n; ++k) {
    const ValueDesc* v = qorargvalue(op, k);
    if (v == nullptr || v->cols == 0) continue;
    placeBlock(v, out, cols, at, len);
    // Operands of 2 and 3 columns start at elements 0 and 2 of each 5-element row.
    at += v->cols;
  }
  return RC_OK;
}

// Unlike the side-by-side form, the first loop only looks for numeric and character operands. Any
// mixture that includes a character operand reaches the second loop, which refuses the first
// operand that is not character.
int32_t qoropcharvcat(OpRec* op, CoreState* cs, int32_t code) {
  const int32_t n = op->narg;
  int32_t cols = -1;
  int64_t rows = 0;
  int32_t len = 0;
  bool anyNumeric = false, anyChar = false;
  for (int32_t k = 1; k <= n; ++k) {
    const ValueDesc* v = qorargvalue(op, k);
    if (v == nullptr || v->rows == 0) continue;
    anyNumeric = anyNumeric || qorisnum(v);
    anyChar = anyChar || qorischar(v);
  }
  // Numeric operands beside ignored empty character ones.
  if (anyNumeric && !anyChar) return qoropvcat(op, cs, code);
  for (int32_t k = 1; k <= n; ++k) {
    const ValueDesc* v = qorargvalue(op, k);
    if (v == nullptr || v->rows == 0) continue;
    if (!qorischar(v)) return RC_NOTCHAR;
    if (cols < 0) cols = v->cols;
    if (v->cols != cols) return RC_BADSHAPE;
    rows += v->rows;
    if (qorcharlen(v) > len) len = qorcharlen(v);
  }
  if (rows > kLimit) return RC_TOOLARGE;
  // No operand had rows, so cols is still -1 and must not reach the allocation.
  if (rows == 0) return RC_NOVALUE;
  char* out = qorreschar(-1, static_cast<int32_t>(rows), cols, len);
  if (out == nullptr) return RC_NOMEM;
  int64_t at = 0;
  for (int32_t k = 1; k <= n; ++k) {
    const ValueDesc* v = qorargvalue(op, k);
    if (v == nullptr || v->rows == 0) continue;
    placeBlock(v, out, cols, at, len);
    // The offset counts elements, not rows: a 2 x 3 block moves the next one on by 6.
    at += static_cast<int64_t>(v->rows) * cols;
  }
  return RC_OK;
}

// The result has x's dimensions swapped, so element (i, j) goes to j * rows + i. In a 2 x 3
// matrix, element (0, 1) moves from position 1 to position 2.
int32_t qoropchartransp(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qorargvalue(op, 1);
  if (!qorischar(x)) return RC_NOTCHAR;
  const int32_t len = qorcharlen(x);
  char* out = qorreschar(-1, x->cols, x->rows, len);
  if (out == nullptr) return RC_NOMEM;
  // Zero-length elements have no bytes to move, but the result still needs its swapped shape, so
  // this follows the allocation.
  if (len == 0) return RC_OK;
  for (int32_t i = 0; i < x->rows; ++i) {
    for (int32_t j = 0; j < x->cols; ++j) {
      std::memcpy(out + (static_cast<int64_t>(j) * x->rows + i) * len,
                  qorcharelem(x, static_cast<int64_t>(i) * x->cols + j), static_cast<size_t>(len));
    }
  }
  return RC_OK;
}
