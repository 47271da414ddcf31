// Filerefs and text files through the host's services: records are lines
// without their ends, the end of the file is 0x801, failures are statuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "host_fixture.h"
#include "platform/files/filerefs.h"

namespace {

// Each test works in a temporary directory of its own. Paths collected in made_ are deleted
// afterwards, since rmdir removes only an empty directory.
class HostFiles : public HostStep {
 protected:
  void SetUp() override {
    HostStep::SetUp();
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qorfilesXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    hkFilerefsReset();
    for (const std::string& f : made_) std::remove(f.c_str());
    rmdir(dir_.c_str());
    HostStep::TearDown();
  }
  // Writes the bytes unchanged, so a test controls line ends and a missing last newline itself.
  // The path is remembered for TearDown.
  std::string file(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    made_.push_back(path);
    return path;
  }
  // The path goes in with its length, so trailing blanks reach the service and can be tested.
  static int32_t assign(const char* ref, const std::string& path) {
    return hkFilerefAssign(ref, nullptr, 0, path.data(), static_cast<int32_t>(path.size()), 0);
  }
  // Every record of a fileref, or the failing status in *status.
  static std::vector<std::string> records(const char* ref8, int32_t* status) {
    // A failed open gives an empty list and its status. A failed read stops the loop but keeps the
    // records read before it, and the handle is still closed.
    std::vector<std::string> out;
    void* f = nullptr;
    HkFileOpenRequest req{HK_FILE_TEXT, HK_FILE_READ, 132, {}};
    *status = hkFileOpen(&f, ref8, nullptr, &req);
    if (*status != 0) return out;
    for (;;) {
      const char* rec = nullptr;
      int64_t len = -1;
      int32_t rc = hkFileReadRecord(f, &rec, &len);
      if (hkIsEof(rc)) break;
      if (rc != 0) {
        *status = rc;
        break;
      }
      // The record is copied with its returned length before the next read, so an empty line
      // becomes an empty string and no terminator is relied on.
      out.emplace_back(rec, static_cast<size_t>(len));
    }
    EXPECT_EQ(hkFileClose(f), 0);
    return out;
  }
  std::string dir_;
  std::vector<std::string> made_;
};

TEST_F(HostFiles, TextRecordsAreLinesWithoutTheirEnds) {
  std::string longLine(70000, 'x');
  // Five records are expected: "one" loses both \r and \n, the empty line and the line of three
  // blanks stay distinct, the 70000 characters come back whole, and the last line counts without a
  // newline.
  std::string path = file("a.txt", "one\r\n\n   \n" + longLine + "\nno end");
  ASSERT_EQ(assign("EXFILREF", path), 0);
  int32_t status = 0;
  // Open by another case and blank padding of the same fileref.
  std::vector<std::string> r = records("exfilref", &status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> want = {"one", "", "   ", longLine, "no end"};
  EXPECT_EQ(r, want);
  // The helper closes its handle, so a count other than 0 means one was left open.
  EXPECT_EQ(hkFilesOpen(), 0);
}

TEST_F(HostFiles, EmptyFileEndsAtOnceAndEndStaysEnd) {
  std::string path = file("e.txt", "");
  ASSERT_EQ(assign("E", path), 0);
  void* f = nullptr;
  ASSERT_EQ(hkFileOpen(&f, "E       ", nullptr, nullptr), 0);
  const char* rec = nullptr;
  int64_t len = 0;
  EXPECT_EQ(hkFileReadRecord(f, &rec, &len), HKRC_EOF);
  // The end is a lasting state: a second read past it gives the same status again.
  EXPECT_EQ(hkFileReadRecord(f, &rec, &len), HKRC_EOF);
  EXPECT_EQ(hkFileClose(f), 0);
  EXPECT_NE(hkFileClose(f), 0) << "a handle is closed once";
}

TEST_F(HostFiles, FailuresAreStatusesWithTexts) {
  // The handle starts as a non-null value, so the null check after the failed open proves that the
  // service cleared it.
  void* f = reinterpret_cast<void*>(1);
  EXPECT_EQ(hkFileOpen(&f, "NOREF   ", nullptr, nullptr), HK_ERR_NO_FILEREF);
  EXPECT_EQ(f, nullptr);
  // The service reads at most the 8 characters of a fileref field; longer
  // names are refused where they come in.
  EXPECT_EQ(hkFilerefAssignPath("TOOLONGREF", "/x", nullptr), HK_ERR_BAD_FILEREF);
  EXPECT_EQ(assign("9REF", "/x"), HK_ERR_BAD_FILEREF);
  // A path of blanks alone is refused at the assignment, whereas a path to a file that does not
  // exist is accepted there and fails only when it is opened.
  EXPECT_EQ(assign("R", "   "), HK_ERR_NO_FILE);
  ASSERT_EQ(assign("MISSING", dir_ + "/nosuch.txt"), 0);
  EXPECT_EQ(hkFileOpen(&f, "MISSING ", nullptr, nullptr), HK_ERR_NO_FILE);
  ASSERT_EQ(assign("DIR", dir_ + "   "), 0) << "trailing blanks are no part of a path";
  EXPECT_EQ(hkFileOpen(&f, "DIR     ", nullptr, nullptr), HK_ERR_IS_DIRECTORY);
  char text[200];
  int32_t n = hkRcText(0, text, HK_ERR_NO_FILE, sizeof text, 0, 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "ERROR: Physical file does not exist.");
  EXPECT_EQ(hkFilesOpen(), 0);
}

TEST_F(HostFiles, WrittenRecordsReadBack) {
  std::string path = dir_ + "/w.txt";
  // This file is created by the service and not by file(), so its path is added by hand. Otherwise
  // it would stay behind and keep rmdir from removing the directory.
  made_.push_back(path);
  ASSERT_EQ(assign("OUT", path), 0);
  void* f = nullptr;
  HkFileOpenRequest req{HK_FILE_TEXT, HK_FILE_WRITE, 0, {}};
  ASSERT_EQ(hkFileOpen(&f, "OUT", nullptr, &req), 0);
  EXPECT_EQ(hkFileWriteRecord(f, "first", 5), 0);
  // A record of length 0 must still write a line, which reads back as an empty record.
  EXPECT_EQ(hkFileWriteRecord(f, "", 0), 0);
  const char* rec = nullptr;
  int64_t len = 0;
  EXPECT_EQ(hkFileReadRecord(f, &rec, &len), HK_ERR_BAD_ARGUMENT) << "a written file is not read";
  EXPECT_EQ(hkFileClose(f), 0);
  int32_t status = 0;
  std::vector<std::string> want = {"first", ""};
  EXPECT_EQ(records("OUT", &status), want);
}

using HostNames = HostStep;

TEST_F(HostNames, NameRulesOfTheHost) {
  struct Case {
    int32_t rule;
    const char* name;
    bool valid;
  };
  // The pairs of long names sit on either side of a limit: rule 1 takes 8 characters and refuses
  // 9, rule 3 takes 32 and refuses 33. Rule 4 also accepts a hyphen and a leading digit.
  const Case cases[] = {
      {3, "abc_1", true},  {3, "_x", true},    {3, "1abc", false},   {3, "a-b", false},
      {3, "a b", false},   {3, "", false},     {1, "abcdefgh", true}, {1, "abcdefghi", false},
      {3, "abcdefghijabcdefghijabcdefghijab", true}, {3, "abcdefghijabcdefghijabcdefghijabc", false},
      {4, "a-b", true},    {4, "0x", true},
  };
  for (const Case& c : cases) {
    int32_t n = static_cast<int32_t>(std::string(c.name).size());
    EXPECT_EQ(hkNameValidate(c.rule, c.name, n) == 0, c.valid) << c.rule << " " << c.name;
  }
}

TEST_F(HostNames, TextToNumberIgnoresThePaddingOfLongFields) {
  // The field is 606 characters long, but only 4 of them are the number. Blanks on both sides are
  // skipped.
  std::string field = "  12.5" + std::string(600, ' ');
  double v = 0;
  EXPECT_EQ(hkSupCall6(field.data(), static_cast<int32_t>(field.size()), 0, 0, &v), 0);
  EXPECT_EQ(v, 12.5);
  // These 600 digits are all significant and stand for about 1.1e599, beyond the range of a
  // double, so the call has to fail and not convert a shortened field.
  std::string digits(600, '1');
  EXPECT_NE(hkSupCall6(digits.data(), static_cast<int32_t>(digits.size()), 0, 0, &v), 0);
  // A blank between digits is not padding, so the text is no number.
  EXPECT_NE(hkSupCall6("1 2", 3, 0, 0, &v), 0);
}

}  // namespace
