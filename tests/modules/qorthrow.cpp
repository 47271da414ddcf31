// Test module: raises the two unwind types from inside an RTLD_LOCAL
// module, so the test can catch each by its own type. The token passed
// to mcn_main selects what to throw.
#include <cstdint>

#include "host/hostblock.h"
#include "host/unwind.h"
#include "protocol/image.h"

namespace {
int marker;
}

extern "C" int zdllentry() { return 1; }

extern "C" __attribute__((visibility("default"))) ImageInfo* mcn_main(HostBlock*, void* token) {
  auto what = reinterpret_cast<intptr_t>(token);
  if (what == 1) throw HkMathResume(&marker);
  if (what == 2) throw HkStepAbort(1012);
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) void hkvercn1(void*) {}
