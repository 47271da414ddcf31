// Symbol tables: one height-balanced tree of ValueDescs per scope, keyed by
// the symbols' length-prefixed names. The current scope is the root cell
// that CoreState::curScope points to (the global root or a module's own).
// Names compare case-folded while foldNames is set, exactly otherwise.
#pragma once

#include <cstdint>

#include "protocol/value.h"

struct ModuleRec;

// The symbol named req->name in the current scope (or, for a global
// reference, in the global tree), stored in req->value; null when absent.
ValueDesc* qorsymfind(SymRequest* req);
// As qorsymfind, but enters the symbol when it is absent. Names that are
// null, empty or begin with a blank, '$', '*' or '0' are never entered.
ValueDesc* qorsymget(SymRequest* req);
// 1 when the name is found in module m's own tree (the current scope for a
// null m), is marked VF_GLOBALREF and that tree is not the global one.
int32_t qorsymisglobal(SymRequest* req, ModuleRec* m);
// Releases the value of every symbol of the current scope; the symbols
// stay in the tree.
void qorsymclearall();
// As qorsymclearall at the exit of a module, except that temporaries keep
// their 1 x 1 numeric cells for the next call (under DEBUG the listing
// shows and releases every symbol as qorsymclearall does).
void qorsymclearlocals();
// The next symbol of an in-order walk of the tree at root; null at the end.
// A null root resets the iterator.
ValueDesc* qorsymnext(ValueDesc* root, SymIter* iter);

// The two name orders, as tree compare routines over ValueDescs.
int32_t qorsymcmpexact(const void* a, const void* b, int32_t keylen, int32_t keyoff);
int32_t qorsymcmpfold(const void* a, const void* b, int32_t keylen, int32_t keyoff);
