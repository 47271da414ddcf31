// The optimization module's entry, its records and the set-up of a call:
// options, parameters, termination criteria and constraints, checked field
// by field; the call's owner on every exit.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "core/step/service_vector.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "host/unwind.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/calls/nlpargs.h"
#include "nlp/calls/nlpcall.h"
#include "nlp/calls/nlpconstraints.h"
#include "nlp/calls/nlpdrivers.h"
#include "nlp/calls/nlpframes.h"
#include "nlp/calls/nlpoptions.h"
#include "nlp/calls/nlpwork.h"
#include "nlp/nlpmodule.h"
#include "platform/files/libraries.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/objects.h"
#include "platform/output/output.h"
#include "protocol/rc.h"
#include "support/zmodanswer.h"
#include "test_core_fixture.h"

namespace {

// Stands for "no bound": missing entries of a constraint matrix come back as -kBig below and kBig
// above, and an upper bound given as kBig is not counted as a constraint.
constexpr double kBig = 1.7976931348623157e308;

// ---- the quadratic objective's gradient ---------------------------------------

// g = sign lin + G x with packed G, as its definition adds it: row i adds
// its elements before the diagonal to g_i in order and G_ij x_i to each
// earlier g_j, then its diagonal term.
TEST(NlpQuadratic, GradientAddsInRowOrderBitForBit) {
  const int n = 37;
  // The packed lower triangle of 37 parameters holds 37 * 38 / 2 = 703 elements. grad starts at
  // 7.0, so a routine that added to the old contents instead of overwriting them would fail.
  std::vector<double> G(n * (n + 1) / 2), x(n), lin(n), grad(n, 7.0);
  // Magnitudes near 1e3 and 1e-2 are mixed on purpose: with terms so unequal, adding them in
  // another order changes the last bits of the sums, which the byte comparison then shows.
  for (size_t k = 0; k < G.size(); ++k) G[k] = std::sin(0.7 * k + 0.3) * (k % 3 == 0 ? 1e3 : 1e-2);
  for (int i = 0; i < n; ++i) {
    x[i] = std::cos(1.1 * i) * (i % 4 == 0 ? 1e-5 : 3.0);
    lin[i] = std::sin(2.3 * i);
  }
  for (int maximize : {0, 1}) {
    NlpState s{};
    s.n = n;
    s.x = x.data();
    s.grad = grad.data();
    s.hessStore = G.data();
    // The linear term reaches the gradient routine through nlcWork1, and quaLinear tells it that
    // the term is there.
    s.nlcWork1 = lin.data();
    s.hessKind = HESS_PACKED;
    s.quaLinear = 1;
    s.maximize = maximize;
    ASSERT_EQ(znlpcbquag(&s), 0);
    std::vector<double> want(n);
    // Maximizing flips the sign of the linear term here and nowhere else: the products with G
    // below are added unchanged in both passes.
    for (int i = 0; i < n; ++i) want[i] = (maximize != 0 ? -1.0 : 1.0) * lin[i];
    for (int i = 0; i < n; ++i) {
      // Row i of the packed triangle starts at element i(i+1)/2, so row 2 starts at 3 and its
      // diagonal is row[2], element 5.
      const double* row = G.data() + i * (i + 1) / 2;
      for (int j = 0; j < i; ++j) {
        want[i] += row[j] * x[j];
        // The symmetric half is added while row i is still being walked, so g_j receives its later
        // terms in rising order of i. Two separate passes would give the same sum on paper but not
        // the same bits.
        want[j] += row[j] * x[i];
      }
      want[i] += row[i] * x[i];
    }
    // Compares the bytes, which is stricter than comparing values: 0.0 and -0.0 would be equal as
    // doubles but differ here.
    EXPECT_EQ(std::memcmp(grad.data(), want.data(), 8 * n), 0) << maximize;
  }
}

// ---- the entry -------------------------------------------------------------

// A pool that counts its blocks and can refuse them.
struct CountingPool : HkPool {
  // Counts requests, refused ones too, so a count of 0 proves that the pool was not even asked.
  int allocs = 0;
  bool refuse = false;
  std::vector<void*> blocks;
  static void* alloc(HkPool* p, uint64_t size, uint32_t) {
    auto* self = static_cast<CountingPool*>(p);
    ++self->allocs;
    if (self->refuse) return nullptr;
    // Blocks come zeroed and are remembered, because the destructor is what gives them back.
    void* b = std::calloc(1, size);
    self->blocks.push_back(b);
    return b;
  }
  // Does nothing, so a block stays readable until the pool itself is destroyed, and a free by the
  // host cannot clash with the destructor's.
  static void free(HkPool*, void*, int64_t, uint32_t) {}
  static constexpr HkPoolEntries kEntries = {&alloc, &free};
  // The host calls a pool through its entry table, so the derived pool becomes usable once this
  // pointer is set; alloc then casts the HkPool back to reach the counters.
  CountingPool() { entries = &kEntries; }
  ~CountingPool() {
    for (void* b : blocks) std::free(b);
  }
};

// Puts a counting pool in place of the host's answer pool for one test. The saved pointer must be
// back before the base class tears the host down, because pool_ dies with the fixture and the host
// block would otherwise point at a dead object.
class NlpEntry : public HostStep {
 protected:
  void SetUp() override {
    HostStep::SetUp();
    saved_ = zhostblock->answerPool;
    zhostblock->answerPool = &pool_;
  }
  void TearDown() override {
    zhostblock->answerPool = saved_;
    HostStep::TearDown();
  }
  CountingPool pool_;
  HkPool* saved_ = nullptr;
};

TEST_F(NlpEntry, DescribesThirteenCallsWithTheirTypeBits) {
  auto* a = static_cast<FuncTableAnswer*>(znlphandler(MH_DESCRIBE));
  ASSERT_NE(a, nullptr);
  // Must hold before the loop below, which indexes the answer's table with the fixed range 0 to
  // 12.
  ASSERT_EQ(a->count, 13u);
  struct Row {
    const char* name;
    uint16_t minArgs, maxArgs;
    uint32_t bits;
  };
  // The order of these rows is part of the contract: the callback answer carries its functions in
  // the same order, so entry k here and callback k must be the same call.
  const Row rows[] = {{"NLPFDD", 2, 4, 0x44A},      {"NLPFEA", 2, 3, 0x49},        {"NLPQUA", 2, 8, 0x289249},
                      {"NLPNMS", 2, 8, 0x48924A},   {"NLPVMC", 2, 10, 0x1248924A}, {"NLPCG", 2, 8, 0x48924A},
                      {"NLPQN", 2, 10, 0x1248924A}, {"NLPDD", 2, 8, 0x48924A},     {"NLPTR", 2, 9, 0x248924A},
                      {"NLPNRA", 2, 9, 0x248924A},  {"NLPNRR", 2, 9, 0x248924A},   {"NLPLM", 3, 8, 0x48924A},
                      {"NLPHQN", 3, 8, 0x48924A}};
  for (int k = 0; k < 13; ++k) {
    const FuncDesc& d = a->table[k];
    SCOPED_TRACE(rows[k].name);
    EXPECT_STREQ(d.name, rows[k].name);
    EXPECT_EQ(d.minArgs, rows[k].minArgs);
    EXPECT_EQ(d.maxArgs, rows[k].maxArgs);
    EXPECT_EQ(d.letter, 0x49u);
    EXPECT_EQ(d.kind, static_cast<uint32_t>(FD_SUBROUTINE));
    EXPECT_EQ(d.argTypes, rows[k].bits);
  }
}

TEST_F(NlpEntry, CallbacksInTableOrderAfterTheFirstWord) {
  auto* a = static_cast<CallbackAnswer*>(znlphandler(MH_CALLBACKS));
  ASSERT_NE(a, nullptr);
  ModuleFn got[13];
  // The function pointers start 8 bytes into the answer. Copying them out by bytes avoids relying
  // on the answer's declared layout.
  std::memcpy(got, reinterpret_cast<char*>(a) + 8, sizeof got);
  // Shows just that the slots are filled; that each one runs the right call is checked by
  // CallbacksRunTheirCallsInTableOrder, which needs the core's services.
  for (int k = 0; k < 13; ++k) EXPECT_NE(got[k], nullptr) << k;
  // The first word and the 13 pointers come from a single block.
  EXPECT_EQ(pool_.allocs, 1);
}

// The call's own abort ends the call alone, with its message; any other
// abort ends the step. The flags the call's arithmetic left go with it.
int32_t abortInternal(ValueDesc**, int32_t*) { znlpabort(HK_END_INTERNAL); }
int32_t abortWorkFile(ValueDesc**, int32_t*) { znlpabort(HK_END_WORK_IO); }
// Uses the same end code as abortInternal but goes to hkAbort directly, so the guard cannot decide
// by the end code: it has to know that the abort was raised through znlpabort.
int32_t abortOther(ValueDesc**, int32_t*) { hkAbort(HK_END_INTERNAL, 0); }
int32_t overflowLeft(ValueDesc**, int32_t*) {
  // volatile keeps the product from being folded at compile time; 1e308 * 10 must overflow at run
  // time to raise the floating-point flag.
  volatile double big = 1e308;
  big = big * 10.0;
  return RC_OK;
}

TEST_F(NlpEntry, GuardEndsTheCallAtItsOwnAbortOnly) {
  // The code is shared global state, so it is cleared before the first call; a leftover from
  // another test could make a foreign abort look like the call's own.
  znlpabortcode = 0;
  hkLogSink().captureStart();
  int32_t nargs = 0;
  EXPECT_EQ(znlpguardcall(&abortInternal, "NLPTR", nullptr, &nargs), RC_MSGISSUED);
  EXPECT_NE(log().find("ERROR 179-633: NLPTR stopped at a failed internal check (code 9999)"), std::string::npos)
      << log();
  EXPECT_EQ(znlpguardcall(&abortWorkFile, "NLPLM", nullptr, &nargs), RC_MSGISSUED);
  EXPECT_NE(log().find("ERROR 179-634: NLPLM could not write or read its scratch file"), std::string::npos)
      << log();
  // After a handled abort the guard has cleared the code again. If it stayed set, the step abort
  // raised next could be mistaken for the call's own and swallowed.
  EXPECT_EQ(znlpabortcode, 0);
  try {
    znlpguardcall(&abortOther, "NLPQN", nullptr, &nargs);
    // Reached only when the guard returned normally, that is, when it took an abort that it had to
    // pass on.
    ADD_FAILURE() << "the step's abort was taken";
  } catch (const HkStepAbort& e) {
    EXPECT_EQ(e.endCode(), HK_END_INTERNAL);
  }
  // Starts from no flags, so the overflow check below speaks of this one call and not of
  // arithmetic done earlier.
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(znlpguardcall(&overflowLeft, "NLPCG", nullptr, &nargs), RC_OK);
  EXPECT_EQ(std::fetestexcept(FE_OVERFLOW), 0);
}

TEST_F(NlpEntry, OtherRequestsAllocateNothing) {
  // A null answer means that the request is not one the module serves. It is kept apart from a
  // lack of memory, which ends the step instead of returning null.
  for (int32_t r : {0, 3, -1, 147}) EXPECT_EQ(znlphandler(r), nullptr) << r;
  // Both tables are null here, so an unserved request has to be turned away before either is read.
  EXPECT_EQ(zmodanswer(5, 13, nullptr, nullptr), nullptr);
  EXPECT_EQ(pool_.allocs, 0);
}

TEST_F(NlpEntry, RefusedAnswerEndsTheStep) {
  pool_.refuse = true;
  // Both requests that build an answer are tried, because each makes its own allocation and must
  // check it.
  for (int32_t r : {MH_DESCRIBE, MH_CALLBACKS}) {
    try {
      znlphandler(r);
      ADD_FAILURE() << "no abort for request " << r;
    } catch (const HkStepAbort& e) {
      EXPECT_EQ(e.endCode(), 1016);
    }
  }
}

// ---- options, parameters, termination ---------------------------------------------

struct Records {
  // s.problem points at the p beside it, and p points into the three vectors. A copied Records
  // would still refer to the original's members, so the tests build each one in place.
  NlpState s{};
  NlpProblem p{};
  std::vector<double> opt, par, tc;
  Records(int32_t technique, std::vector<double> o, std::vector<double> pa = {}, std::vector<double> t = {})
      : opt(std::move(o)), par(std::move(pa)), tc(std::move(t)) {
    s.problem = &p;
    s.technique = technique;
    s.n = 2;
    // An empty list stands for an argument that was not given: a null pointer with length 0. It is
    // set explicitly because data() of an empty vector need not be null.
    p.optData = opt.empty() ? nullptr : opt.data();
    p.optLen = static_cast<int32_t>(opt.size());
    p.parData = par.empty() ? nullptr : par.data();
    p.parLen = static_cast<int32_t>(par.size());
    p.tcData = tc.empty() ? nullptr : tc.data();
    p.tcLen = static_cast<int32_t>(tc.size());
  }
};

// The missing value. In an option or parameter list it means "keep the default", which lets a case
// reach a later position without setting the earlier ones.
const double M = zmissdot();

TEST(NlpOptions, OptPositionsByForm) {
  // Nelder-Mead reads only positions 1, 2, 10 and 11.
  Records nms(TECH_NMSIMP, {0, 3, 1, 1, 1, 1, 1, 1, 1, 2, 1});
  znlpsetopt(&nms.s, 0);
  // Position 2 is 3 and is stored as 4: a positive print level is raised by one, while 0 stays 0.
  EXPECT_EQ(nms.s.printLevel, 4.0);
  EXPECT_EQ(nms.s.nNonlinear, 2);
  EXPECT_EQ(nms.s.nNonlinearEq, 1);
  // Positions 3 to 9 were given as 1, so a 0 in these fields shows that form 0 left them unread.
  EXPECT_EQ(nms.s.scaling, 0);
  EXPECT_EQ(nms.s.update, 0);
  EXPECT_EQ(nms.s.wantHessian, 0);
  EXPECT_EQ(nms.s.fdFlags, 0);
  EXPECT_EQ(nms.s.maximize, 0);

  struct Case {
    const char* what;
    int32_t technique, form;
    std::vector<double> opt;
    int32_t maximize, update, lineSearch, variant, m;
    double print;
  };
  // By list index, opt[0] is the sense (or m for least squares), opt[1] the print level, opt[3]
  // the update, opt[4] the line search and opt[5] the variant. A value of 0 keeps the default, as
  // a missing one does. The value is tested before it is cut to an integer, so 0.5 counts as given
  // and then becomes 0. The bound on 1e300 must come before the conversion, since converting a
  // double outside the integer's range is undefined.
  const Case cases[] = {
      {"defaults, general", TECH_QUANEW10, 1, {}, 0, 1, 2, 2, 0, 0.0},
      {"defaults, least squares", TECH_LEVMAR, 2, {}, 0, 1, 12, 2, 0, 0.0},
      {"any nonzero sense maximizes", TECH_QUANEW10, 1, {-0.25}, 1, 1, 2, 2, 0, 0.0},
      {"a missing element keeps its default", TECH_QUANEW10, 1, {M, M, M, M}, 0, 1, 2, 2, 0, 0.0},
      {"print level keeps its fraction", TECH_QUANEW10, 1, {0, 1.5}, 0, 1, 2, 2, 0, 2.5},
      {"print level at most 9", TECH_QUANEW10, 1, {0, 20}, 0, 1, 2, 2, 0, 9.0},
      {"0.5 passes the positive test and stores 0", TECH_QUANEW10, 1, {0, 0, 0, 0.5, 0.5, 0.5}, 0, 0, 0, 0, 0, 0.0},
      {"variant at most 2", TECH_QUANEW10, 1, {0, 0, 0, 0, 7, 9}, 0, 1, 7, 2, 0, 0.0},
      {"update above 4 becomes 1; 1e300 clamps first", TECH_CONGRA, 1, {0, 0, 0, 1e300}, 0, 1, 2, 2, 0, 0.0},
      {"CONGRA keeps update 3", TECH_CONGRA, 1, {0, 0, 0, 3}, 0, 3, 2, 2, 0, 0.0},
      {"DBLDOG: update above 2 becomes 1", TECH_DBLDOG, 1, {0, 0, 0, 3}, 0, 1, 2, 2, 0, 0.0},
      {"HYQUAN: update above 2 becomes 1", TECH_HYQUAN, 2, {3, 0, 0, 4}, 0, 1, 12, 2, 3, 0.0},
      {"least squares: opt[1] is m, negative too", TECH_LEVMAR, 2, {-4}, 0, 1, 12, 2, -4, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records r(c.technique, c.opt);
    // The form numbers belong to each set-up routine: form 2 is least squares here, while
    // znlpsetpar and znlpsettc below use 2 for NLP's quasi-Newton calls.
    znlpsetopt(&r.s, c.form);
    EXPECT_EQ(r.s.maximize, c.maximize);
    EXPECT_EQ(r.s.update, c.update);
    EXPECT_EQ(r.s.lineSearch, c.lineSearch);
    EXPECT_EQ(r.s.variant, c.variant);
    EXPECT_EQ(r.s.m, c.m);
    EXPECT_EQ(r.s.printLevel, c.print);
  }
  Records lm(TECH_LEVMAR, {2});
  znlpsetopt(&lm.s, 2);
  // Without a scaling option this least-squares call gets 1, where the simplex call above stayed
  // at 0.
  EXPECT_EQ(lm.s.scaling, 1);
}

TEST(NlpOptions, DifferenceDigitAndIntervalMode) {
  struct Case {
    double d;
    int32_t nnlc;
    uint16_t grd;
    int32_t digit, mode;
  };
  // The last decimal digit goes to fdFlags with its sign, so -15 gives -5. The tens digit selects
  // the mode, and behaves like two bits: 1 is dropped when a gradient is given, 2 when there are
  // no nonlinear constraints. So 31 gives 1 without constraints, 2 with constraints and a
  // gradient, and 3 with constraints alone. Negative values and a tens digit of 4 give mode 0.
  const Case cases[] = {
      {23, 0, 0, 3, 0}, {23, 1, 0, 3, 2}, {31, 0, 0, 1, 1}, {31, 1, 1, 1, 2},
      {31, 1, 0, 1, 3}, {-5, 0, 0, -5, 0}, {-15, 1, 0, -5, 0}, {47, 1, 0, 7, 0},
      {0, 1, 0, 0, 0}, {12, 1, 0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    // The digit pair is position 8 and the count of nonlinear constraints position 10; the mode
    // depends on both.
    Records r(TECH_QUANEW10, {0, 0, 0, 0, 0, 0, 0, c.d, 0, static_cast<double>(c.nnlc)});
    // Has to be set before the options are read, because the interval mode is settled there and
    // depends on it.
    r.p.grdGiven = c.grd;
    znlpsetopt(&r.s, 1);
    EXPECT_EQ(r.s.fdFlags, c.digit);
    EXPECT_EQ(r.s.fdIntervalMode, c.mode);
  }
  // The triplet count goes to the problem, except for NLPQUA's own.
  Records t(TECH_TRUREG, {0, 0, 0, 0, 0, 0, 0, 0, 12});
  znlpsetopt(&t.s, 1);
  EXPECT_EQ(t.p.nTriplets, 12);
  Records q(TECH_QUADAS, {0, 0, 0, 0, 0, 0, 0, 0, 12});
  // A count already in the problem, as NLPQUA would have it from its own input; the 12 in the
  // options must not replace it.
  q.p.nTriplets = 5;
  znlpsetopt(&q.s, 1);
  EXPECT_EQ(q.p.nTriplets, 5);
}

TEST(NlpOptions, ParDefaultsDigitsAndClamps) {
  struct Case {
    const char* what;
    int32_t technique, form, update;
    std::vector<double> par;
    double par3, par5, lsPrec, digitsF, techLimit;
  };
  const double D = NLP_DOUBLE_DIGITS;
  // List index 2 is par3, 4 is par5, 5 the line search precision and 7 the digits. A digits value
  // of 0 counts as not given, yet 0 for par3 is taken and raised to the floor. The default
  // precision depends on technique and update: 0.4 for TECH_QUANEW becomes 0.06 with update 2, and
  // a given 0.2 wins over either.
  const Case cases[] = {
      {"defaults, general", TECH_QUANEW, 2, 1, {}, 1e-8, 1e-8, 0.4, D, 2147483647.0},
      {"update 2", TECH_QUANEW, 2, 2, {}, 1e-8, 1e-8, 0.06, D, 2147483647.0},
      {"CONGRA", TECH_CONGRA, 1, 1, {}, 1e-8, 1e-8, 0.1, D, 0.0},
      {"NEWRAP", TECH_NEWRAP, 4, 1, {}, 1e-8, 1e-8, 0.9, D, 2147483647.0},
      {"HYQUAN", TECH_HYQUAN, 3, 1, {}, 1e-8, 1e-8, 0.1, D, 2147483647.0},
      {"HYQUAN update 2", TECH_HYQUAN, 3, 2, {}, 1e-8, 1e-8, 0.06, D, 2147483647.0},
      {"LEVMAR", TECH_LEVMAR, 3, 1, {}, 1e-8, 1e-8, 0.4, D, 40.0},
      {"digits 40 clamp", TECH_QUANEW, 2, 1, {M, M, M, M, M, M, M, 40}, 1e-8, 1e-8, 0.4, 31.307119549054043, 2147483647.0},
      {"digits 0 is not given", TECH_QUANEW, 2, 1, {M, M, M, M, M, M, M, 0}, 1e-8, 1e-8, 0.4, D, 2147483647.0},
      {"digits 0.5 clamp to 1", TECH_QUANEW, 2, 1, {M, M, M, M, M, M, M, 0.5}, 1e-8, 1e-8, 0.4, 1.0, 2147483647.0},
      {"par5 0.5 clamps to 0.1, par3 0 to the floor", TECH_QUANEW, 2, 1, {M, M, 0, M, 0.5, 0.2}, 2.2250738585072014e-304, 0.1, 0.2, D, 2147483647.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records r(c.technique, {}, c.par);
    // The default line search precision is chosen by the update, so a caller has to read the
    // options before the parameters.
    r.s.update = c.update;
    znlpsetpar(&r.s, c.form);
    EXPECT_EQ(r.s.par3, c.par3);
    EXPECT_EQ(r.s.par5, c.par5);
    EXPECT_EQ(r.s.lsPrec, c.lsPrec);
    EXPECT_EQ(r.s.digitsF, c.digitsF);
    // Stays at the default in each case, even when the digits are given as 40 or 0.5: that element
    // changes digitsF alone.
    EXPECT_EQ(r.s.digitsC, D);
    EXPECT_EQ(r.s.techLimit, c.techLimit);
    EXPECT_EQ(r.s.par1, 1e-8);
    // These have no default of their own and stay missing, so code that uses them must test for
    // that first.
    EXPECT_TRUE(std::isnan(r.s.par4) && std::isnan(r.s.par7) && std::isnan(r.s.par10));
  }
  // Nelder-Mead reads four positions; par2 defaults by the constraints.
  Records nms(TECH_NMSIMP, {}, {1, 2, 3, 4, 0.05, 0.3, 5, 9});
  znlpsetpar(&nms.s, 0);
  EXPECT_EQ(nms.s.par1, 1);
  EXPECT_EQ(nms.s.par4, 4);
  // 0.05 would have been an acceptable par5, and 9 an acceptable digits value; both keep their
  // defaults because they lie past the fourth position.
  EXPECT_EQ(nms.s.par5, 1e-8);
  EXPECT_EQ(nms.s.digitsF, D);
  Records nlc(TECH_NMSIMP, {});
  // The constraint flag has to be known before the parameters are read, since it decides the
  // default of par2.
  nlc.s.hasNonlinear = 1;
  znlpsetpar(&nlc.s, 0);
  EXPECT_EQ(nlc.s.par2, 0.5);
}

TEST(NlpOptions, TerminationDefaultsAndPositions) {
  Records r(TECH_NMSIMP, {}, {}, {});
  // Needed before the criteria are read: the default fConv is 10 to the power of -digitsF.
  r.s.digitsF = NLP_DOUBLE_DIGITS;
  znlpsettc(&r.s, 0);
  EXPECT_EQ(r.s.maxIter, 1000);
  EXPECT_EQ(r.s.maxFunc, 3000);
  // The magnitude is about the square root of kBig. The sign follows the sense: a minimizing call
  // gets the negative value, the maximizing one further down the positive, so the default lies far
  // beyond ordinary objective values.
  EXPECT_EQ(r.s.absConv, -1.3407807929942596e154);
  EXPECT_EQ(r.s.xConv, 1e-8);
  EXPECT_EQ(r.s.absXConv, 1e-8);
  EXPECT_EQ(r.s.fConv2, 1e-6);
  // Compared with a tolerance because the default is a computed power and its last bits may
  // differ.
  EXPECT_NEAR(r.s.fConv, std::pow(10.0, -NLP_DOUBLE_DIGITS), 1e-28);

  // Nelder-Mead with tc of 20: positions 1 to 10 and 20.
  std::vector<double> tc20;
  // Each element equals its own position, so a field's value tells which position filled it.
  for (int k = 1; k <= 20; ++k) tc20.push_back(k);
  Records nms(TECH_NMSIMP, {}, {}, tc20);
  nms.s.digitsF = NLP_DOUBLE_DIGITS;
  nms.s.hasNonlinear = 1;
  znlpsettc(&nms.s, 0);
  // The simplex uses no gradient, so its positions 4 to 10 go straight to the function and
  // parameter criteria, while the general order further down has three gradient criteria at 4 to
  // 6.
  const double want[] = {nms.s.maxIter, nms.s.maxFunc, nms.s.absConv, nms.s.fConv, nms.s.fConv2,
                         nms.s.absFConv, nms.s.fScaleMin, nms.s.xConv, nms.s.absXConv, nms.s.xScaleMin};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(want[k], k + 1) << k;
  // Position 20 is read because the list is long enough to hold it; the 14-element list below
  // leaves the field at 0.
  EXPECT_EQ(nms.s.tc20, 20);
  EXPECT_EQ(nms.s.gConv, 0);

  // General calls: positions 1 to 13; 14 to 19 are never read.
  std::vector<double> tc14;
  // Values from 101 on again show their position and cannot be confused with the defaults.
  for (int k = 1; k <= 14; ++k) tc14.push_back(100 + k);
  Records g(TECH_QUANEW, {}, {}, tc14);
  g.s.digitsF = NLP_DOUBLE_DIGITS;
  g.s.maximize = 1;
  znlpsettc(&g.s, 2);
  const double got[] = {g.s.maxIter, g.s.maxFunc, g.s.absConv, g.s.gConv,    g.s.gConv2,
                        g.s.absGConv, g.s.fConv,  g.s.fConv2,  g.s.absFConv, g.s.fScaleMin,
                        g.s.xConv,   g.s.absXConv, g.s.xScaleMin};
  for (int k = 0; k < 13; ++k) EXPECT_EQ(got[k], 101 + k) << k;
  EXPECT_EQ(g.s.tc20, 0);

  // Defaults by form; a maximizing call without tc.
  Records cg(TECH_CONGRA, {});
  cg.s.digitsF = NLP_DOUBLE_DIGITS;
  cg.s.maximize = 1;
  znlpsettc(&cg.s, 1);
  EXPECT_EQ(cg.s.maxIter, 400);
  EXPECT_EQ(cg.s.maxFunc, 1000);
  EXPECT_EQ(cg.s.absConv, 1.3407807929942596e154);
  EXPECT_EQ(cg.s.absGConv, 1e-5);
  EXPECT_EQ(cg.s.gConv, 1e-8);
  // Without nonlinear constraints this default is 0; the next call has them and gets 1e-6.
  EXPECT_EQ(cg.s.fConv2, 0);
  Records q(TECH_QUANEW, {});
  // With digitsF at 0 the power rule would give 10^0 = 1, a criterion met almost at once. The
  // default falls back to 2^-52, about 2.2e-16, instead.
  q.s.digitsF = 0;
  q.s.hasNonlinear = 1;
  znlpsettc(&q.s, 2);
  EXPECT_EQ(q.s.maxIter, 200);
  EXPECT_EQ(q.s.maxFunc, 500);
  EXPECT_EQ(q.s.fConv2, 1e-6);
  EXPECT_EQ(q.s.fConv, 2.220446049250314e-16);
}

// ---- constraints and arguments, through the core's value services -------------

class NlpCore : public CoreUnit {
 protected:
  void SetUp() override {
    CoreUnit::SetUp();
    // The module reaches matrices and messages through the core's registered service vector, so
    // the registration has to come before any call made by these tests.
    ASSERT_EQ(hkVectorRegister(SVCID_CORE, &qorservicevector, nullptr), 0);
  }
  // A state of n parameters whose blc argument holds the rows given.
  void withBlc(int32_t n, int32_t rows, int32_t cols, std::vector<double> blc) {
    // Clears both records, so one test can run many cases through the same fixture without counts
    // or flags left from the case before.
    s = NlpState{};
    p = NlpProblem{};
    s.problem = &p;
    s.n = n;
    s.par3 = 1e-8;
    // The name field is 8 bytes padded with blanks; the string's terminator is not copied.
    std::memcpy(p.callName, "NLPQN   ", 8);
    args[3] = matrix("BLC", rows, cols, std::move(blc));
    p.args = args;
    p.blcPos = 3;
    p.blcRows = rows;
    p.blcCols = cols;
    lower.assign(n, 0);
    upper.assign(n, 0);
    // -1 is neither of the results the tests expect, 0 and 2, so an entry that was not written
    // shows up. The column indexes and row ends start at -1 for the same reason.
    status.assign(n, -1);
    // Fixed room for 16 coefficients and 8 rows. A test with a larger matrix has to raise these
    // sizes first, because the set-up writes through plain pointers.
    values.assign(16, 0);
    rhs.assign(8, 0);
    cols_.assign(16, -1);
    ends.assign(8, -1);
    s.lowerBound = lower.data();
    s.upperBound = upper.data();
    s.boundStatus = status.data();
    s.linValues = values.data();
    s.linRhs = rhs.data();
    s.linColIdx = cols_.data();
    s.linRowEnd = ends.data();
    // The work of the linear dependence check that the set-up runs.
    s.nPacked = n * (n + 1) / 2;
    s.par5 = 1e-8;
    // One array is cut into consecutive pieces of n, 2n, n, n, n * n and finally n + nPacked
    // doubles. For n = 3, nPacked is 6 and the total 33: conWork6 starts at 24 and has the last 9.
    // A change to one size must move the offsets after it.
    work.assign(static_cast<size_t>(6 * n + n * n + s.nPacked), 0.0);
    s.conWork1 = work.data();
    s.conWork3 = work.data() + n;
    s.conWork4 = work.data() + 3 * n;
    s.pointWork1 = work.data() + 4 * n;
    s.conWork5 = work.data() + 5 * n;
    s.conWork6 = work.data() + 5 * n + n * n;
    order.assign(n, 0);
    marks.assign(n + 16, 0);
    s.activeIdx = order.data();
    s.conIdx2 = marks.data();
    // Linear rows are read back through this callback, so it has to be set before the dependence
    // check runs.
    s.cbConRow = &znlpcblinrow;
  }
  NlpState s{};
  NlpProblem p{};
  ValueDesc* args[10] = {};
  // The state holds raw pointers into these vectors. Resizing one outside withBlc would leave the
  // state pointing at freed memory.
  std::vector<double> lower, upper, values, rhs, work;
  std::vector<int32_t> status, cols_, ends, order, marks;
};

// Each callback of the module's answer runs its own call: given no
// inputs, each names itself in its message.
TEST_F(NlpCore, CallbacksRunTheirCallsInTableOrder) {
  auto* a = static_cast<CallbackAnswer*>(znlphandler(MH_CALLBACKS));
  ASSERT_NE(a, nullptr);
  ModuleFn got[13];
  std::memcpy(got, reinterpret_cast<char*>(a) + 8, sizeof got);
  const char* names[] = {"NLPFDD", "NLPFEA", "NLPQUA", "NLPNMS", "NLPVMC", "NLPCG", "NLPQN",
                         "NLPDD",  "NLPTR",  "NLPNRA", "NLPNRR", "NLPLM",  "NLPHQN"};
  for (int k = 0; k < 13; ++k) {
    // Restarted for each call, so a name found in the log was written by callback k and not by one
    // before it.
    hkLogSink().captureStart();
    int32_t nargs = 0;
    // With no inputs each call stops at its argument check, which is enough to learn its name
    // without preparing real data.
    EXPECT_EQ(got[k](args, &nargs), RC_BADSHAPE) << names[k];
    EXPECT_NE(log().find(std::string("ERROR 178-130: ") + names[k] + ": too few arguments."), std::string::npos)
        << log();
  }
}

TEST_F(NlpCore, BoundCountsAndFixedParameters) {
  struct Case {
    const char* what;
    int32_t form;
    std::vector<double> blc;
    int32_t countCons, fixed, active, finalCons, eq;
    double lo, up;
    bool warned;
  };
  // Row 1 holds the lower bounds and row 2 the upper. Equal bounds of 2 are counted once as an
  // equality, while equal bounds of -1 are first counted as two, yet both end as one fixed
  // parameter. Outside the simplex a fixed parameter then leaves the constraint count, so the
  // final count is 0; the simplex ends with 2.
  const Case cases[] = {
      {"2 <= x <= 2, other calls", 0, {2, 2}, 1, 1, 0, 0, 1, 2, 2, false},
      // The simplex keeps both bound rows of a fixed parameter.
      {"2 <= x <= 2, NLPNMS", 1, {2, 2}, 2, 1, 0, 2, 1, 2, 2, false},
      {"-1 <= x <= -1, NLPNMS", 1, {-1, -1}, 2, 1, 0, 2, 1, -1, -1, false},
      {"-1 <= x <= -1: two bounds, then fixed", 0, {-1, -1}, 2, 1, 0, 0, 1, -1, -1, false},
      {"5 and 3: fixed at 5, with a warning", 0, {5, 3}, 1, 1, 0, 0, 1, 5, 5, true},
      {"one-sided", 0, {0, kBig}, 1, 0, 1, 1, 0, 0, kBig, false},
      {"missing bounds", 0, {M, M}, 0, 0, 0, 0, 0, -kBig, kBig, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    withBlc(1, 2, 1, c.blc);
    s.nNonlinear = 0;
    hkLogSink().captureStart();
    // Starts at -1, so the 0 expected below proves that the set-up wrote it.
    int32_t nnz = -1;
    // The first of two steps: it counts and sets the flags, and the second fills the arrays and
    // may lower the counts. The number of constraints is therefore checked after each.
    ASSERT_EQ(znlpconsetup(&s, c.form, &nnz), 0);
    EXPECT_EQ(nnz, 0);
    EXPECT_EQ(s.nConstraints, c.countCons);
    EXPECT_EQ(s.hasBounds, c.countCons > 0 ? 1 : 0);
    znlpblcsetup(&s, c.form);
    EXPECT_EQ(s.nFixed, c.fixed);
    EXPECT_EQ(s.nActiveBounds, c.active);
    EXPECT_EQ(s.nConstraints, c.finalCons);
    EXPECT_EQ(s.nEquality, c.eq);
    // With no bounds counted the arrays are not examined, so the limits in the "missing bounds"
    // row are not compared.
    if (s.hasBounds != 0) {
      EXPECT_EQ(lower[0], c.lo);
      EXPECT_EQ(upper[0], c.up);
      EXPECT_EQ(status[0], c.fixed != 0 ? 2 : 0);
    }
    std::string log = hkLogSink().captured();
    EXPECT_EQ(log.find("178-156") != std::string::npos, c.warned) << log;
    if (c.warned) {
      EXPECT_NE(log.find("fixed at 5."), std::string::npos) << log;
    }
  }
}

TEST_F(NlpCore, OneCoefficientRowsSetBounds) {
  struct Case {
    const char* what;
    double coef, rel;
    double lo, up;
  };
  // Row (0, a, 0) rel b = 6 on three parameters.
  const Case cases[] = {
      {"2 x2 >= 6", 2, 1, 3, kBig},
      {"2 x2 <= 6", 2, -1, -kBig, 3},
      {"-2 x2 >= 6 bounds x2 from above", -2, 1, -kBig, -3},
      {"-2 x2 <= 6 bounds x2 from below", -2, -1, -3, kBig},
      {"2 x2 = 6 fixes x2", 2, 0, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A row has n coefficients, then the relation (1 for >=, 0 for =, -1 for <=), then the
    // right-hand side. The first two rows are always the bounds, here all missing, so the
    // constraint is row 3.
    withBlc(3, 3, 5, {M, M, M, M, M, M, M, M, M, M, 0, c.coef, 0, c.rel, 6});
    int32_t nnz = 0;
    ASSERT_EQ(znlpconsetup(&s, 0, &nnz), 0);
    EXPECT_EQ(s.hasBounds, 1);
    // The row has become a bound and must not be stored as a linear constraint as well, or it
    // would count twice.
    EXPECT_EQ(s.hasLinear, 0);
    znlpblcsetup(&s, 0);
    EXPECT_EQ(lower[1], c.lo);
    EXPECT_EQ(upper[1], c.up);
    EXPECT_EQ(lower[0], -kBig);
  }
  // A row that sets a lower bound above the upper one: warned, fixed at the upper.
  withBlc(2, 3, 4, {M, M, M, M, 4, M, M, M, 1, 0, 1, 5});
  hkLogSink().captureStart();
  int32_t nnz = 0;
  ASSERT_EQ(znlpconsetup(&s, 0, &nnz), 0);
  znlpblcsetup(&s, 0);
  // The opposite choice to the crossed bounds 5 and 3 given directly, where the parameter was
  // fixed at the lower one.
  EXPECT_EQ(lower[0], 4);
  EXPECT_EQ(upper[0], 4);
  EXPECT_EQ(status[0], 2);
  EXPECT_NE(hkLogSink().captured().find("the lower bound 5 is above the upper bound 4 of parameter 1; the parameter is fixed at 4."),
            std::string::npos)
      << hkLogSink().captured();
}

TEST_F(NlpCore, LinearRowsEqualitiesFirstAndLessRowsNegated) {
  // Rows: x1 + x2 >= 1; 2 x1 - x3 = 4; x2 + x3 <= 5; (0 0 0) rel 7 ignored.
  withBlc(3, 6, 5, {M, M, M, M, M, M, M, M, M, M, 1, 1, 0, 1, 1, 2, 0, -1, 0, 4, 0, 1, 1, -1, 5, 0, 0, 0, 7, 9});
  int32_t nnz = 0;
  ASSERT_EQ(znlpconsetup(&s, 0, &nnz), 0);
  // Two nonzeros in each of the three kept rows; the zero row adds nothing, and neither do zero
  // coefficients. A caller can size the value and column arrays from this number.
  EXPECT_EQ(nnz, 6);
  EXPECT_EQ(s.hasLinear, 1);
  EXPECT_EQ(s.hasBounds, 0);
  EXPECT_EQ(s.nLinear, 3);
  EXPECT_EQ(s.nLinearEq, 1);
  EXPECT_EQ(s.nConstraints, 3);
  znlpblcsetup(&s, 0);
  // Each entry is the position just past its row's last element, so row k runs from ends[k-1] (0
  // for the first) up to ends[k].
  EXPECT_EQ(std::vector<int32_t>(ends.begin(), ends.begin() + 3), (std::vector<int32_t>{2, 4, 6}));
  // The equality 2 x1 - x3 = 4 moves to the front, then x1 + x2 >= 1. The row x2 + x3 <= 5 is
  // stored as -x2 - x3 >= -5, so after the equalities all rows have the same direction.
  EXPECT_EQ(std::vector<double>(values.begin(), values.begin() + 6), (std::vector<double>{2, -1, 1, 1, -1, -1}));
  EXPECT_EQ(std::vector<int32_t>(cols_.begin(), cols_.begin() + 6), (std::vector<int32_t>{0, 2, 0, 1, 1, 2}));
  EXPECT_EQ(std::vector<double>(rhs.begin(), rhs.begin() + 3), (std::vector<double>{4, 1, -5}));
  EXPECT_EQ(s.nEquality, 1);
  EXPECT_EQ(s.nConstraints, 3);
  // NLPNMS counts the equality twice and treats linear rows as general constraints.
  withBlc(3, 6, 5, {M, M, M, M, M, M, M, M, M, M, 1, 1, 0, 1, 1, 2, 0, -1, 0, 4, 0, 1, 1, -1, 5, 0, 0, 0, 7, 9});
  ASSERT_EQ(znlpconsetup(&s, 1, &nnz), 0);
  EXPECT_EQ(s.hasNonlinear, 1);
  // Three rows plus one more for the equality.
  EXPECT_EQ(s.nConstraints, 4);
}

TEST_F(NlpCore, InvalidRelation) {
  withBlc(2, 3, 4, {M, M, M, M, M, M, M, M, 1, 1, 2, 0});
  hkLogSink().captureStart();
  int32_t nnz = 0;
  EXPECT_EQ(znlpconsetup(&s, 0, &nnz), -1);
  // The row number in the message counts from the top of the matrix, with the two bound rows
  // included, so the first constraint is row 3.
  EXPECT_NE(hkLogSink().captured().find("178-173: NLPQN: the relation 2 of constraint row 3"), std::string::npos)
      << hkLogSink().captured();
  withBlc(2, 3, 4, {M, M, M, M, M, M, M, M, 1, 1, M, 0});
  // A missing relation is refused too; it is not read as 0, which would silently make the row an
  // equality.
  EXPECT_EQ(znlpconsetup(&s, 0, &nnz), -1);
  // All coefficients 0: the row is ignored, whatever its relation.
  withBlc(2, 3, 4, {M, M, M, M, M, M, M, M, 0, 0, 2, 0});
  // The coefficients are looked at before the relation, so the invalid 2 in this row raises no
  // error.
  EXPECT_EQ(znlpconsetup(&s, 0, &nnz), 0);
  EXPECT_EQ(s.nConstraints, 0);
}

TEST_F(NlpCore, NonlinearCountsWithoutBlc) {
  withBlc(2, 1, 2, {0, 0});
  // withBlc is used here for the arrays it prepares; a row count of 0 then makes the matrix count
  // as not given.
  p.blcRows = 0;
  s.nNonlinear = 3;
  s.nNonlinearEq = 1;
  p.nlcGiven = 1;
  int32_t nnz = 0;
  ASSERT_EQ(znlpconsetup(&s, 0, &nnz), 0);
  EXPECT_EQ(s.hasNonlinear, 1);
  EXPECT_EQ(s.nConstraints, 3);
  EXPECT_EQ(s.nEquality, 1);
  ASSERT_EQ(znlpconsetup(&s, 1, &nnz), 0);
  // The three nonlinear constraints plus the one equality counted again, the same rule as for
  // linear equalities.
  EXPECT_EQ(s.nConstraints, 4);
  znlpblcsetup(&s, 1);
  // The second step marks the constraints ready even with no matrix to read, and leaves the counts
  // as they were.
  EXPECT_EQ(s.conReady, 1);
  EXPECT_EQ(s.nConstraints, 4);
  EXPECT_EQ(s.nFixed, 0);
}

// A value descriptor of any shape, without the core (for shapes that no
// program can make: 1 x 0, 0 x k).
ValueDesc shaped(int32_t rows, int32_t cols, void* data) {
  // The descriptor borrows the data pointer and owns nothing, so the caller's array has to outlive
  // it.
  ValueDesc v{};
  v.type = VT_NUMERIC;
  v.elemLen = 8;
  v.rows = rows;
  v.cols = cols;
  v.data = data;
  return v;
}

TEST_F(NlpCore, ArgumentShapes) {
  static double cell[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ValueDesc g = shaped(3, 3, cell);
  struct Case {
    const char* what;
    int32_t x0r, x0c, blcr, blcc;
    int32_t rc;
    const char* msg;
  };
  // G is 3 x 3, so x0 must have three elements in either direction. A matrix of 3 columns has room
  // for the two bound rows alone, hence 4 rows are refused. With 5 columns, two rows hold no
  // linear constraint, which is allowed with a warning.
  const Case cases[] = {
      {"x0 of 1 x 0", 1, 0, 0, 0, RC_BADSHAPE, "178-132"},
      {"x0 of 0 x 0", 0, 0, 0, 0, RC_BADSHAPE, "178-132"},
      {"x0 of 1 x 1 is a row", 1, 1, 0, 0, RC_BADSHAPE, "178-160"},
      {"blc of 0 x 3", 1, 3, 0, 3, RC_BADSHAPE, "178-138"},
      {"blc of 4 x 3", 1, 3, 4, 3, RC_BADSHAPE, "178-138"},
      {"blc of 2 x 5: warned", 1, 3, 2, 5, RC_OK, "178-172"},
      {"x0 as a column of 3", 3, 1, 2, 3, RC_OK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ValueDesc x0 = shaped(c.x0r, c.x0c, cell);
    ValueDesc blc = shaped(c.blcr, c.blcc, cell);
    // A 0 x 0 value means that the argument was left out. Shapes with a single zero, such as 0 x 3
    // or 1 x 0, count as given and are refused.
    ValueDesc none = shaped(0, 0, nullptr);
    ValueDesc* a[4] = {&g, &x0, &none, &blc};
    NlpProblem pr{};
    std::memcpy(pr.callName, "NLPQUA  ", 8);
    hkLogSink().captureStart();
    EXPECT_EQ(znlpparseargs(&pr, a, 4, NLP_FAMILY_QUADNMS, NLP_LAYOUT_QUA), c.rc);
    std::string log = hkLogSink().captured();
    if (*c.msg != 0) {
      EXPECT_NE(log.find(c.msg), std::string::npos) << log;
    }
    if (c.rc == RC_OK) {
      EXPECT_EQ(pr.n, 3);
    }
  }
  // Opt of 1 x 0 is given and refused.
  ValueDesc x0 = shaped(1, 3, cell);
  ValueDesc opt = shaped(1, 0, cell);
  ValueDesc* a[3] = {&g, &x0, &opt};
  NlpProblem pr{};
  EXPECT_EQ(znlpparseargs(&pr, a, 3, NLP_FAMILY_QUADNMS, NLP_LAYOUT_QUA), RC_BADSHAPE);
  // Too few inputs for the least-squares family.
  EXPECT_EQ(znlpparseargs(&pr, a, 2, NLP_FAMILY_LSQ, NLP_LAYOUT_LSQ), RC_BADSHAPE);
}

TEST_F(NlpCore, StartPointTooLongForPackedStorage) {
  // One element stands behind vectors of up to 2^31 - 1, so the length has to be refused from the
  // shape alone, before any element is read.
  static double one = 1;
  ValueDesc name{};
  ValueDesc ok = shaped(1, 65535, &one);
  ValueDesc big = shaped(1, 65536, &one);
  ValueDesc huge = shaped(1, 2147483647, &one);
  // 65535 * 65536 / 2 = 2147450880 still fits a signed 32-bit length; one parameter more gives
  // 2147516416, which does not. This sets the largest start point accepted.
  EXPECT_EQ(znlppackedlen(65535), 2147450880);
  EXPECT_GT(znlppackedlen(65536), 2147483647);
  for (ValueDesc* x0 : {&big, &huge}) {
    ValueDesc* a[2] = {&name, x0};
    NlpProblem pr{};
    std::memcpy(pr.callName, "NLPQUA  ", 8);
    hkLogSink().captureStart();
    EXPECT_EQ(znlpparseargs(&pr, a, 2, NLP_FAMILY_QUADNMS, NLP_LAYOUT_QUA), RC_BADSHAPE);
    EXPECT_NE(hkLogSink().captured().find("179-621"), std::string::npos) << hkLogSink().captured();
    // The count is left unset on refusal, so nothing later can size an array by it.
    EXPECT_EQ(pr.n, 0);
  }
  ValueDesc* a[2] = {&name, &ok};
  NlpProblem pr{};
  hkLogSink().captureStart();
  EXPECT_EQ(znlpparseargs(&pr, a, 2, NLP_FAMILY_QUADNMS, NLP_LAYOUT_QUA), RC_BADSHAPE);
  // The longest allowed start point gets past the length check and fails at the next one, against
  // the empty matrix in the first argument. This shows that the limit itself is still accepted.
  EXPECT_NE(hkLogSink().captured().find("178-160"), std::string::npos);
  EXPECT_EQ(pr.n, 65535);
}

// ---- the call's owner ------------------------------------------------------------

TEST_F(NlpCore, ThousandCallsLeaveNothingAlive) {
  ValueDesc* g = matrix("G", 2, 2, {2, 0, 0, 2});
  ValueDesc* x0 = matrix("X0", 1, 2, {1, 2});
  ValueDesc* blc = matrix("BLC", 2, 2, {0, 0, 5, 5});
  ValueDesc* none = qorvalnew("NONE", 4);
  ValueDesc* a[4] = {g, x0, none, blc};
  HkBlockStore* pool = hkPoolStore(zhostblock->pool);
  // The counts are taken after the arguments are made, so the arguments are part of the baseline
  // and not reported as leaks.
  uint64_t blocks = pool->blocksInUse();
  int32_t objects = hkObjectsLive();
  int32_t outputs = hkOutObjectsLive();
  auto workFiles = [] {
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator(hkLibraryPath("WORK"))) {
      // rfind with position 0 can match at the start of the name alone, so this tests for the
      // prefix.
      count += e.path().filename().string().rfind(".qorwork-", 0) == 0 ? 1 : 0;
    }
    return count;
  };
  const int files = workFiles();
  for (int i = 0; i < 1000; ++i) {
    // Set again for each call because the count is passed by pointer.
    int32_t n = 4;
    // Each call stores its matrix through a scratch file and solves the
    // quadratic.
    ASSERT_EQ(znlpqua(a, &n), RC_OK);
  }
  EXPECT_EQ(pool->blocksInUse(), blocks);
  EXPECT_EQ(hkObjectsLive(), objects);
  EXPECT_EQ(hkOutObjectsLive(), outputs);
  EXPECT_EQ(workFiles(), files);
}

TEST_F(NlpCore, OwnerReleasesOnAnAbort) {
  HkBlockStore* pool = hkPoolStore(zhostblock->pool);
  uint64_t blocks = pool->blocksInUse();
  int32_t objects = hkObjectsLive();
  try {
    // The owner lives inside the try block, so it is destroyed during unwinding, before the
    // handler and the checks after it run.
    NlpCall call(nullptr, "NLPQN");
    ASSERT_TRUE(call.openManager());
    EXPECT_EQ(hkObjectsLive(), objects + 1);
    ASSERT_NE(call.alloc(800), nullptr);
    ASSERT_NE(call.alloc(16), nullptr);
    // A request for 0 bytes returns null and takes no block, so the count below rises by two, not
    // three. Null from alloc therefore means failure only when the size was not 0.
    EXPECT_EQ(call.alloc(0), nullptr);
    EXPECT_EQ(pool->blocksInUse(), blocks + 2);
    hkAbort(9999, 0);
  } catch (const HkStepAbort& e) {
    EXPECT_EQ(e.endCode(), 9999);
  }
  EXPECT_EQ(pool->blocksInUse(), blocks);
  EXPECT_EQ(hkObjectsLive(), objects);
}

// A work block the host refuses: the call's memory message names the first
// refused request, not the core's last own one; without a refusal the
// code stays for the core to report.
TEST_F(NlpCore, RefusedWorkNamesTheSizeAskedFor) {
  CountingPool refusing;
  refusing.refuse = true;
  HkPool* saved = zhostblock->pool;
  // This replaces the host's general pool, not the answer pool that the NlpEntry tests exchange.
  zhostblock->pool = &refusing;
  NlpCall call(nullptr, "NLPQN");
  // The size does not fit in 32 bits, so the test also shows that it reaches the message uncut.
  EXPECT_EQ(call.alloc(6400160000), nullptr);
  // A later, smaller refusal must not replace the recorded one, since the first is what explains
  // the failure.
  EXPECT_EQ(call.alloc(16), nullptr);
  // The real pool is back before finish runs, so that writing the message does not depend on a
  // pool that refuses.
  zhostblock->pool = saved;
  hkLogSink().captureStart();
  EXPECT_EQ(call.finish(RC_NOMEM), RC_MSGISSUED);
  const std::string log = hkLogSink().captured();
  EXPECT_NE(log.find("178-1: "), std::string::npos) << log;
  EXPECT_NE(log.find("a request of 6400160000 bytes"), std::string::npos) << log;

  NlpCall fine(nullptr, "NLPQN");
  hkLogSink().captureStart();
  // The code comes back unchanged and the log stays empty; a message here would appear a second
  // time when the core reports it.
  EXPECT_EQ(fine.finish(RC_NOMEM), RC_NOMEM);
  EXPECT_EQ(hkLogSink().captured(), "");
}

TEST_F(NlpCore, CallManagersLiveTogetherAndLeaveTheDestination) {
  int32_t objects = hkObjectsLive();
  // Taken before either manager opens, to be compared once both are open: opening a manager must
  // not redirect the step's own output.
  const HkDestRecord* dest = hkTextCall49(nullptr, 0);
  NlpCall outer(nullptr, "NLPQN");
  NlpCall inner(nullptr, "NLPCG");
  ASSERT_TRUE(outer.openManager());
  ASSERT_TRUE(inner.openManager());
  EXPECT_NE(outer.state.outputManager, inner.state.outputManager);
  EXPECT_EQ(hkObjectsLive(), objects + 2);
  EXPECT_EQ(hkTextCall49(nullptr, 0), dest);
  // finish passes on a code that it has no message for, and closes the call's manager.
  EXPECT_EQ(inner.finish(7), 7);
  EXPECT_EQ(outer.finish(0), 0);
  // Both calls are still in scope, so it is finish that released the managers; their destructors
  // run later and must find nothing left to release.
  EXPECT_EQ(hkObjectsLive(), objects);
}

}  // namespace

// ---- the drivers' finite-difference word and work sizes ------------------------

TEST(NlpDrivers, FiniteDifferenceWordPerFamily) {
  struct Row {
    int32_t family, d;
    bool grd, nlcNoJac, wantHessian, hes;
    int32_t want;
  };
  // The word is a sum of decimal parts: 1 or 2 for the gradient, 1000 to 4000 for the Hessian,
  // 10000 or 20000 for the constraint Jacobian. Any nonzero d picks the second value of a pair.
  // Without a gradient module, d = 1 and a wanted Hessian give 2 + 2000 = 2002; with the module
  // the unit part drops out and the Hessian part becomes 4000. Least squares uses 111 or 222
  // instead.
  const Row rows[] = {
      // gradient family: units, constraint Jacobian, Hessian part
      {NLP_FD_GRADIENT, 0, false, false, false, false, 1},
      {NLP_FD_GRADIENT, 3, false, false, false, false, 2},
      {NLP_FD_GRADIENT, 0, true, false, false, false, 0},
      {NLP_FD_GRADIENT, 0, false, true, false, false, 10001},
      {NLP_FD_GRADIENT, 1, true, true, false, false, 20000},
      {NLP_FD_GRADIENT, 0, false, false, true, false, 1001},
      {NLP_FD_GRADIENT, 1, false, false, true, false, 2002},
      {NLP_FD_GRADIENT, 0, true, false, true, false, 3000},
      {NLP_FD_GRADIENT, 1, true, false, true, false, 4000},
      // VMCWD: no Hessian part
      {NLP_FD_VMCWD, 0, false, true, true, false, 10001},
      {NLP_FD_VMCWD, 1, true, false, true, false, 0},
      // Newton: a Hessian module needs the gradient module
      {NLP_FD_NEWTON, 0, false, false, true, false, 1001},
      {NLP_FD_NEWTON, 2, false, false, true, false, 2002},
      {NLP_FD_NEWTON, 0, true, false, true, false, 3000},
      {NLP_FD_NEWTON, 1, true, false, true, false, 4000},
      {NLP_FD_NEWTON, 0, true, false, true, true, 0},
      // least squares
      {NLP_FD_LSQ, 0, false, false, false, false, 111},
      {NLP_FD_LSQ, 5, false, false, false, false, 222},
      {NLP_FD_LSQ, 0, true, false, false, false, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(znlpfdflags(r.family, r.d, r.grd, r.nlcNoJac, r.wantHessian, r.hes), r.want)
        << r.family << " " << r.d << " " << r.grd << r.nlcNoJac << r.wantHessian << r.hes;
  }
}

// Work sizes are counted in 64 bits: a parameter count whose arrays a 32-bit
// length cannot hold is refused, and nothing is taken.
TEST(NlpDrivers, LargeWorkSizesAreRefusedNotWrapped) {
  NlpProblem p{};
  NlpState s{};
  s.problem = &p;
  s.technique = TECH_QUANEW;
  s.m = 1;
  struct Row {
    int32_t family, n;
    int32_t nonlinear;
    bool fits;
  };
  // With n = 40000, P is 800020000 and 3P is 2400060000, past 2147483647, while the same n fits
  // without nonlinear constraints. For the simplex, 46341 squared is 2147488281 and already too
  // large; 46000 needs 2116184001 and fits.
  const Row rows[] = {
      {NLP_WORK_GRADIENT, 1000, 0, true},
      // 3 P doubles of the nonlinear second store pass 2^31 - 1 elements
      {NLP_WORK_GRADIENT, 40000, 1, false},
      {NLP_WORK_GRADIENT, 40000, 0, true},
      // n * n + 4n + 1 doubles of the simplex work
      {NLP_WORK_NMS, 46341, 0, false},
      {NLP_WORK_NMS, 46000, 0, true},
      {NLP_WORK_VMCWD, 65535, 0, false},
  };
  for (const Row& r : rows) {
    s.n = r.n;
    // The cast keeps the value because the largest n in the table is 65535, whose packed length
    // still fits 32 bits.
    s.nPacked = static_cast<int32_t>(znlppackedlen(r.n));
    // The state is reused from row to row, so the fields that differ between rows are set anew for
    // each; a leftover nonlinear count would enlarge the next row's size.
    s.hasNonlinear = r.nonlinear;
    s.nNonlinear = r.nonlinear;
    s.nConstraints = r.nonlinear;
    EXPECT_EQ(znlpworkfits(s, r.family, 0), r.fits) << r.family << " " << r.n;
  }
}
