#include "core/modules/module_args.h"

#include <cstring>

#include "core/link/link.h"
#include "core/link/link_util.h"
#include "core/link/listing.h"
#include "core/modules/module_frames.h"
#include "core/step/memory.h"
#include "core/step/release.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "core/step/values.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"

namespace {

constexpr uint8_t kParamHasDefault = 0x01;
constexpr int16_t kGlobalItem = 1;
constexpr int16_t kEmptyItem = 0;
// Parameters whose binding slots fit the keyword table; more take work memory.
constexpr int32_t kTableParams = KEYWORD_SLOTS / 2;
constexpr int16_t kStatusNoMemory = RC_HOSTERR + RC_NOMEM;

bool isParam(const SlistRec* it) { return it != nullptr && it->type != kGlobalItem; }

int32_t nameLen(const char* n) { return n != nullptr ? static_cast<uint8_t>(n[0]) : 0; }
const char* nameText(const char* n) { return n != nullptr ? n + 1 : ""; }

bool named(const char* n, const char* text, int32_t len) {
  return nameLen(n) == len && std::memcmp(n + 1, text, static_cast<size_t>(len)) == 0;
}

bool isLiteral(const char* slotName, const ValueDesc* v) {
  return qorisliteral(v != nullptr && v->name != nullptr ? v->name : slotName);
}

bool isPlaceholder(const ValueDesc* v) { return v != nullptr && named(v->name, "#TEMNULL", 8); }

bool temporaryName(const char* n) { return nameLen(n) >= 1 && n[1] == '#'; }

// A read-only argument that its parameter may change must not be moved.
bool readOnlyInto(const ValueDesc* arg, const ValueDesc* param) {
  return (arg->flags & VF_OPTPARAM) != 0 && (param == nullptr || (param->flags & VF_OPTPARAM) == 0);
}

uint8_t paramFlag(const StmtRec* start, int32_t k) {
  if (start->block == nullptr) return 0;
  return static_cast<const uint8_t*>(start->block)[k];
}

// Copies a literal or read-only argument into its parameter. A copy that
// fails is reported: the parameter would otherwise run empty.
bool copyIn(CoreState* cs, ValueDesc* arg, ValueDesc* param, const char* paramName,
            const ModuleRec* m) {
  int32_t rc = qorwcopy(arg, param);
  if (rc == RC_OK) return true;
  hkMessage(179, 146, nameLen(paramName), nameText(paramName),
            static_cast<const char*>(m != nullptr ? m->name : "                                "));
  cs->msgNo = rc == RC_NOMEM ? kStatusNoMemory : static_cast<int16_t>(RC_FAILED);
  return false;
}

// Binds one argument value into its parameter (moved, or copied for a
// literal or a read-only value). False after a failed copy.
bool bindOne(CoreState* cs, const char* argName, ValueDesc* arg, SlistRec* param, const ModuleRec* m) {
  ValueDesc* p = param->value;
  if (p == nullptr) return true;
  p->flags &= static_cast<uint8_t>(~VF_SKIPPED);
  if (isLiteral(argName, arg) || readOnlyInto(arg, p)) return copyIn(cs, arg, p, param->name, m);
  qorvalmove(arg, p);
  return true;
}

// A parameter without a value has nothing to give back: its argument was
// either moved in (and is empty already) or never bound.
bool hasValue(const ValueDesc* v) { return v != nullptr && (v->data != nullptr || v->handle != nullptr); }

// Binds one parameter back into its argument.
void bindBackOne(const char* argName, ValueDesc* arg, ValueDesc* param) {
  if (arg == nullptr || !hasValue(param)) return;
  if (isLiteral(argName, arg) || isPlaceholder(arg) || readOnlyInto(arg, param)) {
    qorvalclear(param);
    return;
  }
  qorvalmove(param, arg);
}

ModuleRec* moduleOf(const CoreState* cs) { return cs->curModule; }

// ---- RUN statements -------------------------------------------------------------

struct BindTable {
  ParamBindSlot* slots = nullptr;
  int32_t count = 0;       // parameters
  void* work = nullptr;    // work memory for more than kTableParams parameters
};

bool keywordMatches(const ParamBindSlot& slot, const char* kw) {
  int32_t len = nameLen(kw);
  if (len != slot.nameLen) return false;
  const uint8_t* fold = zhostblock->caseFold;
  for (int32_t i = 0; i < len; ++i) {
    if (fold[static_cast<uint8_t>(kw[1 + i])] != fold[static_cast<uint8_t>(slot.name[i])]) return false;
  }
  return true;
}

SlistRec* emptyItem() {
  auto* it = static_cast<SlistRec*>(qormemget(sizeof(SlistRec)));
  it->num = kEmptyItem;
  return it;
}

void freeItem(SlistRec* it) {
  it->next = nullptr;
  // A keyword item has its name and no value, which the item release
  // leaves alone: the name goes here.
  if (it->value == nullptr) {
    qorlinknamefree(it->name);
    it->name = nullptr;
  }
  qorslistfree(it);
}

bool keywordWithValue(const SlistRec* it) {
  return it->num == SL_KEYWORD && it->next != nullptr && it->next->num == SL_VALUE;
}

// Gives each parameter its item: positional items in order, keyword items
// by name (an empty position gives way to a keyword). The list is left as
// it is. False after a message.
bool assignItems(BindTable& t, StmtRec* call, const char* modName) {
  int32_t pos = 0;
  for (SlistRec* it = call->items; it != nullptr; it = it->next) {
    if (it->num != SL_KEYWORD) {
      if (pos >= t.count) {
        hkMessage(176, 4, modName);
        return false;
      }
      t.slots[pos++].item = it;
      continue;
    }
    int32_t slot = -1;
    for (int32_t j = 0; j < t.count && slot < 0; ++j) {
      if (keywordMatches(t.slots[j], it->name)) slot = j;
    }
    if (slot < 0) {
      hkMessage(176, 75, nameLen(it->name), nameText(it->name), modName);
      return false;
    }
    // A second value for one parameter would be dropped unseen.
    const SlistRec* had = t.slots[slot].item;
    if (had != nullptr && had->num != kEmptyItem) {
      hkMessage(179, 114, nameLen(it->name), nameText(it->name), modName);
      return false;
    }
    if (keywordWithValue(it)) {
      it = it->next;
      t.slots[slot].item = it;
    } else {
      // A bare keyword: the caller's variable of that name receives the
      // parameter's value at the return.
      SymRequest req{it->name, nullptr};
      ValueDesc* v = qorsymget(&req);
      if (v != nullptr) {
        qorvalclear(v);
        v->cols = 1;
      }
      it->value = v;
      t.slots[slot].item = it;
    }
  }
  return true;
}

// Rewrites the item list in parameter order, freeing the keyword items a
// value followed and the empty positions a keyword took.
void rebuildItems(BindTable& t, StmtRec* call) {
  int32_t pos = 0;
  for (SlistRec* it = call->items; it != nullptr;) {
    SlistRec* next = it->next;
    if (it->num == SL_KEYWORD) {
      if (keywordWithValue(it)) {
        next = next->next;
        freeItem(it);
      } else {
        it->num = SL_VALUE;
      }
    } else {
      if (it->num == kEmptyItem && t.slots[pos].item != it) freeItem(it);
      ++pos;
    }
    it = next;
  }
  SlistRec** tail = &call->items;
  for (int32_t j = 0; j < t.count; ++j) {
    SlistRec* it = t.slots[j].item != nullptr ? t.slots[j].item : emptyItem();
    *tail = it;
    tail = &it->next;
  }
  *tail = nullptr;
}

// Matches the items to the parameters and rewrites the list; what later
// runs of the statement bind, positionally. False after a message.
bool matchItems(CoreState* cs, StmtRec* call, StmtRec* start, const char* modName) {
  BindTable t;
  for (const SlistRec* it = start->items; isParam(it); it = it->next) ++t.count;
  if (t.count <= kTableParams) {
    t.slots = reinterpret_cast<ParamBindSlot*>(cs->kwTable);
  } else {
    int64_t bytes = static_cast<int64_t>(sizeof(ParamBindSlot)) * 2 * t.count;
    if (qortmpget(&t.work, bytes) == nullptr) {
      hkLogf("Out of Memory");
      cs->msgNo = RC_FAILED;
      return false;
    }
    t.slots = static_cast<ParamBindSlot*>(t.work);
  }
  int32_t k = 0;
  for (const SlistRec* it = start->items; isParam(it); it = it->next, ++k) {
    ParamBindSlot& s = t.slots[k];
    s.item = nullptr;
    int32_t len = nameLen(it->name);
    if (len > static_cast<int32_t>(sizeof s.name)) len = sizeof s.name;
    std::memset(s.name, ' ', sizeof s.name);
    std::memcpy(s.name, nameText(it->name), static_cast<size_t>(len));
    s.nameLen = len;
  }
  bool ok = assignItems(t, call, modName);
  if (ok) {
    rebuildItems(t, call);
  } else {
    cs->msgNo = RC_FAILED;
  }
  qortmpfree(&t.work);
  return ok;
}

}  // namespace

ValueDesc** qormodscope(ModuleRec* m) { return qormodscopeof(qorstate(), m); }

ValueDesc** qormodscopeof(CoreState* cs, ModuleRec* m) {
  // A pause record is current while its module is paused: that module's scope.
  while (m != nullptr && m->caller != nullptr && std::memcmp(m->name, "immed   ", 8) == 0) m = m->caller;
  if (m == nullptr || m->stmts == nullptr || m->stmts->kind != STMT_START || m->stmts->items == nullptr) {
    return &cs->globalRoot;
  }
  return &m->symRoot;
}

void qorfuncargbind(StmtRec* start, OpRec* op, int32_t direction) {
  if (start == nullptr || op == nullptr) return;
  SlistRec* param = start->items;
  int32_t i = 1;
  if (direction == BIND_BACK) {
    for (; i <= op->narg && isParam(param); ++i, param = param->next) {
      OperandSlot& a = qoroparg(op, i);
      bindBackOne(a.name, a.value, param->value);
    }
    return;
  }
  CoreState* cs = qorstate();
  ModuleRec* m = moduleOf(cs);
  for (int32_t k = 0; i <= op->narg && isParam(param); ++i, ++k, param = param->next) {
    OperandSlot& a = qoroparg(op, i);
    ValueDesc* p = param->value;
    if (a.value == nullptr || p == nullptr) continue;
    if (isPlaceholder(a.value)) {
      qorvalmove(a.value, p);
      p->flags &= static_cast<uint8_t>(~VF_SKIPPED);
      if ((paramFlag(start, k) & kParamHasDefault) == 0) {
        hkMessage(176, 99, qoropname(op));
        cs->msgNo = RC_FAILED;
        return;
      }
      p->flags |= VF_SKIPPED;
      continue;
    }
    if (!bindOne(cs, a.name, a.value, param, m)) return;
  }
  if (i <= op->narg) {
    hkMessage(178, 59, static_cast<const char*>(m->name));
    cs->msgNo = RC_FAILED;
    return;
  }
  for (int32_t k = i - 1; isParam(param); ++k, param = param->next) {
    if ((paramFlag(start, k) & kParamHasDefault) == 0) {
      hkMessage(178, 58, static_cast<const char*>(m->name));
      cs->msgNo = RC_FAILED;
      return;
    }
    if (param->value != nullptr) param->value->flags |= VF_SKIPPED;
  }
}

void qorstmtargbind(StmtRec* first, StmtRec* second, ModuleRec*, int32_t) {
  CoreState* cs = qorstate();
  if (first == nullptr || second == nullptr) return;
  if (first->kind == STMT_START) {
    // Back: the START first, then the call statement.
    SlistRec* arg = second->items;
    for (SlistRec* param = first->items; isParam(param) && arg != nullptr;
         param = param->next, arg = arg->next) {
      ValueDesc* p = param->value;
      ValueDesc* a = arg->value;
      if (a == nullptr) continue;
      if (hasValue(p)) {
        if (isLiteral(arg->name, a) || readOnlyInto(a, p)) {
          qorvalclear(p);
        } else {
          qorvalmove(p, a);
        }
      }
      // An expression's value goes with the statement's run.
      if (second->kind == STMT_RUN && temporaryName(arg->name)) qorvalclear(a);
    }
    return;
  }
  StmtRec* call = first;
  StmtRec* start = second;
  if (cs->msgNo != 0) return;
  ModuleRec* m = moduleOf(cs);
  const char* modName = m->name;
  if (qorlinkparamcount(m) == 0) return;
  if (!matchItems(cs, call, start, modName)) return;
  int32_t k = 0;
  bool missing = false;
  SlistRec* param = start->items;
  for (SlistRec* arg = call->items; arg != nullptr && isParam(param); arg = arg->next, param = param->next, ++k) {
    if (arg->value == nullptr && (paramFlag(start, k) & kParamHasDefault) == 0) {
      hkMessage(178, 771, nameLen(param->name), nameText(param->name));
      missing = true;
    }
  }
  if (missing) {
    cs->msgNo = RC_FAILED;
    return;
  }
  param = start->items;
  for (SlistRec* arg = call->items; arg != nullptr && isParam(param); arg = arg->next, param = param->next) {
    ValueDesc* p = param->value;
    if (p == nullptr) continue;
    if (arg->value == nullptr) {
      qorvalclear(p);
      p->flags |= VF_SKIPPED;
      continue;
    }
    if (!bindOne(cs, arg->name, arg->value, param, m)) return;
  }
}

void qorcallbind(StmtRec* start, ModuleCall* frame, int32_t direction) {
  if (start == nullptr || frame == nullptr) return;
  SlistRec* param = start->items;
  for (int32_t i = 0; i < frame->nargs && isParam(param); ++i, param = param->next) {
    ValueDesc* slot = frame->slots[frame->nres + i];
    ValueDesc* p = param->value;
    if (slot == nullptr || p == nullptr) continue;
    if (direction == BIND_IN) {
      p->flags &= static_cast<uint8_t>(~VF_SKIPPED);
      qorvalmove(slot, p);
    } else if (hasValue(p)) {
      qorvalmove(p, slot);
    }
  }
}

namespace {

// The symbol "#" + the parameter's name in the current scope, entered when
// absent; *own tells whether it is the scope's own symbol (not one that
// stands for a global).
ValueDesc* hiddenSymbol(const SlistRec* param, bool* own) {
  char name[2 + 32];
  int32_t len = nameLen(param->name);
  if (len > 32) len = 32;
  name[0] = static_cast<char>(len + 1);
  name[1] = '#';
  std::memcpy(name + 2, nameText(param->name), static_cast<size_t>(len));
  hkUpcase(name + 2, len);
  SymRequest req{name, nullptr};
  ValueDesc* v = qorsymfind(&req);
  if (v == nullptr) v = qorsymget(&req);
  *own = v != nullptr && qorsymisglobal(&req, nullptr) == 0;
  return v;
}

}  // namespace

void qorhiddenargs(ModuleFrame* frame, StmtRec* start, ValueDesc* const* args, int32_t count) {
  if (start == nullptr) return;
  // The symbols stay in the scope's tree until the module's symbols are
  // freed, which drops the frame too.
  ValueDesc** known = frame != nullptr && frame->start == start ? frame->hidden : nullptr;
  int32_t k = 0;
  for (const SlistRec* param = start->items; isParam(param) && k < count; param = param->next, ++k) {
    ValueDesc* v = known != nullptr ? known[k] : nullptr;
    if (v == nullptr) {
      bool own = false;
      v = hiddenSymbol(param, &own);
      if (v == nullptr) continue;
      if (known != nullptr && own) known[k] = v;
    }
    if (v->data == nullptr && known != nullptr) {
      v->data = frame->blocks[k];
      frame->blocks[k] = nullptr;
    }
    if (v->data == nullptr && qortmpget(&v->data, sizeof(ValueDesc*)) == nullptr) continue;
    ValueDesc* arg = args[k];
    std::memcpy(v->data, &arg, sizeof arg);
    v->elemLen = sizeof(ValueDesc*);
  }
}

ValueDesc* qorhiddenarg(const ValueDesc* hidden) {
  if (hidden == nullptr || hidden->data == nullptr || hidden->elemLen != sizeof(ValueDesc*)) return nullptr;
  ValueDesc* arg;
  std::memcpy(&arg, hidden->data, sizeof arg);
  return arg;
}
