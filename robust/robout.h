// The output of the robust calls: the call's output manager, report
// lines, whole-matrix tables and tables of columns, all through the
// manager's operations. The writers check no result but the manager's.
#pragma once

#include <cstdint>

#include "host/hkoutput.h"
#include "robust/robstate.h"

// The host has no object root, so the call has no output manager.
constexpr int32_t RC_NOOUTPUT = 100;

// Makes the call's output manager on the host object root: 0, or
// RC_NOOUTPUT when the host has no root (reported); a refused creation
// ends the step.
int32_t zrobmanageropen(void** manager);

// Ends the call's output and destroys the manager (failures reported).
void zrobmanagerend(void** manager);

// Line layouts: 280 = 1 (a blank line before) and 371 = 1.
enum RobLineLayout : int32_t {
  ROB_LINE_PLAIN = 0,
  ROB_LINE_SKIP = 1,    // 280 = 1
  ROB_LINE_INDENT = 2,  // 371 = 1
  ROB_LINE_BOTH = 3,
};

// Writes one line of the text object (which it releases) with the layout
// and the alignment 'c' or 'l'.
void zrobline(void* manager, HkObject* text, int32_t layout, char align = 'c');

// One matrix table: "rb" with rows > 0, "sb" of order columns from the
// packed lower triangle with rows = 0. Titles and labels are group-0
// messages; a title message 0 gives no title.
void zrobtmplname(void* manager, const char* name, int32_t rows, int32_t cols, const RobLabel* rowLabels,
                  const RobLabel* colLabels, const double* data, int32_t titleMsg, int32_t labelMsg);

// The same with fixed-width column labels: one block of cols fields of
// labelWidth characters.
void zrobtmplfixed(void* manager, const char* name, int32_t rows, int32_t cols, const RobLabel* rowLabels,
                   const char* colLabels, int32_t labelWidth, const double* data, int32_t titleMsg,
                   int32_t labelMsg);

// The note that a reported value (what: "MCD determinant", "MVE
// criterion") whose natural logarithm is logValue lies outside the normal
// doubles, so that what stands for it is capped, 0 or short of digits.
void zrobrangenote(const char* what, double logValue);

// A table of columns bound to cells: create, columns, bind, rows, deliver.
class RobTable {
 public:
  // Creates the table "name" with the label and title texts (either may be
  // null); the texts are released here.
  RobTable(void* manager, const char* name, HkObject* label, HkObject* title);
  void intColumn(const char* name, const int32_t* cell, int32_t width, int32_t kind = 4);
  void doubleColumn(const char* name, const double* cell);
  void textColumn(const char* name, const HkOutTextCell* cell, int32_t width);
  // Ends the columns and binds the table to "Fond.NLP." and its name.
  void bind();
  void row();
  // Ends the rows (last: 300 = 1) and delivers the table.
  void finish(bool last);
  void* handle() const { return table_; }
  void* instance() const { return instance_; }

 private:
  void* manager_;
  void* table_ = nullptr;
  void* instance_ = nullptr;
  char name_[32] = {};
};

// The text cell of a character column.
HkOutTextCell zrobtextcell(const char* text, uint64_t length);
