// The handlers of operations that do not exist for a type of argument, and
// of the retired CONVMOD. None of them touches the operation.
#include "core/link/handlers.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"

int32_t qorhdlunknown(OpRec*, CoreState*, int32_t) { return RC_NOHANDLER; }

int32_t qorhdlnochar(OpRec*, CoreState*, int32_t) { return RC_NOTNUMERIC; }

// The statement's error report adds the generic text of RC_NOHANDLER.
int32_t qorhdlnocharmsg(OpRec*, CoreState*, int32_t) {
  hkMessage(178, 79);
  return RC_NOHANDLER;
}

int32_t qorhdlnonum(OpRec*, CoreState*, int32_t) { return RC_NOTCHAR; }

int32_t qorbiconvmod(OpRec*, CoreState*, int32_t) {
  hkMessage(177, 107);
  return RC_MSGISSUED;
}
