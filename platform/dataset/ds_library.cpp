// Libraries: the members of a library, deleting and renaming a member.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "host/hkdataset.h"
#include "platform/dataset/ds_engine.h"
#include "platform/dataset/ds_services.h"
#include "platform/files/libraries.h"

namespace {

// The addresses of the member lists handed out and not yet closed. memberList adds each one it
// returns, and memberListClose looks a pointer up here before it touches what the pointer refers
// to.
std::set<const void*>& liveLists() {
  static std::set<const void*> s;
  return s;
}

// Holds a member's lock for a delete or rename: exclusive, released on
// scope exit, when a member left without its file takes its lock file along.
struct ExclusiveLock {
  // Stays -1 until dsLockTake fills it in. The destructor runs on every way out, so the early
  // returns of delete and rename need no release of their own.
  int fd = -1;
  std::string dir, file;
  ~ExclusiveLock() { dsLockRelease(fd, F_WRLCK, dir, file); }
  int32_t take(const std::string& d, const std::string& f, const std::string& display) {
    int32_t rc = dsLockTake(d, f, F_WRLCK, &fd);
    if (rc == HKRC_DS_LOCKED) return dsFail(rc, display);
    // The text relies on errno as dsLockTake left it, so no other call may come between the two.
    if (rc != 0) return dsFail(rc, display + ": " + std::strerror(errno));
    dir = d;
    file = f;
    return 0;
  }
};

// Makes removed and renamed directory entries durable, which syncing the member file itself would
// not do. It is best effort: a failure is not reported, as the change has already been made.
void syncDir(const std::string& dir) {
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
}

int32_t memberList(void*, const char* library, const char* memberType, int32_t, HkDsMemberList** out) {
  if (out == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a member list without its cell");
  *out = nullptr;
  std::string lib, name, dir;
  int32_t rc = dsResolveName(library, "X", 1, &lib, &name, &dir);
  if (rc != 0) return rc;
  // The type is eight blank-padded characters; null or all blanks asks for data members too.
  // Another type gets an empty list with status 0, which the caller must close like a full one.
  if (memberType != nullptr && std::memcmp(memberType, "DATA    ", 8) != 0 && std::memcmp(memberType, "        ", 8) != 0) {
    // Only data members live in a library here.
    try {
      auto* l = new HkDsMemberList{0, 0, nullptr};
      liveLists().insert(l);
      *out = l;
      return 0;
    } catch (const std::bad_alloc&) {
      return HKRC_NOMEM;
    }
  }
  try {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return dsFail(HKRC_DS_IO, lib + ": " + std::strerror(errno));
    while (dirent* e = readdir(d)) {
      std::string f = e->d_name;
      // The size test leaves at least one character before ".qds". The leading dot is kept out
      // because journals and kept sidecars have such names.
      if (f.empty() || f[0] == '.' || f.size() < 5 || f.compare(f.size() - 4, 4, ".qds") != 0) continue;
      std::string n = hkNameFromFileName(f.substr(0, f.size() - 4));
      // The limit of 32 also protects the copy into the fixed name field below.
      if (n.empty() || n.size() > 32) continue;
      if (dsMemberNameCheck(n.data(), static_cast<int32_t>(n.size()), nullptr) != 0) continue;
      names.push_back(n);
    }
    closedir(d);
    // readdir returns entries in no set order; sorting makes the list the same from call to call.
    std::sort(names.begin(), names.end());
    auto* l = new HkDsMemberList{static_cast<int32_t>(names.size()), 0, nullptr};
    // The extra element keeps the array from being empty, and the parentheses zero it. The count
    // does not include it.
    l->entries = new HkDsMemberEntry[names.size() + 1]();
    for (size_t i = 0; i < names.size(); ++i) {
      // The name field is blank-padded without a terminator, so length tells where the name ends:
      // "ABC" has length 3 and 29 blanks after it.
      l->entries[i].length = static_cast<int16_t>(names[i].size());
      std::memset(l->entries[i].name, ' ', 32);
      std::memcpy(l->entries[i].name, names[i].data(), names[i].size());
    }
    liveLists().insert(l);
    *out = l;
    return 0;
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
}

int32_t memberListClose(HkDsMemberList* l) {
  // Only the pointer's value is compared, so closing a list a second time is refused without
  // reading freed memory.
  if (l == nullptr || liveLists().count(l) == 0) return dsFail(HKRC_DS_BAD_CALL, "the member list is not open");
  liveLists().erase(l);
  delete[] l->entries;
  delete l;
  return 0;
}

int32_t memberDelete(void*, const char* library, const HkDsName* name, int32_t, int32_t) {
  if (name == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a delete without its name record");
  std::string lib, mem, dir;
  // A library passed as an argument takes precedence over the one in the name record.
  int32_t rc = dsResolveName(library != nullptr ? library : name->library, name->member, name->memberLength, &lib,
                             &mem, &dir);
  if (rc != 0) return rc;
  std::string display = lib + "." + mem;
  if (dsMemberFind(lib, mem) != nullptr) return dsFail(HKRC_DS_IN_USE, display + " is open in this step");
  std::string file = hkNameToFileName(mem);
  ExclusiveLock lock;
  rc = lock.take(dir, file, display);
  if (rc != 0) return rc;
  dsRemoveStaleTemps(dir, file);
  dsJournalDiscard(dir, file);
  std::string path = dir + "/" + file + ".qds";
  // The .qds file alone decides whether the member existed; ENOENT here becomes HKRC_NO_MEMBER.
  if (unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return dsFail(HKRC_NO_MEMBER, display);
    return dsFail(HKRC_DS_IO, display + ": " + std::strerror(errno));
  }
  // The result is ignored: the member is already gone, whether or not it had a sidecar.
  unlink((dir + "/" + file + ".qdx").c_str());
  syncDir(dir);
  return 0;
}

int32_t memberRename(void*, const HkDsName* from, const HkDsName* to, int32_t, int32_t, int32_t) {
  if (from == nullptr || to == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a rename without its name records");
  std::string lib, mem, dir, lib2, mem2, dir2;
  int32_t rc = dsResolveName(from->library, from->member, from->memberLength, &lib, &mem, &dir);
  if (rc != 0) return rc;
  // A target library that starts with a blank or a zero byte means the source's library.
  rc = dsResolveName(to->library[0] != ' ' && to->library[0] != '\0' ? to->library : from->library, to->member,
                     to->memberLength, &lib2, &mem2, &dir2);
  if (rc != 0) return rc;
  if (lib2 != lib) return dsFail(HKRC_DS_BAD_CALL, "a member is renamed within its library");
  std::string display = lib + "." + mem;
  if (dsMemberFind(lib, mem) != nullptr) return dsFail(HKRC_DS_IN_USE, display + " is open in this step");
  if (dsMemberFind(lib, mem2) != nullptr) return dsFail(HKRC_DS_IN_USE, lib + "." + mem2 + " is open in this step");
  std::string file = hkNameToFileName(mem), file2 = hkNameToFileName(mem2);
  // Two names that map to one file leave nothing to move, and going on would ask for the same lock
  // twice.
  if (file == file2) return 0;
  // Both names stay locked until return, so the new name is covered as well as the old one.
  ExclusiveLock a, b;
  rc = a.take(dir, file, display);
  if (rc == 0) rc = b.take(dir, file2, lib + "." + mem2);
  if (rc != 0) return rc;
  std::string src = dir + "/" + file + ".qds", dst = dir + "/" + file2 + ".qds";
  if (access(src.c_str(), F_OK) != 0) return dsFail(HKRC_NO_MEMBER, display);
  // What a dead writer left unfinished is undone under the old name.
  rc = dsJournalRecover(dir, file, display);
  // The journal's path is built from the member's file name. Renaming with a journal still pending
  // would part the two, so a failed undo stops the rename.
  if (rc != 0) return rc;
  // RENAME_NOREPLACE makes the existence test and the move one atomic step, so an existing member
  // is never overwritten.
  if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return dsFail(HKRC_MEMBER_EXISTS, lib + "." + mem2);
    return dsFail(HKRC_DS_IO, display + ": " + std::strerror(errno));
  }
  std::string xsrc = dir + "/" + file + ".qdx", xdst = dir + "/" + file2 + ".qdx";
  // If the source has no sidecar, the rename below does nothing, and a leftover under the new name
  // would then be taken for this member's.
  unlink(xdst.c_str());
  rename(xsrc.c_str(), xdst.c_str());
  syncDir(dir);
  return 0;
}

}  // namespace

void dsLibraryServicesInstall() {
  // The template argument fixes the function type of the slot, so a service with a different
  // signature does not compile.
  dsSlot<HkDsMemberListFn>(HK_DATASET, HK_SLOT_DS_MEMBER_LIST, &memberList);
  dsSlot<HkMemberListCloseFn>(HK_DATASET, HK_SLOT_MEMBER_LIST_CLOSE, &memberListClose);
  dsSlot<HkDsCall97Fn>(HK_DATASET, HK_SLOT_DS_CALL97, &memberDelete);
  dsSlot<HkLibListCall14Fn>(HK_LIB_LIST, HK_SLOT_LIBLIST_CALL14, &memberRename);
  dsSlot<HkLibResolveFn>(HK_FILE_IO, HK_SLOT_LIB_RESOLVE, &hkLibResolveImpl);
}
