#include "core/step/neighbours.h"

#include <cstring>

#include "core/step/state.h"
#include "host/hkfile.h"
#include "host/hkinstance.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"
#include "protocol/value.h"

// The error "%s is not available in this system." for what a user asks of
// a part the system does not build.
void qornotavailable(const char* what) { hkMessage(179, 10, what); }

