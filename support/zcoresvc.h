// The core's services as a function module calls them: entry k of the
// core service vector through host component 147, slot k + 1.
#pragma once

#include <cstdint>

#include "host/hkcall.h"
#include "protocol/servicevector.h"

template <typename Fn, typename... A>
inline auto zcore(int entry, A... args) {
  return hkCall<Fn>(HK_VEC_CORE, svcslot(entry), args...);
}

inline double* zcoreresnum(int32_t k, int32_t rows, int32_t cols) {
  return zcore<QorResNumFn>(CSV_RESNUM, k, rows, cols);
}
inline char* zcorereschar(int32_t k, int32_t rows, int32_t cols, int32_t elemLen) {
  return zcore<QorResCharFn>(CSV_RESCHAR, k, rows, cols, elemLen);
}
inline void zcorevalclear(ValueDesc* v) { zcore<QorValClearFn>(CSV_VALCLEAR, v); }
inline void* zcoretmpget(void** cell, int64_t bytes) { return zcore<QorTmpGetFn>(CSV_TMPGET, cell, bytes); }
inline void zcoretmpfree(void** cell) { zcore<QorTmpFreeFn>(CSV_TMPFREE, cell); }
inline void zcoreptrtake(void** from, void** to) { zcore<QorPtrTakeFn>(CSV_PTRTAKE, from, to); }
inline CoreState* zcorestate() { return zcore<QorStateFn>(CSV_STATE); }
inline int32_t zcorevalhasmiss(ValueDesc* v) { return zcore<QorValHasMissFn>(CSV_VALHASMISS, v); }

// Work memory of one call, released when the holder goes out of scope.
class ZTmpBlock {
 public:
  ZTmpBlock() = default;
  ZTmpBlock(const ZTmpBlock&) = delete;
  ZTmpBlock& operator=(const ZTmpBlock&) = delete;
  ~ZTmpBlock() { release(); }
  // bytes of work memory (at least 1), or null when refused.
  void* get(int64_t bytes) {
    release();
    return zcoretmpget(&block_, bytes > 0 ? bytes : 1);
  }
  void release() {
    if (block_ != nullptr) zcoretmpfree(&block_);
  }
  void* data() const { return block_; }
  void** cell() { return &block_; }

 private:
  void* block_ = nullptr;
};
