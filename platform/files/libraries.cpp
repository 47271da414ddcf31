/*
 * Maps library names to directories and fills service records from that map. Names pass through
 * one validator that yields the upper-cased key, so lookups do not depend on case. WORK is
 * special: the first lookup makes a temporary directory when none is assigned, and its path is
 * also kept apart so that cleanup removes that directory and not one the user named. A second set
 * marks libraries as sequential, which the resolver reports as a flag. Two further functions turn
 * member names into file names and back.
 */
#include "platform/files/libraries.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "host/hkdataset.h"
#include "host/hksupervisor.h"
#include "platform/supervisor/messages.h"

namespace {

std::map<std::string, std::string>& assigned() {
  static std::map<std::string, std::string> m;
  return m;
}

std::set<std::string>& sequentialLibs() {
  static std::set<std::string> s;
  return s;
}

// The temporary directory made by hkLibraryPath, or empty when there is none. Cleanup goes by this
// and not by the WORK entry, which may name a user's directory.
std::string& madeWork() {
  static std::string w;
  return w;
}

// Called by nftw for each entry. remove handles files and empty directories alike; a nonzero
// result stops the walk and leaves the rest in place.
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
  // Written on success only; a caller that wants just the check may pass null.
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
  // The resolved absolute path keeps the library in place if the current directory changes later.
  // If it cannot be resolved, the name is stored as given. realpath allocates the result, hence
  // the free, which accepts null.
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
  // An assigned WORK was already returned above, so a directory is made only when there is no
  // entry.
  if (key != "WORK") return std::string();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qorwork-XXXXXX";
  // mkdtemp writes the unique name over the X's in place, so pattern holds the real path
  // afterwards. On failure nothing is stored, and the next lookup tries again.
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  madeWork() = pattern;
  assigned()["WORK"] = pattern;
  return pattern;
}

void hkRemoveTree(const std::string& dir) {
  // FTW_DEPTH visits the contents before their directory, which must be empty to be removed.
  // FTW_PHYS reports a symbolic link itself, so its target is left alone. The walk keeps at most
  // 16 directories open.
  if (!dir.empty()) nftw(dir.c_str(), &removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void hkLibraryWorkRemove() {
  if (madeWork().empty()) return;
  hkRemoveTree(madeWork());
  // With the entry gone too, a later lookup of WORK makes a new directory instead of returning the
  // removed one.
  assigned().erase("WORK");
  madeWork().clear();
}

void hkLibrariesReset() {
  hkLibraryWorkRemove();
  assigned().clear();
  sequentialLibs().clear();
}

void hkLibrarySequentialSet(const std::string& name, bool sequential) {
  std::string key;
  if (!hkLibraryNameValid(name, &key)) return;
  if (sequential) sequentialLibs().insert(key);
  else sequentialLibs().erase(key);
}

bool hkLibrarySequential(const std::string& name) {
  std::string key;
  return hkLibraryNameValid(name, &key) && sequentialLibs().count(key) != 0;
}

// Both cases of a letter give the same file name: "My.X" and "MY.X" become "my%2ex".
std::string hkNameToFileName(const std::string& name) {
  static const char hex[] = "0123456789abcdef";
  std::string f;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') f += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') f += static_cast<char>(c);
    else {
      f += '%';
      f += hex[c >> 4];
      f += hex[c & 15];
    }
  }
  return f;
}

// Letters come back in upper case, so "my%2ex" gives "MY.X" whatever case the name had first. An
// upper-case letter, a bare '%' or upper-case hex digits make the whole name invalid, since
// hkNameToFileName writes none of these.
std::string hkNameFromFileName(const std::string& fileName) {
  std::string n;
  for (size_t i = 0; i < fileName.size(); ++i) {
    char c = fileName[i];
    if (c >= 'a' && c <= 'z') n += static_cast<char>(c - 'a' + 'A');
    else if ((c >= '0' && c <= '9') || c == '_') n += c;
    else if (c == '%' && i + 2 < fileName.size()) {
      auto digit = [](char h) { return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1; };
      int hi = digit(fileName[i + 1]), lo = digit(fileName[i + 2]);
      if (hi < 0 || lo < 0) return std::string();
      n += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      return std::string();
    }
  }
  return n;
}

int32_t hkLibResolveImpl(void*, HkLibRecord* record) {
  if (record == nullptr) return HK_ERR_BAD_ARGUMENT;
  // The field is 8 bytes padded with blanks and has no terminator, so it is copied by length and
  // trimmed.
  std::string name(record->library, 8);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) {
    name = "WORK";
    std::memcpy(record->library, "WORK    ", 8);
  }
  std::string key;
  if (!hkLibraryNameValid(name, &key)) {
    hkStatusDetailSet(name, HKRC_DS_BAD_NAME);
    return HKRC_DS_BAD_NAME;
  }
  std::string dir = hkLibraryPath(key);
  // A path that does not fit the record is reported like an unassigned library, never cut. One
  // that fills the field exactly is accepted, because pathLength gives its end and no NUL is
  // stored.
  if (dir.empty() || dir.size() > sizeof record->path) {
    hkStatusDetailSet(key, HKRC_DS_NO_LIBRARY);
    return HKRC_DS_NO_LIBRARY;
  }
  // The name goes back upper-cased and blank-padded; the validator's limit of 8 characters keeps
  // the copy inside the field.
  std::memset(record->library, ' ', 8);
  std::memcpy(record->library, key.data(), key.size());
  record->flags = hkLibrarySequential(key) ? HK_LIB_SEQUENTIAL : 0;
  record->pathLength = static_cast<int32_t>(dir.size());
  std::memcpy(record->path, dir.data(), dir.size());
  return HK_OK;
}
