// The undo journal of in-place changes, its recovery, and the sweep of what
// dead writers left in a library.
//
// Journal file: a head (magic, version, the writer's process id, the
// identity and generation the member is stamped with while the update
// runs, the file's size and 512-byte header before it, whether the sidecar
// was kept, a checksum), then records, each an offset, a length, a
// checksum and the original bytes of that range. Version 1 heads named the
// member's file by device and inode instead; such a journal is still
// undone on the file it names.
#include "platform/dataset/ds_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <set>
#include <vector>

#include "host/hkdataset.h"
#include "platform/dataset/ds_engine.h"
#include "platform/files/libraries.h"
#include "platform/supervisor/messages.h"

namespace {

constexpr char kMagic[8] = {'Q', 'O', 'R', 'D', 'S', 'J', 'N', 'L'};
constexpr uint32_t kVersion = 2;

struct JournalHead {
  char magic[8];
  uint32_t version;
  uint32_t pid;               // the writer, for whoever looks at the file
  uint8_t identity[16];       // the member's, and the generation of the update
  uint64_t generation;
  uint64_t size;              // the member file's size before the changes
  uint32_t sidecarKept;       // 1 when the sidecar was kept beside the journal
  uint32_t reserved;
  char header[DS_HEADER_SIZE];  // its header before the changes
  uint32_t crc;               // of every field above
};
constexpr size_t kHeadBytes = offsetof(JournalHead, crc) + sizeof(uint32_t);

struct JournalHeadV1 {
  char magic[8];
  uint32_t version;
  uint32_t pid;
  uint64_t dev;               // the member file the journal belongs to
  uint64_t ino;
  uint64_t size;
  uint32_t sidecarKept;
  uint32_t reserved;
  char header[DS_HEADER_SIZE];
  uint32_t crc;
};
constexpr size_t kHeadBytesV1 = offsetof(JournalHeadV1, crc) + sizeof(uint32_t);
static_assert(kHeadBytesV1 < kHeadBytes);

struct RecordHead {
  uint64_t offset;
  uint32_t length;
  uint32_t crc;               // of offset, length and the bytes
};
static_assert(sizeof(RecordHead) == 16);
constexpr uint32_t kMaxRecord = DS_MAX_RECORD + 1;
// The queue of records is written out when it holds this much.
constexpr size_t kQueueBytes = size_t{4} << 20;

uint32_t recordCrc(const RecordHead& r, const char* data) {
  return dsCrc32(data, r.length, dsCrc32(&r, offsetof(RecordHead, crc)));
}

// The journals this process left when a commit failed or its step ended
// without one: their undo is not that of a process that ended.
std::set<std::string>& ownLeftovers() {
  static std::set<std::string> s;
  return s;
}

// Copies a file (the sidecar, where it cannot be linked): durable on success.
bool copyFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  std::vector<char> buf(1 << 16);
  for (int64_t at = 0; ok;) {
    int64_t got = dsReadAt(in, buf.data(), static_cast<int64_t>(buf.size()), at);
    if (got <= 0) break;
    ok = dsWriteAt(out, buf.data(), got, at);
    at += got;
  }
  if (ok) ok = fsync(out) == 0;
  if (out >= 0) close(out);
  close(in);
  if (!ok) unlink(to.c_str());
  return ok;
}

std::string sidecarPath(const std::string& dir, const std::string& file) { return dir + "/" + file + ".qdx"; }
std::string memberPath(const std::string& dir, const std::string& file) { return dir + "/" + file + ".qds"; }

}  // namespace

std::string dsJournalPath(const std::string& dir, const std::string& file) { return dir + "/." + file + ".qds.jnl"; }
std::string dsSavedSidecarPath(const std::string& dir, const std::string& file) {
  return dir + "/." + file + ".qdx.jnl";
}
std::string dsLockPath(const std::string& dir, const std::string& file) { return dir + "/." + file + ".lck"; }

// --- writing -------------------------------------------------------------------

DsJournal::~DsJournal() {
  if (fd_ < 0) return;
  close(fd_);
  ownLeftovers().insert(path_);
}

int32_t DsJournal::begin(const std::string& member, const std::string& display, int memberFd,
                         const uint8_t identity[16], uint64_t generation, std::unique_ptr<DsJournal>* out) {
  size_t slash = member.rfind('/');
  std::string dir = member.substr(0, slash);
  std::string base = member.substr(slash + 1);
  std::string file = base.size() > 4 ? base.substr(0, base.size() - 4) : base;
  std::unique_ptr<DsJournal> j(new DsJournal());
  j->dir_ = dir;
  j->display_ = display;
  j->path_ = dsJournalPath(dir, file);
  j->savedSidecar_ = dsSavedSidecarPath(dir, file);
  auto failed = [&](const std::string& what) {
    int e = errno;
    if (j->fd_ >= 0) close(j->fd_);
    j->fd_ = -1;
    unlink(j->path_.c_str());
    unlink(j->savedSidecar_.c_str());
    return dsFail(HKRC_DS_IO, display + ": " + what + ": " + std::strerror(e));
  };
  struct stat st {};
  if (fstat(memberFd, &st) != 0) return failed("its file");
  JournalHead head{};
  std::memcpy(head.magic, kMagic, 8);
  head.version = kVersion;
  head.pid = static_cast<uint32_t>(getpid());
  std::memcpy(head.identity, identity, 16);
  head.generation = generation;
  head.size = static_cast<uint64_t>(st.st_size);
  if (dsReadAt(memberFd, head.header, DS_HEADER_SIZE, 0) != DS_HEADER_SIZE) return failed("its file");
  // The sidecar is replaced by a rename at the commit: a link to the old
  // one keeps it for an undo.
  std::string sidecar = sidecarPath(dir, file);
  unlink(j->savedSidecar_.c_str());
  if (access(sidecar.c_str(), F_OK) == 0) {
    if (link(sidecar.c_str(), j->savedSidecar_.c_str()) != 0 && !copyFile(sidecar, j->savedSidecar_))
      return failed("its index file");
    head.sidecarKept = 1;
  }
  head.crc = dsCrc32(&head, offsetof(JournalHead, crc));
  j->fd_ = open(j->path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (j->fd_ < 0) return failed("its journal");
  if (!dsWriteAt(j->fd_, reinterpret_cast<const char*>(&head), kHeadBytes, 0)) return failed("its journal");
  j->end_ = kHeadBytes;
  *out = std::move(j);
  return 0;
}

int32_t DsJournal::writeQueue() {
  if (queue_.empty()) return 0;
  if (!dsWriteAt(fd_, queue_.data(), static_cast<int64_t>(queue_.size()), end_))
    return dsFail(HKRC_DS_IO, display_ + ": its journal: " + std::strerror(errno));
  end_ += static_cast<int64_t>(queue_.size());
  queue_.clear();
  return 0;
}

int32_t DsJournal::saveFrom(int memberFd, int64_t offset, int64_t length) {
  RecordHead r{static_cast<uint64_t>(offset), static_cast<uint32_t>(length), 0};
  size_t at = queue_.size();
  queue_.resize(at + sizeof r + static_cast<size_t>(length));
  char* data = queue_.data() + at + sizeof r;
  if (dsReadAt(memberFd, data, length, offset) != length) {
    queue_.resize(at);
    return dsFail(HKRC_DS_DAMAGED, display_ + ": the file ends inside its observations");
  }
  r.crc = recordCrc(r, data);
  std::memcpy(queue_.data() + at, &r, sizeof r);
  return queue_.size() >= kQueueBytes ? writeQueue() : 0;
}

int32_t DsJournal::sync() {
  int32_t rc = writeQueue();
  if (rc != 0 || durable_ == end_) return rc;
  if (fdatasync(fd_) != 0) return dsFail(HKRC_DS_IO, display_ + ": its journal: " + std::strerror(errno));
  // The first time, the journal's name (and the kept sidecar's) too.
  if (durable_ == 0) dsSyncDir(dir_);
  durable_ = end_;
  return 0;
}

int32_t DsJournal::finish(bool durable) {
  close(fd_);
  fd_ = -1;
  if (unlink(path_.c_str()) != 0 && errno != ENOENT)
    return dsFail(HKRC_DS_IO, display_ + ": its journal: " + std::strerror(errno));
  if (durable) dsSyncDir(dir_);
  unlink(savedSidecar_.c_str());
  return 0;
}

// --- recovery ------------------------------------------------------------------

void dsJournalDiscard(const std::string& dir, const std::string& file) {
  unlink(dsJournalPath(dir, file).c_str());
  unlink(dsSavedSidecarPath(dir, file).c_str());
}

namespace {

// A record of a journal: where its bytes lie in the journal, and the range
// of the member they are the original of.
struct UndoRange {
  int64_t at;
  uint64_t offset;
  uint32_t length;
};

// Checks the records of a journal of jsize bytes from `at` on, for a member
// file of memberSize bytes before the update. Every record must be sound,
// except one that the end of the file cuts off at or after byte `needed`
// (the writer's last, which it had not made durable, so that nothing it
// holds had been overwritten). False, with the record's place in *where,
// for any other record that is not.
bool checkRecords(int jfd, int64_t at, int64_t jsize, int64_t needed, uint64_t memberSize,
                  std::vector<UndoRange>* out, int64_t* where) {
  std::vector<char> data;
  while (at < jsize) {
    RecordHead r{};
    bool whole = jsize - at >= static_cast<int64_t>(sizeof r) &&
                 dsReadAt(jfd, reinterpret_cast<char*>(&r), sizeof r, at) == static_cast<int64_t>(sizeof r);
    int64_t stop = whole ? at + static_cast<int64_t>(sizeof r) + r.length : jsize;
    bool sound = whole && r.length > 0 && r.length <= kMaxRecord && r.offset <= memberSize &&
                 memberSize - r.offset >= r.length && stop <= jsize;
    if (sound) {
      data.resize(r.length);
      sound = dsReadAt(jfd, data.data(), r.length, at + static_cast<int64_t>(sizeof r)) == r.length &&
              recordCrc(r, data.data()) == r.crc;
    }
    if (!sound) {
      if (stop >= jsize && at >= needed) return true;
      *where = at;
      return false;
    }
    out->push_back(UndoRange{at + static_cast<int64_t>(sizeof r), r.offset, r.length});
    at = stop;
  }
  return true;
}

// Puts the original bytes of the ranges back, the file's size, and the
// sidecar; the header goes last, so that an undo cut short is done again.
bool undo(int jfd, int mfd, const std::vector<UndoRange>& ranges, uint64_t size, const char* header,
          bool sidecarKept, const std::string& dir, const std::string& file) {
  std::vector<char> data;
  for (const UndoRange& r : ranges) {
    data.resize(r.length);
    if (dsReadAt(jfd, data.data(), r.length, r.at) != r.length ||
        !dsWriteAt(mfd, data.data(), r.length, static_cast<int64_t>(r.offset)))
      return false;
  }
  if (ftruncate(mfd, static_cast<off_t>(size)) != 0 || fsync(mfd) != 0) return false;
  std::string sidecar = sidecarPath(dir, file);
  if (sidecarKept) {
    if (rename(dsSavedSidecarPath(dir, file).c_str(), sidecar.c_str()) != 0 && errno != ENOENT) return false;
  } else if (unlink(sidecar.c_str()) != 0 && errno != ENOENT) {
    return false;
  }
  return dsWriteAt(mfd, header, DS_HEADER_SIZE, 0) && fsync(mfd) == 0;
}

// True when the undo would change nothing: the member file is as the
// journal says it was before the update (its size, its header, the
// original bytes of every range), as when the writer died before it
// stamped the member, or a copy of exactly that state was put back.
bool undoChangesNothing(int jfd, int mfd, const std::vector<UndoRange>& ranges, uint64_t size, const char* header,
                        int64_t memberSize) {
  if (static_cast<int64_t>(size) != memberSize) return false;
  std::vector<char> was(DS_HEADER_SIZE), is(DS_HEADER_SIZE);
  if (dsReadAt(mfd, is.data(), DS_HEADER_SIZE, 0) != DS_HEADER_SIZE || std::memcmp(is.data(), header, DS_HEADER_SIZE) != 0)
    return false;
  for (const UndoRange& r : ranges) {
    was.resize(r.length);
    is.resize(r.length);
    if (dsReadAt(jfd, was.data(), r.length, r.at) != r.length ||
        dsReadAt(mfd, is.data(), r.length, static_cast<int64_t>(r.offset)) != r.length || was != is)
      return false;
  }
  return true;
}

// True when the member file's header says an update under way needs its
// journal, or cannot be read (so that a journal is never taken for one no
// update needs).
bool memberStamped(const std::string& member) {
  int fd = open(member.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  struct stat st {};
  DsLayout layout;
  DsCounts c;
  std::string descriptors, why;
  bool stamped = fstat(fd, &st) != 0 || dsReadHead(fd, st.st_size, &layout, &c, &descriptors, &why) != 0 ||
                 (c.flags & DS_FLAG_UPDATING) != 0;
  close(fd);
  return stamped;
}

}  // namespace

int32_t dsJournalRecover(const std::string& dir, const std::string& file, const std::string& display) {
  std::string path = dsJournalPath(dir, file);
  std::string saved = dsSavedSidecarPath(dir, file);
  std::string member = memberPath(dir, file);
  auto refuse = [&](const std::string& why) { return dsFail(HKRC_DS_UNDO, display + ": its journal " + path + " " + why); };
  int jfd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (jfd < 0) {
    if (errno != ENOENT) return refuse(std::string("cannot be read: ") + std::strerror(errno));
    // A kept sidecar without its journal: the commit had ended, unless the
    // member still waits for its journal (its open refuses it then).
    if (access(saved.c_str(), F_OK) == 0 && !memberStamped(member)) unlink(saved.c_str());
    return 0;
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } jc{jfd}, mc{-1};
  struct stat jst {};
  if (fstat(jfd, &jst) != 0) return refuse(std::string("cannot be read: ") + std::strerror(errno));
  const int64_t jsize = jst.st_size;
  JournalHead head{};
  JournalHeadV1 old{};
  int64_t got = dsReadAt(jfd, reinterpret_cast<char*>(&head), kHeadBytes, 0);
  std::memcpy(&old, &head, kHeadBytesV1);
  bool magic = got >= 12 && std::memcmp(head.magic, kMagic, 8) == 0;
  bool current = magic && head.version == kVersion && got == static_cast<int64_t>(kHeadBytes) &&
                 head.crc == dsCrc32(&head, offsetof(JournalHead, crc));
  bool legacy = magic && head.version == 1 && got >= static_cast<int64_t>(kHeadBytesV1) &&
                old.crc == dsCrc32(&old, offsetof(JournalHeadV1, crc));
  if (jsize <= static_cast<int64_t>(kHeadBytes) && !memberStamped(member)) {
    // No more than a head, whole or not, and a member no update has
    // stamped: the writer died while it began, before anything changed.
    dsJournalDiscard(dir, file);
    return 0;
  }
  if (magic && head.version > kVersion) return refuse("is of a later version of this system");
  if (!current && !legacy) return refuse("is damaged in its head");
  int mfd = open(member.c_str(), O_RDWR | O_CLOEXEC);
  if (mfd < 0) {
    if (errno == ENOENT) {
      // The member was deleted: there is nothing to undo.
      dsJournalDiscard(dir, file);
      return 0;
    }
    return refuse(std::string("cannot be applied: the member's file cannot be written: ") + std::strerror(errno));
  }
  mc.fd = mfd;
  struct stat st {};
  if (fstat(mfd, &st) != 0) return refuse(std::string("cannot be applied: ") + std::strerror(errno));
  std::vector<UndoRange> ranges;
  int64_t where = 0;
  std::string header(DS_HEADER_SIZE, '\0');
  bool sidecarKept = false;
  uint64_t size = 0;
  // A journal that does not belong to the member file as it stands is
  // removed only when its undo would change nothing.
  auto foreign = [&](const std::string& why, int64_t start, uint64_t before, const char* header0) {
    int64_t at = 0;
    if (checkRecords(jfd, start, jsize, start, before, &ranges, &at) &&
        undoChangesNothing(jfd, mfd, ranges, before, header0, st.st_size)) {
      dsJournalDiscard(dir, file);
      return 0;
    }
    return refuse(why);
  };
  if (legacy) {
    if (static_cast<uint64_t>(st.st_dev) != old.dev || static_cast<uint64_t>(st.st_ino) != old.ino)
      return foreign("names the member's file by its device and inode, and the member's file is another one now",
                     kHeadBytesV1, old.size, old.header);
    if (!checkRecords(jfd, kHeadBytesV1, jsize, kHeadBytesV1, old.size, &ranges, &where))
      return refuse("is damaged at byte " + std::to_string(where));
    std::memcpy(header.data(), old.header, DS_HEADER_SIZE);
    sidecarKept = old.sidecarKept != 0;
    size = old.size;
  } else {
    DsLayout layout;
    DsCounts now;
    std::string descriptors, why;
    if (dsReadHead(mfd, st.st_size, &layout, &now, &descriptors, &why) != 0)
      return refuse("cannot be checked against the member: " + why);
    if (std::memcmp(now.identity, head.identity, 16) != 0)
      return foreign("belongs to another member's file", kHeadBytes, head.size, head.header);
    if (now.generation != head.generation)
      return foreign("was written for another state of the member (update " + std::to_string(head.generation) +
                         "; the member is at update " + std::to_string(now.generation) + ")",
                     kHeadBytes, head.size, head.header);
    if ((now.flags & DS_FLAG_UPDATING) == 0) {
      // The member's header is that of the update's commit, or of its undo.
      dsJournalDiscard(dir, file);
      return 0;
    }
    if (jsize < static_cast<int64_t>(now.journaled))
      return refuse("is shorter (" + std::to_string(jsize) + " bytes) than the " + std::to_string(now.journaled) +
                    " bytes the member's header says were written");
    if (!checkRecords(jfd, kHeadBytes, jsize, static_cast<int64_t>(now.journaled), head.size, &ranges, &where))
      return refuse("is damaged at byte " + std::to_string(where));
    // The header as it was, keeping the update's generation, so that no
    // later update is stamped as this one was.
    std::string before(head.header, DS_HEADER_SIZE);
    before += descriptors;
    DsCounts c;
    if (dsDecodeHead(before.data(), static_cast<int64_t>(before.size()), static_cast<int64_t>(head.size), &layout, &c,
                     nullptr, &why) != 0)
      return refuse("holds a header that does not fit the member: " + why);
    std::memcpy(c.identity, head.identity, 16);
    c.generation = head.generation;
    c.flags &= ~DS_FLAG_UPDATING;
    c.journaled = 0;
    header = dsEncodeHeader(layout, c, descriptors);
    sidecarKept = head.sidecarKept != 0;
    size = head.size;
  }
  if (!undo(jfd, mfd, ranges, size, header.data(), sidecarKept, dir, file) ||
      (unlink(path.c_str()) != 0 && errno != ENOENT))
    return dsFail(HKRC_DS_IO, display + ": undoing an unfinished update: " + std::strerror(errno));
  dsSyncDir(dir);
  bool own = ownLeftovers().erase(path) != 0;
  hkSupMessagef(HK_MSG_GROUP_HOST, own ? 1123 : 151, display.c_str());
  return 0;
}

// --- the sweep of a library ------------------------------------------------------

namespace {

// What a file name of the library's directory leaves behind: the member
// file name it belongs to, or "" for a file that is not a leftover.
std::string leftoverOf(const std::string& n) {
  if (n.size() < 2 || n[0] != '.') return "";
  size_t dot = n.find('.', 1);
  if (dot == std::string::npos || dot == 1) return "";
  std::string rest = n.substr(dot + 1);
  bool ours = rest == "qds.jnl" || rest == "qdx.jnl" || rest.rfind("qds.tmp-", 0) == 0 || rest.rfind("qdx.tmp-", 0) == 0;
  return ours ? n.substr(1, dot - 1) : "";
}

// The process id of a work file ".qorwork-PID-...", or 0.
pid_t workFileOwner(const std::string& n) {
  const std::string prefix = ".qorwork-";
  if (n.rfind(prefix, 0) != 0) return 0;
  pid_t pid = 0;
  size_t i = prefix.size();
  for (; i < n.size() && n[i] >= '0' && n[i] <= '9' && pid < 100000000; ++i) pid = pid * 10 + (n[i] - '0');
  return i < n.size() && n[i] == '-' ? pid : 0;
}

}  // namespace

void dsLibrarySweep(const std::string& lib, const std::string& dir) {
  static std::set<std::string> swept;
  if (!swept.insert(lib + "=" + dir).second) return;
  std::set<std::string> files;
  std::vector<std::string> work;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    std::string f = leftoverOf(n);
    if (!f.empty()) files.insert(f);
    pid_t owner = workFileOwner(n);
    if (owner > 0 && owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH) work.push_back(n);
  }
  closedir(d);
  for (const std::string& n : work) unlink((dir + "/" + n).c_str());
  // The sweep's own failures are not those of the call that caused it.
  HkStatusDetailKeep keep;
  for (const std::string& f : files) {
    // A member of this process, or one another process holds, is left alone.
    if (dsMemberUsesFile(dir, f)) continue;
    int fd = -1;
    if (dsLockTake(dir, f, F_WRLCK, &fd) != 0) continue;
    std::string name = hkNameFromFileName(f);
    std::string display = lib + "." + (name.empty() ? f : name);
    int32_t rc = dsJournalRecover(dir, f, display);
    if (rc == 0) dsRemoveStaleTemps(dir, f);
    dsLockRelease(fd, F_WRLCK, dir, f);
  }
}
