#include "support/numeric/zelemops.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "protocol/opcodes.h"
#include "support/numeric/zpow.h"

namespace {

// Which operand the stretch repeats: the element rules of /, MOD, ><, <>
// and of # under ZEROMISS depend on it.
enum Mode { EQUAL, XSTRETCHED, YSTRETCHED };

struct Ctx {
  double missing;
  bool zeroMiss;
  int64_t invalid = 0;
  bool zeroDivide = false;
  bool powerFailed = false;
};

inline bool miss(double v) { return zelemmissing(v); }

// ---- Element rules, one per operation ----------------------------------------------
//
// Each rule is f(x, y, missing, counted): the element, with `counted` raised
// by one for an element that counts as invalid. The rules of the common
// operators are written without branches (both sides of each choice are
// computed, and a missing operand raises no overflow or division flag), so
// that the loops over them vectorize. Mark says what a counted element is.

enum Mark { NONE, ZERO_DIVIDE, POWER_FAILED };

template <double Cmp(double, double)>
struct Compare {
  static constexpr Mark mark = NONE;
  static double f(double x, double y, double, int64_t&) { return Cmp(x, y); }
};
using Lt = Compare<qorcmplt>;
using Le = Compare<qorcmple>;
using Eq = Compare<qorcmpeq>;
using Ne = Compare<qorcmpne>;
using Gt = Compare<qorcmpgt>;
using Ge = Compare<qorcmpge>;

// A missing operand counts as false.
struct Or {
  static constexpr Mark mark = NONE;
  static double f(double x, double y, double, int64_t&) {
    bool tx = !miss(x) & (x != 0.0);
    bool ty = !miss(y) & (y != 0.0);
    return (tx | ty) ? 1.0 : 0.0;
  }
};
struct And {
  static constexpr Mark mark = NONE;
  static double f(double x, double y, double, int64_t&) {
    bool t = !miss(x) & !miss(y) & (x != 0.0) & (y != 0.0);
    return t ? 1.0 : 0.0;
  }
};

// The sums of missing operands are computed and dropped: an infinity or a
// NaN operand raises no overflow, so only a sum of numbers can.
struct Add {
  static constexpr Mark mark = NONE;
  static double f(double x, double y, double m, int64_t&) {
    double r = x + y;
    return (miss(x) | miss(y)) ? m : r;
  }
};
struct Sub {
  static constexpr Mark mark = NONE;
  static double f(double x, double y, double m, int64_t&) {
    double r = x - y;
    return (miss(x) | miss(y)) ? m : r;
  }
};

// #; under ZEROMISS a stretched 0 makes its whole slice 0, and otherwise a
// 0 beside a missing operand gives 0.
template <Mode M, bool ZeroMiss>
struct Mul {
  static constexpr Mark mark = NONE;
  static double f(double x, double y, double m, int64_t&) {
    bool mx = miss(x);
    bool my = miss(y);
    double r = x * y;
    if (!ZeroMiss) return (mx | my) ? m : r;
    bool zx = !mx & (x == 0.0);
    bool zy = !my & (y == 0.0);
    double e = (mx | my) ? ((zx | zy) ? 0.0 : m) : r;
    if (M == XSTRETCHED) return zx ? 0.0 : e;
    if (M == YSTRETCHED) return zy ? 0.0 : e;
    return e;
  }
};

// /: a stretched zero divisor makes its whole slice missing and counts
// every element of it, missing dividends included; otherwise a missing
// operand gives the missing result uncounted. A zero divisor is replaced
// by 1 before the division, so that no division flag arises.
template <Mode M>
struct Div {
  static constexpr Mark mark = ZERO_DIVIDE;
  static double f(double x, double y, double m, int64_t& counted) {
    bool mx = miss(x);
    bool my = miss(y);
    bool zero = y == 0.0;
    counted += (M == YSTRETCHED) ? zero : (zero & !mx);
    double r = x / (zero ? 1.0 : y);
    return (mx | my | zero) ? m : r;
  }
};

// MOD: the rules of /, with the C library's fmod.
template <Mode M>
struct Mod {
  static constexpr Mark mark = ZERO_DIVIDE;
  static double f(double x, double y, double m, int64_t& counted) {
    bool my = miss(y);
    if (M == YSTRETCHED && y == 0.0) {
      ++counted;
      return m;
    }
    if (miss(x) || my) return m;
    if (y == 0.0) {
      ++counted;
      return m;
    }
    return std::fmod(x, y);
  }
};

// ><: a missing operand is the result, with its own letter; of two missing
// ones, x with equal shapes and the stretched operand otherwise.
template <Mode M>
struct Min {
  static constexpr Mark mark = NONE;
  static double f(double x, double y, double, int64_t&) {
    bool mx = miss(x);
    bool my = miss(y);
    double both = M == YSTRETCHED ? y : x;
    double one = mx ? x : y;
    double numbers = y < x ? y : x;
    return (mx & my) ? both : ((mx | my) ? one : numbers);
  }
};

// <>: a missing operand is ignored; of two missing ones, x with equal
// shapes and the full operand otherwise.
template <Mode M>
struct Max {
  static constexpr Mark mark = NONE;
  static double f(double x, double y, double, int64_t&) {
    bool mx = miss(x);
    bool my = miss(y);
    double both = M == XSTRETCHED ? y : x;
    double other = mx ? y : x;
    double numbers = y > x ? y : x;
    return (mx & my) ? both : ((mx | my) ? other : numbers);
  }
};

struct Pow {
  static constexpr Mark mark = POWER_FAILED;
  static double f(double x, double y, double m, int64_t& counted) {
    if (miss(x) || miss(y)) return m;
    int32_t err = 0;
    double r = zpowerr(x, y, &err);
    counted += err != 0;
    return r;
  }
};

// ---- Walking the elements of a range ---------------------------------------------

// A run of elements of one result row: n elements from out index `at`;
// x and y advance by one per element when their flag is set.
struct Segment {
  const double* x;
  const double* y;
  int64_t at;
  int64_t n;
  bool xStep;
  bool yStep;
};

// Calls f for the segments of result elements [first, last) in order; stops
// early when f returns true, and then returns true.
template <class F>
bool walk(const double* x, const double* y, const ZElemShape& s, int64_t first, int64_t last, F&& f) {
  if (first >= last) return false;
  switch (s.stretch) {
    case ZES_EQUAL:
      return f(Segment{x + first, y + first, first, last - first, true, true});
    case ZES_XSCALAR:
      return f(Segment{x, y + first, first, last - first, false, true});
    case ZES_YSCALAR:
      return f(Segment{x + first, y, first, last - first, true, false});
    default:
      break;
  }
  const int64_t cols = s.cols;
  for (int64_t i = first / cols; i * cols < last; ++i) {
    int64_t rowStart = i * cols;
    int64_t a = first > rowStart ? first - rowStart : 0;
    int64_t b = last < rowStart + cols ? last - rowStart : cols;
    int64_t at = rowStart + a;
    Segment g{};
    switch (s.stretch) {
      case ZES_XROW:  // x[j] with column j of y
        g = Segment{x + a, y + at, at, b - a, true, true};
        break;
      case ZES_YROW:
        g = Segment{x + at, y + a, at, b - a, true, true};
        break;
      case ZES_YCOL:  // y[i] with row i of x
        g = Segment{x + at, y + i, at, b - a, true, false};
        break;
      default:  // ZES_XCOL
        g = Segment{x + i, y + at, at, b - a, false, true};
        break;
    }
    if (f(g)) return true;
  }
  return false;
}

// Element j combines x[j] (x[0] when x does not step) with y[j] (y[0]);
// out may be x or y itself, as each element is read before it is written.
template <class Op, bool XStep, bool YStep>
int64_t binaryLoop(const double* x, const double* y, double* out, int64_t n, double missing) {
  int64_t counted = 0;
#pragma GCC ivdep
  for (int64_t j = 0; j < n; ++j) out[j] = Op::f(x[XStep ? j : 0], y[YStep ? j : 0], missing, counted);
  return counted;
}

template <class Op>
void binaryRange(const double* x, const double* y, double* out, const ZElemShape& s, int64_t first,
                 int64_t last, Ctx& c) {
  const double m = c.missing;
  int64_t counted = 0;
  walk(x, y, s, first, last, [&](const Segment& g) {
    double* o = out + g.at;
    if (g.xStep && g.yStep) {
      counted += binaryLoop<Op, true, true>(g.x, g.y, o, g.n, m);
    } else if (g.xStep) {
      counted += binaryLoop<Op, true, false>(g.x, g.y, o, g.n, m);
    } else {
      counted += binaryLoop<Op, false, true>(g.x, g.y, o, g.n, m);
    }
    return false;
  });
  c.invalid += counted;
  if (counted != 0 && Op::mark == ZERO_DIVIDE) c.zeroDivide = true;
  if (counted != 0 && Op::mark == POWER_FAILED) c.powerFailed = true;
}

// Calls f with the kernel of a comparison or logical code (f(Lt{}) for
// OP_LT, ...); false for any other code.
template <class F>
bool withComparison(int32_t code, F&& f) {
  switch (code) {
    case OP_LT: f(Lt{}); return true;
    case OP_LE: f(Le{}); return true;
    case OP_EQ: f(Eq{}); return true;
    case OP_NE: f(Ne{}); return true;
    case OP_GT: f(Gt{}); return true;
    case OP_GE: f(Ge{}); return true;
    case OP_OR: f(Or{}); return true;
    case OP_AND: f(And{}); return true;
    default: return false;
  }
}

template <Mode M>
void binaryMode(int32_t code, const double* x, const double* y, double* out, const ZElemShape& s,
                int64_t first, int64_t last, Ctx& c) {
  auto run = [&](auto kernel) { binaryRange<decltype(kernel)>(x, y, out, s, first, last, c); };
  if (withComparison(code, run)) return;
  switch (code) {
    case OP_ADD: return binaryRange<Add>(x, y, out, s, first, last, c);
    case OP_SUB: return binaryRange<Sub>(x, y, out, s, first, last, c);
    case OP_ELEMMUL:
      return c.zeroMiss ? binaryRange<Mul<M, true>>(x, y, out, s, first, last, c)
                        : binaryRange<Mul<M, false>>(x, y, out, s, first, last, c);
    case OP_DIV: return binaryRange<Div<M>>(x, y, out, s, first, last, c);
    case OP_ELEMMIN: return binaryRange<Min<M>>(x, y, out, s, first, last, c);
    case OP_ELEMMAX: return binaryRange<Max<M>>(x, y, out, s, first, last, c);
    case OP_MOD: return binaryRange<Mod<M>>(x, y, out, s, first, last, c);
    case OP_ELEMPOW: return binaryRange<Pow>(x, y, out, s, first, last, c);
    default: return;
  }
}

// The scan of ANY (looking for a 1) or ALL (looking for a 0).
template <class Op, bool All, bool XStep, bool YStep>
int64_t findDeciding(const double* x, const double* y, int64_t n) {
  int64_t none = 0;
  for (int64_t j = 0; j < n; ++j) {
    double r = Op::f(x[XStep ? j : 0], y[YStep ? j : 0], 0.0, none);
    if ((r != 0.0) != All) return j;
  }
  return -1;
}

// Elements per look at the stop flag.
constexpr int64_t kStopStride = 4096;

template <class Op, bool All>
bool decides(const double* x, const double* y, const ZElemShape& s, int64_t first, int64_t last,
             const std::atomic<bool>* stop) {
  bool found = false;
  walk(x, y, s, first, last, [&](const Segment& g) {
    for (int64_t done = 0; done < g.n; done += kStopStride) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) return true;
      int64_t n = g.n - done < kStopStride ? g.n - done : kStopStride;
      const double* gx = g.xStep ? g.x + done : g.x;
      const double* gy = g.yStep ? g.y + done : g.y;
      int64_t k;
      if (g.xStep && g.yStep) {
        k = findDeciding<Op, All, true, true>(gx, gy, n);
      } else if (g.xStep) {
        k = findDeciding<Op, All, true, false>(gx, gy, n);
      } else {
        k = findDeciding<Op, All, false, true>(gx, gy, n);
      }
      if (k >= 0) {
        found = true;
        return true;
      }
    }
    return false;
  });
  return found;
}

template <class Op>
bool decidesBy(bool all, const double* x, const double* y, const ZElemShape& s, int64_t first,
               int64_t last, const std::atomic<bool>* stop) {
  return all ? decides<Op, true>(x, y, s, first, last, stop)
             : decides<Op, false>(x, y, s, first, last, stop);
}

// ---- EXP ------------------------------------------------------------------------
//
// zexp of x for -708.3964185 <= x <= 709.782712893384. In that range zexp's
// scaling by 2^(n + 1) always lands on an exponent field from 0 to 2046
// (the fraction lies in [0.35, 0.71]), so setting the field gives zexp's
// bits exactly; the two-element form does each step of zexpreduce in the
// same order, so it gives the same bits too.

constexpr double kExpLimit = 709.782712893384;
constexpr double kExpFloor = -708.3964185;
constexpr double kExpOne = 2.710505e-20;

inline double expInRange(double x) {
  int32_t n = 0;
  double half = zexpreduce(x, &n);
  uint64_t b = std::bit_cast<uint64_t>(half);
  int64_t field = static_cast<int64_t>((b >> 52) & 0x7FF) + n + 1;
  double scaled = std::bit_cast<double>((b & ~(0x7FFull << 52)) | (static_cast<uint64_t>(field) << 52));
  return std::fabs(x) < kExpOne ? 1.0 : scaled;
}

// One element of EXP: a missing x copied, an x beyond the limit 0 and
// counted.
inline double expElement(double v, int64_t& counted) {
  if (miss(v)) return v;
  if (v > kExpLimit) {
    ++counted;
    return 0.0;
  }
  return v < kExpFloor ? 0.0 : expInRange(v);
}

#if defined(__SSE2__)
// Two elements at a time.
inline __m128d expPair(__m128d v, __m128i& counted) {
  const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  __m128d a = _mm_and_pd(v, absMask);
  __m128d number = _mm_cmple_pd(a, _mm_set1_pd(DBL_MAX));
  __m128d over = _mm_and_pd(number, _mm_cmpgt_pd(v, _mm_set1_pd(kExpLimit)));
  __m128d under = _mm_cmplt_pd(v, _mm_set1_pd(kExpFloor));
  __m128d one = _mm_cmplt_pd(a, _mm_set1_pd(kExpOne));
  counted = _mm_sub_epi64(counted, _mm_castpd_si128(over));
  // Lanes that do not compute take x = 0, which keeps every step in range.
  __m128d use = _mm_andnot_pd(_mm_or_pd(over, under), number);
  __m128d x = _mm_and_pd(v, use);
  __m128d ax = _mm_and_pd(x, absMask);
  // n = trunc(|x| log2 e + 0.5) with the sign of x.
  __m128i k = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(ax, _mm_set1_pd(1.4426950408889634)), _mm_set1_pd(0.5)));
  __m128d negative = _mm_cmplt_pd(x, _mm_setzero_pd());
  __m128i sign = _mm_shuffle_epi32(_mm_castpd_si128(negative), 0x08);  // the two low words
  k = _mm_sub_epi32(_mm_xor_si128(k, sign), sign);
  __m128d dn = _mm_cvtepi32_pd(k);
  __m128d r = _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(dn, _mm_set1_pd(0.693359375))),
                         _mm_mul_pd(dn, _mm_set1_pd(-2.1219444005469058277e-4)));
  __m128d s = _mm_mul_pd(r, r);
  __m128d p = _mm_mul_pd(
      r, _mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(1.6520330026827912e-5), s),
                                           _mm_set1_pd(0.006943600015117929)),
                               s),
                    _mm_set1_pd(0.25)));
  __m128d q = _mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.0004958628849054413), s),
                                               _mm_set1_pd(0.05555386669690012)),
                                    s),
                         _mm_set1_pd(0.5));
  __m128d half = _mm_add_pd(_mm_set1_pd(0.5), _mm_div_pd(p, _mm_sub_pd(q, p)));
  // The exponent field plus n + 1, as 64-bit lanes.
  __m128i k64 = _mm_unpacklo_epi32(k, _mm_srai_epi32(k, 31));
  __m128i b = _mm_castpd_si128(half);
  const __m128i fieldMask = _mm_set1_epi64x(0x7FF0000000000000ll);
  __m128i field = _mm_add_epi64(_mm_srli_epi64(_mm_and_si128(b, fieldMask), 52),
                                _mm_add_epi64(k64, _mm_set1_epi64x(1)));
  __m128d scaled = _mm_castsi128_pd(_mm_or_si128(_mm_andnot_si128(fieldMask, b), _mm_slli_epi64(field, 52)));
  // 1 for a tiny x, 0 beyond either end, the value itself when missing.
  __m128d e = _mm_or_pd(_mm_and_pd(one, _mm_set1_pd(1.0)), _mm_andnot_pd(one, scaled));
  e = _mm_and_pd(e, use);
  return _mm_or_pd(_mm_and_pd(number, e), _mm_andnot_pd(number, v));
}
#endif

int64_t expRange(const double* x, double* out, int64_t first, int64_t last) {
  int64_t counted = 0;
  int64_t k = first;
#if defined(__SSE2__)
  __m128i c = _mm_setzero_si128();
  for (; k + 1 < last; k += 2) _mm_storeu_pd(out + k, expPair(_mm_loadu_pd(x + k), c));
  int64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), c);
  counted = lanes[0] + lanes[1];
#endif
  for (; k < last; ++k) out[k] = expElement(x[k], counted);
  return counted;
}

template <class F>
void unaryLoop(const double* x, double* out, int64_t first, int64_t last, F&& f) {
  for (int64_t k = first; k < last; ++k) {
    double v = x[k];
    out[k] = miss(v) ? v : f(v);
  }
}

}  // namespace

bool zelemshape(int32_t rx, int32_t cx, int32_t ry, int32_t cy, ZElemShape* s) {
  if (rx == ry && cx == cy) {
    *s = {rx, cx, ZES_EQUAL};
    return true;
  }
  if (rx != 1 && cx != 1 && ry != 1 && cy != 1) return false;
  if (rx == 1 && cx == 1) {
    *s = {ry, cy, ZES_XSCALAR};
  } else if (ry == 1 && cy == 1) {
    *s = {rx, cx, ZES_YSCALAR};
  } else if (rx == 1) {
    if (cx != cy) return false;
    *s = {ry, cy, ZES_XROW};
  } else if (ry == 1) {
    if (cy != cx) return false;
    *s = {rx, cx, ZES_YROW};
  } else if (cy == 1) {
    if (ry != rx) return false;
    *s = {rx, cx, ZES_YCOL};
  } else {
    if (rx != ry) return false;
    *s = {ry, cy, ZES_XCOL};
  }
  return true;
}

void zelembinary(int32_t code, const double* x, const double* y, double* out, const ZElemShape& s,
                 int64_t first, int64_t last, bool zeroMiss, double missing, ZElemTally* t) {
  Ctx c{missing, zeroMiss};
  if (s.stretch == ZES_EQUAL) {
    binaryMode<EQUAL>(code, x, y, out, s, first, last, c);
  } else if (zelemxstretched(s.stretch)) {
    binaryMode<XSTRETCHED>(code, x, y, out, s, first, last, c);
  } else {
    binaryMode<YSTRETCHED>(code, x, y, out, s, first, last, c);
  }
  t->invalid += c.invalid;
  t->zeroDivide = t->zeroDivide || c.zeroDivide;
  t->powerFailed = t->powerFailed || c.powerFailed;
}

namespace {

// One element as binaryRange makes it, with its count and mark.
template <class Op>
double scalarElement(double x, double y, Ctx& c) {
  int64_t counted = 0;
  double r = Op::f(x, y, c.missing, counted);
  c.invalid += counted;
  if (counted != 0 && Op::mark == ZERO_DIVIDE) c.zeroDivide = true;
  if (counted != 0 && Op::mark == POWER_FAILED) c.powerFailed = true;
  return r;
}

}  // namespace

double zelemscalar(int32_t code, double x, double y, bool zeroMiss, double missing, ZElemTally* t) {
  Ctx c{missing, zeroMiss};
  double r = missing;
  auto run = [&](auto kernel) { r = scalarElement<decltype(kernel)>(x, y, c); };
  if (!withComparison(code, run)) {
    switch (code) {
      case OP_ADD: r = scalarElement<Add>(x, y, c); break;
      case OP_SUB: r = scalarElement<Sub>(x, y, c); break;
      case OP_ELEMMUL:
        r = zeroMiss ? scalarElement<Mul<EQUAL, true>>(x, y, c) : scalarElement<Mul<EQUAL, false>>(x, y, c);
        break;
      case OP_DIV: r = scalarElement<Div<EQUAL>>(x, y, c); break;
      case OP_ELEMMIN: r = scalarElement<Min<EQUAL>>(x, y, c); break;
      case OP_ELEMMAX: r = scalarElement<Max<EQUAL>>(x, y, c); break;
      case OP_MOD: r = scalarElement<Mod<EQUAL>>(x, y, c); break;
      case OP_ELEMPOW: r = scalarElement<Pow>(x, y, c); break;
      default: break;
    }
  }
  t->invalid += c.invalid;
  t->zeroDivide = t->zeroDivide || c.zeroDivide;
  t->powerFailed = t->powerFailed || c.powerFailed;
  return r;
}

bool zelemscalardecides(int32_t op, bool all, double x, double y) {
  bool decided = false;
  withComparison(op, [&](auto kernel) {
    int64_t none = 0;
    double r = decltype(kernel)::f(x, y, 0.0, none);
    decided = (r != 0.0) != all;
  });
  return decided;
}

bool zelemdecides(int32_t op, bool all, const double* x, const double* y, const ZElemShape& s,
                  int64_t first, int64_t last, const std::atomic<bool>* stop) {
  bool decided = false;
  withComparison(op, [&](auto kernel) {
    decided = decidesBy<decltype(kernel)>(all, x, y, s, first, last, stop);
  });
  return decided;
}

int32_t zelemstretchdecides(int32_t op, bool all, const double* x, const double* y, const ZElemShape& s) {
  if (s.stretch == ZES_EQUAL) return -1;
  bool xs = zelemxstretched(s.stretch);
  const double* v = xs ? x : y;
  int64_t n = 1;
  if (s.stretch == ZES_XROW || s.stretch == ZES_YROW) n = s.cols;
  if (s.stretch == ZES_XCOL || s.stretch == ZES_YCOL) n = s.rows;
  if (all && op == OP_AND) {
    for (int64_t k = 0; k < n; ++k) {
      if (miss(v[k]) || v[k] == 0.0) return 0;
    }
  } else if (!all && op == OP_OR) {
    for (int64_t k = 0; k < n; ++k) {
      if (!miss(v[k]) && v[k] != 0.0) return 1;
    }
  }
  return -1;
}

int64_t zelemunary(int32_t code, const double* x, double* out, int64_t first, int64_t last) {
  constexpr double kIntFuzz = 1e-12;
  int64_t invalid = 0;
  switch (code) {
    case OP_ABS:
      unaryLoop(x, out, first, last, [](double v) { return std::fabs(v); });
      break;
    case OP_EXP:
      invalid += expRange(x, out, first, last);
      break;
    case OP_LOG:
      unaryLoop(x, out, first, last, [&](double v) {
        if (v <= 0.0) {
          ++invalid;
          return 0.0;
        }
        return std::log(v);
      });
      break;
    case OP_INT:
      unaryLoop(x, out, first, last, [](double v) {
        return v >= 0.0 ? std::floor(v + kIntFuzz) : std::ceil(v - kIntFuzz);
      });
      break;
    case OP_SQRT:
      unaryLoop(x, out, first, last, [&](double v) {
        if (v < 0.0) {
          ++invalid;
          return 0.0;
        }
        return std::sqrt(v);
      });
      break;
    default:
      break;
  }
  return invalid;
}
