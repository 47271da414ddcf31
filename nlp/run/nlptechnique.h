// The techniques the optimizer driver runs, as one table of routines by
// slot, and the routines of the constraint machinery that the driver, the
// monitor and the reports call. A technique family fills its row of the
// table when it lands; an empty row means the technique is not in this
// system, and the calls that would run it stop before the optimizer.
//
// Every technique routine takes the prepared state and returns a code of
// the iteration monitor (1 to 10, 102 to 109), 0, or a negative failure.
// It calls state->cbIter with mode 10 at its start, 1 after each iteration
// and its failure code when it fails, and obeys the answer: 0 go on, 100
// restart from the current point, anything else stop and return it. On
// return x, f, grad, iteration, the counters and the measures of the end
// report (maxProjGrad, slope, radius, lambda, rho, stepSize) describe the
// final point.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

enum NlpTechSlot : int32_t {
  NLP_TS_TRUREG,
  NLP_TS_NEWRAP,
  NLP_TS_NRRIDG,
  NLP_TS_NRLINS,
  NLP_TS_GAUNEW,
  NLP_TS_LEVMAR,
  NLP_TS_DBLDOG,
  NLP_TS_QUANEW10,
  NLP_TS_QUANEW,    // code 11 without nonlinear constraints
  NLP_TS_QNNLC,     // code 11 with nonlinear constraints
  NLP_TS_HYQUAN,
  NLP_TS_CONGRA,
  NLP_TS_NMSIMP,
  NLP_TS_NMSIMPC,   // with nonlinear constraints
  NLP_TS_NMSIM2,
  NLP_TS_QUADAS,
  NLP_TS_QUADAS2,   // variant 1
  NLP_TS_VMCWD,
  NLP_TS_COUNT,
  NLP_TS_NONE = -1,  // a code that runs no routine: the result is 0
};

// The slot of the state's technique code (by variant and nonlinear
// constraints), or NLP_TS_NONE for the codes without a routine.
NlpTechSlot znlptechslot(const NlpState& s);

// The routine in a slot: the installed one, else the family's; null when
// the technique is not in this system.
NlpFn znlptechroutine(NlpTechSlot slot);

// Installs a routine in a slot in place of the family's (null restores
// it); the test harness runs its own technique through this.
void znlptechinstall(NlpTechSlot slot, NlpFn fn);

// True when the driver can run the state's technique: its code has no
// routine by design, or its slot has one.
bool znlptechready(const NlpState& s);

// The routines of the constraint machinery; null while it is not in this
// system. A call with constraints stops before the optimizer until they
// are all there.
struct NlpConRoutines {
  int32_t (*feasible)(NlpState* s, int32_t mode);
  int32_t (*conviol)(NlpState* s, int32_t a, int32_t b, int32_t k);
  int32_t (*actpart)(NlpState* s, int32_t a, int32_t level, int32_t b, int32_t c, int32_t d, int32_t e);
  int32_t (*nlceval)(NlpState* s, int32_t withJac);
  int32_t (*projgrad)(NlpState* s, int32_t mode, double* out);
  // After a step: add the constraints reached (redForm, countViol, nRed,
  // qtVec, redFactor), and release one whose multiplier says so (redForm,
  // multSec, nRed, redFactor, hessFull).
  int32_t (*actblock)(NlpState* s, int32_t redForm, int32_t countViol, int32_t* nRed, double* qtVec, double* redFactor);
  int32_t (*actupdate)(NlpState* s, int32_t redForm, int32_t multSec, int32_t* nRed, double* redFactor,
                       const double* hessFull);
};
const NlpConRoutines& znlpconroutines();
// True when the state has no constraints or the routines it needs exist.
bool znlpconready(const NlpState& s);

// The post-convergence checks of the monitor: the probe around the point
// (nonzero: x moved to a better point) and the curvature check (0: x moved
// along a direction of negative curvature).
struct NlpPostSteps {
  int32_t (*postopt)(NlpState* s, int32_t flag);
  int32_t (*postopt2)(NlpState* s, int32_t flag);
};
const NlpPostSteps& znlppoststeps();
