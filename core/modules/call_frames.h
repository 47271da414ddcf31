// Module call frames: how function modules run the user's modules outside
// the statement flow, and the lookup that gives them the module.
//
// A frame is made for a module by name with its argument values and, for a
// function call, a result value (qorcallnew); it runs as often as the
// caller needs, with new argument values each time (qorcallrun), and is
// freed at the end (qorcallfree). While it runs it is the active call of
// the module that was current; errors inside its module come back as the
// frame's status.
#pragma once

#include <cstdint>

#include "protocol/modulecall.h"

struct CoreState;
struct ModuleRec;
struct ValueDesc;

// The module of that 32-character name with statements and nargs
// parameters; null after (178,56), (176,5) or (176,4).
ModuleRec* qormodfind(const char* name32, int32_t nargs);

// 0 with the frame in *out; 1 no memory, 3 wrong kind, 11 no such module,
// a wrong argument count, or more values than the frame holds.
int32_t qorcallnew(CoreState* cs, const char* name32, int32_t nargs, ValueDesc** args,
                   ValueDesc* result, int32_t kind, ModuleCall** out);
// Runs the frame's module: the executor's result, or else the frame status.
int32_t qorcallrun(ModuleCall* frame);
// Frees a frame (null is ignored).
void qorcallfree(ModuleCall* frame);
// The current module's active call, or null.
ModuleCall* qorcallget();
// Makes a frame the current module's active call; null clears the nearest
// active call from the current module up its callers.
void qorcallset(ModuleCall* frame);

// Slot k of the active frame (0 is the result of a function call); it also
// becomes operand slot 1. Null, after a message, without an active frame or
// for a slot the frame does not have.
ValueDesc* qorcallargget(int32_t k);
// Element (total - remaining - 1) of the frame's counters: argument k's first
// element into that element of a numeric value.
void qorcallargstore(int32_t k, ValueDesc* value);
// That element of value into argument k.
void qorcallargload(int32_t k, ValueDesc* value);
// That element of slot k into the result's first element.
void qorcallresstore(int32_t k);

// Puts operand slot 1's own RESULT descriptor back after qorcallargget
// lent the slot to a frame value.
void qorcallslotreset(CoreState* cs);
