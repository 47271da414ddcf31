// BIN: the interval of every element among cut points.
#include <cfloat>
#include <cmath>

#include "protocol/rc.h"
#include "setfunc/setargs.h"
#include "setfunc/setfuncs.h"
#include "support/zconvert.h"

namespace {

constexpr const char* kMethods[] = {"LEFT", "RIGHT"};

// Smallest width of the equal bins of a scalar bin count.
constexpr double kMinStep = 1.110223024625157e-14;

// The open ends a cut-point vector may have: .M first, .I or .P last.
bool isBits(double v, char letter) { return std::bit_cast<uint64_t>(v) == zmissletterbits(letter); }

}  // namespace

int32_t zsetcutcheck(const double* values, int32_t n, double* min, double* max) {
  bool any = false;
  for (int32_t i = 0; i < n; ++i) {
    double v = values[i];
    if (zismissing(v)) continue;
    if (!any) {
      *min = v;
      *max = v;
      any = true;
    } else if (v < *min) {
      *min = v;
    } else if (v > *max) {
      *max = v;
    }
  }
  return any ? RC_OK : RC_BADVALUE;
}

namespace {

// Buckets of equal width over the cut points c(lo) .. c(hi) that narrow the
// halving search. The bucket of a value is a nondecreasing function of it,
// so a cut point in an earlier bucket than x's lies below x and one in a
// later bucket above it: fewer[b], the number of cut points in buckets
// before b, bounds the search of every x of bucket b without changing
// where it ends.
class CutGrid {
 public:
  static constexpr int32_t kMaxBuckets = 4096;

  // False when buckets would not help (few cut points or values, or a span
  // that its arithmetic cannot hold).
  bool build(const double* cuts, int32_t lo, int32_t hi, int32_t n) {
    if (n < 32 || hi - lo < 4) return false;
    // Halves first, so that a span beyond the largest double raises no
    // overflow.
    const double half = cuts[hi] * 0.5 - cuts[lo] * 0.5;
    if (!(half >= 1e-290 && half <= DBL_MAX / 4)) return false;
    const double span = cuts[hi] - cuts[lo];
    buckets_ = 8;
    while (buckets_ < kMaxBuckets && buckets_ < 2 * (hi - lo)) buckets_ *= 2;
    base_ = cuts[lo];
    scale_ = buckets_ / span;
    top_ = buckets_ - 1;
    lo_ = lo;
    hi_ = hi;
    for (int32_t b = 0; b <= buckets_; ++b) fewer_[b] = 0;
    for (int32_t j = lo; j <= hi; ++j) ++fewer_[bucket(cuts[j]) + 1];
    for (int32_t b = 1; b <= buckets_; ++b) fewer_[b] += fewer_[b - 1];
    return true;
  }

  // For x in [c(lo), c(hi)]: *from and *to with c(from) <= x <= c(to),
  // each strict where a cut point of another bucket bounds x; where c(lo)
  // or c(hi) bounds it, the end tests before the halving have made the
  // bound strict as the method needs.
  void bounds(double x, int32_t* from, int32_t* to) const {
    const int32_t b = bucket(x);
    const int32_t below = fewer_[b];
    const int32_t upTo = fewer_[b + 1];
    *from = below > 0 ? lo_ + below - 1 : lo_;
    *to = lo_ + upTo <= hi_ ? lo_ + upTo : hi_;
  }

 private:
  int32_t bucket(double x) const {
    const int32_t b = zdtoi32sat((x - base_) * scale_);
    return b < top_ ? b : top_;
  }

  double base_ = 0;
  double scale_ = 0;
  int32_t buckets_ = 0;
  int32_t top_ = 0;
  int32_t lo_ = 0;
  int32_t hi_ = 0;
  int32_t fewer_[kMaxBuckets + 2];
};

}  // namespace

void zsetbinfind(const double* x, int32_t n, const double* cuts, int32_t ncuts, int32_t method,
                 double* out) {
  const int32_t bins = ncuts - 1;
  const bool openLow = cuts[0] == -DBL_MAX;
  const bool openHigh = cuts[bins] == DBL_MAX;
  const double missing = zmissdot();
  // The values that reach the halving lie between these cut points.
  CutGrid grid;
  const bool narrowed = grid.build(cuts, openLow ? 1 : 0, openHigh ? bins - 1 : bins, n);
  for (int32_t i = 0; i < n; ++i) {
    double v = x[i];
    if (zismissing(v)) {
      out[i] = missing;
      continue;
    }
    int32_t bin = 0;
    if (method == 0) {
      // LEFT: c(j-1) <= x < c(j), the last bin closed on the right.
      if (openLow && v < cuts[1]) {
        bin = 1;
      } else if (openHigh && v >= cuts[bins - 1]) {
        bin = bins;
      } else if (v < cuts[0] || v > cuts[bins]) {
        bin = 0;
      } else if (v == cuts[bins]) {
        bin = bins;
      } else {
        int32_t lo = 0;
        int32_t hi = bins;
        if (narrowed) grid.bounds(v, &lo, &hi);
        while (hi - lo > 1) {
          int32_t mid = lo + (hi - lo) / 2;
          if (v < cuts[mid]) {
            hi = mid;
          } else {
            lo = mid;
          }
        }
        bin = lo + 1;
      }
    } else {
      // RIGHT: c(j-1) < x <= c(j), the first bin closed on the left.
      if (openLow && v <= cuts[1]) {
        bin = 1;
      } else if (openHigh && v > cuts[bins - 1]) {
        bin = bins;
      } else if (v < cuts[0] || v > cuts[bins]) {
        bin = 0;
      } else if (v == cuts[0]) {
        bin = 1;
      } else {
        int32_t lo = 0;
        int32_t hi = bins;
        if (narrowed) grid.bounds(v, &lo, &hi);
        while (hi - lo > 1) {
          int32_t mid = lo + (hi - lo) / 2;
          if (v <= cuts[mid]) {
            hi = mid;
          } else {
            lo = mid;
          }
        }
        bin = lo + 1;
      }
    }
    out[i] = bin > 0 ? bin : missing;
  }
}

int32_t zsetbin(ValueDesc** args, int32_t* nargs) {
  int32_t method = 0;
  if (*nargs >= 3) {
    int32_t rc = setoption(args[2], 1, kMethods, 2, &method);
    if (rc != RC_OK) return rc;
  }
  ValueDesc* bins = args[1];
  if (bins == nullptr || bins->type == VT_UNDEFINED) return RC_NOVALUE;
  if (bins->type != VT_NUMERIC) return RC_NOTNUMERIC;
  if (setnovalue(bins)) return RC_BADVALUE;
  const int64_t m = static_cast<int64_t>(bins->rows) * bins->cols;
  const auto* b = static_cast<const double*>(bins->data);
  int64_t ncuts = 0;
  if (m == 1) {
    double k = b[0];
    if (zismissing(k)) return RC_MISSING;
    if (k < 1) return RC_BADVALUE;
    // The count of cut points, integer part of k + 1, formed in 64 bits.
    if (k + 1 > static_cast<double>(INT32_MAX)) return RC_TOOLARGE;
    ncuts = static_cast<int64_t>(k + 1);
  } else {
    ncuts = m;
    for (int64_t j = 0; j < m; ++j) {
      double c = b[j];
      if (!zismissing(c)) continue;
      bool open = (j == 0 && isBits(c, 'M')) || (j == m - 1 && (isBits(c, 'I') || isBits(c, 'P')));
      if (!open) return RC_MISSING;
    }
  }
  ValueDesc* x = args[0];
  if (x == nullptr || x->type == VT_UNDEFINED) return RC_NOVALUE;
  if (x->type != VT_NUMERIC) return RC_NOTNUMERIC;
  const bool empty = setnovalue(x);
  const int64_t nx = empty ? 0 : static_cast<int64_t>(x->rows) * x->cols;
  if (nx > INT32_MAX) return RC_TOOLARGE;
  const auto* xv = static_cast<const double*>(x->data);
  ZTmpBlock cutBlock;
  double* cuts = nullptr;
  if (m == 1) {
    double lo = 0;
    double hi = 0;
    if (empty || zsetcutcheck(xv, static_cast<int32_t>(nx), &lo, &hi) != RC_OK) return RC_BADVALUE;
    const int64_t count = ncuts - 1;
    const double step = (hi - lo) / static_cast<double>(count);
    if (step < kMinStep) return RC_BADVALUE;
    cuts = static_cast<double*>(cutBlock.get(ncuts * 8));
    if (cuts == nullptr) return RC_NOMEM;
    for (int64_t j = 0; j < ncuts; ++j) cuts[j] = lo + static_cast<double>(j) * step;
  } else {
    cuts = static_cast<double*>(cutBlock.get(ncuts * 8));
    if (cuts == nullptr) return RC_NOMEM;
    for (int64_t j = 0; j < ncuts; ++j) cuts[j] = b[j];
    if (zismissing(cuts[0])) cuts[0] = -DBL_MAX;
    if (zismissing(cuts[ncuts - 1])) cuts[ncuts - 1] = DBL_MAX;
    for (int64_t j = 1; j < ncuts; ++j) {
      if (!(cuts[j] > cuts[j - 1])) return RC_BADVALUE;
    }
  }
  if (empty) return RC_OK;
  double* out = zcoreresnum(1, x->rows, x->cols);
  if (out == nullptr) return RC_NOMEM;
  zsetbinfind(xv, static_cast<int32_t>(nx), cuts, static_cast<int32_t>(ncuts), method, out);
  return RC_OK;
}
