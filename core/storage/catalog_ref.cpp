// The step's catalog references: opening and closing the storage catalog,
// naming another one (RESET STORAGE, RESET USERLIB) and opening the module
// library at step start.
#include <cstring>

#include "core/step/state.h"
#include "core/step/symbols.h"
#include "core/storage/storage.h"
#include "host/hkdataset.h"
#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "support/text/zstring.h"

namespace {

constexpr int32_t kMemberMax = 32;

// The blank library is not a name: qorstoropen takes a blank first byte as the request for the
// default library. The handle is left alone, so callers clear it themselves.
void startValues(CatalogRef* ref) {
  std::memset(ref->lib, ' ', sizeof ref->lib);
  std::memset(ref->nameBuf, ' ', sizeof ref->nameBuf);
  std::memcpy(ref->nameBuf, "QORSTOR", 7);
  ref->nameLen = 7;
  ref->name = ref->nameBuf;
}

// Bounds the copy into the request's member field and the comparison in sameCatalog, whatever
// nameLen says.
int32_t memberLength(const CatalogRef& ref) { return ref.nameLen < kMemberMax ? ref.nameLen : kMemberMax; }

int32_t openRequest(const CatalogRef& ref, uint32_t mode, void** handle) {
  HkCatalogOpenRequest req{};
  std::memcpy(req.library, ref.lib, sizeof req.library);
  req.memberLength = static_cast<int16_t>(memberLength(ref));
  std::memset(req.member, ' ', sizeof req.member);
  std::memcpy(req.member, ref.nameBuf, static_cast<size_t>(req.memberLength));
  req.mode = mode;
  return hkCatalogOpen(&req, handle);
}

// Sets the member name of a reference (cut to 32 characters).
void setMember(CatalogRef* ref, const char* text, int32_t n) {
  // A name of 40 characters keeps its first 32; with n = 0 the buffer is all blank and the length
  // 0.
  if (n > kMemberMax) n = kMemberMax;
  std::memset(ref->nameBuf, ' ', sizeof ref->nameBuf);
  if (n > 0) std::memcpy(ref->nameBuf, text, static_cast<size_t>(n));
  ref->nameLen = static_cast<int16_t>(n);
  ref->name = ref->nameBuf;
}

// Closes the storage catalog before another is named: a failed close is
// reported and the handle kept.
void closeForSet(CoreState* cs) {
  CatalogRef* ref = &cs->storCat;
  if (ref->handle == nullptr) return;
  int32_t rc = hkCatalogClose(ref->handle, 0);
  if (rc < 0) {
    hkStatusReport(0, rc);
    return;
  }
  // No closing note when the module library holds the same handle.
  if (ref->handle != cs->libCat.handle) hkMessage(177, 153, ref->lib, static_cast<int32_t>(ref->nameLen), ref->name);
  ref->handle = nullptr;
  startValues(ref);
}

// Splits a text "library.member" or "member" into the storage catalog's
// names; false after (177,215).
bool namesFromText(CoreState* cs, const char* text, int32_t n) {
  char lib[8];
  char member[kMemberMax];
  int16_t memberLen = 0;
  int32_t parts = 0;
  std::memset(lib, ' ', sizeof lib);
  // The parts go into locals first, so a text that does not parse leaves the reference as
  // closeForSet left it.
  int32_t rc = hkMemberQuery(text, n, "DATA    ", lib, member, &memberLen, &parts);
  if (rc != 0 || parts < 1) {
    hkMessage(177, 215, n, text);
    return false;
  }
  std::memcpy(cs->storCat.lib, lib, sizeof lib);
  setMember(&cs->storCat, member, memberLen);
  return true;
}

int32_t nameLength(const char* lpname) { return lpname != nullptr ? static_cast<uint8_t>(lpname[0]) : 0; }

// The text of a character value, without trailing blanks counted.
bool valueText(const ValueDesc* v, const char** text, int32_t* n) {
  // The text is that of the first element, and the length is the full elemLen, so trailing blanks
  // are still in it. The pointer leads into the value's own block and is good only while that
  // value keeps it.
  if (v == nullptr || v->type != VT_CHARACTER || v->data == nullptr) return false;
  *text = static_cast<const char*>(v->data);
  *n = static_cast<int32_t>(v->elemLen > 0x7FFFFFFFu ? 0x7FFFFFFF : v->elemLen);
  return true;
}

// Libraries must agree in all 8 bytes, case included, which is why qorstorset folds a library name
// before storing it. Members are compared through ztrimlen and zcaseeq instead.
bool sameCatalog(const CatalogRef& a, const CatalogRef& b) {
  if (std::memcmp(a.lib, b.lib, sizeof a.lib) != 0) return false;
  int32_t an = ztrimlen(a.nameBuf, memberLength(a));
  int32_t bn = ztrimlen(b.nameBuf, memberLength(b));
  return zcaseeq(a.nameBuf, an, b.nameBuf, bn) != 0;
}

}  // namespace

// Opens the storage catalog unless it is open already, and gives true when it can be used. On
// failure it issues the messages and sets msgNo itself, so a caller may ignore the result, as
// qorstorset does.
bool qorstoropen(bool byReset) {
  CoreState* cs = qorstate();
  CatalogRef* ref = &cs->storCat;
  if (ref->handle != nullptr) return true;
  if (cs->traceOn) hkPrintf("qorstop: opening %8b.%*b", ref->lib, static_cast<int32_t>(ref->nameLen), ref->name);
  HkLibRecord lib{};
  std::memcpy(lib.library, ref->lib[0] == ' ' ? cs->defaultLib : ref->lib, sizeof lib.library);
  // The name as resolved; a name that does not resolve is kept, so the open
  // fails on it rather than on another library.
  hkLibResolve(qortaskhandle(), &lib);
  // Stored back so that the open request and the messages name the real library instead of blanks.
  std::memcpy(ref->lib, lib.library, sizeof ref->lib);
  void* handle = nullptr;
  int32_t first = openRequest(*ref, HK_CAT_MODE_UPDATE, &handle);
  int32_t second = first;
  // Update access is tried first and read access only when that fails. If the first open gives a
  // negative status and the second gives 0, the catalog is open for reading only and still counts
  // as a success.
  if (first < 0) second = openRequest(*ref, HK_CAT_MODE_READ, &handle);
  const int32_t len = static_cast<int32_t>(ref->nameLen);
  if (second >= 0 && handle != nullptr) {
    ref->handle = handle;
    hkMessage(177, byReset ? 95 : 151, ref->lib, len, ref->name);
    return true;
  }
  if (hkCatStatusIs(second, HKRC_CAT_NO_CATALOG)) {
    hkMessage(177, 154, ref->lib, len, ref->name);
    // For a catalog that does not exist, the status of the update attempt is reported; in the
    // other case it is that of the last attempt.
    hkStatusReport(0, first);
  } else {
    hkMessage(177, 93, ref->lib, len, ref->name);
    hkStatusReport(0, second);
  }
  cs->msgNo = RC_HOSTERR;
  return false;
}

void qorstorclose(CatalogRef* ref) {
  CoreState* cs = qorstate();
  if (ref == nullptr || ref->handle == nullptr) return;
  int32_t rc = hkCatalogClose(ref->handle, 0);
  if (rc < 0) {
    // The handle stays: the catalog is still open in the host.
    hkStatusReport(0, rc);
    cs->msgNo = RC_HOSTERR;
    return;
  }
  if (ref != &cs->libCat) hkMessage(177, 153, ref->lib, static_cast<int32_t>(ref->nameLen), ref->name);
  ref->handle = nullptr;
  // Only the storage catalog goes back to its start values; another reference keeps its names
  // after the close.
  if (ref == &cs->storCat) startValues(ref);
}

// Closes the current storage catalog, takes the new names from one of three forms of item, refuses
// the module library, then opens the result. It returns 0 on every path, so failures show only in
// messages and msgNo.
int32_t qorstorset(SlistRec* item) {
  CoreState* cs = qorstate();
  CatalogRef& ref = cs->storCat;
  char keptLib[8];
  char keptName[kMemberMax];
  // Saved before closeForSet, which overwrites the names with the start values once the close
  // succeeds.
  std::memcpy(keptLib, ref.lib, sizeof keptLib);
  std::memcpy(keptName, ref.nameBuf, sizeof keptName);
  const int16_t keptLen = ref.nameLen;
  closeForSet(cs);

  if (item->num == SL_EVALUATED) {
    const char* text = nullptr;
    int32_t n = 0;
    if (!valueText(item->value, &text, &n) || !namesFromText(cs, text, n)) return 0;
  } else if (item->type == 1) {
    // A compound name: this item is the library, the next the member.
    int32_t n = nameLength(item->name);
    char lib[8];
    zblankmove(item->name + 1, n, lib, 8);
    for (char& c : lib) c = static_cast<char>(zhostblock->caseFold[static_cast<uint8_t>(c)]);
    std::memcpy(ref.lib, lib, sizeof lib);
    // Without a following item the member becomes blank with length 0.
    SlistRec* member = item->next;
    int32_t m = member != nullptr ? nameLength(member->name) : 0;
    setMember(&ref, m > 0 ? member->name + 1 : "", m);
  } else {
    SymRequest req{item->name, nullptr};
    const char* text = nullptr;
    int32_t n = 0;
    // A symbol with a character value wins over the name itself: if X holds "A.B", the item X
    // means member B of library A. If X is absent or numeric, X is the member name and the library
    // is left blank for the default.
    if (valueText(qorsymfind(&req), &text, &n)) {
      if (!namesFromText(cs, text, n)) return 0;
    } else {
      std::memset(ref.lib, ' ', sizeof ref.lib);
      setMember(&ref, item->name + 1, nameLength(item->name));
    }
  }

  // The old names come back here but the old catalog is not reopened. After a successful close the
  // handle is null, so a later qorstoropen opens that catalog again.
  if (cs->libCat.handle != nullptr && sameCatalog(cs->libCat, ref)) {
    hkMessage(177, 152, cs->libCat.lib, static_cast<int32_t>(cs->libCat.nameLen), cs->libCat.name);
    std::memcpy(ref.lib, keptLib, sizeof keptLib);
    std::memcpy(ref.nameBuf, keptName, sizeof keptName);
    ref.nameLen = keptLen;
    ref.name = ref.nameBuf;
    cs->msgNo = -3;
    return 0;
  }
  // A handle that is still set means closeForSet could not close the old catalog, so no second one
  // is opened over it.
  if (ref.handle != nullptr) return 0;
  qorstoropen(true);
  return 0;
}

void qormodlibopen(CatalogRef* ref) {
  void* handle = nullptr;
  int32_t rc = openRequest(*ref, HK_CAT_MODE_READ, &handle);
  // A failed open gives no message and leaves msgNo and the handle untouched, so the caller has to
  // look at the handle. A positive status is reported, but the catalog is used.
  if (rc < 0 || handle == nullptr) return;
  if (rc > 0) hkStatusReport(0, rc);
  ref->handle = handle;
}
