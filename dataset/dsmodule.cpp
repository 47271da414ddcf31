// Entry of the data set module, its vector and state, and the routines every
// statement shares: opening a data set into a node, closing nodes, the
// default library, data set names held in character values, variable names
// and the small item lists.
#include "dataset/dsmodule.h"

#include <cstring>

#include "dataset/dsinternal.h"
#include "host/hkkernel.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "support/text/zstring.h"

namespace {

int32_t unreg() { return hkVectorUnregister(SVCID_DATASET); }

// The entries are filled by position, so their order must match the members of DsStatementVector.
DsStatementVector vector = {
    {}, &unreg, &qordscloseall, &qordssort, &qordsopen, &qordsread, &qordsupdate, &qordssummary,
    &qordscontents, &qordsshow, &qordswheremaps,
};

// A nonzero foldNames leaves names as they were written and makes comparisons ignore case, as in
// qordsvarnum. With zero, names are upper-cased by qordsfold and compared byte by byte.
bool caseKept() { return qorstate()->foldNames != 0; }

// Equal names: the full lengths when equal, else the lengths without
// trailing blanks, compared without regard to case.
bool sameMember(const char* a, int32_t alen, const char* b, int32_t blen) {
  // Lets a name stored at full width match a short one: "ABC" with length 3 and "ABC" padded to 32
  // both trim to 3 and are then compared.
  if (alen != blen) {
    alen = ztrimlen(a, alen);
    blen = ztrimlen(b, blen);
    if (alen != blen) return false;
  }
  return zcasecmp(a, alen, b, blen) == 0;
}

// Takes one byte more than the text. qordsclosenode gives the block back as optLen + 1, so the two
// sizes must stay the same.
char* textCopy(const char* text, int32_t n) {
  auto* p = static_cast<char*>(qormemget(n + 1));
  if (n > 0) std::memcpy(p, text, static_cast<size_t>(n));
  return p;
}

}  // namespace

// ---- the entry and the state -----------------------------------------------------

int32_t qordsentry() {
  CoreState* cs = qorstate();
  // The vector is registered before the state exists, so the failure path below has to take it out
  // again.
  hkVectorRegister(SVCID_DATASET, &vector, zmoduletoken);
  auto* st = static_cast<DsModuleState*>(hkPoolAlloc(zhostblock->pool, sizeof(DsModuleState), HK_POOL_ANSWER));
  if (st == nullptr) {
    // Without its state the module cannot run: its load fails.
    hkVectorUnregister(SVCID_DATASET);
    return 1;
  }
  // Zeroed state means an empty list of open data sets and no current input or output.
  std::memset(st, 0, sizeof *st);
  cs->dsState = st;
  if (cs->optDetails != 0) hkLogf("QMI i/o subsystem initialized");
  return 0;
}

DsModuleState* qordsstate() { return static_cast<DsModuleState*>(qorstate()->dsState); }

// ---- names and values ----------------------------------------------------------------

ValueDesc* qordssymget(const char* text, int32_t length) {
  // The length goes into a single byte in front of the text, which limits a name to 255 and the
  // buffer to 256 bytes.
  if (length < 1 || length > 255) return nullptr;
  char name[256];
  name[0] = static_cast<char>(length);
  std::memcpy(name + 1, text, static_cast<size_t>(length));
  SymRequest r{name, nullptr};
  return qorsymget(&r);
}

ValueDesc* qordssymfind(const char* text, int32_t length) {
  if (length < 1 || length > 255) return nullptr;
  char name[256];
  name[0] = static_cast<char>(length);
  std::memcpy(name + 1, text, static_cast<size_t>(length));
  SymRequest r{name, nullptr};
  // Unlike qordssymget, this only looks the name up; a name without a symbol gives null and no
  // symbol is created.
  return qorsymfind(&r);
}

// Items whose name starts with *LIT, and items without a name, carry their own value. Any other
// name is looked up in the current scope at the time of the call, creating the symbol if need be,
// and the item's value is used only if the core refuses the name.
ValueDesc* qordsitemvalue(SlistRec* item) {
  if (item == nullptr) return nullptr;
  int32_t n = dsnamelen(item->name);
  const char* t = dsnametext(item->name);
  if (n >= 4 && std::memcmp(t, "*LIT", 4) == 0) return item->value;
  if (n < 1) return item->value;
  ValueDesc* v = qordssymget(t, n);
  return v != nullptr ? v : item->value;
}

// The two ends are trimmed by different rules: at the front, blanks and whatever the host's table
// classes as blank; at the back, blanks and NULs. For "  AB " with n = 5, start is 2 and length 2.
// Text of blanks only gives length 0.
void qordstrim(const char* text, int32_t n, int32_t* start, int32_t* length) {
  int32_t b = 0;
  while (b < n && (text[b] == ' ' || (zhostblock->charClass[static_cast<uint8_t>(text[b])] & HK_CC_BLANK) != 0)) ++b;
  int32_t e = n;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\0')) --e;
  *start = b;
  *length = e - b;
}

// k counts from 0 and elements lie elemLen bytes apart, so element 2 of a value with elemLen 8
// starts at byte 16. The name buffer needs room for 255 bytes and gets no terminating NUL.
int32_t qordselemname(const ValueDesc* v, int64_t k, char* name) {
  const char* e = static_cast<const char*>(v->data) + k * v->elemLen;
  int32_t b = 0, l = 0;
  qordstrim(e, static_cast<int32_t>(v->elemLen), &b, &l);
  if (l > 255) l = 255;
  std::memcpy(name, e + b, static_cast<size_t>(l));
  return l;
}

void qordsfold(char* text, int32_t n) {
  if (!caseKept() && n > 0) hkUpcase(text, n);
}

// Longer text is cut to the width without notice, so callers that must not lose characters check
// the length beforehand. The field has no terminating NUL.
void qordsfield(const char* text, int32_t n, char* field, int32_t width) {
  std::memset(field, ' ', static_cast<size_t>(width));
  if (n > width) n = width;
  if (n > 0) std::memcpy(field, text, static_cast<size_t>(n));
}

// A null handle counts as a failed read. Since 0 is also a possible attribute value, a caller that
// has to tell the two apart passes ok.
int64_t qordsattr(HkDsHandle* h, int32_t code, bool* ok) {
  int64_t v = 0;
  int32_t rc = h != nullptr ? hkDsAttr(h, code, &v) : -1;
  if (ok != nullptr) *ok = rc == 0;
  return rc == 0 ? v : 0;
}

// ---- opening ---------------------------------------------------------------------------

namespace {

// Checks the library and member parsed out of a character value: too long
// a part would be cut and name another data set, a NUL would end it early.
bool parsedNameOk(const char* lib, int32_t libLen, const char* member, int32_t memberLen) {
  if (lib != nullptr) {
    int32_t b = 0, n = 0;
    // The limit of 8 applies to the trimmed library, so blanks around it do not count.
    qordstrim(lib, libLen, &b, &n);
    if (n > 8) {
      hkMessage(179, 160, n, lib + b);
      return false;
    }
  }
  if (memberLen > 32) {
    hkMessage(179, 161, memberLen, member);
    return false;
  }
  // Without a library the caller passes null and a length of -1; the null test comes first so that
  // this length never reaches memchr.
  if ((lib != nullptr && std::memchr(lib, '\0', static_cast<size_t>(libLen)) != nullptr) ||
      std::memchr(member, '\0', static_cast<size_t>(memberLen)) != nullptr) {
    hkMessage(179, 162);
    return false;
  }
  return true;
}

}  // namespace

// Builds the open request from the statement's items (an optional library, the name, optional
// options), opens the data set and only then creates the node and links it. Any failure returns
// null with nothing added to the list.
OpenDataSet* qordsopenone(uint8_t mode, StmtRec* s) {
  CoreState* cs = qorstate();
  DsModuleState* st = qordsstate();
  HkDsName rec{};
  // The default library is only a starting value; a library item, a library inside a character
  // value or the option text can replace it.
  std::memcpy(rec.library, cs->defaultLib, 8);
  std::memset(rec.member, ' ', 32);
  std::memcpy(rec.memberType, "DATA    ", 8);
  rec.access = mode == DS_MODE_INPUT ? 8 : 2;
  SlistRec* item = s->items;
  if (item != nullptr && item->num == SL_KEYWORD && item->type == 1) {
    qordsfield(dsnametext(item->name), dsnamelen(item->name), rec.library, 8);
    hkUpcase(rec.library, 8);
    item = item->next;
  }
  if (item == nullptr) return nullptr;
  char valueOptions[1025];
  int32_t valueOptLen = -1;  // -1: no option text in the value
  if (item->num == SL_EVALUATED) {
    ValueDesc* v = qordsitemvalue(item);
    if (v == nullptr || v->type != VT_CHARACTER || v->elemLen < 1 || v->data == nullptr) {
      hkMessage(177, 117);
      return nullptr;
    }
    const char* e = static_cast<const char*>(v->data);
    int32_t n = static_cast<int32_t>(v->elemLen);
    // Splits the value into library, member and options. For WORK.A(KEEP=X), n is 14 and dot 4,
    // leaving a rest of 9 from A on; paren is 1, so the member is A with length 1 and the option
    // text has 9 - 1 - 1 = 7 characters, KEEP=X and the closing parenthesis.
    int32_t dot = zindexchar(e, n, '.');
    const char* m = dot >= 0 ? e + dot + 1 : e;
    int32_t rest = dot >= 0 ? n - dot - 1 : n;
    int32_t paren = zindexchar(m, rest, '(');
    int32_t mlen = paren >= 0 ? paren : ztrimlen(m, rest);
    if (!parsedNameOk(dot >= 0 ? e : nullptr, dot, m, mlen)) return nullptr;
    if (dot >= 0) {
      // The library is at most 8 characters after trimming, as parsedNameOk has checked, so the
      // field below cuts nothing.
      int32_t b = 0, l = 0;
      qordstrim(e, dot, &b, &l);
      qordsfield(e + b, l, rec.library, 8);
      hkUpcase(rec.library, 8);
    }
    qordsfield(m, mlen, rec.member, 32);
    rec.memberLength = static_cast<int16_t>(mlen);
    hkUpcase(rec.member, 32);
    if (paren >= 0) {
      // The option text runs from after '(' to the element's end, which must
      // be ')', blanks counted.
      const char* o = m + paren + 1;
      int32_t olen = rest - paren - 1;
      if (olen < 1 || o[olen - 1] != ')') {
        hkMessage(178, 772);
        return nullptr;
      }
      // The limit leaves room in valueOptions for the terminating NUL added below.
      if (olen > 1023) {
        hkMessage(179, 163, olen, 1023);
        return nullptr;
      }
      if (std::memchr(o, '\0', static_cast<size_t>(olen)) != nullptr) {
        hkMessage(179, 164);
        return nullptr;
      }
      // The closing parenthesis is copied along with the text and reaches hkDsSpec as part of it.
      std::memcpy(valueOptions, o, static_cast<size_t>(olen));
      valueOptions[olen] = '\0';
      valueOptLen = olen;
    }
  } else {
    int32_t n = dsnamelen(item->name);
    qordsfield(dsnametext(item->name), n, rec.member, 32);
    rec.memberLength = static_cast<int16_t>(n > 32 ? 32 : n);
    hkUpcase(rec.member, 32);
  }
  switch (mode) {
    case DS_MODE_INPUT: rec.openFlags = HK_DS_OPEN_INPUT; break;
    case DS_MODE_UPDATE: rec.openFlags = HK_DS_OPEN_UPDATE; break;
    case DS_MODE_SEQUENTIAL: rec.openFlags = HK_DS_OPEN_SEQUENTIAL; break;
    default: rec.openFlags = HK_DS_OPEN_OUTPUT; break;
  }
  int32_t specMode = mode == DS_MODE_INPUT ? 1 : mode == DS_MODE_UPDATE ? 3 : 2;
  SlistRec* opt = item->next != nullptr && item->next->num == 10 ? item->next : nullptr;
  // An option item following the name wins over options written inside a character value; the
  // latter are used only when there is no such item.
  const char* optText = opt != nullptr ? opt->text : valueOptLen >= 0 ? valueOptions : nullptr;
  if (optText != nullptr) {
    int32_t rc = hkDsSpec(specMode, optText, &rec, 1);
    if (rc < 0) {
      hkStatusReport(0, rc);
      return nullptr;
    }
  }
  // The options may have changed the access in rec, so it is checked after hkDsSpec. A data set
  // opened for more than input cannot keep access 8: it is set back to 2 and a warning is left
  // pending, but the open goes on.
  if (mode != DS_MODE_INPUT && rec.access == 8) {
    hkMessage(177, 147);
    rec.access = 2;
    qormsgset(DS_MSG_WARNING);
  }
  // The open can fill in the library, so the value from before is kept. Message 110 is for a data
  // set that ended up in WORK although no library had been given.
  char libBefore[8];
  std::memcpy(libBefore, rec.library, 8);
  HkDsHandle* handle = nullptr;
  int32_t rc = hkDsOpen(&handle, &rec);
  // A positive code is reported and the open still counts as successful, provided there is a
  // handle.
  if (rc != 0) hkStatusReport(0, rc);
  if (rc < 0 || handle == nullptr) return nullptr;
  if (cs->optDetails != 0) {
    hkMessage(177, 6, rec.library, static_cast<int32_t>(rec.memberLength), rec.member);
    if (zallbyte(' ', libBefore, 8) != 0 && std::memcmp(rec.library, "WORK    ", 8) == 0) hkMessage(177, 110);
  }
  rc = hkHandleAttach(handle, 70, nullptr, 0);
  if (rc != 0) {
    hkMessage(177, 109, rec.library, static_cast<int32_t>(rec.memberLength), rec.member, qormsgtext(rc));
    // A handle nothing will use is closed, not left open for the step.
    hkDsClose(handle, mode == DS_MODE_OUTPUT ? 1 : 0);
    return nullptr;
  }
  auto* node = static_cast<OpenDataSet*>(qormemget(sizeof(OpenDataSet)));
  // Library and member are taken from rec after the open, so the node holds the names as the
  // engine left them. qordsclosename compares against these.
  std::memcpy(node->lib, rec.library, 8);
  std::memcpy(node->member, rec.member, 32);
  node->memberLen = rec.memberLength;
  node->handle = handle;
  node->cursor = static_cast<DsObsCursor*>(qormemget(sizeof(DsObsCursor)));
  node->cursor->handle = handle;
  node->openMode = mode;
  node->positionLost = 1;
  if (mode == DS_MODE_SEQUENTIAL) node->sequential = 'S';
  // Only data sets opened for input or update get an index list; for the other modes indexList is
  // not set here.
  if (mode != DS_MODE_SEQUENTIAL && mode != DS_MODE_OUTPUT) {
    void* list = nullptr;
    rc = hkDsIndexInfo(handle, &list);
    // The node is not linked yet, so giving up means closing the handle and freeing both blocks
    // directly; qordsclosenode would not find it.
    if (rc < 0) {
      hkStatusReport(0, rc);
      hkDsClose(handle, 0);
      qormemfree(node->cursor, sizeof(DsObsCursor));
      qormemfree(node, sizeof(OpenDataSet));
      return nullptr;
    }
    if (list != nullptr) {
      node->indexList = static_cast<HkDsIndexEntry*>(list);
      if (cs->optDetails != 0) hkLogf("The data set is indexed.");
    }
  }
  if (opt != nullptr) {
    // The item's type field holds the text length plus one here. Only options from an item are
    // kept in the node, not those taken from a character value.
    node->optLen = opt->type - 1;
    node->optText = textCopy(opt->text, node->optLen);
  }
  // Appending at the end keeps the list in order of opening, which makes qordsclosename close the
  // earliest opened of several matching nodes.
  if (st->last != nullptr) st->last->next = node;
  else st->first = node;
  st->last = node;
  return node;
}

// ---- closing ---------------------------------------------------------------------------

void qordsvartablefree(OpenDataSet* node) {
  // Each entry owns its descriptor and the descriptor's name, so both go before the table. The
  // fields reset at the end make a second call harmless.
  for (int32_t i = 0; node->varTable != nullptr && i < node->varCount; ++i) {
    ValueDesc* d = node->varTable[i].desc;
    if (d == nullptr) continue;
    if (d->name != nullptr) qormemfree(d->name, 0);
    qormemfree(d, sizeof(ValueDesc));
  }
  if (node->varTable != nullptr) qormemfree(node->varTable, node->varTableBytes);
  node->varTable = nullptr;
  node->varCount = 0;
  node->varTableBytes = 0;
}

// Unlinks the node, lets the engine finish with the handle, then frees the memory. The node
// pointer is invalid afterwards, so a caller walking the list must not read its next field.
void qordsclosenode(OpenDataSet* node) {
  CoreState* cs = qorstate();
  DsModuleState* st = qordsstate();
  OpenDataSet* prev = nullptr;
  OpenDataSet* p = st->first;
  while (p != nullptr && p != node) {
    prev = p;
    p = p->next;
  }
  // A node that is not in the list is left untouched; nothing is closed or freed.
  if (p == nullptr) return;
  if (prev != nullptr) prev->next = node->next;
  else st->first = node->next;
  if (st->last == node) st->last = prev;
  // The current input and output must not keep pointing at a freed node. The same node may be
  // both, so the tests are independent.
  if (st->curIn == node) st->curIn = nullptr;
  if (st->curOut == node) st->curOut = nullptr;
  if (cs->optDetails != 0) hkMessage(177, 12, node->lib, static_cast<int32_t>(node->memberLen), node->member);
  // The WHERE expression and hkDsRelease are dealt with while the handle is still open. INDEX and
  // PURGE can leave a node with a null handle, in which case these calls are skipped.
  if (node->handle != nullptr && node->whereExpr != nullptr) hkWhereCall44(&node->whereExpr);
  if (node->openMode != DS_MODE_INPUT && node->handle != nullptr) hkDsRelease(node->handle);
  if (node->handle != nullptr) {
    int32_t rc = hkDsClose(node->handle, 0);
    if (rc != 0) hkStatusReport(0, rc);
    // A failed close leaves a pending message but does not keep the node; its memory is freed
    // below all the same.
    if (rc < 0) qormsgset(DS_MSG_FAILED);
  }
  qordsvartablefree(node);
  if (node->optText != nullptr) qormemfree(node->optText, node->optLen + 1);
  qormemfree(node->cursor, sizeof(DsObsCursor));
  qormemfree(node, sizeof(OpenDataSet));
}

void qordscloseall() {
  DsModuleState* st = qordsstate();
  // There is no state when the module's entry failed to allocate it, and then nothing is open.
  // Otherwise each call below removes the head of the list, which is what ends the loop.
  if (st == nullptr) return;
  while (st->first != nullptr) qordsclosenode(st->first);
  st->first = nullptr;
  st->last = nullptr;
}

void qordsclosename(SlistRec* item, DsModuleState* st, const char* lib8, int32_t, const char* member,
                    int32_t memberLen) {
  for (OpenDataSet* n = st->first; n != nullptr; n = n->next) {
    // The library is compared as 8 raw bytes, so lib8 must come padded with blanks and in the same
    // case as the node's. Only the member is compared loosely.
    if (std::memcmp(n->lib, lib8, 8) == 0 && sameMember(n->member, n->memberLen, member, memberLen)) {
      qordsclosenode(n);
      // Leaves at once, because n has been freed and its next field can no longer be read.
      return;
    }
  }
  if (item != nullptr && item->num != SL_EVALUATED) {
    hkMessage(177, 11, lib8, dsnamelen(item->name), dsnametext(item->name));
  } else {
    hkMessage(177, 11, lib8, memberLen, member);
  }
}

void qordsdeflib(char* lib8) {
  CoreState* cs = qorstate();
  // A default library that starts with a blank or NUL counts as not set, and the host is asked
  // instead. Either way the caller gets exactly 8 bytes without a terminating NUL.
  if (cs->defaultLib[0] != ' ' && cs->defaultLib[0] != '\0') {
    std::memcpy(lib8, cs->defaultLib, 8);
    return;
  }
  HkLibRecord r{};
  std::memset(r.library, ' ', 8);
  hkLibResolve(hkTaskHandle(), &r);
  std::memcpy(lib8, r.library, 8);
}

// Splits a character value the way qordsopenone does but skips any option text. LIB.MEM gives a
// dot of 3 and a member length of 3; without a dot, *dot is -1 and *lib null. On success the two
// strings are temporary blocks the caller has to release; on failure none is left allocated.
int32_t qordsnameparse(SlistRec* item, char** lib, int32_t* dot, char** member, int32_t* memberLen) {
  *lib = nullptr;
  *member = nullptr;
  *dot = -1;
  *memberLen = 0;
  ValueDesc* v = qordsitemvalue(item);
  if (v == nullptr || v->type != VT_CHARACTER || v->elemLen < 1 || v->data == nullptr) {
    hkMessage(177, 117);
    return -1;
  }
  const char* e = static_cast<const char*>(v->data);
  int32_t n = static_cast<int32_t>(v->elemLen);
  int32_t d = zindexchar(e, n, '.');
  const char* m = d >= 0 ? e + d + 1 : e;
  int32_t rest = d >= 0 ? n - d - 1 : n;
  int32_t paren = zindexchar(m, rest, '(');
  int32_t mlen = paren >= 0 ? paren : ztrimlen(m, rest);
  if (!parsedNameOk(d >= 0 ? e : nullptr, d, m, mlen)) return -1;
  if (d >= 0) {
    // Eight characters of library and a NUL.
    if (qortmpget(reinterpret_cast<void**>(lib), 9) == nullptr) return -1;
    int32_t b = 0, l = 0;
    qordstrim(e, d, &b, &l);
    qordsfield(e + b, l, *lib, 8);
    (*lib)[8] = '\0';
  }
  if (qortmpget(reinterpret_cast<void**>(member), mlen + 1) == nullptr) {
    if (*lib != nullptr) qortmpfree(reinterpret_cast<void**>(lib));
    return -1;
  }
  if (mlen > 0) std::memcpy(*member, m, static_cast<size_t>(mlen));
  (*member)[mlen] = '\0';
  *memberLen = mlen;
  *dot = d;
  return 0;
}

// ---- variable names -------------------------------------------------------------------

int32_t qordsnamecheck(uint32_t rule, int32_t maxLength, const char* text, int32_t length) {
  // The result tells why a name fails: 1 empty, 2 too long, 3 a first character that rules 4 and 5
  // forbid. For other rules the host's own code is returned, so callers should test only for zero
  // or nonzero.
  if (length < 1) return 1;
  if (length > maxLength) return 2;
  if (rule == 4 || rule == 5) {
    char c = text[0];
    return c == ' ' || c == '#' || c == '$' || c == '*' || c == '0' ? 3 : 0;
  }
  return hkNameValidate(static_cast<int32_t>(rule), text, length);
}

int32_t qordsvarnamecheck(const char* name, int32_t length) {
  CoreState* cs = qorstate();
  // The session's limit is used only when it lies between 1 and 32: 8 gives 8, while 0 or 40 gives
  // 32.
  int32_t maxLength = cs->stmtHostWord > 0 && cs->stmtHostWord <= 32 ? static_cast<int32_t>(cs->stmtHostWord) : 32;
  if (qordsnamecheck(cs->varNameRule, maxLength, name, length) != 0) {
    hkMessage(177, 166, length, name, static_cast<int32_t>(HKRC_BAD_VARNAME));
    return HKRC_BAD_VARNAME;
  }
  return 0;
}

void qordsfixfirst(char* name, int32_t length) {
  if (length < 1) return;
  char c = name[0];
  // The characters replaced are the ones qordsnamecheck rejects under rules 4 and 5, so a changed
  // name passes that test: #X becomes _X. The length does not change.
  if (c == ' ' || c == '#' || c == '$' || c == '*' || c == '0') name[0] = '_';
}

void qordsfixfirst32(char* name) { qordsfixfirst(name, 32); }

int32_t qordsvarentry(DsVarEntry* entry, const HkDsVarInfo& info, int32_t caseFlag, bool typeMatrix) {
  char name[33];
  // Forces the engine's length into 0 to 32 so that the copy and the NUL fit the 33-byte buffer. A
  // length of 0 then fails the name check.
  int32_t n = info.nameLength < 0 ? 0 : info.nameLength > 32 ? 32 : info.nameLength;
  std::memcpy(name, info.name, static_cast<size_t>(n));
  name[n] = '\0';
  if (caseFlag == 0) hkUpcase(name, n);
  // Checked before the old descriptor is freed, so a bad name leaves the entry as it was.
  int32_t rc = qordsvarnamecheck(name, n);
  if (rc != 0) return rc;
  // An entry that is filled again still owns its previous descriptor and name.
  if (entry->desc != nullptr) {
    if (entry->desc->name != nullptr) qormemfree(entry->desc->name, 0);
    qormemfree(entry->desc, sizeof(ValueDesc));
  }
  entry->number = info.number;
  entry->desc = qorvalnew(name, n);
  entry->desc->type = info.type == HK_DS_NUMERIC ? VT_NUMERIC : VT_CHARACTER;
  // Numeric elements take 8 bytes whatever length the variable is stored with; character elements
  // take the variable's length.
  entry->desc->elemLen = info.type == HK_DS_NUMERIC ? 8u : static_cast<uint32_t>(info.length);
  if (!typeMatrix) return 0;
  ValueDesc* m = qordssymget(name, n);
  if (m == nullptr) {
    hkMessage(177, 166, n, name, static_cast<int32_t>(HKRC_BAD_VARNAME));
    return HKRC_BAD_VARNAME;
  }
  // A matrix that already holds data or an object keeps its type and element length, as changing
  // them would misdescribe what it holds.
  if (!dshasvalue(m)) {
    m->type = entry->desc->type;
    m->elemLen = entry->desc->elemLen;
  }
  return 0;
}

// ---- operands and lists ---------------------------------------------------------------

void qordsnovalue(int32_t length, const char* text) {
  if (length >= 4 && std::memcmp(text, "*LIT", 4) == 0) {
    hkMessage(177, 17, 2, "{}");
  } else {
    hkMessage(177, 17, length, text);
  }
}

ValueDesc* qordscharopnd(SlistRec* item) {
  ValueDesc* v = item != nullptr ? qordsitemvalue(item) : nullptr;
  // A missing item and a matrix without a value end in the same message; the name helpers accept
  // null and give an empty name.
  if (!dshasvalue(v)) {
    qormsgset(RC_NOVALUE);
    qordsnovalue(dsvalnamelen(v), dsvalname(v));
    return nullptr;
  }
  if (v->type != VT_CHARACTER) {
    qormsgset(RC_NOTCHAR);
    hkMessage(177, 13);
    return nullptr;
  }
  return v;
}

// Looks for the matrix itself first and then for an equal name, and returns the engine's variable
// number, not the table index. A result of 0 means not found, with the message issued and the
// failure already pending, so callers need not report it again.
int32_t qordsvarnum(OpenDataSet* node, ValueDesc* matrix, int32_t caseFlag) {
  const uint8_t* fold = zhostblock->caseFold;
  for (int32_t i = 0; i < node->varCount; ++i) {
    ValueDesc* d = node->varTable[i].desc;
    if (d == matrix) return node->varTable[i].number;
    if (d == nullptr) continue;
    bool noneA = d->name == nullptr, noneB = matrix == nullptr || matrix->name == nullptr;
    // Two missing names count as equal, while one missing name matches nothing.
    if (noneA && noneB) return node->varTable[i].number;
    if (noneA || noneB) continue;
    int32_t la = dsnamelen(d->name), lb = dsnamelen(matrix->name);
    if (la != lb) continue;
    const auto* a = reinterpret_cast<const uint8_t*>(dsnametext(d->name));
    const auto* b = reinterpret_cast<const uint8_t*>(dsnametext(matrix->name));
    bool eq = true;
    // With the flag set, both sides go through the host's case table, so abc matches ABC;
    // otherwise the bytes must be identical.
    for (int32_t k = 0; k < la && eq; ++k) eq = caseFlag != 0 ? fold[a[k]] == fold[b[k]] : a[k] == b[k];
    if (eq) return node->varTable[i].number;
  }
  hkMessage(177, 10, dsvalnamelen(matrix), dsvalname(matrix));
  qormsgset(DS_MSG_FAILED);
  return 0;
}

SlistRec* qordsitempush(ValueDesc* value, SlistRec** head) {
  auto* it = static_cast<SlistRec*>(qormemget(sizeof(SlistRec)));
  it->value = value;
  // New items go in front, so a list comes out in reverse: pushing A and then B gives B, A.
  it->next = *head;
  *head = it;
  return it;
}

void qordsitemfree(SlistRec* list) {
  while (list != nullptr) {
    // The link is read before the item is freed. Only the items are released; the values they
    // point to are not touched.
    SlistRec* next = list->next;
    qormemfree(list, sizeof(SlistRec));
    list = next;
  }
}
