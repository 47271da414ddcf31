/*
 * Collects the constraint violations at x and finds how far x may move along a direction before a
 * constraint stops it. znlpconpenalty takes bounds, linear rows and nonlinear constraints in turn
 * and hands each violation above its tolerance to Penalty, which keeps the totals and, with
 * derivatives, builds grad and the packed matrix. znlpratiotest scans the bounds of free variables
 * and then the inactive inequality rows, while Ratio keeps the smallest step and what blocks it.
 * Both put the current linear row in conWork4, so a row there is lost at the next cbConRow call.
 */
#include "nlp/constraints/znlpviolation.h"

#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/nlpstate.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny = 2.2250738585072014e-308;

inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }

// A callback succeeded: result 0 and a status of exactly 0.
bool succeeded(const NlpState* s, int32_t rc) { return rc == 0 && s->lastStatus == 0.0; }

// The running totals of the penalty.
struct Penalty {
  NlpState* s;
  bool deriv;
  double* gn;
  int32_t count = 0;
  double maxViol = 0.0, sumSq = 0.0;

  void tally(double v) {
    ++count;
    maxViol = std::fmax(maxViol, v);
    sumSq += v * v;
  }
  // A bound of variable j: value c, gradient sign * e_j.
  void bound(int32_t j, double c, double v, double sign) {
    tally(v);
    if (!deriv) return;
    // For an upper bound c = u - x and sign is -1: u = 1 and x = 3 give c = -2 and a gradient of
    // +2, so descent lowers x. The sign squares away in the matrix, hence the plain 1.
    s->grad[j] += c * sign;
    gn[tri(j) + j] += 1.0;
  }
  // A row with value c and gradient a (n values).
  void row(double c, double v, const double* a) {
    tally(v);
    if (!deriv) return;
    const int64_t n = s->n;
    for (int64_t i = 0; i < n; ++i) {
      if (a[i] == 0.0) continue;
      // Half of c squared has the gradient c a: a = (1, 2) with c = -3 adds (-3, -6) to grad and
      // 1, 2, 4 to the packed triangle.
      s->grad[i] += c * a[i];
      double* gi = gn + tri(i);
      for (int64_t j = 0; j <= i; ++j) gi[j] += a[i] * a[j];
    }
  }
};

}  // namespace

int32_t znlpconpenalty(NlpState* s, int32_t wantDeriv, double* maxViol, double* sumSq, double* gnMat) {
  const double saved = s->evalContext;
  s->evalContext = wantDeriv != 0 ? 10.0 : 11.0;
  Penalty p{s, wantDeriv != 0, gnMat};
  const int32_t n = s->n;
  const double par3 = s->par3;
  if (p.deriv) {
    std::memset(s->grad, 0, sizeof(double) * static_cast<size_t>(n));
    std::memset(gnMat, 0, sizeof(double) * static_cast<size_t>(tri(n)));
  }

  if (s->hasBounds != 0) {
    for (int32_t j = 0; j < n; ++j) {
      const double l = s->lowerBound[j], u = s->upperBound[j], x = s->x[j];
      if (s->boundStatus[j] == 2) {
        // Status 2 makes the lower bound an equality: c keeps its sign for the gradient, |c| is
        // the violation, and the upper bound is not counted as well.
        const double c = x - l;
        if (std::fabs(c) > par3 * std::fabs(l)) p.bound(j, c, std::fabs(c), 1.0);
        continue;
      }
      if (l > -kBig) {
        const double c = x - l;
        if (c < -par3 * (1.0 + std::fabs(l))) p.bound(j, c, -c, 1.0);
      }
      if (u < kBig) {
        const double c = u - x;
        if (c < -par3 * (1.0 + std::fabs(u))) p.bound(j, c, -c, -1.0);
      }
    }
  }

  if (s->hasLinear != 0) {
    double* a = s->conWork4;
    for (int32_t i = 0; i < s->nLinear; ++i) {
      s->cbConRow(s, i, a);
      double ax = 0.0;
      for (int32_t k = 0; k < n; ++k) ax += a[k] * s->x[k];
      const double b = s->linRhs[i], c = ax - b;
      // Rows mean a'x >= b, the first nLinearEq of them a'x = b: c = 2 is a violation of 2 for an
      // equality and of 0 for an inequality.
      const double v = i < s->nLinearEq ? std::fabs(c) : std::fmax(0.0, -c);
      if (v > std::fmax(par3, par3 * (1.0 + std::fabs(b)))) p.row(c, v, a);
    }
  }

  if (s->hasNonlinear != 0) {
    int32_t rc;
    if (s->cbNlc != nullptr) {
      rc = s->cbNlc(s);
    } else {
      rc = s->cbFun(s);
      s->evalKind = 1;
    }
    if (!succeeded(s, rc)) {
      // On a failure *maxViol and *sumSq stay unset, and with derivatives grad and gnMat hold the
      // bound and linear parts only, so a caller must test the result first.
      s->evalContext = saved;
      return -1;
    }
    if (p.deriv) {
      // The Jacobian from the outer caller's routine when it has one, else
      // from the call's own (the module, or differences).
      NlpFn jac = s->hook != nullptr && s->hook->cbJacNlc != nullptr ? s->hook->cbJacNlc : s->cbJacNlc;
      if (jac == nullptr || !succeeded(s, jac(s))) {
        s->evalContext = saved;
        return -2;
      }
    }
    for (int32_t k = 0; k < s->nNonlinear; ++k) {
      // nlcJac holds the constraint values here, equalities first; their gradients are the rows of
      // n values in nlcJac2.
      const double c = s->nlcJac[k];
      const double v = k < s->nNonlinearEq ? std::fabs(c) : std::fmax(0.0, -c);
      if (v > par3) p.row(c, v, s->nlcJac2 + static_cast<int64_t>(k) * n);
    }
  }

  *maxViol = p.maxViol;
  *sumSq = p.sumSq;
  s->evalContext = saved;
  return p.count > 0 ? 1 : 0;
}

namespace {

// The running state of one ratio test.
struct Ratio {
  NlpState* s;
  int32_t* list;
  int32_t capacity;
  int32_t blockIdx = -1, m = 0, violated = 0;
  double alpha = kBig, best = 0.0;

  void candidate(double r, double rate, int32_t idx) {
    // A rate too small for the distance counts as no limit, which keeps r / rate from overflowing;
    // r = 3 and rate = 2 give 1.5.
    const double ratio = 1.110223024625157e-16 * std::fmax(r, 1.0) >= rate ? kBig : r / rate;
    if (ratio < alpha) {
      alpha = ratio;
      blockIdx = idx;
    }
  }
  void atLimit(double key, int32_t idx) {
    // key is the distance left after a full step. best starts at 0, so a key must be negative to
    // replace the blocker here, and the most negative one wins.
    if (key < best) {
      best = key;
      blockIdx = idx;
    }
    if (blockIdx == -1) blockIdx = idx;
    alpha = 0.0;
    if (list != nullptr) {
      if (m >= capacity) znlpabort(HK_END_INTERNAL);
      list[m] = idx;
    }
    ++m;
  }
  // One bound of a free variable: r its distance, rate how fast d uses it
  // up. False when the scan is to end here.
  bool bound(double r, double tolj, double rate, double key, int32_t flag, int32_t idx) {
    if (std::fabs(r) > tolj) {
      if (r > tolj) {
        candidate(r, rate, idx);
      } else if (r < -tolj) {
        ++violated;
      }
      return true;
    }
    if (flag != 0) {
      if (r > 0.0) {
        candidate(r, rate, idx);
      } else {
        // A variable that already has a status and sits on its bound stops the step, but the bound
        // is not named as a blocker.
        alpha = 0.0;
      }
      return true;
    }
    atLimit(key, idx);
    return list != nullptr;
  }
};

bool listed(const int32_t* ids, int32_t from, int32_t to, int32_t k) {
  for (int32_t e = from; e < to; ++e) {
    if (ids[e] == k) return true;
  }
  return false;
}

}  // namespace

int32_t znlpratiotest(NlpState* s, int32_t noCap, int32_t count, const double* x, const double* d, int32_t* blockIdx,
                      int32_t* list) {
  const int32_t n = s->n;
  if (count == 0) count = n + (s->hasLinear != 0 ? s->nLinear : 0);
  const double tol = std::fmin(0.001, znlpfeastol(s, s->relaxCount));
  double dmax = 0.0;
  for (int32_t j = 0; j < n; ++j) dmax = std::fmax(dmax, std::fabs(d[j]));
  // Components up to 1e-8 of the largest count as no movement; the floor keeps dtol above 0 when d
  // is zero.
  const double dtol = std::fmax(1e-8 * dmax, 2.2250738585072014e-305);
  Ratio t{s, list, n > s->nConstraints ? n : s->nConstraints};

  bool scanRows = true;
  if (s->hasBounds != 0) {
    const int32_t nFree = n - s->activeCount2;
    for (int32_t p = 0; p < nFree && scanRows; ++p) {
      const int32_t j = s->activeIdx[p];
      if (j >= count) break;
      const double dj = d[j];
      if (std::fabs(dj) <= dtol) continue;
      const int32_t flag = s->boundStatus[j];
      const double l = s->lowerBound[j], u = s->upperBound[j];
      if (l > -kBig && dj < 0.0) {
        const double r = x[j] - l;
        scanRows = t.bound(r, tol * (1.0 + std::fabs(l)), -dj, r + dj, flag, j);
        // Without a list the first bound at its limit settles the step at 0, so the rest of the
        // scan, rows included, is skipped.
        if (!scanRows) break;
      }
      if (u < kBig && dj > 0.0) {
        const double r = u - x[j];
        scanRows = t.bound(r, tol * (1.0 + std::fabs(u)), dj, r - dj, flag, n + j);
      }
    }
  }

  if (scanRows && s->hasLinear != 0 && count > n) {
    const int32_t nActive = s->activeCount1;
    double* a = s->conWork4;
    for (int32_t i = s->nLinearEq; i < count - n; ++i) {
      if (listed(s->conIdx, 0, nActive, i)) continue;
      s->cbConRow(s, i, a);
      double ad = 0.0, ax = 0.0;
      for (int32_t k = 0; k < n; ++k) {
        ad += a[k] * d[k];
        ax += a[k] * x[k];
      }
      if (!(ad < -dtol)) continue;
      const double b = s->linRhs[i], r = ax - b;
      const double toli = std::fmax(tol, tol * (1.0 + std::fabs(b)));
      const int32_t idx = 2 * n + i;
      if (std::fabs(r) > toli) {
        if (r > toli) {
          t.candidate(r, -ad, idx);
        } else if (r < -toli) {
          ++t.violated;
        }
      } else if (listed(s->conIdx, nActive, nActive + s->nDepCon, i)) {
        if (r > kTiny) {
          t.candidate(r, -ad, idx);
        } else {
          t.alpha = 0.0;
        }
      } else {
        t.atLimit(r + ad, idx);
      }
    }
  }

  if (noCap == 0 && t.alpha > 1.0) {
    // With alpha = 2.5 the full step of 1 is free and has no blocker. m is then 0, as atLimit
    // would have set alpha to 0.
    t.blockIdx = -1;
    s->maxStep = 1.0;
  } else {
    s->maxStep = t.alpha;
  }
  *blockIdx = list != nullptr ? t.m : t.blockIdx;
  if (t.violated > 0) {
    s->maxStep = 0.0;
    return t.violated;
  }
  return s->maxStep <= kTiny ? -1 : 0;
}
