// List operations under refusals: the list extension's lstCreate,
// lstDuplicate and lstSetName fail at their k-th call, or the work pool
// refuses its k-th block. For every k an operation returns its code, frees
// the lists it made, stops an in-place change after a prefix of its
// positions, and leaves no list, descriptor or block behind.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/link/handlers.h"
#include "core/lists/lists.h"
#include "host/hkinstance.h"
#include "host/hksupervisor.h"
#include "platform/extensions/registry.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "test_core_fixture.h"

namespace {

struct Faults {
  HkListIface* real = nullptr;
  int createAt = 0;     // the call that fails, counted from 1; 0 never
  int duplicateAt = 0;
  int setNameAt = 0;
  int creates = 0, duplicates = 0, setNames = 0;
  int live = 0;         // lists made and not freed
};
Faults g;

HkList* failingCreate(HkListIface*, int32_t cs, int64_t cap, int64_t n, int64_t a, int64_t b, int64_t c) {
  if (++g.creates == g.createAt) return nullptr;
  HkList* l = qorlstop<HkLstCreateFn>(g.real, LST_CREATE)(g.real, cs, cap, n, a, b, c);
  if (l != nullptr) ++g.live;
  return l;
}
HkList* failingDuplicate(HkListIface*, HkList* l, CoreState* cs, CoreObjects* o) {
  if (++g.duplicates == g.duplicateAt) return nullptr;
  HkList* d = qorlstop<HkLstDuplicateFn>(g.real, LST_DUPLICATE)(g.real, l, cs, o);
  if (d != nullptr) ++g.live;
  return d;
}
int32_t failingSetName(HkList* l, int32_t p, const char* name, int32_t len) {
  if (++g.setNames == g.setNameAt) return HKRC_NOMEM;
  return qorlstop<HkLstSetNameFn>(g.real, LST_SETNAME)(l, p, name, len);
}
void countingFree(HkList* l) {
  --g.live;
  qorlstop<HkLstFreeFn>(g.real, LST_FREE)(l);
}

class ListFaults : public CoreUnit {
 protected:
  void SetUp() override {
    CoreUnit::SetUp();
    ext_ = hkExtensionOpen(u"hklst", 5, nullptr);
    ASSERT_NE(ext_, nullptr);
    g = Faults{};
    g.real = reinterpret_cast<HkListIface*>(hkExtensionInterface(ext_, 0));
    wrap_ = *g.real;
    wrap_.slot[LST_CREATE] = reinterpret_cast<void*>(&failingCreate);
    wrap_.slot[LST_DUPLICATE] = reinterpret_cast<void*>(&failingDuplicate);
    wrap_.slot[LST_SETNAME] = reinterpret_cast<void*>(&failingSetName);
    wrap_.slot[LST_FREE] = reinterpret_cast<void*>(&countingFree);
    objects_.lstInterface = &wrap_;
  }
  void TearDown() override {
    for (ValueDesc* s : cs_->slots) qorvalclear(s);
    objects_.lstInterface = nullptr;
    hkObjRelease(ext_);
    CoreUnit::TearDown();
  }

  ValueDesc* text(const char* name, std::vector<std::string> s) {
    size_t len = 1;
    for (auto& e : s) len = std::max(len, e.size());
    ValueDesc* v = qorvalnew(name, static_cast<int32_t>(std::strlen(name)));
    v->type = VT_CHARACTER;
    v->elemLen = static_cast<uint32_t>(len);
    v->rows = 1;
    v->cols = static_cast<int32_t>(s.size());
    qortmpgetfor(v, len * s.size());
    auto* d = static_cast<char*>(v->data);
    std::memset(d, ' ', len * s.size());
    for (size_t k = 0; k < s.size(); ++k) std::memcpy(d + k * len, s[k].data(), s[k].size());
    return v;
  }

  // A list value of numeric 1 x 1 items, the last one a nested list of
  // `depth` levels; with names "n1", "n2", ... when `named`.
  ValueDesc* list(const char* name, std::vector<double> x, int depth, bool named) {
    int32_t n = static_cast<int32_t>(x.size()) + (depth > 0 ? 1 : 0);
    HkList* l = qorlstop<HkLstCreateFn>(g.real, LST_CREATE)(g.real, 0, n, n, 0, 0, 0);
    ++g.live;
    for (size_t k = 0; k < x.size(); ++k) {
      qorlstop<HkLstSetItemFn>(&wrap_, LST_SETITEM)(l, static_cast<int32_t>(k), matrix("$LIST", 1, 1, {x[k]}));
      if (named) {
        std::string nm = "n" + std::to_string(k + 1);
        qorlstop<HkLstSetNameFn>(g.real, LST_SETNAME)(l, static_cast<int32_t>(k), nm.data(),
                                                      static_cast<int32_t>(nm.size()));
      }
    }
    if (depth > 0) {
      ValueDesc* inner = list("$LIST", {-1.0 * depth, 0}, depth - 1, true);
      qorlstop<HkLstSetItemFn>(&wrap_, LST_SETITEM)(l, n - 1, inner);
    }
    ValueDesc* v = qorvalnew(name, static_cast<int32_t>(std::strlen(name)));
    v->type = VT_LIST;
    v->rows = v->cols = 1;
    v->elemLen = 1;
    v->handle = l;
    return v;
  }

  // An operation record of n arguments (and `nres` results) over `args`.
  OpRec* opOf(int16_t code, int32_t nres, std::vector<ValueDesc*> args) {
    int32_t cap = nres + static_cast<int32_t>(args.size());
    recs_.emplace_back(qoroprecbytes(cap), 0);
    auto* o = reinterpret_cast<OpRec*>(recs_.back().data());
    o->code = code;
    o->nres = nres;
    o->narg = static_cast<int32_t>(args.size());
    o->capacity = cap;
    for (size_t k = 0; k < args.size(); ++k) qoroparg(o, static_cast<int32_t>(k) + 1).value = args[k];
    return o;
  }

  double num(ValueDesc* l, int32_t p) {
    ValueDesc* it = qorlstop<HkLstItemFn>(&wrap_, LST_ITEM)(static_cast<HkList*>(l->handle), p, LST_ITEM_PEEK);
    return it != nullptr && it->type == VT_NUMERIC ? static_cast<double*>(it->data)[0] : -999;
  }

  // Runs `run` with each kind of refusal at every k until it succeeds.
  // `run` builds its values, calls the operation, checks what it can and
  // frees its values; it returns the operation's code.
  // Returns how many runs failed.
  int everyRefusal(const std::function<int32_t()>& run, std::vector<int32_t> codes = {RC_NOMEM}) {
    codes.push_back(RC_OK);
    int failed = 0;
    const uint64_t blocks = poolBlocks();
    for (int kind = 0; kind < 4; ++kind) {
      for (int k = 1; k < 200; ++k) {
        SCOPED_TRACE("refusal kind " + std::to_string(kind) + " at call " + std::to_string(k));
        g.creates = g.duplicates = g.setNames = 0;
        g.createAt = kind == 0 ? k : 0;
        g.duplicateAt = kind == 1 ? k : 0;
        g.setNameAt = kind == 2 ? k : 0;
        heap_.failAfter = -1;
        int32_t rc = run();
        g.createAt = g.duplicateAt = g.setNameAt = 0;
        heap_.failAfter = -1;
        EXPECT_NE(std::find(codes.begin(), codes.end(), rc), codes.end()) << "code " << rc;
        for (ValueDesc* s : cs_->slots) qorvalclear(s);
        EXPECT_EQ(g.live, 0);
        EXPECT_EQ(poolBlocks(), blocks);
        EXPECT_TRUE(heap_.live.empty());
        if (rc == RC_OK || HasFailure()) break;
        ++failed;
      }
    }
    return failed;
  }

  // The work pool refuses its k-th block from the moment `arm` is called.
  void armHeap(int k) { heap_.failAfter = k - 1; }
  HkExtension* ext_ = nullptr;
  std::vector<std::vector<unsigned char>> recs_;
  HkListIface wrap_{};
};

void release(std::initializer_list<ValueDesc*> vs) {
  for (ValueDesc* v : vs) {
    qorvalclear(v);
    qorvalfree(v);
  }
}

// The pool refusals are kind 3: each run arms the heap itself once its
// values are built, one block later every time.
TEST_F(ListFaults, NewListsAreFreedOnEveryFailure) {
  int k3 = 0;
  auto arm = [&] {
    if (g.createAt == 0 && g.duplicateAt == 0 && g.setNameAt == 0) armHeap(++k3);
  };
  // LISTCREATE with names.
  EXPECT_GT(everyRefusal([&] {
    ValueDesc* names = text("N", {"a", "b", "c"});
    arm();
    int32_t rc = qorbilistcreate(opOf(OP_LISTCREATE, 1, {names}), cs_, OP_LISTCREATE);
    heap_.failAfter = -1;
    if (rc == RC_OK) {
      EXPECT_EQ(qorlstcount(cs_->slots[0]->handle), 3);
    }
    release({names});
    return rc;
  }), 2);
  // A literal of a nested list and a named matrix.
  k3 = 0;
  EXPECT_GT(everyRefusal([&] {
    ValueDesc* a = list("A", {1, 2}, 3, true);
    ValueDesc* b = matrix("B", 1, 2, {5, 6});
    ValueDesc* names = text("*LITN", {"", "b"});
    arm();
    int32_t rc = qoroplistnew(opOf(OP_LISTNEW, 1, {a, b, names}), cs_, OP_LISTNEW);
    heap_.failAfter = -1;
    if (rc == RC_OK) {
      EXPECT_EQ(qorlstcount(cs_->slots[0]->handle), 2);
    }
    release({a, b, names});
    return rc;
  }), 2);
  // A change four deep in a copy of lists nested four deep: the copy makes
  // the lists on the path its own (a copy shares them until then), and a
  // refusal on the way leaves the source as it was.
  k3 = 0;
  EXPECT_GT(everyRefusal([&] {
    ValueDesc* a = list("A", {1}, 4, true);
    ValueDesc* c = qorvalnew("C", 1);
    EXPECT_EQ(qorwcopy(a, c), RC_OK);
    ValueDesc* path = matrix("P", 1, 5, {2, 3, 3, 3, 1});
    ValueDesc* v = matrix("V", 1, 1, {9});
    arm();
    int32_t rc = qorlistitemset(opOf(OP_LISTSETSUBITEM, 0, {c, path, v}), cs_, OP_LISTSETSUBITEM);
    heap_.failAfter = -1;
    auto deepest = [&](ValueDesc* l) {
      ValueDesc* it = nullptr;
      HkList* holder = nullptr;
      int32_t p = 0;
      EXPECT_EQ(qorlistpath(&it, &holder, &p, l, path, false), RC_OK);
      return it != nullptr && it->type == VT_NUMERIC ? static_cast<double*>(it->data)[0] : -999;
    };
    EXPECT_EQ(deepest(a), -1.0);
    EXPECT_EQ(deepest(c), rc == RC_OK ? 9.0 : -1.0);
    release({a, c, path, v});
    return rc;
  }), 2);
  // L[{1 3 3}] and L1 || L2 with names. Item 3, a nested list, is shared
  // and takes no block: the list and item 1's copy can be refused.
  k3 = 0;
  EXPECT_EQ(everyRefusal([&] {
    ValueDesc* a = list("A", {1, 2}, 2, false);
    ValueDesc* idx = matrix("I", 1, 3, {1, 3, 3});
    arm();
    int32_t rc = qorlistsubscript(opOf(OP_SUBSCRIPT, 1, {a, idx}));
    heap_.failAfter = -1;
    release({a, idx});
    return rc;
  }), 2);
  k3 = 0;
  EXPECT_GT(everyRefusal([&] {
    ValueDesc* a = list("A", {1, 2}, 1, true);
    ValueDesc* b = list("B", {3}, 0, false);
    arm();
    int32_t rc = qorlistconcat(opOf(OP_HCAT, 1, {a, b}));
    heap_.failAfter = -1;
    if (rc == RC_OK) {
      EXPECT_EQ(qorlstcount(cs_->slots[0]->handle), 4);
    }
    release({a, b});
    return rc;
  }), 2);
}

TEST_F(ListFaults, InPlaceChangesStopAfterAPrefix) {
  int k3 = 0;
  auto arm = [&] {
    if (g.createAt == 0 && g.duplicateAt == 0 && g.setNameAt == 0) armHeap(++k3);
  };
  // The changed positions of a list whose items were 0: a prefix, and all
  // of them after success.
  auto prefix = [&](ValueDesc* l, int32_t n, int32_t rc, double changed) {
    int32_t j = 0;
    while (j < n && num(l, j) == changed) ++j;
    for (int32_t r = j; r < n; ++r) EXPECT_EQ(num(l, r), 0.0) << "position " << r;
    if (rc == RC_OK) {
      EXPECT_EQ(j, n);
    }
  };
  // LISTSETITEM of a nested list into three positions.
  EXPECT_EQ(everyRefusal([&] {
    ValueDesc* l = list("L", {0, 0, 0}, 0, false);
    ValueDesc* pos = matrix("P", 1, 3, {1, 2, 3});
    ValueDesc* v = list("V", {7}, 2, true);
    arm();
    int32_t rc = qorbilistsetitem(opOf(OP_LISTSETITEM, 0, {l, pos, v}), cs_, OP_LISTSETITEM);
    heap_.failAfter = -1;
    int32_t j = 0;
    auto* hl = static_cast<HkList*>(l->handle);
    while (j < 3 && qorislist(qorlstop<HkLstItemFn>(&wrap_, LST_ITEM)(hl, j, LST_ITEM_PEEK))) ++j;
    for (int32_t r = j; r < 3; ++r) EXPECT_EQ(num(l, r), 0.0);
    if (rc == RC_OK) {
      EXPECT_EQ(j, 3);
    }
    release({l, pos, v});
    return rc;
  }), 0);  // the items share the nested list: nothing to refuse
  // LISTSETITEM of a matrix into three positions of a list that another
  // value shares: the list is made its own first (that copy can be refused
  // too), and the other value keeps every item as it was.
  k3 = 0;
  EXPECT_GT(everyRefusal([&] {
    ValueDesc* other = list("O", {0, 0, 0}, 1, false);
    ValueDesc* l = qorvalnew("L", 1);
    EXPECT_EQ(qorwcopy(other, l), RC_OK);
    ValueDesc* pos = matrix("P", 1, 3, {1, 2, 3});
    ValueDesc* v = matrix("V", 1, 2, {7, 8});
    arm();
    int32_t rc = qorbilistsetitem(opOf(OP_LISTSETITEM, 0, {l, pos, v}), cs_, OP_LISTSETITEM);
    heap_.failAfter = -1;
    prefix(l, 3, rc, 7.0);
    for (int32_t r = 0; r < 3; ++r) EXPECT_EQ(num(other, r), 0.0);
    release({l, other, pos, v});
    return rc;
  }), 4);
  // L[{1 2 3}] = y of one item.
  k3 = 0;
  EXPECT_GT(everyRefusal([&] {
    ValueDesc* l = list("L", {0, 0, 0}, 0, false);
    ValueDesc* pos = matrix("P", 1, 3, {1, 2, 3});
    ValueDesc* y = list("Y", {4}, 0, false);
    arm();
    int32_t rc = qorlistassign(opOf(OP_SUBASSIGN, 0, {l, pos, y}));
    heap_.failAfter = -1;
    prefix(l, 3, rc, 4.0);
    release({l, pos, y});
    return rc;
  }), 2);
  // LISTSETNAME of three items: the names set before a refusal stay.
  EXPECT_GT(everyRefusal([&] {
    ValueDesc* l = list("L", {0, 0, 0}, 0, false);
    ValueDesc* pos = matrix("P", 1, 3, {1, 2, 3});
    ValueDesc* names = text("N", {"x", "y", "z"});
    int32_t rc = qorbilistsetname(opOf(OP_LISTSETNAME, 0, {l, pos, names}), cs_, OP_LISTSETNAME);
    auto* find = qorlstop<HkLstFindNameFn>(&wrap_, LST_FINDNAME);
    auto* hl = static_cast<HkList*>(l->handle);
    int32_t set = (find(hl, "x", 1) == 1) + (find(hl, "y", 1) == 2) + (find(hl, "z", 1) == 3);
    EXPECT_EQ(set, rc == RC_OK ? 3 : g.setNames - 1);
    EXPECT_EQ(static_cast<int32_t>(hl->nameCount), set);
    release({l, pos, names});
    return rc;
  }), 2);
}

// The extension on its own: names by hash with or without case, blank
// names, positions that move, repeated deletions, counts and hints.
TEST_F(ListFaults, TheExtensionKeepsNamesWithTheirItems) {
  HkListIface* x = g.real;
  auto create = qorlstop<HkLstCreateFn>(x, LST_CREATE);
  auto insert = qorlstop<HkLstInsertFn>(x, LST_INSERT);
  auto item = qorlstop<HkLstItemFn>(x, LST_ITEM);
  auto setItem = qorlstop<HkLstSetItemFn>(x, LST_SETITEM);
  auto find = qorlstop<HkLstFindNameFn>(x, LST_FINDNAME);
  auto setName = qorlstop<HkLstSetNameFn>(x, LST_SETNAME);
  auto getNames = qorlstop<HkLstGetNamesFn>(x, LST_GETNAMES);
  auto deleteItems = qorlstop<HkLstDeleteItemsFn>(x, LST_DELETEITEMS);
  auto freeList = qorlstop<HkLstFreeFn>(x, LST_FREE);

  EXPECT_EQ(create(x, 0, 10, LST_MAX_ITEMS + 1, 0, 0, 0), nullptr);
  EXPECT_EQ(create(x, 0, 10, -1, 0, 0, 0), nullptr);
  HkList* l = create(x, 0, int64_t{1} << 60, 0, 0, 0, 0);  // a hint, not a size
  ASSERT_NE(l, nullptr);
  ValueDesc marks[6];
  for (int k = 0; k < 5; ++k) EXPECT_EQ(insert(x, l, k, &marks[k], 0, 0), 0);
  EXPECT_EQ(insert(x, l, 7, &marks[5], 0, 0), LSTRC_BADPOS);
  EXPECT_EQ(l->count, 5);
  EXPECT_EQ(setName(l, 0, "alpha", 5), 0);
  EXPECT_EQ(setName(l, 1, "", 0), 0);  // no name
  EXPECT_EQ(setName(l, 2, "", 0), 0);
  EXPECT_EQ(setName(l, 3, "Beta", 4), 0);
  EXPECT_EQ(l->nameCount, 2u);
  EXPECT_EQ(setName(l, 4, "ALPHA", 5), LSTRC_NAMETAKEN);
  EXPECT_EQ(setName(l, 0, "ALPHA", 5), 0);  // its own name in another case
  EXPECT_EQ(find(l, "alpha", 5), 1);
  EXPECT_EQ(find(l, "BETA", 4), 4);
  EXPECT_EQ(find(l, "", 0), 0);
  // Inserting at the front moves the names with their items.
  EXPECT_EQ(insert(x, l, 0, &marks[5], 0, 0), 0);
  EXPECT_EQ(find(l, "beta", 4), 5);
  EXPECT_EQ(item(l, 4, LST_ITEM_PEEK), &marks[3]);
  // 1.2 and 1.7 are position 1 once; 5 twice is deleted once.
  const double del[] = {1.2, 1.7, 5, 5.9};
  deleteItems(l, del, 4);
  EXPECT_EQ(l->count, 4);
  EXPECT_EQ(item(l, 0, LST_ITEM_PEEK), &marks[0]);
  EXPECT_EQ(find(l, "beta", 4), 0);
  EXPECT_EQ(find(l, "alpha", 4 + 1), 1);
  EXPECT_EQ(l->nameCount, 1u);
  // Every item's name without positions.
  char* text = nullptr;
  uint32_t len = 0;
  int32_t n = 0;
  ASSERT_EQ(getNames(l, nullptr, 0, &heap_, &text, &len, &n), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(text, static_cast<size_t>(n) * len), "ALPHA" + std::string(15, ' '));
  hkHeapFree(&heap_, text);
  // Taking an item out moves the names after it down.
  EXPECT_EQ(setName(l, 3, "last", 4), 0);
  EXPECT_EQ(item(l, 0, LST_ITEM_DETACH), &marks[0]);
  EXPECT_EQ(find(l, "LAST", 4), 3);
  EXPECT_EQ(find(l, "alpha", 5), 0);
  for (int k = 0; k < l->count; ++k) setItem(l, k, nullptr);
  freeList(l);

  // A case-sensitive list tells "a" from "A".
  HkList* c = create(x, 1, 2, 2, 0, 0, 0);
  EXPECT_EQ(setName(c, 0, "a", 1), 0);
  EXPECT_EQ(setName(c, 1, "A", 1), 0);
  EXPECT_EQ(find(c, "A", 1), 2);
  EXPECT_EQ(find(c, "a", 1), 1);
  freeList(c);
}

}  // namespace
