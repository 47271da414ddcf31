// UNION and UNIQUE, XSECT, SETDIF and ELEMENT: distinct-value lists of the
// arguments combined, results in ascending order.
#include "setfunc/setfuncs.h"

#include "protocol/rc.h"
#include "setfunc/setargs.h"
#include "setfunc/setlists.h"
#include "support/text/zstring.h"

namespace {

// A text of the running union: which argument, which position.
struct SetRef {
  int32_t arg;
  int32_t pos;
};

// Merges the distinct values of the arguments from `first` on into the
// running union, kept in *runBlock as entries of type Entry (a number
// itself, or a SetRef to a text): compare(entry, k, l, t) orders an entry
// against the t-th value of argument k's list l, listed(k, l, t) makes that
// value's entry. Returns the count, -1 when memory is refused, or -2 when
// BREAK or an end signal stopped a sort.
template <typename Entry, typename Compare, typename Listed>
int64_t uniteLists(const SetArg* a, int32_t first, int32_t count, int64_t total, ZTmpBlock* runBlock,
                   Compare compare, Listed listed) {
  static_assert(sizeof(Entry) == 8);
  ZTmpBlock nextBlock;
  auto* run = static_cast<Entry*>(runBlock->get(total * 8));
  if (run == nullptr) return -1;
  int64_t runCount = 0;
  SetWork work;
  for (int32_t k = first; k < count; ++k) {
    if (a[k].n == 0) continue;
    SetList l;
    if (int32_t rc = setsort(a[k], &l, &work); rc != RC_OK) return rc == RC_NOREPORT ? -2 : -1;
    auto* next = static_cast<Entry*>(nextBlock.get((runCount + l.count) * 8));
    if (next == nullptr) return -1;
    int64_t r = 0;
    int64_t m = 0;
    int32_t t = 0;
    while (r < runCount && t < l.count) {
      int32_t c = compare(run[r], k, l, t);
      if (c < 0) {
        next[m++] = run[r++];
      } else if (c > 0) {
        next[m++] = listed(k, l, t++);
      } else {
        ++t;  // the earlier argument's element stays
      }
    }
    while (r < runCount) next[m++] = run[r++];
    while (t < l.count) next[m++] = listed(k, l, t++);
    // The merged result becomes the running one.
    runBlock->release();
    zcoreptrtake(nextBlock.cell(), runBlock->cell());
    run = static_cast<Entry*>(runBlock->data());
    runCount = m;
  }
  return runCount;
}

// Writes the elements of a's list into output 1 as a 1 x count row vector.
int32_t writeList(const SetArg& a, const SetList& l, int32_t resLen) {
  void* out = a.chr ? static_cast<void*>(zcorereschar(1, 1, l.count, resLen))
                    : static_cast<void*>(zcoreresnum(1, 1, l.count));
  if (out == nullptr) return RC_NOMEM;
  for (int32_t t = 0; t < l.count; ++t) setcopyelem(a, l.pos[t], out, t, resLen);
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
  const bool chr = a[first].chr;
  ZTmpBlock runBlock;
  int64_t runCount;
  if (chr) {
    runCount = uniteLists<SetRef>(
        a, first, count, total, &runBlock,
        [a](const SetRef& e, int32_t k, const SetList& l, int32_t t) {
          return setcharorder(a[e.arg], e.pos, a[k], l.pos[t]);
        },
        [](int32_t k, const SetList& l, int32_t t) { return SetRef{k, l.pos[t]}; });
  } else {
    runCount = uniteLists<double>(
        a, first, count, total, &runBlock,
        [](double e, int32_t, const SetList& l, int32_t t) {
          const uint64_t key = zmisskey(e);
          return static_cast<int32_t>((key > l.keys[t]) - (key < l.keys[t]));
        },
        [a](int32_t k, const SetList& l, int32_t t) { return static_cast<const double*>(a[k].v->data)[l.pos[t]]; });
  }
  if (runCount < 0) return runCount == -2 ? RC_NOREPORT : RC_NOMEM;
  if (runCount > INT32_MAX) return RC_TOOLARGE;
  void* out = chr ? static_cast<void*>(zcorereschar(1, 1, static_cast<int32_t>(runCount), resLen))
                  : static_cast<void*>(zcoreresnum(1, 1, static_cast<int32_t>(runCount)));
  if (out == nullptr) return RC_NOMEM;
  if (chr) {
    const auto* run = static_cast<const SetRef*>(runBlock.data());
    for (int64_t i = 0; i < runCount; ++i) setcopyelem(a[run[i].arg], run[i].pos, out, i, resLen);
  } else {
    const auto* run = static_cast<const double*>(runBlock.data());
    for (int64_t i = 0; i < runCount; ++i) static_cast<double*>(out)[i] = run[i];
  }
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
  SetWork work;
  SetList base;
  if (int32_t rc = setsort(a[anchor], &base, &work); rc != RC_OK) return rc;
  for (int32_t k = 0; k < count && base.count > 0; ++k) {
    if (k == anchor) continue;
    SetList other;
    if (int32_t rc = setsort(a[k], &other, &work); rc != RC_OK) return rc;
    setwithcompare(a[anchor], base, a[k], other,
                   [&](auto compare) { return setlistkeep(&base, other.count, true, compare); });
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
  SetWork work;
  SetList la;
  if (int32_t rc = setsort(a, &la, &work); rc != RC_OK) return rc;
  // An empty B is not checked for its type.
  if (b.n > 0) {
    if (!setsametype(a, b)) return RC_BADVALUE;
    SetList lb;
    if (int32_t rc = setsort(b, &lb, &work); rc != RC_OK) return rc;
    setwithcompare(a, la, b, lb, [&](auto compare) { return setlistkeep(&la, lb.count, false, compare); });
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
  // x's distinct elements that occur in the set. Each element of x is
  // found when its value's listed element is: the answer of a search of
  // x's found values, without the search.
  SetWork work;
  SetList lx;
  SetList ls;
  if (int32_t rc = setsort(x, &lx, &work, true); rc != RC_OK) return rc;
  if (int32_t rc = setsort(s, &ls, &work); rc != RC_OK) return rc;
  setwithcompare(x, lx, s, ls, [&](auto compare) { return setlistkeep(&lx, ls.count, true, compare); });
  double* out = zcoreresnum(1, rows, cols);
  if (out == nullptr) return RC_NOMEM;
  for (int32_t i = 0; i < x.n; ++i) out[i] = 0;
  for (int32_t t = 0; t < lx.count; ++t) out[lx.pos[t]] = 1;
  for (int32_t i = 0; i < x.n; ++i) out[i] = out[lx.same[i]];
  return RC_OK;
}
