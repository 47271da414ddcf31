// Entry of the robust regression and covariance module.
#include "robust/robmodule.h"

#include "host/hksupervisor.h"
#include "protocol/rc.h"
#include "robust/robcalls.h"
#include "robust/covariance/robmve.h"
#include "support/zmodanswer.h"

// Argument types, 3 bits each from the lowest.
constexpr uint32_t kNumChar = AT_NUMERIC | (AT_CHARACTER << AT_BITS);  // 0x11
// One 3-bit field per argument, the first lowest: three numeric ones give 1 + 8 + 64 = 0x49.
constexpr uint32_t kNum3 = AT_NUMERIC | (AT_NUMERIC << AT_BITS) | (AT_NUMERIC << (2 * AT_BITS));
constexpr uint32_t kNum4 = kNum3 | (AT_NUMERIC << (3 * AT_BITS));
// Stops the build if the type codes or the field width change, since the packed words would then
// no longer match.
static_assert(kNumChar == 0x11 && kNum3 == 0x49 && kNum4 == 0x249);

// The row order must stay that of kCallbacks in zrobmodhandler, because the two arrays are paired
// by position alone.
const FuncDesc RobustFunctionTable[ROB_FUNCTIONS] = {
    {"MAD*", 1, 2, FD_LETTER_MODULE, FD_FUNCTION, kNumChar},
    {"LMS", 2, 4, FD_LETTER_MODULE, FD_SUBROUTINE, kNum4},
    {"LTS", 2, 4, FD_LETTER_MODULE, FD_SUBROUTINE, kNum4},
    {"MVE", 2, 3, FD_LETTER_MODULE, FD_SUBROUTINE, kNum3},
    {"MCD", 2, 3, FD_LETTER_MODULE, FD_SUBROUTINE, kNum3},
};

// LMS and LTS share one driver, and the leading 0 or 1 selects the estimator; MVE and MCD split
// zrobcovdrv the same way.
int32_t zroblms(ValueDesc** args, int32_t* nargs) { return zroblmsdrv(0, args, *nargs); }

int32_t zroblts(ValueDesc** args, int32_t* nargs) { return zroblmsdrv(1, args, *nargs); }

int32_t zrobmve(ValueDesc** args, int32_t* nargs) { return zrobcovdrv(0, args, *nargs); }

int32_t zrobmcd(ValueDesc** args, int32_t* nargs) { return zrobcovdrv(1, args, *nargs); }

void* zrobmodhandler(int32_t request) {
  // Static storage keeps the array alive after the handler returns, as its address is passed on to
  // zmodanswer.
  static constexpr ModuleFn kCallbacks[ROB_FUNCTIONS] = {&zrobmad, &zroblms, &zroblts, &zrobmve, &zrobmcd};
  if (request == MH_DESCRIBE) return zmodanswer(request, ROB_FUNCTIONS, RobustFunctionTable, nullptr);
  if (request == MH_CALLBACKS) return zmodanswer(request, ROB_FUNCTIONS, nullptr, kCallbacks);
  return nullptr;
}
