// Whole steps of the loaded core (vyxqkr.so) against the host, with the
// parser module and the parse engine played by fakes: the order of the host
// calls of a step, the procedure options, the trace, the end of a step
// after an abort, and every entry of the core service vector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/hkfile.h"
#include "host/hkkernel.h"
#include "host/hkmodule.h"
#include "host/hkobject.h"
#include "host/hkparse.h"
#include "host/hksupervisor.h"
#include "host/unwind.h"
#include "host_fixture.h"
#include "platform/extensions/registry.h"
#include "platform/kernel/components.h"
#include "platform/kernel/instance.h"
#include "platform/kernel/modules.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/registry.h"
#include "platform/supervisor/hooks.h"
#include "platform/supervisor/options.h"
#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/rc.h"
#include "protocol/servicevector.h"
#include "test_core_fixture.h"

namespace {

using Call = std::pair<int, int>;

// What the fakes record and play.
struct Script {
  // Pairs of component and slot in the order the core called them. Tap::call appends here for taps
  // and fakes alike.
  std::vector<Call> calls;
  std::vector<std::string> tokens;       // the procedure statement, without ";"
  std::function<void()> body;            // runs inside the first hkParseNext
  std::vector<std::function<int32_t()>> units;  // each later hkParseNext plays one
  std::vector<int> held;                 // statements gathered before each unit
  // The answer of fakeTaskCheck; 1 plays a session whose statements are checked but not run.
  int32_t taskCheck = 0;
  // A negative value makes the load of the parser module fail with that code.
  int32_t moduleLoadRc = 0;
  std::vector<std::pair<int32_t, int32_t>> optSets;  // (option, on) on the session
  int64_t symSize = -1;                   // the size the symbol pool was asked for
};
// The taps and fakes are plain functions in service slots and cannot carry a context, so they
// reach the current test through this pointer. It is null outside a test: Tap::call checks for
// that, while the fakes that use the script rely on it being set.
Script* gScript = nullptr;

// ---- Taps: a slot's entry that records the call and goes on to `orig` ------

struct Saved {
  int c, s;
  HkFn fn;
};
// The replaced entries in order of installation, which TearDown walks backwards.
std::vector<Saved> gSaved;

// A component may have no table at all; its slots then count as holding the missing-service entry.
HkFn currentEntry(int c, int s) {
  HkFn* const* t = hkHostBlock()->components;
  return t[c] != nullptr ? t[c][s] : hkMissingServiceEntry();
}

// The specialisation below takes the function type apart, so that call gets exactly the signature
// of the slot it replaces. As component and slot are template arguments, each tapped slot has its
// own call and its own orig.
template <int C, int S, typename Fn>
struct Tap;
template <int C, int S, typename R, typename... A>
struct Tap<C, S, R(A...)> {
  static inline HkFn orig = nullptr;
  static R call(A... a) {
    if (gScript != nullptr) gScript->calls.push_back({C, S});
    return reinterpret_cast<R (*)(A...)>(orig)(a...);
  }
  // The entry in place is saved before the slot is overwritten. The target comes from outside:
  // tap() passes the entry it read beforehand, and reading it after hkSlotSet would make call
  // invoke itself without end.
  static void install(HkFn target) {
    gSaved.push_back({C, S, currentEntry(C, S)});
    orig = target;
    hkSlotSet<R(A...)>(C, S, &call);
  }
};

template <int C, int S, typename Fn>
void tap() {
  Tap<C, S, Fn>::install(currentEntry(C, S));
}
// The fake sits behind the same recording wrapper as a tap, so its calls appear in the script too.
template <int C, int S, typename Fn>
void fake(Fn* f) {
  Tap<C, S, Fn>::install(reinterpret_cast<HkFn>(f));
}

// ---- The parser module and the parse engine -------------------------------

ParseTableDesc gTables{};
int32_t semUnreg() { return 0; }
// The action entry takes whatever the vector's entry type says.
template <typename Fn>
struct NoAction;
// Deduces the parameter list from the vector's entry type, so the stub follows if that type
// changes.
template <typename... A>
struct NoAction<void(A...)> {
  static void call(A...) {}
};
constexpr auto* semAction = &NoAction<QorSemActionFn>::call;
ModuleRec* semModFind(const char*) { return nullptr; }
int32_t semModFree(ModuleRec*) { return 0; }
OpRec* semOpNew(int32_t) { return nullptr; }
StmtRec* semStmtNew() { return nullptr; }
const ParseTableDesc* semTables() { return &gTables; }
int32_t semModStart(const char*, ModuleRec**) { return 0; }
// Stands for the table a loaded parser module would register. Its entries do nothing beyond
// returning null or 0, except semTables, whose result fakeParserCreate compares.
ParserVector gParserVector = {{}, &semUnreg, semAction, &semModFind, &semModFree,
                              &semOpNew, &semStmtNew, &semTables, &semModStart};

// Only the first six characters of the name are compared, and a request for another module is
// answered with not found. A scripted failure returns before the vector is registered, so the core
// then finds no parser under its service id.
int32_t fakeModuleLoad(const char* name8, int32_t, int32_t, void** handle) {
  if (std::strncmp(name8, "VYXQMP", 6) != 0) return HK_ERR_NOT_FOUND;
  if (gScript->moduleLoadRc < 0) return gScript->moduleLoadRc;
  // Calls the implementation directly and not the tapped kernel slot. The recorded calls therefore
  // show just the core's own registration.
  hkVectorRegisterImpl(SVCID_PARSER, &gParserVector, nullptr);
  *handle = &gParserVector;
  return 0;
}

uint8_t gSessionWord[64];
HkParser gParser{gSessionWord, 0, {}};
// Used for its address alone: the core gets it as the session handle, and fakeOptSet recognises it
// by comparison.
uint8_t gSession[64];
size_t gNextToken = 0;
ParseToken gToken{};
std::string gTokenText;
bool gBodyRan = false;

// Verifies that the tables and the action entry reaching the engine are the ones published in the
// parser vector.
HkParser* fakeParserCreate(const ParseTableDesc* t, HkParseHostCallbackFn*, SemActionFn* a, void*) {
  EXPECT_EQ(t, &gTables);
  EXPECT_EQ(reinterpret_cast<void*>(a), reinterpret_cast<void*>(semAction));
  return &gParser;
}
HkParseSession* fakeSessionNew() { return reinterpret_cast<HkParseSession*>(gSession); }
// Options set on another target are let through without a record. The empty step shows the
// difference: it makes six option calls, five of them on the session.
int32_t fakeOptSet(void* target, int32_t option, int32_t on) {
  if (target == gSession) gScript->optSets.push_back({option, on});
  return 0;
}
// Plays the scripted tokens one by one, and once they run out it answers ";" however often it is
// called. The token and its text live in globals, so a returned pointer describes the current
// token only until the next call.
const ParseToken* fakeToken(HkParseSession*, int32_t, HkParser*, int32_t) {
  gToken = ParseToken{};
  gTokenText = gNextToken < gScript->tokens.size() ? gScript->tokens[gNextToken++] : ";";
  gToken.text = gTokenText.c_str();
  gToken.name = gTokenText.c_str();
  gToken.length = static_cast<uint16_t>(gTokenText.size());
  gToken.nameLength = gToken.length;
  // The index has already moved on, so the first token is at column 10 and the second at 20. The
  // unknown option FOO is reported at column 10 for this reason.
  gToken.column = static_cast<uint16_t>(gNextToken * 10);
  char* end = nullptr;
  double v = std::strtod(gTokenText.c_str(), &end);
  if (gTokenText == ";") {
    gToken.code = TOK_ENDJB;
  } else if (end != gTokenText.c_str() && *end == '\0') {
    gToken.code = TOK_INT;
    gToken.value = v;
  } else {
    gToken.code = gTokenText == "=" ? 30 : TOK_NAMEX;
  }
  return &gToken;
}
// Returns 0 and stores the value for a number; for another token it returns 1 and leaves the
// target untouched.
int32_t fakeTokTest(const ParseToken* t, double* v) {
  if (t->code != TOK_INT) return 1;
  *v = t->value;
  return 0;
}
size_t gNextUnit = 0;
// Drives the step from inside the statement loop. The first call runs the body, and every call
// then plays the next unit or returns 0, the end of input, when none is left. A script without
// units thus ends after its body.
int32_t fakeNext(HkParseSession*, HkParser*) {
  if (!gBodyRan && gScript->body) {
    // Set before the body runs, because a body may leave by an abort and must not be started
    // twice.
    gBodyRan = true;
    gScript->body();
  }
  if (gNextUnit >= gScript->units.size()) return 0;
  CoreState* cs = hkCall<QorStateFn>(HK_VEC_CORE, svcslot(CSV_STATE));
  int n = 0;
  // Counting the chain of the current module shows what the core has kept since the previous unit.
  // It has to be done before the unit appends its own statement.
  for (StmtRec* st = cs->curModule->stmts; st != nullptr; st = st->next) ++n;
  gScript->held.push_back(n);
  return gScript->units[gNextUnit++]();
}
int32_t fakeSession2(HkParseSession*, int32_t, int32_t) { return 0; }
int32_t fakeParser(HkParser*) { return 0; }
int32_t fakeAttach(void*, HkParser*) { return 0; }
// Notes the requested size and grants 2^40 bytes, far above the sizes in these tests, so the
// host's limit never cuts the symbol pool.
int64_t fakeMemLimit(int64_t size) {
  gScript->symSize = size;
  return int64_t{1} << 40;
}
int32_t fakeTaskCheck(TaskContext*) { return gScript->taskCheck; }
int32_t fakeSessionOnly(HkParseSession*) { return 0; }
int32_t fakeText(HkParseSession*, const char*, int64_t) { return 0; }

constexpr int S = HK_SUPERVISOR;
constexpr int P = HK_PARSE_ENGINE;
constexpr int K = HK_KERNEL;

class CoreStep : public HostStep {
 protected:
  // The host is set up first, since a tap wraps whatever entry is in place at that moment. The
  // globals are reset as well because they outlive a single test. The parse engine's slots listed
  // here are all faked; elsewhere only the module load and the memory limit are, and the rest go
  // on to the real host.
  void SetUp() override {
    HostStep::SetUp();
    gScript = &script_;
    gNextToken = 0;
    gNextUnit = 0;
    gBodyRan = false;
    gParser.error = 0;
    tap<S, HK_SLOT_SUP132, HkSup132Fn>();
    tap<S, HK_SLOT_PRINT_LINE_STATE, HkPrintLineStateFn>();
    tap<S, HK_SLOT_PRINT_OBJECT, HkPrintObjectFn>();
    tap<S, HK_SLOT_SUP116, HkSupRecordFn>();
    tap<S, HK_SLOT_SUP117, HkSupRecordFn>();
    tap<S, HK_SLOT_PRINT_MODE, HkPrintModeFn>();
    tap<S, HK_SLOT_OPT_GET_STR, HkOptGetStrFn>();
    tap<S, HK_SLOT_TERM_HOOK_SET, HkTermHookSetFn>();
    tap<S, HK_SLOT_SUP450, HkSup450Fn>();
    tap<K, HK_SLOT_NAME_REGISTER, HkNameRegisterFn>();
    tap<K, HK_SLOT_VECTOR_REGISTER, HkVectorRegisterFn>();
    fake<S, HK_SLOT_MODULE_LOAD, HkModuleLoadFn>(&fakeModuleLoad);
    fake<P, HK_SLOT_PARSER_CREATE, HkParserCreateFn>(&fakeParserCreate);
    fake<P, HK_SLOT_PARSE_OPT_SET, HkParseOptSetFn>(&fakeOptSet);
    fake<P, HK_SLOT_PARSE_SESSION_NEW, HkParseSessionNewFn>(&fakeSessionNew);
    tap<S, HK_SLOT_PRINT_NEW_PAGE, HkPrintNewPageFn>();
    fake<P, HK_SLOT_PARSE_TOKEN, HkParseTokenFn>(&fakeToken);
    fake<P, HK_SLOT_PARSE_TOK_TEST, HkParseTokTestFn>(&fakeTokTest);
    tap<S, HK_SLOT_OPT_GET, HkOptGetFn>();
    tap<S, HK_SLOT_SUP51, HkSup51Fn>();
    fake<P, HK_SLOT_PARSE_CALL181, HkParseSession2Fn>(&fakeSession2);
    fake<S, HK_SLOT_MEM_LIMIT, HkMemLimitFn>(&fakeMemLimit);
    tap<K, HK_SLOT_MEMPOOL_NEW, HkMemPoolNewFn>();
    tap<S, HK_SLOT_LOGF, HkFormatFn>();
    tap<HK_FILE_IO, HK_SLOT_CATALOG_OPEN, HkCatalogOpenFn>();
    tap<S, HK_SLOT_ATTN_HOOK_SET, HkAttnHookSetFn>();
    tap<S, HK_SLOT_MATH_HOOK_SET, HkMathHookSetFn>();
    tap<HK_OBJ_ROOT, HK_SLOT_OBJ_ROOT_GET, HkObjRootGetFn>();
    tap<HK_TEXT_OBJ, HK_SLOT_TEXT_FROM_LIT, HkTextFromLitFn>();
    tap<S, HK_SLOT_MESSAGE, HkMessageFn>();
    fake<P, HK_SLOT_PARSE_TASK_CHECK, HkParseTaskCheckFn>(&fakeTaskCheck);
    fake<P, HK_SLOT_PARSE_NEXT, HkParseNextFn>(&fakeNext);
    fake<P, HK_SLOT_PARSE_CALL103, HkParseSession2Fn>(&fakeSession2);
    fake<P, HK_SLOT_PARSER_STMT_END, HkParserFn>(&fakeParser);
    fake<P, HK_SLOT_PARSE_ATTACH, HkParseAttachFn>(&fakeAttach);
    fake<P, HK_SLOT_PARSER_FREE, HkParserFn>(&fakeParser);
    fake<P, HK_SLOT_PARSE_RESET, HkParseSessionFn>(&fakeSessionOnly);
    fake<P, HK_SLOT_PARSE_SUBMIT, HkParseTextFn>(&fakeText);
    fake<P, HK_SLOT_PARSE_STREAM_END, HkParseSessionFn>(&fakeSessionOnly);
    tap<S, HK_SLOT_ABORT, HkAbortFn>();
    tap<S, HK_SLOT_POOL_DESTROY, HkPoolDestroyFn>();
  }
  void TearDown() override {
    // Going backwards matters when a slot was replaced more than once: the entry saved first is
    // the genuine one and has to be written last.
    for (auto it = gSaved.rbegin(); it != gSaved.rend(); ++it) hkSlotSetRaw(it->c, it->s, it->fn);
    gSaved.clear();
    gScript = nullptr;
    HostStep::TearDown();
  }

  // Runs one step of the loaded core as the step runner does; its end code.
  int32_t runStep() {
    HkModuleRecord* core = nullptr;
    EXPECT_EQ(hkModuleAcquire("vyxqkr", 6, &core), 0);
    // Without the module there is no entry to call; -1 makes the caller's comparison of the end
    // code fail too.
    if (core == nullptr) return -1;
    auto entry = reinterpret_cast<int32_t (*)()>(core->image->block->entry);
    int32_t code = -1;
    try {
      code = entry();
    } catch (const HkStepAbort& a) {
      code = a.endCode();
    }
    // Runs the termination callbacks, which release what the step still holds. The pool
    // destruction at the end of the expected call list happens here, after the entry has been
    // left.
    EXPECT_TRUE(hkTermRun());
    return code;
  }

  // Goes through the core's service vector, so it works only while that vector is registered: from
  // a script's body or units, not after runStep has returned.
  static CoreState* core() { return hkCall<QorStateFn>(HK_VEC_CORE, svcslot(CSV_STATE)); }

  Script script_;
};

TEST_F(CoreStep, AnEmptyStepCallsTheHostInOrder) {
  EXPECT_EQ(runStep(), 0);
  const std::vector<Call> expected = {
      // The procedure record.
      {S, HK_SLOT_SUP132}, {S, HK_SLOT_PRINT_LINE_STATE}, {S, HK_SLOT_PRINT_OBJECT},
      {S, HK_SLOT_SUP116}, {S, HK_SLOT_SUP117}, {S, HK_SLOT_PRINT_MODE}, {S, HK_SLOT_OPT_GET_STR},
      // The entry: hooks, names, the vector, the parser module and the engine.
      {S, HK_SLOT_TERM_HOOK_SET}, {S, HK_SLOT_OPT_GET_STR}, {S, HK_SLOT_OPT_GET_STR},
      {S, HK_SLOT_SUP450}, {K, HK_SLOT_NAME_REGISTER}, {K, HK_SLOT_VECTOR_REGISTER},
      {S, HK_SLOT_MODULE_LOAD}, {P, HK_SLOT_PARSER_CREATE}, {P, HK_SLOT_PARSE_OPT_SET},
      {P, HK_SLOT_PARSE_SESSION_NEW},
      // The initialisation.
      {S, HK_SLOT_PRINT_NEW_PAGE}, {S, HK_SLOT_OPT_GET_STR}, {P, HK_SLOT_PARSE_TOKEN},
      {S, HK_SLOT_OPT_GET}, {S, HK_SLOT_SUP51}, {P, HK_SLOT_PARSE_CALL181},
      {P, HK_SLOT_PARSE_OPT_SET}, {P, HK_SLOT_PARSE_OPT_SET}, {S, HK_SLOT_MEM_LIMIT},
      {K, HK_SLOT_MEMPOOL_NEW}, {HK_FILE_IO, HK_SLOT_CATALOG_OPEN}, {S, HK_SLOT_ATTN_HOOK_SET},
      {S, HK_SLOT_MATH_HOOK_SET}, {HK_OBJ_ROOT, HK_SLOT_OBJ_ROOT_GET},
      {HK_TEXT_OBJ, HK_SLOT_TEXT_FROM_LIT}, {S, HK_SLOT_MESSAGE},
      // The statement loop over empty input.
      {P, HK_SLOT_PARSE_TASK_CHECK}, {P, HK_SLOT_PARSE_NEXT},
      // The end of input and the stop.
      {P, HK_SLOT_PARSE_ATTACH}, {P, HK_SLOT_PARSER_FREE}, {P, HK_SLOT_PARSE_CALL103},
      {S, HK_SLOT_MESSAGE}, {P, HK_SLOT_PARSE_OPT_SET}, {P, HK_SLOT_PARSE_OPT_SET},
      {P, HK_SLOT_PARSE_OPT_SET}, {S, HK_SLOT_ABORT},
      // The termination callback.
      {S, HK_SLOT_POOL_DESTROY},
  };
  // Compares the whole sequence, so a call too many to a tapped slot fails as surely as a missing
  // one. Slots without a tap do not show up here.
  EXPECT_EQ(script_.calls, expected);
  // Options 14 and 17 are switched on by the initialisation and off again at the stop, which also
  // switches off 48.
  const std::vector<std::pair<int32_t, int32_t>> opts = {{14, 1}, {17, 1}, {14, 0}, {17, 0}, {48, 0}};
  EXPECT_EQ(script_.optSets, opts);
  EXPECT_NE(log().find("QOR is ready."), std::string::npos) << log();
  EXPECT_NE(log().find("Exiting the QOR step."), std::string::npos) << log();
  // The termination released every extension and host object it used.
  EXPECT_EQ(hkExtensionsLive(), 0);
  EXPECT_EQ(hkObjectsLive(), 0);
  EXPECT_EQ(hkInstanceObjectsLive(), 0);
}

TEST_F(CoreStep, AStepAbortedByTheHostReleasesItsValues) {
  // Declared outside the body because it must outlive it: the value's data is freed by the
  // termination inside runStep, long after the body has gone.
  CountingHeap heap;
  HkHeap* own = nullptr;
  script_.body = [&] {
    CoreState* cs = core();
    own = cs->workHeap;
    cs->workHeap = &heap;  // values made from here on are counted
    std::string name = "\1X";
    SymRequest req{name.c_str(), nullptr};
    ValueDesc* x = hkCall<QorSymGetFn>(HK_VEC_CORE, svcslot(CSV_SYMGET), &req);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(hkCall<QorResNumFn>(HK_VEC_CORE, svcslot(CSV_RESNUM), 1, 3, 3), nullptr);
    hkCall<QorValMoveFn>(HK_VEC_CORE, svcslot(CSV_VALMOVE), cs->slots[0], x);
    // The move hands the 3 by 3 block from the slot to X without a copy, so one block stays live.
    // The abort then strikes while a symbol owns it, and the termination has to find it through
    // the symbol.
    EXPECT_EQ(heap.live.size(), 1u);
    hkAbort(1016, 0);
  };
  EXPECT_EQ(runStep(), 1016);
  EXPECT_TRUE(heap.live.empty());
  EXPECT_EQ(hkExtensionsLive(), 0);
  EXPECT_EQ(hkObjectsLive(), 0);
  EXPECT_EQ(hkInstanceObjectsLive(), 0);
  EXPECT_NE(own, nullptr);
}

TEST_F(CoreStep, AMissingParserModuleEndsTheStepWithAnError) {
  // With this code the fake load returns early, so the parser vector is never registered.
  script_.moduleLoadRc = HK_ERR_MODULE_LOAD;
  EXPECT_NE(runStep(), 0);
  EXPECT_NE(log().find("The PARSER module cannot be loaded."), std::string::npos) << log();
}

TEST_F(CoreStep, DoNotRunAndTheTrace) {
  std::string why;
  ASSERT_EQ(hkOptionSet("DEBUG", "qor", &why), 0) << why;
  script_.taskCheck = 1;
  script_.tokens = {"WORK", "=", "100"};
  EXPECT_EQ(runStep(), 0);
  EXPECT_NE(log().find("The statements are checked but not run."), std::string::npos) << log();
  EXPECT_NE(out().find("xtokst type=0"), std::string::npos) << out();
  // The middle entry is the token "=" itself, which is why its trace text ends in two equal signs.
  for (const char* t : {"init token=WORK", "init token==", "init token=100"}) {
    EXPECT_NE(log().find(t), std::string::npos) << t << "\n" << log();
  }
}

TEST_F(CoreStep, ProcedureOptions) {
  struct Case {
    std::vector<std::string> tokens;
    // The expected sizes in bytes, whether or not the option was accepted; 262128 is what remains
    // when it is absent or refused.
    int64_t work, sym;
    int32_t maxMem;
    std::vector<std::string> messages;  // texts expected in the log
    bool bytesNote;                     // (176,68)
  };
  // A small number counts units of 1024 bytes: 100 gives 102400. A large one is taken as bytes and
  // rounded up to a multiple of 8: 40001 becomes 40008. By that rule 2147483647 would become
  // 2147483648, which is over the limit, so the default stays, while 2147483640 is already a
  // multiple and is accepted. A faulty option does not end the scan: after "SYM = X" the following
  // WORK = 1 still gives 1024.
  const Case cases[] = {
      {{"WORK", "=", "100"}, 102400, 262128, 0x7FFFFFFF, {"Worksize    = 102400", "Symbol size = 262128"}, false},
      {{"SYM", "=", "40000"}, 262128, 40000, 0x7FFFFFFF, {"Symbol size = 40000"}, true},
      {{"WRKS", "=", "40001"}, 40008, 262128, 0x7FFFFFFF, {"Worksize    = 40008"}, true},
      {{"WORK", "=", "3000000000"}, 262128, 262128, 0x7FFFFFFF, {"Worksize    = 262128"}, false},
      {{"WORK", "=", "2147483647"}, 262128, 262128, 0x7FFFFFFF, {}, false},  // rounds above the limit
      {{"WORK", "=", "2147483640"}, 2147483640, 262128, 0x7FFFFFFF, {}, true},
      {{"MAXM", "=", "5"}, 262128, 262128, 5120, {}, false},
      {{"MAXM", "5"}, 262128, 262128, 0x7FFFFFFF, {}, false},
      {{"QORX", "SYMBOLS", "=", "1"}, 262128, 1024, 0x7FFFFFFF, {}, false},
      {{"FOO", "WORK", "=", "2"}, 2048, 262128, 0x7FFFFFFF, {"Unknown procedure option at column 10."}, false},
      {{"WORK", "100"}, 262128, 262128, 0x7FFFFFFF, {"need an equal sign and a number"}, false},
      {{"SYM", "="}, 262128, 262128, 0x7FFFFFFF, {"need an equal sign and a number"}, false},
      {{"SYM", "=", "X", "WORK", "=", "1"}, 1024, 262128, 0x7FFFFFFF, {"need an equal sign"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tokens.front() + " " + (c.tokens.size() > 2 ? c.tokens[2] : ""));
    hkLogSink().captureStart();
    // Each case runs a full step within one fixture, so the script starts afresh. Assigning to the
    // same object keeps gScript valid.
    script_ = Script{};
    script_.tokens = c.tokens;
    gNextToken = 0;
    gBodyRan = false;
    // An impossible size, so a body that never ran cannot pass for a correct result.
    int64_t work = -1;
    int32_t maxMem = -1;
    script_.body = [&] {
      CoreState* cs = core();
      // Read inside the body, while the step's state exists. The symbol size needs no such care,
      // as fakeMemLimit keeps it in the script.
      work = cs->allocFail->workSize;
      maxMem = cs->maxMem;
    };
    EXPECT_EQ(runStep(), 0);
    EXPECT_EQ(work, c.work);
    EXPECT_EQ(script_.symSize, c.sym);
    EXPECT_EQ(maxMem, c.maxMem);
    for (const std::string& m : c.messages) EXPECT_NE(log().find(m), std::string::npos) << m << "\n" << log();
    // An equality and not a mere search: the note must also be absent where the case says false.
    EXPECT_EQ(log().find("taken as a number of bytes") != std::string::npos, c.bytesNote) << log();
  }
}

// Returns the length and writes no terminating zero; a text longer than the capacity is cut.
int32_t fakeRcText(int32_t, char* out, int32_t rc, int32_t capacity, int32_t, int32_t) {
  const char* t = rc == 0 ? "No error: all is well." : "ERROR: The library is not assigned.";
  int32_t n = static_cast<int32_t>(std::strlen(t));
  if (n > capacity) n = capacity;
  std::memcpy(out, t, static_cast<size_t>(n));
  return n;
}

// Entry k of the core service vector, called as a function module does.
template <typename Fn, typename... A>
auto svc(int entry, A... a) {
  return hkCall<Fn>(HK_VEC_CORE, svcslot(entry), a...);
}

TEST_F(CoreStep, EveryServiceEntryIsReachedThroughComponent147) {
  fake<S, HK_SLOT_RC_TEXT, HkRcTextFn>(&fakeRcText);
  script_.body = [&] {
    CoreState* cs = svc<QorStateFn>(CSV_STATE);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->curScope, &cs->globalRoot);

    // Step memory and descriptors.
    auto* block = static_cast<uint8_t*>(svc<QorMemGetFn>(CSV_MEMGET, -100));
    ASSERT_NE(block, nullptr);
    // The size was passed as -100, and the last of the 100 bytes is usable and already zero.
    EXPECT_EQ(block[99], 0);
    svc<QorMemFreeFn>(CSV_MEMFREE, static_cast<void*>(block), 100);
    ValueDesc* a = svc<QorValNewFn>(CSV_VALNEW, "AB", 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a->name + 1, 2), "AB");

    // Results.
    double* r = svc<QorResNumFn>(CSV_RESNUM, 1, 2, 2);
    ASSERT_NE(r, nullptr);
    // Marks the last element of the 2 by 2 result. The 4 is looked for again after the move to a
    // and the copy to b.
    r[3] = 4;
    EXPECT_EQ(svc<QorResDataFn>(CSV_RESDATA, 1), static_cast<void*>(r));
    char* c = svc<QorResCharFn>(CSV_RESCHAR, 2, 1, 1, 10);
    ASSERT_NE(c, nullptr);
    // Exactly ten characters, the element length asked for, with no terminator. The name split
    // further down reads this value.
    std::memcpy(c, "work.a.ssd", 10);

    // Moving, copying, clearing and describing values.
    svc<QorValMoveFn>(CSV_VALMOVE, cs->slots[0], a);
    EXPECT_EQ(a->data, static_cast<void*>(r));
    ValueDesc* b = svc<QorValNewFn>(CSV_VALNEW, "B", 1);
    EXPECT_EQ(svc<QorWCopyFn>(CSV_WCOPY, a, b), 0);
    EXPECT_EQ(static_cast<double*>(b->data)[3], 4.0);
    for (int e : {CSV_VALDIMS, CSV_VALDIMS2}) {
      int32_t rows = 0, cols = 0, len = 0;
      void* d = nullptr;
      svc<QorValDimsFn>(e, b, &rows, &cols, &len, &d);
      // Puts both dimensions into one number: 2 rows and 2 columns give 22.
      EXPECT_EQ(rows * 10 + cols, 22);
      // A numeric value reports its element length as a negative number, here -8 for 8-byte
      // elements.
      EXPECT_EQ(len, -8);
      EXPECT_EQ(d, b->data);
    }
    EXPECT_EQ(svc<QorValHasMissFn>(CSV_VALHASMISS, b), 0);
    static_cast<double*>(b->data)[0] = cs->missingValue;
    EXPECT_EQ(svc<QorValHasMissFn>(CSV_VALHASMISS, b), 1);
    EXPECT_EQ(svc<QorValClearFn>(CSV_VALCLEAR, b), 0);
    EXPECT_EQ(b->type, VT_UNDEFINED);
    void* md = nullptr;
    ValueDesc* m = svc<QorValNewMatFn>(CSV_VALNEWMAT, 3, 1, int32_t{VT_NUMERIC}, 8, &md);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data, md);

    // Work memory and ownership.
    for (int e : {CSV_TMPGET, CSV_TMPGET2}) {
      void* p = nullptr;
      EXPECT_NE(svc<QorTmpGetFn>(e, &p, int64_t{32}), nullptr);
      // Each of the two get entries is paired with its own free entry, and the free must also
      // clear the caller's pointer.
      svc<QorTmpFreeFn>(e == CSV_TMPGET ? CSV_TMPFREE : CSV_TMPFREE2, &p);
      EXPECT_EQ(p, nullptr);
    }
    for (int e : {CSV_PTRTAKE, CSV_PTRTAKE2, CSV_PTRTAKE3}) {
      // A copy of the pointer is given away, so taking it clears the local variable while m keeps
      // its data for the next round.
      void* from = m->data;
      void* to = nullptr;
      svc<QorPtrTakeFn>(e, &from, &to);
      EXPECT_EQ(to, m->data);
      EXPECT_EQ(from, nullptr);
    }

    // Accessors. The pending status is signed.
    svc<QorMsgSetFn>(CSV_MSGSET, int16_t{-3});
    EXPECT_EQ(cs->msgNo, -3);
    svc<QorMsgSetFn>(CSV_MSGSET, int16_t{0});
    EXPECT_EQ(std::string(svc<QorMsgTextFn>(CSV_MSGTEXT, 0)), "No error: all is well.");
    // The host's text begins with "ERROR: ", which the core removes. The text for code 0 has no
    // such prefix and comes back whole.
    EXPECT_EQ(std::string(svc<QorMsgTextFn>(CSV_MSGTEXT, -5)), "The library is not assigned.");
    char parts[24];
    ValueDesc* names[1] = {cs->slots[1]};
    EXPECT_EQ(svc<QorNameSplitFn>(CSV_NAMESPLIT, names, 1, parts, 0), 0);
    // Three fields of 8 characters, upper case and padded with blanks: library, member and type,
    // where the ssd qualifier turns into DATA.
    EXPECT_EQ(std::string(parts, 24), "WORK    A       DATA    ");
    cs->tolerance = 0.25;
    EXPECT_EQ(svc<QorTolGetFn>(CSV_TOLGET), 0.25);
    svc<QorCallModeSetFn>(CSV_CALLMODESET, 3u);
    EXPECT_EQ(cs->callMode, 3u);
    svc<QorCurFnCodeFn>(CSV_CURFNCODE, 4);
    EXPECT_EQ(cs->curFnCode, 4);
    svc<QorCurFnNameFn>(CSV_CURFNNAME, "NLPQN   ");
    ASSERT_NE(cs->curFnName, nullptr);
    // The length byte 8 counts the trailing blanks as part of the name. The comparison is given 9
    // bytes so that they are checked too.
    EXPECT_EQ(std::string(cs->curFnName, 9), std::string("\x08NLPQN   ", 9));

    // Symbols.
    std::string xn = "\1X";
    SymRequest req{xn.c_str(), nullptr};
    // Finding does not create: the first search returns null, the get makes the symbol, and the
    // next search returns that same descriptor.
    EXPECT_EQ(svc<QorSymFindFn>(CSV_SYMFIND, &req), nullptr);
    ValueDesc* x = svc<QorSymGetFn>(CSV_SYMGET, &req);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(svc<QorSymFindFn>(CSV_SYMFIND, &req), x);
    SymIter it = symiterstart();
    // X is the only symbol in the global tree, since a and b were made as bare descriptors and
    // never entered. The second step of the iterator therefore ends the walk.
    EXPECT_EQ(svc<QorSymNextFn>(CSV_SYMNEXT, cs->globalRoot, &it), x);
    EXPECT_EQ(svc<QorSymNextFn>(CSV_SYMNEXT, cs->globalRoot, &it), nullptr);

    // Compiled records.
    auto* item = static_cast<SlistRec*>(svc<QorMemGetFn>(CSV_MEMGET, int32_t{sizeof(SlistRec)}));
    svc<QorSlistFreeFn>(CSV_SLISTFREE, item);
    for (int e : {CSV_OPFREE, CSV_OPLISTFREE}) {
      auto* op = static_cast<OpRec*>(svc<QorMemGetFn>(CSV_MEMGET, int32_t{qoroprecbytes(3)}));
      op->capacity = 3;
      if (e == CSV_OPFREE) svc<QorOpFreeFn>(e, op, 1);
      else svc<QorOpListFreeFn>(e, op, 1);
    }
    ModuleRec* immed = cs->curModule;
    auto* st = static_cast<StmtRec*>(svc<QorMemGetFn>(CSV_MEMGET, int32_t{sizeof(StmtRec)}));
    *immed->stmtTail = st;
    // The tail has to move to the new statement's link; left where it was, the next append would
    // overwrite this statement.
    immed->stmtTail = &st->next;
    svc<QorModSymFreeFn>(CSV_MODSYMFREE, immed);  // no parameters: nothing of its own
    svc<QorModStmtFreeFn>(CSV_MODSTMTFREE, immed);
    EXPECT_EQ(immed->stmts, nullptr);
    ValueDesc* tree = svc<QorValNewFn>(CSV_VALNEW, "N", 1);
    svc<QorNodeTreeFreeFn>(CSV_NODETREEFREE, &tree);
    EXPECT_EQ(tree, nullptr);

    // Every entry answers; the frame services want an active frame.
    EXPECT_EQ(svc<QorResolveFn>(CSV_RESOLVE, immed), 0);
    EXPECT_EQ(svc<QorExstFn>(CSV_EXST), 0);
    // `st` went with the module's statements: list a live one.
    auto* listed = static_cast<StmtRec*>(svc<QorMemGetFn>(CSV_MEMGET, int32_t{sizeof(StmtRec)}));
    svc<QorStmtListFn>(CSV_STMTLIST, listed);
    svc<QorModListFn>(CSV_MODLIST);
    svc<QorPrintListFn>(CSV_PRINTLIST, a);
    const char unknown[33] = "M                               ";  // 32 bytes, blank-padded
    EXPECT_EQ(svc<QorModFindFn>(CSV_MODFIND, unknown, 0), nullptr);
    // No module call is in progress here, so the getters return null and the argument services
    // report the missing frame in the log.
    EXPECT_EQ(svc<QorCallGetFn>(CSV_CALLGET), nullptr);
    svc<QorCallSetFn>(CSV_CALLSET, static_cast<ModuleCall*>(nullptr));
    EXPECT_EQ(svc<QorCallArgGetFn>(CSV_CALLARGGET, 1), nullptr);
    svc<QorCallArgStoreFn>(CSV_CALLARGSTORE, 1, a);
    svc<QorCallArgLoadFn>(CSV_CALLARGLOAD, 1, a);
    svc<QorCallResStoreFn>(CSV_CALLRESSTORE, 1);
    EXPECT_NE(log().find("needs an active call frame"), std::string::npos) << log();

    // Entry 0 takes the vector away.
    EXPECT_EQ(svc<QorSvcUnregFn>(CSV_SVCUNREG), 0);
    EXPECT_EQ(hkVectorFind(SVCID_CORE), nullptr);
  };
  EXPECT_EQ(runStep(), 0);
  // The checks sit in the body, and without this line the test would pass if the body were never
  // reached.
  EXPECT_TRUE(gBodyRan);
}

// A statement unit as the parser module's actions leave it: one more
// statement in the current module, and the counts they keep.
struct Unit {
  // Added to the core's depth of open DO groups: 1 opens a group, -1 closes one.
  int32_t doDelta = 0;
  int32_t pendingIf = -1;  // -1: leave it
  int32_t immediate = -1;
  bool error = false;
};
// The unit is captured by value, because the function is played later, when the loop variable it
// was made from is gone.
std::function<int32_t()> unit(Unit u) {
  return [u] {
    CoreState* cs = hkCall<QorStateFn>(HK_VEC_CORE, svcslot(CSV_STATE));
    auto* st = static_cast<StmtRec*>(hkCall<QorMemGetFn>(HK_VEC_CORE, svcslot(CSV_MEMGET),
                                                         int32_t{sizeof(StmtRec)}));
    ModuleRec* m = cs->curModule;
    *m->stmtTail = st;
    m->stmtTail = &st->next;
    cs->curStmt = st;
    cs->doDepth += u.doDelta;
    if (u.pendingIf >= 0) cs->pendingIf = static_cast<uint32_t>(u.pendingIf);
    if (u.immediate >= 0) cs->immediate = static_cast<uint8_t>(u.immediate);
    // Written for each unit, so a good statement after a bad one clears the parser's error. The
    // result tells the core which it was: 2 for a failed statement, 1 for a good one, while 0 is
    // kept for the end of input.
    gParser.error = u.error ? 1 : 0;
    return u.error ? 2 : 1;
  };
}

TEST_F(CoreStep, StatementsWaitForTheirGroup) {
  struct Case {
    const char* what;
    std::vector<Unit> units;
    // For the DO group 1, 0, -1 the depth goes 1, 1, 0. The core holds 0, 1 and 2 statements
    // before the three units, and at the end of input it holds none, because the group ran when
    // the depth came back to 0.
    std::vector<int> held;  // statements gathered before each unit and at the end
    // Running shows by its side effects: the gathered statements are empty, so a run logs 178-51
    // and the step ends with an error pending. Without a run both are missing.
    bool ran;
    const char* message;
  };
  const Case cases[] = {
      {"a DO group runs at its END", {{1}, {}, {-1}}, {0, 1, 2, 0}, true, nullptr},
      {"an IF waits for two more statements", {{0, 2}, {0, 1}, {0, 0}}, {0, 1, 2, 0}, true, nullptr},
      {"an IF at the end of input runs then", {{0, 2}}, {0, 1}, true, nullptr},
      {"an open DO group never runs", {{1}, {}}, {0, 1, 2}, false, "A DO group was not closed"},
      {"a module definition is kept", {{0, -1, 0}, {}}, {0, 1, 2}, false, "FINISH is missing"},
      {"a parse error in a DO group drops the group, not only the statements so far",
       {{1}, {0, -1, -1, true}, {}}, {0, 1, 1, 2}, false, "A DO group was not closed"},
      {"a parse error after a waiting IF runs the IF first", {{0, 1}, {0, 0, -1, true}}, {0, 1, 0}, true,
       nullptr},
      {"a waiting IF runs before the statement read after it", {{0, 1}, {0, 0}}, {0, 1, 0}, true, nullptr},
      {"statements run one by one", {{}, {}}, {0, 0, 0}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hkLogSink().captureStart();
    script_ = Script{};
    gNextUnit = 0;
    gBodyRan = false;
    // An earlier case may have ended on a failed unit and left the error set.
    gParser.error = 0;
    for (const Unit& u : c.units) script_.units.push_back(unit(u));
    int32_t lastError = -1;
    // An extra unit that returns 0. Playing the end as a unit makes fakeNext count the held
    // statements once more, which is why held has one entry more than units.
    script_.units.push_back([&] {  // the end of input
      lastError = static_cast<int32_t>(core()->lastParseError);
      return 0;
    });
    // The gathered statements are empty ones: each run reports (178,51).
    EXPECT_EQ(runStep(), c.ran ? HK_END_ERROR_PENDING : HK_END_NORMAL);
    EXPECT_EQ(script_.held, c.held);
    EXPECT_EQ(log().find("178-51") != std::string::npos, c.ran) << log();
    if (c.message != nullptr) {
      EXPECT_NE(log().find(c.message), std::string::npos) << log();
    }
    // The expectation is taken from the case's description, so a case whose wording contains
    // "parse error" must end with the error noted. In the DO group case a good unit follows the
    // bad one, and the note has to survive it.
    EXPECT_EQ(lastError, std::string(c.what).find("parse error") != std::string::npos ? 1 : 0);
    // No block was freed twice (a failed statement is taken out of its module first).
    EXPECT_EQ(log().find("179-8"), std::string::npos) << log();
  }
}

TEST_F(CoreStep, WithDoNotRunStatementsAreLinkedButNotRun) {
  script_.taskCheck = 1;
  script_.units = {unit({}), unit({})};
  EXPECT_EQ(runStep(), 0);
  // The second unit finds no statement left from the first, so the module is emptied although
  // nothing ran.
  EXPECT_EQ(script_.held, (std::vector<int>{0, 0}));
  EXPECT_EQ(log().find("178-51"), std::string::npos) << log();
}

}  // namespace
