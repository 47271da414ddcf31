/*
 * Tests x against bounds, linear rows and nonlinear values and, in update mode, rebuilds the
 * active data along the way. Equalities are visited before inequalities among both rows and
 * nonlinear constraints, which gives conIdx its order. The loops share one violated flag and one
 * worst value; worst is the raw distance, not scaled by any tolerance. Rows are fetched one at a
 * time into conWork4, so its former content is lost when there are linear rows.
 */
#include "nlp/constraints/znlpconviol.h"

#include <cmath>

namespace {

constexpr double kBig = 1.7976931348623157e308;

// a'x - b of linear row k, fetched into the row buffer.
double rowResidual(NlpState* s, int32_t k) {
  double* a = s->conWork4;
  s->cbConRow(s, k, a);
  double ax = 0.0;
  for (int32_t i = 0; i < s->n; ++i) ax += a[i] * s->x[i];
  return ax - s->linRhs[k];
}

}  // namespace

int32_t znlpconviol(NlpState* s, int32_t update, int32_t withNlc, int32_t k) {
  // With no constraints the active data is left as it was, even in update mode.
  if (s->hasBounds == 0 && s->hasLinear == 0 && s->hasNonlinear == 0) return 0;
  const double tol = znlpfeastol(s, k);
  const bool upd = update != 0;
  const bool nlc = withNlc != 0 && s->hasNonlinear != 0;
  bool violated = false;
  double worst = 0.0;
  int32_t listed = 0;

  if (s->hasBounds != 0) {
    int32_t held = 0;
    for (int32_t i = 0; i < s->n; ++i) {
      const double l = s->lowerBound[i], u = s->upperBound[i], xi = s->x[i];
      const bool hasL = l > -kBig, hasU = u < kBig;
      int32_t& flag = s->boundStatus[i];
      if (upd) {
        // The width is judged with par3, not the raised tol, so relaxing does not turn a narrow
        // range into a fixed variable. With l = 1 and par3 = 1e-8, u up to 1 + 2e-8 counts as
        // fixed. Once set, flag 2 stays.
        if (hasL && hasU && u <= l + (std::fabs(l) + 1.0) * s->par3) {
          flag = 2;
        } else if (flag != 2) {
          flag = 0;
        }
      }
      if (flag == 2) {
        const double v = std::fabs(xi - l);
        worst = std::fmax(worst, v);
        if (v > tol * (std::fabs(l) + 1.0)) violated = true;
        if (upd) ++held;
        continue;
      }
      if (hasL) {
        const double d = xi - l, tl = tol * (std::fabs(l) + 1.0);
        worst = std::fmax(worst, -d);
        if (d < -tl) violated = true;
        if (upd && d <= tl) flag = 1;
      }
      if (hasU) {
        const double e = u - xi, tu = tol * (std::fabs(u) + 1.0);
        worst = std::fmax(worst, -e);
        if (e < -tu) violated = true;
        // When x is within tolerance of both bounds this replaces the 1 set above, so the upper
        // bound is the one held.
        if (upd && e <= tu) flag = -1;
      }
      if (upd && flag != 0) ++held;
    }
    if (upd) s->activeCount2 = held;
  } else if (upd) {
    s->activeCount2 = 0;
  }

  const auto rowTol = [tol](double b) { return std::fmax(tol, tol * (1.0 + std::fabs(b))); };
  if (s->hasLinear != 0) {
    for (int32_t r = 0; r < s->nLinearEq; ++r) {
      const double res = rowResidual(s, r);
      worst = std::fmax(worst, std::fabs(res));
      if (std::fabs(res) > rowTol(s->linRhs[r])) violated = true;
      if (upd) s->conIdx[listed++] = r;
    }
  }
  if (nlc) {
    for (int32_t c = 0; c < s->nNonlinearEq; ++c) {
      const double v = s->nlcJac[c];
      worst = std::fmax(worst, std::fabs(v));
      if (std::fabs(v) > tol) violated = true;
      if (upd) s->conIdx[listed++] = s->nLinear + c;
    }
  }
  if (s->hasLinear != 0) {
    for (int32_t r = s->nLinearEq; r < s->nLinear; ++r) {
      const double res = rowResidual(s, r), tk = rowTol(s->linRhs[r]);
      worst = std::fmax(worst, -res);
      // A violated inequality is listed just like one at its limit; only a residual above tk keeps
      // a row out.
      if (res <= tk) {
        if (upd) s->conIdx[listed++] = r;
        if (res < -tk) violated = true;
      }
    }
  }
  int32_t activeNlc = 0;
  if (nlc) {
    activeNlc = s->nNonlinearEq;
    for (int32_t c = s->nNonlinearEq; c < s->nNonlinear; ++c) {
      const double v = s->nlcJac[c];
      worst = std::fmax(worst, -v);
      if (v <= tol) {
        if (upd) s->conIdx[listed++] = s->nLinear + c;
        ++activeNlc;
        if (v < -tol) violated = true;
      }
    }
  }

  if (upd) {
    s->activeCount1 = listed;
    s->nActiveNlc = withNlc != 0 ? activeNlc : 0;
    s->maxConViol = worst;
  }
  return violated ? -1 : 0;
}
