// A constraint state with the active-set arrays of the multiplier
// routines, and a factorization of the active rows built from LAPACK's QR
// (A_F Q = [0 | T], T packed by stored columns with the diagonal first).
#pragma once

#include <cstdint>
#include <vector>

#include "nlp_constate.h"
#include "nlp_dense.h"

// Work arrays the multiplier routines need beyond ConState's.
struct ActState : ConState {
  std::vector<double> mult, multSec, rot, R, lagGrad;
  std::vector<int32_t> perm;
  explicit ActState(int32_t n) : ConState(n) {
    mult.assign(2 * n + 8, 0.0);
    multSec.assign(2 * n + 8, 0.0);
    rot.assign(2 * n, 0.0);
    R.assign(s.nPacked, 0.0);
    lagGrad.assign(n, 0.0);
    perm.assign(n, 0);
    plug();
  }
  void plug() {
    wire();
    s.conWork2 = mult.data();
    s.lagMultSec = multSec.data();
    s.conWork3 = rot.data();
    s.conWork6 = R.data();
    s.nlcWork2 = lagGrad.data();
    s.intWork1 = perm.data();
  }
  // The factorization of the active rows conIdx[0 .. p-1] over the free
  // variables: Q = [Z | Y] with A_F Z = 0 and A_F Y anti-triangular, and
  // T packed by stored columns (diagonal first).
  void factor(int32_t p) {
    const int n = s.n, nFree = n - s.activeCount2;
    s.activeCount1 = p;
    std::vector<double> af(static_cast<size_t>(p) * nFree), row(n);
    for (int j = 0; j < p; ++j) {
      s.cbConRow(&s, list[j], row.data());
      for (int i = 0; i < nFree; ++i) af[static_cast<size_t>(j) * nFree + i] = row[varIdx[i]];
    }
    std::vector<double> b(static_cast<size_t>(nFree) * nFree, 0.0), tau(nFree);
    for (int i = 0; i < nFree; ++i) {
      for (int j = 0; j < p; ++j) b[i + static_cast<size_t>(j) * nFree] = af[static_cast<size_t>(j) * nFree + i];
    }
    int info = 0, lwork = 64 * nFree + 64;
    std::vector<double> work(lwork);
    dgeqrf_(&nFree, &p, b.data(), &nFree, tau.data(), work.data(), &lwork, &info);
    dorgqr_(&nFree, &nFree, &p, b.data(), &nFree, tau.data(), work.data(), &lwork, &info);
    const auto q1 = [&](int i, int c) { return b[i + static_cast<size_t>(c) * nFree]; };
    const int nNull = nFree - p;
    actQ.assign(static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < nFree; ++i) {
      for (int c = 0; c < nNull; ++c) actQ[static_cast<size_t>(i) * n + c] = q1(i, p + c);
      for (int d = 0; d < p; ++d) actQ[static_cast<size_t>(i) * n + nNull + d] = q1(i, p - 1 - d);
    }
    R.assign(s.nPacked, 0.0);
    for (int j = 0; j < p; ++j) {
      for (int e = 0; e <= j; ++e) {
        const int d = p - 1 - j + e;  // direction index
        double t = 0;
        for (int i = 0; i < nFree; ++i) t += af[static_cast<size_t>(j) * nFree + i] * actQ[static_cast<size_t>(i) * n + nNull + d];
        R[nlpdense::tri(j) + e] = t;
      }
    }
    plug();
  }
};

