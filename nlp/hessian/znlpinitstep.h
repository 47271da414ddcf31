// The first trial step of a line search, from the previous step or the
// expected decrease, capped early in a run and raised until some component
// of x moves measurably.
#pragma once

struct NlpState;

// slope: the directional derivative along direction at xStart (0 for the
// searches without derivatives). Positive, at most maxStep.
double znlpinitstep(NlpState* state, double slope);
