/*
 * Keeps columnar tables in memory and offers them to callers through a table of untyped function
 * pointers. A caller gets a table from hkTblNew and works through the entries of hkTblEntries,
 * where nearly every call first turns its handle into a table by looking it up in the set of live
 * tables. Cells are held column by column, text in the session encoding, while a lazily updated
 * index finds columns by folded name. Columns can be appended to one at a time, so the row count
 * is that of the shortest column. hkTablesFreeAll ends the life of whatever is still registered.
 */
#include "platform/extensions/tables/table_store.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "host/hksupervisor.h"
#include "platform/kernel/entry_tables.h"
#include "platform/kernel/instance.h"
#include "platform/kernel/memory.h"

// Read at each name check, so a change applies to later additions and renames and leaves existing
// names as they are.
int32_t hkTblMaxNameLength = 32;

namespace {

constexpr char kTableName[] = "table object";
// The name, label and format limits count UTF-16 units, not characters: a character outside the
// basic plane takes two.
constexpr int64_t kMaxNameUnits = 32;
constexpr int64_t kMaxLabelUnits = 256;
constexpr int64_t kMaxFormatUnits = 32;
// Bounds a single text in bytes. With it the buffer size in toSession, four times the length plus
// 4, stays at or below 8,589,934,592 and cannot overflow 64 bits.
constexpr int64_t kMaxElemLen = INT32_MAX;

// Stays 0 until hkTablesFreeAll stores the number of tables it found.
int32_t leftAtClose = 0;

// Holds every table made by hkTblNew until its last release or hkTablesFreeAll. Being a local
// static, the set is built on first use and does not depend on the order in which globals are
// initialised.
std::set<TblTable*>& live() {
  static std::set<TblTable*> s;
  return s;
}

// Looks the address up without reading through it, so null, a foreign pointer or a table already
// removed from the set gives null instead of a memory access. Operations must go through here
// before touching any field.
TblTable* tableOf(HkTable* t) {
  auto* p = static_cast<TblTable*>(t);
  return p != nullptr && live().count(p) != 0 ? p : nullptr;
}

// Folds one unit to upper case, with a short path for ASCII. The mapping is one to one, so a
// folded name keeps its length; a result above 0xFFFF would not fit in a unit and leaves the
// original. Surrogate halves are looked up singly and stay unchanged.
char16_t foldUnit(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  UChar32 u = u_toupper(static_cast<UChar32>(c));
  return u > 0xFFFF ? c : static_cast<char16_t>(u);
}

// Names compare in any case: two names are the same when their folded
// forms are equal.
std::u16string folded(const char16_t* name, int64_t units) {
  std::u16string f(static_cast<size_t>(units), u'\0');
  for (int64_t i = 0; i < units; ++i) f[static_cast<size_t>(i)] = foldUnit(name[i]);
  return f;
}

std::u16string folded(const std::u16string& name) {
  return folded(name.data(), static_cast<int64_t>(name.size()));
}

// Brings the name index up to date with the columns added since the last
// lookup; of two columns of one name the first keeps it.
void indexNames(TblTable* t) {
  // The field named counts the columns already in the index, so a lookup with nothing new does no
  // work here. This relies on columns being added at the end: one inserted or removed below that
  // mark would leave byName pointing at wrong positions.
  while (t->named < t->columns.size()) {
    t->byName.emplace(folded(t->columns[t->named].name), t->named);
    ++t->named;
  }
}

// Index of the column of that name (any case), or -1.
int64_t findName(TblTable* t, const char16_t* name, int64_t units) {
  // Must come before the search, since adding a column does not touch the index itself.
  indexNames(t);
  auto it = t->byName.find(folded(name, units));
  return it != t->byName.end() ? static_cast<int64_t>(it->second) : -1;
}

int32_t checkName(const char16_t* name, int64_t units) {
  // The setting can lower the limit but not raise it: 8 gives 8, 100 gives 32, and 0 or a negative
  // value also gives 32.
  int64_t limit = std::min<int64_t>(kMaxNameUnits, hkTblMaxNameLength > 0 ? hkTblMaxNameLength : kMaxNameUnits);
  if (name == nullptr || units < 1 || units > limit) return HK_TBL_BAD_NAME;
  return HK_OK;
}

bool isSession(uint32_t encoding) { return encoding == 0 || encoding == HK_ENC_UTF8; }

// Drops trailing blanks only; leading and inner ones stay, and a text of nothing but blanks
// becomes empty.
std::string trimmed(const char* p, int64_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string(p, static_cast<size_t>(n));
}

// Text of another encoding in the session encoding, through the locale's transcoder.
int32_t toSession(uint32_t encoding, const char* p, int64_t n, std::string* out) {
  if (isSession(encoding)) {
    *out = trimmed(p, n);
    return HK_OK;
  }
  // The transcoder is asked for on each call and released below before the result code is looked
  // at, so the failing path gives it back too.
  HkEntryObject* locale = hkLocale(hkInstanceGet());
  HkEntryObject* tc = locale != nullptr ? hkLocaleTranscoder(locale, encoding, 0, nullptr) : nullptr;
  if (tc == nullptr) return HK_TBL_BAD_TEXT;
  // Room for four output bytes per input byte and 4 more: 10 bytes in give a buffer of 44. A
  // conversion that reports failure becomes HK_TBL_BAD_TEXT, and the caller's string is left
  // alone.
  std::string buf(static_cast<size_t>(n) * 4 + 4, '\0');
  int64_t produced = 0;
  int32_t rc = hkTranscode(tc, p, n, buf.data(), static_cast<int64_t>(buf.size()), &produced);
  hkObjRelease(tc);
  if (rc != 0) return HK_TBL_BAD_TEXT;
  *out = trimmed(buf.data(), produced);
  return HK_OK;
}

// Accepts a null table, so callers can pass the result of tableOf straight in; a bad handle then
// shows up as HK_TBL_BAD_COLUMN. The pointer goes into the columns vector and is void once a
// column is added.
TblColumn* columnOf(TblTable* t, uint64_t c) {
  return t != nullptr && c < t->columns.size() ? &t->columns[c] : nullptr;
}

// Rows counted once every column holds them.
void recount(TblTable* t) {
  if (t->columns.empty()) return;
  // Columns of 3, 3 and 2 cells make 2 rows; the third row appears when the last column gets its
  // cell. Until then the extra cells are stored but the cell readers refuse them.
  int64_t n = INT64_MAX;
  for (const TblColumn& c : t->columns) n = std::min(n, c.size());
  t->rows = n;
}

// On entry units holds the capacity of out, on success the length written, without a terminator.
// When the room is too small, nothing is written and units keeps its value. A null out is accepted
// with capacity 0, which succeeds for an empty text only.
int32_t textOut(const std::u16string& s, char16_t* out, int64_t* units) {
  if (units == nullptr || *units < 0 || (out == nullptr && *units > 0)) return HK_TBL_BAD_ARGUMENT;
  if (static_cast<int64_t>(s.size()) > *units) return HK_TBL_TOO_SMALL;
  if (!s.empty()) std::memcpy(out, s.data(), s.size() * sizeof(char16_t));
  *units = static_cast<int64_t>(s.size());
  return HK_OK;
}

// Checks an inclusive row range; all ones for `last` means the last row.
bool rowRange(const TblTable* t, int64_t first, int64_t* last) {
  if (*last == -1) *last = t->rows - 1;
  // Allowing last to be first - 1 admits an empty range: with 5 rows, first 5 and last -1 become 5
  // to 4, which is valid and covers nothing. An empty table accepts 0 to -1 in the same way.
  return first >= 0 && *last >= first - 1 && *last < t->rows;
}

// ---- operations ---------------------------------------------------------------

int32_t opAddRef(HkTable* h) {
  TblTable* t = tableOf(h);
  if (t == nullptr) return HK_TBL_BAD_ARGUMENT;
  ++t->refs;
  return HK_OK;
}

int32_t opRelease(HkTable* h) {
  TblTable* t = tableOf(h);
  if (t == nullptr) return HK_TBL_BAD_ARGUMENT;
  if (--t->refs <= 0) {
    // The table leaves the set before it is destroyed, so later calls with this address are turned
    // away by tableOf.
    live().erase(t);
    delete t;
  }
  return HK_OK;
}

int64_t opColumnCount(HkTable* h) {
  TblTable* t = tableOf(h);
  return t != nullptr ? static_cast<int64_t>(t->columns.size()) : 0;
}

int64_t opRowCount(HkTable* h) {
  TblTable* t = tableOf(h);
  return t != nullptr ? t->rows : 0;
}

int32_t opFindColumn(HkTable* h, const char16_t* name, int64_t units, uint64_t* out) {
  TblTable* t = tableOf(h);
  if (t == nullptr || out == nullptr || units < 0 || (name == nullptr && units > 0)) return HK_TBL_BAD_ARGUMENT;
  int64_t k = findName(t, name, units);
  if (k < 0) return HK_TBL_NO_SUCH_COLUMN;
  *out = static_cast<uint64_t>(k);
  return HK_OK;
}

int32_t opColumnName(HkTable* h, uint64_t c, char16_t* out, int64_t* units) {
  TblColumn* col = columnOf(tableOf(h), c);
  return col == nullptr ? HK_TBL_BAD_COLUMN : textOut(col->name, out, units);
}

int32_t opColumnLabel(HkTable* h, uint64_t c, char16_t* out, int64_t* units) {
  TblColumn* col = columnOf(tableOf(h), c);
  return col == nullptr ? HK_TBL_BAD_COLUMN : textOut(col->label, out, units);
}

int32_t formatOut(const std::u16string& name, int32_t w, int32_t d, char16_t* out, int64_t* units,
                  int32_t* width, int32_t* decimals) {
  // Checked ahead of textOut so that a refused call writes no output at all; width and decimals
  // are filled only once the name has fitted.
  if (width == nullptr || decimals == nullptr) return HK_TBL_BAD_ARGUMENT;
  int32_t rc = textOut(name, out, units);
  if (rc != HK_OK) return rc;
  *width = w;
  *decimals = d;
  return HK_OK;
}

int32_t opColumnFormat(HkTable* h, uint64_t c, char16_t* out, int64_t* units, int32_t* w, int32_t* d) {
  TblColumn* col = columnOf(tableOf(h), c);
  if (col == nullptr) return HK_TBL_BAD_COLUMN;
  return formatOut(col->format, col->formatWidth, col->formatDecimals, out, units, w, d);
}

int32_t opColumnInformat(HkTable* h, uint64_t c, char16_t* out, int64_t* units, int32_t* w, int32_t* d) {
  TblColumn* col = columnOf(tableOf(h), c);
  if (col == nullptr) return HK_TBL_BAD_COLUMN;
  return formatOut(col->informat, col->informatWidth, col->informatDecimals, out, units, w, d);
}

int32_t opColumnType(HkTable* h, uint64_t c, int32_t* type) {
  TblColumn* col = columnOf(tableOf(h), c);
  if (col == nullptr) return HK_TBL_BAD_COLUMN;
  if (type == nullptr) return HK_TBL_BAD_ARGUMENT;
  *type = col->type;
  return HK_OK;
}

// Lengths are bytes as stored, not characters. Either result pointer may be null when the caller
// wants just the other one.
int32_t opCharLengths(HkTable* h, uint64_t c, int64_t first, int64_t last, int64_t* longest,
                      int64_t* total) {
  TblTable* t = tableOf(h);
  TblColumn* col = columnOf(t, c);
  if (col == nullptr) return HK_TBL_BAD_COLUMN;
  if (col->type != HK_TBL_CHARACTER) return HK_TBL_WRONG_TYPE;
  if (!rowRange(t, first, &last)) return HK_TBL_BAD_ROW;
  // In spite of its name, lo ends as the largest length; both values stay 0 for an empty range.
  int64_t lo = 0, sum = 0;
  for (int64_t r = first; r <= last; ++r) {
    auto n = static_cast<int64_t>(col->texts[static_cast<size_t>(r)].size());
    lo = std::max(lo, n);
    sum += n;
  }
  if (longest != nullptr) *longest = lo;
  if (total != nullptr) *total = sum;
  return HK_OK;
}

int32_t opCharWidth(HkTable* h, uint64_t c, int64_t first, int64_t last, int64_t* width) {
  if (width == nullptr) return HK_TBL_BAD_ARGUMENT;
  return opCharLengths(h, c, first, last, width, nullptr);
}

int32_t opNumCell(HkTable* h, uint64_t c, int64_t row, double* out) {
  TblTable* t = tableOf(h);
  TblColumn* col = columnOf(t, c);
  if (col == nullptr) return HK_TBL_BAD_COLUMN;
  if (col->type != HK_TBL_NUMERIC) return HK_TBL_WRONG_TYPE;
  if (row < 0 || row >= t->rows) return HK_TBL_BAD_ROW;
  if (out == nullptr) return HK_TBL_BAD_ARGUMENT;
  // Copies the eight bytes as they are, which keeps the exact bit pattern of a missing value.
  std::memcpy(out, &col->numbers[static_cast<size_t>(row)], sizeof(double));
  return HK_OK;
}

// Returns the length, or a status that opCharCell recognises by its being negative. The pointer
// goes into the table's own string, so it must not be used after the cells move or go: an append
// that grows the column, a sort or the last release can each do that.
int64_t opCharCellRef(HkTable* h, uint64_t c, int64_t row, const char** out) {
  TblTable* t = tableOf(h);
  TblColumn* col = columnOf(t, c);
  if (col == nullptr) return HK_TBL_BAD_COLUMN;
  if (col->type != HK_TBL_CHARACTER) return HK_TBL_WRONG_TYPE;
  if (row < 0 || row >= t->rows) return HK_TBL_BAD_ROW;
  if (out == nullptr) return HK_TBL_BAD_ARGUMENT;
  const std::string& s = col->texts[static_cast<size_t>(row)];
  *out = s.data();
  return static_cast<int64_t>(s.size());
}

// Takes no capacity, so out must have room for the whole cell; opCharWidth over the rows in
// question gives a sufficient size. No terminator is written.
int64_t opCharCell(HkTable* h, uint64_t c, int64_t row, char* out) {
  const char* p = nullptr;
  int64_t n = opCharCellRef(h, c, row, &p);
  if (n < 0) return n;
  if (out == nullptr) return HK_TBL_BAD_ARGUMENT;
  if (n > 0) std::memcpy(out, p, static_cast<size_t>(n));
  return n;
}

// The listed columns, checked to exist and to have one type.
int32_t checkList(TblTable* t, const uint64_t* cols, int64_t count, int32_t type) {
  if (t == nullptr || count < 0 || (cols == nullptr && count > 0)) return HK_TBL_BAD_ARGUMENT;
  for (int64_t i = 0; i < count; ++i) {
    TblColumn* col = columnOf(t, cols[i]);
    if (col == nullptr) return HK_TBL_BAD_COLUMN;
    if (col->type != type) return HK_TBL_WRONG_TYPE;
  }
  return HK_OK;
}

int32_t opNumColumns(HkTable* h, const uint64_t* cols, int64_t count, HkHeap* heap, double** data,
                     int64_t* rows) {
  TblTable* t = tableOf(h);
  if (int32_t rc = checkList(t, cols, count, HK_TBL_NUMERIC); rc != HK_OK) return rc;
  if (heap == nullptr || data == nullptr || rows == nullptr) return HK_TBL_BAD_ARGUMENT;
  const int64_t n = t->rows;
  // Dividing first keeps the product below from overflowing; the test on count avoids a division
  // by zero for an empty list.
  if (count > 0 && n > INT64_MAX / 8 / count) return HK_TBL_NO_MEMORY;
  const int64_t bytes = n * count * 8;
  // Asks for at least 8 bytes, so an empty result still has a block of its own. Unzeroed memory
  // will do because the loops below fill every element. The table keeps no pointer to the block,
  // which belongs to the caller's heap.
  auto* out = static_cast<double*>(hkHeapAlloc(heap, static_cast<uint64_t>(bytes > 0 ? bytes : 8),
                                               HK_HEAP_UNZEROED));
  if (out == nullptr) return HK_TBL_NO_MEMORY;
  for (int64_t j = 0; j < count; ++j) {
    const double* src = t->columns[cols[j]].numbers.data();
    double* dst = out + j;
    // Turns columns into rows: row r of listed column j lands at r * count + j. With 2 columns,
    // row 2 of the second one goes to element 5.
    for (int64_t r = 0; r < n; ++r) dst[r * count] = src[r];
  }
  *data = out;
  *rows = n;
  return HK_OK;
}

int32_t opCharColumns(HkTable* h, const uint64_t* cols, int64_t count, HkHeap* heap, char** data,
                      int64_t* elemLen, int64_t* rows) {
  TblTable* t = tableOf(h);
  if (int32_t rc = checkList(t, cols, count, HK_TBL_CHARACTER); rc != HK_OK) return rc;
  if (heap == nullptr || data == nullptr || rows == nullptr || elemLen == nullptr) return HK_TBL_BAD_ARGUMENT;
  const int64_t n = t->rows;
  // Starting at 1 keeps the element length above zero even for empty texts, which the division by
  // len below needs. The declared width counts as well, so the elements can be wider than the
  // longest text present.
  int64_t len = 1;
  for (int64_t j = 0; j < count; ++j) {
    const TblColumn& c = t->columns[cols[j]];
    len = std::max(len, c.declaredWidth);
    for (int64_t r = 0; r < n; ++r) len = std::max(len, static_cast<int64_t>(c.texts[static_cast<size_t>(r)].size()));
  }
  if (count > 0 && n > INT64_MAX / len / count) return HK_TBL_NO_MEMORY;
  const int64_t bytes = n * count * len;
  auto* out = static_cast<char*>(hkHeapAlloc(heap, static_cast<uint64_t>(bytes > 0 ? bytes : 1),
                                             HK_HEAP_UNZEROED));
  if (out == nullptr) return HK_TBL_NO_MEMORY;
  // Blanks go in first, so each text copied over them is already padded to the full element
  // length.
  if (bytes > 0) std::memset(out, ' ', static_cast<size_t>(bytes));
  for (int64_t j = 0; j < count; ++j) {
    const TblColumn& c = t->columns[cols[j]];
    for (int64_t r = 0; r < n; ++r) {
      const std::string& s = c.texts[static_cast<size_t>(r)];
      // With 2 columns and elements of 4 bytes, row 1 of the second column starts at byte (1 * 2 +
      // 1) * 4 = 12.
      if (!s.empty()) std::memcpy(out + (r * count + j) * len, s.data(), s.size());
    }
  }
  *data = out;
  *elemLen = len;
  *rows = n;
  return HK_OK;
}

// A new column may join when its name is free and its row count fits.
int32_t checkNewColumn(TblTable* t, const char16_t* name, int64_t units, int64_t count) {
  if (int32_t rc = checkName(name, units); rc != HK_OK) return rc;
  if (findName(t, name, units) >= 0) return HK_TBL_NAME_TAKEN;
  // The first column may have any number of rows and sets the count for the table; later ones must
  // match it, even when it is 0.
  if (!t->columns.empty() && count != t->rows) return HK_TBL_ROW_COUNT;
  return HK_OK;
}

void addColumn(TblTable* t, TblColumn&& c) {
  // Has to be read before the push, after which the table is no longer empty.
  const bool first = t->columns.empty();
  t->columns.push_back(std::move(c));
  if (first) t->rows = t->columns.back().size();
}

// The stride is in bytes, so one field can be read out of an array of records: a stride of 24
// takes the values at bytes 0, 24 and 48. With fewer than two values it is never used and not
// checked. The column is built apart and joins the table only when complete.
int32_t opAddNumColumn(HkTable* h, const char16_t* name, int64_t units, const double* first,
                       int64_t count, int64_t stride) {
  TblTable* t = tableOf(h);
  if (t == nullptr || count < 0 || (first == nullptr && count > 0)) return HK_TBL_BAD_ARGUMENT;
  if (count > 1 && stride < static_cast<int64_t>(sizeof(double))) return HK_TBL_BAD_ARGUMENT;
  if (int32_t rc = checkNewColumn(t, name, units, count); rc != HK_OK) return rc;
  TblColumn c;
  c.name.assign(name, static_cast<size_t>(units));
  c.type = HK_TBL_NUMERIC;
  c.numbers.resize(static_cast<size_t>(count));
  const auto* p = reinterpret_cast<const uint8_t*>(first);
  // Copying bytes rather than reading doubles means the source values need no alignment.
  for (int64_t i = 0; i < count; ++i) std::memcpy(&c.numbers[static_cast<size_t>(i)], p + i * stride, 8);
  addColumn(t, std::move(c));
  return HK_OK;
}

int32_t opAddCharColumn(HkTable* h, const char16_t* name, int64_t units, uint32_t encoding,
                        const char* first, int64_t elemLen, int64_t count, int64_t stride) {
  TblTable* t = tableOf(h);
  if (t == nullptr || count < 0 || elemLen < 0 || elemLen > kMaxElemLen ||
      (first == nullptr && count > 0 && elemLen > 0)) {
    return HK_TBL_BAD_ARGUMENT;
  }
  if (count > 1 && stride < elemLen) return HK_TBL_BAD_ARGUMENT;
  if (int32_t rc = checkNewColumn(t, name, units, count); rc != HK_OK) return rc;
  TblColumn c;
  c.name.assign(name, static_cast<size_t>(units));
  c.type = HK_TBL_CHARACTER;
  c.texts.resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    // A text that cannot be converted ends the call while the column is still local, so the table
    // gets no half-filled column.
    int32_t rc = toSession(encoding, first + i * stride, elemLen, &c.texts[static_cast<size_t>(i)]);
    if (rc != HK_OK) return rc;
    c.declaredWidth = std::max(c.declaredWidth, static_cast<int64_t>(c.texts[static_cast<size_t>(i)].size()));
  }
  // Session text keeps the width the caller gave, for example 10 even if the longest trimmed text
  // has 4 bytes. For other encodings elemLen counts bytes before conversion, so the longest
  // converted text decides instead.
  if (isSession(encoding)) c.declaredWidth = std::max(c.declaredWidth, elemLen);
  addColumn(t, std::move(c));
  return HK_OK;
}

// Changes capacity only, never the cells or the row count, and covers just the columns that exist
// at the time of the call.
int32_t opReserveRows(HkTable* h, int64_t rows) {
  TblTable* t = tableOf(h);
  if (t == nullptr || rows < 0) return HK_TBL_BAD_ARGUMENT;
  for (TblColumn& c : t->columns) {
    if (c.type == HK_TBL_NUMERIC) {
      c.numbers.reserve(static_cast<size_t>(rows));
      // Comes after the reserve, which may have moved the numbers to a new buffer.
      hkAdviseHugePages(c.numbers.data(), c.numbers.capacity() * sizeof(double));
    } else {
      c.texts.reserve(static_cast<size_t>(rows));
    }
  }
  return HK_OK;
}

int32_t opAppendNum(HkTable* h, uint64_t c, double v) {
  TblTable* t = tableOf(h);
  TblColumn* col = columnOf(t, c);
  if (col == nullptr) return HK_TBL_BAD_COLUMN;
  if (col->type != HK_TBL_NUMERIC) return HK_TBL_WRONG_TYPE;
  col->numbers.push_back(v);
  // A full row takes one append to each column, in any order; the row count moves when the
  // shortest column grows.
  recount(t);
  return HK_OK;
}

int32_t opAppendChar(HkTable* h, uint64_t c, uint32_t encoding, const char* text, int64_t length) {
  TblTable* t = tableOf(h);
  TblColumn* col = columnOf(t, c);
  if (col == nullptr) return HK_TBL_BAD_COLUMN;
  if (col->type != HK_TBL_CHARACTER) return HK_TBL_WRONG_TYPE;
  if (length < 0 || length > kMaxElemLen || (text == nullptr && length > 0)) return HK_TBL_BAD_ARGUMENT;
  std::string s;
  if (int32_t rc = toSession(encoding, text, length, &s); rc != HK_OK) return rc;
  // The width only grows here, so it still covers all texts appended earlier.
  col->declaredWidth = std::max(col->declaredWidth, static_cast<int64_t>(s.size()));
  col->texts.push_back(std::move(s));
  recount(t);
  return HK_OK;
}

int32_t opRenameColumn(HkTable* h, uint64_t c, const char16_t* name, int64_t units) {
  TblTable* t = tableOf(h);
  TblColumn* col = columnOf(t, c);
  if (col == nullptr) return HK_TBL_BAD_COLUMN;
  if (int32_t rc = checkName(name, units); rc != HK_OK) return rc;
  // Besides finding a clash, this indexes any columns still waiting, so the entry of column c is
  // settled before it is changed below. Finding c itself is no clash and allows a change of case
  // alone.
  int64_t other = findName(t, name, units);
  if (other >= 0 && static_cast<uint64_t>(other) != c) return HK_TBL_NAME_TAKEN;
  std::u16string renamed(name, static_cast<size_t>(units));
  const std::u16string key = folded(renamed);
  const std::u16string was = folded(col->name);
  // When just the case differs, as from "abc" to "ABC", the folded key is the same and the index
  // entry remains right.
  if (key != was) {
    // The new key goes in before the old one is removed: if this allocation fails, the column
    // keeps its old name and entry. The old key is erased only if it points to c, since another
    // column of the same folded name may own it.
    t->byName[key] = c;
    if (auto it = t->byName.find(was); it != t->byName.end() && it->second == c) t->byName.erase(it);
  }
  col->name = std::move(renamed);
  return HK_OK;
}

int32_t setText(std::u16string* field, const char16_t* text, int64_t units, int64_t limit) {
  if (units < 0 || units > limit || (text == nullptr && units > 0)) return HK_TBL_BAD_ARGUMENT;
  // A null text with 0 units clears the field.
  field->assign(text != nullptr ? text : u"", static_cast<size_t>(units));
  return HK_OK;
}

int32_t opSetLabel(HkTable* h, uint64_t c, const char16_t* text, int64_t units) {
  TblColumn* col = columnOf(tableOf(h), c);
  if (col == nullptr) return HK_TBL_BAD_COLUMN;
  return setText(&col->label, text, units, kMaxLabelUnits);
}

int32_t setFormat(std::u16string* name, int32_t* w, int32_t* d, const char16_t* text, int64_t units,
                  int32_t width, int32_t decimals) {
  if (width < 0 || decimals < 0 || width > 32767 || decimals > 32767) return HK_TBL_BAD_ARGUMENT;
  // The text is checked in a local string first, so a refused one leaves the old name, width and
  // decimals together.
  std::u16string s;
  if (int32_t rc = setText(&s, text, units, kMaxFormatUnits); rc != HK_OK) return rc;
  *name = std::move(s);
  *w = width;
  *d = decimals;
  return HK_OK;
}

int32_t opSetFormat(HkTable* h, uint64_t c, const char16_t* text, int64_t units, int32_t w, int32_t d) {
  TblColumn* col = columnOf(tableOf(h), c);
  if (col == nullptr) return HK_TBL_BAD_COLUMN;
  return setFormat(&col->format, &col->formatWidth, &col->formatDecimals, text, units, w, d);
}

int32_t opSetInformat(HkTable* h, uint64_t c, const char16_t* text, int64_t units, int32_t w, int32_t d) {
  TblColumn* col = columnOf(tableOf(h), c);
  if (col == nullptr) return HK_TBL_BAD_COLUMN;
  return setFormat(&col->informat, &col->informatWidth, &col->informatDecimals, text, units, w, d);
}

int32_t opAddColumnsOf(HkTable* h, HkTable* o) {
  TblTable* t = tableOf(h);
  TblTable* other = tableOf(o);
  if (t == nullptr || other == nullptr) return HK_TBL_BAD_ARGUMENT;
  if (other->columns.empty()) return HK_OK;
  if (!t->columns.empty() && other->rows != t->rows) return HK_TBL_ROW_COUNT;
  // All names are checked before the first column is added, so a clash leaves the columns of t as
  // they were. A table with columns that is passed as its own source ends here with
  // HK_TBL_NAME_TAKEN.
  for (size_t i = 0; i < other->columns.size(); ++i) {
    const std::u16string& n = other->columns[i].name;
    const auto units = static_cast<int64_t>(n.size());
    if (findName(t, n.data(), units) >= 0) return HK_TBL_NAME_TAKEN;
    // A name that an earlier column of the other table has already.
    if (findName(other, n.data(), units) != static_cast<int64_t>(i)) return HK_TBL_NAME_TAKEN;
  }
  std::vector<TblColumn> copies(other->columns);  // also when other is t itself
  const int64_t rows = other->rows;
  const bool wasEmpty = t->columns.empty();
  for (TblColumn& c : copies) {
    if (c.type == HK_TBL_NUMERIC) {
      // Cuts off cells beyond the last complete row: a source column with 5 cells in a table of 4
      // rows is copied with 4. The source keeps all of its own.
      c.numbers.resize(static_cast<size_t>(rows));
    } else {
      c.texts.resize(static_cast<size_t>(rows));
    }
    t->columns.push_back(std::move(c));
  }
  if (wasEmpty) t->rows = rows;
  return HK_OK;
}

// Checks the whole request up front because hkTblSortRows uses the key indexes without testing
// them; a bad key is thus reported before any row moves. Each direction must be 0 or 1, and the
// size field must match the structure exactly.
int32_t opSort(HkTable* h, const HkTableSortRequest* r) {
  TblTable* t = tableOf(h);
  if (t == nullptr) return HK_TBL_BAD_ARGUMENT;
  if (r == nullptr || r->size != sizeof(HkTableSortRequest) || r->keyCount < 1 ||
      r->keyCount > 4096 || r->keys == nullptr || r->ascending == nullptr) {
    return HK_TBL_BAD_SORT;
  }
  for (uint64_t k = 0; k < r->keyCount; ++k) {
    if (r->keys[k] >= t->columns.size()) return HK_TBL_BAD_COLUMN;
    if (r->ascending[k] > 1) return HK_TBL_BAD_SORT;
  }
  return hkTblSortRows(t, r);
}

// Every operation turns a refused allocation into the kernel's status.
template <auto Fn>
struct Guarded;
// Takes the return and argument types from the function pointer, so call has the same signature as
// the operation it wraps and can stand in its slot. The status is cast to R because some
// operations return 64-bit counts or lengths.
template <typename R, typename... A, R (*Fn)(A...)>
struct Guarded<Fn> {
  static R call(A... a) {
    try {
      return Fn(a...);
    } catch (const std::bad_alloc&) {
      return static_cast<R>(HK_TBL_NO_MEMORY);
    }
  }
};

// The slot forgets the signature, so a caller must convert the pointer back to exactly the type of
// the operation before calling it.
template <auto Fn>
void put(HkFn* table, int k) {
  table[k] = reinterpret_cast<HkFn>(&Guarded<Fn>::call);
}

}  // namespace

// Gives null if either the table or its place in the set cannot be allocated. A table that is not
// in the set would be refused by every operation, hence the delete.
TblTable* hkTblNew() {
  auto* t = new (std::nothrow) TblTable;
  if (t == nullptr) return nullptr;
  t->entries = hkTblEntries();
  try {
    live().insert(t);
  } catch (const std::bad_alloc&) {
    delete t;
    return nullptr;
  }
  return t;
}

const HkFn* hkTblEntries() {
  // Built once, on the first call, and then shared by all tables; the returned pointer stays good
  // because the array is static.
  static auto t = [] {
    auto a = hkEntryTable<kTableName, TBL_ENTRIES>();
    put<&opAddRef>(a.data(), TBL_ADD_REF);
    put<&opRelease>(a.data(), TBL_RELEASE);
    put<&opColumnCount>(a.data(), TBL_COLUMN_COUNT);
    put<&opRowCount>(a.data(), TBL_ROW_COUNT);
    put<&opFindColumn>(a.data(), TBL_FIND_COLUMN);
    put<&opColumnName>(a.data(), TBL_COLUMN_NAME);
    put<&opColumnLabel>(a.data(), TBL_COLUMN_LABEL);
    put<&opColumnFormat>(a.data(), TBL_COLUMN_FORMAT);
    put<&opColumnInformat>(a.data(), TBL_COLUMN_INFORMAT);
    put<&opColumnType>(a.data(), TBL_COLUMN_TYPE);
    put<&opCharWidth>(a.data(), TBL_CHAR_WIDTH);
    put<&opNumCell>(a.data(), TBL_NUM_CELL);
    put<&opCharCell>(a.data(), TBL_CHAR_CELL);
    put<&opNumColumns>(a.data(), TBL_NUM_COLUMNS);
    put<&opCharColumns>(a.data(), TBL_CHAR_COLUMNS);
    put<&opAddNumColumn>(a.data(), TBL_ADD_NUM_COLUMN);
    put<&opAddCharColumn>(a.data(), TBL_ADD_CHAR_COLUMN);
    put<&opReserveRows>(a.data(), TBL_RESERVE_ROWS);
    put<&opAppendNum>(a.data(), TBL_APPEND_NUM);
    put<&opAppendChar>(a.data(), TBL_APPEND_CHAR);
    put<&opRenameColumn>(a.data(), TBL_RENAME_COLUMN);
    put<&opSetLabel>(a.data(), TBL_SET_LABEL);
    put<&opSetFormat>(a.data(), TBL_SET_FORMAT);
    put<&opSetInformat>(a.data(), TBL_SET_INFORMAT);
    put<&opAddColumnsOf>(a.data(), TBL_ADD_COLUMNS_OF);
    put<&opCharCellRef>(a.data(), TBL_CHAR_CELL_REF);
    put<&opCharLengths>(a.data(), TBL_CHAR_LENGTHS);
    put<&opSort>(a.data(), TBL_SORT);
    // Import and export are defined elsewhere and go in under their own function types, without
    // the Guarded wrapper.
    hkEntrySet<TblImportFn>(a.data(), TBL_IMPORT, &hkTblImport);
    hkEntrySet<TblExportFn>(a.data(), TBL_EXPORT, &hkTblExport);
    return a;
  }();
  return t.data();
}

int32_t hkTablesLive() { return static_cast<int32_t>(live().size()); }
int32_t hkTablesLeftAtClose() { return leftAtClose; }

// Destroys the tables whatever their reference counts, so handles still held are refused
// afterwards. The count is taken first, as the set is empty at the end. Plain delete is used since
// opRelease would erase from the set during the walk.
void hkTablesFreeAll() {
  leftAtClose = static_cast<int32_t>(live().size());
  for (TblTable* t : live()) delete t;
  live().clear();
}
