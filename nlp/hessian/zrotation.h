// Plane rotations: building the rotation that zeroes the second of a pair,
// and applying a rotation to pairs of strided vector elements. A rotation
// (c, s) maps (x, y) to (c x + s y, c y - s x).
#pragma once

#include <cstdint>

// Rotates (*a, *b) to (r, 0) and stores the rotation in *c, *s. b == 0
// leaves both values and gives (1, 0); a == 0 moves b into a and gives
// (0, 1); otherwise r takes the sign of the larger component (of b on a tie).
void zgivens(double* a, double* b, double* c, double* s);

// Applies (c, s) to the pairs (x[k incx], y[k incy]), k < n; a negative
// stride walks from the far end. s == 0 changes nothing; c == 0 exchanges
// each pair with a sign change (x' = y, y' = -x).
void zrotapply(int32_t n, int32_t incx, int32_t incy, double c, double s, double* x, double* y);
