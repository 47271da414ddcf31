#include "nlp/calls/nlpscratch.h"

#include <cmath>
#include <cstring>

#include "host/hkdataset.h"
#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "nlp/calls/nlpframes.h"
#include "nlp/hessian/nlphessian.h"

namespace {

constexpr uint32_t kScratchFlags = 0x82000008u;
constexpr double kGuard = 1.7976931348623156e306;
constexpr double kRelDrop = 1.110223024625157e-15;
constexpr double kTiny = 2.2250738585072014e-308;

[[noreturn]] void failed(int32_t status) {
  hkStatusReport(0, status);
  hkAbort(1020, 0);
}

void readExact(void* file, void* data, int64_t bytes) {
  int32_t rc = hkWorkFileRead(file, data, bytes);
  if (rc != 0) failed(rc);
}

int32_t readI32(void* file) {
  int32_t v = 0;
  readExact(file, &v, 4);
  return v;
}

double readF64(void* file) {
  double v = 0;
  readExact(file, &v, 8);
  return v;
}

// Rewinds the row file and reads its form.
int32_t startRead(NlpState& s) {
  znlpwfrewind(s.rowFile);
  return readI32(s.rowFile);
}

// Walks the stored elements of the row file: fn(i, j, value) for every
// element kept, rows i < m, columns j < n. Form 2 rows go through row.
template <typename Fn>
void eachElement(NlpState& s, int32_t form, double* row, Fn fn) {
  void* f = s.rowFile;
  const int32_t m = s.m, n = s.n;
  if (form == 0) {
    for (int32_t j = 0; j < n; ++j) {
      for (;;) {
        int32_t i = readI32(f);
        if (i < 0) break;
        if (i >= m) hkAbort(9999, 0);
        fn(i, j, readF64(f));
      }
    }
  } else if (form == 1) {
    for (int32_t j = 0; j < n; ++j) {
      readExact(f, row, 8 * static_cast<int64_t>(m));
      for (int32_t i = 0; i < m; ++i) fn(i, j, row[i]);
    }
  } else {
    for (int32_t i = 0; i < m; ++i) {
      readExact(f, row, 8 * static_cast<int64_t>(n));
      for (int32_t j = 0; j < n; ++j) fn(i, j, row[j]);
    }
  }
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
  }
  if (form == 1) {
    znlpwfwrite(f, v, 8 * static_cast<int64_t>(s.m));
    return;
  }
  if (form == 2) {
    znlpwfwrite(f, v, 8 * static_cast<int64_t>(s.n));
    return;
  }
  double big = 0.0;
  for (int32_t i = 0; i < s.m; ++i) {
    double& e = v[static_cast<int64_t>(i) * stride];
    if (!std::isfinite(e)) e = 0.0;
    if (std::fabs(e) > big) big = std::fabs(e);
  }
  const double t = std::fmax(kRelDrop * big, kTiny);
  for (int32_t i = 0; i < s.m; ++i) {
    const double e = v[static_cast<int64_t>(i) * stride];
    if (std::fabs(e) > t) {
      znlpwfwrite(f, &i, 4);
      znlpwfwrite(f, &e, 8);
    }
  }
  const int32_t end = -1;
  znlpwfwrite(f, &end, 4);
}

void znlpwfmatvec(NlpState* state, const double* x, double* y) {
  NlpState& s = *state;
  const int32_t form = startRead(s);
  if (form == 2) {
    for (int32_t i = 0; i < s.m; ++i) {
      readExact(s.rowFile, s.pointWork1, 8 * static_cast<int64_t>(s.n));
      double sum = 0.0;
      for (int32_t j = 0; j < s.n; ++j) sum += s.pointWork1[j] * x[j];
      y[i] = sum;
    }
    return;
  }
  for (int32_t i = 0; i < s.m; ++i) y[i] = 0.0;
  // pointWork1 holds n values, not m: form-1 columns are read element by element.
  if (form == 1) {
    for (int32_t j = 0; j < s.n; ++j) {
      for (int32_t i = 0; i < s.m; ++i) y[i] += readF64(s.rowFile) * x[j];
    }
    return;
  }
  eachElement(s, 0, nullptr, [&](int32_t i, int32_t j, double e) { y[i] += e * x[j]; });
}

void znlpwfgetmat(NlpState* state, double* a) {
  NlpState& s = *state;
  const int32_t form = startRead(s);
  const int64_t n = s.n;
  if (form == 0) {
    for (int64_t k = 0; k < static_cast<int64_t>(s.m) * n; ++k) a[k] = 0.0;
    eachElement(s, 0, nullptr, [&](int32_t i, int32_t j, double e) { a[i * n + j] = e; });
    return;
  }
  if (form == 1) {
    for (int32_t j = 0; j < s.n; ++j) {
      for (int32_t i = 0; i < s.m; ++i) a[i * n + j] = readF64(s.rowFile);
    }
    return;
  }
  readExact(s.rowFile, a, 8 * static_cast<int64_t>(s.m) * n);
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
  if (form == 2) hkAbort(9999, 0);
  void* f = s.rowFile;
  for (int32_t j = 0; j <= k && j < s.n; ++j) {
    double sum = 0.0;
    if (form == 1) {
      for (int32_t i = 0; i < s.m; ++i) {
        const double e = readF64(f);
        if (znlpwfaccprod(&s, &sum, w != nullptr ? w[i] : 0.0, e, v[i]) != 0) {
          out[j] = sum;
          return -1;
        }
      }
    } else {
      for (;;) {
        const int32_t i = readI32(f);
        if (i < 0) break;
        if (i >= s.m) hkAbort(9999, 0);
        const double e = readF64(f);
        if (znlpwfaccprod(&s, &sum, w != nullptr ? w[i] : 0.0, e, v[i]) != 0) {
          out[j] = sum;
          return -1;
        }
      }
    }
    out[j] = sum;
  }
  return 0;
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
