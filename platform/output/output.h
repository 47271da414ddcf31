// The output delivery system of this host: the output manager's operations,
// the data, matrix and table objects they make, the templates, the text
// rendering of tables on the procedure output, and a capture of every call
// for tests.
//
// Order of a table of columns: manager 147 (a "data" object), 338 per
// column, 298, manager 422 (bind to a template: the table instance), 329
// (the row count, or one row of the cells' current values), 299, manager
// 428 (the table is rendered), manager 438. Order of one matrix: manager
// 147 (a "matrix" object), 462, 388, the object's produce entry (rendered),
// manager 438. Manager 438 and 447 free the objects made since the last
// close. With DEBUG containing TDS every call is written to the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/hkobject.h"
#include "host/hkoutput.h"

// The output manager's method table (its parent answers release).
const HkMethodTable* hkOutManagerMethods();

// Registers the text and print services of output (components 329, 39).
void hkOutputInstall();

// Frees every output object and restarts the object numbering (step end).
void hkOutputReset();

// Number of output objects alive (tests).
int32_t hkOutObjectsLive();

// ---- Templates ---------------------------------------------------------

enum HkOutLayout : int32_t {
  HK_LAYOUT_UNKNOWN = 0,
  HK_LAYOUT_MATRIX = 1,   // one matrix with its row and column labels
  HK_LAYOUT_COLUMNS = 2,  // a table of columns, rows below a header
};

// How a template renders: the matrix templates, "QOR.mixed.matrix",
// "QOR.Table" and every "Fond.NLP." template; unknown names are refused.
HkOutLayout hkOutTemplateLayout(const std::string& name);

// ---- Capture -----------------------------------------------------------

struct HkOutAttrRecord {
  uint16_t id;
  uint8_t kind;
  std::string value;  // numbers as text, texts quoted, objects by name, "none"
};

struct HkOutCallRecord {
  std::string object;  // "manager", "data1", "matrix1", "table1"
  uint32_t op;         // operation id; 0 for a matrix object's produce entry
  std::vector<HkOutAttrRecord> attrs;
  int32_t rc;
};

// Starts recording calls (and restarts the object numbering).
void hkOutCaptureStart();
// Stops recording and returns the calls.
std::vector<HkOutCallRecord> hkOutCaptureStop();
// The calls recorded so far.
const std::vector<HkOutCallRecord>& hkOutCaptured();
// One call as a line: object op (id value) (id value) ... -> rc
std::string hkOutCallText(const HkOutCallRecord& call);

// ---- Blocked output ----------------------------------------------------

// Sets the current object of the text root (non-null refuses tables).
void hkTextRootCurrentSet(void* current);
