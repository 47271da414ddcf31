// Blank-padded fields, fixed-width names and NUL-terminated strings.
//
// A blank-padded field is a pointer and a length; trailing blanks are not
// significant. Byte comparisons are unsigned. Lengths and positions are
// 32-bit for byte strings and 64-bit for 16-bit (UTF-16) strings. Nothing
// here allocates; the only host calls are the collating delegations of
// zcasecmp and zcaseeq.
#pragma once

#include <cstdint>

// Copies min(n, m) bytes of src into the m-byte field dst and blank-fills
// the rest; n = 0 only blanks the field. The areas may overlap.
void zblankmove(const char* src, int32_t n, char* dst, int32_t m);

// m >= 0: as zblankmove into an m-byte field. m < 0: a NUL-terminated buffer
// of capacity -m - 1: min(n, capacity) bytes, then a NUL. A null src gives
// m blanks or an empty string. Returns the number of bytes copied.
int32_t zfieldcopy(const char* src, int32_t n, char* dst, int32_t m);

// n minus the trailing blanks of p; 0 for a null p or n <= 0.
int32_t ztrimlen(const char* p, int32_t n);

// Compares two blank-padded strings (the shorter counts as padded, a null
// one as empty): 0 when equal, -(i + 1) when a < b and i + 1 when a > b,
// i being the position of the first difference.
int32_t zblankcmp(const char* a, int32_t alen, const char* b, int32_t blen);

// As zblankcmp over the bytes folded through the host's case table.
// Delegated to the host's collation while its text object is active.
int32_t zcasecmp(const char* a, int32_t alen, const char* b, int32_t blen);

// 1 when the lengths are equal and every folded byte matches, else 0.
// Delegated to the host's collation while its text object is active.
int32_t zcaseeq(const char* a, int32_t alen, const char* b, int32_t blen);

// Moves the text of a blank-padded field in place: 'L'/'l' to the start,
// 'R'/'r' to the end, 'C'/'c' to (len - t) / 2; any other mode moves
// nothing. *textLen gets the text length t and *textStart its start after
// the move (either pointer may be null); an all-blank field gives 0 and 0.
void zjustify(char* buf, int32_t len, int32_t mode, int32_t* textLen, int32_t* textStart);

// Position of the first occurrence of the needle in hay, or -1. A needle
// length below 1 means a NUL-terminated needle; length 0, or a null needle
// with a negative length, gives 0.
int32_t zfindstr(const char* hay, int32_t haylen, const char* needle, int32_t needlelen);

// The same with an explicit needle length: 0 gives 0, a negative one -1.
int32_t zfindbytes(const char* hay, int32_t haylen, const char* needle, int32_t needlelen);

// Position of the first byte equal to c, or -1.
int32_t zindexchar(const char* buf, int32_t n, int32_t c);

// Position of the first byte not equal to c, or -1.
int32_t zspanchar(const char* buf, int32_t n, int32_t c);

// Position of the first byte of buf that occurs in set, or -1.
int32_t zfindany(const char* buf, int32_t n, const char* set, int32_t setlen);

// 1 when all n bytes equal c (n <= 0 gives 1), else 0.
int32_t zallbyte(int32_t c, const char* buf, int32_t n);

// Length of a NUL-terminated string; 0 for null.
int32_t zstrlen(const char* p);
int64_t zwstrlen(const char16_t* p);

// Copies a NUL-terminated string. A null dst does nothing; a null src
// stores an empty string.
void zstrcopy(const char* src, char* dst);
void zwstrcopy(const char16_t* src, char16_t* dst);

// Position of the first unit equal to wc, or -1.
int64_t zwindexchar(const char16_t* wbuf, int64_t n, char16_t wc);

// 1 when the lengths agree and all units match, else 0.
int32_t zwmemeq(const char16_t* a, int64_t alen, const char16_t* b, int64_t blen);

// Trim modes of zwtrailcut.
enum : int32_t {
  ZW_TRIM_BLANK = 0,    // 0x20 only
  ZW_TRIM_ZSPACE = 2,   // the blank, no-break and typographic spaces
};

// Length of wbuf without trailing spaces. ZW_TRIM_BLANK trims 0x20 only,
// ZW_TRIM_ZSPACE 0x20, 0xA0, 0x1680, 0x2000-0x200A, 0x2028, 0x2029, 0x202F,
// 0x205F and 0x3000; any other mode every unit that zwisspace accepts.
int64_t zwtrailcut(const char16_t* wbuf, int64_t n, int32_t mode);

// 1 when one of n doubles is a special missing value (top 16 bits 0xFFFF).
int32_t zhasmissing(const double* values, int64_t n);

inline int32_t zimin(int32_t a, int32_t b) { return a < b ? a : b; }
