#include "setfunc/setargs.h"

#include <cstring>

#include "host/hkkernel.h"
#include "protocol/corestate.h"
#include "protocol/rc.h"
#include "setfunc/setlists.h"
#include "support/zstring.h"

int32_t setargof(ValueDesc* v, SetArg* a) {
  *a = SetArg{};
  a->v = v;
  if (v == nullptr || (v->type != VT_NUMERIC && v->type != VT_CHARACTER) || v->data == nullptr ||
      v->rows <= 0 || v->cols <= 0) {
    return RC_OK;
  }
  int64_t n = static_cast<int64_t>(v->rows) * v->cols;
  if (n > INT32_MAX) return RC_TOOLARGE;
  a->n = static_cast<int32_t>(n);
  a->chr = v->type == VT_CHARACTER;
  if (a->chr) {
    a->len = static_cast<int32_t>(v->elemLen);
    a->cmpData = v;
    a->cmp = &zsetcmpchar;
  } else {
    a->cmpData = v->data;
    a->cmp = &zmisscmp;
  }
  return RC_OK;
}

int64_t setsortbytes(bool chr, int32_t n) { return chr ? 0 : zsortuniqnumbytes(n); }

int32_t setsortdata(bool chr, const void* data, int32_t len, int32_t n, int32_t* links, int32_t* head,
                    int32_t* same, void* work) {
  if (!chr) return zsortuniqnum(static_cast<const double*>(data), links, n, head, same, work);
  // One value's elements share their length: blank padding never decides,
  // and zsetcmpchar's order is memcmp's.
  const char* base = static_cast<const char*>(data);
  const auto width = static_cast<size_t>(len);
  auto compare = [base, width](int32_t i, int32_t j) {
    int c = std::memcmp(base + static_cast<size_t>(i) * width, base + static_cast<size_t>(j) * width, width);
    return static_cast<int32_t>((c > 0) - (c < 0));
  };
  return zsortuniqwith(compare, links, n, head, same);
}

int32_t setsort(const SetArg& a, SetList* l, bool withSame) {
  // One block: the sort's work, the links, then same.
  const int64_t work = setsortbytes(a.chr, a.n);
  const int64_t ints = static_cast<int64_t>(a.n) * (withSame ? 2 : 1);
  char* block = static_cast<char*>(l->block.get(work + ints * 4));
  if (block == nullptr) return RC_NOMEM;
  l->links = reinterpret_cast<int32_t*>(block + work);
  l->same = withSame ? l->links + a.n : nullptr;
  l->count = setsortdata(a.chr, a.v->data, a.len, a.n, l->links, &l->head, l->same, block);
  return RC_OK;
}

void setcopyelem(const SetArg& a, int32_t i, void* out, int64_t k, int32_t resLen) {
  if (!a.chr) {
    static_cast<double*>(out)[k] = static_cast<const double*>(a.v->data)[i];
    return;
  }
  const char* src = static_cast<const char*>(a.v->data) + static_cast<int64_t>(i) * a.len;
  zfieldcopy(src, a.len, static_cast<char*>(out) + k * resLen, resLen);
}

int32_t setoption(ValueDesc* opt, int32_t chars, const char* const* words, int32_t nwords,
                  int32_t* which) {
  *which = 0;
  if (opt == nullptr || opt->type == VT_UNDEFINED) return RC_OK;
  if (opt->type != VT_CHARACTER) return RC_NOTCHAR;
  if (opt->rows == 1 && opt->cols == 1) {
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
