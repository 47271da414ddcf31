// The records of one optimization call: the optimizer state that the
// techniques, callbacks and reports share, the call's problem record (what
// the arguments hold and the frames of the user modules), the record of an
// outer caller, and the code families stored in them.
//
// Field order is binding, size is not: the fields named by the state's own
// table come first, then those that the other routines of the module use,
// the iteration-history cells last.
#pragma once

#include <cstdint>

#include "protocol/value.h"

struct ModuleCall;
struct ModuleRec;
struct NlpState;
struct NlpProblem;
struct NlpHook;

// A callback slot: takes the state, returns a status.
using NlpFn = int32_t (*)(NlpState* state);
// The iteration callback: (state, mode) -> the code the technique obeys.
using NlpIterFn = int32_t (*)(NlpState* state, int32_t mode);
// The quasi-Newton update: (state, form, scale, s, y, F, w1, w2, w3) -> 0
// updated, 1 to 3 skipped, negative when a factor lost rank.
using NlpUpdateFn = int32_t (*)(NlpState* state, int32_t form, int32_t scale, double* s, double* y, double* F,
                                double* w1, double* w2, double* w3);
// The linear-constraint row callback: (state, row number, output n-vector).
using NlpRowFn = int32_t (*)(NlpState* state, int32_t row, double* out);
// The row writer of an outer caller: (state, code, row).
using NlpHookOutFn = int32_t (*)(NlpState* state, int32_t code, const double* row);
// The notification routines of an outer caller: (state, phase).
using NlpHookNoteFn = int32_t (*)(NlpState* state, int32_t phase);

// ---- Code families ----------------------------------------------------------

enum NlpTechnique : int32_t {
  TECH_NONE = 1,
  TECH_TRUREG = 2,
  TECH_NEWRAP = 3,
  TECH_NRRIDG = 4,
  TECH_NRLINS = 5,
  TECH_OLDRAP = 6,
  TECH_GAUNEW = 7,
  TECH_LEVMAR = 8,
  TECH_DBLDOG = 9,
  TECH_QUANEW10 = 10,
  TECH_QUANEW = 11,
  TECH_HYQUAN = 12,
  TECH_CONGRA = 13,
  TECH_NMSIMP = 14,
  TECH_NMSIM2 = 15,
  TECH_QUADAS = 16,
  TECH_VMCWD = 21,
};

enum NlpLineSearch : int32_t {
  LS_METHOD1 = 1,
  LS_METHOD2 = 2,
  LS_METHOD3 = 3,
  LS_METHOD4 = 4,
  LS_METHOD5 = 5,
  LS_METHOD6 = 6,
  LS_METHOD7 = 7,
  LS_METHOD8 = 8,
  LS_LSQDEFAULT = 12,  // least squares: installs the method-2 routine
};

enum NlpHessStore : int32_t {
  HESS_PACKED = 0,  // lower triangle row by row, n(n+1)/2 values
  HESS_SPARSE = 1,  // diagonal first, then each row's off-diagonal entries
  HESS_DIAG = 2,    // n values
};

enum NlpModKind : int32_t {
  NLPMOD_FUN = 0,
  NLPMOD_GRD = 1,
  NLPMOD_JAC = 2,
  NLPMOD_HES = 3,
  NLPMOD_ITER = 4,
  NLPMOD_NLC = 5,
  NLPMOD_JACNLC = 6,
};

// Positions (from 1) of the option vector.
enum NlpOptVec : int32_t {
  OPT_SENSE = 1,
  OPT_NFUNC = 1,
  OPT_PRINT = 2,
  OPT_SCALING = 3,
  OPT_UPDATE = 4,
  OPT_LINESEARCH = 5,
  OPT_VARIANT = 6,
  OPT_HESSIAN = 7,
  OPT_FDMODE = 8,
  OPT_HESSNNZ = 9,
  OPT_NNLC = 10,
  OPT_NNLCEQ = 11,
};

// Positions (from 1) of the parameter vector that have names.
enum NlpParVec : int32_t {
  PAR_LSPREC = 6,
  PAR_DIGITS_F = 8,
  PAR_DIGITS_C = 9,
};

// Positions (from 1) of the termination vector that have names; the
// criteria move with the form (see the termination set-up).
enum NlpTcVec : int32_t {
  TC_MAXITER = 1,
  TC_MAXFUNC = 2,
  TC_ABSCONV = 3,
  TC_EXTRA20 = 20,
};

// A text cell of an output column: reserved word, length (0: empty), address.
struct NlpTextCell {
  uint64_t reserved;
  uint64_t length;
  const char* text;
};

// ---- The optimizer state ----------------------------------------------------

struct NlpState {
  int32_t n;
  int32_t nPacked;          // n(n+1)/2; the call refuses x0 whose packed length passes INT32_MAX
  int32_t m;
  int32_t mCopy;
  double printLevel;
  int32_t maximize;
  int32_t quaForm;
  int32_t lsqFlag;
  int32_t quaLinear;
  double quaConstant;
  void* hessFile;
  int32_t technique;
  int32_t variant;
  int32_t update;
  int32_t scaling;
  int32_t wantHessian;
  double par10;
  double techLimit;
  int32_t hasBounds;
  int32_t hasLinear;
  int32_t hasNonlinear;
  int32_t nFixed;
  int32_t nActiveBounds;
  int32_t nLinear;
  int32_t nLinearEq;
  int32_t nNonlinear;
  int32_t nNonlinearEq;
  int32_t nEquality;
  int32_t nConstraints;
  double par3;
  double par5;
  double par4;
  int32_t lineSearch;
  double par2;
  double par7;
  double lsPrec;
  double par1;
  double postStep;
  double stepLimit;
  int32_t secondOrderKind;
  int32_t fdFlags;
  int32_t fdIntervalMode;
  double digitsF;
  double digitsC;
  int32_t hessKind;
  void* rowFile;
  int32_t evalKind;
  double maxTime;
  double maxIter;
  double tc20;
  double maxFunc;
  double absConv;
  double absFConv;
  double fConv;
  double fConv2;
  double absXConv;
  double xConv;
  double absGConv;
  double gConv;
  double gConv2;
  double fScaleMin;
  double xScaleMin;
  void* fixedWork;          // 60 i32: the repeat limits at k and counts at 10 + k (k = 1..8)
  int32_t* intWork1;
  int32_t* intWork2;
  double* pointBlock;
  double* x;
  double* pointWork3;
  double* grad;
  double* pointWork4;
  double* pointWork5;
  double* funcWork;
  double* pointWork1;
  double* techWork;
  double* funcWork2;
  double* hessStore;
  double* hessStore2;
  double* scaleVec;
  double* nlcWork1;
  uint16_t* fdIntervalKind;
  double* fdWork;
  double* fdInterval;
  double* fdInterval2;
  int32_t* boundStatus;
  double* lowerBound;
  double* upperBound;
  int32_t* activeIdx;
  int32_t* conIdx;
  int32_t* conIdx2;
  int32_t* conIdx3;
  double* linValues;
  double* linRhs;
  double* hessStore3;
  double* conWork1;
  double* conWork2;
  double* conWork4;
  double* conWork3;
  double* conWork5;
  double* conWork6;
  double* nlcJac;           // values of the nonlinear constraints
  double* nlcJac2;          // their Jacobian, nNonlinear rows of n
  double* nlcWork2;
  uint8_t hessStoreFull;
  uint8_t hessStore3Full;
  uint8_t hessStore2Full;
  NlpFn cbFun;
  NlpFn cbGrd;
  NlpFn cbJac;
  NlpFn cbHes;
  NlpFn cbNlc;
  NlpFn cbJacNlc;
  NlpFn cbHessVec;
  NlpFn cbIterPre;
  NlpIterFn cbIter;
  NlpRowFn cbConRow;
  int32_t hessNnz;
  int32_t* hessIdx;
  double lastStatus;
  double iteration;
  double evalContext;
  int32_t conReady;
  int32_t conForm;
  int32_t nFun;
  int32_t nGrad;
  int32_t nHess;
  int32_t nCon;
  int32_t nConJac;
  int32_t* linColIdx;
  int32_t* linRowEnd;
  double f;
  NlpUpdateFn updateFn;
  NlpFn lineSearchFn;
  NlpProblem* problem;
  NlpHook* hook;
  void* outputManager;

  // Results and working values of the driver, the monitor, the reports and
  // the difference routines.
  int32_t optResult;        // result code of the last optimizer run
  int32_t techStatus;
  int32_t iterMsgLevel;     // "-nlpitermsg" level
  int32_t derivCheckMode;
  int32_t relaxCount;       // times the feasibility tolerance was loosened
  int32_t activeCount1;     // active constraints
  int32_t activeCount2;     // active bounds
  int32_t activeSetNote;
  int32_t nRestart;
  int32_t repeatCount;
  int32_t repeatLimit;
  int32_t minIterMark;
  int32_t stepMark;
  int32_t scaleMode;
  int32_t parmNameWidth;
  int32_t funcNameWidth;
  void* parmNames;          // 16-bit length and 32 characters per parameter
  void* funcNames;
  double* stdErr;           // standard errors of an outer caller; null here
  void* iterTable;          // the history table, open across iterations
  void* tdsHandle;
  double fPrev;
  double maxProjGrad;
  double slope;
  double stepSize;
  double radius;
  double lambda;
  double rho;
  double ridge;
  double maxConViol;
  double nlcMeasure;
  double lagGradMax;
  double lmMeasure;
  double cgMeasure;
  double lsqStartScale;
  double lsExtra;
  double elapsed;           // start time while the technique runs, then its seconds
  double startTime;
  double fdSwitchFactor;    // forward-to-central difference switch; no call sets it

  // The active set and the reduced space. The constraint routines hold the
  // active data in the fields above: boundStatus the bound state of each
  // variable (0 free, 1 at the lower bound, -1 at the upper, 2 fixed);
  // activeIdx the variables in partitioned order, the free ones first;
  // conIdx the active general constraints (linear rows 0 .. nLinear-1, then
  // nonlinear constraint k as nLinear + k), the dependent ones after them,
  // conIdx2 its copy before a rebuild; activeCount1 and activeCount2 the
  // active general constraints and bounds; maxConViol the largest
  // violation; conWork1 the projected gradient, conWork4 the row buffer of
  // cbConRow, conWork2 the first-order multipliers (the active bounds in
  // activeIdx order, then the general constraints in conIdx order),
  // conWork3 the rotations of the last change (cosines, then sines),
  // nlcWork2 the gradient of the Lagrangian, activeSetNote the release
  // result, intWork1 the pivot or column order of a reduced factor;
  // conWork5 the orthogonal factor (n x n, row stride n, rows by
  // free position), conWork6 the packed triangular factor (column j at
  // j(j+1)/2, its diagonal first); hessStore3 the reduced Hessian;
  // pointWork1 the scratch vector, pointWork3 the start of the step.
  int32_t nActiveNlc;       // nonlinear constraints among the active ones
  int32_t nDepCon;          // dependent constraints listed after the active ones
  int32_t nDepBc;           // dependent bounds
  int32_t actChange;        // the active set changed in the last iteration
  int32_t itersSinceRestart;
  double resColMax;         // relative gradient measure of the reduced Hessian
  double maxStep;           // largest feasible step along a direction (the ratio test)
  double lagVal;            // the Lagrangian at x (lagGradMax its gradient's largest magnitude)
  double* lagMultSec;       // second-order multiplier estimates, the layout of conWork2
  double* qtGrad;           // the transformed gradient of the other constraint form
  int32_t linRowCap;        // rows that linRhs and linRowEnd have room for (0: nLinear)
  int32_t linNnzCap;        // entries that linValues and linColIdx have room for (0: those stored)
  int32_t qpMode;           // QUADAS runs as the QP subproblem of an SQP technique
  void* techRec;            // the running technique's work record, for its callbacks

  // The range-space active set: the accepted rows restricted to the free
  // variables and transformed by the Hessian factor L, orthonormalized as
  // q_0..q_{k-1} (slot i at qRows + i n, or at byte 8 i n of scratchFile
  // through rowScratch), with rFactor the packed upper triangle (column j at
  // j(j+1)/2, its diagonal last). The counts, lists and flags are the
  // null-space ones above: activeIdx, conIdx, boundStatus, activeCount1 and
  // activeCount2, nDepCon and nDepBc parked.
  double* qRows;
  double* rFactor;          // non-null while the range-space factor is the live one
  void* scratchFile;
  double* rowScratch;
  double* freeWork;         // 4n: d, cf, y, and the held gradient terms g
  double* solveWork;        // n + 1
  const double* rangeFactor;  // the factor L the rows were transformed by (null: none)
  int32_t nReleased;        // active constraints removed by the last release phase

  // The stored Hessian: its storage set-up, reload and factor. quaForm
  // tells whether NLPQUA's linear vector (kept in nlcWork1) precedes the
  // storage form on hessFile; activeIdx is the factor order of the
  // variables, the free ones first.
  double densityLimit;      // sparse storage below this share of lower positions (> 1: percent)
  double symTol;            // relative tolerance merging duplicate and mirrored entries
  int32_t spSize2;          // length of the factor structure spFacStart
  int32_t* spFacStart;      // factor pattern: n + 1 row starts, then columns
  int32_t* spOrder;         // position of each variable in the fill-reducing order (posOf)
  int32_t* spVarAt;         // the variable at each position (varAt), its inverse
  int32_t* spPos;           // free-variable index by variable, negative when held (freeIdx)
  int32_t* spPerm;          // the same by position (freeAtPos)
  int32_t* hessIdxWork;     // n integers of the Hessian code
  int32_t* hessPerm;        // pivot order of the pivoted cases; null means the identity
  double* hessFactor;       // factor of the stored Hessian in its storage's layout

  // The line searches. Before each search the technique sets fPrev, the
  // start pointWork3 (x there), gradStart, direction, dirReduced and
  // maxStep (above); the searches leave the step in stepSize, refresh the
  // projected gradient conWork1, and count themselves in lsCount.
  // stepLimit caps an expanded step; secondOrderKind is their derivative
  // level (0: objective values only, as in the post-convergence steps).
  double* gradStart;        // grad at the start
  double* direction;        // search direction, n values
  double* dirReduced;       // the direction in the coordinates of the free space
  double* lsModel;          // 3m values of the least-squares searches
  double firstStepMax;      // bound on the step of the first firstStepIters searches
  double fDecrease;         // fPrev - f after the last search; missing until known
  int32_t firstStepIters;
  int32_t lsCount;          // searches started in this run

  // Bytes of the row file written since its record 0 by the row writer,
  // its header included (0: not known), which bounds how far the readers
  // of the Jacobian read ahead.
  int64_t rowFileBytes;

  char histMarkText[2];     // the characters the two marker cells point at

  // Iteration-history cells, bound to the columns of the history table.
  NlpTextCell histMark1;
  NlpTextCell histMark2;
  int32_t histActive;
  int32_t histIter;
  double histF;
  double histDf;
  double histGm;
  double histSlope;
};

// ---- The call's problem record ------------------------------------------------

// A request for a symbol: its length-prefixed name and the value found.
struct NlpSymRequest {
  const char* name;
  ValueDesc* value;
};

struct NlpProblem {
  ValueDesc** args;
  ValueDesc funRes, funArg;
  ValueDesc grdRes, grdArg;
  ValueDesc hesRes, hesArg;
  ValueDesc iterRes, iterArg, iterArg2;
  ValueDesc nlcRes, nlcArg;
  ValueDesc jacnlcRes, jacnlcArg;
  ModuleCall* funCall;
  ModuleCall* grdCall;
  ModuleCall* hesCall;
  ModuleCall* iterCall;
  ModuleCall* nlcCall;
  ModuleCall* jacnlcCall;
  char funName[32];
  char iterName[32];
  char grdName[32];
  char hesName[32];
  char nlcName[32];
  char jacnlcName[32];
  char callName[8];
  int32_t funErr, grdErr, hesErr, lsqGrdErr, lsqHesErr, lsqJacErr, nlcErr, jacnlcErr, iterErr;
  ModuleRec* funMod;
  ModuleRec* grdMod;
  ModuleRec* hesMod;
  ModuleRec* nlcMod;
  ModuleRec* jacnlcMod;
  ModuleRec* iterMod;
  uint16_t inDiff;
  uint16_t inHessDiff;
  uint16_t iterGiven, funGiven, grdGiven, hesGiven, nlcGiven, jacnlcGiven, linGiven, constGiven;
  int32_t n;
  int32_t blcRows;
  int32_t tcLen, optLen, parLen;
  int32_t blcCols;
  int32_t nTriplets;
  int32_t x0Pos, blcPos, linPos;
  double* x0Data;
  double* blcData;
  double* tcData;
  double* optData;
  double* parData;
  double* linData;
  double* quaData;
  NlpSymRequest iterSym;
  NlpSymRequest* iterSymReq;
  uint8_t iterSymNameLen;
  char iterSymName[32];
  // The quadratic matrix of NLPQUA as given.
  int32_t quaRows, quaCols;
  // Derivative modules whose result had the wrong shape, or a Hessian with
  // missing elements or triplets outside its pattern (NLP_REFUSED_*; the
  // gradient flag stands for the Jacobian module in the least-squares
  // calls): such a module runs no more in the call, and the monitor ends
  // the run on the failure instead of trying further points.
  uint8_t derivRefused;
  // Whether the last run of the objective, gradient or Jacobian module
  // returned a missing or non-finite value, the module's NLPMOD_ kind, the
  // first such element (from 1) and its value: the core reports no error
  // for a missing value, so a run that fails on it says so itself.
  uint8_t missSeen;
  int32_t missKind;
  int32_t missElem;
  double missValue;
  // The point the technique started from (n values; null where the
  // driver keeps none): a (re)start that fails elsewhere failed at a
  // restart point.
  const double* startX;
};

constexpr uint8_t NLP_REFUSED_GRD = 1;
constexpr uint8_t NLP_REFUSED_HES = 2;

// ---- The record of an outer caller ----------------------------------------------

// Attached by a caller that wants profile-likelihood limits, standard-error
// columns or its own evaluation routines; the thirteen calls attach none.
struct NlpHook {
  void* plRequest;
  int32_t dispersionKind;
  double dispersionMult;
  char varDef[8];
  double scaleWithStdErr;
  double nObs;
  double sigma2;
  double* weightSum;
  uint8_t noTables;
  int32_t gradKind, hessKind, jacKind;
  NlpHookOutFn output;
  // Read by the optimizer driver.
  uint8_t startTables;      // start tables in place of the driver's flag
  uint8_t repestValue;      // value handed to the input report
  uint8_t resultTablesL1;   // result tables of level 1 below print level 3
  NlpFn cbFun, cbGrd, cbNlc, cbJacNlc;
  NlpHookNoteFn notify1, notify2;
  // Read by the derivative test tables.
  uint8_t endAfterGradTest;
  uint8_t unfilteredSymDif;
  // Read by the result tables: degrees of freedom of the t statistics.
  double df;
};
