// SUBMIT: what a program cannot reach in this host: the R rendering of
// missing values, the lines of an R block, a host-language run that
// succeeds, and the substitution heap.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/release.h"
#include "core/text/submit.h"
#include "host/hkparse.h"
#include "platform/kernel/components.h"
#include "platform/kernel/instance.h"
#include "protocol/stmtblocks.h"
#include "test_core_fixture.h"

namespace {

// Drives SUBMIT blocks through substitution, the line table and a whole run, using a block,
// statement and item list kept in the fixture. blockFor fills these in, qorsubmitsubst writes the
// text to run into the block, and qorsubmitlines then records where its lines start and end. That
// order matters, because the line offsets are positions in the substituted text. The remaining
// tests swap a host component to make a run succeed, and count live instance objects to see when
// the substitution heap is released.
class Submit : public CoreUnit {
 protected:
  // A block of the text with one name item for each value.
  void blockFor(const std::string& text, std::vector<ValueDesc*> values) {
    // The block keeps only a pointer into this string, so the text must live in the fixture. A
    // second blockFor call replaces it along with the block's earlier results.
    text_ = text;
    block_ = SubmitBlock{};
    block_.text = text_.data();
    block_.textLen = static_cast<int64_t>(text_.size());
    block_.subst = 1;
    stmt_ = StmtRec{};
    stmt_.kind = STMT_SUBMIT;
    stmt_.block = &block_;
    // Sized once before linking: the next pointers and stmt_.items point into this vector, and
    // growing it later would leave them dangling.
    items_.assign(values.size(), SlistRec{});
    for (size_t i = 0; i < values.size(); ++i) {
      items_[i].num = SL_VALUE;
      items_[i].name = values[i]->name;
      items_[i].value = values[i];
      if (i + 1 < values.size()) items_[i].next = &items_[i + 1];
    }
    stmt_.items = items_.empty() ? nullptr : items_.data();
  }
  std::u16string runWide() const {
    // runLen counts bytes, two for each UTF-16 unit, so a run of "q()" has length 6 and gives 3
    // characters. Use it only after a substitution with HK_ENC_UTF16.
    return std::u16string(reinterpret_cast<const char16_t*>(block_.runText),
                          static_cast<size_t>(block_.runLen / 2));
  }
  std::string runBytes() const {
    return std::string(block_.runText, static_cast<size_t>(block_.runLen));
  }

  std::string text_;
  SubmitBlock block_{};
  StmtRec stmt_{};
  std::vector<SlistRec> items_;
};

TEST_F(Submit, MissingValuesAsTheReceivingLanguageWritesThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ValueDesc* x = matrix("X", 1, 6, {zmissdot(), std::bit_cast<double>(zmissletterbits('B')), inf, -inf,
                                    nan, 0.1});
  blockFor("v <- c(&x)\r\nprint(v)\r\nq()", {x});
  ASSERT_EQ(qorsubmitsubst(&block_, HK_ENC_UTF16, &stmt_), 0);
  // The dot, the letter B and the NaN all become NA, while the two infinities keep their sign and
  // value. Elements are separated by one blank.
  EXPECT_EQ(runWide(), u"v <- c(NA NA Inf -Inf NA 0.1)\r\nprint(v)\r\nq()");

  // The three lines of the R block, each without its CR LF.
  ASSERT_EQ(qorsubmitlines(&block_), 3);
  // Starts and lengths count UTF-16 units, not bytes. The first line covers 29 units from 0, its
  // CR LF takes 29 and 30, and the second line starts at 31 with length 8.
  const auto* lines = static_cast<const SubmitLine*>(block_.lineTable);
  const std::u16string run = runWide();
  EXPECT_EQ(run.substr(lines[0].start, lines[0].length), u"v <- c(NA NA Inf -Inf NA 0.1)");
  EXPECT_EQ(run.substr(lines[1].start, lines[1].length), u"print(v)");
  EXPECT_EQ(run.substr(lines[2].start, lines[2].length), u"q()");

  // The host language writes the missing letter, and "." for the others.
  blockFor("m = &x;", {x});
  ASSERT_EQ(qorsubmitsubst(&block_, 0, &stmt_), 0);
  EXPECT_EQ(runBytes(), "m = . .B . . . 0.1;");
  qorvalclear(x);
  qorvalfree(x);
}

TEST_F(Submit, LinesOfAnRBlock) {
  struct Case {
    std::string text;
    std::vector<std::u16string> lines;
  };
  // Empty text still gives one empty line, and a blank line in the middle counts. A CR LF at the
  // very end closes the last line without opening another, so "a", "b" with two CR LFs gives 2
  // lines.
  const Case cases[] = {
      {"one", {u"one"}},
      {"", {u""}},
      {"a\r\n\r\nb", {u"a", u"", u"b"}},
      {"a\r\nb\r\n", {u"a", u"b"}},
  };
  for (const Case& c : cases) {
    blockFor(c.text, {});
    ASSERT_EQ(qorsubmitsubst(&block_, HK_ENC_UTF16, &stmt_), 0);
    int32_t n = qorsubmitlines(&block_);
    // Must stop the test on a mismatch, since the loop below indexes both the table and the
    // expected lines up to n.
    ASSERT_EQ(n, static_cast<int32_t>(c.lines.size())) << c.text;
    const auto* lines = static_cast<const SubmitLine*>(block_.lineTable);
    const std::u16string run = runWide();
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(run.substr(lines[i].start, lines[i].length), c.lines[static_cast<size_t>(i)]) << c.text;
    }
  }
}

// Takes the place of the component that prepares a run; its 0 is what lets qorsubmit go on as if
// the run had succeeded.
int32_t preparedFine(TaskContext*, void*) { return 0; }

TEST_F(Submit, OkIsOneAfterARunThatSucceedsAndZeroAfterAFailure) {
  HostBlock* hb = hkHostBlock();
  // Saved before the slot is replaced, because the second half of the test needs the real
  // component back to get its failure.
  HkFn prepare = hb->components[HK_PARSE_ENGINE][HK_SLOT_SUBMIT_CALL271];
  ValueDesc* x = matrix("X", 1, 1, {4});
  ValueDesc* ok = qorvalnew("RC", 2);
  blockFor("x = &x;", {x});
  block_.ok = 1;
  stmt_.argValue = ok;

  hkSlotSet(HK_PARSE_ENGINE, HK_SLOT_SUBMIT_CALL271, &preparedFine);
  qorsubmit(&stmt_, cs_);
  hkSlotSetRaw(HK_PARSE_ENGINE, HK_SLOT_SUBMIT_CALL271, prepare);
  EXPECT_EQ(cs_->msgNo, 0);
  // The descriptor starts undefined with no data, so its type is checked before the number is
  // read.
  ASSERT_EQ(ok->type, VT_NUMERIC);
  EXPECT_EQ(*static_cast<double*>(ok->data), 1.0);
  // A nonzero word would leave BREAK to a SUBMIT block that has already ended.
  EXPECT_EQ(cs_->attnWord, 0u);

  // The same statement now fails with the original component in place: the value drops from 1 to
  // 0, and the message reaches the log without setting msgNo.
  qorsubmit(&stmt_, cs_);
  EXPECT_EQ(cs_->msgNo, 0) << "OK= absorbs the failure";
  EXPECT_EQ(*static_cast<double*>(ok->data), 0.0);
  EXPECT_NE(log().find("176-96"), std::string::npos);

  block_.ok = 0;
  qorsubmit(&stmt_, cs_);
  EXPECT_EQ(cs_->msgNo, 1000);
  qorvalclear(ok);
  qorvalfree(ok);
  qorvalclear(x);
  qorvalfree(x);
}

// The substitution context has a heap of its own: released with its
// statement, and at the latest with the step.
TEST_F(Submit, TheSubstitutionHeapGoesWithItsStatementOrTheStep) {
  const int32_t before = hkInstanceObjectsLive();
  // Statement and block are allocated here rather than taken from the fixture, because qorstmtfree
  // releases them.
  auto* s = static_cast<StmtRec*>(qormemget(sizeof(StmtRec)));
  auto* b = static_cast<SubmitBlock*>(qormemget(sizeof(SubmitBlock)));
  s->kind = STMT_SUBMIT;
  s->block = b;
  b->text = static_cast<char*>(hkPoolAlloc(zhostblock->pool, 6, HK_POOL_STEP));
  std::memcpy(b->text, "plain", 5);
  b->textLen = 5;
  b->subst = 1;
  // Even text without any reference creates the context, so the live count rises by one.
  ASSERT_EQ(qorsubmitsubst(b, 0, s), 0);
  EXPECT_EQ(std::string(b->runText, static_cast<size_t>(b->runLen)), "plain");
  EXPECT_EQ(hkInstanceObjectsLive(), before + 1);
  qorstmtfree(s);
  EXPECT_EQ(hkInstanceObjectsLive(), before);

  ValueDesc* x = matrix("X", 1, 1, {4});
  blockFor("&x", {x});
  ASSERT_EQ(qorsubmitsubst(&block_, 0, &stmt_), 0);
  EXPECT_EQ(hkInstanceObjectsLive(), before + 1);
  // This statement is never freed, so ending the step has to release its context. The count is
  // compared with 0, not with the earlier baseline.
  hkInstanceStepEnd();
  EXPECT_EQ(hkInstanceObjectsLive(), 0);
  qorvalclear(x);
  qorvalfree(x);
}

}  // namespace
