// The language's builtin vocabulary: the builtin table, the module-name
// table that its negative codes index, and the keyword argument names.
//
// All three are constant data. The builtin rows are sorted by their 32-byte
// blank-padded names in unsigned byte order, which the binary search of
// qorbuiltinfind relies on; module rows keep their positions, since codes
// point to them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct OpRec;
struct CoreState;

// BuiltinEntry::flags. The bits 0x30 are merged into an operation's role
// word when its call is resolved.
enum BuiltinFlag : uint32_t {
  BF_NRES = 0x0F,     // number of results (a CALL routine's first BF_NRES arguments)
  BF_UNDEFOK = 0x10,  // arguments without a value are accepted
  BF_SKIPOK = 0x20,   // argument positions may be left empty
  BF_CALL = 0x40,     // meant for the CALL statement
};

// BuiltinEntry::kwBlock below 1.
constexpr int32_t KW_REFUSED = -1;  // keyword calls refused with (176,76)
constexpr int32_t KW_NONAMES = 0;   // no argument names

struct BuiltinEntry {
  char name[32];        // upper case, blank-padded
  int32_t offloadRule;  // read for module rows only: offload rule; negative: no size check
  int16_t code;         // > 0 operation code; < 0 module row -(code + 1); 0 no operation
  uint8_t minArgs;      // input arguments
  uint8_t maxArgs;
  uint32_t flags;       // BuiltinFlag
  int32_t kwBlock;      // KW_REFUSED, KW_NONAMES, or the ArgNameTable block
};
static_assert(sizeof(BuiltinEntry) == 48);
static_assert(offsetof(BuiltinEntry, offloadRule) == 32);
static_assert(offsetof(BuiltinEntry, code) == 36);
static_assert(offsetof(BuiltinEntry, minArgs) == 38);
static_assert(offsetof(BuiltinEntry, maxArgs) == 39);
static_assert(offsetof(BuiltinEntry, flags) == 40);
static_assert(offsetof(BuiltinEntry, kwBlock) == 44);

constexpr int BUILTIN_COUNT = 352;
extern const std::array<BuiltinEntry, BUILTIN_COUNT> BuiltinTable;

// A function module's name, blank-padded to 8, then a NUL: what the core
// hands the host to bind the module.
struct ModuleNameEntry {
  char name[9];
};
static_assert(sizeof(ModuleNameEntry) == 9);

constexpr int MODULE_NAME_COUNT = 52;
extern const ModuleNameEntry ModuleNameTable[MODULE_NAME_COUNT];

// Row of the module-name table that a negative builtin code names.
constexpr int builtinmodulerow(int16_t code) { return -(code + 1); }

// Keyword names of a builtin's arguments: position k (1-based) names the
// k-th argument, counting a CALL routine's results first. A blank name has no
// keyword; positions after the last name are all NUL and count as empty.
constexpr int ARG_NAME_BLOCKS = 108;
constexpr int ARG_NAMES_PER_BLOCK = 15;

struct ArgNameBlock {
  char names[ARG_NAMES_PER_BLOCK][9];  // blank-padded to 8, then a NUL
};
static_assert(sizeof(ArgNameBlock) == 135);

extern const ArgNameBlock ArgNameTable[ARG_NAME_BLOCKS];

// The row whose name equals the 32 bytes at name32, or null.
const BuiltinEntry* qorbuiltinfind(const char* name32);

// The module-name row of a builtin that lives in a function module, or null.
const ModuleNameEntry* qorbuiltinmodule(const BuiltinEntry* row);

// Keyword name k (1-based) of a builtin's arguments: 8 characters (NUL after
// them), or null when the row has no names, k lies outside the block, or the
// position is empty.
const char* qorargkeyword(const BuiltinEntry* row, int32_t k);

// The keyword name of the argument that the core recorded as being processed
// (CoreState::curFnCode) for operation op: the builtin row is found by the
// operation's name, or for host and module function calls by the current
// statement's callee name. Null when there is no row, block or number.
// qorargname keeps this name, length-prefixed, as CoreState::curFnName.
const char* qorargkeywordof(const OpRec* op, const CoreState* cs);
