/*
 * Turns the raw arguments of a set function into what its algorithm works on: a checked element
 * count, an ascending list of distinct values, or the index of an option word. An argument passes
 * through setargof first; setsort then takes the SetArg, reserves work memory, lays the list's
 * arrays out in one block and has setsortdata fill them. One SetWork can serve several sorts in
 * turn, since a finished list lives in its own block.
 */
#include "setfunc/setargs.h"

#include <cstring>

#include "host/hkkernel.h"
#include "protocol/corestate.h"
#include "protocol/rc.h"
#include "setfunc/setlists.h"
#include "support/text/zstring.h"

int32_t setargof(ValueDesc* v, SetArg* a) {
  *a = SetArg{};
  a->v = v;
  if (v == nullptr || (v->type != VT_NUMERIC && v->type != VT_CHARACTER) || v->data == nullptr ||
      v->rows <= 0 || v->cols <= 0) {
    return RC_OK;
  }
  int64_t n = static_cast<int64_t>(v->rows) * v->cols;
  // The product is formed in 64 bits, so 50000 by 50000 gives 2500000000 and is refused instead of
  // wrapping; a->n is still 0 then.
  if (n > INT32_MAX) return RC_TOOLARGE;
  a->n = static_cast<int32_t>(n);
  a->chr = v->type == VT_CHARACTER;
  if (a->chr) a->len = static_cast<int32_t>(v->elemLen);
  return RC_OK;
}

int64_t setsortbytes(bool chr, int32_t n) {
  return chr ? static_cast<int64_t>(n) * 4 : zsortuniqnumaside(n);
}

int32_t setsortdata(bool chr, const void* data, int32_t len, int32_t n, int32_t* pos, uint64_t* keys,
                    int32_t* same, void* work) {
  if (!chr) return zsortuniqnum(static_cast<const double*>(data), n, keys, pos, work, nullptr, nullptr, same, true);
  // One value's elements share their length: blank padding never decides,
  // and zsetcmpchar's order is memcmp's.
  const char* base = static_cast<const char*>(data);
  const auto width = static_cast<size_t>(len);
  auto compare = [base, width](int32_t i, int32_t j) {
    int c = std::memcmp(base + static_cast<size_t>(i) * width, base + static_cast<size_t>(j) * width, width);
    return static_cast<int32_t>((c > 0) - (c < 0));
  };
  auto* links = static_cast<int32_t*>(work);
  int32_t head = -1;
  // The sort leaves a chain through links, ascending from head to a negative end; following it
  // gives pos its order.
  const int32_t count = zsortuniqwith<true>(compare, links, n, &head, same);
  if (count < 0) return -1;
  int32_t t = 0;
  for (int32_t p = head; p >= 0; p = links[p]) pos[t++] = p;
  return count;
}

void* SetWork::reserve(int64_t need) {
  if (block.data() == nullptr || need > bytes) {
    // Zeroed first, so that after a refused request no stale size is left and the next call asks
    // again.
    bytes = 0;
    if (block.get(need) == nullptr) return nullptr;
    bytes = need;
  }
  return block.data();
}

int32_t setsort(const SetArg& a, SetList* l, SetWork* work, bool withSame) {
  void* sortWork = work->reserve(setsortbytes(a.chr, a.n));
  if (sortWork == nullptr) return RC_NOMEM;
  // The keys, the positions, then same.
  const int64_t n = a.n;
  const int64_t keyBytes = a.chr ? 0 : n * 8;
  // Ten numbers with same take 80 + 80 = 160 bytes, ten texts without it 40. The 8-byte keys come
  // first, so the 4-byte arrays behind them need no padding.
  char* block = static_cast<char*>(l->block.get(keyBytes + n * (withSame ? 8 : 4)));
  if (block == nullptr) return RC_NOMEM;
  l->keys = a.chr ? nullptr : reinterpret_cast<uint64_t*>(block);
  l->pos = reinterpret_cast<int32_t*>(block + keyBytes);
  l->same = withSame ? l->pos + n : nullptr;
  l->count = setsortdata(a.chr, a.v->data, a.len, a.n, l->pos, l->keys, l->same, sortWork);
  return l->count >= 0 ? RC_OK : RC_NOREPORT;
}

int32_t setoption(ValueDesc* opt, int32_t chars, const char* const* words, int32_t nwords,
                  int32_t* which) {
  *which = 0;
  if (opt == nullptr || opt->type == VT_UNDEFINED) return RC_OK;
  if (opt->type != VT_CHARACTER) return RC_NOTCHAR;
  if (opt->rows == 1 && opt->cols == 1) {
    // Tested before the compare, which is given chars as its length: with chars 3, a two-character
    // option is refused.
    if (static_cast<int32_t>(opt->elemLen) < chars) return RC_BADVALUE;
    const char* text = static_cast<const char*>(opt->data);
    for (int32_t k = 0; k < nwords; ++k) {
      if (hkKeywordCompare(text, words[k], chars) == 0) {
        *which = k;
        return RC_OK;
      }
    }
    return RC_BADVALUE;
  }
  if (opt->rows > 1 || opt->cols > 1) return RC_NOTSCALAR;
  return RC_OK;
}

void setclearoutput(int32_t k) {
  CoreState* cs = zcorestate();
  if (cs != nullptr && k >= 1 && k <= CORE_RESULT_SLOTS && cs->slots[k - 1] != nullptr) {
    zcorevalclear(cs->slots[k - 1]);
  }
}
