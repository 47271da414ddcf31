/*
 * Expands printf-like formats with typed arguments into text appended to a string, and converts
 * between UTF-8 and UTF-16. hkFormat parses each directive itself and takes its arguments in order
 * through ArgReader; snprintf sees only formats that numeric builds after it has checked the kind
 * of the argument. The host directives add names, columns, line kinds and line wrapping on top.
 * The wrap state is one static object shared by all calls, so a margin set by %m stays in force
 * for later calls until another %m or a caller changes it.
 */
#include "platform/supervisor/format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxField = 512;  // width and precision are clamped to this

// One parsed directive. A width or precision of -1 means that none was given, which differs from
// 0: a precision of 0 cuts a %s text to nothing, while -1 leaves it whole.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  bool leftAlign = false;
  char length = 0;  // 'l' for any integer length modifier
};

// A forward-only cursor over the arguments. A null array counts as empty, and reading past the end
// gives null without moving on, so used() cannot exceed the number of arguments passed.
class ArgReader {
 public:
  ArgReader(const HkArg* args, int32_t n) : args_(args), n_(args != nullptr ? n : 0) {}
  const HkArg* next() { return i_ < n_ ? &args_[i_++] : nullptr; }
  const HkArg* peek() const { return i_ < n_ ? &args_[i_] : nullptr; }
  int32_t used() const { return i_; }

 private:
  const HkArg* args_;
  int32_t n_;
  int32_t i_ = 0;
};

// Reads an argument as an integer and clears *ok when it is absent or of an unsuitable kind. A
// UINT above the int64_t range wraps to a negative value; numeric turns it back for the unsigned
// conversions.
int64_t asInt(const HkArg* a, bool* ok) {
  *ok = true;
  if (a == nullptr) return *ok = false, 0;
  switch (a->kind) {
    case HkArg::INT: return a->i;
    case HkArg::UINT: return static_cast<int64_t>(a->u);
    case HkArg::PTR: return static_cast<int64_t>(reinterpret_cast<uintptr_t>(a->p));
    case HkArg::DOUBLE:
      // The cast cuts toward zero, so 2.9 gives 2. The limits lie just inside the int64_t range
      // (about 9.22e18), because casting a double outside that range is undefined.
      if (std::isfinite(a->d) && a->d > -9.2e18 && a->d < 9.2e18) return static_cast<int64_t>(a->d);
      return *ok = false, 0;
    default: return *ok = false, 0;
  }
}

double asDouble(const HkArg* a, bool* ok) {
  *ok = true;
  if (a == nullptr) return *ok = false, 0.0;
  switch (a->kind) {
    case HkArg::DOUBLE: return a->d;
    case HkArg::INT: return static_cast<double>(a->i);
    case HkArg::UINT: return static_cast<double>(a->u);
    default: return *ok = false, 0.0;
  }
}

// Fills up to the width but never shortens: a text longer than the width is written whole.
void pad(std::string& out, const std::string& text, const Spec& s) {
  int n = static_cast<int>(text.size());
  if (s.width > n && !s.leftAlign) out.append(static_cast<size_t>(s.width - n), ' ');
  out += text;
  if (s.width > n && s.leftAlign) out.append(static_cast<size_t>(s.width - n), ' ');
}

// A name of at most `width` bytes, ended by a NUL, without trailing blanks.
std::string fieldText(const char* p, int64_t width) {
  // The reading stops at the width or at a NUL, whichever comes first, so a field that fills its
  // whole width needs no NUL. A null text gives an empty name.
  if (p == nullptr || width <= 0) return std::string();
  int64_t n = 0;
  while (n < width && p[n] != '\0') ++n;
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string(p, static_cast<size_t>(n));
}

const char* asText(const HkArg* a) {
  return a != nullptr && a->kind == HkArg::STR ? a->s : nullptr;
}

// One numeric conversion through snprintf, with a format built here.
std::string numeric(const Spec& s, char conv, const HkArg* a) {
  char fmt[32];
  int k = 0;
  fmt[k++] = '%';
  for (char f : s.flags) fmt[k++] = f;
  // Large enough for the longest %f result: a double has up to 309 digits before the point, and
  // the precision adds at most 512 after it, with a sign and the point, against 1424 bytes here.
  char buf[kMaxField * 2 + 400];
  bool ok = false;
  // Completes the format after the flags. %05d has the flag 0 and the width 5 and becomes %05lld,
  // because integers are passed as long long whatever length the caller's format gave.
  auto finish = [&](const char* lengthMod) {
    if (s.width >= 0) k += std::snprintf(fmt + k, sizeof fmt - k, "%d", s.width);
    if (s.precision >= 0) k += std::snprintf(fmt + k, sizeof fmt - k, ".%d", s.precision);
    for (const char* m = lengthMod; *m != '\0'; ++m) fmt[k++] = *m;
    fmt[k++] = conv;
    fmt[k] = '\0';
  };
  switch (conv) {
    case 'd':
    case 'i': {
      int64_t v = asInt(a, &ok);
      if (!ok) break;
      finish("ll");
      std::snprintf(buf, sizeof buf, fmt, static_cast<long long>(v));
      return buf;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      int64_t v = asInt(a, &ok);
      if (!ok) break;
      uint64_t u = static_cast<uint64_t>(v);
      // An INT of -1 shown with %x gives ffffffff, and with %lx ffffffffffffffff.
      if (s.length != 'l' && a->kind == HkArg::INT) u &= 0xFFFFFFFFu;  // a 32-bit value shown unsigned
      finish("ll");
      std::snprintf(buf, sizeof buf, fmt, static_cast<unsigned long long>(u));
      return buf;
    }
    default: {  // f F e E g G a A
      double v = asDouble(a, &ok);
      if (!ok) break;
      // NaN is shown as a single point, the sign for a missing value. Like "?", it comes back
      // without padding, which hkFormat adds afterwards.
      if (std::isnan(v)) return ".";
      finish("");
      std::snprintf(buf, sizeof buf, fmt, v);
      return buf;
    }
  }
  return "?";
}

std::string pointerText(const HkArg* a) {
  if (a == nullptr) return "?";
  uint64_t v = a->kind == HkArg::PTR ? reinterpret_cast<uintptr_t>(a->p) : a->u;
  static const char kHex[] = "0123456789abcdef";
  std::string digits;
  // The loop runs at least once, so zero gives 0x0 and not a bare 0x.
  do {
    digits.insert(digits.begin(), kHex[v & 15]);
    v >>= 4;
  } while (v != 0);
  return "0x" + digits;
}

// Writes one code point in 1 to 4 bytes, six bits in each byte after the first. 0xE9 gives 0xC0 |
// 3 and 0x80 | 0x29, which are the bytes C3 A9.
void appendCodepoint(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The number of bytes already on the current line. Only a newline written by this call counts;
// before one appears, the caller's starting column is added. With column 10 and five bytes written
// the result is 15, and after "\nabc" it is 3.
int32_t currentColumn(const std::string& out, size_t start, int32_t column) {
  size_t nl = out.rfind('\n');
  if (nl != std::string::npos && nl >= start) return static_cast<int32_t>(out.size() - nl - 1);
  return column + static_cast<int32_t>(out.size() - start);
}

// The text after a %w at `at` ends here: when the line now passes the line
// size, it breaks before that text and goes on at the margin.
void wrapCheck(std::string& out, size_t start, int32_t column, size_t at) {
  const HkWrapState& w = hkFormatWrap();
  // There is nothing to break before the first %w, and a line size of 0 or less turns wrapping
  // off.
  if (at == std::string::npos || w.lineSize <= 0) return;
  if (currentColumn(out, start, column) <= w.lineSize) return;
  std::string head = out.substr(0, at);
  // A piece that already starts at or left of the margin gains no room from a break, so it stays
  // where it is even when it is too long.
  if (currentColumn(head, start, column) <= w.margin) return;
  out.insert(at, "\n" + std::string(static_cast<size_t>(w.margin > 0 ? w.margin : 0), ' '));
}

}  // namespace

std::string hkUtf8From16(const char16_t* text, int64_t units) {
  std::string out;
  if (text == nullptr) return out;
  for (int64_t i = 0; i < units; ++i) {
    uint32_t c = text[i];
    // A high and a low surrogate join into one code point: D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600. The test of i + 1 comes before the read of the next unit.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      // A surrogate without its partner becomes the replacement character, since UTF-8 has no form
      // for it.
      c = 0xFFFD;
    }
    appendCodepoint(out, c);
  }
  return out;
}

std::u16string hkUtf16From8(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    uint32_t c = 0xFFFD;
    // The high bits of the first byte tell how many bytes follow: 110 means one, 1110 two and
    // 11110 three. A byte that cannot begin a sequence gives -1.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra == 0) {
      c = b;
    } else if (extra > 0) {
      // Keeps the data bits of the first byte. For E2 82 AC the mask is 0x0F and leaves 2; the
      // next bytes make it 0x82 and then 0x20AC.
      c = b & (0x3F >> extra);
      bool good = true;
      for (int k = 1; k <= extra; ++k) {
        if (i + k >= text.size()) { good = false; break; }
        unsigned char t = static_cast<unsigned char>(text[i + k]);
        if ((t & 0xC0) != 0x80) { good = false; break; }
        c = (c << 6) | (t & 0x3F);
      }
      // Only the first byte of a broken sequence is skipped, so that a valid character right after
      // it is still read.
      if (!good) { c = 0xFFFD; extra = 0; }
    } else {
      extra = 0;
    }
    i += static_cast<size_t>(extra) + 1;
    // Code points above 0xFFFF need two units: 0x1F600 less 0x10000 is 0xF600, which splits into
    // D83D and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Handed out by reference, so that callers can set the line size and margin. hkFormat does not
// reset it.
HkWrapState& hkFormatWrap() {
  static HkWrapState w;
  return w;
}

HkFormatResult hkFormat(std::string& out, const char* format, const HkArg* args, int32_t nargs,
                        int32_t column) {
  HkFormatResult result;
  // A null format appends nothing and uses no arguments.
  if (format == nullptr) return result;
  ArgReader in(args, nargs);
  // out may already hold text. Columns and the %z test are measured from here, so earlier content
  // does not affect them.
  const size_t start = out.size();
  size_t wrapAt = std::string::npos;
  int64_t lastCount = -1;  // the last integer a d, i or u conversion wrote
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* directive = p++;
    Spec s;
    // The end of the format is tested first, because strchr also finds the closing NUL of its
    // list. A leading 0 is taken as a flag, so a width cannot begin with it. The ' flag is read
    // but not passed on.
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) {
      if (*p == '-') s.leftAlign = true;
      if (*p != '\'') s.flags += *p;
      ++p;
    }
    bool starWidth = false;
    if (*p == '*') {
      starWidth = true;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') s.width = (s.width < 0 ? 0 : s.width * 10) + (*p++ - '0');
    }
    bool starPrecision = false;
    if (*p == '.') {
      ++p;
      s.precision = 0;
      if (*p == '*') {
        starPrecision = true;
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') s.precision = s.precision * 10 + (*p++ - '0');
      }
    }
    for (;;) {
      if (*p != '\0' && std::strchr("hlLqj", *p) != nullptr) {
        if (*p != 'h') s.length = 'l';
        // z and t are both size modifiers and host directives. They count as modifiers only
        // without a width and before an integer conversion, so %zu prints a number while %2z sets
        // the line kind.
        ++p;
      } else if ((*p == 'z' || *p == 't') && s.width < 0 && !starWidth && p[1] != '\0' &&
                 std::strchr("diouxX", p[1]) != nullptr) {
        s.length = 'l';
        ++p;
      } else {
        break;
      }
    }
    char conv = *p;
    if (conv == '\0') {
      // A format that ends inside a directive shows the unfinished part as it stands.
      out.append(directive);
      break;
    }
    ++p;
    if (conv == '[') {
      // %[one|other]: the first text after a count of 1, the second after any other.
      const char* close = std::strchr(p, ']');
      const char* bar = std::strchr(p, '|');
      if (close == nullptr || bar == nullptr || bar > close) {
        out.append(directive);
        break;
      }
      // With "%d file%[|s]" a count of 1 gives "1 file" and 3 gives "3 files". Without an earlier
      // count the second text is used.
      if (lastCount == 1) {
        out.append(p, static_cast<size_t>(bar - p));
      } else {
        out.append(bar + 1, static_cast<size_t>(close - bar - 1));
      }
      p = close + 1;
      continue;
    }
    // The host directives take the star argument themselves.
    if (conv != 'b' && conv != 'v' && conv != 't') {
      // For printf conversions the star value comes before the value itself. For %*v it comes
      // after the library name, so reading it here would take the arguments out of order.
      bool ok = true;
      if (starWidth) {
        int64_t w = asInt(in.next(), &ok);
        // As in printf, a negative star width means left alignment with its absolute value, and a
        // negative star precision counts as not given.
        if (w < 0) {
          s.leftAlign = true;
          s.flags += '-';
          w = -w;
        }
        s.width = static_cast<int>(w > kMaxField ? kMaxField : w);
      }
      if (starPrecision) {
        int64_t pr = asInt(in.next(), &ok);
        s.precision = pr < 0 ? -1 : static_cast<int>(pr > kMaxField ? kMaxField : pr);
      }
    }
    if (s.width > kMaxField) s.width = kMaxField;
    if (s.precision > kMaxField) s.precision = kMaxField;
    switch (conv) {
      case 'n':
        out += '\n';
        break;
      case 'm':
        hkFormatWrap().margin = currentColumn(out, start, column);
        break;
      case 'w':
        // The piece since the last %w is checked before the new mark is set, because a break
        // inserts bytes and moves the end of the text.
        wrapCheck(out, start, column, wrapAt);
        wrapAt = out.size();
        break;
      case '%':
        out += '%';
        break;
      case 'z':
        // Takes effect only while this call has written nothing; later in the text the directive
        // is dropped without output.
        if (out.size() == start && s.width >= 1 && s.width <= 3) {
          result.kind = static_cast<HkLineKind>(s.width);
        }
        break;
      case 'b': {
        std::string text;
        if (starWidth || s.width < 0) {
          // (length, text); a lone text argument is taken as NUL-ended.
          const HkArg* a = in.peek();
          if (a != nullptr && a->kind == HkArg::STR) {
            in.next();
            text = fieldText(a->s, 1 << 20);
          } else {
            bool ok = false;
            int64_t n = asInt(in.next(), &ok);
            // An unusable length counts as 0, but the text argument is still taken, so that the
            // directives after it get their own arguments.
            if (!ok || n < 0) n = 0;
            text = fieldText(asText(in.next()), n);
          }
        } else {
          text = fieldText(asText(in.next()), s.width);
        }
        Spec plain;
        // No padding is added, whatever width was given: for %32b the width only limits the
        // reading. A name "ABC" filled with blanks to 32 bytes prints "Module ABC defined."
        // without a gap.
        plain.width = -1;
        pad(out, text, plain);
        break;
      }
      case 'v': {
        std::string lib = fieldText(asText(in.next()), 8);
        std::string member;
        if (starWidth) {
          bool ok = false;
          int64_t n = asInt(in.next(), &ok);
          member = fieldText(asText(in.next()), ok && n > 0 ? n : 0);
        } else {
          member = fieldText(asText(in.next()), 8);
        }
        // Data set names do not keep case: they are shown in upper case.
        std::string name = lib.empty() ? member : lib + "." + member;
        for (char& c : name) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        out += name;
        break;
      }
      case 't': {
        int64_t target = s.width;
        if (starWidth) {
          bool ok = false;
          target = asInt(in.next(), &ok);
          if (!ok) target = 0;
        }
        if (target > kMaxField * 4) target = kMaxField * 4;
        int32_t col = currentColumn(out, start, column);
        // The target column counts from 1 and col from 0. With four bytes on the line, %10t adds 9
        // - 4 = 5 blanks, and the next byte stands in column 10. A line that is already past the
        // target is left alone.
        if (target - 1 > col) out.append(static_cast<size_t>(target - 1 - col), ' ');
        break;
      }
      case 's': {
        const HkArg* a = in.next();
        std::string text;
        if (a == nullptr) {
          text = "?";
        } else if (a->kind == HkArg::STR) {
          text = a->s == nullptr ? "(null)" : std::string(a->s);
        } else if (a->kind == HkArg::WSTR) {
          if (a->w == nullptr) {
            text = "(null)";
          } else {
            int64_t n = 0;
            while (a->w[n] != 0) ++n;
            text = hkUtf8From16(a->w, n);
          }
        } else {
          Spec plain;
          text = numeric(plain, a->kind == HkArg::DOUBLE ? 'g' : 'd', a);
        }
        // The cut counts bytes and comes after the whole text was copied, so a text argument has
        // to end with a NUL even when a precision is given.
        if (s.precision >= 0 && text.size() > static_cast<size_t>(s.precision)) {
          text.resize(static_cast<size_t>(s.precision));
        }
        pad(out, text, s);
        break;
      }
      case 'c': {
        const HkArg* a = in.next();
        bool ok = false;
        int64_t v = a != nullptr && a->kind == HkArg::STR && a->s != nullptr ? a->s[0] : asInt(a, &ok);
        std::string text(1, v > 0 && v < 256 ? static_cast<char>(v) : '?');
        pad(out, text, s);
        break;
      }
      case 'p': {
        pad(out, pointerText(in.next()), s);
        break;
      }
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
        const HkArg* a = in.next();
        std::string text = numeric(s, conv, a);
        if (conv == 'd' || conv == 'i' || conv == 'u') {
          bool ok = false;
          int64_t v = asInt(a, &ok);
          // Kept for a following %[one|other]. An argument that is not a number sets -1 and so
          // selects the second text; %x and %o leave the earlier count in place.
          lastCount = ok ? v : -1;
        }
        // snprintf has already applied the width to real numbers, so only the two bare marks still
        // need padding.
        if (text == "?" || text == ".") {
          pad(out, text, s);
        } else {
          out += text;
        }
        break;
      }
      default:
        // An unknown directive is copied through with its flags and width, which makes it visible
        // in the output.
        out.append(directive, static_cast<size_t>(p - directive));
        break;
    }
  }
  // The last piece has no %w after it, so it is checked here.
  wrapCheck(out, start, column, wrapAt);
  result.used = in.used();
  return result;
}
