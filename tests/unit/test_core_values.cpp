// Value descriptors: create, move, copy, clear, lists of values through the
// list interface, and the missing-value test.
#include <pthread.h>

#include <bit>
#include <cmath>
#include <limits>

#include "core/lists/lists.h"
#include "core/step/memory.h"
#include "core/step/values.h"
#include "protocol/rc.h"
#include "test_core_fixture.h"

namespace {

using CoreValues = CoreUnit;

std::string nameOf(const ValueDesc* v) {
  return v->name != nullptr ? std::string(v->name + 1, static_cast<uint8_t>(v->name[0])) : "";
}

TEST_F(CoreValues, NewMoveAndClear) {
  ValueDesc* a = qorvalnew("ALPHA", 5);
  EXPECT_EQ(nameOf(a), "ALPHA");
  EXPECT_EQ(a->index, -1);
  EXPECT_EQ(a->type, VT_UNDEFINED);

  ValueDesc* x = matrix("X", 2, 3, {1, 2, 3, 4, 5, 6});
  x->storeFlags = VS_KEEPFLAGS | 0x8;
  void* data = x->data;
  qorvalmove(x, a);
  EXPECT_EQ(a->data, data);
  EXPECT_EQ(a->rows, 2);
  EXPECT_EQ(a->cols, 3);
  EXPECT_EQ(a->type, VT_NUMERIC);
  EXPECT_EQ(a->storeFlags, VS_KEEPFLAGS | 0x8u);
  EXPECT_EQ(x->data, nullptr);
  EXPECT_EQ(x->type, VT_UNDEFINED);
  EXPECT_EQ(x->rows, 0);
  EXPECT_EQ(heap_.live.size(), 1u);

  // An empty source (0 x 5) empties the target and stays as it is.
  ValueDesc* e = matrix("E", 0, 5, {0});
  void* edata = e->data;
  qorvalmove(e, a);
  EXPECT_EQ(a->type, VT_UNDEFINED);
  EXPECT_EQ(a->data, nullptr);
  EXPECT_EQ(e->data, edata);
  EXPECT_EQ(e->cols, 5);
  qorvalmove(nullptr, e);
  EXPECT_EQ(e->data, nullptr);
  EXPECT_TRUE(heap_.live.empty());

  // Clearing keeps only the keep bit of the store flags.
  ValueDesc* k = matrix("K", 1, 1, {7});
  k->storeFlags = VS_KEEPFLAGS | 0x10;
  EXPECT_EQ(qorvalclear(k), 0);
  EXPECT_EQ(k->storeFlags, VS_KEEPFLAGS);
  EXPECT_EQ(k->type, VT_UNDEFINED);
  EXPECT_EQ(k->rows, 0);
  EXPECT_EQ(k->elemLen, 0u);
  EXPECT_TRUE(heap_.live.empty());

  uint64_t before = poolBlocks();
  qorvalfree(a);
  EXPECT_EQ(poolBlocks(), before - 2);  // the name and the descriptor
}

TEST_F(CoreValues, DeepCopyOfMatricesAndItsFailures) {
  ValueDesc* x = matrix("X", 1, 3, {1, 2, 3});
  ValueDesc* y = qorvalnew("Y", 1);
  x->storeFlags = VS_KEEPFLAGS;
  ASSERT_EQ(qorwcopy(x, y), RC_OK);
  ASSERT_NE(y->data, x->data);
  EXPECT_EQ(static_cast<double*>(y->data)[2], 3.0);
  EXPECT_EQ(y->storeFlags, VS_KEEPFLAGS);
  static_cast<double*>(x->data)[2] = 9;
  EXPECT_EQ(static_cast<double*>(y->data)[2], 3.0);

  ValueDesc* c = qorvalnew("C", 1);
  c->type = VT_CHARACTER;
  c->elemLen = 4;
  c->rows = 1;
  c->cols = 2;
  qortmpget(&c->data, 8);
  std::memcpy(c->data, "ab  cd  ", 8);
  ASSERT_EQ(qorwcopy(c, y), RC_OK);
  EXPECT_EQ(y->type, VT_CHARACTER);
  EXPECT_EQ(std::memcmp(y->data, "ab  cd  ", 8), 0);

  // A refused block leaves the target empty.
  heap_.failAfter = 0;
  EXPECT_EQ(qorwcopy(x, y), RC_NOMEM);
  EXPECT_EQ(y->data, nullptr);
  EXPECT_EQ(y->type, VT_UNDEFINED);
  heap_.failAfter = -1;

  // A handle of no known kind is refused with its message.
  ValueDesc* odd = qorvalnew("ODD", 3);
  odd->type = VT_NUMERIC;
  odd->handle = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(qorwcopy(odd, y), RC_MSGISSUED);
  EXPECT_NE(log().find("unknown type"), std::string::npos) << log();
  odd->handle = nullptr;

  EXPECT_EQ(qorwcopy(x, nullptr), RC_NOMEM);
  qorvalclear(x);
  qorvalclear(y);
  qorvalclear(c);
  EXPECT_TRUE(heap_.live.empty());
}

TEST_F(CoreValues, ListCopiesShareTheListUntilOneIsChanged) {
  auto* src = new FakeList;
  src->count = 4;  // position 2 holds nothing
  src->items[0] = matrix("$LIST", 1, 1, {1});
  src->items[1] = matrix("$LIST", 2, 1, {2, 3});
  src->items[3] = matrix("$LIST", 1, 2, {4, 5});
  ValueDesc* l = qorvalnew("L", 1);
  l->type = VT_LIST;
  l->rows = l->cols = 1;
  l->elemLen = 1;
  l->handle = src;

  // A copy is one more holder of the same list; its release drops it.
  ValueDesc* copy = qorvalnew("M", 1);
  ASSERT_EQ(qorwcopy(l, copy), RC_OK);
  EXPECT_EQ(copy->type, VT_LIST);
  EXPECT_EQ(copy->handle, src);
  EXPECT_EQ(src->holders, 2);
  qorvalclear(copy);
  EXPECT_EQ(src->holders, 1);
  EXPECT_EQ(lists_.freed, 0);
  EXPECT_EQ(heap_.live.size(), 3u);

  // A holder about to change the list gets its own, copied item by item.
  ASSERT_EQ(qorwcopy(l, copy), RC_OK);
  ASSERT_EQ(qorlistown(copy), RC_OK);
  auto* dst = static_cast<FakeList*>(copy->handle);
  ASSERT_NE(dst, src);
  EXPECT_EQ(src->holders, 1);
  EXPECT_EQ(dst->holders, 1);
  EXPECT_EQ(dst->items[2], nullptr);
  for (int i : {0, 1, 3}) {
    ASSERT_NE(dst->items[i], nullptr);
    EXPECT_NE(dst->items[i], src->items[i]);
    EXPECT_NE(dst->items[i]->data, src->items[i]->data);
    EXPECT_EQ(nameOf(dst->items[i]), "$List");
    EXPECT_EQ(dst->items[i]->index, -1);
  }
  EXPECT_EQ(static_cast<double*>(dst->items[3]->data)[1], 5.0);
  // A list with one holder is its own already.
  ASSERT_EQ(qorlistown(copy), RC_OK);
  EXPECT_EQ(copy->handle, dst);
  EXPECT_EQ(lists_.duplicates, 1);

  // Releasing the copy frees its items and list, and leaves the source whole.
  EXPECT_EQ(heap_.live.size(), 6u);
  qorvalclear(copy);
  EXPECT_EQ(lists_.freed, 1);
  EXPECT_EQ(heap_.live.size(), 3u);
  EXPECT_EQ(static_cast<double*>(src->items[1]->data)[1], 3.0);

  // A copy for a change that fails on its third item undoes the first two,
  // and the value keeps the list it shares.
  ASSERT_EQ(qorwcopy(l, copy), RC_OK);
  heap_.failAfter = 2;
  EXPECT_EQ(qorlistown(copy), RC_NOMEM);
  heap_.failAfter = -1;
  EXPECT_EQ(lists_.freed, 2);
  EXPECT_EQ(copy->handle, src);
  EXPECT_EQ(src->holders, 2);
  EXPECT_EQ(heap_.live.size(), 3u);

  lists_.refuseDuplicate = true;
  EXPECT_EQ(qorlistown(copy), RC_NOMEM);
  EXPECT_EQ(copy->handle, src);
  lists_.refuseDuplicate = false;

  qorvalclear(copy);
  qorvalclear(l);
  EXPECT_EQ(lists_.freed, 3);
  EXPECT_TRUE(heap_.live.empty());
}

// Runs fn on a thread of its own with a stack of `bytes`.
void onSmallStack(size_t bytes, void (*fn)(void*), void* arg) {
  struct Call {
    void (*fn)(void*);
    void* arg;
  } call{fn, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* c) -> void* {
                  auto* k = static_cast<Call*>(c);
                  k->fn(k->arg);
                  return nullptr;
                },
                &call),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// A list nested far deeper than a recursive release could take on the stack
// is released whole, on a stack of 512 KB, shared levels kept: a chain of
// 200000 lists, each the only item of the one above, whose level 100000
// another value holds too.
TEST_F(CoreValues, DeeplyNestedListsAreReleasedWithoutRecursion) {
  constexpr int kDepth = 200000;
  auto listValue = [](const char* name, FakeList* f) {
    ValueDesc* v = qorvalnew(name, static_cast<int32_t>(std::strlen(name)));
    v->type = VT_LIST;
    v->rows = v->cols = 1;
    v->elemLen = 1;
    v->handle = f;
    return v;
  };
  auto* bottom = new FakeList;
  bottom->count = 1;
  bottom->items[0] = matrix("$LIST", 1, 1, {7});
  FakeList* top = bottom;
  ValueDesc* middle = nullptr;
  for (int k = 1; k < kDepth; ++k) {
    auto* f = new FakeList;
    f->count = 1;
    f->items[0] = listValue("$LIST", top);
    top = f;
    if (k == kDepth / 2) {
      middle = qorvalnew("MID", 3);
      ASSERT_EQ(qorwcopy(f->items[0], middle), RC_OK);
    }
  }
  ValueDesc* l = listValue("L", top);
  onSmallStack(512 * 1024, [](void* v) { qorvalclear(static_cast<ValueDesc*>(v)); }, l);
  EXPECT_EQ(lists_.freed, kDepth / 2);
  EXPECT_EQ(heap_.live.size(), 1u);
  qorvalclear(middle);
  EXPECT_EQ(lists_.freed, kDepth);
  EXPECT_TRUE(heap_.live.empty());
  qorvalfree(l);
  qorvalfree(middle);
}

TEST_F(CoreValues, DimensionsAndAnonymousMatrices) {
  int32_t r = -1, c = -1, e = 0;
  void* d = reinterpret_cast<void*>(1);
  qorvaldims(nullptr, &r, &c, &e, &d);
  EXPECT_EQ(r | c | e, 0);
  EXPECT_EQ(d, nullptr);

  void* data = nullptr;
  ValueDesc* m = qorvalnewmat(2, 3, VT_NUMERIC, 8, &data);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, nullptr);
  EXPECT_EQ(m->index, 0);
  EXPECT_EQ(heap_.sizes.back(), 48u);
  qorvaldims(m, &r, &c, &e, &d);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(e, -8);
  EXPECT_EQ(d, data);

  ValueDesc* s = qorvalnewmat(1, 2, VT_CHARACTER, 5, nullptr);
  qorvaldims(s, &r, &c, &e, &d);
  EXPECT_EQ(e, 5);

  heap_.failAfter = 0;
  EXPECT_EQ(qorvalnewmat(1, 1, VT_NUMERIC, 8, &data), nullptr);
  EXPECT_EQ(data, nullptr);
  heap_.failAfter = -1;
  qorvalclear(m);
  qorvalclear(s);
}

TEST_F(CoreValues, MissingValuesAreEveryPatternWithAllExponentBitsSet) {
  const uint64_t missing[] = {
      MISSING_DOT_BITS,
      MISSING_UNDERSCORE_BITS,
      zmissletterbits('A'),
      zmissletterbits('Z'),
      std::bit_cast<uint64_t>(std::numeric_limits<double>::infinity()),
      std::bit_cast<uint64_t>(-std::numeric_limits<double>::infinity()),
      std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN()),
      0x7FF0000000000001ull,
  };
  const double present[] = {0.0, -0.0, 1.5, std::numeric_limits<double>::max(),
                            -std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::denorm_min()};
  ValueDesc* v = matrix("V", 1, 3, {1, 2, 3});
  auto* x = static_cast<double*>(v->data);
  for (double p : present) {
    x[1] = p;
    EXPECT_EQ(qorvalhasmiss(v), 0) << p;
  }
  for (uint64_t bits : missing) {
    x[1] = std::bit_cast<double>(bits);
    EXPECT_EQ(qorvalhasmiss(v), 1) << std::hex << bits;
  }
  // The letters run down from .A = ~'A' in byte 5.
  EXPECT_EQ(MISSING_LETTER_BITS.bits[1], 0xFFFFBD0000000000ull);

  v->rows = 0;
  EXPECT_EQ(qorvalhasmiss(v), 0);  // empty with data
  v->rows = 1;
  v->type = VT_CHARACTER;
  EXPECT_EQ(qorvalhasmiss(v), 1);
  EXPECT_EQ(qorvalhasmiss(nullptr), 1);
  v->type = VT_NUMERIC;
  qorvalclear(v);
  EXPECT_EQ(qorvalhasmiss(v), 1);  // no data
}

}  // namespace
