// The undo journal of in-place changes, its recovery, and the sweep of what
// dead writers left in a library.
//
// Journal file: a head (magic, version, the writer's process id, the member
// file's device and inode, its size, whether the sidecar was kept, the
// member's 512-byte header, a checksum), then records, each an offset, a
// length, a checksum and the original bytes of that range.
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
constexpr uint32_t kVersion = 1;

struct JournalHead {
  char magic[8];
  uint32_t version;
  uint32_t pid;           // the writer, for whoever looks at the file
  uint64_t dev;           // the member file the journal belongs to
  uint64_t ino;
  uint64_t size;          // its size before the changes
  uint32_t sidecarKept;   // 1 when the sidecar was kept beside the journal
  uint32_t reserved;
  char header[DS_HEADER_SIZE];  // its header before the changes
  uint32_t crc;           // of every field above
};
constexpr size_t kHeadBytes = offsetof(JournalHead, crc) + sizeof(uint32_t);

struct RecordHead {
  uint64_t offset;
  uint32_t length;
  uint32_t crc;           // of offset, length and the bytes
};
static_assert(sizeof(RecordHead) == 16);

uint32_t recordCrc(const RecordHead& r, const char* data) {
  return dsCrc32(data, r.length, dsCrc32(&r, offsetof(RecordHead, crc)));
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
  if (fd_ >= 0) close(fd_);
}

int32_t DsJournal::begin(const std::string& member, const std::string& display, int memberFd,
                         std::unique_ptr<DsJournal>* out) {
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
  head.dev = static_cast<uint64_t>(st.st_dev);
  head.ino = static_cast<uint64_t>(st.st_ino);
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
  if (!dsWriteAt(j->fd_, reinterpret_cast<const char*>(&head), kHeadBytes, 0) || fdatasync(j->fd_) != 0)
    return failed("its journal");
  j->end_ = kHeadBytes;
  dsSyncDir(dir);
  *out = std::move(j);
  return 0;
}

void DsJournal::save(int64_t offset, const char* data, int64_t length) {
  RecordHead r{static_cast<uint64_t>(offset), static_cast<uint32_t>(length), 0};
  r.crc = recordCrc(r, data);
  queue_.append(reinterpret_cast<const char*>(&r), sizeof r);
  queue_.append(data, static_cast<size_t>(length));
}

int32_t DsJournal::sync() {
  if (queue_.empty()) return 0;
  if (!dsWriteAt(fd_, queue_.data(), static_cast<int64_t>(queue_.size()), end_) || fdatasync(fd_) != 0)
    return dsFail(HKRC_DS_IO, display_ + ": its journal: " + std::strerror(errno));
  end_ += static_cast<int64_t>(queue_.size());
  queue_.clear();
  return 0;
}

int32_t DsJournal::finish() {
  close(fd_);
  fd_ = -1;
  if (unlink(path_.c_str()) != 0 && errno != ENOENT)
    return dsFail(HKRC_DS_IO, display_ + ": its journal: " + std::strerror(errno));
  dsSyncDir(dir_);
  unlink(savedSidecar_.c_str());
  return 0;
}

// --- recovery ------------------------------------------------------------------

void dsJournalDiscard(const std::string& dir, const std::string& file) {
  unlink(dsJournalPath(dir, file).c_str());
  unlink(dsSavedSidecarPath(dir, file).c_str());
}

int32_t dsJournalRecover(const std::string& dir, const std::string& file, const std::string& display) {
  std::string path = dsJournalPath(dir, file);
  std::string saved = dsSavedSidecarPath(dir, file);
  int jfd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (jfd < 0) {
    // A kept sidecar without its journal: the commit had ended.
    unlink(saved.c_str());
    return 0;
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } jc{jfd}, mc{-1};
  JournalHead head{};
  int64_t at = dsReadAt(jfd, reinterpret_cast<char*>(&head), kHeadBytes, 0);
  if (at != static_cast<int64_t>(kHeadBytes) || std::memcmp(head.magic, kMagic, 8) != 0 || head.version != kVersion ||
      head.crc != dsCrc32(&head, offsetof(JournalHead, crc))) {
    // The writer died while it began the journal: nothing else had changed.
    dsJournalDiscard(dir, file);
    return 0;
  }
  std::string member = memberPath(dir, file);
  int mfd = open(member.c_str(), O_RDWR | O_CLOEXEC);
  if (mfd < 0) {
    if (errno == ENOENT) {
      dsJournalDiscard(dir, file);
      return 0;
    }
    return dsFail(HKRC_DS_DAMAGED, display + ": its last update was not finished, and it cannot be undone (" +
                                       std::strerror(errno) + ")");
  }
  mc.fd = mfd;
  struct stat st {};
  if (fstat(mfd, &st) != 0) return dsFail(HKRC_DS_IO, display + ": " + std::strerror(errno));
  if (static_cast<uint64_t>(st.st_dev) != head.dev || static_cast<uint64_t>(st.st_ino) != head.ino) {
    // The journal of a file that has since been replaced.
    dsJournalDiscard(dir, file);
    return 0;
  }
  auto undoFailed = [&]() {
    return dsFail(HKRC_DS_IO, display + ": undoing an unfinished update: " + std::strerror(errno));
  };
  // The records up to the first one not written whole: the ranges behind it
  // had not been overwritten.
  std::vector<char> data;
  RecordHead r{};
  while (dsReadAt(jfd, reinterpret_cast<char*>(&r), sizeof r, at) == static_cast<int64_t>(sizeof r)) {
    if (r.length == 0 || r.length > DS_MAX_RECORD + 1 || r.offset > head.size || head.size - r.offset < r.length) break;
    data.resize(r.length);
    if (dsReadAt(jfd, data.data(), r.length, at + static_cast<int64_t>(sizeof r)) != r.length ||
        recordCrc(r, data.data()) != r.crc)
      break;
    if (!dsWriteAt(mfd, data.data(), r.length, static_cast<int64_t>(r.offset))) return undoFailed();
    at += static_cast<int64_t>(sizeof r) + r.length;
  }
  if (ftruncate(mfd, static_cast<off_t>(head.size)) != 0 || !dsWriteAt(mfd, head.header, DS_HEADER_SIZE, 0) ||
      fsync(mfd) != 0)
    return undoFailed();
  std::string sidecar = sidecarPath(dir, file);
  if (head.sidecarKept != 0) {
    if (rename(saved.c_str(), sidecar.c_str()) != 0 && errno != ENOENT) return undoFailed();
  } else if (unlink(sidecar.c_str()) != 0 && errno != ENOENT) {
    return undoFailed();
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return undoFailed();
  dsSyncDir(dir);
  hkSupMessagef(HK_MSG_GROUP_HOST, 151, display.c_str());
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
