// Character functions of the host library. Text is UTF-8; positions and
// lengths count bytes, as the language's character values do. A character
// element is blank padded to its matrix's element length, so trailing
// blanks of an argument are padding unless a function says otherwise.
#include <unicode/uchar.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/functions/library.h"
#include "support/text/zwclass_bits.h"

namespace {

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// The length of the UTF-8 sequence that starts with byte b (1 for a byte
// that starts none, so that bad text passes through unchanged).
size_t sequenceLength(unsigned char b) {
  if (b < 0xC0) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF8) return 4;
  return 1;
}

// Decodes the code point at s[i], or returns false for a malformed sequence.
bool decode(std::string_view s, size_t i, size_t n, uint32_t& cp) {
  if (i + n > s.size()) return false;
  auto b = static_cast<unsigned char>(s[i]);
  if (n == 1) {
    cp = b;
    return b < 0x80;
  }
  cp = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  return true;
}

void encode(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Maps every code point through f; malformed bytes are copied.
template <typename F>
std::string mapCodePoints(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = sequenceLength(static_cast<unsigned char>(s[i]));
    uint32_t cp;
    if (decode(s, i, n, cp)) {
      encode(f(cp), out);
      i += n;
    } else {
      out += s[i++];
    }
  }
  return out;
}

uint32_t upperCp(uint32_t cp) {
  return zwuppermap(cp, static_cast<uint32_t>(u_toupper(static_cast<UChar32>(cp))));
}

uint32_t lowerCp(uint32_t cp) {
  return zwlowermap(cp, static_cast<uint32_t>(u_tolower(static_cast<UChar32>(cp))));
}

int32_t fnUpcase(const HkLibArgs& a, const HkLibResult& r) {
  if (!a.isChar(0)) return hkLibRefused(1);
  r.setText(mapCodePoints(a.text(0), upperCp));
  return 0;
}

int32_t fnLowcase(const HkLibArgs& a, const HkLibResult& r) {
  if (!a.isChar(0)) return hkLibRefused(1);
  r.setText(mapCodePoints(a.text(0), lowerCp));
  return 0;
}

int32_t fnTrim(const HkLibArgs& a, const HkLibResult& r) {
  if (!a.isChar(0)) return hkLibRefused(1);
  r.setText(trimRight(a.text(0)));
  return 0;
}

int32_t fnStrip(const HkLibArgs& a, const HkLibResult& r) {
  if (!a.isChar(0)) return hkLibRefused(1);
  r.setText(trimLeft(trimRight(a.text(0))));
  return 0;
}

// LEFT moves leading blanks to the end, RIGHT trailing blanks to the front;
// the length stays.
int32_t fnLeft(const HkLibArgs& a, const HkLibResult& r) {
  if (!a.isChar(0)) return hkLibRefused(1);
  std::string_view s = a.text(0);
  std::string out(trimLeft(s));
  out.append(s.size() - out.size(), ' ');
  r.setText(out);
  return 0;
}

int32_t fnRight(const HkLibArgs& a, const HkLibResult& r) {
  if (!a.isChar(0)) return hkLibRefused(1);
  std::string_view s = a.text(0);
  std::string_view t = trimRight(s);
  std::string out(s.size() - t.size(), ' ');
  out.append(t);
  r.setText(out);
  return 0;
}

// COMPRESS(s [, chars]) removes every character of chars (a blank when not
// given) from s; chars counts its trailing blanks only when it is all blanks.
int32_t fnCompress(const HkLibArgs& a, const HkLibResult& r) {
  if (!a.isChar(0)) return hkLibRefused(1);
  std::string_view drop = " ";
  if (a.given(1)) {
    if (!a.isChar(1)) return hkLibRefused(2);
    drop = trimRight(a.text(1));
    if (drop.empty()) drop = " ";
  }
  std::string out;
  for (char c : trimRight(a.text(0))) {
    if (drop.find(c) == std::string_view::npos) out += c;
  }
  r.setText(out);
  return 0;
}

// REVERSE reverses the characters (code points) of s, trailing blanks first.
int32_t fnReverse(const HkLibArgs& a, const HkLibResult& r) {
  if (!a.isChar(0)) return hkLibRefused(1);
  std::string_view s = a.text(0);
  std::string out;
  out.reserve(s.size());
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    out.append(s.substr(start, end - start));
    end = start;
  }
  r.setText(out);
  return 0;
}

// The searched-for text: its trailing blanks are padding, but a text of
// blanks alone looks for one blank.
std::string_view needle(std::string_view t) {
  std::string_view n = trimRight(t);
  return n.empty() && !t.empty() ? t.substr(0, 1) : n;
}

// INDEX(s, t): the first position of t in s, 0 when it is not there.
int32_t fnIndex(const HkLibArgs& a, const HkLibResult& r) {
  if (!a.isChar(0)) return hkLibRefused(1);
  if (!a.isChar(1)) return hkLibRefused(2);
  std::string_view t = needle(a.text(1));
  size_t at = t.empty() ? std::string_view::npos : a.text(0).find(t);
  r.setNum(at == std::string_view::npos ? 0 : static_cast<double>(at + 1));
  return 0;
}

// FIND(s, t [, start]): as INDEX from position start; a negative start
// searches leftwards from position -start.
int32_t fnFind(const HkLibArgs& a, const HkLibResult& r) {
  if (!a.isChar(0)) return hkLibRefused(1);
  if (!a.isChar(1)) return hkLibRefused(2);
  std::string_view s = a.text(0);
  std::string_view t = needle(a.text(1));
  double start = 1;
  if (a.given(2)) {
    if (!a.isNum(2)) return hkLibRefused(3);
    start = a.num(2);
    if (!std::isfinite(start) || start == 0 || std::floor(start) != start) return hkLibRefused(3);
  }
  size_t at = std::string_view::npos;
  if (!t.empty() && start > 0) {
    if (start <= static_cast<double>(s.size())) at = s.find(t, static_cast<size_t>(start) - 1);
  } else if (!t.empty()) {
    double from = -start - 1;
    if (from >= static_cast<double>(s.size())) from = static_cast<double>(s.size()) - 1;
    at = s.rfind(t, static_cast<size_t>(from));
  }
  r.setNum(at == std::string_view::npos ? 0 : static_cast<double>(at + 1));
  return 0;
}

// VERIFY(s, chars): the first position of s (its trailing blanks left out)
// whose byte is not among chars, 0 when there is none.
int32_t fnVerify(const HkLibArgs& a, const HkLibResult& r) {
  if (!a.isChar(0)) return hkLibRefused(1);
  if (!a.isChar(1)) return hkLibRefused(2);
  std::string_view s = trimRight(a.text(0));
  std::string_view ok = a.text(1);
  size_t at = s.find_first_not_of(ok);
  r.setNum(at == std::string_view::npos ? 0 : static_cast<double>(at + 1));
  return 0;
}

// SCAN(s, n [, delimiters]): word n of s (from the right when n < 0), the
// words being separated by any run of delimiters.
int32_t fnScan(const HkLibArgs& a, const HkLibResult& r) {
  if (!a.isChar(0)) return hkLibRefused(1);
  if (!a.isNum(1)) return hkLibRefused(2);
  double n = a.num(1);
  if (!std::isfinite(n) || std::floor(n) != n) return hkLibRefused(2);
  std::string_view delims = " !$%&()*+,-./;<^|";
  if (a.given(2)) {
    if (!a.isChar(2)) return hkLibRefused(3);
    delims = a.text(2);
  }
  std::string_view s = a.text(0);
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    size_t b = s.find_first_not_of(delims, i);
    if (b == std::string_view::npos) break;
    size_t e = s.find_first_of(delims, b);
    if (e == std::string_view::npos) e = s.size();
    words.push_back(s.substr(b, e - b));
    i = e;
  }
  double count = static_cast<double>(words.size());
  std::string_view w;
  if (n > 0 && n <= count) w = words[static_cast<size_t>(n) - 1];
  if (n < 0 && -n <= count) w = words[static_cast<size_t>(count + n)];
  r.setText(w);
  return 0;
}

// A CAT argument as text: character elements as they are, numbers in at
// most 12 significant digits, a missing value as ".".
std::string piece(const HkLibArgs& a, int32_t k) {
  if (a.isChar(k)) return std::string(a.text(k));
  if (!a.isNum(k)) return std::string();
  double v = a.num(k);
  if (!std::isfinite(v)) return ".";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.12g", v);
  return buf;
}

int32_t fnCat(const HkLibArgs& a, const HkLibResult& r) {
  std::string out;
  for (int32_t k = 0; k < a.count(); ++k) out += piece(a, k);
  r.setText(out);
  return 0;
}

// CATS: each argument without its leading and trailing blanks.
int32_t fnCats(const HkLibArgs& a, const HkLibResult& r) {
  std::string out;
  for (int32_t k = 0; k < a.count(); ++k) {
    std::string p = piece(a, k);
    out += trimLeft(trimRight(p));
  }
  r.setText(out);
  return 0;
}

// CATX(sep, ...): as CATS, with sep as given between the arguments that
// are not empty.
int32_t fnCatx(const HkLibArgs& a, const HkLibResult& r) {
  if (!a.isChar(0)) return hkLibRefused(1);
  std::string_view sep = a.text(0);
  std::string out;
  bool first = true;
  for (int32_t k = 1; k < a.count(); ++k) {
    std::string p = piece(a, k);
    std::string_view t = trimLeft(trimRight(p));
    if (t.empty()) continue;
    if (!first) out += sep;
    out += t;
    first = false;
  }
  r.setText(out);
  return 0;
}

constexpr uint32_t C = AT_CHARACTER;
constexpr uint32_t N = AT_NUMERIC;
constexpr uint32_t A = AT_ANY;
constexpr uint32_t types(uint32_t g1, uint32_t g2 = 0, uint32_t g3 = 0) {
  return g1 | (g2 << AT_BITS) | (g3 << (2 * AT_BITS));
}

constexpr HkLibRow kRows[] = {
    {"UPCASE", 1, 1, types(C), true, fnUpcase},
    {"LOWCASE", 1, 1, types(C), true, fnLowcase},
    {"TRIM", 1, 1, types(C), true, fnTrim},
    {"STRIP", 1, 1, types(C), true, fnStrip},
    {"LEFT", 1, 1, types(C), true, fnLeft},
    {"RIGHT", 1, 1, types(C), true, fnRight},
    {"COMPRESS", 1, 2, types(C), true, fnCompress},
    {"REVERSE", 1, 1, types(C), true, fnReverse},
    {"INDEX", 2, 2, types(C), false, fnIndex},
    {"FIND", 2, 3, types(C, C, N), false, fnFind},
    {"VERIFY", 2, 2, types(C), false, fnVerify},
    {"SCAN", 2, 3, types(C, N, C), true, fnScan},
    {"CAT", 1, 0, types(A), true, fnCat},
    {"CATS", 1, 0, types(A), true, fnCats},
    {"CATX", 2, 0, types(C, A), true, fnCatx},
};

}  // namespace

std::span<const HkLibRow> hkLibCharRows() { return kRows; }
