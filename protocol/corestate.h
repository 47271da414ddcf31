// The per-step state of the core and the records that hang off it.
//
// qorprocentry allocates the CoreState zero-filled from the host pool and
// keeps its address in the task's ProcRecord; every core routine finds it
// there, the parser and data set modules through the core service qorstate.
// It lives until the termination callback. Only the field order is binding;
// the record keeps its 2192 bytes, and fields added later take their room
// from `reserve` at the end.
//
// The printing, storage, table, R and data set code knows some fields by
// other names:
//   optKeepCase = foldNames        optDebug = traceOn
//   optSem = semTrace              optNoMathErr = mathStop
//   optZeroMiss = zeroMiss         fuzzValue = printFuzz
//   singularTol = tolerance        maxNameLength = stmtHostWord
//   breakFlag = breakPending       doDataDepth = dataDepth
//   pausedModules = runModule      currentScope = curScope
//   globalScope = globalRoot       storageCatalog = storCat
//   moduleLibrary = libCat         windowModuleState = winState
//   fileModuleState = fileState    workPool = workHeap
//   inputStream = session          printSettings = printLine
//   linkActive = linking           textPushed = pushedText
//   attrObject = outManager        events = owner
//   evalBlock = *objects           printAdv = printLines
//   loadedPackages = packageState  rBoxOpen = rFlag
//   rError = submitWord            usePqd = objWord
//   eigen93 = noExtEigen           laLib = lalibOn
//   tblExtension = tableObjs[0]    tblInterface = tableObjs[1]
//   resolveOk = linkError (module loading saves, clears and restores it
//                          around its own link)
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/modulecall.h"

struct HkPool;
struct HkHeap;
struct HkEntryObject;
using HkExtension = HkEntryObject;  // the host's extension objects (host/hkinstance.h)
struct HkPrintSettings;
struct ValueDesc;
struct StmtRec;
struct OpRec;
struct SlistRec;
struct ModuleRec;
struct DispatchTable;
struct ElemKernelTable;
struct OffloadRule;
struct ParserState;
struct LinkState;
struct LinkReturn;
struct RSession;

// A storage catalog reference: the storage catalog QORSTOR or the module
// library QORMLIB.
struct CatalogRef {
  void* handle;        // 0 while closed
  char lib[8];         // library name, blank-padded
  int16_t nameLen;
  char* name;          // points at nameBuf
  char nameBuf[32];
};
static_assert(sizeof(CatalogRef) == 64);
static_assert(offsetof(CatalogRef, lib) == 8);
static_assert(offsetof(CatalogRef, nameLen) == 16);
static_assert(offsetof(CatalogRef, name) == 24);
static_assert(offsetof(CatalogRef, nameBuf) == 32);

// Host objects of the step (64 bytes, host pool), eight words.
struct CoreObjects {
  uint32_t* ruleIndex;        // offload rule of each operation code (226 words)
  OffloadRule* rules;         // the offload rule rows (62)
  void* owner;                // owner object for extension loads (CoreState::owner)
  HkExtension* hkmatrixExt;   // the "hkmatrix" extension
  void* hkmatrixIface;        // its interface
  uint32_t threadFlags;       // 4 at start; RESET MTHREAD ORs 6 into it
  HkExtension* lstExtension;  // the list extension, set by the list routines
  void* lstInterface;         // its interface
};
static_assert(sizeof(CoreObjects) == 64);
static_assert(offsetof(CoreObjects, owner) == 16);
static_assert(offsetof(CoreObjects, hkmatrixIface) == 32);
static_assert(offsetof(CoreObjects, threadFlags) == 40);
static_assert(offsetof(CoreObjects, lstExtension) == 48);
static_assert(offsetof(CoreObjects, lstInterface) == 56);

// Remembers refused value allocations (16 bytes, work heap).
struct AllocFailRec {
  int64_t workSize;     // the WORK procedure option in bytes
  int64_t lastRefused;  // size of the last refused allocation, or the limit that refused it
};
static_assert(sizeof(AllocFailRec) == 16);

// The keyword work area kwTable: KEYWORD_SLOTS slots of 48 bytes. A keyword
// CALL of a builtin uses them as KeywordSlots; binding the arguments of a user
// module uses the same area as ParamBindSlots.
constexpr int KEYWORD_SLOTS = 50;
constexpr int KEYWORD_TABLE_BYTES = 2400;

struct KeywordSlot {
  SlistRec* item;     // the item that supplies the argument, or null
  char keyword[8];    // the argument's keyword, blank-padded
  char text[32];
};
static_assert(sizeof(KeywordSlot) == 48);
static_assert(offsetof(KeywordSlot, keyword) == 8);
static_assert(offsetof(KeywordSlot, text) == 16);
static_assert(sizeof(KeywordSlot) * KEYWORD_SLOTS == KEYWORD_TABLE_BYTES);

struct ParamBindSlot {
  SlistRec* item;     // the argument item, or null
  char name[32];      // the parameter's name
  int64_t nameLen;
};
static_assert(sizeof(ParamBindSlot) == 48);

// Number of operand slots of the result allocators (slots 1-8).
constexpr int CORE_RESULT_SLOTS = 8;

// DO DATA loops that may be open at once.
constexpr int DO_DATA_DEPTH = 5;

struct CoreState {
  // Naming options, refreshed before every statement.
  uint32_t varNameRule;       // VALIDVARNAME rule 0-6; name literals under rules 4 and 5
  uint32_t memNameRule;       // VALIDMEMNAME rule 1 or 2
  uint32_t stmtHostWord;      // host word read before every statement: the name-length limit
  uint32_t stmtNameWord;      // 32, set with stmtHostWord
  double missingValue;        // bits MISSING_DOT_BITS; stored for missing results
  double printFuzz;           // 1e-12 at start; RESET FUZZ
  double tolerance;           // 0 at start; RESET SINGULAR, read by qortolget

  // The 21 option bytes that RESET sets, in order (byte 1 first).
  uint8_t optPrint;           // 1  PRINT
  uint8_t optDetails;         // 2  DETAILS
  uint8_t traceOn;            // 3  DEBUG: the DEBUG option names the language
  uint8_t optFlow;            // 4  FLOW
  uint8_t optPrintAll;        // 5  PRINTALL
  uint8_t optName;            // 6  NAME; 1 at start
  uint8_t optFuzz;            // 7  set together with the FUZZ value
  uint8_t printSpacing;       // 8  SPACES; 1 at start
  uint8_t optStep;            // 9  STEP
  uint8_t semTrace;           // 10 the parser module's semantic-action trace
  uint8_t optAutoname;        // 11 AUTONAME
  uint8_t optClip;            // 12 CLIP
  uint8_t optByte13;          // 13
  uint8_t mathStop;           // 14 a math error ends the step
  uint8_t optMemDebug;        // 15 MEMDEBUG
  uint8_t optV6Print;         // 16 V6PRINT
  uint8_t optLog;             // 17 LOG
  uint8_t zeroMiss;           // 18 ZEROMISS
  uint8_t foldNames;          // 19 names compare case-folded (every VALIDVARNAME but UPCASE)
  uint8_t optLstLim;          // 20 LSTLIM; 1 at start
  uint8_t optWide;            // 21 WIDE

  int16_t msgNo;              // pending status; signed, so -1 and -3 stay negative
  int32_t invalidCount;       // invalid element results of the current operation
  char msgBuf[1024];          // text buffer of qormsgtext
  uint8_t breakPending;       // set by the BREAK handler
  uint8_t parseError;         // set by the parser module's actions
  uint8_t linkError;          // set by linking and typing
  char* curFnName;            // 9-byte length-prefixed name of the function being called
  int32_t curFnCode;          // 1-based position of the argument being processed or at fault
  uint8_t* mathJump;          // QOR_JUMP_BUFFER_BYTES: the evaluator's recovery point
  StmtRec* curStmt;           // statement being executed; while parsing, being built
  StmtRec* pendTail;          // the parser module's pending statements
  StmtRec* pendHead;          //   (parameter defaults of START)
  uint8_t paramFlags[100];    // flag byte of each START parameter
  int32_t paramCount;         // number of START parameters
  OpRec* curOp;               // operation being evaluated
  uint8_t immediate;          // 1 at top level, 0 while a module definition is open
  uint8_t dataRead;           // a DO DATA loop has read
  int32_t pauseDepth;         // silent pauses still to be resumed
  int32_t dataDepth;          // open DO DATA loops
  StmtRec* dataStack[DO_DATA_DEPTH];  // their DO statements, innermost last
  LinkReturn* linkTop;        // LINK return stack kept while paused
  ModuleRec* modules;         // module list, the built-in "immed   " first
  ModuleRec* modulesTail;
  ModuleRec* curModule;       // module being gathered or executed
  ModuleRec* runModule;       // top of the pause stack, null when nothing is paused
  ModuleRec* freePause;       // free pause records
  ValueDesc* slots[CORE_RESULT_SLOTS];  // operand slot k (1-8) is slots[k - 1]
  DispatchTable* numTable;
  DispatchTable* charTable;
  ElemKernelTable* kernels;   // element kernels of ABS .. NORMAL
  QorCallNewFn* callNew;      // qorcallnew, qorcallrun, qorcallfree
  QorCallRunFn* callRun;
  QorCallFreeFn* callFree;
  HkHeap* workHeap;           // temporaries and results
  HkPool* memPool;            // the step memory pool of qormemget
  AllocFailRec* allocFail;
  int32_t maxMem;             // MAXM x 1024; 0x7FFFFFFF at start; no effect
  ValueDesc* globalRoot;      // root of the global symbol tree
  ValueDesc** curScope;       // root cell of the current scope: &globalRoot or a module's
  CatalogRef storCat;         // QORSTOR
  CatalogRef libCat;          // QORMLIB in library "VYXHELP "
  void* winModule;            // WINDOW/DISPLAY statement module: handle and state
  void* winState;
  void* fileModule;           // INFILE/FILE statement module: handle and state
  void* fileState;
  void* parserModule;         // handle of vyxqmp
  ParserState* parserState;   // the parser module's state
  void* parser;               // from hkParserCreate
  void* session;              // from hkParseSessionNew
  uint32_t doDepth;           // open DO groups at top level
  uint32_t pendingIf;         // statements still to wait for after a top-level IF
  uint32_t noRun;             // statements are linked but not executed
  LinkState* linkState;
  HkPrintSettings* printLine; // print-line state the host stored in the ProcRecord
  void* dsModule;             // data set module: handle and state
  void* dsState;
  char defaultLib[8];         // blanks at start; RESET DEFLIB
  int16_t spillFlag;          // RESET SPILL
  int16_t fieldWidth;         // RESET FW; 9 at start
  ValueDesc* rowNameDesc;     // "ROWNAME" and "COLNAME", used by printing
  ValueDesc* colNameDesc;
  int32_t printState;
  uint8_t linking;            // 1 while qorresolve runs
  uint8_t pushedText;         // text was pushed into the input stream
  uint8_t allocRefused;       // a result allocation met a negative dimension
  uint8_t kwCall;             // the CALL being linked has keyword arguments
  StmtRec* kwStmt;            // that CALL statement
  KeywordSlot* kwTable;       // KEYWORD_TABLE_BYTES from qormemget
  uint32_t callMode;          // nonzero: operand slots the evaluator moves into results
  uint16_t frameStatus;       // executor status for runs through a call frame
  void* outManager;           // output manager object of the output delivery subsystem
  void* objRoot;              // host object root
  void* nlsConv;              // text converter of the host's NLS object
  uint8_t normFlag;           // generator state of NORMAL and UNIFORM
  uint8_t uniFlag;
  uint32_t normSeed;
  uint32_t uniSeed;
  int32_t errorState;         // 0 none; 1 error report with a pending message; -1 without
  uint64_t printLines;        // 2 at start; RESET PRINTADV and printing
  void* extHook;              // extension hook; stays null
  int32_t printWord;          // RESET and printing
  RSession* rSession;         // R session record
  uint32_t rFlag;             // the R output box is open
  uint32_t resync;            // re-synchronise the parse after this statement
  uint32_t submitWord;        // SUBMIT and R block state: set when an R block failed
  CoreObjects* objects;
  uint32_t objWord;           // 0 at start; RESET USEPQD
  uint32_t callResolve;       // 1 while the linker's CALL operation is resolved
  uint32_t printRWord;        // zero at start; set by printing, read by the R bridge
  uint64_t printRLong;
  uint32_t noExtEigen;        // EIGEN, EIGVAL, EIGVEC are never offloaded while set
  void* packageState;         // loaded packages of PACKAGE LOAD; null at start
  void* tableObjs[2];         // the table extension and its interface
  uint32_t attnWord;          // set while a SUBMIT block runs
  void* owner;                // owner object for extension loads; the step's event object
  uint32_t runState;          // 0 running, 2 normal end, 1 fatal stop
  uint32_t lastParseError;    // error byte of the last statement with a parse error
  HkExtension* solverExt;     // "qorsolve" and its interface
  void* solverIface;
  uint32_t lalibOn;           // 1 at start; RESET LALIB, LALIBS, NOLALIB
  uint32_t gpuFlag;           // 1 at start; RESET GPU, NOGPU
  uint8_t lalibForce;         // OSENV.QORLALIBFORCE is positive

  // Kept for the printing, R and data set code.
  uint32_t rSubmitPending;    // a stored SUBMIT block targets R
  uint32_t tdsBlockedNoted;   // (178,836) issued this step
  void* spillHandle;          // READ's utility work file
  void* readBuffer;           // READ's record memory while the statement runs

  // Module calls.
  ValueDesc* slotPreset;      // operand slot 1's RESULT descriptor while a frame value is lent to it

  uint8_t inCallback;         // a user module runs for a function module's callback
  uint8_t pad2065[7];
  void* moduleIndex;          // the module list's index by name (support/zmodlist)
  void* moduleFrames;         // what each user module's calls share, by module (core/modules)
  uint8_t reserve[104];
};
static_assert(sizeof(CoreState) == 2192);
static_assert(offsetof(CoreState, missingValue) == 16);
static_assert(offsetof(CoreState, optPrint) == 40);
static_assert(offsetof(CoreState, optWide) == 60);
static_assert(offsetof(CoreState, msgNo) == 62);

// The task's procedure record (400 bytes, host pool). The host reads it, so
// its known fields keep their offsets; all other bytes stay zero.
struct ProcRecord {
  uint8_t zero0[0xF0];
  void* supWord116;        // 0xF0: result of hkSupCall116 (0)
  void* printObject;       // 0xF8: print object of print handle 0
  void* printLineState;    // 0x100: print-line state filled by hkPrintLineState
  void* supWord117;        // 0x108: result of hkSupCall117 (0)
  CoreState* core;         // 0x110: the step's CoreState
  uint8_t zero118[0x138 - 0x118];
  uint8_t traceSyn;        // 0x138: the DEBUG option contains "SYN"
  uint8_t traceSem;        // 0x139: the DEBUG option contains "SEM"
  uint8_t zero13a[400 - 0x13A];
};
static_assert(sizeof(ProcRecord) == 400);
static_assert(offsetof(ProcRecord, supWord116) == 0xF0);
static_assert(offsetof(ProcRecord, printObject) == 0xF8);
static_assert(offsetof(ProcRecord, printLineState) == 0x100);
static_assert(offsetof(ProcRecord, supWord117) == 0x108);
static_assert(offsetof(ProcRecord, core) == 0x110);
static_assert(offsetof(ProcRecord, traceSyn) == 0x138);
static_assert(offsetof(ProcRecord, traceSem) == 0x139);
