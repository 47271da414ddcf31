// Calls of the host's function library (qorlib), one host call per element,
// against a library double that records what each call saw.
#include <cstring>
#include <string>
#include <vector>

#include "core/link/handlers.h"
#include "core/link/link_util.h"
#include "core/step/memory.h"
#include "host/hkmodule.h"
#include "platform/kernel/components.h"
#include "protocol/compiled.h"
#include "protocol/funcmodule.h"
#include "protocol/rc.h"
#include "test_core_fixture.h"

namespace {

// What the library double does for each element.
enum class Lib { Sum, RefuseFirst, Text };

struct LibDouble {
  Lib mode = Lib::Sum;
  // Indexed by call number without a bounds check, so a Text test must list one length for each
  // element.
  std::vector<int64_t> textLengths;  // Text: the length returned for each call
  int calls = 0;
  std::vector<std::string> seenText;  // the first character argument of each call
  uint32_t narg = 0;
  uint8_t callKind = 0;
};
// Global because the slot takes a plain function pointer, which can carry no state of its own.
// SetUp resets it, and a test that makes several calls resets it again where it counts afresh.
LibDouble gLib;

int32_t libCall(void*, int32_t code, void* args, void* result) {
  auto* b = static_cast<LibCallBlock*>(args);
  EXPECT_EQ(code, 7);
  gLib.narg = b->narg;
  gLib.callKind = b->callKind;
  // The zero-based call number picks the entry of textLengths and the letter that fills the
  // result.
  int call = gLib.calls++;
  double sum = 0;
  for (uint32_t k = 0; k < b->narg; ++k) {
    const LibArgEntry& e = b->args[k];
    // Each entry points at a single element, so the sum adds one number per argument and shows
    // which elements were paired.
    if (e.type == LIB_NUMERIC) sum += *static_cast<const double*>(e.data);
    if (e.type == LIB_CHARACTER) {
      const auto* d = static_cast<const LibCharDesc*>(e.data);
      gLib.seenText.emplace_back(d->text, d->length);
    }
  }
  switch (gLib.mode) {
    case Lib::Sum:
      if (result != nullptr) *static_cast<double*>(result) = sum;
      return 0;
    case Lib::RefuseFirst:
      // The call number is not looked at, so every element is refused, and the result is left
      // unwritten.
      return LIB_RC_BADARG + 1;
    case Lib::Text: {
      auto* d = static_cast<LibCharDesc*>(result);
      int64_t len = gLib.textLengths[static_cast<size_t>(call)];
      // The fill stops at the buffer's capacity while the reported length stays uncut. For 300 in
      // a buffer of 256, it writes 256 bytes but claims 300; for -5 it writes nothing, and the
      // length becomes a huge unsigned number.
      int64_t fill = len < static_cast<int64_t>(d->capacity) ? len : static_cast<int64_t>(d->capacity);
      if (fill > 0) std::memset(d->text, 'a' + call, static_cast<size_t>(fill));
      d->length = static_cast<uint64_t>(len);
      return 0;
    }
  }
  return 0;
}

class HostLibCall : public CoreUnit {
 protected:
  void SetUp() override {
    CoreUnit::SetUp();
    gLib = LibDouble{};
    hkSlotSet<HkModuleFuncCallFn>(HK_MODULE_CALL, HK_SLOT_MODULE_FUNC_CALL, &libCall);
  }
  void TearDown() override {
    // The values must be cleared first, since the base TearDown deletes the step pool and the core
    // state.
    for (ValueDesc* v : made_) qorvalclear(v);
    CoreUnit::TearDown();
  }
  // Elements count up from the given start in storage order, so num(3, 2, 1) holds 1 to 6.
  ValueDesc* num(int32_t rows, int32_t cols, double first = 1.0) {
    std::vector<double> x(static_cast<size_t>(rows) * cols);
    for (size_t i = 0; i < x.size(); ++i) x[i] = first + static_cast<double>(i);
    ValueDesc* v = matrix("A", rows, cols, x);
    made_.push_back(v);
    return v;
  }
  ValueDesc* text(const std::string& t) {
    ValueDesc* v = qorvalnew("T", 1);
    v->type = VT_CHARACTER;
    v->elemLen = static_cast<uint32_t>(t.size());
    v->rows = v->cols = 1;
    qortmpgetfor(v, t.size());
    std::memcpy(v->data, t.data(), t.size());
    made_.push_back(v);
    return v;
  }
  // A library call with one result and the given arguments; word A bit
  // 0x02 makes the result character, word B holds the argument types.
  OpRec* call(std::vector<ValueDesc*> args, bool charResult = false, uint32_t types = AT_ANY) {
    // Slot 0 is the result and the arguments follow, so two arguments make three slots with narg
    // 2. The result slot is the core's own first slot, where result() reads it back.
    int32_t n = 1 + static_cast<int32_t>(args.size());
    auto* o = static_cast<OpRec*>(qormemget(static_cast<int32_t>(qoroprecbytes(n))));
    o->capacity = n;
    o->code = OP_HOSTFUNC;
    o->nres = 1;
    o->narg = n - 1;
    o->slots[0] = {qorlinkname("R", 1), cs_->slots[0]};
    for (size_t k = 0; k < args.size(); ++k) o->slots[1 + k] = {qorlinkname("ARG", 3), args[k]};
    auto* cb = static_cast<CallBlock*>(qormemget(sizeof(CallBlock)));
    std::memset(cb->name, ' ', sizeof cb->name);
    std::memcpy(cb->name, "LIBF", 4);
    // Must match the code that libCall expects.
    cb->funcCode = 7;
    HostFuncInfo info{};
    info.wordA = charResult ? 0x02 : 0;
    info.wordB = types;
    std::memcpy(cb->info, &info, sizeof info);
    qoropcalleeset(o, cb);
    return o;
  }
  const ValueDesc* result() const { return cs_->slots[0]; }
  std::vector<double> numbers() const {
    const ValueDesc* r = result();
    const auto* d = static_cast<const double*>(r->data);
    return std::vector<double>(d, d + static_cast<size_t>(r->rows) * r->cols);
  }
  // Arguments made by num and text, kept for TearDown. The result is not among them, because the
  // base fixture clears the core's slots.
  std::vector<ValueDesc*> made_;
};

TEST_F(HostLibCall, ScalarsServeEveryElementOfTheCommonShape) {
  // The 3 by 2 matrix holds 1 to 6 and the scalar 100 is reused for each element, giving six calls
  // and 101 to 106.
  EXPECT_EQ(qorlib(call({num(3, 2, 1), num(1, 1, 100)}), cs_, OP_HOSTFUNC), RC_OK);
  EXPECT_EQ(gLib.calls, 6);
  EXPECT_EQ(gLib.narg, 2u);
  EXPECT_EQ(gLib.callKind, 1);
  EXPECT_EQ(result()->rows, 3);
  EXPECT_EQ(result()->cols, 2);
  EXPECT_EQ(numbers(), (std::vector<double>{101, 102, 103, 104, 105, 106}));

  gLib = LibDouble{};
  EXPECT_EQ(qorlib(call({num(1, 1, 2), num(1, 1, 3)}), cs_, OP_HOSTFUNC), RC_OK);
  EXPECT_EQ(gLib.calls, 1);
  EXPECT_EQ(numbers(), (std::vector<double>{5}));

  gLib = LibDouble{};
  // Both matrices have six elements, but the shapes must agree, not just the counts.
  EXPECT_EQ(qorlib(call({num(3, 2), num(2, 3)}), cs_, OP_HOSTFUNC), RC_BADSHAPE);
  EXPECT_EQ(gLib.calls, 0);
}

TEST_F(HostLibCall, ArgumentTypesAreCheckedBeforeAnyCall) {
  // The first group is numeric only, the second (and the rest) character only.
  uint32_t types = AT_NUMERIC | (AT_CHARACTER << AT_BITS);
  EXPECT_EQ(qorlib(call({text("ab")}, false, types), cs_, OP_HOSTFUNC), RC_NOTNUMERIC);
  EXPECT_EQ(qorlib(call({num(1, 1), num(1, 1)}, false, types), cs_, OP_HOSTFUNC), RC_NOTCHAR);
  // A type word of zero permits no type at all, which is a different error from a wrong type.
  EXPECT_EQ(qorlib(call({num(1, 1)}, false, 0), cs_, OP_HOSTFUNC), RC_BADVALUE);
  // The double is not reset between the three refused calls, so this one check covers them all.
  EXPECT_EQ(gLib.calls, 0);
  EXPECT_EQ(qorlib(call({num(1, 1), text("xyz"), text("uv")}, false, types), cs_, OP_HOSTFUNC), RC_OK);
  EXPECT_EQ(gLib.seenText, (std::vector<std::string>{"xyz", "uv"}));
}

TEST_F(HostLibCall, RefusedElementsAreReportedTenTimesAndCounted) {
  EXPECT_EQ(qorlib(call({num(11, 1)}), cs_, OP_HOSTFUNC), 0);  // Sum: fine
  gLib = LibDouble{};
  gLib.mode = Lib::RefuseFirst;
  // The error code comes back only after all eleven elements have been tried; a refusal does not
  // end the loop.
  EXPECT_EQ(qorlib(call({num(11, 1)}), cs_, OP_HOSTFUNC), RC_BADVALUE);
  EXPECT_EQ(gLib.calls, 11);
  EXPECT_EQ(cs_->invalidCount, 11);
  size_t count = 0;
  for (size_t at = log().find("178-77"); at != std::string::npos; at = log().find("178-77", at + 1)) ++count;
  EXPECT_EQ(count, 10u) << log();
  // The tenth element is the last one with a message, and the eleventh appears only in the count.
  EXPECT_NE(log().find("row 10, column 1"), std::string::npos) << log();
}

TEST_F(HostLibCall, CharacterResultsTakeTheLongestLengthBlankPadded) {
  gLib.mode = Lib::Text;
  gLib.textLengths = {3, 12};
  ASSERT_EQ(qorlib(call({num(2, 1)}, true), cs_, OP_HOSTFUNC), RC_OK);
  ASSERT_EQ(result()->type, VT_CHARACTER);
  EXPECT_EQ(result()->elemLen, 12u);
  // Two elements of 12 characters make 24 bytes. The first call returned 3, so its text is
  // followed by nine blanks.
  EXPECT_EQ(std::string(static_cast<const char*>(result()->data), 24), "aaa         bbbbbbbbbbbb");
}

TEST_F(HostLibCall, ALengthBeyondTheBufferIsRefusedNotCopied) {
  gLib.mode = Lib::Text;
  // Only the first length is usable. The 300 does not widen the result, whose element length stays
  // 2, and both refused elements come out blank: three times two characters, "aa" and four blanks.
  gLib.textLengths = {2, 300, -5};  // the buffer holds 256
  EXPECT_EQ(qorlib(call({num(3, 1)}, true), cs_, OP_HOSTFUNC), RC_CALLFAIL);
  EXPECT_NE(log().find("179-145"), std::string::npos) << log();
  ASSERT_EQ(result()->elemLen, 2u);
  EXPECT_EQ(std::string(static_cast<const char*>(result()->data), 6), "aa    ");
}

TEST_F(HostLibCall, ALongCharacterArgumentIsRefused) {
  EXPECT_EQ(qorlib(call({text(std::string(40000, 'x'))}), cs_, OP_HOSTFUNC), RC_HOSTERR);
  EXPECT_NE(log().find("178-760"), std::string::npos) << log();
  EXPECT_EQ(gLib.calls, 0);
}

}  // namespace
