// Columns in the language's terms: names, labels and formats as blank-padded
// text in the session encoding, column numbers from 1 as doubles.
#include <cstring>

#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/tables/tables.h"
#include "host/hkparse.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"
#include "support/text/znumtext.h"
#include "support/text/zstring.h"

namespace {

// A NaN with a fixed payload, so it is built from its bits and not from arithmetic. It compares
// unequal even to itself; code that looks for it has to test the bits, as qortblcheckidx does.
constexpr double kMissing = [] {
  return __builtin_bit_cast(double, 0xFFFFD10000000000ull);
}();

// Only trailing blanks go, and leading ones stay: "AB  " with n 4 gives 2. Text that is blank
// throughout gives 0.
int64_t trimLen(const char* p, int64_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

// A name element, trimmed, as UTF-16 in 32 units.
struct Name16 {
  // The text carries no terminator; units is its length.
  char16_t text[QOR_TBL_NAME_UNITS];
  int64_t units = 0;
};

// A name that does not fit the 32 units of a column name is refused as a
// name, whose message names the limit.
int32_t nameOf(const char* element, int32_t len, Name16* out) {
  // The capacity goes in as bytes (sizeof), while the length comes back in UTF-16 units.
  int32_t rc = qortblto16(element, trimLen(element, len), out->text, sizeof out->text, &out->units);
  return rc == HK_TBL_TOO_SMALL ? HK_TBL_BAD_NAME : rc;
}

// Converts a column number from 1 into the table's index from 0, dropping any fraction: 3.0 and
// 3.7 both give 2. Nothing is checked here, and 0 would wrap to the largest uint64_t, so callers
// need numbers that were validated before.
uint64_t columnOf(double x) { return static_cast<uint64_t>(static_cast<int64_t>(x)) - 1; }

int32_t typeOf(HkTable* t, uint64_t c, int32_t* type) {
  return hkTblOp<TblColumnTypeFn>(t, TBL_COLUMN_TYPE)(t, c, type);
}

// The common-type rule of the checkers: from the second column on a
// different type gives (178,847).
int32_t typeRule(HkTable* t, const uint64_t* cols, int64_t count, char* letter) {
  // Holds the type of the first column, against which the later ones are compared. Numeric,
  // numeric, character stops at the third column with 'u' and the message.
  int32_t first = 0;
  for (int64_t i = 0; i < count; ++i) {
    int32_t type = 0;
    int32_t rc = typeOf(t, cols[i], &type);
    if (rc != 0) return rc;
    if (i == 0) {
      first = type;
    } else if (type != first) {
      *letter = 'u';
      // The message goes out here, and RC_MSGISSUED tells the caller that it has.
      hkMessage(178, 847);
      return RC_MSGISSUED;
    }
  }
  *letter = first == HK_TBL_NUMERIC ? 'n' : first == HK_TBL_CHARACTER ? 'c' : 'u';
  return 0;
}

// Reads a text of a column back in the session encoding.
using TextReader = int32_t(HkTable*, uint64_t, char*, int64_t*);

int32_t readName(HkTable* t, uint64_t c, char* out, int64_t* bytes) {
  char16_t u[QOR_TBL_NAME_UNITS];
  // On the way in units is the capacity of u, on the way back the length of the text. The same
  // holds for the label and format readers below.
  int64_t units = QOR_TBL_NAME_UNITS;
  int32_t rc = hkTblOp<TblColumnTextFn>(t, TBL_COLUMN_NAME)(t, c, u, &units);
  if (rc != 0) return rc;
  // The bytes written to out are neither padded nor terminated by this function; the caller has to
  // use *bytes. The out buffer must hold QOR_TBL_NAME_BYTES.
  return qortblfrom16(u, units, out, QOR_TBL_NAME_BYTES, bytes);
}

int32_t readLabel(HkTable* t, uint64_t c, char* out, int64_t* bytes) {
  char16_t u[QOR_TBL_LABEL_UNITS];
  int64_t units = QOR_TBL_LABEL_UNITS;
  int32_t rc = hkTblOp<TblColumnTextFn>(t, TBL_COLUMN_LABEL)(t, c, u, &units);
  if (rc != 0) return rc;
  return qortblfrom16(u, units, out, QOR_TBL_LABEL_BYTES, bytes);
}

// A format in its parts, in session bytes. The name has no terminator, and a width or decimals of
// 0 is left out when the text is put together.
struct FormatText {
  char name[QOR_TBL_FORMAT_BYTES];
  int64_t nameLen = 0;
  int32_t width = 0;
  int32_t decimals = 0;
};

int32_t readFormat(HkTable* t, int32_t which, uint64_t c, FormatText* f) {
  char16_t u[QOR_TBL_FORMAT_UNITS];
  int64_t units = QOR_TBL_FORMAT_UNITS;
  // A which of 1 selects the format, and any other value the informat. qortblsetfmts makes the
  // same choice when it writes them.
  const int op = which == 1 ? TBL_COLUMN_FORMAT : TBL_COLUMN_INFORMAT;
  int32_t rc = hkTblOp<TblColumnFormatFn>(t, op)(t, c, u, &units, &f->width, &f->decimals);
  if (rc != 0) return rc;
  return qortblfrom16(u, units, f->name, QOR_TBL_FORMAT_BYTES, &f->nameLen);
}

// Counts divisions by ten: 255 goes to 25 and then 2, which gives 3. Zero counts as one digit.
int32_t digitCount(int32_t v) {
  int32_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Length of the text as qortblfmttexts writes it, so the two must change together. The period is
// always counted: name DOLLAR, width 12 and decimals 2 give 6 + 2 + 1 + 1 = 10 for DOLLAR12.2, and
// an empty format gives 1.
int32_t formatTextLen(const FormatText& f) {
  return static_cast<int32_t>(f.nameLen) + (f.width > 0 ? digitCount(f.width) : 0) + 1 +
         (f.decimals > 0 ? digitCount(f.decimals) : 0);
}

}  // namespace

// Adds each column of a matrix stored row by row. A failure returns at once, and the columns added
// before it stay in the table, so the caller has to deal with a partly filled one.
int32_t qortblnumcols(HkTable* t, const char* names, int32_t nameLen, const double* data, int32_t rows,
                      int32_t cols) {
  for (int32_t i = 0; i < cols; ++i) {
    Name16 n;
    int32_t rc;
    if (names != nullptr) {
      rc = nameOf(names + static_cast<int64_t>(i) * nameLen, nameLen, &n);
    } else {
      // Without names the columns become COL1, COL2 and so on. The width passed is the exact digit
      // count, so no blanks come between COL and the number; 3 letters and at most 10 digits fit
      // in the 16 bytes.
      char field[16] = "COL";
      hkFormatApplyNum(static_cast<double>(i + 1), digitCount(i + 1), 0, nullptr, field + 3);
      rc = nameOf(field, 3 + digitCount(i + 1), &n);
    }
    if (rc != 0) return rc;
    // Column i begins at element i, and its next value is one matrix row further on. With 3
    // columns the step is 3 * 8 = 24 bytes.
    rc = hkTblOp<TblAddNumColumnFn>(t, TBL_ADD_NUM_COLUMN)(t, n.text, n.units, data + i, rows,
                                                           static_cast<int64_t>(cols) * 8);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t qortblcharcols(HkTable* t, const char* names, int32_t nameLen, const char* data, int32_t elemLen,
                       int32_t rows, int32_t cols) {
  for (int32_t i = 0; i < cols; ++i) {
    Name16 n;
    int32_t rc;
    if (names != nullptr) {
      rc = nameOf(names + static_cast<int64_t>(i) * nameLen, nameLen, &n);
    } else {
      char field[16] = "COL";
      hkFormatApplyNum(static_cast<double>(i + 1), digitCount(i + 1), 0, nullptr, field + 3);
      rc = nameOf(field, 3 + digitCount(i + 1), &n);
    }
    if (rc != 0) return rc;
    // The same row-by-row layout with elements of elemLen bytes. For 3 columns of 5 bytes, the
    // second column begins at byte 5 and steps by 15. The offset and the step are computed in 64
    // bits so that large matrices don't overflow an int.
    rc = hkTblOp<TblAddCharColumnFn>(t, TBL_ADD_CHAR_COLUMN)(
        t, n.text, n.units, zhostblock->session->sessEncodingId, data + static_cast<int64_t>(i) * elemLen,
        elemLen, rows, static_cast<int64_t>(elemLen) * cols);
    if (rc != 0) return rc;
  }
  return 0;
}

// Looks names up without treating an unknown one as an error. A name that can't be converted does
// end the call, and the elements of out from that one on are left unset.
int32_t qortblfindcols(HkTable* t, const char* names, int32_t nameLen, int64_t count, double* out) {
  for (int64_t i = 0; i < count; ++i) {
    Name16 n;
    int32_t rc = nameOf(names + i * nameLen, nameLen, &n);
    if (rc != 0) return rc;
    uint64_t c = 0;
    // A nonzero status from the lookup becomes the missing value. The index found counts from 0,
    // hence the + 1.
    out[i] = hkTblOp<TblFindColumnFn>(t, TBL_FIND_COLUMN)(t, n.text, n.units, &c) == 0
                 ? static_cast<double>(c + 1)
                 : kMissing;
  }
  return 0;
}

// Checks that the named columns exist and, when type is given, that they share one type. Both
// checks run name by name, so a type conflict at the second name is reported before an unknown
// third name is reached.
int32_t qortblcheckcols(HkTable* t, const char* names, int32_t nameLen, int64_t count, char* type) {
  int32_t first = 0;
  for (int64_t i = 0; i < count; ++i) {
    Name16 n;
    int32_t rc = nameOf(names + i * nameLen, nameLen, &n);
    if (rc != 0) return rc;
    uint64_t c = 0;
    rc = hkTblOp<TblFindColumnFn>(t, TBL_FIND_COLUMN)(t, n.text, n.units, &c);
    if (rc != 0) return rc;
    // A caller that wants only the existence check passes a null type.
    if (type == nullptr) continue;
    int32_t ty = 0;
    rc = typeOf(t, c, &ty);
    if (rc != 0) return rc;
    if (i == 0) {
      first = ty;
    } else if (ty != first) {
      *type = 'u';
      hkMessage(178, 847);
      return RC_MSGISSUED;
    }
  }
  if (type != nullptr) *type = first == HK_TBL_NUMERIC ? 'n' : first == HK_TBL_CHARACTER ? 'c' : 'u';
  return 0;
}

// Validates the whole list first and looks at types afterwards, so a bad number is reported ahead
// of a type conflict.
int32_t qortblcheckidx(HkTable* t, const double* numbers, int64_t count, char* type) {
  const int64_t n = hkTblOp<TblCountFn>(t, TBL_COLUMN_COUNT)(t);
  for (int64_t i = 0; i < count; ++i) {
    uint64_t bits;
    std::memcpy(&bits, &numbers[i], 8);
    // An exponent of all ones means a NaN or an infinity, which covers kMissing. The test has to
    // come before the range check, because both comparisons there are false for a NaN.
    if ((bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull) return RC_MISSING;
    const double x = numbers[i];
    // The bound is n + 1 and not n because fractions are allowed and later cut off. With 3
    // columns, 3.7 passes and means column 3, while 4.0 is refused.
    if (x < 1 || x >= static_cast<double>(n) + 1) {
      hkMessage(178, 848);
      return RC_MSGISSUED;
    }
  }
  if (type == nullptr) return 0;
  // A count of 0 still asks for 8 bytes, so the request is never for an empty block.
  int64_t bytes = count * static_cast<int64_t>(sizeof(uint64_t));
  void* cell = nullptr;
  auto* cols = static_cast<uint64_t*>(qortmpget(&cell, bytes > 0 ? bytes : 8));
  if (cols == nullptr) return RC_NOMEM;
  // columnOf does no checking of its own and relies on the loop above.
  for (int64_t i = 0; i < count; ++i) cols[i] = columnOf(numbers[i]);
  int32_t rc = typeRule(t, cols, count, type);
  // Released before the return, whether typeRule succeeded or not.
  qortmpfree(&cell);
  return rc;
}

// Fills every element of out even when some numbers are bad. An invalid number gives 'U' and makes
// the result RC_BADVALUE, whereas a failed type query gives 'U' alone.
int32_t qortblcoltypes(HkTable* t, const double* numbers, int64_t count, char* out) {
  int32_t result = 0;
  for (int64_t i = 0; i < count; ++i) {
    uint64_t c = 0;
    int32_t type = 0;
    if (!qortblcolvalid(t, numbers[i], &c)) {
      out[i] = 'U';
      result = RC_BADVALUE;
    } else if (typeOf(t, c, &type) != 0) {
      out[i] = 'U';
    } else {
      out[i] = type == HK_TBL_NUMERIC ? 'N' : type == HK_TBL_CHARACTER ? 'C' : 'U';
    }
  }
  return result;
}

// Reads the names twice: once to find the longest in session bytes, once to place them in elements
// of that length. ID and WEIGHT give *elemLen 6 with the elements at bytes 0 and 6. The length is
// known only on return, so out needs room for the longest possible names, and the numbers must be
// validated beforehand.
int32_t qortblcolnames(HkTable* t, const double* numbers, int64_t count, char* out, int32_t* elemLen) {
  char buf[QOR_TBL_NAME_BYTES];
  int64_t longest = 0;
  for (int64_t i = 0; i < count; ++i) {
    int64_t bytes = 0;
    int32_t rc = readName(t, columnOf(numbers[i]), buf, &bytes);
    if (rc != 0) return rc;
    if (bytes > longest) longest = bytes;
  }
  for (int64_t i = 0; i < count; ++i) {
    char* e = out + i * longest;
    // The element is blanked first, so a name whose second read fails shows as blanks.
    std::memset(e, ' ', static_cast<size_t>(longest));
    int64_t bytes = 0;
    if (readName(t, columnOf(numbers[i]), buf, &bytes) == 0) std::memcpy(e, buf, static_cast<size_t>(bytes));
  }
  *elemLen = static_cast<int32_t>(longest);
  return 0;
}

int32_t qortbllabelwidth(HkTable* t, const double* numbers, int64_t count, int32_t* width) {
  char buf[QOR_TBL_LABEL_BYTES];
  // Starts at 1, so columns without labels still give an element length of at least 1.
  int64_t longest = 1;
  for (int64_t i = 0; i < count; ++i) {
    uint64_t c = 0;
    if (!qortblcolvalid(t, numbers[i], &c)) return RC_BADVALUE;
    int64_t bytes = 0;
    int32_t rc = readLabel(t, c, buf, &bytes);
    if (rc != 0) return rc;
    if (bytes > longest) longest = bytes;
  }
  *width = static_cast<int32_t>(longest);
  return 0;
}

int32_t qortbllabels(HkTable* t, const double* numbers, int64_t count, int32_t elemLen, char* out) {
  char buf[QOR_TBL_LABEL_BYTES];
  // Blanking the whole result first lets the loop skip a bad number or an unreadable label and
  // leave a blank element.
  std::memset(out, ' ', static_cast<size_t>(count * elemLen));
  for (int64_t i = 0; i < count; ++i) {
    uint64_t c = 0;
    int64_t bytes = 0;
    if (!qortblcolvalid(t, numbers[i], &c) || readLabel(t, c, buf, &bytes) != 0) continue;
    zblankmove(buf, static_cast<int32_t>(bytes), out + i * elemLen, elemLen);
  }
  return 0;
}

int32_t qortblfmtwidth(HkTable* t, int32_t which, const double* numbers, int64_t count, int32_t* width) {
  int32_t longest = 0;
  for (int64_t i = 0; i < count; ++i) {
    uint64_t c = 0;
    // Here a bad number ends the call, while qortblfmttexts skips it and leaves blanks.
    if (!qortblcolvalid(t, numbers[i], &c)) return RC_BADVALUE;
    FormatText f;
    int32_t rc = readFormat(t, which, c, &f);
    if (rc != 0) return rc;
    // A column without a format still counts 1, for the period in formatTextLen, although
    // qortblfmttexts leaves its element blank.
    if (formatTextLen(f) > longest) longest = formatTextLen(f);
  }
  *width = longest;
  return 0;
}

int32_t qortblfmttexts(HkTable* t, int32_t which, const double* numbers, int64_t count, int32_t elemLen,
                       char* out) {
  std::memset(out, ' ', static_cast<size_t>(count * elemLen));
  for (int64_t i = 0; i < count; ++i) {
    uint64_t c = 0;
    FormatText f;
    if (!qortblcolvalid(t, numbers[i], &c) || readFormat(t, which, c, &f) != 0) continue;
    // A column without a format stays blank; going on would write a lone period.
    if (f.nameLen == 0 && f.width == 0 && f.decimals == 0) continue;
    // Parts outside these ranges leave the element blank. The check comes before formatTextLen,
    // whose digit count expects values that are not negative.
    if (f.nameLen > 32 || f.width < 0 || f.width > 32767 || f.decimals < 0 || f.decimals > 32767) continue;
    // A text that doesn't fit is left out whole, since a cut one could read as a different format.
    if (formatTextLen(f) > elemLen) continue;
    char* e = out + i * elemLen;
    std::memcpy(e, f.name, static_cast<size_t>(f.nameLen));
    e += f.nameLen;
    if (f.width > 0) e += zitoa(f.width, e);
    *e++ = '.';
    if (f.decimals > 0) zitoa(f.decimals, e);
  }
  return 0;
}

// Labels are set in order, and a failure keeps those already set. The numbers are not checked here
// and must be valid.
int32_t qortblsetlabels(HkTable* t, const double* numbers, int64_t count, int32_t elemLen, const char* labels) {
  for (int64_t i = 0; i < count; ++i) {
    char16_t u[QOR_TBL_LABEL_UNITS];
    int64_t units = 0;
    const char* e = labels + i * elemLen;
    int32_t rc = qortblto16(e, trimLen(e, elemLen), u, sizeof u, &units);
    // A blank element arrives with units 0 and sets an empty label.
    if (rc == 0) rc = hkTblOp<TblSetTextFn>(t, TBL_SET_LABEL)(t, columnOf(numbers[i]), u, units);
    if (rc != 0) return rc;
  }
  return 0;
}

// Checks all the names before it renames anything, so a name that breaks the rule leaves the table
// unchanged. An error in the second loop can still come after some columns were renamed.
int32_t qortblrename(HkTable* t, const double* numbers, int64_t count, int32_t elemLen, const char* names) {
  CoreState* cs = qorstate();
  const auto rule = static_cast<int32_t>(cs->varNameRule);
  for (int64_t i = 0; i < count; ++i) {
    // The limit applies to the full element length, trailing blanks included, and not to the
    // trimmed name.
    if (elemLen < 1 || elemLen > static_cast<int32_t>(cs->stmtHostWord)) {
      hkMessage(178, 851);
      return RC_MSGISSUED;
    }
    // Rules 4 and 5 skip the validator; there a name has only the length limits and the table's
    // own answer to pass.
    if (rule != 4 && rule != 5 && hkNameValidate(rule, names + i * elemLen, elemLen) != 0) {
      hkMessage(178, 851);
      return RC_MSGISSUED;
    }
  }
  for (int64_t i = 0; i < count; ++i) {
    Name16 n;
    int32_t rc = nameOf(names + i * elemLen, elemLen, &n);
    if (rc == 0) rc = hkTblOp<TblSetTextFn>(t, TBL_RENAME_COLUMN)(t, columnOf(numbers[i]), n.text, n.units);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t qortblsetfmts(HkTable* t, int32_t which, const double* numbers, int64_t count, int32_t elemLen,
                      const char* texts) {
  const int op = which == 1 ? TBL_SET_FORMAT : TBL_SET_INFORMAT;
  for (int64_t i = 0; i < count; ++i) {
    const char* e = texts + i * elemLen;
    // Read as blank-padded text without a terminator. For a blank element it is never filled, and
    // nameLen stays 0.
    char name[32];
    int64_t nameLen = 0;
    int32_t width = 0, decimals = 0;
    // The first and last nonblank characters bound the text: "  F8.2 " gives start 2 and end 6, so
    // 4 characters are parsed.
    int64_t start = 0;
    while (start < elemLen && e[start] == ' ') ++start;
    const int64_t end = trimLen(e, elemLen);
    // The length is the same for each element, so an overlong one is refused in the first round,
    // before any format is set.
    if (elemLen >= 44) return HK_TBL_WRONG_KIND;
    // An element of blanks, like one of length 0, clears the format.
    if (elemLen > 0 && start < end) {
      HkFormatParseRequest r{};
      // A leading digit, as in 8.2, marks a format without a name.
      r.kind = e[start] >= '0' && e[start] <= '9' ? HK_FMTPARSE_NUMBER : HK_FMTPARSE_NAMED;
      r.length = static_cast<uint16_t>(end - start);
      r.text = e + start;
      // A value still negative after the parse counts as not given and becomes 0.
      int16_t w = -1, d = -1;
      if (hkParseCall244(&r, name, &w, &d) != 0) return HK_TBL_WRONG_KIND;
      width = w < 0 ? 0 : w;
      decimals = d < 0 ? 0 : d;
      while (nameLen < 32 && name[nameLen] != ' ') ++nameLen;
    }
    Name16 n;
    // A blank element gets here with name length, width and decimals all 0, and setting those is
    // what clears the format.
    int32_t rc = qortblto16(name, nameLen, n.text, sizeof n.text, &n.units);
    if (rc == 0) rc = hkTblOp<TblSetFormatFn>(t, op)(t, columnOf(numbers[i]), n.text, n.units, width, decimals);
    if (rc != 0) return rc;
  }
  return 0;
}
