// The KRBX exchange file between the language and R, as both the core and
// the host's table objects read and write it: the layout, the value
// conventions, the reader and the kinds that formats choose.
//
// Layout (little-endian, no padding): a 32-byte header (1, the number of
// variable blocks, the number of values per column, zeros), then per block
// a 32-byte block header (kind, text flag, columns, text flag, zeros), the
// names and the values: doubles (kinds 0, 4, 5), 32-bit integers (1, 2, 6,
// 7; 0x80000000 is missing) or NUL-terminated texts (kind 3).
//
// A block holds one variable (columns 1: its name and a NUL, then its
// values), or, for the numeric kinds, a whole matrix: columns k > 1, then
// k NUL-terminated names and the k columns' values one column after
// another. A numeric matrix thus crosses as one block and is read and
// written in one piece; a file of one-variable blocks is read as ever.
//
// Texts: a lone 0x1F is a missing text. A text that begins with 0x1F has
// the byte doubled in the file, so that a text "\x1F" is not taken for a
// missing one; texts that do not begin with it are written as they are.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

struct HkHeap;

// One variable of a file that was read (a block of several columns gives
// one record per column).
struct KrbxColRec {
  uint32_t kind;
  uint32_t word2;
  const char* name;  // in the file, R's encoding
  uint16_t nameLength;
  const char* values;
  uint64_t valueBytes;
  uint64_t elementLength;  // 8, 4, or the longest text in bytes
  uint32_t rowOffset;
  uint32_t readPos;
};

// A file read whole, and its blocks.
struct KrbxFile {
  char* bytes;
  int64_t size;
  int32_t blockCount;
  int32_t valueCount;
  KrbxColRec* blocks;  // blockCount records, one per variable (column)
};

constexpr uint32_t KRBX_KIND_DOUBLE = 0;
constexpr uint32_t KRBX_KIND_CHAR = 3;
constexpr uint32_t KRBX_KIND_DATE = 4;
constexpr uint32_t KRBX_KIND_DATETIME = 5;
constexpr uint32_t KRBX_KIND_LAST = 7;
constexpr double KRBX_DATE_SHIFT = 3653.0;
constexpr double KRBX_DATETIME_SHIFT = 315619200.0;
constexpr uint64_t KRBX_R_NA = 0x7FF80000000007A2ull;
constexpr int64_t KRBX_HEADER = 32;
constexpr int64_t KRBX_MAX_TEXT = 9999;
constexpr uint8_t KRBX_EMPTY_TEXT = 0x1F;
constexpr uint32_t KRBX_STATUS_TOO_LONG = 0x80BFE81Bu;
constexpr uint32_t KRBX_STATUS_NO_FORM = 0x803FE808u;
// A text holds a NUL byte, which R's strings cannot hold.
constexpr uint32_t KRBX_STATUS_NUL = 0x80BFE81Cu;

// The shift from the file's origin to the host's: the days of kinds 4 and
// 6, the seconds of kinds 5 and 7, else 0.
inline double zkrbxshift(uint32_t kind) {
  switch (kind) {
    case 4:
    case 6:
      return KRBX_DATE_SHIFT;
    case 5:
    case 7:
      return KRBX_DATETIME_SHIFT;
    default:
      return 0.0;
  }
}
// The conversions' cases of missing and infinite values.
uint64_t zkrbxmissingtofile(double missing);
double zkrbxspecialfromfile(uint64_t bits);

// A host value as the file holds it (kinds 0, 4, 5): .I and .M become
// +Inf and -Inf, every other missing value R's NA; kind 0 keeps every bit
// (adding a zero shift would turn -0 into +0).
inline uint64_t zkrbxtofile(double value, uint32_t kind) {
  if (std::isnan(value)) return zkrbxmissingtofile(value);
  if (kind == KRBX_KIND_DOUBLE) return std::bit_cast<uint64_t>(value);
  return std::bit_cast<uint64_t>(value - zkrbxshift(kind));
}
// A double of the file as a host value: +Inf .I, -Inf .M, any NaN ".";
// the date shifts added for kinds 4 and 5.
inline double zkrbxfromfile(uint64_t bits, uint32_t kind) {
  if ((bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull) return zkrbxspecialfromfile(bits);
  const double v = std::bit_cast<double>(bits);
  if (kind == KRBX_KIND_DOUBLE) return v;
  return v + zkrbxshift(kind);
}
// An integer of the file (kinds 1, 2, 6, 7) as a host value.
double zkrbxfromint(int32_t value, uint32_t kind);
// The block header of a kind.
void zkrbxblockhead(uint32_t kind, char out[32]);

// Texts of a character block, each n bytes before its NUL: whether it is
// the missing text, and how many bytes of escape it begins with (0 or 1).
inline bool zkrbxtextmissing(const char* s, int64_t n) {
  return n == 1 && static_cast<uint8_t>(s[0]) == KRBX_EMPTY_TEXT;
}
inline int64_t zkrbxtextskip(const char* s, int64_t n) {
  return n >= 2 && static_cast<uint8_t>(s[0]) == KRBX_EMPTY_TEXT ? 1 : 0;
}
// Whether a text of n bytes (in R's encoding) needs the escape byte.
inline bool zkrbxtextescaped(const char* s, int64_t n) {
  return n >= 1 && static_cast<uint8_t>(s[0]) == KRBX_EMPTY_TEXT;
}
// The block header of a matrix block of `columns` columns.
void zkrbxmatrixhead(uint32_t kind, uint32_t columns, char out[32]);

// Parses a file read into memory: 0; 1000 when a count is negative or a
// block, name or value lies outside the file, or a kind is unknown (`why`
// says which); 1 when the heap refuses the block records.
int32_t zkrbxparse(HkHeap* heap, char* bytes, int64_t size, KrbxFile* out, const char** why);

// The kind a numeric variable takes on export from its format name (ASCII,
// without width): 4 for the date formats, 5 for time and datetime
// formats, else 0.
uint32_t zkrbxformatkind(const char* name, int64_t length);
