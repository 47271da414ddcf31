// MODULESTACK: the names of the running modules, innermost first.
#include <cstring>

#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"

namespace {

constexpr char kOutermost[] = "MAIN";
constexpr int32_t kOutermostLen = 4;

// The module without a caller is shown as MAIN whatever its own name is; the others are measured
// without the trailing blanks of their fixed-size name field.
int32_t shownLen(const ModuleRec* m) {
  return m->caller == nullptr ? kOutermostLen : ztrimlen(m->name, sizeof m->name);
}

}  // namespace

// Walks the caller chain twice, because the result needs its row count and widest name before it
// can be allocated. Both passes measure with shownLen, so no name overruns its row.
int32_t qorbimodulestack(OpRec*, CoreState* cs, int32_t) {
  int32_t rows = 0;
  int32_t width = 0;
  for (const ModuleRec* m = cs->curModule; m != nullptr; m = m->caller) {
    ++rows;
    int32_t len = shownLen(m);
    if (len > width) width = len;
  }
  // An empty chain or only blank names would otherwise ask for elements of length 0.
  if (width < 1) width = 1;
  char* out = qorreschar(1, rows, 1, width);
  if (out == nullptr) return RC_NOMEM;
  std::memset(out, ' ', static_cast<size_t>(rows) * static_cast<size_t>(width));
  for (const ModuleRec* m = cs->curModule; m != nullptr; m = m->caller, out += width) {
    if (m->caller == nullptr) {
      std::memcpy(out, kOutermost, kOutermostLen);
    } else {
      std::memcpy(out, m->name, static_cast<size_t>(shownLen(m)));
    }
  }
  return RC_OK;
}
