// NMSIMP under linear and nonlinear constraints: the constrained simplex
// by linear approximations. The run moves through stages: B builds a
// simplex around x, I makes one iteration with the current radius (a
// geometry step or a trust-region trial), E follows a step without useful
// progress, R reports and shrinks the radius, F ends with a status.
#include <cmath>

#include "nlp/support/zvecblas.h"
#include "protocol/value.h"
#include "nlp/techniques/simplex/znlpnmc.h"

namespace {

using nlpnmc::SimplexTable;

enum Stage { BUILD, ITERATE, NOPROGRESS, REDUCE, FINISH };

struct Simpc {
  NlpState& s;
  SimplexTable t;
  int32_t n;
  double rho = 0.0;
  double rhoend = 0.0;
  double target = 0.0;
  double parmu = 0.0;
  int32_t best = 0;
  int32_t ibrnch = 1;
  int32_t iflag = 0;
  bool reported = false;
  int32_t status = 0;

  explicit Simpc(NlpState& state) : s(state), t(state), n(state.n) {}

  bool evaluate() { return znlpnmceval(&s) == 0 && s.lastStatus == 0; }
  void choose() { best = znlpnmcbest(&s, parmu, nullptr); }
  void copy(double* to, const double* from) const {
    for (int32_t i = 0; i < n; ++i) to[i] = from[i];
  }
  void toPoleX() const {
    for (int32_t i = 0; i < n; ++i) s.x[i] = t.sm(i, n);
  }
  Stage finish(int32_t rc) {
    status = rc;
    return FINISH;
  }
  // A failed evaluation during the iteration: a rebuild around the pole
  // with half the radius while the radius allows, else -3.
  Stage failedStep() {
    if (rho > rhoend) {
      toPoleX();
      rho *= 0.5;
      return BUILD;
    }
    return finish(-3);
  }

  Stage build();
  Stage iterate();
  Stage noProgress();
  Stage reduce();
  int32_t run();
};

Stage Simpc::build() {
  for (;;) {
    s.itersSinceRestart = 0;
    if (s.iteration != 0) s.nRestart += 1;
    t.start(rho);
    bool failed = false;
    for (int32_t k = 0; k <= n; ++k) {
      if (!evaluate()) {
        failed = true;
        break;
      }
      t.record(k == 0 ? n : k - 1, rho);
      if (k < n) s.x[k] += rho;
    }
    if (!failed) break;
    if (!(rho > rhoend)) return finish(-1);
    copy(s.x, t.saved);
    rho *= 0.5;
  }
  double phi = 0.0;
  best = znlpnmcbest(&s, parmu, &phi);
  s.rho = rho;
  s.fPrev = phi;
  t.point(best, t.saved);
  if (!reported) {
    reported = true;
    const int32_t rc = s.cbIter(&s, 10);
    if (rc != 0 && rc != 100) return finish(rc);
  }
  if (s.f <= target) return REDUCE;
  ibrnch = 1;
  return ITERATE;
}

Stage Simpc::iterate() {
  for (;;) {
    if (best < n) {
      t.toPole(best);
      best = n;
    }
    if (t.accuracy() > 0.1) return finish(-5);
    t.models();
    iflag = t.measures(rho);
    if (ibrnch == 0 && iflag == 0) {
      // The geometry step; the vertex is replaced once its point is known.
      const int32_t jdrop = t.geometry(rho, parmu);
      if (!evaluate()) return failedStep();
      t.replace(jdrop);
      t.column(jdrop);
      ibrnch = 1;
      choose();
      if (s.f <= target) return REDUCE;
      continue;
    }
    // A trust-region trial.
    const int32_t full = znlpnmctrlp(&s, rho, t.A, t.W);
    if (full == 0 && znorm2(n, 1, t.dx) < 0.5 * rho) return NOPROGRESS;
    double resnew = 0.0, fchange = 0.0, prerec = 0.0;
    t.predict(&resnew, &fchange, &prerec);
    if (t.raise(&parmu, fchange, prerec)) {
      choose();
      if (s.f <= target) return REDUCE;
      continue;
    }
    double prerem = parmu * prerec - fchange;
    for (int32_t i = 0; i < n; ++i) s.x[i] = t.sm(i, n) + t.dx[i];
    ibrnch = 1;
    const bool ok = evaluate();
    if (static_cast<double>(s.nFun) >= s.maxFunc + 5.0 * n) return finish(-8);
    if (!ok) return failedStep();
    double trured = parmu * (t.dm(t.M + 1, n) - t.con[t.M + 1]) + (t.dm(t.M, n) - t.con[t.M]);
    if (parmu == 0.0 && t.con[t.M] == t.dm(t.M, n)) {
      prerem = prerec;
      trured = t.dm(t.M + 1, n) - t.con[t.M + 1];
    }
    const int32_t jdrop = t.dropFor(trured, rho);
    if (jdrop < 0) return NOPROGRESS;
    t.replace(jdrop);
    t.column(jdrop);
    if (!(trured > 0.0 && trured >= 0.1 * prerem)) return NOPROGRESS;
    choose();
    if (s.f <= target) return REDUCE;
    if (iflag == 0) continue;
    if (trured >= 0.6 * prerem) {
      rho *= trured > 0.8 * prerem ? 2.0 : 1.5;
      if (trured > 2.0 * prerem) return BUILD;
    }
  }
}

Stage Simpc::noProgress() {
  ibrnch = 1;
  choose();
  if (s.f <= target || iflag == 1) return REDUCE;
  ibrnch = 0;
  return ITERATE;
}

Stage Simpc::reduce() {
  s.rho = rho;
  if (rho <= 1.5 * rhoend || s.fPrev != s.slope || s.f <= target) {
    s.itersSinceRestart += 1;
    s.iteration += 1;
    const int32_t rc = s.cbIter(&s, 1);
    if (rc == 100) return BUILD;
    if (rc != 0) return finish(rc);
    s.fPrev = s.slope;
    t.point(best, t.saved);
  }
  if (s.slope == s.fPrev) {
    rho = rho <= 4.0 * rhoend ? rhoend : rho * 0.25;
  } else {
    rho = rho <= 1.5 * rhoend ? rhoend : rho * 0.5;
  }
  if (parmu > 0.0) t.lower(&parmu);
  return ITERATE;
}

int32_t Simpc::run() {
  s.iteration = 0;
  s.nRestart = 0;
  s.nFun = 0;
  s.techStatus = 0;
  s.activeCount1 = 0;
  s.activeCount2 = 0;
  s.fPrev = s.f;
  target = s.maximize != 0 ? -s.absConv : s.absConv;
  rhoend = std::fmax(1.110223024625157e-14, s.absXConv);
  rho = s.par2;
  s.rho = rho;
  parmu = 0.0;
  ibrnch = 1;
  copy(t.saved, s.x);
  // A table never read before it is written: a run whose first build
  // fails returns its saved point, not values of no simplex.
  t.clear();
  Stage stage = BUILD;
  while (stage != FINISH) {
    switch (stage) {
      case BUILD: stage = build(); break;
      case ITERATE: stage = iterate(); break;
      case NOPROGRESS: stage = noProgress(); break;
      case REDUCE: stage = reduce(); break;
      case FINISH: break;
    }
  }
  if (status == -1) {
    // The build failed with the smallest radius: the saved point (the
    // start, or the last optimal vertex), whose value is not known.
    copy(s.x, t.saved);
    s.f = zmissdot();
  } else {
    best = znlpnmcbest(&s, parmu, nullptr);
    t.point(best, s.x);
  }
  s.maxProjGrad = 0.0;
  return status;
}

}  // namespace

int32_t znlpnmsimpc(NlpState* s) {
  Simpc run(*s);
  return run.run();
}
