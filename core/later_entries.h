// Core services whose subsystems come later: the call frames of function
// modules and the module lookup. Each answers with a
// numbered "not available" message and a failure until it is built.
#pragma once

#include <cstdint>

#include "core/listing.h"  // the listings, served from core/listing.cpp
#include "protocol/modulecall.h"

struct ModuleRec;
struct StmtRec;
struct ValueDesc;

// Forgets, at step start, the notes issued in the previous step.
void qorlaterreset();

// Module lookup and call frames.
ModuleRec* qormodfind(const char* name32, int32_t nargs);
int32_t qorcallnew(CoreState* cs, const char* name32, int32_t nargs, ValueDesc** args,
                   ValueDesc* result, int32_t kind, ModuleCall** out);
int32_t qorcallrun(ModuleCall* frame);
void qorcallfree(ModuleCall* frame);
ModuleCall* qorcallget();
void qorcallset(ModuleCall* frame);
ValueDesc* qorcallargget(int32_t k);
void qorcallargstore(int32_t k, ValueDesc* value);
void qorcallargload(int32_t k, ValueDesc* value);
void qorcallresstore(int32_t k);
