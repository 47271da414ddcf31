// FAST-LTS: the plan and the partition into subdatasets, the stages of
// concentration steps with their lists of the ten best solutions, and the
// reports of the road.
#include "robust/regression/robfastlts.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "host/hkobject.h"
#include "host/hkoutput.h"
#include "host/hksupervisor.h"
#include "robust/robcalls.h"
#include "robust/robout.h"
#include "robust/common/robpartition.h"
#include "support/zattn.h"
#include "support/numeric/zmissing.h"
#include "support/numeric/zrandom.h"
#include "support/text/zstring.h"

namespace {

// Searches for the h rows whose fit has the smallest sum of squared residuals. zrobfastlts wraps
// the state in a FastLts, whose run carves the work arrays, plans the split and drives start,
// which fits a trial and refines it by concentration steps. Good solutions pass through ranked
// lists from the subdatasets to the merged set and on to all rows; without a split, one list feeds
// the final stage. The residual and index arrays and s->lsCoef are shared scratch, so a solution
// must be copied out before the next start.
constexpr int32_t kStarts = 500;
constexpr int32_t kKept = 10;
constexpr int32_t kBlockWidth = 200;
constexpr int32_t kBlockOffset = 100;

// The subdatasets used: none below 2s rows, else min(K, n/s) (the quotient
// in floating point, truncated).
int32_t groupsUsed(int32_t n, int32_t k, int32_t size) {
  // With n 1000, size 300 and K 5 the quotient 3.33 truncates to 3 subdatasets; with n 599 there
  // are none. The 64-bit product keeps a huge size from overflowing.
  if (k < 1 || size < 1 || n < 2 * static_cast<int64_t>(size)) return 0;
  const double q = std::floor(static_cast<double>(n) / size);
  return k < q ? k : static_cast<int32_t>(q);
}

}  // namespace

// Takes over text and releases it even when there is no manager, so callers can pass a freshly
// made object and must not use it afterwards.
void zrobfastline(void* manager, HkObject* text, int32_t skip, int32_t indent) {
  HkOutAttr a[4];
  int32_t k = 0;
  a[k++] = hkOutText(HK_OA_LINETEXT, text);
  if (skip > 0) a[k++] = hkOutI32(HK_OA_SKIPLINES, skip);
  a[k++] = hkOutI32(HK_OA_INDENT, indent);
  a[k++] = hkOutByte(HK_OA_ALIGN, 'c');
  if (manager != nullptr) hkOutCall(manager, HK_OUT_LINE, a, k);
  hkObjectRelease(text);
}

namespace {

void line(void* manager, HkObject* text, int32_t skip, int32_t indent) {
  zrobfastline(manager, text, skip, indent);
}

// A one-row matrix of numbers with a fixed width and no decimals.
void numberRow(void* manager, const char* name, HkObject* title, HkObject* label, const double* v, int32_t count,
               int32_t width) {
  const size_t len = std::strlen(name);
  HkObject* path = hkTextFormat("Fond.NLP.%*s", 12, static_cast<int32_t>(len), name);
  HkObject* nameText = hkTextFromLit(name, static_cast<int64_t>(len));
  HkOutAttr a[14];
  int32_t k = 0;
  a[k++] = hkOutText(HK_OA_TEMPLATE, path);
  a[k++] = hkOutText(HK_OA_NAME, nameText);
  if (label != nullptr) a[k++] = hkOutText(HK_OA_LABEL, label);
  if (title != nullptr) a[k++] = hkOutText(HK_OA_LABELTEXT, title);
  a[k++] = hkOutPtr(HK_OA_MATDATA, HK_OK_DOUBLES, v);
  a[k++] = hkOutI32(HK_OA_MATROWS, 1);
  a[k++] = hkOutI32(HK_OA_MATCOLS, count);
  a[k++] = hkOutString(HK_OA_STORAGE, "rb", 2);
  a[k++] = hkOutI32(HK_OA_MATWIDTH, width);
  a[k++] = hkOutI32(HK_OA_MATDECIMALS, 0);
  a[k++] = hkOutI32(HK_OA_SKIPLINES, 1);
  a[k++] = hkOutI32(HK_OA_INDENT, 1);
  if (manager != nullptr) hkOutCall(manager, HK_OUT_WHOLE_MATRIX, a, k);
  // Ends the ownership of the two objects made here and of label and title, which the caller hands
  // over. Either of those may be null.
  for (HkObject* t : {path, nameText, label, title}) hkObjectRelease(t);
}

// A list of the ten best solutions: entry e is p coefficients and Q.
struct BestCoefList {
  // Entries are p + 1 doubles apart. With p 3, entry 2 has its coefficients at base[8] to base[10]
  // and its Q at base[11].
  double* base;
  int32_t p;
  double* coef(int32_t e) const { return base + static_cast<int64_t>(e) * (p + 1); }
  double& q(int32_t e) const { return base[static_cast<int64_t>(e) * (p + 1) + p]; }
  // A missing first coefficient marks a free entry. Entries fill from the front without gaps, so a
  // reader may stop at the first empty one.
  bool empty(int32_t e) const { return zrobnotfinite(coef(e)[0]) != 0; }
  void clear() const {
    for (int32_t e = 0; e < kKept; ++e) {
      for (int32_t j = 0; j < p; ++j) coef(e)[j] = zmissval();
      // The large Q keeps free entries behind real solutions, so offer needs no separate count of
      // used entries.
      q(e) = ROB_BIG;
    }
  }
  // Keeps b with objective Q in its place; an identical vector of equal Q
  // is not kept twice.
  void offer(double Q, const double* b) const {
    // Finds the first entry whose Q is not below the new one, which keeps the list ascending. A
    // new vector that ties goes ahead of the entries with the same Q.
    int32_t pos = 0;
    while (pos < kKept && q(pos) < Q) ++pos;
    if (pos == kKept) return;
    if (q(pos) == Q) {
      // Equal objectives form one run in the sorted list, so looking for a duplicate only needs to
      // scan that run.
      for (int32_t e = pos; e < kKept && q(e) == Q; ++e) {
        if (!empty(e) && std::memcmp(coef(e), b, sizeof(double) * static_cast<size_t>(p)) == 0) return;
      }
    }
    // Moves from the bottom up so that no entry is overwritten before it is copied; the tenth
    // entry drops out.
    for (int32_t e = kKept - 1; e > pos; --e) {
      std::memcpy(coef(e), coef(e - 1), sizeof(double) * static_cast<size_t>(p + 1));
    }
    std::memcpy(coef(pos), b, sizeof(double) * static_cast<size_t>(p));
    q(pos) = Q;
  }
};

// SUBDATASET and SINGLE start from drawn or enumerated subsamples, MERGED and FINAL from
// coefficients kept by an earlier stage.
enum StageKind { SUBDATASET, MERGED, SINGLE, FINAL };

// Serves one run and owns no memory: its arrays lie in s->fastWork and s->intWork, which the
// caller must size with zrobfastltsdoubles and zrobfastltsints.
class FastLts {
 public:
  // w_ is computed from p_, which works because members are initialised in declaration order and
  // p_ is declared before w_.
  explicit FastLts(SubsetSearchState* s) : s_(s), n_(s->n), p_(s->p), w_(p_ + 1) {}
  int32_t run(int32_t* refineMode);

 private:
  SubsetSearchState* s_;
  const int32_t n_, p_, w_;
  // h_, h1_ and h2_ are the rows covered in the full data, in one subdataset and in the merged
  // set. g_ is 0 when the data are not split.
  int32_t h_ = 0, g_ = 0, h1_ = 0, h2_ = 0, merged_ = 0, perGroup_ = 0, planned_ = 0, finalists_ = 0, finalSteps_ = 0;
  bool intercept_ = false, withSub_ = false, enumerate_ = false, bigSplit_ = false;
  // Rows in aug_, stage_ and fit_ are w_ doubles wide, the response in the last place: all data,
  // the rows of the current stage, and the rows handed to a fit. win_ keeps the best final
  // coefficients.
  double *aug_ = nullptr, *stage_ = nullptr, *fit_ = nullptr, *r_ = nullptr, *a_ = nullptr, *sorted_ = nullptr,
         *c_ = nullptr, *L_ = nullptr, *lists_ = nullptr, *win_ = nullptr;
  // partRow_ and partSub_ run in parallel: a row number and the subdataset it belongs to.
  int32_t *idx_ = nullptr, *idx2_ = nullptr, *best_ = nullptr, *hsub_ = nullptr, *partRow_ = nullptr,
          *partSub_ = nullptr, *sizes_ = nullptr, *sub_ = nullptr;
  int32_t seed_ = 0;
  int64_t totalFits_ = 0;
  int32_t considered_ = 0, singular_ = 0, lastCsteps_ = 0;
  double bestQ_ = ROB_BIG;
  bool found_ = false;
  // The current group of trial draws: its budget and the draws made.
  int64_t budget_ = 0, draws_ = 0;

  BestCoefList list(int32_t i) const {
    return BestCoefList{lists_ + static_cast<int64_t>(i) * kKept * (p_ + 1), p_};
  }
  // The overall list sits behind the g_ subdataset lists; with g_ 0 it is list 0.
  BestCoefList overall() const { return list(g_); }
  void layout();
  void plan();
  void partition();
  int32_t stageRows(int32_t group);
  void residuals(const double* rows, int32_t m, const double* b);
  void adjust(int32_t m, int32_t hs, bool block);
  double select(int32_t m, int32_t hs);
  bool candidate(const double* rows, int32_t m, int32_t start);
  int32_t start(StageKind kind, const double* rows, int32_t m, int32_t hs, int32_t steps, int32_t number,
                const double* given, double* lastQ);
  void dumpList(const BestCoefList& l, const char* table, int32_t msg);
  void factoid();
  void opening();
};

// Carves the areas in the amounts that zrobfastltsdoubles and zrobfastltsints add up. A new array
// here needs its share in those sums, since take checks no bounds.
void FastLts::layout() {
  double* d = s_->fastWork;
  auto take = [&](int64_t count) {
    double* r = d;
    d += count;
    return r;
  };
  const int64_t rows = static_cast<int64_t>(n_) * w_;
  aug_ = take(rows);
  stage_ = take(rows);
  fit_ = take(rows);
  r_ = take(n_);
  a_ = take(n_);
  sorted_ = take(n_);
  c_ = take(n_);
  L_ = take(n_);
  win_ = take(p_);
  lists_ = take(static_cast<int64_t>(groupsUsed(n_, s_->subdatasets, s_->subdatasetSize) + 1) * kKept * (p_ + 1));
  // The first n integers of the integer work take the best half and the
  // pivots of the fits.
  int32_t* i = s_->intWork + n_;
  idx_ = i;
  idx2_ = i + n_;
  best_ = i + 2 * static_cast<int64_t>(n_);
  hsub_ = i + 3 * static_cast<int64_t>(n_);
  partRow_ = i + 4 * static_cast<int64_t>(n_);
  partSub_ = i + 5 * static_cast<int64_t>(n_);
  sub_ = i + 6 * static_cast<int64_t>(n_);
  sizes_ = sub_ + p_ + 1;
}

// The plan and the partition.
void FastLts::plan() {
  RobLtsPlan pl;
  zrobltsplan(n_, p_, h_, s_->subdatasets, s_->subdatasetSize, sizes_, &pl);
  g_ = pl.base.g;
  withSub_ = pl.base.withSub;
  enumerate_ = pl.base.enumerate;
  bigSplit_ = pl.base.bigSplit;
  planned_ = pl.base.planned;
  perGroup_ = pl.base.perGroup;
  merged_ = pl.base.merged;
  h1_ = pl.h1;
  h2_ = pl.h2;
  finalists_ = pl.finalists;
  finalSteps_ = pl.finalSteps;
  // run sets the flag to 1 just before calling plan, so enumeration is the only case that clears
  // it.
  if (enumerate_) s_->randomSampling = 0;
  if (pl.widened) {
    if (withSub_) {
      hkMessage(179, 754, s_->subdatasetSize, pl.shortH1, p_, pl.size);
    } else {
      hkMessage(179, 755, s_->subdatasetSize, pl.shortH1, p_, n_);
    }
  }
  // Must follow the plan, which fills g_ and sizes_.
  if (withSub_) partition();
}

void FastLts::partition() {
  zrobpartition(ROB_GEN_UNIFORM, n_, g_, sizes_, s_->seed, partRow_, partSub_);
}

// Copies the rows of subdataset group (or of the merged set, -1) to the
// stage data in ascending order; returns their count.
int32_t FastLts::stageRows(int32_t group) {
  int32_t m = 0;
  for (int32_t q = 0; q < merged_; ++q) {
    if (group >= 0 && partSub_[q] != group) continue;
    std::memcpy(stage_ + static_cast<int64_t>(m) * w_, aug_ + static_cast<int64_t>(partRow_[q]) * w_,
                sizeof(double) * static_cast<size_t>(w_));
    ++m;
  }
  return m;
}

void FastLts::residuals(const double* rows, int32_t m, const double* b) {
  for (int32_t i = 0; i < m; ++i) {
    const double* row = rows + static_cast<int64_t>(i) * w_;
    double fit = 0;
    for (int32_t j = 0; j < p_; ++j) fit += row[j] * b[j];
    r_[i] = row[p_] - fit;
  }
}

void FastLts::adjust(int32_t m, int32_t hs, bool block) {
  if (!intercept_) return;
  // The shift goes into the last coefficient, that of the column of ones, and comes off each
  // residual, so r_ stays equal to the response minus the fit without another pass over the rows.
  const double delta = zrobltsintercept(s_, r_, m, hs, block ? 1 : 0, sorted_, a_, c_, L_, idx_, idx2_, nullptr);
  s_->lsCoef[p_ - 1] += delta;
  for (int32_t i = 0; i < m; ++i) r_[i] -= delta;
}

// Returns Q, the sum of the hs smallest squared residuals, and leaves their row numbers at the
// front of idx_ for the next step. Residuals 3, -1, 0.5, -4 with hs 2 give 1 + 0.25 = 1.25 from
// rows 1 and 2.
double FastLts::select(int32_t m, int32_t hs) {
  for (int32_t i = 0; i < m; ++i) a_[i] = std::fabs(r_[i]);
  zrobkthsmallix(hs, m, a_, idx_);
  double q = 0;
  for (int32_t i = 0; i < hs; ++i) q += a_[i] * a_[i];
  return q;
}

// A trial subsample of p of the m rows fitted exactly into s->lsCoef;
// false when the start is dropped (a singular draw that may not be
// replaced, or the group's draws spent).
bool FastLts::candidate(const double* rows, int32_t m, int32_t number) {
  const bool random = !enumerate_;
  for (;;) {
    if (enumerate_) {
      int32_t nw = 0, old = 0;
      // Uses n_ rather than m: enumeration is planned only without subdatasets, where the stage
      // holds all n_ rows.
      zrobnextcomb(p_, n_, sub_, &nw, &old);
    } else {
      // The budget bounds the redraws below; otherwise data in which each subsample is singular
      // would loop forever.
      if (draws_ >= budget_) return false;
      if (s_->clockSeed != 0) {
        zrobdrawuni(p_, m, &seed_, sub_);
      } else {
        zrobdrawsub(p_, m, &seed_, sub_);
      }
    }
    ++draws_;
    ++considered_;
    int32_t rc = 0;
    if (p_ >= 2) {
      for (int32_t k = 0; k < p_; ++k) {
        std::memcpy(fit_ + static_cast<int64_t>(k) * w_, rows + static_cast<int64_t>(sub_[k]) * w_,
                    sizeof(double) * static_cast<size_t>(w_));
      }
      rc = zroblsfit(s_, fit_, p_, p_);
    } else {
      const double* row = rows + static_cast<int64_t>(sub_[0]) * w_;
      // With one column the exact fit is a ratio, so a regressor value near zero cannot give a
      // slope and counts as singular.
      if (std::fabs(row[0]) > 1e-10) {
        s_->lsCoef[0] = row[1] / row[0];
      } else {
        rc = 1;  // no slope of its own: singular, like a singular fit
      }
    }
    if (rc == 0) return true;
    ++singular_;
    // Starts 0 and 1 are dropped on a singular draw; later random starts draw again. An enumerated
    // one is dropped too, since the next start takes the next combination.
    if (!(random && number >= 2)) return false;
  }
}

// One start: 0 done (and offered, outside the final stage), 1 dropped,
// 2 an empty entry ended the candidates.
int32_t FastLts::start(StageKind kind, const double* rows, int32_t m, int32_t hs, int32_t steps, int32_t number,
                       const double* given, double* lastQ) {
  ++totalFits_;
  int32_t csteps = 0;
  double q1 = 0, q2 = 0, Q = 0;
  const bool drawn = kind == SUBDATASET || kind == SINGLE;
  const bool block = withSub_ && (kind == MERGED || kind == FINAL);
  // zroblsfit and adjust both write here, so after a return of 0 the solution is in s->lsCoef
  // until the next start.
  double* b = s_->lsCoef;
  // Tested before any work: the lists have no gaps, so the callers treat 2 as the end of the
  // candidates.
  if (!drawn && zrobnotfinite(given[0]) != 0) {
    if (kind == FINAL) lastCsteps_ = 0;
    return 2;
  }
  for (;;) {
    // A stop comes back as a dropped start; run asks zattnstop again after each stage and turns it
    // into ROB_STOPPED.
    if (zattnstop(static_cast<int64_t>(m) * w_)) return 1;
    if (drawn) {
      if (!candidate(rows, m, number)) return 1;
    } else {
      std::memcpy(b, given, sizeof(double) * static_cast<size_t>(p_));
    }
    residuals(rows, m, b);
    adjust(m, hs, block);
    // This Q is not needed; the call is made for idx_, the rows that the first concentration step
    // fits.
    select(m, hs);
    bool redraw = false;
    for (int32_t step = 0; step < steps; ++step) {
      if (zattnstop(static_cast<int64_t>(m) * w_)) return 1;
      ++totalFits_;
      std::memcpy(hsub_, idx_, sizeof(int32_t) * static_cast<size_t>(hs));
      // Puts the rows in data order, so the same half enters the fit in the same order whatever
      // order the selection gave. The exact comparison of Q below depends on such repeatable sums.
      zrobsortint(0, hs, hsub_);
      for (int32_t k = 0; k < hs; ++k) {
        std::memcpy(fit_ + static_cast<int64_t>(k) * w_, rows + static_cast<int64_t>(hsub_[k]) * w_,
                    sizeof(double) * static_cast<size_t>(w_));
      }
      if (zroblsfit(s_, fit_, hs, p_) != 0) {
        // A random start from number 2 on begins again with a new draw; other starts are given up
        // when a step is singular.
        if (drawn && !enumerate_ && number >= 2) {
          redraw = true;
          break;
        }
        if (kind == FINAL) lastCsteps_ = csteps;
        return 1;
      }
      residuals(rows, m, b);
      adjust(m, hs, block);
      Q = select(m, hs);
      // Compares with the Q of two steps before: 10, 8, 8, 8 stops at the fourth step, and a Q
      // alternating between two values stops as well.
      if (step >= 1 && Q == q2) break;
      q2 = q1;
      q1 = Q;
      // On ties the earlier solution stays. The second condition accepts the first step of the
      // first candidate on unsplit data even if its Q is not below the starting bound.
      if (kind == FINAL && (Q < bestQ_ || (step == 0 && number == 0 && !withSub_))) {
        bestQ_ = Q;
        found_ = true;
        // Copied at once, because the next step overwrites both the coefficients and idx_.
        std::memcpy(win_, b, sizeof(double) * static_cast<size_t>(p_));
        std::memcpy(best_, idx_, sizeof(int32_t) * static_cast<size_t>(h_));
      }
      ++csteps;
    }
    if (!redraw) break;
  }
  if (kind == FINAL) lastCsteps_ = csteps;
  *lastQ = Q;
  return 0;
}

void FastLts::dumpList(const BestCoefList& l, const char* table, int32_t msg) {
  for (int32_t e = 0; e < kKept; ++e) {
    line(s_->manager, hkTextFromMsgArg(549, 497, e + 1, l.q(e)), 1, 2);
    if (l.empty(e)) break;
    zrobtmplname(s_->manager, table, 1, p_, nullptr, s_->labels, l.coef(e), msg, msg);
  }
}

void FastLts::factoid() {
  void* m = s_->manager;
  if (m == nullptr) return;
  HkObject* title = hkTextFromMsg(549, 468);
  HkObject* label = hkTextFromMsg(549, 709);
  HkOutAttr a[8] = {hkOutString(HK_OA_TDS, "tds", 3),
                    hkOutString(HK_OA_CLASS, "factoid", 7),
                    hkOutObjectOut(HK_OA_OUT),
                    hkOutI32(HK_OA_SPAN, -1),
                    hkOutString(HK_OA_TEMPLATE, "Fond.NLP.FastMCD", 16),
                    hkOutText(HK_OA_LABELTEXT, title),
                    hkOutString(HK_OA_NAME, "FastMCD", 7),
                    hkOutText(HK_OA_LABEL, label)};
  // a[2] is the slot in which the call returns the created object, so the order of the attributes
  // above matters here.
  void* f = hkOutCall(m, HK_OUT_CREATE, a, 8) >= 0 ? a[2].v.object : nullptr;
  hkObjectRelease(title);
  hkObjectRelease(label);
  // Stored before the null test, so the table entry is null after a failed create.
  s_->tables[ROB_T_FACTOID] = f;
  if (f == nullptr) return;
  const int32_t entries[3][2] = {{469, p_}, {470, n_}, {472, h_}};
  for (const auto& e : entries) {
    HkObject* l = hkTextFromMsg(549, e[0]);
    HkOutAttr v = hkOutI32(HK_OA_DYNVALUE, e[1]);
    if (e[0] != 469) v.kind = HK_OK_I32B;
    HkOutAttr fa[4] = {hkOutText(HK_OA_LABEL, l), v, hkOutI32(HK_OA_WIDTH, 8), hkOutI32(HK_OA_DECIMALS, 0)};
    hkOutCall(f, HK_OUT_FACT, fa, 4);
    hkObjectRelease(l);
  }
}

void FastLts::opening() {
  RobFastPlan plan{h_, n_, p_, g_, merged_, perGroup_, planned_, withSub_, enumerate_, bigSplit_, sizes_};
  zrobfastopening(s_->manager, plan, s_->work);
}

// Returns 0 with bestCoef, bestCrit and the best half set, -1 when nothing could be fitted, or
// ROB_STOPPED. The refinement mode becomes 0, so the core runs no exchanges afterwards.
int32_t FastLts::run(int32_t* refineMode) {
  *refineMode = 0;
  const int32_t level = s_->printLevel;
  intercept_ = s_->noIntercept == 0;
  s_->subsetsConsidered = s_->singularSubsets = 0;
  h_ = s_->h != 0 ? s_->h : (n_ + p_ + 1) / 2;
  layout();
  // Each row is stored with its response beside it, so a single copy moves a whole observation
  // into the stage or fit area.
  for (int32_t i = 0; i < n_; ++i) {
    std::memcpy(aug_ + static_cast<int64_t>(i) * w_, s_->x + static_cast<int64_t>(i) * s_->xStride,
                sizeof(double) * static_cast<size_t>(p_));
    aug_[static_cast<int64_t>(i) * w_ + p_] = s_->y[static_cast<int64_t>(i) * s_->yStride];
  }
  s_->randomSampling = 1;
  plan();
  // The draws advance this copy and leave s_->seed as it was.
  seed_ = s_->seed;
  if (level >= 1) factoid();
  // Runs through g_ itself, because the overall list comes after the subdataset lists.
  for (int32_t i = 0; i <= g_; ++i) list(i).clear();
  for (int32_t i = 0; i < n_; ++i) best_[i] = s_->intWork[i] = 1000000;
  if (level >= 1) line(s_->manager, hkTextFromMsg(549, 406), 1, 2);
  if (level == 5) opening();

  double Q = 0;
  if (withSub_) {
    // Subdatasets, each with its own list.
    if (level == 5) line(s_->manager, hkTextFromMsgArg(549, 489, 2), 1, 2);
    for (int32_t i = 0; i < g_; ++i) {
      const int32_t m = stageRows(i);
      // Each subdataset gets its own budget of three draws per start. With 3 groups there are 166
      // starts each, so at most 498 draws.
      budget_ = 3 * static_cast<int64_t>(perGroup_);
      draws_ = 0;
      for (int32_t t = 0; t < perGroup_; ++t) {
        if (start(SUBDATASET, stage_, m, h1_, 2, t, nullptr, &Q) == 0) list(i).offer(Q, s_->lsCoef);
      }
    }
    if (zattnstop(0)) return ROB_STOPPED;
    if (level == 5) {
      for (int32_t i = 0; i < g_; ++i) {
        line(s_->manager, hkTextFromMsgArg(549, 496, i + 1), 1, 3);
        dumpList(list(i), "CoeffSubData", 861);
      }
    }
    // The merged set, from the lists of the subdatasets.
    const int32_t m = stageRows(-1);
    if (level == 5) {
      line(s_->manager, hkTextFromMsgArg(549, bigSplit_ ? 490 : 491, merged_, 5, kKept * g_), 1, 1);
    }
    for (int32_t i = 0; i < g_; ++i) {
      for (int32_t e = 0; e < kKept; ++e) {
        // Coefficients found on one subdataset are refined on the merged rows, up to ten from each
        // list, and compete in the overall list.
        const int32_t rc = start(MERGED, stage_, m, h2_, 5, e, list(i).coef(e), &Q);
        if (rc == 2) break;
        if (rc == 0) overall().offer(Q, s_->lsCoef);
      }
    }
    if (zattnstop(0)) return ROB_STOPPED;
    if (level >= 4) {
      char text[120];
      zrobmergedtext(bigSplit_, merged_, text);
      line(s_->manager, hkTextFromMsgArg(549, 505, text), 1, 2);
      dumpList(overall(), "EstCoeff", 828);
    }
  } else {
    if (level == 5) line(s_->manager, hkTextFromMsgArg(549, 492, 2), 1, 1);
    for (int32_t i = 0; i + 1 < p_; ++i) sub_[i] = i;
    // Sets the state one step before the first combination: with p 3 sub_ holds 0, 1, 1, which the
    // first advance turns into 0, 1, 2.
    sub_[p_ - 1] = p_ - 2;
    budget_ = 3 * static_cast<int64_t>(planned_);
    draws_ = 0;
    for (int32_t t = 0; t < planned_; ++t) {
      if (start(SINGLE, aug_, n_, h_, 2, t, nullptr, &Q) == 0) overall().offer(Q, s_->lsCoef);
    }
    if (zattnstop(0)) return ROB_STOPPED;
    if (level >= 4) {
      line(s_->manager, hkTextFromMsg(549, 504), 1, 2);
      dumpList(overall(), "EstCoeff", 828);
    }
  }

  // The final stage: the best solutions on all observations.
  if (level == 5) {
    if (!withSub_) {
      line(s_->manager, hkTextFromMsg(549, 495), 1, 1);
    } else if (n_ <= 5000) {
      line(s_->manager, hkTextFromMsgArg(549, 493, n_), 1, 1);
    } else {
      line(s_->manager, hkTextFromMsgArg(549, 494, 100, n_), 1, 1);
    }
  }
  const int32_t steps = finalSteps_, finalists = finalists_;
  // Q values of earlier stages sum over other numbers of rows, so the final stage starts its
  // comparison anew.
  bestQ_ = ROB_BIG;
  lastCsteps_ = 0;
  for (int32_t e = 0; e < finalists; ++e) {
    if (start(FINAL, aug_, n_, h_, steps, e, overall().coef(e), &Q) == 2) break;
  }
  if (zattnstop(0)) return ROB_STOPPED;

  if (level >= 3) hkMessage(549, 970, static_cast<int32_t>(totalFits_ < 2147483647 ? totalFits_ : 2147483647));
  s_->subsetsConsidered = considered_;
  s_->singularSubsets = singular_;
  s_->fastLtsCount = lastCsteps_;
  if (singular_ == considered_ || !found_) {
    // No trial subsample, or no concentration step, could be fitted.
    line(s_->manager, hkTextFromMsg(549, 430), 0, 1);
    hkMessage(549, 430);
    return -1;
  }
  // The first n integers of intWork also take the pivots of the fits, so the best half can move
  // there only after the last fit. Row numbers become 1-based.
  for (int32_t i = 0; i < h_; ++i) s_->intWork[i] = best_[i] + 1;
  zrobsortint(0, h_, s_->intWork);
  std::memcpy(s_->bestCoef, win_, sizeof(double) * static_cast<size_t>(p_));
  // Turns the sum into a root mean square over the half: Q 48 with h 12 gives 2.
  s_->bestCrit = std::sqrt(bestQ_ / h_);
  if (level == 5) hkMessage(549, 977);
  return 0;
}

}  // namespace

void zrobltsplan(int32_t n, int32_t p, int32_t h, int32_t subdatasets, int32_t size, int32_t* sizes,
                 RobLtsPlan* out) {
  RobFastPlan& b = out->base;
  b = RobFastPlan{h, n, p, 0, 0, 0, 0, false, false, false, sizes};
  out->h1 = out->h2 = 0;
  const int64_t np = static_cast<int64_t>(n) * p;
  // More data means fewer final steps: n*p of 200000 gives 15 - 2 = 13, and from 1000000 on it is
  // 5.
  out->finalSteps = np <= 100000 ? 100 : np <= 1000000 ? 15 - static_cast<int32_t>(np / 100000) : 5;
  out->finalists = n > 5000 ? 3 : kKept;
  b.g = groupsUsed(n, subdatasets, size);
  out->size = size;
  out->shortH1 = 0;
  out->widened = false;
  const double share = static_cast<double>(h) / n;
  auto coverage = [share](int32_t rows) { return static_cast<int32_t>(std::floor(rows * share)); };
  int32_t first = 0;
  if (b.g > 0) zrobsubsizes(n, 1, size, &first);
  // A subdataset must cover at least p rows to be fitted. With p 200 and a share of 0.6, 300 rows
  // cover 180, so the size grows to 334, which covers 200; the two loops correct rounding in the
  // division.
  if (b.g > 0 && coverage(first) < p) {
    // The smallest size whose coverage reaches p; every subdataset of the
    // rule is at least that large.
    int32_t wide = static_cast<int32_t>(std::ceil(p / share));
    while (wide > 1 && coverage(wide - 1) >= p) --wide;
    while (coverage(wide) < p) ++wide;
    out->shortH1 = coverage(first);
    out->widened = true;
    out->size = wide;
    // The larger size may leave no split: 600 rows are fewer than 2 * 334, so all the data are
    // then treated as one set.
    b.g = groupsUsed(n, subdatasets, wide);
  }
  b.withSub = b.g > 0;
  if (!b.withSub) {
    const int32_t k = p < 50 ? p : 50;
    // Small problems try each combination of p rows; larger ones take 500 random starts.
    b.enumerate = n <= zrobplanallupto(k);
    b.planned = b.enumerate ? zrobbinom(p, n) : kStarts;
    b.perGroup = b.planned;
    return;
  }
  zrobsubsizes(n, b.g, out->size, sizes);
  for (int32_t i = 0; i < b.g; ++i) b.merged += sizes[i];
  // True when K subdatasets of this size cannot hold all rows: 5 * 300 = 1500 is below n 2000, so
  // the merged set is only a part of the data.
  b.bigSplit = n > static_cast<int64_t>(subdatasets) * out->size;
  out->h1 = coverage(sizes[0]);
  out->h2 = coverage(b.merged);
  // The 500 starts are shared out with truncation: 3 groups get 166 each.
  b.perGroup = kStarts / b.g;
  b.planned = b.perGroup;
}

void zrobfastopening(void* manager, const RobFastPlan& plan, double* work) {
  hkLogf("%3z%s %g %s", "Considered 'halves' containing", 100.0 * plan.h / plan.n, "percent of the cases.");
  if (!plan.withSub) {
    if (plan.enumerate) {
      hkLogf("%3z%s %li %s %i %s %li %s", "All", static_cast<int64_t>(plan.planned), "trial subsamples of", plan.k,
             "out of", static_cast<int64_t>(plan.n), "cases are constructed.");
    } else {
      hkLogf("%3z%s %li %s %i %s %li %s", "The program has drawn", static_cast<int64_t>(plan.planned),
             "random trial subsamples of", plan.k, "cases out of", static_cast<int64_t>(plan.n), "cases.");
    }
  } else if (plan.bigSplit) {
    hkLogf("%3z%s %li %s %s %li %s", "The program has started by drawing", static_cast<int64_t>(plan.g),
           "random and nonoverlapping subdatasets of the", "following sizes which together form a merged set of",
           static_cast<int64_t>(plan.merged), "observations.");
  } else {
    hkLogf("%3z%s %li %s %i %s", "The program has started by randomly dividing the", static_cast<int64_t>(plan.n),
           "cases into", plan.g, "nonoverlapping subdatasets.");
  }
  zrobfastline(manager, hkTextFromMsgArg(549, 488, plan.perGroup, plan.k), 1, 1);
  double sizes[64];
  const int32_t count = plan.withSub ? plan.g : 1;
  // Up to 64 sizes fit on the stack; beyond that work must have room for one double per
  // subdataset.
  double* v = count <= 64 ? sizes : work;
  for (int32_t i = 0; i < count; ++i) v[i] = plan.withSub ? plan.sizes[i] : 0.0;
  numberRow(manager, "SizeSubData", hkTextFromLit("Sizes of Subdatasets", 20), nullptr, v, count,
            zimin(9, plan.n < 10 ? 2 : static_cast<int32_t>(std::floor(std::log10(plan.n))) + 2));
  hkLogf("%3zThe program now carries out the actual %s", "computations. This may take some time...");
}

void zrobmergedtext(bool merged, int64_t m, char* text) {
  const char* head = merged ? "Merged Set of " : "Entire Set of ";
  std::strcpy(text, head);
  // to_chars writes no terminating zero; copying the tail to the returned end both appends it and
  // closes the string.
  char* end = std::to_chars(text + std::strlen(head), text + 100, m).ptr;
  std::strcpy(end, " Observations");
}

// Follows layout term by term: three row areas, five vectors of n, the winner, and one list per
// subdataset plus the overall one, with 16 doubles to spare. With n 100, p 2 and no split that is
// 1448.
int64_t zrobfastltsdoubles(int32_t n, int32_t p, int32_t subdatasets, int32_t size) {
  const int64_t w = static_cast<int64_t>(p) + 1;
  return 3 * n * w + 5 * static_cast<int64_t>(n) + p + (groupsUsed(n, subdatasets, size) + 1) * kKept * w + 16;
}

// Seven arrays of n, the subsample and the subdataset sizes, in the order in which layout places
// them.
int64_t zrobfastltsints(int32_t n, int32_t p, int32_t subdatasets, int32_t size) {
  return 7 * static_cast<int64_t>(n) + p + 1 + groupsUsed(n, subdatasets, size) + 8;
}

double zrobltsintercept(SubsetSearchState* s, const double* r, int32_t m, int32_t hs, int32_t block, double* sorted,
                        double* a, double* c, double* L, int32_t* idx, int32_t* idx2, int32_t* blocks) {
  // Works on a copy because r must stay in row order for the caller; sorted order makes each
  // candidate half a window of hs neighbours.
  std::memcpy(sorted, r, sizeof(double) * static_cast<size_t>(m));
  zrobsortdw(m, sorted, a);
  double delta = 0, scale = 0;
  int32_t bestWindow = 0, count = 0;
  bool full = true;
  // The block search only pays when there are more than 200 window positions to skip; otherwise
  // the full scan below runs.
  if (block != 0 && m - hs > kBlockWidth && hs >= 2) {
    for (int32_t i = 0; i < m; ++i) a[i] = std::fabs(sorted[i]);
    zrobkthsmallix(hs, m, a, idx);
    for (int32_t i = 0; i < hs; ++i) c[i] = sorted[idx[i]];
    zrobkthsmallix(1, hs, c, idx2);
    // Position in sorted order of the smallest of the hs residuals nearest zero: the start of the
    // window around zero, which serves as the first guess.
    const int32_t pos = idx[idx2[0]];
    // Makes sure that the first block, from pos - 101 to pos + hs + 99, lies inside the array.
    if (pos > kBlockOffset && static_cast<int64_t>(pos) + hs + 99 <= m) {
      full = false;
      int32_t W = kBlockWidth, O = kBlockOffset, dir = 0;  // -1 left, 1 right
      for (;;) {
        // Tries W + 1 neighbouring windows. With pos 500 the first block covers window starts 399
        // to 599.
        zroblts1dtie(s, 1.0, sorted + (pos - O - 1), L, &scale, hs, hs + W, &bestWindow);
        delta = L[0];
        ++count;
        // A best window inside the block ends the search; one at an edge means a better window may
        // lie beyond it.
        if (bestWindow > 0 && bestWindow < W) break;
        if (bestWindow == 0) {
          // The search came from the left, and this edge window was already compared in the block
          // before, so it stands.
          if (dir == 1) break;
          if (dir == 0) {
            // The first move left narrows the block to 100 and starts it at pos - 201: window
            // starts 299 to 399, sharing 399 with the first block.
            W = O;
            O = 2 * O;
            dir = -1;
          } else {
            O += 100;
          }
          // The next block would begin before the array, so the last delta is kept.
          if (pos - O <= 0) break;
        } else {
          if (dir == -1) break;
          if (dir == 0) {
            // Mirror of the left move: window starts 599 to 699, sharing 599 with the first block.
            W = O;
            O = -O;
            dir = 1;
          } else {
            O -= 100;
          }
          if (static_cast<int64_t>(pos) - O - 1 + hs + W > m) break;
        }
      }
    }
  }
  if (full) {
    zroblts1dtie(s, 1.0, sorted, L, &scale, hs, m, &bestWindow);
    delta = L[0];
  }
  // A count of 0 tells the caller that the full scan was used.
  if (blocks != nullptr) *blocks = count;
  return delta;
}

// Reads the 1-based rows and the step count that run leaves in the state, so it belongs after a
// successful run.
void zrobbesthalf(SubsetSearchState* s) {
  const int32_t n = s->n, h = s->h;
  if (n <= 5000) {
    line(s->manager, hkTextFromMsg(549, 509), 1, 2);
  } else {
    line(s->manager, hkTextFromMsgArg(549, 510, s->fastLtsCount), 1, 2);
  }
  // The best half as doubles, in the work area behind the residual copies.
  double* v = s->work;
  // The matrix output takes doubles, so the integers are converted; the bound of 2n matches the
  // size the driver gives s->work.
  for (int32_t i = 0; i < h && i < 2 * n; ++i) v[i] = s->intWork[i];
  // The digits of n plus one blank, at most 9: n 1000 gives 5.
  const int32_t width = n < 10 ? 2 : zimin(9, static_cast<int32_t>(std::floor(std::log10(n))) + 2);
  numberRow(s->manager, "BestHalf", nullptr, hkTextFromMsg(549, 728), v, h, width);
}

// The FastLts object ends here, so what the caller can use is only what run stored in s and
// refineMode.
int32_t zrobfastlts(SubsetSearchState* s, int32_t* refineMode) {
  FastLts f(s);
  return f.run(refineMode);
}
