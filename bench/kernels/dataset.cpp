// The data set engine: 1e6 observations of 10 numeric variables appended to
// a new member, then read in order and by number. Appends and reads go
// through the engine's buffers, not a system call per observation.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/hkdataset.h"
#include "host/hkwhere.h"
#include "platform/files/libraries.h"
#include "platform/kernel/host.h"

namespace {

// At most 10: writeMember forms each name from 'X' and the single digit '0' + v.
constexpr int kVars = 10;
constexpr int64_t kObs = 1000000;

// Names are blank-padded to their full width, 8 for the library and 32 for the member, and 'B'
// must match the name that Library assigns.
HkDsName nameFor(uint32_t flags) {
  HkDsName n{};
  std::memset(n.library, ' ', 8);
  n.library[0] = 'B';
  std::memset(n.member, ' ', 32);
  std::memcpy(n.member, "BIG", 3);
  n.memberLength = 3;
  n.openFlags = flags;
  return n;
}

// The host must be up and a step begun before the library is assigned. The destructor ends the
// step first and only then removes the directory.
struct Library {
  std::string dir;
  Library() {
    zhostblock = hkHostInit();
    zhostinstance = zhostblock->instance;
    hkStepBegin();
    // mkdtemp writes the final name into its argument, so this has to be a writable array and not
    // a literal.
    char tmpl[] = "/tmp/qordsbenchXXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    std::string why;
    if (hkLibraryAssign("B", dir, &why) != 0) std::abort();
  }
  ~Library() {
    hkStepEnd();
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
};

Library& library() {
  // Built on first use and destroyed at program exit, so the benchmarks share one host, one step
  // and one directory.
  static Library l;
  return l;
}

// Works in two rounds on the same handle: the first defines X0 to X9, the second looks up each
// defined variable and ties it to its place in row. The append loop uses the descriptor of the
// second round.
void writeMember() {
  library();
  HkDsName n = nameFor(HK_DS_OPEN_OUTPUT);
  HkDsHandle* h = nullptr;
  if (hkDsOpen(&h, &n) != 0) std::abort();
  void* t = nullptr;
  hkDsCall71(h, kVars, 0, &t);
  for (int v = 0; v < kVars; ++v) {
    HkDsVarInfo d;
    hkDsCreate(&d);
    d.nameLength = 2;
    d.name[0] = 'X';
    d.name[1] = static_cast<char>('0' + v);
    hkDsVarAdd(t, &d);
  }
  hkDsCreateEnd(t);
  hkDsObsWrite(t);
  hkDsCall71(h, kVars, 0, &t);
  for (int v = 0; v < kVars; ++v) {
    HkDsVarInfo info;
    // Variable numbers start at 1 while row offsets start at 0: X9 is number 10 at byte 72.
    hkVarInfo(h, v + 1, &info);
    hkDsVarAdd(t, &info, v * 8, nullptr, 8);
  }
  hkDsCreateEnd(t);
  double row[kVars];
  DsObsCursor c{};
  c.handle = h;
  for (int64_t i = 0; i < kObs; ++i) {
    // X0 is 10i and X1 is 10i + 1, up to 9999997 for X7, all exact in a double. The count checked
    // in BM_DsWhereThreeComparisons depends on these values.
    for (int v = 0; v < kVars; ++v) row[v] = static_cast<double>(i * kVars + v);
    // Two variables out of order, for the sort: X9 with many ties, X8 without.
    row[8] = static_cast<double>(i * 104729 % 1000003);
    // 7919 shares no factor with 1000, so over 1e6 observations each of the 1000 values occurs
    // exactly 1000 times. X8 has no ties because 1000003 is prime and i stays below it.
    row[9] = static_cast<double>(i * 7919 % 1000);
    if (hkDsObsFetch(t, row) != 0 || hkDsAppend(&c) != 0) std::abort();
  }
  hkDsObsWrite(t);
  if (hkDsClose(h, 0) != 0) std::abort();
}

// Each iteration times the whole of writeMember, so opening, defining the variables and closing
// count along with the appends.
void BM_DsAppend(benchmark::State& state) {
  for (auto _ : state) writeMember();
  state.SetItemsProcessed(state.iterations() * kObs);
}
BENCHMARK(BM_DsAppend)->Unit(benchmark::kMillisecond)->Iterations(3);

void readMember(benchmark::State& state, bool byNumber) {
  writeMember();
  HkDsName n = nameFor(HK_DS_OPEN_INPUT);
  HkDsHandle* h = nullptr;
  if (hkDsOpen(&h, &n) != 0) std::abort();
  void* d = nullptr;
  hkDsVarDescr(h, kVars, &d);
  // Lays the observation out as in writeMember, variable v + 1 at byte v * 8 for 8 bytes, so
  // row[kVars - 1] is X9.
  for (int v = 0; v < kVars; ++v) hkDsVarRead(d, v + 1, v * 8, nullptr, 8, 8, 0, 0);
  hkDsVarDone(d);
  double row[kVars];
  double sum = 0;
  for (auto _ : state) {
    DsObsCursor c{};
    c.handle = h;
    // Each iteration starts again from the first observation; without this an ordered read would
    // fail at once on the second pass and abort.
    hkDsRewind(h);
    for (int64_t i = 1; i <= kObs; ++i) {
      int32_t rc;
      if (byNumber) {
        // Observation numbers start at 1, hence the loop from 1 to kObs inclusive.
        c.current = i;
        rc = hkDsCall12(&c);
      } else {
        rc = hkDsReadNext(&c);
      }
      if (rc != 0 || hkDsObsReadAt(d, row) != 0) std::abort();
      sum += row[kVars - 1];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kObs);
  hkDsRecFree(d);
  hkDsClose(h, 0);
}

// A clause of three comparisons, X0 > a & X1 < b | X2 = c, over every
// observation of a read in order.
HkWhereNode* comparison(int32_t op, char digit, double value) {
  HkWhereNode* v = hkWhereNode(HK_WHERE_VAR);
  v->nameLength = 2;
  v->name[0] = 'X';
  v->name[1] = digit;
  // Points into the node's own name buffer, so the pointer holds only while the node stays at its
  // address.
  v->namePtr = v->name;
  HkWhereNode* c = hkWhereNode(HK_WHERE_NUMBER);
  c->number = value;
  HkWhereNode* n = hkWhereNode(op);
  hkWhereOperand(n, 0, v);
  hkWhereOperand(n, 1, c);
  return n;
}

void BM_DsWhereThreeComparisons(benchmark::State& state) {
  writeMember();
  HkDsName n = nameFor(HK_DS_OPEN_INPUT);
  HkDsHandle* h = nullptr;
  if (hkDsOpen(&h, &n) != 0) std::abort();
  // The AND node becomes operand 0 of the OR, which gives & its tighter binding over |.
  HkWhereNode* both = hkWhereNode(HK_WHERE_AND);
  hkWhereOperand(both, 0, comparison(HK_WHERE_GT, '0', 2e6));
  hkWhereOperand(both, 1, comparison(HK_WHERE_LT, '1', 8e6));
  HkWhereNode* e = hkWhereNode(HK_WHERE_OR);
  hkWhereOperand(e, 0, both);
  hkWhereOperand(e, 1, comparison(HK_WHERE_EQ, '2', 12.0));
  if (hkWhereCombine(h, e, HK_WHERE_STATEMENT) != 0) std::abort();
  hkWhereCall44(&e);
  int64_t kept = 0;
  for (auto _ : state) {
    DsObsCursor c{};
    c.handle = h;
    hkDsRewind(h);
    // Reset on every pass so that the check after the loop sees the count of a single pass.
    kept = 0;
    while (hkDsReadNext(&c) == 0) ++kept;
  }
  // X0 = 10i > 2e6 needs i >= 200001 and X1 = 10i + 1 < 8e6 needs i <= 799999, which keeps 599999
  // observations. X2 = 10i + 2 = 12 adds i = 1, for 600000 in all.
  if (kept != 600000) std::abort();
  state.SetItemsProcessed(state.iterations() * kObs);
  hkDsClose(h, 0);
}
BENCHMARK(BM_DsWhereThreeComparisons)->Unit(benchmark::kMillisecond)->Iterations(5);

// The sort service: 1e6 observations of 10 numerics by two keys (the
// first descending) into another member.
void BM_DsSortTwoKeys(benchmark::State& state) {
  writeMember();
  for (auto _ : state) {
    HkDsName in = nameFor(HK_DS_OPEN_INPUT);
    HkDsHandle* h = nullptr;
    if (hkDsOpen(&h, &in) != 0) std::abort();
    HkDsName out = nameFor(HK_DS_OPEN_OUTPUT);
    // Replaces BIG in the blank-padded name; memberLength stays right because both names have
    // three letters.
    std::memcpy(out.member, "OUT", 3);
    HkDsHandle* o = nullptr;
    if (hkDsOpen(&o, &out) != 0) std::abort();
    // X9 descending (a thousand ties each), then X8.
    int32_t keys[] = {-1, 10, 9};
    SortRequest r{};
    r.input = h;
    r.output = o;
    r.keyCount = 3;
    r.keys = keys;
    // Both the return code and the completion field must be 0 for the sort to count as done.
    if (hkComp481Call4(&r) != 0 || r.completion != 0) std::abort();
    hkDsClose(h, 0);
    hkDsClose(o, 0);
  }
  state.SetItemsProcessed(state.iterations() * kObs);
}
BENCHMARK(BM_DsSortTwoKeys)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DsReadInOrder(benchmark::State& state) { readMember(state, false); }
void BM_DsReadByNumber(benchmark::State& state) { readMember(state, true); }
BENCHMARK(BM_DsReadInOrder)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DsReadByNumber)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
