#include "nlp/constraints/znlplindep.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/constraints/znlporth.h"
#include "nlp/hessian/zrotation.h"
#include "nlp/nlpstate.h"
#include "nlp/support/zvecblas.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny = 2.2250738585072014e-308;

inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }

double tau(double v) { return std::fmax(2.2250738585072014e-307, 1.110223024625157e-15 * std::fabs(v)); }

struct Rows {
  int32_t* col;
  int32_t* end;
  double* val;
  int32_t start(int32_t k) const { return k == 0 ? 0 : end[k - 1]; }
};

// Row k repeats row i: the same right-hand side and coefficients within
// tau of row i's. The rows list their variables in ascending order.
bool repeats(const NlpState* s, const Rows& r, int32_t i, int32_t k) {
  if (std::fabs(s->linRhs[k] - s->linRhs[i]) > tau(s->linRhs[i])) return false;
  int32_t a = r.start(i), b = r.start(k);
  const int32_t ea = r.end[i], eb = r.end[k];
  while (a < ea || b < eb) {
    const int32_t ca = a < ea ? r.col[a] : INT32_MAX, cb = b < eb ? r.col[b] : INT32_MAX;
    double va = 0.0, vb = 0.0;
    if (ca <= cb) va = r.val[a++];
    if (cb <= ca) vb = r.val[b++];
    if (std::fabs(vb - va) > tau(va)) return false;
  }
  return true;
}

// Removes the rows marked -1, keeping the others in order; the counts go
// down with them.
void removeMarked(NlpState* s, const Rows& r, int32_t* marks, int32_t expected) {
  const int32_t rows = s->nLinear, eq = s->nLinearEq;
  int32_t kept = 0, entry = 0, removed = 0, removedEq = 0;
  for (int32_t k = 0; k < rows; ++k) {
    const int32_t from = r.start(k), to = r.end[k];
    if (marks[k] == -1) {
      ++removed;
      if (k < eq) ++removedEq;
      continue;
    }
    for (int32_t e = from; e < to; ++e) {
      r.col[entry] = r.col[e];
      r.val[entry] = r.val[e];
      ++entry;
    }
    r.end[kept] = entry;
    s->linRhs[kept] = s->linRhs[k];
    ++kept;
  }
  if (removed != expected || kept != rows - expected) znlpabort(HK_END_INTERNAL);
  s->nLinear = kept;
  s->nLinearEq = eq - removedEq;
  s->nEquality -= removedEq;
  s->nConstraints -= removed;
}

// The orthonormal basis of the accepted rows over the free variables, one
// vector of n doubles per row: in the rows of actQ, or in a work file at
// byte q n 8 for vector q, read back one vector at a time.
struct Basis {
  void* file;
  double* mem;
  double* slot;    // the vector being tested
  double* buffer;  // one stored vector read from the file
  int32_t n;

  [[noreturn]] static void failed(int32_t rc) {
    hkStatusReport(0, rc);
    znlpabort(HK_END_WORK_IO);
  }
  double* next(int32_t q) const { return file != nullptr ? slot : mem + static_cast<int64_t>(q) * n; }
  // Writes vector q (in slot) after the q stored ones.
  void append(int32_t q) const {
    if (file == nullptr) return;
    int32_t rc = hkWorkFileRewind(file);
    for (int32_t l = 0; rc == 0 && l < q; ++l) rc = hkWorkFileRead(file, buffer, 8 * int64_t{n});
    if (rc == 0) rc = hkWorkFileWrite(file, slot, 8 * int64_t{n});
    if (rc != 0) failed(rc);
  }
};

}  // namespace

void znlplindep(NlpState* s, int32_t form, int32_t sparse, int32_t* colIdx, int32_t* rowEnd, double* values) {
  (void)sparse;
  if (s->hasLinear == 0 || s->nLinear <= 0) return;
  const int32_t n = s->n;
  const Rows rows{colIdx, rowEnd, values};
  int32_t* marks = s->conIdx2;

  // Rows that repeat an earlier row.
  for (int32_t k = 0; k < s->nLinear; ++k) marks[k] = 0;
  int32_t repeated = 0;
  for (int32_t i = 0; i < s->nLinear; ++i) {
    if (marks[i] != 0) continue;
    for (int32_t k = i + 1; k < s->nLinear; ++k) {
      if (marks[k] == 0 && repeats(s, rows, i, k)) {
        marks[k] = -1;
        ++repeated;
      }
    }
  }
  if (repeated > 0) {
    hkMessage(549, 50, repeated);
    if (s->printLevel > 2.0) znlplincondel(s, 1);
    removeMarked(s, rows, marks, repeated);
  }

  // Variables: coinciding bounds fix them; the fixed ones go last.
  int32_t* idx = s->activeIdx;
  int32_t nFree = n;
  if (s->hasBounds != 0) {
    int32_t f = 0, h = n - 1;
    for (int32_t j = 0; j < n; ++j) {
      double& l = s->lowerBound[j];
      double& u = s->upperBound[j];
      u = std::fmax(l, u);
      s->boundStatus[j] = 0;
      if (l > -kBig && u < kBig && l + s->par3 * (1.0 + std::fabs(l)) >= u) {
        u = l;
        s->boundStatus[j] = 2;
        idx[h--] = j;
      } else {
        idx[f++] = j;
      }
    }
    nFree = f;
    // The free ones ascending from 0, the fixed ones from n-1 down.
  } else {
    for (int32_t j = 0; j < n; ++j) idx[j] = j;
  }
  for (int32_t k = 0; k < s->nLinear; ++k) marks[k] = 0;
  if (s->nLinearEq == 0) return;

  // Dependent equalities over the free variables. With conForm 1 the
  // accepted rows are reduced by plane rotations, Q'a_F = w, lower
  // triangular in the first q columns; y solves that triangle for the
  // right-hand sides less the fixed variables' share, so that a dependent
  // row's agreement with the accepted ones is w'y against its own
  // right-hand side. In the other forms each accepted row adds one vector
  // to an orthonormal basis (in a temporary work file with conForm 0, else
  // in the rows of actQ), and y is the shortest point over the free
  // variables that meets the accepted rows, so that the agreement is a_F'y.
  // The explicit factor lives in the factor arrays; the basis forms keep
  // their vectors (the form without a factor has no such arrays) and
  // their work in storage of their own for the test.
  const bool rotations = form == 1;
  std::vector<double> own;
  if (!rotations) own.assign(5 * static_cast<size_t>(n), 0.0);
  double* Q = s->conWork5;
  double* R = rotations ? s->conWork6 : own.data() + 4 * n;
  double* cs = rotations ? s->conWork3 : own.data();
  double* sn = cs + n;
  double* w = rotations ? s->pointWork1 : own.data() + n;
  double* y = rotations ? s->conWork1 : own.data() + 2 * n;
  double* a = s->conWork4;
  Basis basis{nullptr, Q, own.data() + 3 * n, R, n};
  if (rotations) {
    for (int64_t i = 0; i < n; ++i) {
      for (int64_t c = 0; c < n; ++c) Q[i * n + c] = i == c ? 1.0 : 0.0;
    }
    std::memset(R, 0, sizeof(double) * static_cast<size_t>(s->nPacked));
  } else if (form == 0) {
    znlpwfopen(&basis.file);
  }
  int32_t q = 0, left = nFree, dependent = 0;
  double pivotMax = 0.0;
  for (int32_t i = 0; i < s->nLinearEq; ++i) {
    s->cbConRow(s, i, a);
    double bt = s->linRhs[i];
    for (int32_t p = nFree; p < n; ++p) bt -= a[idx[p]] * s->lowerBound[idx[p]];
    bool dep = left == 0;
    double pred = 0.0;
    if (rotations) {
      for (int32_t k = 0; k < nFree; ++k) {
        if (q == 0) {
          w[k] = a[idx[k]];
          continue;
        }
        double v = 0.0;
        for (int32_t l = 0; l < nFree; ++l) v += Q[static_cast<int64_t>(l) * n + k] * a[idx[l]];
        w[k] = v;
      }
      if (!dep) {
        const double theta = q == 0 ? kTiny : s->par5 * std::fmax(kTiny, pivotMax);
        for (int32_t l = q + 1; l < nFree; ++l) zgivens(&w[q], &w[l], &cs[l], &sn[l]);
        dep = std::fabs(w[q]) <= theta;
      }
      for (int32_t k = 0; k < q; ++k) pred += w[k] * y[k];
    } else {
      for (int32_t k = 0; k < nFree; ++k) pred += a[idx[k]] * y[k];
      if (!dep) {
        double* v = basis.next(q);
        for (int32_t k = 0; k < n; ++k) v[k] = k < nFree ? a[idx[k]] : 0.0;
        const double len = znorm2(nFree, 1, v);
        double norm = 0.0;
        const int32_t rc = znlporthstored(basis.file != nullptr ? 1 : 0, nFree, q, n, 1, 1,
                                          basis.file != nullptr ? basis.file : static_cast<void*>(Q), v, cs, &norm,
                                          w, basis.buffer);
        // A remainder at rounding level of the row's length is dependence
        // too, as par5 says for the rotations.
        dep = rc != 0 || norm < kTiny || norm <= s->par5 * len;
        if (!dep) {
          // y moves along the new vector until the row holds.
          double along = 0.0;
          for (int32_t k = 0; k < nFree; ++k) along += a[idx[k]] * v[k];
          const double c = (bt - pred) / along;
          for (int32_t k = 0; k < nFree; ++k) y[k] += c * v[k];
          basis.append(q);
          marks[i] = ++q;
          --left;
          continue;
        }
      }
    }
    if (dep) {
      // Removed only when the accepted rows imply it; an inconsistent one
      // stays for the feasibility test to find.
      if (std::fabs(pred - bt) <= s->par3 * (1.0 + std::fabs(s->linRhs[i]))) {
        marks[i] = -1;
        ++dependent;
      }
      continue;
    }
    double* col = R + tri(q);
    for (int32_t k = 0; k <= q; ++k) col[k] = w[k];
    pivotMax = std::fmax(pivotMax, std::fabs(w[q]));
    for (int32_t l = q + 1; l < nFree; ++l) {
      if (sn[l] == 0.0) continue;
      for (int64_t r = 0; r < n; ++r) {
        double& x1 = Q[r * n + q];
        double& x2 = Q[r * n + l];
        const double u1 = x1, u2 = x2;
        x1 = cs[l] * u1 + sn[l] * u2;
        x2 = cs[l] * u2 - sn[l] * u1;
      }
    }
    double v = bt;
    for (int32_t k = 0; k < q; ++k) v -= w[k] * y[k];
    y[q] = v / w[q];
    marks[i] = ++q;
    --left;
  }
  if (basis.file != nullptr) znlpwfclose(&basis.file);
  if (dependent > 0) {
    hkMessage(549, 51, dependent);
    if (s->printLevel > 2.0) znlplincondel(s, 2);
    removeMarked(s, rows, marks, dependent);
  }
}
