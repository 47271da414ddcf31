// Transcoding text in a named encoding into the session's UTF-8 through
// the host's locale object (iconv underneath).
#include <gtest/gtest.h>

#include <string>

#include "core/text/transcode.h"
#include "host/hkinstance.h"
#include "host/hksupervisor.h"
#include "host_fixture.h"
#include "platform/kernel/locale.h"
#include "platform/kernel/memory.h"

namespace {

// Converts text from a named encoding through qortranscode and checks the bytes, the untouched
// outputs and the error statuses. Each test goes through run, which resets the outputs first;
// result may be read only after a conversion has set them. The heap handed to the call lives
// inside the host step, made after it and released before it.
class CoreTranscode : public HostStep {
 protected:
  void SetUp() override {
    HostStep::SetUp();
    heap_ = hkHeapNew("transcode test");
  }
  void TearDown() override {
    hkHeapRelease(heap_);
    HostStep::TearDown();
  }
  int32_t run(const std::string& text, const std::string& enc) {
    // These starting values show whether the call wrote anything: for UTF-8 input they are still
    // null and -1 afterwards.
    out_ = nullptr;
    outLen_ = -1;
    return qortranscode(heap_, text.data(), static_cast<int64_t>(text.size()), enc.data(),
                        static_cast<int32_t>(enc.size()), &out_, &outLen_);
  }
  std::string result() const { return std::string(out_, static_cast<size_t>(outLen_)); }
  HkHeap* heap_ = nullptr;
  char* out_ = nullptr;
  int64_t outLen_ = -1;
};

TEST_F(CoreTranscode, LatinOneBecomesUtf8) {
  // Case and trailing blanks in the name do not matter. Byte E9 becomes C3 A9 and FF becomes C3
  // BF.
  for (const char* enc : {"latin1", "LATIN1", "iso-8859-1", "latin1  "}) {
    ASSERT_EQ(run("caf\xe9 \xff", enc), 0) << enc;
    EXPECT_EQ(result(), "caf\xc3\xa9 \xc3\xbf") << enc;
  }
  // Windows-1252 maps 0x80 to the euro sign, three bytes in UTF-8.
  ASSERT_EQ(run("\x80", "wlatin1"), 0);
  EXPECT_EQ(result(), "\xe2\x82\xac");
}

TEST_F(CoreTranscode, UnchangedTextIsLeftWithTheCaller) {
  for (const char* enc : {"utf-8", "UTF8"}) {
    EXPECT_EQ(run("caf\xc3\xa9", enc), 0);
    EXPECT_EQ(out_, nullptr) << "no conversion took place";
    EXPECT_EQ(outLen_, -1);
  }
}

TEST_F(CoreTranscode, RefusalsReturnTheLocaleStatus) {
  EXPECT_EQ(run("abc", "no-such-encoding"), HK_ERR_BAD_ENCODING);
  EXPECT_EQ(run("abc", "latin1//TRANSLIT"), HK_ERR_BAD_ENCODING);
  EXPECT_EQ(run("abc", ""), HK_ERR_BAD_ENCODING);
  // 64 blanks and one letter make 65 characters.
  EXPECT_EQ(run("abc", std::string(64, ' ') + "x"), HK_ERR_BAD_ENCODING) << "names above 64 characters";
  // The encoding is known here but E9 lies outside 7-bit ASCII, hence the other status.
  EXPECT_EQ(run("a\xe9", "us-ascii"), HK_ERR_BAD_TEXT);
  EXPECT_EQ(out_, nullptr);
  EXPECT_EQ(hkLocaleTranscodersLive(), 0) << "every transcoder was released";
}

}  // namespace
