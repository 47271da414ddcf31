// The optimizer's run: the common driver, the iteration monitor and its
// history, the start and end reports, the result tables and the labelled
// matrices of the output.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// Prepares (mode != 2: the start point, its evaluation, the start tables)
// or runs (mode 2: the technique, the final point, the end report and the
// result tables). flags % 2 == 1 asks for the start tables; flags / 2 goes
// to the result tables. Its result: 0, a termination code or a failure.
int32_t znlpoptimize(NlpState* state, int32_t mode, int32_t flags, int32_t derivCheck, int32_t nlcJacCheck);

// The iteration monitor: mode 10 at the start, a positive mode after an
// iteration, 0 for the limits alone, a negative mode for a failure. Its
// code: 0 go on, 100 restart, 1 to 10 and 102 to 109 converged, negative
// failures.
int32_t znlpitermon(NlpState* state, int32_t mode);
// The history: opens it at the start call and adds a row per iteration.
void znlpiterhist(NlpState* state, int32_t mode, int32_t startKind, int32_t columnKind);
// The start and column kinds of the history by technique; false when the
// technique keeps no history.
bool znlphistkinds(const NlpState& s, int32_t* startKind, int32_t* columnKind);

// The largest relative parameter change between x and p (the previous
// iterate), with xScaleMin the smallest scale.
double znlprelxchange(const double* x, const double* p, int32_t n, double xScaleMin);
// fdFlags after the forward-to-central difference switch.
int32_t znlpfdswitch(int32_t fdFlags);

// The tolerance the final point's constraint check was relaxed to, and
// whether that is beyond the small misses the relaxation is for: a point
// that meets the constraints only within more than 0.001 (the largest
// tolerance the search for a feasible start accepts) meets none of them.
double znlprelaxedtol(const NlpState& s);
bool znlpfinalinfeasible(const NlpState& s);

// The input summary before the technique runs.
void znlprepinput(NlpState* state);
// The end report: IterStop, ConvergenceStatus and the termination message.
void znlprepstop(NlpState* state, int32_t code, int32_t noSummary);
// The result tables at a level (-10, -3 to -1 at the start, 1 to 3 at the end).
void znlprepest(NlpState* state, int32_t level, int32_t value);

// The linear-constraint tables of the start (LinCon) and result
// (LinConSol) reports, the nonlinear constraints, and the dependency tables.
void znlpreplincon(NlpState* state, int32_t L);
void znlpreplcsol(NlpState* state);
void znlprepnlc(NlpState* state, int32_t L);
void znlprepdep(NlpState* state);

// One labelled matrix "Fond.NLP.<name>" on the manager: kind > 0 an n x kind
// matrix, 0 symmetric packed, -1 diagonal, -2 n x 2 (values, then the n
// values after them), -3 n x 1; below -3 nothing.
void znlptmplname(void* manager, const char* name, int32_t kind, int32_t n, const double* data,
                  const void* labels, int32_t subtitleMsg, int32_t titleMsg);
