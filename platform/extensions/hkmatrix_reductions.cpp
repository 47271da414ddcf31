// Reductions of the external matrix library: SUM, SSQ, PROD, MAX, MIN and
// RANGE over every input, with the core's own kernel, so that an offloaded
// reduction equals the handler's result.
#include <cfenv>

#include "platform/extensions/hkmatrix_lib.h"
#include "protocol/rc.h"
#include "support/numeric/zmissing.h"
#include "support/numeric/zreduce.h"

namespace {

template <ZReduceKind kKind>
int32_t reduction(HkmRun& run) {
  if (run.nout < 1 || run.out[0] == nullptr) {
    run.errorCode = RC_BADVALUE;
    return 1;
  }
  fexcept_t saved;
  std::fegetexceptflag(&saved, FE_OVERFLOW);
  std::feclearexcept(FE_OVERFLOW);
  ZReduceAcc acc;
  for (int32_t k = 0; k < run.nin; ++k) {
    const HkmValue* v = run.in[k];
    if (v == nullptr || v->type != 'n' || v->data == nullptr) continue;
    zreduceadd(kKind, acc, static_cast<const double*>(v->data),
               static_cast<int64_t>(v->rows) * static_cast<int64_t>(v->cols));
  }
  bool overflow = std::fetestexcept(FE_OVERFLOW) != 0;
  std::fesetexceptflag(&saved, FE_OVERFLOW);
  if (overflow) {
    run.errorKind = HKM_KIND_OVERFLOW;
    return 1;
  }
  double* r = hkmNumOutput(run, run.out[0], 1, 1);
  if (r == nullptr) return 1;
  *r = zreduceresult(kKind, acc, zmissval());
  return 0;
}

constexpr HkmLibEntry kRows[] = {
    {65, "SUM", &reduction<ZRED_SUM>},     {66, "SSQ", &reduction<ZRED_SSQ>},
    {67, "PROD", &reduction<ZRED_PROD>},   {68, "MAX", &reduction<ZRED_MAX>},
    {69, "MIN", &reduction<ZRED_MIN>},     {71, "RANGE", &reduction<ZRED_RANGE>},
};

}  // namespace

extern const HkmLibTable hkmReductionTable = {kRows, sizeof kRows / sizeof kRows[0]};
