// Character classes and case mapping of UTF-16 units.
//
// The routines ask the host's national-language object when the host has
// one: ASCII units by the class table, others by the host's Unicode
// character database, which is loaded on first use. Without it (or when the
// database cannot be had) they search the built-in tables, made from the
// same database at build time, so the answers are the same either way.
#pragma once

#include <cstdint>

// Class tests: 1 when the unit (a code point; units of the 16-bit text
// are passed as they stand) is in the class, else 0.
int32_t zwisalpha(uint32_t unit);   // letter
int32_t zwisalnum(uint32_t unit);   // letter or decimal digit
int32_t zwisdigit(uint32_t unit);   // decimal digit
int32_t zwislower(uint32_t unit);   // lower-case letter
int32_t zwisupper(uint32_t unit);   // upper-case letter
int32_t zwisprint(uint32_t unit);   // printable: graphic or a blank
int32_t zwisgraph(uint32_t unit);   // graphic: letters, marks, numbers, punctuation, symbols
int32_t zwispunct(uint32_t unit);   // punctuation
int32_t zwiscntrl(uint32_t unit);   // control or format character
int32_t zwisxdigit(uint32_t unit);  // decimal digit or a hex letter A-F, a-f (also full width)

// 1 when the unit has the Unicode White_Space property, else 0. Uses the
// built-in ranges only, with or without a host.
int32_t zwisspace(uint32_t unit);

// The columns a code point takes on a terminal: 0 for combining marks and
// format characters, 2 for East Asian wide and fullwidth characters, else 1.
// Built-in tables only.
int32_t zwcolumns(uint32_t cp);

// The columns that n bytes of UTF-8 text take, each character by zwcolumns;
// a byte that begins no valid sequence takes one column.
int64_t zutf8columns(const char* s, int64_t n);

// The number of the first bytes of s (n bytes of UTF-8) that fit in
// `columns` columns without splitting a character.
int64_t zutf8fit(const char* s, int64_t n, int64_t columns);

// Lower-cases (upper-cases) n units in place.
void zwlowcase(char16_t* wbuf, int64_t n);
void zwupcase(char16_t* wbuf, int64_t n);

// 1 when the strings have the same length and agree after lower-casing.
int32_t zwcaseeq(const char16_t* a, int64_t alen, const char16_t* b, int64_t blen);
// The same test with the built-in case table only (never the host); two
// empty strings are equal.
int32_t zwfoldeq(const char16_t* a, int64_t alen, const char16_t* b, int64_t blen);
// Compares blank-padded strings after lower-casing with the built-in table:
// -2 or 2 at the first folded difference (a tail beyond the shorter string
// that is not all blanks counts as one); when the folded strings agree, -1
// or 1 at the first raw difference (case only), else 0.
int32_t zwcasecmp(const char16_t* a, int64_t alen, const char16_t* b, int64_t blen);
