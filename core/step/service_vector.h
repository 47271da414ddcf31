// The core service vector that the procedure entry registers.
#pragma once

#include "protocol/servicevector.h"

extern ServiceVector qorservicevector;
