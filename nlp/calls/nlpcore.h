// The core's services as the optimization module reaches them: through the
// core service vector (host component 147), never by linking the core.
#pragma once

#include <cstdint>

#include "host/hkcall.h"
#include "protocol/servicevector.h"

struct CoreState;
struct ModuleRec;
struct ModuleCall;
struct ValueDesc;

namespace nlpcore {

template <typename Fn, typename... A>
inline auto call(int entry, A... args) {
  return hkCall<Fn>(HK_VEC_CORE, svcslot(entry), args...);
}

inline CoreState* state() { return call<QorStateFn>(CSV_STATE); }

// Rows, columns, element length (-8 numeric) and data of a value; a null
// value reads as 0 x 0.
inline void valdims(ValueDesc* v, int32_t* rows, int32_t* cols, int32_t* elemLen, void** data) {
  call<QorValDimsFn>(CSV_VALDIMS, v, rows, cols, elemLen, data);
}

inline ModuleRec* modfind(const char* name32, int32_t nparams) {
  return call<QorModFindFn>(CSV_MODFIND, name32, nparams);
}

inline double* resnum(int32_t k, int32_t rows, int32_t cols) {
  return call<QorResNumFn>(CSV_RESNUM, k, rows, cols);
}

inline void callset(ModuleCall* frame) { call<QorCallSetFn>(CSV_CALLSET, frame); }

inline void tmpfree(void** cell) { call<QorTmpFreeFn>(CSV_TMPFREE, cell); }

}  // namespace nlpcore
