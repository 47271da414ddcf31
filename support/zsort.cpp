#include "support/zsort.h"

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

struct Sorter {
  ZSortCompare* compare;
  const void* data;
  int32_t* links;
  int32_t kept;

  // Merges two sorted duplicate-free lists, `left` holding elements that
  // come earlier in the input; on a tie the element of `left` stays and
  // the one of `right` is dropped.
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

  // Links the ascending run that starts at `from` into a list (an element
  // equal to the one before it is dropped) and returns the position after
  // the run.
  int32_t run(int32_t from, int32_t n) {
    int32_t last = from;
    int32_t j = from + 1;
    for (; j < n; ++j) {
      int32_t c = compare(data, last, data, j);
      if (c > 0) break;
      if (c == 0) {
        links[j] = -1;
        --kept;
      } else {
        links[last] = j;
        last = j;
      }
    }
    links[last] = -1;
    return j;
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
  // The runs are merged as they are found, like the carries of a binary
  // counter: pending[k] holds 2^k consecutive runs merged, and always comes
  // earlier in the input than what is merged into it.
  int32_t pending[32];
  uint32_t runs = 0;
  for (int32_t from = 0; from < n;) {
    int32_t list = from;
    from = s.run(from, n);
    int32_t level = 0;
    for (uint32_t bits = runs; (bits & 1u) != 0; bits >>= 1, ++level) list = s.merge(pending[level], list);
    pending[level] = list;
    ++runs;
  }
  int32_t list = -1;
  int32_t level = 0;
  for (uint32_t bits = runs; bits != 0; bits >>= 1, ++level) {
    if ((bits & 1u) != 0) list = list < 0 ? pending[level] : s.merge(pending[level], list);
  }
  *head = list;
  return s.kept;
}
