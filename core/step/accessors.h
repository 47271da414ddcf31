// Small accessors of the CoreState that other deliverables reach through
// the core service vector.
#pragma once

#include <cstdint>

struct OpRec;
struct ValueDesc;

// Sets the pending status (0 clears it). Signed: -1 and -3 stay negative.
void qormsgset(int16_t n);
// The singularity tolerance of RESET SINGULAR.
double qortolget();
// Sets the call mode word of the evaluator.
void qorcallmodeset(uint32_t v);
// Records the 1-based position of the argument being processed.
void qorcurfncode(int32_t n);
// Makes a fresh 9-byte length-prefixed copy of an 8-character function
// name the current function name.
void qorcurfnname(const char* name8);
// Makes the keyword name of the recorded argument position of op's builtin
// the current function name (or leaves it empty when there is none).
void qorargname(const OpRec* op);
// The host's text of a return code, past its "word: " prefix.
char* qormsgtext(int32_t code);
// Splits dotted names of character values into 8-character parts (library,
// name, type) at parts; mode 0, 1 or 2 says how many leading parts the
// caller has already filled. Returns the number of parts still expected,
// -11 after (177,122) for a malformed name, -14 for a value not character.
int32_t qornamesplit(ValueDesc** values, int32_t count, char* parts, int32_t mode);
