// The objects of the output system and what rendering reads from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/hkoutput.h"
#include "platform/output/output.h"

enum OutObjectKind : int32_t {
  OUT_DATA = 1,
  OUT_MATRIX = 2,
  OUT_TABLE = 3,
  OUT_FACTOID = 4,
};

// The header every output object starts with: the host's two words, then
// our own. No virtual members, so the host's words stay first.
struct OutObject {
  HkOutObject header;
  OutObjectKind kind;
  std::string tag;  // the name the capture shows: data1, matrix1, table1
  const void* owner = nullptr;  // the manager that made it; its close frees it
};

// How a number is rendered: width, decimals and the format reference.
struct OutNumberFormat {
  int32_t width = 9;
  int32_t decimals = 99;
  uint32_t ref = 0;
  double fuzz = 0;  // |x| below it prints as 0
};

// One column of a data object.
struct OutColumn {
  int32_t type = 5;             // 5 numeric, 6 character, 66 text objects, 4 integer, 20 text
  std::string name;
  std::string label;            // may hold a name and a label with a NUL between
  bool hasLabel = false;
  int32_t width = 0;
  int32_t elemWidth = 0;        // bytes of a character cell
  bool widthOfElement = false;  // the width is the element's, not given
  int32_t decimals = 99;
  std::string columnTemplate;
  std::string formatText;
  bool id = false;              // dynamic "id": a row-label column
  bool headers = true;          // dynamic "vPrintHeaders"
  int32_t just = 0;             // dynamic "vJust": 0 by type, 1 left, 2 center, 3 right
  int32_t prespace = 1;         // dynamic "prespace": blanks before the column
  double fuzz = 0;              // dynamic "fuzz"
  const uint8_t* data = nullptr;  // first cell (285), or first cell pointer (343)
  int64_t stride = 0;
  bool pointers = false;
  std::vector<std::string> taken;  // rows taken one at a time, as text
};

struct OutData : OutObject {
  std::string tableName;
  std::vector<std::string> dynamics;  // table- and column-level dynamics, as name=value
  std::string label;
  std::string title;
  std::vector<std::string> subtitles;  // "TitleText1", "TitleText2"
  bool namedHeaders = false;  // a module's table: a column without a label is headed by its name
  std::vector<OutColumn> columns;
  bool columnsDone = false;
  int64_t rowCount = -1;  // from (354); -1: rows taken one at a time
  int64_t rowsTaken = 0;
  bool rowsDone = false;
};

struct OutTable : OutObject {
  OutData* data = nullptr;
  std::string tmpl;
  HkOutLayout layout = HK_LAYOUT_UNKNOWN;
  int32_t skip = 0;
  bool delivered = false;
};

struct OutMatrix : OutObject {
  bool described = false;
  bool bound = false;
  bool numeric = true;
  const double* numbers = nullptr;
  const char* chars = nullptr;
  int32_t elemLen = 8;
  int32_t rows = 0;
  int32_t cols = 0;
  const char* rowLabels = nullptr;
  int32_t rowLabelCount = 0;
  int32_t rowLabelLen = 0;
  bool rowGenerated = false;
  const char* colLabels = nullptr;
  int32_t colLabelCount = 0;
  int32_t colLabelLen = 0;
  bool colGenerated = false;
  std::string tmpl;
  std::string name;
  std::string labelText;
  bool hasLabelText = false;
  int32_t width = 0;
  int32_t decimals = 99;  // any
  int32_t spacing = 1;
  double fuzz = 0;
  std::string formatText;
  int32_t skip = 0;
};

// A factoid: a titled list of label and value pairs.
struct OutFactoid : OutObject {
  struct Entry {
    std::string label;
    std::string value;  // as text
  };
  std::string name;
  std::string label;
  std::string title;
  std::string tmpl;
  std::vector<Entry> entries;
  bool rendered = false;
};

// Method tables of the objects: release only, data objects, matrix objects.
const HkMethodTable* hkOutObjectMethods();
const HkMethodTable* hkOutDataMethods();
const HkMethodTable* hkOutMatrixMethods();
const HkMethodTable* hkOutFactoidMethods();

// A cell of a column as text, not yet placed in its field: a row taken
// before, or what the column's data holds now.
std::string hkOutCellText(const OutColumn& c, int64_t row);
std::string hkOutCellRead(const OutColumn& c, int64_t row);

// Text rendering on the procedure output.
void hkOutRenderMatrix(const OutMatrix& m);
void hkOutRenderColumns(const OutData& d, int32_t skip);
void hkOutRenderFactoid(const OutFactoid& f);
// A line of text after `blank` blank lines, indented by 2 (indent - 1)
// blanks, or centred on the line when asked and the CENTER option is on.
void hkOutRenderLine(const std::string& text, int32_t blank, int32_t indent, bool centre);

// The format of a format text ("8.2", "BEST12.", "E10."): its reference
// and decimals (0 when its number has none); a text of blanks and zeros
// gives the width and decimals passed in.
OutNumberFormat hkOutFormatOf(const std::string& text, int32_t width, int32_t decimals);
