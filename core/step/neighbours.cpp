#include "core/step/neighbours.h"

#include <cstring>

#include "core/step/state.h"
#include "host/hkfile.h"
#include "host/hkinstance.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"
#include "protocol/value.h"

namespace {

// The error "%s is not available in this system." for what a user asks of
// a part the system does not build.
constexpr int32_t kNotAvailableGroup = 179;
constexpr int32_t kNotAvailableNumber = 10;

// A statement that is not available fails after its message.
void statementNotAvailable(const char* what) {
  qornotavailable(what);
  CoreState* cs = qorstate();
  if (cs != nullptr && cs->msgNo == 0) cs->msgNo = RC_MSGISSUED;
}

}  // namespace

void qornotavailable(const char* what) { hkMessage(kNotAvailableGroup, kNotAvailableNumber, what); }

int32_t qorpackage(SlistRec*) {
  statementNotAvailable("The PACKAGE statement");
  return 0;
}
