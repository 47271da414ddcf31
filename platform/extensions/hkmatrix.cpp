// The external matrix library extension. Its interface offers the work
// heap of the step's values (word 12) and the library that runs offloaded
// operations on them (hkmatrix_lib.h).
#include "platform/extensions/hkmatrix_lib.h"
#include "platform/extensions/registry.h"
#include "host/hksupervisor.h"
#include "platform/kernel/memory.h"

namespace {

void hkmatrixClose(HkPlatformExtension* ext) {
  auto* heap = static_cast<HkHeap*>(ext->iface.word[HK_HKMATRIX_WORK_HEAP]);
  if (heap != nullptr) hkHeapRelease(heap);
  ext->iface.word[HK_HKMATRIX_WORK_HEAP] = nullptr;
  hkmLibUninstall(ext->iface.word);
}

}  // namespace

int32_t hkmatrixOpen(HkPlatformExtension* ext, void*) {
  HkHeap* heap = hkHeapNew("work heap");
  if (heap == nullptr) return HK_ERR_NO_MEMORY;
  ext->iface.word[HK_HKMATRIX_WORK_HEAP] = heap;
  hkmLibInstall(ext->iface.word);
  ext->close = &hkmatrixClose;
  return 0;
}
