// The host's formatter: printf conversions plus the host directives.
//
//   %n      new line (never the printf store-count directive)
//   %Nb     the name in the N-character field of the argument (blank
//           padded, or ended by a NUL), without its trailing blanks
//   %b      a (length, text) pair, without trailing blanks
//   %*v     a (library, member length, member) triple as LIBRARY.MEMBER,
//           in upper case; %v takes two 8-character fields
//   %[a|b]  the text a when the last d, i or u conversion wrote 1, else b
//   %Nt %*t tab: blanks up to column N (columns count from 1)
//   %1z %2z %3z  at the start: the line kind (error, warning, note)
//   %m      sets the line's continuation margin at the current column
//   %w      ends the line before the text that follows when that text would
//           pass the line size, and goes on at the margin
//
// The printf conversions d i u o x X c s f F e E g G a A p % take flags,
// width and precision (also as *). A missing argument prints "?", a NaN
// prints ".". The format text is never handed to the C library; only a
// single numeric conversion built here is.
#pragma once

#include <cstdint>
#include <string>

#include "host/hkarg.h"
#include "platform/supervisor/catalogue.h"

struct HkFormatResult {
  HkLineKind kind = HK_LK_PLAIN;  // from a leading %Nz
  int32_t used = 0;               // arguments consumed
};

// What %m and %w use: the continuation margin of the current print line
// (the print line clears it when the line ends) and the line size.
struct HkWrapState {
  int32_t margin = 0;
  int32_t lineSize = 0;
};
HkWrapState& hkFormatWrap();

// Formats into `out` (appending). `column` is the column (0-based count of
// characters already on the line) where the text starts; tabs count from it.
HkFormatResult hkFormat(std::string& out, const char* format, const HkArg* args, int32_t nargs,
                        int32_t column = 0);

// Converts UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
std::string hkUtf8From16(const char16_t* text, int64_t units);
// Converts UTF-8 to UTF-16.
std::u16string hkUtf16From8(const std::string& text);
