// Naming rules, return-code texts, dotted names and argument names.
#include <cstring>
#include <string>

#include "core/step/accessors.h"
#include "core/exec/exec.h"
#include "core/step/procentry.h"
#include "host/hksupervisor.h"
#include "platform/kernel/components.h"
#include "platform/supervisor/options.h"
#include "protocol/compiled.h"
#include "protocol/opcodes.h"
#include "test_core_fixture.h"

namespace {

using CoreAccessors = CoreUnit;

TEST_F(CoreAccessors, NamingRulesReadOnlyTheCharactersPresent) {
  struct Case {
    const char* varName;
    const char* memName;
    uint32_t varRule, memRule;
  };
  // A lower-case extend gives the same rule as EXTEND. ABCDEFL and ABCDEFG differ only in the
  // seventh character yet give 2 and 1. Empty and one-letter values end at 0 for variables and 1
  // for members.
  const Case cases[] = {
      {"V6", "COMPATIBLE", 1, 1}, {"UPCASE", "EXTEND", 2, 2}, {"v7", "extend", 3, 2},
      {"ANY", "ABCDEFL", 4, 2},   {"anyl", "ABCDEFLX", 5, 2}, {"COMPAT", "ABCDEFG", 6, 1},
      {"V", "E", 0, 1},           {"", "", 0, 1},             {"XX", "X", 0, 1},
  };
  for (const Case& c : cases) {
    std::string why;
    // If a value were not accepted, the rules would be worked out from the previous case's
    // setting, so the test stops here.
    ASSERT_EQ(hkOptionSet("VALIDVARNAME", c.varName, &why), 0) << why;
    ASSERT_EQ(hkOptionSet("VALIDMEMNAME", c.memName, &why), 0) << why;
    qornamerules(cs_);
    EXPECT_EQ(cs_->varNameRule, c.varRule) << c.varName;
    EXPECT_EQ(cs_->memNameRule, c.memRule) << c.memName;
    EXPECT_EQ(cs_->stmtNameWord, 32u);
  }
}

const char* gRcText = "";
// Copies without a terminating NUL and returns the length, cut to the capacity, so ending the text
// is left to the caller.
int32_t fakeRcText(int32_t, char* out, int32_t, int32_t capacity, int32_t, int32_t) {
  auto n = static_cast<int32_t>(std::strlen(gRcText));
  if (n > capacity) n = capacity;
  std::memcpy(out, gRcText, static_cast<size_t>(n));
  return n;
}

TEST_F(CoreAccessors, ReturnCodeTexts) {
  // The host's own routine is kept so that it can be put back in the slot at the end.
  HkFn saved = hkHostBlock()->components[HK_SUPERVISOR][HK_SLOT_RC_TEXT];
  hkSlotSet<HkRcTextFn>(HK_SUPERVISOR, HK_SLOT_RC_TEXT, &fakeRcText);
  struct Case {
    const char* text;
    int32_t code;
    const char* result;
  };
  std::string longText(1500, 'x');
  // The leading word and colon are dropped for the negative code and kept for 0. A colon that
  // comes only after 32 characters does not count as the end of such a word, so that text stays
  // whole.
  const Case cases[] = {
      {"WARNING: Something happened.", -3, "Something happened."},
      {"WARNING: Something happened.", 0, "WARNING: Something happened."},
      {"A very long first word of thirty: text", -3, "A very long first word of thirty: text"},
      {"ERROR:", -3, ""},  // nothing after the colon: the text ends there
      {"ERROR:x", -3, "x"},
      {longText.c_str(), -3, nullptr},
  };
  for (const Case& c : cases) {
    gRcText = c.text;
    const char* r = qormsgtext(c.code);
    ASSERT_NE(r, nullptr);
    if (c.result != nullptr) {
      EXPECT_STREQ(r, c.result);
    } else {
      // The 1500 characters are cut to 1023, which with the NUL makes 1024 bytes.
      EXPECT_EQ(std::strlen(r), 1023u);
    }
  }
  hkSlotSetRaw(HK_SUPERVISOR, HK_SLOT_RC_TEXT, saved);
}

TEST_F(CoreAccessors, DottedNames) {
  ValueDesc* v = qorvalnew("N", 1);
  v->type = VT_CHARACTER;
  v->rows = v->cols = 1;
  v->elemLen = 16;
  qortmpgetfor(v, 16);
  struct Case {
    const char* text;
    int32_t mode;
    int32_t result;
    const char* parts;
  };
  // The result is three fields of eight characters, upper-cased and blank-padded. The short types
  // ssd and sct are written out as DATA and CATALOG. In mode 2 the single name x does not go to
  // the front, and what precedes it stays blank. An empty part, a fourth part or a part longer
  // than eight gives -11.
  const Case cases[] = {
      {"work.a.ssd      ", 0, 0, "WORK    A       DATA    "},
      {"lib.cat.sct     ", 0, 0, "LIB     CAT     CATALOG "},
      {"a.b             ", 0, 1, "A       B       "},
      {"x               ", 2, 0, "                X       "},
      {"a.b.c.d         ", 0, -11, nullptr},
      {"a..b            ", 0, -11, nullptr},
      {"toolongname.a   ", 0, -11, nullptr},
  };
  for (const Case& c : cases) {
    std::memcpy(v->data, c.text, 16);
    char parts[25];
    std::memset(parts, ' ', 24);
    parts[24] = '\0';
    ValueDesc* values[1] = {v};
    EXPECT_EQ(qornamesplit(values, 1, parts, c.mode), c.result) << c.text;
    if (c.parts != nullptr) {
      // Compares only as many characters as the case lists, so for a.b the third field is not
      // checked.
      EXPECT_EQ(std::string(parts, std::strlen(c.parts)), c.parts) << c.text;
    }
  }
  EXPECT_NE(log().find("empty or longer than 8"), std::string::npos) << log();
  // Only the type changes and the data stays, so -14 comes from the type check alone.
  v->type = VT_NUMERIC;
  ValueDesc* values[1] = {v};
  char parts[24];
  EXPECT_EQ(qornamesplit(values, 1, parts, 0), -14);
  v->type = VT_CHARACTER;
  qorvalclear(v);
}

TEST_F(CoreAccessors, ArgumentNamesOfTheRecordedPosition) {
  auto* op = static_cast<OpRec*>(std::calloc(1, qoroprecbytes(3)));
  std::memset(op->name, ' ', 32);
  std::memcpy(op->name, "NLPQN", 5);
  cs_->curFnCode = 4;
  qorargname(op);
  ASSERT_NE(cs_->curFnName, nullptr);
  // The name is stored as a length byte of 8 followed by the eight padded characters, nine bytes
  // in all.
  EXPECT_EQ(std::string(cs_->curFnName, 9), std::string("\x08X0      ", 9));

  // No recorded position, or a builtin without names: the name stays empty.
  cs_->curFnCode = 0;
  qorargname(op);
  EXPECT_EQ(cs_->curFnName, nullptr);
  std::memcpy(op->name, "ARMACOV", 7);
  cs_->curFnCode = 1;
  qorargname(op);
  EXPECT_EQ(cs_->curFnName, nullptr);

  // A host or module function call is named by the statement's callee.
  StmtRec st{};
  std::memset(st.ref, ' ', 32);
  std::memcpy(st.ref, "NLPQN", 5);
  cs_->curStmt = &st;
  op->code = OP_MODFUNC;
  std::memset(op->name, ' ', 32);
  // The operation's name now matches no builtin, so FUN, the third argument of NLPQN, can only
  // come from the statement.
  op->name[0] = '%';
  cs_->curFnCode = 3;
  qorargname(op);
  ASSERT_NE(cs_->curFnName, nullptr);
  EXPECT_EQ(std::string(cs_->curFnName + 1, 8), "FUN     ");
  std::free(op);
}

TEST_F(CoreAccessors, TheRetiredStatementStopsWithAHostStatus) {
  // The routine returns to its caller, and the stop shows in the message number and the log.
  qorstmtretired();
  EXPECT_EQ(cs_->msgNo, 1000);
  EXPECT_NE(log().find("no longer supported"), std::string::npos) << log();
}

}  // namespace
