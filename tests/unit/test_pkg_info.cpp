// The package information file parser over a table of texts: the header,
// line ends, items, continuations, comments and the limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/packages/packages.h"

namespace {

// The header is 45 bytes long, so the 44-byte cases below lose just the final "0".
const std::string kHead = "# VYX/QOR Package Information File Format 1.0";

// The parser's callback gets no context argument, so the items go to a global that each test must
// clear first.
std::vector<std::string> gItems;
// Negative means never stop. With n, collect() fails on item n + 1, after storing it.
int32_t gStopAfter = -1;

int32_t collect(const char* key, int32_t keyLen, const char* value, int32_t valueLen) {
  // The parser has to put a NUL behind key and value although it passes lengths. The lengths still
  // decide, because a value may hold NUL bytes itself.
  EXPECT_EQ(key[keyLen], '\0');
  EXPECT_EQ(value[valueLen], '\0');
  gItems.push_back(std::string(key, keyLen) + "=" + std::string(value, valueLen));
  if (gStopAfter >= 0 && static_cast<int32_t>(gItems.size()) > gStopAfter) return 77;
  return 0;
}

struct Case {
  const char* what;
  std::string text;
  int32_t rc;
  std::vector<std::string> items;
};

TEST(PackageInfoParse, Table) {
  const std::string longValue(32767, 'v');
  const std::string tooLong(32768, 'v');
  // Continuation lines are joined with a carriage return, which counts towards the limit: 32766
  // bytes, the return and "x" make 32768, one too many. A key's length is taken before its
  // trailing blanks are cut, so 30 letters and two blanks are refused as 32. A comment line leaves
  // an item open, whereas a blank line, a line without a colon or one starting with a colon closes
  // it, and later indented lines are dropped.
  const std::vector<Case> cases = {
      {"44 bytes", kHead.substr(0, 44), HKRC_BAD_FORMAT, {}},
      {"cut before the 0", kHead.substr(0, 44) + "\nName: x\n", HKRC_BAD_FORMAT, {}},
      {"words after the header", kHead + " and more words\nName: x\n", 0, {"Name=x"}},
      {"header alone", kHead, 0, {}},
      {"LF", kHead + "\nName: a\nVersion: 1\n", 0, {"Name=a", "Version=1"}},
      {"CR LF", kHead + "\r\nName: a\r\nVersion: 1\r\n", 0, {"Name=a", "Version=1"}},
      {"CR", kHead + "\rName: a\rVersion: 1\r", 0, {"Name=a", "Version=1"}},
      {"mixed ends, no final end", kHead + "\r\nName: a\rVersion: 1\nAuthor: b", 0,
       {"Name=a", "Version=1", "Author=b"}},
      {"colon spacing", kHead + "\nName:a\nTitle  :   b   \n", 0, {"Name=a", "Title=b"}},
      {"continuation", kHead + "\nDescription: one\n  two\n\tthree  \n", 0, {"Description=one\rtwo\rthree"}},
      {"continuation after an empty value", kHead + "\nDescription:\n  two\n", 0, {"Description=two"}},
      {"comment inside an item", kHead + "\nDescription: one\n# note\n  two\n", 0, {"Description=one\rtwo"}},
      {"blank line ends the item", kHead + "\nDescription: one\n\n  two\n", 0, {"Description=one"}},
      {"colon line ends the item", kHead + "\nDescription: one\n: rest\n  two\n", 0, {"Description=one"}},
      {"line without colon ends the item", kHead + "\nDescription: one\nnothing here\n  two\n", 0,
       {"Description=one"}},
      {"continuation without an item", kHead + "\n  stray\nName: a\n", 0, {"Name=a"}},
      {"trailing tab kept, blanks not", kHead + "\nName: a\t  \n", 0, {"Name=a\t"}},
      {"repeated key", kHead + "\nName: a\nName: b\n", 0, {"Name=a", "Name=b"}},
      {"key of 31", kHead + "\n" + std::string(31, 'k') + ": v\n", 0, {std::string(31, 'k') + "=v"}},
      {"key of 32", kHead + "\n" + std::string(32, 'k') + ": v\n", HKRC_TOO_LONG, {}},
      {"key of 32 with blanks before the colon", kHead + "\n" + std::string(30, 'k') + "  : v\n", HKRC_TOO_LONG, {}},
      {"value of 32767", kHead + "\nV: " + longValue + "\n", 0, {"V=" + longValue}},
      {"value of 32768", kHead + "\nV: " + tooLong + "\n", HKRC_TOO_LONG, {}},
      {"joined value of 32768", kHead + "\nV: " + std::string(32766, 'v') + "\n  x\n", HKRC_TOO_LONG, {}},
      {"NUL bytes are bytes", kHead + "\nV: a" + std::string(1, '\0') + "b\n", 0, {"V=a" + std::string(1, '\0') + "b"}},
  };
  for (const Case& c : cases) {
    gItems.clear();
    EXPECT_EQ(qorpkginfoparse(c.text.data(), static_cast<int64_t>(c.text.size()), &collect), c.rc) << c.what;
    // After a failure the items delivered so far are left unchecked.
    if (c.rc == 0) {
      EXPECT_EQ(gItems, c.items) << c.what;
    }
  }
}

TEST(PackageInfoParse, ACallbackFailureStopsAtOnce) {
  gItems.clear();
  // Zero makes collect() return 77 on the first item. The parser must hand that code back
  // unchanged and not deliver Version or Author.
  gStopAfter = 0;
  const std::string text = kHead + "\nName: a\nVersion: 1\nAuthor: b\n";
  EXPECT_EQ(qorpkginfoparse(text.data(), static_cast<int64_t>(text.size()), &collect), 77);
  EXPECT_EQ(gItems.size(), 1u);
  // Put back so that later tests are not stopped. The checks above are EXPECT, not ASSERT, so this
  // line is reached even when they fail.
  gStopAfter = -1;
}

}  // namespace
