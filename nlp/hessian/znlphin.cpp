/*
 * Prepares the starting second-order matrix in packed storage and turns a gradient or right-hand
 * side into a search direction. ZNLPHIN serves two stages: a full-space start in modes other than
 * 2, then in mode 2 reduction, scaling and conversion, in that order because each step works on
 * what the one before left in H. The two step routines work in reduced coordinates of length n -
 * activeCount2 - activeCount1 and expand the result last. The active counts, activeIdx and
 * conWork1 in NlpState must therefore match the current active set before a direction is taken.
 */
#include "nlp/hessian/znlphin.h"

#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlppack.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/hessian/nlphessian.h"
#include "nlp/hessian/nlphessops.h"
#include "nlp/hessian/zsmallkern.h"

namespace {

constexpr double kTiny308 = 2.2250738585072014e-308;
constexpr double kFloor = 1.053671212772351e-8;

// Packed position of the diagonal element (i, i): i = 2 gives 2 * 5 / 2 = 5, the last place of the
// row that starts at 3.
inline int64_t diagPos(int64_t i) { return i * (i + 3) / 2; }

// Missing when the exponent bits are all ones (NaN, missing values, infinities).
bool missing(double v) { return !std::isfinite(v); }

// The reduced matrix Z' H_FF Z of a given Hessian, formed in a private pool
// and copied back into H; false when the pool or its block cannot be had.
bool reduceGiven(NlpState& s, int32_t nFree, int32_t r, double* H) {
  const int64_t bytes = 8 * static_cast<int64_t>(s.nPacked);
  HkPool* pool = nullptr;
  if (hkPoolCreate(&pool, bytes, 1024, 4096, nullptr) != 0 || pool == nullptr) return false;
  auto* work = static_cast<double*>(znlppoolget(pool, bytes));
  if (work == nullptr) {
    hkPoolDestroy(pool);
    return false;
  }
  // H is still being read here, so the product goes into work and H changes only in the copy that
  // follows. A failed allocation above thus leaves H as it was for the caller's fallback.
  znlppackreduce(HESS_PACKED, s.n, nFree, r, s.n, s.activeIdx, H, s.conWork5, work, s.conWork1, s.pointWork1);
  std::memcpy(H, work, static_cast<size_t>(bytes));
  hkPoolDestroy(pool);
  return true;
}

// The negative reduced gradient into d.
void negativeGradient(const NlpState& s, double* d) {
  // With linear constraints the reduced gradient is read from conWork1; with bounds alone the free
  // components are gathered through activeIdx, whose free indices must stand first; otherwise the
  // whole gradient is negated.
  const int32_t nFree = s.n - s.activeCount2;
  if (s.hasLinear != 0) {
    for (int32_t i = 0; i < nFree - s.activeCount1; ++i) d[i] = -s.conWork1[i];
  } else if (s.hasBounds != 0) {
    for (int32_t i = 0; i < nFree; ++i) d[i] = -s.grad[s.activeIdx[i]];
  } else {
    for (int32_t i = 0; i < s.n; ++i) d[i] = -s.grad[i];
  }
}

}  // namespace

int32_t ZNLPHIN(NlpState* state, int32_t mode, int32_t given, int32_t scaled, int32_t form, double* H) {
  NlpState& s = *state;
  if (form < 0 || form > 2) {
    hkLogf(" ***ZNLPHIN: wrong chol parameter");
    znlpabort(HK_END_INTERNAL);
  }
  const int32_t n = s.n;
  if (mode != 2) {
    if (given == 0) {
      std::memset(H, 0, 8 * static_cast<size_t>(s.nPacked));
      double d;
      if (missing(s.par10)) {
        double gmax = 0.0;
        // fmax drops a NaN operand, so a NaN component counts as kFloor instead of spoiling the
        // maximum. A largest |grad| of 30 gives 0.2 * 30 = 6 before ridge is added; a zero
        // gradient ends at the limit 0.01 and a largest value of 1000 at the limit 100.
        for (int32_t i = 0; i < n; ++i) gmax = std::fmax(gmax, std::fmax(std::fabs(s.grad[i]), kFloor));
        d = std::fmin(std::fmax(0.2 * gmax, 0.01), 100.0) + s.ridge;
      } else {
        d = s.par10 + s.ridge;
      }
      for (int32_t i = 0; i < n; ++i) H[diagPos(i)] = d;
    } else if (s.ridge > 0.0) {
      for (int32_t i = 0; i < n; ++i) H[diagPos(i)] += s.ridge;
    }
    return 0;
  }

  const int32_t nFree = n - s.activeCount2;
  const int32_t r = nFree - s.activeCount1;
  if (r == 0) return 0;
  const bool linear = s.hasLinear != 0;
  if (linear && given != 0 && !reduceGiven(s, nFree, r, H)) {
    hkMessage(179, 830);
    // Clearing given also steers the later steps: H is then treated as the default start, reduced
    // by znlppackreddiag and not passed to znlphessfactor.
    given = 0;
  }
  if (linear && given == 0) {
    znlppackreddiag(nFree, r, n, s.activeIdx, H, s.conWork5, s.pointWork1);
  } else if (!linear && s.hasBounds != 0) {
    // Rebuilds activeIdx with the free variables first and the bound ones after, both ascending:
    // statuses 0, 1, 0 give 0, 2, 1. negativeGradient reads the first nFree entries.
    int32_t p = 0;
    for (int32_t j = 0; j < n; ++j) {
      if (s.boundStatus[j] == 0) s.activeIdx[p++] = j;
    }
    for (int32_t j = 0; j < n; ++j) {
      if (s.boundStatus[j] != 0) s.activeIdx[p++] = j;
    }
    if (given != 0 && s.activeCount2 > 0) znlppackedit(3, n, 0, s.boundStatus, nullptr, H);
  }

  if (scaled != 0) {
    // All factors are taken before any division, because the division changes the diagonal they
    // come from. The floor keeps a zero diagonal from becoming a zero divisor.
    for (int32_t i = 0; i < r; ++i) s.scaleVec[i] = std::fmax(std::sqrt(std::fabs(H[diagPos(i)])), kFloor);
    const double* sc = s.scaleVec;
    if (given == 0 && !linear) {
      for (int32_t i = 0; i < r; ++i) H[diagPos(i)] /= sc[i] * sc[i];
    } else {
      // Dividing by both factors keeps the matrix symmetric: diagonals 4 and 9 give factors 2 and
      // 3, so an off-diagonal 3 becomes 0.5.
      for (int32_t i = 0; i < r; ++i) {
        for (int32_t j = 0; j <= i; ++j) H[i * (i + 1) / 2 + j] /= sc[i] * sc[j];
      }
    }
  }

  if (given != 0 && form != 0) {
    double logDet = 0.0;
    return znlphessfactor(&s, form, r, s.par1, &logDet, H, H) != 0 ? 1 : 0;
  }
  if (form == 2) {
    for (int32_t i = 0; i < r; ++i) H[diagPos(i)] = std::sqrt(H[diagPos(i)]);
    return 0;
  }
  // A diagonal H already is its own L D L' factor, with L the unit matrix.
  if (form == 1) return 0;
  if (given == 0 && !linear) {
    for (int32_t i = 0; i < r; ++i) {
      double& h = H[diagPos(i)];
      // Entries before a diagonal too small to invert have already been replaced by their
      // reciprocals, so H is part inverted when 1 is returned.
      if (std::fabs(h) <= kTiny308) return 1;
      h = 1.0 / h;
    }
    return 0;
  }
  return znlphessinv(&s, HCASE_CHOL, r, s.par1, H, H);
}

int32_t znlpqnstep(NlpState* state, int32_t mode, int32_t permute, int32_t hcase, int32_t k, double* d, double* out,
                   const double* factor) {
  NlpState& s = *state;
  const int32_t r = s.n - s.activeCount2 - s.activeCount1;
  int32_t rc = 0;
  negativeGradient(s, d);
  if (mode < 0) {
    if (permute != 0) znlpidxmark(0, r, s.intWork1, d);
    // out is scratch here, so that the product reads one array and writes another; znlpscatterfree
    // fills it with the result at the end. The test on k keeps a negative order from turning into
    // a huge unsigned size.
    std::memcpy(out, d, 8 * static_cast<size_t>(k > 0 ? k : 0));
    znlppackprod(k, nullptr, factor, out, d);
    for (int32_t i = k; i < r; ++i) d[i] = 0.0;
    if (permute != 0) znlpidxmark(1, r, s.intWork1, d);
  } else if (mode > 0 && (hcase == HCASE_SPARSE || hcase == HCASE_SPARSE_FREE)) {
    znlphesssolve(&s, hcase, s.n, factor, d);
  } else if (mode > 0) {
    if (permute != 0) znlpidxmark(0, r, s.intWork1, d);
    if (znlphesssolve(&s, hcase, k, factor, d) == 0) {
      // Positions from k on lie outside the factor. They are zeroed while d is still in pivot
      // order, so this must come before the order is restored.
      for (int32_t i = k; i < r; ++i) d[i] = 0.0;
      if (permute != 0) znlpidxmark(1, r, s.intWork1, d);
    } else {
      rc = -5;
      // d may be permuted and partly overwritten after a failed solve, so it is rebuilt from the
      // gradient and needs no permutation back.
      negativeGradient(s, d);
    }
  }
  znlpscatterfree(&s, d, out);
  return rc;
}

int32_t znlpnewtstep(NlpState* state, int32_t solve, int32_t permute, int32_t hcase, int32_t k, double* d,
                     const double* rhs, const double* factor) {
  NlpState& s = *state;
  const int32_t r = s.n - s.activeCount2 - s.activeCount1;
  int32_t rc = 0;
  // rhs is taken with the sign it has, unlike in znlpqnstep, which negates the gradient itself.
  std::memcpy(d, rhs, 8 * static_cast<size_t>(r > 0 ? r : 0));
  if (solve != 0 && k != 0) {
    if (hcase == HCASE_SPARSE || hcase == HCASE_SPARSE_FREE) {
      znlphesssolve(&s, hcase, s.n, factor, d);
    } else {
      if (permute != 0) znlpidxmark(0, r, s.intWork1, d);
      if (znlphesssolve(&s, hcase, k, factor, d) == 0) {
        for (int32_t i = k; i < r; ++i) d[i] = 0.0;
        if (permute != 0) znlpidxmark(1, r, s.intWork1, d);
      } else {
        rc = -5;
        std::memcpy(d, rhs, 8 * static_cast<size_t>(r > 0 ? r : 0));
      }
    }
  }
  // Works on the reduced vector, so it comes before the expansion. It also applies when no solve
  // was made or the solve failed and d is just rhs.
  if (s.scaling != 0) znlpunscale(&s, d);
  znlpscatterfree(&s, d, s.direction);
  return rc;
}
