/*
 * Turns unordered triplets into compressed rows, in one of two triangles. Both entry points only
 * choose the triangle and pass everything to build, which tests the indices and then branches on
 * the mode. Mode 1 looks up each triplet in a finished structure and overwrites its value. The
 * other modes count the entries per row, turn the counts into row starts, fill the rows, and sort
 * each one so that repeated columns become neighbours.
 */
#include "nlp/hessian/zsptriplets.h"

#include <cmath>

#include "nlp/support/zmisserr.h"

namespace {

constexpr double kTinyDiag = 2.225073858507202e-308;

// Shell sort by column, moving the values along unless val is null (structure only). Lengths below
// 2 start with gap 0 and do nothing.
void sortRow(int32_t* col, double* val, int32_t len) {
  for (int32_t gap = len / 2; gap >= 1; gap /= 2) {
    for (int32_t i = gap; i < len; ++i) {
      const int32_t c = col[i];
      const double v = val != nullptr ? val[i] : 0.0;
      int32_t m = i;
      while (m >= gap && col[m - gap] > c) {
        col[m] = col[m - gap];
        if (val != nullptr) val[m] = val[m - gap];
        m -= gap;
      }
      col[m] = c;
      if (val != nullptr) val[m] = v;
    }
  }
}

// Shared by both forms: upper puts (ti, tj) with ti < tj in row ti; the
// lower form refuses it. own(t) gives (row, column) of the stored entry,
// or row -1 when the triplet is in the refused triangle.
int32_t build(bool upper, int32_t mode, int32_t variant, int32_t n, int32_t count, const int32_t* rows,
              const int32_t* cols, const double* vals, int32_t* idx, double* val) {
  // Every index is tested before anything is written.
  bool inside = true;
  for (int32_t t = 0; t < count; ++t)
    if (rows[t] < 0 || rows[t] >= n || cols[t] < 0 || cols[t] >= n) inside = false;
  if (!inside) {
    (void)zmisserr(3);
    return 3;
  }
  // The entry's (row, column) in the storage: lower keeps rows[t] >
  // cols[t]; upper moves a lower triplet to its mirror.
  const auto place = [&](int32_t t, int32_t* r, int32_t* c) {
    const int32_t ti = rows[t], tj = cols[t];
    if (!upper) {
      if (ti < tj) return false;
      *r = ti;
      *c = tj;
    } else {
      *r = ti < tj ? ti : tj;
      *c = ti < tj ? tj : ti;
    }
    return true;
  };
  const bool values = mode != 0;
  const int64_t nnz0 = idx != nullptr && mode == 1 ? idx[n] - idx[0] : 0;
  if (mode == 1) {
    for (int32_t t = 0; t < count; ++t) {
      int32_t r = 0, c = 0;
      if (!place(t, &r, &c)) return 1;
      if (r == c) {
        val[r] = vals[t];
        continue;
      }
      // A linear scan, so the row need not be sorted. A repeated triplet simply overwrites, and
      // values stored before a failing triplet stay stored.
      int32_t found = -1;
      for (int32_t p = idx[r]; p < idx[r + 1]; ++p)
        if (idx[p] == c) {
          found = p;
          break;
        }
      if (found < 0) return 3;
      val[found] = vals[t];
      if (upper && variant == 2) val[found + nnz0] = vals[t];
    }
    for (int32_t i = 0; i < n; ++i)
      if (std::fabs(val[i]) <= kTinyDiag) return -(i + 1);
    return 0;
  }
  for (int32_t i = 0; i <= n; ++i) {
    idx[i] = 0;
    if (values) val[i] = 0.0;
  }
  for (int32_t t = 0; t < count; ++t) {
    int32_t r = 0, c = 0;
    if (!place(t, &r, &c)) return 1;
    // Counts go one slot up so that the running sum below yields row starts: for n = 3 and row
    // lengths 0, 1, 2, the slots 4, 0, 1, 2 become 4, 4, 5, 7.
    if (r != c) ++idx[r + 1];
  }
  idx[0] = n + 1;
  for (int32_t i = 0; i < n; ++i) idx[i + 1] += idx[i];
  const int32_t nnz = idx[n] - idx[0];
  if (values) val[n] = static_cast<double>(nnz);
  // Rescans all triplets for each row, which needs no work array but costs n times count steps. A
  // repeated diagonal triplet is not reported; the last one wins.
  for (int32_t i = 0; i < n; ++i) {
    int32_t at = idx[i];
    for (int32_t t = 0; t < count; ++t) {
      int32_t r = 0, c = 0;
      place(t, &r, &c);
      if (r != i) continue;
      if (c == i) {
        if (values) val[i] = vals[t];
        continue;
      }
      idx[at] = c;
      if (values) val[at] = vals[t];
      ++at;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    const int32_t b = idx[i], len = idx[i + 1] - idx[i];
    if (len < 1) continue;
    sortRow(idx + b, values ? val + b : nullptr, len);
    // Copied only after the sort, so both blocks share one column order.
    if (upper && variant == 2 && values)
      for (int32_t p = b; p < b + len; ++p) val[p + nnz] = val[p];
    // In the upper form (1,2) and (2,1) both land in row 1 and count as a repeat.
    for (int32_t p = b + 1; p < b + len; ++p)
      if (idx[p] == idx[p - 1]) return 2;
    if (values && std::fabs(val[i]) <= kTinyDiag) return -(i + 1);
  }
  return 0;
}

}  // namespace

int32_t znlpsptriplets(int32_t mode, int32_t n, int32_t count, const int32_t* rows, const int32_t* cols,
                       const double* vals, int32_t* idx, double* val) {
  return build(false, mode, 0, n, count, rows, cols, vals, idx, val);
}

int32_t znlpsptripletsu(int32_t mode, int32_t variant, int32_t n, int32_t count, const int32_t* rows,
                        const int32_t* cols, const double* vals, int32_t* idx, double* val) {
  return build(true, mode, variant, n, count, rows, cols, vals, idx, val);
}
