// Files, filerefs, work files and catalogs.
//
// A fileref is a name of 1 to 8 characters (letters, digits, underscores,
// not starting with a digit; compared without case) that stands for a
// physical path. hkFileOpen opens the file of a fileref and hands out a
// file handle whose methods read or write it record by record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/hkcall.h"
#include "host/hksupervisor.h"

enum HkFileSlot : int {
  HK_SLOT_FILEREF_ASSIGN = 197,  // component 39
  HK_SLOT_FILE_OPEN = 207,       // component 39
  HK_SLOT_FILE_CLOSE = 210,      // component 39
  HK_SLOT_WORK_OPEN = 7,         // component 48
  HK_SLOT_WORK_REWIND = 8,
  HK_SLOT_WORK_READ = 9,
  HK_SLOT_WORK_POSITION = 10,
  HK_SLOT_WORK_WRITE = 11,
  HK_SLOT_CATALOG_CLOSE = 35,
  HK_SLOT_CAT_LIST_CLOSE = 36,
  HK_SLOT_CAT_ENTRY_CLOSE = 37,
  HK_SLOT_CAT_LIST = 120,
  HK_SLOT_CAT_LIST_NEXT = 122,
  HK_SLOT_CAT_DELETE = 127,
  HK_SLOT_CAT_ENTRY_OPEN = 132,
  HK_SLOT_CAT_RECORD_READ = 134,
  HK_SLOT_CAT_RECORD_WRITE = 139,
  HK_SLOT_CATALOG_OPEN = 142,
  HK_SLOT_MEMBER_QUERY = 600,  // of our own numbering
};

// ---- Libraries and catalogs --------------------------------------------------
//
// A library is a directory named by a library name (-L NAME=DIR; WORK is a
// fresh one); a blank name stands for WORK. A catalog is a directory of its
// library holding one file per entry; an entry holds records, each with a
// 16-bit type and a 32-bit length.

// A library is resolved by hkLibResolve (host/hkdataset.h). Bit 0x1000 of
// its flags marks a library whose stored matrix headers keep their type at
// byte 8; this host never sets it.
constexpr uint32_t HK_LIB_TYPE_AT_8 = 0x1000;

// Open modes of hkCatalogOpen: 8 opens for writing and makes the catalog
// when it does not exist; 1 opens an existing catalog for reading.
constexpr uint32_t HK_CAT_MODE_UPDATE = 8;
constexpr uint32_t HK_CAT_MODE_READ = 1;

// The catalog-open request, 368 bytes; bytes not named are zero.
struct HkCatalogOpenRequest {
  char library[8];     // blank padded
  int16_t memberLength;  // at most 32
  char member[32];     // blank padded
  uint8_t zero42[312 - 42];
  uint32_t mode;       // HK_CAT_MODE_*
  uint8_t zero316[368 - 316];
};
static_assert(sizeof(HkCatalogOpenRequest) == 368);
static_assert(offsetof(HkCatalogOpenRequest, memberLength) == 8);
static_assert(offsetof(HkCatalogOpenRequest, member) == 10);
static_assert(offsetof(HkCatalogOpenRequest, mode) == 312);

// Open modes of hkCatEntryOpen.
constexpr uint32_t HK_ENTRY_READ = 1;
constexpr uint32_t HK_ENTRY_WRITE = 2;

// An entry named in a catalog: the first 64 bytes of an entry-open request,
// and the record a listing fills for each entry. The delete request is one
// of these.
struct HkCatEntryName {
  void* catalog;        // the catalog handle
  int16_t nameLength;   // at most 32
  char name[32];
  char type[8];         // "MATRIX  " or "QMOD    "
  uint8_t zero50[14];
};
static_assert(sizeof(HkCatEntryName) == 64);
static_assert(offsetof(HkCatEntryName, nameLength) == 8);
static_assert(offsetof(HkCatEntryName, name) == 10);
static_assert(offsetof(HkCatEntryName, type) == 42);

// The entry-open request, 400 bytes; bytes not named are zero.
constexpr int32_t HK_ENTRY_DESC_MAX = 400 - 126;
struct HkCatEntryRequest {
  HkCatEntryName entry;
  uint8_t zero64[120 - 64];
  uint32_t mode;                // HK_ENTRY_*
  uint16_t descLength;          // when writing
  char desc[HK_ENTRY_DESC_MAX];  // when writing
};
static_assert(sizeof(HkCatEntryRequest) == 400);
static_assert(offsetof(HkCatEntryRequest, mode) == 120);
static_assert(offsetof(HkCatEntryRequest, descLength) == 124);
static_assert(offsetof(HkCatEntryRequest, desc) == 126);

// One record of an entry. Writing: all three set. Reading: data is the
// buffer and length its room; the host sets length and type. A record
// longer than the room is refused (HKRC_CAT_TOO_LONG, length = its length)
// and nothing is written into the buffer.
struct CatalogRecordDesc {
  void* data;
  uint32_t length;
  uint16_t type;
};
static_assert(sizeof(CatalogRecordDesc) == 16);
static_assert(offsetof(CatalogRecordDesc, length) == 8);
static_assert(offsetof(CatalogRecordDesc, type) == 12);

// Flags of hkCatEntryClose: keep what was written, or drop it.
constexpr int32_t HK_ENTRY_KEEP = 0;
constexpr int32_t HK_ENTRY_DISCARD = 1;

// Catalog statuses; callers compare them masked with HKRC_CAT_MASK.
constexpr uint32_t HKRC_CAT_MASK = 0x803FFFFFu;
constexpr int32_t HKRC_CAT_NO_LIBRARY = static_cast<int32_t>(0x8001C001u);  // the library is not assigned
constexpr int32_t HKRC_CAT_NO_CATALOG = static_cast<int32_t>(0x8001C002u);  // no such catalog
constexpr int32_t HKRC_CAT_READ_ONLY = static_cast<int32_t>(0x8001C003u);   // cannot be written
constexpr int32_t HKRC_CAT_BAD_NAME = static_cast<int32_t>(0x8001C004u);    // not a valid name
constexpr int32_t HKRC_CAT_DAMAGED = static_cast<int32_t>(0x8001C005u);     // a damaged entry
constexpr int32_t HKRC_CAT_NO_ENTRY = static_cast<int32_t>(0x8001C006u);    // no such entry
constexpr int32_t HKRC_CAT_TOO_LONG = static_cast<int32_t>(0x8001C007u);    // record above the room
constexpr int32_t HKRC_CAT_IO = static_cast<int32_t>(0x8001C008u);          // reading or writing failed
constexpr int32_t HKRC_CAT_NOT_ENTRY = static_cast<int32_t>(0x8001C009u);   // not a regular file
constexpr int32_t HKRC_CAT_LIST_END = 0x1C00F;                              // the listing is done
inline bool hkCatStatusIs(int32_t status, int32_t code) {
  return (static_cast<uint32_t>(status) & HKRC_CAT_MASK) == static_cast<uint32_t>(code);
}

// Status of a record read at the end of the file (masked with 0x803FFFFF).
constexpr int32_t HKRC_EOF = 0x801;
constexpr uint32_t HKRC_EOF_MASK = 0x803FFFFFu;
inline bool hkIsEof(int32_t status) {
  return (static_cast<uint32_t>(status) & HKRC_EOF_MASK) == static_cast<uint32_t>(HKRC_EOF);
}

// The open request of hkFileOpen: 40 bytes, three words set, the rest zero.
// kind 17 reads text records (lines, without their ends); kind 8 writes the
// whole file as one binary record. mode 1 reads, 2 writes; recordLength is
// the host's record length hint (text records are never cut to it).
struct HkFileOpenRequest {
  int32_t kind;
  int32_t mode;
  int32_t recordLength;
  uint8_t zero[28];
};
static_assert(sizeof(HkFileOpenRequest) == 40);
constexpr int32_t HK_FILE_TEXT = 17;
constexpr int32_t HK_FILE_BINARY = 8;
constexpr int32_t HK_FILE_READ = 1;
constexpr int64_t HK_FILE_MAX_TEXT_RECORD = 1 << 20;
constexpr int32_t HK_FILE_WRITE = 2;

// Statuses of a binary write (kind 8, mode 2), which only makes new files.
constexpr int32_t HK_ERR_FILE_EXISTS = -130;  // a file or directory of that name exists
constexpr int32_t HK_ERR_FILE_LINK = -131;    // the path names a symbolic link

// An open file: its first word points to its methods. A record handed out
// by readRecord stays valid until the next call on the handle.
struct HkFileHandle;
using HkFileReadRecordFn = int32_t(HkFileHandle* file, const char** record, int64_t* length);
using HkFileWriteRecordFn = int32_t(HkFileHandle* file, const char* record, int64_t length);
struct HkFileMethods {
  HkFileReadRecordFn* readRecord;   // 0, HKRC_EOF at the end, or a failure status
  HkFileWriteRecordFn* writeRecord;
};
struct HkFileHandle {
  const HkFileMethods* methods;
};

inline int32_t hkFileReadRecord(void* file, const char** record, int64_t* length) {
  auto* f = static_cast<HkFileHandle*>(file);
  return f->methods->readRecord(f, record, length);
}
inline int32_t hkFileWriteRecord(void* file, const char* record, int64_t length) {
  auto* f = static_cast<HkFileHandle*>(file);
  return f->methods->writeRecord(f, record, length);
}

using HkFilerefAssignFn = int32_t(const char* fileref, void* task, int32_t a, const char* path,
                                  int32_t pathLength, int32_t b);
using HkFileOpenFn = int32_t(void** file, const char* fileref8, void* task, const void* request);
using HkFileCloseFn = int32_t(void* file);
using HkCatalogOpenFn = int32_t(const HkCatalogOpenRequest* request, void** handle);
using HkCatalogCloseFn = int32_t(void* handle, int32_t zero);
using HkCatEntryOpenFn = int32_t(const HkCatEntryRequest* request, void** entry);
using HkCatRecordFn = int32_t(void* entry, CatalogRecordDesc* record);
using HkCatEntryCloseFn = int32_t(void* entry, int32_t flag);
using HkCatEntryListFn = int32_t(void* catalog, const char* type8, int32_t zero, void** listing);
using HkCatEntryNextFn = int32_t(void* listing, HkCatEntryName* entry, int32_t zero);
using HkCatEntryListCloseFn = int32_t(void* listing);
using HkCatDeleteFn = int32_t(const HkCatEntryName* entry, int32_t zero);
// Splits "library.member" (or "member") as a name of the given kind
// ("DATA    "): 0 with the part count, or a negative status.
using HkMemberQueryFn = int32_t(const char* text, int32_t length, const char* kind8, char* library8,
                                char* member32, int16_t* memberLength, int32_t* parts);
using HkWorkFileRewindFn = int32_t(void* file);
using HkWorkFileIoFn = int32_t(void* file, void* record, int64_t length);
using HkWorkFilePositionFn = int32_t(void* file, int64_t offset);

inline int32_t hkFilerefAssign(const char* fileref, void* task, int32_t a, const char* path,
                               int32_t pathLength, int32_t b) {
  return hkCall<HkFilerefAssignFn>(HK_SUPERVISOR, HK_SLOT_FILEREF_ASSIGN, fileref, task, a, path,
                                   pathLength, b);
}
inline int32_t hkFileOpen(void** file, const char* fileref8, void* task, const void* request) {
  return hkCall<HkFileOpenFn>(HK_SUPERVISOR, HK_SLOT_FILE_OPEN, file, fileref8, task, request);
}
inline int32_t hkFileClose(void* file) {
  return hkCall<HkFileCloseFn>(HK_SUPERVISOR, HK_SLOT_FILE_CLOSE, file);
}
inline int32_t hkCatalogOpen(const HkCatalogOpenRequest* request, void** handle) {
  return hkCall<HkCatalogOpenFn>(HK_FILE_IO, HK_SLOT_CATALOG_OPEN, request, handle);
}
inline int32_t hkCatalogClose(void* handle, int32_t zero) {
  return hkCall<HkCatalogCloseFn>(HK_FILE_IO, HK_SLOT_CATALOG_CLOSE, handle, zero);
}
inline int32_t hkCatEntryOpen(const HkCatEntryRequest* request, void** entry) {
  return hkCall<HkCatEntryOpenFn>(HK_FILE_IO, HK_SLOT_CAT_ENTRY_OPEN, request, entry);
}
inline int32_t hkCatRecordRead(void* entry, CatalogRecordDesc* record) {
  return hkCall<HkCatRecordFn>(HK_FILE_IO, HK_SLOT_CAT_RECORD_READ, entry, record);
}
inline int32_t hkCatRecordWrite(void* entry, CatalogRecordDesc* record) {
  return hkCall<HkCatRecordFn>(HK_FILE_IO, HK_SLOT_CAT_RECORD_WRITE, entry, record);
}
inline int32_t hkCatEntryClose(void* entry, int32_t flag) {
  return hkCall<HkCatEntryCloseFn>(HK_FILE_IO, HK_SLOT_CAT_ENTRY_CLOSE, entry, flag);
}
inline int32_t hkCatEntryList(void* catalog, const char* type8, int32_t zero, void** listing) {
  return hkCall<HkCatEntryListFn>(HK_FILE_IO, HK_SLOT_CAT_LIST, catalog, type8, zero, listing);
}
inline int32_t hkCatEntryNext(void* listing, HkCatEntryName* entry, int32_t zero) {
  return hkCall<HkCatEntryNextFn>(HK_FILE_IO, HK_SLOT_CAT_LIST_NEXT, listing, entry, zero);
}
inline int32_t hkCatEntryListClose(void* listing) {
  return hkCall<HkCatEntryListCloseFn>(HK_FILE_IO, HK_SLOT_CAT_LIST_CLOSE, listing);
}
inline int32_t hkCatCall127(const HkCatEntryName* entry, int32_t zero) {
  return hkCall<HkCatDeleteFn>(HK_FILE_IO, HK_SLOT_CAT_DELETE, entry, zero);
}
inline int32_t hkMemberQuery(const char* text, int32_t length, const char* kind8, char* library8,
                             char* member32, int16_t* memberLength, int32_t* parts) {
  return hkCall<HkMemberQueryFn>(HK_FILE_IO, HK_SLOT_MEMBER_QUERY, text, length, kind8, library8,
                                 member32, memberLength, parts);
}
// hkWorkFileOpen and hkWorkFileClose: host/hkdataset.h.
inline int32_t hkWorkFileRewind(void* file) {
  return hkCall<HkWorkFileRewindFn>(HK_FILE_IO, HK_SLOT_WORK_REWIND, file);
}
inline int32_t hkWorkFileRead(void* file, void* record, int64_t length) {
  return hkCall<HkWorkFileIoFn>(HK_FILE_IO, HK_SLOT_WORK_READ, file, record, length);
}
// Positions a work file at a byte offset for the next read or write; an
// offset past the end fails.
inline int32_t hkWorkFilePosition(void* file, int64_t offset) {
  return hkCall<HkWorkFilePositionFn>(HK_FILE_IO, HK_SLOT_WORK_POSITION, file, offset);
}
inline int32_t hkWorkFileWrite(void* file, void* record, int64_t length) {
  return hkCall<HkWorkFileIoFn>(HK_FILE_IO, HK_SLOT_WORK_WRITE, file, record, length);
}
