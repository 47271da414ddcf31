// The stable sort of the engine's passes (the sort service, index builds),
// which BREAK and the end signals can stop: sorted runs that fit the
// caches, then merge passes, polling as they go.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/supervisor/hooks.h"

namespace dspolled {

constexpr size_t kRun = 32768;
constexpr size_t kMergeChunk = 65536;

// Merges the sorted ranges [a, ae) and [b, be) into out, the first range's
// element first among equal ones. False when a poll stopped it. While both
// ranges hold more than a chunk's worth, a chunk runs without end tests.
template <typename Less>
bool merge(const uint64_t* a, const uint64_t* ae, const uint64_t* b, const uint64_t* be, uint64_t* out,
           const Less& less) {
  for (;;) {
    size_t m = std::min(static_cast<size_t>(ae - a), static_cast<size_t>(be - b));
    if (m < 64) break;
    if (m > kMergeChunk) m = kMergeChunk;
    for (size_t k = 0; k < m; ++k) *out++ = less(*b, *a) ? *b++ : *a++;
    if (hkAttnStop(static_cast<int64_t>(m))) return false;
  }
  while (a != ae && b != be) *out++ = less(*b, *a) ? *b++ : *a++;
  out = std::copy(a, ae, out);
  std::copy(b, be, out);
  return true;
}

}  // namespace dspolled

// Sorts v stably by less. False when BREAK or an end signal stopped it (v
// is then in no particular order). A pass that must not stop (a commit's)
// sorts unpolled.
template <typename Less>
bool dsStableSortPolled(std::vector<uint64_t>& v, const Less& less, bool polled = true) {
  if (!polled) {
    std::stable_sort(v.begin(), v.end(), less);
    return true;
  }
  const size_t n = v.size();
  for (size_t lo = 0; lo < n; lo += dspolled::kRun) {
    size_t hi = std::min(n, lo + dspolled::kRun);
    std::stable_sort(v.begin() + static_cast<std::ptrdiff_t>(lo), v.begin() + static_cast<std::ptrdiff_t>(hi), less);
    if (hkAttnStop(static_cast<int64_t>(hi - lo) * 12)) return false;
  }
  if (n <= dspolled::kRun) return true;
  std::vector<uint64_t> other(n);
  uint64_t* src = v.data();
  uint64_t* dst = other.data();
  for (size_t width = dspolled::kRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      if (!dspolled::merge(src + lo, src + mid, src + mid, src + hi, dst + lo, less)) return false;
    }
    std::swap(src, dst);
  }
  if (src != v.data()) v.swap(other);
  return true;
}
