/*
 * Turns the current gradient into a quasi-Newton search direction. The negative reduced gradient
 * goes into d, is multiplied there by the inverse or solved with the factor, and is finally
 * scattered over all variables into out. Until that last step out serves as scratch, so it must
 * not overlap d.
 */
#include <cstring>

#include "nlp/constraints/znlppack.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/hessian/nlphessops.h"
#include "nlp/techniques/znlpqnhin.h"

namespace {

// The negative reduced gradient into d; returns its length r.
int32_t steepest(const NlpState* s, double* d) {
  if (s->hasLinear != 0) {
    const int32_t r = s->n - s->activeCount2 - s->activeCount1;
    for (int32_t i = 0; i < r; ++i) d[i] = -s->conWork1[i];
    return r;
  }
  if (s->hasBounds != 0) {
    const int32_t nF = s->n - s->activeCount2;
    for (int32_t i = 0; i < nF; ++i) d[i] = -s->grad[s->activeIdx[i]];
    return nF;
  }
  for (int32_t i = 0; i < s->n; ++i) d[i] = -s->grad[i];
  return s->n;
}

// d into the pivot order (forward) or back, with tmp as scratch.
void reorder(const NlpState* s, int32_t r, double* d, double* tmp, bool forward) {
  if (s->hessPerm == nullptr) return;
  for (int32_t i = 0; i < r; ++i) {
    if (forward) {
      // With hessPerm {2, 0, 1}, values (a, b, c) become (c, a, b); the other branch undoes
      // exactly this.
      tmp[i] = d[s->hessPerm[i]];
    } else {
      tmp[s->hessPerm[i]] = d[i];
    }
  }
  std::memcpy(d, tmp, sizeof(double) * static_cast<size_t>(r));
}

}  // namespace

int32_t znlpqnstep(NlpState* s, int32_t mode, int32_t permute, int32_t hcase, int32_t k, double* d, double* out,
                   double* factor) {
  const int32_t r = steepest(s, d);
  int32_t rc = 0;
  const bool perm = permute != 0;
  if (mode < 0) {
    if (perm) reorder(s, r, d, out, true);
    std::memcpy(out, d, sizeof(double) * static_cast<size_t>(k));
    znlppackprod(k, nullptr, factor, out, d);
    // The order k may be below r. The entries past it get no step, and they are cleared while d is
    // still in pivot order.
    for (int32_t i = k; i < r; ++i) d[i] = 0.0;
    if (perm) reorder(s, r, d, out, false);
  } else if (mode > 0) {
    if (hcase == HCASE_SPARSE || hcase == HCASE_SPARSE_FREE) {
      znlphesssolve(s, hcase, s->n, factor, d);
    } else {
      if (perm) reorder(s, r, d, out, true);
      if (znlphesssolve(s, hcase, k, factor, d) == 0) {
        for (int32_t i = k; i < r; ++i) d[i] = 0.0;
        if (perm) reorder(s, r, d, out, false);
      } else {
        rc = -5;
        // The solve works inside d, so the fallback is rebuilt from the gradient.
        steepest(s, d);
      }
    }
  }
  znlpscatterfree(s, d, out);
  return rc;
}
