// SHOW's reports over hand-made states, and the formatter's margin and wrap
// markers.
#include <cstring>
#include <string>

#include "core/show/show.h"
#include "core/show/show_states.h"
#include "host/hksupervisor.h"
#include "platform/supervisor/format.h"
#include "platform/supervisor/sinks.h"
#include "protocol/dsstate.h"
#include "test_core_fixture.h"

namespace {

class ShowUnit : public CoreUnit {};

OpenDataSet node(const char* lib, const char* member, uint8_t mode) {
  OpenDataSet d{};
  std::memset(d.lib, ' ', 8);
  std::memcpy(d.lib, lib, std::strlen(lib));
  std::memset(d.member, ' ', 32);
  std::memcpy(d.member, member, std::strlen(member));
  d.memberLen = static_cast<int16_t>(std::strlen(member));
  d.openMode = mode;
  return d;
}

TEST_F(ShowUnit, OpenDataSetReport) {
  qorshowdatasets(nullptr);
  DsModuleState st{};
  qorshowdatasets(&st);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(log(), "NOTE 177-28: No data sets are open.\nNOTE 177-28: No data sets are open.\n");
  // Both current input and output, input only, output only, neither.
  OpenDataSet a = node("WORK", "BOTH", 'U');
  OpenDataSet b = node("MYLIB", "IN", 'I');
  OpenDataSet c = node("WORK", "OUT", 'O');
  OpenDataSet d = node("WORK", "NEITHER", 'U');
  a.next = &b;
  b.next = &c;
  c.next = &d;
  st.first = &a;
  st.last = &d;
  st.curIn = &a;
  st.curOut = &a;
  qorshowdatasets(&st);
  st.curIn = &b;
  st.curOut = &c;
  qorshowdatasets(&st);
  EXPECT_EQ(out(),
            "Library  Member                           Mode        Status\n"
            "WORK     BOTH                             Update      Current Input/Output\n"
            "MYLIB    IN                               Input\n"
            "WORK     OUT                              Output\n"
            "WORK     NEITHER                          Update\n"
            "\n"
            "Library  Member                           Mode        Status\n"
            "WORK     BOTH                             Update\n"
            "MYLIB    IN                               Input       Current Input\n"
            "WORK     OUT                              Output      Current Output\n"
            "WORK     NEITHER                          Update\n"
            "\n");
}

ShowFileRec file(const char* name, uint8_t dir) {
  ShowFileRec f{};
  f.nameLen = static_cast<int16_t>(std::strlen(name));
  std::memcpy(f.name, name, static_cast<size_t>(f.nameLen));
  f.direction = dir;
  f.lrecl = 256;
  return f;
}

TEST_F(ShowUnit, OpenFileReport) {
  qorshowfiles(nullptr);
  EXPECT_EQ(log(), "NOTE 178-40: No files are open.\n");
  // A long name ends its line; the current input and output say so.
  ShowFileRec in = file("/data/a-rather-long-input-file.txt", 'I');
  in.eolMode = 'S';
  in.flag = 1;
  ShowFileRec out1 = file("out.txt", 'O');
  out1.recfmU = 1;
  ShowFileRec out2 = file("other.txt", 'O');
  in.next = &out1;
  out1.next = &out2;
  ShowFileState st{&in, nullptr, &in, &out2};
  qorshowfiles(&st);
  EXPECT_EQ(out(),
            "Open files:\n"
            "/data/a-rather-long-input-file.txt\n"
            "                           Current Input   print lrecl=256 STOPOVER\n"
            "out.txt                      Output noprint lrecl=256  recfm=u\n"
            "other.txt                  Current Output noprint lrecl=256\n"
            "\n");
}

TEST(FormatWrap, MarginAndWrap) {
  HkWrapState& w = hkFormatWrap();
  w = HkWrapState{};
  w.lineSize = 20;
  std::string out;
  // %m keeps the margin; %w breaks before text that would pass the line size.
  hkFormat(out, "name %mfirst=1 %wsecond=22 %wthird=333", nullptr, 0);
  EXPECT_EQ(out, "name first=1 \n     second=22 \n     third=333");
  EXPECT_EQ(w.margin, 5);
  // Text that ends exactly at the line size stays on its line.
  out.clear();
  w.margin = 0;
  hkFormat(out, "abcdefghij%wklmnopqrst", nullptr, 0);
  EXPECT_EQ(out, "abcdefghijklmnopqrst");
  out.clear();
  hkFormat(out, "abcdefghij%wklmnopqrstu", nullptr, 0);
  EXPECT_EQ(out, "abcdefghij\nklmnopqrstu");
  // The margin set by an earlier call on the line counts; the column is where
  // this call starts.
  out.clear();
  w.margin = 4;
  hkFormat(out, "%wlong enough text", nullptr, 0, 10);
  EXPECT_EQ(out, "\n    long enough text");
  // Without a line size nothing wraps.
  out.clear();
  w.lineSize = 0;
  hkFormat(out, "x%wyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy", nullptr, 0);
  EXPECT_EQ(out, "xyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy");
  w = HkWrapState{};
}

TEST_F(ShowUnit, WrapKeepsTheMarginAcrossCallsOnOneLine) {
  hkPrintLine().settings.lineSize = 30;
  hkLogPutf("name %m");
  hkLogPutf("%wfirst=11111 ");
  hkLogPutf("%wsecond=2222222 ");
  hkLogPutf("%wthird=3333333333 ");
  hkPrintLineEnd();
  EXPECT_EQ(out(), "name first=11111\n     second=2222222\n     third=3333333333\n");
}

}  // namespace
