// Directories, file deletion, library assignment and path texts.
//
// Paths may separate their components with '\' or '/': every service here,
// and the fileref services, take both alike.
#pragma once

#include <cstdint>

#include "host/hkcall.h"
#include "host/hksupervisor.h"

enum HkDirSlot : int {
  HK_SLOT_DIR_CREATE = 660,       // component 48, of our own numbering
  HK_SLOT_DIR_OPEN = 661,
  HK_SLOT_DIR_CLOSE = 662,
  HK_SLOT_FILE_DELETE = 663,
  HK_SLOT_FILEREF_CLEAR = 664,
  HK_SLOT_LIBRARY_ASSIGN = 103,
  HK_SLOT_PATH_ABSOLUTE = 128,    // component 1
  HK_SLOT_FILE_INFO = 665,        // component 48
  HK_SLOT_LOWCASE = 666,
  HK_SLOT_PATH_OPEN = 240,        // component 39
};

// Statuses of the directory services.
constexpr int32_t HKRC_EXISTS = 4142;                                   // the directory exists already
constexpr int32_t HKRC_NO_PATH = static_cast<int32_t>(0x80001006u);     // no such file or directory
constexpr int32_t HKRC_NOT_EMPTY = static_cast<int32_t>(0x80001007u);   // the directory is not empty
constexpr int32_t HKRC_BAD_PATH = static_cast<int32_t>(0x80001008u);    // not a valid path or component

// One entry of a directory listing (hkDirOpen with HK_DIR_LIST).
struct HkDirEntry {
  HkDirEntry* next;
  const char* name;
  int32_t nameLength;
  int32_t isFile;  // nonzero for anything that is not a real directory (links included)
};

// Flags of hkDirOpen: 0 only tests that the directory exists (nothing is
// left open); HK_DIR_LIST lists it.
constexpr int32_t HK_DIR_TEST = 0;
constexpr int32_t HK_DIR_LIST = 4;

// Makes the directory `name` (one component: no separator, not "." or
// "..") in `parent`; *path receives the new directory's full path (valid
// until the next call). 0, HKRC_EXISTS, HKRC_NO_PATH when the parent does
// not exist, or a failure status.
using HkDirCreateFn = int32_t(const char** path, int32_t* pathLength, const char* parent, int32_t parentLength,
                              const char* name, int32_t nameLength, int32_t zero, void* task);
// Tests or lists a directory: 0, HKRC_NO_PATH, or a failure status. A
// listing (entries in no particular order) is released by hkDirClose.
using HkDirOpenFn = int32_t(const char* path, int32_t length, void* task, int32_t flags, HkDirEntry** listing,
                            int32_t* count);
using HkDirCloseFn = int32_t(HkDirEntry* listing, void* task);
// Deletes a file, a link (never what it points to) or an empty directory.
using HkFileDeleteFn = int32_t(const char* path, int32_t length, void* task);
using HkFilerefClearFn = int32_t(const char* fileref, void* task);
// Assigns a library reference (8 characters, blank-padded) to a directory.
using HkLibraryAssignFn = int32_t(void* task, const char* libref8, const char* engine8, const char* path,
                                  int32_t length, int32_t zero, int32_t zero2);
// The absolute path of a path text (valid until the next call).
using HkPathAbsoluteFn = int32_t(const char* text, int32_t length, const char** path, int32_t* pathLength,
                                 void* task);
// Reads a leading unsigned decimal number: 0 with the characters used and
// the value, nonzero when the text does not begin with a digit.
using HkFileInfoFn = int32_t(const char* text, int32_t length, int32_t zero, int32_t* used, int64_t* value);
using HkLowcaseFn = void(char* text, int32_t length);
// The physical path of a fileref (valid until the next call): 0, or a status.
using HkPathOpenFn = int32_t(const char* fileref, int32_t length, const char** path, int32_t* pathLength,
                             void* task);

inline int32_t hkDirCreate(const char** path, int32_t* pathLength, const char* parent, int32_t parentLength,
                           const char* name, int32_t nameLength, int32_t zero, void* task) {
  return hkCall<HkDirCreateFn>(HK_FILE_IO, HK_SLOT_DIR_CREATE, path, pathLength, parent, parentLength, name,
                               nameLength, zero, task);
}
inline int32_t hkDirOpen(const char* path, int32_t length, void* task, int32_t flags, HkDirEntry** listing,
                         int32_t* count) {
  return hkCall<HkDirOpenFn>(HK_FILE_IO, HK_SLOT_DIR_OPEN, path, length, task, flags, listing, count);
}
inline int32_t hkDirClose(HkDirEntry* listing, void* task) {
  return hkCall<HkDirCloseFn>(HK_FILE_IO, HK_SLOT_DIR_CLOSE, listing, task);
}
inline int32_t hkFileDelete(const char* path, int32_t length, void* task) {
  return hkCall<HkFileDeleteFn>(HK_FILE_IO, HK_SLOT_FILE_DELETE, path, length, task);
}
inline int32_t hkFilerefClear(const char* fileref, void* task) {
  return hkCall<HkFilerefClearFn>(HK_FILE_IO, HK_SLOT_FILEREF_CLEAR, fileref, task);
}
inline int32_t hkFileCall103(void* task, const char* libref8, const char* engine8, const char* path,
                             int32_t length, int32_t zero, int32_t zero2) {
  return hkCall<HkLibraryAssignFn>(HK_FILE_IO, HK_SLOT_LIBRARY_ASSIGN, task, libref8, engine8, path, length,
                                   zero, zero2);
}
inline int32_t hkRuntimeCall128(const char* text, int32_t length, const char** path, int32_t* pathLength,
                                void* task) {
  return hkCall<HkPathAbsoluteFn>(HK_RUNTIME, HK_SLOT_PATH_ABSOLUTE, text, length, path, pathLength, task);
}
inline int32_t hkFileInfo(const char* text, int32_t length, int32_t zero, int32_t* used, int64_t* value) {
  return hkCall<HkFileInfoFn>(HK_FILE_IO, HK_SLOT_FILE_INFO, text, length, zero, used, value);
}
inline void hkLowcase(char* text, int32_t length) { hkCall<HkLowcaseFn>(HK_FILE_IO, HK_SLOT_LOWCASE, text, length); }
inline int32_t hkPathOpen240(const char* fileref, int32_t length, const char** path, int32_t* pathLength,
                             void* task) {
  return hkCall<HkPathOpenFn>(HK_SUPERVISOR, HK_SLOT_PATH_OPEN, fileref, length, path, pathLength, task);
}
