// READ, FIND and LIST: observations of the current input data set read into
// matrices, their numbers found, or listed as a table. A nonzero result when
// the data ran out makes the core leave a DO DATA loop.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dataset/dsinternal.h"
#include "host/hkformat.h"
#include "host/hkkernel.h"
#include "host/hkobject.h"
#include "host/hkoutput.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "support/text/zstring.h"

namespace {

// The result goes to the variable-list and WHERE functions; 0 means that names are upper-cased.
int32_t caseFlag() { return qorstate()->foldNames != 0 ? 1 : 0; }

struct Outcome {
  bool ranOut = false;  // the last positioning reported the end of the data
  int64_t done = 0;     // observations read, found or listed
};

// The common end of a range.
int32_t commonEnd(OpenDataSet* node, StmtRec* s, const Outcome& o, int32_t applied, bool whereSet) {
  // Detaches the WHERE clause whether or not the data ran out, then turns the outcome into the
  // statement's result: 0 to go on, 1 at the end of the data.
  CoreState* cs = qorstate();
  if (whereSet) qordswhereclear(node, applied);
  if (!o.ranOut) return 0;
  // Inside DO DATA the end of the data is the normal way out of the loop, so it gets a plain
  // message. Outside, a warning appears only if nothing was processed: a READ that got 5
  // observations and then met the end returns 1 silently.
  if (cs->dataDepth > 0) {
    hkMessage(177, 142, ztrimlen(node->lib, 8), node->lib, static_cast<int32_t>(node->memberLen), node->member);
  } else if (o.done == 0) {
    hkMessage(177, s->block != nullptr ? 39 : 36);
    qormsgset(DS_MSG_WARNING);
  }
  return 1;
}

// Ends a failed statement. whereSet must be true only after qordswhereset succeeded, so that a
// clause that was not attached is not cleared. FIND passes a null list because it has none.
int32_t failEnd(OpenDataSet* node, int32_t applied, bool whereSet, DsVarItem* list) {
  if (whereSet) qordswhereclear(node, applied);
  qordsvaritemsfree(list);
  qormsgset(DS_MSG_FAILED);
  return 1;
}

SlistRec* findItem(StmtRec* s, int16_t num, int16_t type) {
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    if (it->num == num && it->type == type) return it;
  }
  return nullptr;
}

// The lengths are compared first, so memcmp stays within both names. The comparison is by bytes
// and distinguishes upper and lower case.
bool sameName(const ValueDesc* a, const ValueDesc* b) {
  return a == b || (dsvalnamelen(a) == dsvalnamelen(b) &&
                    std::memcmp(dsvalname(a), dsvalname(b), static_cast<size_t>(dsvalnamelen(a))) == 0);
}

char* nameCopy(const char* name) {
  // The first byte of the name holds its length, so the copy needs one byte more than the text and
  // has no terminator.
  int32_t n = dsnamelen(name) + 1;
  auto* p = static_cast<char*>(qormemget(n));
  std::memcpy(p, name, static_cast<size_t>(n));
  return p;
}

// Records a row-name or column-name matrix in the INTO matrix's attributes.
void recordAttr(ValueDesc* into, ValueDesc* m, bool rows) {
  // Attributes are created the first time they are needed and are then reused.
  if (into->attrs == nullptr) into->attrs = static_cast<ValueAttrs*>(qormemget(sizeof(ValueAttrs)));
  ValueAttrs* a = into->attrs;
  char** src = rows ? &a->rowNameSrc : &a->colNameSrc;
  // The old name copy is released with the size nameCopy gave it, its length plus one.
  if (*src != nullptr) qormemfree(*src, dsnamelen(*src) + 1);
  *src = nameCopy(m->name);
  (rows ? a->rowNames : a->colNames) = m;
}

// ---- READ ------------------------------------------------------------------------------

int32_t readStatement(StmtRec* s, OpenDataSet* node) {
  CoreState* cs = qorstate();
  int32_t cf = caseFlag();
  ValueDesc* operand = nullptr;
  // READ defaults to the current observation, as LIST does, while FIND defaults to the whole data
  // set.
  int32_t range = qordsrange(node, &operand, s, DS_RANGE_CURRENT);
  if (range == 0) {
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  int64_t n = qordsrangecount(range, operand, node);
  ValueDesc* into = s->argValue;
  // ROWNAME= and COLNAME= are checked before the INTO matrix is touched, and
  // recorded in its attributes only when the READ has them ready, so that a
  // READ that fails on them leaves the matrix as it was.
  ValueDesc* rowNames = nullptr;
  ValueDesc* colNames = nullptr;
  HkDsVarInfo rowInfo{};
  int32_t rowVar = 0;
  // Without INTO there is no matrix to label, and the two clauses are ignored.
  if (into != nullptr) {
    SlistRec* rn = findItem(s, SL_EVALUATED, 1);
    SlistRec* cn = findItem(s, SL_EVALUATED, 2);
    rowNames = rn != nullptr ? qordsitemvalue(rn) : nullptr;
    colNames = cn != nullptr ? qordsitemvalue(cn) : nullptr;
    // Both label matrices are cleared and refilled later, so neither may be the INTO matrix
    // itself.
    for (ValueDesc* m : {rowNames, colNames}) {
      if (m != nullptr && sameName(m, into)) {
        hkMessage(177, 99, dsvalnamelen(m), dsvalname(m));
        return failEnd(node, 0, false, nullptr);
      }
    }
    if (rowNames != nullptr) {
      // The name of the ROWNAME matrix is also the name of the variable that supplies the row
      // names. It must exist in the data set and be of character type.
      int32_t rc = hkDsVarFind(node->handle, dsvalname(rowNames), dsvalnamelen(rowNames), &rowVar, 0);
      if (rc != 0 || rowVar == 0) {
        hkMessage(177, 97, dsvalnamelen(rowNames), dsvalname(rowNames));
        return failEnd(node, 0, false, nullptr);
      }
      hkVarInfo(node->handle, rowVar, &rowInfo);
      if (rowInfo.type != HK_DS_CHARACTER) {
        hkMessage(177, 131, dsvalnamelen(rowNames), dsvalname(rowNames));
        return failEnd(node, 0, false, nullptr);
      }
    }
  }
  // The INTO matrix's data block goes to the READ, which fills it again
  // when the new value has the same size, and frees it otherwise.
  SpareBlock spare;
  // Only a block held directly in data is set aside, and only for the two plain types. The size is
  // recorded from the old dimensions, before qorvalclear removes them.
  if (into != nullptr && into->handle == nullptr && into->data != nullptr &&
      (into->type == VT_NUMERIC || into->type == VT_CHARACTER)) {
    spare.bytes = static_cast<int64_t>(into->rows) * into->cols * into->elemLen;
    // Taking the pointer must come before the clear, which would otherwise release the block the
    // READ is meant to reuse.
    qorptrtake(&into->data, &spare.p);
  }
  if (into != nullptr) qorvalclear(into);
  int64_t size = 0;
  DsVarItem* list = qordsreadlist(node, s, into, cf, &size);
  if (list == nullptr) {
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  Outcome o;
  // No observation can be read, so this counts as the end of the data. INTO has already been
  // cleared, and no WHERE clause is attached yet.
  if (n == 0) {
    o.ranOut = true;
    qordsvaritemsfree(list);
    return commonEnd(node, s, o, 0, false);
  }
  // With the range ALL the WHERE clause is given to qordswhereset as applied, and the request
  // carries no clause. With other ranges the request carries it, to be tested on each observation.
  int32_t applied = range == DS_RANGE_ALL ? 1 : 0;
  bool whereSet = false;
  if (s->block != nullptr) {
    if (qordswhereset(node, s, 0, applied, cf) != 0) return failEnd(node, applied, false, list);
    whereSet = true;
  }
  bool ok = false;
  // Row counts are 32-bit, so a known count of 2147483648 or more is refused before reading.
  // INT64_MAX is let through, and with a WHERE clause the check is skipped, since fewer
  // observations may be kept.
  if (s->block == nullptr && qordsattr(node->handle, HK_DSA_LARGE, &ok) == 0 && n != INT64_MAX &&
      n >= (int64_t{1} << 31)) {
    hkMessage(178, 18, static_cast<int64_t>(INT32_MAX));
    return failEnd(node, applied, whereSet, list);
  }
  int32_t vars = 0;
  int32_t longest = 0;
  for (DsVarItem* it = list; it != nullptr; it = it->next) {
    ++vars;
    HkDsVarInfo info{};
    hkVarInfo(node->handle, it->number2, &info);
    // The longest character variable decides the element length of a character INTO matrix.
    if (info.type == HK_DS_CHARACTER && info.length > longest) longest = info.length;
  }
  DsReadRequest rq{};
  rq.node = node;
  rq.range = range;
  rq.operand = operand;
  rq.count = n;
  rq.list = list;
  rq.into = into;
  rq.where = applied == 0 ? static_cast<WhereNode*>(s->block) : nullptr;
  if (into != nullptr && rowNames != nullptr) {
    // The matrix is emptied only now, after the checks on names, size and WHERE have passed. Its
    // element length comes from the variable.
    qorvalclear(rowNames);
    rowNames->type = VT_CHARACTER;
    rowNames->elemLen = static_cast<uint32_t>(rowInfo.length);
    rowNames->cols = 1;
    rq.rowName = rowNames;
    rq.rowVar = rowVar;
    rq.rowLength = rowInfo.length;
  }
  if (into != nullptr && colNames != nullptr) {
    // Each name takes the same width. With width 6 and three variables the block has 18 bytes, and
    // the second name starts at offset 6.
    int64_t width = qordsattr(node->handle, HK_DSA_LONGEST);
    if (width < 1) width = 1;
    qorvalclear(colNames);
    if (qortmpget(&colNames->data, width * vars) == nullptr) {
      hkMessage(177, 32);
      return failEnd(node, applied, whereSet, list);
    }
    // The block is filled with blanks first, so names shorter than the width end up padded.
    std::memset(colNames->data, ' ', static_cast<size_t>(width * vars));
    int32_t k = 0;
    for (DsVarItem* it = list; it != nullptr; it = it->next, ++k) {
      HkDsVarInfo info{};
      hkVarInfo(node->handle, it->number2, &info);
      // A name longer than the common width is cut, which keeps the copy inside its element.
      int32_t nl = info.nameLength < static_cast<int32_t>(width) ? info.nameLength : static_cast<int32_t>(width);
      char name[33];
      std::memcpy(name, info.name, static_cast<size_t>(nl));
      if (cf == 0) hkUpcase(name, nl);
      std::memcpy(static_cast<char*>(colNames->data) + k * width, name, static_cast<size_t>(nl));
    }
    colNames->type = VT_CHARACTER;
    colNames->elemLen = static_cast<uint32_t>(width);
    colNames->rows = 1;
    colNames->cols = vars;
  }
  if (into != nullptr) {
    if (rowNames != nullptr) recordAttr(into, rowNames, true);
    if (colNames != nullptr) recordAttr(into, colNames, false);
    // Elements of a character matrix take the longest length found above, or 8 when none was
    // found; numbers take 8 bytes.
    rq.intoLength = into->type == VT_CHARACTER ? (longest > 0 ? longest : 8) : 8;
    into->elemLen = static_cast<uint32_t>(rq.intoLength);
    into->cols = vars;
    // Rows start at 0, while the number of columns is fixed by the variable list.
    into->rows = 0;
  }
  rq.spare = &spare;
  int64_t kept = 0;
  int32_t rc = qordsreaddata(&rq, &o.ranOut, &kept);
  o.done = kept;
  // kept is the number of observations that were read, reported even when the READ then fails.
  if (cs->optDetails != 0) hkMessage(177, 8, kept);
  if (rc != 0) {
    // Result 2 also discards what INTO holds; for other failures it stays as qordsreaddata left
    // it.
    if (rc == 2 && into != nullptr) qorvalclear(into);
    return failEnd(node, applied, whereSet, list);
  }
  // Columns were already set above, so a READ that kept nothing must clear the matrix to leave it
  // empty.
  if (into != nullptr && kept == 0) {
    qorvalclear(into);
  }
  qordsvaritemsfree(list);
  return commonEnd(node, s, o, applied, whereSet);
}

// ---- FIND ------------------------------------------------------------------------------

int32_t findStatement(StmtRec* s, OpenDataSet* node) {
  CoreState* cs = qorstate();
  ValueDesc* operand = nullptr;
  // Without a range FIND searches all observations.
  int32_t range = qordsrange(node, &operand, s, DS_RANGE_ALL);
  if (range == 0) {
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  int64_t n = qordsrangecount(range, operand, node);
  ValueDesc* into = s->argValue;
  Outcome o;
  if (into != nullptr) {
    // INTO is emptied at the start and given the numeric type, so a FIND without matches leaves no
    // old numbers behind.
    qorvalclear(into);
    into->type = VT_NUMERIC;
    into->elemLen = 8;
  }
  if (n == 0) {
    o.ranOut = true;
    return commonEnd(node, s, o, 0, false);
  }
  int32_t applied = range == DS_RANGE_ALL ? 1 : 0;
  bool whereSet = false;
  if (s->block != nullptr) {
    if (qordswhereset(node, s, 0, applied, caseFlag()) != 0) return failEnd(node, applied, false, nullptr);
    whereSet = true;
  }
  // The clause is tested here for each observation only when it was not attached as applied;
  // otherwise where is null.
  auto* where = applied == 0 ? static_cast<WhereNode*>(s->block) : nullptr;
  void* numbers = nullptr;
  // The numbers are gathered in a temporary block that starts with room for 10 and grows as
  // needed, because the matches cannot be counted beforehand.
  int64_t room = 10;
  if (qortmpget(&numbers, room * 8) == nullptr) {
    hkMessage(177, 32);
    return failEnd(node, applied, whereSet, nullptr);
  }
  int64_t count = 0;
  for (int64_t k = 0; k < n; ++k) {
    // Leaving the loop here is not an error: the numbers found so far are kept and ranOut stays
    // false.
    if (qordsattn(cs)) break;
    const double* pt = range == DS_RANGE_POINT ? static_cast<const double*>(operand->data) + k : nullptr;
    // A positive result is the observation number, 0 means the end of the data, and a negative one
    // a failure.
    int32_t got = qordsposition(range, pt, node, 0);
    if (got < 0) {
      qortmpfree(&numbers);
      return failEnd(node, applied, whereSet, nullptr);
    }
    if (got == 0) {
      o.ranOut = true;
      break;
    }
    if (where != nullptr && qordswheretest(node, where) == 0) continue;
    // The result's row count is a 32-bit int, so one more match would not fit.
    if (count == INT32_MAX) {
      hkMessage(178, 18, static_cast<int64_t>(INT32_MAX));
      qortmpfree(&numbers);
      return failEnd(node, applied, whereSet, nullptr);
    }
    if (count == room) {
      int64_t grown = room * 2;
      // Room is doubled but limited to INT32_MAX and to n. With n equal to 15 it goes from 10 to
      // 15, not 20. The new room still exceeds count, since count is below both limits here.
      if (grown > INT32_MAX) grown = INT32_MAX;
      if (grown > n) grown = n;
      void* bigger = nullptr;
      if (qortmpget(&bigger, grown * 8) == nullptr) {
        hkMessage(177, 32);
        qortmpfree(&numbers);
        return failEnd(node, applied, whereSet, nullptr);
      }
      // The old numbers are copied before their block is freed, and then the new block takes its
      // place in numbers.
      std::memcpy(bigger, numbers, static_cast<size_t>(count * 8));
      qortmpfree(&numbers);
      qorptrtake(&bigger, &numbers);
      room = grown;
    }
    static_cast<double*>(numbers)[count++] = static_cast<double>(got);
  }
  o.done = count;
  if (count > 0 && into != nullptr) {
    // The block itself moves to INTO without a copy and numbers becomes null, so the test below
    // frees it only when it was not handed over. The block may be larger than the rows need.
    qorptrtake(&numbers, &into->data);
    into->type = VT_NUMERIC;
    into->elemLen = 8;
    into->rows = static_cast<int32_t>(count);
    into->cols = 1;
  }
  if (numbers != nullptr) qortmpfree(&numbers);
  if (cs->optDetails != 0) hkMessage(177, 8, count);
  if (count > 0 && cs->optPrint != 0 && into != nullptr) qorprintlist(into);
  return commonEnd(node, s, o, applied, whereSet);
}

// ---- LIST ------------------------------------------------------------------------------

struct ListColumn {
  int32_t width;     // the value's width
  int32_t size;      // the column: the larger of the width and the name's length
  int32_t start;     // its first position on the line
  // Kept from the one lookup in listStatement, so each cell can use the type, name and format
  // without asking the engine again.
  HkDsVarInfo info;
};

// Renders a number into `width` characters by the variable's format, or
// BEST when it has none (format code 98).
void printNum(double value, int32_t width, uint32_t code, int16_t decimals) {
  char buf[1100];
  // The width is held between 1 and 1024, which fits in buf.
  if (width < 1) width = 1;
  if (width > 1024) width = 1024;
  // Code 98 passes no format code and lets the decimals vary; other codes are passed on with the
  // variable's own decimals.
  if (code == 98) {
    hkFormatApplyNum(value, width, HK_FMT_ANY_DECIMALS, nullptr, buf);
  } else {
    hkFormatApplyNum(value, width, decimals, &code, buf);
  }
  hkPrintPut(0, buf, width, 0);
}

void qordslistcell(bool wrap, const char* name, int32_t nameLen, int32_t type, const void* value, int32_t width,
                   uint32_t code, int16_t decimals, int32_t colSize, bool firstRow, const ListColumn* cols,
                   const DsVarItem* list) {
  HkPrintSettings* ps = qorstate()->printLine;
  // The headings are printed ahead of the first cell of the first row, and only when the columns
  // fit on one line. listStatement passes firstRow as true for the OBS cell alone, so they appear
  // once.
  if (firstRow && !wrap) {
    hkLogPutf("   OBS");
    int32_t k = 0;
    for (const DsVarItem* it = list; it != nullptr; it = it->next, ++k) {
      const ListColumn& c = cols[k];
      int32_t nl = c.info.nameLength > 32 ? 32 : c.info.nameLength;
      // Names over numbers are right-aligned. With start 8, size 9 and a name of three letters,
      // the name goes to position 14.
      int32_t at = c.info.type == HK_DS_NUMERIC ? c.start + c.size - nl : c.start;
      hkPrintPut(0, c.info.name, nl, at);
    }
    hkPrintLineEnd(0);
    hkLogPutf("------");
    static const char dashes[] = "------------------------------------------------------------";
    k = 0;
    for (const DsVarItem* it = list; it != nullptr; it = it->next, ++k) {
      const ListColumn& c = cols[k];
      // The dash string is 60 long, so wider columns are underlined just in part.
      hkPrintPut(0, dashes, c.size < 60 ? c.size : 60, c.start);
    }
    hkPrintLineEnd(0);
  }
  int32_t column = ps->column;
  if (!wrap) {
    // Starts a new line when the value would reach the line size, except at the beginning of a
    // line, where a break would not help.
    if (column > 0 && ps->lineSize <= column + width) hkPrintLineEnd(0);
  } else {
    // The 3 stands for the two blanks and the equals sign printed around the name in wrapped form.
    if (column > 0 && ps->lineSize < width + colSize + 3 + column) hkPrintLineEnd(0);
    hkLogPutf("  ");
    hkPrintPut(0, name, nameLen < colSize ? nameLen : colSize, 0);
    hkLogPutf("=");
  }
  if (type == HK_DS_NUMERIC) {
    double x = 0;
    // The value arrives as an untyped pointer, so its 8 bytes are copied and not read through a
    // cast.
    std::memcpy(&x, value, 8);
    printNum(x, width, code, decimals);
  } else {
    hkPrintPut(0, static_cast<const char*>(value), width, 0);
  }
  if (!wrap) {
    // Fills the cell up to its column size and adds one blank, matching the start positions worked
    // out in listStatement.
    if (colSize > width) hkLogPutf("%*s", colSize - width, "");
    hkLogPutf(" ");
  }
}

// Lays out the columns once, then positions, tests and prints one observation at a time. A failure
// during printing is remembered in failed, so that buffers and the output object are finished
// before the failure is returned.
int32_t listStatement(StmtRec* s, OpenDataSet* node) {
  CoreState* cs = qorstate();
  int32_t cf = caseFlag();
  ValueDesc* operand = nullptr;
  int32_t range = qordsrange(node, &operand, s, DS_RANGE_CURRENT);
  if (range == 0) {
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  int64_t size = 0;
  DsVarItem* list = qordsreadlist(node, s, nullptr, cf, &size);
  if (list == nullptr) {
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  // An observation of 2147483648 bytes or more is refused before any buffer or column table is
  // made.
  if (size >= (int64_t{1} << 31)) {
    hkMessage(178, 903);
    qordsvaritemsfree(list);
    qormsgset(RC_MSGISSUED);
    return 1;
  }
  int64_t n = qordsrangecount(range, operand, node);
  Outcome o;
  if (n == 0) {
    o.ranOut = true;
    qordsvaritemsfree(list);
    return commonEnd(node, s, o, 0, false);
  }
  int32_t applied = range == DS_RANGE_ALL ? 1 : 0;
  bool whereSet = false;
  if (s->block != nullptr) {
    if (qordswhereset(node, s, 0, applied, cf) != 0) return failEnd(node, applied, false, list);
    whereSet = true;
  }
  auto* where = applied == 0 ? static_cast<WhereNode*>(s->block) : nullptr;
  int32_t items = 0;
  for (DsVarItem* it = list; it != nullptr; it = it->next) ++items;
  // One spare entry keeps the request above zero bytes even for an empty list.
  auto* cols = static_cast<ListColumn*>(qormemget((items + 1) * static_cast<int32_t>(sizeof(ListColumn))));
  // Eight positions are set aside for the observation number: six characters and a blank, with the
  // first column starting at 8. Two columns of size 9 start at 8 and 18 and give a line width of
  // 28.
  int64_t lineWidth = 8;
  int32_t maxWidth = 6;
  {
    int32_t k = 0;
    int32_t start = 8;
    for (DsVarItem* it = list; it != nullptr; it = it->next, ++k) {
      ListColumn& c = cols[k];
      hkVarInfo(node->handle, it->number2, &c.info);
      // The variable's format width comes first; without one, numbers use the general field width
      // and character values their own length. The result is then held between 1 and 1024.
      int32_t w = c.info.formatWidth > 0 ? c.info.formatWidth
                  : c.info.type == HK_DS_NUMERIC ? cs->fieldWidth
                                                 : c.info.length;
      if (w < 1) w = 1;
      if (w > 1024) {
        hkMessage(177, 217, static_cast<int32_t>(c.info.nameLength), c.info.name, w, 1024);
        w = 1024;
      }
      c.width = w;
      c.size = w > c.info.nameLength ? w : c.info.nameLength;
      c.start = start;
      start += c.size + 1;
      lineWidth += 1 + c.size;
      // The widest column decides the size of the shared text buffer.
      if (w > maxWidth) maxWidth = w;
    }
  }
  // When the columns are too wide for one line, each cell is printed as a name and value pair
  // instead of under headings.
  bool wrap = cs->printLine != nullptr && lineWidth > cs->printLine->lineSize;
  bool numbers = qordsattr(node->handle, HK_DSA_NUMBERS) != 0;
  char label[257];
  int32_t labelLen = 256;
  // If the label text cannot be fetched, the listing goes on with an empty label.
  if (hkMsgTextGet(177, 160, label, &labelLen) != 0) labelLen = 0;
  HkObject* texts[2] = {hkTextFromLit("LIST", 4), hkTextFromLit(label, labelLen)};
  HkOutAttr attrs[2] = {hkOutText(HK_OA_NAME, texts[0]), hkOutText(HK_OA_LABEL, texts[1])};
  if (cs->outManager != nullptr) hkOutCall(cs->outManager, HK_OUT_BEGIN, attrs, 2);
  char* text = static_cast<char*>(qormemget(maxWidth + 1));
  int64_t rows = 0;
  bool failed = false;
  for (int64_t k = 0; k < n; ++k) {
    if (qordsattn(cs)) break;
    const double* pt = range == DS_RANGE_POINT ? static_cast<const double*>(operand->data) + k : nullptr;
    int32_t got = qordsposition(range, pt, node, 0);
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) {
      o.ranOut = true;
      break;
    }
    if (where != nullptr && qordswheretest(node, where) == 0) continue;
    // With a limit in force, the listing stops before it passes 50000000 characters or 999999
    // rows. At a line width of 100, 500000 rows fit, and row 500001 would make 50000100.
    if (cs->optLstLim != 0 && (lineWidth * (rows + 1) > 50000000 || rows >= 999999)) {
      hkMessage(178, 904, rows);
      break;
    }
    char obs[8];
    // If the engine has no observation numbers, the rows are counted from 1, and the note below
    // says so once, at the first row.
    double shown = numbers ? static_cast<double>(got) : static_cast<double>(rows + 1);
    hkSupCall65(shown, 6, obs);
    if (rows == 0 && !numbers) hkMessage(179, 165);
    qordslistcell(wrap, "OBS", 3, HK_DS_CHARACTER, obs, 6, 0, 0, 6, rows == 0, cols, list);
    int32_t c = 0;
    for (DsVarItem* it = list; it != nullptr; it = it->next, ++c) {
      const ListColumn& col = cols[c];
      int32_t nl = col.info.nameLength > 32 ? 32 : col.info.nameLength;
      if (col.info.type == HK_DS_CHARACTER) {
        // When the shown width differs from the variable's length, the buffer is cleared to blanks
        // so that no text from an earlier cell remains.
        if (col.width != col.info.length) std::memset(text, ' ', static_cast<size_t>(col.width));
        hkDsCall20(node->handle, it->number2, col.width, text);
        qordslistcell(wrap, col.info.name, nl, HK_DS_CHARACTER, text, col.width, 0, 0, col.size, false, cols, list);
      } else {
        double x = 0;
        hkDsVarValue(node->handle, it->number2, &x);
        bool plain = col.info.formatNameLength <= 0 && col.info.formatWidth <= 0;
        // BEST is used when the variable has neither a format name nor a width, and also when its
        // format code is 0.
        uint32_t code = plain || col.info.formatCode == 0 ? 98u : col.info.formatCode;
        qordslistcell(wrap, col.info.name, nl, HK_DS_NUMERIC, &x, col.width, code, col.info.formatDecimals, col.size,
                      false, cols, list);
      }
    }
    hkPrintLineEnd(0);
    // Counts printed rows only; observations rejected by the WHERE clause have already been
    // skipped.
    ++rows;
  }
  o.done = rows;
  if (rows > 0) hkPrintLineEnd(0);
  // After a failure the finish and close calls are left out, but the end call is still made to
  // match the begin call.
  if (cs->outManager != nullptr) {
    if (!failed) {
      hkOutCall(cs->outManager, HK_OUT_FINISH, nullptr, 0);
      hkOutCall(cs->outManager, HK_OUT_CLOSE, nullptr, 0);
    }
    hkOutCall(cs->outManager, HK_OUT_END, nullptr, 0);
  }
  // The texts are released after the last output call, as the attributes refer to them.
  hkObjectRelease(texts[0]);
  hkObjectRelease(texts[1]);
  qormemfree(text, maxWidth + 1);
  qormemfree(cols, 0);
  if (failed) return failEnd(node, applied, whereSet, list);
  qordsvaritemsfree(list);
  return commonEnd(node, s, o, applied, whereSet);
}

}  // namespace

int32_t qordsread(StmtRec* s) {
  DsModuleState* st = qordsstate();
  OpenDataSet* node = st->curIn;
  // A handle can be null while the node is still current, since a failed open in dsopen.cpp clears
  // just the handle. Both cases are reported as no input data set.
  if (node == nullptr || node->handle == nullptr) {
    hkMessage(177, 2);
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  switch (s->kind) {
    case STMT_READ: return readStatement(s, node);
    case STMT_FIND: return findStatement(s, node);
    case STMT_LIST: return listStatement(s, node);
    // Other statement kinds fail without a message.
    default: return 1;
  }
}
