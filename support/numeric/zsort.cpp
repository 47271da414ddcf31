#include "support/numeric/zsort.h"

#include <cstring>

#include "support/numeric/zmissing.h"

int32_t zmisscmp(const void* a, int32_t i, const void* b, int32_t j) {
  double x = static_cast<const double*>(a)[i];
  double y = static_cast<const double*>(b)[j];
  bool mx = zismissing(x);
  bool my = zismissing(y);
  if (mx || my) return mx == my ? 0 : (mx ? -1 : 1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t zsortuniq(ZSortCompare* compare, const void* data, int32_t* links, int32_t n,
                  int32_t* head) {
  return zsortuniqwith([compare, data](int32_t i, int32_t j) { return compare(data, i, data, j); }, links,
                       n, head);
}

namespace {

// The runs of zsortuniqnum as arrays: keys[0 .. end) holds the merged and
// pending runs side by side, each ascending without repeats, pos[] their
// positions; the left run of a merge is copied aside first.
template <bool kSame, bool kPolled>
struct KeySorter {
  uint64_t* keys;
  int32_t* pos;
  uint64_t* asideKeys;
  int32_t* asidePos;
  int32_t* same;

  // Merges the runs [a, b) and [b, e), the first from earlier in the input,
  // into [a, result): on a tie the first run's element stays.
  int32_t merge(int32_t a, int32_t b, int32_t e) {
    const int32_t nl = b - a;
    std::memcpy(asideKeys, keys + a, static_cast<size_t>(nl) * sizeof(uint64_t));
    std::memcpy(asidePos, pos + a, static_cast<size_t>(nl) * sizeof(int32_t));
    int32_t i = 0;
    int32_t j = b;
    int32_t o = a;
    // o never passes j: what is written has been read.
    while (i < nl && j < e) {
      const uint64_t x = asideKeys[i];
      const uint64_t y = keys[j];
      const int32_t px = asidePos[i];
      const int32_t py = pos[j];
      const bool left = x <= y;
      const bool tie = x == y;
      if constexpr (kSame) {
        if (tie) same[py] = px;
      }
      keys[o] = left ? x : y;
      pos[o] = left ? px : py;
      ++o;
      i += left ? 1 : 0;
      j += (!left || tie) ? 1 : 0;
    }
    if (i < nl) {
      std::memcpy(keys + o, asideKeys + i, static_cast<size_t>(nl - i) * sizeof(uint64_t));
      std::memcpy(pos + o, asidePos + i, static_cast<size_t>(nl - i) * sizeof(int32_t));
      return o + (nl - i);
    }
    if (o != j) {
      std::memmove(keys + o, keys + j, static_cast<size_t>(e - j) * sizeof(uint64_t));
      std::memmove(pos + o, pos + j, static_cast<size_t>(e - j) * sizeof(int32_t));
    }
    return o + (e - j);
  }

  int32_t sort(const double* data, int32_t n) {
    // As in zsortuniqwith: runs merged like the carries of a binary counter,
    // pending[k] the start of 2^k runs merged, earlier than what follows it.
    int32_t pending[32];
    uint32_t runs = 0;
    int32_t end = 0;
    int32_t start = 0;
    // The elements read and merged since the last poll.
    int64_t work = 0;
    auto stopped = [&work]() {
      if constexpr (kPolled) {
        const int64_t w = work;
        work = 0;
        return zattnstop(w);
      }
      return false;
    };
    auto close = [&]() {
      int32_t level = 0;
      for (uint32_t bits = runs; (bits & 1u) != 0; bits >>= 1, ++level) {
        work += end - pending[level];
        end = merge(pending[level], start, end);
        start = pending[level];
      }
      pending[level] = start;
      ++runs;
    };
    for (int32_t i = 0; i < n; ++i) {
      if constexpr (kPolled) ++work;
      const uint64_t k = zmisskey(data[i]);
      if (end > start) {
        const uint64_t last = keys[end - 1];
        if (k == last) {
          if constexpr (kSame) same[i] = pos[end - 1];
          continue;
        }
        if (k < last) {
          close();
          if (stopped()) return -1;
          start = end;
        }
      }
      if constexpr (kSame) same[i] = i;
      keys[end] = k;
      pos[end] = i;
      ++end;
    }
    close();
    int32_t list = -1;
    int32_t level = 0;
    for (uint32_t bits = runs; bits != 0; bits >>= 1, ++level) {
      if ((bits & 1u) == 0) continue;
      if (list >= 0) {
        work += end - pending[level];
        end = merge(pending[level], list, end);
        if (stopped()) return -1;
      }
      list = pending[level];
    }
    if constexpr (kSame) zsort_detail::resolveSame(same, n);
    return end;
  }
};

}  // namespace

int32_t zsortuniqnum(const double* data, int32_t n, uint64_t* keys, int32_t* pos, void* aside, int32_t* links,
                     int32_t* head, int32_t* same, bool polled) {
  if (n <= 0) {
    if (head != nullptr) *head = -1;
    return 0;
  }
  auto* asideKeys = static_cast<uint64_t*>(aside);
  auto* asidePos = reinterpret_cast<int32_t*>(asideKeys + n);
  int32_t k = 0;
  if (polled) {
    k = same != nullptr ? KeySorter<true, true>{keys, pos, asideKeys, asidePos, same}.sort(data, n)
                        : KeySorter<false, true>{keys, pos, asideKeys, asidePos, nullptr}.sort(data, n);
    if (k < 0) return -1;
  } else {
    k = same != nullptr ? KeySorter<true, false>{keys, pos, asideKeys, asidePos, same}.sort(data, n)
                        : KeySorter<false, false>{keys, pos, asideKeys, asidePos, nullptr}.sort(data, n);
  }
  if (links != nullptr) {
    for (int32_t p = 0; p < n; ++p) links[p] = -1;
    for (int32_t t = 0; t + 1 < k; ++t) links[pos[t]] = pos[t + 1];
    *head = pos[0];
  }
  return k;
}
