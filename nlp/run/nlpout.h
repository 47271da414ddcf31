// The output operations of the optimizer's reports: attribute lists,
// calls on the call's output manager and its objects, text objects from
// the message catalogue, and the table, factoid and note sequences that
// every report repeats. A refused operation is reported with
// hkStatusReport; the report that made it then ends.
#pragma once

#include <cstdint>

#include "host/hkobject.h"
#include "host/hkoutput.h"
#include "nlp/nlpstate.h"

constexpr int32_t NLP_REPORT_GROUP = 549;

// Operation ids of the reports.
enum NlpTdsmOp : uint32_t {
  NLP_OP_CREATE = 147,
  NLP_OP_FACT = 164,
  NLP_OP_END_ROWS = 299,
  NLP_OP_COLUMNS_DONE = 298,
  NLP_OP_TITLE = 316,
  NLP_OP_ROW = 329,
  NLP_OP_COLUMN = 338,
  NLP_OP_NOTE = 358,
  NLP_OP_MATRIX = 388,
  NLP_OP_DELIVER = 422,
  NLP_OP_RELEASE = 428,
  NLP_OP_BLOCK = 435,
};

// Column types of a table.
enum NlpColType : int32_t {
  NLP_COL_INT = 4,
  NLP_COL_DOUBLE = 5,
  NLP_COL_CHARS = 6,  // characters at the cell, as many as the column's width
  NLP_COL_TEXT = 20,
  NLP_COL_TEXTOBJ = 66,
};

// Formats of factoid values.
enum NlpFactFormat : int32_t {
  NLP_FMT_INT = 0,
  NLP_FMT_E12 = 74,
  NLP_FMT_G12 = 76,
  NLP_FMT_F12 = 78,
  NLP_FMT_BEST = 99,
};

// A list of up to 16 attributes.
struct NlpAttrs {
  HkOutAttr a[16];
  int32_t n = 0;
  NlpAttrs& add(const HkOutAttr& attr) {
    if (n < 16) a[n++] = attr;
    return *this;
  }
  NlpAttrs& i32(uint16_t id, int32_t v) { return add(hkOutI32(id, v)); }
  NlpAttrs& f64(uint16_t id, double v) { return add(hkOutF64(id, v)); }
  NlpAttrs& ch(uint16_t id, char c) { return add(hkOutByte(id, static_cast<uint8_t>(c))); }
  NlpAttrs& str(uint16_t id, const char* text);
  NlpAttrs& text(uint16_t id, const HkObject* t) { return add(hkOutText(id, t)); }
  NlpAttrs& ptr(uint16_t id, uint8_t kind, const void* p) { return add(hkOutPtr(id, kind, p)); }
  NlpAttrs& out(uint16_t id) { return add(hkOutObjectOut(id)); }
};

// Calls operation op on object with the list: its result; a negative
// result is reported with hkStatusReport (0, result) first.
int32_t znlpop(void* object, uint32_t op, NlpAttrs& list);
int32_t znlpop(void* object, uint32_t op);

// The catalogue text of (549, number), formatted with the arguments, as a
// text object of the host; "????" when the catalogue has no such text.
HkObject* znlptextv(int32_t number, const HkArg* args, int32_t nargs);
template <typename... A>
inline HkObject* znlptext(int32_t number, const A&... args) {
  HkArgPack<A...> pack(args...);
  return znlptextv(number, static_cast<const HkArg*>(pack.v), pack.count);
}
// The same for a message of another group.
HkObject* znlpgrouptextv(int32_t group, int32_t number, const HkArg* args, int32_t nargs);
template <typename... A>
inline HkObject* znlpgrouptext(int32_t group, int32_t number, const A&... args) {
  HkArgPack<A...> pack(args...);
  return znlpgrouptextv(group, number, static_cast<const HkArg*>(pack.v), pack.count);
}

// A note on the manager: the text, with attributes 280 (when blank > 0),
// 371 = 1 and 273 = align ('c' centred, 'l' left). Its result.
int32_t znlpnote(void* manager, const HkObject* text, char align, int32_t blank);

// A factoid "Fond.NLP.<name>" with its label (and title when title is set);
// null after a refused create (reported).
void* znlpfactoid(void* manager, const char* name, int32_t labelMsg, bool title);
// One line of a factoid: column, label text, a double value, width, format.
int32_t znlpfact(void* factoid, int32_t column, const HkObject* label, double value, int32_t width,
                 int32_t format);
// The end of a factoid or table: its rows end (with 300 = 1 when
// keepOpen) and the manager releases it. Its result.
int32_t znlpend(void* manager, void* object, bool keepOpen = false);

// A table of columns "<name>" with its label; null after a refused create.
void* znlptable(void* manager, const char* name, int32_t labelMsg);
// A column of a table bound to a cell; width: the text width of a text
// column (289), the width of an integer column (272); 0 none.
int32_t znlpcolumn(void* table, int32_t type, const char* name, const void* cell, int32_t textWidth = 0);
// A title of a table in a slot ("TitleText", "TitleText1", "TitleText2").
int32_t znlptitle(void* table, const char* slot, const HkObject* text);
// Columns done, then the manager delivers the table to "Fond.NLP.<name>";
// the delivered handle goes to *handle. Its result.
int32_t znlpdeliver(void* manager, void* table, const char* name, void** handle);
// The manager releases a delivered handle.
int32_t znlprelease(void* manager, void* handle);

// True when the catalogue has a text for (549, number).
bool znlphastext(int32_t number);

// The 8-character name record of a technique code ("NONE    " for codes
// without a technique).
const char* znlptechname(int32_t technique);

// f in the user's sign.
inline double znlpuserf(const NlpState& s) { return s.maximize != 0 ? -s.f : s.f; }
