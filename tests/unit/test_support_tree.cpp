// Height-balanced trees with byte keys, double keys and a compare routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/hksupervisor.h"
#include "platform/kernel/components.h"
#include "support/ztree.h"

namespace {

// A node in the shape the trees expect: the links and balance first, then
// the keys; `name` is length-prefixed as the symbol names are.
struct Node {
  Node* left;
  Node* right;
  int16_t balance;
  const uint8_t* name;
  char key[6];
  double value;
};
constexpr int32_t kNameOff = offsetof(Node, name);
constexpr int32_t kBytesOff = offsetof(Node, key);
constexpr int32_t kDoubleOff = offsetof(Node, value);

// Length-prefixed names: the common prefix decides, then the shorter first.
int32_t nameCompare(const void* a, const void* b, int32_t, int32_t keyoff) {
  const uint8_t* x;
  const uint8_t* y;
  std::memcpy(&x, static_cast<const char*>(a) + keyoff, sizeof x);
  std::memcpy(&y, static_cast<const char*>(b) + keyoff, sizeof y);
  int n = std::min(x[0], y[0]);
  int c = std::memcmp(x + 1, y + 1, static_cast<size_t>(n));
  return c != 0 ? c : x[0] - y[0];
}

// Checks order, balance factors and height; returns the height.
int checkTree(const Node* n, const Node* lo, const Node* hi, int32_t keylen, int32_t keyoff,
              ZTreeCompare* cmp, int* count) {
  if (n == nullptr) return 0;
  auto less = [&](const Node* a, const Node* b) {
    if (cmp != nullptr) return cmp(a, b, keylen, keyoff) < 0;
    if (keylen > 0) return std::memcmp(a->key, b->key, static_cast<size_t>(keylen)) < 0;
    return a->value < b->value;
  };
  if (lo != nullptr) {
    EXPECT_TRUE(less(lo, n));
  }
  if (hi != nullptr) {
    EXPECT_TRUE(less(n, hi));
  }
  int hl = checkTree(n->left, lo, n, keylen, keyoff, cmp, count);
  int hr = checkTree(n->right, n, hi, keylen, keyoff, cmp, count);
  EXPECT_EQ(n->balance, hr - hl);
  EXPECT_LE(std::abs(hr - hl), 1);
  ++*count;
  return 1 + std::max(hl, hr);
}

struct KeyKind {
  const char* label;
  int32_t keylen;
  int32_t keyoff;
  ZTreeCompare* cmp;
};

const KeyKind kKinds[] = {
    {"bytes", 6, kBytesOff, nullptr},
    {"doubles", -1, kDoubleOff, nullptr},
    {"routine", 8, kNameOff, &nameCompare},
};

// Fills node i with key k in all three forms; byte keys are big-endian so
// that byte order is numeric order.
void setKey(Node& n, int k, std::vector<std::string>& names) {
  n = Node{};
  for (int b = 0; b < 6; ++b) n.key[5 - b] = static_cast<char>((static_cast<uint64_t>(k) >> (8 * b)) & 0xFF);
  n.value = k * 0.5 - 100.0;
  n.name = reinterpret_cast<const uint8_t*>(names[static_cast<size_t>(k)].data());
}

std::vector<std::string> makeNames(int count) {
  // Names of different lengths sharing prefixes: "K", "KA", "KAA", "KB", ...
  std::vector<std::string> names;
  for (int k = 0; k < count; ++k) {
    std::string s = "K";
    for (int v = k; v > 0; v /= 5) s += static_cast<char>('A' + v % 5);
    names.push_back(std::string(1, static_cast<char>(s.size())) + s);
  }
  return names;
}

TEST(Tree, ThreeAscendingKeysRotate) {
  Node n[3] = {};
  for (int i = 0; i < 3; ++i) n[i].value = i + 1;
  Node* root = nullptr;
  for (Node& x : n) EXPECT_EQ(ztrebld(&root, &x, -1, kDoubleOff, nullptr), &x);
  EXPECT_EQ(root, &n[1]);
  EXPECT_EQ(root->balance, 0);
  EXPECT_EQ(root->left, &n[0]);
  EXPECT_EQ(root->right, &n[2]);
  EXPECT_EQ(n[0].left, nullptr);
  EXPECT_EQ(n[2].right, nullptr);
}

TEST(Tree, InsertFindEachKeyKind) {
  constexpr int kKeys = 600;
  std::vector<std::string> names = makeNames(kKeys * 2);
  for (const KeyKind& kind : kKinds) {
    for (int order = 0; order < 3; ++order) {  // random, ascending, descending
      SCOPED_TRACE(testing::Message() << kind.label << " order " << order);
      std::vector<int> keys(kKeys);
      for (int i = 0; i < kKeys; ++i) keys[static_cast<size_t>(i)] = 2 * i;  // odd keys stay absent
      if (order == 0) std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
      if (order == 2) std::reverse(keys.begin(), keys.end());

      std::vector<Node> nodes(kKeys);
      Node* root = nullptr;
      for (int i = 0; i < kKeys; ++i) {
        setKey(nodes[static_cast<size_t>(i)], keys[static_cast<size_t>(i)], names);
        ASSERT_EQ(ztrebld(&root, &nodes[static_cast<size_t>(i)], kind.keylen, kind.keyoff, kind.cmp),
                  &nodes[static_cast<size_t>(i)]);
        if (i % 97 == 0) {
          int count = 0;
          checkTree(root, nullptr, nullptr, kind.keylen, kind.keyoff, kind.cmp, &count);
          ASSERT_EQ(count, i + 1);
        }
      }
      int count = 0;
      int height = checkTree(root, nullptr, nullptr, kind.keylen, kind.keyoff, kind.cmp, &count);
      EXPECT_EQ(count, kKeys);
      EXPECT_LE(height, 13) << "AVL height bound for 600 nodes";

      // Every key is found at its own node; odd keys are absent.
      for (int k = 0; k < 2 * kKeys; ++k) {
        Node probe;
        setKey(probe, k, names);
        Node* hit = ztrefind(&root, &probe, kind.keylen, kind.keyoff, kind.cmp);
        if (k % 2 == 1) {
          ASSERT_EQ(hit, nullptr) << k;
        } else {
          ASSERT_NE(hit, nullptr) << k;
          ASSERT_EQ(hit->value, probe.value);
        }
      }

      // An equal key returns the node present and changes nothing.
      Node dup;
      setKey(dup, keys[17], names);
      Node* before = root;
      EXPECT_EQ(ztrebld(&root, &dup, kind.keylen, kind.keyoff, kind.cmp), &nodes[17]);
      EXPECT_EQ(root, before);
      count = 0;
      checkTree(root, nullptr, nullptr, kind.keylen, kind.keyoff, kind.cmp, &count);
      EXPECT_EQ(count, kKeys);
    }
  }
}

TEST(Tree, PrefixSortsFirstAndEmptyTree) {
  static const uint8_t ab[] = {2, 'a', 'b'};
  static const uint8_t abc[] = {3, 'a', 'b', 'c'};
  Node x{}, y{};
  x.name = abc;
  y.name = ab;
  Node* root = nullptr;
  EXPECT_EQ(ztrefind(&root, &x, 8, kNameOff, &nameCompare), nullptr);
  ztrebld(&root, &x, 8, kNameOff, &nameCompare);
  ztrebld(&root, &y, 8, kNameOff, &nameCompare);
  EXPECT_EQ(root, &x);
  EXPECT_EQ(root->left, &y);
  // A key length of 0 without a routine is refused.
  Node z{};
  EXPECT_EQ(ztrebld(&root, &z, 0, kBytesOff, nullptr), nullptr);
  EXPECT_EQ(ztrefind(&root, &z, 0, kBytesOff, nullptr), nullptr);
}

void inorder(const Node* n, std::vector<const Node*>& out) {
  if (n == nullptr) return;
  inorder(n->left, out);
  out.push_back(n);
  inorder(n->right, out);
}

TEST(Tree, KeyOrders) {
  // Doubles compare by value across signs; byte keys compare unsigned.
  const double values[4] = {1.0, -2.0, 0.0, -0.5};
  const char bytes[4] = {'\x80', '\x01', '\x7F', '\xFF'};
  Node byValue[4] = {};
  Node byByte[4] = {};
  Node* valueRoot = nullptr;
  Node* byteRoot = nullptr;
  for (int i = 0; i < 4; ++i) {
    byValue[i].value = values[i];
    byByte[i].key[0] = bytes[i];
    ztrebld(&valueRoot, &byValue[i], -1, kDoubleOff, nullptr);
    ztrebld(&byteRoot, &byByte[i], 1, kBytesOff, nullptr);
  }
  std::vector<const Node*> seen;
  inorder(valueRoot, seen);
  EXPECT_EQ(seen, (std::vector<const Node*>{&byValue[1], &byValue[3], &byValue[2], &byValue[0]}));
  seen.clear();
  inorder(byteRoot, seen);
  EXPECT_EQ(seen, (std::vector<const Node*>{&byByte[1], &byByte[2], &byByte[0], &byByte[3]}));
}

std::vector<std::string> diagLines;

int32_t recordDiag(const char* format, const HkArg*, int32_t) {
  diagLines.emplace_back(format);
  return 0;
}

// A compare routine that answers "equal" on its n-th call.
int flakyCalls = 0;
int flakyZeroAt = 0;
int32_t flakyCompare(const void* a, const void* b, int32_t, int32_t) {
  ++flakyCalls;
  if (flakyCalls == flakyZeroAt) return 0;
  double x = static_cast<const Node*>(a)->value;
  double y = static_cast<const Node*>(b)->value;
  return x < y ? -1 : (x > y ? 1 : 0);
}

TEST(Tree, InvalidCompareIsReported) {
  HostBlock* saved = zhostblock;
  zhostblock = hkHostBlock();
  hkSlotSet<HkFormatFn>(HK_DIAG, 6, &recordDiag);
  diagLines.clear();

  Node n[3] = {};
  n[0].value = 10;
  n[1].value = 5;
  n[2].value = 3;
  Node* root = nullptr;
  ztrebld(&root, &n[0], -1, kDoubleOff, nullptr);
  ztrebld(&root, &n[1], -1, kDoubleOff, nullptr);
  // Walk: 3 vs 10, 3 vs 5; then 3 vs 10 for the direction and 3 vs 5 on
  // the path below it, where the routine now claims equality.
  flakyCalls = 0;
  flakyZeroAt = 4;
  EXPECT_EQ(ztrebld(&root, &n[2], -1, kDoubleOff, &flakyCompare), nullptr);
  ASSERT_EQ(diagLines.size(), 1u);
  EXPECT_EQ(diagLines[0], "ztrebld: invalid compare");

  hkSlotSetRaw(HK_DIAG, 6, nullptr);
  zhostblock = saved;
}

}  // namespace
