// COUNTUNIQUE and TABULATE: counts of distinct values.
#include <cstring>

#include "protocol/rc.h"
#include "setfunc/setargs.h"
#include "setfunc/setfuncs.h"
#include "setfunc/setlists.h"
#include "support/zmemory.h"
#include "support/zstring.h"

namespace {

constexpr const char* kCountModes[] = {"ALL", "ROW", "COL"};
constexpr const char* kTabulateOptions[] = {"NOMISSING", "MISSING"};

// The distinct elements of n elements of one type, laid out contiguously:
// RC_OK, or RC_NOREPORT when BREAK or an end signal stopped the count.
int32_t countDistinct(const ValueDesc& shape, const void* data, int32_t n, int32_t* links,
                      int32_t* count) {
  int32_t head = -1;
  if (shape.type == VT_CHARACTER) {
    ValueDesc v = shape;
    v.data = const_cast<void*>(data);
    *count = zsortuniqpolled(&zsetcmpchar, &v, links, n, &head);
  } else {
    *count = zsortuniqpolled(&zmisscmp, data, links, n, &head);
  }
  return *count >= 0 ? RC_OK : RC_NOREPORT;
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
  auto* links = static_cast<int32_t*>(linkBlock.get(static_cast<int64_t>(groupLen) * 4));
  if (links == nullptr) return RC_NOMEM;
  int32_t count = 0;
  if (mode == 0) {
    if (int32_t rc = countDistinct(*value, data, static_cast<int32_t>(n), links, &count); rc != RC_OK) return rc;
    counts[0] = count;
  } else if (mode == 1) {
    for (int32_t r = 0; r < rows; ++r) {
      if (int32_t rc = countDistinct(*value, data + r * cols * width, cols, links, &count); rc != RC_OK) return rc;
      counts[r] = count;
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
      if (int32_t rc = countDistinct(*value, column, rows, links, &count); rc != RC_OK) return rc;
      counts[c] = count;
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
  SetList l;
  if (int32_t rc = setsort(x, &l); rc != RC_OK) return rc;
  // The missing level: a special number, or an all-blank text, sorts first.
  auto isMissing = [&x](int32_t p) {
    if (x.chr) return ztrimlen(static_cast<const char*>(x.v->data) + static_cast<int64_t>(p) * x.len, x.len) == 0;
    return zismissing(static_cast<const double*>(x.v->data)[p]);
  };
  bool missingLevel = l.head >= 0 && isMissing(l.head);
  if (missingLevel && !withMissing) {
    l.head = l.links[l.head];
    --l.count;
    missingLevel = false;
  }
  if (l.count == 0) {
    return RC_OK;
  }
  void* levels = x.chr ? static_cast<void*>(zcorereschar(1, 1, l.count, x.len))
                       : static_cast<void*>(zcoreresnum(1, 1, l.count));
  if (levels == nullptr) return RC_NOMEM;
  int64_t k = 0;
  for (int32_t p = l.head; p >= 0; p = l.links[p]) setcopyelem(x, p, levels, k++, x.len);
  double* freq = zcoreresnum(2, 1, l.count);
  if (freq == nullptr) return RC_NOMEM;
  for (int32_t i = 0; i < l.count; ++i) freq[i] = 0;
  const int32_t skip = missingLevel ? 1 : 0;
  for (int32_t i = 0; i < x.n; ++i) {
    if (isMissing(i)) {
      if (withMissing) freq[0] += 1;
      continue;
    }
    int32_t at;
    if (x.chr) {
      const char* e = static_cast<const char*>(x.v->data) + static_cast<int64_t>(i) * x.len;
      at = zsetbsearchmem(e, static_cast<const char*>(levels) + skip * static_cast<int64_t>(x.len), l.count - skip, x.len);
    } else {
      at = zsetbsearchnum(static_cast<const double*>(x.v->data)[i], static_cast<const double*>(levels) + skip,
                          l.count - skip);
    }
    if (at >= 0) freq[at + skip] += 1;
  }
  return RC_OK;
}
