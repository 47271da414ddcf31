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

TEST_F(Faults, AnInPlaceWriterKilledMidwayLeavesTheMemberAsAtItsLastSave) {
  HkDsHandle* h = define("P", {{"X", HK_DS_NUMERIC, 8}});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, numbers(1, 3)), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  int ready = -1;
  pid_t pid = child(
      [] {
        dsBufferSizesSet(4096);
        HkDsHandle* w = open("P", HK_DS_OPEN_UPDATE);
        if (w == nullptr || append(w, numbers(4, 8)) != 0) _exit(2);
        if (hkDsModeSet(w, HK_DS_OPEN_UPDATE) != 0) _exit(2);  // SAVE
        if (append(w, numbers(9, 20000)) != 0) _exit(2);        // past the saved count
        DsObsCursor c{};
        c.handle = w;
        c.current = 2;
        if (hkDsCall12(&c) != 0 || hkDsIdxCall14(w) != 0) _exit(2);  // a slot rewritten in place
      },
      &ready);
  ASSERT_GT(pid, 0);
  waitReady(ready);
  kill9(pid);
  h = open("P", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(column(h, 1), (std::vector<double>{1, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(attr(h, HK_DSA_SLOTS), 8);
  EXPECT_EQ(attr(h, HK_DSA_LIVE), 7);
  EXPECT_EQ(attr(h, HK_DSA_DELETED), 1);
  hkDsClose(h, 0);
  h = open("P", HK_DS_OPEN_UPDATE);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(append(h, numbers(9, 9)), 0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  h = open("P", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(column(h, 1), (std::vector<double>{1, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(attr(h, HK_DSA_SLOTS), 9);
  hkDsClose(h, 0);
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
// member is opened (or its observation read), and the file is not changed.
struct Damage {
  const char* what;
  std::function<void(std::string&)> apply;
  bool atRead;  // found when the observation is read, not at the open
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
  };
  for (const Damage& d : damages) {
    std::string bytes = good;
    d.apply(bytes);
    spit(dir_ + "/bad.qds", bytes);
    int32_t rc = 0;
    for (uint32_t flags : {HK_DS_OPEN_INPUT, HK_DS_OPEN_UPDATE}) {
      HkDsHandle* b = open("BAD", flags, &rc);
      if (!d.atRead) {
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
      EXPECT_EQ(hkDsReadNext(&c), HKRC_DS_DAMAGED) << d.what;
      c.current = 3;
      EXPECT_EQ(hkDsCall12(&c), HKRC_DS_DAMAGED) << d.what;
      hkDsClose(b, 0);
    }
    EXPECT_EQ(slurp(dir_ + "/bad.qds"), bytes) << d.what;
    hkStatusReport(0, rc);
  }
  EXPECT_NE(log().find("The member is damaged and cannot be read. (T.BAD: the header checksum does not match)"),
            std::string::npos)
      << log();
}

}  // namespace
