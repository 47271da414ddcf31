// Test function module that links the optimization module's calls and its
// optimizer run, and runs them over a technique of its own: steepest
// descent with a fixed step, which keeps the iteration protocol of every
// technique (mode 10 at the start, 1 after each iteration, its failure
// code when it fails).
//
//   TNLPSD("f", x0, opt, tc, "grd", "iter")
//       NLPQN's set-up of CALL NLPQN(rc, xr, "f", x0, opt, blc, tc, par,
//       "iter", "grd") without blc and par, run over the stand-in
//       technique; a blank module name, or an argument left out at the
//       end, is not given. The result is the row rc || xr (empty when the
//       call made no outputs).
//   TNLPNONE(...)  the same set-up with technique code 1 (no technique).
//   TNLPSET(ctl) sets the stand-in's controls for the following calls and
//   returns 0; missing or absent elements keep their default:
//     1 step (0.1)            2 fail at iteration k (0: never)
//     3 its failure code (-6) 4 minIterMark (0)
//     5 a time limit set by the technique (none)
//     6 all parameters held active from iteration k (0: never)
//     7 to 14 the repeat limits of the criteria 2 to 9 (0)
//   TNLPTR0("f", x0, opt, blc, tc, par, "grd", "hes")
//       CALL NLPTR(rc, xr, "f", x0, opt, blc, tc, par, , "grd", "hes")
//       with the monitor's post-convergence checks left out while the
//       evaluations succeed: the technique's reports reach the monitor
//       without a step hint. A blank name or a single missing value is an
//       argument not given. The result is the row rc || xr.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "host/hkcall.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "nlp/calls/nlpcore.h"
#include "nlp/calls/nlpdrivers.h"
#include "nlp/run/nlptechnique.h"
#include "nlp/techniques/newton/znlptrureg.h"
#include "protocol/funcmodule.h"
#include "protocol/image.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "tests/modules/testmodule.h"

namespace {

constexpr double kNoLimit = 1e300;

struct Controls {
  double step = 0.1;
  int32_t failAt = 0;
  int32_t failCode = -6;
  int32_t minIterMark = 0;
  double maxTime = kNoLimit;  // kNoLimit: leave the call's limit
  int32_t activeAt = 0;
  int32_t limits[8] = {};
};
Controls ctl;

double gradMax(const NlpState& s) {
  double m = 0;
  for (int32_t i = 0; i < s.n; ++i) m = std::fmax(m, std::fabs(s.grad[i]));
  return m;
}

double gradSquare(const NlpState& s) {
  double g = 0;
  for (int32_t i = 0; i < s.n; ++i) g += s.grad[i] * s.grad[i];
  return g;
}

int32_t steepest(NlpState* state) {
  NlpState& s = *state;
  auto* rep = static_cast<int32_t*>(s.fixedWork);
  for (int32_t k = 1; k <= 8 && rep != nullptr; ++k) rep[k] = ctl.limits[k - 1];
  s.minIterMark = ctl.minIterMark;
  if (ctl.maxTime != kNoLimit) s.maxTime = ctl.maxTime;
  s.iteration = 0;
  s.maxProjGrad = gradMax(s);
  s.slope = -gradSquare(s);
  s.stepSize = 0;
  int32_t rc = s.cbIter(&s, 10);
  if (rc != 0 && rc != 100) return rc;
  for (;;) {
    if (ctl.failAt > 0 && s.iteration + 1 >= ctl.failAt) return s.cbIter(&s, ctl.failCode);
    std::memcpy(s.pointWork3, s.x, 8 * static_cast<size_t>(s.n));
    s.fPrev = s.f;
    const double g2 = gradSquare(s);
    for (int32_t i = 0; i < s.n; ++i) s.x[i] -= ctl.step * s.grad[i];
    s.iteration += 1;
    s.slope = -g2;
    s.stepSize = ctl.step * std::sqrt(g2);
    if (ctl.activeAt > 0 && s.iteration >= ctl.activeAt) s.activeCount2 = s.n;
    s.evalKind = 1;
    if (s.cbFun(&s) == 0) {
      s.evalKind = 2;
      s.cbGrd(&s);
    }
    s.maxProjGrad = gradMax(s);
    rc = s.cbIter(&s, 1);
    if (rc == 100) continue;
    if (rc != 0) return rc;
  }
}

bool blank(const ValueDesc* v) {
  if (v == nullptr || v->type != VT_CHARACTER || v->data == nullptr) return v == nullptr;
  const auto* p = static_cast<const char*>(v->data);
  for (int64_t i = 0; i < int64_t{v->elemLen} * v->rows * v->cols; ++i) {
    if (p[i] != ' ') return false;
  }
  return true;
}

// Not given to TNLPTR0: blank, absent, or a single missing value.
bool omitted(const ValueDesc* v) {
  if (v != nullptr && v->type == VT_NUMERIC && v->data != nullptr && v->rows * v->cols == 1) {
    return std::isnan(*static_cast<const double*>(v->data));
  }
  return blank(v);
}

int32_t outputs(int32_t rc, ValueDesc* x0);

// NLPQN's argument list from the harness's.
int32_t run(ValueDesc** in, int32_t nin, int32_t form) {
  ValueDesc* args[8] = {};
  // (fun, x0, opt, tc, grd, iter) to (fun, x0, opt, blc, tc, par, iter, grd).
  const int32_t from[8] = {0, 1, 2, -1, 3, -1, 5, 4};
  int32_t n = 0;
  for (int32_t k = 0; k < 8; ++k) {
    const int32_t i = from[k];
    if (i >= 0 && i < nin && !blank(in[i])) {
      args[k] = in[i];
      n = k + 1;
    }
  }
  return outputs(znlpdrvgrad(args, n, form), args[1]);
}

// The row rc || xr of the call's outputs (empty when it made none).
int32_t outputs(int32_t rc, ValueDesc* x0) {
  if (rc != RC_OK) return rc;
  // The call's outputs rc and xr, as one row.
  const auto* r = static_cast<const double*>(nlpcore::call<QorResDataFn>(CSV_RESDATA, 1));
  const auto* x = static_cast<const double*>(nlpcore::call<QorResDataFn>(CSV_RESDATA, 2));
  int32_t rows = 0, cols = 0, len = 0;
  void* data = nullptr;
  nlpcore::valdims(x0, &rows, &cols, &len, &data);
  const int32_t nx = rows * cols;
  if (r == nullptr || x == nullptr) return RC_OK;
  std::vector<double> row(1 + static_cast<size_t>(nx));
  row[0] = r[0];
  std::memcpy(row.data() + 1, x, 8 * static_cast<size_t>(nx));
  double* out = nlpcore::resnum(1, 1, 1 + nx);
  if (out == nullptr) return RC_NOMEM;
  std::memcpy(out, row.data(), 8 * row.size());
  return RC_OK;
}

int32_t tnlpsd(ValueDesc** args, int32_t* nargs) {
  znlptechinstall(NLP_TS_QUANEW10, &steepest);
  znlptechinstall(NLP_TS_QUANEW, &steepest);
  int32_t rc = run(args, *nargs, 1);
  znlptechinstall(NLP_TS_QUANEW10, nullptr);
  znlptechinstall(NLP_TS_QUANEW, nullptr);
  return rc;
}

int32_t tnlpnone(ValueDesc** args, int32_t* nargs) { return run(args, *nargs, 2); }

int32_t tnlpset(ValueDesc** args, int32_t* nargs) {
  ctl = Controls{};
  if (*nargs >= 1 && args[0] != nullptr && args[0]->type == VT_NUMERIC && args[0]->data != nullptr) {
    const auto* v = static_cast<const double*>(args[0]->data);
    const int32_t k = args[0]->rows * args[0]->cols;
    auto at = [&](int32_t i, double def) { return i < k && std::isfinite(v[i]) ? v[i] : def; };
    ctl.step = at(0, ctl.step);
    ctl.failAt = static_cast<int32_t>(at(1, 0));
    ctl.failCode = static_cast<int32_t>(at(2, ctl.failCode));
    ctl.minIterMark = static_cast<int32_t>(at(3, 0));
    ctl.maxTime = at(4, kNoLimit);
    ctl.activeAt = static_cast<int32_t>(at(5, 0));
    for (int32_t j = 0; j < 8; ++j) ctl.limits[j] = static_cast<int32_t>(at(6 + j, 0));
  }
  double* res = nlpcore::resnum(1, 1, 1);
  if (res == nullptr) return RC_NOMEM;
  *res = 0;
  return RC_OK;
}

NlpIterFn monitor = nullptr;

int32_t withoutHint(NlpState* s, int32_t mode) {
  s->postStep = std::numeric_limits<double>::quiet_NaN();
  return monitor(s, mode);
}

int32_t truregWithoutChecks(NlpState* s) {
  monitor = s->cbIter;
  s->cbIter = &withoutHint;
  const int32_t rc = znlptrureg(s);
  s->cbIter = monitor;
  return rc;
}

int32_t tnlptr0(ValueDesc** in, int32_t* nargs) {
  // (fun, x0, opt, blc, tc, par, grd, hes) to (fun, x0, opt, blc, tc, par, iter, grd, hes).
  ValueDesc* args[9] = {};
  const int32_t from[9] = {0, 1, 2, 3, 4, 5, -1, 6, 7};
  int32_t n = 0;
  for (int32_t k = 0; k < 9; ++k) {
    const int32_t i = from[k];
    if (i >= 0 && i < *nargs && !omitted(in[i])) {
      args[k] = in[i];
      n = k + 1;
    }
  }
  znlptechinstall(NLP_TS_TRUREG, &truregWithoutChecks);
  const int32_t rc = znlpdrvnewton(args, n, 0);
  znlptechinstall(NLP_TS_TRUREG, nullptr);
  return outputs(rc, args[1]);
}

constexpr uint32_t N = AT_NUMERIC;
constexpr uint32_t C = AT_CHARACTER;
constexpr uint32_t kRunTypes = C | (N << AT_BITS) | (N << (2 * AT_BITS)) | (N << (3 * AT_BITS)) |
                               (C << (4 * AT_BITS)) | (C << (5 * AT_BITS));

constexpr uint32_t A = AT_ANY;
constexpr uint32_t kTrTypes = C | (N << AT_BITS) | (N << (2 * AT_BITS)) | (N << (3 * AT_BITS)) |
                              (N << (4 * AT_BITS)) | (N << (5 * AT_BITS)) | (A << (6 * AT_BITS)) |
                              (A << (7 * AT_BITS));

constexpr int kFunctions = 4;

struct Tables {
  FuncDesc funcs[kFunctions];
  ModuleBlock block;
};

void* tnlpEntry(int32_t request);

Tables tables = {
    {
        {"TNLPSD", 2, 6, FD_LETTER_MODULE, FD_FUNCTION, kRunTypes},
        {"TNLPNONE", 2, 6, FD_LETTER_MODULE, FD_FUNCTION, kRunTypes},
        {"TNLPSET", 1, 1, FD_LETTER_MODULE, FD_FUNCTION, AT_NUMERIC},
        {"TNLPTR0", 2, 8, FD_LETTER_MODULE, FD_FUNCTION, kTrTypes},
    },
    {0, 0xFFFF, 0x400, 0x400, {'q', 'o', 'r', 'n', 'l', 'p', 's', 'd'}, 0,
     reinterpret_cast<ModuleEntryPoint>(&tnlpEntry), MK_MODULE, 0x25D3, 1},
};

constexpr ModuleFn kCallbacks[kFunctions] = {&tnlpsd, &tnlpnone, &tnlpset, &tnlptr0};

ImageInfo image = {
    "VYX_Image_Information=", IMAGE_MAGIC, 8, "0.1", "qornlpsd", "Jan 01 2024",
    &image.block, "test module", "001", &tables.block, 0,
};

void* tnlpEntry(int32_t request) { return testmodule::answer(request, tables.funcs, kCallbacks, kFunctions); }

}  // namespace

QOR_TEST_MODULE_EXPORTS(image)
