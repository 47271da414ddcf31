// The package information file "info.txt": its parser, the item store (one
// configuration value "QORPACK.<key>" per item, the bytes widened to UTF-16
// units), the display rows of INFO and LIST, and the reading of an
// installed package's file.
#include <cstring>
#include <initializer_list>

#include "core/packages/packages.h"
#include "core/step/state.h"
#include "host/hkdir.h"
#include "host/hkfile.h"
#include "host/hkinstance.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"

namespace {

// Keeps the items of one package's information file in the host configuration and reads them back
// for display. qorpkginfoload checks the name, reads the file into gInfo, clears the old items and
// runs the parser, which hands each item to qorpkginfoitem for storing; Collection and Directory
// are then added from the context. qorpkginfoget and qorpkginforow read that same store, so they
// describe the package loaded last. The store and the static buffers are shared, so one package
// must be loaded and read before the next load begins.
constexpr char kPrefix[] = "QORPACK.";
constexpr int32_t kPrefixLen = sizeof kPrefix - 1;
// The release that stands for an absent RequiresQOR item.
constexpr char kRelease[] = "0.1";

// qorpkginfoclear removes just these keys. Other keys in a file are stored too but are not removed
// by the next load, so a key that is read back belongs in this list.
constexpr const char* kKnownKeys[] = {"Name",    "Title",        "Description", "Version",     "RequiresQOR",
                                      "Author",  "Copyright",    "License",     "Dependencies", "SourceFiles",
                                      "Modules", "Collection",   "Directory"};

// The UTF-16 name "QORPACK." + key; false when the key is too long.
struct ConfigName {
  char16_t units[kPrefixLen + PKG_KEY_MAX];
  int32_t length = 0;
  ConfigName(const char* key, int32_t keyLen) {
    // On this return length stays 0 and units is left unset, so a caller with an unchecked key
    // must test length first. An empty key is not refused: it gives length 8, the bare prefix,
    // while "Name" gives 12.
    if (keyLen < 0 || keyLen > PKG_KEY_MAX) return;
    for (int32_t i = 0; i < kPrefixLen; ++i) units[i] = static_cast<unsigned char>(kPrefix[i]);
    // The cast keeps a byte such as 0xE9 at 0x00E9; a signed char would be widened to 0xFFE9.
    for (int32_t i = 0; i < keyLen; ++i) units[kPrefixLen + i] = static_cast<unsigned char>(key[i]);
    length = kPrefixLen + keyLen;
  }
};

char16_t gWide[PKG_VALUE_MAX];
char16_t gRead[PKG_CONFIG_BYTES / 2];

bool keyIs(const char* key, int32_t keyLen, const char* name) {
  return zblankcmp(key, keyLen, name, static_cast<int32_t>(std::strlen(name))) == 0;
}

// A dotted number of at most four parts, each all digits (a final '.'
// stays in the last part, so it fails there).
bool dottedNumber(const char* v, int32_t n) {
  int32_t parts = 0;
  int32_t start = 0;
  while (start <= n) {
    int32_t end = start;
    while (end < n && v[end] != '.') ++end;
    // A '.' that ends the value belongs to the last part.
    if (end == n - 1 && v[end] == '.') end = n;
    // For "1.2." the first part is "1"; the second starts at 2, and its end moves from 3 to 4, so
    // the part is "2." with length 2 and the used count must reach the dot as well.
    const int32_t len = end - start;
    if (++parts > 4 || len > 32) return false;
    int32_t used = 0;
    int64_t value = 0;
    if (hkFileInfo(v + start, len, 0, &used, &value) != 0 || used != len) return false;
    if (end >= n) break;
    start = end + 1;
  }
  return true;
}

int32_t storeValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) {
  ConfigName name(key, keyLen);
  if (name.length == 0 || valueLen < 0 || valueLen > PKG_VALUE_MAX) return HKRC_BAD_FORMAT;
  for (int32_t i = 0; i < valueLen; ++i) gWide[i] = static_cast<unsigned char>(value[i]);
  // The value length is passed in bytes, two per UTF-16 unit, while the name length is in units.
  const int32_t rc = hkConfigSet(zhostinstance, name.units, name.length, 1, HK_CFG_UTF16, gWide,
                                 int64_t{2} * valueLen, 0, 0);
  return rc != 0 ? HKRC_BAD_FORMAT : 0;
}

bool textContains(const char* text, int32_t n, const char* needle) {
  return zfindstr(text, n, needle, static_cast<int32_t>(std::strlen(needle))) >= 0;
}

// A growing text in a fixed buffer.
struct PathText {
  char text[2048];
  int32_t length = 0;
  bool ok = true;
  PathText& add(const char* s, int32_t n) {
    // One byte stays reserved for the NUL. A piece that does not fit is dropped whole, yet a
    // shorter one after it may still be appended, so the text is usable only while ok is true.
    if (n < 0 || length + n >= static_cast<int32_t>(sizeof text)) {
      ok = false;
      return *this;
    }
    std::memcpy(text + length, s, static_cast<size_t>(n));
    length += n;
    text[length] = '\0';
    return *this;
  }
  PathText& add(const char* s) { return add(s, static_cast<int32_t>(std::strlen(s))); }
};

void openFailure(const PackageCtx* ctx) {
  // The collection is named in the message only when the statement asked for one; otherwise
  // collectionName is left out.
  if (ctx->collection != 0) {
    hkMessage(177, 169, static_cast<const char*>(ctx->nameCopy), static_cast<const char*>(ctx->collectionName));
  } else {
    hkMessage(177, 186, static_cast<const char*>(ctx->nameCopy));
  }
}

constexpr char kInfoRef[] = "INFOREF ";
char gInfo[PKG_INFO_BUFFER];

// Reads the records of the open file into gInfo, each followed by a CR.
// 0 with the length, or a status after the read message.
int32_t readInfo(void* file, int32_t* total) {
  *total = 0;
  for (;;) {
    const char* record = nullptr;
    int64_t len = 0;
    const int32_t status = hkFileReadRecord(file, &record, &len);
    if (hkIsEof(status)) return 0;
    if (status != 0) {
      hkMessage(177, 51, qorpkgstatustext(status));
      return status;
    }
    // The extra byte is for the CR stored below: a record of 7 bytes takes 8. Testing before the
    // copy keeps gInfo within its size.
    if (len + 1 > PKG_INFO_BUFFER - *total) {
      hkMessage(177, 51, "the information file is longer than 16000 bytes");
      return HK_ERR_RECORD_LONG;
    }
    std::memcpy(gInfo + *total, record, static_cast<size_t>(len));
    *total += static_cast<int32_t>(len);
    // Records arrive without line ends, and the parser needs one to tell lines apart; it accepts a
    // lone CR.
    gInfo[(*total)++] = '\r';
  }
}

}  // namespace

int32_t qorpkginfoitem(const char* key, int32_t keyLen, const char* value, int32_t valueLen) {
  // A malformed version is reported and stored as "?", and the parse goes on, since the status
  // returned is that of the store. An empty value skips the check, and qorpkginforow later shows
  // its default instead.
  if ((keyIs(key, keyLen, "Version") || keyIs(key, keyLen, "RequiresQOR")) && valueLen > 0 &&
      !dottedNumber(value, valueLen)) {
    char row[PKG_ROW_VALUE + 1];
    int32_t pos = 0;
    // The package name for the message comes from the store, so it is blank unless the Name item
    // stood earlier in the file. The row has no NUL; it is cut at its first blank.
    qorpkginforow("Name", 4, row, &pos, nullptr, nullptr);
    int32_t n = 0;
    while (n < PKG_ROW_VALUE && row[n] != ' ') ++n;
    row[n] = '\0';
    char k[PKG_KEY_MAX + 1];
    const int32_t kn = keyLen < PKG_KEY_MAX ? keyLen : PKG_KEY_MAX;
    std::memcpy(k, key, static_cast<size_t>(kn));
    k[kn] = '\0';
    hkMessage(177, 176, static_cast<const char*>(k), static_cast<const char*>(row));
    return storeValue(key, keyLen, "?", 1);
  }
  return storeValue(key, keyLen, value, valueLen);
}

void qorpkginfoclear() {
  for (const char* key : kKnownKeys) {
    ConfigName name(key, static_cast<int32_t>(std::strlen(key)));
    hkConfigRemove(zhostinstance, name.units, name.length);
  }
}

// Copies at most PKG_VALUE_MAX bytes and adds no NUL, so callers must go by the length. False
// means the key is too long or the read failed; a stored empty value gives true with length 0.
bool qorpkginfoget(const char* key, char* out, int32_t* length) {
  *length = 0;
  ConfigName name(key, static_cast<int32_t>(std::strlen(key)));
  int64_t bytes = sizeof gRead;
  if (name.length == 0 || hkConfigGet(zhostinstance, name.units, name.length, HK_CFG_UTF16, gRead, &bytes) != 0) {
    return false;
  }
  const int64_t units = bytes / 2 < PKG_VALUE_MAX ? bytes / 2 : PKG_VALUE_MAX;
  for (int64_t i = 0; i < units; ++i) out[i] = static_cast<char>(gRead[i] & 0xFF);
  *length = static_cast<int32_t>(units);
  return true;
}

// Appends one fixed-width cell to value, and to label when both label arguments are given,
// advancing the positions so that repeated calls fill a column. A key without a label text writes
// no label and leaves labelPos alone. The caller provides the room.
int32_t qorpkginforow(const char* key, int32_t keyLen, char* value, int32_t* valuePos, char* label,
                      int32_t* labelPos) {
  static char text[PKG_VALUE_MAX];
  const bool version = keyIs(key, keyLen, "Version");
  const bool requiresQor = keyIs(key, keyLen, "RequiresQOR");
  if (label != nullptr && labelPos != nullptr) {
    const char* shown = nullptr;
    for (const char* k : {"Name", "Description", "Author", "Collection", "Directory", "Version"}) {
      if (keyIs(key, keyLen, k)) shown = k;
    }
    if (requiresQor) shown = "Requires QOR";
    if (shown != nullptr) {
      zblankmove(shown, static_cast<int32_t>(std::strlen(shown)), label + *labelPos, PKG_ROW_LABEL);
      *labelPos += PKG_ROW_LABEL;
    }
  }
  char k[PKG_KEY_MAX + 1];
  const int32_t kn = keyLen < PKG_KEY_MAX ? keyLen : PKG_KEY_MAX;
  std::memcpy(k, key, static_cast<size_t>(kn));
  k[kn] = '\0';
  int32_t n = 0;
  const char* shown = text;
  if (!qorpkginfoget(k, text, &n) || n == 0) {
    // An absent item and an empty one are treated alike: "0.0" for Version, kRelease for
    // RequiresQOR, blanks for the rest.
    shown = version ? "0.0" : requiresQor ? kRelease : "";
    n = static_cast<int32_t>(std::strlen(shown));
  }
  if (n > PKG_ROW_VALUE) n = PKG_ROW_VALUE;
  char* out = value + *valuePos;
  // The parser joins continuation lines with CR, which becomes a blank here so that the cell stays
  // on one line.
  for (int32_t i = 0; i < PKG_ROW_VALUE; ++i) out[i] = i < n ? (shown[i] == '\r' ? ' ' : shown[i]) : ' ';
  *valuePos += PKG_ROW_VALUE;
  return 0;
}

int32_t qorpkginfoload(PackageCtx* ctx) {
  if (ctx->nameLen > 32) {
    hkMessage(177, 179, static_cast<const char*>(ctx->nameCopy));
    return 1;
  }
  if (ctx->nameLen <= 0) {
    hkMessage(177, 180, static_cast<const char*>(ctx->nameCopy));
    return 1;
  }
  if (int32_t rc = hkNameValidate(3, ctx->name, ctx->nameLen); rc != 0 || !qorpkgnameok(ctx->name, ctx->nameLen)) {
    hkMessage(177, 180, static_cast<const char*>(ctx->nameCopy));
    return rc != 0 ? rc : RC_BADVALUE;
  }
  PathText path;
  path.add(ctx->path, ctx->pathLen).add("/").add(ctx->name, ctx->nameLen).add("/info.txt");
  if (!path.ok) {
    openFailure(ctx);
    return RC_BADVALUE;
  }
  void* task = qortaskhandle();
  int32_t rc = hkFilerefAssign(kInfoRef, task, 0, path.text, path.length, 0);
  if (rc != 0) {
    openFailure(ctx);
    return rc;
  }
  void* file = nullptr;
  HkFileOpenRequest req{HK_FILE_TEXT, HK_FILE_READ, 256, {}};
  rc = hkFileOpen(&file, kInfoRef, task, &req);
  if (rc != 0) {
    // The handle is tested even after a failed open, so one that was set is still closed before
    // the fileref is cleared.
    if (file != nullptr) hkFileClose(file);
    openFailure(ctx);
    hkFilerefClear(kInfoRef, task);
    return rc;
  }
  int32_t total = 0;
  rc = readInfo(file, &total);
  hkFileClose(file);
  if (rc != 0) {
    openFailure(ctx);
    hkFilerefClear(kInfoRef, task);
    return rc;
  }
  // Clearing waits until the file has been read, so a missing or unreadable file leaves the
  // earlier items in place. A parse error comes later and leaves the items delivered up to that
  // point.
  qorpkginfoclear();
  rc = qorpkginfoparse(gInfo, total, &qorpkginfoitem);
  if (rc != 0) {
    hkMessage(177, 178, static_cast<const char*>(ctx->nameCopy), rc == HKRC_BAD_FORMAT ? "Bad file header"
                                                                                      : "Parsing error");
    hkFilerefClear(kInfoRef, task);
    return RC_BADVALUE;
  }
  int32_t code = ctx->collection;
  if (code == 0) {
    // The collection is found by comparing pointers, not text, so ctx->path must be one of the
    // context's own three path pointers. A copy with equal text gives 0 and the load fails.
    code = ctx->path == ctx->privatePath  ? 1
           : ctx->path == ctx->publicPath ? 2
           : ctx->path == ctx->systemPath ? 3
                                          : 0;
  }
  hkFilerefClear(kInfoRef, task);
  if (code == 0) return RC_BADVALUE;
  const char* coll = code == 1 ? "Private" : code == 2 ? "Public" : "System";
  // Stored after the parse, so these two values come from the context even when the file has items
  // with the same keys.
  if (qorpkginfoitem("Collection", 10, coll, static_cast<int32_t>(std::strlen(coll))) != 0) return 1;
  // This text is a leading part of the path built above, which fitted, so ok needs no second test.
  PathText dir;
  dir.add(ctx->path, ctx->pathLen).add("/").add(ctx->name, ctx->nameLen);
  const bool underWork = textContains(dir.text, dir.length, "QORPACKAGEPRIVATE") ||
                         textContains(dir.text, dir.length, "QORPACKAGEPUBLIC") ||
                         textContains(dir.text, dir.length, "QORPACKAGESYSTEM");
  rc = underWork ? qorpkginfoitem("Directory", 9, "VYXWORK", 7)
                 : qorpkginfoitem("Directory", 9, dir.text, dir.length < PKG_ROW_VALUE ? dir.length : PKG_ROW_VALUE);
  return rc != 0 ? 1 : 0;
}
