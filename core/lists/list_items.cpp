// Item access and item assignment: x$i, LISTGETITEM and LISTGETSUBITEM;
// x$i = y and LISTSETSUBITEM.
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

enum class Mode { Copy, Move, Take };

bool hasValue(const ValueDesc* v) { return v != nullptr && (v->data != nullptr || v->handle != nullptr); }

bool scalarIndex(const ValueDesc* v) {
  return v != nullptr && v->data != nullptr && v->rows == 1 && v->cols == 1 &&
         (v->type == VT_NUMERIC || v->type == VT_CHARACTER);
}

// LISTGETITEM takes one position: a scalar, or a list of one scalar item.
bool onePosition(const ValueDesc* index) {
  if (scalarIndex(index)) return true;
  if (!qorislist(index) || qorlstcount(index->handle) != 1) return false;
  ValueDesc* it = qorlstop<HkLstItemFn>(qorlistiface(), LST_ITEM)(static_cast<HkList*>(index->handle), 0,
                                                                  LST_ITEM_PEEK);
  return scalarIndex(it);
}

// Walks the index operands first .. last - 1 of x$i from `list`: 0 with the
// list value reached in *current (possibly not a list: the next step then
// refuses it), or the failing step's code. With `change`, the lists on the
// way become their holders' own.
int32_t walkLeading(OpRec* op, int32_t first, int32_t last, ValueDesc** current, bool change) {
  for (int32_t k = first; k < last; ++k) {
    ValueDesc* item = nullptr;
    HkList* holder = nullptr;
    int32_t p = 0;
    int32_t rc = qorlistpath(&item, &holder, &p, *current, qorargat(op, k), change);
    if (rc != RC_OK) return rc;
    *current = item;
  }
  return RC_OK;
}

}  // namespace

// x$i (OP_LISTITEM), LISTGETITEM(list, position [, option]) and
// LISTGETSUBITEM(list, path [, option]); options "C", "M" and "D".
int32_t qorlistitemget(OpRec* op, CoreState* cs, int32_t code) {
  ValueDesc* l = qorargat(op, 1);
  if (qorargat(op, 2) == nullptr) return RC_INDEXRANGE;
  Mode mode = Mode::Copy;
  if (code != OP_LISTITEM && op->narg >= 3) {
    if (qorlistneed(l) != RC_OK) return RC_MSGISSUED;
    ValueDesc* opt = qorargat(op, 3);
    if (hasValue(opt)) {
      if (opt->type != VT_CHARACTER) {
        hkMessage(178, 914, 3);
        return RC_MSGISSUED;
      }
      char w[8];
      qorlistoptword(opt, w);
      if (std::memcmp(w, "M       ", 8) == 0) {
        mode = Mode::Move;
      } else if (std::memcmp(w, "D       ", 8) == 0) {
        mode = Mode::Take;
      } else if (std::memcmp(w, "C       ", 8) != 0) {
        return RC_BADVALUE;
      }
    }
    if (mode != Mode::Copy && qorlistprotected(l)) return RC_MSGISSUED;
  } else if (qorlistneed(l) != RC_OK) {
    return RC_MSGISSUED;
  }
  ValueDesc* current = l;
  ValueDesc* index = qorargat(op, 2);
  if (code == OP_LISTITEM && op->narg > 2) {
    int32_t rc = walkLeading(op, 2, op->narg, &current, false);
    if (rc != RC_OK) return rc;
    index = qorargat(op, op->narg);
  }
  if (code == OP_LISTGETITEM && !onePosition(index)) {
    hkMessage(178, 922, 2);
    return RC_MSGISSUED;
  }
  ValueDesc* item = nullptr;
  HkList* holder = nullptr;
  int32_t p = 0;
  int32_t rc = qorlistpath(&item, &holder, &p, current, index, mode != Mode::Copy);
  if (rc != RC_OK) return rc;
  ValueDesc* result = cs->slots[0];
  if (mode == Mode::Take) {
    qorlstop<HkLstItemFn>(qorlistiface(), LST_ITEM)(holder, p - 1, LST_ITEM_DETACH);
  }
  if (item == nullptr) {
    qorvalclear(result);
    return RC_OK;
  }
  switch (mode) {
    case Mode::Copy:
      if (qorwcopy(item, result) != RC_OK) return RC_NOMEM;
      break;
    case Mode::Move:
      qorvalmove(item, result);
      break;
    case Mode::Take:
      qorvalmove(item, result);
      qorvalclear(item);
      qorvalfree(item);
      break;
  }
  return RC_OK;
}

// x$i = y (OP_LISTITEMSET) and CALL LISTSETSUBITEM(list, path, value [, option]).
int32_t qorlistitemset(OpRec* op, CoreState*, int32_t code) {
  ValueDesc* l = qorargat(op, 1);
  if (qorlistprotected(l)) return RC_MSGISSUED;
  const bool itemSet = code == OP_LISTITEMSET;
  ValueDesc* value = qorargat(op, itemSet ? op->narg : 3);
  // The list assigned into one of its own items is taken as it is before
  // the path makes its lists their own; the copy also stands in for it
  // under "M", so the list never holds itself.
  ListSelfCopy src;
  if (src.take(value, l) != RC_OK) return RC_NOMEM;
  ValueDesc* current = l;
  ValueDesc* index = qorargat(op, 2);
  if (itemSet && op->narg > 3) {
    int32_t rc = walkLeading(op, 2, op->narg - 1, &current, true);
    if (rc != RC_OK) return rc;
    index = qorargat(op, op->narg - 1);
  }
  ValueDesc* item = nullptr;
  HkList* holder = nullptr;
  int32_t p = 0;
  int32_t rc = qorlistpath(&item, &holder, &p, current, index, true);
  if (rc != RC_OK) return rc;
  bool move = false;
  if (!itemSet) {
    ValueDesc* opt = qorargat(op, 4);
    if (hasValue(opt)) {
      if (opt->type != VT_CHARACTER) {
        hkMessage(178, 914, 4);
        return RC_MSGISSUED;
      }
      char w[8];
      qorlistoptword(opt, w);
      if (std::memcmp(w, "M       ", 8) == 0) {
        move = true;
      } else if (std::memcmp(w, "C       ", 8) != 0) {
        return RC_BADVALUE;
      }
    }
  }
  ValueDesc* v = src.value();
  if (v != nullptr && qorisliteral(v->name)) move = false;
  if (item == nullptr) {
    item = qorvalnew(kItemName, sizeof kItemName - 1);
    if (item == nullptr) return RC_NOMEM;
    qorlstop<HkLstSetItemFn>(qorlistiface(), LST_SETITEM)(holder, p - 1, item);
  }
  if (item == v) return RC_OK;
  if (move) {
    qorvalmove(v, item);
  } else if (qorlistcopyinto(v, item) != RC_OK) {
    return RC_NOMEM;
  }
  return RC_OK;
}
