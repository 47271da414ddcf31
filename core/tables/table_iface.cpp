// The table interface of the step, the life of table objects, and the
// translation of the extension's statuses into handler results.
#include <cstring>

#include "core/step/state.h"
#include "core/tables/tables.h"
#include "host/hkevents.h"
#include "host/hkinstance.h"
#include "host/hkobject.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"
#include "protocol/value.h"

namespace {

constexpr int64_t kEventTextUnits = 2048;
constexpr int64_t kEventLineBytes = 2045;
constexpr uint32_t kLogFlushCode = 10;

int32_t maxNameLength(const CoreState* cs) { return static_cast<int32_t>(cs->stmtHostWord); }

HkTableIface* ifaceOf(CoreState* cs) { return static_cast<HkTableIface*>(cs->tableObjs[1]); }

HkTable* tableOf(const ValueDesc* v) { return static_cast<HkTable*>(v->handle); }

// A failed conversion as a status of the table family, which the event
// report names: the host's own codes would pass for handler results.
int32_t transcodeStatus(int32_t rc) {
  if (rc == 0) return 0;
  return rc == HK_ERR_TOO_SMALL ? HK_TBL_TOO_SMALL : HK_TBL_BAD_TEXT;
}

}  // namespace

HkTableIface* qortbliface() {
  CoreState* cs = qorstate();
  if (HkTableIface* ti = ifaceOf(cs); ti != nullptr) {
    // A cached interface gets the name length again, because the limit lives in the step's state
    // and may have changed since the last call.
    hkTblOp<TiSetMaxNameLengthFn>(ti, TI_SET_MAX_NAME_LENGTH)(ti, maxNameLength(cs));
    return ti;
  }
  auto* ext = static_cast<HkExtension*>(cs->tableObjs[0]);
  if (ext == nullptr) {
    ext = hkExtensionLoad(zhostinstance, HK_TABLE_EXTENSION, HK_TABLE_EXTENSION_LENGTH, cs->owner);
    if (ext == nullptr) return nullptr;
    // The extension is kept even if the interface request below fails, so a later call can ask
    // again without loading it a second time.
    cs->tableObjs[0] = ext;
  }
  void* out = nullptr;
  if (hkObjEntry<HkExtGetInterfaceFn>(ext, HK_TBLEXT_GET_INTERFACE)(ext, HK_TABLE_IFACE_ID, &out) != 0 ||
      out == nullptr) {
    return nullptr;
  }
  auto* ti = static_cast<HkTableIface*>(out);
  hkTblOp<TiSetEventsFn>(ti, TI_SET_EVENTS)(ti, cs->owner);
  hkTblOp<TiSetMaxNameLengthFn>(ti, TI_SET_MAX_NAME_LENGTH)(ti, maxNameLength(cs));
  // Stored last, after the events object and the name length are set, so an interface found in
  // this slot is already prepared.
  cs->tableObjs[1] = ti;
  return ti;
}

int32_t qortblnew(HkTable** out) {
  HkTableIface* ti = qortbliface();
  if (ti == nullptr) return RC_NOMEM;
  return hkTblOp<TiCreateFn>(ti, TI_CREATE)(ti, zhostblock->session->sessEncodingId, out);
}

void qortblrelease(ValueDesc* v) {
  if (v == nullptr || v->handle == nullptr) return;
  HkTable* t = tableOf(v);
  hkTblOp<TblRefFn>(t, TBL_RELEASE)(t);
  // With the handle cleared, a second release of the same descriptor does nothing.
  v->handle = nullptr;
}

void qortbladdref(ValueDesc* v) {
  if (v == nullptr || v->handle == nullptr) return;
  HkTable* t = tableOf(v);
  hkTblOp<TblRefFn>(t, TBL_ADD_REF)(t);
}

// An empty source gives 0 and leaves the target as it was. Otherwise the target's handle is
// overwritten without a release, so it must not own a table on entry.
int32_t qortblcopy(ValueDesc* to, ValueDesc* from) {
  if (from == nullptr || from->handle == nullptr) return 0;
  HkTableIface* ti = qortbliface();
  if (ti == nullptr) return HK_TBL_NO_EXTENSION;
  HkTable* copy = nullptr;
  int32_t rc = hkTblOp<TiCopyFn>(ti, TI_COPY)(ti, tableOf(from), &copy);
  to->handle = copy;
  return rc;
}

HkTable* qortblhandle(const ValueDesc* v) { return tableOf(v); }

// The handle must be set: unlike release and add-ref, the two count calls go straight through it.
int32_t qortblnrow(ValueDesc* v) {
  HkTable* t = tableOf(v);
  return static_cast<int32_t>(hkTblOp<TblCountFn>(t, TBL_ROW_COUNT)(t));
}

int32_t qortblncol(ValueDesc* v) {
  HkTable* t = tableOf(v);
  return static_cast<int32_t>(hkTblOp<TblCountFn>(t, TBL_COLUMN_COUNT)(t));
}

int32_t qortbladdcols(HkTable* to, HkTable* source) {
  return hkTblOp<TblAddColumnsOfFn>(to, TBL_ADD_COLUMNS_OF)(to, source);
}

// Sorts a status by its bits. Values from -2048 to 2047 count as handler results and go back
// unchanged. Beyond them, a status with bits 14 to 21 all set goes to qortblevent, which fetches
// its text, and the rest go to the host's status report.
int32_t qortblstatus(int32_t s) {
  if (s >= -2048 && s <= 2047) return s;
  if ((static_cast<uint32_t>(s) & 0x3FF800u) >= 0x3FC000u) return qortblevent(s);
  hkStatusReport(0, s);
  if (s < 0) return RC_MSGISSUED;
  // A status that is not negative gives 0 when bit 26 is set and -3 otherwise.
  return (static_cast<uint32_t>(s) & 0x4000000u) != 0 ? 0 : -3;
}

int32_t qortblevent(int32_t s) {
  if (s == 0) return 0;
  CoreState* cs = qorstate();
  void* handle = zhostblock->task != nullptr ? zhostblock->task->handle : nullptr;
  auto* events = static_cast<HkObject*>(cs->owner);
  qorlogflush(handle, events, kLogFlushCode);
  char16_t text[kEventTextUnits];
  int64_t units = 0;
  HkEventTextRequest request{text, kEventTextUnits, &units, nullptr, 0};
  bool done = false;
  if (events != nullptr &&
      zattrcall(events, nullptr, HK_M_EVENTS_TEXT, static_cast<uint64_t>(static_cast<uint32_t>(s)),
                hkArgWord(&request)) == 0) {
    char line[3 + kEventLineBytes];
    // The three-byte prefix differs by the sign of the status. The copy leaves out the terminator,
    // since the line goes out by its length.
    std::memcpy(line, s < 0 ? "%1z" : "%2z", 3);
    int64_t bytes = 0;
    HkEntryObject* encoder = zhostblock->session->sessEncoder;
    if (hkTranscode(encoder, reinterpret_cast<const char*>(text), units * 2, line + 3, kEventLineBytes,
                    &bytes) == 0) {
      hkSupCall97(handle, line, bytes + 3);
      done = true;
    }
  }
  // Without an event text, or with one that does not convert, a fixed status is reported so that
  // the event does not pass in silence.
  if (!done) hkStatusReport(0, s < 0 ? HK_TBL_BAD_TYPE : HK_TBL_EVENT_WARNING);
  return s < 0 ? RC_MSGISSUED : -3;
}

// The capacity is in bytes but the result is in UTF-16 units: 10 bytes produced make 5 units. A
// failed conversion gives 0 units and a status of the table family.
int32_t qortblto16(const char* text, int64_t bytes, char16_t* out, int64_t capacityBytes, int64_t* units) {
  int64_t produced = 0;
  int32_t rc = hkTranscode(zhostblock->session->sessDecoder, text, bytes, reinterpret_cast<char*>(out),
                           capacityBytes, &produced);
  *units = rc == 0 ? produced / 2 : 0;
  return transcodeStatus(rc);
}

int32_t qortblfrom16(const char16_t* text, int64_t units, char* out, int64_t capacity, int64_t* bytes) {
  int64_t produced = 0;
  int32_t rc = hkTranscode(zhostblock->session->sessEncoder, reinterpret_cast<const char*>(text), units * 2,
                           out, capacity, &produced);
  *bytes = rc == 0 ? produced : 0;
  return transcodeStatus(rc);
}

bool qortblcolvalid(HkTable* t, double x, uint64_t* column) {
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  if ((bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull) return false;
  // The range is tested before the cast, which is undefined for values that do not fit. The cast
  // drops the fraction: 2.9 is column 2 and gives index 1, while 0.5 becomes 0 and is refused.
  if (x < -2147483648.0 || x >= 2147483648.0) return false;
  const auto k = static_cast<int32_t>(x);
  const int64_t n = hkTblOp<TblCountFn>(t, TBL_COLUMN_COUNT)(t);
  if (k < 1 || k > n) return false;
  if (column != nullptr) *column = static_cast<uint64_t>(k - 1);
  return true;
}
