/*
 * Factors a sparse symmetric matrix and keeps the factor current as variables are freed or held.
 * Index arrays have row starts in places 0..n and column numbers behind them; value arrays use the
 * same places, with the diagonal at 0..n-1, and lVal stores the reciprocal of L's diagonal.
 * znlpspmindeg picks the order, znlpsppattern lays out L from its lists, then loading and cholesky
 * fill lVal for the solves and products. znlpspaddvar, followed by znlpspinsrot when later
 * positions are free, and znlpspdelvar change the factor in place. A negative mask entry takes a
 * position out of the work.
 */
#include "nlp/hessian/zspkernels.h"

#include <cmath>

#include "nlp/hessian/zrotation.h"
#include "nlp/support/zmisserr.h"

namespace {

// znlpspaddvar refuses a squared pivot up to kAddTiny and reports one below kAddNeg with a
// negative code. znlpspdelvar drops a value without a place in the pattern up to kDropFill.
constexpr double kAddTiny = 2.225073858507202e-302;
constexpr double kAddNeg = -1e-8;
constexpr double kDropFill = 1e-6;

void internalError() { (void)zmisserr(3); }

inline bool isFree(const int32_t* mask, int32_t k) { return mask == nullptr || mask[k] >= 0; }

// Stores a into L at (max(s,t), min(s,t)); an entry without a place is an
// internal error.
void placeEntry(const int32_t* lIdx, double* lVal, int32_t s, int32_t t, double a) {
  const int32_t row = s > t ? s : t, col = s > t ? t : s;
  const int32_t p = zspfind(lIdx, row, col);
  if (p < 0) {
    internalError();
    return;
  }
  lVal[p] = a;
}

// The load step over rows k0..k1-1, masked when freeIdx is given.
void loadStep(const int32_t* freeIdx, int32_t* freeAtPos, int32_t k0, int32_t k1, const int32_t* aIdx,
              const int32_t* lIdx, const int32_t* posOf, const double* aVal, double* lVal) {
  if (k1 <= k0) return;
  for (int32_t k = k0; k < k1; ++k) lVal[k] = 0.0;
  // Places that A does not fill must be 0 as well, because cholesky reads them as the starting
  // value of the fill.
  for (int32_t p = lIdx[k0]; p < lIdx[k1]; ++p) lVal[p] = 0.0;
  // The first k1 variables have to share the positions 0..k1-1 among themselves; a position
  // outside that range is reported and skipped.
  const int32_t n = k1;
  if (freeIdx != nullptr && freeAtPos != nullptr) {
    for (int32_t i = 0; i < k1; ++i) {
      const int32_t s = posOf[i];
      if (s < 0 || s >= n) {
        internalError();
        continue;
      }
      freeAtPos[s] = freeIdx[i];
    }
  }
  for (int32_t i = 0; i < k1; ++i) {
    if (freeIdx != nullptr && freeIdx[i] < 0) continue;
    const int32_t s = posOf[i];
    if (s < k0 || s >= n) {
      if (s < 0 || s >= n) internalError();
      continue;
    }
    lVal[s] = aVal[i];
    for (int32_t p = aIdx[i]; p < aIdx[i + 1]; ++p) {
      const int32_t j = aIdx[p];
      if (j < 0 || j >= n) {
        internalError();
        continue;
      }
      if (freeIdx != nullptr && freeIdx[j] < 0) continue;
      const int32_t t = posOf[j];
      if (t < 0 || t >= n) {
        internalError();
        continue;
      }
      if (t < k0) continue;
      placeEntry(lIdx, lVal, s, t, aVal[p]);
    }
  }
}

// Sum of L(i,h) L(k,h) over the columns h < i present in both rows (free
// columns only when masked), by a merge of the two sorted rows.
double rowDot(const int32_t* lIdx, const double* lVal, const int32_t* mask, int32_t i, int32_t k, int32_t kEnd) {
  // kEnd is the place of column i in row k, so the sum stops before L(k, i), which is still being
  // computed. The merge relies on ascending columns.
  int32_t p = lIdx[i], pe = lIdx[i + 1];
  int32_t q = lIdx[k];
  double dot = 0.0;
  while (p < pe && q < kEnd) {
    const int32_t a = lIdx[p], b = lIdx[q];
    if (a == b) {
      if (isFree(mask, a)) dot += lVal[p] * lVal[q];
      ++p;
      ++q;
    } else if (a < b) {
      ++p;
    } else {
      ++q;
    }
  }
  return dot;
}

// Factors row by row: the entries of row k are finished from left to right, then its diagonal
// follows. For the matrix (4, 2; 2, 5) lVal gets 0.5 for the first diagonal, 2 * 0.5 = 1 beside
// it, and 5 - 1 = 4 gives 0.5 for the second. A start k0 above 0 needs the rows before it factored
// already.
int32_t cholesky(const int32_t* mask, int32_t k0, int32_t k1, double tol, const int32_t* lIdx, double* lVal) {
  int32_t code = 0;
  for (int32_t k = k0; k < k1; ++k) {
    if (!isFree(mask, k)) continue;
    double d = lVal[k];
    const int32_t pb = lIdx[k], pe = lIdx[k + 1];
    if (pe > pb) {
      // Only the columns present in row k change it: the dot products of
      // the other earlier rows are not used.
      for (int32_t q = pb; q < pe; ++q) {
        const int32_t i = lIdx[q];
        if (!isFree(mask, i)) continue;
        const double dot = rowDot(lIdx, lVal, mask, i, k, q);
        lVal[q] = (lVal[q] - dot) * lVal[i];
      }
      for (int32_t q = pb; q < pe; ++q) {
        if (isFree(mask, lIdx[q])) d -= lVal[q] * lVal[q];
      }
    }
    if (d > tol) {
      lVal[k] = 1.0 / std::sqrt(d);
    } else {
      // With 0 stored, later entries of this column become 0 and the solves return 0 for the
      // component. A positive code may be replaced by a later failure while a negative one stays,
      // so the first clearly negative pivot is what gets reported if there is one.
      lVal[k] = 0.0;
      if (code >= 0) code = d < -tol ? -(k + 1) : k + 1;
    }
  }
  return code;
}

// Solves L y = x in place. With a mask, x is the reduced vector, and mask[k] says both whether
// position k takes part and where its component lies.
void forward(int32_t n, const int32_t* mask, const int32_t* lIdx, const double* lVal, double* x) {
  for (int32_t k = 0; k < n; ++k) {
    if (!isFree(mask, k)) continue;
    const int32_t xk = mask != nullptr ? mask[k] : k;
    double v = x[xk];
    for (int32_t p = lIdx[k]; p < lIdx[k + 1]; ++p) {
      const int32_t h = lIdx[p];
      if (!isFree(mask, h)) continue;
      v -= lVal[p] * x[mask != nullptr ? mask[h] : h];
    }
    x[xk] = v * lVal[k];
  }
}

// Solves L' z = x by columns of L': once component k is final, its multiples are taken from the
// earlier ones, so the rows of L suffice and no column access is needed.
void backward(int32_t n, const int32_t* mask, const int32_t* lIdx, const double* lVal, double* x) {
  for (int32_t k = n - 1; k >= 0; --k) {
    if (!isFree(mask, k)) continue;
    const int32_t xk = mask != nullptr ? mask[k] : k;
    const double v = x[xk] * lVal[k];
    x[xk] = v;
    for (int32_t p = lIdx[k]; p < lIdx[k + 1]; ++p) {
      const int32_t h = lIdx[p];
      if (!isFree(mask, h)) continue;
      x[mask != nullptr ? mask[h] : h] -= lVal[p] * v;
    }
  }
}

// Goes from the last row up because row k needs the input values at earlier positions. The stored
// diagonal is a reciprocal, hence the division, which needs it nonzero.
void lowerProduct(int32_t n, const int32_t* mask, const int32_t* lIdx, const double* lVal, double* x) {
  for (int32_t k = n - 1; k >= 0; --k) {
    if (!isFree(mask, k)) continue;
    const int32_t xk = mask != nullptr ? mask[k] : k;
    double sum = 0.0;
    for (int32_t p = lIdx[k]; p < lIdx[k + 1]; ++p) {
      const int32_t h = lIdx[p];
      if (!isFree(mask, h)) continue;
      sum += lVal[p] * x[mask != nullptr ? mask[h] : h];
    }
    x[xk] = x[xk] / lVal[k] + sum;
  }
}

// x = L' x in one pass over the rows: row r adds its entries times the
// input x_r into the earlier positions, which already hold their scaled
// input; then x_r itself is scaled. Every x_r is read before it changes.
void upperProduct(int32_t n, const int32_t* mask, const int32_t* lIdx, const double* lVal, double* x) {
  for (int32_t r = 0; r < n; ++r) {
    if (!isFree(mask, r)) continue;
    const int32_t xr = mask != nullptr ? mask[r] : r;
    const double v = x[xr];
    for (int32_t p = lIdx[r]; p < lIdx[r + 1]; ++p) {
      const int32_t h = lIdx[p];
      if (!isFree(mask, h)) continue;
      x[mask != nullptr ? mask[h] : h] += lVal[p] * v;
    }
    x[xr] = v / lVal[r];
  }
}

void rebuildMask(int32_t n, const int32_t* freeIdx, int32_t* freeAtPos, const int32_t* posOf) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t s = posOf[i];
    if (s < 0 || s >= n) {
      internalError();
      continue;
    }
    freeAtPos[s] = freeIdx[i];
  }
}

// The greatest free position after s, or s.
int32_t lastFree(int32_t n, int32_t s, const int32_t* freeAtPos) {
  for (int32_t t = n - 1; t > s; --t)
    if (freeAtPos[t] >= 0) return t;
  return s;
}

// Runs a pass in factor order. A masked call hands map on as the mask and x is reduced; otherwise
// map gives the variable at each position, and x is gathered through it, worked on and scattered
// back. A map with an entry out of range leaves x unchanged.
template <typename Pass>
void mapped(int32_t masked, int32_t n, int32_t* map, const int32_t* lIdx, const double* lVal, double* x, Pass pass) {
  if (n < 1) return;
  if (masked != 0) {
    pass(n, map, lIdx, lVal, x);
    return;
  }
  if (map != nullptr && n >= 2) {
    if (!zspapplymap(n, map, x, false)) return;
    pass(n, nullptr, lIdx, lVal, x);
    zspapplymap(n, map, x, true);
    return;
  }
  pass(n, nullptr, lIdx, lVal, x);
}

}  // namespace

// Follows the cycles of the permutation, so no second array is needed. For map (1, 2, 0) and x =
// (a, b, c), scattering gives (c, a, b) and gathering (b, c, a).
bool zspapplymap(int32_t n, int32_t* map, double* x, bool scatter) {
  if (map == nullptr || n < 2) return true;
  bool ok = true;
  for (int32_t i = 0; i < n; ++i) {
    if (map[i] < 0 || map[i] >= n) {
      internalError();
      ok = false;
    }
  }
  if (!ok) return false;
  // The mark -v - 1 is negative for v = 0 too and undoes itself when applied again. A visited
  // place regains its value, so the map is whole again at the end. Range errors returned before
  // this point, with map and x untouched.
  for (int32_t i = 0; i < n; ++i) map[i] = -map[i] - 1;
  for (int32_t i = 0; i < n; ++i) {
    if (map[i] >= 0) continue;
    map[i] = -map[i] - 1;
    if (scatter) {
      double carry = x[i];
      int32_t j = map[i];
      while (j != i && map[j] < 0) {
        const double t = x[j];
        x[j] = carry;
        carry = t;
        map[j] = -map[j] - 1;
        j = map[j];
      }
      if (j == i) x[i] = carry;
    } else {
      const double first = x[i];
      int32_t j = i, k = map[i];
      while (k != i && map[k] < 0) {
        x[j] = x[k];
        map[k] = -map[k] - 1;
        j = k;
        k = map[k];
      }
      x[j] = first;
    }
  }
  return true;
}

// Binary search in row k, which must be ascending; the result is a place in idx and in the value
// array that goes with it.
int32_t zspfind(const int32_t* idx, int32_t k, int32_t c) {
  int32_t lo = idx[k], hi = idx[k + 1] - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (idx[mid] == c) return mid;
    if (idx[mid] < c) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return -1;
}

void znlpspsymv(const int32_t* freeIdx, int32_t n, const int32_t* aIdx, const double* aVal, const double* x,
                double* y) {
  // A reduced y has one element per free variable: only those are cleared.
  for (int32_t i = 0; i < n; ++i) {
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
      if (j < 0 || j >= n) {
        internalError();
        continue;
      }
      if (freeIdx != nullptr && freeIdx[j] < 0) continue;
      const int32_t mj = freeIdx != nullptr ? freeIdx[j] : j;
      // An off-diagonal element is stored once but stands for (i, j) and (j, i), so it contributes
      // to both components.
      y[mi] += aVal[p] * x[mj];
      y[mj] += aVal[p] * x[mi];
    }
  }
}

int32_t znlpspmindeg(int32_t n, int32_t* size, const int32_t* aIdx, int32_t* varAt, int32_t* posOf,
                     int32_t* listLen, int32_t* listHead, int32_t* listNode, int32_t* listNext,
                     int32_t givenOrder) {
  if (n < 1) return 0;
  // Slot 0 stands for no node, so the usable slots are 1..cap-1. Too little room gives 1 while the
  // lists are built and -(step + 1) during the elimination, which is also the answer to a bad
  // entry in a given order.
  const int32_t cap = *size;
  for (int32_t i = 0; i < n; ++i) {
    listLen[i] = 0;
    listHead[i] = 0;
    posOf[i] = -1;
  }
  int32_t used = 0;  // slots 1..used are taken
  // The adjacency lists: for node j its stored columns, then every row that
  // stores column j.
  for (int32_t j = 0; j < n; ++j) {
    int32_t tail = 0;
    auto append = [&](int32_t node) {
      if (used >= cap - 1) return false;
      const int32_t slot = ++used;
      listNode[slot] = node;
      listNext[slot] = 0;
      if (tail == 0) {
        listHead[j] = slot;
      } else {
        listNext[tail] = slot;
      }
      tail = slot;
      ++listLen[j];
      return true;
    };
    for (int32_t p = aIdx[j]; p < aIdx[j + 1]; ++p) {
      const int32_t c = aIdx[p];
      if (c < 0 || c >= n || c == j) {
        internalError();
        continue;
      }
      if (!append(c)) return 1;
    }
    // A pair is expected in one of its two rows, so the neighbours not named in row j are found by
    // scanning the other rows. A pair stored in both would enter the list twice.
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t p = aIdx[i]; p < aIdx[i + 1]; ++p) {
        if (aIdx[p] == j && i != j) {
          if (!append(i)) return 1;
        }
      }
    }
  }
  for (int32_t step = 0; step < n; ++step) {
    int32_t pivot = -1;
    if (givenOrder != 0) {
      pivot = varAt[step];
      if (pivot < 0 || pivot >= n || posOf[pivot] >= 0) {
        internalError();
        return -(step + 1);
      }
    } else {
      // The list length serves as the degree, ties going to the lowest variable. It also counts
      // neighbours already eliminated, since they stay in the lists.
      for (int32_t i = 0; i < n; ++i) {
        if (posOf[i] >= 0) continue;
        if (pivot < 0 || listLen[i] < listLen[pivot]) pivot = i;
      }
    }
    posOf[pivot] = step;
    int32_t pa = listHead[pivot];
    // Eliminating the pivot links its remaining neighbours with one another. New nodes go to the
    // list of a, so the pivot's own list does not change while it is walked. In the chain 0-1-2,
    // taking 1 first links 0 and 2; taking 0 first adds nothing.
    for (int32_t ka = 0; ka < listLen[pivot]; ++ka, pa = listNext[pa]) {
      const int32_t a = listNode[pa];
      if (posOf[a] >= 0) continue;
      int32_t pb = listHead[pivot];
      for (int32_t kb = 0; kb < listLen[pivot]; ++kb, pb = listNext[pb]) {
        const int32_t b = listNode[pb];
        if (b == a || posOf[b] >= 0) continue;
        bool present = false;
        int32_t pc = listHead[a];
        for (int32_t kc = 0; kc < listLen[a]; ++kc, pc = listNext[pc]) {
          if (listNode[pc] == b) {
            present = true;
            break;
          }
        }
        if (present) continue;
        if (used >= cap - 1) return -(step + 1);
        const int32_t slot = ++used;
        listNode[slot] = b;
        listNext[slot] = listHead[a];
        listHead[a] = slot;
        ++listLen[a];
      }
    }
    listLen[pivot] += n;
  }
  for (int32_t i = 0; i < n; ++i) listLen[i] -= n;
  if (givenOrder == 0) {
    for (int32_t i = 0; i < n; ++i) varAt[posOf[i]] = i;
  }
  int64_t e = 0;
  for (int32_t u = 0; u < n; ++u) {
    int32_t p = listHead[u];
    for (int32_t k = 0; k < listLen[u]; ++k, p = listNext[p]) {
      // An edge is in the lists of both its ends; counting it from the earlier position takes it
      // once, as one off-diagonal entry of L.
      if (posOf[u] < posOf[listNode[p]]) ++e;
    }
  }
  *size = static_cast<int32_t>(2 * static_cast<int64_t>(n) + 1 + e);
  return 0;
}

int32_t znlpsppattern(int32_t n, int32_t* size, const int32_t* varAt, const int32_t* posOf,
                      const int32_t* listLen, const int32_t* listHead, const int32_t* listNode,
                      const int32_t* listNext, int32_t* lIdx) {
  const int32_t room = *size;
  if (n < 1) {
    if (room < 1) return 1;
    lIdx[0] = n + 1;
    *size = n + 1;
    return 0;
  }
  if (room < n + 1) return 1;
  for (int32_t k = 0; k <= n; ++k) lIdx[k] = 0;
  lIdx[0] = n + 1;
  // The rows are counted first and filled in a second pass. For the chain 0-1-2 in the order 0, 2,
  // 1 the first two rows are empty and the last holds columns 0 and 1, so lIdx becomes 4, 4, 4, 6,
  // 0, 1.
  for (int32_t k = 0; k < n; ++k) {
    const int32_t u = varAt[k];
    int32_t len = 0;
    int32_t p = listHead[u];
    for (int32_t c = 0; c < listLen[u]; ++c, p = listNext[p])
      if (posOf[listNode[p]] < k) ++len;
    lIdx[k + 1] = lIdx[k] + len;
  }
  for (int32_t k = 0; k < n; ++k) {
    const int32_t u = varAt[k];
    int32_t at = lIdx[k];
    int32_t p = listHead[u];
    for (int32_t c = 0; c < listLen[u]; ++c, p = listNext[p]) {
      const int32_t t = posOf[listNode[p]];
      if (t >= k) continue;
      if (at >= room) return 1;
      lIdx[at++] = t;
    }
    // Shell sort of the row, gaps halving from half its length.
    const int32_t b = lIdx[k], len = lIdx[k + 1] - lIdx[k];
    // rowDot merges these rows and zspfind searches them, so the columns must ascend, which the
    // lists do not ensure.
    for (int32_t gap = len / 2; gap >= 1; gap /= 2) {
      for (int32_t i = gap; i < len; ++i) {
        const int32_t v = lIdx[b + i];
        int32_t m = i;
        while (m >= gap && lIdx[b + m - gap] > v) {
          lIdx[b + m] = lIdx[b + m - gap];
          m -= gap;
        }
        lIdx[b + m] = v;
      }
    }
  }
  *size = lIdx[n];
  return 0;
}

void znlpspscatter(const int32_t* freeIdx, int32_t* freeAtPos, int32_t k0, int32_t k1, const int32_t* aIdx,
                   const int32_t* lIdx, const int32_t* posOf, const double* aVal, double* lVal) {
  const bool masked = freeIdx != nullptr && freeAtPos != nullptr;
  loadStep(masked ? freeIdx : nullptr, masked ? freeAtPos : nullptr, k0, k1, aIdx, lIdx, posOf, aVal, lVal);
}

int32_t znlpspcholfact(int32_t load, int32_t k0, int32_t k1, double tol, const int32_t* aIdx,
                       const int32_t* lIdx, const int32_t* posOf, const double* aVal, double* lVal) {
  if (load != 0) loadStep(nullptr, nullptr, k0, k1, aIdx, lIdx, posOf, aVal, lVal);
  return cholesky(nullptr, k0, k1, tol, lIdx, lVal);
}

int32_t znlpspcholfactm(int32_t load, const int32_t* freeIdx, int32_t* freeAtPos, int32_t k0, int32_t k1,
                        double tol, const int32_t* aIdx, const int32_t* lIdx, const int32_t* posOf,
                        const double* aVal, double* lVal) {
  // With load = 0 the caller must have loaded lVal and set freeAtPos beforehand, since cholesky
  // takes its mask from freeAtPos.
  if (load != 0) loadStep(freeIdx, freeAtPos, k0, k1, aIdx, lIdx, posOf, aVal, lVal);
  return cholesky(freeAtPos, k0, k1, tol, lIdx, lVal);
}

void znlpspsolve(int32_t n, int32_t* posOf, const int32_t* lIdx, const double* lVal, double* x) {
  if (n < 1) return;
  // posOf leads from variable to position, so x is scattered into factor order here and gathered
  // back at the end, the reverse of what mapped does.
  if (!zspapplymap(n, posOf, x, true)) return;
  forward(n, nullptr, lIdx, lVal, x);
  backward(n, nullptr, lIdx, lVal, x);
  zspapplymap(n, posOf, x, false);
}

void znlpspsolvem(int32_t n, const int32_t* freeAtPos, const int32_t* lIdx, const double* lVal, double* x) {
  forward(n, freeAtPos, lIdx, lVal, x);
  backward(n, freeAtPos, lIdx, lVal, x);
}

void znlpspfwdsolve(int32_t masked, int32_t n, int32_t* map, const int32_t* lIdx, const double* lVal, double* x) {
  mapped(masked, n, map, lIdx, lVal, x, forward);
}

void znlpsptrisolve(int32_t masked, int32_t n, int32_t* map, const int32_t* lIdx, const double* lVal, double* x) {
  mapped(masked, n, map, lIdx, lVal, x, backward);
}

void znlpsplmulmask(int32_t masked, int32_t n, int32_t* map, const int32_t* lIdx, const double* lVal, double* x) {
  mapped(masked, n, map, lIdx, lVal, x, lowerProduct);
}

void znlpspltmul(int32_t masked, int32_t n, int32_t* map, const int32_t* lIdx, const double* lVal, double* x) {
  mapped(masked, n, map, lIdx, lVal, x, upperProduct);
}

int32_t znlpspaddvar(int32_t n, int32_t j, const int32_t* freeIdx, const int32_t* freeAtPos, int32_t reserved,
                     const int32_t* aIdx, const int32_t* lIdx, const int32_t* posOf, const double* aVal,
                     double* lVal, double* r, double* w) {
  (void)reserved;
  const int32_t s = posOf[j];
  const int32_t last = lastFree(n, s, freeAtPos);
  for (int32_t k = 0; k < n; ++k) w[k] = 0.0;
  for (int32_t p = aIdx[j]; p < aIdx[j + 1]; ++p) {
    const int32_t h = aIdx[p];
    if (freeIdx[h] >= 0) w[posOf[h]] = aVal[p];
  }
  // Row j named the columns on one side of the diagonal; the elements shared with later variables
  // sit in the rows of those variables.
  for (int32_t i = j + 1; i < n; ++i) {
    if (freeIdx[i] < 0) continue;
    for (int32_t p = aIdx[i]; p < aIdx[i + 1]; ++p)
      if (aIdx[p] == j) w[posOf[i]] = aVal[p];
  }
  double d = aVal[j];
  // Solves L w = column j over the positions marked in freeAtPos, which must not include s yet. d
  // ends as the squared pivot, the diagonal element minus the squares of w.
  for (int32_t k = 0; k < n; ++k) {
    if (freeAtPos[k] < 0) continue;
    double v = w[k];
    for (int32_t p = lIdx[k]; p < lIdx[k + 1]; ++p)
      if (freeAtPos[lIdx[p]] >= 0) v -= lVal[p] * w[lIdx[p]];
    v *= lVal[k];
    w[k] = v;
    d -= v * v;
  }
  if (d <= kAddTiny) {
    // The caller divides by r: a failed pivot leaves it 0, never unwritten.
    *r = 0.0;
    return d < kAddNeg ? -(s + 1) : s + 1;
  }
  *r = std::sqrt(d);
  // With free positions behind s the factor stays unchanged, and r and w are left for
  // znlpspinsrot; otherwise the new row is simply w with diagonal r.
  if (last != s) return 0;
  lVal[s] = 1.0 / *r;
  for (int32_t p = lIdx[s]; p < lIdx[s + 1]; ++p)
    if (freeAtPos[lIdx[p]] >= 0) lVal[p] = w[lIdx[p]];
  return 0;
}

void znlpspinsrot(int32_t n, int32_t j, double r, const int32_t* freeIdx, int32_t* freeAtPos, const int32_t* lIdx,
                  const int32_t* posOf, double* lVal, double* rot, double* w) {
  const int32_t s = posOf[j];
  const int32_t last = lastFree(n, s, freeAtPos);
  rebuildMask(n, freeIdx, freeAtPos, posOf);
  // Rotations that carry the new coordinate from the last free position
  // down to s; the cosine of rotation k at k, its sine at n + k.
  double rho = r;
  int32_t k = 0;
  // Folds the parts of w behind s into the new diagonal, beginning at the last free position.
  // Rotations are numbered in that order: with 2 and 4 free behind s = 1, rotation 0 belongs to 4
  // and rotation 1 to 2.
  for (int32_t t = last; t > s; --t) {
    if (freeAtPos[t] < 0) continue;
    double a = w[t], b = rho, c = 0.0, sn = 0.0;
    zgivens(&a, &b, &c, &sn);
    rho = a;
    rot[k] = c;
    rot[n + k] = sn;
    ++k;
  }
  w[s] = rho;
  lVal[s] = 1.0 / rho;
  for (int32_t p = lIdx[s]; p < lIdx[s + 1]; ++p)
    if (freeAtPos[lIdx[p]] >= 0) lVal[p] = w[lIdx[p]];
  if (last <= s) return;
  int32_t i = 0;
  for (int32_t t = last; t > s; --t) {
    if (freeAtPos[t] < 0) continue;
    for (int32_t q = 0; q < n; ++q) w[q] = 0.0;
    w[t] = 1.0 / lVal[t];
    for (int32_t p = lIdx[t + 1] - 1; p >= lIdx[t] && lIdx[p] > s; --p)
      if (freeAtPos[lIdx[p]] >= 0) w[lIdx[p]] = lVal[p];
    // Column q and the new column s of row t: the new (t, s) is the
    // rotated first component, the new (t, q) the second.
    double rhoT = 0.0;
    // Rotations of positions behind t act on columns where row t is 0, so row t starts with its
    // own, number i.
    int32_t kk = i;
    for (int32_t q = t; q > s; --q) {
      if (freeAtPos[q] < 0) continue;
      double x = w[q], y = rhoT;
      zrotapply(1, 1, 1, rot[kk], rot[n + kk], &x, &y);
      rhoT = x;
      w[q] = y;
      ++kk;
    }
    w[s] = rhoT;
    // The first rotation turned the diagonal into -sn times its old value, so it may be negative;
    // L L' does not depend on the sign of a column.
    lVal[t] = 1.0 / w[t];
    for (int32_t p = lIdx[t]; p < lIdx[t + 1]; ++p) {
      const int32_t h = lIdx[p];
      if (h >= s && freeAtPos[h] >= 0) lVal[p] = w[h];
    }
    ++i;
  }
}

void znlpspdelvar(int32_t n, int32_t j, const int32_t* freeIdx, int32_t* freeAtPos, const int32_t* lIdx,
                  const int32_t* posOf, double* lVal, double* rot, double* v) {
  const int32_t s = posOf[j];
  rebuildMask(n, freeIdx, freeAtPos, posOf);
  // Without column s, the remaining factor lacks the product v v' of that column's entries v. The
  // first loop takes them out of L, the second rotates them into the later diagonals, which
  // restores the product.
  lVal[s] = 0.0;
  for (int32_t t = s + 1; t < n; ++t) {
    if (freeAtPos[t] < 0) continue;
    const int32_t p = zspfind(lIdx, t, s);
    if (p >= 0) {
      v[t] = lVal[p];
      lVal[p] = 0.0;
    } else {
      v[t] = 0.0;
    }
  }
  for (int32_t t = s + 1; t < n; ++t) {
    if (freeAtPos[t] < 0) continue;
    double a = v[t], b = 1.0 / lVal[t], c = 0.0, sn = 0.0;
    zgivens(&a, &b, &c, &sn);
    lVal[t] = 1.0 / a;
    v[t] = 0.0;
    rot[freeAtPos[t]] = c;
    rot[n + freeAtPos[t]] = sn;
    for (int32_t u = t + 1; u < n; ++u) {
      if (freeAtPos[u] < 0) continue;
      const int32_t p = zspfind(lIdx, u, t);
      // A place missing from the pattern counts as 0. The rotation makes x the new L(u, t), while
      // y carries on as the rest of v for later positions.
      double x = v[u], y = p >= 0 ? lVal[p] : 0.0;
      zrotapply(1, 1, 1, c, sn, &x, &y);
      v[u] = y;
      if (p >= 0) {
        lVal[p] = x;
      } else if (std::fabs(x) > kDropFill) {
        internalError();
      }
    }
  }
}
