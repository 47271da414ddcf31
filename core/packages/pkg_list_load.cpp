// PACKAGE LIST (a table of names and versions per collection, and a
// character matrix holding the same) and PACKAGE LOAD (the version check,
// the record of loaded packages, and the source files pushed to run next).
#include <cstring>

#include "core/chars/char_values.h"
#include "core/packages/packages.h"
#include "core/print/print_block.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "core/step/values.h"
#include "core/text/transcode.h"
#include "host/hkdir.h"
#include "host/hkfile.h"
#include "host/hkinstance.h"
#include "host/hkparse.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"
#include "support/text/zwchar.h"

namespace {

constexpr uint32_t kHeapFlags = 0x80000000u;
constexpr char kInfoRef[] = "INFOREF ";
constexpr char kSourceRef[] = "EXFILREF";
// The record buffer starts at this size and grows by this amount, so its capacity stays a multiple
// of 65536.
constexpr int64_t kTextStep = 65536;
// Also the length of the offsets array, so storeRecord must refuse a record once count reaches it.
constexpr int32_t kMaxRecords = 32767;

struct ListTexts {
  const char* titleVar;
  const char* title;
  const char* listVar;
};
// The order matters: listCollection takes the row at code - 1, so codes 1, 2 and 3 mean Private,
// Public and System.
constexpr ListTexts kList[3] = {
    {"#PrivatePackages", "Private Packages", "_PackageListPrivate"},
    {"#PublicPackages", "Public Packages", "_PackageListPublic"},
    {"#SystemPackages", "System Packages", "_PackageListSystem"},
};

int32_t len(const char* s) { return static_cast<int32_t>(std::strlen(s)); }

// A NUL-terminated copy of a text for a message argument.
struct Text {
  char text[1040];
  // A null pointer or a negative length gives an empty text, and anything longer than 1039 bytes
  // is cut there, so the terminating NUL has a place.
  Text(const char* s, int64_t n) {
    if (s == nullptr || n < 0) n = 0;
    if (n > 1039) n = 1039;
    if (n > 0) std::memcpy(text, s, static_cast<size_t>(n));
    text[n] = '\0';
  }
};

// The symbol lookup takes a key whose first byte is the length, followed by the characters without
// a NUL. The 40-byte key leaves room for 39 characters; the names looked up here have 16 at most.
ValueDesc* findVar(const char* name) {
  char key[40];
  const int32_t n = len(name);
  key[0] = static_cast<char>(n);
  std::memcpy(key + 1, name, static_cast<size_t>(n));
  SymRequest req{key, nullptr};
  return qorsymfind(&req);
}

void clearVar(const char* name) {
  if (ValueDesc* v = findVar(name)) qorvalclear(v);
}

// Reads one package's information file into the item store: 0 when it
// holds the package's items, else nonzero after the message.
int32_t readPackage(const char* dir, int32_t dirLen, const char* name, int32_t nameLen) {
  // Static, so one buffer serves every call. Each call starts again at total 0 and overwrites the
  // text of the package read before.
  static char buffer[PKG_INFO_BUFFER];
  void* task = qortaskhandle();
  Joined path;
  path.add(dir, dirLen).add("/").add(name, nameLen).add("/info.txt");
  const Text shown(name, nameLen);
  // A path that could not be built skips the assignment and takes HKRC_BAD_PATH as its code, so
  // both failures leave through the same message.
  int32_t rc = path.ok ? hkFilerefAssign(kInfoRef, task, 0, path.text, path.length, 0) : HKRC_BAD_PATH;
  if (rc != 0) {
    hkMessage(177, 178, static_cast<const char*>(shown.text), qorpkgstatustext(rc));
    return rc;
  }
  void* file = nullptr;
  HkFileOpenRequest req{HK_FILE_TEXT, HK_FILE_READ, 256, {}};
  rc = hkFileOpen(&file, kInfoRef, task, &req);
  if (rc != 0) {
    // A failed open may still have set the handle, hence the test. The INFOREF reference is left
    // assigned here; listCollection clears it after a failure as well as after a success.
    if (file != nullptr) hkFileClose(file);
    hkMessage(177, 178, static_cast<const char*>(shown.text), qorpkgstatustext(rc));
    return rc;
  }
  int32_t total = 0;
  for (;;) {
    const char* record = nullptr;
    int64_t n = 0;
    rc = hkFileReadRecord(file, &record, &n);
    if (hkIsEof(rc)) {
      rc = 0;
      break;
    }
    // The extra byte is for the carriage return stored behind each record. With 10 bytes left, a
    // record of 9 still fits and one of 10 is refused before anything is copied.
    if (rc == 0 && n + 1 > PKG_INFO_BUFFER - total) rc = HK_ERR_RECORD_LONG;
    if (rc != 0) {
      const bool tooLong = rc == HK_ERR_RECORD_LONG;
      hkMessage(177, 51, tooLong ? "the information file is longer than 16000 bytes" : qorpkgstatustext(rc));
      hkMessage(177, 178, static_cast<const char*>(shown.text), tooLong ? "the file is too long" : qorpkgstatustext(rc));
      break;
    }
    std::memcpy(buffer + total, record, static_cast<size_t>(n));
    total += static_cast<int32_t>(n);
    // Records lose their line ends when read, so each gets a carriage return to keep the lines
    // apart for the parser.
    buffer[total++] = '\r';
  }
  hkFileClose(file);
  if (rc != 0) return rc;
  // The items of the package read before are dropped only now, when the whole new file is in the
  // buffer; a read error returns earlier and leaves them as they were.
  qorpkginfoclear();
  rc = qorpkginfoparse(buffer, total, &qorpkginfoitem);
  if (rc != 0) {
    hkMessage(177, 178, static_cast<const char*>(shown.text), rc == HKRC_BAD_FORMAT ? "Bad file header"
                                                                                   : "Parsing error");
  }
  return rc;
}

// A directory name that can be a package's.
bool listedName(const HkDirEntry* e) {
  const Text shown(e->name, e->nameLength);
  if (e->nameLength > 32) {
    hkMessage(177, 179, static_cast<const char*>(shown.text));
    return false;
  }
  for (int32_t i = 0; i < e->nameLength; ++i) {
    const auto c = static_cast<unsigned char>(e->name[i]);
    // The first character must be a letter or an underscore, later ones may be digits too: data_1
    // passes, 1data is refused at i == 0.
    if (!(c == '_' || (i == 0 ? zwisalpha(c) != 0 : zwisalnum(c) != 0))) {
      hkMessage(177, 180, static_cast<const char*>(shown.text));
      return false;
    }
  }
  // An empty name passes both checks above and is turned down here without a message.
  return e->nameLength > 0;
}

// Sorts a listing by name without regard to case: neighbours swap until a
// pass swaps nothing.
void sortListing(HkDirEntry** head) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    // cell is the address of the link that leads to a, so a swap at the head of the list needs no
    // special case. For c, a, b the first pass gives a, c, b and then a, b, c; the second swaps
    // nothing and ends the sort.
    for (HkDirEntry** cell = head; *cell != nullptr && (*cell)->next != nullptr; cell = &(*cell)->next) {
      HkDirEntry* a = *cell;
      HkDirEntry* b = a->next;
      // The comparison must stay strict: swapping equal names would set swapped in every pass and
      // the loop would not end.
      if (zcasecmp(a->name, a->nameLength, b->name, b->nameLength) > 0) {
        a->next = b->next;
        b->next = a;
        *cell = b;
        swapped = true;
      }
    }
  }
}

// Lists one collection: sorts its directories, reads each package's information file, gathers name
// and version in a flat text, stores that as a character matrix and prints it. The collection and
// path in ctx are changed to the one listed. The text comes from the caller's heap and is released
// with it.
int32_t listCollection(PackageCtx* ctx, int32_t code, HkHeap* heap) {
  const ListTexts& t = kList[code - 1];
  const char* paths[3] = {ctx->privatePath, ctx->publicPath, ctx->systemPath};
  const int32_t lens[3] = {ctx->privatePathLen, ctx->publicPathLen, ctx->systemPathLen};
  ctx->collection = code;
  ctx->path = paths[code - 1];
  ctx->pathLen = lens[code - 1];
  ValueDesc* title = nullptr;
  if (int32_t rc = qorsetcharvar(t.titleVar, len(t.titleVar), t.title, len(t.title), &title); rc != 0) return rc;
  void* task = qortaskhandle();
  HkDirEntry* listing = nullptr;
  int32_t count = 0;
  // A collection without a path, or whose directory cannot be opened, is treated as an empty one
  // and ends up as the "(None)" row, not as an error.
  if (ctx->path == nullptr || hkDirOpen(ctx->path, ctx->pathLen, task, HK_DIR_LIST, &listing, &count) != 0) {
    listing = nullptr;
    count = 0;
  }
  sortListing(&listing);
  // Two values of PKG_ROW_VALUE bytes for each directory entry, plus one spare row. The spare row
  // is what holds "(None)" when count is 0.
  auto* text = static_cast<char*>(hkHeapAlloc(heap, static_cast<uint64_t>(count + 1) * 2 * PKG_ROW_VALUE, kHeapFlags));
  int32_t rc = text == nullptr ? 1 : 0;
  int32_t pos = 0;
  int32_t rows = 0;
  for (HkDirEntry* e = listing; rc == 0 && e != nullptr; e = e->next) {
    if (e->isFile != 0 || !listedName(e)) continue;
    if (readPackage(ctx->path, ctx->pathLen, e->name, e->nameLength) != 0) {
      // A package that could not be read gets no row, but its reference must still be cleared
      // before INFOREF is assigned for the next one.
      hkFilerefClear(kInfoRef, task);
      continue;
    }
    // Both calls take the item store that readPackage has just filled and share pos, whose final
    // value is the length of the whole matrix text.
    qorpkginforow("Name", 4, text, &pos, nullptr, nullptr);
    qorpkginforow("Version", 7, text, &pos, nullptr, nullptr);
    ++rows;
    if (int32_t c = hkFilerefClear(kInfoRef, task); c != 0) hkMessage(177, 41, "infoRef", qorpkgstatustext(c));
  }
  if (rc == 0 && rows == 0) {
    // The blank-padded text fills both columns of the single row, so the matrix keeps its two
    // columns even when no package was found.
    zblankmove("(None)", 6, text, 2 * PKG_ROW_VALUE);
    pos = 2 * PKG_ROW_VALUE;
    rows = 1;
  }
  ValueDesc* list = nullptr;
  ValueDesc* colNames = nullptr;
  if (rc == 0) rc = qorsetcharvar(t.listVar, len(t.listVar), text, pos, &list);
  // The 14 characters are two names of 7, "Name" being padded with three blanks. The shape set
  // below, 2 rows with elements of 7, depends on that padding.
  if (rc == 0) rc = qorsetcharvar("#PackageColNames", 16, "Name   Version", 14, &colNames);
  if (rc == 0) {
    // The variable was stored as one long text of pos bytes. These fields turn it into a matrix,
    // and rows * 2 * PKG_ROW_VALUE must equal that length.
    list->rows = rows;
    list->cols = 2;
    list->elemLen = PKG_ROW_VALUE;
    colNames->rows = 2;
    colNames->cols = 1;
    colNames->elemLen = 7;
    PrintBlock b{};
    b.value = list;
    b.cursor = static_cast<uint8_t*>(list->data);
    b.width = PKG_ROW_VALUE;
    b.colWidth = PKG_ROW_VALUE;
    b.colNames = colNames;
    b.colNameCount = 2;
    b.label = title;
    b.colsPerLine = 2;
    b.lineGroups = 1;
    // Two columns and the one blank between them: for a column width of 10 this is (10 + 1) * 2 -
    // 1 = 21.
    b.totalWidth = (PKG_ROW_VALUE + 1) * 2 - 1;
    b.decimals = 99;
    rc = qorprintmattable(&b, 0);
  }
  if (listing != nullptr) hkDirClose(listing, task);
  return rc;
}

// A version text as at most four numbers; false when it is not one.
bool versionParts(const char* v, int32_t n, int64_t parts[4]) {
  for (int32_t k = 0; k < 4; ++k) parts[k] = 0;
  int32_t k = 0;
  int32_t start = 0;
  for (;;) {
    int32_t end = start;
    while (end < n && v[end] != '.') ++end;
    const int32_t partLen = end - start;
    int32_t used = 0;
    // The test for k == 4 must come first: it stops a fifth number before parts[4] is touched. The
    // used count must cover the whole piece, so a number with other characters behind it is
    // refused.
    if (k == 4 || partLen > 32 || hkFileInfo(v + start, partLen, 0, &used, &parts[k]) != 0 || used != partLen) {
      return false;
    }
    ++k;
    if (end >= n) return true;
    // Steps over the period. For 9.2 the first piece is 0 to 1 and the second 2 to 3, which leaves
    // 9, 2, 0, 0.
    start = end + 1;
  }
}

// The source files of a package: its SourceFiles item, one file a line.
struct SourceEntry {
  // Entries are linked in the order of the lines. The texts are copies in the load's heap, and an
  // encodingLen of 0 means the file is read without conversion.
  SourceEntry* next;
  const char* path;
  int32_t pathLen;
  const char* encoding;
  int32_t encodingLen;
};

// The records of all source files, stored one after the other with a NUL.
struct SourceText {
  HkHeap* heap = nullptr;
  // The buffer moves when it grows, so records are remembered as offsets into it and not as
  // pointers.
  char* buffer = nullptr;
  int64_t capacity = 0;
  int64_t used = 0;
  int64_t* offsets = nullptr;  // kMaxRecords
  int32_t count = 0;
};

// Appends one record and its NUL. Storing "ab" and then "cde" gives offsets 0 and 3 and a used
// count of 7. Returns RC_MSGISSUED when the table is full and 1 when memory runs out, in both
// cases after the message.
int32_t storeRecord(SourceText& t, const char* record, int64_t n) {
  if (t.count == kMaxRecords) {
    hkMessage(179, 801, kMaxRecords);
    return RC_MSGISSUED;
  }
  const int64_t need = t.used + n + 1;
  if (need > t.capacity) {
    // Grows in whole steps until the record fits: from 65536, a need of 140000 goes through 131072
    // to 196608.
    int64_t grown = t.capacity;
    while (grown < need) grown += kTextStep;
    auto* moved = static_cast<char*>(hkHeapAlloc(t.heap, static_cast<uint64_t>(grown), kHeapFlags));
    if (moved == nullptr) {
      hkMessage(179, 800);
      return 1;
    }
    // The old buffer is freed only after its used part has been copied. When the allocation fails,
    // t still describes the old one, which goes away with the heap.
    std::memcpy(moved, t.buffer, static_cast<size_t>(t.used));
    hkHeapFree(t.heap, t.buffer);
    t.buffer = moved;
    t.capacity = grown;
  }
  std::memcpy(t.buffer + t.used, record, static_cast<size_t>(n));
  t.buffer[t.used + n] = '\0';
  t.offsets[t.count++] = t.used;
  t.used = need;
  return 0;
}

// Reads one source file through the EXFILREF reference and appends its records to t. The same
// reference serves file after file, so it is cleared on every way out.
int32_t readSource(SourceText& t, const SourceEntry* s) {
  void* task = qortaskhandle();
  const Text shown(s->path, s->pathLen);
  int32_t rc = hkFilerefAssign(kSourceRef, task, 0, s->path, s->pathLen, 0);
  void* file = nullptr;
  if (rc == 0) {
    HkFileOpenRequest req{HK_FILE_TEXT, HK_FILE_READ, 256, {}};
    rc = hkFileOpen(&file, "exfilref", task, &req);
  }
  if (rc != 0) {
    if (file != nullptr) hkFileClose(file);
    hkFilerefClear(kSourceRef, task);
    hkMessage(177, 41, static_cast<const char*>(shown.text), qorpkgstatustext(rc));
    return RC_MSGISSUED;
  }
  int32_t result = 0;
  for (;;) {
    const char* record = nullptr;
    int64_t n = 0;
    rc = hkFileReadRecord(file, &record, &n);
    if (hkIsEof(rc)) break;
    if (rc != 0) {
      hkMessage(177, 51, qorpkgstatustext(rc));
      result = RC_MSGISSUED;
      break;
    }
    // Empty records are dropped and take no place in the offsets table.
    if (n == 0) continue;
    if (s->encodingLen > 0) {
      char* converted = nullptr;
      int64_t convertedLen = 0;
      if (qortranscode(t.heap, record, n, s->encoding, s->encodingLen, &converted, &convertedLen) != 0) {
        hkMessage(177, 187, static_cast<const char*>(Text(s->encoding, s->encodingLen).text));
        result = RC_MSGISSUED;
        break;
      }
      // A conversion that reports no length leaves the record as it was read.
      if (convertedLen != 0) {
        record = converted;
        n = convertedLen;
      }
    }
    if (n == 0) continue;
    result = storeRecord(t, record, n);
    if (result != 0) break;
  }
  hkFileClose(file);
  rc = hkFilerefClear(kSourceRef, task);
  // A failure to clear the reference counts only when nothing went wrong before it, so the first
  // error keeps its code and is not followed by a second message.
  if (rc != 0 && result == 0) {
    hkMessage(177, 41, static_cast<const char*>(shown.text), qorpkgstatustext(rc));
    result = RC_MSGISSUED;
  }
  return result;
}

// The source entries of the SourceFiles text, in order; each file name is
// one path component inside the package's source directory.
int32_t sourceEntries(PackageCtx* ctx, HkHeap* heap, const char* text, int32_t n, SourceEntry** out) {
  SourceEntry** tail = out;
  int32_t start = 0;
  // The test includes start == n, so a text ending in a carriage return yields one more empty
  // line; such a line has nameLen 0 and makes no entry.
  while (start <= n) {
    int32_t end = start;
    while (end < n && text[end] != '\r') ++end;
    int32_t nameEnd = start;
    while (nameEnd < end && text[nameEnd] != ' ' && text[nameEnd] != '=') ++nameEnd;
    const int32_t nameLen = nameEnd - start;
    int32_t encStart = nameEnd;
    int32_t encLen = 0;
    // The name ends at the first blank or equals sign, and the encoding is the word after the
    // equals sign. The line "main.txt = utf-8" gives main.txt and utf-8; without an equals sign
    // encLen stays 0.
    if (const char* eq = static_cast<const char*>(std::memchr(text + start, '=', static_cast<size_t>(end - start)))) {
      encStart = static_cast<int32_t>(eq - text) + 1;
      while (encStart < end && text[encStart] == ' ') ++encStart;
      while (encStart + encLen < end && text[encStart + encLen] != ' ') ++encLen;
    }
    if (nameLen > 0) {
      // Text cuts at 1039 bytes and strlen stops at a NUL, so comparing the length with nameLen
      // also refuses overlong names and names with a NUL inside.
      const Text name(text + start, nameLen);
      // The file must lie in the package's source directory.
      if (std::strcmp(name.text, ".") == 0 || std::strcmp(name.text, "..") == 0 ||
          std::strpbrk(name.text, "/\\") != nullptr || static_cast<int32_t>(std::strlen(name.text)) != nameLen) {
        hkMessage(179, 802, static_cast<const char*>(name.text), static_cast<const char*>(ctx->nameCopy));
        return RC_MSGISSUED;
      }
      Joined path;
      path.add(ctx->path, ctx->pathLen).add("/").add(ctx->name, ctx->nameLen).add("/source/").add(text + start, nameLen);
      auto* e = static_cast<SourceEntry*>(hkHeapAlloc(heap, sizeof(SourceEntry), kHeapFlags));
      auto* p = static_cast<char*>(hkHeapAlloc(heap, static_cast<uint64_t>(path.length) + 1, kHeapFlags));
      auto* enc = static_cast<char*>(hkHeapAlloc(heap, static_cast<uint64_t>(encLen) + 1, kHeapFlags));
      // What was already allocated is not freed one by one; it belongs to the heap that qorpkgload
      // releases at its end.
      if (!path.ok || e == nullptr || p == nullptr || enc == nullptr) {
        hkMessage(179, 800);
        return 1;
      }
      std::memcpy(p, path.text, static_cast<size_t>(path.length) + 1);
      std::memcpy(enc, text + encStart, static_cast<size_t>(encLen));
      enc[encLen] = '\0';
      *e = SourceEntry{nullptr, p, path.length, enc, encLen};
      *tail = e;
      tail = &e->next;
    }
    start = end + 1;
  }
  return 0;
}

// Puts the package at the head of the loaded list. The record and its texts come from the work
// heap because they must outlive this statement, whose own heaps are released. unlinkLoaded frees
// the same three blocks.
int32_t recordLoaded(CoreState* cs, const PackageCtx* ctx) {
  auto* e = static_cast<LoadedPackage*>(hkHeapAlloc(cs->workHeap, sizeof(LoadedPackage), 0));
  auto* name = static_cast<char*>(hkHeapAlloc(cs->workHeap, static_cast<uint64_t>(ctx->nameLen) + 1, 0));
  auto* coll = static_cast<char*>(hkHeapAlloc(cs->workHeap, static_cast<uint64_t>(ctx->collectionNameLen) + 1, 0));
  // Either all three blocks exist or none is kept, so the list is not touched by a failed
  // allocation.
  if (e == nullptr || name == nullptr || coll == nullptr) {
    if (e != nullptr) hkHeapFree(cs->workHeap, e);
    if (name != nullptr) hkHeapFree(cs->workHeap, name);
    if (coll != nullptr) hkHeapFree(cs->workHeap, coll);
    hkMessage(179, 800);
    return 1;
  }
  std::memcpy(name, ctx->name, static_cast<size_t>(ctx->nameLen));
  name[ctx->nameLen] = '\0';
  std::memcpy(coll, ctx->collectionName, static_cast<size_t>(ctx->collectionNameLen) + 1);
  *e = LoadedPackage{static_cast<LoadedPackage*>(cs->packageState), name, static_cast<uint32_t>(ctx->nameLen), coll,
                     static_cast<uint32_t>(ctx->collectionNameLen)};
  cs->packageState = e;
  return 0;
}

}  // namespace

int32_t qorpkglist(PackageCtx* ctx) {
  HkHeap* heap = nullptr;
  CoreState* cs = qorstate();
  if (hkInstHeapNew(zhostinstance, &heap, cs->owner, "qor PackList") != 0 || heap == nullptr) {
    hkMessage(179, 800);
    return 1;
  }
  int32_t first = 1;
  int32_t last = 3;
  // For LIST, ctx->item is the subcommand itself, so the next item is the first option. A
  // collection option narrows the range to its own code; a version option is let through and has
  // no effect.
  if (SlistRec* opt = ctx->item->next; opt != nullptr) {
    if (opt->type == PKI_PRIVATE || opt->type == PKI_PUBLIC || opt->type == PKI_SYSTEM) {
      first = last = opt->type;
    } else if (opt->type != PKI_VERSION) {
      hkHeapRelease(heap);
      return RC_BADVALUE;
    }
  }
  int32_t rc = 0;
  for (int32_t code = first; code <= last; ++code) {
    rc = listCollection(ctx, code, heap);
    // Code 1, which a failed allocation gives, ends the listing; after another code the next
    // collection is still tried.
    if (rc == 1) break;
  }
  hkHeapRelease(heap);
  hkFilerefClear(kInfoRef, qortaskhandle());
  clearVar("#PackageColNames");
  // The titles and column names served only the printing and are cleared. The _PackageList
  // variables keep the matrices for the program.
  for (const ListTexts& t : kList) clearVar(t.titleVar);
  return rc;
}

// Loads one package: reads its information, checks the version asked for, looks whether it is
// loaded already, collects the source files and pushes their records, then enters it in the loaded
// list. RC_EXECNOW means there is pushed text to run, and 0 that there is none.
int32_t qorpkgload(PackageCtx* ctx) {
  if (int32_t rc = qorpkginfoload(ctx); rc != 0) return rc;
  if (ctx->versionText != nullptr) {
    const char* v = ctx->versionText;
    int32_t n = ctx->versionLen;
    // A quoted literal loses its quotes; a number stands as it is.
    if (n >= 2 && (v[0] == '"' || v[0] == '\'') && v[n - 1] == v[0]) {
      ++v;
      n -= 2;
    }
    int64_t want[4];
    if (n <= 0 || !versionParts(v, n, want)) {
      hkMessage(177, 177);
      return RC_BADVALUE;
    }
    static char installed[PKG_VALUE_MAX];
    int32_t in = 0;
    if (!qorpkginfoget("Version", installed, &in)) return RC_BADVALUE;
    int64_t have[4];
    if (!versionParts(installed, in, have)) {
      hkMessage(177, 176, static_cast<const char*>(Text(installed, in).text), static_cast<const char*>(ctx->nameCopy));
      return RC_BADVALUE;
    }
    // The numbers are compared from the left and the first difference decides. Asking for 9.2 is
    // met by 9.10, since 2 is less than 10; asking for 10.0 is refused by 9.4. Equal versions
    // pass.
    for (int32_t k = 0; k < 4; ++k) {
      if (want[k] == have[k]) continue;
      if (want[k] > have[k]) {
        hkMessage(177, 171, static_cast<const char*>(Text(v, n).text), static_cast<const char*>(ctx->nameCopy),
                  static_cast<const char*>(Text(installed, in).text));
        return RC_BADVALUE;
      }
      break;
    }
  }
  CoreState* cs = qorstate();
  // A package of this name that is already loaded ends the statement with 0 and its sources are
  // not run again. If it came from another collection, a message says so and that one stays in
  // use.
  for (LoadedPackage* p = static_cast<LoadedPackage*>(cs->packageState); p != nullptr; p = p->next) {
    if (zblankcmp(p->name, static_cast<int32_t>(p->nameLen), ctx->name, ctx->nameLen) != 0) continue;
    if (zblankcmp(p->collection, static_cast<int32_t>(p->collectionLen), ctx->collectionName,
                  ctx->collectionNameLen) != 0) {
      hkMessage(177, 175, static_cast<const char*>(ctx->nameCopy), static_cast<const char*>(p->collection));
    }
    return 0;
  }
  HkHeap* heap = nullptr;
  if (hkInstHeapNew(zhostinstance, &heap, cs->owner, "qor PackLoad") != 0 || heap == nullptr) {
    hkMessage(179, 800);
    return 1;
  }
  static char files[PKG_VALUE_MAX];
  int32_t filesLen = 0;
  int32_t result = 0;
  // A package without source files pushes nothing, but is still recorded as loaded below.
  if (qorpkginfoget("SourceFiles", files, &filesLen) && filesLen > 0) {
    SourceEntry* sources = nullptr;
    result = sourceEntries(ctx, heap, files, filesLen, &sources);
    SourceText text;
    if (result == 0 && (hkInstHeapNew(zhostinstance, &text.heap, cs->owner, "qor EXECUTE") != 0 || text.heap == nullptr)) {
      text.heap = nullptr;
      hkMessage(179, 800);
      result = 1;
    }
    if (result == 0) {
      text.buffer = static_cast<char*>(hkHeapAlloc(text.heap, kTextStep, kHeapFlags));
      text.offsets = static_cast<int64_t*>(hkHeapAlloc(text.heap, sizeof(int64_t) * kMaxRecords, kHeapFlags));
      text.capacity = kTextStep;
      if (text.buffer == nullptr || text.offsets == nullptr) {
        hkMessage(179, 800);
        result = 1;
      }
    }
    // All files are read before any record is submitted, so an error in a later file leaves
    // nothing pushed from the earlier ones.
    for (const SourceEntry* s = sources; result == 0 && s != nullptr; s = s->next) result = readSource(text, s);
    if (result == 0) {
      auto* session = static_cast<HkParseSession*>(cs->session);
      hkParseRun(session);
      cs->pushedText = 1;
      hkParseSubmit(session, "RESUME;", 7);
      // RESUME; goes in first and the records follow from last to first. What is submitted last is
      // read first, so the records run in file order and RESUME; comes after them.
      for (int32_t i = text.count - 1; i >= 0; --i) {
        const int64_t off = text.offsets[i];
        // A record ends one byte before the next offset, which leaves out its NUL. With offsets 0
        // and 3 and 7 bytes used, the lengths are 2 - 0 = 2 and 6 - 3 = 3.
        const int64_t end = i + 1 < text.count ? text.offsets[i + 1] - 1 : text.used - 1;
        hkParseSubmit(session, text.buffer + off, end - off);
      }
      result = RC_EXECNOW;
    }
    if (text.heap != nullptr) hkHeapRelease(text.heap);
  }
  // RC_EXECNOW is a success here. The package is recorded before its pushed records have run.
  if (result == 0 || result == RC_EXECNOW) {
    if (recordLoaded(cs, ctx) != 0) result = 1;
  }
  hkHeapRelease(heap);
  return result;
}
