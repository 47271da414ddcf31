// A recording output manager for the optimizer's report tests: every
// operation on the manager and the objects it makes, with the rows of
// bound cells as "name=value" text.
#pragma once

#include <bit>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/hkkernel.h"
#include "host/hkobject.h"
#include "host/hkoutput.h"
#include "nlp/nlpstate.h"
#include "protocol/value.h"

namespace {

// Plays the part of the host's output manager and logs what is asked of it. The manager and the
// objects it makes share one method table, so their operations arrive at Recorder::fn, which
// appends a Call and hands out new objects; setAttr logs to the same list. Column bindings are
// kept per object, and their cells are read when a row is written. Afterwards rows() and trace()
// turn the log into text of the shape lines() builds. The static callbacks find the log through
// rec, so a Recorder must be alive while they run.
struct Call {
  int object;  // 0 the manager, k the k-th object it made
  uint32_t op;
  std::vector<HkOutAttr> attrs;
  std::string row;  // a row (329): "name=value" of each bound cell
  std::vector<double> values;  // a matrix (388): its values, packed for "sb"
  std::string labels;          // and its row labels of a fixed width (399, 400)
};

// Holds the address of the caller's variable, not a value, so the variable must still exist at
// each row operation.
struct BoundColumn {
  std::string name;
  int32_t type;
  const void* cell;
  int32_t width = 0;  // the characters of a type 6 column
};

inline std::string cellText(const BoundColumn& c) {
  char buf[64];
  switch (c.type) {
    case 3:
    case 4: return std::to_string(*static_cast<const int32_t*>(c.cell));
    case 5: {
      const double v = *static_cast<const double*>(c.cell);
      // Missing values are NaNs and compare equal to nothing, so the bit pattern tells the
      // underscore one from the rest.
      if (std::isnan(v)) return std::bit_cast<uint64_t>(v) == MISSING_UNDERSCORE_BITS ? "_" : ".";
      std::snprintf(buf, sizeof buf, "%g", v);
      return buf;
    }
    case 6: return "'" + std::string(static_cast<const char*>(c.cell), static_cast<size_t>(c.width)) + "'";
    case 20: {
      const auto* t = static_cast<const NlpTextCell*>(c.cell);
      return "'" + std::string(t->text != nullptr ? t->text : "", t->length) + "'";
    }
    default: return "?";
  }
}

struct Recorder;
Recorder* rec = nullptr;

struct Recorder {
  std::vector<Call> calls;
  // Zero refuses nothing, as no operation in the table has that number.
  uint32_t refuse = 0;  // this operation fails
  std::vector<std::unique_ptr<HkOutObject>> objects;
  HkObject manager{};
  std::map<const void*, int> ids;
  std::map<const void*, std::vector<BoundColumn>> columns;
  std::vector<HkMethodEntry> entries;
  std::vector<const HkMethodEntry*> buckets;
  HkMethodRecord method{};
  HkMethodTable table{};
  HkOutClass cls{};

  static uint64_t fn(void* object, void* datum, void*, uint64_t count, uint64_t word) {
    const auto op = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(datum));
    auto* attrs = reinterpret_cast<HkOutAttr*>(word);
    // The lookup comes first because indexing ids with an unknown object would insert 0, the
    // manager's number; such an object is logged as -1.
    Call c{rec->ids.count(object) ? rec->ids[object] : -1, op, {}, {}, {}, {}};
    for (uint64_t i = 0; i < count; ++i) c.attrs.push_back(attrs[i]);
    if (op == 338) {
      BoundColumn b{};
      for (uint64_t i = 0; i < count; ++i) {
        if (attrs[i].id == 138) b.name.assign(attrs[i].text, attrs[i].length);
        if (attrs[i].id == 103) b.type = attrs[i].v.i32;
        if (attrs[i].id == 285) b.cell = attrs[i].v.ptr;
        if (attrs[i].id == 289) b.width = attrs[i].v.i32;
      }
      rec->columns[object].push_back(b);
    }
    if (op == 329) {
      // The cells are read now, since the caller may put the next row's values in the same
      // variables.
      for (const BoundColumn& b : rec->columns[object]) c.row += b.name + "=" + cellText(b) + " ";
    }
    // The path of a delivered table, kept now: it may not outlive the call.
    for (uint64_t i = 0; op == 422 && i < count; ++i) {
      if (attrs[i].id == 339 && attrs[i].kind == HK_OK_STRING) c.row.assign(attrs[i].text, attrs[i].length);
    }
    if (op == 388) {
      const double* data = nullptr;
      const char* labels = nullptr;
      int64_t cols = 0, rows = 0, width = 0;
      bool sym = false;
      for (uint64_t i = 0; i < count; ++i) {
        const HkOutAttr& a = attrs[i];
        if (a.id == 339 && a.kind == HK_OK_STRING) c.row.assign(a.text, a.length);
        if (a.id == 389) data = static_cast<const double*>(a.v.ptr);
        if (a.id == 390) cols = a.v.i32;
        if (a.id == 391) rows = a.v.i32;
        if (a.id == 105) sym = std::string(a.text, a.length) == "sb";
        // The storage name is only a fallback: a path in attribute 339 wins whichever of the two
        // comes first.
        if (a.id == 105 && c.row.empty()) c.row = "storage " + std::string(a.text, a.length);
        if (a.id == 399) labels = static_cast<const char*>(a.v.ptr);
        if (a.id == 400) width = a.v.i32;
      }
      if (labels != nullptr) c.labels.assign(labels, static_cast<size_t>(rows * width));
      // Symmetric storage holds one triangle: 3 rows give 3 * 4 / 2 = 6 values, not 9.
      if (data != nullptr) c.values.assign(data, data + (sym ? rows * (rows + 1) / 2 : rows * cols));
    }
    rec->calls.push_back(c);
    // A refused call is already in the log, but it returns before any object is made.
    if (op == rec->refuse) return static_cast<uint64_t>(static_cast<int64_t>(-5));
    for (uint64_t i = 0; i < count; ++i) {
      if (attrs[i].kind == HK_OK_OBJECT && attrs[i].v.object == nullptr && (op == 147 || op == 422)) {
        attrs[i].v.object = rec->make();
      }
    }
    return 0;
  }
  static int32_t setAttr(void* object, void*, int64_t, int64_t, HkOutAttr* attr) {
    rec->calls.push_back({rec->ids[object], 1, {*attr}, {}, {}, {}});
    return 0;
  }

  void* make() {
    objects.push_back(std::make_unique<HkOutObject>());
    HkOutObject* o = objects.back().get();
    o->methods = &table;
    o->cls = &cls;
    // Numbered after the push, so the first object is 1; each is allocated on its own, so its
    // address stays a valid key as the vector grows.
    ids[o] = static_cast<int>(objects.size());
    return o;
  }

  Recorder() {
    rec = this;
    const uint32_t ops[] = {147, 164, 298, 299, 316, 329, 338, 358, 388, 422, 428, 435};
    method.fn = &fn;
    // Sized once before the loop, because the chain keeps pointers into this vector.
    entries.resize(std::size(ops));
    buckets.assign(1, nullptr);
    for (size_t i = 0; i < std::size(ops); ++i) {
      entries[i].id = ops[i];
      entries[i].datum = reinterpret_cast<void*>(static_cast<uintptr_t>(ops[i]));
      entries[i].method = &method;
      entries[i].next = buckets[0];
      buckets[0] = &entries[i];
    }
    // With a zero mask each id falls in bucket 0, whose chain holds all the entries.
    table.mask = 0;
    table.buckets = buckets.data();
    cls.setAttr = &setAttr;
    manager.methods = &table;
    ids[&manager] = 0;
  }
  ~Recorder() { rec = nullptr; }

  // The rows written, one line each.
  std::string rows() const {
    std::string t;
    for (const Call& c : calls) {
      if (c.op == 329) t += c.row + "\n";
    }
    return t;
  }

  // "object op" per call, one line each.
  std::string trace() const {
    std::string t;
    for (const Call& c : calls) t += std::to_string(c.object) + " " + std::to_string(c.op) + "\n";
    return t;
  }
};

inline std::string lines(std::initializer_list<const char*> l) {
  std::string t;
  for (const char* s : l) t += std::string(s) + "\n";
  return t;
}

}  // namespace
