// The host's table objects (extension "hkqortbl") as the core calls them.
//
// A table, its interface and the extension are entry objects: their first
// word points to an entry table, and operation k is entry k, called with
// the object first. Columns and rows count from 0. Names, labels and format
// names pass as UTF-16; character values in the encoding given with them.
// Every operation returns a status (0 done, negative failed) unless its
// type says otherwise.
#pragma once

#include <cstdint>

#include "host/hkinstance.h"

struct HkHeap;

struct HkTable : HkEntryObject {};
struct HkTableIface : HkEntryObject {};

// The identifier that the extension's operation 9 answers with the interface.
constexpr uint8_t HK_TABLE_IFACE_ID[16] = {0x46, 0xB2, 0xD0, 0x95, 0xB7, 0xD9, 0x43, 0x6D,
                                           0x82, 0x70, 0x16, 0x6A, 0x87, 0xC2, 0x7E, 0xFE};
constexpr char16_t HK_TABLE_EXTENSION[] = u"hkqortbl";
constexpr int64_t HK_TABLE_EXTENSION_LENGTH = 8;

constexpr int HK_TBLEXT_GET_INTERFACE = 9;  // (extension, 16-byte id, out interface) -> 0

enum HkTableIfaceOp : int {
  TI_SET_EVENTS = 4,        // (iface, events)
  TI_CREATE = 5,            // (iface, encoding id, out table) -> status
  TI_COPY = 6,              // (iface, source, out table) -> status
  TI_SET_MAX_NAME_LENGTH = 8,  // (iface, characters)
};

enum HkTableOp : int {
  TBL_ADD_REF = 1,
  TBL_RELEASE = 2,
  TBL_COLUMN_COUNT = 4,
  TBL_ROW_COUNT = 5,
  TBL_FIND_COLUMN = 6,
  TBL_COLUMN_NAME = 7,
  TBL_COLUMN_LABEL = 8,
  TBL_COLUMN_FORMAT = 9,
  TBL_COLUMN_INFORMAT = 10,
  TBL_COLUMN_TYPE = 11,
  TBL_CHAR_WIDTH = 12,
  TBL_NUM_CELL = 15,
  TBL_CHAR_CELL = 16,
  TBL_NUM_COLUMNS = 17,
  TBL_CHAR_COLUMNS = 18,
  TBL_ADD_NUM_COLUMN = 19,
  TBL_ADD_CHAR_COLUMN = 20,
  TBL_RESERVE_ROWS = 21,
  TBL_APPEND_NUM = 22,
  TBL_APPEND_CHAR = 23,
  TBL_RENAME_COLUMN = 25,
  TBL_SET_LABEL = 26,
  TBL_SET_FORMAT = 27,
  TBL_SET_INFORMAT = 28,
  TBL_ADD_COLUMNS_OF = 30,
  TBL_CHAR_CELL_REF = 33,
  TBL_CHAR_LENGTHS = 34,
  TBL_IMPORT = 31,  // (table, exchange file, R decoder, R-to-session converter or null)
  TBL_EXPORT = 32,  // (table, exchange file, R encoder, session-to-R converter or null)
  TBL_SORT = 35,
  TBL_ENTRIES = 40,
};

// Column types.
constexpr int32_t HK_TBL_NUMERIC = 1;
constexpr int32_t HK_TBL_CHARACTER = 2;

// The request of tblSort.
struct HkTableSortRequest {
  uint64_t size;            // sizeof(HkTableSortRequest): 32
  uint64_t keyCount;
  const uint64_t* keys;     // 0-based column numbers
  const uint8_t* ascending; // one per key: 1 ascending, 0 descending
};
static_assert(sizeof(HkTableSortRequest) == 32);

// Statuses of the table extension (the kernel family: masked with
// 0x3FF800 they are at least 0x3FC000).
constexpr int32_t HK_TBL_NO_MEMORY = static_cast<int32_t>(0x803FC002u);
constexpr int32_t HK_TBL_NO_EXTENSION = static_cast<int32_t>(0x803FC009u);
constexpr int32_t HK_TBL_BAD_COLUMN = static_cast<int32_t>(0x803FC010u);
constexpr int32_t HK_TBL_BAD_ROW = static_cast<int32_t>(0x803FC011u);
constexpr int32_t HK_TBL_BAD_ARGUMENT = static_cast<int32_t>(0x803FC012u);
constexpr int32_t HK_TBL_BAD_SORT = static_cast<int32_t>(0x803FC013u);
constexpr int32_t HK_TBL_NAME_TAKEN = static_cast<int32_t>(0x803FC014u);
constexpr int32_t HK_TBL_NO_SUCH_COLUMN = static_cast<int32_t>(0x803FC015u);
constexpr int32_t HK_TBL_BAD_NAME = static_cast<int32_t>(0x803FC016u);
constexpr int32_t HK_TBL_ROW_COUNT = static_cast<int32_t>(0x803FC017u);
constexpr int32_t HK_TBL_WRONG_TYPE = static_cast<int32_t>(0x803FC018u);
constexpr int32_t HK_TBL_BAD_TEXT = static_cast<int32_t>(0x803FC019u);
constexpr int32_t HK_TBL_TOO_SMALL = static_cast<int32_t>(0x803FC01Au);
// Statuses the table routines of the core make themselves.
constexpr int32_t HK_TBL_WRONG_KIND = static_cast<int32_t>(0x8001C803u);
constexpr int32_t HK_TBL_BAD_TYPE = static_cast<int32_t>(0x8001C80Bu);
constexpr int32_t HK_TBL_EVENT_WARNING = 0x1C80B;

struct HkIoeFile;
using TblImportFn = int32_t(HkTable* t, HkIoeFile* file, HkEntryObject* rDecoder, HkEntryObject* rToSession);
using TblExportFn = int32_t(HkTable* t, HkIoeFile* file, HkEntryObject* rEncoder, HkEntryObject* sessionToR);
using TblRefFn = int32_t(HkTable* t);
using TblCountFn = int64_t(HkTable* t);
using TblFindColumnFn = int32_t(HkTable* t, const char16_t* name, int64_t units, uint64_t* column);
using TblColumnTextFn = int32_t(HkTable* t, uint64_t column, char16_t* out, int64_t* units);
using TblColumnFormatFn = int32_t(HkTable* t, uint64_t column, char16_t* out, int64_t* units,
                                  int32_t* width, int32_t* decimals);
using TblColumnTypeFn = int32_t(HkTable* t, uint64_t column, int32_t* type);
using TblCharWidthFn = int32_t(HkTable* t, uint64_t column, int64_t first, int64_t last, int64_t* width);
using TblNumCellFn = int32_t(HkTable* t, uint64_t column, int64_t row, double* out);
// Bytes written (no terminator), or a negative status.
using TblCharCellFn = int64_t(HkTable* t, uint64_t column, int64_t row, char* out);
using TblNumColumnsFn = int32_t(HkTable* t, const uint64_t* columns, int64_t count, HkHeap* heap,
                                double** data, int64_t* rows);
using TblCharColumnsFn = int32_t(HkTable* t, const uint64_t* columns, int64_t count, HkHeap* heap,
                                 char** data, int64_t* elemLen, int64_t* rows);
using TblAddNumColumnFn = int32_t(HkTable* t, const char16_t* name, int64_t units, const double* first,
                                  int64_t count, int64_t stride);
using TblAddCharColumnFn = int32_t(HkTable* t, const char16_t* name, int64_t units, uint32_t encoding,
                                   const char* first, int64_t elemLen, int64_t count, int64_t stride);
using TblReserveRowsFn = int32_t(HkTable* t, int64_t rows);
using TblAppendNumFn = int32_t(HkTable* t, uint64_t column, double value);
using TblAppendCharFn = int32_t(HkTable* t, uint64_t column, uint32_t encoding, const char* text,
                                int64_t length);
using TblSetTextFn = int32_t(HkTable* t, uint64_t column, const char16_t* text, int64_t units);
using TblSetFormatFn = int32_t(HkTable* t, uint64_t column, const char16_t* name, int64_t units,
                               int32_t width, int32_t decimals);
using TblAddColumnsOfFn = int32_t(HkTable* t, HkTable* other);
// The length of the value, or a negative status; *out points into the table.
using TblCharCellRefFn = int64_t(HkTable* t, uint64_t column, int64_t row, const char** out);
using TblCharLengthsFn = int32_t(HkTable* t, uint64_t column, int64_t first, int64_t last,
                                 int64_t* longest, int64_t* total);
using TblSortFn = int32_t(HkTable* t, const HkTableSortRequest* request);

using TiSetEventsFn = void(HkTableIface* ti, void* events);
using TiCreateFn = int32_t(HkTableIface* ti, uint32_t encoding, HkTable** out);
using TiCopyFn = int32_t(HkTableIface* ti, HkTable* source, HkTable** out);
using TiSetMaxNameLengthFn = void(HkTableIface* ti, int32_t length);

// Operation k of a table or an interface.
template <typename Fn>
inline Fn* hkTblOp(const HkEntryObject* obj, int k) {
  return hkObjEntry<Fn>(obj, k);
}
