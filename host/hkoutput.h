// Output delivery: the attribute record of output operations, the
// operation ids, the output objects' produce entry, and the text and
// print-line services that tables use.
//
// An output operation is called by id through zattrcall (host/hkobject.h)
// on the output manager (the core's attrObject) or on an object it made,
// with arg1 = the attribute count and arg2 = the attribute array. It
// returns a host code: 0 done, above 0 a warning, below 0 failed
// (HK_NO_INTERFACE when the object has no such operation).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/hkarg.h"
#include "host/hkcall.h"
#include "host/hkobject.h"

// An attribute: id, value kind and value.
struct HkOutAttr {
  uint16_t id;
  uint8_t kind;
  uint8_t pad3[5];
  union {
    uint8_t byte;      // kind 1
    int32_t i32;       // kinds 3 and 4
    double f64;        // kind 5
    const void* ptr;   // kinds 6, 7, 11, 17; kind 12 in; kind 66 (null: none)
    void* object;      // kind 12 out: null on the call, the new object after it
    struct {
      int32_t low;
      int32_t flag;    // kind 13 keeps its value here, at offset 12
    } f;
  } v;
  uint64_t length;     // kind 20: the string's length
  const char* text;    // kind 20: its characters
};
static_assert(sizeof(HkOutAttr) == 32);
static_assert(offsetof(HkOutAttr, id) == 0);
static_assert(offsetof(HkOutAttr, kind) == 2);
static_assert(offsetof(HkOutAttr, v) == 8);
static_assert(offsetof(HkOutAttr, v.f.flag) == 12);
static_assert(offsetof(HkOutAttr, length) == 16);
static_assert(offsetof(HkOutAttr, text) == 24);

// Value kinds.
enum HkOutKind : uint8_t {
  HK_OK_BYTE = 1,
  HK_OK_I32 = 3,
  HK_OK_I32B = 4,
  HK_OK_F64 = 5,
  HK_OK_CHARS = 6,      // characters; their length is another attribute, or a NUL ends them
  HK_OK_LABELS = 7,     // a list of labels
  HK_OK_DOUBLES = 11,
  HK_OK_OBJECT = 12,    // an object; null on the call: the host stores a new one
  HK_OK_FLAG = 13,
  HK_OK_ADDRESS = 17,   // an address, or the address of an array of addresses
  HK_OK_STRING = 20,
  HK_OK_TEXTOBJ = 66,
};

// Operations.
enum HkOutOp : uint32_t {
  HK_OUT_CREATE = 147,        // manager: a data ("data") or matrix ("matrix") object
  HK_OUT_COLUMNS_END = 298,   // data object: the columns are complete
  HK_OUT_ROWS_END = 299,      // data object: produce the rows
  HK_OUT_ROWS = 329,          // data object: (354) the row count; without it one row of cells
  HK_OUT_COLUMN = 338,        // data object: add a column
  HK_OUT_MATRIX_BIND = 388,   // matrix object (or manager: a whole matrix at once)
  HK_OUT_BIND = 422,          // manager: bind a data object to a template
  HK_OUT_DELIVER = 428,       // manager: finish a bound table
  HK_OUT_PAGE = 435,          // manager: new page; with (445) the LOG setting
  HK_OUT_CLOSE = 438,         // manager: close the table; (435, flag) 0
  HK_OUT_BEGIN = 446,         // manager: begin a statement's output: (138) procedure, (296) label
  HK_OUT_END = 447,           // manager: end a statement's output
  HK_OUT_FINISH = 448,        // manager: the statement's output is complete
  HK_OUT_MATRIX = 462,        // matrix object: describe the matrix
  HK_OUT_DYNAMIC = 316,       // data object: table-level dynamics
  HK_OUT_COLDYNAMIC = 346,    // data object: (347) column position from 1, then dynamics
  HK_OUT_FACT = 164,          // factoid: one entry (296) label, (287) value, (272) width, (270) decimals
  HK_OUT_LINE = 358,          // manager: a line of text (577), (280) blank lines before, (371) indent, (273) 'c'/'l'
  HK_OUT_WHOLE_MATRIX = 388,  // manager: a whole matrix at once (the matrix object's 388 binds it)
};

// Attribute ids the operations read.
enum HkOutId : uint16_t {
  HK_OA_SLOT = 0,
  HK_OA_TYPE = 103,          // 5 numeric, 6 character, 66 text objects
  HK_OA_STORAGE = 105,       // "rb", "r"
  HK_OA_STRIDE = 133,
  HK_OA_NAME = 138,
  HK_OA_TDS = 143,
  HK_OA_OUT = 144,
  HK_OA_CLASS = 146,         // "data", "matrix", "manager"
  HK_OA_SPAN = 148,
  HK_OA_FORMCASE = 256,
  HK_OA_LABELTEXT = 267,
  HK_OA_FORMAT = 269,
  HK_OA_DECIMALS = 270,
  HK_OA_WIDTH = 272,
  HK_OA_MATWIDTH = 278,
  HK_OA_FUZZ = 282,
  HK_OA_DATA = 285,
  HK_OA_DYNVALUE = 287,
  HK_OA_ELEMWIDTH = 289,
  HK_OA_LABEL = 296,
  HK_OA_DYNNAME = 311,
  HK_OA_TEMPLATE = 339,
  HK_OA_COLFORMAT = 340,
  HK_OA_POINTERS = 343,
  HK_OA_COUNT = 345,
  HK_OA_COLPOS = 347,
  HK_OA_ROWCOUNT = 354,
  HK_OA_DATAOBJ = 504,
  HK_OA_MATDATA = 389,
  HK_OA_MATROWS = 390,
  HK_OA_MATCOLS = 391,
  HK_OA_NOFOLD = 396,
  HK_OA_COLLABELS = 399,
  HK_OA_COLLABELLEN = 400,
  HK_OA_ROWLABELS = 409,
  HK_OA_ROWLABELLEN = 410,
  HK_OA_COLGEN = 417,        // "COL%d" or none
  HK_OA_ROWGEN = 418,        // "ROW%d" or none
  HK_OA_PRESPACE = 419,
  HK_OA_SPACING = 420,
  HK_OA_PAGEFLAG = 435,
  HK_OA_LOG = 445,
  HK_OA_CHARDATA = 465,
  HK_OA_CHARLEN = 466,
  HK_OA_COLLABELCOUNT = 467,
  HK_OA_ROWLABELCOUNT = 469,
  // Of lines, factoids and whole matrices on the manager.
  HK_OA_ALIGN = 273,          // 'c' centred, 'l' left
  HK_OA_SKIPLINES = 280,      // blank lines before
  HK_OA_ROWSLAST = 300,       // rows end: the last rows of the table
  HK_OA_INDENT = 371,         // indent level, 1 = none
  HK_OA_FACTCOLUMN = 376,
  HK_OA_MATDECIMALS = 393,
  HK_OA_LABELWIDTH = 401,     // with 399 and 400: fixed-width column labels
  HK_OA_COLLABELLIST = 402,   // kind 7: HkOutLabel entries
  HK_OA_ROWLABELLIST = 412,
  HK_OA_LINETEXT = 577,
  HK_OA_DATAGROUP = 383,      // manager creation: the message group of its texts
};

// An entry of a label list (kind 7): its length and 32 characters.
struct HkOutLabel {
  uint16_t length;
  char text[32];
};
static_assert(sizeof(HkOutLabel) == 34);

// The cell of a text column (type 20): reserved, length, address; length 0
// is an empty text.
struct HkOutTextCell {
  uint64_t reserved;
  uint64_t length;
  const char* text;
};
static_assert(sizeof(HkOutTextCell) == 24);

// The first words of an output object: its method table, then the entry
// that produces its output; the core calls produce(object, HK_OUT_PRODUCE).
using HkOutProduceFn = int32_t(void* object, int32_t what);
// A data object's class record: its attribute setter (object, context, 1,
// 1, attribute) and its release (object, context, 4, 0, 0).
using HkOutClassFn = int32_t(void* object, void* context, int64_t a, int64_t b, HkOutAttr* attr);
struct HkOutClass {
  HkOutClassFn* setAttr;
  HkOutClassFn* release;
};
struct HkOutObject {
  const HkMethodTable* methods;
  HkOutProduceFn* produce;
  const HkOutClass* cls;  // data objects; null for the others
  void* context;          // the class's context word
};

// A data object's own attribute setter and release.
inline int32_t hkOutDataSet(void* data, HkOutAttr* attr) {
  auto* o = static_cast<HkOutObject*>(data);
  return o->cls->setAttr(data, o->context, 1, 1, attr);
}
inline int32_t hkOutDataRelease(void* data) {
  auto* o = static_cast<HkOutObject*>(data);
  return o->cls->release(data, o->context, 4, 0, nullptr);
}
constexpr int32_t HK_OUT_PRODUCE = 4;

// Calls an output operation with an attribute array.
inline int32_t hkOutCall(void* object, uint32_t op, HkOutAttr* attrs, int32_t count) {
  return static_cast<int32_t>(zattrcall(object, nullptr, op, static_cast<uint64_t>(count),
                                        hkArgWord(attrs)));
}

// Attribute builders.
inline HkOutAttr hkOutI32(uint16_t id, int32_t v) {
  HkOutAttr a{};
  a.id = id;
  a.kind = HK_OK_I32;
  a.v.i32 = v;
  return a;
}
inline HkOutAttr hkOutFlag(uint16_t id, int32_t v) {
  HkOutAttr a{};
  a.id = id;
  a.kind = HK_OK_FLAG;
  a.v.f.flag = v;
  return a;
}
inline HkOutAttr hkOutByte(uint16_t id, uint8_t v) {
  HkOutAttr a{};
  a.id = id;
  a.kind = HK_OK_BYTE;
  a.v.byte = v;
  return a;
}
inline HkOutAttr hkOutF64(uint16_t id, double v) {
  HkOutAttr a{};
  a.id = id;
  a.kind = HK_OK_F64;
  a.v.f64 = v;
  return a;
}
inline HkOutAttr hkOutPtr(uint16_t id, uint8_t kind, const void* p) {
  HkOutAttr a{};
  a.id = id;
  a.kind = kind;
  a.v.ptr = p;
  return a;
}
inline HkOutAttr hkOutString(uint16_t id, const char* text, uint64_t length) {
  HkOutAttr a{};
  a.id = id;
  a.kind = HK_OK_STRING;
  a.length = length;
  a.text = text;
  return a;
}
inline HkOutAttr hkOutText(uint16_t id, const HkObject* textObject) {
  return hkOutPtr(id, HK_OK_TEXTOBJ, textObject);
}
inline HkOutAttr hkOutObjectOut(uint16_t id) { return hkOutPtr(id, HK_OK_OBJECT, nullptr); }

// The root of the host's text objects: a current object refuses tables.
struct HkTextRoot {
  void* current;
};

constexpr int HK_SLOT_TEXT_FORMAT = 700;    // component 329
constexpr int HK_SLOT_TEXT_OBJ_ROOT = 701;  // component 329
constexpr int HK_SLOT_PRINT_GET = 702;      // component 39

// A catalogue message named in a table of a module: its texts become
// titles, labels and lines (the catalogue check reads these).
struct HkMsgRef {
  int32_t group;
  int32_t number;
};

using HkTextFromMsgFn = HkObject*(int32_t group, int32_t number);
using HkTextFromMsgArgFn = HkObject*(int32_t group, int32_t number, const HkArg* args, int32_t nargs);

// A text object holding the text of a catalogue message (without its line
// kind), its arguments substituted; null when memory ran out.
inline HkObject* hkTextFromMsg(int32_t group, int32_t number) {
  return hkCall<HkTextFromMsgFn>(HK_TEXT_OBJ, HK_SLOT_TEXT_FROM_MSG, group, number);
}
inline HkObject* hkTextFromMsgRef(HkMsgRef m) { return hkTextFromMsg(m.group, m.number); }
template <typename... A>
inline HkObject* hkTextFromMsgArg(int32_t group, int32_t number, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkTextFromMsgArgFn>(HK_TEXT_OBJ, HK_SLOT_TEXT_FROM_ARG, group, number,
                                    static_cast<const HkArg*>(pack.v), pack.count);
}

// Print settings hkPrintGet answers.
constexpr int32_t HK_PRINT_LINESIZE = 5;
constexpr int32_t HK_PRINT_PAGE_ADVANCE = 44;  // blank lines follow a new page of tables

using HkTextFormatFn = HkObject*(const char* format, int64_t formatLength, const HkArg* args,
                                 int32_t nargs);
using HkTextObjRootFn = const HkTextRoot*(int32_t zero);
using HkPrintGetFn = int64_t(void* handle, int32_t item, int64_t* out);

// A text object holding the formatted text; formatLength -1 takes the
// format up to its NUL.
template <typename... A>
inline HkObject* hkTextFormat(const char* format, int64_t formatLength, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkTextFormatFn>(HK_TEXT_OBJ, HK_SLOT_TEXT_FORMAT, format, formatLength,
                                static_cast<const HkArg*>(pack.v), pack.count);
}

inline const HkTextRoot* hkTextObjRoot(int32_t zero) {
  return hkCall<HkTextObjRootFn>(HK_TEXT_OBJ, HK_SLOT_TEXT_OBJ_ROOT, zero);
}

// A print setting of a print handle: its value, also stored in *out.
inline int64_t hkPrintGet(void* handle, int32_t item, int64_t* out) {
  return hkCall<HkPrintGetFn>(HK_SUPERVISOR, HK_SLOT_PRINT_GET, handle, item, out);
}

// Releases a host object (its method 2).
inline void hkObjectRelease(void* object) {
  if (object != nullptr) zattrcall(object, nullptr, HK_M_RELEASE, 0, 0);
}
