// A step for the printing tests: the core unit step with the print settings
// a step starts with and an output manager. Values and item lists are built
// here the way the parser module and the linker leave them; the blocks that
// printing takes from step and work memory are counted.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/print/print_block.h"
#include "host/hkformat.h"
#include "host/hkkernel.h"
#include "host/hkobject.h"
#include "test_core_fixture.h"
#include "platform/output/output.h"
#include "platform/supervisor/sinks.h"

// Tests build values, wrap them in items, chain these with link() and pass the list to a print
// run, which returns the new output. The builders' memory belongs to the fixture and is freed in
// TearDown, so tests free nothing they built.
class PrintStep : public CoreUnit {
 protected:
  // The base SetUp has to come first, since it provides the state that the settings below go into.
  void SetUp() override {
    CoreUnit::SetUp();
    CoreState* cs = cs_;
    cs->printLine = &hkPrintLine().settings;
    cs->printLine->lineSize = 80;
    cs->optName = 1;
    cs->printSpacing = 1;
    cs->fieldWidth = 9;
    cs->printLines = 2;
    cs->printFuzz = 1e-12;
    cs->optLstLim = 1;
    cs->stmtHostWord = 32;
    cs->lalibOn = 1;
    cs->gpuFlag = 1;
    std::memset(cs->defaultLib, ' ', 8);
    HkObject* qor = hkTextFromLit("QOR", 3);
    int32_t one = 1;
    HkAttrItem items[] = {
        {143, HK_ATTR_TEXT, "tds", 3},
        {146, HK_ATTR_TEXT, "manager", 7},
        {144, HK_ATTR_OBJECT_OUT, &cs->outManager, 0},
        {138, HK_ATTR_TEXT_OBJECT, qor, 0},
        {148, HK_ATTR_INT, &one, 0},
        {5587, HK_ATTR_FLAG, &one, 0},
    };
    // The count 6 must equal the entries in items. Item 144 is an output: the call stores the new
    // manager in cs->outManager.
    ASSERT_EQ(zattrcall(hkObjRootGet(), nullptr, HK_M_CREATE, 6, hkArgWord(items)), 0u);
    // Taken after the manager exists, so that its blocks do not count as held by printing.
    poolBase_ = poolBlocks();
  }
  void TearDown() override {
    for (void* p : values_) std::free(p);
    values_.clear();
    CoreUnit::TearDown();
  }

  // Blocks of step and work memory that printing still holds.
  size_t liveBlocks() const { return poolBlocks() - poolBase_ + heap_.live.size(); }
  CoreState* cs() const { return cs_; }

  // ---- values --------------------------------------------------------------
  char* name(const std::string& n) {
    // Names carry their length in the first byte and have no terminator: "ABC" is 3, A, B, C. The
    // length therefore has to fit in one byte.
    auto* p = static_cast<char*>(keep(std::calloc(1, n.size() + 1)));
    p[0] = static_cast<char>(n.size());
    std::memcpy(p + 1, n.data(), n.size());
    return p;
  }
  // Builds a numeric matrix. The list is fitted to rows * cols: a short one is filled up with
  // zeros, a long one cut. The calloc leaves the fields not set here, such as attrs, null.
  ValueDesc* num(const std::string& n, int32_t rows, int32_t cols, std::vector<double> x) {
    auto* v = static_cast<ValueDesc*>(keep(std::calloc(1, sizeof(ValueDesc))));
    v->name = n.empty() ? nullptr : name(n);
    v->type = VT_NUMERIC;
    v->elemLen = 8;
    v->rows = rows;
    v->cols = cols;
    v->index = -1;
    if (rows > 0 && cols > 0) {
      x.resize(static_cast<size_t>(rows) * cols);
      v->data = keep(std::malloc(x.size() * sizeof(double)));
      std::memcpy(v->data, x.data(), x.size() * sizeof(double));
    } else {
      // A shape without elements becomes an undefined value with no data, which is how undefined()
      // makes one.
      v->type = VT_UNDEFINED;
    }
    return v;
  }
  // A sequence 1, 2, ... of the given shape.
  ValueDesc* seq(const std::string& n, int32_t rows, int32_t cols) {
    std::vector<double> x(static_cast<size_t>(rows) * cols);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i + 1);
    return num(n, rows, cols, x);
  }
  // The text holds the elements one after another, elemLen bytes apiece: "r1r2" with length 2
  // gives r1 and r2. Missing bytes are blank and surplus text is cut.
  ValueDesc* chars(const std::string& n, int32_t rows, int32_t cols, int32_t elemLen,
                   const std::string& text) {
    auto* v = static_cast<ValueDesc*>(keep(std::calloc(1, sizeof(ValueDesc))));
    v->name = n.empty() ? nullptr : name(n);
    v->type = VT_CHARACTER;
    v->elemLen = static_cast<uint32_t>(elemLen);
    v->rows = rows;
    v->cols = cols;
    v->index = -1;
    size_t bytes = static_cast<size_t>(rows) * cols * elemLen;
    // At least one byte is allocated, so data is a real block even for an empty shape; the type
    // stays VT_CHARACTER, unlike in num().
    v->data = keep(std::malloc(bytes > 0 ? bytes : 1));
    std::memset(v->data, ' ', bytes);
    std::memcpy(v->data, text.data(), std::min(bytes, text.size()));
    return v;
  }
  ValueDesc* literal(const std::string& text) {
    // The counter runs on across tests, so a literal's name depends on what ran before; expected
    // output should not contain it.
    static int counter = 0;
    char n[16];
    std::snprintf(n, sizeof n, "*LIT%04d", ++counter % 10000);
    return chars(n, 1, 1, static_cast<int32_t>(text.size()), text);
  }
  ValueDesc* undefined(const std::string& n) { return num(n, 0, 0, {}); }
  ValueAttrs* attrs(ValueDesc* v) {
    // Created at the first call; later calls return the same block, so attributes can be set one
    // by one.
    if (v->attrs == nullptr) v->attrs = static_cast<ValueAttrs*>(keep(std::calloc(1, sizeof(ValueAttrs))));
    return v->attrs;
  }

  // ---- items ---------------------------------------------------------------
  // Items in source order; link() chains them.
  SlistRec* value(ValueDesc* v, int16_t type = PRINT_ITEM_VALUE) {
    // The item shares the value's name and descriptor and copies neither. Layout changes num on
    // the option items it takes, so build new items for each run.
    auto* it = static_cast<SlistRec*>(keep(std::calloc(1, sizeof(SlistRec))));
    it->num = SL_EVALUATED;
    it->type = type;
    it->name = v->name;
    it->value = v;
    return it;
  }
  SlistRec* option(const std::string& word) {
    auto* it = static_cast<SlistRec*>(keep(std::calloc(1, sizeof(SlistRec))));
    it->num = SL_VALUE;
    it->name = name(word);
    return it;
  }
  SlistRec* separator(int16_t type) {
    auto* it = static_cast<SlistRec*>(keep(std::calloc(1, sizeof(SlistRec))));
    it->num = 0;
    it->type = type;
    return it;
  }
  SlistRec* format(const std::string& text, int16_t width, int16_t decimals,
                   const std::string& fmtName = "") {
    // A format item is a larger record handed out as SlistRec; the cast works because both start
    // with the fields the chain uses. Name and text are blank-padded without a terminator and must
    // not be longer than their fields.
    auto* f = static_cast<FlistRec*>(keep(std::calloc(1, sizeof(FlistRec))));
    f->num = SL_FORMAT;
    f->width = width;
    f->decimals = decimals;
    std::memset(f->fmtName, ' ', sizeof f->fmtName);
    std::memcpy(f->fmtName, fmtName.data(), fmtName.size());
    std::memset(f->fmtText, ' ', sizeof f->fmtText);
    std::memcpy(f->fmtText, text.data(), text.size());
    return reinterpret_cast<SlistRec*>(f);
  }
  static SlistRec* link(std::initializer_list<SlistRec*> items) {
    SlistRec* prev = nullptr;
    SlistRec* first = nullptr;
    for (SlistRec* it : items) {
      // Any earlier link is overwritten, so an item can be in one chain at a time. An empty list
      // gives null.
      it->next = nullptr;
      if (prev != nullptr) prev->next = it;
      if (first == nullptr) first = it;
      prev = it;
    }
    return first;
  }

  // ---- runs ----------------------------------------------------------------
  std::string printPlain(SlistRec* items) {
    cs()->optV6Print = 1;
    // Output gathers over the whole test; remembering its size lets the run return just its own
    // part. msgNo is cleared so that a message number from an earlier run is not taken for this
    // one's.
    size_t before = out().size();
    cs()->msgNo = 0;
    qorprintitems(items);
    return out().substr(before);
  }
  std::string printTables(SlistRec* items) {
    // With optV6Print off, the same steps as printPlain() take the other print path.
    cs()->optV6Print = 0;
    size_t before = out().size();
    cs()->msgNo = 0;
    qorprintitems(items);
    return out().substr(before);
  }
  std::vector<uint32_t> capturedOps() const {
    std::vector<uint32_t> v;
    for (const HkOutCallRecord& c : hkOutCaptured()) v.push_back(c.op);
    return v;
  }
  // The value of attribute id in the k-th call with operation op.
  std::string capturedAttr(uint32_t op, int k, uint16_t id, int nth = 0) const {
    for (const HkOutCallRecord& c : hkOutCaptured()) {
      // k goes down only on calls with the wanted operation, so k = 1 skips the first match and
      // looks at the second. Below, nth counts repeated attributes of that call in the same way.
      if (c.op != op || k-- > 0) continue;
      for (const HkOutAttrRecord& a : c.attrs) {
        if (a.id == id && nth-- == 0) return a.value;
      }
      // A call without the attribute and a call that never happened give different texts, so a
      // failing test shows which it was.
      return "<absent>";
    }
    return "<no call>";
  }

 private:
  // Takes ownership and returns the pointer, so an allocation can be wrapped where it is made.
  void* keep(void* p) {
    values_.push_back(p);
    return p;
  }
  uint64_t poolBase_ = 0;
  std::vector<void*> values_;
};
