// The handler of every operation code in the numeric and the character
// DispatchTable, the kernel table of the element functions, and their
// construction at step start.
//
// One row per operation code names both handlers. The evaluator takes the
// numeric one when every argument is numeric, the character one otherwise.
// A code without a row has no operation: qorhdlunknown for numeric
// arguments, qorhdlnochar for the others (code 0: qorhdlunknown in both).
#include "core/link/dispatch_table.h"

#include <array>

#include "core/link/handlers.h"
#include "core/exec/offload.h"
#include "core/step/state.h"
#include "host/hksupervisor.h"

namespace {

// Source form of the two tables. The code is the slot index that buildTables writes, not the row's
// position, so codes without a row may lie between two neighbours. A code that does not fit
// int16_t does not compile, because braces forbid narrowing.
struct DispatchRow {
  int16_t code;
  QorHandler* num;  // all arguments numeric
  QorHandler* chr;  // a character, table, list or (above 140) valueless argument
};

// Naming U in a row gives the numeric slot the same handler as a missing row would; the row is
// still needed for its other side. OP_PUSH, for example, answers numeric arguments with
// RC_NOHANDLER and runs qortextqueue for the others.
constexpr QorHandler* U = &qorhdlunknown;  // no numeric form
// C fails with RC_NOTNUMERIC and issues no message of its own. The rows of OP_SUBREDUCE and
// OP_RANK name qorhdlnocharmsg instead, which issues (178,79) and returns RC_NOHANDLER. On the
// numeric side qorhdlnonum is the counterpart: it returns RC_NOTCHAR, as for OP_LENGTH.
constexpr QorHandler* C = &qorhdlnochar;   // no character form

// Rows that share a handler rely on its third parameter, the operation code, to tell the
// operations apart: qoropelem serves OP_LT through OP_ELEMPOW this way. A handler named in both
// columns is reached with either kind of argument and has to deal with both. A new row goes to the
// place its code demands, or rowsOrdered stops the build; the code that builds and copies the
// tables needs no change for it.
constexpr DispatchRow kDispatch[] = {
    // code                    numeric              character
    {OP_NONE,                  U,                   U},
    {OP_LT,                    &qoropelem,          &qoropcharcmp},
    {OP_LE,                    &qoropelem,          &qoropcharcmp},
    {OP_EQ,                    &qoropelem,          &qoropcharcmp},
    {OP_NE,                    &qoropelem,          &qoropcharcmp},
    {OP_GT,                    &qoropelem,          &qoropcharcmp},
    {OP_GE,                    &qoropelem,          &qoropcharcmp},
    {OP_OR,                    &qoropelem,          &qoropcharcmp},
    {OP_AND,                   &qoropelem,          &qoropcharcmp},
    {OP_ADD,                   &qoropelem,          &qorcharconcat},
    {OP_SUB,                   &qoropelem,          &qoropcharcmp},
    {OP_ELEMMUL,               &qoropelem,          &qoropcharcmp},
    {OP_DIV,                   &qoropelem,          &qoropcharcmp},
    {OP_ELEMMIN,               &qoropelem,          &qoropcharcmp},
    {OP_ELEMMAX,               &qoropelem,          &qoropcharcmp},
    {OP_MOD,                   &qoropelem,          &qoropcharcmp},
    {OP_ELEMPOW,               &qoropelem,          C},
    {OP_NEG,                   &qoropneg,           C},
    {OP_NOT,                   &qoropnot,           C},
    {OP_MATMUL,                &qoropmatmul,        C},
    {OP_MATPOW,                &qoropmatpow,        C},
    {OP_VCAT,                  &qoropvcat,          &qoropcharvcat},
    {OP_HCAT,                  &qorophcat,          &qoropcharhcat},
    {OP_IDXRANGE,              &qoropidxrange,      &qorcharrange},
    {OP_TRANSMUL,              &qoroptransmul,      C},
    {OP_TRANSPOSE,             &qoroptransp,        &qoropchartransp},
    {OP_SUBSCRIPT,             &qoropsubscript,     &qoropsubscript},
    {OP_SUBREDUCE,             &qoropsubreduce,     &qorhdlnocharmsg},
    {OP_KRON,                  &qoropkron,          C},
    {OP_DET,                   &qorbidet,           C},
    {OP_PUSH,                  U,                   &qortextqueue},
    {OP_SUBASSIGN,             &qoropsubassign,     &qoropsubassign},
    {OP_MOVE,                  &qoropmove,          &qoropmove},
    {OP_HOSTFUNC,              &qorlib,             &qorlib},
    {OP_MODFUNC,               &qorxfcall,          &qorxfcall},
    {OP_STORAGE,               &qorbistorage,       C},
    {OP_ALL,                   &qortruthtest,       C},
    {OP_ANY,                   &qortruthtest,       C},
    {OP_CHAR,                  &qorbichar,          C},
    {OP_CONCAT,                &qorhdlnonum,        &qorcharconcat},
    {OP_DO,                    &qorbido,            C},
    {OP_DIAG,                  &qorbidiag,          C},
    {OP_I,                     &qorbii,             C},
    {OP_RANGE,                 &qorbirange,         C},
    {OP_INV,                   &qorbiinv,           C},
    {OP_REPEAT,                &qorbirepeat,        &qorbirepeat},
    {OP_LENGTH,                &qorhdlnonum,        &qorbilength},
    {OP_LOC,                   &qorbiloc,           &qorbilocchar},
    {OP_MAX,                   &qorbimax,           &qorcharmaxmin},
    {OP_MIN,                   &qorbimin,           &qorcharmaxmin},
    {OP_NCOL,                  &qordimquery,        &qordimquery},
    {OP_NROW,                  &qordimquery,        &qordimquery},
    {OP_NLENG,                 &qordimquery,        &qordimquery},
    {OP_NUM,                   &qorhdlnonum,        &qorbinum},
    {OP_RANK,                  &qorbirank,          &qorhdlnocharmsg},
    {OP_ROWCATC,               &qorhdlnonum,        &qorrowcat},
    {OP_ROWCAT,                &qorhdlnonum,        &qorrowcat},
    {OP_SHAPE,                 &qorreshape,         &qorreshape},
    {OP_SOLVE,                 &qorbisolve,         C},
    {OP_SSQ,                   &qorbissq,           C},
    {OP_SUBSTR,                &qorhdlnonum,        &qorbisubstr},
    {OP_SUM,                   &qorbisum,           C},
    {OP_TRACE,                 &qorbitrace,         C},
    {OP_VECDIAG,               &qorbivecdiag,       C},
    {OP_NAME,                  &qorbiname,          &qorbiname},
    {OP_VALUE,                 &qorhdlnonum,        &qorbivalue},
    {OP_VALSET,                &qorhdlnonum,        &qorbivalset},
    {OP_J,                     &qorbij,             &qorbij},
    {OP_CHANGE,                &qorhdlnonum,        &qorbichange},
    {OP_SOUND,                 &qorbisound,         C},
    {OP_ABS,                   &qorelemfunc,        C},
    {OP_EXP,                   &qorelemfunc,        C},
    {OP_LOG,                   &qorelemfunc,        C},
    {OP_INT,                   &qorelemfunc,        C},
    {OP_SQRT,                  &qorelemfunc,        C},
    {OP_UNIFORM,               &qorelemfunc,        C},
    {OP_NORMAL,                &qorelemfunc,        C},
    {OP_GEOMEAN,               &qorbigeomean,       C},
    {OP_HARMEAN,               &qorbiharmean,       C},
    {OP_PROD,                  &qorbiprod,          C},
    {OP_CUPROD,                &qorbicuprod,        C},
    {OP_LAG,                   &qorlagdif,          C},
    {OP_DIF,                   &qorlagdif,          C},
    {OP_CHOOSE,                &qorbichoose,        &qorbichoose},
    {OP_EXECUTE,               &qorhdlnonum,        &qortextqueue},
    {OP_QUEUE,                 U,                   &qortextqueue},
    {OP_MULTRANS,              &qoroptransmul,      C},
    {OP_SUBROWRANGE,           &qoropsubscript,     &qoropsubscript},
    {OP_SUBCOLRANGE,           &qoropsubscript,     &qoropsubscript},
    {OP_TYPE,                  &qorbitype,          &qorbitype},
    {OP_BRANKS,                &qorbibranks,        C},
    {OP_XMULT,                 &qorbixmult,         C},
    {OP_CONVMOD,               U,                   &qorbiconvmod},
    {OP_ROWKRON,               &qoroprowkron,       C},
    {OP_SWEEP,                 &qorbisweep,         C},
    {OP_USERFUNC,              &qoropuserfunc,      &qoropuserfunc},
    {OP_CUSUM,                 &qorbicusum,         C},
    {OP_SYMSQR,                &qorbisymsqr,        &qorbisymsqr},
    {OP_SQRSYM,                &qorbisqrsym,        &qorbisqrsym},
    {OP_REMOVE,                &qorbiremove,        &qorbiremove},
    {OP_INSERT,                &qorbiinsert,        &qorbiinsert},
    {OP_CSHAPE,                &qorhdlnonum,        &qorbicshape},
    {OP_BYTE,                  &qorbibyte,          C},
    {OP_SQRVECH,               &qorbisqrvech,       &qorbisqrvech},
    {OP_VECH,                  &qorbivech,          &qorbivech},
    {OP_SHAPECOL,              &qorreshape,         &qorreshape},
    {OP_ALLPERM,               &qorbiallperm,       &qorbiallperm},
    {OP_ALLCOMB,               &qorbiallcomb,       C},
    {OP_DIMENSION,             &qordimquery,        &qordimquery},
    {OP_GSELECT,               U,                   C},
    {OP_CONTENTS,              &qorbidslib,         &qorbidslib},
    {OP_DATASETS,              &qorbidslib,         &qorbidslib},
    {OP_DELETE,                U,                   &qorbidslib},
    {OP_RENAME,                U,                   &qorbidslib},
    {OP_SORT,                  &qorbisort,          &qorbisort},
    {OP_SORTNDX,               &qorbisortndx,       &qorbisortndx},
    {OP_UNIQUEBY,              &qorbiuniqueby,      &qorbiuniqueby},
    {OP_TDSGRAPH,              &qorbitdsgraph,      &qorbitdsgraph},
    {OP_ANY_LT,                &qoropallany,        &qoropcharallany},
    {OP_ANY_LE,                &qoropallany,        &qoropcharallany},
    {OP_ANY_EQ,                &qoropallany,        &qoropcharallany},
    {OP_ANY_NE,                &qoropallany,        &qoropcharallany},
    {OP_ANY_GT,                &qoropallany,        &qoropcharallany},
    {OP_ANY_GE,                &qoropallany,        &qoropcharallany},
    {OP_ANY_OR,                &qoropallany,        C},
    {OP_ANY_AND,               &qoropallany,        C},
    {OP_ALL_LT,                &qoropallany,        &qoropcharallany},
    {OP_ALL_LE,                &qoropallany,        &qoropcharallany},
    {OP_ALL_EQ,                &qoropallany,        &qoropcharallany},
    {OP_ALL_NE,                &qoropallany,        &qoropcharallany},
    {OP_ALL_GT,                &qoropallany,        &qoropcharallany},
    {OP_ALL_GE,                &qoropallany,        &qoropcharallany},
    {OP_ALL_OR,                &qoropallany,        C},
    {OP_ALL_AND,               &qoropallany,        C},
    {OP_EXPORTDATASETTOR,      U,                   &qorbiexportdatasettor},
    {OP_EXPORTMATRIXTOR,       U,                   &qorbiexportmatrixtor},
    {OP_IMPORTDATASETFROMR,    U,                   &qorbiimportdatasetfromr},
    {OP_IMPORTMATRIXFROMR,     U,                   &qorbiimportmatrixfromr},
    {OP_HKMATRIX,              &qorbihkmatrix,      &qorbihkmatrix},
    {OP_ISSKIPPED,             &qorbiisskipped,     &qorbiisskipped},
    {OP_PARENTNAME,            U,                   &qorbiparentname},
    {OP_LOGABSDET,             &qorbilogabsdet,     C},
    {OP_EXECUTEFILE,           &qorhdlnonum,        &qorbiexecutefile},
    {175,                      &qorhdlnonum,        C},
    {OP_LISTCREATE,            &qorbilistcreate,    &qorbilistcreate},
    {OP_LISTADDITEM,           &qorbilistadditem,   &qorbilistadditem},
    {OP_LISTSETITEM,           &qorbilistsetitem,   &qorbilistsetitem},
    {OP_LISTGETITEM,           &qorlistitemget,     &qorlistitemget},
    {OP_LISTDELETEITEM,        &qorbilistdeleteitem, &qorbilistdeleteitem},
    {OP_LISTINDEX,             U,                   &qorbilistindex},
    {OP_LISTLEN,               &qorbilistlen,       &qorbilistlen},
    {OP_LISTSETNAME,           &qorbilistsetname,   &qorbilistsetname},
    {OP_LISTDELETENAME,        &qorbilistdeletename, &qorbilistdeletename},
    {OP_LISTGETNAME,           &qorlistnameget,     &qorlistnameget},
    {OP_LISTINSERTITEM,        &qorbilistinsertitem, &qorbilistinsertitem},
    {OP_LISTSETSUBITEM,        &qorlistitemset,     &qorlistitemset},
    {OP_LISTGETSUBITEM,        &qorlistitemget,     &qorlistitemget},
    {OP_LISTGETALLNAMES,       &qorlistnameget,     &qorlistnameget},
    {OP_LISTNEW,               &qoroplistnew,       &qoroplistnew},
    {OP_LISTITEM,              &qorlistitemget,     &qorlistitemget},
    {OP_LISTITEMSET,           &qorlistitemset,     &qorlistitemset},
    {OP_TABLECREATE,           &qorbitablecreate,   &qorbitablecreate},
    {OP_TABLECREATEFROMDS,     U,                   &qorbitablecreatefromds},
    {OP_TABLEGETVARFORMAT,     &qortablevarattrget, &qortablevarattrget},
    {OP_TABLEGETVARINFORMAT,   &qortablevarattrget, &qortablevarattrget},
    {OP_TABLEADDVAR,           &qorbitableaddvar,   &qorbitableaddvar},
    {OP_TABLEGETVARDATA,       &qorbitablegetvardata, &qorbitablegetvardata},
    {OP_TABLEGETVARLABEL,      &qortablevarattrget, &qortablevarattrget},
    {OP_TABLESETVARLABEL,      &qortablevarattrset, &qortablevarattrset},
    {OP_TABLEGETVARNAME,       &qorbitablegetvarname, &qorbitablegetvarname},
    {OP_TABLERENAMEVAR,        &qortablevarattrset, &qortablevarattrset},
    {OP_TABLEGETVARINDEX,      &qorbitablegetvarindex, &qorbitablegetvarindex},
    {OP_TABLEGETVARTYPE,       &qortablevartype,    &qortablevartype},
    {OP_TABLEISEXISTINGVAR,    &qorbitableisexistingvar, &qorbitableisexistingvar},
    {OP_TABLEISVARNUMERIC,     &qortablevartype,    &qortablevartype},
    {OP_TABLESETVARFORMAT,     &qortablevarattrset, &qortablevarattrset},
    {OP_TABLESETVARINFORMAT,   &qortablevarattrset, &qortablevarattrset},
    {OP_TABLEWRITETODATASET,   &qorbitablewritetodataset, &qorbitablewritetodataset},
    {OP_TABLEPRINT,            &qorbitableprint,    &qorbitableprint},
    {OP_EXPORTTABLETOR,        U,                   &qorbiexporttabletor},
    {OP_IMPORTTABLEFROMR,      U,                   &qorbiimporttablefromr},
    {OP_TABLESORT,             &qorbitablesort,     &qorbitablesort},
    {OP_MODULESTACK,           &qorbimodulestack,   &qorbimodulestack},
};

// Rows are in ascending code order, each code once.
constexpr bool rowsOrdered() {
  for (size_t i = 1; i < std::size(kDispatch); ++i) {
    // The test is <= rather than <, so that a repeated code fails as well as a falling one:
    // neighbours 24, 24 and neighbours 24, 23 both give false. Comparing neighbours is enough,
    // because a strictly rising list cannot repeat a code further on.
    if (kDispatch[i].code <= kDispatch[i - 1].code) return false;
  }
  // Once the order is proved, the two ends bound the whole list: a first code of 0 rules out
  // negative codes, and a last code below OP_CODE_COUNT rules out larger ones. buildTables depends
  // on this when it uses r.code as an index.
  return kDispatch[0].code == 0 && kDispatch[std::size(kDispatch) - 1].code < OP_CODE_COUNT;
}
// Without this check a second row for a code would silently replace the first one, since the later
// write to a slot wins in buildTables.
static_assert(rowsOrdered(), "dispatch rows must be in ascending code order, each code once");

// Two parallel arrays with the operation code as index, so that finding a handler takes one array
// access and no search through the rows.
struct Tables {
  std::array<QorHandler*, OP_CODE_COUNT> num;
  std::array<QorHandler*, OP_CODE_COUNT> chr;
};

constexpr Tables buildTables() {
  // The braces set the slots to null for a moment. They are required before C++20, where a
  // constexpr function may not define an uninitialized variable.
  Tables t{};
  // The defaults go in before the rows; in the reverse order they would wipe out the handlers.
  // After this pass no slot is null, so a caller can call what it finds without a test. OP_DET
  // starts as U and C; its row then puts qorbidet in the numeric slot and C again in the other.
  for (int c = 0; c < OP_CODE_COUNT; ++c) {
    t.num[c] = U;
    // Code 0 differs from other codes here: its character slot is U, so it answers RC_NOHANDLER
    // for either kind of argument. The OP_NONE row, which rowsOrdered holds at code 0, writes the
    // same two values again, so the two places must agree.
    t.chr[c] = c == 0 ? U : C;
  }
  for (const DispatchRow& r : kDispatch) {
    t.num[r.code] = r.num;
    t.chr[r.code] = r.chr;
  }
  return t;
}

// Being constexpr, the tables are complete before the program runs. qordispatchhandler can
// therefore answer without a CoreState and before qordispatchinit was called.
constexpr Tables kTables = buildTables();

// The kernel table's rows, in ElemKernelRow order.
constexpr QorElemKernel* kKernels[ELEM_KERNEL_COUNT] = {
    &qorelemabs, &qorelemexp, &qorelemlog, &qorelemint, &qorelemsqrt, &qorelemuni, &qorelemnor,
};

// Takes a block for one T from the step's pool. No constructor runs, so the caller must write the
// fields before it reads them, and T has to be a type for which plain memory is enough. A caller
// gets no null to test for: a refused request ends the step here.
template <typename T>
T* poolBlock() {
  // HK_POOL_STEP ties the block to the step, which is why no code here gives it back.
  auto* p = static_cast<T*>(hkPoolAlloc(zhostblock->pool, sizeof(T), HK_POOL_STEP));
  if (p == nullptr) {
    hkMessage(178, 1, static_cast<int64_t>(sizeof(T)));
    hkAbort(HK_END_ERROR, 0);
  }
  return p;
}

}  // namespace

// Reads the constants, not the copies that hang on the CoreState. A change made to a slot of the
// step's tables would not show in the answer.
QorHandler* qordispatchhandler(int32_t code, bool numeric) {
  // An out-of-range code gets U for both kinds of argument, whereas a code in range without a row
  // gets C for character arguments. So -1 with numeric false gives qorhdlunknown. The check also
  // keeps the index inside the arrays.
  if (code < 0 || code >= OP_CODE_COUNT) return U;
  return numeric ? kTables.num[code] : kTables.chr[code];
}

// Meant to run once per step: a second call would take three new blocks and replace the pointers,
// leaving the earlier tables in the pool.
void qordispatchinit(CoreState* cs) {
  qoroffloadinit(cs);
  // The three blocks are obtained before the copying starts, and poolBlock does not come back
  // without one, so the loops below write without testing the pointers.
  cs->numTable = poolBlock<DispatchTable>();
  cs->charTable = poolBlock<DispatchTable>();
  cs->kernels = poolBlock<ElemKernelTable>();
  // Copies the constants into the step's own tables slot by slot. DispatchTable::slot must hold at
  // least OP_CODE_COUNT entries, because this loop takes its bound from that constant and not from
  // the array.
  for (int c = 0; c < OP_CODE_COUNT; ++c) {
    cs->numTable->slot[c] = kTables.num[c];
    cs->charTable->slot[c] = kTables.chr[c];
  }
  // Pool memory is not initialized by poolBlock, so the whole entry array is cleared first. Should
  // it be longer than ELEM_KERNEL_COUNT, the entries past the kernels stay null instead of holding
  // leftover bits.
  for (QorElemKernel*& e : cs->kernels->entry) e = nullptr;
  // The position in kKernels is the row number, so two kernels swapped there would make each
  // function compute the other's values. The compiler rejects too many initializers but fills
  // missing ones with null, so a larger ELEM_KERNEL_COUNT needs its kernel added at the same time.
  for (int k = 0; k < ELEM_KERNEL_COUNT; ++k) cs->kernels->entry[k] = kKernels[k];
}
