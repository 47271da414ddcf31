// Registered vectors (slot k reaches entry k-1), method tables hashed by id
// over a parent chain, the tree-to-list service, and the replay of host
// events into the log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/hkcall.h"
#include "host/hkevents.h"
#include "host/hkkernel.h"
#include "host/hkobject.h"
#include "host/hksupervisor.h"
#include "host/unwind.h"
#include "host_fixture.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/registry.h"

namespace {

// Exercises the host layer through its calls: vectors registered under ids and reached by
// component and slot, method tables searched through their parents, an object created from an
// attribute list, a tree flattened in place, and events replayed into the log. The HostRegistry
// fixture supplies log() and out() for reading what was written, while the parent chain test
// builds its tables on the stack and needs no fixture. The entry functions add distinct thousands
// to their argument, so a result such as 2005 shows both which entry ran and what it was given.
// TestEvents and its three handlers play the event object that qorlogflush drives.
int32_t entryA(int32_t x) { return 1000 + x; }
int32_t entryB(int32_t x) { return 2000 + x; }
int32_t entryC(int32_t x) { return 3000 + x; }
using EntryFn = int32_t(int32_t);

// The entry pointers start after 32 header bytes, so entries[0] is what a call to slot 1 reaches.
struct TestVector {
  uint8_t header[32];
  EntryFn* entries[3];
};

using HostRegistry = HostStep;

TEST_F(HostRegistry, VectorSlotKReachesEntryKMinus1) {
  static TestVector v = {{}, {&entryA, &entryB, &entryC}};
  // The component number is the low part of the id: 0x6008F ends in 0x8F, which is 143, and
  // 0x60093 ends in 0x93, which is 147.
  const uint32_t ids[] = {0x6008F, 0x60090, 0x60093};
  const int components[] = {143, 144, 147};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(hkVectorRegister(ids[i], &v, &v), 0);
    EXPECT_EQ(hkCall<EntryFn>(components[i], 1, 5), 1005);
    EXPECT_EQ(hkCall<EntryFn>(components[i], 2, 5), 2005);
    EXPECT_EQ(hkCall<EntryFn>(components[i], 3, 5), 3005);
    EXPECT_EQ(zhostblock->used[components[i]], 1);
  }
  // An id outside the registered family is refused with a negative code.
  EXPECT_LT(hkVectorRegister(0x12345, &v, &v), 0);
  EXPECT_EQ(hkVectorUnregister(0x60093), 0);
  // The first unregister removed the id, so a repeat fails. Only the other two ids are left for
  // the release by owner to remove.
  EXPECT_LT(hkVectorUnregister(0x60093), 0);
  EXPECT_EQ(hkVectorFind(0x60093), nullptr);
  // A module's vectors go when the module goes.
  hkVectorsReleaseOwner(&v);
  EXPECT_EQ(hkVectorFind(0x6008F), nullptr);
  EXPECT_EQ(hkVectorFind(0x60090), nullptr);
}

// A service the host never registered names itself and ends the step; it
// is never a null pointer.
TEST_F(HostRegistry, AnUnregisteredServiceEndsTheStepWithItsNumber) {
  using NoArgsFn = int32_t();
  try {
    // The abort arrives as a C++ exception, so FAIL runs only if hkCall returns normally.
    hkCall<NoArgsFn>(511, 1023);
    FAIL() << "the call returned";
  } catch (const HkStepAbort& a) {
    EXPECT_EQ(a.endCode(), HK_END_INTERNAL);
  }
  EXPECT_NE(log().find("179-2"), std::string::npos) << log();
  EXPECT_NE(log().find("511"), std::string::npos) << log();
}

TEST_F(HostRegistry, NamesAreRegistered) {
  // The name goes in padded with blanks to eight characters and is read back without them.
  EXPECT_EQ(hkNameRegister(0x20032, "VYXQKR  ", 1), 0);
  EXPECT_EQ(hkNameRegistered(0x20032), "VYXQKR");
}

// zattrcall: the object's own table first, then its parents.
uint64_t methodOwn(void* obj, void* datum, void* extra, uint64_t a, uint64_t b) {
  // The sum shows which arguments arrived: 1 is added for a datum, 2 for an extra and 50 for a
  // missing object. A result of 103 from a = 1 and b = 2 therefore means the object was passed and
  // both middle pointers were null.
  return 100 + a + b + (datum == nullptr ? 0 : 1) + (extra == nullptr ? 0 : 2) + (obj != nullptr ? 0 : 50);
}
uint64_t methodParent(void*, void*, void*, uint64_t a, uint64_t) { return 200 + a; }
uint64_t methodGrandparent(void*, void*, void*, uint64_t a, uint64_t) { return 300 + a; }
uint64_t methodShadowed(void*, void*, void*, uint64_t, uint64_t) { return 999; }

TEST(HostObjects, AttrCallFollowsTheParentChain) {
  // Tables are built from the top of the chain down, because each one takes its parent's table
  // pointer. All of them must outlive the calls made on obj.
  HkMethodTableDef grand({{7, &methodGrandparent}, {23, &methodGrandparent}}, nullptr);
  HkMethodTableDef parent({{5, &methodParent}, {21, &methodShadowed}}, grand.table());
  // Ids 5 and 21 share a bucket (21 & 15 == 5): the chain inside a bucket is searched.
  HkMethodTableDef own({{21, &methodOwn}}, parent.table());
  HkObject obj{own.table()};
  EXPECT_EQ(zattrcall(&obj, nullptr, 21, 1, 2), 103u);  // own table wins over the parent
  EXPECT_EQ(zattrcall(&obj, nullptr, 5, 4, 0), 204u);   // found in the parent
  EXPECT_EQ(zattrcall(&obj, nullptr, 23, 1, 0), 301u);  // found two levels up
  EXPECT_EQ(zattrcall(&obj, nullptr, 99, 0, 0), HK_NO_INTERFACE);
  // Starting at a given table skips the object's own.
  EXPECT_EQ(zattrcall(&obj, parent.table(), 21, 0, 0), 999u);
}

TEST_F(HostRegistry, ObjectRootMakesTheOutputManager) {
  HkObject* root = hkObjRootGet();
  ASSERT_NE(root, nullptr);
  HkObject* label = hkTextFromLit("QOR", 3);
  ASSERT_NE(label, nullptr);
  HkObject* manager = nullptr;
  // Each item gives an attribute id, a kind, a value and a length. The output item carries the
  // address of manager for the create call to fill, while the integer and the flag travel inside
  // the pointer field itself.
  const HkAttrItem items[] = {
      {143, HK_ATTR_TEXT, "tds", 3},
      {146, HK_ATTR_TEXT, "manager", 7},
      {144, HK_ATTR_OBJECT_OUT, &manager, 0},
      {138, HK_ATTR_TEXT_OBJECT, label, 0},
      {148, HK_ATTR_INT, reinterpret_cast<const void*>(1), 0},
      {5587, HK_ATTR_FLAG, reinterpret_cast<const void*>(1), 0},
  };
  // The 6 is the number of items and has to be changed together with the array.
  EXPECT_EQ(zattrcall(root, nullptr, HK_M_CREATE, 6, hkArgWord(items)), 0u);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(reinterpret_cast<const void*>(hkTextCall49(nullptr, 4)), manager);
  EXPECT_EQ(qorattrflag(nullptr, 4), 0);
  // The count is taken just before the release, so the drop of one belongs to the manager alone.
  int32_t before = hkObjectsLive();
  EXPECT_EQ(zattrcall(manager, nullptr, HK_M_RELEASE, 0, 0), 0u);  // through the parent table
  EXPECT_EQ(hkObjectsLive(), before - 1);
  EXPECT_EQ(hkTextCall49(nullptr, 4), nullptr);
}

// hkListSort gets only an untyped root, so it can find the links only by their place in the node.
// The member order is therefore part of the contract.
struct Node {
  Node* left;
  Node* right;
  int16_t balance;
  int key;
};

TEST_F(HostRegistry, ListSortFlattensATreeInKeyOrder) {
  Node n[7] = {};
  for (int i = 0; i < 7; ++i) n[i].key = i;
  // A balanced tree over 0..6 rooted at 3.
  n[3] = {&n[1], &n[5], 0, 3};
  n[1] = {&n[0], &n[2], 0, 1};
  n[5] = {&n[4], &n[6], 0, 5};
  // The root goes in by address because the call replaces it with the head of the list, which is
  // then followed through left until null.
  void* root = &n[3];
  ASSERT_EQ(hkListSort(&root), 0);
  std::vector<int> keys;
  for (Node* p = static_cast<Node*>(root); p != nullptr; p = p->left) keys.push_back(p->key);
  EXPECT_EQ(keys, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  void* empty = nullptr;
  EXPECT_EQ(hkListSort(&empty), 0);
  EXPECT_EQ(empty, nullptr);
}

// A host event object holding lines and raw pieces.
struct TestEvents {
  // The handlers cast the object pointer they receive straight to TestEvents, so this has to stay
  // the first member.
  HkObject obj;
  std::vector<std::pair<std::u16string, int32_t>> lines;
  std::string piece;
  HkEventSink* attached = nullptr;
  int cleared = 0;
};

uint64_t evPending(void* o, void*, void*, uint64_t, uint64_t) {
  auto* e = static_cast<TestEvents*>(o);
  return e->lines.empty() && e->piece.empty() ? 0 : 1;
}
// A null sink word means detach. Otherwise the held lines and then the piece are replayed during
// the attach call itself.
uint64_t evSink(void* o, void*, void*, uint64_t, uint64_t sinkWord) {
  auto* e = static_cast<TestEvents*>(o);
  e->attached = reinterpret_cast<HkEventSink*>(sinkWord);
  if (e->attached == nullptr) return 0;
  EXPECT_EQ(std::memcmp(e->attached->tag, "nevo", 4), 0);
  for (auto& [text, kind] : e->lines) {
    e->attached->line(e->attached, text.data(), static_cast<int64_t>(text.size()), kind);
  }
  if (!e->piece.empty()) {
    e->attached->piece(e->attached, e->piece.data(), static_cast<int64_t>(e->piece.size()));
  }
  return 0;
}
uint64_t evClear(void* o, void*, void*, uint64_t, uint64_t) {
  auto* e = static_cast<TestEvents*>(o);
  e->lines.clear();
  e->piece.clear();
  ++e->cleared;
  return 0;
}

TEST_F(HostRegistry, LogFlushReplaysEventsWithTheirKinds) {
  HkMethodTableDef table({{HK_M_EVENTS_PENDING, &evPending},
                          {HK_M_EVENTS_SINK, &evSink},
                          {HK_M_EVENTS_CLEAR, &evClear}},
                         nullptr);
  TestEvents ev{{table.table()}, {}, {}, nullptr, 0};
  EXPECT_EQ(qorlogflush(nullptr, &ev.obj, HK_LOGFLUSH_PREFIXES), 0u);  // nothing held
  EXPECT_EQ(ev.cleared, 0);
  // The last line is empty and leaves no trace in the expected log.
  ev.lines = {{u"NOTE: done", 2}, {u"WARNING: odd", 3}, {u"ERROR: bad", 7}, {u"plain: kept", 1}, {u"", 2}};
  ev.piece = std::string(2500, 'p');
  EXPECT_EQ(qorlogflush(nullptr, &ev.obj, HK_LOGFLUSH_PREFIXES), 0u);
  EXPECT_EQ(ev.cleared, 1);
  EXPECT_EQ(ev.attached, nullptr);  // detached again
  // The 2500 character piece is broken into lines of at most 999: 999 + 999 + 502.
  std::string want = "NOTE: done\nWARNING: odd\nERROR: bad\nplain: kept\n" +
                     std::string(999, 'p') + "\n" + std::string(999, 'p') + "\n" +
                     std::string(502, 'p') + "\n";
  EXPECT_EQ(log(), want);
  // With the print bit the same lines go to the procedure output.
  ev.lines = {{u"NOTE: done", 2}};
  qorlogflush(nullptr, &ev.obj, HK_LOGFLUSH_PREFIXES | HK_LOGFLUSH_PRINT);
  EXPECT_EQ(out(), "NOTE: done\n");
}

}  // namespace
