// The quasi-Newton technique in both forms and the conjugate-gradient
// technique on a start with linear rows: a point the start step must
// restore, rows no point meets (-6 at the start, nothing iterated), and a
// feasible start that runs to the optimum on its active row; and the
// conjugate-gradient measure when every variable comes to a bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "nlp/hessian/znlpqnupd.h"
#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/techniques/quasinewton/znlpquanew.h"
#include "nlp_actstate.h"

namespace {

std::vector<int32_t> gCodes;
// At each report: the gradient measure, maxProjGrad and the variables held
// at a bound.
struct Seen {
  double measure, maxProjGrad;
  int32_t held;
};
std::vector<Seen> gSeen;

// f = (x0 - 2)^2 + x1^2 under the given rows (none of them equalities).
struct RowRun {
  ActState a{2};
  std::vector<double> dirFree = std::vector<double>(6, 0.0);
  RowRun(const std::vector<std::vector<double>>& rows, const std::vector<double>& rhs, std::vector<double> x0) {
    a.rows(rows, rhs, 0);
    a.list.assign(rows.size() + 12, -1);
    a.prevList.assign(rows.size() + 12, -1);
    a.x = x0;
    a.s.nConstraints = static_cast<int32_t>(rows.size()) + 4;
    a.plug();
    NlpState& s = a.s;
    s.m = 1;
    s.techWork = dirFree.data();
    s.cbFun = [](NlpState* st) {
      st->lastStatus = 0;
      st->f = (st->x[0] - 2) * (st->x[0] - 2) + st->x[1] * st->x[1];
      return 0;
    };
    s.cbGrd = [](NlpState* st) {
      st->lastStatus = 0;
      st->grad[0] = 2 * (st->x[0] - 2);
      st->grad[1] = 2 * st->x[1];
      return 0;
    };
    s.cbIter = [](NlpState* st, int32_t mode) {
      gCodes.push_back(mode);
      gSeen.push_back({st->cgMeasure, st->maxProjGrad, st->activeCount2});
      if (mode != 1 && mode != 10) return mode;
      return mode == 1 && st->maxProjGrad < 1e-9 ? 3 : 0;
    };
    s.lineSearchFn = znlplinesrch2;
    s.updateFn = znlpqnupd1;
    s.update = 1;
    s.par1 = 1e-8;
    s.par2 = 1.0;
    s.par7 = std::numeric_limits<double>::quiet_NaN();
    s.par10 = s.par7;
    s.fDecrease = s.par7;
    s.lsPrec = 0.4;
    s.techLimit = 2147483647.0;
    s.stepLimit = 1e20;
    s.fConv = 2.220446049250313e-16;
    s.secondOrderKind = 1;
    gCodes.clear();
    gSeen.clear();
  }
};

int32_t runTechnique(int k, NlpState* s) {
  switch (k) {
    case 0: s->technique = TECH_QUANEW; return znlpquanew(s);
    case 1: s->technique = TECH_QUANEW10; s->updateFn = znlpqnupdinstall(3); return znlpquanew10(s);
    default: s->technique = TECH_CONGRA; s->update = 3; s->lsPrec = 0.1; return znlpcongra(s);
  }
}

TEST(NlpQnCgFeasible, StartRestoredOrNone) {
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // x0 + x1 >= 2 and -x0 - x1 >= -1: no point; the start ends the run
    // with -6 before the start report.
    RowRun none({{1, 1}, {-1, -1}}, {2, -1}, {0, 0});
    EXPECT_EQ(runTechnique(k, &none.a.s), -6);
    EXPECT_EQ(gCodes, std::vector<int32_t>{-6});
    EXPECT_EQ(none.a.s.iteration, 0.0);

    // -x0 - x1 >= -1 from the infeasible (3, 3): the start step restores
    // the point and the run ends on the row at (1.5, -0.5).
    RowRun restored({{-1, -1}}, {-1}, {3, 3});
    EXPECT_EQ(runTechnique(k, &restored.a.s), 3);
    ASSERT_FALSE(gCodes.empty());
    EXPECT_EQ(gCodes.front(), 10);
    EXPECT_NEAR(restored.a.x[0], 1.5, 1e-7);
    EXPECT_NEAR(restored.a.x[1], -0.5, 1e-7);
  }
}

// Under the bounds x >= 2.5 from (4, 4) the optimum holds both variables
// at their bounds: from the report where both are held, maxProjGrad is 0
// and the gradient measure stays what the last free step made it.
TEST(NlpQnCgFeasible, MeasureKeptWhenAllBound) {
  RowRun r({}, {}, {4, 4});
  r.a.bounds({2.5, 2.5}, {ConState::kBig, ConState::kBig});
  r.a.s.nConstraints = 4;
  r.a.plug();
  EXPECT_EQ(runTechnique(2, &r.a.s), 3);
  EXPECT_EQ(r.a.x, (std::vector<double>{2.5, 2.5}));
  size_t k = 0;
  while (k < gSeen.size() && gSeen[k].held < 2) ++k;
  ASSERT_GT(k, 1u);
  ASSERT_LT(k, gSeen.size());
  EXPECT_EQ(gSeen[k].maxProjGrad, 0.0);
  EXPECT_LT(gSeen[k - 1].measure, ConState::kBig);
  EXPECT_EQ(gSeen[k].measure, gSeen[k - 1].measure);
}

}  // namespace
