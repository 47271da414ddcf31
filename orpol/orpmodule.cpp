// Entry of the orthogonal polynomial module.
#include "orpol/orpmodule.h"

void* zorpmodhandler(int32_t request) {
  (void)request;
  return nullptr;
}
