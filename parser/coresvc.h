// The core services the parser module uses, reached only through the core
// service vector (host component 147; slot k calls entry k - 1).
#pragma once

#include <cstdint>

#include "host/hkcall.h"
#include "protocol/servicevector.h"

template <typename Fn, typename... A>
inline auto qorcoresvc(int entry, A... args) {
  return hkCall<Fn>(HK_VEC_CORE, svcslot(entry), args...);
}

inline CoreState* qorstate() { return qorcoresvc<QorStateFn>(CSV_STATE); }

// Zero-filled step memory; never null (an exhausted pool ends the step).
inline void* qormemget(int32_t n) { return qorcoresvc<QorMemGetFn>(CSV_MEMGET, n); }
inline void qormemfree(void* block, int32_t n) {
  qorcoresvc<QorMemFreeFn>(CSV_MEMFREE, block, n);
}

inline ValueDesc* qorvalnew(const char* name, int32_t len) {
  return qorcoresvc<QorValNewFn>(CSV_VALNEW, name, len);
}

// Work memory for value data: stores the block in *cell; null when refused.
inline void* qortmpget(void** cell, int64_t n) {
  return qorcoresvc<QorTmpGetFn>(CSV_TMPGET, cell, n);
}
inline void qortmpfree(void** cell) { qorcoresvc<QorTmpFreeFn>(CSV_TMPFREE, cell); }
inline void qorptrtake(void** from, void** to) {
  qorcoresvc<QorPtrTakeFn>(CSV_PTRTAKE, from, to);
}

inline void qorslistfree(SlistRec* first) { qorcoresvc<QorSlistFreeFn>(CSV_SLISTFREE, first); }
inline void qoropfree(OpRec* op, int32_t freeLiterals) {
  qorcoresvc<QorOpFreeFn>(CSV_OPFREE, op, freeLiterals);
}
inline void qoroplistfree(OpRec* first, int32_t freeLiterals) {
  qorcoresvc<QorOpListFreeFn>(CSV_OPLISTFREE, first, freeLiterals);
}
inline void qormodsymfree(ModuleRec* m) { qorcoresvc<QorModSymFreeFn>(CSV_MODSYMFREE, m); }
inline void qormodstmtfree(ModuleRec* m) { qorcoresvc<QorModStmtFreeFn>(CSV_MODSTMTFREE, m); }

inline void qorstmtlist(StmtRec* s) { qorcoresvc<QorStmtListFn>(CSV_STMTLIST, s); }
inline void qormodlist() { qorcoresvc<QorModListFn>(CSV_MODLIST); }

// Links the statements of a module: 0 linked, 1 errors.
inline int32_t qorresolve(ModuleRec* m) { return qorcoresvc<QorResolveFn>(CSV_RESOLVE, m); }
