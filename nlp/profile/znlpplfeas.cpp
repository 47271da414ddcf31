// The re-optimization of the profile-likelihood limits, with one parameter
// fixed or as the problem stands, and the secant search for one limit.
#include <cmath>
#include <cstring>
#include <string>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlpfeasible.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp/profile/nlpprofile.h"
#include "nlp/run/nlpout.h"
#include "nlp/run/nlprun.h"
#include "nlp/run/nlptechnique.h"
#include "nlp/support/zprob.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kEps = 1.110223024625157e-16;
constexpr int32_t kSecantSteps = 100;

// Reads the same 34-byte name records as setName; without names, index 2 becomes X3.
std::string parmName(const NlpState& s, int32_t j) {
  if (s.parmNames == nullptr) return "X" + std::to_string(j + 1);
  const auto* rec = static_cast<const uint8_t*>(s.parmNames) + 34 * static_cast<int64_t>(j);
  int16_t len;
  std::memcpy(&len, rec, 2);
  const int32_t l = len < 0 ? 0 : len > 32 ? 32 : len;
  return std::string(reinterpret_cast<const char*>(rec + 2), static_cast<size_t>(l));
}

// A progress line of the re-optimization; false when the output refused it.
bool progress(NlpState& s, int32_t msg, int32_t j, double a, double b, int32_t nargs) {
  const std::string nm = parmName(s, j);
  HkObject* t = nargs == 3 ? znlptext(msg, static_cast<int32_t>(nm.size()), nm.c_str(), a, b)
                           : znlptext(msg, static_cast<int32_t>(nm.size()), nm.c_str(), a);
  return znlpnote(s.outputManager, t, 'c', 1) >= 0;
}

// The routine of the technique code, or null for the codes without one
// here. QUADAS always runs its first form.
NlpFn routineOf(const NlpState& s) {
  switch (s.technique) {
    case TECH_TRUREG:
    case TECH_NEWRAP:
    case TECH_NRRIDG:
    case TECH_NRLINS:
    case TECH_GAUNEW:
    case TECH_LEVMAR:
    case TECH_DBLDOG:
    case TECH_QUANEW10:
    case TECH_QUANEW:
    case TECH_HYQUAN:
    case TECH_CONGRA: return znlptechroutine(znlptechslot(s));
    case TECH_QUADAS: return znlptechroutine(NLP_TS_QUADAS);
    default: return nullptr;
  }
}

}  // namespace

// Re-optimizes from s.x, with parameter j pinned at value when mode is nonzero. Negative answers
// tell the caller what failed: -1 no feasible point, -2 no routine for the technique, -3 a
// negative result of the routine. A refused progress line ends the call early, before the
// optimization with 0 and after it with the routine's own result.
int32_t znlpplfeas(NlpState* state, int32_t mode, int32_t j, double value) {
  NlpState& s = *state;
  auto* rw = static_cast<int32_t*>(s.fixedWork);
  if (mode != 0) {
    // Both bounds and x[j] collapse onto value. The old bounds are not kept here, so a caller that
    // needs them must have saved them.
    s.boundStatus[j] = 2;
    s.lowerBound[j] = s.upperBound[j] = s.x[j] = value;
    if (rw != nullptr) std::memset(rw + 5, 0, 5 * sizeof(int32_t));
  } else if (rw != nullptr) {
    std::memset(rw, 0, 10 * sizeof(int32_t));
  }
  if (s.printLevel >= 2.0) {
    const bool ok = mode != 0 ? progress(s, 286, j, s.x[j], 0.0, 2) : progress(s, 285, j, value, s.x[j], 3);
    if (!ok) return 0;
  }
  if (s.hasBounds != 0 || s.hasLinear != 0) {
    s.relaxCount = 0;
    // The start is saved so that each retry begins from the same point and not from what a failed
    // attempt left in x.
    std::memcpy(s.pointWork3, s.x, 8 * static_cast<size_t>(s.n));
    int32_t rc = znlpfeasible(&s, -1);
    while (rc < 0) {
      std::memcpy(s.x, s.pointWork3, 8 * static_cast<size_t>(s.n));
      if (s.hasNonlinear != 0 && znlpnlcrestore(&s, 1) < 0) {
        std::memcpy(s.x, s.pointWork3, 8 * static_cast<size_t>(s.n));
      }
      // relaxCount takes the values 0 to 4, five attempts in all. Elsewhere it scales par3 by
      // powers of ten, so 1e-8 has become 1e-4 at the last attempt.
      if (s.relaxCount > 3) {
        hkLogf(" Error computing feasible point");
        s.f = kBig;
        return -1;
      }
      s.relaxCount += 1;
      rc = znlpfeasible(&s, -1);
    }
  }
  NlpFn fn = routineOf(s);
  if (fn == nullptr) {
    hkMessage(549, 280);
    return -2;
  }
  const int32_t result = fn(&s);
  if (s.printLevel >= 2.0) {
    znlprepstop(&s, result, 0);
    hkPrintLineEnd(0);
    if (!progress(s, 281, j, s.x[j], 0.0, 2)) return result;
  }
  return result < 0 ? -3 : result;
}

// Searches for the value of parameter j at which the re-optimized objective meets the target,
// keeping one point below it and one at or above it. A search that runs to its end leaves a record
// in the slot, with status 0 when the target was met and -2 when not; the early returns write
// none.
int32_t znlpplcsecant(NlpState* state) {
  NlpState& s = *state;
  NlpPlWork* ctxp = znlpplwork(s);
  if (ctxp == nullptr) return -1;
  NlpPlWork& ctx = *ctxp;
  const auto* req = static_cast<NlpPlRequest*>(s.hook->plRequest);
  const int32_t n = s.n, j = ctx.parIndex;
  const int32_t b = 2 * ctx.parSlot + (ctx.side != 0 ? 0 : 1);
  const int64_t first = ctx.blockStart[b];
  const int32_t k = ctx.curLevel;
  double q = 0.0;
  if (zchi2quant(1.0 - ctx.alphaVal[k], 1.0, &q) != 0) {
    hkMessage(549, 271, ctx.alphaVal[k]);
    return -2;
  }
  // With alpha 0.05 the quantile is about 3.84, so fOpt 100 and chiScale 0.5 give a target of
  // 101.92.
  const double target = ctx.fOpt + ctx.chiScale * q;
  ctx.target = target;
  // The bracket: the stored point nearest below the target and the one
  // nearest at or above it.
  int32_t in = -1, out = -1;
  for (int32_t i = 0; i < ctx.nPoints; ++i) {
    const double F = ctx.pointF[i];
    if (!std::isfinite(F)) continue;
    if (F < target && (in < 0 || F > ctx.pointF[in])) in = i;
    if (F >= target && (out < 0 || F < ctx.pointF[out])) out = i;
  }
  double* xl = ctx.xNext;
  double* xu = ctx.xOuter;
  double tl, tu, dl, du;
  // With no stored point below the target, the optimum itself serves as the inner end.
  if (in < 0) {
    std::memcpy(xl, ctx.xOpt, 8 * static_cast<size_t>(n));
    tl = ctx.xOpt[j];
    dl = ctx.fOpt - target;
  } else {
    znlpplread(ctx, req->workFile, first + ctx.pointRec[in], n, xl);
    tl = ctx.pointX[in];
    dl = ctx.pointF[in] - target;
  }
  if (out < 0) return -1;
  znlpplread(ctx, req->workFile, first + ctx.pointRec[out], n, xu);
  tu = ctx.pointX[out];
  du = ctx.pointF[out] - target;
  const bool lower = ctx.side != 0;
  if (lower ? tu > tl : tu < tl) {
    hkLogf(" Bad: gole=%i xl=%g xu=%g", ctx.side, tl, tu);
    znlpabort(HK_END_INTERNAL);
  }
  const int64_t slot = first + ctx.curSlot;
  for (int32_t step = 0; step < kSecantSteps; ++step) {
    double v;
    const double den = du - dl;
    if (std::fabs(den) > kEps * (std::fabs(du) + std::fabs(dl)) && std::fabs(den) > 2.2250738585072014e-308) {
      // Secant step to the zero of objective minus target: tl 2, dl -3, tu 4 and du 1 give v = 4 -
      // 2/4 = 3.5.
      v = tu - du * (tu - tl) / den;
    } else {
      v = 0.5 * (tl + tu);
    }
    const double w = tu != tl ? (v - tl) / (tu - tl) : 0.5;
    // The other parameters start on the line between the two end points; with the numbers above, w
    // is 0.75.
    for (int32_t i = 0; i < n; ++i) s.x[i] = xl[i] + w * (xu[i] - xl[i]);
    const int32_t rc = znlpplfeas(&s, 1, j, v);
    if (rc == -2) {
      hkMessage(549, 280);
      return -2;
    }
    const double fnew = req->objFactor * s.f;
    const double sum = std::fabs(fnew) + std::fabs(target);
    // The relative test divides by sum; the first clause takes the case where both values are
    // practically zero.
    if (rc >= 0 && (sum <= kEps || std::fabs(fnew - target) / sum <= 0.0001)) {
      znlpplwrite(ctx, req->workFile, slot, n, 0, j, k, ctx.alphaVal[k], target, s.x);
      return 0;
    }
    if (rc < 0) break;
    // The new point replaces the end on its own side of the target, so the crossing stays
    // bracketed; the x vector and the difference move with it.
    if (fnew < target) {
      std::memcpy(xl, s.x, 8 * static_cast<size_t>(n));
      tl = v;
      dl = fnew - target;
    } else {
      std::memcpy(xu, s.x, 8 * static_cast<size_t>(n));
      tu = v;
      du = fnew - target;
    }
    if (tl == tu) break;
  }
  // No convergence within the steps, or a failed re-optimization.
  znlpplwrite(ctx, req->workFile, slot, n, -2, j, k, ctx.alphaVal[k], target, s.x);
  return -2;
}
