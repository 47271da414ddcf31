// The call drivers: each turns one CALL into the optimizer's records, from
// the arguments through the options, the constraints, the module frames,
// the callbacks and the work arrays. The steps that need routines not in
// this system yet (the Hessian storage and the optimizer's techniques) end
// the call there with one message naming them; such a call makes no
// outputs.
#include "nlp/calls/nlpdrivers.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpargs.h"
#include "nlp/calls/nlpcall.h"
#include "nlp/calls/nlpconstraints.h"
#include "nlp/calls/nlpcore.h"
#include "nlp/calls/nlpframes.h"
#include "nlp/calls/nlpmessages.h"
#include "nlp/calls/nlpoptions.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/calls/nlpwork.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/constraints/znlpfeasible.h"
#include "nlp/hessian/znlpqnupd.h"
#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/run/nlprun.h"
#include "nlp/run/nlptechnique.h"
#include "nlp/support/zvecfill.h"
#include "protocol/corestate.h"
#include "protocol/modulecall.h"
#include "protocol/rc.h"
#include "support/zattn.h"

namespace {

constexpr int32_t kNoRoot = 100;  // the host gave no object root

const char* techniqueName(int32_t technique) {
  // Both quasi-Newton codes share one name, since znlpdrvgrad switches between them internally.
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

// The end of a call at a step whose routine is not built: one message, no
// outputs.
int32_t stopAt(NlpCall& call, const char* what, int32_t msg = NLP_MSG179_NOSTEP) {
  // The message goes out before finish releases the call; a failed close of the output manager
  // still replaces the return code.
  hkMessage(NLP_GROUP_OWN, msg, what, static_cast<const char*>(call.problem.callName));
  return call.finish(RC_MSGISSUED);
}

// What every driver presets once the arguments are parsed.
void preset(NlpCall& call, int32_t technique, int32_t secondOrder) {
  NlpState& s = call.state;
  s.n = call.problem.n;
  // The cast relies on n being at most 65535, whose packed length is 2147450880; 65536 would give
  // 2147516416 and pass INT32_MAX.
  s.nPacked = static_cast<int32_t>(znlppackedlen(s.n));
  // One objective function. The least-squares driver takes m from the options later and copies it
  // to mCopy again.
  s.m = s.mCopy = 1;
  s.technique = technique;
  s.secondOrderKind = secondOrder;
  // Missing marks these as not set; the drivers that need 0 instead overwrite them before they
  // read the options.
  s.par10 = zmissdot();
  s.par7 = zmissdot();
  s.postStep = zmissdot();
  s.fPrev = zmissdot();
  s.stepLimit = 1e20;
  s.maxTime = NLP_NO_BOUND;
  s.cbIter = &znlpcbiter;
}

// opt[9] of a call that takes no Hessian module.
void noTriplets(NlpCall& call) {
  // A nonzero count is reported and dropped, and the call goes on.
  if (call.problem.nTriplets != 0) {
    hkMessage(NLP_GROUP, NLP_MSG_HESSNNZ, static_cast<const char*>(call.problem.callName));
    call.problem.nTriplets = 0;
  }
}

// The nonlinear counts against the constraint module: RC_OK or RC_BADSHAPE.
int32_t checkNonlinear(NlpCall& call) {
  NlpState& s = call.state;
  const char* name = call.problem.callName;
  // Negative counts would size the constraint arrays negatively.
  if (s.nNonlinear < 0 || s.nNonlinearEq < 0) {
    hkMessage(NLP_GROUP, NLP_MSG_NNLCEQ, name);
    return RC_BADSHAPE;
  }
  // Dropping the count here, before the comparison below, matters: 3 constraints with no
  // equalities continue without nonlinear constraints, while 3 with 1 equality become 0 against 1
  // and are refused.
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

// Frames of the given kinds, in order; 0 or the first failure's code.
int32_t frames(NlpCall& call, std::initializer_list<int32_t> kinds) {
  for (int32_t kind : kinds) {
    // Frames made before a failure stay in the problem record, where the call's release frees
    // them.
    int32_t rc = znlpmodframe(&call.state, kind);
    if (rc != 0) return rc;
  }
  return 0;
}

// x0 into x: a non-finite element starts at 0.
void copyStart(NlpCall& call) {
  NlpState& s = call.state;
  const double* x0 = call.problem.x0Data;
  // A null x0 gives a start of zeros. x needs its storage by now, so the drivers come here after
  // znlpwork.
  for (int32_t j = 0; j < s.n; ++j) s.x[j] = x0 != nullptr && std::isfinite(x0[j]) ? x0[j] : 0.0;
}

// The blc rows into the state.
bool constraintRows(NlpCall& call, int32_t form) {
  // The form must fit the one given to znlpconsetup, whose counts sized the arrays filled here.
  // Without blc rows those counts stand as they are.
  if (call.problem.blcRows > 0) znlpblcsetup(&call.state, form);
  return true;
}

// How a driver calls the optimizer: its first run's flags and derivative
// arguments.
enum OptForm { OPT_FORM_NMS, OPT_FORM_GRADIENT, OPT_FORM_NEWTON, OPT_FORM_LSQ };

// One flag set by a user module during the prepare pass is enough to skip the run pass.
bool moduleError(const NlpProblem& p) {
  return p.funErr || p.grdErr || p.hesErr || p.lsqGrdErr || p.lsqHesErr || p.lsqJacErr || p.nlcErr || p.jacnlcErr ||
         p.iterErr;
}

// The common end of the set-up: the constraint rows, then the optimizer
// twice (prepare, run) and the outputs rc and xr. A technique or constraint
// routine that is not in this system ends the call before the optimizer.
int32_t runOptimizer(NlpCall& call, int32_t blcForm, OptForm form) {
  NlpState& s = call.state;
  NlpProblem& p = call.problem;
  if (!constraintRows(call, blcForm)) return stopAt(call, "linear dependence check");
  if (!znlptechready(s)) return stopAt(call, techniqueName(s.technique), NLP_MSG179_NOTECH);
  if (!znlpconready(s)) return stopAt(call, "constraint handling");
  // The step-length method and the quasi-Newton update that the options chose.
  s.lineSearchFn = znlplsinstall(s.lineSearch);
  // Installed this late because znlpdrvgrad may have renumbered s.update after the options were
  // read.
  s.updateFn = znlpqnupdinstall(s.update);
  const int32_t print = s.printLevel > 2.0 ? 1 : 0;
  const int32_t grd = p.grdGiven != 0 ? 1 : 0;
  const int32_t jac = p.jacnlcGiven != 0 ? 1 : 0;
  int32_t rc = 0;
  // The prepare pass. The last two arguments tell which derivative modules the user gave; least
  // squares marks its Jacobian module with 2. At print level 5 with that module the call is (1, 3,
  // 2, 0).
  switch (form) {
    case OPT_FORM_NMS: rc = znlpoptimize(&s, 1, print, 0, 0); break;
    case OPT_FORM_GRADIENT: rc = znlpoptimize(&s, 1, print, grd, jac); break;
    case OPT_FORM_NEWTON: rc = znlpoptimize(&s, 1, print, grd, 0); break;
    case OPT_FORM_LSQ: rc = znlpoptimize(&s, 1, s.printLevel > 4.0 ? 3 : print, grd != 0 ? 2 : 0, 0); break;
  }
  if (!moduleError(p) && rc >= 0) {
    // The point the technique starts from, for the report of a failed restart.
    if (auto* x0 = static_cast<double*>(call.alloc(8 * static_cast<int64_t>(s.n)))) {
      std::memcpy(x0, s.x, 8 * static_cast<size_t>(s.n));
      p.startX = x0;
    }
    rc = znlpoptimize(&s, 2, form == OPT_FORM_LSQ && s.printLevel > 4.0 ? 2 : 0, 0, 0);
  }
  // After an attention stop neither output is made.
  if (zattnstop(0)) return call.finish(RC_NOREPORT);
  znlpmisswarn(&s, rc);
  // A negative optimizer code is still a completed call: it reaches the user through this first
  // result while the call returns RC_OK. Both results are filled before finish frees x.
  if (double* out = nlpcore::resnum(1, 1, 1)) *out = rc;
  if (double* out = nlpcore::resnum(2, 1, s.n)) std::memcpy(out, s.x, 8 * static_cast<size_t>(s.n));
  return call.finish(RC_OK);
}

}  // namespace

// Packs the differencing choices into decimal places: units for the gradient, thousands for the
// Hessian, ten-thousands for the constraint Jacobian. The digits depend on whether d is 0.
int32_t znlpfdflags(int32_t family, int32_t d, bool grd, bool nlcNoJac, bool wantHessian, bool hes) {
  const bool fwd = d == 0;
  switch (family) {
    case NLP_FD_GRADIENT: {
      int32_t fd = grd ? 0 : (fwd ? 1 : 2);
      if (nlcNoJac) fd += fwd ? 10000 : 20000;
      // With d 0, no gradient, no constraint Jacobian and a wanted Hessian, the sum is 1 + 10000 +
      // 1000 = 11001. A given gradient moves the Hessian digit to 3 or 4.
      if (wantHessian && !hes) fd += grd ? (fwd ? 3000 : 4000) : (fwd ? 1000 : 2000);
      return fd;
    }
    case NLP_FD_VMCWD: {
      int32_t fd = grd ? 0 : (fwd ? 1 : 2);
      if (nlcNoJac) fd += fwd ? 10000 : 20000;
      return fd;
    }
    case NLP_FD_NEWTON:
      // Without a gradient module the Hessian flag is not looked at; znlpdrvnewton has cleared it
      // by then.
      if (!grd) return fwd ? 1001 : 2002;
      return hes ? 0 : (fwd ? 3000 : 4000);
    case NLP_FD_LSQ: return grd ? 0 : (fwd ? 111 : 222);
    default: return 0;
  }
}

// Serves three calls: form 1 is NLPQN, 3 is NLPDD and 0 is NLPCG. The layout for form 1 alone
// accepts constraint modules.
int32_t znlpdrvgrad(ValueDesc** args, int32_t nargs, int32_t form) {
  NlpCall call(args, form == 1 ? "NLPQN" : form == 3 ? "NLPDD" : "NLPCG");
  if (!call.openManager()) return call.finish(kNoRoot);
  NlpProblem& p = call.problem;
  NlpState& s = call.state;
  znlpitersym(&p);
  int32_t rc = znlpparseargs(&p, args, nargs, NLP_FAMILY_GENERAL, form == 1 ? NLP_LAYOUT_QN : NLP_LAYOUT_GRD);
  if (rc != RC_OK) return call.finish(rc);
  preset(call, form == 0 ? TECH_CONGRA : form == 1 ? TECH_QUANEW10 : form == 3 ? TECH_DBLDOG : TECH_NONE, 1);
  znlpsetopt(&s, 1);
  // fdFlags enters as the option and leaves as the packed code, so this must run once, after
  // znlpsetopt. A second pass would read a code of 1 as a nonzero option and turn it into 2.
  s.fdFlags = znlpfdflags(NLP_FD_GRADIENT, s.fdFlags, p.grdGiven != 0, p.nlcGiven != 0 && p.jacnlcGiven == 0,
                          s.wantHessian != 0, p.hesGiven != 0);
  if (s.technique != TECH_DBLDOG) s.scaling = 0;
  noTriplets(call);
  if ((rc = checkNonlinear(call)) != RC_OK) return call.finish(rc);
  int32_t nnz = 0;
  if (znlpconsetup(&s, p.nlcGiven != 0 ? 2 : 0, &nnz) != 0) return call.finish(RC_BADSHAPE);
  if (s.hasLinear != 0 || s.hasNonlinear != 0) s.conForm = 1;
  if (s.technique == TECH_QUANEW10) {
    // The technique is chosen from the update number before the next line renumbers it. Update 3
    // without nonlinear constraints stays QUANEW10 and becomes 1; in the reverse order that 1
    // would select QUANEW.
    if (s.hasNonlinear != 0 || s.update == 1 || s.update == 2) s.technique = TECH_QUANEW;
    if (s.update == 3 || s.update == 4) s.update -= 2;
  } else if (s.technique == TECH_DBLDOG && (s.update == 3 || s.update == 4)) {
    s.update = 1;
  }
  int32_t g = s.technique == TECH_CONGRA ? 1 : 2;
  znlpsetpar(&s, g);
  znlpsettc(&s, g);
  if ((rc = frames(call, {NLPMOD_FUN, NLPMOD_GRD, NLPMOD_ITER, NLPMOD_NLC})) != 0) return call.finish(rc);
  // Nonlinear constraints have forced QUANEW above, so the other techniques need no frame for the
  // constraint Jacobian.
  if (s.technique == TECH_QUANEW && (rc = znlpmodframe(&s, NLPMOD_JACNLC)) != 0) return call.finish(rc);
  s.cbFun = &znlpcbfun;
  s.cbGrd = &znlpcbgrd;
  if (s.technique != TECH_CONGRA && s.wantHessian != 0) s.cbHes = &znlpcbhes;
  s.cbNlc = &znlpcbnlc;
  s.cbJacNlc = &znlpcbjacnlc;
  s.cbConRow = &znlpcblinrow;
  if (znlpwork(call, NLP_WORK_GRADIENT, nnz) != 0) return call.finish(RC_NOMEM);
  copyStart(call);
  if (s.technique == TECH_DBLDOG) zvecfill(1.0, s.scaleVec, s.n);
  // Form 2 makes znlpblcsetup count fixed parameters among the constraints.
  return runOptimizer(call, s.hasNonlinear != 0 ? 2 : 0, OPT_FORM_GRADIENT);
}

// Form 0 is NLPTR, 1 is NLPNRA and 2 is NLPNRR; they differ in name and technique and share the
// set-up.
int32_t znlpdrvnewton(ValueDesc** args, int32_t nargs, int32_t form) {
  NlpCall call(args, form == 0 ? "NLPTR" : form == 1 ? "NLPNRA" : "NLPNRR");
  NlpProblem& p = call.problem;
  NlpState& s = call.state;
  znlpitersym(&p);
  if (!call.openManager()) return call.finish(kNoRoot);
  const char* name = p.callName;
  int32_t rc = znlpparseargs(&p, args, nargs, NLP_FAMILY_NEWTON, NLP_LAYOUT_NEWTON);
  if (rc != RC_OK) return call.finish(rc);
  // A Hessian module is dropped when there is no gradient module. This comes before znlpfdflags,
  // so the differencing code covers both derivatives.
  if (p.hesGiven != 0 && p.grdGiven == 0) {
    hkMessage(NLP_GROUP, NLP_MSG_HESNOGRD, name);
    p.hesGiven = 0;
  }
  preset(call, form == 0 ? TECH_TRUREG : form == 1 ? TECH_NEWRAP : form == 2 ? TECH_NRRIDG : TECH_NONE, 4);
  znlpsetopt(&s, 1);
  s.fdFlags = znlpfdflags(NLP_FD_NEWTON, s.fdFlags, p.grdGiven != 0, false, true, p.hesGiven != 0);
  // A triplet count has a meaning only with a Hessian module. When it is cleared, the Hessian
  // keeps the packed form set below.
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
  if ((rc = frames(call, {NLPMOD_FUN, NLPMOD_GRD, NLPMOD_HES, NLPMOD_ITER})) != 0) return call.finish(rc);
  s.cbFun = &znlpcbfun;
  s.cbGrd = &znlpcbgrd;
  s.cbHes = &znlpcbhes;
  s.cbConRow = &znlpcblinrow;
  s.hessKind = HESS_PACKED;
  if (znlpwork(call, NLP_WORK_NEWTON, nnz) != 0) return call.finish(RC_NOMEM);
  copyStart(call);
  zvecfill(1.0, s.scaleVec, s.n);
  // A positive count needs the triplet set-up on top of the work arrays, and its failure ends the
  // call with its own code.
  if (p.nTriplets > 0) {
    rc = znlphessfile(call);
    if (rc != 0) return call.finish(rc);
  }
  return runOptimizer(call, 0, OPT_FORM_NEWTON);
}

int32_t znlpdrvlsq(ValueDesc** args, int32_t nargs, int32_t form) {
  NlpCall call(args, form == 1 ? "NLPLM" : "NLPHQN");
  if (!call.openManager()) return call.finish(kNoRoot);
  NlpProblem& p = call.problem;
  NlpState& s = call.state;
  int32_t rc = znlpparseargs(&p, args, nargs, NLP_FAMILY_LSQ, NLP_LAYOUT_LSQ);
  if (rc != RC_OK) return call.finish(rc);
  // Opened once the arguments are accepted; the call's release closes it on every exit.
  znlpwfopen(&s.rowFile);
  preset(call, form == 1 ? TECH_LEVMAR : form == 2 ? TECH_HYQUAN : TECH_NONE, 3);
  s.lsqFlag = 1;
  // Replaces the missing value from preset, so it has to follow that call.
  s.par7 = 0.0;
  znlpsetopt(&s, 2);
  s.mCopy = s.m;
  // The options have supplied m by now. It is the length of the function vector, so zero or less
  // is refused before anything is sized from it.
  if (s.m <= 0) {
    hkMessage(NLP_GROUP, NLP_MSG_NFUNC, static_cast<const char*>(p.callName));
    return call.finish(RC_BADSHAPE);
  }
  // In this layout grdGiven stands for the Jacobian module.
  s.fdFlags = znlpfdflags(NLP_FD_LSQ, s.fdFlags, p.grdGiven != 0, false, false, false);
  noTriplets(call);
  int32_t nnz = 0;
  if (znlpconsetup(&s, 0, &nnz) != 0) return call.finish(RC_BADSHAPE);
  if (s.hasLinear != 0) s.conForm = 1;
  znlpsetpar(&s, 3);
  znlpsettc(&s, 2);
  if ((rc = frames(call, {NLPMOD_FUN, NLPMOD_JAC, NLPMOD_ITER})) != 0) return call.finish(rc);
  s.cbFun = &znlpcbfun;
  // No frame exists for a gradient or Hessian module here, so both callbacks are the least-squares
  // versions.
  s.cbGrd = &znlpcblsqgrd;
  s.cbJac = &znlpcblsqjac;
  s.cbHes = &znlpcblsqhes;
  s.cbConRow = &znlpcblinrow;
  if (znlpwork(call, NLP_WORK_LSQ, nnz) != 0) return call.finish(RC_NOMEM);
  copyStart(call);
  if (s.technique == TECH_LEVMAR) zvecfill(1.0, s.scaleVec, s.n);
  return runOptimizer(call, 0, OPT_FORM_LSQ);
}

int32_t znlpnms(ValueDesc** args, int32_t* nargs) {
  NlpCall call(args, "NLPNMS");
  if (!call.openManager()) return call.finish(kNoRoot);
  NlpProblem& p = call.problem;
  NlpState& s = call.state;
  int32_t rc = znlpparseargs(&p, args, *nargs, NLP_FAMILY_QUADNMS, NLP_LAYOUT_NMS);
  if (rc != RC_OK) return call.finish(rc);
  preset(call, TECH_NMSIMP, 1);
  s.par10 = 0.0;
  s.par7 = 0.0;
  znlpsetopt(&s, 0);
  // The simplex uses no derivatives, so whatever the options left in the differencing fields is
  // cleared.
  s.fdFlags = 0;
  s.fdIntervalMode = 0;
  noTriplets(call);
  if ((rc = checkNonlinear(call)) != RC_OK) return call.finish(rc);
  int32_t nnz = 0;
  // Form 1 counts an equality twice: 3 nonlinear constraints with 1 equality enter the total as 4.
  // The same form goes to runOptimizer below.
  if (znlpconsetup(&s, 1, &nnz) != 0) return call.finish(RC_BADSHAPE);
  s.conForm = 0;
  znlpsetpar(&s, 0);
  znlpsettc(&s, 0);
  if ((rc = frames(call, {NLPMOD_FUN, NLPMOD_ITER, NLPMOD_NLC})) != 0) return call.finish(rc);
  s.cbFun = &znlpcbfun;
  s.cbNlc = &znlpcbnlc;
  s.cbConRow = &znlpcblinrow;
  if (znlpwork(call, NLP_WORK_NMS, nnz) != 0) return call.finish(RC_NOMEM);
  copyStart(call);
  return runOptimizer(call, 1, OPT_FORM_NMS);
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
  s.fdFlags = znlpfdflags(NLP_FD_VMCWD, s.fdFlags, p.grdGiven != 0, p.nlcGiven != 0 && p.jacnlcGiven == 0, false,
                          false);
  s.scaling = 0;
  noTriplets(call);
  if ((rc = checkNonlinear(call)) != RC_OK) return call.finish(rc);
  int32_t nnz = 0;
  // Form 2 and conForm 1 apply here even without nonlinear constraints, unlike in znlpdrvgrad.
  if (znlpconsetup(&s, 2, &nnz) != 0) return call.finish(RC_BADSHAPE);
  s.conForm = 1;
  znlpsetpar(&s, 2);
  znlpsettc(&s, 2);
  if ((rc = frames(call, {NLPMOD_FUN, NLPMOD_GRD, NLPMOD_ITER, NLPMOD_NLC, NLPMOD_JACNLC})) != 0) {
    return call.finish(rc);
  }
  s.cbFun = &znlpcbfun;
  s.cbGrd = &znlpcbgrd;
  s.cbNlc = &znlpcbnlc;
  s.cbJacNlc = &znlpcbjacnlc;
  s.cbConRow = &znlpcblinrow;
  if (znlpwork(call, NLP_WORK_VMCWD, nnz) != 0) return call.finish(RC_NOMEM);
  copyStart(call);
  return runOptimizer(call, 2, OPT_FORM_GRADIENT);
}

int32_t znlpqua(ValueDesc** args, int32_t* nargs) {
  NlpCall call(args, "NLPQUA");
  if (!call.openManager()) return call.finish(kNoRoot);
  NlpProblem& p = call.problem;
  NlpState& s = call.state;
  int32_t rc = znlpparseargs(&p, args, *nargs, NLP_FAMILY_QUADNMS, NLP_LAYOUT_QUA);
  if (rc != RC_OK) return call.finish(rc);
  preset(call, TECH_QUADAS, 4);
  // The optional linear vector selects the form of the quadratic objective.
  s.quaForm = p.linGiven != 0 ? 2 : 1;
  s.quaLinear = p.linGiven != 0 ? 1 : 0;
  znlpsetopt(&s, 1);
  s.fdIntervalMode = 0;
  znlpsetpar(&s, 5);
  znlpsettc(&s, 2);
  // The objective comes from the matrix argument, so the iteration module is the one user module
  // that needs a frame.
  if ((rc = frames(call, {NLPMOD_ITER})) != 0) return call.finish(rc);
  s.cbFun = &znlpcbquaf;
  s.cbGrd = &znlpcbquag;
  s.cbConRow = &znlpcblinrow;
  znlpwfopen(&s.hessFile);
  // znlpquarun carries out the remaining steps; its code passes through finish, which also closes
  // the Hessian file.
  return call.finish(znlpquarun(call));
}

int32_t znlpfea(ValueDesc** args, int32_t* nargs) {
  NlpCall call(args, "NLPFEA");
  if (!call.openManager()) return call.finish(kNoRoot);
  NlpProblem& p = call.problem;
  NlpState& s = call.state;
  int32_t rc = znlpfeaargs(p, args, *nargs);
  if (rc != RC_OK) return call.finish(rc);
  // preset is not used here: fields not set in this driver or by its helpers keep the zeros of the
  // new record.
  s.n = p.n;
  s.nPacked = static_cast<int32_t>(znlppackedlen(s.n));
  s.m = s.mCopy = 1;
  s.fdIntervalMode = 0;
  int32_t nnz = 0;
  if (znlpconsetup(&s, 0, &nnz) != 0) return call.finish(RC_BADSHAPE);
  if (s.hasLinear != 0) s.conForm = 1;
  znlpfeapar(s, p);
  s.cbConRow = &znlpcblinrow;
  if (znlpwork(call, NLP_WORK_FEA, nnz) != 0) return call.finish(RC_NOMEM);
  copyStart(call);
  constraintRows(call, 0);
  // Keeps a copy of the start, because znlpfeasible works on x itself.
  std::memcpy(s.pointWork3, s.x, 8 * static_cast<size_t>(s.n));
  const int32_t found = znlpfeasible(&s, 2);
  if (found > 0) {
    hkMessage(NLP_GROUP, NLP_MSG_FEASMOVED, static_cast<const char*>(p.callName));
    // A point accepted only at a loosened tolerance says which.
    if (found == 3) hkMessage(NLP_GROUP_OWN, NLP_MSG179_RELAXED, znlpfeastol(&s, s.relaxCount));
  } else if (found < 0) {
    // With no feasible point the result is a row of missing values, and the call still returns
    // RC_OK.
    zvecfill(zmissdot(), s.x, s.n);
    hkMessage(NLP_GROUP, NLP_MSG_INFEASIBLE, static_cast<const char*>(p.callName));
  }
  if (zattnstop(0)) return call.finish(RC_NOREPORT);
  if (double* out = nlpcore::resnum(1, 1, s.n)) std::memcpy(out, s.x, 8 * static_cast<size_t>(s.n));
  return call.finish(RC_OK);
}
