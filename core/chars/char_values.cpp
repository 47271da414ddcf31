/*
 * Supplies the character handlers with string ordering, shape pairing, argument lookup and the
 * storing of a character variable. A handler fetches its operands with qorargvalue, has
 * qorcharpair turn their shapes into index steps, and compares the paired elements with
 * qorcharorder. These work only on what they are given, while qorsetcharvar changes the symbol
 * tree of the current scope.
 */
#include "core/chars/char_values.h"

#include <cstring>

#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "core/step/values.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"
#include "support/ztree.h"

namespace {

// Key arguments of the symbol trees (the compare routines read the names).
constexpr int32_t kKeyLen = 8;
constexpr int32_t kKeyOff = 0;

}  // namespace

int32_t qorcharorder(const char* a, int32_t alen, const char* b, int32_t blen) {
  int32_t n = alen < blen ? alen : blen;
  if (n > 0) {
    int c = std::memcmp(a, b, static_cast<size_t>(n));
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (alen == blen) return 0;
  if (alen > blen) return zallbyte(' ', a + n, alen - n) != 0 ? 0 : 1;
  // "ab" against "abc" leaves the tail "c", which is not blank, so the shorter string is less.
  return zallbyte(' ', b + n, blen - n) != 0 ? 0 : -1;
}

bool qorcharpair(const ValueDesc* x, const ValueDesc* y, QorPairing* p) {
  const int32_t r1 = x->rows, c1 = x->cols, r2 = y->rows, c2 = y->cols;
  *p = QorPairing{};
  // A step of 0 reuses the same row or column. For 2 x 3 against 1 x 3, y gets steps 0 and 1, so
  // result element (1, 2) pairs x[5] with y[2].
  if (c1 == c2 && r1 == r2) {
    *p = {r1, c1, c1, 1, c2, 1};
  } else if (c1 == c2 && r2 == 1) {
    *p = {r1, c1, c1, 1, 0, 1};
  } else if (c1 == c2 && r1 == 1) {
    *p = {r2, c1, 0, 1, c2, 1};
  } else if (r1 == r2 && c2 == 1) {
    *p = {r1, c1, c1, 1, 1, 0};
  } else if (r1 == r2 && c1 == 1) {
    *p = {r1, c2, 1, 0, c2, 1};
  } else if (r1 == 1 && c1 == 1) {
    *p = {r2, c2, 0, 0, c2, 1};
  } else if (r2 == 1 && c2 == 1) {
    *p = {r1, c1, c1, 1, 0, 0};
  } else {
    return false;
  }
  return true;
}

int32_t qorsetcharvar(const char* name, int32_t nameLen, const char* text, int32_t textLen,
                      ValueDesc** out) {
  CoreState* cs = qorstate();
  if (textLen < 0) textLen = 0;
  ValueDesc* v = qorvalnew(name, nameLen);
  void* data = nullptr;
  // Empty text still gets one byte, so that data is not null: qorbivalue takes a symbol with
  // neither data nor handle as having no value.
  if (qortmpget(&data, textLen > 0 ? textLen : 1) == nullptr) {
    qorvalfree(v);
    return RC_NOMEM;
  }
  if (textLen > 0) std::memcpy(data, text, static_cast<size_t>(textLen));
  v->type = VT_CHARACTER;
  v->elemLen = static_cast<uint32_t>(textLen);
  v->rows = 1;
  v->cols = 1;
  v->data = data;
  v->index = -1;
  ZTreeCompare* order = cs->foldNames != 0 ? &qorsymcmpfold : &qorsymcmpexact;
  ValueDesc* found = ztrebld(cs->curScope, v, kKeyLen, kKeyOff, order);
  // Nothing has entered the tree, so both the buffer and the descriptor are still this function's
  // to release.
  if (found == nullptr) {
    qortmpfree(&v->data);
    qorvalfree(v);
    return RC_NOMEM;
  }
  if (found != v) {
    // The symbol keeps its place in the tree and takes the new value.
    qorvalclear(found);
    found->type = v->type;
    found->elemLen = v->elemLen;
    found->rows = v->rows;
    found->cols = v->cols;
    found->index = v->index;
    found->data = v->data;
    // The buffer now belongs to found, so v must let go of it before being freed.
    v->data = nullptr;
    qorvalfree(v);
  }
  if (out != nullptr) *out = found;
  return RC_OK;
}

ValueDesc* qorargvalue(OpRec* op, int32_t k) {
  // Arguments follow the results in the slots: with one result and capacity 3, argument 2 is the
  // last that can be read.
  if (k < 1 || k > op->narg || op->nres + k > op->capacity) return nullptr;
  return qoroparg(op, k).value;
}
