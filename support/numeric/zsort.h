// Sorting with duplicates dropped, and the missing-aware compare of doubles.
#pragma once

#include <bit>
#include <cstdint>

#include "support/zattn.h"

// Compares element i of a with element j of b: -1, 0 or 1.
using ZSortCompare = int32_t(const void* a, int32_t i, const void* b, int32_t j);

// Compares the doubles a[i] and b[j]. A missing value (all exponent bits
// set: every NaN and both infinities) is below every non-missing one, and
// two missing values are equal.
int32_t zmisscmp(const void* a, int32_t i, const void* b, int32_t j);

// zmisscmp's order as unsigned integers: every missing value is 0, below
// the key of every number; -0 and +0 share one key; otherwise keys order
// as their numbers do. Two doubles compare equal under zmisscmp exactly
// when their keys are equal.
inline uint64_t zmisskey(double x) {
  uint64_t u = std::bit_cast<uint64_t>(x);
  if ((u & 0x7FF0000000000000ull) == 0x7FF0000000000000ull) return 0;
  if ((u << 1) == 0) u = 0;  // -0 as +0
  return (u >> 63) != 0 ? ~u : (u | 0x8000000000000000ull);
}

// Sorts the n elements of data (compared as compare(data, i, data, j)) into
// a list of their distinct values in ascending order: *head is the position
// of the smallest, links[p] the position after p, -1 ends the list. Of equal
// elements only the first in the input is listed (a dropped position's link
// is -1). links holds n entries. Returns the number of distinct elements;
// n <= 0 gives head -1 and 0. No allocation; stable. A natural merge sort
// of the ascending runs of the input: sorted input costs n - 1 compares,
// input of r runs O(n log r).
int32_t zsortuniq(ZSortCompare* compare, const void* data, int32_t* links, int32_t n,
                  int32_t* head);

// zsortuniq with the compare inlined: compare(i, j) -> -1, 0 or 1 for
// elements i and j of the caller's data. The same merges, so the same list
// and the same compares. same, when not null, receives for every position
// the listed position of its value (itself when it is listed). Polled
// (kPolled), it polls for BREAK and the end signals (zattnstop) between
// its merges and returns -1 when they stopped it (the list is then of no
// use).
template <bool kPolled = false, typename Compare>
int32_t zsortuniqwith(Compare compare, int32_t* links, int32_t n, int32_t* head, int32_t* same = nullptr);

// The aside memory of zsortuniqnum for n elements, in bytes.
inline int64_t zsortuniqnumaside(int32_t n) { return n > 0 ? static_cast<int64_t>(n) * 12 : 0; }

// zsortuniq(&zmisscmp, data, links, n, head) on the keys of zmisskey,
// merged as arrays: the same natural merge sort of ascending runs, each
// merge a sequential pass. The k distinct values end in list order in
// keys[0 .. k) and pos[0 .. k) (their first positions); keys and pos hold
// n entries, aside zsortuniqnumaside(n) bytes, 8-byte aligned. links and
// head, when not null, receive zsortuniq's list and links; same, when not
// null, as zsortuniqwith's. Returns k; polled, -1 when BREAK or an end
// signal stopped it, as zsortuniqwith.
int32_t zsortuniqnum(const double* data, int32_t n, uint64_t* keys, int32_t* pos, void* aside, int32_t* links,
                     int32_t* head, int32_t* same, bool polled = false);

// ---- zsortuniqwith ------------------------------------------------------------------

namespace zsort_detail {

template <typename Compare>
struct ListSorter {
  Compare& compare;
  int32_t* links;
  int32_t* same;
  int32_t kept;
  int64_t compares = 0;  // since the last poll

  void drop(int32_t p, int32_t keeper) {
    links[p] = -1;
    if (same != nullptr) same[p] = keeper;
    --kept;
  }

  // Merges two sorted duplicate-free lists, `left` holding elements that
  // come earlier in the input; on a tie the element of `left` stays and
  // the one of `right` is dropped.
  int32_t merge(int32_t left, int32_t right) {
    int32_t head = -1;
    int32_t* tail = &head;
    while (left >= 0 && right >= 0) {
      ++compares;
      int32_t c = compare(left, right);
      if (c <= 0) {
        *tail = left;
        tail = &links[left];
        if (c == 0) {
          int32_t next = links[right];
          drop(right, left);
          right = next;
        }
        left = links[left];
      } else {
        *tail = right;
        tail = &links[right];
        right = links[right];
      }
    }
    *tail = left >= 0 ? left : right;
    return head;
  }

  // Links the ascending run that starts at `from` into a list (an element
  // equal to the one before it is dropped) and returns the position after
  // the run.
  int32_t run(int32_t from, int32_t n) {
    int32_t last = from;
    int32_t j = from + 1;
    for (; j < n; ++j) {
      ++compares;
      int32_t c = compare(last, j);
      if (c > 0) break;
      if (c == 0) {
        drop(j, last);
      } else {
        links[last] = j;
        last = j;
      }
    }
    links[last] = -1;
    return j;
  }
};

// same[p] is p or an earlier position found equal to p: every chain ends
// at a listed position, and an ascending pass resolves it.
inline void resolveSame(int32_t* same, int32_t n) {
  for (int32_t p = 0; p < n; ++p) same[p] = same[same[p]];
}

}  // namespace zsort_detail

template <bool kPolled, typename Compare>
int32_t zsortuniqwith(Compare compare, int32_t* links, int32_t n, int32_t* head, int32_t* same) {
  if (n <= 0) {
    *head = -1;
    return 0;
  }
  if (same != nullptr) {
    for (int32_t p = 0; p < n; ++p) same[p] = p;
  }
  zsort_detail::ListSorter<Compare> s{compare, links, same, n};
  // The runs are merged as they are found, like the carries of a binary
  // counter: pending[k] holds 2^k consecutive runs merged, and always comes
  // earlier in the input than what is merged into it.
  int32_t pending[32];
  uint32_t runs = 0;
  auto stopped = [&s]() {
    if constexpr (kPolled) {
      const int64_t work = s.compares;
      s.compares = 0;
      return zattnstop(work);
    }
    return false;
  };
  for (int32_t from = 0; from < n;) {
    int32_t list = from;
    from = s.run(from, n);
    int32_t level = 0;
    for (uint32_t bits = runs; (bits & 1u) != 0; bits >>= 1, ++level) list = s.merge(pending[level], list);
    pending[level] = list;
    ++runs;
    if (stopped()) return -1;
  }
  int32_t list = -1;
  int32_t level = 0;
  for (uint32_t bits = runs; bits != 0; bits >>= 1, ++level) {
    if ((bits & 1u) != 0) list = list < 0 ? pending[level] : s.merge(pending[level], list);
    if (stopped()) return -1;
  }
  *head = list;
  if (same != nullptr) zsort_detail::resolveSame(same, n);
  return s.kept;
}
