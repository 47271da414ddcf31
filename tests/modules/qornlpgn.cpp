// Test function module that runs the Gauss-Newton technique (code 7,
// which no call stores) through the optimizer driver: NLPLM's set-up, with
// the technique code turned to 7 and the arrays that the technique needs
// beside the call's.
//
//   TNLPGN("f", x0, opt, blc, tc, par, "jac")
//       CALL NLPLM(rc, xr, "f", x0, opt, blc, tc, par, , "jac") run as
//       GAUNEW; an argument left out at the end, or a blank module name,
//       is not given. The result is the row rc || xr (empty when the call
//       made no outputs). A single missing value stands for an argument
//       left out.
//   TNLPGNSET(ctl) sets, for the following calls: 1 the row limit of the
//       Jacobian module's failures (0: it never fails; k: it fails from its
//       k-th call, so that the technique takes forward differences), and
//       returns 0.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/hkcall.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "nlp/calls/nlpcore.h"
#include "nlp/calls/nlpdrivers.h"
#include "nlp/run/nlptechnique.h"
#include "protocol/funcmodule.h"
#include "protocol/image.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "tests/modules/testmodule.h"

namespace {

struct Controls {
  int32_t jacFailFrom = 0;
};
Controls ctl;

std::vector<double> jacobian, resWork;
NlpFn callJac = nullptr;
int32_t jacCalls = 0;

// The call's Jacobian callback, failing from the k-th call when asked.
int32_t jacobianOrFail(NlpState* s) {
  ++jacCalls;
  if (ctl.jacFailFrom > 0 && jacCalls >= ctl.jacFailFrom) {
    s->lastStatus = 1.0;
    return 1;
  }
  return callJac(s);
}

// NLPLM's technique slot: the state becomes GAUNEW's and runs through the
// driver's table.
int32_t asGaunew(NlpState* state) {
  NlpState& s = *state;
  s.technique = TECH_GAUNEW;
  jacobian.assign(static_cast<size_t>(s.m) * s.n, 0.0);
  resWork.assign(3 * static_cast<size_t>(s.m), 0.0);
  s.hessStore2 = jacobian.data();
  s.funcWork2 = resWork.data();
  callJac = s.cbJac;
  jacCalls = 0;
  s.cbJac = &jacobianOrFail;
  const NlpFn fn = znlptechroutine(znlptechslot(s));
  const int32_t rc = fn != nullptr ? fn(&s) : 0;
  s.cbJac = callJac;
  return rc;
}

// Not given: absent, a blank name, or a single missing value.
bool blank(const ValueDesc* v) {
  if (v != nullptr && v->type == VT_NUMERIC && v->data != nullptr && v->rows * v->cols == 1) {
    return std::isnan(*static_cast<const double*>(v->data));
  }
  if (v == nullptr || v->type != VT_CHARACTER || v->data == nullptr) return v == nullptr;
  const auto* p = static_cast<const char*>(v->data);
  for (int64_t i = 0; i < int64_t{v->elemLen} * v->rows * v->cols; ++i) {
    if (p[i] != ' ') return false;
  }
  return true;
}

int32_t tnlpgn(ValueDesc** in, int32_t* nargs) {
  // (fun, x0, opt, blc, tc, par, jac) to (fun, x0, opt, blc, tc, par, iter, jac).
  ValueDesc* args[8] = {};
  const int32_t from[8] = {0, 1, 2, 3, 4, 5, -1, 6};
  int32_t n = 0;
  for (int32_t k = 0; k < 8; ++k) {
    const int32_t i = from[k];
    if (i >= 0 && i < *nargs && !blank(in[i])) {
      args[k] = in[i];
      n = k + 1;
    }
  }
  znlptechinstall(NLP_TS_LEVMAR, &asGaunew);
  const int32_t rc = znlpdrvlsq(args, n, 1);
  znlptechinstall(NLP_TS_LEVMAR, nullptr);
  if (rc != RC_OK) return rc;
  const auto* r = static_cast<const double*>(nlpcore::call<QorResDataFn>(CSV_RESDATA, 1));
  const auto* x = static_cast<const double*>(nlpcore::call<QorResDataFn>(CSV_RESDATA, 2));
  int32_t rows = 0, cols = 0, len = 0;
  void* data = nullptr;
  nlpcore::valdims(args[1], &rows, &cols, &len, &data);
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

int32_t tnlpgnset(ValueDesc** args, int32_t* nargs) {
  ctl = Controls{};
  if (*nargs >= 1 && args[0] != nullptr && args[0]->type == VT_NUMERIC && args[0]->data != nullptr) {
    const auto* v = static_cast<const double*>(args[0]->data);
    if (args[0]->rows * args[0]->cols >= 1 && std::isfinite(v[0])) ctl.jacFailFrom = static_cast<int32_t>(v[0]);
  }
  double* res = nlpcore::resnum(1, 1, 1);
  if (res == nullptr) return RC_NOMEM;
  *res = 0;
  return RC_OK;
}

constexpr uint32_t N = AT_NUMERIC;
constexpr uint32_t C = AT_CHARACTER;
constexpr uint32_t A = AT_ANY;
constexpr uint32_t kRunTypes = C | (N << AT_BITS) | (N << (2 * AT_BITS)) | (N << (3 * AT_BITS)) |
                               (N << (4 * AT_BITS)) | (N << (5 * AT_BITS)) | (A << (6 * AT_BITS));

constexpr int kFunctions = 2;

struct Tables {
  FuncDesc funcs[kFunctions];
  ModuleBlock block;
};

void* tnlpEntry(int32_t request);

Tables tables = {
    {
        {"TNLPGN", 2, 7, FD_LETTER_MODULE, FD_FUNCTION, kRunTypes},
        {"TNLPGNSET", 1, 1, FD_LETTER_MODULE, FD_FUNCTION, AT_NUMERIC},
    },
    {0, 0xFFFF, 0x400, 0x400, {'q', 'o', 'r', 'n', 'l', 'p', 'g', 'n'}, 0,
     reinterpret_cast<ModuleEntryPoint>(&tnlpEntry), MK_MODULE, 0x25D3, 1},
};

constexpr ModuleFn kCallbacks[kFunctions] = {&tnlpgn, &tnlpgnset};

ImageInfo image = {
    "VYX_Image_Information=", IMAGE_MAGIC, 8, "0.1", "qornlpgn", "Jan 01 2024",
    &image.block, "test module", "001", &tables.block, 0,
};

void* tnlpEntry(int32_t request) { return testmodule::answer(request, tables.funcs, kCallbacks, kFunctions); }

}  // namespace

QOR_TEST_MODULE_EXPORTS(image)
