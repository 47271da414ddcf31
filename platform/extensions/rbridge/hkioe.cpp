// hkioe: the exchange files between the language and R. Names are made in
// the WORK library's directory only ("QOR" + a unique part + ".krbx");
// files are created exclusively (O_EXCL | O_NOFOLLOW, mode 0600) and read
// only when they are regular files, exactly their size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>
#include <string>

#include "host/hkrbridge.h"
#include "host/hksupervisor.h"
#include "platform/extensions/registry.h"
#include "platform/files/libraries.h"
#include "platform/kernel/entry_tables.h"
#include "platform/supervisor/format.h"

namespace {

// Put into the entry table that fileEntries makes, as kInfoName is for infoEntries.
constexpr char kFileName[] = "KRBX file";
constexpr char kInfoName[] = "KRBX file information";

// One open file, used in one direction for its whole life. While reading is set, size counts and
// the write entries refuse; otherwise next counts and the read entries refuse.
struct IoeFile : HkIoeFile {
  // Below 0 means nothing is open, and fileClose then skips close().
  int fd = -1;
  bool reading = false;
  int64_t size = 0;  // bytes a read takes
  int64_t next = 0;  // writing: where the next write goes
};

struct IoeInfo : HkIoeInfo {
  int64_t size = 0;
};

// Drops trailing slashes, so that callers can put exactly one '/' between the directory and a
// leaf. A lone "/" stays as it is.
std::string workDir() {
  std::string w = hkLibraryPath("WORK");
  while (w.size() > 1 && w.back() == '/') w.pop_back();
  return w;
}

// The path of a name, when it is one of ours in WORK; else "".
std::string pathOf(const char16_t* name, int64_t units) {
  // A null, empty or oversized name gives "", which the callers turn into IOE_BAD_NAME before they
  // touch the file system.
  if (name == nullptr || units <= 0 || units > 4096) return "";
  std::string path = hkUtf8From16(name, units);
  std::string dir = workDir();
  // The '/' is tested apart from the prefix: with WORK at /w/a, the name /w/ab/QOR1.krbx shares
  // the prefix but has 'b' where the slash must be, and is refused.
  if (dir.empty() || path.size() <= dir.size() + 1 || path.compare(0, dir.size(), dir) != 0 ||
      path[dir.size()] != '/') {
    return "";
  }
  std::string leaf = path.substr(dir.size() + 1);
  // "QOR" and ".krbx" take 8 characters, so 9 demands at least one between them; "QOR.krbx" fails.
  if (leaf.size() < 9 || leaf.compare(0, 3, "QOR") != 0 || leaf.compare(leaf.size() - 5, 5, ".krbx") != 0) return "";
  // A '/' is not in the permitted set, so the leaf can name neither a subdirectory nor a way up
  // out of WORK.
  for (char ch : leaf) {
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
              ch == '_';
    if (!ok) return "";
  }
  return path;
}

// The copy belongs to the caller, who gives it back through freeName. The extra unit holds a
// closing zero that nameUnits does not count.
char16_t* copyName(const std::u16string& s) {
  auto* p = new (std::nothrow) char16_t[s.size() + 1];
  if (p == nullptr) return nullptr;
  std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
  p[s.size()] = 0;
  return p;
}

// Only composes a name; nothing is created on disk. The prefix and extension are taken from spec
// unchecked here, and pathOf decides later whether the name may be opened, so they must yield a
// leaf of the form it accepts.
int32_t tempName(HkExtension*, const char16_t* dir, int64_t units, const HkIoeNameSpec* spec, char16_t** name,
                 int64_t* nameUnits, int32_t) {
  if (name == nullptr || nameUnits == nullptr || spec == nullptr) return HK_ERR_BAD_ARGUMENT;
  *name = nullptr;
  *nameUnits = 0;
  try {
    std::string d = dir != nullptr ? hkUtf8From16(dir, units) : "";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    // Both sides have lost their trailing slashes, so "/w/a/" matches a WORK of "/w/a".
    if (d.empty() || d != workDir()) return IOE_BAD_NAME;
    // The process id separates processes, the counter separates calls within one, and the random
    // part makes a clash with a leftover file unlikely. Process 123's first call could give
    // "123_1_0a1b2c3d", which with prefix QOR and extension krbx becomes QOR123_1_0a1b2c3d.krbx.
    static std::atomic<uint64_t> counter{0};
    static std::mt19937_64 rng{std::random_device{}()};
    char unique[64];
    std::snprintf(unique, sizeof unique, "%ld_%lu_%08lx", static_cast<long>(getpid()),
                  static_cast<unsigned long>(++counter), static_cast<unsigned long>(rng() & 0xFFFFFFFFu));
    std::u16string s = hkUtf16From8(d + "/");
    s.append(spec->prefix, spec->prefixLength);
    s += hkUtf16From8(unique);
    s += u'.';
    s.append(spec->extension, spec->extensionLength);
    *name = copyName(s);
    if (*name == nullptr) return HK_ERR_NO_MEMORY;
    *nameUnits = static_cast<int64_t>(s.size());
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t exists(HkExtension*, const char16_t* name, int64_t units, int32_t) {
  try {
    std::string path = pathOf(name, units);
    if (path.empty()) return IOE_BAD_NAME;
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    if (lstat(path.c_str(), &st) == 0) return HK_OK;
    return errno == ENOENT ? IOE_NO_FILE : IOE_IO;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// Must stay delete[], to match the array new in copyName.
void freeName(HkExtension*, char16_t* name) { delete[] name; }

// The object is deleted even when close() fails, so the handle must not be used again whatever
// status comes back.
int32_t fileClose(HkIoeFile* f) {
  auto* file = static_cast<IoeFile*>(f);
  if (file == nullptr) return HK_ERR_BAD_ARGUMENT;
  int rc = file->fd >= 0 ? close(file->fd) : 0;
  delete file;
  return rc == 0 ? HK_OK : IOE_IO;
}

// Writes at an offset; the next write goes on after these bytes.
int32_t fileWriteAt(HkIoeFile* f, const void* bytes, int64_t length, int64_t offset) {
  auto* file = static_cast<IoeFile*>(f);
  if (file == nullptr || file->reading || offset < 0 || length < 0 || (bytes == nullptr && length > 0)) {
    return HK_ERR_BAD_ARGUMENT;
  }
  const char* p = static_cast<const char*>(bytes);
  int64_t at = offset;
  // pwrite may take fewer bytes than asked or be interrupted by a signal, so the loop goes on from
  // what was really written.
  while (length > 0) {
    ssize_t w = pwrite(file->fd, p, static_cast<size_t>(length), static_cast<off_t>(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      return IOE_IO;
    }
    p += w;
    at += w;
    length -= w;
  }
  // Set only once all bytes are out; a failed write leaves it alone. It can also move back: after
  // 100 bytes, writing 4 at offset 0 makes it 4, and a plain fileWrite would then overwrite from
  // there.
  file->next = at;
  return HK_OK;
}

int32_t fileWrite(HkIoeFile* f, const void* bytes, int64_t length) {
  auto* file = static_cast<IoeFile*>(f);
  // Tested here as well as in fileWriteAt, because file->next is read before that call.
  if (file == nullptr) return HK_ERR_BAD_ARGUMENT;
  return fileWriteAt(f, bytes, length, file->next);
}

// The result is either a position or an error status, so callers must look for a status before
// using it.
int64_t filePosition(HkIoeFile* f) {
  auto* file = static_cast<IoeFile*>(f);
  if (file == nullptr || file->reading) return HK_ERR_BAD_ARGUMENT;
  return file->next;
}

// Reads the whole file: exactly the size it was opened with.
int32_t fileRead(HkIoeFile* f, void* buffer, int64_t capacity, int64_t* read) {
  auto* file = static_cast<IoeFile*>(f);
  if (read != nullptr) *read = 0;
  // The buffer must hold the whole file, as there are no partial reads. A null buffer is accepted
  // only for an empty file.
  if (file == nullptr || !file->reading || capacity < file->size || (buffer == nullptr && file->size > 0)) {
    return HK_ERR_BAD_ARGUMENT;
  }
  char* p = static_cast<char*>(buffer);
  int64_t got = 0;
  while (got < file->size) {
    ssize_t r = ::read(file->fd, p + got, static_cast<size_t>(file->size - got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return IOE_IO;
    }
    // The end came before the size seen at opening: the file has shrunk.
    if (r == 0) return IOE_SIZE_CHANGED;
    got += r;
  }
  char extra;
  // One byte more must meet the end of the file, or it has grown since opening. The descriptor is
  // not rewound, so a second fileRead of a file that is not empty ends in IOE_SIZE_CHANGED.
  if (::read(file->fd, &extra, 1) != 0) return IOE_SIZE_CHANGED;
  if (read != nullptr) *read = got;
  return HK_OK;
}

int64_t fileSize(HkIoeFile* f) {
  auto* file = static_cast<IoeFile*>(f);
  if (file == nullptr || !file->reading) return HK_ERR_BAD_ARGUMENT;
  return file->size;
}

const HkFn* fileEntries() {
  // Built on the first call and then shared by all open files, so the returned pointer stays valid
  // while they live.
  static auto t = [] {
    auto a = hkEntryTable<kFileName, 8>();
    hkEntrySet<IoeFileCloseFn>(a.data(), IOE_FILE_CLOSE, &fileClose);
    hkEntrySet<IoeFileWriteFn>(a.data(), IOE_FILE_WRITE, &fileWrite);
    hkEntrySet<IoeFileReadFn>(a.data(), IOE_FILE_READ, &fileRead);
    hkEntrySet<IoeFileSizeFn>(a.data(), IOE_FILE_SIZE, &fileSize);
    hkEntrySet<IoeFileWriteAtFn>(a.data(), IOE_FILE_WRITE_AT, &fileWriteAt);
    hkEntrySet<IoeFilePositionFn>(a.data(), IOE_FILE_POSITION, &filePosition);
    return a;
  }();
  return t.data();
}

HkIoeFile* openFile(HkExtension*, const char16_t* name, int64_t units, const KrbxOpenSpec* spec, const char*,
                    int32_t* status) {
  auto fail = [status](int32_t s) -> HkIoeFile* {
    if (status != nullptr) *status = s;
    return nullptr;
  };
  if (status != nullptr) *status = HK_OK;
  if (spec == nullptr || (spec->access != KRBX_READ && spec->access != KRBX_WRITE)) return fail(HK_ERR_BAD_ARGUMENT);
  try {
    std::string path = pathOf(name, units);
    if (path.empty()) return fail(IOE_BAD_NAME);
    auto* file = new (std::nothrow) IoeFile;
    if (file == nullptr) return fail(HK_ERR_NO_MEMORY);
    file->entries = fileEntries();
    if (spec->access == KRBX_WRITE) {
      // If the file is already there, O_EXCL makes the open fail and the caller gets IOE_IO, not
      // the old contents.
      file->fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } else {
      file->reading = true;
      // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the check
      // for a regular file could refuse it.
      file->fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    if (file->fd < 0) {
      // Saved first, because delete may change errno.
      int e = errno;
      delete file;
      return fail(e == ENOENT ? IOE_NO_FILE : IOE_IO);
    }
    if (file->reading) {
      struct stat st {};
      // Asks the open descriptor, not the path, so the check holds for the very file that will be
      // read even if the name is replaced meanwhile.
      if (fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fileClose(file);
        return fail(IOE_NOT_REGULAR);
      }
      // A size of 0 asks for the whole file, whatever its size.
      if (spec->size != 0 && static_cast<uint64_t>(st.st_size) != spec->size) {
        fileClose(file);
        return fail(IOE_SIZE_CHANGED);
      }
      // This size becomes the contract for fileRead: fewer or more bytes later count as a change.
      file->size = static_cast<int64_t>(st.st_size);
      // The flag was needed only for the open; reads go back to blocking mode.
      fcntl(file->fd, F_SETFL, fcntl(file->fd, F_GETFL) & ~O_NONBLOCK);
    }
    return file;
  } catch (const std::bad_alloc&) {
    return fail(HK_ERR_NO_MEMORY);
  }
}

int32_t deleteFile(HkExtension*, const char16_t* name, int64_t units) {
  try {
    std::string path = pathOf(name, units);
    if (path.empty()) return IOE_BAD_NAME;
    // unlink removes the name only, so a handle still open on the file keeps working until it is
    // closed.
    if (unlink(path.c_str()) != 0) return errno == ENOENT ? IOE_NO_FILE : IOE_IO;
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// The cast back to IoeInfo matters, since that is the type fileInfo allocated.
void infoRelease(HkEntryObject* obj) { delete static_cast<IoeInfo*>(obj); }

int32_t infoAttr(HkIoeInfo* info, const char16_t* name, int64_t bytes, HkIoeAttr* out) {
  auto* i = static_cast<IoeInfo*>(info);
  if (i == nullptr || out == nullptr || name == nullptr) return HK_ERR_BAD_ARGUMENT;
  static const char16_t kSize[] = u"FILESIZE";
  // The length is in bytes: FILESIZE has 8 UTF-16 units of 2 bytes, hence 16. The match is exact,
  // so lower case is not found.
  if (bytes != 16 || std::memcmp(name, kSize, 16) != 0) return HK_ERR_NOT_FOUND;
  *out = HkIoeAttr{};
  out->value = i->size;
  return HK_OK;
}

const HkFn* infoEntries() {
  static auto t = [] {
    auto a = hkEntryTable<kInfoName, 8>();
    hkEntrySet<HkObjReleaseFn>(a.data(), HK_OBJ_ENTRY_RELEASE, &infoRelease);
    hkEntrySet<IoeInfoAttrFn>(a.data(), IOE_INFO_ATTR, &infoAttr);
    return a;
  }();
  return t.data();
}

HkIoeInfo* fileInfo(HkExtension*, HkHeap*, const char16_t* name, int64_t units, int32_t* status, int32_t) {
  if (status != nullptr) *status = HK_OK;
  try {
    std::string path = pathOf(name, units);
    if (path.empty()) {
      if (status != nullptr) *status = IOE_BAD_NAME;
      return nullptr;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      if (status != nullptr) *status = errno == ENOENT ? IOE_NO_FILE : IOE_NOT_REGULAR;
      return nullptr;
    }
    auto* info = new (std::nothrow) IoeInfo;
    if (info == nullptr) return nullptr;
    info->entries = infoEntries();
    // A snapshot: the object keeps no file open, and its size does not follow later writes.
    info->size = static_cast<int64_t>(st.st_size);
    return info;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// Sets neither state, close nor getInterface. Closing this extension therefore just deletes the
// object, and files or names it handed out must be released by their holders.
int32_t hkioeOpen(HkPlatformExtension* ext, void*) {
  ext->iface.word[IOE_TEMP_NAME] = reinterpret_cast<void*>(&tempName);
  ext->iface.word[IOE_EXISTS] = reinterpret_cast<void*>(&exists);
  ext->iface.word[IOE_FREE_NAME] = reinterpret_cast<void*>(&freeName);
  ext->iface.word[IOE_OPEN] = reinterpret_cast<void*>(&openFile);
  ext->iface.word[IOE_DELETE] = reinterpret_cast<void*>(&deleteFile);
  ext->iface.word[IOE_FILE_INFO] = reinterpret_cast<void*>(&fileInfo);
  return HK_OK;
}
