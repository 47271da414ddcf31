// Debug listings of compiled statements and operations.
//
// Everything goes to the current print line: the statement or operation,
// its source position, and with DEBUG its kind, argument, target, operation
// codes and items. Operand names are shown with a leading '#' as '_', so
// compiler temporaries read "_TEM1001".
#include "core/link/listing.h"

#include <cstring>

#include "core/step/state.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "support/text/zstring.h"

namespace {

// A length-prefixed name as NUL-terminated text with '#' first shown as '_'.
void nameText(const char* name, char* out) {
  int32_t n = name != nullptr ? static_cast<uint8_t>(name[0]) : 0;
  if (n > 0) std::memcpy(out, name + 1, static_cast<size_t>(n));
  out[n] = '\0';
  if (n > 0 && out[0] == '#') out[0] = '_';
}

// Appends " at line L column C", or the offset form of pushed text; 0
// stands for the position of the current statement.
void putPosition(int32_t pos) {
  if (pos == 0) {
    CoreState* cs = qorstate();
    if (cs != nullptr && cs->curStmt != nullptr) pos = cs->curStmt->srcPos;
  }
  if (pos >= 0) {
    hkMsgPut(178, 23, pos / 256, pos % 256);
  } else {
    int64_t q = -static_cast<int64_t>(pos);
    hkLogPutf(" at offset%4ld column %3d", q / 256, static_cast<int32_t>(q % 256));
  }
}

// Appends an operand name, ending the line first when it is nearly full.
void putName(const char* name, bool first) {
  CoreState* cs = qorstate();
  const HkPrintSettings* pl = cs != nullptr ? cs->printLine : nullptr;
  if (pl != nullptr && pl->column > pl->lineSize - 8) hkPrintLineEnd(0);
  char text[260];
  nameText(name, text);
  hkLogPutf(first ? "%s" : ", %s", static_cast<const char*>(text));
}

bool traceOn() {
  CoreState* cs = qorstate();
  return cs != nullptr && cs->traceOn != 0;
}

void putItem(const SlistRec* it) {
  if (it->num >= SL_FORMAT) {
    auto* f = reinterpret_cast<const FlistRec*>(it);
    char fmt[33];
    int32_t n = ztrimlen(f->fmtName, 8);
    std::memcpy(fmt, f->fmtName, static_cast<size_t>(n));
    fmt[n] = '\0';
    hkLogPutf(" flist: %8s %2d %2d", static_cast<const char*>(fmt), f->width, f->decimals);
    return;
  }
  hkLogPutf(" stlist: %3d %3d", it->num, it->type);
  if (it->num == 2 || it->num == 4 || it->num == 5) {
    char text[260];
    nameText(it->name, text);
    hkLogPutf(" %s", static_cast<const char*>(text));
  }
}

}  // namespace

const char* qoropname(const OpRec* op) {
  if (op->name[0] == '%') {
    // The callee record keeps the name after its first 8 bytes.
    auto* callee = static_cast<const char*>(qoropcallee(op));
    if (callee != nullptr) return callee + 8;
  }
  return op->name;
}

void qoropwhere(const OpRec* op) {
  if (op == nullptr) return;
  hkMsgPut(178, 105, qoropname(op));
  putPosition(op->srcPos);
  if (traceOn()) hkLogPutf("  code=%3d nres=%2d narg=%2d", op->code, op->nres, op->narg);
  hkMsgPut(178, 106);
  int32_t last = op->nres + op->narg;
  if (last > op->capacity) last = op->capacity;
  for (int32_t i = op->nres; i < last; ++i) putName(op->slots[i].name, i == op->nres);
  hkPrintLineEnd(0);
}

void qorstmtlist(StmtRec* s) {
  if (s == nullptr) return;
  hkMsgPut(178, 104);
  if (s->srcPos >= 0) {
    hkMsgPut(178, 23, s->srcPos / 256, s->srcPos % 256);
  } else {
    putPosition(s->srcPos);
  }
  if (!traceOn()) {
    hkPrintLineEnd(0);
    return;
  }
  hkLogPutf("  code=%2d", s->kind);
  if (s->arg != nullptr) {
    char text[260];
    nameText(s->arg, text);
    hkLogPutf(" arg.n=%s arg.a=%6p", static_cast<const char*>(text),
              static_cast<const void*>(s->argValue));
  }
  if (static_cast<uint8_t>(s->ref[0]) > ' ') {
    char ref[33];
    int32_t n = ztrimlen(s->ref, sizeof s->ref);
    std::memcpy(ref, s->ref, static_cast<size_t>(n));
    ref[n] = '\0';
    hkLogPutf(" ref=%8s", static_cast<const char*>(ref));
  }
  hkPrintLineEnd(0);
  for (const OpRec* op = s->ops; op != nullptr; op = op->next) qoropwhere(op);
  if (s->items != nullptr) {
    for (const SlistRec* it = s->items; it != nullptr; it = it->next) putItem(it);
    hkPrintLineEnd(0);
  }
}

void qorstmtwhere(const StmtRec* s) {
  if (s == nullptr) return;
  hkPrintMode(0, -1);
  hkMsgPut(178, 104);
  putPosition(s->srcPos);
  hkPrintLineEnd(0);
  hkPrintMode(0, 0);
}

void qormodlist() {
  CoreState* cs = qorstate();
  if (cs == nullptr || cs->curModule == nullptr) return;
  for (StmtRec* s = cs->curModule->stmts; s != nullptr; s = s->next) qorstmtlist(s);
}
