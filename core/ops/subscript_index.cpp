/*
 * Turns subscript operands into selections of 0-based positions, checked against the size n of the
 * dimension. Whole dimensions and ranges are kept as a few numbers, while numeric and name indices
 * fill a list obtained from reserve. Kind and count of a list are set only after every position
 * has passed, so a selection is usable only after RC_OK.
 */
#include "core/ops/subscript_index.h"

#include "core/ops/colnamefind.h"
#include "core/step/memory.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/zconvert.h"

namespace {

constexpr int64_t kIndexLimit = 2147483647;
// Lifts an endpoint just short of a whole number: 2.999995 is taken as 3.
constexpr double kEndpointAllowance = 0.00001;

int64_t elements(const ValueDesc* v) { return static_cast<int64_t>(v->rows) * v->cols; }

// A range endpoint as a 1-based position; 0 for one that is not usable.
int64_t endpoint(const ValueDesc* v) {
  // The 0 returned here lies below the first position, so qorselrange rejects it through its
  // ordinary bounds check.
  if (v == nullptr || v->type != VT_NUMERIC || v->rows != 1 || v->cols != 1 || v->data == nullptr) return 0;
  int64_t p = 0;
  if (!zdtoi64(static_cast<const double*>(v->data)[0] + kEndpointAllowance, &p)) return 0;
  return p;
}

}  // namespace

IndexSel::~IndexSel() { qortmpfree(&block_); }

// The list points either into this object or at the block that the destructor releases, so it is
// valid only as long as the selection.
int64_t* IndexSel::reserve(int64_t n) {
  if (n <= INDEXSEL_LOCAL) {
    list = local_;
  } else {
    list = static_cast<int64_t*>(qortmpget(&block_, n * static_cast<int64_t>(sizeof(int64_t))));
  }
  return list;
}

void qorselall(IndexSel& s, int64_t n) {
  s.kind = IndexSel::ALL;
  s.count = n;
}

int32_t qorselrange(IndexSel& s, const ValueDesc* first, const ValueDesc* last, int64_t n) {
  int64_t i = endpoint(first);
  int64_t j = endpoint(last);
  if (i < 1 || i > n || j < 1 || j > n) return RC_BADINDEX;
  s.kind = IndexSel::RANGE;
  s.first = i - 1;
  s.step = j >= i ? 1 : -1;
  // Both endpoints count. 5:2 gives first 4, step -1 and count 4, that is positions 4, 3, 2, 1.
  s.count = j >= i ? j - i + 1 : i - j + 1;
  return RC_OK;
}

int32_t qorselnumeric(IndexSel& s, const ValueDesc* index, int64_t n, double allowance) {
  int64_t count = elements(index);
  if (count > kIndexLimit) return RC_TOOLARGE;
  const auto* v = static_cast<const double*>(index->data);
  int64_t* out = s.reserve(count);
  if (out == nullptr) return RC_NOMEM;
  // One pass converts and checks; a failure discards the list.
  for (int64_t k = 0; k < count; ++k) {
    int64_t p = 0;
    // The lower bound is tested before the allowance is added, so 0.999999 is refused whatever the
    // allowance. With allowance 0, 2.9 truncates to 2 and selects position 1.
    if (zismissing(v[k]) || v[k] < 1.0 || !zdtoi64(v[k] + allowance, &p) || p > n) return RC_BADINDEX;
    out[k] = p - 1;
  }
  s.kind = IndexSel::LIST;
  s.count = count;
  return RC_OK;
}

int32_t qorselnames(IndexSel& s, const ValueDesc* index, const ValueDesc* nameMatrix, int64_t n) {
  int64_t count = elements(index);
  if (count > kIndexLimit) return RC_TOOLARGE;
  int64_t* out = s.reserve(count);
  if (out == nullptr) return RC_NOMEM;
  int32_t rc = qorcolnamefind(out, index, nameMatrix);
  // Reported with the same status as any other bad index; other failures pass through unchanged.
  if (rc == RC_BADVALUE) return RC_BADINDEX;
  if (rc != RC_OK) return rc;
  // A name matrix may hold more names than the dimension has positions.
  for (int64_t k = 0; k < count; ++k) {
    if (out[k] >= n) return RC_BADINDEX;
  }
  s.kind = IndexSel::LIST;
  s.count = count;
  return RC_OK;
}

bool qorslotismarker(const OperandSlot& slot) {
  // The first byte is compared unsigned, so a value above 127 does not count as negative. Only the
  // '$' after it is checked, not the text that follows.
  return slot.name != nullptr && static_cast<uint8_t>(slot.name[0]) >= 1 && slot.name[1] == '$';
}

bool qorslotomitted(const OperandSlot& slot) { return slot.name == nullptr; }
