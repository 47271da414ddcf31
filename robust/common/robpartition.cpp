// The random partition into subdatasets and its generators.
#include "robust/common/robpartition.h"

#include <cmath>

#include "support/numeric/zrandom.h"

// With sz = 300, n = 1000 gives 333, 334, 333 and n = 1303 gives 325, 326, 326, 326. The products
// are formed in 64 bits so that a large sz cannot overflow them.
void zrobsubsizes(int32_t n, int32_t g, int32_t sz, int32_t* out) {
  int32_t rule[4] = {sz, sz, sz, sz};
  if (n < 3 * static_cast<int64_t>(sz)) {
    rule[0] = n / 2;
    rule[1] = n - n / 2;
  } else if (n < 4 * static_cast<int64_t>(sz)) {
    const int32_t q = n / 3;
    rule[0] = q;
    rule[1] = n % 3 == 0 ? q : q + 1;
    rule[2] = n % 3 == 0 ? q : n - (2 * q + 1);
  } else if (n < 5 * static_cast<int64_t>(sz)) {
    const int32_t q = n / 4;
    if (n % 4 == 0) {
      rule[0] = rule[1] = rule[2] = rule[3] = q;
    } else {
      const int32_t r = (n - (2 * q + 1)) / 2;
      rule[0] = q;
      rule[1] = q + 1;
      rule[2] = r;
      rule[3] = n - (2 * q + 1) - r;
    }
  }
  for (int32_t i = 0; i < g; ++i) out[i] = i < 4 ? rule[i] : sz;
}

int32_t zrobsmallestsub(int32_t g, const int32_t* sizes) {
  int32_t m = sizes[0];
  for (int32_t i = 1; i < g; ++i) m = sizes[i] < m ? sizes[i] : m;
  return m;
}

double zrobnext16(int32_t* seed) {
  *seed = static_cast<int32_t>((static_cast<uint32_t>(*seed) * 5761u + 999u) & 0xFFFFu);
  return *seed / 65536.0;
}

// In the ascending list a[i] - i counts the free values below a[i], so the walk passes entries
// while that count is at most r. With a = {1, 3} and r = 1 it stops at i = 1 and enters 2, the
// second of the free values 0, 2, 4. The arrays need room for count + 1 entries.
int32_t zrobinsertnth(int32_t* a, int32_t count, int32_t r, int32_t* groups, int32_t g) {
  int32_t i = 0;
  while (i < count && a[i] <= r + i) ++i;
  for (int32_t k = count; k > i; --k) {
    a[k] = a[k - 1];
    if (groups != nullptr) groups[k] = groups[k - 1];
  }
  a[i] = r + i;
  if (groups != nullptr) groups[i] = g;
  return i;
}

void zrobpartition(int32_t gen, int32_t n, int32_t g, const int32_t* sizes, int32_t seed, int32_t* rows,
                   int32_t* groups) {
  uint32_t useed = static_cast<uint32_t>(seed);
  int32_t j = 0;
  for (int32_t i = 0; i < g; ++i) {
    for (int32_t t = 0; t < sizes[i]; ++t, ++j) {
      const double u = gen == ROB_GEN_UNIFORM ? zranuni(&useed) : zrobnext16(&seed);
      // n - j rows are still free, so u in [0, 1) gives r from 0 to n - j - 1. This needs sizes
      // that sum to at most n.
      const int32_t r = static_cast<int32_t>(std::floor(u * (n - j)));
      zrobinsertnth(rows, j, r, groups, i);
    }
  }
}
