// Files, filerefs, work files and catalogs. The areas behind them come with
// the storage and file issues; until then each answers HK_ERR_NOT_AVAILABLE.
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

using HkFilerefAssignFn = int32_t(const char* fileref, void* task, int32_t a, const char* path,
                                  int32_t pathLength, int32_t b);
using HkFileOpenFn = int32_t(void** file, const char* fileref8, void* task, const void* request);
using HkFileCloseFn = int32_t(void* file);
using HkCatalogOpenFn = int32_t(HkCatalogRequest* request);
using HkCatalogCloseFn = int32_t(void* handle);
using HkWorkFileOpenFn = int32_t(void** file, int64_t recordLength);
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
inline int32_t hkWorkFileOpen(void** file, int64_t recordLength) {
  return hkCall<HkWorkFileOpenFn>(HK_FILE_IO, HK_SLOT_WORK_OPEN, file, recordLength);
}
inline int32_t hkWorkFileRewind(void* file) {
  return hkCall<HkWorkFileRewindFn>(HK_FILE_IO, HK_SLOT_WORK_REWIND, file);
}
inline int32_t hkWorkFileRead(void* file, void* record, int64_t length) {
  return hkCall<HkWorkFileIoFn>(HK_FILE_IO, HK_SLOT_WORK_READ, file, record, length);
}
inline int32_t hkWorkFileWrite(void* file, void* record, int64_t length) {
  return hkCall<HkWorkFileIoFn>(HK_FILE_IO, HK_SLOT_WORK_WRITE, file, record, length);
}
