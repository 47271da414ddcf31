/*
 * Runs the data set, file and window statements by passing each one to an entry of a separately
 * loaded module. qorexstmtmodule picks the family by statement kind; the family's function loads
 * its module if the handle in the CoreState is still null, then calls through that module's
 * service vector. A failed load has already issued its messages, so callers only decide what the
 * step does next. Data set statements and INPUT can feed a result code back to the step, while the
 * other file statements and the window statements report none here.
 */
#include "core/modules/stmt_modules.h"

#include "core/exec/exec_internal.h"
#include "core/link/handlers.h"
#include "core/step/neighbours.h"
#include "core/storage/storage.h"
#include "core/step/state.h"
#include "host/hkcall.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "protocol/servicevector.h"

namespace {

// Entries of the window and file modules' vectors (components 145, 146).
enum WindowEntry : int { WIN_WINDOW = 1, WIN_DISPLAY = 3 };
enum FileEntry : int { FILE_OPEN = 1, FILE_INPUT = 2, FILE_PUT = 3, FILE_CLOSE = 4 };
using QorModStmtFn = int32_t(StmtRec* s);

// The statements of the file and window modules, by kind (the keyword
// field holds only 8 characters).
const char* statementWord(uint8_t kind) {
  switch (kind) {
    case STMT_INFILE: return "INFILE";
    case STMT_INPUT: return "INPUT";
    case STMT_FILE: return "FILE";
    case STMT_PUT: return "PUT";
    case STMT_CLOSEFILE: return "CLOSEFILE";
    case STMT_WINDOW: return "WINDOW";
    case STMT_DISPLAY: return "DISPLAY";
    default: return "The statement";
  }
}

// `delivered`: the module is part of this system. Without its file, a
// module that is not (the file and window modules) is named as such
// instead of by the host's status.
int32_t load(const char* name8, void** handle, const char* facility, bool delivered) {
  CoreState* cs = qorstate();
  int32_t rc = hkModuleLoad(name8, 0, 0, handle);
  if (rc >= 0) return 1;
  hkMessage(178, 71, facility);
  // The more specific message names the running statement, so it needs a current one; a load made
  // outside any statement falls back to the host's status report.
  if (!delivered && rc == HK_ERR_NOT_FOUND && cs->curStmt != nullptr) {
    hkMessage(179, 1341, statementWord(cs->curStmt->kind), facility);
  } else {
    hkStatusReport(0, rc);
  }
  // Set on both failure paths, so the status is the same whichever message was chosen.
  cs->msgNo = RC_HOSTERR;
  return 0;
}

int32_t dsEntry(int entry, StmtRec* s) { return hkCall<QorDsStmtFn>(HK_VEC_DATASET, svcslot(entry), s); }

// The data set statements, by kind: the vector entry and whether 300 ends
// the run.
void dataSetStatement(ExecState& ex, StmtRec* s) {
  CoreState* cs = ex.cs;
  uint8_t k = s->kind;
  if (k == STMT_SAVE) {
    // The open storage catalog is closed before the update entry runs.
    if (cs->storCat.handle != nullptr) qorstorclose(&cs->storCat);
    // SAVE does not load the module: if no earlier statement did, it reports 1, the same code a
    // failed load gives below.
    qorexdataresult(ex, cs->dsModule != nullptr ? dsEntry(DSV_UPDATE, s) : 1);
    return;
  }
  // Marked before the load, so the flag is set even when the module cannot be loaded.
  if (k == STMT_READ || k == STMT_FIND || k == STMT_LIST || k == STMT_REPLACE || k == STMT_DELETE) {
    cs->dataRead = 1;
  }
  // SORT and SUMMARY never pass a result on, neither after a failed load nor after the call.
  bool ignored = k == STMT_SORT || k == STMT_SUMMARY;
  if (cs->dsModule == nullptr && qordsmodload(0) == 0) {
    if (!ignored) qorexdataresult(ex, 1);
    return;
  }
  int entry;
  switch (k) {
    case STMT_SORT: entry = DSV_SORT; break;
    case STMT_SUMMARY: entry = DSV_SUMMARY; break;
    case STMT_READ: case STMT_FIND: case STMT_LIST: entry = DSV_READ; break;
    case STMT_APPEND: case STMT_REPLACE: case STMT_DELETE: case STMT_INDEX: case STMT_PURGE:
      entry = DSV_UPDATE;
      break;
    default: entry = DSV_OPEN; break;
  }
  int32_t rc = dsEntry(entry, s);
  if (ignored) return;
  // RC_ENDRUN ends the step only outside the read entry. From READ, FIND or LIST it goes to
  // qorexdataresult like any other code.
  if (rc == RC_ENDRUN && entry != DSV_READ) {
    qorexendstep(ex, s);
    return;
  }
  qorexdataresult(ex, rc);
}

// Only INPUT takes part in the data-result handling: it alone sets dataRead, and it alone reports
// a failed load (as 1) or the entry's return code. For the other four kinds the return code is
// dropped.
void fileStatement(ExecState& ex, StmtRec* s) {
  CoreState* cs = ex.cs;
  bool input = s->kind == STMT_INPUT;
  if (input) cs->dataRead = 1;
  if (cs->fileModule == nullptr && qorfilemodload(0) == 0) {
    if (input) qorexdataresult(ex, 1);
    return;
  }
  int entry = input ? FILE_INPUT
              : s->kind == STMT_PUT ? FILE_PUT
              : s->kind == STMT_CLOSEFILE ? FILE_CLOSE
                                          : FILE_OPEN;
  int32_t rc = hkCall<QorModStmtFn>(HK_VEC_FILE, svcslot(entry), s);
  if (input) qorexdataresult(ex, rc);
}

void windowStatement(ExecState& ex, StmtRec* s) {
  CoreState* cs = ex.cs;
  // After a failed load the statement is skipped, and the next window statement tries again if the
  // handle is still null.
  if (cs->winModule == nullptr && qorwinmodload(0) == 0) return;
  hkCall<QorModStmtFn>(HK_VEC_WINDOW, svcslot(s->kind == STMT_WINDOW ? WIN_WINDOW : WIN_DISPLAY), s);
}

}  // namespace

int32_t qordsmodload(int32_t) {
  CoreState* cs = qorstate();
  if (load("VYXQMI  ", &cs->dsModule, "I/O", true) == 0) return 0;
  // Runs after each successful load, and only then, since the call goes through the vector of the
  // module just loaded.
  hkCall<QorDsWhereMapsFn>(HK_VEC_DATASET, svcslot(DSV_WHEREMAPS));
  return 1;
}

int32_t qorwinmodload(int32_t) { return load("VYXQMD  ", &qorstate()->winModule, "WINDOW", false); }

int32_t qorfilemodload(int32_t) { return load("VYXQMF  ", &qorstate()->fileModule, "FILE", false); }

// Can run before any data set statement has, so it loads the module itself; a failed load becomes
// the call's own failure code.
int32_t qorbidslib(OpRec* op, CoreState* cs, int32_t) {
  if (cs->dsModule == nullptr && qordsmodload(0) == 0) return RC_CALLFAIL;
  return hkCall<QorDsContentsFn>(HK_VEC_DATASET, svcslot(DSV_CONTENTS), op);
}

void qorexstmtmodule(ExecState& ex, StmtRec* s) {
  switch (s->kind) {
    case STMT_INFILE: case STMT_INPUT: case STMT_FILE: case STMT_PUT: case STMT_CLOSEFILE:
      fileStatement(ex, s);
      return;
    case STMT_WINDOW: case STMT_DISPLAY:
      windowStatement(ex, s);
      return;
    default:
      dataSetStatement(ex, s);
      return;
  }
}
