// Storage catalogs: STORE, LOAD and REMOVE of matrices (and modules) in
// the storage catalog, the module library, RESET STORAGE and the listings.
//
// The step knows two catalogs (CoreState::storCat and ::libCat). The
// storage catalog is opened when a statement first needs it; the module
// library is opened for reading at step start.
#pragma once

#include <cstdint>

struct CatalogRef;
struct SlistRec;
struct StmtRec;
struct ValueDesc;

// Entry types of a catalog.
inline constexpr char QOR_ENTRY_MATRIX[9] = "MATRIX  ";
inline constexpr char QOR_ENTRY_MODULE[9] = "QMOD    ";

// Opens the storage catalog when it is closed: true when it is open after
// the call; false after its message, with msgNo 1000. byReset selects the
// RESET form of the success note.
bool qorstoropen(bool byReset);
// Closes a catalog (the storage catalog or the module library). A failed
// close is reported and keeps the handle.
void qorstorclose(CatalogRef* ref);
// Selects and opens the storage catalog named by the RESET item after
// STORAGE or USERLIB. Result 0.
int32_t qorstorset(SlistRec* item);
// Opens the module library (VYXHELP.QORMLIB) for reading at step start.
void qormodlibopen(CatalogRef* ref);

// STORE, LOAD and REMOVE statements; failures are left in msgNo.
void qorstore(StmtRec* s);
void qorload(StmtRec* s);
void qorremove(StmtRec* s);

// Stores one matrix in the open catalog: 0 stored, 1 not stored (after its
// message).
int32_t qormatwrite(void* catalog, ValueDesc* v);
// Loads one matrix from the open catalog into symbol v: 0 loaded, 1 not
// loaded (after its message); v keeps its old value on every failure.
int32_t qormatread(void* catalog, ValueDesc* v);

// Stores the module whose 32-byte name is name32 in the open catalog as a
// "QMOD    " entry: 0 stored, 1 not stored (after its message). Loading is
// qormodload (core/step/neighbours.h).
int32_t qormodwrite(void* catalog, const char* name32);

// The listing of SHOW STORAGE (selector 0) and SHOW QORMLIB (non-zero).
void qorshowstorage(int32_t selector);
