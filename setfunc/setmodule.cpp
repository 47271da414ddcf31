// Entry of the set function module.
#include "setfunc/setmodule.h"

void* zsetmodhandler(int32_t request) {
  (void)request;
  return nullptr;
}
