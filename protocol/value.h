// Value descriptors, matrix attributes and missing values.
//
// A ValueDesc describes every value of the language, named or temporary, and
// is at the same time the node of a scope's height-balanced symbol tree, so a
// symbol and its value are one record. Numeric data is rows x cols doubles in
// row order; character data is rows x cols blank-padded strings of elemLen
// bytes each.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

struct ValueAttrs;

// ValueDesc::flags
enum ValueFlag : uint8_t {
  VF_OPTPARAM = 0x04,    // read-only: may not be assigned, be a DO index or be freed
  VF_SKIPPED = 0x10,     // the argument of a module call was omitted
  VF_GLOBALREF = 0x20,   // stands for the global symbol of the same name
  VF_ASSIGNED = 0x40,    // a statement or operation assigns or changes it
  VF_REFERENCED = 0x80,  // compiled code refers to it
};

// ValueDesc::type; 0 in an operand slot that was never given a value.
enum ValueType : uint8_t {
  VT_NUMERIC = 'n',
  VT_CHARACTER = 'c',
  VT_UNDEFINED = 'u',
  VT_TABLE = 't',
  VT_LIST = 'l',
};

// ValueDesc::storeFlags: this bit survives a release and a deep copy; every
// other bit is cleared when the value's storage is released.
constexpr uint32_t VS_KEEPFLAGS = 0x02;

// rows, cols and elemLen of a table value.
constexpr int32_t VALUE_TABLE_DIM = INT32_MIN;

// elemLen that qorvaldims reports for a numeric value.
constexpr int32_t VALUE_NUMERIC_DIMLEN = -8;

struct ValueDesc {
  ValueDesc* left;     // children in the scope's tree
  ValueDesc* right;
  int16_t balance;     // tree balance
  char* name;          // length byte, then the characters; null for an anonymous value
  uint8_t flags;       // VF_*
  uint8_t type;        // VT_*
  uint32_t elemLen;    // 8 for numeric values, the string length for character values
  int32_t rows;        // INT32_MIN in both for a table
  int32_t cols;
  uint32_t storeFlags; // VS_KEEPFLAGS
  void* data;          // from the work heap
  void* handle;        // table or list object of a 't' or 'l' value
  ValueAttrs* attrs;   // or null
  int32_t index;       // -1 for a descriptor made by qorvalnew
};
static_assert(sizeof(ValueDesc) == 88);
static_assert(offsetof(ValueDesc, left) == 0);
static_assert(offsetof(ValueDesc, right) == 8);
static_assert(offsetof(ValueDesc, balance) == 16);
static_assert(offsetof(ValueDesc, name) == 24);
static_assert(offsetof(ValueDesc, flags) == 32);
static_assert(offsetof(ValueDesc, type) == 33);
static_assert(offsetof(ValueDesc, elemLen) == 36);
static_assert(offsetof(ValueDesc, rows) == 40);
static_assert(offsetof(ValueDesc, cols) == 44);
static_assert(offsetof(ValueDesc, storeFlags) == 48);
static_assert(offsetof(ValueDesc, data) == 56);
static_assert(offsetof(ValueDesc, handle) == 64);
static_assert(offsetof(ValueDesc, attrs) == 72);
static_assert(offsetof(ValueDesc, index) == 80);

// Attributes of a matrix: row and column names, label and format. The format
// part has the form of a format item (FlistRec).
struct ValueAttrs {
  char* rowNameSrc;       // length-prefixed name of the matrix that holds the row names
  ValueDesc* rowNames;    // that matrix's descriptor
  char* colNameSrc;       // same for the column names
  ValueDesc* colNames;
  char* labelSrc;         // length-prefixed name of the label's source
  ValueDesc* label;       // character value
  void* word2;            // a pointer word
  int16_t fmtFlag;        // nonzero when a format is set
  int16_t fmtWidth;
  int16_t fmtDecimals;    // shown when at least 1
  char fmtName[32];       // blank-padded; "EMPTY   " in the first 8 when none
  uint32_t fmtCode;       // format reference passed unchanged to the host's formatting
};
static_assert(offsetof(ValueAttrs, rowNameSrc) == 0);
static_assert(offsetof(ValueAttrs, rowNames) == 8);
static_assert(offsetof(ValueAttrs, colNameSrc) == 16);
static_assert(offsetof(ValueAttrs, colNames) == 24);
static_assert(offsetof(ValueAttrs, label) == 40);
static_assert(offsetof(ValueAttrs, fmtFlag) == 56);
static_assert(offsetof(ValueAttrs, fmtName) == 62);
static_assert(offsetof(ValueAttrs, fmtCode) == 96);

// {name, result} pair of the symbol lookups qorsymfind and qorsymget: the name
// is length-prefixed; the lookup stores the symbol found in `value`.
struct SymRequest {
  const char* name;
  ValueDesc* value;
};
static_assert(sizeof(SymRequest) == 16);

// State of the in-order walk qorsymnext makes over a symbol tree. The caller
// sets maxDepth (at most SYMITER_DEPTH) and a null current node before the
// first call; the stack is filled from position 1 upward. 64 positions hold
// the path of any height-balanced tree that fits in memory.
constexpr int32_t SYMITER_DEPTH = 64;
struct SymIter {
  int32_t maxDepth;
  int32_t depth;
  ValueDesc* current;
  ValueDesc* stack[SYMITER_DEPTH + 1];
};
static_assert(offsetof(SymIter, current) == 8);
static_assert(offsetof(SymIter, stack) == 16);

// A fresh iterator.
constexpr SymIter symiterstart() { return SymIter{SYMITER_DEPTH, 0, nullptr, {}}; }

// ---- Missing values --------------------------------------------------------
//
// A missing value is a NaN whose top 16 bits are 0xFFFF and whose byte 5
// (bits 40-47) holds the bitwise complement of the missing value's letter.
// Every double whose 11 exponent bits are all set counts as missing (so every
// NaN and both infinities do).

constexpr uint64_t MISSING_DOT_BITS = 0xFFFFD10000000000ull;         // "."
constexpr uint64_t MISSING_UNDERSCORE_BITS = 0xFFFFD20000000000ull;  // "_"

// Bits of the special missing value .A to .Z (letter 'A' to 'Z').
constexpr uint64_t zmissletterbits(char letter) {
  return 0xFFFF000000000000ull |
         (static_cast<uint64_t>(static_cast<uint8_t>(~static_cast<uint8_t>(letter))) << 40);
}
static_assert(zmissletterbits('A') == 0xFFFFBE0000000000ull);
static_assert(zmissletterbits('Z') == 0xFFFFA50000000000ull);

// The 26 special missing values .A to .Z, in letter order.
struct MissingLetterTable {
  uint64_t bits[26];
};
constexpr MissingLetterTable MISSING_LETTER_BITS = [] {
  MissingLetterTable t{};
  for (int i = 0; i < 26; ++i) t.bits[i] = zmissletterbits(static_cast<char>('A' + i));
  return t;
}();

constexpr double zmissdot() { return std::bit_cast<double>(MISSING_DOT_BITS); }

// The missing test of the numeric handlers: exponent bits 52-62 all set,
// tested on the top 16 bits through the mask 0x7FF0.
constexpr bool zismissing(double x) {
  return (static_cast<uint16_t>(std::bit_cast<uint64_t>(x) >> 48) & 0x7FF0) == 0x7FF0;
}
