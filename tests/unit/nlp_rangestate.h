// An optimizer state with the range-space active-set arrays, owned by the
// test: a dense row table behind the row callback (rows below nLinear are
// the linear rows, the first nLinearEq of them equalities; later rows stand
// for linearized nonlinear constraints), bounds and the work vectors.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "nlp/nlpstate.h"

struct RangeState {
  static constexpr double kBig = 1.7976931348623157e308;
  NlpState s{};
  std::vector<std::vector<double>> table;
  std::vector<double> x, xStart, lower, upper, rhs, grad, gradStart, dir, rowBuf, rowScratch, qRows, rFactor, freeWork,
      solveWork, rot, mult;
  std::vector<int32_t> flags, freeList, actList, pending;

  explicit RangeState(int32_t n) {
    s.n = n;
    s.nPacked = n * (n + 1) / 2;
    s.par3 = 1e-8;
    s.par4 = 1e-8;
    s.par5 = 1e-8;
    s.conForm = 2;
    s.technique = TECH_QUADAS;
    s.variant = 1;
    s.hessKind = HESS_PACKED;
    x.assign(n, 0.0);
    xStart.assign(n, 0.0);
    lower.assign(n, -kBig);
    upper.assign(n, kBig);
    grad.assign(n, 0.0);
    gradStart.assign(n, 0.0);
    dir.assign(n, 0.0);
    rowBuf.assign(n, 0.0);
    rowScratch.assign(n, 0.0);
    qRows.assign(static_cast<size_t>(n) * n, 0.0);
    rFactor.assign(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
    freeWork.assign(4 * static_cast<size_t>(n), 0.0);
    solveWork.assign(n + 1, 0.0);
    rot.assign(2 * static_cast<size_t>(n), 0.0);
    mult.assign(2 * static_cast<size_t>(n), 0.0);
    flags.assign(n, 0);
    freeList.resize(n);
    for (int32_t i = 0; i < n; ++i) freeList[i] = i;
    actList.assign(n, -1);
    pending.assign(n, -1);
    registry()[&s] = this;
    wire();
  }
  ~RangeState() { registry().erase(&s); }
  RangeState(const RangeState&) = delete;
  RangeState& operator=(const RangeState&) = delete;

  static std::map<const NlpState*, RangeState*>& registry() {
    static std::map<const NlpState*, RangeState*> m;
    return m;
  }
  static int32_t rowFn(NlpState* st, int32_t i, double* out) {
    const RangeState* r = registry().at(st);
    const auto& a = r->table.at(static_cast<size_t>(i));
    for (int32_t j = 0; j < st->n; ++j) out[j] = a[j];
    return 0;
  }

  void wire() {
    s.x = x.data();
    s.pointWork3 = xStart.data();
    s.lowerBound = lower.data();
    s.upperBound = upper.data();
    s.linRhs = rhs.data();
    s.grad = grad.data();
    s.gradStart = gradStart.data();
    s.direction = dir.data();
    s.conWork4 = rowBuf.data();
    s.rowScratch = rowScratch.data();
    s.qRows = qRows.data();
    s.rFactor = rFactor.data();
    s.freeWork = freeWork.data();
    s.solveWork = solveWork.data();
    s.conWork3 = rot.data();
    s.conWork2 = mult.data();
    s.boundStatus = flags.data();
    s.activeIdx = freeList.data();
    s.conIdx = actList.data();
    s.conIdx2 = pending.data();
    s.cbConRow = &RangeState::rowFn;
  }

  void bounds(const std::vector<double>& l, const std::vector<double>& u) {
    lower = l;
    upper = u;
    s.hasBounds = 1;
    wire();
  }
  // The row table: the first nLin rows are linear (nEq equalities first,
  // right-hand sides b), the rest dense rows numbered after them.
  void rows(const std::vector<std::vector<double>>& a, const std::vector<double>& b, int32_t nLin, int32_t nEq) {
    table = a;
    rhs = b;
    rhs.resize(a.size(), 0.0);
    s.hasLinear = nLin > 0 ? 1 : 0;
    s.nLinear = nLin;
    s.nLinearEq = nEq;
    const size_t room = a.size() + static_cast<size_t>(s.n) + 1;
    actList.assign(room, -1);
    pending.assign(room, -1);
    mult.assign(room + static_cast<size_t>(s.n), 0.0);
    wire();
  }

  double* d() { return freeWork.data(); }
  double* cf() { return freeWork.data() + s.n; }
  double* y() { return freeWork.data() + 2 * s.n; }
};
