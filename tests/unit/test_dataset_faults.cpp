// The data set engine under faults: writers killed midway, a second process
// holding a member, and member files damaged in every field a reader checks.
#include <signal.h>
#include <sys/wait.h>

#include <functional>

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
  EXPECT_TRUE(slurp(dir_ + "/q.qds") == before);
  EXPECT_EQ(files(dir_), (std::vector<std::string>{mine, "q.qds"}));
  EXPECT_NE(log().find("NOTE 179-151: The changes a process that ended left unfinished in T2.Q were undone"),
            std::string::npos)
      << log();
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
      // Switching the input handle to update checks what the open did not.
      EXPECT_EQ(hkDsModeSet(b, HK_DS_OPEN_UPDATE), HKRC_DS_DAMAGED) << d.what;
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
