// Test function module: the outer caller of the confidence limits. It runs
// NLPNRA or NLPTR on the user's modules and, through a stand-in for the
// call's technique (the real technique, run after the hook is attached),
// attaches a hook with a confidence-limit request, so that the optimizer
// driver computes the limits after the run. The hook's row writer keeps
// every row it is handed.
//
//   TNLPPLSET(ctl, alphas, params, se, names) sets the request of the
//   following calls and returns 0; ctl (missing or absent elements keep the
//   default):
//     1 request mode (0)          2 tableLevel (0)       3 emitEachLimit (0)
//     4 scaleMode (0)             5 objFactor (missing)  6 maxInnerIter (missing)
//     7 rangeFactor (missing)     8 sigma2 (1)           9 scaleWithStdErr (1)
//    10 gradKind (1)             11 hessKind (1)        12 noTables (0)
//    13 row writer (1)           14 kind (1)            15 technique code the
//       re-optimizations see (0: the call's)
//   alphas: the request's levels; params: its parameters, counted from 1
//   (empty: all); se: standard errors (empty: none); names: parameter
//   names (empty: none). A single missing value is an empty list; names
//   may be left out.
//   TNLPPL("f", x0, opt, tc, "grd", "hes", form, blc) runs NLPNRA (form 1)
//   or NLPTR (form 0), with the bounds blc when given. The result has a row per row handed over: code,
//   sinkSide, conTol, sinkValue, the parameter (code -11), then the row's
//   values (2n; n for limit rows, then missing); 0 when no row came.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/hkcall.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "nlp/calls/nlpcore.h"
#include "nlp/calls/nlpdrivers.h"
#include "nlp/profile/nlpprofile.h"
#include "nlp/run/nlptechnique.h"
#include "nlp/techniques/newton/znlpnewrap.h"
#include "nlp/techniques/newton/znlptrureg.h"
#include "protocol/funcmodule.h"
#include "protocol/image.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "tests/modules/testmodule.h"

namespace {

struct Harness {
  double ctl[15] = {};
  std::vector<double> alphas;
  std::vector<int32_t> params;
  std::vector<double> se;
  std::vector<uint8_t> names;  // 34 bytes per name
  NlpPlRequest request{};
  NlpHook hook{};
  std::vector<std::vector<double>> rows;
  int32_t n = 0;
  int32_t technique = 0;
};
Harness h;

double ctlAt(int32_t pos, double def) {
  const double v = h.ctl[pos - 1];
  return std::isfinite(v) ? v : def;
}

int32_t writer(NlpState* s, int32_t code, const double* row) {
  std::vector<double> r(5 + 2 * static_cast<size_t>(s->n), zmissdot());
  r[0] = code;
  const NlpPlWork* w = znlpplwork(*s);
  r[1] = w->sinkSide;
  r[2] = s->maxConViol;
  r[3] = w->sinkValue;
  if (code == -11) r[4] = s->nFun + 1;
  const int32_t len = code == -12 ? s->n : 2 * s->n;
  for (int32_t i = 0; i < len; ++i) r[5 + static_cast<size_t>(i)] = row[i];
  h.rows.push_back(std::move(r));
  return 0;
}

void attach(NlpState* s) {
  if (s->hook == &h.hook) return;
  s->hook = &h.hook;
  if (!h.se.empty()) s->stdErr = h.se.data();
  if (!h.names.empty()) {
    s->parmNames = h.names.data();
    int32_t w = 0;
    for (int32_t i = 0; i < s->n; ++i) {
      int16_t len;
      std::memcpy(&len, h.names.data() + 34 * static_cast<size_t>(i), 2);
      w = std::max<int32_t>(w, len);
    }
    s->parmNameWidth = w;
  }
}

int32_t newrap(NlpState* s) {
  attach(s);
  const int32_t rc = znlpnewrap(s);
  if (h.technique != 0) s->technique = h.technique;
  return rc;
}

int32_t trureg(NlpState* s) {
  attach(s);
  const int32_t rc = znlptrureg(s);
  if (h.technique != 0) s->technique = h.technique;
  return rc;
}

std::vector<double> numbers(ValueDesc** args, int32_t nargs, int32_t k) {
  std::vector<double> v;
  if (k >= nargs || args[k] == nullptr || args[k]->type != VT_NUMERIC || args[k]->data == nullptr) return v;
  const auto* d = static_cast<const double*>(args[k]->data);
  const int64_t count = int64_t{args[k]->rows} * args[k]->cols;
  v.assign(d, d + count);
  // A single missing value stands for an empty list.
  if (count == 1 && std::isnan(d[0])) v.clear();
  return v;
}

int32_t tnlpplset(ValueDesc** args, int32_t* nargs) {
  h = Harness{};
  for (double& c : h.ctl) c = zmissdot();
  const std::vector<double> c = numbers(args, *nargs, 0);
  for (size_t i = 0; i < c.size() && i < 15; ++i) h.ctl[i] = c[i];
  h.alphas = numbers(args, *nargs, 1);
  for (double p : numbers(args, *nargs, 2)) h.params.push_back(static_cast<int32_t>(p) - 1);
  h.se = numbers(args, *nargs, 3);
  if (*nargs > 4 && args[4] != nullptr && args[4]->type == VT_CHARACTER && args[4]->data != nullptr) {
    const ValueDesc* v = args[4];
    const int64_t count = int64_t{v->rows} * v->cols;
    const auto* p = static_cast<const char*>(v->data);
    h.names.assign(34 * static_cast<size_t>(count), ' ');
    for (int64_t i = 0; i < count; ++i) {
      std::string nm(p + i * v->elemLen, v->elemLen);
      while (!nm.empty() && nm.back() == ' ') nm.pop_back();
      if (nm.size() > 32) nm.resize(32);
      const auto len = static_cast<int16_t>(nm.size());
      std::memcpy(h.names.data() + 34 * i, &len, 2);
      std::memcpy(h.names.data() + 34 * i + 2, nm.data(), nm.size());
    }
  }
  double* res = nlpcore::resnum(1, 1, 1);
  if (res == nullptr) return RC_NOMEM;
  *res = 0;
  return RC_OK;
}

int32_t tnlppl(ValueDesc** args, int32_t* nargs) {
  NlpPlRequest& r = h.request;
  r = NlpPlRequest{};
  r.kind = static_cast<int32_t>(ctlAt(14, 1));
  r.mode = static_cast<int32_t>(ctlAt(1, 0));
  r.tableLevel = static_cast<int32_t>(ctlAt(2, 0));
  r.emitEachLimit = static_cast<int32_t>(ctlAt(3, 0));
  r.scaleMode = static_cast<int32_t>(ctlAt(4, 0));
  r.objFactor = ctlAt(5, zmissdot());
  r.maxInnerIter = ctlAt(6, zmissdot());
  r.rangeFactor = ctlAt(7, zmissdot());
  r.alphaCount = static_cast<int32_t>(h.alphas.size());
  r.alphas = h.alphas.empty() ? nullptr : h.alphas.data();
  r.paramCount = static_cast<int32_t>(h.params.size());
  r.paramList = h.params.empty() ? nullptr : h.params.data();
  NlpHook& k = h.hook;
  k = NlpHook{};
  k.plRequest = &r;
  k.sigma2 = ctlAt(8, 1.0);
  k.scaleWithStdErr = ctlAt(9, 1.0);
  k.dispersionMult = zmissdot();
  k.nObs = zmissdot();
  k.df = zmissdot();
  k.gradKind = static_cast<int32_t>(ctlAt(10, 1));
  k.hessKind = static_cast<int32_t>(ctlAt(11, 1));
  k.noTables = static_cast<uint8_t>(ctlAt(12, 0));
  k.output = ctlAt(13, 1) != 0 ? &writer : nullptr;
  h.technique = static_cast<int32_t>(ctlAt(15, 0));
  h.rows.clear();

  int32_t form = 1;
  const std::vector<double> f = numbers(args, *nargs, 6);
  if (!f.empty()) form = static_cast<int32_t>(f[0]);
  // (f, x0, opt, tc, grd, hes) to (f, x0, opt, blc, tc, par, iter, grd, hes).
  ValueDesc* full[9] = {};
  const int32_t from[9] = {0, 1, 2, 7, 3, -1, -1, 4, 5};
  int32_t count = 0;
  for (int32_t i = 0; i < 9; ++i) {
    if (from[i] >= 0 && from[i] < *nargs && args[from[i]] != nullptr) {
      full[i] = args[from[i]];
      count = i + 1;
    }
  }
  znlptechinstall(NLP_TS_NEWRAP, &newrap);
  znlptechinstall(NLP_TS_TRUREG, &trureg);
  const int32_t rc = znlpdrvnewton(full, count, form);
  znlptechinstall(NLP_TS_NEWRAP, nullptr);
  znlptechinstall(NLP_TS_TRUREG, nullptr);
  if (rc != RC_OK) return rc;
  if (h.rows.empty()) {
    double* res = nlpcore::resnum(1, 1, 1);
    if (res == nullptr) return RC_NOMEM;
    *res = 0;
    return RC_OK;
  }
  const auto cols = static_cast<int32_t>(h.rows[0].size());
  double* out = nlpcore::resnum(1, static_cast<int32_t>(h.rows.size()), cols);
  if (out == nullptr) return RC_NOMEM;
  for (size_t i = 0; i < h.rows.size(); ++i) std::memcpy(out + i * cols, h.rows[i].data(), 8 * static_cast<size_t>(cols));
  return RC_OK;
}

constexpr uint32_t N = AT_NUMERIC;
constexpr uint32_t C = AT_CHARACTER;
constexpr uint32_t kRunTypes = C | (N << AT_BITS) | (N << (2 * AT_BITS)) | (N << (3 * AT_BITS)) |
                               (C << (4 * AT_BITS)) | (C << (5 * AT_BITS)) | (N << (6 * AT_BITS)) |
                               (N << (7 * AT_BITS));
constexpr uint32_t kSetTypes = N | (N << AT_BITS) | (N << (2 * AT_BITS)) | (N << (3 * AT_BITS)) | (C << (4 * AT_BITS));

constexpr int kFunctions = 2;

struct Tables {
  FuncDesc funcs[kFunctions];
  ModuleBlock block;
};

void* tnlpEntry(int32_t request);

Tables tables = {
    {
        {"TNLPPL", 6, 8, FD_LETTER_MODULE, FD_FUNCTION, kRunTypes},
        {"TNLPPLSET", 1, 5, FD_LETTER_MODULE, FD_FUNCTION, kSetTypes},
    },
    {0, 0xFFFF, 0x400, 0x400, {'q', 'o', 'r', 'n', 'l', 'p', 'p', 'l'}, 0,
     reinterpret_cast<ModuleEntryPoint>(&tnlpEntry), MK_MODULE, 0x25D3, 1},
};

constexpr ModuleFn kCallbacks[kFunctions] = {&tnlppl, &tnlpplset};

ImageInfo image = {
    "VYX_Image_Information=", IMAGE_MAGIC, 8, "0.1", "qornlppl", "Jan 01 2024",
    &image.block, "test module", "001", &tables.block, 0,
};

void* tnlpEntry(int32_t request) { return testmodule::answer(request, tables.funcs, kCallbacks, kFunctions); }

}  // namespace

QOR_TEST_MODULE_EXPORTS(image)
