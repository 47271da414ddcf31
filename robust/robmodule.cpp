// Entry of the robust regression and covariance module.
#include "robust/robmodule.h"

void* zrobmodhandler(int32_t request) {
  (void)request;
  return nullptr;
}
