// Record ranges and WHERE clauses: the range clause and how many
// observations it covers, the WHERE tree turned into an engine expression
// (which the engine applies for ALL) or tested observation by observation
// here (for every other range), and the VAR clause.
//
// Both paths must select the same observations: a comparison against
// several values means "any of them" for =, =:, ? and =*, and "all of them"
// for <, <=, >, >=, ^= and ^?, in the engine's expression and in the test.
#include <cmath>
#include <cstring>

#include "dataset/dsinternal.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "support/text/zsoundex.h"
#include "support/text/zstring.h"

namespace {

// The module's fields live in the node's reserved words.
template <typename T>
T* at(WhereNode* n, size_t offset) {
  // The offset counts bytes from the start of the node, and T must match what is kept there, since
  // nothing checks it.
  return reinterpret_cast<T*>(reinterpret_cast<char*>(n) + offset);
}

// One child is enough to make a connector; a comparison has neither.
bool isConnector(const WhereNode* n) { return n->left != nullptr || n->right != nullptr; }

// The comparison is negated so that NaN, which fails every comparison, counts as missing along
// with the infinities; the limit is the largest finite double.
bool missing(double v) { return !(std::fabs(v) <= 1.7976931348623157e308); }

int numCompare(double a, double b) {
  bool ma = missing(a), mb = missing(b);
  // Missing values equal one another and sort below every number: missing against -5 gives -1, and
  // -5 against missing gives 1.
  if (ma || mb) return ma && mb ? 0 : ma ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Blank-padded comparison over unsigned bytes.
int textCompare(const char* a, int32_t na, const char* b, int32_t nb) {
  int32_t n = na > nb ? na : nb;
  for (int32_t i = 0; i < n; ++i) {
    // The shorter side reads as blanks past its end, so "AB" equals "AB  ". The unsigned type
    // keeps bytes above 127 sorting after the ASCII letters.
    auto x = static_cast<unsigned char>(i < na ? a[i] : ' ');
    auto y = static_cast<unsigned char>(i < nb ? b[i] : ' ');
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool contains(const char* v, int32_t nv, const char* c, int32_t nc) {
  // Only the operand is trimmed. One that is all blanks has nothing left to look for and matches
  // every value.
  nc = ztrimlen(c, nc);
  if (nc == 0) return true;
  for (int32_t i = 0; i + nc <= nv; ++i) {
    if (std::memcmp(v + i, c, static_cast<size_t>(nc)) == 0) return true;
  }
  return false;
}

// One comparison of a value against one operand element.
bool compareOne(int16_t op, int c) {
  // c is the three-way result of numCompare or textCompare, so numbers and text share one reading
  // of the operators.
  switch (op) {
    case WOP_LT: return c < 0;
    case WOP_LE: return c <= 0;
    case WOP_GT: return c > 0;
    case WOP_GE: return c >= 0;
    default: return c == 0;
  }
}

// Indirect names: "v:" names the character matrix v whose first element
// names the variable. The resolved name replaces the node's while the node
// is worked on; `saved` keeps the node's own.
struct Indirect {
  WhereNode* node = nullptr;
  char* saved = nullptr;
  char buffer[34];
  // Restoring in the destructor covers every early return, so a node never keeps a name pointing
  // into a buffer that has gone.
  ~Indirect() { restore(); }
  void restore() {
    if (node != nullptr) node->name = saved;
    // Clearing the node makes a second restore harmless, as when the destructor follows an
    // explicit call.
    node = nullptr;
  }
};

// 0 resolved (or not indirect), 1 after a reported failure.
int32_t resolveIndirect(WhereNode* n, Indirect* ind) {
  int32_t len = dsnamelen(n->name);
  const char* t = dsnametext(n->name);
  // A colon by itself is an ordinary name: at least one character must come before it.
  if (len < 2 || t[len - 1] != ':') return 0;
  ValueDesc* v = qordssymfind(t, len - 1);
  if (v == nullptr) {
    hkMessage(177, 164, len - 1, t);
    return 1;
  }
  if (v->type != VT_CHARACTER || v->data == nullptr) {
    hkMessage(178, 14);
    return 1;
  }
  int32_t b = 0, l = 0;
  qordstrim(static_cast<const char*>(v->data), static_cast<int32_t>(v->elemLen), &b, &l);
  if (l == 0) {
    hkMessage(177, 165, len - 1, t);
    return 1;
  }
  // The buffer holds a length byte and up to 32 characters, the layout that dsnamelen and
  // dsnametext are used on for any other name.
  if (l > 32) l = 32;
  ind->buffer[0] = static_cast<char>(l);
  std::memcpy(ind->buffer + 1, static_cast<const char*>(v->data) + b, static_cast<size_t>(l));
  // Works on the copy in the buffer, so the matrix keeps its own bytes.
  qordsfold(ind->buffer + 1, l);
  // From here the node's name points into ind, so ind must stay in scope for as long as the
  // resolved name is used.
  ind->node = n;
  ind->saved = n->name;
  n->name = ind->buffer;
  return 0;
}

// Every comparison uses all of its operand's elements (the expression and
// the test alike).
int32_t operandCount(const ValueDesc* v) {
  // The product is taken in 64 bits so that large dimensions do not overflow, and capped because
  // the count is kept in a 16-bit field: 200 by 200 gives 32767, not 40000.
  int64_t n = static_cast<int64_t>(v->rows) * v->cols;
  return n > 32767 ? 32767 : static_cast<int32_t>(n);
}

// Set-up of one comparison node: 0, or the statement's failure code.
int32_t setupLeaf(OpenDataSet* node, WhereNode* n, int32_t caseFlag) {
  // The variable number is zeroed before any check. qordswhereleaftest reads zero as a comparison
  // that holds, so a number left from an earlier set-up must not survive.
  DsWhereFields f = qordswherefields(n);
  *f.varNumber = 0;
  SlistRec* item = n->item;
  ValueDesc* v = nullptr;
  if (item != nullptr) {
    int32_t il = dsnamelen(item->name);
    const char* it = dsnametext(item->name);
    // A literal carries its value in the item. Any other name is looked up now, to get the
    // symbol's present value, and the item's value serves only when the lookup finds nothing.
    v = il >= 4 && std::memcmp(it, "*LIT", 4) == 0 ? item->value : qordssymfind(it, il);
    if (v == nullptr) v = item->value;
  }
  *f.operand = v;
  if (!dshasvalue(v)) {
    qordsnovalue(item != nullptr ? dsnamelen(item->name) : 0, item != nullptr ? dsnametext(item->name) : "");
    return 2;
  }
  int32_t count = operandCount(v);
  *f.count = static_cast<int16_t>(count);
  // An empty operand is not an error here: the leaf keeps variable number 0.
  if (count < 1) return 0;
  Indirect ind;
  // An indirect name that fails is a reported user error: the statement
  // fails as for any other bad clause.
  if (resolveIndirect(n, &ind) != 0) return 1;
  int32_t len = dsnamelen(n->name);
  const char* name = dsnametext(n->name);
  const uint8_t* fold = zhostblock->caseFold;
  int32_t number = 0;
  // Takes the first variable that matches. Lengths are compared first, so AGE does not match AGES,
  // and the case table is used only when caseFlag is set.
  for (int32_t i = 0; i < node->varCount && number == 0; ++i) {
    ValueDesc* d = node->varTable[i].desc;
    if (d == nullptr || dsnamelen(d->name) != len) continue;
    const auto* a = reinterpret_cast<const uint8_t*>(dsnametext(d->name));
    const auto* b = reinterpret_cast<const uint8_t*>(name);
    bool eq = true;
    for (int32_t k = 0; k < len && eq; ++k) eq = caseFlag != 0 ? fold[a[k]] == fold[b[k]] : a[k] == b[k];
    if (eq) number = node->varTable[i].number;
  }
  if (number == 0) {
    hkMessage(177, 10, len, name);
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  HkDsVarInfo info{};
  int32_t rc = hkVarInfo(node->handle, number, &info);
  // Only a negative code fails; a positive one goes on with the information returned.
  if (rc < 0) {
    hkStatusReport(0, rc);
    return 1;
  }
  if (v->type == VT_CHARACTER || v->type == VT_NUMERIC) {
    // Both sides must be character or both numeric; the test reads the operand's data by the
    // variable's type and relies on this.
    if ((v->type == VT_CHARACTER) != (info.type == HK_DS_CHARACTER)) {
      hkMessage(177, 139, len, name);
      return 1;
    }
  } else {
    hkMessage(177, 200, len, name);
    return 1;
  }
  *f.varNumber = number;
  // The number is stored only after every check has passed, so a leaf that failed still has zero.
  return 0;
}

// Walks left before right and stops at the first failing comparison, whose code becomes the
// result. A missing child counts as success. A connector's operand is cleared, as it has none of
// its own.
int32_t setupTree(OpenDataSet* node, WhereNode* n, int32_t caseFlag) {
  if (n == nullptr) return 0;
  if (isConnector(n)) {
    *qordswherefields(n).operand = nullptr;
    int32_t rc = setupTree(node, n->left, caseFlag);
    if (rc != 0) return rc;
    return setupTree(node, n->right, caseFlag);
  }
  return setupLeaf(node, n, caseFlag);
}

// The variable node of a comparison.
HkWhereNode* varNode(WhereNode* n) {
  HkWhereNode* v = hkWhereNode(HK_WHERE_VAR);
  if (v == nullptr) return nullptr;
  int32_t len = dsnamelen(n->name);
  const char* t = dsnametext(n->name);
  std::memset(v->name, ' ', sizeof v->name);
  // Names of up to 32 characters are copied into the expression node. This matters for indirect
  // names: their buffer goes when the caller's Indirect ends, and they never exceed 32. A longer
  // name is only pointed to, so its text must outlive the expression.
  if (len <= 32) {
    std::memcpy(v->name, t, static_cast<size_t>(len));
    v->namePtr = v->name;
  } else {
    v->namePtr = t;
  }
  v->nameLength = len;
  return v;
}

// Makes the constant for element k, counted from zero. Text is pointed to, so data must stay in
// place while the expression is used; a number is copied into the node.
HkWhereNode* constNode(const ValueDesc* v, const char* data, int64_t k, bool trim) {
  if (v->type == VT_CHARACTER) {
    HkWhereNode* c = hkWhereNode(HK_WHERE_TEXT);
    if (c == nullptr) return nullptr;
    // Elements lie end to end at a fixed length: with elemLen 8, element 2 starts at byte 16.
    const char* e = data + k * v->elemLen;
    c->text = e;
    c->constLength = trim ? ztrimlen(e, static_cast<int32_t>(v->elemLen)) : static_cast<int32_t>(v->elemLen);
    return c;
  }
  HkWhereNode* c = hkWhereNode(HK_WHERE_NUMBER);
  if (c == nullptr) return nullptr;
  c->constLength = -8;
  std::memcpy(&c->number, data + k * 8, 8);
  return c;
}

}  // namespace

DsWhereFields qordswherefields(WhereNode* n) {
  // These are pointers into the node, not copies. What set-up stores through them is what the
  // build and the test read later, and the byte offsets hold only for the present layout of
  // WhereNode.
  return DsWhereFields{at<int32_t>(n, 32), at<int16_t>(n, 38), at<int32_t>(n, 48), at<int16_t>(n, 52),
                       reinterpret_cast<ValueDesc**>(&n->runWords[0]), &n->runWords[1]};
}

// ---- the range clause ----------------------------------------------------------------

int32_t qordsrange(OpenDataSet* node, ValueDesc** operand, StmtRec* s, int32_t deflt) {
  *operand = nullptr;
  SlistRec* found = nullptr;
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    if (it->num != 3 || it->type < 1 || it->type > 7) continue;
    // A second range clause draws a warning, yet the result is 0, not the first range.
    if (found != nullptr) {
      hkMessage(177, 104);
      qormsgset(DS_MSG_WARNING);
      return 0;
    }
    found = it;
  }
  if (found == nullptr) return deflt;
  // Returns the item's value only if it exists, holds data and is numeric. Otherwise the status
  // and message are already issued, and the caller just returns 0.
  auto checked = [](SlistRec* item) -> ValueDesc* {
    ValueDesc* v = qordsitemvalue(item);
    if (v == nullptr) {
      qormsgset(RC_NOTNUMERIC);
      hkMessage(177, 14);
      return nullptr;
    }
    if (!dshasvalue(v)) {
      qormsgset(RC_NOVALUE);
      qordsnovalue(dsvalnamelen(v), dsvalname(v));
      return nullptr;
    }
    if (v->type != VT_NUMERIC) {
      qormsgset(RC_NOTNUMERIC);
      hkMessage(177, 14);
      return nullptr;
    }
    return v;
  };
  switch (found->type) {
    case DS_RANGE_NEXT: {
      SlistRec* n = found->next;
      // NEXT takes a count only from an item of type 9 right after it. Without one the operand
      // stays null, which qordsrangecount reads as one observation.
      if (n == nullptr || n->type != 9) return DS_RANGE_NEXT;
      ValueDesc* v = checked(n);
      if (v == nullptr) return 0;
      // Only the first element is looked at. Zero is allowed and later yields a count of 0.
      if (static_cast<const double*>(v->data)[0] < 0) {
        hkMessage(177, 102);
        qormsgset(DS_MSG_FAILED);
        return 0;
      }
      *operand = v;
      return DS_RANGE_NEXT;
    }
    case DS_RANGE_POINT: {
      bool ok = false;
      // POINT needs direct access by number, so it is refused while a key variable is in effect or
      // the engine reports that direct access is lacking.
      if (node->keyVar != 0 || qordsattr(node->handle, HK_DSA_NO_DIRECT, &ok) != 0) {
        hkMessage(177, 134);
        qormsgset(DS_MSG_FAILED);
        return 0;
      }
      ValueDesc* v = checked(found->next);
      if (v == nullptr) return 0;
      int64_t total = qordsattr(node->handle, HK_DSA_SLOTS);
      // SETIN and SETOUT also accept observation 0; the other statements start at 1.
      int32_t least = s->kind == STMT_SETIN || s->kind == STMT_SETOUT ? 0 : 1;
      int64_t n = static_cast<int64_t>(v->rows) * v->cols;
      const auto* d = static_cast<const double*>(v->data);
      for (int64_t k = 0; k < n; ++k) {
        double x = std::trunc(d[k]);
        // The value is truncated before the check, so 3.9 counts as 3 and 0.5 as 0. The negated
        // comparison also turns away NaN. A negative total leaves the upper end unchecked.
        if (!(x >= least) || (total >= 0 && x > static_cast<double>(total))) {
          hkMessage(177, 22);
          qormsgset(DS_MSG_FAILED);
          return 0;
        }
      }
      *operand = v;
      return DS_RANGE_POINT;
    }
    case DS_RANGE_NEXTKEY:
      hkMessage(177, 138);
      qormsgset(DS_MSG_FAILED);
      return 0;
    // The remaining ranges take no operand and go back to the caller as they are.
    default: return found->type;
  }
}

// Besides counting, this moves the data set for ALL and FIRST: the position is given up and marked
// lost, so call it once per statement, before reading starts.
int64_t qordsrangecount(int32_t range, ValueDesc* operand, OpenDataSet* node) {
  bool ok = false;
  int64_t total = qordsattr(node->handle, HK_DSA_LIVE, &ok);
  if (!ok) total = qordsattr(node->handle, HK_DSA_SLOTS);
  if (total == 0) return 0;
  // A negative total means the engine can't tell; the largest integer then stands for "no known
  // end".
  if (total < 0) total = INT64_MAX;
  int64_t deleted = qordsattr(node->handle, HK_DSA_DELETED, &ok);
  // Deleted observations are added back so that the total can be set against a position: 90 live
  // and 10 deleted give 100. The unknown total is left alone, as adding to it would overflow.
  if (ok && total != INT64_MAX) total += deleted;
  auto current = [node]() -> int64_t {
    bool noDirect = false;
    int64_t nd = qordsattr(node->handle, HK_DSA_NO_DIRECT, &noDirect);
    // Without a usable position the answer is 0, so NEXT treats the whole total as still to come.
    if (node->keyVar != 0 || (noDirect && nd != 0) || node->positionLost != 0) return 0;
    node->cursor->request = HK_CURSOR_LOCATE;
    if (hkDsTest(node->cursor) != 0) return 0;
    return node->cursor->current;
  };
  switch (range) {
    case DS_RANGE_ALL:
      if (node->sequential == 'S') qordsrewind(node);
      else hkDsDrop(node->handle);
      // The later position queries check this mark before they ask the cursor.
      node->positionLost = 1;
      return total;
    case DS_RANGE_NEXT: {
      if (operand == nullptr) return 1;
      // With 100 in total and the cursor at 95, 5 remain; asking for 10 then warns and returns 5.
      int64_t remaining = total == INT64_MAX ? INT64_MAX : total - current();
      if (remaining <= 0) return 0;
      double x = std::trunc(static_cast<const double*>(operand->data)[0]);
      // Converting a double beyond the 64-bit range is undefined, so huge requests are set to the
      // largest integer before the cast.
      int64_t n = x >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(x);
      if (n > remaining) {
        hkMessage(177, 132, remaining, n);
        qormsgset(DS_MSG_WARNING);
        return remaining;
      }
      return n;
    }
    case DS_RANGE_POINT: return operand != nullptr ? static_cast<int64_t>(operand->rows) * operand->cols : 0;
    case DS_RANGE_AFTER: {
      // If the position or the total is unknown, the full total is returned as an upper bound.
      // Otherwise 100 in total with the cursor at 40 gives 60.
      if (node->positionLost != 0 || node->keyVar != 0 || total == INT64_MAX) return total;
      node->cursor->request = HK_CURSOR_LOCATE;
      if (hkDsTest(node->cursor) != 0) return total;
      return total - node->cursor->current;
    }
    case DS_RANGE_NEXTKEY:
    case DS_RANGE_CURRENT: return 1;
    case DS_RANGE_FIRST:
      hkDsDrop(node->handle);
      node->positionLost = 1;
      return 1;
    default: return 0;
  }
}

// ---- the maps -----------------------------------------------------------------------------

void qordswheremaps() {
  CoreState* cs = qorstate();
  auto* st = static_cast<DsModuleState*>(cs->dsState);
  // The first map doubles as the "already built" mark, so repeated calls return at once.
  if (st == nullptr || st->whereMapA != nullptr) return;
  constexpr size_t bytes = sizeof(uint16_t) * DS_WHERE_MAP_ENTRIES;
  auto* a = static_cast<uint16_t*>(hkPoolAlloc(zhostblock->pool, bytes, HK_POOL_STEP));
  auto* b = static_cast<uint16_t*>(hkPoolAlloc(zhostblock->pool, bytes, HK_POOL_STEP));
  if (a == nullptr || b == nullptr) return;
  std::memset(a, 0, bytes);
  std::memset(b, 0, bytes);
  struct Row {
    int op;
    uint16_t a, b;
  };
  // Indexed by operator, a row gives the engine's code for each map. The first map serves
  // connectors and ordinary comparisons; the second is read only for = and ^= against a list,
  // which is why OR and AND have 0 there.
  constexpr Row rows[] = {
      {WOP_LT, 262, 262},       {WOP_LE, 263, 263},        {WOP_EQ, 260, 241},    {WOP_NE, 261, 242},
      {WOP_GT, 264, 264},       {WOP_GE, 265, 265},        {WOP_OR, 220, 0},      {WOP_AND, 221, 0},
      {WOP_BEGINS, 270, 270},   {WOP_CONTAINS, 247, 247},  {WOP_NOTCONTAINS, 248, 248}, {WOP_SOUNDS, 255, 255},
  };
  for (const Row& r : rows) {
    a[r.op] = r.a;
    b[r.op] = r.b;
  }
  // Set only once both maps are filled, so a failed allocation leaves the state unset and a later
  // call tries again.
  st->whereMapA = a;
  st->whereMapB = b;
}

// ---- building the expression --------------------------------------------------------------

HkWhereNode* qordswherebuild(WhereNode* n) {
  if (n == nullptr) return nullptr;
  if (!isConnector(n)) return qordswhereleaf(n);
  DsModuleState* st = qordsstate();
  HkWhereNode* e = hkWhereNode(st->whereMapA[n->op]);
  HkWhereNode* l = qordswherebuild(n->left);
  HkWhereNode* r = qordswherebuild(n->right);
  // A null from any part makes the whole expression null. That includes a connector with just one
  // child, since the missing side builds to null.
  if (e == nullptr || l == nullptr || r == nullptr) return nullptr;
  hkWhereOperand(e, 0, l);
  hkWhereOperand(e, 1, r);
  return e;
}

// Needs the operand stored by setupLeaf. There are three shapes: a single comparison for one
// value, a comparison with a list for several under = or ^=, and joined comparisons for several
// under the other operators.
HkWhereNode* qordswhereleaf(WhereNode* n) {
  DsModuleState* st = qordsstate();
  DsWhereFields f = qordswherefields(n);
  ValueDesc* v = *f.operand;
  if (v == nullptr || n->op < 1 || n->op >= DS_WHERE_MAP_ENTRIES) return nullptr;
  int32_t code = st->whereMapA[n->op];
  int64_t count = static_cast<int64_t>(v->rows) * v->cols;
  if (count < 1 || v->data == nullptr) return nullptr;
  Indirect ind;
  // Set-up put the node's own name back when it finished, so an indirect name has to be resolved
  // again before varNode copies it.
  resolveIndirect(n, &ind);
  const char* data = static_cast<const char*>(v->data);
  bool several = count > 1;
  if (several) {
    // Copy the operand: the expression points into the copy.
    int64_t bytes = count * (v->type == VT_CHARACTER ? static_cast<int64_t>(v->elemLen) : 8);
    // The size is kept as a 32-bit integer, so a larger operand can't be copied.
    if (bytes > INT32_MAX) return nullptr;
    // The copy stays with the node and is reused while it is big enough: after 10 numbers (80
    // bytes), 5 numbers need no new storage, but 20 do. Its own recorded size is used to free it.
    if (*f.copy == nullptr || *f.copySize < bytes) {
      if (*f.copy != nullptr) qormemfree(*f.copy, *f.copySize);
      *f.copy = qormemget(static_cast<int32_t>(bytes));
      *f.copySize = static_cast<int32_t>(bytes);
    }
    std::memcpy(*f.copy, data, static_cast<size_t>(bytes));
    data = static_cast<const char*>(*f.copy);
  }
  // x = {1 2 3} becomes one comparison of x with a list of three constants, using the second map's
  // code.
  if (several && (n->op == WOP_EQ || n->op == WOP_NE)) {
    HkWhereNode* cmp = hkWhereNode(st->whereMapB[n->op]);
    HkWhereNode* var = varNode(n);
    HkWhereNode* list = hkWhereNode(HK_WHERE_LIST);
    if (cmp == nullptr || var == nullptr || list == nullptr) return nullptr;
    for (int64_t k = 0; k < count; ++k) {
      HkWhereNode* c = constNode(v, data, k, false);
      if (c == nullptr) return nullptr;
      hkWhereOperand(list, static_cast<int32_t>(k), c);
    }
    hkWhereOperand(cmp, 0, var);
    hkWhereOperand(cmp, 1, list);
    return cmp;
  }
  if (several) {
    // Decides how the comparisons are joined: name ? {"A" "B"} is true if either is contained,
    // while x < {5 3} needs both x < 5 and x < 3, and ^? needs every element to be absent.
    bool any = code == HK_WHERE_CONTAINS || code == HK_WHERE_SOUNDS || code == HK_WHERE_EQ || code == HK_WHERE_BEGINS;
    HkWhereNode* join = hkWhereNode(any ? HK_WHERE_OR : HK_WHERE_AND);
    if (join == nullptr) return nullptr;
    for (int64_t k = 0; k < count; ++k) {
      // Each element gets its own comparison and its own variable node, so no node sits under two
      // parents.
      HkWhereNode* cmp = hkWhereNode(code);
      HkWhereNode* var = varNode(n);
      HkWhereNode* c = constNode(v, data, k, true);
      if (cmp == nullptr || var == nullptr || c == nullptr) return nullptr;
      hkWhereOperand(cmp, 0, var);
      hkWhereOperand(cmp, 1, c);
      hkWhereOperand(join, static_cast<int32_t>(k), cmp);
    }
    return join;
  }
  // One value.
  HkWhereNode* cmp = hkWhereNode(code);
  HkWhereNode* var = varNode(n);
  // The single constant is not copied: text points straight into the operand's data, which must
  // therefore stay unchanged while the expression is in use.
  HkWhereNode* c = constNode(v, data, 0, false);
  if (cmp == nullptr || var == nullptr || c == nullptr) return nullptr;
  hkWhereOperand(cmp, 0, var);
  hkWhereOperand(cmp, 1, c);
  return cmp;
}

// ---- set-up and release ----------------------------------------------------------------------

int32_t qordswhereset(OpenDataSet* node, StmtRec* s, int32_t modeFlag, int32_t applyFlag, int32_t caseFlag) {
  auto* root = static_cast<WhereNode*>(s->block);
  if (root == nullptr) return 1;
  // Must come before the build, which reads the operands that set-up stores in the nodes.
  int32_t rc = setupTree(node, root, caseFlag);
  if (rc != 0) return rc;
  hkWhereReset(0);
  // The previous expression is given up before the new one is built, so a failed build does not
  // leave it in force.
  if (node->whereExpr != nullptr) hkWhereCall44(&node->whereExpr);
  HkWhereNode* e = qordswherebuild(root);
  if (e == nullptr) return 1;
  node->whereExpr = e;
  if (qorstate()->traceOn != 0) hkWhereApplyCall5(e);
  // Without applyFlag the expression is built but not handed to the engine; qordswheretest can
  // then do the selecting.
  if (applyFlag == 0) return 0;
  // The index is taken off before the clause is applied, but keyVar is kept, so that
  // qordswhereclear knows which index to put back.
  if (node->keyVar != 0) hkDsIdxSet(node->handle, nullptr);
  rc = hkWhereCombine(node->handle, e, modeFlag != 0 ? HK_WHERE_STANDING : HK_WHERE_STATEMENT);
  if (rc != 0) hkStatusReport(0, rc);
  // A positive code is reported but counts as success; only a negative one reaches the caller as a
  // failure.
  return rc > 0 ? 0 : rc;
}

int32_t qordswhereclear(OpenDataSet* node, int32_t applyFlag) {
  // The counterpart of a set-up without applyFlag: the engine was given nothing, so only the
  // node's expression is released.
  if (applyFlag == 0) {
    if (node->whereExpr != nullptr) hkWhereCall44(&node->whereExpr);
    node->whereExpr = nullptr;
    return 0;
  }
  if (node->handle == nullptr) return 0;
  // Names the statement's clause only; one applied as standing is not asked for here.
  int32_t rc = hkWhereCall13(node->handle, HK_WHERE_STATEMENT);
  if (rc != 0) hkStatusReport(0, rc);
  if (rc > 0) rc = 0;
  // Puts back the index that qordswhereset took off, by finding the entry for the key variable in
  // the data set's index list. Success returns at once.
  if (rc == 0 && node->keyVar != 0) {
    HkDsVarInfo info{};
    if (hkVarInfo(node->handle, node->keyVar, &info) == 0 && (info.indexMark & 1) != 0) {
      void* list = nullptr;
      hkDsIndexInfo(node->handle, &list);
      for (auto* e = static_cast<HkDsIndexEntry*>(list); e != nullptr; e = e->next) {
        if (e->keyVar == node->keyVar) {
          rc = hkDsIdxSet(node->handle, e);
          if (rc == 0) return 0;
          break;
        }
      }
    }
    if (rc != 0) hkStatusReport(0, rc);
    // Reached when no index could be set again: the node stops counting as keyed, so later range
    // checks don't act on an index that isn't there.
    node->keyVar = 0;
  }
  return rc;
}

// ---- the statements' own test ------------------------------------------------------------------

int32_t qordswheretest(OpenDataSet* node, WhereNode* root) {
  // Returns 1 for selected and 0 for not. A missing tree or branch selects everything. The nodes
  // must have been through set-up first.
  if (root == nullptr) return 1;
  if (!isConnector(root)) return qordswhereleaftest(node, root);
  int32_t l = qordswheretest(node, root->left);
  // The left side settles an OR when it is 1 and an AND when it is 0. In the other cases the
  // result is simply the right side's, so 1 AND 0 gives 0.
  if (root->op == WOP_OR && l == 1) return 1;
  if (root->op == WOP_AND && l == 0) return 0;
  return qordswheretest(node, root->right);
}

int32_t qordswhereleaftest(OpenDataSet* node, WhereNode* n) {
  DsWhereFields f = qordswherefields(n);
  if (*f.varNumber == 0) return 1;
  ValueDesc* v = *f.operand;
  HkDsVarInfo info{};
  // If the variable's description or the record can't be had, the comparison is false rather than
  // an error, and the observation is passed over.
  if (v == nullptr || v->data == nullptr || hkVarInfo(node->handle, *f.varNumber, &info) != 0) return 0;
  char* record = nullptr;
  if (hkDsAttr(node->handle, HK_DSA_RECORD, &record) != 0 || record == nullptr) return 0;
  // The field is read in place from the engine's current record, so the observation must have been
  // read already.
  const char* field = record + info.offset;
  int32_t count = *f.count;
  int16_t op = n->op;
  if (info.type == HK_DS_NUMERIC) {
    // Relies on the operator numbering: those from WOP_BEGINS upward are for text only and never
    // hold for a number.
    if (op >= WOP_BEGINS) return 0;
    double x = 0;
    // A full 8-byte number is copied bytewise, as the field need not be aligned in the record.
    // Other lengths are fetched through the engine.
    if (info.length == 8) std::memcpy(&x, field, 8);
    else hkDsVarValue(node->handle, *f.varNumber, &x);
    const auto* d = static_cast<const double*>(v->data);
    if (op == WOP_EQ || op == WOP_NE) {
      bool any = false;
      // The search stops at the first match. For x = 2 against {1 2 3}, = gives 1 and ^= gives 0,
      // so ^= means "equal to none of them".
      for (int32_t k = 0; k < count && !any; ++k) any = numCompare(x, d[k]) == 0;
      return op == WOP_EQ ? any : !any;
    }
    // Every value must hold, as in the engine's expression.
    for (int32_t k = 0; k < count; ++k) {
      if (!compareOne(op, numCompare(x, d[k]))) return 0;
    }
    return 1;
  }
  const char* data = static_cast<const char*>(v->data);
  int32_t elen = static_cast<int32_t>(v->elemLen);
  int32_t vlen = info.length;
  bool any = false;
  for (int32_t k = 0; k < count; ++k) {
    const char* e = data + static_cast<int64_t>(k) * elen;
    int32_t tl = ztrimlen(e, elen);
    bool hit = false;
    switch (op) {
      case WOP_EQ:
      case WOP_NE: hit = textCompare(field, vlen, e, tl) == 0; break;
      case WOP_BEGINS: {
        // Compares over the shorter of the trimmed operand and the field: a field of length 2
        // holding AB matches "ABCD", and a blank operand matches everything.
        int32_t m = tl < vlen ? tl : vlen;
        hit = std::memcmp(field, e, static_cast<size_t>(m)) == 0;
        break;
      }
      case WOP_CONTAINS:
      case WOP_NOTCONTAINS: hit = contains(field, vlen, e, tl); break;
      case WOP_SOUNDS: hit = zsoundslike(field, vlen, e, tl); break;
      default:
        // For the ordering operators the first element that fails decides. Those that hold skip
        // the hit count, which matters only to the other operators.
        if (!compareOne(op, textCompare(field, vlen, e, tl))) return 0;
        continue;
    }
    any = any || hit;
  }
  switch (op) {
    // The negated operators were tested in their positive form, so one hit among the elements
    // rejects the observation; this is how "all of them" comes about.
    case WOP_NE:
    case WOP_NOTCONTAINS: return any ? 0 : 1;
    case WOP_EQ:
    case WOP_BEGINS:
    case WOP_CONTAINS:
    case WOP_SOUNDS: return any ? 1 : 0;
    // An ordering operator gets here only when no element failed.
    default: return 1;
  }
}

// ---- the VAR clause ------------------------------------------------------------------------------

SlistRec* qordsvarclause(StmtRec* s, ValueDesc** operand, int32_t* error) {
  *operand = nullptr;
  *error = 0;
  SlistRec* found = nullptr;
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    // The clause's items have num 3 and a type from 10 to 13, which sets them apart from the range
    // items, 1 to 7, in the same list.
    if (it->num != 3 || it->type < 10 || it->type > 13) continue;
    if (found != nullptr) {
      hkMessage(177, 103);
      qormsgset(DS_MSG_WARNING);
      // Unlike a second range clause, a second VAR clause only warns, and the first stays in
      // effect.
      break;
    }
    found = it;
  }
  // Only type 10 has an operand, held by the item after it. For the others, or with no clause at
  // all, the operand stays null and the error 0.
  if (found == nullptr || found->type != 10) return found;
  ValueDesc* v = qordsitemvalue(found->next);
  if (!dshasvalue(v)) {
    qormsgset(RC_NOVALUE);
    qordsnovalue(dsvalnamelen(v), dsvalname(v));
    *error = 1;
    // The item is returned even on failure, so callers must look at the error flag, not just at
    // the result.
    return found;
  }
  if (v->type != VT_CHARACTER) {
    qormsgset(RC_NOTCHAR);
    hkMessage(177, 13);
    *error = 1;
    return found;
  }
  *operand = v;
  return found;
}
