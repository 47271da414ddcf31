// What every set function does with its arguments: their elements, their
// distinct-value lists, option words and the copy of elements into results.
#pragma once

#include <cstdint>

#include "protocol/value.h"
#include "support/zcoresvc.h"
#include "support/zsort.h"

// One argument as the set functions see it.
struct SetArg {
  ValueDesc* v = nullptr;
  int32_t n = 0;             // number of elements; 0 when absent or without value
  bool chr = false;          // character elements
  int32_t len = 8;           // element length (8 for numbers)
  const void* cmpData = nullptr;  // what the compare reads: the data, or the descriptor
  ZSortCompare* cmp = nullptr;
};

// Fills a from v. RC_OK, or RC_TOOLARGE for more than 2147483647 elements.
int32_t setargof(ValueDesc* v, SetArg* a);

// Whether two arguments compare with each other (both numeric or both character).
inline bool setsametype(const SetArg& a, const SetArg& b) { return a.chr == b.chr; }

// The distinct-value list of one argument: links in work memory.
struct SetList {
  ZTmpBlock block;
  int32_t* links = nullptr;
  int32_t head = -1;
  int32_t count = 0;
};

// Sorts a's elements into l. RC_OK, RC_NOMEM, or RC_NOREPORT when BREAK
// or an end signal stopped it.
int32_t setsort(const SetArg& a, SetList* l);

// Compares element i of a with element j of b.
inline int32_t setcompare(const SetArg& a, int32_t i, const SetArg& b, int32_t j) {
  return a.cmp(a.cmpData, i, b.cmpData, j);
}

// Copies element i of a into position k of a result: numeric into out, or
// character into a field of resLen bytes, blank-padded or cut.
void setcopyelem(const SetArg& a, int32_t i, void* out, int64_t k, int32_t resLen);

// The option word of a set function, matched on its first `chars`
// characters against words[0..nwords-1] in order. *which is the word's
// index; an option without elements, or none, is word 0.
int32_t setoption(ValueDesc* opt, int32_t chars, const char* const* words, int32_t nwords,
                  int32_t* which);

// Output k (1-based) of the running call loses its value.
void setclearoutput(int32_t k);

// A value without data to read: absent, undefined or without elements.
inline bool setnovalue(const ValueDesc* v) {
  return v == nullptr || v->type == VT_UNDEFINED || v->data == nullptr || v->rows <= 0 ||
         v->cols <= 0;
}
