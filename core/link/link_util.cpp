/*
 * Makes and finds the records that linking needs: statements, names, symbols, module records and
 * argument copies. A name is one length byte followed by its characters without a terminator, and
 * freeing computes the block size from that byte, so it must not change while the name lives. An
 * argument copy combines these parts: a MOVE to a generated name is typed, then the caller's name
 * and value are switched to its target.
 */
#include "core/link/link_util.h"

#include "core/link/builtin_table.h"
#include "core/link/link.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "protocol/opcodes.h"
#include "support/zmodlist.h"
#include "support/text/znumtext.h"
#include "support/text/zstring.h"

StmtRec* qorlinkstmtnew() {
  // The factory makes the new record the current statement; the linker's
  // callers keep theirs.
  CoreState* cs = qorstate();
  StmtRec* saved = cs->curStmt;
  StmtRec* s = hkCall<QorSemStmtNewFn>(HK_VEC_PARSER, svcslot(PSV_SEMSTMTNEW));
  cs->curStmt = saved;
  return s;
}

char* qorlinkname(const char* text, int32_t n) {
  if (n < 0) n = 0;
  // The length must fit in one byte, so a text of 300 characters is cut to 255.
  if (n > 255) n = 255;
  auto* p = static_cast<char*>(qormemget(n + 1));
  p[0] = static_cast<char>(n);
  if (n > 0) std::memcpy(p + 1, text, static_cast<size_t>(n));
  return p;
}

char* qorlinknamecopy(const char* name) {
  return name != nullptr ? qorlinkname(name + 1, static_cast<uint8_t>(name[0])) : nullptr;
}

void qorlinknamefree(char* name) {
  if (name != nullptr) qormemfree(name, static_cast<uint8_t>(name[0]) + 1);
}

ValueDesc* qorlinksym(const char* name) {
  if (name == nullptr || name[0] == 0) return nullptr;
  SymRequest req{name, nullptr};
  return qorsymget(&req);
}

ModuleRec* qorlinkmodfind(CoreState* cs, const char* name32) { return zmodlistfind(cs, name32); }

ModuleRec* qorlinkmodnew(CoreState* cs, const char* name32, uint8_t isFunction) {
  auto* m = static_cast<ModuleRec*>(qormemget(sizeof(ModuleRec)));
  std::memcpy(m->name, name32, sizeof m->name);
  m->isFunction = isFunction;
  zmodlistappend(cs, m);
  return m;
}

int32_t qorlinkparamcount(const ModuleRec* m) {
  const StmtRec* start = m != nullptr ? m->stmts : nullptr;
  if (start == nullptr || start->kind != STMT_START) return 0;
  int32_t n = 0;
  for (const SlistRec* it = start->items; it != nullptr; it = it->next) {
    if (it->type != 1) ++n;
  }
  return n;
}

uint8_t qorlinkparamflag(const ModuleRec* m, int32_t k) {
  const StmtRec* start = m != nullptr ? m->stmts : nullptr;
  if (start == nullptr || start->kind != STMT_START || start->block == nullptr) return 0;
  // k counts as qorlinkparamcount does, skipping items of type 1, so it isn't the item's position
  // in the START list.
  if (k < 0 || k >= qorlinkparamcount(m)) return 0;
  return static_cast<const uint8_t*>(start->block)[k];
}

// The caller's name pointer passes to slot 1 of the MOVE, and the caller receives a separately
// allocated name. For n = 2 both the target and the new name read #ARG1002.
OpRec* qorlinkargcopy(char** name, ValueDesc** value, int32_t n) {
  OpRec* mv = qorlinkopnew(3);
  mv->code = OP_MOVE;
  zblankmove("MOVE", 4, mv->name, sizeof mv->name);
  mv->nres = 1;
  mv->narg = 1;
  char text[8];
  std::memcpy(text, "#ARG", 4);
  zdigits(1000 + n, 4, text + 4);
  mv->slots[0].name = qorlinkname(text, 8);
  mv->slots[1].name = *name;
  mv->slots[1].value = *value;
  OpRec* cell = mv;
  qoroptype(&cell);
  mv->role |= BF_UNDEFOK;
  *name = qorlinkname(text, 8);
  *value = mv->slots[0].value;
  return cell;
}
