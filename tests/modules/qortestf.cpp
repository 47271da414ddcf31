// Test function module: answers MH_DESCRIBE and MH_CALLBACKS like the
// system's function modules, and offers three functions:
//   TFMNARGS  returns 100 + the number of arguments given;
//   TFMOPT    returns the value of the host option LINESIZE, read through
//             the host (hkOptGetStr);
//   TFMABORT  ends the step with hkAbort(1012) from three calls deep.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "protocol/funcmodule.h"
#include "protocol/image.h"

namespace {

int32_t tfmNargs(ValueDesc**, int32_t* nargs) { return 100 + *nargs; }

int32_t tfmOpt(ValueDesc**, int32_t*) {
  int32_t length = 0;
  const char* text = hkOptGetStr("LINESIZE", &length);
  if (text == nullptr) return -1;
  char buf[16] = {};
  std::memcpy(buf, text, static_cast<size_t>(length < 15 ? length : 15));
  return static_cast<int32_t>(std::strtol(buf, nullptr, 10));
}

[[gnu::noinline]] void abortLevel3() { hkAbort(1012, 0); }
[[gnu::noinline]] void abortLevel2() { abortLevel3(); }
[[gnu::noinline]] int32_t abortLevel1() {
  abortLevel2();
  return 0;
}

int32_t tfmAbort(ValueDesc**, int32_t*) { return abortLevel1(); }

// The descriptor table lies directly before the module block.
struct Tables {
  FuncDesc funcs[3];
  ModuleBlock block;
};

void* tfmEntry(int32_t request);

Tables tables = {
    {
        {"TFMNARGS", 0, 5, FD_LETTER_MODULE, FD_FUNCTION, AT_ANY},
        {"TFMOPT", 0, 0, FD_LETTER_MODULE, FD_FUNCTION, 0},
        {"TFMABORT", 0, 1, FD_LETTER_MODULE, FD_SUBROUTINE, AT_NUMERIC},
    },
    {0, 0xFFFF, 0x400, 0x400, {'q', 'o', 'r', 't', 'e', 's', 't', 'f'}, 0,
     reinterpret_cast<ModuleEntryPoint>(&tfmEntry), MK_MODULE, 0x25D3, 1},
};

constexpr ModuleFn kCallbacks[3] = {&tfmNargs, &tfmOpt, &tfmAbort};

ImageInfo image = {
    "VYX_Image_Information=", IMAGE_MAGIC, 8, "0.1", "qortestf", "Jan 01 2024",
    &image.block, "test module", "001", &tables.block, 0,
};

void* tfmEntry(int32_t request) {
  HkPool* pool = zhostblock->answerPool;
  if (request == MH_DESCRIBE) {
    auto* a = static_cast<FuncTableAnswer*>(hkPoolAlloc(pool, sizeof(FuncTableAnswer), MH_ANSWER_FLAGS));
    if (a == nullptr) hkAbort(1016, 0);
    a->count = 3;
    a->table = tables.funcs;
    return a;
  }
  if (request == MH_CALLBACKS) {
    auto* a = static_cast<CallbackAnswer*>(hkPoolAlloc(pool, callbackAnswerSize(3), MH_ANSWER_FLAGS));
    if (a == nullptr) hkAbort(1016, 0);
    for (int k = 0; k < 3; ++k) a->fn[k] = kCallbacks[k];
    return a;
  }
  return nullptr;
}

}  // namespace

extern "C" int zdllentry() { return 1; }

extern "C" __attribute__((visibility("default"))) ImageInfo* mcn_main(HostBlock* host, void* token) {
  zhostblock = host;
  zmoduletoken = token;
  zhostinstance = host != nullptr ? host->instance : nullptr;
  return &image;
}

extern "C" __attribute__((visibility("default"))) void hkvercn1(void* buffer) {
  std::memset(buffer, 0, sizeof(VersionRecord));
}
