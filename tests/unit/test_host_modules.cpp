// Loading modules by name, the function-module protocol through the test
// module, the step runner's end of a step, math errors and BREAK.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/hkfpe.h"
#include "host/hkinstance.h"
#include "host/hkkernel.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "host/unwind.h"
#include "host_fixture.h"
#include "platform/command.h"
#include "platform/files/filerefs.h"
#include "platform/kernel/instance.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/modules.h"
#include "platform/kernel/session.h"
#include "platform/kernel/step.h"
#include "platform/kernel/host.h"
#include "platform/supervisor/hooks.h"
#include "platform/supervisor/messages.h"
#include "platform/supervisor/sinks.h"
#include "support/zattn.h"
#include "support/numeric/zsort.h"

namespace {

class HostModules : public HostStep {
 protected:
  void SetUp() override {
    HostStep::SetUp();
    hkModuleDirectorySet(QOR_TEST_MODULE_DIR);
  }
  void TearDown() override {
    hkModuleDirectorySet("");
    HostStep::TearDown();
  }
};

TEST_F(HostModules, BindReadsTheAnswersAndRegistersTheFunctions) {
  ASSERT_EQ(hkModuleBind(hkTaskHandle(), "QORTESTF"), 0);
  EXPECT_EQ(hkModulesLoaded(), 1);
  EXPECT_EQ(hkModuleBind(hkTaskHandle(), "qortestf"), 0);  // bound once
  EXPECT_EQ(hkModulesLoaded(), 1);

  HostFuncInfo info{};
  int32_t code = 0;
  ASSERT_EQ(hkNameLookup(hkTaskHandle(), "tfmnargs  ", 10, 'U', &info, &code), 0);
  EXPECT_EQ(info.letter, 'I');
  EXPECT_EQ(info.minArgs, 0);
  EXPECT_EQ(info.maxArgs, 5);
  EXPECT_EQ(info.wordB & 0x0F, 1u);
  int32_t nargs = 3;
  ValueDesc* args[3] = {};
  EXPECT_EQ(hkModuleFuncCall(hkTaskHandle(), code, args, &nargs), 103);

  ASSERT_EQ(hkNameLookup(hkTaskHandle(), "TFMABORT", 8, 'B', &info, &code), 0);
  EXPECT_EQ(info.wordB & 0x0F, 0u);
  EXPECT_LT(hkNameLookup(hkTaskHandle(), "MEAN*", 5, 'U', &info, &code), 0);
  EXPECT_EQ(hkModuleFuncCall(hkTaskHandle(), 999, args, &nargs), 12);
}

TEST_F(HostModules, MissingModulesGiveANegativeStatus) {
  void* handle = reinterpret_cast<void*>(0x1);
  int32_t rc = hkModuleLoad("VYXQMD  ", 0, 0, &handle);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(handle, reinterpret_cast<void*>(0x1));  // nothing stored
  hkStatusReport(0, rc);
  EXPECT_NE(log().find("module vyxqmd: no module file"), std::string::npos) << log();
  EXPECT_LT(hkModuleBind(hkTaskHandle(), "VYXQDESC"), 0);
  EXPECT_LT(hkModuleBind(hkTaskHandle(), "../x"), 0);
  EXPECT_EQ(hkModulesLoaded(), 0);
}

TEST_F(HostModules, StatementModulesLoadOnceAndFunctionModulesRefuseTheProcedure) {
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(hkModuleLoad("VYXQMP  ", 0, 0, &first), 0);  // the parser module's entry runs
  ASSERT_EQ(hkModuleLoad("vyxqmp  ", 0, 0, &second), 0);
  EXPECT_EQ(first, second);
  EXPECT_LT(hkModuleBind(hkTaskHandle(), "VYXQKR"), 0);  // not a function module
}

TEST_F(HostModules, OptionsFromTheCommandLineReachTheModule) {
  const char* argv[] = {"qor", "-o", "LINESIZE=100", "-oPAGESIZE=50", "-o", "WORK=100", "x.qor"};
  HkCommand cmd;
  std::string error;
  ASSERT_EQ(hkCommandParse(7, const_cast<char**>(argv), cmd, &error), 0) << error;
  ASSERT_EQ(cmd.files.size(), 1u);
  cmd.files.clear();
  cmd.testModules = QOR_TEST_MODULE_DIR;
  ASSERT_EQ(hkCommandApply(cmd, &error), 0) << error;
  hkPrintLineReset();
  ASSERT_EQ(hkModuleBind(hkTaskHandle(), "QORTESTF"), 0);
  HostFuncInfo info{};
  int32_t code = 0;
  ASSERT_EQ(hkNameLookup(hkTaskHandle(), "TFMOPT", 6, 'U', &info, &code), 0);
  int32_t nargs = 0;
  EXPECT_EQ(hkModuleFuncCall(hkTaskHandle(), code, nullptr, &nargs), 100);
  int32_t status = 1;
  EXPECT_EQ(hkOptGetNum("PAGESIZE", &status), 50);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(hkSession().procOptions, "WORK=100");
  HkPrintSettings* ps = nullptr;
  hkPrintLineState(nullptr, &ps);
  EXPECT_EQ(ps->lineSize, 100);
}

TEST(HostCommand, BadCommandLinesAreRefused) {
  struct Case {
    std::vector<const char*> argv;
    bool parses;
  };
  const Case cases[] = {
      {{"qor", "-o"}, false},
      {{"qor", "-o", "LINESIZE"}, false},
      {{"qor", "--nonsense"}, false},
      {{"qor", "-L", "=dir"}, false},
      {{"qor", "-F", "=file"}, false},
      {{"qor", "-o", "LINESIZE=100", "--", "-file"}, true},
  };
  for (const Case& c : cases) {
    HkCommand cmd;
    std::string error;
    int rc = hkCommandParse(static_cast<int>(c.argv.size()), const_cast<char**>(c.argv.data()), cmd, &error);
    EXPECT_EQ(rc == 0, c.parses) << c.argv.back();
    if (!c.parses) {
      EXPECT_FALSE(error.empty());
    }
  }
  const std::pair<const char*, const char*> refused[] = {
      {"LINESIZE", "10"}, {"LINESIZE", "abc"}, {"CENTER", "maybe"}, {"NOSUCH", "1"}};
  for (auto [name, value] : refused) {
    HkCommand cmd;
    cmd.options.emplace_back(name, value);
    std::string error;
    EXPECT_NE(hkCommandApply(cmd, &error), 0) << name;
    EXPECT_NE(error.find(name), std::string::npos);
  }
  HkCommand lib;
  lib.libraries.emplace_back("MYLIB", "/nonexistent/dir");
  std::string error;
  EXPECT_NE(hkCommandApply(lib, &error), 0);
  for (const char* ref : {"TOOLONGREF", "9REF", ""}) {
    HkCommand files;
    files.filerefs.emplace_back(ref, "some.txt");
    EXPECT_NE(hkCommandApply(files, &error), 0) << ref;
  }
  // A program file that is missing, or a directory, cannot be read.
  for (const char* path : {"/nonexistent/prog.qor", "/tmp"}) {
    HkCommand prog;
    prog.files.emplace_back(path);
    EXPECT_NE(hkCommandApply(prog, &error), 0) << path;
    EXPECT_EQ(error.rfind(std::string("cannot read ") + path, 0), 0u) << error;
  }
  HkCommand files;
  files.filerefs.emplace_back("inc", "some.txt");
  ASSERT_EQ(hkCommandApply(files, &error), 0) << error;
  EXPECT_EQ(hkFilerefPath("INC"), "some.txt");
  hkFilerefsReset();
  hkOptionsReset();
}

// The step runner: an abort deep inside a module ends the step; the
// termination callback runs exactly once; everything is unloaded.
int termCalls = 0;
void countingTerm() { ++termCalls; }

int32_t entryAbortingInModule() {
  hkTermHookSet(&countingTerm, nullptr);
  if (hkModuleBind(hkTaskHandle(), "QORTESTF") != 0) return -1;
  HostFuncInfo info{};
  int32_t code = 0;
  if (hkNameLookup(hkTaskHandle(), "TFMABORT", 8, 'B', &info, &code) != 0) return -2;
  int32_t nargs = 0;
  hkModuleFuncCall(hkTaskHandle(), code, nullptr, &nargs);
  return -3;  // not reached
}

int32_t entryEndingNormally() {
  hkTermHookSet(&countingTerm, nullptr);
  hkAbort(0, 0);
}

int32_t entryReturning() { return 0; }

TEST(HostStepRunner, AbortDeepInAModuleReachesTheRunner) {
  hkModuleDirectorySet(QOR_TEST_MODULE_DIR);
  hkModuleHomeSet(QOR_MODULE_DIR);
  zhostblock = hkHostInit();
  termCalls = 0;
  EXPECT_EQ(hkStepRunEntry(&entryAbortingInModule), 1012);
  EXPECT_EQ(termCalls, 1);
  EXPECT_EQ(hkModulesLoaded(), 0);
  EXPECT_EQ(hkExitStatus(1012), HK_EXIT_ERRORS);

  termCalls = 0;
  EXPECT_EQ(hkStepRunEntry(&entryEndingNormally), 0);
  EXPECT_EQ(termCalls, 1);
  termCalls = 0;
  EXPECT_EQ(hkStepRunEntry(&entryReturning), 0);
  EXPECT_EQ(termCalls, 0);  // none registered
  hkModuleDirectorySet("");
}

TEST(HostStepRunner, ExitStatusFollowsTheEndCode) {
  const std::pair<int32_t, int> table[] = {
      {0, HK_EXIT_OK}, {4, HK_EXIT_OK}, {1012, HK_EXIT_ERRORS}, {1016, HK_EXIT_ABORTED},
      {9999, HK_EXIT_ABORTED}, {HK_END_HALT, HK_EXIT_HALTED}};
  for (auto [code, status] : table) EXPECT_EQ(hkExitStatus(code), status) << code;
  // An ERROR line makes a normal end, or one after warnings (4), a failed
  // one; other ends keep theirs.
  EXPECT_EQ(hkExitStatus(0, 1), HK_EXIT_ERRORS);
  EXPECT_EQ(hkExitStatus(4, 1), HK_EXIT_ERRORS);
  EXPECT_EQ(hkExitStatus(HK_END_HALT, 1), HK_EXIT_HALTED);
  EXPECT_EQ(hkExitStatus(1016, 1), HK_EXIT_ABORTED);
}

TEST(HostStepRunner, ErrorLinesAreCountedPerStep) {
  zhostblock = hkHostInit();
  hkLogSink().captureStart();
  hkStepBegin();
  hkSupMessagef(176, 91);  // a note
  EXPECT_EQ(hkStepErrorLines(), 0);
  hkSupMessagef(176, 70);  // an error
  hkLogf("%1zsomething failed");
  EXPECT_EQ(hkStepErrorLines(), 2);
  // A whole log line with its kind, as the table events write theirs.
  const char event[] = "%1zthe column is not numeric";
  const char warning[] = "%2zthe column was converted";
  EXPECT_EQ(hkSupCall97(nullptr, event, sizeof event - 1), 0);
  EXPECT_EQ(hkSupCall97(nullptr, warning, sizeof warning - 1), 0);
  EXPECT_EQ(hkStepErrorLines(), 3);
  hkStepEnd();
  hkStepBegin();
  EXPECT_EQ(hkStepErrorLines(), 0);
  hkStepEnd();
  hkLogSink().captureStop();
}

TEST(HostStepRunner, TheCoreRunsAsTheHostRunsIt) {
  hkModuleHomeSet(QOR_MODULE_DIR);
  zhostblock = hkHostInit();
  hkLogSink().captureStart();
  EXPECT_EQ(hkStepRun("vyxqkr"), 0);
  EXPECT_EQ(hkStepRun("nosuchmd"), HK_END_INTERNAL);
  std::string log = hkLogSink().captureStop();
  EXPECT_NE(log.find("ERROR 179-6: The language core cannot be loaded"), std::string::npos) << log;
  EXPECT_EQ(hkModulesLoaded(), 0);
}

// Math errors: the stand-in calls the handler with the kind of the code;
// the resume service unwinds to the recovery point.
uint32_t seenKind = 0;
int seenCalls = 0;
int32_t recordingHandler(void* record) {
  seenKind = static_cast<HkMathRecord*>(record)->kind;
  ++seenCalls;
  return 0;
}

const int recoveryPoint = 0;
int32_t resumingHandler(void*) { hkKernelCall187(&recoveryPoint, -1); }

using HostMath = HostStep;

TEST_F(HostMath, RaiseReachesTheHandlerWithItsKind) {
  hkRaiseException(HK_EXC_FLT_OVERFLOW);  // no handler: execution goes on
  ASSERT_EQ(hkMathHookSet(&recordingHandler), 0);
  const std::pair<uint32_t, uint32_t> table[] = {
      {HK_EXC_FLT_OVERFLOW, HK_MATH_OVERFLOW}, {HK_EXC_FLT_DIVIDE_BY_ZERO, HK_MATH_ZERODIVIDE},
      {HK_EXC_FLT_INVALID, HK_MATH_INVALID}, {HK_EXC_DOMAIN, HK_MATH_DOMAIN}, {0x12345u, 0u}};
  for (auto [code, kind] : table) {
    hkRaiseException(code);
    EXPECT_EQ(seenKind, kind) << std::hex << code;
  }
  EXPECT_EQ(seenCalls, 5);
  ASSERT_EQ(hkMathHookSet(&resumingHandler), 0);
  const void* landed = nullptr;
  try {
    hkRaiseException(HK_EXC_FLT_DIVIDE_BY_ZERO);
  } catch (const HkMathResume& r) {
    landed = r.point();
  }
  EXPECT_EQ(landed, &recoveryPoint);
}

uint32_t attnAnswer = 0;
int attnCalls = 0;
uint32_t attnHandler() {
  ++attnCalls;
  return attnAnswer;
}

TEST_F(HostMath, BreakRunsTheAttentionHandlerAtASafePoint) {
  hkAttnHookSet(&attnHandler);
  hkBreakFlag = 1;
  attnAnswer = 0;
  hkPrintLineEnd(0);  // a safe point
  EXPECT_EQ(attnCalls, 1);
  EXPECT_EQ(hkBreakFlag, 0);
  hkPrintLineEnd(0);
  EXPECT_EQ(attnCalls, 1);  // only once per BREAK
  hkBreakFlag = 1;
  attnAnswer = HK_ATTN_STOP;
  int32_t end = 0;
  try {
    hkPrintLineEnd(0);
  } catch (const HkStepAbort& a) {
    end = a.endCode();
  }
  EXPECT_EQ(end, HK_END_HALT);
  // Without a terminal the BREAK question is answered "halt".
  int32_t choice = -1;
  EXPECT_EQ(hkEventLookup(0, "QOR was interrupted (BREAK).", "BREAK", 0, &choice, 1), 0);
  EXPECT_EQ(choice, 1);
}

// The end code with which f ended the step, or 0 when it returned.
template <typename F>
int32_t endCodeOf(F f) {
  try {
    f();
  } catch (const HkStepAbort& a) {
    return a.endCode();
  }
  return 0;
}

// The BREAK question's answer as the platform's question would record it.
int32_t questionAnswer = -1;
uint32_t answeringHandler() {
  ++attnCalls;
  hkBreakAnswer = questionAnswer;
  return questionAnswer == 1 ? HK_ATTN_STOP : 0;
}

// A long call's poll asks as the safe point does but never throws: it says
// what the call is to do, and a halt or an end signal it found ends the
// step at the next safe point.
TEST_F(HostMath, LongCallPollSaysWhatTheCallIsToDo) {
  hkAttnHookSet(&answeringHandler);
  attnCalls = 0;
  EXPECT_EQ(hkAttnState(), HK_ATTN_GO);
  EXPECT_EQ(attnCalls, 0);
  struct Case {
    int32_t answer;
    int32_t state;
  };
  for (Case c : {Case{0, HK_ATTN_CANCEL}, Case{2, HK_ATTN_GO}, Case{-1, HK_ATTN_GO}}) {
    questionAnswer = c.answer;
    hkBreakFlag = 1;
    EXPECT_EQ(hkAttnState(), c.state) << c.answer;
    EXPECT_EQ(hkAttnState(), HK_ATTN_GO) << c.answer;  // asked once per BREAK
  }
  EXPECT_EQ(attnCalls, 3);

  // Halt: every later poll says so, and the next safe point ends the step.
  questionAnswer = 1;
  hkBreakFlag = 1;
  EXPECT_EQ(hkAttnState(), HK_ATTN_END);
  EXPECT_EQ(hkAttnState(), HK_ATTN_END);
  EXPECT_EQ(attnCalls, 4);
  EXPECT_EQ(endCodeOf([] { hkPrintLineEnd(0); }), HK_END_HALT);
  EXPECT_EQ(hkAttnState(), HK_ATTN_GO);

  // An end signal ends the step without asking.
  hkEndSignal = SIGTERM;
  hkBreakFlag = 1;
  EXPECT_EQ(hkAttnState(), HK_ATTN_END);
  EXPECT_EQ(hkAttnState(), HK_ATTN_END);
  const int32_t end = endCodeOf([] { hkAttnPoll(); });
  hkEndSignal = 0;
  EXPECT_EQ(end, HK_END_HALT);
  EXPECT_EQ(attnCalls, 4);
  hkAttnReset();
}

// The set functions' sorts poll as they merge: a BREAK answered C stops
// the polled forms at their next question, and the unpolled forms (the
// core's own) never ask.
TEST_F(HostMath, PolledSortsStopWhenTheStatementIsCancelled) {
  hkAttnHookSet(&answeringHandler);
  attnCalls = 0;
  const int32_t n = 1 << 14;  // less work than a poll's period
  std::vector<double> x(n);
  for (int32_t i = 0; i < n; ++i) x[i] = static_cast<double>((static_cast<int64_t>(i) * 7919) % 10007);
  std::vector<uint64_t> keys(n);
  std::vector<uint64_t> aside((zsortuniqnumaside(n) + 7) / 8);
  std::vector<int32_t> pos(n);
  std::vector<int32_t> links(n);
  auto cmp = [&x](int32_t i, int32_t j) { return static_cast<int32_t>((x[i] > x[j]) - (x[i] < x[j])); };
  auto num = [&](bool polled) {
    return zsortuniqnum(x.data(), n, keys.data(), pos.data(), aside.data(), nullptr, nullptr, nullptr, polled);
  };
  int32_t head = -1;
  zattnDone = 0;
  const int32_t k = num(false);
  EXPECT_EQ(k, 10007);
  EXPECT_EQ(num(true), k);
  EXPECT_EQ(zsortuniqwith<true>(cmp, links.data(), n, &head), k);

  questionAnswer = 0;
  for (bool keyed : {true, false}) {
    hkBreakFlag = 1;
    zattnDone = kZattnWork - 1;  // the next poll asks
    EXPECT_EQ(keyed ? num(true) : zsortuniqwith<true>(cmp, links.data(), n, &head), -1) << keyed;
  }
  EXPECT_EQ(attnCalls, 2);
  hkBreakFlag = 1;
  EXPECT_EQ(num(false), k);
  EXPECT_EQ(zsortuniqwith(cmp, links.data(), n, &head), k);
  EXPECT_EQ(attnCalls, 2);
  hkAttnReset();
  zattnDone = 0;
}

TEST_F(HostMath, InstanceEntriesTheStepUses) {
  HkInstance* inst = zhostinstance;
  ASSERT_NE(inst, nullptr);
  uint64_t request[11] = {0, 0, 0x30000, inst->object35[0]};
  HkEntryObject* owner = hkInstOwnerGet(inst, request);
  ASSERT_NE(owner, nullptr);
  HkEntryObject* conv = nullptr;
  EXPECT_EQ(hkNlsConverterNew(hkInstNls(inst), zhostblock->task->sessionEncoding, &conv), 0);
  ASSERT_NE(conv, nullptr);
  char bytes[16];
  int64_t n = 0;
  EXPECT_EQ(hkConvFrom16(conv, u"Grüß", 4, bytes, sizeof bytes, &n), 0);
  EXPECT_EQ(std::string(bytes, static_cast<size_t>(n)), "Grüß");

  HkExtension* m = hkExtensionLoad(inst, u"hkmatrix", 8, owner);
  HkExtension* s = hkExtensionLoad(inst, u"QORSOLVE", 8, owner);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(hkExtensionLoad(inst, u"hknothing", 9, owner), nullptr);
  auto* heap = static_cast<HkHeap*>(hkExtensionInterface(m)->word[HK_HKMATRIX_WORK_HEAP]);
  ASSERT_NE(heap, nullptr);
  void* rec = hkHeapAlloc(heap, 16, 0x80000000u);
  EXPECT_NE(rec, nullptr);
  HkInterface* si = hkExtensionInterface(s);
  si->word[HK_QORSOLVE_THRESH_CB] = reinterpret_cast<void*>(&attnHandler);

  setenv("QORTESTVALUE", "3", 1);
  int64_t value = 0;
  int64_t length = 0;
  EXPECT_EQ(hkInstConfigGet(inst, u"OSENV.QORTESTVALUE", 18, HK_CFG_UTF16, &value, &length), 0);
  EXPECT_EQ(value, 3);
  EXPECT_LT(hkInstConfigGet(inst, u"OSENV.QORNOSUCHVAR", 18, HK_CFG_UTF16, &value, &length), 0);

  char16_t out[64];
  int32_t w = hkInstWsFormat(inst, nullptr, u"n=%d %s", 7, out, 64, 42, "ok");
  EXPECT_EQ(std::u16string(out, static_cast<size_t>(w)), u"n=42 ok");

  hkExtensionInterfaceRelease(s, si);
  hkObjRelease(s);
  hkObjRelease(conv);
  EXPECT_EQ(hkInstanceObjectsLive(), 2);  // the owner and hkmatrix are left to the step's end
}

}  // namespace
