#include "platform/functions/library.h"

#include <cfenv>
#include <cstring>
#include <vector>

#include "support/numeric/zmissing.h"

namespace {

// Word A of the registry's answer: the result is character.
constexpr uint32_t kWordACharResult = 0x02;
// Letter of a host library function (anything but the function modules' 'I').
constexpr uint32_t kLetterLibrary = 'L';

const std::vector<const HkLibRow*>& table() {
  static const std::vector<const HkLibRow*> rows = [] {
    std::vector<const HkLibRow*> t;
    for (auto family : {hkLibNumericRows(), hkLibDistributionRows(), hkLibCharRows(), hkLibDateRows()}) {
      for (const HkLibRow& r : family) t.push_back(&r);
    }
    return t;
  }();
  return rows;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

void HkLibResult::setText(std::string_view s) const {
  if (cell_ == nullptr || !character_) return;
  auto* d = static_cast<LibCharDesc*>(cell_);
  size_t n = s.size();
  if (n > d->capacity) {
    n = static_cast<size_t>(d->capacity);
    // Back off to the start of a UTF-8 sequence.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  }
  if (n > 0) std::memcpy(d->text, s.data(), n);
  d->length = n;
}

int32_t hkLibFind(const char* name, int32_t length, HostFuncInfo* info) {
  if (name == nullptr || length <= 0) return 0;
  int32_t n = length;
  while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
  const auto& t = table();
  for (size_t i = 0; i < t.size(); ++i) {
    const HkLibRow& r = *t[i];
    if (r.name.size() != static_cast<size_t>(n)) continue;
    bool same = true;
    for (int32_t k = 0; k < n && same; ++k) same = upper(name[k]) == r.name[static_cast<size_t>(k)];
    if (!same) continue;
    if (info != nullptr) {
      *info = HostFuncInfo{};
      info->hostWord = static_cast<uint32_t>(i);
      info->minArgs = r.minArgs;
      info->maxArgs = r.maxArgs;
      info->letter = kLetterLibrary;
      info->wordA = r.charResult ? kWordACharResult : 0;
      info->wordB = r.argTypes;
    }
    return HK_LIB_CODE_BASE + static_cast<int32_t>(i);
  }
  return 0;
}

const HkLibRow* hkLibRowByCode(int32_t code) {
  const auto& t = table();
  if (code < HK_LIB_CODE_BASE || code - HK_LIB_CODE_BASE >= static_cast<int32_t>(t.size())) return nullptr;
  return t[static_cast<size_t>(code - HK_LIB_CODE_BASE)];
}

int32_t hkLibCall(int32_t code, const LibCallBlock* block, void* result) {
  const HkLibRow* r = hkLibRowByCode(code);
  if (r == nullptr || block == nullptr) return 12;  // the function cannot be called
  // The library's own arithmetic (a tail computed through an infinity, a
  // series that underflows) is not the program's: the flags it raises are
  // cleared, and a refused element says what went wrong.
  constexpr int kWatched = FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID | FE_UNDERFLOW;
  int before = std::fetestexcept(kWatched);
  int32_t rc = r->fn(HkLibArgs(block), HkLibResult(result, r->charResult));
  int raised = std::fetestexcept(kWatched) & ~before;
  if (raised != 0) std::feclearexcept(raised);
  return rc;
}

bool hkLibFirstMissing(const HkLibArgs& a, double* missing) {
  for (int32_t k = 0; k < a.count(); ++k) {
    if (a.isNum(k) && zismissing(a.num(k))) {
      *missing = a.num(k);
      return true;
    }
  }
  return false;
}

double hkLibMissing() { return zmissval(); }

// The mathematics library's console: its warnings of lost precision or
// slow convergence. The functions above judge each result themselves, so
// the text is dropped rather than mixed into the program's output.
extern "C" int hkRmathConsole(...) { return 0; }
