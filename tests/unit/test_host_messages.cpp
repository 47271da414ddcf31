// The message catalogue: texts with their arguments, line kinds, unknown
// numbers, status reports, and the catalogue's own consistency.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/hkdataset.h"
#include "host/hkfile.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "host_fixture.h"
#include "platform/supervisor/catalogue.h"
#include "platform/supervisor/messages.h"
#include "platform/supervisor/sinks.h"

namespace {

using HostMessages = HostStep;

TEST_F(HostMessages, ArgumentsAreSubstituted) {
  char op[32];
  std::memset(op, ' ', sizeof op);
  std::memcpy(op, "DET", 3);
  hkMessage(176, 46, static_cast<const char*>(op));
  hkMessage(178, 71, "PARSER");
  hkMessage(176, 75, 5, "ALPHAxxx", "SORT");
  hkMessage(178, 77, 2, "SORT", 3, 4);
  hkMessage(176, 91);
  EXPECT_EQ(log(),
            "ERROR 176-46: Overflow in DET.\n"
            "ERROR 178-71: The PARSER module cannot be loaded.\n"
            "ERROR 176-75: ALPHA is not a keyword argument of SORT.\n"
            "ERROR 178-77: Argument 2 of SORT has an invalid value at row 3, column 4.\n"
            "NOTE 176-91: QOR is ready.\n");
}

TEST_F(HostMessages, UnknownNumbersGiveAFallbackLine) {
  EXPECT_EQ(hkMessage(176, 9999, 1, "two"), 0);
  hkMessage(555, 1);
  EXPECT_EQ(log(),
            "ERROR 176-9999: Message 176-9999 has no text in the catalogue.\n"
            "ERROR 555-1: Message 555-1 has no text in the catalogue.\n");
}

TEST_F(HostMessages, PrintAndPutGoToTheCurrentLine) {
  hkMsgPut(178, 104);
  hkMsgPut(178, 23, 3, 7);
  hkPrintLineEnd(0);
  hkMsgPrint(178, 30, 1, int64_t{262128}, int64_t{262128});
  EXPECT_EQ(out(), "Statement at line 3 column 7\n  1 area of 262128 bytes (262128 bytes in all)\n");
}

TEST_F(HostMessages, TextAndStatusServices) {
  char buf[64];
  int32_t length = sizeof buf;
  ASSERT_EQ(hkMsgTextGet(176, 43, buf, &length), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(length)), "QOR was interrupted (BREAK).");
  length = 4;
  EXPECT_LT(hkMsgTextGet(176, 43, buf, &length), 0);
  length = sizeof buf;
  EXPECT_LT(hkMsgTextGet(176, 9999, buf, &length), 0);

  // The text of a code: a short word, a colon, a blank and the sentence.
  char text[1024];
  int32_t n = hkRcText(0, text, HK_ERR_NOT_FOUND, sizeof text, 0, 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "ERROR: The name was not found.");

  hkStatusDetailSet("module vyxqmi: no module file", HK_ERR_NOT_FOUND);
  hkStatusReport(0, HK_ERR_NOT_FOUND);
  hkStatusReport(0, -777);
  // A detail goes with its own status only: one its caller did not report
  // is not shown with the next.
  hkStatusDetailSet("WORK.X: variable Y", HKRC_VAR_NOT_FOUND);
  hkStatusReport(0, HKRC_CAT_IO);
  EXPECT_EQ(log(),
            "ERROR 179-1002: The name was not found. (module vyxqmi: no module file)\n"
            "ERROR 179-1190: The host call failed with status -777.\n"
            "ERROR 179-1045: Reading or writing the catalog failed.\n");
}

// Whatever the status, the status report writes a numbered message of the
// host's group whose kind and text are the catalogue's, and its ERROR lines
// count for the exit status. The status's text for other messages and for
// the table events carries the same sentence and number.
TEST_F(HostMessages, EveryStatusReportIsANumberedMessageOfTheCatalogue) {
  std::vector<int32_t> codes = hkStatusCodes();
  ASSERT_FALSE(codes.empty());
  codes.push_back(-777);  // no message of its own: a failure
  codes.push_back(777);   // and a warning
  const std::regex line("(ERROR|WARNING|NOTE) 179-(\\d+): (.*) \\(WORK\\.X\\)\n");
  std::set<int32_t> seen;
  for (int32_t rc : codes) {
    SCOPED_TRACE(rc);
    EXPECT_TRUE(seen.insert(rc).second) << "two messages for one status";
    hkLogSink().captureStop();
    hkLogSink().captureStart();
    const int64_t before = hkStepErrorLines();
    hkStatusDetailSet("WORK.X", rc);
    hkStatusReport(0, rc);
    const std::string got = log();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got, m, line)) << got;
    const int32_t number = std::stoi(m[2]);
    EXPECT_GE(number, 1000);
    EXPECT_LE(number, 1299);
    const HkCatalogueEntry* e = hkCatalogueFind(179, number);
    ASSERT_NE(e, nullptr);
    std::string word = hkLineKindWord(e->kind);
    EXPECT_EQ(std::string(m[1]) + ": ", word);
    HkArgPack<int32_t> arg(rc);
    EXPECT_EQ(std::string(m[3]), hkMessageRender(179, number, arg.v, arg.count, nullptr));
    EXPECT_EQ(hkStepErrorLines() - before, e->kind == HK_LK_ERROR ? 1 : 0);
    EXPECT_EQ(hkStatusText(rc), word + std::string(m[3]));
    EXPECT_EQ(hkStatusEventText(rc), "179-" + std::string(m[2]) + ": " + std::string(m[3]));
  }
}

TEST(HostCatalogue, RowsAreCompleteAndPlain) {
  int32_t n = 0;
  const HkCatalogueEntry* rows = hkCatalogueEntries(&n);
  ASSERT_GT(n, 0);
  for (int32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(std::to_string(rows[i].group) + "-" + std::to_string(rows[i].number));
    std::string t = rows[i].text;
    EXPECT_FALSE(t.empty());
    // Texts never carry a kind prefix of their own: the kind column says it.
    EXPECT_EQ(t.find("%1z"), std::string::npos);
    EXPECT_EQ(t.find("%3z"), std::string::npos);
    EXPECT_EQ(hkCatalogueFind(rows[i].group, rows[i].number), &rows[i]);
  }
  EXPECT_EQ(hkCatalogueFind(176, 3), nullptr);
}

}  // namespace
