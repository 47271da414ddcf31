// Test function module: answers MH_DESCRIBE and MH_CALLBACKS like the
// system's function modules, and offers these functions:
//   TFMNARGS  returns 100 + the number of arguments given;
//   TFMOPT    returns the value of the host option LINESIZE, read through
//             the host (hkOptGetStr);
//   TFMABORT  ends the step with hkAbort(1012) from three calls deep;
//   TFMSCALE(x, k)   x times the first element of k, made as output 1
//             through the core service vector;
//   TFMRUN(name, x)  runs the user function `name` through qorcallnew,
//             qorcallrun and qorcallfree, twice: on x, then on 10 x; gives
//             the two results' first elements and the argument's first
//             element after the second run (bound back into the frame);
//   TFMNLP(name, x, n)  runs `name` n times as the optimization module
//             does: its own frame from the host pool, qorcallset,
//             qormsgset(305), qorexst, the frame's status, qorcallset(null);
//             row i holds the result for x + i - 1 and the status of run i;
//   TFMEACH(name, x)  runs the user subroutine `name` once per element of
//             x through a subroutine frame and the element accessors
//             (qorcallargload before, qorcallargstore after each run);
//   TFMBADARGS(name) the frame accessors asked for what the frame does not
//             have, and without an active frame; gives 0;
//   TFMLEND(name)    a CALL routine: lends its own frame's argument to
//             operand slot 1 (qorcallargget), then frees the frame;
//   TFMSPIN(s)  works for s seconds without reaching a safe point (a long
//             library call); gives s.
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/hkcall.h"
#include "host/hkkernel.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "protocol/corestate.h"
#include "protocol/funcmodule.h"
#include "protocol/image.h"
#include "protocol/modulecall.h"
#include "protocol/rc.h"
#include "protocol/servicevector.h"
#include "protocol/value.h"
#include "tests/modules/testmodule.h"

namespace {

int32_t tfmNargs(ValueDesc**, int32_t* nargs) { return 100 + *nargs; }

int32_t tfmOpt(ValueDesc**, int32_t*) {
  int32_t length = 0;
  const char* text = hkOptGetStr("LINESIZE", &length);
  if (text == nullptr) return -1;
  char buf[16] = {};
  std::memcpy(buf, text, static_cast<size_t>(length < 15 ? length : 15));
  return static_cast<int32_t>(std::strtol(buf, nullptr, 10));
}

[[gnu::noinline]] void abortLevel3() { hkAbort(1012, 0); }
[[gnu::noinline]] void abortLevel2() { abortLevel3(); }
[[gnu::noinline]] int32_t abortLevel1() {
  abortLevel2();
  return 0;
}

int32_t tfmAbort(ValueDesc**, int32_t*) { return abortLevel1(); }

// ---- The core, through its service vector --------------------------------------

template <typename Fn, typename... A>
auto core(int entry, A... args) {
  return hkCall<Fn>(HK_VEC_CORE, svcslot(entry), args...);
}

CoreState* state() { return core<QorStateFn>(CSV_STATE); }

bool numeric(const ValueDesc* v) {
  return v != nullptr && v->type == VT_NUMERIC && v->data != nullptr && v->rows > 0 && v->cols > 0;
}

double first(const ValueDesc* v) { return numeric(v) ? *static_cast<const double*>(v->data) : NAN; }

// A module name argument: 1 x 1 character, blank-padded to 32 and upper-cased.
bool moduleName(const ValueDesc* v, char* name32) {
  if (v == nullptr || v->type != VT_CHARACTER || v->data == nullptr || v->elemLen < 1 || v->elemLen > 32) {
    return false;
  }
  std::memset(name32, ' ', 32);
  std::memcpy(name32, v->data, v->elemLen);
  hkUpcase(name32, 32);
  return true;
}

// A numeric value of rows x cols from the core, with its data.
ValueDesc* newMatrix(int32_t rows, int32_t cols) {
  void* data = nullptr;
  return core<QorValNewMatFn>(CSV_VALNEWMAT, rows, cols, static_cast<int32_t>(VT_NUMERIC), 8, &data);
}

void dropMatrix(ValueDesc* v) {
  if (v == nullptr) return;
  core<QorTmpFreeFn>(CSV_TMPFREE, &v->data);
  core<QorMemFreeFn>(CSV_MEMFREE, static_cast<void*>(v), static_cast<int32_t>(sizeof(ValueDesc)));
}

void copyInto(const ValueDesc* from, ValueDesc* to) {
  int64_t n = static_cast<int64_t>(from->rows) * from->cols;
  std::memcpy(to->data, from->data, static_cast<size_t>(n) * 8);
}

int32_t tfmScale(ValueDesc** args, int32_t* nargs) {
  if (*nargs < 2 || !numeric(args[0]) || !numeric(args[1])) return RC_NOTNUMERIC;
  const ValueDesc* x = args[0];
  double k = first(args[1]);
  double* out = core<QorResNumFn>(CSV_RESNUM, 1, x->rows, x->cols);
  if (out == nullptr) return RC_NOMEM;
  int64_t n = static_cast<int64_t>(x->rows) * x->cols;
  for (int64_t i = 0; i < n; ++i) out[i] = static_cast<const double*>(x->data)[i] * k;
  return RC_OK;
}

int32_t tfmRun(ValueDesc** args, int32_t* nargs) {
  char name[32];
  if (*nargs < 2 || !moduleName(args[0], name) || !numeric(args[1])) return RC_BADVALUE;
  CoreState* cs = state();
  const ValueDesc* x = args[1];
  ValueDesc* arg = newMatrix(x->rows, x->cols);
  ValueDesc* result = core<QorValNewFn>(CSV_VALNEW, "R", 1);
  if (arg == nullptr) return RC_NOMEM;
  copyInto(x, arg);
  ModuleCall* frame = nullptr;
  int32_t rc = cs->callNew(cs, name, 1, &arg, result, MCK_FUNCTION, &frame);
  double r[3] = {NAN, NAN, NAN};
  if (rc == RC_OK) {
    rc = cs->callRun(frame);
    if (rc == RC_OK) {
      r[0] = first(result);
      // New values into the argument, and the same frame again.
      int64_t n = static_cast<int64_t>(arg->rows) * arg->cols;
      for (int64_t i = 0; i < n; ++i) static_cast<double*>(arg->data)[i] = static_cast<const double*>(x->data)[i] * 10;
      rc = cs->callRun(frame);
      r[1] = first(result);
      r[2] = first(arg);
    }
    cs->callFree(frame);
  }
  core<QorValClearFn>(CSV_VALCLEAR, result);
  dropMatrix(arg);
  if (rc != RC_OK) return RC_FAILED;
  double* out = core<QorResNumFn>(CSV_RESNUM, 1, 3, 1);
  if (out == nullptr) return RC_NOMEM;
  std::memcpy(out, r, sizeof r);
  return RC_OK;
}

int32_t tfmNlp(ValueDesc** args, int32_t* nargs) {
  char name[32];
  if (*nargs < 3 || !moduleName(args[0], name) || !numeric(args[1]) || !numeric(args[2])) return RC_BADVALUE;
  ModuleRec* m = core<QorModFindFn>(CSV_MODFIND, static_cast<const char*>(name), 1);
  if (m == nullptr) return RC_FAILED;
  const ValueDesc* x = args[1];
  auto runs = static_cast<int32_t>(first(args[2]));
  if (runs < 1 || runs > 100) return RC_BADVALUE;
  auto* frame = static_cast<ModuleCall*>(hkPoolAlloc(zhostblock->pool, sizeof(ModuleCall), MH_ANSWER_FLAGS));
  if (frame == nullptr) return RC_NOMEM;
  std::memset(frame, 0, sizeof *frame);
  ValueDesc* arg = newMatrix(x->rows, x->cols);
  ValueDesc* result = newMatrix(1, 1);
  double* out = static_cast<double*>(std::calloc(static_cast<size_t>(runs) * 2, sizeof(double)));
  frame->kind = MCK_FUNCTION;
  frame->nargs = 1;
  frame->nres = 1;
  frame->module = m;
  frame->slots[0] = result;
  frame->slots[1] = arg;
  for (int32_t i = 0; i < runs; ++i) {
    int64_t n = static_cast<int64_t>(x->rows) * x->cols;
    for (int64_t j = 0; j < n; ++j) static_cast<double*>(arg->data)[j] = static_cast<const double*>(x->data)[j] + i;
    core<QorCallSetFn>(CSV_CALLSET, frame);
    CoreState* cs = state();
    frame->core = cs;
    frame->savedOp = cs->curOp;
    frame->savedStmt = cs->curStmt;
    if (numeric(result)) *static_cast<double*>(result->data) = cs->missingValue;
    core<QorMsgSetFn>(CSV_MSGSET, static_cast<int16_t>(305));
    int32_t rc = core<QorExstFn>(CSV_EXST);
    cs->curOp = frame->savedOp;
    cs->curStmt = frame->savedStmt;
    out[2 * i] = first(result);
    out[2 * i + 1] = rc != 0 ? rc : frame->status;
  }
  core<QorCallSetFn>(CSV_CALLSET, static_cast<ModuleCall*>(nullptr));
  core<QorTmpFreeFn>(CSV_TMPFREE, &arg->data);
  core<QorTmpFreeFn>(CSV_TMPFREE, &result->data);
  hkPoolFree(zhostblock->pool, frame);
  dropMatrix(arg);
  dropMatrix(result);
  double* res = core<QorResNumFn>(CSV_RESNUM, 1, runs, 2);
  if (res != nullptr) std::memcpy(res, out, static_cast<size_t>(runs) * 2 * sizeof(double));
  std::free(out);
  return res != nullptr ? RC_OK : RC_NOMEM;
}

int32_t tfmEach(ValueDesc** args, int32_t* nargs) {
  char name[32];
  if (*nargs < 2 || !moduleName(args[0], name) || !numeric(args[1])) return RC_BADVALUE;
  CoreState* cs = state();
  ValueDesc* x = args[1];
  int32_t n = x->rows * x->cols;
  ValueDesc* arg = newMatrix(1, 1);
  ValueDesc* out = newMatrix(x->rows, x->cols);
  copyInto(x, out);
  ModuleCall* frame = nullptr;
  int32_t rc = cs->callNew(cs, name, 1, &arg, nullptr, MCK_SUBROUTINE, &frame);
  if (rc == RC_OK) {
    frame->total = n;
    core<QorCallSetFn>(CSV_CALLSET, frame);
    for (frame->remaining = n - 1; frame->remaining >= 0 && rc == RC_OK; --frame->remaining) {
      core<QorCallArgLoadFn>(CSV_CALLARGLOAD, 0, x);
      rc = cs->callRun(frame);
      core<QorCallArgStoreFn>(CSV_CALLARGSTORE, 0, out);
    }
    cs->callFree(frame);
  }
  if (rc == RC_OK) {
    double* res = core<QorResNumFn>(CSV_RESNUM, 1, x->rows, x->cols);
    if (res == nullptr) {
      rc = RC_NOMEM;
    } else {
      std::memcpy(res, out->data, static_cast<size_t>(n) * 8);
    }
  }
  dropMatrix(arg);
  dropMatrix(out);
  return rc == RC_OK ? RC_OK : RC_FAILED;
}

int32_t tfmBadArgs(ValueDesc** args, int32_t* nargs) {
  char name[32];
  if (*nargs < 1 || !moduleName(args[0], name)) return RC_BADVALUE;
  CoreState* cs = state();
  ValueDesc* arg = newMatrix(1, 1);
  ValueDesc* result = core<QorValNewFn>(CSV_VALNEW, "R", 1);
  ModuleCall* frame = nullptr;
  int32_t rc = cs->callNew(cs, name, 1, &arg, result, MCK_FUNCTION, &frame);
  if (rc == RC_OK) {
    core<QorCallSetFn>(CSV_CALLSET, frame);
    core<QorCallArgGetFn>(CSV_CALLARGGET, 2);         // slots 0 and 1 only
    core<QorCallArgLoadFn>(CSV_CALLARGLOAD, 1, arg);  // argument 0 only
    frame->total = 5;                                  // element 4 of a 1 x 1 value
    frame->remaining = 0;
    core<QorCallArgStoreFn>(CSV_CALLARGSTORE, 0, arg);
    core<QorCallResStoreFn>(CSV_CALLRESSTORE, 1);
    cs->callFree(frame);
  }
  core<QorCallArgGetFn>(CSV_CALLARGGET, 0);  // no active frame now
  // More arguments than a frame holds.
  ModuleCall* big = nullptr;
  ValueDesc* many[200] = {};
  int32_t rcBig = cs->callNew(cs, name, 200, many, result, MCK_FUNCTION, &big);
  dropMatrix(arg);
  double* res = core<QorResNumFn>(CSV_RESNUM, 1, 1, 2);
  if (res == nullptr) return RC_NOMEM;
  res[0] = rc;
  res[1] = rcBig;
  return RC_OK;
}

int32_t tfmLend(ValueDesc** args, int32_t* nargs) {
  char name[32];
  if (*nargs < 1 || !moduleName(args[0], name)) return RC_BADVALUE;
  ModuleRec* m = core<QorModFindFn>(CSV_MODFIND, static_cast<const char*>(name), 1);
  if (m == nullptr) return RC_FAILED;
  auto* frame = static_cast<ModuleCall*>(hkPoolAlloc(zhostblock->pool, sizeof(ModuleCall), MH_ANSWER_FLAGS));
  if (frame == nullptr) return RC_NOMEM;
  std::memset(frame, 0, sizeof *frame);
  ValueDesc* arg = newMatrix(1, 1);
  frame->kind = MCK_SUBROUTINE;
  frame->nargs = 1;
  frame->module = m;
  frame->slots[0] = arg;
  core<QorCallSetFn>(CSV_CALLSET, frame);
  // Operand slot 1 is now the frame's argument, which goes away below.
  core<QorCallArgGetFn>(CSV_CALLARGGET, 0);
  core<QorCallSetFn>(CSV_CALLSET, static_cast<ModuleCall*>(nullptr));
  dropMatrix(arg);
  hkPoolFree(zhostblock->pool, frame);
  return RC_OK;
}

double monotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

int32_t tfmSpin(ValueDesc** args, int32_t*) {
  const double seconds = first(args[0]);
  if (!(seconds >= 0)) return RC_BADVALUE;
  const double until = monotonicSeconds() + seconds;
  volatile double sink = 0;
  while (monotonicSeconds() < until) {
    for (int i = 0; i < 100000; ++i) sink = sink + 1.0;
  }
  double* out = core<QorResNumFn>(CSV_RESNUM, 1, 1, 1);
  if (out == nullptr) return RC_NOMEM;
  *out = seconds;
  return RC_OK;
}

// The descriptor table lies directly before the module block.
constexpr int kFunctions = 10;

struct Tables {
  FuncDesc funcs[kFunctions];
  ModuleBlock block;
};

void* tfmEntry(int32_t request);

Tables tables = {
    {
        {"TFMNARGS", 0, 5, FD_LETTER_MODULE, FD_FUNCTION, AT_ANY},
        {"TFMOPT", 0, 0, FD_LETTER_MODULE, FD_FUNCTION, 0},
        {"TFMABORT", 0, 1, FD_LETTER_MODULE, FD_SUBROUTINE, AT_NUMERIC},
        {"TFMSCALE", 2, 2, FD_LETTER_MODULE, FD_FUNCTION, AT_NUMERIC},
        {"TFMRUN", 2, 2, FD_LETTER_MODULE, FD_FUNCTION, AT_CHARACTER | (AT_NUMERIC << AT_BITS)},
        {"TFMNLP", 3, 3, FD_LETTER_MODULE, FD_FUNCTION, AT_CHARACTER | (AT_NUMERIC << AT_BITS)},
        {"TFMEACH", 2, 2, FD_LETTER_MODULE, FD_FUNCTION, AT_CHARACTER | (AT_NUMERIC << AT_BITS)},
        {"TFMBADARGS", 1, 1, FD_LETTER_MODULE, FD_FUNCTION, AT_CHARACTER},
        {"TFMLEND", 1, 1, FD_LETTER_MODULE, FD_SUBROUTINE, AT_CHARACTER},
        {"TFMSPIN", 1, 1, FD_LETTER_MODULE, FD_FUNCTION, AT_NUMERIC},
    },
    {0, 0xFFFF, 0x400, 0x400, {'q', 'o', 'r', 't', 'e', 's', 't', 'f'}, 0,
     reinterpret_cast<ModuleEntryPoint>(&tfmEntry), MK_MODULE, 0x25D3, 1},
};

constexpr ModuleFn kCallbacks[kFunctions] = {&tfmNargs, &tfmOpt,     &tfmAbort,   &tfmScale, &tfmRun,
                                             &tfmNlp,   &tfmEach,    &tfmBadArgs, &tfmLend, &tfmSpin};

ImageInfo image = {
    "VYX_Image_Information=", IMAGE_MAGIC, 8, "0.1", "qortestf", "Jan 01 2024",
    &image.block, "test module", "001", &tables.block, 0,
};

void* tfmEntry(int32_t request) { return testmodule::answer(request, tables.funcs, kCallbacks, kFunctions); }

}  // namespace

QOR_TEST_MODULE_EXPORTS(image)
