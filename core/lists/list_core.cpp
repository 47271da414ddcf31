// The rules all list operations share: the interface, items, options,
// protection, positions and the index path.
#include <cstring>

#include "core/lists/lists.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "host/hkinstance.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"
#include "protocol/value.h"

namespace {

// Turns index operands into items of a list and supplies the helpers that item reads and
// assignments are built from. The list operations are reached through an interface table that
// qorlistload stores in the step's shared objects, so it must succeed before a path can be
// followed. A path resolves one position at a time, and when a change is intended each list on the
// way is first made its holder's own. Functions that return RC_MSGISSUED have already written
// their message, so callers just pass that code on.
constexpr char16_t kExtensionName[] = u"hklst";
constexpr int64_t kExtensionNameLength = 5;
constexpr char kItemName[] = "$LIST";

CoreObjects* objects() {
  CoreState* cs = qorstate();
  return cs != nullptr ? cs->objects : nullptr;
}

// The value is the list value itself. Another value that shares its list
// object is not: the list is made its own before it changes, and the other
// value keeps the object as it was.
bool sameList(const ValueDesc* a, const ValueDesc* b) { return a != nullptr && a == b && a->type == VT_LIST; }

// Position p of a numeric element, truncated; false for a missing value.
bool numericPos(double x, int64_t* p) {
  if (zismissing(x)) return false;
  // Converting a double beyond the int64_t range is undefined in C++, so huge values are clamped
  // first; the caller's range check then refuses them. Truncation turns 2.9 into 2 and 0.5 into 0,
  // which is below the first position.
  if (x >= 9.0e18) {
    *p = INT64_MAX;
  } else if (x <= -9.0e18) {
    *p = INT64_MIN;
  } else {
    *p = static_cast<int64_t>(x);
  }
  return true;
}

// One step of an index path: the position from 1 that `index` element k
// names in `list`; 0 with *p, or 4, or 101 after a message.
int32_t stepPos(HkListIface* iface, HkList* list, const ValueDesc* index, int64_t k, int64_t* p) {
  if (index->type == VT_NUMERIC) {
    if (!numericPos(static_cast<const double*>(index->data)[k], p)) return RC_INDEXRANGE;
    return RC_OK;
  }
  if (index->type == VT_CHARACTER) {
    int32_t len = 0;
    const char* name = qorlistname(index, k, &len);
    *p = qorlstop<HkLstFindNameFn>(iface, LST_FINDNAME)(list, name, len);
    if (*p == 0) {
      hkMessage(178, 920);
      return RC_MSGISSUED;
    }
    return RC_OK;
  }
  // An item of an index list.
  auto* ilist = static_cast<HkList*>(index->handle);
  // An index list may mix names and numbers. Each item must be a single value, so the recursive
  // call reads its element 0 and goes no deeper.
  ValueDesc* it = qorlstop<HkLstItemFn>(iface, LST_ITEM)(ilist, static_cast<int32_t>(k), LST_ITEM_PEEK);
  if (it == nullptr || (it->data == nullptr && it->handle == nullptr)) return RC_INDEXRANGE;
  if (it->rows != 1 || it->cols != 1 || (it->type != VT_NUMERIC && it->type != VT_CHARACTER)) {
    hkMessage(178, 933);
    return RC_MSGISSUED;
  }
  return stepPos(iface, list, it, 0, p);
}

}  // namespace

HkListIface* qorlistiface() {
  CoreObjects* o = objects();
  return o != nullptr ? static_cast<HkListIface*>(o->lstInterface) : nullptr;
}

int32_t qorlistload() {
  CoreObjects* o = objects();
  if (o == nullptr) {
    hkMessage(178, 929);
    return RC_MSGISSUED;
  }
  // Once the interface is stored, later calls return here. If only the interface request failed,
  // the extension handle is kept and the next call asks for the interface again.
  if (o->lstInterface != nullptr) return RC_OK;
  if (o->lstExtension == nullptr) {
    o->lstExtension = hkExtensionLoad(zhostinstance, kExtensionName, kExtensionNameLength, o->owner);
  }
  if (o->lstExtension != nullptr) {
    uint32_t encoding = zhostblock->task != nullptr ? zhostblock->task->sessionEncoding : 0;
    o->lstInterface = hkExtensionInterface(o->lstExtension, static_cast<int32_t>(encoding));
  }
  if (o->lstInterface == nullptr) {
    hkMessage(178, 929);
    return RC_MSGISSUED;
  }
  return RC_OK;
}

bool qorislist(const ValueDesc* v) { return v != nullptr && v->type == VT_LIST && v->handle != nullptr; }

int32_t qorlistneed(const ValueDesc* v) {
  if (qorislist(v) && qorlistiface() != nullptr) return RC_OK;
  hkMessage(178, 915, 1);
  return RC_MSGISSUED;
}

bool qorlistprotected(const ValueDesc* v) {
  if (v == nullptr || (v->flags & VF_OPTPARAM) == 0) return false;
  // The name carries its length in its first byte: 3 followed by "abc" gives len 3 and the text
  // from name + 1.
  int32_t len = v->name != nullptr ? static_cast<uint8_t>(v->name[0]) : 0;
  hkMessage(176, 102, len, len > 0 ? static_cast<const char*>(v->name + 1) : "");
  return true;
}

int32_t qorlistmakeitem(ValueDesc* value, bool move, const ValueDesc* target, ValueDesc** item) {
  *item = nullptr;
  ValueDesc* it = qorvalnew(kItemName, sizeof kItemName - 1);
  if (it == nullptr) return RC_NOMEM;
  bool literal = value != nullptr && qorisliteral(value->name);
  // A move is honoured only for a value that is neither a literal nor the target list itself;
  // those are copied, since moving the target into its own item would make the list hold itself.
  if (move && !literal && !sameList(value, target)) {
    qorvalmove(value, it);
  } else if (qorwcopy(value, it) != RC_OK) {
    qorvalclear(it);
    qorvalfree(it);
    return RC_NOMEM;
  }
  *item = it;
  return RC_OK;
}

int32_t qorlistcopyinto(ValueDesc* from, ValueDesc* item) {
  if (from == item) return RC_OK;
  // The copy is completed before item is touched, so a failed copy leaves the old item intact, and
  // from may safely be something nested inside item.
  ValueDesc* copy = qorvalnew(kItemName, sizeof kItemName - 1);
  if (copy == nullptr) return RC_NOMEM;
  int32_t rc = qorwcopy(from, copy);
  if (rc == RC_OK) {
    qorvalmove(copy, item);
  } else {
    qorvalclear(copy);
  }
  qorvalfree(copy);
  return rc == RC_OK ? RC_OK : RC_NOMEM;
}

int32_t qorlistpath(ValueDesc** item, HkList** list, int32_t* pos, ValueDesc* listv, ValueDesc* index,
                    bool change) {
  *item = nullptr;
  *list = nullptr;
  *pos = 0;
  HkListIface* iface = qorlistiface();
  if (!qorislist(listv) || iface == nullptr) {
    hkMessage(178, 915, 1);
    return RC_MSGISSUED;
  }
  int64_t steps = 0;
  if (index == nullptr) return RC_INDEXRANGE;
  if ((index->type == VT_NUMERIC || index->type == VT_CHARACTER) && index->data != nullptr) {
    // Widened before multiplying, so a large rows by cols product does not overflow 32 bits.
    steps = static_cast<int64_t>(index->rows) * index->cols;
  } else if (qorislist(index)) {
    steps = qorlstcount(index->handle);
  } else {
    return RC_INDEXRANGE;
  }
  if (steps <= 0) return RC_INDEXRANGE;
  ValueDesc* holder = listv;
  auto* current = static_cast<HkList*>(listv->handle);
  ValueDesc* found = nullptr;
  int64_t p = 0;
  for (int64_t k = 0; k < steps; ++k) {
    int32_t rc = stepPos(iface, current, index, k, &p);
    if (rc != RC_OK) return rc;
    // Checked before p is narrowed to int32_t below.
    if (p < 1 || p > current->count) return RC_INDEXRANGE;
    if (change) {
      // The position found in the shared list stays valid, because qorlistown copies items to the
      // same positions. The handle must be read again, as it may now be a new list. A later
      // failing step leaves the earlier lists separated but equal in content.
      if (qorlistown(holder) != RC_OK) return RC_NOMEM;
      current = static_cast<HkList*>(holder->handle);
    }
    // Positions count from 1, the interface from 0. The last item may be null, an empty place, and
    // the path still succeeds; callers must handle that. A null item midway is refused as not a
    // list.
    found = qorlstop<HkLstItemFn>(iface, LST_ITEM)(current, static_cast<int32_t>(p - 1), LST_ITEM_PEEK);
    if (k + 1 < steps) {
      if (!qorislist(found)) {
        hkMessage(178, 921, static_cast<int32_t>(p));
        return RC_MSGISSUED;
      }
      holder = found;
      current = static_cast<HkList*>(found->handle);
    }
  }
  *item = found;
  *list = current;
  *pos = static_cast<int32_t>(p);
  return RC_OK;
}

// No holder is added here, so the caller's hold on the list passes to the result in slot 0. The
// null data word matters: qorlistrelease walks into a nested list only when that word is null.
void qorreslist(HkList* list) {
  CoreState* cs = qorstate();
  ValueDesc* d = cs->slots[0];
  qorvalclear(d);
  d->type = VT_LIST;
  d->rows = 1;
  d->cols = 1;
  d->elemLen = 1;
  d->storeFlags = 0;
  d->data = nullptr;
  d->handle = list;
}

void qorlistoptword(const ValueDesc* v, char out[8]) {
  std::memset(out, ' ', 8);
  if (v == nullptr || v->data == nullptr || v->rows < 1 || v->cols < 1) return;
  // Only the first element counts, cut or blank-padded to 8 bytes, so "m" becomes "M" and seven
  // blanks, the form callers compare in full.
  size_t n = v->elemLen < 8 ? v->elemLen : 8;
  std::memcpy(out, v->data, n);
  hkUpcase(out, 8);
}

int32_t qorlistnumpos(const ValueDesc* v, int32_t limit) {
  int64_t n = static_cast<int64_t>(v->rows) * v->cols;
  const auto* x = static_cast<const double*>(v->data);
  for (int64_t k = 0; k < n; ++k) {
    if (zismissing(x[k])) {
      hkMessage(178, 17);
      return RC_MSGISSUED;
    }
  }
  for (int64_t k = 0; k < n; ++k) {
    // With limit 3, 1.0 through 3.99 pass and 4.0 fails, matching later truncation. Missing values
    // were refused in a pass of their own, so their message wins wherever they stand.
    if (!(x[k] >= 1.0 && x[k] < static_cast<double>(limit) + 1.0)) {
      hkMessage(178, 916);
      return RC_MSGISSUED;
    }
  }
  return RC_OK;
}

double* qorlistposget(HkList* list, int64_t n) {
  if (n < 0 || n > LST_MAX_ITEMS || list->heap == nullptr) return nullptr;
  // Zero positions still get room for one, so null means failure and not an empty request. Release
  // the array with qorlistposfree on the same list, whose heap owns it.
  return static_cast<double*>(hkHeapAlloc(list->heap, static_cast<uint64_t>(n > 0 ? n : 1) * sizeof(double), 0));
}

void qorlistposfree(HkList* list, double* a) {
  if (a != nullptr) hkHeapFree(list->heap, a);
}

const char* qorlistname(const ValueDesc* v, int64_t k, int32_t* length) {
  // The result points into the value's own data and has no terminator, so use it only with the
  // length and while the value lives. An all-blank name has length 0.
  const char* s = static_cast<const char*>(v->data) + k * static_cast<int64_t>(v->elemLen);
  auto n = static_cast<int32_t>(v->elemLen);
  while (n > 0 && s[n - 1] == ' ') --n;
  *length = n;
  return s;
}

ListSelfCopy::~ListSelfCopy() {
  if (copy_ != nullptr) {
    qorvalclear(copy_);
    qorvalfree(copy_);
  }
}

int32_t ListSelfCopy::take(ValueDesc* value, const ValueDesc* target) {
  value_ = value;
  if (!sameList(value, target)) return RC_OK;
  copy_ = qorvalnew(kItemName, sizeof kItemName - 1);
  if (copy_ == nullptr) return RC_NOMEM;
  // On failure copy_ stays set, and the destructor releases it.
  if (qorwcopy(value, copy_) != RC_OK) return RC_NOMEM;
  value_ = copy_;
  return RC_OK;
}
