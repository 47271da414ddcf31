// Handlers, element kernels and statement routines whose families are not
// built yet. Each handler issues the numbered error that the operation is
// not available, naming it, and fails; the evaluator then reports the
// operation and its arguments and the statement stops.
//
// The author of a family deletes its block here and defines its handlers
// in a file of the family's own; the dispatch tables need no change.
#include "core/link/handlers.h"
#include "core/step/neighbours.h"
#include "core/step/state.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"

namespace {

// The operation's name; a call keeps the callee's in its CallBlock.
[[maybe_unused]] const char* opName(const OpRec* op) {
  if (op->name[0] == '%') {
    const auto* callee = static_cast<const char*>(qoropcallee(op));
    if (callee != nullptr) return callee + 8;
  }
  return op->name;
}

[[maybe_unused]] int32_t pending(const OpRec* op) {
  hkMessage(179, 110, opName(op));
  return RC_MSGISSUED;
}

}  // namespace


// ---- Printing, storage, packages, tables, lists, R, data sets ------------------

