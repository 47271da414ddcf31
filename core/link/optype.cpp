// Typing of an operation list: call resolution, the fused forms (n-ary
// concatenation, transposed products, range subscripts, ALL and ANY over a
// comparison), operand binding, argument-checking bits and offload rules.
#include <cstring>

#include "core/link/builtin_table.h"
#include "core/link/link.h"
#include "core/link/link_util.h"
#include "core/link/listing.h"
#include "core/link/opcode_tables.h"
#include "core/step/release.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/opcodes.h"

namespace {

constexpr int16_t kAllOffset = OP_ALL_LT - OP_LT;
constexpr int16_t kAnyOffset = OP_ANY_LT - OP_LT;

// The walk's current link and the links of the operations it remembers.
struct Walk {
  OpRec** at;
  OpRec** cmp = nullptr;
  OpRec** tr = nullptr;
  OpRec** range = nullptr;
};

// Takes the operation at *link out of the list; links that pointed at its
// next field point at *link's cell instead.
OpRec* cut(Walk& w, OpRec** link) {
  OpRec* victim = *link;
  *link = victim->next;
  for (OpRec*** p : {&w.at, &w.cmp, &w.tr, &w.range}) {
    if (*p == &victim->next) *p = link;
  }
  victim->next = nullptr;
  return victim;
}

const char* nameOf(const OperandSlot& s) { return s.name; }

bool temporaryName(const char* name) { return name != nullptr && name[0] >= 1 && name[1] == '#'; }

bool byteEqual(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::memcmp(a, b, static_cast<uint8_t>(a[0]) + 1u) == 0;
}

// Frees an operation the walk has emptied: its result names and the rest.
void discard(OpRec* op) {
  for (int32_t i = 0; i < op->nres && i < op->capacity; ++i) {
    qorlinknamefree(op->slots[i].name);
    op->slots[i].name = nullptr;
  }
  qoropfree(op, 1);
}

void moveSlot(OperandSlot& to, OperandSlot& from) {
  to = from;
  from = OperandSlot{};
}

// A copy of op with room for one result, its arguments and the extra
// placeholder slots call resolution asked for.
OpRec* widen(Walk& w, OpRec* op) {
  int32_t narg = op->narg + op->extraSlots;
  OpRec* n = qorlinkopnew(1 + narg);
  int32_t capacity = n->capacity;
  std::memcpy(n, op, sizeof(OpRec));
  n->capacity = capacity;
  int32_t used = op->nres + op->narg;
  for (int32_t i = 0; i < used && i < op->capacity; ++i) moveSlot(n->slots[i], op->slots[i]);
  n->narg = narg;
  n->extraSlots = 0;
  for (int32_t k = op->narg + 1; k <= narg; ++k) qorslotnull(n, k);
  *w.at = n;
  qoropfree(op, 0);
  return n;
}

// a // b // c ...: a chain of VCAT (or HCAT) whose results feed the next
// becomes one operation with every operand.
OpRec* fuseConcat(Walk& w, OpRec* op) {
  OpRec* last = op;
  int32_t ops = 1;
  while (last->next != nullptr && last->next->code == op->code && last->nres >= 1 &&
         temporaryName(last->slots[0].name) && last->next->narg >= 1 &&
         byteEqual(qoroparg(last->next, 1).name, last->slots[0].name)) {
    last = last->next;
    ++ops;
  }
  if (ops < 2) return op;
  int32_t operands = ops + 1;
  OpRec* n = qorlinkopnew(operands + 1);
  int32_t capacity = n->capacity;
  std::memcpy(n, last, sizeof(OpRec));
  n->capacity = capacity;
  n->narg = operands;
  moveSlot(n->slots[0], last->slots[0]);
  moveSlot(n->slots[1], qoroparg(op, 1));
  moveSlot(n->slots[2], qoroparg(op, 2));
  int32_t k = 3;
  for (OpRec* o = op->next; o != last->next; o = o->next) moveSlot(n->slots[k++], qoroparg(o, 2));
  n->next = last->next;
  last->next = nullptr;
  *w.at = n;
  while (op != nullptr) {
    OpRec* next = op->next;
    discard(op);
    op = next;
  }
  return n;
}

// t = a` followed by t * b (or a * t): one transposed product.
void fuseTranspose(Walk& w, OpRec* op) {
  OpRec* t = *w.tr;
  const char* r = t->nres >= 1 ? t->slots[0].name : nullptr;
  int32_t match = 0;
  if (op->narg >= 1 && qornameeq(r, nameOf(qoroparg(op, 1))) != 0) match = 1;
  if (op->narg >= 2 && qornameeq(r, nameOf(qoroparg(op, 2))) != 0) match = 2;
  if (match == 0) return;
  op->code = match == 1 ? OP_TRANSMUL : OP_MULTRANS;
  std::memcpy(op->name, match == 1 ? "`*" : "*`", 2);
  cut(w, w.tr);
  OperandSlot& s = qoroparg(op, match);
  qorlinknamefree(s.name);
  moveSlot(s, qoroparg(t, 1));
  discard(t);
}

// r = i:j followed by x[r] (or x[r, c], x[c, r]): a range subscript.
OpRec* fuseRange(Walk& w, OpRec* op) {
  OpRec* rg = *w.range;
  const char* r = rg->nres >= 1 ? rg->slots[0].name : nullptr;
  int16_t code = 0;
  if (op->narg >= 2 && qornameeq(r, nameOf(qoroparg(op, 2))) != 0) code = OP_SUBROWRANGE;
  if (op->narg > 2 && qornameeq(r, nameOf(qoroparg(op, 3))) != 0) code = OP_SUBCOLRANGE;
  if (code == 0 || rg->narg < 2) return op;
  cut(w, w.range);
  if (op->capacity < 5) {
    OpRec* n = qorlinkopnew(5);
    int32_t capacity = n->capacity;
    std::memcpy(n, op, sizeof(OpRec));
    n->capacity = capacity;
    for (int32_t i = 0; i < 3 && i < op->capacity; ++i) moveSlot(n->slots[i], op->slots[i]);
    *w.at = n;
    qoropfree(op, 0);
    op = n;
  }
  op->code = code;
  if (code == OP_SUBROWRANGE && op->narg == 3) moveSlot(qoroparg(op, 4), qoroparg(op, 3));
  int32_t k = code == OP_SUBROWRANGE ? 2 : 3;
  qorlinknamefree(qoroparg(op, k).name);
  moveSlot(qoroparg(op, k), qoroparg(rg, 1));
  moveSlot(qoroparg(op, k + 1), qoroparg(rg, 2));
  op->narg += 1;
  discard(rg);
  return op;
}

void bindResult(CoreState* cs, OpRec* op, int32_t i) {
  OperandSlot& s = op->slots[i];
  ValueDesc* v = qorlinksym(s.name);
  if (v == nullptr) {
    if (s.name == nullptr) {
      hkMessage(176, 59, qoropname(op));
      op->code = OP_NONE;
      cs->linkError = 1;
    } else if (s.name[0] >= 1 && s.name[1] == '*') {
      hkMessage(176, 58, qoropname(op));
      op->code = OP_NONE;
      cs->linkError = 1;
    }
    return;
  }
  s.value = v;
  if ((op->optype & OPT_DEFAULTMOVE) == 0 && (v->flags & VF_OPTPARAM) != 0) {
    hkMessage(176, 102, static_cast<int32_t>(static_cast<uint8_t>(v->name[0])),
              static_cast<const char*>(v->name + 1));
    op->code = OP_NONE;
    cs->linkError = 1;
  }
  v->flags |= VF_ASSIGNED;
}

// ALL(q) or ANY(q) of a comparison q into a temporary: the comparison takes
// the ANY or ALL code and the place and result of the ALL or ANY.
OpRec* fuseAllAny(CoreState* cs, Walk& w, OpRec* op) {
  OpRec* q = *w.cmp;
  const OperandSlot& qr = q->slots[0];
  bool temp = q->nres >= 1 && qr.value != nullptr && temporaryName(qr.value->name);
  if (!temp || op->narg < 1 || qornameeq(qr.name, nameOf(qoroparg(op, 1))) == 0) return nullptr;
  bool all = op->code == OP_ALL;
  q->code = static_cast<int16_t>(q->code + (all ? kAllOffset : kAnyOffset));
  std::memcpy(q->name, all ? "ALL_COMPARE" : "ANY_COMPARE", 11);
  q->rule = 0;
  cut(w, w.cmp);
  q->next = op->next;
  *w.at = q;
  qorlinknamefree(q->slots[0].name);
  moveSlot(q->slots[0], op->slots[0]);
  op->next = nullptr;
  discard(op);
  bindResult(cs, q, 0);
  // The fused operation offloads by its own code's rule.
  if (cs->objects != nullptr && cs->objects->ruleIndex != nullptr) {
    q->rule = static_cast<int32_t>(cs->objects->ruleIndex[q->code]);
  }
  q->optype |= OpKindMask[q->code];
  return q;
}

bool placeholder(const OperandSlot& s) { return s.value != nullptr && qorisplaceholder(s.name); }

void bindArguments(CoreState* cs, OpRec* op) {
  for (int32_t k = 1; k <= op->narg && op->nres + k <= op->capacity; ++k) {
    OperandSlot& s = qoroparg(op, k);
    if (placeholder(s)) continue;
    if (qorisplaceholder(s.name) && s.value == nullptr) {
      // A placeholder read back from a catalog: its descriptor is the
      // operation's own again, never a symbol of that name.
      s.value = qorvalnew("#TEMNULL", 8);
      continue;
    }
    ValueDesc* v = qorlinksym(s.name);
    if (v != nullptr) {
      s.value = v;
      v->flags |= VF_REFERENCED;
    } else if (s.name == nullptr && (op->role & BF_SKIPOK) == 0) {
      op->code = OP_NONE;
      cs->linkError = 1;
      hkMessage(176, 60, qoropname(op));
    }
  }
}

bool changesFirstOperand(int16_t code) {
  switch (code) {
    case OP_SUBASSIGN: case OP_LISTADDITEM: case OP_LISTSETITEM: case OP_LISTDELETEITEM:
    case OP_LISTSETNAME: case OP_LISTDELETENAME: case OP_LISTINSERTITEM: case OP_LISTSETSUBITEM:
    case OP_LISTITEMSET:
      return true;
    default:
      return false;
  }
}

void roleBits(OpRec* op) {
  switch (op->code) {
    case OP_SUBSCRIPT: case OP_SUBREDUCE: case OP_SUBASSIGN: case OP_SUBROWRANGE:
    case OP_SUBCOLRANGE:
      op->role |= BF_SKIPOK;
      break;
    case OP_VCAT: case OP_HCAT:
      op->role |= BF_UNDEFOK;
      break;
    case OP_LISTNEW:
      op->role |= BF_UNDEFOK | BF_SKIPOK;
      break;
    case OP_MOVE:
      if (op->narg >= 1) {
        const char* n = qoroparg(op, 1).name;
        if (n != nullptr && n[0] >= 1 && n[1] == '*') op->role |= BF_UNDEFOK;
      }
      break;
    default:
      break;
  }
}

// Binding, checking bits, rule and kind mask of one operation.
void finishOp(CoreState* cs, OpRec* op) {
  roleBits(op);
  for (int32_t i = 0; i < op->nres && i < op->capacity; ++i) bindResult(cs, op, i);
  bindArguments(cs, op);
  if (changesFirstOperand(op->code) && op->capacity > 0) {
    ValueDesc* v = op->slots[0].value;
    if (v != nullptr && (v->flags & VF_OPTPARAM) != 0) {
      hkMessage(176, 102, static_cast<int32_t>(static_cast<uint8_t>(v->name[0])),
                static_cast<const char*>(v->name + 1));
      cs->linkError = 1;
    } else if (v != nullptr) {
      v->flags |= VF_ASSIGNED;
    }
  }
  if (cs->traceOn != 0) {
    char name[33];
    std::memcpy(name, qoropname(op), 32);
    name[32] = '\0';
    hkPrintf("debug: opname=%8s optype=%d", static_cast<const char*>(name), op->role);
  }
  int32_t code = op->code >= 0 && op->code < OP_CODE_COUNT ? op->code : 0;
  if (op->rule == 0 && cs->objects != nullptr && cs->objects->ruleIndex != nullptr) {
    op->rule = static_cast<int32_t>(cs->objects->ruleIndex[code]);
  }
  op->optype |= OpKindMask[code];
}

}  // namespace

void qoroptype(OpRec** head) {
  CoreState* cs = qorstate();
  Walk w{head};
  for (; *w.at != nullptr; w.at = &(*w.at)->next) {
    OpRec* op = *w.at;
    if ((op->role & 0x0E) == OPROLE_FUNCALL) {
      w.at = xflfnc(op, w.at);
      op = *w.at;
      if (cs->linkError != 0) {
        op->code = OP_NONE;
        continue;
      }
      if (op->extraSlots != 0) op = widen(w, op);
    }
    if (op->code == OP_VCAT || op->code == OP_HCAT) op = fuseConcat(w, op);
    if (op->code >= OP_LT && op->code <= OP_AND) w.cmp = w.at;
    if (op->code == OP_TRANSPOSE) w.tr = w.at;
    if (op->code == OP_IDXRANGE) w.range = w.at;
    if (op->code == OP_MATMUL) {
      if (w.tr != nullptr) fuseTranspose(w, op);
      w.tr = nullptr;
    }
    if (op->code == OP_SUBSCRIPT) {
      op->role |= BF_SKIPOK;
      if (w.range != nullptr) op = fuseRange(w, op);
      w.range = nullptr;
    }
    if (op->code == OP_ALL || op->code == OP_ANY) {
      OpRec* q = w.cmp != nullptr ? fuseAllAny(cs, w, op) : nullptr;
      w.cmp = nullptr;
      if (q != nullptr) continue;
    }
    finishOp(cs, op);
  }
}
