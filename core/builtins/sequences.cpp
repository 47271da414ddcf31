// Selecting and accumulating builtins: CHOOSE, CUSUM, CUPROD and BYTE.
#include <cstring>

#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/zconvert.h"
#include "support/text/zstring.h"

namespace {

bool chosen(double c) { return !zismissing(c) && c != 0.0; }

// Element i of a value that is either 1x1 (used for every element) or full.
int64_t at(const ValueDesc* v, int64_t i) { return qorisscalar(v) ? 0 : i; }

// The 1x1 case: the result takes the chosen value and its type.
int32_t chooseScalar(const ValueDesc* pick) {
  if (pick->type == VT_CHARACTER) {
    char* r = qorreschar(-1, 1, 1, static_cast<int32_t>(pick->elemLen));
    if (r == nullptr) return RC_NOMEM;
    std::memcpy(r, pick->data, pick->elemLen);
    return RC_OK;
  }
  double* r = qorresnum(-1, 1, 1);
  if (r == nullptr) return RC_NOMEM;
  *r = qornumdata(pick)[0];
  return RC_OK;
}

}  // namespace

int32_t qorbichoose(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* cond = qorargat(op, 1);
  const ValueDesc* a = qorargat(op, 2);
  const ValueDesc* b = qorargat(op, 3);
  if (cond->type != VT_NUMERIC) return RC_NOTNUMERIC;
  if (qorisscalar(cond) && qorisscalar(a) && qorisscalar(b)) {
    return chooseScalar(chosen(qornumdata(cond)[0]) ? a : b);
  }
  if (a->type == VT_NUMERIC && b->type != VT_NUMERIC) return RC_NOTNUMERIC;
  if (a->type == VT_CHARACTER && b->type != VT_CHARACTER) return RC_NOTCHAR;
  // The shape of the first argument that is not 1x1; the others must match.
  const ValueDesc* shape = nullptr;
  for (const ValueDesc* v : {cond, a, b}) {
    if (qorisscalar(v)) continue;
    if (shape == nullptr) {
      shape = v;
    } else if (v->rows != shape->rows || v->cols != shape->cols) {
      return RC_BADSHAPE;
    }
  }
  const double* c = qornumdata(cond);
  int64_t n = qorelemcount(shape);
  if (a->type == VT_CHARACTER) {
    int32_t la = static_cast<int32_t>(a->elemLen);
    int32_t lb = static_cast<int32_t>(b->elemLen);
    int32_t len = la > lb ? la : lb;
    char* r = qorreschar(-1, shape->rows, shape->cols, len);
    if (r == nullptr) return RC_NOMEM;
    const char* da = static_cast<const char*>(a->data);
    const char* db = static_cast<const char*>(b->data);
    for (int64_t i = 0; i < n; ++i) {
      if (chosen(c[at(cond, i)])) {
        zfieldcopy(da + at(a, i) * la, la, r + i * len, len);
      } else {
        zfieldcopy(db + at(b, i) * lb, lb, r + i * len, len);
      }
    }
    return RC_OK;
  }
  double* r = qorresnum(-1, shape->rows, shape->cols);
  if (r == nullptr) return RC_NOMEM;
  const double* xa = qornumdata(a);
  const double* xb = qornumdata(b);
  for (int64_t i = 0; i < n; ++i) r[i] = chosen(c[at(cond, i)]) ? xa[at(a, i)] : xb[at(b, i)];
  return RC_OK;
}

// Running sums: a missing element repeats the sum so far (0 before the first).
int32_t qorbicusum(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qorargat(op, 1);
  double* r = qorresnum(-1, x->rows, x->cols);
  if (r == nullptr) return RC_NOMEM;
  const double* a = qornumdata(x);
  int64_t n = qorelemcount(x);
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    if (!zismissing(a[i])) s += a[i];
    r[i] = s;
  }
  return RC_OK;
}

// Running products: "." until the first non-missing element, then the
// product so far at every position.
int32_t qorbicuprod(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qorargat(op, 1);
  double* r = qorresnum(-1, x->rows, x->cols);
  if (r == nullptr) return RC_NOMEM;
  const double* a = qornumdata(x);
  int64_t n = qorelemcount(x);
  int64_t i = 0;
  for (; i < n && zismissing(a[i]); ++i) r[i] = zmissdot();
  double p = 1.0;
  for (; i < n; ++i) {
    if (!zismissing(a[i])) p *= a[i];
    r[i] = p;
  }
  return RC_OK;
}

int32_t qorbibyte(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qorargat(op, 1);
  const double* a = qornumdata(x);
  int64_t n = qorelemcount(x);
  for (int64_t i = 0; i < n; ++i) {
    if (zismissing(a[i])) return RC_MISSING;
    int32_t code = 0;
    if (!zdtoi32(a[i], &code) || code < 0 || code > 255) return RC_BADVALUE;
  }
  char* r = qorreschar(-1, x->rows, x->cols, 1);
  if (r == nullptr) return RC_NOMEM;
  for (int64_t i = 0; i < n; ++i) {
    int32_t code = 0;
    zdtoi32(a[i], &code);
    r[i] = static_cast<char>(static_cast<uint8_t>(code));
  }
  return RC_OK;
}
