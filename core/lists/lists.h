// List values: the rules every list operation shares, and the list routines
// that the matrix operators hand list operands to.
//
// A list value is a ValueDesc of type 'l' (1 x 1, element length 1, no
// data) whose handle is an object of the list extension "hklst". The list
// owns its items, each a descriptor of its own named "$LIST" ("$List" in a
// deep copy). Positions count from 1 in the language and from 0 in every
// call of the interface.
#pragma once

#include <cstdint>

#include "core/lists/listiface.h"

struct OpRec;
struct ValueDesc;

// The interface, or null before a list routine loaded it.
HkListIface* qorlistiface();
// Loads the extension and its interface when they are missing: 0, or 101
// after (178,929).
int32_t qorlistload();

// True for a list value that holds its object.
bool qorislist(const ValueDesc* v);
// 0 when v is a list; (178,915) with 1 and 101 otherwise.
int32_t qorlistneed(const ValueDesc* v);
// True after (176,102) with the list's name when the list is read-only.
bool qorlistprotected(const ValueDesc* v);

// Copies share the list object (see list_share.cpp).
// The copy of a list value: `to` becomes one more holder of from's list.
// 0, or 1 when no list interface is loaded.
int32_t qorlistcopy(const ValueDesc* from, ValueDesc* to);
// Drops one holder of `list`; the last one releases its items and frees it.
void qorlistrelease(HkList* list);
// Gives the list value (or item) `v` a list that no one else holds, before
// it is changed: 0, or 1 when memory is short (v is then unchanged).
int32_t qorlistown(ValueDesc* v);

// Makes the item that holds `value`: moved when `move` (not for a literal
// of the statement, nor for the list value `target` itself, which are
// copied), else a copy. 0 with *item set, or 1 (the value is then
// unchanged).
int32_t qorlistmakeitem(ValueDesc* value, bool move, const ValueDesc* target, ValueDesc** item);

// A copy of `from` into an item that holds a value already: the copy is
// made aside and then moved in, so a refused copy leaves the item as it
// was. 0 or 1.
int32_t qorlistcopyinto(ValueDesc* from, ValueDesc* item);

// Follows an index path (numeric or character matrix, or a list of scalars)
// into nested lists: 0 with the item (null for an empty position), the
// list that holds it and its position from 1; or 4, or 101 after a message.
// With `change`, every list on the way is made its holder's own first
// (qorlistown), so that the caller may change what it finds; 1 when that
// is refused.
int32_t qorlistpath(ValueDesc** item, HkList** list, int32_t* pos, ValueDesc* listv, ValueDesc* index,
                    bool change);

// Makes `list` the value of the core's result slot 1.
void qorreslist(HkList* list);

// Matrix operators on lists: L[i] and L[a:b], L[i] = y, and L1 || L2.
int32_t qorlistsubscript(OpRec* op);
int32_t qorlistassign(OpRec* op);
int32_t qorlistconcat(OpRec* op);

// ---- Shared by the list handlers ------------------------------------------------

// The 8-character upper-cased option word of a character argument.
void qorlistoptword(const ValueDesc* v, char out[8]);

// The numeric position test: (178,17) for a missing element, (178,916) for
// one outside 1..limit, both over all elements; 0 or 101.
int32_t qorlistnumpos(const ValueDesc* v, int32_t limit);

// A position array of n doubles from the list's heap; null when refused.
double* qorlistposget(HkList* list, int64_t n);
void qorlistposfree(HkList* list, double* a);

// Element k of a character value without its trailing blanks.
const char* qorlistname(const ValueDesc* v, int64_t k, int32_t* length);

// A temporary copy of a list value that the operation also changes, taken
// before the operation makes the list its own: the source is read as it
// was, and never becomes an item of itself. Holds the value itself
// otherwise.
class ListSelfCopy {
 public:
  ListSelfCopy() = default;
  ListSelfCopy(const ListSelfCopy&) = delete;
  ListSelfCopy& operator=(const ListSelfCopy&) = delete;
  ~ListSelfCopy();
  // 0, or 1 when the copy was refused.
  int32_t take(ValueDesc* value, const ValueDesc* target);
  ValueDesc* value() const { return value_; }
  bool copied() const { return copy_ != nullptr; }

 private:
  ValueDesc* value_ = nullptr;
  ValueDesc* copy_ = nullptr;
};
