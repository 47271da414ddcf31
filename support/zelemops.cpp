/*
 * Applies element-wise binary and unary operators to a range of result elements, and scans
 * comparisons, OR and AND for an element that settles an ANY or ALL. zelemshape comes first: it
 * finds which operand is stretched, and its ZElemShape steers the binary entry points. There walk
 * cuts [first, last) into segments and a template loop runs one rule struct over them, so
 * operator, mode and stepping are fixed before the inner loop. Ranges count through the whole
 * row-major result, so the pointers passed are those of the whole matrices. Rules report refused
 * elements through a Ctx local to the call.
 */
#include "support/zelemops.h"

#include <cmath>

#include "protocol/opcodes.h"
#include "support/zpow.h"

namespace {

// Which operand the stretch repeats: the element rules of /, MOD, ><, <>
// and of # under ZEROMISS depend on it.
enum Mode { EQUAL, XSTRETCHED, YSTRETCHED };

// State of one range call, passed by reference to each rule: the first two fields are inputs, set
// in this order by aggregate initialization, and the rest are counters the rules raise.
struct Ctx {
  double missing;
  bool zeroMiss;
  // Elements refused by a zero divisor or a failed power; the two flags below tell which of the
  // causes occurred.
  int64_t invalid = 0;
  bool zeroDivide = false;
  bool powerFailed = false;
};

inline bool miss(double v) { return zismissing(v); }

// ---- Element rules, one per operation ---------------------------------------------

struct Lt { static double f(double x, double y, Ctx&) { return qorcmplt(x, y); } };
// Like the other comparisons, hands both operands over unexamined and leaves Ctx alone, so how a
// missing operand compares is settled in the qorcmp function.
struct Le { static double f(double x, double y, Ctx&) { return qorcmple(x, y); } };
struct Eq { static double f(double x, double y, Ctx&) { return qorcmpeq(x, y); } };
struct Ne { static double f(double x, double y, Ctx&) { return qorcmpne(x, y); } };
struct Gt { static double f(double x, double y, Ctx&) { return qorcmpgt(x, y); } };
struct Ge { static double f(double x, double y, Ctx&) { return qorcmpge(x, y); } };

// A missing operand counts as false.
struct Or {
  static double f(double x, double y, Ctx&) {
    // The miss tests are needed because a NaN compares unequal to 0 and would otherwise count as
    // true.
    return ((!miss(x) && x != 0.0) || (!miss(y) && y != 0.0)) ? 1.0 : 0.0;
  }
};
struct And {
  static double f(double x, double y, Ctx&) {
    return (!miss(x) && !miss(y) && x != 0.0 && y != 0.0) ? 1.0 : 0.0;
  }
};

// The sums of missing operands are computed and dropped: an infinity or a
// NaN operand raises no overflow, so only a sum of numbers can.
struct Add {
  static double f(double x, double y, Ctx& c) {
    double r = x + y;
    return (miss(x) || miss(y)) ? c.missing : r;
  }
};
struct Sub {
  static double f(double x, double y, Ctx& c) {
    double r = x - y;
    return (miss(x) || miss(y)) ? c.missing : r;
  }
};

template <Mode M>
struct Mul {
  static double f(double x, double y, Ctx& c) {
    bool mx = miss(x);
    bool my = miss(y);
    // Without zeroMiss this block is skipped and a missing operand wins even over a 0.
    if (c.zeroMiss) {
      // A stretched 0 makes its whole slice 0; otherwise a 0 beside a
      // missing operand wins.
      if (M == XSTRETCHED && !mx && x == 0.0) return 0.0;
      // For a number x this differs from the plain product in the sign of zero: -5 times a
      // stretched 0 gives 0 here, where the multiplication would give -0.
      if (M == YSTRETCHED && !my && y == 0.0) return 0.0;
      if (mx || my) return ((!mx && x == 0.0) || (!my && y == 0.0)) ? 0.0 : c.missing;
    }
    double r = x * y;
    return (mx || my) ? c.missing : r;
  }
};

// / and MOD: a stretched zero divisor makes its whole slice missing and
// counts every element of it, missing dividends included; otherwise a
// missing operand gives the missing result uncounted.
template <Mode M, bool Modulo>
struct Divide {
  static double f(double x, double y, Ctx& c) {
    bool my = miss(y);
    // This test has to precede the one for a missing x. With y a stretched 0 and x holding a
    // missing value and 7, both results are missing and invalid grows by 2; with equal shapes the
    // missing x returns below and only the 7 is counted.
    if (M == YSTRETCHED && !my && y == 0.0) {
      ++c.invalid;
      c.zeroDivide = true;
      return c.missing;
    }
    if (miss(x) || my) return c.missing;
    if (y == 0.0) {
      ++c.invalid;
      c.zeroDivide = true;
      return c.missing;
    }
    // fmod gives the remainder the sign of the dividend: -7 MOD 3 is -1.
    return Modulo ? std::fmod(x, y) : x / y;
  }
};

// ><: a missing operand is the result, with its own letter; of two missing
// ones, x with equal shapes and the stretched operand otherwise.
template <Mode M>
struct Min {
  static double f(double x, double y, Ctx&) {
    bool mx = miss(x);
    bool my = miss(y);
    if (mx && my) return M == YSTRETCHED ? y : x;
    if (mx) return x;
    if (my) return y;
    return y < x ? y : x;
  }
};

// <>: a missing operand is ignored; of two missing ones, x with equal
// shapes and the full operand otherwise.
template <Mode M>
struct Max {
  static double f(double x, double y, Ctx&) {
    bool mx = miss(x);
    bool my = miss(y);
    // With x = .A and y = .B, a stretched x gives .B here but .A in Min; a stretched y gives .A
    // here but .B in Min; equal shapes give .A in both.
    if (mx && my) return M == XSTRETCHED ? y : x;
    if (mx) return y;
    if (my) return x;
    return y > x ? y : x;
  }
};

struct Pow {
  static double f(double x, double y, Ctx& c) {
    if (miss(x) || miss(y)) return c.missing;
    int32_t err = 0;
    // The value zpowerr returns is stored even when it reports an error; the error shows in the
    // tally alone.
    double r = zpowerr(x, y, &err);
    if (err != 0) {
      ++c.invalid;
      c.powerFailed = true;
    }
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
  // An empty range must leave here: a result without columns has cols = 0, and the division below
  // would then fail.
  if (first >= last) return false;
  switch (s.stretch) {
    case ZES_EQUAL:
      // With equal shapes or a scalar, row bounds do not matter, so the whole range goes out as
      // one segment that may span many rows.
      return f(Segment{x + first, y + first, first, last - first, true, true});
    case ZES_XSCALAR:
      return f(Segment{x, y + first, first, last - first, false, true});
    case ZES_YSCALAR:
      return f(Segment{x + first, y, first, last - first, true, false});
    default:
      break;
  }
  const int64_t cols = s.cols;
  // Cuts the range at row bounds, as the stretched operand restarts or moves on with each row.
  // With cols = 5 and [7, 13), i = 1 gives a = 2, b = 5 (3 elements at 7), and i = 2 gives a = 0,
  // b = 3 (3 elements at 10).
  for (int64_t i = first / cols; i * cols < last; ++i) {
    int64_t rowStart = i * cols;
    int64_t a = first > rowStart ? first - rowStart : 0;
    int64_t b = last < rowStart + cols ? last - rowStart : cols;
    Segment g{};
    g.at = rowStart + a;
    g.n = b - a;
    switch (s.stretch) {
      case ZES_XROW:  // x[j] with column j of y
        g = Segment{x + a, y + rowStart + a, g.at, g.n, true, true};
        break;
      case ZES_YROW:
        g = Segment{x + rowStart + a, y + a, g.at, g.n, true, true};
        break;
      case ZES_YCOL:  // y[i] with row i of x
        // One element of y serves the whole row, so its pointer moves with i and its step flag
        // stays off.
        g = Segment{x + rowStart + a, y + i, g.at, g.n, true, false};
        break;
      default:  // ZES_XCOL
        g = Segment{x + i, y + rowStart + a, g.at, g.n, false, true};
        break;
    }
    if (f(g)) return true;
  }
  return false;
}

template <class Op, bool XStep, bool YStep>
void binaryLoop(const double* x, const double* y, double* out, int64_t n, Ctx& c) {
  // A stretched operand is read again from index 0 on each turn, so out must not overlap it: the
  // first store would change the operand for the later elements. An operand that steps is read at
  // j before out[j] is stored.
  for (int64_t j = 0; j < n; ++j) out[j] = Op::f(x[XStep ? j : 0], y[YStep ? j : 0], c);
}

template <class Op>
void binaryRange(const double* x, const double* y, double* out, const ZElemShape& s, int64_t first,
                 int64_t last, Ctx& c) {
  walk(x, y, s, first, last, [&](const Segment& g) {
    double* o = out + g.at;
    if (g.xStep && g.yStep) {
      binaryLoop<Op, true, true>(g.x, g.y, o, g.n, c);
    } else if (g.xStep) {
      binaryLoop<Op, true, false>(g.x, g.y, o, g.n, c);
    } else {
      // No segment from walk has both flags off, so this branch means a fixed x and a stepping y.
      binaryLoop<Op, false, true>(g.x, g.y, o, g.n, c);
    }
    // False keeps walk going, so the whole range is computed.
    return false;
  });
}

template <Mode M>
void binaryMode(int32_t code, const double* x, const double* y, double* out, const ZElemShape& s,
                int64_t first, int64_t last, Ctx& c) {
  // M matters to Mul, Divide, Min and Max alone; the other rules are the same in each mode. An
  // unknown code leaves out untouched.
  switch (code) {
    case OP_LT: return binaryRange<Lt>(x, y, out, s, first, last, c);
    case OP_LE: return binaryRange<Le>(x, y, out, s, first, last, c);
    case OP_EQ: return binaryRange<Eq>(x, y, out, s, first, last, c);
    case OP_NE: return binaryRange<Ne>(x, y, out, s, first, last, c);
    case OP_GT: return binaryRange<Gt>(x, y, out, s, first, last, c);
    case OP_GE: return binaryRange<Ge>(x, y, out, s, first, last, c);
    case OP_OR: return binaryRange<Or>(x, y, out, s, first, last, c);
    case OP_AND: return binaryRange<And>(x, y, out, s, first, last, c);
    case OP_ADD: return binaryRange<Add>(x, y, out, s, first, last, c);
    case OP_SUB: return binaryRange<Sub>(x, y, out, s, first, last, c);
    case OP_ELEMMUL: return binaryRange<Mul<M>>(x, y, out, s, first, last, c);
    case OP_DIV: return binaryRange<Divide<M, false>>(x, y, out, s, first, last, c);
    case OP_ELEMMIN: return binaryRange<Min<M>>(x, y, out, s, first, last, c);
    case OP_ELEMMAX: return binaryRange<Max<M>>(x, y, out, s, first, last, c);
    case OP_MOD: return binaryRange<Divide<M, true>>(x, y, out, s, first, last, c);
    case OP_ELEMPOW: return binaryRange<Pow>(x, y, out, s, first, last, c);
    default: return;
  }
}

// The scan of ANY (looking for a 1) or ALL (looking for a 0).
template <class Op, bool All, bool XStep, bool YStep>
int64_t findDeciding(const double* x, const double* y, int64_t n, Ctx& c) {
  for (int64_t j = 0; j < n; ++j) {
    double r = Op::f(x[XStep ? j : 0], y[YStep ? j : 0], c);
    // For ALL the first zero result decides, for ANY the first nonzero one. The index counts from
    // the start of the piece passed in, and the caller looks just at its sign.
    if ((r != 0.0) != All) return j;
  }
  return -1;
}

// Elements per look at the stop flag.
constexpr int64_t kStopStride = 4096;

template <class Op, bool All>
bool decides(const double* x, const double* y, const ZElemShape& s, int64_t first, int64_t last,
             const std::atomic<bool>* stop) {
  // The rules used here never read Ctx; it is there to fit their common signature.
  Ctx c{0.0, false};
  bool found = false;
  walk(x, y, s, first, last, [&](const Segment& g) {
    // The flag is read before each piece: a segment of 10000 elements runs as 4096, 4096 and 1808.
    // A stop leaves found false, the same answer as a full scan without a deciding element, so a
    // caller that sets the flag must check it before relying on false.
    for (int64_t done = 0; done < g.n; done += kStopStride) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) return true;
      int64_t n = g.n - done < kStopStride ? g.n - done : kStopStride;
      // Only a stepping operand moves on to the piece; a stretched one keeps its single element.
      const double* gx = g.xStep ? g.x + done : g.x;
      const double* gy = g.yStep ? g.y + done : g.y;
      int64_t k;
      if (g.xStep && g.yStep) {
        k = findDeciding<Op, All, true, true>(gx, gy, n, c);
      } else if (g.xStep) {
        k = findDeciding<Op, All, true, false>(gx, gy, n, c);
      } else {
        k = findDeciding<Op, All, false, true>(gx, gy, n, c);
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

template <class F>
void unaryLoop(const double* x, double* out, int64_t first, int64_t last, F&& f) {
  for (int64_t k = first; k < last; ++k) {
    double v = x[k];
    // A missing value is copied as it is, keeping its letter, and f never sees one.
    out[k] = miss(v) ? v : f(v);
  }
}

}  // namespace

// Finds how two shapes combine, the result taking the shape of the full operand: 1x4 with 3x4
// gives ZES_XROW and 3x4. On false, s is left unchanged.
bool zelemshape(int32_t rx, int32_t cx, int32_t ry, int32_t cy, ZElemShape* s) {
  // Tested first, so two scalars or two equal vectors count as equal, not as stretched.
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
    // Scalars are dealt with above, so a row needs a partner with as many columns; 1x3 with 3x1 is
    // refused here.
    if (cx != cy) return false;
    *s = {ry, cy, ZES_XROW};
  } else if (ry == 1) {
    if (cy != cx) return false;
    *s = {rx, cx, ZES_YROW};
  } else if (cy == 1) {
    if (ry != rx) return false;
    *s = {rx, cx, ZES_YCOL};
  } else {
    // Some dimension is 1 and the tests above ruled out the other three, so x is a column here.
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
  // Adds to the tally instead of setting it, so one tally can gather several ranges; the caller
  // must initialize it before the first.
  t->invalid += c.invalid;
  t->zeroDivide = t->zeroDivide || c.zeroDivide;
  t->powerFailed = t->powerFailed || c.powerFailed;
}

bool zelemdecides(int32_t op, bool all, const double* x, const double* y, const ZElemShape& s,
                  int64_t first, int64_t last, const std::atomic<bool>* stop) {
  switch (op) {
    case OP_LT: return decidesBy<Lt>(all, x, y, s, first, last, stop);
    case OP_LE: return decidesBy<Le>(all, x, y, s, first, last, stop);
    case OP_EQ: return decidesBy<Eq>(all, x, y, s, first, last, stop);
    case OP_NE: return decidesBy<Ne>(all, x, y, s, first, last, stop);
    case OP_GT: return decidesBy<Gt>(all, x, y, s, first, last, stop);
    case OP_GE: return decidesBy<Ge>(all, x, y, s, first, last, stop);
    case OP_OR: return decidesBy<Or>(all, x, y, s, first, last, stop);
    case OP_AND: return decidesBy<And>(all, x, y, s, first, last, stop);
    default: return false;
  }
}

// Tries to settle ANY or ALL from the stretched operand alone, before a full scan: 0 or 1 is the
// answer, -1 means undecided. One false element of it makes an AND false across its slice, and one
// true element makes an OR true; comparisons always need both operands and give -1.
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

// Returns how many elements were outside the operation's domain; those get 0 in out. An unknown
// code writes nothing and returns 0.
int64_t zelemunary(int32_t code, const double* x, double* out, int64_t first, int64_t last) {
  // About the natural logarithm of the largest double; the exponential of anything greater would
  // overflow.
  constexpr double kExpLimit = 709.782712893384;
  constexpr double kIntFuzz = 1e-12;
  int64_t invalid = 0;
  switch (code) {
    case OP_ABS:
      unaryLoop(x, out, first, last, [](double v) { return std::fabs(v); });
      break;
    case OP_EXP:
      unaryLoop(x, out, first, last, [&](double v) {
        if (v > kExpLimit) {
          ++invalid;
          return 0.0;
        }
        return zexp(v);
      });
      break;
    case OP_LOG:
      unaryLoop(x, out, first, last, [&](double v) {
        // Zero is refused along with the negatives, unlike in the square root below, where zero is
        // valid.
        if (v <= 0.0) {
          ++invalid;
          return 0.0;
        }
        return std::log(v);
      });
      break;
    case OP_INT:
      unaryLoop(x, out, first, last, [](double v) {
        // Truncates toward zero, but a value within the fuzz of the next integer away from zero
        // becomes that integer: 2.9999999999995 gives 3 and -2.9999999999995 gives -3, while 2.5
        // gives 2 and -2.5 gives -2.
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
