// Entry of the orthogonal polynomial module.
#include "orpol/orpmodule.h"

#include "orpol/orpol.h"
#include "support/zmodanswer.h"

// Every argument numeric: 3 bits each from the lowest.
constexpr uint32_t kAllNumeric = AT_NUMERIC | (AT_NUMERIC << AT_BITS) | (AT_NUMERIC << (2 * AT_BITS));
static_assert(kAllNumeric == 0x49);

const FuncDesc OrpolFunctionTable[1] = {
    {"ORPOL", 1, 3, FD_LETTER_MODULE, FD_FUNCTION, kAllNumeric},
};

void* zorpmodhandler(int32_t request) {
  static constexpr ModuleFn kCallbacks[1] = {&zorpol};
  if (request == MH_DESCRIBE) return zmodanswer(request, 1, OrpolFunctionTable, nullptr);
  if (request == MH_CALLBACKS) return zmodanswer(request, 1, nullptr, kCallbacks);
  return nullptr;
}
