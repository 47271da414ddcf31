#include "nlp/constraints/znlppack.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/hessian/zspkernels.h"
#include "nlp/nlpstate.h"
#include "nlp/support/zvecblas.h"

namespace {

inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }

// Two doubles of an SSE2 register: elementwise products and sums round as
// the scalar ones do.
typedef double V2 __attribute__((vector_size(16)));

// Columns of Z per pass of znlppackreduce: H_FF Z is kept for that many
// columns at a time (m x kReduceBlock doubles).
constexpr int64_t kReduceBlock = 32;

// Z(i, j) of a row-major basis with row stride ld.
inline double zat(const double* Z, int64_t ld, int64_t i, int64_t j) { return Z[i * ld + j]; }

// Position in the variable order of variable k among the flag-0 variables
// (k itself not counted whatever its flag) and their count.
void flagPlace(int32_t n, int32_t k, const int32_t* flags, int32_t* pos, int32_t* count) {
  int32_t p = 0, c = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (j == k || flags[j] != 0) continue;
    if (j < k) ++p;
    ++c;
  }
  *pos = p;
  *count = c;
}

// Deletes row and column k from the packed matrix of order n.
void deleteVar(int64_t n, int64_t k, double* A) {
  if (k < 0 || k >= n) return;
  int64_t out = tri(k);  // rows before k stay
  for (int64_t i = k + 1; i < n; ++i) {
    const double* row = A + tri(i);
    for (int64_t j = 0; j <= i; ++j) {
      if (j != k) A[out++] = row[j];
    }
  }
}

// Inserts variable k into the packed matrix of order n (giving order n+1),
// with zero off-diagonal entries and diagonal d. Rows move from the last
// one backwards, so each lands at or after where it was.
void insertVar(int64_t n, int64_t k, double d, double* A) {
  for (int64_t i = n; i > k; --i) {  // new row i is old row i-1
    const int64_t from = tri(i - 1), to = tri(i);
    for (int64_t j = i; j > k; --j) A[to + j] = A[from + j - 1];
    A[to + k] = 0.0;
    for (int64_t j = k - 1; j >= 0; --j) A[to + j] = A[from + j];
  }
  double* row = A + tri(k);
  for (int64_t j = 0; j < k; ++j) row[j] = 0.0;
  row[k] = d;
}

// Swaps variables a and b of the packed symmetric matrix of order n.
void swapVars(int64_t n, int64_t a, int64_t b, double* A) {
  if (a == b) return;
  if (a > b) std::swap(a, b);
  double* ra = A + tri(a);
  double* rb = A + tri(b);
  for (int64_t j = 0; j < a; ++j) std::swap(ra[j], rb[j]);
  std::swap(ra[a], rb[b]);
  for (int64_t j = a + 1; j < b; ++j) std::swap(A[tri(j) + a], rb[j]);
  for (int64_t j = b + 1; j < n; ++j) std::swap(A[tri(j) + a], A[tri(j) + b]);
}

// Walks every cycle of idx with its entries marked as -v-1 (exchanging
// the variables of A along the way when apply is set), then restores them.
// False when idx is not a permutation of 0 .. n-1; nothing is marked or
// moved when an entry lies outside that range.
bool walkPermutation(int32_t n, int32_t* idx, bool apply, double* A) {
  for (int32_t i = 0; i < n; ++i) {
    if (idx[i] < 0 || idx[i] >= n) return false;
  }
  bool ok = true;
  for (int32_t i = 0; i < n && ok; ++i) {
    if (idx[i] < 0) continue;  // on a cycle already walked
    int32_t j = i;
    while (true) {
      const int32_t next = idx[j];
      idx[j] = -next - 1;
      if (next == i) break;
      if (idx[next] < 0) {  // two entries lead to one variable
        ok = false;
        break;
      }
      if (apply) swapVars(n, j, next, A);
      j = next;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    if (idx[i] < 0) idx[i] = -idx[i] - 1;
  }
  return ok;
}


// The column-by-column form of znlppackreduce: for each column j, w1 =
// H_FF Z_j, then S(j, l) = Z_l' w1.
void reduceByColumns(int32_t kind, int32_t n, int32_t m, int32_t r, int32_t ld, const int32_t* idx, const double* H,
                     const double* Z, double* S, double* w1, double* w2) {
  if (kind == 2) {
    for (int64_t j = 0; j < r; ++j) {
      for (int64_t i = 0; i < m; ++i) w1[i] = H[idx[i]] * zat(Z, ld, i, j);
      double* out = S + tri(j);
      for (int64_t l = 0; l <= j; ++l) {
        double s = 0.0;
        for (int64_t i = 0; i < m; ++i) s += zat(Z, ld, i, l) * w1[i];
        out[l] = s;
      }
    }
    return;
  }
  for (int64_t j = 0; j < r; ++j) {
    for (int64_t i = 0; i < m; ++i) {
      const int64_t vi = idx[i];
      double s = 0.0;
      if (w2 != nullptr) {
        // Unpack row vi of H, then read it contiguously.
        const double* row = H + tri(vi);
        for (int64_t c = 0; c <= vi; ++c) w2[c] = row[c];
        for (int64_t c = vi + 1; c < n; ++c) w2[c] = H[tri(c) + vi];
        for (int64_t c = 0; c < m; ++c) s += w2[idx[c]] * zat(Z, ld, c, j);
      } else {
        for (int64_t c = 0; c < m; ++c) s += H[znlppackpos(vi, idx[c])] * zat(Z, ld, c, j);
      }
      w1[i] = s;
    }
    double* out = S + tri(j);
    for (int64_t l = 0; l <= j; ++l) {
      double s = 0.0;
      for (int64_t i = 0; i < m; ++i) s += zat(Z, ld, i, l) * w1[i];
      out[l] = s;
    }
  }
}

// The reduction when the m x r block of Z is the leading part of the
// identity (1.0 on the diagonal, zeros of either sign elsewhere) and H_FF
// is finite: each sum then holds one product 1.0 times a value among
// zeros, so S(j, l) = H(idx[l], idx[j]) + 0.0 (a negative zero becomes
// 0.0), and the work vectors end as the sums leave them. False, with S
// and the work vectors untouched, when Z or H_FF is not of that kind.
bool reduceIdentity(int32_t kind, int32_t n, int32_t m, int32_t r, int32_t ld, const int32_t* idx, const double* H,
                    const double* Z, double* S, double* w1, double* w2) {
  for (int64_t i = 0; i < m; ++i) {
    const double* zi = Z + i * ld;
    for (int64_t j = 0; j < r; ++j) {
      if (zi[j] != (i == j ? 1.0 : 0.0)) return false;
    }
  }
  if (kind == 2) {
    for (int64_t i = 0; i < m; ++i) {
      if (!std::isfinite(H[idx[i]])) return false;
    }
    for (int64_t j = 0; j < r; ++j) {
      double* out = S + tri(j);
      for (int64_t l = 0; l < j; ++l) out[l] = 0.0;
      out[j] = H[idx[j]] + 0.0;
    }
    for (int64_t i = 0; i < m; ++i) w1[i] = H[idx[i]] * zat(Z, ld, i, r - 1);
    return true;
  }
  for (int64_t i = 0; i < m; ++i) {
    for (int64_t c = 0; c <= i; ++c) {
      if (!std::isfinite(H[znlppackpos(idx[i], idx[c])])) return false;
    }
  }
  for (int64_t j = 0; j < r; ++j) {
    double* out = S + tri(j);
    for (int64_t l = 0; l <= j; ++l) out[l] = H[znlppackpos(idx[l], idx[j])] + 0.0;
  }
  for (int64_t i = 0; i < m; ++i) w1[i] = H[znlppackpos(idx[i], idx[r - 1])] + 0.0;
  if (w2 != nullptr) {
    const int64_t v = idx[m - 1];
    for (int64_t c = 0; c < n; ++c) w2[c] = H[znlppackpos(v, c)];
  }
  return true;
}

// W(i, jj) = sum_c H(idx[i], idx[c]) Z(c, j0 + jj) for the jb columns of a
// block (W row stride kReduceBlock). Each sum runs over c in increasing
// order from 0.0, as the column-by-column form adds it; the row of H is
// unpacked into w2 when given, and gathered into g (m doubles) either way.
void freeRowProducts(int32_t n, int32_t m, int32_t ld, const int32_t* idx, const double* H, const double* Z,
                     int64_t j0, int64_t jb, double* W, double* g, double* w2) {
  for (int64_t i = 0; i < m; ++i) {
    const int64_t vi = idx[i];
    if (w2 != nullptr) {
      const double* row = H + tri(vi);
      for (int64_t c = 0; c <= vi; ++c) w2[c] = row[c];
      for (int64_t c = vi + 1; c < n; ++c) w2[c] = H[tri(c) + vi];
      for (int64_t c = 0; c < m; ++c) g[c] = w2[idx[c]];
    } else {
      for (int64_t c = 0; c < m; ++c) g[c] = H[znlppackpos(vi, idx[c])];
    }
    double* wi = W + i * kReduceBlock;
    int64_t jj = 0;
    for (; jj + 8 <= jb; jj += 8) {
      V2 a0 = {0.0, 0.0}, a1 = a0, a2 = a0, a3 = a0;
      const double* zc = Z + j0 + jj;
      for (int64_t c = 0; c < m; ++c, zc += ld) {
        const V2 h = {g[c], g[c]};
        V2 z0, z1, z2, z3;
        std::memcpy(&z0, zc, sizeof z0);
        std::memcpy(&z1, zc + 2, sizeof z1);
        std::memcpy(&z2, zc + 4, sizeof z2);
        std::memcpy(&z3, zc + 6, sizeof z3);
        a0 += h * z0;
        a1 += h * z1;
        a2 += h * z2;
        a3 += h * z3;
      }
      std::memcpy(wi + jj, &a0, sizeof a0);
      std::memcpy(wi + jj + 2, &a1, sizeof a1);
      std::memcpy(wi + jj + 4, &a2, sizeof a2);
      std::memcpy(wi + jj + 6, &a3, sizeof a3);
    }
    for (; jj < jb; ++jj) {
      double s = 0.0;
      for (int64_t c = 0; c < m; ++c) s += g[c] * zat(Z, ld, c, j0 + jj);
      wi[jj] = s;
    }
  }
}

// S(j, l) = sum_i Z(i, l) W(i, j - j0) for l <= j, j in [j0, j0 + jb): each
// sum runs over i in increasing order from 0.0, as the dot product of the
// column-by-column form does, so the blocking changes no value.
void reduceOuter(int32_t m, int32_t ld, const double* Z, const double* W, int64_t j0, int64_t jb, double* S) {
  for (int64_t jj = 0; jj < jb; ++jj) std::memset(S + tri(j0 + jj), 0, static_cast<size_t>(j0 + jj + 1) * sizeof(double));
  for (int64_t i = 0; i < m; ++i) {
    const double* zi = Z + i * ld;
    const double* wi = W + i * kReduceBlock;
    for (int64_t jj = 0; jj < jb; ++jj) zaddscaled(S + tri(j0 + jj), zi, wi[jj], j0 + jj + 1);
  }
}

}  // namespace

int32_t znlppacktrisolve(int32_t mode, int32_t p, double tol, const double* T, const double* b, double* x) {
  if (mode == 1) {
    for (int64_t k = 0; k < p; ++k) {
      const double* v = T + tri(k);
      if (std::fabs(v[0]) <= tol) return 1;
      double s = b[k];
      const int64_t base = p - 1 - k;
      for (int64_t j = 1; j <= k; ++j) s -= v[j] * x[base + j];
      x[base] = s / v[0];
    }
    return 0;
  }
  for (int64_t k = int64_t{p} - 1; k >= 0; --k) {
    const double piv = T[tri(k)];
    if (std::fabs(piv) <= tol) return static_cast<int32_t>(k + 1);
    double s = b[p - 1 - k];
    for (int64_t c = k + 1; c < p; ++c) s -= T[tri(c) + (c - k)] * x[c];
    x[k] = s / piv;
  }
  return 0;
}

void znlppackprod(int32_t m, const int32_t* idx, const double* A, const double* x, double* y) {
  if (m <= 0) return;
  if (idx == nullptr) {
    for (int64_t i = 0; i < m; ++i) {
      const double* row = A + tri(i);
      const double xi = x[i];
      double s = row[i] * xi;
      for (int64_t j = 0; j < i; ++j) {
        s += row[j] * x[j];
        y[j] += row[j] * xi;
      }
      y[i] = s;
    }
    return;
  }
  for (int64_t r = 0; r < m; ++r) {
    const int64_t vr = idx[r];
    double s = 0.0;
    for (int64_t c = 0; c < m; ++c) s += A[znlppackpos(vr, idx[c])] * x[c];
    y[r] = s;
  }
}

void znlppackedit(int32_t op, int32_t n, int32_t k, const int32_t* flags, const double* value, double* A) {
  switch (op) {
    case 1:
      deleteVar(n, k, A);
      return;
    case 3: {
      int64_t out = 0;
      for (int64_t i = 0; i < n; ++i) {
        if (flags[i] != 0) continue;
        const double* row = A + tri(i);
        for (int64_t j = 0; j <= i; ++j) {
          if (flags[j] == 0) A[out++] = row[j];
        }
      }
      return;
    }
    case 2: {
      int32_t pos, count;
      flagPlace(n, k, flags, &pos, &count);
      deleteVar(int64_t{count} + 1, pos, A);
      return;
    }
    case 4: {
      int32_t pos, count;
      flagPlace(n, k, flags, &pos, &count);
      const int64_t order = int64_t{count} + 1;
      for (int64_t j = 0; j < order; ++j) A[znlppackpos(pos, j)] = 0.0;
      A[tri(pos) + pos] = *value;
      return;
    }
    case 5: {
      int32_t pos, count;
      flagPlace(n, k, flags, &pos, &count);
      insertVar(count, pos, *value, A);
      return;
    }
    default:
      return;
  }
}

void znlppackreduce(int32_t kind, int32_t n, int32_t m, int32_t r, int32_t ld, const int32_t* idx, const double* H,
                    const double* Z, double* S, double* w1, double* w2) {
  if (r <= 0) return;
  if (m <= 0) {
    std::memset(S, 0, static_cast<size_t>(tri(r)) * sizeof(double));
    return;
  }
  if (kind != 2 && r == 1) {
    double s = 0.0;
    for (int64_t i = 0; i < m; ++i) {
      const double zi = zat(Z, ld, i, 0);
      const int64_t vi = idx[i];
      s += zi * zi * H[tri(vi) + vi];
      double t = 0.0;
      for (int64_t c = 0; c < i; ++c) t += zat(Z, ld, c, 0) * H[znlppackpos(vi, idx[c])];
      s += 2.0 * zi * t;
    }
    S[0] = s;
    return;
  }
  // A result that shares storage with H is formed column by column, as the
  // columns of S written so far are not read again.
  const auto h0 = reinterpret_cast<uintptr_t>(H), s0 = reinterpret_cast<uintptr_t>(S);
  const bool shared = s0 < h0 + sizeof(double) * static_cast<uint64_t>(kind == 2 ? int64_t{n} : tri(n)) &&
                      h0 < s0 + sizeof(double) * static_cast<uint64_t>(tri(r));
  if (!shared && reduceIdentity(kind, n, m, r, ld, idx, H, Z, S, w1, w2)) return;
  double* block = shared ? nullptr : new (std::nothrow) double[static_cast<size_t>(m) * kReduceBlock];
  if (block == nullptr) {
    reduceByColumns(kind, n, m, r, ld, idx, H, Z, S, w1, w2);
    return;
  }
  for (int64_t j0 = 0; j0 < r; j0 += kReduceBlock) {
    const int64_t jb = std::min<int64_t>(kReduceBlock, r - j0);
    if (kind == 2) {
      for (int64_t i = 0; i < m; ++i) {
        const double h = H[idx[i]];
        for (int64_t jj = 0; jj < jb; ++jj) block[i * kReduceBlock + jj] = h * zat(Z, ld, i, j0 + jj);
      }
    } else {
      freeRowProducts(n, m, ld, idx, H, Z, j0, jb, block, w1, w2);
    }
    reduceOuter(m, ld, Z, block, j0, jb, S);
  }
  // The work vectors end as the column-by-column form leaves them: w1 holds
  // H_FF Z_{r-1} (its diagonal form with kind 2).
  for (int64_t i = 0; i < m; ++i) w1[i] = block[i * kReduceBlock + (r - 1) % kReduceBlock];
  delete[] block;
}

void znlppackproj(int32_t kind, int32_t n, int32_t m, int32_t* idx, double* A, double* B, double* w1, double* w2) {
  (void)w2;
  if (kind == 2) {
    std::memcpy(w1, A, static_cast<size_t>(n > 0 ? n : 0) * sizeof(double));
    if (m <= 0) return;
    std::memset(B, 0, static_cast<size_t>(tri(m)) * sizeof(double));
    for (int64_t r = 0; r < m; ++r) B[tri(r) + r] = w1[idx[r]];
    return;
  }
  if (B != A) {
    for (int64_t r = 0; r < m; ++r) {
      double* out = B + tri(r);
      const int64_t vr = idx[r];
      for (int64_t s = 0; s <= r; ++s) out[s] = A[znlppackpos(vr, idx[s])];
    }
    return;
  }
  // In place: check the permutation first (nothing moves when it is not
  // one), then permute along its cycles by pairwise exchanges.
  if (!walkPermutation(n, idx, false, A)) znlpabort(HK_END_INTERNAL);
  walkPermutation(n, idx, true, A);
}

void znlppackreddiag(int32_t m, int32_t r, int32_t ld, const int32_t* idx, double* H, const double* Z, double* w) {
  if (r <= 0) return;
  if (m <= 0) {
    std::memset(H, 0, static_cast<size_t>(tri(r)) * sizeof(double));
    return;
  }
  for (int64_t i = 0; i < m; ++i) w[i] = H[tri(idx[i]) + idx[i]];
  for (int64_t j = 0; j < r; ++j) {
    double* out = H + tri(j);
    for (int64_t l = 0; l <= j; ++l) {
      double s = 0.0;
      for (int64_t i = 0; i < m; ++i) s += w[i] * zat(Z, ld, i, l) * zat(Z, ld, i, j);
      out[l] = s;
    }
  }
}

void znlphessprodalt(NlpState* state, int32_t hcase, int32_t n, const int32_t* idx, const double* A, const double* x,
                     double* y) {
  if (hcase == 1) {
    // The sparse storage's structure is the state's; idx is its free map.
    znlpspsymv(idx, n, state->hessIdx, A, x, y);
    return;
  }
  if (hcase == 2) {
    for (int64_t i = 0; i < n; ++i) y[i] = A[idx != nullptr ? idx[i] : i] * x[i];
    return;
  }
  znlppackprod(n, idx, A, x, y);
}

void znlppackbackproj(int32_t m, int32_t r, int32_t ld, const int32_t* idx, const double* A, const double* Z,
                      double* S, double* w) {
  if (m <= 0 || r <= 0) return;
  for (int64_t s = 0; s < m; ++s) {
    // w = A Z_s' (r values), Z_s the row of free position s.
    if (r == 1) {
      w[0] = A[0] * zat(Z, ld, s, 0);
    } else {
      znlppackprod(r, nullptr, A, Z + s * ld, w);
    }
    for (int64_t i = s; i < m; ++i) {
      double v = 0.0;
      for (int64_t l = 0; l < r; ++l) v += zat(Z, ld, i, l) * w[l];
      S[znlppackpos(idx[i], idx[s])] = v;
    }
  }
}

void znlppackcongr(int32_t mode, int32_t n, int32_t k, int32_t ld, const double* A, const double* Z, double* S,
                   double* w) {
  if (n <= 0 || k <= 0) return;
  const bool add = mode == 1 || mode == 3;
  if (mode == 0 || mode == 1) {
    // S(j, l) = Z_l' A Z_j, Z_j column j of Z (n values, stride ld).
    for (int64_t j = 0; j < k; ++j) {
      for (int64_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (int64_t c = 0; c < n; ++c) s += A[znlppackpos(i, c)] * zat(Z, ld, c, j);
        w[i] = s;
      }
      for (int64_t l = 0; l <= j; ++l) {
        double s = 0.0;
        for (int64_t i = 0; i < n; ++i) s += zat(Z, ld, i, l) * w[i];
        double& out = S[tri(j) + l];
        out = add ? out + s : s;
      }
    }
    return;
  }
  // S(i, s) = Z_i A Z_s', Z_i row i of Z (k values).
  for (int64_t s = 0; s < n; ++s) {
    if (k == 1) {
      w[0] = A[0] * zat(Z, ld, s, 0);
    } else {
      znlppackprod(k, nullptr, A, Z + s * ld, w);
    }
    for (int64_t i = s; i < n; ++i) {
      double v = 0.0;
      for (int64_t l = 0; l < k; ++l) v += zat(Z, ld, i, l) * w[l];
      double& out = S[tri(i) + s];
      out = add ? out + v : v;
    }
  }
}

void znlppacktriple(int32_t add, int32_t n, const double* A, const double* B, double* S) {
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j <= i; ++j) {
      double v = 0.0;
      for (int64_t t = 0; t < n; ++t) {
        double bat = 0.0;  // (B A)(i, t)
        for (int64_t s = 0; s < n; ++s) bat += B[znlppackpos(i, s)] * A[znlppackpos(s, t)];
        v += bat * B[znlppackpos(t, j)];
      }
      double& out = S[tri(i) + j];
      out = add != 0 ? out + v : v;
    }
  }
}
