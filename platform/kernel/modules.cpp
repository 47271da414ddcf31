/*
 * Keeps the list of loaded modules and carries names and calls between the host and them. Loading
 * and binding both go through hkModuleAcquire, which finds or opens a module and runs its
 * mcn_main; loading may then run the module's entry, while binding asks the entry for its function
 * table and puts the functions in the registry. A name lookup yields a code, and
 * hkModuleFuncCallImpl turns that code back into a call. hkModulesUnloadAll ends the step and must
 * run before another step can bind the extra modules again.
 */
#include "platform/kernel/modules.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "host/hksupervisor.h"
#include "platform/format/value_format.h"
#include "platform/functions/library.h"
#include "platform/kernel/components.h"
#include "platform/kernel/registry.h"
#include "platform/supervisor/messages.h"
#include "protocol/value.h"

namespace {

// Upper bound on the count a module reports, checked before the table is walked; 4096 itself is
// accepted.
constexpr uint32_t kMaxFunctions = 4096;

// In load order. Records are held by pointer so that their addresses, used as handles and owner
// tokens, stay the same when the vector grows.
std::vector<std::unique_ptr<HkModuleRecord>>& loaded() {
  static std::vector<std::unique_ptr<HkModuleRecord>> m;
  return m;
}

// Makes the key under which records are compared: "VYXQKR  " and "vyxqkr" give the same one. It
// does not check the characters; hkModuleOpen does that.
std::string trimmedLower(const char* name, int32_t length) {
  std::string s;
  for (int32_t i = 0; i < length && name[i] != '\0'; ++i) {
    char c = name[i];
    s += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The function modules of the extra module directory (the test runner's)
// have no rows in the core's tables: the first name the registry does not
// know binds them all, once a step. True when that happened now.
bool extraBound = false;

bool bindExtraModules() {
  if (extraBound) return false;
  // Set before binding starts, so a lookup made while a module is being bound does not start the
  // round again.
  extraBound = true;
  std::vector<std::string> names = hkExtraModuleNames();
  // The status is not looked at: a module that cannot be bound does not stop the ones after it.
  for (const std::string& n : names) hkModuleBindImpl(nullptr, n.c_str());
  return !names.empty();
}

// The order matters: registered vectors and functions point into the library, so they are dropped
// first, then the answer blocks go back to their pool, and the library is closed last.
void unload(HkModuleRecord& r) {
  hkVectorsReleaseOwner(&r);
  hkFuncsReleaseOwner(&r);
  HkPool* answers = hkHostBlock()->answerPool;
  if (answers != nullptr) {
    if (r.table != nullptr) hkPoolFree(answers, r.table);
    if (r.callbacks != nullptr) hkPoolFree(answers, r.callbacks);
  }
  r.table = nullptr;
  r.callbacks = nullptr;
  hkModuleClose(r.lib);
}

}  // namespace

int32_t hkModuleAcquire(const char* name, int32_t length, HkModuleRecord** out) {
  *out = nullptr;
  if (name == nullptr) return HK_ERR_BAD_ARGUMENT;
  // The name may fill its field without a terminator, so the length is cut at the first zero byte,
  // and a negative length counts as 0.
  length = static_cast<int32_t>(strnlen(name, static_cast<size_t>(length > 0 ? length : 0)));
  std::string key = trimmedLower(name, length);
  for (auto& r : loaded()) {
    if (r->name == key) {
      *out = r.get();
      return HK_OK;
    }
  }
  auto rec = std::make_unique<HkModuleRecord>();
  rec->name = key;
  std::string why;
  int32_t rc = hkModuleOpen(std::string_view(name, static_cast<size_t>(length)), rec->lib, why);
  if (rc != 0) {
    // A refused name and an absent file both report not found; a file that exists but cannot be
    // loaded or lacks an export reports a load error.
    int32_t status = rc == -2 || rc == -1 ? HK_ERR_NOT_FOUND : HK_ERR_MODULE_LOAD;
    hkStatusDetailSet("module " + key + ": " + why, status);
    return status;
  }
  HkModuleRecord* r = rec.get();
  // The record is listed before mcn_main runs, so a nested request for the same name finds it
  // instead of opening the library twice. The raw pointer is taken first because the move empties
  // rec.
  loaded().push_back(std::move(rec));
  r->image = r->lib.mcnMain(hkHostBlock(), r);
  const ImageInfo* info = r->image;
  // Load and bind read image->block and its entry without testing them again, so a module that
  // fails this check must not stay in the list.
  if (info == nullptr || info->magic != IMAGE_MAGIC || info->block == nullptr ||
      info->block->entry == nullptr) {
    hkStatusDetailSet("module " + key + ": no valid image information", HK_ERR_MODULE_LOAD);
    unload(*r);
    loaded().pop_back();
    return HK_ERR_MODULE_LOAD;
  }
  *out = r;
  return HK_OK;
}

int32_t hkModuleLoadImpl(const char* name8, int32_t, int32_t, void** handle) {
  try {
    HkModuleRecord* r = nullptr;
    bool fresh = true;
    std::string key = trimmedLower(name8, name8 != nullptr ? static_cast<int32_t>(strnlen(name8, 8)) : 0);
    // hkModuleAcquire does not tell a new load from a module found in the list, so this has to be
    // worked out before the call.
    for (auto& m : loaded()) fresh = fresh && m->name != key;
    int32_t rc = hkModuleAcquire(name8, 8, &r);
    if (rc != HK_OK) return rc;
    // The entry runs at the first load only; later loads of the same name just return the handle.
    // For other kinds the entry is not called here.
    if (fresh && r->image->block->kind == MK_MODULE) {
      // A module whose entry fails (its state could not be made) is not loaded.
      auto entry = reinterpret_cast<int32_t (*)()>(r->image->block->entry);
      if (entry() != 0) {
        hkStatusDetailSet("module " + key + ": its entry failed", HK_ERR_MODULE_LOAD);
        unload(*r);
        loaded().pop_back();
        return HK_ERR_MODULE_LOAD;
      }
    }
    if (handle != nullptr) *handle = r;
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t hkModuleBindImpl(void*, const char* name) {
  try {
    HkModuleRecord* r = nullptr;
    int32_t rc = hkModuleAcquire(name, 8, &r);
    if (rc != HK_OK) return rc;
    if (r->bound) return HK_OK;
    if (r->image->block->kind != MK_MODULE) {
      hkStatusDetailSet("module " + r->name + " is not a function module", HK_ERR_BAD_ARGUMENT);
      return HK_ERR_BAD_ARGUMENT;
    }
    auto entry = reinterpret_cast<ModuleEntryFn>(r->image->block->entry);
    // Both answers go into the record before they are checked, so that unload can free them even
    // when the table is refused.
    r->table = static_cast<FuncTableAnswer*>(entry(MH_DESCRIBE));
    r->callbacks = static_cast<CallbackAnswer*>(entry(MH_CALLBACKS));
    const FuncTableAnswer* t = r->table;
    const CallbackAnswer* cb = r->callbacks;
    if (t == nullptr || cb == nullptr || t->table == nullptr || t->count > kMaxFunctions) {
      hkStatusDetailSet("module " + r->name + " gave no valid function table", HK_ERR_MODULE_LOAD);
      return HK_ERR_MODULE_LOAD;
    }
    for (uint32_t k = 0; k < t->count; ++k) {
      const FuncDesc& d = t->table[k];
      // A function without a callback is not registered, and a lookup of its name goes on as if
      // the module did not have it.
      if (cb->fn[k] == nullptr) continue;
      HkFuncEntry f{};
      size_t n = strnlen(d.name, sizeof d.name);
      for (size_t i = 0; i < n; ++i) {
        char c = d.name[i];
        // Stored in upper case because hkFuncFind folds the name it is given but not the stored
        // one.
        f.name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      }
      while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
      // The function's place in the module's own table, which differs from its registry code once
      // rows are skipped or another module was bound earlier.
      f.info.hostWord = k;
      f.info.minArgs = d.minArgs;
      f.info.maxArgs = d.maxArgs;
      f.info.letter = d.letter;
      f.info.wordA = 0;
      f.info.wordB = d.kind == FD_FUNCTION ? 1 : 0;  // results of a function
      f.fn = cb->fn[k];
      f.owner = r;
      f.argTypes = d.argTypes;
      hkFuncAdd(f);
    }
    r->bound = true;
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

namespace {

// The argument types a function declares: 3 bits per argument, and the
// arguments after the last group take that group. A numeric argument needs
// AT_NUMERIC, a character one AT_CHARACTER; absent arguments and other
// kinds of values are the function's to judge.
int32_t checkArgTypes(uint32_t types, ValueDesc** args, int32_t nargs) {
  // A word of zero declares nothing, so every argument passes.
  if (types == 0 || args == nullptr) return 0;
  uint32_t group = 0;
  for (int32_t k = 0; k < nargs; ++k) {
    // Once the word is used up the last group stays in force. For types 10 (binary 001 010) the
    // first argument gets group 2, the second gets group 1, and so do the third and later ones.
    if (types > 0) {
      group = types & 7;
      types >>= AT_BITS;
    }
    const ValueDesc* v = args[k];
    if (v == nullptr) continue;
    if (v->type == VT_NUMERIC && (group & AT_NUMERIC) == 0) return 14;    // not character
    if (v->type == VT_CHARACTER && (group & AT_CHARACTER) == 0) return 13;  // not numeric
  }
  return 0;
}

}  // namespace

int32_t hkModuleFuncCallImpl(void*, int32_t code, void* args, void* result) {
  // The code range decides how the untyped pointers are read: from the base up args is a
  // LibCallBlock, below it args is an array of value pointers and result points to the argument
  // count.
  if (code >= HK_LIB_CODE_BASE) return hkLibCall(code, static_cast<const LibCallBlock*>(args), result);
  const HkFuncEntry* f = hkFuncByCode(code);
  if (f == nullptr) return 12;  // the function cannot be called
  auto* values = static_cast<ValueDesc**>(args);
  auto* count = static_cast<int32_t*>(result);
  // Functions with another letter are called without a type check, and a null count is checked as
  // no arguments.
  if (f->info.letter == FD_LETTER_MODULE) {
    int32_t rc = checkArgTypes(f->argTypes, values, count != nullptr ? *count : 0);
    if (rc != 0) return rc;
  }
  return f->fn(values, count);
}

int32_t hkNameLookupImpl(void*, const char* name, int32_t length, int32_t kind, void* info,
                         int32_t* code) {
  if (kind == 'F') return hkFormatLookup(name, length, info, code);
  if (kind != 'U' && kind != 'B') {
    hkNotAvailable("The informat registry");
    return HK_ERR_NOT_FOUND;
  }
  int32_t c = hkFuncFind(name, length);
  // The search is repeated only if this call did the binding; otherwise the registry has not
  // changed and a second search would also fail.
  if (c == 0 && bindExtraModules()) c = hkFuncFind(name, length);
  // Kind 'B' stops at the functions of modules. For 'U' a module's function hides a library
  // function of the same name, because the library is asked last.
  if (c == 0 && kind == 'U') {
    // The host's own function library, after the functions of bound modules.
    HostFuncInfo lib;
    c = hkLibFind(name, length, &lib);
    if (c == 0) return HK_ERR_NOT_FOUND;
    if (info != nullptr) std::memcpy(info, &lib, sizeof(HostFuncInfo));
    if (code != nullptr) *code = c;
    return HK_OK;
  }
  if (c == 0) return HK_ERR_NOT_FOUND;
  // The row cannot be null here: hkFuncFind skips released rows, and nothing is released in
  // between. The caller's buffer must hold a whole HostFuncInfo.
  if (info != nullptr) std::memcpy(info, &hkFuncByCode(c)->info, sizeof(HostFuncInfo));
  if (code != nullptr) *code = c;
  return HK_OK;
}

void hkModulesUnloadAll() {
  extraBound = false;
  auto& m = loaded();
  // Last loaded goes first. The record is popped after unload because its address is the token by
  // which its registrations are found.
  while (!m.empty()) {
    unload(*m.back());
    m.pop_back();
  }
}

int32_t hkModulesLoaded() { return static_cast<int32_t>(loaded().size()); }
