// Matrix operators on lists: L[i] and L[a:b] make new lists of copies,
// L[i] = y replaces items in place, and L1 || L2 joins lists with their
// names.
#include <algorithm>
#include <cstring>

#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/lists/lists.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "protocol/value.h"

namespace {

constexpr char kItemName[] = "$LIST";
constexpr char kTempName[] = "#TEMP";

// Positions converted without an allocation.
constexpr int64_t kStackPositions = 512;

// Fetched again at each use; the operations below call through it without a null test, so the
// interface must be loaded before they run.
HkListIface* iface() { return qorlistiface(); }

template <typename Fn>
Fn* op(int slot) {
  return qorlstop<Fn>(iface(), slot);
}

// The handle is cast without a test, so callers must already know that the value is a list.
HkList* listOf(const ValueDesc* v) { return static_cast<HkList*>(v->handle); }

// Numeric positions tested and converted to positions from 0: on the stack
// up to 512, beyond that from the core's work pool.
class PositionBuffer {
 public:
  PositionBuffer() = default;
  PositionBuffer(const PositionBuffer&) = delete;
  PositionBuffer& operator=(const PositionBuffer&) = delete;
  ~PositionBuffer() {
    // heap_ is set only after the allocation succeeded, so a refused or stack-only fill leaves
    // nothing to free.
    if (heap_ != nullptr) hkHeapFree(heap_, heap_block_);
  }
  // 0, 16 for an element missing, below 1 or past `count`, 18 for more
  // than 2147483647 elements, 1 when the work pool refuses the buffer.
  int32_t fill(const ValueDesc* index, int32_t count) {
    int64_t n = qorelemcount(index);
    if (n > LST_MAX_ITEMS) return RC_TOOLARGE;
    const auto* x = static_cast<const double*>(index->data);
    for (int64_t k = 0; k < n; ++k) {
      // Every element is tested before any is converted, so a bad index is refused before a list
      // is made or changed. The upper test admits fractions: with 3 items, 3.9 passes and later
      // truncates to 3, while 4.0 is refused.
      if (zismissing(x[k]) || x[k] < 1.0 || !(x[k] < static_cast<double>(count) + 1.0)) return RC_BADINDEX;
    }
    if (n > kStackPositions) {
      CoreState* cs = qorstate();
      heap_block_ = static_cast<int64_t*>(hkHeapAlloc(cs->workHeap, static_cast<uint64_t>(n) * sizeof(int64_t), 0));
      if (heap_block_ == nullptr) return RC_NOMEM;
      heap_ = cs->workHeap;
      at_ = heap_block_;
    }
    // Truncation comes first, then the shift to positions from 0: 2.7 becomes 2 and is stored as
    // 1.
    for (int64_t k = 0; k < n; ++k) at_[k] = static_cast<int64_t>(x[k]) - 1;
    return RC_OK;
  }
  // Valid only after fill returned 0 and for k below the element count. The narrowing loses
  // nothing, because fill kept each position below a 32-bit item count.
  int32_t operator[](int64_t k) const { return static_cast<int32_t>(at_[k]); }

 private:
  int64_t stack_[kStackPositions];
  // Points into the object itself until fill moves it to the heap, so a memberwise copy would read
  // the other object's array; that is why copying is deleted.
  int64_t* at_ = stack_;
  int64_t* heap_block_ = nullptr;
  HkHeap* heap_ = nullptr;
};

// Releases every item of a list this operation made, then frees the list.
void discard(HkList* list) { qorlistrelease(list); }

// The number of positions an index names: 0 with *n, or 4 for another type.
int32_t indexCount(const ValueDesc* index, int64_t* n) {
  // A matrix without data falls through and ends as 4, whereas an empty list used as index is
  // accepted with a count of 0.
  if (index != nullptr && (index->type == VT_NUMERIC || index->type == VT_CHARACTER) && index->data != nullptr) {
    *n = qorelemcount(index);
    return RC_OK;
  }
  if (qorislist(index)) {
    *n = qorlstcount(index->handle);
    return RC_OK;
  }
  return RC_INDEXRANGE;
}

// Position (from 0) in `list` of index element k; numeric indices come
// from the buffer. 0, or 4, or 101 after a message.
int32_t positionOf(HkList* list, const ValueDesc* index, const PositionBuffer& buf, int64_t k, int32_t* p) {
  // Relies on the caller having filled the buffer from this same index.
  if (index->type == VT_NUMERIC) {
    *p = buf[k];
    return RC_OK;
  }
  auto* find = op<HkLstFindNameFn>(LST_FINDNAME);
  const ValueDesc* named = index;
  // A character matrix names one item per element, so element k is looked up; a list index instead
  // supplies its item k, handled below.
  int64_t element = k;
  if (index->type != VT_CHARACTER) {
    ValueDesc* it = op<HkLstItemFn>(LST_ITEM)(listOf(index), static_cast<int32_t>(k), LST_ITEM_PEEK);
    // Covers both a position that holds no item and an item that has neither data nor a list.
    if (it == nullptr || (it->data == nullptr && it->handle == nullptr)) return RC_INDEXRANGE;
    if (it->type == VT_NUMERIC) {
      if (it->rows != 1 || it->cols != 1) {
        hkMessage(178, 933);
        return RC_MSGISSUED;
      }
      double x = static_cast<const double*>(it->data)[0];
      // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
      if (!(x >= 1.0 && x < static_cast<double>(list->count) + 1.0)) return RC_INDEXRANGE;
      *p = static_cast<int32_t>(x) - 1;
      return RC_OK;
    }
    if (it->type != VT_CHARACTER) {
      hkMessage(178, 933);
      return RC_MSGISSUED;
    }
    named = it;
    // A character item supplies its first element as the name, whatever k is.
    element = 0;
  }
  int32_t len = 0;
  const char* name = qorlistname(named, element, &len);
  // The lookup counts from 1 and keeps 0 for no match, so a name on the third item returns 3 and
  // becomes position 2.
  int32_t found = find(list, name, len);
  if (found == 0) {
    hkMessage(178, 920);
    return RC_MSGISSUED;
  }
  *p = found - 1;
  return RC_OK;
}

// Appends copies of the items that `index` names in `src` to a new list
// and makes it the result: 0, 1, 4, 16, 18, or 101.
int32_t selectItems(HkList* src, const ValueDesc* index) {
  int64_t n = 0;
  int32_t rc = indexCount(index, &n);
  if (rc != RC_OK) return rc;
  PositionBuffer buf;
  if (index->type == VT_NUMERIC) {
    // Numeric positions are settled here, before the new list exists. Names are resolved one by
    // one in the loop, so their failure has to discard a partly built list.
    rc = buf.fill(index, src->count);
    if (rc != RC_OK) return rc;
  }
  HkList* dst = op<HkLstCreateFn>(LST_CREATE)(iface(), 0, n, n, 0, 0, 0);
  if (dst == nullptr) return RC_NOMEM;
  auto* item = op<HkLstItemFn>(LST_ITEM);
  auto* setItem = op<HkLstSetItemFn>(LST_SETITEM);
  for (int64_t k = 0; k < n; ++k) {
    int32_t p = 0;
    rc = positionOf(src, index, buf, k, &p);
    if (rc != RC_OK) break;
    ValueDesc* it = qorvalnew(kItemName, sizeof kItemName - 1);
    if (it == nullptr) {
      rc = RC_NOMEM;
      break;
    }
    // The item goes into the list before it is filled, so if the copy fails the single discard
    // below releases it along with the earlier ones.
    setItem(dst, static_cast<int32_t>(k), it);
    if (qorwcopy(item(src, p, LST_ITEM_PEEK), it) != RC_OK) {
      rc = RC_NOMEM;
      break;
    }
  }
  if (rc != RC_OK) {
    discard(dst);
    return rc;
  }
  // Reached only with every copy made; a failed selection leaves the result slot untouched by this
  // method.
  qorreslist(dst);
  return RC_OK;
}

// L[a:b] with numeric ends: copies of items min .. max(a, b), from a.
int32_t numericRange(HkList* src, const ValueDesc* start, const ValueDesc* end) {
  double a = static_cast<const double*>(start->data)[0];
  double b = static_cast<const double*>(end->data)[0];
  if (zismissing(a) || zismissing(b)) return RC_INDEXRANGE;
  // With b below a, top equals a, so L[3:1] gives item 3 alone. With 5 items, L[2:4] gives s = 2,
  // m = 4 and n = 3, and the loop reads positions 1, 2 and 3.
  double top = std::max(a, b);
  if (a < 1.0 || !(top < static_cast<double>(src->count) + 1.0)) return RC_INDEXRANGE;
  auto s = static_cast<int32_t>(a);
  auto m = static_cast<int32_t>(top);
  int32_t n = m - s + 1;
  HkList* dst = op<HkLstCreateFn>(LST_CREATE)(iface(), 0, n, n, 0, 0, 0);
  if (dst == nullptr) return RC_NOMEM;
  auto* item = op<HkLstItemFn>(LST_ITEM);
  auto* setItem = op<HkLstSetItemFn>(LST_SETITEM);
  for (int32_t k = 0; k < n; ++k) {
    ValueDesc* it = qorvalnew(kItemName, sizeof kItemName - 1);
    if (it == nullptr) {
      discard(dst);
      return RC_NOMEM;
    }
    setItem(dst, k, it);
    if (qorwcopy(item(src, s - 1 + k, LST_ITEM_PEEK), it) != RC_OK) {
      discard(dst);
      return RC_NOMEM;
    }
  }
  qorreslist(dst);
  return RC_OK;
}

// L["a1":"a3"]: the names of the character range select the items.
int32_t characterRange(HkList* src, ValueDesc* start, ValueDesc* end) {
  CoreState* cs = qorstate();
  // An operation record built by hand on the stack, with room for one result and two arguments. A
  // plain byte array has no alignment guarantee for OpRec, hence the alignas.
  alignas(OpRec) unsigned char rec[qoroprecbytes(3)] = {};
  auto* range = reinterpret_cast<OpRec*>(rec);
  range->nres = 1;
  range->narg = 2;
  range->capacity = 3;
  range->code = OP_IDXRANGE;
  qoroparg(range, 1).value = start;
  qoroparg(range, 2).value = end;
  int32_t rc = qorcharrange(range, cs, OP_IDXRANGE);
  if (rc != RC_OK) return rc;
  ValueDesc* names = qorvalnew(kTempName, sizeof kTempName - 1);
  if (names == nullptr) return RC_NOMEM;
  // The names arrive in the result slot, which selectItems needs for its own list, so they are
  // moved to a temporary first.
  qorvalmove(cs->slots[0], names);
  rc = names->type == VT_CHARACTER ? selectItems(src, names) : RC_INDEXRANGE;
  // The selected items are copies, so the names can go whether or not the selection succeeded.
  qorvalclear(names);
  qorvalfree(names);
  return rc;
}

}  // namespace

// Argument 1 must be a list value already. The operation code decides between a range with two
// ends and a single index, and a missing index or end gives 4.
int32_t qorlistsubscript(OpRec* o) {
  ValueDesc* l = qoroparg(o, 1).value;
  HkList* src = listOf(l);
  if (o->code == OP_SUBROWRANGE) {
    ValueDesc* start = qorargat(o, 2);
    ValueDesc* end = qorargat(o, 3);
    // The ends must agree in type, so a number paired with a string is refused before either
    // reader casts the data.
    if (start == nullptr || end == nullptr || start->type != end->type || start->data == nullptr ||
        end->data == nullptr) {
      return RC_INDEXRANGE;
    }
    if (start->type == VT_NUMERIC) return numericRange(src, start, end);
    if (start->type == VT_CHARACTER) return characterRange(src, start, end);
    return RC_INDEXRANGE;
  }
  ValueDesc* index = qorargat(o, 2);
  if (index == nullptr) return RC_INDEXRANGE;
  return selectItems(src, index);
}

int32_t qorlistassign(OpRec* o) {
  ValueDesc* l = qoroparg(o, 1).value;
  ValueDesc* y = qorargat(o, 3);
  if (!qorislist(y)) {
    hkMessage(178, 935);
    return RC_MSGISSUED;
  }
  ValueDesc* index = qorargat(o, 2);
  if (index == nullptr) return RC_INDEXRANGE;
  int64_t k = 0;
  int32_t rc = indexCount(index, &k);
  if (rc != RC_OK) return rc;
  int32_t ny = qorlstcount(y->handle);
  // Either one source item per position, or a single item repeated: with one item on the right,
  // L[{1 3}] receives a copy of it in both places.
  if (ny != k && ny != 1) return RC_BADSHAPE;
  HkList* dst = listOf(l);
  PositionBuffer buf;
  if (index->type == VT_NUMERIC) {
    rc = buf.fill(index, dst->count);
    if (rc != RC_OK) return rc;
  }
  // L[{2 1}] = L reads L as it was before it changes it.
  ListSelfCopy source;
  if (source.take(y, l) != RC_OK) return RC_NOMEM;
  // Must follow take, which has to see the value while it still shares the target's list.
  if (qorlistown(l) != RC_OK) return RC_NOMEM;
  // qorlistown may have given l another list object, so the pointer read earlier can no longer be
  // used.
  dst = listOf(l);
  auto* ys = listOf(source.value());
  auto* item = op<HkLstItemFn>(LST_ITEM);
  auto* setItem = op<HkLstSetItemFn>(LST_SETITEM);
  for (int64_t j = 0; j < k; ++j) {
    ValueDesc* from = item(ys, ny == 1 ? 0 : static_cast<int32_t>(j), LST_ITEM_PEEK);
    int32_t p = 0;
    rc = positionOf(dst, index, buf, j, &p);
    if (rc != RC_OK) return rc;
    ValueDesc* to = item(dst, p, LST_ITEM_PEEK);
    // An empty position has no item to copy into, so one is created and handed to the list first.
    if (to == nullptr) {
      to = qorvalnew(kItemName, sizeof kItemName - 1);
      if (to == nullptr) return RC_NOMEM;
      setItem(dst, p, to);
    }
    // Positions are handled in index order, so with L[{2 2}] and two source items the second one
    // remains.
    if (qorlistcopyinto(from, to) != RC_OK) return RC_NOMEM;
  }
  return RC_OK;
}

// Works in two passes: the first checks the operands and adds up their counts, so the result is
// created once at full size, and the second copies names and items.
int32_t qorlistconcat(OpRec* o) {
  int64_t total = 0;
  for (int32_t k = 1; k <= o->narg; ++k) {
    const ValueDesc* v = qorargat(o, k);
    if (qorislist(v)) {
      total += qorlstcount(v->handle);
    } else if (v != nullptr && v->cols > 0) {
      hkMessage(178, 847);
      return RC_MSGISSUED;
    }
  }
  // The sum is kept in 64 bits so it can be compared before the 32-bit position counter relies on
  // it.
  if (total > LST_MAX_ITEMS) return RC_TOOLARGE;
  HkList* dst = op<HkLstCreateFn>(LST_CREATE)(iface(), 0, total, total, 0, 0, 0);
  if (dst == nullptr) return RC_NOMEM;
  auto* item = op<HkLstItemFn>(LST_ITEM);
  auto* setItem = op<HkLstSetItemFn>(LST_SETITEM);
  auto* copyNames = op<HkLstCopyNamesFn>(LST_COPYNAMES);
  int32_t next = 0;
  int32_t rc = RC_OK;
  for (int32_t k = 1; k <= o->narg && rc == RC_OK; ++k) {
    const ValueDesc* v = qorargat(o, k);
    if (!qorislist(v) || qorlstcount(v->handle) == 0) continue;
    HkList* src = listOf(v);
    if (src->nameCount != 0) {
      // next is still the first position of this operand: joining lists of 2 and 3 items passes 0
      // and then 2, and the second list's items then land at 2 to 4.
      int32_t st = copyNames(src, dst, next);
      if (st == HKRC_NOMEM) {
        rc = RC_NOMEM;
        break;
      }
      if (st != 0) {
        hkMessage(178, 936);
        rc = RC_MSGISSUED;
        break;
      }
    }
    for (int32_t i = 0; i < src->count; ++i, ++next) {
      ValueDesc* it = qorvalnew(kItemName, sizeof kItemName - 1);
      if (it == nullptr) {
        rc = RC_NOMEM;
        // Leaves only the inner loop; the outer loop stops because its condition tests rc.
        break;
      }
      setItem(dst, next, it);
      if (qorwcopy(item(src, i, LST_ITEM_PEEK), it) != RC_OK) {
        rc = RC_NOMEM;
        break;
      }
    }
  }
  if (rc != RC_OK) {
    discard(dst);
    return rc;
  }
  qorreslist(dst);
  return RC_OK;
}
