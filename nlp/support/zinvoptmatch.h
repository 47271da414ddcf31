// The invocation switches of the step ("-nlpitermsg", "-nlpitermsg=3").
#pragma once

#include <cstdint>

// 0 when the switch is absent from the host's invocation option text, 1
// when it is present, or the decimal value after "=". A "*" in a word of
// the text matches the rest of the name; the comparison ignores case and
// a word matches only up to a boundary (not a letter, digit or "_").
int32_t zinvoptmatch(const char* name);
