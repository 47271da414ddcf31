// The PACKAGE statement: collections of installed packages (Private,
// Public, System), each package a directory with info.txt, help, data and
// source; LOAD, LIST, INFO, HELP, UNINSTALL, LIBNAME and INSTALL.
#pragma once

#include <cstdint>
#include <cstring>

struct HkHeap;
struct SlistRec;

// A path text joined from pieces, in a fixed buffer; `ok` turns false when a
// piece does not fit (the text keeps what fitted before it).
struct Joined {
  char text[2048];
  int32_t length = 0;
  bool ok = true;
  Joined& add(const char* s, int32_t n) {
    if (s == nullptr || n < 0 || length + n >= static_cast<int32_t>(sizeof text)) {
      ok = ok && n == 0;
      return *this;
    }
    std::memcpy(text + length, s, static_cast<size_t>(n));
    length += n;
    text[length] = '\0';
    return *this;
  }
  Joined& add(const char* s) { return add(s, s != nullptr ? static_cast<int32_t>(std::strlen(s)) : 0); }
};

// The context of one PACKAGE statement.
struct PackageCtx {
  SlistRec* item;            // the current operand (LIST: the subcommand item)
  HkHeap* heap;              // "qor PackPool"
  int32_t collection;        // 0 no option, 1 Private, 2 Public, 3 System
  int32_t subcommand;        // PKG_*
  char* name;                // the operand's text inside the statement item
  int32_t nameLen;
  char nameCopy[36];         // for messages: at most 35 characters and a NUL
  int32_t nameCopyLen;
  const char* path;          // the collection chosen for this operand
  int32_t pathLen;
  const char* privatePath;
  int32_t privatePathLen;
  const char* publicPath;
  int32_t publicPathLen;
  const char* systemPath;
  int32_t systemPathLen;
  const char* versionText;   // the text after VERSION=
  int32_t versionLen;
  char collectionName[16];   // "Private", "Public" or "System"
  int32_t collectionNameLen;
  uint8_t noWarn;            // NOWARN of UNINSTALL
  // The text of each collection's failed resolution, for INSTALL's options.
  char resolveText[3][128];
  int32_t resolveStatus[3];
};

// A package loaded in this step (CoreState::packageState heads the list).
struct LoadedPackage {
  LoadedPackage* next;
  char* name;
  uint32_t nameLen;
  char* collection;          // NUL-terminated
  uint32_t collectionLen;
};

// Subcommand codes (the first item's type).
enum PackageSubcommand : int32_t {
  PKG_INSTALL = 1,
  PKG_UNINSTALL = 2,
  PKG_LOAD = 3,
  PKG_INFO = 4,
  PKG_LIST = 5,
  PKG_LIBNAME = 6,
  PKG_HELP = 7,
};

// Item types of the operands and options.
enum PackageItemType : int16_t {
  PKI_INSTALL_OPERAND = 0,
  PKI_PRIVATE = 1,
  PKI_PUBLIC = 2,
  PKI_SYSTEM = 3,
  PKI_VERSION = 4,
  PKI_VERSION_TEXT = 5,
  PKI_PARSETIME = 6,
  PKI_NOWARN = 7,
  PKI_OPERAND = 10,
};

// Statuses of the information file parser.
constexpr int32_t HKRC_BAD_FORMAT = static_cast<int32_t>(0x803FC003u);
constexpr int32_t HKRC_TOO_LONG = static_cast<int32_t>(0x803FC2F1u);

// Limits of the information file.
constexpr int32_t PKG_KEY_MAX = 32;        // a key is shorter
constexpr int32_t PKG_VALUE_MAX = 32768;   // a value is shorter
constexpr int32_t PKG_INFO_BUFFER = 16000; // an installed info.txt, records and CRs
constexpr int32_t PKG_ROW_VALUE = 100;
constexpr int32_t PKG_ROW_LABEL = 12;
// Room for a stored value read back: the longest value in UTF-16.
constexpr int32_t PKG_CONFIG_BYTES = 2 * PKG_VALUE_MAX;

// The executor's routine for STMT_PACKAGE.
int32_t qorpackage(SlistRec* first);
int32_t qorpkgoptions(PackageCtx* ctx);
int32_t qorpkgcolldir(const char* option, int32_t optionLen, const char** path, int32_t* pathLen,
                      PackageCtx* ctx);
int32_t qorpkguninstall(PackageCtx* ctx);
int32_t qorpkgrmtree(const char* path, int32_t length);

// The information file and its item store.
using PkgItemFn = int32_t(const char* key, int32_t keyLen, const char* value, int32_t valueLen);
int32_t qorpkginfoparse(const char* text, int64_t length, PkgItemFn* item);
int32_t qorpkginfoitem(const char* key, int32_t keyLen, const char* value, int32_t valueLen);
void qorpkginfoclear();
int32_t qorpkginforow(const char* key, int32_t keyLen, char* value, int32_t* valuePos, char* label,
                      int32_t* labelPos);
int32_t qorpkginfoload(PackageCtx* ctx);
// The stored item `key` as bytes (one per UTF-16 unit) into out (room for
// PKG_VALUE_MAX bytes); false when it is absent.
bool qorpkginfoget(const char* key, char* out, int32_t* length);

// LIST and LOAD, INFO and HELP.
int32_t qorpkglist(PackageCtx* ctx);
int32_t qorpkgload(PackageCtx* ctx);
int32_t qorpkginfo(PackageCtx* ctx);
int32_t qorpkghelp(PackageCtx* ctx);

// INSTALL of the current operand.
int32_t qorpkginstall(PackageCtx* ctx);

// Shared helpers of the PACKAGE routines.
// The package-name rule: letters, digits and underscores, not starting
// with a digit, 1 to 32 characters.
bool qorpkgnameok(const char* name, int32_t length);
// Sets nameCopy from a text (cut to 35 characters; keepEnd keeps its end).
void qorpkgnamecopy(PackageCtx* ctx, const char* text, int32_t length, bool keepEnd = false);
// The host's text of a status, for a message argument.
const char* qorpkgstatustext(int32_t status);
