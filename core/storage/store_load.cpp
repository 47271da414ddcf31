// STORE, LOAD and REMOVE: matrices (items of any kind but 2) and modules
// (MODULE= items, kind 2) between the step and its storage catalog.
#include <cstring>

#include "core/step/accessors.h"
#include "core/step/neighbours.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "core/storage/storage.h"
#include "core/storage/storage_list.h"
#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "protocol/value.h"

namespace {

constexpr int32_t kNameMax = 32;

int32_t nameLength(const char* lpname) { return lpname != nullptr ? static_cast<uint8_t>(lpname[0]) : 0; }

// "_ALL_", compared through the host's case folding.
bool isAll(const char* lpname) {
  static constexpr char kAll[] = "_ALL_";
  if (nameLength(lpname) != 5) return false;
  const uint8_t* fold = zhostblock->caseFold;
  for (int i = 0; i < 5; ++i) {
    if (fold[static_cast<uint8_t>(lpname[1 + i])] != fold[static_cast<uint8_t>(kAll[i])]) return false;
  }
  return true;
}

bool startsWithLetter(const ValueDesc* v) {
  if (v->name == nullptr || v->name[0] == 0) return false;
  return (zhostblock->charClass[static_cast<uint8_t>(v->name[1])] & (HK_CC_UPPER | HK_CC_LOWER)) != 0;
}

// Every matrix of the current scope that has a value; false at the first
// that is not stored.
bool storeAllMatrices(CoreState* cs) {
  SymIter iter = symiterstart();
  for (ValueDesc* v = qorsymnext(*cs->curScope, &iter); v != nullptr; v = qorsymnext(*cs->curScope, &iter)) {
    if (!startsWithLetter(v) || v->data == nullptr) continue;
    if (qormatwrite(cs->storCat.handle, v) != 0) return false;
  }
  return true;
}

// A MODULE= name as a 32-byte module name: upper case, as START and RUN
// name modules, blank padded.
void moduleName(const char* lpname, char* name32) {
  std::memset(name32, ' ', kNameMax);
  int32_t n = nameLength(lpname);
  if (n > kNameMax) n = kNameMax;
  const uint8_t* fold = zhostblock->caseFold;
  for (int32_t i = 0; i < n; ++i) name32[i] = static_cast<char>(fold[static_cast<uint8_t>(lpname[1 + i])]);
}

// Every module with statements but the immediate one; false at the first
// that is not stored.
bool storeAllModules(CoreState* cs) {
  for (ModuleRec* m = cs->modules; m != nullptr; m = m->next) {
    if (m->stmts == nullptr || std::memcmp(m->name, "immed   ", 8) == 0) continue;
    if (qormodwrite(cs->storCat.handle, m->name) != 0) return false;
  }
  return true;
}

bool storeModule(CoreState* cs, const char* lpname) {
  char name32[kNameMax];
  moduleName(lpname, name32);
  return qormodwrite(cs->storCat.handle, name32) == 0;
}

bool loadModule(const char* lpname) {
  char name32[kNameMax];
  moduleName(lpname, name32);
  return qormodload(name32, 0, 0) == 0;
}

bool loadAllModules(CoreState* cs) {
  return qorcatforeach(cs->storCat.handle, QOR_ENTRY_MODULE, [](const HkCatEntryName& e) {
           char name32[kNameMax];
           std::memcpy(name32, e.name, kNameMax);
           return qormodload(name32, 0, 0) == 0 ? 0 : 1;
         }) == 0;
}

// Loads one listed matrix entry into the symbol of its name.
int32_t loadListed(CoreState* cs, const HkCatEntryName& e) {
  char name[1 + kNameMax];
  int32_t n = e.nameLength < kNameMax ? e.nameLength : kNameMax;
  name[0] = static_cast<char>(n);
  std::memcpy(name + 1, e.name, static_cast<size_t>(n));
  SymRequest req{name, nullptr};
  ValueDesc* v = qorsymget(&req);
  if (v == nullptr) {
    // A name that no symbol can have: the entry is left where it is.
    hkMessage(179, 171, n, e.name);
    return 0;
  }
  return qormatread(cs->storCat.handle, v) != 0 ? 1 : 0;
}

bool loadAllMatrices(CoreState* cs) {
  return qorcatforeach(cs->storCat.handle, QOR_ENTRY_MATRIX,
                       [cs](const HkCatEntryName& e) { return loadListed(cs, e); }) == 0;
}

}  // namespace

void qorstore(StmtRec* s) {
  CoreState* cs = qorstate();
  if (!qorstoropen(false)) return;
  bool ok = true;
  if (s->items == nullptr) ok = storeAllMatrices(cs) && storeAllModules(cs);
  for (SlistRec* it = s->items; ok && it != nullptr; it = it->next) {
    if (isAll(it->name)) {
      ok = it->num == SL_KEYWORD ? storeAllModules(cs) : storeAllMatrices(cs);
    } else if (it->num == SL_KEYWORD) {
      ok = storeModule(cs, it->name);
    } else if (qormatwrite(cs->storCat.handle, it->value) != 0) {
      // A name without a value ends the statement after its note alone.
      if (it->value == nullptr || it->value->data == nullptr) return;
      ok = false;
    }
  }
  if (!ok) {
    cs->msgNo = RC_HOSTERR;
    return;
  }
  if (cs->optDetails) {
    hkMessage(177, 90, cs->storCat.lib, static_cast<int32_t>(cs->storCat.nameLen), cs->storCat.name);
  }
}

void qorload(StmtRec* s) {
  CoreState* cs = qorstate();
  if (!qorstoropen(false)) return;
  bool ok = true;
  if (s->items == nullptr) ok = loadAllMatrices(cs) && loadAllModules(cs);
  for (SlistRec* it = s->items; ok && it != nullptr; it = it->next) {
    if (isAll(it->name)) {
      ok = it->num == SL_KEYWORD ? loadAllModules(cs) : loadAllMatrices(cs);
    } else if (it->num == SL_KEYWORD) {
      ok = loadModule(it->name);
    } else {
      ok = qormatread(cs->storCat.handle, it->value) == 0;
    }
  }
  if (!ok) cs->msgNo = RC_HOSTERR;
}

void qorremove(StmtRec* s) {
  CoreState* cs = qorstate();
  if (!qorstoropen(false)) return;
  if (s->items == nullptr) {
    hkMessage(177, 119);
    return;
  }
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    const bool module = it->num == SL_KEYWORD;
    const char* type = module ? QOR_ENTRY_MODULE : QOR_ENTRY_MATRIX;
    const char* word = module ? "module" : "matrix";
    auto remove = [cs, word](const HkCatEntryName& e) {
      int32_t rc = hkCatCall127(&e, 0);
      if (rc < 0) {
        hkMessage(177, 89, word, static_cast<int32_t>(e.nameLength), e.name, qormsgtext(rc));
        cs->msgNo = -3;
      }
      return 0;
    };
    if (isAll(it->name)) {
      if (qorcatforeach(cs->storCat.handle, type, remove) != 0) return;
      continue;
    }
    HkCatEntryName e{};
    int32_t n = nameLength(it->name);
    if (n > kNameMax) n = kNameMax;
    e.catalog = cs->storCat.handle;
    e.nameLength = static_cast<int16_t>(n);
    std::memset(e.name, ' ', sizeof e.name);
    std::memcpy(e.name, it->name + 1, static_cast<size_t>(n));
    std::memcpy(e.type, type, sizeof e.type);
    remove(e);
  }
}
