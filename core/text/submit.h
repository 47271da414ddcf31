// SUBMIT blocks: value substitution into the block's text, and the lines
// of an R block.
#pragma once

#include <cstdint>

struct StmtRec;
struct SubmitBlock;

// Replaces each reference &name in the block's text by the current value
// of that matrix and makes the result the block's run text, in `encoding`
// (HK_ENC_UTF16 for R blocks, else the session's encoding). 0 done, 1 no
// memory (after (176,97)), 2 a substituted matrix has no value, 1000 a host
// conversion failed (after (178,762)).
int32_t qorsubmitsubst(SubmitBlock* b, uint32_t encoding, StmtRec* s);

// Splits the block's UTF-16 run text into its lines at each carriage
// return (CR LF ends a line) into the block's line table; returns the
// number of lines, or -1 when the table cannot grow (after (176,97)).
int32_t qorsubmitlines(SubmitBlock* b);

// Releases the block's substitution context (its heap, with the run text
// and the line table made there), when it has one.
void qorsubmitfree(SubmitBlock* b);
