// The parser of the package information file: a header line, then items
// (a key in column 1, a colon, a value) whose values may continue on
// indented lines; comments begin with "#". Bytes, no encoding.
#include <cstring>

#include "core/packages/packages.h"

namespace {

// Splits the text of an information file into key and value pairs and hands each one to a
// callback. An item is held in gParse until a later line or the end of the text shows that it is
// complete, because indented lines may still extend it. A nonzero callback status stops the parse
// and is returned. The shared state allows one parse at a time, and the callback must not start
// another.
constexpr char kHeader[] = "# VYX/QOR Package Information File Format 1.0";
constexpr int32_t kHeaderLen = sizeof kHeader - 1;
static_assert(kHeaderLen == 45);

// The parser's buffers: the pending key and value (NUL-terminated).
struct ParseState {
  char key[PKG_KEY_MAX + 1];
  int32_t keyLen;
  char value[PKG_VALUE_MAX + 1];
  int32_t valueLen;
};
ParseState gParse;

// Steps over one line end, whether LF, CR or CR LF: in "a\r\nb", position 1 gives 3. Anywhere else
// the position is returned unchanged.
int64_t lineEnd(const char* text, int64_t length, int64_t at) {
  if (at >= length) return at;
  if (text[at] == '\n') return at + 1;
  if (text[at] == '\r') return at + 1 < length && text[at + 1] == '\n' ? at + 2 : at + 1;
  return at;
}

bool blankOrTab(char c) { return c == ' ' || c == '\t'; }

int32_t trimBlanks(const char* s, int32_t n) {
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

// An empty key means that nothing is pending. The state is reset whatever the callback returns, so
// an item is not delivered twice.
int32_t deliver(PkgItemFn* item) {
  if (gParse.keyLen == 0) return 0;
  gParse.key[gParse.keyLen] = '\0';
  gParse.value[gParse.valueLen] = '\0';
  int32_t rc = item(gParse.key, gParse.keyLen, gParse.value, gParse.valueLen);
  gParse.keyLen = 0;
  gParse.valueLen = 0;
  return rc;
}

}  // namespace

int32_t qorpkginfoparse(const char* text, int64_t length, PkgItemFn* item) {
  gParse.keyLen = 0;
  gParse.valueLen = 0;
  // Only the header's 45 bytes are compared; the rest of that line is skipped below.
  if (text == nullptr || length < kHeaderLen || std::memcmp(text, kHeader, kHeaderLen) != 0) {
    return HKRC_BAD_FORMAT;
  }
  int64_t s = 0;
  while (s < length && text[s] != '\r' && text[s] != '\n') ++s;
  s = lineEnd(text, length, s);
  while (s < length) {
    int64_t p = s;
    while (p < length && blankOrTab(text[p])) ++p;
    int64_t e = p;
    while (e < length && text[e] != '\r' && text[e] != '\n') ++e;
    int32_t rc = 0;
    // A blank line or one starting with a colon ends the item, so indented lines after it have
    // nothing to extend and are ignored.
    if (p == e || text[p] == ':') {
      rc = deliver(item);
    } else if (text[p] == '#') {
      // A comment keeps the pending item.
    } else if (p == s) {
      // A line starting in column 1 ends the pending item even if it has no colon and so begins no
      // new one.
      rc = deliver(item);
      if (rc != 0) return rc;
      int64_t colon = p;
      while (colon < e && text[colon] != ':') ++colon;
      if (colon < e) {
        const int64_t keyLen = colon - p;
        if (keyLen >= PKG_KEY_MAX) return HKRC_TOO_LONG;
        int64_t v = colon + 1;
        while (v < e && blankOrTab(text[v])) ++v;
        const int64_t valueLen = e - v;
        if (valueLen >= PKG_VALUE_MAX) return HKRC_TOO_LONG;
        std::memcpy(gParse.key, text + p, static_cast<size_t>(keyLen));
        gParse.keyLen = trimBlanks(gParse.key, static_cast<int32_t>(keyLen));
        std::memcpy(gParse.value, text + v, static_cast<size_t>(valueLen));
        gParse.valueLen = trimBlanks(gParse.value, static_cast<int32_t>(valueLen));
      }
    } else if (gParse.keyLen > 0) {
      // "a" continued by "b" becomes "a\rb"; an empty first value gets no leading CR.
      if (gParse.valueLen > 0) {
        if (gParse.valueLen >= PKG_VALUE_MAX - 1) return HKRC_TOO_LONG;
        gParse.value[gParse.valueLen++] = '\r';
      }
      const int64_t n = e - p;
      if (n >= PKG_VALUE_MAX || gParse.valueLen + n >= PKG_VALUE_MAX) return HKRC_TOO_LONG;
      std::memcpy(gParse.value + gParse.valueLen, text + p, static_cast<size_t>(n));
      gParse.valueLen = trimBlanks(gParse.value, gParse.valueLen + static_cast<int32_t>(n));
    }
    if (rc != 0) return rc;
    s = lineEnd(text, length, e);
  }
  // The last item has no later line to complete it, so it is delivered here.
  return deliver(item);
}

