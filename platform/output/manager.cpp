// The output manager's operations and the objects they make.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/hkformat.h"
#include "host/hksupervisor.h"
#include "platform/kernel/components.h"
#include "platform/format/value_format.h"
#include "platform/kernel/objects.h"
#include "platform/output/out_attrs.h"
#include "platform/output/out_objects.h"
#include "platform/output/output.h"
#include "platform/supervisor/format.h"
#include "platform/supervisor/messages.h"
#include "platform/supervisor/options.h"
#include "platform/supervisor/sinks.h"

namespace {

// Bounds the attribute count of one call; method() checks it before it narrows the count to 32
// bits.
constexpr int32_t kMaxAttrs = 4096;

// Owns the output objects of all managers and the record of their calls. Callers hold plain
// addresses of the objects; these stay valid while the vectors grow, because only the unique_ptrs
// move. The counts number the tags and do not go down when an object is released.
struct Registry {
  std::vector<std::unique_ptr<OutData>> data;
  std::vector<std::unique_ptr<OutMatrix>> matrices;
  std::vector<std::unique_ptr<OutTable>> tables;
  std::vector<std::unique_ptr<OutFactoid>> factoids;
  int32_t dataCount = 0;
  int32_t factoidCount = 0;
  int32_t matrixCount = 0;
  int32_t tableCount = 0;
  bool capturing = false;
  std::vector<HkOutCallRecord> calls;
  bool logSetting = false;
  HkTextRoot root{nullptr};
};

Registry& reg() {
  static Registry r;
  return r;
}

void freeObjects() {
  Registry& r = reg();
  // Tables go first because each holds a plain pointer to an OutData that it does not own.
  r.tables.clear();
  r.matrices.clear();
  r.data.clear();
  r.factoids.clear();
}

// Frees the objects that one manager made: several managers live at once
// (the core's and those of function-module calls, nested ones included).
void freeObjectsOf(const void* manager) {
  Registry& r = reg();
  auto drop = [&](auto& v) {
    std::erase_if(v, [&](const auto& o) { return o->owner == manager; });
  };
  // opBind accepts data of any manager, so a table of another manager may point at data about to
  // be freed here. Its pointer is cleared before the data goes.
  for (auto& t : r.tables) {
    if (t->owner != manager && t->data != nullptr && t->data->owner == manager) t->data = nullptr;
  }
  drop(r.tables);
  drop(r.matrices);
  drop(r.data);
  drop(r.factoids);
}

// Compares addresses only and does not read through p, so a null, foreign or already released
// address simply gives null. The operations rely on this to check the handles that callers pass
// in.
template <typename T>
T* findIn(std::vector<std::unique_ptr<T>>& v, const void* p) {
  for (auto& o : v) {
    if (o.get() == p) return o.get();
  }
  return nullptr;
}

OutObject* findObject(const void* p) {
  Registry& r = reg();
  if (OutData* d = findIn(r.data, p)) return d;
  if (OutMatrix* m = findIn(r.matrices, p)) return m;
  if (OutTable* t = findIn(r.tables, p)) return t;
  if (OutFactoid* f = findIn(r.factoids, p)) return f;
  return nullptr;
}

// ---- capture -----------------------------------------------------------

bool traceOn() {
  const char* d = hkOptionText("DEBUG");
  // A case-sensitive search: TDS may stand anywhere in the option's text. The option is read again
  // at each call, so tracing can change during a step.
  return d != nullptr && std::strstr(d, "TDS") != nullptr;
}

std::string objectTag(const void* p) {
  if (p == nullptr) return "null";
  if (OutObject* o = findObject(p)) return o->tag;
  // An address that is not in the registry is read as a host object to get its kind. The caller
  // must therefore pass null or a live object; a released one would be read after it was freed.
  const auto* h = static_cast<const HkHostObject*>(p);
  if (h->kind == HK_OBJKIND_OUTPUT_MANAGER) return "manager";
  return "object";
}

std::string quoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    // A NUL inside the text is shown as the two characters \0, so that it stays visible in a
    // printed record.
    if (c == '\0') {
      q += "\\0";
    } else {
      q += c;
    }
  }
  return q + "\"";
}

// Turns one attribute into text for the call record. Arrays and addresses become marks such as
// "@doubles" or "none", so a record does not depend on where memory happens to lie. Doubles are
// shown with %g, thus six significant digits: 0.1234567 is recorded as 0.123457.
HkOutAttrRecord recordOf(const HkOutAttr& a) {
  HkOutAttrRecord r{a.id, a.kind, std::string()};
  switch (a.kind) {
    case HK_OK_BYTE: r.value = std::to_string(a.v.byte); break;
    case HK_OK_I32:
    case HK_OK_I32B: r.value = std::to_string(a.v.i32); break;
    case HK_OK_FLAG: r.value = std::to_string(a.v.f.flag); break;
    case HK_OK_F64: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%g", a.v.f64);
      r.value = buf;
      break;
    }
    case HK_OK_CHARS:
      if (a.v.ptr == nullptr) {
        // Only the two generator attributes are read as NUL-terminated text. For other character
        // data the attribute alone gives no length, so just its presence is noted.
        r.value = "none";
      } else if (a.id == HK_OA_ROWGEN || a.id == HK_OA_COLGEN) {
        r.value = quoted(static_cast<const char*>(a.v.ptr));
      } else {
        r.value = "@chars";
      }
      break;
    case HK_OK_LABELS: r.value = a.v.ptr != nullptr ? "@labels" : "none"; break;
    case HK_OK_DOUBLES: r.value = a.v.ptr != nullptr ? "@doubles" : "none"; break;
    case HK_OK_ADDRESS: r.value = a.v.ptr != nullptr ? "@address" : "none"; break;
    // A null object is a place for a result. captureEnd looks for this exact word "out" when it
    // fills in the object that the call made.
    case HK_OK_OBJECT: r.value = a.v.ptr != nullptr ? objectTag(a.v.ptr) : "out"; break;
    case HK_OK_STRING:
    case HK_OK_TEXTOBJ: {
      bool present = false;
      std::string t = hkOutAttrText(a, &present);
      r.value = present ? quoted(t) : "none";
      break;
    }
    default: r.value = "?"; break;
  }
  return r;
}

// Records a call before it runs; returns its index, or -1 when not recording.
int64_t captureBegin(const void* object, uint32_t op, const HkOutAttr* attrs, int32_t n) {
  Registry& r = reg();
  if (!r.capturing && !traceOn()) return -1;
  HkOutCallRecord c{objectTag(object), op, {}, 0};
  for (int32_t i = 0; i < n; ++i) {
    HkOutAttrRecord a = recordOf(attrs[i]);
    if (attrs[i].kind == HK_OK_OBJECT && attrs[i].v.ptr == nullptr) a.value = "out";
    c.attrs.push_back(a);
  }
  r.calls.push_back(std::move(c));
  return static_cast<int64_t>(r.calls.size() - 1);
}

// Completes the record that captureBegin opened: it stores the return code and turns "out" into,
// for example, "out=data1" when the operation has written a handle there. The record is found by
// index and not by a kept reference, since the vector may have moved as it grew.
void captureEnd(int64_t at, const HkOutAttr* attrs, int32_t n, int32_t rc) {
  Registry& r = reg();
  if (at < 0) return;
  HkOutCallRecord& c = r.calls[static_cast<size_t>(at)];
  c.rc = rc;
  for (int32_t i = 0; i < n && i < static_cast<int32_t>(c.attrs.size()); ++i) {
    if (c.attrs[static_cast<size_t>(i)].value == "out" && attrs[i].v.ptr != nullptr) {
      c.attrs[static_cast<size_t>(i)].value = "out=" + objectTag(attrs[i].v.ptr);
    }
  }
  if (traceOn()) hkSinkWriteText(hkLogSink(), "TDS: ", hkOutCallText(c));
  // With tracing alone the record is needed only for the line just written; dropping it keeps the
  // list from growing through the whole step.
  if (!r.capturing) r.calls.pop_back();
}

// ---- operations --------------------------------------------------------

using OpFn = int32_t(void* self, HkOutAttr* attrs, int32_t n);

// Adapts an operation to the signature of the method tables: count is the number of attributes and
// word carries the address of their array. Each operation gets its own instance, with Id as the
// number shown in the call record. Running out of memory becomes a return code here; other
// exceptions pass through to the caller.
template <uint32_t Id, OpFn* Fn>
uint64_t method(void* object, void*, void*, uint64_t count, uint64_t word) {
  auto* attrs = reinterpret_cast<HkOutAttr*>(word);
  if (count > static_cast<uint64_t>(kMaxAttrs) || (count > 0 && attrs == nullptr)) {
    return static_cast<uint32_t>(HK_ERR_BAD_ARGUMENT);
  }
  const auto n = static_cast<int32_t>(count);
  int32_t rc;
  try {
    int64_t at = captureBegin(object, Id, attrs, n);
    rc = Fn(object, attrs, n);
    captureEnd(at, attrs, n, rc);
  } catch (const std::bad_alloc&) {
    rc = HK_ERR_NO_MEMORY;
  }
  // The cast through uint32_t keeps the upper half of the result zero: a code of -1 comes back as
  // 0x00000000FFFFFFFF and not as 64 set bits.
  return static_cast<uint32_t>(rc);
}

int32_t opNothing(void*, HkOutAttr*, int32_t) { return HK_OK; }

// Serves both close and end. A second call finds nothing left that belongs to this manager and
// still succeeds. Handles that the manager gave out are invalid afterwards.
int32_t opClose(void* self, HkOutAttr*, int32_t) {
  freeObjectsOf(self);
  return HK_OK;
}

int32_t opPage(void*, HkOutAttr* attrs, int32_t n) {
  // With a log attribute the call only stores that setting; no new page is started.
  if (const HkOutAttr* log = hkOutAttrFind(attrs, n, HK_OA_LOG)) {
    reg().logSetting = hkOutAttrInt(*log) != 0;
    return HK_OK;
  }
  hkPrintLineNewPage();
  return HK_OK;
}

// Declared ahead because opCreate stores the address of this function and of the class object
// below in new objects, while both are defined further down.
int32_t produceMatrix(void* object, int32_t what);
extern const HkOutClass kDataClass;

// Makes a data object, a factoid or a matrix according to the class attribute and writes its
// address into the out attribute. Tables are not made here but by opBind, since they need a
// finished data object. A missing attribute is a bad argument; an unknown class gives
// HK_ERR_NOT_AVAILABLE.
int32_t opCreate(void* self, HkOutAttr* attrs, int32_t n) {
  Registry& r = reg();
  bool present = false;
  const HkOutAttr* tds = hkOutAttrFind(attrs, n, HK_OA_TDS);
  const HkOutAttr* cls = hkOutAttrFind(attrs, n, HK_OA_CLASS);
  HkOutAttr* out = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    // Both id and kind must match, and the pointer must be writable for the result. If several
    // attributes match, the last one is used.
    if (attrs[i].id == HK_OA_OUT && attrs[i].kind == HK_OK_OBJECT) out = &attrs[i];
  }
  if (tds == nullptr || hkOutAttrText(*tds, &present) != "tds" || cls == nullptr || out == nullptr) {
    return HK_ERR_BAD_ARGUMENT;
  }
  std::string kind = hkOutAttrText(*cls, &present);
  const HkOutAttr* name = hkOutAttrFind(attrs, n, HK_OA_NAME);
  const HkOutAttr* label = hkOutAttrFind(attrs, n, HK_OA_LABEL);
  if (kind == "data") {
    auto d = std::make_unique<OutData>();
    d->header.methods = nullptr;
    d->kind = OUT_DATA;
    // Tags count from 1 within each kind, so the first data object after a reset is "data1".
    d->tag = "data" + std::to_string(++r.dataCount);
    if (name != nullptr) d->tableName = hkOutAttrText(*name, &present);
    if (label != nullptr) d->label = hkOutAttrText(*label, &present);
    d->header.methods = hkOutDataMethods();
    d->header.cls = &kDataClass;
    d->owner = self;
    // The address is taken before the move; handing the unique_ptr to the registry does not move
    // the object itself.
    out->v.object = d.get();
    r.data.push_back(std::move(d));
    return HK_OK;
  }
  if (kind == "factoid") {
    auto f = std::make_unique<OutFactoid>();
    f->kind = OUT_FACTOID;
    f->tag = "factoid" + std::to_string(++r.factoidCount);
    if (name != nullptr) f->name = hkOutAttrText(*name, &present);
    if (label != nullptr) f->label = hkOutAttrText(*label, &present);
    if (const HkOutAttr* title = hkOutAttrFind(attrs, n, HK_OA_LABELTEXT)) f->title = hkOutAttrText(*title, &present);
    if (const HkOutAttr* tmpl = hkOutAttrFind(attrs, n, HK_OA_TEMPLATE)) f->tmpl = hkOutAttrText(*tmpl, &present);
    // Factoids accept only templates with the columns layout. On failure the new object is freed
    // and the out attribute stays as it was, but its number is used up: after a failed "factoid1"
    // the next is "factoid2".
    if (hkOutTemplateLayout(f->tmpl) != HK_LAYOUT_COLUMNS) return HK_ERR_NOT_FOUND;
    f->header.methods = hkOutFactoidMethods();
    f->owner = self;
    out->v.object = f.get();
    r.factoids.push_back(std::move(f));
    return HK_OK;
  }
  if (kind == "matrix") {
    auto m = std::make_unique<OutMatrix>();
    m->kind = OUT_MATRIX;
    m->tag = "matrix" + std::to_string(++r.matrixCount);
    m->header.methods = hkOutMatrixMethods();
    // A matrix is written through this callback in its header and not through an operation of its
    // method table.
    m->header.produce = &produceMatrix;
    m->owner = self;
    out->v.object = m.get();
    r.matrices.push_back(std::move(m));
    return HK_OK;
  }
  return HK_ERR_NOT_AVAILABLE;
}

// Joins a data object whose columns are complete with a template and makes the table that
// opDeliver later writes. The rows may still come after the bind. The table only points at the
// data, so releaseOutput and freeObjectsOf clear that pointer when the data goes first.
int32_t opBind(void* self, HkOutAttr* attrs, int32_t n) {
  Registry& r = reg();
  HkOutAttr* out = nullptr;
  OutData* data = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    if (attrs[i].kind != HK_OK_OBJECT) continue;
    if (attrs[i].id == HK_OA_DATAOBJ) {
      data = findIn(r.data, attrs[i].v.ptr);
      continue;
    }
    if (attrs[i].id != HK_OA_SLOT) continue;
    // The same attribute id serves two purposes. The first slot with a null pointer receives the
    // new table; a slot that holds an address names the data object, as HK_OA_DATAOBJ does.
    if (attrs[i].v.ptr == nullptr && out == nullptr) {
      out = &attrs[i];
    } else if (attrs[i].v.ptr != nullptr) {
      data = findIn(r.data, attrs[i].v.ptr);
    }
  }
  const HkOutAttr* tmpl = hkOutAttrFind(attrs, n, HK_OA_TEMPLATE);
  if (out == nullptr || data == nullptr || tmpl == nullptr || !data->columnsDone) {
    return HK_ERR_BAD_ARGUMENT;
  }
  // A table whose rows were written and delivered is bound again for the
  // rows that follow (a history table between its printed parameters).
  if (data->rowsDone && data->rowCount < 0) {
    // Only rows taken one at a time are copied into the columns, so only that mode has cells to
    // clear. The columns themselves stay defined, and opRows accepts rows again.
    for (OutColumn& c : data->columns) c.taken.clear();
    data->rowsTaken = 0;
    data->rowsDone = false;
  }
  bool present = false;
  auto t = std::make_unique<OutTable>();
  t->kind = OUT_TABLE;
  t->tag = "table" + std::to_string(++r.tableCount);
  t->data = data;
  t->tmpl = hkOutAttrText(*tmpl, &present);
  t->layout = hkOutTemplateLayout(t->tmpl);
  // The tag number was taken above, so a bind with an unknown template leaves a gap in the
  // numbering.
  if (t->layout == HK_LAYOUT_UNKNOWN) return HK_ERR_NOT_FOUND;
  HkOutDynamics dyn = hkOutDynamicsOf(attrs, n);
  t->skip = static_cast<int32_t>(dyn.number("ts", 0));
  // The modules' tables head a column by its name when it has no label,
  // and give a number column without a width room for 12 characters.
  if (t->tmpl.rfind("Fond.", 0) == 0) {
    // These changes are made in the data object, so they hold for later binds of the same data
    // too, whatever their template.
    data->namedHeaders = true;
    for (OutColumn& c : data->columns) {
      if (c.type == 5 && c.width <= 0) c.width = 12;
    }
  }
  t->header.methods = hkOutObjectMethods();
  t->owner = self;
  out->v.object = t.get();
  r.tables.push_back(std::move(t));
  return HK_OK;
}

int32_t opDeliver(void*, HkOutAttr* attrs, int32_t n) {
  OutTable* t = nullptr;
  // Stops at the first attribute that names a table; objects of other kinds are passed over.
  for (int32_t i = 0; i < n && t == nullptr; ++i) {
    if (attrs[i].kind != HK_OK_OBJECT) continue;
    // A factoid is written when its entries end: its release has nothing
    // left to write.
    if (findIn(reg().factoids, attrs[i].v.ptr) != nullptr) return HK_OK;
    t = findIn(reg().tables, attrs[i].v.ptr);
  }
  if (t == nullptr || t->delivered) return HK_ERR_BAD_ARGUMENT;
  // Set before the rendering, so a table is tried once: a second delivery is refused even if the
  // first ran out of memory on the way.
  t->delivered = true;
  hkOutRenderColumns(*t->data, t->skip);
  return HK_OK;
}

// ---- data objects ------------------------------------------------------

OutData* dataOf(void* self) { return findIn(reg().data, self); }

// Each call defines one column, from the left, until opColumnsEnd closes the list. The column is
// built in a local and added only after the last check, so a refused call leaves the data object
// unchanged.
int32_t opColumn(void* self, HkOutAttr* attrs, int32_t n) {
  OutData* d = dataOf(self);
  if (d == nullptr || d->columnsDone) return HK_ERR_BAD_ARGUMENT;
  OutColumn c;
  bool present = false;
  for (int32_t i = 0; i < n; ++i) {
    const HkOutAttr& a = attrs[i];
    switch (a.id) {
      case HK_OA_TYPE: c.type = static_cast<int32_t>(hkOutAttrInt(a)); break;
      case HK_OA_NAME: c.name = hkOutAttrText(a, &present); break;
      case HK_OA_LABEL: c.label = hkOutAttrText(a, &c.hasLabel); break;
      case HK_OA_WIDTH: c.width = static_cast<int32_t>(hkOutAttrInt(a)); break;
      case HK_OA_ELEMWIDTH: c.elemWidth = static_cast<int32_t>(hkOutAttrInt(a)); break;
      case HK_OA_DECIMALS: c.decimals = static_cast<int32_t>(hkOutAttrInt(a)); break;
      case HK_OA_TEMPLATE: c.columnTemplate = hkOutAttrText(a, &present); break;
      case HK_OA_COLFORMAT: c.formatText = hkOutAttrText(a, &present); break;
      // Both attributes fill the same address, and the flag keeps which of the two it was. If a
      // call carries both, the later one wins. The address is kept without copying the cells.
      case HK_OA_DATA:
        c.data = static_cast<const uint8_t*>(a.v.ptr);
        c.pointers = false;
        break;
      case HK_OA_POINTERS:
        c.data = static_cast<const uint8_t*>(a.v.ptr);
        c.pointers = true;
        break;
      case HK_OA_STRIDE: c.stride = hkOutAttrInt(a); break;
      default: break;
    }
  }
  HkOutDynamics dyn = hkOutDynamicsOf(attrs, n);
  // Settings that travel as named dynamics. The second argument is the value for an absent name:
  // one for prespace, zero for fuzz, and headers printed.
  c.id = dyn.number("id", 0) != 0;
  c.prespace = static_cast<int32_t>(dyn.number("prespace", 1));
  c.fuzz = dyn.number("fuzz", 0);
  c.headers = dyn.number("vPrintHeaders", 1) != 0;
  // The observation-number column is headed by its name.
  if (!c.hasLabel && c.columnTemplate == "ObsNo") {
    c.label = c.name;
    c.hasLabel = true;
  }
  const std::string just = dyn.text("vJust");
  // Encodes left, center and right as 1, 2 and 3; 0 means that no known justification was given.
  c.just = just == "left" ? 1 : just == "center" ? 2 : just == "right" ? 3 : 0;
  // The width is settled in steps: the width attribute, then cmwidth, then for types 6 and 20 the
  // element's own length. A type 6 column with elemWidth 8 and no other width gets width 8, and
  // widthOfElement records where it came from.
  if (c.width <= 0) c.width = static_cast<int32_t>(dyn.number("cmwidth", 0));
  if (c.type == 5 && c.decimals < 0) c.decimals = HK_FMT_ANY_DECIMALS;
  if ((c.type == 6 || c.type == 20) && c.width < 1) {
    c.width = c.elemWidth;
    c.widthOfElement = true;
  }
  if (c.type != 5 && c.type != 6 && c.type != 66 && c.type != 4 && c.type != 3 && c.type != 20) {
    return HK_ERR_BAD_ARGUMENT;
  }
  d->columns.push_back(std::move(c));
  return HK_OK;
}

int32_t opColumnsEnd(void* self, HkOutAttr*, int32_t) {
  OutData* d = dataOf(self);
  if (d == nullptr || d->columnsDone) return HK_ERR_BAD_ARGUMENT;
  // Freezes the columns. From here on opColumn is refused, while opBind and opRows become
  // possible; both need the full set of columns.
  d->columnsDone = true;
  return HK_OK;
}

// Supplies rows in one of two ways. With a row count, the column addresses stand for that many
// rows and nothing is copied here. Without one, each call copies the current cell of each column.
// A count, once given, rules out calls for single rows.
int32_t opRows(void* self, HkOutAttr* attrs, int32_t n) {
  OutData* d = dataOf(self);
  if (d == nullptr || !d->columnsDone || d->rowsDone) return HK_ERR_BAD_ARGUMENT;
  if (const HkOutAttr* rows = hkOutAttrFind(attrs, n, HK_OA_ROWCOUNT)) {
    int64_t k = hkOutAttrInt(*rows);
    if (k < 0) return HK_ERR_BAD_ARGUMENT;
    d->rowCount = k;
    return HK_OK;
  }
  if (d->rowCount >= 0) return HK_ERR_BAD_ARGUMENT;
  // Row 0 is read each time because the addresses stay the same while the caller changes the
  // values behind them. After three calls each column holds three cells and rowsTaken is 3.
  for (OutColumn& c : d->columns) c.taken.push_back(hkOutCellRead(c, 0));
  ++d->rowsTaken;
  return HK_OK;
}

int32_t opRowsEnd(void* self, HkOutAttr*, int32_t) {
  OutData* d = dataOf(self);
  if (d == nullptr || !d->columnsDone || d->rowsDone) return HK_ERR_BAD_ARGUMENT;
  // No more rows are taken after this, unless opBind reopens data that was filled row by row.
  d->rowsDone = true;
  return HK_OK;
}

std::string dynamicText(const HkOutDynamics::Entry& e) {
  if (e.isText) return e.text;
  char buf[40];
  // Seventeen significant digits are enough to restore a double exactly, at the price of longer
  // text: 0.1 is written as 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", e.number);
  return buf;
}

// Table-level dynamics; "TitleText" is the title.
int32_t opDynamic(void* self, HkOutAttr* attrs, int32_t n) {
  OutData* d = dataOf(self);
  if (d == nullptr) return HK_ERR_BAD_ARGUMENT;
  HkOutDynamics dyn = hkOutDynamicsOf(attrs, n);
  // A call that brings no name and value pair is an error and not an empty success.
  if (dyn.entries.empty()) return HK_ERR_BAD_ARGUMENT;
  for (const HkOutDynamics::Entry& e : dyn.entries) {
    // Titles are stored for the table and, like other dynamics, also kept in the list as
    // "name=value". TitleText replaces an earlier title, while the two numbered names add
    // subtitles in the order they arrive.
    if (e.name == "TitleText") d->title = e.text;
    if (e.name == "TitleText1" || e.name == "TitleText2") d->subtitles.push_back(e.text);
    d->dynamics.push_back(e.name + "=" + dynamicText(e));
  }
  return HK_OK;
}

// Column-level dynamics: (347) the column's position from 1, then pairs.
int32_t opColumnDynamic(void* self, HkOutAttr* attrs, int32_t n) {
  OutData* d = dataOf(self);
  const HkOutAttr* pos = hkOutAttrFind(attrs, n, HK_OA_COLPOS);
  if (d == nullptr || pos == nullptr) return HK_ERR_BAD_ARGUMENT;
  const int64_t k = hkOutAttrInt(*pos);
  // The position must name a column that already exists, so the column has to be defined before
  // its dynamics. With three columns, 1 to 3 are accepted and 0 and 4 refused.
  if (k < 1 || k > static_cast<int64_t>(d->columns.size())) return HK_ERR_BAD_ARGUMENT;
  HkOutDynamics dyn = hkOutDynamicsOf(attrs, n);
  if (dyn.entries.empty()) return HK_ERR_BAD_ARGUMENT;
  for (const HkOutDynamics::Entry& e : dyn.entries) {
    // The position goes in front, so a pair x=1 for the second column is kept as "2:x=1".
    d->dynamics.push_back(std::to_string(k) + ":" + e.name + "=" + dynamicText(e));
  }
  return HK_OK;
}

// ---- the data object's class: attribute setter and release -------------------

int32_t dataSetNow(void* self, HkOutAttr* attrs, int32_t n) {
  OutData* d = dataOf(self);
  if (d == nullptr || n != 1) return HK_ERR_BAD_ARGUMENT;
  bool present = false;
  switch (attrs[0].id) {
    case HK_OA_NAME: d->tableName = hkOutAttrText(attrs[0], &present); return HK_OK;
    // Here the label attribute sets the title, whereas in opCreate the same attribute fills the
    // label.
    case HK_OA_LABEL: d->title = hkOutAttrText(attrs[0], &present); return HK_OK;
    case 332: return HK_OK;  // a table that takes rows across iterations: every table here does
    default: return HK_ERR_BAD_ARGUMENT;
  }
}

uint64_t releaseOutput(void* object, void*, void*, uint64_t, uint64_t);

int32_t dataReleaseNow(void* self, HkOutAttr*, int32_t) {
  // releaseOutput frees an object of any kind, so the check that this is a data object has to come
  // first.
  return dataOf(self) != nullptr ? static_cast<int32_t>(releaseOutput(self, nullptr, nullptr, 0, 0))
                                 : HK_ERR_BAD_ARGUMENT;
}

// Numbers for the call record only: hkOutCallText prints them as "set" and "release", and no
// method table contains them.
constexpr uint32_t kSetAttrOp = 0xFFFF0001u;
constexpr uint32_t kReleaseOp = 0xFFFF0002u;

int32_t classSetAttr(void* self, void*, int64_t a, int64_t b, HkOutAttr* attr) {
  // One attribute is set per call, so both numbers must be 1; dataSetNow is given that count as
  // well.
  if (a != 1 || b != 1 || attr == nullptr) return HK_ERR_BAD_ARGUMENT;
  try {
    int64_t at = captureBegin(self, kSetAttrOp, attr, 1);
    int32_t rc = dataSetNow(self, attr, 1);
    captureEnd(at, attr, 1, rc);
    return rc;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t classRelease(void* self, void*, int64_t a, int64_t, HkOutAttr*) {
  if (a != 4) return HK_ERR_BAD_ARGUMENT;
  try {
    int64_t at = captureBegin(self, kReleaseOp, nullptr, 0);
    // The tag must be read while the object is alive. After the release objectTag would no longer
    // find it in the registry and would read freed memory.
    std::string tag = objectTag(self);
    int32_t rc = dataReleaseNow(self, nullptr, 0);
    if (at >= 0) reg().calls[static_cast<size_t>(at)].object = tag;
    captureEnd(at, nullptr, 0, rc);
    return rc;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// opCreate puts this object into the header of each data object, which gives callers the setter
// and the release beside the method table.
const HkOutClass kDataClass{&classSetAttr, &classRelease};

// ---- factoids ----------------------------------------------------------

OutFactoid* factoidOf(void* self) { return findIn(reg().factoids, self); }

// A value of any kind as text: integers in decimal, doubles in the entry's
// width and decimals (0 decimals: as many as the width allows).
std::string factValue(const HkOutAttr& a, int32_t width, int32_t decimals) {
  bool present = false;
  switch (a.kind) {
    case HK_OK_I32:
    case HK_OK_I32B:
    case HK_OK_BYTE:
    case HK_OK_FLAG: return std::to_string(hkOutAttrInt(a));
    case HK_OK_F64: {
      OutNumberFormat f;
      f.width = width > 0 ? width : 12;
      f.decimals = decimals > 0 ? decimals : HK_FMT_ANY_DECIMALS;
      // The number is formatted into a field of blanks and then loses its leading ones, so a field
      // of "        3.14" yields "3.14". A field left entirely blank gives empty text.
      std::string field(static_cast<size_t>(f.width), ' ');
      uint32_t ref = 0;
      hkFormatNumImpl(a.v.f64, f.width, f.decimals, &ref, field.data());
      size_t b = field.find_first_not_of(' ');
      return b == std::string::npos ? std::string() : field.substr(b);
    }
    default: return hkOutAttrText(a, &present);
  }
}

int32_t opFact(void* self, HkOutAttr* attrs, int32_t n) {
  OutFactoid* f = factoidOf(self);
  const HkOutAttr* label = hkOutAttrFind(attrs, n, HK_OA_LABEL);
  const HkOutAttr* value = hkOutAttrFind(attrs, n, HK_OA_DYNVALUE);
  // Label and value are both required, and a factoid that has been written takes no more entries.
  if (f == nullptr || f->rendered || label == nullptr || value == nullptr) return HK_ERR_BAD_ARGUMENT;
  const HkOutAttr* w = hkOutAttrFind(attrs, n, HK_OA_WIDTH);
  const HkOutAttr* d = hkOutAttrFind(attrs, n, HK_OA_DECIMALS);
  bool present = false;
  OutFactoid::Entry e;
  e.label = hkOutAttrText(*label, &present);
  // A missing width or number of decimals is passed as 0, which factValue reads as width 12 and as
  // many decimals as fit.
  e.value = factValue(*value, w != nullptr ? static_cast<int32_t>(hkOutAttrInt(*w)) : 0,
                      d != nullptr ? static_cast<int32_t>(hkOutAttrInt(*d)) : 0);
  f->entries.push_back(std::move(e));
  return HK_OK;
}

int32_t opFactoidEnd(void* self, HkOutAttr*, int32_t) {
  OutFactoid* f = factoidOf(self);
  if (f == nullptr || f->rendered) return HK_ERR_BAD_ARGUMENT;
  // Marks the factoid as written first, so a second end is refused. This is the moment it is
  // printed; opDeliver has nothing to add for a factoid.
  f->rendered = true;
  hkOutRenderFactoid(*f);
  return HK_OK;
}

// ---- lines and whole matrices on the manager -----------------------------

int32_t opLine(void*, HkOutAttr* attrs, int32_t n) {
  const HkOutAttr* text = hkOutAttrFind(attrs, n, HK_OA_LINETEXT);
  if (text == nullptr) return HK_ERR_BAD_ARGUMENT;
  bool present = false;
  std::string t = hkOutAttrText(*text, &present);
  const HkOutAttr* skip = hkOutAttrFind(attrs, n, HK_OA_SKIPLINES);
  const HkOutAttr* indent = hkOutAttrFind(attrs, n, HK_OA_INDENT);
  const HkOutAttr* align = hkOutAttrFind(attrs, n, HK_OA_ALIGN);
  // Without the optional attributes the line has no blank lines, indent level 1 and no centring.
  // Both numbers must lie between 0 and 10.
  int64_t blank = skip != nullptr ? hkOutAttrInt(*skip) : 0;
  int64_t level = indent != nullptr ? hkOutAttrInt(*indent) : 1;
  if (blank < 0 || blank > 10 || level < 0 || level > 10) return HK_ERR_BAD_ARGUMENT;
  // The alignment arrives as a character code; any value other than that of 'c' leaves the line
  // uncentred.
  const bool centre = align != nullptr && hkOutAttrInt(*align) == 'c';
  hkOutRenderLine(t, static_cast<int32_t>(blank), static_cast<int32_t>(level), centre);
  return HK_OK;
}

// Labels of a whole matrix as one block of equal fields.
struct LabelBlock {
  std::string chars;
  int32_t width = 0;
  int32_t count = 0;
};

// The first pass finds the common width, the longest label but at least 1 and at most 32; the
// second copies each label into its field, padded with blanks. "A" and "Total" give width 5 and
// the block "A    Total", where label i starts at i * 5. A label of 40 characters is cut to 32.
LabelBlock labelsFromList(const HkOutLabel* list, int32_t count) {
  LabelBlock b;
  b.count = count;
  for (int32_t i = 0; i < count; ++i) b.width = std::max<int32_t>(b.width, std::min<int32_t>(32, list[i].length));
  b.width = std::max(b.width, 1);
  b.chars.assign(static_cast<size_t>(b.width) * static_cast<size_t>(count), ' ');
  for (int32_t i = 0; i < count; ++i) {
    const size_t len = std::min<size_t>(32, list[i].length);
    b.chars.replace(static_cast<size_t>(i) * static_cast<size_t>(b.width), len, list[i].text, len);
  }
  return b;
}

// This is 67,108,864 cells, so the copy of the matrix takes at most 512 MiB at 8 bytes a cell.
constexpr int32_t kMaxWholeCells = 1 << 26;

// Prints a matrix in a single call, without a handle to bind or release. The cells are first
// brought into row order, whatever their storage, then described in a local OutMatrix and rendered
// at once.
int32_t opWholeMatrix(void*, HkOutAttr* attrs, int32_t n) {
  bool present = false;
  const HkOutAttr* data = hkOutAttrFind(attrs, n, HK_OA_MATDATA);
  const HkOutAttr* rowsA = hkOutAttrFind(attrs, n, HK_OA_MATROWS);
  const HkOutAttr* colsA = hkOutAttrFind(attrs, n, HK_OA_MATCOLS);
  if (data == nullptr || rowsA == nullptr || colsA == nullptr) return HK_ERR_BAD_ARGUMENT;
  const int64_t rows = hkOutAttrInt(*rowsA);
  const int64_t cols = hkOutAttrInt(*colsA);
  if (rows < 0 || cols < 0 || rows * cols > kMaxWholeCells) return HK_ERR_BAD_ARGUMENT;
  const auto* values = static_cast<const double*>(data->v.ptr);
  // An empty matrix may come without data.
  if (rows * cols > 0 && values == nullptr) return HK_ERR_BAD_ARGUMENT;
  std::string storage = "rb";
  if (const HkOutAttr* st = hkOutAttrFind(attrs, n, HK_OA_STORAGE)) storage = hkOutAttrText(*st, &present);
  // The cells by rows: "rb" (and "rf") by rows, "cb" by columns, "sb" the
  // packed lower triangle by rows of a symmetric matrix, "db" its diagonal.
  std::vector<double> cells(static_cast<size_t>(rows * cols), 0.0);
  if (storage == "rb" || storage == "rf") {
    std::copy(values, values + rows * cols, cells.begin());
  } else if (storage == "cb") {
    // By columns, cell (i, j) lies at j * rows + i. In a 2 by 3 matrix cell (0, 2) is read from
    // values[4] and stored in cells[2].
    for (int64_t i = 0; i < rows; ++i)
      for (int64_t j = 0; j < cols; ++j) cells[static_cast<size_t>(i * cols + j)] = values[j * rows + i];
  } else if (storage == "sb" || storage == "db") {
    if (rows != cols) return HK_ERR_BAD_ARGUMENT;
    for (int64_t i = 0; i < rows; ++i) {
      for (int64_t j = 0; j <= i; ++j) {
        // Row i of the packed triangle starts at i * (i + 1) / 2. For a 3 by 3 matrix cell (2, 1)
        // is values[4]; it goes to cells[7] and to its mirror place cells[5]. For "db" only the
        // diagonal is read, one value a row.
        double v = storage == "sb" ? values[i * (i + 1) / 2 + j] : (i == j ? values[i] : 0.0);
        cells[static_cast<size_t>(i * cols + j)] = v;
        cells[static_cast<size_t>(j * cols + i)] = v;
      }
    }
  } else {
    return HK_ERR_BAD_ARGUMENT;
  }
  // This object is not in the registry. It points into cells and the two label blocks, which are
  // declared in this function and so outlive the rendering below.
  OutMatrix m;
  m.kind = OUT_MATRIX;
  m.numbers = cells.data();
  m.rows = static_cast<int32_t>(rows);
  m.cols = static_cast<int32_t>(cols);
  LabelBlock rowBlock;
  LabelBlock colBlock;
  // The list must hold at least one entry for each row, since its length is taken from the matrix
  // and not from the attribute.
  if (const HkOutAttr* rl = hkOutAttrFind(attrs, n, HK_OA_ROWLABELLIST); rl != nullptr && rl->v.ptr != nullptr) {
    rowBlock = labelsFromList(static_cast<const HkOutLabel*>(rl->v.ptr), m.rows);
  }
  // A list of labels takes precedence over labels in fixed fields. The fixed form needs a width
  // from 1 to 32 and no terminators: width 8 with 3 columns reads 24 bytes.
  if (const HkOutAttr* cl = hkOutAttrFind(attrs, n, HK_OA_COLLABELLIST); cl != nullptr && cl->v.ptr != nullptr) {
    colBlock = labelsFromList(static_cast<const HkOutLabel*>(cl->v.ptr), m.cols);
  } else if (const HkOutAttr* fx = hkOutAttrFind(attrs, n, HK_OA_COLLABELS); fx != nullptr && fx->v.ptr != nullptr) {
    const HkOutAttr* lw = hkOutAttrFind(attrs, n, HK_OA_LABELWIDTH);
    const int64_t w = lw != nullptr ? hkOutAttrInt(*lw) : 0;
    if (w < 1 || w > 32) return HK_ERR_BAD_ARGUMENT;
    colBlock.width = static_cast<int32_t>(w);
    colBlock.count = m.cols;
    colBlock.chars.assign(static_cast<const char*>(fx->v.ptr), static_cast<size_t>(w * cols));
  }
  // The addresses are taken only now that the blocks no longer change. A block without labels is
  // not attached.
  if (rowBlock.count > 0) {
    m.rowLabels = rowBlock.chars.data();
    m.rowLabelCount = rowBlock.count;
    m.rowLabelLen = rowBlock.width;
  }
  if (colBlock.count > 0) {
    m.colLabels = colBlock.chars.data();
    m.colLabelCount = colBlock.count;
    m.colLabelLen = colBlock.width;
  }
  if (const HkOutAttr* w = hkOutAttrFind(attrs, n, HK_OA_MATWIDTH)) m.width = static_cast<int32_t>(hkOutAttrInt(*w));
  if (const HkOutAttr* d = hkOutAttrFind(attrs, n, HK_OA_MATDECIMALS)) m.decimals = static_cast<int32_t>(hkOutAttrInt(*d));
  // Checked before anything is printed, so a refused call does not leave a title standing alone.
  if (m.width < 0 || m.width > 64 || m.decimals < 0 || m.decimals > HK_FMT_ANY_DECIMALS) return HK_ERR_BAD_ARGUMENT;
  if (m.width == 0) m.width = 12;
  // The title stands on its own line; the label (296) names the table for
  // a table of contents and is not shown.
  std::string title;
  if (const HkOutAttr* t = hkOutAttrFind(attrs, n, HK_OA_LABELTEXT)) title = hkOutAttrText(*t, &present);
  if (!title.empty()) hkOutRenderLine(title, 0, 1, false);
  m.hasLabelText = true;
  m.skip = 1;
  hkOutRenderMatrix(m);
  return HK_OK;
}

// ---- matrix objects ----------------------------------------------------

OutMatrix* matrixOf(void* self) { return findIn(reg().matrices, self); }

// Describes the cells and labels of a matrix object. The arrays are not copied, so the caller must
// keep them until the matrix has been produced. Repeated calls add to the same description until
// opMatrixBind; after that it is closed until the matrix is produced.
int32_t opMatrix(void* self, HkOutAttr* attrs, int32_t n) {
  OutMatrix* m = matrixOf(self);
  if (m == nullptr || m->bound) return HK_ERR_BAD_ARGUMENT;
  bool present = false;
  for (int32_t i = 0; i < n; ++i) {
    const HkOutAttr& a = attrs[i];
    auto k = static_cast<int32_t>(hkOutAttrInt(a));
    switch (a.id) {
      case HK_OA_MATDATA:
        m->numeric = true;
        m->numbers = static_cast<const double*>(a.v.ptr);
        // Numeric cells are doubles of 8 bytes; for character cells the length comes with
        // HK_OA_CHARLEN.
        m->elemLen = 8;
        break;
      case HK_OA_CHARDATA:
        m->numeric = false;
        m->chars = static_cast<const char*>(a.v.ptr);
        break;
      case HK_OA_CHARLEN: m->elemLen = k; break;
      case HK_OA_MATROWS: m->rows = k; break;
      case HK_OA_MATCOLS: m->cols = k; break;
      case HK_OA_ROWLABELS: m->rowLabels = static_cast<const char*>(a.v.ptr); break;
      case HK_OA_ROWLABELCOUNT: m->rowLabelCount = k; break;
      case HK_OA_ROWLABELLEN: m->rowLabelLen = k; break;
      // Only the presence of the generator text matters here; the text itself is not stored.
      case HK_OA_ROWGEN: m->rowGenerated = a.v.ptr != nullptr; break;
      case HK_OA_COLLABELS: m->colLabels = static_cast<const char*>(a.v.ptr); break;
      case HK_OA_COLLABELCOUNT: m->colLabelCount = k; break;
      case HK_OA_COLLABELLEN: m->colLabelLen = k; break;
      case HK_OA_COLGEN: m->colGenerated = a.v.ptr != nullptr; break;
      case HK_OA_STORAGE: (void)hkOutAttrText(a, &present); break;
      default: break;
    }
  }
  if (m->rows < 0 || m->cols < 0 || m->elemLen < 0) return HK_ERR_BAD_ARGUMENT;
  // The address that must be present depends on the kind of cells, and an empty matrix needs none.
  if (m->rows > 0 && m->cols > 0 && (m->numeric ? m->numbers == nullptr : m->chars == nullptr)) {
    return HK_ERR_BAD_ARGUMENT;
  }
  // A count without labels is set to 0, so that count and address agree for the renderer.
  if (m->rowLabels == nullptr) m->rowLabelCount = 0;
  if (m->colLabels == nullptr) m->colLabelCount = 0;
  m->described = true;
  return HK_OK;
}

// Second step of a matrix: it needs a description from opMatrix and prepares one rendering by
// produceNow. The attributes are stored before the template is checked, so a refused bind keeps
// the new values but leaves the matrix unbound.
int32_t opMatrixBind(void* self, HkOutAttr* attrs, int32_t n) {
  OutMatrix* m = matrixOf(self);
  if (m == nullptr || !m->described || m->bound) return HK_ERR_BAD_ARGUMENT;
  bool present = false;
  for (int32_t i = 0; i < n; ++i) {
    const HkOutAttr& a = attrs[i];
    switch (a.id) {
      case HK_OA_TEMPLATE: m->tmpl = hkOutAttrText(a, &present); break;
      case HK_OA_NAME: m->name = hkOutAttrText(a, &present); break;
      case HK_OA_LABELTEXT: m->labelText = hkOutAttrText(a, &m->hasLabelText); break;
      case HK_OA_MATWIDTH: m->width = static_cast<int32_t>(hkOutAttrInt(a)); break;
      case HK_OA_SPACING: m->spacing = static_cast<int32_t>(hkOutAttrInt(a)); break;
      case HK_OA_FUZZ: m->fuzz = hkOutAttrDouble(a); break;
      case HK_OA_FORMAT: m->formatText = hkOutAttrText(a, &present); break;
      default: break;
    }
  }
  if (hkOutTemplateLayout(m->tmpl) != HK_LAYOUT_MATRIX) return HK_ERR_NOT_FOUND;
  HkOutDynamics dyn = hkOutDynamicsOf(attrs, n);
  m->skip = static_cast<int32_t>(dyn.number("ts", 0));
  m->bound = true;
  return HK_OK;
}

int32_t produceNow(void* self, HkOutAttr*, int32_t) {
  OutMatrix* m = matrixOf(self);
  if (m == nullptr || !m->bound) return HK_ERR_BAD_ARGUMENT;
  hkOutRenderMatrix(*m);
  // One bind allows one rendering. The description remains, so binding again is enough to print
  // the same arrays with their new contents, and opMatrix is open again as well.
  m->bound = false;
  return HK_OK;
}

int32_t produceMatrix(void* object, int32_t what) {
  // Reached through the header of the matrix and not through method(), so it keeps its own call
  // record and turns exhausted memory into a code itself. The record uses operation 0, printed as
  // "produce".
  if (what != HK_OUT_PRODUCE) return HK_ERR_BAD_ARGUMENT;
  try {
    int64_t at = captureBegin(object, 0, nullptr, 0);
    int32_t rc = produceNow(object, nullptr, 0);
    captureEnd(at, nullptr, 0, rc);
    return rc;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

uint64_t releaseOutput(void* object, void*, void*, uint64_t, uint64_t) {
  Registry& r = reg();
  auto drop = [&](auto& v) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it->get() == object) {
        v.erase(it);
        return true;
      }
    }
    return false;
  };
  // Tables that show this object lose their pointer before it is freed. For an object that is not
  // data the loop changes nothing.
  for (auto& t : r.tables) {
    if (t->data == object) t->data = nullptr;
  }
  // An object stands in one list only, so the search ends at the first hit. The address is only
  // compared, and an unknown one gives HK_NO_INTERFACE.
  if (drop(r.tables) || drop(r.matrices) || drop(r.data) || drop(r.factoids)) return HK_OK;
  return HK_NO_INTERFACE;
}

// ---- text and print services ---------------------------------------------

HkObject* svcTextFormat(const char* format, int64_t formatLength, const HkArg* args, int32_t nargs) {
  if (format == nullptr) return nullptr;
  try {
    // A negative length means that the format ends with a NUL. A counted format need not have one,
    // so the copy supplies the terminator that c_str promises.
    std::string f = formatLength < 0 ? std::string(format)
                                     : std::string(format, static_cast<size_t>(formatLength));
    std::string text;
    hkFormat(text, f.c_str(), args, nargs);
    return hkTextFromLitImpl(text.data(), static_cast<int64_t>(text.size()));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The text of a catalogue message without its line kind.
HkObject* svcTextFromMsgArg(int32_t group, int32_t number, const HkArg* args, int32_t nargs) {
  // No arguments with a null pointer is a valid call, and svcTextFromMsg below depends on it.
  if (nargs < 0 || (nargs > 0 && args == nullptr)) return nullptr;
  try {
    HkLineKind kind = HK_LK_PLAIN;
    std::string text = hkMessageRender(group, number, args, nargs, &kind);
    return hkTextFromLitImpl(text.data(), static_cast<int64_t>(text.size()));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

HkObject* svcTextFromMsg(int32_t group, int32_t number) { return svcTextFromMsgArg(group, number, nullptr, 0); }

// The number is ignored: callers share one root, whose address stays the same for the whole
// process. Its content changes through hkTextRootCurrentSet and is cleared by hkOutputReset.
const HkTextRoot* svcTextObjRoot(int32_t) { return &reg().root; }

// The value is both returned and stored, and out may be null. An item not listed here gives 0,
// which cannot be told apart from a real 0.
int64_t svcPrintGet(void*, int32_t item, int64_t* out) {
  int64_t v = 0;
  if (item == HK_PRINT_LINESIZE) v = hkPrintLine().settings.lineSize;
  if (item == HK_PRINT_PAGE_ADVANCE) v = 1;
  if (out != nullptr) *out = v;
  return v;
}

}  // namespace

// Holds the release that output objects share. The tables for data, matrices and factoids are
// built on this one, so none of them repeats the entry.
const HkMethodTable* hkOutObjectMethods() {
  static const HkMethodTableDef t({{HK_M_RELEASE, &releaseOutput}}, nullptr);
  return t.table();
}

const HkMethodTable* hkOutDataMethods() {
  static const HkMethodTableDef t({{HK_OUT_COLUMN, &method<HK_OUT_COLUMN, opColumn>},
                                   {HK_OUT_COLUMNS_END, &method<HK_OUT_COLUMNS_END, opColumnsEnd>},
                                   {HK_OUT_ROWS, &method<HK_OUT_ROWS, opRows>},
                                   {HK_OUT_ROWS_END, &method<HK_OUT_ROWS_END, opRowsEnd>},
                                   {HK_OUT_DYNAMIC, &method<HK_OUT_DYNAMIC, opDynamic>},
                                   {HK_OUT_COLDYNAMIC, &method<HK_OUT_COLDYNAMIC, opColumnDynamic>}},
                                  hkOutObjectMethods());
  return t.table();
}

const HkMethodTable* hkOutMatrixMethods() {
  static const HkMethodTableDef t({{HK_OUT_MATRIX, &method<HK_OUT_MATRIX, opMatrix>},
                                   {HK_OUT_MATRIX_BIND, &method<HK_OUT_MATRIX_BIND, opMatrixBind>}},
                                  hkOutObjectMethods());
  return t.table();
}

// The operation that ends the rows of a data object ends the entries of a factoid here, and unlike
// there it also prints.
const HkMethodTable* hkOutFactoidMethods() {
  static const HkMethodTableDef t({{HK_OUT_FACT, &method<HK_OUT_FACT, opFact>},
                                   {HK_OUT_ROWS_END, &method<HK_OUT_ROWS_END, opFactoidEnd>}},
                                  hkOutObjectMethods());
  return t.table();
}

const HkMethodTable* hkOutManagerMethods() {
  static const HkMethodTableDef t({{HK_OUT_BEGIN, &method<HK_OUT_BEGIN, opNothing>},
                                   {HK_OUT_FINISH, &method<HK_OUT_FINISH, opNothing>},
                                   {HK_OUT_CLOSE, &method<HK_OUT_CLOSE, opClose>},
                                   {HK_OUT_END, &method<HK_OUT_END, opClose>},
                                   {HK_OUT_PAGE, &method<HK_OUT_PAGE, opPage>},
                                   {HK_OUT_CREATE, &method<HK_OUT_CREATE, opCreate>},
                                   {HK_OUT_BIND, &method<HK_OUT_BIND, opBind>},
                                   {HK_OUT_DELIVER, &method<HK_OUT_DELIVER, opDeliver>},
                                   {HK_OUT_LINE, &method<HK_OUT_LINE, opLine>},
                                   {HK_OUT_WHOLE_MATRIX, &method<HK_OUT_WHOLE_MATRIX, opWholeMatrix>}},
                                  hkObjectTable());
  return t.table();
}

void hkOutputInstall() {
  hkSlotSet<HkTextFormatFn>(HK_TEXT_OBJ, HK_SLOT_TEXT_FORMAT, &svcTextFormat);
  hkSlotSet<HkTextObjRootFn>(HK_TEXT_OBJ, HK_SLOT_TEXT_OBJ_ROOT, &svcTextObjRoot);
  hkSlotSet<HkTextFromMsgFn>(HK_TEXT_OBJ, HK_SLOT_TEXT_FROM_MSG, &svcTextFromMsg);
  hkSlotSet<HkTextFromMsgArgFn>(HK_TEXT_OBJ, HK_SLOT_TEXT_FROM_ARG, &svcTextFromMsgArg);
  hkSlotSet<HkPrintGetFn>(HK_SUPERVISOR, HK_SLOT_PRINT_GET, &svcPrintGet);
}

// Frees the objects of all managers and starts the tags from 1 again. Recorded calls and the
// capturing state are left alone, so a capture can outlast a reset.
void hkOutputReset() {
  Registry& r = reg();
  freeObjects();
  r.dataCount = r.matrixCount = r.tableCount = r.factoidCount = 0;
  r.logSetting = false;
  r.root.current = nullptr;
}

int32_t hkOutObjectsLive() {
  Registry& r = reg();
  return static_cast<int32_t>(r.data.size() + r.matrices.size() + r.tables.size() + r.factoids.size());
}

// Starts with an empty record and fresh tag numbers, so the same sequence of calls gives the same
// text each time. Objects that are still alive keep their old tags.
void hkOutCaptureStart() {
  Registry& r = reg();
  r.calls.clear();
  r.capturing = true;
  r.dataCount = r.matrixCount = r.tableCount = r.factoidCount = 0;
}

std::vector<HkOutCallRecord> hkOutCaptureStop() {
  Registry& r = reg();
  r.capturing = false;
  std::vector<HkOutCallRecord> v;
  // The swap hands over the records without copying them and leaves the registry's list empty.
  v.swap(r.calls);
  return v;
}

// This refers to the live list: the next recorded call can change it, so a caller that needs a
// fixed state has to copy it.
const std::vector<HkOutCallRecord>& hkOutCaptured() { return reg().calls; }

// Writes a call as object, operation, attributes and, unless it is 0, the return code. Setting a
// label on the first data object reads: data1 set (296 "Means").
std::string hkOutCallText(const HkOutCallRecord& call) {
  std::string op = call.op == 0            ? std::string("produce")
                   : call.op == kSetAttrOp ? std::string("set")
                   : call.op == kReleaseOp ? std::string("release")
                                           : std::to_string(call.op);
  std::string t = call.object + " " + op;
  for (const HkOutAttrRecord& a : call.attrs) {
    t += " (" + std::to_string(a.id) + " " + a.value + ")";
  }
  if (call.rc != 0) t += " -> " + std::to_string(call.rc);
  return t;
}

void hkTextRootCurrentSet(void* current) { reg().root.current = current; }
