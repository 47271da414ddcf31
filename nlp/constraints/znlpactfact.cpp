// Constraints and bounds entering and leaving the orthogonal factorization
// of the active set, and the caller's reduced factor following them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlpactset.h"
#include "nlp/constraints/znlppack.h"
#include "nlp/hessian/zpackop.h"
#include "nlp/hessian/zrotation.h"
#include "nlp/nlpstate.h"
#include "nlp/support/zvecblas.h"

namespace {

constexpr double kTiny = 2.2250738585072014e-308;

inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }

bool keepsFactor(int32_t technique) {
  return technique == TECH_DBLDOG || technique == TECH_QUANEW10 || technique == TECH_QUANEW ||
         technique == TECH_HYQUAN || technique == TECH_QUADAS;
}

// Q is taken as the identity while no general constraint is active.
bool identityQ(const NlpState* s) { return s->activeCount1 == 0 && !keepsFactor(s->technique); }

// x <- c x + s y, y <- c y - s x for one pair.
inline void rot(double c, double sn, double& x, double& y) {
  const double a = x, b = y;
  x = c * a + sn * b;
  y = c * b - sn * a;
}

// Rotation of Q's columns (a, b) over the first rows rows (row stride n).
void rotQ(NlpState* s, int32_t rows, int32_t a, int32_t b, double c, double sn) {
  double* Q = s->conWork5;
  const int64_t n = s->n;
  for (int64_t i = 0; i < rows; ++i) rot(c, sn, Q[i * n + a], Q[i * n + b]);
}

// Element (i, k), i <= k, of a reduced factor packed by columns.
inline double& U(double* R, int64_t i, int64_t k) { return R[tri(k) + i]; }

// Deletes column q of the factor of order m and restores the triangle; the
// order becomes m - 1.
void deleteFactorColumn(double* R, int32_t m, int32_t q) {
  // Shift columns q+1 .. m-1 one place left: column k (k > q) moves to
  // k-1 and keeps rows 0 .. k, its element k becoming the subdiagonal.
  for (int32_t k = q; k + 1 < m; ++k) {
    // Column k+1, rows 0 .. k+1, becomes column k with rows 0 .. k and a
    // subdiagonal element; rotate it away at once (rows k, k+1 of the
    // columns from k on).
    double sub = U(R, k + 1, k + 1);
    for (int32_t i = 0; i <= k; ++i) U(R, i, k) = U(R, i, k + 1);
    // The rows k and k+1 of the later columns, still unshifted, sit in
    // their columns j+1 (j >= k+1): rotate them together.
    double a = U(R, k, k), c, sn;
    zgivens(&a, &sub, &c, &sn);
    U(R, k, k) = a;
    for (int32_t j = k + 2; j < m; ++j) rot(c, sn, U(R, k, j), U(R, k + 1, j));
  }
}

// The rotations 0 .. m-2 of the null space applied to the factor's
// columns (k+1, k), each fill removed at once by a row rotation; then the
// last row and column are dropped (order m - 1). rotIdx maps factor columns
// to rotation indices (form 2), null for the identity.
void rotateFactor(NlpState* s, double* R, int32_t m, const int32_t* rotIdx) {
  const double* cs = s->conWork3;
  const double* sn = s->conWork3 + s->n;
  for (int32_t k = 0; k + 1 < m; ++k) {
    const int32_t r = rotIdx != nullptr ? rotIdx[k] : k;
    const double c = cs[r], si = sn[r];
    for (int32_t i = 0; i <= k; ++i) rot(c, si, U(R, i, k + 1), U(R, i, k));
    double fill = -si * U(R, k + 1, k + 1);
    U(R, k + 1, k + 1) *= c;
    double a = U(R, k, k), cc, ss;
    zgivens(&a, &fill, &cc, &ss);
    U(R, k, k) = a;
    for (int32_t j = k + 1; j < m; ++j) rot(cc, ss, U(R, k, j), U(R, k + 1, j));
  }
}

// Form 2: the last redPerm entry goes, and the entries above it move down.
void dropLastPerm(NlpState* s, int32_t m) {
  if (m < 1) return;
  int32_t* p = s->intWork1;
  const int32_t last = p[m - 1];
  for (int32_t k = 0; k + 1 < m; ++k) {
    if (p[k] > last) --p[k];
  }
}

// Form 2: entry q goes; entries above pos move down.
void dropPermEntry(NlpState* s, int32_t m, int32_t q, int32_t pos) {
  int32_t* p = s->intWork1;
  for (int32_t k = q; k + 1 < m; ++k) p[k] = p[k + 1];
  for (int32_t k = 0; k + 1 < m; ++k) {
    if (p[k] > pos) --p[k];
  }
}

// The position of variable v among positions from .. to-1 of activeIdx, or -1.
int32_t findVar(const NlpState* s, int32_t from, int32_t to, int32_t v) {
  for (int32_t p = from; p < to; ++p) {
    if (s->activeIdx[p] == v) return p;
  }
  return -1;
}

int32_t addGeneral(NlpState* s, bool testOnly, int32_t redForm, bool noDepTest, int32_t index, int32_t* nRed,
                   double* qtVec, double* redFactor) {
  const int32_t n = s->n, nFree = n - s->activeCount2, nAct = s->activeCount1;
  const int32_t nNull = nFree - nAct;
  bool dependent = nNull <= 0;
  double* w = s->pointWork1;
  double* cs = s->conWork3;
  double* sn = s->conWork3 + n;
  if (!dependent) {
    double* a = s->conWork4;
    s->cbConRow(s, index, a);
    const double norm = znorm2(n, 1, a);
    const int32_t* idx = s->activeIdx;
    if (identityQ(s)) {
      for (int32_t k = 0; k < nFree; ++k) w[k] = a[idx[k]];
    } else {
      const double* Q = s->conWork5;
      for (int32_t c = 0; c < nFree; ++c) w[c] = 0.0;
      for (int32_t i = 0; i < nFree; ++i) {
        const double ai = a[idx[i]];
        if (ai == 0.0) continue;
        const double* row = Q + static_cast<int64_t>(i) * n;
        for (int32_t c = 0; c < nFree; ++c) w[c] += row[c] * ai;
      }
    }
    const double tol = noDepTest ? 0.0 : norm * s->par5;
    for (int32_t i = 0; i + 1 < nNull; ++i) zgivens(&w[i + 1], &w[i], &cs[i], &sn[i]);
    dependent = std::fabs(w[nNull - 1]) <= tol;
  }
  if (testOnly) return dependent ? 1 : 0;
  if (dependent) {
    s->conIdx[nAct + s->nDepCon] = index;
    ++s->nDepCon;
    return 1;
  }
  double* T = s->conWork6 + tri(nAct);
  for (int32_t e = 0; e <= nAct; ++e) T[e] = w[nNull - 1 + e];
  if (nAct == 0 && identityQ(s)) {
    // Q was the identity: it becomes a real factor from here on.
    double* Q = s->conWork5;
    for (int64_t i = 0; i < nFree; ++i) {
      for (int64_t c = 0; c < nFree; ++c) Q[i * n + c] = i == c ? 1.0 : 0.0;
    }
  }
  for (int32_t i = 0; i + 1 < nNull; ++i) {
    rotQ(s, nFree, i + 1, i, cs[i], sn[i]);
    if (qtVec != nullptr) rot(cs[i], sn[i], qtVec[i + 1], qtVec[i]);
  }
  if (redFactor != nullptr && nRed != nullptr) {
    const int32_t m = *nRed;
    rotateFactor(s, redFactor, m, redForm == 2 ? s->intWork1 : nullptr);
    if (redForm == 2) dropLastPerm(s, m);
    if (m > 0) *nRed = m - 1;
  }
  int32_t* list = s->conIdx;
  for (int32_t e = nAct + s->nDepCon; e > nAct; --e) list[e] = list[e - 1];
  list[nAct] = index;
  ++s->activeCount1;
  if (index >= s->nLinear) ++s->nActiveNlc;
  return 0;
}

int32_t addBound(NlpState* s, bool testOnly, int32_t redForm, bool noDepTest, int32_t kind, int32_t index,
                 int32_t* nRed, double* qtVec, double* redFactor) {
  const int32_t n = s->n, nFree = n - s->activeCount2, nAct = s->activeCount1;
  const int32_t nNull = nFree - nAct;
  bool dependent = nNull <= 0;
  if (!dependent && nAct == 0 && testOnly) return 0;
  const int32_t p = findVar(s, 0, nFree, index);
  if (p < 0) znlpabort(HK_END_INTERNAL);
  if (dependent && testOnly) return 1;
  int32_t q = p;
  const bool withFactor = redFactor != nullptr && nRed != nullptr;
  if (withFactor && redForm == 2) {
    q = -1;
    for (int32_t k = 0; k < *nRed; ++k) {
      if (s->intWork1[k] == p) q = k;
    }
    if (q < 0) znlpabort(HK_END_INTERNAL);
  }
  double* cs = s->conWork3;
  double* sn = s->conWork3 + n;
  double* T = s->conWork6;
  double* Q = s->conWork5;

  if (!dependent && identityQ(s)) {
    if (testOnly) return 0;
    // Q stays the identity over the remaining free positions.
    if (qtVec != nullptr) {
      const double v = qtVec[p];
      for (int32_t k = p; k + 1 < nFree; ++k) qtVec[k] = qtVec[k + 1];
      qtVec[nFree - 1] = v;
    }
    if (withFactor && *nRed > 0) {
      if (redForm == 0) {
        znlppackedit(1, *nRed, q, nullptr, nullptr, redFactor);
      } else {
        deleteFactorColumn(redFactor, *nRed, q);
      }
    }
  } else if (!dependent) {
    // Gather row p of Q into its last position.
    double* w = s->pointWork1;
    std::memcpy(w, Q + static_cast<int64_t>(p) * n, sizeof(double) * static_cast<size_t>(nFree));
    for (int32_t i = 0; i + 1 < nFree; ++i) zgivens(&w[i + 1], &w[i], &cs[i], &sn[i]);
    // The fills of the constraints whose diagonal the rotations meet:
    // constraint j has its diagonal in column nFree-1-j, rotation i acts on
    // (i+1, i), so j = nFree-2-i for i >= nNull-1.
    if (!noDepTest) {
      for (int32_t i = nNull - 1; i + 1 < nFree; ++i) {
        const int32_t j = nFree - 2 - i;
        if (std::fabs(-sn[i] * T[tri(j)]) <= s->par5) dependent = true;
      }
    }
    if (testOnly) return dependent ? 1 : 0;
    if (!dependent) {
      // Row p of Q to the last position.
      double* rowp = s->pointWork1;
      std::memcpy(rowp, Q + static_cast<int64_t>(p) * n, sizeof(double) * static_cast<size_t>(nFree));
      for (int32_t i = p; i + 1 < nFree; ++i) {
        std::memcpy(Q + static_cast<int64_t>(i) * n, Q + static_cast<int64_t>(i + 1) * n,
                    sizeof(double) * static_cast<size_t>(nFree));
      }
      std::memcpy(Q + static_cast<int64_t>(nFree - 1) * n, rowp, sizeof(double) * static_cast<size_t>(nFree));
      for (int32_t i = 0; i + 1 < nFree; ++i) {
        rotQ(s, nFree, i + 1, i, cs[i], sn[i]);
        if (qtVec != nullptr) rot(cs[i], sn[i], qtVec[i + 1], qtVec[i]);
      }
      // The active rows: rotation i >= nNull-1 meets the diagonal of
      // constraint j = nFree-2-i and the entries of the newer ones. Row j'
      // holds column c at element c - (nFree-1-j') of its stored column.
      for (int32_t i = std::max(nNull - 1, 0); i + 1 < nFree; ++i) {
        const int32_t j = nFree - 2 - i;
        double* tj = T + tri(j);
        const double fill = -sn[i] * tj[0];
        tj[0] *= cs[i];
        // Keep the fill until the shift: the stored column has no room for
        // it, so it waits in the rotation store's spare place (w).
        w[j] = fill;
        for (int32_t jj = j + 1; jj < nAct; ++jj) {
          double* t = T + tri(jj);
          const int32_t base = nFree - 1 - jj;
          rot(cs[i], sn[i], t[i + 1 - base], t[i - base]);
        }
      }
      // Shift each column: the fill becomes the diagonal, the value in the
      // removed last column is dropped.
      for (int32_t j = 0; j < nAct; ++j) {
        double* tj = T + tri(j);
        for (int32_t e = j; e >= 1; --e) tj[e] = tj[e - 1];
        tj[0] = w[j];
      }
      for (int32_t c = 0; c < nFree; ++c) Q[static_cast<int64_t>(nFree - 1) * n + c] = 0.0;
      for (int32_t i = 0; i < nFree; ++i) Q[static_cast<int64_t>(i) * n + nFree - 1] = 0.0;
      Q[static_cast<int64_t>(nFree - 1) * n + nFree - 1] = 1.0;
      if (withFactor && redForm != 0) {
        rotateFactor(s, redFactor, *nRed, redForm == 2 ? s->intWork1 : nullptr);
      }
    }
  }

  s->boundStatus[index] = kind;
  if (dependent) {
    ++s->nDepBc;
    return 1;
  }
  int32_t* idx = s->activeIdx;
  for (int32_t k = p; k + 1 < nFree; ++k) idx[k] = idx[k + 1];
  idx[nFree - 1] = index;
  if (withFactor && *nRed > 0) {
    if (redForm == 2) dropPermEntry(s, *nRed, q, p);
    *nRed -= 1;
  }
  ++s->activeCount2;
  return 0;
}

// Extends the reduced factor by the null-space direction z, column zCol of
// Q over the first rows free positions: the new column (y, sqrt(z'Hz - y'y))
// with U'y = Z'Hz. 0, 1 a unit column for lack of Hessian information, 2 a
// unit column for a pivot that was not positive.
int32_t extendFactor(NlpState* s, int32_t redForm, int32_t* nRed, double* R, const double* H, int32_t zCol,
                     int32_t rows) {
  if (R == nullptr || nRed == nullptr) return 0;
  const int32_t m = *nRed, n = s->n;
  double* col = R + tri(m);
  int32_t result = 0;
  const auto unit = [&](int32_t code) {
    for (int32_t i = 0; i < m; ++i) col[i] = 0.0;
    col[m] = 1.0;
    result = code;
  };
  if (H == nullptr || redForm == 0 || s->hessKind == HESS_SPARSE) {
    unit(1);
  } else {
    const double* Q = s->conWork5;
    const int32_t* idx = s->activeIdx;
    double* hz = s->pointWork1;
    const auto z = [&](int64_t i) { return Q[i * n + zCol]; };
    for (int32_t i = 0; i < rows; ++i) {
      double v = 0.0;
      if (s->hessKind == HESS_DIAG) {
        v = H[idx[i]] * z(i);
      } else {
        for (int32_t j = 0; j < rows; ++j) v += H[znlppackpos(idx[i], idx[j])] * z(j);
      }
      hz[i] = v;
    }
    double d = 0.0;
    for (int32_t i = 0; i < rows; ++i) d += z(i) * hz[i];
    if (m == 0) {
      if (d > kTiny) {
        col[0] = std::sqrt(d);
      } else {
        unit(2);
      }
    } else {
      for (int32_t k = 0; k < m; ++k) {
        double v = 0.0;
        for (int32_t i = 0; i < rows; ++i) v += Q[static_cast<int64_t>(i) * n + k] * hz[i];
        col[k] = v;
      }
      if (znlppackop(8, m, 1, 0, 0, 0, nullptr, R, col, col, nullptr, nullptr) != 0) {
        unit(2);
      } else {
        const double rest = d - zsafeddot2(col, col, m);
        if (rest > kTiny) {
          col[m] = std::sqrt(rest);
        } else {
          unit(2);
        }
      }
    }
  }
  if (redForm == 2) s->intWork1[m] = m;
  *nRed = m + 1;
  return result;
}

int32_t dropGeneral(NlpState* s, int32_t redForm, int32_t k, int32_t* nRed, double* qtVec, double* redFactor,
                    const double* hessFull) {
  const int32_t n = s->n, nFree = n - s->activeCount2, nAct = s->activeCount1;
  int32_t* list = s->conIdx;
  int32_t p = -1;
  for (int32_t e = 0; e < nAct; ++e) {
    if (list[e] == k) {
      p = e;
      break;
    }
  }
  if (p < 0) return 1;
  double* T = s->conWork6;
  double* cs = s->conWork3;
  double* sn = s->conWork3 + n;
  if (p == nAct - 1) {
    if (nAct == 1 && !keepsFactor(s->technique)) {
      double* Q = s->conWork5;
      for (int64_t i = 0; i < nFree; ++i) {
        for (int64_t c = 0; c < nFree; ++c) Q[i * n + c] = i == c ? 1.0 : 0.0;
      }
      T[0] = 0.0;
      if (qtVec != nullptr) {
        for (int32_t i = 0; i < nFree; ++i) qtVec[i] = s->grad[s->activeIdx[i]];
      }
    }
  } else {
    for (int32_t j = p + 1; j < nAct; ++j) {
      const int32_t m = nFree - 1 - j;
      double* tj = T + tri(j);
      zgivens(&tj[1], &tj[0], &cs[j], &sn[j]);
      for (int32_t jj = j + 1; jj < nAct; ++jj) {
        double* t = T + tri(jj);
        const int32_t base = nFree - 1 - jj;
        rot(cs[j], sn[j], t[m + 1 - base], t[m - base]);
      }
      rotQ(s, nFree, m + 1, m, cs[j], sn[j]);
      if (qtVec != nullptr) rot(cs[j], sn[j], qtVec[m + 1], qtVec[m]);
    }
    // Column p goes; every later column loses its leading zero.
    for (int32_t j = p + 1; j < nAct; ++j) {
      double* dst = T + tri(j - 1);
      const double* src = T + tri(j) + 1;
      for (int32_t e = 0; e < j; ++e) dst[e] = src[e];
    }
  }
  const int32_t rc = extendFactor(s, redForm, nRed, redFactor, hessFull, nFree - nAct, nFree);
  for (int32_t e = p; e + 1 < nAct + s->nDepCon; ++e) list[e] = list[e + 1];
  --s->activeCount1;
  if (k >= s->nLinear && s->nActiveNlc > 0) --s->nActiveNlc;
  return rc;
}

int32_t dropBound(NlpState* s, int32_t redForm, int32_t v, int32_t* nRed, double* qtVec, double* redFactor,
                  const double* hessFull) {
  const int32_t n = s->n, nFree = n - s->activeCount2, nAct = s->activeCount1;
  const int32_t p = findVar(s, nFree, n, v);
  if (p < 0) znlpabort(HK_END_INTERNAL);
  int32_t* idx = s->activeIdx;
  for (int32_t k = p; k > nFree; --k) idx[k] = idx[k - 1];
  idx[nFree] = v;
  double* Q = s->conWork5;
  for (int32_t c = 0; c <= nFree; ++c) Q[static_cast<int64_t>(nFree) * n + c] = 0.0;
  for (int32_t i = 0; i < nFree; ++i) Q[static_cast<int64_t>(i) * n + nFree] = 0.0;
  Q[static_cast<int64_t>(nFree) * n + nFree] = 1.0;
  if (qtVec != nullptr) qtVec[nFree] = s->grad[v];
  if (nAct > 0) {
    double* T = s->conWork6;
    double* cs = s->conWork3;
    double* sn = s->conWork3 + n;
    double* a = s->conWork4;
    // Row j over columns nFree-1-j .. nFree: its stored column (offsets
    // 0 .. j) and the new coefficient at offset j+1. Rotation i acts on
    // columns (nFree-i, nFree-1-i), offsets (j+1-i, j-i) of row j.
    for (int32_t j = 0; j < nAct; ++j) {
      s->cbConRow(s, s->conIdx[j], a);
      double* tj = T + tri(j);
      double extra = a[v];
      const auto at = [&](int32_t off) -> double& { return off == j + 1 ? extra : tj[off]; };
      for (int32_t i = 0; i < j; ++i) rot(cs[i], sn[i], at(j + 1 - i), at(j - i));
      zgivens(&at(1), &at(0), &cs[j], &sn[j]);
      for (int32_t e = 0; e < j; ++e) tj[e] = tj[e + 1];
      tj[j] = extra;
      rotQ(s, nFree + 1, nFree - j, nFree - 1 - j, cs[j], sn[j]);
      if (qtVec != nullptr) rot(cs[j], sn[j], qtVec[nFree - j], qtVec[nFree - 1 - j]);
    }
  }
  const int32_t rc = extendFactor(s, redForm, nRed, redFactor, hessFull, nFree - nAct, nFree + 1);
  --s->activeCount2;
  s->boundStatus[v] = 0;
  return rc;
}

}  // namespace

int32_t znlpactfact(NlpState* s, int32_t testOnly, int32_t redForm, int32_t noDepTest, int32_t kind, int32_t index,
                    int32_t* nRed, double* qtVec, double* redFactor) {
  if (s->conForm == 2) znlpabort(HK_END_INTERNAL);
  if (kind == 0) return addGeneral(s, testOnly != 0, redForm, noDepTest != 0, index, nRed, qtVec, redFactor);
  return addBound(s, testOnly != 0, redForm, noDepTest != 0, kind, index, nRed, qtVec, redFactor);
}

int32_t znlpactdrop(NlpState* s, int32_t redForm, int32_t kind, int32_t index, int32_t* nRed, double* qtVec,
                    double* redFactor, const double* hessFull) {
  if (kind == 0) return dropGeneral(s, redForm, index, nRed, qtVec, redFactor, hessFull);
  return dropBound(s, redForm, index, nRed, qtVec, redFactor, hessFull);
}
