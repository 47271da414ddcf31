// The grammar tables of the language, built from tools/grammar at every
// build, and the entry that hands them to the core.
#pragma once

#include "protocol/grammar.h"

extern const GrammarTables qorGrammarTables;
extern const ParseTableDesc qorGrammarDesc;

// The descriptor of the grammar tables (read-only, never freed).
const ParseTableDesc* qorsemtables();
