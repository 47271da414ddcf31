// What deliverables register with the host: service vectors (components
// 143 to 147, kept as they lie: 32 zero bytes, then the entries; slot k
// reaches entry k-1), names, and the functions of bound function modules
// that the name lookup finds.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/funcmodule.h"

int32_t hkVectorRegisterImpl(uint32_t id, const void* vector, void* token);
int32_t hkVectorUnregisterImpl(uint32_t id);
// Unregisters every vector that a module (by its token) registered.
void hkVectorsReleaseOwner(const void* token);
// The vector registered under id, or null.
const void* hkVectorFind(uint32_t id);

int32_t hkNameRegisterImpl(uint32_t id, const char* name8, int32_t flag);
// The name registered under id ("" when none).
std::string hkNameRegistered(uint32_t id);

// A function of a bound module, found by name through the lookup.
struct HkFuncEntry {
  std::string name;  // upper case, as the module's FuncDesc names it
  HostFuncInfo info;
  ModuleFn fn;
  const void* owner;  // the module's token
  uint32_t argTypes;  // the FuncDesc's argument type groups, 3 bits per argument
};

// Adds a function; returns its code (from 1).
int32_t hkFuncAdd(const HkFuncEntry& f);
// The function of a code, or null.
const HkFuncEntry* hkFuncByCode(int32_t code);
// The code of a name (compared without regard to case), or 0.
int32_t hkFuncFind(const char* name, int32_t length);
// Drops the functions of a module.
void hkFuncsReleaseOwner(const void* token);

// Forgets every registration (between steps).
void hkRegistryReset();
