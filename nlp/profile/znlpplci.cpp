// Profile-likelihood confidence limits: the request, the dispersion scale,
// the profile trace of every selected parameter in both directions with
// its refinement, the false-position search of each wanted level's limit,
// and the limit system for the limits the trace does not bracket.
#include <cmath>
#include <cstring>

#include "host/hkdataset.h"
#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/calls/nlpfdiff.h"
#include "nlp/profile/nlpprofile.h"
#include "nlp/run/nlprun.h"
#include "nlp/support/zprob.h"
#include "nlp/support/zsupport.h"
#include "protocol/value.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny = 2.2250738585072014e-308;
constexpr double kEps = 1.110223024625157e-16;
// The values must descend: grid() merges the requested alphas in one forward pass, and the trace
// moves outward from level to level.
constexpr double kGrid[12] = {0.75, 0.5, 0.35, 0.2, 0.15, 0.1, 0.075, 0.05, 0.035, 0.0225, 0.015, 0.01};
constexpr double kDefaultAlphas[4] = {0.5, 0.1, 0.05, 0.01};
constexpr int32_t kFalsePositionSteps = 100;
void* task() { return zhostblock != nullptr ? zhostblock->task : nullptr; }

// The abort unwinds through Step, whose destructor then gives back the state, the pool and the
// file.
[[noreturn]] void fileFailed(int32_t rc) {
  hkStatusReport(0, rc);
  znlpabort(HK_END_WORK_IO);
}

// Descending (or ascending) Shell sort, gaps halved from count/2.
template <typename T>
void shellSort(T* v, int32_t count, bool descending) {
  // A count of 0 or 1 gives a first gap of 0 and leaves the array alone; a count of 5 sorts with
  // gaps 2 and 1.
  for (int32_t gap = count / 2; gap > 0; gap /= 2) {
    for (int32_t i = gap; i < count; ++i) {
      const T t = v[i];
      int32_t j = i;
      for (; j >= gap && (descending ? v[j - gap] < t : v[j - gap] > t); j -= gap) v[j] = v[j - gap];
      v[j] = t;
    }
  }
}

// One run of the step, living on the stack of znlpplci. run() settles the request, allocates the
// work block, builds the scales and the alpha grid, traces the selected parameters one after
// another and delivers the results. The normal way out is cleanup(), which sets done_; otherwise
// the destructor does the essential part of it.
class Step {
 public:
  Step(NlpState& s, NlpPlRequest& req) : s_(s), req_(req), hook_(*s.hook) {}
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  // An abort that unwinds through the step still gives back the state, the
  // pool and the work file; nothing here may raise again.
  ~Step() {
    if (!done_) {
      if (entered_) std::memcpy(&s_, &entry_, sizeof s_);
      if (fileOpen_ && req_.workFile != nullptr) hkWorkFileClose(req_.workFile, 1);
      req_.workFile = nullptr;
      if (ctx_.pool != nullptr) hkPoolDestroy(ctx_.pool);
      req_.work = nullptr;
    }
  }
  int32_t run();

 private:
  int32_t prepare();
  void dispersion();
  bool allocate();
  bool scales();
  bool grid();
  int32_t traceParameter(int32_t p, int32_t j);
  int32_t traceDirection(int32_t b, int32_t j, bool lower);
  void refine(int32_t b, int32_t j, bool lower, int32_t descent);
  int32_t search(int32_t b, int32_t j, bool lower);
  int32_t trial(int32_t j, double v, double* pv);
  void store(int32_t b, int32_t at, int32_t j, double v, double pv);
  void writeFlat(int32_t b, int32_t j, int32_t status);
  void emitLimit(int32_t j, bool lower, double alpha, double thr);
  void cleanup();
  void countsForDirection(int32_t j, bool lower, bool enter);

  NlpState& s_;
  NlpPlRequest& req_;
  NlpHook& hook_;
  NlpPlWork ctx_{};
  // A copy of the structure alone: its pointers still lead to the caller's arrays. Changed array
  // contents therefore need their own copies, xOpt for x and boundFlagSave for the bound status.
  NlpState entry_{};
  int32_t n_ = 0;
  bool haveSE_ = false, usableSE_ = false, ownBounds_ = false;
  double* scale_ = nullptr;  // per-parameter scales, or null
  double* pos_ = nullptr;    // the trial positions of a direction
  // Both are profile values: fmax_ is the threshold of the 0.01 level and cap_ lies twice as far
  // above f*. With f* = 100 and dispersion scale 1 they are about 106.63 and 113.27.
  double fmax_ = 0.0, cap_ = 0.0;
  int32_t savedCounts_[4] = {};
  bool fileOpen_ = false, traced_ = false, entered_ = false, done_ = false;
};

// Fills in the defaults and checks the request. The result is 0 to go on, 1 when nothing would be
// delivered, which run() turns into 0, and -1 for an unusable objective factor.
int32_t Step::prepare() {
  NlpPlRequest& r = req_;
  const bool rows = hook_.output != nullptr;
  if (r.mode == 0) {
    r.kind = r.alphaCount > 0 ? PLREQ_LIMITS : PLREQ_TRACE;
    if (r.paramCount == 0) r.paramCount = n_;
    if (r.tableLevel == 0 && hook_.noTables == 0) r.tableLevel = 1;
    r.emitLimitRows = rows ? 1 : 0;
  } else {
    r.kind = PLREQ_DEFAULT;
    r.alphaCount = 4;
    r.paramCount = n_;
    r.tableLevel = hook_.noTables == 0 ? 1 : 0;
    r.emitEachLimit = r.emitLimitRows = 1;
    r.maxInnerIter = r.rangeFactor = zmissdot();
    // The constant array can be handed out because grid() sorts the alphas in place for mode 0
    // alone, and this branch is for the other modes.
    r.alphas = const_cast<double*>(kDefaultAlphas);
  }
  if (!rows) r.emitEachLimit = r.emitLimitRows = 0;
  if (r.scaleMode == 0) r.scaleMode = 1;
  if (!std::isfinite(r.objFactor)) r.objFactor = 2.0;
  // The factor is a divisor in the thresholds and row values, so zero, negative and subnormal
  // factors are refused.
  if (r.objFactor <= kTiny) {
    hkMessage(549, 284);
    return -1;
  }
  // A trace without alphas has no tables to print, so without a row writer there is nothing to do.
  if (r.kind == 0 || (r.tableLevel == 0 && r.emitEachLimit + r.emitLimitRows == 0) ||
      (r.kind == PLREQ_TRACE && r.emitEachLimit + r.emitLimitRows == 0)) {
    return 1;
  }
  if (r.paramCount < 0 || r.paramCount > n_ || (r.paramCount != n_ && r.paramList == nullptr) || r.alphaCount < 0 ||
      (r.alphaCount > 0 && r.alphas == nullptr)) {
    znlpabort(HK_END_INTERNAL);
  }
  return 0;
}

// The scale multiplies the chi-square quantile in each threshold. The first source that applies
// wins: 1 when scaling is off, the hook's own factor when there are standard errors, a usable
// sigma2, and last an estimate from the fit.
void Step::dispersion() {
  ctx_.chiScale = 1.0;
  if (req_.scaleMode != 1) return;
  if (haveSE_) {
    ctx_.chiScale = hook_.scaleWithStdErr;
    return;
  }
  if (std::isfinite(hook_.sigma2) && hook_.sigma2 != 0.0) {
    ctx_.chiScale = hook_.sigma2;
    return;
  }
  const bool lsq = s_.lsqFlag != 0;
  const double W = hook_.weightSum != nullptr ? *hook_.weightSum : 0.0;
  int32_t k = hook_.dispersionKind;
  if (k == 0) k = lsq ? 3 : 2;
  const double nobs = std::isfinite(hook_.nObs) ? hook_.nObs : static_cast<double>(n_);
  const double df = nobs - s_.activeCount1 - s_.activeCount2;
  // The floor of 1 keeps a fit with few or no degrees of freedom left from dividing by zero or a
  // negative number.
  const double d = std::fmax(1.0, zvardivisor(hook_.varDef, W, df, W));
  const bool given = std::isfinite(hook_.dispersionMult);
  bool note = true;
  if (!lsq && (k == 1 || k == 2 || k == 5 || k == 6)) {
    ctx_.chiScale = W / d;
  } else if (!lsq && (k == 3 || k == 4)) {
    ctx_.chiScale = 1.0 / d;
  } else if (lsq && (k == 1 || k == 6)) {
    ctx_.chiScale = W / d;
  } else if (lsq && k == 5) {
    ctx_.chiScale = 1.0 / d;
  } else {
    note = false;
    // This branch alone uses the given multiplier, which is why the others report that it was
    // ignored. Without one, f = 12 and d = 8 give 2 * 12 / 8 = 3.
    ctx_.chiScale = given ? std::fabs(hook_.dispersionMult * W / d) : std::fabs(2.0 * s_.f / d);
  }
  if (note && given) hkMessage(549, 184);
}

// The sizes are added up first, then one block of doubles and one of integers are cut up in the
// same order. A new array has to be added in both places, under the same condition, or the pieces
// behind it overlap.
bool Step::allocate() {
  // A has room for the 12 grid values plus the requested alphas, since grid() may insert every one
  // of them: 4 requested need up to 16 places and get 19.
  const int64_t N = ctx_.N, A = req_.alphaCount + 15, P = N * (N + 1) / 2;
  const int64_t sel = req_.paramCount;
  const bool system = req_.kind != PLREQ_TRACE;
  int64_t doubles = 7 * A + 5 * N + (N + 4);  // grid and points; xOpt, xNext, xOuter, work (2N); record
  doubles += N + A;                           // scales, trial positions
  if (!ownBounds_) doubles += 2 * N;
  if (system) doubles += 2 * P + 8 * N + 2 * N + 2;
  const int64_t ints = 3 * A + N + 4 * sel + N + A + (ownBounds_ ? 0 : N);
  const int64_t total = 8 * doubles + 4 * ints + 64;
  HkPool* pool = nullptr;
  if (hkPoolCreate(&pool, total, 1024, 4096, task()) != 0 || pool == nullptr) {
    hkMemFailReport(total);
    hkMessage(549, 270);
    return false;
  }
  ctx_.pool = pool;
  auto* d = static_cast<double*>(hkPoolAlloc(pool, static_cast<uint64_t>(8 * doubles), 0x3000));
  auto* iw = static_cast<int32_t*>(hkPoolAlloc(pool, static_cast<uint64_t>(4 * ints), 0x3000));
  // The platform's memory status counts the bytes in use; a refused block
  // is what tells of a shortage here.
  if (d == nullptr || iw == nullptr) {
    hkMemFailReport(hkMemStatus(0) + 20000);
    hkMessage(549, 270);
    return false;
  }
  // A direction stores at most two points per grid level, from the trace and its extension or
  // refinement, and one more for each wanted level, so three times A is enough.
  ctx_.capacity = static_cast<int32_t>(3 * A);
  ctx_.alphaVal = d;
  ctx_.pointX = d + A;
  ctx_.pointF = d + 4 * A;
  double* q = d + 7 * A;
  ctx_.xOpt = q;
  ctx_.xNext = q + N;
  ctx_.xOuter = q + 2 * N;
  ctx_.work = q + 3 * N;
  q += 5 * N;
  // N + 4 doubles are 8N + 32 bytes, which covers a record of 28 + 8n bytes.
  ctx_.recBuf = reinterpret_cast<unsigned char*>(q);
  q += N + 4;
  scale_ = q;
  q += N;
  pos_ = q;
  q += A;
  // The re-optimizations and the limit system work with bound arrays, so a main problem without
  // bounds gets unlimited ones from the pool. The state's pointers go back to the entry values in
  // cleanup().
  if (!ownBounds_) {
    s_.lowerBound = q;
    s_.upperBound = q + N;
    for (int64_t i = 0; i < N; ++i) {
      q[i] = -kBig;
      q[N + i] = kBig;
    }
    q += 2 * N;
  }
  if (system) {
    ctx_.origHess = q;
    ctx_.subHess = q + P;
    q += 2 * P;
    ctx_.subTech = q;
    q += 8 * N;
    ctx_.fdWork = q;
    q += 2 * N + 2;
  }
  ctx_.pointRec = iw;
  ctx_.blockStart = iw + 3 * A;
  ctx_.blockCount = iw + 3 * A + 2 * sel;
  int32_t* w = iw + 3 * A + 4 * sel;
  // The partition of the variables that the re-optimizations keep under
  // their bounds.
  s_.activeIdx = w;
  w += N;
  ctx_.boundFlagSave = w;
  ctx_.alphaWanted = w + N;
  w += N + A;
  if (!ownBounds_) {
    s_.boundStatus = w;
    std::memset(w, 0, 4 * static_cast<size_t>(N));
  }
  return true;
}

// Per-parameter scales: the standard errors when they are usable, else
// from a fourth-order second difference of the objective. False: none.
bool Step::scales() {
  const int32_t n = n_;
  if (usableSE_) {
    for (int32_t j = 0; j < n; ++j) scale_[j] = s_.stdErr[j];
    return true;
  }
  // The difference step follows the precision of the objective: 12 digits give 1e-6 to the power
  // 2/3, which is 1e-4, and at x_j = 1 a step of 2e-4.
  const double h0 = s_.digitsF > 0 ? std::pow(std::pow(10.0, -s_.digitsF / 2.0), 2.0 / 3.0)
                                   : std::pow(2.107342425544702e-08, 2.0 / 3.0);
  const double ctxKeep = s_.evalContext;
  s_.evalContext = 8.0;
  const double f0 = s_.f;
  bool ok = true;
  for (int32_t j = 0; j < n && ok; ++j) {
    const double xj = s_.x[j];
    const double h = h0 * (1.0 + std::fabs(xj));
    const double off[4] = {h, -h, 2 * h, -2 * h};
    double fv[4];
    for (int32_t t = 0; t < 4 && ok; ++t) {
      s_.x[j] = xj + off[t];
      s_.evalKind = 1;
      ok = s_.cbFun(&s_) == 0 && s_.lastStatus == 0.0;
      fv[t] = s_.f;
      // x_j goes back after each evaluation, also a failed one, so the next parameter starts from
      // the estimate.
      s_.x[j] = xj;
    }
    // For x squared the sum is 16 + 16 - 4 - 4 = 24 times h squared, and division by 12 h squared
    // gives the exact curvature 2.
    if (ok) scale_[j] = (16 * fv[0] + 16 * fv[1] - 30 * f0 - fv[2] - fv[3]) / (12 * h * h);
  }
  s_.f = f0;
  s_.evalContext = std::round(ctxKeep);
  if (!ok) return false;
  for (int32_t j = 0; j < n; ++j) {
    // A single standard error above 0.0001 is still taken when the set as a whole was not usable.
    // Otherwise the scale is one over the root of the curvature, so 4 gives 0.5. One flat,
    // negative or non-finite curvature drops the scales for every parameter.
    if (haveSE_ && s_.stdErr[j] > 0.0001) {
      scale_[j] = s_.stdErr[j];
    } else if (scale_[j] < 1e-06 || !std::isfinite(scale_[j])) {
      return false;
    } else {
      scale_[j] = std::sqrt(1.0 / scale_[j]);
    }
  }
  return true;
}

// Merges the requested alphas into the fixed grid, flags them as wanted and thins out grid values
// that crowd them. The other modes keep the fixed grid and flag the four default levels.
bool Step::grid() {
  int32_t G = 12;
  std::memcpy(ctx_.alphaVal, kGrid, sizeof kGrid);
  int32_t* flag = ctx_.alphaWanted;
  const int32_t A = req_.alphaCount + 15;
  std::memset(flag, 0, 4 * static_cast<size_t>(A));
  if (req_.mode == 0) {
    // Both sorts change the caller's arrays. Descending alphas let the insert position move
    // forward without starting over, and an equal alpha met again just sets the same flag.
    shellSort(req_.alphas, req_.alphaCount, true);
    if (req_.paramList != nullptr && req_.paramCount != n_) shellSort(req_.paramList, req_.paramCount, false);
    int32_t at = 0;
    for (int32_t a = 0; a < req_.alphaCount; ++a) {
      const double alpha = req_.alphas[a];
      if (!std::isfinite(alpha) || alpha <= 0.0 || alpha >= 1.0) continue;
      while (at < G && ctx_.alphaVal[at] > alpha) ++at;
      if (at < G && ctx_.alphaVal[at] == alpha) {
        flag[at] = 1;
        continue;
      }
      // Values and flags move up together; 0.08, for example, goes in at index 6, between 0.1 and
      // 0.075.
      for (int32_t i = G; i > at; --i) {
        ctx_.alphaVal[i] = ctx_.alphaVal[i - 1];
        flag[i] = flag[i - 1];
      }
      ctx_.alphaVal[at] = alpha;
      flag[at] = 1;
      ++G;
    }
    // Unflagged interior values too close to their neighbours go.
    for (int32_t i = 1; i + 1 < G;) {
      const double g = ctx_.alphaVal[i], p = ctx_.alphaVal[i - 1], q = ctx_.alphaVal[i + 1];
      // A requested 0.0755 removes the grid's 0.075, which is only 0.0005 away; a requested 0.33
      // removes 0.35, because above 0.2 the neighbours must be 0.05 apart.
      const bool keep = flag[i] != 0 || (g <= 0.2 ? (p - g >= 0.001 && g - q >= 0.001)
                                                  : (g - q >= 0.05 && p - g >= 0.05 && p - q >= 0.1));
      if (keep) {
        ++i;
        continue;
      }
      for (int32_t t = i; t + 1 < G; ++t) {
        ctx_.alphaVal[t] = ctx_.alphaVal[t + 1];
        flag[t] = flag[t + 1];
      }
      --G;
      // A removal gives the remaining values new neighbours, so the scan starts over. The first
      // and last values are not candidates.
      i = 1;
    }
  } else {
    for (int32_t i = 0; i < G; ++i) {
      const double g = ctx_.alphaVal[i];
      flag[i] = g == 0.5 || g == 0.1 || g == 0.05 || g == 0.01;
    }
  }
  ctx_.nLevels = G;
  ctx_.nNewPoints = 0;
  ctx_.nAlpha = 0;
  for (int32_t i = 0; i < G; ++i) {
    if (flag[i] != 0) {
      ctx_.nNewPoints += 1;
      ctx_.nAlpha = i + 1;
    }
  }
  return true;
}

// The re-optimization at x_j = v from the state's current x: 0 with the
// profile value, -2 no routine for the technique, other negative a failure.
int32_t Step::trial(int32_t j, double v, double* pv) {
  const int32_t rc = znlpplfeas(&s_, 1, j, v);
  if (rc < 0) return rc;
  // The factor goes in here, so the profile value can be compared directly with fOpt and the
  // thresholds, which contain it too.
  s_.f = req_.objFactor * s_.f;
  *pv = s_.f;
  return 0;
}

// Stores a trace point at position at of the block's points (in profile
// order) and writes its record after the block's records so far.
void Step::store(int32_t b, int32_t at, int32_t j, double v, double pv) {
  const int32_t P = ctx_.nPoints;
  if (P >= ctx_.capacity) znlpabort(HK_END_INTERNAL);
  for (int32_t i = P; i > at; --i) {
    ctx_.pointX[i] = ctx_.pointX[i - 1];
    ctx_.pointF[i] = ctx_.pointF[i - 1];
    ctx_.pointRec[i] = ctx_.pointRec[i - 1];
  }
  ctx_.pointX[at] = v;
  ctx_.pointF[at] = pv;
  // Records are appended in the order they are made while the arrays stay in profile order;
  // pointRec ties the two together. Storing a fourth point at position 1 turns 0, 1, 2 into 0, 3,
  // 1, 2.
  ctx_.pointRec[at] = P;
  znlpplwrite(ctx_, req_.workFile, int64_t{ctx_.blockStart[b]} + P, n_, PLREC_OK, j, -1, v, pv, s_.x);
  ctx_.nPoints = P + 1;
}

// A block of a parameter that is not traced on this side: grid-count trace
// records and one per wanted level, all at the estimate.
void Step::writeFlat(int32_t b, int32_t j, int32_t status) {
  // The block gets the same layout as a traced one, trace records first and then the wanted
  // levels, so a reader can find its records in the same way.
  const int32_t G = ctx_.nLevels;
  const int64_t first = ctx_.blockStart[b];
  for (int32_t i = 0; i < G; ++i) {
    znlpplwrite(ctx_, req_.workFile, first + i, n_, status, j, -1, ctx_.xOpt[j], ctx_.fOpt, ctx_.xOpt);
  }
  int32_t kk = 0;
  for (int32_t k = 0; k < G; ++k) {
    if (ctx_.alphaWanted[k] == 0) continue;
    znlpplwrite(ctx_, req_.workFile, first + G + kk, n_, status, j, k, ctx_.alphaVal[k], ctx_.fOpt, ctx_.xOpt);
    ++kk;
  }
  ctx_.blockCount[b] = G;
  // With 12 grid levels and 4 wanted ones the next block starts 16 records further on. The last
  // block has no successor to set.
  if (b + 1 < 2 * req_.paramCount) ctx_.blockStart[b + 1] = static_cast<int32_t>(first + G + ctx_.nNewPoints);
}

void Step::emitLimit(int32_t j, bool lower, double alpha, double thr) {
  // The point handed over is the one in s_.x, so the caller must have the limit in place there
  // before this call.
  if (req_.emitEachLimit == 0 || hook_.output == nullptr) return;
  ctx_.sinkSide = lower ? 1 : 0;
  s_.nFun = j;
  s_.maxConViol = alpha;
  ctx_.sinkValue = znlpplsinkvalue(s_, thr);
  hook_.output(&s_, -11, s_.x);
  ctx_.sinkSide = 0;
  s_.nFun = 0;
}

// The fixed parameter counts as a constraint while a direction runs.
void Step::countsForDirection(int32_t j, bool lower, bool enter) {
  // A call with enter set must be matched by one without it on every way out of the direction, or
  // the changed counts would carry over into the next side.
  if (s_.hasNonlinear == 0) return;
  if (!enter) {
    s_.nFixed = savedCounts_[0];
    s_.nEquality = savedCounts_[1];
    s_.nActiveBounds = savedCounts_[2];
    s_.nConstraints = savedCounts_[3];
    return;
  }
  savedCounts_[0] = s_.nFixed;
  savedCounts_[1] = s_.nEquality;
  savedCounts_[2] = s_.nActiveBounds;
  savedCounts_[3] = s_.nConstraints;
  s_.nFixed += 1;
  s_.nEquality += 1;
  if (ownBounds_) {
    const double far = lower ? entry_.upperBound[j] : entry_.lowerBound[j];
    if (lower ? far < kBig : far > -kBig) s_.nActiveBounds -= 1;
    s_.nConstraints = s_.nActiveBounds + s_.nFixed + s_.nNonlinear + s_.nLinear;
  } else {
    s_.nConstraints += 1;
  }
}

// Plans one position per grid level, walks outward through them with each solution as the next
// start, goes on beyond the last one if the profile is still low, and then has refine() fill the
// gaps. The result is -2 when the technique has no routine; other failures just leave fewer
// points.
int32_t Step::traceDirection(int32_t b, int32_t j, bool lower) {
  const int32_t G = ctx_.nLevels, n = n_;
  const double xj = ctx_.xOpt[j];
  const double bound = lower ? ctx_.boundLo : ctx_.boundHi;
  const bool finiteBound = lower ? bound > -kBig : bound < kBig;
  const double sgn = lower ? -1.0 : 1.0;
  const bool system = req_.kind != PLREQ_TRACE;
  double* pos = pos_;
  for (int32_t k = 0; k < G; ++k) {
    // The position is the Wald limit of the level: alpha 0.05 and scale 0.5 put it 1.96 * 0.5 =
    // 0.98 from the estimate. Without scales the distance is a tenth of the estimate's size, at
    // least 0.01.
    const double d = scale_ != nullptr ? znormquant(1.0 - 0.5 * ctx_.alphaVal[k]) * scale_[j]
                                       : std::fmax(0.01, 0.1 * std::fabs(xj));
    pos[k] = xj + sgn * d;
  }
  bool passes = false;
  for (int32_t k = 0; k < G; ++k) passes = passes || (finiteBound && (lower ? pos[k] < bound : pos[k] > bound));
  if (passes) {
    // If one position passes the bound, the whole set is replaced by equal steps that end on it:
    // from 6 down to a bound of 0 with 12 levels the positions are 5.5, 5.0 and so on to 0.
    for (int32_t i = 0; i < G; ++i) pos[i] = xj + sgn * (i + 1) * std::fabs(bound - xj) / G;
  } else if (std::isfinite(req_.rangeFactor) && scale_ != nullptr && ctx_.nAlpha > 0) {
    // The range factor caps the distance of the wanted levels' positions.
    const int32_t L = ctx_.nAlpha;
    const double D = znormquant(1.0 - 0.5 * ctx_.alphaVal[L - 1]) * scale_[j] * std::fabs(req_.rangeFactor);
    if (D < std::fabs(pos[L - 1] - xj)) {
      for (int32_t i = 0; i < L; ++i) pos[i] = xj + sgn * (i + 1) * D / G;
    }
  }
  ctx_.nPoints = 0;
  std::memcpy(ctx_.xNext, ctx_.xOpt, 8 * static_cast<size_t>(n));  // the start point
  double prev = xj;
  bool capped = false;
  for (int32_t k = 0; k < G && !capped; ++k) {
    const double tk = pos[k];
    const int32_t atStart = ctx_.nPoints;
    double v = tk;
    for (;;) {
      std::memcpy(s_.x, ctx_.xNext, 8 * static_cast<size_t>(n));
      double pv = 0.0;
      const int32_t rc = trial(j, v, &pv);
      if (rc == -2) return -2;
      if (rc < 0) {
        // A failed re-optimization is tried again halfway back to the last good position, until
        // the two are within 0.01; then the level is skipped and the next one starts from the same
        // good point.
        if (std::fabs(prev - v) > 0.01) {
          v = 0.5 * (prev + v);
          continue;
        }
        break;  // skip t_k
      }
      // Points above the cap are of no use for the wanted limits, so the walk ends there. A pure
      // trace request has no such cap.
      if (system && pv > cap_) capped = true;
      if (v != tk) {
        if (ctx_.nPoints < G) store(b, ctx_.nPoints, j, v, pv);
        std::memcpy(ctx_.xNext, s_.x, 8 * static_cast<size_t>(n));
        const double old = prev;
        prev = v;
        if (capped) break;
        // After an intermediate success the step doubles but does not pass the level: if 8 failed
        // from 0 and 4 worked, the next try would be 12 and is set back to 8.
        double next = v + 2.0 * (v - old);
        if (lower ? next <= tk : next >= tk) next = tk;
        v = next;
        continue;
      }
      // Lowering the count also resets the record number, so the level's own point overwrites the
      // first intermediate record in the file.
      ctx_.nPoints = atStart;  // the intermediate points of this level give way
      store(b, ctx_.nPoints, j, v, pv);
      std::memcpy(ctx_.xNext, s_.x, 8 * static_cast<size_t>(n));
      prev = v;
      break;
    }
    if (ctx_.nPoints > G) {
      hkLogf("Bad jpnt=%li nalf=%i", static_cast<int64_t>(ctx_.nPoints), G);
      znlpabort(HK_END_INTERNAL);
    }
  }
  // Marks the first place where the profile falls. A fall, like a capped walk, rules out the
  // extension and makes refine() use the finer mesh.
  int32_t descent = 0;
  for (int32_t i = 1; i < ctx_.nPoints; ++i) {
    if (ctx_.pointF[i] < ctx_.pointF[i - 1]) {
      descent = i;
      break;
    }
  }
  if (capped) descent = 1;
  // The extension beyond the last level when the profile still rises
  // slowly.
  const int32_t P0 = ctx_.nPoints;
  if (!capped && P0 == G && ctx_.pointX[G - 1] == pos[G - 1] && descent == 0 &&
      ctx_.pointF[G - 1] < fmax_ * 1.00000001) {
    const double u = (pos[G - 1] - xj) / G;
    double at = pos[G - 1];
    for (int32_t i = 0; i < G; ++i) {
      // The steps grow from slightly above the average spacing u to twice that: with 12 levels
      // they run from 13/12 u to 2u.
      double v = at + u * (1.0 + (i + 1.0) / G);
      bool last = false;
      if (finiteBound && (lower ? v <= bound : v >= bound)) {
        v = bound;
        last = true;
      }
      std::memcpy(s_.x, ctx_.xNext, 8 * static_cast<size_t>(n));
      double pv = 0.0;
      const int32_t rc = trial(j, v, &pv);
      if (rc == -2) return -2;
      if (rc < 0) break;
      store(b, ctx_.nPoints, j, v, pv);
      std::memcpy(ctx_.xNext, s_.x, 8 * static_cast<size_t>(n));
      at = v;
      // The bound or the 0.01 threshold ends the extension, since no grid point is needed beyond
      // either of them.
      if (last || pv >= fmax_) break;
    }
  }
  refine(b, j, lower, descent);
  return 0;
}

// Halves the widest gap between neighbouring points again and again, until it is within the limit
// or there are two points per grid level. A failed re-optimization ends the refinement and keeps
// the points stored so far.
void Step::refine(int32_t b, int32_t j, bool lower, int32_t descent) {
  const int32_t G = ctx_.nLevels, n = n_;
  int32_t P = ctx_.nPoints;
  if (P < 1 || P >= 2 * G) return;
  const double xj = ctx_.xOpt[j];
  const double Tl = ctx_.pointX[P - 1], Fl = ctx_.pointF[P - 1];
  // Position and profile value have different units, so both are divided by their mean size before
  // the distance is taken; a mean near zero leaves the values unscaled.
  const double dx = 0.5 * (std::fabs(xj) + std::fabs(Tl)), df = 0.5 * (std::fabs(ctx_.fOpt) + std::fabs(Fl));
  const double sx = dx < kEps ? 1.0 : 1.0 / dx, sf = df < kEps ? 1.0 : 1.0 / df;
  const double m = descent == 0 && P >= G ? 2.0 : 1.0;
  // With 12 levels a complete rising profile allows gaps of a sixth of the whole distance from the
  // estimate to the last point; otherwise the limit is a twelfth.
  const double limit = (m / G) * std::hypot(sx * (Tl - xj), sf * (Fl - ctx_.fOpt));
  (void)lower;
  while (P < 2 * G) {
    int32_t at = -1;
    double widest = -1.0;
    for (int32_t i = 0; i + 1 < P; ++i) {
      const double g = std::hypot(sx * (ctx_.pointX[i + 1] - ctx_.pointX[i]), sf * (ctx_.pointF[i + 1] - ctx_.pointF[i]));
      if (g > widest) {
        widest = g;
        at = i;
      }
    }
    if (at < 0 || !(widest > limit)) return;
    const int64_t first = ctx_.blockStart[b];
    NlpPlRecord in = znlpplread(ctx_, req_.workFile, first + ctx_.pointRec[at], n, ctx_.xNext);
    // The record was written from the same double, so an exact comparison is right here; a
    // difference means that pointRec no longer matches the file.
    if (in.value != ctx_.pointX[at]) {
      hkLogf("Bad inside point bisection");
      znlpabort(HK_END_INTERNAL);
    }
    NlpPlRecord out = znlpplread(ctx_, req_.workFile, first + ctx_.pointRec[at + 1], n, ctx_.xOuter);
    if (out.value != ctx_.pointX[at + 1]) {
      hkLogf("Bad outside point bisection");
      znlpabort(HK_END_INTERNAL);
    }
    const double v = 0.5 * (ctx_.pointX[at] + ctx_.pointX[at + 1]);
    // The start is the mean of both neighbours in all variables, which fits the midpoint v chosen
    // for x_j.
    for (int32_t i = 0; i < n; ++i) s_.x[i] = 0.5 * (ctx_.xNext[i] + ctx_.xOuter[i]);
    double pv = 0.0;
    if (trial(j, v, &pv) != 0) return;
    store(b, at + 1, j, v, pv);
    P = ctx_.nPoints;
  }
}

// The false-position search of the wanted levels' limits between the
// trace points of one direction. Its status.
int32_t Step::search(int32_t b, int32_t j, bool lower) {
  const int32_t n = n_, P = ctx_.blockCount[b];
  const int64_t first = ctx_.blockStart[b];
  const int32_t mpnt = P + ctx_.nNewPoints;
  int32_t jpnt = P;
  int32_t status = 0;
  for (int32_t k = 0; k < ctx_.nLevels; ++k) {
    if (ctx_.alphaWanted[k] == 0) continue;
    const double alpha = ctx_.alphaVal[k];
    if (std::isfinite(ctx_.pointF[jpnt])) {
      ++jpnt;
      continue;
    }
    double q = 0.0;
    if (zchi2quant(1.0 - alpha, 1.0, &q) != 0) {
      hkMessage(549, 271, alpha);
      // This has the same value, -2, as a technique without a routine, and traceParameter ends the
      // step for both.
      return PLREC_NOQUANT;
    }
    const double thr = ctx_.fOpt + ctx_.chiScale * q;
    ctx_.target = thr;
    int32_t outer = -1, inner = -1;
    double prevF = ctx_.fOpt;
    int32_t prevI = -1;
    for (int32_t i = 0; i < P; ++i) {
      if (!std::isfinite(ctx_.pointF[i])) continue;
      // The scan runs outward with the estimate as its first inner point, so the crossing nearest
      // the estimate wins. With values 101, 104, 103, 106 and threshold 103.84 the bracket is the
      // first pair.
      if (ctx_.pointF[i] >= thr && prevF <= thr) {
        outer = i;
        inner = prevI;
        break;
      }
      prevF = ctx_.pointF[i];
      prevI = i;
    }
    double limitValue = thr;
    if (outer < 0) {
      // No crossing: a trace that ended on the bound of its side has the
      // bound as the limit.
      const double bound = lower ? ctx_.boundLo : ctx_.boundHi;
      const double last = P > 0 ? ctx_.pointX[P - 1] : ctx_.xOpt[j];
      const bool onBound = P > 0 && (lower ? bound > -kBig && bound >= last : bound < kBig && bound <= last);
      // Returning at once skips the later levels too: their thresholds are higher, so the trace
      // cannot cross them either. Their records stay pending for the limit system.
      if (!onBound) return PLREC_PENDING;
      znlpplread(ctx_, req_.workFile, first + ctx_.pointRec[P - 1], n, s_.x);
      s_.x[j] = bound;
      // On the bound the threshold was not reached, so the record gets the profile value of the
      // last point instead.
      limitValue = ctx_.pointF[P - 1];
    } else {
      double* xin = ctx_.xNext;
      double* xout = ctx_.xOuter;
      double tin, gin;
      if (inner < 0) {
        std::memcpy(xin, ctx_.xOpt, 8 * static_cast<size_t>(n));
        tin = ctx_.xOpt[j];
        gin = ctx_.fOpt - thr;
      } else {
        znlpplread(ctx_, req_.workFile, first + ctx_.pointRec[inner], n, xin);
        tin = xin[j];
        gin = ctx_.pointF[inner] - thr;
      }
      znlpplread(ctx_, req_.workFile, first + ctx_.pointRec[outer], n, xout);
      double tout = xout[j], gout = ctx_.pointF[outer] - thr;
      if (lower ? !(tout < tin) : !(tout > tin)) {
        hkLogf(" Bad: gole=%i xl=%g xu=%g", lower ? 1 : 0, tin, tout);
        znlpabort(HK_END_INTERNAL);
      }
      bool found = false, giveUp = false;
      for (int32_t step = 0; step < kFalsePositionSteps; ++step) {
        const double dg = gin - gout;
        const double L = std::fabs(dg) < 1.0 ? kBig * std::fabs(dg) : kBig;
        // With t = 1, g = -2 inside and t = 3, g = 2 outside the next position is 2. When the
        // quotient could overflow or g is the same at both ends, the midpoint is taken.
        double v = std::fabs(gin * (tin - tout)) < L ? tin - gin * (tin - tout) / dg : 0.5 * (tin + tout);
        const double w = tout != tin ? std::fabs(v - tin) / std::fabs(tout - tin) : 0.0;
        // The other variables start at the same fraction of the way between the two end solutions
        // as x_j.
        for (int32_t i = 0; i < n; ++i) s_.x[i] = xin[i] + w * (xout[i] - xin[i]);
        ctx_.nFunEval = ctx_.nGrdEval = ctx_.nHesEval = 0;
        double fnew = 0.0;
        const int32_t rc = trial(j, v, &fnew);
        if (rc == -2) {
          hkMessage(549, 280);
          return -2;
        }
        if (rc < 0) {
          giveUp = true;
          break;
        }
        const double sum = std::fabs(fnew) + std::fabs(thr);
        // The test is relative to both values: at a threshold of 103.84 a profile value within
        // about 0.02 is accepted.
        if (sum <= kEps || std::fabs(fnew - thr) / sum <= 0.0001) {
          s_.x[j] = v;
          found = true;
          break;
        }
        // The new point replaces the end on its own side of the threshold, so the limit stays
        // bracketed.
        if (fnew < thr) {
          std::memcpy(xin, s_.x, 8 * static_cast<size_t>(n));
          tin = v;
          gin = fnew - thr;
        } else {
          std::memcpy(xout, s_.x, 8 * static_cast<size_t>(n));
          tout = v;
          gout = fnew - thr;
        }
        if (tin == tout) break;
      }
      // A bracket that collapsed without convergence, a failed
      // re-optimization or a search out of steps leaves the record pending.
      if (!found) giveUp = true;
      if (giveUp) {
        s_.lowerBound[j] = ctx_.boundLo;
        s_.upperBound[j] = ctx_.boundHi;
        // The slot is passed over without a record. Its pointF stays missing, which is how
        // traceParameter sees that the limit system has to run.
        ++jpnt;
        if (jpnt > mpnt) {
          hkLogf("PCL: Bad jpnt=%li mpnt=%li", static_cast<int64_t>(jpnt), static_cast<int64_t>(mpnt));
          znlpabort(HK_END_INTERNAL);
        }
        continue;
      }
    }
    // The limit goes into the slot of its level, where it replaces the pending record written when
    // the block was closed.
    ctx_.pointRec[jpnt] = jpnt;
    ctx_.pointF[jpnt] = limitValue;
    ctx_.pointX[jpnt] = s_.x[j];
    znlpplwrite(ctx_, req_.workFile, first + jpnt, n, PLREC_OK, j, k, alpha, limitValue, s_.x);
    emitLimit(j, lower, alpha, thr);
    ++jpnt;
    if (jpnt > mpnt) {
      hkLogf("PCL: Bad jpnt=%li mpnt=%li", static_cast<int64_t>(jpnt), static_cast<int64_t>(mpnt));
      znlpabort(HK_END_INTERNAL);
    }
  }
  if (jpnt != mpnt) {
    hkLogf("PCL: Not Equal: Bad jpnt=%li not equal to mpnt=%li", static_cast<int64_t>(jpnt),
           static_cast<int64_t>(mpnt));
    znlpabort(HK_END_INTERNAL);
  }
  return status;
}

// Handles the lower and then the upper side of one parameter: a flat block if there is nothing to
// trace, else the trace, the false-position search and, for what is left, the limit system.
// Between these stages x, the bounds and the bound status go back to the estimate's values, since
// each stage moves them.
int32_t Step::traceParameter(int32_t p, int32_t j) {
  const int32_t n = n_, G = ctx_.nLevels;
  ctx_.parIndex = j;
  ctx_.parSlot = p;
  ctx_.boundLo = s_.lowerBound[j];
  ctx_.boundHi = s_.upperBound[j];
  const bool fixed = ownBounds_ && ctx_.boundFlagSave[j] == 2;
  for (int32_t side = 0; side < 2; ++side) {
    const bool lower = side == 0;
    const int32_t b = 2 * p + side;
    // Later stages tell a filled slot by a finite value, so nothing from the previous side may
    // remain.
    for (int32_t i = 0; i < ctx_.capacity; ++i) ctx_.pointX[i] = ctx_.pointF[i] = zmissdot();
    if (fixed) {
      writeFlat(b, j, PLREC_FIXED);
      continue;
    }
    const double bound = lower ? ctx_.boundLo : ctx_.boundHi;
    const bool near = ownBounds_ && (lower ? bound > -kBig : bound < kBig) &&
                      std::fabs(bound - ctx_.xOpt[j]) < 10.0 * s_.par3;
    if (near) {
      writeFlat(b, j, lower ? PLREC_ATLOWER : PLREC_ATUPPER);
      continue;
    }
    ctx_.side = lower ? 1 : 0;
    countsForDirection(j, lower, true);
    int32_t rc = traceDirection(b, j, lower);
    if (rc == -2) {
      s_.lowerBound[j] = ctx_.boundLo;
      s_.upperBound[j] = ctx_.boundHi;
      countsForDirection(j, lower, false);
      hkMessage(549, 280);
      return -2;
    }
    // Close the block: its trace, then a pending record per wanted level.
    const int32_t P = ctx_.nPoints;
    ctx_.blockCount[b] = P;
    const int64_t first = ctx_.blockStart[b];
    // A block's start depends on the length of the one before it, so the blocks must be made in
    // order.
    if (b + 1 < 2 * req_.paramCount) ctx_.blockStart[b + 1] = static_cast<int32_t>(first + P + ctx_.nNewPoints);
    std::memcpy(s_.x, ctx_.xOpt, 8 * static_cast<size_t>(n));
    s_.lowerBound[j] = ctx_.boundLo;
    s_.upperBound[j] = ctx_.boundHi;
    s_.boundStatus[j] = ctx_.boundFlagSave[j];
    int32_t kk = 0;
    for (int32_t k = 0; k < G; ++k) {
      if (ctx_.alphaWanted[k] == 0) continue;
      // These records reserve the places of the wanted levels; the search and the limit system
      // write over them, and a level that neither solves stays pending in the file.
      znlpplwrite(ctx_, req_.workFile, first + P + kk, n, PLREC_PENDING, j, k, ctx_.alphaVal[k], zmissdot(), nullptr);
      ctx_.pointRec[P + kk] = P + kk;
      ctx_.pointX[P + kk] = ctx_.pointF[P + kk] = zmissdot();
      ++kk;
    }
    ctx_.nPoints = P + kk;
    if (req_.kind != PLREQ_TRACE) {
      int32_t status = search(b, j, lower);
      // A status of -1 is no failure: it means that some levels have no bracket, and the check for
      // missing values below deals with them.
      if (status == -2 && ctx_.nNewPoints > 0) {
        // The re-optimization cannot run: the step ends.
        std::memcpy(s_.x, ctx_.xOpt, 8 * static_cast<size_t>(n));
        s_.lowerBound[j] = ctx_.boundLo;
        s_.upperBound[j] = ctx_.boundHi;
        countsForDirection(j, lower, false);
        return -2;
      }
      std::memcpy(s_.x, ctx_.xOpt, 8 * static_cast<size_t>(n));
      std::memcpy(s_.boundStatus, ctx_.boundFlagSave, 4 * static_cast<size_t>(n));
      s_.lowerBound[j] = ctx_.boundLo;
      s_.upperBound[j] = ctx_.boundHi;
      bool missing = false;
      for (int32_t i = P; i < P + kk; ++i) missing = missing || !std::isfinite(ctx_.pointF[i]);
      if (missing) {
        // znlpplc resets the technique, tolerances, callbacks and storage pointers, so the whole
        // structure is kept around the call. Its result is not needed, because unsolved levels
        // stay pending.
        NlpState keep = s_;
        ctx_.nPoints = P + kk;
        znlpplc(&s_);
        s_ = keep;
        auto* rw = static_cast<int32_t*>(s_.fixedWork);
        if (rw != nullptr) {
          // Moves back the five integers that znlpplc parked at positions 10 to 14 and clears the
          // rest.
          std::memcpy(rw, rw + 10, 5 * sizeof(int32_t));
          std::memset(rw + 5, 0, 10 * sizeof(int32_t));
        }
      }
    }
    countsForDirection(j, lower, false);
  }
  return 0;
}

// The order matters: array contents go back first, from copies in the pool, then the structure, so
// that the state no longer points into the pool, and the pool goes last.
void Step::cleanup() {
  if (traced_) {
    std::memcpy(s_.x, ctx_.xOpt, 8 * static_cast<size_t>(n_));
    if (ownBounds_) std::memcpy(entry_.boundStatus, ctx_.boundFlagSave, 4 * static_cast<size_t>(n_));
    auto* rw = static_cast<int32_t*>(s_.fixedWork);
    if (rw != nullptr) std::memset(rw + 5, 0, 10 * sizeof(int32_t));
  }
  std::memcpy(&s_, &entry_, sizeof s_);
  // Set before the file is closed: if the close fails, the abort passes through the destructor,
  // which must not do the work again. That is why the failure branch frees the pool itself.
  done_ = true;
  if (fileOpen_) {
    fileOpen_ = false;
    void* f = req_.workFile;
    req_.workFile = nullptr;
    const int32_t rc = hkWorkFileClose(f, 1);
    if (rc != 0) {
      if (ctx_.pool != nullptr) hkPoolDestroy(ctx_.pool);
      ctx_.pool = nullptr;
      req_.work = nullptr;
      fileFailed(rc);
    }
  }
  if (ctx_.pool != nullptr) hkPoolDestroy(ctx_.pool);
  ctx_.pool = nullptr;
  req_.work = nullptr;
}

int32_t Step::run() {
  n_ = s_.n;
  // This return comes before the state is copied, so there is nothing to put back.
  if (s_.technique == TECH_NONE || s_.technique == 20 || s_.secondOrderKind == 0) {
    hkMessage(549, 280);
    return 0;
  }
  // From here on an abort restores the state through the destructor; without entered_ it would
  // copy an empty structure over the live one.
  entry_ = s_;
  entered_ = true;
  ctx_.origState = &entry_;
  ctx_.request = &req_;
  req_.work = &ctx_;
  ctx_.N = s_.hasNonlinear != 0 ? n_ + 1 : n_;
  ctx_.maximize = s_.maximize;
  ctx_.fOpt = zmissdot();
  int32_t rc = prepare();
  if (rc != 0) {
    cleanup();
    return rc < 0 ? rc : 0;
  }
  ctx_.fOpt = req_.objFactor * s_.f;
  ctx_.nSelected = req_.paramCount;
  ownBounds_ = s_.hasBounds != 0;
  ctx_.hasOwnBounds = ownBounds_ ? 1 : 0;
  // A re-optimization changes the bounds of x_j, so the run counts as bounded even when the main
  // problem is not.
  s_.hasBounds = 1;
  haveSE_ = s_.stdErr != nullptr;
  usableSE_ = haveSE_;
  for (int32_t j = 0; j < n_ && usableSE_; ++j) usableSE_ = s_.stdErr[j] > 0.001;
  ctx_.stdErr = s_.stdErr;
  s_.printLevel = req_.tableLevel > 1 ? 2.0 : 0.0;
  dispersion();
  int32_t result = 0;
  // Wald limits follow from the estimate and its standard errors, so this mode ends before the
  // work file and the pool are needed.
  if (req_.mode == 2) {
    if (!haveSE_) {
      hkMessage(549, 282);
      result = 1;
    } else {
      // Wald limits alone use the four default levels.
      req_.alphaCount = 4;
      req_.alphas = const_cast<double*>(kDefaultAlphas);
      if (req_.tableLevel != 0) znlpplcitab(&s_, 1);
      if (req_.emitLimitRows != 0) znlpplcibound(&s_, 1);
    }
    cleanup();
    return result;
  }
  HkWorkFileRequest open{};
  open.flags = 0x84000008u;
  void* file = nullptr;
  const int32_t orc = hkWorkFileOpen(&file, &open);
  if (orc != 0 || file == nullptr) fileFailed(orc != 0 ? orc : -1);
  req_.workFile = file;
  fileOpen_ = true;
  ctx_.subTechnique = TECH_QUANEW10;
  if (req_.kind != PLREQ_TRACE) {
    const bool grdGiven = hook_.gradKind == 1 || hook_.gradKind == 2;
    int32_t second = 0;
    if (grdGiven) {
      // Exact second-order information counts only if the hook supplies it and the matching
      // decimal digit of fdFlags is zero: a value of 102 has 1 as its hundreds digit and rules the
      // Jacobian out.
      if (s_.secondOrderKind == 3 && (s_.fdFlags / 100) % 10 == 0 && (hook_.jacKind == 1 || hook_.jacKind == 2)) {
        second = 1;
      } else if (s_.secondOrderKind == 4 && (s_.fdFlags / 1000) % 10 == 0 &&
                 (hook_.hessKind == 1 || hook_.hessKind == 2)) {
        second = 2;
      }
    }
    // The choice is 1 for the gradient formed from the main Hessian, 2 for forward and 3 for
    // central differences. Forward differences are used only without a supplied gradient and with
    // a last digit of 1 in fdFlags.
    const int32_t g = second == 2 ? 1 : (grdGiven || s_.fdFlags % 10 != 1) ? 3 : 2;
    ctx_.subFunFn = &znlpplcobj;
    ctx_.subGrdFn = g == 1 ? &znlpplcgrd : g == 2 ? &znlpfdgrdfwd : &znlpfdgrdctr;
    if (s_.technique == TECH_CONGRA) ctx_.subTechnique = TECH_CONGRA;
    else if (n_ <= 50 && second != 0) ctx_.subTechnique = TECH_LEVMAR;
    const int32_t h = ctx_.subTechnique == TECH_LEVMAR ? (second == 2 ? 1 : 2) : 0;
    ctx_.subHesFn = h == 2 ? &znlpfdhesgrdctr : &znlpplches;
    ctx_.subIterFn = &znlpitermon;
    if (!std::isfinite(req_.maxInnerIter)) {
      req_.maxInnerIter = ctx_.subTechnique == TECH_LEVMAR ? 100 : ctx_.subTechnique == TECH_QUANEW10 ? 400 : 1000;
    }
    // Central differences for both gradient and Hessian (g = 3, h = 2) give 102. With the main
    // Hessian at hand the code is 0, which znlpplc reads as exact derivatives and a smaller call
    // budget.
    ctx_.subFdFlags = g - 1 + (h > 1 ? 100 * h - 100 : 0);
    ctx_.subFdAux = grdGiven && second != 0 ? 0 : 1;
  }
  if (!allocate()) {
    cleanup();
    return -1;
  }
  const bool haveScales = scales();
  // A null scale_ makes traceDirection fall back to a distance taken from the size of the
  // estimate.
  if (!haveScales) scale_ = nullptr;
  grid();
  double q = 0.0;
  if (zchi2quant(0.99, 1.0, &q) != 0) {
    hkMessage(549, 271, 0.01);
    cleanup();
    return -2;
  }
  fmax_ = ctx_.fOpt + ctx_.chiScale * q;
  cap_ = 2.0 * fmax_ - ctx_.fOpt;
  auto* rw = static_cast<int32_t*>(s_.fixedWork);
  if (rw != nullptr) {
    std::memcpy(rw + 10, rw, 5 * sizeof(int32_t));
    std::memset(rw, 0, 10 * sizeof(int32_t));
  }
  std::memcpy(ctx_.xOpt, s_.x, 8 * static_cast<size_t>(n_));
  if (ownBounds_) std::memcpy(ctx_.boundFlagSave, s_.boundStatus, 4 * static_cast<size_t>(n_));
  else std::memset(ctx_.boundFlagSave, 0, 4 * static_cast<size_t>(n_));
  // Set only now that xOpt and boundFlagSave are filled, because cleanup() copies them back when
  // the flag is on.
  traced_ = true;
  const int32_t prc = hkWorkFilePosition(file, 0);
  if (prc != 0) fileFailed(prc);
  ctx_.blockStart[0] = 0;
  for (int32_t p = 0; p < req_.paramCount && result == 0; ++p) {
    const int32_t j = znlpplparam(s_, p);
    if (j < 0 || j >= n_) znlpabort(HK_END_INTERNAL);
    result = traceParameter(p, j);
  }
  // The tables and rows come after the last parameter and before cleanup(), which closes the work
  // file and frees the work block.
  if (result == 0) {
    std::memcpy(s_.x, ctx_.xOpt, 8 * static_cast<size_t>(n_));
    if (req_.kind != PLREQ_TRACE && req_.tableLevel != 0) znlpplcitab(&s_, 2);
    if (req_.emitLimitRows != 0) znlpplcibound(&s_, 2);
  }
  cleanup();
  return result;
}

}  // namespace

// The Step object needs a hook and a request, so both are checked first. It lives on this stack
// frame, so its destructor runs on a normal return and on an abort alike.
int32_t znlpplci(NlpState* state) {
  NlpState& s = *state;
  if (s.hook == nullptr || s.hook->plRequest == nullptr) return 0;
  auto* req = static_cast<NlpPlRequest*>(s.hook->plRequest);
  Step step(s, *req);
  return step.run();
}
