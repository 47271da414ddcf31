// The data set engine under faults: writers killed midway, a second process
// holding a member, and member files damaged in every field a reader checks.
#include <signal.h>
#include <sys/wait.h>

#include <functional>

#include "host/hkwhere.h"

#include "ds_fixture.h"

namespace {

using Faults = DsEngine;

// A child process that runs `work`, writes one byte to say it reached the
// point to be killed at, then waits for its end.
pid_t child(const std::function<void()>& work, int* ready) {
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    work();
    char b = 1;
    if (write(p[1], &b, 1) != 1) _exit(3);
    for (;;) pause();
  }
  close(p[1]);
  *ready = p[0];
  return pid;
}

void waitReady(int fd) {
  char b = 0;
  ASSERT_EQ(read(fd, &b, 1), 1);
  close(fd);
}

void kill9(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
}

std::vector<DsEngine::Row> numbers(int from, int to) {
  std::vector<DsEngine::Row> rows;
  for (int i = from; i <= to; ++i) rows.push_back({{static_cast<double>(i)}, {}});
  return rows;
}

TEST_F(Faults, AReplacingWriterKilledMidwayLeavesTheMemberAsItWas) {
  HkDsHandle* h = define("M", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, numbers(1, 3)), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  std::string before = slurp(dir_ + "/m.qds");
  int ready = -1;
  pid_t pid = child(
      [] {
        dsBufferSizesSet(4096);  // so that the new version reaches its file
        HkDsHandle* w = define("M", {{"Y", HK_DS_NUMERIC, 8}});
        if (w == nullptr || append(w, numbers(1, 20000)) != 0) _exit(2);
      },
      &ready);
  ASSERT_GT(pid, 0);
  waitReady(ready);
  // The new version is being written beside the member, hidden.
  bool temp = false;
  for (const std::string& f : files(dir_)) temp = temp || f.rfind(".m.qds.tmp-", 0) == 0;
  EXPECT_TRUE(temp);
  kill9(pid);
  EXPECT_EQ(slurp(dir_ + "/m.qds"), before);
  HkDsMemberList* l = nullptr;
  ASSERT_EQ(hkDsMemberList(nullptr, "T       ", "DATA    ", 0, &l), 0);
  ASSERT_EQ(l->count, 1);
  EXPECT_EQ(std::string(l->entries[0].name, 1), "M");
  hkMemberListClose(l);
  h = open("M", HK_DS_OPEN_UPDATE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(files(dir_), std::vector<std::string>{"m.qds"});  // the stale temporary went at the open
  EXPECT_EQ(column(h, 1), (std::vector<double>{1, 2, 3}));
  hkDsClose(h, 0);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

template <typename T>
void poke(std::string& s, size_t at, T v) {
  std::memcpy(&s[at], &v, sizeof v);
}

// Recomputes the checksum after a change, so that the check behind it is reached.
void reseal(std::string& s) {
  uint32_t nvars = 0;
  std::memcpy(&nvars, &s[20], 4);
  size_t head = std::min<size_t>(s.size(), DS_HEADER_SIZE + static_cast<size_t>(nvars) * DS_DESC_SIZE);
  uint32_t crc = dsCrc32(s.data(), 508);
  if (head > DS_HEADER_SIZE) crc = dsCrc32(s.data() + DS_HEADER_SIZE, head - DS_HEADER_SIZE, crc);
  poke<uint32_t>(s, 508, crc);
}

// Rewrites the numeric variable 1 of observations from .. to of an update
// handle with value(k), or deletes them.
int32_t change(HkDsHandle* w, int64_t from, int64_t to, double (*value)(int64_t)) {
  DsObsCursor c{};
  c.handle = w;
  for (int64_t k = from; k <= to; ++k) {
    c.current = k;
    int32_t rc = hkDsCall12(&c);
    if (rc == 0 && value != nullptr) {
      double x = value(k);
      rc = hkDsCall24(w, 1, &x, 8);
      if (rc == 0) rc = hkDsIdxCall18(&c);
    } else if (rc == 0) {
      rc = hkDsIdxCall14(w);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

TEST_F(Faults, AnInPlaceWriterKilledMidwayLeavesTheMemberAsAtItsLastSave) {
  HkDsHandle* h = define("P", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, numbers(1, 3000)), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  int ready = -1;
  pid_t pid = child(
      [] {
        dsBufferSizesSet(512);  // so that the changes reach the member's file
        HkDsHandle* w = open("P", HK_DS_OPEN_UPDATE);
        if (w == nullptr || append(w, numbers(3001, 3005)) != 0) _exit(2);
        if (change(w, 1, 3000, [](int64_t k) { return -static_cast<double>(k); }) != 0) _exit(2);
        if (hkDsModeSet(w, HK_DS_OPEN_UPDATE) != 0) _exit(2);  // SAVE
        // After it: every kind of change, in place and appended.
        if (change(w, 1, 3000, [](int64_t k) { return static_cast<double>(k) + 0.5; }) != 0) _exit(2);
        if (append(w, numbers(3006, 20000)) != 0) _exit(2);
        if (change(w, 2, 2500, nullptr) != 0) _exit(2);
      },
      &ready);
  ASSERT_GT(pid, 0);
  waitReady(ready);
  EXPECT_TRUE(exists(dir_ + "/.p.qds.jnl"));  // the member's file was changed after the SAVE
  kill9(pid);
  std::vector<double> saved;
  for (int k = 1; k <= 3000; ++k) saved.push_back(-k);
  for (int k = 3001; k <= 3005; ++k) saved.push_back(k);
  h = open("P", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(column(h, 1), saved);
  EXPECT_EQ(attr(h, HK_DSA_SLOTS), 3005);
  EXPECT_EQ(attr(h, HK_DSA_LIVE), 3005);
  EXPECT_EQ(attr(h, HK_DSA_DELETED), 0);
  hkDsClose(h, 0);
  EXPECT_NE(log().find("NOTE 179-151: The changes a process that ended left unfinished in T.P were undone"),
            std::string::npos)
      << log();
  EXPECT_EQ(files(dir_), std::vector<std::string>{"p.qds"});
  EXPECT_EQ(static_cast<int64_t>(slurp(dir_ + "/p.qds").size()), DS_HEADER_SIZE + DS_DESC_SIZE + 3005 * 9);
  h = open("P", HK_DS_OPEN_UPDATE);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, numbers(9, 9)), 0);
  ASSERT_EQ(change(h, 1, 1, [](int64_t) { return 7.0; }), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  h = open("P", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  saved[0] = 7;
  saved.push_back(9);
  EXPECT_EQ(column(h, 1), saved);
  EXPECT_EQ(attr(h, HK_DSA_SLOTS), 3006);
  hkDsClose(h, 0);
}

// A journal is undone when the library is first used, before any member is
// opened, unless a process holds the member; the temporaries and work files
// of processes that ended go with it.
TEST_F(Faults, TheFirstUseOfALibrarySweepsWhatDeadWritersLeft) {
  HkDsHandle* h = define("Q", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, numbers(1, 2000)), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  const std::string before = slurp(dir_ + "/q.qds");
  int ready = -1;
  pid_t pid = child(
      [] {
        dsBufferSizesSet(512);
        HkDsHandle* w = open("Q", HK_DS_OPEN_UPDATE);
        if (w == nullptr || append(w, numbers(1, 50000)) != 0) _exit(2);
        if (change(w, 1, 2000, [](int64_t) { return 0.0; }) != 0) _exit(2);
      },
      &ready);
  ASSERT_GT(pid, 0);
  waitReady(ready);
  EXPECT_GT(slurp(dir_ + "/q.qds").size(), before.size());  // the tail of the appends
  kill9(pid);
  // Leftovers of a dead process and of a live one (this one).
  spit(dir_ + "/.q.qds.tmp-abcdef", "x");
  spit(dir_ + "/.q.qdx.tmp-abcdef", "x");
  spit(dir_ + "/.qorwork-999999999-scratch-abcdef", "x");
  std::string mine = ".qorwork-" + std::to_string(getpid()) + "-scratch-abcdef";
  spit(dir_ + "/" + mine, "x");
  // The library is used afresh under another name, as by a new process.
  std::string why;
  ASSERT_EQ(hkLibraryAssign("T2", dir_, &why), 0) << why;
  HkDsMemberList* l = nullptr;
  ASSERT_EQ(hkDsMemberList(nullptr, "T2      ", "DATA    ", 0, &l), 0);
  hkMemberListClose(l);
  // Byte for byte as before, but for the stamp of the update undone.
  EXPECT_TRUE(unstamped(slurp(dir_ + "/q.qds")) == unstamped(before));
  EXPECT_EQ(files(dir_), (std::vector<std::string>{mine, "q.qds"}));
  EXPECT_NE(log().find("NOTE 179-151: The changes a process that ended left unfinished in T2.Q were undone"),
            std::string::npos)
      << log();
}

// A writer of member `m` killed after it changed every observation of
// 1 .. n in place (to -k) under its journal, and before it committed.
void killedUpdate(const char* m, int64_t n) {
  int ready = -1;
  pid_t pid = child(
      [m, n] {
        dsBufferSizesSet(512);  // so that the changes reach the member's file
        HkDsHandle* w = DsEngine::open(m, HK_DS_OPEN_UPDATE);
        if (w == nullptr || change(w, 1, n, [](int64_t k) { return -static_cast<double>(k); }) != 0) _exit(2);
      },
      &ready);
  ASSERT_GT(pid, 0);
  waitReady(ready);
  kill9(pid);
}

std::vector<double> counting(int64_t n, double times = 1) {
  std::vector<double> v;
  for (int64_t k = 1; k <= n; ++k) v.push_back(times * static_cast<double>(k));
  return v;
}

// A library copied with cp -a after a writer died: the copy's member is
// undone by its own journal, though its file is another one.
TEST_F(Faults, ACrashedLibraryCopiedIsUndoneInTheCopy) {
  HkDsHandle* h = define("P", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, numbers(1, 3000)), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  killedUpdate("P", 3000);
  const std::string copy = root_ + "/copy";
  ASSERT_EQ(std::system(("cp -a '" + dir_ + "' '" + copy + "'").c_str()), 0);
  std::string why;
  ASSERT_EQ(hkLibraryAssign("C", copy, &why), 0) << why;
  for (const char* lib : {"C", "T"}) {
    int32_t rc = 0;
    h = open("P", HK_DS_OPEN_INPUT, &rc, nullptr, lib);
    ASSERT_NE(h, nullptr) << lib << " " << rc;
    EXPECT_EQ(column(h, 1), counting(3000)) << lib;
    hkDsClose(h, 0);
    EXPECT_NE(log().find(std::string("NOTE 179-151: The changes a process that ended left unfinished in ") + lib +
                         ".P were undone"),
              std::string::npos)
        << log();
  }
  EXPECT_EQ(files(copy), std::vector<std::string>{"p.qds"});
}

// A member put back from a backup over the file a writer died changing
// (the same file, older contents): the dead writer's undo is not applied
// to it; the member is refused, naming its journal, and both files stay.
TEST_F(Faults, AMemberRestoredFromABackupIsRefusedWithItsJournal) {
  HkDsHandle* h = define("P", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, numbers(1, 3000)), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  const std::string backup = slurp(dir_ + "/p.qds");
  h = open("P", HK_DS_OPEN_UPDATE);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(change(h, 1, 3000, [](int64_t k) { return 2.0 * static_cast<double>(k); }), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  killedUpdate("P", 3000);
  const std::string journal = slurp(dir_ + "/.p.qds.jnl");
  ASSERT_FALSE(journal.empty());
  spit(dir_ + "/p.qds", backup);  // over the same file
  int32_t rc = 0;
  EXPECT_EQ(open("P", HK_DS_OPEN_INPUT, &rc), nullptr);
  EXPECT_EQ(rc, HKRC_DS_UNDO);
  hkStatusReport(0, rc);
  EXPECT_EQ(open("P", HK_DS_OPEN_UPDATE, &rc), nullptr);
  EXPECT_EQ(rc, HKRC_DS_UNDO);
  EXPECT_TRUE(slurp(dir_ + "/p.qds") == backup);
  EXPECT_TRUE(slurp(dir_ + "/.p.qds.jnl") == journal);
  EXPECT_NE(log().find("ERROR 179-1122: The member's last update did not finish, and its journal cannot be applied "
                       "to it: both are left as they are. (T.P: its journal " +
                       dir_ + "/.p.qds.jnl was written for another state of the member"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("179-151"), std::string::npos) << log();
  // Without the journal (the user's choice), the backup is the member.
  ASSERT_EQ(unlink((dir_ + "/.p.qds.jnl").c_str()), 0);
  h = open("P", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(column(h, 1), counting(3000));
  hkDsClose(h, 0);
}

// The journal of a writer killed after it changed every observation,
// damaged in each way a disk or a user may damage it: the member is either
// undone, as at its last save with the note that says so, or refused with
// both files left as they are; never undone in part.
TEST_F(Faults, ADamagedJournalIsNeverHalfUndone) {
  constexpr int64_t n = 30000;
  HkDsHandle* h = define("P", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, numbers(1, n)), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  killedUpdate("P", n);
  const std::string member = slurp(dir_ + "/p.qds");
  const std::string journal = slurp(dir_ + "/.p.qds.jnl");
  ASSERT_GT(journal.size(), 100000u);  // a head and many records
  const size_t head = 572, size = journal.size(), mid = size / 2;
  struct Damage {
    const char* what;
    std::function<void(std::string&)> apply;  // null: the journal is deleted
    bool undone;
  } damages[] = {
      {"as the writer left it", [](std::string&) {}, true},
      {"with bytes after its last record", [](std::string& j) { j.append(100, '\xff'); }, true},
      {"cut to half", [&](std::string& j) { j.resize(mid); }, false},
      {"cut inside its last record", [&](std::string& j) { j.resize(size - 100); }, false},
      {"cut to its head", [&](std::string& j) { j.resize(head); }, false},
      {"cut inside its head", [](std::string& j) { j.resize(300); }, false},
      {"a bit in its head", [](std::string& j) { j[40] ^= 4; }, false},
      {"a bit in a middle record", [&](std::string& j) { j[mid] ^= 1; }, false},
      {"a zeroed 4 KB block", [&](std::string& j) { std::fill(j.begin() + mid, j.begin() + mid + 4096, '\0'); },
       false},
      {"a bit in its last record", [&](std::string& j) { j[size - 10] ^= 0x10; }, false},
      {"deleted", nullptr, false},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::string damaged = journal;
    spit(dir_ + "/p.qds", member);
    if (d.apply != nullptr) {
      d.apply(damaged);
      spit(dir_ + "/.p.qds.jnl", damaged);
    } else {
      unlink((dir_ + "/.p.qds.jnl").c_str());
    }
    size_t notes = log().find("179-151") == std::string::npos ? 0 : log().size();
    int32_t rc = 0;
    h = open("P", HK_DS_OPEN_INPUT, &rc);
    if (d.undone) {
      ASSERT_NE(h, nullptr) << rc;
      EXPECT_EQ(column(h, 1), counting(n));
      hkDsClose(h, 0);
      EXPECT_NE(log().find("NOTE 179-151", notes), std::string::npos) << log();
      EXPECT_EQ(files(dir_), std::vector<std::string>{"p.qds"});
      continue;
    }
    EXPECT_EQ(h, nullptr);
    if (h != nullptr) {
      EXPECT_EQ(column(h, 1), counting(n));  // at the least not a half-undone member
      hkDsClose(h, 0);
    }
    EXPECT_EQ(rc, HKRC_DS_UNDO);
    EXPECT_TRUE(slurp(dir_ + "/p.qds") == member);
    EXPECT_EQ(exists(dir_ + "/.p.qds.jnl"), d.apply != nullptr);
    if (d.apply != nullptr) {
      EXPECT_TRUE(slurp(dir_ + "/.p.qds.jnl") == damaged);
    }
    EXPECT_EQ(log().find("179-151", notes), std::string::npos) << log();
    hkStatusReport(0, rc);
  }
  EXPECT_NE(log().find("(T.P: its journal " + dir_ + "/.p.qds.jnl is missing)"), std::string::npos) << log();
  EXPECT_NE(log().find("(T.P: its journal " + dir_ + "/.p.qds.jnl is damaged at byte "), std::string::npos) << log();
  EXPECT_NE(log().find("(T.P: its journal " + dir_ + "/.p.qds.jnl is damaged in its head)"), std::string::npos)
      << log();
}

// A journal whose undo would change nothing is removed without a word, and
// the member stays as it is: beside the member as the undo left it (the
// writer of the undo died before it removed the journal), and beside the
// member as it was before the update (the writer died before it stamped
// the member).
TEST_F(Faults, AJournalWhoseUndoWouldChangeNothingIsRemoved) {
  HkDsHandle* h = define("P", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, numbers(1, 3000)), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  const std::string before = slurp(dir_ + "/p.qds");
  killedUpdate("P", 3000);
  const std::string journal = slurp(dir_ + "/.p.qds.jnl");
  h = open("P", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  hkDsClose(h, 0);
  const std::string undone = slurp(dir_ + "/p.qds");
  for (const std::string& member : {undone, before}) {
    spit(dir_ + "/p.qds", member);
    spit(dir_ + "/.p.qds.jnl", journal);
    const size_t at = log().size();
    h = open("P", HK_DS_OPEN_INPUT);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(column(h, 1), counting(3000));
    hkDsClose(h, 0);
    EXPECT_TRUE(slurp(dir_ + "/p.qds") == member);
    EXPECT_EQ(files(dir_), std::vector<std::string>{"p.qds"});
    EXPECT_EQ(log().find("179-", at), std::string::npos) << log();
  }
}

// The files of the former version: a member without the update stamp
// opens, is read and is updated in place; a journal that names its member
// by device and inode is undone on that file, and refused on another.
TEST_F(Faults, TheFormerVersionsMembersAndJournalsStillOpen) {
  constexpr int64_t n = 3000;
  HkDsHandle* h = define("P", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, numbers(1, n)), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  std::string former = slurp(dir_ + "/p.qds");
  poke<uint32_t>(former, 8, 1);
  std::fill(former.begin() + 328, former.begin() + 360, '\0');
  reseal(former);
  // Its first 100 observations as a writer of that version left them, and
  // its journal: the head, then one record of their original bytes.
  const size_t data = DS_HEADER_SIZE + DS_DESC_SIZE, bytes = 100 * 9;
  std::string changed = former;
  for (size_t k = 0; k < 100; ++k) poke<double>(changed, data + k * 9 + 1, -1.0);
  spit(dir_ + "/p.qds", changed);
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/p.qds").c_str(), &st), 0);
  std::string journal("QORDSJNL", 8);
  auto put = [&journal](auto v) { journal.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(uint32_t{1});
  put(uint32_t{12345});
  put(static_cast<uint64_t>(st.st_dev));
  put(static_cast<uint64_t>(st.st_ino));
  put(static_cast<uint64_t>(former.size()));
  put(uint32_t{0});
  put(uint32_t{0});
  journal += former.substr(0, DS_HEADER_SIZE);
  put(dsCrc32(journal.data(), journal.size()));
  std::string record;
  uint64_t offset = data;
  uint32_t length = bytes;
  record.append(reinterpret_cast<const char*>(&offset), 8);
  record.append(reinterpret_cast<const char*>(&length), 4);
  uint32_t crc = dsCrc32(former.data() + data, bytes, dsCrc32(record.data(), record.size()));
  record.append(reinterpret_cast<const char*>(&crc), 4);
  record += former.substr(data, bytes);
  journal += record;
  // On another file (a copy of the member): refused, both left as they are.
  const std::string copy = root_ + "/copy";
  ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
  spit(copy + "/p.qds", changed);
  spit(copy + "/.p.qds.jnl", journal);
  std::string why;
  ASSERT_EQ(hkLibraryAssign("C", copy, &why), 0) << why;
  int32_t rc = 0;
  EXPECT_EQ(open("P", HK_DS_OPEN_INPUT, &rc, nullptr, "C"), nullptr);
  EXPECT_EQ(rc, HKRC_DS_UNDO);
  EXPECT_TRUE(slurp(copy + "/p.qds") == changed);
  EXPECT_TRUE(slurp(copy + "/.p.qds.jnl") == journal);
  // On its own file: undone.
  spit(dir_ + "/.p.qds.jnl", journal);
  h = open("P", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(column(h, 1), counting(n));
  hkDsClose(h, 0);
  EXPECT_TRUE(slurp(dir_ + "/p.qds") == former);
  EXPECT_NE(log().find("NOTE 179-151: The changes a process that ended left unfinished in T.P were undone"),
            std::string::npos)
      << log();
  // Updated in place, it takes the stamp of this version.
  h = open("P", HK_DS_OPEN_UPDATE);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(change(h, 1, n, [](int64_t k) { return 3.0 * static_cast<double>(k); }), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  h = open("P", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(column(h, 1), counting(n, 3));
  hkDsClose(h, 0);
  EXPECT_EQ(slurp(dir_ + "/p.qds").substr(8, 4), std::string("\x02\0\0\0", 4));
}

// A child process that runs `work`, says so with one byte on *ready, then
// waits for one byte on *go, runs `then` and ends with its status.
pid_t pausedChild(const std::function<void()>& work, const std::function<int()>& then, int* ready, int* go) {
  int r[2], g[2];
  if (pipe(r) != 0 || pipe(g) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(r[0]);
    close(g[1]);
    work();
    char b = 1;
    if (write(r[1], &b, 1) != 1 || read(g[0], &b, 1) != 1) _exit(3);
    _exit(then());
  }
  close(r[1]);
  close(g[0]);
  *ready = r[0];
  *go = g[1];
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The sweep of a library that another process is changing in place: its
// journal is the live writer's, and stays; the writer then commits all it
// changed.
TEST_F(Faults, TheSweepLeavesALiveWritersJournalAlone) {
  constexpr int64_t n = 3000;
  HkDsHandle* h = define("Q", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, numbers(1, n)), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  HkDsHandle* w = nullptr;
  int ready = -1, go = -1;
  pid_t pid = pausedChild(
      [&w] {
        dsBufferSizesSet(512);  // so that the changes reach the member's file
        w = open("Q", HK_DS_OPEN_UPDATE);
        if (w == nullptr || change(w, 1, n, [](int64_t k) { return -static_cast<double>(k); }) != 0) _exit(2);
      },
      [&w] { return hkDsClose(w, 0) == 0 ? 0 : 4; }, &ready, &go);
  ASSERT_GT(pid, 0);
  waitReady(ready);
  ASSERT_TRUE(exists(dir_ + "/.q.qds.jnl"));
  const std::string changing = slurp(dir_ + "/q.qds");
  // This process uses the library afresh and makes another member in it.
  std::string why;
  ASSERT_EQ(hkLibraryAssign("T2", dir_, &why), 0) << why;
  h = define("R", {{"X", HK_DS_NUMERIC, 8}}, nullptr, "T2");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, numbers(1, 2)), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  EXPECT_TRUE(exists(dir_ + "/.q.qds.jnl"));
  EXPECT_TRUE(slurp(dir_ + "/q.qds") == changing);
  EXPECT_EQ(log().find("179-151"), std::string::npos) << log();
  char b = 1;
  ASSERT_EQ(write(go, &b, 1), 1);
  close(go);
  EXPECT_EQ(waitExit(pid), 0);
  h = open("Q", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(column(h, 1), counting(n, -1));
  hkDsClose(h, 0);
}

// Processes that share one WORK library: the sweep of one removes the work
// files of a process that ended, and none of a process that lives.
TEST_F(Faults, TheSweepRemovesOnlyTheWorkFilesOfProcessesThatEnded) {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitExit(dead), 0);
  const std::string deadFile = ".qorwork-" + std::to_string(dead) + "-scratch-abcdef";
  spit(work_ + "/" + deadFile, "x");
  int ready = -1, go = -1;
  pid_t pid = pausedChild(
      [] {
        HkWorkFileRequest r{};
        std::memcpy(r.library, "WORK    ", 8);
        std::memset(r.member, ' ', 32);
        std::memcpy(r.member, "SPILL", 5);
        std::memcpy(r.memberType, "UTILITY ", 8);
        r.flags = HK_WORK_WRITE;
        void* f = nullptr;
        char data[3] = {'a', 'b', 'c'};
        if (hkWorkFileOpen(&f, &r) != 0 || hkWorkFileWrite(f, data, 3) != 0) _exit(2);
      },
      [] { return 0; }, &ready, &go);
  ASSERT_GT(pid, 0);
  waitReady(ready);
  const std::string live = ".qorwork-" + std::to_string(pid) + "-";
  auto liveFiles = [&] {
    int count = 0;
    for (const std::string& f : files(work_)) count += f.rfind(live, 0) == 0 ? 1 : 0;
    return count;
  };
  ASSERT_EQ(liveFiles(), 1);
  std::string why;
  ASSERT_EQ(hkLibraryAssign("W2", work_, &why), 0) << why;
  HkDsMemberList* l = nullptr;
  ASSERT_EQ(hkDsMemberList(nullptr, "W2      ", "DATA    ", 0, &l), 0);
  hkMemberListClose(l);
  EXPECT_EQ(liveFiles(), 1);
  EXPECT_FALSE(exists(work_ + "/" + deadFile));
  char b = 1;
  ASSERT_EQ(write(go, &b, 1), 1);
  close(go);
  EXPECT_EQ(waitExit(pid), 0);
}

// Lock files go with their members and are made only for members opened.
TEST_F(Faults, LockFilesComeAndGoWithTheirMembers) {
  const std::string lock = dir_ + "/.g.lck";
  int32_t rc = 0;
  for (uint32_t flags : {HK_DS_OPEN_UPDATE, HK_DS_OPEN_INPUT}) {
    EXPECT_EQ(open("G", flags, &rc), nullptr);
    EXPECT_EQ(rc, HKRC_NO_MEMBER);
    EXPECT_FALSE(exists(lock));
  }
  HkDsHandle* h = open("G", HK_DS_OPEN_OUTPUT);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(exists(lock));
  hkDsClose(h, 1);  // discarded: no member
  EXPECT_FALSE(exists(lock));
  h = define("G", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  EXPECT_TRUE(exists(lock));
  HkDsName from = name("T", "G", 0), to = name("T", "G2", 0);
  ASSERT_EQ(hkLibListCall14(nullptr, &from, &to, 0, 0, 0), 0);
  EXPECT_FALSE(exists(lock));
  EXPECT_TRUE(exists(dir_ + "/.g2.lck"));
  ASSERT_EQ(hkDsCall97(nullptr, "T       ", &to, 0, -1000), 0);
  EXPECT_FALSE(exists(dir_ + "/.g2.lck"));
  EXPECT_EQ(hkDsCall97(nullptr, "T       ", &to, 0, -1000), HKRC_NO_MEMBER);
  EXPECT_FALSE(exists(dir_ + "/.g2.lck"));
}

TEST_F(Faults, AnotherProcesssLockRefusesWritersAtOnce) {
  HkDsHandle* h = define("L", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, numbers(1, 2)), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  for (uint32_t held : {HK_DS_OPEN_INPUT, HK_DS_OPEN_UPDATE}) {
    int ready = -1;
    pid_t pid = child(
        [held] {
          int32_t rc = 0;
          if (open("L", held, &rc) == nullptr) {
            std::fprintf(stderr, "child open: %x\n", static_cast<unsigned>(rc));
            _exit(2);
          }
        },
        &ready);
    ASSERT_GT(pid, 0);
    waitReady(ready);
    int32_t rc = 0;
    EXPECT_EQ(open("L", HK_DS_OPEN_UPDATE, &rc), nullptr);
    EXPECT_EQ(rc, HKRC_DS_LOCKED);
    EXPECT_EQ(open("L", HK_DS_OPEN_OUTPUT, &rc), nullptr);
    EXPECT_EQ(rc, HKRC_DS_LOCKED);
    HkDsName n = name("T", "L", 0);
    EXPECT_EQ(hkDsCall97(nullptr, "T       ", &n, 0, -1000), HKRC_DS_LOCKED);
    HkDsHandle* r = open("L", HK_DS_OPEN_INPUT, &rc);
    if (held == HK_DS_OPEN_INPUT) {
      ASSERT_NE(r, nullptr) << rc;  // readers share
      hkDsClose(r, 0);
    } else {
      EXPECT_EQ(rc, HKRC_DS_LOCKED);
    }
    kill9(pid);
  }
  h = open("L", HK_DS_OPEN_UPDATE);
  ASSERT_NE(h, nullptr);
  hkDsClose(h, 0);
}

// Damages of a member file: each is refused with the damage status when the
// member is opened (or, for input, its observation read), and the file is
// not changed.
struct Damage {
  const char* what;
  std::function<void(std::string&)> apply;
  bool atRead;  // an input open finds it when the observation is read; an update open at once
};

TEST_F(Faults, DamagedMembersAreRefusedAndLeftAsTheyAre) {
  HkDsHandle* h = define("GOOD", {{"X", HK_DS_NUMERIC, 8}, {"S", HK_DS_CHARACTER, 3}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, {{{1}, {"a"}}, {{2}, {"b"}}, {{3}, {"c"}}}), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  const std::string good = slurp(dir_ + "/good.qds");
  const size_t d1 = DS_HEADER_SIZE, d2 = DS_HEADER_SIZE + DS_DESC_SIZE;
  const size_t data = DS_HEADER_SIZE + 2 * DS_DESC_SIZE;
  const Damage damages[] = {
      {"empty file", [](std::string& s) { s.clear(); }, false},
      {"cut inside the header", [](std::string& s) { s.resize(100); }, false},
      {"cut inside the descriptors", [&](std::string& s) { s.resize(d2 + 10); }, false},
      {"cut inside the observations", [&](std::string& s) { s.resize(data + 20); }, false},
      {"not a member", [](std::string& s) { s[0] = 'X'; }, false},
      {"unknown version", [](std::string& s) { poke<uint32_t>(s, 8, 99); reseal(s); }, false},
      {"checksum", [](std::string& s) { s[508] ^= 1; }, false},
      {"a descriptor byte", [&](std::string& s) { s[d1 + 5] ^= 0x20; }, false},
      {"huge variable count", [](std::string& s) { poke<uint32_t>(s, 20, 0x7FFFFFFF); reseal(s); }, false},
      {"more variables than descriptors", [](std::string& s) { poke<uint32_t>(s, 20, 50); reseal(s); }, false},
      {"record length beyond the file", [](std::string& s) { poke<uint32_t>(s, 24, 1 << 20); reseal(s); }, false},
      {"slot count beyond the file", [](std::string& s) {
         poke<uint64_t>(s, 32, 1000); poke<uint64_t>(s, 40, 1000); reseal(s); }, false},
      {"counts that do not add up", [](std::string& s) { poke<uint64_t>(s, 40, 2); reseal(s); }, false},
      {"name length 40", [&](std::string& s) { poke<int16_t>(s, d1, 40); reseal(s); }, false},
      {"empty name", [&](std::string& s) { poke<int16_t>(s, d1, 0); reseal(s); }, false},
      {"two variables of one name", [&](std::string& s) { s[d2 + 2] = 'X'; reseal(s); }, false},
      {"unknown type", [&](std::string& s) { s[d2 + 34] = 9; reseal(s); }, false},
      {"numeric length 9", [&](std::string& s) { poke<int32_t>(s, d1 + 36, 9); reseal(s); }, false},
      {"offset outside the record", [&](std::string& s) { poke<int32_t>(s, d2 + 40, 100); reseal(s); }, false},
      {"negative offset", [&](std::string& s) { poke<int32_t>(s, d2 + 40, -4); reseal(s); }, false},
      {"label length", [](std::string& s) { poke<int16_t>(s, 56, 300); reseal(s); }, false},
      {"a slot mark", [&](std::string& s) { s[data + 2 * (1 + 11)] = '?'; }, true},
      {"counts that disagree with the marks", [&](std::string& s) {
         poke<uint64_t>(s, 40, 2); poke<uint64_t>(s, 48, 1); reseal(s); }, true},
  };
  for (const Damage& d : damages) {
    std::string bytes = good;
    d.apply(bytes);
    spit(dir_ + "/bad.qds", bytes);
    int32_t rc = 0;
    for (uint32_t flags : {HK_DS_OPEN_INPUT, HK_DS_OPEN_UPDATE}) {
      HkDsHandle* b = open("BAD", flags, &rc);
      if (!d.atRead || flags == HK_DS_OPEN_UPDATE) {
        EXPECT_EQ(b, nullptr) << d.what;
        EXPECT_EQ(rc, HKRC_DS_DAMAGED) << d.what;
        if (b != nullptr) hkDsClose(b, 0);
        continue;
      }
      ASSERT_NE(b, nullptr) << d.what;
      DsObsCursor c{};
      c.handle = b;
      EXPECT_EQ(hkDsReadNext(&c), 0);
      EXPECT_EQ(hkDsReadNext(&c), 0);
      bool badMark = bytes[data + 2 * (1 + 11)] == '?';
      EXPECT_EQ(hkDsReadNext(&c), badMark ? HKRC_DS_DAMAGED : 0) << d.what;
      c.current = 3;
      EXPECT_EQ(hkDsCall12(&c), badMark ? HKRC_DS_DAMAGED : 0) << d.what;
      // Switching the input handle to update checks what the open did not,
      // and so do a whole copy of it (PURGE's) and a sort.
      EXPECT_EQ(hkDsModeSet(b, HK_DS_OPEN_UPDATE), HKRC_DS_DAMAGED) << d.what;
      HkDsHandle* o = open("COPY", HK_DS_OPEN_OUTPUT);
      ASSERT_NE(o, nullptr);
      void* t = nullptr;
      ASSERT_EQ(hkDsCall71(o, 2, 0, &t), 0);
      EXPECT_EQ(hkDsCall68(t, b, 0, 0, 0), HKRC_DS_DAMAGED) << d.what;
      hkDsObsWrite(t);
      hkDsClose(o, 1);
      SortRequest r{};
      int32_t key = 1;
      r.input = b;
      r.keyCount = 1;
      r.keys = &key;
      EXPECT_EQ(hkComp481Call4(&r), HKRC_DS_DAMAGED) << d.what;
      hkDsClose(b, 0);
    }
    EXPECT_EQ(slurp(dir_ + "/bad.qds"), bytes) << d.what;
    hkStatusReport(0, rc);
  }
  EXPECT_NE(log().find("The member is damaged and cannot be read. (T.BAD: the header checksum does not match)"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("T.BAD: the observation counts do not agree with the slot marks)"), std::string::npos) << log();
}

}  // namespace
