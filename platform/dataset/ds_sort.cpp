// The sort service: orders the live observations of a member by key
// variables, stably, into a new version of the member itself (committed
// like any output, so a killed sort leaves the member as it was) or into
// another member opened for output. Missing values (every value the
// evaluator calls missing, infinities among them) come first and compare
// equal; texts compare bytewise; a descending key reverses the order,
// missing values last and ties still in input order. The keys and the
// permutation live in memory; records move through the engine's buffers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "host/hkwhere.h"
#include "platform/dataset/ds_engine.h"
#include "platform/dataset/ds_polled_sort.h"
#include "platform/dataset/ds_services.h"

namespace {

struct Key {
  int var;
  bool descending;
  bool numeric;
  int32_t length;
  std::vector<double> nums;  // NaN for every missing value
  std::vector<char> texts;
};

bool missing(double v) { return !(std::fabs(v) <= 1.7976931348623157e308); }

int compareKey(const Key& k, uint64_t a, uint64_t b) {
  int c;
  if (k.numeric) {
    double x = k.nums[a], y = k.nums[b];
    bool mx = std::isnan(x), my = std::isnan(y);
    if (mx || my) c = mx && my ? 0 : mx ? -1 : 1;
    else c = x < y ? -1 : x > y ? 1 : 0;
  } else {
    auto len = static_cast<size_t>(k.length);
    int m = std::memcmp(k.texts.data() + a * len, k.texts.data() + b * len, len);
    c = m < 0 ? -1 : m > 0 ? 1 : 0;
  }
  return k.descending ? -c : c;
}

// Copies the records of `order` (observation numbers of `from`) into the
// new version of `to`, whose layout becomes that of `from`.
int32_t writeSorted(DsHandle* from, DsHandle* to, const std::vector<uint64_t>& order) {
  DsVersion* v = to->v.get();
  v->layout.vars = from->layout().vars;
  v->layout.recordLength = from->layout().recordLength;
  if (v->layout.label.length == 0) v->layout.label = from->layout().label;
  int32_t rc = v->writeHead();
  if (rc != 0) return rc;
  to->defined = true;
  to->sizeBuffers();
  rc = dsApplyOptions(to);
  if (rc != 0) return rc;
  const int64_t work = 1 + from->layout().recordLength / 64;
  for (uint64_t o : order) {
    if (hkAttnStop(work)) return HK_ERR_INTERRUPTED;
    char mark = 0;
    rc = from->v->readSlot(o - 1, &mark, to->outRecord());
    if (rc == 0) rc = v->appendSlot(to->outRecord());
    if (rc != 0) return rc;
  }
  return v->flush();
}

int32_t sortService(SortRequest* r) {
  if (r == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a sort without its request");
  r->completion = 0;
  std::memset(r->completionText, ' ', sizeof r->completionText);
  r->indexesDropped = 0;
  // The completion code tells the caller what happened; the result is a
  // failure's status, else 0.
  auto finish = [r](int32_t status) {
    r->completion = status;
    return status < 0 ? status : 0;
  };
  if (!dsHandleLive(r->input)) return finish(dsFail(HKRC_DS_BAD_CALL, "the sort's input is not open"));
  auto* in = static_cast<DsHandle*>(r->input);
  DsHandle* out = nullptr;
  if (r->output != nullptr) {
    if (!dsHandleLive(r->output)) return finish(dsFail(HKRC_DS_BAD_CALL, "the sort's output is not open"));
    out = static_cast<DsHandle*>(r->output);
    if (out->mode != 'O' || !out->v->defining)
      return finish(dsFail(HKRC_DS_MODE, out->member->display() + " is not a new member"));
  }
  if (!in->defined) return finish(dsFail(HKRC_DS_MODE, in->member->display() + ": its variables are not defined"));
  if (r->keyCount < 1 || r->keyCount > 4096 || r->keys == nullptr)
    return finish(dsFail(HKRC_DS_BAD_CALL, in->member->display() + ": a sort needs key variables"));
  try {
    std::vector<Key> keys;
    bool descending = false;
    for (int32_t i = 0; i < r->keyCount; ++i) {
      int32_t k = r->keys[i];
      if (k == -1) {
        descending = true;
        continue;
      }
      if (k < 1 || k > static_cast<int32_t>(in->layout().vars.size()))
        return finish(dsFail(HKRC_VAR_NOT_FOUND, in->member->display() + ": key variable " + std::to_string(k)));
      const HkDsVarInfo& var = in->layout().vars[static_cast<size_t>(k - 1)];
      keys.push_back(Key{k - 1, descending, var.type == HK_DS_NUMERIC, var.length, {}, {}});
      descending = false;
    }
    if (keys.empty()) return finish(dsFail(HKRC_DS_BAD_CALL, in->member->display() + ": DESCENDING without a key"));
    // Keys of the live observations, in their order; the marks counted, so
    // that a member whose counts they disagree with is neither rewritten
    // nor copied.
    DsVersion* v = in->v.get();
    uint64_t deleted = 0;
    std::vector<uint64_t> obs;
    obs.reserve(v->counts.live);
    std::vector<char> rec(static_cast<size_t>(v->layout.recordLength) + 8);
    const int64_t work = 1 + v->layout.recordLength / 64;
    for (uint64_t i = 0; i < v->counts.slots; ++i) {
      if (hkAttnStop(work)) return finish(HK_ERR_INTERRUPTED);
      char mark = 0;
      int32_t rc = v->readSlot(i, &mark, rec.data());
      if (rc != 0) return finish(rc);
      if (mark != DS_SLOT_LIVE) {
        ++deleted;
        continue;
      }
      obs.push_back(i + 1);
      for (Key& k : keys) {
        const HkDsVarInfo& var = v->layout.vars[static_cast<size_t>(k.var)];
        if (k.numeric) {
          double x = dsWiden(rec.data() + var.offset, var.length);
          k.nums.push_back(missing(x) ? std::nan("") : x);
        } else {
          k.texts.insert(k.texts.end(), rec.data() + var.offset, rec.data() + var.offset + var.length);
        }
      }
    }
    int32_t counted = v->marksCounted(obs.size(), deleted);
    if (counted != 0) return finish(counted);
    std::vector<uint64_t> perm(obs.size());
    for (size_t i = 0; i < perm.size(); ++i) perm[i] = i;
    bool sorted = dsStableSortPolled(perm, [&keys](uint64_t a, uint64_t b) {
      for (const Key& k : keys) {
        int c = compareKey(k, a, b);
        if (c != 0) return c < 0;
      }
      return false;
    });
    if (!sorted) return finish(HK_ERR_INTERRUPTED);
    bool inOrder = true;
    for (size_t i = 0; i < perm.size() && inOrder; ++i) inOrder = perm[i] == i;
    std::vector<uint64_t> order(perm.size());
    for (size_t i = 0; i < perm.size(); ++i) order[i] = obs[perm[i]];
    if (out == nullptr) {
      if (inOrder) {
        std::snprintf(r->completionText, sizeof r->completionText, "%zu observations sorted", order.size());
        return finish(HK_SORT_IN_ORDER);
      }
      // A new version of the member itself, committed by the engine's close.
      HkDsName name{};
      std::memset(name.library, ' ', 8);
      std::memcpy(name.library, in->member->lib.data(), in->member->lib.size());
      std::memset(name.member, ' ', 32);
      std::memcpy(name.member, in->member->name.data(), in->member->name.size());
      name.memberLength = static_cast<int16_t>(in->member->name.size());
      name.openFlags = HK_DS_OPEN_OUTPUT;
      name.labelLength = v->layout.label.length;
      std::memcpy(name.label, v->layout.label.text, sizeof name.label);
      std::memcpy(name.type, v->layout.type, 8);
      name.encoding = v->layout.encoding;
      DsHandle* self = nullptr;
      int32_t rc = dsOpenHandle(&name, &self);
      if (rc != 0) return finish(rc);
      rc = writeSorted(in, self, order);
      bool hadIndexes = v->hadIndexes || !v->indexes.empty();
      int32_t closed = dsCloseHandle(self, rc != 0 ? 1 : 0);
      if (rc == 0) rc = closed;
      if (rc != 0) return finish(rc);
      r->indexesDropped = hadIndexes ? 1 : 0;
    } else {
      int32_t rc = writeSorted(in, out, order);
      if (rc != 0) return finish(rc);
    }
    std::snprintf(r->completionText, sizeof r->completionText, "%zu observations sorted", order.size());
    return finish(0);
  } catch (const std::bad_alloc&) {
    return finish(HKRC_NOMEM);
  }
}

}  // namespace

void dsSortInstall() { dsSlot<HkComp481Call4Fn>(HK_COMP481, HK_SLOT_COMP481_CALL4, &sortService); }
