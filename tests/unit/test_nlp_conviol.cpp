// The constraint check: bound flags and fixing, the tolerance by relaxation
// exponent and right-hand side, the order of the active list, and a pure
// check that writes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nlp/constraints/znlpconviol.h"
#include "nlp_constate.h"

namespace {

constexpr double kBig = ConState::kBig;

// Even with update set to 1, a state without constraints returns 0 and leaves the marker values 7,
// 5 and 3.0 in place instead of resetting them to zero.
TEST(NlpConViol, NoConstraintsWriteNothing) {
  ConState c(2);
  c.x = {1e300, -1e300};
  c.s.activeCount1 = 7;
  c.s.activeCount2 = 5;
  c.s.maxConViol = 3.0;
  c.wire();
  EXPECT_EQ(znlpconviol(&c.s, 1, 1, 0), 0);
  EXPECT_EQ(c.s.activeCount1, 7);
  EXPECT_EQ(c.s.activeCount2, 5);
  EXPECT_EQ(c.s.maxConViol, 3.0);
}

TEST(NlpConViol, BoundFlagsAndViolations) {
  struct Case {
    // The flag is 1 at the lower bound, -1 at the upper, 2 when fixed and 0 when free; held is the
    // expected activeCount2, and viol the expected maxConViol.
    const char* what;
    double l, u, x;
    int32_t before, update, k;
    int32_t flag, result, held;
    double viol;
  };
  // Fixing depends on the width u - l alone: 5e-9 is fixed, while 1.5e-8 is not, so its midpoint
  // lies within 1e-8 of both bounds and gets -1. Raising k to 3 loosens the violation test to 1e-5
  // but not the fixing width, so a width of 5e-6 stays unfixed.
  const Case cases[] = {
      {"fixed by par3, measured from the lower bound", 0, 5e-9, 3e-8, 0, 1, 0, 2, -1, 1, 3e-8},
      {"fixed and met", 0, 5e-9, 5e-9, 0, 1, 0, 2, 0, 1, 5e-9},
      {"near both bounds: the upper flag", 0, 1.5e-8, 0.75e-8, 0, 1, 0, -1, 0, 1, 0},
      {"an earlier fix stays", 0, 1, 0.5, 2, 1, 0, 2, -1, 1, 0.5},
      {"on the lower bound", 1, 5, 1, 0, 1, 0, 1, 0, 1, 0},
      {"below the lower bound", 1, 5, 1 - 3e-8, 0, 1, 0, 1, -1, 1, 3e-8},
      {"inside", 1, 5, 3, 1, 1, 0, 0, 0, 0, 0},
      {"above the upper bound", -kBig, 2, 2 + 1e-6, 0, 1, 0, -1, -1, 1, 1e-6},
      {"k 3 tests at 1e-5", 1, 5, 1 - 1e-6, 0, 1, 3, 1, 0, 1, 1e-6},
      {"k 3 fixes at par3 still", 0, 5e-6, 2e-6, 0, 1, 3, -1, 0, 1, 0},
      {"check mode reads a fixed flag", 0, 1, 0.5, 2, 0, 0, 2, -1, -1, 0},
      {"check mode leaves the flag", 1, 5, 0, 0, 0, 0, 0, -1, -1, 0},
  };
  for (const Case& t : cases) {
    ConState c(1);
    c.bounds({t.l}, {t.u});
    c.x[0] = t.x;
    c.flags[0] = t.before;
    // No count or violation can be -1, so a held of -1 in the table means that check mode did not
    // write the field.
    c.s.activeCount2 = -1;
    c.s.maxConViol = -1;
    EXPECT_EQ(znlpconviol(&c.s, t.update, 0, t.k), t.result) << t.what;
    EXPECT_EQ(c.flags[0], t.flag) << t.what;
    EXPECT_EQ(c.s.activeCount2, t.held) << t.what;
    if (t.update != 0) {
      EXPECT_NEAR(c.s.maxConViol, t.viol, 1e-15) << t.what;
    }
  }
}

TEST(NlpConViol, RowsAreListedInTheirKindsOrder) {
  // Rows: 0, 1 equalities; 2 active; 3 inactive; 4 violated. Nonlinear:
  // 0 an equality, 1 active, 2 inactive.
  ConState c(3);
  c.x = {1, 2, 3};
  // With x = (1, 2, 3) the rows minus their right-hand sides give 0, -97, 0, 2 and -3.
  c.rows({{1, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {3, 100, 1, 0, 0}, 2);
  c.nonlinear({0.5, 0.0, 2.0}, 1);
  EXPECT_EQ(znlpconviol(&c.s, 1, 1, 0), -1);
  EXPECT_EQ(c.s.activeCount1, 6);
  // Nonlinear constraints are numbered after the five rows, so 5 and 6 are the first two.
  // Equalities of both kinds come first, then the active or violated inequalities; 3 and 7 are
  // inactive and left out.
  EXPECT_EQ(std::vector<int32_t>(c.list.begin(), c.list.begin() + 6), (std::vector<int32_t>{0, 1, 5, 2, 4, 6}));
  EXPECT_EQ(c.s.nActiveNlc, 2);
  EXPECT_EQ(c.s.maxConViol, 97.0);  // the equality 100 away is the largest, unscaled

  // Without the nonlinear constraints: neither tested nor listed.
  c.list.assign(c.list.size(), -1);
  c.wire();
  EXPECT_EQ(znlpconviol(&c.s, 1, 0, 0), -1);
  EXPECT_EQ(c.s.activeCount1, 4);
  EXPECT_EQ(std::vector<int32_t>(c.list.begin(), c.list.begin() + 4), (std::vector<int32_t>{0, 1, 2, 4}));
  EXPECT_EQ(c.s.nActiveNlc, 0);
}

TEST(NlpConViol, RowToleranceGrowsWithTheRightHandSide) {
  struct Case {
    const char* what;
    double b, ax;
    int32_t result;
  };
  // At b = 1e6 the tolerance is 1e-8 * (1 + 1e6), about 0.01, so a shortfall of 9e-3 passes and
  // 1.1e-2 fails.
  const Case cases[] = {
      {"b 0 at tol", 0, -1e-8, 0},
      {"b 0 past tol", 0, -1.5e-8, -1},
      {"b 1e6 within tol(1 + b)", 1e6, 1e6 - 9e-3, 0},
      {"b 1e6 past it", 1e6, 1e6 - 1.1e-2, -1},
  };
  for (const Case& t : cases) {
    ConState c(1);
    c.rows({{1}}, {t.b}, 0);
    c.x[0] = t.ax;
    EXPECT_EQ(znlpconviol(&c.s, 1, 0, 0), t.result) << t.what;
    // The row is listed whether it is just met or violated.
    EXPECT_EQ(c.s.activeCount1, 1) << t.what;
  }
}

TEST(NlpConViol, CheckModeChangesNothing) {
  ConState c(3);
  // The third variable's width of 1e-9 would get it fixed in update mode, so its flag staying 0 is
  // a real test.
  c.bounds({0, -kBig, 1}, {1, 0, 1 + 1e-9});
  c.x = {-1, 5, 2};
  c.rows({{1, 1, 1}, {1, -1, 0}}, {10, 4}, 1);
  c.nonlinear({-3, 1}, 1);
  c.flags = {1, 0, 0};
  c.list = std::vector<int32_t>(c.list.size(), 9);
  c.s.activeCount1 = 3;
  c.s.activeCount2 = 4;
  c.s.nActiveNlc = 5;
  c.s.maxConViol = 6;
  c.wire();
  NlpState before;
  // Copying raw bytes carries any padding along, which the memcmp below also compares.
  std::memcpy(&before, &c.s, sizeof before);
  const auto flags = c.flags;
  const auto list = c.list;
  const auto x = c.x;
  EXPECT_EQ(znlpconviol(&c.s, 0, 1, 0), -1);
  EXPECT_EQ(std::memcmp(&before, &c.s, sizeof before), 0);
  EXPECT_EQ(c.flags, flags);
  EXPECT_EQ(c.list, list);
  EXPECT_EQ(c.x, x);
}

}  // namespace
