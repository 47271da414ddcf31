// Loading language modules by name, binding function modules and calling
// their functions, and the host's registry of function names.
#pragma once

#include <cstdint>

#include "host/hkcall.h"
#include "host/hksupervisor.h"
#include "protocol/funcmodule.h"

constexpr int HK_SLOT_MODULE_FUNC_CALL = 7;  // component 47
constexpr int HK_SLOT_MODULE_BIND = 8;       // component 47

using HkModuleLoadFn = int32_t(const char* name8, int32_t a, int32_t b, void** handle);
using HkModuleBindFn = int32_t(void* task, const char* name8);
using HkModuleFuncCallFn = int32_t(void* task, int32_t code, void* args, void* result);
using HkNameLookupFn = int32_t(void* task, const char* name, int32_t length, int32_t kind,
                               void* info, int32_t* code);

// Loads a statement module by its 8-character name: the host calls its
// mcn_main and its entry, and stores the module's handle in *handle.
// Returns 0 or more, or a negative status (nothing stored).
inline int32_t hkModuleLoad(const char* name8, int32_t a, int32_t b, void** handle) {
  return hkCall<HkModuleLoadFn>(HK_SUPERVISOR, HK_SLOT_MODULE_LOAD, name8, a, b, handle);
}

// Binds a function module by name (8 characters and a NUL): loads it, reads
// its MH_DESCRIBE and MH_CALLBACKS answers and registers its functions.
// 0 when bound; negative otherwise.
inline int32_t hkModuleBind(void* task, const char* name) {
  return hkCall<HkModuleBindFn>(HK_MODULE_CALL, HK_SLOT_MODULE_BIND, task, name);
}

// Calls function `code` of the registry. For a function of a bound module,
// args is the array of input ValueDesc pointers and result the address of
// the input count; the result is the function's RC_ code.
inline int32_t hkModuleFuncCall(void* task, int32_t code, void* args, void* result) {
  return hkCall<HkModuleFuncCallFn>(HK_MODULE_CALL, HK_SLOT_MODULE_FUNC_CALL, task, code, args,
                                    result);
}

// Looks a name up in the host's registry. kind: 'U' function, 'B' CALL
// routine, 'F' format, 'I' informat. 0 when found: *info (a HostFuncInfo
// for 'U' and 'B') and *code are filled; negative when not found.
inline int32_t hkNameLookup(void* task, const char* name, int32_t length, int32_t kind, void* info,
                            int32_t* code) {
  return hkCall<HkNameLookupFn>(HK_SUPERVISOR, HK_SLOT_NAME_LOOKUP, task, name, length, kind,
                                info, code);
}

// The task handle that deliverables pass to services.
inline void* hkTaskHandle() { return zhostblock->task != nullptr ? zhostblock->task->handle : nullptr; }
