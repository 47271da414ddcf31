// Robust standardisation of the regressors and the response before the
// search, with the univariate summary and the correlation tables.
#include <cmath>
#include <cstring>
#include <vector>

#include "host/hksupervisor.h"
#include "robust/robcalls.h"
#include "robust/robout.h"
#include "robust/robstate.h"
#include "support/numeric/zmissing.h"

namespace {

// Mid-ranks from 0 of the n values v (a run of equal values shares the
// mean of its places).
void ranks(int32_t n, const double* v, double* rank, double* keys, int32_t* index) {
  // The sort reorders keys and carries index along, so v itself stays in observation order and
  // index[k] names the observation that took place k.
  for (int32_t i = 0; i < n; ++i) {
    keys[i] = v[i];
    index[i] = i;
  }
  zrobsortdix(1, n, index, keys);
  // Places a to b hold one run of equal keys and share the rank (a + b) / 2. For 5, 3, 5 the
  // sorted keys are 3, 5, 5, so both fives get (1 + 2) / 2 = 1.5 and the ranks are 1.5, 0, 1.5.
  for (int32_t a = 0; a < n;) {
    int32_t b = a;
    while (b + 1 < n && keys[b + 1] == keys[a]) ++b;
    for (int32_t k = a; k <= b; ++k) rank[index[k]] = (a + b) / 2.0;
    a = b + 1;
  }
}

}  // namespace

// Variables 0 to p-1 are the regressors and p is the response. Each is overwritten in place, and
// s->work must hold 2n doubles. A result of -1 stops at the first variable without spread, when
// those before it are already standardised.
int32_t zrobstdize(SubsetSearchState* s) {
  const int32_t n = s->n, p = s->p;
  const bool intercept = s->noIntercept == 0;
  const bool print = s->printLevel >= 1;
  double* w = s->work;
  double* w2 = s->work + n;
  std::vector<double> mean(static_cast<size_t>(p + 1), 0.0), sd(static_cast<size_t>(p + 1), 0.0);
  std::vector<double> loc(static_cast<size_t>(p + 1), 0.0), scale(static_cast<size_t>(p + 1), 0.0);
  auto valueAt = [&](int32_t u, int32_t i) -> double& {
    return u < p ? s->x[static_cast<int64_t>(i) * s->xStride + u] : s->y[static_cast<int64_t>(i) * s->yStride];
  };
  for (int32_t u = 0; u <= p; ++u) {
    // The intercept column has no spread to divide by, so it is passed over; these four values
    // only feed the printed tables.
    if (intercept && u == p - 1) {
      loc[u] = 1;
      scale[u] = 0;
      mean[u] = 1;
      sd[u] = 0;
      continue;
    }
    // Without an intercept nothing is centred, so spread is measured from zero on absolute values;
    // the printed mean is then also that of the absolute values.
    for (int32_t i = 0; i < n; ++i) w[i] = intercept ? valueAt(u, i) : std::fabs(valueAt(u, i));
    if (print) {
      double sum = 0;
      for (int32_t i = 0; i < n; ++i) sum += w[i];
      mean[u] = sum / n;
      double ss = 0;
      for (int32_t i = 0; i < n; ++i) ss += (w[i] - mean[u]) * (w[i] - mean[u]);
      sd[u] = std::sqrt(ss / (n - 1));
    }
    double med = 0, d = 0;
    if (intercept) {
      // The median is taken on the copy in w2, because w is still needed for the deviations and
      // for the fallback mean.
      std::memcpy(w2, w, sizeof(double) * static_cast<size_t>(n));
      zrobmedquart(0, n, w2, &med);
      for (int32_t i = 0; i < n; ++i) w[i] = std::fabs(w[i] - med);
      std::memcpy(w2, w, sizeof(double) * static_cast<size_t>(n));
      zrobmedquart(0, n, w2, &d);
      // For 1, 2, 4, 7, 11 the median is 4, the absolute deviations are 3, 2, 0, 3, 7 and their
      // median is 3, so d is 3 * madConst.
      d *= s->madConst;
    } else {
      std::memcpy(w2, w, sizeof(double) * static_cast<size_t>(n));
      zrobmedquart(0, n, w2, &med);
      d = med * s->madConst;
    }
    // The median deviation is 0 when more than half of the values agree, though the rest may vary.
    // For 2, 2, 2, 2, 7 it is 0, but the mean of the deviations left in w is 5 / 5 = 1, which
    // gives d = meanDevConst.
    if (std::fabs(d) <= s->zeroTol) {
      double sum = 0;
      for (int32_t i = 0; i < n; ++i) sum += w[i];
      d = sum / n * s->meanDevConst;
      if (std::fabs(d) <= s->zeroTol) {
        if (u < p) {
          hkMessage(549, 968, u + 1);
        } else {
          hkMessage(549, 969);
        }
        return -1;
      }
    }
    loc[u] = med;
    scale[u] = d;
    // loc keeps the median for the table even without an intercept, while the shift applied and
    // stored must then be 0.
    const double shift = intercept ? med : 0.0;
    for (int32_t i = 0; i < n; ++i) valueAt(u, i) = (valueAt(u, i) - shift) / d;
    if (u < p) {
      s->colLocations[u] = shift;
      s->colScales[u] = d;
    } else {
      s->responseShift = shift;
      s->responseScale = d;
    }
  }
  // The intercept column was left as it was, so its stored transformation is the identity.
  if (intercept) {
    s->colLocations[p - 1] = 0;
    s->colScales[p - 1] = 1;
  }

  if (print) {
    std::vector<double> pairs(static_cast<size_t>(2 * (p + 1)));
    for (int32_t u = 0; u <= p; ++u) {
      pairs[static_cast<size_t>(2 * u)] = loc[u];
      pairs[static_cast<size_t>(2 * u + 1)] = mean[u];
    }
    zrobtmplfixed(s->manager, "MedianMean", p + 1, 2, s->labels, "  Median    Mean", 8, pairs.data(), 829, 829);
    if (intercept) {
      for (int32_t u = 0; u <= p; ++u) {
        pairs[static_cast<size_t>(2 * u)] = scale[u];
        pairs[static_cast<size_t>(2 * u + 1)] = sd[u];
      }
      zrobtmplfixed(s->manager, "DispStdDev", p + 1, 2, s->labels, "Dispersion    StdDev", 10, pairs.data(), 831,
                    831);
    } else {
      zrobtmplname(s->manager, "DispAbs", p + 1, 1, s->labels, nullptr, scale.data(), 830, 830);
    }
  }

  if (s->corrOption != 0) {
    // The variables: the regressors without the intercept, then the response.
    const int32_t m = intercept ? p : p + 1;
    // vars maps a table position to a variable number. With p = 3 and an intercept it is 0, 1, 3,
    // which skips column 2.
    std::vector<int32_t> vars;
    for (int32_t u = 0; u < p; ++u) {
      if (!(intercept && u == p - 1)) vars.push_back(u);
    }
    vars.push_back(p);
    std::vector<double> rank(static_cast<size_t>(m) * n), keys(static_cast<size_t>(n)), column(static_cast<size_t>(n));
    std::vector<int32_t> index(static_cast<size_t>(n));
    std::vector<double> centred(static_cast<size_t>(m) * n);
    for (int32_t a = 0; a < m; ++a) {
      double sum = 0;
      for (int32_t i = 0; i < n; ++i) column[static_cast<size_t>(i)] = valueAt(vars[static_cast<size_t>(a)], i);
      for (int32_t i = 0; i < n; ++i) sum += column[static_cast<size_t>(i)];
      for (int32_t i = 0; i < n; ++i) centred[static_cast<size_t>(a) * n + i] = column[static_cast<size_t>(i)] - sum / n;
      ranks(n, column.data(), rank.data() + static_cast<size_t>(a) * n, keys.data(), index.data());
    }
    // The product is formed in double because n cubed leaves the int32_t range from n = 1291 on.
    const double denom = static_cast<double>(n) * (static_cast<double>(n) * n - 1);
    // at walks a packed lower triangle by rows, so the pair (a, b) lands at a(a + 1) / 2 + b; (2,
    // 1) is element 4.
    int64_t at = 0;
    for (int32_t a = 0; a < m; ++a) {
      for (int32_t b = 0; b <= a; ++b, ++at) {
        double sab = 0, saa = 0, sbb = 0, d2 = 0;
        for (int32_t i = 0; i < n; ++i) {
          const double xa = centred[static_cast<size_t>(a) * n + i], xb = centred[static_cast<size_t>(b) * n + i];
          sab += xa * xb;
          saa += xa * xa;
          sbb += xb * xb;
          const double dr = rank[static_cast<size_t>(a) * n + i] - rank[static_cast<size_t>(b) * n + i];
          d2 += dr * dr;
        }
        const double root = std::sqrt(saa * sbb);
        // A column with almost no variation has no defined correlation and gets the missing value
        // instead of a division by about zero.
        s->packedWork[at] = root <= s->zeroTol ? zmissval() : sab / root;
        // For ranks 0, 1, 2 against 2, 1, 0, d2 is 8 and denom is 3 * 8 = 24, so the result is 1 -
        // 48 / 24 = -1.
        s->squareWork[at] = 1 - 6 * d2 / denom;
      }
    }
    RobLabel saved{};
    // The tables read m consecutive labels, so the response's label takes the intercept's place
    // while they print and is put back afterwards.
    if (intercept) {
      saved = s->labels[p - 1];
      s->labels[p - 1] = s->labels[p];
    }
    if (s->corrOption == 1 || s->corrOption == 3) {
      zrobtmplname(s->manager, "PearCorr", 0, m, s->labels, s->labels, s->packedWork, 832, 832);
    }
    if (s->corrOption == 2 || s->corrOption == 3) {
      zrobtmplname(s->manager, "SpearCorr", 0, m, s->labels, s->labels, s->squareWork, 833, 833);
    }
    if (intercept) s->labels[p - 1] = saved;
    hkPrintLineEnd(0);
  }
  return 0;
}
