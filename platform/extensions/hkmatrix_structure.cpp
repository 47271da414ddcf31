// Library functions of the structural operations: the matrix product and
// its two transposed forms on BLAS (exactly symmetric where both operands
// are one storage), the elementwise product that also serves a scalar
// times a matrix, NEG, NOT, ALL, ANY and the direct product.
//
// The core hands over products only when neither operand holds a missing
// value, so a non-finite element of a product is an overflow; BLAS may run
// in threads of its own, whose floating-point flags never reach this one,
// so overflow is found from the results and reported as the error kind.
#include <bit>
#include <cfenv>
#include <cstdint>

#include "platform/extensions/hkmatrix_lib.h"
#include "platform/kernel/fp_env_hold.h"
#include "platform/supervisor/hooks.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "support/numeric/zblasthreads.h"

extern "C" {
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, size_t transaLen, size_t transbLen);
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* beta, double* c, const int* ldc,
            size_t uploLen, size_t transLen);
}

namespace {

constexpr uint32_t kLibProduct = 34;
constexpr uint32_t kLibElemMul = 11;
constexpr uint32_t kLibNeg = 50;
constexpr uint32_t kLibNot = 51;
constexpr uint32_t kLibAll = 63;
constexpr uint32_t kLibAny = 64;
constexpr uint32_t kLibKron = 70;
constexpr int64_t kDimLimit = 2147483647;
constexpr uint64_t kSignBit = 0x8000000000000000ull;

// The storage a function writes its result into. An output of the right
// shape that no input shares is written where it lies (the caller may own
// it inside a larger block); any other output gets a new block, which
// replaces its storage only when the run succeeds, so that an output that
// is also an input (x = x * y) stays readable while the result is made.
class Staged {
 public:
  Staged(HkmRun& run, HkmValue* out) : run_(run), out_(out) {}
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  ~Staged() {
    if (block_ != nullptr) hkHeapFree(run_.heap, block_);
  }
  double* make(int32_t rows, int32_t cols) {
    bool shared = false;
    for (int32_t i = 0; i < run_.nin; ++i) shared = shared || run_.in[i]->data == out_->data;
    if (out_->data != nullptr && !shared && out_->type == 'n' && out_->rows == rows && out_->cols == cols) {
      return static_cast<double*>(out_->data);
    }
    uint64_t bytes = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) * sizeof(double);
    block_ = static_cast<double*>(hkHeapAlloc(run_.heap, bytes > 0 ? bytes : 1));
    if (block_ == nullptr) {
      run_.errorCode = HKM_CODE_REFUSED;
      run_.refusedSize = bytes;
      return nullptr;
    }
    rows_ = rows;
    cols_ = cols;
    return block_;
  }
  int32_t commit() {
    if (block_ == nullptr) return 0;
    if (out_->data != nullptr) hkHeapFree(run_.heap, out_->data);
    out_->data = block_;
    out_->rows = rows_;
    out_->cols = cols_;
    out_->type = 'n';
    out_->elemLen = 8;
    block_ = nullptr;
    return 0;
  }

 private:
  HkmRun& run_;
  HkmValue* out_;
  double* block_ = nullptr;
  int32_t rows_ = 0;
  int32_t cols_ = 0;
};

const double* cells(const HkmValue* v) { return static_cast<const double*>(v->data); }
int64_t elements(const HkmValue* v) { return static_cast<int64_t>(v->rows) * v->cols; }

// True when none of the n doubles is missing (or infinite). Blocks of
// elements are tested without a branch, so the test runs at memory speed.
bool allFinite(const double* c, int64_t n) {
  constexpr int64_t kBlock = 256;
  constexpr uint64_t kExponent = 0x7FF0000000000000ull;
  for (int64_t i = 0; i < n; i += kBlock) {
    int64_t end = n - i < kBlock ? n : i + kBlock;
    uint64_t hit = 0;
    for (int64_t k = i; k < end; ++k) hit |= (std::bit_cast<uint64_t>(c[k]) & kExponent) == kExponent;
    if (hit != 0) return false;
  }
  return true;
}

int32_t fail(HkmRun& run, int32_t code) {
  run.errorCode = code;
  return 1;
}

int32_t overflow(HkmRun& run) {
  run.errorKind = HKM_KIND_OVERFLOW;
  return 1;
}

bool numericInputs(const HkmRun& run, int32_t n) {
  if (run.nin < n || run.nout < 1 || run.out[0] == nullptr) return false;
  for (int32_t i = 0; i < n; ++i) {
    if (run.in[i]->type != 'n' || run.in[i]->data == nullptr) return false;
  }
  return true;
}

// Copies the triangle above the diagonal of c (n x n, row-major) over its
// mirror, tile by tile so that the column-wise reads stay in cache.
void mirrorUpper(double* c, int32_t n) {
  constexpr int32_t kTile = 64;
  for (int32_t ib = 0; ib < n; ib += kTile) {
    int32_t ie = ib + kTile < n ? ib + kTile : n;
    for (int32_t jb = 0; jb <= ib; jb += kTile) {
      for (int32_t i = ib; i < ie; ++i) {
        int32_t je = jb + kTile < i ? jb + kTile : i;
        for (int32_t j = jb; j < je; ++j) c[static_cast<int64_t>(i) * n + j] = c[static_cast<int64_t>(j) * n + i];
      }
    }
  }
}

// A product of more than twice this many multiply-adds runs in panels of
// about as many, with a poll for BREAK and the end signals between them (a
// fraction of a second each on the machine's threads, a few seconds on
// one); smaller ones are one library call.
constexpr double kPanelWork = 2e10;

// Rows (columns) of C per panel of a product of inner dimension k and n
// columns (rows): 0 for one call.
int panelSize(int m, int n, int k) {
  double work = static_cast<double>(m) * n * k;
  if (work <= 2 * kPanelWork) return 0;
  double rows = kPanelWork / (static_cast<double>(n) * k);
  return rows < 64 ? 64 : static_cast<int>(rows);
}

bool stopped() { return hkAttnStateImpl() != HK_ATTN_GO; }

// Row-major C = op(A) op(B). Read column-major, a row-major matrix is its
// own transpose, so C' = op(B)' op(A)' is one dgemm with the operands swapped.
int32_t product(HkmRun& run) {
  if (!numericInputs(run, 2)) return fail(run, RC_BADVALUE);
  const HkmValue* a = run.in[0];
  const HkmValue* b = run.in[1];
  bool transA = (run.flags & HKM_FLAG_TRANS_A) != 0;
  bool transB = (run.flags & HKM_FLAG_TRANS_B) != 0;
  int m = transA ? a->cols : a->rows;     // rows of C
  int k = transA ? a->rows : a->cols;     // inner dimension
  int n = transB ? b->rows : b->cols;     // columns of C
  if (k != (transB ? b->cols : b->rows)) return fail(run, RC_BADSHAPE);
  Staged staged(run, run.out[0]);
  double* c = staged.make(m, n);
  if (c == nullptr) return 1;
  const double one = 1.0;
  const double zero = 0.0;
  HkFpEnvHold hold;
  if ((transA || transB) && a->data == b->data) {
    // A'A or AA': one triangle, mirrored, so the result is exactly symmetric.
    // C's column-major lower triangle is its row-major upper one.
    const int lda = a->cols;
    const char trans = transA ? 'N' : 'T';
    const int nb = panelSize(m, m / 2, k);
    if (nb == 0) {
      ZBlasThreads threads(ZBLAS_PRODUCT, static_cast<double>(m) * m * k);
      dsyrk_("L", &trans, &m, &k, &one, cells(a), &lda, &zero, c, &m, 1, 1);
    } else {
      // Column blocks of the lower triangle: the diagonal block, then the
      // block below it.
      const char other = trans == 'N' ? 'T' : 'N';
      for (int j0 = 0; j0 < m; j0 += nb) {
        if (stopped()) return fail(run, RC_NOREPORT);
        const int jb = m - j0 < nb ? m - j0 : nb;
        const int below = m - j0 - jb;
        const int64_t step = trans == 'N' ? 1 : lda;  // from one column of C to the next in A
        const double* aj = cells(a) + j0 * step;
        double* cj = c + static_cast<int64_t>(j0) * m + j0;
        ZBlasThreads threads(ZBLAS_PRODUCT, (static_cast<double>(jb) + 2.0 * below) * jb * k);
        dsyrk_("L", &trans, &jb, &k, &one, aj, &lda, &zero, cj, &m, 1, 1);
        if (below > 0) {
          const double* ab = cells(a) + (j0 + jb) * step;
          if (trans == 'N') {
            dgemm_("N", &other, &below, &jb, &k, &one, ab, &lda, aj, &lda, &zero, cj + jb, &m, 1, 1);
          } else {
            dgemm_(&trans, "N", &below, &jb, &k, &one, ab, &lda, aj, &lda, &zero, cj + jb, &m, 1, 1);
          }
        }
      }
    }
    mirrorUpper(c, m);
  } else {
    const char ta = transA ? 'T' : 'N';
    const char tb = transB ? 'T' : 'N';
    const int lda = a->cols;
    const int ldb = b->cols;
    const int rows = panelSize(m, n, k);
    if (rows == 0) {
      ZBlasThreads threads(ZBLAS_PRODUCT, zblasproductwork(m, n, k));
      dgemm_(&tb, &ta, &n, &m, &k, &one, cells(b), &ldb, cells(a), &lda, &zero, c, &n, 1, 1);
    } else {
      // Panels of rows of C: columns of C' and of op(A)'.
      for (int r0 = 0; r0 < m; r0 += rows) {
        if (stopped()) return fail(run, RC_NOREPORT);
        const int mr = m - r0 < rows ? m - r0 : rows;
        const double* ar = cells(a) + (transA ? static_cast<int64_t>(r0) : static_cast<int64_t>(r0) * lda);
        ZBlasThreads threads(ZBLAS_PRODUCT, zblasproductwork(mr, n, k));
        dgemm_(&tb, &ta, &n, &mr, &k, &one, cells(b), &ldb, ar, &lda, &zero, c + static_cast<int64_t>(r0) * n,
               &n, 1, 1);
      }
    }
  }
  return allFinite(c, static_cast<int64_t>(m) * n) ? staged.commit() : overflow(run);
}

double elemMul(double x, double y, bool zeroMiss, bool* overflowed) {
  bool mx = zismissing(x);
  bool my = zismissing(y);
  if (!mx && !my) {
    double r = x * y;
    if (zismissing(r)) *overflowed = true;
    return r;
  }
  if (zeroMiss && ((mx && !my && y == 0.0) || (my && !mx && x == 0.0))) return 0.0;
  return zmissdot();
}

// x # y with a stretched scalar, row or column as the elementwise rules
// choose; with HKM_FLAG_TRANS_A (B) and a 1 x 1 y (x), the full operand is
// taken transposed, as the fused transposed products with a scalar ask.
int32_t elementwiseProduct(HkmRun& run) {
  if (!numericInputs(run, 2)) return fail(run, RC_BADVALUE);
  const HkmValue* x = run.in[0];
  const HkmValue* y = run.in[1];
  bool zm = (run.flags & HKM_FLAG_ZEROMISS) != 0;
  bool over = false;
  bool xs = x->rows == 1 && x->cols == 1;
  bool ys = y->rows == 1 && y->cols == 1;
  if (xs || ys) {
    const HkmValue* full = xs && !ys ? y : x;
    double s = xs && !ys ? cells(x)[0] : cells(y)[0];
    bool transposed = xs && !ys ? (run.flags & HKM_FLAG_TRANS_B) != 0 : (run.flags & HKM_FLAG_TRANS_A) != 0;
    int32_t rows = transposed ? full->cols : full->rows;
    int32_t cols = transposed ? full->rows : full->cols;
    Staged staged(run, run.out[0]);
    double* out = staged.make(rows, cols);
    if (out == nullptr) return 1;
    const double* f = cells(full);
    for (int32_t i = 0; i < full->rows; ++i) {
      for (int32_t j = 0; j < full->cols; ++j) {
        int64_t to = transposed ? static_cast<int64_t>(j) * full->rows + i : static_cast<int64_t>(i) * full->cols + j;
        double v = f[static_cast<int64_t>(i) * full->cols + j];
        out[to] = xs && !ys ? elemMul(s, v, zm, &over) : elemMul(v, s, zm, &over);
      }
    }
    return over ? overflow(run) : staged.commit();
  }
  // Equal shapes, or a row or column stretched over the other operand.
  int32_t rows = x->rows, cols = x->cols;
  auto xAt = [&](int32_t i, int32_t j) { return cells(x)[x->rows == 1 ? j : x->cols == 1 ? i : static_cast<int64_t>(i) * cols + j]; };
  auto yAt = [&](int32_t i, int32_t j) { return cells(y)[y->rows == 1 ? j : y->cols == 1 ? i : static_cast<int64_t>(i) * cols + j]; };
  bool same = x->rows == y->rows && x->cols == y->cols;
  if (!same) {
    bool fits;
    if (x->rows == 1) {
      fits = x->cols == y->cols;
      rows = y->rows;
    } else if (y->rows == 1) {
      fits = y->cols == x->cols;
    } else if (y->cols == 1) {
      fits = y->rows == x->rows;
    } else if (x->cols == 1) {
      fits = x->rows == y->rows;
      cols = y->cols;
    } else {
      fits = false;
    }
    if (!fits) return fail(run, RC_BADSHAPE);
  }
  Staged staged(run, run.out[0]);
  double* out = staged.make(rows, cols);
  if (out == nullptr) return 1;
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < cols; ++j) {
      double xv = same ? cells(x)[static_cast<int64_t>(i) * cols + j] : xAt(i, j);
      double yv = same ? cells(y)[static_cast<int64_t>(i) * cols + j] : yAt(i, j);
      out[static_cast<int64_t>(i) * cols + j] = elemMul(xv, yv, zm, &over);
    }
  }
  return over ? overflow(run) : staged.commit();
}

int32_t negate(HkmRun& run) {
  if (!numericInputs(run, 1)) return fail(run, RC_BADVALUE);
  const HkmValue* x = run.in[0];
  Staged staged(run, run.out[0]);
  double* out = staged.make(x->rows, x->cols);
  if (out == nullptr) return 1;
  const double* a = cells(x);
  for (int64_t i = 0; i < elements(x); ++i) {
    out[i] = zismissing(a[i]) ? a[i] : std::bit_cast<double>(std::bit_cast<uint64_t>(a[i]) ^ kSignBit);
  }
  return staged.commit();
}

int32_t logicalNot(HkmRun& run) {
  if (!numericInputs(run, 1)) return fail(run, RC_BADVALUE);
  const HkmValue* x = run.in[0];
  Staged staged(run, run.out[0]);
  double* out = staged.make(x->rows, x->cols);
  if (out == nullptr) return 1;
  const double* a = cells(x);
  for (int64_t i = 0; i < elements(x); ++i) out[i] = zismissing(a[i]) || a[i] == 0.0 ? 1.0 : 0.0;
  return staged.commit();
}

// ALL (any = false) or ANY of x, stopping at the first deciding element.
int32_t truth(HkmRun& run, bool any) {
  if (!numericInputs(run, 1)) return fail(run, RC_BADVALUE);
  const HkmValue* x = run.in[0];
  const double* a = cells(x);
  bool result = !any;
  for (int64_t i = 0; i < elements(x); ++i) {
    bool nz = !zismissing(a[i]) && a[i] != 0.0;
    if (nz == any) {
      result = any;
      break;
    }
  }
  Staged staged(run, run.out[0]);
  double* out = staged.make(1, 1);
  if (out == nullptr) return 1;
  out[0] = result ? 1.0 : 0.0;
  return staged.commit();
}

int32_t allOf(HkmRun& run) { return truth(run, false); }
int32_t anyOf(HkmRun& run) { return truth(run, true); }

int32_t kron(HkmRun& run) {
  if (!numericInputs(run, 2)) return fail(run, RC_BADVALUE);
  const HkmValue* x = run.in[0];
  const HkmValue* y = run.in[1];
  int64_t rows = static_cast<int64_t>(x->rows) * y->rows;
  int64_t cols = static_cast<int64_t>(x->cols) * y->cols;
  if (rows > kDimLimit || cols > kDimLimit) return fail(run, RC_TOOLARGE);
  Staged staged(run, run.out[0]);
  double* out = staged.make(static_cast<int32_t>(rows), static_cast<int32_t>(cols));
  if (out == nullptr) return 1;
  const double* a = cells(x);
  const double* b = cells(y);
  const double missing = zmissdot();
  bool over = false;
  for (int32_t i = 0; i < x->rows; ++i) {
    for (int32_t k = 0; k < y->rows; ++k) {
      const double* brow = b + static_cast<int64_t>(k) * y->cols;
      for (int32_t j = 0; j < x->cols; ++j) {
        double f = a[static_cast<int64_t>(i) * x->cols + j];
        bool mf = zismissing(f);
        for (int32_t l = 0; l < y->cols; ++l) {
          if (mf || zismissing(brow[l])) {
            *out++ = missing;
            continue;
          }
          double p = f * brow[l];
          if (zismissing(p)) over = true;
          *out++ = p;
        }
      }
    }
  }
  return over ? overflow(run) : staged.commit();
}

constexpr HkmLibEntry kRows[] = {
    {kLibElemMul, "elementwise product", &elementwiseProduct},
    {kLibProduct, "matrix product", &product},
    {kLibNeg, "negation", &negate},
    {kLibNot, "logical not", &logicalNot},
    {kLibAll, "all", &allOf},
    {kLibAny, "any", &anyOf},
    {kLibKron, "direct product", &kron},
};

}  // namespace

extern const HkmLibTable hkmStructureTable = {kRows, sizeof kRows / sizeof kRows[0]};
