// CALL TABLEPRINT: a table as one output table of the output system, through
// the template "QOR.Table" or one the caller names, with an Obs column or
// an ID column, the column formats, headers and justification, and
// table-level and column-level dynamics taken from symbols.
#include <cstring>

#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "core/tables/tables.h"
#include "host/hkkernel.h"
#include "host/hkoutput.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"
#include "support/zattn.h"

// The options of one print, as the caller states them. The pointers are borrowed, so the memory
// behind them must stay in place until qortblprint returns.
struct TablePrintOpts {
  uint8_t showTitle = 1;
  uint8_t showHeaders = 1;
  uint8_t headersAreNames = 0;
  uint8_t showId = 1;
  const char* label = nullptr;
  int32_t labelLength = 0;
  // Column numbers here and in columns count from 1. A value below 1 means that no ID column is
  // named, and the Obs column is shown if showId is set.
  int32_t idColumn = 0;
  int32_t* columns = nullptr;
  int32_t columnCount = 0;
  // Below 1 the print starts at the first row; a negative numObs means up to the last row.
  int64_t firstObs = -1;
  int64_t numObs = -1;
  // One code for each printed position: 1 left, 2 center, 3 right. Other codes fall back to the
  // default of the column's type.
  int32_t* justify = nullptr;
  int32_t justifyCount = 0;
  const char* tmpl = nullptr;
  int32_t templateLength = 0;
  // An array of fixed-width texts without terminators: element i starts at data + i * elemLen, and
  // its length is found by trimming.
  struct Texts {
    const char* data = nullptr;
    int64_t count = 0;
    int32_t elemLen = 0;
    bool given() const { return data != nullptr; }
  };
  Texts colTemplates;
  Texts dynamics;
  Texts colDynamics;
};

void qortblprintdefaults(TablePrintOpts* o) { *o = TablePrintOpts{}; }

namespace {

constexpr char kDefaultTemplate[] = "QOR.Table";
// The work of one cell for the BREAK polls (copied, later formatted).
constexpr int64_t kCellWork = 32;
constexpr double kI32Min = -2147483648.0;
constexpr double kI32Max = 2147483647.0;

// The layout of one printed column: where it comes from in the table and where its cell lies in
// the row buffer.
struct TablePrintColumn {
  // Counts from 0, as the table calls expect, unlike the numbers in the options.
  uint64_t column = 0;
  uint64_t width = 0;
  const char* colTemplate = nullptr;
  int32_t colTemplateLength = 0;
  int32_t type = 0;
  int32_t just = 0;
  uint8_t isId = 0;
  uint64_t offset = 0;
};

struct TablePrintState {
  const char* name = nullptr;
  int32_t nameLength = 0;
  TablePrintOpts opts;
  int64_t firstRow = 1;
  int64_t rowCount = 0;
  // First and last row counted from 0, both included. The initial pair 0 and -1 is an empty range.
  int64_t firstIndex = 0;
  int64_t lastIndex = -1;
  void* attrObject = nullptr;
  void* data = nullptr;
  // 0 prints no row identifier, 1 an Obs column with the row number, 2 a table column placed first
  // as the ID.
  int32_t idMode = 0;
  TablePrintColumn* cols = nullptr;
  int64_t colCount = 0;
  uint64_t rowWidth = 0;
  // Holds one row at a time. The output columns are bound to addresses inside it, so it must stay
  // at the same place until the data object is released.
  uint8_t* row = nullptr;
};

// Tests for an exponent of all ones, which covers both infinities and every NaN whatever its
// payload.
bool missingOrInfinite(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return (b & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

int32_t trimmed(const char* p, int32_t n) { return ztrimlen(p, n); }

HkOutAttr textAttr(uint16_t id, const char* text, int64_t n) { return hkOutText(id, hkTextFromLit(text, n)); }

int32_t call(void* object, uint32_t op, HkOutAttr* a, int32_t n) { return hkOutCall(object, op, a, n); }

const uint8_t* blankClass() { return zhostblock->charClass; }
bool isBlank(char c) { return (blankClass()[static_cast<uint8_t>(c)] & HK_CC_BLANK) != 0; }
bool isNameChar(char c) {
  return (blankClass()[static_cast<uint8_t>(c)] & (HK_CC_UPPER | HK_CC_LOWER | HK_CC_DIGIT)) != 0 || c == '_';
}
bool isDigitChar(char c) { return (blankClass()[static_cast<uint8_t>(c)] & HK_CC_DIGIT) != 0; }

// The symbol-name check of the dynamics.
bool symbolNameOk(const char* p, int32_t n) {
  CoreState* cs = qorstate();
  if (n < 1 || n > static_cast<int32_t>(cs->stmtHostWord)) return false;
  const auto rule = static_cast<int32_t>(cs->varNameRule);
  // Under these two rules just the first character is tested; the other rules leave the whole name
  // to the host's validator.
  if (rule == 4 || rule == 5) {
    const char c = p[0];
    return !(c == ' ' || c == '#' || c == '$' || c == '*' || c == '0');
  }
  return hkNameValidate(rule, p, n) == 0;
}

// The symbol of that name with a value, or null.
ValueDesc* symbolOf(const char* p, int32_t n) {
  // The lookup takes a counted name: one length byte, then the characters. The length must fit
  // that byte, and both callers run symbolNameOk first.
  char name[257];
  name[0] = static_cast<char>(n);
  std::memcpy(name + 1, p, static_cast<size_t>(n));
  SymRequest r{name, nullptr};
  ValueDesc* v = qorsymfind(&r);
  // A symbol that exists but holds neither data nor a handle counts as having no value.
  return v != nullptr && (v->data != nullptr || v->handle != nullptr) ? v : nullptr;
}

// The value attribute of a dynamic from a symbol: 1 set, 0 nothing to set,
// -1 a table or list.
int32_t dynamicValue(const ValueDesc* v, HkOutAttr* out) {
  // Tested before the dimensions, so that even an empty table or list is refused and not skipped.
  if (v->type == VT_TABLE || v->type == VT_LIST) return -1;
  if (v->rows < 1 || v->cols < 1) return 0;
  if (v->type == VT_NUMERIC) {
    const double x = static_cast<const double*>(v->data)[0];
    if (missingOrInfinite(x)) return 0;
    // A whole number within 32 bits goes out as an integer, another as a double: 5 is sent as an
    // integer, 2.5 and 3000000000 as doubles. For a matrix just the first element is used.
    if (x == static_cast<double>(static_cast<int64_t>(x)) && x >= kI32Min && x <= kI32Max) {
      *out = hkOutI32(HK_OA_DYNVALUE, static_cast<int32_t>(x));
    } else {
      *out = hkOutF64(HK_OA_DYNVALUE, x);
    }
    return 1;
  }
  if (v->type == VT_CHARACTER) {
    const char* t = static_cast<const char*>(v->data);
    *out = textAttr(HK_OA_DYNVALUE, t, trimmed(t, static_cast<int32_t>(v->elemLen)));
    out->id = HK_OA_DYNVALUE;
    return 1;
  }
  return 0;
}

// Issues the message here and returns the code that says so; callers pass it up as it is.
int32_t fail(int32_t number) {
  hkMessage(178, number);
  return RC_MSGISSUED;
}

int32_t failNamed(int32_t number, const char* p, int32_t n) {
  hkMessage(178, number, n, p);
  return RC_MSGISSUED;
}

// Sets the dynamics of the whole table. An element is either one name, used both for the dynamic
// and for the symbol, or name=symbol. In " title = T" the leading blank is skipped, the name is
// trimmed to "title", and the blank after the equals sign is dropped to leave the symbol "T".
int32_t qortbldynvars(TablePrintState* st) {
  const TablePrintOpts::Texts& d = st->opts.dynamics;
  for (int64_t i = 0; d.given() && i < d.count; ++i) {
    const char* e = d.data + i * d.elemLen;
    int32_t end = trimmed(e, d.elemLen);
    int32_t b = 0;
    while (b < end && isBlank(e[b])) ++b;
    const char* text = e + b;
    const int32_t len = end - b;
    const char* eq = static_cast<const char*>(std::memchr(text, '=', static_cast<size_t>(len)));
    const char* name = text;
    int32_t nameLen = len;
    const char* sym = text;
    int32_t symLen = len;
    if (eq != nullptr) {
      nameLen = trimmed(text, static_cast<int32_t>(eq - text));
      sym = eq + 1;
      symLen = len - static_cast<int32_t>(sym - text);
      while (symLen > 0 && isBlank(*sym)) {
        ++sym;
        --symLen;
      }
      // Something must stand on both sides of the equals sign, so "=T" and "title=" end here. A
      // blank element has no equals sign and is refused below by symbolNameOk, as its length is 0.
      if (nameLen == 0 || symLen == 0) return fail(855);
    }
    if (!symbolNameOk(sym, symLen)) return failNamed(853, sym, symLen);
    ValueDesc* v = symbolOf(sym, symLen);
    if (v == nullptr) return failNamed(854, sym, symLen);
    HkOutAttr a[2] = {textAttr(HK_OA_DYNNAME, name, nameLen), {}};
    int32_t k = dynamicValue(v, &a[1]);
    if (k < 0) return failNamed(857, sym, symLen);
    // A missing number or an empty value is no error: the dynamic is just left unset.
    if (k == 0) continue;
    if (call(st->data, HK_OUT_DYNAMIC, a, 2) < 0) return failNamed(856, name, nameLen);
  }
  return 0;
}

// One name of a column dynamic item at *at: the run of letters, digits and
// '_' (not beginning with a digit).
bool takeName(const char* e, int32_t end, int32_t* at, const char** p, int32_t* n) {
  const int32_t b = *at;
  while (*at < end && isNameChar(e[*at])) ++*at;
  *p = e + b;
  *n = *at - b;
  // The length is tested first, so e[b] is not read when the name would begin at the end of the
  // element.
  return *n > 0 && !isDigitChar(e[b]);
}

// Sets the dynamics of one column from element pos, which may hold several items: "w=WT h = HT"
// sends w with the value of WT, then h with the value of HT. A column beyond the last element has
// no dynamics and gives 0.
int32_t qortblcoldynvars(TablePrintState* st, int64_t pos) {
  const TablePrintOpts::Texts& d = st->opts.colDynamics;
  if (!d.given() || pos >= d.count) return 0;
  const char* e = d.data + pos * d.elemLen;
  const int32_t end = d.elemLen;
  int32_t at = 0;
  for (;;) {
    while (at < end && isBlank(e[at])) ++at;
    if (at >= end) return 0;
    const char* name = nullptr;
    int32_t nameLen = 0;
    if (!takeName(e, end, &at, &name, &nameLen)) return fail(858);
    while (at < end && isBlank(e[at])) ++at;
    const char* sym = name;
    int32_t symLen = nameLen;
    // Without an equals sign the symbol keeps the name of the dynamic.
    if (at < end && e[at] == '=') {
      ++at;
      while (at < end && isBlank(e[at])) ++at;
      if (!takeName(e, end, &at, &sym, &symLen)) return fail(858);
    }
    if (!symbolNameOk(sym, symLen)) return failNamed(853, sym, symLen);
    ValueDesc* v = symbolOf(sym, symLen);
    if (v == nullptr) return failNamed(854, sym, symLen);
    // The output system gets the column position counted from 1, hence pos + 1.
    HkOutAttr a[3] = {hkOutI32(HK_OA_COLPOS, static_cast<int32_t>(pos + 1)), textAttr(HK_OA_DYNNAME, name, nameLen), {}};
    int32_t k = dynamicValue(v, &a[2]);
    if (k < 0) return failNamed(860, sym, symLen);
    if (k > 0 && call(st->data, HK_OUT_COLDYNAMIC, a, 3) < 0) return failNamed(859, name, nameLen);
    if (at < end && !isBlank(e[at])) return fail(858);
  }
}

// Code 0 gives the default of the type: right for numbers, left for characters.
const char* justText(int32_t type, int32_t code) {
  if (type == HK_TBL_NUMERIC) return code == 1 ? "left" : code == 2 ? "center" : "right";
  return code == 2 ? "center" : code == 3 ? "right" : "left";
}

// Works in stages that depend on each other: lay out the row buffer, describe the columns with
// addresses inside it, bind the data to a template, then fill and send the buffer once per row. It
// leaves cols and row in the state for qortblprint to free, also when it fails halfway.
int32_t qortblprintcols(HkTable* t, TablePrintState* st) {
  CoreState* cs = qorstate();
  const TablePrintOpts& o = st->opts;
  const int64_t listed = o.columns != nullptr ? o.columnCount : hkTblOp<TblCountFn>(t, TBL_COLUMN_COUNT)(t);
  // The ID column is an extra entry, since the caller has already taken it out of the listed
  // columns.
  const int64_t n = listed + (st->idMode == 2 ? 1 : 0);
  st->cols = static_cast<TablePrintColumn*>(hkHeapAlloc(cs->workHeap, static_cast<uint64_t>(n > 0 ? n : 1) *
                                                                           sizeof(TablePrintColumn), 0));
  if (st->cols == nullptr) return HK_TBL_NO_MEMORY;
  st->colCount = n;
  // The Obs number is a 32-bit integer at the start of the row, so the other cells begin after its
  // 4 bytes.
  uint64_t width = st->idMode == 1 ? 4 : 0;
  for (int64_t j = 0; j < n; ++j) {
    TablePrintColumn& c = st->cols[j];
    c = TablePrintColumn{};
    if (st->idMode == 2 && j == 0) {
      c.isId = 1;
      c.column = static_cast<uint64_t>(o.idColumn - 1);
    } else {
      // With an ID column in entry 0 the listed columns are shifted by one, so entry 1 takes
      // listed column 0.
      const int64_t k = j - (st->idMode == 2 ? 1 : 0);
      c.column = o.columns != nullptr ? static_cast<uint64_t>(o.columns[k] - 1) : static_cast<uint64_t>(k);
    }
    // Column templates need a table template of the caller's own, and that rules out an ID column,
    // so j is also the position in the list.
    if (o.colTemplates.given() && j < o.colTemplates.count) {
      const char* e = o.colTemplates.data + j * o.colTemplates.elemLen;
      int32_t len = trimmed(e, o.colTemplates.elemLen);
      if (len > 0) {
        c.colTemplate = e;
        c.colTemplateLength = len;
      }
    }
    // The codes follow the printed order: with an ID column, the first code belongs to it.
    if (j < o.justifyCount) {
      const int32_t code = o.justify[j];
      c.just = code >= 1 && code <= 3 ? code : 0;
    }
    if (int32_t rc = hkTblOp<TblColumnTypeFn>(t, TBL_COLUMN_TYPE)(t, c.column, &c.type); rc != 0) return rc;
    if (c.type == HK_TBL_NUMERIC) {
      c.width = 8;
      // Numeric cells are written as doubles in place and need an offset that is a multiple of 8.
      // After the Obs number (4) and a character column of width 3 the width is 7, so the next
      // number goes to offset 8 and the row grows to 16.
      width = (width + 7) / 8 * 8;
    } else if (c.type == HK_TBL_CHARACTER) {
      int64_t w = 0;
      // The width is measured over the printed rows, not the whole table, so rows outside the
      // range do not widen the column.
      int32_t rc = hkTblOp<TblCharWidthFn>(t, TBL_CHAR_WIDTH)(t, c.column, st->firstIndex, st->lastIndex, &w);
      if (rc != 0) return rc;
      // An all-empty column still gets one byte.
      c.width = w > 0 ? static_cast<uint64_t>(w) : 1;
    } else {
      return HK_TBL_BAD_TYPE;
    }
    c.offset = width;
    width += c.width;
  }
  st->rowWidth = width;
  // Allocated once the layout is final, because the column descriptions below hand out addresses
  // in this buffer.
  st->row = static_cast<uint8_t*>(hkHeapAlloc(cs->workHeap, width > 0 ? width : 1, 0));
  if (st->row == nullptr) return HK_TBL_NO_MEMORY;

  const bool noTemplate = o.tmpl == nullptr;
  if (st->idMode == 1) {
    HkOutAttr a[] = {hkOutI32(HK_OA_TYPE, 3),
                     hkOutPtr(HK_OA_DATA, HK_OK_ADDRESS, st->row),
                     textAttr(HK_OA_NAME, "Obs", 3),
                     textAttr(HK_OA_TEMPLATE, "ObsNo", 5),
                     textAttr(HK_OA_DYNNAME, "vPrintHeaders", 13),
                     hkOutFlag(HK_OA_DYNVALUE, o.showHeaders)};
    if (int32_t rc = call(st->data, HK_OUT_COLUMN, a, 6); rc < 0) return rc;
  }
  for (int64_t j = 0; j < n; ++j) {
    TablePrintColumn& c = st->cols[j];
    char16_t u[QOR_TBL_LABEL_UNITS];
    char name[QOR_TBL_NAME_BYTES], label[QOR_TBL_LABEL_BYTES], fmt[QOR_TBL_FORMAT_BYTES];
    // The unit count works both ways: the buffer's size goes in and the text's length comes out,
    // so it is set again before each fetch.
    int64_t units = QOR_TBL_NAME_UNITS, nameLen = 0, labelLen = 0, fmtLen = 0;
    int32_t rc = hkTblOp<TblColumnTextFn>(t, TBL_COLUMN_NAME)(t, c.column, u, &units);
    if (rc == 0) rc = qortblfrom16(u, units, name, sizeof name, &nameLen);
    units = QOR_TBL_LABEL_UNITS;
    if (rc == 0) rc = hkTblOp<TblColumnTextFn>(t, TBL_COLUMN_LABEL)(t, c.column, u, &units);
    if (rc == 0) rc = qortblfrom16(u, units, label, sizeof label, &labelLen);
    units = QOR_TBL_FORMAT_UNITS;
    int32_t fw = 0, fd = 0;
    if (rc == 0) rc = hkTblOp<TblColumnFormatFn>(t, TBL_COLUMN_FORMAT)(t, c.column, u, &units, &fw, &fd);
    if (rc == 0) rc = qortblfrom16(u, units, fmt, sizeof fmt, &fmtLen);
    // The steps above are chained: after the first failure the rest are skipped and its status
    // arrives here.
    if (rc != 0) return rc;
    // A column without a label falls back to its name even when labels are asked for.
    const bool useLabel = o.headersAreNames == 0 && labelLen > 0;
    // Here -1 stands for "not given"; a zero width from the table is treated the same way.
    if (fw < 1) fw = -1;
    if (c.type == HK_TBL_NUMERIC) {
      if (fd < 1) fd = -1;
      // A number with no format, width or decimals is printed with BEST12. so that the output does
      // not depend on another default. If one of the three is present, it is sent as it stands.
      if (fmtLen == 0 && fw == -1 && fd == -1) {
        std::memcpy(fmt, "BEST", 4);
        fmtLen = 4;
        fw = 12;
        fd = 0;
      }
    }
    // Filled exactly in the longest case: 7 attributes for the column itself and 5 for the
    // built-in template with its two dynamics. A further attribute needs a larger array.
    HkOutAttr a[12];
    int32_t k = 0;
    const HkOutAttr fmtAttr = fmtLen > 0 ? textAttr(HK_OA_COLFORMAT, fmt, fmtLen) : hkOutText(HK_OA_COLFORMAT, nullptr);
    if (c.type == HK_TBL_NUMERIC) {
      a[k++] = hkOutI32(HK_OA_TYPE, 5);
      a[k++] = hkOutPtr(HK_OA_DATA, HK_OK_ADDRESS, st->row + c.offset);
      a[k++] = textAttr(HK_OA_NAME, name, nameLen);
      a[k++] = useLabel ? textAttr(HK_OA_LABEL, label, labelLen) : textAttr(HK_OA_LABEL, name, nameLen);
      a[k++] = fmtAttr;
      a[k++] = hkOutI32(HK_OA_WIDTH, fw);
      a[k++] = hkOutI32(HK_OA_DECIMALS, fd);
    } else {
      a[k++] = hkOutI32(HK_OA_TYPE, 6);
      a[k++] = hkOutI32(HK_OA_ELEMWIDTH, static_cast<int32_t>(c.width));
      a[k++] = hkOutPtr(HK_OA_DATA, HK_OK_ADDRESS, st->row + c.offset);
      a[k++] = textAttr(HK_OA_NAME, name, nameLen);
      a[k++] = useLabel ? textAttr(HK_OA_LABEL, label, labelLen) : textAttr(HK_OA_LABEL, name, nameLen);
      a[k++] = fmtAttr;
      a[k++] = hkOutI32(HK_OA_WIDTH, fw);
    }
    // A column's own template wins. The built-in column templates are used just with the default
    // table template; under a caller's template a column without its own gets no template
    // attribute.
    if (c.colTemplate != nullptr) {
      a[k++] = textAttr(HK_OA_TEMPLATE, c.colTemplate, c.colTemplateLength);
    } else if (noTemplate) {
      const char* tn = c.type == HK_TBL_NUMERIC ? (c.isId ? "Numeric_ID" : "Numeric")
                                                : (c.isId ? "Character_ID" : "Character");
      a[k++] = textAttr(HK_OA_TEMPLATE, tn, static_cast<int64_t>(std::strlen(tn)));
      // A dynamic is a pair: its name must be followed directly by its value.
      a[k++] = textAttr(HK_OA_DYNNAME, "vPrintHeaders", 13);
      a[k++] = hkOutFlag(HK_OA_DYNVALUE, o.showHeaders);
      const char* jt = justText(c.type, c.just);
      a[k++] = textAttr(HK_OA_DYNNAME, "vJust", 5);
      a[k++] = textAttr(HK_OA_DYNVALUE, jt, static_cast<int64_t>(std::strlen(jt)));
    }
    if (int32_t r = call(st->data, HK_OUT_COLUMN, a, k); r < 0) return r;
    // Sent after the column itself, because these dynamics refer to it by position.
    if (c.colTemplate != nullptr) {
      if (int32_t r = qortblcoldynvars(st, j); r != 0) return r;
    }
  }
  if (int32_t rc = call(st->data, HK_OUT_COLUMNS_END, nullptr, 0); rc < 0) return rc;
  const char* tmpl = o.tmpl != nullptr ? o.tmpl : kDefaultTemplate;
  const int64_t tmplLen = o.tmpl != nullptr ? o.templateLength : static_cast<int64_t>(std::strlen(kDefaultTemplate));
  HkOutAttr bind[] = {hkOutObjectOut(HK_OA_SLOT), hkOutPtr(HK_OA_DATAOBJ, HK_OK_OBJECT, st->data),
                      textAttr(HK_OA_TEMPLATE, tmpl, tmplLen)};
  if (int32_t rc = call(st->attrObject, HK_OUT_BIND, bind, 3); rc < 0) return rc;
  // The bind call fills its first attribute with the object that the delivery at the end needs.
  void* instance = bind[0].v.object;
  // From here on a failure is remembered and not returned at once, so that the delivery below
  // still runs for the bound object.
  int32_t failure = 0;
  for (int64_t r = st->firstIndex; r <= st->lastIndex && failure == 0; ++r) {
    // BREAK reaches a long table between its rows; a stopped table is not
    // written (the user cancelled it, or the step ends).
    if (zattnstop(kCellWork * (n > 0 ? n : 1))) return 0;
    if (st->idMode == 1) {
      // The number is the row's place in the table, not in the printed part: a print that starts
      // at row 5 begins with Obs 5.
      const auto obs = static_cast<int32_t>(r + 1);
      std::memcpy(st->row, &obs, 4);
    }
    for (int64_t j = 0; j < n && failure == 0; ++j) {
      const TablePrintColumn& c = st->cols[j];
      uint8_t* at = st->row + c.offset;
      if (c.type == HK_TBL_NUMERIC) {
        failure = hkTblOp<TblNumCellFn>(t, TBL_NUM_CELL)(t, c.column, r, reinterpret_cast<double*>(at));
      } else {
        // The result is the cell's length in bytes, or a negative status.
        const int64_t w = hkTblOp<TblCharCellFn>(t, TBL_CHAR_CELL)(t, c.column, r, reinterpret_cast<char*>(at));
        if (w < 0) {
          failure = static_cast<int32_t>(w);
        } else if (static_cast<uint64_t>(w) < c.width) {
          // The buffer is reused, so a shorter value is padded with blanks; otherwise the tail of
          // the previous row's text would show.
          std::memset(at + w, ' ', static_cast<size_t>(c.width - static_cast<uint64_t>(w)));
        }
      }
    }
    if (failure == 0) {
      // Takes no arguments: the cells are found through the addresses given with the columns, so
      // the row must be complete before this call.
      if (int32_t rc = call(st->data, HK_OUT_ROWS, nullptr, 0); rc < 0) failure = rc;
    }
  }
  if (failure == 0) {
    HkOutAttr end[] = {hkOutI32(4, 0)};
    if (int32_t rc = call(st->data, HK_OUT_ROWS_END, end, 1); rc < 0) failure = rc;
  }
  HkOutAttr fin[] = {hkOutPtr(297, HK_OK_OBJECT, instance)};
  const int32_t rc = call(st->attrObject, HK_OUT_DELIVER, fin, 1);
  // The first failure is reported ahead of a failed delivery, which may just follow from it.
  if (failure != 0) return failure;
  return rc < 0 ? rc : 0;
}

}  // namespace

// Checks the options, works out the rows and the kind of ID, then creates the output object and
// runs the two stages that fill it. The checks come first, so a refused call leaves no output
// object behind.
int32_t qortblprint(HkTable* t, const char* name, int32_t nameLen, const TablePrintOpts* opts) {
  if (t == nullptr) return HK_TBL_WRONG_KIND;
  if (name == nullptr || nameLen < 1 || nameLen > 32) return fail(861);
  CoreState* cs = qorstate();
  TablePrintState st;
  st.name = name;
  st.nameLength = nameLen;
  // A copy, so the corrections below do not change the caller's options.
  if (opts != nullptr) st.opts = *opts;
  TablePrintOpts& o = st.opts;
  if (o.tmpl != nullptr) {
    o.templateLength = trimmed(o.tmpl, o.templateLength);
    // A blank template or the default one in any case of letters counts as none given. Naming
    // "QOR.Table" therefore also brings its limits: column templates and dynamics are refused.
    if (o.templateLength == 0 || zcaseeq(o.tmpl, o.templateLength, kDefaultTemplate, 9) != 0) o.tmpl = nullptr;
  }
  if (o.labelLength > 256) return fail(862);
  if (o.columns != nullptr && o.columnCount < 0) return fail(863);
  // Justification works through a dynamic of the built-in column templates, so it cannot be
  // combined with a caller's template or with dynamics.
  if (o.justify != nullptr) {
    if (o.justifyCount < 0) return fail(864);
    // The message depends on whether an ID column was named as well.
    if (o.tmpl != nullptr) return fail(o.showId != 0 && o.idColumn >= 1 ? 865 : 866);
    if (o.colTemplates.given()) return fail(872);
    if (o.dynamics.given()) return fail(873);
    if (o.colDynamics.given()) return fail(874);
  } else if (o.tmpl != nullptr) {
    if (o.showId != 0 && o.idColumn >= 1) return fail(865);
    if (o.colTemplates.given() && (o.colTemplates.count < 1 || o.colTemplates.elemLen < 1)) return fail(867);
    if (o.colDynamics.given() && (o.colDynamics.count < 1 || o.colDynamics.elemLen < 1)) return fail(868);
    // The dynamics of a column need a template for that column, so there may be fewer elements of
    // dynamics than of templates, but not more.
    if (o.colDynamics.given() && o.colTemplates.given() && o.colTemplates.count < o.colDynamics.count) {
      return fail(869);
    }
    if (o.colDynamics.given() && !o.colTemplates.given()) return fail(870);
    if (o.dynamics.given() && (o.dynamics.count < 1 || o.dynamics.elemLen < 1)) return fail(871);
  } else {
    if (o.colTemplates.given()) return fail(872);
    if (o.dynamics.given()) return fail(873);
    if (o.colDynamics.given()) return fail(874);
  }
  // A caller's template turns off the row identifier altogether. Otherwise showId decides, and
  // idColumn chooses between the Obs column and a table column.
  st.idMode = o.tmpl != nullptr || o.showId == 0 ? 0 : o.idColumn < 1 ? 1 : 2;
  const int64_t n = hkTblOp<TblCountFn>(t, TBL_ROW_COUNT)(t);
  int64_t first = 1;
  if (o.firstObs >= 1) {
    if (o.firstObs > n) return fail(852);
    first = o.firstObs;
  }
  int64_t count = o.numObs < 0 ? n : o.numObs;
  // Cuts the count at the end of the table. With 10 rows, a start at 8 and 5 rows asked for, 7 + 5
  // exceeds 10, so the count becomes 3 and the indexes run from 7 to 9.
  if (first - 1 + count > n) count = n - first + 1;
  // Nothing to print is a success, and it ends here before an output object exists.
  if (count < 1) return 0;
  st.firstRow = first;
  st.rowCount = count;
  st.firstIndex = first - 1;
  st.lastIndex = first - 1 + count - 1;
  st.attrObject = cs->outManager;

  HkOutAttr create[] = {hkOutString(HK_OA_TDS, "tds", 3), hkOutString(HK_OA_CLASS, "data", 4),
                        hkOutObjectOut(HK_OA_OUT)};
  if (int32_t rc = call(st.attrObject, HK_OUT_CREATE, create, 3); rc < 0) return rc;
  st.data = create[2].v.object;
  HkOutAttr a = textAttr(HK_OA_NAME, name, nameLen);
  int32_t result = hkOutDataSet(st.data, &a);
  if (result >= 0 && o.showTitle != 0) {
    // Without a label the table's name serves as the title.
    HkOutAttr title = o.label != nullptr ? textAttr(HK_OA_LABEL, o.label, o.labelLength)
                                         : textAttr(HK_OA_LABEL, name, nameLen);
    result = hkOutDataSet(st.data, &title);
  }
  // A refused attribute ends the work with its code; the release and the close still run.
  if (result >= 0) {
    // The dynamics of the table are set before the columns are described, and a failure there
    // keeps the columns from being built.
    result = qortbldynvars(&st);
    if (result == 0) result = qortblprintcols(t, &st);
  }
  hkOutDataRelease(st.data);
  HkOutAttr close[] = {hkOutFlag(HK_OA_PAGEFLAG, 0)};
  call(st.attrObject, HK_OUT_CLOSE, close, 1);
  // Freed after the release of the data object, whose columns point into the row buffer. Either
  // pointer is still null if the work ended early.
  if (st.cols != nullptr) hkHeapFree(cs->workHeap, st.cols);
  if (st.row != nullptr) hkHeapFree(cs->workHeap, st.row);
  // Positive codes of the output system are not errors and become 0, except for the one that says
  // a message was issued.
  return result > 0 && result != RC_MSGISSUED ? 0 : result;
}

// ---- The handler ----------------------------------------------------------------

namespace {

// Frees its work memory at the end of the scope, so the handler's many early returns need no
// cleanup of their own. It cannot be copied, as two owners would free the same cell.
struct WorkCell {
  void* cell = nullptr;
  WorkCell() = default;
  WorkCell(const WorkCell&) = delete;
  WorkCell& operator=(const WorkCell&) = delete;
  ~WorkCell() { qortmpfree(&cell); }
};

bool hasRow(const ValueDesc* v) { return v != nullptr && v->rows > 0 && v->cols > 0 && v->data != nullptr; }
// An argument left out and one of undefined type are treated alike. One that is present but empty
// is not absent, so its type is still checked.
bool absent(const ValueDesc* v) { return v == nullptr || v->type == VT_UNDEFINED; }

// Leaves the options untouched when the argument is absent or has no elements, so given() stays
// false.
int32_t texts(const ValueDesc* v, TablePrintOpts::Texts* out) {
  if (absent(v)) return 0;
  if (v->type != VT_CHARACTER) return RC_NOTCHAR;
  if (hasRow(v)) {
    out->data = static_cast<const char*>(v->data);
    out->count = qorelemcount(v);
    out->elemLen = static_cast<int32_t>(v->elemLen);
  }
  return 0;
}

int32_t obsArg(const ValueDesc* v, int64_t* out) {
  if (absent(v)) return 0;
  if (v->type != VT_NUMERIC) return RC_NOTNUMERIC;
  if (!hasRow(v)) return 0;
  const double x = static_cast<const double*>(v->data)[0];
  // The test refuses NaN, infinity, zero and negative numbers, and keeps the value within the
  // range of the 64-bit cast. A fraction is dropped: 2.7 becomes 2.
  if (missingOrInfinite(x) || !(x > 0) || x >= 9.2e18) return RC_BADVALUE;
  *out = static_cast<int64_t>(x);
  return 0;
}

}  // namespace

// The arguments are 1 the table, 2 the columns, 3 the ID, 4 the label, 5 the first row, 6 the
// number of rows, 7 the headers, 8 the justification, 9 the template, 10 its dynamics, 11 the
// column templates and 12 their dynamics. They are read from the last to the first, so with
// several bad arguments the later one is reported.
int32_t qorbitableprint(OpRec* op, CoreState*, int32_t) {
  TablePrintOpts o;
  qortblprintdefaults(&o);
  ValueDesc* tv = qorargat(op, 1);
  if (tv == nullptr || tv->type != VT_TABLE || tv->handle == nullptr) return fail(842);
  HkTable* t = qortblhandle(tv);
  char name[257];
  // The symbol's name is counted: its first byte is the length. A table without a name gets length
  // 0, which qortblprint refuses.
  int32_t nameLen = tv->name != nullptr ? static_cast<uint8_t>(tv->name[0]) : 0;
  std::memcpy(name, tv->name != nullptr ? tv->name + 1 : "", static_cast<size_t>(nameLen));
  // A name that begins with '#' is not shown as a title; a label in argument 4 can turn the title
  // on again.
  if (nameLen > 0 && name[0] == '#') o.showTitle = 0;
  auto arg = [op](int32_t k) { return op->narg >= k ? qorargat(op, k) : nullptr; };
  // Declared at the level of the handler because the options point into these cells until
  // qortblprint returns.
  WorkCell justCell, varCell, colCell;
  int32_t rc = 0;
  if ((rc = texts(arg(12), &o.colDynamics)) != 0) return rc;
  if ((rc = texts(arg(11), &o.colTemplates)) != 0) return rc;
  if ((rc = texts(arg(10), &o.dynamics)) != 0) return rc;
  if (const ValueDesc* v = arg(9); !absent(v)) {
    if (v->type != VT_CHARACTER) return RC_NOTCHAR;
    if (hasRow(v)) {
      o.tmpl = static_cast<const char*>(v->data);
      o.templateLength = trimmed(o.tmpl, static_cast<int32_t>(v->elemLen));
    }
  }
  // Another type is ignored here, while most arguments refuse a wrong type.
  if (const ValueDesc* v = arg(8); !absent(v) && (v->type == VT_NUMERIC || v->type == VT_CHARACTER) && hasRow(v)) {
    const int64_t n = qorelemcount(v);
    auto* codes = static_cast<int32_t*>(qortmpget(&justCell.cell, n * 4));
    if (codes == nullptr) return RC_NOMEM;
    for (int64_t i = 0; i < n; ++i) {
      if (v->type == VT_CHARACTER) {
        const char c = static_cast<const char*>(v->data)[i * v->elemLen];
        const char up = static_cast<char>(zhostblock->caseFold[static_cast<uint8_t>(c)]);
        // The first letter alone decides, in either case: "Right" and "r" both give 3. An unknown
        // letter gives 0, the default of the column's type.
        codes[i] = v->elemLen == 0 ? 0 : up == 'L' ? 1 : up == 'C' ? 2 : up == 'R' ? 3 : 0;
      } else {
        const double x = static_cast<const double*>(v->data)[i];
        codes[i] = missingOrInfinite(x) || x < kI32Min || x > kI32Max ? 0 : static_cast<int32_t>(x);
      }
    }
    const int64_t ncol = hkTblOp<TblCountFn>(t, TBL_COLUMN_COUNT)(t);
    o.justify = codes;
    // Codes beyond the number of table columns are cut off.
    o.justifyCount = static_cast<int32_t>(n < ncol ? n : ncol);
  }
  if (const ValueDesc* v = arg(7); !absent(v)) {
    if (v->type != VT_CHARACTER) return RC_NOTCHAR;
    if (hasRow(v)) {
      const char* e = static_cast<const char*>(v->data);
      const int32_t len = trimmed(e, static_cast<int32_t>(v->elemLen));
      // A blank text turns the headers off, just as NONE does.
      if (len == 0) {
        o.showHeaders = 0;
      } else if (len < 4) {
        return RC_BADVALUE;
      } else if (hkKeywordCompare(e, "NONE", 4) == 0) {
        o.showHeaders = 0;
      } else if (hkKeywordCompare(e, "NAMES", 4) == 0) {
        o.showHeaders = 1;
        o.headersAreNames = 1;
      } else if (hkKeywordCompare(e, "LABELS", 4) == 0) {
        o.showHeaders = 1;
        o.headersAreNames = 0;
      } else {
        return RC_BADVALUE;
      }
    }
  }
  if ((rc = obsArg(arg(6), &o.numObs)) != 0) return rc;
  if ((rc = obsArg(arg(5), &o.firstObs)) != 0) return rc;
  if (const ValueDesc* v = arg(4); !absent(v)) {
    if (v->type != VT_CHARACTER) return RC_NOTCHAR;
    if (hasRow(v)) {
      o.labelLength = trimmed(static_cast<const char*>(v->data), static_cast<int32_t>(v->elemLen));
      // A blank label hides the title, and a real one shows it even for a table whose name begins
      // with '#'.
      o.showTitle = o.labelLength > 0 ? 1 : 0;
      if (o.labelLength > 0) o.label = static_cast<const char*>(v->data);
    }
  }
  if (const ValueDesc* v = arg(3); !absent(v)) {
    if (v->type != VT_CHARACTER) return RC_NOTCHAR;
    if (hasRow(v)) {
      if (v->elemLen > 32) return fail(851);
      const char* e = static_cast<const char*>(v->data);
      const int32_t len = trimmed(e, static_cast<int32_t>(v->elemLen));
      if (len == 0) {
        o.showId = 0;
      } else {
        o.showId = 1;
        // A name that begins with '#' asks for the Obs column: showId is set and idColumn stays 0.
        if (e[0] != '#') {
          double found = 0;
          rc = qortblfindcols(t, e, static_cast<int32_t>(v->elemLen), 1, &found);
          if (rc != 0) return qortblstatus(rc);
          // A name that is not among the columns comes back as a missing number, not as a status.
          if (missingOrInfinite(found)) return fail(846);
          o.idColumn = static_cast<int32_t>(found);
        }
      }
    }
  }
  const ValueDesc* var = arg(2);
  const double* numbers = nullptr;
  int64_t count = 0;
  if (!absent(var)) {
    count = qorelemcount(var);
    auto* d = static_cast<double*>(qortmpget(&varCell.cell, (count > 0 ? count : 1) * 8));
    if (d == nullptr) return RC_NOMEM;
    if (var->type == VT_CHARACTER) {
      // The names are checked before they are looked up, so the list of numbers is filled just
      // from a list that passed.
      rc = qortblcheckcols(t, static_cast<const char*>(var->data), static_cast<int32_t>(var->elemLen), count, nullptr);
      if (rc == 0) rc = qortblfindcols(t, static_cast<const char*>(var->data), static_cast<int32_t>(var->elemLen), count, d);
    } else if (var->type == VT_NUMERIC) {
      std::memcpy(d, var->data, static_cast<size_t>(count * 8));
      rc = qortblcheckidx(t, d, count, nullptr);
    } else {
      return RC_BADVALUE;
    }
    if (rc != 0) return qortblstatus(rc);
    numbers = d;
  }
  // With neither a column list nor an ID column, columns stays null and the whole table is
  // printed.
  if (numbers != nullptr || o.idColumn > 0) {
    const int64_t all = hkTblOp<TblCountFn>(t, TBL_COLUMN_COUNT)(t);
    const int64_t total = numbers != nullptr ? count : all;
    auto* cols = static_cast<int32_t*>(qortmpget(&colCell.cell, (total > 0 ? total : 1) * 4));
    if (cols == nullptr) return RC_NOMEM;
    int32_t kept = 0;
    for (int64_t i = 0; i < total; ++i) {
      const auto c = numbers != nullptr ? static_cast<int32_t>(numbers[i]) : static_cast<int32_t>(i + 1);
      // The ID column is printed in front, so it is taken out of the list to avoid a second copy:
      // columns 1, 2, 3 with ID 2 leave 1 and 3.
      if (o.idColumn > 0 && c == o.idColumn) continue;
      cols[kept++] = c;
    }
    // If the ID column was the whole list, it is printed as an ordinary column and the identifier
    // is turned off, since an empty list would leave no data columns.
    if (kept == 0 && o.idColumn > 0) {
      cols[kept++] = o.idColumn;
      o.showId = 0;
    }
    o.columns = cols;
    o.columnCount = kept;
  }
  int32_t result = qortblprint(t, name, nameLen, &o);
  // A code of the output system is the host's: report it like a host status.
  if (result <= -100 && result >= -2048) {
    // These codes lie in the range that qortblstatus hands back unchanged, so without this step
    // they would pass for handler results.
    hkStatusReport(0, result);
    return RC_MSGISSUED;
  }
  return qortblstatus(result);
}
