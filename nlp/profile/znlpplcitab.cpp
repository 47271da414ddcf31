// The confidence-limit tables: WaldLimits (Wald limits alone) and
// WaldPLLimits (profile-likelihood limits, with the Wald limits beside them
// when there are standard errors).
#include <cmath>
#include <cstring>
#include <vector>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/profile/nlpprofile.h"
#include "nlp/run/nlpout.h"
#include "nlp/support/zprob.h"

namespace {

constexpr int32_t kColInt = 3;
constexpr int32_t kColDouble = 5;
constexpr int32_t kColChars = 20;

// Holds one row's values. openTable binds the addresses of these fields to the columns, so the
// object must stay in place until the last row is out.
struct Cells {
  int32_t number = 0;
  char name[34] = {};
  NlpTextCell nameCell{};
  double estimate = 0, alpha = 0, lowerPL = 0, upperPL = 0, lowerWald = 0, upperWald = 0;
};

// Parameter records are 34 bytes long: a 2-byte length, then up to 32 characters, so index 3
// starts at byte 102. The length is clamped to 0..32, and since the tail of c.name isn't cleared,
// the cell's length decides where the name ends.
void setName(const NlpState& s, Cells& c, int32_t i) {
  const auto* rec = static_cast<const uint8_t*>(s.parmNames) + 34 * static_cast<int64_t>(i);
  int16_t len;
  std::memcpy(&len, rec, 2);
  const int32_t l = len < 0 ? 0 : len > 32 ? 32 : len;
  std::memcpy(c.name, rec + 2, static_cast<size_t>(l));
  c.nameCell = NlpTextCell{0, static_cast<uint64_t>(l), c.name};
}

// The Wald limits of parameter i at level alpha (both missing without a
// standard error or a level).
void waldLimits(const NlpState& s, const NlpPlWork& ctx, int32_t i, double alpha, double* lo, double* up) {
  const double se = s.stdErr != nullptr ? s.stdErr[i] : zmissdot();
  if (!std::isfinite(se) || !std::isfinite(alpha)) {
    *lo = *up = zmissdot();
    return;
  }
  // Two-sided quantile: alpha 0.05 asks for 0.975, about 1.96, so an estimate of 2 with standard
  // error 0.5 gives 1.02 to 2.98.
  const double z = znormquant(1.0 - alpha / 2.0);
  *lo = s.x[i] - z * se;
  *up = s.x[i] + z * se;
  // The limits are clipped to the bounds held in origState; fmax and fmin pass over a NaN bound
  // and keep the computed limit.
  if (ctx.hasOwnBounds != 0) {
    *lo = std::fmax(*lo, ctx.origState->lowerBound[i]);
    *up = std::fmin(*up, ctx.origState->upperBound[i]);
  }
}

// Creates the table with its columns and binds it; null when an
// operation was refused (reported).
void* openTable(NlpState& s, const char* name, int32_t titleMsg, bool title, bool names, bool pl, bool wald,
                Cells& c) {
  NlpAttrs l;
  l.str(143, "tds").str(146, "data").out(144).i32(148, -1).text(138, hkTextFromLit(name, static_cast<int64_t>(std::strlen(name))));
  l.text(296, znlptext(titleMsg));
  // out(144) is the third attribute of the chain, hence index 2. The new table's handle arrives
  // there, so an attribute inserted before it means changing the index.
  HkOutAttr& out = l.a[2];
  if (znlpop(s.outputManager, NLP_OP_CREATE, l) < 0) return nullptr;
  void* t = out.v.object;
  if (title && znlptitle(t, "TitleText", znlptext(277)) < 0) return nullptr;
  const int32_t width = s.parmNameWidth;
  if (znlpcolumn(t, kColInt, "Number", &c.number) < 0) return nullptr;
  if (names && znlpcolumn(t, kColChars, "Parameter", &c.nameCell, width) < 0) return nullptr;
  if (znlpcolumn(t, kColDouble, "Estimate", &c.estimate) < 0 || znlpcolumn(t, kColDouble, "Alpha", &c.alpha) < 0) {
    return nullptr;
  }
  if (pl && (znlpcolumn(t, kColDouble, "LowerPLI", &c.lowerPL) < 0 ||
             znlpcolumn(t, kColDouble, "UpperPLI", &c.upperPL) < 0)) {
    return nullptr;
  }
  if (wald && (znlpcolumn(t, kColDouble, "LowerWald", &c.lowerWald) < 0 ||
               znlpcolumn(t, kColDouble, "UpperWald", &c.upperWald) < 0)) {
    return nullptr;
  }
  // Delivery follows the last column and leaves in s.tdsHandle the handle that close releases.
  if (znlpdeliver(s.outputManager, t, name, &s.tdsHandle) < 0) return nullptr;
  return t;
}

// A row takes what the bound cells hold at this moment, so the cells are set first.
bool addRow(void* t) { return znlpop(t, NLP_OP_ROW) >= 0; }

bool close(NlpState& s, void* t) {
  if (znlpop(t, NLP_OP_END_ROWS) < 0) return false;
  const bool ok = znlprelease(s.outputManager, s.tdsHandle) >= 0;
  s.tdsHandle = nullptr;
  return ok;
}

// The profile limits of one side of parameter i (block b): one value per
// wanted level, missing where the record has no level.
void sideLimits(NlpState& s, NlpPlWork& ctx, const NlpPlRequest& req, int32_t b, int32_t i, bool lower,
                std::vector<double>& out, std::vector<double>& x) {
  out.assign(static_cast<size_t>(ctx.nNewPoints), zmissdot());
  // A block's limit records follow its blockCount other records: start 40 and count 12 put the
  // first limit at record 52.
  const int64_t first = int64_t{ctx.blockStart[b]} + ctx.blockCount[b];
  for (int32_t kk = 0; kk < ctx.nNewPoints; ++kk) {
    const NlpPlRecord r = znlpplread(ctx, req.workFile, first + kk, s.n, x.data());
    if (r.j != i) {
      hkLogf(lower ? " Bad lower: ii=%i k=%li kk=%li ierr=%i" : " Bad upper: ii=%i k=%li kk=%li ierr=%i", i,
             static_cast<int64_t>(r.k), static_cast<int64_t>(kk), r.status);
      znlpabort(HK_END_INTERNAL);
    }
    // The value lands at its position kk, not at its level number, so the caller must step through
    // the wanted levels in the same order.
    if (r.k >= 0 && r.k < ctx.nLevels) out[static_cast<size_t>(kk)] = x[static_cast<size_t>(i)];
  }
}

}  // namespace

void znlpplcitab(NlpState* state, int32_t mode) {
  NlpState& s = *state;
  NlpPlWork* ctxp = znlpplwork(s);
  if (ctxp == nullptr) return;
  NlpPlWork& ctx = *ctxp;
  auto& req = *static_cast<NlpPlRequest*>(s.hook->plRequest);
  const bool se = s.stdErr != nullptr;
  const bool names = s.parmNames != nullptr && s.parmNameWidth > 0;
  // A nonzero req.mode lists all n parameters; otherwise paramCount of them are listed, with
  // znlpplparam turning list positions into parameter indices.
  const int32_t listed = req.mode != 0 ? s.n : req.paramCount;
  Cells c;
  if (mode == 1) {
    if (!se) return;
    void* t = openTable(s, "WaldLimits", 715, false, names, false, true, c);
    if (t == nullptr) return;
    for (int32_t p = 0; p < listed; ++p) {
      const int32_t i = znlpplparam(s, p);
      c.number = i + 1;
      if (names) setName(s, c, i);
      for (int32_t a = 0; a < req.alphaCount; ++a) {
        // The estimate is shown in the first row of a parameter and is missing in the rest.
        c.estimate = a == 0 ? s.x[i] : zmissdot();
        c.alpha = req.alphas[a];
        waldLimits(s, ctx, i, c.alpha, &c.lowerWald, &c.upperWald);
        if (!addRow(t)) return;
      }
    }
    close(s, t);
    return;
  }
  const bool wald = se && (req.mode == 0 || req.mode == 3);
  void* t = openTable(s, "WaldPLLimits", 716, true, names, true, wald, c);
  if (t == nullptr) return;
  std::vector<double> lowerPL, upperPL, x(static_cast<size_t>(s.n));
  for (int32_t p = 0; p < listed; ++p) {
    const int32_t i = znlpplparam(s, p);
    c.number = i + 1;
    if (names) setName(s, c, i);
    // Blocks come in pairs by list position, lower then upper, as znlpplcsecant computes them:
    // position 2 has blocks 4 and 5.
    sideLimits(s, ctx, req, 2 * p, i, true, lowerPL, x);
    sideLimits(s, ctx, req, 2 * p + 1, i, false, upperPL, x);
    int32_t kk = 0;
    for (int32_t k = 0; k < ctx.nLevels; ++k) {
      // k runs over all levels, kk over the wanted ones: flags 1, 0, 1 pair level 2 with kk 1.
      if (ctx.alphaWanted[k] == 0) continue;
      c.estimate = kk == 0 ? s.x[i] : zmissdot();
      c.alpha = ctx.alphaVal[k];
      c.lowerPL = lowerPL[static_cast<size_t>(kk)];
      c.upperPL = upperPL[static_cast<size_t>(kk)];
      if (wald) waldLimits(s, ctx, i, c.alpha, &c.lowerWald, &c.upperWald);
      if (!addRow(t)) return;
      ++kk;
    }
  }
  close(s, t);
}
