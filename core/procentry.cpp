// Entry of the language core: the host runs it once per procedure step.
#include "core/procentry.h"

int32_t qorprocentry() {
  return 0;
}
