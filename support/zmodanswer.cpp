#include "support/zmodanswer.h"

#include "host/hostblock.h"
#include "host/hksupervisor.h"

namespace {

// End code of a refused answer block.
constexpr int32_t kAbortNoMemory = 1016;

void* answerBlock(uint64_t bytes) {
  void* block = hkPoolAlloc(zhostblock->answerPool, bytes, HK_POOL_ANSWER);
  if (block == nullptr) hkAbort(kAbortNoMemory, 0);
  return block;
}

}  // namespace

void* zmodanswer(int32_t request, int32_t count, const FuncDesc* table, const ModuleFn* callbacks) {
  if (request == MH_DESCRIBE) {
    auto* a = static_cast<FuncTableAnswer*>(answerBlock(sizeof(FuncTableAnswer)));
    a->count = static_cast<uint32_t>(count);
    a->table = table;
    return a;
  }
  if (request == MH_CALLBACKS) {
    size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    auto* a = static_cast<CallbackAnswer*>(answerBlock(callbackAnswerSize(n)));
    for (size_t k = 0; k < n; ++k) a->fn[k] = callbacks[k];
    return a;
  }
  return nullptr;
}
