// LAG and DIF: the elements of a matrix, in row order, as one series,
// shifted by each lag of a list (LAG) or minus the shifted series (DIF).
// Column j of the n x m result belongs to lag j; the drop flag keeps only
// the rows where every lag has a value.
#include <cstring>

#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/zconvert.h"

namespace {

constexpr int64_t kMaxElems = 2147483647;

// |L| truncated and held at n: the rows a lag leaves without a value.
int64_t lagSpan(double lag, int64_t n) {
  double a = lag < 0.0 ? -lag : lag;
  if (a >= static_cast<double>(n)) return n;
  int64_t k = 0;
  zdtoi64(a, &k);
  return k;
}

// Writes the shifted series of every lag into the n x m matrix out.
void shifted(double* out, const double* series, int64_t n, const double* lags, int64_t m) {
  const double dot = zmissdot();
  for (int64_t j = 0; j < m; ++j) {
    double lag = lags != nullptr ? lags[j] : 1.0;
    int64_t k = lagSpan(lag, n);
    double* col = out + j;
    if (lag >= 0.0) {
      for (int64_t i = 0; i < k; ++i) col[i * m] = dot;
      for (int64_t i = k; i < n; ++i) col[i * m] = series[i - k];
    } else {
      for (int64_t i = 0; i < n - k; ++i) col[i * m] = series[i + k];
      for (int64_t i = n - k; i < n; ++i) col[i * m] = dot;
    }
  }
}

}  // namespace

// The DIF step: turns the shifted matrix into differences, in place.
void qorlagdifstep(double* out, int64_t n, int64_t m, const double* series, const double* lags) {
  const double dot = zmissdot();
  for (int64_t j = 0; j < m; ++j) {
    double lag = lags != nullptr ? lags[j] : 1.0;
    int64_t k = lagSpan(lag, n);
    int64_t lo = lag >= 0.0 ? k : 0;
    int64_t hi = lag >= 0.0 ? n : n - k;
    for (int64_t i = lo; i < hi; ++i) {
      double& cell = out[i * m + j];
      cell = zismissing(series[i]) || zismissing(cell) ? dot : series[i] - cell;
    }
  }
}

int32_t qorlagdif(OpRec* op, CoreState* cs, int32_t code) {
  const ValueDesc* x = qorargat(op, 1);
  int64_t n = qorelemcount(x);
  if (n > kMaxElems) return RC_TOOLARGE;
  const double* lags = nullptr;
  int64_t m = 1;
  if (op->narg >= 2) {
    const ValueDesc* l = qorargat(op, 2);
    if (l->type != VT_NUMERIC) return RC_NOTNUMERIC;
    lags = qornumdata(l);
    m = qorelemcount(l);
    for (int64_t j = 0; j < m; ++j) {
      if (zismissing(lags[j])) return RC_BADVALUE;
    }
  }
  bool drop = false;
  int64_t top = 0;
  int64_t bottom = 0;
  if (op->narg >= 3) {
    const ValueDesc* d = qorargat(op, 3);
    if (d->type != VT_NUMERIC) return RC_NOTNUMERIC;
    if (qornumdata(d)[0] != 0.0) {
      drop = true;
      double lo = 0.0;
      double hi = 0.0;
      for (int64_t j = 0; j < m; ++j) {
        double lag = lags != nullptr ? lags[j] : 1.0;
        if (lag < lo) lo = lag;
        if (lag > hi) hi = lag;
      }
      top = lagSpan(hi, n);
      bottom = lagSpan(lo, n);
      if (top + bottom >= n) {
        qorvalclear(cs->slots[0]);
        return RC_OK;
      }
    }
  }
  if (static_cast<double>(n) * static_cast<double>(m) > static_cast<double>(kMaxElems)) return RC_NOMEM;
  const double* series = qornumdata(x);
  bool dif = code == OP_DIF;
  if (!drop) {
    double* r = qorresnum(-1, static_cast<int32_t>(n), static_cast<int32_t>(m));
    if (r == nullptr) return RC_NOMEM;
    shifted(r, series, n, lags, m);
    if (dif) qorlagdifstep(r, n, m, series, lags);
    return RC_OK;
  }
  void* full = nullptr;
  if (qortmpget(&full, n * m * static_cast<int64_t>(sizeof(double))) == nullptr) return RC_NOMEM;
  auto* f = static_cast<double*>(full);
  shifted(f, series, n, lags, m);
  if (dif) qorlagdifstep(f, n, m, series, lags);
  int64_t rows = n - top - bottom;
  double* r = qorresnum(-1, static_cast<int32_t>(rows), static_cast<int32_t>(m));
  if (r == nullptr) {
    qortmpfree(&full);
    return RC_NOMEM;
  }
  std::memcpy(r, f + top * m, static_cast<size_t>(rows * m) * sizeof(double));
  qortmpfree(&full);
  return RC_OK;
}
