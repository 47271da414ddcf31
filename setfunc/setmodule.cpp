// Entry of the set function module.
#include "setfunc/setmodule.h"

#include "setfunc/setfuncs.h"
#include "support/zmodanswer.h"

// Argument types, 3 bits each from the lowest; the last group covers the rest.
constexpr uint32_t kAnyAny = AT_ANY | (AT_ANY << AT_BITS);                      // 0x1B
// AT_ANY is 3 and AT_CHARACTER is 2, so the groups 011 and 010 pack to binary 010 011, 0x13.
constexpr uint32_t kAnyChar = AT_ANY | (AT_CHARACTER << AT_BITS);               // 0x13
constexpr uint32_t kNumNumChar = AT_NUMERIC | (AT_NUMERIC << AT_BITS) | (AT_CHARACTER << (2 * AT_BITS));  // 0x89
// The packed words are pinned here, so a changed AT_ value or group width stops the build instead
// of altering which arguments the functions accept.
static_assert(kAnyAny == 0x1B && kAnyChar == 0x13 && kNumNumChar == 0x89);

// A function's place in this table is its place in kCallbacks, so an entry added or moved here
// must be added or moved there too.
const FuncDesc SetFunctionTable[SET_FUNCTIONS] = {
    {"SETDIF", 2, 2, FD_LETTER_MODULE, FD_FUNCTION, kAnyAny},
    {"UNION", 1, 15, FD_LETTER_MODULE, FD_FUNCTION, kAnyAny},
    {"UNIQUE", 1, 15, FD_LETTER_MODULE, FD_FUNCTION, kAnyAny},
    {"XSECT", 1, 15, FD_LETTER_MODULE, FD_FUNCTION, kAnyAny},
    {"COUNTUNIQUE", 1, 2, FD_LETTER_MODULE, FD_FUNCTION, kAnyChar},
    {"BIN", 2, 3, FD_LETTER_MODULE, FD_FUNCTION, kNumNumChar},
    {"ELEMENT", 2, 2, FD_LETTER_MODULE, FD_FUNCTION, kAnyAny},
    {"TABULATE", 1, 2, FD_LETTER_MODULE, FD_SUBROUTINE, kAnyChar},
};

void* zsetmodhandler(int32_t request) {
  // UNION and UNIQUE share zsetunion, which is why it stands twice.
  static constexpr ModuleFn kCallbacks[SET_FUNCTIONS] = {
      &zsetdif, &zsetunion, &zsetunion, &zsetxsect, &zsetcountuniq, &zsetbin, &zsetelement, &zsettabulate,
  };
  if (request == MH_DESCRIBE) return zmodanswer(request, SET_FUNCTIONS, SetFunctionTable, nullptr);
  if (request == MH_CALLBACKS) return zmodanswer(request, SET_FUNCTIONS, nullptr, kCallbacks);
  return nullptr;
}
