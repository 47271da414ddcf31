// Tables to R and back: EXPORTTABLETOR and IMPORTTABLEFROMR, with the
// routines qortbltor and qortblfromr. The table object writes and reads
// the exchange file itself; the R statements are those of the matrix
// exchange, with the R name checked and the path and expression escaped.
// The "R OUTPUT" box is left as it is.
#include <cstring>

#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/rbridge/rbridge.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/tables/tables.h"
#include "host/hkevents.h"
#include "host/hkinstance.h"
#include "host/hksupervisor.h"
#include "host/hktable.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "protocol/value.h"

namespace {

constexpr int32_t kIssued = 1000;
// Counted in session bytes before decoding: 256 passes, 257 is refused with message 877.
constexpr int64_t kLongestExpression = 256;
constexpr uint32_t kLogFlushCode = 10;

// The heap of one call, released when it ends.
struct CallHeap {
  // Stays null when the heap could not be created; both users test it before asking for memory.
  HkHeap* heap = nullptr;
  // A copy would release the same heap a second time.
  CallHeap(const CallHeap&) = delete;
  CallHeap& operator=(const CallHeap&) = delete;
  explicit CallHeap(void* events) {
    if (hkInstHeapNew(zhostinstance, &heap, events, "Temp working buffer") != 0) heap = nullptr;
  }
  ~CallHeap() {
    if (heap != nullptr) hkHeapRelease(heap);
  }
};

// The exchange file of the call: deleted and its name freed at the end.
struct TableFile {
  // Borrowed from the session record, so this object must be destroyed before the session is
  // dismantled.
  HkExtension* ioe;
  char16_t* name = nullptr;
  int64_t length = 0;
  explicit TableFile(HkExtension* e) : ioe(e) {}
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;
  ~TableFile() {
    // Without a name there is nothing to delete. Otherwise the deletion comes first, since it
    // needs the name that is freed after it.
    if (name == nullptr) return;
    hkIfaceWord<IoeDeleteFn>(ioe, IOE_DELETE)(ioe, name, length);
    hkIfaceWord<IoeFreeNameFn>(ioe, IOE_FREE_NAME)(ioe, name);
  }
  // The caller owns the returned handle and closes it with ioeFileClose before the destructor
  // deletes the file.
  HkIoeFile* open(uint32_t access, uint32_t mode, int32_t* status) const {
    KrbxOpenSpec spec{};
    std::memcpy(spec.device, u"DISK    ", 16);
    spec.access = access;
    spec.one20 = 1;
    spec.one32 = 1;
    std::memcpy(spec.memberType, u"KRBX", 8);
    spec.four108 = 4;
    spec.mode120 = mode;
    return hkIfaceWord<IoeOpenFn>(ioe, IOE_OPEN)(ioe, name, length, &spec, "KRBX File Handle", status);
  }
};

// UTF-16 of session bytes, in the heap; null when refused.
char16_t* decode(HkHeap* heap, const char* bytes, int64_t length, int64_t* units) {
  // Room for two UTF-16 units per byte and two more. Empty input skips the transcoder and still
  // returns a pointer with 0 units, so null means a refusal.
  auto* out = static_cast<char16_t*>(hkHeapAlloc(heap, static_cast<uint64_t>(length) * 4 + 4));
  if (out == nullptr) return nullptr;
  int64_t produced = 0;
  if (length > 0 && hkTranscode(zhostblock->session->sessDecoder, bytes, length, reinterpret_cast<char*>(out),
                                length * 4 + 4, &produced) != 0) {
    return nullptr;
  }
  *units = produced / 2;
  return out;
}

// a, then b escaped, then c, then d escaped, then e: one statement.
struct Statement {
  char16_t* p = nullptr;
  int64_t n = 0;
};

int64_t unitsOf(const char16_t* s) {
  int64_t k = 0;
  while (s[k] != 0) ++k;
  return k;
}

// The pieces b and d are copied as they stand, so the caller escapes or checks them first. The
// statement must come in empty, and its text gets no terminator: st->n is its only length.
bool build(HkHeap* heap, Statement* st, const char16_t* a, const char16_t* b, int64_t bn, const char16_t* c,
           const char16_t* d, int64_t dn, const char16_t* e) {
  const int64_t total = unitsOf(a) + bn + unitsOf(c) + dn + unitsOf(e);
  st->p = static_cast<char16_t*>(hkHeapAlloc(heap, static_cast<uint64_t>(total) * 2 + 2));
  if (st->p == nullptr) return false;
  auto put = [st](const char16_t* s, int64_t k) {
    std::memcpy(st->p + st->n, s, static_cast<size_t>(k) * 2);
    st->n += k;
  };
  put(a, unitsOf(a));
  put(b, bn);
  put(c, unitsOf(c));
  put(d, dn);
  put(e, unitsOf(e));
  return true;
}

// The result also covers errors that R reported, while status covers only the submission itself.
int32_t submit(CoreState* cs, const Statement& st, int32_t* status) {
  HkRText line{st.p, st.n};
  return qorrsubmit(cs, &line, 1, status);
}

}  // namespace

int32_t qortbltor(HkTable* table, const char* name, int64_t length) {
  if (table == nullptr || name == nullptr) return HK_TBL_WRONG_KIND;
  // The name goes into the R statement without quotes, so it is checked against the name rule
  // instead of being escaped.
  if (!qorrnamevalid(name, length)) {
    hkMessage(178, 875, static_cast<int32_t>(length), name);
    return RC_MSGISSUED;
  }
  CoreState* cs = qorstate();
  int32_t rc = qorrensure(cs);
  if (rc != 0) return rc;
  RSession* rs = cs->rSession;
  CallHeap temp(cs->owner);
  if (temp.heap == nullptr) return RC_NOMEM;
  TableFile f(rs->ioeExtension);
  rc = qorkrbxtempname(f.ioe, &f.name, &f.length, rs);
  if (rc != 0) return rc;
  int32_t status = 0;
  HkIoeFile* file = f.open(KRBX_WRITE, 9, &status);
  if (file == nullptr) return status != 0 ? status : kIssued;
  int32_t wst = hkTblOp<TblExportFn>(table, TBL_EXPORT)(table, file, rs->rEncoder, rs->sessionToR);
  // Closed whatever the export returned, and before R is asked to read the file.
  int32_t cst = ioeFileClose(file);
  // A text that cannot cross whole is refused as the matrix export refuses it.
  if (wst == static_cast<int32_t>(KRBX_STATUS_TOO_LONG) || wst == static_cast<int32_t>(KRBX_STATUS_NUL)) {
    if (wst == static_cast<int32_t>(KRBX_STATUS_NUL)) {
      hkMessage(179, 708);
    } else {
      hkMessage(178, 770);
    }
    return RC_MSGISSUED;
  }
  // A failed write comes before a failed close, being the earlier cause.
  if (wst != 0) return wst;
  if (cst != 0) return cst;
  int64_t nameUnits = 0;
  char16_t* rname = decode(temp.heap, name, length, &nameUnits);
  const char16_t* path = nullptr;
  int64_t pathUnits = 0;
  if (rname == nullptr || !qorkrbxescape(temp.heap, f.name, f.length, &path, &pathUnits)) return RC_NOMEM;
  Statement st;
  // For the name abc this reads abc <- .VYXImportDataExchangeFile( "path" ). The path is escaped
  // because it stands inside an R string.
  if (!build(temp.heap, &st, u"", rname, nameUnits, u" <- .VYXImportDataExchangeFile( \"", path, pathUnits,
             u"\" )")) {
    return RC_NOMEM;
  }
  // No status is asked for: a dead R and an error inside R both end as kIssued.
  if (submit(cs, st, nullptr) != 0) return kIssued;
  return 0;
}

int32_t qortblfromr(const char* expression, int64_t length, HkTable** out) {
  if (out == nullptr || expression == nullptr) return HK_TBL_WRONG_KIND;
  *out = nullptr;
  if (length < 1) {
    hkMessage(178, 876);
    return RC_MSGISSUED;
  }
  if (length > kLongestExpression) {
    hkMessage(178, 877, static_cast<int32_t>(kLongestExpression));
    return RC_MSGISSUED;
  }
  HkTable* table = nullptr;
  // From here on this function owns the table, so later failures set result and fall through to
  // the release at the end instead of returning.
  int32_t rc = qortblnew(&table);
  if (rc != 0) return rc;
  CoreState* cs = qorstate();
  int32_t result = 0;
  {
    rc = qorrensure(cs);
    // Null after a failed start, which is why rc is tested before rs is used.
    RSession* rs = cs->rSession;
    CallHeap temp(cs->owner);
    if (rc != 0) {
      result = rc;
    } else if (temp.heap == nullptr) {
      result = RC_NOMEM;
    } else {
      TableFile f(rs->ioeExtension);
      result = qorkrbxtempname(f.ioe, &f.name, &f.length, rs);
      int64_t exprUnits = 0;
      char16_t* expr = result == 0 ? decode(temp.heap, expression, length, &exprUnits) : nullptr;
      const char16_t* ex = nullptr;
      const char16_t* path = nullptr;
      int64_t exUnits = 0;
      int64_t pathUnits = 0;
      Statement st;
      // The steps stop at the first refusal, and each refusal counts as lack of memory. The
      // expression becomes an R string, so x["a"] goes in as x[\"a\"].
      if (result == 0 && (expr == nullptr || !qorkrbxescape(temp.heap, expr, exprUnits, &ex, &exUnits) ||
                          !qorkrbxescape(temp.heap, f.name, f.length, &path, &pathUnits) ||
                          !build(temp.heap, &st, u".VYXExportDataExchangeFile( \"", ex, exUnits, u"\", \"", path,
                                 pathUnits, u"\" )"))) {
        result = RC_NOMEM;
      }
      int32_t status = 0;
      if (result == 0 && submit(cs, st, &status) != 0) {
        // A nonzero status means the lines did not run through, so the host events are flushed to
        // the log. With status 0 the sink has already dealt with R's error or with text it could
        // not hold.
        if (status != 0) {
          qorlogflush(nullptr, static_cast<HkObject*>(cs->owner), kLogFlushCode);
          result = RC_MSGISSUED;
        } else {
          result = kIssued;
        }
      }
      if (result == 0) {
        int32_t ost = 0;
        HkIoeFile* file = f.open(KRBX_READ, 1, &ost);
        if (file == nullptr) {
          hkMessage(178, 767);
          result = kIssued;
        } else {
          // The reverse of the export: rDecoder and rToSession stand where qortbltor passes
          // rEncoder and sessionToR.
          int32_t ist = hkTblOp<TblImportFn>(table, TBL_IMPORT)(table, file, rs->rDecoder, rs->rToSession);
          int32_t cst = ioeFileClose(file);
          result = ist != 0 ? ist : cst;
        }
      }
    }
  }
  // The block above has ended, so the exchange file is already deleted. On failure the new table
  // is released and *out stays null.
  if (result != 0) {
    hkTblOp<TblRefFn>(table, TBL_RELEASE)(table);
    return result;
  }
  *out = table;
  return 0;
}

namespace {

// Character values can carry trailing blanks: "abc  " with elemLen 5 gives 3. An all-blank value
// gives 0, which qortblfromr answers with message 876.
int64_t trimmedLength(const ValueDesc* v) {
  int64_t n = v->elemLen;
  const char* s = static_cast<const char*>(v->data);
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

}  // namespace

int32_t qorbiexporttabletor(OpRec* op, CoreState* cs, int32_t) {
  ValueDesc* t = qorargat(op, 1);
  ValueDesc* name = qorargat(op, 2);
  if (t == nullptr || t->type != VT_TABLE || t->handle == nullptr) {
    hkMessage(178, 842);
    return RC_MSGISSUED;
  }
  if (name == nullptr || name->data == nullptr || name->type != VT_CHARACTER) return RC_NOTCHAR;
  int32_t rc = qortbltor(qortblhandle(t), static_cast<const char*>(name->data), trimmedLength(name));
  // Must follow the return of qortbltor, whose exchange file is deleted through the session's
  // extension. If R died, the session is dismantled here, whatever rc is.
  qorrsettle(cs);
  return qortblstatus(rc);
}

int32_t qorbiimporttablefromr(OpRec* op, CoreState* cs, int32_t) {
  // Tested before the argument is looked at, so a missing table interface is reported even when
  // the expression is wrong too.
  if (qortbliface() == nullptr) return RC_NOMEM;
  ValueDesc* expr = qorargat(op, 1);
  if (expr == nullptr || expr->data == nullptr || expr->type != VT_CHARACTER) return RC_NOTCHAR;
  HkTable* table = nullptr;
  int32_t rc = qortblfromr(static_cast<const char*>(expr->data), trimmedLength(expr), &table);
  qorrsettle(cs);
  // Only a finished table becomes the result; after a failure table is null and rc alone tells the
  // outcome.
  if (rc == 0) qorrestbl(1, table);
  return qortblstatus(rc);
}
