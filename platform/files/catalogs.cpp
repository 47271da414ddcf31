/*
 * Serves catalogs as directories of entry files through three kinds of handle: a catalog, an entry
 * being read or written, and a listing. Each service that opens one registers the object in the
 * set behind live(), and later calls accept a pointer only while it is there. Reading checks the
 * header first and then hands out framed records from a buffer; writing gathers header and records
 * in such a buffer and puts them into a temporary file. Entries being written must be closed
 * before their catalog, because the final rename or removal works through the catalog's directory
 * descriptor.
 */
#include "platform/files/catalogs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "platform/files/libraries.h"
#include "platform/kernel/components.h"
#include "platform/supervisor/messages.h"

namespace {

constexpr char kEntryMagic[8] = {'Q', 'O', 'R', 'C', 'E', 'N', 'T', 'R'};
// readHeader takes no other number, so raising this makes entries already stored come back as
// HKRC_CAT_DAMAGED unless the reader learns both.
constexpr uint16_t kEntryVersion = 1;
constexpr int32_t kNameMax = 32;
// Two bytes of record type and four bytes of length, in front of the data of each record.
constexpr size_t kFrameBytes = 6;
// Has to stay above kFrameBytes, since ensure can only gather as many bytes as the buffer holds.
// Data at least this long bypasses the buffer when nothing of it is buffered yet.
constexpr size_t kBufferBytes = size_t{1} << 20;
constexpr const char* kCatalogSuffix = ".qcat";

// Set by hkCatalogFaultSet and read in catalogOpen alone, so a catalog that is already open for
// update stays writable when the fault is switched on.
bool& readOnlyFault() {
  static bool f = false;
  return f;
}

// ---- names -------------------------------------------------------------------

bool plainByte(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Folds ASCII letters without asking the locale; the bytes of a multibyte UTF-8 character pass
// through unchanged, so the same name gives the same file in every session.
unsigned char fold(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// Length without trailing blanks and NULs.
int32_t trimmed(const char* p, int32_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
  return n;
}

// Folds first and then escapes, so "a.b" becomes "A%2EB" and names that differ only in ASCII case
// share one file. A raw dot or slash never comes out, which is what lets the callers join parts
// with '.' and use the result as a single path component. 32 bytes of name can grow to 96
// characters.
bool encodeName(const char* p, int32_t n, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  if (p == nullptr || n <= 0 || n > kNameMax) return false;
  out->clear();
  for (int32_t i = 0; i < n; ++i) {
    unsigned char c = fold(static_cast<unsigned char>(p[i]));
    if (plainByte(c)) {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
  return true;
}

// Lower-case hex digits are refused because encodeName writes upper-case ones.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one part of a file name; only the form encodeName writes counts.
bool decodeName(const std::string& s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (plainByte(c)) {
      out->push_back(static_cast<char>(c));
      continue;
    }
    // An escape needs two more characters: in "%2E" the last one is at i + 2 = 2, below the size
    // 3, while "%2" stops here. A raw lower-case letter or dot also fails, as neither is a plain
    // byte nor '%'.
    if (c != '%' || i + 2 >= s.size()) return false;
    int hi = hexValue(s[i + 1]);
    int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    unsigned char b = static_cast<unsigned char>(hi * 16 + lo);
    // A byte that encodeName would have written plainly, or folded first, must not appear escaped:
    // "%41" and "%61" are refused. Otherwise two files could decode to the same name and a listing
    // would show it twice.
    if (plainByte(b) || (b >= 'a' && b <= 'z')) return false;
    out->push_back(static_cast<char>(b));
    i += 2;
  }
  // The limit is on decoded bytes, which entryNext relies on when it copies a name into its
  // record.
  return !out->empty() && static_cast<int32_t>(out->size()) <= kNameMax;
}

// type8 is eight bytes padded with blanks, without a terminator. An all-blank type trims to length
// 0, which encodeName refuses.
bool typeName(const char* type8, std::string* out) {
  if (type8 == nullptr) return false;
  return encodeName(type8, trimmed(type8, 8), out);
}

// ---- handles -------------------------------------------------------------------

enum HandleKind : uint32_t { HANDLE_CATALOG = 0x43415431, HANDLE_ENTRY = 0x454E5431, HANDLE_LIST = 0x4C495331 };

// Common head of the three handle types. It has no virtual destructor, so an object has to be
// deleted through its own type, as untrack does, and kind must be set before the handle is given
// out.
struct Handle {
  HandleKind kind;
};

struct Catalog : Handle {
  // Entry files are reached relative to this descriptor, so the handle stays on the same directory
  // even when its path is renamed. Closed by catalogClose.
  int dirfd = -1;
  bool writable = false;
  std::string display;  // LIB.CATALOG, for messages
};

struct Entry : Handle {
  Catalog* cat = nullptr;
  int fd = -1;
  bool writing = false;
  // Once set it stays set: recordWrite then refuses further records and a keeping close discards
  // the temporary.
  bool failed = false;
  int err = 0;           // the system's reason of the write that failed
  std::string display;   // the entry's name, for messages
  // Both names are relative to the catalog's directory; the rename in entryClose turns tempName
  // into finalName.
  std::string finalName;
  std::string tempName;
  std::vector<char> buf;
  size_t pos = 0;        // reading: next byte of buf; writing: bytes in buf
  size_t end = 0;        // reading: bytes in buf
  // Size of the file when it was opened. Reading is bounded by it, and bytes added to the file
  // afterwards are not seen.
  uint64_t fileSize = 0;
  uint64_t consumed = 0;  // reading: bytes of the file taken so far
  uint64_t written = 0;   // writing: bytes written to the file so far
};

// A snapshot of the names taken by entryList; entries created or deleted later do not change it.
// The names are the decoded, upper-case ones.
struct Listing : Handle {
  Catalog* cat = nullptr;
  char type[8] = {};
  std::vector<std::string> names;
  size_t next = 0;
};

std::set<Handle*>& live() {
  static std::set<Handle*> s;
  return s;
}

// The pointer is looked up in the set before kind is read, so one that was already closed, or
// never was a handle, is turned down without being dereferenced. The kind check then keeps, say, a
// listing from being used as an entry.
template <typename T>
T* handleAs(void* p, HandleKind kind) {
  auto* h = static_cast<Handle*>(p);
  if (h == nullptr || live().count(h) == 0 || h->kind != kind) return nullptr;
  return static_cast<T*>(h);
}

template <typename T>
T* track(T* h) {
  live().insert(h);
  return h;
}

// T must be the real type of the object, because the delete depends on it. Descriptors are not
// closed here; the callers do that.
template <typename T>
void untrack(T* h) {
  live().erase(h);
  delete h;
}

// ---- I/O helpers -------------------------------------------------------------

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    // A signal that arrives before anything was written is no failure, so the call is repeated. A
    // result of 0 counts as a failure, since the loop would otherwise never end.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads exactly n bytes, or fails.
bool readAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    // End of file before n bytes counts as a failure too; the callers ask for no more than the
    // size taken at open promises.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Writes the low byte first whatever the machine's own order is: 0x1234 is stored as 34 12.
void put16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}

void put32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint16_t get16(const char* p) {
  // The casts to unsigned char matter: a plain char of 0x80 or more may be negative, and its sign
  // bits would spill into the upper byte.
  return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}

uint32_t get32(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// Bytes not yet handed out, including those that already sit in the buffer; ensure subtracts the
// buffered ones to know what is still in the file.
uint64_t remaining(const Entry* e) { return e->fileSize - e->consumed; }

// Makes at least n bytes (n <= the buffer) available at buf[pos], when the
// file has them.
bool ensure(Entry* e, size_t n) {
  if (e->end - e->pos >= n) return true;
  if (remaining(e) < n) return false;
  size_t have = e->end - e->pos;
  // The unread tail moves to the front, which may overlap its old place, hence memmove. Pointers
  // into the buffer no longer hold after this.
  std::memmove(e->buf.data(), e->buf.data() + e->pos, have);
  e->pos = 0;
  e->end = have;
  uint64_t unread = remaining(e) - have;
  // Fills the whole free space, not just n bytes. With 4 bytes left in a 1048576-byte buffer and
  // 1951424 more in the file, a request for 6 reads min(1951424, 1048572) = 1048572 bytes, and the
  // buffer is full again.
  size_t want = static_cast<size_t>(std::min<uint64_t>(unread, e->buf.size() - have));
  if (!readAll(e->fd, e->buf.data() + have, want)) return false;
  e->end += want;
  return e->end >= n;
}

// Takes n bytes of the file into out.
bool take(Entry* e, char* out, size_t n) {
  // Checked before anything is copied, so a request past the end of the file leaves the position
  // where it was.
  if (remaining(e) < n) return false;
  size_t have = std::min(n, e->end - e->pos);
  if (have > 0) std::memcpy(out, e->buf.data() + e->pos, have);
  e->pos += have;
  // Counted before a refill, which reads only what the file holds past it.
  e->consumed += have;
  size_t rest = n - have;
  // A rest as large as the buffer is read straight into the caller's memory. The buffer is empty
  // by then, so the file position is exactly where the rest begins.
  if (rest >= e->buf.size()) {
    if (!readAll(e->fd, out + have, rest)) return false;
  } else if (rest > 0) {
    if (!ensure(e, rest)) return false;
    std::memcpy(out + have, e->buf.data() + e->pos, rest);
    e->pos += rest;
  }
  e->consumed += rest;
  return true;
}

// n bytes more were written: the device starts on them while the next
// ones are copied. The keeping close still waits for all of them (fsync).
void wrote(Entry* e, size_t n) {
  // The range starts at the count before these bytes, so written must grow after the call. The
  // result is ignored because this only hurries the device along; the fsync in entryClose decides
  // success.
  sync_file_range(e->fd, static_cast<off_t>(e->written), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
  e->written += n;
}

bool flush(Entry* e) {
  if (e->pos == 0) return true;
  bool ok = writeAll(e->fd, e->buf.data(), e->pos);
  if (ok) wrote(e, e->pos);
  // Emptied after a failure too: the bytes are given up, and some may already be in the file. The
  // callers must therefore mark the entry as failed instead of going on.
  e->pos = 0;
  return ok;
}

// A write of the entry failed: the status, with the entry, its catalog
// and the system's reason for the report.
int32_t writeFailed(Entry* e) {
  e->failed = true;
  // The status text always needs a reason, so a failure that left none is reported as an I/O
  // error.
  if (e->err == 0) e->err = EIO;
  hkStatusDetailSet("entry " + e->display + " of " + e->cat->display + ": " + std::strerror(e->err), HKRC_CAT_IO);
  return HKRC_CAT_IO;
}

bool append(Entry* e, const char* p, size_t n) {
  // Data that does not fit pushes the buffer out first, which keeps the order of the bytes. With
  // 1000000 bytes waiting, 100000 more exceed 1048576, so the buffer is flushed and then holds
  // 100000. Data as large as the whole buffer is written directly after the flush.
  if (e->pos + n > e->buf.size()) {
    if (!flush(e)) return false;
    if (n >= e->buf.size()) {
      if (!writeAll(e->fd, p, n)) return false;
      wrote(e, n);
      return true;
    }
  }
  // A record of length 0 may come with a null data pointer, which memcpy must not be given.
  if (n > 0) std::memcpy(e->buf.data() + e->pos, p, n);
  e->pos += n;
  return true;
}

// ELOOP is what O_NOFOLLOW yields for a symbolic link, so a link in place of an entry counts as
// not an entry. Refused permission is reported as read-only, which fits writers; entryOpenRead
// turns it into an I/O status.
int32_t statusOfErrno(int err) {
  switch (err) {
    case ENOENT: return HKRC_CAT_NO_ENTRY;
    case ELOOP:
    case EISDIR:
    case ENOTDIR: return HKRC_CAT_NOT_ENTRY;
    case EACCES:
    case EPERM:
    case EROFS: return HKRC_CAT_READ_ONLY;
    case ENOMEM: return HK_ERR_NO_MEMORY;
    default: return HKRC_CAT_IO;
  }
}

// ---- the services ----------------------------------------------------------------

std::string libraryKey(const char* name8) {
  // Trailing blanks go first, so an all-blank name reaches length 0 before the loop over leading
  // blanks starts. That case means the WORK library; "  ABC   " gives "ABC".
  int32_t n = trimmed(name8, 8);
  while (n > 0 && name8[0] == ' ') {
    ++name8;
    --n;
  }
  return n == 0 ? std::string("WORK") : std::string(name8, static_cast<size_t>(n));
}

// ---- temporaries of writers ----------------------------------------------------
//
// An entry is written to the hidden temporary ".<file>.<pid>.<n>" and renamed
// over <file> on a keeping close. The writer holds an exclusive flock on the
// temporary from its creation to its rename, so a temporary whose lock can be
// taken belongs to a writer that no longer runs: it is removed when the
// catalog is opened. On a file system without flock the writer's process id
// decides.

bool splitFileName(const char* file, std::string* name, std::string* type);

// The process id of a writer's temporary name, or -1 when the name is not one.
pid_t temporaryWriter(const char* file) {
  if (file[0] != '.') return -1;
  std::string s(file + 1);
  // Works from the right, because the entry part contains a dot itself. For ".A.B.123.0" the last
  // dot gives the counter "0", the one before it the process id "123", and "A.B" remains as the
  // entry's file name.
  size_t b = s.rfind('.');
  if (b == std::string::npos || b == 0 || b + 1 == s.size()) return -1;
  size_t a = s.rfind('.', b - 1);
  if (a == std::string::npos || a == 0 || a + 1 == b) return -1;
  auto digits = [](const std::string& t) {
    // Ten digits at most keep the sum below from overflowing 64 bits; the range check at the end
    // then limits it to a positive 32-bit id.
    return !t.empty() && t.size() <= 10 && t.find_first_not_of("0123456789") == std::string::npos;
  };
  std::string pid = s.substr(a + 1, b - a - 1);
  if (!digits(pid) || !digits(s.substr(b + 1))) return -1;
  std::string name, type;
  std::string entry = s.substr(0, a);
  if (!splitFileName(entry.c_str(), &name, &type)) return -1;
  int64_t v = 0;
  for (char d : pid) v = v * 10 + (d - '0');
  return v > 0 && v <= 0x7FFFFFFF ? static_cast<pid_t>(v) : -1;
}

// These errors say that the file system offers no locks, as opposed to EWOULDBLOCK, which says
// that somebody holds this one.
bool flockUnsupported(int err) { return err == ENOLCK || err == EINVAL || err == EOPNOTSUPP; }

// Removes the temporary `file` when its writer has gone.
void sweepTemporary(int dirfd, const char* file, pid_t writer) {
  // O_NONBLOCK keeps the open from waiting when the name belongs to a FIFO; such a file is then
  // left alone by the check for a regular file.
  int fd = openat(dirfd, file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat held {};
  bool dead = false;
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode)) {
    // A flock belongs to the open file, not to the process, so a temporary being written by this
    // very process is also found locked and kept.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      dead = true;
    } else if (flockUnsupported(errno)) {
      // Only ESRCH proves that the process is gone. EPERM means that it exists under another user,
      // and its temporary stays.
      dead = kill(writer, 0) != 0 && errno == ESRCH;
    }
  }
  // Only the file that was judged goes: the name must still be that file.
  struct stat now {};
  if (dead && fstatat(dirfd, file, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
      now.st_ino == held.st_ino) {
    unlinkat(dirfd, file, 0);
  }
  close(fd);
}

// Sweeps the temporaries of dead writers out of an opened catalog. Nothing
// here fails the open: what cannot be removed stays.
void sweepTemporaries(int dirfd) {
  // Opens the directory anew because closedir closes the descriptor it was given, while the
  // catalog still needs its own.
  int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return;
  }
  // Names are collected first and removed afterwards, so the directory does not change while it is
  // being read.
  std::vector<std::pair<std::string, pid_t>> found;
  while (dirent* de = readdir(d)) {
    pid_t writer = temporaryWriter(de->d_name);
    if (writer > 0) found.emplace_back(de->d_name, writer);
  }
  closedir(d);
  for (const auto& [file, writer] : found) sweepTemporary(dirfd, file.c_str(), writer);
}

int32_t catalogOpen(const HkCatalogOpenRequest* req, void** cell) {
  if (cell == nullptr || req == nullptr) return HK_ERR_BAD_ARGUMENT;
  *cell = nullptr;
  try {
    std::string upper;
    if (!hkLibraryNameValid(libraryKey(req->library), &upper)) return HKRC_CAT_BAD_NAME;
    std::string path = hkLibraryPath(upper);
    if (path.empty()) {
      hkStatusDetailSet(upper, HKRC_CAT_NO_LIBRARY);
      return HKRC_CAT_NO_LIBRARY;
    }
    // The member need not be terminated: at most 32 bytes are looked at and trailing blanks do not
    // count. A blank member trims to 0 and encodeName refuses it.
    int32_t n = std::min<int32_t>(req->memberLength, kNameMax);
    std::string dirName;
    if (!encodeName(req->member, trimmed(req->member, n), &dirName)) return HKRC_CAT_BAD_NAME;
    dirName += kCatalogSuffix;
    if (req->mode != HK_CAT_MODE_UPDATE && req->mode != HK_CAT_MODE_READ) return HK_ERR_BAD_ARGUMENT;
    bool update = req->mode == HK_CAT_MODE_UPDATE;
    if (update && readOnlyFault()) return HKRC_CAT_READ_ONLY;
    int libfd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (libfd < 0) {
      hkStatusDetailSet(upper + ": " + std::strerror(errno), HKRC_CAT_NO_LIBRARY);
      return HKRC_CAT_NO_LIBRARY;
    }
    std::string display = upper + "." + std::string(req->member, static_cast<size_t>(trimmed(req->member, n)));
    for (char& ch : display) ch = static_cast<char>(fold(static_cast<unsigned char>(ch)));
    // An update open creates the catalog when it is absent, and an existing one is no error. A
    // read open skips this and gets HKRC_CAT_NO_CATALOG from the open below.
    if (update && mkdirat(libfd, dirName.c_str(), 0777) != 0 && errno != EEXIST) {
      int err = errno;
      close(libfd);
      if (statusOfErrno(err) == HKRC_CAT_READ_ONLY) return HKRC_CAT_READ_ONLY;
      hkStatusDetailSet(display + ": " + std::strerror(err), HKRC_CAT_IO);
      return HKRC_CAT_IO;
    }
    // O_NOFOLLOW refuses a symbolic link in place of the catalog directory. The error is saved
    // before close can overwrite errno.
    int dirfd = openat(libfd, dirName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    close(libfd);
    if (dirfd < 0) return err == ENOENT ? HKRC_CAT_NO_CATALOG : HKRC_CAT_IO;
    // mkdirat says nothing about a directory that was there before, so write access is tested
    // here; the caller learns of it at the open and not at the first entry.
    if (update && faccessat(dirfd, ".", W_OK, 0) != 0) {
      close(dirfd);
      return HKRC_CAT_READ_ONLY;
    }
    sweepTemporaries(dirfd);
    Catalog* c = new Catalog();
    c->kind = HANDLE_CATALOG;
    c->dirfd = dirfd;
    c->writable = update;
    c->display = display;
    *cell = track(c);
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// The object is released even when close reports an error, so the handle is invalid after this
// call whatever the status.
int32_t catalogClose(void* handle, int32_t) {
  Catalog* c = handleAs<Catalog>(handle, HANDLE_CATALOG);
  if (c == nullptr) return HK_ERR_BAD_ARGUMENT;
  int rc = close(c->dirfd);
  untrack(c);
  return rc == 0 ? HK_OK : HKRC_CAT_IO;
}

// Leaves the read position at the first record. The type in the header must equal the requested
// one byte for byte, padding included. The stored name and description are stepped over without
// being compared.
int32_t readHeader(Entry* e, const char* type8) {
  char fixed[8 + 2 + 8 + 1];
  if (!take(e, fixed, sizeof fixed)) return HKRC_CAT_DAMAGED;
  if (std::memcmp(fixed, kEntryMagic, 8) != 0 || get16(fixed + 8) != kEntryVersion) return HKRC_CAT_DAMAGED;
  if (std::memcmp(fixed + 10, type8, 8) != 0) return HKRC_CAT_DAMAGED;
  size_t nameLen = static_cast<unsigned char>(fixed[18]);
  if (nameLen == 0 || nameLen > kNameMax) return HKRC_CAT_DAMAGED;
  // Takes the name as well as the description, so HK_ENTRY_DESC_MAX must not drop below kNameMax.
  char skip[HK_ENTRY_DESC_MAX];
  if (!take(e, skip, nameLen)) return HKRC_CAT_DAMAGED;
  char len[2];
  if (!take(e, len, 2)) return HKRC_CAT_DAMAGED;
  size_t descLen = get16(len);
  if (descLen > HK_ENTRY_DESC_MAX || !take(e, skip, descLen)) return HKRC_CAT_DAMAGED;
  return HK_OK;
}

int32_t entryOpenRead(Catalog* c, const std::string& file, const char* type8, void** cell) {
  // Without O_NONBLOCK the open of a FIFO would wait for a writer; the regular-file check below
  // turns it away. A reader keeps the file it opened even if a writer renames a new one over the
  // name.
  int fd = openat(c->dirfd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return statusOfErrno(errno) == HKRC_CAT_READ_ONLY ? HKRC_CAT_IO : statusOfErrno(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return HKRC_CAT_NOT_ENTRY;
  }
  Entry* e = new Entry();
  e->kind = HANDLE_ENTRY;
  e->cat = c;
  e->fd = fd;
  e->fileSize = static_cast<uint64_t>(st.st_size);
  e->buf.resize(kBufferBytes);
  track(e);
  int32_t rc = readHeader(e, type8);
  if (rc != HK_OK) {
    close(fd);
    untrack(e);
    return rc;
  }
  *cell = e;
  return HK_OK;
}

int32_t entryOpenWrite(Catalog* c, const std::string& file, const HkCatEntryRequest* req, void** cell) {
  if (!c->writable) return HKRC_CAT_READ_ONLY;
  if (req->descLength > HK_ENTRY_DESC_MAX) return HK_ERR_BAD_ARGUMENT;
  int fd = -1;
  std::string temp;
  // O_EXCL makes each temporary a new file, and the counter moves on when a name is taken, for
  // example by another open writer of the same entry in this process. After 100 names the open
  // gives up.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = "." + file + "." + std::to_string(getpid()) + "." + std::to_string(attempt);
    fd = openat(c->dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      int err = errno;
      if (statusOfErrno(err) == HKRC_CAT_READ_ONLY) return HKRC_CAT_READ_ONLY;
      hkStatusDetailSet(c->display + ": " + std::strerror(err), HKRC_CAT_IO);
      return HKRC_CAT_IO;
    }
    if (fd < 0) continue;
    // The lock marks the temporary as a live writer's until its rename. A
    // sweeper that took the file between its creation and the lock removes
    // it: the next name is tried then.
    struct stat st {};
    bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0 || flockUnsupported(errno);
    if (!locked || fstat(fd, &st) != 0 || st.st_nlink == 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return HKRC_CAT_IO;
  Entry* e = new Entry();
  e->kind = HANDLE_ENTRY;
  e->cat = c;
  e->fd = fd;
  e->writing = true;
  e->finalName = file;
  e->tempName = temp;
  e->buf.resize(kBufferBytes);
  track(e);
  int32_t nameLen = trimmed(req->entry.name, std::min<int32_t>(req->entry.nameLength, kNameMax));
  e->display = std::string(req->entry.name, static_cast<size_t>(nameLen));
  // Only the text for messages is folded; the header below gets the name as the caller wrote it.
  for (char& ch : e->display) ch = static_cast<char>(fold(static_cast<unsigned char>(ch)));
  char fixed[8 + 2 + 8 + 1];
  std::memcpy(fixed, kEntryMagic, 8);
  put16(fixed + 8, kEntryVersion);
  std::memcpy(fixed + 10, req->entry.type, 8);
  fixed[18] = static_cast<char>(nameLen);
  char len[2];
  put16(len, req->descLength);
  // A failure here does not fail the open. It is kept in the entry and comes out at the first
  // recordWrite or at a keeping close, so the caller still has to close the handle.
  if (!append(e, fixed, sizeof fixed) || !append(e, req->entry.name, static_cast<size_t>(nameLen)) ||
      !append(e, len, 2) || !append(e, req->desc, req->descLength)) {
    e->err = errno;
    e->failed = true;
  }
  *cell = e;
  return HK_OK;
}

int32_t entryOpen(const HkCatEntryRequest* req, void** cell) {
  if (req == nullptr || cell == nullptr) return HK_ERR_BAD_ARGUMENT;
  *cell = nullptr;
  Catalog* c = handleAs<Catalog>(req->entry.catalog, HANDLE_CATALOG);
  if (c == nullptr) return HK_ERR_BAD_ARGUMENT;
  try {
    std::string file;
    if (!hkCatEntryFileName(req->entry.name, req->entry.nameLength, req->entry.type, &file)) {
      return HKRC_CAT_BAD_NAME;
    }
    if (req->mode == HK_ENTRY_READ) return entryOpenRead(c, file, req->entry.type, cell);
    if (req->mode == HK_ENTRY_WRITE) return entryOpenWrite(c, file, req, cell);
    return HK_ERR_BAD_ARGUMENT;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// Returns one record per call and HKRC_EOF once the last was taken. On entry rec->length is the
// room in rec->data; on success it is the length of the record.
int32_t recordRead(void* entry, CatalogRecordDesc* rec) {
  Entry* e = handleAs<Entry>(entry, HANDLE_ENTRY);
  if (e == nullptr || rec == nullptr || e->writing) return HK_ERR_BAD_ARGUMENT;
  if (remaining(e) == 0) return HKRC_EOF;
  if (!ensure(e, kFrameBytes)) return HKRC_CAT_DAMAGED;
  const char* frame = e->buf.data() + e->pos;
  uint16_t type = get16(frame);
  uint32_t length = get32(frame + 2);
  // ensure has shown that at least a frame remains, so the subtraction cannot wrap. A length
  // beyond the end of the file means a cut or damaged entry.
  if (length > remaining(e) - kFrameBytes) return HKRC_CAT_DAMAGED;
  // The frame is not consumed here, so the call can be repeated with more room. A 300-byte record
  // offered 100 bytes sets rec->length to 300 and returns HKRC_CAT_TOO_LONG; the next call with
  // 300 bytes gets it.
  if (length > rec->length || (length > 0 && rec->data == nullptr)) {
    rec->length = length;
    rec->type = type;
    return HKRC_CAT_TOO_LONG;
  }
  e->pos += kFrameBytes;
  e->consumed += kFrameBytes;
  if (!take(e, static_cast<char*>(rec->data), length)) return HKRC_CAT_IO;
  rec->length = length;
  rec->type = type;
  return HK_OK;
}

int32_t recordWrite(void* entry, CatalogRecordDesc* rec) {
  Entry* e = handleAs<Entry>(entry, HANDLE_ENTRY);
  if (e == nullptr || rec == nullptr || !e->writing) return HK_ERR_BAD_ARGUMENT;
  if (rec->length > 0 && rec->data == nullptr) return HK_ERR_BAD_ARGUMENT;
  // After a failed write part of a record may be missing from the file, so no later one may follow
  // it; each further call reports the first failure again.
  if (e->failed) return writeFailed(e);
  char frame[kFrameBytes];
  put16(frame, rec->type);
  put32(frame + 2, rec->length);
  if (!append(e, frame, sizeof frame) || !append(e, static_cast<const char*>(rec->data), rec->length)) {
    e->err = errno;
    return writeFailed(e);
  }
  return HK_OK;
}

// Any flag but HK_ENTRY_KEEP drops what was written and still returns HK_OK. A keeping close that
// fails leaves the former entry in place and reports the reason. In every case the handle is gone
// afterwards.
int32_t entryClose(void* entry, int32_t flag) {
  Entry* e = handleAs<Entry>(entry, HANDLE_ENTRY);
  if (e == nullptr) return HK_ERR_BAD_ARGUMENT;
  int32_t rc = HK_OK;
  if (e->writing) {
    bool keep = flag == HK_ENTRY_KEEP && !e->failed;
    // The data must be on the device before the rename; otherwise a crash could leave the entry's
    // name on an incomplete file.
    if (keep && !(flush(e) && fsync(e->fd) == 0)) {
      keep = false;
      e->err = errno;
    }
    // Renamed or removed while the writer's lock is held, then closed.
    if (keep && renameat(e->cat->dirfd, e->tempName.c_str(), e->cat->dirfd, e->finalName.c_str()) != 0) {
      keep = false;
      e->err = errno;
    }
    if (keep) {
      // The rename itself is a change of the directory and needs its own sync to survive a crash.
      fsync(e->cat->dirfd);
    } else {
      unlinkat(e->cat->dirfd, e->tempName.c_str(), 0);
      if (flag == HK_ENTRY_KEEP) rc = writeFailed(e);
    }
    close(e->fd);
  } else {
    close(e->fd);
  }
  untrack(e);
  return rc;
}

// Splits a file name of the catalog into its name and type.
bool splitFileName(const char* file, std::string* name, std::string* type) {
  // Hidden names are the writers' temporaries, besides "." and ".."; none of them is an entry.
  if (file[0] == '.') return false;
  // Encoded parts hold no raw dot, so a proper name has just one: "A%2EB.T" splits into "A.B" and
  // "T". With a further dot the left part fails in decodeName.
  const char* dot = std::strrchr(file, '.');
  if (dot == nullptr) return false;
  return decodeName(std::string(file, static_cast<size_t>(dot - file)), name) && decodeName(dot + 1, type);
}

int32_t entryList(void* catalog, const char* type8, int32_t, void** cell) {
  if (cell == nullptr) return HK_ERR_BAD_ARGUMENT;
  *cell = nullptr;
  Catalog* c = handleAs<Catalog>(catalog, HANDLE_CATALOG);
  if (c == nullptr) return HK_ERR_BAD_ARGUMENT;
  try {
    std::string wanted;
    if (!typeName(type8, &wanted)) return HKRC_CAT_BAD_NAME;
    int fd = openat(c->dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return HKRC_CAT_IO;
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
      close(fd);
      return HKRC_CAT_IO;
    }
    auto* l = new Listing();
    l->kind = HANDLE_LIST;
    l->cat = c;
    std::memcpy(l->type, type8, 8);
    track(l);
    while (dirent* de = readdir(d)) {
      std::string name, type;
      if (!splitFileName(de->d_name, &name, &type) || type != wanted) continue;
      struct stat st {};
      // The file itself is examined, not the target of a link, so links and directories are left
      // out, as entryOpenRead would refuse them.
      if (fstatat(c->dirfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      l->names.push_back(name);
    }
    closedir(d);
    // readdir has no defined order; sorting by bytes makes listings repeatable.
    std::sort(l->names.begin(), l->names.end());
    *cell = l;
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t entryNext(void* listing, HkCatEntryName* rec, int32_t) {
  Listing* l = handleAs<Listing>(listing, HANDLE_LIST);
  if (l == nullptr || rec == nullptr) return HK_ERR_BAD_ARGUMENT;
  if (l->next >= l->names.size()) return HKRC_CAT_LIST_END;
  const std::string& n = l->names[l->next++];
  // Filled with the listing's catalog and the caller's type, so the record can be passed on to
  // entryDelete as it is. The catalog must still be open then.
  rec->catalog = l->cat;
  rec->nameLength = static_cast<int16_t>(n.size());
  std::memset(rec->name, ' ', sizeof rec->name);
  std::memcpy(rec->name, n.data(), n.size());
  std::memcpy(rec->type, l->type, sizeof rec->type);
  return HK_OK;
}

int32_t entryListClose(void* listing) {
  Listing* l = handleAs<Listing>(listing, HANDLE_LIST);
  if (l == nullptr) return HK_ERR_BAD_ARGUMENT;
  untrack(l);
  return HK_OK;
}

int32_t entryDelete(const HkCatEntryName* rec, int32_t) {
  if (rec == nullptr) return HK_ERR_BAD_ARGUMENT;
  Catalog* c = handleAs<Catalog>(rec->catalog, HANDLE_CATALOG);
  if (c == nullptr) return HK_ERR_BAD_ARGUMENT;
  try {
    std::string file;
    if (!hkCatEntryFileName(rec->name, rec->nameLength, rec->type, &file)) return HKRC_CAT_BAD_NAME;
    if (!c->writable) return HKRC_CAT_READ_ONLY;
    struct stat st {};
    if (fstatat(c->dirfd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return statusOfErrno(errno);
    // A symbolic link may be deleted although it cannot be read as an entry; the link goes and its
    // target stays.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return HKRC_CAT_NOT_ENTRY;
    if (unlinkat(c->dirfd, file.c_str(), 0) != 0) return statusOfErrno(errno);
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// Stricter than encodeName: letters, digits and underscores, no digit in front, 1 to 32 bytes.
// "A1" passes, "1A" does not.
bool memberNameValid(const char* p, int32_t n) {
  if (n <= 0 || n > kNameMax) return false;
  for (int32_t i = 0; i < n; ++i) {
    unsigned char c = fold(static_cast<unsigned char>(p[i]));
    bool letter = (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(c >= '0' && c <= '9' && i > 0)) return false;
  }
  return true;
}

// Splits "member" or "library.member" into blank-padded fields. "work.abc " trims to 8 bytes with
// the dot at 4, giving a library of 4 bytes, a member of 3 and 2 parts. With 1 part library8 is
// left untouched. The member keeps its case. memberLength may be null.
int32_t memberQuery(const char* text, int32_t length, const char*, char* library8, char* member32,
                    int16_t* memberLength, int32_t* parts) {
  if (text == nullptr || length < 0 || library8 == nullptr || member32 == nullptr || parts == nullptr) {
    return HK_ERR_BAD_ARGUMENT;
  }
  *parts = 0;
  int32_t b = 0;
  int32_t e = length;
  while (b < e && text[b] == ' ') ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\0')) --e;
  const char* p = text + b;
  int32_t n = e - b;
  // The first dot separates, so in "A.B.C" the member would be "B.C", which memberNameValid
  // refuses because of its dot.
  const void* dot = std::memchr(p, '.', static_cast<size_t>(n));
  int32_t libLen = dot != nullptr ? static_cast<int32_t>(static_cast<const char*>(dot) - p) : -1;
  const char* mem = libLen >= 0 ? p + libLen + 1 : p;
  int32_t memLen = libLen >= 0 ? n - libLen - 1 : n;
  if (!memberNameValid(mem, memLen)) return HKRC_CAT_BAD_NAME;
  if (libLen >= 0) {
    try {
      std::string upper;
      if (!hkLibraryNameValid(std::string(p, static_cast<size_t>(libLen)), &upper)) return HKRC_CAT_BAD_NAME;
      std::memset(library8, ' ', 8);
      std::memcpy(library8, upper.data(), upper.size());
    } catch (const std::bad_alloc&) {
      return HK_ERR_NO_MEMORY;
    }
  }
  std::memset(member32, ' ', kNameMax);
  std::memcpy(member32, mem, static_cast<size_t>(memLen));
  if (memberLength != nullptr) *memberLength = static_cast<int16_t>(memLen);
  *parts = libLen >= 0 ? 2 : 1;
  return HK_OK;
}

}  // namespace

// The single raw dot joins the two encoded parts, which is what splitFileName looks for. Both
// reading and writing build the name here, so they agree on the file.
bool hkCatEntryFileName(const char* name, int32_t nameLength, const char* type8, std::string* out) {
  if (name == nullptr || nameLength <= 0 || nameLength > kNameMax) return false;
  std::string n, t;
  if (!encodeName(name, trimmed(name, nameLength), &n) || !typeName(type8, &t)) return false;
  *out = n + "." + t;
  return true;
}

// Any text other than "catalog-readonly" clears the fault, not just the empty one.
void hkCatalogFaultSet(const std::string& fault) { readOnlyFault() = fault == "catalog-readonly"; }

// Counts all three kinds of handle together, so 0 means that every one of them was closed.
int32_t hkCatalogsOpen() { return static_cast<int32_t>(live().size()); }

void hkCatalogsInstall() {
  hkSlotSet<HkCatalogOpenFn>(HK_FILE_IO, HK_SLOT_CATALOG_OPEN, &catalogOpen);
  hkSlotSet<HkCatalogCloseFn>(HK_FILE_IO, HK_SLOT_CATALOG_CLOSE, &catalogClose);
  hkSlotSet<HkCatEntryOpenFn>(HK_FILE_IO, HK_SLOT_CAT_ENTRY_OPEN, &entryOpen);
  // Reading and writing share one function type, so the compiler would not notice if these two
  // slots were swapped.
  hkSlotSet<HkCatRecordFn>(HK_FILE_IO, HK_SLOT_CAT_RECORD_READ, &recordRead);
  hkSlotSet<HkCatRecordFn>(HK_FILE_IO, HK_SLOT_CAT_RECORD_WRITE, &recordWrite);
  hkSlotSet<HkCatEntryCloseFn>(HK_FILE_IO, HK_SLOT_CAT_ENTRY_CLOSE, &entryClose);
  hkSlotSet<HkCatEntryListFn>(HK_FILE_IO, HK_SLOT_CAT_LIST, &entryList);
  hkSlotSet<HkCatEntryNextFn>(HK_FILE_IO, HK_SLOT_CAT_LIST_NEXT, &entryNext);
  hkSlotSet<HkCatEntryListCloseFn>(HK_FILE_IO, HK_SLOT_CAT_LIST_CLOSE, &entryListClose);
  hkSlotSet<HkCatDeleteFn>(HK_FILE_IO, HK_SLOT_CAT_DELETE, &entryDelete);
  hkSlotSet<HkMemberQueryFn>(HK_FILE_IO, HK_SLOT_MEMBER_QUERY, &memberQuery);
}
