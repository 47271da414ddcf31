// The list object extension "hklst": ordered positions, each holding one of
// the core's value descriptors or nothing, and optional item names.
//
// The items belong to the core: a list keeps their pointers and hands them
// out (lstItem modes 1 and 2), and never frees or copies a descriptor.
// A list counts its holders; the core frees it when the last one goes.
// Names are found by hash: each list keeps a map from its name keys (the
// name itself, or its upper-case form through the host's case table when
// the list ignores case) to positions. A name of length 0 is no name, and
// no two items of a list have the same key.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/lists/listiface.h"
#include "host/hksupervisor.h"
#include "platform/extensions/registry.h"
#include "platform/kernel/host.h"
#include "platform/kernel/memory.h"

namespace {

// Interface word that leads back from the interface to the extension.
constexpr int kSelfWord = 0;

// Most positions reserved up front for a capacity hint.
constexpr int64_t kReserveLimit = 4096;

// The positions of a list take at most this many bytes, as a value's data
// does; a larger list is refused as memory that is short.
constexpr int64_t kMaxPositions = 2147483647 / static_cast<int64_t>(sizeof(void*));

struct ListObj;

// The positions of a list: the first two in the list object itself, so that
// a small list (a list nested in another, most often) is one allocation;
// more on the heap, growing as a vector does. Growing throws
// std::bad_alloc as a vector's does.
class Positions {
 public:
  Positions() = default;
  Positions(const Positions&) = delete;
  Positions& operator=(const Positions&) = delete;
  ~Positions() {
    if (at_ != inline_) ::operator delete(at_);
  }

  size_t size() const { return size_; }
  ValueDesc*& operator[](size_t p) { return at_[p]; }

  void reserve(size_t n) {
    if (n <= cap_) return;
    auto* a = static_cast<ValueDesc**>(::operator new(n * sizeof(ValueDesc*)));
    std::memcpy(a, at_, size_ * sizeof(ValueDesc*));
    if (at_ != inline_) ::operator delete(at_);
    at_ = a;
    cap_ = n;
  }
  void assign(size_t n, ValueDesc* v) {
    reserve(n);
    std::fill(at_, at_ + n, v);
    size_ = n;
  }
  void insert(size_t p, ValueDesc* v) {
    if (size_ == cap_) reserve(2 * cap_);
    std::memmove(at_ + p + 1, at_ + p, (size_ - p) * sizeof(ValueDesc*));
    at_[p] = v;
    ++size_;
  }
  void erase(size_t p) {
    std::memmove(at_ + p, at_ + p + 1, (size_ - p - 1) * sizeof(ValueDesc*));
    --size_;
  }
  void shrink(size_t n) { size_ = n; }

 private:
  static constexpr size_t kInline = 2;
  ValueDesc** at_ = inline_;
  size_t size_ = 0;
  size_t cap_ = kInline;
  ValueDesc* inline_[kInline] = {};
};

struct ListExt {
  HkHeap* heap = nullptr;            // the lists' heap (the core's position arrays)
  const uint8_t* fold = nullptr;     // the host's upper-case table
  ListObj* live = nullptr;           // the lists not freed yet, freed at close if the core left any
};

struct ListObj : HkList {
  Positions items;
  int64_t holders = 1;
  ListExt* ext = nullptr;
  ListObj* prev = nullptr;           // the extension's live lists, a chain of their own
  ListObj* next = nullptr;
  bool caseSensitive = false;
  std::vector<std::string> names;    // empty until an item gets a name, then one per position
  std::unordered_map<std::string, int32_t> index;  // key -> position from 0

  void sync() { count = static_cast<int32_t>(items.size()); }
};

ListObj* obj(HkList* l) { return static_cast<ListObj*>(l); }

ListExt* extOf(HkListIface* iface) { return static_cast<ListExt*>(iface->slot[kSelfWord]); }

std::string keyOf(const ListObj* l, const char* name, int32_t length) {
  std::string k(name, static_cast<size_t>(length));
  if (!l->caseSensitive) {
    for (char& c : k) c = static_cast<char>(l->ext->fold[static_cast<uint8_t>(c)]);
  }
  return k;
}

bool validPos(const ListObj* l, int32_t p) { return p >= 0 && p < l->count; }

// Renumbers the index entries of the names from position `from` on.
void reindexFrom(ListObj* l, int32_t from) {
  if (l->names.empty()) return;
  for (size_t p = static_cast<size_t>(from); p < l->names.size(); ++p) {
    if (!l->names[p].empty()) l->index[keyOf(l, l->names[p].data(), static_cast<int32_t>(l->names[p].size()))] =
        static_cast<int32_t>(p);
  }
}

void dropName(ListObj* l, int32_t p) {
  if (l->names.empty() || l->names[p].empty()) return;
  l->index.erase(keyOf(l, l->names[p].data(), static_cast<int32_t>(l->names[p].size())));
  l->names[p].clear();
  --l->nameCount;
}

// Removes position p with its name; later positions move down by one.
void removePos(ListObj* l, int32_t p) {
  dropName(l, p);
  l->items.erase(static_cast<size_t>(p));
  l->sync();
  if (!l->names.empty()) {
    l->names.erase(l->names.begin() + p);
    try {
      reindexFrom(l, p);
    } catch (const std::bad_alloc&) {
      // Entries of existing keys are renumbered in place; none is added.
    }
  }
}

ListObj* newList(ListExt* ext, bool caseSensitive, int64_t capacity, int64_t count) {
  if (count < 0 || count > LST_MAX_ITEMS || count > kMaxPositions) return nullptr;
  auto* l = new (std::nothrow) ListObj();  // () zeroes the record the core reads
  if (l == nullptr) return nullptr;
  try {
    l->ext = ext;
    l->heap = ext->heap;
    l->caseSensitive = caseSensitive;
    int64_t hint = std::min(std::max(capacity, count), std::max(count, kReserveLimit));
    l->items.reserve(static_cast<size_t>(hint));
    l->items.assign(static_cast<size_t>(count), nullptr);
  } catch (const std::bad_alloc&) {
    delete l;
    return nullptr;
  }
  l->sync();
  l->next = ext->live;
  if (ext->live != nullptr) ext->live->prev = l;
  ext->live = l;
  return l;
}

// ---- The interface operations --------------------------------------------------

HkList* lstCreate(HkListIface* iface, int32_t caseSensitive, int64_t capacity, int64_t count, int64_t,
                  int64_t, int64_t) {
  return newList(extOf(iface), caseSensitive != 0, capacity, count);
}

int32_t lstInsert(HkListIface*, HkList* list, int32_t position, ValueDesc* item, int64_t, int64_t) {
  ListObj* l = obj(list);
  if (position < 0 || position > l->count) return LSTRC_BADPOS;
  if (l->count >= LST_MAX_ITEMS) return LSTRC_FULL;
  if (l->count >= kMaxPositions) return HKRC_NOMEM;
  try {
    if (!l->names.empty()) l->names.reserve(l->names.size() + 1);
    l->items.insert(static_cast<size_t>(position), item);
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
  if (!l->names.empty()) {
    l->names.insert(l->names.begin() + position, std::string());  // capacity reserved above
    try {
      reindexFrom(l, position + 1);
    } catch (const std::bad_alloc&) {
      // Entries of existing keys are assigned in place; none is added.
    }
  }
  l->sync();
  return 0;
}

void lstFree(HkList* list) {
  ListObj* l = obj(list);
  if (l == nullptr) return;
  ListExt* e = l->ext;
  if (l->prev != nullptr) {
    l->prev->next = l->next;
  } else {
    e->live = l->next;
  }
  if (l->next != nullptr) l->next->prev = l->prev;
  delete l;
}

ValueDesc* lstItem(HkList* list, int32_t position, int32_t mode) {
  ListObj* l = obj(list);
  if (!validPos(l, position)) return nullptr;
  ValueDesc* v = l->items[static_cast<size_t>(position)];
  if (mode == LST_ITEM_TAKE) {
    l->items[static_cast<size_t>(position)] = nullptr;
  } else if (mode == LST_ITEM_DETACH) {
    removePos(l, position);
  }
  return v;
}

void lstSetItem(HkList* list, int32_t position, ValueDesc* item) {
  ListObj* l = obj(list);
  if (validPos(l, position)) l->items[static_cast<size_t>(position)] = item;
}

HkList* lstDuplicate(HkListIface* iface, HkList* list, CoreState*, CoreObjects*) {
  ListObj* src = obj(list);
  ListObj* l = newList(extOf(iface), src->caseSensitive, src->count, src->count);
  if (l == nullptr) return nullptr;
  try {
    l->names = src->names;
    l->index = src->index;
  } catch (const std::bad_alloc&) {
    lstFree(l);
    return nullptr;
  }
  l->nameCount = src->nameCount;
  return l;
}

int32_t lstFindName(HkList* list, const char* name, int32_t length) {
  ListObj* l = obj(list);
  if (length <= 0 || l->nameCount == 0) return 0;
  try {
    auto it = l->index.find(keyOf(l, name, length));
    return it == l->index.end() ? 0 : it->second + 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int32_t lstSetName(HkList* list, int32_t position, const char* name, int32_t length) {
  ListObj* l = obj(list);
  if (!validPos(l, position)) return LSTRC_BADPOS;
  if (length <= 0) {
    dropName(l, position);
    return 0;
  }
  try {
    std::string key = keyOf(l, name, length);
    auto it = l->index.find(key);
    if (it != l->index.end() && it->second != position) return LSTRC_NAMETAKEN;
    if (l->names.empty()) l->names.resize(l->items.size());
    std::string text(name, static_cast<size_t>(length));
    l->index[key] = position;  // may throw before anything changed
    std::string& slot = l->names[static_cast<size_t>(position)];
    if (!slot.empty()) {
      std::string old = keyOf(l, slot.data(), static_cast<int32_t>(slot.size()));
      if (old != key) l->index.erase(old);
      --l->nameCount;
    }
    slot = std::move(text);
    ++l->nameCount;
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
  return 0;
}

void lstDeleteName(HkList* list, int32_t position) {
  ListObj* l = obj(list);
  if (!validPos(l, position)) return;
  try {
    dropName(l, position);
  } catch (const std::bad_alloc&) {
    // keyOf could not build the key; the name stays.
  }
}

// Position x (counted from 1, truncated) of a list of n items, or -1.
int32_t posIn(int32_t n, double x) {
  if (!(x >= 1.0 && x < static_cast<double>(n) + 1.0)) return -1;
  return static_cast<int32_t>(x) - 1;
}
int32_t posOf(const ListObj* l, double x) { return posIn(l->count, x); }

int32_t lstGetNames(HkList* list, const double* positions, int32_t count, HkHeap* heap, char** text,
                    uint32_t* elemLen, int32_t* n) {
  ListObj* l = obj(list);
  *text = nullptr;
  *elemLen = 0;
  *n = 0;
  int32_t k = positions != nullptr ? count : l->count;
  if (k < 0) return LSTRC_BADPOS;
  size_t width = 1;
  for (int32_t j = 0; j < k; ++j) {
    int32_t p = positions != nullptr ? posOf(l, positions[j]) : j;
    if (p < 0) return LSTRC_BADPOS;
    if (!l->names.empty()) width = std::max(width, l->names[static_cast<size_t>(p)].size());
  }
  if (k == 0) return 0;
  auto bytes = static_cast<uint64_t>(k) * width;
  if (bytes > static_cast<uint64_t>(LST_MAX_ITEMS)) return HKRC_NOMEM;
  auto* out = static_cast<char*>(hkHeapAlloc(heap, bytes, HK_HEAP_UNZEROED));
  if (out == nullptr) return HKRC_NOMEM;
  std::memset(out, ' ', bytes);
  for (int32_t j = 0; j < k; ++j) {
    int32_t p = positions != nullptr ? posOf(l, positions[j]) : j;
    if (l->names.empty()) continue;
    const std::string& s = l->names[static_cast<size_t>(p)];
    std::memcpy(out + static_cast<size_t>(j) * width, s.data(), s.size());
  }
  *text = out;
  *elemLen = static_cast<uint32_t>(width);
  *n = k;
  return 0;
}

// Deletes the marked positions in one pass, then rebuilds the name index.
void deleteMarked(ListObj* l, const std::vector<char>& gone) {
  size_t out = 0;
  bool named = !l->names.empty();
  for (size_t p = 0; p < l->items.size(); ++p) {
    if (gone[p]) continue;
    l->items[out] = l->items[p];
    if (named && out != p) l->names[out] = std::move(l->names[p]);
    ++out;
  }
  l->items.shrink(out);
  l->sync();
  if (!named) return;
  l->names.resize(out);
  l->nameCount = 0;
  l->index.clear();
  for (const std::string& s : l->names) l->nameCount += s.empty() ? 0 : 1;
  reindexFrom(l, 0);
}

// Positions are truncated as the core's position test does; each position is
// deleted once, however often it is given.
void lstDeleteItems(HkList* list, const double* positions, int32_t count) {
  ListObj* l = obj(list);
  if (positions == nullptr || count <= 0) return;
  const int32_t n = l->count;
  try {
    std::vector<char> gone(static_cast<size_t>(n), 0);
    for (int32_t j = 0; j < count; ++j) {
      int32_t p = posIn(n, positions[j]);
      if (p >= 0) gone[static_cast<size_t>(p)] = 1;
    }
    deleteMarked(l, gone);
    return;
  } catch (const std::bad_alloc&) {
    if (l->count != n) return;  // the pass had begun; what it did stands
  }
  // Without room for the marks: the highest remaining position first, so
  // that the lower ones keep their places.
  try {
    for (int32_t bound = n;;) {
      int32_t top = -1;
      for (int32_t j = 0; j < count; ++j) {
        int32_t p = posIn(n, positions[j]);
        if (p < bound) top = std::max(top, p);
      }
      if (top < 0) return;
      removePos(l, top);
      bound = top;
    }
  } catch (const std::bad_alloc&) {
    // The positions removed so far stay removed.
  }
}

int32_t lstCopyNames(HkList* source, HkList* destination, int32_t first) {
  ListObj* s = obj(source);
  ListObj* d = obj(destination);
  if (s->names.empty()) return 0;
  if (first < 0 || static_cast<int64_t>(first) + s->count > d->count) return LSTRC_BADPOS;
  for (int32_t p = 0; p < s->count; ++p) {
    const std::string& name = s->names[static_cast<size_t>(p)];
    if (name.empty()) continue;
    int32_t rc = lstSetName(d, first + p, name.data(), static_cast<int32_t>(name.size()));
    if (rc != 0) return rc;
  }
  return 0;
}

void lstShare(HkList* list) { ++obj(list)->holders; }

int64_t lstUnhold(HkList* list) {
  ListObj* l = obj(list);
  if (l->holders > 0) --l->holders;
  return l->holders;
}

int64_t lstHolders(HkList* list) { return obj(list)->holders; }

void closeLists(HkPlatformExtension* ext) {
  auto* e = static_cast<ListExt*>(ext->state);
  if (e == nullptr) return;
  while (e->live != nullptr) {
    ListObj* l = e->live;
    e->live = l->next;
    delete l;
  }
  if (e->heap != nullptr) hkHeapRelease(e->heap);
  delete e;
  ext->state = nullptr;
}

template <typename Fn>
void put(HkPlatformExtension* ext, int slot, Fn* fn) {
  ext->iface.word[slot] = reinterpret_cast<void*>(fn);
}

}  // namespace

int32_t hklstOpen(HkPlatformExtension* ext, void*) {
  auto* e = new (std::nothrow) ListExt;
  if (e == nullptr) return HK_ERR_NO_MEMORY;
  ext->state = e;
  ext->close = &closeLists;
  e->fold = hkHostInit()->caseFold;
  e->heap = hkHeapNew("hklst");
  if (e->heap == nullptr || e->fold == nullptr) return HK_ERR_NO_MEMORY;
  ext->iface.word[kSelfWord] = e;
  put<HkLstCreateFn>(ext, LST_CREATE, &lstCreate);
  put<HkLstInsertFn>(ext, LST_INSERT, &lstInsert);
  put<HkLstFreeFn>(ext, LST_FREE, &lstFree);
  put<HkLstItemFn>(ext, LST_ITEM, &lstItem);
  put<HkLstSetItemFn>(ext, LST_SETITEM, &lstSetItem);
  put<HkLstDuplicateFn>(ext, LST_DUPLICATE, &lstDuplicate);
  put<HkLstFindNameFn>(ext, LST_FINDNAME, &lstFindName);
  put<HkLstSetNameFn>(ext, LST_SETNAME, &lstSetName);
  put<HkLstDeleteNameFn>(ext, LST_DELETENAME, &lstDeleteName);
  put<HkLstGetNamesFn>(ext, LST_GETNAMES, &lstGetNames);
  put<HkLstDeleteItemsFn>(ext, LST_DELETEITEMS, &lstDeleteItems);
  put<HkLstCopyNamesFn>(ext, LST_COPYNAMES, &lstCopyNames);
  put<HkLstShareFn>(ext, LST_SHARE, &lstShare);
  put<HkLstUnholdFn>(ext, LST_UNHOLD, &lstUnhold);
  put<HkLstHoldersFn>(ext, LST_HOLDERS, &lstHolders);
  return 0;
}
