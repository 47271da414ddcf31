// The symbol table of a scope, one line a symbol: name, rows, cols, type,
// size, then row and column names, format and label.
#include <algorithm>
#include <cstring>

#include "core/show/show.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "core/tables/tables.h"
#include "host/hksupervisor.h"
#include "protocol/value.h"
#include "support/text/zstring.h"

namespace {

// Both walks in qorshownames use this same depth, so the pass that measures names and the pass
// that prints them visit the same symbols.
constexpr int32_t kWalkDepth = 29;
// The table line shows at most this much of a label.
constexpr int32_t kLabelMax = 135;

// The prefix byte is read as unsigned, since a length of 128 or more would turn negative where
// char is signed. A null name counts as empty.
int32_t nameLength(const char* lpname) { return lpname != nullptr ? static_cast<uint8_t>(lpname[0]) : 0; }

// A length-prefixed name as a NUL-terminated text.
struct NameText {
  // Room for the longest text a one-byte prefix can announce, 255 characters, and the NUL.
  char text[256];
  int32_t length;
  explicit NameText(const char* lpname) : length(nameLength(lpname)) {
    if (length > 0) std::memcpy(text, lpname + 1, static_cast<size_t>(length));
    text[length] = '\0';
  }
};

bool upperLabels() {
  int32_t status = 0;
  return hkOptGetFlag("MSGCASE", &status) != 0;
}

// Adds the optional parts to the line that qorshownameline has begun and leaves ending that line
// to it. A part that is absent prints nothing.
void attributeParts(const ValueAttrs* a, bool upper) {
  if (a->rowNameSrc != nullptr) {
    NameText n(a->rowNameSrc);
    hkLogPutf(upper ? "ROWNAME=%*s " : "rowname=%*s ", n.length, static_cast<const char*>(n.text));
  }
  if (a->colNameSrc != nullptr) {
    NameText n(a->colNameSrc);
    hkLogPutf(upper ? "%wCOLNAME=%*s " : "%wcolname=%*s ", n.length, static_cast<const char*>(n.text));
  }
  if (a->fmtFlag != 0) {
    const int32_t w = a->fmtWidth;
    const int32_t d = a->fmtDecimals;
    const char* name = a->fmtName;
    // Width 8 with 2 decimals prints 8.2 after the format name, width 8 alone prints 8. with its
    // dot, and with neither the name stands alone.
    if (d > 0) {
      hkLogPutf(upper ? "%wFORMAT=%32b%d.%d " : "%wformat=%32b%d.%d ", name, w, d);
    } else if (w > 0) {
      hkLogPutf(upper ? "%wFORMAT=%32b%d. " : "%wformat=%32b%d. ", name, w);
    } else {
      hkLogPutf(upper ? "%wFORMAT=%32b " : "%wformat=%32b ", name);
    }
  }
  const ValueDesc* label = a->label;
  if (label != nullptr && label->data != nullptr && label->type == VT_CHARACTER) {
    char text[kLabelMax + 1];
    // The minimum is taken on unsigned values before the cast, so a huge elemLen becomes 135 and
    // not a negative count.
    const auto n = static_cast<int32_t>(std::min<uint32_t>(label->elemLen, kLabelMax));
    std::memcpy(text, label->data, static_cast<size_t>(n));
    text[n] = '\0';
    hkLogPutf(upper ? "%wLABEL=%s" : "%wlabel=%s", static_cast<const char*>(text));
  }
}

}  // namespace

// The tab stops are derived from width, and qorshownames tabs its headings to the same width + 3.
// With width 6 the row count starts from tab 9 and the size from tab 28; change one side and the
// columns no longer line up.
void qorshownameline(ValueDesc* v, int32_t width) {
  const bool upper = upperLabels();
  NameText name(v->name);
  hkLogPutf(" %*s ", name.length, static_cast<const char*>(name.text));
  // This test comes before the type tests, so a global reference shows the marker in place of
  // dimensions, type and size.
  if ((v->flags & VF_GLOBALREF) != 0) {
    hkLogPutf("%*t--GLOBAL REFERENCE--", width + 3);
  } else if (v->type == VT_TABLE) {
    hkLogPutf("%*t%6d %6d %s %*t%s %m", width + 3, qortblnrow(v), qortblncol(v), upper ? "TABL" : "tabl",
              width + 22, "     .");
  } else if (v->type == VT_LIST) {
    hkLogPutf("%*t%6d %6d %s %*t%s %m", width + 3, v->rows, v->cols, upper ? "LIST" : "list", width + 22,
              "     .");
  } else {
    const char* kind = v->type == VT_NUMERIC     ? (upper ? "NUM " : "num ")
                       : v->type == VT_CHARACTER ? (upper ? "CHAR" : "char")
                                                 : "?";
    hkLogPutf("%*t%6d %6d %s %*t%6d %m", width + 3, v->rows, v->cols, kind, width + 22,
              static_cast<int32_t>(v->elemLen));
  }
  if (v->attrs != nullptr) attributeParts(v->attrs, upper);
  hkPrintLineEnd(0);
}

void qorshownames(int32_t all) {
  CoreState* cs = qorstate();
  ValueDesc* root = *cs->curScope;
  // Starts at the length of the heading word SYMBOL, so short names cannot pull the columns under
  // it.
  int32_t width = 6;
  SymIter iter = symiterstart();
  iter.maxDepth = kWalkDepth;
  for (ValueDesc* v = qorsymnext(root, &iter); v != nullptr; v = qorsymnext(root, &iter)) {
    width = std::max(width, nameLength(v->name));
  }
  hkPrintf(" SYMBOL %*t  ROWS   COLS TYPE   SIZE", width + 3);
  hkPrintf(" ------ %*t------ ------ ---- ------", width + 3);
  int32_t count = 0;
  // The first pass ran the iterator to its end, so the printing pass needs a fresh one.
  iter = symiterstart();
  iter.maxDepth = kWalkDepth;
  for (ValueDesc* v = qorsymnext(root, &iter); v != nullptr; v = qorsymnext(root, &iter)) {
    // The line services poll BREAK: a cancelled listing ends without its count.
    if (cs->breakPending != 0) return;
    // Counted ahead of the filters below, so the closing total includes symbols that got no line.
    ++count;
    // With tracing on, both filters are bypassed: names starting with # or * and symbols holding
    // nothing are listed too, whatever `all` says.
    if (cs->traceOn == 0) {
      const char first = nameLength(v->name) > 0 ? v->name[1] : '\0';
      if (first == '#' || first == '*') continue;
      if (all == 0 && v->data == nullptr && v->handle == nullptr && (v->flags & VF_GLOBALREF) == 0) continue;
    }
    qorshownameline(v, width);
  }
  hkMsgPrint(178, 21, count);
  hkPrintLineEnd(0);
}
