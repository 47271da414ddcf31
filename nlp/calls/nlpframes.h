// The user modules of an optimization call: one frame per module, the run
// of a module on the current point, and the evaluation callbacks that the
// techniques reach through the state's slots.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

struct HkPool;

// Builds the frame, result and argument values of one module kind when
// that module was given; 0, or 1 when memory was refused.
int32_t znlpmodframe(NlpState* state, int32_t kind);

// The symbol _ITER_ of the caller's scope, made a 1 x 1 numeric 0.
void znlpitersym(NlpProblem* problem);

// A block of the host pool (answer flags) and its release.
void* znlpalloc(HkPool* pool, int64_t size);
int32_t znlpfree(HkPool* pool, void* block);

// Position of element (i, j), from 0, in the packed lower triangle.
constexpr int64_t zpackidx(int64_t i, int64_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

// One run of a kind's module on x, as the callbacks run it (the shape of
// its result is the caller's to test); `second` is the iteration module's f.
enum NlpRunResult : int32_t { NLP_RUN_OK = 0, NLP_RUN_FAILED = 1, NLP_RUN_NOMEM = 2 };
int32_t znlprunmodule(NlpState* state, int32_t kind, const double* second = nullptr);

// After a run that failed with rc -1 to -4: when the last objective,
// gradient or Jacobian run returned a missing value, (179,635) names the
// module, the value and its element.
void znlpmisswarn(const NlpState* state, int32_t rc);

// The evaluation callbacks.
int32_t znlpcbfun(NlpState* state);
int32_t znlpcbgrd(NlpState* state);
int32_t znlpcbhes(NlpState* state);
int32_t znlpcblsqgrd(NlpState* state);
int32_t znlpcblsqjac(NlpState* state);
int32_t znlpcblsqhes(NlpState* state);
int32_t znlpcbnlc(NlpState* state);
int32_t znlpcbjacnlc(NlpState* state);
int32_t znlpcbiter(NlpState* state, int32_t mode);
int32_t znlpcblinrow(NlpState* state, int32_t row, double* out);
int32_t znlpcbquaf(NlpState* state);
int32_t znlpcbquag(NlpState* state);

// Result bounds of the callbacks.
constexpr double NLP_BIG = 1.7976931348623157e308;
constexpr double NLP_SQRT_BIG = 1.3407807929942596e154;
