// WHERE expressions: the callers' trees, the engine's resolved copies on
// the handles, and the one evaluator that decides which observations pass.
//
// The evaluator's rules: a number with all exponent bits set is missing,
// below every number and equal to every other missing value; texts compare
// blank-padded over unsigned bytes; =:, ?, ^? and =* ignore the constant's
// trailing blanks (=: compares over the shorter length, and a blank
// constant begins and occurs in every value); text operators on numbers
// are false.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "host/hkwhere.h"
#include "platform/dataset/ds_engine.h"
#include "platform/dataset/ds_services.h"
#include "platform/supervisor/options.h"
#include "platform/supervisor/sinks.h"
#include "support/text/zsoundex.h"

// Checks a caller's HkWhereNode tree once, turns it into a DsEval tree bound to one handle, and
// tests records against that copy. Callers build nodes with whereNode and whereOperand, and
// whereCombine runs a Copier over them and stores the result as the handle's standing or statement
// clause. dsWhereAccepts then evaluates the stored clauses on the handle's current record. The set
// behind built() records the live nodes made here, and linking, freeing and printing consult it
// before touching a node. dsWhereInstall has to run before callers can reach these services
// through their slots.
struct DsEval {
  int32_t kind = 0;
  // A connector has one or more subexpressions here. A comparison has exactly two kids: the
  // variable at 0 and the constant, or a list whose kids are the constants, at 1.
  std::vector<DsEval> kids;
  int var = -1;            // the variable of a leaf
  bool numeric = false;    // a numeric constant (or variable)
  double number = 0;
  std::string text;        // a text constant
};

namespace {

// Bounds the recursion of copy, show and freeTree; evaluate inherits the bound because it walks
// only trees that copy accepted. The root is depth 0, so copy accepts depths 0 to 256.
constexpr int kMaxDepth = 256;
constexpr size_t kMaxNodes = 1 << 20;

// Membership is tested on the pointer value alone, so a node already freed can be recognised
// without reading it. An entry must leave the set before its node is deleted.
std::set<HkWhereNode*>& built() {
  static std::set<HkWhereNode*> s;
  return s;
}

// The range test relies on the codes from HK_WHERE_EQ to HK_WHERE_GE being comparisons without
// exception; a new code placed between them would be accepted by copy.
bool isComparison(int32_t k) {
  return k == HK_WHERE_IN || k == HK_WHERE_NOT_IN || k == HK_WHERE_CONTAINS || k == HK_WHERE_LACKS ||
         k == HK_WHERE_SOUNDS || (k >= HK_WHERE_EQ && k <= HK_WHERE_GE) || k == HK_WHERE_BEGINS;
}

// Copier::copy and leafTest must agree on this set. copy lets a text constant stand against a
// numeric variable for these operators only because leafTest returns before it reads the
// constant's number.
bool isTextOperator(int32_t k) {
  return k == HK_WHERE_CONTAINS || k == HK_WHERE_LACKS || k == HK_WHERE_SOUNDS || k == HK_WHERE_BEGINS;
}

// Comparisons with a NaN are false, so the negated test catches NaNs as well as both infinities.
// Writing it as fabs(v) > max would let NaNs through as ordinary numbers.
bool missing(double v) { return !(std::fabs(v) <= 1.7976931348623157e308); }

// -1, 0 or 1: missing values first and equal to each other.
int numCompare(double a, double b) {
  // A missing value against 0 gives -1, so "x < 0" passes observations where x is missing, and "x
  // = ." style equality holds between two missing values of different bit patterns.
  bool ma = missing(a), mb = missing(b);
  if (ma || mb) return ma && mb ? 0 : ma ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Blank-padded comparison over unsigned bytes.
int textCompare(const char* a, size_t na, const char* b, size_t nb) {
  // Running to the longer length makes the padding count: "AB" equals "AB   ", while "AB" followed
  // by a tab sorts below "AB", because at index 2 the tab (9) meets a padding blank (32).
  size_t n = na > nb ? na : nb;
  for (size_t i = 0; i < n; ++i) {
    // Without the cast, bytes from 0x80 up would sort below the letters wherever char is signed.
    auto x = static_cast<unsigned char>(i < na ? a[i] : ' ');
    auto y = static_cast<unsigned char>(i < nb ? b[i] : ' ');
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

size_t trimmedLength(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

// Only the constant is trimmed; blanks inside it must match, and so must letter case. The constant
// "B " is searched for as the single byte "B".
bool contains(const char* v, size_t nv, const std::string& c) {
  size_t n = trimmedLength(c);
  if (n == 0) return true;
  if (n > nv) return false;
  for (size_t i = 0; i + n <= nv; ++i) {
    if (std::memcmp(v + i, c.data(), n) == 0) return true;
  }
  return false;
}

bool leafTest(const DsEval& e, const HkDsVarInfo& var, const char* record) {
  const char* field = record + var.offset;
  // copy has placed the variable at kids[0] and the constant or list at kids[1], so neither index
  // is checked again here.
  const DsEval& operand = e.kids[1];
  if (var.type == HK_DS_NUMERIC) {
    // This comes before any negation, so ^? on a numeric variable is false too, not the opposite
    // of ?.
    if (isTextOperator(e.kind)) return false;
    double x = dsWiden(field, var.length);
    if (e.kind == HK_WHERE_IN || e.kind == HK_WHERE_NOT_IN) {
      bool any = false;
      // A missing constant in the list matches any missing value of the variable, since numCompare
      // treats them as equal.
      for (const DsEval& c : operand.kids) any = any || numCompare(x, c.number) == 0;
      return e.kind == HK_WHERE_IN ? any : !any;
    }
    int c = numCompare(x, operand.number);
    switch (e.kind) {
      case HK_WHERE_EQ: return c == 0;
      case HK_WHERE_NE: return c != 0;
      case HK_WHERE_LT: return c < 0;
      case HK_WHERE_LE: return c <= 0;
      case HK_WHERE_GT: return c > 0;
      case HK_WHERE_GE: return c >= 0;
      default: return false;
    }
  }
  auto len = static_cast<size_t>(var.length);
  switch (e.kind) {
    case HK_WHERE_IN:
    case HK_WHERE_NOT_IN: {
      bool any = false;
      for (const DsEval& c : operand.kids) any = any || textCompare(field, len, c.text.data(), c.text.size()) == 0;
      return e.kind == HK_WHERE_IN ? any : !any;
    }
    case HK_WHERE_BEGINS: {
      size_t n = trimmedLength(operand.text);
      // A constant longer than the field is cut to the field: "ABCDE" against a 3-byte field
      // holding "ABC" compares three bytes and passes. The cut also keeps memcmp inside the field.
      if (n > len) n = len;
      return std::memcmp(field, operand.text.data(), n) == 0;
    }
    case HK_WHERE_CONTAINS: return contains(field, len, operand.text);
    // A blank constant occurs in every value, so with it ^? rejects every character value.
    case HK_WHERE_LACKS: return !contains(field, len, operand.text);
    case HK_WHERE_SOUNDS:
      return zsoundslike(field, static_cast<int32_t>(len), operand.text.data(),
                         static_cast<int32_t>(trimmedLength(operand.text)));
    default: break;
  }
  int c = textCompare(field, len, operand.text.data(), operand.text.size());
  switch (e.kind) {
    case HK_WHERE_EQ: return c == 0;
    case HK_WHERE_NE: return c != 0;
    case HK_WHERE_LT: return c < 0;
    case HK_WHERE_LE: return c <= 0;
    case HK_WHERE_GT: return c > 0;
    case HK_WHERE_GE: return c >= 0;
    default: return false;
  }
}

// Connectors stop at the first kid that settles the result. They are never empty, because copy
// refuses a connector with no operands.
bool evaluate(const DsEval& e, const DsHandle* h, const char* record) {
  if (e.kind == HK_WHERE_OR) {
    for (const DsEval& k : e.kids) {
      if (evaluate(k, h, record)) return true;
    }
    return false;
  }
  if (e.kind == HK_WHERE_AND) {
    for (const DsEval& k : e.kids) {
      if (!evaluate(k, h, record)) return false;
    }
    return true;
  }
  // The variable is an index into this handle's layout, so a resolved tree is meaningful only with
  // the handle it was copied for.
  return leafTest(e, h->layout().vars[static_cast<size_t>(e.kids[0].var)], record);
}

std::string nameOf(const HkWhereNode* n) {
  const char* p = n->namePtr != nullptr ? n->namePtr : n->name;
  int32_t len = n->nameLength;
  // The name comes from namePtr when set, up to 256 bytes, otherwise from the inline field, up to
  // 32. A length outside those limits yields an empty name without reading any bytes.
  if (len < 1 || len > 256 || (n->namePtr == nullptr && len > 32)) return std::string();
  std::string s(p, static_cast<size_t>(len));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// One instance serves one whereCombine call: nodes adds up across the whole recursion, and why
// keeps the message that whereCombine passes to dsFail.
struct Copier {
  const DsHandle* h;
  size_t nodes = 0;
  std::string why;

  int32_t fail(const std::string& w) {
    why = w;
    return HKRC_DS_WHERE;
  }

  int32_t constant(const HkWhereNode* n, DsEval* out) {
    if (n->kind == HK_WHERE_NUMBER) {
      out->kind = HK_WHERE_NUMBER;
      out->numeric = true;
      out->number = n->number;
      return 0;
    }
    if (n->kind == HK_WHERE_TEXT) {
      if (n->constLength < 0 || n->constLength > 32767 || (n->constLength > 0 && n->text == nullptr))
        return fail("a text constant of " + std::to_string(n->constLength) + " bytes");
      out->kind = HK_WHERE_TEXT;
      // The bytes are copied, so the resolved tree does not depend on the caller's text buffer
      // afterwards.
      out->text.assign(n->text != nullptr ? n->text : "", static_cast<size_t>(n->constLength));
      return 0;
    }
    return fail("operand kind " + std::to_string(n->kind) + " where a constant belongs");
  }

  int32_t copy(const HkWhereNode* n, DsEval* out, int depth) {
    if (n == nullptr) return fail("an operand is missing");
    // A subtree linked from several places is counted each time it is reached, which limits how
    // far sharing can multiply the copy. A cycle of connectors ends at the depth limit.
    if (depth > kMaxDepth || ++nodes > kMaxNodes) return fail("the expression is too deep or too large");
    if (n->count < 0 || n->count > n->capacity || (n->count > 0 && n->operands == nullptr))
      return fail("a node's operands are inconsistent");
    out->kind = n->kind;
    if (n->kind == HK_WHERE_OR || n->kind == HK_WHERE_AND) {
      if (n->count < 1) return fail("a connector without operands");
      // Sized once before the recursion, so the pointers handed to the nested copy calls stay
      // valid.
      out->kids.resize(static_cast<size_t>(n->count));
      for (int32_t i = 0; i < n->count; ++i) {
        int32_t rc = copy(n->operands[i], &out->kids[static_cast<size_t>(i)], depth + 1);
        if (rc != 0) return rc;
      }
      return 0;
    }
    if (!isComparison(n->kind)) return fail("operator code " + std::to_string(n->kind));
    if (n->count != 2 || n->operands[0] == nullptr || n->operands[1] == nullptr)
      return fail("a comparison needs a variable and a value");
    const HkWhereNode* v = n->operands[0];
    if (v->kind != HK_WHERE_VAR) return fail("a comparison's first operand must be a variable");
    std::string name = nameOf(v);
    int var = -1;
    // Hidden variables cannot be named. The match ignores case, and the loop runs on after a hit,
    // so the last visible match would win.
    for (size_t i = 0; i < h->shownName.size(); ++i) {
      if (h->hidden[i] == 0 && strcasecmp(h->shownName[i].c_str(), name.c_str()) == 0) var = static_cast<int>(i);
    }
    if (var < 0) {
      why = h->member->display() + ": variable " + name;
      return HKRC_VAR_NOT_FOUND;
    }
    bool numericVar = h->layout().vars[static_cast<size_t>(var)].type == HK_DS_NUMERIC;
    out->kids.resize(2);
    out->kids[0].kind = HK_WHERE_VAR;
    out->kids[0].var = var;
    out->kids[0].numeric = numericVar;
    const HkWhereNode* c = n->operands[1];
    bool list = n->kind == HK_WHERE_IN || n->kind == HK_WHERE_NOT_IN;
    DsEval& operand = out->kids[1];
    // A single value is handled as a list of one, so the loop below applies the same count and
    // type checks to both forms.
    std::vector<const HkWhereNode*> values;
    if (list) {
      if (c->kind != HK_WHERE_LIST || c->count < 1 || c->count > c->capacity || c->operands == nullptr)
        return fail("a list comparison needs a list of values");
      operand.kind = HK_WHERE_LIST;
      for (int32_t i = 0; i < c->count; ++i) values.push_back(c->operands[i]);
      operand.kids.resize(values.size());
    } else {
      values.push_back(c);
    }
    for (size_t i = 0; i < values.size(); ++i) {
      // Constants count toward the node limit along with the comparison itself: "x in (1 2 3)"
      // adds 4.
      if (values[i] == nullptr || ++nodes > kMaxNodes) return fail("a value is missing");
      DsEval& slot = list ? operand.kids[i] : operand;
      int32_t rc = constant(values[i], &slot);
      if (rc != 0) return rc;
      // Text operators on numbers are simply false; any other mix of types is refused.
      if (slot.numeric != numericVar && !(numericVar && isTextOperator(n->kind))) {
        why = h->member->display() + ": variable " + name + " is " + (numericVar ? "numeric" : "character") +
              " but is compared with a " + (slot.numeric ? "number" : "text");
        return HKRC_DS_WHERE;
      }
    }
    return 0;
  }
};

void freeTree(HkWhereNode* n, int depth) {
  // The erase is both the ownership test and the guard against a double free: a node reached a
  // second time is no longer in the set, so it is skipped without being read. Nodes below the
  // depth limit stay in the set until dsWhereReset.
  if (n == nullptr || depth > kMaxDepth + 2 || built().erase(n) == 0) return;
  for (int32_t i = 0; i < n->count; ++i) freeTree(n->operands[i], depth + 1);
  delete[] n->operands;
  delete n;
}

DsHandle* handleOf(HkDsHandle* h) { return dsHandleLive(h) ? static_cast<DsHandle*>(h) : nullptr; }

// --- services ------------------------------------------------------------------

int32_t whereReset(int32_t) { return 0; }

HkWhereNode* whereNode(int32_t kind) {
  try {
    auto* n = new HkWhereNode{};
    n->kind = kind;
    n->constLength = kind == HK_WHERE_NUMBER ? -8 : 0;
    // Names are blank-padded, and nameOf strips the padding again.
    std::memset(n->name, ' ', 32);
    built().insert(n);
    return n;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int32_t whereOperand(HkWhereNode* n, int32_t index, HkWhereNode* operand) {
  if (n == nullptr || built().count(n) == 0 || index < 0 || index > 1 << 20)
    return dsFail(HKRC_DS_BAD_CALL, "a WHERE node that the engine did not make");
  try {
    if (index >= n->capacity) {
      // Doubling keeps repeated appends cheap. Starting from capacity 0, filling indexes 0, 1 and
      // 2 in turn gives capacities 1, 2 and 4.
      int32_t cap = std::max(index + 1, n->capacity * 2);
      // The new array is zeroed and allocated before the old one is released, so running out of
      // memory leaves the node as it was.
      auto** grown = new HkWhereNode*[static_cast<size_t>(cap)]();
      for (int32_t i = 0; i < n->count; ++i) grown[i] = n->operands[i];
      delete[] n->operands;
      n->operands = grown;
      n->capacity = cap;
    }
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
  n->operands[index] = operand;
  // Filling index 1 before index 0 gives a count of 2 with a null first operand; copy refuses the
  // tree if that gap is still there.
  if (index >= n->count) n->count = index + 1;
  return 0;
}

int32_t whereCombine(HkDsHandle* hh, const HkWhereNode* e, int32_t which) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return dsFail(HKRC_DS_BAD_CALL, "the handle is not open");
  if (which != HK_WHERE_STANDING && which != HK_WHERE_STATEMENT) return dsFail(HKRC_DS_BAD_CALL, "a WHERE clause kind");
  // Names are resolved to variable indexes during the copy, which needs the handle's variable list
  // to be complete.
  if (!h->defined) return dsFail(HKRC_DS_MODE, h->member->display() + ": its variables are not defined yet");
  try {
    // The tree is built aside and assigned only on success, so a refused expression leaves the
    // previous clause in force. A successful one replaces the clause of that kind; the two kinds
    // are joined only in dsWhereAccepts.
    auto copy = std::make_shared<DsEval>();
    Copier c{h, 0, {}};
    int32_t rc = c.copy(e, copy.get(), 0);
    if (rc != 0) return dsFail(rc, c.why);
    (which == HK_WHERE_STANDING ? h->standing : h->statement) = copy;
    return 0;
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
}

int32_t whereRemove(HkDsHandle* hh, int32_t which) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return dsFail(HKRC_DS_BAD_CALL, "the handle is not open");
  (which == HK_WHERE_STANDING ? h->standing : h->statement).reset();
  return 0;
}

// Frees the caller's tree and clears the caller's pointer. Clauses already combined from it stay
// valid, since they are separate copies.
int32_t whereDrop(HkWhereNode** cell) {
  if (cell == nullptr) return 0;
  freeTree(*cell, 0);
  *cell = nullptr;
  return 0;
}

void show(const HkWhereNode* n, std::string* out, int depth) {
  // A pointer that is not in the set prints as "?" and is never read.
  if (n == nullptr || depth > kMaxDepth || built().count(const_cast<HkWhereNode*>(n)) == 0) {
    *out += "?";
    return;
  }
  static const struct {
    int32_t kind;
    const char* text;
  } kOps[] = {{HK_WHERE_OR, " | "}, {HK_WHERE_AND, " & "}, {HK_WHERE_IN, " in "}, {HK_WHERE_NOT_IN, " not in "},
              {HK_WHERE_CONTAINS, " ? "}, {HK_WHERE_LACKS, " ^? "}, {HK_WHERE_SOUNDS, " =* "}, {HK_WHERE_EQ, " = "},
              {HK_WHERE_NE, " ^= "}, {HK_WHERE_LT, " < "}, {HK_WHERE_LE, " <= "}, {HK_WHERE_GT, " > "},
              {HK_WHERE_GE, " >= "}, {HK_WHERE_BEGINS, " =: "}, {HK_WHERE_LIST, " "}};
  switch (n->kind) {
    case HK_WHERE_VAR: *out += nameOf(n); return;
    case HK_WHERE_NUMBER: {
      char buf[40];
      // Seventeen significant digits identify a double exactly, at the price of output such as
      // 0.10000000000000001 for 0.1.
      std::snprintf(buf, sizeof buf, "%.17g", n->number);
      *out += buf;
      return;
    }
    case HK_WHERE_TEXT:
      *out += "'" + std::string(n->text != nullptr ? n->text : "", static_cast<size_t>(std::clamp(n->constLength, 0, 200))) + "'";
      return;
    default: break;
  }
  const char* op = " ? ";
  for (const auto& o : kOps) {
    if (o.kind == n->kind) op = o.text;
  }
  *out += n->kind == HK_WHERE_LIST ? "{" : "(";
  for (int32_t i = 0; i < n->count && n->operands != nullptr; ++i) {
    if (i > 0) *out += op;
    show(n->operands[i], out, depth + 1);
  }
  *out += n->kind == HK_WHERE_LIST ? "}" : ")";
}

int32_t whereShow(const HkWhereNode* e) {
  // Tested first, so the text is built only when debugging is on.
  if (!hkDebugOn()) return 0;
  try {
    std::string text;
    show(e, &text, 0);
    hkSinkWriteText(hkLogSink(), "NOTE: WHERE ", text);
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
  return 0;
}

}  // namespace

// Both clauses must pass, and one that is not set passes everything. With standingOnly the
// statement clause is ignored even if it is set.
bool dsWhereAccepts(DsHandle* h, bool standingOnly) {
  const char* record = h->curRecord();
  if (h->standing != nullptr && !evaluate(*h->standing, h, record)) return false;
  if (!standingOnly && h->statement != nullptr && !evaluate(*h->statement, h, record)) return false;
  return true;
}

void dsWhereHandleClosed(DsHandle* h) {
  h->standing.reset();
  h->statement.reset();
}

// The functions registered here are local to this file, so other code reaches them only through
// these slots. Each template type must match the signature of its function.
void dsWhereInstall() {
  dsSlot<HkWhereResetFn>(HK_WHERE_EXPR, HK_SLOT_WHERE_RESET, &whereReset);
  dsSlot<HkWhereNodeFn>(HK_WHERE_EXPR, HK_SLOT_WHERE_NODE, &whereNode);
  dsSlot<HkWhereOperandFn>(HK_WHERE_EXPR, HK_SLOT_WHERE_OPERAND, &whereOperand);
  dsSlot<HkWhereCombineFn>(HK_WHERE_EXPR, HK_SLOT_WHERE_COMBINE, &whereCombine);
  dsSlot<HkWhereCall13Fn>(HK_WHERE_EXPR, HK_SLOT_WHERE_CALL13, &whereRemove);
  dsSlot<HkWhereCall44Fn>(HK_WHERE_EXPR, HK_SLOT_WHERE_CALL44, &whereDrop);
  dsSlot<HkWhereApply5Fn>(HK_WHERE_APPLY, HK_SLOT_WHERE_APPLY5, &whereShow);
}

// Frees the nodes that were never dropped, taking them from the set instead of following operands,
// so unlinked, shared and cyclic nodes are each deleted once. Node pointers still held by callers
// are invalid afterwards; the clauses on handles are unaffected.
void dsWhereReset() {
  while (!built().empty()) {
    HkWhereNode* n = *built().begin();
    built().erase(built().begin());
    delete[] n->operands;
    delete n;
  }
}
