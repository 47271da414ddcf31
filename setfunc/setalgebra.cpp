// UNION and UNIQUE, XSECT, SETDIF and ELEMENT: distinct-value lists of the
// arguments combined, results in ascending order.
#include "setfunc/setfuncs.h"

#include "protocol/rc.h"
#include "setfunc/setargs.h"
#include "setfunc/setlists.h"
#include "support/zstring.h"

namespace {

// One element of the running union: which argument, which position.
struct SetRef {
  int32_t arg;
  int32_t pos;
};

// Writes the elements of a's list into output 1 as a 1 x count row vector.
int32_t writeList(const SetArg& a, const SetList& l, int32_t resLen) {
  void* out = a.chr ? static_cast<void*>(zcorereschar(1, 1, l.count, resLen))
                    : static_cast<void*>(zcoreresnum(1, 1, l.count));
  if (out == nullptr) return RC_NOMEM;
  int64_t k = 0;
  for (int32_t p = l.head; p >= 0; p = l.links[p]) setcopyelem(a, p, out, k++, resLen);
  return RC_OK;
}

}  // namespace

int32_t zsetunion(ValueDesc** args, int32_t* nargs) {
  int32_t count = *nargs;
  if (count > SET_MAX_ARGS) count = SET_MAX_ARGS;
  SetArg a[SET_MAX_ARGS];
  int32_t first = -1;
  int32_t resLen = 0;
  int64_t total = 0;
  for (int32_t k = 0; k < count; ++k) {
    int32_t rc = setargof(args[k], &a[k]);
    if (rc != RC_OK) return rc;
    if (a[k].n == 0) continue;
    if (first < 0) {
      first = k;
    } else if (!setsametype(a[first], a[k])) {
      return RC_BADVALUE;
    }
    if (a[k].len > resLen) resLen = a[k].len;
    total += a[k].n;
  }
  if (first < 0) {
    setclearoutput(1);
    return RC_OK;
  }
  // The running result and the next one, swapped after every merge.
  ZTmpBlock runBlock;
  ZTmpBlock nextBlock;
  auto* run = static_cast<SetRef*>(runBlock.get(total * static_cast<int64_t>(sizeof(SetRef))));
  if (run == nullptr) return RC_NOMEM;
  int64_t runCount = 0;
  for (int32_t k = first; k < count; ++k) {
    if (a[k].n == 0) continue;
    SetList l;
    if (int32_t rc = setsort(a[k], &l); rc != RC_OK) return rc;
    auto* next = static_cast<SetRef*>(nextBlock.get((runCount + l.count) * static_cast<int64_t>(sizeof(SetRef))));
    if (next == nullptr) return RC_NOMEM;
    int64_t r = 0;
    int64_t m = 0;
    int32_t p = l.head;
    while (r < runCount && p >= 0) {
      int32_t c = setcompare(a[run[r].arg], run[r].pos, a[k], p);
      if (c < 0) {
        next[m++] = run[r++];
      } else if (c > 0) {
        next[m++] = SetRef{k, p};
        p = l.links[p];
      } else {
        p = l.links[p];  // the earlier argument's element stays
      }
    }
    while (r < runCount) next[m++] = run[r++];
    for (; p >= 0; p = l.links[p]) next[m++] = SetRef{k, p};
    // The merged result becomes the running one.
    runBlock.release();
    zcoreptrtake(nextBlock.cell(), runBlock.cell());
    run = static_cast<SetRef*>(runBlock.data());
    runCount = m;
  }
  if (runCount > INT32_MAX) return RC_TOOLARGE;
  const bool chr = a[first].chr;
  void* out = chr ? static_cast<void*>(zcorereschar(1, 1, static_cast<int32_t>(runCount), resLen))
                  : static_cast<void*>(zcoreresnum(1, 1, static_cast<int32_t>(runCount)));
  if (out == nullptr) return RC_NOMEM;
  for (int64_t i = 0; i < runCount; ++i) setcopyelem(a[run[i].arg], run[i].pos, out, i, resLen);
  return RC_OK;
}

int32_t zsetxsect(ValueDesc** args, int32_t* nargs) {
  int32_t count = *nargs;
  if (count > SET_MAX_ARGS) count = SET_MAX_ARGS;
  SetArg a[SET_MAX_ARGS];
  int32_t anchor = -1;
  int32_t resLen = 0;
  for (int32_t k = 0; k < count; ++k) {
    int32_t rc = setargof(args[k], &a[k]);
    if (rc != RC_OK) return rc;
    // An empty argument ends the call before later arguments are seen.
    if (a[k].n == 0) {
      return RC_OK;
    }
    if (anchor < 0) {
      anchor = k;
      resLen = a[k].len;
      continue;
    }
    if (!setsametype(a[0], a[k])) return RC_BADVALUE;
    // The smallest argument so far becomes the anchor, and its length the result's.
    if (a[k].n < a[anchor].n) {
      anchor = k;
      resLen = a[k].len;
    }
  }
  if (anchor < 0) {
    return RC_OK;
  }
  SetList base;
  if (int32_t rc = setsort(a[anchor], &base); rc != RC_OK) return rc;
  for (int32_t k = 0; k < count && base.count > 0; ++k) {
    if (k == anchor) continue;
    SetList other;
    if (int32_t rc = setsort(a[k], &other); rc != RC_OK) return rc;
    base.count = zsetlistisect(a[anchor].cmp, a[anchor].cmpData, base.links, base.head, a[k].cmpData,
                               other.links, other.head, &base.head);
  }
  if (base.count == 0) {
    return RC_OK;
  }
  return writeList(a[anchor], base, resLen);
}

int32_t zsetdif(ValueDesc** args, int32_t* nargs) {
  SetArg a;
  SetArg b;
  int32_t rc = setargof(args[0], &a);
  if (rc == RC_OK && *nargs > 1) rc = setargof(args[1], &b);
  if (rc != RC_OK) return rc;
  if (a.n == 0) {
    return RC_OK;
  }
  SetList la;
  if (int32_t rc = setsort(a, &la); rc != RC_OK) return rc;
  // An empty B is not checked for its type.
  if (b.n > 0) {
    if (!setsametype(a, b)) return RC_BADVALUE;
    SetList lb;
    if (int32_t rc = setsort(b, &lb); rc != RC_OK) return rc;
    la.count = zsetlistdiff(a.cmp, a.cmpData, la.links, la.head, b.cmpData, lb.links, lb.head, &la.head);
  }
  if (la.count == 0) {
    return RC_OK;
  }
  return writeList(a, la, a.len);
}

int32_t zsetelement(ValueDesc** args, int32_t* nargs) {
  SetArg x;
  SetArg s;
  int32_t rc = setargof(args[0], &x);
  if (rc == RC_OK && *nargs > 1) rc = setargof(args[1], &s);
  if (rc != RC_OK) return rc;
  if (x.n == 0) {
    return RC_OK;
  }
  const int32_t rows = x.v->rows;
  const int32_t cols = x.v->cols;
  if (s.n == 0) {
    double* out = zcoreresnum(1, rows, cols);
    if (out == nullptr) return RC_NOMEM;
    for (int32_t i = 0; i < x.n; ++i) out[i] = 0;
    return RC_OK;
  }
  if (!setsametype(x, s)) return RC_BADVALUE;
  const int32_t width = x.chr ? zimin(x.len, s.len) : 8;
  // x's distinct elements that occur in the set, in ascending order.
  SetList lx;
  SetList ls;
  if (int32_t rc = setsort(x, &lx); rc != RC_OK) return rc;
  if (int32_t rc = setsort(s, &ls); rc != RC_OK) return rc;
  int32_t found = zsetlistisect(x.cmp, x.cmpData, lx.links, lx.head, s.cmpData, ls.links, ls.head, &lx.head);
  ZTmpBlock tableBlock;
  void* table = tableBlock.get(static_cast<int64_t>(found) * width);
  if (table == nullptr) return RC_NOMEM;
  int64_t k = 0;
  for (int32_t p = lx.head; p >= 0; p = lx.links[p]) setcopyelem(x, p, table, k++, width);
  double* out = zcoreresnum(1, rows, cols);
  if (out == nullptr) return RC_NOMEM;
  for (int32_t i = 0; i < x.n; ++i) out[i] = 0;
  if (found == 0) return RC_OK;
  if (x.chr) {
    const char* data = static_cast<const char*>(x.v->data);
    const char* t = static_cast<const char*>(table);
    for (int32_t i = 0; i < x.n; ++i) {
      const char* e = data + static_cast<int64_t>(i) * x.len;
      if (zsetbsearchstr(e, ztrimlen(e, x.len), t, found, width, width) >= 0) out[i] = 1;
    }
    return RC_OK;
  }
  const double* data = static_cast<const double*>(x.v->data);
  const double* t = static_cast<const double*>(table);
  // A special value of the set, when there is one, comes first.
  double special = zismissing(t[0]) ? 1 : 0;
  const double* rest = t + static_cast<int32_t>(special);
  int32_t restCount = found - static_cast<int32_t>(special);
  for (int32_t i = 0; i < x.n; ++i) {
    double v = data[i];
    if (zismissing(v)) {
      out[i] = special;
    } else if (zsetbsearchnum(v, rest, restCount) >= 0) {
      out[i] = 1;
    }
  }
  return RC_OK;
}
