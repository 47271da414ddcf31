// The plain matrix listing: values side by side in groups that fit on one
// line, a header line with names and column labels, one line per row, and
// rows wider than the line continued on lines that begin with ":".
#include <algorithm>
#include <cstring>

#include "core/step/memory.h"
#include "core/print/print_block.h"
#include "core/step/state.h"
#include "host/hkformat.h"
#include "host/hksupervisor.h"
#include "support/text/zstring.h"

namespace {

bool isSeparator(const SlistRec* it) { return it->num == 0; }
// Only this mark makes an item a value to print. The layout takes it off the options it uses,
// which keeps labels from being listed as matrices.
bool isValueItem(const SlistRec* it) { return it->num == SL_EVALUATED; }

bool valueItemFollows(const SlistRec* it) {
  for (; it != nullptr; it = it->next) {
    if (isValueItem(it)) return true;
  }
  return false;
}

void place(const char* text, int32_t length, int32_t column) {
  if (length > 0) hkPrintPut(0, text, length, column);
}

// "ROW7" or "COL7" into out (10 characters); returns the length.
int32_t generatedLabel(const char* prefix, int64_t n, char* out) {
  // Three prefix letters and up to seven digits fill out exactly at most, and no terminator is
  // written, so callers must use the returned length: 12 with "COL" gives "COL12" and 5.
  char digits[7];
  hkFormatApplyNum(static_cast<double>(n), 7, 0, nullptr, digits);
  zjustify(digits, 7, 'l', nullptr, nullptr);
  int32_t len = ztrimlen(digits, 7);
  std::memcpy(out, prefix, 3);
  std::memcpy(out + 3, digits, static_cast<size_t>(len));
  return 3 + len;
}

bool namesShown(const CoreState* cs, const ValueDesc* v) {
  const bool lit = v->name != nullptr && static_cast<uint8_t>(v->name[0]) >= 4 &&
                   std::memcmp(v->name + 1, "*LIT", 4) == 0;
  return cs->optName != 0 && !lit;
}

bool generatedCols(const CoreState* cs, const PrintBlock* b) {
  return b->colNames == nullptr && cs->optAutoname != 0 && qorprintisliteral(b->value) == 0;
}

// The header line: names and column labels.
void printHeader(CoreState* cs, PrintBlock* head, int32_t s) {
  // This is the left edge of the current block. It must advance just as it does in printRows, or
  // the headings would drift away from their data.
  int32_t col = s;
  bool started = false;
  bool put = false;
  PrintBlock* last = head;
  for (PrintBlock* b = head; b != nullptr; b = b->next) {
    last = b;
    const ValueDesc* v = b->value;
    const bool gen = generatedCols(cs, b);
    if (namesShown(cs, v)) {
      // The line in progress is ended once, before the first name, and the other names of the
      // group then share the new line.
      if (!started) hkPrintLineEnd(0);
      started = true;
      const char* text = b->label != nullptr ? static_cast<const char*>(b->label->data)
                         : v->name != nullptr ? v->name + 1
                                              : "";
      place(text, b->nameLength, col + b->nameIndent);
      put = true;
    }
    int32_t pos = col + b->rowLabelWidth;
    const int32_t S = b->colWidth + 1;
    if (b->colNames == nullptr && !gen) {
      // Nothing is printed over these columns, but the position still moves past them so that the
      // next block starts in the right place.
      pos += S * b->colsPerLine;
    } else {
      const bool numeric = v->type == VT_NUMERIC;
      for (int32_t j = 0; j < v->cols; ++j) {
        // When there are fewer labels than columns, the remaining columns stay without a heading
        // but keep their width.
        if (gen || j < b->colNameCount) {
          char genText[10];
          const char* text = genText;
          int32_t len;
          if (gen) {
            len = generatedLabel("COL", j + 1, genText);
          } else {
            const uint32_t el = b->colNames->elemLen;
            text = static_cast<const char*>(b->colNames->data) + static_cast<int64_t>(j) * el;
            len = qorprinttextfit(text, static_cast<int32_t>(el), 32, b->utf8);
          }
          if (numeric) {
            // Trailing blanks are dropped before the label is moved right, since they would count
            // as part of it: a 4-column label over a column of 10 starts 6 further on.
            len = ztrimlen(text, len);
            place(text, len, pos + b->colWidth - qorprinttextcolumns(text, len, b->utf8));
          } else {
            place(text, len, pos);
          }
          put = true;
        }
        pos += S;
        // Breaks after every colsPerLine columns but not after the last one, the same rule as for
        // the cells. The ":" alone does not set put, so a stretch without labels is not ended as a
        // line of its own.
        if (j + 1 < v->cols && (j + 1) % b->colsPerLine == 0) {
          if (put) hkPrintLineEnd(0);
          place(":", 1, s);
          put = false;
          pos = s + b->rowLabelWidth;
        }
      }
    }
    // pos already includes the blank after the last column, hence the minus 1. The step equals
    // totalWidth plus the spacing, which is what qorprintplain adds up when it forms a group.
    col = pos + cs->printSpacing - 1;
  }
  if (last->colNames != nullptr || generatedCols(cs, last)) {
    hkPrintLineEnd(0);
    hkPrintLineEnd(0);
  } else if (put) {
    hkPrintLineEnd(0);
  }
}

// A character element without a format or with $w., as text of several
// bytes a character: its bytes that fit the field's columns (a character
// is never cut).
bool plainText(const PrintBlock* b) {
  if (!b->utf8 || b->value->type != VT_CHARACTER) return false;
  return b->formatRef == HK_FMT_CHAR || (b->formatRef == 0 && b->formatText[0] == '\0');
}

void formatCell(const CoreState* cs, const PrintBlock* b, const uint8_t* at, char* buffer) {
  const ValueDesc* v = b->value;
  if (v->type == VT_NUMERIC) {
    double x;
    std::memcpy(&x, at, sizeof x);
    // Magnitudes below printFuzz are shown as 0. Missing values are excluded before the
    // comparison, and only the local copy changes, never the matrix.
    if (cs->optFuzz != 0 && !zismissing(x) && (x < 0 ? -x : x) < cs->printFuzz) x = 0;
    hkFormatApplyNum(x, b->width, b->decimals, &b->formatRef, buffer);
  } else {
    hkFormatApplyChar(reinterpret_cast<const char*>(at), static_cast<int32_t>(v->elemLen),
                      &b->formatRef, buffer, b->width);
  }
}

// The rows; false when BREAK stopped them.
bool printRows(CoreState* cs, PrintBlock* head, int32_t s, char* buffer) {
  int32_t maxRows = 0;
  for (PrintBlock* b = head; b != nullptr; b = b->next) maxRows = std::max(maxRows, b->value->rows);
  for (int32_t i = 1; i <= maxRows; ++i) {
    int32_t col = s;
    bool cont = false;
    for (PrintBlock* b = head; b != nullptr; b = b->next) {
      const ValueDesc* v = b->value;
      // The tallest block sets the number of lines. A block that has run out of rows prints
      // nothing but still takes its width, so blocks to its right stay in place.
      const bool inRows = i <= v->rows;
      if (inRows) {
        if (b->rowNames != nullptr) {
          if (i <= b->rowNameCount) {
            const uint32_t el = b->rowNames->elemLen;
            const auto* label = reinterpret_cast<const char*>(b->rowCursor);
            place(label, qorprinttextfit(label, static_cast<int32_t>(el), 32, b->utf8), col);
          }
          // The cursor moves on even after the labels have run out; the count above keeps it from
          // being read there.
          if (b->rowCursor != nullptr) b->rowCursor += b->rowNames->elemLen;
        } else if (cs->optAutoname != 0 && qorprintisliteral(v) == 0) {
          char label[10];
          place(label, generatedLabel("ROW", i, label), col);
        }
      }
      const int32_t S = b->colWidth + 1;
      const int32_t first = s + b->rowLabelWidth + b->colLabelIndent;
      int32_t pos = col + b->rowLabelWidth + b->colLabelIndent;
      for (int32_t j = 0; j < v->cols; ++j) {
        if (inRows) {
          if (plainText(b)) {
            const auto* text = reinterpret_cast<const char*>(b->cursor);
            place(text, qorprinttextfit(text, static_cast<int32_t>(v->elemLen), b->width, true), pos);
          } else {
            formatCell(cs, b, b->cursor, buffer);
            place(buffer, b->width, pos);
          }
          // Elements are stored row by row, so one step per printed cell keeps the cursor right,
          // across continuation lines too.
          b->cursor += v->elemLen;
        }
        pos += S;
        if (j + 1 < v->cols && (j + 1) % b->colsPerLine == 0) {
          if (inRows) {
            hkPrintLineEnd(0);
            place(":", 1, s);
            cont = true;
          }
          // Continuation starts from the group's left edge. Only the first block of a group can
          // have more than one line group, so this is also that block's own edge.
          pos = first;
        }
      }
      // The label indent was added only to place the cells and is taken off again, which keeps the
      // next block level with its header.
      col = pos - b->colLabelIndent + cs->printSpacing - 1;
      // BREAK is checked after each block, and the partly filled line is ended before the listing
      // stops.
      if (cs->breakPending != 0) {
        hkPrintLineEnd(0);
        return false;
      }
    }
    hkPrintLineEnd(0);
    // A row that ran over several lines gets one more line end to set it apart from the next row.
    if (cont) hkPrintLineEnd(0);
  }
  return true;
}

// Prints one group; false when BREAK stopped it.
bool printGroup(CoreState* cs, PrintBlock* head, int64_t acc) {
  const int32_t L = cs->printLine->lineSize;
  // Centres a group that fits: 60 columns on a line of 80 start at column 11. A wider group starts
  // at column 1.
  const int32_t s =
      cs->printLine->center != 0 && acc <= L ? static_cast<int32_t>((L - acc) / 2 + 1) : 1;
  head->startColumn = s;
  int32_t widest = 1;
  for (PrintBlock* b = head; b != nullptr; b = b->next) widest = std::max<int32_t>(widest, b->width);
  auto* buffer = static_cast<char*>(qormemget(widest));
  printHeader(cs, head, s);
  bool done = printRows(cs, head, s, buffer);
  qormemfree(buffer, widest);
  return done;
}

void freeBlocks(PrintBlock* head) {
  while (head != nullptr) {
    PrintBlock* next = head->next;
    qorprintblockfree(head);
    head = next;
  }
}

}  // namespace

// Returns 1 after an error, with msgNo set to 1000, and 0 otherwise, including when BREAK stopped
// the listing. Groups printed before an error stay printed.
int32_t qorprintplain(SlistRec* items) {
  CoreState* cs = qorstate();
  const int32_t L = cs->printLine->lineSize;
  bool literalFlag = false;
  SlistRec* it = items;
  while (it != nullptr) {
    if (isSeparator(it)) {
      if (it->type == PRINT_ITEM_LINE) {
        // A line request between a literal and a value directly after it is dropped, so the
        // literal stands close above the matrix it introduces.
        if (!(literalFlag && it->next != nullptr && isValueItem(it->next))) hkPrintLineEnd(0);
      } else if (it->type == PRINT_ITEM_PAGE) {
        hkPrintNewPage(0);
      }
      it = it->next;
      continue;
    }
    if (!isValueItem(it)) {
      it = it->next;
      continue;
    }
    PrintBlock* head = nullptr;
    PrintBlock* tail = nullptr;
    int64_t acc = 0;
    SlistRec* last = nullptr;
    for (SlistRec* g = it; g != nullptr && !isSeparator(g); g = g->next) {
      if (!isValueItem(g)) continue;
      ValueDesc* v = g->value;
      const int32_t len = v != nullptr && v->name != nullptr ? static_cast<uint8_t>(v->name[0]) : 0;
      const char* name = len > 0 ? v->name + 1 : "";
      // These checks come before the layout because qorprintlayout reads the value without testing
      // it. Each error exit also frees the blocks gathered so far.
      if (v == nullptr || !qorprinthasvalue(v)) {
        hkMessage(178, 97, len, name);
        freeBlocks(head);
        cs->msgNo = 1000;
        return 1;
      }
      if (v->type == VT_TABLE || v->type == VT_LIST) {
        hkMessage(178, 927, len, name);
        freeBlocks(head);
        cs->msgNo = 1000;
        return 1;
      }
      PrintBlock* b = qorprintlayout(g, 0);
      if (b == nullptr) {
        freeBlocks(head);
        cs->msgNo = 1000;
        return 1;
      }
      // The first value is taken whatever its width, so every pass prints something and moves on.
      // Later ones must fit whole: 30 + 2 + 40 = 72 joins on a line of 80.
      if (head == nullptr) {
        head = tail = b;
        acc = b->totalWidth;
      } else if (b->lineGroups == 1 && acc + cs->printSpacing + b->totalWidth <= L) {
        tail->next = b;
        tail = b;
        acc += cs->printSpacing + b->totalWidth;
      } else {
        // The value that does not fit loses this layout and gets a new one as head of the next
        // group, because last still points to the item before it.
        qorprintblockfree(b);
        break;
      }
      last = g;
    }
    bool done = printGroup(cs, head, acc);
    freeBlocks(head);
    if (!done) return 0;
    literalFlag = qorprintisliteral(last->value) != 0;
    SlistRec* next = last->next;
    // Separates this group from a later value with an extra line end, unless a literal came last
    // or a line request follows and will end the line itself.
    if (!literalFlag && valueItemFollows(next) &&
        !(next != nullptr && isSeparator(next) && next->type == PRINT_ITEM_LINE)) {
      hkPrintLineEnd(0);
    }
    it = next;
    if (cs->breakPending != 0) return 0;
  }
  return 0;
}
