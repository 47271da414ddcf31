// Reports of failed statements and operations, and the module traceback.
//
// Everything goes to the log: the print mode is switched to it for the
// report and back afterwards.
#include "core/step/errors.h"

#include <cstring>

#include "core/step/accessors.h"
#include "core/link/handlers.h"
#include "core/print/heading.h"
#include "core/link/listing.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/print/valdump.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"

namespace {

constexpr int32_t kResultLimit = 2147483647;
constexpr int32_t kDumpDim = 10;
constexpr uint32_t kDumpElemLen = 1024;

// A module's 32-character name as text.
struct Name33 {
  char text[33];
  explicit Name33(const char* name32) {
    std::memcpy(text, name32, 32);
    text[32] = '\0';
  }
};

// A null module counts as the immediate level, so the traceback can test a caller without checking
// it first.
bool immediateLevel(const ModuleRec* m) { return m == nullptr || std::memcmp(m->name, "immed   ", 8) == 0; }

// Ends the current print line when it holds text.
void endLine(const CoreState* cs) {
  if (cs->printLine == nullptr || cs->printLine->column > 0) hkPrintLineEnd(0);
}

void noteError(CoreState* cs, int32_t n) {
  // A state of 1 is final, while -1 can still be raised: status -3 sets -1, a later status 16 sets
  // 1, and nothing after that changes it here.
  if (cs->errorState < 1) cs->errorState = n < 1 ? -1 : 1;
}

// A refused allocation: its size, unless a negative dimension was the cause
// (that one has had its message).
void allocFailure(CoreState* cs) {
  // The flag is cleared as it is read, so it silences one report and the next refused allocation
  // gives its size again.
  if (cs->allocRefused != 0) {
    cs->allocRefused = 0;
    return;
  }
  hkMessage(178, 1, qorallocfailsize());
}

void freeCurrentName(CoreState* cs) {
  if (cs->curFnName != nullptr) {
    qormemfree(cs->curFnName, static_cast<uint8_t>(cs->curFnName[0]) + 1);
    cs->curFnName = nullptr;
  }
  cs->curFnCode = 0;
}

// The message of an argument out of range: by its keyword name when one is
// known, by its number otherwise.
void argRange(CoreState* cs) {
  // Position 0 means that no argument was recorded, so the general message is used.
  if (cs->curFnCode == 0) {
    hkMessage(178, 11);
    return;
  }
  // The keyword is looked up only now, when a message needs it, and only if no name has been set
  // already.
  if (cs->curFnName == nullptr && cs->curOp != nullptr) qorargname(cs->curOp);
  if (cs->curFnName != nullptr) {
    hkMessage(178, 120, static_cast<int32_t>(static_cast<uint8_t>(cs->curFnName[0])),
              static_cast<const char*>(cs->curFnName + 1));
  } else {
    hkMessage(178, 118, cs->curFnCode);
  }
}

// The order of the tests matters. RC_WARN is taken out before the test for codes below RC_WARNED,
// and the codes with their own wording come before the last branch, which uses the status itself
// as the message number.
void opMessage(CoreState* cs, int32_t n) {
  if (n == RC_WARNED || n == RC_MSGISSUED) return;
  if (n == RC_WARN) {
    hkMessage(178, 62);
  } else if (n < RC_WARNED) {
    hkMessage(178, 33);
  } else if (n == RC_EXECNOW) {
    hkMessage(178, 54, static_cast<const char*>(cs->curModule->name));
  } else if (n == RC_NOMEM) {
    allocFailure(cs);
  } else if (n == RC_TOOLARGE) {
    hkMessage(178, 18, kResultLimit);
  } else if (n == RC_ARGRANGE) {
    argRange(cs);
  } else if (n == 20) {
    if (cs->curFnName != nullptr) {
      hkMessage(178, 119, static_cast<int32_t>(static_cast<uint8_t>(cs->curFnName[0])),
                static_cast<const char*>(cs->curFnName + 1));
    } else {
      hkMessage(178, 11);
    }
  } else if (n == RC_BADKEYS) {
    hkMessage(178, 712);
  } else if (n == RC_BADDESCEND) {
    hkMessage(178, 713);
  } else if (n > RC_BADDESCEND) {
    hkMessage(178, 20);
  } else {
    hkMessage(178, n);
  }
}

// The arguments of the failed operation: small values whole, large ones by
// their heading.
void dumpArguments(const OpRec* op) {
  // The slots hold results first, then arguments, and the end is limited to the slots that exist.
  // With 1 result, 3 arguments and a capacity of 3, slots 1 and 2 are shown.
  int32_t last = op->nres + op->narg;
  if (last > op->capacity) last = op->capacity;
  for (int32_t i = op->nres; i < last; ++i) {
    const OperandSlot& s = op->slots[i];
    ValueDesc* v = s.value;
    if (v == nullptr || s.name == nullptr) continue;
    // Operands whose name starts with $ or a blank are left out of the dump.
    if (static_cast<uint8_t>(s.name[0]) >= 1 && (s.name[1] == '$' || s.name[1] == ' ')) continue;
    if (v->rows > kDumpDim || v->cols > kDumpDim || v->elemLen > kDumpElemLen) {
      qorvalheading(v, 1);
    } else {
      qorvaldump(v);
    }
  }
}

void listStatementAndTrace(CoreState* cs) {
  qorstmtlist(cs->curStmt);
  qortraceback(cs->curModule, cs->curStmt, 0);
}

// Appends a statement's position, as the listings write it.
void putPosition(const StmtRec* s) {
  if (s == nullptr) return;
  // A position packs two numbers into one as 256 times the first plus the column: 1283 gives 5 and
  // 3. A negative position holds an offset in the same form, so -517 gives offset 2, column 5.
  int32_t p = s->srcPos;
  if (p >= 0) {
    hkMsgPut(178, 23, p / 256, p % 256);
  } else {
    // Widened before the sign is changed, because the smallest 32-bit value has no positive
    // counterpart.
    int64_t q = -static_cast<int64_t>(p);
    hkLogPutf(" at offset%4ld column %3d", q / 256, static_cast<int32_t>(q % 256));
  }
}

}  // namespace

void qorstmterror() {
  CoreState* cs = qorstate();
  hkPrintMode(0, -1);
  int32_t n = cs->msgNo;
  // Statement errors carry RC_HOSTERR plus a message number. The memory case is tested first
  // because it also lies above RC_HOSTERR; a status at or below RC_HOSTERR gets no message here
  // but is still noted and traced.
  if (n == RC_HOSTERR + RC_NOMEM) {
    allocFailure(cs);
  } else if (n > RC_HOSTERR) {
    hkMessage(178, n - RC_HOSTERR);
  }
  endLine(cs);
  noteError(cs, n);
  listStatementAndTrace(cs);
  hkPrintMode(0, 0);
}

void qoroperror() {
  CoreState* cs = qorstate();
  int32_t n = cs->msgNo;
  // Status 102 leaves before the print mode is switched, so nothing is reported and the recorded
  // argument stays as it is.
  if (n == 102) return;
  hkPrintMode(0, -1);
  opMessage(cs, n);
  endLine(cs);
  noteError(cs, n);
  if (cs->invalidCount > 1) hkMessage(178, 109);
  cs->invalidCount = 0;
  if (cs->curOp != nullptr) {
    qoropwhere(cs->curOp);
    dumpArguments(cs->curOp);
  }
  // Released only after opMessage, which may quote the name or fetch it. Clearing the name and
  // position here keeps a later error from blaming this argument.
  freeCurrentName(cs);
  listStatementAndTrace(cs);
  hkPrintMode(0, 0);
}

void qortraceback(ModuleRec* m, StmtRec* s, int32_t quiet) {
  CoreState* cs = qorstate();
  if (m == nullptr) m = cs->curModule;
  if (m == nullptr) return;
  if (cs->traceOn != 0) {
    for (ModuleRec* t = m; t != nullptr; t = t->caller) {
      hkLogPutf("TB: mod=%6p name=%32s fun=%d act=%d st=%6p stnw=%6p sav=%6p sym=%6p",
                static_cast<const void*>(t), static_cast<const char*>(Name33(t->name).text),
                static_cast<int32_t>(t->isFunction), static_cast<int32_t>(t->active),
                static_cast<const void*>(s), static_cast<const void*>(t->callStmt),
                static_cast<const void*>(t->caller), static_cast<const void*>(t->symRoot));
      hkPrintLineEnd(0);
    }
  }
  // Tested after the trace output, so with tracing on the chain is dumped even when there is no
  // module to name.
  if (immediateLevel(m)) return;
  if (quiet == 0) {
    hkMsgPut(178, 107, static_cast<const char*>(m->name));
    putPosition(s);
    hkPrintLineEnd(0);
  }
  // Each step names the caller and the statement in it that made the call. If immediate code runs
  // A, A calls B and B fails, the lines are B at s, then A at B's callStmt, and the walk stops
  // before the immediate level. A nonzero quiet drops just the first of these.
  for (ModuleRec* callee = m; callee->caller != nullptr && !immediateLevel(callee->caller);
       callee = callee->caller) {
    hkMsgPut(178, 108, static_cast<const char*>(callee->caller->name));
    putPosition(callee->callStmt);
    hkPrintLineEnd(0);
  }
  endLine(cs);
}

// qorshownames lists whatever curScope points at, so the pointer is moved to the global root and
// then to each module's symbol root. It must be put back at the end, or later lookups would run in
// the last module's scope.
void qorshownamesall() {
  CoreState* cs = qorstate();
  ValueDesc** saved = cs->curScope;
  cs->curScope = &cs->globalRoot;
  hkPrintf("Global");
  qorshownames(1);
  for (ModuleRec* m = cs->modules; m != nullptr; m = m->next) {
    if (m->symRoot == nullptr) continue;
    cs->curScope = &m->symRoot;
    hkPrintf("Module %32s", static_cast<const char*>(Name33(m->name).text));
    qorshownames(1);
  }
  cs->curScope = saved;
}
