// Inputs of the kernel benchmarks: the runner's formula v(k) = mod(k*7919,
// 1000003)/1000003, k = first, first + 1, ..., so that the kernels see the
// same numbers as the whole-program workloads.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<double> uniformInputs(int64_t n, int64_t first = 1) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) v[k] = static_cast<double>(((first + k) * 7919) % 1000003) / 1000003.0;
  return v;
}

// uniform + n*I, n x n, row by row.
inline std::vector<double> diagonalHeavy(int32_t n) {
  std::vector<double> a = uniformInputs(static_cast<int64_t>(n) * n);
  for (int32_t i = 0; i < n; ++i) a[static_cast<size_t>(i) * n + i] += n;
  return a;
}
