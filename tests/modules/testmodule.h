// What every test module shares with the host's loader: the answers to the
// describe and callback requests, and the three exported entries.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "protocol/funcmodule.h"
#include "protocol/image.h"

namespace testmodule {

// Answers MH_DESCRIBE with the function table and MH_CALLBACKS with the
// callbacks in the table's order, from the host's answer pool; any other
// request has no answer.
inline void* answer(int32_t request, FuncDesc* funcs, const ModuleFn* callbacks, int count) {
  HkPool* pool = zhostblock->answerPool;
  if (request == MH_DESCRIBE) {
    auto* a = static_cast<FuncTableAnswer*>(hkPoolAlloc(pool, sizeof(FuncTableAnswer), MH_ANSWER_FLAGS));
    if (a == nullptr) hkAbort(1016, 0);
    a->count = count;
    a->table = funcs;
    return a;
  }
  if (request == MH_CALLBACKS) {
    auto* a = static_cast<CallbackAnswer*>(hkPoolAlloc(pool, callbackAnswerSize(count), MH_ANSWER_FLAGS));
    if (a == nullptr) hkAbort(1016, 0);
    for (int k = 0; k < count; ++k) a->fn[k] = callbacks[k];
    return a;
  }
  return nullptr;
}

}  // namespace testmodule

// The loader's entries over the module's image record: the host block and
// token kept for the callbacks, an empty version record.
#define QOR_TEST_MODULE_EXPORTS(imageRecord)                                                        \
  extern "C" int zdllentry() { return 1; }                                                          \
  extern "C" __attribute__((visibility("default"))) ImageInfo* mcn_main(HostBlock* host, void* token) { \
    zhostblock = host;                                                                              \
    zmoduletoken = token;                                                                           \
    zhostinstance = host != nullptr ? host->instance : nullptr;                                     \
    return &(imageRecord);                                                                          \
  }                                                                                                 \
  extern "C" __attribute__((visibility("default"))) void hkvercn1(void* buffer) {                  \
    std::memset(buffer, 0, sizeof(VersionRecord));                                                  \
  }
