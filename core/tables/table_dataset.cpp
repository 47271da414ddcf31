// Tables and data sets: TABLECREATEFROMDATASET fills a new table from a
// data set, one column per variable and one row per observation, and
// TABLEWRITETODATASET writes a table as a new data set, one variable per
// column and one observation per row. Both work through the data set
// engine and the table object's operations, and the data set is closed on
// every path. A write that fails is discarded, so that a data set of the
// same name stays as it was.
#include <cstring>

#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/tables/tables.h"
#include "host/hkdataset.h"
#include "host/hkinstance.h"
#include "host/hkkernel.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"

namespace {

constexpr uint32_t kReadFlags = 0x2000001;
constexpr uint32_t kWriteFlags = 0x2000002;
constexpr int32_t kReadAccess = 2;
constexpr int32_t kWriteAccess = 2;
constexpr int64_t kPreset33 = 0x40000000;
// An observation count at or above this is not taken as a size to reserve rows for.
constexpr int64_t kObsLimit = 0x7FFFFFFFFFFFFFF;
// Keeps the sign bit and the low 22 bits of a status, so that the end of the data set is
// recognised whatever the bits between them hold.
constexpr uint32_t kEofMask = 0x803FFFFF;
// Type code of a varying-length variable. Its field holds a pointer to the text, and the length is
// stored apart from it.
constexpr uint8_t kVarying = 6;
// When varying-length variables are allowed, a column with a longer value than this always becomes
// one.
constexpr int64_t kLongestFixed = 32767;
// Bytes of the int32_t length that follows the 8-byte pointer in a varying field of the row
// buffer.
constexpr int64_t kLengthField = 4;
constexpr int32_t kCharBytesFallbackId = 28;
constexpr uint32_t kFirstWideId = 265;

HkHeap* work() { return qorstate()->workHeap; }

// A block of the core's work pool, given back when it goes out of scope.
struct PoolBlock {
  // The block owns this pointer, and copying is deleted so that it is freed once. Call get once
  // per object: a second call would overwrite the pointer and lose the first block.
  void* p = nullptr;
  PoolBlock() = default;
  PoolBlock(const PoolBlock&) = delete;
  PoolBlock& operator=(const PoolBlock&) = delete;
  ~PoolBlock() {
    if (p != nullptr) hkHeapFree(work(), p);
  }
  void* get(uint64_t bytes) {
    // A size of 0 becomes 8, so a table or data set without columns still gets a block, and null
    // can be treated as out of memory.
    p = hkHeapAlloc(work(), bytes > 0 ? bytes : 8, 0);
    return p;
  }
};

// Next multiple of 8: 0 stays 0, 5 gives 8, 16 stays 16.
int64_t roundUp8(int64_t x) { return (x + 7) / 8 * 8; }

// Opens the data set for reading or writing: the checks, the name record,
// the options, the open and the engine attributes. 0 or a status.
int32_t openDataSet(const char* lib, int64_t libLen, const char* mem, int64_t memLen, const char* opts,
                    int64_t optLen, bool write, HkDsHandle** out) {
  *out = nullptr;
  // These limits protect the copies below into the 8-byte library and 32-byte member fields. The
  // table functions pass a length of 9 for any longer library name, and it is refused here.
  if (lib == nullptr || mem == nullptr || libLen < 1 || libLen > 8 || memLen < 1 || memLen > 32 ||
      (opts == nullptr && optLen != 0) || optLen < 0) {
    return HK_TBL_WRONG_KIND;
  }
  HkDsName name{};
  // Both names are blank-padded fields without a terminator, so they are blanked before the copy.
  // The member is put in upper case below; the library is used as given.
  std::memset(name.library, ' ', 8);
  std::memcpy(name.library, lib, static_cast<size_t>(libLen));
  std::memset(name.member, ' ', 32);
  std::memcpy(name.member, mem, static_cast<size_t>(memLen));
  hkUpcase(name.member, memLen);
  name.memberLength = static_cast<int16_t>(memLen);
  std::memcpy(name.memberType, "DATA    ", 8);
  name.access = write ? kWriteAccess : kReadAccess;
  name.openFlags = write ? kWriteFlags : kReadFlags;
  if (optLen > 0) {
    PoolBlock text;
    // The options arrive with a length, and the extra byte makes room for the terminator added
    // below.
    auto* t = static_cast<char*>(text.get(static_cast<uint64_t>(optLen) + 1));
    if (t == nullptr) return HK_TBL_NO_MEMORY;
    std::memcpy(t, opts, static_cast<size_t>(optLen));
    t[optLen] = '\0';
    // Output options (LABEL=, TYPE=) belong to a data set being written.
    int32_t st = hkDsSpec(write ? 2 : 1, t, &name, 1);
    // Negative statuses are errors; a positive one does not stop the open.
    if (st < 0) return st;
  }
  HkDsHandle* h = nullptr;
  int32_t st = hkDsOpen(&h, &name);
  if (st < 0) return st;
  *out = h;
  int64_t varying = 0;
  int64_t large = 0;
  // The preset is set only when both attributes can be read and both are 0. Its own status is
  // ignored, so an engine that refuses it doesn't fail the open.
  if (hkDsAttr(h, HK_DSA_VARYING, &varying) == 0 && varying == 0 && hkDsAttr(h, HK_DSA_LARGE, &large) == 0 &&
      large == 0) {
    int64_t preset = kPreset33;
    hkDsAttr(h, HK_DSA_PRESET33, &preset);
  }
  return 0;
}

// Session text as UTF-16 for the table; 0 or a status.
int32_t to16(const char* text, int64_t bytes, char16_t* out, int64_t capacityBytes, int64_t* units) {
  *units = 0;
  while (bytes > 0 && text[bytes - 1] == ' ') --bytes;
  // Blank text returns success with *units 0 and leaves out unwritten, so callers must go by the
  // length.
  if (bytes <= 0) return 0;
  return qortblto16(text, bytes, out, capacityBytes, units);
}

// One variable that became a column: its description and its column.
struct DsCell {
  HkDsVarInfo info;
  // 0 for a variable that gave no column, in which case column holds nothing usable. The row pass
  // tests this first.
  int32_t kept;
  uint64_t column;
};

// Columns: one per numeric, character or varying-length variable, with
// its label, format and informat. 0 or a status.
int32_t qortblfromdscols(HkDsHandle* ds, HkTable* t, int32_t* count, DsCell* cells) {
  const uint32_t enc = zhostblock->session->sessEncodingId;
  // Follows the index the table gives each added column, which assumes that the table starts
  // empty. Skipped variables don't advance it: if the second of three is hidden, the first and
  // third become columns 0 and 1.
  uint64_t next = 0;
  for (int32_t j = 0; j < *count; ++j) {
    DsCell& c = cells[j];
    c.kept = 0;
    // The engine counts variables from 1. A hidden variable comes back as a status of its own, not
    // as an error.
    int32_t st = hkVarInfo(ds, j + 1, &c.info);
    if (st < 0) return st;
    if (st == HKRC_VAR_HIDDEN) continue;
    char16_t name[32];
    int64_t units = 0;
    st = to16(c.info.name, c.info.nameLength, name, sizeof name, &units);
    if (st != 0) return st;
    if (c.info.type == HK_DS_NUMERIC) {
      // The columns are added with no data and 0 rows; qortblfromdsrows appends the values later.
      st = hkTblOp<TblAddNumColumnFn>(t, TBL_ADD_NUM_COLUMN)(t, name, units, nullptr, 0, 0);
    } else if (c.info.type == HK_DS_CHARACTER) {
      st = hkTblOp<TblAddCharColumnFn>(t, TBL_ADD_CHAR_COLUMN)(t, name, units, enc, nullptr, c.info.length, 0, 0);
    } else if (c.info.type == kVarying) {
      // A varying variable takes its longest value from maxLength, where a fixed one uses length.
      st = hkTblOp<TblAddCharColumnFn>(t, TBL_ADD_CHAR_COLUMN)(t, name, units, enc, nullptr, c.info.maxLength, 0,
                                                               0);
    } else {
      continue;
    }
    if (st != 0) return st;
    c.kept = 1;
    c.column = next++;
    char16_t label[256];
    // An empty label, format or informat is still set, with 0 units.
    st = to16(c.info.label, c.info.labelLength, label, sizeof label, &units);
    if (st == 0) st = hkTblOp<TblSetTextFn>(t, TBL_SET_LABEL)(t, c.column, label, units);
    if (st != 0) return st;
    char16_t fmt[32];
    st = to16(c.info.formatName, c.info.formatNameLength, fmt, sizeof fmt, &units);
    if (st == 0) {
      st = hkTblOp<TblSetFormatFn>(t, TBL_SET_FORMAT)(t, c.column, fmt, units, c.info.formatWidth,
                                                     c.info.formatDecimals);
    }
    if (st != 0) return st;
    st = to16(c.info.informatName, c.info.informatNameLength, fmt, sizeof fmt, &units);
    if (st == 0) {
      st = hkTblOp<TblSetFormatFn>(t, TBL_SET_INFORMAT)(t, c.column, fmt, units, c.info.informatWidth,
                                                       c.info.informatDecimals);
    }
    if (st != 0) return st;
  }
  return 0;
}

// Rows: every observation appended to the columns. 0 or a status; any
// failed append stops it, so that no column is left shorter.
int32_t qortblfromdsrows(HkDsHandle* ds, HkTable* t, int32_t count, const DsCell* cells) {
  const uint32_t enc = zhostblock->session->sessEncodingId;
  int64_t obs = 0;
  int64_t large = 0;
  // Reserving saves growth while rows are appended. It is skipped when the count is unreadable,
  // zero or too big, or the large attribute is set, and the appends then work without it. If the
  // table refuses the reservation, the read fails.
  if (hkDsAttr(ds, HK_DSA_LIVE, &obs) == 0 && obs > 0 && obs < kObsLimit && hkDsAttr(ds, HK_DSA_LARGE, &large) == 0 &&
      large == 0) {
    int32_t st = hkTblOp<TblReserveRowsFn>(t, TBL_RESERVE_ROWS)(t, obs);
    if (st != 0) return st;
  }
  auto* appendNum = hkTblOp<TblAppendNumFn>(t, TBL_APPEND_NUM);
  auto* appendChar = hkTblOp<TblAppendCharFn>(t, TBL_APPEND_CHAR);
  DsObsCursor cursor{};
  cursor.handle = ds;
  for (;;) {
    int32_t st = hkDsReadNext(&cursor);
    // A nonzero read status is first passed through hkVarFormat, and its result decides what
    // happens next.
    if (st != 0) st = hkVarFormat(&cursor, st, 1);
    if (st < 0) return st;
    // The end of the data set is the normal way out and gives 0. Other positive statuses fall
    // through, and the record is still used.
    if (st != 0 && (static_cast<uint32_t>(st) & kEofMask) == HKRC_DS_EOF) return 0;
    // The record pointer is asked for again after each read and not carried over from the previous
    // one.
    const char* record = nullptr;
    if (hkDsAttr(ds, HK_DSA_RECORD, &record) != 0 || record == nullptr) return HKRC_DS_NO_CURRENT;
    for (int32_t j = 0; j < count; ++j) {
      const DsCell& c = cells[j];
      if (c.kept == 0) continue;
      const char* field = record + c.info.offset;
      int32_t ast = 0;
      if (c.info.type == HK_DS_NUMERIC) {
        double x;
        // An 8-byte number is copied as it is, by memcpy because the field need not be aligned.
        // Any other length goes through hkKernelCall318 to give a double.
        if (c.info.length == 8) {
          std::memcpy(&x, field, 8);
        } else {
          ast = hkKernelCall318(field, c.info.length, &x);
        }
        if (ast == 0) ast = appendNum(t, c.column, x);
      } else if (c.info.type == HK_DS_CHARACTER) {
        // Trailing blanks that pad the fixed field are not stored in the table.
        ast = appendChar(t, c.column, enc, field, ztrimlen(field, c.info.length));
      } else {
        const char* text = nullptr;
        int32_t length = 0;
        // The field holds the address of the text, and its length sits at lengthOffset in the same
        // record.
        std::memcpy(&text, field, sizeof text);
        std::memcpy(&length, record + c.info.lengthOffset, sizeof length);
        // A null address or a negative length is read as an empty value.
        if (text == nullptr || length < 0) length = 0;
        ast = appendChar(t, c.column, enc, text, length);
      }
      // The caller treats only negative results as failures, so a positive append status is
      // replaced before it is returned.
      if (ast != 0) return ast < 0 ? ast : HK_TBL_ROW_COUNT;
    }
  }
}

// What a column became: its type (1, 2 or 6), its length, and the offset
// of its field in the row buffer.
struct ColInfo {
  uint8_t type;
  // The length of the values, not always of the field: a varying column has a 12-byte field in the
  // row buffer whatever this says.
  uint32_t length;
  int64_t offset;
};

// Bytes per character of the session's encoding (1 when unknown).
int32_t charBytes() {
  uint32_t id = zhostblock->session->sessEncodingId;
  // Encoding ids from kFirstWideId up are looked up under the fallback id.
  if (id >= kFirstWideId) id = kCharBytesFallbackId;
  int32_t n = 0;
  // A failed lookup or a count below 1 gives 1, so the result can be used as a divisor.
  if (hkLocaleCharBytes(hkLocale(zhostinstance), id, &n) != 0 || n < 1) return 1;
  return n;
}

// A table text as session bytes into a blank-padded field; 0 or a status.
template <typename Read>
int32_t textField(Read read, char* field, int32_t capacity, int16_t* length) {
  // One buffer serves names, labels and formats. Each reader lowers units to the limit of its own
  // text before it asks the table.
  char16_t u[256];
  int64_t units = 256;
  int32_t st = read(u, &units);
  if (st != 0) return st;
  // Stays 0 for an empty text, which is not converted; the field is then all blanks with length 0.
  int64_t bytes = 0;
  if (units > 0) {
    st = qortblfrom16(u, units, field, capacity, &bytes);
    if (st != 0) return st;
  }
  if (bytes < capacity) std::memset(field + bytes, ' ', static_cast<size_t>(capacity - bytes));
  *length = static_cast<int16_t>(bytes);
  return 0;
}

// Variables: one per column, with the engine's long definition call.
int32_t qortbltodatasetvars(HkTable* t, HkDsHandle* ds, void** transfer, int64_t* count, ColInfo** info,
                            PoolBlock* infoBlock, int64_t* rowLength, bool varyingAllowed) {
  // Works out a row layout and defines one variable per column to match it. qortbltodatasetrows
  // fills its buffer from the same ColInfo, so offsets and field sizes must agree between the two.
  const int32_t perChar = charBytes();
  const int64_t cols = hkTblOp<TblCountFn>(t, TBL_COLUMN_COUNT)(t);
  const int64_t rows = hkTblOp<TblCountFn>(t, TBL_ROW_COUNT)(t);
  *count = cols;
  *info = static_cast<ColInfo*>(infoBlock->get(static_cast<uint64_t>(cols) * sizeof(ColInfo)));
  // The block belongs to the caller, so the layout outlives this function and is there for the row
  // pass.
  if (*info == nullptr) return HK_TBL_NO_MEMORY;
  // From here on the caller may hold a transfer even if a later step fails, and qortbltodataset
  // releases it in either case.
  int32_t st = hkDsCall71(ds, static_cast<int32_t>(cols), 2, transfer);
  if (st < 0) return st;
  // First free byte of the row so far; after the last column it is the row length.
  int64_t at = 0;
  for (int64_t c = 0; c < cols; ++c) {
    HkDsVarInfo d{};
    st = hkDsCreate(&d);
    if (st < 0) return st;
    int32_t type = 0;
    st = hkTblOp<TblColumnTypeFn>(t, TBL_COLUMN_TYPE)(t, static_cast<uint64_t>(c), &type);
    if (st != 0) return st;
    ColInfo& ci = (*info)[c];
    int64_t fieldLength = 0;
    int64_t lengthOffset = 0;
    if (type == HK_TBL_NUMERIC) {
      // Numbers are placed on a multiple of 8. After a 5-byte character field at offset 0, the
      // number goes to 8 and the next free byte is 16.
      ci = ColInfo{HK_DS_NUMERIC, 8, roundUp8(at)};
      d.type = HK_DS_NUMERIC;
      d.length = 8;
      fieldLength = 8;
      at = ci.offset + 8;
    } else if (type == HK_TBL_CHARACTER) {
      int64_t longest = 0;
      int64_t total = 0;
      st = hkTblOp<TblCharLengthsFn>(t, TBL_CHAR_LENGTHS)(t, static_cast<uint64_t>(c), 0, -1, &longest, &total);
      if (st != 0) return st;
      // Charges each row 16 bytes on top of its text, the cost the varying form is compared with.
      total += 16 * rows;
      // Varying is chosen when fixed can't hold the longest value or would take more room. With
      // 100 rows, longest 200 and 3000 bytes of text, 3000 + 1600 = 4600 is below 20000, so it is
      // varying. With longest 10 and 1000 bytes, 2600 is not below 1000, so it stays fixed.
      if (varyingAllowed && (longest > kLongestFixed || total < rows * longest)) {
        const int64_t most = longest > 0 ? longest : 1;
        int64_t maxLength = most;
        int64_t capacity = most * perChar;
        // Dividing first avoids an overflow in the int32_t lengths. With 4 bytes per character, a
        // longest value above 536870911 sets both lengths to the maximum.
        if (most > 0x7FFFFFFF / perChar) maxLength = capacity = 0x7FFFFFFF;
        ci = ColInfo{kVarying, static_cast<uint32_t>(maxLength), roundUp8(at)};
        d.type = kVarying;
        d.varying = 1;
        d.length = static_cast<int32_t>(capacity);
        d.maxLength = static_cast<int32_t>(maxLength);
        // An 8-byte pointer followed by the 4-byte length, which is the layout the row pass
        // writes.
        fieldLength = 8 + kLengthField;
        lengthOffset = ci.offset + 8;
        d.lengthOffset = static_cast<int32_t>(lengthOffset);
        at = ci.offset + fieldLength;
      } else {
        // A column whose values are all empty still gets one byte. Character fields need no
        // alignment and start right at the next free byte.
        const int64_t length = longest > 0 ? longest : 1;
        if (length > 0x7FFFFFFF) return HK_TBL_BAD_TYPE;
        ci = ColInfo{HK_DS_CHARACTER, static_cast<uint32_t>(length), at};
        d.type = HK_DS_CHARACTER;
        d.length = static_cast<int32_t>(length);
        fieldLength = length;
        at += length;
      }
    } else {
      return HK_TBL_BAD_TYPE;
    }
    const auto col = static_cast<uint64_t>(c);
    st = textField(
        [&](char16_t* u, int64_t* n) {
          *n = QOR_TBL_NAME_UNITS;
          return hkTblOp<TblColumnTextFn>(t, TBL_COLUMN_NAME)(t, col, u, n);
        },
        d.name, 32, &d.nameLength);
    // After a failure the remaining texts are skipped, and the status is tested once, below the
    // informat.
    if (st == 0) {
      st = textField(
          [&](char16_t* u, int64_t* n) {
            *n = QOR_TBL_LABEL_UNITS;
            return hkTblOp<TblColumnTextFn>(t, TBL_COLUMN_LABEL)(t, col, u, n);
          },
          d.label, 256, &d.labelLength);
    }
    int32_t width = 0;
    int32_t decimals = 0;
    if (st == 0) {
      st = textField(
          [&](char16_t* u, int64_t* n) {
            *n = QOR_TBL_FORMAT_UNITS;
            return hkTblOp<TblColumnFormatFn>(t, TBL_COLUMN_FORMAT)(t, col, u, n, &width, &decimals);
          },
          d.formatName, 32, &d.formatNameLength);
      // Copied at once, because the informat read below reuses the same two variables.
      d.formatWidth = static_cast<int16_t>(width);
      d.formatDecimals = static_cast<int16_t>(decimals);
    }
    if (st == 0) {
      st = textField(
          [&](char16_t* u, int64_t* n) {
            *n = QOR_TBL_FORMAT_UNITS;
            return hkTblOp<TblColumnFormatFn>(t, TBL_COLUMN_INFORMAT)(t, col, u, n, &width, &decimals);
          },
          d.informatName, 32, &d.informatNameLength);
      d.informatWidth = static_cast<int16_t>(width);
      d.informatDecimals = static_cast<int16_t>(decimals);
    }
    if (st != 0) return st;
    // The format's reference, so that the data set's values print with it.
    if (d.formatNameLength > 0) {
      int16_t limits[4] = {};
      int32_t ref = 0;
      // A format that can't be found is no error: the code stays 0 and the variable keeps its
      // format name.
      if (hkNameLookup(hkTaskHandle(), d.formatName, 32, 'F', limits, &ref) == 0) {
        d.formatCode = static_cast<uint32_t>(ref);
      }
    }
    // Ties the variable to its place in the row buffer. lengthOffset is 0 except for a varying
    // column.
    st = hkDsCall153(*transfer, &d, ci.offset, nullptr, static_cast<int32_t>(fieldLength), 0, 0, lengthOffset, 0,
                     static_cast<int32_t>(kLengthField));
    if (st < 0) return st;
  }
  *rowLength = at > 0 ? at : 8;
  // Closes the list of variables, so it has to follow the last definition and come before the
  // first row. A positive status counts as success.
  st = hkDsCreateEnd(*transfer);
  return st < 0 ? st : 0;
}

// Rows: one observation per table row through the transfer.
int32_t qortbltodatasetrows(HkTable* t, HkDsHandle* ds, void* transfer, int64_t count, const ColInfo* info,
                            int64_t rowLength) {
  const int64_t rows = hkTblOp<TblCountFn>(t, TBL_ROW_COUNT)(t);
  // With no rows or no columns there is nothing to append, and the data set keeps just the
  // variables defined before.
  if (rows == 0 || count == 0) return 0;
  PoolBlock rowBlock;
  // One buffer serves every row, so each field must be overwritten in full each time.
  auto* row = static_cast<char*>(rowBlock.get(static_cast<uint64_t>(rowLength)));
  if (row == nullptr) return HK_TBL_NO_MEMORY;
  auto* numCell = hkTblOp<TblNumCellFn>(t, TBL_NUM_CELL);
  auto* charCell = hkTblOp<TblCharCellFn>(t, TBL_CHAR_CELL);
  auto* charRef = hkTblOp<TblCharCellRefFn>(t, TBL_CHAR_CELL_REF);
  DsObsCursor cursor{};
  cursor.handle = ds;
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < count; ++c) {
      const ColInfo& ci = info[c];
      char* field = row + ci.offset;
      const auto col = static_cast<uint64_t>(c);
      if (ci.type == HK_DS_NUMERIC) {
        double x = 0;
        int32_t st = numCell(t, col, r, &x);
        if (st != 0) return st;
        std::memcpy(field, &x, 8);
      } else if (ci.type == HK_DS_CHARACTER) {
        // The cell is copied straight into the field. The result is its length, or a status when
        // negative.
        int64_t n = charCell(t, col, r, field);
        if (n < 0) return static_cast<int32_t>(n);
        // Without the padding, the end of a longer value from the previous row would remain: after
        // SMITH, LEE would read LEETH.
        if (n < ci.length) std::memset(field + n, ' ', static_cast<size_t>(ci.length - n));
      } else {
        const char* text = nullptr;
        // The text is not copied here. The field gets its address, which has to stay valid until
        // the row has been handed over.
        int64_t n = charRef(t, col, r, &text);
        if (n < 0) return static_cast<int32_t>(n);
        auto length = static_cast<int32_t>(n);
        std::memcpy(field, &text, sizeof text);
        std::memcpy(field + 8, &length, sizeof length);
      }
    }
    // The finished row is handed to the transfer first, and the append then adds it as an
    // observation.
    int32_t st = hkDsObsFetch(transfer, row);
    if (st < 0) return st;
    st = hkDsAppend(&cursor);
    if (st != 0) st = hkVarFormat(&cursor, st, 4);
    if (st < 0) return st;
  }
  return 0;
}

// The library of a one-level name: RESET DEFLIB's, else the host's default.
int64_t defaultLibrary(char lib[8]) {
  CoreState* cs = qorstate();
  std::memcpy(lib, cs->defaultLib, 8);
  // A blank first byte means that no default library was set, and the host is asked for one.
  if (lib[0] == ' ') {
    HkLibRecord rec{};
    std::memcpy(rec.library, lib, 8);
    hkLibResolve(hkTaskHandle(), &rec);
    std::memcpy(lib, rec.library, 8);
  }
  return ztrimlen(lib, 8);
}

bool isChar(const ValueDesc* v) { return v != nullptr && v->type == VT_CHARACTER && v->data != nullptr; }

const char* text(const ValueDesc* v) { return static_cast<const char*>(v->data); }
// Measures the first element only, which is the one text points to.
int64_t trimmed(const ValueDesc* v) { return ztrimlen(text(v), static_cast<int32_t>(v->elemLen)); }

}  // namespace

// Opens the data set, builds an empty table and fills it in two passes: columns, then rows. The
// DsCell array links the passes, telling the second which variables became columns and where.
int32_t qortblfromds(const char* lib, int64_t libLen, const char* mem, int64_t memLen, const char* opts,
                     int64_t optLen, HkTable** out) {
  // Set to null at the start and filled only after both passes, so a caller never receives a
  // half-filled table.
  if (out != nullptr) *out = nullptr;
  HkDsHandle* ds = nullptr;
  int32_t st = openDataSet(lib, libLen, mem, memLen, opts, optLen, false, &ds);
  if (st != 0) return st;
  HkTable* t = nullptr;
  st = qortblnew(&t);
  if (st != 0) {
    hkDsClose(ds, 0);
    return st < 0 ? st : 0;
  }
  int32_t count = 0;
  st = hkDsVarCount(ds, &count);
  if (st >= 0) {
    PoolBlock cellBlock;
    auto* cells = static_cast<DsCell*>(cellBlock.get(static_cast<uint64_t>(count) * sizeof(DsCell)));
    if (cells == nullptr) {
      st = HK_TBL_NO_MEMORY;
    } else {
      st = qortblfromdscols(ds, t, &count, cells);
      if (st >= 0) st = qortblfromdsrows(ds, t, count, cells);
    }
  }
  if (st < 0) {
    // Dropping the only reference held here discards the new table with whatever was read into it.
    hkTblOp<TblRefFn>(t, TBL_RELEASE)(t);
    hkDsClose(ds, 0);
    return st;
  }
  *out = t;
  hkDsClose(ds, 0);
  return 0;
}

// Defines the variables, writes the rows and then closes the data set, keeping or discarding it by
// the status of those steps. The table is only read.
int32_t qortbltodataset(HkTable* t, const char* lib, int64_t libLen, const char* mem, int64_t memLen,
                        const char* opts, int64_t optLen) {
  if (t == nullptr) return HK_TBL_WRONG_KIND;
  HkDsHandle* ds = nullptr;
  int32_t st = openDataSet(lib, libLen, mem, memLen, opts, optLen, true, &ds);
  if (st != 0) return st;
  int64_t varying = 0;
  // Varying-length variables are used only when the engine reports that it has them; otherwise
  // character columns become fixed fields.
  const bool varyingAllowed = hkDsAttr(ds, HK_DSA_VARYING, &varying) == 0 && varying != 0;
  void* transfer = nullptr;
  int64_t count = 0;
  ColInfo* info = nullptr;
  PoolBlock infoBlock;
  int64_t rowLength = 0;
  st = qortbltodatasetvars(t, ds, &transfer, &count, &info, &infoBlock, &rowLength, varyingAllowed);
  if (st >= 0) st = qortbltodatasetrows(t, ds, transfer, count, info, rowLength);
  // Tested for null because the variable pass can fail before the transfer exists. It is released
  // before the data set is closed.
  if (transfer != nullptr) hkDsObsWrite(transfer);
  // A failed write leaves what the library held before.
  int32_t cst = hkDsClose(ds, st < 0 ? 1 : 0);
  // The error of the write comes before that of the close. With no write error, a failed close
  // still fails the call.
  if (st < 0) return st;
  return cst < 0 ? cst : 0;
}

int32_t qorbitablecreatefromds(OpRec* op, CoreState* cs, int32_t) {
  const int32_t n = op->narg;
  char lib[8];
  int64_t libLen = 0;
  const ValueDesc* mem = nullptr;
  const ValueDesc* opts = nullptr;
  // A single argument is the member name alone, with the library taken from the default; otherwise
  // the library comes first.
  if (n <= 1) {
    mem = qorargat(op, 1);
    if (!isChar(mem)) return RC_NOTCHAR;
    libLen = defaultLibrary(lib);
  } else {
    const ValueDesc* l = qorargat(op, 1);
    mem = qorargat(op, 2);
    if (!isChar(l) || !isChar(mem)) return RC_NOTCHAR;
    // A library name that is too long is capped at 9: ten characters give libLen 9, which
    // openDataSet refuses. At most 8 bytes are copied, so lib can't overflow.
    libLen = trimmed(l) < 9 ? trimmed(l) : 9;
    std::memcpy(lib, text(l), static_cast<size_t>(libLen < 8 ? libLen : 8));
    if (n >= 3) {
      opts = qorargat(op, 3);
      if (!isChar(opts)) return RC_NOTCHAR;
    }
  }
  if (qortbliface() == nullptr) return RC_NOMEM;
  (void)cs;
  HkTable* t = nullptr;
  // Without options an empty text of length 0 is passed, and openDataSet then skips reading them.
  int32_t st = qortblfromds(lib, libLen, text(mem), trimmed(mem), opts != nullptr ? text(opts) : "",
                            opts != nullptr ? trimmed(opts) : 0, &t);
  if (st == 0 && t != nullptr) {
    qorrestbl(1, t);
    return 0;
  }
  return qortblstatus(st);
}

int32_t qorbitablewritetodataset(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* tv = qorargat(op, 1);
  // A table argument with no object behind it is refused with the same message as one of another
  // type.
  if (tv == nullptr || tv->type != VT_TABLE || tv->handle == nullptr) {
    hkMessage(178, 842);
    return RC_MSGISSUED;
  }
  const int32_t n = op->narg;
  char lib[8];
  int64_t libLen = 0;
  const ValueDesc* mem = nullptr;
  const ValueDesc* opts = nullptr;
  // The table is argument 1, so the member alone is argument 2, and a library moves it to 3 and
  // the options to 4.
  if (n <= 2) {
    mem = qorargat(op, 2);
    if (!isChar(mem)) return RC_NOTCHAR;
    libLen = defaultLibrary(lib);
  } else {
    const ValueDesc* l = qorargat(op, 2);
    mem = qorargat(op, 3);
    if (!isChar(l) || !isChar(mem)) return RC_NOTCHAR;
    libLen = trimmed(l) < 9 ? trimmed(l) : 9;
    std::memcpy(lib, text(l), static_cast<size_t>(libLen < 8 ? libLen : 8));
    if (n >= 4) {
      opts = qorargat(op, 4);
      if (!isChar(opts)) return RC_NOTCHAR;
    }
  }
  if (qortbliface() == nullptr) return RC_NOMEM;
  // The status of the write is turned into the return code here, and no result is set.
  return qortblstatus(qortbltodataset(qortblhandle(tv), lib, libLen, text(mem), trimmed(mem),
                                      opts != nullptr ? text(opts) : "", opts != nullptr ? trimmed(opts) : 0));
}
