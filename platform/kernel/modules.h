// The modules of a step: loaded by name, kept until the step ends, then
// unloaded in reverse order (their vectors and functions unregistered
// first). The handle a deliverable receives, and the token its mcn_main
// is given, is the module's record.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/module_loader.h"
#include "protocol/funcmodule.h"
#include "protocol/image.h"

struct HkModuleRecord {
  std::string name;  // lower case, trimmed
  HkLoadedModule lib;
  ImageInfo* image = nullptr;
  bool bound = false;  // a function module whose answers were read
  FuncTableAnswer* table = nullptr;
  CallbackAnswer* callbacks = nullptr;
};

// Loads a module by name and runs its mcn_main (or finds it loaded).
// 0, or a negative host status with the reason kept for hkStatusReport.
int32_t hkModuleAcquire(const char* name, int32_t length, HkModuleRecord** out);

// (39,146): loads a statement module and runs its entry.
int32_t hkModuleLoadImpl(const char* name8, int32_t a, int32_t b, void** handle);
// (47,8): binds a function module: reads its MH_DESCRIBE and MH_CALLBACKS
// answers and registers its functions.
int32_t hkModuleBindImpl(void* task, const char* name);
// (47,7): calls a registered function.
int32_t hkModuleFuncCallImpl(void* task, int32_t code, void* args, void* result);
// (39,27): the name lookup of the host's registry.
int32_t hkNameLookupImpl(void* task, const char* name, int32_t length, int32_t kind, void* info,
                         int32_t* code);

// Unloads every module of the step.
void hkModulesUnloadAll();
// Number of modules loaded.
int32_t hkModulesLoaded();
