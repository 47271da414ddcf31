// The data set module over whole steps: what a program cannot set up by
// itself, a library read only in order and a record memory too small for
// a READ.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/hkdataset.h"
#include "host/hkwhere.h"
#include "platform/dataset/ds_engine.h"
#include "platform/kernel/components.h"
#include "platform/files/libraries.h"
#include "platform/kernel/host.h"
#include "platform/kernel/instance.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/session.h"
#include "platform/kernel/step.h"
#include "platform/supervisor/options.h"
#include "platform/supervisor/sinks.h"

namespace {

class DsModuleStep : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qordsmXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    std::string why;
    ASSERT_EQ(hkLibraryAssign("T", root_, &why), 0) << why;
  }
  void TearDown() override {
    hkLibrarySequentialSet("T", false);
    hkInstanceHeapLimitSet(0);
    hkLibrariesReset();
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Runs one step over the program text; out_ and log_ receive what it wrote.
  void run(const std::string& text) {
    const std::string path = root_ + "/prog.qor";
    {
      std::ofstream f(path);
      f << text;
    }
    hkOptionsReset();
    hkModuleHomeSet(QOR_MODULE_DIR);
    zhostblock = hkHostInit();
    std::vector<std::string> saved = hkSession().inputFiles;
    hkSession().inputFiles = {path};
    hkLogSink().captureStart();
    hkOutSink().captureStart();
    hkStepRun("vyxqkr");
    out_ = hkOutSink().captureStop();
    log_ = hkLogSink().captureStop();
    hkSession().inputFiles = saved;
    std::string again;
    std::string why;
    hkLibraryAssign("T", root_, &why);
  }

  std::string root_;
  std::string out_;
  std::string log_;
};

const char* kMake =
    "id = {'a', 'b', 'c', 'd'};\n"
    "v = {10, 20, 30, 40};\n"
    "create t.seq var {id v};\n"
    "append;\n"
    "close t.seq;\n";

TEST_F(DsModuleStep, SequentialLibraryRestartsAndNumbersTheListing) {
  run(kMake);
  ASSERT_EQ(log_.find("ERROR"), std::string::npos) << log_;
  hkLibrarySequentialSet("T", true);
  run("use t.seq nobs n;\n"
      "print n;\n"
      "do data; read next var {v}; end;\n"
      "read next var {v};\n"
      "print v;\n"
      "list all;\n"
      "read point 2;\n");
  // The count is unknown in order-only reading.
  EXPECT_NE(out_.find("N\n        ."), std::string::npos) << out_;
  // The end of the data restarts the cursor: the next READ NEXT is the first.
  EXPECT_NE(log_.find("177-142"), std::string::npos) << log_;
  EXPECT_NE(out_.find("v\n       10"), std::string::npos) << out_;
  // The listing shows sequence numbers and says so.
  EXPECT_NE(log_.find("179-165"), std::string::npos) << log_;
  EXPECT_NE(out_.find("     4 d"), std::string::npos) << out_;
  // No direct access.
  EXPECT_NE(log_.find("177-134"), std::string::npos) << log_;
}

// SHOW CONTENTS of a data set read only in order: no observation count,
// and INDEX refused for want of direct access.
TEST_F(DsModuleStep, ShowContentsOfASequentialDataSet) {
  run(kMake);
  ASSERT_EQ(log_.find("ERROR"), std::string::npos) << log_;
  hkLibrarySequentialSet("T", true);
  run("use t.seq;\nshow contents;\nindex v;\n");
  EXPECT_NE(out_.find("DATASET : T.SEQ.DATA"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Number of variables: 2"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Number of observations: unknown"), std::string::npos) << out_;
  EXPECT_NE(log_.find("177-148"), std::string::npos) << log_;
}

TEST_F(DsModuleStep, SpilledRecordsGiveTheSameMatrices) {
  const std::string prog =
      "x = t(1:3000) # 1.5;\n"
      "c = char(t(1:3000), 6);\n"
      "create t.big var {x c};\n"
      "append;\n"
      "close t.big;\n"
      "use t.big;\n"
      "read all var {x c};\n"
      "print (x[+]) (x[3000]) (c[2999]);\n"
      "read all var {x} into m;\n"
      "print (m[+]) (nrow(m));\n"
      "read point (3000:1) var {x};\n"
      "print (x[1]) (x[3000]);\n";
  run(prog);
  ASSERT_EQ(log_.find("ERROR"), std::string::npos) << log_;
  std::string whole = out_;
  // A heap of 4096 bytes holds a few records; the rest go to the work file.
  hkInstanceHeapLimitSet(4096);
  run(prog);
  EXPECT_EQ(log_.find("ERROR"), std::string::npos) << log_;
  EXPECT_EQ(out_, whole);
  EXPECT_NE(whole.find("6752250"), std::string::npos) << whole;
}

// A spill file whose last bytes cannot be written when it is closed (files
// may grow to one byte less than the 3000 records: as on a full disk) fails
// the READ with the system's reason, and no matrix is made of what was lost.
TEST_F(DsModuleStep, ASpillFileThatCannotBeWrittenFailsTheRead) {
  run("x = t(1:3000) # 1.5;\ncreate t.big var {x};\nappend;\nclose t.big;\n");
  ASSERT_EQ(log_.find("ERROR"), std::string::npos) << log_;
  hkInstanceHeapLimitSet(4096);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 3000 * 8 - 1;
  void (*oldSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  run("use t.big;\nread all var {x};\nprint (nrow(x));\n");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_NE(log_.find("(work file SPILL.UTILITY: File too large)"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("does not exist"), std::string::npos) << log_;
  EXPECT_EQ(out_.find("3000"), std::string::npos) << out_;
}

// A REPLACE whose journal cannot be written midway (files may grow to
// 100000 bytes, as on a full disk, and the changed pages are written every
// 4096 bytes): the engine's status names the journal and the system's
// reason before the statement's message gives the observation; the next
// step finds the member as it was saved, undone by the process that
// failed to write it.
TEST_F(DsModuleStep, AReplaceWhoseJournalCannotBeWrittenSaysWhy) {
  run("x = t(1:30000);\ncreate t.big var {x};\nappend;\nclose t.big;\n");
  ASSERT_EQ(log_.find("ERROR"), std::string::npos) << log_;
  dsBufferSizesSet(4096);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 100000;
  void (*oldSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  run("x = -t(1:30000);\nedit t.big;\nreplace all var {x};\nprint 'after';\n");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  dsBufferSizesSet(0);
  const std::string why = "ERROR 179-1116: Reading or writing the member's file failed. (T.BIG: its journal: File too large)\n"
                          "ERROR 177-16: Observation ";
  EXPECT_NE(log_.find(why), std::string::npos) << log_;
  EXPECT_EQ(out_.find("after"), std::string::npos) << out_;
  run("use t.big;\nread all var {x};\nprint (x[+]);\n");
  EXPECT_NE(out_.find("450015000"), std::string::npos) << out_;
  EXPECT_NE(log_.find("NOTE 179-1123: The changes to T.BIG that were not saved were undone"), std::string::npos)
      << log_;
}

}  // namespace

// INDEX over an engine whose mode switches and index creation fail on
// demand: a refusal before the switch fails the statement only, any other
// failure before it ends the step, a failure after it still switches back,
// and a failing switch back ends the step.
namespace {

struct IndexFaults {
  int32_t modeTo = 0;       // the mode switch that fails
  int32_t modeCode = 0;
  int32_t createCode = 0;
  std::vector<uint32_t> modes;
};
IndexFaults gFaults;
HkDsModeSetFn* gRealMode = nullptr;
HkDsIdxCall13Fn* gRealCreate = nullptr;

int32_t faultyMode(HkDsHandle* h, uint32_t flags) {
  gFaults.modes.push_back(flags);
  if (gFaults.modeCode != 0 && flags == static_cast<uint32_t>(gFaults.modeTo)) return gFaults.modeCode;
  return gRealMode(h, flags);
}
int32_t faultyCreate(HkDsHandle* h, HkDsIndexSpec* spec, int32_t zero) {
  if (gFaults.createCode != 0) return gFaults.createCode;
  return gRealCreate(h, spec, zero);
}

class DsIndexFaults : public DsModuleStep {
 protected:
  void SetUp() override {
    DsModuleStep::SetUp();
    zhostblock = hkHostInit();
    gRealMode = hkEntry<HkDsModeSetFn>(HK_DATASET, HK_SLOT_DS_MODE_SET);
    gRealCreate = hkEntry<HkDsIdxCall13Fn>(HK_DS_INDEX, HK_SLOT_IDX_CALL13);
    hkSlotSet<HkDsModeSetFn>(HK_DATASET, HK_SLOT_DS_MODE_SET, &faultyMode);
    hkSlotSet<HkDsIdxCall13Fn>(HK_DS_INDEX, HK_SLOT_IDX_CALL13, &faultyCreate);
    gFaults = IndexFaults{};
  }
  void TearDown() override {
    hkSlotSet<HkDsModeSetFn>(HK_DATASET, HK_SLOT_DS_MODE_SET, gRealMode);
    hkSlotSet<HkDsIdxCall13Fn>(HK_DS_INDEX, HK_SLOT_IDX_CALL13, gRealCreate);
    DsModuleStep::TearDown();
  }
  // Makes t.d, indexes it on input and reads observation 2 (POINT works
  // only when no index drives retrieval).
  void runIndex() {
    run("x = {3, 1, 2};\ncreate t.d var {x};\nappend;\nclose t.d;\n"
        "use t.d;\nindex x;\nread point 2 var {x};\nprint 'after' x;\n");
  }
};

TEST_F(DsIndexFaults, FailuresBeforeAndAfterTheModeSwitch) {
  constexpr uint32_t kIndexing = 0x1c000008, kInput = 0x4000001;
  struct Case {
    const char* what;
    int32_t modeTo, modeCode, createCode;
    bool stepGoesOn;                 // the READ after INDEX runs
    bool created;                    // the index was made
    std::vector<uint32_t> modes;     // the switches INDEX asked for
  } cases[] = {
      {"refused before the switch", kIndexing, HKRC_INDEX_BUSY, 0, true, false, {kIndexing}},
      {"failed before the switch", kIndexing, HKRC_DS_IO, 0, false, false, {kIndexing}},
      {"refused after the switch", 0, 0, HKRC_INDEX_BUSY, true, false, {kIndexing, kInput}},
      {"failed after the switch", 0, 0, HKRC_DS_IO, true, false, {kIndexing, kInput}},
      {"the switch back failed", kInput, HKRC_DS_IO, 0, false, true, {kIndexing, kInput}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gFaults = IndexFaults{c.modeTo, c.modeCode, c.createCode, {}};
    runIndex();
    // CREATE's and USE's own switches come first: keep INDEX's.
    std::vector<uint32_t> asked;
    for (uint32_t m : gFaults.modes) {
      if (m == kIndexing || !asked.empty()) asked.push_back(m);
    }
    EXPECT_EQ(asked, c.modes);
    EXPECT_EQ(log_.find("177-141") != std::string::npos, c.created) << log_;
    EXPECT_EQ(log_.find("177-143") != std::string::npos, c.created) << log_;
    if (c.stepGoesOn) {
      // No index drives retrieval: POINT reads observation 2.
      EXPECT_NE(out_.find("after"), std::string::npos) << log_;
      EXPECT_NE(out_.find("        1"), std::string::npos) << out_;
    } else {
      EXPECT_EQ(out_.find("after"), std::string::npos) << out_;
    }
  }
}

// PURGE over an engine whose whole-copy binding fails: the statement ends
// the step with (177,127), the new version is dropped and the member keeps
// its observations.
HkDsCall68Fn* gRealCopy = nullptr;
int32_t failingCopy(void*, HkDsHandle*, int32_t, int32_t, int32_t) { return HKRC_DS_IO; }

TEST_F(DsModuleStep, FailedPurgeKeepsTheDataSet) {
  zhostblock = hkHostInit();
  gRealCopy = hkEntry<HkDsCall68Fn>(HK_DATASET, HK_SLOT_DS_CALL68);
  hkSlotSet<HkDsCall68Fn>(HK_DATASET, HK_SLOT_DS_CALL68, &failingCopy);
  run("x = {1, 2, 3};\ncreate t.d var {x};\nappend;\nclose t.d;\n"
      "edit t.d;\ndelete point 2;\npurge;\nprint 'after';\n");
  hkSlotSet<HkDsCall68Fn>(HK_DATASET, HK_SLOT_DS_CALL68, gRealCopy);
  EXPECT_NE(log_.find("177-127"), std::string::npos) << log_;
  EXPECT_EQ(out_.find("after"), std::string::npos) << out_;
  run("use t.d;\nread all var {x};\nprint (x[+]) (nrow(x));\n");
  EXPECT_EQ(log_.find("ERROR"), std::string::npos) << log_;
  EXPECT_NE(out_.find("        4         2"), std::string::npos) << out_;
  // No temporary of the dropped version is left in the library.
  std::string cmd = "ls -a '" + root_ + "' | grep -q tmp";
  EXPECT_NE(std::system(cmd.c_str()), 0);
}

}  // namespace
