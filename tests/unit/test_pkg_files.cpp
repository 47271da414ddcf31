// The file writes of PACKAGE INSTALL: a file written whole as one binary
// record is always a new file; an existing file or a link in its place is
// refused and left as it is.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "host_fixture.h"
#include "platform/files/filerefs.h"

namespace {

class PackageFiles : public HostStep {
 protected:
  void SetUp() override {
    HostStep::SetUp();
    char tmpl[] = "/tmp/qorpkgfilesXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    hkFilerefsReset();
    std::filesystem::remove_all(dir);
    HostStep::TearDown();
  }
  // Writes `data` to `path` as one binary record: the first failing status, or 0.
  int32_t writeWhole(const std::string& path, const std::string& data) {
    int32_t rc = hkFilerefAssign("TEMPREF9", nullptr, 0, path.data(), static_cast<int32_t>(path.size()), 0);
    if (rc != 0) return rc;
    HkFileOpenRequest req{HK_FILE_BINARY, HK_FILE_WRITE, static_cast<int32_t>(data.size()), {}};
    void* f = nullptr;
    rc = hkFileOpen(&f, "TEMPREF9", nullptr, &req);
    if (rc != 0) return rc;
    rc = hkFileWriteRecord(f, data.data(), static_cast<int64_t>(data.size()));
    const int32_t closed = hkFileClose(f);
    return rc != 0 ? rc : closed;
  }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir;
};

TEST_F(PackageFiles, AWholeFileWriteMakesANewFileOnly) {
  const std::string bytes("a\0b\nc", 5);
  EXPECT_EQ(writeWhole(dir + "\\new.bin", bytes), 0) << "'\\' separates as '/' does";
  EXPECT_EQ(contents(dir + "/new.bin"), bytes);
  EXPECT_EQ(writeWhole(dir + "/new.bin", "other"), HK_ERR_FILE_EXISTS);
  EXPECT_EQ(contents(dir + "/new.bin"), bytes);
  // A link, dangling or not, is neither followed nor replaced.
  std::ofstream(dir + "/target") << "kept";
  ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/nowhere").c_str(), (dir + "/dangling").c_str()), 0);
  EXPECT_NE(writeWhole(dir + "/link", "x"), 0);
  EXPECT_NE(writeWhole(dir + "/dangling", "x"), 0);
  EXPECT_EQ(contents(dir + "/target"), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir + "/nowhere"));
  EXPECT_EQ(hkFilesOpen(), 0);
}

}  // namespace
