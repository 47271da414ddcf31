// MATTRIB: row names, column names, a label and a format for matrices.
//
// The items come in statement order: a target (type 0), then its
// attributes (types 1 to 3) and format items, then the next target. An
// attribute names a variable, whose own descriptor it keeps (the attribute
// follows later changes of the variable), or holds a private copy named
// "#RUN" of a value that lives only for the statement: a literal, or the
// temporary of an expression, whose name the next statement reuses, or a
// module's local variable given to a global matrix, since the local dies
// when the module returns while the global lives on.
#include <cstring>

#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "core/step/values.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"

namespace {

constexpr int16_t kItemTarget = 0;
constexpr int16_t kItemRowNames = 1;
constexpr int16_t kItemColNames = 2;
constexpr int16_t kItemLabel = 3;

// The status with which an attribute before any matrix stops the statement.
constexpr int16_t kStatusNoTarget = 2;

constexpr char kRunName[] = "#RUN";
constexpr int32_t kRunLength = 4;
constexpr char kRunText[] = "\4#RUN";  // the same name, length-prefixed

// The name text and the value of one attribute.
struct AttrRef {
  char** source;
  ValueDesc** value;
};

AttrRef attrOf(ValueAttrs* a, int16_t type) {
  switch (type) {
    case kItemRowNames: return {&a->rowNameSrc, &a->rowNames};
    case kItemColNames: return {&a->colNameSrc, &a->colNames};
    default: return {&a->labelSrc, &a->label};
  }
}

int32_t nameLength(const char* name) { return name != nullptr ? static_cast<uint8_t>(name[0]) : 0; }

char* nameCopy(const char* name) {
  int32_t n = nameLength(name) + 1;
  auto* p = static_cast<char*>(qormemget(n));
  std::memcpy(p, name, static_cast<size_t>(n));
  return p;
}

void nameFree(char** name) {
  if (*name == nullptr) return;
  qormemfree(*name, nameLength(*name) + 1);
  *name = nullptr;
}

bool startsWith(const char* name, const char* prefix, int32_t n) {
  return nameLength(name) >= n && std::memcmp(name + 1, prefix, static_cast<size_t>(n)) == 0;
}

// A value that lives only while its statement runs.
bool statementValue(const char* name) { return qorisliteral(name) || startsWith(name, "#TEM", 4); }

// The keyword EMPTY, in any case; a variable whose name merely begins so
// (EMPTYROWS) is a variable.
bool emptyKeyword(const char* name) {
  return nameLength(name) == 5 && hkKeywordCompare(name + 1, "EMPTY", 5) == 0;
}

bool runCopy(const ValueDesc* v) {
  return v != nullptr && nameLength(v->name) >= kRunLength &&
         hkKeywordCompare(v->name + 1, kRunName, kRunLength) == 0;
}

void copyFree(ValueDesc* v) {
  qorvalclear(v);
  qorvalfree(v);
}

// Removes one attribute: a private copy is released with it.
void attrClear(AttrRef r) {
  if (runCopy(*r.value)) copyFree(*r.value);
  *r.value = nullptr;
  nameFree(r.source);
}

void attrsClear(ValueAttrs* a) {
  a->fmtFlag = 0;
  for (int16_t t : {kItemRowNames, kItemColNames, kItemLabel}) attrClear(attrOf(a, t));
}

// The format part of the attributes takes the format item as it stands;
// its item number (100) marks a format as present, FORMAT=EMPTY clears it.
void formatSet(ValueAttrs* a, const FlistRec* f) {
  a->fmtFlag = f->num;
  a->fmtWidth = f->width;
  a->fmtDecimals = f->decimals;
  std::memcpy(a->fmtName, f->fmtName, sizeof a->fmtName);
  a->fmtCode = f->fmtRef;
  if (hkKeywordCompare(a->fmtName, "EMPTY   ", 8) == 0) a->fmtFlag = 0;
}

// A deep copy of from into the private copy; false after a refusal, with
// the status left for the error report.
bool copyInto(CoreState* cs, ValueDesc* from, ValueDesc* copy) {
  int32_t rc = from != nullptr ? qorwcopy(from, copy) : qorvalclear(copy);
  if (rc == 0) return true;
  cs->msgNo = static_cast<int16_t>(rc);
  return false;
}

// Whether the symbol of name, in a running module, is a global reference;
// at the top level every symbol is global.
bool globalSymbol(const CoreState* cs, const char* name) {
  if (cs->curScope == &cs->globalRoot || name == nullptr) return true;
  SymRequest req{name, nullptr};
  return qorsymisglobal(&req, nullptr) != 0;
}

// Sets one attribute from its item; false when the statement must stop.
bool attrSet(CoreState* cs, ValueAttrs* a, const SlistRec* it, bool globalTarget) {
  AttrRef r = attrOf(a, it->type);
  const bool removed = emptyKeyword(it->name);
  const bool copied = !removed && (statementValue(it->name) ||
                                   (globalTarget && !globalSymbol(cs, it->name)));
  if (runCopy(*r.value)) {
    if (copied) return copyInto(cs, it->value, *r.value);
    copyFree(*r.value);
    *r.value = nullptr;
  }
  nameFree(r.source);
  if (copied) {
    ValueDesc* copy = qorvalnew(kRunName, kRunLength);
    *r.value = copy;
    *r.source = nameCopy(kRunText);
    return copyInto(cs, it->value, copy);
  }
  *r.value = removed ? nullptr : it->value;
  *r.source = removed || it->name == nullptr ? nullptr : nameCopy(it->name);
  return true;
}

bool targetItem(const SlistRec* it) { return it->num < SL_FORMAT && it->type == kItemTarget; }

}  // namespace

void qormattrib(StmtRec* s) {
  CoreState* cs = qorstate();
  ValueAttrs* current = nullptr;
  bool targetSeen = false;
  bool globalTarget = false;
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    if (it->num >= SL_FORMAT || !targetItem(it)) {
      if (!targetSeen) {
        hkMessage(178, 64);
        cs->msgNo = kStatusNoTarget;
        return;
      }
      if (current == nullptr) continue;  // a target the linker left unbound
      if (it->num >= SL_FORMAT) {
        formatSet(current, reinterpret_cast<const FlistRec*>(it));
      } else if (it->type == kItemRowNames || it->type == kItemColNames || it->type == kItemLabel) {
        if (!attrSet(cs, current, it, globalTarget)) return;
      }
      continue;
    }
    targetSeen = true;
    ValueDesc* target = it->value;
    globalTarget = cs->curScope != &cs->globalRoot && globalSymbol(cs, it->name);
    if (target == nullptr) {
      current = nullptr;
      continue;
    }
    if (target->attrs == nullptr) {
      target->attrs = static_cast<ValueAttrs*>(qormemget(sizeof(ValueAttrs)));
    }
    current = target->attrs;
    if (it->next == nullptr || targetItem(it->next)) attrsClear(current);
  }
}
