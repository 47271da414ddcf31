// The solver extension. The module puts its threshold callback into word 10
// of the interface; the solvers come with the operations that use them.
#include "platform/extensions/registry.h"

int32_t qorsolveOpen(HkPlatformExtension* ext, void*) {
  ext->iface.word[HK_QORSOLVE_THRESH_CB] = nullptr;
  return 0;
}
