/*
 * Writes a one-line description of a value, piece by piece through hkLogPutf, and closes it with
 * hkPrintLineEnd. Mode 0 goes to qorvalheadtext instead, which builds such a line as text. For the
 * other modes MSGCASE picks one of two constant text sets, and the value's type decides where the
 * counts come from.
 */
#include "core/print/heading.h"
#include "core/print/print_block.h"

#include <cstring>

#include "core/lists/listiface.h"
#include "core/step/neighbours.h"
#include "core/tables/tables.h"
#include "core/step/state.h"
#include "host/hksupervisor.h"
#include "protocol/value.h"

namespace {

// The texts of the heading, in the two cases MSGCASE chooses between.
struct HeadingTexts {
  const char* row;
  const char* rows;
  const char* col;
  const char* cols;
  const char* item;
  const char* items;
  const char* table;
  const char* list;
  const char* numeric;
  const char* character;
  const char* other;
  const char* size;
};

// The singular forms carry one more trailing blank than the plurals, so both take the same width
// and the next field does not shift.
constexpr HeadingTexts kLower = {
    "%6d row  ", "%6d rows ", "%6d col  ", "%6d cols ", "%6d item  ", "%6d items ",
    "   (table)", "   (list)", "   (numeric)", "   (character, ", "   (type ?, ", "size ",
};
constexpr HeadingTexts kUpper = {
    "%6d ROW  ", "%6d ROWS ", "%6d COL  ", "%6d COLS ", "%6d ITEM  ", "%6d ITEMS ",
    "   (TABLE)", "   (LIST)", "   (NUMERIC)", "   (CHARACTER, ", "   (TYPE ?, ", "SIZE ",
};

}  // namespace

void qorvalheading(ValueDesc* v, int32_t mode) {
  if (v == nullptr) return;
  if (mode == 0) {
    qorvalheadtext(v);
    return;
  }
  CoreState* cs = qorstate();
  HkPrintSettings* ps = cs != nullptr ? cs->printLine : nullptr;
  int32_t status = 0;
  const HeadingTexts& t = hkOptGetFlag("MSGCASE", &status) != 0 ? kUpper : kLower;
  // Set before the first piece is written and cleared after the line end, so centring covers this
  // line alone.
  if (mode == 2 && ps != nullptr && ps->center != 0) ps->centring = 1;

  char name[257];
  int32_t len = v->name != nullptr ? static_cast<uint8_t>(v->name[0]) : 0;
  // Byte 0 of a name is its length, at most 255, so the text and a terminator fit.
  std::memcpy(name, v->name != nullptr ? v->name + 1 : "", static_cast<size_t>(len));
  name[len] = '\0';
  if (name[0] == '#') name[0] = '_';
  hkLogPutf("%s ", static_cast<const char*>(name));

  if (v->type == VT_TABLE) {
    int32_t r = qortblnrow(v);
    int32_t c = qortblncol(v);
    hkLogPutf(r == 1 ? t.row : t.rows, r);
    hkLogPutf(c == 1 ? t.col : t.cols, c);
    hkLogPutf(t.table);
  } else if (v->type == VT_LIST) {
    int32_t n = qorlstcount(v->handle);
    hkLogPutf(n == 1 ? t.item : t.items, n);
    hkLogPutf(t.list);
  } else {
    // A zero count takes the singular here, while an empty list gives "0 items".
    hkLogPutf(v->rows <= 1 ? t.row : t.rows, v->rows);
    hkLogPutf(v->cols <= 1 ? t.col : t.cols, v->cols);
    if (v->type == VT_NUMERIC) {
      hkLogPutf(t.numeric);
    } else {
      hkLogPutf(v->type == VT_CHARACTER ? t.character : t.other);
      hkLogPutf(t.size);
      hkPrintInt(0, static_cast<int64_t>(v->elemLen), -6, 0);
      hkLogPutf(")");
    }
  }
  hkPrintLineEnd(0);
  if (ps != nullptr) ps->centring = 0;
}
