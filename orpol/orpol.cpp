/*
 * Evaluates orthonormal polynomials at the given points, one row per point and one column per
 * degree. The entry zorpol checks the arguments, fills in a default degree and unit weights, and
 * obtains the result and work storage. It settles a single point and degree 0 itself and leaves
 * the rest to zorpolcore, which builds each column from the two before it. Core results are then
 * turned into return codes, two of which also send a message.
 */
#include "orpol/orpol.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "host/hksupervisor.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "support/zattn.h"
#include "support/zcoresvc.h"

namespace {

// Return codes that are also the numbers of their group-178 messages.
constexpr int32_t kNegativeWeight = 74;
constexpr int32_t kNoPolynomials = 75;

// Degree when none is given: n - 1, at most 19.
int64_t defaultDegree(int64_t n) { return std::min<int64_t>(n, 20) - 1; }

bool numericValue(const ValueDesc* v) { return v != nullptr && v->type == VT_NUMERIC; }

int64_t elements(const ValueDesc* v) { return static_cast<int64_t>(v->rows) * v->cols; }

}  // namespace

int32_t zorpolcore(const double* x, int32_t n, int64_t k, const double* w, double* work, double* result) {
  // Degree 0 cannot be asked for here, as it stands for the default; a caller wanting only the
  // constant column must compute it itself.
  if (k == 0) k = defaultDegree(n);
  if (result == nullptr) return ORP_NORESULT;
  if (n <= 0) return ORP_DEGENERATE;
  bool anyWeight = false;
  for (int32_t i = 0; i < n; ++i) {
    if (w[i] < 0) return ORP_NEGWEIGHT;
    if (w[i] != 0) anyWeight = true;
  }
  if (!anyWeight) return ORP_DEGENERATE;
  const int64_t cols = k + 1;
  // Columns the recurrence does not reach keep these zeros.
  std::fill(result, result + static_cast<int64_t>(n) * cols, 0.0);
  double sw = 0;
  double sx = 0;
  for (int32_t i = 0; i < n; ++i) {
    sw += w[i];
    sx += x[i];
  }
  if (sw < DBL_MIN) return ORP_DEGENERATE;
  const double p0 = 1 / std::sqrt(sw);
  for (int32_t i = 0; i < n; ++i) result[i * cols] = p0;
  // Centred on the plain mean of all points, zero weights included.
  const double mean = sx / n;
  // The distinct centred values among the points of positive weight,
  // counted on a sorted copy.
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (w[i] != 0) work[m++] = x[i] - mean;
  }
  std::sort(work, work + m);
  int64_t distinct = m > 0 ? 1 : 0;
  // A polynomial of degree equal to the number of distinct points can vanish at all of them, so
  // its norm would be 0. Points 1, 1, 2, 3 have three distinct values and support degrees 0 to 2.
  for (int32_t i = 1; i < m; ++i) {
    if (work[i] != work[i - 1]) ++distinct;
  }
  const int64_t steps = std::min(k, distinct - 1);
  // work holds each point's value of the polynomial before the current one.
  double* q = work;
  // The sorted values are no longer needed. Zeros stand for the degree before 0, which makes b = 0
  // in the first step.
  std::fill(q, q + n, 0.0);
  for (int64_t j = 0; j < steps; ++j) {
    // Asked once per degree; a stop leaves the later columns at 0.
    if (zattnstop(2 * static_cast<int64_t>(n))) return ORP_STOPPED;
    double a = 0;
    double b = 0;
    double s2 = 0;
    for (int32_t i = 0; i < n; ++i) {
      // Points of weight 0 do not shape the polynomials, yet the loop below still evaluates them
      // there.
      if (w[i] == 0) continue;
      const double d = x[i] - mean;
      const double p = result[i * cols + j];
      a += w[i] * d * p * p;
      b += w[i] * d * p * q[i];
      s2 += w[i] * d * d * p * p;
    }
    // The squared norm of d * p once its parts along p and q are removed, which holds because both
    // have norm 1. For x = 1, 2, 3 with unit weights, the first step has a = b = 0 and s = 2/3,
    // giving the column -0.707, 0, 0.707.
    const double s = s2 - a * a - b * b;
    if (s < DBL_MIN) return ORP_DEGENERATE;
    const double root = std::sqrt(s);
    for (int32_t i = 0; i < n; ++i) {
      const double d = x[i] - mean;
      double* row = result + i * cols;
      const double p = row[j];
      row[j + 1] = ((d - a) * p - b * q[i]) / root;
      // Only now may q take degree j, since the line above still needs degree j - 1.
      q[i] = p;
    }
  }
  return ORP_OK;
}

int32_t zorpol(ValueDesc** args, int32_t* nargs) {
  const int32_t given = *nargs;
  ValueDesc* xv = args[0];
  if (!numericValue(xv)) return RC_NOTNUMERIC;
  // Accepts a row or a column; an empty value fails here too, so n is at least 1 below.
  if (std::min(xv->rows, xv->cols) != 1) return RC_BADSHAPE;
  if (zcorevalhasmiss(xv) != 0) return RC_MISSING;
  // The product is formed in double so that it cannot overflow before the count is narrowed to 32
  // bits.
  if (static_cast<double>(xv->rows) * static_cast<double>(xv->cols) > 2147483647.0) return RC_TOOLARGE;
  const auto n = static_cast<int32_t>(elements(xv));
  const auto* x = static_cast<const double*>(xv->data);

  int64_t k = defaultDegree(n);
  // A skipped degree before the weights takes the default too.
  if (given >= 2 && args[1] != nullptr) {
    ValueDesc* kv = args[1];
    if (!numericValue(kv)) return RC_NOTNUMERIC;
    if (elements(kv) != 1) return RC_BADSHAPE;
    double v = *static_cast<const double*>(kv->data);
    if (zismissing(v) || v < 0 || v > 2147483647.0) return RC_BADVALUE;
    // A fraction is cut off, so 2.9 asks for degree 2.
    k = static_cast<int64_t>(v);
  }
  const double* w = nullptr;
  if (given >= 3 && args[2] != nullptr) {
    ValueDesc* wv = args[2];
    if (!numericValue(wv)) return RC_NOTNUMERIC;
    // Only the number of weights has to match; their shape may differ from that of x.
    if (elements(wv) != n) return RC_BADSHAPE;
    w = static_cast<const double*>(wv->data);
    for (int32_t i = 0; i < n; ++i) {
      if (zismissing(w[i])) return RC_MISSING;
      if (w[i] < 0) {
        hkMessage(178, kNegativeWeight);
        return kNegativeWeight;
      }
    }
  }
  const bool weighted = w != nullptr;
  ZTmpBlock weightBlock;
  if (!weighted) {
    // The core always reads weights, so unit ones stand in. The weighted flag is taken first
    // because w is redirected here.
    auto* ones = static_cast<double*>(weightBlock.get(static_cast<int64_t>(n) * 8));
    if (ones == nullptr) return RC_NOMEM;
    std::fill(ones, ones + n, 1.0);
    w = ones;
  }
  ZTmpBlock workBlock;
  auto* work = static_cast<double*>(workBlock.get(static_cast<int64_t>(n) * 8));
  if (work == nullptr) return RC_NOMEM;
  // The column count in 64 bits: one beyond 32 bits is beyond the core's
  // result limit as well, so the largest count is asked for, and refused.
  const int64_t cols = k + 1;
  const auto cols32 = static_cast<int32_t>(std::min<int64_t>(cols, 2147483647));
  double* result = zcoreresnum(1, n, cols32);
  if (result == nullptr) return RC_NOMEM;

  int32_t code = RC_OK;
  if (n == 1) {
    // One point: x itself, and 0 for every higher degree.
    result[0] = x[0];
    // Degree 0 is handled here because the core would read it as the default. The constant is 1 /
    // sqrt(sum of weights): four unweighted points give 0.5.
    std::fill(result + 1, result + cols, 0.0);
  } else if (k == 0) {
    double sum = 0;
    if (weighted) {
      for (int32_t i = 0; i < n; ++i) sum += w[i];
    }
    if (weighted && sum <= 0) {
      code = kNoPolynomials;
    } else {
      const double v = 1 / std::sqrt(weighted ? sum : static_cast<double>(n));
      std::fill(result, result + n, v);
    }
  } else {
    int32_t rc = zorpolcore(x, n, k, w, work, result);
    if (rc == ORP_NORESULT) code = RC_NOMEM;
    if (rc == ORP_NEGWEIGHT) code = kNegativeWeight;
    if (rc == ORP_DEGENERATE) code = kNoPolynomials;
    // A stop returns its own code and sends no message below.
    if (rc == ORP_STOPPED) code = RC_NOREPORT;
  }
  workBlock.release();
  weightBlock.release();
  if (code == kNegativeWeight || code == kNoPolynomials) hkMessage(178, code);
  return code;
}
