/*
 * Copies, trims, compares and searches byte fields and UTF-16 strings given by pointer and length.
 * Most functions first settle null pointers and lengths below 1, then run a plain loop or a memory
 * primitive. The case-insensitive compares look at the host block on each call: they either hand
 * the whole compare to the host's collation or fold byte by byte through the host's table, with
 * ASCII folding when there is none. The only state used is that host block, which is read and not
 * changed here.
 */
#include "support/text/zstring.h"

#include <cstring>

#include "host/hkcollate.h"
#include "host/hostblock.h"
#include "support/numeric/zmissing.h"
#include "support/text/zwchar.h"

namespace {

inline const uint8_t* ub(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

// True while the host's text object collates case-insensitive compares.
inline bool collationActive() {
  const HostBlock* hb = zhostblock;
  return hb != nullptr && hb->textActive != nullptr && *hb->textActive != 0 &&
         hb->components != nullptr;
}

// The host's case-folding table, or null to fold ASCII.
inline const uint8_t* foldTable() { return zhostblock != nullptr ? zhostblock->caseFold : nullptr; }

inline uint8_t fold(const uint8_t* table, uint8_t c) {
  if (table != nullptr) return table[c];
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - ('a' - 'A')) : c;
}

// Narrower than zwisspace: 0x09 to 0x0D and 0x85 are left out, so a trailing tab or line feed ends
// a ZW_TRIM_ZSPACE trim.
inline bool isZSpace(char16_t u) {
  return u == 0x20 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) ||
         u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

}  // namespace

void zblankmove(const char* src, int32_t n, char* dst, int32_t m) {
  if (dst == nullptr || m <= 0) return;
  int32_t k = (src == nullptr || n <= 0) ? 0 : (n < m ? n : m);
  // The text must move before the padding is written: with overlapping areas the blanks could
  // overwrite source bytes not yet copied.
  if (k > 0) std::memmove(dst, src, static_cast<size_t>(k));
  std::memset(dst + k, ' ', static_cast<size_t>(m - k));
}

int32_t zfieldcopy(const char* src, int32_t n, char* dst, int32_t m) {
  if (dst == nullptr) return 0;
  if (m >= 0) {
    if (src == nullptr) {
      std::memset(dst, ' ', static_cast<size_t>(m));
      return 0;
    }
    int32_t k = n <= 0 ? 0 : (n < m ? n : m);
    zblankmove(src, k, dst, m);
    return k;
  }
  // Widened before the negation so that INT32_MIN does not overflow. An m of -9 gives capacity 8,
  // so dst needs 9 bytes with the NUL; -1 gives capacity 0 and stores the NUL alone.
  int64_t capacity = -static_cast<int64_t>(m) - 1;
  int64_t k = (src == nullptr || n <= 0) ? 0 : (n < capacity ? n : capacity);
  if (k > 0) std::memmove(dst, src, static_cast<size_t>(k));
  dst[k] = '\0';
  return static_cast<int32_t>(k);
}

int32_t ztrimlen(const char* p, int32_t n) {
  if (p == nullptr || n <= 0) return 0;
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  // Drops whole blocks of eight blanks from the end, then finishes by bytes. With n = 20 and 10
  // trailing blanks, one block brings n to 12, the next holds text and stops the loop, and the
  // byte loop ends at 10. The memcpy allows the load at any alignment.
  while (n > 7) {
    uint64_t w;
    std::memcpy(&w, p + n - 8, 8);
    if (w != kBlanks) break;
    n -= 8;
  }
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

int32_t zblankcmp(const char* a, int32_t alen, const char* b, int32_t blen) {
  if (a == nullptr || alen < 0) alen = 0;
  if (b == nullptr || blen < 0) blen = 0;
  int32_t n = alen > blen ? alen : blen;
  for (int32_t i = 0; i < n; ++i) {
    // Past its end a string supplies blanks, so "ab" equals "ab  ", while "ab" against "abc"
    // differs at i = 2 and gives -3.
    uint8_t ca = i < alen ? ub(a)[i] : ' ';
    uint8_t cb = i < blen ? ub(b)[i] : ' ';
    if (ca != cb) return ca < cb ? -(i + 1) : i + 1;
  }
  return 0;
}

int32_t zcasecmp(const char* a, int32_t alen, const char* b, int32_t blen) {
  // The host gets the arguments as they came, before the null and length adjustments below, and
  // its result is returned unchanged.
  if (collationActive()) return hkCollateCompare(a, alen, b, blen);
  if (a == nullptr || alen < 0) alen = 0;
  if (b == nullptr || blen < 0) blen = 0;
  const uint8_t* table = foldTable();
  int32_t common = alen < blen ? alen : blen;
  for (int32_t i = 0; i < common; ++i) {
    uint8_t ca = fold(table, ub(a)[i]);
    uint8_t cb = fold(table, ub(b)[i]);
    if (ca != cb) return ca < cb ? -(i + 1) : i + 1;
  }
  // Past the shorter string its blank padding meets the longer one's tail.
  const uint8_t* tail = alen > blen ? ub(a) : ub(b);
  int32_t longer = alen > blen ? alen : blen;
  // The sign is that of a longer a holding a byte above the blank; a tail byte below the blank
  // reverses it. For "ab" against "ab" plus a tab, sign is -1 and k is 2, so the result is 3: the
  // padded first string is the greater.
  int32_t sign = alen > blen ? 1 : -1;
  for (int32_t k = common; k < longer; ++k) {
    uint8_t c = fold(table, tail[k]);
    if (c != ' ') return c < ' ' ? -sign * (k + 1) : sign * (k + 1);
  }
  return 0;
}

int32_t zcaseeq(const char* a, int32_t alen, const char* b, int32_t blen) {
  if (collationActive()) return hkCollateCompareN(a, alen, b, blen);
  if (a == nullptr || alen < 0) alen = 0;
  if (b == nullptr || blen < 0) blen = 0;
  // No blank padding here: "ab" and "ab " are unequal, although zcasecmp without the host's
  // collation finds them equal.
  if (alen != blen) return 0;
  const uint8_t* table = foldTable();
  for (int32_t i = 0; i < alen; ++i) {
    if (fold(table, ub(a)[i]) != fold(table, ub(b)[i])) return 0;
  }
  return 1;
}

void zjustify(char* buf, int32_t len, int32_t mode, int32_t* textLen, int32_t* textStart) {
  int32_t t = 0;
  int32_t start = 0;
  if (buf != nullptr && len > 0) {
    int32_t first = zspanchar(buf, len, ' ');
    // A result of -1 means that the field is all blank; it is then left alone and both outputs are
    // 0.
    if (first >= 0) {
      // For a 7-byte field with "ab" at position 2, ztrimlen gives 4 and t is 2. 'R' then starts
      // the text at 5 and 'C' at (7 - 2) / 2 = 2, where it already is.
      t = ztrimlen(buf, len) - first;
      switch (mode) {
        case 'L': case 'l': start = 0; break;
        case 'R': case 'r': start = len - t; break;
        case 'C': case 'c': start = (len - t) / 2; break;
        default: start = first; break;
      }
      if (start != first) {
        // Old and new place may overlap, hence memmove, and the blanks come after it because they
        // may cover the old place. The two fills blank everything outside the text, len - t bytes
        // in all.
        std::memmove(buf + start, buf + first, static_cast<size_t>(t));
        std::memset(buf, ' ', static_cast<size_t>(start));
        std::memset(buf + start + t, ' ', static_cast<size_t>(len - start - t));
      }
    }
  }
  if (textLen != nullptr) *textLen = t;
  if (textStart != nullptr) *textStart = start;
}

int32_t zfindstr(const char* hay, int32_t haylen, const char* needle, int32_t needlelen) {
  if (needlelen == 0) return 0;
  if (needlelen < 0) {
    if (needle == nullptr) return 0;
    needlelen = zstrlen(needle);
    if (needlelen == 0) return 0;
  }
  return zfindbytes(hay, haylen, needle, needlelen);
}

int32_t zfindbytes(const char* hay, int32_t haylen, const char* needle, int32_t needlelen) {
  if (needlelen == 0) return 0;
  if (needlelen < 0 || needle == nullptr || hay == nullptr || haylen < needlelen) return -1;
  // A haylen of 10 and a needlelen of 3 allow starts 0 to 7, so end is hay + 8. Limiting memchr to
  // this range keeps the memcmp below from reading past the haystack.
  const char* end = hay + (haylen - needlelen) + 1;  // one past the last possible start
  for (const char* p = hay; p < end;) {
    p = static_cast<const char*>(std::memchr(p, needle[0], static_cast<size_t>(end - p)));
    if (p == nullptr) break;
    if (std::memcmp(p, needle, static_cast<size_t>(needlelen)) == 0) {
      return static_cast<int32_t>(p - hay);
    }
    ++p;
  }
  return -1;
}

int32_t zindexchar(const char* buf, int32_t n, int32_t c) {
  if (buf == nullptr || n < 1) return -1;
  const void* p = std::memchr(buf, static_cast<uint8_t>(c), static_cast<size_t>(n));
  return p == nullptr ? -1 : static_cast<int32_t>(static_cast<const char*>(p) - buf);
}

int32_t zspanchar(const char* buf, int32_t n, int32_t c) {
  if (buf == nullptr || n < 1) return -1;
  uint8_t v = static_cast<uint8_t>(c);
  for (int32_t i = 0; i < n; ++i) {
    if (ub(buf)[i] != v) return i;
  }
  return -1;
}

int32_t zfindany(const char* buf, int32_t n, const char* set, int32_t setlen) {
  if (buf == nullptr || set == nullptr || n < 1 || setlen < 1) return -1;
  // One flag per byte value makes the cost one pass over set and one over buf, whatever the size
  // of set; duplicates in set do no harm.
  bool member[256] = {};
  for (int32_t i = 0; i < setlen; ++i) member[ub(set)[i]] = true;
  for (int32_t i = 0; i < n; ++i) {
    if (member[ub(buf)[i]]) return i;
  }
  return -1;
}

int32_t zallbyte(int32_t c, const char* buf, int32_t n) {
  if (n <= 0) return 1;
  if (buf == nullptr) return 0;
  uint8_t v = static_cast<uint8_t>(c);
  for (int32_t i = 0; i < n; ++i) {
    if (ub(buf)[i] != v) return 0;
  }
  return 1;
}

int32_t zstrlen(const char* p) { return p == nullptr ? 0 : static_cast<int32_t>(std::strlen(p)); }

int64_t zwstrlen(const char16_t* p) {
  if (p == nullptr) return 0;
  int64_t n = 0;
  while (p[n] != 0) ++n;
  return n;
}

void zstrcopy(const char* src, char* dst) {
  if (dst == nullptr) return;
  if (src == nullptr) {
    dst[0] = '\0';
    return;
  }
  // The extra byte carries the NUL along.
  std::memmove(dst, src, std::strlen(src) + 1);
}

void zwstrcopy(const char16_t* src, char16_t* dst) {
  if (dst == nullptr) return;
  if (src == nullptr) {
    dst[0] = 0;
    return;
  }
  std::memmove(dst, src, static_cast<size_t>(zwstrlen(src) + 1) * sizeof(char16_t));
}

int64_t zwindexchar(const char16_t* wbuf, int64_t n, char16_t wc) {
  if (wbuf == nullptr || n < 1) return -1;
  for (int64_t i = 0; i < n; ++i) {
    if (wbuf[i] == wc) return i;
  }
  return -1;
}

int32_t zwmemeq(const char16_t* a, int64_t alen, const char16_t* b, int64_t blen) {
  if (alen != blen) return 0;
  if (alen <= 0) return 1;
  // The lengths are equal and positive here, so a null pointer matches only another null.
  if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
  return std::memcmp(a, b, static_cast<size_t>(alen) * sizeof(char16_t)) == 0 ? 1 : 0;
}

int64_t zwtrailcut(const char16_t* wbuf, int64_t n, int32_t mode) {
  if (wbuf == nullptr || n <= 0) return 0;
  switch (mode) {
    case ZW_TRIM_BLANK:
      while (n > 0 && wbuf[n - 1] == 0x20) --n;
      break;
    case ZW_TRIM_ZSPACE:
      while (n > 0 && isZSpace(wbuf[n - 1])) --n;
      break;
    default:
      while (n > 0 && zwisspace(wbuf[n - 1])) --n;
      break;
  }
  return n;
}

int32_t zhasmissing(const double* values, int64_t n) {
  if (values == nullptr) return 0;
  for (int64_t i = 0; i < n; ++i) {
    if (zisspecialmiss(values[i])) return 1;
  }
  return 0;
}
