#include "core/linalg/xmult_kernels.h"

#include <cfloat>

#include "support/zconvert.h"
#include "support/numeric/zpow.h"

namespace {

constexpr int32_t kRadix = 32768;
constexpr int kDigits = 8;
constexpr int32_t kExpMin = -99;
constexpr int32_t kExpMax = 99;

constexpr XPrecNum kZero = {};

inline bool isZero(const XPrecNum& v) { return v.sign == 0; }

// Drops the s lowest digits, moving the others down s places.
void shiftRight(XPrecNum* v, int s) {
  for (int i = kDigits - 1; i >= 0; --i) v->digit[i] = i >= s ? v->digit[i - s] : 0;
}

// Shifts leading zero digits out, lowering the exponent; all zeros give the
// zero record.
void normalize(XPrecNum* v) {
  int lead = 0;
  while (lead < kDigits && v->digit[lead] == 0) ++lead;
  if (lead == kDigits) {
    *v = kZero;
    return;
  }
  if (lead == 0) return;
  for (int i = 0; i < kDigits; ++i) v->digit[i] = i + lead < kDigits ? v->digit[i + lead] : 0;
  v->exp = static_cast<int16_t>(v->exp - lead);
}

void rangeCheck(XPrecNum* v, XDotState* state) {
  if (v->exp < kExpMin || v->exp > kExpMax) {
    *v = kZero;
    state->error = 1;
  }
}

// 1, 0 or -1 as |a| is above, equal to or below |b|; both nonzero and
// normalized.
int compareMagnitude(const XPrecNum& a, const XPrecNum& b) {
  if (a.exp != b.exp) return a.exp > b.exp ? 1 : -1;
  for (int i = 0; i < kDigits; ++i) {
    if (a.digit[i] != b.digit[i]) return a.digit[i] > b.digit[i] ? 1 : -1;
  }
  return 0;
}

// *acc += t: a zero operand gives the other as it is; otherwise the larger
// magnitude (the accumulator on a tie) leads and the other carries the
// relative sign.
void addOrdered(XPrecNum* acc, const XPrecNum& t, XDotState* state) {
  if (isZero(t)) return;
  if (isZero(*acc)) {
    *acc = t;
    return;
  }
  int16_t relative = static_cast<int16_t>(acc->sign * t.sign);
  if (compareMagnitude(*acc, t) >= 0) {
    XPrecNum b = t;
    b.sign = relative;
    qorxadd(acc, acc, &b, state);
  } else {
    XPrecNum b = *acc;
    b.sign = relative;
    qorxadd(acc, &t, &b, state);
  }
}

// The exact digits of a finite double.
XPrecNum fromDouble(double v) {
  XPrecNum r = kZero;
  if (v == 0.0) return r;
  r.sign = v < 0.0 ? -1 : 1;
  v = v < 0.0 ? -v : v;
  int32_t e = 0;
  double m;
  if (v < DBL_MIN) {
    // zfrexp reads the exponent field, which a denormal does not use.
    m = zfrexp(v * 18014398509481984.0, &e);  // 2^54: exact
    e -= 54;
  } else {
    m = zfrexp(v, &e);
  }
  int32_t q = e / 15;  // toward zero
  r.exp = static_cast<int16_t>(q + 1);
  double w = zldexp(m, e - 15 * q);
  for (int d = 0; d < kDigits; ++d) {
    int32_t digit = 0;
    zdtoi32(w, &digit);  // 0 <= w < 32768
    r.digit[d] = static_cast<uint16_t>(digit);
    w -= digit;
    if (w == 0.0) break;
    w = zldexp(w, 15);
  }
  normalize(&r);
  return r;
}

// The product of two numbers, digit of y by digit of y; the partial
// products are summed with the ordering rule. The final exponent is not
// range-tested.
XPrecNum multiply(const XPrecNum& x, const XPrecNum& y, XDotState* state) {
  XPrecNum product = kZero;
  if (isZero(x) || isZero(y)) return product;
  XPrecNum xs = x;
  xs.sign = 1;
  xs.exp = 0;
  for (int k = 0; k < kDigits; ++k) {
    int32_t g = y.digit[k];
    if (g == 0) continue;  // a zero partial product adds nothing
    XPrecNum part = xs;
    if (g != 1) {
      int32_t carry = 0;
      for (int i = kDigits - 1; i >= 0; --i) {
        int32_t t = static_cast<int32_t>(xs.digit[i]) * g + carry;
        part.digit[i] = static_cast<uint16_t>(t % kRadix);
        carry = t / kRadix;
      }
      while (carry > 0) {
        shiftRight(&part, 1);
        part.digit[0] = static_cast<uint16_t>(carry % kRadix);
        carry /= kRadix;
        part.exp = static_cast<int16_t>(part.exp + 1);
      }
    }
    normalize(&part);
    rangeCheck(&part, state);
    part.exp = static_cast<int16_t>(part.exp - k);
    addOrdered(&product, part, state);
  }
  if (isZero(product)) return product;
  product.exp = static_cast<int16_t>(product.exp + x.exp + y.exp - 1);
  product.sign = static_cast<int16_t>(x.sign * y.sign);
  return product;
}

// Rounds to double from the first five digits. Returns 1 with the largest
// double of the sum's sign when the sum is beyond the double range.
int32_t toDouble(const XPrecNum& v, double* out) {
  int32_t e2 = 15 * v.exp - 15;
  if (e2 > 1024) {
    *out = v.sign == 1 ? DBL_MAX : -DBL_MAX;
    return 1;
  }
  if (e2 < -1022) {
    *out = 0.0;
    return 0;
  }
  double f = (((v.digit[0] + v.digit[1] * 3.0517578125e-05) + v.digit[2] * 9.313225746154785e-10) +
              v.digit[3] * 2.842170943040401e-14) +
             v.digit[4] * 8.673617379884035e-19;
  // At the top exponent, 2^1024 and above still do not fit.
  if (e2 == 1020 && f >= 16.0) {
    *out = v.sign == 1 ? DBL_MAX : -DBL_MAX;
    return 1;
  }
  double r = zldexp(f, e2);
  *out = v.sign == 1 ? r : -r;
  return 0;
}

}  // namespace

void qorxadd(XPrecNum* out, const XPrecNum* a, const XPrecNum* b, XDotState* state) {
  XPrecNum r = *a;
  int32_t s = a->exp - b->exp;
  if (s >= kDigits) {
    normalize(&r);
    *out = r;
    return;
  }
  XPrecNum bs = *b;
  if (s > 0) shiftRight(&bs, s);
  int32_t carry = 0;
  for (int i = kDigits - 1; i >= 0; --i) {
    int32_t t = r.digit[i] + bs.sign * static_cast<int32_t>(bs.digit[i]) + carry;
    int32_t low = t % kRadix;
    if (low < 0) low += kRadix;
    r.digit[i] = static_cast<uint16_t>(low);
    carry = (t - low) / kRadix;
  }
  if (carry > 0) {
    shiftRight(&r, 1);
    r.digit[0] = static_cast<uint16_t>(carry);
    r.exp = static_cast<int16_t>(r.exp + 1);
  }
  normalize(&r);
  rangeCheck(&r, state);
  *out = r;
}

int32_t qorxdot(double* out, const double* x, const double* y, int32_t n, int64_t stride) {
  XDotState state = {};
  for (int32_t i = 0; i < n; ++i) {
    XPrecNum xv = fromDouble(x[i]);
    XPrecNum yv = fromDouble(y[i * stride]);
    state.prod = multiply(xv, yv, &state);
    if (state.error == 0) addOrdered(&state.sum, state.prod, &state);
    if (state.error != 0) {
      *out = DBL_MAX;
      return 1;
    }
  }
  return toDouble(state.sum, out);
}

int32_t qorxmultmat(double* c, const double* a, const double* b, int32_t r, int32_t k, int32_t p) {
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < p; ++j) {
      if (qorxdot(c + static_cast<int64_t>(i) * p + j, a + static_cast<int64_t>(i) * k, b + j, k, p) != 0) {
        return 1;
      }
    }
  }
  return 0;
}
