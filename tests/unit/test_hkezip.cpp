// The zip extension alone: the entry listing, reads in pieces of 65533
// bytes up to the end code, and the release of every object it hands out.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/hkezip.h"
#include "host/hksupervisor.h"
#include "host_fixture.h"
#include "platform/extensions/registry.h"

namespace {

// Writes small archives with libzip and takes them through the zip extension's calls: list, open
// an entry, read, close and release. Names and paths are passed as UTF-16 text made by wide(). The
// fixture gives each test its own temporary directory and a newly loaded extension. The tests
// compare hkezipLive() with the expected number of live objects to see that what was handed out
// has been given back.
struct Entry {
  std::string name;
  std::string data;
};

// Writes an archive with libzip; data of a name ending in '/' is a directory.
std::string makeArchive(const std::string& dir, const std::vector<Entry>& entries) {
  const std::string path = dir + "/t.zip";
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  for (const Entry& e : entries) {
    // back() needs a name that is not empty. The slash is cut off for the call because zip_dir_add
    // puts it on itself.
    if (e.name.back() == '/') {
      EXPECT_GE(zip_dir_add(z, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_RAW), 0);
      continue;
    }
    // The last argument 0 leaves the buffer with the caller, and libzip reads it only when the
    // archive is closed. The entries must therefore live until zip_close returns.
    zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    // On success the archive owns src, so it is not freed here.
    EXPECT_GE(zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW), 0);
  }
  // The file is written at this point, so the path is of no use to a reader before it.
  EXPECT_EQ(zip_close(z), 0);
  return path;
}

// Turns each byte into one code unit of the same value. Going through unsigned char keeps 0xE9 as
// 0x00E9; a signed char would be extended to 0xFFE9.
std::u16string wide(const std::string& s) {
  std::u16string w;
  for (unsigned char c : s) w.push_back(c);
  return w;
}

class Hkezip : public HostStep {
 protected:
  void SetUp() override {
    HostStep::SetUp();
    char tmpl[] = "/tmp/qor_hkezip_XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ext = hkExtensionLoad(zhostinstance, HK_ZIP_EXTENSION, HK_ZIP_EXTENSION_LENGTH, nullptr);
    ASSERT_NE(ext, nullptr);
  }
  void TearDown() override {
    // Null when loading failed or when a test has already released the extension itself.
    if (ext != nullptr) hkObjRelease(ext);
    std::filesystem::remove_all(dir);
    HostStep::TearDown();
  }
  HkEntryObject* open(const std::u16string& path, const std::string& name, int32_t* status) {
    const std::u16string n = wide(name);
    HkZipReadOptions options{1, HK_ZIP_PIECE, 1, {}};
    return hkZipEntryOpen(ext, path.data(), static_cast<int64_t>(path.size()), n.data(),
                          static_cast<int64_t>(n.size()), &options, status, nullptr);
  }
  std::string dir;
  HkExtension* ext = nullptr;
};

TEST_F(Hkezip, ListsEntriesInArchiveOrderWithRawNames) {
  const std::string big(200000, 'b');
  // The lone byte 0xE9 is not valid UTF-8, so the name comes back right only if its bytes are
  // passed on without decoding.
  const std::u16string path = wide(makeArchive(dir, {{"info.txt", "x"}, {"help/", ""}, {"caf\xe9.txt", big}}));
  int64_t count = 0;
  // Starts at 1 so that a 0 afterwards shows the call has set it.
  int32_t status = 1;
  HkZipEntry* list = hkZipOpen(ext, path.data(), static_cast<int64_t>(path.size()), &count, &status, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(count, 3);
  const std::vector<std::string> names = {"info.txt", "help/", "caf\xe9.txt"};
  const std::vector<uint64_t> sizes = {1, 0, big.size()};
  for (int64_t i = 0; i < count; ++i) {
    EXPECT_EQ(std::u16string(list[i].name, static_cast<size_t>(list[i].nameLength)), wide(names[i])) << i;
    EXPECT_EQ(list[i].size, sizes[i]) << i;
  }
  EXPECT_EQ(list[1].kind, HK_ZIP_DIRECTORY);
  EXPECT_EQ(list[2].kind, HK_ZIP_FILE);
  // A '\' in the archive's path reads as '/'.
  std::u16string back = path;
  back[back.rfind(u'/')] = u'\\';
  int64_t count2 = 0;
  HkZipEntry* again = hkZipOpen(ext, back.data(), static_cast<int64_t>(back.size()), &count2, &status, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(count2, 3);
  EXPECT_EQ(hkZipListFree(ext, again, count2, nullptr), 0);
  EXPECT_EQ(hkZipListFree(ext, list, count, nullptr), 0);
  // Freeing the lists is enough to bring the count to zero; no separate call closes the archive.
  EXPECT_EQ(hkezipLive(), 0);
}

TEST_F(Hkezip, ReadsInPiecesUpToTheEndCode) {
  std::string data(3 * HK_ZIP_PIECE + 1234, '\0');
  // The i / 251 term shifts the pattern as it goes on, so it does not simply repeat every 256
  // bytes and a lost or swapped piece would show in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  const std::u16string path = wide(makeArchive(dir, {{"source/a.qor", data}}));
  int32_t status = 1;
  HkEntryObject* s = open(path, "source/a.qor", &status);
  ASSERT_NE(s, nullptr);
  std::vector<int64_t> pieces;
  std::string got;
  for (;;) {
    const char* piece = nullptr;
    // Goes in as the size wanted and comes back as the size delivered, so it is set anew for each
    // read.
    int64_t n = HK_ZIP_PIECE;
    status = hkZipRead(s, &piece, &n, nullptr);
    // Leaves on the end code and on errors alike; the check after the loop tells them apart.
    if (status != 0) break;
    pieces.push_back(n);
    got.append(piece, static_cast<size_t>(n));
  }
  EXPECT_EQ(status, HKRC_ZIP_END);
  EXPECT_EQ(static_cast<uint32_t>(HKRC_ZIP_END), 0x803FC064u);
  // 3 * 65533 + 1234 bytes arrive as three full pieces and the rest, and the end code comes with a
  // read of its own.
  EXPECT_EQ(pieces, (std::vector<int64_t>{HK_ZIP_PIECE, HK_ZIP_PIECE, HK_ZIP_PIECE, 1234}));
  EXPECT_EQ(got, data);
  // The end stays the end and delivers nothing.
  const char* piece = nullptr;
  int64_t n = HK_ZIP_PIECE;
  EXPECT_EQ(hkZipRead(s, &piece, &n, nullptr), HKRC_ZIP_END);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(hkZipEntryClose(s, nullptr), 0);
  EXPECT_EQ(hkezipLive(), 0);
  // An entry the archive does not have, and an archive that is not there.
  EXPECT_EQ(open(path, "source/b.qor", &status), nullptr);
  EXPECT_EQ(status, HKRC_ZIP_NO_ENTRY);
  const std::u16string missing = wide(dir + "/none.zip");
  int64_t count = 0;
  EXPECT_EQ(hkZipOpen(ext, missing.data(), static_cast<int64_t>(missing.size()), &count, &status, nullptr), nullptr);
  EXPECT_EQ(status, HK_ERR_NO_FILE);
  // The failed opens must leave no object behind either.
  EXPECT_EQ(hkezipLive(), 0);
}

TEST_F(Hkezip, ReleasingTheExtensionReleasesWhatIsStillOpen) {
  const std::u16string path = wide(makeArchive(dir, {{"a", "1"}, {"b", "2"}}));
  int64_t count = 0;
  int32_t status = 1;
  ASSERT_NE(hkZipOpen(ext, path.data(), static_cast<int64_t>(path.size()), &count, &status, nullptr), nullptr);
  // The stream is not kept, since only the extension's release is meant to free it.
  ASSERT_NE(open(path, "a", &status), nullptr);
  ASSERT_NE(open(path, "b", &status), nullptr);
  EXPECT_EQ(hkezipLive(), 4);  // the archive, its list and two streams
  hkObjRelease(ext);
  // Keeps TearDown from releasing the extension a second time.
  ext = nullptr;
  EXPECT_EQ(hkezipLive(), 0);
}

}  // namespace
