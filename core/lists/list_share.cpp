// Copies of lists share their list object: a copy adds a holder, a release
// drops one, and a holder gets a list of its own (one level deep: its items
// copied, the lists among them shared again) only when it is about to
// change it. Nesting a list in a new one therefore costs one holder, not a
// copy of everything nested, and a change to one copy never shows in
// another.
#include "core/lists/lists.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "protocol/rc.h"
#include "protocol/value.h"

namespace {

// The name of the items of a list copied from another.
constexpr char kCopyName[] = "$List";

template <typename Fn>
Fn* op(HkListIface* iface, int slot) {
  return qorlstop<Fn>(iface, slot);
}

}  // namespace

int32_t qorlistcopy(const ValueDesc* from, ValueDesc* to) {
  HkListIface* iface = qorlistiface();
  if (iface == nullptr) return RC_NOMEM;
  auto* list = static_cast<HkList*>(from->handle);
  op<HkLstShareFn>(iface, LST_SHARE)(list);
  to->handle = list;
  return RC_OK;
}

// The items of the lists whose last holder goes are released in a loop,
// not by recursion, so that a list nested thousands deep cannot run the
// stack out. An item whose list is being released stands for the way
// back: its data word holds the item of the list above (null at the top)
// and its rows the position after it.
void qorlistrelease(HkList* list) {
  HkListIface* iface = qorlistiface();
  if (iface == nullptr || list == nullptr) return;
  auto* unhold = op<HkLstUnholdFn>(iface, LST_UNHOLD);
  if (unhold(list) > 0) return;
  auto* item = op<HkLstItemFn>(iface, LST_ITEM);
  auto* freeList = op<HkLstFreeFn>(iface, LST_FREE);
  ValueDesc* way = nullptr;
  HkList* current = list;
  int32_t pos = 0;
  for (;;) {
    if (pos < current->count) {
      ValueDesc* it = item(current, pos++, LST_ITEM_TAKE);
      if (it == nullptr) continue;
      if (it->type == VT_LIST && it->handle != nullptr && it->data == nullptr) {
        auto* inner = static_cast<HkList*>(it->handle);
        if (unhold(inner) == 0) {
          it->data = way;
          it->rows = pos;
          way = it;
          current = inner;
          pos = 0;
          continue;
        }
        it->handle = nullptr;  // the list lives on with its other holders
      }
      qorvalclear(it);
      qorvalfree(it);
      continue;
    }
    freeList(current);
    if (way == nullptr) return;
    ValueDesc* done = way;
    way = static_cast<ValueDesc*>(done->data);
    pos = done->rows;
    current = way != nullptr ? static_cast<HkList*>(way->handle) : list;
    done->data = nullptr;
    done->handle = nullptr;
    qorvalclear(done);
    qorvalfree(done);
  }
}

int32_t qorlistown(ValueDesc* v) {
  HkListIface* iface = qorlistiface();
  auto* src = static_cast<HkList*>(v->handle);
  if (op<HkLstHoldersFn>(iface, LST_HOLDERS)(src) <= 1) return RC_OK;
  CoreState* cs = qorstate();
  HkList* dst = op<HkLstDuplicateFn>(iface, LST_DUPLICATE)(iface, src, cs, cs->objects);
  if (dst == nullptr) return RC_NOMEM;
  auto* item = op<HkLstItemFn>(iface, LST_ITEM);
  auto* setItem = op<HkLstSetItemFn>(iface, LST_SETITEM);
  for (int32_t i = 0; i < src->count; ++i) {
    ValueDesc* it = item(src, i, LST_ITEM_PEEK);
    if (it == nullptr) continue;
    ValueDesc* copy = qorvalnew(kCopyName, sizeof kCopyName - 1);
    if (qorwcopy(it, copy) != RC_OK) {
      qorvalfree(copy);
      qorlistrelease(dst);
      return RC_NOMEM;
    }
    setItem(dst, i, copy);
  }
  op<HkLstUnholdFn>(iface, LST_UNHOLD)(src);  // others hold it still
  v->handle = dst;
  return RC_OK;
}
