// Statement actions: the statement record, its argument, target and items,
// the hand-over of finished expressions (STOP, DOOP), DO blocks, format and
// data set option items, and the parameters of START.
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "parser/coresvc.h"
#include "parser/parserstate.h"
#include "parser/semtoken.h"
#include "support/text/zstring.h"

namespace {

constexpr int16_t OPCODE_SUBASSIGN = 31;
constexpr int16_t OPCODE_MOVE = 32;
constexpr int16_t OPCODE_ALL_OFFSET = 157;
constexpr int16_t OPCODE_LISTITEMSET = 192;
constexpr int32_t PARAM_LIMIT = 100;

SlistRec* itemNew(StmtRec* s, int16_t num, int16_t type) {
  auto* it = static_cast<SlistRec*>(qormemget(sizeof(SlistRec)));
  it->num = num;
  it->type = type;
  if (s != nullptr) {
    it->next = s->items;
    s->items = it;
  }
  return it;
}

OpRec* topOperand(ParserState* ps) {
  OpRec* e = ps->stack;
  return e != nullptr && (e->role & OPROLE_MASK) == 0 ? e : nullptr;
}

// Takes the name and value of the operand on top; the entry is dropped.
bool takeOperand(ParserState* ps, char** name, ValueDesc** value) {
  OpRec* e = topOperand(ps);
  if (e == nullptr) return false;
  *name = e->slots[1].name;
  *value = e->slots[1].value;
  e->slots[1] = OperandSlot{};
  ps->stack = e->next;
  qorsemopdrop(e);
  return true;
}

OpRec* lastFinished(ParserState* ps) {
  OpRec* op = ps->finished;
  while (op != nullptr && op->next != nullptr) op = op->next;
  return op;
}

void dropStack(ParserState* ps) {
  while (ps->stack != nullptr) {
    OpRec* e = ps->stack;
    ps->stack = e->next;
    qorsemopdrop(e);
  }
}

// Takes the finished list of the expression.
OpRec* takeFinished(ParserState* ps, OpRec*** tail) {
  OpRec* head = ps->finished;
  *tail = ps->finishedTail;
  ps->finished = nullptr;
  ps->finishedTail = &ps->finished;
  return head;
}

// Puts the finished list in front of the statement's operations.
void attachFinished(ParserState* ps, StmtRec* s) {
  OpRec** tail;
  OpRec* head = takeFinished(ps, &tail);
  if (head == nullptr) return;
  *tail = s->ops;
  s->ops = head;
}

void dropFinished(ParserState* ps) {
  OpRec** tail;
  qorsemoplistdrop(takeFinished(ps, &tail));
}

// A statement made outside the current-statement slot (pending statements).
StmtRec* loneStmt(uint8_t kind, const char* keyword, int32_t srcPos) {
  auto* s = static_cast<StmtRec*>(qormemget(sizeof(StmtRec)));
  std::memset(s->ref, ' ', sizeof s->ref);
  std::memcpy(s->keyword, keyword, 8);
  s->kind = kind;
  s->srcPos = srcPos;
  return s;
}

void setResultName(OperandSlot& slot, const char* name) {
  qorsemnamefree(slot.name);
  slot.name = qorsemnamecopy(name);
  slot.value = nullptr;
}

// STOP k [, m] on statement x; PRSTO marks its MOVE as a default value.
void stopOn(SemCall& c, StmtRec* x, int16_t k, int16_t m, bool defaultMove) {
  ParserState* ps = c.ps;
  bool ok = x != nullptr;
  if (ok) {
    switch (k) {
      case 1: {
        OpRec* last = lastFinished(ps);
        if (last != nullptr) {
          // The expression writes straight into the target.
          setResultName(last->slots[0], x->arg);
        } else if (topOperand(ps) != nullptr && x->arg != nullptr) {
          OpRec* mv = qorsemopnew(1);
          mv->code = OPCODE_MOVE;
          zblankmove("MOVE", 4, mv->name, sizeof mv->name);
          mv->nres = 1;
          mv->narg = 1;
          mv->srcPos = x->srcPos;
          if (defaultMove) mv->optype |= OPT_DEFAULTMOVE;
          mv->slots[0].name = qorsemnamecopy(x->arg);
          takeOperand(ps, &mv->slots[1].name, &mv->slots[1].value);
          *ps->finishedTail = mv;
          ps->finishedTail = &mv->next;
        } else {
          ok = false;
        }
        break;
      }
      case 2: {
        char* name = nullptr;
        ValueDesc* value = nullptr;
        ok = takeOperand(ps, &name, &value);
        if (ok) {
          qorsemnamefree(x->arg);
          x->arg = name;
          x->argValue = value;
        }
        break;
      }
      case 3: {
        char* name = nullptr;
        ValueDesc* value = nullptr;
        ok = takeOperand(ps, &name, &value);
        if (ok) {
          SlistRec* it = itemNew(x, SL_VALUE, static_cast<int16_t>(ps->stmtAttr));
          it->name = name;
          it->value = value;
          ps->stmtAttr = 0;
        }
        break;
      }
      case 4:
      case 6: {
        OpRec* last = lastFinished(ps);
        int32_t role = k == 4 ? OPROLE_SUBTARGET : OPROLE_ITEMTARGET;
        if (last == nullptr || (last->role & OPROLE_MASK) != role || x->arg == nullptr) {
          ok = false;
          break;
        }
        // The target becomes argument 1 of an operation without results.
        setResultName(last->slots[0], x->arg);
        last->code = k == 4 ? OPCODE_SUBASSIGN : OPCODE_LISTITEMSET;
        last->nres = 0;
        last->narg += 1;
        x->kind = STMT_SUBASSIGN;
        break;
      }
      case 5: {
        char* name = nullptr;
        ValueDesc* value = nullptr;
        if (m == 2) {
          qorsemtoktext(c.tok, &name, c.cs->foldNames);
          dropFinished(ps);
        } else {
          ok = takeOperand(ps, &name, &value);
          if (m == 3) dropFinished(ps);
        }
        if (ok) {
          SlistRec* it = itemNew(x, SL_EVALUATED, static_cast<int16_t>(ps->stmtAttr));
          it->name = name;
          it->value = value;
          ps->stmtAttr = 0;
        }
        break;
      }
      default:
        break;
    }
  }
  if (!ok) {
    // No operand to take: an operator (a unary plus leaves none on the
    // stack) has no operand.
    if (!c.cs->parseError && (ps->stack == nullptr || (ps->stack->role & OPROLE_MASK) != 0)) {
      int32_t pos = ps->stack != nullptr && ps->stack->srcPos != 0 ? ps->stack->srcPos : qorsemtokpos(c.tok);
      hkMessage(176, 19, QorSemPosText(pos).text);
    }
    c.cs->parseError = 1;
  }
  dropStack(ps);
  if (c.cs->parseError) {
    hkLogf("Error: Invalid expression.");
    dropFinished(ps);
    return;
  }
  attachFinished(ps, x);
  if (x->kind == STMT_IF) {
    OpRec* last = x->ops;
    while (last != nullptr && last->next != nullptr) last = last->next;
    if (last != nullptr && last->code >= 1 && last->code <= 8) last->code += OPCODE_ALL_OFFSET;
  }
}

bool labelsEqual(const uint8_t* a, const uint8_t* b) {
  int16_t la, lb;
  std::memcpy(&la, a, 2);
  std::memcpy(&lb, b, 2);
  if (la < 0 || lb < 0 || la > 38 || lb > 38) return false;
  const char* ta = reinterpret_cast<const char*>(a + 2);
  const char* tb = reinterpret_cast<const char*>(b + 2);
  if (la != lb) {
    la = static_cast<int16_t>(ztrimlen(ta, la));
    lb = static_cast<int16_t>(ztrimlen(tb, lb));
    if (la != lb) return false;
  }
  return zcaseeq(ta, la, tb, lb) != 0;
}

// The statement's label (from the engine) makes a label statement unless
// it repeats the label of the statement before.
void labelCheck(SemCall& c) {
  uint8_t rec[40] = {};
  qorsemlabelget(c.cs->session, rec);
  int16_t len;
  std::memcpy(&len, rec, 2);
  if (len > 38) len = 38;
  if (len > 0 && rec[2] != ' ' && !labelsEqual(rec, c.ps->prevLabel)) {
    StmtRec* l = loneStmt(STMT_LABEL, "LABEL   ", qorsemtokpos(c.tok));
    zblankmove(reinterpret_cast<const char*>(rec + 2), len, l->ref, sizeof l->ref);
    // GOTO and LINK name their target in the upper-case name form.
    hkUpcase(l->ref, sizeof l->ref);
    ModuleRec* m = c.cs->curModule;
    *m->stmtTail = l;
    m->stmtTail = &l->next;
  }
  std::memcpy(c.ps->prevLabel, rec, sizeof rec);
}

// Whether the module's last statement is an IF or an ELSE, so that an
// empty statement now is its statement.
bool emptyBranch(ModuleRec* m) {
  if (m == nullptr || m->stmtTail == &m->stmts) return false;
  auto* last = reinterpret_cast<StmtRec*>(reinterpret_cast<char*>(m->stmtTail) - offsetof(StmtRec, next));
  return last->kind == STMT_IF || last->kind == STMT_ELSE;
}

// Releases what a statement that never reached its end left behind.
void staleClear(CoreState* cs, ParserState* ps) {
  qorsemexprclear(ps);
  qorsemlitclear(ps);
  while (cs->pendHead != nullptr) {
    StmtRec* s = cs->pendHead;
    cs->pendHead = s->next;
    qorsemstmtdrop(s);
  }
  cs->pendTail = nullptr;
}

// The part of a dotted name before (first) or after the first ".".
void dottedPart(SemCall& c, SlistRec* it, bool first) {
  int32_t n = qorsemtoklen(c.tok);
  void* buf = nullptr;
  if (n <= 0 || qortmpget(&buf, n + 1) == nullptr) return;
  char* text = static_cast<char*>(buf);
  int32_t got = qorsemtokfield(c.tok, text, n, SEMTOK_ASIS);
  if (got >= 0 && got <= n) {
    int32_t dot = zindexchar(text, got, '.');
    const char* p = first ? text : text + dot + 1;
    int32_t len = first ? (dot < 0 ? got : dot) : (dot < 0 ? 0 : got - dot - 1);
    len = ztrimlen(p, len);
    // A member written as a name literal: 'text'n.
    if (!first && len >= 3 && (p[0] == '\'' || p[0] == '"') &&
        (p[len - 1] == 'n' || p[len - 1] == 'N') && p[len - 2] == p[0]) {
      p += 1;
      len -= 3;
    }
    it->name = qorsemnamenew(p, len);
  }
  qortmpfree(&buf);
}

}  // namespace

void qorsemSTMT(SemCall& c) {
  CoreState* cs = c.cs;
  ParserState* ps = c.ps;
  int16_t k = c.arg(0);
  ps->negSign = 0;
  if (cs->curStmt == nullptr) staleClear(cs, ps);
  labelCheck(c);
  if (k == 0) {
    // An empty statement gets no record, except as the statement of an
    // IF or an ELSE: there it becomes a statement that does nothing (a
    // label without a name), so that the statement after it is not
    // taken for the IF's or the ELSE's own.
    if (emptyBranch(c.cs->curModule)) {
      StmtRec* s = qorsemstmtnew();
      s->kind = STMT_LABEL;
      std::memcpy(s->keyword, "LABEL   ", 8);
      s->srcPos = qorsemtokpos(c.tok);
      ps->stmtAttr = 0;
      qorsemSTEND(c);  // the grammar ends no empty statement itself
    }
    return;
  }
  StmtRec* s = qorsemstmtnew();
  s->kind = static_cast<uint8_t>(k);
  if (k == STMT_START) cs->paramCount = 0;
  if (k == STMT_SUBMIT) s->block = qormemget(sizeof(SubmitBlock));
  if (k == STMT_ASSIGN) {
    std::memcpy(s->keyword, "ASSIGN  ", 8);
  } else {
    std::memset(s->keyword, ' ', sizeof s->keyword);
    qorsemtokfield(c.tok, s->keyword, sizeof s->keyword, SEMTOK_FIELD);
  }
  s->srcPos = qorsemtokpos(c.tok);
  ps->stmtAttr = 0;
}

void qorsemSTREF(SemCall& c) {
  StmtRec* s = c.cs->curStmt;
  if (s == nullptr) return;
  std::memset(s->ref, ' ', sizeof s->ref);
  qorsemtokfield(c.tok, s->ref, sizeof s->ref, SEMTOK_FIELD);
}

void qorsemSTARG(SemCall& c) {
  StmtRec* s = c.cs->curStmt;
  if (s == nullptr) return;
  qorsemnamefree(s->arg);
  s->arg = nullptr;
  qorsemtoktext(c.tok, &s->arg, c.cs->foldNames);
}

// STLST, STLMC and ADDAR: an item pushed at the front of the statement's items.
void qorsemSTLST(SemCall& c) {
  StmtRec* s = c.cs->curStmt;
  if (s == nullptr) return;
  int16_t num = c.arg(0);
  SlistRec* it = itemNew(s, num, c.arg(1));
  int32_t mode = c.action == 6 ? 0 : c.cs->foldNames;
  if (num == 2 || num == 4) {
    qorsemtoktext(c.tok, &it->name, mode);
  } else if (num == 6 || num == 7) {
    it->num = SL_KEYWORD;
    dottedPart(c, it, num == 6);
  }
}

void qorsemADDAR(SemCall& c) {
  CoreState* cs = c.cs;
  if (cs->curStmt == nullptr) return;
  if (cs->paramCount >= PARAM_LIMIT) {
    hkMessage(179, 502, PARAM_LIMIT);
    cs->parseError = 1;
    return;
  }
  cs->paramFlags[cs->paramCount] = 0;
  cs->paramCount += 1;
  qorsemSTLST(c);
}

// ": CONST" makes the parameter just added read-only.
void qorsemRONLY(SemCall& c) {
  CoreState* cs = c.cs;
  if (cs->paramCount > 0) cs->paramFlags[cs->paramCount - 1] |= 0x02;
}

void qorsemSTSET(SemCall& c) { c.ps->stmtAttr = c.arg(0); }

void qorsemSUBST(SemCall& c) {
  StmtRec* s = c.cs->curStmt;
  if (s == nullptr || s->kind != STMT_SUBMIT || s->block == nullptr) return;
  auto* b = static_cast<SubmitBlock*>(s->block);
  b->subst = 1;
  b->all = 1;
}

void qorsemSPECL(SemCall& c) {
  int16_t n = c.arg(0);
  qorsemengopt(c.cs->session, n % 100, n < 100 ? 1 : 0);
}

void qorsemPUSHN(SemCall& c) {
  if (c.cs->immediate && c.cs->doDepth == 0) c.cs->pendingIf = 0;
}

void qorsemSTOP(SemCall& c) { stopOn(c, c.cs->curStmt, c.arg(0), c.arg(1), false); }

void qorsemPRSTO(SemCall& c) { stopOn(c, c.cs->pendTail, 1, 0, true); }

// A default value for the parameter just added: IF ISSKIPPED(p) THEN p = ...
void qorsemPRSTA(SemCall& c) {
  CoreState* cs = c.cs;
  ParserState* ps = c.ps;
  StmtRec* start = cs->curStmt;
  if (start == nullptr || start->items == nullptr || cs->paramCount == 0) {
    cs->parseError = 1;
    return;
  }
  cs->paramFlags[cs->paramCount - 1] |= 0x01;
  SlistRec* param = start->items;
  int32_t pos = qorsemtokpos(c.tok);

  StmtRec* test = loneStmt(STMT_IF, "IF      ", pos);
  OpRec* call = qorsemopnew(2);
  call->role = OPROLE_FUNCALL;
  zblankmove("ISSKIPPED", 9, call->name, sizeof call->name);
  call->srcPos = pos;
  call->nres = 1;
  call->narg = 1;
  qorsemtempname(ps);
  call->slots[0].name = qorsemnamecopy(ps->tempName);
  call->slots[0].value = ps->tempValue;
  call->slots[1].name = qorsemnamecopy(param->name);
  call->slots[1].value = param->value;
  test->ops = call;
  test->arg = qorsemnamecopy(ps->tempName);

  StmtRec* assign = loneStmt(STMT_ASSIGN, "ASSIGN  ", pos);
  assign->arg = qorsemnamecopy(param->name);
  test->next = assign;
  if (cs->pendHead == nullptr) {
    cs->pendHead = test;
  } else {
    cs->pendTail->next = test;
  }
  cs->pendTail = assign;
}

void qorsemDOOP(SemCall& c) {
  CoreState* cs = c.cs;
  ParserState* ps = c.ps;
  StmtRec* s = cs->curStmt;
  if (s == nullptr) return;
  if (s->block == nullptr) s->block = qormemget(sizeof(DoBlock));
  auto* d = static_cast<DoBlock*>(s->block);
  int16_t p = c.arg(0);
  if (p == 7) {
    d->data = 1;
    return;
  }
  OperandSlot* pair = p == 2 ? &d->toVal : p == 3 ? &d->byVal : p == 4 ? &d->whileVal
                      : p == 5 ? &d->untilVal : nullptr;
  if (pair == nullptr) return;
  char* name = nullptr;
  ValueDesc* value = nullptr;
  if (!takeOperand(ps, &name, &value)) {
    cs->parseError = 1;
    dropStack(ps);
    dropFinished(ps);
    return;
  }
  qorsemnamefree(pair->name);
  pair->name = name;
  pair->value = value;
  dropStack(ps);
  if (p == 2 || p == 3) {
    attachFinished(ps, s);
  } else {
    OpRec** list = p == 4 ? &d->whileOps : &d->untilOps;
    qorsemoplistdrop(*list);
    OpRec** tail;
    *list = takeFinished(ps, &tail);
  }
}

// A format item: BEST12. gives BEST, 12, 0; 5.2 gives no name, 5, 2.
void qorsemFLIST(SemCall& c) {
  StmtRec* s = c.cs->curStmt;
  if (s == nullptr) return;
  auto* f = static_cast<FlistRec*>(qormemget(sizeof(FlistRec)));
  f->num = SL_FORMAT;
  f->next = s->items;
  s->items = reinterpret_cast<SlistRec*>(f);
  char local[44];
  char* text = local;
  int32_t cap = qorsemtoklen(c.tok) + 1;
  if (cap >= static_cast<int32_t>(sizeof local)) {
    text = static_cast<char*>(qormemget(cap + 1));
  } else {
    cap = sizeof local - 1;
  }
  int32_t n = qorsemtokstring(c.tok, text);
  if (n < 0 || n > cap) n = 0;
  // Format names are names of the host: compared in upper case.
  hkUpcase(text, n);
  zblankmove(text, n, f->fmtText, sizeof f->fmtText);
  int32_t dot = zindexchar(text, n, '.');
  int32_t end = dot < 0 ? n : dot;
  int32_t w0 = end;
  while (w0 > 0 && text[w0 - 1] >= '0' && text[w0 - 1] <= '9') --w0;
  zblankmove(text, w0, f->fmtName, sizeof f->fmtName);
  auto digits = [](const char* p, int32_t len) {
    int32_t v = 0;
    for (int32_t i = 0; i < len && p[i] >= '0' && p[i] <= '9'; ++i) {
      v = v * 10 + (p[i] - '0');
      if (v > 32767) v = 32767;
    }
    return static_cast<int16_t>(v);
  };
  f->width = digits(text + w0, end - w0);
  f->decimals = dot < 0 ? 0 : digits(text + dot + 1, n - dot - 1);
  if (text != local) qormemfree(text, cap + 1);
}

// The text of a data set option list after "(", up to its closing ")".
void qorsemDSOPT(SemCall& c) {
  CoreState* cs = c.cs;
  StmtRec* s = cs->curStmt;
  qorsemrawbegin();
  int64_t cap = 256;
  auto* buf = static_cast<char*>(hkPoolAlloc(zhostblock->pool, cap, HK_POOL_STEP));
  if (buf == nullptr) hkAbort(HK_END_NO_MEMORY, 0);
  int64_t len = 0;
  int32_t depth = 1;
  bool hideNext = false;
  bool sawWord = false;
  SemRawToken t;
  while (qorsemrawnext(cs->session, cs->parser, &t)) {
    if (t.code == TOK_ENDJB) break;
    if (t.code == SEMTOK_LPAREN) depth += 1;
    if (t.code == SEMTOK_RPAREN && --depth == 0) break;
    if (hideNext) qorsemrawhide(cs->session, t.tok);
    // The value after a password option never reaches the log in the clear.
    hideNext = sawWord && t.code == SEMTOK_EQUALS;
    sawWord = false;
    if (t.length > 0 && t.length <= 16) {
      char word[17];
      std::memcpy(word, t.text, static_cast<size_t>(t.length));
      word[t.length] = '\0';
      for (const char* w : {"READ", "WRITE", "ALTER", "PROTECT", "PW", "KEY", "PASSWORD"}) {
        if (zcasecmp(word, t.length, w, zstrlen(w)) == 0) sawWord = true;
      }
    }
    int32_t blanks = t.blanks < 0 ? 0 : (t.blanks > 32 ? 32 : t.blanks);
    int32_t tl = t.length < 0 ? 0 : t.length;
    while (len + blanks + tl + 35 > cap) {
      auto* grown = static_cast<char*>(hkPoolAlloc(zhostblock->pool, cap * 2, HK_POOL_STEP));
      if (grown == nullptr) hkAbort(HK_END_NO_MEMORY, 0);
      std::memcpy(grown, buf, static_cast<size_t>(len));
      hkPoolFree(zhostblock->pool, buf, cap);
      buf = grown;
      cap *= 2;
    }
    std::memset(buf + len, ' ', static_cast<size_t>(blanks));
    len += blanks;
    if (tl > 0) std::memcpy(buf + len, t.text, static_cast<size_t>(tl));
    len += tl;
  }
  buf[len] = '\0';
  if (s == nullptr) return;
  SlistRec* it = itemNew(s, 10, static_cast<int16_t>(len + 1 > 32767 ? 32767 : len + 1));
  it->name = qorsemnamenew("DSOPTION", 8);
  it->text = buf;
}
