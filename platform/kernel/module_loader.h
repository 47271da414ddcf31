// Loading deliverables by module name.
//
// A module name maps to a file only through a fixed rule: the blank-padded
// name is trimmed and lower-cased and must be [a-z0-9_]{1,8}; the file is
// <module directory>/<name>.so, where the module directory is the one that
// holds the running program (never the current directory or a search path).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/image.h"

// The directory of the running program, from /proc/self/exe.
std::string hkProgramDirectory();

// The installation root: the parent of the program's directory ("" when
// unknown). The R interface script lies under it.
std::string hkInstallRoot();

// Sets an extra directory searched before the program's own (the test
// runner's option for tests/modules); empty clears it.
void hkModuleDirectorySet(const std::string& dir);

// The module names of the files in the extra directory ("name.so" whose
// name passes the module-name rule); empty without one.
std::vector<std::string> hkExtraModuleNames();

// Sets the directory of the system's own modules (tests; empty: the
// directory of the running program).
void hkModuleHomeSet(const std::string& dir);

// Maps a module name to its file name ("vyxqkr.so"); empty when refused.
std::string hkModuleFileName(std::string_view name);

// A loaded module: its handle and its two exports.
struct HkLoadedModule {
  void* handle = nullptr;
  McnMainFn mcnMain = nullptr;
  HkVercn1Fn vercn1 = nullptr;
  std::string path;
};

// Loads a module by name. Returns 0, or a negative status: -1 the name is
// refused, -2 no such file, -3 the file cannot be loaded, -4 it lacks the
// two exports. `error` receives the reason.
int32_t hkModuleOpen(std::string_view name, HkLoadedModule& out, std::string& error);

// Unloads a module opened by hkModuleOpen.
void hkModuleClose(HkLoadedModule& module);
