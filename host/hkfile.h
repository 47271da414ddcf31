// Files, filerefs, work files and catalogs.
//
// A fileref is a name of 1 to 8 characters (letters, digits, underscores,
// not starting with a digit; compared without case) that stands for a
// physical path. hkFileOpen opens the file of a fileref and hands out a
// file handle whose methods read or write it record by record.
#pragma once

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
  HK_SLOT_WORK_WRITE = 11,
  HK_SLOT_CATALOG_CLOSE = 35,
  HK_SLOT_CATALOG_OPEN = 142,
};

// Request of hkCatalogOpen.
struct HkCatalogRequest {
  char library[8];    // blank padded
  int16_t nameLength; // at most 32
  char name[32];      // blank padded
  uint8_t flag;
  uint8_t pad[5];
  void* handle;       // out: the open catalog
};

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
using HkCatalogOpenFn = int32_t(HkCatalogRequest* request);
using HkCatalogCloseFn = int32_t(void* handle);
using HkWorkFileRewindFn = int32_t(void* file);
using HkWorkFileIoFn = int32_t(void* file, void* record, int64_t length);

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
inline int32_t hkCatalogOpen(HkCatalogRequest* request) {
  return hkCall<HkCatalogOpenFn>(HK_FILE_IO, HK_SLOT_CATALOG_OPEN, request);
}
inline int32_t hkCatalogClose(void* handle) {
  return hkCall<HkCatalogCloseFn>(HK_FILE_IO, HK_SLOT_CATALOG_CLOSE, handle);
}
// hkWorkFileOpen and hkWorkFileClose: host/hkdataset.h.
inline int32_t hkWorkFileRewind(void* file) {
  return hkCall<HkWorkFileRewindFn>(HK_FILE_IO, HK_SLOT_WORK_REWIND, file);
}
inline int32_t hkWorkFileRead(void* file, void* record, int64_t length) {
  return hkCall<HkWorkFileIoFn>(HK_FILE_IO, HK_SLOT_WORK_READ, file, record, length);
}
inline int32_t hkWorkFileWrite(void* file, void* record, int64_t length) {
  return hkCall<HkWorkFileIoFn>(HK_FILE_IO, HK_SLOT_WORK_WRITE, file, record, length);
}
