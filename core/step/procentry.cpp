// The procedure step: its start, the statement loop over the parse engine,
// and its end.
#include "core/step/procentry.h"

#include <cstring>

#include "core/exec/exec.h"
#include "core/step/init.h"
#include "core/link/link.h"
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
#include "support/zstring.h"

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

// Links the gathered statements and runs them (unless do-not-run is in
// force); the result of the run, or 0.
int32_t linkAndRun(CoreState* cs) {
  int32_t rc = qorresolve(cs->curModule);
  if (cs->traceOn != 0) qormodlist();
  if (rc != 0 || cs->noRun != 0) return 0;
  return qorexst();
}

void dropStatements(CoreState* cs) {
  qormodstmtfree(cs->curModule);
  cs->curStmt = nullptr;
}

void statementLoop(CoreState* cs) {
  HkParseSession* session = sessionOf(cs);
  HkParser* parser = parserOf(cs);
  for (;;) {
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
    if (parser->error != 0) cs->parseError = 1;
    if (cs->parseError != 0) {
      cs->lastParseError = cs->parseError;
      unlinkStatement(cs->curModule, cs->curStmt);
      qorstmtfree(cs->curStmt);
      cs->curStmt = nullptr;
      if (cs->immediate != 0) qormodstmtfree(cs->curModule);
      cs->parseError = 0;
      continue;
    }
    // A module definition, an open DO group or an IF waiting for its ELSE
    // holds the statements back.
    if (cs->curModule->stmts == nullptr || cs->immediate == 0 || cs->doDepth != 0 ||
        cs->pendingIf != 0) {
      continue;
    }
    int32_t rc = linkAndRun(cs);
    dropStatements(cs);
    if (rc == RC_ENDRUN) return;
  }
}

void endOfInput(CoreState* cs) {
  HkParseSession* session = sessionOf(cs);
  HkParser* parser = parserOf(cs);
  hkParseAttach(parser->sessionWord, parser);
  if (cs->doDepth != 0) hkMessage(176, 70);
  if (cs->immediate == 0) hkMessage(176, 54, static_cast<const char*>(cs->curModule->name));
  if (cs->immediate != 0 && cs->doDepth == 0 && cs->pendingIf != 0 && cs->curModule->stmts != nullptr) {
    linkAndRun(cs);
    dropStatements(cs);
  }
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

  statementLoop(cs);
  endOfInput(cs);
  cs->runState = 2;
  qorstop();
}
