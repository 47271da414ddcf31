// libFuzzer target over the reader of the exchange files R writes: any
// bytes are parsed and every block's values are decoded as the import
// does; the reader answers 0 or a failure and never reads outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/rbridge/rbridge.h"
#include "platform/kernel/host.h"
#include "platform/kernel/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HkHeap* heap = [] {
    zhostblock = hkHostInit();
    zhostinstance = zhostblock->instance;
    return hkHeapNew("KRBX fuzz");
  }();
  auto* bytes = static_cast<char*>(std::malloc(size > 0 ? size : 1));
  if (size > 0) std::memcpy(bytes, data, size);
  KrbxFile f{};
  const char* why = "";
  if (zkrbxparse(heap, bytes, static_cast<int64_t>(size), &f, &why) == 0) {
    volatile double sink = 0;
    for (int32_t b = 0; b < f.blockCount; ++b) {
      const KrbxColRec& c = f.blocks[b];
      if (c.kind == KRBX_KIND_CHAR) {
        const char* s = c.values;
        for (int32_t i = 0; i < f.valueCount; ++i) s += std::strlen(s) + 1;
        continue;
      }
      for (int32_t i = 0; i < f.valueCount; ++i) {
        if (c.elementLength == 8) {
          uint64_t v;
          std::memcpy(&v, c.values + 8 * static_cast<int64_t>(i), 8);
          sink = sink + zkrbxfromfile(v, c.kind);
        } else {
          int32_t v;
          std::memcpy(&v, c.values + 4 * static_cast<int64_t>(i), 4);
          sink = sink + zkrbxfromint(v, c.kind);
        }
      }
    }
    if (f.blocks != nullptr) hkHeapFree(heap, f.blocks);
  }
  std::free(bytes);
  return 0;
}
