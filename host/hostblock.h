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
struct HkHeap;
struct HkInstance;
struct TaskContext;
struct HkEntryObject;

// The session record: the session's encoding and its transcoders to and
// from UTF-16 (entry objects whose operation 4 converts: source, bytes,
// destination, capacity in bytes, out byte count, 0 -> 0 on success).
struct HkSessionRecord {
  uint32_t sessEncodingId;
  uint32_t pad;
  HkEntryObject* sessDecoder;  // session encoding to UTF-16
  HkEntryObject* sessEncoder;  // UTF-16 to the session encoding
};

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
  const HkSessionRecord* session; // word 63
  uint64_t reserved2[18];         // words 64 to 81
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

// The running task. The procedure record of the step hangs off a chain:
// the task's link word, that record's word 10, that record's word 20.
struct TaskProcHolder {
  uint64_t words[20];
  void* procRecord;  // word 20: the step's procedure record
  uint64_t spare[3];
};
static_assert(offsetof(TaskProcHolder, procRecord) == 20 * 8);

struct TaskLink {
  uint64_t words[10];
  TaskProcHolder* holder;  // word 10
  uint64_t spare[5];
};
static_assert(offsetof(TaskLink, holder) == 10 * 8);

struct TaskContext {
  TaskLink* link;      // word 0
  void* handle;        // word 1: the task handle passed to host services
  uint32_t sessionEncoding;  // word 2: encoding id of the session
  uint32_t spare0;
  uint64_t spare[12];
  struct HkTextPool* textPool;  // word 15: the task's text pool, or null
};
static_assert(sizeof(TaskContext) == 16 * 8);
static_assert(offsetof(TaskContext, handle) == 8);

// The cell that holds the step's procedure record.
inline void** hkTaskProcSlot(TaskContext* t) { return &t->link->holder->procRecord; }

// A host memory pool. Entry 0 allocates (pool, size, flag word) and returns a
// zero-filled block or null; entry 1 frees (pool, block, size or -1, 4).
using HkPoolAllocFn = void*(HkPool* pool, uint64_t size, uint32_t flags);
using HkPoolFreeFn = void(HkPool* pool, void* block, int64_t size, uint32_t flags);
struct HkPoolEntries {
  HkPoolAllocFn* alloc;  // entry 0
  HkPoolFreeFn* free;    // entry 1
};
struct HkPool {
  const HkPoolEntries* entries;
};

// Pool flag words the deliverables pass.
constexpr uint32_t HK_POOL_STEP = 0x3006;    // step-long records
constexpr uint32_t HK_POOL_MEM = 0x2002;     // the core's step memory
constexpr uint32_t HK_POOL_ANSWER = 0x2006;  // function-module answers
constexpr uint32_t HK_POOL_FREE = 4;         // flag word of a free

inline void* hkPoolAlloc(HkPool* pool, uint64_t size, uint32_t flags) {
  return pool->entries->alloc(pool, size, flags);
}
inline void hkPoolFree(HkPool* pool, void* block, int64_t size = -1) {
  pool->entries->free(pool, block, size, HK_POOL_FREE);
}

// A host heap. Entry 2 releases the heap, entry 3 allocates (heap, size,
// flag word) a zero-filled block or null (with HK_HEAP_UNZEROED in the flag
// word, for a caller that writes every byte, the block may hold anything),
// entry 4 frees (heap, block), and
// entry 5 grows a block in place (heap, block, new size): the same block,
// or null when it cannot grow where it is (the block is then unchanged).
using HkHeapReleaseFn = void(HkHeap* heap);
using HkHeapAllocFn = void*(HkHeap* heap, uint64_t size, uint32_t flags);
using HkHeapFreeFn = void(HkHeap* heap, void* block);
using HkHeapGrowFn = void*(HkHeap* heap, void* block, uint64_t size);
struct HkHeapEntries {
  HkFn entry0;
  HkFn entry1;
  HkHeapReleaseFn* release;  // entry 2
  HkHeapAllocFn* alloc;      // entry 3
  HkHeapFreeFn* free;        // entry 4
  HkHeapGrowFn* grow;        // entry 5
};
struct HkHeap {
  const HkHeapEntries* entries;
};

constexpr uint32_t HK_HEAP_UNZEROED = 0x1;
inline void* hkHeapAlloc(HkHeap* heap, uint64_t size, uint32_t flags = 0) {
  return heap->entries->alloc(heap, size, flags);
}
inline void hkHeapFree(HkHeap* heap, void* block) { heap->entries->free(heap, block); }
inline void* hkHeapGrow(HkHeap* heap, void* block, uint64_t size) {
  return heap->entries->grow(heap, block, size);
}
inline void hkHeapRelease(HkHeap* heap) { heap->entries->release(heap); }

// The print-line state of the task's print handle, read by printing.
struct HkPrintSettings {
  int32_t lineSize;
  int32_t pageSize;
  int32_t centring;  // line-centring word
  uint8_t center;    // CENTER option
  uint8_t pad[3];
  int32_t column;    // current column of the print line (0: empty line)
  int32_t line;      // lines written on the current page
  int32_t page;      // current page number
  int32_t spare;
};
static_assert(offsetof(HkPrintSettings, column) == 16);

// The four globals every module keeps (set by mcn_main).
extern HostBlock* zhostblock;
extern void* zmoduletoken;
extern HkInstance* zhostinstance;
extern uint32_t zhostoptword;
