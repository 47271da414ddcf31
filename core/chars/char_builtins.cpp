// String builtins on character matrices: LENGTH, NUM, LOC, MAX and MIN,
// SUBSTR, ROWCAT and ROWCATC, CSHAPE, and the CALL routine CHANGE.
#include <cmath>
#include <cstring>

#include "core/chars/char_values.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/zconvert.h"
#include "support/text/zstring.h"

namespace {

// The largest int32_t value. Shapes and element lengths are stored in 32 bits, so sizes worked out
// in int64_t are held against it before they are narrowed.
constexpr int64_t kLimit = 2147483647;
constexpr double kLimitD = 2147483647.0;

bool scalar(const ValueDesc* v) { return v != nullptr && v->rows == 1 && v->cols == 1; }
bool sameShape(const ValueDesc* a, const ValueDesc* b) { return a->rows == b->rows && a->cols == b->cols; }
const double* numbers(const ValueDesc* v) { return static_cast<const double*>(v->data); }

// A non-negative count from a double, at most hi: negative, missing and NaN
// values give 0.
int64_t clampCount(double v, int64_t hi) {
  // Written as a negated test because every comparison with NaN is false; `v <= 0.0` would let NaN
  // through.
  if (!(v > 0.0)) return 0;
  // Large and infinite values stop here, before the conversion to an integer.
  if (v >= static_cast<double>(hi)) return hi;
  int64_t n = 0;
  zdtoi64(v, &n);
  return n;
}

void blankFill(char* p, int64_t n) {
  if (n > 0) std::memset(p, ' ', static_cast<size_t>(n));
}

// A selector of ROWCAT: every value truncated into 1 .. extent (0-based out).
int32_t readSelector(const ValueDesc* v, int32_t extent, int32_t* out) {
  const int64_t n = qorelemcount(v);
  const double* d = numbers(v);
  for (int64_t i = 0; i < n; ++i) {
    int32_t k = 0;
    // Truncation comes before the range test: with an extent of 3, 3.7 selects position 3 (stored
    // as 2), while 0.5 becomes 0 and is refused.
    if (zismissing(d[i]) || !zdtoi32(d[i], &k) || k < 1 || k > extent) return RC_BADVALUE;
    out[i] = k - 1;
  }
  return RC_OK;
}

// An index list 0 .. n-1 in work memory, or the values of a selector.
int32_t selection(const ValueDesc* sel, int32_t extent, void** cell, int32_t* count) {
  // A null selector stands for the whole extent. The memory belongs to the caller through `cell`,
  // also when readSelector then fails, so the caller frees it on every path.
  const int64_t n = sel != nullptr ? qorelemcount(sel) : extent;
  auto* idx = static_cast<int32_t*>(qortmpget(cell, (n > 0 ? n : 1) * static_cast<int64_t>(sizeof(int32_t))));
  if (idx == nullptr) return RC_NOMEM;
  *count = static_cast<int32_t>(n);
  if (sel == nullptr) {
    for (int32_t i = 0; i < extent; ++i) idx[i] = i;
    return RC_OK;
  }
  return readSelector(sel, extent, idx);
}

// Null passes because an omitted selector means all rows or columns. Only type and shape are
// checked here; the values are checked in readSelector, once the extent is known.
int32_t checkSelector(const ValueDesc* v) {
  if (v == nullptr) return RC_OK;
  if (!qorisnum(v)) return RC_NOTNUMERIC;
  if (v->rows != 1 && v->cols != 1) return RC_BADSHAPE;
  return RC_OK;
}

// A CSHAPE dimension: numeric, 1 x 1, not missing, at most 2147483647; truncated.
int32_t dimension(const ValueDesc* v, int64_t* out) {
  if (!qorisnum(v)) return RC_NOTNUMERIC;
  if (!scalar(v)) return RC_NOTSCALAR;
  double d = numbers(v)[0];
  if (zismissing(d)) return RC_MISSING;
  if (d > kLimitD) return RC_TOOLARGE;
  // Every value at or below -1 fails the later range test all the same.
  if (d <= -1.0 || !zdtoi64(d, out)) *out = -1;
  return RC_OK;
}

// A zero dimension derived from the total byte count; the divisor must be positive.
int32_t derive(int64_t* dim, int64_t total, int64_t divisor) {
  // Only a dimension of 0 is worked out; a given one stays. The division drops the remainder: 10
  // bytes over a divisor of 4 give 2, and the last 2 bytes find no place in the result.
  if (*dim != 0 || divisor <= 0) return RC_OK;
  *dim = total / divisor;
  return *dim > kLimit ? RC_TOOLARGE : RC_OK;
}

}  // namespace

int32_t qorbilength(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qorargvalue(op, 1);
  if (!qorischar(x)) return RC_NOTCHAR;
  double* out = qorresnum(-1, x->rows, x->cols);
  if (out == nullptr) return RC_NOMEM;
  const int64_t n = qorelemcount(x);
  for (int64_t k = 0; k < n; ++k) {
    int32_t t = ztrimlen(qorcharelem(x, k), qorcharlen(x));
    // An element whose trimmed length is 0 still counts as 1, so no entry of the result is below
    // 1.
    out[k] = t > 0 ? t : 1;
  }
  return RC_OK;
}

int32_t qorbinum(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qorargvalue(op, 1);
  if (!qorischar(x)) return RC_NOTCHAR;
  double* out = qorresnum(-1, x->rows, x->cols);
  if (out == nullptr) return RC_NOMEM;
  const int64_t n = qorelemcount(x);
  for (int64_t k = 0; k < n; ++k) {
    // One element that cannot be converted ends the call with an error, even though the result
    // already exists and its earlier entries are filled.
    if (hkSupCall6(qorcharelem(x, k), qorcharlen(x), 0, 0, &out[k]) != 0) return RC_BADVALUE;
  }
  return RC_OK;
}

int32_t qorbilocchar(OpRec* op, CoreState* cs, int32_t) {
  const ValueDesc* x = qorargvalue(op, 1);
  if (!qorischar(x)) return RC_NOTCHAR;
  const int64_t n = qorelemcount(x);
  const int32_t len = qorcharlen(x);
  int64_t found = 0;
  // The first pass only counts, because the result must be made at its final size; the second pass
  // repeats the same test and stores the positions.
  for (int64_t k = 0; k < n; ++k) {
    if (zallbyte(' ', qorcharelem(x, k), len) == 0) ++found;
  }
  if (found > kLimit) return RC_TOOLARGE;
  if (found == 0) {
    // No element holds text: the result is empty.
    qorvalclear(cs->slots[0]);
    return RC_OK;
  }
  double* out = qorresnum(-1, 1, static_cast<int32_t>(found));
  if (out == nullptr) return RC_NOMEM;
  int64_t j = 0;
  for (int64_t k = 0; k < n; ++k) {
    // Positions start at 1 and run along the rows: in a 2 x 3 matrix the first element of row 2 is
    // number 4.
    if (zallbyte(' ', qorcharelem(x, k), len) == 0) out[j++] = static_cast<double>(k + 1);
  }
  return RC_OK;
}

int32_t qorcharmaxmin(OpRec* op, CoreState*, int32_t code) {
  const int32_t n = op->narg;
  int32_t len = 0;
  // All arguments are checked before the result is made, and the longest element length among them
  // becomes the length of the result.
  for (int32_t a = 1; a <= n; ++a) {
    const ValueDesc* v = qorargvalue(op, a);
    if (!qorischar(v)) return RC_NOTCHAR;
    if (qorcharlen(v) > len) len = qorcharlen(v);
  }
  const ValueDesc* first = qorargvalue(op, 1);
  // Only the first argument must have an element, since it supplies the starting value. A later
  // empty argument simply adds nothing to the comparison.
  if (first == nullptr || qorelemcount(first) == 0) return RC_NOVALUE;
  char* out = qorreschar(-1, 1, 1, len);
  if (out == nullptr) return RC_NOMEM;
  zblankmove(qorcharelem(first, 0), qorcharlen(first), out, len);
  const bool wantMax = code == OP_MAX;
  // Each element is compared over its own length only: a shorter string
  // that is a prefix of the current result does not replace it.
  for (int32_t a = 1; a <= n; ++a) {
    const ValueDesc* v = qorargvalue(op, a);
    const int32_t vl = qorcharlen(v);
    const int64_t count = qorelemcount(v);
    for (int64_t k = 0; k < count; ++k) {
      const char* e = qorcharelem(v, k);
      // `out` is as long as the longest argument, so comparing `vl` bytes stays inside it. An
      // equal comparison keeps the current result: with "ABC" held, "AB" compares equal and does
      // not win for MIN either.
      int c = vl > 0 ? std::memcmp(e, out, static_cast<size_t>(vl)) : 0;
      if (wantMax ? c > 0 : c < 0) zblankmove(e, vl, out, len);
    }
  }
  return RC_OK;
}

// Positions and lengths may each be one value for all elements or one per element. The arguments
// are checked first and the result length is fixed from the extremes, then each element is cut and
// padded with blanks to that common length.
int32_t qorbisubstr(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qorargvalue(op, 1);
  const ValueDesc* pos = qorargvalue(op, 2);
  const ValueDesc* lenv = op->narg >= 3 ? qorargvalue(op, 3) : nullptr;
  if (!qorischar(x)) return RC_NOTCHAR;
  if (!qorisnum(pos) || (lenv != nullptr && !qorisnum(lenv))) return RC_NOTNUMERIC;
  const int64_t nx = qorelemcount(x), np = qorelemcount(pos), nl = qorelemcount(lenv);
  // Arguments with more than one element must agree in shape pair by pair; a single element fits
  // with any shape and is reused.
  if (np > 1 && nx > 1 && !sameShape(pos, x)) return RC_BADSHAPE;
  if (lenv != nullptr && nl > 1 && nx > 1 && !sameShape(lenv, x)) return RC_BADSHAPE;
  if (lenv != nullptr && np > 1 && nl > 1 && !sameShape(pos, lenv)) return RC_BADSHAPE;
  if (np == 0 || (lenv != nullptr && nl == 0)) return RC_BADVALUE;
  // The result takes the shape of the first argument with more than one element, in the order
  // text, positions, lengths; if there is none, that of the text.
  const ValueDesc* shape = nx > 1 ? x : np > 1 ? pos : (lenv != nullptr && nl > 1) ? lenv : x;

  const double elemLen = qorcharlen(x);
  const double* p = numbers(pos);
  bool beyond = false;
  // Stays infinite when every position is missing; the result then keeps the full element length.
  double minPos = HUGE_VAL;
  for (int64_t i = 0; i < np; ++i) {
    if (zismissing(p[i])) continue;
    if (p[i] < 1.0) return RC_BADVALUE;
    // A position past the end is not an error: that element comes out blank and the call ends with
    // a warning.
    if (p[i] > elemLen) beyond = true;
    if (p[i] < minPos) minPos = p[i];
  }
  if (beyond) hkMessage(178, 46);
  bool warned = beyond;

  // The result's element length, computed in double precision.
  double resultLen = minPos <= elemLen ? std::trunc(elemLen - minPos + 1.0) : elemLen;
  // Without lengths, the smallest position decides: elements of 8 bytes and a smallest position of
  // 3 give 6. A length argument replaces this by its largest value.
  if (lenv != nullptr) {
    const double* l = numbers(lenv);
    double maxLen = -1.0;
    for (int64_t i = 0; i < nl; ++i) {
      if (zismissing(l[i])) continue;
      if (l[i] < 0.0) return RC_BADVALUE;
      if (l[i] > maxLen) maxLen = l[i];
    }
    // Still -1 when every length is missing, in which case the length derived from the positions
    // stands.
    if (maxLen >= 0.0) {
      resultLen = std::trunc(maxLen);
      // Single lengths of 0 are accepted and give blank elements, but the largest must reach 1
      // after truncation.
      if (resultLen < 1.0) return RC_BADVALUE;
      if (resultLen > kLimitD) return RC_TOOLARGE;
      if (resultLen > elemLen) {
        hkMessage(178, 87);
        warned = true;
      }
    }
  }
  int32_t rl = 0;
  zdtoi32(resultLen, &rl);
  char* out = qorreschar(-1, shape->rows, shape->cols, rl);
  if (out == nullptr) return RC_NOMEM;
  const int64_t n = qorelemcount(shape);
  const int64_t e = qorcharlen(x);
  for (int64_t k = 0; k < n; ++k) {
    char* dst = out + k * rl;
    const double pk = p[np > 1 ? k : 0];
    const double lk = lenv != nullptr ? numbers(lenv)[nl > 1 ? k : 0] : 0.0;
    int64_t count = 0;
    if (!zismissing(pk) && (lenv == nullptr || !zismissing(lk))) {
      // The bytes left from the position to the end: length 8 and position 3 give 6. The wanted
      // length and the result length can only lower this.
      count = clampCount(elemLen + 1.0 - pk, e);
      if (lenv != nullptr) {
        int64_t want = clampCount(lk, e);
        if (want < count) count = want;
      }
    }
    if (count > rl) count = rl;
    if (count > 0) {
      int64_t start = clampCount(pk, e) - 1;
      if (start + count > e) count = e - start;
      std::memcpy(dst, qorcharelem(x, nx > 1 ? k : 0) + start, static_cast<size_t>(count));
    }
    // Also blanks the whole element when `count` stayed 0, as for a missing position or length.
    blankFill(dst + count, rl - count);
  }
  return warned ? RC_WARNED : RC_OK;
}

int32_t qorrowcat(OpRec* op, CoreState*, int32_t code) {
  const ValueDesc* x = qorargvalue(op, 1);
  const ValueDesc* rowSel = op->narg >= 2 ? qorargvalue(op, 2) : nullptr;
  const ValueDesc* colSel = op->narg >= 3 ? qorargvalue(op, 3) : nullptr;
  if (!qorischar(x)) return RC_NOTCHAR;
  int32_t rc = checkSelector(rowSel);
  if (rc == RC_OK) rc = checkSelector(colSel);
  if (rc != RC_OK) return rc;
  void* rowCell = nullptr;
  void* colCell = nullptr;
  int32_t nr = 0, nc = 0;
  // From here errors are carried in `rc` rather than returned, so that both index lists are freed
  // at the end.
  rc = selection(rowSel, x->rows, &rowCell, &nr);
  if (rc == RC_OK) rc = selection(colSel, x->cols, &colCell, &nc);
  const int64_t len = static_cast<int64_t>(nc) * qorcharlen(x);
  if (rc == RC_OK && len > kLimit) rc = RC_TOOLARGE;
  char* out = nullptr;
  if (rc == RC_OK) {
    out = qorreschar(-1, nr, 1, static_cast<int32_t>(len));
    if (out == nullptr) rc = RC_NOMEM;
  }
  if (rc == RC_OK) {
    const auto* rows = static_cast<const int32_t*>(rowCell);
    const auto* cols = static_cast<const int32_t*>(colCell);
    const int32_t el = qorcharlen(x);
    const bool dropBlanks = code == OP_ROWCATC;
    for (int32_t i = 0; i < nr; ++i) {
      // Rows of the result are `len` bytes apart, even where dropped blanks make the text shorter.
      char* dst = out + static_cast<int64_t>(i) * len;
      int64_t at = 0;
      for (int32_t j = 0; j < nc; ++j) {
        const char* src = qorcharelem(x, static_cast<int64_t>(rows[i]) * x->cols + cols[j]);
        if (!dropBlanks) {
          if (el > 0) std::memcpy(dst + at, src, static_cast<size_t>(el));
          at += el;
          continue;
        }
        for (int32_t b = 0; b < el; ++b) {
          // Every blank goes, not just trailing ones: "A B" and "C  " join to "ABC", followed by 3
          // blanks to fill the 6 bytes.
          if (src[b] != ' ') dst[at++] = src[b];
        }
      }
      blankFill(dst + at, len - at);
    }
  }
  qortmpfree(&rowCell);
  qortmpfree(&colCell);
  return rc;
}

int32_t qorbicshape(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qorargvalue(op, 1);
  if (!qorischar(x)) return RC_NOTCHAR;
  int64_t nrow = 0, ncol = 0, size = 0;
  int32_t rc = dimension(qorargvalue(op, 2), &nrow);
  if (rc == RC_OK) rc = dimension(qorargvalue(op, 3), &ncol);
  if (rc == RC_OK) rc = dimension(qorargvalue(op, 4), &size);
  if (rc != RC_OK) return rc;
  const int64_t total = qorelemcount(x) * qorcharlen(x);
  // A zero dimension is derived from the others; one whose divisor is not
  // positive stays zero and is refused below.
  if ((rc = derive(&nrow, total, ncol * size)) != RC_OK) return rc;
  // The order matters, as a dimension derived above is a divisor here. With 12 bytes, 0 rows, 2
  // columns and size 3, rows become 12 / 6 = 2. Two zeros make each other's divisor 0, so neither
  // is derived.
  if ((rc = derive(&ncol, total, size * nrow)) != RC_OK) return rc;
  if ((rc = derive(&size, total, ncol * nrow)) != RC_OK) return rc;
  // A size of 0 is allowed: 4 bytes over 2 x 3 elements derive to 4 / 6 = 0.
  if (nrow < 1 || ncol < 1 || size < 0) return RC_BADVALUE;
  const ValueDesc* pad = op->narg >= 5 ? qorargvalue(op, 5) : nullptr;
  if (pad != nullptr) {
    if (!qorischar(pad)) return RC_NOTCHAR;
    if (!scalar(pad)) return RC_NOTSCALAR;
    if (pad->elemLen != 1) return RC_BADSHAPE;
  }
  const int64_t need = nrow * ncol * size;
  // With no pad and no source bytes the repeat loop below would copy 0 bytes at a time and never
  // end.
  if (pad == nullptr && need > 0 && total == 0) return RC_BADVALUE;
  char* out = qorreschar(-1, static_cast<int32_t>(nrow), static_cast<int32_t>(ncol), static_cast<int32_t>(size));
  if (out == nullptr) return RC_NOMEM;
  const char* src = static_cast<const char*>(x->data);
  const int64_t direct = need < total ? need : total;
  if (direct > 0) std::memcpy(out, src, static_cast<size_t>(direct));
  if (need > direct) {
    if (pad != nullptr) {
      std::memset(out + direct, static_cast<const char*>(pad->data)[0], static_cast<size_t>(need - direct));
    } else {
      // The bytes of x again, from the start, as often as needed.
      for (int64_t at = direct; at < need;) {
        // For 10 bytes from a source of 4, the direct copy gives 4 and this loop adds 4 and then
        // 2.
        int64_t n = need - at < total ? need - at : total;
        std::memcpy(out + at, src, static_cast<size_t>(n));
        at += n;
      }
    }
  }
  return RC_OK;
}

// Replaces text inside the first argument itself. The new matrix is built in slot 0 and handed
// over at the end, so an error on the way leaves the argument unchanged.
int32_t qorbichange(OpRec* op, CoreState* cs, int32_t) {
  ValueDesc* x = qorargvalue(op, 1);
  const ValueDesc* oldv = qorargvalue(op, 2);
  const ValueDesc* newv = qorargvalue(op, 3);
  const ValueDesc* countv = op->narg >= 4 ? qorargvalue(op, 4) : nullptr;
  if (!qorischar(x)) return RC_NOTCHAR;
  if (!scalar(oldv) || !scalar(newv)) return RC_NOTSCALAR;
  if (!qorischar(oldv) || !qorischar(newv)) return RC_NOTCHAR;
  int64_t limit = 1;
  if (countv != nullptr) {
    if (!scalar(countv)) return RC_NOTSCALAR;
    if (!qorisnum(countv)) return RC_NOTNUMERIC;
    double d = numbers(countv)[0];
    if (zismissing(d) || d < 0.0 || d > kLimitD || !zdtoi64(d, &limit)) return RC_BADVALUE;
  }
  // An empty old text would match everywhere without ever advancing.
  if (oldv->elemLen == 0) return RC_BADVALUE;
  const char* oldText = static_cast<const char*>(oldv->data);
  const char* newText = static_cast<const char*>(newv->data);
  const int32_t ol = qorcharlen(oldv), nl = qorcharlen(newv), el = qorcharlen(x);
  const int64_t n = qorelemcount(x);
  // A count of 0 means no limit; without a count argument only the first match in each element is
  // replaced.
  auto within = [&](int64_t reps) { return limit == 0 || reps < limit; };

  int64_t len = el;
  // Only a longer replacement can make elements grow, so the counting pass is skipped otherwise
  // and the old length is kept.
  if (nl > ol) {
    int64_t most = 0;
    for (int64_t k = 0; k < n; ++k) {
      const char* e = qorcharelem(x, k);
      int64_t reps = 0;
      for (int32_t at = 0; within(reps);) {
        int32_t f = zfindbytes(e + at, el - at, oldText, ol);
        if (f < 0) break;
        // The search goes on behind the match, so matches do not overlap: "aaa" holds "aa" once.
        at += f + ol;
        ++reps;
      }
      if (reps > most) most = reps;
    }
    // The element with the most matches sets the length for all: length 4, a text of 1 replaced by
    // one of 2, and at most 2 matches give 4 + 1 * 2 = 6.
    len = el + static_cast<int64_t>(nl - ol) * most;
    if (len > kLimit) return RC_TOOLARGE;
  }
  char* out = qorreschar(-1, x->rows, x->cols, static_cast<int32_t>(len));
  if (out == nullptr) return RC_NOMEM;
  for (int64_t k = 0; k < n; ++k) {
    const char* e = qorcharelem(x, k);
    char* dst = out + k * len;
    int64_t w = 0;
    int32_t at = 0;
    // Must find the same matches as the counting pass above; `len` was sized from it, and a
    // different scan could write past the element.
    for (int64_t reps = 0; within(reps); ++reps) {
      int32_t f = zfindbytes(e + at, el - at, oldText, ol);
      if (f < 0) break;
      std::memcpy(dst + w, e + at, static_cast<size_t>(f));
      w += f;
      if (nl > 0) std::memcpy(dst + w, newText, static_cast<size_t>(nl));
      w += nl;
      at += f + ol;
    }
    std::memcpy(dst + w, e + at, static_cast<size_t>(el - at));
    w += el - at;
    blankFill(dst + w, len - w);
  }
  // x takes the new data; its shape stays.
  ValueDesc* slot = cs->slots[0];
  // The old data may go only now: the loops above read it, and the old and new texts could lie in
  // it too if the same matrix was passed for them.
  qortmpfree(&x->data);
  qorptrtake(&slot->data, &x->data);
  // The length must change together with the data, since elements are located by it.
  x->elemLen = static_cast<uint32_t>(len);
  qorvalclear(slot);
  return RC_OK;
}
