// CALL and RUN: builtin routine, host routine or user module.
#include "core/link/link_call.h"

#include <cstring>

#include "core/link/builtin_table.h"
#include "core/link/link.h"
#include "core/link/link_util.h"
#include "core/link/listing.h"
#include "core/step/memory.h"
#include "core/step/neighbours.h"
#include "core/step/release.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "protocol/opcodes.h"
#include "support/text/zstring.h"

namespace {

// Capacity of a keyword call's operation. Its items stay on the statement, so their number doesn't
// size the operation.
constexpr int32_t kKeywordCallSlots = 15;
constexpr uint32_t kPlainFunction = 0x01;

// The outcome of each load is read from the module list, so the lookup is repeated after both
// forms of qormodload. The result is null when neither put the module there.
ModuleRec* findOrLoad(CoreState* cs, const char* name32) {
  ModuleRec* m = qorlinkmodfind(cs, name32);
  if (m != nullptr) return m;
  qormodload(name32, 0, 1);
  m = qorlinkmodfind(cs, name32);
  if (m != nullptr) return m;
  qormodload(name32, 1, 1);
  return qorlinkmodfind(cs, name32);
}

bool hostRoutine(const char* name32) {
  HostFuncInfo info{};
  int32_t code = 0;
  int32_t n = ztrimlen(name32, 32);
  return hkNameLookup(hkTaskHandle(), name32, n, 'B', &info, &code) == 0;
}

int32_t itemCount(const StmtRec* s) {
  int32_t n = 0;
  for (const SlistRec* it = s->items; it != nullptr; it = it->next) ++n;
  return n;
}

void appendOps(StmtRec* s, OpRec* ops) {
  OpRec** tail = &s->ops;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = ops;
}

// A builtin CALL: the items become the operands of one call operation,
// which call resolution then types (builtins first).
void builtinCall(CoreState* cs, StmtRec* s) {
  s->kind = STMT_CALL;
  // The statement's own operations are typed first and stay ahead of the call operation, which is
  // appended at the tail.
  if (s->ops != nullptr) qoroptype(&s->ops);
  if (s->items == nullptr && s->ops != nullptr) return;
  bool keywords = false;
  // One keyword item makes the whole call a keyword call, even among positional ones.
  for (const SlistRec* it = s->items; it != nullptr; it = it->next) keywords = keywords || it->num == SL_KEYWORD;
  if (keywords) {
    cs->kwCall = 1;
    cs->kwStmt = s;
  }
  int32_t n = keywords ? kKeywordCallSlots : itemCount(s);
  OpRec* op = qorlinkopnew(n);
  op->role = OPROLE_CALLSTMT;
  std::memcpy(op->name, s->ref, sizeof op->name);
  op->srcPos = s->srcPos;
  if (!keywords) {
    int32_t k = 0;
    SlistRec* it = s->items;
    // Name and value move from the item into the slot. Clearing them and next before the free
    // keeps the slot's data and the remaining items out of it.
    while (it != nullptr && k < op->capacity) {
      SlistRec* next = it->next;
      op->slots[k].name = it->name;
      op->slots[k].value = it->value;
      it->name = nullptr;
      it->value = nullptr;
      it->next = nullptr;
      qorslistfree(it);
      ++k;
      it = next;
    }
    s->items = it;
    op->narg = k;
  }
  cs->callResolve = 1;
  OpRec* cell = op;
  // Typing may replace the operation or put others before it, so from here the chain is reached
  // through cell, not op.
  qoroptype(&cell);
  cs->callResolve = 0;
  appendOps(s, cell);
  if (cs->traceOn != 0) {
    for (OpRec* o = cell; o != nullptr; o = o->next) qoropwhere(o);
  }
  cs->kwCall = 0;
  cs->kwStmt = nullptr;
}

void userRun(CoreState* cs, StmtRec* s, ModuleRec* m, const char* name32) {
  s->kind = STMT_RUN;
  if (s->ops != nullptr) qoroptype(&s->ops);
  // This must come before the duplicate search below, because it binds the values that the
  // argument copies take as their MOVE source.
  qoritemcheck(s);
  bool defined = m != nullptr;
  int32_t copies = 0;
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    if (it->num == SL_KEYWORD || it->name == nullptr) continue;
    if (defined && m->symRoot != nullptr) {
      SymRequest req{it->name, nullptr};
      if (qorsymisglobal(&req, m) != 0) {
        hkMessage(176, 79, static_cast<int32_t>(static_cast<uint8_t>(it->name[0])),
                  static_cast<const char*>(it->name + 1), static_cast<const char*>(m->name));
        cs->linkError = 1;
      }
    }
  }
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    if (it->num == SL_KEYWORD || it->name == nullptr) continue;
    // Each later repeat of a name is renamed to its own copy. With items A, A, A the first pass
    // turns the second into #ARG1000 and the third into #ARG1001; the next pass then compares two
    // different names and adds nothing.
    for (SlistRec* later = it->next; later != nullptr; later = later->next) {
      if (later->num == SL_KEYWORD || later->name == nullptr) continue;
      if (qornameeq(it->name, later->name) == 0) continue;
      appendOps(s, qorlinkargcopy(&later->name, &later->value, copies++));
    }
  }
  if (m == nullptr) {
    if (cs->optDetails != 0) hkMessage(176, 7, name32);
    // The new record joins the module list, so the RUN has a target and a later lookup of the name
    // finds the same record.
    m = qorlinkmodnew(cs, name32, 0);
  }
  s->targetModule = m;
}

}  // namespace

void qorlinkcallee(CoreState* cs, StmtRec* s) {
  char name[32];
  std::memcpy(name, s->ref, sizeof name);
  if (s->kind == STMT_CALL && qorbuiltinfind(name) != nullptr) {
    builtinCall(cs, s);
    return;
  }
  // A first byte below 0x21, such as a blank or zero, means no name was given.
  if (static_cast<uint8_t>(name[0]) < 0x21) zblankmove("MAIN", 4, name, sizeof name);
  ModuleRec* m = findOrLoad(cs, name);
  if (m == nullptr) {
    const BuiltinEntry* row = qorbuiltinfind(name);
    // Without a module, a builtin row qualifies only if its flags differ from exactly 0x01: 0x03
    // passes, 0x01 leaves the decision to the host lookup.
    if ((row != nullptr && row->flags != kPlainFunction) || hostRoutine(name)) {
      // builtinCall names its operation from s->ref, which may still be blank when the name became
      // MAIN.
      std::memcpy(s->ref, name, sizeof name);
      builtinCall(cs, s);
      return;
    }
  }
  userRun(cs, s, m, name);
}
