// Every handler that the two DispatchTables name, and the element kernels of
// the kernel table.
//
// A handler takes (the operation, the core state, the operation code) and
// returns an RC_ code (QorHandler). It reads its arguments from the operand
// slots after the results, creates its results in operand slots 1, 2, ...
// with qorresnum / qorreschar (or in place over a temporary argument,
// setting OpRec::moveArg), frees its work memory on every path and may set
// CoreState::msgNo itself, which then takes precedence over its result.
//
// Handlers that are not built yet are defined in handlers_pending.cpp,
// grouped by family; a family's author deletes its block there and defines
// the handlers in a file of the family's own. The tables themselves
// (dispatch_table.cpp) never change for that.
#pragma once

#include <cstdint>

#include "core/link/opcode_tables.h"
#include "protocol/opcodes.h"

// ---- Default handlers: operations that do not exist for an argument type ----
QorHandler qorhdlunknown;    // RC_NOHANDLER
QorHandler qorhdlnochar;     // RC_NOTNUMERIC
QorHandler qorhdlnocharmsg;  // (178,79), then RC_NOHANDLER
QorHandler qorhdlnonum;      // RC_NOTCHAR
QorHandler qorbiconvmod;     // CONVMOD: retired, (177,107)

// ---- Elementwise arithmetic and comparisons ---------------------------------
QorHandler qoropelem;        // 1-16
QorHandler qoropallany;      // 150-165: ANY and ALL over a comparison
// The same two on 1 x 1 operands, for the evaluator's scalar path: the
// element rules, counts, messages and result codes of the handlers, with
// the result in *out (qorelemscalar) or returned (qorallanyscalar).
int32_t qorelemscalar(CoreState* cs, int32_t code, double x, double y, double* out);
double qorallanyscalar(int32_t code, double x, double y);
QorHandler qoropcharcmp;     // character comparisons
QorHandler qoropcharallany;  // ANY and ALL over a character comparison

// ---- Math functions and random numbers --------------------------------------
QorHandler qorelemfunc;      // 71-77 through the kernel table

// ---- Matrix products, transpose, concatenation ------------------------------
QorHandler qoropmatmul;
QorHandler qoroptransmul;    // 24 and 87
QorHandler qoroptransp;
QorHandler qoropvcat;
QorHandler qorophcat;

// ---- Unary, range, direct product, MOVE -------------------------------------
QorHandler qoropneg;
QorHandler qoropnot;
QorHandler qoropidxrange;
QorHandler qoropkron;
QorHandler qoroprowkron;
QorHandler qoropmove;        // both tables

// ---- Subscripts -------------------------------------------------------------
QorHandler qoropsubscript;   // 26, 88, 89; both tables
QorHandler qoropsubreduce;
QorHandler qoropsubassign;   // both tables

// ---- Shape and query builtins -----------------------------------------------
QorHandler qortruthtest;     // ALL, ANY
QorHandler qorbichar;
QorHandler qorbirepeat;      // both tables
QorHandler qorbiloc;
QorHandler qordimquery;      // NCOL, NROW, NLENG, DIMENSION; both tables
QorHandler qorreshape;       // SHAPE, SHAPECOL; both tables
QorHandler qorbiname;        // both tables
QorHandler qorbitype;        // both tables
QorHandler qorbiisskipped;   // both tables

// ---- Reductions, constructors, sequences, sorting, ranks, LAG/DIF, permutations
QorHandler qorbirange;
QorHandler qorbimax;
QorHandler qorbimin;
QorHandler qorbissq;
QorHandler qorbisum;
QorHandler qorbigeomean;
QorHandler qorbiharmean;
QorHandler qorbiprod;
QorHandler qorbido;
QorHandler qorbidiag;
QorHandler qorbii;
QorHandler qorbitrace;
QorHandler qorbivecdiag;
QorHandler qorbij;           // both tables
QorHandler qorbisound;
QorHandler qorbicuprod;
QorHandler qorbichoose;      // both tables
QorHandler qorbicusum;
QorHandler qorbisymsqr;      // both tables
QorHandler qorbisqrsym;      // both tables
QorHandler qorbiremove;      // both tables
QorHandler qorbiinsert;      // both tables
QorHandler qorbibyte;
QorHandler qorbisqrvech;     // both tables
QorHandler qorbivech;        // both tables
QorHandler qorlagdif;        // LAG, DIF
QorHandler qorbiallperm;     // both tables
QorHandler qorbiallcomb;
QorHandler qorbisort;        // both tables
QorHandler qorbisortndx;     // both tables
QorHandler qorbiuniqueby;    // both tables
QorHandler qorbirank;
QorHandler qorbibranks;

// ---- Character builtins and text from values --------------------------------
QorHandler qorcharconcat;    // + and CONCAT of character values
QorHandler qoropcharvcat;
QorHandler qoropcharhcat;
QorHandler qorcharrange;
QorHandler qoropchartransp;
QorHandler qortextqueue;     // PUSH, EXECUTE, QUEUE
QorHandler qorbilength;
QorHandler qorbilocchar;
QorHandler qorcharmaxmin;
QorHandler qorbinum;
QorHandler qorrowcat;        // ROWCATC, ROWCAT
QorHandler qorbisubstr;
QorHandler qorbivalue;
QorHandler qorbivalset;
QorHandler qorbichange;
QorHandler qorbicshape;
QorHandler qorbiparentname;
QorHandler qorbiexecutefile;

// ---- Linear algebra ---------------------------------------------------------
QorHandler qoropmatpow;
QorHandler qorbidet;
QorHandler qorbiinv;
QorHandler qorbisolve;
QorHandler qorbixmult;
QorHandler qorbisweep;
QorHandler qorbilogabsdet;
QorHandler qorbihkmatrix;    // both tables

// ---- User modules and function modules --------------------------------------
QorHandler qoropuserfunc;    // both tables: stops the evaluation (RC_USERFUNC)
QorHandler qorlib;           // host function library; both tables
QorHandler qorxfcall;        // function-module call; both tables
QorHandler qorbimodulestack; // both tables

// ---- Printing, storage, packages, tables, lists, R, data sets ---------------
QorHandler qorbistorage;
QorHandler qorbitdsgraph;    // both tables
QorHandler qorbidslib;       // CONTENTS, DATASETS (and DELETE, RENAME for characters)
QorHandler qorbiexportdatasettor;
QorHandler qorbiexportmatrixtor;
QorHandler qorbiimportdatasetfromr;
QorHandler qorbiimportmatrixfromr;
QorHandler qorbilistcreate;
QorHandler qorbilistadditem;
QorHandler qorbilistsetitem;
QorHandler qorbilistdeleteitem;
QorHandler qorbilistindex;
QorHandler qorbilistlen;
QorHandler qorbilistsetname;
QorHandler qorbilistdeletename;
QorHandler qorbilistinsertitem;
QorHandler qoroplistnew;
QorHandler qorlistitemget;   // 179, 188, 191
QorHandler qorlistnameget;   // 185, 189
QorHandler qorlistitemset;   // 187, 192
QorHandler qorbitablecreate;
QorHandler qorbitablecreatefromds;
QorHandler qorbitableaddvar;
QorHandler qorbitablegetvardata;
QorHandler qorbitablegetvarname;
QorHandler qorbitablegetvarindex;
QorHandler qorbitableisexistingvar;
QorHandler qorbitablewritetodataset;
QorHandler qorbitableprint;
QorHandler qorbitablesort;
QorHandler qortablevarattrget;  // 202, 203, 210
QorHandler qortablevarattrset;  // 211, 213, 218, 219
QorHandler qortablevartype;     // 215, 217
QorHandler qorbiexporttabletor;
QorHandler qorbiimporttablefromr;

// ---- Element kernels of ABS .. NORMAL (the kernel table, by ElemKernelRow) --
QorElemKernel qorelemabs;
QorElemKernel qorelemexp;
QorElemKernel qorelemlog;
QorElemKernel qorelemint;
QorElemKernel qorelemsqrt;
QorElemKernel qorelemuni;
QorElemKernel qorelemnor;

// ---- Statement routines of MATTRIB and SUBMIT -------------------------------
struct StmtRec;
// Attaches row and column names, a label and a format to matrices; leaves
// a failure in msgNo.
void qormattrib(StmtRec* s);
// Runs a SUBMIT block; leaves the pending status in msgNo (0 success,
// 1000 or 1000 + k failure).
void qorsubmit(StmtRec* s, CoreState* cs);
// Lists the symbols of the current scope (SHOW NAMES; all = 1: ALLNAMES).
void qorshownames(int32_t all);
