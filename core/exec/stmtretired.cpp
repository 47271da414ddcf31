// The statement kind that no keyword makes any more.
#include "core/exec/exec.h"
#include "core/step/state.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"

void qorstmtretired() {
  hkMessage(177, 155);
  if (CoreState* cs = qorstate()) cs->msgNo = RC_HOSTERR;
}
