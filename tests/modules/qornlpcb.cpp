// Test function module linking the optimization module's frames, callbacks
// and scratch files: TNLPCB(kind, x, opt, names) builds the records of one
// call around x, runs one callback (or one scratch-file routine) and
// returns what it left, as one row:
//   rc, f, lastStatus, nFun, nGrad, nHess, nCon, nConJac, error flag,
//   then the kind's values (below).
// opt: maximize, m, OPT_HESSNNZ, storage kind, nNonlinear, iteration,
// maxIter, maxFunc, fdFlags (missing or absent elements are 0).
// names: the modules the kind runs, in the order listed.
//   FUN (objective)              funcWork[0..m-1]
//   GRD (gradient)               grad
//   HES (gradient, Hessian)      grad, then the stored Hessian
//   LSQGRD (objective, Jacobian) grad = J'f (the objective runs first)
//   LSQJAC (objective, Jacobian) grad, then J read back from the row file
//   LSQHES (objective, Jacobian) grad, packed J'J, then J from the row file
//   NLC (constraints)            the constraint values
//   JACNLC (constraint Jacobian) its rows
//   ITER (iteration; f = x[1])   nothing more
//   LINROW                       row 0 and row 1 of blc rows given in x (two
//                                rows of n: rows of opt[2] = n coefficients)
//   ROWFILE                      x is J (m x n, row order; opt[2] = m,
//                                opt[3] = n, opt[4] = form): J ones(n),
//                                J read back, and coldots with v = ones(m)
//   RESTART                      J written, then 2J from record 0: J back
//   ACCPROD                      x = (sum, a, b): the guard's result, sum
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/hkcall.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "nlp/calls/nlpcall.h"
#include "nlp/calls/nlpcore.h"
#include "nlp/calls/nlpframes.h"
#include "nlp/calls/nlpscratch.h"
#include "protocol/funcmodule.h"
#include "protocol/image.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "tests/modules/testmodule.h"

namespace {

std::string text(const ValueDesc* v, int64_t k) {
  const auto* p = static_cast<const char*>(v->data) + k * v->elemLen;
  std::string s(p, v->elemLen);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool findModule(const ValueDesc* names, int64_t k, char* name32, ModuleRec** mod, uint16_t* given, int32_t params) {
  if (names == nullptr || names->type != VT_CHARACTER || k >= static_cast<int64_t>(names->rows) * names->cols) {
    return false;
  }
  std::memset(name32, ' ', 32);
  std::string s = text(names, k);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::memcpy(name32, s.data(), s.size() < 32 ? s.size() : 32);
  *mod = nlpcore::modfind(name32, params);
  if (*mod == nullptr) return false;
  *given = 1;
  return true;
}

int32_t tnlpcb(ValueDesc** args, int32_t* nargs) {
  if (*nargs < 3 || args[0]->type != VT_CHARACTER || args[1]->type != VT_NUMERIC) return RC_BADVALUE;
  const std::string kind = text(args[0], 0);
  const ValueDesc* xv = args[1];
  const auto* xin = static_cast<const double*>(xv->data);
  const int32_t nx = xv->rows * xv->cols;
  double opt[9] = {};
  if (args[2]->type == VT_NUMERIC && args[2]->data != nullptr) {
    const int32_t k = args[2]->rows * args[2]->cols;
    for (int32_t i = 0; i < k && i < 9; ++i) {
      double v = static_cast<const double*>(args[2]->data)[i];
      opt[i] = std::isfinite(v) ? v : 0.0;
    }
  }
  const ValueDesc* names = *nargs >= 4 ? args[3] : nullptr;

  NlpCall call(args, "TNLPCB");
  NlpState& s = call.state;
  NlpProblem& p = call.problem;
  const bool rowKinds = kind == "ROWFILE" || kind == "RESTART";
  s.n = rowKinds ? static_cast<int32_t>(opt[2]) : kind == "LINROW" ? static_cast<int32_t>(opt[1]) : nx;
  s.nPacked = s.n * (s.n + 1) / 2;
  s.maximize = rowKinds ? 0 : static_cast<int32_t>(opt[0]);
  s.m = rowKinds ? static_cast<int32_t>(opt[1]) : opt[1] >= 1 ? static_cast<int32_t>(opt[1]) : 1;
  s.lsqFlag = kind.rfind("LSQ", 0) == 0 || (kind == "FUN" && s.m > 1) ? 1 : 0;
  p.nTriplets = static_cast<int32_t>(opt[2]);
  s.hessKind = static_cast<int32_t>(opt[3]);
  s.nNonlinear = static_cast<int32_t>(opt[4]);
  s.hasNonlinear = s.nNonlinear > 0 ? 1 : 0;
  s.iteration = opt[5];
  s.maxIter = opt[6] != 0 ? opt[6] : 1e9;
  s.maxFunc = opt[7] != 0 ? opt[7] : 1e9;
  s.maxTime = 1e300;
  s.fdFlags = static_cast<int32_t>(opt[8]);
  p.n = s.n;
  const int32_t n = s.n > 0 ? s.n : 1;
  const int32_t m = s.m > 0 ? s.m : 1;
  std::vector<double> x(n), grad(n), fw(2 * m), hess(static_cast<size_t>(n) * (n + 1) / 2 + n + 8),
      nlc(s.nNonlinear > 0 ? s.nNonlinear : 1), nlc2(static_cast<size_t>(nlc.size()) * n), pw(n + m);
  if (!rowKinds && kind != "LINROW" && kind != "ACCPROD") std::memcpy(x.data(), xin, 8 * static_cast<size_t>(nx));
  s.x = x.data();
  s.grad = grad.data();
  s.funcWork = fw.data();
  s.hessStore = hess.data();
  s.nlcJac = nlc.data();
  s.nlcJac2 = nlc2.data();
  s.pointWork1 = pw.data();

  std::vector<double> out;
  int32_t rc = 0;
  int32_t err = 0;
  auto need = [&](int64_t k, int32_t kindOf, char* name, ModuleRec** mod, uint16_t* given, int32_t params) {
    return findModule(names, k, name, mod, given, params) && znlpmodframe(&s, kindOf) == 0;
  };
  if (kind == "FUN") {
    if (!need(0, NLPMOD_FUN, p.funName, &p.funMod, &p.funGiven, 1)) return RC_FAILED;
    rc = znlpcbfun(&s);
    err = p.funErr;
    out.assign(fw.begin(), fw.begin() + m);
  } else if (kind == "GRD") {
    if (!need(0, NLPMOD_GRD, p.grdName, &p.grdMod, &p.grdGiven, 1)) return RC_FAILED;
    rc = znlpcbgrd(&s);
    err = p.grdErr;
    out = grad;
  } else if (kind == "HES") {
    if (!need(0, NLPMOD_GRD, p.grdName, &p.grdMod, &p.grdGiven, 1)) return RC_FAILED;
    if (!need(1, NLPMOD_HES, p.hesName, &p.hesMod, &p.hesGiven, 1)) return RC_FAILED;
    // The triplet lookup of the sparse storage: every off-diagonal pair
    // (r, c), r > c, of a full lower triangle, rows from position n + 1.
    std::vector<int32_t> idx;
    if (s.hessKind == HESS_SPARSE) {
      idx.push_back(n + 1);
      for (int32_t r = 0; r < n; ++r) idx.push_back(idx.back() + r);
      for (int32_t r = 0; r < n; ++r) {
        for (int32_t c = 0; c < r; ++c) idx.push_back(c);
      }
      s.hessIdx = idx.data();
      s.hessNnz = n + 1 + n * (n - 1) / 2;
    }
    rc = znlpcbhes(&s);
    err = p.hesErr;
    out = grad;
    const int32_t count = s.hessKind == HESS_DIAG ? n : s.hessKind == HESS_SPARSE ? s.hessNnz : s.nPacked;
    out.insert(out.end(), hess.begin(), hess.begin() + count);
  } else if (kind == "LSQGRD" || kind == "LSQJAC" || kind == "LSQHES") {
    if (!need(0, NLPMOD_FUN, p.funName, &p.funMod, &p.funGiven, 1)) return RC_FAILED;
    if (!need(1, NLPMOD_JAC, p.grdName, &p.grdMod, &p.grdGiven, 1)) return RC_FAILED;
    znlpwfopen(&s.rowFile);
    rc = znlpcbfun(&s);
    if (rc == 0) rc = kind == "LSQGRD" ? znlpcblsqgrd(&s) : kind == "LSQJAC" ? znlpcblsqjac(&s) : znlpcblsqhes(&s);
    err = p.lsqJacErr;
    out = grad;
    if (kind == "LSQHES") out.insert(out.end(), hess.begin(), hess.begin() + s.nPacked);
    if (kind != "LSQGRD" && rc == 0) {
      std::vector<double> a(static_cast<size_t>(m) * n);
      znlpwfgetmat(&s, a.data());
      out.insert(out.end(), a.begin(), a.end());
    }
  } else if (kind == "NLC") {
    if (!need(0, NLPMOD_NLC, p.nlcName, &p.nlcMod, &p.nlcGiven, 1)) return RC_FAILED;
    rc = znlpcbnlc(&s);
    err = p.nlcErr;
    out = nlc;
  } else if (kind == "JACNLC") {
    if (!need(0, NLPMOD_JACNLC, p.jacnlcName, &p.jacnlcMod, &p.jacnlcGiven, 1)) return RC_FAILED;
    rc = znlpcbjacnlc(&s);
    err = p.jacnlcErr;
    out = nlc2;
  } else if (kind == "ITER") {
    if (!need(0, NLPMOD_ITER, p.iterName, &p.iterMod, &p.iterGiven, 2)) return RC_FAILED;
    s.f = s.maximize != 0 ? -x[0] : x[0];
    rc = znlpcbiter(&s, 1);
    err = p.iterErr;
  } else if (kind == "LINROW") {
    // Compressed rows of the two n-rows in x: nonzeros only.
    std::vector<double> vals;
    std::vector<int32_t> cols, ends;
    for (int32_t r = 0; r < 2; ++r) {
      for (int32_t j = 0; j < n; ++j) {
        if (xin[r * n + j] != 0) {
          vals.push_back(xin[r * n + j]);
          cols.push_back(j);
        }
      }
      ends.push_back(static_cast<int32_t>(vals.size()));
    }
    s.nLinear = 2;
    s.linValues = vals.data();
    s.linColIdx = cols.data();
    s.linRowEnd = ends.data();
    std::vector<double> row(n, 9.0);
    for (int32_t r = 0; r < 2; ++r) {
      znlpcblinrow(&s, r, row.data());
      out.insert(out.end(), row.begin(), row.end());
    }
  } else if (rowKinds) {
    const int32_t form = static_cast<int32_t>(opt[3]);
    std::vector<double> jac(xin, xin + static_cast<size_t>(m) * n);
    znlpwfopen(&s.rowFile);
    auto write = [&](double scale) {
      std::vector<double> v(jac);
      for (double& e : v) e *= scale;
      if (form == 2) {
        for (int32_t i = 0; i < m; ++i) znlpwfputrow(&s, 2, i, 1, v.data() + static_cast<size_t>(i) * n);
      } else if (form == 1) {
        std::vector<double> col(m);
        for (int32_t j = 0; j < n; ++j) {
          for (int32_t i = 0; i < m; ++i) col[i] = v[static_cast<size_t>(i) * n + j];
          znlpwfputrow(&s, 1, j, 1, col.data());
        }
      } else {
        for (int32_t j = 0; j < n; ++j) znlpwfputrow(&s, 0, j, n, v.data() + j);
      }
      return v;
    };
    write(1.0);
    if (kind == "RESTART") write(2.0);
    std::vector<double> ones(n, 1.0), y(m), a(static_cast<size_t>(m) * n), v(m, 1.0), dots(n);
    znlpwfmatvec(&s, ones.data(), y.data());
    znlpwfgetmat(&s, a.data());
    out = y;
    out.insert(out.end(), a.begin(), a.end());
    if (form != 2) {
      rc = znlpwfcoldots(&s, n - 1, nullptr, v.data(), dots.data());
      out.insert(out.end(), dots.begin(), dots.end());
    }
  } else if (kind == "ACCPROD") {
    double sum = xin[0];
    rc = znlpwfaccprod(&s, &sum, 0.0, xin[1], xin[2]);
    out = {sum};
  } else {
    return RC_BADVALUE;
  }
  std::vector<double> row = {static_cast<double>(rc), s.f, s.lastStatus, static_cast<double>(s.nFun),
                             static_cast<double>(s.nGrad), static_cast<double>(s.nHess), static_cast<double>(s.nCon),
                             static_cast<double>(s.nConJac), static_cast<double>(err)};
  row.insert(row.end(), out.begin(), out.end());
  double* res = nlpcore::resnum(1, 1, static_cast<int32_t>(row.size()));
  if (res == nullptr) return RC_NOMEM;
  std::memcpy(res, row.data(), 8 * row.size());
  return RC_OK;
}

constexpr int kFunctions = 1;

struct Tables {
  FuncDesc funcs[kFunctions];
  ModuleBlock block;
};

void* tnlpEntry(int32_t request);

Tables tables = {
    {
        {"TNLPCB", 3, 4, FD_LETTER_MODULE, FD_FUNCTION,
         AT_CHARACTER | (AT_NUMERIC << AT_BITS) | (AT_NUMERIC << (2 * AT_BITS)) | (AT_CHARACTER << (3 * AT_BITS))},
    },
    {0, 0xFFFF, 0x400, 0x400, {'q', 'o', 'r', 'n', 'l', 'p', 'c', 'b'}, 0,
     reinterpret_cast<ModuleEntryPoint>(&tnlpEntry), MK_MODULE, 0x25D3, 1},
};

constexpr ModuleFn kCallbacks[kFunctions] = {&tnlpcb};

ImageInfo image = {
    "VYX_Image_Information=", IMAGE_MAGIC, 8, "0.1", "qornlpcb", "Jan 01 2024",
    &image.block, "test module", "001", &tables.block, 0,
};

void* tnlpEntry(int32_t request) { return testmodule::answer(request, tables.funcs, kCallbacks, kFunctions); }

}  // namespace

QOR_TEST_MODULE_EXPORTS(image)
