// The optimizer's run: the iteration monitor as a table of (state, mode)
// to code, the relative parameter change and the difference switch, the
// reports' operation sequences on a recording output manager (a refused
// operation ends the report), and the labelled matrices' default labels.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/hkkernel.h"
#include "host/hkobject.h"
#include "host/hkoutput.h"
#include "host_fixture.h"
#include "nlp_recorder.h"
#include "nlp/run/nlprun.h"
#include "nlp/run/nlptechnique.h"
#include "protocol/value.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;

// A state whose criteria are all unmet: f fell by 1 from 6 to 5, the
// gradient measure and slope are 1, x moved by 1 in each parameter.
struct MonitorState {
  NlpState s{};
  double x[2] = {1, 1};
  double p[2] = {0, 0};
  double best[2] = {}, dir[2] = {}, grad[2] = {};
  int32_t fixed[60] = {};
  MonitorState() {
    s.n = 2;
    s.technique = TECH_QUANEW;
    s.x = x;
    s.pointWork3 = p;
    s.pointWork1 = best;
    s.pointWork5 = dir;
    s.grad = grad;
    s.fixedWork = fixed;
    s.f = 5;
    s.fPrev = 6;
    s.maxProjGrad = 1;
    s.slope = -1;
    s.iteration = 1;
    s.absConv = -kBig;
    s.maxIter = s.maxFunc = s.maxTime = kBig;
    s.stepLimit = 1e20;
    s.postStep = kBig * 10;  // not finite: no post-convergence steps
    s.elapsed = hkTimeNow();
  }
};

class NlpMonitor : public HostStep {};

struct MonitorCase {
  const char* name;
  std::function<void(MonitorState&)> setup;
  std::vector<int32_t> modes;  // the calls, in order
  std::vector<int32_t> codes;  // the codes they give
};

TEST_F(NlpMonitor, CodesByStateAndMode) {
  auto limit = [](MonitorState& m, int32_t code, int32_t k) { m.fixed[code - 1] = k; };
  const MonitorCase cases[] = {
      {"nothing met", [](MonitorState&) {}, {1}, {0}},
      {"ABSCONV minimizing", [](MonitorState& m) { m.s.absConv = 5; }, {1}, {1}},
      {"ABSCONV maximizing, in the user's sign",
       [](MonitorState& m) {
         m.s.maximize = 1;
         m.s.f = -5;
         m.s.fPrev = -4;
         m.s.absConv = 5;
       },
       {1},
       {1}},
      {"ABSFCONV", [](MonitorState& m) { m.s.absFConv = 1; }, {1}, {2}},
      {"ABSGCONV", [](MonitorState& m) { m.s.absGConv = 1; }, {1}, {3}},
      {"ABSXCONV", [](MonitorState& m) { m.s.absXConv = 1.5; }, {1}, {4}},
      {"FCONV", [](MonitorState& m) { m.s.fConv = 1.0 / 6; }, {1}, {5}},
      {"GCONV", [](MonitorState& m) { m.s.gConv = 1.0 / 6; }, {1}, {6}},
      {"XCONV", [](MonitorState& m) { m.s.xConv = 1; }, {1}, {7}},
      {"FCONV and GCONV together give GCONV",
       [](MonitorState& m) {
         m.s.fConv = 1;
         m.s.gConv = 1;
       },
       {1},
       {6}},
      {"FCONV2 and GCONV2 of least squares",
       [](MonitorState& m) {
         m.s.lsqFlag = 1;
         m.s.technique = TECH_TRUREG;
         m.s.fConv2 = 0.5;
         m.s.gConv2 = 1;
         m.s.cgMeasure = 1;
       },
       {1},
       {9}},
      {"repeat limit 3: three calls in a row", [&](MonitorState& m) { m.s.absGConv = 1, limit(m, 3, 3); },
       {1, 1, 1},
       {0, 0, 3}},
      {"repeat limit 3: a miss resets the count",
       [&](MonitorState& m) { m.s.absGConv = 1, limit(m, 3, 3); },
       {1, 1, -1000, 1, 1},
       {0, 0, 0, 0, 0}},
      {"-8 after a criterion began counting gives 100 + k",
       [&](MonitorState& m) { m.s.absFConv = 1, limit(m, 2, 3); },
       {1, -8},
       {0, 102}},
      {"-9 and -5 likewise; another failure code stands",
       [&](MonitorState& m) { m.s.absGConv = 1, limit(m, 3, 3); },
       {1, -9, -6},
       {0, 103, -6}},
      {"the objective rose", [](MonitorState& m) { m.s.f = 7; }, {1}, {-5}},
      {"all parameters active", [](MonitorState& m) { m.s.activeCount2 = 2; }, {1}, {10}},
      {"all parameters active at the start call is no stop",
       [](MonitorState& m) {
         m.s.activeCount2 = 2;
         m.s.iteration = 0;
       },
       {10},
       {0}},
      // After a failed evaluation the monitor's probe evaluates x again:
      // when that fails too the code stands, and a lower point next to x
      // makes the technique go on.
      {"a failed evaluation",
       [](MonitorState& m) {
         m.s.lastStatus = 1;
         m.s.cbFun = [](NlpState* s) {
           s->lastStatus = 1;
           return 1;
         };
       },
       {1},
       {-3}},
      {"a failed evaluation, then a lower point next to x",
       [](MonitorState& m) {
         m.s.lastStatus = 1;
         m.s.cbFun = [](NlpState* s) {
           s->lastStatus = 0;
           s->f = s->x[0] * s->x[0] + s->x[1] * s->x[1];
           return 0;
         };
       },
       {1},
       {100}},
      {"mode 0 tests the limits only",
       [](MonitorState& m) {
         m.s.absGConv = 1;
         m.s.maxIter = 1;
       },
       {0},
       {-8}},
      {"the call limit", [](MonitorState& m) { m.s.nFun = 10, m.s.maxFunc = 10; }, {1}, {-8}},
      {"the time limit", [](MonitorState& m) { m.s.maxTime = -1; }, {1}, {-9}},
      {"minIterMark suppresses criteria 2 to 9",
       [](MonitorState& m) {
         m.s.absGConv = 1;
         m.s.minIterMark = 5;
       },
       {1},
       {0}},
      {"minIterMark leaves ABSCONV and the rise",
       [](MonitorState& m) {
         m.s.minIterMark = 5;
         m.s.absConv = 5;
       },
       {1},
       {1}},
      {"the start call: no df, so no ABSFCONV or FCONV",
       [](MonitorState& m) {
         m.s.iteration = 0;
         m.s.absFConv = 1;
         m.s.fConv = 1;
       },
       {10},
       {0}},
      {"a negative techStatus with a decrease skips the criteria",
       [](MonitorState& m) {
         m.s.techStatus = -1;
         m.s.absGConv = 1;
       },
       {1},
       {0}},
      {"Nelder-Mead: ABSXCONV by the step size",
       [](MonitorState& m) {
         m.s.technique = TECH_NMSIMP;
         m.s.stepSize = 0.5;
         m.s.absXConv = 0.5;
         m.s.maxProjGrad = 9;
       },
       {1},
       {4}},
      {"CONGRA: GCONV by its own measure",
       [](MonitorState& m) {
         m.s.technique = TECH_CONGRA;
         m.s.gConv = 1.0 / 6;
         m.s.cgMeasure = 2;
       },
       {1},
       {0}},
  };
  for (const MonitorCase& c : cases) {
    MonitorState m;
    c.setup(m);
    for (size_t i = 0; i < c.modes.size(); ++i) {
      // -1000: an iteration that misses the criterion resets its count.
      if (c.modes[i] == -1000) {
        m.s.absGConv = 0;
        EXPECT_EQ(znlpitermon(&m.s, 1), 0) << c.name;
        m.s.absGConv = 1;
        continue;
      }
      EXPECT_EQ(znlpitermon(&m.s, c.modes[i]), c.codes[i]) << c.name << ", call " << i + 1;
      EXPECT_EQ(m.s.optResult, c.codes[i]) << c.name;
      EXPECT_EQ(m.s.evalContext, 0.0) << c.name;  // restored after the checks
    }
  }
}

TEST_F(NlpMonitor, RelativeChangeNearZero) {
  struct Case {
    double x, p, scaleMin, r;
  };
  const double tiny = 2.2250738585072014e-304;
  const Case cases[] = {
      {0, 0, 0, 0},                 // no scale, no change
      {tiny, tiny / 2, 0, 0},       // scale at the guard, change within it: 0
      {tiny / 2, -tiny, 0, kBig},   // scale at the guard, change above it
      {4 * tiny, 2 * tiny, 0, 0.5}, // above the guard: d / s
      {0, 0.5, 1, 0.5},             // xScaleMin raises the scale
      {0.5, -1e305, 0, 1},          // large values: d / s
  };
  for (const Case& c : cases) {
    EXPECT_EQ(znlprelxchange(&c.x, &c.p, 1, c.scaleMin), c.r) << c.x << " " << c.p;
  }
  EXPECT_EQ(znlprelxchange(nullptr, nullptr, 0, 0), 0.0);
}

TEST_F(NlpMonitor, DifferenceSwitch) {
  EXPECT_EQ(znlpfdswitch(1), 2);
  EXPECT_EQ(znlpfdswitch(111), 222);
  EXPECT_EQ(znlpfdswitch(1001), 2002);
  EXPECT_EQ(znlpfdswitch(3000), 4000);
  EXPECT_EQ(znlpfdswitch(2002), 2002);
  EXPECT_EQ(znlpfdswitch(10001), 10002);  // the constraint digit stays

  MonitorState m;
  m.s.fdFlags = 1;
  EXPECT_EQ(znlpitermon(&m.s, 1), 0);
  EXPECT_EQ(m.s.fdFlags, 1);  // no factor: no switch
  m.s.fdSwitchFactor = 2;
  m.s.absGConv = 0.5;  // 2 * 0.5 >= gm = 1, while ABSGCONV itself is unmet
  EXPECT_EQ(znlpitermon(&m.s, 1), 0);
  EXPECT_EQ(m.s.fdFlags, 2);
  m.s.fdFlags = 1;
  m.s.technique = TECH_NMSIMP;
  m.s.stepSize = 1;
  EXPECT_EQ(znlpitermon(&m.s, 1), 0);
  EXPECT_EQ(m.s.fdFlags, 1);  // not for Nelder-Mead
}

class NlpReports : public HostStep {
 protected:
  Recorder r;
  NlpState s{};
  double x[4] = {1, 2, 0, 0};
  double g[2] = {0.5, -0.25};
  int32_t fixed[60] = {};
  void SetUp() override {
    HostStep::SetUp();
    s.n = 2;
    s.m = 1;
    s.x = x;
    s.grad = g;
    s.fixedWork = fixed;
    s.outputManager = &r.manager;
    s.printLevel = 2;
    s.technique = TECH_QUANEW;
    s.iteration = 4;
    s.f = 3;
  }
};

TEST_F(NlpReports, EndReportSequence) {
  znlprepstop(&s, 6, 0);
  // IterStop (profile 22: nine lines), then ConvergenceStatus with one row.
  EXPECT_EQ(r.trace(), lines({"0 147", "1 164", "1 164", "1 164", "1 164", "1 164", "1 164", "1 164", "1 299",
                              "0 428", "0 147", "2 338", "2 338", "2 298", "0 422", "2 329", "2 299", "0 428"}));
  // The lines alternate between the columns.
  EXPECT_EQ(r.calls[1].attrs[4].v.i32, 1);
  EXPECT_EQ(r.calls[2].attrs[4].v.i32, 2);
  EXPECT_EQ(r.calls[3].attrs[4].v.i32, 1);
  EXPECT_NE(log().find("NOTE 549-607: GCONV convergence criterion satisfied."), std::string::npos) << log();
}

TEST_F(NlpReports, UsersSignInIterStop) {
  s.maximize = 1;
  znlprepstop(&s, 6, 0);
  // The fifth line of profile 22 is the objective, in the user's sign.
  ASSERT_GT(r.calls.size(), 7u);
  EXPECT_EQ(r.calls[5].attrs[1].v.f64, -3.0);
}

TEST_F(NlpReports, RefusedOperationEndsTheReport) {
  r.refuse = 338;
  znlprepstop(&s, -8, 0);
  // The first column is refused: reported, and nothing follows, not even
  // the log message of the code.
  ASSERT_FALSE(r.calls.empty());
  EXPECT_EQ(r.calls.back().op, 338u);
  EXPECT_EQ(r.calls.back().object, 2);  // the first column of ConvergenceStatus
  EXPECT_EQ(log().find("549-605"), std::string::npos) << log();
  EXPECT_NE(log(), "");
}

TEST_F(NlpReports, NoTablesAtPrintLevelZero) {
  s.printLevel = 0;
  znlprepstop(&s, -8, 0);
  znlprepinput(&s);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_NE(log().find("549-605"), std::string::npos) << log();
  EXPECT_NE(log().find("549-4"), std::string::npos) << log();
}

TEST_F(NlpReports, TechniqueOneHasNoIterStop) {
  s.technique = TECH_NONE;
  s.iteration = 0;
  znlprepstop(&s, 0, 0);
  EXPECT_EQ(r.trace(), lines({"0 147", "1 338", "1 338", "1 298", "0 422", "1 329", "1 299", "0 428"}));
  EXPECT_NE(log().find("549-613"), std::string::npos) << log();
  EXPECT_EQ(log().find("549-4"), std::string::npos) << log();
}

TEST_F(NlpReports, HistoryOpensAtTheStartAndAddsRows) {
  // The start call opens IterStart and IterHist; an odd mode adds a row,
  // and above print level 5 the parameters and gradient follow it.
  s.printLevel = 6;
  s.iteration = 0;
  znlpiterhist(&s, 10, 21, 23);
  const size_t opened = r.calls.size();
  ASSERT_NE(s.iterTable, nullptr);
  s.iteration = 1;
  znlpiterhist(&s, 2, 21, 23);  // even mode: no row
  EXPECT_EQ(r.calls.size(), opened);
  znlpiterhist(&s, 1, 21, 23);
  std::string tail;
  for (size_t i = opened; i < r.calls.size(); ++i) tail += std::to_string(r.calls[i].op) + " ";
  EXPECT_EQ(tail, "329 299 428 388 422 ");
  // kind -2: the gradient was copied behind x.
  EXPECT_EQ(x[2], 0.5);
  EXPECT_EQ(x[3], -0.25);
  std::string cols;
  for (const Call& c : r.calls) {
    if (c.op == 338) cols += std::string(c.attrs[1].text, c.attrs[1].length) + " ";
  }
  EXPECT_EQ(cols, "Iter Ac1 Rest NFun Act Ac2 OptCrit DifCrit MaxGrad Alpha Slope ");
}

// A manager that copies the 1500 row labels of its matrix during the call.
struct Keep {
  static uint64_t fn(void*, void*, void*, uint64_t count, uint64_t word) {
    auto* attrs = reinterpret_cast<HkOutAttr*>(word);
    for (uint64_t i = 0; i < count; ++i) {
      if (attrs[i].id == 402) {
        const auto* p = static_cast<const uint8_t*>(attrs[i].v.ptr);
        for (int k = 0; k < 1500; ++k) {
          int16_t len;
          std::memcpy(&len, p + 34 * k, 2);
          kept.emplace_back(reinterpret_cast<const char*>(p + 34 * k + 2), len);
        }
      }
    }
    return 0;
  }
  static inline std::vector<std::string> kept;
};

TEST_F(NlpReports, DefaultLabelsForEveryRow) {
  // 1500 rows without names: every row gets a label, and X10 to X99 have
  // length 3.
  std::vector<double> data(1500, 1.0);
  int64_t rows = 0;
  r.calls.clear();
  znlptmplname(&r.manager, "Grad", -3, 1500, data.data(), nullptr, 0, 885);
  ASSERT_EQ(r.calls.size(), 1u);
  const Call& c = r.calls[0];
  EXPECT_EQ(c.op, 388u);
  for (const HkOutAttr& a : c.attrs) {
    if (a.id == 391) rows = a.v.i32;
  }
  EXPECT_EQ(rows, 1500);
  EXPECT_EQ(c.attrs.size(), 12u);
  // The labels are freed after the call: a manager that reads all of them
  // during the call keeps copies.
  HkMethodRecord m{&Keep::fn, nullptr};
  HkMethodEntry e{nullptr, nullptr, &m, 388, 0};
  const HkMethodEntry* b[1] = {&e};
  HkMethodTable t{0, 0, b, nullptr};
  HkObject manager{&t};
  Keep::kept.clear();
  znlptmplname(&manager, "Grad", -3, 1500, data.data(), nullptr, 0, 885);
  ASSERT_EQ(Keep::kept.size(), 1500u);
  EXPECT_EQ(Keep::kept[0], "X1");
  EXPECT_EQ(Keep::kept[9], "X10");
  EXPECT_EQ(Keep::kept[98], "X99");
  EXPECT_EQ(Keep::kept[999], "X1000");
  EXPECT_EQ(Keep::kept[1499], "X1500");
}

TEST_F(NlpReports, MatrixKinds) {
  struct Case {
    int32_t kind, cols;
    const char* storage;
    bool columnLabels;
  };
  const Case cases[] = {{-3, 1, "rb", true}, {-2, 2, "rb", true}, {0, 2, "sb", true}, {3, 3, "rb", false}};
  for (const Case& c : cases) {
    r.calls.clear();
    znlptmplname(&r.manager, "SymDif", c.kind, 2, x, nullptr, 264, 803);
    ASSERT_EQ(r.calls.size(), 1u) << c.kind;
    std::map<uint16_t, HkOutAttr> a;
    for (const HkOutAttr& at : r.calls[0].attrs) a[at.id] = at;
    EXPECT_EQ(a[390].v.i32, c.cols) << c.kind;
    EXPECT_EQ(std::string(a[105].text, a[105].length), c.storage) << c.kind;
    EXPECT_EQ(a.count(412) == 1, c.columnLabels) << c.kind;
  }
  r.calls.clear();
  znlptmplname(&r.manager, "Grad", -4, 2, x, nullptr, 0, 885);
  EXPECT_TRUE(r.calls.empty());
}

// ---- the constraint tables ------------------------------------------------------

// Four linear rows over two parameters, equality first.
const double kRows[4][2] = {{1, 1}, {-1, -1}, {0, 0}, {1, -1}};
int32_t rowOf(NlpState*, int32_t i, double* out) {
  out[0] = kRows[i][0];
  out[1] = kRows[i][1];
  return 0;
}

class NlpConstraintTables : public NlpReports {
 protected:
  double rhs[4] = {3, -3, 0, 0};
  void SetUp() override {
    NlpReports::SetUp();
    s.nLinear = 4;
    s.nLinearEq = 1;
    s.hasLinear = 1;
    s.linRhs = rhs;
    s.cbConRow = &rowOf;
    s.par3 = 1e-8;
  }
};

TEST_F(NlpConstraintTables, LinConTermsAndOrientation) {
  // x = (1, 2): row 1 is the equality x1 + x2 = 3 (active); row 2 is
  // 3 - x1 - x2 >= 0 stored as (-1, -1) and -3, shown as 3 >= +1 x1 +1 x2;
  // row 3 has no terms; row 4 has s = 0 and keeps its stored signs.
  znlpreplincon(&s, -2);
  EXPECT_EQ(r.rows(),
            lines({"Number=1 Residual=0 Colon=':' Restriction='ACT' Left=3 Relation=' == ' C1_1=' + ' C2_1=1 "
                   "C3_1='*' C4_1='X1      ' C1_2=' + ' C2_2=1 C3_2='*' C4_2='X2      ' ",
                   "Number=2 Residual=0 Colon=':' Restriction='ACT' Left=3 Relation=' >= ' C1_1=' + ' C2_1=1 "
                   "C3_1='*' C4_1='X1      ' C1_2=' + ' C2_2=1 C3_2='*' C4_2='X2      ' ",
                   "Number=3 Residual=0 Colon=':' Restriction='ACT' Left=0 Relation=' <= ' C1_1='' C2_1=_ "
                   "C3_1='' C4_1='' C1_2='' C2_2=_ C3_2='' C4_2='' ",
                   "Number=4 Residual=-1 Colon=':' Restriction='VIO' Left=0 Relation=' <= ' C1_1=' + ' C2_1=1 "
                   "C3_1='*' C4_1='X1      ' C1_2=' - ' C2_2=1 C3_2='*' C4_2='X2      ' "}));
}

TEST_F(NlpConstraintTables, LinConSolAndTheActivityTolerance) {
  // At the result the value is the left side plus the terms as stored;
  // within t(i) = max(tol, tol (|c| + 1)) = 4e-8 a row is active, an
  // inequality above it neither active nor violated.
  x[0] = 2 + 3e-8;
  x[1] = 1;
  znlpreplcsol(&s);
  const std::string rows = r.rows();
  EXPECT_NE(rows.find("Number=2 Restriction='ACT' Residual=-3e-08 Relation=' = ' Left=3 C1_1=' - ' C2_1=1"),
            std::string::npos)
      << rows;
  EXPECT_NE(rows.find("Number=4 Restriction='   ' Residual=1 Relation=' = ' Left=-0"), std::string::npos) << rows;
  EXPECT_NE(rows.find("Number=1 Restriction='ACT' Residual=3e-08"), std::string::npos) << rows;
}

TEST_F(NlpConstraintTables, NonlinearRestrictionLabels) {
  // Three linear constraints before two nonlinear ones: numbers 4 and 5.
  double g[2] = {0.002, -0.0005};
  s.nLinear = 3;
  s.nNonlinear = 2;
  s.nNonlinearEq = 1;
  s.hasNonlinear = 1;
  s.nlcJac = g;
  s.par3 = 0.01;
  znlprepnlc(&s, 2);
  EXPECT_EQ(r.rows(), lines({"lbr='[' Number=4 rbr=']' Residual=0.002 Restriction='Violated EC ' LinDep='        ' ",
                             "lbr='[' Number=5 rbr=']' Residual=-0.0005 Restriction='Active IC   ' LinDep='        ' "}));
  r.calls.clear();
  znlprepnlc(&s, -2);
  EXPECT_NE(r.rows().find("Number=4 rbr=']' Residual=0.002 Restriction='Active EC   '"), std::string::npos) << r.rows();
  // A violation of 0.0005 with the tolerance 1e-8 is marked and noted.
  r.calls.clear();
  s.par3 = 1e-8;
  s.conForm = 1;
  znlprepnlc(&s, 2);
  EXPECT_NE(r.rows().find("Residual=-0.0005 Lagrange=. Restriction='   *?*      '"), std::string::npos) << r.rows();
  ASSERT_FALSE(r.calls.empty());
  EXPECT_EQ(r.calls.back().op, 358u);
  r.calls.clear();
  znlprepnlc(&s, -2);
  EXPECT_NE(r.rows().find("Residual=-0.0005 Lagrange=. Restriction='Violated IC '"), std::string::npos) << r.rows();
  EXPECT_NE(r.calls.back().op, 358u);
}

TEST_F(NlpConstraintTables, DependencyTablesAndARefusal) {
  int32_t status[2] = {2, 1};
  int32_t active[2] = {0, 1};
  double work[4] = {};
  int32_t con[3] = {0, 1, 3};
  s.boundStatus = status;
  s.activeIdx = active;
  s.activeCount2 = 0;
  s.nDepBc = 2;
  s.nDepCon = 2;
  s.activeCount1 = 1;
  s.conIdx = con;
  s.pointWork1 = work;
  s.nLinear = 2;
  znlprepdep(&s);
  EXPECT_EQ(r.rows(), lines({"Parameter='X1      ' Number=1 Kind='Equal BC    ' ",
                             "Parameter='X2      ' Number=2 Kind='Lower BC    ' "}));
  // The linear dependent constraint 2 and the nonlinear one 4, as matrices.
  std::vector<std::string> paths;
  for (const Call& c : r.calls) {
    if (c.op == 388) paths.push_back(c.row);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"Fond.NLP.LinDepLinCon", "Fond.NLP.LinDepGradNonLin"}));
  EXPECT_EQ(work[0], 4);
  // A refused row ends this call's dependency tables.
  r.calls.clear();
  r.refuse = 329;
  znlprepdep(&s);
  EXPECT_EQ(r.calls.back().op, 329u);
}

// The result report's extra columns and the multiplier table: LinDep for a
// bound that stands among the free entries of activeIdx, the standard
// errors of an outer caller with their t values, the multipliers of an
// active bound and an active equality; only bounds active gives a note.
TEST_F(NlpConstraintTables, ResultColumnsAndMultipliers) {
  double lb[2] = {1, -1e300}, ub[2] = {5, 2};
  int32_t status[2] = {1, -1};
  int32_t active[2] = {0, 1};
  int32_t con[1] = {0};
  double mult[2] = {0.25, -1.5};
  double se[2] = {0.5, std::numeric_limits<double>::infinity()};
  NlpHook hook{};
  hook.df = 10;
  s.hasBounds = 1;
  s.lowerBound = lb;
  s.upperBound = ub;
  s.boundStatus = status;
  s.activeIdx = active;
  s.activeCount2 = 1;
  s.nDepBc = 1;
  s.stdErr = se;
  s.hook = &hook;
  s.conForm = 1;
  s.activeCount1 = 1;
  s.conIdx = con;
  s.conWork2 = mult;
  znlprepest(&s, 3, 0);
  const std::string rows = r.rows();
  EXPECT_NE(rows.find("Number=1 Parameter='X1      ' Estimate=1 AppStdErr=0.5 tValue=2 Probt=0.073388"),
            std::string::npos) << rows;
  EXPECT_NE(rows.find("Number=2 Parameter='X2      ' Estimate=2 AppStdErr=inf tValue=. Probt=."), std::string::npos)
      << rows;
  EXPECT_NE(rows.find("ActiveBC=' Lower BC   ' LinDep=' LinDep '"), std::string::npos) << rows;
  EXPECT_NE(rows.find("ActiveBC=' Upper BC   ' LinDep='        '"), std::string::npos) << rows;
  EXPECT_NE(rows.find("Parameter1=' Upper BC   ' Parameter2='X2        ' Lagrange=0.25"), std::string::npos) << rows;
  EXPECT_NE(rows.find("Parameter1=' Linear EC  ' Parameter2='[1]       ' Lagrange=-1.5"), std::string::npos) << rows;

  // Bounds alone: the note in place of the tables; none of it at detail 2.
  s.hasLinear = 0;
  s.nLinear = 0;
  r.calls.clear();
  znlprepest(&s, 3, 0);
  auto notes = [&] {
    int k = 0;
    for (const Call& c : r.calls) k += c.op == 358u;
    return k;
  };
  EXPECT_EQ(notes(), 2);
  EXPECT_EQ(r.rows().find("Lagrange="), std::string::npos);
  r.calls.clear();
  znlprepest(&s, 2, 0);
  EXPECT_EQ(notes(), 1);
}

}  // namespace
