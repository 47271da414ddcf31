#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/rangespace/rangekern.h"
#include "nlp/constraints/rangespace/rangerows.h"
#include "nlp/constraints/rangespace/rangespace.h"
#include "nlp/constraints/znlporth.h"
#include "nlp/hessian/zpackupd.h"
#include "nlp/hessian/zrotation.h"
#include "nlp/hessian/zspkernels.h"
#include "nlp/nlpstate.h"

namespace {

constexpr double kTiny = 2.2250738585072014e-308;

bool sparseFactor(const NlpState* s, const double* factor) {
  return factor != nullptr && s->hessKind == HESS_SPARSE;
}
bool denseFactor(const NlpState* s, const double* factor) {
  return factor != nullptr && s->hessKind != HESS_SPARSE && s->hessKind != HESS_DIAG;
}

void updateVectors(NlpState* s, const double* t, int32_t m, int32_t k, double alpha);

void parkRow(NlpState* s, int32_t index) {
  s->conIdx[s->activeCount1 + s->nDepCon] = index;
  ++s->nDepCon;
}

void parkBound(NlpState* s, int32_t kind, int32_t j, const double* factor) {
  s->boundStatus[j] = kind;
  ++s->nDepBc;
  if (sparseFactor(s, factor)) znlpfixgradupd(s, 0, j);
}

// The pending step: alpha 1 takes it whole, 0 leaves it, otherwise the
// share alpha moves into d.
void takeStep(double* d, double* y, int32_t m, double alpha, bool clearTaken) {
  if (alpha == 1.0) {
    for (int32_t i = 0; i < m; ++i) d[i] += y[i];
    if (clearTaken)
      for (int32_t i = 0; i < m; ++i) y[i] = 0.0;
  } else if (alpha != 0.0) {
    for (int32_t i = 0; i < m; ++i) d[i] += alpha * y[i];
    if (clearTaken)
      for (int32_t i = 0; i < m; ++i) y[i] *= 1.0 - alpha;
  }
}

// Rotations (c at rot[at + i], s at rot[n + at + i]) acting on the pairs
// (p + i, p + i + 1), i = 0 .. m - p - 2.
void rotatePairs(double* v, int32_t p, int32_t m, const double* rot, int32_t n, int32_t at) {
  for (int32_t i = 0; p + i + 1 < m; ++i) {
    const double c = rot[at + i], sn = rot[n + at + i];
    const double x = v[p + i], z = v[p + i + 1];
    v[p + i] = c * x + sn * z;
    v[p + i + 1] = c * z - sn * x;
  }
}

int32_t addRow(NlpState* s, bool test, int32_t index, double alpha, const double* factor, bool vectors) {
  const int32_t n = s->n, m = n - s->activeCount2, k = s->activeCount1;
  double* a = s->conWork4;
  s->cbConRow(s, index, a);
  RangeRows rows(s);
  double* t = rows.inFile() ? s->rowScratch : s->qRows + static_cast<int64_t>(k) * n;
  for (int32_t i = 0; i < m; ++i) t[i] = a[s->activeIdx[i]];
  // The slot's entries past the free positions are kept at zero: a later
  // release makes the next one a free position again, and a row it leaves
  // unrotated must not bring an old value into it.
  for (int32_t i = m; i < n; ++i) t[i] = 0.0;
  rangeTransform(s, factor, t, m);
  double* R = s->rFactor;
  double* col = R + static_cast<int64_t>(k) * (k + 1) / 2;
  double rho = 0.0, nu0 = 0.0;
  for (int32_t i = 0; i < m; ++i) nu0 += t[i] * t[i];
  const int32_t rc = znlporthstored(rows.inFile() ? 1 : 0, m, k, n, 1, 1, rows.store(), t, col, &rho, s->conWork4,
                                    s->solveWork);
  // Dependent also when what is left outside the accepted rows is rounding
  // of a row in their span: the squared share par5 that a bound is held to.
  if (rc != 0 || rho < kTiny || rho * rho <= s->par5 * nu0) {
    if (!test) parkRow(s, index);
    return 1;
  }
  if (test) return 0;
  col[k] = rho;
  if (rows.inFile()) rows.write(k, t);
  if (vectors) updateVectors(s, t, m, k, alpha);
  int32_t* list = s->conIdx;
  for (int32_t i = k + s->nDepCon; i > k; --i) list[i] = list[i - 1];
  list[k] = index;
  ++s->activeCount1;
  if (index >= s->nLinear) ++s->nActiveNlc;
  return 0;
}

// The work vectors after row q = t entered as row k.
void updateVectors(NlpState* s, const double* t, int32_t m, int32_t k, double alpha) {
  const int32_t n = s->n;
  double* d = s->freeWork;
  double* cf = d + n;
  double* y = d + 2 * n;
  double tau = 0.0;
  if (alpha == 1.0) {
    for (int32_t i = 0; i < m; ++i) d[i] += y[i];
    for (int32_t i = 0; i < m; ++i) tau += t[i] * d[i];
    for (int32_t i = 0; i < m; ++i) y[i] = tau * t[i];
  } else if (alpha == 0.0) {
    for (int32_t i = 0; i < m; ++i) tau += t[i] * d[i];
    for (int32_t i = 0; i < m; ++i) y[i] += tau * t[i];
  } else {
    for (int32_t i = 0; i < m; ++i) d[i] += alpha * y[i];
    for (int32_t i = 0; i < m; ++i) tau += t[i] * d[i];
    for (int32_t i = 0; i < m; ++i) y[i] = (1.0 - alpha) * y[i] + tau * t[i];
  }
  cf[k] = tau;
}

// sum_i (q_i . w)^2 for the unit vector w of the bound's transformed
// direction. Without a factor, or with a diagonal one, w is e_p; with a
// dense or sparse factor it is L^-1 e_p normalized (nothing when that
// vanishes: the bound is then dependent).
bool boundSpan(NlpState* s, RangeRows& rows, int32_t p, int32_t m, int32_t k, const double* factor, double* sigma) {
  *sigma = 0.0;
  if (!denseFactor(s, factor) && !sparseFactor(s, factor)) {
    for (int32_t i = 0; i < k; ++i) {
      const double v = rows.read(i, s->rowScratch)[p];
      *sigma += v * v;
    }
    return true;
  }
  double* w = s->conWork4;
  for (int32_t i = 0; i < m; ++i) w[i] = 0.0;
  w[p] = 1.0;
  rangeTransform(s, factor, w, m);
  double nu = 0.0;
  for (int32_t i = 0; i < m; ++i) nu += w[i] * w[i];
  nu = std::sqrt(nu);
  if (!(nu > kTiny)) return false;
  for (int32_t i = 0; i < m; ++i) w[i] /= nu;
  for (int32_t i = 0; i < k; ++i) {
    const double* q = rows.read(i, s->rowScratch);
    double c = 0.0;
    for (int32_t l = 0; l < m; ++l) c += q[l] * w[l];
    *sigma += c * c;
  }
  return true;
}

int32_t addBound(NlpState* s, bool test, int32_t kind, int32_t j, double alpha, double* factor) {
  const int32_t n = s->n, m = n - s->activeCount2, k = s->activeCount1;
  if (m < 1) znlpabort(HK_END_INTERNAL);
  const int32_t p = rangeFind(s, 0, m, j);
  if (p < 0) znlpabort(HK_END_INTERNAL);
  RangeRows rows(s);
  if (k > 0) {
    double sigma = 0.0;
    const bool span = boundSpan(s, rows, p, m, k, factor, &sigma);
    if (!span || 1.0 - sigma <= s->par5) {
      if (!test) parkBound(s, kind, j, factor);
      return 1;
    }
    if (test) return 0;
  } else if (test) {
    return 0;
  }
  double* d = s->freeWork;
  double* cf = d + n;
  double* y = d + 2 * n;
  double* rot = s->conWork3;
  double* sw = s->solveWork;
  const bool sparse = sparseFactor(s, factor), dense = denseFactor(s, factor);
  const bool shift = factor == nullptr || s->hessKind == HESS_DIAG;
  const int32_t rotAt = sparse ? p : 0;
  // Variable j moves to the last free position m - 1. A dense or sparse
  // factor is restored by rotations, which the transformed vectors follow;
  // otherwise the vectors are shifted.
  // The sparse factor loses the variable wherever it stands (at the last
  // free position it is only marked held).
  if (sparse) {
    if (s->spPos[j] != p) znlpabort(HK_END_INTERNAL);
    for (int32_t v = 0; v < n; ++v) {
      if (s->spPos[v] > p || s->spPos[v] < 0) --s->spPos[v];
    }
    s->spPos[j] = -m;
    znlpspdelvar(n, j, s->spPos, s->spPerm, s->spFacStart, s->spOrder, factor, rot, sw);
  }
  if (p < m - 1) {
    if (shift) {
      if (factor != nullptr) zcycshift(2, p, m - 1, factor);
      zcycshift(2, p, m - 1, d);
      zcycshift(2, p, m - 1, y);
    } else {
      if (dense) znlppackrotupd(2, n, 0, 0, p, m - 1, factor, nullptr, rot);
      rotatePairs(d, p, m, rot, n, rotAt);
      rotatePairs(y, p, m, rot, n, rotAt);
    }
  }
  // The rows in the new order, and the coefficients u_i of e_{m-1} on them.
  double* w = s->conWork4;
  double sigma = 0.0;
  if (k > 0) {
    for (int32_t l = 0; l < m; ++l) w[l] = 0.0;
    for (int32_t i = 0; i < k; ++i) {
      double* q = rows.read(i, s->rowScratch);
      if (p < m - 1) {
        if (shift) {
          zcycshift(2, p, m - 1, q);
        } else {
          rotatePairs(q, p, m, rot, n, rotAt);
        }
        rows.write(i, q);
      }
      const double u = q[m - 1];
      sw[i] = u;
      sigma += u * u;
      for (int32_t l = 0; l < m - 1; ++l) w[l] += u * q[l];
    }
  }
  const double delta = 1.0 - sigma;
  int32_t* list = s->activeIdx;
  const auto reorder = [&]() {
    for (int32_t i = p; i < m - 1; ++i) list[i] = list[i + 1];
    list[m - 1] = j;
  };
  if (k > 0 && delta <= s->par5 && !sparse) {
    // Rounding left the bound's direction in the span of the rows after the
    // move: it is parked in the new order, the pending step not taken.
    reorder();
    parkBound(s, kind, j, factor);
    return 1;
  }
  if (k > 0 && delta <= s->par5 * 1e-6) znlpabort(HK_END_INTERNAL);
  // The pending step, in the new order (rotations and shifts commute with
  // it).
  takeStep(d, y, m, alpha, true);
  if (k == 0) {
    y[m - 1] += d[m - 1];
  } else {
    const double r = std::sqrt(delta);
    for (int32_t l = 0; l < m - 1; ++l) w[l] *= -1.0 / r;
    w[m - 1] = r;
    sw[k] = r;
    double tau = 0.0;
    for (int32_t l = 0; l < m; ++l) tau += w[l] * d[l];
    cf[k] = tau;
    for (int32_t l = 0; l < m; ++l) y[l] += tau * w[l];
    // Rotate the new direction into coordinate m - 1.
    for (int32_t i = 0; i < k; ++i) zgivens(&sw[k], &sw[k - 1 - i], &rot[i], &rot[n + i]);
    for (int32_t l = 0; l < n; ++l) sw[l] = 0.0;
    double* R = s->rFactor;
    const auto at = [](int64_t i, int64_t c) { return c * (c + 1) / 2 + i; };
    for (int32_t i = 0; i < k; ++i) {
      const int32_t r0 = k - 1 - i;
      const double c = rot[i], sn = rot[n + i];
      double* q = rows.read(r0, s->rowScratch);
      zrotapply(m, 1, 1, c, sn, w, q);
      rows.write(r0, q);
      sw[r0] = sn * R[at(r0, r0)];
      R[at(r0, r0)] = c * R[at(r0, r0)];
      for (int32_t l = r0 + 1; l < k; ++l) {
        const double rl = R[at(r0, l)], fl = sw[l];
        R[at(r0, l)] = c * rl - sn * fl;
        sw[l] = sn * rl + c * fl;
      }
      const double cr = cf[r0], ck = cf[k];
      cf[r0] = c * cr - sn * ck;
      cf[k] = c * ck + sn * cr;
    }
  }
  reorder();
  s->boundStatus[j] = kind;
  ++s->activeCount2;
  if (sparse) znlpfixgradupd(s, 0, j);
  return 0;
}

}  // namespace

int32_t znlpdensefact(NlpState* s, int32_t mode, int32_t kind, int32_t index, double alpha, double* factor) {
  const bool test = mode == 1;
  if (!test) s->rangeFactor = factor;
  const int32_t m = s->n - s->activeCount2, k = s->activeCount1;
  if (k == m) {
    if (test) return 1;
    if (kind == 0) {
      parkRow(s, index);
    } else {
      parkBound(s, kind, index, factor);
    }
    return 1;
  }
  if (kind == 0) return addRow(s, test, index, alpha, factor, true);
  return addBound(s, test, kind, index, alpha, factor);
}

void znlpfixgradupd(NlpState* s, int32_t flag, int32_t j) {
  if (s->hasBounds == 0 || s->hessKind != HESS_SPARSE) return;
  const int32_t n = s->n, m = n - s->activeCount2;
  const double* x = s->x;
  const double* val = s->hessStore;
  const int32_t* idx = s->hessIdx;
  double* g = s->freeWork + 3 * static_cast<int64_t>(n);
  const double lin = s->quaLinear != 0 ? s->nlcWork1[j] : 0.0;
  const double h = val[j] * x[j];
  if (flag == 0) {
    g[j] = lin + h;
  } else {
    g[j] -= h;
  }
  for (int32_t q = m; q < n; ++q) {
    const int32_t i = s->activeIdx[q];
    for (int32_t e = idx[i]; e < idx[i + 1]; ++e) {
      const int32_t col = idx[e];
      if (s->spPos[col] >= 0) continue;
      const double v = val[e];
      if (flag == 0) {
        if (i == j) {
          g[col] += v * x[j];
          g[j] += v * x[col];
        } else if (col == j) {
          g[i] += v * x[j];
          g[j] += v * x[i];
        }
      } else {
        if (i == j) {
          g[col] -= v * x[j];
        } else if (col == j) {
          g[i] -= v * x[j];
        }
      }
    }
  }
}

int32_t znlprangeaddrow(NlpState* s, int32_t index, double* factor) {
  if (s->activeCount1 == s->n - s->activeCount2) {
    parkRow(s, index);
    return 1;
  }
  return addRow(s, false, index, 0.0, factor, false);
}
