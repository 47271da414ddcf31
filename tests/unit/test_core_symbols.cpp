// Symbol trees in both name orders, global references, clearing a scope and
// walking a tree.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/step/symbols.h"
#include "protocol/compiled.h"
#include "test_core_fixture.h"

namespace {

// Enters names into symbol trees with get, looks them up with find and reads them back in order
// with walk. Requests carry length-prefixed names, and both helpers check that the symbol returned
// is also the one stored in the request. The tests steer the lookup through shared state:
// foldNames chooses the name order, curScope the tree in use, and globalRoot is set to null to
// start an empty tree. The name order must be chosen before a tree is filled, since a search
// relies on the order used to build it.
class CoreSymbols : public CoreUnit {
 protected:
  // A length-prefixed name.
  static std::string lp(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
  // The length byte is read as unsigned, otherwise a length above 127 would turn negative and then
  // into a huge size.
  static std::string nameOf(const ValueDesc* v) { return std::string(v->name + 1, static_cast<uint8_t>(v->name[0])); }

  ValueDesc* get(const std::string& name) {
    std::string n = lp(name);
    SymRequest req{n.c_str(), nullptr};
    ValueDesc* v = qorsymget(&req);
    EXPECT_EQ(req.value, v);
    return v;
  }
  ValueDesc* find(const std::string& name) {
    std::string n = lp(name);
    // The value starts as a pointer that is not null, so a miss passes the check below only if
    // qorsymfind itself writes null.
    SymRequest req{n.c_str(), reinterpret_cast<ValueDesc*>(1)};
    ValueDesc* v = qorsymfind(&req);
    EXPECT_EQ(req.value, v);
    return v;
  }
  std::vector<std::string> walk(ValueDesc* root, int32_t maxDepth = SYMITER_DEPTH) {
    std::vector<std::string> out;
    // The iterator carries the position from one call to the next, so it must stay with one root
    // until null ends the walk.
    SymIter it = symiterstart();
    it.maxDepth = maxDepth;
    for (ValueDesc* v = qorsymnext(root, &it); v != nullptr; v = qorsymnext(root, &it)) out.push_back(nameOf(v));
    return out;
  }
};

std::vector<std::string> someNames(int n) {
  std::vector<std::string> names;
  // The fixed seed gives the same names on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
  for (int i = 0; i < n; ++i) {
    std::string s;
    int len = 1 + static_cast<int>(rng() % 9);
    // The size less one leaves out the closing NUL, giving 53 characters. No digit is among them,
    // so the names can all be entered; short ones may repeat, which the test allows for.
    for (int k = 0; k < len; ++k) s += letters[rng() % (sizeof letters - 1)];
    names.push_back(s);
  }
  return names;
}

TEST_F(CoreSymbols, HundredsOfNamesInBothOrders) {
  std::vector<std::string> names = someNames(600);
  // One name is the beginning of the other, which checks that the shorter sorts first.
  names.push_back("ab");
  names.push_back("abc");
  for (int fold : {1, 0}) {
    cs_->foldNames = static_cast<uint8_t>(fold);
    // The old tree is dropped because its nodes were placed in the other order.
    cs_->globalRoot = nullptr;
    auto key = [&](std::string s) {
      if (fold) std::transform(s.begin(), s.end(), s.begin(), ::toupper);
      return s;
    };
    std::set<std::string> distinct;  // by key, in unsigned byte order with shorter first
    for (const std::string& n : names) {
      ValueDesc* v = get(n);
      ASSERT_NE(v, nullptr);
      distinct.insert(key(n));
    }
    std::vector<std::string> seen = walk(cs_->globalRoot);
    // Equal sizes must be certain first: std::equal below reads the set for as many entries as
    // keys has.
    ASSERT_EQ(seen.size(), distinct.size()) << "fold " << fold;
    std::vector<std::string> keys;
    for (const std::string& s : seen) keys.push_back(key(s));
    EXPECT_TRUE(std::equal(keys.begin(), keys.end(), distinct.begin())) << "fold " << fold;
    for (const std::string& n : names) {
      ValueDesc* v = find(n);
      ASSERT_NE(v, nullptr) << n;
      // Compared by key, because under folding "abc" and "ABC" share one symbol and its stored
      // spelling may differ from n.
      EXPECT_EQ(key(nameOf(v)), key(n));
      EXPECT_EQ(get(n), v);  // entering it again finds the same symbol
    }
    EXPECT_EQ(find("notthere_"), nullptr);
  }
}

TEST_F(CoreSymbols, CaseAndReservedNames) {
  cs_->foldNames = 1;
  EXPECT_EQ(get("abc"), get("ABC"));
  cs_->globalRoot = nullptr;
  cs_->foldNames = 0;
  EXPECT_NE(get("abc"), get("ABC"));
  get("ab");
  // Byte order: upper case first; a prefix before the longer name.
  EXPECT_EQ(walk(cs_->globalRoot), (std::vector<std::string>{"ABC", "ab", "abc"}));

  // A digit, "$", "*" or a blank cannot begin a name here; both calls return null, and the count
  // of 3 at the end shows that no node was added.
  for (const char* bad : {"0x", "$a", "*LIT1001", " a"}) {
    EXPECT_EQ(get(bad), nullptr) << bad;
    EXPECT_EQ(find(bad), nullptr) << bad;
  }
  SymRequest none{nullptr, nullptr};
  EXPECT_EQ(qorsymget(&none), nullptr);
  // The length byte is zero, so this is an empty name, refused just like a null one.
  SymRequest empty{"\0", nullptr};
  EXPECT_EQ(qorsymget(&empty), nullptr);
  EXPECT_EQ(walk(cs_->globalRoot).size(), 3u);
}

TEST_F(CoreSymbols, GlobalReferencesOfAModuleScope) {
  ModuleRec m{};
  // From here get enters names into the module's tree, which starts empty.
  cs_->curScope = &m.symRoot;
  ValueDesc* local = get("X");
  ValueDesc* ref = get("G");
  // Set by hand on the local symbol. Nothing global is made until the next get of G, which follows
  // the flag and creates the symbol as the root of the global tree.
  ref->flags |= VF_GLOBALREF;
  EXPECT_EQ(cs_->globalRoot, nullptr);

  // A global reference stands for the global symbol, made when absent.
  ValueDesc* g = get("G");
  ASSERT_NE(g, ref);
  EXPECT_EQ(cs_->globalRoot, g);
  EXPECT_EQ(find("G"), g);
  EXPECT_EQ(find("X"), local);

  std::string name = "\1G";
  SymRequest req{name.c_str(), nullptr};
  // With no module given the current scope is searched, and with one given that module's tree.
  // This is why the null request gives 0 once curScope is the global tree.
  EXPECT_EQ(qorsymisglobal(&req, nullptr), 1);
  EXPECT_EQ(qorsymisglobal(&req, &m), 1);
  cs_->curScope = &cs_->globalRoot;
  EXPECT_EQ(qorsymisglobal(&req, nullptr), 0);  // the global tree itself
  name = "\1X";
  // Assigning to the string may move its buffer, so the pointer is taken again.
  req.name = name.c_str();
  EXPECT_EQ(qorsymisglobal(&req, &m), 0);
}

TEST_F(CoreSymbols, ClearAllAndTheWalkReachEveryNodeOfADeepTree) {
  // A chain of 40 left children: deeper than any stack of 29 entries.
  std::vector<ValueDesc*> chain;
  for (int i = 0; i < 40; ++i) {
    char n[8];
    // Names run downwards, S39 at the root and S00 at the deepest left node, so the linked chain
    // is in proper order and the walk must descend 40 levels for its first name.
    std::snprintf(n, sizeof n, "S%02d", 39 - i);
    ValueDesc* v = matrix(n, 1, 1, {double(i)});
    if (!chain.empty()) chain.back()->left = v;
    chain.push_back(v);
  }
  cs_->globalRoot = chain.front();
  std::vector<std::string> seen = walk(cs_->globalRoot);
  ASSERT_EQ(seen.size(), 40u);
  EXPECT_EQ(seen.front(), "S00");
  EXPECT_EQ(seen.back(), "S39");
  // Marks the end of the log so far, so that the message searched for below can only come from the
  // shallow walk.
  std::string before = log();
  EXPECT_TRUE(walk(cs_->globalRoot, 29).size() < 40u);  // a shallow iterator ends early...
  EXPECT_NE(log().find("179-92", before.size()), std::string::npos) << log();  // ...and says so

  // One live block for each matrix. Clearing releases these blocks but keeps the nodes, so the
  // same tree can still be walked afterwards.
  EXPECT_EQ(heap_.live.size(), 40u);
  cs_->traceOn = 1;
  qorsymclearall();
  EXPECT_TRUE(heap_.live.empty());
  for (ValueDesc* v : chain) EXPECT_EQ(v->type, VT_UNDEFINED);
  // With the trace on, each symbol's heading comes first, in name order.
  std::string text = out() + log();
  size_t a = text.find("S00");
  size_t b = text.find("S39");
  ASSERT_NE(a, std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_EQ(walk(cs_->globalRoot).size(), 40u);  // the symbols stay

  EXPECT_EQ(walk(nullptr).size(), 0u);
}

}  // namespace
