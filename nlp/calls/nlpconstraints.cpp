#include "nlp/calls/nlpconstraints.h"

#include <cmath>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/calls/nlpcore.h"
#include "nlp/calls/nlpmessages.h"
#include "nlp/constraints/znlplindep.h"

namespace {

// The equal-bound test of a pair of given bounds, and the tolerance beyond
// which a lower bound above its upper bound is worth a warning.
constexpr double kEqualFactor = 1.00000001;
constexpr double kEqualTol = 1e-8;

// The blc matrix, row by row, as the argument holds it.
struct Blc {
  const double* data = nullptr;
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t n = 0;
  double at(int32_t r, int32_t c) const { return data[static_cast<int64_t>(r) * cols + c]; }
  bool has(int32_t r, int32_t c) const { return !zismissing(at(r, c)); }
  // Coefficient c of row r: missing counts as 0.
  double coef(int32_t r, int32_t c) const { return has(r, c) ? at(r, c) : 0.0; }
  int32_t nonzeros(int32_t r) const {
    int32_t k = 0;
    for (int32_t c = 0; c < n; ++c) k += coef(r, c) != 0.0 ? 1 : 0;
    return k;
  }
  int32_t firstNonzero(int32_t r) const {
    for (int32_t c = 0; c < n; ++c) {
      if (coef(r, c) != 0.0) return c;
    }
    return -1;
  }
  double rel(int32_t r) const { return at(r, n); }
  double rhs(int32_t r) const { return coef(r, n + 1); }
  // Both bounds of parameter j given, and the lower one taken for both.
  bool equalPair(int32_t j) const {
    return rows >= 2 && has(0, j) && has(1, j) && at(0, j) * kEqualFactor > at(1, j);
  }
};

Blc blcOf(const NlpState* s) {
  Blc b;
  const NlpProblem* p = s->problem;
  b.n = s->n;
  if (p->blcRows == 0 || p->args == nullptr) return b;
  int32_t elemLen = 0;
  void* data = nullptr;
  nlpcore::valdims(p->args[p->blcPos], &b.rows, &b.cols, &elemLen, &data);
  b.data = static_cast<const double*>(data);
  if (b.data == nullptr || b.cols < b.n) b.rows = 0;
  return b;
}

const char* callName(const NlpState* s) { return s->problem->callName; }

}  // namespace

int32_t znlpconsetup(NlpState* s, int32_t form, int32_t* nnz) {
  const bool nms = form == 1;
  s->hasBounds = s->hasLinear = s->hasNonlinear = 0;
  *nnz = 0;
  s->nLinear = s->nLinearEq = 0;
  s->nEquality = s->nNonlinearEq;
  s->nConstraints = s->nNonlinear + (nms ? s->nNonlinearEq : 0);
  if (s->problem->nlcGiven != 0 && s->nNonlinear > 0) s->hasNonlinear = 1;

  Blc b = blcOf(s);
  int64_t b1 = 0;
  int64_t b2 = 0;
  int32_t lin = 0;
  int32_t linEq = 0;
  if (b.rows > 0) {
    for (int32_t j = 0; j < b.n; ++j) {
      if (b.rows == 1) {
        if (b.has(0, j) && b.at(0, j) > -NLP_NO_BOUND) ++b1;
        continue;
      }
      if (b.equalPair(j)) {
        ++b2;
        double lo = b.at(0, j);
        double up = b.at(1, j);
        // A lower bound clearly above its upper bound is kept as the
        // parameter's fixed value, but not silently.
        if (lo - up > kEqualTol * (std::fabs(lo) + 1)) {
          hkMessage(NLP_GROUP, NLP_MSG_BOUNDS, callName(s), lo, up, j + 1, lo);
        }
        continue;
      }
      if (b.has(0, j) && b.at(0, j) > -NLP_NO_BOUND) ++b1;
      if (b.has(1, j) && b.at(1, j) < NLP_NO_BOUND) ++b1;
    }
    for (int32_t r = 2; r < b.rows; ++r) {
      int32_t k = b.nonzeros(r);
      if (k == 0) continue;
      double rel = b.rel(r);
      if (!(rel == -1.0 || rel == 0.0 || rel == 1.0)) {
        hkMessage(NLP_GROUP, NLP_MSG_RELATION, callName(s), rel, r + 1);
        return -1;
      }
      if (k == 1) {
        (rel == 0.0 ? b2 : b1) += 1;
        continue;
      }
      ++lin;
      if (rel == 0.0) ++linEq;
      *nnz += k;
    }
  }
  if (lin > 0) {
    s->hasLinear = 1;
    s->nLinear = lin;
    s->nLinearEq = linEq;
    s->nConstraints += lin + (nms ? linEq : 0);
  }
  if (nms && s->hasLinear != 0) s->hasNonlinear = 1;
  if (b1 + b2 > 0) s->hasBounds = 1;
  if (b2 > s->n) b2 = s->n;
  if (b1 > 2 * static_cast<int64_t>(s->n)) b1 = 2 * static_cast<int64_t>(s->n);
  s->nConstraints += static_cast<int32_t>(b1 + (nms ? 2 * b2 : b2));
  return 0;
}

void znlpblcsetup(NlpState* s, int32_t form) {
  const bool nms = form == 1;
  s->conReady = 1;
  int32_t e = s->nNonlinearEq;
  int32_t t = s->nNonlinear + (nms ? s->nNonlinearEq : 0);
  Blc b = blcOf(s);
  s->nFixed = 0;
  s->nActiveBounds = 0;
  if (b.rows > 0) {
    const int32_t n = b.n;
    if (s->hasBounds != 0) {
      for (int32_t j = 0; j < n; ++j) {
        s->lowerBound[j] = -NLP_NO_BOUND;
        s->upperBound[j] = NLP_NO_BOUND;
        if (b.has(0, j)) s->lowerBound[j] = b.at(0, j);
        if (b.rows >= 2 && b.has(1, j)) s->upperBound[j] = b.at(1, j);
        if (b.equalPair(j)) s->upperBound[j] = s->lowerBound[j];
      }
    }
    // The compressed rows: equalities first, then the inequalities, each
    // stored as a'x = b or a'x >= b.
    int32_t row = 0;
    int32_t entry = 0;
    auto append = [&](int32_t r, double sign) {
      for (int32_t c = 0; c < n; ++c) {
        double a = b.coef(r, c);
        if (a == 0.0) continue;
        s->linValues[entry] = sign * a;
        s->linColIdx[entry] = c;
        ++entry;
      }
      s->linRowEnd[row] = entry;
      s->linRhs[row] = sign * b.rhs(r);
      ++row;
    };
    for (int32_t r = 2; r < b.rows; ++r) {
      int32_t k = b.nonzeros(r);
      if (k == 0 || b.rel(r) != 0.0) continue;
      if (k == 1) {
        int32_t c = b.firstNonzero(r);
        s->lowerBound[c] = s->upperBound[c] = b.rhs(r) / b.coef(r, c);
      } else {
        append(r, 1.0);
      }
    }
    if (row != s->nLinearEq) znlpabort(HK_END_INTERNAL);
    e += row;
    for (int32_t r = 2; r < b.rows; ++r) {
      int32_t k = b.nonzeros(r);
      double rel = b.rel(r);
      if (k == 0 || zismissing(rel) || rel == 0.0) continue;
      if (k == 1) {
        // a x >= b bounds x from below for a positive a and from above
        // for a negative one; a <= row the other way round.
        int32_t c = b.firstNonzero(r);
        double a = b.coef(r, c);
        double v = b.rhs(r) / a;
        if ((rel > 0) == (a > 0)) {
          s->lowerBound[c] = v;
        } else {
          s->upperBound[c] = v;
        }
      } else {
        append(r, rel > 0 ? 1.0 : -1.0);
      }
    }
    if (row != s->nLinear) znlpabort(HK_END_INTERNAL);
    t += row + (nms ? s->nLinearEq : 0);

    if (s->hasBounds != 0) {
      double tol = std::isnan(s->par3) ? 1e-8 : s->par3;
      for (int32_t j = 0; j < n; ++j) {
        double lo = s->lowerBound[j];
        double up = s->upperBound[j];
        s->boundStatus[j] = 0;
        if (lo > up) {
          hkMessage(NLP_GROUP, NLP_MSG_BOUNDS, callName(s), lo, up, j + 1, up);
          if (s->printLevel != 0) hkMsgPrint(NLP_GROUP, NLP_MSG_BOUNDS, callName(s), lo, up, j + 1, up);
        }
        bool finite = lo > -NLP_NO_BOUND && up < NLP_NO_BOUND;
        if (lo > up || (finite && up <= lo + tol * (std::fabs(lo) + 1))) {
          s->lowerBound[j] = up;
          s->boundStatus[j] = 2;
          ++s->nFixed;
          continue;
        }
        if (lo > -NLP_NO_BOUND) ++s->nActiveBounds;
        if (up < NLP_NO_BOUND) ++s->nActiveBounds;
      }
    }
  }
  s->nEquality = s->nFixed + e;
  // The SQP form lists every constraint, the fixed parameters among the
  // equalities; the simplex form keeps both bound rows of a fixed
  // parameter, as it keeps an equality row twice.
  s->nConstraints = s->nActiveBounds + t + (nms ? 2 * s->nFixed : form == 2 ? s->nFixed : 0);
  if (s->hasLinear != 0) {
    // Repeated and dependent rows go; the simplex form counts an equality
    // twice, so a removed one is taken off twice.
    const int32_t equalities = s->nEquality, linEq = s->nLinearEq;
    // The calls keep the explicit factor (conForm 1) once rows are given;
    // the simplex keeps none and tests its rows against a basis on file.
    znlplindep(s, nms ? 0 : 1, 1, s->linColIdx, s->linRowEnd, s->linValues);
    if (s->nEquality > equalities) znlpabort(HK_END_INTERNAL);
    if (nms) s->nConstraints -= linEq - s->nLinearEq;
  }
}
