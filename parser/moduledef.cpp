// The end of a statement (STEND) and module definitions from START to FINISH.
#include <cstring>

#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "parser/coresvc.h"
#include "parser/parsermodule.h"
#include "parser/parserstate.h"
#include "parser/semtoken.h"
#include "support/text/zstring.h"

namespace {

int32_t stmtCount(const ModuleRec* m) {
  int32_t n = 0;
  for (const StmtRec* s = m->stmts; s != nullptr; s = s->next) ++n;
  return n;
}

void reverseItems(StmtRec* s) {
  SlistRec* done = nullptr;
  SlistRec* it = s->items;
  while (it != nullptr) {
    SlistRec* next = it->next;
    it->next = done;
    done = it;
    it = next;
  }
  s->items = done;
}

bool refBlank(const char* ref) { return static_cast<uint8_t>(ref[0]) <= ' '; }

// SUBMIT: the block's text from the engine, and what the items ask for.
bool submitEnd(SemCall& c, StmtRec* s) {
  auto* b = static_cast<SubmitBlock*>(s->block);
  char* text = nullptr;
  int64_t len = 0;
  if (b == nullptr || qorsemsubmittext(&text, &len) != 0 || len < 0) {
    c.cs->parseError = 1;
    return false;
  }
  // The block keeps a copy in the host pool, which the statement's release
  // frees; the engine's text stays the engine's.
  b->text = static_cast<char*>(hkPoolAlloc(zhostblock->pool, static_cast<uint64_t>(len) + 1, HK_POOL_STEP));
  if (b->text == nullptr) hkAbort(HK_END_NO_MEMORY, 0);
  if (len > 0) std::memcpy(b->text, text, static_cast<size_t>(len));
  b->textLen = len;
  b->kind = SUBMIT_HOST;
  bool names = false;
  bool r = false;
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    if (it->num == SL_VALUE) names = true;
    if (it->num == SL_KEYWORD && qorsemnamelen(it->name) == 1 &&
        (it->name[1] == 'R' || it->name[1] == 'r')) {
      r = true;
    }
  }
  if (names) b->subst = 1;
  if (r) {
    c.cs->resync = 1;
    b->kind = SUBMIT_R;
    b->subst = 1;
  }
  if (s->arg != nullptr) b->ok = 1;
  if (!names && !r) {
    b->runText = b->text;
    b->runLen = b->textLen;
  }
  return true;
}

// START: opens the definition of its module. Returns false when the
// module is paused and its new definition is skipped.
bool startEnd(SemCall& c, StmtRec* s) {
  CoreState* cs = c.cs;
  cs->lastParseError = 0;
  cs->immediate = 0;
  if (cs->doDepth > 0) {
    hkMessage(176, 29);
    cs->parseError = 1;
  }
  char name[32];
  qorsemmodname(s->ref, name);
  ModuleRec* m = qorsemmodlookup(cs, name);
  if (m != nullptr && qorsemonpausestack(cs, m)) {
    // Everything up to the FINISH is skipped. The skip is kept in the
    // parser's own state, so a syntax error in the body cannot end it.
    c.ps->flags |= PS_SKIPBODY;
    hkMessage(176, 69, name);
    cs->curStmt = nullptr;
    while (cs->pendHead != nullptr) {
      StmtRec* p = cs->pendHead;
      cs->pendHead = p->next;
      qorsemstmtdrop(p);
    }
    cs->pendTail = nullptr;
    cs->paramCount = 0;
    qorsemstmtdrop(s);
    return false;
  }
  if (m != nullptr && m->stmts != nullptr) {
    if (!qorsemhasfinish(m)) {
      // A definition of this module is still open: the START stays a
      // statement of the current module.
      hkMessage(176, 90);
      cs->parseError = 1;
      return true;
    }
    hkMessage(176, 69, name);
    qormodsymfree(m);
    qormodstmtfree(m);
  }
  if (m == nullptr) m = qorsemmodappend(cs, name);
  qorsemmodreset(m, name);
  m->beingDefined = 1;
  m->caller = cs->curModule;
  cs->curModule = m;
  if (cs->paramCount > 0) {
    auto* flags = static_cast<uint8_t*>(qormemget(cs->paramCount));
    for (int32_t i = 0; i < cs->paramCount; ++i) flags[i] |= cs->paramFlags[i];
    s->block = flags;
    cs->paramCount = 0;
  }
  return true;
}

// FINISH: links the module and returns to the module that was current at
// its START.
void finishEnd(SemCall& c, StmtRec* s) {
  CoreState* cs = c.cs;
  ModuleRec* m = cs->curModule;
  if (m == nullptr || qorsemistoplevel(m)) {
    hkMessage(176, 2);
    s->kind = STMT_EMPTY;
    cs->parseError = 1;
    return;
  }
  if (!refBlank(s->ref) && std::memcmp(s->ref, m->name, sizeof m->name) != 0) {
    hkMessage(176, 56, m->name);
    s->kind = STMT_EMPTY;
    cs->parseError = 1;
    return;
  }
  if (cs->doDepth > 0) {
    hkMessage(176, 30);
    cs->parseError = 1;
  }
  int32_t rc = qorresolve(m);
  if (cs->traceOn) qormodlist();
  if (cs->lastParseError == 0 && rc == 0 && stmtCount(m) > 2) {
    hkMessage(176, 55, m->name);
  } else {
    // A body without statements is no error of its own: say why nothing
    // was defined (errors in the body have said so already).
    if (cs->lastParseError == 0 && rc == 0) hkMessage(179, 120, m->name);
    qormodsymfree(m);
    qormodstmtfree(m);
    hkMessage(176, 41, m->name);
  }
  m->beingDefined = 0;
  cs->curModule = m->caller != nullptr ? m->caller : cs->modules;
  if (qorsemistoplevel(cs->curModule)) cs->immediate = 1;
}

}  // namespace

void qorsemSTEND(SemCall& c) {
  CoreState* cs = c.cs;
  ParserState* ps = c.ps;
  StmtRec* s = cs->curStmt;
  if (s == nullptr) return;
  reverseItems(s);
  if (s->kind == STMT_SUBMIT && !submitEnd(c, s)) return;
  if (s->kind == STMT_START && !startEnd(c, s)) return;

  ModuleRec* m = cs->curModule;
  *m->stmtTail = s;
  m->stmtTail = &s->next;
  if (cs->pendHead != nullptr) {
    s->next = cs->pendHead;
    m->stmtTail = &cs->pendTail->next;
    cs->pendHead = nullptr;
    cs->pendTail = nullptr;
  }
  cs->curStmt = nullptr;

  if (cs->immediate) {
    if (s->kind == STMT_DO) cs->doDepth += 1;
    if (s->kind == STMT_END && cs->doDepth > 0) cs->doDepth -= 1;
    if (cs->doDepth == 0) {
      if (s->kind == STMT_IF) cs->pendingIf = 3;
      if (cs->pendingIf > 0) cs->pendingIf -= 1;
    }
  }
  if (cs->traceOn) qorstmtlist(s);
  // A discarded definition takes its FINISH with it: keep the kind.
  uint8_t kind = s->kind;
  if (kind == STMT_FINISH) finishEnd(c, s);
  if (kind == STMT_IF || kind == STMT_ELSE) {
    qorsemifelse(cs->session);
  } else {
    ps->tempCounter = 0;
  }
}

void qorsemskipend(SemCall& c) {
  CoreState* cs = c.cs;
  hkMessage(176, 1);
  cs->parseError = 1;
  c.ps->flags &= ~PS_SKIPBODY;
  cs->curStmt = nullptr;
  // The skip began at a START inside whatever definition was open then.
  if (qorsemistoplevel(cs->curModule)) {
    cs->immediate = 1;
    qormodstmtfree(cs->curModule);
  }
}
