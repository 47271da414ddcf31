// The option vector of the robust calls, read the same way by every driver.
#pragma once

#include <cstdint>

#include "protocol/rc.h"
#include "protocol/value.h"
#include "support/zconvert.h"

inline int64_t zrobelements(const ValueDesc* v) { return static_cast<int64_t>(v->rows) * v->cols; }

// Element m (from 1) when given and not missing.
struct RobOptions {
  const double* v = nullptr;
  int32_t length = 0;
  bool given(int32_t m) const { return m <= length && !zismissing(v[m - 1]); }
  double value(int32_t m) const { return v[m - 1]; }
  // The truncation towards zero to 32 bits; out-of-range values saturate.
  int32_t integer(int32_t m, int32_t fallback) const { return given(m) ? zdtoi32sat(value(m)) : fallback; }
  // A count: 0, like an element not given, takes the fallback.
  int32_t count(int32_t m, int32_t fallback) const {
    const int32_t v = integer(m, fallback);
    return v == 0 ? fallback : v;
  }
  // Takes the option argument (absent or empty: no options): RC_OK, or the
  // code of a non-numeric or two-dimensional matrix.
  int32_t read(const ValueDesc* optv) {
    if (optv == nullptr || zrobelements(optv) <= 0) return RC_OK;
    if (optv->type != VT_NUMERIC) return RC_NOTNUMERIC;
    if (optv->rows > 1 && optv->cols > 1) return RC_BADSHAPE;
    length = optv->rows > 1 ? optv->rows : optv->cols;
    v = static_cast<const double*>(optv->data);
    return RC_OK;
  }
};
