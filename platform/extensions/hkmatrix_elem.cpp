// The matrix library's elementwise functions, to which the offload rules
// send large operands of the elementwise operators, of the fused ANY/ALL
// and of ABS, EXP, LOG, INT and SQRT:
//   1-8    < <= = ^= > >= | &        9-12   + - # /
//   13     MOD    14  ##    15  ><   16     <>
//   17-24  ANY over 1-8              25-32  ALL over 1-8
//   44-48  ABS EXP LOG INT SQRT
// They run the core's own element kernels (support/numeric/zelemops.h), split over
// worker threads, so they give the handlers' elements, missing values,
// counts and warnings. The result is computed over a temporary operand
// where the handler would write over it (the run's flags name them), else
// into new storage; either replaces the output's storage only when the run
// succeeds or ends with a warning, so a failed run leaves the output as it
// was. The run's extra pointer, when set, is the core's count of invalid
// elements.
#include <cfenv>
#include <cstring>
#include <iterator>

#include "platform/extensions/hkmatrix_lib.h"
#include "platform/extensions/hkmatrix_threads.h"
#include "platform/supervisor/messages.h"
#include "protocol/opcodes.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "support/numeric/zelemops.h"

extern const HkmLibTable hkmElemTable;

namespace {

// Elements below which a part is not worth a thread of its own.
constexpr int64_t kBinaryPart = 100000;
constexpr int64_t kScanPart = 200000;
constexpr int64_t kUnaryPart = 25000;
constexpr int32_t kCountLimit = 2147483647;

constexpr uint32_t kFirstAnyAll = 17;
constexpr uint32_t kFirstAll = 25;

int32_t fail(HkmRun& run, int32_t code) {
  run.errorCode = code;
  return 1;
}

bool numericInput(const HkmValue* v) {
  return v != nullptr && v->type == VT_NUMERIC && v->data != nullptr && v->rows >= 1 && v->cols >= 1;
}

int64_t elements(const HkmValue* v) { return static_cast<int64_t>(v->rows) * v->cols; }

// The flags that parts raised, as the error kind the core reports.
int32_t failOnFlags(HkmRun& run, int flags) {
  if ((flags & FE_OVERFLOW) != 0) {
    run.errorKind = HKM_KIND_OVERFLOW;
    return 1;
  }
  if ((flags & FE_DIVBYZERO) != 0) {
    run.errorKind = HKM_KIND_DIVIDE;
    return 1;
  }
  return 0;
}

// Adds n invalid elements to the core's count (or sets the count to n).
void countInvalid(const HkmRun& run, int64_t n, bool set) {
  auto* count = static_cast<int32_t*>(run.extra);
  if (count == nullptr) return;
  int64_t sum = (set ? 0 : static_cast<int64_t>(*count)) + n;
  *count = static_cast<int32_t>(sum > kCountLimit ? kCountLimit : sum);
}

// New numeric storage for the result.
double* newResult(HkmRun& run, int32_t rows, int32_t cols) {
  uint64_t bytes = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) * sizeof(double);
  auto* block = static_cast<double*>(hkHeapAlloc(run.heap, bytes, HK_HEAP_UNZEROED));
  if (block == nullptr) {
    run.errorCode = HKM_CODE_REFUSED;
    run.refusedSize = bytes;
  }
  return block;
}

// Makes block the output's storage, releasing what the output held. When
// the block is a temporary operand's storage, the operand gives it up.
void attach(HkmRun& run, HkmValue* out, double* block, int32_t rows, int32_t cols, HkmValue* from) {
  if (from == out) return;
  if (out->data != nullptr) hkHeapFree(run.heap, out->data);
  out->data = block;
  out->rows = rows;
  out->cols = cols;
  out->type = VT_NUMERIC;
  out->elemLen = 8;
  if (from != nullptr) {
    from->data = nullptr;
    from->rows = 0;
    from->cols = 0;
    from->type = VT_UNDEFINED;
  }
}

// The operand whose storage takes the result: a temporary of the result's
// shape, the first preferred.
HkmValue* reusable(const HkmRun& run, int32_t rows, int32_t cols) {
  const uint32_t flags[2] = {HKM_FLAG_TEMP_ARG1, HKM_FLAG_TEMP_ARG2};
  for (int32_t i = 0; i < run.nin && i < 2; ++i) {
    HkmValue* v = run.in[i];
    if ((run.flags & flags[i]) != 0 && v->rows == rows && v->cols == cols) return v;
  }
  return nullptr;
}

int32_t checkOutput(HkmRun& run, int32_t nin) {
  if (run.nin != nin || run.nout != 1 || run.out[0] == nullptr) return fail(run, RC_BADVALUE);
  for (int32_t i = 0; i < nin; ++i) {
    if (!numericInput(run.in[i])) return fail(run, RC_NOTNUMERIC);
  }
  return 0;
}

// ---- x op y -----------------------------------------------------------------

struct BinaryWork {
  int32_t code;
  const double* x;
  const double* y;
  double* out;
  ZElemShape shape;
  bool zeroMiss;
  ZElemTally tally[HKM_MAX_PARTS];
};

void binaryPart(void* context, int32_t part, int64_t first, int64_t last) {
  auto* w = static_cast<BinaryWork*>(context);
  zelembinary(w->code, w->x, w->y, w->out, w->shape, first, last, w->zeroMiss, zmissdot(),
              &w->tally[part]);
}

template <int32_t Code>
int32_t libBinary(HkmRun& run) {
  if (checkOutput(run, 2) != 0) return 1;
  const HkmValue* x = run.in[0];
  const HkmValue* y = run.in[1];
  BinaryWork w{};
  if (!zelemshape(x->rows, x->cols, y->rows, y->cols, &w.shape)) return fail(run, RC_BADSHAPE);
  w.code = Code;
  w.x = static_cast<const double*>(x->data);
  w.y = static_cast<const double*>(y->data);
  w.zeroMiss = Code == OP_ELEMMUL && (run.flags & HKM_FLAG_ZEROMISS) != 0;
  HkmValue* from = reusable(run, w.shape.rows, w.shape.cols);
  w.out = from != nullptr ? static_cast<double*>(from->data) : newResult(run, w.shape.rows, w.shape.cols);
  if (w.out == nullptr) return 1;
  int64_t n = static_cast<int64_t>(w.shape.rows) * w.shape.cols;
  int flags = hkmParallel(n, kBinaryPart, &binaryPart, &w);
  if (failOnFlags(run, flags) != 0) {
    if (from == nullptr) hkHeapFree(run.heap, w.out);
    return 1;
  }
  ZElemTally t;
  for (const ZElemTally& p : w.tally) {
    t.invalid += p.invalid;
    t.zeroDivide = t.zeroDivide || p.zeroDivide;
    t.powerFailed = t.powerFailed || p.powerFailed;
  }
  if (from != nullptr && (t.zeroDivide || t.powerFailed)) {
    // A warning reports the operands, as the handler's does: the temporary
    // keeps the result it now holds, and the output gets a copy.
    double* copy = newResult(run, w.shape.rows, w.shape.cols);
    if (copy == nullptr) return 1;
    std::memcpy(copy, w.out, static_cast<size_t>(n) * sizeof(double));
    w.out = copy;
    from = nullptr;
  }
  attach(run, run.out[0], w.out, w.shape.rows, w.shape.cols, from);
  countInvalid(run, t.invalid, false);
  if (t.zeroDivide) {
    hkSupMessagef(178, 31);
    return fail(run, RC_WARNED);
  }
  return t.powerFailed ? fail(run, RC_WARN) : 0;
}

// Function 11 is the elementwise product for the elementwise operators;
// for the matrix products it is a scalar times a matrix (with their
// transposed forms), which the products' own family gives.
int32_t libElemMul(HkmRun& run) {
  if ((run.flags & HKM_FLAG_ELEMENTWISE) != 0) return libBinary<OP_ELEMMUL>(run);
  size_t n = 0;
  const HkmLibTable* const* tables = hkmLibTables(&n);
  for (size_t t = 0; t < n; ++t) {
    if (tables[t] == &hkmElemTable) continue;
    for (size_t i = 0; i < tables[t]->count; ++i) {
      if (tables[t]->rows[i].libFunc == 11) return tables[t]->rows[i].fn(run);
    }
  }
  return fail(run, RC_NOHANDLER);
}

// ---- ANY and ALL over x op y ------------------------------------------------------

struct ScanWork {
  int32_t op;
  bool all;
  const double* x;
  const double* y;
  ZElemShape shape;
  std::atomic<bool> found{false};
};

void scanPart(void* context, int32_t, int64_t first, int64_t last) {
  auto* w = static_cast<ScanWork*>(context);
  if (zelemdecides(w->op, w->all, w->x, w->y, w->shape, first, last, &w->found)) {
    w->found.store(true, std::memory_order_relaxed);
  }
}

template <uint32_t LibFunc>
int32_t libAnyAll(HkmRun& run) {
  if (checkOutput(run, 2) != 0) return 1;
  const HkmValue* x = run.in[0];
  const HkmValue* y = run.in[1];
  ScanWork w;
  if (!zelemshape(x->rows, x->cols, y->rows, y->cols, &w.shape)) return fail(run, RC_BADSHAPE);
  w.all = LibFunc >= kFirstAll;
  w.op = static_cast<int32_t>(LibFunc - (w.all ? kFirstAll : kFirstAnyAll)) + OP_LT;
  w.x = static_cast<const double*>(x->data);
  w.y = static_cast<const double*>(y->data);
  double* r = newResult(run, 1, 1);
  if (r == nullptr) return 1;
  int32_t early = zelemstretchdecides(w.op, w.all, w.x, w.y, w.shape);
  bool decided = early >= 0;
  if (!decided) {
    hkmParallel(static_cast<int64_t>(w.shape.rows) * w.shape.cols, kScanPart, &scanPart, &w);
    decided = w.found.load();
  }
  *r = (decided != w.all) ? 1.0 : 0.0;
  attach(run, run.out[0], r, 1, 1, nullptr);
  return 0;
}

// ---- ABS, EXP, LOG, INT, SQRT ----------------------------------------------------

struct UnaryWork {
  int32_t code;
  const double* x;
  double* out;
  int64_t invalid[HKM_MAX_PARTS];
};

void unaryPart(void* context, int32_t part, int64_t first, int64_t last) {
  auto* w = static_cast<UnaryWork*>(context);
  w->invalid[part] = zelemunary(w->code, w->x, w->out, first, last);
}

template <int32_t Code>
int32_t libUnary(HkmRun& run) {
  if (checkOutput(run, 1) != 0) return 1;
  const HkmValue* x = run.in[0];
  UnaryWork w{Code, static_cast<const double*>(x->data), nullptr, {}};
  HkmValue* from = reusable(run, x->rows, x->cols);
  w.out = from != nullptr ? static_cast<double*>(from->data) : newResult(run, x->rows, x->cols);
  if (w.out == nullptr) return 1;
  int flags = hkmParallel(elements(x), kUnaryPart, &unaryPart, &w);
  int64_t invalid = 0;
  for (int64_t k : w.invalid) invalid += k;
  countInvalid(run, invalid, true);
  if (failOnFlags(run, flags) != 0 || invalid != 0) {
    if (from == nullptr) hkHeapFree(run.heap, w.out);
    return run.errorKind != HKM_KIND_NONE ? 1 : fail(run, RC_BADVALUE);
  }
  attach(run, run.out[0], w.out, x->rows, x->cols, from);
  return 0;
}

constexpr HkmLibEntry kElemRows[] = {
    {1, "<", &libBinary<OP_LT>},
    {2, "<=", &libBinary<OP_LE>},
    {3, "=", &libBinary<OP_EQ>},
    {4, "^=", &libBinary<OP_NE>},
    {5, ">", &libBinary<OP_GT>},
    {6, ">=", &libBinary<OP_GE>},
    {7, "|", &libBinary<OP_OR>},
    {8, "&", &libBinary<OP_AND>},
    {9, "+", &libBinary<OP_ADD>},
    {10, "-", &libBinary<OP_SUB>},
    {11, "elementwise product", &libElemMul},
    {12, "/", &libBinary<OP_DIV>},
    {13, "MOD", &libBinary<OP_MOD>},
    {14, "##", &libBinary<OP_ELEMPOW>},
    {15, "><", &libBinary<OP_ELEMMIN>},
    {16, "<>", &libBinary<OP_ELEMMAX>},
    {17, "ANY <", &libAnyAll<17>},
    {18, "ANY <=", &libAnyAll<18>},
    {19, "ANY =", &libAnyAll<19>},
    {20, "ANY ^=", &libAnyAll<20>},
    {21, "ANY >", &libAnyAll<21>},
    {22, "ANY >=", &libAnyAll<22>},
    {23, "ANY |", &libAnyAll<23>},
    {24, "ANY &", &libAnyAll<24>},
    {25, "ALL <", &libAnyAll<25>},
    {26, "ALL <=", &libAnyAll<26>},
    {27, "ALL =", &libAnyAll<27>},
    {28, "ALL ^=", &libAnyAll<28>},
    {29, "ALL >", &libAnyAll<29>},
    {30, "ALL >=", &libAnyAll<30>},
    {31, "ALL |", &libAnyAll<31>},
    {32, "ALL &", &libAnyAll<32>},
    {44, "ABS", &libUnary<OP_ABS>},
    {45, "EXP", &libUnary<OP_EXP>},
    {46, "LOG", &libUnary<OP_LOG>},
    {47, "INT", &libUnary<OP_INT>},
    {48, "SQRT", &libUnary<OP_SQRT>},
};

}  // namespace

extern const HkmLibTable hkmElemTable = {kElemRows, std::size(kElemRows)};
