// Members, their versions and locks; opening and closing handles.
#include "platform/dataset/ds_engine.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

// Loops because pwrite may write less than asked; a request is cut to 1 GiB. A write of zero bytes
// counts as failure, which keeps the loop from spinning. The descriptor's own file position is
// neither used nor moved.
bool dsWriteAt(int fd, const char* p, int64_t n, int64_t at) {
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

// Returns the bytes read, which is less than n at the end of the file or after an error; the two
// are not told apart. Callers that need the whole range compare the result with n.
int64_t dsReadAt(int fd, char* p, int64_t n, int64_t at) {
  int64_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, p + got, static_cast<size_t>(std::min<int64_t>(n - got, 1 << 30)), at + got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += r;
  }
  return got;
}

// A rename is durable only once its directory is. Failures are ignored, so callers cannot learn
// from this whether the sync took place.
void dsSyncDir(const std::string& dir) {
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
}

namespace {

// Sets both how much is read ahead in file order and how many appended bytes collect before
// flush() writes them.
int64_t gBufferBytes = 1 << 20;
// The pages an in-place update may change before they are written: enough
// for a member rewritten in any order (keyed, for one) to have each page
// written once. The keys of an index being checked have the same budget.
constexpr int64_t kDirtyBytes = int64_t{256} << 20;
// Reaching this many bytes of changed pages makes writeSlot spill them. dsBufferSizesSet can lower
// it.
int64_t gDirtyBytes = kDirtyBytes;
// The most bytes one journal record or one write of adjacent pages holds.
constexpr int64_t kRunBytes = 1 << 20;
// The block of a read out of file order, and how much of them a version keeps.
constexpr int64_t kRandomBlockBytes = 4096;
// With blocks of 4096 bytes this comes to 32768 blocks.
constexpr int64_t kRandomCacheBytes = 128 << 20;
// When set, the process kills itself just before a commit point, in commitInPlace under a journal
// and in commitFresh before the rename, which leaves the files as a writer that died there would.
bool gKillBeforeCommit = false;

// Keyed "LIB.NAME" in upper case. dsOpenHandle adds an entry before the member's first handle
// exists, and forget() removes it with the last one, so a DsMember pointer must not outlive the
// handles.
std::map<std::string, std::unique_ptr<DsMember>>& members() {
  static std::map<std::string, std::unique_ptr<DsMember>> m;
  return m;
}

DsLiveSet& liveHandles() {
  static DsLiveSet s;
  return s;
}

// Writes the buffers of iov, n of them, back to back from offset `at`.
bool writeVec(int fd, iovec* iov, int n, int64_t at) {
  // After a partial write the buffers written whole are skipped and the one cut through is
  // trimmed. With two buffers of 100 bytes and 150 written, the first is passed, and the second
  // goes on 50 bytes in with 50 left. The caller's iov array is changed by this.
  while (n > 0) {
    ssize_t w = pwritev(fd, iov, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    at += w;
    for (; n > 0 && static_cast<size_t>(w) >= iov->iov_len; ++iov, --n) w -= static_cast<ssize_t>(iov->iov_len);
    if (n > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + w;
      iov->iov_len -= static_cast<size_t>(w);
    }
  }
  return true;
}
// Linux refuses a pwritev of more than 1024 buffers, so spill() ends a run there.
constexpr size_t kMaxIov = 1024;

constexpr auto writeAll = &dsWriteAt;
constexpr auto readAll = &dsReadAt;
constexpr auto syncDir = &dsSyncDir;

// Names arrive padded with blanks; a name of blanks alone becomes an empty string, which callers
// must expect.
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
    int32_t rc = dsLockTake(m->dir, m->file, type, &m->lockFd);
    if (rc == HKRC_DS_LOCKED) return dsFail(rc, m->display());
    if (rc != 0) return dsFail(rc, m->display() + ": " + std::strerror(errno));
    m->lockType = type;
    return 0;
  }
  // The lock belongs to the open file description, so setting a new type on the same descriptor
  // converts it. When the conversion is refused the old lock still holds, which is why lockType
  // changes only after success. The zeroed structure matters: these locks need l_pid to be 0.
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

// Can be called twice. Setting lockType to -1 makes the next lockTo take a lock instead of taking
// the old type for still held.
void unlock(DsMember* m) {
  if (m->lockFd >= 0) dsLockRelease(m->lockFd, m->lockType, m->dir, m->file);
  m->lockFd = -1;
  m->lockType = -1;
}

// extra is a handle being opened that is not in m->handles yet. Callers pass null to get the lock
// the listed handles need, as after a failed open or a close. One handle in a mode other than 'I'
// is enough for the exclusive lock.
int wantedLock(const DsMember* m, const DsHandle* extra) {
  bool write = extra != nullptr && extra->mode != 'I';
  for (const DsHandle* h : m->handles) write = write || h->mode != 'I';
  return write ? F_WRLCK : F_RDLCK;
}

// Recounts the slots of a version whose writer died between changing slots
// in place and writing the counts.
int32_t recount(DsVersion* v) {
  // The new counts are built aside and stored last: readSlot tests against v->counts while the
  // loop runs, and a bad mark returns with the old counts still in place.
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
  std::memcpy(c.identity, v->counts.identity, 16);
  c.generation = v->counts.generation;
  v->counts = c;
  return 0;
}

}  // namespace

int32_t dsReadHead(int fd, int64_t fileSize, DsLayout* layout, DsCounts* counts, std::string* descriptors,
                   std::string* why) {
  // The length of the descriptors is not known in advance. The first try reads the fixed header;
  // when dsDecodeHead fails but sets need, the head is read again at that size and decoded once
  // more. What lies between the header and the data is handed back as descriptors, in the bytes
  // writeHeader needs later.
  std::vector<char> head(DS_HEADER_SIZE);
  int64_t got = readAll(fd, head.data(), DS_HEADER_SIZE, 0);
  int64_t need = 0;
  int32_t rc = dsDecodeHead(head.data(), got, fileSize, layout, counts, &need, why);
  if (rc != 0 && need > 0) {
    head.resize(static_cast<size_t>(need));
    got = readAll(fd, head.data(), need, 0);
    rc = dsDecodeHead(head.data(), got, fileSize, layout, counts, &need, why);
  }
  if (rc == 0)
    descriptors->assign(head.data() + DS_HEADER_SIZE, static_cast<size_t>(dsDataOffset(*layout) - DS_HEADER_SIZE));
  return rc;
}

namespace {

// Opens the committed file of a member.
int32_t openCommitted(DsMember* m, std::shared_ptr<DsVersion>* out) {
  // On every early return v goes out of scope and its destructor closes the descriptor; *out is
  // set on success only.
  auto v = std::make_shared<DsVersion>();
  v->path = m->memberPath();
  v->display = m->display();
  v->fd = open(v->path.c_str(), O_RDWR | O_CLOEXEC);
  v->writable = v->fd >= 0;
  // Reading and writing is tried first because input and update handles share this version. Only a
  // refusal for lack of rights or a read-only file system falls back to reading, and then writable
  // stays false and writeSlot and appendSlot refuse.
  if (v->fd < 0 && (errno == EACCES || errno == EROFS)) v->fd = open(v->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (v->fd < 0) {
    if (errno == ENOENT) return dsFail(HKRC_NO_MEMBER, m->display());
    return dsFail(HKRC_DS_IO, m->display() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (fstat(v->fd, &st) != 0 || !S_ISREG(st.st_mode)) return dsFail(HKRC_DS_DAMAGED, m->display() + ": not a file");
  std::string why;
  int32_t rc = dsReadHead(v->fd, st.st_size, &v->layout, &v->counts, &v->descriptors, &why);
  if (rc != 0) return dsFail(rc, m->display() + ": " + why);
  // The journal of an update under way was undone (or its member refused)
  // before the file was opened: still marked, it has lost its journal.
  if ((v->counts.flags & DS_FLAG_UPDATING) != 0)
    return dsFail(HKRC_DS_UNDO, m->display() + ": its journal " + dsJournalPath(m->dir, m->file) + " is missing");
  // diskSlots and disk say what the file holds, while counts may run ahead of them in memory. They
  // must be set before recount(), since slotRun uses diskSlots to choose between the file and the
  // append buffer.
  v->diskSlots = v->counts.slots;
  v->disk = v->counts;
  if ((v->counts.flags & DS_FLAG_DIRTY) != 0) {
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
  // Expects i below diskSlots; slotRun sees to that. With slots of 100 bytes a block holds 40 of
  // them, and a slot longer than 4096 bytes gets a block to itself.
  int64_t size = slotSize();
  uint64_t per = static_cast<uint64_t>(std::max<int64_t>(1, kRandomBlockBytes / size));
  uint64_t blockNo = i / per;
  // The table is sized once, at the first random read, as the smaller of what the file needs and
  // what the budget allows. For 1000 slots of 100 bytes that is 25 blocks. Blocks whose numbers
  // agree modulo the table size replace one another.
  if (blocks_.empty()) {
    uint64_t total = (diskSlots + per - 1) / per;
    uint64_t cap = static_cast<uint64_t>(std::max<int64_t>(1, kRandomCacheBytes / (static_cast<int64_t>(per) * size)));
    blocks_.resize(static_cast<size_t>(std::max<uint64_t>(1, std::min(total, cap))));
  }
  RandomBlock& b = blocks_[static_cast<size_t>(blockNo % blocks_.size())];
  uint64_t first = blockNo * per;
  // The count is tested as well because the file's last block may have been read while it was
  // short; once appended slots have reached the file, a request past its old end reads it again.
  if (b.data.empty() || b.first != first || i - first >= b.count) {
    uint64_t n = std::min(per, diskSlots - first);
    b.data.resize(static_cast<size_t>(n * static_cast<uint64_t>(size)));
    // The count stays 0 until the read has succeeded, so a failed read leaves no block that looks
    // filled.
    b.count = 0;
    int64_t want = static_cast<int64_t>(n) * size;
    if (readAll(fd, b.data.data(), want, dsDataOffset(layout) + static_cast<int64_t>(first) * size) != want)
      return dsFail(HKRC_DS_DAMAGED, display + ": the file ends inside its observations");
    b.first = first;
    b.count = n;
  }
  *slot = b.data.data() + static_cast<int64_t>(i - first) * size;
  return 0;
}

// Only a hint: it finds where slot i already lies in memory and never reads the file. It depends
// on changed pages and read blocks using the same numbering, and it looks at the changed page
// first, as slotRun does.
void DsVersion::prefetch(uint64_t i) const {
  if (i >= diskSlots) return;
  uint64_t per = pageSlots();
  uint64_t page = i / per;
  const char* at = nullptr;
  if (page < dirty_.size() && dirty_[static_cast<size_t>(page)] != nullptr) {
    const DirtyPage& p = *dirty_[static_cast<size_t>(page)];
    if (i - p.first < p.count) at = p.data.data() + static_cast<int64_t>(i - p.first) * slotSize();
  } else if (!blocks_.empty()) {
    const RandomBlock& b = blocks_[static_cast<size_t>(page % blocks_.size())];
    if (!b.data.empty() && b.first == page * per && i - b.first < b.count)
      at = b.data.data() + static_cast<int64_t>(i - b.first) * slotSize();
  }
  if (at != nullptr) __builtin_prefetch(at);
}

// Either output may be null. The record is copied out, so it stays valid when the buffers are
// reused. The mark is checked on each read, and the message counts observations from 1.
int32_t DsVersion::readSlot(uint64_t i, char* mark, char* record) {
  const char* slot = nullptr;
  uint64_t run = 0;
  int32_t rc = slotRun(i, &slot, &run);
  if (rc != 0) return rc;
  if (slot[0] != DS_SLOT_LIVE && slot[0] != DS_SLOT_DELETED)
    return dsFail(HKRC_DS_DAMAGED, display + ": observation " + std::to_string(i + 1) + " has a bad mark");
  if (mark != nullptr) *mark = slot[0];
  if (record != nullptr) std::memcpy(record, slot + 1, static_cast<size_t>(layout.recordLength));
  return 0;
}

// Finds slot i and tells how many slots from there lie next to each other at *at. The sources are
// tried in a fixed order: append buffer, changed page, sequential buffer, random block. Changed
// pages must come before the read buffers, which may still hold the old bytes. The address points
// into a buffer of this version, so a later read or write may make it invalid.
int32_t DsVersion::slotRun(uint64_t i, const char** at, uint64_t* run) {
  if (i >= counts.slots) return HKRC_DS_NO_OBS;
  int64_t size = slotSize();
  const char* slot = nullptr;
  // A run never reaches into a page changed in memory.
  uint64_t n = 1;
  // Slots from diskSlots on exist only in append_, where they lie together, so the run reaches to
  // the last slot.
  if (i >= diskSlots) {
    slot = append_.data() + static_cast<int64_t>(i - diskSlots) * size;
    n = counts.slots - i;
  } else if (const char* changed = dirtyFind(i)) {
    slot = changed;
    lastSlot_ = i;
  } else {
    if (i >= cacheFirst_ && i < cacheFirst_ + cacheCount_) {
      slot = cache_.data() + static_cast<int64_t>(i - cacheFirst_) * size;
      // With any page changed the run is kept to one slot, since slots further on in the buffer
      // may be out of date.
      if (dirtyPages_.empty()) n = cacheFirst_ + cacheCount_ - i;
    } else if (i == cacheFirst_ + cacheCount_ || i == lastSlot_ + 1) {
      // Reading on in file order: a whole buffer from here.
      uint64_t fill = static_cast<uint64_t>(std::max<int64_t>(1, gBufferBytes / size));
      // The last buffer ends with the file. Slots of 100 bytes fill 10485 at a time, so with 12000
      // on disk the second read takes the remaining 1515.
      if (fill > diskSlots - i) fill = diskSlots - i;
      cache_.resize(static_cast<size_t>(fill * static_cast<uint64_t>(size)));
      int64_t want = static_cast<int64_t>(fill) * size;
      int64_t got = readAll(fd, cache_.data(), want, dsDataOffset(layout) + static_cast<int64_t>(i) * size);
      // cache_ has been overwritten by now, so the old range must be dropped before the result is
      // judged; after a failed read the buffer counts as empty.
      cacheCount_ = 0;
      if (got != want) return dsFail(HKRC_DS_DAMAGED, display + ": the file ends inside its observations");
      cacheFirst_ = i;
      cacheCount_ = fill;
      slot = cache_.data();
      if (dirtyPages_.empty()) n = fill;
    } else {
      int32_t rc = randomSlot(i, &slot);
      if (rc != 0) return rc;
    }
    // Remembers the end of the run, not its start, so that a caller going on with the next slot is
    // seen as reading in file order. After single reads of slots 10 and 11, for example, slot 11
    // has already filled a whole buffer.
    lastSlot_ = i + n - 1;
  }
  *at = slot;
  *run = n;
  return 0;
}

// Must give the same number as randomSlot works out for its blocks: dirtySlot takes over a block
// as a page, and prefetch and cachedSlots find blocks by page number.
uint64_t DsVersion::pageSlots() const {
  return static_cast<uint64_t>(std::max<int64_t>(1, kRandomBlockBytes / slotSize()));
}

// Null means the slot must be read elsewhere. That includes a slot on a changed page beyond the
// page's count: it was appended after the page was made and stands in the file until dirtySlot
// grows the page.
char* DsVersion::dirtyFind(uint64_t i) {
  if (dirtyPages_.empty()) return nullptr;
  uint64_t page = i / pageSlots();
  DirtyPage* p = page < dirty_.size() ? dirty_[static_cast<size_t>(page)].get() : nullptr;
  if (p == nullptr || i - p->first >= p->count) return nullptr;
  return p->data.data() + static_cast<int64_t>(i - p->first) * slotSize();
}

// The slots first .. first + count - 1 when a read buffer holds them all,
// else null.
const char* DsVersion::cachedSlots(uint64_t first, uint64_t count) const {
  // The range has to lie within a single buffer; a range spread over two is treated as not held.
  // The slot before a changed page is not looked for here, so callers must ask for unchanged slots
  // only.
  int64_t size = slotSize();
  if (first >= cacheFirst_ && first + count <= cacheFirst_ + cacheCount_)
    return cache_.data() + static_cast<int64_t>(first - cacheFirst_) * size;
  if (blocks_.empty()) return nullptr;
  uint64_t per = pageSlots();
  const RandomBlock& b = blocks_[static_cast<size_t>((first / per) % blocks_.size())];
  if (b.data.empty() || first < b.first || first + count > b.first + b.count) return nullptr;
  return b.data.data() + static_cast<int64_t>(first - b.first) * size;
}

// The slots first .. first + count - 1 of the file as they stand (none of
// them in a changed page): from a read buffer when one holds them all.
int32_t DsVersion::loadSlots(uint64_t first, uint64_t count, char* out) {
  int64_t size = slotSize();
  int64_t want = static_cast<int64_t>(count) * size;
  if (const char* cached = cachedSlots(first, count)) {
    std::memcpy(out, cached, static_cast<size_t>(want));
    return 0;
  }
  if (readAll(fd, out, want, dsDataOffset(layout) + static_cast<int64_t>(first) * size) != want)
    return dsFail(HKRC_DS_DAMAGED, display + ": the file ends inside its observations");
  return 0;
}

// The changed page of slot i, made from the file's slots when it is not
// changed yet (taking the read block that holds them, when there is one),
// or grown when slots appended since have reached the file.
int32_t DsVersion::dirtySlot(uint64_t i, char** slot) {
  int64_t size = slotSize();
  uint64_t per = pageSlots();
  uint64_t page = i / per;
  // dirty_ has one entry per page of the file as it is now and grows when flush() has added pages:
  // 1001 slots at 40 per page make 26 entries.
  if (page >= dirty_.size()) dirty_.resize(static_cast<size_t>((diskSlots + per - 1) / per));
  std::unique_ptr<DirtyPage>& p = dirty_[static_cast<size_t>(page)];
  if (p == nullptr) {
    auto fresh = std::make_unique<DirtyPage>();
    fresh->first = page * per;
    fresh->count = std::min(per, diskSlots - fresh->first);
    // The block is taken over only when it covers exactly the page's slots. One read before the
    // file grew is shorter, and the page is then loaded through loadSlots.
    RandomBlock* b = blocks_.empty() ? nullptr : &blocks_[static_cast<size_t>(page % blocks_.size())];
    if (b != nullptr && !b->data.empty() && b->first == fresh->first && b->count == fresh->count) {
      // The changed page is where reads of its slots go now.
      fresh->data.swap(b->data);
      b->data.clear();
      b->count = 0;
    } else {
      fresh->data.resize(static_cast<size_t>(static_cast<int64_t>(fresh->count) * size));
      // p is still null here, so a failed load leaves no half-made page and no entry in
      // dirtyPages_.
      int32_t rc = loadSlots(fresh->first, fresh->count, fresh->data.data());
      if (rc != 0) return rc;
    }
    dirtyBytes_ += static_cast<int64_t>(fresh->data.size());
    p = std::move(fresh);
    dirtyPages_.push_back(page);
  } else if (i - p->first >= p->count) {
    // The page was made while the file ended inside it. With 40 slots per page, a page starting at
    // slot 80 had 10 of them when diskSlots was 90; at 130 it lacks min(40, 50) - 10 = 30, which
    // are loaded behind the changed ones.
    uint64_t more = std::min(per, diskSlots - p->first) - p->count;
    size_t had = p->data.size();
    p->data.resize(had + static_cast<size_t>(static_cast<int64_t>(more) * size));
    int32_t rc = loadSlots(p->first + p->count, more, p->data.data() + had);
    if (rc != 0) {
      // Cuts the data back so that its size agrees with p->count again.
      p->data.resize(had);
      return rc;
    }
    p->count += more;
    dirtyBytes_ += static_cast<int64_t>(more) * size;
  }
  *slot = p->data.data() + static_cast<int64_t>(i - p->first) * size;
  return 0;
}

// Writes the header with the stored descriptors behind it, so the layout's bytes stay the same.
// disk follows only after success, and later decisions compare against it. Without durable, the
// write is left to the system to carry out.
int32_t DsVersion::writeHeader(const DsCounts& c, bool durable) {
  std::string h = dsEncodeHeader(layout, c, descriptors);
  if (!writeAll(fd, h.data(), static_cast<int64_t>(h.size()), 0) || (durable && fdatasync(fd) != 0))
    return dsFail(HKRC_DS_IO, display + ": " + std::strerror(errno));
  disk = c;
  return 0;
}

// Before the first change to the file of a committed version its journal
// begins, for the next generation of the member.
int32_t DsVersion::startJournal() {
  // A fresh version needs no journal: it is a temporary file until commitFresh renames it, so the
  // member cannot be damaged by a break-off.
  if (journal_ != nullptr || fresh) return 0;
  static const uint8_t kNone[16] = {};
  if (std::memcmp(counts.identity, kNone, 16) == 0) dsIdentityMake(counts.identity);
  // Counted from the header on disk, not from counts, so that trying again after a failed begin
  // does not raise the generation twice.
  counts.generation = disk.generation + 1;
  int32_t rc = DsJournal::begin(path, display, fd, counts.identity, counts.generation, &journal_);
  if (rc != 0) return rc;
  uint64_t per = pageSlots();
  // Only slots the committed file held have original bytes worth saving; later ones are new. The
  // flags, one per page, keep a page from being saved twice: a second copy would hold changed
  // bytes. For 100 slots at 40 per page there are 3 flags.
  journalBase_ = disk.slots;
  journaled_.assign(static_cast<size_t>((journalBase_ + per - 1) / per), 0);
  return 0;
}

// Makes what the journal holds durable before the file changes, and tells
// the header: the first time, the header is stamped with the update's
// identity and generation and marked, durably, so that the journal is
// applied to this state of the member only and a member that has lost its
// journal is noticed; later, how much of the journal is durable.
int32_t DsVersion::syncJournal() {
  // The journal is synced before the header mentions its length, so the header never claims more
  // than is durable.
  int32_t rc = journal_->sync();
  if (rc != 0) return rc;
  DsCounts c = disk;
  c.journaled = static_cast<uint64_t>(journal_->end());
  // The update is already marked, so the header is rewritten only when the journal has grown, and
  // without waiting for the disk.
  if ((disk.flags & DS_FLAG_UPDATING) != 0) return c.journaled > disk.journaled ? writeHeader(c, false) : 0;
  DsCounts before = disk;
  std::memcpy(c.identity, counts.identity, 16);
  c.generation = counts.generation;
  c.flags |= DS_FLAG_UPDATING;
  rc = writeHeader(c, true);
  if (rc != 0) {
    // Nothing else has changed: with the header as it was, the journal goes.
    std::string detail = hkStatusDetailTake(rc);
    // The status detail was taken first because this write may fail and replace it. Only when the
    // old header is durably back is the journal finished; otherwise it is just let go.
    if (writeHeader(before, true) == 0) journal_->finish(true);
    journal_.reset();
    return dsFail(rc, detail);
  }
  return 0;
}

// Writes the changed pages to the file, adjacent ones together: first the
// original bytes of the committed slots among them, once per page, to the
// journal, durable, and the header told how much of the journal that is.
int32_t DsVersion::spill() {
  if (dirtyPages_.empty()) return 0;
  // Pages were noted in the order they were changed. Both loops below join neighbours by looking
  // at the next entry, so they depend on this order.
  std::sort(dirtyPages_.begin(), dirtyPages_.end());
  std::vector<DirtyPage*> pages;
  pages.reserve(dirtyPages_.size());
  for (uint64_t page : dirtyPages_) pages.push_back(dirty_[static_cast<size_t>(page)].get());
  int64_t size = slotSize();
  int64_t base = dsDataOffset(layout);
  if (!fresh) {
    int32_t rc = startJournal();
    if (rc != 0) return rc;
    uint64_t per = pageSlots();
    // True for a page that begins among the committed slots and has not been saved during this
    // update.
    auto unsaved = [&](const DirtyPage* p) {
      return p->first < journalBase_ && journaled_[static_cast<size_t>(p->first / per)] == 0;
    };
    for (size_t i = 0; i < pages.size();) {
      if (!unsaved(pages[i])) {
        ++i;
        continue;
      }
      // Joins neighbouring unsaved pages into one journal record, cut off at journalBase_. With
      // 100 committed slots and 40 per page, pages 0, 1 and 2 end at 40, 80 and 100 and make one
      // record of 100 slots. A single page is taken even when it exceeds kRunBytes.
      uint64_t from = pages[i]->first;
      uint64_t to = std::min(pages[i]->first + pages[i]->count, journalBase_);
      size_t j = i + 1;
      while (j < pages.size() && pages[j]->first == to && unsaved(pages[j]) &&
             static_cast<int64_t>(std::min(pages[j]->first + pages[j]->count, journalBase_) - from) * size <= kRunBytes) {
        to = std::min(pages[j]->first + pages[j]->count, journalBase_);
        ++j;
      }
      // The original bytes are read from the file itself, so this has to happen before any of
      // these pages is written there.
      rc = journal_->saveFrom(fd, base + static_cast<int64_t>(from) * size, static_cast<int64_t>(to - from) * size);
      if (rc != 0) return rc;
      i = j;
    }
    // Nothing may be overwritten until this has returned: a crash in between would leave changed
    // slots whose old bytes are nowhere durable.
    rc = syncJournal();
    if (rc != 0) return rc;
    // Flagged only once the journal is durable. If anything failed earlier, the file still has the
    // old bytes, and the next spill saves them again.
    for (const DirtyPage* p : pages) {
      if (p->first < journalBase_) journaled_[static_cast<size_t>(p->first / per)] = 1;
    }
  }
  std::vector<iovec> iov;
  for (size_t i = 0; i < pages.size();) {
    iov.clear();
    int64_t bytes = 0;
    size_t j = i;
    // Takes at least one page, then goes on while the next one starts where this one ends. A page
    // that is shorter than it could be breaks the run.
    do {
      iov.push_back(iovec{pages[j]->data.data(), pages[j]->data.size()});
      bytes += static_cast<int64_t>(pages[j]->data.size());
      ++j;
    } while (j < pages.size() && pages[j]->first == pages[j - 1]->first + pages[j - 1]->count &&
             iov.size() < kMaxIov && bytes < 4 * kRunBytes);
    if (!writeVec(fd, iov.data(), static_cast<int>(iov.size()), base + static_cast<int64_t>(pages[i]->first) * size))
      return dsFail(HKRC_DS_IO, display + ": " + std::strerror(errno));
    // Once the changed pages are dropped, reads go back to the read buffers, which must hold the
    // new bytes by then.
    for (size_t k = i; k < j; ++k) refreshCaches(pages[k]->first, pages[k]->count, pages[k]->data.data());
    i = j;
  }
  // Pages are dropped after the last write has succeeded. After an error they are all still marked
  // as changed, so a later spill writes them again.
  for (uint64_t page : dirtyPages_) dirty_[static_cast<size_t>(page)].reset();
  dirtyPages_.clear();
  dirtyBytes_ = 0;
  return 0;
}

// Keeps the read buffers equal to the file after slots were written to it.
void DsVersion::refreshCaches(uint64_t first, uint64_t count, const char* data) {
  int64_t size = slotSize();
  // Copies just the overlap of the written range and the buffer. Writing slots 80 to 119 while 100
  // to 199 are buffered gives from 100 and to 120: 20 slots, taken from 20 slots into data.
  uint64_t from = std::max(first, cacheFirst_);
  uint64_t to = std::min(first + count, cacheFirst_ + cacheCount_);
  if (from < to)
    std::memcpy(cache_.data() + static_cast<int64_t>(from - cacheFirst_) * size,
                data + static_cast<int64_t>(from - first) * size, static_cast<size_t>(static_cast<int64_t>(to - from) * size));
  if (blocks_.empty()) return;
  uint64_t per = pageSlots();
  for (uint64_t page = first / per; page * per < first + count; ++page) {
    RandomBlock& b = blocks_[static_cast<size_t>(page % blocks_.size())];
    if (b.data.empty() || b.first != page * per) continue;
    from = std::max(first, b.first);
    to = std::min(first + count, b.first + b.count);
    if (from < to)
      std::memcpy(b.data.data() + static_cast<int64_t>(from - b.first) * size,
                  data + static_cast<int64_t>(from - first) * size, static_cast<size_t>(static_cast<int64_t>(to - from) * size));
  }
}

// Changes a slot in memory, mark and record together; the file follows at a spill or commit. The
// live and deleted counts are not adjusted here, so a caller that changes a mark must do so, or a
// later checkSlots finds them in disagreement.
int32_t DsVersion::writeSlot(uint64_t i, char mark, const char* record) {
  if (i >= counts.slots) return HKRC_DS_NO_OBS;
  if (!writable) return dsFail(HKRC_DS_MODE, display + ": its file is read only");
  int64_t size = slotSize();
  char* slot = nullptr;
  if (i >= diskSlots) {
    slot = append_.data() + static_cast<int64_t>(i - diskSlots) * size;
  } else {
    int32_t rc = dirtySlot(i, &slot);
    if (rc != 0) return rc;
  }
  slot[0] = mark;
  std::memcpy(slot + 1, record, static_cast<size_t>(layout.recordLength));
  // Comes after the slot is filled in, as spill() frees the page that slot points into.
  if (dirtyBytes_ >= gDirtyBytes) return spill();
  return 0;
}

// The new slot is counted at once and can be read back from append_ before it reaches the file.
// With slots of 100 bytes and the default buffer, the 10486th slot triggers the flush.
int32_t DsVersion::appendSlot(const char* record) {
  if (!writable) return dsFail(HKRC_DS_MODE, display + ": its file is read only");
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
  int32_t rc = startJournal();
  // Appending overwrites no committed slot, yet the header must be marked before the file grows,
  // so that an update broken off here is recognised. A header already marked needs nothing more.
  if (rc == 0 && !fresh && (disk.flags & DS_FLAG_UPDATING) == 0) rc = syncJournal();
  if (rc != 0) return rc;
  int64_t size = slotSize();
  uint64_t n = append_.size() / static_cast<size_t>(size);
  if (!writeAll(fd, append_.data(), static_cast<int64_t>(append_.size()),
                dsDataOffset(layout) + static_cast<int64_t>(diskSlots) * size))
    return dsFail(HKRC_DS_IO, display + ": " + std::strerror(errno));
  // Moving diskSlots and clearing append_ belong together: they shift the border that slotRun and
  // writeSlot use. After a failed write neither happens, so another try writes the same slots to
  // the same place.
  diskSlots += n;
  append_.clear();
  return 0;
}

int32_t DsVersion::commitInPlace() {
  // writeSlot and appendSlot refuse a version that cannot be written, so there is nothing to save.
  if (!writable) return 0;
  int32_t rc = flush();
  if (rc == 0) rc = spill();
  // The indexes are committed before the header loses its mark, so a failure here still leaves the
  // update open.
  if (rc == 0 && !fresh) rc = dsIndexCommit(this);
  if (rc != 0) return rc;
  int64_t end = dsDataOffset(layout) + static_cast<int64_t>(counts.slots) * slotSize();
  struct stat st {};
  if (fstat(fd, &st) != 0) return dsFail(HKRC_DS_IO, display + ": " + std::strerror(errno));
  // A file nothing was written to keeps its header; one a dead writer of
  // an older engine left (flagged, or with a tail) gets its counts. The
  // header keeps the stamp of the update it ends.
  if (fresh || journal_ != nullptr || (disk.flags & DS_FLAG_DIRTY) != 0 || disk.slots != counts.slots ||
      st.st_size != end) {
    // Cuts off whatever lies beyond the counted slots, then makes the data durable. The header
    // must come after this, since it declares the data complete.
    if (ftruncate(fd, end) != 0 || fsync(fd) != 0) return dsFail(HKRC_DS_IO, display + ": " + std::strerror(errno));
    DsCounts c = counts;
    c.flags &= ~(DS_FLAG_DIRTY | DS_FLAG_UPDATING);
    c.journaled = 0;
    // The commit point of an update under a journal: the header without
    // its mark says the file is the member, and the journal is done.
    if (journal_ != nullptr && gKillBeforeCommit) raise(SIGKILL);
    rc = writeHeader(c, true);
    if (rc != 0) return rc;
    counts.flags = c.flags;
  }
  // The journal goes only after the clean header is durable. The other way round, a crash could
  // leave a marked header without its journal, which openCommitted refuses. Clearing journaled_
  // makes the next update save its pages anew.
  if (journal_ != nullptr) {
    rc = journal_->finish(false);
    journal_.reset();
    journaled_.clear();
  }
  return rc;
}

int32_t DsVersion::checkSlots() {
  // Compares the file with counts, which makes sense only when no change is waiting in memory. A
  // fresh version is skipped too.
  if (slotsChecked || fresh || !dirtyPages_.empty() || !append_.empty()) return 0;
  int64_t size = slotSize();
  // Reads about 1 MiB at a time into a buffer of its own, so the read buffers and lastSlot_ stay
  // as they were.
  uint64_t per = static_cast<uint64_t>(std::max<int64_t>(1, (int64_t{1} << 20) / size));
  std::vector<char> buf;
  uint64_t live = 0, deleted = 0;
  for (uint64_t i = 0; i < diskSlots;) {
    uint64_t n = std::min(per, diskSlots - i);
    int64_t want = static_cast<int64_t>(n) * size;
    buf.resize(static_cast<size_t>(want));
    if (readAll(fd, buf.data(), want, dsDataOffset(layout) + static_cast<int64_t>(i) * size) != want)
      return dsFail(HKRC_DS_DAMAGED, display + ": the file ends inside its observations");
    for (uint64_t k = 0; k < n; ++k) {
      char mark = buf[static_cast<size_t>(static_cast<int64_t>(k) * size)];
      if (mark == DS_SLOT_LIVE) ++live;
      else if (mark == DS_SLOT_DELETED) ++deleted;
      else return dsFail(HKRC_DS_DAMAGED, display + ": observation " + std::to_string(i + k + 1) + " has a bad mark");
    }
    i += n;
  }
  int32_t rc = marksCounted(live, deleted);
  // Only success is remembered; after a failure the next call reads the file again.
  slotsChecked = rc == 0;
  return rc;
}

int32_t DsVersion::marksCounted(uint64_t live, uint64_t deleted) const {
  if (live != counts.live || deleted != counts.deleted)
    return dsFail(HKRC_DS_DAMAGED, display + ": the observation counts do not agree with the slot marks");
  return 0;
}

// Ends the definition of a new version. The layout must be final, because slots are placed by
// dsDataOffset(layout) from now on. The descriptor bytes are kept so that writeHeader can repeat
// them unchanged.
int32_t DsVersion::writeHead() {
  static const uint8_t kNone[16] = {};
  if (std::memcmp(counts.identity, kNone, 16) == 0) dsIdentityMake(counts.identity);
  std::string head = dsEncodeHead(layout, counts);
  descriptors.assign(head.data() + DS_HEADER_SIZE, head.size() - DS_HEADER_SIZE);
  if (!writeAll(fd, head.data(), static_cast<int64_t>(head.size()), 0))
    return dsFail(HKRC_DS_IO, display + ": " + std::strerror(errno));
  disk = counts;
  defining = false;
  return 0;
}

// --- names -------------------------------------------------------------------

int32_t dsFail(int32_t status, const std::string& detail) {
  // Handing the status back lets a caller record the detail and return in one statement.
  hkStatusDetailSet(detail, status);
  return status;
}

// A positive size applies to both budgets, so a small one forces flushes and spills early; zero or
// less restores 1 MiB and 256 MiB.
void dsBufferSizesSet(int64_t bytes) {
  gBufferBytes = bytes > 0 ? bytes : (1 << 20);
  gDirtyBytes = bytes > 0 ? bytes : kDirtyBytes;
}

int64_t dsMemoryBudget() { return gDirtyBytes; }

void dsKillBeforeCommit(bool on) { gKillBeforeCommit = on; }

int32_t dsMemberNameCheck(const char* name, int32_t length, std::string* clean) {
  // Text for the message only: a name too long to show is left empty, and control characters
  // become '?'.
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
    // Under EXTEND, "2024 sales" is accepted; otherwise the digit in front and the blank are both
    // refused. A dot is refused either way, and it is also what separates library and member in
    // the keys of members(). Lengths count bytes.
    if (extend) {
      ok = c >= 0x20 && c != 0x7F && c != '/' && c != '.' && !(i == 0 && c == ' ');
    } else {
      bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
      ok = letter || (i > 0 && c >= '0' && c <= '9');
    }
    if (!ok) return dsFail(HKRC_DS_BAD_NAME, "member name \"" + shown + "\"");
  }
  // The string is built before it is assigned, which dsResolveName needs: it passes the same
  // string as name and as clean.
  if (clean != nullptr) *clean = std::string(name, static_cast<size_t>(length));
  return 0;
}

int32_t dsResolveName(const char* library8, const char* member, int32_t memberLength, std::string* lib,
                      std::string* name, std::string* dir) {
  // The library name is a field of 8 bytes padded with blanks; a null or blank one means WORK.
  std::string l = library8 != nullptr ? trimmed(library8, 8) : std::string();
  if (l.empty()) l = "WORK";
  std::string key;
  if (!hkLibraryNameValid(l, &key)) return dsFail(HKRC_DS_BAD_NAME, "library name \"" + l + "\"");
  if (member == nullptr || memberLength < 1 || memberLength > 32)
    return dsFail(HKRC_DS_BAD_NAME, "member name of " + std::to_string(memberLength) + " bytes");
  // A name of blanks only shrinks to length 0 here and is refused by the check that follows.
  std::string m = trimmed(member, memberLength);
  int32_t rc = dsMemberNameCheck(m.data(), static_cast<int32_t>(m.size()), &m);
  if (rc != 0) return rc;
  // Names are compared without case: the file name folds it, so does the key.
  m = upper(m);
  std::string d = hkLibraryPath(key);
  if (d.empty()) return dsFail(HKRC_DS_NO_LIBRARY, key);
  dsLibrarySweep(key, d);
  *lib = key;
  *name = m;
  *dir = d;
  return 0;
}

DsMember* dsMemberFind(const std::string& lib, const std::string& name) {
  // Only the member name is folded; lib must already be a key as dsResolveName returns it.
  auto it = members().find(lib + "." + upper(name));
  return it != members().end() ? it->second.get() : nullptr;
}

// Deletes the temporary files of unfinished versions and sidecars, such as ".sales.qds.tmp-" with
// its random ending. The caller must hold the member's lock and have no handle open on it, or it
// could remove the file of a writer still at work.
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

int32_t dsLockTake(const std::string& dir, const std::string& file, int type, int* out) {
  *out = -1;
  std::string path = dsLockPath(dir, file);
  // Each round opens, locks and then checks that the path still names the locked file. A lock on a
  // file already unlinked would not be seen by anyone opening the path afterwards. After 100
  // rounds the member is reported as locked.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return HKRC_DS_IO;
    struct flock fl {};
    fl.l_type = static_cast<short>(type);
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      // close() may change errno, and lockTo builds its message from it.
      int e = errno;
      close(fd);
      errno = e;
      return e == EAGAIN || e == EACCES ? HKRC_DS_LOCKED : HKRC_DS_IO;
    }
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      *out = fd;
      return 0;
    }
    // The lock file went with its member while it was being opened: lock
    // the one that stands there now.
    close(fd);
  }
  errno = EAGAIN;
  return HKRC_DS_LOCKED;
}

void dsLockRelease(int fd, int type, const std::string& dir, const std::string& file) {
  if (fd < 0) return;
  std::string member = dir + "/" + file + ".qds";
  if (access(member.c_str(), F_OK) != 0 && errno == ENOENT) {
    // The lock file is removed only when its member is gone and the lock is exclusive. A shared
    // holder tries to convert its lock and leaves the file alone if another process holds it too.
    // Unlinking comes before close, so a process that opened the file meanwhile notices the
    // mismatch in dsLockTake and starts again.
    bool exclusive = type == F_WRLCK;
    if (!exclusive) {
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      exclusive = fcntl(fd, F_OFD_SETLK, &fl) == 0;
    }
    if (exclusive) unlink(dsLockPath(dir, file).c_str());
  }
  close(fd);
}

bool dsMemberUsesFile(const std::string& dir, const std::string& file) {
  // Compares directory and file instead of the key, so a member opened through another library
  // name for the same directory is found too.
  for (const auto& [key, m] : members()) {
    if (m->dir == dir && m->file == file) return true;
  }
  return false;
}

// --- handles -----------------------------------------------------------------

void DsHandle::sizeBuffers() {
  // Rounds the record up to whole words of 8 bytes and adds one, so even an empty record has
  // storage: 20 bytes give 27 / 8 + 1 = 4 words.
  size_t words = static_cast<size_t>(v->layout.recordLength + 7) / 8 + 1;
  cur.assign(words, 0);
  out.assign(words, 0);
  prior.assign(words, 0);
  resetOut();
}

void DsHandle::resetOut() {
  char* r = outRecord();
  for (const HkDsVarInfo& var : v->layout.vars) {
    if (var.type == HK_DS_NUMERIC) {
      double miss;
      // The bits are copied into the double as they are, without arithmetic on them; dsNarrow then
      // fits the value to the variable's length.
      uint64_t bits = 0xFFFFD10000000000ull;
      std::memcpy(&miss, &bits, 8);
      dsNarrow(miss, r + var.offset, var.length);
    } else {
      std::memset(r + var.offset, ' ', static_cast<size_t>(var.length));
    }
  }
}

// Handles are entered by dsOpenHandle and taken out by forget(), so a pointer kept after its close
// is recognised.
bool dsHandleLive(const void* h) { return liveHandles().has(h); }

namespace {

}  // namespace

int32_t dsApplyOptions(DsHandle* h) {
  const DsLayout& l = h->layout();
  size_t n = l.vars.size();
  // Starts from nothing each time, as dsSetMode calls this again once a new version has its
  // variables.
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
  // KEEP= hides whatever it does not list, and DROP= then hides more: keeping A and B and dropping
  // B leaves A. An unknown name is an error in either list.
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
  // Pairs are applied in order, and find() sees the names already changed, so a=b followed by b=c
  // ends with c. A new name may not belong to another variable, hidden ones included, which also
  // rules out swapping two names directly. Changing just the case of a name is allowed.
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
  // Erasing the entry destroys the DsMember, so the lock is released first and m must not be used
  // afterwards.
  if (m->handles.empty()) {
    unlock(m);
    members().erase(m->lib + "." + m->name);
    return;
  }
  // When the writer has gone, the lock drops from exclusive to shared, which lets readers in other
  // processes in again.
  lockTo(m, wantedLock(m, nullptr));
  // A committed version that no handle uses is let go, so the next open reads the file afresh.
  bool used = false;
  for (const DsHandle* o : m->handles) used = used || o->v == m->committed;
  if (!used) m->committed.reset();
}

// A failed close says what it loses beside why it failed.
void lost(int32_t rc, const std::string& what) {
  // Appends to the detail already recorded, so the first cause stays in front.
  if (rc != 0) hkStatusDetailSet(hkStatusDetailTake(rc) + what, rc);
}

// Commits a new version: durable, renamed over the member, the directory
// durable; the old version's sidecar goes with it.
int32_t commitFresh(DsHandle* h) {
  DsVersion* v = h->v.get();
  // Reached with the definitions still open when no observation was written: the head must exist
  // before commitInPlace measures the file.
  if (v->defining) {
    int32_t rc = v->writeHead();
    if (rc != 0) return rc;
  }
  int32_t rc = v->commitInPlace();
  if (rc != 0) return rc;
  DsMember* m = h->member;
  std::string target = m->memberPath();
  if (gKillBeforeCommit) raise(SIGKILL);
  // The rename is the commit point. Before it the old member is intact; after it the new one
  // stands complete, since commitInPlace has already made its contents durable.
  if (rename(v->path.c_str(), target.c_str()) != 0)
    return dsFail(HKRC_DS_IO, m->display() + ": " + std::strerror(errno));
  // The old sidecar describes the replaced data and must not be found beside the new version.
  unlink(m->sidecarPath().c_str());
  syncDir(m->dir);
  v->path = target;
  // From here on the file is the member, so later changes through this handle go through a
  // journal. Readers of the previous version keep it through their own reference and open
  // descriptor.
  v->fresh = false;
  v->hadIndexes = false;
  m->committed = h->v;
  return 0;
}

}  // namespace

int32_t dsOpenHandle(HkDsName* name, DsHandle** out) {
  *out = nullptr;
  uint32_t bits = name->openFlags & HK_DS_MODE_BITS;
  // The strongest request wins: update before output before input, so bits 1 and 2 together open
  // for output.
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
  // The caller gets the library actually used, padded with blanks; a blank name comes back as
  // WORK.
  std::memset(name->library, ' ', 8);
  std::memcpy(name->library, lib.data(), lib.size());

  std::string key = lib + "." + mem;
  DsMember* m = dsMemberFind(lib, mem);
  bool made = false;
  // The entry is needed before the lock, because lockTo works on the member's directory and file.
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
  // Takes back the entry and lock only if this call made them; a member with other handles open
  // stays.
  auto giveUp = [&](int32_t status) {
    if (made) {
      unlock(m);
      members().erase(key);
    }
    return status;
  };
  // The step's handles on a member share one lock descriptor, so the file lock cannot keep two
  // writers of the same step apart. This test does.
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
  // Only with no handle open here can leftovers be told from work under way: a journal or
  // temporary file might otherwise belong to this step's own writer. The lock just taken keeps
  // writers of other processes out.
  if (m->handles.empty()) {
    // What a writer that died left of the member is undone first.
    dsRemoveStaleTemps(m->dir, m->file);
    rc = dsJournalRecover(m->dir, m->file, m->display());
    if (rc != 0) return giveUp(rc);
  }
  if (mode == 'O') {
    auto v = std::make_shared<DsVersion>();
    // The temporary file lies in the member's own directory, so the later rename stays within one
    // file system.
    std::string tmpl = m->dir + "/." + m->file + ".qds.tmp-XXXXXX";
    v->display = m->display();
    v->fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (v->fd < 0) {
      // The lock may have been raised for this handle; it goes back to what the remaining ones
      // need. With none left, giveUp releases it.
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
    // Label and type given as options replace those from the name block, so they must be applied
    // after them.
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
    // Handles for input and update share one committed version, so the head is read once, and
    // readers in this step see the writer's changes.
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
    if (mode == 'U') {
      // An update relies on the live and deleted counts, so they are checked against the marks
      // before the first change.
      rc = m->committed->checkSlots();
      if (rc != 0) {
        if (m->handles.empty()) m->committed.reset();
        else lockTo(m, wantedLock(m, nullptr));
        return giveUp(rc);
      }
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
  // Ownership passes to the caller, and dsCloseHandle deletes the handle. It is listed only now,
  // when nothing can fail any more.
  DsHandle* raw = h.release();
  m->handles.push_back(raw);
  liveHandles().insert(raw);
  *out = raw;
  return 0;
}

// The handle is gone after this call whatever the result, so h must not be used again. discard
// matters only for a new version; changes to an existing member are committed regardless, which is
// why dsCloseAll treats those itself.
int32_t dsCloseHandle(DsHandle* h, int32_t discard) {
  int32_t rc = 0;
  DsMember* m = h->member;
  if (h->mode != 'I') {
    if (h->v->fresh) {
      if (discard != 0 || (h->v->defining && !h->defined)) {
        unlink(h->v->path.c_str());
      } else {
        rc = commitFresh(h);
        if (rc != 0) {
          unlink(h->v->path.c_str());
          lost(rc, "; what was written is not kept: the member stays as it was");
        }
      }
    } else {
      // Both values are taken before the commit, which changes what they are worked out from; they
      // are needed for the message if it fails.
      uint64_t appended = h->v->counts.slots - h->v->disk.slots;
      bool changed = h->v->changedInPlace();
      rc = h->v->commitInPlace();
      if (rc != 0 && appended > 0) {
        lost(rc, appended == 1 ? std::string("; the observation appended is lost")
                               : "; the " + std::to_string(appended) + " observations appended are lost");
      } else if (rc != 0 && changed) {
        lost(rc, "; its changes since it was last saved are not kept");
      }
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
        // On failure the handle remains in mode 'O' with its definitions open.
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
    // A reader whose version has since been replaced cannot start updating, as its changes would
    // go to a file that is no longer the member.
    if (!h->v->writable || h->v != m->committed) return dsFail(HKRC_DS_MODE, m->display() + " cannot be written");
    int32_t checked = h->v->checkSlots();
    if (checked != 0) return checked;
    char old = h->mode;
    // The mode is set first because wantedLock derives the lock from the handles' modes. If
    // another process holds the member, the old mode comes back.
    h->mode = 'U';
    int32_t rc = lockTo(m, wantedLock(m, nullptr));
    if (rc != 0) h->mode = old;
    return rc;
  }
  if ((bits & 1) != 0) {
    if (h->mode == 'I') return 0;
    int32_t rc = 0;
    // Leaving update mode saves first, and a failed save keeps the handle in update mode. An
    // output handle has to pass through update mode before it can read.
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
  // Closing changes both the handle lists and the member map, so the handles are gathered before
  // the first one is closed.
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
    // Giving up an update skips the commit that dsCloseHandle would make: appended slots and
    // changed pages still in memory are dropped with the version.
    if (!keep && h->mode != 'I' && !h->v->fresh) {
      // Not committed: the header still counts what the last commit wrote.
      forget(h);
      delete h;
      continue;
    }
    // A new version whose definitions never ended is discarded even when keep is set.
    dsCloseHandle(h, unfinished || !keep ? 1 : 0);
  }
}
