// Entry of the data set module.
#include "dataset/dsmodule.h"

int32_t qordsentry() {
  return 0;
}
