// The range operator i:j on character values: the letters between two
// letters (a:e), or the names between two names that share a prefix and
// end in numbers (x1:x10).
#include <cstring>

#include "core/chars/char_values.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"

namespace {

constexpr int32_t kPrefixWidth = 32;
constexpr int32_t kSplitMode = 6;
constexpr int32_t kNumberWidth = 32;  // more than the digits of any split number
constexpr char kLower[] = "abcdefghijklmnopqrstuvwxyz";
constexpr char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// One end of a range, cut into the text before its trailing number and the number itself.
struct Split {
  char prefix[kPrefixWidth];
  int64_t number = 0;
  int32_t digits = 0;
  bool whole = true;  // the prefix fitted its field
};

Split split(const ValueDesc* v) {
  Split s;
  const char* text = qorcharelem(v, 0);
  const int32_t len = qorcharlen(v);
  s.digits = hkSupCall192(kSplitMode, text, len, s.prefix, kPrefixWidth, &s.number);
  // Measures the real prefix, since the field holds at most 32 bytes of it. "x10" has 3 - 2 = 1
  // and fits; a 40-character name ending in two digits leaves 38 and does not. A digit count below
  // zero is taken as none.
  s.whole = ztrimlen(text, len) - (s.digits > 0 ? s.digits : 0) <= kPrefixWidth;
  return s;
}

int32_t letterIndex(const char* alphabet, char c) {
  // The length 26 leaves out the terminating NUL, so a NUL byte is not taken for a letter.
  const char* p = static_cast<const char*>(std::memchr(alphabet, c, 26));
  return p != nullptr ? static_cast<int32_t>(p - alphabet) : -1;
}

int32_t letterRange(const Split& a, const Split& b) {
  if (ztrimlen(a.prefix, kPrefixWidth) != 1 || ztrimlen(b.prefix, kPrefixWidth) != 1) return RC_INDEXRANGE;
  const char* alphabet = kLower;
  int32_t from = letterIndex(kLower, a.prefix[0]);
  int32_t to = letterIndex(kLower, b.prefix[0]);
  // Both ends must come from one alphabet: a:E is found whole in neither and fails below.
  if (from < 0 || to < 0) {
    alphabet = kUpper;
    from = letterIndex(kUpper, a.prefix[0]);
    to = letterIndex(kUpper, b.prefix[0]);
  }
  if (from < 0 || to < 0) return RC_INDEXRANGE;
  // Both ends are included: a:e runs from 0 to 4 and gives 5 letters, e:a gives the same 5 in
  // descending order, and c:c gives one.
  const int32_t n = (to > from ? to - from : from - to) + 1;
  char* out = qorreschar(1, 1, n, 1);
  if (out == nullptr) return RC_NOMEM;
  const int32_t step = to >= from ? 1 : -1;
  for (int32_t k = 0; k < n; ++k) out[k] = alphabet[from + k * step];
  return RC_OK;
}

int32_t nameRange(const Split& a, const Split& b, int32_t len) {
  // Prefixes cut to the field could compare equal though the full names differ, so both must have
  // fitted before the comparison means anything.
  if (a.digits <= 0 || b.digits <= 0 || !a.whole || !b.whole ||
      std::memcmp(a.prefix, b.prefix, kPrefixWidth) != 0) {
    return RC_INDEXRANGE;
  }
  const int64_t span = a.number <= b.number ? b.number - a.number : a.number - b.number;
  // The count is span + 1 and must fit an int32_t, so the largest span allowed is 2147483646.
  if (span >= 2147483647) return RC_TOOLARGE;
  const int32_t n = static_cast<int32_t>(span) + 1;
  char* out = qorreschar(-1, 1, n, len);
  if (out == nullptr) return RC_NOMEM;
  const int32_t plen = ztrimlen(a.prefix, kPrefixWidth);
  // For x1:x10 len is 3 and the prefix takes 1, leaving 2 bytes for the number, so the first name
  // is stored as "x1 ".
  const int32_t width = len - plen;
  const int64_t step = b.number >= a.number ? 1 : -1;
  for (int32_t k = 0; k < n; ++k) {
    char* e = out + static_cast<int64_t>(k) * len;
    // Blanks go in first, because the number field may end before the element does when width
    // exceeds kNumberWidth.
    std::memset(e, ' ', static_cast<size_t>(len));
    std::memcpy(e, a.prefix, static_cast<size_t>(plen));
    if (width <= 0) continue;
    // The number left-justified after the prefix.
    const int32_t w = width < kNumberWidth ? width : kNumberWidth;
    hkFormatApplyNum(static_cast<double>(a.number + k * step), w, 0, nullptr, e + plen);
    zjustify(e + plen, w, 'l', nullptr, nullptr);
  }
  return RC_OK;
}

}  // namespace

int32_t qorcharrange(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* x = qorargvalue(op, 1);
  const ValueDesc* y = qorargvalue(op, 2);
  // This comes before split, which reads element 0 of each operand without checking that there is
  // one.
  if (x == nullptr || y == nullptr || x->rows != 1 || x->cols != 1 || y->rows != 1 || y->cols != 1) {
    return RC_NOTSCALAR;
  }
  if (!qorischar(x) || !qorischar(y)) return RC_NOTCHAR;
  Split a = split(x);
  Split b = split(y);
  // One nonzero number is enough to choose the name form. So a:x1 goes to nameRange, which refuses
  // it because the first end has no digits.
  if (a.number == 0 && b.number == 0) return letterRange(a, b);
  const int32_t len = qorcharlen(x) > qorcharlen(y) ? qorcharlen(x) : qorcharlen(y);
  return nameRange(a, b, len);
}
