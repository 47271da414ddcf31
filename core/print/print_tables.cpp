// PRINT as output tables: values gathered into groups that fit on one
// line, each group emitted as one table (a single matrix alone, or a table
// of columns), "/" as a new page, and the TDSGRAPH builtin.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/step/memory.h"
#include "core/print/print_block.h"
#include "core/step/state.h"
#include "host/hkmodule.h"
#include "host/hkobject.h"
#include "host/hkoutput.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"

namespace {

// The first byte of a name is its length and the characters follow it. The byte goes through
// uint8_t so that a length above 127 cannot come out negative. A null value or a null name counts
// as length 0.
int32_t nameLen(const ValueDesc* v) {
  return v != nullptr && v->name != nullptr ? static_cast<uint8_t>(v->name[0]) : 0;
}
// Gives a readable pointer even for a null value, so a message can take length and characters
// without a test of its own.
const char* nameChars(const ValueDesc* v) { return nameLen(v) > 0 ? v->name + 1 : ""; }

// Only reports and records the failure: the caller still has to free its group and return.
void failValue(CoreState* cs, int32_t number, const ValueDesc* v) {
  hkMessage(178, number, nameLen(v), nameChars(v));
  cs->msgNo = 1000;
}

// Character values of element length 0 print as one blank each: their data
// is replaced for the statement and given back on every way out.
class EmptyTextPatches {
 public:
  // Each value gets its own data pointer back before the blanks are freed. The element length goes
  // back to a fixed 0, which is right only because patch() is called for values of that length
  // alone.
  ~EmptyTextPatches() {
    while (head_ != nullptr) {
      Patch* p = head_;
      head_ = p->next;
      p->value->data = p->data;
      p->value->elemLen = 0;
      qortmpfree(&p->blanks);
      qormemfree(p, static_cast<int32_t>(sizeof(Patch)));
    }
  }
  // false when the blanks cannot be had (the value is left as it was).
  bool patch(ValueDesc* v) {
    // Counted in 64 bits, since rows times columns can pass the int32_t range. A 3 by 2 value
    // takes 6 blanks; one without rows or columns still takes 1, so no allocation of size 0 is
    // asked for.
    const int64_t n = static_cast<int64_t>(v->rows) * v->cols;
    void* blanks = nullptr;
    if (qortmpget(&blanks, std::max<int64_t>(n, 1)) == nullptr) return false;
    std::memset(blanks, ' ', static_cast<size_t>(std::max<int64_t>(n, 1)));
    auto* p = static_cast<Patch*>(qormemget(static_cast<int32_t>(sizeof(Patch))));
    p->value = v;
    p->data = v->data;
    p->blanks = blanks;
    p->next = head_;
    head_ = p;
    v->data = blanks;
    // With length 1 the value no longer meets the test in qorprinttables, so a matrix listed twice
    // is patched once and the saved pointer stays the real one.
    v->elemLen = 1;
    return true;
  }

 private:
  struct Patch {
    Patch* next;
    ValueDesc* value;
    void* data;
    void* blanks;
  };
  Patch* head_ = nullptr;
};

int32_t lineSize(const CoreState* cs) { return cs->printLine->lineSize; }

// A missing output manager comes back as a host code, so callers handle it on the same path as a
// failed call.
int32_t managerCall(CoreState* cs, uint32_t op, HkOutAttr* attrs, int32_t n) {
  if (cs->outManager == nullptr) return HK_ERR_NOT_AVAILABLE;
  return hkOutCall(cs->outManager, op, attrs, n);
}

// Reports a nonzero host code; true when it ends the emission.
bool failed(int32_t code) {
  if (code != 0) hkStatusReport(0, code);
  return code < 0;
}

}  // namespace

void qorprintgroupinit(PrintGroup* g) {
  *g = PrintGroup{};
  g->first = 1;
  g->columnCounter = 1;
  // The filler is taken over bit for bit; an ordinary conversion would turn the pattern into a
  // number of that size.
  g->numberFiller = std::bit_cast<double>(MISSING_UNDERSCORE_BITS);
}

// Appends a block, which the group then owns until qorprintgroupfree. The flags, width, row count
// and table name gathered here are what the emission works from, so all blocks must be added
// before it starts.
void qorprintgroupadd(PrintGroup* g, PrintBlock* b) {
  CoreState* cs = qorstate();
  ValueDesc* v = b->value;
  const bool firstBlock = g->head == nullptr;
  if (firstBlock) {
    g->head = g->tail = b;
    g->maxRows = v->rows;
  } else {
    g->tail->next = b;
    g->tail = b;
  }
  b->next = nullptr;
  ++g->count;

  const int32_t n = nameLen(v);
  const char* name = nameChars(v);
  // A name beginning with "*" or "#" is not shown as a heading, and further down it is kept out of
  // the table's name too; a label makes the block count as named all the same.
  const bool showsName = (n > 0 && name[0] != '*' && name[0] != '#') || b->label != nullptr;
  const bool colLabels = b->colNames != nullptr;
  if (colLabels) g->flags |= PG_COLLABELS;
  if (showsName) g->flags |= colLabels ? PG_NAME_LABELS : PG_NAME_NOLABELS;
  // Compared before maxRows is raised below, so a taller value marks the group as ragged just as a
  // shorter one does. Row names that are too few, or of length 0, also leave rows without text.
  if (v->rows != g->maxRows ||
      (b->rowNames != nullptr && (b->rowNameCount < v->rows || b->rowNames->elemLen == 0))) {
    g->flags |= PG_RAGGED;
  }
  if (v->type == VT_CHARACTER || b->rowNames != nullptr) g->flags |= PG_TEXT;
  g->maxRows = std::max(g->maxRows, v->rows);
  // Spacing counts only between blocks: widths 20 and 30 with a spacing of 4 give 20 and then 54.
  g->width += b->totalWidth + (firstBlock ? 0 : cs->printSpacing);
  if (g->width > lineSize(cs)) g->flags |= PG_WIDE;

  // The table's name: the values' names joined with "_", never longer than
  // the session's longest name nor the name field.
  int32_t M = static_cast<int32_t>(cs->stmtHostWord);
  // A session limit that is zero, negative or larger than the field falls back to the field's
  // size, which keeps every write below inside g->name.
  if (M <= 0 || M > PRINT_GROUP_NAME) M = PRINT_GROUP_NAME;
  int32_t take = n;
  // The 1 is the joining "_". With M = 8, ALPHA followed by BETA needs 5 + 1 + 4 = 10, so take
  // drops from 4 to 2; the result ALPHA_BE then has its last character replaced, giving ALPHA_B_
  // as the sign of a cut.
  int32_t total = g->nameLength == 0 ? take : g->nameLength + 1 + take;
  const bool cut = total > M;
  if (cut) take -= total - M;
  if (cut && take <= 0) {
    // No character of this name fits, so the last position alone is turned into the cut mark.
    g->name[M - 1] = '_';
    g->nameLength = static_cast<uint8_t>(M);
  } else if (take > 0 && name[0] != '*' && name[0] != '#') {
    if (g->nameLength > 0) g->name[g->nameLength++] = '_';
    std::memcpy(g->name + g->nameLength, name, static_cast<size_t>(take));
    g->nameLength = static_cast<uint8_t>(g->nameLength + take);
    if (cut) g->name[M - 1] = '_';
  }
}

// Releases the blocks and all that the emission hung on them, then resets the group for reuse. The
// reset sets count to 0, so a further call on the same group returns at once.
void qorprintgroupfree(PrintGroup* g) {
  if (g->count == 0) return;
  for (PrintBlock* b = g->head; b != nullptr;) {
    // Read before qorprintblockfree, after which b must not be touched.
    PrintBlock* next = b->next;
    const int64_t cols = std::max(0, b->value->cols);
    if (b->cellPointers != nullptr) {
      // The sizes handed back are worked out from maxRows, so the group may be reset only after
      // these calls, and no block may be added between emission and release.
      qormemfree(b->cellPointers, static_cast<int32_t>(g->maxRows * cols * sizeof(void*)));
    }
    if (b->rowLabelPointers != nullptr) {
      qormemfree(b->rowLabelPointers, static_cast<int32_t>(g->maxRows * sizeof(void*)));
    }
    qorprintblockfree(b);
    b = next;
  }
  if (g->textFiller != nullptr) qormemfree(g->textFiller, static_cast<int32_t>(g->textFillerLength));
  if (g->rowLabelTexts != nullptr) {
    for (int32_t i = g->maxRows; i-- > 0;) hkObjectRelease(g->rowLabelTexts[i]);
    qormemfree(g->rowLabelTexts, static_cast<int32_t>(g->maxRows * sizeof(HkObject*)));
  }
  qorprinttextsfree(&g->texts);
  qorprintgroupinit(g);
}

// Emits the group as one table and returns the last host code, or the first negative one. Positive
// codes are reported and the work goes on. The group is not freed here; each caller does that,
// whatever the result.
int32_t qorprintgroupemit(PrintGroup* g, int32_t skip, int32_t graph, ValueDesc* tmpl,
                          ValueDesc* tableName) {
  CoreState* cs = qorstate();
  if (g->count == 0) {
    if (qorattrflag(nullptr, 4) != 0) hkPrintLineEnd(0);
    return 0;
  }
  // While the text root has a current object no table is emitted. The flag in the state keeps the
  // message from being repeated for each further group, and the 0 returned means the caller sees
  // no failure.
  const HkTextRoot* root = hkTextObjRoot(0);
  if (root != nullptr && root->current != nullptr) {
    if (cs->tdsBlockedNoted == 0) {
      hkMessage(178, 836);
      cs->tdsBlockedNoted = 1;
    }
    return 0;
  }
  PrintBlock* head = g->head;
  // A lone matrix has a table form of its own. It goes through the column form only for a graph,
  // or when its column names are too few for a line, such as 3 names for 5 columns per line.
  if (g->count == 1 && graph == 0 &&
      (head->colNames == nullptr || head->colNameCount >= head->colsPerLine)) {
    return qorprintmattable(head, skip);
  }
  // One run of blanks serves every text cell that has no row behind it, so it must be as long as
  // the longest such text. With character values of 5 rows at length 4 and 3 rows at length 12,
  // only the second falls short, and the filler is 12 long.
  if ((g->flags & PG_RAGGED) != 0 && (g->flags & PG_TEXT) != 0) {
    uint32_t longest = 1;
    for (PrintBlock* b = head; b != nullptr; b = b->next) {
      const ValueDesc* v = b->value;
      if (v->type == VT_CHARACTER && v->rows < g->maxRows) longest = std::max(longest, v->elemLen);
      if (b->rowNames != nullptr && std::min(b->rowNameCount, v->rows) < g->maxRows) {
        longest = std::max(longest, b->rowNames->elemLen);
      }
    }
    g->textFillerLength = longest;
    g->textFiller = static_cast<char*>(qormemget(static_cast<int32_t>(longest)));
    std::memset(g->textFiller, ' ', longest);
  }

  HkObject* nameText;
  // A graph's own name comes first, then the joined names of the values, then a fixed name, as the
  // table cannot be created without this text.
  if (graph != 0 && tableName != nullptr && tableName->data != nullptr) {
    nameText = qorprinttext(&g->texts, static_cast<const char*>(tableName->data), tableName->elemLen);
  } else if (g->nameLength > 0) {
    nameText = qorprinttext(&g->texts, g->name, g->nameLength);
  } else {
    nameText = qorprinttext(&g->texts, "_QORTEMP", 8);
  }
  HkOutAttr create[5] = {hkOutString(HK_OA_TDS, "tds", 3), hkOutString(HK_OA_CLASS, "data", 4),
                         hkOutObjectOut(HK_OA_OUT), hkOutI32(HK_OA_SPAN, -1),
                         hkOutText(HK_OA_NAME, nameText)};
  int32_t code = managerCall(cs, HK_OUT_CREATE, create, 5);
  if (failed(code)) return code;
  // The host leaves the new object in the third attribute, so this index must follow any change in
  // the order of create.
  void* data = create[2].v.object;
  // The calls depend on their order: all columns are defined and closed, the data is bound to a
  // template, the rows are sent and closed, and only then is the table delivered.
  for (PrintBlock* b = head; b != nullptr; b = b->next) {
    code = qorprintcolumns(data, g, b, graph);
    if (failed(code)) return code;
  }
  code = hkOutCall(data, HK_OUT_COLUMNS_END, nullptr, 0);
  if (failed(code)) return code;

  HkOutAttr bind[5];
  int32_t nbind;
  if (graph == 0) {
    bind[0] = hkOutObjectOut(HK_OA_SLOT);
    bind[1] = hkOutPtr(HK_OA_SLOT, HK_OK_OBJECT, data);
    bind[2] = hkOutText(HK_OA_TEMPLATE, qorprinttext(&g->texts, "QOR.mixed.matrix", 16));
    bind[3] = hkOutText(HK_OA_DYNNAME, qorprinttext(&g->texts, "ts", 2));
    bind[4] = hkOutI32(HK_OA_DYNVALUE, skip);
    nbind = 5;
  } else {
    bind[0] = hkOutObjectOut(HK_OA_SLOT);
    bind[1] = hkOutPtr(HK_OA_SLOT, HK_OK_OBJECT, data);
    const char* t = tmpl != nullptr && tmpl->data != nullptr ? static_cast<const char*>(tmpl->data) : "";
    const uint32_t tl = tmpl != nullptr && tmpl->data != nullptr ? tmpl->elemLen : 0;
    // The template name is a fixed-length character value, so its padding is trimmed; without data
    // it becomes a text of length 0.
    bind[2] = hkOutText(HK_OA_TEMPLATE, qorprinttext(&g->texts, t, ztrimlen(t, static_cast<int32_t>(tl))));
    nbind = 3;
  }
  code = managerCall(cs, HK_OUT_BIND, bind, nbind);
  if (failed(code)) return code;
  void* table = bind[0].v.object;
  // The tallest value sets the row count for the whole table.
  HkOutAttr rows = hkOutI32(HK_OA_ROWCOUNT, g->maxRows);
  code = hkOutCall(data, HK_OUT_ROWS, &rows, 1);
  if (failed(code)) return code;
  code = hkOutCall(data, HK_OUT_ROWS_END, nullptr, 0);
  if (failed(code)) return code;
  HkOutAttr deliver = hkOutPtr(HK_OA_SLOT, HK_OK_OBJECT, table);
  code = managerCall(cs, HK_OUT_DELIVER, &deliver, 1);
  if (failed(code)) return code;
  HkOutAttr close = hkOutFlag(HK_OA_PAGEFLAG, 0);
  code = managerCall(cs, HK_OUT_CLOSE, &close, 1);
  failed(code);
  return code;
}

// Walks the items and collects blocks until one no longer fits, then emits the group. Every early
// return frees the group itself; the patches are undone afterwards by their destructor, since the
// blocks may still refer to the blanks.
void qorprinttables(SlistRec* items) {
  CoreState* cs = qorstate();
  const int32_t L = lineSize(cs);
  PrintGroup g;
  qorprintgroupinit(&g);
  EmptyTextPatches patches;
  bool firstTable = true;
  bool split = false;
  bool stopped = false;
  int32_t last = 0;

  auto flush = [&]() {
    int32_t skip = 0;
    // The first table alone takes the advance set by RESET PRINTADV, clamped because the setting
    // has 64 bits and skip has 32. With a setting of 2 the first table skips 2 lines and later
    // ones 0, or 1 if the attribute flag is on.
    if (firstTable) skip = static_cast<int32_t>(std::min<uint64_t>(cs->printLines, INT32_MAX));
    firstTable = false;
    if (qorattrflag(nullptr, 0x10000) != 0 && skip == 0) skip = 1;
    int32_t code = qorprintgroupemit(&g, skip, 0, nullptr, nullptr);
    qorprintgroupfree(&g);
    if (code != 0) hkStatusReport(0, code);
    last = code;
    // The host's table output polls BREAK between its rows: a cancelled
    // statement, or a step that is to end, prints no more.
    stopped = cs->breakPending != 0 || hkAttnState() != HK_ATTN_GO;
  };

  for (SlistRec* it = items; it != nullptr && !stopped; it = it->next) {
    if (it->num == SL_EVALUATED) {
      ValueDesc* v = it->value;
      if (v != nullptr && (v->handle != nullptr || v->type == VT_TABLE || v->type == VT_LIST)) {
        failValue(cs, 927, v);
        qorprintgroupfree(&g);
        return;
      }
      if (!qorprinthasvalue(v)) {
        failValue(cs, 97, v);
        qorprintgroupfree(&g);
        return;
      }
      // Multiplied as doubles, so the product cannot overflow before the test: length 8 with 20000
      // by 20000 elements gives 3.2e9 and is refused.
      if (static_cast<double>(v->elemLen) * v->rows * v->cols >= 2147483647.0) {
        hkMessage(178, 840, int64_t{2147483647});
        cs->msgNo = 1000;
        qorprintgroupfree(&g);
        return;
      }
      if (v->type == VT_CHARACTER && v->elemLen == 0 && !patches.patch(v)) {
        hkMessage(178, 1, static_cast<int64_t>(v->rows) * v->cols);
        cs->msgNo = 1000;
        qorprintgroupfree(&g);
        return;
      }
      PrintBlock* b = qorprintlayout(it, 0);
      if (b == nullptr) {
        cs->msgNo = 1000;
        qorprintgroupfree(&g);
        return;
      }
      // The group is flushed before the block joins it. A block that was itself split over several
      // line groups also ends its group, so nothing is set beside it.
      if (g.width + b->totalWidth > L || split) flush();
      qorprintgroupadd(&g, b);
      split = b->lineGroups > 1;
    } else if (it->num == 0 && it->type == PRINT_ITEM_LINE) {
      flush();
    } else if (it->num == 0 && it->type == PRINT_ITEM_PAGE) {
      flush();
      last = managerCall(cs, HK_OUT_PAGE, nullptr, 0);
      if (last < 0) break;
      int64_t setting = 0;
      // The clamp comes before the cast to a signed type. A setting of 3 writes 2 lines, while 0
      // and 1 write none.
      const int64_t lines = static_cast<int64_t>(std::min<uint64_t>(cs->printLines, INT64_MAX)) - 1;
      if (hkPrintGet(hkTaskHandle(), HK_PRINT_PAGE_ADVANCE, &setting) != 0 && lines > 0) {
        // Count the lines written: the host's line counter need not move.
        for (int64_t k = 0; k < lines && cs->breakPending == 0; ++k) hkPrintfTo(hkTaskHandle(), " ");
      }
      // Emitting a table ends with a close; a page item in last place has no table after it, so it
      // closes the output itself.
      if (it->next == nullptr) {
        HkOutAttr close = hkOutFlag(HK_OA_PAGEFLAG, 0);
        last = managerCall(cs, HK_OUT_CLOSE, &close, 1);
      }
    }
  }
  // A stop can come from the flush that made room for a new block; that block is then never
  // printed, only freed below.
  if (g.count > 0 && !stopped) flush();
  qorprintgroupfree(&g);
  if (last != 0) {
    hkStatusReport(0, last);
    cs->msgNo = 2000;
  }
}

// Argument 1 names the table, argument 2 its template, and the values start at 3. They all go into
// one group whatever their width, as a graph is not broken at the line size.
int32_t qorbitdsgraph(OpRec* op, CoreState* cs, int32_t) {
  const int32_t n = op->narg;
  ValueDesc* name = n > 0 ? qoroparg(op, 1).value : nullptr;
  ValueDesc* tmpl = n > 1 ? qoroparg(op, 2).value : nullptr;
  if (name == nullptr || name->type != VT_CHARACTER || tmpl == nullptr ||
      tmpl->type != VT_CHARACTER) {
    return RC_NOTCHAR;
  }
  PrintGroup g;
  qorprintgroupinit(&g);
  for (int32_t k = 3; k <= n; ++k) {
    ValueDesc* v = qoroparg(op, k).value;
    if (!qorprinthasvalue(v)) {
      failValue(cs, 97, v);
      qorprintgroupfree(&g);
      return RC_HOSTERR;
    }
    PrintBlock* b = qorprintlayout(v, 1);
    if (b == nullptr) {
      cs->msgNo = 1000;
      qorprintgroupfree(&g);
      return RC_HOSTERR;
    }
    qorprintgroupadd(&g, b);
  }
  // The graph argument of 1 keeps even a single matrix out of the lone-matrix form and puts the
  // name and template to use.
  int32_t code = qorprintgroupemit(&g, 0, 1, tmpl, name);
  qorprintgroupfree(&g);
  return code;
}
