// Step memory, work memory and the result slots of handlers.
//
// Records that describe the program (descriptors, names, statements,
// modules) come from the step memory pool (qormemget); value data comes
// from the work heap (qortmpget and the result allocators). Results go into
// operand slots 1-8 of the CoreState, preset with descriptors "RESULT".
#pragma once

#include <cstdint>

// Limits of the result allocators.
constexpr double QOR_RESULT_BYTE_LIMIT = 2147483647.0;  // slot k >= 0 (or the extension hook)
constexpr double QOR_RESULT_ELEM_LIMIT = 2147483647.0;  // slot k < 0: elements

// |n| zero-filled bytes from the step pool. Never returns null: an
// exhausted pool ends the step with (176,16).
void* qormemget(int32_t n);
// Frees a block of qormemget; n is not used.
void qormemfree(void* block, int32_t n);

// n bytes from the work heap into *cell (and returned); null on refusal,
// which records n as the last refused size.
void* qortmpget(void** cell, int64_t n);
// Frees *cell into the work heap and clears it; a null *cell is ignored.
void qortmpfree(void** cell);
// Passes ownership: *to = *from and *from = null, when *from is not null.
void qorptrtake(void** from, void** to);

// A numeric result of rows x cols in slot |k| (1-8); k < 0 takes the
// element limit instead of the byte limit. Null on refusal.
double* qorresnum(int32_t k, int32_t rows, int32_t cols);
// A character result of rows x cols elements of elemLen bytes in slot |k|.
char* qorreschar(int32_t k, int32_t rows, int32_t cols, int32_t elemLen);
// Makes a work-heap buffer the value of slot k (1-8): 0, or 1 on refusal
// (the caller keeps the buffer then).
int32_t qorresnumbuf(int32_t k, int32_t rows, int32_t cols, double* data);
int32_t qorrescharbuf(int32_t k, int32_t rows, int32_t cols, int32_t elemLen, char* data);
// The data of slot k (1-8), or null.
void* qorresdata(int32_t k);
// Makes a table object the value of slot k (1-8).
void qorrestbl(int32_t k, void* handle);
// The size (or the limit) of the last refused value allocation.
int64_t qorallocfailsize();

// Makes the allocation-failure record with the work size (step start).
void qorworkinit(int64_t size);
// Creates the step memory pool for the symbol size (step start).
void qormempoolnew(int64_t size);
