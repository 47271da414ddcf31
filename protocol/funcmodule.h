// The function-module protocol: what a function module hands its host
// (its descriptor table and its callbacks) and the answer of the host's
// name registry for a function it knows.
#pragma once

#include <cstddef>
#include <cstdint>

struct ValueDesc;

// Requests of a function module's entry.
enum ModuleRequest : int32_t {
  MH_DESCRIBE = 1,   // answer: FuncTableAnswer
  MH_CALLBACKS = 2,  // answer: CallbackAnswer
};

// Kinds of FuncDesc::kind.
enum FuncKind : uint32_t {
  FD_FUNCTION = 0,
  FD_SUBROUTINE = 1,  // called with CALL; results through output numbers
};

// Argument type groups of FuncDesc::argTypes, 3 bits per argument.
enum ArgType : uint32_t {
  AT_NUMERIC = 1,
  AT_CHARACTER = 2,
  AT_ANY = 3,
};
constexpr int AT_BITS = 3;

// Implementation letter of a function-module function.
constexpr uint32_t FD_LETTER_MODULE = 0x49;  // 'I'

// The entry of a function module's ModuleBlock.
using ModuleEntryFn = void* (*)(int32_t request);

// A function of a function module: args[0 .. *nargs-1] are the inputs in
// call order (null: not given). Returns an RC_ code.
using ModuleFn = int32_t (*)(ValueDesc** args, int32_t* nargs);

// One function of a module, in an array in the module's data.
struct FuncDesc {
  char name[24];      // NUL padded, as the registry knows it ("MAD*")
  uint16_t minArgs;
  uint16_t maxArgs;
  uint32_t letter;    // FD_LETTER_MODULE in every row
  uint32_t kind;      // FuncKind
  uint32_t argTypes;  // 3 bits per argument from bit 0; later ones take the last group
};
static_assert(sizeof(FuncDesc) == 40);
static_assert(offsetof(FuncDesc, minArgs) == 24);
static_assert(offsetof(FuncDesc, maxArgs) == 26);
static_assert(offsetof(FuncDesc, letter) == 28);
static_assert(offsetof(FuncDesc, kind) == 32);
static_assert(offsetof(FuncDesc, argTypes) == 36);

// Answer to MH_DESCRIBE (from the host's answer pool, flags 0x2006).
struct FuncTableAnswer {
  uint32_t count;
  uint32_t zero;
  const FuncDesc* table;
};
static_assert(sizeof(FuncTableAnswer) == 16);
static_assert(offsetof(FuncTableAnswer, table) == 8);

// Answer to MH_CALLBACKS: 8 bytes, then one ModuleFn per FuncDesc row.
struct CallbackAnswer {
  uint64_t header;   // not set by the builder (zero from the pool)
  ModuleFn fn[1];    // count entries in table order
};
static_assert(offsetof(CallbackAnswer, fn) == 8);
constexpr size_t callbackAnswerSize(size_t count) { return 8 + 8 * count; }

// Pool flag word of both answers.
constexpr uint32_t MH_ANSWER_FLAGS = 0x2006;

// What the host's name registry writes for a function it knows.
struct HostFuncInfo {
  uint32_t hostWord;  // the host's own; not read by the core
  uint16_t minArgs;
  uint16_t maxArgs;
  uint32_t letter;    // 'I': a function of a function module
  uint32_t wordA;     // 0x200 empty positions allowed; 0x02 character result
  uint32_t wordB;     // result count / role bits / argument types
};
static_assert(sizeof(HostFuncInfo) == 20);
static_assert(offsetof(HostFuncInfo, minArgs) == 4);
static_assert(offsetof(HostFuncInfo, maxArgs) == 6);
static_assert(offsetof(HostFuncInfo, letter) == 8);
static_assert(offsetof(HostFuncInfo, wordA) == 12);
static_assert(offsetof(HostFuncInfo, wordB) == 16);

// ---- Calls of the host's function library, one per result element ----------

// Argument types of a LibCallBlock entry.
enum LibArgType : uint8_t {
  LIB_ABSENT = 0,
  LIB_NUMERIC = 1,
  LIB_CHARACTER = 2,
};

// One character element, argument or result.
struct LibCharDesc {
  uint64_t capacity;  // argument: its element length; result: the buffer's capacity
  uint64_t length;    // argument: its element length; result: the length just returned (low 16 bits, signed)
  char* text;         // the element's text, or the result's buffer
  uint8_t zero[32];
};
static_assert(sizeof(LibCharDesc) == 56);
static_assert(offsetof(LibCharDesc, length) == 8);
static_assert(offsetof(LibCharDesc, text) == 16);

// An argument entry of a LibCallBlock.
struct LibArgEntry {
  uint8_t type;       // LibArgType; the core ignores bit 0x04 when it advances
  uint8_t gap[7];
  void* data;         // the current double, or the argument's LibCharDesc; null when absent
};
static_assert(sizeof(LibArgEntry) == 16);
static_assert(offsetof(LibArgEntry, data) == 8);

// What the core hands the host for every element: 40 bytes, then one entry
// per argument and result (from the HostBlock pool, flags 0x3006).
struct LibCallBlock {
  void* task;         // the host task's handle word
  uint8_t callKind;   // 2 from a CALL statement, else 1
  uint8_t zero9[23];
  uint32_t narg;
  uint32_t zero36;
  LibArgEntry args[];
};
static_assert(sizeof(LibCallBlock) == 40);
static_assert(offsetof(LibCallBlock, callKind) == 8);
static_assert(offsetof(LibCallBlock, narg) == 32);
static_assert(offsetof(LibCallBlock, args) == 40);
constexpr size_t libCallBlockSize(int32_t entries) { return 40 + 16 * static_cast<size_t>(entries); }

// Return codes of a host library call that the core interprets.
constexpr int32_t LIB_RC_IGNORED = 120833;   // nothing to report
constexpr int32_t LIB_RC_BADARG = 120836;    // and above: argument (rc - 120836) refused
