// The R session of the step, the KRBX exchange files and the R exchange
// builtins.
//
// A step has at most one R session, started on first use (qorrensure) and
// ended by the termination callback (qorrshutdown). R's ordinary output
// goes into the procedure output inside an "R OUTPUT" box; its warnings and
// errors go to the log as numbered lines that begin "R: " (under OK= an
// error is a note), and an error sets rError (CoreState::submitWord),
// which every submitter clears before it submits and tests after.
#pragma once

#include <cstdint>

#include "host/hkrbridge.h"
#include "support/exchange/zkrbx.h"

struct CoreState;
struct HkHeap;
struct ValueDesc;
struct OpRec;

// The R session record, allocated from its own heap.
struct RSession {
  HkExtension* intrExtension;
  HkExtension* ioeExtension;
  HkRInterface* rInterface;
  uint32_t rEncoding;
  uint32_t sessionEncoding;
  uint32_t sessionBlank;
  uint32_t rBlank;
  HkEntryObject* rEncoder;        // UTF-16 to R's encoding
  HkEntryObject* rDecoder;        // R's encoding to UTF-16
  HkEntryObject* sessionDecoder;  // the host session's own decoder
  HkEntryObject* sessionEncoder;  // UTF-16 to the session encoding
  HkEntryObject* rToSession;      // null when no conversion is needed
  HkEntryObject* sessionToR;
  HkEndEvent* endEvent;
  void* waitObject;
  HkHeap* heap;
  uint32_t interrupted;
  char16_t* workDir;
  uint64_t workDirLength;
};

// ---- Session (r_session.cpp) ------------------------------------------------

// Starts the session: 0 when it runs; 1 when memory or hkioe could not be
// had; 1000 when R cannot be used (after its message). A failed start may
// leave a half-built record in rSession; callers dismantle it.
int32_t qorrstart(CoreState* cs);
// Starts the session when none runs; on failure the host events go to the
// log and the half-built record is dismantled. 0 or the start's result.
int32_t qorrensure(CoreState* cs);
// Ends the session and releases everything of it.
void qorrshutdown(CoreState* cs);
// Closes the "R OUTPUT" box.
void qorrattrreset();
// The output sink of the R interface.
void qorroutput(const HkRText* text, int32_t kind);
// Submits lines to R with the exchange builtins' protocol: rError cleared
// first; 0, or nonzero when the submission failed or R reported an error.
// A dead R is reported (179,700) and the session dismantled.
int32_t qorrsubmit(CoreState* cs, const HkRText* lines, int64_t count, int32_t* status);
// Dismantles the session when a submission found R dead.
void qorrsettle(CoreState* cs);
// Runs the lines of an R block (UTF-16 text; each line a start and a
// length) with rError cleared first: the status of the submission. With
// `ok` (the block has OK=) R's errors are written as notes.
struct SubmitLine;
int32_t qorrrunlines(CoreState* cs, const char16_t* text, const SubmitLine* lines, int32_t count, void* events,
                     bool ok);
// The attention handler's signals: pause R on BREAK, let it go on after.
void qorrattnpause(CoreState* cs);
void qorrattnresume(CoreState* cs);

// The host encoding id of a Windows code page given as decimal UTF-16
// text: the first row of the encoding table that carries it; -1 for none.
int32_t qorrcodepageid(const char16_t* text, int64_t units);

// ---- KRBX files (krbx_file.cpp, krbx_write.cpp, krbx_read.cpp) -----------

// The block writer's description of one variable.
struct KrbxVarRec {
  const char* name;  // in R's encoding
  int64_t nameLength;
  const char* data;  // the first byte of the first row
  int64_t elementLength;
  uint32_t isNumeric;
  int64_t offset;
  int64_t count;
  int64_t stride;
  uint32_t kind;  // 0, 3, 4 or 5
  double shift;
  HkHeap* fileHeap;
  char* buffer;
  int64_t bufferSize;
  uint32_t sessionEncodingId;
  uint32_t rEncodingId;
  HkEntryObject* sessionDecoder;
  HkEntryObject* rEncoder;
  HkIoeFile* file;
  uint32_t varNumber;
};

// Writes one variable block; 0 or the failing status (after its message).
int32_t qorkrbxwritevar(KrbxVarRec* v);
// Writes the blocks of n numeric variables (kinds 0, 4 and 5) of one count,
// one after another from file offset `at`, as qorkrbxwritevar would for
// each in turn: band by band of rows, so that rows of many variables are
// read once (buffers and file heap of vars[0]). 0, KRBX_NOT_BANDED when
// the heap has no room for a band (nothing was written), or the failing
// status (after its message). The next sequential write follows the last
// band written, which ends the last block.
int32_t qorkrbxwritenumbers(KrbxVarRec* vars, int32_t n, int64_t at);
// The same for the columns of a matrix block: their values only, one
// column after another from file offset `at`.
int32_t qorkrbxwritematrix(KrbxVarRec* vars, int32_t n, int64_t at);
constexpr int32_t KRBX_NOT_BANDED = 1;
// Writes n variable blocks in order at the file's position: runs of numeric
// variables band by band of rows where the heap has room for it, the
// others one by one with the buffer of *buffer and *bufferSize, which is
// handed on from one to the next and back to the caller. 0 or the first
// failing status (after its message).
int32_t qorkrbxwriteblocks(KrbxVarRec* vars, int32_t n, char** buffer, int64_t* bufferSize);
// A free file name in the WORK directory: 0, 1 or 1000.
int32_t qorkrbxtempname(HkExtension* ioe, char16_t** name, int64_t* length, const RSession* rs);
// Escapes text for an R string literal ("\\", "\"", new lines and other
// control characters); the copy comes from the heap, or the text itself
// when nothing needs escaping. False when the heap refuses.
bool qorkrbxescape(HkHeap* heap, const char16_t* text, int64_t length, const char16_t** out, int64_t* outLength);
// The valid R name rule (1 to 256 bytes).
bool qorrnamevalid(const char* name, int64_t length);

// ---- Exchange (r_exchange.cpp) ----------------------------------------------

// Runs an R expression and reads its value: mode 1 replaces the target
// with a matrix. The result is an RC_ code.
int32_t qorrimport(ValueDesc* target, ValueDesc* expression, int32_t mode);

// ---- Data sets (r_datasets.cpp) ---------------------------------------------

// A data set read for export: one row per observation, the kept variables
// in slots of their length rounded up to 8, and their block records.
struct DsExportRead {
  char* rows;
  KrbxVarRec* vars;
  int32_t kept;
  int64_t observations;
};
// Reads the data set a character value names; its blocks come from the
// heap. 0, or a result after its message.
int32_t qorrdsexportread(const ValueDesc* name, HkHeap* temp, const RSession* rs, DsExportRead* out);
// Creates the data set a character value names from the blocks of a file
// R wrote; a failure leaves what the library held. 0 or a result.
int32_t qorrdsimportwrite(const ValueDesc* name, KrbxFile& f, HkHeap* temp, const RSession* rs);

// ---- Tables (r_tables.cpp) ---------------------------------------------------

// A table to the R object of that name: 0 or a status for qortblstatus.
struct HkTable;
int32_t qortbltor(HkTable* table, const char* name, int64_t length);
// The value of an R expression as a new table in *out: 0 or a status.
int32_t qortblfromr(const char* expression, int64_t length, HkTable** out);
