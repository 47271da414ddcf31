// Writes the built-in character tables of the UTF-16 routines from the
// Unicode character database of the ICU library it is built with:
//
//   - the range tables of the classes (letters, decimal digits, lower- and
//     upper-case letters, printable, graphic, punctuation, control and hex
//     digit characters), sorted {first, last} code-point ranges over every
//     plane, each sized from the data;
//   - the display widths: the characters that take no column and those that
//     take two (East Asian wide and fullwidth);
//   - the ASCII class table: one record per code 0..127 with its class bits;
//   - the lower- and upper-case tables of the 16-bit units, in three levels:
//     a block index (one entry per 128 units, -1 for a block where nothing
//     changes), the 8-bit differences of the blocks that have changes, and
//     an exception list of {unit, mapped unit} pairs for differences outside
//     -127..127 (difference -128 sends a unit there).
//
// The class bits and the case rules live in support/text/zwclass_bits.h, which
// the host's character database reads as well, so the built-in tables and
// the host answer alike.
//
// usage: qor_wchar_tables_gen OUTPUT.cpp
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/text/zwclass_bits.h"

namespace {

constexpr uint32_t kLastCodePoint = 0x10FFFF;
constexpr int32_t kBlockUnits = 128;
constexpr int32_t kBlocks = 0x10000 / kBlockUnits;
constexpr int32_t kException = -128;

struct Range {
  uint32_t first;
  uint32_t last;
};

std::vector<Range> rangesOf(const std::function<bool(uint32_t)>& in) {
  std::vector<Range> out;
  for (uint32_t c = 0; c <= kLastCodePoint; ++c) {
    if (!in(c)) continue;
    if (!out.empty() && out.back().last + 1 == c) {
      out.back().last = c;
    } else {
      out.push_back({c, c});
    }
  }
  return out;
}

uint32_t bitsOf(uint32_t c) { return zwclassbits(u_charType(static_cast<UChar32>(c))); }

// Characters that take no column of a terminal: combining marks, format
// characters (the soft hyphen excepted, which shows) and the medial and
// final jamo that join a Hangul syllable.
bool zeroWidth(uint32_t c) {
  const UChar32 u = static_cast<UChar32>(c);
  const int8_t t = u_charType(u);
  if (t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK) return true;
  if (t == U_FORMAT_CHAR) return c != 0x00AD;
  const int32_t h = u_getIntPropertyValue(u, UCHAR_HANGUL_SYLLABLE_TYPE);
  return h == U_HST_VOWEL_JAMO || h == U_HST_TRAILING_JAMO;
}

// Characters that take two columns: East Asian wide and fullwidth ones.
bool doubleWidth(uint32_t c) {
  const int32_t w = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
  return (w == U_EA_WIDE || w == U_EA_FULLWIDTH) && !zeroWidth(c);
}

bool hexLetter(uint32_t c) {
  return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || (c >= 0xFF21 && c <= 0xFF26) ||
         (c >= 0xFF41 && c <= 0xFF46);
}

void writeRanges(FILE* f, const char* name, const std::vector<Range>& r) {
  std::fprintf(f, "extern const ZwRange %s[] = {\n", name);
  for (size_t i = 0; i < r.size(); ++i) {
    std::fprintf(f, "%s{0x%04X, 0x%04X},", i % 6 == 0 ? "    " : " ", r[i].first, r[i].last);
    if (i % 6 == 5 || i + 1 == r.size()) std::fputc('\n', f);
  }
  std::fprintf(f, "};\nextern const int32_t %sCount = %zu;\n\n", name, r.size());
}

// One case table: the block index, the differences and the exceptions.
void writeCase(FILE* f, const char* name, bool lower) {
  std::vector<int16_t> index(kBlocks, -1);
  std::vector<int8_t> diffs;
  std::vector<Range> exceptions;  // {unit, mapped unit}
  for (int32_t b = 0; b < kBlocks; ++b) {
    std::vector<int8_t> block(kBlockUnits, 0);
    bool changes = false;
    for (int32_t i = 0; i < kBlockUnits; ++i) {
      uint32_t u = static_cast<uint32_t>(b * kBlockUnits + i);
      uint32_t m = lower ? zwlowermap(u, static_cast<uint32_t>(u_tolower(static_cast<UChar32>(u))))
                         : zwuppermap(u, static_cast<uint32_t>(u_toupper(static_cast<UChar32>(u))));
      if (m == u || m > 0xFFFF) continue;
      changes = true;
      int32_t d = static_cast<int32_t>(m) - static_cast<int32_t>(u);
      if (d > kException && d <= 127) {
        block[static_cast<size_t>(i)] = static_cast<int8_t>(d);
      } else {
        block[static_cast<size_t>(i)] = static_cast<int8_t>(kException);
        exceptions.push_back({u, m});
      }
    }
    if (!changes) continue;
    index[static_cast<size_t>(b)] = static_cast<int16_t>(diffs.size() / kBlockUnits);
    diffs.insert(diffs.end(), block.begin(), block.end());
  }
  std::fprintf(f, "extern const int16_t %sIndex[%d] = {\n", name, kBlocks);
  for (int32_t b = 0; b < kBlocks; ++b) {
    std::fprintf(f, "%s%d,", b % 16 == 0 ? "    " : " ", index[static_cast<size_t>(b)]);
    if (b % 16 == 15) std::fputc('\n', f);
  }
  std::fprintf(f, "};\nextern const int8_t %sDiffs[] = {\n", name);
  for (size_t i = 0; i < diffs.size(); ++i) {
    std::fprintf(f, "%s%d,", i % 16 == 0 ? "    " : " ", diffs[i]);
    if (i % 16 == 15) std::fputc('\n', f);
  }
  std::fprintf(f, "};\nextern const int32_t %sBlockCount = %zu;\n", name, diffs.size() / kBlockUnits);
  std::fprintf(f, "extern const ZwCasePair %sExceptions[] = {\n", name);
  for (const Range& e : exceptions) std::fprintf(f, "    {0x%04X, 0x%04X},\n", e.first, e.last);
  std::fprintf(f, "    {0, 0},\n};\nextern const int32_t %sExceptionCount = %zu;\n\n", name,
               exceptions.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  std::string tmp = std::string(argv[1]) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) {
    std::perror(tmp.c_str());
    return 1;
  }
  std::fprintf(f, "// Generated by qor_wchar_tables_gen from the Unicode %s data of ICU %s.\n",
               U_UNICODE_VERSION, U_ICU_VERSION);
  std::fprintf(f, "// Do not edit.\n#include \"support/text/zwtables.h\"\n\n");

  auto has = [](uint32_t mask) { return [mask](uint32_t c) { return (bitsOf(c) & mask) != 0; }; };
  writeRanges(f, "zwLetterRanges", rangesOf(has(ZW_MASK_ALPHA)));
  writeRanges(f, "zwDigitRanges", rangesOf(has(ZW_MASK_DIGIT)));
  writeRanges(f, "zwLowerRanges", rangesOf(has(ZW_MASK_LOWER)));
  writeRanges(f, "zwUpperRanges", rangesOf(has(ZW_MASK_UPPER)));
  writeRanges(f, "zwPrintRanges", rangesOf(has(ZW_MASK_PRINT)));
  writeRanges(f, "zwGraphRanges", rangesOf(has(ZW_MASK_GRAPH)));
  writeRanges(f, "zwPunctRanges", rangesOf(has(ZW_MASK_PUNCT)));
  writeRanges(f, "zwCntrlRanges", rangesOf(has(ZW_MASK_CNTRL)));
  writeRanges(f, "zwXdigitRanges",
              rangesOf([&](uint32_t c) { return (bitsOf(c) & ZW_MASK_DIGIT) != 0 || hexLetter(c); }));

  writeRanges(f, "zwZeroWidthRanges", rangesOf(zeroWidth));
  writeRanges(f, "zwDoubleWidthRanges", rangesOf(doubleWidth));

  std::fprintf(f, "extern const ZwAsciiClass zwAsciiClasses[128] = {\n");
  for (uint32_t c = 0; c < 128; ++c) {
    std::fprintf(f, "    {0x%02X, 0x%08X, 0x%02X, 0x%02X, {0, 0, 0, 0}},\n", c, bitsOf(c),
                 static_cast<uint32_t>(u_tolower(static_cast<UChar32>(c))),
                 static_cast<uint32_t>(u_toupper(static_cast<UChar32>(c))));
  }
  std::fprintf(f, "};\n\n");

  writeCase(f, "zwLowerCase", true);
  writeCase(f, "zwUpperCase", false);
  if (std::fclose(f) != 0 || std::rename(tmp.c_str(), argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
