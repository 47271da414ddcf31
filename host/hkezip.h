// The zip archive extension "hkezip": the entries of an archive, and a
// stream of the bytes of one entry.
//
// Paths and entry names cross as UTF-16 text of one unit per byte: a name
// comes back as its raw bytes, each widened to a unit, and an archive path
// is given the same way. Entries are slots of the extension object (10 to
// 12, 2 releases it); a stream is an object of its own (13 reads, 15
// closes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/hkinstance.h"

constexpr char16_t HK_ZIP_EXTENSION[] = u"hkezip";
constexpr int64_t HK_ZIP_EXTENSION_LENGTH = 6;

enum HkZipSlot : int {
  HK_ZIP_OPEN = 10,         // on the extension
  HK_ZIP_LIST_FREE = 11,
  HK_ZIP_ENTRY_OPEN = 12,
  HK_ZIP_READ = 13,         // on an entry stream
  HK_ZIP_ENTRY_CLOSE = 15,
};

// One entry of an archive, as zipOpen lists them in archive order.
enum HkZipEntryKind : uint32_t {
  HK_ZIP_FILE = 0,
  HK_ZIP_DIRECTORY = 1,  // its name ends with '/'
};
struct HkZipEntry {
  const char16_t* name;  // one unit per byte of the stored name
  int64_t nameLength;    // in units
  uint64_t size;         // the declared size of its bytes
  uint32_t kind;         // HkZipEntryKind
  uint8_t rest[128 - 28];
};
static_assert(sizeof(HkZipEntry) == 128);
static_assert(offsetof(HkZipEntry, nameLength) == 8);

// The read options of zipEntryOpen: the words 1, the largest piece a read
// delivers, and 1; the rest zero.
struct HkZipReadOptions {
  int32_t one;
  int32_t piece;
  int32_t one2;
  int32_t zero[15];
};
static_assert(sizeof(HkZipReadOptions) == 72);
constexpr int32_t HK_ZIP_PIECE = 65533;

// What an archive may hold; more is refused before any entry is read.
constexpr int64_t HK_ZIP_MAX_ENTRIES = 10000;
constexpr uint64_t HK_ZIP_MAX_ENTRY_BYTES = uint64_t{256} << 20;
constexpr uint64_t HK_ZIP_MAX_ARCHIVE_BYTES = uint64_t{1} << 30;

// Statuses of the extension.
constexpr int32_t HKRC_ZIP_END = static_cast<int32_t>(0x803FC064u);          // no more bytes in the entry
constexpr int32_t HKRC_ZIP_DAMAGED = static_cast<int32_t>(0x8002E001u);      // no zip archive, or a damaged one
constexpr int32_t HKRC_ZIP_READ = static_cast<int32_t>(0x8002E002u);         // reading the archive failed
constexpr int32_t HKRC_ZIP_CRC = static_cast<int32_t>(0x8002E003u);          // an entry fails its checksum
constexpr int32_t HKRC_ZIP_ENCRYPTED = static_cast<int32_t>(0x8002E004u);    // an entry is encrypted
constexpr int32_t HKRC_ZIP_NOT_REGULAR = static_cast<int32_t>(0x8002E005u);  // a link or another special file
constexpr int32_t HKRC_ZIP_TOO_MANY = static_cast<int32_t>(0x8002E006u);     // above HK_ZIP_MAX_ENTRIES
constexpr int32_t HKRC_ZIP_ENTRY_LARGE = static_cast<int32_t>(0x8002E007u);  // above HK_ZIP_MAX_ENTRY_BYTES
constexpr int32_t HKRC_ZIP_TOTAL_LARGE = static_cast<int32_t>(0x8002E008u);  // above HK_ZIP_MAX_ARCHIVE_BYTES
constexpr int32_t HKRC_ZIP_SIZE = static_cast<int32_t>(0x8002E009u);         // bytes other than declared
constexpr int32_t HKRC_ZIP_METHOD = static_cast<int32_t>(0x8002E00Au);       // a compression this host lacks
constexpr int32_t HKRC_ZIP_NO_ENTRY = static_cast<int32_t>(0x8002E00Bu);     // no entry of that name
constexpr int32_t HKRC_ZIP_BAD_NAME = static_cast<int32_t>(0x8002E00Cu);     // a name holding a NUL
constexpr int32_t HKRC_ZIP_DUPLICATE = static_cast<int32_t>(0x8002E00Du);    // two entries of one name

// The archive's entries, or null with *status set. The list is released
// with zipListFree.
using HkZipOpenFn = HkZipEntry*(HkExtension* ext, const char16_t* path, int64_t pathLength, int64_t* count,
                                int32_t* status, void* events, int32_t zero);
using HkZipListFreeFn = int32_t(HkExtension* ext, HkZipEntry* entries, int64_t count, void* events);
// A stream of one entry's bytes, or null with *status set.
using HkZipEntryOpenFn = HkEntryObject*(HkExtension* ext, const char16_t* path, int64_t pathLength,
                                        const char16_t* name, int64_t nameLength, const HkZipReadOptions* options,
                                        int32_t* status, void* events);
// The next piece of the entry: 0 with *data and *count (asked for in
// *count), HKRC_ZIP_END after the last byte (nothing delivered), or a
// failure status. A piece stays valid until the next call on the stream.
using HkZipReadFn = int32_t(HkEntryObject* stream, const char** data, int64_t* count, void* events);
// Closes and frees the stream: 0, or a failure status.
using HkZipEntryCloseFn = int32_t(HkEntryObject* stream, void* events);

inline HkZipEntry* hkZipOpen(HkExtension* ext, const char16_t* path, int64_t pathLength, int64_t* count,
                             int32_t* status, void* events) {
  return hkObjEntry<HkZipOpenFn>(ext, HK_ZIP_OPEN)(ext, path, pathLength, count, status, events, 0);
}
inline int32_t hkZipListFree(HkExtension* ext, HkZipEntry* entries, int64_t count, void* events) {
  return hkObjEntry<HkZipListFreeFn>(ext, HK_ZIP_LIST_FREE)(ext, entries, count, events);
}
inline HkEntryObject* hkZipEntryOpen(HkExtension* ext, const char16_t* path, int64_t pathLength,
                                     const char16_t* name, int64_t nameLength, const HkZipReadOptions* options,
                                     int32_t* status, void* events) {
  return hkObjEntry<HkZipEntryOpenFn>(ext, HK_ZIP_ENTRY_OPEN)(ext, path, pathLength, name, nameLength, options,
                                                              status, events);
}
inline int32_t hkZipRead(HkEntryObject* stream, const char** data, int64_t* count, void* events) {
  return hkObjEntry<HkZipReadFn>(stream, HK_ZIP_READ)(stream, data, count, events);
}
inline int32_t hkZipEntryClose(HkEntryObject* stream, void* events) {
  return hkObjEntry<HkZipEntryCloseFn>(stream, HK_ZIP_ENTRY_CLOSE)(stream, events);
}
