#include "core/builtins/rank_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "protocol/value.h"
#include "support/zattn.h"

namespace {

// The double 2.842170943040402e-14 (bits 0x3D20000000000002): the relative
// distance within which two values of a column count as tied.
constexpr double kTieTolerance = std::bit_cast<double>(0x3D20000000000002ull);

// An order-preserving 32-bit image of a float: negative values have every
// bit flipped, others only the sign bit.
uint32_t floatOrderBits(float f) {
  uint32_t b = std::bit_cast<uint32_t>(f);
  return (b & 0x80000000u) != 0 ? ~b : b | 0x80000000u;
}

// The single-precision sort key of a value, clamped to +-1e38 first.
float sortKey(double v) {
  if (v > 1e38) v = 1e38;
  if (v < -1e38) v = -1e38;
  return static_cast<float>(v);
}

uint32_t posOf(uint64_t entry) { return static_cast<uint32_t>(entry); }

// Below this many entries a comparison sort is as quick as the radix passes.
constexpr int64_t kRadixFrom = 4096;

// Stable radix sort of the entries by their upper 32 bits, in three passes
// of 11, 11 and 10 bits; entries in position order stay so within a key.
// A pass whose digit is the same in every entry is skipped. False when
// BREAK or an end signal stopped it.
bool radixByKey(uint64_t* a, uint64_t* tmp, int64_t m) {
  static constexpr int kShift[3] = {32, 43, 54};
  static constexpr int kBits[3] = {11, 11, 10};
  static_assert(sizeof(int64_t) * 2048 * 3 <= 65536);
  int64_t count[3][2048] = {};
  int64_t (*counts)[2048] = count;
  bool counted = zattnrange(0, m, [a, counts](int64_t i) {
    uint64_t e = a[i];
    for (int p = 0; p < 3; ++p) ++counts[p][(e >> kShift[p]) & ((1u << kBits[p]) - 1)];
  });
  if (!counted) return false;
  uint64_t* from = a;
  uint64_t* to = tmp;
  for (int p = 0; p < 3; ++p) {
    int64_t* c = count[p];
    int buckets = 1 << kBits[p];
    bool trivial = false;
    int64_t sum = 0;
    for (int b = 0; b < buckets; ++b) {
      if (c[b] == m) trivial = true;
      int64_t k = c[b];
      c[b] = sum;
      sum += k;
    }
    if (trivial) continue;
    uint64_t mask = (1u << kBits[p]) - 1;
    const int shift = kShift[p];
    bool moved = zattnrange(0, m, [from, to, c, shift, mask](int64_t i) {
      uint64_t e = from[i];
      to[c[(e >> shift) & mask]++] = e;
    });
    if (!moved) return false;
    std::swap(from, to);
  }
  if (from != a) std::memcpy(a, from, static_cast<size_t>(m) * sizeof(uint64_t));
  return true;
}

// Midranks of one column over the rows whose other column has a value.
void midranks(const double* col, const double* other, const int32_t* order, int64_t m, double* rank) {
  if (m < 1) return;
  int64_t q = m / 10;
  double scale = std::max(std::fabs(col[order[q]]), std::fabs(col[order[m - q - 1]]));
  int64_t b = 0;
  int64_t i = 0;
  while (i < m) {
    int64_t j = i;
    while (j + 1 < m) {
      double next = col[order[j + 1]];
      if (!(next - col[order[j]] <= std::max(scale, std::fabs(next)) * kTieTolerance)) break;
      ++j;
    }
    int64_t a = 0;
    for (int64_t t = i; t <= j; ++t) {
      if (!zismissing(other[order[t]])) ++a;
    }
    double mid = static_cast<double>(b) + static_cast<double>(a + 1) / 2.0;
    for (int64_t t = i; t <= j; ++t) {
      if (!zismissing(other[order[t]])) rank[order[t]] = mid;
    }
    b += a;
    i = j + 1;
  }
}

}  // namespace

int64_t qorrankorder(const double* data, int64_t n, uint64_t* work, int32_t skipMissing,
                     uint64_t* scratch) {
  // Entries: the key's order bits above, the position below; sorting them
  // orders by (key, position). Equal keys may hide different values (the
  // key has single precision), so each run of equal keys is put in order of
  // (value, position) afterwards.
  int64_t m = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (skipMissing != 0 && zismissing(data[i])) continue;
    work[m++] = static_cast<uint64_t>(floatOrderBits(sortKey(data[i]))) << 32 | static_cast<uint32_t>(i);
  }
  if (scratch != nullptr && m >= kRadixFrom) {
    if (!radixByKey(work, scratch, m)) return -1;
  } else {
    std::sort(work, work + m);
  }
  for (int64_t i = 0; i < m;) {
    if (zattnstop()) return -1;
    int64_t j = i + 1;
    uint64_t key = work[i] >> 32;
    while (j < m && work[j] >> 32 == key) ++j;
    if (j - i > 1) {
      std::sort(work + i, work + j, [data](uint64_t a, uint64_t b) {
        double x = data[posOf(a)];
        double y = data[posOf(b)];
        return x < y || (!(y < x) && posOf(a) < posOf(b));
      });
    }
    i = j;
  }
  auto* pos = reinterpret_cast<uint32_t*>(work);
  for (int64_t i = 0; i < m; ++i) pos[i] = posOf(work[i]);
  return m;
}

int64_t qorsortidx(const double* data, int64_t n, int32_t* out, int32_t skipMissing) {
  int64_t m = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (skipMissing != 0 && zismissing(data[i])) continue;
    out[m++] = static_cast<int32_t>(i);
  }
  std::stable_sort(out, out + m, [data](int32_t a, int32_t b) { return data[a] < data[b]; });
  return m;
}

int64_t qorbivrank(const double* c1, const double* c2, double* r, double* s, double* q, int64_t n,
                   int32_t* iwork) {
  int32_t* p1 = iwork;
  int32_t* p2 = iwork + n;
  int32_t* list = iwork + 2 * n;
  int32_t* tree = iwork + 3 * n;
  std::fill(r, r + n, 0.0);
  std::fill(s, s + n, 0.0);
  std::fill(q, q + n, 0.0);
  int64_t m1 = qorsortidx(c1, n, p1, 1);
  int64_t m2 = qorsortidx(c2, n, p2, 1);
  midranks(c1, c2, p1, m1, r);
  midranks(c2, c1, p2, m2, s);
  // The complete rows in order of (R, S).
  int64_t m = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (r[i] > 0.0 && s[i] > 0.0) list[m++] = static_cast<int32_t>(i);
  }
  std::sort(list, list + m, [r, s](int32_t a, int32_t b) { return r[a] < r[b] || (r[a] == r[b] && s[a] < s[b]); });
  // Each distinct S of a complete row gets a slot of a counting tree (the
  // distinct values are gathered in q for the moment); p1 is free now and
  // keeps every row's slot.
  int64_t slots = 0;
  for (int64_t t = 0; t < m2; ++t) {
    double v = s[p2[t]];
    if (v <= 0.0) continue;
    if (slots == 0 || q[slots - 1] != v) q[slots++] = v;
  }
  int32_t* slotOfRow = p1;
  for (int64_t t = 0; t < m; ++t) {
    slotOfRow[list[t]] = static_cast<int32_t>(std::lower_bound(q, q + slots, s[list[t]]) - q + 1);
  }
  std::fill(q, q + n, 0.0);
  // tree counts the rows of the R groups done so far by S slot.
  std::fill(tree, tree + n, 0);
  auto countUpTo = [&](int64_t k) {
    int64_t c = 0;
    for (; k > 0; k -= k & -k) c += tree[k - 1];
    return c;
  };
  auto add = [&](int64_t k) {
    for (; k <= slots; k += k & -k) tree[k - 1] += 1;
  };
  for (int64_t g = 0; g < m;) {
    int64_t h = g;
    while (h < m && r[list[h]] == r[list[g]]) ++h;
    // Within the group rows are in ascending S: runs of equal S.
    for (int64_t a = g; a < h;) {
      int64_t b = a;
      while (b < h && s[list[b]] == s[list[a]]) ++b;
      int64_t k = slotOfRow[list[a]];
      double below = static_cast<double>(countUpTo(k - 1));
      double level = static_cast<double>(countUpTo(k) - countUpTo(k - 1));
      double groupBelow = static_cast<double>(a - g);
      double same = static_cast<double>(b - a - 1);
      double value = 1.0 + below + 0.5 * (level + groupBelow) + 0.25 * same;
      for (int64_t t = a; t < b; ++t) q[list[t]] = value;
      a = b;
    }
    for (int64_t t = g; t < h; ++t) add(slotOfRow[list[t]]);
    g = h;
  }
  return m;
}
