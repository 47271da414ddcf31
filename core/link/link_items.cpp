// The linker's checks of statement items: variables, and the formats and
// informats of format items.
#include <cstring>

#include "core/link/link.h"
#include "core/link/link_util.h"
#include "core/step/state.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"

namespace {

constexpr int16_t kEmptyWidth = -100;
constexpr int32_t kRefused = -1;

// Least, largest and default width of a format, as the registry answers.
struct FormatLimits {
  int16_t least;
  int16_t largest;
  int16_t dflt;
  int16_t spare;
};

bool startsWith(const char* name32, const char* prefix) {
  return std::strncmp(name32, prefix, std::strlen(prefix)) == 0;
}

bool blankName(const char* name32) {
  for (int i = 0; i < 32; ++i) {
    if (name32[i] != ' ') return false;
  }
  return true;
}

// The blank inside each compared text makes the match exact: "$CHARX" is not taken for $CHAR.
bool charOrHex(const char* name32) {
  return std::memcmp(name32, "$CHAR ", 6) == 0 || std::memcmp(name32, "$HEX ", 5) == 0;
}

// A format: its width limits from the host's registry. The result is the
// format reference the registry gives, or -1 after (176,10).
void checkFormat(CoreState* cs, char* name32, int16_t* width, int16_t decimals, uint32_t* result) {
  *result = 0;
  // EMPTY never reaches the registry; it keeps result 0 and is marked by its width alone.
  if (std::memcmp(name32, "EMPTY ", 6) == 0) {
    *width = kEmptyWidth;
    return;
  }
  if (blankName(name32)) return;
  FormatLimits lim{};
  int32_t ref = 0;
  bool found = hkNameLookup(hkTaskHandle(), name32, 32, 'F', &lim, &ref) == 0;
  // Width 0 means none was given and skips the range test. With limits 1 to 32, a width of 40 is
  // refused while 0 goes on to get a default.
  if (!found || (*width != 0 && (*width < lim.least || *width > lim.largest))) {
    hkMessage(176, 10, 32, static_cast<const char*>(name32), static_cast<int32_t>(*width),
              static_cast<int32_t>(decimals));
    *result = static_cast<uint32_t>(kRefused);
    cs->linkError = 1;
    return;
  }
  *result = static_cast<uint32_t>(ref);
  if (*width == 0) *width = charOrHex(name32) ? static_cast<int16_t>(-1) : lim.dflt;
}

// A name starting with two blanks becomes F padded with blanks, and is then looked up like any
// other. A refused informat keeps its width, since the default is set only at the end.
void checkInformat(CoreState* cs, FlistRec* f) {
  if (f->fmtName[0] == ' ' && f->fmtName[1] == ' ') {
    std::memset(f->fmtName, ' ', sizeof f->fmtName);
    f->fmtName[0] = 'F';
  }
  // These informats skip the registry, so fmtRef stays as it was, but they still get the width
  // default below.
  bool free = startsWith(f->fmtName, "$ ") || startsWith(f->fmtName, "& ") ||
              std::memcmp(f->fmtName, "$RECORD ", 8) == 0;
  if (!free) {
    FormatLimits lim{};
    int32_t ref = 0;
    if (hkNameLookup(hkTaskHandle(), f->fmtName, 32, 'I', &lim, &ref) != 0) {
      hkMessage(176, 9, 32, static_cast<const char*>(f->fmtName));
      f->fmtRef = static_cast<uint32_t>(kRefused);
      cs->linkError = 1;
      return;
    }
    f->fmtRef = static_cast<uint32_t>(ref);
  }
  if (f->width == 0) f->width = -1;
}

}  // namespace

// Binds each variable item to its symbol and checks each format item. A failed format sets
// linkError and the loop goes on, so one statement can report several errors.
void qoritemcheck(StmtRec* s) {
  CoreState* cs = qorstate();
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    if (it->num == SL_VALUE || it->num == SL_EVALUATED) {
      ValueDesc* v = qorlinksym(it->name);
      // Names without a symbol, such as literals, keep the value they came with.
      if (v == nullptr) continue;
      it->value = v;
      // Being listed counts as an assignment, except for a symbol flagged VF_OPTPARAM, whose flags
      // stay untouched.
      if ((v->flags & VF_OPTPARAM) == 0) v->flags |= VF_ASSIGNED;
    } else if (it->num == SL_FORMAT) {
      auto* f = reinterpret_cast<FlistRec*>(it);
      if (cs->linkState->fmtMode == 'i') {
        checkInformat(cs, f);
      } else {
        checkFormat(cs, f->fmtName, &f->width, f->decimals, &f->fmtRef);
      }
    }
  }
}

// The width is passed by address, so an accepted reference with width 0 comes back with its
// default filled in.
void qorfmtcheck(FormatRef* ref) {
  CoreState* cs = qorstate();
  uint32_t result = 0;
  checkFormat(cs, ref->name, &ref->width, ref->decimals, &result);
  ref->result = static_cast<int32_t>(result);
}
