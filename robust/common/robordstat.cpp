// Multiple selection: the extreme-position pass, then ranges split by a
// three-way partition around a pivot and finished by insertion sort, each
// range kept only while it holds requested positions.
#include "robust/common/robordstat.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Relative slack, used only in weighted comparisons, where summed shares carry rounding: a target
// this little past a boundary still counts as lying on it.
constexpr double kAllow = 0x1p-42;

// One range of work: the elements lo .. hi, the open requests qlo .. qhi whose targets fall among
// them, and in offset the total share of the elements ranked below lo.
template <typename I>
struct Pending {
  I lo, hi;
  int32_t qlo, qhi;
  double offset;
};

// An object serves one call: run turns positions into targets, lets extremes peel off the ends,
// then hands ranges to small or split until no request is open. kStack ranges fit without a heap
// allocation.
template <typename I, int kStack>
class OrdStat {
 public:
  OrdStat(I n, double* x, double* w, int32_t k, const double* pos, double* val, double* val2, void* rows,
          int32_t rowsize, void* tmp)
      : n_(n), x_(x), w_(w), k_(k), pos_(pos), val_(val), val2_(val2), rows_(static_cast<char*>(rows)),
        rowsize_(rowsize), tmp_(static_cast<char*>(tmp)) {}

  int32_t run() {
    if (n_ <= 0 || k_ <= 0 || pos_[0] < -1.0) return -1;
    for (int32_t q = 1; q < k_; ++q) {
      if (pos_[q - 1] > pos_[q]) return -1;
    }
    if (w_ == nullptr && pos_[k_ - 1] > static_cast<double>(n_ - 1)) return -1;
    // val holds the targets of the open requests until put overwrites each with its answer, so a
    // target has to be read before its put. On a return of -2 or -3 the array is left holding
    // targets.
    for (int32_t q = 0; q < k_; ++q) val_[q] = pos_[q] + 1;
    s_ = 1.0;
    if (w_ != nullptr) {
      double W = 0;
      for (I i = 0; i < n_; ++i) W += w_[i];
      if (W <= 1e-12) return -2;
      // Scales the weights to shares that sum to n, the scale the targets are on. Weights 1, 1, 2
      // give s_ = 0.75 and shares 0.75, 0.75, 1.5, so target 1.5 lies on the boundary between the
      // second and third values.
      s_ = static_cast<double>(n_) / W;
    }
    // Requests of more positions than the fixed stack holds get a stack
    // sized by their count (every pending range holds an open position).
    Pending<I> fixed[kStack];
    std::unique_ptr<Pending<I>[]> grown;
    Pending<I>* stack = fixed;
    if (k_ > kStack) {
      grown.reset(new (std::nothrow) Pending<I>[static_cast<size_t>(k_)]);
      if (!grown) return -3;
      stack = grown.get();
    }
    int32_t top = 0;
    Pending<I> first{0, n_ - 1, 0, k_ - 1, 0.0};
    if (pos_[0] <= 0 || pos_[k_ - 1] >= static_cast<double>(n_ - 1)) {
      if (!extremes(&first)) return 0;
    }
    stack[top++] = first;
    while (top > 0) {
      // Taken by copy, since split may push onto the slot just freed.
      const Pending<I> r = stack[--top];
      const I m = r.hi - r.lo + 1;
      if (m == 1) {
        // The value is its own companion: split and extremes answer a target exactly on the
        // boundary to the next larger value before they leave a range.
        for (int32_t q = r.qlo; q <= r.qhi; ++q) put(q, x_[r.lo], x_[r.lo]);
      } else if (m <= 10) {
        small(r);
      } else {
        split(r, stack, &top);
      }
    }
    return 0;
  }

 private:
  I n_;
  double* x_;
  double* w_;
  int32_t k_;
  const double* pos_;
  double* val_;
  double* val2_;
  char* rows_;
  int32_t rowsize_;
  char* tmp_;
  double s_ = 1.0;

  double share(I i) const { return w_ != nullptr ? s_ * w_[i] : 1.0; }
  double weight(I i) const { return w_ != nullptr ? w_[i] : 1.0; }
  void put(int32_t q, double v, double c) {
    val_[q] = v;
    if (val2_ != nullptr) val2_[q] = c;
  }
  void exchange(I a, I b) {
    // Also keeps memcpy from being given the same record as source and destination, which its
    // no-overlap rule forbids.
    if (a == b) return;
    const double t = x_[a];
    x_[a] = x_[b];
    x_[b] = t;
    if (w_ != nullptr) {
      const double u = w_[a];
      w_[a] = w_[b];
      w_[b] = u;
    }
    if (rows_ != nullptr) {
      const size_t len = static_cast<size_t>(rowsize_);
      char* ra = rows_ + static_cast<int64_t>(a) * rowsize_;
      char* rb = rows_ + static_cast<int64_t>(b) * rowsize_;
      std::memcpy(tmp_, ra, len);
      std::memcpy(ra, rb, len);
      std::memcpy(rb, tmp_, len);
    }
  }
  static double median3(double y1, double y2, double y3) {
    if (y2 > y1) return y3 > y2 ? y2 : (y3 > y1 ? y3 : y1);
    return y2 > y3 ? y2 : (y3 < y1 ? y3 : y1);
  }

  // Ranges of 2 to 10 elements: insertion sort, then one walk.
  void small(const Pending<I>& r) {
    for (I i = r.lo + 1; i <= r.hi; ++i) {
      for (I j = i; j > r.lo && x_[j - 1] > x_[j]; --j) exchange(j - 1, j);
    }
    if (w_ == nullptr) {
      for (int32_t q = r.qlo; q <= r.qhi; ++q) {
        // d is the rank within the range, from 1. A fraction rounds up: 2.5 selects the third
        // value with itself as companion, while 2 selects the second with the third as companion.
        const double d = val_[q] - r.offset;
        double c = std::ceil(d);
        const I m = r.hi - r.lo + 1;
        if (c < 1) c = 1;
        if (c > static_cast<double>(m)) c = static_cast<double>(m);
        const I sel = r.lo - 1 + static_cast<I>(c);
        const bool boundary = d == std::floor(d);
        put(q, x_[sel], boundary && sel < r.hi ? x_[sel + 1] : x_[sel]);
      }
      return;
    }
    double cum = r.offset;
    I e = r.lo;
    int32_t q = r.qlo;
    // cum is the share below element e. Answering a target advances q but not e, so several
    // targets can take the same value.
    while (q <= r.qhi && e <= r.hi) {
      const double rem = val_[q] - cum, z = share(e);
      if (rem < z) {
        put(q++, x_[e], x_[e]);
      } else if (rem <= z * (1 + kAllow)) {
        put(q++, x_[e], e < r.hi ? x_[e + 1] : x_[e]);
      } else {
        cum += z;
        ++e;
      }
    }
    for (; q <= r.qhi; ++q) put(q, x_[r.hi], x_[r.hi]);
  }

  // Ranges of 11 or more: pivot, three-way partition, the positions routed.
  void split(const Pending<I>& r, Pending<I>* stack, int32_t* top) {
    const I lo = r.lo, hi = r.hi, m = hi - lo + 1;
    const I h = m / 2, e = m / 8, u = m / 4;
    // The pivot is a value present in the range, so at least one element lands among its equals
    // and the ranges pushed are smaller than this one.
    double v;
    if (m <= 40) {
      v = median3(x_[lo], x_[lo + h], x_[hi]);
    } else {
      v = median3(median3(x_[lo], x_[lo + e], x_[lo + u]), median3(x_[lo + h - e], x_[lo + h], x_[lo + h + e]),
                  median3(x_[hi - u], x_[hi - e], x_[hi]));
    }
    I a = lo, i = lo, j = hi, d = hi;
    double wl = 0, we = 0;
    for (;;) {
      while (i <= j && x_[i] <= v) {
        if (x_[i] == v) {
          // Parks the equal key at the low end. The exchange can bring an already counted smaller
          // value to i, so the weight is read at a afterwards.
          exchange(a, i);
          we += weight(a);
          ++a;
        } else {
          wl += weight(i);
        }
        ++i;
      }
      while (j >= i && x_[j] >= v) {
        if (x_[j] == v) {
          exchange(j, d);
          we += weight(d);
          --d;
        }
        --j;
      }
      if (i > j) break;
      // Here x_[i] > v > x_[j], so one exchange places both. Only the smaller value is weighed;
      // the share of the larger ones is not needed.
      exchange(i, j);
      wl += weight(i);
      ++i;
      --j;
    }
    // Smaller values in a .. i-1, larger in i .. d, the keys equal to v at
    // both ends.
    const double cl = r.offset + s_ * wl, ce = cl + s_ * we;
    int32_t q = r.qlo;
    if (a < i) {
      const int32_t first = q;
      while (q <= r.qhi && val_[q] <= cl) ++q;
      int32_t last = q - 1;
      if (last >= first) {
        // A target equal to cl lies between the largest of the smaller values and the pivot. It is
        // answered here because the pivot is outside the left range, which could not supply the
        // companion.
        double maxL = x_[a];
        for (I t = a + 1; t < i; ++t) maxL = x_[t] > maxL ? x_[t] : maxL;
        while (last >= first && val_[last] == cl) put(last--, maxL, v);
        if (i - a == 1) {
          for (int32_t t = first; t <= last; ++t) put(t, x_[a], x_[a]);
        } else if (last >= first) {
          stack[(*top)++] = Pending<I>{a, i - 1, first, last, r.offset};
        }
      }
    }
    const double limit = w_ != nullptr ? ce * (1 + kAllow) : ce;
    if (q <= r.qhi && val_[q] <= limit) {
      double minG = v;
      if (i <= d) {
        minG = x_[i];
        for (I t = i + 1; t <= d; ++t) minG = x_[t] < minG ? x_[t] : minG;
      }
      while (q <= r.qhi && val_[q] <= limit) {
        put(q, v, val_[q] < ce ? v : minG);
        ++q;
      }
    }
    if (q <= r.qhi) {
      if (i <= d) {
        stack[(*top)++] = Pending<I>{i, d, q, r.qhi, ce};
      } else {
        for (; q <= r.qhi; ++q) put(q, v, v);  // targets above every share
      }
    }
  }

  // The extreme-position pass: blocks of the minimum and of the maximum
  // settled by scans while the open positions at either end fall in them.
  // False when every position is served; else r is the range left.
  bool extremes(Pending<I>* r) {
    I lo = 0, hi = n_ - 1;
    int32_t qlo = 0, qhi = k_ - 1;
    // B and T are the shares peeled off the bottom and the top so far. prevTop is the last value
    // peeled off the top, the companion of a target on the boundary just below it.
    double B = 0, T = 0;
    bool hasTop = false;
    double prevTop = 0;
    const double nn = static_cast<double>(n_);
    for (;;) {
      const bool lowDue = pos_[qlo] <= B, highDue = pos_[qhi] >= nn - 1 - T;
      if (!lowDue && !highDue) break;
      double mn = x_[lo], mx = x_[lo];
      for (I t = lo + 1; t <= hi; ++t) {
        mn = x_[t] < mn ? x_[t] : mn;
        mx = x_[t] > mx ? x_[t] : mx;
      }
      if (mn == mx) {
        // One block: every open position takes its value.
        double blockShare = 0;
        for (I t = lo; t <= hi; ++t) blockShare += share(t);
        const double end = B + blockShare;
        for (int32_t q = qlo; q <= qhi; ++q) {
          const bool boundary = val_[q] >= end && hasTop;
          put(q, mn, boundary ? prevTop : mn);
        }
        return false;
      }
      if (lowDue) {
        bool above = false;
        // The block test above leaves mn < mx, so a larger value exists and next ends as the least
        // of them.
        double next = mn;
        I c = lo;
        double bs = 0;
        for (I t = lo; t <= hi; ++t) {
          if (x_[t] == mn) {
            exchange(t, c);
            bs += share(c);
            ++c;
          } else if (!above || x_[t] < next) {
            next = x_[t];
            above = true;
          }
        }
        const double end = B + bs;
        const double allow = w_ != nullptr ? bs * kAllow : 0;
        while (qlo <= qhi && val_[qlo] <= end + allow) {
          put(qlo, mn, val_[qlo] >= end ? next : mn);
          ++qlo;
        }
        lo = c;
        B = end;
      }
      if (highDue && qlo <= qhi) {
        I c = hi;
        double ts = 0;
        for (I t = hi; t >= lo; --t) {
          if (x_[t] == mx) {
            exchange(t, c);
            ts += share(c);
            --c;
          }
          if (t == 0) break;
        }
        const double upper = nn - T, lower = nn - T - ts;
        const double allow = w_ != nullptr ? ts * kAllow : 0;
        // A target equal to lower waits for the next pass, where it equals upper. For 1 .. 5 with
        // positions 3 and 4, the first pass gives target 5 the value 5, the second gives target 4
        // the value 4 with companion 5.
        while (qhi >= qlo && val_[qhi] > lower) {
          const bool boundary = val_[qhi] >= upper && val_[qhi] <= upper + allow;
          put(qhi, mx, boundary && hasTop ? prevTop : mx);
          --qhi;
        }
        hi = c;
        T += ts;
        prevTop = mx;
        hasTop = true;
      }
      if (qlo > qhi) return false;
    }
    *r = Pending<I>{lo, hi, qlo, qhi, B};
    return true;
  }
};

}  // namespace

int32_t zrobordstat(int32_t n, double* x, double* w, int32_t k, const double* pos, double* val, double* val2,
                    void* rows, int32_t rowsize, void* tmp) {
  return OrdStat<int32_t, 32>(n, x, w, k, pos, val, val2, rows, rowsize, tmp).run();
}

int32_t zrobordstat64(int64_t n, double* x, double* w, int32_t k, const double* pos, double* val, double* val2,
                      void* rows, int32_t rowsize, void* tmp) {
  return OrdStat<int64_t, 66>(n, x, w, k, pos, val, val2, rows, rowsize, tmp).run();
}
