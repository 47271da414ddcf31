// Extended-precision dot products and matrix product: every term and the
// running sum are carried in eight radix-32768 digits (about 120 bits) and
// rounded to double only at the end.
//
// Digits that move beyond the eighth place are dropped, both when an
// operand is shifted right for alignment and after a carry; nothing rounds
// before the final conversion.
#pragma once

#include <cstddef>
#include <cstdint>

// sign x sum over i = 1..8 of digit[i-1] x 32768^(exp - i). A nonzero
// number is normalized (digit[0] != 0); zero is the all-zero record.
// Accepted exponents: -99 .. 99 (about 2^-1485 to 2^1485).
struct XPrecNum {
  int16_t sign;  // +1, -1, or 0 for zero
  uint16_t digit[8];
  int16_t exp;
};
static_assert(sizeof(XPrecNum) == 20);
static_assert(offsetof(XPrecNum, digit) == 2 && offsetof(XPrecNum, exp) == 18);

// State of one dot product.
struct XDotState {
  XPrecNum zero;
  int32_t error;  // set when an exponent left the accepted range
  XPrecNum sum;
  XPrecNum prod;
};

// out = a + b for |a| >= |b|, where b's sign word is the relative sign (+1
// adds the magnitudes, -1 subtracts) and the result takes a's sign. A
// result whose exponent leaves the range becomes zero and sets
// state->error. out may be a or b.
void qorxadd(XPrecNum* out, const XPrecNum* a, const XPrecNum* b, XDotState* state);

// *out = the sum over i < n of x[i] * y[i * stride], of finite doubles.
// Returns 0 with a valid *out (an underflow gives 0; an exactly zero sum,
// n <= 0 included, gives negative zero), or 1 when the exponent range was
// exceeded: *out is then +1.7976931348623157e308 for a failure during the
// accumulation, or the largest double with the sum's sign for a sum beyond
// the double range.
int32_t qorxdot(double* out, const double* x, const double* y, int32_t n, int64_t stride);

// c (r x p) = a (r x k) . b (k x p), all row-major, each element by
// qorxdot. Stops at the first element whose qorxdot returns 1 and returns
// 1 (that element and those before it are stored); else 0.
int32_t qorxmultmat(double* c, const double* a, const double* b, int32_t r, int32_t k, int32_t p);
