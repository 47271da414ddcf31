/*
 * Turns report steps into attribute lists and sends them to the host's output objects, mostly
 * through one call path that reports refusals. A factoid or table is created first, then filled,
 * then ended or delivered; the pointer a create returns is the object of the calls that follow.
 * Labels and notes are text objects formatted from the message catalogue. No state is kept here
 * between calls: each list lives on the stack for one operation.
 */
#include "nlp/run/nlpout.h"

#include <cstring>

#include "host/hkkernel.h"
#include "host/hksupervisor.h"

NlpAttrs& NlpAttrs::str(uint16_t id, const char* text) {
  return add(hkOutString(id, text, text != nullptr ? std::strlen(text) : 0));
}

int32_t znlpop(void* object, uint32_t op, NlpAttrs& list) {
  // A null object counts as success. Since a refused create yields null, later operations on that
  // result do nothing and return 0, so 0 does not prove that output was made.
  if (object == nullptr) return 0;
  // The list's own array is passed, not a copy, because callers read returned objects back out of
  // it.
  auto rc = static_cast<int32_t>(zattrcall(object, nullptr, op, static_cast<uint64_t>(list.n), hkArgWord(list.a)));
  if (rc < 0) hkStatusReport(0, rc);
  return rc;
}

int32_t znlpop(void* object, uint32_t op) {
  NlpAttrs none;
  return znlpop(object, op, none);
}

HkObject* znlptextv(int32_t number, const HkArg* args, int32_t nargs) {
  return znlpgrouptextv(NLP_REPORT_GROUP, number, args, nargs);
}

HkObject* znlpgrouptextv(int32_t group, int32_t number, const HkArg* args, int32_t nargs) {
  char text[1024];
  int32_t length = sizeof text;
  // length goes in as the buffer size, 1024, and is range-checked before it is used as the text's
  // length.
  if (hkMsgTextGet(group, number, text, &length) != 0 || length < 0 ||
      length > static_cast<int32_t>(sizeof text)) {
    return hkTextFromLit("????", 4);
  }
  return hkCall<HkTextFormatFn>(HK_TEXT_OBJ, HK_SLOT_TEXT_FORMAT, text, static_cast<int64_t>(length), args, nargs);
}

int32_t znlpnote(void* manager, const HkObject* text, char align, int32_t blank) {
  NlpAttrs l;
  l.text(577, text);
  if (blank > 0) l.i32(280, blank);
  l.i32(371, 1).ch(273, align);
  return znlpop(manager, NLP_OP_NOTE, l);
}

void* znlpfactoid(void* manager, const char* name, int32_t labelMsg, bool title) {
  char path[64] = "Fond.NLP.";
  // The prefix takes 9 characters and the terminator 1, so at most 54 characters of name fit in
  // the 64 bytes; a longer name is cut.
  std::strncat(path, name, sizeof path - 10);
  HkObject* label = znlptext(labelMsg);
  NlpAttrs l;
  l.str(143, "tds").str(146, "factoid").i32(148, -1).str(138, name).text(296, label).str(339, path);
  if (title) l.text(267, label);
  l.out(144);
  // The output attribute must be added last: its index is 6 without a title and 7 with one, so it
  // is found from the count.
  HkOutAttr& out = l.a[l.n - 1];
  if (znlpop(manager, NLP_OP_CREATE, l) < 0) return nullptr;
  return out.v.object;
}

int32_t znlpfact(void* factoid, int32_t column, const HkObject* label, double value, int32_t width,
                 int32_t format) {
  NlpAttrs l;
  l.text(296, label).f64(287, value).i32(272, width).i32(270, format).i32(376, column);
  return znlpop(factoid, NLP_OP_FACT, l);
}

int32_t znlpend(void* manager, void* object, bool keepOpen) {
  NlpAttrs e;
  if (keepOpen) e.i32(300, 1);
  int32_t rc = znlpop(object, NLP_OP_END_ROWS, e);
  // With keepOpen the object stays unreleased, and the caller still has to release it.
  if (rc < 0 || keepOpen) return rc;
  return znlprelease(manager, object);
}

void* znlptable(void* manager, const char* name, int32_t labelMsg) {
  NlpAttrs l;
  l.str(143, "tds").str(146, "data").i32(148, -1).str(138, name).text(296, znlptext(labelMsg)).out(144);
  HkOutAttr& out = l.a[l.n - 1];
  if (znlpop(manager, NLP_OP_CREATE, l) < 0) return nullptr;
  return out.v.object;
}

int32_t znlpcolumn(void* table, int32_t type, const char* name, const void* cell, int32_t textWidth) {
  NlpAttrs l;
  l.i32(103, type).str(138, name);
  // Integer columns take their width under 272, all other types under 289.
  if (textWidth > 0) l.i32(type == NLP_COL_INT ? 272 : 289, textWidth);
  l.ptr(285, HK_OK_ADDRESS, cell);
  return znlpop(table, NLP_OP_COLUMN, l);
}

int32_t znlpdeliver(void* manager, void* table, const char* name, void** handle) {
  int32_t rc = znlpop(table, NLP_OP_COLUMNS_DONE);
  if (rc < 0) return rc;
  char path[64] = "Fond.NLP.";
  std::strncat(path, name, sizeof path - 10);
  NlpAttrs l;
  // The output attribute goes first so that the handle can be read from entry 0. *handle is
  // written only on success.
  l.out(0).ptr(0, HK_OK_OBJECT, table).str(339, path);
  rc = znlpop(manager, NLP_OP_DELIVER, l);
  if (rc >= 0 && handle != nullptr) *handle = l.a[0].v.object;
  return rc;
}

int32_t znlprelease(void* manager, void* handle) {
  NlpAttrs l;
  l.ptr(0, HK_OK_OBJECT, handle);
  return znlpop(manager, NLP_OP_RELEASE, l);
}

bool znlphastext(int32_t number) {
  char text[1024];
  int32_t length = sizeof text;
  return hkMsgTextGet(NLP_REPORT_GROUP, number, text, &length) == 0;
}

const char* znlptechname(int32_t technique) {
  // Names are blank-padded to eight characters, which a new entry must keep. Two codes share
  // QUANEW.
  switch (technique) {
    case TECH_TRUREG: return "TRUREG  ";
    case TECH_NEWRAP: return "NEWRAP  ";
    case TECH_NRRIDG: return "NRRIDG  ";
    case TECH_NRLINS: return "NRLINS  ";
    case TECH_OLDRAP: return "OLDRAP  ";
    case TECH_GAUNEW: return "GAUNEW  ";
    case TECH_LEVMAR: return "LEVMAR  ";
    case TECH_DBLDOG: return "DBLDOG  ";
    case TECH_QUANEW10:
    case TECH_QUANEW: return "QUANEW  ";
    case TECH_HYQUAN: return "HYQUAN  ";
    case TECH_CONGRA: return "CONGRA  ";
    case TECH_NMSIMP: return "NMSIMP  ";
    case TECH_NMSIM2: return "NMSIM2  ";
    case TECH_QUADAS: return "QUADAS  ";
    case TECH_VMCWD: return "VMCWD   ";
    default: return "NONE    ";
  }
}

int32_t znlptitle(void* table, const char* slot, const HkObject* text) {
  NlpAttrs l;
  // Attribute 287 holds a text object here, but a double in znlpfact.
  l.str(311, slot).text(287, text);
  return znlpop(table, NLP_OP_TITLE, l);
}
