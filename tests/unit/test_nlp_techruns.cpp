// The techniques that restore an infeasible start (quasi-Newton in both
// forms, conjugate gradients, trust region, Newton-Raphson with ridging,
// with a line search, and on the small active set), each on the same
// stand-in problems: a start whose restored point never holds, a start that
// holds only at the tolerance the restoration had to relax, an iteration
// whose point breaks a row, the trust region's blocked step, and whole runs
// that take no memory between their first and their last report.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "host_fixture.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/hessian/znlpqnupd.h"
#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/techniques/newton/znlpnewrap.h"
#include "nlp/techniques/newton/znlpnrlins.h"
#include "nlp/techniques/newton/znlpnrridg.h"
#include "nlp/techniques/quasinewton/znlpquanew.h"
#include "nlp/techniques/newton/znlptrureg.h"
#include "nlp_actstate.h"
#include "platform/kernel/memory.h"

// The C++ heap, counted for the whole unit-test program by these
// replacements (they only count and pass on to malloc and free); a run
// compares the count at its first and last report. The address sanitizer
// keeps its own allocator (and its checks of matching new and delete), so
// there only the host's stores are counted.
#if defined(__SANITIZE_ADDRESS__)
#define QOR_COUNT_HEAP 0
#else
#define QOR_COUNT_HEAP 1
#endif

namespace {
std::atomic<uint64_t> heapTaken{0};
}  // namespace

#if QOR_COUNT_HEAP
// The replacements pair malloc with free throughout.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  heapTaken.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  heapTaken.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return ::operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace {

uint64_t takenNow() { return HkBlockStore::takenEver() + heapTaken.load(std::memory_order_relaxed); }

struct Tech {
  const char* name;
  int32_t code;
  int32_t (*run)(NlpState*);
};
const Tech kTechs[] = {
    {"QUANEW", TECH_QUANEW, &znlpquanew}, {"QUANEW10", TECH_QUANEW10, &znlpquanew10},
    {"CONGRA", TECH_CONGRA, &znlpcongra}, {"TRUREG", TECH_TRUREG, &znlptrureg},
    {"NEWRAP", TECH_NEWRAP, &znlpnewrap}, {"NRRIDG", TECH_NRRIDG, &znlpnrridg},
    {"NRLINS", TECH_NRLINS, &znlpnrlins},
};

// What the stand-in callbacks see; they touch no memory of their own.
enum Problem { BOWL, ROSENBROCK, SLOPE };
struct Watch {
  Problem problem = BOWL;
  bool moveRow = false;     // every objective evaluation raises row 0's right side by 1
  // After the start report, the first evaluation once `iteration` reaches
  // shiftIter moves row 0 (x0 >= b): 1 to just above the point evaluated
  // (at most 9),
  // 2 beyond row 1 (x0 <= 10), so that no point meets both.
  int32_t shiftKind = 0;
  double shiftIter = 0;
  bool shifted = false;
  int32_t restartsAtShift = 0;
  int32_t answer10 = 0;     // the answer to the start report
  int32_t funCalls = 0;
  int32_t modes[4096] = {};
  int32_t reports = 0;
  uint64_t takenFirst = 0, takenLast = 0;
  double* rhs = nullptr;
};
Watch* watch = nullptr;

double objective(const double* x) {
  if (watch->problem == SLOPE) return (x[0] - 1) * (x[0] - 1) + 1e20 * x[1] + 0.5 * x[1] * x[1];
  if (watch->problem == ROSENBROCK) {
    const double a = x[1] - x[0] * x[0], b = 1 - x[0];
    return 100 * a * a + b * b;
  }
  return (x[0] - 2) * (x[0] - 2) + (x[1] - 1) * (x[1] - 1) + 0.5 * x[0] * x[1];
}
void gradient(const double* x, double* g) {
  if (watch->problem == SLOPE) {
    g[0] = 2 * (x[0] - 1);
    g[1] = 1e20 + x[1];
  } else if (watch->problem == ROSENBROCK) {
    g[0] = -400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]);
    g[1] = 200 * (x[1] - x[0] * x[0]);
  } else {
    g[0] = 2 * (x[0] - 2) + 0.5 * x[1];
    g[1] = 2 * (x[1] - 1) + 0.5 * x[0];
  }
}
void hessian(const double* x, double* h) {
  if (watch->problem == SLOPE) {
    h[0] = 2;
    h[1] = 0;
    h[2] = 1;
  } else if (watch->problem == ROSENBROCK) {
    h[0] = 1200 * x[0] * x[0] - 400 * x[1] + 2;
    h[1] = -400 * x[0];
    h[2] = 200;
  } else {
    h[0] = 2;
    h[1] = 0.5;
    h[2] = 2;
  }
}

int32_t fun(NlpState* s) {
  s->f = objective(s->x);
  s->nFun += 1;
  s->lastStatus = 0;
  watch->funCalls += 1;
  Watch& w = *watch;
  if (w.moveRow) w.rhs[0] += 1.0;
  if (w.shiftKind != 0 && !w.shifted && w.reports > 0 && s->iteration >= w.shiftIter) {
    w.rhs[0] = w.shiftKind == 1 ? std::fmin(s->x[0] + 0.5, 9.0) : 20.0;
    w.shifted = true;
    w.restartsAtShift = s->nRestart;
  }
  return 0;
}
int32_t grd(NlpState* s) {
  gradient(s->x, s->grad);
  s->lastStatus = 0;
  return 0;
}
int32_t hes(NlpState* s) {
  gradient(s->x, s->grad);
  hessian(s->x, s->hessStore);
  s->lastStatus = 0;
  return 0;
}
// A stand-in monitor: ends on a small projected gradient, or after 500
// iterations.
int32_t iter(NlpState* s, int32_t mode) {
  const uint64_t now = takenNow();
  Watch& w = *watch;
  if (w.reports == 0) w.takenFirst = now;
  w.takenLast = now;
  if (w.reports < 4096) w.modes[w.reports] = mode;
  w.reports += 1;
  if (mode == 10) return w.answer10;
  if (mode < 0) return mode;
  return s->maxProjGrad < 1e-8 ? 3 : s->iteration >= 500 ? 1 : 0;
}

class NlpTechRuns : public HostStep {
 protected:
  void TearDown() override {
    fresh();
    HostStep::TearDown();
    watch = nullptr;
  }
  // A new watch; the last state's row file closed.
  void fresh() {
    if (st_ != nullptr) znlpwfclose(&st_->s.rowFile);
    watch_ = std::make_unique<Watch>();
    watch = watch_.get();
  }

  // The state for technique t at x0 under the rows (the first nEq of them
  // equalities) and the bounds (none when empty).
  NlpState& make(const Tech& t, std::vector<double> x0, const std::vector<std::vector<double>>& rows,
                 const std::vector<double>& rhs, int32_t nEq, std::vector<double> lower = {},
                 std::vector<double> upper = {}) {
    const int32_t n = static_cast<int32_t>(x0.size());
    st_ = std::make_unique<ActState>(n);
    ActState& a = *st_;
    if (!lower.empty()) a.bounds(lower, upper);
    if (!rows.empty()) {
      a.rows(rows, rhs, nEq);
      // Room for 2n more rows of one entry each.
      const size_t nnz = a.vals.size(), r = a.rhs.size();
      a.vals.resize(nnz + 2 * n, 0.0);
      a.cols.resize(nnz + 2 * n, 0);
      a.ends.resize(r + 2 * n, 0);
      a.rhs.resize(r + 2 * n, 0.0);
      a.s.linRowCap = static_cast<int32_t>(r) + 2 * n;
      a.s.linNnzCap = static_cast<int32_t>(nnz) + 2 * n;
    }
    a.list.assign(a.rhs.size() + 4 * n + 8, -1);
    a.prevList.assign(a.rhs.size() + 4 * n + 8, -1);
    a.x = x0;
    a.s.nConstraints = static_cast<int32_t>(rows.size()) + 2 * n;
    a.plug();
    NlpState& s = a.s;
    watch->rhs = s.linRhs;
    fact_.assign(s.nPacked, 0.0);
    s.hessStore2 = fact_.data();
    ints_.assign(n + 1, 0);
    s.intWork2 = ints_.data();
    tech_.assign(std::max<int64_t>(16 * n, znlpnrlinsarea(n, s.nLinear + 2 * n)), 0.0);
    s.techWork = tech_.data();
    s.technique = t.code;
    s.hessKind = HESS_PACKED;
    s.cbFun = &fun;
    s.cbGrd = &grd;
    s.cbHes = &hes;
    s.cbIter = &iter;
    s.lineSearchFn = znlplinesrch2;
    s.updateFn = t.code == TECH_QUANEW10 ? znlpqnupdinstall(3) : znlpqnupd1;
    s.update = t.code == TECH_CONGRA ? 3 : 1;
    s.lsPrec = t.code == TECH_CONGRA ? 0.1 : 0.4;
    s.par1 = 1e-8;
    s.par2 = 1.0;
    s.par7 = std::numeric_limits<double>::quiet_NaN();
    s.par10 = s.par7;
    s.fDecrease = s.par7;
    s.techLimit = 2147483647.0;
    s.stepLimit = 1e20;
    s.fConv = 2.220446049250313e-16;
    s.secondOrderKind = 1;
    s.maxIter = 1000;
    s.maxFunc = 10000;
    return s;
  }

  std::unique_ptr<Watch> watch_;
  std::unique_ptr<ActState> st_;
  std::vector<double> fact_, tech_;
  std::vector<int32_t> ints_;
};

// Row 0, x0 >= b, moves up by 1 at every objective evaluation, so the point
// each restoration finds fails the next test. The start evaluates, restores,
// evaluates, restores, evaluates and ends with -6: two restorations, not
// one and not forever.
TEST_F(NlpTechRuns, TwoRestorationsThatDoNotHoldEndWithMinusSix) {
  for (const Tech& t : kTechs) {
    SCOPED_TRACE(t.name);
    fresh();
    NlpState& s = make(t, {0, 0}, {{1, 0}}, {0}, 0);
    watch->moveRow = true;
    EXPECT_EQ(t.run(&s), -6);
    EXPECT_EQ(watch->funCalls, 3);
    // The point of the second restoration, on the row as it then stood.
    EXPECT_NEAR(s.x[0], 2.0, 1e-7);
    EXPECT_EQ(s.iteration, 0.0);
    // No start report; at most the report of the end.
    for (int32_t k = 0; k < watch->reports; ++k) EXPECT_EQ(watch->modes[k], -6);
  }
}

// x0 + x1 >= 1 and x0 + x1 <= 0.99999995 meet only at a relaxed tolerance:
// the restored point is tested at the tolerance the restoration reached and
// the run starts (its start report answered 42 ends it there).
TEST_F(NlpTechRuns, PointRestoredAtARelaxedToleranceStarts) {
  for (const Tech& t : kTechs) {
    SCOPED_TRACE(t.name);
    fresh();
    NlpState& s = make(t, {0, 0}, {{1, 1}, {-1, -1}}, {1, -0.99999995}, 0);
    watch->answer10 = 42;
    EXPECT_EQ(t.run(&s), 42);
    ASSERT_EQ(watch->reports, 1);
    EXPECT_EQ(watch->modes[0], 10);
    EXPECT_GT(s.relaxCount, 0);
    EXPECT_EQ(znlpconviol(&s, 0, 0, s.relaxCount), 0);
    EXPECT_EQ(znlpconviol(&s, 0, 0, 0), -1);
    EXPECT_EQ(watch->funCalls, 2);
  }
}

// A point reached by an iteration that breaks a row (row 0 moved during the
// iteration's evaluations): restored, the run restarts, or ends with -5 in
// the first iteration after a (re)start; with no point to restore to, -6.
TEST_F(NlpTechRuns, IterationPointThatBreaksARow) {
  struct Case {
    int32_t kind;
    double iteration;
    int32_t result;
  };
  const Case cases[] = {{1, 0, -5}, {1, 2, 3}, {2, 0, -6}, {2, 2, -6}};
  for (const Case& c : cases) {
    for (const Tech& t : kTechs) {
      if (t.code == TECH_NRLINS) continue;  // its minimizer keeps its rows itself
      SCOPED_TRACE(testing::Message() << t.name << " kind " << c.kind << " at " << c.iteration);
      fresh();
      NlpState& s = make(t, {-1.2, 1}, {{1, 0}, {-1, 0}}, {-10, -10}, 0);
      watch->problem = ROSENBROCK;
      watch->shiftKind = c.kind;
      watch->shiftIter = c.iteration;
      EXPECT_EQ(t.run(&s), c.result);
      EXPECT_TRUE(watch->shifted);
      if (c.result == 3) {
        // Restarted from the restored point and went on to the end.
        EXPECT_GT(s.nRestart, watch->restartsAtShift);
        EXPECT_GT(s.iteration, c.iteration + 1);
        EXPECT_GE(s.x[0], watch->rhs[0] - 1e-7);
      } else {
        EXPECT_EQ(watch->modes[watch->reports - 1], c.result);
        // The end came in the iteration the row moved.
        EXPECT_EQ(s.iteration, c.iteration);
      }
    }
  }
}

// The trust region's blocked steps: the row 1e-30 x0 + 1e288 x1 >= 0 at
// x1 = 1e-288 is not active (its residual is 1) but leaves every step a
// tiny feasible fraction, and f = (x0 - 1)^2 + 1e20 x1 + x1^2/2 asks for a
// step of length 1e20. With the first radius 1e20 the Newton model's
// fraction stays below 1.1e-14 as the radius shrinks, the technique
// restarts with the identity model (radius 1e20 again, no iteration done),
// whose step's fraction, 1e-308, is below the smallest normal double: -5
// at once, without a report after the start's.
TEST_F(NlpTechRuns, TrustRegionStepBlockedByARow) {
  fresh();
  NlpState& s = make(kTechs[3], {0, 1e-288}, {{1e-30, 1e288}}, {0}, 0);
  ASSERT_EQ(s.technique, TECH_TRUREG);
  watch->problem = SLOPE;
  s.par2 = 1e20;
  EXPECT_EQ(znlptrureg(&s), -5);
  ASSERT_EQ(watch->reports, 1);
  EXPECT_EQ(watch->modes[0], 10);
  EXPECT_EQ(s.iteration, 0.0);
  EXPECT_EQ(s.x[0], 0.0);
  EXPECT_EQ(s.x[1], 1e-288);
  // The restart with the identity model evaluated once more.
  EXPECT_EQ(watch->funCalls, 2);
}

// Whole runs to the optimum: Rosenbrock's function from (-1.2, 1) without
// constraints, and the bowl from (0, 0) under x0 + x1 <= 2 and the bounds
// 0 <= x0 <= 1.6: the lower bound held at the start is released, and the
// run ends at the vertex (1.6, 0.4) of the row and the upper bound.
// Between the start report and the last one nothing takes a block from
// the host's stores (nor, outside the sanitizer build, from the heap).
TEST_F(NlpTechRuns, RunsTakeNoMemory) {
  struct Case {
    Problem problem;
    std::vector<double> x0;
    bool constrained;
    std::vector<double> optimum;
  };
  const Case cases[] = {{ROSENBROCK, {-1.2, 1}, false, {1, 1}}, {BOWL, {0, 0}, true, {1.6, 0.4}}};
  for (const Case& c : cases) {
    for (const Tech& t : kTechs) {
      SCOPED_TRACE(testing::Message() << t.name << " problem " << c.problem);
      fresh();
      NlpState& s = c.constrained
                        ? make(t, c.x0, {{-1, -1}}, {-2}, 0, {0, -ConState::kBig}, {1.6, ConState::kBig})
                        : make(t, c.x0, {}, {}, 0);
      watch->problem = c.problem;
      EXPECT_EQ(t.run(&s), 3);
      EXPECT_NEAR(s.x[0], c.optimum[0], 1e-5);
      EXPECT_NEAR(s.x[1], c.optimum[1], 1e-5);
      ASSERT_GT(watch->reports, 2);
      EXPECT_EQ(watch->modes[0], 10);
      EXPECT_GE(s.iteration, 2.0);
      EXPECT_EQ(watch->takenLast, watch->takenFirst) << "iterations " << s.iteration;
      }
  }
}

}  // namespace
