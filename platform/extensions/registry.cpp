/*
 * Finds a compiled-in extension by name, builds its object and keeps track of it until it is
 * closed. hkExtensionOpen fills in the common entries, runs the open routine from the table and
 * records the object in one set shared by the whole process. An object leaves that set either by
 * its release entry or at the end of the step, and both ways run its close routine before deleting
 * it. Membership in the set is what makes an object live.
 */
#include "platform/extensions/registry.h"

#include <iterator>
#include <new>
#include <set>
#include <string>

#include "host/hksupervisor.h"
#include "platform/kernel/entry_tables.h"
#include "platform/supervisor/messages.h"

namespace {

// Names must be lower case, because hkExtensionOpen folds the requested name before comparing.
constexpr HkExtensionClass kExtensions[] = {
    {"hkepdl", &hkepdlOpen},
    {"hkezip", &hkezipOpen},
    {"hkintr", &hkintrOpen},
    {"hkioe", &hkioeOpen},
    {"hklst", &hklstOpen},
    {"hkmatrix", &hkmatrixOpen},
    {"hknlsudb", &hknlsudbOpen},
    {"hkqortbl", &hkqortblOpen},
    {"qorsolve", &qorsolveOpen},
};

constexpr char kExtensionName[] = "extension";

std::set<HkPlatformExtension*>& open() {
  static std::set<HkPlatformExtension*> s;
  return s;
}

void closeExtension(HkPlatformExtension* e) {
  if (e->close != nullptr) e->close(e);
  delete e;
}

void extRelease(HkEntryObject* obj) {
  auto* e = static_cast<HkPlatformExtension*>(obj);
  // Closes only what is still in the set, so a release that comes after the step end has closed
  // the object does nothing.
  if (open().erase(e) != 0) closeExtension(e);
}

HkInterface* extInterface(HkExtension* obj, int32_t) {
  return &static_cast<HkPlatformExtension*>(obj)->iface;
}

void extInterfaceRelease(HkExtension*, HkInterface*) {}  // lives with its extension

int32_t extGetInterface(HkExtension* obj, const uint8_t* id, void** out) {
  auto* e = static_cast<HkPlatformExtension*>(obj);
  if (e->getInterface == nullptr) {
    if (out != nullptr) *out = nullptr;
    return HK_ERR_NOT_AVAILABLE;
  }
  return e->getInterface(e, id, out);
}

const HkFn* extensionEntries() {
  static auto t = [] {
    auto a = hkEntryTable<kExtensionName, 32>();
    hkExtensionCommonEntries(a.data());
    return a;
  }();
  return t.data();
}

}  // namespace

void hkExtensionCommonEntries(HkFn* table) {
  hkEntrySet<HkObjReleaseFn>(table, HK_OBJ_ENTRY_RELEASE, &extRelease);
  hkEntrySet<HkExtInterfaceFn>(table, HK_EXT_ENTRY_INTERFACE, &extInterface);
  hkEntrySet<HkExtInterfaceReleaseFn>(table, HK_EXT_ENTRY_INTERFACE_RELEASE, &extInterfaceRelease);
  hkEntrySet<HkExtGetInterfaceFn>(table, HK_EXT_ENTRY_GET_INTERFACE, &extGetInterface);
}

const HkExtensionClass* hkExtensionClasses(int32_t* count) {
  *count = static_cast<int32_t>(std::size(kExtensions));
  return kExtensions;
}

HkExtension* hkExtensionOpen(const char16_t* name, int64_t length, void* owner) {
  if (name == nullptr || length <= 0 || length > 64) return nullptr;
  std::string key;
  for (int64_t i = 0; i < length; ++i) {
    char16_t c = name[i];
    if (c > 0x7F) return nullptr;
    key += c >= u'A' && c <= u'Z' ? static_cast<char>(c - u'A' + u'a') : static_cast<char>(c);
  }
  for (const HkExtensionClass& k : kExtensions) {
    if (key != k.name) continue;
    auto* e = new (std::nothrow) HkPlatformExtension;
    if (e == nullptr) return nullptr;
    // Set before the open routine runs, so that an extension with entries of its own can replace
    // the table.
    e->entries = extensionEntries();
    e->name = k.name;
    if (k.open(e, owner) != HK_OK) {
      // The close routine runs here too if open had already set it, so it must cope with a partly
      // filled extension.
      closeExtension(e);
      return nullptr;
    }
    try {
      open().insert(e);
    } catch (const std::bad_alloc&) {
      closeExtension(e);
      return nullptr;
    }
    return e;
  }
  std::string what = "The extension " + key;
  hkNotAvailable(what.c_str());
  return nullptr;
}

void hkExtensionsStepEnd() {
  // The set is walked while objects close, so a close routine must not open or release extensions.
  for (HkPlatformExtension* e : open()) closeExtension(e);
  open().clear();
}

int32_t hkExtensionsLive() { return static_cast<int32_t>(open().size()); }
