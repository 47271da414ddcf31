// Catalogs of the platform (directories, entry files, framed records) and
// the matrix entries the core writes into them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/step/values.h"
#include "core/storage/storage.h"
#include "host/hkdataset.h"
#include "host/hkfile.h"
#include "platform/files/catalogs.h"
#include "platform/files/libraries.h"
#include "protocol/rc.h"
#include "test_core_fixture.h"

namespace fs = std::filesystem;

namespace {

// A scratch library TLIB with catalog requests over it.
class CatalogUnit : public CoreUnit {
 protected:
  // Sets up the core first, as cs_ is used below, then a new directory assigned as TLIB and a
  // storage catalog name of TLIB.QORSTOR. The catalog itself is not opened here.
  void SetUp() override {
    CoreUnit::SetUp();
    // Taken before the test opens anything, so that TearDown can tell whether it left a catalog
    // open.
    openAtStart_ = hkCatalogsOpen();
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qorcat-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::string why;
    ASSERT_EQ(hkLibraryAssign("tlib", dir_, &why), 0) << why;
    // Library names are fields of 8 bytes filled with blanks, without a closing NUL. The library
    // was assigned in lower case and is found under its upper-case name.
    std::memcpy(cs_->storCat.lib, "TLIB    ", 8);
    std::memset(cs_->storCat.nameBuf, ' ', 32);
    std::memcpy(cs_->storCat.nameBuf, "QORSTOR", 7);
    cs_->storCat.nameLen = 7;
    cs_->storCat.name = cs_->storCat.nameBuf;
    std::memset(cs_->defaultLib, ' ', 8);
  }
  void TearDown() override {
    // Closed before the count is compared, or a storage catalog opened through the core would look
    // like a leak.
    if (cs_->storCat.handle != nullptr) hkCatalogClose(cs_->storCat.handle, 0);
    EXPECT_EQ(hkCatalogsOpen(), openAtStart_);
    hkCatalogFaultSet("");
    hkLibrariesReset();
    fs::remove_all(dir_);
    // The core goes last, because cs_ is still needed above.
    CoreUnit::TearDown();
  }

  // Opens a catalog of TLIB. The member is passed as given, in any case and with any bytes, with
  // its length beside the blank-filled field; it must fit in that field.
  int32_t open(const char* member, uint32_t mode, void** handle) {
    HkCatalogOpenRequest req{};
    std::memcpy(req.library, "TLIB    ", 8);
    req.memberLength = static_cast<int16_t>(std::strlen(member));
    std::memset(req.member, ' ', sizeof req.member);
    std::memcpy(req.member, member, std::strlen(member));
    req.mode = mode;
    return hkCatalogOpen(&req, handle);
  }

  // Builds the request for a MATRIX entry; mode chooses reading or writing. The entry part alone
  // also serves calls that take just a name, such as hkCatCall127.
  static HkCatEntryRequest request(void* cat, const std::string& name, uint32_t mode) {
    HkCatEntryRequest req{};
    req.entry.catalog = cat;
    req.entry.nameLength = static_cast<int16_t>(name.size());
    std::memset(req.entry.name, ' ', sizeof req.entry.name);
    std::memcpy(req.entry.name, name.data(), name.size());
    std::memcpy(req.entry.type, "MATRIX  ", 8);
    req.mode = mode;
    return req;
  }

  // Writes an entry with the given records.
  void writeEntry(void* cat, const std::string& name, const std::vector<std::string>& records, int32_t flag = 0) {
    HkCatEntryRequest req = request(cat, name, HK_ENTRY_WRITE);
    void* e = nullptr;
    // A failed ASSERT here leaves this helper but not the test that called it.
    ASSERT_EQ(hkCatEntryOpen(&req, &e), 0);
    for (const std::string& r : records) {
      // The same descriptor serves reads and writes, so its pointer is not const, and the cast is
      // needed for a write. Each record gets type 1.
      CatalogRecordDesc d{const_cast<char*>(r.data()), static_cast<uint32_t>(r.size()), 1};
      ASSERT_EQ(hkCatRecordWrite(e, &d), 0);
    }
    // With flag 0 the close puts the entry in place; HK_ENTRY_DISCARD drops what was written.
    EXPECT_EQ(hkCatEntryClose(e, flag), 0);
  }

  // The records of an entry as (type, bytes).
  std::vector<std::pair<uint16_t, std::string>> records(void* cat, const std::string& name) {
    std::vector<std::pair<uint16_t, std::string>> out;
    HkCatEntryRequest req = request(cat, name, HK_ENTRY_READ);
    void* e = nullptr;
    // ASSERT needs a function returning void, so this helper uses EXPECT and leaves by itself when
    // no entry was opened.
    EXPECT_EQ(hkCatEntryOpen(&req, &e), 0);
    if (e == nullptr) return out;
    std::vector<char> buf(1 << 17);
    for (;;) {
      // length goes in as the room in the buffer and comes out as the record's length, so the
      // descriptor is made anew for each read. The 131072 bytes of room exceed the longest record
      // written here.
      CatalogRecordDesc d{buf.data(), static_cast<uint32_t>(buf.size()), 0};
      int32_t rc = hkCatRecordRead(e, &d);
      if (hkIsEof(rc)) break;
      EXPECT_EQ(rc, 0);
      // Any status other than end of file also ends the loop; otherwise a lasting error would keep
      // it running forever.
      if (rc != 0) break;
      out.emplace_back(d.type, std::string(buf.data(), d.length));
    }
    hkCatEntryClose(e, 0);
    return out;
  }

  std::vector<std::string> listing(void* cat, const char* type8 = "MATRIX  ") {
    std::vector<std::string> names;
    void* l = nullptr;
    EXPECT_EQ(hkCatEntryList(cat, type8, 0, &l), 0);
    HkCatEntryName e{};
    while (hkCatEntryNext(l, &e, 0) == 0) names.emplace_back(e.name, static_cast<size_t>(e.nameLength));
    hkCatEntryListClose(l);
    return names;
  }

  // A catalog is a directory named after its member, in upper case, inside the library's
  // directory.
  std::string catalogDir(const char* member = "QORSTOR") { return dir_ + "/" + member + ".qcat"; }

  std::string dir_;
  int32_t openAtStart_ = 0;
};

TEST_F(CatalogUnit, OpenModesAndStatuses) {
  void* h = nullptr;
  // Mode 1 finds no catalog; mode 8 makes it; then mode 1 opens it.
  EXPECT_TRUE(hkCatStatusIs(open("CAT", HK_CAT_MODE_READ, &h), HKRC_CAT_NO_CATALOG));
  EXPECT_EQ(h, nullptr);
  // The lower-case name makes CAT.qcat, and the later open as "CAT" finds it: member names are
  // folded to upper case.
  ASSERT_EQ(open("cat", HK_CAT_MODE_UPDATE, &h), 0);
  EXPECT_TRUE(fs::is_directory(catalogDir("CAT")));
  hkCatalogClose(h, 0);
  ASSERT_EQ(open("CAT", HK_CAT_MODE_READ, &h), 0);
  // Read-only: nothing can be written or deleted.
  HkCatEntryRequest req = request(h, "A", HK_ENTRY_WRITE);
  void* e = nullptr;
  EXPECT_TRUE(hkCatStatusIs(hkCatEntryOpen(&req, &e), HKRC_CAT_READ_ONLY));
  // hkCatCall127 deletes the named entry, so a catalog opened for reading must refuse it too.
  EXPECT_TRUE(hkCatStatusIs(hkCatCall127(&req.entry, 0), HKRC_CAT_READ_ONLY));
  hkCatalogClose(h, 0);
  // The injected fault refuses mode 8 only.
  hkCatalogFaultSet("catalog-readonly");
  EXPECT_TRUE(hkCatStatusIs(open("CAT", HK_CAT_MODE_UPDATE, &h), HKRC_CAT_READ_ONLY));
  // Reading still works under the fault, since it does not try to change the catalog.
  ASSERT_EQ(open("CAT", HK_CAT_MODE_READ, &h), 0);
  hkCatalogClose(h, 0);
  hkCatalogFaultSet("");
  // An unassigned library, a bad member name.
  HkCatalogOpenRequest bad{};
  std::memcpy(bad.library, "NOLIB   ", 8);
  bad.memberLength = 1;
  bad.member[0] = 'X';
  bad.mode = HK_CAT_MODE_UPDATE;
  EXPECT_TRUE(hkCatStatusIs(hkCatalogOpen(&bad, &h), HKRC_CAT_NO_LIBRARY));
  std::memcpy(bad.library, "TLIB    ", 8);
  // The member's length decides, not its bytes: the 'X' is still in the field, but a length of 0
  // makes the name bad.
  bad.memberLength = 0;
  EXPECT_TRUE(hkCatStatusIs(hkCatalogOpen(&bad, &h), HKRC_CAT_BAD_NAME));
}

TEST_F(CatalogUnit, NamesNeverLeaveTheCatalog) {
  void* h = nullptr;
  // A dot becomes %2E and a slash %2F, and letters are folded, so "../up" turns into the single
  // directory name %2E%2E%2FUP.qcat and cannot climb out of the library.
  ASSERT_EQ(open("../up", HK_CAT_MODE_UPDATE, &h), 0);
  // The member's bytes are escaped: the catalog is a directory of the library.
  EXPECT_TRUE(fs::is_directory(dir_ + "/%2E%2E%2FUP.qcat"));
  writeEntry(h, "../../evil", {"x"});
  writeEntry(h, "a b", {"y"});
  EXPECT_TRUE(fs::exists(dir_ + "/%2E%2E%2FUP.qcat/%2E%2E%2F%2E%2E%2FEVIL.MATRIX"));
  EXPECT_TRUE(fs::exists(dir_ + "/%2E%2E%2FUP.qcat/A%20B.MATRIX"));
  // Listing undoes the escapes and gives the folded names. "../../EVIL" comes first because '.'
  // sorts before 'A'.
  std::vector<std::string> names = listing(h);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "../../EVIL");
  EXPECT_EQ(names[1], "A B");
  hkCatalogClose(h, 0);
  int n = 0;
  // Counts through all levels below the library, so that a file written to a wrong place inside it
  // would show as a third one.
  for (const auto& p : fs::recursive_directory_iterator(dir_)) n += p.is_regular_file() ? 1 : 0;
  EXPECT_EQ(n, 2);
  // Names and types are 1 to 32 bytes, folded.
  std::string file;
  EXPECT_TRUE(hkCatEntryFileName("abc_9", 5, "QMOD    ", &file));
  EXPECT_EQ(file, "ABC_9.QMOD");
  // 33 is one more than the longest name allowed.
  EXPECT_FALSE(hkCatEntryFileName("x", 33, "MATRIX  ", &file));
  // A type of nothing but blanks has no characters left to name the file with.
  EXPECT_FALSE(hkCatEntryFileName("x", 1, "        ", &file));
}

TEST_F(CatalogUnit, RecordReadsTakeTheirRoom) {
  void* h = nullptr;
  ASSERT_EQ(open("QORSTOR", HK_CAT_MODE_UPDATE, &h), 0);
  // The three lengths test an ordinary record, an empty one, and one whose length does not fit in
  // 16 bits.
  writeEntry(h, "R", {"abcdef", "", std::string(70000, 'z')});
  HkCatEntryRequest req = request(h, "R", HK_ENTRY_READ);
  void* e = nullptr;
  ASSERT_EQ(hkCatEntryOpen(&req, &e), 0);
  char small[4] = {'-', '-', '-', '-'};
  CatalogRecordDesc d{small, 4, 0};
  // Too long for the room: refused, nothing written, its length told.
  EXPECT_TRUE(hkCatStatusIs(hkCatRecordRead(e, &d), HKRC_CAT_TOO_LONG));
  EXPECT_EQ(d.length, 6u);
  EXPECT_EQ(std::string(small, 4), "----");
  std::vector<char> buf(70000);
  // The refused read did not move on: the same record is read again, now with exactly the 6 bytes
  // of room it needs.
  d = {buf.data(), 6, 0};
  ASSERT_EQ(hkCatRecordRead(e, &d), 0);
  EXPECT_EQ(std::string(buf.data(), 6), "abcdef");
  // An empty record needs no room and no buffer. It is a success with length 0 and so differs from
  // the end of file.
  d = {nullptr, 0, 0};
  ASSERT_EQ(hkCatRecordRead(e, &d), 0);
  EXPECT_EQ(d.length, 0u);
  d = {buf.data(), 70000, 0};
  ASSERT_EQ(hkCatRecordRead(e, &d), 0);
  EXPECT_EQ(d.length, 70000u);
  EXPECT_EQ(buf[69999], 'z');
  d = {buf.data(), 70000, 0};
  EXPECT_TRUE(hkIsEof(hkCatRecordRead(e, &d)));
  hkCatEntryClose(e, 0);

  // A frame whose length passes the end of the file is damage, as is a cut frame.
  std::string path = catalogDir() + "/R.MATRIX";
  // Cutting the last byte harms just the 70000-byte record. The two before it are still whole and
  // must read normally.
  fs::resize_file(path, fs::file_size(path) - 1);
  ASSERT_EQ(hkCatEntryOpen(&req, &e), 0);
  for (int i = 0; i < 2; ++i) {
    d = {buf.data(), 70000, 0};
    EXPECT_EQ(hkCatRecordRead(e, &d), 0);
  }
  d = {buf.data(), 70000, 0};
  EXPECT_TRUE(hkCatStatusIs(hkCatRecordRead(e, &d), HKRC_CAT_DAMAGED));
  hkCatEntryClose(e, 0);
  writeEntry(h, "S", {"abc"});
  {
    // Adds two bytes that begin a frame and do not complete it. After the good record the reader
    // must report damage, not a normal end of file.
    std::ofstream f(catalogDir() + "/S.MATRIX", std::ios::binary | std::ios::app);
    f.write("\x01\x00", 2);
  }
  req = request(h, "S", HK_ENTRY_READ);
  ASSERT_EQ(hkCatEntryOpen(&req, &e), 0);
  d = {buf.data(), 70000, 0};
  EXPECT_EQ(hkCatRecordRead(e, &d), 0);
  d = {buf.data(), 70000, 0};
  EXPECT_TRUE(hkCatStatusIs(hkCatRecordRead(e, &d), HKRC_CAT_DAMAGED));
  hkCatEntryClose(e, 0);
  hkCatalogClose(h, 0);
}

TEST_F(CatalogUnit, WritesReplaceOnlyOnAKeepingClose) {
  void* h = nullptr;
  ASSERT_EQ(open("QORSTOR", HK_CAT_MODE_UPDATE, &h), 0);
  writeEntry(h, "A", {"old"});
  // A dropped write and an unfinished one leave the old entry and no file behind.
  writeEntry(h, "A", {"new"}, HK_ENTRY_DISCARD);
  // While this second writer is open, reading the same entry must still give the old record,
  // because new records go to a temporary file until the close.
  HkCatEntryRequest req = request(h, "A", HK_ENTRY_WRITE);
  void* e = nullptr;
  ASSERT_EQ(hkCatEntryOpen(&req, &e), 0);
  auto rec = records(h, "A");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].second, "old");
  hkCatEntryClose(e, HK_ENTRY_DISCARD);
  int files = 0;
  // Counts hidden files as well, so a temporary left by either discarded write would make it 2.
  for (const auto& p : fs::directory_iterator(catalogDir())) files += p.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
  writeEntry(h, "A", {"new"});
  EXPECT_EQ(records(h, "A")[0].second, "new");
  hkCatalogClose(h, 0);
}

// The temporaries of writers that no longer run are swept when the catalog
// is opened, for reading or for update; a live writer's temporary (locked
// by its writer, here or in another process) and other hidden files stay.
TEST_F(CatalogUnit, OpeningSweepsTheTemporariesOfDeadWriters) {
  void* h = nullptr;
  ASSERT_EQ(open("QORSTOR", HK_CAT_MODE_UPDATE, &h), 0);
  writeEntry(h, "A", {"old"});
  // This writer stays open through the sweeps below, and its temporary must survive them.
  HkCatEntryRequest req = request(h, "B", HK_ENTRY_WRITE);
  void* live = nullptr;
  ASSERT_EQ(hkCatEntryOpen(&req, &live), 0);
  // h is used again for later opens, so the handle that the live entry belongs to is kept here, to
  // be closed at the end.
  void* writer = h;
  auto make = [&](const std::string& name) {
    std::ofstream(catalogDir() + "/" + name) << "partial";
    return catalogDir() + "/" + name;
  };
  // Left by killed writers: ours and another process's.
  make(".A.MATRIX.999999.0");
  // Carries our own running process id but has no lock on it. It must go too: the lock decides,
  // not the id in the name.
  make(".A.MATRIX." + std::to_string(getpid()) + ".7");
  // Held by a writer in another process: its lock is on another open file.
  int other = ::open(make(".A.MATRIX.2.0").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  // Not temporaries of ours.
  make(".A.MATRIX.12x.0");
  make(".notes");
  make(".A.MATRIX..0");
  // Sorted, because directory iteration has no fixed order.
  auto hidden = [&] {
    std::vector<std::string> names;
    for (const auto& p : fs::directory_iterator(catalogDir())) {
      std::string n = p.path().filename().string();
      if (n[0] == '.') names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // A temporary is named after the entry's file with a leading dot, then the writer's process id
  // and a number.
  const std::string ours = ".B.MATRIX." + std::to_string(getpid()) + ".0";
  for (uint32_t mode : {HK_CAT_MODE_READ, HK_CAT_MODE_UPDATE}) {
    ASSERT_EQ(open("QORSTOR", mode, &h), 0);
    EXPECT_EQ(hidden(), (std::vector<std::string>{".A.MATRIX..0", ".A.MATRIX.12x.0", ".A.MATRIX.2.0", ours,
                                                  ".notes"}))
        << "mode " << mode;
    EXPECT_EQ(records(h, "A")[0].second, "old");
    hkCatalogClose(h, 0);
  }
  // The live writer finishes undisturbed; once the other writer has gone,
  // its temporary goes with the next open.
  std::string rec = "new";
  CatalogRecordDesc d{rec.data(), 3, 1};
  ASSERT_EQ(hkCatRecordWrite(live, &d), 0);
  EXPECT_EQ(hkCatEntryClose(live, HK_ENTRY_KEEP), 0);
  hkCatalogClose(writer, 0);
  // Closing the only descriptor of that open file releases its lock, which makes the temporary one
  // of a dead writer.
  close(other);
  ASSERT_EQ(open("QORSTOR", HK_CAT_MODE_READ, &h), 0);
  // The live writer's temporary is gone as well, since its keeping close turned it into the entry
  // B.
  EXPECT_EQ(hidden(), (std::vector<std::string>{".A.MATRIX..0", ".A.MATRIX.12x.0", ".notes"}));
  EXPECT_EQ(records(h, "B")[0].second, "new");
  hkCatalogClose(h, 0);
}

TEST_F(CatalogUnit, ListingsAreSortedSnapshots) {
  void* h = nullptr;
  ASSERT_EQ(open("QORSTOR", HK_CAT_MODE_UPDATE, &h), 0);
  // Written out of order, so that a sorted listing cannot come about by chance.
  for (const char* n : {"C", "A", "B"}) writeEntry(h, n, {"x"});
  // Files whose names are no entry names, a link and a directory are skipped.
  for (const char* odd : {"lower.MATRIX", "%41.MATRIX", "X%2.MATRIX", "NODOT", ".T.MATRIX"}) {
    std::ofstream(catalogDir() + "/" + odd) << "x";
  }
  fs::create_symlink(catalogDir() + "/A.MATRIX", catalogDir() + "/LINK.MATRIX");
  fs::create_directory(catalogDir() + "/DIR.MATRIX");
  void* l = nullptr;
  ASSERT_EQ(hkCatEntryList(h, "MATRIX  ", 0, &l), 0);
  std::vector<std::string> seen;
  HkCatEntryName e{};
  int32_t rc;
  // Deleting while listing is safe: the listing is the state at its start.
  while ((rc = hkCatEntryNext(l, &e, 0)) == 0) {
    seen.emplace_back(e.name, static_cast<size_t>(e.nameLength));
    EXPECT_EQ(std::memcmp(e.type, "MATRIX  ", 8), 0);
    // Deletes each entry as soon as it is listed; the names still to come must not be affected.
    EXPECT_EQ(hkCatCall127(&e, 0), 0);
  }
  // The end has its own status, so a loop that stopped on an error would be noticed.
  EXPECT_TRUE(hkCatStatusIs(rc, HKRC_CAT_LIST_END));
  hkCatEntryListClose(l);
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(listing(h).empty());
  // A file that is no entry is passed over, not removed.
  EXPECT_TRUE(fs::exists(catalogDir() + "/lower.MATRIX"));
  // The link opens as no entry; deleting it removes the link, not its target.
  HkCatEntryRequest req = request(h, "LINK", HK_ENTRY_READ);
  void* entry = nullptr;
  // Something of that name exists but is no regular file. This is kept apart from
  // HKRC_CAT_NO_ENTRY below, where nothing exists.
  EXPECT_TRUE(hkCatStatusIs(hkCatEntryOpen(&req, &entry), HKRC_CAT_NOT_ENTRY));
  req = request(h, "NONE", HK_ENTRY_READ);
  EXPECT_TRUE(hkCatStatusIs(hkCatEntryOpen(&req, &entry), HKRC_CAT_NO_ENTRY));
  EXPECT_TRUE(hkCatStatusIs(hkCatCall127(&req.entry, 0), HKRC_CAT_NO_ENTRY));
  hkCatalogClose(h, 0);
}

TEST_F(CatalogUnit, LibrariesAndMemberNames) {
  HkLibRecord lib{};
  std::memset(lib.library, ' ', 8);
  // A blank library name resolves to WORK, and the answer is written back into the record.
  ASSERT_EQ(hkLibResolve(nullptr, &lib), 0);
  EXPECT_EQ(std::string(lib.library, 8), "WORK    ");
  EXPECT_EQ(lib.flags & HK_LIB_TYPE_AT_8, 0u);
  std::memcpy(lib.library, "tlib    ", 8);
  EXPECT_EQ(hkLibResolve(nullptr, &lib), 0);
  // A lower-case name is found, and the record then holds it in upper case.
  EXPECT_EQ(std::string(lib.library, 8), "TLIB    ");
  std::memcpy(lib.library, "OTHER   ", 8);
  EXPECT_EQ(hkLibResolve(nullptr, &lib), HKRC_DS_NO_LIBRARY);

  // parts is the number of names found, with 0 for text that is refused. The library is folded and
  // filled with blanks, while the member keeps its case: "mylib.cat" gives "MYLIB   " and "cat".
  struct Case {
    const char* text;
    int32_t parts;
    const char* lib;
    const char* member;
  } cases[] = {
      {"mylib.cat", 2, "MYLIB   ", "cat"},
      {"  solo  ", 1, "        ", "solo"},
      {"a.b.c", 0, "", ""},
      {"9x", 0, "", ""},
      {"toolonglib.m", 0, "", ""},
      {"lib.", 0, "", ""},
      {"", 0, "", ""},
  };
  for (const Case& c : cases) {
    char l[8];
    char m[32];
    int16_t ml = 0;
    // Starts at a value that is no answer, so that a refused text must really have set it to 0.
    int32_t parts = -1;
    // A name of one part leaves the library blank, as the "solo" case expects.
    std::memset(l, ' ', 8);
    int32_t rc = hkMemberQuery(c.text, static_cast<int32_t>(std::strlen(c.text)), "DATA    ", l, m, &ml, &parts);
    EXPECT_EQ(parts, c.parts) << c.text;
    if (c.parts == 0) {
      EXPECT_LT(rc, 0) << c.text;
      // Library and member are not compared for a refused text.
      continue;
    }
    EXPECT_EQ(std::string(l, 8), c.lib);
    EXPECT_EQ(std::string(m, static_cast<size_t>(ml)), c.member);
  }
}

// ---- matrix entries ------------------------------------------------------------

TEST_F(CatalogUnit, MatrixEntryLayout) {
  // Opens the storage catalog named in SetUp, TLIB.QORSTOR, and leaves its handle in storCat.
  ASSERT_TRUE(qorstoropen(false));
  std::vector<double> x(12);
  for (int i = 0; i < 12; ++i) x[static_cast<size_t>(i)] = i + 0.5;
  ValueDesc* a = matrix("A", 3, 4, x);
  ASSERT_EQ(qormatwrite(cs_->storCat.handle, a), 0);
  // The description is the entry header's last field.
  std::ifstream f(catalogDir() + "/A.MATRIX", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("QOR matrix num008  rows=00003 cols=00004"), std::string::npos);
  auto rec = records(cs_->storCat.handle, "A");
  // A matrix is one description record of type 2, followed by data records of type 1. 3 by 4
  // doubles take 96 bytes and fit in one.
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0].first, 2);
  ASSERT_EQ(rec[0].second.size(), 24u);
  EXPECT_EQ(rec[0].second.substr(0, 9), std::string(8, '\0') + '\0');  // no pointer, no flags
  // The type letter follows the 8 bytes of the pointer and the flag byte. The pointer is written
  // as zeros, since a memory address means nothing once the matrix is read back.
  EXPECT_EQ(rec[0].second[9], 'n');
  EXPECT_EQ(rec[1].first, 1);
  ASSERT_EQ(rec[1].second.size(), 96u);
  EXPECT_EQ(std::memcmp(rec[1].second.data(), x.data(), 96), 0);

  // 40000 bytes of character data go as 32767 and 7233.
  ValueDesc* c = qorvalnew("C", 1);
  c->type = VT_CHARACTER;
  c->elemLen = 40;
  c->rows = 1000;
  c->cols = 1;
  // 1000 elements of 40 bytes. As 32767 is no multiple of 40, the split falls inside an element,
  // and a reader must join the bytes and not whole elements.
  qortmpgetfor(c, 40000);
  std::memset(c->data, 'q', 40000);
  ASSERT_EQ(qormatwrite(cs_->storCat.handle, c), 0);
  rec = records(cs_->storCat.handle, "C");
  ASSERT_EQ(rec.size(), 3u);
  EXPECT_EQ(rec[1].second.size(), 32767u);
  EXPECT_EQ(rec[2].second.size(), 7233u);

  // Read back bit for bit, into a symbol that had another value.
  std::vector<double> bits = {std::bit_cast<double>(MISSING_DOT_BITS), std::bit_cast<double>(zmissletterbits('Q')),
                              std::bit_cast<double>(MISSING_UNDERSCORE_BITS), -0.0};
  ValueDesc* m = matrix("M", 2, 2, bits);
  ASSERT_EQ(qormatwrite(cs_->storCat.handle, m), 0);
  // The entry is found by the symbol's own name, so this one is also called M. Its 1 by 1 shape
  // must give way to 2 by 2.
  ValueDesc* back = matrix("M", 1, 1, {9.0});
  ASSERT_EQ(qormatread(cs_->storCat.handle, back), 0);
  EXPECT_EQ(back->rows, 2);
  EXPECT_EQ(back->cols, 2);
  // Comparing bytes tells the kinds of missing value apart and sees the sign of -0.0, which ==
  // would not.
  EXPECT_EQ(std::memcmp(back->data, bits.data(), 32), 0);
  for (ValueDesc* v : {a, c, m, back}) {
    // Clearing comes before freeing: one gives up the data, the other the descriptor.
    qorvalclear(v);
    qorvalfree(v);
  }
}

TEST_F(CatalogUnit, StorageListing) {
  ASSERT_TRUE(qorstoropen(false));
  for (const char* n : {"B", "A", "C"}) {
    ValueDesc* v = matrix(n, 1, 1, {1.0});
    ASSERT_EQ(qormatwrite(cs_->storCat.handle, v), 0);
    qorvalclear(v);
    qorvalfree(v);
  }
  // 0 lists the storage library. The names come out sorted, two to a line, although B was written
  // first, and the Modules heading is printed even with nothing under it.
  qorshowstorage(0);
  EXPECT_EQ(out(),
            "Contents of storage library = TLIB.QORSTOR\n"
            "\n"
            "Matrices:\n"
            "A                                B\n"
            "C\n"
            "\n"
            "Modules:\n"
            "\n");
  // The module library is not open: one message, and the statement fails.
  qorshowstorage(1);
  EXPECT_NE(log().find("177-93"), std::string::npos);
  // The failed statement also leaves its code in msgNo, where the core can see it after the
  // message is written.
  EXPECT_EQ(cs_->msgNo, RC_HOSTERR);
}

}  // namespace
