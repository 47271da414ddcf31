/*
 * Prepares the start matrix of a quasi-Newton Hessian approximation, working in place on one
 * packed array H. A call in any mode but 2 sets up the full-space matrix; a mode 2 call then
 * reduces it to the active set, scales it if asked and converts it to the wanted form, in that
 * order. A built start that needs no reduction for linear constraints is diagonal, so it is scaled
 * and inverted on its diagonal alone.
 */
#include "nlp/techniques/znlpqnhin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/constraints/znlppack.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/hessian/nlphessian.h"
#include "nlp/hessian/nlphessops.h"

namespace {

constexpr double kTiny = 2.2250738585072014e-308;
constexpr double kFloor = 1.053671212772351e-8;

// The lower triangle is packed row by row, element (i, j) at tri(i) + j, so the diagonal falls at
// 0, 2, 5, 9 and so on.
inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }
inline int64_t dg(int64_t i) { return tri(i) + i; }

// The reduced dimension of the active set.
int32_t reducedDim(const NlpState* s) { return s->n - s->activeCount2 - s->activeCount1; }

// The free variables first in increasing order, then the held ones.
void rebuildOrder(NlpState* s) {
  int32_t p = 0;
  for (int32_t i = 0; i < s->n; ++i)
    if (s->boundStatus[i] == 0) s->activeIdx[p++] = i;
  for (int32_t i = 0; i < s->n; ++i)
    if (s->boundStatus[i] != 0) s->activeIdx[p++] = i;
}

// Z'H_FF Z of a given Hessian in a work area of a private pool, copied back
// into H; false when no pool or area could be had.
bool reduceGiven(NlpState* s, int32_t nF, int32_t r, double* H) {
  const int64_t bytes = 8 * static_cast<int64_t>(s->nPacked);
  HkPool* pool = nullptr;
  // The result is built in an area of its own because H is still being read; a failure here leaves
  // H as it was.
  if (hkPoolCreate(&pool, bytes, 1024, 4096, nullptr) != 0 || pool == nullptr) return false;
  auto* work = static_cast<double*>(znlppoolget(pool, bytes));
  if (work == nullptr) {
    hkPoolDestroy(pool);
    return false;
  }
  znlppackreduce(HESS_PACKED, s->n, nF, r, s->n, s->activeIdx, H, s->conWork5, work, s->conWork1, s->pointWork1);
  std::memcpy(H, work, static_cast<size_t>(bytes));
  hkPoolDestroy(pool);
  return true;
}

}  // namespace

int32_t znlphin(NlpState* s, int32_t mode, int32_t given, int32_t scaled, int32_t form, double* H) {
  if (form < 0 || form > 2) {
    hkLogf(" ***ZNLPHIN: wrong chol parameter");
    hkAbort(9999, 0);
  }
  const int32_t n = s->n;
  if (mode != 2) {
    if (given == 0) {
      std::fill(H, H + s->nPacked, 0.0);
      double d;
      if (!std::isfinite(s->par10)) {
        double gmax = kFloor;
        for (int32_t i = 0; i < n; ++i) gmax = std::max(gmax, std::fabs(s->grad[i]));
        // A largest gradient element of 3 gives 0.6, while 1000 is held to 100 and 0.001 is raised
        // to 0.01, each before the ridge is added.
        d = std::min(std::max(0.2 * gmax, 0.01), 100.0) + s->ridge;
      } else {
        d = s->par10 + s->ridge;
      }
      for (int32_t i = 0; i < n; ++i) H[dg(i)] = d;
    } else if (s->ridge > 0.0) {
      for (int32_t i = 0; i < n; ++i) H[dg(i)] += s->ridge;
    }
    return 0;
  }

  const int32_t nF = n - s->activeCount2;
  const int32_t r = reducedDim(s);
  if (r <= 0) return 0;
  const bool linear = s->hasLinear != 0;
  if (linear) {
    // A failed reduction clears given, which also steers the scaling and the conversion further
    // down.
    if (given != 0 && !reduceGiven(s, nF, r, H)) given = 0;
    if (given == 0) znlppackreddiag(nF, r, n, s->activeIdx, H, s->conWork5, s->pointWork1);
  } else if (s->hasBounds != 0) {
    rebuildOrder(s);
    // A built start has one value all along its diagonal, so its first r entries fit any active
    // set; only a given Hessian needs editing for the held variables.
    if (given != 0 && s->activeCount2 > 0) znlppackedit(3, n, 0, s->boundStatus, nullptr, H);
  }

  if (scaled != 0) {
    // The factors are all taken before any division, since dividing overwrites the diagonal.
    // Diagonals 4 and 9 give factors 2 and 3, and an element 3 between them becomes 0.5.
    for (int32_t i = 0; i < r; ++i) s->scaleVec[i] = std::max(std::sqrt(std::fabs(H[dg(i)])), kFloor);
    if (given == 0 && !linear) {
      for (int32_t i = 0; i < r; ++i) H[dg(i)] /= s->scaleVec[i] * s->scaleVec[i];
    } else {
      for (int64_t i = 0; i < r; ++i)
        for (int64_t j = 0; j <= i; ++j) H[tri(i) + j] /= s->scaleVec[i] * s->scaleVec[j];
    }
  }

  if (form != 0 && given != 0) {
    double logDet = 0.0;
    return znlphessfactor(s, form, r, s->par1, &logDet, H, H) != 0 ? 1 : 0;
  }
  if (form == 2) {
    for (int32_t i = 0; i < r; ++i) H[dg(i)] = std::sqrt(H[dg(i)]);
    return 0;
  }
  if (form == 1) return 0;
  if (given == 0 && !linear) {
    for (int32_t i = 0; i < r; ++i) {
      // A failure here leaves the earlier entries already inverted.
      if (std::fabs(H[dg(i)]) <= kTiny) return 1;
      H[dg(i)] = 1.0 / H[dg(i)];
    }
    return 0;
  }
  return znlphessinv(s, HCASE_CHOL, r, s->par1, H, H);
}
