// The operation-list evaluator: runs the operations of one statement
// through the dispatch tables (or the external matrix library), moves their
// results and releases their argument temporaries.
#pragma once

#include <cstdint>

struct CoreState;
struct OpRec;

// Runs the operations from `first` on. Null when all ran; otherwise the
// operation where evaluation stopped, with the reason in msgNo: 301 for a
// call of a user function, any other nonzero value for a failure.
OpRec* qorevalops(OpRec* first);
// The same, for a caller that holds the core state.
OpRec* qorevalopsfor(CoreState* cs, OpRec* first);

// Releases the argument temporaries of an operation (not the move source);
// a 1 x 1 numeric one keeps its cell for the next run of the statement.
void qoroptmpfree(OpRec* op);

// The recovery point a math error resumes at while the current module
// runs: the jump buffer of the frame the module was called through, else
// the evaluator's own.
const void* qorrecoverypoint(CoreState* cs);

// Raises the math error that the sticky overflow or division-by-zero flag
// shows (overflow first), and clears both flags. Returns when no flag was
// set, or when the error handler lets execution go on.
void qorfpraise();

// Clears the two sticky flags that qorfpraise tests.
void qorfpclear();
