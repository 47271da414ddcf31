// The expression compiler: an operator stack that the grammar drives.
//
// OPNAM and the literal actions push operands, OP turns an operand into an
// operator or pushes a prefix operator, OPFUN turns a name into a call or an
// assignment target, SBEXP, SBARG and SBADJ add arguments, and OPGEN reduces
// the top of the stack into a finished operation whose result is a fresh
// temporary. The grammar calls OPGEN after each operator and its right
// operand, so precedence needs no table here; in a "**" or "##" chain the
// calls come right to left, so each reduces the operator below it and a
// parenthesis ends the chain: a ** (b ** c) ** d is a ** ((b ** c) ** d).
//
// While an entry is on the stack its operands sit in slots 1..narg; slot 0
// is kept for the result that OPGEN gives it, so a finished operation has
// the usual layout: results first, then the arguments.
#include <cstring>

#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "parser/coresvc.h"
#include "parser/parserstate.h"
#include "parser/semtoken.h"
#include "support/text/znumtext.h"
#include "support/text/zstring.h"

namespace {

constexpr int32_t ROLE_OPERAND = 0;
constexpr int32_t ROLE_PREFIX = 1;
constexpr int32_t ROLE_BINARY = 2;
constexpr int32_t ROLE_POSTFIX = 3;
constexpr int32_t ROLE_CALL = 4;
constexpr int32_t ROLE_TARGET = 6;
constexpr int32_t ROLE_LISTNEW = 7;
constexpr int32_t ROLE_LISTITEM = 8;

constexpr int16_t OPCODE_LISTNEW = 190;
constexpr int16_t OPCODE_LISTITEM = 191;
constexpr int16_t OPCODE_SUBSCRIPT = 26;
constexpr int16_t OPCODE_SUBREDUCE = 27;
constexpr int16_t OPCODE_MATPOW = 20;
constexpr int16_t OPCODE_ELEMPOW = 16;

int32_t roleOf(const OpRec* e) { return e->role & OPROLE_MASK; }

void fail(SemCall& c, int32_t number) {
  hkMessage(176, number);
  c.cs->parseError = 1;
}

// The operator and operand messages say where.
void failAt(SemCall& c, int32_t number, int32_t pos) {
  hkMessage(176, number, QorSemPosText(pos).text);
  c.cs->parseError = 1;
}

void push(ParserState* ps, OpRec* e) {
  e->next = ps->stack;
  ps->stack = e;
}

OpRec* pop(ParserState* ps) {
  OpRec* e = ps->stack;
  if (e != nullptr) {
    ps->stack = e->next;
    e->next = nullptr;
  }
  return e;
}

void finish(ParserState* ps, OpRec* op) {
  op->next = nullptr;
  *ps->finishedTail = op;
  ps->finishedTail = &op->next;
}

bool isPowerChain(const OpRec* e) {
  return e != nullptr && roleOf(e) == ROLE_BINARY &&
         (e->code == OPCODE_MATPOW || e->code == OPCODE_ELEMPOW) && e->narg == 1;
}

bool isSubscript(const OpRec* e) {
  return roleOf(e) == ROLE_POSTFIX && (e->code == OPCODE_SUBSCRIPT || e->code == OPCODE_SUBREDUCE);
}

// A "$SUB" reduction marker: "$SUB" and the reduction's number in four digits.
bool isMarker(const OperandSlot& s) {
  return s.name != nullptr && qorsemnamelen(s.name) == 8 && std::memcmp(s.name + 1, "$SUB", 4) == 0;
}
bool isPlusMarker(const OperandSlot& s) {
  return isMarker(s) && s.value == reinterpret_cast<ValueDesc*>(static_cast<intptr_t>(1));
}

// Gives the operation the current temporary as its result (slot 0).
void giveResult(ParserState* ps, OpRec* op) {
  op->nres = 1;
  op->slots[0].name = qorsemnamecopy(ps->tempName);
  op->slots[0].value = ps->tempValue;
}

// Adds one argument slot to the top entry, growing it when it is full.
OperandSlot& addSlot(ParserState* ps) {
  OpRec* top = pop(ps);
  OpRec* below = top->next;
  top->narg += 1;
  top = qorsemopgrow(top);
  top->next = below;
  push(ps, top);
  return top->slots[top->narg];
}

// Pushes an operand that names the current temporary.
void pushTemp(ParserState* ps, int32_t srcPos) {
  qorsempushoperand(ps, qorsemnamecopy(ps->tempName), ps->tempValue, srcPos);
}

}  // namespace

void qorsemtempname(ParserState* ps) {
  ps->tempValue = nullptr;
  int64_t number = static_cast<int64_t>(ps->tempCounter) + 1001;
  ps->tempCounter += 1;
  char* p = ps->tempName;
  std::memcpy(p + 1, "#TEM", 4);
  int32_t digits;
  if (number <= 9999) {
    zdigits(number, 4, p + 5);
    digits = 4;
  } else {
    // Past 9999 the name takes every digit, so temporaries stay distinct.
    digits = zitoa(static_cast<int32_t>(number), p + 5);
  }
  p[0] = static_cast<char>(4 + digits);
}

OpRec* qorsempushoperand(ParserState* ps, char* name, ValueDesc* value, int32_t srcPos) {
  OpRec* e = qorsemopnew(1);
  e->role = ROLE_OPERAND;
  e->narg = 1;
  e->srcPos = srcPos;
  e->slots[1].name = name;
  e->slots[1].value = value;
  push(ps, e);
  return e;
}

void qorsemexprclear(ParserState* ps) {
  while (ps->stack != nullptr) qorsemopdrop(pop(ps));
  qorsemoplistdrop(ps->finished);
  ps->finished = nullptr;
  ps->finishedTail = &ps->finished;
}

void qorsemOPINI(SemCall& c) { qorsemexprclear(c.ps); }

void qorsemOPNAM(SemCall& c) {
  char* name = nullptr;
  if (c.nargs == 0) qorsemtoktext(c.tok, &name, c.cs->foldNames);
  qorsempushoperand(c.ps, name, nullptr, qorsemtokpos(c.tok));
}

void qorsemOP(SemCall& c) {
  ParserState* ps = c.ps;
  int16_t code = c.arg(0);
  int16_t kind = c.arg(1);
  OpRec* e;
  if (kind == 4) {
    e = qorsemopnew(3);
    e->role = ROLE_LISTNEW;
    e->code = OPCODE_LISTNEW;
    qorsemtokfield(c.tok, e->name, sizeof e->name, SEMTOK_FIELD);
    e->srcPos = qorsemtokpos(c.tok);
    push(ps, e);
    return;
  }
  if (kind == 1) {
    e = qorsemopnew(3);
    e->role = ROLE_PREFIX;
    push(ps, e);
  } else {
    e = ps->stack;
    if (e == nullptr || roleOf(e) != ROLE_OPERAND) {
      failAt(c, 19, qorsemtokpos(c.tok));
      return;
    }
    e->role = kind == 3 ? ROLE_POSTFIX : ROLE_BINARY;
    if (code == OPCODE_LISTITEM) e->role = ROLE_LISTITEM;
  }
  std::memset(e->name, ' ', sizeof e->name);
  qorsemtokfield(c.tok, e->name, sizeof e->name, SEMTOK_FIELD);
  e->code = code;
  e->srcPos = qorsemtokpos(c.tok);
  e->narg = 1;
}

void qorsemOPFUN(SemCall& c) {
  OpRec* e = c.ps->stack;
  if (e == nullptr || roleOf(e) != ROLE_OPERAND) {
    c.cs->parseError = 1;
    return;
  }
  OperandSlot& s = e->slots[1];
  zfieldcopy(s.name != nullptr ? s.name + 1 : nullptr, qorsemnamelen(s.name), e->name,
             sizeof e->name);
  if (c.cs->foldNames) hkUpcase(e->name, sizeof e->name);
  qorsemnamefree(s.name);
  s.name = nullptr;
  s.value = nullptr;
  e->srcPos = qorsemtokpos(c.tok);
  e->narg = 0;
  e->role = c.arg(0);
}

void qorsemSBEXP(SemCall& c) {
  ParserState* ps = c.ps;
  OpRec* top = ps->stack;
  if (top == nullptr) {
    fail(c, 24);
    return;
  }
  // A "+" already taken as a sum reduction closes nothing.
  if (top->narg >= 1 && top->narg < top->capacity && isPlusMarker(top->slots[top->narg])) return;
  if (roleOf(top) != ROLE_OPERAND) {
    fail(c, 24);
    return;
  }
  pop(ps);
  OpRec* below = ps->stack;
  if (below == nullptr) {
    qorsemopdrop(top);
    fail(c, 25);
    return;
  }
  if (roleOf(below) < ROLE_POSTFIX && below->code != OPCODE_LISTITEM) {
    qorsemopdrop(top);
    fail(c, 26);
    return;
  }
  OperandSlot& slot = addSlot(ps);
  slot = top->slots[1];
  top->slots[1] = OperandSlot{};
  qorsemopdrop(top);
}

void qorsemSBARG(SemCall& c) {
  ParserState* ps = c.ps;
  int16_t k = c.arg(0);
  OpRec* top = ps->stack;
  // A unary "+" is a sum reduction only right inside a subscript; anywhere
  // else it changes nothing.
  if (top == nullptr) {
    if (k != 1) fail(c, 27);
    return;
  }
  if (roleOf(top) == ROLE_TARGET) {
    if (k == 1) return;
  } else if (!isSubscript(top)) {
    if (k != 1) fail(c, 28);
    return;
  }
  OperandSlot& slot = addSlot(ps);
  if (k == 0) return;
  char marker[8];
  std::memcpy(marker, "$SUB", 4);
  zdigits(k, 4, marker + 4);
  slot.name = qorsemnamenew(marker, 8);
  slot.value = reinterpret_cast<ValueDesc*>(static_cast<intptr_t>(k));
  ps->stack->code = OPCODE_SUBREDUCE;
}

void qorsemSBADJ(SemCall& c) {
  OpRec* top = c.ps->stack;
  int32_t d = c.arg(0);
  if (top == nullptr || top->code != OPCODE_SUBREDUCE || top->narg != d + 2) return;
  if (!isPlusMarker(top->slots[d + 1])) return;
  // The "+" was a unary plus in front of the index.
  qorsemnamefree(top->slots[d + 1].name);
  top->slots[d + 1] = top->slots[d + 2];
  top->slots[d + 2] = OperandSlot{};
  top->narg -= 1;
  // Another reduction of the same subscript keeps it a reduction.
  bool reduce = false;
  for (int32_t i = 2; i <= top->narg; ++i) reduce = reduce || isMarker(top->slots[i]);
  top->code = reduce ? OPCODE_SUBREDUCE : OPCODE_SUBSCRIPT;
}

void qorsemOPGEN(SemCall& c) {
  ParserState* ps = c.ps;
  OpRec* top = ps->stack;
  if (top == nullptr) {
    qorsemdiagempty();
    c.cs->parseError = 1;
    return;
  }
  // The left side of a "**" chain waits for its right operand.
  if (isPowerChain(top) && (top->next == nullptr || roleOf(top->next) == ROLE_OPERAND)) return;
  qorsemtempname(ps);
  int32_t role = roleOf(top);
  if (role == ROLE_CALL || role == ROLE_TARGET || role == ROLE_LISTNEW || role == ROLE_LISTITEM ||
      role == ROLE_POSTFIX) {
    pop(ps);
    giveResult(ps, top);
    if (role == ROLE_LISTNEW) {
      top->code = OPCODE_LISTNEW;
    } else if (role != ROLE_LISTITEM && role != ROLE_POSTFIX) {
      top->code = 0;  // calls and targets get their code when linked
    }
    finish(ps, top);
    pushTemp(ps, top->srcPos);
    return;
  }
  OpRec* op = top->next;
  if (role != ROLE_OPERAND) {
    // An operator on top: its operand is missing.
    failAt(c, 19, top->srcPos != 0 ? top->srcPos : qorsemtokpos(c.tok));
    return;
  }
  if (op == nullptr || (roleOf(op) != ROLE_PREFIX && roleOf(op) != ROLE_BINARY)) {
    failAt(c, 21, qorsemtokpos(c.tok));
    return;
  }
  OperandSlot operand = top->slots[1];
  top->slots[1] = OperandSlot{};
  qorsemopdrop(pop(ps));
  pop(ps);
  if (roleOf(op) == ROLE_BINARY) {
    op->slots[2] = operand;
    op->narg = 2;
  } else {
    op->slots[1] = operand;
    op->narg = 1;
  }
  giveResult(ps, op);
  finish(ps, op);
  pushTemp(ps, op->srcPos);
}
