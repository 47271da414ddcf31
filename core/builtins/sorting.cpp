// SORT reorders the rows of a matrix by key columns, SORTNDX gives the row
// numbers in that order, UNIQUEBY the positions where a new group of equal
// keys begins in a matrix already in key order.
//
// The row order is a Shell sort with the gaps 1, 4, 13, 40, ...: it is not
// stable once five or more rows take part. Missing values (every value
// whose exponent bits are all set) are equal to each other and below every
// number; character keys compare as unsigned bytes.
#include <cstring>

#include "core/link/builtin_args.h"
#include "core/ops/colnamefind.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/zattn.h"
#include "support/zconvert.h"

namespace {

// The key list: 0-based columns and their directions (1 ascending).
struct KeyList {
  int64_t* col = nullptr;
  uint8_t* asc = nullptr;
  int64_t n = 0;
  void* cell = nullptr;
  int64_t defaultCol = 0;
  uint8_t defaultAsc = 1;

  KeyList() = default;
  KeyList(const KeyList&) = delete;
  KeyList& operator=(const KeyList&) = delete;
  ~KeyList() { qortmpfree(&cell); }
};

const ValueDesc* colNamesOf(const ValueDesc* x) {
  const ValueAttrs* a = x->attrs;
  return a != nullptr && a->colNames != nullptr && a->colNames->data != nullptr ? a->colNames : nullptr;
}

// The columns named by a key argument (numbers from 1, or column names)
// into out; `bad` is the caller's code for any fault.
int32_t keyColumns(const ValueDesc* x, const ValueDesc* keys, int64_t* out, int32_t bad) {
  int64_t n = qorelemcount(keys);
  if (keys->type == VT_NUMERIC) {
    const double* k = qornumdata(keys);
    for (int64_t i = 0; i < n; ++i) {
      int64_t c = 0;
      if (!zdtoi64(k[i], &c)) return bad;
      out[i] = c - 1;
    }
  } else if (keys->type == VT_CHARACTER) {
    const ValueDesc* names = colNamesOf(x);
    if (names == nullptr) return bad;
    int32_t rc = qorcolnamefind(out, keys, names);
    if (rc == RC_BADVALUE) return bad;
    if (rc != RC_OK) return rc;
  } else {
    return bad;
  }
  for (int64_t i = 0; i < n; ++i) {
    if (out[i] < 0 || out[i] >= x->cols) return bad;
  }
  return RC_OK;
}

bool keyHasValue(const ValueDesc* v) { return v != nullptr && v->data != nullptr && v->rows > 0; }

// Builds the key list of x from `by` and, when given, `descend`.
int32_t keyListSet(const ValueDesc* x, const ValueDesc* by, const ValueDesc* descend, KeyList* keys) {
  keys->col = &keys->defaultCol;
  keys->asc = &keys->defaultAsc;
  keys->n = 1;
  if (keyHasValue(by)) {
    if (by->rows >= 2 && by->cols >= 2) return RC_BADKEYS;
    int64_t n = qorelemcount(by);
    if (n > x->cols) return RC_BADKEYS;
    int64_t bytes = n * static_cast<int64_t>(sizeof(int64_t) + 1);
    if (qortmpget(&keys->cell, bytes) == nullptr) return RC_NOMEM;
    keys->col = static_cast<int64_t*>(keys->cell);
    keys->asc = reinterpret_cast<uint8_t*>(keys->col + n);
    keys->n = n;
    std::memset(keys->asc, 1, static_cast<size_t>(n));
    if (int32_t rc = keyColumns(x, by, keys->col, RC_BADKEYS); rc != RC_OK) return rc;
  }
  if (!keyHasValue(descend)) return RC_OK;
  if (descend->rows >= 2 && descend->cols >= 2) return RC_BADDESCEND;
  int64_t d = qorelemcount(descend);
  if (d > keys->n) return RC_BADDESCEND;
  void* cell = nullptr;
  if (qortmpget(&cell, d * static_cast<int64_t>(sizeof(int64_t))) == nullptr) return RC_NOMEM;
  auto* cols = static_cast<int64_t*>(cell);
  int32_t rc = keyColumns(x, descend, cols, RC_BADDESCEND);
  for (int64_t i = 0; i < d && rc == RC_OK; ++i) {
    int64_t k = 0;
    while (k < keys->n && keys->col[k] != cols[i]) ++k;
    if (k == keys->n) {
      rc = RC_BADDESCEND;
    } else {
      keys->asc[k] = 0;
    }
  }
  qortmpfree(&cell);
  return rc;
}

bool missing(double v) { return zismissing(v); }

// "Row a comes strictly before row b" for each kind of key.
struct NumericOneKey {  // one ascending key, no missing values
  int64_t col;
  bool operator()(const char* a, const char* b) const {
    return reinterpret_cast<const double*>(a)[col] < reinterpret_cast<const double*>(b)[col];
  }
};

template <bool kMissing>
struct NumericKeys {
  const KeyList* keys;
  bool operator()(const char* ra, const char* rb) const {
    const auto* a = reinterpret_cast<const double*>(ra);
    const auto* b = reinterpret_cast<const double*>(rb);
    for (int64_t t = 0; t < keys->n; ++t) {
      double x = a[keys->col[t]];
      double y = b[keys->col[t]];
      bool asc = keys->asc[t] != 0;
      if (kMissing) {
        bool mx = missing(x);
        bool my = missing(y);
        if (mx || my) {
          if (mx && my) continue;
          return asc ? mx : my;
        }
      }
      if (x == y) continue;
      return asc ? x < y : x > y;
    }
    return false;
  }
};

struct CharKeys {
  const KeyList* keys;
  size_t len;
  bool operator()(const char* a, const char* b) const {
    for (int64_t t = 0; t < keys->n; ++t) {
      size_t off = static_cast<size_t>(keys->col[t]) * len;
      int c = std::memcmp(a + off, b + off, len);
      if (c == 0) continue;
      return keys->asc[t] != 0 ? c < 0 : c > 0;
    }
    return false;
  }
};

// The first gap: the largest member of 1, 4, 13, ... below n (0 for n <= 1).
int64_t firstGap(int64_t n) {
  int64_t h = 1;
  if (n > 1) {
    while (h < n) h = 3 * h + 1;
  }
  return h / 3;
}

// The Shell sorts below poll for BREAK and the end signals after each pass
// (a pass over 1e8 rows takes about a second): false when stopped. Each
// pass is a function of its own, so that its loops compile as they would
// without the polls.
template <typename Pass>
bool shellSort(int64_t n, Pass pass) {
  for (int64_t g = firstGap(n); g > 0; g /= 3) {
    pass(g);
    if (zattnstop(n)) return false;
  }
  return true;
}

// A pass over rows of a fixed number of 8-byte words: the row moves
// compile to plain loads and stores.
template <int kWords, typename Before>
void passFixedRows(char* data, int64_t n, int64_t g, Before before) {
  struct Row {
    uint64_t w[kWords];
  };
  Row* rows = reinterpret_cast<Row*>(data);
  Row* end = rows + n;
  int64_t first = 0;  // the row g before the one placed
  for (Row* at = rows + g; at < end; ++at, ++first) {
    Row v = *at;
    Row* hole = at;
    int64_t j = first;
    while (j >= 0 && before(reinterpret_cast<const char*>(&v), reinterpret_cast<const char*>(&rows[j]))) {
      *hole = rows[j];
      hole = rows + j;
      j -= g;
    }
    *hole = v;
  }
}

// A pass over whole rows of rowBytes bytes through the buffer buf.
template <typename Before>
[[gnu::noinline]] void passRows(char* data, int64_t n, int64_t g, size_t rowBytes, char* buf, Before before) {
  for (int64_t i = g; i < n; ++i) {
    char* ri = data + static_cast<size_t>(i) * rowBytes;
    std::memcpy(buf, ri, rowBytes);
    int64_t j = i - g;
    while (j >= 0 && before(buf, data + static_cast<size_t>(j) * rowBytes)) {
      std::memcpy(data + static_cast<size_t>(j + g) * rowBytes, data + static_cast<size_t>(j) * rowBytes, rowBytes);
      j -= g;
    }
    if (j + g != i) std::memcpy(data + static_cast<size_t>(j + g) * rowBytes, buf, rowBytes);
  }
}

// Shell sort of whole rows of rowBytes bytes.
template <typename Before>
bool sortRows(char* data, int64_t n, size_t rowBytes, char* buf, Before before) {
  switch (rowBytes) {
    case 2 * sizeof(double): return shellSort(n, [&](int64_t g) { passFixedRows<2>(data, n, g, before); });
    case 3 * sizeof(double): return shellSort(n, [&](int64_t g) { passFixedRows<3>(data, n, g, before); });
    case 4 * sizeof(double): return shellSort(n, [&](int64_t g) { passFixedRows<4>(data, n, g, before); });
    default: return shellSort(n, [&](int64_t g) { passRows(data, n, g, rowBytes, buf, before); });
  }
}

// The same over one column of doubles: rows of a single number.
[[gnu::noinline]] void passDoubles(double* a, int64_t n, int64_t g) {
  for (int64_t i = g; i < n; ++i) {
    double v = a[i];
    double* hole = a + i;
    int64_t j = i - g;
    while (j >= 0 && v < a[j]) {
      *hole = a[j];
      hole = a + j;
      j -= g;
    }
    *hole = v;
  }
}

bool sortDoubles(double* a, int64_t n) {
  return shellSort(n, [&](int64_t g) { passDoubles(a, n, g); });
}

// Shell sort of a permutation of row numbers.
template <typename Before>
[[gnu::noinline]] void passIndex(int32_t* perm, int64_t n, int64_t g, const char* data, size_t rowBytes,
                                 Before before) {
  for (int64_t i = g; i < n; ++i) {
    int32_t v = perm[i];
    const char* rv = data + static_cast<size_t>(v) * rowBytes;
    int64_t j = i - g;
    while (j >= 0 && before(rv, data + static_cast<size_t>(perm[j]) * rowBytes)) {
      perm[j + g] = perm[j];
      j -= g;
    }
    perm[j + g] = v;
  }
}

template <typename Before>
bool sortIndex(int32_t* perm, int64_t n, const char* data, size_t rowBytes, Before before) {
  return shellSort(n, [&](int64_t g) { passIndex(perm, n, g, data, rowBytes, before); });
}

// True when a key column of x holds a missing value.
bool keysHaveMissing(const ValueDesc* x, const KeyList& keys) {
  const double* a = qornumdata(x);
  for (int64_t i = 0; i < x->rows; ++i) {
    const double* row = a + i * static_cast<int64_t>(x->cols);
    for (int64_t t = 0; t < keys.n; ++t) {
      if (missing(row[keys.col[t]])) return true;
    }
  }
  return false;
}

bool oneAscendingKey(const KeyList& keys) { return keys.n == 1 && keys.asc[0] != 0; }

}  // namespace

int32_t qorbisort(OpRec* op, CoreState*, int32_t) {
  ValueDesc* x = qorargat(op, 1);
  if (!qorhasval(x)) return RC_NOVALUE;
  KeyList keys;
  const ValueDesc* descend = op->narg >= 3 ? qorargat(op, 3) : nullptr;
  if (int32_t rc = keyListSet(x, qorargat(op, 2), descend, &keys); rc != RC_OK) return rc;
  int64_t n = x->rows;
  size_t rowBytes = static_cast<size_t>(x->cols) * x->elemLen;
  auto* data = static_cast<char*>(x->data);
  bool sorted;
  if (x->type == VT_NUMERIC) {
    bool miss = keysHaveMissing(x, keys);
    if (!miss && x->cols == 1 && oneAscendingKey(keys)) {
      sorted = sortDoubles(static_cast<double*>(x->data), n);
      return sorted ? RC_OK : zattnstoppedsort("SORT");
    }
    void* buf = nullptr;
    if (qortmpget(&buf, static_cast<int64_t>(rowBytes)) == nullptr) return RC_NOMEM;
    auto* b = static_cast<char*>(buf);
    if (!miss && oneAscendingKey(keys)) {
      sorted = sortRows(data, n, rowBytes, b, NumericOneKey{keys.col[0]});
    } else if (!miss) {
      sorted = sortRows(data, n, rowBytes, b, NumericKeys<false>{&keys});
    } else {
      sorted = sortRows(data, n, rowBytes, b, NumericKeys<true>{&keys});
    }
    qortmpfree(&buf);
    return sorted ? RC_OK : zattnstoppedsort("SORT");
  }
  void* buf = nullptr;
  if (qortmpget(&buf, static_cast<int64_t>(rowBytes)) == nullptr) return RC_NOMEM;
  sorted = sortRows(data, n, rowBytes, static_cast<char*>(buf), CharKeys{&keys, x->elemLen});
  qortmpfree(&buf);
  return sorted ? RC_OK : zattnstoppedsort("SORT");
}

int32_t qorbisortndx(OpRec* op, CoreState*, int32_t) {
  ValueDesc* index = qorargat(op, 1);
  const ValueDesc* x = qorargat(op, 2);
  if (index == nullptr || !qorhasval(x)) return RC_NOVALUE;
  KeyList keys;
  const ValueDesc* descend = op->narg >= 4 ? qorargat(op, 4) : nullptr;
  if (int32_t rc = keyListSet(x, qorargat(op, 3), descend, &keys); rc != RC_OK) return rc;
  int64_t n = x->rows;
  void* permCell = nullptr;
  if (qortmpget(&permCell, n * static_cast<int64_t>(sizeof(int32_t))) == nullptr) return RC_NOMEM;
  auto* perm = static_cast<int32_t*>(permCell);
  for (int64_t i = 0; i < n; ++i) perm[i] = static_cast<int32_t>(i);
  size_t rowBytes = static_cast<size_t>(x->cols) * x->elemLen;
  const auto* data = static_cast<const char*>(x->data);
  bool sorted;
  if (x->type == VT_NUMERIC) {
    bool miss = keysHaveMissing(x, keys);
    if (!miss && oneAscendingKey(keys)) {
      sorted = sortIndex(perm, n, data, rowBytes, NumericOneKey{keys.col[0]});
    } else if (!miss) {
      sorted = sortIndex(perm, n, data, rowBytes, NumericKeys<false>{&keys});
    } else {
      sorted = sortIndex(perm, n, data, rowBytes, NumericKeys<true>{&keys});
    }
  } else {
    sorted = sortIndex(perm, n, data, rowBytes, CharKeys{&keys, x->elemLen});
  }
  if (!sorted) {
    qortmpfree(&permCell);
    return zattnstopped("SORTNDX");
  }
  // The new index is made before the old value goes, so that a refusal
  // leaves index as it was (and index may be the matrix itself).
  void* out = nullptr;
  if (qortmpget(&out, n * static_cast<int64_t>(sizeof(double))) == nullptr) {
    qortmpfree(&permCell);
    return RC_NOMEM;
  }
  auto* r = static_cast<double*>(out);
  for (int64_t i = 0; i < n; ++i) r[i] = static_cast<double>(perm[i]) + 1.0;
  qortmpfree(&permCell);
  qorvalrelease(index);
  index->type = VT_NUMERIC;
  index->elemLen = sizeof(double);
  index->rows = static_cast<int32_t>(n);
  index->cols = 1;
  index->data = out;
  return RC_OK;
}

int32_t qorbiuniqueby(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qorargat(op, 1);
  if (!qorhasval(x)) return RC_BADKEYS;
  KeyList keys;
  const ValueDesc* by = op->narg >= 2 ? qorargat(op, 2) : nullptr;
  if (int32_t rc = keyListSet(x, by, nullptr, &keys); rc != RC_OK) return rc;
  int64_t n = x->rows;
  const ValueDesc* index = op->narg >= 3 ? qorargat(op, 3) : nullptr;
  const double* order = nullptr;
  if (keyHasValue(index)) {
    if (index->type != VT_NUMERIC) return RC_NOTNUMERIC;
    if (!qorisvector(index) || qorelemcount(index) != n) return RC_BADSHAPE;
    order = qornumdata(index);
    // Entries are row numbers: each must name a row of the matrix.
    for (int64_t p = 0; p < n; ++p) {
      if (zismissing(order[p]) || order[p] < 1.0 || order[p] >= static_cast<double>(n) + 1.0) {
        return RC_BADINDEX;
      }
    }
  }
  void* startsCell = nullptr;
  if (qortmpget(&startsCell, n * static_cast<int64_t>(sizeof(int32_t))) == nullptr) return RC_NOMEM;
  auto* starts = static_cast<int32_t*>(startsCell);
  auto rowAt = [&](int64_t p) {
    int64_t r = p;
    if (order != nullptr) {
      zdtoi64(order[p], &r);
      r -= 1;
    }
    return r;
  };
  size_t len = x->elemLen;
  int64_t ncol = x->cols;
  const auto* data = static_cast<const char*>(x->data);
  int64_t k = 0;
  starts[k++] = 1;
  int64_t prev = rowAt(0);
  for (int64_t p = 1; p < n; ++p) {
    int64_t cur = rowAt(p);
    bool differs = false;
    for (int64_t t = 0; t < keys.n && !differs; ++t) {
      int64_t c = keys.col[t];
      if (x->type == VT_NUMERIC) {
        double a = qornumdata(x)[cur * ncol + c];
        double b = qornumdata(x)[prev * ncol + c];
        bool ma = zismissing(a);
        bool mb = zismissing(b);
        differs = ma || mb ? ma != mb : a != b;
      } else {
        differs = std::memcmp(data + static_cast<size_t>(cur * ncol + c) * len,
                              data + static_cast<size_t>(prev * ncol + c) * len, len) != 0;
      }
    }
    if (differs) starts[k++] = static_cast<int32_t>(p + 1);
    prev = cur;
  }
  double* r = qorresnum(-1, static_cast<int32_t>(k), 1);
  if (r == nullptr) {
    qortmpfree(&startsCell);
    return RC_NOMEM;
  }
  for (int64_t i = 0; i < k; ++i) r[i] = starts[i];
  qortmpfree(&startsCell);
  return RC_OK;
}
