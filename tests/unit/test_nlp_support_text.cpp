// The message-text routines and small support routines of the numerical
// modules: catalogue texts into fields and the task's text pool, lists of
// substrings, the invocation switches, the variance divisor, the arc
// cosine with its domain error, and the forced-overflow missing value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "host/hkfpe.h"
#include "host/unwind.h"
#include "platform/kernel/components.h"
#include "platform/supervisor/hooks.h"
#include "host/hksupervisor.h"
#include "host_fixture.h"
#include "nlp/support/zinvoptmatch.h"
#include "nlp/support/zmsgtext.h"
#include "nlp/support/zsupport.h"
#include "platform/supervisor/options.h"
#include "protocol/value.h"

namespace {

class NlpTexts : public HostStep {};

TEST_F(NlpTexts, MessageTextIntoFieldsAndThePool) {
  char field[12];
  std::memset(field, 'x', sizeof field);
  // An unknown message gives "????", padded to the field.
  EXPECT_EQ(zmsgsav(549, 9999, field, 8), field);
  EXPECT_EQ(std::string(field, 9), "????    x");
  // A NUL-terminated text cut to its capacity, with a diagnostic.
  EXPECT_EQ(std::string(zmsgsav(549, 620, field, -6)), "Param");
  EXPECT_NE(log().find("message length exceeds maximum allowed length of 5."), std::string::npos) << log();
  // Without a buffer the text goes into the task's pool, made on first use.
  ASSERT_EQ(zhostblock->task->textPool, nullptr);
  const char* t = zmsgsav(549, 620, nullptr, 0);
  EXPECT_STREQ(t, "Parameters");
  EXPECT_NE(zhostblock->task->textPool, nullptr);
  zmsgsav(0, 0, nullptr, 0);   // emptied
  zmsgsav(-2, 0, nullptr, 0);  // destroyed
  EXPECT_EQ(zhostblock->task->textPool, nullptr);
}

TEST_F(NlpTexts, SubstringsIntoFields) {
  char f[4 * 12];
  // Three labels, three fields.
  ASSERT_EQ(zmsgtxa(549, 171, f, 12, 3), f);
  EXPECT_EQ(std::string(f, 36), "Equal BC    Lower BC    Upper BC    ");
  EXPECT_EQ(log().find("found"), std::string::npos) << log();
  // Fewer fields wanted than the message has: the first ones, and a log line.
  std::memset(f, 'x', sizeof f);
  zmsgtxa(549, 171, f, 12, 2);
  EXPECT_EQ(std::string(f, 25), "Equal BC    Lower BC    x");
  EXPECT_NE(log().find("found 3 strings when exactly 2 were required."), std::string::npos) << log();
  // An unknown message: four "?" fields from the fallback, in the pool.
  const char* p = zmsgtxa(549, 9999, nullptr, 3, 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 12), "?  ?  ?  ?  ");
  // A field too narrow for a label is logged and the label cut.
  zmsgtxa(549, 171, f, 5, 3);
  EXPECT_EQ(std::string(f, 15), "EqualLowerUpper");
  EXPECT_NE(log().find("length of substring 1 is 8 which exceeds maximum allowed length of 5."), std::string::npos);
}

TEST_F(NlpTexts, InvocationSwitches) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"", 0},
      {"-nlpitermsg", 1},
      {"-NLPITER*", 1},              // the star covers the rest of the name
      {"-nlpitermsgx", 0},           // no word boundary
      {"-nlpitermsg_", 0},
      {"-nlpitermsg=3", 3},
      {"-other -nlpitermsg=2 -x", 2},
      {"-nlpitermsg=2 -nlpitermsg=7", 7},  // the last one holds
      {"-nlpiter", 0},                // the word ends before the name
  };
  for (const Case& c : cases) {
    hkOptionSet("INVOKE", c.text, nullptr);
    hkPrintSet(0, 28, 0);
    EXPECT_EQ(zinvoptmatch("-nlpitermsg"), c.value) << c.text;
    // A switch that is present marks print setting 28.
    EXPECT_EQ(hkPrintSetting(0, 28), c.value != 0 ? 1 : 0) << c.text;
  }
  // A text the host fills to its 1024 bytes is still read safely.
  std::string full(1011, 'a');
  full += " -nlpitermsg";
  hkOptionSet("INVOKE", full, nullptr);
  EXPECT_EQ(zinvoptmatch("-nlpitermsg"), 1);
}

TEST_F(NlpTexts, VarianceDivisor) {
  struct Case {
    const char* vardef;
    double n, k, w, d;
  };
  const Case cases[] = {
      {"DF", 10, 3, 20, 7}, {"N", 10, 3, 20, 10}, {"WDF", 10, 3, 20, 17}, {"WDF", 10, 3, 3, 0},
      {"WEIGHT", 1, 9, 20, 20}, {"WGT", 10, 3, 5, 5}, {"DF", 2, 3, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(zvardivisor(c.vardef, c.n, c.k, c.w), c.d) << c.vardef;
  EXPECT_EQ(log().find("invalid VARDEF"), std::string::npos);
  EXPECT_EQ(zvardivisor("XQ", 10, 3, 20), 7);
  EXPECT_NE(log().find("A bug in VYX was encountered"), std::string::npos) << log();
  EXPECT_NE(log().find("ERROR: invalid VARDEF=XQ."), std::string::npos) << log();
  EXPECT_EQ(zimax(3, 4), 4);
  EXPECT_EQ(zimax(-3, -4), -3);
}

// Counts the exceptions the host hands on.
struct Raised {
  static inline int count = 0;
  static inline uint32_t last = 0;
  static int32_t handler(void* record) {
    ++count;
    last = static_cast<HkMathRecord*>(record)->code;
    return 0;
  }
};

TEST_F(NlpTexts, ArcCosine) {
  EXPECT_EQ(zacos(1.0), 0.0);
  EXPECT_EQ(zacos(-1.0), 3.141592653589793);
  EXPECT_EQ(zacos(0.0), 1.5707963267948966);
  for (int i = -1000; i <= 1000; ++i) {
    const double x = i / 1000.0;
    const double ref = std::acos(x);
    EXPECT_LE(std::fabs(zacos(x) - ref), 4 * (std::nextafter(ref, 10.0) - ref)) << x;
  }
  EXPECT_NEAR(zacos(1e-12), std::acos(1e-12), 4e-16);  // the low branch below 2.3e-10
}

TEST_F(NlpTexts, DomainErrorAndForcedOverflow) {
  // Earlier tests may have replaced the host's tables: the raise service
  // is the platform's own.
  hkSlotSet<HkRaiseExceptionFn>(HK_KERNEL, HK_SLOT_RAISE_EXCEPTION, &hkRaiseExceptionImpl);
  try {
    hkMathHookSet(&Raised::handler);
    Raised::count = 0;
    EXPECT_EQ(zacos(1.5), 0.0);
    EXPECT_EQ(Raised::count, 1);
    EXPECT_EQ(Raised::last, HK_EXC_FLT_INVALID);
    // The forced overflow: raised once, and the missing value comes back.
    Raised::count = 0;
    const double m = zmissvalraise();
    EXPECT_EQ(std::bit_cast<uint64_t>(m), MISSING_DOT_BITS);
    EXPECT_EQ(Raised::count, 1);
    EXPECT_EQ(Raised::last, HK_EXC_FLT_OVERFLOW);
    hkMathHookSet(nullptr);
  } catch (const HkStepAbort& a) {
    hkMathHookSet(nullptr);
    FAIL() << "the step ended with " << a.endCode() << ": " << log();
  }
}

}  // namespace
