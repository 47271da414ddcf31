/*
 * Records what loaded modules offer and undoes it when they leave. A service vector is installed
 * in the component table and remembered with its owner's token, so that it can be restored by id,
 * by owner or in a full reset. Functions lie in a growing list in which the position gives the
 * code; binding adds them, lookup turns a name into a code, and a call turns the code into a row.
 * The stored vectors and function pointers belong to the modules, so a module's rows must be
 * released before its library is closed.
 */
#include "platform/kernel/registry.h"

#include <map>
#include <vector>

#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "platform/kernel/components.h"

namespace {

// A null vector marks a free slot; the token tells whose vector it is.
struct VectorReg {
  const void* vector = nullptr;
  const void* token = nullptr;
};

// Entry counts of the vectors the system registers, for the host's reports.
uint32_t entryCount(int component) {
  switch (component) {
    case 143: return 10;
    case 144: return 8;
    case 147: return 50;
    default: return 64;
  }
}

VectorReg& vectorSlot(int component) {
  static VectorReg regs[HK_VEC_COMPONENT_COUNT];
  // The component must lie in the registered range; callers get it from hkVectorComponent and turn
  // away negative results first.
  return regs[component - HK_VEC_COMPONENT_FIRST];
}

std::map<uint32_t, std::string>& names() {
  static std::map<uint32_t, std::string> n;
  return n;
}

std::vector<HkFuncEntry>& funcs() {
  static std::vector<HkFuncEntry> f;
  return f;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int32_t hkVectorRegisterImpl(uint32_t id, const void* vector, void* token) {
  int c = hkVectorComponent(id);
  if (c < 0 || vector == nullptr) return HK_ERR_BAD_ARGUMENT;
  // Slot k reads the word at 24 + 8k: entry k-1 after the 32-byte header.
  auto* table = reinterpret_cast<HkFn*>(const_cast<char*>(static_cast<const char*>(vector)) + 24);
  // One more than the entry count, because slot 0 reads the header's last word at byte 24 and the
  // first entry, at byte 32, is slot 1. Component 143 with 10 entries thus gets 11 slots.
  hkComponentTableSet(c, table, entryCount(c) + 1);
  // A second registration replaces the first along with its token, so releasing the earlier owner
  // then leaves this slot alone.
  vectorSlot(c) = VectorReg{vector, token};
  return HK_OK;
}

int32_t hkVectorUnregisterImpl(uint32_t id) {
  int c = hkVectorComponent(id);
  if (c < 0) return HK_ERR_BAD_ARGUMENT;
  if (vectorSlot(c).vector == nullptr) return HK_ERR_NOT_FOUND;
  hkComponentTableRestore(c);
  vectorSlot(c) = VectorReg{};
  return HK_OK;
}

void hkVectorsReleaseOwner(const void* token) {
  for (int i = 0; i < HK_VEC_COMPONENT_COUNT; ++i) {
    int c = HK_VEC_COMPONENT_FIRST + i;
    // The vector is tested too, because a free slot has a null token and would match a null owner.
    if (vectorSlot(c).vector != nullptr && vectorSlot(c).token == token) {
      hkComponentTableRestore(c);
      vectorSlot(c) = VectorReg{};
    }
  }
}

const void* hkVectorFind(uint32_t id) {
  int c = hkVectorComponent(id);
  return c < 0 ? nullptr : vectorSlot(c).vector;
}

int32_t hkNameRegisterImpl(uint32_t id, const char* name8, int32_t) {
  if (name8 == nullptr) return HK_ERR_BAD_ARGUMENT;
  size_t n = 0;
  while (n < 8 && name8[n] != '\0') ++n;
  while (n > 0 && name8[n - 1] == ' ') --n;
  try {
    // At most eight bytes are kept, without trailing blanks and with their case unchanged.
    // Registering an id again replaces its name.
    names()[id] = std::string(name8, n);
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
  return HK_OK;
}

std::string hkNameRegistered(uint32_t id) {
  auto it = names().find(id);
  return it == names().end() ? std::string() : it->second;
}

int32_t hkFuncAdd(const HkFuncEntry& f) {
  funcs().push_back(f);
  // The code is the position plus one, which leaves 0 free to mean not found.
  return static_cast<int32_t>(funcs().size());
}

const HkFuncEntry* hkFuncByCode(int32_t code) {
  if (code < 1 || code > static_cast<int32_t>(funcs().size())) return nullptr;
  const HkFuncEntry& f = funcs()[static_cast<size_t>(code - 1)];
  // The pointer goes into the list and is good only until the next hkFuncAdd, which may move the
  // rows.
  return f.fn != nullptr ? &f : nullptr;
}

int32_t hkFuncFind(const char* name, int32_t length) {
  if (name == nullptr || length <= 0) return 0;
  int32_t n = length;
  while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
  for (size_t i = 0; i < funcs().size(); ++i) {
    const HkFuncEntry& f = funcs()[i];
    // Released rows have no function and are passed over. Padding does not count: "abs  " with
    // length 5 matches "ABS". With equal names the function added first wins.
    if (f.fn == nullptr || f.name.size() != static_cast<size_t>(n)) continue;
    bool same = true;
    for (int32_t k = 0; k < n && same; ++k) same = upper(name[k]) == f.name[static_cast<size_t>(k)];
    if (same) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

void hkFuncsReleaseOwner(const void* token) {
  // Codes stay stable within a step: released rows are emptied, not removed.
  for (HkFuncEntry& f : funcs()) {
    // After row 2 of 3 is released, codes 1 and 3 still work and code 2 finds nothing. New
    // functions are appended, so code 2 is not given out again before the reset.
    if (f.owner == token) f = HkFuncEntry{};
  }
}

void hkRegistryReset() {
  for (int i = 0; i < HK_VEC_COMPONENT_COUNT; ++i) {
    int c = HK_VEC_COMPONENT_FIRST + i;
    if (vectorSlot(c).vector != nullptr) hkComponentTableRestore(c);
    vectorSlot(c) = VectorReg{};
  }
  names().clear();
  // Codes start from 1 again, so a code kept from an earlier step must not be used.
  funcs().clear();
}
