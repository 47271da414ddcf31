/*
 * Builds ValueDescs and passes their storage between owners. A data block or extension object
 * belongs to one descriptor at a time, so a move empties its source while a copy obtains storage
 * of its own. Releasing a value and freeing its descriptor are separate steps, and the release has
 * to come first because the free drops the descriptor with its pointers. A release alone leaves
 * shape and type standing; the callers here reset or overwrite them afterwards.
 */
#include "core/step/values.h"

#include <cstring>

#include "core/lists/lists.h"
#include "core/step/memory.h"
#include "core/step/neighbours.h"
#include "core/tables/tables.h"
#include "core/step/state.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"

namespace {

// Makes v empty without touching its storage (already released or moved).
void makeEmpty(ValueDesc* v) {
  v->rows = 0;
  v->cols = 0;
  v->elemLen = 0;
  v->type = VT_UNDEFINED;
  v->data = nullptr;
  v->handle = nullptr;
}

}  // namespace

ValueDesc* qorvalnew(const char* name, int32_t len) {
  auto* v = static_cast<ValueDesc*>(qormemget(sizeof(ValueDesc)));
  if (name != nullptr) {
    // A negative length counts as 0 and a long one is cut: 300 characters are stored as 255, in a
    // block of 256 bytes.
    if (len < 0) len = 0;
    if (len > 255) len = 255;  // the length byte holds no more
    char* n = static_cast<char*>(qormemget(len + 1));
    n[0] = static_cast<char>(len);
    std::memcpy(n + 1, name, static_cast<size_t>(len));
    v->name = n;
  }
  v->index = -1;
  v->type = VT_UNDEFINED;
  return v;
}

void qorvalfree(ValueDesc* v) {
  if (v == nullptr) return;
  // The block size is rebuilt from the length byte, so that byte must not change while the name
  // lives. The cast keeps lengths above 127 from turning negative.
  if (v->name != nullptr) qormemfree(v->name, static_cast<uint8_t>(v->name[0]) + 1);
  qormemfree(v, sizeof(ValueDesc));
}

void qorvalrelease(ValueDesc* v) {
  if (v == nullptr) return;
  qortmpfree(&v->data);
  if (v->handle != nullptr) {
    // The type tells what the handle points to, so it must still be the old value's type here.
    if (v->type == VT_TABLE) {
      qortblrelease(v);
    } else if (v->type == VT_LIST) {
      qorlistrelease(static_cast<HkList*>(v->handle));
    }
  }
  v->handle = nullptr;
  v->storeFlags &= VS_KEEPFLAGS;
}

int32_t qorvalclear(ValueDesc* v) {
  if (v == nullptr) return 0;
  qorvalrelease(v);
  makeEmpty(v);
  v->storeFlags = (v->storeFlags & VS_KEEPFLAGS) != 0 ? VS_KEEPFLAGS : 0;
  return 0;
}

void qorvalmove(ValueDesc* from, ValueDesc* to) {
  if (to == nullptr || to == from) return;
  // A target without storage (a parameter or result at the start of a
  // call) has nothing to release.
  if (to->data != nullptr || to->handle != nullptr) {
    qorvalrelease(to);
  } else {
    to->storeFlags &= VS_KEEPFLAGS;
  }
  // The shape alone decides that from is empty. Any block it still holds stays with it, for its
  // owner to release.
  if (from == nullptr || from->rows == 0 || from->cols == 0) {
    makeEmpty(to);
    return;
  }
  to->rows = from->rows;
  to->cols = from->cols;
  to->elemLen = from->elemLen;
  to->type = from->type;
  to->storeFlags = from->storeFlags;
  to->data = from->data;
  to->handle = from->handle;
  // The storage now belongs to to; without this, releasing from later would free it a second time.
  makeEmpty(from);
  from->storeFlags = 0;
}

int32_t qorwcopy(ValueDesc* from, ValueDesc* to) {
  if (to == nullptr) {
    hkDiagf("symto is null in qorwcopy");
    return RC_NOMEM;
  }
  // This test must precede the clear, which would otherwise destroy the source.
  if (from == to) return RC_OK;
  qorvalclear(to);
  if (from == nullptr || (from->data == nullptr && from->handle == nullptr)) return RC_OK;
  if (from->handle != nullptr) {
    if (from->type == VT_TABLE) {
      if (qortblcopy(to, from) != 0) {
        qorvalclear(to);
        return RC_NOMEM;
      }
    } else if (from->type == VT_LIST) {
      if (qorlistcopy(from, to) != RC_OK) return RC_NOMEM;
    } else {
      hkMessage(178, 911);
      return RC_MSGISSUED;
    }
  } else {
    // Widened before multiplying: 50000 x 50000 elements of 8 bytes make 20000000000, more than 32
    // bits hold.
    int64_t bytes = static_cast<int64_t>(from->rows) * from->cols * from->elemLen;
    if (bytes < 0) bytes = 0;
    // A value of no bytes still gets a one-byte block, so its data is not null and it does not
    // look like a missing value.
    if (qortmpget(&to->data, bytes > 0 ? bytes : 1) == nullptr) return RC_NOMEM;
    if (bytes > 0) std::memcpy(to->data, from->data, static_cast<size_t>(bytes));
  }
  to->type = from->type;
  to->elemLen = from->elemLen;
  to->rows = from->rows;
  to->cols = from->cols;
  to->storeFlags = from->storeFlags;
  return RC_OK;
}

void qorvaldims(ValueDesc* v, int32_t* rows, int32_t* cols, int32_t* elemLen, void** data) {
  int32_t r = 0, c = 0, e = 0;
  void* d = nullptr;
  if (v != nullptr) {
    r = v->rows;
    c = v->cols;
    e = v->type == VT_NUMERIC ? VALUE_NUMERIC_DIMLEN : static_cast<int32_t>(v->elemLen);
    d = v->data;
  }
  if (rows != nullptr) *rows = r;
  if (cols != nullptr) *cols = c;
  if (elemLen != nullptr) *elemLen = e;
  if (data != nullptr) *data = d;
}

ValueDesc* qorvalnewmat(int32_t rows, int32_t cols, int32_t type, int32_t elemLen, void** data) {
  // Set first, so that the caller sees null on each failing path.
  if (data != nullptr) *data = nullptr;
  if (rows < 0 || cols < 0 || elemLen < 0) return nullptr;
  int64_t bytes = static_cast<int64_t>(rows) * cols * elemLen;
  ValueDesc* v = qorvalnew(nullptr, 0);
  v->index = 0;
  v->rows = rows;
  v->cols = cols;
  v->type = static_cast<uint8_t>(type);
  v->elemLen = static_cast<uint32_t>(elemLen);
  if (qortmpget(&v->data, bytes > 0 ? bytes : 1) == nullptr) {
    qorvalfree(v);
    return nullptr;
  }
  if (data != nullptr) *data = v->data;
  return v;
}

int32_t qorvalhasmiss(ValueDesc* v) {
  if (v == nullptr || v->data == nullptr || v->type != VT_NUMERIC) return 1;
  int64_t n = static_cast<int64_t>(v->rows) * v->cols;
  // The data test above comes first: a 0 x 0 numeric value without a block gives 1, one with a
  // block gives 0.
  if (v->rows < 1 || v->cols < 1) return 0;
  const auto* x = static_cast<const double*>(v->data);
  for (int64_t i = 0; i < n; ++i) {
    if (zismissing(x[i])) return 1;
  }
  return 0;
}
