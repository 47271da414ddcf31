// The host block: how a deliverable reaches every service of its host.
//
// The host hands this block to mcn_main. Services are reached by
// (component, slot): the call marks the component's used flag and jumps
// through entry `slot` of the component's function table. Words 62 and 82
// are read at fixed positions by every module entry; the rest of the block
// is this host's own arrangement.
#pragma once

#include <cstddef>
#include <cstdint>

// A host entry of unknown type; each stub casts it to the service's type.
using HkFn = void (*)();

struct HkPool;
struct HkInstance;
struct TaskContext;

// Number of host components; component numbers run from 0 to HK_COMPONENTS-1.
constexpr int HK_COMPONENTS = 512;

// Component numbers of the host.
enum HkComponent : int {
  HK_KERNEL = 0,
  HK_RUNTIME = 1,
  HK_COLLATION = 4,
  HK_LISTS = 10,
  HK_MATOPS = 11,
  HK_SUPERVISOR = 39,
  HK_PARSE_ENGINE = 40,
  HK_WHERE_EXPR = 46,
  HK_MODULE_CALL = 47,
  HK_FILE_IO = 48,
  HK_VEC_DATASET = 143,
  HK_VEC_PARSER = 144,
  HK_VEC_WINDOW = 145,
  HK_VEC_FILE = 146,
  HK_VEC_CORE = 147,
  HK_TEXT_DEV = 162,
  HK_CLOCK = 164,
  HK_COMP197 = 197,
  HK_ENCODING = 199,
  HK_DIAG = 206,
  HK_DATASET = 212,
  HK_DS_INDEX = 214,
  HK_WHERE_APPLY = 284,
  HK_TEXT_MEASURE = 289,
  HK_TEXT_OBJ = 329,
  HK_OBJ_ROOT = 335,
  HK_LIB_LIST = 479,
  HK_COMP481 = 481,
};

// The record that word 62 of the host block points to; its word 98 points
// to the host option word that every module copies at entry.
struct HostOptRecord {
  uint64_t words[98];
  const uint32_t* optionWord;  // word 98
  uint64_t spare[5];
};
static_assert(offsetof(HostOptRecord, optionWord) == 98 * 8);

struct HostBlock {
  HkFn* const* components;        // word 0: function table of each component (null: absent)
  const uint32_t* componentSlots; // word 1: number of slots of each component table
  uint8_t* used;                  // word 2: used flag of each component
  TaskContext* task;              // word 3: the running task
  HkPool* pool;                   // word 4: pool for step-long records
  HkPool* answerPool;             // word 5: pool for function-module answers
  const uint8_t* caseFold;        // word 6: 256-byte upper-case folding table
  const uint8_t* charClass;       // word 7: 256-byte character class table
  void* collation;                // word 8: collation object, or null
  const uint8_t* textActive;      // word 9: nonzero byte while the host text object collates
  uint32_t lastComponent;         // word 10: the service called last, for
  uint32_t lastSlot;              //   the host's report of a missing entry
  uint64_t reserved1[51];         // words 11 to 61
  const HostOptRecord* optRecord; // word 62
  uint64_t reserved2[19];         // words 63 to 81
  HkInstance* instance;           // word 82
  uint64_t reserved3[13];         // words 83 to 95
};
static_assert(offsetof(HostBlock, optRecord) == 62 * 8);
static_assert(offsetof(HostBlock, instance) == 82 * 8);
static_assert(sizeof(HostBlock) == 96 * 8);

// Character classes of HostBlock::charClass.
enum : uint8_t {
  HK_CC_UPPER = 0x01,
  HK_CC_LOWER = 0x02,
  HK_CC_DIGIT = 0x04,
  HK_CC_BLANK = 0x08,
  HK_CC_PUNCT = 0x10,
  HK_CC_CNTRL = 0x20,
};

// The four globals every module keeps (set by mcn_main).
extern HostBlock* zhostblock;
extern void* zmoduletoken;
extern HkInstance* zhostinstance;
extern uint32_t zhostoptword;
