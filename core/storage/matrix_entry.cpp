// Matrix entries of a catalog: a 40-character description, a header record
// (type 2: type, element length, rows, cols) and the data in records of
// type 1 of at most 32767 bytes each.
//
// Reading checks everything the header says before memory is asked for,
// reads into a new block and installs it only when every record was right,
// so a damaged entry leaves the symbol with its old value.
#include <cstring>

#include "core/print/heading.h"
#include "core/step/accessors.h"
#include "core/step/memory.h"
#include "core/step/neighbours.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "core/storage/storage.h"
#include "host/hkdataset.h"
#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "support/zattn.h"
#include "support/text/znumtext.h"

namespace {

constexpr int32_t kNameMax = 32;
constexpr uint16_t kDataRecord = 1;
constexpr uint16_t kHeaderRecord = 2;
constexpr uint32_t kHeaderBytes = 24;
constexpr uint32_t kDataRecordMax = 32767;
constexpr int32_t kDescBytes = 40;
constexpr double kSizeLimit = 2147483647.0;

// The header record: bytes 24 to 47 of the value descriptor. The name word
// and the flags are written as zero; they are not stored.
struct MatrixHeader {
  uint64_t nameWord;
  uint8_t flags;
  uint8_t type;
  uint8_t pad[2];
  uint32_t elemLen;
  int32_t rows;
  int32_t cols;
};
static_assert(sizeof(MatrixHeader) == kHeaderBytes);
static_assert(offsetof(MatrixHeader, flags) == 8);
static_assert(offsetof(MatrixHeader, type) == 9);
static_assert(offsetof(MatrixHeader, elemLen) == 12);
static_assert(offsetof(MatrixHeader, rows) == 16);
static_assert(offsetof(MatrixHeader, cols) == 20);

int32_t nameLength(const ValueDesc* v) {
  return v != nullptr && v->name != nullptr ? static_cast<uint8_t>(v->name[0]) : 0;
}
const char* nameText(const ValueDesc* v) { return v != nullptr && v->name != nullptr ? v->name + 1 : ""; }

void description(const ValueDesc* v, char* out) {
  std::memcpy(out, "QOR matrix chr...  rows=..... cols=.....", kDescBytes);
  if (v->type == VT_NUMERIC) std::memcpy(out + 11, "num", 3);
  zdigits(v->elemLen, 3, out + 14);
  zdigits(v->rows, 5, out + 24);
  zdigits(v->cols, 5, out + 35);
}

// The entry request for a name of at most 32 characters.
void entryName(HkCatEntryName* e, void* catalog, const char* name, int32_t n, const char* type8) {
  e->catalog = catalog;
  if (n > kNameMax) n = kNameMax;
  e->nameLength = static_cast<int16_t>(n);
  std::memset(e->name, ' ', sizeof e->name);
  if (n > 0) std::memcpy(e->name, name, static_cast<size_t>(n));
  std::memcpy(e->type, type8, sizeof e->type);
}

// A loaded entry that is not what a matrix entry must be.
int32_t damaged(const ValueDesc* v, const char* why) {
  hkMessage(179, 170, nameLength(v), nameText(v), why);
  return 1;
}

// The header's type byte sits at 8 in libraries that say so.
bool typeAtEight() {
  CoreState* cs = qorstate();
  HkLibRecord lib{};
  std::memcpy(lib.library, cs->storCat.lib[0] == ' ' ? cs->defaultLib : cs->storCat.lib, sizeof lib.library);
  if (hkLibResolve(qortaskhandle(), &lib) != 0) return false;
  return (lib.flags & HK_LIB_TYPE_AT_8) != 0;
}

// Reads the data records into block: 0, or 1 after the message.
int32_t readData(void* entry, const ValueDesc* v, char* block, uint64_t size) {
  uint64_t got = 0;
  while (got < size) {
    if (zattnstop(kDataRecordMax / 16)) {
      hkStatusReport(0, HK_ERR_INTERRUPTED);
      return 1;
    }
    CatalogRecordDesc rec{block + got, static_cast<uint32_t>(size - got), 0};
    int32_t rc = hkCatRecordRead(entry, &rec);
    if (hkCatStatusIs(rc, HKRC_CAT_TOO_LONG)) return damaged(v, "a data record holds more than the header gives");
    if (hkIsEof(rc)) return damaged(v, "its data records hold less than the header gives");
    if (rc < 0) {
      hkMessage(177, 91, nameLength(v), nameText(v), qormsgtext(rc));
      return 1;
    }
    if (rec.type != kDataRecord) return damaged(v, "a data record has the wrong type");
    got += rec.length;
  }
  CatalogRecordDesc more{nullptr, 0, 0};
  int32_t rc = hkCatRecordRead(entry, &more);
  if (!hkIsEof(rc)) return damaged(v, "records follow the data that the header gives");
  return 0;
}

// Gives symbol v the loaded value; its flags and attributes stay. An entry
// without elements loads as an empty value.
void install(ValueDesc* v, const MatrixHeader& h, void* block) {
  qorvalrelease(v);
  if (block == nullptr) {
    v->type = VT_UNDEFINED;
    v->elemLen = 0;
    v->rows = 0;
    v->cols = 0;
    v->data = nullptr;
    return;
  }
  v->type = h.type;
  v->elemLen = h.elemLen;
  v->rows = h.rows;
  v->cols = h.cols;
  v->data = block;
}

// A character value of element length 43 whose text begins with
// "QOR_CONVERTED_MODULE : " stands for a module.
bool convertedModule(const ValueDesc* v) {
  static constexpr char kMark[] = "QOR_CONVERTED_MODULE : ";
  return v->type == VT_CHARACTER && v->elemLen == 43 && v->rows > 0 && v->cols > 0 &&
         std::memcmp(v->data, kMark, sizeof kMark - 1) == 0;
}

}  // namespace

int32_t qormatwrite(void* catalog, ValueDesc* v) {
  CoreState* cs = qorstate();
  if (v == nullptr || v->data == nullptr) {
    hkMessage(177, 136, nameLength(v), nameText(v));
    return 1;
  }
  double bytes = static_cast<double>(v->elemLen) * v->rows * v->cols;
  if (bytes > kSizeLimit) {
    hkMessage(178, 905, nameLength(v), nameText(v));
    return 1;
  }
  if (convertedModule(v)) {
    // The module the value stands for: two 8-character parts of its text.
    const char* t = static_cast<const char*>(v->data);
    char name32[kNameMax];
    std::memset(name32, ' ', sizeof name32);
    const uint8_t* fold = zhostblock->caseFold;
    for (int i = 0; i < 8; ++i) name32[i] = static_cast<char>(fold[static_cast<uint8_t>(t[23 + i])]);
    std::memcpy(name32 + 8, t + 35, 8);
    return qormodwrite(catalog, name32);
  }
  HkCatEntryRequest req{};
  int32_t n = nameLength(v);
  if (n > kNameMax) hkMessage(176, 51, n, nameText(v), kNameMax);
  entryName(&req.entry, catalog, nameText(v), n, QOR_ENTRY_MATRIX);
  req.mode = HK_ENTRY_WRITE;
  req.descLength = kDescBytes;
  description(v, req.desc);
  void* entry = nullptr;
  int32_t rc = hkCatEntryOpen(&req, &entry);
  if (rc < 0 || entry == nullptr) {
    hkMessage(177, 112, n, nameText(v), qormsgtext(rc));
    return 1;
  }
  if (cs->optDetails) {
    hkLogPutf("storing ");
    qorvalheading(v, 1);
  }
  MatrixHeader h{};
  h.type = v->type;
  h.elemLen = v->elemLen;
  h.rows = v->rows;
  h.cols = v->cols;
  CatalogRecordDesc head{&h, kHeaderBytes, kHeaderRecord};
  rc = hkCatRecordWrite(entry, &head);
  const uint64_t size = static_cast<uint64_t>(bytes);
  char* data = static_cast<char*>(v->data);
  for (uint64_t at = 0; rc >= 0 && at < size; at += kDataRecordMax) {
    // A write that BREAK or an end signal stops leaves the old entry.
    if (zattnstop(kDataRecordMax / 16)) {
      rc = HK_ERR_INTERRUPTED;
      break;
    }
    uint64_t left = size - at;
    CatalogRecordDesc rec{data + at, static_cast<uint32_t>(left < kDataRecordMax ? left : kDataRecordMax),
                          kDataRecord};
    rc = hkCatRecordWrite(entry, &rec);
  }
  if (rc < 0) {
    hkStatusReport(0, rc);
    hkCatEntryClose(entry, HK_ENTRY_DISCARD);
    return 1;
  }
  // The entry replaces the old one only when the close keeps it.
  rc = hkCatEntryClose(entry, HK_ENTRY_KEEP);
  if (rc < 0) {
    hkStatusReport(0, rc);
    return 1;
  }
  return 0;
}

int32_t qormatread(void* catalog, ValueDesc* v) {
  CoreState* cs = qorstate();
  if (v == nullptr) return 1;
  const bool typeAt8 = typeAtEight();
  HkCatEntryRequest req{};
  entryName(&req.entry, catalog, nameText(v), nameLength(v), QOR_ENTRY_MATRIX);
  req.mode = HK_ENTRY_READ;
  void* entry = nullptr;
  int32_t rc = hkCatEntryOpen(&req, &entry);
  if (hkCatStatusIs(rc, HKRC_CAT_NO_ENTRY)) {
    // A name that only a module entry has loads that module.
    std::memcpy(req.entry.type, QOR_ENTRY_MODULE, sizeof req.entry.type);
    rc = hkCatEntryOpen(&req, &entry);
    if (rc >= 0 && entry != nullptr) {
      hkMessage(176, 88, nameLength(v), nameText(v), nameLength(v), nameText(v));
      hkCatEntryClose(entry, HK_ENTRY_KEEP);
      char name32[kNameMax];
      std::memcpy(name32, req.entry.name, kNameMax);
      return qormodload(name32, 0, 0) != 0 ? 1 : 0;
    }
  }
  if (rc < 0 || entry == nullptr) {
    hkMessage(177, 91, nameLength(v), nameText(v), qormsgtext(rc));
    return 1;
  }
  MatrixHeader h{};
  CatalogRecordDesc head{&h, kHeaderBytes, 0};
  rc = hkCatRecordRead(entry, &head);
  int32_t result = 0;
  if (hkCatStatusIs(rc, HKRC_CAT_TOO_LONG) || hkIsEof(rc)) {
    result = damaged(v, "it has no matrix header");
  } else if (rc < 0) {
    hkMessage(177, 91, nameLength(v), nameText(v), qormsgtext(rc));
    result = 1;
  } else if (head.type != kHeaderRecord || head.length != kHeaderBytes) {
    result = damaged(v, "it has no matrix header");
  }
  if (result != 0) {
    hkCatEntryClose(entry, HK_ENTRY_KEEP);
    return result;
  }
  if (typeAt8) h.type = h.flags;
  uint64_t size = 0;
  if (h.type != VT_NUMERIC && h.type != VT_CHARACTER) {
    result = damaged(v, "its type is neither numeric nor character");
  } else if (h.type == VT_NUMERIC && h.elemLen != 8) {
    result = damaged(v, "a numeric element is not 8 bytes long");
  } else if (h.rows < 0 || h.cols < 0) {
    result = damaged(v, "a dimension is negative");
  } else {
    // elemLen x rows fits in 64 bits; the product with cols is checked.
    uint64_t line = static_cast<uint64_t>(h.elemLen) * static_cast<uint64_t>(h.rows);
    uint64_t limit = static_cast<uint64_t>(kSizeLimit);
    if (h.cols != 0 && line > limit / static_cast<uint64_t>(h.cols)) {
      result = damaged(v, "its size is above the limit of a value");
    } else {
      size = line * static_cast<uint64_t>(h.cols);
    }
  }
  // Elements of length 0 (the text "") still have a block, so the value
  // stays defined.
  const bool elements = h.rows > 0 && h.cols > 0;
  void* block = nullptr;
  if (result == 0 && elements && qortmpget(&block, static_cast<int64_t>(size > 0 ? size : 1)) == nullptr) {
    hkMessage(177, 120);
    result = 1;
  }
  if (result == 0) result = readData(entry, v, static_cast<char*>(block), size);
  hkCatEntryClose(entry, HK_ENTRY_KEEP);
  if (result != 0) {
    qortmpfree(&block);
    return result;
  }
  // DETAILS shows only what was loaded: nothing is left on the line when the
  // entry was refused.
  if (cs->optDetails) hkLogPutf(v->data != nullptr ? "replace " : "new     ");
  install(v, h, block);
  if (cs->optDetails) qorvalheading(v, 1);
  return 0;
}
