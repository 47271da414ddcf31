// PACKAGE INSTALL: a package from a zip archive into a collection.
//
// The archive's path names the package (the text between the last
// directory separator and the first ".zip", lower-cased); the package's
// directory is made in the collection, every entry of the archive is
// extracted into it, and its information file must give the package's
// name. Nothing of the archive decides a path outside the package: every
// entry name is checked before anything is extracted, paths are kept to
// their limits, and each file is written new (no link followed, nothing
// replaced). A package that fails on the way is removed again.
#include <cstring>

#include "core/packages/packages.h"
#include "core/step/accessors.h"
#include "core/step/state.h"
#include "host/hkdir.h"
#include "host/hkezip.h"
#include "host/hkfile.h"
#include "host/hkinstance.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"

namespace {

constexpr char kTempRef[] = "TEMPREF9";
constexpr int32_t kArchivePathMax = 1023;
constexpr int32_t kDirPathMax = 260;
constexpr int32_t kFilePathMax = 1023;
constexpr uint64_t kBufferStart = 1048576;
constexpr int32_t kShownMax = 60;

// A text as a message shows it: bytes outside printable ASCII as '?', cut
// after kShownMax characters with "...".
struct Shown {
  char text[kShownMax + 4];
  Shown(const char* s, int64_t n) {
    const int64_t k = n < kShownMax ? n : kShownMax;
    for (int64_t i = 0; i < k; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      text[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    int64_t end = k;
    if (n > kShownMax) {
      std::memcpy(text + end, "...", 3);
      end += 3;
    }
    text[end] = '\0';
  }
};

// One INSTALL: what it holds open, to be released on every exit.
struct Install {
  PackageCtx* ctx = nullptr;
  void* task = nullptr;
  void* events = nullptr;
  HkExtension* ext = nullptr;
  HkZipEntry* entries = nullptr;
  int64_t count = 0;
  HkEntryObject* stream = nullptr;
  void* file = nullptr;
  bool tempAssigned = false;
  char* buffer = nullptr;
  uint64_t bufferSize = 0;
  bool created = false;
  char archive[kArchivePathMax + 1] = {};
  int32_t archiveLen = 0;
  char16_t archive16[kArchivePathMax] = {};
  char name[33] = {};
  int32_t nameLen = 0;
  Joined prefix;  // the package's directory and a separator
};

bool isSep(char c) { return c == '/' || c == '\\'; }

// The archive's path: the physical path of a fileref named by an operand
// of at most 8 characters, else the operand itself (trailing blanks of a
// padded value dropped). The operand is copied, never changed.
int32_t archivePath(Install* in) {
  PackageCtx* ctx = in->ctx;
  const char* text = ctx->name;
  int32_t n = ctx->nameLen;
  while (text != nullptr && n > 0 && text[n - 1] == ' ') --n;
  if (text == nullptr || n <= 0) {
    hkMessage(177, 170, static_cast<const char*>(ctx->nameCopy));
    return RC_BADVALUE;
  }
  if (n <= 8) {
    char field[8];
    for (int32_t i = 0; i < 8; ++i) {
      const char c = i < n ? text[i] : ' ';
      field[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const char* physical = nullptr;
    int32_t physicalLen = 0;
    if (hkPathOpen240(field, 8, &physical, &physicalLen, in->task) == 0 && physical != nullptr) {
      text = physical;
      n = physicalLen;
    }
  }
  if (n > kArchivePathMax) {
    qorpkgnamecopy(ctx, text, n, true);
    hkMessage(179, 814, static_cast<const char*>(ctx->nameCopy), kArchivePathMax);
    return RC_BADVALUE;
  }
  if (std::memchr(text, '\0', static_cast<size_t>(n)) != nullptr) {
    hkMessage(177, 170, static_cast<const char*>(ctx->nameCopy));
    return RC_BADVALUE;
  }
  std::memcpy(in->archive, text, static_cast<size_t>(n));
  in->archive[n] = '\0';
  in->archiveLen = n;
  return 0;
}

// The package name: between the last separator before the first ".zip" of
// the lower-cased path and that ".zip"; it must be a package name.
int32_t packageName(Install* in) {
  char lower[kArchivePathMax + 1];
  const int32_t n = in->archiveLen;
  std::memcpy(lower, in->archive, static_cast<size_t>(n));
  hkLowcase(lower, n);
  const int32_t dot = zfindstr(lower, n, ".zip", 4);
  int32_t sep = dot - 1;
  while (sep >= 1 && !isSep(lower[sep])) --sep;
  if (dot <= 0 || sep < 1 || dot - sep - 1 <= 0) {
    hkMessage(177, 170, static_cast<const char*>(in->ctx->nameCopy));
    return RC_BADVALUE;
  }
  const char* name = lower + sep + 1;
  const int32_t len = dot - sep - 1;
  if (len > 32) {
    hkMessage(177, 179, Shown(name, len).text);
    return RC_BADVALUE;
  }
  if (!qorpkgnameok(name, len) || hkNameValidate(3, name, len) != 0) {
    hkMessage(177, 180, Shown(name, len).text);
    return RC_BADVALUE;
  }
  std::memcpy(in->name, name, static_cast<size_t>(len));
  in->name[len] = '\0';
  in->nameLen = len;
  return 0;
}

// An entry's name as bytes, when it names a path inside the package: no
// unit above 0xFF, no NUL or '\', no leading '/', no empty, "." or ".."
// component (a final '/' marks a directory). Else 0 after the message.
int32_t entryName(const HkZipEntry& e, char* out, int32_t room) {
  const int64_t n = e.nameLength;
  bool ok = e.name != nullptr && n > 0 && n < room;
  for (int64_t i = 0; ok && i < n; ++i) {
    ok = e.name[i] <= 0xFF && e.name[i] != 0 && e.name[i] != '\\';
    if (ok) out[i] = static_cast<char>(e.name[i]);
  }
  for (int64_t start = 0; ok && start < n;) {
    int64_t end = start;
    while (end < n && out[end] != '/') ++end;
    const int64_t len = end - start;
    ok = len > 0 && !(len == 1 && out[start] == '.') && !(len == 2 && out[start] == '.' && out[start + 1] == '.');
    start = end + 1;
  }
  if (!ok) {
    char shown[kShownMax];
    int64_t k = 0;
    for (; e.name != nullptr && k < n && k < kShownMax; ++k) {
      shown[k] = e.name[k] <= 0xFF ? static_cast<char>(e.name[k]) : '?';
    }
    hkMessage(179, 812, Shown(shown, n > k ? n : k).text);
    return 0;
  }
  return static_cast<int32_t>(n);
}

// Checks every entry before anything is extracted: its name, and the
// lengths of the directories and the file it makes.
int32_t checkEntries(Install* in) {
  char name[kFilePathMax + 1];
  for (int64_t i = 0; i < in->count; ++i) {
    const HkZipEntry& e = in->entries[i];
    if (e.nameLength > kFilePathMax) {
      // Too long for any path here; its bytes are shown as they stand.
      char shown[kShownMax];
      for (int32_t k = 0; k < kShownMax; ++k) shown[k] = e.name[k] <= 0xFF ? static_cast<char>(e.name[k]) : '?';
      hkMessage(179, 813, Shown(shown, e.nameLength).text, kFilePathMax);
      return RC_BADVALUE;
    }
    const int32_t n = entryName(e, name, static_cast<int32_t>(sizeof name));
    if (n == 0) return RC_BADVALUE;
    const bool directory = name[n - 1] == '/';
    int32_t lastSep = n - 1;
    while (lastSep >= 0 && name[lastSep] != '/') --lastSep;
    const int32_t dirLen = in->prefix.length + (directory ? n - 1 : lastSep);
    const int32_t fileLen = in->prefix.length + n;
    if (lastSep >= 0 && dirLen > kDirPathMax) {
      hkMessage(179, 813, Shown(name, n).text, kDirPathMax);
      return RC_BADVALUE;
    }
    if (!directory && fileLen > kFilePathMax) {
      hkMessage(179, 813, Shown(name, n).text, kFilePathMax);
      return RC_BADVALUE;
    }
  }
  return 0;
}

int32_t fileFailure(const char* path, int32_t status) {
  hkMessage(177, 41, path, qorpkgstatustext(status));
  return status;
}

// Makes the directories of an entry name inside the package, level by
// level; a level that exists (as a directory) is taken as it is.
int32_t makeLevels(Install* in, const char* name, int32_t n) {
  int32_t from = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (name[k] != '/') continue;
    Joined parent;
    parent.add(in->prefix.text, in->prefix.length).add(name, from);
    const char* made = nullptr;
    int32_t madeLen = 0;
    const int32_t rc = hkDirCreate(&made, &madeLen, parent.text, parent.length, name + from, k - from, 0, in->task);
    if (rc != 0 && rc != HKRC_EXISTS) {
      Joined level;
      level.add(parent.text, parent.length).add(name + from, k - from);
      return fileFailure(level.text, rc);
    }
    from = k + 1;
  }
  return 0;
}

// Reads the open entry stream whole into the buffer, doubling it as needed.
int32_t readEntry(Install* in, const char* name, int32_t n, uint64_t* used) {
  *used = 0;
  for (;;) {
    const char* data = nullptr;
    int64_t got = HK_ZIP_PIECE;
    const int32_t st = hkZipRead(in->stream, &data, &got, in->events);
    if (st == HKRC_ZIP_END) return 0;
    if (st != 0 || got < 0 || (got > 0 && data == nullptr)) {
      hkMessage(179, 811, Shown(name, n).text, qorpkgstatustext(st != 0 ? st : HKRC_ZIP_READ));
      return 1;
    }
    const uint64_t need = *used + static_cast<uint64_t>(got);
    if (need > HK_ZIP_MAX_ENTRY_BYTES) {
      hkMessage(179, 811, Shown(name, n).text, qorpkgstatustext(HKRC_ZIP_ENTRY_LARGE));
      return 1;
    }
    if (need > in->bufferSize) {
      uint64_t size = in->bufferSize;
      while (size < need) size *= 2;
      void* grown = hkHeapGrow(in->ctx->heap, in->buffer, size);
      if (grown == nullptr) {
        grown = hkHeapAlloc(in->ctx->heap, size, HK_HEAP_UNZEROED);
        if (grown == nullptr) {
          hkMessage(179, 815, Shown(name, n).text);
          return 1;
        }
        std::memcpy(grown, in->buffer, static_cast<size_t>(*used));
        hkHeapFree(in->ctx->heap, in->buffer);
      }
      in->buffer = static_cast<char*>(grown);
      in->bufferSize = size;
    }
    if (got > 0) std::memcpy(in->buffer + *used, data, static_cast<size_t>(got));
    *used = need;
  }
}

// Writes one file entry: read whole, then written as one record of a new file.
int32_t extractFile(Install* in, const HkZipEntry& e, const char* name, int32_t n) {
  Joined target;
  target.add(in->prefix.text, in->prefix.length).add(name, n);
  HkZipReadOptions options{1, HK_ZIP_PIECE, 1, {}};
  int32_t st = 0;
  in->stream = hkZipEntryOpen(in->ext, in->archive16, in->archiveLen, e.name, e.nameLength, &options, &st,
                              in->events);
  if (in->stream == nullptr) {
    hkMessage(179, 811, Shown(name, n).text, qorpkgstatustext(st != 0 ? st : HKRC_ZIP_READ));
    return 1;
  }
  uint64_t used = 0;
  if (readEntry(in, name, n, &used) != 0) return 1;
  st = hkFilerefAssign(kTempRef, in->task, 0, target.text, target.length, 0);
  if (st != 0) return fileFailure(target.text, st);
  in->tempAssigned = true;
  HkFileOpenRequest request{HK_FILE_BINARY, HK_FILE_WRITE, static_cast<int32_t>(used), {}};
  st = hkFileOpen(&in->file, kTempRef, in->task, &request);
  if (st != 0) return fileFailure(target.text, st);
  st = hkFileWriteRecord(in->file, in->buffer, static_cast<int64_t>(used));
  if (st != 0) return fileFailure(target.text, st);
  st = hkZipEntryClose(in->stream, in->events);
  in->stream = nullptr;
  if (st != 0) {
    hkMessage(179, 811, Shown(name, n).text, qorpkgstatustext(st));
    return 1;
  }
  st = hkFileClose(in->file);
  in->file = nullptr;
  if (st != 0) return fileFailure(target.text, st);
  st = hkFilerefClear(kTempRef, in->task);
  in->tempAssigned = false;
  if (st != 0) return fileFailure(target.text, st);
  return 0;
}

// The information file of the new package must give its name.
int32_t checkName(Install* in) {
  static char value[PKG_VALUE_MAX];
  int32_t len = 0;
  if (!qorpkginfoget("Name", value, &len)) {
    hkMessage(177, 181, static_cast<const char*>(in->name), " ");
    return RC_BADVALUE;
  }
  hkLowcase(value, len);
  if (zblankcmp(value, len, in->name, in->nameLen) != 0) {
    hkMessage(177, 181, static_cast<const char*>(in->name), Shown(value, len).text);
    return RC_BADVALUE;
  }
  return 0;
}

// Everything from opening the archive to the name check.
int32_t installArchive(Install* in) {
  PackageCtx* ctx = in->ctx;
  in->ext = hkExtensionLoad(zhostinstance, HK_ZIP_EXTENSION, HK_ZIP_EXTENSION_LENGTH, in->events);
  if (in->ext == nullptr) {
    hkMessage(179, 816, static_cast<const char*>(in->name));
    return 1;
  }
  for (int32_t i = 0; i < in->archiveLen; ++i) in->archive16[i] = static_cast<unsigned char>(in->archive[i]);
  int32_t st = 0;
  in->entries = hkZipOpen(in->ext, in->archive16, in->archiveLen, &in->count, &st, in->events);
  if (in->entries == nullptr) {
    qorpkgnamecopy(ctx, in->archive, in->archiveLen, true);
    hkMessage(177, 170, static_cast<const char*>(ctx->nameCopy));
    if (st != 0) hkMessage(179, 810, qorpkgstatustext(st));
    return RC_BADVALUE;
  }
  // From here the package name stands for the operand.
  ctx->name = in->name;
  ctx->nameLen = in->nameLen;
  qorpkgnamecopy(ctx, in->name, in->nameLen);
  if (ctx->path == nullptr) {
    // A collection option that could not be had was reported by the option scan.
    const int32_t k = ctx->collection != 0 ? ctx->collection - 1 : 0;
    if (ctx->collection == 0) hkMessage(177, 188, static_cast<const char*>(ctx->resolveText[k]));
    return ctx->resolveStatus[k] != 0 ? ctx->resolveStatus[k] : 1;
  }
  const char* made = nullptr;
  int32_t madeLen = 0;
  st = hkDirCreate(&made, &madeLen, ctx->path, ctx->pathLen, in->name, in->nameLen, 0, in->task);
  if (st == HKRC_EXISTS) {
    hkMessage(177, 173, static_cast<const char*>(ctx->nameCopy), static_cast<const char*>(ctx->collectionName));
    return HKRC_EXISTS;
  }
  if (st != 0) {
    Joined dir;
    dir.add(ctx->path, ctx->pathLen).add("/").add(in->name, in->nameLen);
    return fileFailure(dir.text, st);
  }
  in->created = true;
  if (madeLen > kDirPathMax) {
    hkMessage(179, 813, static_cast<const char*>(in->name), kDirPathMax);
    return RC_BADVALUE;
  }
  in->prefix.add(made, madeLen).add("/");
  if (int32_t rc = checkEntries(in); rc != 0) return rc;
  in->buffer = static_cast<char*>(hkHeapAlloc(ctx->heap, kBufferStart, HK_HEAP_UNZEROED));
  if (in->buffer == nullptr) {
    hkMessage(179, 800);
    return 1;
  }
  in->bufferSize = kBufferStart;
  char name[kFilePathMax + 1];
  for (int64_t i = 0; i < in->count; ++i) {
    const HkZipEntry& e = in->entries[i];
    const int32_t n = entryName(e, name, static_cast<int32_t>(sizeof name));
    if (n == 0) return RC_BADVALUE;
    if (int32_t rc = makeLevels(in, name, n); rc != 0) return rc;
    if (name[n - 1] == '/') continue;  // a directory entry
    if (int32_t rc = extractFile(in, e, name, n); rc != 0) return rc;
  }
  if (int32_t rc = qorpkginfoload(ctx); rc != 0) return rc;
  return checkName(in);
}

void release(Install* in) {
  if (in->buffer != nullptr) hkHeapFree(in->ctx->heap, in->buffer);
  in->buffer = nullptr;
  if (in->file != nullptr) hkFileClose(in->file);
  in->file = nullptr;
  if (in->tempAssigned) hkFilerefClear(kTempRef, in->task);
  in->tempAssigned = false;
  if (in->entries != nullptr) hkZipListFree(in->ext, in->entries, in->count, in->events);
  in->entries = nullptr;
  if (in->stream != nullptr) hkZipEntryClose(in->stream, in->events);
  in->stream = nullptr;
  if (in->ext != nullptr) hkObjRelease(in->ext);
  in->ext = nullptr;
}

// Removes the package this INSTALL made, in the collection it made it in.
void rollback(Install* in) {
  PackageCtx* ctx = in->ctx;
  ctx->collection = ctx->path == ctx->publicPath && ctx->collection == 2 ? 2 : 1;
  qorpkguninstall(ctx);
}

}  // namespace

int32_t qorpkginstall(PackageCtx* ctx) {
  if (ctx == nullptr || ctx->item == nullptr) return RC_BADVALUE;
  if (ctx->collection == 3) {
    hkMessage(177, 192);
    return 0;
  }
  // Without a collection option the package goes to the Private
  // collection, whichever collection holds a directory of the operand's name.
  if (ctx->collection == 0) {
    ctx->path = ctx->privatePath;
    ctx->pathLen = ctx->privatePathLen;
    std::memcpy(ctx->collectionName, "Private", 8);
    ctx->collectionNameLen = 7;
  }
  char* const operand = ctx->name;
  const int32_t operandLen = ctx->nameLen;
  Install in;
  in.ctx = ctx;
  in.task = qortaskhandle();
  in.events = qorstate()->owner;
  int32_t rc = archivePath(&in);
  if (rc == 0) rc = packageName(&in);
  if (rc != 0) return rc;
  rc = installArchive(&in);
  release(&in);
  if (rc != 0 && in.created) rollback(&in);
  // The package name lives no longer than this INSTALL.
  ctx->name = operand;
  ctx->nameLen = operandLen;
  return rc;
}
