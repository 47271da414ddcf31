// Height-balanced (AVL) binary search trees over caller-owned nodes.
//
// A node is any record whose first words are the ZTreeNode fields: the
// symbol descriptors are such records. The key lies in the node at a key
// offset given to every call, and the root is a cell holding the root node
// (null for an empty tree). The trees never allocate.
#pragma once

#include <cstdint>

struct ZTreeNode {
  void* left;
  void* right;
  int16_t balance;  // -1 left-heavy, 0, +1 right-heavy
};

// Compares the keys of nodes a and b: negative, zero or positive.
using ZTreeCompare = int32_t(const void* a, const void* b, int32_t keylen, int32_t keyoff);

// Key orders used without a compare routine:
//   keylen > 0: keylen unsigned bytes at keyoff;
//   keylen < 0: the doubles at keyoff (equal when neither is smaller);
//   keylen = 0: not valid (the call returns null).

// Inserts node unless a node with an equal key is present. Returns node when
// inserted, the node holding the equal key when there is one, and null after
// an inconsistent compare (reported as the diagnostic "ztrebld: invalid
// compare").
void* ztrebld(void** root, void* node, int32_t keylen, int32_t keyoff, ZTreeCompare* compare);

// The node whose key equals that of the record `key`, or null.
void* ztrefind(void* const* root, const void* key, int32_t keylen, int32_t keyoff,
               ZTreeCompare* compare);

// Typed forms for node records of one type.
template <typename T>
inline T* ztrebld(T** root, T* node, int32_t keylen, int32_t keyoff, ZTreeCompare* compare) {
  return static_cast<T*>(
      ztrebld(reinterpret_cast<void**>(root), static_cast<void*>(node), keylen, keyoff, compare));
}

template <typename T>
inline T* ztrefind(T* const* root, const void* key, int32_t keylen, int32_t keyoff,
                   ZTreeCompare* compare) {
  return static_cast<T*>(
      ztrefind(reinterpret_cast<void* const*>(root), key, keylen, keyoff, compare));
}
