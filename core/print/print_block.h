// Printing: the layout of one printed value (PrintBlock), the values that
// become one output table (PrintGroup), and the routines of the PRINT and
// RESET statements.
#pragma once

#include <cstdint>

#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/opcodes.h"
#include "protocol/value.h"

struct HkObject;

// The layout of one printed value, from step memory; its user frees it
// with qorprintblockfree.
struct PrintBlock {
  PrintBlock* next;        // next block of the same group
  ValueDesc* value;        // the value printed
  uint8_t* cursor;         // next element to print
  uint32_t formatRef;      // format reference; 0 = none
  int16_t decimals;        // 99 = none given
  int16_t width;           // field width of one element
  char formatText[43];     // blank-padded; all zero without a format
  ValueDesc* colNames;     // column labels (character), or null
  int32_t colNameCount;
  int16_t colWidth;
  ValueDesc* rowNames;     // row labels (character), or null
  int32_t rowNameCount;
  uint8_t* rowCursor;      // next row label
  int16_t rowLabelWidth;   // the row-label area, separator included
  ValueDesc* label;        // LABEL value, or null
  int16_t nameLength;      // length of the text shown as the name
  int16_t nameIndent;
  int16_t colLabelIndent;  // offset of a numeric field in a column wider than it
  int16_t totalWidth;
  int32_t colsPerLine;
  int32_t lineGroups;      // 1 = all columns on one line
  int32_t startColumn;     // first column of the group (plain listing)
  void** cellPointers;     // table output: maxRows x cols cell pointers
  void** rowLabelPointers; // table output: maxRows row-label pointers
  ValueDesc* ownedLabels[2];  // label matrices converted from numbers, freed with the block
  bool utf8;               // widths are display columns of UTF-8 text
};

// Width of the group name field.
constexpr int PRINT_GROUP_NAME = 32;

// Text objects an emission makes; released when it is done.
struct PrintTexts {
  PrintTexts* next;
  int32_t count;
  HkObject* objects[31];
};

// The values that become one output table.
struct PrintGroup {
  uint32_t first;          // 1 until the first block's columns are added
  uint32_t flags;          // PG_*
  PrintBlock* head;
  PrintBlock* tail;
  int32_t maxRows;
  int32_t count;
  int32_t width;           // sum of totalWidth, plus printSpacing between blocks
  uint32_t columnCounter;  // from 1: the number in generated column names
  uint8_t nameLength;
  char name[PRINT_GROUP_NAME];
  double numberFiller;     // ._ below a shorter numeric value
  char* textFiller;        // blanks below a shorter character value
  uint32_t textFillerLength;
  HkObject** rowLabelTexts;  // ROW1 .. ROWmaxRows of the id column
  PrintTexts* texts;       // every other text object of the emission
};

enum PrintGroupFlag : uint32_t {
  PG_COLLABELS = 0x01,        // a block has column labels
  PG_NAME_NOLABELS = 0x02,    // a block shows a name and has no column labels
  PG_NAME_LABELS = 0x04,      // a block shows a name and has column labels
  PG_RAGGED = 0x08,           // row counts differ, or row labels fall short
  PG_TEXT = 0x10,             // a character value, or row labels
  PG_WIDE = 0x20,             // wider than the line
};

// Item roles of PRINT.
enum PrintItemType : int16_t {
  PRINT_ITEM_VALUE = 0,
  PRINT_ITEM_ROWNAME = 1,
  PRINT_ITEM_COLNAME = 2,
  PRINT_ITEM_LABEL = 3,
  PRINT_ITEM_LINE = 8,   // ","
  PRINT_ITEM_PAGE = 9,   // "/"
};

// ---- print_layout.cpp -------------------------------------------------------
// Lays a value out: a PRINT value item with its options (isValue 0), or a
// bare ValueDesc (isValue 1, TDSGRAPH). Null after a message.
PrintBlock* qorprintlayout(void* source, int32_t isValue);
void qorprintblockfree(PrintBlock* block);
// 1 for a 1 x 1 character value named "*LIT...".
int32_t qorprintisliteral(const ValueDesc* v);
// Length of the decimal digits of n as the host formats it.
int32_t qorprintdigits(int64_t n);
// Text in a UTF-8 session is measured in display columns when it is padded
// and aligned: a character of several bytes takes the columns it shows in.
// Lengths that are stored or compared stay in bytes.
bool qorprintutf8session();
// The columns of n bytes of text (n itself outside a UTF-8 session).
int32_t qorprinttextcolumns(const char* s, int32_t n, bool utf8);
// The bytes of s (n bytes) that fit in `columns` columns.
int32_t qorprinttextfit(const char* s, int32_t n, int32_t columns, bool utf8);
// The columns of the widest element of a character matrix, each taken to
// at most cap bytes: min(cap, element length) for text of one byte a
// character.
int32_t qorprintwidest(const ValueDesc* v, int32_t cap, bool utf8);
// A value holds something to print: data or an object handle.
inline bool qorprinthasvalue(const ValueDesc* v) {
  return v != nullptr && (v->data != nullptr || v->handle != nullptr);
}

// ---- print_listing.cpp ------------------------------------------------------
// The plain listing of an item list; 0, or 1 after a failure.
int32_t qorprintplain(SlistRec* items);

// ---- print_stmt.cpp ---------------------------------------------------------
void qorprintitems(SlistRec* items);
void qorprintlist(ValueDesc* value);
// The table output of an item list (print_tables.cpp).
void qorprinttables(SlistRec* items);

// ---- print_tables.cpp -------------------------------------------------------
void qorprintgroupinit(PrintGroup* g);
void qorprintgroupadd(PrintGroup* g, PrintBlock* b);
void qorprintgroupfree(PrintGroup* g);
int32_t qorprintgroupemit(PrintGroup* g, int32_t skip, int32_t graph, ValueDesc* tmpl,
                          ValueDesc* tableName);
int32_t qorbitdsgraph(OpRec* op, CoreState* cs, int32_t code);

// ---- print_columns.cpp ------------------------------------------------------
int32_t qorprintcolumns(void* dataObj, PrintGroup* g, PrintBlock* b, int32_t graph);
int32_t qorprintmattable(PrintBlock* b, int32_t skip);
// A text object kept on a list until the emission that uses it is done.
HkObject* qorprinttext(PrintTexts** list, const char* text, int64_t length);
void qorprinttextsfree(PrintTexts** list);

// ---- heading_print.cpp ------------------------------------------------------
// The heading line of a value printed as a literal through qorprintitems.
void qorvalheadtext(ValueDesc* v);

// ---- reset_stmt.cpp ---------------------------------------------------------
void qorreset(StmtRec* stmt);
int32_t qorresetvalue(SlistRec* item, int32_t wantChar);
