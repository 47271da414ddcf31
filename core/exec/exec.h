// The statement executor.
#pragma once

#include <cstdint>

struct CoreState;
struct ModuleCall;
struct OpRec;
struct StmtRec;
struct ValueDesc;
struct ModuleRec;

// Executes the statements of the current module: 0; 299 after STOP (the
// step goes on); RC_ENDRUN (300) ends the step. With msgNo 305 on entry it
// runs the module of the current module's active call frame.
int32_t qorexst();

// A statement of the retired kind 56: (177,155), and the statement stops
// with the pending status 1000.
void qorstmtretired();

// The truth of a numeric value: 0 when it has no elements or any element is
// 0 or missing (every NaN and both infinities), else 1.
int32_t qortruth(const ValueDesc* v);

// A pending LINK: the statement to return to and the LINK's name.
struct LinkReturn {
  LinkReturn* next;
  StmtRec* ret;
  char name[32];
};

// What one run of qorexst keeps while it walks the statements.
struct ExecState {
  CoreState* cs = nullptr;
  StmtRec* next = nullptr;        // the statement to run next
  StmtRec* resumeStmt = nullptr;  // after a user function returns: its calling statement,
  OpRec* resumeAt = nullptr;      //   and the operation its evaluation goes on with (null: done)
  bool resuming = false;
  LinkReturn* links = nullptr;    // pending LINKs, innermost first
  ModuleCall* frame = nullptr;    // frame mode: the frame whose module runs
  bool pausePrinted = false;      // PAUSE has shown its item: no (178,54)
  bool skipStep = false;          // RESUME after a STEP pause: run the statement without pausing
  bool done = false;              // the statement list ends
  int32_t result = 0;
};

// ---- Module calls (the seams of the module-call work) ------------------------

// Starts the call of the user function that the evaluation of statement s
// stopped at (operation op, msgNo 301-999 already cleared). On success the
// module's statements run next; on failure msgNo is set.
void qorexcallfunc(ExecState& ex, StmtRec* s, OpRec* op);
// RUN (and CALL of a user module): starts the module in s->targetModule.
void qorexcallrun(ExecState& ex, StmtRec* s);
// Frame mode (msgNo 305 at entry): starts the module of the active frame.
void qorexcallframe(ExecState& ex);
// Enters module m for statement s (call operation op, or null for RUN;
// frame in frame mode): binds the arguments, makes m current with its scope
// and continues after its START. Leaves msgNo set when it cannot.
void qormodenter(ExecState& ex, ModuleRec* m, StmtRec* s, OpRec* op, ModuleCall* frame);
// Leaves the current module: binds the arguments back, clears `active` and
// makes its caller current (the argument is not used).
void qormodexit(int32_t unused);
