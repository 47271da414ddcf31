// The contents of PRINT's output tables: the columns a laid-out value adds
// to a table of columns, and one value sent alone through the matrix
// templates.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/step/memory.h"
#include "core/print/print_block.h"
#include "core/step/state.h"
#include "host/hkformat.h"
#include "host/hkobject.h"
#include "host/hkoutput.h"
#include "host/hksupervisor.h"
#include "support/text/zstring.h"

namespace {

// A name holds its length in byte 0 and its text from byte 1. A missing name counts as length 0,
// and nameChars then gives an empty string, so callers need no null test.
int32_t nameLen(const ValueDesc* v) {
  return v != nullptr && v->name != nullptr ? static_cast<uint8_t>(v->name[0]) : 0;
}
const char* nameChars(const ValueDesc* v) { return nameLen(v) > 0 ? v->name + 1 : ""; }

// The attributes of one operation, built in order.
class AttrList {
 public:
  explicit AttrList(PrintTexts** texts) : texts_(texts) {}
  void add(HkOutAttr a) {
    // Attributes past kMax are dropped without a sign. The longest list built here, a numeric
    // column with a format, takes 20.
    if (n_ < kMax) a_[n_++] = a;
  }
  void i32(uint16_t id, int32_t v) { add(hkOutI32(id, v)); }
  void text(uint16_t id, const char* t, int64_t len) {
    // The text object belongs to the texts list, not to this AttrList, so it outlives the call and
    // goes with qorprinttextsfree.
    add(hkOutText(id, qorprinttext(texts_, t, len)));
  }
  void none(uint16_t id) { add(hkOutText(id, nullptr)); }
  // A dynamic attribute takes two slots, its name and then its value. The value's id is
  // overwritten here, which is why callers pass 0 for it.
  void dynamic(const char* name, HkOutAttr value) {
    text(HK_OA_DYNNAME, name, static_cast<int64_t>(std::strlen(name)));
    value.id = HK_OA_DYNVALUE;
    add(value);
  }
  int32_t call(void* object, uint32_t op) { return hkOutCall(object, op, a_, n_); }
  // Gives access to a slot after the call, to read what an output attribute received.
  HkOutAttr* at(int32_t i) { return &a_[i]; }

 private:
  static constexpr int32_t kMax = 48;
  PrintTexts** texts_;
  HkOutAttr a_[kMax];
  int32_t n_ = 0;
};

// The format text up to its last non-blank character; a block without a
// format keeps zeros there.
int32_t formatTextLength(const PrintBlock* b) {
  // Starts from the full size of formatText and works back, so blanks inside the format are kept.
  int32_t n = 43;
  while (n > 0 && (b->formatText[n - 1] == ' ' || b->formatText[n - 1] == '\0')) --n;
  return n;
}

// Label j of a label matrix, its trailing blanks removed.
int32_t labelText(const ValueDesc* labels, int32_t j, const char** text) {
  // Labels lie elemLen bytes apart and at most 32 bytes of each are used. With an elemLen of 40,
  // label 2 starts at byte 80 and is cut to 32 before trimming. The caller must keep j within the
  // label count.
  const uint32_t el = labels->elemLen;
  *text = static_cast<const char*>(labels->data) + static_cast<int64_t>(j) * el;
  return ztrimlen(*text, static_cast<int32_t>(std::min<uint32_t>(32, el)));
}

// Cell pointers of a value shorter than the group: maxRows x cols entries,
// row-major, the filler past the value's rows.
void** cellPointers(PrintGroup* g, PrintBlock* b) {
  // With maxRows 4 and a 2 x 3 value, 12 pointers are made: entries 0 to 5 point into the data and
  // 6 to 11 at the filler. The fillers belong to the group, so it must stay in place while the
  // table is being produced.
  const ValueDesc* v = b->value;
  const int64_t cols = std::max(0, v->cols);
  auto** p = static_cast<void**>(
      qormemget(static_cast<int32_t>(std::max<int64_t>(1, g->maxRows * cols) * sizeof(void*))));
  const bool numeric = v->type == VT_NUMERIC;
  void* filler = numeric ? static_cast<void*>(&g->numberFiller) : g->textFiller;
  for (int64_t i = 0; i < g->maxRows; ++i) {
    for (int64_t j = 0; j < cols; ++j) {
      p[i * cols + j] = i < v->rows ? static_cast<uint8_t*>(v->data) + (i * cols + j) * v->elemLen
                                    : filler;
    }
  }
  return p;
}

// Where column j's cells are: through the block's cell pointers when it
// has them (a value shorter than the group), else in the value's rows.
void cellData(AttrList& a, const PrintBlock* b, int32_t j) {
  // A column is described by its first cell and the step to the next row. For three columns of
  // 8-byte numbers, column 1 starts at byte 8 with stride 24. Through pointers it starts at entry
  // 1 and the stride is three pointers.
  const ValueDesc* v = b->value;
  if (b->cellPointers != nullptr) {
    a.add(hkOutPtr(HK_OA_POINTERS, HK_OK_ADDRESS, &b->cellPointers[j]));
    a.i32(HK_OA_STRIDE, static_cast<int32_t>(v->cols * sizeof(void*)));
  } else {
    a.add(hkOutPtr(HK_OA_DATA, HK_OK_ADDRESS,
                   static_cast<uint8_t*>(v->data) + static_cast<int64_t>(j) * v->elemLen));
    a.i32(HK_OA_STRIDE, static_cast<int32_t>(v->cols * v->elemLen));
  }
}

// The buffer must have room for 24 bytes. The length comes back through len.
void colName(char* out, int64_t k, int32_t* len) {
  *len = hkSnprintf(out, 24, "Col%d", static_cast<int32_t>(k));
}

// Sends one column for each column of the value, named by its label. A value without column labels
// adds nothing and still returns 0. A negative code stops the loop, and the columns already sent
// stay in the table.
int32_t graphColumns(void* data, PrintGroup* g, PrintBlock* b) {
  const ValueDesc* v = b->value;
  if (b->colNames == nullptr) return 0;
  const bool numeric = v->type == VT_NUMERIC;
  const uint8_t* cls = zhostblock->charClass;
  if (v->rows < g->maxRows && b->cellPointers == nullptr) b->cellPointers = cellPointers(g, b);
  for (int32_t j = 0; j < v->cols; ++j) {
    AttrList a(&g->texts);
    const char* label = "";
    int32_t len = j < b->colNameCount ? labelText(b->colNames, j, &label) : 0;
    // labelText removes trailing blanks only, so leading ones are skipped here. A column past the
    // last label gets an empty name.
    while (len > 0 && (cls[static_cast<uint8_t>(label[0])] & HK_CC_BLANK) != 0) {
      ++label;
      --len;
    }
    a.i32(HK_OA_TYPE, numeric ? 5 : 6);
    a.text(HK_OA_NAME, label, len);
    a.text(HK_OA_LABEL, label, len);
    cellData(a, b, j);
    if (!numeric) a.i32(HK_OA_ELEMWIDTH, static_cast<int32_t>(v->elemLen));
    a.i32(HK_OA_COUNT, 1);
    int32_t code = a.call(data, HK_OUT_COLUMN);
    ++g->columnCounter;
    if (code < 0) return code;
  }
  return 0;
}

}  // namespace

// The list keeps the reference, so callers must not release the result. On failure null is
// returned and the list is unchanged.
HkObject* qorprinttext(PrintTexts** list, const char* text, int64_t length) {
  HkObject* t = hkTextFromLit(text, length);
  if (t == nullptr) return nullptr;
  // New chunks go to the front, so only the first one can have free slots. The 32nd text opens a
  // second chunk.
  if (*list == nullptr || (*list)->count == static_cast<int32_t>(std::size((*list)->objects))) {
    auto* chunk = static_cast<PrintTexts*>(qormemget(static_cast<int32_t>(sizeof(PrintTexts))));
    chunk->next = *list;
    *list = chunk;
  }
  (*list)->objects[(*list)->count++] = t;
  return t;
}

// Releases the newest texts first and leaves the list null, so it can be filled again. Objects
// handed out by qorprinttext must not be used after this.
void qorprinttextsfree(PrintTexts** list) {
  while (*list != nullptr) {
    PrintTexts* chunk = *list;
    *list = chunk->next;
    for (int32_t i = chunk->count; i-- > 0;) hkObjectRelease(chunk->objects[i]);
    qormemfree(chunk, static_cast<int32_t>(sizeof(PrintTexts)));
  }
}

// Adds a block to the table in a fixed order: an id column of ROWn texts if one is needed, the row
// labels, then one column for each value column. Blocks must come in group order, because g->first
// and g->columnCounter carry over from one to the next. The first negative code ends the work and
// is returned.
int32_t qorprintcolumns(void* data, PrintGroup* g, PrintBlock* b, int32_t graph) {
  if (graph != 0) return graphColumns(data, g, b);
  CoreState* cs = qorstate();
  ValueDesc* v = b->value;
  const bool numeric = v->type == VT_NUMERIC;
  const bool wide = (g->flags & PG_WIDE) != 0 || cs->optAutoname != 0;

  // The name text of the block's columns.
  const char* nt = nullptr;
  int32_t ntLen = 0;
  // A LABEL value wins over the value's own name. Names starting with '*' or '#' are not shown,
  // and nt then stays null.
  if (b->label != nullptr) {
    nt = static_cast<const char*>(b->label->data);
    ntLen = ztrimlen(nt, static_cast<int32_t>(b->label->elemLen));
  } else if (cs->optName != 0 && nameLen(v) > 0 && nameChars(v)[0] != '*' &&
             nameChars(v)[0] != '#') {
    nt = nameChars(v);
    ntLen = nameLen(v);
  }
  // Read before g->first is cleared, since the spacing and the id column below depend on it.
  const bool firstBlock = g->first != 0;
  g->first = 0;
  bool firstColumn = true;
  // Changes firstColumn, so it must be called exactly once for each column sent. With printSpacing
  // 4 and two blocks of two plain columns, the results are 1, 1, 4, 1.
  auto prespace = [&]() {
    int32_t p = firstColumn && !firstBlock ? cs->printSpacing : 1;
    firstColumn = false;
    return hkOutI32(0, p);
  };
  // Only the first block supplies the id column. Its row labels serve if it has them, otherwise
  // ROWn texts are made.
  const bool idColumn = firstBlock && wide;
  char name[40];
  int32_t len = 0;

  if (idColumn && b->rowNames == nullptr) {
    g->rowLabelTexts = static_cast<HkObject**>(
        qormemget(static_cast<int32_t>(std::max(1, g->maxRows) * sizeof(HkObject*))));
    for (int32_t i = 0; i < g->maxRows; ++i) g->rowLabelTexts[i] = hkTextFormat("ROW%d", -1, i + 1);
    // Three characters for "ROW" plus the digits of the largest number: 120 rows give a width of
    // 6.
    const int32_t w = 3 + qorprintdigits(g->maxRows);
    AttrList a(&g->texts);
    a.dynamic("id", hkOutFlag(0, 1));
    a.text(HK_OA_TEMPLATE, "cmatrix", 7);
    a.i32(HK_OA_TYPE, 66);
    a.dynamic("cmwidth", hkOutI32(0, w));
    a.dynamic("cmxwidth", hkOutI32(0, w));
    a.i32(HK_OA_WIDTH, w);
    a.dynamic("prespace", prespace());
    a.add(hkOutPtr(HK_OA_DATA, HK_OK_ADDRESS, g->rowLabelTexts));
    a.i32(HK_OA_STRIDE, static_cast<int32_t>(sizeof(HkObject*)));
    a.i32(HK_OA_COUNT, 1);
    a.none(HK_OA_LABEL);
    // Named Col0 without advancing columnCounter, so the numbering of the columns after it is not
    // disturbed.
    colName(name, 0, &len);
    a.text(HK_OA_NAME, name, len);
    int32_t code = a.call(data, HK_OUT_COLUMN);
    if (code < 0) return code;
  }

  if (b->rowNames != nullptr) {
    // Labels beyond the value's rows are ignored.
    const int32_t rows = std::min(b->rowNameCount, v->rows);
    const uint32_t el = b->rowNames->elemLen;
    const int32_t w = el == 0 ? 1 : std::max(1, qorprintwidest(b->rowNames, INT32_MAX, b->utf8));
    AttrList a(&g->texts);
    if (idColumn) a.dynamic("id", hkOutFlag(0, 1));
    a.i32(HK_OA_ELEMWIDTH, el == 0 ? 1 : static_cast<int32_t>(el));
    a.text(HK_OA_TEMPLATE, "cmatrix", 7);
    a.i32(HK_OA_TYPE, 6);
    a.dynamic("cmwidth", hkOutI32(0, w));
    a.dynamic("cmxwidth", hkOutI32(0, w));
    a.i32(HK_OA_WIDTH, w);
    a.dynamic("prespace", prespace());
    // Pointers are needed when some row of the table has no label of its own. With 3 labels and
    // maxRows 5, entries 3 and 4 point at the blank filler. Labels with zero-length elements use
    // the filler in every row, with an element width of 1.
    if (el == 0 || rows < g->maxRows) {
      b->rowLabelPointers = static_cast<void**>(
          qormemget(static_cast<int32_t>(std::max(1, g->maxRows) * sizeof(void*))));
      for (int32_t i = 0; i < g->maxRows; ++i) {
        b->rowLabelPointers[i] = el != 0 && i < rows
                                     ? static_cast<uint8_t*>(b->rowNames->data) + int64_t{i} * el
                                     : static_cast<void*>(g->textFiller);
      }
      a.add(hkOutPtr(HK_OA_POINTERS, HK_OK_ADDRESS, b->rowLabelPointers));
      a.i32(HK_OA_STRIDE, static_cast<int32_t>(sizeof(void*)));
    } else {
      a.add(hkOutPtr(HK_OA_DATA, HK_OK_ADDRESS, b->rowNames->data));
      a.i32(HK_OA_STRIDE, static_cast<int32_t>(el));
    }
    a.i32(HK_OA_COUNT, 1);
    // The name text goes on the row-label column when there is one, and the value's first column
    // then does without it.
    if (nt != nullptr) {
      a.text(HK_OA_LABEL, nt, ntLen);
      a.text(HK_OA_NAME, nt, ntLen);
    } else {
      colName(name, g->columnCounter, &len);
      // Only a later block in a wide table shows the generated name as its heading. In the other
      // cases the name is set but no label appears.
      if (!firstBlock && wide) {
        a.text(HK_OA_LABEL, name, len);
      } else {
        a.none(HK_OA_LABEL);
      }
      a.text(HK_OA_NAME, name, len);
    }
    ++g->columnCounter;
    int32_t code = a.call(data, HK_OUT_COLUMN);
    if (code < 0) return code;
  }

  // A block as tall as the group needs no pointers, and cellData then reads the value's rows
  // directly.
  if (v->rows < g->maxRows && b->cellPointers == nullptr) b->cellPointers = cellPointers(g, b);
  const int32_t width = b->width != 0 ? b->width : cs->fieldWidth;
  const int32_t ftLen = formatTextLength(b);
  for (int32_t j = 0; j < v->cols; ++j) {
    AttrList a(&g->texts);
    if (numeric) {
      a.i32(HK_OA_DECIMALS, b->decimals);
      a.dynamic("fuzz", hkOutF64(0, cs->optFuzz != 0 ? cs->printFuzz : 0.0));
    } else {
      a.i32(HK_OA_ELEMWIDTH, static_cast<int32_t>(v->elemLen));
    }
    a.text(HK_OA_TEMPLATE, numeric ? "nmatrix" : "cmatrix", 7);
    a.i32(HK_OA_TYPE, numeric ? 5 : 6);
    a.dynamic("csplit", hkOutByte(0, 0));
    if (ftLen > 0) a.text(HK_OA_COLFORMAT, b->formatText, ftLen);
    a.dynamic("cmwidth", hkOutI32(0, width));
    a.dynamic("cmxwidth", hkOutI32(0, width));
    a.i32(HK_OA_WIDTH, width);
    a.dynamic("prespace", prespace());
    cellData(a, b, j);
    a.i32(HK_OA_COUNT, 1);

    const char* lab = nullptr;
    int32_t labLen = 0;
    const bool hasLabel = b->colNames != nullptr && j < b->colNameCount && b->colNames->elemLen > 0;
    if (hasLabel) labLen = labelText(b->colNames, j, &lab);
    char k[24];
    int32_t kLen = 0;
    colName(k, g->columnCounter, &kLen);
    // A label made of the value's name, a zero byte and a column label.
    char joined[80];
    // The name is cut to 40 bytes, which leaves 39 for the tail, more than the 32 a label can
    // have. "SALES" and "Q1" give 5 + 1 + 2 = 8 bytes. Because of the zero byte inside, the text
    // must be passed with the returned length.
    auto join = [&](const char* tail, int32_t tailLen) {
      int32_t n = std::min(nameLen(v), 40);
      std::memcpy(joined, nameChars(v), static_cast<size_t>(n));
      joined[n] = '\0';
      int32_t t = std::min(tailLen, static_cast<int32_t>(sizeof joined) - n - 1);
      std::memcpy(joined + n + 1, tail, static_cast<size_t>(t));
      return n + 1 + t;
    };
    // True for the one column that has to show the name text: the first, when no row-label column
    // has taken it.
    const bool lead = j == 0 && b->rowNames == nullptr && nt != nullptr;
    // Without a label, the first column shows the name text alone, or in a wide table the value's
    // name joined with ColN. The others show ColN in a wide table and no label otherwise, but each
    // column still gets a name.
    if (!hasLabel) {
      if (lead && !wide) {
        a.text(HK_OA_LABEL, nt, ntLen);
        a.text(HK_OA_NAME, nt, ntLen);
      } else if (lead) {
        a.text(HK_OA_LABEL, joined, join(k, kLen));
        a.text(HK_OA_NAME, nt, ntLen);
      } else {
        if (wide) {
          a.text(HK_OA_LABEL, k, kLen);
        } else {
          a.none(HK_OA_LABEL);
        }
        a.text(HK_OA_NAME, k, kLen);
      }
    } else if ((g->flags & PG_NAME_LABELS) != 0 && lead) {
      a.text(HK_OA_LABEL, joined, join(lab, labLen));
      a.text(HK_OA_NAME, nt, ntLen);
    } else {
      a.text(HK_OA_LABEL, lab, labLen);
      // A blank label trims to length 0, and the column still needs a name.
      if (labLen > 0) {
        a.text(HK_OA_NAME, lab, labLen);
      } else {
        colName(name, j, &len);
        a.text(HK_OA_NAME, name, len);
      }
    }
    ++g->columnCounter;
    int32_t code = a.call(data, HK_OUT_COLUMN);
    if (code < 0) return code;
  }
  return 0;
}

// Sends one value through the output manager: create a matrix object, give it the data and labels,
// bind a template, produce, close. Each step runs only if the one before did not fail. Nonzero
// codes are reported, but only negative ones stop the sequence.
int32_t qorprintmattable(PrintBlock* b, int32_t skip) {
  if (b == nullptr) return 0;
  CoreState* cs = qorstate();
  ValueDesc* v = b->value;
  const bool numeric = v->type == VT_NUMERIC;
  const bool literal = qorprintisliteral(v) != 0;
  // Too wide for the line, or split by the layout into several groups of columns.
  const bool wide = b->totalWidth > cs->printLine->lineSize || b->lineGroups > 1;
  PrintTexts* texts = nullptr;

  const bool rowGiven = b->rowNames != nullptr && b->rowNames->data != nullptr;
  // Without given labels the count is the value's rows, which is what generated labels need.
  const int32_t rowCount = rowGiven ? b->rowNameCount : v->rows;
  const int32_t rowLen = rowGiven ? static_cast<int32_t>(b->rowNames->elemLen) : 0;
  const int32_t n = nameLen(v);
  const char* name = nameChars(v);
  bool packageList = false;
  // A name in which one of these is found gets no generated row labels. Column labels are not
  // affected.
  for (const char* list : {"_PackageListPrivate", "_PackageListPublic", "_PackageListSystem"}) {
    if (zfindstr(name, n, list, static_cast<int32_t>(std::strlen(list))) >= 0) packageList = true;
  }
  // Labels are generated only where the user gave none. A null pattern passed below means no
  // generation, so a literal stays bare.
  const bool generate = !literal && (wide || cs->optAutoname != 0) && cs->optWide == 0;
  const char* rowGen = !rowGiven && generate && !packageList ? "ROW%d" : nullptr;
  const bool colGiven = b->colNames != nullptr && b->colNames->data != nullptr;
  const char* colGen = !colGiven && generate ? "COL%d" : nullptr;
  const double fuzz = cs->optFuzz != 0 ? cs->printFuzz : 0.0;

  char tableName[PRINT_GROUP_NAME + 1];
  int32_t tableLen = std::min(n, PRINT_GROUP_NAME);
  // The table name is not terminated, so tableLen must go with it. Names over 32 bytes are cut,
  // and a leading '#' or '*' becomes '_'.
  if (tableLen == 0) {
    std::memcpy(tableName, "_QORTEMP", 8);
    tableLen = 8;
  } else {
    std::memcpy(tableName, name, static_cast<size_t>(tableLen));
    if (tableName[0] == '#' || tableName[0] == '*') tableName[0] = '_';
  }
  const bool labelShown = b->label != nullptr && b->label->elemLen != 0 && cs->optName != 0;
  const int32_t ftLen = formatTextLength(b);
  // Only numeric values fall back to the session's field width. For character values a width of 0
  // is passed on as it is.
  const int32_t width = b->width != 0 || !numeric ? b->width : cs->fieldWidth;

  int32_t code = 0;
  AttrList create(&texts);
  create.add(hkOutString(HK_OA_TDS, "tds", 3));
  create.add(hkOutString(HK_OA_CLASS, "matrix", 6));
  create.add(hkOutObjectOut(HK_OA_OUT));
  // Without an output manager the code is set here, so the case reaches the same reporting as a
  // failed create.
  code = cs->outManager != nullptr ? create.call(cs->outManager, HK_OUT_CREATE)
                                   : static_cast<int32_t>(HK_ERR_NOT_AVAILABLE);
  // Slot 2 is the HK_OA_OUT attribute that receives the new object, so the three add calls above
  // must keep their order.
  void* m = create.at(2)->v.object;
  if (code == 0 && m != nullptr) {
    AttrList d(&texts);
    const char* colData = colGiven ? static_cast<const char*>(b->colNames->data) : nullptr;
    const int32_t colCount = colGiven ? b->colNameCount : 0;
    const int32_t colLen = colGiven ? static_cast<int32_t>(b->colNames->elemLen) : 0;
    const char* rowData = rowGiven ? static_cast<const char*>(b->rowNames->data) : nullptr;
    // These lambdas append to d when called, so the place of each call sets where the labels stand
    // in the attribute list.
    auto labels = [&]() {
      d.add(hkOutPtr(HK_OA_ROWLABELS, HK_OK_CHARS, rowData));
      d.i32(HK_OA_ROWLABELCOUNT, rowCount);
      d.i32(HK_OA_ROWLABELLEN, rowLen);
      d.add(hkOutPtr(HK_OA_ROWGEN, HK_OK_CHARS, rowGen));
    };
    auto colLabels = [&]() {
      d.add(hkOutPtr(HK_OA_COLLABELS, HK_OK_CHARS, colData));
      d.i32(HK_OA_COLLABELCOUNT, colCount);
      d.i32(HK_OA_COLLABELLEN, colLen);
      d.add(hkOutPtr(HK_OA_COLGEN, HK_OK_CHARS, colGen));
    };
    if (numeric) {
      d.add(hkOutPtr(HK_OA_MATDATA, HK_OK_DOUBLES, v->data));
      d.i32(HK_OA_MATROWS, v->rows);
      labels();
      d.i32(HK_OA_MATCOLS, v->cols);
      colLabels();
      d.add(hkOutString(HK_OA_STORAGE, "rb", 2));
    } else {
      d.add(hkOutPtr(HK_OA_CHARDATA, HK_OK_CHARS, v->data));
      d.i32(HK_OA_CHARLEN, static_cast<int32_t>(v->elemLen));
      d.i32(HK_OA_MATROWS, v->rows);
      d.i32(HK_OA_MATCOLS, v->cols);
      labels();
      colLabels();
      d.add(hkOutString(HK_OA_STORAGE, "r", 1));
    }
    code = d.call(m, HK_OUT_MATRIX);
    if (code != 0) hkStatusReport(0, code);
    if (code >= 0) {
      AttrList t(&texts);
      auto labelText = [&]() {
        if (labelShown) {
          // The label goes with its full element length, trailing blanks included.
          t.text(HK_OA_LABELTEXT, static_cast<const char*>(b->label->data), b->label->elemLen);
        } else {
          t.none(HK_OA_LABELTEXT);
        }
      };
      auto formatText = [&]() {
        if (ftLen > 0) {
          t.text(HK_OA_FORMAT, b->formatText, ftLen);
        } else {
          t.none(HK_OA_FORMAT);
        }
      };
      if (numeric) {
        t.text(HK_OA_TEMPLATE, "QOR.numeric.matrix", 18);
        t.text(HK_OA_NAME, tableName, tableLen);
        t.i32(HK_OA_MATWIDTH, width);
        t.add(hkOutByte(HK_OA_NOFOLD, 0));
        t.i32(HK_OA_SPACING, cs->printSpacing);
        t.i32(HK_OA_PRESPACE, cs->printSpacing);
        t.add(hkOutF64(HK_OA_FUZZ, fuzz));
        formatText();
        t.none(395);
        t.add(hkOutFlag(HK_OA_FORMCASE, 0));
        labelText();
        t.i32(397, 0);
        t.none(HK_OA_LABEL);
      } else {
        t.text(HK_OA_TEMPLATE, "QOR.character.matrix", 20);
        t.text(HK_OA_NAME, tableName, tableLen);
        labelText();
        formatText();
        t.i32(HK_OA_MATWIDTH, width);
        if (cs->foldNames != 0) t.add(hkOutByte(HK_OA_NOFOLD, 0));
        t.i32(HK_OA_SPACING, cs->printSpacing);
        t.i32(HK_OA_PRESPACE, cs->printSpacing);
        t.add(hkOutFlag(HK_OA_FORMCASE, 0));
        t.none(HK_OA_LABEL);
        t.i32(397, 0);
      }
      t.dynamic("ts", hkOutI32(0, skip));
      code = t.call(m, HK_OUT_MATRIX_BIND);
      if (code != 0) hkStatusReport(0, code);
      if (code >= 0) {
        // Produce is called through the object itself, after data and template are both in place.
        code = static_cast<HkOutObject*>(m)->produce(m, HK_OUT_PRODUCE);
        if (code != 0) hkStatusReport(0, code);
      }
    }
  } else if (code != 0) {
    hkStatusReport(0, code);
  }
  // Skipped after a failure. Otherwise the code of the close replaces an earlier positive one, so
  // the caller does not see that warning.
  if (code >= 0 && cs->outManager != nullptr) {
    HkOutAttr close = hkOutFlag(HK_OA_PAGEFLAG, 0);
    code = hkOutCall(cs->outManager, HK_OUT_CLOSE, &close, 1);
    if (code != 0) hkStatusReport(0, code);
  }
  // The texts are released only now because the attributes of the calls above refer to them. This
  // line is reached on success and failure alike.
  qorprinttextsfree(&texts);
  if (code < 0) cs->msgNo = 1000;
  return code;
}
