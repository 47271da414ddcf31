/*
 * Takes one constraint out of the active set and updates the factorization in place instead of
 * rebuilding it. Dropping a row restores R with plane rotations that also act on cf and the stored
 * q rows; releasing a bound adds a coordinate to the free space and rotates its contribution into
 * R. Both paths first move d along the share alpha of the pending step, then leave y as the
 * unspent rest of that step plus the direction the removal opened. The counts and lists change
 * along the way, so m and k keep their old values throughout.
 */
#include <cmath>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/rangespace/rangekern.h"
#include "nlp/constraints/rangespace/rangerows.h"
#include "nlp/constraints/rangespace/rangespace.h"
#include "nlp/hessian/zpackupd.h"
#include "nlp/hessian/zrotation.h"
#include "nlp/hessian/zspkernels.h"
#include "nlp/nlpstate.h"

namespace {

constexpr double kTiny = 2.2250738585072014e-308;

// R is packed by columns, the diagonal last in each: at(0, 2) = 3 and at(2, 2) = 5.
int64_t at(int64_t i, int64_t c) { return c * (c + 1) / 2 + i; }

// Writes the note of a vanishing pivot of the Hessian factor, once per
// release.
struct SingularNote {
  bool written = false;
  void operator()() {
    if (written) return;
    written = true;
    hkPrintf("Singular Cholesky decomposition");
  }
};

void dropRow(NlpState* s, int32_t j0, double alpha) {
  const int32_t n = s->n, m = n - s->activeCount2, k = s->activeCount1;
  if (j0 < 0 || j0 >= k) znlpabort(HK_END_INTERNAL);
  double* R = s->rFactor;
  double* rot = s->conWork3;
  double* d = s->freeWork;
  double* cf = d + n;
  double* y = d + 2 * n;
  RangeRows rows(s);
  if (j0 < k - 1) {
    // Column j0 goes last; the columns after it move one slot left, their
    // diagonals becoming the subdiagonal of a Hessenberg matrix.
    for (int32_t i = 0; i <= j0; ++i) rot[i] = R[at(i, j0)];
    for (int32_t l = j0 + 1; l < k; ++l) {
      for (int32_t i = 0; i < l; ++i) R[at(i, l - 1)] = R[at(i, l)];
      rot[l] = R[at(l, l)];
    }
    for (int32_t i = 0; i <= j0; ++i) R[at(i, k - 1)] = rot[i];
    for (int32_t i = j0 + 1; i < k; ++i) R[at(i, k - 1)] = 0.0;
    // Neighbouring rows are rotated together, so file copies need two buffers. Row l is final
    // after its rotation and is written; row l + 1 stays in its buffer as the first partner of the
    // next one.
    double* bufs[2] = {s->rowScratch, s->conWork4};
    int32_t cur = 0;
    double* ql = rows.read(j0, bufs[cur]);
    for (int32_t l = j0; l < k - 1; ++l) {
      double c = 0.0, sn = 0.0;
      zgivens(&R[at(l, l)], &rot[l + 1], &c, &sn);
      for (int32_t col = l + 1; col < k; ++col) {
        const double a = R[at(l, col)], b = R[at(l + 1, col)];
        R[at(l, col)] = c * a + sn * b;
        R[at(l + 1, col)] = c * b - sn * a;
      }
      zrotapply(1, 1, 1, c, sn, &cf[l], &cf[l + 1]);
      double* qn = rows.read(l + 1, bufs[1 - cur]);
      zrotapply(m, 1, 1, c, sn, ql, qn);
      rows.write(l, ql);
      ql = qn;
      cur = 1 - cur;
    }
    rows.write(k - 1, ql);
  }
  const double* q = rows.read(k - 1, s->rowScratch);
  // Only the dropped column still uses the last q, so that direction becomes free. t is its share
  // of the gradient and enters the step as -t q. Moving d along y leaves cf valid because y is
  // orthogonal to every q. With alpha = 0.25, d gains 0.25 y and 0.75 y remains pending.
  const double t = cf[k - 1];
  if (alpha == 1.0) {
    for (int32_t i = 0; i < m; ++i) d[i] += y[i];
    for (int32_t i = 0; i < m; ++i) y[i] = -t * q[i];
  } else if (alpha == 0.0) {
    for (int32_t i = 0; i < m; ++i) y[i] -= t * q[i];
  } else {
    for (int32_t i = 0; i < m; ++i) d[i] += alpha * y[i];
    for (int32_t i = 0; i < m; ++i) y[i] = (1.0 - alpha) * y[i] - t * q[i];
  }
  --s->activeCount1;
  int32_t* list = s->conIdx;
  // The parked rows move down too, since they must follow the accepted ones directly.
  for (int32_t i = j0; i < s->activeCount1 + s->nDepCon; ++i) list[i] = list[i + 1];
}

// Rotation i acting on the pair (q - 1, q), q = m - i, i < count.
void rotateDown(double* v, int32_t m, int32_t count, const double* rot, int32_t n) {
  // Carries the last coordinate down to its place in the factor's order: for m = 5 and count = 2
  // the pairs are (4, 5), then (3, 4).
  for (int32_t i = 0; i < count; ++i) {
    const int32_t q = m - i;
    const double c = rot[i], sn = rot[n + i];
    const double a = v[q - 1], b = v[q];
    v[q - 1] = c * a + sn * b;
    v[q] = c * b - sn * a;
  }
}

void releaseBound(NlpState* s, int32_t v, double alpha, double* factor) {
  const int32_t n = s->n, m = n - s->activeCount2, k = s->activeCount1;
  const int32_t p = rangeFind(s, m, n, v);
  if (p < 0) znlpabort(HK_END_INTERNAL);
  double* d = s->freeWork;
  double* cf = d + n;
  double* y = d + 2 * n;
  double* rot = s->conWork3;
  double* sw = s->solveWork;
  int32_t* list = s->activeIdx;
  const bool sparse = factor != nullptr && s->hessKind == HESS_SPARSE;
  const bool diag = factor != nullptr && s->hessKind == HESS_DIAG;
  const bool dense = factor != nullptr && !sparse && !diag;
  SingularNote singular;
  if (alpha == 1.0) {
    for (int32_t i = 0; i < m; ++i) d[i] += y[i];
  } else if (alpha != 0.0) {
    for (int32_t i = 0; i < m; ++i) d[i] += alpha * y[i];
  }
  if (sparse) znlpfixgradupd(s, 1, v);
  const double gv = s->grad[v];
  // The new free position of v: m, or in the sparse factor's order.
  int32_t pos = m;
  int32_t addStatus = 0;
  double pivot = 0.0;
  if (!sparse) {
    // The factor covers the held variables too, in activeIdx order, so it must be permuted
    // together with the list. When v is already the first held variable, nothing moves.
    if (p > m) {
      for (int32_t i = p; i > m; --i) list[i] = list[i - 1];
      list[m] = v;
      if (diag) zcycshift(1, m, p, factor);
      if (dense) znlppackrotupd(1, n, 0, 0, m, p, factor, nullptr, rot);
    }
  } else {
    // The free variables before v in the factor's order; v's own mark is
    // negative while it is held, so the order is read from spOrder.
    int32_t cnt = 0;
    for (int32_t q = 0; q < m; ++q) {
      if (s->spOrder[list[q]] < s->spOrder[v]) ++cnt;
    }
    const int32_t old = s->spPos[v];
    // Opens position cnt among the free variables and closes the gap v leaves among the negative
    // marks. With free marks 0, 1, 2, held marks -1, -2, -3, old = -2 and cnt = 1, the free marks
    // become 0, 2, 3, the mark -3 becomes -2, and v gets 1.
    for (int32_t u = 0; u < n; ++u) {
      if (s->spPos[u] >= cnt || s->spPos[u] < old) ++s->spPos[u];
    }
    s->spPos[v] = cnt;
    for (int32_t i = p; i > cnt; --i) list[i] = list[i - 1];
    list[cnt] = v;
    pos = cnt;
    double* w = s->conWork4;
    addStatus = znlpspaddvar(n, v, s->spPos, s->spPerm, 0, s->hessIdx, s->spFacStart, s->spOrder, s->hessStore,
                             factor, &pivot, w);
    if (cnt < m) {
      znlpspinsrot(n, v, pivot, s->spPos, s->spPerm, s->spFacStart, s->spOrder, factor, rot, w);
    } else {
      // The row was stored in place; the map by position marks v free too.
      for (int32_t u = 0; u < n; ++u) s->spPerm[s->spOrder[u]] = s->spPos[u];
    }
  }
  for (int32_t i = 0; i <= m; ++i) sw[i] = 0.0;
  // sw is the unit vector of the new coordinate, which starts in the last place m whatever pos is.
  sw[m] = 1.0;
  // The transformed gradient entry of the new coordinate; a vanishing pivot
  // gives 0 (the note is written) rather than an infinite entry.
  double z = gv;
  if (sparse) {
    // The negated comparison makes a NaN pivot count as vanished as well.
    if (addStatus != 0 || !(std::fabs(pivot) > kTiny)) {
      z = 0.0;
      singular();
    } else {
      z = gv / pivot;
    }
  } else if (diag) {
    if (!(std::fabs(factor[m]) > kTiny)) {
      z = 0.0;
      singular();
    } else {
      z = gv / factor[m];
    }
  } else if (dense) {
    const double* row = factor + static_cast<int64_t>(m) * (m + 1) / 2;
    if (!(std::fabs(row[m]) > kTiny)) {
      z = 0.0;
      singular();
    } else {
      // One more row of the forward substitution that produced d, which by now includes the step
      // taken.
      double sum = gv;
      for (int32_t l = 0; l < m; ++l) sum -= row[l] * d[l];
      z = sum / row[m];
    }
  }
  cf[k] = z;
  d[m] = z;
  y[m] = 0.0;
  RangeRows rows(s);
  // The factor was rotated to put v at pos, so every vector in the transformed space must follow.
  // This has to finish before rot is reused for r and e below.
  if (sparse && pos < m) {
    const int32_t count = m - pos;
    rotateDown(d, m, count, rot, n);
    rotateDown(y, m, count, rot, n);
    rotateDown(sw, m, count, rot, n);
    for (int32_t i = 0; i < k; ++i) {
      double* q = rows.read(i, s->rowScratch);
      q[m] = 0.0;
      rotateDown(q, m, count, rot, n);
      rows.write(i, q);
    }
  }
  if (k == 0) {
    if (alpha == 1.0) {
      for (int32_t i = 0; i < m; ++i) y[i] = 0.0;
    } else if (alpha != 0.0) {
      for (int32_t i = 0; i < m; ++i) y[i] *= 1.0 - alpha;
    }
    y[m] = -d[m];
  } else {
    // r = L^-T e_m over the m + 1 new free positions.
    double* r = rot;
    for (int32_t i = 0; i <= m; ++i) r[i] = 0.0;
    r[m] = 1.0;
    if (sparse) {
      for (int32_t i = 0; i <= m; ++i) r[i] = sw[i];
      znlpsptrisolve(1, n, s->spPerm, s->spFacStart, factor, r);
    } else if (diag) {
      if (zdiagsolve(m + 1, factor, r) != 0) singular();
    } else if (dense) {
      bool flagged = false;
      for (int32_t i = m; i >= 0; --i) {
        const double* row = factor + static_cast<int64_t>(i) * (i + 1) / 2;
        if (!(std::fabs(row[i]) > kTiny)) {
          flagged = true;
          continue;
        }
        r[i] /= row[i];
        // Row i of L is column i of its transpose, so a solved entry is taken out of those before
        // it. With L packed as 2, 1, 4, r = (0, 1) becomes (-0.125, 0.25).
        for (int32_t l = 0; l < i; ++l) r[l] -= r[i] * row[l];
      }
      if (flagged) singular();
    }
    double* e = rot + n;
    double* a = s->conWork4;
    for (int32_t i = 0; i < k; ++i) {
      s->cbConRow(s, s->conIdx[i], a);
      double sum = 0.0;
      for (int32_t q = 0; q <= m; ++q) sum += a[list[q]] * r[q];
      // e[i] is the component that accepted row i gains along sw now that v is free.
      e[i] = sum;
    }
    double* R = s->rFactor;
    // Each rotation folds e[i] into the diagonal of R and turns q_i against sw, with cf[i] and tau
    // following as their products with d. At the end sw is orthogonal to the rotated rows and tau
    // is its share of the gradient, so -tau sw is the newly opened part of the step.
    double tau = z;
    for (int32_t i = 0; i < k; ++i) {
      if (e[i] == 0.0) continue;
      double c = 0.0, sn = 0.0;
      zgivens(&R[at(i, i)], &e[i], &c, &sn);
      for (int32_t l = i + 1; l < k; ++l) {
        const double rl = R[at(i, l)], el = e[l];
        R[at(i, l)] = c * rl + sn * el;
        e[l] = c * el - sn * rl;
      }
      double* q = rows.read(i, s->rowScratch);
      if (pos == m) q[m] = 0.0;
      zrotapply(m + 1, 1, 1, c, sn, q, sw);
      rows.write(i, q);
      zrotapply(1, 1, 1, c, sn, &cf[i], &tau);
    }
    if (alpha == 1.0) {
      for (int32_t i = 0; i <= m; ++i) y[i] = -tau * sw[i];
    } else if (alpha == 0.0) {
      for (int32_t i = 0; i <= m; ++i) y[i] -= tau * sw[i];
    } else {
      for (int32_t i = 0; i <= m; ++i) y[i] = (1.0 - alpha) * y[i] - tau * sw[i];
    }
  }
  --s->activeCount2;
  // A nonzero status on a free variable would mark a parked bound.
  s->boundStatus[v] = 0;
}

}  // namespace

int32_t znlpcholsing(NlpState* s, int32_t kind, int32_t which, double alpha, double* factor) {
  // Kept for the multiplier estimates, which must transform by the same factor as the rows.
  s->rangeFactor = factor;
  if (kind == 0) {
    dropRow(s, which, alpha);
  } else {
    releaseBound(s, which, alpha, factor);
  }
  return 0;
}
