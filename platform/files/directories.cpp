// Directories, file deletion, library assignment and path texts (host/hkdir.h).
#include "platform/files/directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "host/hkdir.h"
#include "platform/files/filerefs.h"
#include "platform/files/libraries.h"
#include "platform/kernel/components.h"

namespace {

// The texts handed out until the next call of the same service.
std::string& lastCreated() {
  static std::string s;
  return s;
}
std::string& lastAbsolute() {
  static std::string s;
  return s;
}
std::string& lastFilerefPath() {
  static std::string s;
  return s;
}

// entry has to stay the first member: releaseListing turns the HkDirEntry pointer it gets back
// into the Listing around it. name owns the text that entry.name points to.
struct Listing {
  HkDirEntry entry;
  std::string name;
};

// A missing component and a component that is not a directory both count as no path. Errors not
// named here, refused permission among them, become HK_ERR_FILE_ACCESS.
int32_t errnoStatus(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return HKRC_NO_PATH;
    case EEXIST: return HKRC_EXISTS;
    case ENOTEMPTY: return HKRC_NOT_EMPTY;
    case ENOMEM: return HK_ERR_NO_MEMORY;
    case ENAMETOOLONG: return HKRC_BAD_PATH;
    default: return HK_ERR_FILE_ACCESS;
  }
}

// The paths go to the system as C strings, which end at the first NUL; a text with one inside
// would silently name a shorter path.
bool validText(const char* text, int32_t length) {
  return text != nullptr && length > 0 && std::memchr(text, '\0', static_cast<size_t>(length)) == nullptr;
}

int32_t dirCreate(const char** path, int32_t* pathLength, const char* parent, int32_t parentLength,
                  const char* name, int32_t nameLength, int32_t, void*) {
  if (path != nullptr) *path = nullptr;
  if (pathLength != nullptr) *pathLength = 0;
  if (!validText(parent, parentLength) || !validText(name, nameLength)) return HKRC_BAD_PATH;
  try {
    std::string component(name, static_cast<size_t>(nameLength));
    // name must be a single component, so that the directory lands directly in parent. Backslashes
    // are refused as well, because path texts treat them as separators.
    if (component == "." || component == ".." || component.find_first_of("/\\") != std::string::npos) {
      return HKRC_BAD_PATH;
    }
    std::string full = hkPathNative(parent, parentLength);
    // A parent that already ends in a slash gets no second one: "/a" and "/a/" with "b" both give
    // "/a/b".
    if (full.empty() || full.back() != '/') full += '/';
    full += component;
    // PATH_MAX includes the terminating NUL, so a text of exactly that length is already too long.
    if (full.size() >= PATH_MAX) return HKRC_BAD_PATH;
    int32_t rc = HK_OK;
    if (mkdir(full.c_str(), 0777) != 0) {
      rc = errnoStatus(errno);
      struct stat st {};
      // Only a real directory counts as existing; a link or a file does not.
      if (rc == HKRC_EXISTS && (lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) rc = HK_ERR_FILE_ACCESS;
    }
    if (rc == HK_OK || rc == HKRC_EXISTS) {
      // An existing directory hands out its path too, together with HKRC_EXISTS. The text is kept
      // here because the pointer must outlive full; the next successful call replaces it.
      lastCreated() = full;
      if (path != nullptr) *path = lastCreated().c_str();
      if (pathLength != nullptr) *pathLength = static_cast<int32_t>(lastCreated().size());
    }
    return rc;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

void releaseListing(HkDirEntry* first) {
  while (first != nullptr) {
    // The link is part of the node, so it is read before the node is deleted.
    HkDirEntry* next = first->next;
    delete reinterpret_cast<Listing*>(first);
    first = next;
  }
}

int32_t dirOpen(const char* path, int32_t length, void*, int32_t flags, HkDirEntry** listing, int32_t* count) {
  if (listing != nullptr) *listing = nullptr;
  if (count != nullptr) *count = 0;
  if (!validText(path, length)) return HKRC_BAD_PATH;
  HkDirEntry* head = nullptr;
  try {
    const std::string dir = hkPathNative(path, length);
    struct stat st {};
    // stat follows links, so a link to a directory can be listed, while the entries below are
    // judged by lstat.
    if (stat(dir.c_str(), &st) != 0) return errnoStatus(errno);
    if (!S_ISDIR(st.st_mode)) return HKRC_NO_PATH;
    // With other flags the call only tests that the directory exists; the listing stays null and
    // the count 0.
    if (flags != HK_DIR_LIST) return HK_OK;
    if (listing == nullptr) return HK_ERR_BAD_ARGUMENT;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return errnoStatus(errno);
    int32_t n = 0;
    // Points at the link that the next item goes into, first head and then the next field of the
    // last item, so the list keeps the order of readdir without a special case for the first.
    HkDirEntry** tail = &head;
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      auto* item = new Listing{};
      item->name = e->d_name;
      struct stat es {};
      std::string full = dir + "/" + item->name;
      // lstat: a link is a file here, whatever it points to.
      item->entry.isFile = lstat(full.c_str(), &es) == 0 && S_ISDIR(es.st_mode) ? 0 : 1;
      // A short name may be stored inside the string object itself, so an item must not be moved
      // or copied once this pointer is set.
      item->entry.name = item->name.c_str();
      item->entry.nameLength = static_cast<int32_t>(item->name.size());
      *tail = &item->entry;
      tail = &item->entry.next;
      ++n;
    }
    closedir(d);
    *listing = head;
    if (count != nullptr) *count = n;
    return HK_OK;
  } catch (const std::bad_alloc&) {
    releaseListing(head);
    return HK_ERR_NO_MEMORY;
  }
}

int32_t dirClose(HkDirEntry* listing, void*) {
  releaseListing(listing);
  return HK_OK;
}

int32_t fileDelete(const char* path, int32_t length, void*) {
  if (!validText(path, length)) return HKRC_BAD_PATH;
  try {
    const std::string p = hkPathNative(path, length);
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return errnoStatus(errno);
    // The link itself was examined, so a link to a directory is unlinked and its target is left
    // alone. A directory goes only when it is empty; otherwise the caller gets HKRC_NOT_EMPTY.
    const int rc = S_ISDIR(st.st_mode) ? rmdir(p.c_str()) : unlink(p.c_str());
    return rc == 0 ? HK_OK : errnoStatus(errno);
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t filerefClear(const char* fileref, void*) { return hkFilerefClearImpl(fileref); }

int32_t libraryAssign(void*, const char* libref8, const char*, const char* path, int32_t length, int32_t,
                      int32_t) {
  if (libref8 == nullptr || !validText(path, length)) return HK_ERR_BAD_ARGUMENT;
  try {
    // The name is eight bytes padded with blanks, without a terminator, hence the fixed length and
    // the trimming.
    std::string name(libref8, 8);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::string why;
    return hkLibraryAssign(name, hkPathNative(path, length), &why) == 0 ? HK_OK : HKRC_NO_PATH;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t pathAbsolute(const char* text, int32_t length, const char** path, int32_t* pathLength, void*) {
  if (path != nullptr) *path = nullptr;
  if (pathLength != nullptr) *pathLength = 0;
  if (!validText(text, length)) return HKRC_BAD_PATH;
  try {
    std::string p = hkPathNative(text, length);
    // validText has ruled out an empty text, so there is a first character. A relative one is put
    // behind the working directory: "a\b" in /data gives "/data/a/b". Parts like ".." stay in the
    // text, and the path need not exist.
    if (p.front() != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd) == nullptr) return errnoStatus(errno);
      p = std::string(cwd) + "/" + p;
    }
    lastAbsolute() = p;
    if (path != nullptr) *path = lastAbsolute().c_str();
    if (pathLength != nullptr) *pathLength = static_cast<int32_t>(lastAbsolute().size());
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// Reads the decimal number at the start of the text: "123abc" gives value 123 and used 3. Returns
// 1, with both outputs at 0, when there is no leading digit or the number grows too large.
int32_t fileInfo(const char* text, int32_t length, int32_t, int32_t* used, int64_t* value) {
  if (used != nullptr) *used = 0;
  if (value != nullptr) *value = 0;
  if (text == nullptr || length <= 0 || text[0] < '0' || text[0] > '9') return 1;
  int64_t v = 0;
  int32_t i = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Leaves room for any further digit: the largest v let through is 922337203685477579, and ten
    // times that plus 9 is 9223372036854775799, which still fits.
    if (v > (INT64_MAX - 9) / 10) return 1;
    v = v * 10 + (text[i] - '0');
  }
  if (used != nullptr) *used = i;
  if (value != nullptr) *value = v;
  return 0;
}

// Changes ASCII letters in place, so the length stays the same and multibyte UTF-8 characters are
// not touched.
void lowcase(char* text, int32_t length) {
  if (text == nullptr) return;
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  }
}

int32_t pathOpen(const char* fileref, int32_t length, const char** path, int32_t* pathLength, void*) {
  if (path != nullptr) *path = nullptr;
  if (pathLength != nullptr) *pathLength = 0;
  // A fileref has 1 to 8 bytes; a longer one is refused here and not cut.
  if (fileref == nullptr || length <= 0 || length > 8) return HK_ERR_BAD_FILEREF;
  try {
    std::string p = hkFilerefPath(std::string(fileref, static_cast<size_t>(length)));
    // An empty path means that no path is known for the fileref, which has a status of its own
    // apart from a malformed name.
    if (p.empty()) return HK_ERR_NO_FILEREF;
    lastFilerefPath() = p;
    if (path != nullptr) *path = lastFilerefPath().c_str();
    if (pathLength != nullptr) *pathLength = static_cast<int32_t>(lastFilerefPath().size());
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

}  // namespace

std::string hkPathNative(const char* text, int32_t length) {
  // A null text or a length of 0 or less gives an empty path. The length decides where the text
  // ends, so it need not be terminated.
  std::string p(text != nullptr && length > 0 ? text : "", text != nullptr && length > 0 ? length : 0);
  for (char& c : p) {
    // Every backslash becomes a separator, so a file whose name really contains one cannot be
    // reached through these services.
    if (c == '\\') c = '/';
  }
  return p;
}

// The services belong to three components: pathAbsolute goes to HK_RUNTIME, pathOpen to
// HK_SUPERVISOR and the others to HK_FILE_IO.
void hkDirectoriesInstall() {
  hkSlotSet<HkDirCreateFn>(HK_FILE_IO, HK_SLOT_DIR_CREATE, &dirCreate);
  hkSlotSet<HkDirOpenFn>(HK_FILE_IO, HK_SLOT_DIR_OPEN, &dirOpen);
  hkSlotSet<HkDirCloseFn>(HK_FILE_IO, HK_SLOT_DIR_CLOSE, &dirClose);
  hkSlotSet<HkFileDeleteFn>(HK_FILE_IO, HK_SLOT_FILE_DELETE, &fileDelete);
  hkSlotSet<HkFilerefClearFn>(HK_FILE_IO, HK_SLOT_FILEREF_CLEAR, &filerefClear);
  hkSlotSet<HkLibraryAssignFn>(HK_FILE_IO, HK_SLOT_LIBRARY_ASSIGN, &libraryAssign);
  hkSlotSet<HkPathAbsoluteFn>(HK_RUNTIME, HK_SLOT_PATH_ABSOLUTE, &pathAbsolute);
  hkSlotSet<HkFileInfoFn>(HK_FILE_IO, HK_SLOT_FILE_INFO, &fileInfo);
  hkSlotSet<HkLowcaseFn>(HK_FILE_IO, HK_SLOT_LOWCASE, &lowcase);
  hkSlotSet<HkPathOpenFn>(HK_SUPERVISOR, HK_SLOT_PATH_OPEN, &pathOpen);
}
