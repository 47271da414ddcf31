// RESET: every option word with and without NO, the values, their checks
// and messages, and the mended checks (exact names compared by length
// first, SPACES held to a byte).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/supervisor/options.h"
#include "test_print_fixture.h"

namespace {

// Builds RESET statements from option words and values, runs them through qorreset and checks the
// state fields, the message number and the log text. The reset() helper clears msgNo before each
// run, so the number belongs to the latest statement, but option settings carry over from one call
// to the next within a test. A refused value ends its statement with msgNo 1000, while an unknown
// word or a missing value gives -3 and lets the remaining items run.
class PrintReset : public PrintStep {
 protected:
  void SetUp() override {
    PrintStep::SetUp();
    cs()->objects = &objects_;
    // Starts from 4 so that the 6 expected after NOMTHREAD shows bit 2 being added while this bit
    // survives.
    objects_.threadFlags = 4;
  }
  // Runs RESET over the items; returns the log it wrote.
  std::string reset(SlistRec* items) {
    StmtRec s{};
    s.kind = STMT_RESET;
    s.items = items;
    // The log accumulates, so the part before this statement is cut off from the result.
    size_t before = log().size();
    cs()->msgNo = 0;
    qorreset(&s);
    return log().substr(before);
  }
  std::string reset(std::initializer_list<SlistRec*> items) { return reset(link(items)); }
  // A value is an item of its own that follows its option word in the list.
  SlistRec* n(double x) { return value(num("*LIT0001", 1, 1, {x})); }

  // cs() holds the address of this member, so it has to live as long as the fixture.
  CoreObjects objects_{};
};

TEST_F(PrintReset, FlagWordsWithAndWithoutNo) {
  struct Case {
    const char* word;
    uint8_t CoreState::*field;
    uint8_t plain;
    uint8_t no;
  };
  // The last two numbers are the field after the plain word and after its NO form. MATHERR is
  // reversed: the word clears mathStop and NOMATHERR sets it.
  const Case cases[] = {
      {"DETAILS", &CoreState::optDetails, 1, 0},  {"FLOW", &CoreState::optFlow, 1, 0},
      {"PRINT", &CoreState::optPrint, 1, 0},      {"SEM", &CoreState::semTrace, 1, 0},
      {"NAME", &CoreState::optName, 1, 0},        {"CLIP", &CoreState::optClip, 1, 0},
      {"STEP", &CoreState::optStep, 1, 0},        {"V6PRINT", &CoreState::optV6Print, 1, 0},
      {"MATHERR", &CoreState::mathStop, 0, 1},    {"MEMDEBUG", &CoreState::optMemDebug, 1, 0},
      {"ZEROMISS", &CoreState::zeroMiss, 1, 0},   {"LSTLIM", &CoreState::optLstLim, 1, 0},
      {"WIDE", &CoreState::optWide, 1, 0},        {"LOG", &CoreState::optLog, 1, 0},
      {"DEBUG", &CoreState::traceOn, 1, 0},       {"FUZZ", &CoreState::optFuzz, 1, 0},
      {"AUTONAME", &CoreState::optAutoname, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reset({option(c.word)}), "") << c.word;
    EXPECT_EQ(cs()->*c.field, c.plain) << c.word;
    EXPECT_EQ(reset({option(std::string("NO") + c.word)}), "") << c.word;
    EXPECT_EQ(cs()->*c.field, c.no) << "NO" << c.word;
    EXPECT_EQ(cs()->msgNo, 0) << c.word;
  }
  struct Word {
    const char* word;
    uint32_t CoreState::*field;
  };
  // These fields are 32 bits wide and need a table of their own. LALIB and LALIBS switch the same
  // field.
  const Word words[] = {{"USEPQD", &CoreState::objWord}, {"EIGEN93", &CoreState::noExtEigen},
                        {"LALIB", &CoreState::lalibOn},  {"LALIBS", &CoreState::lalibOn},
                        {"GPU", &CoreState::gpuFlag}};
  for (const Word& w : words) {
    reset({option(std::string("NO") + w.word)});
    EXPECT_EQ(cs()->*w.field, 0u) << w.word;
    reset({option(w.word)});
    EXPECT_EQ(cs()->*w.field, 1u) << w.word;
  }
  reset({option("SPILL")});
  EXPECT_EQ(cs()->spillFlag, 1);
  reset({option("NOMTHREAD")});
  EXPECT_EQ(objects_.threadFlags, 6u);
}

TEST_F(PrintReset, PrintAllAndItsNeighbours) {
  reset({option("PRINTALL")});
  EXPECT_EQ(cs()->optPrintAll, 1);
  EXPECT_EQ(cs()->optPrint, 1);
  // PRINTALL turns PRINT on as well, but its NO form takes back only its own flag.
  reset({option("NOPRINTALL")});
  EXPECT_EQ(cs()->optPrintAll, 0);
  EXPECT_EQ(cs()->optPrint, 1);
  reset({option("ALL")});
  EXPECT_EQ(cs()->optPrintAll, 1);
  // With NO only six characters are compared: NOPRINTADV is NOPRINTALL.
  EXPECT_EQ(reset({option("NOPRINTADV")}), "");
  EXPECT_EQ(cs()->optPrintAll, 0);
  EXPECT_EQ(cs()->printLines, 2u);
}

// Both forms overwrite the spacing: AUTONAME replaces the 3 with 4, and NOAUTONAME sets 1 instead
// of going back to 3.
TEST_F(PrintReset, AutonameSetsTheSpacing) {
  reset({option("SPACES"), n(3)});
  EXPECT_EQ(cs()->printSpacing, 3);
  reset({option("AUTONAME")});
  EXPECT_EQ(cs()->printSpacing, 4);
  reset({option("NOAUTONAME")});
  EXPECT_EQ(cs()->printSpacing, 1);
}

TEST_F(PrintReset, NumericValuesAndTheirLimits) {
  struct Case {
    const char* word;
    double value;
    const char* refusal;  // null when accepted
  };
  // Values on both sides of a limit are tried. The upper limit of SPACES is the line size or 255,
  // whichever is smaller: 80 on a line of 80, and 255 on the line of 256 further down.
  const Case cases[] = {
      {"FW", 0, "FW takes a value from 1 to 32; 0 was given"},
      {"FW", 33, "FW takes a value from 1 to 32; 33 was given"},
      {"FW", 1, nullptr},
      {"FW", 32, nullptr},
      {"SPACES", 80, nullptr},
      {"SPACES", 81, "SPACES takes a value from 0 to 80; 81 was given"},
      {"SPACES", 0, nullptr},
      {"PRINTADV", 5, nullptr},
      {"LINESIZE", 100, nullptr},
      {"LINESIZE", 10, "LINESIZE was not changed (code"},
      {"PAGESIZE", 40, nullptr},
  };
  for (const Case& c : cases) {
    std::string text = reset({option(c.word), n(c.value)});
    if (c.refusal == nullptr) {
      EXPECT_EQ(text, "") << c.word << "=" << c.value;
      EXPECT_EQ(cs()->msgNo, 0) << c.word << "=" << c.value;
    } else {
      EXPECT_NE(text.find(std::string("The RESET option ") + c.refusal), std::string::npos)
          << c.word << "=" << c.value << ": " << text;
      EXPECT_EQ(cs()->msgNo, 1000) << c.word;
    }
    // An accepted LINESIZE changes the line, so it is put back before the next case.
    cs()->printLine->lineSize = 80;
  }
  // A fraction is cut off, not rounded: 2.9 gives 2.
  reset({option("FW"), n(2.9)});
  EXPECT_EQ(cs()->fieldWidth, 2);
  reset({option("LINESIZE"), n(120)});
  EXPECT_EQ(cs()->printLine->lineSize, 120);
  EXPECT_STREQ(hkOptionText("LINESIZE"), "120");
  reset({option("PAGESIZE"), n(40)});
  EXPECT_EQ(cs()->printLine->pageSize, 40);
  // The spacing is a byte: 256 is refused even on a line that long.
  cs()->printLine->lineSize = 256;
  EXPECT_NE(reset({option("SPACES"), n(256)}).find("from 0 to 255; 256 was given"), std::string::npos);
  EXPECT_EQ(reset({option("SPACES"), n(255)}), "");
  EXPECT_EQ(cs()->printSpacing, 255);
}

TEST_F(PrintReset, BadValuesGiveTheirOwnMessageFirst) {
  struct Case {
    SlistRec* value;
    const char* message;
  };
  ValueDesc* text = chars("T", 1, 1, 1, "a");
  // These values fail before the limits of FW are looked at, so the message is a general one. 3e9
  // is above 2147483647, the largest 32-bit signed integer, whereas 33 in the test above passes
  // this stage and is refused by the 1 to 32 check.
  const Case cases[] = {
      {value(text), "A character value was given where a numeric value is required."},
      {value(seq("V", 1, 2)), "The argument must be a scalar."},
      {n(zmissdot()), "An argument value is out of range"},
      {n(-1), "An argument value is out of range"},
      {n(3e9), "An argument value is out of range"},
      {value(undefined("NOVALUE")), "NOVALUE has not been given a value."},
  };
  for (const Case& c : cases) {
    std::string log = reset({option("FW"), c.value});
    size_t own = log.find(c.message);
    size_t after = log.find("The RESET option FW was not changed (code -1).");
    EXPECT_NE(own, std::string::npos) << log;
    EXPECT_NE(after, std::string::npos) << log;
    // The cause has to be logged before the line saying that the option was not changed.
    EXPECT_LT(own, after);
    EXPECT_EQ(cs()->fieldWidth, 9);
  }
}

TEST_F(PrintReset, ABadValueStopsTheStatement) {
  reset({option("FW"), n(99), option("PRINT")});
  // PRINT comes after the refused value and is never reached.
  EXPECT_EQ(cs()->optPrint, 0);
  EXPECT_EQ(cs()->msgNo, 1000);
}

TEST_F(PrintReset, WordsThatAreNotOptions) {
  // An unknown word, the NO form of an exact word, an exact word written
  // longer and a missing value are reported; RESET goes on.
  std::string log = reset({option("NOSUCH"), option("NOFW"), option("PRINT")});
  EXPECT_NE(log.find("NOSUCH is not a RESET option."), std::string::npos);
  EXPECT_NE(log.find("NOFW is not a RESET option."), std::string::npos);
  // PRINT is third in the list, after two unknown words, and still takes effect.
  EXPECT_EQ(cs()->optPrint, 1);
  EXPECT_EQ(cs()->msgNo, -3);
  // Begins with a valid exact name. The lengths differ, so it must not match LINESIZE, and the log
  // has to show the word in full.
  const std::string longName = "LINESIZEANDMUCHMOREBEYONDTHEKEYWORD";
  log = reset({option(longName), n(100)});
  EXPECT_NE(log.find(longName + " is not a RESET option."), std::string::npos);
  log = reset({option("FW")});
  EXPECT_NE(log.find("The RESET option FW needs a value"), std::string::npos);
  EXPECT_EQ(cs()->msgNo, -3);
  log = reset({option("print")});  // names kept as written still match
  EXPECT_EQ(log, "");
}

TEST_F(PrintReset, OptionalValues) {
  // Preset so that FUZZ without a value can be seen to switch the flag on and leave the amount
  // alone.
  cs()->printFuzz = 1e-12;
  reset({option("FUZZ")});
  EXPECT_EQ(cs()->optFuzz, 1);
  EXPECT_EQ(cs()->printFuzz, 1e-12);
  reset({option("FUZZ"), n(1e-6)});
  EXPECT_EQ(cs()->printFuzz, 1e-6);
  reset({option("SINGULAR"), n(1e-9)});
  EXPECT_EQ(cs()->tolerance, 1e-9);
  // Unlike FUZZ, SINGULAR without a value does change the number: it goes back to 0.
  reset({option("SINGULAR")});
  EXPECT_EQ(cs()->tolerance, 0);
  // EXTENT takes its value without a message, and the list goes on to NAME.
  EXPECT_EQ(reset({option("EXTENT"), n(5), option("NAME")}), "");
  EXPECT_EQ(cs()->msgNo, 0);
}

TEST_F(PrintReset, LibrariesAndCatalogs) {
  // A variable without data counts by its name here, which is put in upper case and padded with
  // blanks to 8 characters.
  SlistRec* noValue = value(undefined("mylib"));
  noValue->name = name("mylib");
  reset({option("DEFLIB"), noValue});
  EXPECT_EQ(std::string(cs()->defaultLib, 8), "MYLIB   ");
  // A character value counts by its content; these 10 characters are cut to 8.
  reset({option("DEFLIB"), value(chars("L", 1, 1, 10, "sasuser123"))});
  EXPECT_EQ(std::string(cs()->defaultLib, 8), "SASUSER1");
  EXPECT_EQ(reset({option("NOSTORAGE")}), "");
  EXPECT_EQ(reset({option("STORAGE")}), "");
  // Another option word is no value for STORAGE; the word still acts.
  cs()->optPrint = 0;
  EXPECT_EQ(reset({option("STORAGE"), option("PRINT")}),
            "ERROR 178-81: The RESET option STORAGE needs a value (option=value).\n");
  EXPECT_EQ(cs()->msgNo, -3);
  EXPECT_EQ(cs()->optPrint, 1);
  cs()->msgNo = 0;
  // The NO form needs no value, so the option word after it draws no message.
  EXPECT_EQ(reset({option("NOSTORAGE"), option("PRINT")}), "");
  SlistRec* catalog = option("MYCAT");
  // Marks the word as a value for USERLIB, unlike the plain option word after STORAGE above.
  // Having no library part, it is looked up in the default library set earlier in this test.
  catalog->num = SL_KEYWORD;
  // The default library is not assigned: the open fails, and RESET goes on.
  std::string log = reset({option("USERLIB"), catalog, option("NAME")});
  EXPECT_NE(log.find("177-93: The catalog SASUSER1.MYCAT cannot be opened."), std::string::npos) << log;
  EXPECT_EQ(cs()->storCat.handle, nullptr);
  EXPECT_EQ(cs()->optName, 1);
}

TEST_F(PrintReset, WordsThatReachTheHost) {
  reset({option("CENTER")});
  EXPECT_EQ(cs()->printLine->center, 1);
  EXPECT_STREQ(hkOptionText("CENTER"), "1");
  reset({option("NOCENTER")});
  EXPECT_EQ(cs()->printLine->center, 0);
  reset({option("DEBUG")});
  EXPECT_STREQ(hkOptionText("DEBUG"), "1");
  reset({option("NODEBUG")});
  EXPECT_STREQ(hkOptionText("DEBUG"), "0");
  hkOutCaptureStart();
  reset({option("LOG")});
  // LOG goes to the output manager as a single page operation that carries the log flag.
  EXPECT_EQ(capturedOps(), (std::vector<uint32_t>{HK_OUT_PAGE}));
  EXPECT_EQ(capturedAttr(HK_OUT_PAGE, 0, HK_OA_LOG), "1");
  hkOutCaptureStop();
  EXPECT_NE(reset({option("CASE")}).find("RESET CASE is not supported"), std::string::npos);
  EXPECT_EQ(cs()->msgNo, -3);
  EXPECT_EQ(reset({option("NOCASE")}), "");
  EXPECT_NE(reset({option("BREAK")}).find("RESET BREAK has no effect"), std::string::npos);
  // BREAK writes a message but leaves msgNo at the 0 set by reset(), while CASE counts as an error
  // with -3.
  EXPECT_EQ(cs()->msgNo, 0);
}

}  // namespace
