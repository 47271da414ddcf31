// The row order of tblSort: one stable pass per key, from the last key to
// the first, so that earlier keys decide and ties keep their order.
// Numeric keys go through a radix sort of an order-preserving 64-bit image
// of each value (missing values, whose exponent bits are all set, equal to
// each other and below every number; -0 equal to 0); text keys through a
// stable merge sort by unsigned bytes, the shorter value padded with blanks.
#include <algorithm>
#include <cstring>
#include <vector>

#include "host/hksupervisor.h"
#include "platform/extensions/tables/table_store.h"

namespace {

uint64_t orderImage(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  if ((b & 0x7FF0000000000000ull) == 0x7FF0000000000000ull) return 0;
  if (x == 0) b = 0;
  return (b & 0x8000000000000000ull) != 0 ? ~b : b | 0x8000000000000000ull;
}

// Stable LSD radix sort of `perm` by key[perm[i]], 16 bits a pass; a pass
// whose digit is the same for every row is skipped.
void radixPass(std::vector<uint32_t>& perm, const std::vector<uint64_t>& key) {
  const size_t n = perm.size();
  std::vector<uint32_t> tmp(n);
  std::vector<uint32_t> count(65536);
  for (int shift = 0; shift < 64; shift += 16) {
    std::fill(count.begin(), count.end(), 0);
    for (size_t i = 0; i < n; ++i) ++count[(key[perm[i]] >> shift) & 0xFFFF];
    if (n == 0 || count[(key[perm[0]] >> shift) & 0xFFFF] == n) continue;
    uint32_t sum = 0;
    for (uint32_t& c : count) {
      uint32_t k = c;
      c = sum;
      sum += k;
    }
    for (size_t i = 0; i < n; ++i) tmp[count[(key[perm[i]] >> shift) & 0xFFFF]++] = perm[i];
    perm.swap(tmp);
  }
}

// -1, 0 or 1: a before, equal to or after b, blank-padded.
int textOrder(const std::string& a, const std::string& b) {
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : ' ');
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : ' ');
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

template <typename T>
void gather(std::vector<T>& v, const std::vector<uint32_t>& perm) {
  std::vector<T> out;
  out.reserve(perm.size());
  for (uint32_t i : perm) out.push_back(std::move(v[i]));
  v.swap(out);
}

}  // namespace

int32_t hkTblSortRows(TblTable* t, const HkTableSortRequest* r) {
  const int64_t n = t->rows;
  if (n > static_cast<int64_t>(UINT32_MAX)) return HK_TBL_BAD_SORT;
  if (n < 2) return HK_OK;
  std::vector<uint32_t> perm(static_cast<size_t>(n));
  for (size_t i = 0; i < perm.size(); ++i) perm[i] = static_cast<uint32_t>(i);
  for (uint64_t k = r->keyCount; k-- > 0;) {
    const TblColumn& c = t->columns[r->keys[k]];
    const bool asc = r->ascending[k] != 0;
    if (c.type == HK_TBL_NUMERIC) {
      std::vector<uint64_t> key(static_cast<size_t>(n));
      for (size_t i = 0; i < key.size(); ++i) {
        const uint64_t img = orderImage(c.numbers[i]);
        key[i] = asc ? img : ~img;
      }
      radixPass(perm, key);
    } else {
      const std::vector<std::string>& s = c.texts;
      std::stable_sort(perm.begin(), perm.end(), [&](uint32_t a, uint32_t b) {
        const int o = textOrder(s[a], s[b]);
        return asc ? o < 0 : o > 0;
      });
    }
  }
  for (TblColumn& c : t->columns) {
    if (c.type == HK_TBL_NUMERIC) {
      c.numbers.resize(static_cast<size_t>(n));
      gather(c.numbers, perm);
    } else {
      c.texts.resize(static_cast<size_t>(n));
      gather(c.texts, perm);
    }
  }
  return HK_OK;
}
