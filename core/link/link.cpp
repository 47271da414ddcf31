// The linker's walk over a module's statements: parameters, control-flow
// targets, labels, and the typing of every statement's operations.
#include "core/link/link.h"

#include <cstring>

#include "core/link/builtin_table.h"
#include "core/link/link_call.h"
#include "core/link/link_util.h"
#include "core/link/listing.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/stmtblocks.h"

namespace {

LinkState* stateOf(CoreState* cs) { return cs->linkState; }

// Only records the failure and lets the walk continue, so one link can report errors in several
// statements. qorresolve turns the flag into its return code at the end.
void fail(CoreState* cs) { cs->linkError = 1; }

void atPosition(int32_t number, const StmtRec* s) {
  // A null statement is allowed and reported with position 0; qorfinishcheck passes one when the
  // module ends without a FINISH.
  int32_t p = s != nullptr ? s->srcPos : 0;
  hkMessage(176, number, qorposline(p), qorposcol(p));
}

// A DO keeps its statement in the saved frame: the frame on top stays
// clear, and CONTINUE and LEAVE find the loop below it.
void pushWith(LinkFrame* f, StmtRec* s) {
  // The statement is set before the push, so it lands in the saved copy: after a DO the top frame
  // is {null, link} and link->stmt is the DO. pushPending does it the other way round.
  f->stmt = s;
  qorframepush(f);
}

// A pending IF or ELSE is the frame's statement; the frame below it holds
// the earlier ones. A DO group starts its level with a clear frame, so
// the pending statements of the level outside stay hidden until its END.
void pushPending(LinkFrame* f, StmtRec* s) {
  qorframepush(f);
  f->stmt = s;
}

void labelAdd(LinkLabel** list, StmtRec* s) {
  auto* l = static_cast<LinkLabel*>(qormemget(sizeof(LinkLabel)));
  l->stmt = s;
  // Copies the full width of the name field, so s->ref must be readable for that many bytes. The
  // record is then appended at the end, which keeps the list in statement order for labelFind.
  std::memcpy(l->name, s->ref, sizeof l->name);
  while (*list != nullptr) list = &(*list)->next;
  *list = l;
}

void labelsFree(LinkLabel** list) {
  while (*list != nullptr) {
    LinkLabel* l = *list;
    *list = l->next;
    qormemfree(l, sizeof(LinkLabel));
  }
}

// Labels are searched in statement order: the first of two equal labels wins.
StmtRec* labelFind(LinkLabel* labels, const char* name32) {
  for (LinkLabel* l = labels; l != nullptr; l = l->next) {
    // Compares the whole fixed-width field, padding included and without case folding, unlike
    // qornameeq. Both names must therefore be stored in the same form.
    if (std::memcmp(l->name, name32, sizeof l->name) == 0) return l->stmt;
  }
  return nullptr;
}

void typeOps(OpRec** head) {
  if (*head != nullptr) qoroptype(head);
}

// The statement's argument as a symbol.
ValueDesc* argSymbol(StmtRec* s) {
  if (s->arg == nullptr) return nullptr;
  ValueDesc* v = qorlinksym(s->arg);
  // When there is no symbol, argValue keeps what it held.
  if (v != nullptr) s->argValue = v;
  return v;
}

void typeAndCheck(StmtRec* s) {
  typeOps(&s->ops);
  qoritemcheck(s);
}

// Parameters of a START that opens the list: symbols of the module's own
// scope, read-only and GLOBAL flags, and duplicate names. False after a
// duplicate.
bool linkParameters(CoreState* cs, ModuleRec* m, StmtRec* start) {
  bool ok = true;
  // The caller saved the previous scope and restores it after the walk, so the module's scope
  // stays in force for the statements that follow too.
  cs->curScope = &m->symRoot;
  const auto* flags = static_cast<const uint8_t*>(start->block);
  // Counts only the items of type 0, because the flag bytes skip the others: with item types 0, 1,
  // 0 the third item reads flags[1], not flags[2].
  int32_t k = 0;
  for (SlistRec* it = start->items; it != nullptr; it = it->next) {
    ValueDesc* v = qorlinksym(it->name);
    it->value = v;
    if (it->type == 0) {
      uint8_t f = flags != nullptr ? flags[k] : 0;
      ++k;
      if (v != nullptr && (f & 0x02) != 0) v->flags |= VF_OPTPARAM;
    } else if (it->type == 1 && v != nullptr) {
      v->flags |= VF_GLOBALREF;
    }
    // Compares each name with those after it, so a pair is reported once; three equal names give
    // three messages. Parameters and GLOBAL names are compared with each other as well.
    for (SlistRec* later = it->next; later != nullptr; later = later->next) {
      if (qornameeq(it->name, later->name) == 0) continue;
      // Names carry their length in the first byte. The cast through uint8_t keeps a length above
      // 127 from turning negative.
      hkMessage(176, 40, static_cast<int32_t>(static_cast<uint8_t>(later->name[0])),
                static_cast<const char*>(later->name + 1));
      ok = false;
    }
  }
  return ok;
}

// A parameter assigned in the body gets item type 50.
void markAssignedParameter(ModuleRec* m, const StmtRec* s) {
  StmtRec* start = m->stmts;
  if (start == nullptr || start->kind != STMT_START || start->items == nullptr || s->arg == nullptr) {
    return;
  }
  for (SlistRec* it = start->items; it != nullptr; it = it->next) {
    if (it->type == 1 || qornameeq(it->name, s->arg) == 0) continue;
    // Uses the symbol that linkParameters stored in the item, so the START has to be linked before
    // the body.
    if (it->value != nullptr && (it->value->flags & VF_GLOBALREF) != 0) continue;
    it->type = 50;
    return;
  }
}

void linkDo(CoreState* cs, LinkState* ls, StmtRec* s) {
  auto* d = static_cast<DoBlock*>(s->block);
  if (d != nullptr) {
    typeOps(&s->ops);
    ValueDesc* index = argSymbol(s);
    if (index != nullptr && (index->flags & VF_OPTPARAM) != 0) {
      hkMessage(176, 104, static_cast<int32_t>(static_cast<uint8_t>(s->arg[0])),
                static_cast<const char*>(s->arg + 1));
      fail(cs);
      return;
    }
    typeOps(&d->whileOps);
    typeOps(&d->untilOps);
    // A limit without a symbol keeps the value it already has.
    for (OperandSlot* p : {&d->toVal, &d->byVal, &d->whileVal, &d->untilVal}) {
      if (ValueDesc* v = qorlinksym(p->name); v != nullptr) p->value = v;
    }
  }
  // All three stacks get a new level, plain DO groups included, so an IF or ELSE waiting outside
  // cannot be resolved by statements inside the group. linkEnd pops the same three.
  pushWith(&ls->doFrame, s);
  qorframepush(&ls->ifFrame);
  qorframepush(&ls->elseFrame);
}

// LEAVE statements of an iterative DO take its exit once its END is linked.
void leavesResolve(StmtRec* doStmt, StmtRec* end) {
  for (StmtRec* t = doStmt->next; t != nullptr && t != end; t = t->next) {
    // A LEAVE of an inner loop no longer points at a DO, since the inner END came first and gave
    // it its exit. Hence the match on doStmt picks just this loop's own.
    if (t->kind == STMT_LEAVE && t->target == doStmt) t->target = end->next;
  }
}

void linkEnd(CoreState* cs, LinkState* ls, StmtRec* s) {
  if (ls->doFrame.link == nullptr) {
    atPosition(84, s);
    fail(cs);
    return;
  }
  // Must precede the pops: an IF or ELSE still waiting inside the group gets its target here, and
  // the pops then bring back the ones waiting outside.
  qorjumpresolve(s->next);
  qorframepop(&ls->elseFrame);
  qorframepop(&ls->ifFrame);
  qorframepop(&ls->doFrame);
  // The pop copies the saved frame to the top, so the DO now stands in doFrame.stmt. It stays
  // there until the next push overwrites it, which is why loop searches start from doFrame.link.
  StmtRec* d = ls->doFrame.stmt;
  if (d == nullptr) return;
  d->target = s->next;
  // Only a DO with a block loops: its END jumps back to it. The END of a plain group gets no
  // target here, and control has just the DO's own target to pass the group.
  if (d->block != nullptr) {
    s->target = d;
    leavesResolve(d, s);
  }
}

// CONTINUE and LEAVE: inside an iterative DO; both first resolve pending
// jumps to the statement after them. LEAVE points at the DO until its END
// gives it the loop's exit.
void linkLoopJump(CoreState* cs, LinkState* ls, StmtRec* s) {
  if (ls->doFrame.link == nullptr) {
    atPosition(101, s);
    fail(cs);
    return;
  }
  qorjumpresolve(s->next);
  // Plain DO groups are skipped, so a LEAVE inside a group within a loop finds the loop. With
  // groups alone around it the result is null and the error is the same as outside a DO.
  s->target = qordoloopfind(ls->doFrame.link);
  if (s->target == nullptr) {
    atPosition(101, s);
    fail(cs);
  }
}

void linkElse(CoreState* cs, LinkState* ls, StmtRec* s) {
  StmtRec* pending = ls->ifFrame.stmt;
  if (pending == nullptr) {
    atPosition(85, s);
    fail(cs);
    return;
  }
  // In IF, A, ELSE, B, D the IF gets B as its target here. The ELSE then waits in its own stack
  // and gets D when D is reached, so the path through A skips B.
  pending->target = s->next;
  qorframepop(&ls->ifFrame);
  pushPending(&ls->elseFrame, s);
}

void linkReturn(CoreState* cs, ModuleRec* m, StmtRec* first, StmtRec* s) {
  if (s->arg == nullptr) {
    if (m->isFunction != 0) {
      hkMessage(176, 37);
      fail(cs);
    }
    return;
  }
  m->isFunction = 1;
  if (first == nullptr || first->items == nullptr) {
    hkMessage(176, 38);
    // Takes back the mark set above, so a module without a parameter list is not treated as a
    // function by the checks that follow.
    m->isFunction = 0;
    fail(cs);
    return;
  }
  typeOps(&s->ops);
  if (ValueDesc* v = argSymbol(s)) v->flags |= VF_REFERENCED;
}

void symbolsOfItems(StmtRec* s, int16_t num) {
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    if (it->num != num) continue;
    if (ValueDesc* v = qorlinksym(it->name)) it->value = v;
  }
}

void linkSubmit(StmtRec* s) {
  argSymbol(s);
  typeOps(&s->ops);
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    // Where an SL_VALUE item is directly followed by an SL_EVALUATED one, only the second gets the
    // symbol; an SL_VALUE item without such a follower gets its own.
    bool value = it->num == SL_EVALUATED ||
                 (it->num == SL_VALUE && (it->next == nullptr || it->next->num != SL_EVALUATED));
    if (!value) continue;
    if (ValueDesc* v = qorlinksym(it->name)) it->value = v;
  }
}

// Links statement s; false when the next statement must not resolve the
// pending jumps (s is an IF or an ELSE).
bool linkStatement(CoreState* cs, LinkState* ls, ModuleRec* m, StmtRec* first, StmtRec* s) {
  switch (s->kind) {
    case STMT_EMPTY: case STMT_SHOW: case STMT_START: case STMT_RESUME: case STMT_SORT:
    case STMT_PRINTNOW:
      return true;
    case STMT_ASSIGN: case STMT_SUBASSIGN:
      typeOps(&s->ops);
      markAssignedParameter(m, s);
      return true;
    case STMT_IF:
      pushPending(&ls->ifFrame, s);
      typeOps(&s->ops);
      if (ValueDesc* v = argSymbol(s)) v->flags |= VF_REFERENCED;
      return false;
    case STMT_DO:
      linkDo(cs, ls, s);
      return true;
    case STMT_CALL: case STMT_RUN:
      qorlinkcallee(cs, s);
      return true;
    case STMT_GOTO: case STMT_LINK:
      // Jumps and labels are only collected during the walk and matched by resolveRefs afterwards,
      // so a GOTO may name a label further down.
      labelAdd(&ls->refs, s);
      return true;
    case STMT_STOP: case STMT_ABORT: case STMT_FREE: case STMT_REMOVE: case STMT_STORE:
    case STMT_LOAD: case STMT_PAUSE: case STMT_MATTRIB: case STMT_INFILE: case STMT_FILE:
    case STMT_RETIRED:
      typeAndCheck(s);
      return true;
    case STMT_RETURN:
      linkReturn(cs, m, first, s);
      return true;
    case STMT_ELSE:
      linkElse(cs, ls, s);
      return false;
    case STMT_END:
      linkEnd(cs, ls, s);
      return true;
    case STMT_PRINT: case STMT_PUT: case STMT_CLOSEFILE: case STMT_WINDOW: case STMT_DISPLAY:
      ls->fmtMode = 'o';
      typeAndCheck(s);
      return true;
    case STMT_LABEL:
      labelAdd(&ls->labels, s);
      return true;
    case STMT_SETIN: case STMT_SETOUT: case STMT_CLOSE: case STMT_USE: case STMT_EDIT:
    case STMT_REPLACE: case STMT_LIST: case STMT_DELETE: case STMT_INDEX: case STMT_PURGE:
    case STMT_SAVE: case STMT_SUMMARY: case 48:
      typeAndCheck(s);
      return true;
    case STMT_RESET:
    case STMT_PACKAGE:  // INSTALL takes expressions as operands
      typeOps(&s->ops);
      symbolsOfItems(s, SL_EVALUATED);
      return true;
    case STMT_FINISH:
      qorfinishcheck(s, first);
      // The flag covers the whole link at this point, because qorresolve does not clear it before
      // a FINISH. The message therefore appears only for a function module without errors so far,
      // and does not fail the link.
      if (cs->linkError == 0 && m->isFunction != 0 && qorbuiltinfind(m->name) != nullptr) {
        hkMessage(176, 74, static_cast<const char*>(m->name));
      }
      return true;
    case STMT_CREATE: case STMT_READ: case STMT_APPEND: case STMT_FIND:
      argSymbol(s);
      typeAndCheck(s);
      return true;
    case STMT_INPUT:
      ls->fmtMode = 'i';
      typeAndCheck(s);
      return true;
    case STMT_SUBMIT:
      linkSubmit(s);
      return true;
    case STMT_CONTINUE: case STMT_LEAVE:
      linkLoopJump(cs, ls, s);
      return true;
    default:
      hkDiagf("unrecognized op");
      return true;
  }
}

// Statements whose link errors name their line and column in the text.
bool positionInText(const StmtRec* s) {
  switch (s->kind) {
    case STMT_ELSE: case STMT_END: case STMT_CONTINUE: case STMT_LEAVE: case STMT_FINISH:
      return true;
    default:
      return false;
  }
}

// Tells the caller of qorresolvenoting that s failed to link.
void noteFailed(const LinkState* ls, const ModuleRec* m, const StmtRec* s) {
  // The module test keeps the callback silent if some other module is being resolved while the
  // callback is set.
  if (ls->onFail != nullptr && m == ls->failModule) ls->onFail(ls->failCtx, s);
}

void resolveRefs(CoreState* cs, LinkState* ls, const ModuleRec* m) {
  for (LinkLabel* r = ls->refs; r != nullptr; r = r->next) {
    StmtRec* to = labelFind(ls->labels, r->name);
    r->stmt->target = to;
    if (to == nullptr) {
      qorlabelmissing(r->stmt);
      fail(cs);
      noteFailed(ls, m, r->stmt);
    }
  }
  labelsFree(&ls->refs);
  labelsFree(&ls->labels);
}

}  // namespace

void qorlinkinit() {
  CoreState* cs = qorstate();
  auto* ls = static_cast<LinkState*>(hkPoolAlloc(zhostblock->pool, sizeof(LinkState), HK_POOL_STEP));
  if (ls == nullptr) {
    hkMessage(176, 16);
    hkAbort(HK_END_ERROR, 0);
  }
  std::memset(ls, 0, sizeof *ls);
  cs->linkState = ls;
}

int32_t qornameeq(const char* a, const char* b) {
  // Two null names count as equal, one null name as different.
  if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
  if (a[0] != b[0]) return 0;
  const uint8_t* fold = zhostblock->caseFold;
  for (int32_t i = 1; i <= static_cast<uint8_t>(a[0]); ++i) {
    if (fold[static_cast<uint8_t>(a[i])] != fold[static_cast<uint8_t>(b[i])]) return 0;
  }
  return 1;
}

void qorframepush(LinkFrame* frame) {
  auto* saved = static_cast<LinkFrame*>(qormemget(sizeof(LinkFrame)));
  *saved = *frame;
  frame->stmt = nullptr;
  frame->link = saved;
}

void qorframepop(LinkFrame* frame) {
  LinkFrame* saved = frame->link;
  // On the bottom frame this does nothing, and the frame's statement stays as it was.
  if (saved == nullptr) return;
  *frame = *saved;
  qormemfree(saved, sizeof(LinkFrame));
}

void qorlabelmissing(StmtRec* s) {
  hkMessage(176, 11, static_cast<const char*>(s->ref));
  qorstmtwhere(s);
}

int32_t qorresolvenoting(ModuleRec* m, void (*onFail)(void* ctx, const StmtRec* s), void* ctx) {
  LinkState* ls = stateOf(qorstate());
  ls->onFail = onFail;
  ls->failCtx = ctx;
  ls->failModule = m;
  int32_t rc = qorresolve(m);
  // Cleared so that a later plain qorresolve does not call back into a ctx that may be gone.
  ls->onFail = nullptr;
  ls->failCtx = nullptr;
  ls->failModule = nullptr;
  return rc;
}

void qorjumpresolve(StmtRec* s) {
  LinkState* ls = stateOf(qorstate());
  for (LinkFrame* f : {&ls->ifFrame, &ls->elseFrame}) {
    // Works down to the first clear frame, so IF a THEN IF b THEN x gives both IFs the same
    // target. The clear frame that a DO pushed stops it there.
    while (f->stmt != nullptr) {
      f->stmt->target = s;
      // On the bottom frame qorframepop changes nothing, so this line is what ends the loop.
      f->stmt = nullptr;
      qorframepop(f);
    }
  }
}

StmtRec* qordoloopfind(LinkFrame* doLink) {
  for (LinkFrame* f = doLink; f != nullptr; f = f->link) {
    if (f->stmt != nullptr && f->stmt->block != nullptr) return f->stmt;
  }
  return nullptr;
}

StmtRec* qorfinishcheck(StmtRec* s, StmtRec* first) {
  CoreState* cs = qorstate();
  LinkState* ls = stateOf(cs);
  qorjumpresolve(s);
  if (ls->doFrame.link == nullptr) return s;
  atPosition(86, s);
  fail(cs);
  if (s == nullptr) return nullptr;
  StmtRec* end = qorlinkstmtnew();
  std::memcpy(end->keyword, "END     ", sizeof end->keyword);
  end->kind = STMT_END;
  end->srcPos = s->srcPos;
  // Starts at the innermost open DO and looks for the statement before s, to put the new END
  // between them. Without a recorded DO it starts at the module's first statement.
  StmtRec* from = ls->doFrame.link->stmt != nullptr ? ls->doFrame.link->stmt : first;
  for (StmtRec* p = from; p != nullptr; p = p->next) {
    if (p->next != s) continue;
    p->next = end;
    end->next = s;
    break;
  }
  for (StmtRec* t = first; t != nullptr && t != s; t = t->next) {
    // Branches that led to s now lead to the END inserted before it.
    if (t->target == s && (t->kind == STMT_IF || t->kind == STMT_DO || t->kind == STMT_ELSE)) {
      t->target = end;
    }
  }
  return end;
}

int32_t qorresolve(ModuleRec* m) {
  CoreState* cs = qorstate();
  LinkState* ls = stateOf(cs);
  cs->linking = 1;
  // Frames a failed link left behind are dropped with the step's memory.
  ls->doFrame = LinkFrame{};
  ls->ifFrame = LinkFrame{};
  ls->elseFrame = LinkFrame{};
  ls->refs = nullptr;
  ls->labels = nullptr;
  if (cs->traceOn != 0) hkMessage(176, 6);
  ValueDesc** savedScope = cs->curScope;
  bool duplicate = false;
  StmtRec* first = m != nullptr ? m->stmts : nullptr;
  if (first != nullptr) {
    if (first->kind == STMT_START && first->items != nullptr) {
      duplicate = !linkParameters(cs, m, first);
      if (duplicate) qorstmtwhere(first);
    }
    bool resolveBefore = true;
    for (StmtRec* s = first; s != nullptr; s = s->next) {
      // An ELSE must still find its IF waiting, and the statement after an IF or ELSE is its
      // branch, not its exit. In both cases resolving now would be too early.
      if (s->kind != STMT_ELSE && resolveBefore) qorjumpresolve(s);
      // Errors of this statement alone decide its position line; the
      // flag of the whole link is kept aside meanwhile (FINISH reads it).
      uint8_t failedBefore = cs->linkError;
      if (s->kind != STMT_FINISH) cs->linkError = 0;
      resolveBefore = linkStatement(cs, ls, m, first, s);
      if (cs->linkError != 0 && !positionInText(s)) qorstmtwhere(s);
      if (cs->linkError != 0) noteFailed(ls, m, s);
      // Puts back an earlier failure that the clearing above hid; with none, the statement's own
      // result stands. The flag thus adds up over the walk.
      if (failedBefore != 0) cs->linkError = failedBefore;
    }
  }
  // Branches still waiting after the last statement get a null target.
  qorjumpresolve(nullptr);
  resolveRefs(cs, ls, m);
  qorfinishcheck(nullptr, first);
  cs->curScope = savedScope;
  if (cs->traceOn != 0 && m != nullptr) hkLogf("RSLV: modfun=%d", static_cast<int32_t>(m->isFunction));
  // Duplicate names are kept apart from linkError, so they fail the link without affecting the
  // per-statement reports or the check at FINISH.
  int32_t rc = cs->linkError != 0 || duplicate ? 1 : 0;
  cs->linkError = 0;
  cs->linking = 0;
  return rc;
}
