// The descriptor and the tables are constant data of the module: the core
// asks for them once per step and passes them to the host's parse engine.
#include "parser/grammar_tables.h"

const ParseTableDesc* qorsemtables() {
  return &qorGrammarDesc;
}
