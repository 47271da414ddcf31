// What every set function does with its arguments: their elements, their
// distinct-value lists, option words and the copy of elements into results.
#pragma once

#include <cstdint>

#include "protocol/value.h"
#include "setfunc/setlists.h"
#include "support/zcoresvc.h"
#include "support/numeric/zsort.h"
#include "support/text/zstring.h"

// One argument as the set functions see it.
struct SetArg {
  ValueDesc* v = nullptr;
  int32_t n = 0;             // number of elements; 0 when absent or without value
  bool chr = false;          // character elements
  int32_t len = 8;           // element length (8 for numbers)
};

// Fills a from v. RC_OK, or RC_TOOLARGE for more than 2147483647 elements.
int32_t setargof(ValueDesc* v, SetArg* a);

// Whether two arguments compare with each other (both numeric or both character).
inline bool setsametype(const SetArg& a, const SetArg& b) { return a.chr == b.chr; }

// The distinct-value list of one argument, in ascending order: pos[t] is
// the position of the t-th distinct value (its first in storage order),
// keys[t] its zmisskey (numbers only). same[p], when asked for, is the
// listed position of element p's value.
struct SetList {
  ZTmpBlock block;
  int32_t* pos = nullptr;
  uint64_t* keys = nullptr;
  int32_t* same = nullptr;
  int32_t count = 0;
};

// The sorts' work memory of one call, kept from one sort to the next.
struct SetWork {
  ZTmpBlock block;
  int64_t bytes = 0;
  // At least `need` bytes, or null when refused.
  void* reserve(int64_t need);
};

// Sorts a's elements into l (with l->same when withSame); work holds at
// least 4 * a.n bytes afterwards. RC_OK, RC_NOMEM, or RC_NOREPORT when
// BREAK or an end signal stopped it.
int32_t setsort(const SetArg& a, SetList* l, SetWork* work, bool withSame = false);

// The work of setsortdata for n elements, in bytes (at least 4 n).
int64_t setsortbytes(bool chr, int32_t n);

// zsortuniq of n elements of one type (doubles, or character elements of
// len bytes) with the compare inlined, the list of zmisscmp or zsetcmpchar
// as SetList's pos and, for numbers, keys (n entries each); same as
// zsortuniqwith's. work holds setsortbytes(chr, n) bytes. Returns the count,
// or -1 when BREAK or an end signal stopped the sort.
int32_t setsortdata(bool chr, const void* data, int32_t len, int32_t n, int32_t* pos, uint64_t* keys,
                    int32_t* same, void* work);

// zsetcmpchar of character element i of a and element j of b.
inline int32_t setcharorder(const SetArg& a, int32_t i, const SetArg& b, int32_t j) {
  return zsetcmpchar(a.v, i, b.v, j);
}

// Calls fn(compare), compare(t, u) -> -1, 0 or 1 comparing the t-th value
// of la (a's list) with the u-th of lb (b's, of a's type) inline: by key,
// or by zsetcmpchar's order.
template <typename Fn>
int32_t setwithcompare(const SetArg& a, const SetList& la, const SetArg& b, const SetList& lb, Fn&& fn) {
  if (a.chr) {
    const int32_t* ia = la.pos;
    const int32_t* ib = lb.pos;
    return fn([&a, &b, ia, ib](int32_t t, int32_t u) { return setcharorder(a, ia[t], b, ib[u]); });
  }
  const uint64_t* ka = la.keys;
  const uint64_t* kb = lb.keys;
  return fn([=](int32_t t, int32_t u) { return static_cast<int32_t>((ka[t] > kb[u]) - (ka[t] < kb[u])); });
}

// Walks la and a list of countB values together (compare as
// setwithcompare's) and keeps in la, in order, its values that the other
// has too (common) or lacks (!common); of equal values la's stays.
// Returns la's new count.
template <typename Compare>
int32_t setlistkeep(SetList* la, int32_t countB, bool common, Compare compare) {
  int32_t kept = 0;
  int32_t u = 0;
  for (int32_t t = 0; t < la->count; ++t) {
    if (common && u >= countB) break;
    int32_t c = 1;
    while (u < countB && (c = compare(t, u)) > 0) ++u;
    const bool found = u < countB && c == 0;
    if (found == common) {
      la->pos[kept] = la->pos[t];
      if (la->keys != nullptr) la->keys[kept] = la->keys[t];
      ++kept;
    }
    if (found) ++u;
  }
  la->count = kept;
  return kept;
}

// Copies element i of a into position k of a result: numeric into out, or
// character into a field of resLen bytes, blank-padded or cut.
inline void setcopyelem(const SetArg& a, int32_t i, void* out, int64_t k, int32_t resLen) {
  if (!a.chr) {
    static_cast<double*>(out)[k] = static_cast<const double*>(a.v->data)[i];
    return;
  }
  const char* src = static_cast<const char*>(a.v->data) + static_cast<int64_t>(i) * a.len;
  zfieldcopy(src, a.len, static_cast<char*>(out) + k * resLen, resLen);
}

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
