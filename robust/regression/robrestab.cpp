// The criterion of a coefficient vector, and the residual tables of the
// LMS and LTS calls with their distribution summary.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "robust/robcalls.h"
#include "robust/robout.h"
#include "robust/robstate.h"
#include "support/numeric/zmissing.h"

namespace {

// The sum, smallest first, of the h smallest squares (w[k] - c)^2 of the n
// ascending values w (no NaN among them, c finite): the differences grow in
// size from c outwards on both sides, so a merge of the two sides meets the
// squares in ascending order, as a sort of all n would give them.
double sumNearestSquares(const double* w, int32_t n, int32_t h, double c) {
  int32_t right = static_cast<int32_t>(std::lower_bound(w, w + n, c) - w);
  int32_t left = right - 1;
  double sum = 0;
  for (int32_t taken = 0; taken < h; ++taken) {
    // Which side comes next is as good as random: the choice is made with
    // masks, not branches. A spent side never comes next.
    const double dl = w[left < 0 ? 0 : left] - c;
    const double dr = w[right < n ? right : n - 1] - c;
    const double sl = dl * dl, sr = dr * dr;
    const uint32_t fromLeft = static_cast<uint32_t>(right >= n) |
                              (static_cast<uint32_t>(left >= 0) & static_cast<uint32_t>(sl < sr));
    const uint64_t mask = 0 - static_cast<uint64_t>(fromLeft);
    sum += std::bit_cast<double>((std::bit_cast<uint64_t>(sl) & mask) | (std::bit_cast<uint64_t>(sr) & ~mask));
    left -= static_cast<int32_t>(fromLeft);
    right += static_cast<int32_t>(fromLeft ^ 1u);
  }
  return sum;
}

// r = y - X theta, each row's fit summed over its columns in order; four
// rows at a time, so that their chains of additions overlap.
void residualsOf(const SubsetSearchState* s, const double* theta, double* r) {
  const int32_t n = s->n, p = s->p;
  const int64_t xs = s->xStride, ys = s->yStride;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const double* x0 = s->x + i * xs;
    const double *x1 = x0 + xs, *x2 = x1 + xs, *x3 = x2 + xs;
    double f0 = 0, f1 = 0, f2 = 0, f3 = 0;
    for (int32_t j = 0; j < p; ++j) {
      f0 += x0[j] * theta[j];
      f1 += x1[j] * theta[j];
      f2 += x2[j] * theta[j];
      f3 += x3[j] * theta[j];
    }
    r[i] = s->y[i * ys] - f0;
    r[i + 1] = s->y[(i + 1) * ys] - f1;
    r[i + 2] = s->y[(i + 2) * ys] - f2;
    r[i + 3] = s->y[(i + 3) * ys] - f3;
  }
  for (; i < n; ++i) {
    const double* xi = s->x + i * xs;
    double fit = 0;
    for (int32_t j = 0; j < p; ++j) fit += xi[j] * theta[j];
    r[i] = s->y[i * ys] - fit;
  }
}

}  // namespace

double zrobcrit(SubsetSearchState* s, int32_t adjust, double* theta) {
  const int32_t n = s->n, p = s->p, h = s->h;
  const bool intercept = s->noIntercept == 0;
  double* r = s->residuals;
  if (p == 1 && intercept) {
    for (int32_t i = 0; i < n; ++i) r[i] = s->y[static_cast<int64_t>(i) * s->yStride] - theta[0];
  } else {
    residualsOf(s, theta, r);
  }
  double* w = s->work;
  // Set when w holds the residuals sorted and each residual lost exactly
  // the location (an intercept column of ones): the squares then need no
  // sort of their own.
  bool shiftedSorted = false;
  double location = 0;
  if (adjust != 0 && intercept) {
    // The intercept fitted exactly: the location of the sorted residuals.
    std::memcpy(w, r, sizeof(double) * static_cast<size_t>(n));
    zrobsortdw(n, w, w + n);
    if (s->estimator == 0) {
      double scale = 0;
      zroblms1d(h, s->zeroTol, 1.0, n, w, w + n, &location, &scale);
    } else {
      location = zroblts1dloc(h, n, w);
    }
    theta[p - 1] += location;
    bool ones = true;
    for (int32_t i = 0; i < n; ++i) {
      const double xl = p == 1 ? 1.0 : s->x[static_cast<int64_t>(i) * s->xStride + p - 1];
      ones = ones && xl == 1.0;
      r[i] -= xl * location;
    }
    shiftedSorted = ones && std::isfinite(location) && !std::isnan(w[n - 1]);
  }
  double* a = w + n;
  if (s->estimator == 0) {
    for (int32_t i = 0; i < n; ++i) a[i] = std::fabs(r[i]);
    return zrobkthsmall(h - 1, n, a);
  }
  if (shiftedSorted) {
    // The largest squares lie at the two ends; forming them as well raises
    // the overflow flag whenever squaring every residual would.
    a[0] = (w[0] - location) * (w[0] - location);
    a[1] = (w[n - 1] - location) * (w[n - 1] - location);
    return std::sqrt(sumNearestSquares(w, n, h, location) / h);
  }
  for (int32_t i = 0; i < n; ++i) a[i] = r[i] * r[i];
  zrobsortdw(n, a, w);
  double sum = 0;
  for (int32_t i = 0; i < h; ++i) sum += a[i];
  return std::sqrt(sum / h);
}

namespace {

constexpr double kTinyScale = 3.330669073875471e-14;

struct ResTableKind {
  const char* name;
  HkMsgRef title;
};

}  // namespace

void zrobrestab(SubsetSearchState* s, int32_t kind) {
  const int32_t n = s->n, p = s->p;
  const bool robust = kind == 1;
  const double* coef = robust ? s->bestCoef : s->lsCoef;
  const double scale = robust ? s->bestCrit : s->lsSigma;
  double* scaled = robust ? s->residuals : s->lsResiduals;
  const bool interceptOnly = p == 1 && s->noIntercept == 0;
  const bool print = s->printLevel >= 2;

  static const ResTableKind kKinds[] = {
      {"LSResiduals", HkMsgRef{549, 457}},
      {"LMSResiduals", HkMsgRef{549, 459}},
      {"LTSResiduals", HkMsgRef{549, 460}},
      {"WLSResiduals", HkMsgRef{549, 458}},
  };
  const ResTableKind& k = kKinds[kind == 0 ? 0 : kind == 2 ? 3 : 1 + (s->estimator != 0)];

  int32_t number = 0;
  double observed = 0, estimate = 0, residual = 0, overS = 0, weight = 0;
  std::optional<RobTable> table;
  if (print) {
    table.emplace(s->manager, k.name, hkTextFromMsg(549, 708), hkTextFromMsgRef(k.title));
    s->tables[ROB_T_RESIDUALS] = table->handle();
    table->intColumn("Number", &number, n <= 998 ? 3 : n <= 9998 ? 4 : 5);
    table->doubleColumn("Observed", &observed);
    if (!interceptOnly) table->doubleColumn("Estimate", &estimate);
    table->doubleColumn("Residual", &residual);
    table->doubleColumn("ResOverS", &overS);
    if (kind == 2) table->doubleColumn("Weight", &weight);
    table->bind();
    s->instance = table->instance();
  }
  for (int32_t i = 0; i < n; ++i) {
    observed = s->y[static_cast<int64_t>(i) * s->yStride] * s->responseScale + s->responseShift;
    if (interceptOnly) {
      estimate = coef[0];
    } else {
      const double* xi = s->x + static_cast<int64_t>(i) * s->xStride;
      estimate = 0;
      for (int32_t j = 0; j < p; ++j) estimate += (xi[j] * s->colScales[j] + s->colLocations[j]) * coef[j];
    }
    residual = observed - estimate;
    if (scale < kTinyScale) {
      overS = std::fabs(residual) < kTinyScale ? 0.0 : residual;
    } else {
      overS = residual / scale;
    }
    if (scaled != nullptr) scaled[i] = overS;
    s->work[i] = estimate;
    s->work[n + i] = residual;
    weight = s->weights[i];
    number = i + 1;
    if (print) table->row();
  }
  if (print) {
    table->finish(false);
    zrobresdistr(s, n, 1, s->work + n, 463);
  }
}

void zrobresdistr(SubsetSearchState* s, int32_t count, int32_t, double* values, int32_t message) {
  double lo = values[0], hi = values[0], sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    lo = values[i] < lo ? values[i] : lo;
    hi = values[i] > hi ? values[i] : hi;
    sum += values[i];
  }
  double q[3];
  zrobmedquart(1, count, values, q);
  zrobline(s->manager, hkTextFromMsg(549, message), ROB_LINE_INDENT);
  static constexpr char kLabels[] = "     MinRes    1st Qu.     Median       Mean    3rd Qu.     MaxRes";
  static_assert(sizeof kLabels == 67);
  const double data[6] = {lo, q[0], q[1], sum / count, q[2], hi};
  zrobtmplfixed(s->manager, "DistrRes", 1, 6, nullptr, kLabels, 11, data, 0, 846);
}
