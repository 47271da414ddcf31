// NLPFDD: the value, gradient and Hessian of one function at a point, or
// the values, Jacobian and cross products J'J of m functions, by
// differences of the user's module (of its gradient module when given).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "nlp/calls/nlpcall.h"
#include "nlp/calls/nlpcore.h"
#include "nlp/calls/nlpdrivers.h"
#include "nlp/calls/nlpfdiff.h"
#include "nlp/calls/nlpframes.h"
#include "nlp/calls/nlpmessages.h"
#include "nlp/calls/nlpscratch.h"
#include "protocol/rc.h"
#include "support/zattn.h"
#include "support/text/zstring.h"

namespace {

constexpr int32_t kNoRoot = 100;
constexpr double kDefaultDigits = 15.653559774527022;
constexpr double kMaxDigits = 31.307119549054043;

struct Dims {
  int32_t rows = 0, cols = 0, elemLen = 0;
  void* data = nullptr;
};

// An input past nargs comes back as 0 x 0 with null data, so callers can treat an omitted argument
// like an empty one.
Dims dims(ValueDesc** args, int32_t nargs, int32_t k) {
  Dims d;
  if (k < nargs && args != nullptr) nlpcore::valdims(args[k], &d.rows, &d.cols, &d.elemLen, &d.data);
  return d;
}

// A module named by input k, of one parameter: RC_OK, RC_BADSHAPE for a
// value that is no name, RC_NOHANDLER when the core found no module.
int32_t moduleArg(ValueDesc** args, int32_t nargs, int32_t k, char* name32, ModuleRec** mod) {
  Dims d = dims(args, nargs, k);
  // A name must be a single element of 1 to 32 characters. Numeric values have elemLen -8, so this
  // range check turns them away too.
  if (d.rows != 1 || d.cols != 1 || d.elemLen < 1 || d.elemLen > 32 || d.data == nullptr) return RC_BADSHAPE;
  zfieldcopy(static_cast<const char*>(d.data), d.elemLen, name32, 32);
  hkUpcase(name32, 32);
  *mod = nlpcore::modfind(name32, 1);
  return *mod != nullptr ? RC_OK : RC_NOHANDLER;
}

// An element of par that counts: finite and not 0.
bool parElement(const NlpProblem& p, int32_t k, double* v) {
  // A missing, non-finite or zero element leaves *v untouched, so the caller's default stands.
  if (p.parData == nullptr || k >= p.parLen) return false;
  const double e = p.parData[k];
  if (!std::isfinite(e) || e == 0.0) return false;
  *v = e;
  return true;
}

// J'J from the m x n Jacobian (row order), element by element.
void crossProducts(const double* jac, int32_t m, int32_t n, double* out) {
  // Only the lower triangle is summed, and each sum is stored on both sides of the diagonal. With
  // rows (1, 2) and (3, 4) the result is 10, 14, 14, 20.
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      double sum = 0.0;
      for (int32_t r = 0; r < m; ++r) sum += jac[static_cast<int64_t>(r) * n + i] * jac[static_cast<int64_t>(r) * n + j];
      out[static_cast<int64_t>(i) * n + j] = out[static_cast<int64_t>(j) * n + i] = sum;
    }
  }
}

}  // namespace

int32_t znlpfdd(ValueDesc** args, int32_t* nargsPtr) {
  const int32_t nargs = *nargsPtr;
  NlpCall call(args, "NLPFDD");
  if (!call.openManager()) return call.finish(kNoRoot);
  NlpProblem& p = call.problem;
  NlpState& s = call.state;
  const char* name = p.callName;
  auto fail = [&](int32_t msg, int32_t rc) {
    hkMessage(NLP_GROUP, msg, name);
    return call.finish(rc);
  };
  if (nargs < 2) return fail(NLP_MSG_FEWARGS, RC_BADSHAPE);
  int32_t rc = moduleArg(args, nargs, 0, p.funName, &p.funMod);
  if (rc != RC_OK) return fail(NLP_MSG_FUN, rc);
  p.funGiven = 1;
  Dims x = dims(args, nargs, 1);
  // Accepts a row or a column vector. A 1 x 5 or 5 x 1 value gives n = 5, and a 2 x 3 value gives
  // 0 and is refused below.
  const int64_t n = x.rows == 1 && x.cols >= 1 ? x.cols : x.cols == 1 && x.rows >= 1 ? x.rows : 0;
  if (n == 0 || x.data == nullptr || x.elemLen != -8) return fail(NLP_MSG_X0, RC_BADSHAPE);
  if (n > NLP_MAX_PARAMS) {
    hkMessage(NLP_GROUP_OWN, NLP_MSG179_X0LONG, name, n);
    return call.finish(RC_BADSHAPE);
  }
  p.n = static_cast<int32_t>(n);
  p.x0Pos = 1;
  p.x0Data = static_cast<double*>(x.data);
  if (nargs >= 3) {
    Dims par = dims(args, nargs, 2);
    if (par.rows != 0 || par.cols != 0) {
      const int32_t lo = std::min(par.rows, par.cols), hi = std::max(par.rows, par.cols);
      // A vector may have any length, but a matrix is refused once its larger dimension passes 10.
      // That larger dimension becomes parLen, the limit parElement checks against.
      if (par.data == nullptr || par.elemLen != -8 || (lo != 1 && hi > 10)) return fail(NLP_MSG_PAR, RC_BADSHAPE);
      p.parData = static_cast<double*>(par.data);
      p.parLen = hi;
    }
  }
  if (nargs >= 4) {
    Dims g = dims(args, nargs, 3);
    if (g.rows != 0 || g.cols != 0) {
      rc = moduleArg(args, nargs, 3, p.grdName, &p.grdMod);
      if (rc != RC_OK) return fail(NLP_MSG_GRD, rc);
      p.grdGiven = 1;
    }
  }

  // The state, from par: m, the difference choice and the digits.
  s.n = p.n;
  s.nPacked = static_cast<int32_t>(znlppackedlen(s.n));
  double v = 0;
  int32_t m = 1;
  // The cap comes before the cast, because converting a double too large for int32_t is undefined.
  // Fractions are cut: 3.9 gives 3, and 0.5 gives 1.
  if (parElement(p, 0, &v) && v > 0) m = v >= 2147483647.0 ? 2147483647 : std::max(1, static_cast<int32_t>(v));
  int32_t d = 0;
  if (parElement(p, 1, &v) && std::fabs(v) < 2147483648.0) d = static_cast<int32_t>(v);
  // The units digit chooses forward (0) or central differences, and the tens digit the interval
  // mode. So 20 is forward with mode 2, and 21 is central with mode 2; a mode outside 0 to 3
  // becomes 0.
  const bool forward = d % 10 == 0;
  const int32_t mode = d / 10;
  s.fdIntervalMode = mode >= 0 && mode <= 3 ? mode : 0;
  s.digitsF = kDefaultDigits;
  if (parElement(p, 2, &v)) s.digitsF = std::clamp(v, 1.0, kMaxDigits);
  s.m = s.mCopy = m;
  s.lsqFlag = m > 1 ? 1 : 0;
  // With several functions a gradient module is dropped, so the derivatives come from function
  // values.
  if (m > 1) p.grdGiven = 0;
  // The last digit carries the difference type, 1 forward and 2 central; valueHessian reads it
  // with fdFlags % 10 to choose its gradient formula.
  s.fdFlags = m > 1 ? (forward ? 11 : 22) : p.grdGiven != 0 ? (forward ? 3001 : 4002) : (forward ? 1001 : 2002);
  s.hessKind = HESS_PACKED;
  // The Jacobian routine writes its columns to this row file, and the output step reads them back,
  // so it must be open before cbJac runs.
  if (m > 1) znlpwfopen(&s.rowFile);

  if ((rc = znlpmodframe(&s, NLPMOD_FUN)) != 0 || (rc = znlpmodframe(&s, NLPMOD_GRD)) != 0) return call.finish(rc);
  s.cbFun = &znlpcbfun;
  if (m == 1) {
    s.cbGrd = &znlpcbgrd;
    s.cbHes = &znlpcbhes;
  } else {
    s.cbGrd = &znlpcblsqgrd;
    s.cbJac = &znlpcblsqjac;
  }

  // Work arrays, sized in 64 bits.
  const int64_t nn = s.n, mm = m;
  // Five leading doubles, then four stretches of n: x, the shared point work area and the gradient
  // take the first three. For n = 3 they start at 5, 8 and 11 of 17.
  double* point = static_cast<double*>(call.alloc(8 * (5 + 4 * nn)));
  double* funcs = static_cast<double*>(call.alloc(8 * 2 * mm));
  auto* iw = static_cast<int32_t*>(call.alloc(4 * (nn + 1)));
  double* hess = m == 1 ? static_cast<double*>(call.alloc(8 * static_cast<int64_t>(s.nPacked))) : nullptr;
  // Central differences keep m base values and m values at x + h, while the gradient-based Hessian
  // keeps m values and n gradient elements. The larger need sets the size.
  double* fdw = static_cast<double*>(call.alloc(8 * std::max(2 * mm, nn + mm)));
  double* intervals = s.fdIntervalMode != 0 ? static_cast<double*>(call.alloc(8 * 2 * nn)) : nullptr;
  auto* kinds = s.fdIntervalMode != 0 ? static_cast<uint16_t*>(call.alloc(2 * nn)) : nullptr;
  if (point == nullptr || funcs == nullptr || iw == nullptr || (m == 1 && hess == nullptr) || fdw == nullptr ||
      (s.fdIntervalMode != 0 && (intervals == nullptr || kinds == nullptr)) || 2 * mm > 2147483647) {
    return call.finish(RC_NOMEM);
  }
  s.pointBlock = point;
  s.x = point + 5;
  s.pointWork1 = s.pointWork3 = s.x + nn;
  s.grad = s.x + 2 * nn;
  s.funcWork = funcs;
  s.funcWork2 = funcs + mm;
  s.intWork2 = iw;
  s.hessStore = hess;
  s.hessStoreFull = m == 1 ? 1 : 0;
  s.fdWork = fdw;
  s.fdInterval = intervals;
  // The second half holds the intervals for central differences, which relStep reads in place of
  // the first.
  s.fdInterval2 = intervals != nullptr ? intervals + nn : nullptr;
  s.fdIntervalKind = kinds;
  // Works on a copy, since the difference routines move x in place; a missing or infinite
  // coordinate starts at 0.
  for (int64_t j = 0; j < nn; ++j) s.x[j] = std::isfinite(p.x0Data[j]) ? p.x0Data[j] : 0.0;

  // The objective first: the intervals and the differences start from it.
  if (s.cbFun(&s) != 0) {
    hkMessage(NLP_GROUP, NLP_MSG_FDDFUN, name);
    hkMessage(NLP_GROUP, NLP_MSG_FDDNONE, name);
    return call.finish(RC_MSGISSUED);
  }
  if (s.fdIntervalMode != 0 && znlpfdintv(&s, s.fdIntervalMode) != 0) {
    hkMessage(NLP_GROUP, NLP_MSG_FDDFUN, name);
    hkMessage(NLP_GROUP, NLP_MSG_FDDNONE, name);
    return call.finish(RC_MSGISSUED);
  }
  // cbGrd is not called here, so the gradient output relies on this step. The difference Hessian
  // routines fill s.grad along the way.
  rc = m == 1 ? s.cbHes(&s) : s.cbJac(&s);
  if (rc != 0) {
    hkMessage(NLP_GROUP, NLP_MSG_FDDDER, name);
    hkMessage(NLP_GROUP, NLP_MSG_FDDNONE, name);
    return call.finish(RC_MSGISSUED);
  }

  // Tested before the first output is created, so a stopped call returns none.
  if (zattnstop(0)) return call.finish(RC_NOREPORT);
  // The outputs.
  const int32_t ni = s.n;
  if (m == 1) {
    if (double* f = nlpcore::resnum(1, 1, 1)) *f = s.f;
    if (double* g = nlpcore::resnum(2, 1, ni)) std::memcpy(g, s.grad, 8 * static_cast<size_t>(ni));
    if (double* h = nlpcore::resnum(3, ni, ni)) {
      for (int32_t i = 0; i < ni; ++i) {
        for (int32_t j = 0; j <= i; ++j) {
          // Unpacks the packed lower triangle into a full symmetric matrix, writing each element
          // to both sides.
          h[static_cast<int64_t>(i) * ni + j] = h[static_cast<int64_t>(j) * ni + i] = s.hessStore[zpackidx(i, j)];
        }
      }
    }
  } else {
    if (double* f = nlpcore::resnum(1, m, 1)) std::memcpy(f, s.funcWork, 8 * static_cast<size_t>(m));
    if (double* j = nlpcore::resnum(2, m, ni)) {
      znlpwfgetmat(&s, j);
      // Nested because the cross products are formed from the Jacobian output itself; without that
      // output there is nothing to multiply.
      if (double* jj = nlpcore::resnum(3, ni, ni)) crossProducts(j, m, ni, jj);
    }
  }
  return call.finish(RC_OK);
}
