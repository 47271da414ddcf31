// A module call frame: how a function module runs a user module outside the
// statement flow, as a function (kind 0) or a subroutine (kind 1).
//
// The core makes, runs and frees frames with qorcallnew, qorcallrun and
// qorcallfree (CoreState::callNew, callRun, callFree); the optimization
// module builds its own frames from the host pool and runs them through the
// core service vector.
#pragma once

#include <cstddef>
#include <cstdint>

struct ValueDesc;
struct ModuleRec;
struct OpRec;
struct StmtRec;
struct CoreState;

// Operand slots of a frame: nres + nargs never exceeds this.
constexpr int MODULE_CALL_SLOTS = 200;

// Bytes of a recovery-point buffer (the frame's and CoreState::mathJump's).
constexpr size_t QOR_JUMP_BUFFER_BYTES = 560;

enum ModuleCallKind : uint8_t {
  MCK_FUNCTION = 0,
  MCK_SUBROUTINE = 1,
};

struct ModuleCall {
  int16_t status;            // 0, or the status the run ended with; cleared by qorcallrun
  int32_t remaining;         // element counters of callers that run the module once
  int32_t total;             //   per element: the element is total - remaining - 1
  int16_t nargs;
  int16_t nres;              // 1 for a function call, 0 for a subroutine call
  uint8_t kind;              // ModuleCallKind
  ModuleRec* module;
  ValueDesc* slots[MODULE_CALL_SLOTS];  // the result first (function calls), then the arguments
  uint8_t jump[QOR_JUMP_BUFFER_BYTES];  // recovery point while the module runs
  CoreState* core;
  char name[32];             // the module name as given, upper-cased
  OpRec* savedOp;            // curOp and curStmt at creation, put back after every run
  StmtRec* savedStmt;
  ModuleRec* savedModule;    // curModule at creation: its activeCall is cleared at free
  uint8_t spare[32];         // zero; keeps the frame at 2288 bytes
};
static_assert(sizeof(ModuleCall) == 2288);
static_assert(offsetof(ModuleCall, status) == 0);
static_assert(offsetof(ModuleCall, remaining) == 4);
static_assert(offsetof(ModuleCall, total) == 8);
static_assert(offsetof(ModuleCall, nargs) == 12);
static_assert(offsetof(ModuleCall, nres) == 14);
static_assert(offsetof(ModuleCall, kind) == 16);
static_assert(offsetof(ModuleCall, module) == 24);
static_assert(offsetof(ModuleCall, slots) == 32);
static_assert(offsetof(ModuleCall, jump) == 1632);
static_assert(offsetof(ModuleCall, core) == 2192);
static_assert(offsetof(ModuleCall, name) == 2200);
static_assert(offsetof(ModuleCall, savedOp) == 2232);
static_assert(offsetof(ModuleCall, savedStmt) == 2240);
static_assert(offsetof(ModuleCall, savedModule) == 2248);

// The three frame routines the CoreState carries for the host and the
// function modules.
using QorCallNewFn = int32_t(CoreState* cs, const char* name32, int32_t nargs, ValueDesc** args,
                             ValueDesc* result, int32_t kind, ModuleCall** out);
using QorCallRunFn = int32_t(ModuleCall* frame);
using QorCallFreeFn = void(ModuleCall* frame);
