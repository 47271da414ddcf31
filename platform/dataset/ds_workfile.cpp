// Work files: utility files in WORK that belong to this process. A write
// open makes a new, uniquely named file (created exclusively); a close that
// keeps it lets a read open of the same name find it; a close that deletes
// it, and the end of the step, remove it. A scratch file (the numerical
// modules' kind, never kept) lives in memory until it outgrows
// kScratchMemory, and then in a file of WORK like the others.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "host/hkdataset.h"
#include "platform/dataset/ds_engine.h"
#include "platform/dataset/ds_services.h"
#include "platform/files/libraries.h"

namespace {

struct WorkFile {
  std::string key;   // the caller's library.member.type
  std::string path;
  std::FILE* f = nullptr;
  bool writing = false;
  bool rewound = false;  // the next write starts the file afresh
  bool readLast = false;  // a write after a read must position the stream first
  // A scratch file in memory (f is null): its bytes and the position.
  bool inMemory = false;
  std::vector<unsigned char> bytes;
  size_t at = 0;
};

// A scratch request (the numerical modules' form): no library or member,
// only these flags; the file is read and written, and never kept.
constexpr uint32_t kScratchFlag = 0x80000000u;
constexpr uint32_t kScratchReadWrite = 0x8u;
// The largest scratch file kept in memory.
constexpr size_t kScratchMemory = size_t{64} << 20;

std::map<std::string, std::string>& kept() {
  static std::map<std::string, std::string> m;
  return m;
}

std::set<WorkFile*>& open_() {
  static std::set<WorkFile*> s;
  return s;
}

std::string field(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

WorkFile* fileOf(void* p) {
  auto* w = static_cast<WorkFile*>(p);
  return p != nullptr && open_().count(w) != 0 ? w : nullptr;
}

int32_t workOpen(void** out, HkWorkFileRequest* r) {
  if (out == nullptr || r == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a work file request");
  *out = nullptr;
  if ((r->flags & kScratchFlag) != 0) {
    if ((r->flags & kScratchReadWrite) == 0) return dsFail(HKRC_DS_BAD_CALL, "work file flags " + std::to_string(r->flags));
    if (hkLibraryPath("WORK").empty()) return dsFail(HKRC_DS_NO_LIBRARY, "WORK");
    try {
      auto w = std::make_unique<WorkFile>();
      w->key = "SCRATCH";
      w->writing = true;
      w->inMemory = true;
      WorkFile* raw = w.release();
      open_().insert(raw);
      *out = raw;
      return 0;
    } catch (const std::bad_alloc&) {
      return HKRC_NOMEM;
    }
  }
  std::string lib = field(r->library, 8), mem = field(r->member, 32), type = field(r->memberType, 8);
  if (lib.empty()) lib = "WORK";
  if (lib != "WORK") return dsFail(HKRC_DS_BAD_NAME, "work files live in WORK, not " + lib);
  int32_t rc = dsMemberNameCheck(mem.data(), static_cast<int32_t>(mem.size()), nullptr);
  if (rc != 0) return rc;
  std::string dir = hkLibraryPath("WORK");
  if (dir.empty()) return dsFail(HKRC_DS_NO_LIBRARY, "WORK");
  try {
    std::string key = mem + "." + type;
    auto w = std::make_unique<WorkFile>();
    w->key = key;
    if ((r->flags & 3) == 2) {
      auto old = kept().find(key);
      if (old != kept().end()) {
        unlink(old->second.c_str());
        kept().erase(old);
      }
      std::string tmpl = dir + "/.qorwork-" + std::to_string(getpid()) + "-" + hkNameToFileName(mem) + "-XXXXXX";
      int fd = mkostemp(tmpl.data(), O_CLOEXEC);
      if (fd < 0) return dsFail(HKRC_DS_IO, "work file " + mem + ": " + std::strerror(errno));
      w->f = fdopen(fd, "w+b");
      if (w->f == nullptr) {
        close(fd);
        unlink(tmpl.c_str());
        return dsFail(HKRC_DS_IO, "work file " + mem);
      }
      w->path = tmpl;
      w->writing = true;
    } else if ((r->flags & 3) == 1) {
      auto k = kept().find(key);
      if (k == kept().end()) return dsFail(HKRC_NO_MEMBER, "work file " + mem);
      w->f = std::fopen(k->second.c_str(), "rbe");
      if (w->f == nullptr) return dsFail(HKRC_DS_IO, "work file " + mem + ": " + std::strerror(errno));
      w->path = k->second;
      kept().erase(k);
    } else {
      return dsFail(HKRC_DS_BAD_CALL, "work file flags " + std::to_string(r->flags));
    }
    std::setvbuf(w->f, nullptr, _IOFBF, 1 << 20);
    if (r->nameOut != nullptr && r->nameCapacity > 0) {
      std::string base = w->path.substr(w->path.rfind('/') + 1);
      int32_t n = static_cast<int32_t>(std::min<size_t>(base.size(), static_cast<size_t>(r->nameCapacity)));
      std::memcpy(r->nameOut, base.data(), static_cast<size_t>(n));
      r->nameLength = n;
    }
    WorkFile* raw = w.release();
    open_().insert(raw);
    *out = raw;
    return 0;
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
}

// Moves an in-memory scratch file into a file of WORK, positioned where it
// was: named by the process alone, created exclusively with mode 0600.
int32_t spill(WorkFile* w) {
  std::string dir = hkLibraryPath("WORK");
  if (dir.empty()) return dsFail(HKRC_DS_NO_LIBRARY, "WORK");
  std::string tmpl = dir + "/.qorwork-" + std::to_string(getpid()) + "-scratch-XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return dsFail(HKRC_DS_IO, std::string("a scratch file: ") + std::strerror(errno));
  std::FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) {
    close(fd);
    unlink(tmpl.c_str());
    return dsFail(HKRC_DS_IO, "a scratch file");
  }
  std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  const size_t n = w->bytes.size();
  if ((n > 0 && std::fwrite(w->bytes.data(), 1, n, f) != n) || std::fseek(f, static_cast<long>(w->at), SEEK_SET) != 0) {
    const std::string why = std::strerror(errno);
    std::fclose(f);
    unlink(tmpl.c_str());
    return dsFail(HKRC_DS_IO, "a scratch file: " + why);
  }
  w->f = f;
  w->path = tmpl;
  w->inMemory = false;
  std::vector<unsigned char>().swap(w->bytes);
  w->readLast = false;
  return 0;
}

// A write to an in-memory scratch file; 1 when it must go to a file first.
int32_t memoryWrite(WorkFile* w, const void* data, int64_t length) {
  if (w->rewound) {
    w->rewound = false;
    w->bytes.clear();
    w->at = 0;
  }
  const size_t end = w->at + static_cast<size_t>(length);
  if (end > kScratchMemory) return 1;
  // Over the bytes there, then appended (without zeroing them first).
  const auto* from = static_cast<const unsigned char*>(data);
  const size_t over = std::min(static_cast<size_t>(length), w->bytes.size() - w->at);
  if (over > 0) std::memcpy(w->bytes.data() + w->at, from, over);
  w->bytes.insert(w->bytes.end(), from + over, from + length);
  w->at = end;
  return 0;
}

int32_t workWrite(void* p, void* data, int64_t length) {
  WorkFile* w = fileOf(p);
  if (w == nullptr || !w->writing || length < 0 || (data == nullptr && length > 0))
    return dsFail(HKRC_DS_BAD_CALL, "a work file write");
  if (w->inMemory) {
    try {
      if (memoryWrite(w, data, length) == 0) return 0;
    } catch (const std::bad_alloc&) {
      return HKRC_NOMEM;
    }
    if (int32_t rc = spill(w); rc != 0) return rc;
  }
  if (w->rewound) {
    // A write right after a rewind replaces the whole content.
    w->rewound = false;
    std::fflush(w->f);
    if (ftruncate(fileno(w->f), 0) != 0) return dsFail(HKRC_DS_IO, "work file " + w->key + ": " + std::strerror(errno));
    std::rewind(w->f);
  } else if (w->readLast && std::fseek(w->f, 0, SEEK_CUR) != 0) {
    return dsFail(HKRC_DS_IO, "work file " + w->key + ": " + std::strerror(errno));
  }
  w->readLast = false;
  if (std::fwrite(data, 1, static_cast<size_t>(length), w->f) != static_cast<size_t>(length))
    return dsFail(HKRC_DS_IO, "work file " + w->key + ": " + std::strerror(errno));
  return 0;
}

int32_t workRead(void* p, void* data, int64_t length) {
  WorkFile* w = fileOf(p);
  if (w == nullptr || length < 0 || (data == nullptr && length > 0)) return dsFail(HKRC_DS_BAD_CALL, "a work file read");
  w->rewound = false;
  w->readLast = true;
  if (w->inMemory) {
    const size_t want = static_cast<size_t>(length), got = std::min(want, w->bytes.size() - w->at);
    if (got > 0) std::memcpy(data, w->bytes.data() + w->at, got);
    w->at += got;
    if (got == want) return 0;
    std::memset(data, 0, want);
    if (got == 0) return HKRC_DS_EOF;
    return dsFail(HKRC_DS_IO, "work file " + w->key + " ends inside a record");
  }
  size_t got = std::fread(data, 1, static_cast<size_t>(length), w->f);
  if (got == static_cast<size_t>(length)) return 0;
  // A short read leaves nothing of the file's bytes in the caller's record.
  if (length > 0) std::memset(data, 0, static_cast<size_t>(length));
  if (got == 0 && std::feof(w->f)) return HKRC_DS_EOF;
  return dsFail(HKRC_DS_IO, "work file " + w->key + " ends inside a record");
}

int32_t workPosition(void* p, int64_t offset) {
  WorkFile* w = fileOf(p);
  if (w == nullptr || offset < 0) return dsFail(HKRC_DS_BAD_CALL, "a work file position");
  if (w->inMemory) {
    if (static_cast<uint64_t>(offset) > w->bytes.size())
      return dsFail(HKRC_DS_IO, "work file " + w->key + " has no byte " + std::to_string(offset));
    w->at = static_cast<size_t>(offset);
    w->rewound = false;
    w->readLast = false;
    return 0;
  }
  // What the buffer held must reach the file, or the reads after this fail.
  if (std::fflush(w->f) != 0) return dsFail(HKRC_DS_IO, "work file " + w->key + ": " + std::strerror(errno));
  if (std::fseek(w->f, 0, SEEK_END) != 0) return dsFail(HKRC_DS_IO, "work file " + w->key + ": " + std::strerror(errno));
  const long end = std::ftell(w->f);
  if (end < 0 || offset > end) return dsFail(HKRC_DS_IO, "work file " + w->key + " has no byte " + std::to_string(offset));
  if (std::fseek(w->f, static_cast<long>(offset), SEEK_SET) != 0)
    return dsFail(HKRC_DS_IO, "work file " + w->key + ": " + std::strerror(errno));
  // The next write goes to this place; it neither truncates nor needs a seek.
  w->rewound = false;
  w->readLast = false;
  return 0;
}

int32_t workRewind(void* p) {
  WorkFile* w = fileOf(p);
  if (w == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a work file");
  if (w->inMemory) {
    w->at = 0;
    w->rewound = w->writing;
    w->readLast = false;
    return 0;
  }
  if (std::fflush(w->f) != 0) return dsFail(HKRC_DS_IO, "work file " + w->key + ": " + std::strerror(errno));
  std::rewind(w->f);
  w->rewound = w->writing;
  w->readLast = false;
  return 0;
}

int32_t workClose(void* p, int32_t remove) {
  WorkFile* w = fileOf(p);
  if (w == nullptr) return dsFail(HKRC_DS_BAD_CALL, "the work file is not open");
  open_().erase(w);
  if (w->inMemory) {
    delete w;
    return 0;
  }
  bool ok = std::fclose(w->f) == 0;
  const int err = errno;
  if (remove != 0 || !ok) {
    unlink(w->path.c_str());
  } else {
    auto old = kept().find(w->key);
    if (old != kept().end() && old->second != w->path) unlink(old->second.c_str());
    kept()[w->key] = w->path;
  }
  std::string key = w->key;
  delete w;
  return ok ? 0 : dsFail(HKRC_DS_IO, "work file " + key + ": " + std::strerror(err));
}

}  // namespace

void dsWorkFilesInstall() {
  dsSlot<HkWorkFileOpenReqFn>(HK_FILE_IO, HK_SLOT_WORK_OPEN, &workOpen);
  dsSlot<HkWorkFileIoFn>(HK_FILE_IO, HK_SLOT_WORK_WRITE, &workWrite);
  dsSlot<HkWorkFileIoFn>(HK_FILE_IO, HK_SLOT_WORK_READ, &workRead);
  dsSlot<HkWorkFileRewindFn>(HK_FILE_IO, HK_SLOT_WORK_REWIND, &workRewind);
  dsSlot<HkWorkFilePositionFn>(HK_FILE_IO, HK_SLOT_WORK_POSITION, &workPosition);
  dsSlot<HkWorkFileCloseFn>(HK_FILE_IO, HK_SLOT_WORK_CLOSE, &workClose);
}

void dsWorkFilesReset() {
  for (WorkFile* w : open_()) {
    if (w->f != nullptr) {
      std::fclose(w->f);
      unlink(w->path.c_str());
    }
    delete w;
  }
  open_().clear();
  for (const auto& [key, path] : kept()) unlink(path.c_str());
  kept().clear();
}
