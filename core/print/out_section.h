// A statement's output section: the output manager brackets the lines a
// listing writes (PRINT in the plain style, SHOW).
#pragma once

#include <cstdint>

struct CoreState;
struct HkObject;

struct QorOutSection {
  HkObject* texts[2] = {nullptr, nullptr};
};

// Opens the section: (138) the procedure text, (296) the catalogue text of
// message (group, number) as its label.
void qoroutsectionbegin(CoreState* cs, QorOutSection* s, const char* proc, int32_t procLen, int32_t group,
                        int32_t number);
// Closes it: 448, 438 and 447 after a complete listing, 447 alone after a
// failure; the text objects are released.
void qoroutsectionend(CoreState* cs, QorOutSection* s, bool complete);
