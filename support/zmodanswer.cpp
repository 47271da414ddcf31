/*
 * Builds the reply to a module request in one block of the host's answer pool, holding either a
 * count and a table pointer or a copy of the callbacks.
 */
#include "support/zmodanswer.h"

#include <cstddef>
#include <cstring>

#include "host/hostblock.h"
#include "host/hksupervisor.h"

void* zmodanswer(int32_t request, uint32_t count, const FuncDesc* table, const ModuleFn* callbacks) {
  if (request != MH_DESCRIBE && request != MH_CALLBACKS) return nullptr;
  HkPool* pool = zhostblock != nullptr ? zhostblock->answerPool : nullptr;
  uint64_t size = request == MH_DESCRIBE ? sizeof(FuncTableAnswer) : callbackAnswerSize(count);
  // A missing host block or pool is treated like a refused allocation.
  void* block = pool != nullptr ? hkPoolAlloc(pool, size, MH_ANSWER_FLAGS) : nullptr;
  if (block == nullptr) {
    hkAbort(HK_END_NO_MEMORY, 0);
  }
  if (request == MH_DESCRIBE) {
    auto* a = static_cast<FuncTableAnswer*>(block);
    a->count = count;
    // Only the pointer is stored, so the table must outlive the answer.
    a->table = table;
    return a;
  }
  // The callbacks follow the answer's first word.
  if (count > 0) std::memcpy(static_cast<char*>(block) + offsetof(CallbackAnswer, fn), callbacks, sizeof(ModuleFn) * count);
  return block;
}
