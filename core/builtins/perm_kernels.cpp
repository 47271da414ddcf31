#include "core/builtins/perm_kernels.h"

#include "protocol/value.h"
#include "support/zconvert.h"

int32_t qorpermexchange(int64_t p, int32_t e) {
  int64_t t = p - 1;
  int64_t d = e;
  int64_t h = e;
  int64_t g = 2 * static_cast<int64_t>(e);
  int64_t r = t % e;
  int64_t q = t % g;
  while (r == 0) {
    if (q == 0) h -= 1;
    g -= 2;
    t /= d;
    d -= 1;
    if (d < 1) return 0;
    r = t % d;
    q = t % g;
  }
  return static_cast<int32_t>(r == q ? h - r : r + h - d);
}

void qorpermunrank(uint64_t rank, int32_t e, int32_t* out) {
  // Element m (0-based) sweeps right to left over the listing of the first
  // m elements when that listing's row number is even, left to right when
  // it is odd; its offset within the sweep is the rank modulo m + 1.
  int32_t offset[21] = {};
  uint64_t parity[21] = {};
  for (int32_t m = e - 1; m >= 1; --m) {
    offset[m] = static_cast<int32_t>(rank % static_cast<uint64_t>(m + 1));
    rank /= static_cast<uint64_t>(m + 1);
    parity[m] = rank & 1u;
  }
  if (e < 1) return;
  out[0] = 0;
  for (int32_t m = 1; m < e; ++m) {
    int32_t pos = parity[m] == 0 ? m - offset[m] : offset[m];
    for (int32_t j = m; j > pos; --j) out[j] = out[j - 1];
    out[pos] = m;
  }
}

int32_t qorbiallcombstep(const double* prev, double* next, int32_t n, int32_t k) {
  if (zismissing(prev[0]) || prev[0] == 0.0 || n == k) {
    for (int32_t i = 0; i < k; ++i) next[i] = i + 1;
    return 0;
  }
  for (int32_t i = 0; i < k; ++i) next[i] = prev[i];
  // c(i) of the 1-based description is next[i - 1]; each read is checked.
  auto read = [&](int32_t i, int32_t* v) {
    double x = next[i - 1];
    return !zismissing(x) && zdtoi32(x, v) && static_cast<double>(*v) == x && *v >= 1 && *v <= n;
  };
  int32_t i = 0;
  bool phaseA = (k % 2) == 1;
  for (;;) {
    if (phaseA) {
      ++i;
      int32_t ci = 0;
      if (!read(i, &ci)) return 11;
      int32_t lim = n;
      if (i < k) {
        if (!read(i + 1, &lim)) return 11;
        lim -= 1;
      }
      if (ci != lim) {
        next[i - 1] = ci + 1;
        if (i > 1) next[i - 2] = ci;
        return 0;
      }
      phaseA = false;
    } else {
      ++i;
      if (i > k) {
        next[k - 1] = k;
        return 0;
      }
      int32_t ci = 0;
      if (!read(i, &ci)) return 11;
      if (ci != i) {
        next[i - 1] = ci - 1;
        if (i > 1) next[i - 2] = i - 1;
        return 0;
      }
      phaseA = true;
    }
  }
}

QorCombCount qorcombcount(int64_t n, int64_t k) {
  if (k < 0 || n < 0 || k > n) return 0;
  int64_t j = k < n - k ? k : n - k;
  QorCombCount c = 1;
  // c = C(n - j + i, i) after step i: a whole number each time, and rising.
  // c * f / i is whole; taken as (c / i) * f + (c % i) * f / i, its
  // products stay within 128 bits while the count is below the cap.
  for (int64_t i = 1; i <= j; ++i) {
    QorCombCount f = static_cast<QorCombCount>(n - j + i);
    QorCombCount d = static_cast<QorCombCount>(i);
    QorCombCount q = c / d;
    if (q > QOR_COMB_CAP / f) return QOR_COMB_CAP;
    c = q * f + (c % d) * f / d;
    if (c >= QOR_COMB_CAP) return QOR_COMB_CAP;
  }
  return c;
}

QorCombCount qorcombrank(const int32_t* c, int32_t k) {
  // The listing of k-subsets of 1..m is that of 1..m-1, then the listing of
  // (k-1)-subsets of 1..m-1 backwards, each with m added; so the rank of c
  // is C(c_k, k) - 1 minus the rank of its first k - 1 elements.
  QorCombCount r = 0;
  for (int32_t j = 1; j <= k; ++j) r = qorcombcount(c[j - 1], j) - 1 - r;
  return r;
}

void qorcombunrank(QorCombCount rank, int32_t n, int32_t k, int32_t* out) {
  while (k > 0) {
    // The largest element: the least m with C(m, k) > rank.
    int64_t lo = k;
    int64_t hi = n;
    while (lo < hi) {
      int64_t mid = lo + (hi - lo) / 2;
      if (qorcombcount(mid, k) > rank) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    int32_t m = static_cast<int32_t>(lo);
    if (m == k) {
      for (int32_t i = 0; i < k; ++i) out[i] = i + 1;
      return;
    }
    out[k - 1] = m;
    rank = qorcombcount(m - 1, k - 1) - 1 - (rank - qorcombcount(m - 1, k));
    n = m - 1;
    k -= 1;
  }
}
