// Profile-likelihood confidence limits of a finished optimization, for an
// outer caller that attaches a confidence-limit request to its hook: the
// request, the work block of one run, the limit record of the profile work
// file, and the routines that trace profiles, find the limits and deliver
// them as result rows and tables.
//
// The request is also known as PlOptions and the work block as PlContext;
// both names refer to the one definition below.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "nlp/nlpstate.h"

struct HkPool;

enum NlpPlRequestKind : int32_t {
  PLREQ_TRACE = 1,
  PLREQ_DEFAULT = 2,
  PLREQ_LIMITS = 3,
};

enum NlpPlRecStatus : int32_t {
  PLREC_OK = 0,
  PLREC_FIXED = 1,
  PLREC_ATLOWER = 2,
  PLREC_ATUPPER = 3,
  PLREC_PENDING = -1,
  PLREC_NOQUANT = -2,
};

struct NlpPlWork;

// The confidence-limit request of an outer caller (normalised in place).
struct NlpPlRequest {
  NlpPlWork* work;        // the running step's work block (ctx)
  int32_t kind;           // NlpPlRequestKind, set by the step (plMethod)
  int32_t scaleMode;      // 1: thresholds scaled by the dispersion; sink values divided by objFactor (targetMode)
  int32_t mode;           // 0 the request itself, 2 Wald limits only, other the default request (plRequest)
  int32_t alphaCount;     // nAlphaList
  int32_t tableLevel;     // nonzero print the tables; above 1 also the re-optimizations (plPrint)
  int32_t emitEachLimit;  // every limit found goes to the row writer, code -11 (pointOut)
  int32_t emitLimitRows;  // the limit rows go to the row writer, codes -12 and -13 (rowsOut)
  int32_t paramCount;     // nParList; 0 = n
  int32_t* paramList;     // parList, indices from 0
  double maxInnerIter;    // iteration limit of the limit system (subMaxIter)
  double rangeFactor;     // trace range cap; the limit system's Wald multiplier (waldMult)
  double objFactor;       // factor of every objective value; missing = 2 (objScale)
  double* alphas;         // alphaList
  void* workFile;
};
using PlOptions = NlpPlRequest;

// One record of the profile work file: this head, then n doubles of x.
// Little-endian, no padding.
struct __attribute__((packed)) NlpPlRecord {
  int32_t status;   // NlpPlRecStatus, or the limit system's result
  int32_t j;        // the parameter
  int32_t k;        // the grid index of a limit record; -1 for a trace point
  double value;     // the trace point's x_j, or the limit record's alpha
  double profile;   // objFactor f, the threshold of a limit, f* for statuses 1 to 3
};
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(NlpPlRecord) == 28);
static_assert(offsetof(NlpPlRecord, status) == 0);
static_assert(offsetof(NlpPlRecord, j) == 4);
static_assert(offsetof(NlpPlRecord, k) == 8);
static_assert(offsetof(NlpPlRecord, value) == 12);
static_assert(offsetof(NlpPlRecord, profile) == 20);
constexpr int64_t NLP_PLREC_HEAD = 28;

// The work block of one run of the step (PlContext).
struct NlpPlWork {
  NlpState* origState;    // the state as it was at entry
  NlpFn subFunFn;         // the limit system's objective, gradient and Hessian
  NlpFn subGrdFn;
  NlpFn subHesFn;
  NlpIterFn subIterFn;
  int32_t side;           // 1 lower, 0 upper
  int32_t subTechnique;   // TECH_CONGRA, TECH_LEVMAR or TECH_QUANEW10
  int32_t nLevels;        // grid count
  int32_t nNewPoints;     // flagged (wanted) alphas
  int32_t nAlpha;         // index of the last flagged alpha + 1
  int32_t subFdFlags;     // difference code of the limit system
  int32_t subFdAux;       // its second-order flag
  int32_t* boundFlagSave; // the main problem's bound status
  int32_t* alphaWanted;   // one flag per grid alpha
  int32_t parIndex;
  int32_t parSlot;
  int32_t nFunEval, nGrdEval, nHesEval;
  int32_t* blockStart;    // first record of each (slot, side) block
  int32_t* blockCount;    // trace records of each block
  int32_t* pointRec;      // record (in its block) of each stored point, profile order
  double target;          // current threshold
  double fOpt;            // f* = objFactor f at the estimate
  double chiScale;        // dispersion scale
  double* xOpt;           // the estimate (N)
  double* xNext;          // inner solution; the limit system's next start (N)
  double* xOuter;         // outer solution (N)
  double* work;           // N, then the residuals of the limit system (N)
  double* origHess;       // the main problem's Hessian for the limit system (packed)
  double* subHess;        // the limit system's Hessian storage (packed)
  double* subTech;        // work of the limit system's technique, or null
  double* alphaVal;       // the grid
  double* pointX;         // x_j of each stored point
  double* pointF;         // profile value of each stored point
  double* stdErr;         // standard errors, or null
  // Ours: sizes and buffers of the run.
  int32_t N;              // n, or n + 1 with nonlinear constraints
  int32_t nSelected;
  int32_t nPoints;        // stored points of the current block
  int32_t capacity;       // room in pointRec, pointX, pointF
  int32_t hasOwnBounds;   // the main problem has bounds of its own
  int32_t maximize;       // the main problem maximizes
  int32_t curLevel;       // the level and block record of the secant search
  int32_t curSlot;
  double boundLo;         // the main problem's bounds of the current parameter
  double boundHi;
  unsigned char* recBuf;  // one record (28 + 8n bytes)
  double* fdWork;         // difference work of the limit system, or null
  HkPool* pool;
  NlpPlRequest* request;
  NlpState* saved;        // the limit system's saved state
  // What a row handed to the outer caller's row writer is: its side or
  // kind, and the threshold; the state's maxConViol holds the level and
  // nFun the parameter of a single limit point.
  int32_t sinkSide;
  double sinkValue;
};
using PlContext = NlpPlWork;

// ---- The step ---------------------------------------------------------------

// Profile-likelihood and Wald limits for the state's hook request: 0 done
// or nothing to do, -1 bad objective factor or no memory, 1 Wald limits
// without standard errors, -2 a quantile failed or no technique routine.
int32_t znlpplci(NlpState* state);

// Re-optimizes: mode nonzero with parameter j fixed at value, mode 0 the
// problem as it stands. The technique's result, -1 no feasible start, -2
// no routine for the technique, -3 the technique failed.
int32_t znlpplfeas(NlpState* state, int32_t mode, int32_t j, double value);

// A secant search for the current level's limit between stored points;
// no routine calls it. 0 found, -1 no bracket, -2 the search failed.
int32_t znlpplcsecant(NlpState* state);

// The limit system of the current parameter and side: 0, -2 a quantile
// failed, -3 no start point.
int32_t znlpplc(NlpState* state);
int32_t znlpplcobj(NlpState* state);
int32_t znlpplcgrd(NlpState* state);
int32_t znlpplches(NlpState* state);

// Result rows (mode 1 Wald only, 2 all) and the tables (mode 1 WaldLimits,
// 2 WaldPLLimits).
void znlpplcibound(NlpState* state, int32_t mode);
void znlpplcitab(NlpState* state, int32_t mode);

// ---- The work file ------------------------------------------------------------

// The request's work block, or null.
NlpPlWork* znlpplwork(const NlpState& s);
// Reads record number r of the file (its head; its n doubles into x when
// x is not null); writes one. A failed transfer is reported and ends the
// step (1020): nothing is read past the end of the file.
NlpPlRecord znlpplread(NlpPlWork& ctx, void* file, int64_t record, int32_t n, double* x);
void znlpplwrite(NlpPlWork& ctx, void* file, int64_t record, int32_t n, int32_t status, int32_t j,
                 int32_t k, double value, double profile, const double* x);
// The threshold as the sink and the rows see it.
double znlpplsinkvalue(const NlpState& s, double thr);
// The parameter at list position p.
int32_t znlpplparam(const NlpState& s, int32_t p);
