// Indexes: one sidecar file per member holds every index, each the member's
// live observation numbers in key order (numbers with missing values first,
// texts bytewise, ties by observation number). The sidecar is written to a
// temporary and renamed; a damaged or stale one is dropped with a note.
// Index names never become file names.
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/hkwhere.h"
#include "platform/dataset/ds_engine.h"
#include "platform/dataset/ds_polled_sort.h"
#include "platform/dataset/ds_services.h"
#include "platform/supervisor/messages.h"

// Keeps each index as an array of 1-based observation numbers sorted by one variable, together
// with the sidecar file that stores these arrays between runs. A version's indexes are read lazily
// by load, which accepts the file only as a whole. Changes to records merely flag indexes as
// stale; the sort is redone when a handle restarts its walk or when the sidecar is written. The
// unsaved flag tells dsIndexCommit whether a write is due. A handle that walks an index uses its
// own copy of the order, fetched one number at a time by dsIndexNext.
struct DsIndex {
  std::string name;
  int var = 0;                 // variable index
  std::vector<uint64_t> order; // observation numbers in key order
  bool stale = false;          // order no longer follows the data
  bool unsaved = false;        // the sidecar on disk no longer matches
  // The host gets the address of this member, so the DsIndex is held by shared_ptr and does not
  // move when the vector of indexes grows.
  HkDsIndexEntry entry{};
};

namespace {

constexpr char kMagic[8] = {'Q', 'O', 'R', 'D', 'S', 'I', 'D', 'X'};
// Observations this far ahead in key order are asked for before they are read.
constexpr size_t kPrefetchAhead = 16;
bool gKillBeforeRename = false;

// "/lib/abc.qds" gives "/lib/abc.qdx"; a path without the ".qds" ending just gets ".qdx" appended.
std::string sidecarOf(const DsVersion* v) {
  std::string p = v->path;
  if (p.size() > 4 && p.compare(p.size() - 4, 4, ".qds") == 0) p.resize(p.size() - 4);
  return p + ".qdx";
}

// The constant is the largest finite double. The negated test matters: a comparison with NaN is
// false, so NaN counts as missing, and so do both infinities.
bool missing(double v) { return !(std::fabs(v) <= 1.7976931348623157e308); }

// The key order of two records on one variable: -1, 0 or 1.
int keyCompare(const HkDsVarInfo& var, const char* a, const char* b) {
  if (var.type == HK_DS_NUMERIC) {
    double x = dsWiden(a + var.offset, var.length), y = dsWiden(b + var.offset, var.length);
    bool mx = missing(x), my = missing(y);
    // All missing values tie with each other, so the observation number decides among them.
    if (mx || my) return mx && my ? 0 : mx ? -1 : 1;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // Compares the full stored length as unsigned bytes, so "B" (0x42) sorts before "a" (0x61).
  int c = std::memcmp(a + var.offset, b + var.offset, static_cast<size_t>(var.length));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The keys of one variable in every slot of a version, read in file order,
// and which slots are live.
struct KeyColumn {
  bool numeric = true;
  size_t length = 8;
  std::vector<double> nums;  // NaN for every missing value alike
  std::vector<char> texts;
  std::vector<uint8_t> live;

  // The key order of slots a and b (from 0): -1, 0 or 1, missing values first.
  int compare(uint64_t a, uint64_t b) const {
    // Gives the same order as keyCompare; load relies on that, since it may check an order with
    // either one.
    if (numeric) {
      double x = nums[a], y = nums[b];
      bool mx = std::isnan(x), my = std::isnan(y);
      if (mx || my) return mx && my ? 0 : mx ? -1 : 1;
      return x < y ? -1 : x > y ? 1 : 0;
    }
    int c = std::memcmp(texts.data() + a * length, texts.data() + b * length, length);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
};

// A polled read (the INDEX statement's) stops on BREAK or an end signal.
int32_t keyColumn(DsVersion* v, int varIndex, KeyColumn* k, bool polled) {
  const HkDsVarInfo& var = v->layout.vars[static_cast<size_t>(varIndex)];
  k->numeric = var.type == HK_DS_NUMERIC;
  k->length = k->numeric ? 8 : static_cast<size_t>(var.length);
  uint64_t n = v->counts.slots;
  if (k->numeric) k->nums.resize(n);
  else k->texts.resize(n * k->length);
  k->live.resize(n);
  std::vector<char> rec(static_cast<size_t>(v->layout.recordLength) + 8);
  // The cost of one slot as told to the poll grows with the record: 1 for a record under 64 bytes,
  // 11 for one of 640.
  const int64_t work = 1 + v->layout.recordLength / 64;
  for (uint64_t i = 0; i < n; ++i) {
    if (polled && hkAttnStop(work)) return HK_ERR_INTERRUPTED;
    char mark = 0;
    int32_t rc = v->readSlot(i, &mark, rec.data());
    if (rc != 0) return rc;
    k->live[i] = mark == DS_SLOT_LIVE;
    if (k->numeric) {
      double x = dsWiden(rec.data() + var.offset, var.length);
      // Folds infinities into NaN here, so that compare can test with isnan alone and still treat
      // everything missing() accepts as equal.
      k->nums[i] = missing(x) ? std::nan("") : x;
    } else {
      std::memcpy(k->texts.data() + i * k->length, rec.data() + var.offset, k->length);
    }
  }
  return 0;
}

// The live observations of a version in the key order of one variable,
// ties in observation order. A polled build (the INDEX statement's) stops
// on BREAK or an end signal; the rebuilds of a commit never do.
int32_t build(DsVersion* v, int varIndex, std::vector<uint64_t>* out, bool polled = false) {
  KeyColumn k;
  int32_t rc = keyColumn(v, varIndex, &k, polled);
  if (rc != 0) return rc;
  // Sorted in a local vector and moved out only at the end, so an interrupted or failed build
  // leaves the caller's order as it was.
  std::vector<uint64_t> order;
  order.reserve(v->counts.live);
  for (uint64_t i = 0; i < k.live.size(); ++i) {
    // Slots count from 0 and observations from 1. Pushing them in ascending order is what lets the
    // stable sort leave ties in observation order.
    if (k.live[i] != 0) order.push_back(i + 1);
  }
  // The comparison turns observation numbers back into slots, hence the two subtractions.
  if (!dsStableSortPolled(order, [&k](uint64_t a, uint64_t b) { return k.compare(a - 1, b - 1) < 0; }, polled))
    return HK_ERR_INTERRUPTED;
  *out = std::move(order);
  return 0;
}

void note(const DsVersion* v, const std::string& why) {
  hkSupMessagef(HK_MSG_GROUP_HOST, 150, v->display.c_str(), why.c_str());
}

template <typename T>
bool take(const std::string& s, size_t* at, T* out) {
  // Fails without moving the position when fewer bytes are left than the value needs.
  if (*at + sizeof(T) > s.size()) return false;
  // Copied rather than read through a pointer, because the 2-byte name length leaves the fields
  // behind it unaligned.
  std::memcpy(out, s.data() + *at, sizeof(T));
  *at += sizeof(T);
  return true;
}

template <typename T>
void put(std::string& s, T v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Rebuilds the host's linked list from the vector. It walks backwards so that the successor of
// each entry is already known, and it must run again after an index is added or removed.
void relink(DsVersion* v) {
  HkDsIndexEntry* next = nullptr;
  for (auto it = v->indexes.rbegin(); it != v->indexes.rend(); ++it) {
    DsIndex& x = **it;
    std::memset(&x.entry, 0, sizeof x.entry);
    x.entry.next = next;
    // The host counts variables from 1, this code from 0.
    x.entry.keyVar = x.var + 1;
    x.entry.nameLength = static_cast<int16_t>(x.name.size());
    // The name is padded with blanks and has no terminator. The copy after it fits because load
    // and indexCreate admit only names of 1 to 32 bytes.
    std::memset(x.entry.name, ' ', 32);
    std::memcpy(x.entry.name, x.name.data(), x.name.size());
    x.entry.kind = 5;
    next = &x.entry;
  }
}

// Reads and checks the sidecar; a damaged one leaves the version without indexes.
void load(DsVersion* v) {
  if (v->indexesLoaded) return;
  // Set before the file is read, so a missing or damaged sidecar is not tried, or reported, a
  // second time.
  v->indexesLoaded = true;
  if (v->fresh) return;
  std::string path = sidecarOf(v);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A sidecar that cannot be opened simply means no indexes, and no note is written.
  if (fd < 0) return;
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  close(fd);
  // Drops the indexes already accepted as well: if the third is damaged, the first two go with it.
  auto bad = [&](const char* why) {
    v->indexes.clear();
    note(v, why);
  };
  size_t at = 8;
  uint32_t version = 0, count = 0, crc = 0;
  uint64_t slots = 0, live = 0;
  // 36 bytes is the fixed head: magic 8, version 4, count 4, slots 8, live 8, checksum 4.
  if (s.size() < 36 || std::memcmp(s.data(), kMagic, 8) != 0) return bad("the index file is not one of ours");
  take(s, &at, &version);
  take(s, &at, &count);
  take(s, &at, &slots);
  take(s, &at, &live);
  take(s, &at, &crc);
  if (version != 1) return bad("the index file's version is not known");
  // The position is now just behind the checksum, so the sum covers all the index records but not
  // the head.
  if (dsCrc32(s.data() + at, s.size() - at) != crc) return bad("the index file's checksum does not match");
  // A sidecar written for other counts belongs to another state of the member, so its orders
  // cannot be used.
  if (slots != v->counts.slots || live != v->counts.live) return bad("the index file does not match the member");
  std::vector<char> ra(static_cast<size_t>(v->layout.recordLength) + 8), rb(ra.size());
  for (uint32_t k = 0; k < count; ++k) {
    auto x = std::make_shared<DsIndex>();
    int16_t nameLength = 0;
    int32_t var = 0;
    uint64_t size = 0;
    char name[32];
    if (!take(s, &at, &nameLength) || nameLength < 1 || nameLength > 32 || at + 32 > s.size())
      return bad("an index name is damaged");
    std::memcpy(name, s.data() + at, 32);
    at += 32;
    if (!take(s, &at, &var) || var < 0 || var >= static_cast<int32_t>(v->layout.vars.size()))
      return bad("an index names no variable");
    // Dividing the bytes left by 8, instead of multiplying size by 8, keeps a huge size from
    // overflowing past the check.
    if (!take(s, &at, &size) || size != live || size > (s.size() - at) / 8) return bad("an index's size is wrong");
    x->name.assign(name, static_cast<size_t>(nameLength));
    x->var = var;
    x->order.resize(size);
    std::memcpy(x->order.data(), s.data() + at, size * 8);
    at += size * 8;
    // Every entry a live observation, in key order: the keys read in file
    // order and looked up in the index's, or, when they would take too much
    // memory, the observations read in the index's order.
    const HkDsVarInfo& info = v->layout.vars[static_cast<size_t>(var)];
    uint64_t width = info.type == HK_DS_NUMERIC ? 8 : static_cast<uint64_t>(info.length);
    KeyColumn keys;
    // A key column costs the key's width plus one live byte per slot: 1,000,000 slots of a numeric
    // key need 9,000,000 bytes.
    bool column = slots <= static_cast<uint64_t>(dsMemoryBudget()) / (width + 1);
    if (column && keyColumn(v, var, &keys, false) != 0) return bad("an index names an observation that is not there");
    for (size_t i = 0; i < size; ++i) {
      uint64_t o = x->order[i];
      char mark = 0;
      // The range test comes first because an entry of 0 would wrap around when 1 is subtracted.
      if (o < 1 || o > slots || (column ? keys.live[o - 1] == 0
                                        : v->readSlot(o - 1, &mark, rb.data()) != 0 || mark != DS_SLOT_LIVE))
        return bad("an index names an observation that is not there");
      if (i > 0) {
        int c = column ? keys.compare(x->order[i - 1] - 1, o - 1) : keyCompare(info, ra.data(), rb.data());
        // Requires strictly rising pairs of key and observation number, which rules out
        // duplicates. As the size equals the live count and each entry is live, every live
        // observation then appears exactly once.
        if (c > 0 || (c == 0 && x->order[i - 1] >= o)) return bad("an index is out of order");
      }
      // The record just read becomes the previous one for the next turn, so reading in index order
      // needs only two buffers.
      std::swap(ra, rb);
    }
    v->indexes.push_back(x);
  }
  if (at != s.size()) return bad("the index file has bytes after its indexes");
  relink(v);
}

void syncDir(const std::string& path) {
  std::string dir = path.substr(0, path.rfind('/'));
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
}

int32_t writeSidecar(DsVersion* v) {
  std::string path = sidecarOf(v);
  // No indexes means no file: the old sidecar is removed instead of an empty one being written.
  if (v->indexes.empty()) {
    unlink(path.c_str());
    syncDir(path);
    return 0;
  }
  // Stale orders are rebuilt before anything is written, since load would reject an order that
  // does not fit the data.
  for (auto& x : v->indexes) {
    if (x->stale) {
      int32_t rc = build(v, x->var, &x->order);
      if (rc != 0) return rc;
      x->stale = false;
    }
  }
  std::string body;
  for (auto& x : v->indexes) {
    put<int16_t>(body, static_cast<int16_t>(x->name.size()));
    std::string n = x->name;
    n.resize(32, ' ');
    body += n;
    put<int32_t>(body, x->var);
    put<uint64_t>(body, x->order.size());
    body.append(reinterpret_cast<const char*>(x->order.data()), x->order.size() * 8);
  }
  std::string s(kMagic, 8);
  put<uint32_t>(s, 1);
  put<uint32_t>(s, static_cast<uint32_t>(v->indexes.size()));
  put<uint64_t>(s, v->counts.slots);
  put<uint64_t>(s, v->counts.live);
  put<uint32_t>(s, dsCrc32(body.data(), body.size()));
  s += body;
  size_t slash = path.rfind('/');
  // The temporary lies in the sidecar's own directory, because rename replaces a file atomically
  // only within one file system.
  std::string tmpl = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".tmp-XXXXXX";
  // The temporary's name is that of the member's own sidecar: ".name.qdx.tmp-".
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return dsFail(HKRC_DS_IO, v->display + " (its indexes): " + std::strerror(errno));
  size_t done = 0;
  // write may take only part of the data, so the loop goes on from where it stopped.
  while (done < s.size()) {
    ssize_t w = write(fd, s.data() + done, s.size() - done);
    if (w <= 0) {
      close(fd);
      unlink(tmpl.c_str());
      return dsFail(HKRC_DS_IO, v->display + " (its indexes): " + std::strerror(errno));
    }
    done += static_cast<size_t>(w);
  }
  // mkostemp creates the file readable by its owner alone; this lets other users read the sidecar.
  fchmod(fd, 0644);
  // The contents must reach the disk before the rename, or a crash could leave the final name on
  // an incomplete file.
  if (fsync(fd) != 0) {
    close(fd);
    unlink(tmpl.c_str());
    return dsFail(HKRC_DS_IO, v->display + " (its indexes): " + std::strerror(errno));
  }
  close(fd);
  // Ends the process at the point where the temporary is complete but the old sidecar still has
  // its name.
  if (gKillBeforeRename) raise(SIGKILL);
  if (rename(tmpl.c_str(), path.c_str()) != 0) {
    unlink(tmpl.c_str());
    return dsFail(HKRC_DS_IO, v->display + " (its indexes): " + std::strerror(errno));
  }
  // Makes the rename itself durable, which syncing the file does not do.
  syncDir(path);
  return 0;
}

DsHandle* handleOf(HkDsHandle* h) { return dsHandleLive(h) ? static_cast<DsHandle*>(h) : nullptr; }

// Looks for the entry's address first, then for its name without regard to case, so a caller may
// also pass a copy of an entry.
DsIndex* findEntry(DsVersion* v, const HkDsIndexEntry* e) {
  for (auto& x : v->indexes) {
    if (&x->entry == e) return x.get();
  }
  if (e == nullptr || e->nameLength < 1 || e->nameLength > 32) return nullptr;
  std::string n(e->name, static_cast<size_t>(e->nameLength));
  for (auto& x : v->indexes) {
    if (strcasecmp(x->name.c_str(), n.c_str()) == 0) return x.get();
  }
  return nullptr;
}

// Appending or deleting changes the set of live observations, which every index lists, so all of
// them are affected whatever their key.
void markStale(DsHandle* h) {
  for (auto& x : h->v->indexes) x->stale = x->unsaved = true;
}

// --- services ------------------------------------------------------------------

int32_t indexInfo(HkDsHandle* hh, void** list) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr || list == nullptr) return dsFail(HKRC_DS_BAD_CALL, "the handle is not open");
  *list = nullptr;
  // A handle not yet defined gives an empty list and success, not an error.
  if (!h->defined) return 0;
  load(h->v.get());
  relink(h->v.get());
  if (!h->v->indexes.empty()) *list = &h->v->indexes.front()->entry;
  return 0;
}

int32_t indexSet(HkDsHandle* hh, const HkDsIndexEntry* e) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return dsFail(HKRC_DS_BAD_CALL, "the handle is not open");
  // The position is reset before the entry is looked up, so a call that then fails has still moved
  // the handle to its start.
  h->pos = 0;
  h->hasCurrent = false;
  if (e == nullptr) {
    h->keyIndex.clear();
    h->keyOrder.clear();
    return 0;
  }
  if (h->sequential) return dsFail(HKRC_DS_MODE, h->member->display() + " is read in order only");
  load(h->v.get());
  DsIndex* x = findEntry(h->v.get(), e);
  if (x == nullptr) return dsFail(HKRC_INDEX_BUSY, h->member->display() + ": no such index");
  // Keeps the name rather than a pointer, so the handle does not depend on the DsIndex staying
  // alive.
  h->keyIndex = x->name;
  dsIndexRestart(h);
  return 0;
}

int32_t indexCreate(HkDsHandle* hh, HkDsIndexSpec* spec, int32_t) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr || spec == nullptr) return dsFail(HKRC_DS_BAD_CALL, "an index without its handle or specification");
  spec->entry = nullptr;
  if (h->mode != 'U' || h->v->fresh) return dsFail(HKRC_DS_MODE, h->member->display() + " is not open for index maintenance");
  if (spec->keyCount != 1 || spec->kind != 5 || spec->keys == nullptr)
    return dsFail(HKRC_DS_BAD_CALL, h->member->display() + ": an index has one key variable");
  int var = spec->keys[0] - 1;
  if (var < 0 || var >= static_cast<int>(h->layout().vars.size()))
    return dsFail(HKRC_VAR_NOT_FOUND, h->member->display() + ": key variable " + std::to_string(spec->keys[0]));
  if (spec->nameLength < 1 || spec->nameLength > 32)
    return dsFail(HKRC_BAD_VARNAME, h->member->display() + ": an index name of " + std::to_string(spec->nameLength) + " bytes");
  std::string name(spec->name, static_cast<size_t>(spec->nameLength));
  DsVersion* v = h->v.get();
  load(v);
  // Names are compared without regard to case, as in findEntry; otherwise a lookup by name could
  // match two indexes.
  for (auto& x : v->indexes) {
    if (strcasecmp(x->name.c_str(), name.c_str()) == 0) return dsFail(HKRC_INDEX_BUSY, h->member->display() + ": index " + name + " exists");
  }
  try {
    int32_t rc = v->flush();
    if (rc != 0) return rc;
    auto x = std::make_shared<DsIndex>();
    x->name = name;
    x->var = var;
    rc = build(v, var, &x->order, true);
    if (rc != 0) return rc;
    x->unsaved = true;
    v->indexes.push_back(x);
    // The sidecar must describe the member as it is on disk: commit the counts first.
    rc = v->commitInPlace();
    if (rc != 0) {
      v->indexes.pop_back();
      return rc;
    }
    relink(v);
    spec->entry = &x->entry;
    return 0;
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
}

int32_t indexDelete(HkDsHandle* hh, const HkDsIndexEntry* e) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return dsFail(HKRC_DS_BAD_CALL, "the handle is not open");
  if (h->mode != 'U' || h->v->fresh) return dsFail(HKRC_DS_MODE, h->member->display() + " is not open for index maintenance");
  DsVersion* v = h->v.get();
  load(v);
  DsIndex* x = findEntry(v, e);
  if (x == nullptr) return dsFail(HKRC_INDEX_BUSY, h->member->display() + ": no such index");
  // Copied because the erase below may free the DsIndex that x points to.
  std::string name = x->name;
  // Other open handles on the member may be walking this index too, so each one that names it
  // gives it up.
  for (DsHandle* o : h->member->handles) {
    if (strcasecmp(o->keyIndex.c_str(), name.c_str()) == 0) o->keyIndex.clear();
  }
  v->indexes.erase(std::remove_if(v->indexes.begin(), v->indexes.end(),
                                  [x](const std::shared_ptr<DsIndex>& p) { return p.get() == x; }),
                   v->indexes.end());
  // Without this, deleting one of two indexes would leave nothing unsaved and a sidecar in place,
  // and dsIndexCommit would keep the file that still holds the deleted one.
  for (auto& other : v->indexes) other->unsaved = true;
  relink(v);
  return v->commitInPlace();
}

}  // namespace

void dsIndexLoad(DsVersion* v) { load(v); }

uint8_t dsIndexMark(DsHandle* h, int var) {
  if (!h->defined) return 0;
  load(h->v.get());
  for (auto& x : h->v->indexes) {
    if (x->var == var) return 1;
  }
  return 0;
}

void dsIndexAppended(DsHandle* h, uint64_t, const char*) { markStale(h); }
void dsIndexRewritten(DsHandle* h, uint64_t, const char* oldRecord, const char* newRecord) {
  for (auto& x : h->v->indexes) {
    // Only indexes whose own key changed are marked; rewriting other variables leaves the order
    // valid and spares a rebuild.
    if (keyCompare(h->layout().vars[static_cast<size_t>(x->var)], oldRecord, newRecord) != 0) x->stale = x->unsaved = true;
  }
}
void dsIndexDeleted(DsHandle* h, uint64_t, const char*) { markStale(h); }

uint64_t dsIndexNext(DsHandle* h) {
  // 0 can stand for the end because observation numbers start at 1.
  if (h->keyPos >= h->keyOrder.size()) return 0;
  // The first call asks for the entry at position 16, so each call keeps one more slot on its way;
  // the last 16 calls ask for nothing.
  if (h->keyPos + kPrefetchAhead < h->keyOrder.size()) h->v->prefetch(h->keyOrder[h->keyPos + kPrefetchAhead] - 1);
  return h->keyOrder[h->keyPos++];
}

void dsIndexRestart(DsHandle* h) {
  h->keyPos = 0;
  if (h->keyIndex.empty()) return;
  for (auto& x : h->v->indexes) {
    if (strcasecmp(x->name.c_str(), h->keyIndex.c_str()) != 0) continue;
    if (x->stale && build(h->v.get(), x->var, &x->order) == 0) x->stale = false;
    // A copy, so that a rebuild or deletion of the index does not shift a walk already under way.
    h->keyOrder = x->order;
    return;
  }
  h->keyIndex.clear();
  h->keyOrder.clear();
}

int32_t dsIndexCommit(DsVersion* v) {
  // Indexes that were never loaded cannot have been changed here, so the sidecar is left alone.
  if (!v->indexesLoaded) return 0;
  bool changed = false;
  for (auto& x : v->indexes) changed = changed || x->unsaved;
  std::string path = sidecarOf(v);
  bool exists = access(path.c_str(), F_OK) == 0;
  // Skips the write only if nothing is unsaved and the file exists exactly when there are indexes.
  // With no indexes but a file on disk, writeSidecar still runs and removes it.
  if (!changed && exists == !v->indexes.empty()) return 0;
  int32_t rc = writeSidecar(v);
  if (rc == 0) {
    // Cleared only after success, so the next commit tries a failed write again.
    for (auto& x : v->indexes) x->unsaved = false;
  }
  return rc;
}

void dsIndexKillBeforeRename(bool on) { gKillBeforeRename = on; }

void dsIndexInstall() {
  dsSlot<HkDsIndexInfoFn>(HK_DATASET, HK_SLOT_DS_INDEX_INFO, &indexInfo);
  dsSlot<HkDsIdxSetFn>(HK_DS_INDEX, HK_SLOT_IDX_SET, &indexSet);
  dsSlot<HkDsIdxCall13Fn>(HK_DS_INDEX, HK_SLOT_IDX_CALL13, &indexCreate);
  dsSlot<HkDsIdxCall2Fn>(HK_DS_INDEX, HK_SLOT_IDX_CALL2, &indexDelete);
}
