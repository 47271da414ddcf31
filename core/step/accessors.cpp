/*
 * Lets callers read or set single CoreState fields without knowing its layout, and adds two text
 * services: the host's wording of a return code and the splitting of dotted names. The functions
 * that use the state do nothing, or return zero or null, when qorstate gives none. The current
 * function name is a nine-byte block held by the state, and the argument messages take their
 * keyword from it.
 */
#include "core/step/accessors.h"

#include <cstring>

#include "core/link/builtin_table.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/value.h"

namespace {

constexpr int32_t kNameSplitBad = -11;
constexpr int32_t kNameSplitNotChar = -14;
constexpr int32_t kNameParts = 3;
constexpr int32_t kPartWidth = 8;
constexpr int32_t kTypeSlot = 2;

// Type parts that name the catalog's own kinds.
struct TypeAlias {
  const char* given;
  const char* kept;
};
constexpr TypeAlias kTypeAliases[] = {
    {"SSD     ", "DATA    "},
    {"SCT     ", "CATALOG "},
};

// Makes a length-prefixed copy of an 8-character name the current name.
void setCurrentName(CoreState* cs, const char* name8) {
  // The prefix is set to 8, so code that frees the name computes prefix + 1 = 9, the size
  // requested here.
  char* n = static_cast<char*>(qormemget(kPartWidth + 1));
  n[0] = kPartWidth;
  std::memcpy(n + 1, name8, kPartWidth);
  cs->curFnName = n;
}

// Stores one part into its 8-character slot, upper-cased and blank-padded.
void storePart(char* slot, const char* text, int32_t len, int32_t slotIndex) {
  // The text may be at most 8 characters long, which qornamesplit checks before it calls.
  std::memset(slot, ' ', kPartWidth);
  std::memcpy(slot, text, static_cast<size_t>(len));
  hkUpcase(slot, kPartWidth);
  if (slotIndex != kTypeSlot) return;
  // Compared after upper-casing and padding, so ssd in the third slot is also stored as DATA.
  for (const TypeAlias& a : kTypeAliases) {
    if (std::memcmp(slot, a.given, kPartWidth) == 0) std::memcpy(slot, a.kept, kPartWidth);
  }
}

}  // namespace

void qormsgset(int16_t n) {
  if (CoreState* cs = qorstate()) cs->msgNo = n;
}

double qortolget() {
  CoreState* cs = qorstate();
  return cs != nullptr ? cs->tolerance : 0.0;
}

void qorcallmodeset(uint32_t v) {
  if (CoreState* cs = qorstate()) cs->callMode = v;
}

void qorcurfncode(int32_t n) {
  if (CoreState* cs = qorstate()) cs->curFnCode = n;
}

void qorcurfnname(const char* name8) {
  CoreState* cs = qorstate();
  if (cs == nullptr || name8 == nullptr) return;
  setCurrentName(cs, name8);
}

void qorargname(const OpRec* op) {
  CoreState* cs = qorstate();
  if (cs == nullptr) return;
  // The old name is released first, so when no keyword is found the state holds null and not the
  // name of an earlier argument.
  if (cs->curFnName != nullptr) {
    qormemfree(cs->curFnName, static_cast<uint8_t>(cs->curFnName[0]) + 1);
    cs->curFnName = nullptr;
  }
  const char* kw = qorargkeywordof(op, cs);
  if (kw != nullptr) setCurrentName(cs, kw);
}

// The result points into the state's own buffer: the caller must not free it, and the next call
// overwrites it.
char* qormsgtext(int32_t code) {
  CoreState* cs = qorstate();
  if (cs == nullptr) return nullptr;
  constexpr int32_t kCapacity = sizeof cs->msgBuf - 1;
  int32_t n = hkRcText(0, cs->msgBuf, code, kCapacity, 0, 0);
  if (n < 0) n = 0;
  if (n > kCapacity) n = kCapacity;
  cs->msgBuf[n] = '\0';
  if (code == 0) return cs->msgBuf;
  // A colon counts as the end of a prefix only within the first 25 characters. ERROR: No file
  // yields No file, while a later colon is left as part of the text.
  for (int32_t i = 0; i < 25 && i < n; ++i) {
    if (cs->msgBuf[i] == ':') {
      char* p = cs->msgBuf + i + 1;
      if (*p == ' ') ++p;
      return p;
    }
  }
  return cs->msgBuf;
}

int32_t qornamesplit(ValueDesc** values, int32_t count, char* parts, int32_t mode) {
  // The slot number runs on across the values. From mode 0, WORK.A fills slots 0 and 1 and returns
  // 1; a second value DATA would fill slot 2 and return 0.
  int32_t slot = mode >= 0 && mode < kNameParts ? mode : 0;
  for (int32_t k = 0; k < count; ++k) {
    ValueDesc* v = values != nullptr ? values[k] : nullptr;
    if (v == nullptr || v->type != VT_CHARACTER || v->data == nullptr) return kNameSplitNotChar;
    const char* text = static_cast<const char*>(v->data);
    int32_t len = 0;
    while (len < static_cast<int32_t>(v->elemLen) && text[len] != ' ' && text[len] != '\0') ++len;
    int32_t start = 0;
    // Running to i == len makes the end of the text act as a closing dot, so the last part is
    // stored too and an empty text fails as a part of length 0.
    for (int32_t i = 0; i <= len; ++i) {
      if (i < len && text[i] != '.') continue;
      int32_t partLen = i - start;
      if (slot >= kNameParts || partLen == 0 || partLen > kPartWidth) {
        hkMessage(177, 122);
        return kNameSplitBad;
      }
      storePart(parts + slot * kPartWidth, text + start, partLen, slot);
      ++slot;
      start = i + 1;
    }
  }
  return kNameParts - slot;
}
