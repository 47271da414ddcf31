#include "nlp/constraints/znlpactqp.h"

#include <bit>
#include <cmath>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlpactset.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/constraints/znlppack.h"
#include "nlp/nlpstate.h"

namespace {

constexpr double kTiny = 2.2250738585072014e-308;

// Missing: the exponent bits all ones (the missing values, NaN, infinity).
bool missing(double v) { return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL; }

}  // namespace

int32_t znlpactqp(NlpState* s, int32_t point, int32_t keepActive, double h, const double* g, const double* H,
                  double* M) {
  (void)point;
  (void)M;
  // The matrix form comes with the stored-Hessian factorization.
  if (H != nullptr) znlpabort(HK_END_INTERNAL);
  if (missing(h) || std::fabs(h) < s->par1) return -1;
  if (keepActive == 0) {
    znlpconviol(s, 1, 0, 0);
    znlpactpart(s, 0, 0, 0, nullptr, nullptr, nullptr);
  }

  const int32_t n = s->n, nBc = s->activeCount2, nAct = s->activeCount1;
  const int32_t nF = n - nBc, r = nF - nAct;
  const int32_t* idx = s->activeIdx;
  const double* Q = s->conWork5;
  double* x = s->x;
  double* u = s->pointWork1;
  double* d = s->pointWork5;
  const bool constrained = s->hasBounds != 0 || s->hasLinear != 0;

  if (nAct > 0) {
    // The particular solution: T u = w with w the right-hand sides less the
    // bound variables' share, then x_F = Y u (x is the work vector).
    double* a = s->conWork4;
    for (int32_t k = 0; k < nAct; ++k) {
      const int32_t p = s->conIdx[k];
      double w = s->linRhs[p];
      if (nBc > 0) {
        s->cbConRow(s, p, a);
        for (int32_t j = 0; j < n; ++j) {
          const int32_t flag = s->boundStatus[j];
          if (flag != 0) w -= a[j] * (flag > 0 ? s->lowerBound[j] : s->upperBound[j]);
        }
      }
      x[k] = w;
    }
    if (nAct == 1) {
      if (std::fabs(s->conWork6[0]) <= kTiny) znlpabort(HK_END_INTERNAL);
      u[0] = x[0] / s->conWork6[0];
    } else if (znlppacktrisolve(1, nAct, kTiny, s->conWork6, x, u) != 0) {
      znlpabort(HK_END_INTERNAL);
    }
    for (int32_t i = 0; i < n; ++i) x[i] = 0.0;
    for (int32_t i = 0; i < nF; ++i) {
      const double* row = Q + static_cast<int64_t>(i) * n + r;
      double v = 0.0;
      for (int32_t k = 0; k < nAct; ++k) v += row[k] * u[k];
      x[i] = v;
    }
    if (r == 0) {
      for (int32_t i = 0; i < nF; ++i) d[i] = x[i];
    } else {
      // The negative reduced gradient of q at that point.
      double* t = u;
      for (int32_t i = 0; i < nF; ++i) t[i] = h * x[i] + (g != nullptr ? g[idx[i]] : 0.0);
      for (int32_t j = 0; j < r; ++j) {
        double v = 0.0;
        for (int32_t i = 0; i < nF; ++i) v += Q[static_cast<int64_t>(i) * n + j] * t[i];
        d[j] = -v;
      }
      for (int32_t j = 0; j < r; ++j) d[j] /= h;
      for (int32_t j = 0; j < r; ++j) u[j] = d[j];
      for (int32_t i = 0; i < nF; ++i) {
        const double* row = Q + static_cast<int64_t>(i) * n;
        double v = x[i];
        for (int32_t j = 0; j < r; ++j) v += row[j] * u[j];
        d[i] = v;
      }
    }
  } else {
    for (int32_t i = 0; i < n; ++i) x[i] = 0.0;
    for (int32_t i = 0; i < nF; ++i) {
      const double gi = g == nullptr ? 0.0 : (constrained ? g[idx[i]] : g[i]);
      d[i] = -gi / h;
    }
  }

  // The result at full length: free variables from d, held ones on their bounds.
  for (int32_t i = 0; i < nF; ++i) x[constrained ? idx[i] : i] = d[i];
  for (int32_t p = nF; p < n; ++p) {
    const int32_t j = idx[p];
    x[j] = s->boundStatus[j] >= 1 ? s->lowerBound[j] : s->upperBound[j];
  }
  return 0;
}
