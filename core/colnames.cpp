/*
 * Finds the position of each wanted name among a matrix's column names. Both sets are first copied
 * to work memory in upper case, which leaves the callers' values unchanged, and each name is then
 * searched for from the first column on. Both copies are released before a search returns.
 */
#include "core/colnames.h"

#include <cstring>

#include "core/memory.h"
#include "host/hkkernel.h"
#include "protocol/rc.h"
#include "protocol/value.h"
#include "support/zstring.h"

namespace {

// An upper-cased copy of a character value's data in work memory.
char* upperCopy(const ValueDesc* v, void** cell, int64_t* count) {
  *count = static_cast<int64_t>(v->rows) * static_cast<int64_t>(v->cols);
  int64_t bytes = *count * static_cast<int64_t>(v->elemLen);
  // Asks for at least one byte, so an empty matrix still yields a pointer and null means only that
  // memory ran out.
  if (qortmpget(cell, bytes > 0 ? bytes : 1) == nullptr) return nullptr;
  auto* p = static_cast<char*>(*cell);
  if (bytes > 0) {
    std::memcpy(p, v->data, static_cast<size_t>(bytes));
    hkUpcase(p, bytes);
  }
  return p;
}

}  // namespace

int32_t qorcolnamefind(int64_t* out, const ValueDesc* names, const ValueDesc* colNames) {
  if (names == nullptr || colNames == nullptr || names->type != VT_CHARACTER ||
      colNames->type != VT_CHARACTER || names->data == nullptr || colNames->data == nullptr) {
    return RC_BADVALUE;
  }
  void* nameCell = nullptr;
  void* colCell = nullptr;
  int64_t n = 0;
  int64_t m = 0;
  const char* want = upperCopy(names, &nameCell, &n);
  const char* have = want != nullptr ? upperCopy(colNames, &colCell, &m) : nullptr;
  // The second copy is not tried once the first has failed, so this one test covers both failures.
  if (have == nullptr) {
    qortmpfree(&nameCell);
    return RC_NOMEM;
  }
  auto wl = static_cast<int32_t>(names->elemLen);
  auto hl = static_cast<int32_t>(colNames->elemLen);
  int32_t rc = RC_OK;
  for (int64_t i = 0; i < n && rc == RC_OK; ++i) {
    int64_t found = -1;
    for (int64_t j = 0; j < m && found < 0; ++j) {
      if (zblankcmp(want + i * wl, wl, have + j * hl, hl) == 0) found = j;
    }
    if (found < 0) rc = RC_BADVALUE;
    // A failed name stores -1 and ends the search, leaving later entries unwritten. Names A, Q, B
    // against columns A, B give 0 and -1, and out[2] is not set.
    out[i] = found;
  }
  qortmpfree(&colCell);
  qortmpfree(&nameCell);
  return rc;
}
