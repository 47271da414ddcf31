/*
 * Merges sorted linked lists and searches sorted tables. A list is a head position plus a links
 * array in which links[p] is the position after p and a negative value ends the chain. The
 * intersection and difference walk two such lists in step and relink A's in place, leaving B's
 * links untouched. The searches halve a table and return the index found, or a negative number
 * that encodes the insertion point.
 */
#include "setfunc/setlists.h"

#include <cstring>

#include "protocol/value.h"
#include "support/text/zstring.h"

int32_t zsetcmpchar(const void* a, int32_t i, const void* b, int32_t j) {
  const auto* va = static_cast<const ValueDesc*>(a);
  const auto* vb = static_cast<const ValueDesc*>(b);
  auto la = static_cast<int32_t>(va->elemLen);
  auto lb = static_cast<int32_t>(vb->elemLen);
  const char* pa = static_cast<const char*>(va->data) + static_cast<int64_t>(i) * la;
  const char* pb = static_cast<const char*>(vb->data) + static_cast<int64_t>(j) * lb;
  int32_t c = zblankcmp(pa, la, pb, lb);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int32_t zsetlistisect(ZSortCompare* compare, const void* dataA, int32_t* linksA, int32_t headA,
                      const void* dataB, const int32_t* linksB, int32_t headB, int32_t* headOut) {
  int32_t head = -1;
  // tail addresses the link to fill next: head at first, then that of the last kept element.
  // Skipped elements need no unlinking, because the next write to *tail passes over them.
  int32_t* tail = &head;
  int32_t kept = 0;
  int32_t a = headA;
  int32_t b = headB;
  while (a >= 0 && b >= 0) {
    int32_t c = compare(dataA, a, dataB, b);
    if (c == 0) {
      *tail = a;
      tail = &linksA[a];
      ++kept;
      a = linksA[a];
      b = linksB[b];
    } else if (c < 0) {
      a = linksA[a];
    } else {
      b = linksB[b];
    }
  }
  *tail = -1;
  *headOut = head;
  return kept;
}

// Both lists must ascend without duplicates: a match drops one element from each, so with 4, 4 in
// A and a single 4 in B the second 4 would be kept.
int32_t zsetlistdiff(ZSortCompare* compare, const void* dataA, int32_t* linksA, int32_t headA,
                     const void* dataB, const int32_t* linksB, int32_t headB, int32_t* headOut) {
  int32_t head = -1;
  int32_t* tail = &head;
  int32_t kept = 0;
  int32_t a = headA;
  int32_t b = headB;
  while (a >= 0 && b >= 0) {
    int32_t c = compare(dataA, a, dataB, b);
    if (c < 0) {
      *tail = a;
      tail = &linksA[a];
      ++kept;
      a = linksA[a];
    } else if (c == 0) {
      a = linksA[a];
      b = linksB[b];
    } else {
      b = linksB[b];
    }
  }
  // B has ended: the rest of A stays as it is linked.
  *tail = a;
  // These elements are already linked, so they are only counted; if A ended first, the loop does
  // nothing.
  for (; a >= 0; a = linksA[a]) ++kept;
  *headOut = head;
  return kept;
}

int32_t zsetbsearchnum(double x, const double* table, int32_t n) {
  int32_t lo = 0;
  int32_t hi = n - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    double t = table[mid];
    if (t < x) {
      lo = mid + 1;
    } else if (t > x) {
      hi = mid - 1;
    } else {
      return mid;
    }
  }
  // For 25 in 10, 20, 30 the loop ends with lo = 2 and returns -3; the insertion point is -(-3) -
  // 1 = 2. The extra 1 keeps a miss at 0 apart from a hit at 0.
  return -lo - 1;
}

namespace {

int32_t nulLength(const char* p, int32_t limit) {
  return static_cast<int32_t>(strnlen(p, limit > 0 ? static_cast<size_t>(limit) : SIZE_MAX >> 1));
}

}  // namespace

int32_t zsetbsearchstr(const char* key, int32_t keyLen, const char* table, int32_t n,
                       int32_t elemLen, int32_t stride) {
  if (keyLen < 0) keyLen = static_cast<int32_t>(std::strlen(key));
  int32_t lo = 0;
  int32_t hi = n - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    const char* e = table + static_cast<int64_t>(mid) * stride;
    // With a negative elemLen an entry ends at its first NUL, or fills the whole stride when it
    // has none.
    int32_t len = elemLen >= 0 ? elemLen : nulLength(e, stride);
    int32_t c = zblankcmp(e, len, key, keyLen);
    if (c < 0) {
      lo = mid + 1;
    } else if (c > 0) {
      hi = mid - 1;
    } else {
      return mid;
    }
  }
  return -lo - 1;
}

int32_t zsetbsearchmem(const char* key, const char* table, int32_t n, int32_t width) {
  int32_t lo = 0;
  int32_t hi = n - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    // Compares raw bytes without blank padding, so the table must be in memcmp order and key must
    // hold width bytes.
    int c = std::memcmp(table + static_cast<int64_t>(mid) * width, key, static_cast<size_t>(width));
    if (c < 0) {
      lo = mid + 1;
    } else if (c > 0) {
      hi = mid - 1;
    } else {
      return mid;
    }
  }
  return -lo - 1;
}
