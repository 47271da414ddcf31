/*
 * Gives the range-space routines one way to reach the orthonormal rows, whether they lie in qRows
 * or in a sequential scratch file, and applies the inverse Hessian factor to vectors. File reads
 * and writes both go through seek, which keeps cur_ equal to the slot the stream stands at, so
 * ascending access needs no rewind. A failed transfer ends the step and does not return.
 */
#include "nlp/constraints/rangespace/rangerows.h"

#include <algorithm>
#include <cstring>

#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/constraints/rangespace/rangekern.h"
#include "nlp/hessian/zspkernels.h"
#include "nlp/nlpstate.h"

void rangeIoFailed(int32_t rc) {
  hkStatusReport(0, rc);
  znlpabort(HK_END_WORK_IO);
}

RangeRows::RangeRows(NlpState* s) : s_(s), file_(s->scratchFile), n_(s->n) {}

void* RangeRows::store() const { return file_ != nullptr ? file_ : static_cast<void*>(s_->qRows); }

void RangeRows::seek(int32_t i) {
  if (cur_ == i) return;
  int32_t rc = hkWorkFileRewind(file_);
  if (rc != 0) rangeIoFailed(rc);
  // The file is sequential: the slot is reached by reading over the slots
  // before it. A read of nothing leaves the stream positioned for a write
  // at the start without emptying the file.
  double skip[512];
  // n_ is 64-bit, so the product is formed in 64 bits. With n = 1000 and i = 3 it is 24000 bytes,
  // read as five chunks of 4096 and one of 3520.
  int64_t left = 8 * n_ * i;
  do {
    const int64_t chunk = std::min<int64_t>(left, sizeof skip);
    rc = hkWorkFileRead(file_, skip, chunk);
    if (rc != 0) rangeIoFailed(rc);
    left -= chunk;
  } while (left > 0);
  cur_ = i;
}

double* RangeRows::read(int32_t i, double* buf) {
  if (file_ == nullptr) return s_->qRows + n_ * i;
  seek(i);
  const int32_t rc = hkWorkFileRead(file_, buf, 8 * n_);
  if (rc != 0) rangeIoFailed(rc);
  ++cur_;
  return buf;
}

void RangeRows::write(int32_t i, const double* v) {
  if (file_ == nullptr) {
    double* slot = s_->qRows + n_ * i;
    if (slot != v) std::memmove(slot, v, sizeof(double) * static_cast<size_t>(n_));
    return;
  }
  seek(i);
  const int32_t rc = hkWorkFileWrite(file_, const_cast<double*>(v), 8 * n_);
  if (rc != 0) rangeIoFailed(rc);
  ++cur_;
}

int32_t rangeTransform(NlpState* s, const double* factor, double* t, int32_t m) {
  // A null factor stands for L = I, so t is already transformed.
  if (factor == nullptr) return 0;
  if (s->hessKind == HESS_SPARSE) {
    const int32_t masked = s->hasBounds != 0 ? 1 : 0;
    znlpspfwdsolve(masked, s->n, masked != 0 ? s->spPerm : nullptr, s->spFacStart, factor, t);
    return 0;
  }
  if (s->hessKind == HESS_DIAG) return zdiagsolve(m, factor, t);
  return zpacklsolve(m, factor, t);
}

int32_t rangeFind(const NlpState* s, int32_t from, int32_t to, int32_t v) {
  for (int32_t p = from; p < to; ++p) {
    if (s->activeIdx[p] == v) return p;
  }
  return -1;
}
