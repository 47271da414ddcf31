// The procedure step: its start, the statement loop over the parse engine,
// and its end.
#include "core/step/procentry.h"

#include <cstddef>
#include <cstring>

#include "core/exec/exec.h"
#include "core/step/held_group.h"
#include "core/step/init.h"
#include "core/link/link.h"
#include "core/link/link_util.h"
#include "core/link/listing.h"
#include "core/step/release.h"
#include "core/step/service_vector.h"
#include "core/step/state.h"
#include "core/step/terminate.h"
#include "host/hkkernel.h"
#include "host/hkmodule.h"
#include "host/hkparse.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "protocol/servicevector.h"
#include "support/text/zstring.h"

namespace {

constexpr char kCoreName[] = "VYXQKR  ";
constexpr char kParserModule[] = "VYXQMP  ";
constexpr int32_t kOptMacro = 48;

// Name rules of the second character of VALIDVARNAME.
struct VarNameRule {
  char c;
  uint32_t rule;
};
constexpr VarNameRule kVarNameRules[] = {{'6', 1}, {'P', 2}, {'7', 3}, {'O', 6}};
constexpr uint32_t kRuleAny = 4;
constexpr uint32_t kRuleAnyLiteral = 5;

char fold(char c) { return static_cast<char>(zhostblock->caseFold[static_cast<uint8_t>(c)]); }

// Without the parser module no statement can be read: the step ends as failed.
[[noreturn]] void parserMissing(int32_t rc) {
  hkMessage(178, 71, "PARSER");
  if (rc < 0) hkStatusReport(0, rc);
  hkAbort(HK_END_ERROR, 0);
}

HkParseSession* sessionOf(CoreState* cs) { return static_cast<HkParseSession*>(cs->session); }
HkParser* parserOf(CoreState* cs) { return static_cast<HkParser*>(cs->parser); }

// Takes a statement that failed to parse out of the current module's list,
// so that freeing it leaves no dangling link.
void unlinkStatement(ModuleRec* m, StmtRec* s) {
  if (m == nullptr || s == nullptr) return;
  for (StmtRec** cell = &m->stmts; *cell != nullptr; cell = &(*cell)->next) {
    if (*cell != s) continue;
    *cell = s->next;
    if (m->stmtTail == &s->next) m->stmtTail = cell;
    return;
  }
}

void dropStatements(CoreState* cs) {
  qormodstmtfree(cs->curModule);
  cs->curStmt = nullptr;
}

// Cuts the module's list at `cell`: the statements from there on are
// returned as a list of their own.
StmtRec* detachFrom(ModuleRec* m, StmtRec** cell) {
  StmtRec* first = *cell;
  *cell = nullptr;
  m->stmtTail = cell;
  return first;
}

const StmtRec* firstNonLabel(const StmtRec* s) {
  while (s != nullptr && s->kind == STMT_LABEL) s = s->next;
  return s;
}

bool startsWithElse(const StmtRec* s) {
  const StmtRec* t = firstNonLabel(s);
  return t != nullptr && t->kind == STMT_ELSE;
}

void noteAt(int32_t number, const StmtRec* s) {
  int32_t p = s != nullptr ? s->srcPos : 0;
  hkMessage(179, number, qorposline(p), qorposcol(p));
}

// What the loop keeps between statement units at the immediate level, so
// that a statement that fails takes nothing with it but what belongs to it.
struct HeldState {
  bool groupFailed = false;   // a statement of the open DO group failed to parse
  bool groupNoted = false;    // ... and the message that drops it was given
  int32_t groupPos = 0;       // where that group begins
  bool ifDropped = false;     // a dropped IF may still be followed by its ELSE
  QorHeldUnits units;         // the units of the statements gathered
  StmtRec** unitStart = nullptr;          // where the unit being read begins ...
  const ModuleRec* unitModule = nullptr;  // ... in this module's list
  // After the gathered statements are run or dropped.
  void forget() {
    units.clear();
    unitStart = nullptr;
  }
};

constexpr int32_t kNoteElseDropped = 430;
constexpr int32_t kNoteIfDropped = 431;
constexpr int32_t kNoteGroupDropped = 432;

// Drops the statements gathered at the immediate level without running
// them. A dropped IF that waited for a possible ELSE hands that ELSE the
// same fate.
void dropHeld(CoreState* cs, HeldState& h) {
  dropStatements(cs);
  h.forget();
  h.ifDropped = cs->doDepth == 0 && cs->pendingIf != 0;
  cs->pendingIf = 0;
}

int32_t groupStart(const ModuleRec* m, const StmtRec* fallback) {
  for (const StmtRec* s = m->stmts; s != nullptr; s = s->next) {
    if (s->kind == STMT_DO) return s->srcPos;
  }
  if (m->stmts != nullptr) return m->stmts->srcPos;
  return fallback != nullptr ? fallback->srcPos : 0;
}

// The RESUME that ends text run by EXECUTE (or EXECUTEFILE) comes after
// the text, as a piece of its own: when the text left a DO group or a
// module definition open, the RESUME was taken into it, and so would
// everything after it. The text fails by itself instead: the open group or
// definition is dropped with its message, and the RESUME runs.
bool isTextResume(const ModuleRec* m) {
  static_assert(offsetof(StmtRec, next) == 0);
  if (m->stmtTail == &m->stmts) return false;
  const auto* last = reinterpret_cast<const StmtRec*>(m->stmtTail);
  return last->kind == STMT_RESUME && last->srcPos < 0;
}

StmtRec* takeLast(ModuleRec* m) {
  for (StmtRec** cell = &m->stmts; *cell != nullptr; cell = &(*cell)->next) {
    if ((*cell)->next == nullptr) return detachFrom(m, cell);
  }
  return nullptr;
}

// `unitCell` and `ifWaiting` describe the unit just read; dropping an open
// group frees what they refer to (the waiting IF among it), so they are set
// to the RESUME that is left.
void closeTextLeftOpen(CoreState* cs, StmtRec*** unitCell, bool* ifWaiting, HeldState& held) {
  ModuleRec* m = cs->curModule;
  if (cs->immediate == 0 && m->beingDefined != 0 && isTextResume(m)) {
    StmtRec* resume = takeLast(m);
    hkMessage(176, 54, static_cast<const char*>(m->name));
    qormodsymfree(m);
    qormodstmtfree(m);
    m->beingDefined = 0;
    cs->curModule = m->caller != nullptr ? m->caller : cs->modules;
    if (std::memcmp(cs->curModule->name, "immed   ", 8) == 0) cs->immediate = 1;
    qorstmtappend(cs->curModule, resume);
    m = cs->curModule;
  }
  if (cs->immediate != 0 && cs->doDepth != 0 && isTextResume(m)) {
    StmtRec* resume = takeLast(m);
    hkMessage(176, 70);
    dropStatements(cs);
    held.forget();
    cs->doDepth = 0;
    cs->pendingIf = 0;
    *unitCell = m->stmtTail;
    *ifWaiting = false;
    qorstmtappend(m, resume);
  }
}

// The user cancelled the statement being typed (Ctrl-C at the continuation
// prompt): it goes, with everything the immediate level held for it (an
// open DO group, an IF waiting for its ELSE, a module definition not
// finished), and nothing runs.
void cancelHeld(CoreState* cs, HeldState& held) {
  unlinkStatement(cs->curModule, cs->curStmt);
  qorstmtfree(cs->curStmt);
  cs->curStmt = nullptr;
  ModuleRec* m = cs->curModule;
  if (cs->immediate == 0 && m->beingDefined != 0) {
    qormodsymfree(m);
    qormodstmtfree(m);
    m->beingDefined = 0;
    cs->curModule = m->caller != nullptr ? m->caller : cs->modules;
    if (std::memcmp(cs->curModule->name, "immed   ", 8) == 0) cs->immediate = 1;
  }
  dropStatements(cs);
  held.forget();
  held.groupFailed = false;
  held.groupNoted = false;
  held.ifDropped = false;
  cs->doDepth = 0;
  cs->pendingIf = 0;
  cs->parseError = 0;
}

void statementLoop(CoreState* cs, HeldState& held) {
  HkParseSession* session = sessionOf(cs);
  HkParser* parser = parserOf(cs);
  for (;;) {
    ModuleRec* before = cs->curModule;
    StmtRec** unitCell = before->stmtTail;
    bool ifWaiting = cs->immediate != 0 && cs->doDepth == 0 && cs->pendingIf == 1 &&
                     before->stmts != nullptr && !held.groupFailed;
    if (cs->doDepth == 0) {
      held.unitStart = unitCell;
      held.unitModule = before;
    }
    int32_t type = hkParseNext(session, parser);
    if (cs->traceOn != 0) hkPrintf("xtokst type=%d", type);
    if (type == 0) return;
    qornamerules(cs);
    hkParseCall103(session, -1, 0);
    hkParserStmtEnd(parser);
    hkParseCall103(session, -2, 5);
    if (cs->resync != 0) {
      hkParseCall103(session, -1, 0);
      cs->resync = 0;
    }
    if (parser->error == HK_PARSE_CANCELLED) {
      cancelHeld(cs, held);
      continue;
    }
    if (parser->error != 0) cs->parseError = 1;
    if (cs->parseError == 0) closeTextLeftOpen(cs, &unitCell, &ifWaiting, held);
    // The unit's statements at the immediate level, when it added any there.
    bool sameLevel = cs->immediate != 0 && cs->curModule == before;
    int32_t rc = 0;
    if (cs->parseError != 0) {
      cs->lastParseError = cs->parseError;
      unlinkStatement(cs->curModule, cs->curStmt);
      qorstmtfree(cs->curStmt);
      cs->curStmt = nullptr;
      cs->parseError = 0;
      if (!sameLevel) continue;
      StmtRec* failed = detachFrom(cs->curModule, unitCell);
      bool wasElse = startsWithElse(failed);
      held.ifDropped = false;  // an ELSE that fails to parse says so itself
      StmtRec* failedFirst = failed;
      int32_t failedPos = failed != nullptr ? failed->srcPos : 0;
      if (ifWaiting && wasElse) {
        // An IF and its ELSE are one statement: a syntax error in either
        // drops both.
        noteAt(kNoteIfDropped, firstNonLabel(cs->curModule->stmts));
        dropStatements(cs);
        held.forget();
      } else if (ifWaiting) {
        rc = qorrungathered(cs, &held.units);
        held.forget();
      }
      qorstmtlistfree(failedFirst);
      if (rc == RC_ENDRUN) return;
      if (cs->doDepth != 0 || cs->curModule->stmts != nullptr) {
        // A statement inside a DO group: the group is dropped as a whole
        // when it is complete.
        if (!held.groupFailed) {
          held.groupFailed = true;
          held.groupNoted = false;
          held.groupPos = cs->curModule->stmts != nullptr ? groupStart(cs->curModule, nullptr) : failedPos;
        }
      } else {
        held.ifDropped = cs->pendingIf != 0;
        cs->pendingIf = 0;
        held.forget();
        continue;
      }
    } else if (sameLevel && *unitCell != nullptr) {
      StmtRec* unit = *unitCell;
      bool isElse = startsWithElse(unit);
      if (held.ifDropped) {
        held.ifDropped = false;
        if (isElse) {
          // The ELSE of an IF that was dropped goes with it, with its whole
          // statement (a DO group included).
          noteAt(kNoteElseDropped, firstNonLabel(unit));
          held.groupFailed = true;
          held.groupNoted = true;
        }
      }
      // A unit complete at DO depth 0 is one statement of a held group; an
      // ELSE belongs to the unit of its IF.
      if (cs->doDepth == 0 && held.unitModule == cs->curModule && held.unitStart != nullptr &&
          *held.unitStart != nullptr && !startsWithElse(*held.unitStart)) {
        held.units.add(cs->curModule, *held.unitStart);
      }
    }
    if (cs->curModule->stmts == nullptr || cs->immediate == 0) continue;
    if (held.groupFailed) {
      if (cs->doDepth != 0) continue;
      if (!held.groupNoted) {
        int32_t p = held.groupPos;
        hkMessage(179, kNoteGroupDropped, qorposline(p), qorposcol(p));
      }
      held.groupFailed = false;
      dropHeld(cs, held);
      continue;
    }
    // A module definition, an open DO group or an IF waiting for its ELSE
    // holds the statements back.
    if (cs->doDepth != 0 || cs->pendingIf != 0) continue;
    rc = qorrungathered(cs, &held.units);
    held.forget();
    if (rc == RC_ENDRUN) return;
  }
}

void endOfInput(CoreState* cs, HeldState& held) {
  HkParseSession* session = sessionOf(cs);
  HkParser* parser = parserOf(cs);
  hkParseAttach(parser->sessionWord, parser);
  if (cs->doDepth != 0) hkMessage(176, 70);
  if (cs->immediate == 0) hkMessage(176, 54, static_cast<const char*>(cs->curModule->name));
  if (cs->immediate != 0 && cs->doDepth == 0 && cs->pendingIf != 0 && cs->curModule->stmts != nullptr) {
    qorrungathered(cs, &held.units);
  }
  held.units.clear();
  hkParserFree(parser);
  cs->parser = nullptr;
  hkParseCall103(session, -2, 5);
  if (cs->pushedText != 0) {
    hkParseReset(session);
    hkParseSubmit(session, "dummy", 5);
    hkParseStreamEnd(session);
  }
}

}  // namespace

void qorprocrecinit() {
  HostBlock* hb = zhostblock;
  void* task = qortaskhandle();
  auto* pr = static_cast<ProcRecord*>(hkPoolAlloc(hb->pool, sizeof(ProcRecord), HK_POOL_STEP));
  if (pr == nullptr) {
    hkMessage(176, 16);
    hkAbort(HK_END_ERROR, 0);
  }
  *hkTaskProcSlot(hb->task) = pr;
  hkSupCall132(task, pr);
  hkPrintLineState(task, reinterpret_cast<HkPrintSettings**>(&pr->printLineState));
  pr->printObject = hkPrintObject(0);
  pr->supWord116 = hkSupCall116(0);
  pr->supWord117 = hkSupCall117(0);
  hkPrintMode(0, -2);
  QorDebugWords debug = qordebugwords();
  pr->traceSyn = debug.syn ? 1 : 0;
  pr->traceSem = debug.sem ? 1 : 0;
}

void qornamerules(CoreState* cs) {
  cs->varNameRule = 0;
  cs->memNameRule = 0;
  int32_t n = 0;
  const char* v = hkOptGetStr("VALIDVARNAME", &n);
  if (v != nullptr && n >= 2) {
    char c = fold(v[1]);
    for (const VarNameRule& r : kVarNameRules) {
      if (r.c == c) cs->varNameRule = r.rule;
    }
    if (c == 'N') cs->varNameRule = n > 3 && fold(v[3]) == 'L' ? kRuleAnyLiteral : kRuleAny;
  }
  n = 0;
  v = hkOptGetStr("VALIDMEMNAME", &n);
  if (v == nullptr) n = 0;
  bool extended = (n > 6 && fold(v[6]) == 'L') || (n >= 2 && fold(v[1]) == 'X');
  cs->memNameRule = extended ? 2 : 1;
  cs->stmtHostWord = hkSupCall450();
  cs->stmtNameWord = 32;
}

int32_t qorprocentry() {
  qorstopreset();
  qorprocrecinit();
  ProcRecord* pr = qorprocrec();
  auto* cs = static_cast<CoreState*>(hkPoolAlloc(zhostblock->pool, sizeof(CoreState), HK_POOL_STEP));
  if (cs == nullptr) {
    hkMessage(176, 16);
    hkAbort(HK_END_ERROR, 0);
  }
  pr->core = cs;
  cs->storCat.name = cs->storCat.nameBuf;
  cs->libCat.name = cs->libCat.nameBuf;
  cs->runState = 0;

  hkTermHookSet(&qortermcb, cs->libCat.nameBuf);
  qornamerules(cs);
  hkNameRegister(CORE_NAME_ID, kCoreName, 1);
  hkVectorRegister(SVCID_CORE, &qorservicevector, zmoduletoken);

  int32_t rc = hkModuleLoad(kParserModule, 0, 0, &cs->parserModule);
  if (rc < 0) parserMissing(rc);
  auto* tables = hkCall<QorSemTablesFn>(HK_VEC_PARSER, svcslot(PSV_SEMTABLES));
  auto* action = reinterpret_cast<SemActionFn*>(hkEntry<QorSemActionFn>(HK_VEC_PARSER, svcslot(PSV_SEMACTION)));
  HkParser* parser = tables != nullptr ? hkParserCreate(tables, hkParseHostCallback(), action, nullptr)
                                       : nullptr;
  if (parser == nullptr) parserMissing(0);
  cs->parser = parser;
  hkParseOptSet(parser->sessionWord, kOptMacro, 1);
  cs->session = hkParseSessionNew();

  qorinit();

  qormodstmtfree(cs->curModule);
  cs->doDepth = 0;
  cs->pendingIf = 0;
  cs->noRun = 0;
  cs->curStmt = nullptr;
  cs->immediate = 1;
  if (hkParseTaskCheck(zhostblock->task) != 0) {
    cs->noRun = 1;
    hkMessage(176, 61);
  }

  HeldState held;
  statementLoop(cs, held);
  endOfInput(cs, held);
  cs->runState = 2;
  qorstop();
}
