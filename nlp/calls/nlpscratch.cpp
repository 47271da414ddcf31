#include "nlp/calls/nlpscratch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hkdataset.h"
#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/calls/nlpframes.h"
#include "nlp/hessian/nlphessian.h"

namespace {

constexpr uint32_t kScratchFlags = 0x82000008u;
constexpr double kGuard = 1.7976931348623156e306;
constexpr double kRelDrop = 1.110223024625157e-15;
constexpr double kTiny = 2.2250738585072014e-308;
// Factors of at most this magnitude make products that the overflow guard
// passes unchanged (see znlpwfcoldots).
constexpr double kPlainTerm = 1e100;

[[noreturn]] void failed(int32_t status) {
  hkStatusReport(0, status);
  znlpabort(HK_END_WORK_IO);
}

void readExact(void* file, void* data, int64_t bytes) {
  int32_t rc = hkWorkFileRead(file, data, bytes);
  if (rc != 0) failed(rc);
}

// Bytes of the row file that the readers and the writer move per transfer.
constexpr int64_t kBlock = 32768;

// Sequential reads of the row file after its header, through a block:
// it reads ahead no further than the bytes the row writer wrote (element
// by element when that count is not known), and finish() positions the
// file after the last byte handed out, where reads of each element would
// have left it.
class RowReader {
 public:
  explicit RowReader(NlpState& s) : file_(s.rowFile), left_(s.rowFileBytes >= 4 ? s.rowFileBytes - 4 : -1) {}

  void take(void* out, int64_t bytes) {
    auto* o = static_cast<unsigned char*>(out);
    while (bytes > 0) {
      if (used_ == have_) {
        if (left_ < 0 || bytes >= kBlock) {
          // Unbuffered: a count not known, or a long record read at once.
          direct(o, bytes);
          return;
        }
        refill(bytes);
      }
      const int64_t k = std::min(bytes, have_ - used_);
      std::memcpy(o, buf_ + used_, static_cast<size_t>(k));
      used_ += k;
      o += k;
      bytes -= k;
    }
  }
  // The next value of type T (an i32 or an f64).
  template <typename T>
  T next() {
    T v{};
    if (have_ - used_ >= static_cast<int64_t>(sizeof v)) {
      std::memcpy(&v, buf_ + used_, sizeof v);
      used_ += sizeof v;
    } else {
      take(&v, sizeof v);
    }
    return v;
  }
  int32_t i32() { return next<int32_t>(); }
  double f64() { return next<double>(); }
  // Hands the (row, value) pairs of a sparse column to fn(i, e) up to its
  // end marker; false, with the pair just handed over consumed, as soon as
  // fn returns false.
  template <typename Fn>
  bool column(Fn fn) {
    for (;;) {
      int64_t u = used_;
      const int64_t have = have_;
      while (u + 12 <= have) {
        int32_t i = 0;
        std::memcpy(&i, buf_ + u, 4);
        if (i < 0) {
          used_ = u + 4;
          return true;
        }
        double e = 0;
        std::memcpy(&e, buf_ + u + 4, 8);
        u += 12;
        if (!fn(i, e)) {
          used_ = u;
          return false;
        }
      }
      used_ = u;
      const int32_t i = i32();
      if (i < 0) return true;
      const double e = f64();
      if (!fn(i, e)) return false;
    }
  }
  void finish() {
    if (used_ < have_) {
      const int32_t rc = hkWorkFilePosition(file_, base_ + used_);
      if (rc != 0) failed(rc);
    }
    base_ += used_;
    used_ = have_ = 0;
  }

 private:
  void direct(unsigned char* o, int64_t bytes) {
    readExact(file_, o, bytes);
    base_ += have_ + bytes;
    used_ = have_ = 0;
    if (left_ >= 0) left_ = std::max<int64_t>(left_ - bytes, 0);
  }
  void refill(int64_t want) {
    const int64_t k = std::max(std::min(kBlock, left_), want);
    readExact(file_, buf_, k);
    base_ += have_;
    have_ = k;
    used_ = 0;
    left_ -= std::min(left_, k);
  }

  void* file_;
  int64_t left_;        // bytes written and not yet read (-1: not known)
  int64_t base_ = 4;    // file offset of buf_[0], after the header
  int64_t have_ = 0, used_ = 0;
  unsigned char buf_[kBlock];
};

// Sequential writes of the row file through a block.
class RowWriter {
 public:
  explicit RowWriter(NlpState& s) : s_(s) {}
  void put(const void* data, int64_t bytes) {
    if (used_ + bytes > kBlock) flush();
    if (bytes > kBlock) {
      znlpwfwrite(s_.rowFile, data, bytes);
      s_.rowFileBytes += bytes;
      return;
    }
    std::memcpy(buf_ + used_, data, static_cast<size_t>(bytes));
    used_ += bytes;
  }
  void flush() {
    if (used_ == 0) return;
    znlpwfwrite(s_.rowFile, buf_, used_);
    s_.rowFileBytes += used_;
    used_ = 0;
  }

 private:
  NlpState& s_;
  int64_t used_ = 0;
  unsigned char buf_[kBlock];
};

// Rewinds the row file and reads its form.
int32_t startRead(NlpState& s) {
  znlpwfrewind(s.rowFile);
  int32_t form = 0;
  readExact(s.rowFile, &form, 4);
  return form;
}

// Walks the stored elements of the row file: fn(i, j, value) for every
// element kept, rows i < m, columns j < n. Form 2 rows go through row.
template <typename Fn>
void eachElement(NlpState& s, int32_t form, double* row, Fn fn) {
  RowReader in(s);
  const int32_t m = s.m, n = s.n;
  if (form == 0) {
    for (int32_t j = 0; j < n; ++j) {
      in.column([&](int32_t i, double e) {
        if (i >= m) znlpabort(HK_END_INTERNAL);
        fn(i, j, e);
        return true;
      });
    }
  } else if (form == 1) {
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t i = 0; i < m; ++i) fn(i, j, in.f64());
    }
  } else {
    for (int32_t i = 0; i < m; ++i) {
      in.take(row, 8 * static_cast<int64_t>(n));
      for (int32_t j = 0; j < n; ++j) fn(i, j, row[j]);
    }
  }
  in.finish();
}

}  // namespace

void znlpwfreqinit(void* request, char* nameBuffer) {
  auto* r = static_cast<unsigned char*>(request);
  std::memset(r, 0, 120);
  std::memcpy(r + 104, &nameBuffer, sizeof nameBuffer);
  const uint16_t kind = 2;
  std::memcpy(r + 112, &kind, sizeof kind);
}

void znlpwfopen(void** cell) {
  HkWorkFileRequest request{};
  static_assert(sizeof request == 280);
  char name[8] = {};
  znlpwfreqinit(&request, name);
  request.flags = kScratchFlags;
  int32_t rc = hkWorkFileOpen(cell, &request);
  if (rc != 0 || *cell == nullptr) failed(rc != 0 ? rc : -1);
}

void znlpwfclose(void** cell) {
  if (*cell == nullptr) return;
  void* file = *cell;
  *cell = nullptr;
  int32_t rc = hkWorkFileClose(file, 1);
  if (rc != 0) failed(rc);
}

void znlpwfwrite(void* file, const void* data, int64_t bytes) {
  int32_t rc = hkWorkFileWrite(file, const_cast<void*>(data), bytes);
  if (rc != 0) failed(rc);
}

void znlpwfread(void* file, void* data, int64_t bytes) { readExact(file, data, bytes); }

void znlpwfrewind(void* file) {
  int32_t rc = hkWorkFileRewind(file);
  if (rc != 0) failed(rc);
}

void znlpwfputrow(NlpState* state, int32_t form, int32_t k, int32_t stride, double* v) {
  NlpState& s = *state;
  void* f = s.rowFile;
  if (k == 0) {
    znlpwfrewind(f);
    znlpwfwrite(f, &form, 4);
    s.rowFileBytes = 4;
  } else if (s.rowFileBytes < 4) {
    s.rowFileBytes = 0;  // a file this writer did not start: its length is not known
  }
  const bool counted = s.rowFileBytes >= 4;
  if (form == 1 || form == 2) {
    const int64_t bytes = 8 * static_cast<int64_t>(form == 1 ? s.m : s.n);
    znlpwfwrite(f, v, bytes);
    if (counted) s.rowFileBytes += bytes;
    return;
  }
  double big = 0.0;
  for (int32_t i = 0; i < s.m; ++i) {
    double& e = v[static_cast<int64_t>(i) * stride];
    if (!std::isfinite(e)) e = 0.0;
    if (std::fabs(e) > big) big = std::fabs(e);
  }
  const double t = std::fmax(kRelDrop * big, kTiny);
  RowWriter out(s);
  unsigned char pair[12];
  for (int32_t i = 0; i < s.m; ++i) {
    const double e = v[static_cast<int64_t>(i) * stride];
    if (std::fabs(e) > t) {
      std::memcpy(pair, &i, 4);
      std::memcpy(pair + 4, &e, 8);
      out.put(pair, 12);
    }
  }
  const int32_t end = -1;
  out.put(&end, 4);
  out.flush();
  if (!counted) s.rowFileBytes = 0;
}

void znlpwfmatvec(NlpState* state, const double* x, double* y) {
  NlpState& s = *state;
  const int32_t form = startRead(s);
  if (form == 2) {
    RowReader in(s);
    for (int32_t i = 0; i < s.m; ++i) {
      in.take(s.pointWork1, 8 * static_cast<int64_t>(s.n));
      double sum = 0.0;
      for (int32_t j = 0; j < s.n; ++j) sum += s.pointWork1[j] * x[j];
      y[i] = sum;
    }
    in.finish();
    return;
  }
  for (int32_t i = 0; i < s.m; ++i) y[i] = 0.0;
  eachElement(s, form, nullptr, [&](int32_t i, int32_t j, double e) { y[i] += e * x[j]; });
}

void znlpwfgetmat(NlpState* state, double* a) {
  NlpState& s = *state;
  const int32_t form = startRead(s);
  const int64_t n = s.n;
  if (form == 2) {
    RowReader in(s);
    in.take(a, 8 * static_cast<int64_t>(s.m) * n);
    in.finish();
    return;
  }
  if (form == 0) {
    for (int64_t k = 0; k < static_cast<int64_t>(s.m) * n; ++k) a[k] = 0.0;
  }
  eachElement(s, form, nullptr, [&](int32_t i, int32_t j, double e) { a[i * n + j] = e; });
}

int32_t znlpwfaccprod(NlpState*, double* sum, double, double a, double b) {
  if (std::fabs(a) > 1.0 && std::fabs(b) > 1.0 && kGuard / std::fabs(b) <= std::fabs(a)) return -1;
  const double p = a * b;
  if (p == 0.0) return 0;
  const double s = *sum;
  const bool sameSign = p > 0 ? s >= 0 : s <= 0;
  if (sameSign && (std::fabs(p) >= kGuard || std::fabs(p) >= kGuard - std::fabs(s))) {
    *sum = p > 0 ? NLP_BIG : -NLP_BIG;
    return -1;
  }
  *sum = s + p;
  return 0;
}

int32_t znlpwfcoldots(NlpState* state, int32_t k, const double* w, const double* v, double* out) {
  NlpState& s = *state;
  const int32_t form = startRead(s);
  if (form == 2) znlpabort(HK_END_INTERNAL);
  RowReader in(s);
  const int32_t m = s.m;
  // With |v_i| and |J_ij| at most 1e100 no product passes 1e200, and no sum
  // of fewer than 2^31 of them comes near the guard's limit: the guard
  // takes every product and adds it as it is. A column is summed so while
  // that holds, and under the guard from its first element that breaks it.
  bool vPlain = true;
  for (int32_t i = 0; i < m; ++i) vPlain = vPlain && std::fabs(v[i]) <= kPlainTerm;
  int32_t rc = 0;
  for (int32_t j = 0; j <= k && j < s.n && rc == 0; ++j) {
    double sum = 0.0;
    bool plain = vPlain;
    // Adds J_ij v_i; false at the first product or sum the guard refuses.
    const auto add = [&](int32_t i, double e) {
      if (plain && std::fabs(e) <= kPlainTerm) {
        sum += e * v[i];
        return true;
      }
      plain = false;
      double t = sum;
      const int32_t refused = znlpwfaccprod(&s, &t, w != nullptr ? w[i] : 0.0, e, v[i]);
      sum = t;
      return refused == 0;
    };
    if (form == 1) {
      for (int32_t i = 0; i < m && rc == 0; ++i) {
        if (!add(i, in.f64())) rc = -1;
      }
    } else if (!in.column([&](int32_t i, double e) {
                 if (i >= m) znlpabort(HK_END_INTERNAL);
                 return add(i, e);
               })) {
      rc = -1;
    }
    out[j] = sum;
  }
  in.finish();
  return rc;
}

int32_t znlphesssave(NlpState* state, NlpProblem* problem, const double* data) {
  NlpState& s = *state;
  NlpProblem& p = *problem;
  void* f = s.hessFile;
  znlpwfrewind(f);
  int32_t count = 0;
  const int32_t form = p.nTriplets != 0 ? 3 : 1;
  if (form == 1) {
    znlpwfwrite(f, data, 8 * static_cast<int64_t>(s.n) * s.n);
  } else {
    for (int32_t t = 0; t < p.nTriplets; ++t) {
      const double* e = data + 3 * static_cast<int64_t>(t);
      if (!std::isfinite(e[2]) || e[2] == 0.0) continue;
      znlpwfwrite(f, e, 24);
      ++count;
    }
  }
  s.quaConstant = 0.0;
  if (p.linGiven != 0 && p.linData != nullptr) {
    if (p.constGiven != 0) s.quaConstant = p.linData[s.n];
    znlpwfwrite(f, p.linData, 8 * static_cast<int64_t>(s.n));
  } else {
    const double zero = 0.0;
    for (int32_t i = 0; i < s.n; ++i) znlpwfwrite(f, &zero, 8);
  }
  s.quaLinear = p.linGiven != 0 ? 1 : 0;
  return znlpsparsehes(&s, 0, 0, form, count);
}
