/*
 * Builds the host instance and its NLS object, whose services callers reach by entry number in a
 * table of functions. Each table is built once, and entries left unset lead to hkEntryMissing.
 * Converters, owner objects and heaps made on request are recorded in static sets; releasing one
 * removes it from its set, and hkInstanceStepEnd frees what remains. Configuration values and heap
 * names are kept across steps. The conversion, heap and configuration entries catch std::bad_alloc
 * and return a status instead.
 */
#include "platform/kernel/instance.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>

#include "host/hkevents.h"
#include "host/hksupervisor.h"
#include "host/hkthreadpool.h"
#include "host/unwind.h"
#include "platform/extensions/hkmatrix_threads.h"
#include "platform/extensions/registry.h"
#include "platform/kernel/entry_tables.h"
#include "platform/kernel/locale.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/objects.h"
#include "platform/supervisor/format.h"
#include "platform/supervisor/messages.h"
#include "platform/supervisor/options.h"

// The text reads, for example, "NLS object entry 7". The message is sent first, because the throw
// leaves at once.
void hkEntryMissing(const char* object, int32_t entry) {
  std::string what = std::string(object) + " entry " + std::to_string(entry);
  hkSupMessagef(HK_MSG_GROUP_HOST, HK_MSG_NOT_AVAILABLE, what.c_str());
  throw HkStepAbort(HK_END_INTERNAL);
}

namespace {

// These are named arrays because a string literal cannot be a template argument, and hkEntryTable
// builds each missing entry from the object's name.
constexpr char kInstanceName[] = "host instance";
constexpr char kNlsName[] = "NLS object";
constexpr char kConverterName[] = "text converter";

// Objects handed out by entry number that the step must give back.
std::set<HkEntryObject*>& handedOut() {
  static std::set<HkEntryObject*> s;
  return s;
}

// newEntryObject allocates this type, and each delete casts back to it so that it matches the new.
struct EntryObject : HkEntryObject {};

// The set decides ownership: a pointer that is not in it, such as null or an object already
// released, is ignored without being read.
void releaseEntryObject(HkEntryObject* obj) {
  if (handedOut().erase(obj) != 0) delete static_cast<EntryObject*>(obj);
}

HkEntryObject* newEntryObject(const HkFn* entries) {
  EntryObject* o = new (std::nothrow) EntryObject;
  if (o == nullptr) return nullptr;
  o->entries = entries;
  try {
    // An object missing from the set would not be freed at the step's end, so if recording fails
    // it is deleted and the caller gets null, as when the allocation fails.
    handedOut().insert(o);
  } catch (const std::bad_alloc&) {
    delete o;
    return nullptr;
  }
  return o;
}

// Converters from UTF-16 into the session encoding (UTF-8).
int32_t convFrom16(HkEntryObject*, const char16_t* in, int64_t units, char* out, int64_t capacity,
                   int64_t* outLength) {
  try {
    std::string s = hkUtf8From16(in, units);
    // The length is stored before the capacity check, so a caller that gets HK_ERR_TOO_SMALL
    // learns the size it needs. One unit U+00E9 takes two UTF-8 bytes: with capacity 1, outLength
    // is 2 and nothing is copied.
    if (outLength != nullptr) *outLength = static_cast<int64_t>(s.size());
    if (static_cast<int64_t>(s.size()) > capacity) return HK_ERR_TOO_SMALL;
    std::memcpy(out, s.data(), s.size());
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// Converters into UTF-16 from the session encoding.
int32_t convTo16(HkEntryObject*, const char* in, int64_t bytes, char16_t* out, int64_t capacity,
                 int64_t* outUnits) {
  // A null input passes only with a count of 0 and converts to empty text. A negative count would
  // turn into a huge size_t below.
  if (bytes < 0 || (bytes > 0 && in == nullptr)) return HK_ERR_BAD_ARGUMENT;
  try {
    std::u16string w = hkUtf16From8(std::string(in != nullptr ? in : "", static_cast<size_t>(bytes)));
    // Length and capacity count UTF-16 units here, not bytes; only the copy multiplies by the unit
    // size.
    if (outUnits != nullptr) *outUnits = static_cast<int64_t>(w.size());
    if (static_cast<int64_t>(w.size()) > capacity) return HK_ERR_TOO_SMALL;
    if (!w.empty()) std::memcpy(out, w.data(), w.size() * sizeof(char16_t));
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

const HkFn* converterEntries() {
  // Converters keep a pointer to this table, so it is static and shared by all of them. One
  // converter serves both directions, through two entries.
  static auto t = [] {
    auto a = hkEntryTable<kConverterName, 8>();
    hkEntrySet<HkObjReleaseFn>(a.data(), HK_OBJ_ENTRY_RELEASE, &releaseEntryObject);
    hkEntrySet<HkConvFrom16Fn>(a.data(), HK_CONV_ENTRY_FROM16, &convFrom16);
    hkEntrySet<HkConvTo16Fn>(a.data(), HK_CONV_ENTRY_TO16, &convTo16);
    return a;
  }();
  return t.data();
}

int32_t nlsConverter(HkEntryObject*, uint32_t encoding, HkEntryObject** out) {
  if (out == nullptr) return HK_ERR_BAD_ARGUMENT;
  *out = nullptr;
  // Encoding 0 is accepted as UTF-8. On any failure the caller's pointer is left null.
  if (encoding != HK_ENC_UTF8 && encoding != 0) return HK_ERR_NOT_AVAILABLE;
  *out = newEntryObject(converterEntries());
  return *out != nullptr ? HK_OK : HK_ERR_NO_MEMORY;
}

uint32_t nlsDefaultEncoding(HkEntryObject*) { return HK_ENC_UTF8; }

void nlsRelease(HkEntryObject*) {}  // the NLS object lives as long as the instance

// The character database's answers through its interface words.
template <typename Fn>
Fn* databaseWord(HkNlsObject* nls, int word) {
  // Null means that no database is loaded or it has no interface. Callers then fall back:
  // nlsClassify answers 0 and nlsCaseMap returns the unit unchanged.
  if (nls == nullptr || nls->database == nullptr) return nullptr;
  HkInterface* iface = hkExtensionInterface(nls->database);
  return iface != nullptr ? reinterpret_cast<Fn*>(iface->word[word]) : nullptr;
}

int32_t nlsClassify(HkNlsObject* nls, uint32_t unit, uint32_t mask) {
  auto* bits = databaseWord<HkUdbClassBitsFn>(nls, HK_UDB_CLASS_BITS);
  // One shared bit is enough: class bits 6 with mask 2 give 1, with mask 1 give 0.
  return bits != nullptr && (bits(unit) & mask) != 0 ? 1 : 0;
}

uint32_t nlsCaseMap(HkNlsObject* nls, uint32_t unit, int32_t direction) {
  auto* map = databaseWord<HkUdbCaseFn>(nls, direction == HK_NLS_LOWER ? HK_UDB_LOWER : HK_UDB_UPPER);
  return map != nullptr ? map(unit) : unit;
}

HkExtension* nlsLoad(HkNlsObject*, const char16_t* name, int64_t length) {
  return hkExtensionOpen(name, length, nullptr);
}


const HkFn* nlsEntries() {
  static auto t = [] {
    auto a = hkEntryTable<kNlsName, 120>();
    hkEntrySet<HkObjReleaseFn>(a.data(), HK_OBJ_ENTRY_RELEASE, &nlsRelease);
    hkEntrySet<HkNlsConverterFn>(a.data(), HK_NLS_ENTRY_CONVERTER, &nlsConverter);
    hkEntrySet<HkNlsDefaultEncodingFn>(a.data(), HK_NLS_ENTRY_DEFAULT_ENCODING, &nlsDefaultEncoding);
    hkEntrySet<HkNlsClassifyFn>(a.data(), HK_NLS_ENTRY_CLASSIFY, &nlsClassify);
    hkEntrySet<HkNlsCaseMapFn>(a.data(), HK_NLS_ENTRY_CASEMAP, &nlsCaseMap);
    hkEntrySet<HkNlsLoadFn>(a.data(), HK_NLS_ENTRY_LOAD, &nlsLoad);
    // Runs last on the same array, so an entry it sets replaces one set above.
    hkLocaleEntriesSet(a.data());
    return a;
  }();
  return t.data();
}


// The owner object is also the step's event object: an object with a
// method table (word 0), which answers release, the event operations and
// the text of a host status. This host gathers no events of its own.
uint64_t ownerRelease(void* o, void*, void*, uint64_t, uint64_t) {
  releaseEntryObject(static_cast<HkEntryObject*>(o));
  return HK_OK;
}

uint64_t eventsNone(void*, void*, void*, uint64_t, uint64_t) { return 0; }

uint64_t eventsText(void*, void*, void*, uint64_t status, uint64_t word) {
  auto* r = reinterpret_cast<HkEventTextRequest*>(word);
  if (r == nullptr || r->buffer == nullptr || r->length == nullptr || r->capacity < 0) {
    // The cast through uint32_t keeps a negative status in the low 32 bits: -1 would return as
    // 0xFFFFFFFF rather than with all 64 bits set.
    return static_cast<uint32_t>(HK_ERR_BAD_ARGUMENT);
  }
  try {
    // The line kind goes with the line; the text carries the message number.
    std::string text = hkStatusEventText(static_cast<int32_t>(status));
    std::u16string u = hkUtf16From8(text);
    // Unlike the converters, this leaves the length untouched when the buffer is too small.
    if (static_cast<int64_t>(u.size()) > r->capacity) return static_cast<uint32_t>(HK_ERR_TOO_SMALL);
    std::memcpy(r->buffer, u.data(), u.size() * sizeof(char16_t));
    *r->length = static_cast<int64_t>(u.size());
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return static_cast<uint32_t>(HK_ERR_NO_MEMORY);
  }
}

const HkMethodTable* ownerMethods() {
  static const HkMethodTableDef t({{HK_M_RELEASE, &ownerRelease},
                                   {HK_M_EVENTS_TEXT, &eventsText},
                                   {HK_M_EVENTS_PENDING, &eventsNone},
                                   {HK_M_EVENTS_SINK, &eventsNone},
                                   {HK_M_EVENTS_CLEAR, &eventsNone}},
                                  nullptr);
  return t.table();
}

HkEntryObject* instOwner(HkInstance*, const uint64_t*) {
  // The method table takes the place of the entry table as the object's first pointer. The owner
  // is recorded like a converter, so ownerRelease or the step's end frees it.
  return newEntryObject(reinterpret_cast<const HkFn*>(ownerMethods()));
}

// Heaps made through the instance that the step has not released; the
// step's end releases them.
std::set<HkHeap*>& instanceHeaps() {
  static std::set<HkHeap*> s;
  return s;
}

// The entries of an instance heap: a platform heap's, with a release that
// also forgets the heap.
HkHeapReleaseFn* platformHeapRelease = nullptr;

void instanceHeapRelease(HkHeap* heap) {
  // The heap leaves the set before it is freed, so the step's end cannot release it a second time.
  instanceHeaps().erase(heap);
  platformHeapRelease(heap);
}

const HkHeapEntries* instanceHeapEntries(const HkHeapEntries* platform) {
  // Only the first call copies the platform entries and saves their release function; later calls
  // ignore the argument. This relies on all heaps from hkHeapNew having the same entries.
  static const HkHeapEntries entries = [platform] {
    HkHeapEntries e = *platform;
    platformHeapRelease = platform->release;
    e.release = &instanceHeapRelease;
    return e;
  }();
  return &entries;
}

int32_t instHeapNew(HkInstance*, HkHeap** out, void*, const char* name) {
  if (out == nullptr) return HK_ERR_BAD_ARGUMENT;
  *out = nullptr;
  // The heap keeps its name for messages: a copy that outlives the caller's.
  static std::set<std::string> names;
  HkHeap* h = nullptr;
  try {
    // Elements of a std::set do not move, so the c_str pointer stays valid as names are added. A
    // repeated name is stored once.
    h = hkHeapNew(names.insert(name != nullptr ? name : "private heap").first->c_str());
    if (h == nullptr) return HK_ERR_NO_MEMORY;
    instanceHeaps().insert(h);
  } catch (const std::bad_alloc&) {
    // Reached with a heap only when recording it failed. Its entries are not yet replaced, so this
    // is a plain platform release.
    if (h != nullptr) hkHeapRelease(h);
    return HK_ERR_NO_MEMORY;
  }
  h->entries = instanceHeapEntries(h->entries);
  *out = h;
  return HK_OK;
}

int64_t& sizedHeapLimit() {
  // 2 to the power 34 is 17179869184 bytes, or 16 GiB.
  static int64_t limit = int64_t{1} << 34;
  return limit;
}

int32_t instHeapSized(HkInstance* inst, HkHeap** out, const HkHeapRequest* request, void* owner, const char* name) {
  if (out == nullptr || request == nullptr) return HK_ERR_BAD_ARGUMENT;
  *out = nullptr;
  // The requested size is only checked, not passed on: a size equal to the limit is accepted, and
  // the heap is then made like any other.
  if (request->size < 0 || request->size > sizedHeapLimit()) return HKRC_NOMEM;
  return instHeapNew(inst, out, owner, name);
}

HkExtension* instExtLoad(HkInstance*, const char16_t* name, int64_t length, void* owner) {
  return hkExtensionOpen(name, length, owner);
}

// Configuration values: those stored by hkConfigSet, by name and type;
// OSENV.NAME reads the environment variable NAME.
struct ConfigValue {
  int32_t type;
  std::string bytes;
};
std::map<std::u16string, ConfigValue>& configStore() {
  static std::map<std::u16string, ConfigValue> m;
  return m;
}

int32_t instConfigSet(HkInstance*, const char16_t* name, int64_t length, int32_t, int32_t type, const void* value,
                      int64_t bytes, int32_t, int32_t) {
  if (name == nullptr || length <= 0 || bytes < 0 || (value == nullptr && bytes > 0)) return HK_ERR_BAD_ARGUMENT;
  try {
    ConfigValue v{type, std::string(static_cast<const char*>(value), static_cast<size_t>(bytes))};
    // A value already stored under the name is replaced, along with its type. Names are compared
    // exactly, so case counts.
    configStore()[std::u16string(name, static_cast<size_t>(length))] = std::move(v);
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t instConfigRemove(HkInstance*, const char16_t* name, int64_t length) {
  if (name == nullptr || length <= 0) return HK_ERR_BAD_ARGUMENT;
  try {
    return configStore().erase(std::u16string(name, static_cast<size_t>(length))) != 0 ? HK_OK : HK_ERR_NOT_FOUND;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t instConfigGet(HkInstance*, const char16_t* name, int64_t length, int32_t type, void* value,
                      int64_t* valueLength) {
  if (name == nullptr || length <= 0 || value == nullptr) return HK_ERR_BAD_ARGUMENT;
  try {
    auto stored = configStore().find(std::u16string(name, static_cast<size_t>(length)));
    // A stored value comes before the built-in name and the environment. If its type differs from
    // the one asked for, the answer is HK_ERR_NOT_FOUND and the search goes no further.
    if (stored != configStore().end()) {
      if (stored->second.type != type) return HK_ERR_NOT_FOUND;
      // valueLength carries the capacity in and the full length out. Without it the capacity
      // counts as 0, so only an empty value can be returned.
      const int64_t capacity = valueLength != nullptr ? *valueLength : 0;
      const auto n = static_cast<int64_t>(stored->second.bytes.size());
      if (valueLength != nullptr) *valueLength = n;
      if (n > capacity) return HK_ERR_TOO_SMALL;
      std::memcpy(value, stored->second.bytes.data(), static_cast<size_t>(n));
      return HK_OK;
    }
    std::string key = hkUtf8From16(name, length);
    // The thread count the host offers: its option, else the CPUs free now.
    if (type == HK_CFG_TEXT && strcasecmp(key.c_str(), "host.cpucount") == 0) {
      if (valueLength == nullptr || *valueLength < 8) return HK_ERR_TOO_SMALL;
      const int64_t n = hkHostCpuCount();
      std::memcpy(value, &n, sizeof n);
      *valueLength = sizeof n;
      return HK_OK;
    }
    const std::string prefix = "OSENV.";
    // The prefix must match in case: "OSENV.HOME" reads HOME, while "osenv.HOME" is not found.
    if (key.compare(0, prefix.size(), prefix) != 0) return HK_ERR_NOT_FOUND;
    const char* env = std::getenv(key.c_str() + prefix.size());
    if (env == nullptr) return HK_ERR_NOT_FOUND;
    if (type == HK_CFG_UTF16) {
      char* end = nullptr;
      long long v = std::strtoll(env, &end, 10);
      // The whole value must be a decimal number: "12" is taken, "12x" and an empty value are
      // refused.
      if (end == env || *end != '\0') return HK_ERR_BAD_ARGUMENT;
      *static_cast<int64_t*>(value) = v;
      if (valueLength != nullptr) *valueLength = sizeof(int64_t);
      return HK_OK;
    }
    int64_t capacity = valueLength != nullptr ? *valueLength : 0;
    int64_t n = static_cast<int64_t>(std::strlen(env));
    if (valueLength != nullptr) *valueLength = n;
    if (n > capacity) return HK_ERR_TOO_SMALL;
    std::memcpy(value, env, static_cast<size_t>(n));
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

HkNlsObject& nlsObject() {
  static HkNlsObject nls{{nlsEntries()}, nullptr};
  return nls;
}

HkNlsObject* instNls(HkInstance*) { return &nlsObject(); }

int32_t instWsFormat(HkInstance*, const void*, const char16_t* format, int64_t formatLength,
                     char16_t* out, int64_t capacity, int32_t, const HkArg* args, int32_t nargs) {
  try {
    std::string text;
    hkFormat(text, hkUtf8From16(format, formatLength).c_str(), args, nargs);
    std::u16string wide = hkUtf16From8(text);
    int64_t n = static_cast<int64_t>(wide.size());
    // Text that does not fit is cut, and the result is the number of units kept: 10 units with
    // capacity 4 return 4. A negative capacity counts as 0.
    if (n > capacity) n = capacity > 0 ? capacity : 0;
    if (out != nullptr && n > 0) std::memcpy(out, wide.data(), static_cast<size_t>(n) * 2);
    return static_cast<int32_t>(n);
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

}  // namespace

HkInstance* hkInstanceGet() {
  static auto entries = [] {
    auto a = hkEntryTable<kInstanceName, HK_INST_ENTRIES>();
    hkEntrySet<HkInstOwnerFn>(a.data(), HK_INST_OWNER, &instOwner);
    hkEntrySet<HkInstHeapNewFn>(a.data(), HK_INST_HEAP_NEW, &instHeapNew);
    hkEntrySet<HkInstHeapSizedFn>(a.data(), HK_INST_HEAP_SIZED, &instHeapSized);
    hkEntrySet<HkInstExtLoadFn>(a.data(), HK_INST_EXT_LOAD, &instExtLoad);
    hkEntrySet<HkInstWaitNewFn>(a.data(), HK_INST_WAIT_NEW, &hkWaitObjectCreate);
    hkEntrySet<HkInstConfigGetFn>(a.data(), HK_INST_CONFIG_GET, &instConfigGet);
    hkEntrySet<HkInstConfigSetFn>(a.data(), HK_INST_CONFIG_SET, &instConfigSet);
    hkEntrySet<HkInstConfigRemoveFn>(a.data(), HK_INST_CONFIG_REMOVE, &instConfigRemove);
    hkEntrySet<HkInstNlsFn>(a.data(), HK_INST_NLS, &instNls);
    hkEntrySet<HkInstWsFormatFn>(a.data(), HK_INST_WSFORMAT, &instWsFormat);
    return a;
  }();
  static const uint64_t object35[4] = {0x30001, 0, 0, 0};
  // Initialized after the entries above, whose address it keeps; both are static, so the pointer
  // stays valid.
  static HkInstance inst = [] {
    HkInstance i{};
    i.entries = entries.data();
    i.object35 = object35;
    return i;
  }();
  return &inst;
}

void hkInstanceStepEnd() {
  // Deletes directly, because releaseEntryObject would erase from the set while the loop walks it.
  // The heap loop below instead takes the first element anew each time and relies on every release
  // removing its heap from the set.
  for (HkEntryObject* o : handedOut()) delete static_cast<EntryObject*>(o);
  handedOut().clear();
  while (!instanceHeaps().empty()) hkHeapRelease(*instanceHeaps().begin());
  hkLocaleStepEnd();
  // The character database the NLS object loaded goes with the step's extensions.
  nlsObject().database = nullptr;
  hkExtensionsStepEnd();
}

// Applies to sized heaps only; a negative value restores the default just as 0 does.
void hkInstanceHeapLimitSet(int64_t bytes) { sizedHeapLimit() = bytes > 0 ? bytes : int64_t{1} << 34; }

// Adds up the recorded objects and heaps, the locale's transcoders and the live extensions. The
// NLS object and the configuration values are not counted.
int32_t hkInstanceObjectsLive() {
  return static_cast<int32_t>(handedOut().size() + instanceHeaps().size()) +
         hkLocaleTranscodersLive() + hkExtensionsLive();
}
