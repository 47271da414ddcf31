// Elementwise kernels on plain arrays: the comparison kernels, the shape
// rules of the elementwise binary operators, the binary operators and the
// fused ANY/ALL scans over element ranges, and the math functions ABS, EXP,
// LOG, INT and SQRT.
//
// The core's handlers and the external matrix library both run these, so an
// operation gives the same elements, counts and marks whichever runs it.
// Every value whose exponent bits are all set (each NaN pattern and both
// infinities) counts as missing. Nothing here allocates, raises or reads any
// state; work over element ranges lets a caller split an operation.
#pragma once

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "protocol/value.h"

// ---- Missing values and the order of the comparisons ---------------------------

// The missing test (all exponent bits set: a NaN or an infinity) as one
// floating-point comparison, which vectorizes where the bit test does not.
inline bool zelemmissing(double v) { return !(std::fabs(v) <= DBL_MAX); }

// The place of v in the comparisons' total order: a missing value lies below
// every number and equals every other missing value.
inline double zelemorder(double v) { return zelemmissing(v) ? -HUGE_VAL : v; }

// The comparison kernels: 1.0 or 0.0. The first six test both operands for
// missing; the forms ending in 1 take a non-missing x and test y only.
inline double qorcmplt(double x, double y) { return zelemorder(x) < zelemorder(y) ? 1.0 : 0.0; }
inline double qorcmple(double x, double y) { return zelemorder(x) <= zelemorder(y) ? 1.0 : 0.0; }
inline double qorcmpeq(double x, double y) { return zelemorder(x) == zelemorder(y) ? 1.0 : 0.0; }
inline double qorcmpne(double x, double y) { return zelemorder(x) != zelemorder(y) ? 1.0 : 0.0; }
inline double qorcmpgt(double x, double y) { return zelemorder(x) > zelemorder(y) ? 1.0 : 0.0; }
inline double qorcmpge(double x, double y) { return zelemorder(x) >= zelemorder(y) ? 1.0 : 0.0; }
inline double qorcmplt1(double x, double y) { return x < zelemorder(y) ? 1.0 : 0.0; }
inline double qorcmple1(double x, double y) { return x <= zelemorder(y) ? 1.0 : 0.0; }
inline double qorcmpeq1(double x, double y) { return x == zelemorder(y) ? 1.0 : 0.0; }
inline double qorcmpne1(double x, double y) { return x != zelemorder(y) ? 1.0 : 0.0; }
inline double qorcmpgt1(double x, double y) { return x > zelemorder(y) ? 1.0 : 0.0; }
inline double qorcmpge1(double x, double y) { return x >= zelemorder(y) ? 1.0 : 0.0; }

// ---- Shapes --------------------------------------------------------------------

// Which operand is stretched over the other, and how.
enum ZElemStretch : int32_t {
  ZES_EQUAL = 0,    // equal shapes
  ZES_XSCALAR = 1,  // x is 1x1
  ZES_YSCALAR = 2,  // y is 1x1
  ZES_XROW = 3,     // x[j] with column j of y
  ZES_YROW = 4,     // y[j] with column j of x
  ZES_YCOL = 5,     // y[i] with row i of x
  ZES_XCOL = 6,     // x[i] with row i of y
};

// The shape of x op y: the result's rows and columns (the full operand's)
// and the stretch.
struct ZElemShape {
  int32_t rows;
  int32_t cols;
  ZElemStretch stretch;
};

// True when x (rx by cx) and y (ry by cy) conform: equal shapes, or a
// scalar, a row or a column of matching length stretched over the other.
bool zelemshape(int32_t rx, int32_t cx, int32_t ry, int32_t cy, ZElemShape* s);

// True when x is the operand that is stretched (so y is the full one).
inline bool zelemxstretched(ZElemStretch s) {
  return s == ZES_XSCALAR || s == ZES_XROW || s == ZES_XCOL;
}

// ---- Elementwise binary operators ---------------------------------------------

// What the elements of a run left to report.
struct ZElemTally {
  int64_t invalid = 0;      // zero divisors and failed powers
  bool zeroDivide = false;  // a zero divisor of / or MOD
  bool powerFailed = false; // a ## element whose power failed
};

// Elements [first, last) (in storage order of the result) of x op y for the
// operation codes 1 to 16, with shape s. out may be the data of the full
// operand (each element is read before the element of its index is
// written). Missing results are `missing`; zeroMiss is the ZEROMISS
// setting. Counts and marks are added to *t.
void zelembinary(int32_t code, const double* x, const double* y, double* out, const ZElemShape& s,
                 int64_t first, int64_t last, bool zeroMiss, double missing, ZElemTally* t);

// zelembinary on two 1 x 1 operands: the element, with the same rules,
// counts and marks.
double zelemscalar(int32_t code, double x, double y, bool zeroMiss, double missing, ZElemTally* t);

// The fused ANY and ALL: whether elements [first, last) of x op y (op one
// of the codes 1 to 8) hold a deciding element: a 1 for ANY, a 0 for ALL.
// The scan stops at the first one. When stop is not null, the scan also
// gives up (answering false) once *stop is set, which it reads now and then.
bool zelemdecides(int32_t op, bool all, const double* x, const double* y, const ZElemShape& s,
                  int64_t first, int64_t last, const std::atomic<bool>* stop);

// zelemdecides on two 1 x 1 operands.
bool zelemscalardecides(int32_t op, bool all, double x, double y);

// The answer that the stretched operand decides alone, before any scan:
// 0 for ALL(x & y) when it holds a 0 or a missing value, 1 for ANY(x | y)
// when it holds a non-missing value other than 0; -1 otherwise.
int32_t zelemstretchdecides(int32_t op, bool all, const double* x, const double* y, const ZElemShape& s);

// ---- Math functions ABS, EXP, LOG, INT, SQRT -------------------------------------

// Elements [first, last) of the function of operation code `code` (71 to
// 75) of x into out, which may be x. A missing element is copied unchanged;
// an invalid one (EXP beyond 709.782712893384, LOG of a value not above 0,
// SQRT of a negative value) becomes 0. Returns the number of invalid elements.
int64_t zelemunary(int32_t code, const double* x, double* out, int64_t first, int64_t last);
