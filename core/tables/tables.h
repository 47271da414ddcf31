// Table values: a ValueDesc of type 't' holds a reference to a table object
// of the host's table extension. These routines obtain the extension's
// interface once per step, create, release, copy and query tables, turn the
// extension's statuses into handler results, and work on columns in the
// language's terms (blank-padded text in the session encoding, column
// numbers from 1).
#pragma once

#include <cstdint>

#include "host/hktable.h"

struct CoreState;
struct OpRec;
struct ValueDesc;

// ---- The object interface ---------------------------------------------------

// The table interface, loading the extension on first use in the step; null
// when it cannot be had. Every use hands the session's longest name over.
HkTableIface* qortbliface();
// A new empty table: 0, 1 when the interface cannot be had, else a status.
int32_t qortblnew(HkTable** out);
// Drops the value's reference (and clears its handle); adds one.
void qortblrelease(ValueDesc* v);
void qortbladdref(ValueDesc* v);
// Gives `to` a copy of from's table: 0, or a status.
int32_t qortblcopy(ValueDesc* to, ValueDesc* from);
HkTable* qortblhandle(const ValueDesc* v);
int32_t qortblnrow(ValueDesc* v);
int32_t qortblncol(ValueDesc* v);
// Appends copies of all columns of `source` to `to`.
int32_t qortbladdcols(HkTable* to, HkTable* source);
// A status of the table routines as a handler result (reported when it
// is the extension's or the host's).
int32_t qortblstatus(int32_t status);
// Reports a status of the extension's family: 0, 101 or -3.
int32_t qortblevent(int32_t status);

// ---- Columns (numbers from 1 as doubles; texts blank-padded) -----------------

int32_t qortblnumcols(HkTable* t, const char* names, int32_t nameLen, const double* data, int32_t rows,
                      int32_t cols);
int32_t qortblcharcols(HkTable* t, const char* names, int32_t nameLen, const char* data, int32_t elemLen,
                       int32_t rows, int32_t cols);
int32_t qortblfindcols(HkTable* t, const char* names, int32_t nameLen, int64_t count, double* out);
int32_t qortblcheckcols(HkTable* t, const char* names, int32_t nameLen, int64_t count, char* type);
int32_t qortblcheckidx(HkTable* t, const double* numbers, int64_t count, char* type);
int32_t qortblcoltypes(HkTable* t, const double* numbers, int64_t count, char* out);
int32_t qortblcolnames(HkTable* t, const double* numbers, int64_t count, char* out, int32_t* elemLen);
int32_t qortbllabelwidth(HkTable* t, const double* numbers, int64_t count, int32_t* width);
int32_t qortbllabels(HkTable* t, const double* numbers, int64_t count, int32_t elemLen, char* out);
int32_t qortblfmtwidth(HkTable* t, int32_t which, const double* numbers, int64_t count, int32_t* width);
int32_t qortblfmttexts(HkTable* t, int32_t which, const double* numbers, int64_t count, int32_t elemLen,
                       char* out);
int32_t qortblsetlabels(HkTable* t, const double* numbers, int64_t count, int32_t elemLen, const char* labels);
int32_t qortblrename(HkTable* t, const double* numbers, int64_t count, int32_t elemLen, const char* names);
int32_t qortblsetfmts(HkTable* t, int32_t which, const double* numbers, int64_t count, int32_t elemLen,
                      const char* texts);

// Session-side capacities of texts read back from a table: three bytes
// for each UTF-16 unit the table may hold.
constexpr int32_t QOR_TBL_NAME_BYTES = 96;
constexpr int32_t QOR_TBL_LABEL_BYTES = 768;
constexpr int32_t QOR_TBL_FORMAT_BYTES = 96;
constexpr int64_t QOR_TBL_NAME_UNITS = 32;
constexpr int64_t QOR_TBL_LABEL_UNITS = 256;
constexpr int64_t QOR_TBL_FORMAT_UNITS = 32;

// Text between the session encoding and UTF-16: 0, or the transcoder's status.
int32_t qortblto16(const char* text, int64_t bytes, char16_t* out, int64_t capacityBytes, int64_t* units);
int32_t qortblfrom16(const char16_t* text, int64_t units, char* out, int64_t capacity, int64_t* bytes);
// The 1-based column number x as a 0-based column when it is valid
// (finite, not missing, 1 .. column count).
bool qortblcolvalid(HkTable* t, double x, uint64_t* column);

// ---- Tables and data sets ---------------------------------------------------

// A new table from a data set (library 1 to 8 bytes, member 1 to 32, the
// option text or null with length 0): 0 and the table in *out, or a status.
int32_t qortblfromds(const char* lib, int64_t libLen, const char* mem, int64_t memLen, const char* opts,
                     int64_t optLen, HkTable** out);
// Writes a table as a new data set: 0 or a status.
int32_t qortbltodataset(HkTable* t, const char* lib, int64_t libLen, const char* mem, int64_t memLen,
                        const char* opts, int64_t optLen);

// ---- Concatenation and printing --------------------------------------------

// `||` of tables: a new table with the columns of every operand in order.
int32_t qortblconcat(OpRec* op);
// Prints a table through the output system; 0, 101, an output code or a status.
struct TablePrintOpts;
void qortblprintdefaults(TablePrintOpts* opts);
int32_t qortblprint(HkTable* t, const char* name, int32_t nameLen, const TablePrintOpts* opts);
