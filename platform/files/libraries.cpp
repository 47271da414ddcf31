#include "platform/files/libraries.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "host/hksupervisor.h"

namespace {

std::map<std::string, std::string>& assigned() {
  static std::map<std::string, std::string> m;
  return m;
}

std::string& madeWork() {
  static std::string w;
  return w;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  return std::remove(path);
}

}  // namespace

bool hkLibraryNameValid(const std::string& name, std::string* upper) {
  if (name.empty() || name.size() > 8) return false;
  std::string u;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
    u += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (upper != nullptr) *upper = u;
  return true;
}

int hkLibraryAssign(const std::string& name, const std::string& dir, std::string* why) {
  std::string key;
  if (!hkLibraryNameValid(name, &key)) {
    if (why != nullptr) *why = "a library name has 1 to 8 letters, digits or underscores";
    return HK_ERR_BAD_ARGUMENT;
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (why != nullptr) *why = dir + " is not a directory";
    return HK_ERR_NOT_FOUND;
  }
  char* real = realpath(dir.c_str(), nullptr);
  assigned()[key] = real != nullptr ? real : dir;
  std::free(real);
  return HK_OK;
}

std::string hkLibraryPath(const std::string& name) {
  std::string key;
  if (!hkLibraryNameValid(name, &key)) return std::string();
  auto it = assigned().find(key);
  if (it != assigned().end()) return it->second;
  if (key != "WORK") return std::string();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qorwork-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  madeWork() = pattern;
  assigned()["WORK"] = pattern;
  return pattern;
}

void hkLibraryWorkRemove() {
  if (madeWork().empty()) return;
  nftw(madeWork().c_str(), &removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  assigned().erase("WORK");
  madeWork().clear();
}

void hkLibrariesReset() {
  hkLibraryWorkRemove();
  assigned().clear();
}
