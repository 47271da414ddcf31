// The library functions of every family of offloaded operations. A family
// defines its HkmLibTable in its own file, declares it here and adds it to
// the list.
#include "platform/extensions/hkmatrix_lib.h"

extern const HkmLibTable hkmStructureTable;  // hkmatrix_structure.cpp
extern const HkmLibTable hkmReductionTable;  // hkmatrix_reductions.cpp
extern const HkmLibTable hkmLinalgTable;  // hkmatrix_linalg.cpp
extern const HkmLibTable hkmElemTable;    // hkmatrix_elem.cpp

namespace {

// A table the unit tests put before the families' own, so that a test
// double answers in place of a family's function.
const HkmLibTable* testTable = nullptr;

}  // namespace

void hkmLibTestTableSet(const HkmLibTable* table) { testTable = table; }

const HkmLibTable* const* hkmLibTables(size_t* count) {
  static const HkmLibTable* tables[] = {
      nullptr,  // the test table
      &hkmElemTable,
      &hkmStructureTable,
      &hkmReductionTable,
      &hkmLinalgTable,
  };
  constexpr size_t kTables = sizeof tables / sizeof tables[0];
  tables[0] = testTable;
  *count = testTable != nullptr ? kTables : kTables - 1;
  return testTable != nullptr ? tables : tables + 1;
}
