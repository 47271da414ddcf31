/*
 * Factors a symmetric matrix held as packed rows, a diagonal or sparse, then solves, multiplies or
 * applies half of the factor to a vector in place. caseOf settles the storage and method first, so
 * a factor must be used with the hcase that formed it. The pivoted cases also share s.hessPerm:
 * znlphessfactor writes it and the later calls reorder their vector by it, so it must stay
 * unchanged between them. znlphessop8 then znlphessop7 make up a solve, and znlphessop17 then
 * znlphessop18 a product. znlphessinv stands apart, forming its own factor on the way to the
 * inverse.
 */
#include "nlp/hessian/nlphessops.h"

#include <algorithm>
#include <cmath>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/hessian/zpackop.h"
#include "nlp/hessian/zspkernels.h"

namespace {

constexpr double kMu = 2.2250738585072014e-308;
constexpr double kTolFloor = 2.2250738585072014e-306;
// A pivot must keep more than this share of the larger of the two terms it is the difference of;
// below that, cancellation has left mostly rounding error.
constexpr double kRelPivot = 1.110223024625157e-13;
constexpr double kFailedLogDet = -708.3964185;

// Place of (i, j) in the lower triangle stored by rows: at(2, 1) = 3 + 1 = 4. Unlike packedAt it
// does not swap its arguments, so i >= j is required. dg(i) is at(i, i), as in dg(2) = 5.
inline int64_t at(int64_t i, int64_t j) { return i * (i + 1) / 2 + j; }
inline int64_t dg(int64_t i) { return i * (i + 3) / 2; }

inline double rowDot(const double* a, const double* b, int64_t len) {
  double s = 0.0;
  for (int64_t k = 0; k < len; ++k) s += a[k] * b[k];
  return s;
}

// Turns HCASE_DERIVE into a real case and aborts on one outside 1..hi, hi being the last case the
// caller handles. Deriving yields only the Cholesky and diagonal cases; a sparse case must be
// asked for by name.
int32_t caseOf(const NlpState& s, int32_t hcase, int32_t hi) {
  if (hcase == HCASE_DERIVE) {
    hcase = s.hasBounds != 0 || s.hasLinear != 0 ? HCASE_CHOL_PIVOT : HCASE_CHOL;
    // Relies on each diagonal case being numbered one above its Cholesky counterpart; renumbering
    // the cases would break this.
    if (s.hessKind == HESS_DIAG) ++hcase;
  }
  if (hcase < 1 || hcase > hi) znlpabort(HK_END_INTERNAL);
  return hcase;
}

// Zero, negative and subnormal tolerances all become kTolFloor, so the pivot tests keep a positive
// bound.
double tolOf(double tol) { return tol < kMu ? kTolFloor : tol; }

// hessPerm must be a permutation of 0..n-1; checked with marks that are
// taken off again.
void checkPerm(int32_t* p, int32_t n) {
  bool ok = true;
  for (int32_t i = 0; i < n; ++i)
    if (p[i] < 0 || p[i] >= n) ok = false;
  // The range test has to come first: the marks below use the entries as indices and read a
  // negative one as already visited.
  if (ok) {
    for (int32_t i = 0; i < n && ok; ++i) {
      // Entry v is marked as -v - 1, so that 0 can be marked too. With p = {1, 1, 0}, i = 0 marks
      // p[1] as -2; i = 1 decodes it back to 1, finds p[1] marked and reports the duplicate.
      const int32_t v = p[i] < 0 ? -p[i] - 1 : p[i];
      if (p[v] < 0) {
        ok = false;
      } else {
        p[v] = -p[v] - 1;
      }
    }
    for (int32_t i = 0; i < n; ++i)
      if (p[i] < 0) p[i] = -p[i] - 1;
  }
  if (!ok) znlpabort(HK_END_INTERNAL);
}

// x = P x (gather) or x = P' x (scatter) by hessPerm; nothing without one.
void permute(NlpState& s, int32_t n, double* x, bool scatter) {
  if (s.hessPerm == nullptr || n < 2) return;
  checkPerm(s.hessPerm, n);
  zspapplymap(n, s.hessPerm, x, scatter);
}

// The sparse product and half-solve kernels need this map, which znlphessload fills as the inverse
// of spOrder; without it the run ends here.
int32_t* varAtOf(NlpState& s) {
  if (s.spVarAt == nullptr) znlpabort(HK_END_INTERNAL);
  return s.spVarAt;
}

// Records a rejected pivot as a value never above -2 tol, so the diagonal itself shows the
// failure: with tol 1e-8, d = 1e-9 stores -2e-8 while d = -1 stores -1. The result is the place
// counted from 1, since 0 means success.
int32_t fail(double* place, double d, double tol, double* logDet, int32_t k) {
  *place = d < -2.0 * tol ? d : -2.0 * tol;
  if (logDet != nullptr) *logDet = kFailedLogDet;
  return k + 1;
}

// Cholesky by rows in place, with the relative pivot threshold; logDet
// accumulates ln d when given.
int32_t cholRows(int32_t n, double tol, double* L, double* logDet) {
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    double* ri = L + at(i, 0);
    int64_t j = 0;
    // Four elements of the row at a time: the dot products of rows j .. j+3
    // share the prefix of ri known so far and run as four chains; each then
    // adds its last terms in order, as rowDot would.
    for (; j + 4 <= i; j += 4) {
      const double* b0 = L + at(j, 0);
      const double* b1 = L + at(j + 1, 0);
      const double* b2 = L + at(j + 2, 0);
      const double* b3 = L + at(j + 3, 0);
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      for (int64_t k = 0; k < j; ++k) {
        const double a = ri[k];
        s0 += a * b0[k];
        s1 += a * b1[k];
        s2 += a * b2[k];
        s3 += a * b3[k];
      }
      ri[j] = (ri[j] - s0) / b0[j];
      s1 += ri[j] * b1[j];
      ri[j + 1] = (ri[j + 1] - s1) / b1[j + 1];
      s2 += ri[j] * b2[j];
      s2 += ri[j + 1] * b2[j + 1];
      ri[j + 2] = (ri[j + 2] - s2) / b2[j + 2];
      s3 += ri[j] * b3[j];
      s3 += ri[j + 1] * b3[j + 1];
      s3 += ri[j + 2] * b3[j + 2];
      ri[j + 3] = (ri[j + 3] - s3) / b3[j + 3];
    }
    // The up to three elements left before the diagonal, one at a time.
    for (; j < i; ++j) ri[j] = (ri[j] - rowDot(ri, L + at(j, 0), j)) / L[dg(j)];
    const double h = ri[i];
    const double t = rowDot(ri, ri, i);
    const double d = h - t;
    // With h = 1 and t = 1 - 1e-14 the pivot 1e-14 passes a tiny tol but fails the relative test.
    // Rows before i are then finished, and rows after it still hold the input.
    if (d <= std::max(tol, kRelPivot * std::max(h, t))) return fail(ri + i, d, tol, logDet, static_cast<int32_t>(i));
    ri[i] = std::sqrt(d);
    // d is the square of the diagonal element, so the sum is ln det of the matrix, not of its
    // factor.
    sum += std::log(d);
  }
  if (logDet != nullptr) *logDet = sum;
  return 0;
}

// Forms L D L' by rows in place, with D on the diagonal and the ones of L implied. For rows (4),
// (2, 3): D0 = 4, L10 = 2/4 = 0.5, D1 = 3 - 0.25 * 4 = 2, and logDet = ln 8. logDet must not be
// null here.
int32_t ldlRows(int32_t n, double tol, double* L, double* logDet) {
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    double* ri = L + at(i, 0);
    for (int64_t j = 0; j < i; ++j) {
      const double* rj = L + at(j, 0);
      double s = ri[j];
      for (int64_t k = 0; k < j; ++k) s -= ri[k] * rj[k] * L[dg(k)];
      ri[j] = s * (1.0 / L[dg(j)]);
    }
    double t = 0.0;
    for (int64_t k = 0; k < i; ++k) t += ri[k] * ri[k] * L[dg(k)];
    const double h = ri[i];
    const double d = h - t;
    if (d <= std::max(tol, kRelPivot * std::max(h, t))) return fail(ri + i, d, tol, logDet, static_cast<int32_t>(i));
    ri[i] = d;
    sum += std::log(d);
  }
  *logDet = sum;
  return 0;
}

// Interchanges rows and columns k < p of a packed symmetric matrix.
void swapSym(double* H, int32_t n, int64_t k, int64_t p) {
  // Only the lower triangle is stored, so the interchange splits at k and p: whole row parts left
  // of k, column k against row p between them, and two columns below p. H(p, k) maps onto itself
  // and is left alone.
  for (int64_t j = 0; j < k; ++j) std::swap(H[at(k, j)], H[at(p, j)]);
  for (int64_t j = k + 1; j < p; ++j) std::swap(H[at(j, k)], H[at(p, j)]);
  for (int64_t j = p + 1; j < n; ++j) std::swap(H[at(j, k)], H[at(j, p)]);
  std::swap(H[dg(k)], H[dg(p)]);
}

// Cholesky by columns in H itself, bringing the largest remaining diagonal element to place k at
// each step. perm[k] ends as the original index now at k. Without hessPerm the order is kept and
// no pivoting is done.
int32_t cholPivot(NlpState& s, int32_t n, double tol, double* H, double* logDet) {
  int32_t* perm = s.hessPerm;
  if (perm != nullptr)
    for (int32_t i = 0; i < n; ++i) perm[i] = i;
  double sum = 0.0;
  for (int64_t k = 0; k < n; ++k) {
    double d = H[dg(k)];
    int64_t p = k;
    if (perm != nullptr) {
      for (int64_t j = k + 1; j < n; ++j) {
        if (H[dg(j)] > d) {
          d = H[dg(j)];
          p = j;
        }
      }
    }
    if (p != k) {
      // Columns before k are swapped as well, so the finished part of the factor follows the new
      // order.
      swapSym(H, n, k, p);
      std::swap(perm[k], perm[p]);
    }
    // When pivoting, d is the largest diagonal left, so a failure here means that no remaining one
    // exceeds tol.
    if (d <= tol) return fail(H + dg(k), d, tol, logDet, static_cast<int32_t>(k));
    sum += std::log(d);
    const double r = std::sqrt(d);
    H[dg(k)] = r;
    for (int64_t i = k + 1; i < n; ++i) H[at(i, k)] /= r;
    // Takes column k's contribution off the whole trailing triangle, which keeps the diagonals
    // current for the next pivot search.
    for (int64_t i = k + 1; i < n; ++i) {
      const double lik = H[at(i, k)];
      if (lik == 0.0) continue;
      double* ri = H + at(i, 0);
      for (int64_t j = k + 1; j <= i; ++j) ri[j] -= lik * H[at(j, k)];
    }
  }
  *logDet = sum;
  return 0;
}

// With pivoting, H itself is sorted into descending order and hessPerm records the moves; F gets
// the roots. F may be H, since places before k are not read again.
int32_t diagPivot(NlpState& s, int32_t n, double tol, double* H, double* F, bool pivot) {
  int32_t* perm = pivot ? s.hessPerm : nullptr;
  if (perm != nullptr)
    for (int32_t i = 0; i < n; ++i) perm[i] = i;
  for (int32_t k = 0; k < n; ++k) {
    if (perm != nullptr) {
      int32_t p = k;
      for (int32_t j = k + 1; j < n; ++j)
        if (H[j] > H[p]) p = j;
      if (p != k) {
        std::swap(H[k], H[p]);
        std::swap(perm[k], perm[p]);
      }
    }
    const double h = H[k];
    // An element equal to tol is accepted here, whereas the dense factorizations reject it.
    if (h < tol) return fail(F + k, h, tol, nullptr, k);
    F[k] = std::sqrt(h);
  }
  return 0;
}

// Packed solves of the Cholesky cases: forward L, then back L', stopping
// at a diagonal element not above mu.
int32_t cholSolve(int32_t n, const double* L, double* b) {
  for (int64_t i = 0; i < n; ++i) {
    const double d = L[dg(i)];
    // A stop leaves the elements of b before i already solved, so b is no longer the right-hand
    // side.
    if (std::fabs(d) <= kMu) return 1;
    b[i] = (b[i] - rowDot(L + at(i, 0), b, i)) / d;
  }
  // Row i of L is column i of L', so each finished b[i] is taken off the earlier elements at once
  // and the packed rows are read contiguously.
  for (int64_t i = n - 1; i >= 0; --i) {
    b[i] /= L[dg(i)];
    const double* ri = L + at(i, 0);
    const double x = b[i];
    for (int64_t k = 0; k < i; ++k) b[k] -= ri[k] * x;
  }
  return 0;
}

// Solves with the unit lower L of ldlRows. The diagonal is not read, because it holds D.
void unitForward(int32_t n, const double* L, double* b) {
  for (int64_t i = 0; i < n; ++i) b[i] -= rowDot(L + at(i, 0), b, i);
}

void unitBackward(int32_t n, const double* L, double* b) {
  for (int64_t i = n - 1; i >= 0; --i) {
    const double* ri = L + at(i, 0);
    const double x = b[i];
    for (int64_t k = 0; k < i; ++k) b[k] -= ri[k] * x;
  }
}

// A rejected pivot is stored as a negative number; taking 0 for it avoids a NaN from the root.
inline double rootPlus(double d) { return d > 0.0 ? std::sqrt(d) : 0.0; }

int32_t packop(int32_t code, int32_t n, const double* F, double* v) {
  return znlppackop(code, n, 1, n, n, n, nullptr, F, v, v, nullptr, nullptr);
}

}  // namespace

// Returns 0, or the place from 1 of the first rejected pivot; the sparse cases pass on their
// kernel's code. The factor goes to F, except under HCASE_CHOL_PIVOT, which overwrites H and
// leaves F alone.
int32_t znlphessfactor(NlpState* state, int32_t hcase, int32_t n, double tol, double* logDet, double* H, double* F) {
  NlpState& s = *state;
  hcase = caseOf(s, hcase, 7);
  tol = tolOf(tol);
  if (n < 1) {
    // The diagonal cases never write logDet, for an empty matrix or any other, so a caller may
    // pass null with them.
    if (hcase != HCASE_DIAG && hcase != HCASE_DIAG_PIVOT) *logDet = 0.0;
    return 0;
  }
  const int64_t np = static_cast<int64_t>(n) * (n + 1) / 2;
  switch (hcase) {
    case HCASE_LDL:
    case HCASE_CHOL:
      if (F != H)
        for (int64_t p = 0; p < np; ++p) F[p] = H[p];
      return hcase == HCASE_LDL ? ldlRows(n, tol, F, logDet) : cholRows(n, tol, F, logDet);
    case HCASE_DIAG:
      return diagPivot(s, n, tol, H, F, false);
    case HCASE_CHOL_PIVOT:
      return cholPivot(s, n, tol, H, logDet);
    case HCASE_DIAG_PIVOT:
      return diagPivot(s, n, tol, H, F, true);
    default: {
      const int32_t rc = hcase == HCASE_SPARSE
                             ? znlpspcholfact(0, 0, n, tol, s.hessIdx, s.spFacStart, s.spOrder, H, F)
                             : znlpspcholfactm(0, s.spPos, s.spPerm, 0, n, tol, s.hessIdx, s.spFacStart, s.spOrder,
                                               H, F);
      // Returns before logDet is written, so after a sparse failure it keeps its former value.
      if (rc != 0) return rc;
      double sum = 0.0;
      for (int32_t i = 0; i < n; ++i) {
        // An element not above kMu drops the sum gathered so far: logDet becomes 0 and the call
        // still returns 0.
        if (F[i] <= kMu) {
          *logDet = 0.0;
          return 0;
        }
        sum += std::log(F[i]);
      }
      *logDet = sum;
      return 0;
    }
  }
}

// Overwrites b with the solution. A result of 1 means a diagonal element was too small and b is
// only partly worked; the sparse cases return 0.
int32_t znlphesssolve(NlpState* state, int32_t hcase, int32_t n, const double* F, double* b) {
  NlpState& s = *state;
  hcase = caseOf(s, hcase, 7);
  if (n < 1) return 0;
  switch (hcase) {
    case HCASE_LDL: {
      unitForward(n, F, b);
      for (int64_t i = 0; i < n; ++i) {
        if (F[dg(i)] <= kMu) return 1;
        b[i] /= F[dg(i)];
      }
      unitBackward(n, F, b);
      return 0;
    }
    case HCASE_CHOL:
      return cholSolve(n, F, b);
    case HCASE_DIAG:
    case HCASE_DIAG_PIVOT: {
      if (hcase == HCASE_DIAG_PIVOT) permute(s, n, b, false);
      int32_t rc = 0;
      for (int32_t i = 0; i < n; ++i) {
        // F holds roots, so the divisor is their square and that is what is tested: a root of
        // 1e-154 squares to 1e-308 and stops the solve.
        const double d2 = F[i] * F[i];
        if (d2 <= kMu) {
          rc = 1;
          break;
        }
        b[i] /= d2;
      }
      // Runs after a failure too, so b goes back in the caller's order either way.
      if (hcase == HCASE_DIAG_PIVOT) permute(s, n, b, true);
      return rc;
    }
    case HCASE_CHOL_PIVOT: {
      permute(s, n, b, false);
      const int32_t rc = cholSolve(n, F, b);
      permute(s, n, b, true);
      return rc;
    }
    case HCASE_SPARSE:
      znlpspsolve(n, s.spOrder, s.spFacStart, F, b);
      return 0;
    default:
      znlpspsolvem(n, s.spPerm, s.spFacStart, F, b);
      return 0;
  }
}

// Overwrites v with the matrix times v, rebuilt from the factor: L' is applied first, then D where
// there is one, then L.
void znlphessprod(NlpState* state, int32_t hcase, int32_t n, const double* F, double* v) {
  NlpState& s = *state;
  hcase = caseOf(s, hcase, 6);
  if (n < 1) return;
  switch (hcase) {
    case HCASE_LDL:
      // Ascending i reads only elements of v not yet overwritten. With D = (4, 2), L10 = 0.5 and v
      // = (1, 1) this gives (6, 2), and the descending loop below then makes it (6, 5).
      for (int64_t i = 0; i < n; ++i) {
        double t = v[i];
        for (int64_t j = i + 1; j < n; ++j) t += F[at(j, i)] * v[j];
        v[i] = F[dg(i)] * t;
      }
      for (int64_t i = n - 1; i >= 0; --i) v[i] += rowDot(F + at(i, 0), v, i);
      return;
    case HCASE_CHOL:
    case HCASE_CHOL_PIVOT:
      if (hcase == HCASE_CHOL_PIVOT) permute(s, n, v, false);
      packop(17, n, F, v);
      packop(18, n, F, v);
      if (hcase == HCASE_CHOL_PIVOT) permute(s, n, v, true);
      return;
    case HCASE_DIAG:
    case HCASE_DIAG_PIVOT:
      if (hcase == HCASE_DIAG_PIVOT) permute(s, n, v, false);
      for (int32_t i = 0; i < n; ++i) v[i] *= F[i] * F[i];
      if (hcase == HCASE_DIAG_PIVOT) permute(s, n, v, true);
      return;
    default:
      znlpspltmul(0, n, varAtOf(s), s.spFacStart, F, v);
      znlpsplmulmask(0, n, varAtOf(s), s.spFacStart, F, v);
      return;
  }
}

// Writes the inverse to G, which may be H. Cases up to 3 are accepted, and any but the diagonal
// one goes through cholRows. A nonzero result leaves G partly written.
int32_t znlphessinv(NlpState* state, int32_t hcase, int32_t n, double tol, const double* H, double* G) {
  NlpState& s = *state;
  hcase = caseOf(s, hcase, 3);
  tol = tolOf(tol);
  if (n < 1) return 0;
  if (hcase == HCASE_DIAG) {
    for (int32_t i = 0; i < n; ++i) {
      // The magnitude is tested, so negative elements are inverted too, unlike in the Cholesky
      // path, which needs positive pivots.
      if (std::fabs(H[i]) < tol) return 1;
      G[i] = 1.0 / H[i];
    }
    return 0;
  }
  const int64_t np = static_cast<int64_t>(n) * (n + 1) / 2;
  if (G != H)
    for (int64_t p = 0; p < np; ++p) G[p] = H[p];
  if (int32_t rc = cholRows(n, tol, G, nullptr); rc != 0) return rc;
  // L^-1 in place, row by row.
  for (int64_t k = 0; k < n; ++k) {
    double* rk = G + at(k, 0);
    // Row k already holds the sum of L(k, i) times the finished inverse rows i < k; multiplying it
    // by minus the new diagonal completes it.
    rk[k] = 1.0 / rk[k];
    const double dk = -rk[k];
    for (int64_t j = 0; j < k; ++j) rk[j] *= dk;
    for (int64_t i = k + 1; i < n; ++i) {
      double* ri = G + at(i, 0);
      const double t = ri[k];
      // The slot held L(i, k), now saved in t, and from here on gathers the inverse, so it must
      // start from 0.
      ri[k] = 0.0;
      for (int64_t j = 0; j <= k; ++j) ri[j] += t * rk[j];
    }
  }
  // (L^-1)' L^-1 in place.
  for (int64_t i = 0; i < n; ++i) {
    double* ri = G + at(i, 0);
    // Row i is added into the rows above before it is scaled, because they need its unscaled
    // elements. For rows (4), (2, 3) the inverse factor is (0.5), (-0.354, 0.707) and the result
    // (0.375), (-0.25, 0.5).
    for (int64_t k = 0; k < i; ++k) {
      double* rk = G + at(k, 0);
      const double t = ri[k];
      for (int64_t j = 0; j <= k; ++j) rk[j] += t * ri[j];
    }
    const double d = ri[i];
    for (int64_t j = 0; j <= i; ++j) ri[j] *= d;
  }
  return 0;
}

// Applies the inverse of the lower factor, the first half of a solve; for LDL that factor is L
// D^1/2. Returns 1 on a diagonal element too small to divide by, with b partly changed.
int32_t znlphessop8(NlpState* state, int32_t hcase, int32_t n, const double* F, double* b) {
  NlpState& s = *state;
  hcase = caseOf(s, hcase, 6);
  if (n < 1) return 0;
  switch (hcase) {
    case HCASE_LDL:
      unitForward(n, F, b);
      for (int64_t i = 0; i < n; ++i) {
        if (F[dg(i)] <= kMu) return 1;
        b[i] /= std::sqrt(F[dg(i)]);
      }
      return 0;
    case HCASE_CHOL:
    case HCASE_CHOL_PIVOT: {
      // The vector is put in pivot order for the factor and back afterwards, so callers never see
      // the pivot order between the two halves.
      if (hcase == HCASE_CHOL_PIVOT) permute(s, n, b, false);
      const int32_t rc = packop(8, n, F, b) != 0 ? 1 : 0;
      if (hcase == HCASE_CHOL_PIVOT) permute(s, n, b, true);
      return rc;
    }
    case HCASE_DIAG:
    case HCASE_DIAG_PIVOT: {
      if (hcase == HCASE_DIAG_PIVOT) permute(s, n, b, false);
      int32_t rc = 0;
      for (int32_t i = 0; i < n; ++i) {
        if (std::fabs(F[i]) <= kMu) {
          rc = 1;
          break;
        }
        b[i] /= F[i];
      }
      if (hcase == HCASE_DIAG_PIVOT) permute(s, n, b, true);
      return rc;
    }
    default:
      znlpspfwdsolve(0, n, varAtOf(s), s.spFacStart, F, b);
      return 0;
  }
}

// The transposed half: for LDL, the division by D^1/2 comes before the back solve, the reverse of
// znlphessop8.
int32_t znlphessop7(NlpState* state, int32_t hcase, int32_t n, const double* F, double* b) {
  NlpState& s = *state;
  hcase = caseOf(s, hcase, 6);
  if (n < 1) return 0;
  switch (hcase) {
    case HCASE_LDL:
      for (int64_t i = 0; i < n; ++i) {
        if (F[dg(i)] <= kMu) return 1;
        b[i] /= std::sqrt(F[dg(i)]);
      }
      unitBackward(n, F, b);
      return 0;
    case HCASE_CHOL:
    case HCASE_CHOL_PIVOT: {
      if (hcase == HCASE_CHOL_PIVOT) permute(s, n, b, false);
      const int32_t rc = packop(7, n, F, b) != 0 ? 1 : 0;
      if (hcase == HCASE_CHOL_PIVOT) permute(s, n, b, true);
      return rc;
    }
    case HCASE_DIAG:
    case HCASE_DIAG_PIVOT:
      // A diagonal factor is its own transpose, so both halves are the same operation.
      return znlphessop8(state, hcase, n, F, b);
    default:
      znlpsptrisolve(0, n, varAtOf(s), s.spFacStart, F, b);
      return 0;
  }
}

// Multiplies by the transposed factor, D^1/2 L' for LDL. The split of D into two roots is what
// lets znlphessop18 complete the product that znlphessprod forms in one call.
void znlphessop17(NlpState* state, int32_t hcase, int32_t n, const double* F, double* v) {
  NlpState& s = *state;
  hcase = caseOf(s, hcase, 6);
  if (n < 1) return;
  switch (hcase) {
    case HCASE_LDL:
      for (int64_t i = 0; i < n; ++i) {
        double t = v[i];
        for (int64_t j = i + 1; j < n; ++j) t += F[at(j, i)] * v[j];
        v[i] = rootPlus(F[dg(i)]) * t;
      }
      return;
    case HCASE_CHOL:
    case HCASE_CHOL_PIVOT:
      if (hcase == HCASE_CHOL_PIVOT) permute(s, n, v, false);
      packop(17, n, F, v);
      if (hcase == HCASE_CHOL_PIVOT) permute(s, n, v, true);
      return;
    case HCASE_DIAG:
    case HCASE_DIAG_PIVOT:
      if (hcase == HCASE_DIAG_PIVOT) permute(s, n, v, false);
      for (int32_t i = 0; i < n; ++i) v[i] *= F[i];
      if (hcase == HCASE_DIAG_PIVOT) permute(s, n, v, true);
      return;
    default:
      znlpspltmul(0, n, varAtOf(s), s.spFacStart, F, v);
      return;
  }
}

void znlphessop18(NlpState* state, int32_t hcase, int32_t n, const double* F, double* v) {
  NlpState& s = *state;
  hcase = caseOf(s, hcase, 6);
  if (n < 1) return;
  switch (hcase) {
    case HCASE_LDL:
      // The family factor L D^1/2: scale first, then the unit lower L.
      for (int64_t i = 0; i < n; ++i) v[i] *= rootPlus(F[dg(i)]);
      // Goes from the last row up, since each row needs the scaled but not yet summed elements
      // before it.
      for (int64_t i = n - 1; i >= 0; --i) v[i] += rowDot(F + at(i, 0), v, i);
      return;
    case HCASE_CHOL:
    case HCASE_CHOL_PIVOT:
      if (hcase == HCASE_CHOL_PIVOT) permute(s, n, v, false);
      packop(18, n, F, v);
      if (hcase == HCASE_CHOL_PIVOT) permute(s, n, v, true);
      return;
    case HCASE_DIAG:
    case HCASE_DIAG_PIVOT:
      znlphessop17(state, hcase, n, F, v);
      return;
    default:
      znlpsplmulmask(0, n, varAtOf(s), s.spFacStart, F, v);
      return;
  }
}
