// The feasible-point finder: moves x onto a point that meets the bounds and
// the linear constraints, by the bound placement, then the sequential
// phase (each violated constraint raised in turn over those already met),
// then the descent on the sum of violations, relaxing the tolerance at the
// end when nothing else helps.
//
// A constraint of the phases is named by one code: j the lower bound of
// variable j, n + j its upper bound, 2n + i linear row i.
#pragma once

#include <cstdint>

struct NlpState;

// mode: 2 (the calls and the optimizer), 1 (the QP subproblem), -1 (the
// techniques); the placement takes max(mode, 0). Results: 0 feasible at
// entry (x untouched) or no bounds and rows; 1 feasible after the
// placement; 2 after the phases; 3 only at a relaxed tolerance (relaxCount
// stays raised); -1 the private storage could not be had; -2 no feasible
// point found. On -1 and -2 x is the start point again. grad, the
// direction, conWork1 and conWork2 hold the finder's own values afterwards.
int32_t znlpfeasible(NlpState* s, int32_t mode);

// The phases, for the tests: each expects the start of the finder (the
// flags and the starting list in conIdx2 with activeCount2 and
// activeCount1 set).
int32_t znlpfeasinit(NlpState* s);
// 0 every constraint walked; -2 one stayed violated or too many are
// active; -3 the starting active set cannot be met.
int32_t znlpfeasseq(NlpState* s);
// Raises the violated constraint code over those met: 0 met; -2 it cannot
// be raised further; -3 the iteration limit 5 (n + nLinear).
int32_t znlpfeasmove(NlpState* s, int32_t code);
// The sum of the violations of the free bounds and the inactive
// inequalities (and its gradient into g with wantGrad); 1 when any.
int32_t znlpfeasviolsum(NlpState* s, int32_t wantGrad, double* sum, double* g);
// Drops the active constraint with the most negative multiplier for the
// transformed gradient d; 0 dropped, 1 none qualifies.
int32_t znlpfeasdrop(NlpState* s, double* d);
// The descent on the sum of violations: 0 feasible (or no descent after a
// drop); 1 no descent; -1, -2 infeasible at a stationary point; -3 the
// active set cannot be met; -4 too many active; -10 100 iterations.
int32_t znlpfeascore(NlpState* s);
