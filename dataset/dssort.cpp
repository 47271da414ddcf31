// SORT: the data sets opened, the BY list turned into a key list, and the
// request handed to the host's sort service. The module sorts nothing
// itself; every path closes what it opened.
#include <cstring>

#include "dataset/dsinternal.h"
#include "host/hkkernel.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "support/text/zstring.h"

namespace {

// The part of the request the argument reader fills.
struct SortHandles {
  // Both handles start null, and each stays null unless its open succeeds. qordssort closes
  // whichever is non-null after qordssortargs returns, so the functions in between can give up
  // without closing anything.
  HkDsHandle* input;
  HkDsHandle* output;
};

// Walks the module's list of open data sets for one with this library and member. The library is
// compared as 8 raw bytes, so the caller must pass it blank-padded and upper-cased, as sortName
// leaves it. Members are compared without trailing blanks and without regard to case.
bool openHere(const char* lib8, const char* member, int32_t memberLen) {
  int32_t ml = ztrimlen(member, memberLen);
  for (OpenDataSet* n = qordsstate()->first; n != nullptr; n = n->next) {
    if (std::memcmp(n->lib, lib8, 8) != 0) continue;
    int32_t nl = ztrimlen(n->member, n->memberLen);
    if (nl == ml && zcasecmp(n->member, nl, member, ml) == 0) return true;
  }
  return false;
}

// A data set name of the statement into a name record: a character value
// (kind 5), or an optional library item and a member item (kind 2). The
// item after the name, or null; *ok false after a reported failure.
SlistRec* sortName(SlistRec* item, HkDsName* rec, bool* ok) {
  *ok = true;
  // Blank fill comes first because the copies below write just the bytes of the name; the rest of
  // each field has to be padding.
  std::memset(rec->library, ' ', 8);
  std::memset(rec->member, ' ', 32);
  std::memset(rec->memberType, ' ', 8);
  if (item->num == SL_EVALUATED) {
    char* lib = nullptr;
    char* member = nullptr;
    int32_t dot = -1, mlen = 0;
    // On success the parser hands back temporary copies of the library and the member. Each is
    // freed as soon as it is copied; a null library means the value named a member alone.
    if (qordsnameparse(item, &lib, &dot, &member, &mlen) != 0) {
      *ok = false;
      return nullptr;
    }
    if (lib != nullptr) {
      std::memcpy(rec->library, lib, 8);
      qortmpfree(reinterpret_cast<void**>(&lib));
    } else {
      qordsdeflib(rec->library);
    }
    std::memcpy(rec->member, member, static_cast<size_t>(mlen));
    rec->memberLength = static_cast<int16_t>(mlen);
    qortmpfree(reinterpret_cast<void**>(&member));
  } else {
    CoreState* cs = qorstate();
    // An item of type 1 is the library qualifier, so the member has to be the next item; a
    // qualifier at the end of the list is an error.
    if (item->type == 1) {
      qordsfield(dsnametext(item->name), dsnamelen(item->name), rec->library, 8);
      item = item->next;
      if (item == nullptr) {
        hkMessage(177, 117);
        *ok = false;
        return nullptr;
      }
    } else {
      std::memcpy(rec->library, cs->defaultLib, 8);
    }
    int32_t n = dsnamelen(item->name);
    // The member field holds 32 bytes, so a longer name is refused before the copy rather than
    // cut.
    if (n > 32) {
      hkMessage(179, 161, n, dsnametext(item->name));
      *ok = false;
      return nullptr;
    }
    std::memcpy(rec->member, dsnametext(item->name), static_cast<size_t>(n));
    rec->memberLength = static_cast<int16_t>(n);
  }
  // Both branches can leave the library blank or zero, for instance when the copied default is
  // unset; it is then filled in before upper-casing.
  if (rec->library[0] == ' ' || rec->library[0] == '\0') qordsdeflib(rec->library);
  hkUpcase(rec->library, 8);
  hkUpcase(rec->member, 32);
  return item->next;
}

bool isName(const SlistRec* it) { return it->num == SL_KEYWORD || it->num == SL_EVALUATED; }

// Opens the data sets; the first item of the BY list, or null after a
// reported failure.
SlistRec* qordssortargs(SortHandles* hs, SlistRec* item) {
  if (item == nullptr || !isName(item)) {
    hkMessage(177, 117);
    return nullptr;
  }
  HkDsName in{};
  bool ok = true;
  SlistRec* next = sortName(item, &in, &ok);
  if (!ok) return nullptr;
  // An input that the module already has open is refused before hkDsOpen is tried, so no handle
  // needs closing on this path.
  if (openHere(in.library, in.member, in.memberLength)) {
    hkMessage(177, 111, ztrimlen(in.library, 8), in.library, static_cast<int32_t>(in.memberLength), in.member);
    return nullptr;
  }
  in.access = 8;
  in.openFlags = HK_DS_OPEN_INPUT;
  int32_t rc = hkDsOpen(&hs->input, &in);
  // A positive status is reported and the work goes on; a negative one, or a null handle, is a
  // failure. The same reading of statuses is used for the output and the sort call.
  if (rc != 0) hkStatusReport(0, rc);
  if (rc < 0 || hs->input == nullptr) {
    hs->input = nullptr;
    return nullptr;
  }
  if (next == nullptr) {
    hkMessage(127, 3);
    return nullptr;
  }
  // With no second name the item already belongs to the BY list. The output handle then stays null
  // and the request carries no output.
  if (!isName(next)) return next;
  HkDsName out{};
  next = sortName(next, &out, &ok);
  if (!ok) return nullptr;
  out.access = 2;
  out.openFlags = HK_DS_OPEN_OUTPUT;
  rc = hkDsOpen(&hs->output, &out);
  if (rc != 0) hkStatusReport(0, rc);
  if (rc < 0 || hs->output == nullptr) {
    hs->output = nullptr;
    hkMessage(177, 118, ztrimlen(out.library, 8), out.library, static_cast<int32_t>(out.memberLength), out.member);
    return nullptr;
  }
  // Both data sets are open by now; returning null leaves them to qordssort, which closes the
  // output as unfilled.
  if (next == nullptr) {
    hkMessage(127, 3);
    return nullptr;
  }
  return next;
}

}  // namespace

// Returns 1 when the pool cannot be created. Failures after that point are reported through
// messages and the function still returns 0.
int32_t qordssort(StmtRec* s) {
  CoreState* cs = qorstate();
  auto* rq = static_cast<SortRequest*>(qormemget(sizeof(SortRequest)));
  HkPool* pool = nullptr;
  if (hkPoolCreate(&pool, 0, 1024, 2, hkTaskHandle()) != 0 || pool == nullptr) {
    hkMessage(177, 32);
    qormemfree(rq, sizeof(SortRequest));
    return 1;
  }
  rq->pool = pool;
  rq->option130 = 1;
  rq->option131 = 1;
  SortHandles hs{nullptr, nullptr};
  bool sorted = false;
  SlistRec* by = qordssortargs(&hs, s->items);
  rq->input = hs.input;
  rq->output = hs.output;
  // The body runs at most once, since every path through it ends in a break. The loop form lets a
  // failure at any step jump to the closing code below.
  while (by != nullptr) {
    int32_t count = 0;
    // Counts markers as well as names, because each item yields one key entry. A list of marker,
    // name, name with variable numbers 5 and 2 becomes -1, 5, 2 and needs 3 entries of 4 bytes.
    for (SlistRec* it = by; it != nullptr; it = it->next) ++count;
    auto* keys = static_cast<int32_t*>(hkPoolAlloc(pool, static_cast<uint64_t>(count) * 4, 0x2000));
    if (keys == nullptr) {
      hkMessage(177, 32);
      break;
    }
    int32_t k = 0;
    bool known = true;
    for (SlistRec* it = by; it != nullptr && known; it = it->next) {
      if (it->num == 3) {
        keys[k++] = -1;
        continue;
      }
      int32_t number = 0;
      int32_t rc = hkDsVarFind(hs.input, dsnametext(it->name), dsnamelen(it->name), &number, 0);
      if (rc == HKRC_VAR_NOT_FOUND) {
        hkMessage(177, 10, dsnamelen(it->name), dsnametext(it->name));
        known = false;
      } else if (rc != 0) {
        hkStatusReport(0, rc);
        known = rc > 0;
      }
      keys[k++] = number;
    }
    if (!known) break;
    rq->keyCount = k;
    rq->keys = keys;
    int32_t rc = hkCall<HkComp481Call4Fn>(HK_COMP481, HK_SLOT_COMP481_CALL4, rq);
    if (rc != 0) hkStatusReport(0, rc);
    if (rc < 0) break;
    sorted = true;
    if (rq->indexesDropped != 0 && qordsattr(hs.input, HK_DSA_HAD_INDEXES) != 0) hkMessage(177, 37);
    if (cs->optDetails != 0) {
      char text[sizeof rq->completionText + 1];
      std::memcpy(text, rq->completionText, sizeof rq->completionText);
      // The buffer is one byte longer than the completion text, so the terminator fits even when
      // the text has no trailing blanks.
      text[ztrimlen(text, sizeof rq->completionText)] = '\0';
      if (rq->completion == 0) hkMessage(127, 15, static_cast<const char*>(text));
      else if (rq->completion == HK_SORT_IN_ORDER) hkMessage(127, 8);
      else hkStatusReport(0, rq->completion);
    }
    break;
  }
  if (hs.input != nullptr) {
    int32_t rc = hkDsClose(hs.input, 0);
    if (rc != 0) hkStatusReport(0, rc);
  }
  if (hs.output != nullptr) {
    hkDsRelease(hs.output);
    // An output the sort did not fill is dropped: an existing member of
    // that name stays as it was.
    int32_t rc = hkDsClose(hs.output, sorted ? 0 : 1);
    if (rc != 0) hkStatusReport(0, rc);
  }
  // The key list was allocated from this pool and the request points to both, so the pool has to
  // outlive the sort call.
  hkPoolDestroy(pool);
  qormemfree(rq, sizeof(SortRequest));
  return 0;
}
