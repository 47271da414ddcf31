// The data set engine as the deliverables see it: members of libraries,
// opened into handles; variables; observations read and written through
// cursors, transfers and read descriptors; member lists; work files.
//
// Services of one number keep that slot of their component (hkDsCall24 is
// slot 24 of HK_DATASET, hkDsIdxCall18 slot 18 of HK_DS_INDEX); the named
// services have slots of our own numbering. Every call returns 0 when done,
// a negative status when it failed and a positive one for a warning;
// hkStatusReport (0, status) writes a status's text with the member or
// variable it was about.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/hkcall.h"
#include "host/hkfile.h"

// Statuses the callers test.
enum HkDsStatus : int32_t {
  HKRC_DS_EOF = 0x801,                                           // end of data (masked, HKRC_EOF_MASK)
  HKRC_VAR_HIDDEN = 0x1F874,                                     // hidden by KEEP= or DROP=
  HKRC_VAR_NOT_FOUND = static_cast<int32_t>(0x8001F82Du),        // no such variable
  HKRC_NO_MEMBER = static_cast<int32_t>(0x80003809u),            // no such member
  HKRC_MEMBER_EXISTS = static_cast<int32_t>(0x80403809u),        // rename target exists
  HKRC_BAD_VARNAME = static_cast<int32_t>(0x8001F809u),          // bad or duplicate variable name
  HKRC_INDEX_BUSY = static_cast<int32_t>(0x8001F84Fu),           // index call refused
  // The engine's own statuses.
  HKRC_DS_BAD_NAME = static_cast<int32_t>(0x8001F901u),          // library or member name refused
  HKRC_DS_NO_LIBRARY = static_cast<int32_t>(0x8001F902u),        // the library is not assigned
  HKRC_DS_DAMAGED = static_cast<int32_t>(0x8001F903u),           // the member file is damaged
  HKRC_DS_LOCKED = static_cast<int32_t>(0x8001F904u),            // another process holds the member
  HKRC_DS_IN_USE = static_cast<int32_t>(0x8001F905u),            // open in this process in a conflicting way
  HKRC_DS_DELETED = static_cast<int32_t>(0x8001F906u),           // the observation was deleted
  HKRC_DS_NO_OBS = static_cast<int32_t>(0x8001F907u),            // no observation of that number
  HKRC_DS_BAD_OPTION = static_cast<int32_t>(0x8001F908u),        // a data set option is refused
  HKRC_DS_PASSWORD = static_cast<int32_t>(0x8001F909u),          // password options are not supported
  HKRC_DS_BAD_ATTR = static_cast<int32_t>(0x8001F90Au),          // no such attribute
  HKRC_DS_MODE = static_cast<int32_t>(0x8001F90Bu),              // not allowed in the handle's open mode
  HKRC_DS_IO = static_cast<int32_t>(0x8001F90Cu),                // reading or writing the file failed
  HKRC_DS_BAD_CALL = static_cast<int32_t>(0x8001F90Du),          // an invalid argument
  // A variable's type or length refused: the status of a refused name, so
  // that CREATE fails as a statement and the step goes on.
  HKRC_DS_BAD_VARDEF = HKRC_BAD_VARNAME,
  HKRC_DS_NO_CURRENT = static_cast<int32_t>(0x8001F90Fu),        // no current observation
  HKRC_DS_EXCLUDED = static_cast<int32_t>(0x8001F910u),          // the standing WHERE clause excludes it
  HKRC_DS_TOO_LARGE = static_cast<int32_t>(0x8001F911u),         // a heap or work file refused the size
  HKRC_DS_WHERE = static_cast<int32_t>(0x8001F912u),             // a WHERE expression is refused
  HKRC_DS_UNDO = static_cast<int32_t>(0x8001F913u),              // an unfinished update's journal cannot be applied
};

// Open flags of the name record (the low bits choose the mode).
constexpr uint32_t HK_DS_OPEN_INPUT = 0x4000001;
constexpr uint32_t HK_DS_OPEN_UPDATE = 0x14000008;
constexpr uint32_t HK_DS_OPEN_OUTPUT = 0x4000002;
constexpr uint32_t HK_DS_OPEN_SEQUENTIAL = 0x3000001;
constexpr uint32_t HK_DS_OPEN_INDEXING = 0x1c000008;
constexpr uint32_t HK_DS_MODE_BITS = 0xF;

// The name record (open specification): library, member, access, open
// flags, and the option text hkDsSpec checked. A blank library is chosen
// by the engine (WORK) and written back.
struct HkDsName {
  char library[8];         // blank padded
  int16_t memberLength;    // 1 to 32
  char member[32];         // blank padded
  char memberType[8];      // "DATA    " or blanks
  uint8_t pad0[2];
  int32_t access;          // 2 read and write, 8 read only
  uint32_t openFlags;
  int32_t optionMode;      // mode given to hkDsSpec (1 input, 2 output, 3 update), 0 none
  int32_t optionLength;
  char options[1024];      // the option text, not NUL-terminated
  // Attributes a new version takes from its caller (PURGE): label (48),
  // encoding (72), type (13); zero when not given.
  int16_t labelLength;
  char label[256];
  char type[8];
  int32_t encoding;
};
static_assert(offsetof(HkDsName, memberLength) == 8);
static_assert(offsetof(HkDsName, member) == 10);
static_assert(offsetof(HkDsName, memberType) == 42);

// Variable information: what hkVarInfo reports and what hkDsCreate prepares
// for a new variable.
struct HkDsVarInfo {
  int16_t nameLength;
  char name[32];
  uint8_t type;            // 1 numeric, 2 character
  uint8_t indexMark;       // bit 0: the variable has an index
  int32_t length;          // numeric 3 to 8, character 1 to 32767
  int32_t offset;          // in the observation record
  int32_t number;          // from 1
  int32_t lengthOffset;    // varying-length variables: never used here
  int32_t maxLength;
  int16_t labelLength;
  char label[256];
  int16_t formatNameLength;
  char formatName[32];
  int16_t formatWidth;
  int16_t formatDecimals;
  uint32_t formatCode;     // HkFormatCode
  int16_t informatNameLength;
  char informatName[32];
  int16_t informatWidth;
  int16_t informatDecimals;
  int16_t formattedWidth;  // width of the formatted value
  uint8_t varying;         // 1 for a varying-length variable: always 0 here
  uint8_t pad[5];
};

// Variable types.
constexpr uint8_t HK_DS_NUMERIC = 1;
constexpr uint8_t HK_DS_CHARACTER = 2;

// The open handle. Its first word points to its methods: the read routine
// (request 11 of a cursor) and the append routine.
struct DsObsCursor;
struct HkDsHandle;
using HkDsCursorFn = int32_t(DsObsCursor* cursor);
struct HkDsMethods {
  HkDsCursorFn* read;    // the next observation through the cursor
  HkDsCursorFn* append;  // appends the handle's observation area
};
struct HkDsHandle {
  const HkDsMethods* methods;
};

// The observation cursor: its first word is the engine handle.
struct DsObsCursor {
  HkDsHandle* handle;     // 0
  int64_t directAccess;   // 8: attribute 25, copied in before a read by number
  int64_t delivered;      // 16: observation number the last read delivered
  int64_t current;        // 24: current observation number
  uint32_t flags;         // 32: HK_CURSOR_COUNT asks the engine to count the read
  int32_t request;        // 36
  int64_t count;          // 40: reads counted
  uint64_t spare[3];
};
static_assert(offsetof(DsObsCursor, directAccess) == 8);
static_assert(offsetof(DsObsCursor, current) == 24);
static_assert(offsetof(DsObsCursor, flags) == 32);
static_assert(offsetof(DsObsCursor, request) == 36);

constexpr uint32_t HK_CURSOR_COUNT = 0x40;
enum HkCursorRequest : int32_t {
  HK_CURSOR_RESTART = 1,
  HK_CURSOR_BY_NUMBER = 4,
  HK_CURSOR_LOCATE = 7,
  HK_CURSOR_NEXT = 11,
};

// A label cell of attributes 14 and 48.
struct HkDsLabel {
  int16_t length;
  char text[256];
};

// Attribute codes.
enum HkDsAttrCode : int32_t {
  HK_DSA_VARS = 1,
  HK_DSA_SLOTS = 2,
  HK_DSA_LIVE = 3,
  HK_DSA_DELETED = 5,
  HK_DSA_TYPE = 13,        // char[8]
  HK_DSA_LABEL = 14,       // HkDsLabel
  HK_DSA_NUMBERS = 17,     // observation numbers usable
  HK_DSA_RECORD = 18,      // address of the current observation's record (void*)
  HK_DSA_RECLEN = 19,
  HK_DSA_DIRECT = 25,
  HK_DSA_PRESET33 = 33,    // takes the preset value of its cell
  HK_DSA_LARGE = 35,
  HK_DSA_HAD_INDEXES = 38,
  HK_DSA_NO_DIRECT = 40,
  HK_DSA_MEMTYPE = 46,     // char[8]
  HK_DSA_LABEL48 = 48,     // HkDsLabel
  HK_DSA_LONGEST = 67,
  HK_DSA_ENCODING = 72,
  HK_DSA_VARYING = 90,
  HK_DSA_VARCOUNT = 95,
};

// A member list (hkDsMemberList): names in order of their bytes.
struct HkDsMemberEntry {
  int16_t length;
  char name[32];
};
struct HkDsMemberList {
  int32_t count;
  int32_t pad;
  HkDsMemberEntry* entries;
};

// A library record for hkLibResolve: a blank library is the default one
// (WORK); the record receives the library's directory and its flags.
struct HkLibRecord {
  char library[8];
  uint32_t flags;           // HK_LIB_SEQUENTIAL
  int32_t pathLength;
  char path[1024];          // the directory, not NUL-terminated
};
constexpr uint32_t HK_LIB_SEQUENTIAL = 0x200;

// The work-file request: 280 bytes.
struct HkWorkFileRequest {
  char library[8];          // 0: "WORK    "
  char member[32];          // 8: the caller's name for the file
  char memberType[8];       // 40: "UTILITY "
  uint8_t reserved[56];     // 48
  char* nameOut;            // 104: receives the file's own name (may be null)
  int32_t nameCapacity;     // 112
  int32_t nameLength;       // 116: out
  uint32_t flags;           // 120: HK_WORK_WRITE or HK_WORK_READ
  uint8_t reserved2[156];
};
static_assert(sizeof(HkWorkFileRequest) == 280);
static_assert(offsetof(HkWorkFileRequest, nameOut) == 104);
static_assert(offsetof(HkWorkFileRequest, flags) == 120);
constexpr uint32_t HK_WORK_WRITE = 0x2000002;
constexpr uint32_t HK_WORK_READ = 0x2000001;

enum HkDataSetSlot : int {
  // HK_DATASET: numbered calls keep their numbers.
  HK_SLOT_DS_CALL12 = 12,     // read by number through the cursor
  HK_SLOT_DS_CALL20 = 20,     // a variable's value as text
  HK_SLOT_DS_CALL24 = 24,     // set a variable of the current observation
  HK_SLOT_DS_CALL68 = 68,     // bind every variable of a source handle
  HK_SLOT_DS_CALL71 = 71,     // a transfer
  HK_SLOT_DS_CALL97 = 97,     // delete a member
  HK_SLOT_DS_CALL153 = 153,   // define a variable (long form)
  HK_SLOT_DS_SPEC = 500,
  HK_SLOT_DS_OPEN = 501,
  HK_SLOT_DS_CLOSE = 502,
  HK_SLOT_DS_RELEASE = 503,
  HK_SLOT_DS_MODE_SET = 504,
  HK_SLOT_DS_REWIND = 505,
  HK_SLOT_DS_ATTR = 506,
  HK_SLOT_DS_VAR_COUNT = 507,
  HK_SLOT_DS_VAR_INFO = 508,
  HK_SLOT_DS_VAR_FIND = 509,
  HK_SLOT_DS_VAR_VALUE = 510,
  HK_SLOT_DS_CREATE = 511,
  HK_SLOT_DS_VAR_ADD = 512,
  HK_SLOT_DS_CREATE_END = 513,
  HK_SLOT_DS_OBS_WRITE = 514,
  HK_SLOT_DS_OBS_FETCH = 515,
  HK_SLOT_DS_VAR_DESCR = 516,
  HK_SLOT_DS_VAR_READ = 517,
  HK_SLOT_DS_VAR_DONE = 518,
  HK_SLOT_DS_OBS_READ_AT = 519,
  HK_SLOT_DS_REC_FREE = 520,
  HK_SLOT_DS_TEST = 521,
  HK_SLOT_DS_FREE = 522,
  HK_SLOT_DS_DROP = 523,
  HK_SLOT_VAR_FORMAT = 524,
  HK_SLOT_HANDLE_ATTACH = 525,
  HK_SLOT_DS_MEMBER_LIST = 526,
  HK_SLOT_MEMBER_LIST_CLOSE = 527,
  HK_SLOT_DS_INDEX_INFO = 528,
  HK_SLOT_DS_READ_MANY = 529,  // read-next and read-at of many observations
  // HK_DS_INDEX.
  HK_SLOT_IDX_CALL14 = 14,    // delete the current observation
  HK_SLOT_IDX_CALL18 = 18,    // rewrite the current observation
  // HK_LIB_LIST.
  HK_SLOT_LIBLIST_CALL14 = 14,  // rename a member
  // HK_KERNEL.
  HK_SLOT_KERNEL_CALL318 = 318,  // widen a shortened number
  // HK_FILE_IO.
  HK_SLOT_LIB_RESOLVE = 40,
  HK_SLOT_WORK_CLOSE = 12,
};

using HkDsSpecFn = int32_t(int32_t mode, const char* text, HkDsName* name, int32_t one);
using HkDsOpenFn = int32_t(HkDsHandle** handle, HkDsName* name);
using HkDsHandleFn = int32_t(HkDsHandle* handle);
using HkDsHandleIntFn = int32_t(HkDsHandle* handle, int32_t value);
using HkDsModeSetFn = int32_t(HkDsHandle* handle, uint32_t flags);
using HkDsAttrFn = int32_t(HkDsHandle* handle, int32_t code, void* cell);
using HkDsVarCountFn = int32_t(HkDsHandle* handle, int32_t* count);
using HkVarInfoFn = int32_t(HkDsHandle* handle, int32_t number, HkDsVarInfo* info);
using HkDsVarFindFn = int32_t(HkDsHandle* handle, const char* name, int32_t length, int32_t* number,
                              int32_t zero);
using HkDsVarValueFn = int32_t(HkDsHandle* handle, int32_t number, double* value);
using HkDsCall20Fn = int32_t(HkDsHandle* handle, int32_t number, int32_t width, char* text);
using HkDsCall24Fn = int32_t(HkDsHandle* handle, int32_t number, const void* value, int32_t length);
using HkDsCall71Fn = int32_t(HkDsHandle* handle, int32_t count, int32_t mode, void** transfer);
using HkDsCreateFn = int32_t(HkDsVarInfo* description);
using HkDsVarAddFn = int32_t(void* transfer, const HkDsVarInfo* description, int64_t offset,
                             void* address, int32_t length, int32_t a, int32_t b);
using HkDsCall153Fn = int32_t(void* transfer, const HkDsVarInfo* description, int64_t offset,
                              void* address, int32_t length, int32_t a, int32_t b,
                              int64_t lengthOffset, int32_t c, int32_t lengthWidth);
using HkDsTransferFn = int32_t(void* transfer);
using HkDsObsFetchFn = int32_t(void* transfer, const void* buffer);
using HkDsCall68Fn = int32_t(void* transfer, HkDsHandle* source, int32_t a, int32_t b, int32_t c);
using HkDsVarDescrFn = int32_t(HkDsHandle* handle, int32_t count, void** descriptor);
using HkDsVarReadFn = int32_t(void* descriptor, int32_t number, int64_t offset, void* address,
                              int32_t width, int32_t mode, int32_t a, int32_t b);
using HkDsDescrFn = int32_t(void* descriptor);
using HkDsObsReadAtFn = int32_t(void* descriptor, void* buffer);
using HkDsReadManyFn = int32_t(DsObsCursor* cursor, void* descriptor, void* records, int64_t stride, int64_t max,
                               int64_t* got, int32_t* readStatus);
using HkDsCursorCallFn = int32_t(DsObsCursor* cursor);
using HkVarFormatFn = int32_t(DsObsCursor* cursor, int32_t code, int32_t mode);
using HkHandleAttachFn = int32_t(HkDsHandle* handle, int32_t code, const int32_t* list, int32_t count);
using HkDsMemberListFn = int32_t(void* task, const char* library, const char* memberType, int32_t zero,
                                 HkDsMemberList** list);
using HkMemberListCloseFn = int32_t(HkDsMemberList* list);
using HkDsIndexInfoFn = int32_t(HkDsHandle* handle, void** list);
using HkDsCall97Fn = int32_t(void* task, const char* library, const HkDsName* name, int32_t zero,
                             int32_t flag);
using HkLibListCall14Fn = int32_t(void* task, const HkDsName* from, const HkDsName* to, int32_t a,
                                  int32_t b, int32_t flag);
using HkKernelCall318Fn = int32_t(const void* field, int32_t length, double* value);
using HkLibResolveFn = int32_t(void* task, HkLibRecord* record);
using HkWorkFileOpenReqFn = int32_t(void** file, HkWorkFileRequest* request);
using HkWorkFileCloseFn = int32_t(void* file, int32_t remove);

inline int32_t hkDsSpec(int32_t mode, const char* text, HkDsName* name, int32_t one) {
  return hkCall<HkDsSpecFn>(HK_DATASET, HK_SLOT_DS_SPEC, mode, text, name, one);
}
inline int32_t hkDsOpen(HkDsHandle** handle, HkDsName* name) {
  return hkCall<HkDsOpenFn>(HK_DATASET, HK_SLOT_DS_OPEN, handle, name);
}
// 0 keeps what the handle wrote, 1 discards it.
inline int32_t hkDsClose(HkDsHandle* handle, int32_t discard) {
  return hkCall<HkDsHandleIntFn>(HK_DATASET, HK_SLOT_DS_CLOSE, handle, discard);
}
inline int32_t hkDsRelease(HkDsHandle* handle) {
  return hkCall<HkDsHandleFn>(HK_DATASET, HK_SLOT_DS_RELEASE, handle);
}
inline int32_t hkDsModeSet(HkDsHandle* handle, uint32_t flags) {
  return hkCall<HkDsModeSetFn>(HK_DATASET, HK_SLOT_DS_MODE_SET, handle, flags);
}
inline int32_t hkDsRewind(HkDsHandle* handle) {
  return hkCall<HkDsHandleFn>(HK_DATASET, HK_SLOT_DS_REWIND, handle);
}
inline int32_t hkDsDrop(HkDsHandle* handle) {
  return hkCall<HkDsHandleFn>(HK_DATASET, HK_SLOT_DS_DROP, handle);
}
inline int32_t hkDsAttr(HkDsHandle* handle, int32_t code, void* cell) {
  return hkCall<HkDsAttrFn>(HK_DATASET, HK_SLOT_DS_ATTR, handle, code, cell);
}
inline int32_t hkDsVarCount(HkDsHandle* handle, int32_t* count) {
  return hkCall<HkDsVarCountFn>(HK_DATASET, HK_SLOT_DS_VAR_COUNT, handle, count);
}
inline int32_t hkVarInfo(HkDsHandle* handle, int32_t number, HkDsVarInfo* info) {
  return hkCall<HkVarInfoFn>(HK_DATASET, HK_SLOT_DS_VAR_INFO, handle, number, info);
}
inline int32_t hkDsVarFind(HkDsHandle* handle, const char* name, int32_t length, int32_t* number,
                           int32_t zero) {
  return hkCall<HkDsVarFindFn>(HK_DATASET, HK_SLOT_DS_VAR_FIND, handle, name, length, number, zero);
}
inline int32_t hkDsVarValue(HkDsHandle* handle, int32_t number, double* value) {
  return hkCall<HkDsVarValueFn>(HK_DATASET, HK_SLOT_DS_VAR_VALUE, handle, number, value);
}
// The value of a variable of the current observation as text of `width`
// bytes: a character value as it is (the lesser of width and its length),
// a number formatted.
inline int32_t hkDsCall20(HkDsHandle* handle, int32_t number, int32_t width, char* text) {
  return hkCall<HkDsCall20Fn>(HK_DATASET, HK_SLOT_DS_CALL20, handle, number, width, text);
}
inline int32_t hkDsCall24(HkDsHandle* handle, int32_t number, const void* value, int32_t length) {
  return hkCall<HkDsCall24Fn>(HK_DATASET, HK_SLOT_DS_CALL24, handle, number, value, length);
}
inline int32_t hkDsCall71(HkDsHandle* handle, int32_t count, int32_t mode, void** transfer) {
  return hkCall<HkDsCall71Fn>(HK_DATASET, HK_SLOT_DS_CALL71, handle, count, mode, transfer);
}
inline int32_t hkDsCreate(HkDsVarInfo* description) {
  return hkCall<HkDsCreateFn>(HK_DATASET, HK_SLOT_DS_CREATE, description);
}
// On a transfer of a handle whose variables are being defined: defines the
// variable of the description (offset, address and length unused; the
// description's length, or `length` when it has none). On any other
// transfer: binds the variable the description numbers to the field at
// offset (or address) of the caller's buffer, `length` bytes wide.
inline int32_t hkDsVarAdd(void* transfer, const HkDsVarInfo* description, int64_t offset = 0,
                          void* address = nullptr, int32_t length = 0, int32_t a = 0, int32_t b = 0) {
  return hkCall<HkDsVarAddFn>(HK_DATASET, HK_SLOT_DS_VAR_ADD, transfer, description, offset, address,
                              length, a, b);
}
inline int32_t hkDsCall153(void* transfer, const HkDsVarInfo* description, int64_t offset, void* address,
                           int32_t length, int32_t a, int32_t b, int64_t lengthOffset, int32_t c,
                           int32_t lengthWidth) {
  return hkCall<HkDsCall153Fn>(HK_DATASET, HK_SLOT_DS_CALL153, transfer, description, offset, address,
                               length, a, b, lengthOffset, c, lengthWidth);
}
inline int32_t hkDsCreateEnd(void* transfer) {
  return hkCall<HkDsTransferFn>(HK_DATASET, HK_SLOT_DS_CREATE_END, transfer);
}
// Closes a transfer (definitions not ended are dropped).
inline int32_t hkDsObsWrite(void* transfer) {
  return hkCall<HkDsTransferFn>(HK_DATASET, HK_SLOT_DS_OBS_WRITE, transfer);
}
inline int32_t hkDsObsFetch(void* transfer, const void* buffer) {
  return hkCall<HkDsObsFetchFn>(HK_DATASET, HK_SLOT_DS_OBS_FETCH, transfer, buffer);
}
inline int32_t hkDsCall68(void* transfer, HkDsHandle* source, int32_t a, int32_t b, int32_t c) {
  return hkCall<HkDsCall68Fn>(HK_DATASET, HK_SLOT_DS_CALL68, transfer, source, a, b, c);
}
inline int32_t hkDsVarDescr(HkDsHandle* handle, int32_t count, void** descriptor) {
  return hkCall<HkDsVarDescrFn>(HK_DATASET, HK_SLOT_DS_VAR_DESCR, handle, count, descriptor);
}
// Mode 8 the raw value (a number widened to a double), 4 the formatted text.
inline int32_t hkDsVarRead(void* descriptor, int32_t number, int64_t offset, void* address,
                           int32_t width, int32_t mode, int32_t a, int32_t b) {
  return hkCall<HkDsVarReadFn>(HK_DATASET, HK_SLOT_DS_VAR_READ, descriptor, number, offset, address,
                               width, mode, a, b);
}
inline int32_t hkDsVarDone(void* descriptor) {
  return hkCall<HkDsDescrFn>(HK_DATASET, HK_SLOT_DS_VAR_DONE, descriptor);
}
inline int32_t hkDsObsReadAt(void* descriptor, void* buffer) {
  return hkCall<HkDsObsReadAtFn>(HK_DATASET, HK_SLOT_DS_OBS_READ_AT, descriptor, buffer);
}
inline int32_t hkDsRecFree(void* descriptor) {
  return hkCall<HkDsDescrFn>(HK_DATASET, HK_SLOT_DS_REC_FREE, descriptor);
}
inline int32_t hkDsCall12(DsObsCursor* cursor) {
  return hkCall<HkDsCursorCallFn>(HK_DATASET, HK_SLOT_DS_CALL12, cursor);
}
inline int32_t hkDsTest(DsObsCursor* cursor) {
  return hkCall<HkDsCursorCallFn>(HK_DATASET, HK_SLOT_DS_TEST, cursor);
}
inline int32_t hkDsFree(DsObsCursor* cursor) {
  return hkCall<HkDsCursorCallFn>(HK_DATASET, HK_SLOT_DS_FREE, cursor);
}
inline int32_t hkVarFormat(DsObsCursor* cursor, int32_t code, int32_t mode) {
  return hkCall<HkVarFormatFn>(HK_DATASET, HK_SLOT_VAR_FORMAT, cursor, code, mode);
}
inline int32_t hkHandleAttach(HkDsHandle* handle, int32_t code, const int32_t* list, int32_t count) {
  return hkCall<HkHandleAttachFn>(HK_DATASET, HK_SLOT_HANDLE_ATTACH, handle, code, list, count);
}
inline int32_t hkDsMemberList(void* task, const char* library, const char* memberType, int32_t zero,
                              HkDsMemberList** list) {
  return hkCall<HkDsMemberListFn>(HK_DATASET, HK_SLOT_DS_MEMBER_LIST, task, library, memberType, zero,
                                  list);
}
inline int32_t hkMemberListClose(HkDsMemberList* list) {
  return hkCall<HkMemberListCloseFn>(HK_DATASET, HK_SLOT_MEMBER_LIST_CLOSE, list);
}
inline int32_t hkDsIndexInfo(HkDsHandle* handle, void** list) {
  return hkCall<HkDsIndexInfoFn>(HK_DATASET, HK_SLOT_DS_INDEX_INFO, handle, list);
}
inline int32_t hkDsCall97(void* task, const char* library, const HkDsName* name, int32_t zero,
                          int32_t flag) {
  return hkCall<HkDsCall97Fn>(HK_DATASET, HK_SLOT_DS_CALL97, task, library, name, zero, flag);
}
inline int32_t hkDsIdxCall14(HkDsHandle* handle) {
  return hkCall<HkDsHandleFn>(HK_DS_INDEX, HK_SLOT_IDX_CALL14, handle);
}
inline int32_t hkDsIdxCall18(DsObsCursor* cursor) {
  return hkCall<HkDsCursorCallFn>(HK_DS_INDEX, HK_SLOT_IDX_CALL18, cursor);
}
inline int32_t hkLibListCall14(void* task, const HkDsName* from, const HkDsName* to, int32_t a, int32_t b,
                               int32_t flag) {
  return hkCall<HkLibListCall14Fn>(HK_LIB_LIST, HK_SLOT_LIBLIST_CALL14, task, from, to, a, b, flag);
}
inline int32_t hkKernelCall318(const void* field, int32_t length, double* value) {
  return hkCall<HkKernelCall318Fn>(HK_KERNEL, HK_SLOT_KERNEL_CALL318, field, length, value);
}
inline int32_t hkLibResolve(void* task, HkLibRecord* record) {
  return hkCall<HkLibResolveFn>(HK_FILE_IO, HK_SLOT_LIB_RESOLVE, task, record);
}
inline int32_t hkWorkFileOpen(void** file, HkWorkFileRequest* request) {
  return hkCall<HkWorkFileOpenReqFn>(HK_FILE_IO, HK_SLOT_WORK_OPEN, file, request);
}
// 1 deletes the file, 0 keeps it for a read open.
inline int32_t hkWorkFileClose(void* file, int32_t remove) {
  return hkCall<HkWorkFileCloseFn>(HK_FILE_IO, HK_SLOT_WORK_CLOSE, file, remove);
}

// The handle's own routines.
inline int32_t hkDsReadNext(DsObsCursor* cursor) {
  cursor->request = HK_CURSOR_NEXT;
  cursor->flags |= HK_CURSOR_COUNT;
  if (cursor->handle == nullptr) return HKRC_DS_EOF;
  return cursor->handle->methods->read(cursor);
}
// Reads up to max observations onward through the cursor, each into the
// next record of `records` (stride bytes apart) as hkDsObsReadAt would:
// what max calls of hkDsReadNext, each followed by hkDsObsReadAt, do. *got
// receives the number read and *readStatus the status of the read that
// stopped short of max (0 when none did); the result is that of a failed
// hkDsObsReadAt, else 0.
inline int32_t hkDsReadMany(DsObsCursor* cursor, void* descriptor, void* records, int64_t stride, int64_t max,
                            int64_t* got, int32_t* readStatus) {
  cursor->request = HK_CURSOR_NEXT;
  cursor->flags |= HK_CURSOR_COUNT;
  return hkCall<HkDsReadManyFn>(HK_DATASET, HK_SLOT_DS_READ_MANY, cursor, descriptor, records, stride, max, got,
                                readStatus);
}
inline int32_t hkDsAppend(DsObsCursor* cursor) {
  if (cursor->handle == nullptr) return HKRC_DS_BAD_CALL;
  return cursor->handle->methods->append(cursor);
}
