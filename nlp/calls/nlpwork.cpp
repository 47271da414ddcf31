/*
 * Sizes and takes the work arrays of the optimization calls, and carries out the set-up that
 * depends on a stored Hessian. The layout function holds the sizes by family and runs twice for
 * znlpwork: once on a copy of the state to check the counts, then on the real state to take the
 * memory. Where a matrix goes through the scratch file, it must be written and analysed before its
 * arrays can be sized, and loaded after that; znlphessfile and znlpquarun both keep this order.
 * Many state pointers are slices of one larger block, so a change to one length moves its
 * neighbours.
 */
#include "nlp/calls/nlpwork.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpconstraints.h"
#include "nlp/calls/nlpcore.h"
#include "nlp/calls/nlpframes.h"
#include "nlp/calls/nlpmessages.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/hessian/nlphessian.h"
#include "nlp/run/nlprun.h"
#include "nlp/run/nlptechnique.h"
#include "nlp/techniques/quadratic/znlpvmcwd.h"
#include "nlp/techniques/qnnlc/znlpqnnlc.h"
#include "protocol/rc.h"
#include "support/zattn.h"

namespace {

constexpr int64_t kMaxCount = 2147483647;  // elements of one array

// Takes the arrays of a layout, or (take false) only checks their sizes.
// Sizes are 64-bit: a count that a 32-bit length cannot hold is refused,
// never wrapped.
class Work {
 public:
  Work(NlpCall& call, bool take) : call_(call), take_(take) {}

  // Null comes back for a count of zero or less, in a size check, and after a failure, but only a
  // failure clears ok_. Callers must therefore test ok() and not the pointer. After the first
  // failure later requests do nothing, so a whole layout can run and be tested once at its end.
  template <typename T>
  T* get(int64_t count) {
    if (count <= 0 || !ok_) return nullptr;
    const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
    // The limit is on elements, not bytes, so an array of doubles may be larger than 2 GB.
    if (count > kMaxCount) {
      ok_ = false;
      call_.refused(bytes);
      return nullptr;
    }
    if (!take_) return nullptr;
    void* p = call_.alloc(bytes);
    if (p == nullptr) ok_ = false;
    return static_cast<T*>(p);
  }

  bool ok() const { return ok_; }

 private:
  NlpCall& call_;
  bool take_;
  bool ok_ = true;
};

template <typename T>
T* at(T* base, int64_t offset) {
  // Keeps null as null, so that a size check or a refused block never yields an offset from a null
  // pointer that looks like a real address.
  return base != nullptr ? base + offset : nullptr;
}

// With 64-bit arithmetic the count itself cannot wrap for a 32-bit n: 65535 gives 2147450880,
// which get accepts, and 65536 gives 2147516416, which it refuses.
int64_t packed(int64_t n) { return n * (n + 1) / 2; }

// The point block: a head of 5 doubles, then x and five more vectors of N.
void pointBlock(Work& w, NlpState& s, int64_t N) {
  // One allocation serves all six vectors. For N = 3 it has 23 doubles, with x at 5, pointWork1 at
  // 8 and grad at 11.
  s.pointBlock = w.get<double>(5 + 6 * N);
  s.x = at(s.pointBlock, 5);
  s.pointWork1 = at(s.x, N);
  s.grad = at(s.x, 2 * N);
  s.pointWork3 = at(s.x, 3 * N);
  s.pointWork4 = at(s.x, 4 * N);
  s.pointWork5 = at(s.x, 5 * N);
}

void bounds(Work& w, NlpState& s, int64_t N) {
  s.lowerBound = w.get<double>(2 * N);
  s.upperBound = at(s.lowerBound, N);
}

// The linear rows and the constraint work of the Newton, least-squares,
// NLPFEA and NLPQUA layouts.
void newtonConstraintBlocks(Work& w, NlpState& s, int64_t n, int64_t k, int64_t R) {
  // The slices are k and R doubles for the linear rows, then n, n, 2n, n, n * n and a packed
  // triangle. Their sum must equal the length requested here, and each offset below is the sum of
  // the slices before it.
  double* d = w.get<double>(k + R + 5 * n + n * n + packed(n));
  s.linValues = d;
  s.linRhs = at(d, k);
  s.conWork2 = at(d, k + R);
  s.conWork1 = at(d, k + R + n);
  s.conWork3 = at(d, k + R + 2 * n);
  s.conWork4 = at(d, k + R + 4 * n);
  s.conWork5 = at(d, k + R + 5 * n);
  s.conWork6 = at(d, k + R + 5 * n + n * n);
  const int64_t mx = std::max(R, n);
  // Two index lists of mx entries come first, then R row ends and k column indices. With R = 2, n
  // = 5 and k = 6 that is 18 integers, cut at 0, 5, 10 and 12.
  int32_t* i = w.get<int32_t>(R + 2 * mx + k);
  s.conIdx = i;
  s.conIdx2 = at(i, mx);
  s.linRowEnd = at(i, 2 * mx);
  s.linColIdx = at(i, 2 * mx + R);
  // The capacities keep the row and element counts that these slices were sized for.
  s.linRowCap = static_cast<int32_t>(R);
  s.linNnzCap = static_cast<int32_t>(k);
}

// The size check runs this with every pointer coming back null, so no branch here may depend on
// whether an array was obtained; otherwise the two passes would ask for different sizes. It also
// must not write through the pointers it sets.
void layout(Work& w, NlpState& s, int32_t family, int64_t k) {
  const int64_t n = s.n;
  const bool bnd = s.hasBounds != 0, lin = s.hasLinear != 0, nlc = s.hasNonlinear != 0;
  const int64_t R = s.nLinear, M = s.nConstraints, nnlc = s.nNonlinear;
  const int64_t m = s.m;
  s.fixedWork = w.get<uint8_t>(240);
  switch (family) {
    case NLP_WORK_GRADIENT:
    case NLP_WORK_VMCWD: {
      const bool vmc = family == NLP_WORK_VMCWD;
      const bool big = nlc || vmc;
      // Nonlinear constraints and VMCWD work with one element more than there are parameters, and
      // the packed size follows: for n = 10, N is 11 and P is 66 instead of 55.
      const int64_t N = big ? n + 1 : n;
      const int64_t P = packed(N);
      pointBlock(w, s, N);
      s.funcWork = w.get<double>(2);
      s.funcWork2 = at(s.funcWork, 1);
      s.intWork1 = w.get<int32_t>(N);
      // The constrained quasi-Newton technique carves its record from
      // techWork and intWork2.
      const QnlcSizes qn = znlpqnncsizes(n, M);
      const bool qnnlc = nlc && !vmc && (s.technique == TECH_QUANEW10 || s.technique == TECH_QUANEW);
      s.intWork2 = w.get<int32_t>(vmc ? znlpvmcwdiwork(n) : qnnlc ? qn.ints : nlc ? 3 * N + 1 : N + 1);
      // A technique without a case below leaves this at 0, and get then returns null without
      // counting it as a failure.
      int64_t tech = 0;
      if (vmc) {
        tech = znlpvmcwdwork(n, M);
      } else if (qnnlc) {
        tech = qn.doubles;
      } else if (big) {
        tech = 3 * N + 4 * M + P + 2 * std::max(N, M);
      } else if (s.technique == TECH_CONGRA) {
        tech = s.update <= 1 ? 3 * N : N;
      } else if (s.technique == TECH_QUANEW10 || s.technique == TECH_QUANEW) {
        tech = N;
      } else if (s.technique == TECH_DBLDOG) {
        tech = 7 * N;
      }
      s.techWork = w.get<double>(tech);
      // CONGRA takes no packed triangle here, so without constraints its memory grows only
      // linearly with n.
      if (s.technique != TECH_CONGRA) {
        s.hessStore = w.get<double>(P);
        s.hessStoreFull = 1;
      }
      if (s.technique == TECH_DBLDOG) s.scaleVec = w.get<double>(N);
      if (s.fdFlags != 0) s.fdWork = w.get<double>(vmc ? std::max<int64_t>(2, n + 2) : std::max<int64_t>(2, N + 1));
      if (s.fdIntervalMode != 0) {
        s.fdInterval = w.get<double>(2 * N);
        s.fdInterval2 = at(s.fdInterval, N);
        s.fdIntervalKind = w.get<uint16_t>(N);
      }
      if (vmc || bnd || lin || nlc) s.activeIdx = w.get<int32_t>(N);
      if (vmc || bnd || nlc) s.boundStatus = w.get<int32_t>(N);
      if (bnd) bounds(w, s, N);
      if (lin) {
        s.linValues = w.get<double>(k + R);
        s.linRhs = at(s.linValues, k);
        s.linRowEnd = w.get<int32_t>(R + k);
        s.linColIdx = at(s.linRowEnd, R);
      }
      if (lin || nlc || vmc) {  // VMCWD's QP always has rows
        // The slices have the same lengths as in newtonConstraintBlocks, with N for n, but
        // conWork1 and conWork2 stand in the opposite order. conWork3 spans 2N.
        double* c = w.get<double>(N * (N + 5) + P);
        s.conWork1 = c;
        s.conWork2 = at(c, N);
        s.conWork3 = at(c, 2 * N);
        s.conWork4 = at(c, 4 * N);
        s.conWork5 = at(c, 5 * N);
        s.conWork6 = at(c, 5 * N + N * N);
        const int64_t mx = std::max(M, N);
        s.conIdx = w.get<int32_t>(2 * mx);
        s.conIdx2 = at(s.conIdx, mx);
      }
      if (nlc && !vmc) s.conIdx3 = w.get<int32_t>(std::max(M, N));
      if (nlc || vmc) {
        s.hessStore2 = w.get<double>(vmc ? P : 3 * P);
        s.hessStore2Full = 1;
        if (vmc) s.hessFactor = s.hessStore2;  // the factor of the QP
        s.nlcWork1 = w.get<double>(N);
        s.nlcWork2 = w.get<double>(N);
      }
      if (nlc) {
        // The first nnlc doubles are nlcJac and the other nnlc * (n + 1) are nlcJac2: 2 and 8
        // doubles for nnlc = 2 and n = 3.
        s.nlcJac = w.get<double>(nnlc * (n + 2));
        s.nlcJac2 = at(s.nlcJac, nnlc);
      }
      break;
    }
    case NLP_WORK_NEWTON:
    case NLP_WORK_LSQ: {
      const bool lsq = family == NLP_WORK_LSQ;
      pointBlock(w, s, n);
      const bool hyquanLs = s.technique == TECH_HYQUAN && s.lineSearch == LS_LSQDEFAULT;
      // Least-squares calls need one value per function in each half, so funcWork2 starts at m;
      // with HYQUAN's default line search the part behind funcWork2 is 3m long. The other calls
      // hold a single value in each.
      s.funcWork = w.get<double>(lsq ? (hyquanLs ? 4 * m : 2 * m) : 2);
      s.funcWork2 = at(s.funcWork, lsq ? m : 1);
      s.intWork1 = w.get<int32_t>(n);
      s.intWork2 = w.get<int32_t>(n + 1);
      int64_t tech = 0;
      switch (s.technique) {
        case TECH_TRUREG: tech = 4 * n; break;
        case TECH_NEWRAP: tech = 2 * n; break;
        case TECH_NRRIDG: tech = 6 * n; break;
        case TECH_LEVMAR: tech = 7 * n; break;
        case TECH_HYQUAN: tech = 2 * n; break;
        default: break;
      }
      // The larger of the two needs is taken, not their sum, so both uses share the same memory.
      // LEVMAR with n = 2 and m = 50 asks for 50 doubles instead of 14.
      if (lsq && s.problem->grdGiven != 0) tech = std::max(tech, m);
      s.techWork = w.get<double>(tech);
      const int64_t P = packed(n);
      const bool packedKind = s.hessKind == HESS_PACKED;
      if (s.hessKind == HESS_DIAG) {
        s.hessStore = w.get<double>(n);
      } else if (!lsq && s.hessKind == HESS_SPARSE) {
        s.hessStore = w.get<double>(s.hessNnz);
      } else {
        s.hessStore = w.get<double>(P);
        s.hessStoreFull = 1;
      }
      if (!lsq) {
        if (s.technique == TECH_TRUREG || s.technique == TECH_NEWRAP || s.technique == TECH_NRRIDG) {
          // Linear constraints force a full packed triangle even when the Hessian itself is
          // diagonal or sparse; otherwise the second store follows the Hessian and n doubles are
          // enough.
          const bool full = packedKind || lin;
          s.hessStore2 = w.get<double>(full ? P : n);
          s.hessStore2Full = full ? 1 : 0;
        }
        if (s.technique == TECH_NRRIDG || (lin && !packedKind)) {
          s.hessStore3 = w.get<double>(P);
          s.hessStore3Full = 1;
        } else {
          // Both names now refer to one array, so a write through either is seen through the
          // other. Only NRRIDG, and linear constraints with unpacked storage, get a separate third
          // store.
          s.hessStore3 = s.hessStore2;
        }
        s.scaleVec = w.get<double>(n);
        if (s.fdFlags != 0) s.fdWork = w.get<double>(std::max<int64_t>(2, n + 1));
      } else {
        if (s.technique == TECH_HYQUAN) {
          s.hessStore2 = w.get<double>(P);
          s.hessStore2Full = 1;
        }
        if (lin) {
          s.hessStore3 = w.get<double>(P);
          s.hessStore3Full = 1;
        }
        if (s.technique == TECH_LEVMAR) s.scaleVec = w.get<double>(n);
        if (s.fdFlags != 0) s.fdWork = w.get<double>(std::max(2 * m, m + n));
      }
      if (s.fdIntervalMode != 0) {
        s.fdInterval = w.get<double>(2 * n);
        s.fdInterval2 = at(s.fdInterval, n);
        s.fdIntervalKind = w.get<uint16_t>(n);
      }
      if (bnd || lin) s.activeIdx = w.get<int32_t>(n);
      if (bnd) {
        s.boundStatus = w.get<int32_t>(n);
        bounds(w, s, n);
      }
      if (lin) newtonConstraintBlocks(w, s, n, k, R);
      break;
    }
    case NLP_WORK_NMS: {
      pointBlock(w, s, n);
      s.funcWork = w.get<double>(2);
      s.funcWork2 = at(s.funcWork, 1);
      s.intWork2 = w.get<int32_t>(n + 1);
      s.techWork = w.get<double>(nlc ? (3 * n + M + 5) * n + 2 * M + 2 : n * n + 4 * n + 1);
      if (bnd || lin) s.activeIdx = w.get<int32_t>(n);
      if (bnd) {
        s.boundStatus = w.get<int32_t>(n);
        bounds(w, s, n);
      }
      if (lin) {
        double* d = w.get<double>(k + R + n);
        s.linValues = d;
        s.linRhs = at(d, k);
        s.conWork4 = at(d, k + R);
        // conIdx2 takes max(R, n) integers, linRowEnd R and linColIdx k. With R = 2, n = 5 and k =
        // 6 that is 13, cut at 0, 5 and 7.
        int32_t* i = w.get<int32_t>(std::max(R, n) + R + k);
        s.conIdx2 = i;
        s.linRowEnd = at(i, std::max(R, n));
        s.linColIdx = at(i, std::max(R, n) + R);
      }
      if (nlc) {
        s.conIdx = w.get<int32_t>(std::max({R, n, M + 1}));
        s.nlcJac = w.get<double>(M + 2);
        s.nlcJac2 = w.get<double>((M + 2) * (n + 1));
      }
      break;
    }
    case NLP_WORK_FEA:
    case NLP_WORK_QUA: {
      const bool qua = family == NLP_WORK_QUA;
      pointBlock(w, s, n);
      s.intWork1 = w.get<int32_t>(n);
      s.intWork2 = w.get<int32_t>(n + 1);
      // znlpquarun does not come through here but takes the same arrays itself, in two steps
      // around the matrix set-up, so a size changed here has to be changed there as well.
      if (qua) {
        s.techWork = w.get<double>(n);
        s.nlcWork1 = w.get<double>(n);
      }
      if (bnd || lin) s.activeIdx = w.get<int32_t>(n);
      if (bnd) {
        bounds(w, s, n);
        s.boundStatus = w.get<int32_t>(n);
      }
      if (lin) newtonConstraintBlocks(w, s, n, k, R);
      break;
    }
    default: break;
  }
}

}  // namespace

namespace {

// The sizes of a layout alone; an array too long is the call's refusal.
bool fits(NlpCall& call, const NlpState& state, int32_t family, int32_t nnz) {
  // The check pass stores null pointers, so it works on a copy and the arrays already held by the
  // caller's state are untouched.
  NlpState copy = state;
  Work w(call, false);
  layout(w, copy, family, nnz);
  return w.ok();
}

}  // namespace

bool znlpworkfits(const NlpState& state, int32_t family, int32_t nnz) {
  NlpCall none(nullptr, "");
  return fits(none, state, family, nnz);
}

int32_t znlpwork(NlpCall& call, int32_t family, int32_t nnz) {
  // Checking the whole layout first means that a count too large is refused before any memory has
  // been taken.
  if (!fits(call, call.state, family, nnz)) return 1;
  Work w(call, true);
  layout(w, call.state, family, nnz);
  return w.ok() ? 0 : 1;
}

// The arrays of the stored Hessian for the storage that the set-up chose,
// and its first load; false when memory is refused.
static bool hessArrays(NlpCall& call) {
  NlpState& s = call.state;
  const int64_t n = s.n;
  Work w(call, true);
  // hessNnz and spSize2 must already have been set by the storage set-up, since they are the
  // lengths used here.
  if (s.hessKind == HESS_SPARSE) {
    s.hessStore = w.get<double>(s.hessNnz);
    s.hessIdx = w.get<int32_t>(s.hessNnz);
    s.spFacStart = w.get<int32_t>(s.spSize2);
    s.hessFactor = w.get<double>(s.spSize2);
    s.spOrder = w.get<int32_t>(n);
    s.spVarAt = w.get<int32_t>(n);
    s.spPos = w.get<int32_t>(n);
    s.spPerm = w.get<int32_t>(n);
  } else {
    const int64_t len = s.hessKind == HESS_DIAG ? n : packed(n);
    // A store left by an earlier layout is kept only if it is marked as a full packed triangle and
    // the matrix is packed too; the diagonal form takes its own n doubles. The factor is taken
    // anew in both cases.
    if (s.hessStore == nullptr || s.hessStoreFull == 0 || s.hessKind == HESS_DIAG) s.hessStore = w.get<double>(len);
    s.hessFactor = w.get<double>(len);
  }
  if (s.activeIdx == nullptr) s.activeIdx = w.get<int32_t>(n);
  if (s.hessIdxWork == nullptr) s.hessIdxWork = w.get<int32_t>(n);
  return w.ok();
}

int32_t znlphessfile(NlpCall& call) {
  NlpState& s = call.state;
  NlpProblem& p = call.problem;
  s.hessKind = HESS_PACKED;
  // TRUREG and NRRIDG: packed or diagonal
  s.densityLimit = s.hasLinear != 0 || s.technique == TECH_TRUREG || s.technique == TECH_NRRIDG ? 0.0 : 0.5;
  s.symTol = 1e-6;
  p.linGiven = p.constGiven = 0;
  znlpwfopen(&s.hessFile);
  const int32_t run = znlprunmodule(&s, NLPMOD_HES);
  if (run == NLP_RUN_NOMEM) return RC_NOMEM;
  const ValueDesc& r = p.hesRes;
  // Exactly nTriplets rows of three numbers are accepted: with nTriplets = 5, a 4 x 3 result is
  // refused. The shape is tested before the run's own result, so a failed run that left no usable
  // matrix ends with this message.
  if (r.type != VT_NUMERIC || r.rows != p.nTriplets || r.cols != 3 || r.data == nullptr) {
    hkMessage(NLP_GROUP, NLP_MSG_MATSHAPE, static_cast<const char*>(p.callName), p.hesName, p.nTriplets, 3);
    p.hesErr = 1;
    return RC_MSGISSUED;
  }
  // A failed run that still left a matrix of the right shape does not stop the set-up; it is
  // recorded in the state and the matrix is used.
  if (run != NLP_RUN_OK) {
    s.lastStatus = 1.0;
    p.hesErr = 1;
  }
  // Cleared again after the module has run, so that znlphesssave writes n zeros as the linear part
  // and a constant of 0.
  p.linGiven = p.constGiven = 0;
  if (znlphesssave(&s, &p, static_cast<const double*>(r.data)) != 0) {
    p.hesErr = 1;
    return RC_MSGISSUED;
  }
  // The save above settles the storage kind and its sizes, the arrays are taken to match, and only
  // then can the load fill them.
  if (!hessArrays(call)) return RC_NOMEM;
  znlphessload(&s);
  return 0;
}

// NLPQUA's Hessian callback: the stored matrix read back, and the gradient
// at x as the gradient callback makes it.
static int32_t quaHessian(NlpState* state) {
  if (znlphessload(state) < 0) {
    state->lastStatus = 1.0;
    return -4;
  }
  return znlpcbquag(state);
}

// Runs NLPQUA from constraint set-up to stored results. Memory is taken in two steps because the
// point arrays are needed while the matrix file is written, but the rest depends on the storage
// that znlpsparsehes chooses. A return of RC_OK does not tell how the optimization ended: that
// code goes into the first result.
int32_t znlpquarun(NlpCall& call) {
  NlpState& s = call.state;
  NlpProblem& p = call.problem;
  int32_t nnz = 0;
  if (znlpconsetup(&s, 0, &nnz) != 0) return RC_BADSHAPE;
  if (s.hasLinear != 0) s.conForm = 1;
  {
    Work w(call, true);
    s.fixedWork = w.get<uint8_t>(240);
    pointBlock(w, s, s.n);
    s.intWork1 = w.get<int32_t>(s.n);
    s.intWork2 = w.get<int32_t>(s.n + 1);
    if (!w.ok()) return RC_NOMEM;
  }
  // TRUREG and NRRIDG: packed or diagonal
  s.densityLimit = s.hasLinear != 0 || s.technique == TECH_TRUREG || s.technique == TECH_NRRIDG ? 0.0 : 0.5;
  s.symTol = 1e-6;
  const int32_t n = s.n;
  const double* g = p.quaData;
  void* f = s.hessFile;
  znlpwfrewind(f);
  int32_t count = 0;
  if (p.nTriplets == 0) {
    // The argument is stored row by row.
    znlpwfwrite(f, g, 8 * static_cast<int64_t>(n) * n);
  } else {
    // Triplets name rows and columns 1 to n; anything else is refused
    // before the file is written.
    for (int32_t t = 0; t < p.nTriplets; ++t) {
      const double* e = g + 3 * static_cast<int64_t>(t);
      if (!std::isfinite(e[2]) || e[2] == 0.0) continue;
      // The upper test allows a fraction: for n = 3 an index of 3.7 passes, while 4 and 0.5 are
      // refused. A NaN fails the comparisons and is refused too.
      const bool inside = e[0] >= 1 && e[0] < n + 1.0 && e[1] >= 1 && e[1] < n + 1.0;
      if (!inside) {
        hkMessage(NLP_GROUP, NLP_MSG_TRIPLET, static_cast<const char*>(p.callName));
        return RC_BADSHAPE;
      }
    }
    for (int32_t t = 0; t < p.nTriplets; ++t) {
      const double* e = g + 3 * static_cast<int64_t>(t);
      // The same elements are skipped as in the check above, so no unchecked index reaches the
      // file. count is the number of records written, which can be less than nTriplets.
      if (!std::isfinite(e[2]) || e[2] == 0.0) continue;
      znlpwfwrite(f, e, 24);
      ++count;
    }
  }
  s.quaConstant = 0.0;
  s.quaLinear = p.linGiven != 0 ? 1 : 0;
  if (p.linGiven != 0) {
    // With a constant the linear vector has n + 1 elements, the constant last; only the first n go
    // to the file.
    if (p.constGiven != 0) s.quaConstant = p.linData[n];
    znlpwfwrite(f, p.linData, 8 * static_cast<int64_t>(n));
  } else {
    // The file has n linear values after the matrix in either case, so zeros are written when none
    // were given. pointWork1 serves as the buffer, which is why the point block had to be taken
    // earlier.
    for (int32_t j = 0; j < n; ++j) s.pointWork1[j] = 0.0;
    znlpwfwrite(f, s.pointWork1, 8 * static_cast<int64_t>(n));
  }
  if (znlpsparsehes(&s, 1, 0, p.nTriplets == 0 ? 1 : 3, count) != 0) return RC_BADSHAPE;
  {
    Work w(call, true);
    s.techWork = w.get<double>(n);
    s.nlcWork1 = w.get<double>(n);
    s.activeIdx = w.get<int32_t>(n);
    if (s.hasBounds != 0) {
      bounds(w, s, n);
      s.boundStatus = w.get<int32_t>(n);
    }
    if (s.hasLinear != 0) newtonConstraintBlocks(w, s, n, nnz, s.nLinear);
    // The reduced Hessian over the null space of the active rows is packed
    // whatever the storage.
    if (s.hasLinear != 0 && s.hessKind != HESS_PACKED) {
      s.hessStore2 = w.get<double>(packed(n));
      s.hessStore2Full = 1;
    }
    if (s.technique == TECH_QUADAS && s.variant == 1) {
      // The second form's range-space active set, its rows in memory.
      s.freeWork = w.get<double>(4 * static_cast<int64_t>(n));
      s.solveWork = w.get<double>(n + 1);
      s.rowScratch = w.get<double>(n);
      // newtonConstraintBlocks has already set this when there are linear rows; a second array is
      // taken only without them.
      if (s.conWork3 == nullptr) s.conWork3 = w.get<double>(2 * static_cast<int64_t>(n));
      // Every variable free when there are no bounds.
      if (s.boundStatus == nullptr) {
        s.boundStatus = w.get<int32_t>(n);
        if (s.boundStatus != nullptr) std::memset(s.boundStatus, 0, 4 * static_cast<size_t>(n));
      }
      if (s.hasLinear != 0) {
        s.qRows = w.get<double>(static_cast<int64_t>(n) * n);
        s.rFactor = w.get<double>(packed(n));
      }
    }
    // This one test covers the whole block, because requests after a refusal return null without
    // further effect.
    if (!w.ok()) return RC_NOMEM;
  }
  if (!hessArrays(call)) return RC_NOMEM;
  // Missing or infinite start values become 0, and this is done before the constraint set-up that
  // follows.
  for (int32_t j = 0; j < n; ++j) s.x[j] = std::isfinite(p.x0Data[j]) ? p.x0Data[j] : 0.0;
  if (p.blcRows > 0) znlpblcsetup(&s, 0);
  if (znlphessload(&s) < 0) return RC_BADSHAPE;
  if (!znlptechready(s)) {
    hkMessage(NLP_GROUP_OWN, NLP_MSG179_NOTECH, "QUADAS", static_cast<const char*>(p.callName));
    return RC_MSGISSUED;
  }
  s.cbHes = &quaHessian;
  const int32_t print = s.printLevel > 2.0 ? 1 : 0;
  int32_t rc = znlpoptimize(&s, 1, print, 0, 0);
  // The second call is made only after a nonnegative result, and its own result then replaces the
  // first in rc.
  if (rc >= 0) rc = znlpoptimize(&s, 2, 0, 0, 0);
  // An interrupted run leaves before either result is written.
  if (zattnstop(0)) return RC_NOREPORT;
  if (double* out = nlpcore::resnum(1, 1, 1)) *out = rc;
  if (double* out = nlpcore::resnum(2, 1, n)) std::memcpy(out, s.x, 8 * static_cast<size_t>(n));
  // The results are stored even when a module reported an error; the caller learns of it only from
  // the return value 100.
  const bool moduleError = p.funErr || p.grdErr || p.hesErr || p.lsqGrdErr || p.lsqHesErr || p.lsqJacErr ||
                           p.nlcErr || p.jacnlcErr || p.iterErr;
  return moduleError ? 100 : RC_OK;
}

// Reads x0, the constraint matrix and an optional parameter vector into p. The data pointers refer
// to the arguments' own storage, so the arguments must outlive the use of p. The first bad
// argument issues a message and returns, leaving p filled only up to that point.
int32_t znlpfeaargs(NlpProblem& p, ValueDesc** args, int32_t nargs) {
  const char* name = p.callName;
  if (nargs < 2) {
    hkMessage(NLP_GROUP, NLP_MSG_FEWARGS, name);
    return RC_BADSHAPE;
  }
  int32_t rows = 0, cols = 0, elemLen = 0;
  void* data = nullptr;
  nlpcore::valdims(args[0], &rows, &cols, &elemLen, &data);
  // A row or a column vector is accepted; a true matrix such as 2 x 3 gives 0 and is refused by
  // the next test.
  const int64_t n = rows == 1 ? cols : cols == 1 ? rows : 0;
  if (n < 1 || data == nullptr || elemLen != -8) {
    hkMessage(NLP_GROUP, NLP_MSG_X0, name);
    return RC_BADSHAPE;
  }
  if (n > NLP_MAX_PARAMS) {
    hkMessage(NLP_GROUP_OWN, NLP_MSG179_X0LONG, name, n);
    return RC_BADSHAPE;
  }
  p.n = static_cast<int32_t>(n);
  p.x0Pos = 0;
  p.x0Data = static_cast<double*>(data);
  p.blcPos = 1;
  nlpcore::valdims(args[1], &rows, &cols, &elemLen, &data);
  // One or two rows must have exactly n columns, and three or more must have n + 2. For n = 4, 2 x
  // 4 and 3 x 6 pass but 2 x 6 does not.
  const bool blcOk = rows > 0 && cols > 0 && data != nullptr && elemLen == -8 &&
                     (rows <= 2 ? cols == n : cols == n + 2);
  if (!blcOk) {
    hkMessage(NLP_GROUP, NLP_MSG_BLC, name);
    return RC_BADSHAPE;
  }
  p.blcRows = rows;
  p.blcCols = cols;
  p.blcData = static_cast<double*>(data);
  if (nargs >= 3) {
    nlpcore::valdims(args[2], &rows, &cols, &elemLen, &data);
    // A 0 x 0 argument counts as not given and leaves the parameter fields of p as they were.
    if (rows != 0 || cols != 0) {
      if ((rows != 1 && cols != 1) || data == nullptr || elemLen != -8) {
        hkMessage(NLP_GROUP, NLP_MSG_PAR, name);
        return RC_BADSHAPE;
      }
      p.parData = static_cast<double*>(data);
      p.parLen = rows == 1 ? cols : rows;
    }
  }
  return RC_OK;
}

// Positions here differ from those of znlpsetpar: the first element sets par3 and the second par5,
// while par1 keeps its default.
void znlpfeapar(NlpState& s, const NlpProblem& p) {
  s.par1 = 1e-8;
  s.par3 = 1e-8;
  s.par5 = 1e-8;
  if (p.parLen >= 1 && std::isfinite(p.parData[0])) s.par3 = std::max(p.parData[0], 2.2250738585072014e-304);
  // The finite test must come first, since clamp would pass a NaN through unchanged. A given 0.5
  // is stored as 0.1 and a negative value as 0.
  if (p.parLen >= 2 && std::isfinite(p.parData[1])) s.par5 = std::clamp(p.parData[1], 0.0, 0.1);
}
