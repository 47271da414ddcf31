#include "setfunc/setargs.h"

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

int32_t setsort(const SetArg& a, SetList* l) {
  l->links = static_cast<int32_t*>(l->block.get(static_cast<int64_t>(a.n) * 4));
  if (l->links == nullptr) return RC_NOMEM;
  l->count = zsortuniqpolled(a.cmp, a.cmpData, l->links, a.n, &l->head);
  return l->count >= 0 ? RC_OK : RC_NOREPORT;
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
