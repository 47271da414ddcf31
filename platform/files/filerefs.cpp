/*
 * Keeps a table from short upper-cased names to paths, and opens files through it as handles that
 * carry whole records. A fileref has to be assigned before an open can find it; the open looks up
 * the path, picks text or binary and reading or writing, and gives out a handle whose method table
 * leads to readRecord and writeRecord. Handles stay in a set until they are closed, and that set
 * decides whether a close is valid. Both tables are static and shared by all calls. Failures,
 * running out of memory included, come back from the services as status codes.
 */
#include "platform/files/filerefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "platform/files/directories.h"

namespace {

constexpr int32_t kFilerefWidth = 8;

// Callers hold this object through its HkFileHandle base and reach it through the methods pointer;
// the record methods cast back to OpenFile.
struct OpenFile : HkFileHandle {
  std::FILE* stream = nullptr;
  bool text = true;
  bool writing = false;
  std::string record;  // the record handed out last
};

// Upper-cased fileref to path. The path is read when a file is opened, so changing or clearing an
// entry leaves files already open untouched.
std::map<std::string, std::string>& filerefs() {
  static std::map<std::string, std::string> m;
  return m;
}

// The handles given out and not yet closed. This set owns them: hkFileCloseImpl or hkFilerefsReset
// deletes each one.
std::set<OpenFile*>& openFiles() {
  static std::set<OpenFile*> s;
  return s;
}

// The upper-cased fileref of a name of up to 8 characters (NUL-terminated
// or blank-padded); false when it is not a valid fileref.
bool filerefKey(const char* name, int32_t width, std::string* key) {
  // The scan stops at a NUL or at width, so a full field of 8 characters needs no terminator.
  // Trailing blanks are then dropped: "in1" padded with blanks gives "IN1", while "1in" and an
  // all-blank field are refused. *key is written on success only.
  if (name == nullptr) return false;
  int32_t n = 0;
  while (n < width && name[n] != '\0') ++n;
  while (n > 0 && name[n - 1] == ' ') --n;
  if (n < 1) return false;
  std::string k;
  for (int32_t i = 0; i < n; ++i) {
    char c = name[i];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
    k += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  *key = k;
  return true;
}

// Text records are lines without their line ends (LF or CR LF).
int32_t readText(OpenFile* f, const char** record, int64_t* length) {
  f->record.clear();
  int c = 0;
  // Tells an empty line from the end of the file: a lone line end sets it and yields a record of
  // length 0, while EOF with nothing read yields HKRC_EOF. A last line without a line end is still
  // a record.
  bool any = false;
  while ((c = std::getc(f->stream)) != EOF) {
    any = true;
    if (c == '\n') break;
    // One more than the limit: a CR before the line end is no part of it.
    if (static_cast<int64_t>(f->record.size()) > HK_FILE_MAX_TEXT_RECORD) return HK_ERR_RECORD_LONG;
    f->record.push_back(static_cast<char>(c));
  }
  if (std::ferror(f->stream)) return HK_ERR_FILE_IO;
  if (!any) return HKRC_EOF;
  if (!f->record.empty() && f->record.back() == '\r') f->record.pop_back();
  // The loop lets the record grow to one byte over the limit, so the length is tested again once a
  // trailing CR has been dropped.
  if (static_cast<int64_t>(f->record.size()) > HK_FILE_MAX_TEXT_RECORD) return HK_ERR_RECORD_LONG;
  *record = f->record.data();
  *length = static_cast<int64_t>(f->record.size());
  return HK_OK;
}

// A binary file is one record: all of its bytes.
int32_t readBinary(OpenFile* f, const char** record, int64_t* length) {
  // The read loop below runs until end of file, which leaves the stream's EOF flag set, so the
  // second call ends here. An empty file has no flag yet on the first call and gives one record of
  // length 0.
  if (std::feof(f->stream)) return HKRC_EOF;
  f->record.clear();
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f->stream)) > 0) f->record.append(buf, n);
  if (std::ferror(f->stream)) return HK_ERR_FILE_IO;
  *record = f->record.data();
  *length = static_cast<int64_t>(f->record.size());
  return HK_OK;
}

// The record handed out points into the handle's own buffer, so it is valid until the next read on
// that handle or its close. Both outputs are cleared before the mode is checked, so a refused read
// leaves no old pointer behind.
int32_t readRecord(HkFileHandle* file, const char** record, int64_t* length) {
  auto* f = static_cast<OpenFile*>(file);
  if (f == nullptr || record == nullptr || length == nullptr) return HK_ERR_BAD_ARGUMENT;
  *record = nullptr;
  *length = 0;
  if (f->writing) return HK_ERR_BAD_ARGUMENT;
  try {
    return f->text ? readText(f, record, length) : readBinary(f, record, length);
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// A text record gets an LF after it, so a record of length 0 writes an empty line. Binary records
// are written back to back with nothing between them, and read back later as one record.
int32_t writeRecord(HkFileHandle* file, const char* record, int64_t length) {
  auto* f = static_cast<OpenFile*>(file);
  if (f == nullptr || !f->writing || length < 0 || (record == nullptr && length > 0)) return HK_ERR_BAD_ARGUMENT;
  if (length > 0 && std::fwrite(record, 1, static_cast<size_t>(length), f->stream) != static_cast<size_t>(length)) {
    return HK_ERR_FILE_IO;
  }
  if (f->text && std::fputc('\n', f->stream) == EOF) return HK_ERR_FILE_IO;
  return HK_OK;
}

constexpr HkFileMethods kMethods{&readRecord, &writeRecord};

// Turns the errno of a failed open into a status. EEXIST comes from the exclusive create used for
// binary output; a code not listed, such as EACCES, becomes HK_ERR_FILE_ACCESS.
int32_t openStatus(int err) {
  switch (err) {
    case ENOENT: case ENOTDIR: return HK_ERR_NO_FILE;
    case EISDIR: return HK_ERR_IS_DIRECTORY;
    case EEXIST: return HK_ERR_FILE_EXISTS;
    case ELOOP: return HK_ERR_FILE_LINK;
    case ENOMEM: return HK_ERR_NO_MEMORY;
    default: return HK_ERR_FILE_ACCESS;
  }
}

}  // namespace

int32_t hkFilerefAssignImpl(const char* fileref, void*, int32_t, const char* path, int32_t pathLength,
                            int32_t) {
  try {
    std::string key;
    if (!filerefKey(fileref, kFilerefWidth, &key)) return HK_ERR_BAD_FILEREF;
    if (path == nullptr || pathLength < 0) return HK_ERR_BAD_ARGUMENT;
    // Trailing blanks of a blank-padded field are not part of the path.
    while (pathLength > 0 && path[pathLength - 1] == ' ') --pathLength;
    std::string p = hkPathNative(path, pathLength);
    // The path is later passed on as a C string, which would end at an embedded NUL and name
    // another file.
    if (p.empty() || p.find('\0') != std::string::npos) return HK_ERR_NO_FILE;
    // Assigning a fileref again replaces its path. Whether the file exists is not looked at until
    // the open.
    filerefs()[key] = p;
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t hkFileOpenImpl(void** file, const char* fileref8, void*, const void* request) {
  if (file == nullptr) return HK_ERR_BAD_ARGUMENT;
  *file = nullptr;
  try {
    std::string key;
    if (!filerefKey(fileref8, kFilerefWidth, &key)) return HK_ERR_BAD_FILEREF;
    auto it = filerefs().find(key);
    if (it == filerefs().end()) return HK_ERR_NO_FILEREF;
    HkFileOpenRequest req{HK_FILE_TEXT, HK_FILE_READ, 0, {}};
    // Without a request the file is opened for reading as text. The copy lets the untyped pointer
    // have any alignment.
    if (request != nullptr) std::memcpy(&req, request, sizeof req);
    bool writing = req.mode == HK_FILE_WRITE;
    const std::string& path = it->second;
    struct stat st {};
    // Opening a directory for reading can succeed and fail only at the first read, so it is
    // refused here. An open for writing reports a directory by itself.
    if (!writing && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return HK_ERR_IS_DIRECTORY;
    std::FILE* stream = nullptr;
    if (writing && req.kind == HK_FILE_BINARY) {
      // A file written whole is new: the write follows no link and replaces nothing.
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) return openStatus(errno);
      stream = fdopen(fd, "wb");
      if (stream == nullptr) {
        // close may change errno, so the reason fdopen failed is kept first.
        const int err = errno;
        close(fd);
        return openStatus(err);
      }
    } else {
      stream = std::fopen(path.c_str(), writing ? "wb" : "rb");
    }
    if (stream == nullptr) return openStatus(errno);
    auto f = std::make_unique<OpenFile>();
    f->methods = &kMethods;
    f->stream = stream;
    // Any kind other than HK_FILE_BINARY is handled as text, just as any mode other than
    // HK_FILE_WRITE is handled as reading.
    f->text = req.kind != HK_FILE_BINARY;
    f->writing = writing;
    openFiles().insert(f.get());
    *file = static_cast<HkFileHandle*>(f.release());
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t hkFileCloseImpl(void* file) {
  auto* f = static_cast<OpenFile*>(static_cast<HkFileHandle*>(file));
  // The pointer is looked up by value before anything is read through it, so a handle that was
  // already closed is refused without touching freed memory.
  if (f == nullptr || openFiles().erase(f) == 0) return HK_ERR_BAD_ARGUMENT;
  // Buffered output may reach the file only here, so a write error can first show up at the close.
  // The handle is gone whatever the result.
  int rc = std::fclose(f->stream);
  delete f;
  return rc == 0 ? HK_OK : HK_ERR_FILE_IO;
}

int32_t hkFilerefClearImpl(const char* fileref) {
  try {
    std::string key;
    if (!filerefKey(fileref, kFilerefWidth, &key)) return HK_ERR_BAD_FILEREF;
    return filerefs().erase(key) != 0 ? HK_OK : HK_ERR_NO_FILEREF;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t hkFilerefAssignPath(const std::string& name, const std::string& path, std::string* why) {
  // filerefKey looks at the first 8 characters and would accept a longer name cut short, so a
  // longer name is not passed on.
  int32_t rc = hkFilerefAssignImpl(name.size() <= kFilerefWidth ? name.c_str() : "", nullptr, 0, path.data(),
                                   static_cast<int32_t>(path.size()), 0);
  if (rc == HK_ERR_BAD_FILEREF && why != nullptr) {
    *why = "a fileref has 1 to 8 letters, digits or underscores, not starting with a digit";
  } else if (rc != HK_OK && why != nullptr) {
    *why = "the path is empty";
  }
  return rc;
}

std::string hkFilerefPath(const std::string& name) {
  std::string key;
  if (!filerefKey(name.c_str(), kFilerefWidth, &key)) return std::string();
  auto it = filerefs().find(key);
  return it == filerefs().end() ? std::string() : it->second;
}

void hkFilerefsReset() {
  // The set holds dangling pointers while this loop runs; it is cleared before anything can look a
  // handle up again.
  for (OpenFile* f : openFiles()) {
    std::fclose(f->stream);
    delete f;
  }
  openFiles().clear();
  filerefs().clear();
}

int32_t hkFilesOpen() { return static_cast<int32_t>(openFiles().size()); }
