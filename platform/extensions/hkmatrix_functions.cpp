// The library functions of every family of offloaded operations. A family
// defines its HkmLibTable in its own file, declares it here and adds it to
// the list.
#include "platform/extensions/hkmatrix_lib.h"

extern const HkmLibTable hkmLinalgTable;  // hkmatrix_linalg.cpp
extern const HkmLibTable hkmElemTable;    // hkmatrix_elem.cpp

namespace {

// A table the unit tests add after the families' own.
const HkmLibTable* testTable = nullptr;

}  // namespace

void hkmLibTestTableSet(const HkmLibTable* table) { testTable = table; }

const HkmLibTable* const* hkmLibTables(size_t* count) {
  static const HkmLibTable* tables[] = {
      &hkmLinalgTable,
      &hkmElemTable,
      nullptr,  // the test table; the families' tables go before it
  };
  constexpr size_t kFamilies = sizeof tables / sizeof tables[0] - 1;
  tables[kFamilies] = testTable;
  *count = kFamilies + (testTable != nullptr ? 1 : 0);
  return tables;
}
