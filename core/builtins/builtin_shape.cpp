// Shape and query builtins: NROW, NCOL, NLENG, DIMENSION, TYPE, NAME,
// ISSKIPPED, CHAR, SHAPE, SHAPECOL, REPEAT, LOC, ALL and ANY.
#include <cstring>

#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/neighbours.h"
#include "core/tables/tables.h"
#include "core/step/values.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/rc.h"
#include "support/zconvert.h"

namespace {

// Each handler here reads its arguments through arg, settles the result's dimensions, asks
// qorresnum or qorreschar for the result and fills it. Argument errors are returned as RC codes
// before that request, so a refused call writes no cells. Matrices lie in row order, element (i,
// j) at i * cols + j, and reshaping, repeating and locating all rest on that. CHAR, SHAPE and
// REPEAT share countArg for their scalar arguments, while LOC, ALL and ANY share nonzero as their
// test of truth.
constexpr int64_t kDimLimit = 2147483647;
constexpr int64_t kCharWidthDefault = 12;
constexpr int64_t kCharWidthMax = 32;
constexpr int64_t kCharDecimalsDefault = 99;
constexpr int64_t kCharDecimalsMax = 10000;

// Gives null for an argument that was not passed, so a caller must test the pointer wherever the
// argument may be absent.
ValueDesc* arg(OpRec* op, int32_t k) { return k <= op->narg ? qoroparg(op, k).value : nullptr; }

// One factor is widened first, because the product of two 32-bit dimensions can pass 32 bits.
int64_t elements(const ValueDesc* v) { return static_cast<int64_t>(v->rows) * v->cols; }

const double* cells(const ValueDesc* v) { return static_cast<const double*>(v->data); }

// A count argument: numeric, 1 x 1, not missing and not above 2147483647,
// then truncated toward zero. A value too negative for 64 bits becomes the
// most negative one, which every caller refuses as it refuses any negative.
int32_t countArg(const ValueDesc* v, int64_t* out) {
  if (v == nullptr || v->type != VT_NUMERIC) return RC_NOTNUMERIC;
  if (v->rows != 1 || v->cols != 1) return RC_NOTSCALAR;
  double d = cells(v)[0];
  if (zismissing(d)) return RC_MISSING;
  // Compared before truncation, so 2147483647.5 is refused although its whole part would fit.
  if (d > static_cast<double>(kDimLimit)) return RC_TOOLARGE;
  if (!zdtoi64(d, out)) *out = INT64_MIN;
  return RC_OK;
}

// A result of x's type and element length.
char* resultLike(const ValueDesc* x, int64_t rows, int64_t cols) {
  if (x->type == VT_NUMERIC) {
    return reinterpret_cast<char*>(qorresnum(-1, static_cast<int32_t>(rows), static_cast<int32_t>(cols)));
  }
  return qorreschar(-1, static_cast<int32_t>(rows), static_cast<int32_t>(cols), static_cast<int32_t>(x->elemLen));
}

// A missing value counts as false, the same as zero.
bool nonzero(double v) { return !zismissing(v) && v != 0.0; }

}  // namespace

// Answers NROW, NCOL, NLENG and DIMENSION by code. An absent argument leaves all three figures at
// 0, and DIMENSION alone returns two cells, rows then columns.
int32_t qordimquery(OpRec* op, CoreState* cs, int32_t code) {
  ValueDesc* x = arg(op, 1);
  bool table = x != nullptr && x->type == VT_TABLE;
  double rows = 0, cols = 0, len = 0;
  if (table) {
    if (code != OP_NLENG) {
      rows = qortblnrow(x);
      cols = qortblncol(x);
    }
    // A table has no single element length, so NLENG of a table is the missing value.
    len = cs->missingValue;
  } else if (x != nullptr) {
    rows = x->rows;
    cols = x->cols;
    len = x->type == VT_NUMERIC ? 8 : static_cast<int32_t>(x->elemLen);
  }
  double* r = qorresnum(1, 1, code == OP_DIMENSION ? 2 : 1);
  if (r == nullptr) return RC_NOMEM;
  switch (code) {
    case OP_NROW: r[0] = rows; break;
    case OP_NCOL: r[0] = cols; break;
    case OP_NLENG: r[0] = len; break;
    default: r[0] = rows; r[1] = cols; break;
  }
  return RC_OK;
}

int32_t qorbitype(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = arg(op, 1);
  // U stands both for an absent argument and for a value of no listed type.
  char t = 'U';
  if (x != nullptr) {
    switch (x->type) {
      case VT_NUMERIC: t = 'N'; break;
      case VT_CHARACTER: t = 'C'; break;
      case VT_TABLE: t = 'T'; break;
      case VT_LIST: t = 'L'; break;
      default: break;
    }
  }
  char* r = qorreschar(1, 1, 1, 1);
  if (r == nullptr) return RC_NOMEM;
  r[0] = t;
  return RC_OK;
}

int32_t qorbiname(OpRec* op, CoreState*, int32_t) {
  // A name is a length byte followed by its characters. The first pass finds the longest, starting
  // from 1 so that the result still has a width when no argument has a name; the second pass pads
  // each row to that width with blanks. The byte is read as unsigned, or a length above 127 would
  // turn negative.
  int32_t len = 1;
  for (int32_t k = 1; k <= op->narg; ++k) {
    const char* n = qoroparg(op, k).name;
    if (n != nullptr && static_cast<uint8_t>(n[0]) > len) len = static_cast<uint8_t>(n[0]);
  }
  char* r = qorreschar(1, op->narg, 1, len);
  if (r == nullptr) return RC_NOMEM;
  for (int32_t k = 1; k <= op->narg; ++k) {
    const char* n = qoroparg(op, k).name;
    int32_t nl = n != nullptr ? static_cast<uint8_t>(n[0]) : 0;
    char* row = r + static_cast<int64_t>(k - 1) * len;
    if (nl > 0) std::memcpy(row, n + 1, static_cast<size_t>(nl));
    std::memset(row + nl, ' ', static_cast<size_t>(len - nl));
  }
  return RC_OK;
}

int32_t qorbiisskipped(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = arg(op, 1);
  double* r = qorresnum(1, 1, 1);
  if (r == nullptr) return RC_NOMEM;
  r[0] = x != nullptr && (x->flags & VF_SKIPPED) != 0 ? 1.0 : 0.0;
  return RC_OK;
}

int32_t qorbichar(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = arg(op, 1);
  int64_t w = kCharWidthDefault;
  int64_t d = kCharDecimalsDefault;
  if (op->narg >= 2) {
    int32_t rc = countArg(arg(op, 2), &w);
    if (rc != RC_OK) return rc;
    if (w < 1 || w > kCharWidthMax) return RC_BADVALUE;
  }
  if (op->narg >= 3) {
    int32_t rc = countArg(arg(op, 3), &d);
    if (rc != RC_OK) return rc;
    // The lower bound depends on w, so the width must be read and checked first: with w = 8, d may
    // run from -8 to 10000.
    if (d < -w || d > kCharDecimalsMax) return RC_BADVALUE;
  }
  char* r = qorreschar(-1, x->rows, x->cols, static_cast<int32_t>(w));
  if (r == nullptr) return RC_NOMEM;
  int64_t n = elements(x);
  for (int64_t i = 0; i < n; ++i) {
    char* out = r + i * w;
    // The field is blanked first because a missing value skips the formatting and must leave w
    // blanks.
    std::memset(out, ' ', static_cast<size_t>(w));
    double v = cells(x)[i];
    if (!zismissing(v)) {
      hkFormatApplyNum(v, static_cast<int32_t>(w), static_cast<int32_t>(d), nullptr, out);
    }
  }
  return RC_OK;
}

// Serves SHAPE and SHAPECOL. The dimensions are settled first, a 0 standing for one to be worked
// out from x's element count; then the cells are filled from x, and past its end from pad or from
// x again.
int32_t qorreshape(OpRec* op, CoreState*, int32_t code) {
  const ValueDesc* x = arg(op, 1);
  int64_t n = elements(x);
  int64_t r = 0;
  int64_t c = 0;
  int32_t rc = countArg(arg(op, 2), &r);
  if (rc != RC_OK) return rc;
  bool haveC = op->narg >= 3;
  if (haveC && (rc = countArg(arg(op, 3), &c)) != RC_OK) return rc;
  const ValueDesc* pad = op->narg >= 4 ? arg(op, 4) : nullptr;

  if (!haveC) {
    if (r < 1) return RC_BADVALUE;
    // Without a column count the elements must fill the rows exactly: 6 elements in 4 rows are
    // refused, in 3 rows they give 2 columns.
    if (n % r != 0) return RC_INDEXRANGE;
    c = n / r;
  } else {
    // Negative dimensions, or both 0, are refused with or without pad.
    if (r < 0 || c < 0 || (r == 0 && c == 0)) return RC_BADVALUE;
    if (pad == nullptr) {
      if (r == 0) {
        if (n % c != 0) return RC_INDEXRANGE;
        r = n / c;
      } else if (c == 0) {
        if (n % r != 0) return RC_INDEXRANGE;
        c = n / r;
      }
    } else {
      if (elements(pad) > 1) return RC_NOTSCALAR;
      if (pad->type != x->type) return RC_BADVALUE;
      if (pad->elemLen != x->elemLen) return RC_BADSHAPE;
      // With a pad value the open dimension is rounded up instead of having to divide evenly: 7
      // elements in 3 columns give (7 + 2) / 3 = 3 rows, the last two cells padded.
      if (r == 0) r = (n + c - 1) / c;
      if (c == 0) c = (n + r - 1) / r;
    }
  }
  // Each dimension fits 31 bits here; the element limit refuses a larger product.
  char* out = resultLike(x, r, c);
  if (out == nullptr) return RC_NOMEM;
  int64_t total = r * c;
  auto len = static_cast<int64_t>(x->elemLen);
  const auto* a = static_cast<const char*>(x->data);
  // An empty pad still allows the rounding above but supplies no value, so x is recycled.
  const auto* p = pad != nullptr && elements(pad) == 1 ? static_cast<const char*>(pad->data) : nullptr;
  int64_t fromX = n < total ? n : total;

  if (code != OP_SHAPECOL) {
    for (int64_t k = 0; k < total; ++k) {
      // For 1 2 3 into 2 x 2, the fourth cell is the pad value if there is one, otherwise element
      // 3 % 3 = 0, giving 1 2 3 1.
      const char* src = k < fromX ? a + k * len : p != nullptr ? p : a + (k % n) * len;
      std::memcpy(out + k * len, src, static_cast<size_t>(len));
    }
    return RC_OK;
  }
  // SHAPECOL: x's elements in column order, placed in column order.
  int64_t bufCount = n > total ? n : total;
  void* buf = nullptr;
  if (qortmpget(&buf, bufCount * len) == nullptr) return RC_NOMEM;
  auto* seq = static_cast<char*>(buf);
  int32_t xr = x->rows;
  int32_t xc = x->cols;
  // Lays x out column by column: for the rows 1 2 3 and 4 5 6 the sequence becomes 1 4 2 5 3 6.
  // The next loop places it down the result's columns, so a 3 x 2 result has the rows 1 5, 4 3 and
  // 2 6.
  for (int64_t k = 0; k < n; ++k) {
    int64_t i = k % xr;
    int64_t j = k / xr;
    std::memcpy(seq + k * len, a + (i * xc + j) * len, static_cast<size_t>(len));
  }
  for (int64_t k = 0; k < total; ++k) {
    const char* src = k < fromX ? seq + k * len : p != nullptr ? p : seq + (k % n) * len;
    int64_t i = k % r;
    int64_t j = k / r;
    std::memcpy(out + (i * c + j) * len, src, static_cast<size_t>(len));
  }
  qortmpfree(&buf);
  return RC_OK;
}

// The shape of the second argument picks the form. A 1 x 1 value tiles the whole of x, nr times
// down and nc times across; a larger one holds a count for each element of x and gives a single
// row.
int32_t qorbirepeat(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = arg(op, 1);
  const ValueDesc* second = arg(op, 2);
  auto len = static_cast<int64_t>(x->elemLen);
  const auto* a = static_cast<const char*>(x->data);
  if (second->rows == 1 && second->cols == 1) {
    int64_t nr = 0;
    int64_t nc = 1;
    int32_t rc = countArg(second, &nr);
    if (rc != RC_OK) return rc;
    if (op->narg >= 3 && (rc = countArg(arg(op, 3), &nc)) != RC_OK) return rc;
    if (nr < 1 || nc < 1) return RC_BADVALUE;
    if (nr * x->rows > kDimLimit || nc * x->cols > kDimLimit) return RC_TOOLARGE;
    char* out = resultLike(x, nr * x->rows, nc * x->cols);
    if (out == nullptr) return RC_NOMEM;
    auto rowBytes = static_cast<size_t>(x->cols * len);
    for (int64_t b = 0; b < nr; ++b) {
      // Rows are written strictly in output order, so out only moves forward: each row of x is
      // copied nc times side by side before the next one starts.
      for (int32_t i = 0; i < x->rows; ++i) {
        for (int64_t copy = 0; copy < nc; ++copy) {
          std::memcpy(out, a + i * static_cast<int64_t>(rowBytes), rowBytes);
          out += rowBytes;
        }
      }
    }
    return RC_OK;
  }
  if (op->narg != 2) return RC_BADVALUE;
  if (second->type != VT_NUMERIC) return RC_NOTNUMERIC;
  int64_t nCounts = elements(second);
  const double* counts = cells(second);
  // Separate passes fix which error wins: a missing count anywhere is reported before a negative
  // one, and a negative one before one that is too large.
  for (int64_t i = 0; i < nCounts; ++i) {
    if (zismissing(counts[i])) return RC_MISSING;
  }
  int64_t sum = 0;
  for (int64_t i = 0; i < nCounts; ++i) {
    if (counts[i] < 0.0) return RC_BADVALUE;
  }
  for (int64_t i = 0; i < nCounts; ++i) {
    int64_t t = 0;
    if (!zdtoi64(counts[i], &t) || t > kDimLimit) return RC_TOOLARGE;
    sum += t;
    // Tested after each addition, so the sum stays far from 64-bit overflow and fits the 32-bit
    // column count.
    if (sum > kDimLimit) return RC_TOOLARGE;
  }
  if (sum == 0) return RC_BADVALUE;
  if (nCounts != elements(x)) return RC_BADSHAPE;
  char* out = resultLike(x, 1, sum);
  if (out == nullptr) return RC_NOMEM;
  // Elements 5 7 with counts 2 3 give 5 5 7 7 7; a count of 0 drops its element.
  for (int64_t i = 0; i < nCounts; ++i) {
    int64_t t = 0;
    zdtoi64(counts[i], &t);
    for (int64_t k = 0; k < t; ++k) {
      std::memcpy(out, a + i * len, static_cast<size_t>(len));
      out += len;
    }
  }
  return RC_OK;
}

// Counts the hits first to size the row, then writes their 1-based positions in row order: 0 3 0 8
// gives 2 4.
int32_t qorbiloc(OpRec* op, CoreState* cs, int32_t) {
  const ValueDesc* x = arg(op, 1);
  int64_t n = elements(x);
  const double* a = cells(x);
  int64_t hits = 0;
  for (int64_t i = 0; i < n; ++i) hits += nonzero(a[i]) ? 1 : 0;
  // With no hit the result slot is cleared instead of being given a matrix of zero columns.
  if (hits == 0) {
    qorvalclear(cs->slots[0]);
    return RC_OK;
  }
  double* r = qorresnum(-1, 1, static_cast<int32_t>(hits));
  if (r == nullptr) return RC_NOMEM;
  for (int64_t i = 0; i < n; ++i) {
    if (nonzero(a[i])) *r++ = static_cast<double>(i + 1);
  }
  return RC_OK;
}

int32_t qortruthtest(OpRec* op, CoreState*, int32_t code) {
  const ValueDesc* x = arg(op, 1);
  int64_t n = elements(x);
  const double* a = cells(x);
  bool any = code == OP_ANY;
  bool result = !any;
  for (int64_t i = 0; i < n; ++i) {
    // One loop serves both tests: ANY stops at the first true element, ALL at the first zero or
    // missing one. If nothing stops it the starting value stands, so an empty argument gives 0 for
    // ANY and 1 for ALL.
    if (nonzero(a[i]) == any) {
      result = any;
      break;
    }
  }
  double* r = qorresnum(1, 1, 1);
  if (r == nullptr) return RC_NOMEM;
  r[0] = result ? 1.0 : 0.0;
  return RC_OK;
}
