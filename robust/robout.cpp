// The robust calls' output through their output manager.
#include "robust/robout.h"

#include <cstring>
#include <initializer_list>

#include "host/hkobject.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"

namespace {

// The same group number that the estimator uses for its messages; the manager receives it as its
// data group.
constexpr int32_t kMsgGroup = 549;

HkOutAttr lit(uint16_t id, const char* text) { return hkOutString(id, text, std::strlen(text)); }

// A null object yields an error code instead of a call. The writers can therefore run on after a
// failed creation, producing nothing but still releasing their texts.
int32_t call(void* object, uint32_t op, HkOutAttr* attrs, int32_t n) {
  return object != nullptr ? hkOutCall(object, op, attrs, n) : HK_ERR_BAD_ARGUMENT;
}

void release(HkObject* text) { hkObjectRelease(text); }

// "Fond.NLP." and the name as a text object.
HkObject* templatePath(const char* name) {
  // 12 is the length of the format text itself; the name follows as a length and pointer pair for
  // the starred field.
  return hkTextFormat("Fond.NLP.%*s", 12, static_cast<int32_t>(std::strlen(name)), name);
}

// The shared body of both matrix writers. It builds the texts, gathers the attributes in order,
// makes a single whole-matrix call and then releases the texts.
void matrixCall(void* manager, const char* name, int32_t rows, int32_t cols, const RobLabel* rowLabels,
                const RobLabel* colLabels, const char* fixedLabels, int32_t labelWidth, const double* data,
                int32_t titleMsg, int32_t labelMsg) {
  HkObject* path = templatePath(name);
  HkObject* nameText = hkTextFromLit(name, static_cast<int64_t>(std::strlen(name)));
  HkObject* label = hkTextFromMsg(0, labelMsg);
  HkObject* title = titleMsg != 0 ? hkTextFromMsg(0, titleMsg) : nullptr;
  // Zero rows mean a packed lower triangle, but only with a label list. The matrix is then square,
  // so cols also serves as the row count: rows 0 and cols 3 are sent as 3 by 3.
  const bool packed = fixedLabels == nullptr && rows == 0;
  // At most 14 entries are used, with fixed-width labels; raise the size if attributes are added
  // beyond 18.
  HkOutAttr a[18];
  int32_t k = 0;
  a[k++] = hkOutText(HK_OA_TEMPLATE, path);
  a[k++] = hkOutText(HK_OA_NAME, nameText);
  a[k++] = hkOutText(HK_OA_LABEL, label);
  a[k++] = hkOutText(HK_OA_LABELTEXT, title);
  a[k++] = hkOutPtr(HK_OA_MATDATA, HK_OK_DOUBLES, data);
  a[k++] = hkOutI32(HK_OA_MATROWS, packed ? cols : rows);
  a[k++] = hkOutI32(HK_OA_MATCOLS, cols);
  a[k++] = hkOutPtr(HK_OA_ROWLABELLIST, HK_OK_LABELS, rowLabels);
  // Column labels come either as a list of label records or as one character block. The block has
  // no lengths of its own, so the field width must go with it.
  if (fixedLabels == nullptr) {
    a[k++] = hkOutPtr(HK_OA_COLLABELLIST, HK_OK_LABELS, colLabels);
  } else {
    a[k++] = hkOutPtr(HK_OA_COLLABELS, HK_OK_CHARS, fixedLabels);
    a[k++] = hkOutI32(HK_OA_COLLABELLEN, labelWidth);
    a[k++] = hkOutI32(HK_OA_LABELWIDTH, labelWidth);
  }
  a[k++] = lit(HK_OA_STORAGE, packed ? "sb" : "rb");
  a[k++] = hkOutI32(HK_OA_SKIPLINES, 1);
  a[k++] = hkOutI32(HK_OA_INDENT, 1);
  call(manager, HK_OUT_WHOLE_MATRIX, a, k);
  // The attributes refer to these texts, so they are released only once the call has returned.
  for (HkObject* t : {path, nameText, label, title}) release(t);
}

}  // namespace

int32_t zrobmanageropen(void** manager) {
  *manager = nullptr;
  // The root is looked up first, so a host without one gets a status report and RC_NOOUTPUT, and
  // *manager stays null.
  HkObject* root = hkObjRootGet();
  if (root == nullptr) {
    hkStatusReport(0, HK_ERR_NOT_AVAILABLE);
    return RC_NOOUTPUT;
  }
  HkOutAttr a[4] = {lit(HK_OA_TDS, "tds"), lit(HK_OA_CLASS, "manager"), hkOutObjectOut(HK_OA_OUT),
                    hkOutI32(HK_OA_DATAGROUP, kMsgGroup)};
  int32_t rc = hkOutCall(root, HK_OUT_CREATE, a, 4);
  // The third attribute is the output slot for the new object. A negative code and a null object
  // both count as refusal; the code is passed on where there is one.
  if (rc < 0 || a[2].v.object == nullptr) hkAbort(rc < 0 ? rc : HK_ERR_NOT_AVAILABLE, 0);
  *manager = a[2].v.object;
  return RC_OK;
}

void zrobmanagerend(void** manager) {
  // A null manager returns at once, so calling this after a failed open, or twice, does nothing.
  if (*manager == nullptr) return;
  HkOutAttr flag = hkOutFlag(HK_OA_PAGEFLAG, 0);
  // Output is closed before the object is released. A failed close is reported but does not
  // prevent the release, so the manager is still let go.
  int32_t rc = hkOutCall(*manager, HK_OUT_CLOSE, &flag, 1);
  if (rc < 0) hkStatusReport(0, rc);
  // The manager is the call's own: it goes with the call.
  rc = static_cast<int32_t>(zattrcall(*manager, nullptr, HK_M_RELEASE, 0, 0));
  if (rc < 0) hkStatusReport(0, rc);
  *manager = nullptr;
}

void zrobline(void* manager, HkObject* text, int32_t layout, char align) {
  HkOutAttr a[4];
  int32_t k = 0;
  a[k++] = hkOutText(HK_OA_LINETEXT, text);
  // The layout is a set of bits, so ROB_LINE_BOTH (3) adds both attributes and ROB_LINE_PLAIN
  // neither; k counts what was really added.
  if (layout & ROB_LINE_SKIP) a[k++] = hkOutI32(HK_OA_SKIPLINES, 1);
  if (layout & ROB_LINE_INDENT) a[k++] = hkOutI32(HK_OA_INDENT, 1);
  a[k++] = hkOutByte(HK_OA_ALIGN, static_cast<uint8_t>(align));
  call(manager, HK_OUT_LINE, a, k);
  release(text);
}

// Compares logarithms because the value itself may already have overflowed or vanished. 720 and
// -720 both bring the note, 700 does not; the upper limit itself counts as outside, the lower one
// as inside.
void zrobrangenote(const char* what, double logValue) {
  // ln of the largest and of the smallest normal double.
  if (logValue >= 709.782712893384 || logValue < -708.3964185322641) hkMessage(179, 756, what, logValue);
}

void zrobtmplname(void* manager, const char* name, int32_t rows, int32_t cols, const RobLabel* rowLabels,
                  const RobLabel* colLabels, const double* data, int32_t titleMsg, int32_t labelMsg) {
  matrixCall(manager, name, rows, cols, rowLabels, colLabels, nullptr, 0, data, titleMsg, labelMsg);
}

void zrobtmplfixed(void* manager, const char* name, int32_t rows, int32_t cols, const RobLabel* rowLabels,
                   const char* colLabels, int32_t labelWidth, const double* data, int32_t titleMsg,
                   int32_t labelMsg) {
  matrixCall(manager, name, rows, cols, rowLabels, nullptr, colLabels, labelWidth, data, titleMsg, labelMsg);
}

HkOutTextCell zrobtextcell(const char* text, uint64_t length) { return HkOutTextCell{0, length, text}; }

RobTable::RobTable(void* manager, const char* name, HkObject* label, HkObject* title) : manager_(manager) {
  // Copies at most 31 characters. The array starts zeroed, so the name stays terminated, and bind
  // later needs it for the template path.
  std::strncpy(name_, name, sizeof name_ - 1);
  HkOutAttr a[6] = {lit(HK_OA_TDS, "tds"),     lit(HK_OA_CLASS, "data"), hkOutObjectOut(HK_OA_OUT),
                    hkOutI32(HK_OA_SPAN, -1), lit(HK_OA_NAME, name_),   hkOutText(HK_OA_LABEL, label)};
  // If creation fails, table_ stays null and the later column, row and end calls fall through
  // without effect.
  if (call(manager_, HK_OUT_CREATE, a, 6) >= 0) table_ = a[2].v.object;
  release(label);
  if (title != nullptr) {
    HkOutAttr t[2] = {lit(HK_OA_DYNNAME, "TitleText"), hkOutText(HK_OA_DYNVALUE, title)};
    call(table_, HK_OUT_DYNAMIC, t, 2);
    release(title);
  }
}

// Hands over the cell's address, not its value. The cell must therefore outlive the rows, and the
// caller fills it before each row().
void RobTable::intColumn(const char* name, const int32_t* cell, int32_t width, int32_t kind) {
  HkOutAttr a[4] = {hkOutI32(HK_OA_TYPE, kind), lit(HK_OA_NAME, name), hkOutI32(HK_OA_WIDTH, width),
                    hkOutPtr(HK_OA_DATA, HK_OK_ADDRESS, cell)};
  call(table_, HK_OUT_COLUMN, a, 4);
}

void RobTable::doubleColumn(const char* name, const double* cell) {
  HkOutAttr a[3] = {hkOutI32(HK_OA_TYPE, 5), lit(HK_OA_NAME, name), hkOutPtr(HK_OA_DATA, HK_OK_ADDRESS, cell)};
  call(table_, HK_OUT_COLUMN, a, 3);
}

void RobTable::textColumn(const char* name, const HkOutTextCell* cell, int32_t width) {
  HkOutAttr a[4] = {hkOutI32(HK_OA_TYPE, 20), lit(HK_OA_NAME, name), hkOutI32(HK_OA_ELEMWIDTH, width),
                    hkOutPtr(HK_OA_DATA, HK_OK_ADDRESS, cell)};
  call(table_, HK_OUT_COLUMN, a, 4);
}

// Call after the last column and before the first row; finish needs the instance stored here.
void RobTable::bind() {
  call(table_, HK_OUT_COLUMNS_END, nullptr, 0);
  HkObject* path = templatePath(name_);
  // The slot attribute appears twice: the first entry receives the bound instance, the second
  // passes in the table.
  HkOutAttr a[3] = {hkOutObjectOut(HK_OA_SLOT), hkOutPtr(HK_OA_SLOT, HK_OK_OBJECT, table_),
                    hkOutText(HK_OA_TEMPLATE, path)};
  if (table_ != nullptr && call(manager_, HK_OUT_BIND, a, 3) >= 0) instance_ = a[0].v.object;
  release(path);
}

void RobTable::row() { call(table_, HK_OUT_ROWS, nullptr, 0); }

// The last-rows attribute is sent only when last is true. Delivery goes through the manager and is
// skipped when bind obtained no instance.
void RobTable::finish(bool last) {
  HkOutAttr a = hkOutI32(HK_OA_ROWSLAST, 1);
  call(table_, HK_OUT_ROWS_END, last ? &a : nullptr, last ? 1 : 0);
  HkOutAttr d = hkOutPtr(HK_OA_SLOT, HK_OK_OBJECT, instance_);
  if (instance_ != nullptr) call(manager_, HK_OUT_DELIVER, &d, 1);
}
