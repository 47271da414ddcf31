// The call drivers: each turns one CALL into the optimizer's records, from
// the arguments through the options and the constraint counts. The
// techniques are not in this system yet: after its settings each call ends
// with one message naming the technique, and makes no outputs.
#include "nlp/calls/nlpdrivers.h"

#include "host/hksupervisor.h"
#include "nlp/calls/nlpargs.h"
#include "nlp/calls/nlpcall.h"
#include "nlp/calls/nlpconstraints.h"
#include "nlp/calls/nlpmessages.h"
#include "nlp/calls/nlpoptions.h"
#include "protocol/rc.h"

namespace {

constexpr int32_t kNoRoot = 100;  // the host gave no object root

const char* techniqueName(int32_t technique) {
  switch (technique) {
    case TECH_TRUREG: return "TRUREG";
    case TECH_NEWRAP: return "NEWRAP";
    case TECH_NRRIDG: return "NRRIDG";
    case TECH_LEVMAR: return "LEVMAR";
    case TECH_DBLDOG: return "DBLDOG";
    case TECH_QUANEW10:
    case TECH_QUANEW: return "QUANEW";
    case TECH_HYQUAN: return "HYQUAN";
    case TECH_CONGRA: return "CONGRA";
    case TECH_NMSIMP: return "NMSIMP";
    case TECH_QUADAS: return "QUADAS";
    case TECH_VMCWD: return "VMCWD";
    default: return "NONE";
  }
}

// The end of a call whose technique is not built: one message, no outputs.
int32_t notAvailable(NlpCall& call, const char* technique) {
  hkMessage(NLP_GROUP_OWN, NLP_MSG179_NOTECH, technique, static_cast<const char*>(call.problem.callName));
  return call.finish(RC_MSGISSUED);
}

// What every driver presets once the arguments are parsed.
void preset(NlpCall& call, int32_t technique, int32_t secondOrder) {
  NlpState& s = call.state;
  s.n = call.problem.n;
  s.nPacked = static_cast<int32_t>(znlppackedlen(s.n));
  s.m = s.mCopy = 1;
  s.technique = technique;
  s.secondOrderKind = secondOrder;
  s.par10 = zmissdot();
  s.par7 = zmissdot();
  s.postStep = zmissdot();
  s.fPrev = zmissdot();
  s.stepLimit = 1e20;
  s.maxTime = NLP_NO_BOUND;
}

// The difference choice of opt[8] (forward when 0) as a digit of fdFlags.
int32_t fdDigit(const NlpState& s, int32_t forward, int32_t central) {
  return s.fdFlags == 0 ? forward : central;
}

// opt[9] of a call that takes no Hessian module.
void noTriplets(NlpCall& call) {
  if (call.problem.nTriplets != 0) {
    hkMessage(NLP_GROUP, NLP_MSG_HESSNNZ, static_cast<const char*>(call.problem.callName));
    call.problem.nTriplets = 0;
  }
}

// The nonlinear counts against the constraint module: RC_OK or RC_BADSHAPE.
int32_t checkNonlinear(NlpCall& call) {
  NlpState& s = call.state;
  const char* name = call.problem.callName;
  if (s.nNonlinear > 0 && call.problem.nlcGiven == 0) {
    hkMessage(NLP_GROUP, NLP_MSG_NNLCNOMOD, name, s.nNonlinear);
    s.nNonlinear = 0;
  }
  if (s.nNonlinear < s.nNonlinearEq) {
    hkMessage(NLP_GROUP, NLP_MSG_NNLCEQ, name);
    return RC_BADSHAPE;
  }
  return RC_OK;
}

}  // namespace

int32_t znlpdrvgrad(ValueDesc** args, int32_t nargs, int32_t form) {
  NlpCall call(args, form == 1 ? "NLPQN" : form == 3 ? "NLPDD" : "NLPCG");
  if (!call.openManager()) return call.finish(kNoRoot);
  NlpProblem& p = call.problem;
  NlpState& s = call.state;
  int32_t rc = znlpparseargs(&p, args, nargs, NLP_FAMILY_GENERAL, form == 1 ? NLP_LAYOUT_QN : NLP_LAYOUT_GRD);
  if (rc != RC_OK) return call.finish(rc);
  preset(call, form == 0 ? TECH_CONGRA : form == 1 ? TECH_QUANEW10 : form == 3 ? TECH_DBLDOG : TECH_NONE, 1);
  znlpsetopt(&s, 1);
  int32_t fd = p.grdGiven != 0 ? 0 : fdDigit(s, 1, 2);
  if (p.nlcGiven != 0 && p.jacnlcGiven == 0) fd += fdDigit(s, 10000, 20000);
  if (s.wantHessian != 0 && p.hesGiven == 0) {
    fd += p.grdGiven == 0 ? fdDigit(s, 1000, 2000) : fdDigit(s, 3000, 4000);
  }
  s.fdFlags = fd;
  if (s.technique != TECH_DBLDOG) s.scaling = 0;
  noTriplets(call);
  if ((rc = checkNonlinear(call)) != RC_OK) return call.finish(rc);
  int32_t nnz = 0;
  if (znlpconsetup(&s, p.nlcGiven != 0 ? 2 : 0, &nnz) != 0) return call.finish(RC_BADSHAPE);
  if (s.hasLinear != 0 || s.hasNonlinear != 0) s.conForm = 1;
  if (s.technique == TECH_QUANEW10) {
    if (s.hasNonlinear != 0 || s.update == 1 || s.update == 2) s.technique = TECH_QUANEW;
    if (s.update == 3 || s.update == 4) s.update -= 2;
  } else if (s.technique == TECH_DBLDOG && (s.update == 3 || s.update == 4)) {
    s.update = 1;
  }
  int32_t g = s.technique == TECH_CONGRA ? 1 : 2;
  znlpsetpar(&s, g);
  znlpsettc(&s, g);
  return notAvailable(call, techniqueName(s.technique));
}

int32_t znlpdrvnewton(ValueDesc** args, int32_t nargs, int32_t form) {
  NlpCall call(args, form == 0 ? "NLPTR" : form == 1 ? "NLPNRA" : "NLPNRR");
  if (!call.openManager()) return call.finish(kNoRoot);
  NlpProblem& p = call.problem;
  NlpState& s = call.state;
  const char* name = p.callName;
  int32_t rc = znlpparseargs(&p, args, nargs, NLP_FAMILY_NEWTON, NLP_LAYOUT_NEWTON);
  if (rc != RC_OK) return call.finish(rc);
  if (p.hesGiven != 0 && p.grdGiven == 0) {
    hkMessage(NLP_GROUP, NLP_MSG_HESNOGRD, name);
    p.hesGiven = 0;
  }
  preset(call, form == 0 ? TECH_TRUREG : form == 1 ? TECH_NEWRAP : form == 2 ? TECH_NRRIDG : TECH_NONE, 4);
  znlpsetopt(&s, 1);
  s.fdFlags = p.grdGiven == 0 ? fdDigit(s, 1, 2) + fdDigit(s, 1000, 2000)
                              : (p.hesGiven != 0 ? 0 : fdDigit(s, 3000, 4000));
  if ((p.nTriplets != 0 && p.hesGiven == 0) || p.nTriplets < 0) {
    hkMessage(NLP_GROUP, NLP_MSG_HESSNNZ, name);
    p.nTriplets = 0;
  }
  if (p.nTriplets >= 2147483647) {
    hkMessage(NLP_GROUP, NLP_MSG_HESSNNZBIG, name);
    return call.finish(RC_BADSHAPE);
  }
  int32_t nnz = 0;
  if (znlpconsetup(&s, 0, &nnz) != 0) return call.finish(RC_BADSHAPE);
  if (s.hasLinear != 0) s.conForm = 1;
  znlpsetpar(&s, 4);
  znlpsettc(&s, 2);
  return notAvailable(call, techniqueName(s.technique));
}

int32_t znlpdrvlsq(ValueDesc** args, int32_t nargs, int32_t form) {
  NlpCall call(args, form == 1 ? "NLPLM" : "NLPHQN");
  if (!call.openManager()) return call.finish(kNoRoot);
  NlpProblem& p = call.problem;
  NlpState& s = call.state;
  int32_t rc = znlpparseargs(&p, args, nargs, NLP_FAMILY_LSQ, NLP_LAYOUT_LSQ);
  if (rc != RC_OK) return call.finish(rc);
  preset(call, form == 1 ? TECH_LEVMAR : form == 2 ? TECH_HYQUAN : TECH_NONE, 3);
  s.lsqFlag = 1;
  znlpsetopt(&s, 2);
  s.mCopy = s.m;
  if (s.m <= 0) {
    hkMessage(NLP_GROUP, NLP_MSG_NFUNC, static_cast<const char*>(p.callName));
    return call.finish(RC_BADSHAPE);
  }
  s.fdFlags = p.grdGiven != 0 ? 0 : fdDigit(s, 111, 222);
  noTriplets(call);
  int32_t nnz = 0;
  if (znlpconsetup(&s, 0, &nnz) != 0) return call.finish(RC_BADSHAPE);
  if (s.hasLinear != 0) s.conForm = 1;
  znlpsetpar(&s, 3);
  znlpsettc(&s, 2);
  return notAvailable(call, techniqueName(s.technique));
}

int32_t znlpnms(ValueDesc** args, int32_t* nargs) {
  NlpCall call(args, "NLPNMS");
  if (!call.openManager()) return call.finish(kNoRoot);
  NlpProblem& p = call.problem;
  NlpState& s = call.state;
  int32_t rc = znlpparseargs(&p, args, *nargs, NLP_FAMILY_QUADNMS, NLP_LAYOUT_NMS);
  if (rc != RC_OK) return call.finish(rc);
  preset(call, TECH_NMSIMP, 1);
  znlpsetopt(&s, 0);
  s.fdFlags = 0;
  s.fdIntervalMode = 0;
  noTriplets(call);
  if ((rc = checkNonlinear(call)) != RC_OK) return call.finish(rc);
  int32_t nnz = 0;
  if (znlpconsetup(&s, 1, &nnz) != 0) return call.finish(RC_BADSHAPE);
  s.conForm = 0;
  znlpsetpar(&s, 0);
  znlpsettc(&s, 0);
  return notAvailable(call, techniqueName(s.technique));
}

int32_t znlpvmc(ValueDesc** args, int32_t* nargs) {
  NlpCall call(args, "NLPVMC");
  if (!call.openManager()) return call.finish(kNoRoot);
  NlpProblem& p = call.problem;
  NlpState& s = call.state;
  int32_t rc = znlpparseargs(&p, args, *nargs, NLP_FAMILY_GENERAL, NLP_LAYOUT_QN);
  if (rc != RC_OK) return call.finish(rc);
  preset(call, TECH_VMCWD, 1);
  znlpsetopt(&s, 1);
  int32_t fd = p.grdGiven != 0 ? 0 : fdDigit(s, 1, 2);
  if (p.nlcGiven != 0 && p.jacnlcGiven == 0) fd += fdDigit(s, 10000, 20000);
  s.fdFlags = fd;
  s.scaling = 0;
  noTriplets(call);
  if ((rc = checkNonlinear(call)) != RC_OK) return call.finish(rc);
  int32_t nnz = 0;
  if (znlpconsetup(&s, 2, &nnz) != 0) return call.finish(RC_BADSHAPE);
  s.conForm = 1;
  znlpsetpar(&s, 2);
  znlpsettc(&s, 2);
  return notAvailable(call, techniqueName(s.technique));
}

int32_t znlpqua(ValueDesc** args, int32_t* nargs) {
  NlpCall call(args, "NLPQUA");
  if (!call.openManager()) return call.finish(kNoRoot);
  NlpProblem& p = call.problem;
  NlpState& s = call.state;
  int32_t rc = znlpparseargs(&p, args, *nargs, NLP_FAMILY_QUADNMS, NLP_LAYOUT_QUA);
  if (rc != RC_OK) return call.finish(rc);
  preset(call, TECH_QUADAS, 4);
  s.quaForm = p.linGiven != 0 ? 2 : 1;
  s.quaLinear = p.linGiven != 0 ? 1 : 0;
  znlpsetopt(&s, 1);
  s.fdIntervalMode = 0;
  znlpsetpar(&s, 5);
  znlpsettc(&s, 2);
  int32_t nnz = 0;
  if (znlpconsetup(&s, 0, &nnz) != 0) return call.finish(RC_BADSHAPE);
  if (s.hasLinear != 0) s.conForm = 1;
  return notAvailable(call, techniqueName(s.technique));
}

// NLPFDD and NLPFEA have drivers of their own, which are not built yet.
int32_t znlpfdd(ValueDesc**, int32_t*) {
  hkMessage(NLP_GROUP_OWN, NLP_MSG179_NOTECH, "finite differences", "NLPFDD  ");
  return RC_MSGISSUED;
}

int32_t znlpfea(ValueDesc**, int32_t*) {
  hkMessage(NLP_GROUP_OWN, NLP_MSG179_NOTECH, "feasible point", "NLPFEA  ");
  return RC_MSGISSUED;
}
