// The indices of subscripts, in the working form that extraction and
// assignment share: every position of a dimension, a list of positions,
// or a range, all 0-based.
#pragma once

#include <cstdint>

struct OperandSlot;
struct ValueDesc;

// Positions a list keeps in the selection itself before it needs work memory.
constexpr int32_t INDEXSEL_LOCAL = 512;

struct IndexSel {
  enum Kind : uint8_t { ALL, LIST, RANGE };
  Kind kind = ALL;
  int64_t count = 0;   // positions selected
  int64_t first = 0;   // RANGE: the first position
  int64_t step = 1;    // RANGE: +1 ascending, -1 descending
  int64_t* list = nullptr;

  IndexSel() = default;
  IndexSel(const IndexSel&) = delete;
  IndexSel& operator=(const IndexSel&) = delete;
  ~IndexSel();

  int64_t at(int64_t k) const { return kind == LIST ? list[k] : kind == RANGE ? first + k * step : k; }
  // True when the positions are first, first + 1, ... (ALL or an ascending range).
  bool contiguous() const { return kind == ALL || (kind == RANGE && step == 1); }
  int64_t start() const { return kind == RANGE ? first : 0; }

  // Room for n positions of a list; null when the work heap refuses it.
  int64_t* reserve(int64_t n);

 private:
  void* block_ = nullptr;
  int64_t local_[INDEXSEL_LOCAL];
};

// Every position 0 .. n - 1.
void qorselall(IndexSel& s, int64_t n);

// The range first:last of two 1 x 1 endpoints: each is its value plus
// 0.00001, truncated; an endpoint that is not 1 x 1 counts as 0. Both must
// lie in 1 .. n, else RC_BADINDEX.
int32_t qorselrange(IndexSel& s, const ValueDesc* first, const ValueDesc* last, int64_t n);

// A numeric index: every element finite and at least 1.0, selecting
// position trunc(element + allowance) - 1, which must lie below n
// (RC_BADINDEX). RC_TOOLARGE for an index of more than 2147483647
// elements, RC_NOMEM when its list cannot be had.
int32_t qorselnumeric(IndexSel& s, const ValueDesc* index, int64_t n, double allowance);

// A character index of names looked up in nameMatrix; a name that is not
// there, or names a position at or beyond n, gives RC_BADINDEX.
int32_t qorselnames(IndexSel& s, const ValueDesc* index, const ValueDesc* nameMatrix, int64_t n);

// True when an operand slot is a reduction marker ("$SUB" and its code).
bool qorslotismarker(const OperandSlot& slot);
// True when an operand slot is an omitted position (a slot without a name).
bool qorslotomitted(const OperandSlot& slot);
