// The data set module's vector while its statements are not built: every
// statement and builtin answers that it is not available, and the statement
// stops with its message issued; loading and closing do nothing.
#include "dataset/dsvector_pending.h"

#include "host/hkcall.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "protocol/servicevector.h"

namespace {

// Answers calls made through the data set vector with message 179,10 instead of doing the work.
// Registration hands the host a table whose five statement slots share one handler, so the
// record's kind, not the slot, picks the wording. Statements and SHOW issue the message first and
// then set the status through the core vector, while the builtin reports by its return code alone.
// The table has static storage, so the registered pointer outlives the registering call.
constexpr int16_t kStatusIssued = RC_HOSTERR;

struct StatementName {
  uint8_t kind;
  const char* text;
};
constexpr StatementName kStatementNames[] = {
    {STMT_SETIN, "The SETIN statement"},     {STMT_SETOUT, "The SETOUT statement"},
    {STMT_CLOSE, "The CLOSE statement"},     {STMT_USE, "The USE statement"},
    {STMT_EDIT, "The EDIT statement"},       {STMT_CREATE, "The CREATE statement"},
    {STMT_READ, "The READ statement"},       {STMT_APPEND, "The APPEND statement"},
    {STMT_REPLACE, "The REPLACE statement"}, {STMT_FIND, "The FIND statement"},
    {STMT_LIST, "The LIST statement"},       {STMT_DELETE, "The DELETE statement"},
    {STMT_SORT, "The SORT statement"},       {STMT_INDEX, "The INDEX statement"},
    {STMT_PURGE, "The PURGE statement"},     {STMT_SAVE, "The SAVE statement"},
    {STMT_SUMMARY, "The SUMMARY statement"},
};

// Searches the table in order; a kind without a row gets the general phrase, so the result is
// never null.
const char* statementName(uint8_t kind) {
  for (const StatementName& n : kStatementNames) {
    if (n.kind == kind) return n.text;
  }
  return "This data set statement";
}

void failed() { hkCall<QorMsgSetFn>(HK_VEC_CORE, svcslot(CSV_MSGSET), kStatusIssued); }

int32_t unreg() { return hkVectorUnregister(SVCID_DATASET); }
void closeAll() {}
int32_t statement(StmtRec* s) {
  // A null record is looked up as kind 0 rather than dereferenced.
  hkMessage(179, 10, statementName(s != nullptr ? s->kind : 0));
  failed();
  return 1;
}
int32_t builtin(OpRec* op) {
  char text[64] = "The builtin ";
  size_t n = sizeof "The builtin " - 1;
  // The name ends at its first blank or at the field's full size. The prefix takes 12 of the 64
  // bytes, which leaves 51 for the name and one for the terminator. A null record leaves the
  // prefix alone.
  for (size_t i = 0; op != nullptr && i < sizeof op->name && op->name[i] != ' '; ++i) text[n++] = op->name[i];
  text[n] = '\0';
  hkMessage(179, 10, static_cast<const char*>(text));
  return RC_MSGISSUED;
}
void show() {
  hkMessage(179, 10, "SHOW CONTENTS");
  failed();
}
void whereMaps() {}

DsStatementVector vector = {
    {}, &unreg, &closeAll, &statement, &statement, &statement, &statement, &statement, &builtin, &show,
    &whereMaps,
};

}  // namespace

int32_t qordsvectorpending() { return hkVectorRegister(SVCID_DATASET, &vector, zmoduletoken); }
