// The external matrix library extension. Its interface offers the work
// heap of the step's values (word 12) and the library's last error kind
// (word 13); the numeric operations come with the operations that use them.
#include "platform/extensions/registry.h"
#include "host/hksupervisor.h"
#include "platform/kernel/memory.h"

namespace {

void hkmatrixClose(HkPlatformExtension* ext) {
  auto* heap = static_cast<HkHeap*>(ext->iface.word[HK_HKMATRIX_WORK_HEAP]);
  if (heap != nullptr) hkHeapRelease(heap);
  ext->iface.word[HK_HKMATRIX_WORK_HEAP] = nullptr;
}

}  // namespace

int32_t hkmatrixOpen(HkPlatformExtension* ext, void*) {
  HkHeap* heap = hkHeapNew("work heap");
  if (heap == nullptr) return HK_ERR_NO_MEMORY;
  ext->iface.word[HK_HKMATRIX_WORK_HEAP] = heap;
  ext->close = &hkmatrixClose;
  return 0;
}
