// The confidence-limit routines on hand-built states: the record layout on
// a real work file, the limit system's callbacks against a difference
// Jacobian of its residuals, the secant search on a smooth profile and on
// a noisy one, the record counters of the limit system, the rows and
// tables of the limits with a missing level, and a corpus of bad work
// files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/hkdataset.h"
#include "host/hkfile.h"
#include "host/unwind.h"
#include "host_fixture.h"
#include "nlp/constraints/znlppack.h"
#include "nlp/nlpstate.h"
#include "nlp/profile/nlpprofile.h"
#include "nlp/run/nlptechnique.h"
#include "nlp/support/zprob.h"
#include "nlp_recorder.h"

namespace {

template <typename F>
int32_t abortCode(F f) {
  try {
    f();
  } catch (const HkStepAbort& e) {
    return e.endCode();
  }
  return 0;
}

void* openFile() {
  HkWorkFileRequest r{};
  r.flags = 0x84000008u;
  void* f = nullptr;
  EXPECT_EQ(hkWorkFileOpen(&f, &r), 0);
  return f;
}

bool isMissing(double v) { return std::isnan(v); }

// A state, its hook, request and work block over n parameters, with the
// arrays the routines read, and a row writer that keeps the rows.
struct Bench {
  static Bench* current;
  int32_t n;
  NlpState s{};
  NlpState orig{};
  NlpHook hook{};
  NlpPlRequest req{};
  NlpPlWork ctx{};
  std::vector<double> x, grad, lo, up, w3, se, xOpt, xNext, xOuter, work, origHess, subHess, alphaVal, pointX, pointF;
  std::vector<int32_t> bs, wanted, blockStart, blockCount, pointRec, fixedWork, activeIdx;
  std::vector<double> conWork;
  std::vector<unsigned char> rec;
  struct Row {
    int32_t code, side;
    double conTol, sinkValue;
    std::vector<double> v;
  };
  std::vector<Row> rows;

  explicit Bench(int32_t n_)
      : n(n_), x(n_), grad(n_), lo(n_, -1.7976931348623157e308), up(n_, 1.7976931348623157e308), w3(n_),
        xOpt(n_), xNext(n_), xOuter(2 * n_), work(2 * n_), origHess(n_ * (n_ + 1) / 2),
        subHess(n_ * (n_ + 1) / 2), alphaVal(32), pointX(96, zmissdot()), pointF(96, zmissdot()), bs(n_),
        wanted(32), blockStart(8), blockCount(8), pointRec(96), fixedWork(60), activeIdx(n_), conWork(8 * n_),
        rec(28 + 8 * n_) {
    current = this;
    s.n = n;
    s.nPacked = n * (n + 1) / 2;
    s.x = x.data();
    s.grad = grad.data();
    s.lowerBound = lo.data();
    s.upperBound = up.data();
    s.boundStatus = bs.data();
    s.pointWork3 = w3.data();
    s.fixedWork = fixedWork.data();
    s.activeIdx = activeIdx.data();
    s.conWork1 = conWork.data();
    s.conWork2 = conWork.data() + n;
    s.conWork3 = conWork.data() + 2 * n;
    s.par3 = 1e-8;
    s.hook = &hook;
    s.technique = TECH_QUANEW10;
    hook.plRequest = &req;
    hook.output = [](NlpState* st, int32_t code, const double* row) -> int32_t {
      const NlpPlWork* w = znlpplwork(*st);
      Row r{code, w->sinkSide, st->maxConViol, w->sinkValue, {}};
      const int32_t len = code == -12 ? st->n : 2 * st->n;
      r.v.assign(row, row + len);
      current->rows.push_back(r);
      return 0;
    };
    req.work = &ctx;
    req.objFactor = 2.0;
    req.scaleMode = 1;
    req.paramCount = n;
    ctx.origState = &orig;
    ctx.N = n;
    ctx.chiScale = 1.0;
    ctx.xOpt = xOpt.data();
    ctx.xNext = xNext.data();
    ctx.xOuter = xOuter.data();
    ctx.work = work.data();
    ctx.origHess = origHess.data();
    ctx.subHess = subHess.data();
    ctx.alphaVal = alphaVal.data();
    ctx.alphaWanted = wanted.data();
    ctx.pointX = pointX.data();
    ctx.pointF = pointF.data();
    ctx.pointRec = pointRec.data();
    ctx.blockStart = blockStart.data();
    ctx.blockCount = blockCount.data();
    ctx.boundFlagSave = bs.data();
    ctx.recBuf = rec.data();
    ctx.capacity = 96;
    ctx.request = &req;
  }
  void levels(std::initializer_list<double> all, std::initializer_list<int32_t> flags) {
    int32_t i = 0;
    for (double a : all) alphaVal[i++] = a;
    ctx.nLevels = i;
    i = 0;
    ctx.nNewPoints = 0;
    for (int32_t f : flags) {
      wanted[i] = f;
      if (f != 0) {
        ctx.nNewPoints += 1;
        ctx.nAlpha = i + 1;
      }
      ++i;
    }
  }
};
Bench* Bench::current = nullptr;

class Profile : public HostStep {};

// ---- the record ------------------------------------------------------------------

TEST_F(Profile, RecordBytesRoundTripAtTheirOffsets) {
  Bench b(3);
  void* f = openFile();
  b.req.workFile = f;
  const double x[3] = {1.5, -2.25, 1e300};
  znlpplwrite(b.ctx, f, 0, 3, PLREC_PENDING, 2, 7, 0.05, 51.25, x);
  znlpplwrite(b.ctx, f, 1, 3, PLREC_OK, 1, -1, -0.5, 48.5, nullptr);
  // The raw bytes of record 0: little-endian at the layout's offsets.
  ASSERT_EQ(hkWorkFilePosition(f, 0), 0);
  std::vector<unsigned char> raw(52);
  ASSERT_EQ(hkWorkFileRead(f, raw.data(), 52), 0);
  int32_t i32;
  double d;
  std::memcpy(&i32, &raw[0], 4);
  EXPECT_EQ(i32, -1);
  std::memcpy(&i32, &raw[4], 4);
  EXPECT_EQ(i32, 2);
  std::memcpy(&i32, &raw[8], 4);
  EXPECT_EQ(i32, 7);
  std::memcpy(&d, &raw[12], 8);
  EXPECT_EQ(d, 0.05);
  std::memcpy(&d, &raw[20], 8);
  EXPECT_EQ(d, 51.25);
  std::memcpy(&d, &raw[28 + 16], 8);
  EXPECT_EQ(d, 1e300);
  EXPECT_EQ(raw[0], 0xFF);  // the low byte first
  // Record 1 by its position, its x all missing.
  double back[3];
  const NlpPlRecord r = znlpplread(b.ctx, f, 1, 3, back);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.j, 1);
  EXPECT_EQ(r.k, -1);
  EXPECT_EQ(r.value, -0.5);
  EXPECT_EQ(r.profile, 48.5);
  for (double v : back) EXPECT_TRUE(isMissing(v));
  EXPECT_EQ(hkWorkFileClose(f, 1), 0);
}

// Short reads and positions past the end fail; nothing of a short read
// reaches the caller.
TEST_F(Profile, WorkFileShortReadAndPositionPastTheEndFail) {
  void* f = openFile();
  unsigned char data[40];
  std::memset(data, 7, sizeof data);
  ASSERT_EQ(hkWorkFileWrite(f, data, 40), 0);
  ASSERT_EQ(hkWorkFilePosition(f, 30), 0);
  unsigned char got[20];
  std::memset(got, 0xAB, sizeof got);
  EXPECT_NE(hkWorkFileRead(f, got, 20), 0);
  for (unsigned char c : got) EXPECT_EQ(c, 0);
  EXPECT_NE(hkWorkFilePosition(f, 41), 0);
  EXPECT_EQ(hkWorkFilePosition(f, 40), 0);
  EXPECT_NE(hkWorkFileRead(f, got, 1), 0);
  // A positioned write overwrites in place and keeps the rest.
  unsigned char two[2] = {1, 2};
  ASSERT_EQ(hkWorkFilePosition(f, 10), 0);
  ASSERT_EQ(hkWorkFileWrite(f, two, 2), 0);
  ASSERT_EQ(hkWorkFilePosition(f, 0), 0);
  ASSERT_EQ(hkWorkFileRead(f, data, 40), 0);
  EXPECT_EQ(data[9], 7);
  EXPECT_EQ(data[10], 1);
  EXPECT_EQ(data[11], 2);
  EXPECT_EQ(data[39], 7);
  EXPECT_EQ(hkWorkFileClose(f, 1), 0);
}

// ---- the limit system's callbacks --------------------------------------------------

// f(x) = sum exp(a_i x_i) + x0 x1 x2 + 0.5 x1^2: smooth, with a full Hessian.
double tf(const double* x) { return std::exp(0.3 * x[0]) + std::exp(-0.2 * x[1]) + std::exp(0.1 * x[2]) + x[0] * x[1] * x[2] + 0.5 * x[1] * x[1]; }
void tg(const double* x, double* g) {
  g[0] = 0.3 * std::exp(0.3 * x[0]) + x[1] * x[2];
  g[1] = -0.2 * std::exp(-0.2 * x[1]) + x[0] * x[2] + x[1];
  g[2] = 0.1 * std::exp(0.1 * x[2]) + x[0] * x[1];
}
void th(const double* x, double* H) {
  H[znlppackpos(0, 0)] = 0.09 * std::exp(0.3 * x[0]);
  H[znlppackpos(1, 1)] = 0.04 * std::exp(-0.2 * x[1]) + 1.0;
  H[znlppackpos(2, 2)] = 0.01 * std::exp(0.1 * x[2]);
  H[znlppackpos(1, 0)] = x[2];
  H[znlppackpos(2, 0)] = x[1];
  H[znlppackpos(2, 1)] = x[0];
}

void mainCallbacks(NlpState& o) {
  o.cbFun = [](NlpState* st) -> int32_t {
    st->f = tf(st->x);
    return 0;
  };
  o.cbGrd = [](NlpState* st) -> int32_t {
    tg(st->x, st->grad);
    return 0;
  };
  o.cbHes = [](NlpState* st) -> int32_t {
    tg(st->x, st->grad);
    th(st->x, st->hessStore);
    return 0;
  };
}

TEST_F(Profile, LimitSystemCallbacksAgainstDifferenceJacobian) {
  for (int32_t j = 0; j < 3; ++j) {
    Bench b(3);
    mainCallbacks(b.orig);
    b.s.cbFun = &znlpplcobj;
    b.s.cbGrd = &znlpplcgrd;
    b.s.cbHes = &znlpplches;
    b.s.maxFunc = 1000;
    b.s.hessStore = b.subHess.data();
    b.s.funcWork = b.work.data() + 3;
    b.ctx.parIndex = j;
    b.ctx.target = 2.0 * 3.1;  // f = 3.1 at the limit
    const double x0[3] = {0.4, -0.7, 1.3};
    std::memcpy(b.s.x, x0, sizeof x0);
    // The residuals and their difference Jacobian.
    auto resid = [&](const double* x, double* r) {
      tg(x, r);
      r[j] = tf(x) - 3.1;
    };
    double r0[3];
    resid(x0, r0);
    ASSERT_EQ(znlpplcobj(&b.s), 0);
    EXPECT_NEAR(b.s.f, 0.5 * (r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2]), 1e-13);
    for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(b.work[3 + i], r0[i], 1e-14);
    double J[3][3];
    for (int32_t k = 0; k < 3; ++k) {
      double xp[3], xm[3], rp[3], rm[3];
      std::memcpy(xp, x0, sizeof x0);
      std::memcpy(xm, x0, sizeof x0);
      const double h = 1e-6;
      xp[k] += h;
      xm[k] -= h;
      resid(xp, rp);
      resid(xm, rm);
      for (int32_t i = 0; i < 3; ++i) J[i][k] = (rp[i] - rm[i]) / (2 * h);
    }
    ASSERT_EQ(znlpplcgrd(&b.s), 0);
    // M agrees with the Jacobian except in column j below and above row j,
    // where it holds the gradient (M is symmetric).
    const double* M = b.origHess.data();
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t k = 0; k < 3; ++k) {
        if (k == j && i != j) {
          EXPECT_NEAR(M[znlppackpos(i, k)], J[j][i], 1e-7);
        } else {
          EXPECT_NEAR(M[znlppackpos(i, k)], J[i][k], 1e-7) << i << "," << k;
        }
      }
    }
    // The gradient M r: the Jacobian's J'r in every component but j.
    for (int32_t k = 0; k < 3; ++k) {
      double jr = 0, mr = 0;
      for (int32_t i = 0; i < 3; ++i) {
        jr += J[i][k] * r0[i];
        mr += M[znlppackpos(k, i)] * r0[i];
      }
      EXPECT_NEAR(b.s.grad[k], mr, 1e-12);
      if (k != j) {
        EXPECT_NEAR(b.s.grad[k], jr, 1e-6);
      }
    }
    ASSERT_EQ(znlpplches(&b.s), 0);
    for (int32_t a = 0; a < 3; ++a) {
      for (int32_t c = 0; c <= a; ++c) {
        double v = 0;
        for (int32_t i = 0; i < 3; ++i) v += M[znlppackpos(i, a)] * M[znlppackpos(i, c)];
        EXPECT_NEAR(b.subHess[znlppackpos(a, c)], v, 1e-12 * (1 + std::fabs(v)));
      }
    }
    EXPECT_EQ(b.ctx.nFunEval, 1);
    EXPECT_EQ(b.ctx.nGrdEval, 1);
    EXPECT_EQ(b.ctx.nHesEval, 1);
  }
}

// The objective of the limit system counts its evaluations against maxFunc
// and takes a failing main objective as the largest value.
TEST_F(Profile, LimitObjectiveLimitAndFailure) {
  Bench b(3);
  mainCallbacks(b.orig);
  b.orig.cbFun = [](NlpState*) -> int32_t { return 3; };
  b.s.maxFunc = 1;
  b.s.funcWork = b.work.data() + 3;
  EXPECT_EQ(znlpplcobj(&b.s), -3);
  EXPECT_EQ(b.s.f, 1.7976931348623157e308);
  EXPECT_EQ(znlpplcobj(&b.s), -1);
}

// ---- the secant search and the limit system --------------------------------------------

// The profile of f = (x0^2 + (x1 - x0/2)^2) / 2 in x0 is x0^2 / 2: the
// stand-in technique minimizes over x1 exactly, with noise when asked.
// With jump set, the profile jumps over the threshold q where it would
// cross it, so that no re-optimization ever meets it.
double jump = 0.0;
int32_t calls = 0;
int32_t exactTech(NlpState* s) {
  ++calls;
  s->x[1] = 0.5 * s->x[0];
  const double x2 = s->x[0] * s->x[0];
  s->f = 0.5 * x2 + (jump != 0.0 ? (x2 < jump ? -0.5 : 0.5) : 0.0);
  return 1;
}

void smoothBlock(Bench& b, void* f) {
  b.req.workFile = f;
  b.levels({0.1, 0.05}, {0, 1});
  b.ctx.parIndex = 0;
  b.ctx.parSlot = 0;
  b.ctx.side = 1;
  b.ctx.fOpt = 0.0;
  b.ctx.blockStart[0] = 0;
  b.ctx.blockCount[0] = 2;
  // Two trace points below the estimate, profile values 2 x0^2/2 = x0^2.
  const double t[2] = {-1.0, -2.5};
  for (int32_t i = 0; i < 2; ++i) {
    double x[2] = {t[i], 0.5 * t[i]};
    znlpplwrite(b.ctx, f, i, 2, PLREC_OK, 0, -1, t[i], t[i] * t[i], x);
    b.pointX[i] = t[i];
    b.pointF[i] = t[i] * t[i];
    b.pointRec[i] = i;
  }
  znlpplwrite(b.ctx, f, 2, 2, PLREC_PENDING, 0, 1, 0.05, zmissdot(), nullptr);
  b.ctx.nPoints = 3;
  b.ctx.curLevel = 1;
  b.ctx.curSlot = 2;
}

TEST_F(Profile, SecantSearchFindsTheLimitOfASmoothProfile) {
  Bench b(2);
  void* f = openFile();
  smoothBlock(b, f);
  znlptechinstall(NLP_TS_QUANEW10, &exactTech);
  jump = 0.0;
  const int32_t rc = znlpplcsecant(&b.s);
  znlptechinstall(NLP_TS_QUANEW10, nullptr);
  EXPECT_EQ(rc, 0);
  double x[2];
  const NlpPlRecord r = znlpplread(b.ctx, f, 2, 2, x);
  double q = 0;
  ASSERT_EQ(zchi2quant(0.95, 1.0, &q), 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.k, 1);
  EXPECT_NEAR(r.profile, q, 1e-12);
  EXPECT_NEAR(x[0], -std::sqrt(q), 3e-4 * std::sqrt(q));
  EXPECT_NEAR(x[1], 0.5 * x[0], 1e-12);
  EXPECT_EQ(hkWorkFileClose(f, 1), 0);
}

// A re-optimization noisier than the convergence test: the search stops
// after its step limit with a record of result -2.
TEST_F(Profile, SecantSearchStopsOnANoisyProfile) {
  Bench b(2);
  void* f = openFile();
  smoothBlock(b, f);
  znlptechinstall(NLP_TS_QUANEW10, &exactTech);
  ASSERT_EQ(zchi2quant(0.95, 1.0, &jump), 0);
  calls = 0;
  const int32_t rc = znlpplcsecant(&b.s);
  znlptechinstall(NLP_TS_QUANEW10, nullptr);
  jump = 0.0;
  EXPECT_EQ(rc, -2);
  EXPECT_LE(calls, 100);
  const NlpPlRecord r = znlpplread(b.ctx, f, 2, 2, nullptr);
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(hkWorkFileClose(f, 1), 0);
}

// The limit system on the smooth profile with an exact stand-in for its
// technique: one record per wanted level; a block whose wanted count is
// out of step with its levels ends with the log line and 9999.
int32_t solvedTech(NlpState* s) {
  NlpPlWork& ctx = *znlpplwork(*s);
  const double target = ctx.target / 2.0;  // x0^2 / 2 = target / objFactor
  s->x[0] = ctx.side != 0 ? -std::sqrt(2 * target) : std::sqrt(2 * target);
  s->x[1] = 0.5 * s->x[0];
  s->f = 0.0;
  s->maxProjGrad = 0.0;
  s->boundStatus[0] = 0;
  return 3;
}

void systemBench(Bench& b, void* f, int32_t newPoints) {
  b.req.workFile = f;
  b.levels({0.1, 0.05, 0.01}, {1, 0, 1});
  b.ctx.nNewPoints = newPoints;
  b.ctx.parIndex = 0;
  b.ctx.parSlot = 0;
  b.ctx.side = 1;
  b.ctx.fOpt = 0.0;
  b.ctx.subTechnique = TECH_QUANEW10;
  b.ctx.subFunFn = &znlpplcobj;
  b.ctx.subGrdFn = &znlpplcgrd;
  b.ctx.subHesFn = &znlpplches;
  b.ctx.boundLo = -1.7976931348623157e308;
  b.ctx.boundHi = 1.7976931348623157e308;
  b.ctx.blockStart[0] = 0;
  b.ctx.blockCount[0] = 0;
  for (int32_t kk = 0; kk < newPoints; ++kk) {
    znlpplwrite(b.ctx, f, kk, 2, PLREC_PENDING, 0, kk == 0 ? 0 : 2, 0.1, zmissdot(), nullptr);
  }
  b.req.maxInnerIter = 100;
  b.s.funcWork = b.work.data() + 2;
  // The main problem: f = (x0^2 + (x1 - x0/2)^2) / 2.
  b.orig.cbFun = [](NlpState* st) -> int32_t {
    const double d = st->x[1] - 0.5 * st->x[0];
    st->f = 0.5 * (st->x[0] * st->x[0] + d * d);
    return 0;
  };
  b.orig.cbGrd = [](NlpState* st) -> int32_t {
    const double d = st->x[1] - 0.5 * st->x[0];
    st->grad[0] = st->x[0] - 0.5 * d;
    st->grad[1] = d;
    return 0;
  };
  b.orig.cbHes = [](NlpState* st) -> int32_t {
    const double d = st->x[1] - 0.5 * st->x[0];
    st->grad[0] = st->x[0] - 0.5 * d;
    st->grad[1] = d;
    st->hessStore[0] = 1.25;
    st->hessStore[1] = -0.5;
    st->hessStore[2] = 1.0;
    return 0;
  };
}

TEST_F(Profile, LimitSystemRecordsAndItsCounters) {
  {
    Bench b(2);
    void* f = openFile();
    systemBench(b, f, 2);
    znlptechinstall(NLP_TS_QUANEW10, &solvedTech);
    EXPECT_EQ(znlpplc(&b.s), 0);
    znlptechinstall(NLP_TS_QUANEW10, nullptr);
    double q1 = 0, q2 = 0, x[2];
    zchi2quant(0.9, 1.0, &q1);
    zchi2quant(0.99, 1.0, &q2);
    NlpPlRecord r = znlpplread(b.ctx, f, 0, 2, x);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.k, 0);
    EXPECT_NEAR(x[0], -std::sqrt(q1), 1e-12);
    r = znlpplread(b.ctx, f, 1, 2, x);
    EXPECT_EQ(r.k, 2);
    EXPECT_NEAR(x[0], -std::sqrt(q2), 1e-12);
    // x and the bounds of the parameter come back.
    EXPECT_EQ(b.s.x[0], 0.0);
    EXPECT_EQ(b.s.lowerBound[0], -1.7976931348623157e308);
    EXPECT_EQ(b.s.upperBound[0], 1.7976931348623157e308);
    EXPECT_EQ(hkWorkFileClose(f, 1), 0);
  }
  for (int32_t newPoints : {1, 3}) {
    Bench b(2);
    void* f = openFile();
    systemBench(b, f, newPoints);
    znlptechinstall(NLP_TS_QUANEW10, &solvedTech);
    EXPECT_EQ(abortCode([&] { znlpplc(&b.s); }), 9999) << newPoints;
    znlptechinstall(NLP_TS_QUANEW10, nullptr);
    EXPECT_NE(log().find(newPoints == 1 ? "PLC: Bad jpnt=2 mpnt=1" : "PLC: Not Equal: Bad jpnt=2 not equal to mpnt=3"),
              std::string::npos)
        << log();
    EXPECT_EQ(hkWorkFileClose(f, 1), 0);
  }
}

// When the system is solved at the first level only, the search tries the
// midpoints (alpha + prev) / 2 until the gap is at most 0.01, then leaves
// the level's record pending.
std::vector<double> targets;
double solvableTo = 0.0;  // the largest threshold the stand-in solves
int32_t limitedTech(NlpState* s) {
  NlpPlWork& ctx = *znlpplwork(*s);
  targets.push_back(ctx.target);
  if (ctx.target > solvableTo) {
    s->f = 1.0;
    s->maxProjGrad = 1.0;
    s->boundStatus[0] = 0;  // failed inside the bounds
    return 6;
  }
  return solvedTech(s);
}

TEST_F(Profile, LimitSystemTriesLevelMidpoints) {
  Bench b(2);
  void* f = openFile();
  systemBench(b, f, 2);
  b.levels({0.5, 0.1}, {1, 1});
  for (int32_t kk = 0; kk < 2; ++kk) znlpplwrite(b.ctx, f, kk, 2, PLREC_PENDING, 0, kk, b.alphaVal[kk], zmissdot(), nullptr);
  auto thr = [](double a) {
    double q = 0;
    zchi2quant(1.0 - a, 1.0, &q);
    return q;
  };
  solvableTo = thr(0.3) + 1e-9;
  targets.clear();
  znlptechinstall(NLP_TS_QUANEW10, &limitedTech);
  EXPECT_EQ(znlpplc(&b.s), 0);
  znlptechinstall(NLP_TS_QUANEW10, nullptr);
  const double want[] = {0.5, 0.1, 0.3, 0.1, 0.2, 0.25, 0.275, 0.2875, 0.29375};
  ASSERT_EQ(targets.size(), std::size(want));
  for (size_t i = 0; i < targets.size(); ++i) EXPECT_NEAR(targets[i], thr(want[i]), 1e-9) << i;
  EXPECT_EQ(znlpplread(b.ctx, f, 0, 2, nullptr).status, 0);
  EXPECT_EQ(znlpplread(b.ctx, f, 1, 2, nullptr).status, PLREC_PENDING);
  EXPECT_EQ(hkWorkFileClose(f, 1), 0);
}

// The feasible start runs only for a problem with bounds or linear rows.
TEST_F(Profile, ReoptimizationSkipsTheFeasibleStartWithoutBounds) {
  for (int32_t bounds : {0, 1}) {
    Bench b(2);
    b.s.hasBounds = bounds;
    b.w3.assign(2, 77.0);
    b.x = {0.5, 0.25};
    b.s.x = b.x.data();
    znlptechinstall(NLP_TS_QUANEW10, &exactTech);
    EXPECT_EQ(znlpplfeas(&b.s, 1, 0, -1.0), 1);
    znlptechinstall(NLP_TS_QUANEW10, nullptr);
    EXPECT_EQ(b.w3[0], bounds != 0 ? -1.0 : 77.0);
    EXPECT_EQ(b.s.boundStatus[0], 2);
    EXPECT_EQ(b.s.lowerBound[0], -1.0);
    EXPECT_EQ(b.s.upperBound[0], -1.0);
    EXPECT_EQ(b.s.x[1], -0.5);
  }
  // A technique code without a routine here: 280 and -2, nothing run.
  Bench b(2);
  b.s.technique = TECH_NMSIMP;
  calls = 0;
  EXPECT_EQ(znlpplfeas(&b.s, 1, 0, -1.0), -2);
  EXPECT_EQ(calls, 0);
  EXPECT_NE(log().find("549-280"), std::string::npos) << log();
}

// ---- rows and tables --------------------------------------------------------------------

// A limit that ended at the parameter's bound (result -1) is missing in
// the rows and prints the bound in the table.
TEST_F(Profile, BoundLimitMissingInRowsBoundInTable) {
  Bench b(1);
  void* f = openFile();
  b.req.workFile = f;
  b.levels({0.05}, {1});
  b.ctx.blockStart[0] = 0;
  b.ctx.blockCount[0] = 0;
  b.ctx.blockStart[1] = 1;
  b.ctx.blockCount[1] = 0;
  double lim[1] = {-0.75}, bound[1] = {2.0};
  znlpplwrite(b.ctx, f, 0, 1, PLREC_OK, 0, 0, 0.05, 4.8, lim);
  znlpplwrite(b.ctx, f, 1, 1, -1, 0, 0, 0.05, 4.8, bound);
  znlpplcibound(&b.s, 2);
  ASSERT_GE(b.rows.size(), 2u);
  EXPECT_EQ(b.rows[0].side, 3);
  EXPECT_EQ(b.rows[0].v[0], -0.75);
  EXPECT_EQ(b.rows[1].side, 4);
  EXPECT_TRUE(isMissing(b.rows[1].v[0]));
  Recorder r;
  b.s.outputManager = &r.manager;
  znlpplcitab(&b.s, 2);
  std::string row;
  for (const Call& c : r.calls) {
    if (c.op == 329) row = c.row;
  }
  EXPECT_EQ(row, "Number=1 Estimate=0 Alpha=0.05 LowerPLI=-0.75 UpperPLI=2 ");
  EXPECT_EQ(hkWorkFileClose(f, 1), 0);
}



TEST_F(Profile, WaldRowsAndTableWithAMissingLevel) {
  Bench b(2);
  double x[2] = {1.0, -2.0};
  std::memcpy(b.s.x, x, sizeof x);
  b.se = {0.5, 0.25};
  b.s.stdErr = b.se.data();
  double alphas[2] = {0.1, zmissdot()};
  b.req.alphas = alphas;
  b.req.alphaCount = 2;
  b.ctx.fOpt = 10.0;
  Recorder r;
  b.s.outputManager = &r.manager;
  znlpplcibound(&b.s, 1);
  ASSERT_EQ(b.rows.size(), 4u);
  const double z = znormquant(0.95);
  double q = 0;
  zchi2quant(0.9, 1.0, &q);
  EXPECT_EQ(b.rows[0].code, -12);
  EXPECT_EQ(b.rows[0].side, 1);
  EXPECT_EQ(b.rows[0].conTol, 0.1);
  EXPECT_NEAR(b.rows[0].sinkValue, (10.0 + q) / 2.0, 1e-14);
  EXPECT_NEAR(b.rows[0].v[0], 1.0 - z * 0.5, 1e-15);
  EXPECT_NEAR(b.rows[1].v[1], -2.0 + z * 0.25, 1e-15);
  // The missing level: both rows all missing, its threshold missing.
  for (int32_t i = 2; i < 4; ++i) {
    EXPECT_EQ(b.rows[i].side, i - 1);
    EXPECT_TRUE(isMissing(b.rows[i].conTol));
    EXPECT_TRUE(isMissing(b.rows[i].sinkValue));
    for (double v : b.rows[i].v) EXPECT_TRUE(isMissing(v));
  }
  znlpplcitab(&b.s, 1);
  std::vector<std::string> got;
  for (const Call& c : r.calls) {
    if (c.op == 329) got.push_back(c.row);
  }
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1], "Number=1 Estimate=. Alpha=. LowerWald=. UpperWald=. ");
  EXPECT_NE(got[2].find("Number=2 Estimate=-2 Alpha=0.1 "), std::string::npos) << got[2];
  // Without standard errors: no rows and no table.
  b.rows.clear();
  r.calls.clear();
  b.s.stdErr = nullptr;
  znlpplcibound(&b.s, 1);
  znlpplcitab(&b.s, 1);
  EXPECT_TRUE(b.rows.empty());
  EXPECT_TRUE(r.calls.empty());
}

// A corpus of bad work files under the rows and the tables: each ends the
// step with its code, and a level out of range is a missing limit.
TEST_F(Profile, BadWorkFiles) {
  struct Case {
    const char* name;
    int32_t j, k, records;  // the limit record's parameter and level; records written
    int32_t rowsCode, tableCode;
    const char* rowsLog;
    const char* tableLog;
  };
  const Case cases[] = {
      {"truncated", 0, 0, 1, 1020, 1020, "", ""},
      {"another parameter", 1, 0, 4, 9999, 9999, " Bad k=1 kk=0 ij=0 ind=0 ierr=0", " Bad lower: ii=0 k=0 kk=0 ierr=0"},
      {"level out of range", 0, 5, 4, 9999, 0, " Bad k=0 kk=0 ij=0 ind=5 ierr=0", ""},
  };
  for (const Case& c : cases) {
    Bench b(1);
    void* f = openFile();
    b.req.workFile = f;
    b.req.paramCount = 1;
    b.levels({0.05}, {1});
    b.ctx.blockStart[0] = 0;
    b.ctx.blockCount[0] = 1;
    b.ctx.blockStart[1] = 2;
    b.ctx.blockCount[1] = 1;
    b.ctx.fOpt = 1.0;
    double x[1] = {0.25};
    b.xOpt[0] = 0.25;
    // Block 0: a trace point, then the limit; block 1 the same.
    znlpplwrite(b.ctx, f, 0, 1, PLREC_OK, 0, -1, 0.1, 2.0, x);
    if (c.records > 1) {
      znlpplwrite(b.ctx, f, 1, 1, PLREC_OK, c.j, c.k, 0.05, 4.8, x);
      znlpplwrite(b.ctx, f, 2, 1, PLREC_OK, 0, -1, 0.4, 2.0, x);
      znlpplwrite(b.ctx, f, 3, 1, PLREC_OK, 0, 0, 0.05, 4.8, x);
    }
    const size_t logBefore = log().size();
    EXPECT_EQ(abortCode([&] { znlpplcibound(&b.s, 2); }), c.rowsCode) << c.name;
    EXPECT_NE(log().find(c.rowsLog, logBefore), std::string::npos) << c.name << log();
    Recorder r;
    b.s.outputManager = &r.manager;
    const size_t logTable = log().size();
    EXPECT_EQ(abortCode([&] { znlpplcitab(&b.s, 2); }), c.tableCode) << c.name;
    EXPECT_NE(log().find(c.tableLog, logTable), std::string::npos) << c.name << log();
    if (c.tableCode == 0) {
      std::string row;
      for (const Call& call : r.calls) {
        if (call.op == 329) row = call.row;
      }
      EXPECT_EQ(row, "Number=1 Estimate=0 Alpha=0.05 LowerPLI=. UpperPLI=0.25 ") << c.name;
    }
    hkWorkFileClose(f, 1);
  }
}

}  // namespace
