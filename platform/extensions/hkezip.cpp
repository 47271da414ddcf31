// hkezip: zip archives read through libzip.
//
// An archive is checked whole when it is opened, before any entry is
// read: its central directory is walked here as well as by libzip, so that
// a name holding a NUL (which libzip shows as a blank) or two entries of
// one name are refused; encrypted entries, links and other special files,
// compressions libzip cannot undo, more than HK_ZIP_MAX_ENTRIES entries and
// declared sizes beyond the limits are refused too. A stream delivers no
// more bytes than its entry declares, and a checksum that does not match
// fails the last read.
//
// libzip is opened with the extension rather than linked into the program:
// loading it, and libcrypto with it, at every start took about a quarter of
// an empty program's run.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/hkezip.h"
#include "host/hksupervisor.h"
#include "platform/extensions/registry.h"
#include "platform/files/directories.h"
#include "platform/kernel/entry_tables.h"

namespace {

// Lists the entries of a zip archive and streams their bytes. zipOpen runs openArchive, which
// reads the raw directory with rawNames, hands the descriptor to libzip and compares the two in
// checkEntries; the result is one block that zipListFree takes back. zipEntryOpen finds an entry
// by name, in an archive already open under that path where there is one, and its stream goes
// through zipRead to zipEntryClose. Lists and streams count as users of an Archive, which closes
// with its last user; ZipState tracks all three, so zipClose can free what is left.
constexpr char kExtensionName[] = "hkezip";
constexpr char kStreamName[] = "hkezip entry stream";
// The central directory is read whole; one larger than this is no package.
constexpr uint64_t kMaxDirectoryBytes = uint64_t{64} << 20;

int32_t gLive = 0;  // archives, lists and streams not yet released

// The libzip functions the extension calls, resolved when it is first opened.
#define QOR_ZIP_FUNCTIONS(X) \
  X(zip_compression_method_supported) \
  X(zip_discard) \
  X(zip_error_clear) \
  X(zip_error_code_zip) \
  X(zip_fclose) \
  X(zip_fdopen) \
  X(zip_file_get_error) \
  X(zip_file_get_external_attributes) \
  X(zip_fopen_index) \
  X(zip_fread) \
  X(zip_get_error) \
  X(zip_get_name) \
  X(zip_get_num_entries) \
  X(zip_name_locate) \
  X(zip_stat_index) \
  X(zip_stat_init)

namespace lz {
// decltype does not evaluate its operand, so the header supplies each signature without the
// program needing the symbol at link time.
#define QOR_ZIP_POINTER(name) decltype(&::name) name = nullptr;
QOR_ZIP_FUNCTIONS(QOR_ZIP_POINTER)
#undef QOR_ZIP_POINTER
}  // namespace lz

// Opens libzip once: false when the library or one of its functions is missing.
bool loadLibzip() {
  // Runs once per process: a failed load is remembered too, and later opens get the same answer
  // without another try.
  static const bool loaded = [] {
    void* lib = dlopen(QOR_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    bool all = true;
#define QOR_ZIP_RESOLVE(name) \
  lz::name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name)); \
  all = all && lz::name != nullptr;
    QOR_ZIP_FUNCTIONS(QOR_ZIP_RESOLVE)
#undef QOR_ZIP_RESOLVE
    return all;
  }();
  return loaded;
}

// One opened zip file, shared by count. openArchive returns it with users at 0, so the caller must
// add itself before anything can call dropUser.
struct Archive {
  zip_t* zip = nullptr;
  std::string path;
  int32_t users = 0;  // the lists and streams that use it
};

// Owns what the extension has handed out and not yet got back. The set of lists is also how
// zipListFree recognises its own blocks.
struct ZipState {
  std::vector<Archive*> archives;
  std::set<HkEntryObject*> streams;
  std::set<char*> lists;
};

struct Stream : HkEntryObject {
  ZipState* state = nullptr;
  Archive* archive = nullptr;
  zip_file_t* file = nullptr;
  uint64_t declared = 0;
  uint64_t delivered = 0;
  bool ended = false;
  std::unique_ptr<char[]> piece;
  int32_t pieceSize = 0;
};

// The block zipOpen hands out: a header, then the entry records, then the names.
struct ListHeader {
  Archive* archive;
  int64_t count;
  uint64_t pad[14];
};
// The entry records start straight after the header, so its size must keep them aligned.
static_assert(sizeof(ListHeader) % alignof(HkZipEntry) == 0);

ZipState* stateOf(HkExtension* ext) {
  return static_cast<ZipState*>(static_cast<HkPlatformExtension*>(ext)->state);
}

void setStatus(int32_t* status, int32_t rc) {
  if (status != nullptr) *status = rc;
}

void closeArchive(Archive* a) {
  // Discard, not close: the archive is opened for reading and has nothing to write back.
  if (a->zip != nullptr) lz::zip_discard(a->zip);
  delete a;
  --gLive;
}

// Gives up one use. The last one takes the archive out of the state and deletes it, so a caller
// must close its files and read its errors first.
void dropUser(ZipState* s, Archive* a) {
  if (--a->users > 0) return;
  for (auto it = s->archives.begin(); it != s->archives.end(); ++it) {
    if (*it == a) {
      s->archives.erase(it);
      break;
    }
  }
  closeArchive(a);
}

int32_t statusOfZipError(int code) {
  switch (code) {
    case ZIP_ER_OK: return HK_OK;
    case ZIP_ER_NOENT: return HK_ERR_NO_FILE;
    case ZIP_ER_OPEN: return HK_ERR_FILE_ACCESS;
    case ZIP_ER_MEMORY: return HK_ERR_NO_MEMORY;
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_EOF: return HKRC_ZIP_READ;
    case ZIP_ER_CRC: return HKRC_ZIP_CRC;
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return HKRC_ZIP_ENCRYPTED;
    case ZIP_ER_COMPNOTSUPP: return HKRC_ZIP_METHOD;
    default: return HKRC_ZIP_DAMAGED;
  }
}

// The native path of a path of one unit per byte; "" when a unit is no byte.
std::string pathFrom16(const char16_t* path, int64_t units) {
  if (path == nullptr || units <= 0 || units > 4096) return "";
  std::string bytes;
  bytes.reserve(static_cast<size_t>(units));
  for (int64_t i = 0; i < units; ++i) {
    if (path[i] == 0 || path[i] > 0xFF) return "";
    bytes.push_back(static_cast<char>(path[i]));
  }
  return hkPathNative(bytes.data(), static_cast<int32_t>(bytes.size()));
}

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The upper half is widened before the shift, which could otherwise run into the sign bit of an
// int. Bytes 50 4b 01 02 give 0x4b50 and 0x0201, together 0x02014b50.
uint32_t le32(const unsigned char* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// Fills all n bytes or fails: pread may return less than asked, so it is repeated from where it
// stopped, and a file that ends early counts as failure. The descriptor's own position does not
// move.
bool readAt(int fd, uint64_t offset, unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The raw names of the central directory, in archive order: 0, or a
// status (the entry count is checked before the directory is read).
int32_t rawNames(int fd, uint64_t size, std::vector<std::string>* names) {
  constexpr size_t kEnd = 22;
  if (size < kEnd) return HKRC_ZIP_DAMAGED;
  // The end record is 22 bytes plus a comment whose length field has 16 bits, so it starts within
  // the last 65557 bytes. A smaller file is read whole.
  const size_t tailSize = static_cast<size_t>(size < kEnd + 65535 ? size : kEnd + 65535);
  std::vector<unsigned char> tail(tailSize);
  if (!readAt(fd, size - tailSize, tail.data(), tailSize)) return HKRC_ZIP_READ;
  // The last end record whose comment reaches no further than the file.
  int64_t at = -1;
  // Backwards from the last place a record fits: in a 100-byte file the first try is offset 78.
  for (int64_t i = static_cast<int64_t>(tailSize - kEnd); i >= 0; --i) {
    const unsigned char* p = tail.data() + i;
    if (le32(p) == 0x06054b50u && static_cast<size_t>(i) + kEnd + le16(p + 20) <= tailSize) {
      at = i;
      break;
    }
  }
  if (at < 0) return HKRC_ZIP_DAMAGED;
  const unsigned char* e = tail.data() + at;
  if (le16(e + 4) != 0 || le16(e + 6) != 0) return HKRC_ZIP_DAMAGED;  // one disk only
  uint64_t count = le16(e + 10);
  uint64_t dirSize = le32(e + 12);
  uint64_t dirOffset = le32(e + 16);
  // A field filled with ones says that the real value did not fit and stands in the zip64 record.
  if (count == 0xFFFF || dirSize == 0xFFFFFFFFu || dirOffset == 0xFFFFFFFFu) {
    const uint64_t endAt = size - tailSize + static_cast<uint64_t>(at);
    unsigned char loc[20];
    unsigned char rec[56];
    // The 20-byte locator lies directly before the end record; testing endAt first keeps the
    // subtraction from wrapping.
    if (endAt < sizeof loc || !readAt(fd, endAt - sizeof loc, loc, sizeof loc) || le32(loc) != 0x07064b50u) {
      return HKRC_ZIP_DAMAGED;
    }
    const uint64_t recAt = le64(loc + 8);
    if (recAt + sizeof rec > size || !readAt(fd, recAt, rec, sizeof rec) || le32(rec) != 0x06064b50u) {
      return HKRC_ZIP_DAMAGED;
    }
    count = le64(rec + 32);
    dirSize = le64(rec + 40);
    dirOffset = le64(rec + 48);
  }
  if (count > static_cast<uint64_t>(HK_ZIP_MAX_ENTRIES)) return HKRC_ZIP_TOO_MANY;
  // The offset is tested before size - dirOffset is formed, so that cannot wrap: in a file of 1000
  // bytes an offset of 900 leaves room for a directory of at most 100. All of it is settled before
  // the buffer is allocated.
  if (dirSize > kMaxDirectoryBytes || dirOffset > size || dirSize > size - dirOffset) return HKRC_ZIP_DAMAGED;
  std::vector<unsigned char> dir(static_cast<size_t>(dirSize));
  if (dirSize > 0 && !readAt(fd, dirOffset, dir.data(), dir.size())) return HKRC_ZIP_READ;
  std::set<std::string_view> seen;
  names->clear();
  names->reserve(static_cast<size_t>(count));
  size_t p = 0;
  for (uint64_t k = 0; k < count; ++k) {
    // The test of rest below keeps p within dir, so this subtraction cannot wrap.
    if (dir.size() - p < 46 || le32(dir.data() + p) != 0x02014b50u) return HKRC_ZIP_DAMAGED;
    const size_t n = le16(dir.data() + p + 28);
    const size_t rest = n + le16(dir.data() + p + 30) + le16(dir.data() + p + 32);
    if (dir.size() - p - 46 < rest) return HKRC_ZIP_DAMAGED;
    names->emplace_back(reinterpret_cast<const char*>(dir.data() + p + 46), n);
    // Fixed part, name, extra field and comment: a 5-byte name with 4 extra bytes and no comment
    // moves p by 55.
    p += 46 + rest;
  }
  // A second pass, because seen holds views into the strings: they must be in their final place
  // before the first view is taken.
  for (const std::string& name : *names) {
    if (name.find('\0') != std::string::npos) return HKRC_ZIP_BAD_NAME;
    // A name has to select one entry, as zipEntryOpen looks entries up by name alone.
    if (!seen.insert(name).second) return HKRC_ZIP_DUPLICATE;
  }
  return HK_OK;
}

// Each entry as libzip reads it: its name must be the raw one; it must be
// a plain file or directory, unencrypted, of a compression libzip reads,
// within the size limits.
int32_t checkEntries(zip_t* z, const std::vector<std::string>& names, std::vector<zip_stat_t>* stats) {
  if (lz::zip_get_num_entries(z, 0) != static_cast<zip_int64_t>(names.size())) return HKRC_ZIP_DAMAGED;
  uint64_t total = 0;
  stats->resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    zip_stat_t& st = (*stats)[i];
    lz::zip_stat_init(&st);
    if (lz::zip_stat_index(z, i, ZIP_FL_ENC_RAW, &st) != 0) {
      return statusOfZipError(lz::zip_error_code_zip(lz::zip_get_error(z)));
    }
    const char* name = lz::zip_get_name(z, i, ZIP_FL_ENC_RAW);
    if (name == nullptr || names[i] != name) return HKRC_ZIP_DAMAGED;
    // Without a declared size neither the limits here nor the byte count in zipRead would have
    // anything to hold to.
    if ((st.valid & ZIP_STAT_SIZE) == 0 || (st.valid & ZIP_STAT_COMP_METHOD) == 0) return HKRC_ZIP_DAMAGED;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
      return HKRC_ZIP_ENCRYPTED;
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (lz::zip_file_get_external_attributes(z, i, 0, &system, &attributes) != 0) return HKRC_ZIP_DAMAGED;
    if (system == ZIP_OPSYS_UNIX) {
      // For Unix entries the upper 16 bits are the file mode. Attributes of 0xA1FF0000 give
      // 0xA1FF, whose type bits 0xA000 mark a symbolic link, so the entry is refused; type 0 means
      // that none was recorded and passes.
      const uint32_t type = (attributes >> 16) & S_IFMT;
      if (type != 0 && type != S_IFREG && type != S_IFDIR) return HKRC_ZIP_NOT_REGULAR;
    }
    if (lz::zip_compression_method_supported(st.comp_method, 0) == 0) return HKRC_ZIP_METHOD;
    // Each size is capped before it joins the total, which is tested after every addition, so a
    // huge declaration is refused before it can wrap the sum.
    if (st.size > HK_ZIP_MAX_ENTRY_BYTES) return HKRC_ZIP_ENTRY_LARGE;
    total += st.size;
    if (total > HK_ZIP_MAX_ARCHIVE_BYTES) return HKRC_ZIP_TOTAL_LARGE;
  }
  return HK_OK;
}

// Opens and checks the archive of a native path.
Archive* openArchive(ZipState* s, const std::string& path, std::vector<std::string>* names,
                     std::vector<zip_stat_t>* stats, int32_t* status) {
  // Not blocking on a FIFO: only a regular file is read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    setStatus(status, errno == ENOENT || errno == ENOTDIR ? HK_ERR_NO_FILE : HK_ERR_FILE_ACCESS);
    return nullptr;
  }
  struct stat st {};
  int32_t rc = HK_OK;
  if (fstat(fd, &st) != 0) {
    rc = HKRC_ZIP_READ;
  } else if (!S_ISREG(st.st_mode)) {
    rc = S_ISDIR(st.st_mode) ? HK_ERR_IS_DIRECTORY : HKRC_ZIP_DAMAGED;
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    rc = HKRC_ZIP_READ;
  }
  if (rc == HK_OK) rc = rawNames(fd, static_cast<uint64_t>(st.st_size), names);
  if (rc != HK_OK) {
    close(fd);
    setStatus(status, rc);
    return nullptr;
  }
  // libzip owns the descriptor once the archive is open, not before.
  int error = 0;
  zip_t* z = lz::zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (z == nullptr) {
    close(fd);
    setStatus(status, statusOfZipError(error));
    return nullptr;
  }
  rc = checkEntries(z, *names, stats);
  if (rc != HK_OK) {
    // The archive owns the descriptor by now, and discarding it closes that too.
    lz::zip_discard(z);
    setStatus(status, rc);
    return nullptr;
  }
  auto* a = new Archive;
  a->zip = z;
  a->path = path;
  ++gLive;
  s->archives.push_back(a);
  return a;
}

HkZipEntry* zipOpen(HkExtension* ext, const char16_t* path16, int64_t pathUnits, int64_t* count, int32_t* status,
                    void*, int32_t) {
  if (count != nullptr) *count = 0;
  setStatus(status, HK_OK);
  ZipState* s = stateOf(ext);
  try {
    const std::string path = pathFrom16(path16, pathUnits);
    if (path.empty() || count == nullptr) {
      setStatus(status, HK_ERR_BAD_ARGUMENT);
      return nullptr;
    }
    std::vector<std::string> names;
    std::vector<zip_stat_t> stats;
    Archive* a = openArchive(s, path, &names, &stats, status);
    if (a == nullptr) return nullptr;
    // The list's own use. It keeps the archive open after the streams on it close, until
    // zipListFree.
    ++a->users;
    size_t units = 0;
    for (const std::string& n : names) units += n.size();
    // One allocation holds everything, so one delete frees it. For the names "a/" and "a/b" the
    // text at the end is 5 units, 10 bytes.
    const size_t bytes = sizeof(ListHeader) + names.size() * sizeof(HkZipEntry) + units * sizeof(char16_t);
    auto* block = static_cast<char*>(::operator new(bytes, std::nothrow));
    if (block == nullptr) {
      dropUser(s, a);
      setStatus(status, HK_ERR_NO_MEMORY);
      return nullptr;
    }
    std::memset(block, 0, bytes);
    auto* head = reinterpret_cast<ListHeader*>(block);
    head->archive = a;
    head->count = static_cast<int64_t>(names.size());
    auto* entries = reinterpret_cast<HkZipEntry*>(block + sizeof(ListHeader));
    auto* text = reinterpret_cast<char16_t*>(entries + names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& n = names[i];
      // Through unsigned char, so byte 0xE9 becomes unit 0x00E9 and not 0xFFE9; zipEntryOpen
      // narrows such units back to the same bytes.
      for (size_t k = 0; k < n.size(); ++k) text[k] = static_cast<unsigned char>(n[k]);
      entries[i].name = text;
      // Names follow one another with no terminator; the length is the only end mark.
      entries[i].nameLength = static_cast<int64_t>(n.size());
      entries[i].size = stats[i].size;
      entries[i].kind = !n.empty() && n.back() == '/' ? HK_ZIP_DIRECTORY : HK_ZIP_FILE;
      text += n.size();
    }
    s->lists.insert(block);
    ++gLive;
    *count = head->count;
    return entries;
  } catch (const std::bad_alloc&) {
    setStatus(status, HK_ERR_NO_MEMORY);
    return nullptr;
  }
}

void freeList(ZipState* s, char* block) {
  dropUser(s, reinterpret_cast<ListHeader*>(block)->archive);
  ::operator delete(block);
  --gLive;
}

int32_t zipListFree(HkExtension* ext, HkZipEntry* entries, int64_t, void*) {
  if (entries == nullptr) return HK_OK;
  auto* block = reinterpret_cast<char*>(entries) - sizeof(ListHeader);
  ZipState* s = stateOf(ext);
  // The set is asked before the header is touched, so a foreign pointer or a list already freed is
  // refused without reading its memory.
  if (s->lists.erase(block) == 0) return HK_ERR_BAD_ARGUMENT;
  freeList(s, block);
  return HK_OK;
}

void freeStream(Stream* st) {
  // The file goes before the archive it reads from; it is null when zipEntryClose has already
  // closed it for its result.
  if (st->file != nullptr) lz::zip_fclose(st->file);
  st->file = nullptr;
  dropUser(st->state, st->archive);
  delete st;
  --gLive;
}

// Hands out the next piece. The count is the wish on entry and the bytes delivered on return; data
// points into the stream's own buffer, which the next read overwrites and zipEntryClose frees.
// Errors return with no data and, past the argument check, a count of 0.
int32_t zipRead(HkEntryObject* obj, const char** data, int64_t* count, void*) {
  auto* st = static_cast<Stream*>(obj);
  if (data != nullptr) *data = nullptr;
  if (st == nullptr || count == nullptr || data == nullptr) return HK_ERR_BAD_ARGUMENT;
  const int64_t asked = *count;
  *count = 0;
  if (st->ended) return HKRC_ZIP_END;
  if (asked <= 0) return HK_ERR_BAD_ARGUMENT;
  const int64_t n = asked < st->pieceSize ? asked : st->pieceSize;
  const zip_int64_t got = lz::zip_fread(st->file, st->piece.get(), static_cast<zip_uint64_t>(n));
  if (got < 0) return statusOfZipError(lz::zip_error_code_zip(lz::zip_file_get_error(st->file)));
  if (got == 0) {
    // Ending short is an error as well: 6 bytes from an entry that declares 10 give HKRC_ZIP_SIZE.
    if (st->delivered != st->declared) return HKRC_ZIP_SIZE;
    st->ended = true;
    return HKRC_ZIP_END;
  }
  st->delivered += static_cast<uint64_t>(got);
  // Tested before data is set, so an oversized piece is withheld whole: with 10 declared and
  // pieces of 4, totals of 4 and 8 pass and 12 fails.
  if (st->delivered > st->declared) return HKRC_ZIP_SIZE;
  *data = st->piece.get();
  *count = got;
  return HK_OK;
}

int32_t zipEntryClose(HkEntryObject* obj, void*) {
  auto* st = static_cast<Stream*>(obj);
  if (st == nullptr || st->state->streams.erase(st) == 0) return HK_ERR_BAD_ARGUMENT;
  const int rc = lz::zip_fclose(st->file);
  st->file = nullptr;
  freeStream(st);
  return rc == 0 ? HK_OK : statusOfZipError(rc);
}

const HkFn* streamEntries() {
  static auto t = [] {
    auto a = hkEntryTable<kStreamName, 16>();
    hkEntrySet<HkZipReadFn>(a.data(), HK_ZIP_READ, &zipRead);
    hkEntrySet<HkZipEntryCloseFn>(a.data(), HK_ZIP_ENTRY_CLOSE, &zipEntryClose);
    return a;
  }();
  return t.data();
}

HkEntryObject* zipEntryOpen(HkExtension* ext, const char16_t* path16, int64_t pathUnits, const char16_t* name16,
                            int64_t nameUnits, const HkZipReadOptions* options, int32_t* status, void*) {
  setStatus(status, HK_OK);
  ZipState* s = stateOf(ext);
  try {
    const std::string path = pathFrom16(path16, pathUnits);
    if (path.empty() || name16 == nullptr || nameUnits <= 0 || nameUnits > 65535) {
      setStatus(status, HK_ERR_BAD_ARGUMENT);
      return nullptr;
    }
    std::string name;
    for (int64_t i = 0; i < nameUnits; ++i) {
      if (name16[i] == 0 || name16[i] > 0xFF) {
        setStatus(status, HKRC_ZIP_NO_ENTRY);
        return nullptr;
      }
      name.push_back(static_cast<char>(name16[i]));
    }
    // The archive a list of it holds open, else a new opening.
    Archive* a = nullptr;
    for (Archive* open : s->archives) {
      // Paths are compared as text, and the last match wins when the same path was listed more
      // than once.
      if (open->path == path) a = open;
    }
    if (a == nullptr) {
      std::vector<std::string> names;
      std::vector<zip_stat_t> stats;
      a = openArchive(s, path, &names, &stats, status);
      if (a == nullptr) return nullptr;
    }
    ++a->users;
    const zip_int64_t index = lz::zip_name_locate(a->zip, name.c_str(), ZIP_FL_ENC_RAW);
    zip_stat_t st;
    lz::zip_stat_init(&st);
    if (index < 0 || lz::zip_stat_index(a->zip, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &st) != 0) {
      dropUser(s, a);
      setStatus(status, HKRC_ZIP_NO_ENTRY);
      return nullptr;
    }
    zip_file_t* f = lz::zip_fopen_index(a->zip, static_cast<zip_uint64_t>(index), 0);
    if (f == nullptr) {
      // The error is fetched before it is cleared and before dropUser may delete the archive.
      // Clearing matters because lists and other streams may share the archive and would find the
      // old error on it.
      const int32_t rc = statusOfZipError(lz::zip_error_code_zip(lz::zip_get_error(a->zip)));
      lz::zip_error_clear(a->zip);
      dropUser(s, a);
      setStatus(status, rc);
      return nullptr;
    }
    auto* stream = new Stream;
    ++gLive;
    stream->entries = streamEntries();
    stream->state = s;
    stream->archive = a;
    stream->file = f;
    stream->declared = st.size;
    // A requested piece can only make the buffer smaller; zero, negative or larger values get
    // HK_ZIP_PIECE.
    stream->pieceSize = options != nullptr && options->piece > 0 && options->piece < HK_ZIP_PIECE ? options->piece
                                                                                                 : HK_ZIP_PIECE;
    stream->piece.reset(new char[static_cast<size_t>(stream->pieceSize)]);
    s->streams.insert(stream);
    return stream;
  } catch (const std::bad_alloc&) {
    setStatus(status, HK_ERR_NO_MEMORY);
    return nullptr;
  }
}

void zipClose(HkPlatformExtension* ext) {
  auto* s = static_cast<ZipState*>(ext->state);
  if (s == nullptr) return;
  // Streams the user did not close, then the archives of lists not freed.
  for (HkEntryObject* obj : s->streams) freeStream(static_cast<Stream*>(obj));
  s->streams.clear();
  for (char* block : s->lists) freeList(s, block);
  s->lists.clear();
  for (Archive* a : s->archives) closeArchive(a);
  delete s;
  ext->state = nullptr;
}

const HkFn* zipEntries() {
  static auto t = [] {
    auto a = hkEntryTable<kExtensionName, 32>();
    hkExtensionCommonEntries(a.data());
    hkEntrySet<HkZipOpenFn>(a.data(), HK_ZIP_OPEN, &zipOpen);
    hkEntrySet<HkZipListFreeFn>(a.data(), HK_ZIP_LIST_FREE, &zipListFree);
    hkEntrySet<HkZipEntryOpenFn>(a.data(), HK_ZIP_ENTRY_OPEN, &zipEntryOpen);
    return a;
  }();
  return t.data();
}

}  // namespace

int32_t hkezipOpen(HkPlatformExtension* ext, void*) {
  // Loaded first, since the entries call through the lz pointers without testing them.
  if (!loadLibzip()) return HK_ERR_NOT_AVAILABLE;
  ext->state = new (std::nothrow) ZipState;
  if (ext->state == nullptr) return HK_ERR_NO_MEMORY;
  ext->entries = zipEntries();
  ext->close = &zipClose;
  return HK_OK;
}

// Starting from 0, one zipOpen makes this 2, the archive and its list; a stream on the same path
// makes it 3, and once both are given back it is 0 again.
int32_t hkezipLive() { return gLive; }
