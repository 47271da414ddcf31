// The profile work file's records and the small helpers that the profile
// routines share.
#include <cstring>

#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/profile/nlpprofile.h"

namespace {

// Control does not come back from here, because znlpabort ends the step, so the transfer routines
// below return no error codes.
[[noreturn]] void failed(int32_t status) {
  hkStatusReport(0, status);
  znlpabort(HK_END_WORK_IO);
}

// Records have one fixed size, so record r starts at byte r (28 + 8n): with n = 3 a record takes
// 52 bytes and record 2 starts at 104. A file must be used with the same n throughout.
void position(void* file, int64_t record, int32_t n) {
  if (record < 0) failed(-1);
  const int32_t rc = hkWorkFilePosition(file, record * (NLP_PLREC_HEAD + 8 * int64_t{n}));
  if (rc != 0) failed(rc);
}

}  // namespace

NlpPlWork* znlpplwork(const NlpState& s) {
  if (s.hook == nullptr || s.hook->plRequest == nullptr) return nullptr;
  return static_cast<NlpPlRequest*>(s.hook->plRequest)->work;
}

NlpPlRecord znlpplread(NlpPlWork& ctx, void* file, int64_t record, int32_t n, double* x) {
  position(file, record, n);
  const int64_t bytes = NLP_PLREC_HEAD + 8 * int64_t{n};
  const int32_t rc = hkWorkFileRead(file, ctx.recBuf, bytes);
  if (rc != 0) failed(rc);
  NlpPlRecord head;
  std::memcpy(&head, ctx.recBuf, sizeof head);
  if (x != nullptr) std::memcpy(x, ctx.recBuf + NLP_PLREC_HEAD, 8 * static_cast<size_t>(n));
  return head;
}

void znlpplwrite(NlpPlWork& ctx, void* file, int64_t record, int32_t n, int32_t status, int32_t j,
                 int32_t k, double value, double profile, const double* x) {
  position(file, record, n);
  const NlpPlRecord head{status, j, k, value, profile};
  std::memcpy(ctx.recBuf, &head, sizeof head);
  if (x != nullptr) {
    std::memcpy(ctx.recBuf + NLP_PLREC_HEAD, x, 8 * static_cast<size_t>(n));
  } else {
    // A record written without a point still gets its n doubles, filled with the missing value, so
    // that the record size holds.
    const double miss = zmissdot();
    for (int32_t i = 0; i < n; ++i) std::memcpy(ctx.recBuf + NLP_PLREC_HEAD + 8 * i, &miss, 8);
  }
  const int32_t rc = hkWorkFileWrite(file, ctx.recBuf, NLP_PLREC_HEAD + 8 * int64_t{n});
  if (rc != 0) failed(rc);
}

double znlpplsinkvalue(const NlpState& s, double thr) {
  const NlpPlWork* ctx = znlpplwork(s);
  const auto* req = static_cast<const NlpPlRequest*>(s.hook->plRequest);
  // With scaleMode 1 and objFactor 2 a threshold of 10 comes out as 5, or as -5 when the main
  // problem maximizes.
  double v = thr;
  if (ctx != nullptr && ctx->maximize != 0) v = -v;
  if (req->scaleMode == 1) v /= req->objFactor;
  return v;
}

int32_t znlpplparam(const NlpState& s, int32_t p) {
  const auto* req = static_cast<const NlpPlRequest*>(s.hook->plRequest);
  const NlpPlWork* ctx = req->work;
  const int32_t n = ctx != nullptr && ctx->origState != nullptr ? ctx->origState->n : s.n;
  // The list counts only for mode 0 and a partial selection; with paramCount equal to n the
  // position is itself the index.
  if (req->mode != 0 || req->paramList == nullptr || req->paramCount == n) return p;
  return req->paramList[p];
}
