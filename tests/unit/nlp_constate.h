// An optimizer state with constraint data, owned by the test: bounds,
// dense linear rows stored in the compressed form the call drivers use
// (equalities first, every row read as a'x = b or a'x >= b), nonlinear
// values and the active-set arrays.
#pragma once

#include <cstdint>
#include <vector>

#include "nlp/calls/nlpframes.h"
#include "nlp/nlpstate.h"

// Owns the arrays an NlpState only points to, so a test can fill them with plain vectors and hand
// s to the optimizer's routines. The constructor sizes the arrays for n variables with neutral
// values; bounds, rows and nonlinear then replace parts of them and set the matching flags and
// counts in s. Each of these ends in wire, because replacing a vector can move its storage and
// leave s with a stale pointer.
struct ConState {
  static constexpr double kBig = 1.7976931348623157e308;
  NlpState s{};
  std::vector<double> x, xPrev, gradPrev, stepDir, grad, work, projGrad, rowBuf, actQ, hess, redHess, scale, lower, upper, vals, rhs,
      nlc, nlcJacobian;
  std::vector<int32_t> flags, varIdx, list, prevList, cols, ends;

  explicit ConState(int32_t n) {
    s.n = n;
    // One triangle with its diagonal: n = 3 gives 6 entries.
    s.nPacked = n * (n + 1) / 2;
    s.par3 = 1e-8;
    s.par5 = 1e-8;
    s.conForm = 1;
    s.technique = TECH_TRUREG;
    x.assign(n, 0.0);
    xPrev.assign(n, 0.0);
    gradPrev.assign(n, 0.0);
    stepDir.assign(n, 0.0);
    grad.assign(n, 0.0);
    work.assign(n, 0.0);
    projGrad.assign(n, 0.0);
    rowBuf.assign(n, 0.0);
    actQ.assign(static_cast<size_t>(n) * n, 0.0);
    // The basis starts as the identity, stored n entries to a row.
    for (int32_t i = 0; i < n; ++i) actQ[static_cast<size_t>(i) * n + i] = 1.0;
    hess.assign(s.nPacked, 0.0);
    redHess.assign(s.nPacked, 0.0);
    scale.assign(n, 1.0);
    // The limits start at the largest finite double on either side, and hasBounds stays 0 until
    // bounds is called.
    lower.assign(n, -kBig);
    upper.assign(n, kBig);
    flags.assign(n, 0);
    varIdx.resize(n);
    for (int32_t i = 0; i < n; ++i) varIdx[i] = i;
    list.assign(n + 64, -1);
    prevList.assign(n + 64, -1);
    wire();
  }
  // A copied s would still point into the source's vectors.
  ConState(const ConState&) = delete;

  // Must run again after code outside these methods resizes or reassigns a vector.
  void wire() {
    s.x = x.data();
    s.pointWork3 = xPrev.data();
    s.pointWork4 = gradPrev.data();
    s.pointWork5 = stepDir.data();
    s.grad = grad.data();
    s.pointWork1 = work.data();
    s.conWork1 = projGrad.data();
    s.conWork4 = rowBuf.data();
    s.conWork5 = actQ.data();
    s.hessStore = hess.data();
    s.hessStore3 = redHess.data();
    s.scaleVec = scale.data();
    s.lowerBound = lower.data();
    s.upperBound = upper.data();
    s.boundStatus = flags.data();
    s.activeIdx = varIdx.data();
    s.conIdx = list.data();
    s.conIdx2 = prevList.data();
    s.linValues = vals.data();
    s.linColIdx = cols.data();
    s.linRowEnd = ends.data();
    s.linRhs = rhs.data();
    s.nlcJac = nlc.data();
    s.nlcJac2 = nlcJacobian.data();
    s.cbConRow = &znlpcblinrow;
  }

  // Both vectors need n entries, one per variable.
  void bounds(const std::vector<double>& l, const std::vector<double>& u) {
    lower = l;
    upper = u;
    s.hasBounds = 1;
    wire();
  }

  // Dense rows, the first nEq of them equalities; zero coefficients are
  // left out of the compressed form.
  void rows(const std::vector<std::vector<double>>& a, const std::vector<double>& b, int32_t nEq) {
    vals.clear();
    cols.clear();
    ends.clear();
    for (const auto& row : a) {
      for (int32_t j = 0; j < s.n; ++j) {
        if (row[j] != 0.0) {
          vals.push_back(row[j]);
          cols.push_back(j);
        }
      }
      // Each end is one past the row's last entry. Rows {1,0,2} and {0,3,0} give values 1,2,3,
      // columns 0,2,1 and ends 2,3; an all-zero row repeats the previous end.
      ends.push_back(static_cast<int32_t>(vals.size()));
    }
    rhs = b;
    s.hasLinear = a.empty() ? 0 : 1;
    s.nLinear = static_cast<int32_t>(a.size());
    s.nLinearEq = nEq;
    wire();
  }

  void nonlinear(const std::vector<double>& values, int32_t nEq) {
    nlc = values;
    // Leaves room for n derivatives per constraint, all zero until the test fills them.
    nlcJacobian.assign(values.size() * s.n, 0.0);
    s.hasNonlinear = 1;
    s.nNonlinear = static_cast<int32_t>(values.size());
    s.nNonlinearEq = nEq;
    wire();
  }
};
