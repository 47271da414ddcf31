#include <cmath>
#include <cstring>

#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/hessian/nlphessian.h"
#include "nlp/hessian/zspkernels.h"

namespace {

[[noreturn]] void ioFailed(int32_t status) {
  hkStatusReport(0, status);
  znlpabort(HK_END_WORK_IO);
}

void readExact(void* file, void* data, int64_t bytes) {
  if (bytes <= 0) return;
  const int32_t rc = hkWorkFileRead(file, data, bytes);
  if (rc != 0) ioFailed(rc);
}

void writeExact(void* file, const void* data, int64_t bytes) {
  if (bytes <= 0) return;
  const int32_t rc = hkWorkFileWrite(file, const_cast<void*>(data), bytes);
  if (rc != 0) ioFailed(rc);
}

void rewind(void* file) {
  const int32_t rc = hkWorkFileRewind(file);
  if (rc != 0) ioFailed(rc);
}

inline bool finite(double v) { return !zismissing(v); }

inline int64_t packedAt(int64_t r, int64_t c) { return r * (r + 1) / 2 + c; }

// A pool of the set-up that is destroyed on every way out.
struct Pool {
  HkPool* pool = nullptr;
  ~Pool() { release(); }
  void release() {
    if (pool != nullptr) hkPoolDestroy(pool);
    pool = nullptr;
  }
  // Creates the pool; false after reporting the size.
  bool create(int64_t bytes) {
    release();
    if (hkPoolCreate(&pool, bytes, 1024, 4096, nullptr) != 0 || pool == nullptr) {
      pool = nullptr;
      hkMemFailReport(bytes);
      return false;
    }
    return true;
  }
  template <typename T>
  T* get(int64_t count) {
    return static_cast<T*>(znlppoolget(pool, count * static_cast<int64_t>(sizeof(T))));
  }
};

void memFailed() { hkMemFailReport(20000 + static_cast<int64_t>(HK_ERR_NO_MEMORY)); }

// Shell sort of one sparse row by column, values moved along.
void sortRow(int32_t* col, double* val, int32_t len) {
  for (int32_t gap = len / 2; gap >= 1; gap /= 2) {
    for (int32_t i = gap; i < len; ++i) {
      const int32_t c = col[i];
      const double v = val[i];
      int32_t m = i;
      while (m >= gap && col[m - gap] > c) {
        col[m] = col[m - gap];
        val[m] = val[m - gap];
        m -= gap;
      }
      col[m] = c;
      val[m] = v;
    }
  }
}

struct SetUp {
  NlpState& s;
  int32_t n;
  int32_t form, count;
  void* file;
  double symTol;
  // Scratch of the call.
  double* diag = nullptr;
  double* row = nullptr;
  double* lin = nullptr;
  int32_t* rowCount = nullptr;
  int32_t* rowFill = nullptr;
  // The storage form.
  int32_t kind = HESS_DIAG;
  double* val = nullptr;
  int32_t* idx = nullptr;
  int64_t total = 0;  // T

  // Stores v at the packed or sparse position (r, c), r > c; 1 on a
  // conflict or a sparse row without room, after message 289 naming
  // (mr, mc) counted from 0.
  int32_t place(int32_t r, int32_t c, double v, int32_t mr, int32_t mc) {
    if (!finite(v)) return 0;
    double* cell = nullptr;
    if (kind == HESS_PACKED) {
      return merge(val + packedAt(r, c), v, mr, mc);
    } else {
      const int32_t b = idx[r];
      for (int32_t p = b; p < b + rowFill[r]; ++p) {
        if (idx[p] == c) {
          cell = val + p;
          break;
        }
      }
      if (cell == nullptr) {
        if (rowFill[r] >= rowCount[r]) {
          hkMessage(549, 289, mr + 1, mc + 1);
          return 1;
        }
        const int32_t p = b + rowFill[r]++;
        idx[p] = c;
        val[p] = v;
        return 0;
      }
    }
    return merge(cell, v, mr, mc);
  }

  // Stores the finite v in a cell, or merges it with the value there; 1
  // on a conflict, after message 289 naming (mr, mc) counted from 0.
  int32_t merge(double* cell, double v, int32_t mr, int32_t mc) {
    if (!finite(*cell)) {
      *cell = v;
      return 0;
    }
    const double a = *cell;
    if (std::fabs(a - v) > (std::fabs(a) + std::fabs(v)) * symTol) {
      hkMessage(549, 289, mr + 1, mc + 1);
      return 1;
    }
    *cell = (a + v) / 2;
    return 0;
  }

  // Reads one triplet; 4 (after message 291) when its row or column is not
  // a number from 1 to n. The double is tested before it is truncated.
  int32_t triplet(int32_t* r, int32_t* c, double* v) {
    double t[3];
    readExact(file, t, 24);
    const double hi = static_cast<double>(n) + 1.0;
    if (!(std::isfinite(t[0]) && t[0] >= 1.0 && t[0] < hi && std::isfinite(t[1]) && t[1] >= 1.0 && t[1] < hi)) {
      hkMessage(549, 291, t[0], t[1], n);
      return 4;
    }
    *r = static_cast<int32_t>(t[0]) - 1;
    *c = static_cast<int32_t>(t[1]) - 1;
    *v = t[2];
    return 0;
  }

  // The first pass: diagonal, per-row counts and the off-diagonal count.
  int32_t countPass(int64_t* m) {
    rewind(file);
    for (int32_t i = 0; i < n; ++i) rowCount[i] = 0;
    *m = 0;
    if (form == 3) {
      for (int32_t i = 0; i < n; ++i) diag[i] = 0.0;
      for (int32_t t = 0; t < count; ++t) {
        int32_t r = 0, c = 0;
        double v = 0;
        if (int32_t rc = triplet(&r, &c, &v); rc != 0) return rc;
        if (r == c) {
          diag[r] = v;
        } else if (finite(v)) {
          ++rowCount[r > c ? r : c];
          ++*m;
        }
      }
    } else {
      for (int32_t i = 0; i < n; ++i) {
        readExact(file, row, 8 * static_cast<int64_t>(n));
        diag[i] = row[i];
        for (int32_t j = 0; j < i; ++j) {
          if (finite(row[j])) {
            ++rowCount[i];
            ++*m;
          }
        }
      }
    }
    if (s.quaForm != 0) readExact(file, lin, 8 * static_cast<int64_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      if (!finite(diag[i])) diag[i] = 0.0;
      if (form == 3 && rowCount[i] > n) rowCount[i] = n;
    }
    return 0;
  }

  int32_t choose(int64_t m) const {
    if (m == 0) return HESS_DIAG;
    double density = static_cast<double>(m) / static_cast<double>(static_cast<int64_t>(s.nPacked) - n);
    if (s.densityLimit > 1.0) density *= 100.0;
    return s.conForm != 1 && s.densityLimit > density ? HESS_SPARSE : HESS_PACKED;
  }

  // Allocation and fill of the chosen storage (kind packed or sparse) from
  // a second pass over the raw data; -2 or 1 on failure.
  int32_t fill(Pool& pool, int64_t m) {
    if (kind == HESS_PACKED) {
      const int64_t np = s.nPacked;
      if (!pool.create(np * 8)) return -2;
      val = pool.get<double>(np);
      if (val == nullptr) {
        memFailed();
        return -2;
      }
      for (int64_t p = 0; p < np; ++p) val[p] = zmissdot();
      for (int32_t i = 0; i < n; ++i) val[packedAt(i, i)] = diag[i];
    } else {
      // Room for every counted entry; after a recount that merged mirror
      // pairs the rows get fewer entries than counted, and the compaction
      // closes the gaps.
      int64_t counted = 0;
      for (int32_t i = 0; i < n; ++i) counted += rowCount[i];
      (void)m;
      total = n + 1 + counted;
      if (total > INT32_MAX / 2) {
        hkMemFailReport(12 * total + 10);
        return -2;
      }
      s.hessNnz = static_cast<int32_t>(total);
      s.spSize2 = static_cast<int32_t>(total + (total > 2 * static_cast<int64_t>(n) ? total : 2 * static_cast<int64_t>(n)));
      if (!pool.create(12 * total + 10)) return -2;
      val = pool.get<double>(total);
      idx = pool.get<int32_t>(total);
      if (val == nullptr || idx == nullptr) {
        memFailed();
        return -2;
      }
      for (int64_t p = 0; p < total; ++p) val[p] = zmissdot();
      idx[0] = n + 1;
      for (int32_t i = 0; i < n; ++i) {
        idx[i + 1] = idx[i] + rowCount[i];
        rowFill[i] = 0;
        val[i] = diag[i];
      }
      val[n] = static_cast<double>(counted);
    }
    rewind(file);
    if (form == 3) {
      for (int32_t t = 0; t < count; ++t) {
        int32_t r = 0, c = 0;
        double v = 0;
        if (int32_t rc = triplet(&r, &c, &v); rc != 0) return rc;
        if (r == c) continue;
        const int32_t hi = r > c ? r : c, lo = r > c ? c : r;
        if (place(hi, lo, v, hi, lo) != 0) return 1;
      }
    } else if (kind == HESS_PACKED) {
      // The dense rows into packed storage: the same stores and merges as
      // place, without its search of a sparse row.
      for (int32_t i = 0; i < n; ++i) {
        readExact(file, row, 8 * static_cast<int64_t>(n));
        double* lower = val + packedAt(i, 0);
        for (int32_t j = 0; j < i; ++j) {
          if (finite(row[j]) && merge(lower + j, row[j], i, j) != 0) return 1;
        }
        for (int32_t j = i + 1; j < n; ++j) {
          if (finite(row[j]) && merge(val + packedAt(j, i), row[j], i, j) != 0) return 1;
        }
      }
    } else {
      for (int32_t i = 0; i < n; ++i) {
        readExact(file, row, 8 * static_cast<int64_t>(n));
        for (int32_t j = 0; j < n; ++j) {
          if (j == i) continue;
          const int32_t rc = j < i ? place(i, j, row[j], i, j) : place(j, i, row[j], i, j);
          if (rc != 0) return 1;
        }
      }
    }
    if (kind == HESS_SPARSE) {
      for (int32_t i = 0; i < n; ++i) sortRow(idx + idx[i], val + idx[i], rowFill[i]);
      if (idx[n] != total) znlpabort(HK_END_INTERNAL);
    }
    return 0;
  }

  int64_t recount() const {
    int64_t m = 0;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < i; ++j)
        if (finite(val[packedAt(i, j)])) ++m;
    return m;
  }

  // Closes the gaps of rows that received fewer entries than counted.
  void compact() {
    int32_t at = n + 1;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t b = idx[i], len = rowFill[i];
      for (int32_t k = 0; k < len; ++k) {
        idx[at + k] = idx[b + k];
        val[at + k] = val[b + k];
      }
      idx[i] = at;
      at += len;
    }
    idx[n] = at;
    total = at;
    s.hessNnz = at;
    val[n] = static_cast<double>(at - n - 1);
  }

  void clean(double* v, int64_t len, int64_t skip) {
    for (int64_t p = 0; p < len; ++p) {
      if (p == skip) continue;
      if (!finite(v[p])) v[p] = 0.0;
      if (s.maximize != 0) v[p] = -v[p];
    }
  }

  void writeLinear() {
    if (s.quaForm != 0) writeExact(file, lin, 8 * static_cast<int64_t>(n));
  }

  // Packed rows built from the sparse arrays, zeros where no entry is.
  void writePackedFromSparse() {
    rewind(file);
    writeLinear();
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < i; ++j) row[j] = 0.0;
      for (int32_t p = idx[i]; p < idx[i + 1]; ++p) row[idx[p]] = val[p];
      row[i] = val[i];
      writeExact(file, row, 8 * static_cast<int64_t>(i + 1));
    }
  }

  // The order and the factor pattern, appended to the file; 3 when the
  // memory for them cannot be had (the file then holds packed rows).
  int32_t symbolic(int32_t* posOf, int32_t* varAt) {
    const int64_t grow = s.spSize2 - total > 10 ? s.spSize2 - total : 10;
    int64_t cap = s.spSize2;
    Pool pool;
    for (;;) {
      bool ok = cap <= INT32_MAX / 4 && pool.create(8 * static_cast<int64_t>(n) + 12 * cap + 20);
      int32_t* block = ok ? pool.get<int32_t>(2 * static_cast<int64_t>(n) + 3 * cap) : nullptr;
      if (ok && block == nullptr) memFailed();
      if (block == nullptr) {
        pool.release();
        s.hessKind = HESS_PACKED;
        writePackedFromSparse();
        hkMessage(549, 290);
        return 3;
      }
      int32_t* listLen = block;
      int32_t* listHead = block + n;
      int32_t* listNode = block + 2 * static_cast<int64_t>(n);
      int32_t* listNext = listNode + cap;
      int32_t* pattern = listNext + cap;
      int32_t size = static_cast<int32_t>(cap);
      int32_t rc = znlpspmindeg(n, &size, idx, varAt, posOf, listLen, listHead, listNode, listNext, 0);
      if (rc == 0) {
        size = static_cast<int32_t>(cap);
        rc = znlpsppattern(n, &size, varAt, posOf, listLen, listHead, listNode, listNext, pattern);
      }
      if (rc == 0) {
        s.spSize2 = size;
        writeExact(file, posOf, 4 * static_cast<int64_t>(n));
        writeExact(file, pattern, 4 * static_cast<int64_t>(size));
        if (s.hessIdxWork != nullptr) std::memcpy(s.hessIdxWork, posOf, 4 * static_cast<size_t>(n));
        return 0;
      }
      pool.release();
      cap += grow;
    }
  }
};

}  // namespace

void* znlppoolget(HkPool* pool, int64_t size) {
  return hkPoolAlloc(pool, static_cast<uint64_t>(size), 12288);
}

int32_t znlpsparsehes(NlpState* state, int32_t request, int32_t zero, int32_t form, int32_t count) {
  (void)request;
  (void)zero;
  NlpState& s = *state;
  const int32_t n = s.n;
  SetUp u{s, n, form, form == 3 ? count : 0, s.hessFile, s.symTol};
  Pool scratch;
  if (!scratch.create(8 * 3 * static_cast<int64_t>(n) + 4 * 4 * static_cast<int64_t>(n) + 64)) return -2;
  u.diag = scratch.get<double>(n + 1);
  u.row = scratch.get<double>(n + 1);
  u.lin = scratch.get<double>(n + 1);
  u.rowCount = scratch.get<int32_t>(n + 1);
  u.rowFill = scratch.get<int32_t>(n + 1);
  int32_t* posOf = scratch.get<int32_t>(n + 1);
  int32_t* varAt = scratch.get<int32_t>(n + 1);
  if (u.diag == nullptr || u.row == nullptr || u.lin == nullptr || u.rowCount == nullptr || u.rowFill == nullptr ||
      posOf == nullptr || varAt == nullptr) {
    memFailed();
    return -2;
  }

  int64_t m = 0;
  if (int32_t rc = u.countPass(&m); rc != 0) return rc;
  Pool arrays;
  u.kind = u.choose(m);
  if (u.kind != HESS_DIAG) {
    if (int32_t rc = u.fill(arrays, m); rc != 0) return rc;
    if (u.kind == HESS_PACKED) {
      // Mirror pairs and duplicates merged into one position: decide once
      // more with the merged count.
      const int64_t m2 = u.recount();
      if (m2 != m) {
        m = m2;
        u.kind = u.choose(m);
        if (u.kind != HESS_DIAG) {
          Pool again;
          if (int32_t rc = u.fill(again, m); rc != 0) return rc;
          std::swap(arrays.pool, again.pool);
        }
      }
    }
    if (u.kind == HESS_SPARSE) u.compact();
  }

  rewind(u.file);
  u.writeLinear();
  s.hessKind = u.kind;
  if (u.kind == HESS_DIAG) {
    u.clean(u.diag, n, -1);
    writeExact(u.file, u.diag, 8 * static_cast<int64_t>(n));
    return 0;
  }
  if (u.kind == HESS_PACKED) {
    u.clean(u.val, s.nPacked, -1);
    writeExact(u.file, u.val, 8 * static_cast<int64_t>(s.nPacked));
    return 0;
  }
  u.clean(u.val, u.total, n);
  writeExact(u.file, u.idx, 4 * u.total);
  writeExact(u.file, u.val, 8 * u.total);
  return u.symbolic(posOf, varAt);
}
