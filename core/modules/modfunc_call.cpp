// Calls of a function of a function module: one call through the host,
// with the operation's argument values; the function creates its outputs
// by output number through the core service vector.
#include <cstring>

#include "core/modules/call_frames.h"
#include "core/link/handlers.h"
#include "core/link/listing.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/zattn.h"

namespace {

// Arguments passed from a stack array; a longer call takes work memory.
constexpr int32_t kStackArgs = 64;

bool temporaryName(const char* n) { return n != nullptr && n[0] >= 1 && n[1] == '#'; }

// A CALL whose result arguments are expressions loses those results: warn,
// and go on with the call.
void checkResultArguments(CoreState* cs, OpRec* op) {
  StmtRec* s = cs->curStmt;
  if (s == nullptr || op->next != nullptr || s->ops == op) return;
  if (!((s->kind == STMT_CALL || s->kind == STMT_RUN) && s->targetModule == nullptr)) return;
  for (int32_t i = 0; i < op->nres; ++i) {
    const OperandSlot& r = op->slots[i];
    if (r.value != nullptr && temporaryName(r.value->name)) {
      hkMessage(176, 72, qoropname(op));
      cs->msgNo = RC_WARNED;
      return;
    }
  }
}

}  // namespace

int32_t qorxfcall(OpRec* op, CoreState* cs, int32_t) {
  if (op->name[0] != '%') return RC_CALLFAIL;
  auto* cb = static_cast<CallBlock*>(qoropcallee(op));
  if (cb == nullptr || cb->funcCode == 0) return RC_CALLFAIL;
  checkResultArguments(cs, op);
  int32_t narg = op->narg;
  if (narg < 0) narg = 0;
  if (op->nres + narg > op->capacity) narg = op->capacity - op->nres;
  ValueDesc* local[kStackArgs];
  void* work = nullptr;
  ValueDesc** args = local;
  if (narg > kStackArgs) {
    args = static_cast<ValueDesc**>(qortmpget(&work, static_cast<int64_t>(sizeof(ValueDesc*)) * narg));
    if (args == nullptr) return RC_NOMEM;
  }
  for (int32_t k = 0; k < narg; ++k) args[k] = op->slots[op->nres + k].value;
  int32_t count = narg;
  if (cs->traceOn != 0) {
    hkPrintf("xf qor code=%ld narg=%d name=%32b arg=%p tonarg=%p", static_cast<int64_t>(cb->funcCode), narg,
             static_cast<const char*>(cb->name), static_cast<const void*>(args),
             static_cast<const void*>(&count));
  }
  int32_t rc = hkModuleFuncCall(hkTaskHandle(), cb->funcCode, args, &count);
  // A call that BREAK or an end signal stopped ends quietly; it is said here.
  if (rc == RC_NOREPORT && zattnask()) zattnstopped(cb->name);
  qortmpfree(&work);
  // A frame value lent to operand slot 1 goes back to its frame.
  qorcallslotreset(cs);
  return rc;
}
