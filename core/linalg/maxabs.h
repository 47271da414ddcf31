// The largest magnitude in an array, two lanes at a time.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

// max |x[k]| over k < count, 0 for none. A NaN never wins: each step keeps
// the running maximum unless the element is larger, as `v > r ? v : r`
// does, so the result is the scalar loop's whatever the order.
inline double qormaxabs(const double* x, int64_t count) {
  const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  __m128d r0 = _mm_setzero_pd();
  __m128d r1 = _mm_setzero_pd();
  int64_t k = 0;
  // _mm_max_pd(v, r) is v > r ? v : r lane by lane.
  for (; k + 4 <= count; k += 4) {
    r0 = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(x + k), absMask), r0);
    r1 = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(x + k + 2), absMask), r1);
  }
  r0 = _mm_max_pd(r1, r0);
  double lanes[2];
  _mm_storeu_pd(lanes, r0);
  double r = lanes[1] > lanes[0] ? lanes[1] : lanes[0];
  for (; k < count; ++k) {
    double v = std::fabs(x[k]);
    if (v > r) r = v;
  }
  return r;
}
