// Catalogue texts of the numerical modules: one text into a caller's
// buffer or the task's text pool, and a list of substrings into fields.
#pragma once

#include <cstdint>

// By group:
//   0   empties the task's text pool; null;
//   -1  creates the pool (number: its first size) and returns it (as a
//       pointer), or "????" when it is refused;
//   -2  destroys the pool; null;
//   any other group: the text of (group, number), "????" when the
//   catalogue has none. length > 0: a blank-padded field of length
//   characters; 0: the text and a NUL; < 0: a NUL-terminated text of at
//   most -length - 1 characters (a longer text is cut, with a diagnostic).
//   With out the text goes there and out is the result; without, into the
//   task's text pool (made on first use).
char* zmsgsav(int32_t group, int32_t number, char* out, int32_t length);

// The substrings of the "/"-separated list in (group, number) into count
// fields of width characters (blank padded, cut to the field), in out or
// in the task's text pool; null when the pool or its memory is refused. A
// substring longer than width, and a count other than count, are logged.
char* zmsgtxa(int32_t group, int32_t number, char* out, int32_t width, int32_t count);
