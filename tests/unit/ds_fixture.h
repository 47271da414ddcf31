// A step of the host with two libraries in fresh directories (T and WORK),
// and helpers that drive the data set engine through its host calls.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/hkdataset.h"
#include "host_fixture.h"
#include "platform/dataset/ds_engine.h"
#include "platform/dataset/ds_services.h"
#include "platform/supervisor/options.h"
#include "platform/files/libraries.h"

// Runs data set calls against two temporary libraries, so a test can build a member, add rows,
// read a column back and compare the files on disk. The specs given to define become a new member
// open for output; append lays rows out in one buffer from the variables the handle reports, and
// column reads values back through a cursor. The handle passed between these helpers carries the
// member's state, while the directories belong to the fixture and last for one test.
struct DsVarSpec {
  const char* name;
  uint8_t type;
  int32_t length;
};

class DsEngine : public HostStep {
 public:
  void SetUp() override {
    HostStep::SetUp();
    // mkdtemp replaces the X's in place, so this has to be a writable array; the unique name keeps
    // tests that run side by side apart.
    char tmpl[] = "/tmp/qordsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/lib";
    work_ = root_ + "/work";
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    std::string why;
    ASSERT_EQ(hkLibraryAssign("T", dir_, &why), 0) << why;
    ASSERT_EQ(hkLibraryAssign("WORK", work_, &why), 0) << why;
  }
  void TearDown() override {
    // The step ends while both directories still exist; only then are the assignments dropped and
    // the tree removed, so no file disappears under a running step.
    HostStep::TearDown();
    hkLibrariesReset();
    dsBufferSizesSet(0);
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // The name fields are blank-padded without a terminator: "T" becomes T and seven blanks. The
  // library name must fit in 8 characters, as its copy is not capped.
  static HkDsName name(const char* lib, const char* member, uint32_t flags) {
    HkDsName n{};
    std::memset(n.library, ' ', 8);
    std::memcpy(n.library, lib, std::strlen(lib));
    std::memset(n.member, ' ', 32);
    size_t len = std::strlen(member);
    std::memcpy(n.member, member, len > 32 ? 32 : len);
    // Keeps the full length even when the copy stopped at 32: a 40-character name gives 32 bytes
    // and a length of 40.
    n.memberLength = static_cast<int16_t>(len);
    std::memcpy(n.memberType, "DATA    ", 8);
    n.access = 2;
    n.openFlags = flags;
    return n;
  }

  static HkDsHandle* open(const char* member, uint32_t flags, int32_t* rc = nullptr, const char* options = nullptr,
                          const char* lib = "T") {
    HkDsName n = name(lib, member, flags);
    if (options != nullptr) {
      // Bit 8 wins over bit 2, so flags 10 give mode 3, flags 2 give mode 2 and flags 1 give mode
      // 1.
      int32_t mode = (flags & 8) != 0 ? 3 : (flags & 2) != 0 ? 2 : 1;
      // The options are applied to the name record before the open reads it; a failure here
      // returns null with its code and opens nothing.
      int32_t s = hkDsSpec(mode, options, &n, 1);
      if (s != 0) {
        if (rc != nullptr) *rc = s;
        return nullptr;
      }
    }
    HkDsHandle* h = nullptr;
    int32_t s = hkDsOpen(&h, &n);
    if (rc != nullptr) *rc = s;
    return s == 0 ? h : nullptr;
  }

  // A new member with these variables, left open for output.
  static HkDsHandle* define(const char* member, const std::vector<DsVarSpec>& vars, int32_t* rc = nullptr,
                            const char* lib = "T") {
    int32_t s = 0;
    HkDsHandle* h = open(member, HK_DS_OPEN_OUTPUT, &s, nullptr, lib);
    if (h == nullptr) {
      if (rc != nullptr) *rc = s;
      return nullptr;
    }
    void* t = nullptr;
    EXPECT_EQ(hkDsCall71(h, static_cast<int32_t>(vars.size()), 0, &t), 0);
    for (const DsVarSpec& v : vars) {
      HkDsVarInfo d;
      hkDsCreate(&d);
      d.type = v.type;
      d.length = v.length;
      d.nameLength = static_cast<int16_t>(std::strlen(v.name));
      std::memcpy(d.name, v.name, static_cast<size_t>(d.nameLength));
      s = hkDsVarAdd(t, &d, 0, nullptr, 0, 0, 0);
      if (s != 0) break;
    }
    // Reached with s at 0 only if each variable was added, so a partial definition is not
    // completed.
    if (s == 0) s = hkDsCreateEnd(t);
    hkDsObsWrite(t);
    if (rc != nullptr) *rc = s;
    if (s != 0) {
      // A failed definition closes the handle here, so a caller that gets null has nothing left to
      // close.
      hkDsClose(h, 1);
      return nullptr;
    }
    return h;
  }


 public:
  // Appends rows: each row is the bytes of every variable in order, numbers
  // as 8-byte doubles, texts as given (blank-padded to the variable's length).
  struct Row {
    std::vector<double> nums;
    std::vector<std::string> texts;
  };

  static int32_t append(HkDsHandle* h, const std::vector<Row>& rows) {
    int32_t count = 0;
    hkDsVarCount(h, &count);
    std::vector<HkDsVarInfo> info(static_cast<size_t>(count));
    void* t = nullptr;
    int32_t rc = hkDsCall71(h, count, 0, &t);
    if (rc != 0) return rc;
    int64_t off = 0;
    std::vector<int64_t> offs;
    for (int32_t i = 0; i < count; ++i) {
      hkVarInfo(h, i + 1, &info[static_cast<size_t>(i)]);
      // Numbers take 8 bytes in the row buffer whatever length the variable has. For a number, a
      // text of length 5 and a number, the offsets are 0, 8 and 13, and the row is 21 bytes.
      int32_t len = info[static_cast<size_t>(i)].type == HK_DS_NUMERIC ? 8 : info[static_cast<size_t>(i)].length;
      offs.push_back(off);
      rc = hkDsVarAdd(t, &info[static_cast<size_t>(i)], off, nullptr, len, 0, 0);
      if (rc != 0) return rc;
      off += len;
    }
    hkDsCreateEnd(t);
    // The extra byte keeps the buffer non-empty even for a member without variables.
    std::vector<char> buf(static_cast<size_t>(off) + 1);
    DsObsCursor c{};
    c.handle = h;
    for (const Row& r : rows) {
      // Numbers and texts are counted separately, so a row needs one entry per variable of each
      // kind: number, text, number takes two nums and one text.
      size_t ni = 0, ti = 0;
      for (int32_t i = 0; i < count; ++i) {
        char* f = buf.data() + offs[static_cast<size_t>(i)];
        if (info[static_cast<size_t>(i)].type == HK_DS_NUMERIC) {
          std::memcpy(f, &r.nums[ni++], 8);
        } else {
          std::string s = r.texts[ti++];
          // Pads a short text with blanks and cuts a long one, so the copy fills exactly the
          // variable's field.
          s.resize(static_cast<size_t>(info[static_cast<size_t>(i)].length), ' ');
          std::memcpy(f, s.data(), s.size());
        }
      }
      rc = hkDsObsFetch(t, buf.data());
      // The row reaches the cursor's handle only after the buffer was taken over without error;
      // the first failure ends the loop and is returned.
      if (rc == 0) rc = hkDsAppend(&c);
      if (rc != 0) break;
    }
    hkDsObsWrite(t);
    return rc;
  }

  // The numbers of one numeric variable in the live observations, in order.
  static std::vector<double> column(HkDsHandle* h, int32_t var, std::vector<int64_t>* numbers = nullptr) {
    std::vector<double> out;
    void* d = nullptr;
    EXPECT_EQ(hkDsVarDescr(h, 1, &d), 0);
    EXPECT_EQ(hkDsVarRead(d, var, 0, nullptr, 8, 8, 0, 0), 0);
    hkDsVarDone(d);
    // Starts from the first observation, wherever earlier reads left the handle.
    hkDsRewind(h);
    DsObsCursor c{};
    c.handle = h;
    double x = 0;
    for (;;) {
      int32_t rc = hkDsReadNext(&c);
      // End of data is the normal way out and is tested before the check for 0; another nonzero
      // code fails the test and also ends the loop, which could otherwise spin.
      if (hkIsEof(rc)) break;
      EXPECT_EQ(rc, 0);
      if (rc != 0) break;
      EXPECT_EQ(hkDsObsReadAt(d, &x), 0);
      out.push_back(x);
      if (numbers != nullptr) numbers->push_back(c.delivered);
    }
    hkDsRecFree(d);
    return out;
  }

  static int64_t attr(HkDsHandle* h, int32_t code) {
    // The preset makes a value that was never filled in stand out.
    int64_t v = -999;
    EXPECT_EQ(hkDsAttr(h, code, &v), 0) << code;
    return v;
  }

  // The file names of a directory, sorted, hidden ones too, but not the
  // members' lock files, which stay.
  static std::vector<std::string> files(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
      std::string n = e->d_name;
      // The length test guards the subtraction, which would wrap for names shorter than 4. A
      // directory that can't be opened gives an empty list.
      if (n != "." && n != ".." && !(n.size() > 4 && n.compare(n.size() - 4, 4, ".lck") == 0)) out.push_back(n);
    }
    if (d != nullptr) closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string slurp(const std::string& path) {
    std::string s;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // An unopenable file reads as an empty string, the same as an empty file.
    if (f == nullptr) return s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
  }

  // A member file without the update stamp of its header (identity,
  // generation, journal length) and the header's checksum: an undo keeps
  // the generation of the update it undid.
  static std::string unstamped(std::string s) {
    // Bytes 328 to 359 and 508 to 511 are zeroed, so two files that differ only there compare
    // equal. Shorter input is returned unchanged.
    if (s.size() >= DS_HEADER_SIZE) {
      std::fill(s.begin() + 328, s.begin() + 360, '\0');
      std::fill(s.begin() + 508, s.begin() + 512, '\0');
    }
    return s;
  }

  static void spit(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  std::string root_, dir_, work_;
};
