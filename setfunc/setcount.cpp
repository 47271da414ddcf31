// COUNTUNIQUE and TABULATE: counts of distinct values.
#include <cstring>

#include "protocol/rc.h"
#include "setfunc/setargs.h"
#include "setfunc/setfuncs.h"
#include "setfunc/setlists.h"
#include "support/zmemory.h"
#include "support/text/zstring.h"

namespace {

constexpr const char* kCountModes[] = {"ALL", "ROW", "COL"};
constexpr const char* kTabulateOptions[] = {"NOMISSING", "MISSING"};

// The number of distinct elements among n elements of one type, laid out
// contiguously, or -1 when BREAK or an end signal stopped the count; list
// holds the keys and positions of n elements, work setsortbytes(n) bytes.
int32_t countDistinct(const ValueDesc& shape, const void* data, int32_t n, void* list, void* work) {
  const bool chr = shape.type == VT_CHARACTER;
  auto* keys = static_cast<uint64_t*>(list);
  return setsortdata(chr, data, chr ? static_cast<int32_t>(shape.elemLen) : 8, n,
                     reinterpret_cast<int32_t*>(keys + n), keys, nullptr, work);
}

}  // namespace

int32_t zsetcountby(ValueDesc* value, int32_t mode, double* counts) {
  const int32_t rows = value->rows;
  const int32_t cols = value->cols;
  const int64_t width = value->type == VT_CHARACTER ? value->elemLen : 8;
  const char* data = static_cast<const char*>(value->data);
  int64_t n = static_cast<int64_t>(rows) * cols;
  if (n > INT32_MAX) return RC_TOOLARGE;
  ZTmpBlock linkBlock;
  int32_t groupLen = mode == 0 ? static_cast<int32_t>(n) : (mode == 1 ? cols : rows);
  // The sort's work, then (8-byte aligned) the keys and positions of the list.
  const int64_t workBytes = (setsortbytes(value->type == VT_CHARACTER, groupLen) + 7) / 8 * 8;
  char* work = static_cast<char*>(linkBlock.get(workBytes + static_cast<int64_t>(groupLen) * 12));
  if (work == nullptr) return RC_NOMEM;
  char* list = work + workBytes;
  if (mode == 0) {
    counts[0] = countDistinct(*value, data, static_cast<int32_t>(n), list, work);
    if (counts[0] < 0) return RC_NOREPORT;
  } else if (mode == 1) {
    for (int32_t r = 0; r < rows; ++r) {
      counts[r] = countDistinct(*value, data + r * cols * width, cols, list, work);
      if (counts[r] < 0) return RC_NOREPORT;
    }
  } else {
    // Each column gathered into one contiguous area.
    ZTmpBlock columnBlock;
    char* column = static_cast<char*>(columnBlock.get(rows * width));
    if (column == nullptr) return RC_NOMEM;
    for (int32_t c = 0; c < cols; ++c) {
      for (int32_t r = 0; r < rows; ++r) {
        std::memcpy(column + r * width, data + (static_cast<int64_t>(r) * cols + c) * width,
                    static_cast<size_t>(width));
      }
      counts[c] = countDistinct(*value, column, rows, list, work);
      if (counts[c] < 0) return RC_NOREPORT;
    }
  }
  return RC_OK;
}

int32_t zsetcountuniq(ValueDesc** args, int32_t* nargs) {
  int32_t mode = 0;
  if (*nargs == 2) {
    int32_t rc = setoption(args[1], 3, kCountModes, 3, &mode);
    if (rc != RC_OK) return rc;
  } else if (*nargs != 1) {
    return RC_BADVALUE;
  }
  ValueDesc* x = args[0];
  if (x == nullptr || x->type == VT_UNDEFINED) return RC_NOVALUE;
  if (x->type != VT_NUMERIC && x->type != VT_CHARACTER) return RC_BADVALUE;
  // Without elements: a count of 0 for the whole matrix; per row or column
  // there is nothing to count, and no room for a count.
  if (x->rows <= 0 || x->cols <= 0 || x->data == nullptr) {
    if (mode != 0) {
      setclearoutput(1);
      return RC_OK;
    }
    double* out = zcoreresnum(1, 1, 1);
    if (out == nullptr) return RC_NOMEM;
    out[0] = 0;
    return RC_OK;
  }
  double* out = mode == 0 ? zcoreresnum(1, 1, 1)
                          : (mode == 1 ? zcoreresnum(1, x->rows, 1) : zcoreresnum(1, 1, x->cols));
  if (out == nullptr) return RC_NOMEM;
  return zsetcountby(x, mode, out);
}

int32_t zsettabulate(ValueDesc** args, int32_t* nargs) {
  int32_t option = 0;
  if (*nargs >= 2) {
    int32_t rc = setoption(args[1], 2, kTabulateOptions, 2, &option);
    if (rc != RC_OK) return rc;
  }
  const bool withMissing = option == 1;
  SetArg x;
  int32_t rc = setargof(args[0], &x);
  if (rc != RC_OK) return rc;
  if (x.n == 0) return RC_NOVALUE;
  SetWork work;
  SetList l;
  if (int32_t rc = setsort(x, &l, &work, true); rc != RC_OK) return rc;
  // The missing level: a special number, or an all-blank text, sorts first.
  auto isMissing = [&x](int32_t p) {
    if (x.chr) return ztrimlen(static_cast<const char*>(x.v->data) + static_cast<int64_t>(p) * x.len, x.len) == 0;
    return zismissing(static_cast<const double*>(x.v->data)[p]);
  };
  // Under NOMISSING the levels start after it.
  const int32_t from = isMissing(l.pos[0]) && !withMissing ? 1 : 0;
  const int32_t count = l.count - from;
  if (count == 0) {
    return RC_OK;
  }
  void* levels = x.chr ? static_cast<void*>(zcorereschar(1, 1, count, x.len))
                       : static_cast<void*>(zcoreresnum(1, 1, count));
  if (levels == nullptr) return RC_NOMEM;
  // The level of each listed position, in the sort's work.
  auto* levelOf = static_cast<int32_t*>(work.block.data());
  for (int32_t t = from; t < l.count; ++t) {
    setcopyelem(x, l.pos[t], levels, t - from, x.len);
    levelOf[l.pos[t]] = t - from;
  }
  double* freq = zcoreresnum(2, 1, count);
  if (freq == nullptr) return RC_NOMEM;
  for (int32_t i = 0; i < count; ++i) freq[i] = 0;
  // An element's level is its value's listed element's: the answer of a
  // search of the levels, without the search.
  for (int32_t i = 0; i < x.n; ++i) {
    if (isMissing(i)) {
      if (withMissing) freq[0] += 1;
      continue;
    }
    freq[levelOf[l.same[i]]] += 1;
  }
  return RC_OK;
}
