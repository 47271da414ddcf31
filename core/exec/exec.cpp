// The statement executor: one loop over the statements of the current
// module with an explicit continuation. Control flow is handled here; the
// other statements go to their routines; failures are reported and pause
// the run at the immediate level, from where RESUME continues it.
#include "core/exec/exec.h"

#include <array>
#include <cstring>

#include "core/step/errors.h"
#include "core/exec/eval.h"
#include "core/exec/exec_internal.h"
#include "core/text/execute_file.h"
#include "core/link/handlers.h"
#include "core/link/listing.h"
#include "core/step/memory.h"
#include "core/step/neighbours.h"
#include "core/show/show.h"
#include "core/storage/storage.h"
#include "core/step/release.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/opcodes.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"
#include "support/zmodlist.h"

namespace {

constexpr int16_t kStatusEmpty = 1051;
constexpr int16_t kStatusCharIf = 1013;
constexpr int16_t kStatusOtherIf = 1928;
constexpr int16_t kStatusFrameMode = 305;
constexpr int16_t kStatusCallFirst = RC_USERFUNC;
constexpr int16_t kStatusCallLast = 999;
constexpr int16_t kStatusPrintEnd = 2000;
constexpr int32_t kResultStop = 299;

using KindAction = void (*)(ExecState& ex, StmtRec* s);

bool temporaryName(const char* n) { return n != nullptr && n[0] >= 1 && n[1] == '#'; }

void actNothing(ExecState&, StmtRec*) {}

void actEmpty(ExecState& ex, StmtRec*) { ex.cs->msgNo = kStatusEmpty; }

void actIf(ExecState& ex, StmtRec* s) {
  CoreState* cs = ex.cs;
  ValueDesc* v = s->argValue;
  if (qorvalscalarcell(v)) {
    // A 1 x 1 condition is false when 0 or missing; a temporary keeps its cell.
    double x = *static_cast<const double*>(v->data);
    if (x == 0.0 || zismissing(x)) ex.next = s->target;
    return;
  }
  if (v == nullptr || v->type == VT_NUMERIC || (v->data == nullptr && v->handle == nullptr)) {
    if (qortruth(v) == 0) ex.next = s->target;
  } else if (v->type == VT_CHARACTER) {
    cs->msgNo = kStatusCharIf;
  } else {
    cs->msgNo = kStatusOtherIf;
  }
  // The condition's temporary goes; a 1 x 1 numeric one keeps its cell.
  if (v != nullptr && temporaryName(s->arg) && !qorvalscalarcell(v)) qorvalclear(v);
}

void actJump(ExecState& ex, StmtRec* s) { ex.next = s->target; }

void actLink(ExecState& ex, StmtRec* s) {
  auto* r = static_cast<LinkReturn*>(qormemget(sizeof(LinkReturn)));
  r->next = ex.links;
  r->ret = ex.next;
  std::memcpy(r->name, s->ref, sizeof r->name);
  ex.links = r;
  ex.next = s->target;
}

// STOP and ABORT end the run; inside a frame's module only that run ends,
// with the result for the frame's runner.
void stopRun(ExecState& ex, StmtRec* s, int32_t result) {
  qorexprintitem(s);
  if (ex.frame != nullptr) {
    qorexframehandover(ex, RC_FAILED);
  } else {
    qorexunwind(ex);
  }
  ex.result = result;
}

void actStop(ExecState& ex, StmtRec* s) { stopRun(ex, s, kResultStop); }
// ABORT ends the step as failed: the end code tells the host so (end code
// 4 would say that the step only warned), and a batch job sees a nonzero
// exit status.
void actAbort(ExecState& ex, StmtRec* s) {
  ex.cs->errorState = 1;
  stopRun(ex, s, RC_ENDRUN);
}

void actPrint(ExecState& ex, StmtRec* s) {
  ex.cs->msgNo = 0;
  qorprintitems(s->items);
  if (ex.cs->msgNo >= kStatusPrintEnd) qorexendstep(ex, s);
}

void actStore(ExecState& ex, StmtRec* s) {
  ex.cs->msgNo = 0;
  qorstore(s);
  if (ex.cs->msgNo >= RC_HOSTERR) qorexendstep(ex, s);
}

void actRemove(ExecState&, StmtRec* s) { qorremove(s); }
void actLoad(ExecState&, StmtRec* s) { qorload(s); }
void actReset(ExecState&, StmtRec* s) { qorreset(s); }
void actShow(ExecState&, StmtRec* s) { qorshow(s); }
void actMattrib(ExecState&, StmtRec* s) { qormattrib(s); }
void actSubmit(ExecState& ex, StmtRec* s) { qorsubmit(s, ex.cs); }
void actRetired(ExecState&, StmtRec*) { qorstmtretired(); }

void actPackage(ExecState& ex, StmtRec* s) {
  if (qorpackage(s->items) == RC_EXECNOW) ex.cs->msgNo = RC_EXECNOW;
}

void actDo(ExecState& ex, StmtRec* s) { qorexdo(ex, s); }
void actEnd(ExecState& ex, StmtRec* s) { qorexloopend(ex, s); }
void actLeave(ExecState& ex, StmtRec* s) { qorexloopleave(ex, s); }
void actFree(ExecState& ex, StmtRec* s) { qorexfree(ex, s); }
void actPause(ExecState& ex, StmtRec* s) { qorexpausestmt(ex, s); }
void actResume(ExecState& ex, StmtRec* s) { qorexresume(ex, s); }
void actReturn(ExecState& ex, StmtRec* s) { qorexreturn(ex, s); }
void actFinish(ExecState& ex, StmtRec* s) { qorexfinish(ex, s); }
void actRun(ExecState& ex, StmtRec* s) { qorexcallrun(ex, s); }
void actModule(ExecState& ex, StmtRec* s) { qorexstmtmodule(ex, s); }

void actUnrecognized(ExecState&, StmtRec*) { hkDiagf("qorexst: unrecog op"); }

struct KindRow {
  uint8_t kind;
  KindAction act;
};

constexpr KindRow kKinds[] = {
    {STMT_EMPTY, &actEmpty},       {STMT_ASSIGN, &actNothing},    {STMT_SUBASSIGN, &actNothing},
    {STMT_IF, &actIf},             {STMT_DO, &actDo},             {STMT_CALL, &actNothing},
    {STMT_GOTO, &actJump},         {STMT_LINK, &actLink},         {STMT_STOP, &actStop},
    {STMT_RETURN, &actReturn},     {STMT_ELSE, &actJump},         {STMT_END, &actEnd},
    {STMT_PRINT, &actPrint},       {STMT_LABEL, &actNothing},     {STMT_ABORT, &actAbort},
    {STMT_FREE, &actFree},         {STMT_SETIN, &actModule},      {STMT_SETOUT, &actModule},
    {STMT_CLOSE, &actModule},      {STMT_REMOVE, &actRemove},     {STMT_STORE, &actStore},
    {STMT_LOAD, &actLoad},         {STMT_RESET, &actReset},       {STMT_SHOW, &actShow},
    {STMT_START, &actNothing},     {STMT_FINISH, &actFinish},     {STMT_RUN, &actRun},
    {STMT_PAUSE, &actPause},       {STMT_RESUME, &actResume},     {STMT_MATTRIB, &actMattrib},
    {STMT_USE, &actModule},        {STMT_EDIT, &actModule},       {STMT_CREATE, &actModule},
    {STMT_READ, &actModule},       {STMT_APPEND, &actModule},     {STMT_REPLACE, &actModule},
    {STMT_FIND, &actModule},       {STMT_LIST, &actModule},       {STMT_DELETE, &actModule},
    {STMT_SORT, &actModule},       {STMT_INFILE, &actModule},     {STMT_INPUT, &actModule},
    {STMT_FILE, &actModule},       {STMT_PUT, &actModule},        {STMT_INDEX, &actModule},
    {STMT_PURGE, &actModule},      {STMT_SAVE, &actModule},       {STMT_SUMMARY, &actModule},
    {STMT_CLOSEFILE, &actModule},  {STMT_WINDOW, &actModule},     {STMT_DISPLAY, &actModule},
    {STMT_RETIRED, &actRetired},   {STMT_SUBMIT, &actSubmit},     {STMT_PRINTNOW, &actNothing},
    {STMT_PACKAGE, &actPackage},   {STMT_CONTINUE, &actEnd},      {STMT_LEAVE, &actLeave},
};

constexpr std::array<KindAction, STMT_KIND_COUNT> buildKinds() {
  std::array<KindAction, STMT_KIND_COUNT> t{};
  for (KindAction& a : t) a = &actUnrecognized;
  for (const KindRow& r : kKinds) t[r.kind] = r.act;
  return t;
}

constexpr std::array<KindAction, STMT_KIND_COUNT> kKindTable = buildKinds();

bool containsExecuteFile(const OpRec* ops) {
  for (const OpRec* op = ops; op != nullptr; op = op->next) {
    if (op->code == OP_EXECUTEFILE) return true;
  }
  return false;
}

// The module "_EXECUTEFILE", found or loaded from the module library.
void runExecuteFile(ExecState& ex, StmtRec* s) {
  CoreState* cs = ex.cs;
  char name[32];
  zblankmove("_EXECUTEFILE", 12, name, sizeof name);
  s->target = nullptr;
  ModuleRec* m = zmodlistfind(cs, name);
  if (m == nullptr) {
    qormodload(name, 1, 1);
    m = zmodlistfind(cs, name);
  }
  if (m == nullptr) {
    // Without a module library to supply it, the recorded file is read here.
    qorexecfilenow(cs);
    return;
  }
  s->targetModule = m;
  qorexcallrun(ex, s);
}

// Error handling at the top of the cycle: the report, then the hand-over to
// a frame, the unwinding under a frame, or the pause.
void onError(ExecState& ex, bool report) {
  CoreState* cs = ex.cs;
  if (report && cs->msgNo >= RC_HOSTERR) qorstmterror();
  if (ex.frame != nullptr) {
    qorexframehandover(ex, cs->msgNo != 0 ? cs->msgNo : static_cast<int16_t>(RC_FAILED));
    return;
  }
  if (qorexframeabove(cs->curModule)) {
    cs->frameStatus = RC_FAILED;
    cs->msgNo = 0;
    qorexunwind(ex);
    return;
  }
  // A failure in a statement typed while a module is paused leaves the
  // statements typed there: pausing again would make the next RESUME resume
  // the immediate level and leave the module waiting for a second one. The
  // silent pause of EXECUTE still pauses, as its RESUME follows the text.
  ModuleRec* paused = cs->curModule == cs->runModule && cs->runModule != nullptr ? cs->runModule->caller : nullptr;
  if (cs->msgNo != RC_EXECNOW && paused != nullptr && !qorexisimmed(paused)) {
    cs->msgNo = 0;
    ex.done = true;
    return;
  }
  qorexpause(ex, cs->curStmt, ex.next);
}

void cycle(ExecState& ex) {
  CoreState* cs = ex.cs;
  hkAttnCheck();  // BREAK is taken between statements
  if (cs->msgNo != 0 || cs->breakPending != 0) {
    if (cs->msgNo == RC_WARNED) {
      qorstmterror();
      cs->msgNo = 0;
    } else if (cs->msgNo != 0) {
      onError(ex, true);
      return;
    } else {
      // Under a frame the flag stays set for the call that runs the frame
      // (an optimizer's objective), which then ends instead of going on.
      if (ex.frame == nullptr) cs->breakPending = 0;
      onError(ex, false);
      return;
    }
  }
  StmtRec* s;
  OpRec* from;
  if (ex.resuming) {
    s = ex.resumeStmt;
    from = ex.resumeAt;
    ex.resuming = false;
  } else {
    s = ex.next;
    from = s != nullptr ? s->ops : nullptr;
  }
  if (s == nullptr) {
    qorexendoflist(ex);
    return;
  }
  cs->curStmt = s;
  if (cs->optFlow != 0) qorstmtlist(s);
  if (cs->optStep != 0 && !qorexisimmed(cs->curModule) && !ex.skipStep) {
    qorexpause(ex, s, s);
    return;
  }
  ex.skipStep = false;
  ex.next = s->next;
  if (from != nullptr) {
    OpRec* stop = qorevalopsfor(cs, from);
    if (cs->msgNo > 0) {
      if (cs->msgNo >= kStatusCallFirst && cs->msgNo <= kStatusCallLast) {
        cs->msgNo = 0;
        qorexcallfunc(ex, s, stop);
      }
      return;
    }
    if (cs->pauseDepth == 0 && containsExecuteFile(s->ops) && qorexisimmed(cs->curModule)) {
      runExecuteFile(ex, s);
      return;
    }
  }
  // Assignments did their work in the evaluation.
  if (s->kind == STMT_ASSIGN || s->kind == STMT_SUBASSIGN) return;
  KindAction act = s->kind < STMT_KIND_COUNT ? kKindTable[s->kind] : &actUnrecognized;
  act(ex, s);
}

}  // namespace

int32_t qortruth(const ValueDesc* v) {
  if (v == nullptr || v->type != VT_NUMERIC || v->data == nullptr) return 0;
  int64_t n = static_cast<int64_t>(v->rows) * v->cols;
  if (n <= 0) return 0;
  const auto* x = static_cast<const double*>(v->data);
  for (int64_t i = 0; i < n; ++i) {
    if (x[i] == 0.0 || zismissing(x[i])) return 0;
  }
  return 1;
}

int32_t qorexst() {
  CoreState* cs = qorstate();
  ExecState ex;
  ex.cs = cs;
  if (cs->msgNo == kStatusFrameMode) {
    cs->msgNo = 0;
    qorexcallframe(ex);
  } else {
    cs->msgNo = 0;
    cs->breakPending = 0;
    ex.links = cs->runModule != nullptr ? cs->linkTop : nullptr;
    if (cs->traceOn != 0) hkLogf("EXST: START");
    ex.next = cs->curModule != nullptr ? cs->curModule->stmts : nullptr;
  }
  while (!ex.done) cycle(ex);
  return ex.result;
}
