/*
 * Creates, finds and frees the host objects that deliverables reach through method tables. The
 * root's create method reads a request, picks one of two layouts and makes an output manager
 * through hkObjectNew, which puts each object in the live list that owns it. One shared pointer
 * names the manager that is the current destination; it is set by a core request and cleared when
 * that manager is freed. hkObjectsReleaseAll empties the list at the end of a step, after which
 * pointers to its objects are dead.
 */
#include "platform/kernel/objects.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "host/hkoutput.h"
#include "host/hksupervisor.h"
#include "platform/output/output.h"

namespace {

std::vector<std::unique_ptr<HkHostObject>>& live() {
  static std::vector<std::unique_ptr<HkHostObject>> v;
  return v;
}

// A borrowed pointer into the live list, or null when there is no destination; freeing the object
// must clear it.
HkHostObject*& currentManager() {
  static HkHostObject* m = nullptr;
  return m;
}

// An object not in the list, such as one already released, gives HK_NO_INTERFACE and is not
// touched.
uint64_t releaseMethod(void* object, void*, void*, uint64_t, uint64_t) {
  return hkObjectFree(static_cast<HkHostObject*>(object)) ? 0 : HK_NO_INTERFACE;
}

bool textIs(const HkAttrItem& item, const char* want) {
  std::string_view w(want);
  // Compares by stated length, so the text needs no terminator, and "tds" does not match a longer
  // text that starts with it.
  return item.kind == HK_ATTR_TEXT && item.value != nullptr && item.length == w.size() &&
         std::string_view(static_cast<const char*>(item.value), item.length) == w;
}

// The output manager of the request. The core's request (24-byte items)
// makes the manager that is the current output destination; a function
// module's request (32-byte attributes with key 383, its message group)
// makes a manager of the caller's own, which leaves the destination alone,
// so several live at once (nested calls included).
//
// The two layouts differ in byte 2 of the first entry: a 24-byte item keeps
// its id in a 32-bit word whose upper half is zero, a 32-byte attribute its
// kind (never 0) there.
uint64_t createCoreManager(uint64_t count, const HkAttrItem* items) {
  bool tds = false;
  bool manager = false;
  HkObject** out = nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    const HkAttrItem& it = items[i];
    if (it.id == 143) tds = textIs(it, "tds");
    if (it.id == 146) manager = textIs(it, "manager");
    // The item's value is itself the address to receive the object, and it is recognised by kind,
    // not by id. If an id or kind occurs twice, the last one counts.
    if (it.kind == HK_ATTR_OBJECT_OUT) out = static_cast<HkObject**>(const_cast<void*>(it.value));
  }
  if (!tds || !manager || out == nullptr) return static_cast<uint64_t>(HK_ERR_NOT_AVAILABLE);
  HkHostObject* m = hkObjectNew(HK_OBJKIND_OUTPUT_MANAGER, hkOutputManagerTable());
  if (m == nullptr) return static_cast<uint64_t>(HK_ERR_NO_MEMORY);
  // A second core request moves the destination to the new manager; the earlier one stays live
  // until it is released or the step ends.
  currentManager() = m;
  *out = reinterpret_cast<HkObject*>(m);
  return 0;
}

bool attrTextIs(const HkOutAttr& a, const char* want) {
  std::string_view w(want);
  return a.kind == HK_OK_STRING && a.text != nullptr && a.length == w.size() &&
         std::string_view(a.text, a.length) == w;
}

uint64_t createCallerManager(uint64_t count, HkOutAttr* attrs) {
  bool tds = false;
  bool manager = false;
  bool group = false;
  HkOutAttr* out = nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    HkOutAttr& a = attrs[i];
    if (a.id == 143) tds = attrTextIs(a, "tds");
    if (a.id == 146) manager = attrTextIs(a, "manager");
    // The group's value is not read here; its presence as an integer is what the request must
    // show.
    if (a.id == 383) group = a.kind == HK_OK_I32 || a.kind == HK_OK_I32B;
    if (a.id == 144 && a.kind == HK_OK_OBJECT) out = &a;
  }
  if (!tds || !manager || !group || out == nullptr) return static_cast<uint64_t>(HK_ERR_NOT_AVAILABLE);
  HkHostObject* m = hkObjectNew(HK_OBJKIND_OUTPUT_MANAGER, hkOutputManagerTable());
  if (m == nullptr) return static_cast<uint64_t>(HK_ERR_NO_MEMORY);
  // The result goes back inside the caller's own attribute, unlike the core layout, where it is
  // stored through a pointer.
  out->v.object = m;
  return 0;
}

uint64_t createMethod(void*, void*, void*, uint64_t count, uint64_t itemsWord) {
  auto* first = reinterpret_cast<uint8_t*>(itemsWord);
  // The size limit and the null test come before the layout is guessed, since the next line
  // already reads the first entry.
  if (first == nullptr || count == 0 || count > 64) return static_cast<uint64_t>(HK_ERR_BAD_ARGUMENT);
  if (first[2] != 0) return createCallerManager(count, reinterpret_cast<HkOutAttr*>(first));
  return createCoreManager(count, reinterpret_cast<const HkAttrItem*>(first));
}

}  // namespace

// Builds a hash table whose parts point at each other: buckets to entries, entries to records, and
// table_ to buckets_. The object must therefore stay where it was built; the tables in this
// program are function statics.
HkMethodTableDef::HkMethodTableDef(std::initializer_list<Method> methods,
                                   const HkMethodTable* parent) {
  // Both vectors get their full size first, because a later reallocation would leave the stored
  // pointers dangling.
  records_.reserve(methods.size());
  entries_.reserve(methods.size());
  for (const Method& m : methods) records_.push_back(HkMethodRecord{m.fn, nullptr});
  size_t i = 0;
  for (const Method& m : methods) {
    entries_.push_back(HkMethodEntry{nullptr, nullptr, &records_[i++], m.id, 0});
  }
  for (HkMethodEntry& e : entries_) {
    // The low four bits of the id choose the bucket, so 147 lands in bucket 3. Each entry goes to
    // the front of its chain, and ids that share a bucket are linked through next.
    e.next = buckets_[e.id & (kBuckets - 1)];
    buckets_[e.id & (kBuckets - 1)] = &e;
  }
  table_.mask = kBuckets - 1;
  table_.buckets = buckets_;
  table_.parent = parent;
}

const HkMethodTable* hkObjectTable() {
  static HkMethodTableDef t({{HK_M_RELEASE, &releaseMethod}}, nullptr);
  return t.table();
}

const HkMethodTable* hkRootTable() {
  static HkMethodTableDef t({{HK_M_CREATE, &createMethod}}, nullptr);
  return t.table();
}

const HkMethodTable* hkOutputManagerTable() { return hkOutManagerMethods(); }

HkHostObject* hkObjectNew(HkObjectKind kind, const HkMethodTable* methods) {
  try {
    auto o = std::make_unique<HkHostObject>();
    o->methods = methods;
    o->kind = kind;
    // The list takes ownership; callers get a plain pointer and must give it back through
    // hkObjectFree, not delete it.
    live().push_back(std::move(o));
    return live().back().get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Searches by address alone, so a stale or foreign pointer is compared but not read.
bool hkObjectFree(HkHostObject* object) {
  auto& v = live();
  // Objects are mostly released in the reverse order of their making.
  auto it = std::find_if(v.rbegin(), v.rend(), [&](const auto& p) { return p.get() == object; });
  if (it == v.rend()) return false;
  if (currentManager() == object) currentManager() = nullptr;
  // A reverse iterator's base is one past its element, so it is moved on once: for the last of
  // three objects this gives end minus one, the object itself.
  v.erase(std::next(it).base());
  return true;
}

void hkObjectsReleaseAll() {
  // Output is reset while the objects still exist; the list is emptied afterwards.
  hkOutputReset();
  live().clear();
  currentManager() = nullptr;
}

int32_t hkObjectsLive() { return static_cast<int32_t>(live().size()); }

HkObject* hkObjRootGetImpl() {
  // A static outside the live list, so it outlasts every step and hkObjectFree refuses it.
  static HkHostObject root{hkRootTable(), 0, HK_OBJKIND_ROOT, {}};
  return reinterpret_cast<HkObject*>(&root);
}

HkObject* hkTextFromLitImpl(const char* text, int64_t length) {
  HkHostObject* o = hkObjectNew(HK_OBJKIND_TEXT, hkObjectTable());
  if (o == nullptr) return nullptr;
  try {
    // A null text or a length of zero or less gives an empty text object, not a failure.
    if (text != nullptr && length > 0) o->text.assign(text, static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    // The object is already listed, so it is taken out again; otherwise it would linger until the
    // end of the step with no one holding it.
    hkObjectFree(o);
    return nullptr;
  }
  return reinterpret_cast<HkObject*>(o);
}

const HkDestRecord* hkTextDestImpl(void*, uint32_t) {
  // Null until a core request has made a manager; managers made for a caller do not show up here.
  return reinterpret_cast<const HkDestRecord*>(currentManager());
}
