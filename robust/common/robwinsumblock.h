// The window-sum blocks of one vector width; included by robwinsum.cpp once
// per width, inside that width's target region and namespace, which define
// kLanes (doubles per vector), kChains, kFused and fused(acc, x, one).
//
// A block is kChains vectors of windows: lane l of vector k holds window
// kLanes * k + l, and every window is its own chain of additions of
// x[j], x[j+1], ... in order. In the main loop one unaligned load at
// offset t serves every vector, vector k taking it as its element t -
// kLanes * k, so loads do not limit the additions. The first kFused
// vectors add on the multiply-add units (x * 1 + acc, one rounding of the
// exact sum: the same double as the addition), the others on the adders.

typedef double V __attribute__((vector_size(8 * kLanes)));

inline V load(const double* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <int32_t k>
__attribute__((always_inline)) inline V step(V acc, V x, V unit) {
  if constexpr (k < kFused) {
    return fused(acc, x, unit);
  } else {
    return acc + x;
  }
}

template <int32_t... k>
__attribute__((always_inline)) inline void stepAll(V* a, V x, V unit, std::integer_sequence<int32_t, k...>) {
  ((a[k] = step<k>(a[k], x, unit)), ...);
}

// Only the vectors whose windows have element t - kLanes * k.
template <int32_t... k>
__attribute__((always_inline)) inline void stepSome(V* a, const double* p, int32_t t, int32_t h, V unit,
                                                    std::integer_sequence<int32_t, k...>) {
  const V x = load(p + t);
  ((a[k] = t >= kLanes * k && t - kLanes * k < h ? step<k>(a[k], x, unit) : a[k]), ...);
}

// Windows whose elements are too few for the skew: vector k loads its own.
template <int32_t... k>
__attribute__((always_inline)) inline void stepOwn(V* a, const double* p, V unit,
                                                   std::integer_sequence<int32_t, k...>) {
  ((a[k] = step<k>(a[k], load(p + kLanes * k), unit)), ...);
}

inline void block(const double* p, int32_t h, double* S) {
  using Chains = std::make_integer_sequence<int32_t, kChains>;
  constexpr int32_t kSkew = kLanes * (kChains - 1);
  V a[kChains] = {};
  const V unit = V{} + 1.0;
  if (h >= kSkew) {
    int32_t t = 0;
    for (; t < kSkew; ++t) stepSome(a, p, t, h, unit, Chains{});
    for (; t < h; ++t) stepAll(a, load(p + t), unit, Chains{});
    for (; t < h + kSkew; ++t) stepSome(a, p, t, h, unit, Chains{});
  } else {
    for (int32_t i = 0; i < h; ++i) stepOwn(a, p + i, unit, Chains{});
  }
  std::memcpy(S, a, sizeof a);
}

// Every window when there are a block's worth, the last block overlapping
// the one before it (its windows come out the same); else none.
inline int32_t blocks(const double* x, int32_t h, int32_t windows, double* S) {
  constexpr int32_t kBlock = kLanes * kChains;
  if (windows < kBlock) return 0;
  for (int32_t j = 0;; j += kBlock) {
    if (j > windows - kBlock) j = windows - kBlock;
    block(x + j, h, S + j);
    if (j == windows - kBlock) return windows;
  }
}
