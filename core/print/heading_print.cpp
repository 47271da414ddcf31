// The heading line of a value (name, rows, columns, type) built as text and
// printed as a character literal, the way PRINT prints one.
#include <algorithm>
#include <cstring>

#include "core/lists/listiface.h"
#include "core/step/memory.h"
#include "core/tables/tables.h"
#include "core/print/print_block.h"
#include "core/step/state.h"
#include "host/hkformat.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"

namespace {

// Room for the longest line: a 255-byte name puts the counts at 256 and the kind at 280, and the
// size ends well before 512.
constexpr int32_t kLine = 512;

// Places formatted text at column `at` of the line; returns its end.
int32_t placeAt(char* line, int32_t at, const char* text) {
  // Text that would pass the end of the line is cut. No terminator is copied, so the blanks
  // already there stay as the gaps between pieces.
  int32_t n = static_cast<int32_t>(std::strlen(text));
  n = std::min(n, kLine - at);
  if (n > 0) std::memcpy(line + at, text, static_cast<size_t>(n));
  return at + std::max(n, 0);
}

}  // namespace

void qorvalheadtext(ValueDesc* v) {
  if (v == nullptr) return;
  char line[kLine];
  std::memset(line, ' ', sizeof line);
  const int32_t nameLen =
      v->name != nullptr ? std::min<int32_t>(static_cast<uint8_t>(v->name[0]), 255) : 0;
  if (nameLen > 0) {
    std::memcpy(line, v->name + 1, static_cast<size_t>(nameLen));
    if (line[0] == '#') line[0] = '_';
  }
  // One blank follows the name. For a 3 x 2 numeric X, rows start at 2, columns at 14 and the kind
  // at 26, and end is 38.
  const int32_t at = nameLen + 1;
  char text[64];
  int32_t end = 0;
  if (v->type == VT_TABLE && v->handle != nullptr) {
    // A table's rows and columns are its object's.
    const int32_t r = qortblnrow(v), c = qortblncol(v);
    hkSnprintf(text, sizeof text, r == 1 ? "%6d row  " : "%6d rows ", r);
    placeAt(line, at, text);
    hkSnprintf(text, sizeof text, c == 1 ? "%6d col  " : "%6d cols ", c);
    placeAt(line, at + 12, text);
    end = placeAt(line, at + 24, "   (table)");
  } else if (v->type == VT_LIST) {
    const int32_t n = qorlstcount(v->handle);
    hkSnprintf(text, sizeof text, n == 1 ? "%6d item  " : "%6d items ", n);
    placeAt(line, at, text);
    // The item text is 13 wide, so its last blank falls under the first blank of the kind.
    end = placeAt(line, at + 12, "   (list)");
  } else {
    hkSnprintf(text, sizeof text, v->rows <= 1 ? "%6d row  " : "%6d rows ", v->rows);
    placeAt(line, at, text);
    hkSnprintf(text, sizeof text, v->cols <= 1 ? "%6d col  " : "%6d cols ", v->cols);
    placeAt(line, at + 12, text);
    const char* kind = v->type == VT_NUMERIC     ? "   (numeric)"
                       : v->type == VT_CHARACTER ? "   (character, "
                                                 : "   (type ?, ";
    end = placeAt(line, at + 24, kind);
  }
  // The kind texts of these types leave a parenthesis open, which the size closes.
  if (v->type != VT_NUMERIC && v->type != VT_TABLE && v->type != VT_LIST) {
    hkSnprintf(text, sizeof text, "size %d)", static_cast<int32_t>(v->elemLen));
    end = placeAt(line, end, text);
  }
  int32_t status = 0;
  // The whole line is folded, the name included, but only if the option was read without error.
  if (hkOptGetFlag("MSGCASE", &status) != 0 && status == 0) hkUpcase(line, end);

  // A length byte and eight characters. This name on a 1 x 1 character value is what
  // qorprintisliteral tests for.
  char litName[9] = {8, '*', 'L', 'I', 'T', '0', '0', '0', '0'};
  ValueDesc lit{};
  lit.name = litName;
  lit.type = VT_CHARACTER;
  lit.elemLen = static_cast<uint32_t>(end);
  lit.rows = 1;
  lit.cols = 1;
  // The descriptor and its text live in this frame, so they are valid only until qorprintitems
  // returns.
  lit.data = line;
  lit.index = -1;
  SlistRec item{};
  item.num = SL_EVALUATED;
  item.type = PRINT_ITEM_VALUE;
  item.name = litName;
  item.value = &lit;
  qorprintitems(&item);
}
