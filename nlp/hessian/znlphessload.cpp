#include <cmath>
#include <utility>

#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/hessian/nlphessian.h"
#include "nlp/hessian/zspkernels.h"

namespace {

constexpr double kTinyTol = 2.2250738585072014e-304;
constexpr double kTinyNormal = 2.2250738585072014e-308;

void readExact(void* file, void* data, int64_t bytes) {
  if (bytes <= 0) return;
  const int32_t rc = hkWorkFileRead(file, data, bytes);
  if (rc != 0) {
    hkStatusReport(0, rc);
    znlpabort(HK_END_WORK_IO);
  }
}

inline int64_t packedAt(int64_t r, int64_t c) { return r < c ? c * (c + 1) / 2 + r : r * (r + 1) / 2 + c; }

bool held(const NlpState& s, int32_t v) { return s.boundStatus != nullptr && s.boundStatus[v] != 0; }

// v less a b, unless b (an element L(c, j)) is 0: a column j with L(c, j)
// = 0 gives L(r, c) no update.
inline double dropTerm(double v, double a, double b) { return b != 0.0 ? v - a * b : v; }

// The element below the diagonal of a column with the root given: 0 in a
// dropped column (root 0).
inline double dropFinish(double v, double root) { return root == 0.0 ? 0.0 : v / root; }

// Elements c .. c+3 of row rr: each less the updates of the columns j < c,
// taken off in turn, as four chains over the prefix of the row; then their
// last terms in order.
inline void dropGroup4(const double* L, double* rr, int64_t c) {
  const double* b0 = L + c * (c + 1) / 2;
  const double* b1 = b0 + c + 1;
  const double* b2 = b1 + c + 2;
  const double* b3 = b2 + c + 3;
  double v0 = rr[c], v1 = rr[c + 1], v2 = rr[c + 2], v3 = rr[c + 3];
  for (int64_t j = 0; j < c; ++j) {
    const double a = rr[j];
    v0 = dropTerm(v0, a, b0[j]);
    v1 = dropTerm(v1, a, b1[j]);
    v2 = dropTerm(v2, a, b2[j]);
    v3 = dropTerm(v3, a, b3[j]);
  }
  rr[c] = dropFinish(v0, b0[c]);
  v1 = dropTerm(v1, rr[c], b1[c]);
  rr[c + 1] = dropFinish(v1, b1[c + 1]);
  v2 = dropTerm(v2, rr[c], b2[c]);
  v2 = dropTerm(v2, rr[c + 1], b2[c + 1]);
  rr[c + 2] = dropFinish(v2, b2[c + 2]);
  v3 = dropTerm(v3, rr[c], b3[c]);
  v3 = dropTerm(v3, rr[c + 1], b3[c + 1]);
  v3 = dropTerm(v3, rr[c + 2], b3[c + 2]);
  rr[c + 3] = dropFinish(v3, b3[c + 3]);
}

// Element c of row rr alone.
inline void dropOne(const double* L, double* rr, int64_t c) {
  const double* bc = L + c * (c + 1) / 2;
  double v = rr[c];
  for (int64_t j = 0; j < c; ++j) v = dropTerm(v, rr[j], bc[j]);
  rr[c] = dropFinish(v, bc[c]);
}

// The Cholesky factor of the packed matrix L in place, with pivot
// dropping: a pivot not above tol gives a zero column. Formed row by row,
// each element with the updates the column-by-column form applies to it,
// in the same order; the result is the place, from 1, of the last column
// dropped, 0 when none.
int32_t dropCholesky(int32_t n, double tol, double* L) {
  int32_t result = 0;
  for (int64_t r = 0; r < n; ++r) {
    double* rr = L + r * (r + 1) / 2;
    int64_t c = 0;
    for (; c + 4 <= r; c += 4) dropGroup4(L, rr, c);
    for (; c < r; ++c) dropOne(L, rr, c);
    double d = rr[r];
    for (int64_t j = 0; j < r; ++j) d = dropTerm(d, rr[j], rr[j]);
    if (!(d > tol)) {
      rr[r] = 0.0;
      result = static_cast<int32_t>(r) + 1;
    } else {
      rr[r] = std::sqrt(d);
    }
  }
  return result;
}

}  // namespace

int32_t znlphessload(NlpState* state) {
  NlpState& s = *state;
  const int32_t n = s.n;
  void* f = s.hessFile;
  if (s.hessKind != HESS_PACKED && s.hessKind != HESS_SPARSE && s.hessKind != HESS_DIAG) znlpabort(HK_END_INTERNAL);
  const int32_t rc = hkWorkFileRewind(f);
  if (rc != 0) {
    hkStatusReport(0, rc);
    znlpabort(HK_END_WORK_IO);
  }
  if (s.quaForm != 0) {
    if (s.nlcWork1 == nullptr) znlpabort(HK_END_INTERNAL);
    readExact(f, s.nlcWork1, 8 * static_cast<int64_t>(n));
  }
  switch (s.hessKind) {
    case HESS_PACKED:
      readExact(f, s.hessStore, 8 * static_cast<int64_t>(s.nPacked));
      break;
    case HESS_DIAG:
      readExact(f, s.hessStore, 8 * static_cast<int64_t>(n));
      break;
    default: {
      readExact(f, s.hessIdx, 4 * static_cast<int64_t>(s.hessNnz));
      readExact(f, s.hessStore, 8 * static_cast<int64_t>(s.hessNnz));
      readExact(f, s.spOrder, 4 * static_cast<int64_t>(n));
      readExact(f, s.spFacStart, 4 * static_cast<int64_t>(s.spSize2));
      // The order must be a permutation; its inverse is kept beside it.
      if (s.spVarAt != nullptr) {
        for (int32_t k = 0; k < n; ++k) s.spVarAt[k] = -1;
        for (int32_t i = 0; i < n; ++i) {
          const int32_t p = s.spOrder[i];
          if (p < 0 || p >= n || s.spVarAt[p] >= 0) znlpabort(HK_END_INTERNAL);
          s.spVarAt[p] = i;
        }
      }
      break;
    }
  }
  return 0;
}

int32_t znlphessorder(NlpState* state, int32_t callHessian) {
  NlpState& s = *state;
  const int32_t n = s.n;
  int32_t* list = s.activeIdx;
  const int32_t nHeld = s.activeCount2;
  if (s.hessKind == HESS_SPARSE) {
    for (int32_t k = 0; k < n; ++k) list[s.spOrder[k]] = k;
    if (nHeld > 0) {
      // Free variables to the front, keeping their relative order.
      for (int32_t i = 0; i < n - nHeld; ++i) {
        if (!held(s, list[i])) continue;
        for (int32_t j = i + 1; j < n; ++j) {
          if (!held(s, list[j])) {
            std::swap(list[i], list[j]);
            break;
          }
        }
      }
    }
  } else if (nHeld <= 0) {
    for (int32_t k = 0; k < n; ++k) list[k] = k;
  } else {
    int32_t at = 0;
    for (int32_t v = 0; v < n; ++v)
      if (!held(s, v)) list[at++] = v;
    for (int32_t v = 0; v < n; ++v)
      if (held(s, v)) list[at++] = v;
  }
  if (callHessian != 0 && s.cbHessVec != nullptr) (void)s.cbHessVec(state);
  return 0;
}

int32_t znlpquahessp(NlpState* state) {
  NlpState& s = *state;
  const int32_t n = s.n;
  // Without a scratch file the matrix stays in memory.
  if (s.hessFile != nullptr) znlphessload(state);
  const int32_t* list = s.activeIdx;
  double* h = s.hessStore;
  double* l = s.hessFactor;
  if (s.hessKind == HESS_PACKED) {
    const double tol = !(s.par1 >= kTinyNormal) ? kTinyTol : s.par1;
    if (s.hessIdxWork != nullptr)
      for (int32_t k = 0; k < n; ++k) s.hessIdxWork[list[k]] = k;
    for (int32_t k = 0; k < n; ++k)
      for (int32_t j = 0; j <= k; ++j) l[packedAt(k, j)] = h[packedAt(list[k], list[j])];
    return dropCholesky(n, tol, l);
  }
  int32_t result = 0;
  if (s.hessKind == HESS_DIAG) {
    for (int32_t k = 0; k < n; ++k) {
      const double d = h[list[k]];
      if (d > kTinyTol) {
        l[k] = std::sqrt(d);
      } else {
        l[k] = 0.0;
        result = k + 1;
      }
    }
    return result;
  }
  int32_t rc = 0;
  if (s.hasBounds == 0) {
    rc = znlpspcholfact(1, 0, n, s.par1, s.hessIdx, s.spFacStart, s.spOrder, h, l);
  } else {
    const int32_t nFree = n - s.activeCount2;
    for (int32_t k = 0; k < n; ++k) s.spPos[list[k]] = k < nFree ? k : -(k + 1);
    rc = znlpspcholfactm(1, s.spPos, s.spPerm, 0, n, s.par1, s.hessIdx, s.spFacStart, s.spOrder, h, l);
  }
  return rc != 0 ? -1 : 0;
}
