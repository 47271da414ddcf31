// SOUND: a series of tones through the host's beep service.
#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/step/state.h"
#include "host/hkkernel.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/zconvert.h"

namespace {

constexpr double kDefaultSeconds = 0.25;

// A frequency or a duration in milliseconds as the beep takes it.
int32_t toneValue(double v, int32_t* out) {
  if (zismissing(v)) return RC_MISSING;
  return zdtoi32(v, out) ? RC_OK : RC_BADVALUE;
}

}  // namespace

int32_t qorbisound(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* freq = qorargat(op, 1);
  const ValueDesc* dur = qorargat(op, 2);
  if (dur != nullptr && dur->data == nullptr) dur = nullptr;
  int64_t nf = qorelemcount(freq);
  int64_t n = nf;
  int64_t nd = dur != nullptr ? qorelemcount(dur) : 1;
  if (dur != nullptr) {
    if (n == 1) n = nd;
    if (nd != 1 && nd != n) return RC_BADSHAPE;
  }
  const double* f = qornumdata(freq);
  const double* d = dur != nullptr ? qornumdata(dur) : nullptr;
  // Every tone is checked before the first one plays.
  for (int pass = 0; pass < 2; ++pass) {
    for (int64_t i = 0; i < n; ++i) {
      int32_t hz = 0;
      int32_t ms = 0;
      if (int32_t rc = toneValue(f[nf > 1 ? i : 0], &hz); rc != RC_OK) return rc;
      double seconds = d != nullptr ? d[nd > 1 ? i : 0] : kDefaultSeconds;
      if (int32_t rc = toneValue(seconds * 1000.0, &ms); rc != RC_OK) return rc;
      if (pass == 1) hkBeep(hz, ms);
    }
  }
  return RC_OK;
}
