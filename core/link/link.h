// The linker: binds a module's gathered statements to symbols, builtins and
// modules, and resolves their control-flow targets, before they run.
#pragma once

#include <cstdint>

struct ModuleRec;
struct OpRec;
struct StmtRec;

// A frame of the linker's DO, IF and ELSE stacks: the statement on top and
// the link to the saved frame below it.
struct LinkFrame {
  LinkFrame* link;
  StmtRec* stmt;
};

// A GOTO or LINK statement, or a label, with its 32-character name.
struct LinkLabel {
  LinkLabel* next;
  StmtRec* stmt;
  char name[32];
};

// The linker's state for the step (host pool), emptied at the start of
// every link except fmtMode.
struct LinkState {
  LinkFrame doFrame;    // open DO groups of the list
  LinkFrame ifFrame;    // pending IFs of the current DO level
  LinkFrame elseFrame;  // pending ELSEs of the current DO level
  uint8_t fmtMode;      // 'i' after INPUT, 'o' after PRINT, PUT, CLOSEFILE, WINDOW, DISPLAY
  LinkLabel* refs;      // GOTO and LINK statements
  LinkLabel* labels;    // label statements
  // Told each statement of failModule that fails to link (qorresolvenoting).
  void (*onFail)(void* ctx, const StmtRec* s);
  void* failCtx;
  const ModuleRec* failModule;
};

// Links module m's statements: 0 without errors, 1 otherwise (a list with
// link errors is not run). Every error is reported and the walk goes on.
int32_t qorresolve(ModuleRec* m);
// qorresolve, telling onFail(ctx, s) of each statement of m that fails.
int32_t qorresolvenoting(ModuleRec* m, void (*onFail)(void* ctx, const StmtRec* s), void* ctx);
// The error of a GOTO or LINK whose label is not among the statements
// linked with it.
void qorlabelmissing(StmtRec* s);
// Makes the step's LinkState (step start).
void qorlinkinit();
// 1 when two length-prefixed names are equal through the host's case
// folding (two null names are equal), else 0.
int32_t qornameeq(const char* a, const char* b);
// Checks a statement's variable and format items.
void qoritemcheck(StmtRec* s);
// Resolves every pending IF and ELSE of the current DO level to s.
void qorjumpresolve(StmtRec* s);
// At FINISH (s) or the end of the list (null): reports a DO group left
// open; at FINISH an END is put before s. Returns s or that END.
StmtRec* qorfinishcheck(StmtRec* s, StmtRec* first);
// The innermost iterative DO of the open DO groups, or null.
StmtRec* qordoloopfind(LinkFrame* doLink);
// Saves a frame below a cleared one, and brings it back.
void qorframepush(LinkFrame* frame);
void qorframepop(LinkFrame* frame);

// ---- Operation typing and function-call resolution --------------------------

// Types the operation list whose first link is *head: resolves calls, fuses
// patterns, binds operand symbols, sets the argument-checking bits and the
// offload rule. Operations may be replaced, inserted or removed.
void qoroptype(OpRec** head);
// Resolves the call op reached through link: user module, builtin, function
// module or host library. Returns the link through which op is now reached
// (copies of arguments may have been put before it).
OpRec** xflfnc(OpRec* op, OpRec** link);
// Puts the placeholder "#TEMNULL" of an omitted argument into slot k:
// 0, or 1 when it cannot be made.
int32_t qorslotnull(OpRec* op, int32_t k);

// A format reference of the R bridge.
struct FormatRef {
  int16_t width;
  int16_t decimals;
  char name[32];
  int32_t result;   // 0 accepted, -1 refused
};
// Checks a format reference; sets its result and, when refused, linkError.
void qorfmtcheck(FormatRef* ref);
