/*
 * Turns the technique code of a state into a routine in two steps: the code, the variant and the
 * presence of nonlinear constraints give a slot, and the slot gives a routine. Two tables back the
 * second step, a constant one for the families and a writable one that wins where it has an entry.
 * An installed entry stays in force for later lookups until null replaces it. The constraint and
 * post-convergence routines are handed out as constant records of function pointers, and the ready
 * checks tell beforehand whether a state can run.
 */
#include "nlp/run/nlptechnique.h"

#include <array>

#include "nlp/constraints/znlpactset.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/constraints/znlpfeasible.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp/techniques/newton/znlpdbldog.h"
#include "nlp/techniques/lsq/znlpgaunew.h"
#include "nlp/techniques/lsq/znlphyquan.h"
#include "nlp/techniques/lsq/znlplevmar.h"
#include "nlp/techniques/newton/znlpnewrap.h"
#include "nlp/techniques/newton/znlpnrlins.h"
#include "nlp/techniques/newton/znlpnrridg.h"
#include "nlp/techniques/quasinewton/znlpquanew.h"
#include "nlp/techniques/qnnlc/znlpqnnlc.h"
#include "nlp/techniques/simplex/znlpnm.h"
#include "nlp/techniques/quadratic/znlpquadas.h"
#include "nlp/techniques/simplex/znlpnmc.h"
#include "nlp/techniques/newton/znlptrureg.h"
#include "nlp/techniques/postopt/znlppostopt.h"
#include "nlp/techniques/quadratic/znlpvmcwd.h"

namespace {

// The families' routines by slot; each family fills its rows as it lands.
constexpr std::array<NlpFn, NLP_TS_COUNT> kFamilies = [] {
  // Value initialization makes the rows null, so a slot left out here reads as absent in
  // znlptechready. Rows are set by enumerator, so reordering the enum does not disturb them.
  std::array<NlpFn, NLP_TS_COUNT> t{};
  t[NLP_TS_TRUREG] = &znlptrureg;
  t[NLP_TS_NEWRAP] = &znlpnewrap;
  t[NLP_TS_NRRIDG] = &znlpnrridg;
  t[NLP_TS_NRLINS] = &znlpnrlins;
  t[NLP_TS_LEVMAR] = &znlplevmar;
  t[NLP_TS_GAUNEW] = &znlpgaunew;
  t[NLP_TS_DBLDOG] = &znlpdbldog;
  t[NLP_TS_HYQUAN] = &znlphyquan;
  t[NLP_TS_QUANEW10] = &znlpquanew10;
  t[NLP_TS_QUANEW] = &znlpquanew;
  t[NLP_TS_QNNLC] = &znlpqnnlc;
  t[NLP_TS_CONGRA] = &znlpcongra;
  t[NLP_TS_NMSIMP] = &znlpnmsimp;
  t[NLP_TS_NMSIM2] = &znlpnmsim2;
  t[NLP_TS_QUADAS] = &znlpquadas;
  t[NLP_TS_QUADAS2] = &znlpquadas2;
  t[NLP_TS_NMSIMPC] = &znlpnmsimpc;
  t[NLP_TS_VMCWD] = &znlpvmcwd;
  return t;
}();

// Routines installed in place of the families' (the test harness).
NlpFn installed[NLP_TS_COUNT] = {};

// The driver's rebuild of the active set, without a caller's factor.
int32_t actpart(NlpState* s, int32_t update, int32_t multMode, int32_t redForm, int32_t, int32_t, int32_t) {
  // The record's signature carries three more integers, which are dropped here.
  return znlpactpart(s, update, multMode, redForm, nullptr, nullptr, nullptr);
}

int32_t projgrad(NlpState* s, int32_t mode, double* out) {
  // The wrapped routine's result is not used, so the 0 below is a constant and says nothing about
  // the projection.
  znlpprojgrad(s, mode, out);
  return 0;
}

// Entries are positional and must follow the member order of NlpConRoutines. The first and the
// fourth share one signature, so the compiler would accept them swapped.
constexpr NlpConRoutines kConstraints = {&znlpfeasible, &znlpconviol, &actpart,      &znlpnlcrestore,
                                         &projgrad,     &znlpactblock, &znlpactupdate};

}  // namespace

NlpTechSlot znlptechslot(const NlpState& s) {
  const bool nlc = s.hasNonlinear != 0;
  switch (s.technique) {
    case TECH_TRUREG: return NLP_TS_TRUREG;
    case TECH_NEWRAP: return NLP_TS_NEWRAP;
    case TECH_NRRIDG: return NLP_TS_NRRIDG;
    case TECH_NRLINS: return NLP_TS_NRLINS;
    case TECH_GAUNEW: return NLP_TS_GAUNEW;
    case TECH_LEVMAR: return NLP_TS_LEVMAR;
    case TECH_DBLDOG: return NLP_TS_DBLDOG;
    case TECH_QUANEW10: return NLP_TS_QUANEW10;
    case TECH_QUANEW: return nlc ? NLP_TS_QNNLC : NLP_TS_QUANEW;
    case TECH_HYQUAN: return NLP_TS_HYQUAN;
    case TECH_CONGRA: return NLP_TS_CONGRA;
    case TECH_NMSIMP: return nlc ? NLP_TS_NMSIMPC : NLP_TS_NMSIMP;
    case TECH_NMSIM2: return NLP_TS_NMSIM2;
    case TECH_QUADAS: return s.variant == 1 ? NLP_TS_QUADAS2 : NLP_TS_QUADAS;
    case TECH_VMCWD: return NLP_TS_VMCWD;
    default: return NLP_TS_NONE;  // 1 (no technique), 6 (OLDRAP), 17 to 20, any other
  }
}

NlpFn znlptechroutine(NlpTechSlot slot) {
  // NLP_TS_NONE is -1 and would index before both arrays.
  if (slot < 0 || slot >= NLP_TS_COUNT) return nullptr;
  return installed[slot] != nullptr ? installed[slot] : kFamilies[slot];
}

void znlptechinstall(NlpTechSlot slot, NlpFn fn) {
  if (slot >= 0 && slot < NLP_TS_COUNT) installed[slot] = fn;
}

bool znlptechready(const NlpState& s) {
  NlpTechSlot slot = znlptechslot(s);
  // The lookup gives null for NLP_TS_NONE too, so that slot is tested first to tell a code that
  // runs nothing from a missing routine.
  return slot == NLP_TS_NONE || znlptechroutine(slot) != nullptr;
}

const NlpConRoutines& znlpconroutines() { return kConstraints; }

bool znlpconready(const NlpState& s) {
  if (s.hasBounds == 0 && s.hasLinear == 0 && s.hasNonlinear == 0) return true;
  const NlpConRoutines& c = znlpconroutines();
  if (c.conviol == nullptr || c.projgrad == nullptr) return false;
  if (s.conForm != 0 && c.actpart == nullptr) return false;
  if ((s.hasBounds != 0 || s.hasLinear != 0) && c.feasible == nullptr) return false;
  // The Newton-Raphson technique updates the active set after each step.
  if (s.technique == TECH_NEWRAP && (s.hasBounds != 0 || s.hasLinear != 0) &&
      (c.actpart == nullptr || c.actblock == nullptr || c.actupdate == nullptr)) {
    return false;
  }
  return s.hasNonlinear == 0 || c.nlceval != nullptr;
}

const NlpPostSteps& znlppoststeps() {
  // Static storage keeps the returned reference valid after the call.
  static constexpr NlpPostSteps kPost = {&znlppostopt, &znlppostopt2};
  return kPost;
}
