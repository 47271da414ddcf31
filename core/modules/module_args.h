// Binding the arguments of a user-module call to the module's parameters,
// and back at the return.
//
// A variable passed as an argument is moved into the parameter for the
// call and moved back at the return; a literal, or a read-only value passed
// to a parameter that is not read-only, is copied in and not back. Omitted
// arguments leave their parameter flagged VF_SKIPPED. Failures issue their
// message and leave the pending status (100 for a binding error).
#pragma once

#include <cstdint>

struct CoreState;
struct ModuleCall;
struct ModuleFrame;
struct ModuleRec;
struct OpRec;
struct StmtRec;
struct ValueDesc;

// Direction of a binding.
constexpr int32_t BIND_BACK = 0;
constexpr int32_t BIND_IN = 1;

// A function call: the operation's arguments and the START statement's
// parameters. Direction BIND_IN or BIND_BACK.
void qorfuncargbind(StmtRec* start, OpRec* op, int32_t direction);
// A RUN statement. Binding in, the call statement comes first (its keyword
// items are matched to parameters once and the item list is rewritten in
// parameter order); binding back, the START statement comes first. The
// module and the direction are not used.
void qorstmtargbind(StmtRec* first, StmtRec* second, ModuleRec* m, int32_t direction);
// A call frame: its argument slots and the parameters, without the literal
// and read-only rules.
void qorcallbind(StmtRec* start, ModuleCall* frame, int32_t direction);

// The root cell of the scope module m runs in: its own tree when its START
// has items, else the global one. A pause record stands for the module it
// paused.
ValueDesc** qormodscope(ModuleRec* m);
// As qormodscope, for the step's state cs.
ValueDesc** qormodscopeof(CoreState* cs, ModuleRec* m);

// The hidden argument symbols "#" + parameter name in the current scope:
// each refers to the caller's argument value that its parameter is bound
// to. `args` holds count argument values in parameter order. The symbols
// found are kept in the module's frame for its next calls.
void qorhiddenargs(ModuleFrame* frame, StmtRec* start, ValueDesc* const* args, int32_t count);
// The caller's argument a hidden argument symbol refers to, or null.
ValueDesc* qorhiddenarg(const ValueDesc* hidden);
