// The builtin table, the module-name table and the keyword argument names.
#include "core/link/builtin_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <initializer_list>
#include <string_view>

#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/opcodes.h"

namespace {

// Reached only when a row below is malformed; not constexpr, so such a row
// stops the build.
void tableRowMalformed() {}

// Copies src into a fixed field and fills what is left with blanks, all during constant
// evaluation. "ABS" in a 32-byte field gives three letters and 29 blanks. No NUL is added, so a
// padded name has to be read by its width, and two names are equal exactly when all bytes of the
// field are equal.
constexpr void padName(char* dst, size_t width, std::string_view src) {
  // A name exactly as long as the field is accepted and leaves no blank. One byte more calls a
  // function that cannot run during constant evaluation, so the row fails to compile; the loop
  // below would otherwise cut the name silently.
  if (src.size() > width) tableRowMalformed();
  for (size_t i = 0; i < width; ++i) dst[i] = i < src.size() ? src[i] : ' ';
}

// One builtin row, in the order the rows are listed: name, code (an OP_ code
// or a module below), argument counts, flags, keyword block, offload rule.
constexpr BuiltinEntry B(std::string_view name, int16_t code, int minArgs, int maxArgs,
                         uint32_t flags, int32_t kwBlock, int32_t offloadRule = 0) {
  BuiltinEntry e{};
  // sizeof gives the field's own width, which qorbuiltinfind and nameLess take to be 32 bytes;
  // changing the size of the name means changing both.
  padName(e.name, sizeof e.name, name);
  e.offloadRule = offloadRule;
  // The sign of the code divides the rows: qorbuiltinmodule treats zero and above as having no
  // module and a negative code as naming one. An OP_ code used in a row therefore has to be
  // nonnegative.
  e.code = code;
  // Rows give the counts as plain ints and the cast keeps the low eight bits, so a count must lie
  // in 0..255; the highest one listed is 15. The two counts are stored as they come, and it is up
  // to the row to keep the first no larger than the second.
  e.minArgs = static_cast<uint8_t>(minArgs);
  e.maxArgs = static_cast<uint8_t>(maxArgs);
  e.flags = flags;
  // Both 0 and negative values mean that there is no keyword block, since qorargkeyword accepts
  // blocks from 1 up. The other values are positions in ArgNameTable: SORT passes 78 and so gets
  // MATRIX, BY and DESCEND.
  e.kwBlock = kwBlock;
  return e;
}

// Builds a module name that can be read two ways: as a field of eight blank-padded bytes or as a C
// string. VYXQLP becomes six letters, two blanks and a NUL, so the C string keeps its trailing
// blanks and has length 8.
constexpr ModuleNameEntry M(std::string_view name) {
  ModuleNameEntry e{};
  padName(e.name, 8, name);
  e.name[8] = '\0';
  return e;
}

// A position without a keyword.
constexpr std::string_view NOKW = "";

// Lists the keywords of a call by argument position: the first name belongs to argument 1, the
// second to argument 2. Each is written as eight bytes, blank padded, so a name here has at most
// eight letters, as COLHEADE has. No terminator is written after a name.
constexpr ArgNameBlock K(std::initializer_list<std::string_view> names) {
  ArgNameBlock b{};
  // Tested before the loop so that k cannot run past the last position of the block. The longest
  // lists, those of blocks 63 and 80, have 15 names, so ARG_NAMES_PER_BLOCK cannot go below 15.
  if (names.size() > ARG_NAMES_PER_BLOCK) tableRowMalformed();
  size_t k = 0;
  // k advances in step with the names, so a position that has no keyword must still be listed with
  // NOKW; leaving it out would move the later names one argument forward. In block 84 two such
  // positions put PROBS at argument 3.
  for (std::string_view n : names) padName(b.names[k++], 8, n);
  return b;  // later positions stay all NUL
}

// Codes of the builtins that live in function modules: module row -(code + 1).
enum ModuleCode : int16_t {
  // Each value is tied to a place in ModuleNameTable, so the two lists have to be kept in the same
  // order: VYXQROOT is -3 and gives row -(-3 + 1) = 2, the third name there. Numbering starts at
  // -1 because 0 is already OP_NONE.
  VYXQEIG = -1,
  VYXQSVD = -2,
  VYXQROOT = -3,
  VYXQORP = -4,
  VYXQOPS = -5,
  VYXQDES = -6,
  VYXQGS = -7,
  VYXQECH = -8,
  VYXQSET = -9,
  VYXQGRAF = -10,
  VYXQIPF = -11,
  VYXQPGRF = -12,
  VYXQFFT = -13,
  VYXQBTRA = -14,
  VYXQCOVL = -15,
  VYXQHANK = -16,
  VYXQPROD = -17,
  VYXQRATI = -18,
  VYXQTOEP = -19,
  VYXQTIME = -20,
  VYXQLP = -21,
  VYXQLCP = -22,
  // No builtin row carries this code, but its number still has to be taken: it stands for row 22,
  // and if that row were removed from the names, code -24 would find VYXQAPPL instead of VYXQCVEX.
  // VYXQNTN and VYXQMBC hold their places in the same way.
  VYXQPARS = -23,
  VYXQCVEX = -24,
  VYXQAPPL = -25,
  VYXQNTN = -26,
  VYXQSPLN = -27,
  VYXQQUAD = -28,
  VYXQODE = -29,
  VYXQJRT = -30,
  VYXQMAXQ = -31,
  VYXQNLP = -32,
  VYXQSEQ = -33,
  VYXQTIMS = -34,
  VYXQKALF = -35,
  VYXQLAV = -36,
  VYXQFIN = -37,
  VYXQLMTS = -38,
  VYXQTIMV = -39,
  VYXQWAVE = -40,
  VYXQEVC = -41,
  VYXQRAND = -42,
  VYXQITR = -43,
  VYXQHAD = -44,
  VYXQBSP = -45,
  VYXQDESC = -46,
  VYXQMBC = -47,
  VYXQDIST = -48,
  VYXQFROT = -49,
  VYXQMFUN = -50,
  VYXQDFIL = -51,
  // The last code gives row 51, the end of a table of 52 names. A further module takes -53 and
  // needs both its name appended to ModuleNameTable and MODULE_NAME_COUNT raised; without the
  // higher count, qorbuiltinmodule would return null for its builtins.
  VYXQKPCA = -52,
};

}  // namespace

// A name is reached by its row number and is not searched for. The compiler checks how many rows
// there are but not their order, so two exchanged names would still build and give builtins the
// wrong module: with the first two exchanged, SVD, whose code is -2, would get VYXQEIG.
constexpr ModuleNameEntry ModuleNameTable[MODULE_NAME_COUNT] = {
    M("VYXQEIG"),  // -1
    M("VYXQSVD"),  // -2
    M("VYXQROOT"),  // -3
    M("VYXQORP"),  // -4
    M("VYXQOPS"),  // -5
    M("VYXQDES"),  // -6
    M("VYXQGS"),  // -7
    M("VYXQECH"),  // -8
    M("VYXQSET"),  // -9
    M("VYXQGRAF"),  // -10
    M("VYXQIPF"),  // -11
    M("VYXQPGRF"),  // -12
    M("VYXQFFT"),  // -13
    M("VYXQBTRA"),  // -14
    M("VYXQCOVL"),  // -15
    M("VYXQHANK"),  // -16
    M("VYXQPROD"),  // -17
    M("VYXQRATI"),  // -18
    M("VYXQTOEP"),  // -19
    M("VYXQTIME"),  // -20
    M("VYXQLP"),  // -21
    M("VYXQLCP"),  // -22
    M("VYXQPARS"),  // -23
    M("VYXQCVEX"),  // -24
    M("VYXQAPPL"),  // -25
    M("VYXQNTN"),  // -26
    M("VYXQSPLN"),  // -27
    M("VYXQQUAD"),  // -28
    M("VYXQODE"),  // -29
    M("VYXQJRT"),  // -30
    M("VYXQMAXQ"),  // -31
    M("VYXQNLP"),  // -32
    M("VYXQSEQ"),  // -33
    M("VYXQTIMS"),  // -34
    M("VYXQKALF"),  // -35
    M("VYXQLAV"),  // -36
    M("VYXQFIN"),  // -37
    M("VYXQLMTS"),  // -38
    M("VYXQTIMV"),  // -39
    M("VYXQWAVE"),  // -40
    M("VYXQEVC"),  // -41
    M("VYXQRAND"),  // -42
    M("VYXQITR"),  // -43
    M("VYXQHAD"),  // -44
    M("VYXQBSP"),  // -45
    M("VYXQDESC"),  // -46
    M("VYXQMBC"),  // -47
    M("VYXQDIST"),  // -48
    M("VYXQFROT"),  // -49
    M("VYXQMFUN"),  // -50
    M("VYXQDFIL"),  // -51
    M("VYXQKPCA"),  // -52
};

namespace {

// The builtins with an operation code of their own (0: no operation).
constexpr BuiltinEntry kInternalRows[] = {
    B("**", OP_NONE, 2, 2, 0x01, 0),
    B("ABS", OP_ABS, 1, 1, 0x01, 0),
    B("ALL", OP_ALL, 1, 1, 0x01, 0),
    B("ALLCOMB", OP_ALLCOMB, 2, 3, 0x21, 0),
    B("ALLPERM", OP_ALLPERM, 1, 2, 0x21, 0),
    B("ANY", OP_ANY, 1, 1, 0x01, 0),
    B("BRANKS", OP_BRANKS, 1, 1, 0x01, 0),
    B("BYTE", OP_BYTE, 1, 1, 0x01, 0),
    B("CHANGE", OP_CHANGE, 3, 4, 0x40, 2),
    B("CHAR", OP_CHAR, 1, 3, 0x01, 0),
    B("CHOOSE", OP_CHOOSE, 3, 3, 0x01, 0),
    B("CONCAT", OP_CONCAT, 1, 15, 0x01, 0),
    B("CONTENTS", OP_CONTENTS, 0, 2, 0x01, 0),
    B("CONVMOD", OP_CONVMOD, 0, 2, 0x01, 0),
    B("CSHAPE", OP_CSHAPE, 4, 5, 0x01, 0),
    B("CUPROD", OP_CUPROD, 1, 1, 0x01, 0),
    B("CUSUM", OP_CUSUM, 1, 1, 0x01, 0),
    B("DATASETS", OP_DATASETS, 0, 1, 0x01, 0),
    B("DELETE", OP_DELETE, 1, 2, 0x60, 3),
    B("DET", OP_DET, 1, 1, 0x01, 0),
    B("DIAG", OP_DIAG, 1, 1, 0x01, 0),
    B("DIF", OP_DIF, 1, 3, 0x01, 0),
    B("DIMENSION", OP_DIMENSION, 1, 1, 0x11, 0),
    B("DO", OP_DO, 3, 3, 0x01, 0),
    B("EXECUTE", OP_EXECUTE, 0, 15, 0x40, -1),
    B("EXECUTEFILE", OP_EXECUTEFILE, 1, 2, 0x40, -1),
    B("EXP", OP_EXP, 1, 1, 0x01, 0),
    B("EXPORTDATASETTOR", OP_EXPORTDATASETTOR, 2, 2, 0x40, -1),
    B("EXPORTMATRIXTOR", OP_EXPORTMATRIXTOR, 2, 2, 0x40, -1),
    B("EXPORTTABLETOR", OP_EXPORTTABLETOR, 2, 2, 0x40, -1),
    B("GEOMEAN", OP_GEOMEAN, 1, 1, 0x01, 0),
    B("GSELECT", OP_GSELECT, 1, 1, 0x00, 0),
    B("HARMEAN", OP_HARMEAN, 1, 1, 0x01, 0),
    B("HKMATRIX__", OP_HKMATRIX, 6, 15, 0x50, -1),
    B("I", OP_I, 1, 1, 0x01, 0),
    B("IMPORTDATASETFROMR", OP_IMPORTDATASETFROMR, 2, 2, 0x40, -1),
    B("IMPORTMATRIXFROMR", OP_IMPORTMATRIXFROMR, 2, 2, 0x40, -1),
    B("IMPORTTABLEFROMR", OP_IMPORTTABLEFROMR, 1, 1, 0x01, 0),
    B("INSERT", OP_INSERT, 3, 4, 0x01, 0),
    B("INT", OP_INT, 1, 1, 0x01, 0),
    B("INV", OP_INV, 1, 1, 0x01, 0),
    B("ISSKIPPED", OP_ISSKIPPED, 1, 1, 0x01, 0),
    B("J", OP_J, 1, 3, 0x01, 0, 11),
    B("LAG", OP_LAG, 1, 3, 0x01, 0),
    B("LENGTH", OP_LENGTH, 1, 1, 0x01, 0),
    B("LISTADDITEM", OP_LISTADDITEM, 2, 3, 0x60, -1),
    B("LISTCREATE", OP_LISTCREATE, 0, 2, 0x21, 0),
    B("LISTDELETEITEM", OP_LISTDELETEITEM, 2, 2, 0x40, -1),
    B("LISTDELETENAME", OP_LISTDELETENAME, 2, 2, 0x40, -1),
    B("LISTGETALLNAMES", OP_LISTGETALLNAMES, 1, 1, 0x01, 0),
    B("LISTGETITEM", OP_LISTGETITEM, 2, 3, 0x21, 0),
    B("LISTGETNAME", OP_LISTGETNAME, 1, 2, 0x01, 0),
    B("LISTGETSUBITEM", OP_LISTGETSUBITEM, 2, 3, 0x21, 0),
    B("LISTINDEX", OP_LISTINDEX, 2, 2, 0x01, 0),
    B("LISTINSERTITEM", OP_LISTINSERTITEM, 3, 4, 0x60, -1),
    B("LISTLEN", OP_LISTLEN, 1, 1, 0x01, 0),
    B("LISTSETITEM", OP_LISTSETITEM, 3, 4, 0x60, -1),
    B("LISTSETNAME", OP_LISTSETNAME, 3, 3, 0x40, -1),
    B("LISTSETSUBITEM", OP_LISTSETSUBITEM, 3, 4, 0x60, -1),
    B("LOC", OP_LOC, 1, 1, 0x01, 0),
    B("LOG", OP_LOG, 1, 1, 0x01, 0),
    B("LOGABSDET", OP_LOGABSDET, 1, 1, 0x01, 0),
    B("MAX", OP_MAX, 1, 15, 0x01, 0),
    B("MIN", OP_MIN, 1, 15, 0x01, 0),
    B("MOD", OP_MOD, 2, 2, 0x01, 0),
    B("MODULESTACK", OP_MODULESTACK, 0, 0, 0x01, -1),
    B("NAME", OP_NAME, 1, 15, 0x11, 0),
    B("NCOL", OP_NCOL, 1, 1, 0x11, 0),
    B("NLENG", OP_NLENG, 1, 1, 0x11, 0),
    B("NOBS", OP_NONE, 0, 2, 0x01, 0),
    B("NORMAL", OP_NORMAL, 1, 1, 0x01, 0),
    B("NROW", OP_NROW, 1, 1, 0x11, 0),
    B("NUM", OP_NUM, 1, 1, 0x01, 0),
    B("PARENTNAME", OP_PARENTNAME, 1, 1, 0x01, 0),
    B("PROD", OP_PROD, 1, 15, 0x01, 0),
    B("PUSH", OP_PUSH, 1, 15, 0x40, -1),
    B("QUEUE", OP_QUEUE, 1, 15, 0x40, -1),
    B("RANGE", OP_RANGE, 1, 15, 0x01, 0),
    B("RANK", OP_RANK, 1, 1, 0x01, 0),
    B("REMOVE", OP_REMOVE, 2, 2, 0x11, 0),
    B("RENAME", OP_RENAME, 2, 3, 0x60, 28),
    B("REPEAT", OP_REPEAT, 2, 3, 0x01, 0),
    B("ROWCAT", OP_ROWCAT, 1, 3, 0x01, 0),
    B("ROWCATC", OP_ROWCATC, 1, 3, 0x01, 0),
    B("SHAPE", OP_SHAPE, 2, 4, 0x01, 0),
    B("SHAPECOL", OP_SHAPECOL, 2, 4, 0x01, 0),
    B("SOLVE", OP_SOLVE, 2, 2, 0x01, 0),
    B("SORT", OP_SORT, 1, 3, 0x70, 78),
    B("SORTNDX", OP_SORTNDX, 2, 4, 0x70, 79),
    B("SOUND", OP_SOUND, 1, 2, 0x40, 29),
    B("SQRSYM", OP_SQRSYM, 1, 1, 0x01, 0),
    B("SQRT", OP_SQRT, 1, 1, 0x01, 0),
    B("SQRVECH", OP_SQRVECH, 1, 1, 0x01, 0),
    B("SSQ", OP_SSQ, 1, 15, 0x01, 0),
    B("STORAGE", OP_STORAGE, 0, 0, 0x01, 0),
    B("SUBSTR", OP_SUBSTR, 2, 3, 0x01, 0),
    B("SUM", OP_SUM, 1, 15, 0x01, 0),
    B("SWEEP", OP_SWEEP, 1, 2, 0x01, 0),
    B("SYMSQR", OP_SYMSQR, 1, 1, 0x01, 0),
    B("T", OP_TRANSPOSE, 1, 1, 0x01, 0),
    B("TABLEADDVAR", OP_TABLEADDVAR, 2, 3, 0x40, 90),
    B("TABLECREATE", OP_TABLECREATE, 0, 14, 0x21, 0),
    B("TABLECREATEFROMDATASET", OP_TABLECREATEFROMDS, 1, 3, 0x01, 0),
    B("TABLEGETVARDATA", OP_TABLEGETVARDATA, 2, 3, 0x01, 0),
    B("TABLEGETVARFORMAT", OP_TABLEGETVARFORMAT, 1, 2, 0x01, 0),
    B("TABLEGETVARINDEX", OP_TABLEGETVARINDEX, 2, 2, 0x01, 0),
    B("TABLEGETVARINFORMAT", OP_TABLEGETVARINFORMAT, 1, 2, 0x01, 0),
    B("TABLEGETVARLABEL", OP_TABLEGETVARLABEL, 1, 2, 0x01, 0),
    B("TABLEGETVARNAME", OP_TABLEGETVARNAME, 1, 2, 0x01, 0),
    B("TABLEGETVARTYPE", OP_TABLEGETVARTYPE, 1, 2, 0x01, 0),
    B("TABLEISEXISTINGVAR", OP_TABLEISEXISTINGVAR, 2, 2, 0x01, 0),
    B("TABLEISVARNUMERIC", OP_TABLEISVARNUMERIC, 1, 2, 0x01, 0),
    B("TABLEPRINT", OP_TABLEPRINT, 1, 12, 0x60, 96),
    B("TABLERENAMEVAR", OP_TABLERENAMEVAR, 3, 3, 0x40, 91),
    B("TABLESETVARFORMAT", OP_TABLESETVARFORMAT, 3, 3, 0x40, 94),
    B("TABLESETVARINFORMAT", OP_TABLESETVARINFORMAT, 3, 3, 0x40, 95),
    B("TABLESETVARLABEL", OP_TABLESETVARLABEL, 3, 3, 0x40, 92),
    B("TABLESORT", OP_TABLESORT, 1, 3, 0x70, 107),
    B("TABLEWRITETODATASET", OP_TABLEWRITETODATASET, 2, 4, 0x40, 93),
    B("TDSGRAPH", OP_TDSGRAPH, 3, 15, 0x40, -1),
    B("TRACE", OP_TRACE, 1, 1, 0x01, 0),
    B("TRANSP", OP_TRANSPOSE, 1, 1, 0x01, 0),
    B("TYPE", OP_TYPE, 1, 1, 0x11, 0),
    B("UNIFORM", OP_UNIFORM, 1, 1, 0x01, 0),
    B("UNIQUEBY", OP_UNIQUEBY, 1, 3, 0x11, 0),
    B("VALSET", OP_VALSET, 2, 2, 0x40, -1),
    B("VALUE", OP_VALUE, 1, 1, 0x01, 0),
    B("VECDIAG", OP_VECDIAG, 1, 1, 0x01, 0),
    B("VECH", OP_VECH, 1, 1, 0x01, 0),
    B("XMULT", OP_XMULT, 2, 2, 0x01, 0),
};
// Fixes the length of the first list, so that adding or dropping a row is noticed at this list and
// not only in the total. With the 222 module rows it gives 130 + 222 = 352, which sortedRows
// requires to equal BUILTIN_COUNT.
static_assert(std::size(kInternalRows) == 130);

// The builtins that live in function modules, by module row.
constexpr BuiltinEntry kModuleRows[] = {
    // VYXQEIG (-1)
    B("EIGEN", VYXQEIG, 1, 2, 0x72, 51, 8),
    B("EIGVAL", VYXQEIG, 1, 1, 0x01, 0, 9),
    B("EIGVEC", VYXQEIG, 1, 1, 0x01, 0, 10),
    B("GENEIG", VYXQEIG, 2, 2, 0x42, 33),
    B("SPARSEFROMTRIPLET__", VYXQEIG, 3, 3, 0x01, 0, 61),
    B("TEIGEN", VYXQEIG, 1, 2, 0x72, 51),
    B("TEIGVAL", VYXQEIG, 1, 1, 0x01, 0),
    B("TEIGVEC", VYXQEIG, 1, 1, 0x01, 0),
    // VYXQSVD (-2)
    B("GINV", VYXQSVD, 1, 1, 0x01, 0),
    B("HOMOGEN", VYXQSVD, 1, 1, 0x01, 0),
    B("SVD", VYXQSVD, 1, 1, 0x43, 32),
    // VYXQROOT (-3)
    B("HALF", VYXQROOT, 1, 2, 0x01, 0),
    B("ROOT", VYXQROOT, 1, 2, 0x01, 0),
    // VYXQORP (-4)
    B("ORPOL", VYXQORP, 1, 3, 0x01, 0),
    // VYXQOPS (-5)
    B("OPSCAL", VYXQOPS, 2, 3, 0x01, 0),
    // VYXQDES (-6)
    B("BLOCK", VYXQDES, 1, 15, 0x11, 0),
    B("DESIGN", VYXQDES, 1, 1, 0x01, 0),
    B("DESIGNF", VYXQDES, 1, 1, 0x01, 0),
    B("HDIR", VYXQDES, 2, 2, 0x01, 0),
    // VYXQGS (-7)
    B("APPCORT", VYXQGS, 2, 3, 0x62, -1),
    B("COMPORT", VYXQGS, 1, 3, 0x65, -1),
    B("GSORTH", VYXQGS, 1, 1, 0x43, 17),
    B("LUPDT", VYXQGS, 1, 5, 0x63, 53),
    B("ORTVEC", VYXQGS, 1, 2, 0x54, 40),
    B("QR", VYXQGS, 1, 3, 0x64, 35),
    B("RDODT", VYXQGS, 1, 5, 0x64, 37),
    B("RPERM", VYXQGS, 3, 4, 0x02, 0),
    B("RUPDT", VYXQGS, 1, 5, 0x63, 36),
    B("RZLIND", VYXQGS, 1, 3, 0x63, 52),
    B("TRISOLV", VYXQGS, 3, 4, 0x21, 0),
    // VYXQECH (-8)
    B("ECHELON", VYXQECH, 1, 1, 0x01, 0),
    B("HERMITE", VYXQECH, 1, 1, 0x01, 0),
    B("INVUPDT", VYXQECH, 2, 3, 0x01, 0),
    // VYXQSET (-9)
    B("BIN", VYXQSET, 2, 3, 0x21, 0),
    B("COUNTUNIQUE", VYXQSET, 1, 2, 0x11, 0),
    B("ELEMENT", VYXQSET, 2, 2, 0x11, 0),
    B("SETDIF", VYXQSET, 2, 2, 0x11, 0),
    B("TABULATE", VYXQSET, 1, 2, 0x62, 87),
    B("UNION", VYXQSET, 1, 15, 0x11, 0),
    B("UNIQUE", VYXQSET, 1, 15, 0x11, 0),
    B("XSECT", VYXQSET, 1, 15, 0x11, 0),
    // VYXQGRAF (-10)
    B("GBLKVP", VYXQGRAF, 1, 2, 0x60, 5),
    B("GBLKVPD", VYXQGRAF, 0, 0, 0x40, -1),
    B("GCLEAR", VYXQGRAF, 0, 0, 0x40, -1),
    B("GCLOSE", VYXQGRAF, 0, 0, 0x40, -1),
    B("GDELETE", VYXQGRAF, 1, 1, 0x40, 6),
    B("GDRAW", VYXQGRAF, 2, 6, 0x60, 7),
    B("GDRAWL", VYXQGRAF, 2, 6, 0x60, 8),
    B("GGRID", VYXQGRAF, 2, 6, 0x60, 7),
    B("GINCLUDE", VYXQGRAF, 1, 1, 0x40, 6),
    B("GOPEN", VYXQGRAF, 0, 3, 0x60, 9),
    B("GPIE", VYXQGRAF, 3, 10, 0x60, 10),
    B("GPIEXY", VYXQGRAF, 2, 5, 0x62, 11),
    B("GPOINT", VYXQGRAF, 2, 7, 0x60, 12),
    B("GPOINTV5", VYXQGRAF, 2, 5, 0x60, -1),
    B("GPOLY", VYXQGRAF, 2, 8, 0x60, 13),
    B("GPORT", VYXQGRAF, 1, 1, 0x40, 14),
    B("GPORTPOP", VYXQGRAF, 0, 0, 0x40, -1),
    B("GPORTSTK", VYXQGRAF, 1, 1, 0x40, 14),
    B("GSCALE", VYXQGRAF, 2, 4, 0x61, 15),
    B("GSCRIPT", VYXQGRAF, 3, 10, 0x60, 16),
    B("GSET", VYXQGRAF, 1, 2, 0x40, -1),
    B("GSHOW", VYXQGRAF, 0, 1, 0x40, 6),
    B("GSTART", VYXQGRAF, 0, 2, 0x60, 18),
    B("GSTOP", VYXQGRAF, 0, 0, 0x40, -1),
    B("GSTRLEN", VYXQGRAF, 1, 4, 0x61, 19),
    B("GTEXT", VYXQGRAF, 3, 6, 0x60, 20),
    B("GVTEXT", VYXQGRAF, 3, 6, 0x60, 20),
    B("GWINDOW", VYXQGRAF, 1, 1, 0x40, 21),
    B("GXAXIS", VYXQGRAF, 3, 12, 0x60, 22),
    B("GXAXISV5", VYXQGRAF, 4, 8, 0x60, -1),
    B("GYAXIS", VYXQGRAF, 3, 12, 0x60, 22),
    // VYXQIPF (-11)
    B("IPF", VYXQIPF, 3, 5, 0x62, 23),
    B("MARG", VYXQIPF, 3, 3, 0x42, 26),
    // VYXQPGRF (-12)
    B("PGRAF", VYXQPGRF, 1, 5, 0x60, 27),
    // VYXQFFT (-13)
    B("FFT", VYXQFFT, 1, 1, 0x01, 0),
    B("FFTC", VYXQFFT, 1, 1, 0x01, 0),
    B("IFFT", VYXQFFT, 1, 1, 0x01, 0),
    B("IFFTC", VYXQFFT, 1, 1, 0x01, 0),
    B("TFHILBERT", VYXQFFT, 1, 1, 0x01, 0),
    B("TFPWV", VYXQFFT, 2, 7, 0x31, 0),
    B("TFSTFT", VYXQFFT, 1, 6, 0x31, 0),
    B("TFWINDOW", VYXQFFT, 1, 3, 0x11, 0),
    // VYXQBTRA (-14)
    B("BTRAN", VYXQBTRA, 3, 3, 0x01, 0),
    // VYXQCOVL (-15)
    B("COVLAG", VYXQCOVL, 2, 2, 0x01, 0),
    // VYXQHANK (-16)
    B("HANKEL", VYXQHANK, 1, 1, 0x01, 0),
    // VYXQPROD (-17)
    B("POLYROOT", VYXQPROD, 1, 2, 0x01, 0),
    B("PRODUCT", VYXQPROD, 2, 3, 0x01, 0),
    // VYXQRATI (-18)
    B("RATIO", VYXQRATI, 3, 4, 0x01, 0),
    // VYXQTOEP (-19)
    B("TOEPLITZ", VYXQTOEP, 1, 1, 0x01, 0),
    // VYXQTIME (-20)
    B("ARMACOV", VYXQTIME, 3, 3, 0x43, 0),
    B("ARMALIK", VYXQTIME, 3, 3, 0x43, 1),
    B("ARMASIM", VYXQTIME, 5, 6, 0x01, 0),
    // VYXQLP (-21)
    B("LP", VYXQLP, 2, 6, 0x63, 25),
    B("LPSOLVE", VYXQLP, 3, 8, 0x65, 88),
    B("MILPSOLVE", VYXQLP, 3, 9, 0x64, 89),
    // VYXQLCP (-22)
    B("LCP", VYXQLCP, 2, 3, 0x43, 24),
    // VYXQPARS (-23): no rows
    // VYXQCVEX (-24)
    B("CVEXHULL", VYXQCVEX, 1, 1, 0x01, 0),
    // VYXQAPPL (-25)
    B("APPLY", VYXQAPPL, 2, 15, 0x01, 0),
    // VYXQNTN (-26): no rows
    // VYXQSPLN (-27)
    B("SPLINE", VYXQSPLN, 1, 6, 0x61, 30),
    B("SPLINEC", VYXQSPLN, 1, 6, 0x63, 31),
    B("SPLINEV", VYXQSPLN, 1, 3, 0x21, -1),
    B("TPSPLINE", VYXQSPLN, 2, 3, 0x44, 65),
    B("TPSPLNEV", VYXQSPLN, 3, 3, 0x41, 66),
    // VYXQQUAD (-28)
    B("QUAD", VYXQQUAD, 2, 7, 0x71, 38),
    // VYXQODE (-29)
    B("ODE", VYXQODE, 4, 7, 0x71, 39),
    // VYXQJRT (-30)
    B("JROOT", VYXQJRT, 2, 2, 0x01, 0),
    // VYXQMAXQ (-31)
    B("MAXQFORM", VYXQMAXQ, 2, 3, 0x42, 41),
    // VYXQNLP (-32)
    B("NLPCG", VYXQNLP, 2, 8, 0x62, 43),
    B("NLPDD", VYXQNLP, 2, 8, 0x62, 43),
    B("NLPFDD", VYXQNLP, 2, 4, 0x63, 45),
    B("NLPFEA", VYXQNLP, 2, 3, 0x61, 46),
    B("NLPHQN", VYXQNLP, 3, 8, 0x62, 44),
    B("NLPLM", VYXQNLP, 3, 8, 0x62, 44),
    B("NLPNMS", VYXQNLP, 2, 8, 0x62, 42),
    B("NLPNRA", VYXQNLP, 2, 9, 0x62, 43),
    B("NLPNRR", VYXQNLP, 2, 9, 0x62, 43),
    B("NLPQN", VYXQNLP, 2, 10, 0x62, 48),
    B("NLPQUA", VYXQNLP, 2, 8, 0x62, 47),
    B("NLPTR", VYXQNLP, 2, 9, 0x62, 43),
    B("NLPVMC", VYXQNLP, 2, 10, 0x62, 48),
    // VYXQSEQ (-33)
    B("SEQ", VYXQSEQ, 1, 4, 0x71, 49),
    B("SEQSCALE", VYXQSEQ, 2, 6, 0x72, 50),
    B("SEQSHIFT", VYXQSEQ, 2, 6, 0x72, 50),
    // VYXQTIMS (-34)
    B("TSBAYSEA", VYXQTIMS, 1, 8, 0x65, 54),
    B("TSDECOMP", VYXQTIMS, 1, 10, 0x63, 55),
    B("TSMLOCAR", VYXQTIMS, 1, 5, 0x66, 56),
    B("TSMLOMAR", VYXQTIMS, 1, 5, 0x66, 56),
    B("TSMULMAR", VYXQTIMS, 1, 5, 0x64, 57),
    B("TSPEARS", VYXQTIMS, 1, 5, 0x64, 57),
    B("TSPRED", VYXQTIMS, 4, 8, 0x63, 60),
    B("TSROOT", VYXQTIMS, 3, 5, 0x61, 58),
    B("TSTVCAR", VYXQTIMS, 1, 6, 0x64, 59),
    B("TSUNIMAR", VYXQTIMS, 1, 5, 0x64, 57),
    // VYXQKALF (-35)
    B("KALCVF", VYXQKALF, 7, 9, 0x44, 61),
    B("KALCVS", VYXQKALF, 8, 10, 0x42, 62),
    B("KALDFF", VYXQKALF, 7, 11, 0x44, 63),
    B("KALDFS", VYXQKALF, 10, 12, 0x42, 64),
    B("KALSQC", VYXQKALF, 7, 9, 0x44, 61),
    B("KALSQD", VYXQKALF, 7, 11, 0x44, 63),
    // VYXQLAV (-36)
    B("LAV", VYXQLAV, 2, 4, 0x62, -1),
    // VYXQFIN (-37)
    B("CONVEXIT", VYXQFIN, 3, 3, 0x01, 0),
    B("DURATION", VYXQFIN, 3, 3, 0x01, 0),
    B("FORWARD", VYXQFIN, 2, 2, 0x01, 0),
    B("PV", VYXQFIN, 4, 4, 0x01, 0),
    B("RATES", VYXQFIN, 3, 3, 0x01, 0),
    B("SPOT", VYXQFIN, 2, 2, 0x01, 0),
    B("YIELD", VYXQFIN, 4, 4, 0x01, 0),
    // VYXQLMTS (-38)
    B("LMS", VYXQLMTS, 2, 4, 0x63, -1),
    B("LTS", VYXQLMTS, 2, 4, 0x63, -1),
    B("MAD", VYXQLMTS, 1, 2, 0x21, 0),
    B("MCD", VYXQLMTS, 2, 3, 0x63, -1),
    B("MVE", VYXQLMTS, 2, 3, 0x63, -1),
    // VYXQTIMV (-39)
    B("FARMACOV", VYXQTIMV, 0, 7, 0x61, 75),
    B("FARMAFIT", VYXQTIMV, 0, 4, 0x64, 76),
    B("FARMALIK", VYXQTIMV, 0, 8, 0x61, 74),
    B("FARMASIM", VYXQTIMV, 0, 10, 0x61, 73),
    B("FDIF", VYXQTIMV, 0, 2, 0x61, 77),
    B("UCMSIM", VYXQTIMV, 0, 14, 0x61, 80),
    B("VARMACOV", VYXQTIMV, 0, 6, 0x61, 68),
    B("VARMAFIT", VYXQTIMV, 0, 3, 0x63, 72),
    B("VARMALIK", VYXQTIMV, 0, 7, 0x61, 71),
    B("VARMASIM", VYXQTIMV, 0, 9, 0x61, 69),
    B("VNORMAL", VYXQTIMV, 0, 4, 0x61, 67),
    B("VTSROOT", VYXQTIMV, 0, 4, 0x61, 70),
    // VYXQWAVE (-40)
    B("WAVFT", VYXQWAVE, 2, 3, 0x41, -1),
    B("WAVGET", VYXQWAVE, 2, 4, 0x41, -1),
    B("WAVIFT", VYXQWAVE, 1, 3, 0x41, -1),
    B("WAVPRINT", VYXQWAVE, 2, 5, 0x40, -1),
    B("WAVTHRSH", VYXQWAVE, 2, 2, 0x40, -1),
    // VYXQEVC (-41)
    B("GAEND", VYXQEVC, 1, 1, 0x40, 97),
    B("GAGETMEM", VYXQEVC, 1, 2, 0x42, 98),
    B("GAGETVAL", VYXQEVC, 1, 2, 0x41, 99),
    B("GAINIT", VYXQEVC, 2, 4, 0x60, 100),
    B("GAREEVAL", VYXQEVC, 1, 1, 0x40, 101),
    B("GAREGEN", VYXQEVC, 1, 1, 0x40, 102),
    B("GASETCRO", VYXQEVC, 3, 4, 0x40, 103),
    B("GASETMUT", VYXQEVC, 2, 4, 0x40, 104),
    B("GASETOBJ", VYXQEVC, 2, 3, 0x40, 105),
    B("GASETSEL", VYXQEVC, 4, 4, 0x40, 106),
    B("GASETUP", VYXQEVC, 2, 3, 0x21, 0),
    // VYXQRAND (-42)
    B("RANCOMB", VYXQRAND, 2, 3, 0x01, 0),
    B("RANDGEN", VYXQRAND, 1, 5, 0x50, 81, -1),
    B("RANDSEED", VYXQRAND, 1, 3, 0x40, -1),
    B("RANPERK", VYXQRAND, 2, 3, 0x01, 0),
    B("RANPERM", VYXQRAND, 1, 2, 0x01, 0),
    B("SAMPLE", VYXQRAND, 1, 4, 0x31, 0, -1),
    // VYXQITR (-43)
    B("FULL", VYXQITR, 1, 3, 0x21, 0),
    B("ITSOLVER", VYXQITR, 3, 8, 0x63, 82),
    B("SOLVELIN", VYXQITR, 3, 3, 0x42, 83),
    B("SPARSE", VYXQITR, 1, 2, 0x01, 0),
    // VYXQHAD (-44)
    B("HADAMARD", VYXQHAD, 1, 2, 0x01, 0),
    // VYXQBSP (-45)
    B("BSPLINE", VYXQBSP, 3, 4, 0x01, 0),
    // VYXQDESC (-46)
    B("CORR", VYXQDESC, 1, 3, 0x21, 0, -1),
    B("COUNTMISS", VYXQDESC, 1, 2, 0x01, 0, -1),
    B("COUNTN", VYXQDESC, 1, 2, 0x01, 0, -1),
    B("COV", VYXQDESC, 1, 2, 0x21, 0, -1),
    B("MEAN", VYXQDESC, 1, 3, 0x31, 0, -1),
    B("QNTL", VYXQDESC, 1, 3, 0x71, 84, -1),
    B("RANKTIE", VYXQDESC, 1, 2, 0x01, 0, -1),
    B("STD", VYXQDESC, 1, 1, 0x01, 0, -1),
    B("VAR", VYXQDESC, 1, 1, 0x01, 0, -1),
    // VYXQMBC (-47): no rows
    // VYXQDIST (-48)
    B("DISTANCE", VYXQDIST, 1, 3, 0x21, 0),
    B("NORM", VYXQDIST, 1, 2, 0x21, 0),
    // VYXQFROT (-49)
    B("FROOT", VYXQFROT, 2, 3, 0x31, 0),
    // VYXQMFUN (-50)
    B("LAMBERTW", VYXQMFUN, 1, 3, 0x21, -1),
    // VYXQDFIL (-51)
    B("CCEPSTRUM", VYXQDFIL, 1, 1, 0x72, -1),
    B("DFCONV", VYXQDFIL, 2, 3, 0x01, 0),
    B("DFDESIGN", VYXQDFIL, 4, 4, 0x75, -1),
    B("DFFILT", VYXQDFIL, 3, 4, 0x01, 0),
    B("DFFREQZ", VYXQDFIL, 2, 3, 0x01, 0),
    B("DFFREQZZPK", VYXQDFIL, 3, 4, 0x01, 0),
    B("DFMEDFILT", VYXQDFIL, 2, 2, 0x01, 0),
    B("DFORDER", VYXQDFIL, 6, 6, 0x72, -1),
    B("DFSETCONVTHRESH", VYXQDFIL, 1, 1, 0x01, 0),
    B("DFSOSFILT", VYXQDFIL, 3, 4, 0x01, 0),
    B("DFSOSFREQZ", VYXQDFIL, 2, 3, 0x01, 0),
    B("DFSOSFREQZPK", VYXQDFIL, 3, 4, 0x01, 0),
    B("ICCEPSTRUM", VYXQDFIL, 1, 2, 0x01, 0),
    B("RCEPSTRUM", VYXQDFIL, 1, 1, 0x01, 0),
    // VYXQKPCA (-52)
    B("KPCASCORE", VYXQKPCA, 4, 5, 0x01, 0),
    B("KPCATRAIN", VYXQKPCA, 1, 3, 0x75, -1),
};
// A new module builtin changes this count and BUILTIN_COUNT together. The grouping by module is
// for the reader: the rows are copied and sorted by name below, and what ties a row to its module
// is its code, not the heading it stands under.
static_assert(std::size(kModuleRows) == 222);

// The order of the table, which must be the one memcmp gives in qorbuiltinfind, as a binary search
// goes astray on rows sorted by another rule. It is written as a loop because memcmp cannot run
// during constant evaluation. Blanks count too: GPORT comes before GPORTPOP, since at the sixth
// byte a blank (32) is below P (80).
constexpr bool nameLess(const BuiltinEntry& a, const BuiltinEntry& b) {
  for (int i = 0; i < 32; ++i) {
    // Plain char may be signed, which would put bytes from 128 up before the letters; memcmp
    // compares them as unsigned. The names listed now stay below 128, so the cast matters for
    // names added later.
    auto x = static_cast<unsigned char>(a.name[i]);
    auto y = static_cast<unsigned char>(b.name[i]);
    if (x != y) return x < y;
  }
  // Equal names are not less than each other in either direction. std::sort needs that of its
  // comparison, and the duplicate test in sortedRows relies on it.
  return false;
}

// Joins the two lists into one and sorts it while compiling, so the program starts with the
// finished table and needs no initialization step before the first lookup. A malformed or repeated
// row shows up as a build error, not at run time.
constexpr std::array<BuiltinEntry, BUILTIN_COUNT> sortedRows() {
  // With an equal total the two copies below fill the array exactly. Fewer rows would leave
  // entries of zero bytes, which sort ahead of all names; more rows would write past the end.
  static_assert(std::size(kInternalRows) + std::size(kModuleRows) == BUILTIN_COUNT);
  std::array<BuiltinEntry, BUILTIN_COUNT> t{};
  auto end = std::copy(std::begin(kInternalRows), std::end(kInternalRows), t.begin());
  std::copy(std::begin(kModuleRows), std::end(kModuleRows), end);
  std::sort(t.begin(), t.end(), nameLess);
  // Sorting puts equal names side by side, so comparing each row with the one before it is enough
  // to find a repeat anywhere in the two lists. If EIGEN were also an internal row, the pair would
  // fail nameLess and stop the build; without this test, which of the two a lookup returned would
  // depend on where the binary search landed.
  for (int i = 1; i < BUILTIN_COUNT; ++i)
    if (!nameLess(t[i - 1], t[i])) tableRowMalformed();  // a name given twice
  return t;
}

}  // namespace

// Sorted by the blank-padded 32-byte name, unsigned bytes.
constexpr std::array<BuiltinEntry, BUILTIN_COUNT> BuiltinTable = sortedRows();

// A block is chosen by its position, the number that rows carry as kwBlock and that the comments
// at the line ends repeat. A new block goes at the end: inserting one earlier would shift the
// later ones, and rows with higher numbers would silently take a neighbor's keywords. Blocks that
// no builtin selects hold their places for the same reason. For QR, block 35, argument 1 is Q and
// argument 4 is LINDEP.
constexpr ArgNameBlock ArgNameTable[ARG_NAME_BLOCKS] = {
    K({"AUTO", "CROSS", "CONVOL", "PHI", "THETA", "LAGS"}),  // 0: no builtin selects it
    K({"LOGLIKE", "RESID", "STD", "SERIES", "PHI", "THETA"}),  // 1: ARMALIK
    K({"MATRIX", "OLD", "NEW", "NUMCHANG"}),  // 2: CHANGE
    K({"LIBNAME", "MEMNAME"}),  // 3: DELETE
    K({"VALUES", "VECTORS", "MATRIX"}),  // 4: no builtin selects it
    K({"VIEWPORT", "INSIDE"}),  // 5: GBLKVP
    K({"SEGNAME"}),  // 6: GDELETE, GINCLUDE, GSHOW
    K({"X", "Y", "STYLE", "COLOR", "WINDOW", "VIEWPORT"}),  // 7: GDRAW, GGRID
    K({"X", "Y", "STYLE", "COLOR", "WINDOW", "VIEWPORT"}),  // 8: GDRAWL
    K({"SEGNAME", "REPLACE", "DESCRIPT"}),  // 9: GOPEN
    K({"X", "Y", "RADIUS", "ANGLE1", "ANGLE2", "COLOR", "OUTLINE", "PATTERN", "WINDOW", "VIEWPORT"}),  // 10: GPIE
    K({"X", "Y", "FRACTRAD", "ANGLES", "CENTER", "RADIUS", "WINDOW", "VIEWPORT"}),  // 11: GPIEXY
    K({"X", "Y", "SYMBOL", "COLOR", "HEIGHT", "WINDOW", "VIEWPORT"}),  // 12: GPOINT
    K({"X", "Y", "STYLE", "OCOLOR", "PATTERN", "COLOR", "WINDOW", "VIEWPORT"}),  // 13: GPOLY
    K({"XY"}),  // 14: GPORT, GPORTSTK
    K({"SCALE", "X", "NINCR", "NICENUM", "FIXEDEND"}),  // 15: GSCALE
    K({"X", "Y", "TEXT", "ANGLE", "ROTATE", "HEIGHT", "FONT", "COLOR", "WINDOW", "VIEWPORT"}),  // 16: GSCRIPT
    K({"P", "S", "L", "A"}),  // 17: GSORTH
    K({"CATALOG", "REPLACE"}),  // 18: GSTART
    K({"LENGTH", "TEXT", "HEIGHT", "FONT", "WINDOW"}),  // 19: GSTRLEN
    K({"X", "Y", "TEXT", "COLOR", "WINDOW", "VIEWPORT"}),  // 20: GTEXT, GVTEXT
    K({"XY"}),  // 21: GWINDOW
    K({"ORIGIN", "LENGTH", "NINCR", "NMINOR", "NOTICKLA", "FORMAT", "HEIGHT", "FONT", "COLOR", "FIXEDEND", "WINDOW", "VIEWPORT"}),  // 22: GXAXIS, GYAXIS
    K({"FIT", "STATUS", "DIM", "TABLE", "CONFIG", "INITAB", "MOD"}),  // 23: IPF
    K({"RC", "W", "Z", "M", "Q", "EPSILON"}),  // 24: LCP
    K({"RC", "X", "DUAL", "A", "B", "CNTL", "U", "L", "BASIS"}),  // 25: LP
    K({"LOCMAR", "MARGINAL", "DIM", "TABLE", "CONFIG"}),  // 26: MARG
    K({"XY", "ID", "XLABEL", "YLABEL", "TITLE"}),  // 27: PGRAF
    K({"LIBNAME", "MEMNAME", "NEWNAME"}),  // 28: RENAME
    K({"FREQ", "DUR"}),  // 29: SOUND
    K({"FITTED", "DATA", "SMOOTH", "DELTA", "NOUT", "TYPE", "SLOPE"}),  // 30: SPLINE
    K({"FITTED", "COEF", "ENDSLOPE", "DATA", "SMOOTH", "DELTA", "NOUT", "TYPE", "SLOPE"}),  // 31: SPLINEC
    K({"U", "S", "V", "MATRIX"}),  // 32: SVD
    K({"VALUES", "VECTORS", "H", "T"}),  // 33: GENEIG
    K({"OPTION", "VALUE"}),  // 34: no builtin selects it
    K({"Q", "R", "PIV", "LINDEP", "A", "ORD", "B"}),  // 35: QR
    K({"RUP", "BUP", "SUP", "R", "X", "B", "Y", "SSQ"}),  // 36: RUPDT
    K({"DEF", "RUP", "BUP", "SUP", "R", "X", "B", "Y", "SSQ"}),  // 37: RDODT
    K({NOKW, NOKW, NOKW, "EPS", "PEAK", "SCALE", "MSG", "CYCLES"}),  // 38: QUAD
    K({NOKW, NOKW, NOKW, NOKW, "H", "J", "EPS", "DATA"}),  // 39: ODE
    K({"W", "R", "RHO", "LINDEP", "V", "Q"}),  // 40: ORTVEC
    K({"RC", "RSS", "XPX", "XPY", "BEST"}),  // 41: MAXQFORM
    K({"RC", "XR", "FUN", "X0", "OPT", "BLC", "TC", "PAR", "PTIT", "NLC"}),  // 42: NLPNMS
    K({"RC", "XR", "FUN", "X0", "OPT", "BLC", "TC", "PAR", "PTIT", "GRD", "HES"}),  // 43: NLPCG, NLPDD, NLPNRA, NLPNRR, NLPTR
    K({"RC", "XR", "FUN", "X0", "OPT", "BLC", "TC", "PAR", "PTIT", "JAC"}),  // 44: NLPHQN, NLPLM
    K({"F", "G", "H", "FUN", "X0", "PAR", "GRD"}),  // 45: NLPFDD
    K({"XR", "X0", "BLC", "PAR"}),  // 46: NLPFEA
    K({"RC", "XR", "QUAD", "X0", "OPT", "BLC", "TC", "PAR", "PTIT", "LIN"}),  // 47: NLPQUA
    K({"RC", "XR", "FUN", "X0", "OPT", "BLC", "TC", "PAR", "PTIT", "GRD", "NLC", "JACNLC"}),  // 48: NLPQN, NLPVMC
    K({NOKW, NOKW, "TSCALE", "EPS", "DEN"}),  // 49: SEQ
    K({NOKW, NOKW, NOKW, NOKW, "IGUESS", "TSCALE", "EPS", "DEN"}),  // 50: SEQSCALE, SEQSHIFT
    K({"VALUES", "VECTORS", "MATRIX", "VECL"}),  // 51: EIGEN, TEIGEN
    K({"LINDEP", "RUP", "BUP", "R", "SING", "B"}),  // 52: RZLIND
    K({"LUP", "BUP", "SUP", "L", "X", "B", "Y", "SSQ"}),  // 53: LUPDT
    K({"TREND", "SEASON", "SERIES", "ADJUST", "ABIC", "DATA", "ORDER", "SORDER", "RIGID", "NPRED", "OPT", "CNTL", "PRINT"}),  // 54: TSBAYSEA
    K({"COMP", "EST", "AIC", "DATA", "XDATA", "ORDER", "SORDER", "NAR", "NPRED", "INIT", "OPT", "ICMP", "PRINT"}),  // 55: TSDECOMP
    K({"ARCOEF", "EV", "NAR", "AIC", "START", "FINISH", "DATA", "MAXLAG", "OPT", "MISSING", "PRINT"}),  // 56: TSMLOCAR, TSMLOMAR
    K({"ARCOEF", "EV", "NAR", "AIC", "DATA", "MAXLAG", "OPT", "MISSING", "PRINT"}),  // 57: TSMULMAR, TSPEARS, TSUNIMAR
    K({"MATOUT", "MATIN", "NAR", "NMA", "QCOEF", "PRINT"}),  // 58: TSROOT
    K({"ARCOEF", "VARIANCE", "EST", "AIC", "DATA", "NAR", "INIT", "OPT", "OUTLIER", "PRINT"}),  // 59: TSTVCAR
    K({"FORECAST", "IMPULSE", "MSE", "DATA", "COEF", "NAR", "NMA", "EV", "NPRED", "START", "CONSTANT"}),  // 60: TSPRED
    K({"PRED", "VPRED", "EST", "VEST", "DATA", "LEAD", "A", "F", "B", "H", "VAR", "Z0", "VZ0"}),  // 61: KALCVF, KALSQC
    K({"SM", "VSM", "DATA", "A", "F", "B", "H", "VAR", "PRED", "VPRED", "UN", "VUN"}),  // 62: KALCVS
    K({"PRED", "VPRED", "INITIAL", "S2", "DATA", "LEAD", "INT", "COEF", "VAR", "INTD", "COEFD", "N0", "AT", "MT", "QT"}),  // 63: KALDFF, KALSQD
    K({"SM", "VSM", "DATA", "INT", "COEF", "VAR", "BVEC", "BMAT", "INITIAL", "AT", "MT", "S2", "UN", "VUN"}),  // 64: KALDFS
    K({"FITTED", "COEFF", "ADIAG", "GCV", "X", "Y", "LAMBDA"}),  // 65: TPSPLINE
    K({"PRED", "XPRED", "X", "COEFF"}),  // 66: TPSPLNEV
    K({"SERIES", "MU", "SIGMA", "N", "SEED"}),  // 67: VNORMAL
    K({"COV", "PHI", "THETA", "SIGMA", "P", "Q", "LAG"}),  // 68: VARMACOV
    K({"SERIES", "PHI", "THETA", "MU", "SIGMA", "N", "P", "Q", "INITIAL", "SEED"}),  // 69: VARMASIM
    K({"ROOT", "PHI", "THETA", "P", "Q"}),  // 70: VTSROOT
    K({"LOGLIKE", "SERIES", "PHI", "THETA", "SIGMA", "P", "Q", "OPT"}),  // 71: VARMALIK
    K({"PHI", "THETA", "SIGMA", "SERIES", "P", "Q"}),  // 72: VARMAFIT
    K({"SERIES", "D", "PHI", "THETA", "MU", "SIGMA", "N", "P", "Q", "INITIAL", "SEED"}),  // 73: FARMASIM
    K({"LOGLIKE", "SERIES", "D", "PHI", "THETA", "SIGMA", "P", "Q", "OPT"}),  // 74: FARMALIK
    K({"COV", "D", "PHI", "THETA", "SIGMA", "P", "Q", "LAG"}),  // 75: FARMACOV
    K({"D", "PHI", "THETA", "SIGMA", "SERIES", "P", "Q", "OPT"}),  // 76: FARMAFIT
    K({"OUT", "SERIES", "D"}),  // 77: FDIF
    K({"MATRIX", "BY", "DESCEND"}),  // 78: SORT
    K({"INDEX", "MATRIX", "BY", "DESCEND"}),  // 79: SORTNDX
    K({"SERIES", "LEVEL", "SLOPE", "CYCLE1", "CYCLE2", "CYCLE3", "SEASON1", "S1DATA", "SEASON2", "S2DATA", "SEASON3", "S3DATA", "SIGMA", "N", "SEED"}),  // 80: UCMSIM
    K({"RESULT", "DISTNAME", "PARM1", "PARM2", "PARM3"}),  // 81: RANDGEN
    K({"X", "ERROR", "ITER", "METHOD", "A", "B", "PRECON", "TOL", "MAXITER", "START", "HISTORY"}),  // 82: ITSOLVER
    K({"X", "STATUS", "A", "B", "METHOD"}),  // 83: SOLVELIN
    K({NOKW, NOKW, "PROBS", "METHOD"}),  // 84: QNTL
    K({"Y", "NUMCLUS", "EMCOVMOD", "MODELOPT", "INIT", "OUTOPT", "NOISE", "SUBSET", "INVVOL", "TUNING"}),  // 85: no builtin selects it
    K({"DETAILS", "REQUEST", "NUMCLUS", "EMCOVMOD", "Y"}),  // 86: no builtin selects it
    K({"LEVELS", "FREQ", "X", "METHOD"}),  // 87: TABULATE
    K({"RC", "OBJVALUE", "X", "DUAL", "REDUCOST", "C", "A", "B", "CNTL", "ROWSENSE", "RANGE", "L", "U"}),  // 88: LPSOLVE
    K({"RC", "OBJVALUE", "X", "RELGAP", "C", "A", "B", "CNTL", "COLTYPE", "ROWSENSE", "RANGE", "L", "U"}),  // 89: MILPSOLVE
    K({"TABLE", "VARNAMES", "MATRIX"}),  // 90: TABLEADDVAR
    K({"TABLE", "VARNAMES", "NEWNAMES"}),  // 91: TABLERENAMEVAR
    K({"TABLE", "VARNAMES", "LABELS"}),  // 92: TABLESETVARLABEL
    K({"TABLE", "LIBREF", "MEMBER", "DSOPTS"}),  // 93: TABLEWRITETODATASET
    K({"TABLE", "VARNAMES", "FORMATS"}),  // 94: TABLESETVARFORMAT
    K({"TABLE", "VARNAMES", "INFORMAT"}),  // 95: TABLESETVARINFORMAT
    K({"TABLE", "VAR", "ID", "LABEL", "FIRSTOBS", "NUMOBS", "COLHEADE", "JUSTIFY", "TEMPLATE", "DYNAMIC", "COLTEMPL", "COLDYNAM"}),  // 96: TABLEPRINT
    K({"ID"}),  // 97: GAEND
    K({"MEMBERS", "VALUES", "ID", "INDEX"}),  // 98: GAGETMEM
    K({"VALUES", "ID", "INDEX"}),  // 99: GAGETVAL
    K({"ID", "POPSIZE", "BOUNDS", "MODNAME"}),  // 100: GAINIT
    K({"ID"}),  // 101: GAREEVAL
    K({"ID"}),  // 102: GAREGEN
    K({"ID", "CROSSPRO", "TYPE", "PARM"}),  // 103: GASETCRO
    K({"ID", "MUTPROB", "TYPE", "PROB"}),  // 104: GASETMUT
    K({"ID", "TYPE", "PARM"}),  // 105: GASETOBJ
    K({"ID", "ELITE", "TYPE", "PARM"}),  // 106: GASETSEL
    K({"TABLE", "BY", "DESCEND"}),  // 107: TABLESORT
};

// Every row written: a short list would leave zero rows at the end.
static_assert(ModuleNameTable[MODULE_NAME_COUNT - 1].name[0] == 'V');
// Block 107 begins with TABLE, so its first byte is set only when all 108 blocks are present. Too
// many blocks would be refused by the compiler as excess initializers. Together these fix the
// number of blocks but not their order, which has to be compared by hand with the numbers at the
// line ends.
static_assert(ArgNameTable[ARG_NAME_BLOCKS - 1].names[0][0] != '\0');

// Finds a builtin by binary search over the sorted table; 352 rows need at most nine comparisons.
// name32 must point to 32 readable bytes, in capitals and padded with blanks as padName does: a
// plain C string such as "ABS" would differ at its NUL and might be read past its end. The row
// returned belongs to the static table, so it stays valid and is not to be freed. An unknown name
// gives null.
const BuiltinEntry* qorbuiltinfind(const char* name32) {
  int low = 0;
  int high = BUILTIN_COUNT - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    int c = std::memcmp(name32, BuiltinTable[mid].name, 32);
    if (c == 0) return &BuiltinTable[mid];
    // The row just compared is left out of the next range, so the range shrinks at each step and
    // the loop ends. For a name below the first row high ends at -1, so the bounds have to be
    // signed.
    if (c < 0) high = mid - 1;
    else low = mid + 1;
  }
  return nullptr;
}

// Gives the function module in which a builtin lives. Null means that there is none to name: the
// row is null, it has a code of zero or above, or its code lies beyond the module table. Since a
// null row is accepted, the result of qorbuiltinfind can be passed on without a test. For SVD,
// code -2, the result is row 1, VYXQSVD.
const ModuleNameEntry* qorbuiltinmodule(const BuiltinEntry* row) {
  if (row == nullptr || row->code >= 0) return nullptr;
  int r = builtinmodulerow(row->code);
  // Codes are negative at this point, so the row number starts at 0 and needs an upper bound only.
  // A code of -53 would give row 52, one past the last name, and returns null.
  return r < MODULE_NAME_COUNT ? &ModuleNameTable[r] : nullptr;
}

// Looks up the keyword of argument k, counted from 1, in the block the row selects. Null is
// returned for a missing row, a row without a block, a number outside the block, or a position
// after the block's last name. SORT selects block 78, so k = 2 gives BY. The result points into
// the static table at eight blank-padded bytes and should be read by that length, not as a C
// string.
const char* qorargkeyword(const BuiltinEntry* row, int32_t k) {
  // The argument number comes from whoever called qorcurfncode last; a number
  // beyond the block would read into the next blocks or past the table.
  if (row == nullptr || row->kwBlock < 1 || row->kwBlock >= ARG_NAME_BLOCKS) return nullptr;
  if (k < 1 || k > ARG_NAMES_PER_BLOCK) return nullptr;
  const char* name = ArgNameTable[row->kwBlock].names[k - 1];
  // K leaves the positions after its last name as NUL bytes, and the first byte is enough to tell:
  // SORT has three names, so k = 4 finds NUL and returns null.
  return name[0] == '\0' ? nullptr : name;
}

// Gives the keyword that belongs to an operation and the current argument number. It chooses the
// builtin's name, finds its row and passes on cs->curFnCode, which in spite of its name is used
// here as the 1-based argument number. That number must have been set for this operation
// beforehand; one left over from another operation would select a different keyword or none.
const char* qorargkeywordof(const OpRec* op, const CoreState* cs) {
  if (op == nullptr || cs == nullptr) return nullptr;
  const char* name = op->name;
  // For these two codes the name is taken from the current statement's ref, and op->name is not
  // used for the lookup. Whichever is chosen goes to qorbuiltinfind unchanged, so both must have
  // the blank-padded 32-byte form.
  if (op->code == OP_HOSTFUNC || op->code == OP_MODFUNC) {
    if (cs->curStmt == nullptr) return nullptr;
    name = cs->curStmt->ref;
  }
  // A name that is no builtin gives a null row, which qorargkeyword answers with null, so no test
  // is needed between the two calls. With the name SORT and curFnCode 3, the row selects block 78
  // and the result is DESCEND.
  return qorargkeyword(qorbuiltinfind(name), cs->curFnCode);
}
