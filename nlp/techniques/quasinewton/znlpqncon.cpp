#include "nlp/techniques/quasinewton/znlpqncon.h"

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp/run/nlptechnique.h"

namespace nlpqn {

namespace {

constexpr double kBig = 1.7976931348623157e308;

// The calls with constraints stop before the optimizer until every
// routine they need is in this system, so a missing one here is an
// internal error.
[[noreturn]] void missing() { znlpabort(HK_END_INTERNAL); }

}  // namespace

int32_t feasible(NlpState* s) {
  const NlpConRoutines& c = znlpconroutines();
  if (c.feasible == nullptr) missing();
  return c.feasible(s, -1);
}

void activeStart(NlpState* s) {
  const NlpConRoutines& c = znlpconroutines();
  if (c.actpart == nullptr) missing();
  c.actpart(s, 1, 0, 0, 0, 0, 0);
}

void activeAdd(NlpState* s, int32_t kind, int32_t* dim, double* M) {
  const NlpConRoutines& c = znlpconroutines();
  if (c.actblock == nullptr) missing();
  c.actblock(s, kind, 0, dim, 0, M);
}

void activeRelease(NlpState* s, int32_t kind, int32_t* dim, double* M, double* M2) {
  const NlpConRoutines& c = znlpconroutines();
  if (c.actupdate == nullptr) missing();
  c.actupdate(s, kind, 0, dim, M, M2);
}

void stepBound(NlpState* s) {
  int32_t block = -1;
  znlpratiotest(s, 1, 0, s->pointWork3, s->direction, &block, nullptr);
  if (block == -1) s->maxStep = kBig;
}

}  // namespace nlpqn
