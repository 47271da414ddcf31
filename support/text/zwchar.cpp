/*
 * Classifies, case-maps, measures and compares UTF-16 units and UTF-8 text. Most class tests ask
 * the host's NLS object first and fall back to built-in range tables when it cannot answer;
 * zwisxdigit, zwisspace and the column widths use built-in ranges alone. The in-place case
 * mappings choose in the same way for each unit, between the host's database and a compressed
 * table. zwcaseeq goes through that mapping, whereas zwfoldeq and zwcasecmp read the built-in
 * table directly, so their results do not depend on the host.
 */
#include "support/text/zwchar.h"

#include <cstring>

#include "host/hkinstance.h"
#include "support/text/zwclass_bits.h"
#include "support/text/zwtables.h"

namespace {

// The White_Space property, in ascending order.
constexpr ZwRange kSpaceRanges[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0},
    {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2028}, {0x2029, 0x2029},
    {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

// Strings up to this many units are lower-cased as copies on the stack.
constexpr int64_t kCopyLimit = 256;

// Binary search over n ranges with both ends included. They must be ascending and must not
// overlap; an empty table gives 0.
int32_t inRanges(const ZwRange* r, int32_t n, uint32_t c) {
  int32_t lo = 0;
  int32_t hi = n - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (c < r[mid].first) {
      hi = mid - 1;
    } else if (c > r[mid].last) {
      lo = mid + 1;
    } else {
      return 1;
    }
  }
  return 0;
}

// The host's NLS object, or null when the host has none.
HkNlsObject* hostNls() {
  HkInstance* inst = zhostinstance;
  if (inst == nullptr || inst->entries == nullptr || inst->entries[HK_INST_NLS] == nullptr) {
    return nullptr;
  }
  return hkInstNls(inst);
}

// True when the NLS object holds the character database, which is loaded
// on first use and kept by the object for the rest of the step.
bool databaseReady(HkNlsObject* nls) {
  if (nls->database == nullptr) nls->database = hkNlsLoad(nls, HK_NLS_DATABASE, HK_NLS_DATABASE_LENGTH);
  return nls->database != nullptr;
}

// The host's answer to a class test, or -1 when it has none: ASCII units
// by the class table, others by the character database of its NLS object.
int32_t hostClass(uint32_t unit, uint32_t mask) {
  HkNlsObject* nls = hostNls();
  if (nls == nullptr) return -1;
  // ASCII is answered before databaseReady, so testing such a unit does not load the database.
  if (unit < 128) return (zwAsciiClasses[unit].mask & mask) != 0 ? 1 : 0;
  if (!databaseReady(nls)) return -1;
  return hkNlsClassify(nls, unit, mask) != 0 ? 1 : 0;
}

// A host answer of 0 is final; only -1 leads to the built-in ranges.
int32_t classify(uint32_t unit, uint32_t mask, const ZwRange* ranges, int32_t count) {
  int32_t host = hostClass(unit, mask);
  return host >= 0 ? host : inRanges(ranges, count, unit);
}

struct CaseTable {
  const int16_t* index;
  const int8_t* diffs;
  const ZwCasePair* exceptions;
  int32_t exceptionCount;
};

CaseTable lowerTable() {
  return {zwLowerCaseIndex, zwLowerCaseDiffs, zwLowerCaseExceptions, zwLowerCaseExceptionCount};
}
CaseTable upperTable() {
  return {zwUpperCaseIndex, zwUpperCaseDiffs, zwUpperCaseExceptions, zwUpperCaseExceptionCount};
}

char16_t caseMap(const CaseTable& t, char16_t u) {
  // Two-level lookup: index gives the block of differences that u falls in, and a negative entry
  // means that the whole block maps to itself.
  int16_t block = t.index[u / ZW_CASE_BLOCK];
  if (block < 0) return u;
  int8_t d = t.diffs[block * ZW_CASE_BLOCK + u % ZW_CASE_BLOCK];
  // Differences are stored in 8 bits: 32 takes 0x41 to 0x61. A mapping that does not fit that way
  // carries the marker ZW_CASE_EXCEPTION and is searched by unit below.
  if (d != ZW_CASE_EXCEPTION) return static_cast<char16_t>(u + d);
  // The exceptions are in ascending order of their units.
  int32_t lo = 0;
  int32_t hi = t.exceptionCount - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (u < t.exceptions[mid].unit) {
      hi = mid - 1;
    } else if (u > t.exceptions[mid].unit) {
      lo = mid + 1;
    } else {
      return static_cast<char16_t>(t.exceptions[mid].mapped);
    }
  }
  return u;
}

void caseMapAll(char16_t* wbuf, int64_t n, const CaseTable& t, int32_t direction) {
  if (wbuf == nullptr || n <= 0) return;
  HkNlsObject* nls = hostNls();
  bool host = nls != nullptr;
  for (int64_t i = 0; i < n; ++i) {
    char16_t u = wbuf[i];
    // The order of the tests matters: the database is loaded only once a unit above 127 turns up.
    // ASCII units, and all others when the load fails, take the built-in table.
    if (host && u > 127 && databaseReady(nls)) {
      wbuf[i] = static_cast<char16_t>(hkNlsCaseMap(nls, u, direction));
    } else {
      wbuf[i] = caseMap(t, u);
    }
  }
}

char16_t lowerOne(char16_t u) {
  zwlowcase(&u, 1);
  return u;
}

}  // namespace

int32_t zwisalpha(uint32_t unit) {
  return classify(unit, ZW_MASK_ALPHA, zwLetterRanges, zwLetterRangesCount);
}

// Written out instead of using classify because the fallback has to search two range tables,
// letters and digits.
int32_t zwisalnum(uint32_t unit) {
  int32_t host = hostClass(unit, ZW_MASK_ALNUM);
  if (host >= 0) return host;
  return inRanges(zwLetterRanges, zwLetterRangesCount, unit) != 0 ||
                 inRanges(zwDigitRanges, zwDigitRangesCount, unit) != 0
             ? 1
             : 0;
}

int32_t zwisdigit(uint32_t unit) {
  return classify(unit, ZW_MASK_DIGIT, zwDigitRanges, zwDigitRangesCount);
}
int32_t zwislower(uint32_t unit) {
  return classify(unit, ZW_MASK_LOWER, zwLowerRanges, zwLowerRangesCount);
}
int32_t zwisupper(uint32_t unit) {
  return classify(unit, ZW_MASK_UPPER, zwUpperRanges, zwUpperRangesCount);
}
int32_t zwisprint(uint32_t unit) {
  return classify(unit, ZW_MASK_PRINT, zwPrintRanges, zwPrintRangesCount);
}
int32_t zwisgraph(uint32_t unit) {
  return classify(unit, ZW_MASK_GRAPH, zwGraphRanges, zwGraphRangesCount);
}
int32_t zwispunct(uint32_t unit) {
  return classify(unit, ZW_MASK_PUNCT, zwPunctRanges, zwPunctRangesCount);
}
int32_t zwiscntrl(uint32_t unit) {
  return classify(unit, ZW_MASK_CNTRL, zwCntrlRanges, zwCntrlRangesCount);
}

// The host has no hex-digit class: the built-in ranges answer alone.
int32_t zwisxdigit(uint32_t unit) { return inRanges(zwXdigitRanges, zwXdigitRangesCount, unit); }

int32_t zwcolumns(uint32_t cp) {
  if (cp < 0x300) return 1;  // Latin and ASCII: no mark, nothing wide
  // Tested before the wide ranges, so a code point found in both tables counts as zero columns.
  if (inRanges(zwZeroWidthRanges, zwZeroWidthRangesCount, cp) != 0) return 0;
  return inRanges(zwDoubleWidthRanges, zwDoubleWidthRangesCount, cp) != 0 ? 2 : 1;
}

namespace {

// The code point of the UTF-8 sequence at s (at most n bytes) and its
// length, or length 0 when no valid sequence begins there.
int32_t utf8Next(const unsigned char* s, int64_t n, uint32_t* cp) {
  const unsigned char b = s[0];
  // 0x80 to 0xC1 cannot begin a sequence: they are continuation bytes, or leads that could only
  // give overlong forms. From 0xF5 on, the value would pass 0x10FFFF.
  int32_t len = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
  if (len == 0 || len > n) return 0;
  // The mask leaves the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E2 82
  // AC, c goes from 0x2 to 0x82 to 0x20AC.
  uint32_t c = len == 1 ? b : b & (0x7Fu >> len);
  for (int32_t k = 1; k < len; ++k) {
    if ((s[k] & 0xC0) != 0x80) return 0;
    c = c << 6 | (s[k] & 0x3Fu);
  }
  // Overlong forms, surrogates and values beyond the last code point.
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) {
    return 0;
  }
  *cp = c;
  return len;
}

}  // namespace

int64_t zutf8columns(const char* s, int64_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  int64_t columns = 0;
  for (int64_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++columns;
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const int32_t len = utf8Next(p + i, n - i, &cp);
    // A byte that begins no valid sequence counts as one column and is stepped over alone, so the
    // scan always advances. zutf8fit follows the same rule, which keeps the two in agreement.
    columns += len == 0 ? 1 : zwcolumns(cp);
    i += len == 0 ? 1 : len;
  }
  return columns;
}

int64_t zutf8fit(const char* s, int64_t n, int64_t columns) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  int64_t used = 0;
  int64_t i = 0;
  while (i < n) {
    uint32_t cp = p[i];
    int32_t len = p[i] < 0x80 ? 1 : utf8Next(p + i, n - i, &cp);
    const int32_t w = len == 0 ? 1 : zwcolumns(cp);
    if (len == 0) len = 1;
    // A character is taken whole or not at all: with 3 columns and two double-width characters of
    // 3 bytes each, the first uses 2 columns, the second would make 4, and the result is 3 bytes.
    // Zero-width marks after the last character that fits still pass this test and stay with it.
    if (used + w > columns) break;
    used += w;
    i += len;
  }
  return i;
}

int32_t zwisspace(uint32_t unit) {
  if (unit > 0x3000) return 0;
  for (const ZwRange& r : kSpaceRanges) {
    // This early exit relies on kSpaceRanges being in ascending order: a unit below the current
    // range cannot be in a later one.
    if (unit < r.first) return 0;
    if (unit <= r.last) return 1;
  }
  return 0;
}

void zwlowcase(char16_t* wbuf, int64_t n) { caseMapAll(wbuf, n, lowerTable(), HK_NLS_LOWER); }
void zwupcase(char16_t* wbuf, int64_t n) { caseMapAll(wbuf, n, upperTable(), HK_NLS_UPPER); }

int32_t zwcaseeq(const char16_t* a, int64_t alen, const char16_t* b, int64_t blen) {
  if (alen != blen) return 0;
  if (alen <= 0) return 1;
  if (a == nullptr || b == nullptr) return 0;
  // The mapping works in place, so the caller's constant strings are copied first. Longer strings
  // are mapped one unit at a time below, with the same mapping and without a large buffer or an
  // allocation.
  if (alen < kCopyLimit) {
    char16_t x[kCopyLimit];
    char16_t y[kCopyLimit];
    std::memcpy(x, a, static_cast<size_t>(alen) * sizeof(char16_t));
    std::memcpy(y, b, static_cast<size_t>(alen) * sizeof(char16_t));
    zwlowcase(x, alen);
    zwlowcase(y, alen);
    return std::memcmp(x, y, static_cast<size_t>(alen) * sizeof(char16_t)) == 0 ? 1 : 0;
  }
  for (int64_t i = 0; i < alen; ++i) {
    if (lowerOne(a[i]) != lowerOne(b[i])) return 0;
  }
  return 1;
}

int32_t zwfoldeq(const char16_t* a, int64_t alen, const char16_t* b, int64_t blen) {
  if (alen != blen) return 0;
  if (alen <= 0) return 1;
  if (a == nullptr || b == nullptr) return 0;
  const CaseTable t = lowerTable();
  for (int64_t i = 0; i < alen; ++i) {
    if (caseMap(t, a[i]) != caseMap(t, b[i])) return 0;
  }
  return 1;
}

// Orders by folded units first, with the shorter string padded by blanks, and uses the original
// units only to break a tie. The size of the result tells which decided: 2 or -2 for a folded
// difference, 1 or -1 for case alone. "abc" against "AB" gives 2, because c is above the blank;
// "AB" against "ab" gives -1.
int32_t zwcasecmp(const char16_t* a, int64_t alen, const char16_t* b, int64_t blen) {
  if (a == nullptr) alen = 0;
  if (b == nullptr) blen = 0;
  if (alen < 0) alen = 0;
  if (blen < 0) blen = 0;
  const CaseTable t = lowerTable();
  const int64_t n = alen < blen ? alen : blen;
  for (int64_t i = 0; i < n; ++i) {
    char16_t x = caseMap(t, a[i]);
    char16_t y = caseMap(t, b[i]);
    if (x != y) return x < y ? -2 : 2;
  }
  // The longer string's tail against the blanks that pad the shorter one.
  const char16_t* tail = alen > n ? a : b;
  const int32_t sign = alen > n ? 1 : -1;
  for (int64_t i = n; i < (alen > blen ? alen : blen); ++i) {
    char16_t x = caseMap(t, tail[i]);
    if (x != u' ') return x > u' ' ? 2 * sign : -2 * sign;
  }
  // Only the common part needs this second pass: the tail was just found to match the blank
  // padding.
  for (int64_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}
