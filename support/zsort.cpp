#include "support/zsort.h"

#include "support/zattn.h"
#include "support/zmissing.h"

int32_t zmisscmp(const void* a, int32_t i, const void* b, int32_t j) {
  double x = static_cast<const double*>(a)[i];
  double y = static_cast<const double*>(b)[j];
  bool mx = zismissing(x);
  bool my = zismissing(y);
  if (mx || my) return mx == my ? 0 : (mx ? -1 : 1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

namespace {

// Nodes of at least this many elements poll in the polled sort.
constexpr int32_t kPollFrom = 4096;

struct Sorter {
  ZSortCompare* compare;
  const void* data;
  int32_t* links;
  int32_t kept;
  bool stopped = false;

  // Merges two sorted duplicate-free lists; on a tie the element of `left`
  // (earlier in the input) stays and the one of `right` is dropped.
  int32_t merge(int32_t left, int32_t right) {
    int32_t head = -1;
    int32_t* tail = &head;
    while (left >= 0 && right >= 0) {
      int32_t c = compare(data, left, data, right);
      if (c <= 0) {
        *tail = left;
        tail = &links[left];
        left = links[left];
        if (c == 0) {
          int32_t next = links[right];
          links[right] = -1;
          right = next;
          --kept;
        }
      } else {
        *tail = right;
        tail = &links[right];
        right = links[right];
      }
    }
    *tail = left >= 0 ? left : right;
    return head;
  }

  // Sorts positions lo..hi-1 and returns the head of their list. Polled,
  // the nodes of kPollFrom elements or more poll; once a poll stopped it,
  // the rest runs out without comparing.
  template <bool kPolled>
  int32_t sort(int32_t lo, int32_t hi) {
    if constexpr (kPolled) {
      if (hi - lo < kPollFrom) return sort<false>(lo, hi);
      if (stopped || (stopped = zattnstop(hi - lo))) {
        links[lo] = -1;
        return lo;
      }
    }
    if (hi - lo == 1) {
      links[lo] = -1;
      return lo;
    }
    int32_t mid = lo + (hi - lo) / 2;
    int32_t left = sort<kPolled>(lo, mid);
    int32_t right = sort<kPolled>(mid, hi);
    return merge(left, right);
  }
};

}  // namespace

int32_t zsortuniq(ZSortCompare* compare, const void* data, int32_t* links, int32_t n,
                  int32_t* head) {
  if (n <= 0) {
    *head = -1;
    return 0;
  }
  Sorter s{compare, data, links, n};
  *head = s.sort<false>(0, n);
  return s.kept;
}

int32_t zsortuniqpolled(ZSortCompare* compare, const void* data, int32_t* links, int32_t n,
                        int32_t* head) {
  *head = -1;
  if (n <= 0) return 0;
  Sorter s{compare, data, links, n};
  *head = s.sort<true>(0, n);
  return s.stopped ? -1 : s.kept;
}
