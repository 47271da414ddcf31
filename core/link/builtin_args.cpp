/*
 * Checks a 1x1 operand and converts it to int32.
 */
#include "core/link/builtin_args.h"

#include "protocol/rc.h"
#include "support/zconvert.h"

// *out is 0 after every refusal, because it is cleared before the first check.
int32_t qorscalarint(const ValueDesc* v, int32_t* out) {
  *out = 0;
  if (!qorisscalar(v) || v->data == nullptr) return RC_NOTSCALAR;
  if (v->type != VT_NUMERIC) return RC_NOTNUMERIC;
  double x = qornumdata(v)[0];
  if (zismissing(x)) return RC_MISSING;
  if (x >= 2147483648.0) return RC_TOOLARGE;
  if (!zdtoi32(x, out)) *out = INT32_MIN;
  return RC_OK;
}
