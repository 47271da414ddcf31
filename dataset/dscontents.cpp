// The data set library builtins: CONTENTS and DATASETS (functions), DELETE
// and RENAME (subroutines). A name argument is a character value or, when it
// has no value, its own symbol name.
#include <cstring>

#include "dataset/dsinternal.h"
#include "protocol/opcodes.h"
#include "host/hkkernel.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "support/text/zstring.h"

namespace {

inline char* qorreschar(int32_t k, int32_t rows, int32_t cols, int32_t elemLen) {
  return qordscore<QorResCharFn>(CSV_RESCHAR, k, rows, cols, elemLen);
}

// One name argument: its value, or its own name when it has none.
struct NameArg {
  // Stays false for an argument that is absent or skipped; value and self are then both null.
  bool given = false;
  const ValueDesc* value = nullptr;  // a character value with data, or null
  const char* self = nullptr;        // the argument's own name
  int32_t selfLen = 0;
  // A bare name counts as one element, so loops over a matrix of names need no special case for
  // it.
  int64_t count() const { return value != nullptr ? static_cast<int64_t>(value->rows) * value->cols : 1; }
};

// Argument k (from 1); false after a reported error.
bool nameArg(OpRec* op, int32_t k, NameArg* a) {
  *a = NameArg{};
  // An absent argument is not an error here. The caller decides: libField falls back to the
  // default library, while DELETE and RENAME refuse a missing member name.
  if (k > op->narg) return true;
  OperandSlot& slot = qoroparg(op, k);
  if (slot.value == nullptr) return true;  // skipped
  a->given = true;
  const ValueDesc* v = slot.value;
  // A numeric matrix is refused rather than read as a bare name: the own name is used only when
  // the argument holds no value at all.
  if (dshasvalue(v)) {
    if (v->type != VT_CHARACTER || v->data == nullptr || v->elemLen < 1) {
      hkMessage(177, 117);
      return false;
    }
    a->value = v;
    return true;
  }
  const char* name = v->name != nullptr ? v->name : slot.name;
  a->self = dsnametext(name);
  a->selfLen = dsnamelen(name);
  return true;
}

// Element i of a name argument, trimmed.
void argText(const NameArg& a, int64_t i, const char** text, int32_t* length) {
  if (a.value == nullptr) {
    *text = a.self;
    *length = a.selfLen;
    return;
  }
  // The result points into the argument's own data and has no terminating null, so it must travel
  // with its length and is valid only as long as that data.
  const char* e = static_cast<const char*>(a.value->data) + i * a.value->elemLen;
  int32_t b = 0, n = 0;
  qordstrim(e, static_cast<int32_t>(a.value->elemLen), &b, &n);
  *text = e + b;
  *length = n;
}

// A library name field: the argument's element, or the default library.
bool libField(const NameArg& a, int64_t i, char* lib8) {
  if (!a.given) {
    qordsdeflib(lib8);
    return true;
  }
  const char* t = nullptr;
  int32_t n = 0;
  argText(a, i, &t, &n);
  // The limit applies to the trimmed text, so a wide matrix element holding a short name passes.
  if (n > 8) {
    hkMessage(179, 160, n, t);
    return false;
  }
  if (std::memchr(t, '\0', static_cast<size_t>(n)) != nullptr) {
    hkMessage(179, 162);
    return false;
  }
  qordsfield(t, n, lib8, 8);
  hkUpcase(lib8, 8);
  // A blank library element means the same as an omitted argument.
  if (lib8[0] == ' ') qordsdeflib(lib8);
  return true;
}

// A member name field of 32 characters and its length.
bool memberField(const NameArg& a, int64_t i, char* member32, int16_t* length) {
  const char* t = nullptr;
  int32_t n = 0;
  argText(a, i, &t, &n);
  if (n > 32) {
    hkMessage(179, 161, n, t);
    return false;
  }
  if (std::memchr(t, '\0', static_cast<size_t>(n)) != nullptr) {
    hkMessage(179, 162);
    return false;
  }
  // The field is blank-padded and not null-terminated, with the name's length kept separately:
  // "abc" becomes "ABC" and 29 blanks, length 3.
  std::memset(member32, ' ', 32);
  std::memcpy(member32, t, static_cast<size_t>(n));
  hkUpcase(member32, 32);
  *length = static_cast<int16_t>(n);
  return true;
}

// Finds a data set the session already holds open, or null. The library is compared as a full
// 8-byte padded field, while member names are compared without trailing blanks or case. Entries
// without a handle are passed over, so a returned node has a usable one; it still belongs to the
// list.
OpenDataSet* openNode(const char* lib8, const char* member, int32_t memberLen) {
  int32_t ml = ztrimlen(member, memberLen);
  for (OpenDataSet* n = qordsstate()->first; n != nullptr; n = n->next) {
    if (n->handle == nullptr || std::memcmp(n->lib, lib8, 8) != 0) continue;
    int32_t nl = ztrimlen(n->member, n->memberLen);
    if (nl == ml && zcasecmp(n->member, nl, member, ml) == 0) return n;
  }
  return nullptr;
}

// Both names must already be padded to 8 and 32 bytes, as libField and memberField leave them,
// because the full fields are copied.
HkDsName nameRecord(const char* lib8, const char* member32, int16_t length) {
  HkDsName r{};
  std::memcpy(r.library, lib8, 8);
  r.memberLength = length;
  std::memcpy(r.member, member32, 32);
  std::memcpy(r.memberType, "DATA    ", 8);
  return r;
}

// The handle comes from the current input data set, from a node already open, or from an open made
// here. Only the last is this function's to close, which is what opened records.
int32_t contents(OpRec* op) {
  HkDsHandle* h = nullptr;
  bool opened = false;
  if (op->narg < 1) {
    OpenDataSet* in = qordsstate()->curIn;
    if (in == nullptr || in->handle == nullptr) {
      hkMessage(177, 2);
      return RC_MSGISSUED;
    }
    h = in->handle;
  } else {
    NameArg libArg, memArg;
    bool two = op->narg >= 2;
    // A single argument is the member; with two, the library comes first. In the one-argument form
    // libArg stays not given, which makes libField supply the default library.
    if (!nameArg(op, 1, two ? &libArg : &memArg)) return RC_MSGISSUED;
    if (two && !nameArg(op, 2, &memArg)) return RC_MSGISSUED;
    char lib8[8];
    HkDsName rec{};
    if (!libField(libArg, 0, lib8) || !memberField(memArg, 0, rec.member, &rec.memberLength)) return RC_MSGISSUED;
    std::memcpy(rec.library, lib8, 8);
    std::memset(rec.memberType, ' ', 8);
    rec.access = 8;
    rec.openFlags = HK_DS_OPEN_INPUT;
    OpenDataSet* node = openNode(lib8, rec.member, rec.memberLength);
    if (node != nullptr) {
      h = node->handle;
    } else {
      int32_t rc = hkDsOpen(&h, &rec);
      if (rc != 0) hkStatusReport(0, rc);
      // A positive status is reported but does not stop the listing as long as a handle came back.
      if (rc < 0 || h == nullptr) return RC_MSGISSUED;
      opened = true;
    }
  }
  int32_t n = 0;
  int32_t rc = hkDsVarCount(h, &n);
  int64_t width = qordsattr(h, HK_DSA_LONGEST);
  // Keeps the element length at 1 or more even when the attribute gives nothing usable.
  if (width < 1) width = 1;
  int32_t result = RC_OK;
  if (rc != 0) {
    hkStatusReport(0, rc);
    result = RC_MSGISSUED;
  } else {
    char* data = qorreschar(1, n, 1, static_cast<int32_t>(width));
    if (data == nullptr && n > 0) {
      result = RC_NOMEM;
    } else {
      // The blanks pad short names and also fill the rows left over when hidden variables are
      // skipped.
      if (data != nullptr) std::memset(data, ' ', static_cast<size_t>(n) * static_cast<size_t>(width));
      int32_t row = 0;
      for (int32_t i = 1; i <= n; ++i) {
        HkDsVarInfo info{};
        int32_t code = hkVarInfo(h, i, &info);
        // Bits 22 to 30 of the status are ignored in the comparison. A hidden variable does not
        // advance row, so names stay contiguous: with n = 5 and one hidden, rows 0 to 3 hold names
        // and row 4 stays blank.
        if ((static_cast<uint32_t>(code) & 0x803FFFFFu) == static_cast<uint32_t>(HKRC_VAR_HIDDEN)) continue;
        int32_t l = info.nameLength < width ? info.nameLength : static_cast<int32_t>(width);
        std::memcpy(data + static_cast<int64_t>(row) * width, info.name, static_cast<size_t>(l));
        ++row;
      }
    }
  }
  // Results after a successful open all pass through here, errors included, so a handle opened
  // above is not left behind. A borrowed handle stays open for its owner.
  if (opened) hkDsClose(h, 0);
  return result;
}

int32_t datasets(OpRec* op) {
  NameArg libArg;
  if (!nameArg(op, 1, &libArg)) return RC_MSGISSUED;
  char lib8[8];
  if (!libField(libArg, 0, lib8)) return RC_MSGISSUED;
  HkDsMemberList* list = nullptr;
  int32_t rc = hkDsMemberList(hkTaskHandle(), lib8, "DATA    ", 0, &list);
  if (rc != 0) {
    hkStatusReport(0, rc);
    // The list is closed on each way out, including a failed call that still handed one back.
    if (list != nullptr) hkMemberListClose(list);
    return RC_MSGISSUED;
  }
  if (list == nullptr || list->count < 1) {
    hkMessage(177, 100, ztrimlen(lib8, 8), static_cast<const char*>(lib8));
    if (list != nullptr) hkMemberListClose(list);
    // An empty library is a message, not an error, and no result matrix is made.
    return RC_OK;
  }
  char* data = qorreschar(1, list->count, 1, 32);
  if (data == nullptr) {
    hkMemberListClose(list);
    return RC_NOMEM;
  }
  std::memset(data, ' ', static_cast<size_t>(list->count) * 32);
  for (int32_t i = 0; i < list->count; ++i) {
    const HkDsMemberEntry& e = list->entries[i];
    // Clamped to the 32-byte cell, so an odd length can neither spill into the next row nor turn
    // into a huge copy size.
    int32_t l = e.length < 0 ? 0 : e.length > 32 ? 32 : e.length;
    std::memcpy(data + static_cast<int64_t>(i) * 32, e.name, static_cast<size_t>(l));
  }
  hkMemberListClose(list);
  return RC_OK;
}

int32_t deleteMembers(OpRec* op) {
  NameArg libArg, memArg;
  bool two = op->narg >= 2;
  if (!nameArg(op, 1, two ? &libArg : &memArg)) return RC_MSGISSUED;
  if (two && !nameArg(op, 2, &memArg)) return RC_MSGISSUED;
  if (!memArg.given) {
    hkMessage(179, 166);
    hkMessage(177, 106);
    return RC_MSGISSUED;
  }
  int64_t members = memArg.count();
  int64_t libs = libArg.given ? libArg.count() : 1;
  // One library serves all members; otherwise the two are paired by index. Three members accept 1
  // or 3 libraries, and 2 are refused before anything is deleted.
  if (libs != 1 && libs != members) {
    hkMessage(179, 167, libs, members);
    hkMessage(177, 106);
    return RC_MSGISSUED;
  }
  bool failed = false;
  for (int64_t i = 0; i < members; ++i) {
    char lib8[8];
    char member[32];
    int16_t length = 0;
    if (!libField(libArg, libs == 1 ? 0 : i, lib8) || !memberField(memArg, i, member, &length)) {
      // A bad name or a failed delete does not stop the loop. The remaining members are still
      // tried, and the statement fails once at the end, so members may be gone even when an error
      // is returned.
      failed = true;
      continue;
    }
    // The session's own open handle on the member is closed before the delete is requested. The
    // node must not be used afterwards.
    if (OpenDataSet* node = openNode(lib8, member, length)) qordsclosenode(node);
    HkDsName rec = nameRecord(lib8, member, length);
    int32_t rc = hkDsCall97(hkTaskHandle(), lib8, &rec, 0, -1000);
    if (rc != 0) {
      hkStatusReport(0, rc);
      failed = true;
    }
  }
  if (failed) {
    hkMessage(177, 106);
    return RC_MSGISSUED;
  }
  return RC_OK;
}

int32_t renameMember(OpRec* op) {
  NameArg libArg, oldArg, newArg;
  int32_t k = 1;
  // k advances only when a library argument is present: two arguments are read as old and new from
  // positions 1 and 2, three as library, old and new. Only the first element of each is used.
  if (op->narg >= 3 && !nameArg(op, k++, &libArg)) return RC_MSGISSUED;
  if (!nameArg(op, k++, &oldArg) || !nameArg(op, k, &newArg)) return RC_MSGISSUED;
  char lib8[8];
  char oldName[32], newName[32];
  int16_t oldLen = 0, newLen = 0;
  if (!oldArg.given || !newArg.given) {
    hkMessage(179, 169);
    hkMessage(177, 106);
    return RC_MSGISSUED;
  }
  if (!libField(libArg, 0, lib8) || !memberField(oldArg, 0, oldName, &oldLen) ||
      !memberField(newArg, 0, newName, &newLen)) {
    hkMessage(177, 106);
    return RC_MSGISSUED;
  }
  HkDsName from = nameRecord(lib8, oldName, oldLen);
  HkDsName to = nameRecord(lib8, newName, newLen);
  int32_t rc = hkLibListCall14(hkTaskHandle(), &from, &to, 0, 0, -1000);
  if (rc == 0) return RC_OK;
  // A name already taken gets a message of its own, which is passed the library and the new name
  // with explicit lengths because neither buffer is terminated.
  if (rc == HKRC_MEMBER_EXISTS) {
    hkMessage(179, 168, ztrimlen(lib8, 8), static_cast<const char*>(lib8), static_cast<int32_t>(newLen),
              static_cast<const char*>(newName));
  } else {
    hkStatusReport(0, rc);
  }
  hkMessage(177, 106);
  return RC_MSGISSUED;
}

}  // namespace

void qordsshow() {
  OpenDataSet* in = qordsstate()->curIn;
  if (in == nullptr || in->handle == nullptr) {
    hkMessage(177, 2);
    return;
  }
  HkDsHandle* h = in->handle;
  char memtype[9] = "DATA    ";
  // The default is written again because a failed call may have changed the buffer.
  if (hkDsAttr(h, HK_DSA_MEMTYPE, memtype) != 0) std::memcpy(memtype, "DATA    ", 8);
  memtype[8] = '\0';
  char member[33];
  // Limits the copy to 32 bytes, leaving room for the terminator in the 33-byte buffer.
  int32_t ml = in->memberLen < 0 ? 0 : in->memberLen > 32 ? 32 : in->memberLen;
  std::memcpy(member, in->member, static_cast<size_t>(ml));
  member[ml] = '\0';
  hkLogPutf("DATASET : %8b.%*s.%8b", in->lib, ml, static_cast<const char*>(member), static_cast<const char*>(memtype));
  char type[9] = {};
  if (hkDsAttr(h, HK_DSA_TYPE, type) == 0 && type[0] != ' ' && type[0] != '\0') {
    hkLogPutf("  TYPE    : %8b", static_cast<const char*>(type));
  }
  HkDsLabel label{};
  if (hkDsAttr(h, HK_DSA_LABEL, &label) == 0 && label.length > 0) {
    char text[257];
    int32_t n = label.length > 256 ? 256 : label.length;
    std::memcpy(text, label.text, static_cast<size_t>(n));
    text[n] = '\0';
    hkLogPutf("  LABEL   : %*s", n, static_cast<const char*>(text));
  }
  hkPrintLineEnd(0);
  hkMsgPrint(177, 26);
  // The list follows the node's own variable table, whose entries carry the number by which the
  // host knows each variable.
  for (int32_t i = 0; i < in->varCount; ++i) {
    HkDsVarInfo info{};
    if (hkVarInfo(h, in->varTable[i].number, &info) != 0) continue;
    char name[33];
    int32_t n = info.nameLength < 0 ? 0 : info.nameLength > 32 ? 32 : info.nameLength;
    std::memcpy(name, info.name, static_cast<size_t>(n));
    name[n] = '\0';
    // Bit 2 of the mark is ignored, so marks 1 and 3 count as indexed while 0 and 2 do not. Among
    // indexed variables, the one whose number equals keyVar is shown as the current retrieval key.
    const char* note = (info.indexMark & ~2) != 1    ? ""
                       : info.number == in->keyVar ? "Indexed, Current Retrieval"
                                                   : "Indexed ";
    hkLogPutf(" %*s %36t%s  %4d  %m%s", n, static_cast<const char*>(name),
              info.type == HK_DS_NUMERIC ? "num " : "char", info.length, note);
    hkPrintLineEnd(0);
  }
  hkMsgPrint(177, 137, in->varCount);
  int64_t count = qordsattr(h, HK_DSA_SLOTS);
  // A count of -1 is not printed as a number; a different message takes its place.
  if (count == -1) hkMsgPrint(177, 50);
  else hkMsgPrint(177, 27, count);
  hkPrintLineEnd(0);
}

int32_t qordscontents(OpRec* op) {
  switch (op->code) {
    case OP_CONTENTS: return contents(op);
    case OP_DATASETS: return datasets(op);
    case OP_DELETE: return deleteMembers(op);
    case OP_RENAME: return renameMember(op);
    default: return RC_MSGISSUED;
  }
}
