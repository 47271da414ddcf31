/*
 * Builds, factors and applies an upper triangular factor stored by rows in factor order. A pattern
 * routine must run first, because loading and factoring only fill places that the sorted pattern
 * already has. The factorizations then overwrite the loaded values and leave reciprocal pivots on
 * the diagonal, so solves multiply by them and products divide. The unsymmetric form keeps a
 * second block of off-diagonal values, as far behind the first as there are off-diagonal entries.
 * The derivative sweeps at the end read a finished factor and work on arrays laid out in its
 * pattern.
 */
#include "nlp/hessian/zspupper.h"

#include <cmath>

#include "nlp/hessian/zspkernels.h"
#include "nlp/support/zmisserr.h"
#include "nlp/support/zvecblas.h"
#include "support/numeric/zsafeblas.h"

namespace {

void internalError() { (void)zmisserr(3); }

inline bool isFree(const int32_t* mask, int32_t k) { return mask == nullptr || mask[k] >= 0; }

// Ascending order matters beyond tidiness: zspfind expects sorted rows, and the factorizations
// walk each row with a pointer that only moves forward.
void shellSort(int32_t* a, int32_t len) {
  for (int32_t gap = len / 2; gap >= 1; gap /= 2)
    for (int32_t i = gap; i < len; ++i) {
      const int32_t v = a[i];
      int32_t m = i;
      while (m >= gap && a[m - gap] > v) {
        a[m] = a[m - gap];
        m -= gap;
      }
      a[m] = v;
    }
}

// Stores into entry (row min, column max) of the upper factor; false when
// it has no place.
double* upperCell(const int32_t* uIdx, double* uVal, int32_t s, int32_t t) {
  const int32_t r = s < t ? s : t, c = s < t ? t : s;
  const int32_t p = zspfind(uIdx, r, c);
  return p >= 0 ? uVal + p : nullptr;
}

// Z(p, q), p <= q, in the pattern: the diagonal at p, 0 when absent.
inline double patternAt(const int32_t* idx, const double* v, int32_t p, int32_t q) {
  if (p == q) return v[p];
  const int32_t e = zspfind(idx, p, q);
  return e >= 0 ? v[e] : 0.0;
}

// Writable counterpart of patternAt: null instead of 0 for a pair without a place, so the caller
// decides whether that is an error.
inline double* patternCell(const int32_t* idx, double* v, int32_t p, int32_t q) {
  if (p == q) return v + p;
  const int32_t e = zspfind(idx, p, q);
  return e >= 0 ? v + e : nullptr;
}

// Row-pointer factorization shared by the plain and masked Cholesky.
int32_t cholRows(const int32_t* mask, bool stopAtFirst, int32_t n, double tol, const int32_t* uIdx, int32_t* ptr,
                 double* uVal, double* w) {
  // Row k is gathered into the dense vector w, reduced by each earlier row that has an entry in
  // column k, scaled and stored back. For the matrix with diagonal 4, 5 and off-diagonal 2, row 0
  // gets pivot 4, reciprocal 0.5 and entry 1; row 1 then gets pivot 5 - 1 * 1 = 4 and reciprocal
  // 0.5.
  for (int32_t i = 0; i < n; ++i) {
    ptr[i] = 0;
    w[i] = 0.0;
  }
  int32_t code = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (!isFree(mask, k)) continue;
    for (int32_t p = uIdx[k]; p < uIdx[k + 1]; ++p) w[uIdx[p]] = uVal[p];
    w[k] = uVal[k];
    for (int32_t i = 0; i < k; ++i) {
      if (!isFree(mask, i)) continue;
      // ptr[i] is the offset in row i of the first column not yet passed. Since k only grows, the
      // scan resumes there instead of starting over.
      int32_t p = uIdx[i] + ptr[i];
      const int32_t pe = uIdx[i + 1];
      while (p < pe && uIdx[p] < k) ++p;
      ptr[i] = p - uIdx[i];
      if (p >= pe || uIdx[p] != k) continue;
      const double u = uVal[p];
      w[k] -= u * u;
      ++ptr[i];
      // The pattern includes the fill, so each column touched here also belongs to row k and is
      // cleared from w when that row is stored.
      for (int32_t q = p + 1; q < pe; ++q)
        if (isFree(mask, uIdx[q])) w[uIdx[q]] -= uVal[q] * u;
    }
    const double d = w[k];
    double r = 0.0;
    if (d > tol) {
      r = 1.0 / std::sqrt(d);
    } else {
      // The masked factorization gives up at the first pivot not above tol. Row k and the rows
      // after it are then not factored, and w still holds row k.
      if (stopAtFirst) return k + 1;
      // The first pivot below -tol fixes the code; until then the latest small pivot replaces
      // earlier ones. A small pivot at k = 1 followed by a negative one at k = 3 gives 2, then -4,
      // which stays.
      if (code >= 0) code = d < -tol ? -(k + 1) : k + 1;
    }
    // A failed pivot stores 0, which also zeroes the row's free entries below, so the row takes no
    // part in later rows and solves return 0 at its position.
    uVal[k] = r;
    for (int32_t p = uIdx[k]; p < uIdx[k + 1]; ++p) {
      const int32_t j = uIdx[p];
      // Entries in fixed columns keep the value they had, but their slot in w must still be
      // cleared for the next row.
      uVal[p] = isFree(mask, j) ? r * w[j] : uVal[p];
      w[j] = 0.0;
    }
    w[k] = 0.0;
  }
  return code;
}

// The forward pass U' y = b (column-oriented) and the backward U x = y.
void upperForward(int32_t n, const int32_t* mask, const int32_t* uIdx, const double* uVal, double* x, bool skipZero,
                  const char* signFlag) {
  // Row i of U is column i of U', so a finished component is subtracted at once from the later
  // ones it affects. With a mask, x is addressed through the reduced indices.
  for (int32_t i = 0; i < n; ++i) {
    if (!isFree(mask, i)) continue;
    double& xi = x[mask != nullptr ? mask[i] : i];
    if (skipZero && xi == 0.0) continue;
    xi *= uVal[i];
    const double v = xi;
    for (int32_t p = uIdx[i]; p < uIdx[i + 1]; ++p) {
      const int32_t j = uIdx[p];
      if (isFree(mask, j)) x[mask != nullptr ? mask[j] : j] -= uVal[p] * v;
    }
    // The flip comes after the updates, which need the unflipped value v. It applies the inverse
    // of the diagonal of signs between the two triangular solves.
    if (signFlag != nullptr && signFlag[i] == '1') xi = -xi;
  }
}

// Runs from the last row up, because row k needs the components after k in their final form. A
// zero stored diagonal yields a zero component.
void upperBackward(int32_t n, const int32_t* mask, const int32_t* uIdx, const double* uVal, double* x) {
  for (int32_t k = n - 1; k >= 0; --k) {
    if (!isFree(mask, k)) continue;
    double s = x[mask != nullptr ? mask[k] : k];
    for (int32_t p = uIdx[k]; p < uIdx[k + 1]; ++p) {
      const int32_t j = uIdx[p];
      if (isFree(mask, j)) s -= uVal[p] * x[mask != nullptr ? mask[j] : j];
    }
    x[mask != nullptr ? mask[k] : k] = s * uVal[k];
  }
}

// Runs pass on x in factor order and then restores the order. gatherFirst fits a map of the varAt
// kind, its absence one of the posOf kind; the second call uses the opposite direction and so
// undoes the first. With posOf = 2, 0, 1 the vector a, b, c becomes b, c, a for the pass. If the
// map is refused, pass does not run.
template <typename Pass>
void withMap(int32_t n, int32_t* map, double* x, bool gatherFirst, Pass pass) {
  if (n < 1) return;
  if (map != nullptr && n >= 2) {
    if (!zspapplymap(n, map, x, !gatherFirst)) return;
    pass();
    zspapplymap(n, map, x, gatherFirst);
    return;
  }
  pass();
}

// The product pass w_k = w_k / val[k] + sum_i F(k,i) w_i over the rows.
void rowPass(int32_t n, const int32_t* fIdx, const double* fVal, double* w, bool ascending) {
  // Works in place, so the direction must suit the triangle: ascending for an upper factor, whose
  // row k reads components not yet replaced, descending for a lower one. The division undoes the
  // stored reciprocal, so the factor must have no zero diagonal.
  for (int32_t s = 0; s < n; ++s) {
    const int32_t k = ascending ? s : n - 1 - s;
    double sum = 0.0;
    for (int32_t p = fIdx[k]; p < fIdx[k + 1]; ++p) sum += fVal[p] * w[fIdx[p]];
    w[k] = w[k] / fVal[k] + sum;
  }
}

// Computes r = b - A x and returns znorm2 of r over the square root of n, or 0 for n < 1. x is
// still read after r is written, so the two must not overlap.
double residual(int32_t n, const int32_t* aIdx, const double* aVal, const double* x, const double* b, double* r,
                bool twoBlock) {
  if (n < 1) return 0.0;
  const int32_t nnz = aIdx[n] - aIdx[0];
  for (int32_t i = 0; i < n; ++i) r[i] = b[i] - aVal[i] * x[i];
  for (int32_t i = 0; i < n; ++i)
    for (int32_t p = aIdx[i]; p < aIdx[i + 1]; ++p) {
      const int32_t j = aIdx[p];
      r[i] -= aVal[p] * x[j];
      // The mirrored entry comes from the second block when there is one, otherwise from the same
      // value.
      r[j] -= (twoBlock ? aVal[p + nnz] : aVal[p]) * x[i];
    }
  return znorm2(n, 1, r) / std::sqrt(static_cast<double>(n));
}

// Reverse sweep through the factorization: Z enters as derivatives with respect to the entries of
// U (the true diagonal, not its reciprocal) and leaves as derivatives with respect to the matrix
// entries. It undoes the steps from row last back to 0, because row k needs the finished values of
// the later rows it updated. For a 1 x 1 matrix 4, dk is 0.5 and Z = 1 becomes 0.25, the slope of
// the square root at 4.
void adjoint(int32_t last, double tol, const int32_t* uIdx, const double* uVal, double* Z, const char* signFlag) {
  for (int32_t k = last; k >= 0; --k) {
    const bool flagged = signFlag != nullptr && signFlag[k] == '1';
    const double dk = uVal[k];
    // dk is a reciprocal, so tol is a bound on 1/U(k,k) here; a failed pivot's 0 is skipped for
    // positive tol and its row of Z stays unscaled.
    if (!flagged && dk < tol) continue;
    const double scale = flagged ? -dk : dk;
    const int32_t b = uIdx[k], e = uIdx[k + 1];
    for (int32_t a = b; a < e; ++a)
      for (int32_t c = a; c < e; ++c) {
        const int32_t p = uIdx[a], q = uIdx[c];
        double z = patternAt(uIdx, Z, p, q);
        if (z == 0.0) continue;
        if (flagged) z = -z;
        Z[c] -= uVal[a] * z;
        Z[a] -= uVal[c] * z;
      }
    // Each Z[a] is scaled before it enters Z[k], since the diagonal term uses the scaled value.
    for (int32_t a = b; a < e; ++a) {
      Z[a] *= scale;
      if (flagged) {
        Z[k] += uVal[a] * Z[a];
      } else {
        Z[k] -= uVal[a] * Z[a];
      }
    }
    Z[k] *= 0.5 * scale;
  }
}

// Forward sweep: D enters as a change of the matrix and leaves as the matching change of U. Z is
// the result of the reverse sweep and is only read. G collects the terms that come from the change
// of U itself; without sign flags, a reverse sweep over G then gives the change of Z.
void tangent(int32_t n, double tol, const int32_t* uIdx, const double* uVal, const double* Z, double* D, double* G,
             const char* signFlag) {
  for (int32_t k = 0; k < n; ++k) {
    const bool flagged = signFlag != nullptr && signFlag[k] == '1';
    const double dk = uVal[k];
    if (!flagged && dk < tol) continue;
    const double sk = flagged ? -1.0 : 1.0;
    const int32_t b = uIdx[k], e = uIdx[k + 1];
    // Derivative of the square root: matrix entry 4 changing by 1 gives 0.5 * 0.5 * 1 = 0.25. It
    // must come first, as the rest of the row uses the new D[k].
    D[k] = sk * 0.5 * dk * D[k];
    G[k] = -2.0 * D[k] * Z[k];
    for (int32_t a = b; a < e; ++a) {
      D[a] = (sk * D[a] - D[k] * uVal[a]) * dk;
      // G[a] is set only for a nonzero Z[a]; otherwise the pair loop subtracts from whatever the
      // caller left there.
      if (Z[a] != 0.0) {
        G[a] = -D[k] * Z[a];
        G[k] -= D[a] * Z[a];
      }
    }
    for (int32_t a = b; a < e; ++a)
      for (int32_t c = a; c < e; ++c) {
        const int32_t p = uIdx[a], q = uIdx[c];
        double* cell = patternCell(uIdx, D, p, q);
        const double delta = uVal[a] * D[c] + D[a] * uVal[c];
        // A change that has no place in the pattern is reported unless it is zero; it is never
        // written elsewhere.
        if (cell != nullptr) {
          *cell -= sk * delta;
        } else if (delta != 0.0) {
          internalError();
        }
        const double z = patternAt(uIdx, Z, p, q);
        if (z != 0.0) {
          G[a] -= D[c] * z;
          G[c] -= D[a] * z;
        }
      }
  }
}

}  // namespace

// Two passes over the elimination lists: the first counts the neighbours placed after k to fix the
// row starts, the second stores and sorts them. Walks end by listLen, not by an end mark. *size
// changes only on success.
int32_t znlpsppatternu(int32_t n, int32_t* size, const int32_t* varAt, const int32_t* posOf,
                       const int32_t* listLen, const int32_t* listHead, const int32_t* listNode,
                       const int32_t* listNext, int32_t* uIdx) {
  const int32_t room = *size;
  if (room < n + 1) return 1;
  for (int32_t k = 0; k <= n; ++k) uIdx[k] = 0;
  uIdx[0] = n + 1;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t u = varAt[k];
    int32_t len = 0, p = listHead[u];
    for (int32_t c = 0; c < listLen[u]; ++c, p = listNext[p])
      if (posOf[listNode[p]] > k) ++len;
    uIdx[k + 1] = uIdx[k] + len;
  }
  for (int32_t k = 0; k < n; ++k) {
    const int32_t u = varAt[k];
    int32_t at = uIdx[k], p = listHead[u];
    for (int32_t c = 0; c < listLen[u]; ++c, p = listNext[p]) {
      const int32_t t = posOf[listNode[p]];
      if (t <= k) continue;
      // The starts are already written when the room turns out too small, so uIdx is not usable
      // after a result of 1.
      if (at >= room) return 1;
      uIdx[at++] = t;
    }
    shellSort(uIdx + uIdx[k], uIdx[k + 1] - uIdx[k]);
  }
  *size = uIdx[n];
  return 0;
}

// Finds the same kind of pattern without elimination lists, from A and the order alone, and fills
// posOf as the inverse of varAt. Row k needs the finished rows before it. buf collects the
// distinct later positions of one row, fewer than n of them.
int32_t znlpspsymbolic(int32_t n, int32_t* size, const int32_t* aIdx, const int32_t* varAt, int32_t* posOf,
                       int32_t* buf, int32_t* uIdx) {
  const int32_t room = *size;
  if (room < n + 1) return 1;
  for (int32_t k = 0; k < n; ++k) {
    if (varAt[k] < 0 || varAt[k] >= n) {
      internalError();
      return 1;
    }
    posOf[varAt[k]] = k;
  }
  uIdx[0] = n + 1;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t u = varAt[k];
    int32_t len = 0;
    const auto add = [&](int32_t q) {
      for (int32_t i = 0; i < len; ++i)
        if (buf[i] == q) return;
      buf[len++] = q;
    };
    for (int32_t p = aIdx[u]; p < aIdx[u + 1]; ++p)
      if (posOf[aIdx[p]] > k) add(posOf[aIdx[p]]);
    // A pair is stored in only one of its two rows, so the rows of later variables are searched
    // for u as well.
    for (int32_t q = k + 1; q < n; ++q) {
      const int32_t v = varAt[q];
      for (int32_t p = aIdx[v]; p < aIdx[v + 1]; ++p)
        if (aIdx[p] == u) {
          add(q);
          break;
        }
    }
    // The merge below inserts in order and relies on buf being sorted.
    shellSort(buf, len);
    // Fill: every earlier row that reaches column k brings its later columns.
    for (int32_t i = 0; i < k; ++i) {
      // For example, if row 0 holds columns 1 and 2, it reaches column 1 and puts column 2 into
      // row 1 even when A has no entry there.
      bool reaches = false;
      for (int32_t p = uIdx[i]; p < uIdx[i + 1]; ++p) {
        const int32_t c = uIdx[p];
        if (c < k) continue;
        if (c == k) {
          reaches = true;
          continue;
        }
        // Columns ascend, so one beyond k before k was seen means that row i has no entry in
        // column k.
        if (!reaches) break;
        int32_t at = 0;
        while (at < len && buf[at] < c) ++at;
        if (at < len && buf[at] == c) continue;
        for (int32_t m = len; m > at; --m) buf[m] = buf[m - 1];
        buf[at] = c;
        ++len;
      }
    }
    if (uIdx[k] + len > room) return 1;
    for (int32_t i = 0; i < len; ++i) uIdx[uIdx[k] + i] = buf[i];
    uIdx[k + 1] = uIdx[k] + len;
  }
  *size = uIdx[n];
  return 0;
}

// Clears the factor's values and copies A into their permuted places. Mode 0 loads two blocks,
// mode 2 only the free variables, and any other mode one block for all variables.
void znlpsploadu(int32_t mode, const int32_t* freeIdx, int32_t* freeAtPos, int32_t n, const int32_t* aIdx,
                 const int32_t* uIdx, const int32_t* posOf, const double* aVal, double* uVal) {
  const int32_t nnzU = uIdx[n] - uIdx[0];
  const int32_t nnzA = aIdx[n] - aIdx[0];
  // Diagonal, one unused slot and one or two off-diagonal blocks: n = 3 with 3 entries clears 7
  // values, or 10 in mode 0.
  const int64_t len = static_cast<int64_t>(n) + (mode == 0 ? 2 : 1) * static_cast<int64_t>(nnzU) + 1;
  for (int64_t p = 0; p < len; ++p) uVal[p] = 0.0;
  const bool masked = mode == 2;
  // Carries the mask over to factor positions, which is the form the masked factorization and
  // solves read.
  if (masked)
    for (int32_t i = 0; i < n; ++i) freeAtPos[posOf[i]] = freeIdx[i];
  for (int32_t i = 0; i < n; ++i) {
    if (masked && freeIdx[i] < 0) continue;
    const int32_t s = posOf[i];
    uVal[s] = aVal[i];
    for (int32_t p = aIdx[i]; p < aIdx[i + 1]; ++p) {
      const int32_t j = aIdx[p];
      if (j < 0 || j >= n) {
        internalError();
        continue;
      }
      if (masked && freeIdx[j] < 0) continue;
      const int32_t t = posOf[j];
      double* cell = upperCell(uIdx, uVal, s, t);
      if (cell == nullptr) {
        // Every entry needs its place; nothing is written elsewhere.
        internalError();
        continue;
      }
      if (mode == 0) {
        const double first = aVal[p], second = aVal[p + nnzA];
        // The first value belongs to (i, j). If the order puts i after j, that entry falls below
        // the diagonal, so the two values change blocks.
        cell[0] = s < t ? first : second;
        cell[nnzU] = s < t ? second : first;
      } else {
        *cell = aVal[p];
      }
    }
  }
}

// With load 0, uVal must already hold the matrix in the factor's pattern. ptr and w are work
// arrays of n, reset on entry.
int32_t znlpspcholfactu(int32_t load, int32_t n, double tol, const int32_t* aIdx, const int32_t* uIdx,
                        const int32_t* posOf, int32_t* ptr, const double* aVal, double* uVal, double* w) {
  if (load != 0) znlpsploadu(1, nullptr, nullptr, n, aIdx, uIdx, posOf, aVal, uVal);
  return cholRows(nullptr, false, n, tol, uIdx, ptr, uVal, w);
}

// With load 0, freeAtPos must already match the free set, because only loading rebuilds it.
int32_t znlpspcholfactum(int32_t load, const int32_t* freeIdx, int32_t* freeAtPos, int32_t n, double tol,
                         const int32_t* aIdx, const int32_t* uIdx, const int32_t* posOf, int32_t* ptr,
                         const double* aVal, double* uVal, double* w) {
  if (load != 0) znlpsploadu(2, freeIdx, freeAtPos, n, aIdx, uIdx, posOf, aVal, uVal);
  return cholRows(freeAtPos, true, n, tol, uIdx, ptr, uVal, w);
}

// Factors into a unit lower L and an upper U without row exchanges. The first block receives U by
// rows, the second L by columns, and the diagonal 1/U(k,k). For rows (2, 4) and (1, 5): U(0,1) =
// 4, L(1,0) = 1/2, and the next pivot is 5 - 4 * 0.5 = 3.
int32_t znlpsplufact(int32_t load, int32_t n, double tol, const int32_t* aIdx, const int32_t* uIdx,
                     const int32_t* posOf, int32_t* ptr, const double* aVal, double* uVal, double* wL, double* wU) {
  if (load != 0) znlpsploadu(0, nullptr, nullptr, n, aIdx, uIdx, posOf, aVal, uVal);
  const int32_t nnz = uIdx[n] - uIdx[0];
  for (int32_t i = 0; i < n; ++i) {
    ptr[i] = 0;
    wL[i] = wU[i] = 0.0;
  }
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t p = uIdx[k]; p < uIdx[k + 1]; ++p) {
      wU[uIdx[p]] = uVal[p];
      wL[uIdx[p]] = uVal[p + nnz];
    }
    double d = uVal[k];
    for (int32_t i = 0; i < k; ++i) {
      int32_t p = uIdx[i] + ptr[i];
      const int32_t pe = uIdx[i + 1];
      while (p < pe && uIdx[p] < k) ++p;
      ptr[i] = p - uIdx[i];
      if (p >= pe || uIdx[p] != k) continue;
      const double u = uVal[p], l = uVal[p + nnz];
      d -= u * l;
      ++ptr[i];
      for (int32_t q = p + 1; q < pe; ++q) {
        // U(i,j) pairs with L(k,i) and L(j,i) with U(i,k), hence the crossed factors l and u.
        wU[uIdx[q]] -= uVal[q] * l;
        wL[uIdx[q]] -= uVal[q + nnz] * u;
      }
    }
    // Stops at the first pivot within tol of zero. Rows before k are finished, while wL and wU
    // still hold parts of row k.
    if (std::fabs(d) <= tol) return k + 1;
    uVal[k] = 1.0 / d;
    for (int32_t p = uIdx[k]; p < uIdx[k + 1]; ++p) {
      const int32_t j = uIdx[p];
      uVal[p] = wU[j];
      uVal[p + nnz] = wL[j] / d;
      wU[j] = wL[j] = 0.0;
    }
  }
  return 0;
}

// Factors A as U' S U with S a diagonal of signs, '1' in signFlag marking -1. Unlike cholRows it
// pushes each finished row into the later rows at once, so no work vector is needed.
int32_t znlpspsignfact(int32_t load, int32_t n, double tol, const int32_t* aIdx, const int32_t* uIdx,
                       const int32_t* posOf, const double* aVal, double* uVal, char* signFlag) {
  for (int32_t k = 0; k < n; ++k) signFlag[k] = '0';
  if (load != 0) znlpsploadu(1, nullptr, nullptr, n, aIdx, uIdx, posOf, aVal, uVal);
  int32_t result = 0;
  for (int32_t k = 0; k < n; ++k) {
    const double d = uVal[k];
    const int32_t b = uIdx[k], len = uIdx[k + 1] - b;
    bool negative = false;
    if (d < -tol) {
      const double r = 1.0 / std::sqrt(-d);
      uVal[k] = r;
      signFlag[k] = '1';
      // With pivot -4 and entry 2, r is 0.5 and the entry becomes -1. The later diagonal then
      // gains 1, which equals subtracting 2 * 2 / -4.
      zscalecopy(uVal + b, uVal + b, len, -r);
      result = -k;
      negative = true;
    } else if (d < tol) {
      // Clearing the row keeps a pivot near zero from feeding the later rows.
      uVal[k] = 0.0;
      for (int32_t p = b; p < b + len; ++p) uVal[p] = 0.0;
      result = k;
      continue;
    } else {
      const double r = 1.0 / std::sqrt(d);
      uVal[k] = r;
      zscalecopy(uVal + b, uVal + b, len, r);
    }
    for (int32_t a = b; a < b + len; ++a) {
      if (uVal[a] == 0.0) continue;
      for (int32_t c = a; c < b + len; ++c) {
        const double prod = uVal[a] * uVal[c];
        if (prod == 0.0) continue;
        // Updates go straight into the later rows, so each pair of columns in this row needs its
        // own place in the pattern.
        double* cell = patternCell(uIdx, uVal, uIdx[a], uIdx[c]);
        if (cell == nullptr) {
          internalError();
          continue;
        }
        *cell += negative ? prod : -prod;
      }
    }
  }
  return result;
}

void znlpsplusolve(int32_t n, int32_t* posOf, const int32_t* uIdx, const double* uVal, double* x) {
  const int32_t nnz = n > 0 ? uIdx[n] - uIdx[0] : 0;
  withMap(n, posOf, x, false, [&] {
    // L has a unit diagonal that is not stored, so the forward pass has no scaling; U's
    // reciprocals are used only in the backward pass.
    for (int32_t i = 0; i < n; ++i) {
      const double v = x[i];
      for (int32_t p = uIdx[i]; p < uIdx[i + 1]; ++p) x[uIdx[p]] -= uVal[p + nnz] * v;
    }
    upperBackward(n, nullptr, uIdx, uVal, x);
  });
}

void znlpspsolveu(int32_t n, int32_t* posOf, const int32_t* uIdx, const double* uVal, double* x) {
  withMap(n, posOf, x, false, [&] {
    upperForward(n, nullptr, uIdx, uVal, x, true, nullptr);
    upperBackward(n, nullptr, uIdx, uVal, x);
  });
}

// No map is applied: freeAtPos leads straight from a factor position to its place in the reduced
// vector.
void znlpspsolveum(int32_t n, const int32_t* freeAtPos, const int32_t* uIdx, const double* uVal, double* x) {
  upperForward(n, freeAtPos, uIdx, uVal, x, false, nullptr);
  upperBackward(n, freeAtPos, uIdx, uVal, x);
}

// Needs the signFlag written by znlpspsignfact for this same factor; only the forward pass uses
// it.
void znlpspsignsolve(int32_t n, int32_t* posOf, const int32_t* uIdx, const double* uVal, double* x,
                     const char* signFlag) {
  withMap(n, posOf, x, false, [&] {
    upperForward(n, nullptr, uIdx, uVal, x, true, signFlag);
    upperBackward(n, nullptr, uIdx, uVal, x);
  });
}

// Takes varAt where the full solves take posOf, so x is gathered into factor order first and
// scattered back after.
void znlpspfwdsolveu(int32_t n, int32_t* varAt, const int32_t* uIdx, const double* uVal, double* x) {
  withMap(n, varAt, x, true, [&] { upperForward(n, nullptr, uIdx, uVal, x, false, nullptr); });
}

void znlpspbacksolveu(int32_t n, int32_t* varAt, const int32_t* uIdx, const double* uVal, double* x) {
  withMap(n, varAt, x, true, [&] { upperBackward(n, nullptr, uIdx, uVal, x); });
}

void znlpspumul(int32_t n, int32_t* varAt, const int32_t* uIdx, const double* uVal, double* x) {
  withMap(n, varAt, x, true, [&] { rowPass(n, uIdx, uVal, x, true); });
}

// Expects a lower factor by rows, unlike znlpspumul; this is why the pass runs descending.
void znlpsplmul(int32_t n, int32_t* varAt, const int32_t* lIdx, const double* lVal, double* x) {
  withMap(n, varAt, x, true, [&] { rowPass(n, lIdx, lVal, x, false); });
}

void znlpspgemv(const int32_t* freeIdx, int32_t n, const int32_t* aIdx, const double* aVal, const double* x,
                double* y) {
  if (n < 1) return;
  const int32_t nnz = aIdx[n] - aIdx[0];
  for (int32_t i = 0; i < n; ++i) {
    // Only slots of free variables are cleared. y is zeroed before x is read, so they must not
    // overlap.
    if (freeIdx == nullptr) {
      y[i] = 0.0;
    } else if (freeIdx[i] >= 0) {
      y[freeIdx[i]] = 0.0;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    if (freeIdx != nullptr && freeIdx[i] < 0) continue;
    const int32_t mi = freeIdx != nullptr ? freeIdx[i] : i;
    y[mi] += aVal[i] * x[mi];
    for (int32_t p = aIdx[i]; p < aIdx[i + 1]; ++p) {
      const int32_t j = aIdx[p];
      if (freeIdx != nullptr && freeIdx[j] < 0) continue;
      const int32_t mj = freeIdx != nullptr ? freeIdx[j] : j;
      // One stored position serves both triangles: the first block for (i, j), the second for (j,
      // i).
      y[mi] += aVal[p] * x[mj];
      y[mj] += aVal[p + nnz] * x[mi];
    }
  }
}

double znlpspresid(int32_t n, const int32_t* aIdx, const double* aVal, const double* x, const double* b, double* r) {
  return residual(n, aIdx, aVal, x, b, r, false);
}

double znlpspresidu(int32_t n, const int32_t* aIdx, const double* aVal, const double* x, const double* b,
                    double* r) {
  return residual(n, aIdx, aVal, x, b, r, true);
}

// Forms X'AX for a symmetric A, with X stored by rows of stride ld. Only k <= j is written, packed
// row by row: m = 2 gives (0,0), (1,0), (1,1). w holds A times column j.
void znlpspxtax(int32_t n, int32_t m, int32_t ld, const int32_t* aIdx, const double* aVal, const double* X,
                double* T, double* w) {
  int64_t at = 0;
  const auto x = [&](int32_t i, int32_t j) { return X[static_cast<int64_t>(i) * ld + j]; };
  for (int32_t j = 0; j < m; ++j) {
    if (n < 1) {
      for (int32_t k = 0; k <= j; ++k) T[at++] = 0.0;
      continue;
    }
    for (int32_t i = 0; i < n; ++i) w[i] = aVal[i] * x(i, j);
    for (int32_t i = 0; i < n; ++i)
      for (int32_t p = aIdx[i]; p < aIdx[i + 1]; ++p) {
        const int32_t c = aIdx[p];
        w[i] += aVal[p] * x(c, j);
        w[c] += aVal[p] * x(i, j);
      }
    for (int32_t k = 0; k <= j; ++k) {
      double sum = 0.0;
      for (int32_t i = 0; i < n; ++i) sum += w[i] * x(i, k);
      T[at++] = sum;
    }
  }
}

void znlpspxtbx(int32_t n, int32_t m, int32_t ld, int32_t* varAt, const int32_t* fIdx, const double* fVal,
                const double* X, double* T, double* w) {
  int64_t at = 0;
  for (int32_t j = 0; j < m; ++j) {
    // Column j is read through varAt into factor order, leaving X itself unpermuted.
    for (int32_t k = 0; k < n; ++k) w[k] = X[static_cast<int64_t>(varAt != nullptr ? varAt[k] : k) * ld + j];
    rowPass(n, fIdx, fVal, w, true);
    rowPass(n, fIdx, fVal, w, false);
    // Returns w to the variables' order, so that it lines up with the rows of X in the products
    // below.
    if (varAt != nullptr && n >= 2) zspapplymap(n, varAt, w, true);
    for (int32_t k = 0; k <= j; ++k) {
      double s = 0.0;
      for (int32_t i = 0; i < n; ++i) s += w[i] * X[static_cast<int64_t>(i) * ld + k];
      T[at++] = s;
    }
  }
}

// last is an index, not a count: n - 1 covers the whole factor, and the diagonals of rows after a
// smaller last keep their given values.
void znlpsprevsweep(int32_t last, double tol, const int32_t* uIdx, const double* uVal, double* Z) {
  adjoint(last, tol, uIdx, uVal, Z, nullptr);
}

void znlpsprevsweeps(int32_t last, double tol, const int32_t* uIdx, const double* uVal, double* Z,
                     const char* signFlag) {
  adjoint(last, tol, uIdx, uVal, Z, signFlag);
}

void znlpspfwdsweep(int32_t n, double tol, const int32_t* uIdx, const double* uVal, const double* Z, double* D,
                    double* G) {
  tangent(n, tol, uIdx, uVal, Z, D, G, nullptr);
}

// signFlag must come from the factorization that produced uVal, because it decides the sign of
// each row's contribution.
void znlpspfwdsweeps(int32_t n, double tol, const int32_t* uIdx, const double* uVal, const double* Z, double* D,
                     double* G, const char* signFlag) {
  tangent(n, tol, uIdx, uVal, Z, D, G, signFlag);
}
