// The active set as a whole: its rebuild from the flags and the list of the
// constraint check, the constraints a step reaches, and the release of
// constraints whose multipliers ask for it.
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlpactive.h"
#include "nlp/constraints/znlpactset.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/constraints/znlppack.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/hessian/zpackop.h"
#include "nlp/hessian/zrotation.h"
#include "nlp/hessian/zsmallkern.h"
#include "nlp/nlpstate.h"
#include "nlp/support/zvecblas.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny = 2.2250738585072014e-308;
// A positive note that stands for several constraints released with a free direction. Being
// positive, it gives the same return code as a single release, whose note is an index plus 1.
constexpr int32_t kFreeDirection = 2147483647;

// Start of column m in a triangle packed by columns: column 2 starts at tri(2) = 3, after the 1 +
// 2 entries of columns 0 and 1.
inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }

bool finite(double v) { return std::isfinite(v); }

// Equalities come first within the linear block and again within the nonlinear block. With nLinear
// 5, nLinearEq 2 and nNonlinearEq 1, the equalities are constraints 0, 1 and 5.
bool isEquality(const NlpState* s, int32_t k) {
  return k < s->nLinearEq || (k >= s->nLinear && k - s->nLinear < s->nNonlinearEq);
}

bool inList(const int32_t* list, int32_t from, int32_t to, int32_t k) {
  for (int32_t e = from; e < to; ++e) {
    if (list[e] == k) return true;
  }
  return false;
}

int32_t findVar(const NlpState* s, int32_t from, int32_t to, int32_t v) {
  for (int32_t p = from; p < to; ++p) {
    if (s->activeIdx[p] == v) return p;
  }
  return -1;
}

// The release threshold of the multipliers.
double dropThreshold(const NlpState* s) {
  // A finite positive par4 overrides the derived threshold. Otherwise 0.001 * maxProjGrad is used,
  // raised to at least 0.1 * absGConv and capped at 0.001; absGConv 1e-5 and maxProjGrad 0.5 give
  // 5e-4. With as many active constraints as free variables the null space is empty, so a
  // rounding-level value replaces the projected gradient term.
  if (finite(s->par4) && s->par4 > 0.0) return s->par4;
  const bool noNull = s->activeCount1 == s->n - s->activeCount2;
  const double b = noNull ? 1.110223024625157e-16 : 0.001 * s->maxProjGrad;
  return std::fmin(0.001, std::fmax(0.1 * s->absGConv, b));
}

inline double& U(double* R, int64_t i, int64_t k) { return R[tri(k) + i]; }

// Deletes column q of the reduced factor of order m and restores the
// triangle by row rotations.
void deleteColumn(double* R, int32_t m, int32_t q) {
  // Moving columns q+1 and up one place left leaves one entry below each moved diagonal. Rotating
  // rows k and k+1 removes it and keeps R'R equal to the old product without row and column q. The
  // last column's storage keeps old values, so the caller must lower the order.
  for (int32_t k = q; k + 1 < m; ++k) {
    // Packed column k has no slot for row k+1, so the diagonal of column k+1 waits in sub until
    // the rotation folds it into U(k, k).
    double sub = U(R, k + 1, k + 1);
    for (int32_t i = 0; i <= k; ++i) U(R, i, k) = U(R, i, k + 1);
    double a = U(R, k, k), c, sn;
    zgivens(&a, &sub, &c, &sn);
    U(R, k, k) = a;
    for (int32_t j = k + 2; j < m; ++j) {
      const double x = U(R, k, j), y = U(R, k + 1, j);
      U(R, k, j) = c * x + sn * y;
      U(R, k + 1, j) = c * y - sn * x;
    }
  }
}

// The reduced factor loses the dimension of free position p (bounds only).
void dropDimension(NlpState* s, int32_t redForm, int32_t p, int32_t* nRed, double* R) {
  if (R == nullptr || nRed == nullptr || *nRed <= 0) return;
  int32_t q = p;
  // In form 2 the factor's columns are not in free-position order, so the column to delete is the
  // one whose intWork1 entry equals p. No such entry means the index and the factor disagree,
  // which aborts.
  if (redForm == 2) {
    q = -1;
    for (int32_t k = 0; k < *nRed; ++k) {
      if (s->intWork1[k] == p) q = k;
    }
    if (q < 0) znlpabort(HK_END_INTERNAL);
  }
  if (redForm == 0) {
    znlppackedit(1, *nRed, q, nullptr, nullptr, R);
  } else {
    deleteColumn(R, *nRed, q);
  }
  // The index list loses entry q, and positions above p move down by one because the free list
  // closes its gap. With entries {2, 0, 1} and p = 0, q is 1, the list becomes {2, 1} and then {1,
  // 0}.
  if (redForm == 2) {
    int32_t* perm = s->intWork1;
    for (int32_t k = q; k + 1 < *nRed; ++k) perm[k] = perm[k + 1];
    for (int32_t k = 0; k + 1 < *nRed; ++k) {
      if (perm[k] > p) --perm[k];
    }
  }
  *nRed -= 1;
}

// The active-bound change of the bounds-only path: variable v to the last
// free position, counted.
void holdVariable(NlpState* s, int32_t v, int32_t flag, int32_t redForm, int32_t* nRed, double* qtVec, double* R) {
  // The variable must still be free, otherwise the call aborts. It moves to position nFree - 1,
  // which becomes the first held position once activeCount2 is raised: {0, 1, 2, 3} with v = 1
  // turns into {0, 2, 3, 1}.
  const int32_t nFree = s->n - s->activeCount2;
  const int32_t p = findVar(s, 0, nFree, v);
  if (p < 0) znlpabort(HK_END_INTERNAL);
  int32_t* idx = s->activeIdx;
  for (int32_t k = p; k + 1 < nFree; ++k) idx[k] = idx[k + 1];
  idx[nFree - 1] = v;
  // With bounds alone the Q basis is just the free positions, so the vector gets the same cyclic
  // shift as activeIdx instead of a rotation.
  if (qtVec != nullptr) {
    const double t = qtVec[p];
    for (int32_t k = p; k + 1 < nFree; ++k) qtVec[k] = qtVec[k + 1];
    qtVec[nFree - 1] = t;
  }
  dropDimension(s, redForm, p, nRed, R);
  s->boundStatus[v] = flag;
  ++s->activeCount2;
}

}  // namespace

// Gives the recorded dependent bounds and constraints another chance after the active set has
// changed. The return value tells callers that earlier multipliers no longer match the set.
int32_t znlpdepreaddvec(NlpState* s, int32_t redForm, double* qtVec) {
  bool added = false;
  for (int32_t v = 0; v < s->n && s->nDepBc > 0; ++v) {
    if (s->boundStatus[v] == 0) continue;
    // A flagged variable that still sits among the free positions is a dependent bound. One found
    // in the held part is already active and is skipped.
    if (findVar(s, 0, s->n - s->activeCount2, v) < 0) continue;
    // Taken off the count before the attempt, since znlpactfact records the bound again if it is
    // still dependent.
    --s->nDepBc;
    if (znlpactfact(s, 0, redForm, 0, s->boundStatus[v], v, nullptr, qtVec, nullptr) == 0) added = true;
  }
  // The number of tries is fixed at entry. Entries that fail return to the tail, so a loop on the
  // live nDepCon might not end.
  for (int32_t tries = s->nDepCon; tries > 0; --tries) {
    // Take the first dependent entry off the tail; a dependent one goes
    // back to its end.
    int32_t* list = s->conIdx;
    const int32_t nAct = s->activeCount1;
    const int32_t k = list[nAct];
    for (int32_t e = nAct; e + 1 < nAct + s->nDepCon; ++e) list[e] = list[e + 1];
    --s->nDepCon;
    if (znlpactfact(s, 0, redForm, 0, 0, k, nullptr, qtVec, nullptr) == 0) added = true;
  }
  return added ? 1 : 0;
}

namespace {

bool readdDependent(NlpState* s, int32_t redForm, double* qtVec) { return znlpdepreaddvec(s, redForm, qtVec) != 0; }

// -v-1 for an active set left smaller than at entry.
void markShrunk(NlpState* s, int32_t bc0, int32_t act0) {
  // The code -v-1 also marks a change of zero: 0 becomes -1 and 2 becomes -3. Applying it twice
  // would restore the old value, so it must run once per update.
  if (s->activeCount2 < bc0 || s->activeCount1 < act0) s->actChange = -s->actChange - 1;
}

// The bounds-only release.
int32_t updateBounds(NlpState* s, int32_t redForm, int32_t* nRed, double* R, const double* H) {
  // Releases at most one bound, the one whose multiplier has the wrong sign by the largest amount.
  // The factor is extended first, while nFree and activeIdx still describe the old set, and then v
  // is moved to the free part.
  const int32_t n = s->n;
  const int32_t bc0 = s->activeCount2, act0 = s->activeCount1;
  const double thr = dropThreshold(s);
  int32_t v = -1;
  double best = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t flag = s->boundStatus[j];
    // Fixed variables (flag 2) are not candidates, as their multiplier may have either sign.
    if (flag != 1 && flag != -1) continue;
    // Positive when moving off the bound lowers the objective: gradient -0.5 at a lower bound
    // (flag 1) and 0.5 at an upper bound (flag -1) both give 0.5. Ties keep the smaller index.
    const double val = -flag * s->grad[j];
    if (val > thr && (v < 0 || val > best)) {
      v = j;
      best = val;
    }
  }
  if (v < 0) return 0;
  s->activeSetNote = v + 1;
  const int32_t nFree = n - s->activeCount2;
  int32_t failure = 0;
  if (R != nullptr && nRed != nullptr) {
    const int32_t m = *nRed;
    // The new column goes right behind the packed factor, so the array needs room for tri(m + 1)
    // entries.
    double* col = R + tri(m);
    const auto unit = [&](int32_t code) {
      for (int32_t i = 0; i < m; ++i) col[i] = 0.0;
      col[m] = 1.0;
      if (code != 0) failure = code;
    };
    // Without usable second-order information a unit column keeps the factor nonsingular, and code
    // 0 means this is not reported as a failure.
    if (redForm == 0 || H == nullptr || s->hessKind == HESS_SPARSE) {
      unit(0);
    } else if (s->hessKind == HESS_DIAG) {
      // A diagonal Hessian does not couple v with the other variables, so the new column is zero
      // above its diagonal sqrt(h).
      const double h = H[v];
      if (h > 0.0) {
        for (int32_t i = 0; i < m; ++i) col[i] = 0.0;
        col[m] = std::sqrt(h);
      } else {
        unit(1);
      }
    } else {
      const double d = H[tri(v) + v];
      if (nFree == 0) {
        if (d > kTiny) {
          col[0] = std::sqrt(d);
        } else {
          unit(2);
        }
      } else {
        // The column needs the Hessian entries that couple v with the variables behind the
        // factor's columns, so row v is reordered by activeIdx and, in form 2, by the column index
        // as well.
        double* h = s->pointWork1;
        for (int32_t j = 0; j < n; ++j) h[j] = H[znlppackpos(v, j)];
        znlpidxmark(0, n, s->activeIdx, h);
        if (redForm == 2) znlpidxmark(0, m, s->intWork1, h);
        std::memcpy(col, h, sizeof(double) * static_cast<size_t>(m));
        if (znlppackop(8, m, 1, 0, 0, 0, nullptr, R, col, col, nullptr, nullptr) != 0) {
          unit(2);
        } else {
          // Bordering step: with R'c = h solved into col, the new diagonal is sqrt(d - c'c). For R
          // = [2], h = 2 and d = 5, c is 1 and the diagonal is 2, so R'R reproduces 4, 2 and 5. A
          // remainder that is not positive means the Hessian is not positive definite along v, and
          // a unit column replaces it.
          const double rest = d - zsafeddot2(col, col, m);
          if (rest > kTiny) {
            col[m] = std::sqrt(rest);
          } else {
            unit(2);
          }
        }
      }
    }
    // The new column belongs to free position nFree, the place v takes below.
    if (redForm == 2) s->intWork1[m] = nFree;
    *nRed = m + 1;
  }
  const int32_t p = findVar(s, nFree, n, v);
  if (p < 0) znlpabort(HK_END_INTERNAL);
  // Swaps v with the first held variable, so that lowering activeCount2 turns exactly this
  // position into a free one.
  s->activeIdx[p] = s->activeIdx[nFree];
  s->activeIdx[nFree] = v;
  s->boundStatus[v] = 0;
  --s->activeCount2;
  markShrunk(s, bc0, act0);
  // A negative code reports the factor extension alone; the bound has been released in that case
  // too.
  return failure != 0 ? -failure : v + 1;
}

// Release candidate ref (v a bound, n + k constraint k): its kind and index.
void decodeCandidate(const NlpState* s, int32_t ref, int32_t* kind, int32_t* index) {
  // With n = 4, candidate 2 is the bound of variable 2 and candidate 6 is general constraint 2.
  // The kind is read from the live flag, so decoding must come before the release that clears it.
  if (ref < s->n) {
    *kind = s->boundStatus[ref];
    *index = ref;
  } else {
    *kind = 0;
    *index = ref - s->n;
  }
}

// Blocking code of the ratio test (j lower, n + j upper, 2n + i row).
void decodeBlocker(const NlpState* s, int32_t code, int32_t* kind, int32_t* index) {
  // With n = 4, code 3 is the lower bound of variable 3, code 5 the upper bound of variable 1 and
  // code 10 row 2.
  const int32_t n = s->n;
  if (code < n) {
    *kind = 1;
    *index = code;
  } else if (code < 2 * n) {
    *kind = -1;
    *index = code - n;
  } else {
    *kind = 0;
    *index = code - 2 * n;
  }
}

bool blockerActive(const NlpState* s, int32_t kind, int32_t index) {
  // Dependent bounds keep their flag and dependent rows follow the active ones in conIdx, so both
  // count as present and are not added twice.
  if (kind != 0) return s->boundStatus[index] != 0;
  return inList(s->conIdx, 0, s->activeCount1 + s->nDepCon, index);
}

// Multipliers and candidates; the count.
int32_t candidates(NlpState* s, int32_t multSec, double thr) {
  int32_t useSec = 0;
  // Second-order estimates are used only if they were asked for and the reduced Hessian could be
  // factored; otherwise first-order multipliers take their place. The candidate list then
  // overwrites the start of conWork2.
  if (multSec != 0 && znlpmultsec(s) == 0) useSec = 1;
  if (useSec == 0) znlpactmult(s, 0, s->grad, s->conWork2);
  return znlpdropcand(s, useSec, thr);
}

}  // namespace

int32_t znlpdepreadd(NlpState* s, int32_t redForm) { return readdDependent(s, redForm, nullptr) ? 1 : 0; }

// Constraints enter in the order fixed variables, equalities, inequality bounds, other
// inequalities. A dependence therefore falls on the later inequality rather than on an equality
// that has to hold.
int32_t znlpactpart(NlpState* s, int32_t update, int32_t multMode, int32_t redForm, double* qtVec, double* redFactor,
                    const double* hessFull) {
  if (s->conForm == 2) znlpabort(HK_END_INTERNAL);
  if (s->hasBounds == 0 && s->hasLinear == 0 && s->hasNonlinear == 0) return 0;
  s->nDepBc = s->nDepCon = s->nActiveNlc = s->actChange = 0;
  const int32_t n = s->n;
  // With nothing held yet the null space is the whole space, so a given factor must have order n.
  // The count shrinks as constraints enter.
  int32_t nRedValue = n;
  int32_t* nRed = redFactor != nullptr ? &nRedValue : nullptr;
  int32_t* idx = s->activeIdx;

  if (s->hasLinear == 0 && s->hasNonlinear == 0) {
    int32_t held = 0;
    for (int32_t v = 0; v < n; ++v) held += s->boundStatus[v] != 0 ? 1 : 0;
    s->activeCount2 = held;
    if (redFactor == nullptr) {
      // Without a factor one pass splits the variables: flags {0, 1, 0, -1} give two held ones and
      // the order {0, 2, 1, 3}.
      int32_t f = 0, h = n - held;
      for (int32_t v = 0; v < n; ++v) idx[s->boundStatus[v] == 0 ? f++ : h++] = v;
    } else {
      for (int32_t v = 0; v < n; ++v) idx[v] = v;
      int32_t nFree = n;
      for (int32_t v = 0; v < n; ++v) {
        if (s->boundStatus[v] == 0) continue;
        const int32_t p = findVar(s, 0, nFree, v);
        if (p < 0) znlpabort(HK_END_INTERNAL);
        // The column to delete is the variable's current free position, not its index, because
        // earlier removals have shifted the list.
        deleteColumn(redFactor, nFree, p);
        for (int32_t k = p; k + 1 < nFree; ++k) idx[k] = idx[k + 1];
        idx[nFree - 1] = v;
        --nFree;
        --nRedValue;
      }
    }
    if (update != 0 && s->activeCount2 > 0) znlpactupdate(s, redFactor != nullptr ? 1 : 0, 0, nRed, redFactor, hessFull);
  } else {
    double* Q = s->conWork5;
    for (int64_t i = 0; i < n; ++i) {
      for (int64_t c = 0; c < n; ++c) Q[i * n + c] = i == c ? 1.0 : 0.0;
    }
    std::memset(s->conWork6, 0, sizeof(double) * static_cast<size_t>(s->nPacked));
    for (int32_t v = 0; v < n; ++v) idx[v] = v;
    const int32_t oldAct = s->activeCount1, oldBc = s->activeCount2;
    // The old list is copied because znlpactfact rewrites conIdx while it is being read. A later
    // candidate search overwrites conIdx2, so prev is valid only up to the update call.
    std::memcpy(s->conIdx2, s->conIdx, sizeof(int32_t) * static_cast<size_t>(oldAct));
    s->activeCount1 = s->activeCount2 = s->nDepCon = 0;
    const int32_t* prev = s->conIdx2;
    int32_t bounds = 0, general = 0;
    if (s->hasBounds != 0) {
      for (int32_t v = 0; v < n; ++v) {
        if (s->boundStatus[v] != 2) continue;
        znlpactfact(s, 0, redForm, 0, 2, v, nRed, qtVec, redFactor);
        ++bounds;
      }
    }
    for (int32_t e = 0; e < oldAct; ++e) {
      if (!isEquality(s, prev[e])) continue;
      znlpactfact(s, 0, redForm, 0, 0, prev[e], nRed, qtVec, redFactor);
      ++general;
    }
    // Skipped when the fixed variables already account for the old number of active bounds.
    if (s->hasBounds != 0 && bounds < oldBc) {
      for (int32_t v = 0; v < n; ++v) {
        const int32_t flag = s->boundStatus[v];
        if (flag == 1 || flag == -1) znlpactfact(s, 0, redForm, 0, flag, v, nRed, qtVec, redFactor);
      }
    }
    if (general < oldAct) {
      for (int32_t e = 0; e < oldAct; ++e) {
        if (!isEquality(s, prev[e])) znlpactfact(s, 0, redForm, 0, 0, prev[e], nRed, qtVec, redFactor);
      }
    }
    const bool anyActive = s->activeCount1 + s->activeCount2 > 0;
    if (update != 0 && anyActive) {
      znlpactupdate(s, redFactor != nullptr ? 1 : 0, multMode == 2 ? 1 : 0, nRed, redFactor, hessFull);
    }
    // The counts are tested again, as the update may have released the last active constraint.
    if (multMode != 0 && s->activeCount1 + s->activeCount2 > 0) {
      if (multMode == 2) znlpmultsec(s);
      znlpactmult(s, 0, s->grad, s->conWork2);
      if (update == 0) {
        const double thr = dropThreshold(s);
        const int32_t nBc = s->activeCount2, nFree = n - nBc;
        bool drop = false;
        // Multipliers of the active bounds come first, in activeIdx order from nFree, and those of
        // general constraints start at nBc. Equalities and fixed variables are left out, since a
        // negative sign there gives no reason to release.
        for (int32_t k = 0; k < nBc; ++k) {
          if (s->boundStatus[idx[nFree + k]] != 2 && s->conWork2[k] < -thr) drop = true;
        }
        for (int32_t j = 0; j < s->activeCount1; ++j) {
          if (!isEquality(s, s->conIdx[j]) && s->conWork2[nBc + j] < -thr) drop = true;
        }
        s->activeSetNote = drop ? -1 : 0;
      }
    }
  }
  znlpprojgrad(s, 0, qtVec);
  if (s->hasNonlinear != 0) znlplagfun(s, 1);
  return 0;
}

int32_t znlpactblock(NlpState* s, int32_t redForm, int32_t countViol, int32_t* nRed, double* qtVec,
                     double* redFactor) {
  if (s->hasBounds == 0 && s->hasLinear == 0) return 0;
  if (s->conForm == 2) znlpabort(HK_END_INTERNAL);
  const double tol = znlpfeastol(s, s->relaxCount);
  const int32_t bc0 = s->activeCount2, act0 = s->activeCount1;
  int32_t violated = 0;
  if (s->hasBounds != 0) {
    for (int32_t i = 0; i < s->n; ++i) {
      // Flagged bounds, dependent ones included, are neither added again nor counted as violated.
      if (s->boundStatus[i] != 0) continue;
      const double l = s->lowerBound[i], u = s->upperBound[i], x = s->x[i];
      int32_t flag = 0;
      if (l > -kBig) {
        // The tolerance grows with the bound: tol 1e-6 and a bound of 9 give 1e-5, so x = 9.000005
        // counts as reached and x = 8.9 as violated. If both bounds are within tolerance, the
        // upper test comes last and sets the flag.
        const double t = tol * (std::fabs(l) + 1.0);
        if (std::fabs(x - l) <= t) {
          flag = 1;
        } else if (x - l < -t) {
          ++violated;
        }
      }
      if (u < kBig) {
        const double t = tol * (std::fabs(u) + 1.0);
        if (std::fabs(u - x) <= t) {
          flag = -1;
        } else if (u - x < -t) {
          ++violated;
        }
      }
      if (flag == 0) continue;
      // With linear rows the bound must go through the orthogonal factorization, which may find it
      // dependent. With bounds alone reordering the free list is enough.
      if (s->hasLinear != 0) {
        znlpactfact(s, 0, redForm, 0, flag, i, nRed, qtVec, redFactor);
      } else {
        holdVariable(s, i, flag, redForm, nRed, qtVec, redFactor);
      }
    }
  }
  if (s->hasLinear != 0) {
    double* a = s->conWork4;
    for (int32_t k = 0; k < s->nLinear; ++k) {
      if (inList(s->conIdx, 0, s->activeCount1 + s->nDepCon, k)) continue;
      s->cbConRow(s, k, a);
      double ax = 0.0;
      for (int32_t j = 0; j < s->n; ++j) ax += a[j] * s->x[j];
      const double b = s->linRhs[k], r = ax - b;
      const double tk = std::fmax(tol, tol * (1.0 + std::fabs(b)));
      // Rows have the form a'x >= b, so only a shortfall is a violation, while a large positive r
      // is simply inactive.
      if (r < -tk) ++violated;
      if (std::fabs(r) <= tk) znlpactfact(s, 0, redForm, 0, 0, k, nRed, qtVec, redFactor);
    }
  }
  s->actChange = (s->activeCount2 - bc0) + (s->activeCount1 - act0);
  return countViol != 0 ? -violated : 0;
}

// Candidates are first released one at a time, and each is put back if the resulting direction is
// blocked at once. If none works, several are released together and the blockers enter until the
// direction is free or none is left to add. Without linear constraints the simpler bounds-only
// release does the work.
int32_t znlpactupdate(NlpState* s, int32_t redForm, int32_t multSec, int32_t* nRed, double* redFactor,
                      const double* hessFull) {
  s->activeSetNote = 0;
  if (s->conForm == 2) znlpabort(HK_END_INTERNAL);
  if (s->hasLinear == 0) return updateBounds(s, redForm, nRed, redFactor, hessFull);

  const int32_t n = s->n;
  const int32_t bc0 = s->activeCount2, act0 = s->activeCount1;
  double* qt = s->conWork1;
  int32_t* cand = s->conIdx2;
  bool factorProblem = false;
  // A release and a re-add of a dependent constraint may follow each other
  // without end on degenerate constraints: the passes are bounded.
  const int32_t maxPasses = n + s->nConstraints + 1;
  int32_t passes = 0;
  const double thr = dropThreshold(s);

  while (true) {
    ++passes;
    bool restart = false;
    bool anyBound = false;
    // Fixed variables and linear equalities cannot be released, so the search stops when nothing
    // else is active.
    for (int32_t v = 0; v < n && !anyBound && s->hasBounds != 0; ++v) anyBound = s->boundStatus[v] == 1 || s->boundStatus[v] == -1;
    bool onlyLinEq = true;
    for (int32_t j = 0; j < s->activeCount1 && onlyLinEq; ++j) onlyLinEq = s->conIdx[j] < s->nLinearEq;
    if (!anyBound && onlyLinEq) break;
    int32_t cnt = candidates(s, multSec, thr);
    if (cnt == 0) break;
    znlpqtgrad(s, qt);

    bool released = false;
    for (int32_t c = 0; c < cnt; ++c) {
      int32_t kind, index, block;
      decodeCandidate(s, cand[c], &kind, &index);
      if (znlpactdrop(s, redForm, kind, index, nRed, qt, redFactor, hessFull) != 0) factorProblem = true;
      // A release can make a formerly dependent constraint independent. Once one enters, the
      // multipliers and the candidate list are out of date, so the pass starts again.
      if (s->nDepCon + s->nDepBc > 0 && readdDependent(s, 0, qt)) {
        restart = true;
        break;
      }
      if (znlpdropdir(s, qt, &block, nullptr) == 0) {
        // Offset by 1 so that 0 can mean no release: v + 1 for a bound, n + k + 1 for general
        // constraint k.
        s->activeSetNote = kind != 0 ? index + 1 : n + index + 1;
        released = true;
        break;
      }
      // The constraint was active just before, so it is known to be independent and the dependence
      // test is skipped. A refusal here means the factorization is inconsistent, which aborts.
      if (znlpactfact(s, 0, redForm, 1, kind, index, nRed, qt, redFactor) != 0) znlpabort(HK_END_INTERNAL);
    }
    if (restart && passes < maxPasses) continue;
    if (!released && !restart) {
      if ((s->actChange != 0 && s->activeCount2 + s->activeCount1 < n) || cnt == 1) {
        s->activeSetNote = 0;
      } else {
        // Several candidates released together.
        cnt = candidates(s, multSec, thr);
        if (thr < 1e-6) {
          for (int32_t c = 0; c < cnt; ++c) {
            // The multipliers are sorted with the most negative first, so the list is cut after
            // the first one above -1e-6: {-1e-2, -1e-5, -3e-7, -2e-7} keeps three candidates.
            if (s->conWork2[c] > -1e-6) {
              cnt = c + 1;
              break;
            }
          }
        }
        if (cnt >= 2) {
          znlpqtgrad(s, qt);
          // The candidates' kinds before their flags are cleared.
          for (int32_t c = 0; c < cnt; ++c) {
            int32_t kind, index;
            decodeCandidate(s, cand[c], &kind, &index);
            if (znlpactdrop(s, redForm, kind, index, nRed, qt, redFactor, hessFull) != 0) factorProblem = true;
          }
          if (s->nDepCon + s->nDepBc > 0 && readdDependent(s, 0, qt) && passes < maxPasses) continue;
          int32_t m;
          // The candidates are used up by now, so conIdx2 is reused for the blocking codes and m
          // becomes their number.
          if (znlpdropdir(s, qt, &m, cand) == 0) {
            s->activeSetNote = kFreeDirection;
          } else {
            s->activeSetNote = -cnt;
            int32_t e = 0;
            while (e < m) {
              int32_t kind, index;
              decodeBlocker(s, cand[e], &kind, &index);
              if (blockerActive(s, kind, index)) {
                ++e;
                continue;
              }
              znlpactfact(s, 0, redForm, 0, kind, index, nRed, qt, redFactor);
              if (znlpdropdir(s, qt, &m, cand) == 0) {
                s->activeSetNote = kFreeDirection;
                break;
              }
              // The test after an addition has rewritten the list, so scanning restarts at its
              // head. Once n constraints are active there is no direction left, and the scan just
              // runs to its end.
              if (s->activeCount2 + s->activeCount1 < n) {
                e = 0;
              } else {
                ++e;
              }
            }
          }
        }
      }
    }
    // Dependent constraints once more; the note keeps its value.
    if (s->nDepCon + s->nDepBc > 0 && readdDependent(s, 0, nullptr) && passes < maxPasses) continue;
    break;
  }
  markShrunk(s, bc0, act0);
  const int32_t note = s->activeSetNote;
  // The note's sign gives the code: positive is a release with a free direction, negative several
  // releases with the direction blocked. A factor problem turns 1, 2 and 0 into -1, -2 and -3.
  const int32_t rc = note > 0 ? 1 : note < 0 ? 2 : 0;
  if (!factorProblem) return rc;
  return rc == 1 ? -1 : rc == 2 ? -2 : -3;
}

int32_t znlpmultidrop(NlpState* s, int32_t redForm, int32_t cnt, int32_t* nRed, double* qtVec, double* redFactor,
                      const double* hessFull) {
  const int32_t n = s->n;
  int32_t* cand = s->conIdx2;
  s->activeSetNote = -cnt;
  // The constraints recorded as dependent, by blocking code, in conIdx3
  // (bounds v or n + v, rows 2n + k).
  int32_t* saved = s->conIdx3;
  int32_t nSaved = 0;
  if (saved != nullptr) {
    // Collected before the releases, which change both the free positions and the dependent tail.
    // At most cnt entries are stored, in the same coding as the ratio test so that they compare
    // directly with its output.
    for (int32_t v = 0; v < n && nSaved < cnt; ++v) {
      if (s->boundStatus[v] != 0 && findVar(s, 0, n - s->activeCount2, v) >= 0) {
        saved[nSaved++] = s->boundStatus[v] < 0 ? n + v : v;
      }
    }
    for (int32_t e = 0; e < s->nDepCon && nSaved < cnt; ++e) saved[nSaved++] = 2 * n + s->conIdx[s->activeCount1 + e];
  }
  bool problem = false;
  for (int32_t c = 0; c < cnt; ++c) {
    int32_t kind, index;
    decodeCandidate(s, cand[c], &kind, &index);
    if (znlpactdrop(s, redForm, kind, index, nRed, qtVec, redFactor, hessFull) != 0) problem = true;
  }
  // The shrink mark is set here without comparing counts, unlike in znlpactupdate.
  s->actChange = -s->actChange - 1;
  if (s->nDepCon + s->nDepBc > 0) readdDependent(s, 0, qtVec);
  int32_t m;
  if (znlpdropdir(s, qtVec, &m, cand) == 0) {
    s->activeSetNote = kFreeDirection;
    return problem ? 1 : 0;
  }
  // The blockers that were dependent before go first.
  for (int32_t pass = 0; pass < 2; ++pass) {
    int32_t e = 0;
    while (e < m) {
      int32_t kind, index;
      const int32_t code = cand[e];
      decodeBlocker(s, code, &kind, &index);
      const bool wasSaved = inList(saved, 0, saved != nullptr ? nSaved : 0, code);
      // Pass 0 takes the saved codes and pass 1 the others. Without conIdx3 nothing counts as
      // saved, so pass 0 adds nothing and pass 1 handles the blockers.
      if (blockerActive(s, kind, index) || (pass == 0) != wasSaved) {
        ++e;
        continue;
      }
      znlpactfact(s, 0, redForm, 0, kind, index, nRed, qtVec, redFactor);
      if (znlpdropdir(s, qtVec, &m, cand) == 0) {
        s->activeSetNote = kFreeDirection;
        return problem ? 1 : 0;
      }
      // While fewer than n constraints are active, the refreshed list is read from its start
      // again; after that the index advances so that the loop ends.
      e = s->activeCount2 + s->activeCount1 < n ? 0 : e + 1;
    }
  }
  return problem ? 1 : 0;
}
