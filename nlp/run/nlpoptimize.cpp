// The common optimizer driver: every optimization call prepares its start
// point through it and then runs its technique through it.
#include <cmath>
#include <cstring>

#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "nlp/calls/nlpcore.h"
#include "nlp/calls/nlpderivcheck.h"
#include "nlp/calls/nlpgradtest.h"
#include "nlp/calls/nlpfdiff.h"
#include "nlp/profile/nlpprofile.h"
#include "nlp/run/nlpout.h"
#include "nlp/run/nlprun.h"
#include "nlp/run/nlptechnique.h"
#include "nlp/support/zinvoptmatch.h"
#include "nlp/support/zvecfill.h"
#include "support/zattn.h"

namespace {

constexpr double kTiny = 2.2250738585072014e-304;
constexpr double kRelaxMax = 1.7976931348623157e298;

bool finite(double v) { return std::isfinite(v); }

int32_t nameWidth(const void* names, int32_t count) {
  if (names == nullptr || count <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(names);
  int32_t w = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint16_t len;
    std::memcpy(&len, p + 34 * static_cast<int64_t>(i), 2);
    if (len > w) w = len;
  }
  return w;
}

void fillMissing(double* v, int64_t n) {
  if (v != nullptr && n > 0) zvecfill(zmissdot(), v, static_cast<int32_t>(n));
}

int64_t jacCount(const NlpState& s) { return static_cast<int64_t>(s.n) * s.nNonlinear; }

// Calls a callback slot: 0 when it is empty.
int32_t call(NlpFn fn, NlpState* s) { return fn != nullptr ? fn(s) : 0; }

// The evaluation routines of the start and final points: an outer caller's
// own, where its hook sets them.
NlpFn evalFun(const NlpState& s) { return s.hook != nullptr && s.hook->cbFun != nullptr ? s.hook->cbFun : s.cbFun; }
NlpFn evalGrd(const NlpState& s) { return s.hook != nullptr && s.hook->cbGrd != nullptr ? s.hook->cbGrd : s.cbGrd; }
NlpFn evalNlc(const NlpState& s) { return s.hook != nullptr && s.hook->cbNlc != nullptr ? s.hook->cbNlc : s.cbNlc; }
NlpFn evalJacNlc(const NlpState& s) {
  return s.hook != nullptr && s.hook->cbJacNlc != nullptr ? s.hook->cbJacNlc : s.cbJacNlc;
}

void notify(const NlpState& s, NlpHookNoteFn fn, int32_t phase) {
  if (fn != nullptr) fn(const_cast<NlpState*>(&s), phase);
}

// flags % 2 with the sign of flags, as the callers code it; with a hook,
// its byte.
bool startTables(const NlpState& s, int32_t flags) {
  return s.hook != nullptr ? s.hook->startTables != 0 : flags % 2 == 1;
}
// The value handed to the result tables.
int32_t repestValue(const NlpState& s, int32_t flags) { return s.hook != nullptr ? s.hook->repestValue : flags / 2; }

// The feasible start: 0 go on, or the failure -10. refused is set when the
// note of a moved start was refused.
int32_t feasibleStart(NlpState& s) {
  const NlpConRoutines& c = znlpconroutines();
  std::memcpy(s.pointWork3, s.x, 8 * static_cast<size_t>(s.n));
  int32_t rc = c.feasible(&s, 2);
  if (rc > 0) {
    hkMessage(549, 10);
    if (s.printLevel != 0) {
      // A refused note is reported and the preparation goes on: the start
      // point must still be evaluated.
      znlpnote(s.outputManager, znlptext(10), 'c', 0);
    }
  }
  if (rc >= 0) {
    std::memcpy(s.pointWork3, s.x, 8 * static_cast<size_t>(s.n));
    return 0;
  }
  if (s.hasNonlinear != 0 && c.nlceval(&s, 1) == 0) return 0;
  hkMessage(549, 46, s.par3);
  std::memcpy(s.x, s.pointWork3, 8 * static_cast<size_t>(s.n));
  s.relaxCount = 0;
  c.conviol(&s, 1, 1, 0);
  s.f = zmissdot();
  fillMissing(s.grad, s.n);
  if (s.hasNonlinear != 0) {
    s.nlcMeasure = zmissdot();
    fillMissing(s.nlcJac, s.nNonlinear);
  }
  return -10;
}

// The start evaluations: 0, -1 or -2.
int32_t startEvaluations(NlpState& s) {
  fillMissing(s.grad, s.n);
  if (s.hasNonlinear != 0) fillMissing(s.nlcJac, s.nNonlinear);
  s.evalContext = 2.0;
  s.evalKind = 1;
  int32_t rc = call(evalFun(s), &s);
  s.fPrev = s.f;
  if (rc != 0) {
    s.f = zmissdot();
    fillMissing(s.grad, s.n);
    if (s.hasNonlinear != 0) {
      s.nlcMeasure = zmissdot();
      fillMissing(s.nlcJac, s.nNonlinear);
      if (s.hook != nullptr) fillMissing(s.nlcJac2, jacCount(s));
    }
    return -1;
  }
  s.lsqStartScale = s.lsqFlag != 0 ? std::fabs(s.f) / 20.0 : zmissdot();
  if (s.hasNonlinear != 0 && evalNlc(s) != nullptr && evalNlc(s)(&s) != 0) {
    s.nlcMeasure = zmissdot();
    fillMissing(s.grad, s.n);
    fillMissing(s.nlcJac, s.nNonlinear);
    return -1;
  }
  if (s.fdIntervalMode != 0 && znlpfdintv(&s, s.fdIntervalMode) != 0) {
    s.f = zmissdot();
    fillMissing(s.grad, s.n);
    return -1;
  }
  s.evalKind = 2;
  if (call(evalGrd(s), &s) != 0) {
    fillMissing(s.grad, s.n);
    return -2;
  }
  if (s.hasNonlinear != 0 && evalJacNlc(s) != nullptr && evalJacNlc(s)(&s) != 0) {
    fillMissing(s.nlcJac2, jacCount(s));
    return -2;
  }
  return 0;
}

bool anyConstraint(const NlpState& s) { return s.hasBounds != 0 || s.hasLinear != 0 || s.hasNonlinear != 0; }

// The checks of the user's derivative modules before the technique: the
// gradient or Jacobian module only for a caller that sets derivCheckMode
// (no call does), followed with derivCheckMode 2 by the gradient test and
// its tables; the constraint Jacobian module whenever one is given.
// 0 go on, -2 a check failed.
int32_t derivativeChecks(NlpState& s, int32_t derivCheck, int32_t nlcJacCheck) {
  if (s.derivCheckMode != 0 && s.quaForm == 0 && derivCheck != 0) {
    const bool lsq = derivCheck == 2;
    const int32_t rc = znlpderivcheck(&s, lsq ? 1 : 0, lsq ? s.techWork : nullptr);
    if (rc != 0) hkMessage(549, lsq ? 182 : 181);
    if (rc < 0) return -2;
    if (s.derivCheckMode == 2) {
      double* H = s.hessStoreFull != 0    ? s.hessStore
                  : s.hessStore3Full != 0 ? s.hessStore3
                  : s.hessStore2Full != 0 ? s.hessStore2
                                          : nullptr;
      znlpgradtest(&s, 1, H);
    }
  }
  if (nlcJacCheck != 0) {
    const int32_t rc = znlpnlcderivcheck(&s, s.techWork, s.techWork + s.nNonlinear);
    if (rc != 0) hkMessage(549, 183);
    if (rc < 0) return -2;
  }
  return 0;
}

int32_t prepare(NlpState& s, int32_t flags, int32_t derivCheck, int32_t nlcJacCheck) {
  s.parmNameWidth = nameWidth(s.parmNames, s.n);
  s.funcNameWidth = nameWidth(s.funcNames, s.m);
  int32_t result = 0;
  if (s.hasBounds != 0 || s.hasLinear != 0) result = feasibleStart(s);
  if (result == 0) result = startEvaluations(s);
  if (result == 0) {
    const NlpConRoutines& c = znlpconroutines();
    if (anyConstraint(s)) {
      c.conviol(&s, 1, 1, s.relaxCount);
      if (s.conForm != 0) c.actpart(&s, 0, 1, 0, 0, 0, 0);
    }
    if (startTables(s, flags)) {
      int32_t level = s.printLevel >= 4.0 ? -3 : s.printLevel == 3.0 ? -2 : -1;
      znlprepest(&s, level, repestValue(s, flags));
    }
    result = derivativeChecks(s, derivCheck, nlcJacCheck);
    if (result == 0) {
      s.optResult = 0;
      if (s.hook != nullptr) {
        notify(s, s.hook->notify1, 0);
        notify(s, s.hook->notify2, 0);
      }
      return 0;
    }
  }
  // The failure exit.
  if (startTables(s, flags)) {
    if (finite(s.f) && result == -10) znlprepstop(&s, -10, 1);
    znlprepest(&s, s.printLevel >= 3.0 ? -10 : -1, repestValue(s, flags));
    if (s.hook != nullptr) notify(s, s.hook->notify2, -1);
  }
  s.optResult = result;
  return result;
}

// The final evaluation: the result, or -3/-4 after a failure.
int32_t finalEvaluation(NlpState& s, int32_t result) {
  fillMissing(s.grad, s.n);
  if (s.hasNonlinear != 0) fillMissing(s.nlcJac, s.nNonlinear);
  s.evalContext = -1.0;
  s.evalKind = 1;
  int32_t rc = call(evalFun(s), &s);
  s.fPrev = s.f;
  if (rc != 0) {
    s.f = zmissdot();
    return -3;
  }
  if (s.hasNonlinear != 0 && evalNlc(s) != nullptr && evalNlc(s)(&s) != 0) {
    fillMissing(s.nlcJac, s.nNonlinear);
    return -3;
  }
  if (s.fdIntervalMode != 0 && znlpfdintv(&s, s.fdIntervalMode) != 0) {
    s.f = zmissdot();
    return -3;
  }
  s.evalKind = 2;
  if (call(evalGrd(s), &s) != 0) {
    fillMissing(s.grad, s.n);
    return -4;
  }
  if (s.hasNonlinear != 0 && evalJacNlc(s) != nullptr && evalJacNlc(s)(&s) != 0) {
    fillMissing(s.nlcJac2, jacCount(s));
    return -4;
  }
  if (anyConstraint(s)) {
    // The tolerance is relaxed tenfold while the point violates it, at
    // most ten times.
    const NlpConRoutines& c = znlpconroutines();
    s.relaxCount = 0;
    double t = std::fmax(s.par3, kTiny);
    int32_t viol = c.conviol(&s, 1, 1, 0);
    while (viol != 0 && s.relaxCount < 10 && t <= kRelaxMax) {
      s.relaxCount += 1;
      t *= 10.0;
      viol = c.conviol(&s, 1, 1, s.relaxCount);
    }
    if (s.conForm != 0) c.actpart(&s, 0, 1, 0, 0, 0, 0);
    // A run that ends on a criterion at a point that breaks its
    // constraints has not found a feasible point.
    if (result >= 0 && znlpfinalinfeasible(s)) result = -6;
  }
  return result;
}

int32_t runTechnique(NlpState& s) {
  if (s.technique == TECH_NONE) return 0;
  if (s.maxIter <= 0 || s.maxFunc <= 0) return -8;
  if (s.maxTime <= 0) return -9;
  NlpTechSlot slot = znlptechslot(s);
  if (slot == NLP_TS_NONE) return 0;
  NlpFn fn = znlptechroutine(slot);
  return fn != nullptr ? fn(&s) : 0;
}

int32_t run(NlpState& s, int32_t flags) {
  s.evalContext = 4.0;
  if (s.printLevel != 0) znlprepinput(&s);
  s.elapsed = hkTimeNow();
  int32_t result = runTechnique(s);
  s.elapsed = hkTimeNow() - s.elapsed;
  // An interrupted run reports nothing: the call ends with its note.
  if (zattnstop(0)) {
    s.optResult = result;
    return result;
  }
  const bool skipFinal = result == -11 || (result <= -1 && result >= -4);
  if (!skipFinal) result = finalEvaluation(s, result);
  s.optResult = result;
  if (finite(s.f)) znlprepstop(&s, result, 0);
  NlpHook* hook = s.hook;
  if (hook != nullptr) notify(s, hook->notify1, 1);
  int32_t level = s.printLevel >= 4.0 ? 3 : s.printLevel == 3.0 ? 2 : 0;
  if (level == 0 && hook != nullptr && hook->resultTablesL1 != 0) level = 1;
  if (skipFinal && level > 1) level = 1;
  if (level != 0) znlprepest(&s, level, repestValue(s, flags));
  if (hook != nullptr) {
    notify(s, hook->notify2, 1);
    const auto* req = static_cast<const NlpPlRequest*>(hook->plRequest);
    if (!skipFinal && result >= 0 && req != nullptr && req->kind != 0) znlpplci(&s);
  }
  return result;
}

}  // namespace

int32_t znlpoptimize(NlpState* state, int32_t mode, int32_t flags, int32_t derivCheck, int32_t nlcJacCheck) {
  NlpState& s = *state;
  int32_t level = zinvoptmatch("-nlpitermsg");
  s.iterMsgLevel = level < 1 ? 1 : level > 3 ? 3 : level;
  return mode == 2 ? run(s, flags) : prepare(s, flags, derivCheck, nlcJacCheck);
}
