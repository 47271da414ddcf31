// Uniform and normal random deviates from a 32-bit seed.
#pragma once

#include <cstdint>

// Multiplicative congruential generator: the seed becomes
// seed * 397204094 mod (2^31 - 1), and the result is the new seed divided
// by 2^31 - 1. A seed of 0 stays 0 and gives 0; every seed in
// 1 .. 2^31 - 2 gives a value strictly between 0 and 1.
double zranuni(uint32_t* seed);

// A standard normal deviate by the cosine branch of Box-Muller; the seed
// advances twice. A seed of 0 gives log 0: callers keep seeds nonzero.
double zrannor(uint32_t* seed);
