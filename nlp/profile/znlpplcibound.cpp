// The confidence limits as result rows for the outer caller's row writer:
// Wald rows, profile-likelihood rows, the estimate row and the rows of the
// stored profile points.
#include <cmath>
#include <vector>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/profile/nlpprofile.h"
#include "nlp/support/zprob.h"

namespace {

// Builds one row at a time in a shared buffer and passes it to the output hook. The level and side
// of a row travel outside it, in s.maxConViol, ctx.sinkValue and ctx.sinkSide, so level() has to
// run before the limit rows of that level are handed over.
struct Rows {
  NlpState& s;
  NlpPlWork& ctx;
  NlpPlRequest& req;
  const NlpState& o;
  int32_t n, nExt, listed;
  std::vector<double> row, x;

  Rows(NlpState& st, NlpPlWork& c, NlpPlRequest& r)
      : s(st), ctx(c), req(r), o(*c.origState), n(st.n), nExt(st.hasNonlinear != 0 ? st.n + 1 : st.n),
        listed(r.mode != 0 ? st.n : r.paramCount), x(static_cast<size_t>(st.n)) {}

  // Slots that nobody fills afterwards reach the writer as missing.
  void clear(size_t len) { row.assign(len, zmissdot()); }

  // conTol and sinkValue for level alpha; false after a failed quantile
  // (reported). A missing level has a missing threshold.
  bool level(double alpha) {
    s.maxConViol = alpha;
    if (!std::isfinite(alpha)) {
      ctx.sinkValue = zmissdot();
      return true;
    }
    double q = 0.0;
    if (zchi2quant(1.0 - alpha, 1.0, &q) != 0) {
      hkMessage(549, 271, alpha);
      return false;
    }
    // The limit is where the objective has moved from its optimum by chiScale times the quantile;
    // alpha 0.05 gives q of about 3.84.
    ctx.sinkValue = znlpplsinkvalue(s, ctx.fOpt + ctx.chiScale * q);
    return true;
  }

  // The pointer refers to the reused buffer, whose contents last only until the next clear().
  void hand(int32_t code, int32_t side) {
    ctx.sinkSide = side;
    s.hook->output(&s, code, row.data());
  }

  // The Wald rows of the levels: false when a quantile failed.
  bool wald(const double* alphas, int32_t count) {
    const double* se = s.stdErr;
    const bool bnd = ctx.hasOwnBounds != 0;
    for (int32_t a = 0; a < count; ++a) {
      const double alpha = alphas[a];
      if (!level(alpha)) return false;
      if (!std::isfinite(alpha)) {
        // A missing level still yields its two rows, all missing, so each level keeps a lower and
        // an upper row.
        clear(static_cast<size_t>(n));
        hand(-12, 1);
        hand(-12, 2);
        continue;
      }
      // Two-sided: alpha 0.05 takes the 0.975 quantile, z of about 1.96.
      const double z = znormquant(1.0 - alpha / 2.0);
      for (int32_t side = 1; side <= 2; ++side) {
        clear(static_cast<size_t>(n));
        for (int32_t p = 0; p < listed; ++p) {
          const int32_t i = znlpplparam(s, p);
          if (i < 0 || i >= n || !std::isfinite(se[i])) continue;
          double v = side == 1 ? s.x[i] - z * se[i] : s.x[i] + z * se[i];
          // Limits are cut at the bounds of the original problem. fmax and fmin ignore a NaN
          // bound, so such a side stays uncut.
          if (bnd) v = side == 1 ? std::fmax(v, o.lowerBound[i]) : std::fmin(v, o.upperBound[i]);
          row[static_cast<size_t>(i)] = v;
        }
        hand(-12, side);
      }
    }
    return true;
  }

  // Turns an internal objective value back to the caller's sign and scale: when maximizing with
  // scaleMode 1 and objFactor 2, -12 becomes 6.
  double profileValue(double v) const {
    if (!std::isfinite(v)) return v;
    double r = ctx.maximize != 0 ? -v : v;
    if (req.scaleMode == 1) r /= req.objFactor;
    return r;
  }

  // Sides 3 and 4 mark profile-likelihood limits under the same code -12 as the Wald rows. All
  // lower rows come before the upper ones, unlike wald(), which alternates within a level.
  bool profile() {
    for (int32_t side = 3; side <= 4; ++side) {
      // Counts wanted levels only, because limit records are stored without gaps for skipped
      // levels.
      int32_t kk = 0;
      for (int32_t k = 0; k < ctx.nLevels; ++k) {
        if (ctx.alphaWanted[k] == 0) continue;
        if (!level(ctx.alphaVal[k])) return false;
        clear(static_cast<size_t>(n));
        for (int32_t p = 0; p < listed; ++p) {
          const int32_t i = znlpplparam(s, p);
          const int32_t b = 2 * p + (side == 3 ? 0 : 1);
          // Limit records follow the block's profile points: start 10, count 4 and kk 1 read
          // record 15.
          const NlpPlRecord r =
              znlpplread(ctx, req.workFile, int64_t{ctx.blockStart[b]} + ctx.blockCount[b] + kk, n, x.data());
          // The stored parameter and level must match the computed position; a mismatch means the
          // block layout and the file disagree.
          if (r.j != i || r.k != k) {
            hkLogf(" Bad k=%li kk=%li ij=%i ind=%i ierr=%i", static_cast<int64_t>(r.j), static_cast<int64_t>(i),
                   static_cast<int32_t>(k), r.k, r.status);
            znlpabort(HK_END_INTERNAL);
          }
          row[static_cast<size_t>(i)] = r.status < 0 ? zmissdot() : x[static_cast<size_t>(i)];
        }
        hand(-12, side);
        ++kk;
      }
    }
    return true;
  }

  void estimate() {
    // Parameters fill the first half, profile values the second. With n 3 and nExt 4, parameter 1
    // uses slots 1 and 5, while slots 3 and 7 stay missing.
    clear(2 * static_cast<size_t>(nExt));
    for (int32_t p = 0; p < listed; ++p) {
      const int32_t i = znlpplparam(s, p);
      row[static_cast<size_t>(i)] = ctx.xOpt[i];
      row[static_cast<size_t>(nExt + i)] = profileValue(ctx.fOpt);
    }
    hand(-13, -1);
  }

  // Row r gathers the r-th stored point of each listed parameter on one side; parameters with
  // shorter blocks stay missing, and a row without a usable point is not handed over.
  void points() {
    for (int32_t r = 0; r < 2 * ctx.nLevels; ++r) {
      for (int32_t side = 1; side <= 2; ++side) {
        clear(2 * static_cast<size_t>(nExt));
        bool any = false;
        for (int32_t p = 0; p < listed; ++p) {
          const int32_t i = znlpplparam(s, p);
          const int32_t b = 2 * p + side - 1;
          if (ctx.blockCount[b] <= r) continue;
          const NlpPlRecord rec = znlpplread(ctx, req.workFile, int64_t{ctx.blockStart[b]} + r, n, x.data());
          if (rec.j != i) {
            hkLogf(" Bad k=%li kk=%li ierr=%i", static_cast<int64_t>(rec.j), static_cast<int64_t>(i), rec.status);
            znlpabort(HK_END_INTERNAL);
          }
          if (rec.status < 0) continue;
          row[static_cast<size_t>(i)] = x[static_cast<size_t>(i)];
          row[static_cast<size_t>(nExt + i)] = profileValue(rec.profile);
          any = true;
        }
        if (any) hand(-13, side);
      }
    }
  }
};

}  // namespace

void znlpplcibound(NlpState* state, int32_t mode) {
  NlpState& s = *state;
  NlpPlWork* ctx = znlpplwork(s);
  if (ctx == nullptr || s.hook->output == nullptr) return;
  auto& req = *static_cast<NlpPlRequest*>(s.hook->plRequest);
  Rows rows(s, *ctx, req);
  if (s.stdErr != nullptr) {
    // Mode 1 takes its levels from the request and ends after the Wald rows; other modes use the
    // work area's levels.
    const bool ok = mode == 1 ? rows.wald(req.alphas, req.alphaCount) : rows.wald(ctx->alphaVal, ctx->nLevels);
    if (!ok) return;
  }
  if (mode == 1) return;
  if (!rows.profile()) return;
  rows.estimate();
  rows.points();
  ctx->sinkSide = 0;
}
