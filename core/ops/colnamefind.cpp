/*
 * Finds each wanted name in a matrix of known names by upper-casing a private copy of both and
 * searching the known names in order. The copies leave the operands' own text unchanged, and they
 * are released on every return path.
 */
#include "core/ops/colnamefind.h"

#include <cstring>

#include "core/step/memory.h"
#include "host/hkkernel.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "support/text/zstring.h"

namespace {

// An upper-cased copy of a character matrix's cells in the work heap.
struct FoldedCopy {
  void* block = nullptr;
  FoldedCopy() = default;
  FoldedCopy(const FoldedCopy&) = delete;
  FoldedCopy& operator=(const FoldedCopy&) = delete;
  ~FoldedCopy() { qortmpfree(&block); }
  bool make(const ValueDesc* v) {
    int64_t bytes = static_cast<int64_t>(v->rows) * v->cols * static_cast<int64_t>(v->elemLen);
    // Asks for at least one byte, so that a null return means only that memory ran out and not
    // that the matrix is empty.
    if (qortmpget(&block, bytes > 0 ? bytes : 1) == nullptr) return false;
    if (bytes > 0) {
      std::memcpy(block, v->data, static_cast<size_t>(bytes));
      hkUpcase(static_cast<char*>(block), bytes);
    }
    return true;
  }
  const char* at(int64_t k, int32_t len) const { return static_cast<const char*>(block) + k * len; }
};

int64_t elements(const ValueDesc* v) { return static_cast<int64_t>(v->rows) * v->cols; }

}  // namespace

int32_t qorcolnamefind(int64_t* out, const ValueDesc* names, const ValueDesc* nameMatrix) {
  FoldedCopy wanted;
  FoldedCopy known;
  if (!wanted.make(names) || !known.make(nameMatrix)) return RC_NOMEM;
  int32_t wlen = static_cast<int32_t>(names->elemLen);
  int32_t klen = static_cast<int32_t>(nameMatrix->elemLen);
  int64_t nk = elements(nameMatrix);
  for (int64_t i = 0; i < elements(names); ++i) {
    int64_t found = -1;
    for (int64_t j = 0; j < nk && found < 0; ++j) {
      // The two element lengths may differ: \"AB\" of length 2 matches \"ab\" stored in 8
      // characters.
      if (zblankcmp(wanted.at(i, wlen), wlen, known.at(j, klen), klen) == 0) found = j;
    }
    // Positions found before the failing name are already in out.
    if (found < 0) return RC_BADVALUE;
    out[i] = found;
  }
  return RC_OK;
}
