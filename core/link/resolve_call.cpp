// Function-call resolution: what a called name means. User modules come
// first (in memory, then the storage catalog, then the module library),
// then the builtins, then the host's function registry; a name none of them
// knows is a user module expected later. The linker's CALL operations look
// at the builtins first.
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
#include "core/step/values.h"
#include "host/hkkernel.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/opcodes.h"
#include "support/text/zstring.h"
#include "support/zmodlist.h"

namespace {

constexpr int32_t kNoLimit = -1;
constexpr uint32_t kWordBRoles = 0x30;
constexpr uint32_t kWordBResults = 0x0F;
constexpr uint32_t kWordAEmptyOk = 0x200;
constexpr uint32_t kCollateArgs = 0x20;

struct Call {
  CoreState* cs = nullptr;
  OpRec* op = nullptr;
  OpRec** link = nullptr;
  char name[32] = {};         // the called name as written
  const BuiltinEntry* row = nullptr;
  ModuleRec* module = nullptr;  // a user-function call
  ModuleRec* subroutine = nullptr;
  int32_t minArgs = 0;
  int32_t maxArgs = kNoLimit;
};

void linkFail(CoreState* cs) { cs->linkError = 1; }

void markUserCall(Call& c, ModuleRec* m) {
  c.op->code = OP_USERFUNC;
  qoropcalleeset(c.op, m);
  c.module = m;
}

// A user module expected later: every argument optional. Every reference to
// it says so under DETAILS, not only the one that made its record; m is the
// record already found, if any.
void expectLater(Call& c, ModuleRec* m = nullptr) {
  CoreState* cs = c.cs;
  if (cs->optDetails != 0) hkMessage(176, 7, static_cast<const char*>(c.name));
  if (m == nullptr) m = qorlinkmodfind(cs, c.name);
  if (m == nullptr) m = qorlinkmodnew(cs, c.name, 1);
  markUserCall(c, m);
  c.minArgs = 0;
  c.maxArgs = c.op->narg;
}

// A module found or loaded that has statements, or null; while linking, a
// module loaded from a catalog is taken as a function.
bool userModule(Call& c) {
  CoreState* cs = c.cs;
  ModuleRec* m = qorlinkmodfind(cs, c.name);
  if (m == nullptr || m->stmts == nullptr) {
    if (cs->storCat.handle != nullptr && qormodload(c.name, 0, 1) == 0) {
      m = qorlinkmodfind(cs, c.name);
      if (m != nullptr && cs->linking != 0) {
        m->isFunction = 1;
        expectLater(c, m);
        return true;
      }
    }
  }
  if (m == nullptr || m->stmts == nullptr) {
    if (qormodload(c.name, 1, 1) == 0) {
      // Names are unique in the list: the one of this name is the candidate.
      ModuleRec* t = zmodlistfind(cs, c.name);
      if (t != nullptr && t->beingDefined == 0) m = t;
      if (m != nullptr && cs->linking != 0) {
        m->isFunction = 1;
        expectLater(c, m);
        return true;
      }
    }
  }
  if (m != nullptr && m->stmts != nullptr) {
    if (m->isFunction != 0) {
      markUserCall(c, m);
      c.minArgs = 0;
      c.maxArgs = qorlinkparamcount(m);
      return true;
    }
    c.subroutine = m;
    return false;
  }
  if (m != nullptr && cs->linking != 0) {
    expectLater(c, m);
    return true;
  }
  return false;
}

// The keyword positions of a CALL: positional and keyword items fill the
// builtin's argument positions (results first), as named by its keyword
// block. False after a message.
bool keywordCall(Call& c) {
  CoreState* cs = c.cs;
  const BuiltinEntry* r = c.row;
  OpRec* op = c.op;
  StmtRec* s = cs->kwStmt;
  if (r->kwBlock < 0) {
    hkMessage(176, 76, qoropname(op));
    return false;
  }
  int32_t n = r->maxArgs + static_cast<int32_t>(r->flags & BF_NRES);
  if (n > KEYWORD_SLOTS) n = KEYWORD_SLOTS;
  KeywordSlot* slots = cs->kwTable;
  for (int32_t k = 0; k < n; ++k) {
    slots[k].item = nullptr;
    const char* kw = qorargkeyword(r, k + 1);
    if (kw != nullptr) {
      std::memcpy(slots[k].keyword, kw, sizeof slots[k].keyword);
    } else {
      std::memset(slots[k].keyword, ' ', sizeof slots[k].keyword);
    }
  }
  int32_t pos = 0;
  for (SlistRec* it = s != nullptr ? s->items : nullptr; it != nullptr; it = it->next) {
    if (it->num == SL_VALUE) {
      while (pos < n && slots[pos].item != nullptr) ++pos;
      if (pos >= n) {
        hkMessage(176, 4, qoropname(op));
        return false;
      }
      slots[pos++].item = it;
    } else if (it->num == SL_KEYWORD) {
      int32_t len = it->name != nullptr ? static_cast<uint8_t>(it->name[0]) : 0;
      char kw[8];
      zblankmove(it->name != nullptr ? it->name + 1 : "", len, kw, sizeof kw);
      // The statement keeps the keyword as written; the table's are upper case.
      hkUpcase(kw, sizeof kw);
      int32_t k = -1;
      for (int32_t j = 0; j < n; ++j) {
        // A longer keyword matches a keyword the table keeps cut to eight characters.
        const bool fits = len <= 8 || slots[j].keyword[7] != ' ';
        if (fits && slots[j].keyword[0] != ' ' && std::memcmp(slots[j].keyword, kw, sizeof kw) == 0) k = j;
      }
      if (k < 0) {
        hkMessage(176, 75, len, static_cast<const char*>(it->name != nullptr ? it->name + 1 : ""),
                  qoropname(op));
        return false;
      }
      // A keyword given twice would have its first value dropped unseen.
      if (slots[k].item != nullptr) {
        hkMessage(179, 114, len, static_cast<const char*>(it->name + 1), qoropname(op));
        return false;
      }
      if (it->next != nullptr && it->next->num == SL_VALUE) {
        slots[k].item = it->next;
        it = it->next;
      } else {
        // A bare keyword: the caller's variable of that name receives it.
        ValueDesc* v = qorlinksym(it->name);
        if (v != nullptr) {
          qorvalclear(v);
          v->cols = 1;
        }
        it->num = SL_VALUE;
        it->value = v;
        slots[k].item = it;
      }
    } else {
      ++pos;
    }
  }
  int32_t narg = 0;
  if (op->code == OP_DELETE || r->code == OP_DELETE) {
    narg = 2;
  } else if (op->code == OP_RENAME || r->code == OP_RENAME) {
    narg = 3;
  } else {
    for (int32_t k = 0; k < n; ++k) {
      if (slots[k].item != nullptr) narg = k + 1;
    }
  }
  if (narg > n) narg = n;
  int32_t nres = static_cast<int32_t>(r->flags & BF_NRES);
  if (narg > op->capacity) {
    // The linker's keyword operation has 15 slots; a longer call gets more.
    OpRec* grown = qorlinkopnew(narg);
    int32_t capacity = grown->capacity;
    std::memcpy(grown, op, sizeof(OpRec));
    grown->capacity = capacity;
    *c.link = grown;
    qoropfree(op, 0);
    op = c.op = grown;
  }
  for (int32_t k = 0; k < narg; ++k) {
    SlistRec* it = slots[k].item;
    if (it == nullptr && k < nres) {
      hkMessage(176, 59, qoropname(op));
      return false;
    }
    if (it == nullptr) continue;
    op->slots[k].name = it->name;
    op->slots[k].value = it->value;
    it->name = nullptr;
    it->value = nullptr;
  }
  op->narg = narg;
  if (s != nullptr) {
    qorslistfree(s->items);
    s->items = nullptr;
  }
  return true;
}

// A function of a function module or of the host's library, through the
// host's registry. False when the registry does not know the name.
bool registryCall(Call& c) {
  CoreState* cs = c.cs;
  OpRec* op = c.op;
  int32_t len = ztrimlen(c.name, 32);
  if ((len == 6 && std::memcmp(c.name, "MEDIAN", 6) == 0) ||
      (len == 8 && std::memcmp(c.name, "RANDPER", 7) == 0)) {
    return false;
  }
  char lookup[33];
  std::memcpy(lookup, c.name, 32);
  lookup[32] = '\0';
  bool star = (len == 3 && (std::memcmp(c.name, "MAD", 3) == 0 || std::memcmp(c.name, "STD", 3) == 0 ||
                            std::memcmp(c.name, "VAR", 3) == 0)) ||
              (len == 4 && std::memcmp(c.name, "MEAN", 4) == 0);
  if (star) lookup[len++] = '*';
  HostFuncInfo info{};
  int32_t code = 0;
  int32_t kind = (op->role & OPROLE_MASK) == OPROLE_CALLSTMT ? 'B' : 'U';
  if (hkNameLookup(hkTaskHandle(), lookup, len, kind, &info, &code) != 0) return false;
  auto* cb = static_cast<CallBlock*>(qormemget(sizeof(CallBlock)));
  std::memcpy(cb->name, c.name, sizeof cb->name);
  cb->funcCode = code;
  std::memcpy(cb->info, &info, sizeof cb->info);
  qoropcalleeset(op, cb);
  if (info.letter == FD_LETTER_MODULE) {
    op->code = OP_MODFUNC;
    uint32_t results = c.row != nullptr ? c.row->flags & BF_NRES : info.wordB & kWordBResults;
    if (c.row == nullptr) {
      c.minArgs = info.minArgs;
      c.maxArgs = info.maxArgs;
      op->role |= static_cast<int32_t>(info.wordB & kWordBRoles);
    }
    if (op->nres == 0) {
      op->nres = static_cast<int32_t>(results);
      op->narg = op->narg > op->nres ? op->narg - op->nres : 0;
    }
    (void)cs;
    return true;
  }
  op->code = OP_HOSTFUNC;
  uint32_t wordB = info.wordB;
  if ((len == 7 && std::memcmp(c.name, "COLLATE", 7) == 0) ||
      (len == 9 && std::memcmp(c.name, "TRANSLATE", 9) == 0)) {
    wordB += kCollateArgs;
    std::memcpy(cb->info + offsetof(HostFuncInfo, wordB), &wordB, sizeof wordB);
  }
  op->role |= static_cast<int32_t>(wordB & kWordBRoles);
  if ((info.wordA & kWordAEmptyOk) != 0) op->role |= BF_SKIPOK;
  c.minArgs = info.minArgs;
  c.maxArgs = info.maxArgs < 1 ? kNoLimit : info.maxArgs;
  return true;
}

// Builtin row r: its code, or its function module bound through the host.
// False after a message.
bool builtinCall(Call& c) {
  CoreState* cs = c.cs;
  OpRec* op = c.op;
  const BuiltinEntry* r = c.row;
  op->role |= static_cast<int32_t>(r->flags & 0x30);
  if (cs->kwCall != 0 && !keywordCall(c)) return false;
  op = c.op;
  c.minArgs = r->minArgs;
  c.maxArgs = r->maxArgs;
  if (r->code < 0) {
    const ModuleNameEntry* mod = qorbuiltinmodule(r);
    op->rule = r->offloadRule;
    if (cs->traceOn != 0) hkPrintf("xflfnc arg=%s", static_cast<const char*>(mod != nullptr ? mod->name : ""));
    if (mod == nullptr || hkModuleBind(hkTaskHandle(), mod->name) != 0) {
      hkMessage(176, 42, static_cast<const char*>(mod != nullptr ? mod->name : "        "));
      return false;
    }
    if (r->offloadRule < 0) op->optype |= OKM_NOSIZECHECK;
    if (!registryCall(c)) expectLater(c);
    return true;
  }
  op->code = r->code;
  bool hasResults = (r->flags & BF_NRES) != 0;
  if (op->nres > 0 && !hasResults) {
    hkMessage(176, 39, static_cast<const char*>(c.name));
    return false;
  }
  if (op->nres == 0 && hasResults) {
    hkMessage(176, 44, static_cast<const char*>(c.name));
    return false;
  }
  return true;
}

bool countsAgree(Call& c) {
  OpRec* op = c.op;
  if (c.maxArgs != kNoLimit && op->narg > c.maxArgs) {
    hkMessage(176, 4, qoropname(op));
    return false;
  }
  if (op->narg < c.minArgs) {
    hkMessage(176, 5, qoropname(op));
    return false;
  }
  return true;
}

// The first minArgs positions (the last for DELETE and RENAME) must be given.
void requiredPositions(Call& c) {
  OpRec* op = c.op;
  int32_t from = 1;
  if (op->code == OP_DELETE || op->code == OP_RENAME) from = op->narg - c.minArgs + 1;
  if (from < 1) from = 1;
  for (int32_t k = from; k < from + c.minArgs && k <= op->narg; ++k) {
    if (qoroparg(op, k).name == nullptr) {
      hkMessage(176, 77, qoropname(op));
      linkFail(c.cs);
    }
  }
}

// A copy of argument position j of a user-function call, put before op.
void argumentCopy(Call& c, int32_t j) {
  OpRec* op = c.op;
  OperandSlot& s = qoroparg(op, j + 1);
  OpRec* cell = qorlinkargcopy(&s.name, &s.value, op->nres + j);
  OpRec* tail = cell;
  while (tail->next != nullptr) tail = tail->next;
  tail->next = op;
  *c.link = cell;
  c.link = &tail->next;
}

// Omitted arguments, GLOBAL parameters, arguments passed twice and
// trailing parameters of a user-function call. False after a message.
bool userArguments(Call& c) {
  OpRec* op = c.op;
  ModuleRec* m = c.module;
  bool defined = m->stmts != nullptr;
  auto flagOf = [&](int32_t k) -> uint8_t { return defined ? qorlinkparamflag(m, k) : 1; };
  op->role |= BF_UNDEFOK;
  for (int32_t k = 0; k < op->narg; ++k) {
    OperandSlot& s = qoroparg(op, k + 1);
    if (s.name == nullptr) {
      if (flagOf(k) == 0) {
        hkMessage(176, 99, qoropname(op));
        return false;
      }
      qorslotnull(op, k + 1);
      continue;
    }
    if (m->symRoot != nullptr) {
      SymRequest req{s.name, nullptr};
      if (qorsymisglobal(&req, m) != 0) {
        hkMessage(176, 79, static_cast<int32_t>(static_cast<uint8_t>(s.name[0])),
                  static_cast<const char*>(s.name + 1), static_cast<const char*>(m->name));
        return false;
      }
    }
  }
  for (int32_t k = 0; k < op->narg; ++k) {
    const char* n = qoroparg(op, k + 1).name;
    if (n == nullptr || qorisplaceholder(n)) continue;
    for (int32_t j = k + 1; j < op->narg; ++j) {
      const char* later = qoroparg(op, j + 1).name;
      if (qorisplaceholder(later) || qornameeq(n, later) == 0) continue;
      argumentCopy(c, j);
    }
  }
  if (op->narg < c.maxArgs) {
    for (int32_t k = op->narg; k < c.maxArgs; ++k) {
      if (flagOf(k) == 0) {
        hkMessage(176, 99, qoropname(op));
        return false;
      }
    }
    op->extraSlots = c.maxArgs - op->narg;
  }
  return true;
}

}  // namespace

int32_t qorslotnull(OpRec* op, int32_t k) {
  if (op == nullptr || k < 1 || op->nres + k > op->capacity) return 1;
  char* name = qorlinkname("#TEMNULL", 8);
  ValueDesc* v = qorvalnew("#TEMNULL", 8);
  OperandSlot& s = qoroparg(op, k);
  s.name = name;
  s.value = v;
  return 0;
}

OpRec** xflfnc(OpRec* op, OpRec** link) {
  CoreState* cs = qorstate();
  Call c;
  c.cs = cs;
  c.op = op;
  c.link = link;
  std::memcpy(c.name, op->name, sizeof c.name);
  bool ok = true;
  bool resolved = false;
  if (cs->callResolve != 0) {
    c.row = qorbuiltinfind(c.name);
    if (c.row != nullptr) {
      ok = builtinCall(c);
      resolved = true;
    } else {
      cs->callResolve = 0;
    }
  }
  if (!resolved) {
    if (userModule(c)) {
      resolved = true;
    } else {
      c.row = qorbuiltinfind(c.name);
      if (c.row != nullptr) {
        ok = builtinCall(c);
        resolved = true;
      } else if (c.subroutine != nullptr) {
        hkMessage(176, 39, static_cast<const char*>(c.subroutine->name));
        ok = false;
        resolved = true;
      }
    }
  }
  if (ok && !resolved) {
    if (!registryCall(c)) expectLater(c);
  }
  if (!ok) {
    linkFail(cs);
    return c.link;
  }
  if (!countsAgree(c)) {
    linkFail(cs);
    return c.link;
  }
  if (c.row != nullptr && c.module == nullptr) requiredPositions(c);
  if (c.op->code == OP_USERFUNC && c.module != nullptr && !userArguments(c)) linkFail(cs);
  return c.link;
}
