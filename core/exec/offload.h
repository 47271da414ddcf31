// The offload decisions: the callbacks that the rule rows name, which tell
// the evaluator whether the host's external matrix library ("hkmatrix")
// runs a large numeric operation instead of its handler, and the interface
// words of that library that the evaluator calls.
#pragma once

#include <cstdint>

#include "core/exec/offload_rules.h"
#include "host/hkinstance.h"

struct CoreState;
struct ValueDesc;

// The decision callbacks (QorOffloadFn): 1 offload, or fail with
// plan->errorCode when it is set; 0 run the handler.
QorOffloadFn qoroffmatmul;
QorOffloadFn qoroffbinary;
QorOffloadFn qoroffeigen;
QorOffloadFn qoroffj;
QorOffloadFn qoroffunary;
QorOffloadFn qoroffminmax;
QorOffloadFn qoroffarg1;
QorOffloadFn qoroffalways;

// Fills rule row n of the step's rules (the two zero words stay zero).
void qoroffruleset(int32_t n, uint32_t libFunc, uint32_t threshold, uint32_t flags, uint64_t zero1,
                   uint64_t zero2, QorOffloadFn* decide);
// Maps operation code `code` to rule n.
void qoroffrulemap(int32_t n, int32_t code);
// Allocates the step's rule rows and rule index and fills them (step start).
void qoroffloadinit(CoreState* cs);

// ---- The library's interface words (CoreObjects::hkmatrixIface) -------------
// The word numbers are the host's (host/hkinstance.h).
using HkmRegisterFn = int32_t(void* iface, int32_t* index, uint32_t* storeFlags, int32_t rows,
                              int32_t cols, void* data, int32_t type, int32_t elemLen);
using HkmRunFn = int32_t(void* iface, uint32_t libFunc, const int32_t* inputs,
                         const int32_t* outputs, uint32_t flags, void* extra);
using HkmFetchFn = int32_t(void* iface, int32_t* index, int32_t* rows, int32_t* cols, void** data,
                           int32_t* type, int32_t* elemLen, uint32_t* storeFlags);
using HkmQueryFn = int32_t(void* iface);
using HkmOffersFn = int32_t(void* iface, uint32_t libFunc);
using HkmSizeFn = uint64_t(void* iface);

// The interface word w as a function of type Fn, or null when the library
// does not offer it.
template <typename Fn>
Fn* qorhkmword(void* iface, int w) {
  if (iface == nullptr) return nullptr;
  return reinterpret_cast<Fn*>(static_cast<void**>(iface)[w]);
}

// True when the library offers the words an offloaded run needs and the
// library function `libFunc`; otherwise the evaluator runs the handler.
bool qorhkmready(void* iface, uint32_t libFunc);

// Binds a value to the library (word 10): its index cell receives the
// library's index. Returns the library's status.
int32_t qorhkmbind(void* iface, ValueDesc* v);
// Takes a value back (word 9) with the shape, type and storage the library
// gives it; its index cell is reset.
void qorhkmfetch(void* iface, ValueDesc* v);

// Turns a status of the library into a result code and its message (0 for
// status 0; 101 after a message; 17 for missing values; 1 for refused
// storage; else the library's code, 11 when it gives none).
int32_t qorlalibstatus(void* iface, int32_t status, OpRec* op, int32_t nres, int32_t narg);
