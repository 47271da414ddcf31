// The handlers of INV, SOLVE, DET, LOGABSDET, the matrix power and SWEEP:
// argument checks in their order, work memory, the choice of the host's
// solver extension (qorsolve) or matrix library (hkmatrix), and the
// kernels of linalg_kernels.h.
#include <cfenv>
#include <cstring>

#include "core/link/handlers.h"
#include "core/linalg/linalg_kernels.h"
#include "core/step/memory.h"
#include "core/exec/offload.h"
#include "core/step/values.h"
#include "host/hkinstance.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/rc.h"
#include "support/zattn.h"

namespace {

// Matrices of more bytes than this multiply in the host's matrix library.
constexpr int64_t kLibraryProductBytes = 100000;
// The library's matrix product.
constexpr uint32_t kLibMatProd = 34;
// Orders from which INV hands a general matrix to the solver extension,
// and from which SWEEP may.
constexpr int32_t kSolverInvOrder = 100;
constexpr int32_t kSolverSweepOrder = 99;

// Work memory of one call, freed on every path.
class WorkBlock {
 public:
  WorkBlock() = default;
  ~WorkBlock() { qortmpfree(&block_); }
  WorkBlock(const WorkBlock&) = delete;
  WorkBlock& operator=(const WorkBlock&) = delete;
  // False when the heap refuses; nothing is asked for 0 bytes.
  bool get(int64_t bytes) { return bytes <= 0 || qortmpget(&block_, bytes) != nullptr; }
  double* data() const { return static_cast<double*>(block_); }

 private:
  void* block_ = nullptr;
};

ValueDesc* argument(OpRec* op, int32_t k) { return k <= op->narg ? qoroparg(op, k).value : nullptr; }

const double* numbers(const ValueDesc* v) { return static_cast<const double*>(v->data); }

int64_t elements(const ValueDesc* v) { return static_cast<int64_t>(v->rows) * v->cols; }

void copyNumbers(double* to, const double* from, int64_t count) {
  if (count > 0) std::memcpy(to, from, static_cast<size_t>(count) * sizeof(double));
}

// A 32-byte blank-padded name for the messages that name the operation.
struct PaddedName {
  char text[32];
  explicit PaddedName(const char* name) {
    std::memset(text, ' ', sizeof text);
    std::memcpy(text, name, std::strlen(name));
  }
};

// The end of a handler whose kernel may have run for long: a matrix whose
// rows no exact scaling brings in range is refused by name; a result
// computed while BREAK was pressed is not set when the user cancels the
// statement (or halts the step) at the question, which comes once the
// kernel (or the library call, which cannot be interrupted) has returned.
int32_t kernelEnd(const CoreState* cs, int32_t rc, const char* name) {
  if (rc == QOR_RC_UNSCALABLE) {
    hkMessage(179, 1320, name);
    return RC_FAILED;
  }
  if (rc == RC_OK && (hkAttnState() != HK_ATTN_GO || cs->breakPending != 0)) return zattnstopped(name);
  return rc;
}

// Solver word w of the qorsolve extension over an n x n matrix: 0 when data
// now holds the result; nonzero when the extension is absent or refused.
int32_t solverRun(const CoreState* cs, int w, double* data, int32_t n) {
  auto* iface = static_cast<HkInterface*>(cs->solverIface);
  auto* fn = iface != nullptr ? reinterpret_cast<HkSolveFn*>(iface->word[w]) : nullptr;
  return fn != nullptr ? fn(iface, data, n) : -1;
}

// The inverse of a into result slot 1, shared by INV and A ** -1.
int32_t inverse(const CoreState* cs, ValueDesc* a) {
  if (a->rows != a->cols) return RC_NOTSQUARE;
  if (qorvalhasmiss(a) != 0) return RC_MISSING;
  const int32_t n = a->rows;
  const double* x = numbers(a);
  const QorMatShape shape = qormatclass(x, n);
  int64_t copyBytes = 0;
  int64_t workBytes = 0;
  if (!qorinvwork(shape.cls, n, &copyBytes, &workBytes)) return RC_NOMEM;
  WorkBlock copy;
  WorkBlock work;
  if (!copy.get(copyBytes) || !work.get(workBytes)) return RC_NOMEM;
  double* r = qorresnum(1, n, n);
  if (r == nullptr) return RC_NOMEM;
  // Only general matrices go to the extension; whatever it refuses, the
  // core's own factorization decides.
  if (shape.cls == QOR_MAT_GENERAL && cs->lalibOn != 0 &&
      (n >= kSolverInvOrder || cs->lalibForce != 0)) {
    copyNumbers(r, x, elements(a));
    if (solverRun(cs, HK_QORSOLVE_INVERSE, r, n) == 0) return RC_OK;
  }
  return qorinvkernel(x, n, shape, r, copy.data(), work.data());
}

int32_t invert(const CoreState* cs, ValueDesc* a, const char* name) { return kernelEnd(cs, inverse(cs, a), name); }

// The work of SOLVE, DET and LOGABSDET: a copy of a general matrix and the
// factorization's work array.
struct FactorWork {
  WorkBlock copy;
  WorkBlock work;
  bool get(const QorMatShape& shape, int32_t n) {
    int64_t copyBytes = 0;
    int64_t workBytes = 0;
    return qorsolvework(shape.cls, n, &copyBytes, &workBytes) && copy.get(copyBytes) &&
           work.get(workBytes);
  }
};

// DET and LOGABSDET: a square matrix without missing values, its factor
// work and a 1 x cols result, which the kernel fills.
using DeterminantKernel = int32_t (*)(const double*, int32_t, const QorMatShape&, double*, double*,
                                      double*);
int32_t determinant(OpRec* op, int32_t cols, DeterminantKernel kernel) {
  ValueDesc* a = argument(op, 1);
  if (a == nullptr) return RC_NOVALUE;
  if (a->rows != a->cols) return RC_NOTSQUARE;
  if (qorvalhasmiss(a) != 0) return RC_MISSING;
  const int32_t n = a->rows;
  const QorMatShape shape = qormatclass(numbers(a), n);
  FactorWork w;
  if (!w.get(shape, n)) return RC_NOMEM;
  double* out = qorresnum(1, 1, cols);
  if (out == nullptr) return RC_NOMEM;
  return kernel(numbers(a), n, shape, w.copy.data(), w.work.data(), out);
}

// A product of the matrix power in the host's matrix library.
struct LibraryProduct {
  void* iface;
};

// A stack record that the library binds for the product.
ValueDesc productRecord(double* data, int32_t n) {
  ValueDesc v{};
  v.type = VT_NUMERIC;
  v.elemLen = 8;
  v.rows = n;
  v.cols = n;
  v.data = data;
  v.index = -1;  // not bound yet
  return v;
}

// c = a . b (n x n) through library function 34: bind a, b and c, run,
// then take back c, a and b whatever the run gave. 0 or the run's status.
int32_t qorhkmatprod(void* ctx, double* c, const double* a, const double* b, int32_t n) {
  void* iface = static_cast<LibraryProduct*>(ctx)->iface;
  ValueDesc va = productRecord(const_cast<double*>(a), n);
  ValueDesc vb = productRecord(const_cast<double*>(b), n);
  ValueDesc vc = productRecord(c, n);
  int32_t status = qorhkmbind(iface, &va);
  if (status == 0) status = qorhkmbind(iface, &vb);
  if (status == 0) status = qorhkmbind(iface, &vc);
  if (status == 0) {
    const int32_t inputs[3] = {2, va.index, vb.index};
    const int32_t outputs[2] = {1, vc.index};
    status = qorhkmword<HkmRunFn>(iface, HKM_RUN)(iface, kLibMatProd, inputs, outputs, 0, nullptr);
  }
  for (ValueDesc* v : {&vc, &va, &vb}) {
    if (v->index >= 0) qorhkmfetch(iface, v);
  }
  // A product given storage of its own is copied into the power's array.
  if (vc.data != c && vc.data != nullptr) {
    if (status == 0 && vc.type == VT_NUMERIC && vc.rows == n && vc.cols == n) {
      copyNumbers(c, static_cast<const double*>(vc.data), static_cast<int64_t>(n) * n);
    } else if (status == 0) {
      status = RC_BADVALUE;
    }
    qortmpfree(&vc.data);
  }
  return status;
}

// A 1 x 1 base: the scalar power for every element of the exponent.
int32_t scalarPower(CoreState* cs, const ValueDesc* a, const ValueDesc* p) {
  double* r = qorresnum(1, p->rows, p->cols);
  if (r == nullptr) return RC_NOMEM;
  const int64_t count = p->data != nullptr ? elements(p) : 0;
  int64_t invalid = 0;
  int32_t rc = qormatpowscalar(numbers(a)[0], numbers(p), count, cs->missingValue, r, &invalid);
  cs->invalidCount += static_cast<int32_t>(invalid > 0x7FFFFFFF ? 0x7FFFFFFF : invalid);
  return rc;
}

}  // namespace

int32_t qorbiinv(OpRec* op, CoreState* cs, int32_t) {
  ValueDesc* a = argument(op, 1);
  return a != nullptr ? invert(cs, a, "INV") : RC_NOVALUE;
}

int32_t qorbisolve(OpRec* op, CoreState* cs, int32_t) {
  ValueDesc* a = argument(op, 1);
  ValueDesc* b = argument(op, 2);
  if (a == nullptr || b == nullptr) return RC_NOVALUE;
  if (a->rows != a->cols) return RC_NOTSQUARE;
  if (qorvalhasmiss(a) != 0) return RC_MISSING;
  if (b->rows != a->rows) return RC_BADSHAPE;
  if (qorvalhasmiss(b) != 0) return RC_MISSING;
  const int32_t n = a->rows;
  const QorMatShape shape = qormatclass(numbers(a), n);
  FactorWork w;
  if (!w.get(shape, n)) return RC_NOMEM;
  double* x = qorresnum(1, n, b->cols);
  if (x == nullptr) return RC_NOMEM;
  return kernelEnd(cs, qorsolvekernel(numbers(a), n, shape, numbers(b), b->cols, x, w.copy.data(), w.work.data()),
                   "SOLVE");
}

int32_t qorbidet(OpRec* op, CoreState* cs, int32_t) {
  int32_t rc = determinant(op, 1, &qordetkernel);
  // An overflow that the reduction itself met (its flag is still set) is
  // the operation's math error, which the evaluator reports once; only the
  // determinant's own overflow has a message here.
  if (rc == RC_FAILED && std::fetestexcept(FE_OVERFLOW) == 0) hkMessage(176, 46, PaddedName("DET").text);
  return kernelEnd(cs, rc, "DET");
}

int32_t qorbilogabsdet(OpRec* op, CoreState* cs, int32_t) {
  return kernelEnd(cs, determinant(op, 2, &qorlogabsdetkernel), "LOGABSDET");
}

int32_t qoropmatpow(OpRec* op, CoreState* cs, int32_t) {
  ValueDesc* a = argument(op, 1);
  ValueDesc* p = argument(op, 2);
  if (a == nullptr || p == nullptr) return RC_NOVALUE;
  if (a->rows != a->cols) return RC_NOTSQUARE;
  if (a->rows == 1 && a->data != nullptr) return scalarPower(cs, a, p);
  if (qorvalhasmiss(a) != 0) return RC_MISSING;
  if (p->rows != 1 || p->cols != 1 || p->data == nullptr) return RC_NOTSCALAR;
  int32_t k = 0;
  if (int32_t rc = qormatpowexponent(numbers(p)[0], &k); rc != RC_OK) return rc;
  if (k == -1) return invert(cs, a, "**");
  const int32_t n = a->rows;
  int64_t workBytes = 0;
  if (!qordoublebytes(2 * static_cast<int64_t>(n), n, &workBytes)) return RC_NOMEM;
  WorkBlock w;
  if (!w.get(workBytes)) return RC_NOMEM;
  double* r = qorresnum(1, n, n);
  if (r == nullptr) return RC_NOMEM;
  LibraryProduct lib{cs->objects != nullptr ? cs->objects->hkmatrixIface : nullptr};
  // The array of one factor: workBytes / 2.
  const bool useLibrary = lib.iface != nullptr && workBytes / 2 > kLibraryProductBytes &&
                          qorhkmready(lib.iface, kLibMatProd);
  int32_t status =
      qormatpowkernel(r, numbers(a), n, k, w.data(), useLibrary ? &qorhkmatprod : nullptr, &lib);
  return status != 0 ? qorlalibstatus(lib.iface, status, op, op->nres, op->narg) : kernelEnd(cs, RC_OK, "**");
}

int32_t qorbisweep(OpRec* op, CoreState* cs, int32_t) {
  ValueDesc* a = argument(op, 1);
  ValueDesc* pv = op->narg >= 2 ? argument(op, 2) : nullptr;
  if (a == nullptr || (op->narg >= 2 && pv == nullptr)) return RC_NOVALUE;
  if (qorvalhasmiss(a) != 0) return RC_MISSING;
  const int32_t rows = a->rows;
  const int32_t cols = a->cols;
  const int32_t m = rows < cols ? rows : cols;
  const double* pivots = nullptr;
  int64_t count = 0;
  if (pv != nullptr) {
    if (pv->rows != 1 && pv->cols != 1) return RC_BADSHAPE;
    if (qorvalhasmiss(pv) != 0) return RC_MISSING;
    pivots = numbers(pv);
    count = elements(pv);
    if (int32_t rc = qorsweeppivotcheck(pivots, count, m); rc != RC_OK) return rc;
  }
  int64_t rowBytes = 0;
  int64_t colBytes = 0;
  if (!qorsweepwork(rows, cols, &rowBytes, &colBytes)) return RC_NOMEM;
  WorkBlock rowbuf;
  WorkBlock colbuf;
  if (!rowbuf.get(rowBytes) || !colbuf.get(colBytes)) return RC_NOMEM;
  double* r = qorresnum(1, rows, cols);
  if (r == nullptr) return RC_NOMEM;
  copyNumbers(r, numbers(a), elements(a));
  if (cs->lalibOn != 0 && m >= kSolverSweepOrder && cs->lalibForce == 0 && rows == cols &&
      (pivots == nullptr || qorsweepallpivots(pivots, count, rows))) {
    // The averaged copy is only needed when the extension refuses; without
    // room for it the core sweeps the argument as it is.
    int64_t avgBytes = 0;
    WorkBlock avg;
    if (qordoublebytes(rows, cols, &avgBytes) && avg.get(avgBytes) &&
        qorsweepsymmetrize(numbers(a), rows, avg.data())) {
      if (solverRun(cs, HK_QORSOLVE_SWEEP, r, rows) == 0) return kernelEnd(cs, RC_OK, "SWEEP");
      copyNumbers(r, avg.data(), elements(a));
    }
  }
  return kernelEnd(cs, qorsweepkernel(r, rows, cols, pivots, count, rowbuf.data(), colbuf.data()), "SWEEP");
}
