// The elementwise kernels on plain arrays: infinities and every NaN pattern
// count as missing, element ranges (the split the external library makes)
// give the elements of a whole run, and the counts of zero divisors; the
// handlers' result storage over temporary operands.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/link/dispatch_table.h"
#include "core/link/handlers.h"
#include "host/hkkernel.h"
#include "platform/kernel/components.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/numeric/zelemops.h"
#include "support/numeric/zpow.h"
#include "support/numeric/zrandom.h"
#include "test_core_fixture.h"

namespace {

// Checks the elementwise kernels on plain arrays and then the handlers that call them on operation
// records. zelemshape turns two operand sizes into a ZElemShape, which the binary kernels take
// together with a range of elements, while a ZElemTally gathers what went wrong. The ElemHandlers
// fixture builds operands and records over the context cs_; a new result is read from
// cs_->slots[0], and a reused one from the operand that moveArg names. RandomStreams adds a fixed
// time seed, so both random sequences can be recomputed beside the kernels.
constexpr double kInf = HUGE_VAL;
const double kNaN = std::bit_cast<double>(0x7FF8000000000001ull);  // not a missing-value pattern
const double kMissA = std::bit_cast<double>(MISSING_LETTER_BITS.bits[0]);
const double kDot = zmissdot();

// Missing values are NaN patterns, which never compare equal to themselves, and -0.0 == 0.0 holds.
// Comparing bits tells all of these apart.
uint64_t bitsOf(double v) { return std::bit_cast<uint64_t>(v); }

// Runs a binary kernel over the single element range 0 to 1 and drops the tally, so only the value
// is checked.
double one(int32_t code, double x, double y, bool zeroMiss = false) {
  ZElemShape s{1, 1, ZES_EQUAL};
  ZElemTally t;
  double r = 0.0;
  zelembinary(code, &x, &y, &r, s, 0, 1, zeroMiss, kDot, &t);
  return r;
}

// +-infinity and a foreign NaN behave as missing values in every position.
TEST(ElemKernels, InfinitiesAndNaNsAreMissing) {
  for (double m : {kInf, -kInf, kNaN}) {
    SCOPED_TRACE(bitsOf(m));
    // Ordered below every number, equal to any other missing value.
    EXPECT_EQ(one(OP_LT, m, -1e308), 1.0);
    EXPECT_EQ(one(OP_GT, m, -1e308), 0.0);
    EXPECT_EQ(one(OP_EQ, m, kMissA), 1.0);
    EXPECT_EQ(one(OP_GE, 5.0, m), 1.0);
    // The single-value comparisons have to follow the same ordering as the kernels: 5.0 differs
    // from a missing value and is not below it.
    EXPECT_EQ(qorcmpne1(5.0, m), 1.0);
    EXPECT_EQ(qorcmplt1(5.0, m), 0.0);
    // In logic a missing value counts as false, so OR depends on the other operand alone: 0.0
    // gives 0 and 2.0 gives 1.
    EXPECT_EQ(one(OP_OR, m, 0.0), 0.0);
    EXPECT_EQ(one(OP_OR, m, 2.0), 1.0);
    EXPECT_EQ(one(OP_AND, m, 1.0), 0.0);
    // Arithmetic gives the standard missing value, never the operand.
    for (int32_t code : {OP_ADD, OP_SUB, OP_ELEMMUL, OP_DIV, OP_MOD, OP_ELEMPOW}) {
      EXPECT_EQ(bitsOf(one(code, m, 2.0)), MISSING_DOT_BITS) << code;
      EXPECT_EQ(bitsOf(one(code, 2.0, m)), MISSING_DOT_BITS) << code;
    }
    // >< passes the missing operand itself; <> takes the other one.
    EXPECT_EQ(bitsOf(one(OP_ELEMMIN, m, 2.0)), bitsOf(m));
    EXPECT_EQ(bitsOf(one(OP_ELEMMIN, 2.0, m)), bitsOf(m));
    EXPECT_EQ(one(OP_ELEMMAX, m, 2.0), 2.0);
    // With both operands missing, the left one comes back with its own bits.
    EXPECT_EQ(bitsOf(one(OP_ELEMMAX, m, kMissA)), bitsOf(m));
    // Under ZEROMISS a 0 wins over it.
    EXPECT_EQ(one(OP_ELEMMUL, 0.0, m, true), 0.0);
    // Only a zero overrides the missing value; 3.0 still gives the standard one.
    EXPECT_EQ(bitsOf(one(OP_ELEMMUL, 3.0, m, true)), MISSING_DOT_BITS);
    // The math functions copy it unchanged, ABS included.
    double out = 0.0;
    // The loop relies on the codes from OP_ABS to OP_SQRT being consecutive. The return value is 0
    // because a missing argument is not counted as invalid.
    for (int32_t code = OP_ABS; code <= OP_SQRT; ++code) {
      EXPECT_EQ(zelemunary(code, &m, &out, 0, 1), 0);
      EXPECT_EQ(bitsOf(out), bitsOf(m)) << code;
    }
  }
  // A stretched infinity decides its slice like any missing value.
  const double row[3] = {1.0, -kInf, 0.0};
  const double m2[6] = {1, 2, 3, 4, 5, 6};
  ZElemShape s{};
  // The 1x3 row is stretched over both rows of m2, so -inf meets 2 in the first row and 5 in the
  // second.
  ASSERT_TRUE(zelemshape(1, 3, 2, 3, &s));
  EXPECT_EQ(zelemstretchdecides(OP_AND, true, row, m2, s), 0);
  EXPECT_TRUE(zelemdecides(OP_LT, false, row, m2, s, 0, 6, nullptr));   // -inf < 2
  EXPECT_TRUE(zelemdecides(OP_GT, true, row, m2, s, 0, 6, nullptr));    // -inf > 2 fails
}

TEST(ElemKernels, Shapes) {
  struct Case {
    int32_t rx, cx, ry, cy;
    bool ok;
    ZElemStretch stretch;
    int32_t rows, cols;
  };
  // Two 1x1 operands count as equal shapes, not as a stretched scalar. Pairs such as 1x3 with 3x1
  // are refused, since both sides would have to stretch.
  const Case cases[] = {
      {2, 3, 2, 3, true, ZES_EQUAL, 2, 3},    {1, 1, 2, 3, true, ZES_XSCALAR, 2, 3},
      {2, 3, 1, 1, true, ZES_YSCALAR, 2, 3},  {1, 3, 2, 3, true, ZES_XROW, 2, 3},
      {2, 3, 1, 3, true, ZES_YROW, 2, 3},     {2, 3, 2, 1, true, ZES_YCOL, 2, 3},
      {2, 1, 2, 3, true, ZES_XCOL, 2, 3},     {1, 1, 1, 1, true, ZES_EQUAL, 1, 1},
      {1, 3, 3, 1, false, ZES_EQUAL, 0, 0},   {3, 1, 1, 3, false, ZES_EQUAL, 0, 0},
      {1, 2, 1, 3, false, ZES_EQUAL, 0, 0},   {2, 3, 1, 2, false, ZES_EQUAL, 0, 0},
      {2, 3, 3, 1, false, ZES_EQUAL, 0, 0},   {2, 3, 3, 2, false, ZES_EQUAL, 0, 0},
      {2, 1, 3, 1, false, ZES_EQUAL, 0, 0},
  };
  for (const Case& c : cases) {
    ZElemShape s{};
    bool ok = zelemshape(c.rx, c.cx, c.ry, c.cy, &s);
    ASSERT_EQ(ok, c.ok) << c.rx << "x" << c.cx << " op " << c.ry << "x" << c.cy;
    // For refused shapes the zero sizes in the table are only filler and are not compared.
    if (!ok) continue;
    EXPECT_EQ(s.stretch, c.stretch);
    EXPECT_EQ(s.rows, c.rows);
    EXPECT_EQ(s.cols, c.cols);
  }
}

// Element ranges cut anywhere give the elements, counts and marks of one
// run over everything, for every stretch and operator.
TEST(ElemKernels, RangesAgreeWithAWholeRun) {
  const int32_t R = 5, C = 7;
  std::vector<double> full(R * C), row(C), col(R);
  // Every sixth element is missing. With seven columns the missing ones fall in a different column
  // from row to row, and the other values run from -2 to 2, zeros included.
  for (int32_t k = 0; k < R * C; ++k) full[k] = (k % 6 == 0) ? kDot : (k % 5) - 2.0;
  for (int32_t j = 0; j < C; ++j) row[j] = (j % 3 == 0) ? 0.0 : j - 3.0;
  // The column holds -1, 0, a missing value, 2 and 3, so its rows meet a zero, a missing value and
  // both signs.
  for (int32_t i = 0; i < R; ++i) col[i] = (i == 2) ? kMissA : i - 1.0;
  const double scalar = 0.0;
  struct Operands {
    const double* x;
    int32_t rx, cx;
    const double* y;
    int32_t ry, cy;
  };
  // The seven forms cover equal shapes and each stretch: scalar, row and column, on either side.
  const Operands forms[] = {
      {full.data(), R, C, full.data(), R, C}, {&scalar, 1, 1, full.data(), R, C},
      {full.data(), R, C, &scalar, 1, 1},     {row.data(), 1, C, full.data(), R, C},
      {full.data(), R, C, row.data(), 1, C},  {full.data(), R, C, col.data(), R, 1},
      {col.data(), R, 1, full.data(), R, C},
  };
  for (const Operands& f : forms) {
    ZElemShape s{};
    ASSERT_TRUE(zelemshape(f.rx, f.cx, f.ry, f.cy, &s));
    const int64_t n = int64_t{R} * C;
    for (int32_t code = OP_LT; code <= OP_ELEMPOW; ++code) {
      for (bool zm : {false, true}) {
        std::vector<double> whole(n), parts(n);
        ZElemTally tw, tp;
        zelembinary(code, f.x, f.y, whole.data(), s, 0, n, zm, kDot, &tw);
        // With seven columns the cuts are 1, 6, 7, 17 and 34: after the first element, just before
        // a row ends, at its end, inside a later row, and before the last element.
        for (int64_t cut : {int64_t{1}, int64_t{C - 1}, int64_t{C}, int64_t{2 * C + 3}, n - 1}) {
          // The tally adds up over calls, so it is cleared once per cut and then shared by both
          // halves. Their sum has to match the whole run.
          tp = ZElemTally{};
          zelembinary(code, f.x, f.y, parts.data(), s, 0, cut, zm, kDot, &tp);
          zelembinary(code, f.x, f.y, parts.data(), s, cut, n, zm, kDot, &tp);
          for (int64_t k = 0; k < n; ++k) {
            ASSERT_EQ(bitsOf(parts[k]), bitsOf(whole[k])) << "stretch " << s.stretch << " code " << code << " k " << k;
          }
          EXPECT_EQ(tp.invalid, tw.invalid);
          EXPECT_EQ(tp.zeroDivide, tw.zeroDivide);
          EXPECT_EQ(tp.powerFailed, tw.powerFailed);
        }
        // Codes up to OP_AND give truth values; the arithmetic codes after them have no any or all
        // question to answer.
        if (code > OP_AND) continue;
        for (bool all : {false, true}) {
          bool want = false;
          // An "any" is decided by one nonzero element and an "all" by one zero element. Comparing
          // the truth of each element with the flag covers both cases.
          for (int64_t k = 0; k < n; ++k) want = want || ((whole[k] != 0.0) != all);
          bool got = false;
          // Cuts at 0 and n leave one half empty, and an empty range must decide nothing.
          for (int64_t cut : {int64_t{0}, int64_t{C + 2}, n}) {
            got = zelemdecides(code, all, f.x, f.y, s, 0, cut, nullptr) ||
                  zelemdecides(code, all, f.x, f.y, s, cut, n, nullptr);
            EXPECT_EQ(got, want) << "stretch " << s.stretch << " code " << code << " all " << all;
          }
        }
      }
    }
  }
}

// The counts that the warnings and the evaluator's report rest on.
TEST(ElemKernels, ZeroDivisorCounts) {
  const double m[6] = {1, 2, kDot, 4, 5, kMissA};
  const double zero = 0.0;
  const double zeros[6] = {0, 0, 0, 0, 0, 0};
  struct Case {
    const double* x;
    int32_t rx, cx;
    const double* y;
    int32_t ry, cy;
    int32_t code;
    int64_t invalid;
    bool marked;
  };
  // The two missing dividends in m make the difference. A stretched zero divisor counts all six
  // elements, while equal shapes count only the 6 - 2 = 4 dividends that are present.
  const Case cases[] = {
      {m, 3, 2, &zero, 1, 1, OP_DIV, 6, true},     // a stretched zero divisor: all six
      {m, 3, 2, zeros, 3, 2, OP_DIV, 4, true},     // equal shapes: missing dividends uncounted
      {m, 3, 2, &zero, 1, 1, OP_MOD, 6, true},
      {&zero, 1, 1, m, 3, 2, OP_DIV, 0, false},    // a zero dividend
      {&kDot, 1, 1, zeros, 3, 2, OP_DIV, 0, false},
      {m, 3, 2, zeros, 1, 2, OP_MOD, 6, true},     // a row of zeros: every slice, whole
  };
  for (const Case& c : cases) {
    ZElemShape s{};
    ASSERT_TRUE(zelemshape(c.rx, c.cx, c.ry, c.cy, &s));
    std::vector<double> out(6);
    ZElemTally t;
    zelembinary(c.code, c.x, c.y, out.data(), s, 0, 6, false, kDot, &t);
    EXPECT_EQ(t.invalid, c.invalid);
    EXPECT_EQ(t.zeroDivide, c.marked);
    EXPECT_FALSE(t.powerFailed);
  }
}

// EXP computes two elements at a time; every element is zexp's, bit for
// bit, across the range, at its ends and from any starting element.
TEST(ElemKernels, ExpIsZexp) {
  // A fixed seed gives the same arguments on every run, so a failure can be repeated.
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> wide(-712.0, 712.0);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> x;
  for (int i = 0; i < 300000; ++i) {
    // The arguments take turns: a third spread past both ends of the range, a third between -1 and
    // 1, and a third scaled by powers of two from -78 to 9 to reach very small magnitudes.
    x.push_back(i % 3 == 0 ? wide(gen) : i % 3 == 1 ? unit(gen) : std::ldexp(unit(gen), -80 + i % 90));
  }
  // The limits are tested together with their neighbouring doubles, where a comparison that is off
  // by one step would show.
  for (double v : {709.782712893384, std::nextafter(709.782712893384, 0.0), std::nextafter(709.782712893384, 800.0),
                   -708.3964185, std::nextafter(-708.3964185, 0.0), std::nextafter(-708.3964185, -800.0),
                   2.710505e-20, -2.710505e-20, std::nextafter(2.710505e-20, 1.0), 0.0, -0.0, 1.0,
                   kInf, -kInf, kNaN, kDot, kMissA, 1e300, -1e300}) {
    x.push_back(v);
  }
  const int64_t n = static_cast<int64_t>(x.size());
  // Starting at 1 shifts the pairing, so elements that were the first of a pair become the second.
  for (int64_t first : {int64_t{0}, int64_t{1}}) {
    // The fill value 7.0 shows whether anything before the starting element was written.
    std::vector<double> out(x.size(), 7.0);
    int64_t counted = zelemunary(OP_EXP, x.data(), out.data(), first, n);
    int64_t want = 0;
    for (int64_t k = first; k < n; ++k) {
      double v = x[k];
      // Missing arguments are copied, those above the upper limit give 0 and are counted, and the
      // rest go to zexp. Very negative arguments are not counted.
      double e = zismissing(v) ? v : v > 709.782712893384 ? 0.0 : zexp(v);
      want += !zismissing(v) && v > 709.782712893384;
      ASSERT_EQ(bitsOf(out[k]), bitsOf(e)) << "x = " << v;
    }
    EXPECT_EQ(counted, want);
    if (first == 1) {
      EXPECT_EQ(out[0], 7.0);
    }
  }
}

// The handlers on hand-built operations: which storage takes the result.
class ElemHandlers : public CoreUnit {
 protected:
  void TearDown() override {
    for (ValueDesc* v : made_) qorvalclear(v);
    CoreUnit::TearDown();
  }
  // Each value is remembered in made_ and cleared in TearDown, so tests do not clear it
  // themselves.
  ValueDesc* value(const char* n, int32_t rows, int32_t cols, std::vector<double> x) {
    ValueDesc* v = matrix(n, rows, cols, std::move(x));
    made_.push_back(v);
    return v;
  }
  // Slot 0 is for the result and slots 1 and 2 hold the operands. moveArg starts at 7, which no
  // test expects, so a handler that forgets to set it is noticed. For one operand, pass a null y
  // and set narg to 1 afterwards.
  OpRec* op(int16_t code, ValueDesc* x, ValueDesc* y) {
    auto* o = static_cast<OpRec*>(qormemget(static_cast<int32_t>(qoroprecbytes(3))));
    o->capacity = 3;
    o->code = code;
    o->nres = 1;
    o->narg = 2;
    o->moveArg = 7;
    o->slots[1].value = x;
    o->slots[2].value = y;
    return o;
  }
  std::vector<ValueDesc*> made_;
};

TEST_F(ElemHandlers, ResultOverATemporaryOperand) {
  struct Case {
    bool xTemp, yTemp;
    int32_t rx, cx, ry, cy;
    int32_t moveArg;  // 0: a new result
  };
  // When both operands could take the result, the first one does. An operand qualifies only if it
  // is a temporary and already has the size of the result, so the 1x1 temporary in the last case
  // is passed over.
  const Case cases[] = {
      {true, true, 2, 2, 2, 2, 1},   {false, true, 2, 2, 2, 2, 2},  {false, false, 2, 2, 2, 2, 0},
      {true, true, 1, 1, 2, 2, 2},   // x stretched: only y can take it
      {true, false, 1, 2, 2, 2, 0},  // a stretched row cannot
      {true, false, 2, 2, 2, 1, 1},  {false, true, 2, 2, 1, 1, 0},
  };
  for (const Case& c : cases) {
    // The name is all that sets a temporary apart here; sizes and contents are built the same way
    // for both kinds.
    ValueDesc* x = value(c.xTemp ? "#TEM1001" : "X", c.rx, c.cx, std::vector<double>(c.rx * c.cx, 3.0));
    ValueDesc* y = value(c.yTemp ? "#TEM1002" : "Y", c.ry, c.cy, std::vector<double>(c.ry * c.cy, 4.0));
    // The data pointers are kept from before the call, so that a reused result can be read from
    // the storage it should occupy.
    void* xData = x->data;
    void* yData = y->data;
    size_t allocs = heap_.sizes.size();
    OpRec* o = op(OP_ADD, x, y);
    ASSERT_EQ(qoropelem(o, cs_, OP_ADD), RC_OK);
    EXPECT_EQ(o->moveArg, c.moveArg);
    const double* r;
    if (c.moveArg == 0) {
      // A new result adds exactly one allocation and a reused operand adds none.
      EXPECT_EQ(heap_.sizes.size(), allocs + 1);
      r = static_cast<const double*>(cs_->slots[0]->data);
    } else {
      EXPECT_EQ(heap_.sizes.size(), allocs);
      r = static_cast<const double*>(c.moveArg == 1 ? xData : yData);
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r[k], 7.0);
    qormemfree(o, 0);
  }
}

TEST_F(ElemHandlers, CodesCountsAndMessages) {
  ValueDesc* m = value("M", 3, 2, {1, 2, 3, 4, 5, 6});
  ValueDesc* zero = value("Z", 1, 1, {0.0});
  ValueDesc* dots = value("D", 1, 2, {kDot, kDot});
  ValueDesc* zeros = value("Z2", 1, 2, {0.0, 0.0});
  ValueDesc* row = value("R", 1, 3, {1, 2, 3});
  ValueDesc* neg = value("N", 1, 1, {-8.0});
  ValueDesc* third = value("T", 1, 1, {1.0 / 3.0});
  // The count is set to zero before the operation, so the 6 comes from this division alone, one
  // for each element over the stretched zero.
  cs_->invalidCount = 0;
  EXPECT_EQ(qoropelem(op(OP_DIV, m, zero), cs_, OP_DIV), RC_WARNED);
  EXPECT_EQ(cs_->invalidCount, 6);
  cs_->invalidCount = 0;
  // Both dividends are missing and the shapes are equal, so the zero divisors raise neither a
  // count nor a warning.
  EXPECT_EQ(qoropelem(op(OP_DIV, dots, zeros), cs_, OP_DIV), RC_OK);
  EXPECT_EQ(cs_->invalidCount, 0);
  // The double nearest to 1/3 is not a whole number, so a power of -8 has no real value. The
  // element becomes missing and is counted once.
  EXPECT_EQ(qoropelem(op(OP_ELEMPOW, neg, third), cs_, OP_ELEMPOW), RC_WARN);
  EXPECT_EQ(cs_->invalidCount, 1);
  EXPECT_EQ(bitsOf(static_cast<const double*>(cs_->slots[0]->data)[0]), MISSING_DOT_BITS);
  // A 3x2 matrix and a 1x3 row do not fit. Even on this failure moveArg is changed from 7 to 0, so
  // no operand is marked as taken.
  OpRec* bad = op(OP_SUB, m, row);
  EXPECT_EQ(qoropelem(bad, cs_, OP_SUB), RC_BADSHAPE);
  EXPECT_EQ(bad->moveArg, 0);
  // Each handler accepts only its own codes: negation is not a binary operation, and the plain
  // OP_LT below is not an any or all form.
  EXPECT_EQ(qoropelem(op(OP_NEG, m, m), cs_, OP_NEG), RC_NOHANDLER);
  EXPECT_EQ(qoropallany(op(OP_ANY_LT, m, row), cs_, OP_ANY_LT), RC_BADSHAPE);
  EXPECT_EQ(qoropallany(op(OP_LT, m, m), cs_, OP_LT), RC_NOHANDLER);
  // Every element from 1 to 6 is at least 0, so the answer is a single 1.0 in a 1x1 result.
  OpRec* all = op(OP_ALL_GE, m, zero);
  EXPECT_EQ(qoropallany(all, cs_, OP_ALL_GE), RC_OK);
  EXPECT_EQ(all->moveArg, 0);
  EXPECT_EQ(cs_->slots[0]->rows, 1);
  EXPECT_EQ(static_cast<const double*>(cs_->slots[0]->data)[0], 1.0);
}

// The math functions: sign of zero, and the in-place rule per function.
TEST_F(ElemHandlers, MathFunctionsInPlaceAndZeros) {
  qordispatchinit(cs_);
  // The third value lies about 1e-13 below 3 and INT takes it as 3, while -2.7 is cut toward zero
  // to -2. INT also turns -0.0 into +0.0 but leaves -0.5 as -0.0.
  const double z[4] = {-0.0, -0.5, 2.9999999999999, -2.7};
  double out[4];
  EXPECT_EQ(zelemunary(OP_SQRT, z, out, 0, 1), 0);
  EXPECT_EQ(bitsOf(out[0]), bitsOf(-0.0));
  EXPECT_EQ(zelemunary(OP_ABS, z, out, 0, 1), 0);
  EXPECT_EQ(bitsOf(out[0]), bitsOf(0.0));
  EXPECT_EQ(zelemunary(OP_INT, z, out, 0, 4), 0);
  EXPECT_EQ(bitsOf(out[0]), bitsOf(0.0));
  EXPECT_EQ(bitsOf(out[1]), bitsOf(-0.0));
  EXPECT_EQ(out[2], 3.0);
  EXPECT_EQ(out[3], -2.0);
  // ABS, INT, UNIFORM and NORMAL write over a temporary argument; EXP,
  // LOG and SQRT always make a new result.
  for (int16_t code = OP_ABS; code <= OP_NORMAL; ++code) {
    // A fresh temporary is made for each code, since an in-place function takes over its storage.
    // The values 4 and 9 are valid for every function, so each has to return RC_OK.
    ValueDesc* t = value("#TEM1001", 1, 2, {4.0, 9.0});
    void* data = t->data;
    OpRec* o = op(code, t, nullptr);
    o->narg = 1;
    ASSERT_EQ(qorelemfunc(o, cs_, code), RC_OK) << code;
    bool inPlace = code == OP_ABS || code == OP_INT || code == OP_UNIFORM || code == OP_NORMAL;
    EXPECT_EQ(o->moveArg, inPlace ? 1 : 0) << code;
    const double* r = static_cast<const double*>(inPlace ? data : cs_->slots[0]->data);
    if (code == OP_SQRT || code == OP_ABS) {
      EXPECT_EQ(r[1], code == OP_SQRT ? 3.0 : 9.0);
    }
  }
  // Invalid elements are 0 and counted afresh by each operation.
  ValueDesc* bad = value("B", 1, 3, {-1.0, 4.0, -9.0});
  // The count starts at 5 so that the 2 seen afterwards proves it was replaced; adding would have
  // given 7.
  cs_->invalidCount = 5;
  OpRec* o = op(OP_SQRT, bad, nullptr);
  o->narg = 1;
  // The roots of -1 and -9 are the two invalid elements. The result is still stored despite the
  // error code, with the valid 4.0 giving 2.0 between them.
  EXPECT_EQ(qorelemfunc(o, cs_, OP_SQRT), RC_BADVALUE);
  EXPECT_EQ(cs_->invalidCount, 2);
  const double* r = static_cast<const double*>(cs_->slots[0]->data);
  EXPECT_EQ(r[0], 0.0);
  EXPECT_EQ(r[1], 2.0);
  EXPECT_EQ(r[2], 0.0);
}

// A constant in place of the clock makes the fallback seed predictable.
uint32_t fakeTimeSeed() { return 4242u; }

class RandomStreams : public ElemHandlers {
 protected:
  void SetUp() override {
    ElemHandlers::SetUp();
    // The previous entry is kept because the slot belongs to the host block, not to this fixture;
    // TearDown puts it back before the base class finishes.
    saved_ = zhostblock->components[HK_CLOCK][HK_SLOT_TIME_SEED];
    hkSlotSet<HkTimeSeedFn>(HK_CLOCK, HK_SLOT_TIME_SEED, &fakeTimeSeed);
  }
  void TearDown() override {
    hkSlotSetRaw(HK_CLOCK, HK_SLOT_TIME_SEED, saved_);
    ElemHandlers::TearDown();
  }
  // Calls the kernel directly, without a handler. The stream state stays in cs_, so a later draw
  // in the same test continues where this one stopped.
  std::vector<double> draw(QorElemKernel* k, std::vector<double> arg) {
    ValueDesc* v = value("A", 1, static_cast<int32_t>(arg.size()), arg);
    std::vector<double> out(arg.size());
    k(out.data(), v, static_cast<int64_t>(arg.size()), cs_);
    return out;
  }
  HkFn saved_ = nullptr;
};

// The first non-missing element seeds the stream; arguments that give no
// usable seed take the time-derived one.
TEST_F(RandomStreams, FirstElementSeeds) {
  struct Case {
    double first;
    uint32_t seed;
  };
  // Fractions are dropped, so 7.9 seeds 7 and 0.5 becomes an unusable 0. Negative values and those
  // beyond 32 bits fall back to the time seed, as do 2147483647 and its double 4294967294, while
  // 4294967295 is used as it stands.
  const Case cases[] = {
      {7.0, 7u},           {7.9, 7u},          {0.5, 4242u},       {0.0, 4242u},
      {-5.0, 4242u},       {1e10, 4242u},      {2147483647.0, 4242u}, {4294967294.0, 4242u},
      {4294967295.0, 4294967295u},
  };
  for (const Case& c : cases) {
    // Clearing the flag makes the stream take a new seed for each case.
    cs_->uniFlag = 0;
    std::vector<double> got = draw(&qorelemuni, {kDot, c.first, 3.0, kMissA});
    // zranuni advances s in step with the kernel. That uniSeed equals s after two draws shows that
    // the missing elements at both ends used up no number.
    uint32_t s = c.seed;
    EXPECT_EQ(bitsOf(got[0]), MISSING_DOT_BITS);
    EXPECT_EQ(got[1], zranuni(&s)) << c.first;
    EXPECT_EQ(got[2], zranuni(&s)) << c.first;
    EXPECT_EQ(bitsOf(got[3]), bitsOf(kMissA));
    EXPECT_EQ(cs_->uniSeed, s);
    EXPECT_GT(got[1], 0.0);
  }
}

// The two streams do not disturb each other: alternating calls give the
// sequences of separate ones.
TEST_F(RandomStreams, StreamsAreIndependent) {
  std::vector<double> u1 = draw(&qorelemuni, {11.0, 0, 0});
  std::vector<double> n1 = draw(&qorelemnor, {13.0, 0});
  // The stream is already seeded, so these zeros are ignored. Seeding again would have switched to
  // the time seed and broken the match with su.
  std::vector<double> u2 = draw(&qorelemuni, {0, 0});
  std::vector<double> n2 = draw(&qorelemnor, {kDot, 0, 0});
  // One reference seed per stream runs through both of its calls, so any number taken by the other
  // stream would shift the comparison.
  uint32_t su = 11u;
  uint32_t sn = 13u;
  for (double u : u1) EXPECT_EQ(u, zranuni(&su));
  for (double u : u2) EXPECT_EQ(u, zranuni(&su));
  for (double z : n1) EXPECT_EQ(z, zrannor(&sn));
  EXPECT_EQ(bitsOf(n2[0]), MISSING_DOT_BITS);
  EXPECT_EQ(n2[1], zrannor(&sn));
  EXPECT_EQ(n2[2], zrannor(&sn));
}

}  // namespace
