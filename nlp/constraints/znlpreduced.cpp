/*
 * Moves gradients, steps and Hessians between the full variables and the smaller space left by
 * active bounds and constraints, and scales the quadratic model there. The counts in NlpState
 * decide the form of the space, and each form has its own vector loop or packed kernel. activeIdx
 * must list the free variables first, and conWork5 supplies the null-space basis. With linear
 * constraints conWork1 carries the reduced gradient between calls. In a scaled solve, scaleVec is
 * refreshed first, then gradient and Hessian are divided by it, and the solution is divided by it
 * again before it is spread over the variables.
 */
#include "nlp/constraints/znlpreduced.h"

#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/constraints/znlppack.h"
#include "nlp/hessian/zspkernels.h"
#include "nlp/nlpstate.h"
#include "nlp/support/zvecblas.h"

namespace {

constexpr double kGuard = 1.491668147e-153;
constexpr double kTiny = 2.2250738585072014e-308;
// A bound at or beyond this magnitude counts as absent in the snapping and placement code.
constexpr double kBig = 1.7976931348623157e308;

inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }

// The space a kernel works in.
enum Space { FULL, FREE, NULLSPACE };

struct Reduced {
  Space space;
  int32_t nFree;
  // Can be zero or less, so the entry points test it before they use it.
  int32_t nRed;
};

// The techniques that keep the orthogonal factor even with no constraint active.
bool keepsFactor(int32_t technique) {
  return technique == TECH_DBLDOG || technique == TECH_QUANEW10 || technique == TECH_QUANEW ||
         technique == TECH_HYQUAN || technique == TECH_QUADAS;
}

// The form of the reduced space; withNlc: nonlinear constraints count as
// linear ones.
Reduced reduced(const NlpState* s, bool withNlc) {
  // With n = 10, activeCount2 = 3 and activeCount1 = 2 this gives nFree = 7 and nRed = 5.
  Reduced r;
  r.nFree = s->n - s->activeCount2;
  r.nRed = r.nFree - s->activeCount1;
  const bool linear = s->hasLinear != 0 || (withNlc && s->hasNonlinear != 0);
  if (linear) {
    // Without an active constraint the free variables themselves are the coordinates and no basis
    // is applied. A technique that keeps its factor still expresses vectors in the columns of
    // conWork5, so it stays in the null-space form.
    r.space = (s->activeCount1 == 0 && !keepsFactor(s->technique)) ? FREE : NULLSPACE;
  } else if (s->hasBounds != 0) {
    r.space = FREE;
  } else {
    r.space = FULL;
  }
  return r;
}

bool linearCase(const NlpState* s, bool withNlc) {
  return s->hasLinear != 0 || (withNlc && s->hasNonlinear != 0);
}

void checkForm(const NlpState* s) {
  if (s->conForm == 2) znlpabort(HK_END_INTERNAL);
}

// The reduced vector of v into out, in the form r; returns the largest
// magnitude written.
double gather(const NlpState* s, const Reduced& r, const double* v, double* out) {
  double big = 0.0;
  switch (r.space) {
    case FULL:
      for (int32_t i = 0; i < s->n; ++i) {
        out[i] = v[i];
        big = std::fmax(big, std::fabs(v[i]));
      }
      break;
    case FREE:
      for (int32_t k = 0; k < r.nFree; ++k) {
        out[k] = v[s->activeIdx[k]];
        big = std::fmax(big, std::fabs(out[k]));
      }
      break;
    case NULLSPACE: {
      const int64_t n = s->n;
      const double* Q = s->conWork5;
      for (int32_t k = 0; k < r.nRed; ++k) out[k] = 0.0;
      // Builds Z'v one row at a time: row i of Q belongs to the i-th free variable, and its first
      // nRed entries are the basis part. Because out is cleared beforehand, it must not overlap v
      // in this form.
      for (int32_t i = 0; i < r.nFree; ++i) zaddscaled(out, Q + i * n, v[s->activeIdx[i]], r.nRed);
      for (int32_t k = 0; k < r.nRed; ++k) big = std::fmax(big, std::fabs(out[k]));
      break;
    }
  }
  return big;
}

// Writes the reduced vector red at the free positions of out (free and
// null-space forms; the other components are left to the caller).
void scatterFree(const NlpState* s, const Reduced& r, const double* red, double* out) {
  if (r.space == FREE) {
    for (int32_t k = 0; k < r.nFree; ++k) out[s->activeIdx[k]] = red[k];
    return;
  }
  const int64_t n = s->n;
  const double* Q = s->conWork5;
  for (int32_t i = 0; i < r.nFree; ++i) {
    const double* row = Q + i * n;
    double v = 0.0;
    for (int32_t k = 0; k < r.nRed; ++k) v += row[k] * red[k];
    out[s->activeIdx[i]] = v;
  }
}

// The full vector of red into out (the scatter of znlpscatterfree).
void scatter(const NlpState* s, const Reduced& r, const double* red, double* out) {
  if (r.space == FULL) {
    if (out != red) std::memmove(out, red, static_cast<size_t>(s->n) * sizeof(double));
    return;
  }
  // scatterFree writes free positions only, so the fixed ones need their zero step first. With
  // bounds alone and none active, activeIdx covers every variable and clearing is skipped.
  // Clearing would also wipe red, so the two vectors must not overlap here.
  if (s->hasLinear != 0 || s->activeCount2 > 0) {
    for (int32_t i = 0; i < s->n; ++i) out[i] = 0.0;
  }
  scatterFree(s, r, red, out);
}

// Lists the variables with flag 0 in increasing order, then the others.
void rebuildVarIdx(NlpState* s) {
  // Flags 0, 1, 0, -1 give the list 0, 2, 1, 3. The leading n - activeCount2 entries are the free
  // variables only while activeCount2 equals the number of non-zero flags.
  int32_t p = 0;
  for (int32_t i = 0; i < s->n; ++i) {
    if (s->boundStatus[i] == 0) s->activeIdx[p++] = i;
  }
  for (int32_t i = 0; i < s->n; ++i) {
    if (s->boundStatus[i] != 0) s->activeIdx[p++] = i;
  }
}

// The calls store no sparse Hessian with linear or nonlinear constraints.
[[noreturn]] void sparseWithRows() { znlpabort(HK_END_INTERNAL); }

// freeIdx of the sparse kernels from the partition: the free position of a
// free variable, -(p + 1) for the one at position p beyond them.
void buildFreeIdx(NlpState* s) {
  const int32_t nFree = s->n - s->activeCount2;
  // For activeIdx = 0, 2, 3, 1 with three free variables, spPos becomes 0, -4, 1, 2. The extra 1
  // keeps position 0 distinguishable from a fixed variable.
  for (int32_t p = 0; p < s->n; ++p) s->spPos[s->activeIdx[p]] = p < nFree ? p : -(p + 1);
}

// D^-1 H D^-1 on the rows of the sparse H (all rows, or those of the free
// variables).
void scaleSparse(NlpState* s, double* H, const double* d, int32_t rows, const int32_t* idx) {
  const int32_t* a = s->hessIdx;
  for (int32_t k = 0; k < rows; ++k) {
    const int32_t i = idx != nullptr ? idx[k] : k;
    // The diagonal sits at H[i]. The range a[i] to a[i+1] - 1 locates the row's other entries in
    // H, and the same positions of a hold their column indices.
    H[i] /= d[i] * d[i];
    for (int32_t p = a[i]; p < a[i + 1]; ++p) H[p] /= d[i] * d[a[p]];
  }
}

double guardedDot(const double* a, const double* b, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += znlpguardedterm(a[i], b[i]);
  return sum;
}

}  // namespace

// Product that becomes zero instead of underflowing. When both factors are at most 1, it is
// dropped if it lies below kGuard squared, about 2.2e-306; dividing by kGuard first keeps the test
// itself from underflowing. For 1e-200 and 1e-150 the scaled value is about 6.7e-198, below
// kGuard, so the result is 0. With a factor above 1 the product is no smaller than the other
// factor and is taken as it is.
double znlpguardedterm(double a, double b) {
  const double m = std::fmax(std::fabs(a), std::fabs(b));
  if (!(m >= kGuard)) return 0.0;
  if (m <= 1.0 && std::fabs((a / kGuard) * b) < kGuard) return 0.0;
  return a * b;
}

// Sets maxProjGrad to the largest magnitude in the reduced gradient. With want 0 and constraints
// present the vector goes to conWork1; without constraints it is only measured and out is not
// touched. With no free variable nothing is written but the zero measure.
void znlpprojgrad(NlpState* s, int32_t want, double* out) {
  checkForm(s);
  const Reduced r = reduced(s, true);
  if (r.nFree <= 0) {
    s->maxProjGrad = 0.0;
    return;
  }
  double* target = want == 0 ? s->conWork1 : out;
  if (r.space == NULLSPACE || linearCase(s, true)) {
    s->maxProjGrad = gather(s, r, s->grad, target);
    return;
  }
  double big = 0.0;
  if (r.space == FREE) {
    for (int32_t k = 0; k < r.nFree; ++k) {
      const double g = s->grad[s->activeIdx[k]];
      if (want != 0) out[k] = g;
      big = std::fmax(big, std::fabs(g));
    }
  } else {
    for (int32_t i = 0; i < s->n; ++i) {
      if (want != 0) out[i] = s->grad[i];
      big = std::fmax(big, std::fabs(s->grad[i]));
    }
  }
  s->maxProjGrad = big;
}

void znlpredhess(NlpState* s, int32_t form, int32_t shortcut, int32_t kind, double* work, double* hIn, double* hOut) {
  checkForm(s);
  const int32_t n = s->n;
  const Reduced r = reduced(s, true);
  if (kind == HESS_SPARSE) {
    if (linearCase(s, true)) sparseWithRows();
    const bool bounds = s->hasBounds != 0;
    if (form == 2) {
      if (bounds) buildFreeIdx(s);
      znlpspscatter(bounds ? s->spPos : nullptr, bounds ? s->spPerm : nullptr, 0, n, s->hessIdx, s->spFacStart,
                    s->spOrder, hIn, hOut);
    } else if (bounds) {
      // The list must be rebuilt before spPos, which is derived from it.
      rebuildVarIdx(s);
      buildFreeIdx(s);
    }
    return;
  }
  if (linearCase(s, true)) {
    // The shortcut is for the free-variable form, where no basis applies and picking rows and
    // columns is enough.
    if (shortcut != 0) {
      znlppackproj(kind, n, r.nFree, s->activeIdx, hIn, hOut, work, s->pointWork1);
    } else {
      znlppackreduce(kind, n, r.nFree, r.nRed, n, s->activeIdx, hIn, s->conWork5, hOut, work, s->pointWork1);
    }
    return;
  }
  if (s->hasBounds != 0) {
    if (form == 2) {
      if (kind == HESS_DIAG) {
        znlppackproj(HESS_DIAG, n, r.nFree, s->activeIdx, hIn, hOut, work, nullptr);
      } else {
        znlppackproj(HESS_PACKED, n, r.nFree, s->activeIdx, hIn, hOut, s->pointWork1, nullptr);
      }
      return;
    }
    // Compression below keeps the free variables in increasing order, so activeIdx has to be put
    // in that same order for later lookups. hIn loses its full-order layout, so it must be
    // refilled before another such call.
    rebuildVarIdx(s);
    if (kind == HESS_DIAG) {
      int32_t p = 0;
      for (int32_t i = 0; i < n; ++i) {
        // p never exceeds i, so no value is overwritten before it has been read.
        if (s->boundStatus[i] == 0) hIn[p++] = hIn[i];
      }
    } else {
      znlppackedit(3, n, 0, s->boundStatus, nullptr, hIn);
    }
    return;
  }
  if (form == 2) {
    const int64_t count = kind == HESS_DIAG ? int64_t{n} : tri(n);
    if (hOut != hIn) std::memmove(hOut, hIn, static_cast<size_t>(count) * sizeof(double));
  }
}

void znlpprojhess(NlpState* s, int32_t form, int32_t kind, double* gOut, double* hIn, double* hOut) {
  checkForm(s);
  const Reduced r = reduced(s, true);
  if (r.nFree <= 0) {
    s->resColMax = 0.0;
    s->maxProjGrad = 0.0;
    return;
  }
  const bool linear = linearCase(s, true);
  // gOut serves as scratch for the reduction, so the gradient can be written only afterwards. It
  // therefore needs room for nFree values even when nRed is smaller. On the early return below it
  // may still hold scratch.
  znlpredhess(s, form, linear && r.space == FREE ? 1 : 0, kind, gOut, hIn, hOut);
  if (form == 0 || s->technique == TECH_QUADAS) return;

  znlpprojgrad(s, 1, gOut);

  // The relative gradient measure over the diagonal of the reduction.
  const double* h = (form != 2 && !linear) ? hIn : hOut;
  // Constraint reductions come out packed even from a diagonal Hessian, and so does the bounded
  // diagonal of form 2. Entry k = 2 is then at 3 + 2 = 5, while a plain diagonal has it at 2.
  const bool packedDiag = linear || kind == HESS_PACKED || (kind == HESS_DIAG && s->hasBounds != 0 && form == 2);
  const int32_t count = r.space == FULL ? s->n : r.nRed;
  double big = 0.0;
  for (int32_t k = 0; k < count; ++k) {
    double hkk = packedDiag ? h[tri(k) + k] : h[k];
    // Sparse storage: the variable's own diagonal value in hIn.
    if (kind == HESS_SPARSE && !linear) hkk = hIn[s->hasBounds != 0 ? s->activeIdx[k] : k];
    if (!(hkk > 0.0)) continue;
    // A product beyond the largest double would give a zero term: it is
    // left out before it can raise an overflow that fails the whole call.
    if (hkk > 1.0 && std::fabs(s->f) > kBig / hkk) continue;
    const double fh = std::fabs(s->f * hkk);
    // Also covers f = 0, which would otherwise divide by zero.
    if (fh <= kTiny) continue;
    // With f = 2, hkk = 8 and a gradient entry of 4 the measure is 4 / sqrt(16) = 1.
    big = std::fmax(big, std::fabs(gOut[k]) / std::sqrt(fh));
  }
  s->resColMax = big;
}

// With linear constraints the reduced vectors u and v are used; otherwise the full vectors x and
// y, restricted to the free variables when there are bounds.
double znlpprojdot(NlpState* s, const double* u, const double* v, const double* x, const double* y) {
  const Reduced r = reduced(s, false);
  if (r.nRed <= 0) return 0.0;
  if (s->hasLinear != 0) return guardedDot(u, v, r.nRed);
  if (s->hasBounds != 0) {
    double sum = 0.0;
    for (int32_t k = 0; k < r.nFree; ++k) {
      const int32_t j = s->activeIdx[k];
      sum += x[j] * y[j];
    }
    return sum;
  }
  return guardedDot(x, y, s->n);
}

void znlpgatherfree(NlpState* s, const double* v, double* out) {
  checkForm(s);
  const Reduced r = reduced(s, false);
  if (r.nRed <= 0) return;
  gather(s, r, v, out);
}

void znlpscatterfree(NlpState* s, const double* red, double* out) {
  checkForm(s);
  const Reduced r = reduced(s, false);
  // With an empty space out keeps its old contents; it is not zeroed.
  if (r.nRed <= 0) return;
  scatter(s, r, red, out);
}

// Takes the norm of step (mode 1) or the model decrease (mode 2), snaps step to nearby bounds,
// then expands it into out. The value belongs to the step before snapping, and mode 0 returns
// zero.
double znlpprojnorm(NlpState* s, int32_t mode, double* step, double* out) {
  const Reduced r = reduced(s, false);
  if (r.nRed <= 0) return 0.0;
  const bool linear = s->hasLinear != 0;
  const bool boundsOnly = !linear && s->hasBounds != 0;
  const int32_t count = linear ? r.nRed : (boundsOnly ? r.nFree : s->n);

  double value = 0.0;
  if (mode == 0 || mode == 1) {
    const double* w = step;
    if (s->scaling != 0) {
      // pointWork1 is overwritten here, so step must not live there when scaling is on.
      double* scaled = s->pointWork1;
      for (int32_t k = 0; k < count; ++k) {
        const double d = boundsOnly ? s->scaleVec[s->activeIdx[k]] : s->scaleVec[k];
        scaled[k] = d * step[k];
      }
      w = scaled;
    }
    value = znorm2(count, 1, w);
  } else if (mode == 2) {
    double sum = 0.0;
    for (int32_t k = 0; k < count; ++k) {
      const double g = linear ? s->conWork1[k] : (boundsOnly ? s->grad[s->activeIdx[k]] : s->grad[k]);
      sum += step[k] * g;
    }
    // When step solves H s = -g, the model g's + s'Hs / 2 reduces to g's / 2, so this is the
    // predicted decrease.
    value = -0.5 * sum;
  }

  if (boundsOnly) {
    const double tol = znlpfeastol(s, s->relaxCount);
    for (int32_t k = 0; k < r.nFree; ++k) {
      const int32_t j = s->activeIdx[k];
      const double l = s->lowerBound[j], u = s->upperBound[j], xj = s->pointWork3[j];
      const double y = xj + step[k];
      // The step is rewritten so that the variable lands on the bound instead of just beside or
      // beyond it. The tolerance is relative: for l = 2 the margin is 3 tol.
      if (l > -kBig && y - l <= tol * (1.0 + std::fabs(l))) step[k] = l - xj;
      if (u < kBig && u - y <= tol * (1.0 + std::fabs(u))) step[k] = u - xj;
    }
  }

  checkForm(s);
  scatter(s, r, step, out);
  return mode == 1 || mode == 2 ? value : 0.0;
}

void znlpscaleupd(NlpState* s, int32_t kind, int32_t count, const double* h) {
  for (int32_t i = 0; i < count; ++i) {
    const double hii = (kind == HESS_SPARSE || kind == HESS_DIAG) ? h[i] : h[tri(i) + i];
    // The floor keeps every scale factor above zero, since other routines divide by it.
    const double v = std::fmax(std::sqrt(std::fabs(hii)), 1.053671212772351e-8);
    double& d = s->scaleVec[i];
    if (s->stepMark != 0 || s->scaling == 0) {
      d = 1.0;
    } else if (s->itersSinceRestart == 0 || (s->hasLinear != 0 && s->actChange != 0)) {
      // After a restart or a change of the active constraints the old factors no longer describe
      // the same coordinates, so history is dropped.
      d = v;
    } else if (s->scaling == 1) {
      d = std::fmax(v, d);
    } else if (s->scaling == 2) {
      // Lets a factor shrink by at most 40 percent per update: with v = 2 and d = 5 the result is
      // 3, where scaling 1 keeps 5 and scaling 3 takes 2.
      d = std::fmax(v, 0.6 * d);
    } else if (s->scaling == 3) {
      d = v;
    }
  }
}

// Writes the negative gradient divided by the scale factors, divides the stored Hessian by them on
// both sides in place, and returns the norm of out. A second call would scale the Hessian twice.
double znlpscalegrad(NlpState* s, int32_t kind, double* out) {
  const Reduced r = reduced(s, false);
  const bool scaled = s->scaling != 0;
  const double* d = s->scaleVec;
  if (s->hasLinear != 0) {
    for (int32_t k = 0; k < r.nRed; ++k) out[k] = scaled ? -s->conWork1[k] / d[k] : -s->conWork1[k];
    if (scaled) {
      double* H = s->hessStore3;
      for (int32_t k = 0; k < r.nRed; ++k) {
        for (int32_t l = 0; l <= k; ++l) H[tri(k) + l] /= d[k] * d[l];
      }
    }
    return znorm2(r.nRed, 1, out);
  }
  double* H = s->hessStore;
  if (s->hasBounds != 0) {
    const int32_t* idx = s->activeIdx;
    for (int32_t k = 0; k < r.nFree; ++k) out[k] = scaled ? -s->grad[idx[k]] / d[idx[k]] : -s->grad[idx[k]];
    if (scaled && kind == HESS_SPARSE) {
      // Sparse storage stays indexed by variable, whereas the diagonal and packed forms below are
      // expected already compressed to free positions. Only d is then looked up through idx.
      scaleSparse(s, H, d, r.nFree, idx);
    } else if (scaled) {
      for (int32_t k = 0; k < r.nFree; ++k) {
        const double di = d[idx[k]];
        if (kind == HESS_DIAG) {
          H[k] /= di * di;
        } else {
          for (int32_t l = 0; l <= k; ++l) H[tri(k) + l] /= di * d[idx[l]];
        }
      }
    }
    return znorm2(r.nRed, 1, out);
  }
  for (int32_t i = 0; i < s->n; ++i) out[i] = scaled ? -s->grad[i] / d[i] : -s->grad[i];
  if (scaled && kind == HESS_SPARSE) {
    scaleSparse(s, H, d, s->n, nullptr);
  } else if (scaled) {
    for (int32_t i = 0; i < s->n; ++i) {
      if (kind == HESS_DIAG) {
        H[i] /= d[i] * d[i];
      } else {
        for (int32_t j = 0; j <= i; ++j) H[tri(i) + j] /= d[i] * d[j];
      }
    }
  }
  return znorm2(r.nRed, 1, out);
}

// A solution y of the scaled system gives the step y / d, with d indexed by reduced position under
// linear constraints and by variable otherwise.
void znlpunscale(NlpState* s, double* v) {
  const Reduced r = reduced(s, false);
  if (s->scaling == 0 || r.nRed <= 0) return;
  if (s->hasLinear != 0) {
    for (int32_t k = 0; k < r.nRed; ++k) v[k] /= s->scaleVec[k];
  } else if (s->hasBounds != 0) {
    for (int32_t k = 0; k < r.nFree; ++k) v[k] /= s->scaleVec[s->activeIdx[k]];
  } else {
    for (int32_t i = 0; i < s->n; ++i) v[i] /= s->scaleVec[i];
  }
}

// Brings x inside its bounds and sets boundStatus: 2 fixed, 1 at the lower bound, -1 at the upper,
// 0 free. Mode 0 puts a point near or past a bound on it; other modes push it inward. activeIdx
// and activeCount2 are not updated here.
int32_t znlpbndplace(NlpState* s, int32_t mode) {
  if (s->hasBounds == 0) return 0;
  const double tol = znlpfeastol(s, s->relaxCount);
  const double c = mode == 1 ? 0.001 : 0.1;
  int32_t count = 0;
  for (int32_t j = 0; j < s->n; ++j) {
    const double l = s->lowerBound[j], u = s->upperBound[j];
    const bool hasL = l > -kBig, hasU = u < kBig;
    double& x = s->x[j];
    if (hasL && hasU && u <= l + tol * (1.0 + std::fabs(l))) {
      ++count;
      s->boundStatus[j] = 2;
      // Making the bounds exactly equal removes the leftover gap within tolerance.
      s->upperBound[j] = l;
      x = l;
      continue;
    }
    s->boundStatus[j] = 0;
    if (hasL) {
      const double tl = l + tol * (1.0 + std::fabs(l));
      double v = x;
      if (x <= tl) {
        v = l;
        if (mode != 0) {
          if (!hasU) {
            // For l = 50 this moves to 51 in mode 1 and to 55 in mode 2.
            v = l + std::fmax(1.0, c * std::fabs(l));
          } else {
            const double w = u - l;
            // Wide ranges move in by the fraction c, narrow ones go to the middle: in mode 2,
            // bounds 0 and 10 give 1, and bounds 0 and 2 give 1 as well.
            v = l + w * (w >= 4.0 ? c : 0.5);
          }
        }
        // Tested after the move, because an inward shift in a very narrow range can still end
        // within tolerance of the bound.
        if (v <= tl) {
          ++count;
          s->boundStatus[j] = 1;
        }
      }
      x = v;
    }
    if (hasU) {
      const double tu = u - tol * (1.0 + std::fabs(u));
      double v = x;
      if (v >= tu) {
        v = u;
        if (mode != 0) {
          if (!hasL) {
            v = u - std::fmax(1.0, c * std::fabs(u));
          } else {
            const double w = u - l;
            v = u - w * (w >= 4.0 ? c : 0.5);
          }
        }
        if (v >= tu) {
          ++count;
          s->boundStatus[j] = -1;
        }
      }
      x = v;
    }
  }
  return count;
}
