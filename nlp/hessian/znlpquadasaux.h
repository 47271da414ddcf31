// Bending a search direction that a bound blocks back onto the bounds.
#pragma once

#include <cstdint>

struct NlpState;

// With bounds only, when a bound blocks the direction (direction, from the
// start pointWork3) before the full step: tries the steps 1, then maxStep +
// 3q, + 2q, + q (q = (1 - maxStep)/4), each with the free components that
// would end within the tolerance of a bound put on it and the held ones 0;
// the first whose slope grad'p is below 1e-8 times *slope replaces the
// direction and *slope, and the ratio test runs again for it. Returns 1
// when the direction was replaced, 0 otherwise. cap is the ratio test's
// (0 caps the feasible step at 1). Writes maxStep and pointWork1.
int32_t znlpquadasaux(NlpState* state, int32_t cap, double* slope);
