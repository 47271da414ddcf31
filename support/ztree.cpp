#include "support/ztree.h"

#include <cstring>

#include "host/hksupervisor.h"

namespace {

// Slot of the host's internal diagnostic line in component HK_DIAG.
constexpr int kDiagSlot = 6;

inline ZTreeNode* tn(void* p) { return static_cast<ZTreeNode*>(p); }

// Link of node p in direction d (-1 left, +1 right).
inline void*& child(void* p, int d) { return d < 0 ? tn(p)->left : tn(p)->right; }

int32_t keyCompare(const void* a, const void* b, int32_t keylen, int32_t keyoff,
                   ZTreeCompare* compare) {
  if (compare != nullptr) return compare(a, b, keylen, keyoff);
  const char* ka = static_cast<const char*>(a) + keyoff;
  const char* kb = static_cast<const char*>(b) + keyoff;
  if (keylen > 0) return std::memcmp(ka, kb, static_cast<size_t>(keylen));
  double x, y;
  std::memcpy(&x, ka, sizeof x);
  std::memcpy(&y, kb, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void reportInvalidCompare() {
  if (zhostblock == nullptr || zhostblock->components == nullptr) return;
  hkCall<HkFormatFn>(HK_DIAG, kDiagSlot, "ztrebld: invalid compare",
                     static_cast<const HkArg*>(nullptr), 0);
}

}  // namespace

void* ztrebld(void** root, void* node, int32_t keylen, int32_t keyoff, ZTreeCompare* compare) {
  if (root == nullptr || node == nullptr || (compare == nullptr && keylen == 0)) return nullptr;
  ZTreeNode* n = tn(node);
  if (*root == nullptr) {
    n->left = n->right = nullptr;
    n->balance = 0;
    *root = node;
    return node;
  }

  // Walk down; A is the last node on the path with a nonzero balance (the
  // root when there is none): the only place a rotation can be needed.
  void* a = *root;
  void* aParent = nullptr;
  void* parent = nullptr;
  for (void* p = *root;;) {
    int32_t c = keyCompare(node, p, keylen, keyoff, compare);
    if (c == 0) return p;
    if (tn(p)->balance != 0) {
      a = p;
      aParent = parent;
    }
    parent = p;
    void*& link = child(p, c < 0 ? -1 : 1);
    if (link == nullptr) {
      n->left = n->right = nullptr;
      n->balance = 0;
      link = node;
      break;
    }
    p = link;
  }

  // Below A every node on the path was balanced and now leans towards the new node.
  int dir = keyCompare(node, a, keylen, keyoff, compare) < 0 ? -1 : 1;
  void* r = child(a, dir);
  for (void* q = r; q != node;) {
    int32_t c = keyCompare(node, q, keylen, keyoff, compare);
    if (c == 0) {
      reportInvalidCompare();
      return nullptr;
    }
    int d = c < 0 ? -1 : 1;
    tn(q)->balance = static_cast<int16_t>(d);
    q = child(q, d);
  }

  int16_t& ab = tn(a)->balance;
  if (ab == 0) {
    ab = static_cast<int16_t>(dir);
    return node;
  }
  if (ab == -dir) {
    ab = 0;
    return node;
  }

  // A leans further to dir: rotate.
  void* top;
  if (tn(r)->balance == dir) {
    child(a, dir) = child(r, -dir);
    child(r, -dir) = a;
    tn(a)->balance = 0;
    tn(r)->balance = 0;
    top = r;
  } else {
    void* p = child(r, -dir);
    child(r, -dir) = child(p, dir);
    child(p, dir) = r;
    child(a, dir) = child(p, -dir);
    child(p, -dir) = a;
    tn(a)->balance = static_cast<int16_t>(tn(p)->balance == dir ? -dir : 0);
    tn(r)->balance = static_cast<int16_t>(tn(p)->balance == -dir ? dir : 0);
    tn(p)->balance = 0;
    top = p;
  }
  if (aParent == nullptr) {
    *root = top;
  } else if (tn(aParent)->left == a) {
    tn(aParent)->left = top;
  } else {
    tn(aParent)->right = top;
  }
  return node;
}

void* ztrefind(void* const* root, const void* key, int32_t keylen, int32_t keyoff,
               ZTreeCompare* compare) {
  if (root == nullptr || key == nullptr || (compare == nullptr && keylen == 0)) return nullptr;
  void* p = *root;
  while (p != nullptr) {
    int32_t c = keyCompare(key, p, keylen, keyoff, compare);
    if (c == 0) return p;
    p = child(p, c < 0 ? -1 : 1);
  }
  return nullptr;
}
