// MAD(x <, method>): the MAD, NMAD, Sn and Qn scales of each column, and
// their kernels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "nlp/support/zprob.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "robust/robcalls.h"
#include "robust/common/robwinsum.h"
#include "support/zcoresvc.h"
#include "support/text/zstring.h"

namespace {

void swapd(double* a, int32_t i, int32_t j) {
  double t = a[i];
  a[i] = a[j];
  a[j] = t;
}

// Shell's sort, gaps m/2, m/4, ..., 1.
void shellSort(double* v, int32_t m) {
  for (int32_t gap = m / 2; gap > 0; gap /= 2) {
    for (int32_t i = gap; i < m; ++i) {
      double t = v[i];
      int32_t j = i;
      for (; j >= gap && v[j - gap] > t; j -= gap) v[j] = v[j - gap];
      v[j] = t;
    }
  }
}

// The weighted high median of the n candidates a with weights w: the
// smallest candidate at which the weight below it, doubled, is not above the
// total and that plus its own weight, doubled, is above it. a and w are
// narrowed in place; scratch holds n doubles.
double weightedHighMedian(double* a, int32_t* w, int32_t n, double* scratch) {
  // The sum is 64-bit because zrobscaleqn's weights add up to as many as m(m-1)/2 candidates,
  // which passes the 32-bit range once m exceeds 65536. At least one candidate with positive
  // weight is required, or the loop below would never end.
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) total += w[i];
  // Weight of the candidates already discarded from below; it still counts as lying under whatever
  // remains.
  int64_t rest = 0;
  for (;;) {
    // The selection reorders its array, so it works on a copy and a stays paired with w.
    std::memcpy(scratch, a, static_cast<size_t>(n) * sizeof(double));
    double trial = zrobkthsmall(n / 2, n, scratch);
    int64_t left = 0, mid = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (a[i] < trial)
        left += w[i];
      else if (!(a[i] > trial))
        mid += w[i];
    }
    int32_t kept = 0;
    // Too much weight lies below the trial, so only smaller candidates stay. With a = {1, 2, 3}
    // and w = {1, 1, 5} the first trial is 2; twice the weight up to it is 4, not above 7, so the
    // other branch keeps 3 with rest = 2, and the next round returns 3.
    if (2 * (rest + left) > total) {
      for (int32_t i = 0; i < n; ++i) {
        if (a[i] < trial) {
          a[kept] = a[i];
          w[kept] = w[i];
          ++kept;
        }
      }
    } else if (2 * (rest + left + mid) <= total) {
      for (int32_t i = 0; i < n; ++i) {
        if (a[i] > trial) {
          a[kept] = a[i];
          w[kept] = w[i];
          ++kept;
        }
      }
      rest += left + mid;
    } else {
      return trial;
    }
    // Either branch drops at least the trial itself, so n shrinks every round.
    n = kept;
  }
}

// The table starts at m = 2, so callers must return earlier for fewer values. An odd m from 11 on
// uses the formula: 11 gives 11 / 10.1, about 1.089.
double snConstant(int32_t m) {
  static constexpr double kSmall[] = {0.743, 1.851, 0.954, 1.351, 0.993, 1.198, 1.005, 1.131};
  if (m < 10) return kSmall[m - 2];
  return m % 2 == 1 ? m / (m - 0.9) : 1.0;
}

double qnConstant(int32_t m) {
  static constexpr double kSmall[] = {0.399, 0.994, 0.512, 0.844, 0.611, 0.857, 0.669, 0.872};
  if (m < 10) return kSmall[m - 2];
  return m % 2 == 1 ? m / (m + 1.4) : m / (m + 3.8);
}

}  // namespace

// The two scans of the partition are a few instructions each: aligned loop
// heads keep each within one fetch block, whatever the code around them
// (MAD of 1e6 values took a quarter longer when a scan straddled one).
#if defined(__clang__)
#define ROB_ALIGNED_LOOPS
#else
#define ROB_ALIGNED_LOOPS __attribute__((optimize("align-loops=32")))
#endif
// Quickselect with k counted from 0. It permutes x, leaving nothing larger before position k and
// nothing smaller after it. For {5, 1, 4} and k = 1 the first pass on pivot 1 gives {1, 5, 4}, the
// second on pivot 5 gives {1, 4, 5}, and 4 is returned.
ROB_ALIGNED_LOOPS double zrobkthsmall(int32_t k, int32_t n, double* x) {
  int32_t l = 0, r = n - 1;
  while (l < r) {
    double v = x[k];
    int32_t i = l, j = r;
    do {
      while (x[i] < v) ++i;
      while (v < x[j]) --j;
      if (i <= j) {
        swapd(x, i, j);
        ++i;
        --j;
      }
    } while (i <= j);
    // When k falls strictly between j and i, both bounds move past each other and the loop ends,
    // because x[k] then equals the pivot.
    if (j < k) l = i;
    if (k < i) r = j;
  }
  return x[k];
}

void zrobmedquart(int32_t quartiles, int32_t n, double* x, double* out) {
  int32_t q = n / 2, k = q / 2;
  // Each selection only permutes x, so repeated selections on the same array still find the right
  // order statistics. n must be at least 1.
  auto at = [&](int32_t i) { return zrobkthsmall(i, n, x); };
  double median = n % 2 == 1 ? at(q) : (at(q - 1) + at(q)) / 2.0;
  if (!quartiles) {
    out[0] = median;
    return;
  }
  // For n = 8, q is 4 and k is 2, so the lower quartile averages positions 1 and 2 and the upper
  // one positions 5 and 6.
  out[0] = q % 2 == 1 ? at(k) : (at(k - 1) + at(k)) / 2.0;
  out[1] = median;
  out[2] = q % 2 == 1 ? at(q + k) : (at(q + k - 1) + at(q + k)) / 2.0;
}

void zrobsortd(int32_t ignored, int32_t n, double* x) {
  (void)ignored;
  // Only the sorted values are used, so any sort serves; NaNs go last so
  // that the order stays total.
  if (n > 1) std::sort(x, x + n, [](double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); });
}

// x must be in ascending order with 1 <= h <= n, since a window's spread is taken as its last
// value minus its first. list needs room for n - h + 1 midpoints.
void zroblms1d(int32_t h, double zeroTol, double factor, int32_t n, const double* x, double* list,
               double* location, double* scale) {
  double best = x[h - 1] - x[0];
  double half = best / 2.0;
  list[0] = (x[0] + x[h - 1]) / 2.0;
  int32_t ties = 0;
  if (n == 2) {
    *location = list[0];
    *scale = half;
    return;
  }
  for (int32_t j = 1; j <= n - h; ++j) {
    double d = x[j + h - 1] - x[j];
    // Ties are tested first, so a window shorter by no more than zeroTol joins the list without
    // changing best. For {1, 2, 3, 4} and h = 3 both windows span 2, list becomes {2, 3}, and ties
    // / 2 = 0 picks 2.
    if (std::fabs(d - best) <= zeroTol) {
      list[++ties] = (x[j] + x[j + h - 1]) / 2.0;
    } else if (d < best) {
      best = d;
      half = d / 2.0;
      ties = 0;
      list[0] = (x[j] + x[j + h - 1]) / 2.0;
    }
  }
  *location = list[ties / 2];
  *scale = half * factor;
}

// x must be ascending here too, so that the best h values are neighbours and only contiguous
// windows need trying.
void zroblts1d(int32_t h, double factor, int32_t n, const double* x, double* location, double* scale) {
  // The window sums come in blocks from the vector kernel; the recurrence
  // of the sums of squares runs over them in window order.
  RobWindowSums sums(x, h, n - h + 1);
  double s = sums.next(), sq = 0.0;
  for (int32_t i = 0; i < h; ++i) sq += x[i] * x[i];
  double q = sq - s * s / h;
  double bestQ = q, bestS = s;
  for (int32_t j = 1; j <= n - h; ++j) {
    double sj = sums.next();
    // Adds the entering square, removes the leaving one and swaps the s * s / h terms. For {1, 2,
    // 4} and h = 2, q goes from 0.5 to 0.5 + 16 - 1 - 18 + 4.5 = 2. Rounding can carry q slightly
    // below 0, hence the clamp before the square root.
    q = q + x[j + h - 1] * x[j + h - 1] - x[j - 1] * x[j - 1] - sj * sj / h + s * s / h;
    s = sj;
    if (q < bestQ) {
      bestQ = q;
      bestS = s;
    }
  }
  *location = bestS / h;
  *scale = std::sqrt((bestQ > 0.0 ? bestQ : 0.0) / h) * factor;
}

// With n = 20 and p = 3, m is 12; h = 11 and h = 12 both give d = 8, 45 percent and a return of 1,
// while h = 10 gives d = 7, 40 percent and 0.
int32_t zrobbdpct(int32_t h, int32_t n, int32_t p, double* percent) {
  int32_t m = (n + p + 1) / 2;
  int32_t d = h < m ? h - p : n - h;
  *percent = (d + 1.0) / n * 100.0;
  return n - m == d ? 1 : 0;
}

double zrobmedian(double* a, int32_t n) {
  double m;
  zrobmedquart(0, n, a, &m);
  return m;
}

// Destroys v: the values are reordered, then overwritten by their absolute deviations. {1, 2, 4,
// 9} has median 3 and deviations 2, 1, 1, 6, whose median is 1.5.
double zrobscalemad(int32_t normalise, int32_t m, double* v) {
  if (m < 2) return 0.0;
  double med = zrobmedian(v, m);
  for (int32_t i = 0; i < m; ++i) v[i] = v[i] >= med ? v[i] - med : med - v[i];
  double mad = zrobmedian(v, m);
  return normalise ? mad / znormquant(0.75) : mad;
}

double zrobscalesn(int32_t m, double* x, double* a) {
  if (m < 2) return 0.0;
  shellSort(x, m);
  // a[i] = himed_j |x_i - x_j| by the bisection of Croux and Rousseeuw over
  // the two sorted runs below and above x_i (positions from 1 in the loops).
  const int32_t half = (m + 1) / 2;
  // From the smallest value the distances are already ascending, so the high median is read off
  // directly.
  a[0] = x[m / 2] - x[0];
  // In the lower half the shorter run A lies below x_i and B above. A is treated as padded to B's
  // length: positions under amin count as smaller than everything, those over amax as larger, and
  // amin itself is x_i's nearest lower neighbour.
  for (int32_t i = 2; i <= half; ++i) {
    int32_t nA = i - 1, nB = m - i, diff = nB - nA;
    int32_t leftA = 1, leftB = 1, rightA = nB;
    int32_t amin = diff / 2 + 1, amax = diff / 2 + nA;
    while (leftA < rightA) {
      int32_t length = rightA - leftA + 1;
      // Both brackets must shrink by the same amount, so an even length skips one extra element.
      // B's right end is implied by the common length and is not stored.
      int32_t even = 1 - length % 2;
      int32_t h = (length - 1) / 2;
      int32_t tryA = leftA + h, tryB = leftB + h;
      if (tryA < amin) {
        leftA = tryA + even;
      } else if (tryA > amax) {
        rightA = tryA;
        leftB = tryB + even;
      } else {
        double medA = x[i - 1] - x[i - tryA + amin - 2];
        double medB = x[tryB + i - 1] - x[i - 1];
        if (medA >= medB) {
          rightA = tryA;
          leftB = tryB + even;
        } else {
          leftA = tryA + even;
        }
      }
    }
    // The search ended in A's upper padding, so B alone decides. For {1, 2, 4, 7, 11} and i = 2,
    // amax is 2 and leftA ends at 3, giving 4 - 2 = 2, the middle of the distances 0, 1, 2, 5, 9.
    if (leftA > amax) {
      a[i - 1] = x[leftB + i - 1] - x[i - 1];
    } else {
      double medA = x[i - 1] - x[i - leftA + amin - 2];
      double medB = x[leftB + i - 1] - x[i - 1];
      a[i - 1] = medA < medB ? medA : medB;
    }
  }
  // Mirror image for the upper half: A is now the run above x_i and B the one below.
  for (int32_t i = half + 1; i <= m - 1; ++i) {
    int32_t nA = m - i, nB = i - 1, diff = nB - nA;
    int32_t leftA = 1, leftB = 1, rightA = nB;
    int32_t amin = diff / 2 + 1, amax = diff / 2 + nA;
    while (leftA < rightA) {
      int32_t length = rightA - leftA + 1;
      int32_t even = 1 - length % 2;
      int32_t h = (length - 1) / 2;
      int32_t tryA = leftA + h, tryB = leftB + h;
      if (tryA < amin) {
        leftA = tryA + even;
      } else if (tryA > amax) {
        rightA = tryA;
        leftB = tryB + even;
      } else {
        double medA = x[i + tryA - amin] - x[i - 1];
        double medB = x[i - 1] - x[i - tryB - 1];
        if (medA >= medB) {
          rightA = tryA;
          leftB = tryB + even;
        } else {
          leftA = tryA + even;
        }
      }
    }
    if (leftA > amax) {
      a[i - 1] = x[i - 1] - x[i - leftB - 1];
    } else {
      double medA = x[i + leftA - amin] - x[i - 1];
      double medB = x[i - 1] - x[i - leftB - 1];
      a[i - 1] = medA < medB ? medA : medB;
    }
  }
  if (m > 1) a[m - 1] = x[m - 1] - x[half - 1];
  // This is the low median: position 1 of 4 values, position 2 of 5.
  double value = zrobkthsmall(half - 1, m, a);
  return value * 1.1926 * snConstant(m);
}

// x is left sorted. work must hold 3m doubles, shared by the candidates and the final gathering,
// and iwork 5m integers.
double zrobscaleqn(int32_t m, double* x, double* work, int32_t* iwork) {
  if (m < 2) return 0.0;
  shellSort(x, m);
  double* cand = work;           // m candidates, then the final gathering
  double* scratch = work + m;    // the selection's copy
  int32_t* weight = iwork;
  int32_t* left = iwork + m;
  int32_t* right = iwork + 2 * m;
  int32_t* pCount = iwork + 3 * m;
  int32_t* qCount = iwork + 4 * m;
  const int64_t n = m;
  const int64_t h = n / 2 + 1;
  const int64_t k = h * (h - 1) / 2;
  // Rows i and partners j count from 1 as in the published algorithm: row i
  // keeps the candidates x(i) - x(n - j + 1) for j in [left_i, right_i].
  for (int32_t i = 0; i < m; ++i) {
    // Row i starts with its i differences to earlier sorted values; row 0 is empty. Zero
    // self-differences and negative ones are excluded but still counted in nl, which is why the
    // rank k is shifted to knew. For m = 5, k = 3, nl = 15 and knew = 18.
    left[i] = m - i + 1;
    right[i] = m;
  }
  int64_t nl = n * (n + 1) / 2, nr = n * n;
  const int64_t knew = k + nl;
  // The final gathering needs room for nr - nl candidates: keep narrowing
  // past the step limit while there is more than the work area holds.
  const int64_t room = 3 * n;
  bool found = false;
  double trial = 0.0;
  for (int32_t step = 0; !found && nr - nl > n && (step < 20 || nr - nl > room); ++step) {
    int32_t j = 0;
    for (int32_t i = 1; i < m; ++i) {
      if (left[i] <= right[i]) {
        weight[j] = right[i] - left[i] + 1;
        int32_t mid = left[i] + weight[j] / 2;
        cand[j] = x[i] - x[m - mid];
        ++j;
      }
    }
    trial = weightedHighMedian(cand, weight, j, scratch);
    j = 0;
    // Counts the entries below the trial in each row. Differences shrink as i falls, so j only
    // grows and the whole pass is linear.
    for (int32_t i = m - 1; i >= 0; --i) {
      while (j < m && x[i] - x[m - j - 1] < trial) ++j;
      pCount[i] = j;
    }
    // qCount - 1 is the number of entries not above the trial. j only falls, and it stops at the
    // latest at x[i] itself, whose difference 0 cannot exceed a non-negative trial.
    j = m + 1;
    for (int32_t i = 0; i < m; ++i) {
      while (x[i] - x[m - j + 1] > trial) --j;
      qCount[i] = j;
    }
    int64_t sumP = 0, sumQ = 0;
    for (int32_t i = 0; i < m; ++i) {
      sumP += pCount[i];
      sumQ += qCount[i] - 1;
    }
    // A target rank within sumP lies below the trial, one beyond sumQ lies above it, and one
    // between them is the trial itself.
    if (knew <= sumP) {
      for (int32_t i = 0; i < m; ++i) right[i] = pCount[i];
      nr = sumP;
    } else if (knew > sumQ) {
      for (int32_t i = 0; i < m; ++i) left[i] = qCount[i];
      nl = sumQ;
    } else {
      found = true;
    }
  }
  double value = trial;
  if (!found) {
    int32_t j = 0;
    for (int32_t i = 1; i < m; ++i) {
      for (int32_t jj = left[i]; jj <= right[i]; ++jj) work[j++] = x[i] - x[m - jj];
    }
    // The nl entries cut off on the left all rank before the target, so its rank among those left
    // is knew - nl, less 1 to count from 0. For {1, 2, 4} that is 7 - 6 - 1 = 0, the smallest
    // difference, 1.
    value = zrobkthsmall(static_cast<int32_t>(knew - nl) - 1, j, work);
  }
  return value * 2.2219 * qnConstant(m);
}

// Only prefixes are compared, in upper case, so the caller must upcase first and supply at least 3
// readable bytes.
int32_t zrobmethod(const char* field) {
  if (std::memcmp(field, "MAD", 3) == 0) return ROB_MAD;
  if (std::memcmp(field, "NMA", 3) == 0) return ROB_NMAD;
  if (std::memcmp(field, "SN", 2) == 0) return ROB_SN;
  if (std::memcmp(field, "QN", 2) == 0) return ROB_QN;
  return -1;
}

int32_t zrobmad(ValueDesc** args, int32_t* nargs) {
  ValueDesc* x = args[0];
  if (x == nullptr || x->type != VT_NUMERIC) return RC_NOTNUMERIC;
  int32_t rows = x->rows, cols = x->cols;
  if (rows < 1 || cols < 1) return RC_BADSHAPE;

  int32_t method = ROB_MAD;
  ValueDesc* m = *nargs >= 2 ? args[1] : nullptr;
  // An undefined or 0 x 0 second argument counts as omitted and leaves the default MAD.
  if (m != nullptr && m->type != VT_UNDEFINED && !(m->rows == 0 && m->cols == 0)) {
    int32_t elemLen = m->type == VT_NUMERIC ? -8 : m->elemLen;
    if (m->type != VT_CHARACTER || m->rows != 1 || m->cols != 1 || elemLen < 1 || elemLen > 8) {
      zcore<QorCurFnCodeFn>(CSV_CURFNCODE, 2);
      return RC_ARGRANGE;
    }
    char field[9] = {};
    zfieldcopy(static_cast<const char*>(m->data), elemLen, field, 8);
    hkUpcase(field, 8);
    method = zrobmethod(field);
    if (method < 0) {
      hkLogf("%3zThe second argument %8s %s %s %s", field, "of the MAD function does not specify any of the",
             "valid options. The common MAD (median absolute", "deviation) is computed.");
      method = ROB_MAD;
    }
  }

  ZTmpBlock block;
  // v takes the first rows doubles. Sn needs as many again; Qn puts 3 x rows doubles after v and
  // its 5 x rows integers from 4 x rows on.
  auto* work = static_cast<double*>(block.get(static_cast<int64_t>(rows) * (method == ROB_QN ? 9 : 2) * 8));
  if (work == nullptr) return RC_NOMEM;
  if (zcoreresnum(1, 1, cols) == nullptr) return RC_NOMEM;
  auto* out = static_cast<double*>(zcore<QorResDataFn>(CSV_RESDATA, 1));
  const auto* data = static_cast<const double*>(x->data);
  double* v = work;
  for (int32_t j = 0; j < cols; ++j) {
    int32_t count = 0;
    for (int32_t i = 0; i < rows; ++i) {
      // The matrix is stored by rows, so a column is read in steps of cols.
      double e = data[static_cast<int64_t>(i) * cols + j];
      if (!zismissing(e)) v[count++] = e;
    }
    double s;
    if (count == 0) {
      s = zmissdot();
    } else if (count == 1) {
      s = 0.0;
    } else if (method == ROB_MAD || method == ROB_NMAD) {
      s = zrobscalemad(method == ROB_NMAD, count, v);
    } else if (method == ROB_SN) {
      s = zrobscalesn(count, v, work + rows);
    } else {
      s = zrobscaleqn(count, v, work + rows, reinterpret_cast<int32_t*>(work + 4 * static_cast<int64_t>(rows)));
    }
    out[j] = s;
  }
  return RC_OK;
}
