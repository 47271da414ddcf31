#include "nlp/calls/nlpframes.h"
#include "nlp/run/nlprun.h"

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>

#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "nlp/calls/nlpcore.h"
#include "nlp/calls/nlpfdiff.h"
#include "nlp/calls/nlpmessages.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/support/zvecblas.h"
#include "protocol/corestate.h"
#include "protocol/modulecall.h"
#include "protocol/value.h"
#include "support/zattn.h"
#include "support/zconvert.h"

namespace {

constexpr int16_t kRunFrame = 305;  // pending message: run the active call

// What one module kind keeps in the problem record.
struct Slot {
  ModuleCall** frame;
  ValueDesc* res;
  ValueDesc* arg;
  ValueDesc* arg2;
  ModuleRec* module;
  const char* name;
  uint16_t given;
};

Slot slotOf(NlpProblem& p, int32_t kind) {
  switch (kind) {
    case NLPMOD_FUN: return {&p.funCall, &p.funRes, &p.funArg, nullptr, p.funMod, p.funName, p.funGiven};
    case NLPMOD_GRD:
    case NLPMOD_JAC: return {&p.grdCall, &p.grdRes, &p.grdArg, nullptr, p.grdMod, p.grdName, p.grdGiven};
    case NLPMOD_HES: return {&p.hesCall, &p.hesRes, &p.hesArg, nullptr, p.hesMod, p.hesName, p.hesGiven};
    case NLPMOD_ITER: return {&p.iterCall, &p.iterRes, &p.iterArg, &p.iterArg2, p.iterMod, p.iterName, p.iterGiven};
    case NLPMOD_NLC: return {&p.nlcCall, &p.nlcRes, &p.nlcArg, nullptr, p.nlcMod, p.nlcName, p.nlcGiven};
    case NLPMOD_JACNLC:
      return {&p.jacnlcCall, &p.jacnlcRes, &p.jacnlcArg, nullptr, p.jacnlcMod, p.jacnlcName, p.jacnlcGiven};
    default: return {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
  }
}

int64_t elements(const ValueDesc* v) { return static_cast<int64_t>(v->rows) * v->cols; }

bool numeric(const ValueDesc* v) {
  return v->type == VT_NUMERIC && v->elemLen == 8 && v->data != nullptr && v->rows > 0 && v->cols > 0;
}

// Makes v a numeric rows x cols value with room for its doubles, keeping
// its buffer when it is numeric, 8 bytes an element and of the same count.
// False after (178,1).
bool shapeValue(ValueDesc* v, int32_t rows, int32_t cols) {
  const int64_t count = static_cast<int64_t>(rows) * cols;
  if (!(numeric(v) && elements(v) == count)) {
    nlpcore::tmpfree(&v->data);
    v->type = VT_NUMERIC;
    v->elemLen = 8;
    v->rows = v->cols = 0;
    if (nlpcore::tmpget(&v->data, 8 * count) == nullptr) {
      hkMessage(NLP_GROUP, NLP_MSG_NOMEM, 8 * count);
      return false;
    }
  }
  v->rows = rows;
  v->cols = cols;
  return true;
}

// The shape a kind's result is preset to before a run.
void resultShape(const NlpState& s, int32_t kind, int32_t* rows, int32_t* cols) {
  const NlpProblem& p = *s.problem;
  *rows = 1;
  *cols = 1;
  switch (kind) {
    case NLPMOD_FUN: *rows = s.lsqFlag != 0 && s.m > 1 ? s.m : 1; break;
    case NLPMOD_GRD: *cols = s.n; break;
    case NLPMOD_JAC: *rows = s.m; *cols = s.n; break;
    case NLPMOD_HES:
      *rows = p.nTriplets != 0 ? p.nTriplets : s.n;
      *cols = p.nTriplets != 0 ? 3 : s.n;
      break;
    case NLPMOD_NLC: *rows = s.nNonlinear > 0 ? s.nNonlinear : 1; break;
    case NLPMOD_JACNLC: *rows = s.nNonlinear > 0 ? s.nNonlinear : 1; *cols = s.n; break;
    default: break;
  }
}

// The user's module runs with clear overflow and division-by-zero flags:
// only an overflow inside the module is the module's error, and the core
// reports it there. What the technique's own arithmetic left is its own: a
// step or a value that grew too large ends the technique with its code.
void clearPending() {
  if (std::fetestexcept(FE_OVERFLOW | FE_DIVBYZERO) != 0) std::feclearexcept(FE_OVERFLOW | FE_DIVBYZERO);
}

using RunResult = NlpRunResult;
constexpr RunResult RUN_OK = NLP_RUN_OK, RUN_FAILED = NLP_RUN_FAILED, RUN_NOMEM = NLP_RUN_NOMEM;

// One run of a module on x (steps 1 to 4 and the success test of step 5;
// the shape is the caller's). `second` is the iteration module's f.
// Work of one run between the polls for BREAK: a run executes at least a
// few statements.
constexpr int64_t kRunWork = 1024;

RunResult runModule(NlpState& s, int32_t kind, const double* second = nullptr) {
  Slot m = slotOf(*s.problem, kind);
  ModuleCall* frame = *m.frame;
  if (frame == nullptr) return RUN_FAILED;
  // An interrupted call runs no more modules.
  if (zattnstop(kRunWork)) return RUN_FAILED;
  if (!shapeValue(m.arg, 1, s.n)) return RUN_NOMEM;
  std::memcpy(m.arg->data, s.x, 8 * static_cast<size_t>(s.n));
  if (m.arg2 != nullptr) {
    if (!shapeValue(m.arg2, 1, 1)) return RUN_NOMEM;
    *static_cast<double*>(m.arg2->data) = second != nullptr ? *second : 0.0;
  }
  int32_t rows = 1, cols = 1;
  resultShape(s, kind, &rows, &cols);
  if (!shapeValue(m.res, rows, cols)) return RUN_NOMEM;
  if (kind == NLPMOD_FUN || kind == NLPMOD_GRD || kind == NLPMOD_JAC) s.problem->missSeen = 0;
  // Arguments and result may have been rebound by an earlier run.
  frame->slots[0] = m.res;
  frame->slots[1] = m.arg;
  if (m.arg2 != nullptr) frame->slots[2] = m.arg2;
  nlpcore::callset(frame);
  CoreState* cs = nlpcore::state();
  frame->core = cs;
  frame->savedOp = cs->curOp;
  frame->savedStmt = cs->curStmt;
  *static_cast<double*>(m.res->data) = cs->missingValue;
  const uint8_t flag = cs->inCallback;
  cs->inCallback = 1;
  clearPending();
  nlpcore::msgset(kRunFrame);
  const int32_t rc = nlpcore::exst();
  cs->curOp = frame->savedOp;
  cs->curStmt = frame->savedStmt;
  cs->inCallback = flag;
  const int16_t status = frame->status;
  frame->status = 0;
  if (rc == 0 && status == 0) return RUN_OK;
  // A run cancelled by BREAK stops the call from here on.
  zattnstop(kZattnWork);
  return RUN_FAILED;
}

const char* callName(const NlpState& s) { return s.problem->callName; }

// A run that succeeded but left a missing or non-finite element in v: its
// first one is kept for the warning of a run that fails on it.
void keepMissing(NlpState& s, int32_t kind, RunResult r, const ValueDesc* v) {
  if (r != RUN_OK) return;
  const auto* d = static_cast<const double*>(v->data);
  for (int64_t k = 0; k < elements(v); ++k) {
    if (zismissing(d[k])) {
      s.problem->missSeen = 1;
      s.problem->missKind = kind;
      s.problem->missElem = static_cast<int32_t>(k + 1);
      s.problem->missValue = d[k];
      return;
    }
  }
}

bool rowOrColumn(const ValueDesc* v, int32_t k) {
  return numeric(v) && ((v->rows == 1 && v->cols == k) || (v->rows == k && v->cols == 1));
}

bool ofShape(const ValueDesc* v, int32_t rows, int32_t cols) {
  return numeric(v) && v->rows == rows && v->cols == cols;
}

// A single missing value: the module's word that it has no value at this
// point, a failure the technique may get around. Any other result of the
// wrong shape is a fault of the module that no other point mends.
bool loneMissing(const ValueDesc* v) {
  return numeric(v) && v->rows == 1 && v->cols == 1 && v->data != nullptr &&
         std::isnan(*static_cast<const double*>(v->data));
}

// A difference routine in place of a missing module, with the problem's
// difference flags set around it.
int32_t differenced(NlpState& s, int32_t (*routine)(NlpState*), bool hessian) {
  NlpProblem& p = *s.problem;
  const uint16_t inDiff = p.inDiff, inHessDiff = p.inHessDiff;
  p.inDiff = 1;
  if (hessian) p.inHessDiff = 1;
  const int32_t rc = routine(&s);
  p.inDiff = inDiff;
  p.inHessDiff = inHessDiff;
  return rc;
}

int32_t digit(int32_t word, int32_t place) { return (word / place) % 10; }

int32_t gradientDifferences(NlpState& s) {
  return differenced(s, digit(s.fdFlags, 1) == 1 ? &znlpfdgrdfwd : &znlpfdgrdctr, false);
}


// The strided dot product of two columns of a row-major m x n matrix.
double columnDot(const double* a, const double* b, int32_t n, int32_t m) {
  double sum = 0.0;
  for (int64_t i = 0; i < m; ++i) sum += a[i * n] * b[i * n];
  return sum;
}

// grad = J'f from a row-major m x n Jacobian.
void gradientOfSquares(NlpState& s, const double* jac) {
  for (int32_t j = 0; j < s.n; ++j) s.grad[j] = zdotstride(jac + j, s.n, s.funcWork, s.m);
}

// Runs the gradient module as znlpcbgrd does: 0, -11 or 1.
int32_t gradientRun(NlpState& s) {
  NlpProblem& p = *s.problem;
  if ((p.derivRefused & NLP_REFUSED_GRD) != 0) {
    p.grdErr = 1;
    s.lastStatus = 1.0;
    return -11;
  }
  if (p.inHessDiff == 0) ++s.nGrad;
  RunResult r = runModule(s, NLPMOD_GRD);
  if (r == RUN_NOMEM) return 1;
  if (!ofShape(&p.grdRes, 1, s.n)) {
    hkMessage(NLP_GROUP, NLP_MSG_GRDSHAPE, callName(s), p.grdName, s.n);
    if (!loneMissing(&p.grdRes)) p.derivRefused |= NLP_REFUSED_GRD;
    p.grdErr = 1;
    s.lastStatus = 1.0;
    return -11;
  }
  if (r != RUN_OK || nlpcore::valhasmiss(&p.grdRes) != 0) {
    keepMissing(s, NLPMOD_GRD, r, &p.grdRes);
    p.grdErr = 1;
    s.lastStatus = 1.0;
    return -11;
  }
  p.grdErr = 0;
  const auto* g = static_cast<const double*>(p.grdRes.data);
  for (int32_t j = 0; j < s.n; ++j) s.grad[j] = s.maximize != 0 ? -g[j] : g[j];
  return 0;
}

// The Jacobian module's run for the least-squares callbacks: 0, -11 or 1.
int32_t jacobianRun(NlpState& s, int32_t* counter, bool count) {
  NlpProblem& p = *s.problem;
  if ((p.derivRefused & NLP_REFUSED_GRD) != 0) {
    p.lsqJacErr = 1;
    return -11;
  }
  if (count) ++*counter;
  RunResult r = runModule(s, NLPMOD_JAC);
  if (r == RUN_NOMEM) return 1;
  if (!ofShape(&p.grdRes, s.m, s.n)) {
    hkMessage(NLP_GROUP, NLP_MSG_MATSHAPE, callName(s), p.grdName, s.m, s.n);
    if (!loneMissing(&p.grdRes)) p.derivRefused |= NLP_REFUSED_GRD;
    p.lsqJacErr = 1;
    return -11;
  }
  if (r != RUN_OK || nlpcore::valhasmiss(&p.grdRes) != 0) {
    keepMissing(s, NLPMOD_JAC, r, &p.grdRes);
    p.lsqJacErr = 1;
    return -11;
  }
  p.lsqJacErr = 0;
  return 0;
}

int32_t storedCount(const NlpState& s) {
  switch (s.hessKind) {
    case HESS_DIAG: return s.n;
    case HESS_SPARSE: return s.hessNnz;
    default: return s.nPacked;
  }
}

// Position of (r, c), r >= c, in the sparse storage: the n diagonal
// elements, then each row's off-diagonal elements, hessIdx holding the
// n + 1 absolute row starts and, at each entry's position, its column.
// -1 when the pair is not stored.
int64_t sparsePos(const NlpState& s, int32_t r, int32_t c) {
  if (r == c) return r;
  // Row r's entries lie at the absolute positions hessIdx[r] to
  // hessIdx[r + 1] - 1, each with its column at the same position.
  const int32_t* idx = s.hessIdx;
  for (int32_t k = idx[r]; k < idx[r + 1]; ++k) {
    if (idx[k] == c) return k;
  }
  return -1;
}

}  // namespace

int32_t znlprunmodule(NlpState* state, int32_t kind, const double* second) {
  return runModule(*state, kind, second);
}

void znlpmisswarn(const NlpState* state, int32_t rc) {
  const NlpProblem& p = *state->problem;
  if (rc < -4 || rc > -1 || p.missSeen == 0) return;
  // The missing values by the letter byte that their NaN pattern holds.
  const double v = p.missValue;
  const auto bits = std::bit_cast<uint64_t>(v);
  const auto letter = static_cast<uint8_t>(bits >> 40);
  char special[] = "the missing value .A";
  const char* what = special;
  if (std::isinf(v)) {
    what = "an infinite value";
  } else if ((bits >> 48) != 0xFFFF) {
    what = "a NaN";
  } else if (letter == static_cast<uint8_t>(MISSING_DOT_BITS >> 40)) {
    what = "the missing value .";
  } else if (letter == static_cast<uint8_t>(MISSING_UNDERSCORE_BITS >> 40)) {
    what = "the missing value ._";
  } else if (const auto c = static_cast<char>(~letter); c >= 'A' && c <= 'Z') {
    special[sizeof special - 2] = c;
  } else {
    what = "a NaN";
  }
  const char* module = p.missKind == NLPMOD_FUN ? p.funName : p.grdName;
  hkMessage(NLP_GROUP_OWN, NLP_MSG179_MODMISSING, static_cast<const char*>(p.callName), module, what, p.missElem,
            rc);
}

// ---- Frames ------------------------------------------------------------------

void* znlpalloc(HkPool* pool, int64_t size) {
  if (pool == nullptr || size <= 0) return nullptr;
  return hkPoolAlloc(pool, static_cast<uint64_t>(size), HK_POOL_ANSWER);
}

int32_t znlpfree(HkPool* pool, void* block) {
  if (pool != nullptr && block != nullptr) hkPoolFree(pool, block);
  return 0;
}

int32_t znlpmodframe(NlpState* state, int32_t kind) {
  NlpState& s = *state;
  Slot m = slotOf(*s.problem, kind);
  if (m.frame == nullptr || m.given == 0) return 0;
  // A call always builds its own frame, also inside a module that another
  // call runs through a frame of its own.
  if (*m.frame != nullptr) return 0;
  auto* frame = static_cast<ModuleCall*>(znlpalloc(zhostblock->pool, sizeof(ModuleCall)));
  if (frame == nullptr) return 1;
  std::memset(frame, 0, sizeof *frame);
  *m.frame = frame;
  int32_t rows = 1, cols = 1;
  resultShape(s, kind, &rows, &cols);
  if (!shapeValue(m.res, rows, cols) || !shapeValue(m.arg, 1, s.n) ||
      (m.arg2 != nullptr && !shapeValue(m.arg2, 1, 1))) {
    return 1;
  }
  frame->kind = MCK_FUNCTION;
  frame->nargs = m.arg2 != nullptr ? 2 : 1;
  frame->nres = 1;
  frame->module = m.module;
  std::memcpy(frame->name, m.name, sizeof frame->name);
  frame->slots[0] = m.res;
  frame->slots[1] = m.arg;
  if (m.arg2 != nullptr) frame->slots[2] = m.arg2;
  return 0;
}

void znlpitersym(NlpProblem* problem) {
  NlpProblem& p = *problem;
  p.iterSymNameLen = 6;
  std::memset(p.iterSymName, ' ', sizeof p.iterSymName);
  std::memcpy(p.iterSymName, "_ITER_", 6);
  p.iterSym.name = reinterpret_cast<const char*>(&p.iterSymNameLen);
  p.iterSym.value = nullptr;
  p.iterSymReq = &p.iterSym;
  ValueDesc* v = nlpcore::symget(reinterpret_cast<SymRequest*>(&p.iterSym));
  if (v == nullptr) return;
  // Anything but 8 numeric bytes is remade: a character _ITER_ of one
  // element has fewer bytes than the number written into it.
  if (!(v->type == VT_NUMERIC && v->elemLen == 8 && v->data != nullptr && elements(v) == 1)) {
    nlpcore::tmpfree(&v->data);
    v->rows = v->cols = 0;
    void* block = nullptr;
    if (nlpcore::tmpget(&block, 8) == nullptr) return;
    v->type = VT_NUMERIC;
    v->elemLen = 8;
    v->rows = v->cols = 1;
    nlpcore::ptrtake(&block, &v->data);
  }
  *static_cast<double*>(v->data) = 0.0;
}

// ---- The objective and its derivatives ------------------------------------------

int32_t znlpcbfun(NlpState* state) {
  NlpState& s = *state;
  NlpProblem& p = *s.problem;
  s.lastStatus = 0.0;
  s.f = NLP_BIG;
  if (p.inDiff == 0 && s.evalContext < 7) ++s.nFun;
  s.lastStatus = 1.0;
  RunResult r = runModule(s, NLPMOD_FUN);
  if (r == RUN_NOMEM) return 1;
  const int32_t m = s.lsqFlag != 0 ? s.m : 1;
  if (!rowOrColumn(&p.funRes, m)) {
    if (m < 2) {
      hkMessage(NLP_GROUP, NLP_MSG_FUNSHAPE, callName(s), p.funName);
    } else {
      hkMessage(NLP_GROUP, NLP_MSG_FUNCOUNT, callName(s), p.funName, m);
    }
    p.funErr = 1;
    return -11;
  }
  if (r != RUN_OK || nlpcore::valhasmiss(&p.funRes) != 0) {
    // The core has reported what went wrong in a failed run; a missing
    // value is kept for the call to name.
    keepMissing(s, NLPMOD_FUN, r, &p.funRes);
    p.funErr = 1;
    return -11;
  }
  p.funErr = 0;
  const auto* v = static_cast<const double*>(p.funRes.data);
  int32_t rc = 0;
  if (s.lsqFlag == 0) {
    s.funcWork[0] = s.f = v[0];
  } else {
    std::memcpy(s.funcWork, v, 8 * static_cast<size_t>(m));
    bool huge = false;
    for (int32_t i = 0; i < m && !huge; ++i) huge = std::fabs(v[i]) >= NLP_SQRT_BIG;
    if (huge) {
      rc = 2;
    } else {
      const double norm = znorm2(m, 1, s.funcWork);
      if (norm >= NLP_SQRT_BIG) {
        rc = 3;
      } else {
        s.f = norm * 0.5 * norm;
      }
    }
  }
  if (s.maximize != 0 && std::isfinite(s.f)) {
    s.f = -s.f;
    if (s.lsqFlag == 0) s.funcWork[0] = s.f;
  }
  if (rc == 0) s.lastStatus = 0.0;
  return rc;
}

int32_t znlpcbgrd(NlpState* state) {
  NlpState& s = *state;
  s.lastStatus = 0.0;
  if (s.problem->grdGiven == 0) return gradientDifferences(s);
  return gradientRun(s);
}

int32_t znlpcbhes(NlpState* state) {
  NlpState& s = *state;
  NlpProblem& p = *s.problem;
  s.lastStatus = 0.0;
  if (p.hesGiven == 0) {
    const int32_t form = digit(s.fdFlags, 1000);
    auto* routine = p.grdGiven != 0 ? (form == 3 ? &znlpfdhesgrdfwd : &znlpfdhesgrdctr)
                                    : (form == 1 ? &znlpfdhesfwd : &znlpfdhesctr);
    return differenced(s, routine, true);
  }
  // The gradient at x first.
  if (p.grdGiven == 0) {
    if (gradientDifferences(s) != 0) return -4;
  } else if (gradientRun(s) != 0) {
    return -4;
  }
  if ((p.derivRefused & NLP_REFUSED_HES) != 0) {
    p.hesErr = 1;
    return -2;
  }
  if (s.fdFlags == 0) ++s.nHess;
  RunResult r = runModule(s, NLPMOD_HES);
  if (r == RUN_NOMEM) {
    p.hesErr = 1;
    return 1;
  }
  const int32_t n = s.n;
  const bool triplets = p.nTriplets != 0;
  const int32_t rows = triplets ? p.nTriplets : n;
  const int32_t cols = triplets ? 3 : n;
  if (!ofShape(&p.hesRes, rows, cols)) {
    hkMessage(NLP_GROUP, NLP_MSG_MATSHAPE, callName(s), p.hesName, rows, cols);
    if (!loneMissing(&p.hesRes)) p.derivRefused |= NLP_REFUSED_HES;
    p.hesErr = 1;
    return -2;
  }
  if (r != RUN_OK) {
    p.hesErr = 1;
    s.lastStatus = 1.0;
    return 1;
  }
  const auto* h = static_cast<const double*>(p.hesRes.data);
  double* store = s.hessStore;
  const int32_t count = storedCount(s);
  if (!triplets) {
    // Missing first, so that an element missing from both triangles fails
    // below rather than keeping an earlier evaluation's value.
    for (int32_t k = 0; k < count; ++k) store[k] = zmissdot();
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < n; ++j) {
        const double v = h[static_cast<int64_t>(i) * n + j];
        if (!zismissing(v)) store[zpackidx(i, j)] = v;
      }
    }
  } else {
    for (int32_t k = 0; k < count; ++k) store[k] = 0.0;
    for (int32_t t = 0; t < p.nTriplets; ++t) {
      const double* e = h + 3 * static_cast<int64_t>(t);
      int32_t r1 = 0, c1 = 0;
      const bool inRange = zdtoi32(e[0], &r1) && zdtoi32(e[1], &c1) && r1 >= 1 && r1 <= n && c1 >= 1 && c1 <= n;
      if (!inRange) {
        hkMessage(NLP_GROUP, NLP_MSG_TRIPLET, callName(s));
        p.derivRefused |= NLP_REFUSED_HES;
        p.hesErr = 1;
        return -3;
      }
      if (zismissing(e[2])) continue;
      int32_t hi = r1 > c1 ? r1 - 1 : c1 - 1;
      int32_t lo = r1 > c1 ? c1 - 1 : r1 - 1;
      int64_t pos = -1;
      if (s.hessKind == HESS_DIAG) {
        pos = hi == lo ? hi : -1;
      } else if (s.hessKind == HESS_SPARSE) {
        pos = sparsePos(s, hi, lo);
      } else {
        pos = zpackidx(hi, lo);
      }
      if (pos < 0) {
        hkMessage(NLP_GROUP, NLP_MSG_TRIPLET, callName(s));
        p.derivRefused |= NLP_REFUSED_HES;
        p.hesErr = 1;
        return -3;
      }
      store[pos] = e[2];
    }
  }
  for (int32_t k = 0; k < count; ++k) {
    if (zismissing(store[k])) {
      hkMessage(NLP_GROUP, NLP_MSG_HESMISS, callName(s), p.hesName);
      // Other points would not mend a matrix that lacks elements.
      if (!loneMissing(&p.hesRes)) p.derivRefused |= NLP_REFUSED_HES;
      p.hesErr = 1;
      return -3;
    }
  }
  p.hesErr = 0;
  if (s.maximize != 0) {
    for (int32_t k = 0; k < count; ++k) store[k] = -store[k];
  }
  return 0;
}

int32_t znlpcblsqgrd(NlpState* state) {
  NlpState& s = *state;
  NlpProblem& p = *s.problem;
  s.lastStatus = 0.0;
  if (p.grdGiven == 0) return gradientDifferences(s);
  int32_t rc = jacobianRun(s, &s.nGrad, p.inHessDiff == 0 && s.fdFlags == 0);
  if (rc != 0) return rc;
  gradientOfSquares(s, static_cast<const double*>(p.grdRes.data));
  return 0;
}

int32_t znlpcblsqjac(NlpState* state) {
  NlpState& s = *state;
  NlpProblem& p = *s.problem;
  s.lastStatus = 0.0;
  if (p.grdGiven == 0) return differenced(s, digit(s.fdFlags, 10) == 1 ? &znlpfdjacfwd : &znlpfdjacctr, false);
  int32_t rc = jacobianRun(s, &s.nHess, p.inHessDiff == 0 && s.fdFlags == 0);
  if (rc != 0) return rc;
  auto* jac = static_cast<double*>(p.grdRes.data);
  gradientOfSquares(s, jac);
  for (int32_t j = 0; j < s.n; ++j) znlpwfputrow(&s, 0, j, s.n, jac + j);
  return 0;
}

int32_t znlpcblsqhes(NlpState* state) {
  NlpState& s = *state;
  NlpProblem& p = *s.problem;
  s.lastStatus = 0.0;
  if (p.grdGiven == 0) {
    return differenced(s, digit(s.fdFlags, 100) == 1 ? &znlpfdlsqhesfwd : &znlpfdlsqhesctr, false);
  }
  int32_t rc = jacobianRun(s, &s.nHess, p.inHessDiff == 0 && s.fdFlags == 0);
  if (rc != 0) return rc;
  auto* jac = static_cast<double*>(p.grdRes.data);
  const int32_t n = s.n;
  for (int32_t j = 0; j < n; ++j) {
    s.grad[j] = zdotstride(jac + j, n, s.funcWork, s.m);
    double* row = s.hessStore + zpackidx(j, 0);
    for (int32_t i = 0; i < j; ++i) row[i] = columnDot(jac + j, jac + i, n, s.m);
    const double norm = znorm2(s.m, n, jac + j);
    if (norm >= NLP_SQRT_BIG) {
      s.lastStatus = 1.0;
      return 3;
    }
    row[j] = norm * norm;
    znlpwfputrow(&s, 0, j, n, jac + j);
  }
  return 0;
}

// ---- Constraints and iterations ------------------------------------------------

int32_t znlpcbnlc(NlpState* state) {
  NlpState& s = *state;
  NlpProblem& p = *s.problem;
  if (s.hasNonlinear == 0 || p.nlcGiven == 0) return 0;
  if (s.evalContext < 7) ++s.nCon;
  RunResult r = runModule(s, NLPMOD_NLC);
  if (r == RUN_NOMEM) return 1;
  if (!rowOrColumn(&p.nlcRes, s.nNonlinear)) {
    hkMessage(NLP_GROUP, NLP_MSG_FUNCOUNT, callName(s), p.nlcName, s.nNonlinear);
    p.nlcErr = 1;
    return -11;
  }
  if (r != RUN_OK || nlpcore::valhasmiss(&p.nlcRes) != 0) {
    hkMessage(NLP_GROUP, NLP_MSG_MODFAIL, callName(s), p.nlcName);
    p.nlcErr = 1;
    return -11;
  }
  p.nlcErr = 0;
  std::memcpy(s.nlcJac, p.nlcRes.data, 8 * static_cast<size_t>(s.nNonlinear));
  return 0;
}

int32_t znlpcbjacnlc(NlpState* state) {
  NlpState& s = *state;
  NlpProblem& p = *s.problem;
  if (s.hasNonlinear == 0) return 0;
  if (p.jacnlcGiven == 0) return differenced(s, digit(s.fdFlags, 10000) == 1 ? &znlpfdjacnlc : &znlpfdjacnlcctr, false);
  ++s.nConJac;
  RunResult r = runModule(s, NLPMOD_JACNLC);
  if (r == RUN_NOMEM) return 1;
  if (!ofShape(&p.jacnlcRes, s.nNonlinear, s.n)) {
    hkMessage(NLP_GROUP, NLP_MSG_MATSHAPE, callName(s), p.jacnlcName, s.nNonlinear, s.n);
    p.jacnlcErr = 1;
    return -11;
  }
  if (r != RUN_OK || nlpcore::valhasmiss(&p.jacnlcRes) != 0) {
    hkMessage(NLP_GROUP, NLP_MSG_MODFAIL, callName(s), p.jacnlcName);
    p.jacnlcErr = 1;
    return -11;
  }
  p.jacnlcErr = 0;
  std::memcpy(s.nlcJac2, p.jacnlcRes.data, 8 * static_cast<size_t>(s.nNonlinear) * static_cast<size_t>(s.n));
  return 0;
}

int32_t znlpcbiter(NlpState* state, int32_t mode) {
  NlpState& s = *state;
  NlpProblem& p = *s.problem;
  // BREAK or an end signal ends the technique as a failed module would.
  if (zattnstop(static_cast<int64_t>(s.n) * s.n + 64)) return -11;
  if (p.iterGiven == 0) {
    if (p.iterSymReq != nullptr) {
      ValueDesc* v = nlpcore::symget(reinterpret_cast<SymRequest*>(p.iterSymReq));
      if (v != nullptr && !(numeric(v) && elements(v) == 1)) {
        znlpitersym(&p);
        v = p.iterSym.value != nullptr ? p.iterSym.value : nlpcore::symget(reinterpret_cast<SymRequest*>(p.iterSymReq));
      }
      if (v != nullptr && numeric(v)) *static_cast<double*>(v->data) = s.iteration;
    }
    return znlpitermon(state, mode);
  }
  const double f = s.maximize != 0 ? -s.f : s.f;
  RunResult r = runModule(s, NLPMOD_ITER, &f);
  if (r == RUN_NOMEM) return 1;
  if (!ofShape(&p.iterRes, 1, 1)) {
    hkMessage(NLP_GROUP, NLP_MSG_FUNSHAPE, callName(s), p.iterName);
    p.iterErr = 1;
    return -11;
  }
  if (r != RUN_OK || nlpcore::valhasmiss(&p.iterRes) != 0) {
    hkMessage(NLP_GROUP, NLP_MSG_MODFAIL, callName(s), p.iterName);
    p.iterErr = 1;
    return -11;
  }
  p.iterErr = 0;
  int32_t code = 0;
  if (!zdtoi32(*static_cast<const double*>(p.iterRes.data), &code)) return -11;
  if (code != 0) return code;
  // The module lets the technique go on: the limits still hold.
  if (s.iteration >= s.maxIter || static_cast<double>(s.nFun) >= s.maxFunc) return -8;
  if (hkTimeNow() - s.elapsed > s.maxTime) return -9;
  return 0;
}

int32_t znlpcblinrow(NlpState* state, int32_t row, double* out) {
  NlpState& s = *state;
  if (row < s.nLinear) {
    for (int32_t j = 0; j < s.n; ++j) out[j] = 0.0;
    const int32_t from = row == 0 ? 0 : s.linRowEnd[row - 1];
    for (int32_t k = from; k < s.linRowEnd[row]; ++k) out[s.linColIdx[k]] = s.linValues[k];
  } else {
    std::memcpy(out, s.nlcJac2 + static_cast<int64_t>(row - s.nLinear) * s.n, 8 * static_cast<size_t>(s.n));
  }
  return 0;
}

// ---- The quadratic objective -----------------------------------------------------

namespace {

// sum += term under the guard: false (f set to the largest double) when
// same-signed terms would overflow.
bool guardedAdd(double& sum, double term) {
  if ((sum >= 0) == (term >= 0) && std::fabs(term) >= 1.7976931348623158e304 - std::fabs(sum)) return false;
  sum += term;
  return true;
}

}  // namespace

int32_t znlpcbquaf(NlpState* state) {
  NlpState& s = *state;
  s.lastStatus = 0.0;
  ++s.nFun;
  const double* x = s.x;
  const double* g = s.hessStore;
  const int32_t n = s.n;
  // The stored matrix has its sign changed when the call maximizes; the
  // linear part and the constant change theirs here.
  const double sign = s.maximize != 0 ? -1.0 : 1.0;
  double sum = sign * s.quaConstant;
  bool ok = true;
  if (s.quaLinear != 0) {
    for (int32_t i = 0; i < n && ok; ++i) ok = guardedAdd(sum, sign * s.nlcWork1[i] * x[i]);
  }
  if (s.hessKind == HESS_DIAG) {
    for (int32_t i = 0; i < n && ok; ++i) ok = guardedAdd(sum, 0.5 * g[i] * x[i] * x[i]);
  } else if (s.hessKind == HESS_SPARSE) {
    // Row i holds positions idx[i] <= p < idx[i+1]: column idx[p], value g[p].
    const int32_t* idx = s.hessIdx;
    for (int32_t i = 0; i < n && ok; ++i) {
      for (int32_t p = idx[i]; p < idx[i + 1] && ok; ++p) ok = guardedAdd(sum, x[i] * g[p] * x[idx[p]]);
      if (ok) ok = guardedAdd(sum, 0.5 * x[i] * g[i] * x[i]);
    }
  } else {
    for (int32_t i = 0; i < n && ok; ++i) {
      const double* row = g + zpackidx(i, 0);
      for (int32_t j = 0; j < i && ok; ++j) ok = guardedAdd(sum, row[j] * x[i] * x[j]);
      if (ok) ok = guardedAdd(sum, 0.5 * row[i] * x[i] * x[i]);
    }
  }
  if (!ok) {
    s.f = NLP_BIG;
    return 1;
  }
  s.f = sum;
  return 0;
}

int32_t znlpcbquag(NlpState* state) {
  NlpState& s = *state;
  s.lastStatus = 0.0;
  ++s.nGrad;
  const double* x = s.x;
  const double* g = s.hessStore;
  const int32_t n = s.n;
  const double sign = s.maximize != 0 ? -1.0 : 1.0;
  for (int32_t i = 0; i < n; ++i) s.grad[i] = s.quaLinear != 0 ? sign * s.nlcWork1[i] : 0.0;
  if (s.hessKind == HESS_DIAG) {
    for (int32_t i = 0; i < n; ++i) s.grad[i] += g[i] * x[i];
  } else if (s.hessKind == HESS_SPARSE) {
    const int32_t* idx = s.hessIdx;
    for (int32_t i = 0; i < n; ++i) {
      s.grad[i] += g[i] * x[i];
      for (int32_t p = idx[i]; p < idx[i + 1]; ++p) {
        s.grad[i] += g[p] * x[idx[p]];
        s.grad[idx[p]] += g[p] * x[i];
      }
    }
  } else {
    // Row i adds to grad[i] term after term and row[j] x[i] to each grad[j]
    // before it: one sum held in a register and one vector update.
    double* grad = s.grad;
    for (int32_t i = 0; i < n; ++i) {
      const double* row = g + zpackidx(i, 0);
      double gi = grad[i];
      for (int32_t j = 0; j < i; ++j) gi += row[j] * x[j];
      zaddscaled(grad, row, x[i], i);
      grad[i] = gi + row[i] * x[i];
    }
  }
  return 0;
}
