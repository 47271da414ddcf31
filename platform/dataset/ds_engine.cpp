// Members, their versions and locks; opening and closing handles.
#include "platform/dataset/ds_engine.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "host/hksupervisor.h"
#include "platform/dataset/ds_services.h"
#include "platform/files/libraries.h"
#include "platform/supervisor/messages.h"
#include "platform/supervisor/options.h"

namespace {

int64_t gBufferBytes = 1 << 20;
// The block of a read out of file order, and how much of them a version keeps.
constexpr int64_t kRandomBlockBytes = 4096;
constexpr int64_t kRandomCacheBytes = 128 << 20;
bool gKillBeforeCommit = false;

std::map<std::string, std::unique_ptr<DsMember>>& members() {
  static std::map<std::string, std::unique_ptr<DsMember>> m;
  return m;
}

std::set<const void*>& liveHandles() {
  static std::set<const void*> s;
  return s;
}

bool writeAll(int fd, const char* p, int64_t n, int64_t at) {
  while (n > 0) {
    ssize_t w = pwrite(fd, p, static_cast<size_t>(std::min<int64_t>(n, 1 << 30)), at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= w;
    at += w;
  }
  return true;
}

int64_t readAll(int fd, char* p, int64_t n, int64_t at) {
  int64_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, p + got, static_cast<size_t>(std::min<int64_t>(n - got, 1 << 30)), at + got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += r;
  }
  return got;
}

void syncDir(const std::string& dir) {
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
}

std::string trimmed(const char* p, int64_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string(p, static_cast<size_t>(n > 0 ? n : 0));
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Takes or changes the member's lock: shared while only input handles hold
// it, exclusive otherwise. A conflict with another process fails at once.
int32_t lockTo(DsMember* m, int type) {
  if (m->lockType == type) return 0;
  if (m->lockFd < 0) {
    std::string path = m->dir + "/." + m->file + ".lck";
    m->lockFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m->lockFd < 0) return dsFail(HKRC_DS_IO, m->display() + ": " + std::strerror(errno));
  }
  struct flock fl {};
  fl.l_type = static_cast<short>(type);
  fl.l_whence = SEEK_SET;
  if (fcntl(m->lockFd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EAGAIN || errno == EACCES) return dsFail(HKRC_DS_LOCKED, m->display());
    return dsFail(HKRC_DS_IO, m->display() + ": " + std::strerror(errno));
  }
  m->lockType = type;
  return 0;
}

void unlock(DsMember* m) {
  if (m->lockFd >= 0) close(m->lockFd);
  m->lockFd = -1;
  m->lockType = -1;
}

int wantedLock(const DsMember* m, const DsHandle* extra) {
  bool write = extra != nullptr && extra->mode != 'I';
  for (const DsHandle* h : m->handles) write = write || h->mode != 'I';
  return write ? F_WRLCK : F_RDLCK;
}

// Recounts the slots of a version whose writer died between changing slots
// in place and writing the counts.
int32_t recount(DsVersion* v) {
  DsCounts c;
  c.slots = v->counts.slots;
  for (uint64_t i = 0; i < c.slots; ++i) {
    char mark = 0;
    int32_t rc = v->readSlot(i, &mark, nullptr);
    if (rc != 0) return rc;
    if (mark == DS_SLOT_LIVE) ++c.live;
    else ++c.deleted;
  }
  c.flags = v->counts.flags;
  v->counts = c;
  return 0;
}

// Opens the committed file of a member.
int32_t openCommitted(DsMember* m, std::shared_ptr<DsVersion>* out) {
  auto v = std::make_shared<DsVersion>();
  v->path = m->memberPath();
  v->fd = open(v->path.c_str(), O_RDWR | O_CLOEXEC);
  v->writable = v->fd >= 0;
  if (v->fd < 0 && (errno == EACCES || errno == EROFS)) v->fd = open(v->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (v->fd < 0) {
    if (errno == ENOENT) return dsFail(HKRC_NO_MEMBER, m->display());
    return dsFail(HKRC_DS_IO, m->display() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (fstat(v->fd, &st) != 0 || !S_ISREG(st.st_mode)) return dsFail(HKRC_DS_DAMAGED, m->display() + ": not a file");
  std::vector<char> head(DS_HEADER_SIZE);
  int64_t got = readAll(v->fd, head.data(), DS_HEADER_SIZE, 0);
  std::string why;
  int64_t need = 0;
  int32_t rc = dsDecodeHead(head.data(), got, st.st_size, &v->layout, &v->counts, &need, &why);
  if (rc != 0 && need > 0) {
    head.resize(static_cast<size_t>(need));
    got = readAll(v->fd, head.data(), need, 0);
    rc = dsDecodeHead(head.data(), got, st.st_size, &v->layout, &v->counts, &need, &why);
  }
  if (rc != 0) return dsFail(rc, m->display() + ": " + why);
  v->descriptors.assign(head.data() + DS_HEADER_SIZE, static_cast<size_t>(dsDataOffset(v->layout) - DS_HEADER_SIZE));
  v->diskSlots = v->counts.slots;
  v->headerSlots = v->counts.slots;
  v->dirtyOnDisk = (v->counts.flags & DS_FLAG_DIRTY) != 0;
  if (v->dirtyOnDisk) {
    rc = recount(v.get());
    if (rc != 0) return rc;
  }
  v->hadIndexes = access(m->sidecarPath().c_str(), F_OK) == 0;
  *out = v;
  return 0;
}

}  // namespace

// --- versions ----------------------------------------------------------------

DsVersion::~DsVersion() {
  if (fd >= 0) close(fd);
}

// Reads in another order than the file's (keyed order, FIND, a sort's
// gather) go through blocks of about a page each, kept direct-mapped up to
// kRandomCacheBytes, so that a random pass over a member reads each block
// from the file once instead of a buffer per observation.
int32_t DsVersion::randomSlot(uint64_t i, const char** slot) {
  int64_t size = slotSize();
  uint64_t per = static_cast<uint64_t>(std::max<int64_t>(1, kRandomBlockBytes / size));
  uint64_t blockNo = i / per;
  if (blocks_.empty()) {
    uint64_t total = (diskSlots + per - 1) / per;
    uint64_t cap = static_cast<uint64_t>(std::max<int64_t>(1, kRandomCacheBytes / (static_cast<int64_t>(per) * size)));
    blocks_.resize(static_cast<size_t>(std::max<uint64_t>(1, std::min(total, cap))));
  }
  RandomBlock& b = blocks_[static_cast<size_t>(blockNo % blocks_.size())];
  uint64_t first = blockNo * per;
  if (b.data.empty() || b.first != first || i - first >= b.count) {
    uint64_t n = std::min(per, diskSlots - first);
    b.data.resize(static_cast<size_t>(n * static_cast<uint64_t>(size)));
    b.count = 0;
    int64_t want = static_cast<int64_t>(n) * size;
    if (readAll(fd, b.data.data(), want, dsDataOffset(layout) + static_cast<int64_t>(first) * size) != want)
      return dsFail(HKRC_DS_DAMAGED, path + ": the file ends inside its observations");
    b.first = first;
    b.count = n;
  }
  *slot = b.data.data() + static_cast<int64_t>(i - first) * size;
  return 0;
}

int32_t DsVersion::readSlot(uint64_t i, char* mark, char* record) {
  if (i >= counts.slots) return HKRC_DS_NO_OBS;
  int64_t size = slotSize();
  const char* slot = nullptr;
  if (i >= diskSlots) {
    slot = append_.data() + static_cast<int64_t>(i - diskSlots) * size;
  } else {
    if (i >= cacheFirst_ && i < cacheFirst_ + cacheCount_) {
      slot = cache_.data() + static_cast<int64_t>(i - cacheFirst_) * size;
    } else if (i == cacheFirst_ + cacheCount_ || i == lastSlot_ + 1) {
      // Reading on in file order: a whole buffer from here.
      uint64_t n = static_cast<uint64_t>(std::max<int64_t>(1, gBufferBytes / size));
      if (n > diskSlots - i) n = diskSlots - i;
      cache_.resize(static_cast<size_t>(n * static_cast<uint64_t>(size)));
      int64_t want = static_cast<int64_t>(n) * size;
      int64_t got = readAll(fd, cache_.data(), want, dsDataOffset(layout) + static_cast<int64_t>(i) * size);
      cacheCount_ = 0;
      if (got != want) return dsFail(HKRC_DS_DAMAGED, path + ": the file ends inside its observations");
      cacheFirst_ = i;
      cacheCount_ = n;
      slot = cache_.data();
    } else {
      int32_t rc = randomSlot(i, &slot);
      if (rc != 0) return rc;
    }
    lastSlot_ = i;
  }
  if (slot[0] != DS_SLOT_LIVE && slot[0] != DS_SLOT_DELETED)
    return dsFail(HKRC_DS_DAMAGED, path + ": observation " + std::to_string(i + 1) + " has a bad mark");
  if (mark != nullptr) *mark = slot[0];
  if (record != nullptr) std::memcpy(record, slot + 1, static_cast<size_t>(layout.recordLength));
  return 0;
}

int32_t DsVersion::markDirty() {
  if (fresh || dirtyOnDisk) return 0;
  // The flag tells a reader to recount the committed slots: the counts in
  // the header are no longer those of the slots.
  DsCounts c = counts;
  c.slots = headerSlots;
  c.live = headerSlots;
  c.deleted = 0;
  c.flags |= DS_FLAG_DIRTY;
  std::string h = dsEncodeHeader(layout, c, descriptors);
  if (!writeAll(fd, h.data(), static_cast<int64_t>(h.size()), 0) || fdatasync(fd) != 0)
    return dsFail(HKRC_DS_IO, path + ": " + std::strerror(errno));
  dirtyOnDisk = true;
  return 0;
}

int32_t DsVersion::writeSlot(uint64_t i, char mark, const char* record) {
  if (i >= counts.slots) return HKRC_DS_NO_OBS;
  if (!writable) return dsFail(HKRC_DS_MODE, path + ": the file is read only");
  int64_t size = slotSize();
  if (i >= diskSlots) {
    char* slot = append_.data() + static_cast<int64_t>(i - diskSlots) * size;
    slot[0] = mark;
    std::memcpy(slot + 1, record, static_cast<size_t>(layout.recordLength));
    return 0;
  }
  int32_t rc = markDirty();
  if (rc != 0) return rc;
  std::vector<char> slot(static_cast<size_t>(size));
  slot[0] = mark;
  std::memcpy(slot.data() + 1, record, static_cast<size_t>(layout.recordLength));
  if (!writeAll(fd, slot.data(), size, dsDataOffset(layout) + static_cast<int64_t>(i) * size))
    return dsFail(HKRC_DS_IO, path + ": " + std::strerror(errno));
  if (i >= cacheFirst_ && i < cacheFirst_ + cacheCount_)
    std::memcpy(cache_.data() + static_cast<int64_t>(i - cacheFirst_) * size, slot.data(), static_cast<size_t>(size));
  if (!blocks_.empty()) {
    uint64_t per = static_cast<uint64_t>(std::max<int64_t>(1, kRandomBlockBytes / size));
    RandomBlock& b = blocks_[static_cast<size_t>((i / per) % blocks_.size())];
    if (!b.data.empty() && i >= b.first && i - b.first < b.count)
      std::memcpy(b.data.data() + static_cast<int64_t>(i - b.first) * size, slot.data(), static_cast<size_t>(size));
  }
  return 0;
}

int32_t DsVersion::appendSlot(const char* record) {
  if (!writable) return dsFail(HKRC_DS_MODE, path + ": the file is read only");
  int64_t size = slotSize();
  size_t at = append_.size();
  append_.resize(at + static_cast<size_t>(size));
  append_[at] = DS_SLOT_LIVE;
  std::memcpy(append_.data() + at + 1, record, static_cast<size_t>(layout.recordLength));
  ++counts.slots;
  ++counts.live;
  if (static_cast<int64_t>(append_.size()) >= gBufferBytes) return flush();
  return 0;
}

int32_t DsVersion::flush() {
  if (append_.empty()) return 0;
  int64_t size = slotSize();
  uint64_t n = append_.size() / static_cast<size_t>(size);
  if (!writeAll(fd, append_.data(), static_cast<int64_t>(append_.size()),
                dsDataOffset(layout) + static_cast<int64_t>(diskSlots) * size))
    return dsFail(HKRC_DS_IO, path + ": " + std::strerror(errno));
  diskSlots += n;
  append_.clear();
  return 0;
}

int32_t DsVersion::commitInPlace() {
  if (!writable) return 0;
  int32_t rc = flush();
  if (rc == 0 && !fresh) rc = dsIndexCommit(this);
  if (rc != 0) return rc;
  int64_t end = dsDataOffset(layout) + static_cast<int64_t>(counts.slots) * slotSize();
  if (ftruncate(fd, end) != 0 || fsync(fd) != 0) return dsFail(HKRC_DS_IO, path + ": " + std::strerror(errno));
  DsCounts c = counts;
  c.flags &= ~DS_FLAG_DIRTY;
  std::string h = dsEncodeHeader(layout, c, descriptors);
  if (!writeAll(fd, h.data(), static_cast<int64_t>(h.size()), 0) || fsync(fd) != 0)
    return dsFail(HKRC_DS_IO, path + ": " + std::strerror(errno));
  counts.flags = c.flags;
  headerSlots = counts.slots;
  dirtyOnDisk = false;
  return 0;
}

int32_t DsVersion::writeHead() {
  std::string head = dsEncodeHead(layout, counts);
  descriptors.assign(head.data() + DS_HEADER_SIZE, head.size() - DS_HEADER_SIZE);
  if (!writeAll(fd, head.data(), static_cast<int64_t>(head.size()), 0))
    return dsFail(HKRC_DS_IO, path + ": " + std::strerror(errno));
  defining = false;
  return 0;
}

// --- names -------------------------------------------------------------------

int32_t dsFail(int32_t status, const std::string& detail) {
  hkStatusDetailSet(detail);
  return status;
}

void dsBufferSizesSet(int64_t bytes) { gBufferBytes = bytes > 0 ? bytes : (1 << 20); }

void dsKillBeforeCommit(bool on) { gKillBeforeCommit = on; }

int32_t dsMemberNameCheck(const char* name, int32_t length, std::string* clean) {
  std::string shown = length > 0 && length <= 64 && name != nullptr ? std::string(name, static_cast<size_t>(length)) : "";
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (name == nullptr || length < 1 || length > 32) return dsFail(HKRC_DS_BAD_NAME, "member name \"" + shown + "\"");
  const char* rule = hkOptionText("VALIDMEMNAME");
  bool extend = rule != nullptr && strcasecmp(rule, "EXTEND") == 0;
  for (int32_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    bool ok;
    if (extend) {
      ok = c >= 0x20 && c != 0x7F && c != '/' && c != '.' && !(i == 0 && c == ' ');
    } else {
      bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
      ok = letter || (i > 0 && c >= '0' && c <= '9');
    }
    if (!ok) return dsFail(HKRC_DS_BAD_NAME, "member name \"" + shown + "\"");
  }
  if (clean != nullptr) *clean = std::string(name, static_cast<size_t>(length));
  return 0;
}

int32_t dsResolveName(const char* library8, const char* member, int32_t memberLength, std::string* lib,
                      std::string* name, std::string* dir) {
  std::string l = library8 != nullptr ? trimmed(library8, 8) : std::string();
  if (l.empty()) l = "WORK";
  std::string key;
  if (!hkLibraryNameValid(l, &key)) return dsFail(HKRC_DS_BAD_NAME, "library name \"" + l + "\"");
  if (member == nullptr || memberLength < 1 || memberLength > 32)
    return dsFail(HKRC_DS_BAD_NAME, "member name of " + std::to_string(memberLength) + " bytes");
  std::string m = trimmed(member, memberLength);
  int32_t rc = dsMemberNameCheck(m.data(), static_cast<int32_t>(m.size()), &m);
  if (rc != 0) return rc;
  // Names are compared without case: the file name folds it, so does the key.
  m = upper(m);
  std::string d = hkLibraryPath(key);
  if (d.empty()) return dsFail(HKRC_DS_NO_LIBRARY, key);
  *lib = key;
  *name = m;
  *dir = d;
  return 0;
}

DsMember* dsMemberFind(const std::string& lib, const std::string& name) {
  auto it = members().find(lib + "." + upper(name));
  return it != members().end() ? it->second.get() : nullptr;
}

void dsRemoveStaleTemps(const std::string& dir, const std::string& file) {
  std::string prefix = "." + file + ".qds.tmp-";
  std::string xprefix = "." + file + ".qdx.tmp-";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind(prefix, 0) == 0 || n.rfind(xprefix, 0) == 0) unlinkat(dirfd(d), n.c_str(), 0);
  }
  closedir(d);
}

// --- handles -----------------------------------------------------------------

void DsHandle::sizeBuffers() {
  size_t words = static_cast<size_t>(v->layout.recordLength + 7) / 8 + 1;
  cur.assign(words, 0);
  out.assign(words, 0);
  resetOut();
}

void DsHandle::resetOut() {
  char* r = outRecord();
  for (const HkDsVarInfo& var : v->layout.vars) {
    if (var.type == HK_DS_NUMERIC) {
      double miss;
      uint64_t bits = 0xFFFFD10000000000ull;
      std::memcpy(&miss, &bits, 8);
      dsNarrow(miss, r + var.offset, var.length);
    } else {
      std::memset(r + var.offset, ' ', static_cast<size_t>(var.length));
    }
  }
}

bool dsHandleLive(const void* h) { return h != nullptr && liveHandles().count(h) != 0; }

namespace {

}  // namespace

int32_t dsApplyOptions(DsHandle* h) {
  const DsLayout& l = h->layout();
  size_t n = l.vars.size();
  h->hidden.assign(n, 0);
  h->shownName.resize(n);
  for (size_t i = 0; i < n; ++i) h->shownName[i] = trimmed(l.vars[i].name, l.vars[i].nameLength);
  auto find = [&](const std::string& name) -> int {
    for (size_t i = 0; i < n; ++i) {
      if (strcasecmp(h->shownName[i].c_str(), name.c_str()) == 0) return static_cast<int>(i);
    }
    return -1;
  };
  const DsOptions& o = h->options;
  if (!o.keep.empty()) {
    std::vector<uint8_t> keep(n, 0);
    for (const std::string& k : o.keep) {
      int i = find(k);
      if (i < 0) return dsFail(HKRC_VAR_NOT_FOUND, h->member->display() + ": KEEP= variable " + k);
      keep[static_cast<size_t>(i)] = 1;
    }
    for (size_t i = 0; i < n; ++i) h->hidden[i] = keep[i] == 0;
  }
  for (const std::string& d : o.drop) {
    int i = find(d);
    if (i < 0) return dsFail(HKRC_VAR_NOT_FOUND, h->member->display() + ": DROP= variable " + d);
    h->hidden[static_cast<size_t>(i)] = 1;
  }
  for (const auto& [from, to] : o.rename) {
    int i = find(from);
    if (i < 0) return dsFail(HKRC_VAR_NOT_FOUND, h->member->display() + ": RENAME= variable " + from);
    if (!dsVarNameValid(to.data(), static_cast<int32_t>(to.size())) || (find(to) >= 0 && find(to) != i))
      return dsFail(HKRC_BAD_VARNAME, h->member->display() + ": RENAME= name " + to);
    h->shownName[static_cast<size_t>(i)] = to;
  }
  return 0;
}

namespace {

void forget(DsHandle* h) {
  liveHandles().erase(h);
  DsMember* m = h->member;
  if (m == nullptr) return;
  m->handles.erase(std::remove(m->handles.begin(), m->handles.end(), h), m->handles.end());
  if (m->handles.empty()) {
    unlock(m);
    members().erase(m->lib + "." + m->name);
    return;
  }
  lockTo(m, wantedLock(m, nullptr));
  bool used = false;
  for (const DsHandle* o : m->handles) used = used || o->v == m->committed;
  if (!used) m->committed.reset();
}

// Commits a new version: durable, renamed over the member, the directory
// durable; the old version's sidecar goes with it.
int32_t commitFresh(DsHandle* h) {
  DsVersion* v = h->v.get();
  if (v->defining) {
    int32_t rc = v->writeHead();
    if (rc != 0) return rc;
  }
  int32_t rc = v->commitInPlace();
  if (rc != 0) return rc;
  DsMember* m = h->member;
  std::string target = m->memberPath();
  if (gKillBeforeCommit) raise(SIGKILL);
  if (rename(v->path.c_str(), target.c_str()) != 0)
    return dsFail(HKRC_DS_IO, m->display() + ": " + std::strerror(errno));
  unlink(m->sidecarPath().c_str());
  syncDir(m->dir);
  v->path = target;
  v->fresh = false;
  v->hadIndexes = false;
  m->committed = h->v;
  return 0;
}

}  // namespace

int32_t dsOpenHandle(HkDsName* name, DsHandle** out) {
  *out = nullptr;
  uint32_t bits = name->openFlags & HK_DS_MODE_BITS;
  char mode = (bits & 8) != 0 ? 'U' : (bits & 2) != 0 ? 'O' : (bits & 1) != 0 ? 'I' : 0;
  if (mode == 0) return dsFail(HKRC_DS_BAD_CALL, "open flags " + std::to_string(name->openFlags));
  std::string lib, mem, dir;
  int32_t rc = dsResolveName(name->library, name->member, name->memberLength, &lib, &mem, &dir);
  if (rc != 0) return rc;
  DsOptions options;
  if (name->optionMode != 0) {
    if (name->optionLength < 0 || name->optionLength > static_cast<int32_t>(sizeof name->options))
      return dsFail(HKRC_DS_BAD_OPTION, "the option text's length");
    rc = dsParseOptions(name->options, name->optionLength, mode == 'I' ? 1 : mode == 'O' ? 2 : 3, &options);
    if (rc != 0) return rc;
  }
  std::memset(name->library, ' ', 8);
  std::memcpy(name->library, lib.data(), lib.size());

  std::string key = lib + "." + mem;
  DsMember* m = dsMemberFind(lib, mem);
  bool made = false;
  if (m == nullptr) {
    auto fresh = std::make_unique<DsMember>();
    fresh->lib = lib;
    fresh->name = mem;
    fresh->dir = dir;
    fresh->file = hkNameToFileName(mem);
    m = fresh.get();
    members()[key] = std::move(fresh);
    made = true;
  }
  auto giveUp = [&](int32_t status) {
    if (made) {
      unlock(m);
      members().erase(key);
    }
    return status;
  };
  if (mode != 'I') {
    for (const DsHandle* o : m->handles) {
      if (o->mode != 'I') return giveUp(dsFail(HKRC_DS_IN_USE, m->display() + " is open for update in this step"));
    }
  }
  auto h = std::make_unique<DsHandle>();
  h->methods = dsHandleMethods();
  h->member = m;
  h->mode = mode;
  h->options = options;
  h->sequential = mode == 'I' && ((name->openFlags & 0xF000000) == 0x3000000 || hkLibrarySequential(lib));
  rc = lockTo(m, wantedLock(m, h.get()));
  if (rc != 0) return giveUp(rc);
  if (m->handles.empty()) dsRemoveStaleTemps(m->dir, m->file);
  if (mode == 'O') {
    auto v = std::make_shared<DsVersion>();
    std::string tmpl = m->dir + "/." + m->file + ".qds.tmp-XXXXXX";
    v->fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (v->fd < 0) {
      lockTo(m, wantedLock(m, nullptr));
      return giveUp(dsFail(HKRC_DS_IO, m->display() + ": " + std::strerror(errno)));
    }
    fchmod(v->fd, 0644);
    v->path = tmpl;
    v->fresh = true;
    v->defining = true;
    v->writable = true;
    if (name->labelLength > 0 && name->labelLength <= 256) {
      v->layout.label.length = name->labelLength;
      std::memcpy(v->layout.label.text, name->label, static_cast<size_t>(name->labelLength));
    }
    if (name->type[0] != '\0') std::memcpy(v->layout.type, name->type, 8);
    v->layout.encoding = name->encoding;
    if (options.hasLabel) {
      v->layout.label.length = static_cast<int16_t>(std::min<size_t>(options.label.size(), 256));
      std::memset(v->layout.label.text, ' ', 256);
      std::memcpy(v->layout.label.text, options.label.data(), static_cast<size_t>(v->layout.label.length));
    }
    if (options.hasType) {
      std::memset(v->layout.type, ' ', 8);
      std::memcpy(v->layout.type, options.type.data(), std::min<size_t>(options.type.size(), 8));
    }
    h->v = v;
  } else {
    if (m->committed == nullptr) {
      rc = openCommitted(m, &m->committed);
      if (rc != 0) {
        m->committed.reset();
        if (!m->handles.empty()) lockTo(m, wantedLock(m, nullptr));
        return giveUp(rc);
      }
    }
    if (mode == 'U' && !m->committed->writable) {
      lockTo(m, wantedLock(m, nullptr));
      return giveUp(dsFail(HKRC_DS_MODE, m->display() + " cannot be written"));
    }
    h->v = m->committed;
    h->defined = true;
    h->sizeBuffers();
    rc = dsApplyOptions(h.get());
    if (rc != 0) {
      if (m->handles.empty()) m->committed.reset();
      else lockTo(m, wantedLock(m, nullptr));
      return giveUp(rc);
    }
  }
  DsHandle* raw = h.release();
  m->handles.push_back(raw);
  liveHandles().insert(raw);
  *out = raw;
  return 0;
}

int32_t dsCloseHandle(DsHandle* h, int32_t discard) {
  int32_t rc = 0;
  DsMember* m = h->member;
  if (h->mode != 'I') {
    if (h->v->fresh) {
      if (discard != 0 || (h->v->defining && !h->defined)) {
        unlink(h->v->path.c_str());
      } else {
        rc = commitFresh(h);
        if (rc != 0) unlink(h->v->path.c_str());
      }
    } else {
      rc = h->v->commitInPlace();
    }
  }
  (void)m;
  forget(h);
  delete h;
  return rc;
}

int32_t dsSetMode(DsHandle* h, uint32_t flags) {
  uint32_t bits = flags & HK_DS_MODE_BITS;
  DsMember* m = h->member;
  if ((bits & 8) != 0) {
    if (h->mode == 'O') {
      // Definitions end; the new version stays temporary until it is saved.
      if (h->v->defining) {
        int32_t rc = h->v->writeHead();
        if (rc != 0) return rc;
        h->defined = true;
        h->sizeBuffers();
        dsApplyOptions(h);
      }
      h->mode = 'U';
      return 0;
    }
    if (h->mode == 'U') {
      // SAVE: what was written becomes the member.
      return h->v->fresh ? commitFresh(h) : h->v->commitInPlace();
    }
    for (const DsHandle* o : m->handles) {
      if (o != h && o->mode != 'I') return dsFail(HKRC_DS_IN_USE, m->display() + " is open for update in this step");
    }
    if (!h->v->writable || h->v != m->committed) return dsFail(HKRC_DS_MODE, m->display() + " cannot be written");
    char old = h->mode;
    h->mode = 'U';
    int32_t rc = lockTo(m, wantedLock(m, nullptr));
    if (rc != 0) h->mode = old;
    return rc;
  }
  if ((bits & 1) != 0) {
    if (h->mode == 'I') return 0;
    int32_t rc = 0;
    if (h->mode == 'U') rc = h->v->fresh ? commitFresh(h) : h->v->commitInPlace();
    else return dsFail(HKRC_DS_MODE, m->display() + ": an output handle cannot switch to input");
    if (rc != 0) return rc;
    h->mode = 'I';
    lockTo(m, wantedLock(m, nullptr));
    return 0;
  }
  if ((bits & 2) != 0) {
    if (h->mode == 'O') return 0;
    return dsFail(HKRC_DS_MODE, m->display() + ": only a new version is written for output");
  }
  return dsFail(HKRC_DS_BAD_CALL, "mode flags " + std::to_string(flags));
}

void dsCloseAll(bool keep) {
  std::vector<DsHandle*> all;
  for (auto& [key, m] : members()) {
    for (DsHandle* h : m->handles) all.push_back(h);
  }
  // Readers first, so that a writer's commit is the last word.
  std::stable_sort(all.begin(), all.end(), [](const DsHandle* a, const DsHandle* b) {
    return (a->mode == 'I') > (b->mode == 'I');
  });
  for (DsHandle* h : all) {
    if (!dsHandleLive(h)) continue;
    bool unfinished = h->mode == 'O' && h->v->defining;
    if (!keep && h->mode != 'I' && !h->v->fresh) {
      // Not committed: the header still counts what the last commit wrote.
      forget(h);
      delete h;
      continue;
    }
    dsCloseHandle(h, unfinished || !keep ? 1 : 0);
  }
}
