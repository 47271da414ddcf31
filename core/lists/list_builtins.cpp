// The list builtins LISTCREATE .. LISTGETALLNAMES and the list literal.
//
// Functions find their arguments from argument 1 on and leave their result
// in the core's result slot 1; the CALL routines change the list of their
// first argument in place. Checks run in the order that decides which
// message a user sees.
#include <algorithm>
#include <cstring>

#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/lists/lists.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "support/zconvert.h"

namespace {

// Each routine checks its operands, resolves positions or names to item numbers counted from 1,
// then works on the host list through function slots fetched by op, which take item indexes from
// 0. The list handle sits in the operand's descriptor, so routines that change an existing list
// call qorlistown first and read the handle again afterwards. Routines that build a list fill it
// completely and publish it with qorreslist only at the end, discarding it on failure. A routine
// that has already issued a message returns RC_MSGISSUED; other codes leave the reporting to the
// caller.
constexpr char kItemName[] = "$LIST";
// Names and counts of LISTCREATE leave room for 10 more items.
constexpr double kCreateCountLimit = 2147483637.0;
// 2147483637 + 10 is 2147483647, the largest int32, so a list created at the count limit still has
// a capacity that fits.
constexpr int64_t kCreateSpare = 10;

// Tests both fields because a list value carries a handle where numeric and character values carry
// data. An omitted (null) operand and an empty one both count as having no value.
bool hasValue(const ValueDesc* v) { return v != nullptr && (v->data != nullptr || v->handle != nullptr); }

bool isChar(const ValueDesc* v) { return v != nullptr && v->type == VT_CHARACTER && v->data != nullptr; }
bool isNum(const ValueDesc* v) { return v != nullptr && v->type == VT_NUMERIC && v->data != nullptr; }

// Casts without a check; call it only once qorlistneed or qorislist has accepted the descriptor.
HkList* listOf(const ValueDesc* v) { return static_cast<HkList*>(v->handle); }

// Fn must be the function type that belongs to the slot: the cast is chosen by the caller, and a
// mismatch would compile.
template <typename Fn>
Fn* op(int slot) {
  return qorlstop<Fn>(qorlistiface(), slot);
}

// Releases every item of a list this operation made, then frees the list.
void discard(HkList* list) { qorlistrelease(list); }

// Gives every position of a new list an empty item: 0 or 1.
int32_t fillEmpty(HkList* list) {
  auto* setItem = op<HkLstSetItemFn>(LST_SETITEM);
  for (int32_t i = 0; i < list->count; ++i) {
    // The name only labels the descriptor, and the length leaves out the terminating null. On a
    // failure here the items already set stay in the list, and the caller's discard releases them.
    ValueDesc* it = qorvalnew(kItemName, sizeof kItemName - 1);
    if (it == nullptr) return RC_NOMEM;
    setItem(list, i, it);
  }
  return RC_OK;
}

// Names the items of a new list from a character value; `duplicate` is the
// message for a name given twice. 0, 1 or 101; the caller frees the list.
int32_t nameItems(HkList* list, const ValueDesc* names, int32_t duplicate) {
  auto* find = op<HkLstFindNameFn>(LST_FINDNAME);
  auto* setName = op<HkLstSetNameFn>(LST_SETNAME);
  // Surplus names beyond the last item are ignored, and with fewer names than items the remaining
  // items stay unnamed.
  int64_t n = std::min<int64_t>(qorelemcount(names), list->count);
  for (int64_t k = 0; k < n; ++k) {
    int32_t len = 0;
    const char* name = qorlistname(names, k, &len);
    if (len == 0) continue;  // no name
    // The lookup sees the names set by earlier passes, so the second of two equal names is the one
    // reported. Whether A and a are equal depends on the case rule the list was created with.
    if (find(list, name, len) != 0) {
      hkMessage(178, duplicate, len, name);
      return RC_MSGISSUED;
    }
    int32_t rc = setName(list, static_cast<int32_t>(k), name, len);
    if (rc == HKRC_NOMEM) return RC_NOMEM;
    // Any refusal other than lack of memory becomes message 925, so the caller must not issue
    // another one.
    if (rc != 0) {
      hkMessage(178, 925);
      return RC_MSGISSUED;
    }
  }
  return RC_OK;
}

// Inserts a new item at position p (from 0); 0, 1 or 18. A failed insert
// gives a moved value back.
int32_t insertItem(ValueDesc* list, int32_t p, ValueDesc* value, bool move) {
  // Checked before the item is made, so a full list costs no copy and leaves a value given under
  // "M" untouched.
  if (qorlstcount(list->handle) >= LST_MAX_ITEMS) return RC_TOOLARGE;
  ValueDesc* item = nullptr;
  if (qorlistmakeitem(value, move, list, &item) != RC_OK) return RC_NOMEM;
  // The item is made first: a list added to itself is the list as it was.
  int32_t rc = qorlistown(list) == RC_OK ? op<HkLstInsertFn>(LST_INSERT)(qorlistiface(), listOf(list), p, item, 0, 0)
                                         : HKRC_NOMEM;
  // From here on the list owns the item; on the paths below it is still ours to release.
  if (rc == 0) return RC_OK;
  // Rows of 0 show that the move really emptied the caller's value, and a defined type shows that
  // the item holds it. Only then is it moved back, so that a failed call does not lose the user's
  // data.
  if (move && value != nullptr && value->rows == 0 && item->type != VT_UNDEFINED) qorvalmove(item, value);
  qorvalclear(item);
  qorvalfree(item);
  // The list can also report itself full at the insert, and that gives the same code as the check
  // at the top.
  return rc == LSTRC_FULL ? RC_TOOLARGE : RC_NOMEM;
}

// Position of a LISTSETITEM index-list item k: 0 with *p, or 4, or 101.
int32_t indexListPos(HkList* list, const ValueDesc* index, int32_t k, int32_t* p) {
  // k counts from 0, unlike the position returned in *p. The peeked item still belongs to the
  // index list and must not be released here.
  ValueDesc* it = op<HkLstItemFn>(LST_ITEM)(listOf(index), k, LST_ITEM_PEEK);
  if (!hasValue(it)) return RC_INDEXRANGE;
  if (it->type == VT_NUMERIC) {
    if (it->rows != 1 || it->cols != 1) {
      hkMessage(178, 933);
      return RC_MSGISSUED;
    }
    double x = static_cast<const double*>(it->data)[0];
    // The test is written as a negated range so that a NaN fails it too. With 3 items, 3.7 passes
    // and is cut to position 3, while 4.0 is out of range.
    if (!(x >= 1.0 && x < static_cast<double>(list->count) + 1.0)) return RC_INDEXRANGE;
    *p = static_cast<int32_t>(x);
    return RC_OK;
  }
  if (it->type == VT_CHARACTER) {
    int32_t len = 0;
    const char* name = qorlistname(it, 0, &len);
    *p = op<HkLstFindNameFn>(LST_FINDNAME)(list, name, len);
    if (*p != 0) return RC_OK;
    hkMessage(178, 920);
    return RC_MSGISSUED;
  }
  hkMessage(178, 933);
  return RC_MSGISSUED;
}

// Positions of names looked up all first into an array from the list's
// heap: 0 with *out (freed by the caller), 1, or 101 after (178,920).
int32_t namePositions(HkList* list, const ValueDesc* names, double** out) {
  int64_t n = qorelemcount(names);
  // Sized for every name before the first lookup. A missing name therefore ends the call with
  // nothing changed in the list, which lets callers resolve first and modify later.
  double* a = qorlistposget(list, n);
  if (a == nullptr) return RC_NOMEM;
  auto* find = op<HkLstFindNameFn>(LST_FINDNAME);
  for (int64_t k = 0; k < n; ++k) {
    int32_t len = 0;
    const char* name = qorlistname(names, k, &len);
    int32_t p = find(list, name, len);
    if (p == 0) {
      // The array is released here on a miss, and *out keeps the value the caller gave it, so
      // callers need no cleanup on an error return.
      qorlistposfree(list, a);
      hkMessage(178, 920);
      return RC_MSGISSUED;
    }
    a[k] = p;
  }
  *out = a;
  return RC_OK;
}

// The copy-or-move option word of the CALL routines: 0 with *move set,
// 101 after (178,914) with `arg`, or `unknown` for another word (after
// (178,917) with `arg` when `unknown` is 101).
int32_t moveOption(const ValueDesc* opt, int32_t arg, int32_t unknown, bool* move) {
  *move = false;
  // An omitted or empty option means copy.
  if (!hasValue(opt)) return RC_OK;
  if (opt->type != VT_CHARACTER) {
    hkMessage(178, 914, arg);
    return RC_MSGISSUED;
  }
  char w[8];
  qorlistoptword(opt, w);
  // The whole blank-padded word is compared, so "M" is accepted but "MOVE" is an unknown word.
  if (std::memcmp(w, "C       ", 8) == 0) return RC_OK;
  if (std::memcmp(w, "M       ", 8) == 0) {
    *move = true;
    return RC_OK;
  }
  // With any other code for unknown, no message is issued here and the returned code does the
  // reporting, as LISTSETITEM asks with RC_BADVALUE.
  if (unknown == RC_MSGISSUED) hkMessage(178, 917, arg);
  return unknown;
}

}  // namespace

// LISTCREATE([count or names] [, "CASE" | "NOCASE"])
int32_t qorbilistcreate(OpRec* o, CoreState*, int32_t) {
  int32_t rc = qorlistload();
  if (rc != RC_OK) return rc;
  ValueDesc* a = qorargat(o, 1);
  int64_t n = 0;
  const ValueDesc* names = nullptr;
  if (hasValue(a)) {
    if (a->type == VT_NUMERIC) {
      if (a->rows != 1 || a->cols != 1) return RC_NOTSCALAR;
      double x = static_cast<const double*>(a->data)[0];
      // Missing is tested by itself because comparisons with a NaN are false, so the range tests
      // alone would let it through.
      if (zismissing(x) || x < 0.0) return RC_BADVALUE;
      // Comparing with the limit plus 1 lets a fractional value just above the limit pass, and
      // keeps the conversion below within int32.
      if (x >= kCreateCountLimit + 1.0) return RC_TOOLARGE;
      int32_t count = 0;
      zdtoi32(x, &count);
      n = count;
    } else if (a->type == VT_CHARACTER) {
      names = a;
      n = qorelemcount(a);
      // The element count of a character value is 64-bit, so it needs the same ceiling before it
      // is used as an item count.
      if (n > static_cast<int64_t>(kCreateCountLimit)) return RC_TOOLARGE;
    } else {
      return RC_BADVALUE;
    }
  }
  // Without a second argument, names in the new list are matched without regard to case.
  int32_t caseSensitive = 0;
  ValueDesc* c = qorargat(o, 2);
  if (hasValue(c)) {
    if (c->type != VT_CHARACTER) return RC_NOTCHAR;
    char w[8];
    qorlistoptword(c, w);
    if (std::memcmp(w, "CASE    ", 8) == 0) {
      caseSensitive = 1;
    } else if (std::memcmp(w, "NOCASE  ", 8) != 0) {
      return RC_BADVALUE;
    }
  }
  // Capacity and count are separate: LISTCREATE(3) asks for 3 items with room for 13.
  HkList* list = op<HkLstCreateFn>(LST_CREATE)(qorlistiface(), caseSensitive, n + kCreateSpare, n, 0, 0, 0);
  if (list == nullptr) return RC_NOMEM;
  // Names are set while the positions are still without items; a duplicate is then found before
  // any descriptor is allocated.
  if (names != nullptr) rc = nameItems(list, names, 924);
  if (rc == RC_OK) rc = fillEmpty(list);
  if (rc != RC_OK) {
    // The result slot has not been touched yet, so releasing the list is all the cleanup a failure
    // needs.
    discard(list);
    return rc;
  }
  qorreslist(list);
  return RC_OK;
}

// [a, #"name" = b, ...]: the items, then a character operand of names.
int32_t qoroplistnew(OpRec* o, CoreState*, int32_t) {
  int32_t rc = qorlistload();
  if (rc != RC_OK) return rc;
  // The last operand is always the names, so [a, b] arrives with narg 3 and gives n = 2. The clamp
  // below covers an operation without operands.
  int32_t n = o->narg - 1;
  if (n < 0) n = 0;
  HkListIface* iface = qorlistiface();
  HkList* list = qorlstop<HkLstCreateFn>(iface, LST_CREATE)(iface, 0, n, n, 0, 0, 0);
  if (list == nullptr) return RC_NOMEM;
  auto* setItem = qorlstop<HkLstSetItemFn>(iface, LST_SETITEM);
  for (int32_t k = 1; k <= n && rc == RC_OK; ++k) {
    ValueDesc* it = qorvalnew(kItemName, sizeof kItemName - 1);
    if (it == nullptr) {
      rc = RC_NOMEM;
      break;
    }
    // The item goes into the list before its value is copied, so that a failed copy leaves it
    // reachable for discard.
    setItem(list, k - 1, it);
    ValueDesc* v = qorargat(o, k);
    // An operand that is absent leaves its position with an empty item instead of shortening the
    // list.
    if (v != nullptr && qorwcopy(v, it) != RC_OK) rc = RC_NOMEM;
  }
  const ValueDesc* names = qorargat(o, o->narg);
  // The names operand may be present but empty when no item was named, hence the column test.
  // Duplicates use message 923 here and 924 in LISTCREATE.
  if (rc == RC_OK && n >= 1 && isChar(names) && names->cols >= 1) rc = nameItems(list, names, 923);
  if (rc != RC_OK) {
    discard(list);
    return rc;
  }
  qorreslist(list);
  return RC_OK;
}

// CALL LISTADDITEM(list, value [, "C" | "M"])
int32_t qorbilistadditem(OpRec* o, CoreState*, int32_t) {
  ValueDesc* l = qorargat(o, 1);
  if (qorlistneed(l) != RC_OK) return RC_MSGISSUED;
  bool move = false;
  ValueDesc* opt = qorargat(o, 3);
  if (hasValue(opt)) {
    if (opt->type != VT_CHARACTER) {
      hkMessage(178, 914, 3);
      return RC_MSGISSUED;
    }
    // Clearing bit 0x20 turns a lower-case letter into upper case, and only the first character
    // counts: "move" and "M" both move. This is looser than moveOption, which compares the whole
    // word. A zero-length element gives 0 and is refused below.
    char first = static_cast<char>(opt->elemLen > 0 ? static_cast<const char*>(opt->data)[0] & ~0x20 : 0);
    if (first != 'C' && first != 'M') {
      hkMessage(178, 917, 3);
      return RC_MSGISSUED;
    }
    move = first == 'M';
  }
  // The item count, taken as an index from 0, is the place just after the last item.
  return insertItem(l, qorlstcount(l->handle), qorargat(o, 2), move);
}

// CALL LISTINSERTITEM(list, position or name, value [, "C" | "M"])
int32_t qorbilistinsertitem(OpRec* o, CoreState*, int32_t) {
  ValueDesc* l = qorargat(o, 1);
  if (qorlistneed(l) != RC_OK) return RC_MSGISSUED;
  ValueDesc* pos = qorargat(o, 2);
  if (!isNum(pos) && !isChar(pos)) {
    hkMessage(178, 912, 2);
    return RC_MSGISSUED;
  }
  if (pos->rows != 1 || pos->cols != 1) {
    hkMessage(178, 922, 2);
    return RC_MSGISSUED;
  }
  int32_t p = 0;
  if (pos->type == VT_NUMERIC) {
    double x = static_cast<const double*>(pos->data)[0];
    if (zismissing(x)) {
      hkMessage(178, 17);
      return RC_MSGISSUED;
    }
    // One position past the end is allowed, because inserting there appends. With 3 items the
    // accepted values run from 1 up to but not including 5; 4 becomes index 3, behind the last
    // item.
    if (!(x >= 1.0 && x < static_cast<double>(qorlstcount(l->handle)) + 2.0)) {
      hkMessage(178, 916);
      return RC_MSGISSUED;
    }
    p = static_cast<int32_t>(x);
  } else {
    int32_t len = 0;
    const char* name = qorlistname(pos, 0, &len);
    // A name always refers to an existing item, so the new item goes in front of it and appending
    // by name is not possible.
    p = op<HkLstFindNameFn>(LST_FINDNAME)(listOf(l), name, len);
    if (p == 0) {
      hkMessage(178, 920);
      return RC_MSGISSUED;
    }
  }
  bool move = false;
  int32_t rc = moveOption(qorargat(o, 4), 4, RC_MSGISSUED, &move);
  if (rc != RC_OK) return rc;
  return insertItem(l, p - 1, qorargat(o, 3), move);
}

// CALL LISTSETITEM(list, positions, value [, "C" | "M"])
int32_t qorbilistsetitem(OpRec* o, CoreState*, int32_t) {
  ValueDesc* l = qorargat(o, 1);
  if (qorlistprotected(l)) return RC_MSGISSUED;
  if (qorlistneed(l) != RC_OK) return RC_MSGISSUED;
  HkList* list = listOf(l);
  ValueDesc* pos = qorargat(o, 2);
  int64_t n = 0;
  if (isNum(pos)) {
    // All numeric positions are checked before anything is written, which is why the loop below
    // can convert them without a range test.
    if (qorlistnumpos(pos, list->count) != RC_OK) return RC_MSGISSUED;
    n = qorelemcount(pos);
  } else if (isChar(pos)) {
    n = qorelemcount(pos);
  } else if (qorislist(pos)) {
    // An index list is checked item by item in indexListPos, since each of its items may be a
    // number or a name.
    n = qorlstcount(pos->handle);
  } else {
    hkMessage(178, 937, 2);
    return RC_MSGISSUED;
  }
  bool move = false;
  int32_t rc = moveOption(qorargat(o, 4), 4, RC_BADVALUE, &move);
  if (rc != RC_OK) return rc;
  ListSelfCopy src;
  // Taken before the list is changed: if the value is or involves the target list, the items must
  // receive it as it was at the start. src lives until the end of the call because v points to
  // what it holds.
  if (src.take(qorargat(o, 3), l) != RC_OK) return RC_NOMEM;
  if (qorlistown(l) != RC_OK) return RC_NOMEM;
  // qorlistown may have given the descriptor another handle, so the pointer read before it must
  // not be used for writing.
  list = listOf(l);
  ValueDesc* v = src.value();
  // A literal must keep its value for later uses of the same literal, so a requested move becomes
  // a copy.
  if (v != nullptr && qorisliteral(v->name)) move = false;
  auto* peek = op<HkLstItemFn>(LST_ITEM);
  auto* setItem = op<HkLstSetItemFn>(LST_SETITEM);
  auto* find = op<HkLstFindNameFn>(LST_FINDNAME);
  ValueDesc* first = nullptr;  // under "M", the item the value moved into
  for (int64_t j = 0; j < n; ++j) {
    int32_t p = 0;
    if (pos->type == VT_NUMERIC) {
      p = static_cast<int32_t>(static_cast<const double*>(pos->data)[j]);
    } else if (pos->type == VT_CHARACTER) {
      int32_t len = 0;
      const char* name = qorlistname(pos, j, &len);
      // Names are looked up as the loop reaches them, so positions before an unknown name have
      // already been set when the call stops.
      p = find(list, name, len);
      if (p == 0) {
        hkMessage(178, 920);
        return RC_MSGISSUED;
      }
    } else {
      rc = indexListPos(list, pos, static_cast<int32_t>(j), &p);
      if (rc != RC_OK) return rc;
    }
    ValueDesc* item = peek(list, p - 1, LST_ITEM_PEEK);
    // A position can exist without a descriptor; it gets one here before it can take a value.
    if (item == nullptr) {
      item = qorvalnew(kItemName, sizeof kItemName - 1);
      if (item == nullptr) return RC_NOMEM;
      setItem(list, p - 1, item);
    }
    // Copying an item onto itself is skipped. Under "M" with positions {2, 5, 2}, item 2 takes the
    // value, item 5 gets a copy, and the second 2 meets first and is left alone.
    if (item == v || item == first) continue;
    if (move && first == nullptr) {
      qorvalmove(v, item);
      first = item;
    } else if (qorlistcopyinto(first != nullptr ? first : v, item) != RC_OK) {
      return RC_NOMEM;
    }
  }
  return RC_OK;
}

// CALL LISTDELETEITEM(list, positions or names)
int32_t qorbilistdeleteitem(OpRec* o, CoreState*, int32_t) {
  ValueDesc* l = qorargat(o, 1);
  if (qorlistneed(l) != RC_OK) return RC_MSGISSUED;
  if (qorlistprotected(l)) return RC_MSGISSUED;
  HkList* list = listOf(l);
  ValueDesc* pos = qorargat(o, 2);
  int64_t n = qorelemcount(pos);
  // An empty selection is a successful call that deletes nothing, whatever its type.
  if (pos == nullptr || n <= 0) return RC_OK;
  const double* positions = nullptr;
  double* names = nullptr;
  if (isNum(pos)) {
    if (qorlistnumpos(pos, list->count) != RC_OK) return RC_MSGISSUED;
    // Borrowed from the operand, so only names, which stays null in this branch, is freed at the
    // end.
    positions = static_cast<const double*>(pos->data);
  } else if (isChar(pos)) {
    int32_t rc = namePositions(list, pos, &names);
    if (rc != RC_OK) return rc;
    positions = names;
  } else {
    hkMessage(178, 913, 2);
    return RC_MSGISSUED;
  }
  // A position given twice (also 1.2 and 1.7, or two spellings of a name)
  // is released once: the distinct positions, in order.
  double* distinct = qorlistposget(list, n);
  if (distinct == nullptr || qorlistown(l) != RC_OK) {
    qorlistposfree(list, distinct);
    qorlistposfree(list, names);
    return RC_NOMEM;
  }
  list = listOf(l);
  // Cutting the fraction comes before sorting so that equal positions become equal values: {3,
  // 1.7, 1.2} turns into {3, 1, 1}, sorts to {1, 1, 3} and leaves {1, 3}. std::unique removes only
  // neighbouring duplicates, so the sort is required.
  for (int64_t k = 0; k < n; ++k) distinct[k] = static_cast<double>(static_cast<int32_t>(positions[k]));
  std::sort(distinct, distinct + n);
  double* end = std::unique(distinct, distinct + n);
  auto* item = op<HkLstItemFn>(LST_ITEM);
  auto* setItem = op<HkLstSetItemFn>(LST_SETITEM);
  for (double* d = distinct; d != end; ++d) {
    auto p = static_cast<int32_t>(*d) - 1;
    ValueDesc* it = item(list, p, LST_ITEM_PEEK);
    if (it == nullptr) continue;
    // The cell is emptied before its descriptor is freed, so the list never holds a pointer to a
    // released item. Positions do not shift during this loop, because the cells themselves are
    // removed only afterwards.
    setItem(list, p, nullptr);
    qorvalclear(it);
    qorvalfree(it);
  }
  // Removes all the emptied positions in one call, so the position numbers keep their meaning
  // throughout. It is given the positions as the caller listed them, not the distinct ones.
  op<HkLstDeleteItemsFn>(LST_DELETEITEMS)(list, positions, static_cast<int32_t>(n));
  qorlistposfree(list, distinct);
  qorlistposfree(list, names);
  return RC_OK;
}

// CALL LISTSETNAME(list, positions or names, new names)
int32_t qorbilistsetname(OpRec* o, CoreState*, int32_t) {
  ValueDesc* l = qorargat(o, 1);
  if (qorlistneed(l) != RC_OK) return RC_MSGISSUED;
  if (qorlistprotected(l)) return RC_MSGISSUED;
  HkList* list = listOf(l);
  ValueDesc* pos = qorargat(o, 2);
  ValueDesc* names = qorargat(o, 3);
  if (!isNum(pos) && !isChar(pos)) {
    hkMessage(178, 913, 2);
    return RC_MSGISSUED;
  }
  if (!isChar(names)) {
    hkMessage(178, 914, 3);
    return RC_MSGISSUED;
  }
  int64_t n = qorelemcount(pos);
  // Positions and names are paired by element, so unequal counts are refused before anything is
  // renamed.
  if (n != qorelemcount(names)) {
    hkMessage(178, 926, 3);
    return RC_MSGISSUED;
  }
  // Needed only for numbers; positions given as names are checked by the lookup in the loop.
  if (pos->type == VT_NUMERIC && qorlistnumpos(pos, list->count) != RC_OK) return RC_MSGISSUED;
  if (qorlistown(l) != RC_OK) return RC_NOMEM;
  list = listOf(l);
  auto* find = op<HkLstFindNameFn>(LST_FINDNAME);
  auto* setName = op<HkLstSetNameFn>(LST_SETNAME);
  for (int64_t k = 0; k < n; ++k) {
    int32_t p = 0;
    if (pos->type == VT_NUMERIC) {
      p = static_cast<int32_t>(static_cast<const double*>(pos->data)[k]);
    } else {
      int32_t oldLen = 0;
      const char* old = qorlistname(pos, k, &oldLen);
      // Looked up against the current names, so a rename made earlier in the same call is already
      // visible here.
      p = find(list, old, oldLen);
      if (p == 0) {
        hkMessage(178, 920);
        return RC_MSGISSUED;
      }
    }
    int32_t len = 0;
    const char* name = qorlistname(names, k, &len);
    // Names stay unique: another item's name is refused, the item's own is not.
    int32_t holder = find(list, name, len);
    // Allowing the holder to be p lets an item be given its own name again, for example in another
    // spelling of case. Since renames take effect one by one, items A and B cannot swap names in
    // one call: giving B to item 1 finds item 2 as its holder.
    if (holder != 0 && holder != p) {
      hkMessage(178, 923, len, name);
      return RC_MSGISSUED;
    }
    int32_t rc = setName(list, p - 1, name, len);
    if (rc == HKRC_NOMEM) return RC_NOMEM;
    if (rc != 0) return RC_HOSTERR;
  }
  return RC_OK;
}

// CALL LISTDELETENAME(list, positions or names)
int32_t qorbilistdeletename(OpRec* o, CoreState*, int32_t) {
  ValueDesc* l = qorargat(o, 1);
  if (qorlistneed(l) != RC_OK) return RC_MSGISSUED;
  if (qorlistprotected(l)) return RC_MSGISSUED;
  HkList* list = listOf(l);
  ValueDesc* pos = qorargat(o, 2);
  auto* deleteName = op<HkLstDeleteNameFn>(LST_DELETENAME);
  if (isNum(pos)) {
    if (qorlistnumpos(pos, list->count) != RC_OK) return RC_MSGISSUED;
    if (qorlistown(l) != RC_OK) return RC_NOMEM;
    list = listOf(l);
    const auto* x = static_cast<const double*>(pos->data);
    // List positions count from 1 and the host call from 0. A fraction is cut first, so 2.9 clears
    // the name of item 2 at index 1.
    for (int64_t k = 0; k < qorelemcount(pos); ++k) deleteName(list, static_cast<int32_t>(x[k]) - 1);
    return RC_OK;
  }
  if (isChar(pos)) {
    double* a = nullptr;
    // All names are resolved before the first is deleted. Looking them up during the deletion
    // would make a name listed twice fail on its second occurrence.
    int32_t rc = namePositions(list, pos, &a);
    if (rc != RC_OK) return rc;
    if (qorlistown(l) != RC_OK) {
      qorlistposfree(list, a);
      return RC_NOMEM;
    }
    list = listOf(l);
    for (int64_t k = 0; k < qorelemcount(pos); ++k) deleteName(list, static_cast<int32_t>(a[k]) - 1);
    qorlistposfree(list, a);
    return RC_OK;
  }
  // A selection with rows but of another type is an error; an omitted or empty one does nothing.
  if (pos != nullptr && pos->rows != 0) {
    hkMessage(178, 913, 2);
    return RC_MSGISSUED;
  }
  return RC_OK;
}

// LISTGETNAME(list [, positions]) and LISTGETALLNAMES(list): a 1 x n row of names.
int32_t qorlistnameget(OpRec* o, CoreState* cs, int32_t code) {
  ValueDesc* l = qorargat(o, 1);
  if (qorlistneed(l) != RC_OK) return RC_MSGISSUED;
  HkList* list = listOf(l);
  const double* positions = nullptr;
  double* all = nullptr;
  int64_t n = 0;
  // Only LISTGETNAME reads a second argument; for LISTGETALLNAMES both positions and n stay at
  // null and 0.
  ValueDesc* pos = code == OP_LISTGETNAME ? qorargat(o, 2) : nullptr;
  if (pos != nullptr) {
    if (isNum(pos)) {
      if (qorlistnumpos(pos, list->count) != RC_OK) return RC_MSGISSUED;
      positions = static_cast<const double*>(pos->data);
      n = qorelemcount(pos);
    } else if (hasValue(pos)) {
      hkMessage(178, 912, 2);
      return RC_MSGISSUED;
    } else {
      // Empty positions give an empty result, which differs from omitting the argument: that
      // selects every item.
      qorvalclear(cs->slots[0]);
      return RC_OK;
    }
  } else if (code == OP_LISTGETNAME) {
    n = list->count;
    all = qorlistposget(list, n);
    if (all == nullptr) return RC_NOMEM;
    // With 3 items this builds {1, 2, 3}, so the omitted argument takes the same route as an
    // explicit list of all positions.
    for (int64_t k = 0; k < n; ++k) all[k] = static_cast<double>(k + 1);
    positions = all;
  }
  char* text = nullptr;
  uint32_t len = 0;
  int32_t count = 0;
  int32_t rc = op<HkLstGetNamesFn>(LST_GETNAMES)(list, positions, static_cast<int32_t>(n), cs->workHeap, &text,
                                                 &len, &count);
  // The generated positions are needed only for the call above and are released before its return
  // code is examined, so every exit below is covered.
  qorlistposfree(list, all);
  if (rc == HKRC_NOMEM) return RC_NOMEM;
  if (rc != 0) return RC_BADVALUE;
  if (count == 0 || text == nullptr) {
    qorvalclear(cs->slots[0]);
    return RC_OK;
  }
  if (qorrescharbuf(1, 1, count, static_cast<int32_t>(len), text) != 0) {
    // On success the result keeps the text buffer without copying it; only when that fails is the
    // buffer still ours to free.
    void* cell = text;
    qortmpfree(&cell);
    return RC_NOMEM;
  }
  return RC_OK;
}

// LISTINDEX(list, names): the positions of names; missing where none has it.
int32_t qorbilistindex(OpRec* o, CoreState* cs, int32_t) {
  ValueDesc* l = qorargat(o, 1);
  if (qorlistneed(l) != RC_OK) return RC_MSGISSUED;
  ValueDesc* names = qorargat(o, 2);
  if (names == nullptr || names->type != VT_CHARACTER) {
    hkMessage(178, 914, 2);
    return RC_MSGISSUED;
  }
  // The result has the shape of the names operand, so a 2 x 3 matrix of names gives a 2 x 3 matrix
  // of positions.
  double* r = qorresnum(1, names->rows, names->cols);
  if (r == nullptr) return RC_NOMEM;
  auto* find = op<HkLstFindNameFn>(LST_FINDNAME);
  for (int64_t k = 0; k < qorelemcount(names); ++k) {
    int32_t len = 0;
    const char* name = qorlistname(names, k, &len);
    // A blank name is not looked up and gives missing, the same as a name no item has. Unlike the
    // routines that change a list, an unknown name is no error here.
    int32_t p = len > 0 ? find(listOf(l), name, len) : 0;
    r[k] = p > 0 ? static_cast<double>(p) : cs->missingValue;
  }
  return RC_OK;
}

// LISTLEN(list): the item count.
int32_t qorbilistlen(OpRec* o, CoreState*, int32_t) {
  ValueDesc* l = qorargat(o, 1);
  if (qorlistneed(l) != RC_OK) return RC_MSGISSUED;
  double* r = qorresnum(1, 1, 1);
  if (r == nullptr) return RC_NOMEM;
  // Counts every position, including those whose items are empty or unnamed.
  r[0] = qorlstcount(l->handle);
  return RC_OK;
}
