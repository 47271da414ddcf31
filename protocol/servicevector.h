// Service vectors that modules register with the host at run time.
//
// A registered vector is 32 zero bytes followed by entry pointers; entry 0
// unregisters it. A caller reaches entry k as host component c, slot k + 1.
// The core's vector serves every other deliverable (component 147); the
// parser module's (144) and the data set module's (143) serve the core.
#pragma once

#include <cstddef>
#include <cstdint>

// Fixes the numbers, signatures and memory layout by which modules call one another through
// registered tables of function pointers. For each of the three vectors an enum numbers the
// entries, function-type aliases give the signatures, and a struct lays the pointers out behind
// the 32-byte header. svcslot turns an entry number into the host's slot, one higher. Compile-time
// checks then tie every struct field to its enum number and each struct's size to its entry count,
// so enum and struct cannot drift apart unnoticed. The records appear only behind pointers, so
// forward declarations are enough.
struct CoreState;
struct ValueDesc;
struct SymRequest;
struct SlistRec;
struct StmtRec;
struct OpRec;
struct ModuleRec;
struct ModuleCall;
struct SymIter;
struct ParseTableDesc;

// Ids under which the vectors and the core's name are registered.
constexpr uint32_t SVCID_CORE = 0x60093;
// An id names a vector at registration. Calls go by component number and slot instead, so the two
// kinds of number cannot stand in for each other.
constexpr uint32_t SVCID_PARSER = 0x60090;
constexpr uint32_t SVCID_DATASET = 0x6008F;
constexpr uint32_t CORE_NAME_ID = 0x20032;

// Bytes of zeros before the first entry of every registered vector.
constexpr size_t SVC_HEADER_BYTES = 32;

// Host slot that reaches vector entry k.
constexpr int svcslot(int entry) { return entry + 1; }

// ---- The core service vector ServiceVector (component 147) ------------------

enum CoreSvcEntry : int {
  // The order is binding, because a number fixes both the place in the vector and the host slot.
  // Entry k lies at byte 32 + 8k: CSV_STATE, 20, is at byte 192 and is reached through slot 21.
  // Add new entries at the end and raise CORE_SVC_ENTRIES; renumbering would send existing callers
  // to another function.
  CSV_SVCUNREG = 0,      // qorsvcunreg
  CSV_MEMGET = 1,        // qormemget
  CSV_MEMFREE = 2,       // qormemfree
  // A descriptor made through this entry carries -1 in ValueDesc::index.
  CSV_VALNEW = 3,        // qorvalnew
  CSV_RESNUM = 4,        // qorresnum
  CSV_RESCHAR = 5,       // qorreschar
  CSV_RESDATA = 6,       // qorresdata
  CSV_VALCLEAR = 7,      // qorvalclear
  CSV_VALMOVE = 8,       // qorvalmove
  CSV_TMPGET = 9,        // qortmpget (also 10)
  // Entries 9 and 10 reach the same function but have a slot and a pointer each, so both must be
  // filled. The doubled entries below follow the same rule.
  CSV_TMPGET2 = 10,
  CSV_TMPFREE = 11,      // qortmpfree (also 12)
  CSV_TMPFREE2 = 12,
  // Gives its results through the pointer arguments. For a numeric value the length handed back is
  // VALUE_NUMERIC_DIMLEN, -8, although the descriptor's own elemLen is 8.
  CSV_VALDIMS = 13,      // qorvaldims (also 14)
  CSV_VALDIMS2 = 14,
  CSV_PTRTAKE = 15,      // qorptrtake (also 16, 17)
  CSV_PTRTAKE2 = 16,
  CSV_PTRTAKE3 = 17,
  CSV_WCOPY = 18,        // qorwcopy
  CSV_MSGSET = 19,       // qormsgset
  CSV_STATE = 20,        // qorstate
  CSV_SLISTFREE = 21,    // qorslistfree
  CSV_MSGTEXT = 22,      // qormsgtext
  CSV_NAMESPLIT = 23,    // qornamesplit
  // The name in the SymRequest starts with a length byte; a plain C string would have its first
  // character taken for the length. The symbol found is also stored in the request's value field.
  CSV_SYMFIND = 24,      // qorsymfind
  CSV_SYMGET = 25,       // qorsymget
  CSV_OPFREE = 26,       // qoropfree
  CSV_OPLISTFREE = 27,   // qoroplistfree
  CSV_MODSYMFREE = 28,   // qormodsymfree
  CSV_MODSTMTFREE = 29,  // qormodstmtfree
  CSV_STMTLIST = 30,     // qorstmtlist
  CSV_MODLIST = 31,      // qormodlist
  CSV_NODETREEFREE = 32, // qornodetreefree
  CSV_RESOLVE = 33,      // qorresolve
  CSV_MODFIND = 34,      // qormodfind
  CSV_VALNEWMAT = 35,    // qorvalnewmat
  CSV_CALLGET = 36,      // qorcallget
  CSV_CALLSET = 37,      // qorcallset
  CSV_CALLARGGET = 38,   // qorcallargget
  CSV_CALLARGSTORE = 39, // qorcallargstore
  CSV_CALLARGLOAD = 40,  // qorcallargload
  CSV_CALLRESSTORE = 41, // qorcallresstore
  CSV_VALHASMISS = 42,   // qorvalhasmiss
  CSV_PRINTLIST = 43,    // qorprintlist
  CSV_CALLMODESET = 44,  // qorcallmodeset
  CSV_EXST = 45,         // qorexst
  CSV_TOLGET = 46,       // qortolget
  CSV_CURFNCODE = 47,    // qorcurfncode
  CSV_CURFNNAME = 48,    // qorcurfnname
  // Walks a tree in order, one symbol per call, with its place kept in the caller's SymIter. Start
  // each walk with a fresh one from symiterstart(), since a current node left from an earlier walk
  // is not the null that marks a first call.
  CSV_SYMNEXT = 49,      // qorsymnext
  CORE_SVC_ENTRIES = 50,
};

// Function type of each entry; the implementation and every caller use these.
using QorSvcUnregFn = int32_t();
using QorMemGetFn = void*(int32_t n);                  // |n| zero-filled bytes; never null
using QorMemFreeFn = void(void* block, int32_t n);     // n is not used
using QorValNewFn = ValueDesc*(const char* name, int32_t len);
using QorResNumFn = double*(int32_t k, int32_t rows, int32_t cols);
using QorResCharFn = char*(int32_t k, int32_t rows, int32_t cols, int32_t elemLen);
using QorResDataFn = void*(int32_t k);
using QorValClearFn = int32_t(ValueDesc* v);
using QorValMoveFn = void(ValueDesc* from, ValueDesc* to);
using QorTmpGetFn = void*(void** cell, int64_t n);
using QorTmpFreeFn = void(void** cell);
using QorValDimsFn = void(ValueDesc* v, int32_t* rows, int32_t* cols, int32_t* elemLen,
                          void** data);
using QorPtrTakeFn = void(void** from, void** to);
using QorWCopyFn = int32_t(ValueDesc* from, ValueDesc* to);
using QorMsgSetFn = void(int16_t n);
using QorStateFn = CoreState*();
using QorSlistFreeFn = void(SlistRec* first);
using QorMsgTextFn = char*(int32_t code);
using QorNameSplitFn = int32_t(ValueDesc** values, int32_t count, char* parts, int32_t mode);
using QorSymFindFn = ValueDesc*(SymRequest* req);
using QorSymGetFn = ValueDesc*(SymRequest* req);
using QorOpFreeFn = void(OpRec* op, int32_t freeLiterals);
using QorOpListFreeFn = void(OpRec* first, int32_t freeLiterals);
using QorModSymFreeFn = void(ModuleRec* m);
using QorModStmtFreeFn = void(ModuleRec* m);
using QorStmtListFn = void(StmtRec* s);
using QorModListFn = void();
using QorNodeTreeFreeFn = void(ValueDesc** root);
using QorResolveFn = int32_t(ModuleRec* m);            // 0 linked, 1 errors
using QorModFindFn = ModuleRec*(const char* name32, int32_t nargs);
using QorValNewMatFn = ValueDesc*(int32_t rows, int32_t cols, int32_t type, int32_t elemLen,
                                  void** data);
using QorCallGetFn = ModuleCall*();
using QorCallSetFn = void(ModuleCall* frame);
using QorCallArgGetFn = ValueDesc*(int32_t k);
using QorCallArgStoreFn = void(int32_t k, ValueDesc* value);
using QorCallArgLoadFn = void(int32_t k, ValueDesc* value);
using QorCallResStoreFn = void(int32_t k);
using QorValHasMissFn = int32_t(ValueDesc* v);
using QorPrintListFn = void(ValueDesc* v);
using QorCallModeSetFn = void(uint32_t v);
using QorExstFn = int32_t();
using QorTolGetFn = double();
using QorCurFnCodeFn = void(int32_t n);
using QorCurFnNameFn = void(const char* name8);
using QorSymNextFn = ValueDesc*(ValueDesc* root, SymIter* iter);

// The typed image of the core's vector, with one pointer per CoreSvcEntry in the same order. The
// header must hold zeros when the vector is registered. The function types let the compiler check
// each pointer put in, but only where neighbouring fields differ in type.
struct ServiceVector {
  uint8_t header[SVC_HEADER_BYTES];
  QorSvcUnregFn* svcunreg;
  QorMemGetFn* memget;
  QorMemFreeFn* memfree;
  QorValNewFn* valnew;
  QorResNumFn* resnum;
  QorResCharFn* reschar;
  QorResDataFn* resdata;
  QorValClearFn* valclear;
  QorValMoveFn* valmove;
  QorTmpGetFn* tmpget;
  QorTmpGetFn* tmpget2;
  QorTmpFreeFn* tmpfree;
  QorTmpFreeFn* tmpfree2;
  QorValDimsFn* valdims;
  QorValDimsFn* valdims2;
  QorPtrTakeFn* ptrtake;
  QorPtrTakeFn* ptrtake2;
  QorPtrTakeFn* ptrtake3;
  QorWCopyFn* wcopy;
  QorMsgSetFn* msgset;
  QorStateFn* state;
  QorSlistFreeFn* slistfree;
  QorMsgTextFn* msgtext;
  QorNameSplitFn* namesplit;
  // symfind and symget have the same type, so an initialiser that lists them in the wrong order
  // still compiles. The offset checks see where a field lies, not which function it holds.
  QorSymFindFn* symfind;
  QorSymGetFn* symget;
  // opfree takes one operation and oplistfree the first of a list, yet their types are equal, so
  // the compiler does not notice when one is used for the other.
  QorOpFreeFn* opfree;
  QorOpListFreeFn* oplistfree;
  // modsymfree and modstmtfree also share a type; keep their order when filling the vector.
  QorModSymFreeFn* modsymfree;
  QorModStmtFreeFn* modstmtfree;
  QorStmtListFn* stmtlist;
  QorModListFn* modlist;
  QorNodeTreeFreeFn* nodetreefree;
  QorResolveFn* resolve;
  QorModFindFn* modfind;
  QorValNewMatFn* valnewmat;
  QorCallGetFn* callget;
  QorCallSetFn* callset;
  QorCallArgGetFn* callargget;
  // callargstore and callargload differ only in name: both take an argument number and a
  // descriptor. A swap would compile and turn the direction of the copy round.
  QorCallArgStoreFn* callargstore;
  QorCallArgLoadFn* callargload;
  QorCallResStoreFn* callresstore;
  QorValHasMissFn* valhasmiss;
  QorPrintListFn* printlist;
  QorCallModeSetFn* callmodeset;
  QorExstFn* exst;
  QorTolGetFn* tolget;
  QorCurFnCodeFn* curfncode;
  QorCurFnNameFn* curfnname;
  QorSymNextFn* symnext;
};

// Checks that a field lies where its entry number puts it: entry 0 at byte 32, entry 49 at byte
// 424. The factor 8 is the size of a function pointer, so a build with 4-byte pointers fails here
// instead of producing a vector that callers misread.
#define QOR_SVC_AT(vec, field, entry) \
  static_assert(offsetof(vec, field) == SVC_HEADER_BYTES + 8 * (entry))
QOR_SVC_AT(ServiceVector, svcunreg, CSV_SVCUNREG);
QOR_SVC_AT(ServiceVector, memget, CSV_MEMGET);
QOR_SVC_AT(ServiceVector, memfree, CSV_MEMFREE);
QOR_SVC_AT(ServiceVector, valnew, CSV_VALNEW);
QOR_SVC_AT(ServiceVector, resnum, CSV_RESNUM);
QOR_SVC_AT(ServiceVector, reschar, CSV_RESCHAR);
QOR_SVC_AT(ServiceVector, resdata, CSV_RESDATA);
QOR_SVC_AT(ServiceVector, valclear, CSV_VALCLEAR);
QOR_SVC_AT(ServiceVector, valmove, CSV_VALMOVE);
QOR_SVC_AT(ServiceVector, tmpget, CSV_TMPGET);
QOR_SVC_AT(ServiceVector, tmpget2, CSV_TMPGET2);
QOR_SVC_AT(ServiceVector, tmpfree, CSV_TMPFREE);
QOR_SVC_AT(ServiceVector, tmpfree2, CSV_TMPFREE2);
QOR_SVC_AT(ServiceVector, valdims, CSV_VALDIMS);
QOR_SVC_AT(ServiceVector, valdims2, CSV_VALDIMS2);
QOR_SVC_AT(ServiceVector, ptrtake, CSV_PTRTAKE);
QOR_SVC_AT(ServiceVector, ptrtake2, CSV_PTRTAKE2);
QOR_SVC_AT(ServiceVector, ptrtake3, CSV_PTRTAKE3);
QOR_SVC_AT(ServiceVector, wcopy, CSV_WCOPY);
QOR_SVC_AT(ServiceVector, msgset, CSV_MSGSET);
QOR_SVC_AT(ServiceVector, state, CSV_STATE);
QOR_SVC_AT(ServiceVector, slistfree, CSV_SLISTFREE);
QOR_SVC_AT(ServiceVector, msgtext, CSV_MSGTEXT);
QOR_SVC_AT(ServiceVector, namesplit, CSV_NAMESPLIT);
QOR_SVC_AT(ServiceVector, symfind, CSV_SYMFIND);
QOR_SVC_AT(ServiceVector, symget, CSV_SYMGET);
QOR_SVC_AT(ServiceVector, opfree, CSV_OPFREE);
QOR_SVC_AT(ServiceVector, oplistfree, CSV_OPLISTFREE);
QOR_SVC_AT(ServiceVector, modsymfree, CSV_MODSYMFREE);
QOR_SVC_AT(ServiceVector, modstmtfree, CSV_MODSTMTFREE);
QOR_SVC_AT(ServiceVector, stmtlist, CSV_STMTLIST);
QOR_SVC_AT(ServiceVector, modlist, CSV_MODLIST);
QOR_SVC_AT(ServiceVector, nodetreefree, CSV_NODETREEFREE);
QOR_SVC_AT(ServiceVector, resolve, CSV_RESOLVE);
QOR_SVC_AT(ServiceVector, modfind, CSV_MODFIND);
QOR_SVC_AT(ServiceVector, valnewmat, CSV_VALNEWMAT);
QOR_SVC_AT(ServiceVector, callget, CSV_CALLGET);
QOR_SVC_AT(ServiceVector, callset, CSV_CALLSET);
QOR_SVC_AT(ServiceVector, callargget, CSV_CALLARGGET);
QOR_SVC_AT(ServiceVector, callargstore, CSV_CALLARGSTORE);
QOR_SVC_AT(ServiceVector, callargload, CSV_CALLARGLOAD);
QOR_SVC_AT(ServiceVector, callresstore, CSV_CALLRESSTORE);
QOR_SVC_AT(ServiceVector, valhasmiss, CSV_VALHASMISS);
QOR_SVC_AT(ServiceVector, printlist, CSV_PRINTLIST);
QOR_SVC_AT(ServiceVector, callmodeset, CSV_CALLMODESET);
QOR_SVC_AT(ServiceVector, exst, CSV_EXST);
QOR_SVC_AT(ServiceVector, tolget, CSV_TOLGET);
QOR_SVC_AT(ServiceVector, curfncode, CSV_CURFNCODE);
QOR_SVC_AT(ServiceVector, curfnname, CSV_CURFNNAME);
QOR_SVC_AT(ServiceVector, symnext, CSV_SYMNEXT);
// The size check, 32 + 8 * 50 = 432 bytes, catches what the field checks cannot: a pointer added
// at the end of the struct without a matching entry.
static_assert(sizeof(ServiceVector) == SVC_HEADER_BYTES + 8 * CORE_SVC_ENTRIES);

// ---- The parser module's vector (component 144) -------------------------------

enum ParserSvcEntry : int {
  // Numbering starts again at 0 for each vector, so an entry number means something only together
  // with its component: number 2 is CSV_MEMFREE in the core but PSV_SEMMODFIND here.
  PSV_SEMUNREG = 0,      // qorsemunreg
  PSV_SEMACTION = 1,     // qorsemaction: called by the host's parse engine
  // Looks a module up by name alone, whereas the core's CSV_MODFIND also takes an argument count.
  PSV_SEMMODFIND = 2,    // qorsemmodfind
  PSV_SEMMODFREE = 3,    // qorsemmodfree
  PSV_SEMOPNEW = 4,      // qorsemopnew
  PSV_SEMSTMTNEW = 5,    // qorsemstmtnew
  PSV_SEMTABLES = 6,     // qorsemtables
  // Hands the module record back through its out argument, because the return value is an int32_t.
  PSV_SEMMODSTART = 7,   // qorsemmodstart
  PARSER_SVC_ENTRIES = 8,
};

using QorSemUnregFn = int32_t();
using QorSemActionFn = void(void* context, void* token, void* action);
using QorSemModFindFn = ModuleRec*(const char* name32);
using QorSemModFreeFn = int32_t(ModuleRec* m);
using QorSemOpNewFn = OpRec*(int32_t n);
using QorSemStmtNewFn = StmtRec*();
using QorSemTablesFn = const ParseTableDesc*();
using QorSemModStartFn = int32_t(const char* name32, ModuleRec** out);

// Follows ParserSvcEntry field by field. Apart from the header the layout has nothing in common
// with ServiceVector, so a pointer to one must not be read as the other.
struct ParserVector {
  uint8_t header[SVC_HEADER_BYTES];
  QorSemUnregFn* semunreg;
  QorSemActionFn* semaction;
  QorSemModFindFn* semmodfind;
  QorSemModFreeFn* semmodfree;
  QorSemOpNewFn* semopnew;
  QorSemStmtNewFn* semstmtnew;
  QorSemTablesFn* semtables;
  QorSemModStartFn* semmodstart;
};
QOR_SVC_AT(ParserVector, semunreg, PSV_SEMUNREG);
QOR_SVC_AT(ParserVector, semaction, PSV_SEMACTION);
QOR_SVC_AT(ParserVector, semmodfind, PSV_SEMMODFIND);
QOR_SVC_AT(ParserVector, semmodfree, PSV_SEMMODFREE);
QOR_SVC_AT(ParserVector, semopnew, PSV_SEMOPNEW);
QOR_SVC_AT(ParserVector, semstmtnew, PSV_SEMSTMTNEW);
QOR_SVC_AT(ParserVector, semtables, PSV_SEMTABLES);
QOR_SVC_AT(ParserVector, semmodstart, PSV_SEMMODSTART);
// Eight entries make 96 bytes.
static_assert(sizeof(ParserVector) == SVC_HEADER_BYTES + 8 * PARSER_SVC_ENTRIES);

// ---- The data set module's vector (component 143) -----------------------------

enum DsSvcEntry : int {
  // Entry 0 unregisters the vector, as in the other two, so it has to stay first.
  DSV_UNREG = 0,         // qordsunreg
  DSV_CLOSEALL = 1,      // qordscloseall: the stop and abort paths
  DSV_SORT = 2,          // qordssort: SORT
  // Besides 0 and 1 this entry can return 300, the value of RC_ENDRUN, which ends the run. A
  // caller that tests only for nonzero would treat that as an ordinary stop.
  DSV_OPEN = 3,          // qordsopen: SETIN, SETOUT, CLOSE, USE, EDIT, CREATE
  DSV_READ = 4,          // qordsread: READ, FIND, LIST
  // Can return 300 as well, like DSV_OPEN. The DELETE served here arrives as a statement record.
  DSV_UPDATE = 5,        // qordsupdate: APPEND, REPLACE, DELETE, INDEX, PURGE, SAVE
  DSV_SUMMARY = 6,       // qordssummary: SUMMARY
  // Takes an operation record instead of a statement record, so its DELETE is reached by a
  // different path from the one under DSV_UPDATE.
  DSV_CONTENTS = 7,      // qordscontents: CONTENTS, DATASETS, DELETE, RENAME
  DSV_SHOW = 8,          // qordsshow: SHOW CONTENTS
  DSV_WHEREMAPS = 9,     // qordswheremaps: once, right after loading
  DS_SVC_ENTRIES = 10,
};

using QorDsUnregFn = int32_t();
using QorDsCloseAllFn = void();
using QorDsStmtFn = int32_t(StmtRec* s);  // 0 done, 1 stopped, 300 ends the run (open, update)
using QorDsContentsFn = int32_t(OpRec* op);
using QorDsShowFn = void();
using QorDsWhereMapsFn = void();

// Follows DsSvcEntry field by field.
struct DsStatementVector {
  uint8_t header[SVC_HEADER_BYTES];
  QorDsUnregFn* unreg;
  QorDsCloseAllFn* closeall;
  // From sort to summary the five fields share one type, so the compiler accepts them in any
  // order; a wrong order would run, say, READ for a SORT statement.
  QorDsStmtFn* sort;
  QorDsStmtFn* open;
  QorDsStmtFn* read;
  QorDsStmtFn* update;
  QorDsStmtFn* summary;
  QorDsContentsFn* contents;
  // show and wheremaps are both void() and can be swapped unnoticed too.
  QorDsShowFn* show;
  QorDsWhereMapsFn* wheremaps;
};
QOR_SVC_AT(DsStatementVector, unreg, DSV_UNREG);
QOR_SVC_AT(DsStatementVector, closeall, DSV_CLOSEALL);
QOR_SVC_AT(DsStatementVector, sort, DSV_SORT);
QOR_SVC_AT(DsStatementVector, open, DSV_OPEN);
QOR_SVC_AT(DsStatementVector, read, DSV_READ);
QOR_SVC_AT(DsStatementVector, update, DSV_UPDATE);
QOR_SVC_AT(DsStatementVector, summary, DSV_SUMMARY);
QOR_SVC_AT(DsStatementVector, contents, DSV_CONTENTS);
QOR_SVC_AT(DsStatementVector, show, DSV_SHOW);
QOR_SVC_AT(DsStatementVector, wheremaps, DSV_WHEREMAPS);
// Ten entries make 112 bytes.
static_assert(sizeof(DsStatementVector) == SVC_HEADER_BYTES + 8 * DS_SVC_ENTRIES);

#undef QOR_SVC_AT
