// The external matrix library behind the hkmatrix extension.
//
// The core registers the values of an offloaded operation (inputs, results,
// named outputs), runs one library function on them by number, then fetches
// every value back, since a function may give an output new storage. Output
// storage always comes from the step's work heap (interface word 12), the
// heap the core frees values into.
//
// Each family of operations keeps its library functions in its own file as
// an HkmLibTable and adds that table to the list in hkmatrix_functions.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/hostblock.h"

// Error kinds a function reports (read by the core through interface word 13).
enum HkmErrorKind : int32_t {
  HKM_KIND_NONE = 0,
  HKM_KIND_OVERFLOW = 1,     // a result overflowed
  HKM_KIND_INVALID = 2,      // an invalid operation
  HKM_KIND_DOMAIN = 3,       // a domain error, or missing values in the operands
  HKM_KIND_DIVIDE = 10,      // division by zero
};

// Flags of a run that the structural functions read: the products' operand
// transposition, and the ZEROMISS rule of the elementwise product.
constexpr uint32_t HKM_FLAG_TRANS_A = 32;
constexpr uint32_t HKM_FLAG_TRANS_B = 64;
constexpr uint32_t HKM_FLAG_ZEROMISS = 0x100;
// Flags of the elementwise functions: an operand that is a temporary of the
// statement, whose storage the result may take over (it then comes back
// without a value). Their extra pointer is the core's count of invalid
// element results (int32_t), which they update.
constexpr uint32_t HKM_FLAG_TEMP_ARG1 = 0x200;
constexpr uint32_t HKM_FLAG_TEMP_ARG2 = 0x400;
// A run of an elementwise operator: function 11 is then the elementwise
// product, without it a scalar times a matrix for the matrix products.
constexpr uint32_t HKM_FLAG_ELEMENTWISE = 0x800;

// Result codes a function reports when it sets no error kind (word 15).
constexpr int32_t HKM_CODE_REFUSED = 1;  // storage refused: refusedSize bytes

// A registered value.
struct HkmValue {
  int32_t rows = 0;
  int32_t cols = 0;
  void* data = nullptr;
  int32_t type = 0;  // 'n' or 'c'
  int32_t elemLen = 0;
  uint32_t storeFlags = 0;
  bool live = false;
  const int32_t* owner = nullptr;  // the index cell of the value registered here
};

// One run of a library function.
struct HkmRun {
  HkHeap* heap = nullptr;
  HkmValue* const* in = nullptr;   // inputs, in argument order
  int32_t nin = 0;
  HkmValue* const* out = nullptr;  // results, then named outputs (null: not flagged)
  int32_t nout = 0;
  uint32_t flags = 0;              // the rule's flags
  void* extra = nullptr;           // the plan's extra pointer
  // Set by a failing function (it returns nonzero):
  int32_t errorKind = HKM_KIND_NONE;
  int32_t errorCode = 0;
  uint64_t refusedSize = 0;
};

// Gives output v numeric storage of rows x cols from the run's heap, keeping
// its storage when the size is unchanged. Null (with errorCode set to
// HKM_CODE_REFUSED) when the heap refuses the block.
double* hkmNumOutput(HkmRun& run, HkmValue* v, int32_t rows, int32_t cols);

// The same for character storage of element length elemLen.
char* hkmCharOutput(HkmRun& run, HkmValue* v, int32_t rows, int32_t cols, int32_t elemLen);

// A library function: 0 on success, else nonzero with errorKind or errorCode set.
using HkmLibFn = int32_t(HkmRun& run);

struct HkmLibEntry {
  uint32_t libFunc;  // the number the offload rules name
  const char* name;
  HkmLibFn* fn;
};

struct HkmLibTable {
  const HkmLibEntry* rows;
  size_t count;
};

// The tables of every family (hkmatrix_functions.cpp).
const HkmLibTable* const* hkmLibTables(size_t* count);

// Fills the library's interface words when the extension opens, and
// frees the library's state when it closes.
void hkmLibInstall(void** words);
void hkmLibUninstall(void** words);

// A table of test functions searched before the families' (tests only).
void hkmLibTestTableSet(const HkmLibTable* table);

// Runs of each library function since the process started, for tests.
uint64_t hkmRunCount(uint32_t libFunc);
void hkmRunCountsReset();
