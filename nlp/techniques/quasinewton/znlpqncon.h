// The constraint services that the quasi-Newton and conjugate-gradient
// techniques call, in the forms these techniques use them.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

namespace nlpqn {

inline bool constrained(const NlpState* s) { return s->hasBounds != 0 || s->hasLinear != 0; }

// A feasible point for the bounds and linear rows; negative when none.
int32_t feasible(NlpState* s);
// The active set rebuilt at a (re)start point.
void activeStart(NlpState* s);
// The constraints the step reached join the active set (kind 1: adjusting
// the factor M of order *dim; 0: no matrix).
void activeAdd(NlpState* s, int32_t kind, int32_t* dim, double* M);
// The multiplier test after a step: constraints of the wrong sign leave.
void activeRelease(NlpState* s, int32_t kind, int32_t* dim, double* M, double* M2);
// maxStep along direction from pointWork3, uncapped; DBL_MAX when no
// constraint limits the step.
void stepBound(NlpState* s);

}  // namespace nlpqn
