// What the data set module's files share: the core's services as the module
// calls them, the state, and the routines of each concern.
#pragma once

#include <cstdint>

#include "host/hkcall.h"
#include "host/hkdataset.h"
#include "host/hkwhere.h"
#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/dsstate.h"
#include "protocol/rc.h"
#include "protocol/servicevector.h"
#include "protocol/stmtblocks.h"
#include "protocol/value.h"
#include "support/zattn.h"

// ---- the core's services ----------------------------------------------------

template <typename Fn, typename... A>
inline auto qordscore(int entry, A... args) {
  return hkCall<Fn>(HK_VEC_CORE, svcslot(entry), args...);
}
inline CoreState* qorstate() { return qordscore<QorStateFn>(CSV_STATE); }
inline void* qormemget(int32_t n) { return qordscore<QorMemGetFn>(CSV_MEMGET, n); }
inline void qormemfree(void* block, int32_t n) { qordscore<QorMemFreeFn>(CSV_MEMFREE, block, n); }
inline ValueDesc* qorvalnew(const char* name, int32_t len) { return qordscore<QorValNewFn>(CSV_VALNEW, name, len); }
inline void* qortmpget(void** cell, int64_t n) { return qordscore<QorTmpGetFn>(CSV_TMPGET, cell, n); }
inline void qortmpfree(void** cell) { qordscore<QorTmpFreeFn>(CSV_TMPFREE, cell); }
inline void qorptrtake(void** from, void** to) { qordscore<QorPtrTakeFn>(CSV_PTRTAKE, from, to); }
inline void qorvalclear(ValueDesc* v) { qordscore<QorValClearFn>(CSV_VALCLEAR, v); }
inline void qormsgset(int16_t n) { qordscore<QorMsgSetFn>(CSV_MSGSET, n); }
inline char* qormsgtext(int32_t code) { return qordscore<QorMsgTextFn>(CSV_MSGTEXT, code); }
inline ValueDesc* qorsymfind(SymRequest* r) { return qordscore<QorSymFindFn>(CSV_SYMFIND, r); }
inline ValueDesc* qorsymget(SymRequest* r) { return qordscore<QorSymGetFn>(CSV_SYMGET, r); }
inline ValueDesc* qorsymnext(ValueDesc* root, SymIter* it) { return qordscore<QorSymNextFn>(CSV_SYMNEXT, root, it); }
inline void qorprintlist(ValueDesc* v) { qordscore<QorPrintListFn>(CSV_PRINTLIST, v); }

// The test of the observation loops: the statement is to stop (BREAK
// answered with cancel or halt, or an end signal), polled every few
// thousand observations.
inline bool qordsattn(const CoreState* cs) { return cs->breakPending != 0 || zattnstop(16); }

// Pending message numbers the statements leave.
constexpr int16_t DS_MSG_FAILED = 1000;
constexpr int16_t DS_MSG_WARNING = -3;
constexpr int32_t DS_ENDRUN = 300;

// ---- names --------------------------------------------------------------------

// Length and text of a length-prefixed name (0 and "" for null).
inline int32_t dsnamelen(const char* name) { return name != nullptr ? static_cast<uint8_t>(name[0]) : 0; }
inline const char* dsnametext(const char* name) { return name != nullptr ? name + 1 : ""; }
// A value's name as a (length, text) pair.
inline int32_t dsvalnamelen(const ValueDesc* v) { return v != nullptr ? dsnamelen(v->name) : 0; }
inline const char* dsvalname(const ValueDesc* v) { return v != nullptr ? dsnametext(v->name) : ""; }

// The symbol of a name (length and text) in the current scope, found or
// created; null when the core refuses the name.
ValueDesc* qordssymget(const char* text, int32_t length);
// The symbol of a name, or null.
ValueDesc* qordssymfind(const char* text, int32_t length);
// A value "has a value": data or an object.
inline bool dshasvalue(const ValueDesc* v) { return v != nullptr && (v->data != nullptr || v->handle != nullptr); }
// Message (177,17) for an operand without a value, named by its length and
// text: a literal without a value is the empty matrix, written {}, not its
// compiler name.
void qordsnovalue(int32_t length, const char* text);

// An item's value: a literal's own, else the symbol of the item's name.
ValueDesc* qordsitemvalue(SlistRec* item);
// Trims blanks at both ends of text[0..n): start and length.
void qordstrim(const char* text, int32_t n, int32_t* start, int32_t* length);
// Element k of a character value, trimmed and cut to 255 bytes, into name;
// its length.
int32_t qordselemname(const ValueDesc* v, int64_t k, char* name);
// Upper-cases a name unless names keep their case.
void qordsfold(char* text, int32_t n);
// A 32-character name field of a name (blank padded).
void qordsfield(const char* text, int32_t n, char* field, int32_t width);

// ---- the module (dsmodule.cpp) --------------------------------------------------

DsModuleState* qordsstate();
OpenDataSet* qordsopenone(uint8_t mode, StmtRec* s);
void qordsclosenode(OpenDataSet* node);
void qordsclosename(SlistRec* item, DsModuleState* st, const char* lib8, int32_t libLen, const char* member,
                    int32_t memberLen);
void qordscloseall();
void qordsdeflib(char* lib8);
int32_t qordsnameparse(SlistRec* item, char** lib, int32_t* dot, char** member, int32_t* memberLen);
int32_t qordsnamecheck(uint32_t rule, int32_t maxLength, const char* text, int32_t length);
void qordsfixfirst(char* name, int32_t length);
void qordsfixfirst32(char* name);
// The character value of an operand item (ROWNAME=, COLNAME=).
ValueDesc* qordscharopnd(SlistRec* item);
int32_t qordsvarnum(OpenDataSet* node, ValueDesc* matrix, int32_t caseFlag);
SlistRec* qordsitempush(ValueDesc* value, SlistRec** head);
void qordsitemfree(SlistRec* list);
// A node's variable table: entries released, table freed.
void qordsvartablefree(OpenDataSet* node);
// Fills a table entry from the engine's record of a variable and gives the
// matrix of that name in the current scope a type when it has none.
int32_t qordsvarentry(DsVarEntry* entry, const HkDsVarInfo& info, int32_t caseFlag, bool typeMatrix);
// The engine's name check of a variable name: 0, or after (177,166) the
// bad-name code.
int32_t qordsvarnamecheck(const char* name, int32_t length);
// The engine's attribute as an integer (0 when it cannot be read: *ok false).
int64_t qordsattr(HkDsHandle* h, int32_t code, bool* ok = nullptr);

// ---- statements ----------------------------------------------------------------

int32_t qordsopen(StmtRec* s);
int32_t qordsread(StmtRec* s);
int32_t qordsupdate(StmtRec* s);
// INDEX, PURGE and SAVE (dsindex.cpp).
int32_t qordsmaintain(StmtRec* s);
// SORT (dssort.cpp).
int32_t qordssort(StmtRec* s);
// CONTENTS, DATASETS, DELETE and RENAME (dscontents.cpp).
int32_t qordscontents(OpRec* op);
// SUMMARY (dssummary.cpp, its table dssumtable.cpp).
int32_t qordssummary(StmtRec* s);
// SHOW CONTENTS: the current input data set's variables.
void qordsshow();

// ---- ranges and WHERE clauses (dswhere.cpp) ---------------------------------------

enum DsRange : int32_t {
  DS_RANGE_ALL = 1,
  DS_RANGE_NEXT = 2,
  DS_RANGE_POINT = 3,
  DS_RANGE_AFTER = 4,
  DS_RANGE_NEXTKEY = 5,
  DS_RANGE_FIRST = 6,
  DS_RANGE_CURRENT = 7,
  DS_RANGE_NONE = 8,
};

// The module's fields in a comparison node's reserved words.
struct DsWhereFields {
  int32_t* varNumber;
  int16_t* count;
  int32_t* copySize;
  int16_t* result;
  ValueDesc** operand;
  void** copy;
};
DsWhereFields qordswherefields(WhereNode* n);

int32_t qordsrange(OpenDataSet* node, ValueDesc** operand, StmtRec* s, int32_t deflt);
int64_t qordsrangecount(int32_t range, ValueDesc* operand, OpenDataSet* node);
void qordswheremaps();
int32_t qordswhereset(OpenDataSet* node, StmtRec* s, int32_t modeFlag, int32_t applyFlag, int32_t caseFlag);
HkWhereNode* qordswherebuild(WhereNode* n);
HkWhereNode* qordswhereleaf(WhereNode* n);
int32_t qordswhereclear(OpenDataSet* node, int32_t applyFlag);
int32_t qordswheretest(OpenDataSet* node, WhereNode* root);
int32_t qordswhereleaftest(OpenDataSet* node, WhereNode* n);
SlistRec* qordsvarclause(StmtRec* s, ValueDesc** operand, int32_t* error);

// ---- observations (dsobs.cpp) ----------------------------------------------------

// One variable of a READ, LIST, APPEND or REPLACE list.
struct DsVarItem {
  DsVarItem* next;
  int16_t number;
  int16_t width;
  int32_t pad;
  ValueDesc* matrix;
  int32_t number2;
  int32_t pad2;
};

int32_t qordsposition(int32_t range, const double* point, OpenDataSet* node, int32_t unused);
int32_t qordsrewind(OpenDataSet* node);
int32_t qordsreadnext(OpenDataSet* node);
DsVarItem* qordsreadlist(OpenDataSet* node, StmtRec* s, ValueDesc* into, int32_t caseFlag, int64_t* size);
void qordsvaritemsfree(DsVarItem* list);
DsVarItem* qordsvaritemappend(DsVarItem** head, int32_t number, ValueDesc* matrix);
// True at the end of the data (masked 0x801).
inline bool dseof(int32_t code) { return (static_cast<uint32_t>(code) & 0x803FFFFFu) == 0x801u; }

// The data path of READ: reads the range into the list's matrices (or the
// INTO matrix). Returns 0, 1 failure, 2 out of memory; *ranOut is set when
// the data ran out, *kept counts the records.
// A data block of a value being replaced, which a READ may fill again;
// freed when it goes out of scope.
struct SpareBlock {
  void* p = nullptr;
  int64_t bytes = 0;
  SpareBlock() = default;
  SpareBlock(const SpareBlock&) = delete;
  SpareBlock& operator=(const SpareBlock&) = delete;
  ~SpareBlock() {
    if (p != nullptr) qortmpfree(&p);
  }
};

struct DsReadRequest {
  OpenDataSet* node;
  int32_t range;
  ValueDesc* operand;
  int64_t count;
  DsVarItem* list;
  ValueDesc* into;
  ValueDesc* rowName;     // ROWNAME= matrix (INTO only)
  int32_t rowVar;         // its variable
  int32_t rowLength;      // its variable's length
  int32_t intoLength;     // INTO element length
  WhereNode* where;       // tested here, or null when the engine applies it
  SpareBlock* spare;      // the INTO matrix's old data block, or null
};
int32_t qordsreaddata(DsReadRequest* rq, bool* ranOut, int64_t* kept);

// The variable list of APPEND's VAR form and of REPLACE: the number of
// observations the matrices supply, 0 when there is nothing to write, -1
// after an engine error.
int64_t qordsvarlist(OpenDataSet* node, DsVarItem** head, StmtRec* s, int32_t rowFlag, int32_t caseFlag);

// Test hook: the bytes the record memory may take at most (0: unlimited).
void qordsrecordlimit(int64_t bytes);
