/*
 * Turns a module name into an open shared library that has been checked for its two exports.
 * hkModuleOpen passes the name through hkModuleFileName, looks in the extra directory and then in
 * the home directory or, with none set, the program's own, and fills the caller's record once
 * every step has succeeded. The two directory strings are shared by the whole process, so they
 * must be set before the open or listing they are meant to affect.
 */
#include "platform/kernel/module_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace {
std::string extraModuleDir;
std::string homeModuleDir;
}

std::string hkProgramDirectory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminator, so the returned length bounds the string.
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string hkInstallRoot() {
  std::string dir = hkProgramDirectory();
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return std::string();
  // "/opt/x/bin" gives "/opt/x" and "/bin" gives "/"; without the special case the latter would be
  // empty, which means unknown.
  return slash == 0 ? std::string("/") : dir.substr(0, slash);
}

void hkModuleDirectorySet(const std::string& dir) { extraModuleDir = dir; }

void hkModuleHomeSet(const std::string& dir) { homeModuleDir = dir; }

std::vector<std::string> hkExtraModuleNames() {
  std::vector<std::string> names;
  if (extraModuleDir.empty()) return names;
  DIR* d = opendir(extraModuleDir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    std::string f = e->d_name;
    if (f.size() < 4 || f.compare(f.size() - 3, 3, ".so") != 0) continue;
    std::string name = f.substr(0, f.size() - 3);
    // The name must map back to the same file: "Abc.so" maps to "abc.so" and is left out, because
    // hkModuleOpen would look for the lower-case file.
    if (hkModuleFileName(name) == f) names.push_back(name);
  }
  closedir(d);
  return names;
}

std::string hkModuleFileName(std::string_view name) {
  size_t n = name.size();
  while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
  if (n == 0 || n > 8) return std::string();
  std::string file;
  for (size_t i = 0; i < n; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return std::string();
    file.push_back(c);
  }
  return file + ".so";
}

int32_t hkModuleOpen(std::string_view name, HkLoadedModule& out, std::string& error) {
  std::string file = hkModuleFileName(name);
  if (file.empty()) {
    error = "invalid module name";
    return -1;
  }
  std::string path;
  struct stat st {};
  // A file found here settles the choice: if it then fails to load, the other directory is not
  // tried.
  if (!extraModuleDir.empty() && stat((extraModuleDir + "/" + file).c_str(), &st) == 0) {
    path = extraModuleDir + "/" + file;
  } else {
    path = (homeModuleDir.empty() ? hkProgramDirectory() : homeModuleDir) + "/" + file;
    if (stat(path.c_str(), &st) != 0) {
      error = "no module file " + file;
      return -2;
    }
  }
  // RTLD_NOW makes an unresolved function fail here instead of at its first call, and RTLD_LOCAL
  // keeps one module's exports out of the symbol lookup of libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "cannot load";
    return -3;
  }
  auto mcnMain = reinterpret_cast<McnMainFn>(dlsym(handle, "mcn_main"));
  auto vercn1 = reinterpret_cast<HkVercn1Fn>(dlsym(handle, "hkvercn1"));
  if (mcnMain == nullptr || vercn1 == nullptr) {
    dlclose(handle);
    error = "module lacks mcn_main or hkvercn1";
    return -4;
  }
  out.handle = handle;
  out.mcnMain = mcnMain;
  out.vercn1 = vercn1;
  out.path = path;
  return 0;
}

void hkModuleClose(HkLoadedModule& module) {
  if (module.handle != nullptr) dlclose(module.handle);
  // Resetting the record makes a second close do nothing.
  module = HkLoadedModule{};
}
