/*
 * Turns the bytes of an exchange file into one record per variable, and supplies the value
 * conversions, block headers and format kinds that go with them. zkrbxparse checks the file
 * header, then runs walkBlocks twice over the same bytes: first to check and count, then to fill
 * an array of exactly that size. The records hold pointers into the caller's buffer, so the buffer
 * must outlive them. Kinds decide both the width of the values and the date shift, so valueWidth
 * here and zkrbxshift in the header must agree on them.
 */
#include "support/exchange/zkrbx.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "host/hostblock.h"
#include "support/numeric/zmissing.h"

namespace {

constexpr int32_t kFailed = 1000;
constexpr uint64_t kPlusInf = 0x7FF0000000000000ull;
constexpr uint64_t kMinusInf = 0xFFF0000000000000ull;
// The smallest 32-bit integer, which the file reserves for missing, so it cannot occur as a value.
constexpr int32_t kIntMissing = static_cast<int32_t>(0x80000000u);


// The format catalogue's names of the categories that choose a kind: the
// national families (a language prefix and a suffix), then the others.
constexpr const char* kNations[] = {"AFR", "CAT", "CRO", "CSY", "DAN", "DES", "DEU", "ENG",
                                    "ESP", "EUR", "FIN", "FRA", "FRS", "HUN", "ITA", "MAC",
                                    "NLD", "NOR", "POL", "PTG", "RUS", "SLO", "SVE"};
// Suffixes only: national matches them after a three-letter prefix from kNations, so DEUDFDD is
// found as DEU and DFDD.
constexpr const char* kNationalDates[] = {"DFDD", "DFDE", "DFDN", "DFDWN", "DFMN", "DFMY", "DFWDX", "DFWKX"};
constexpr const char* kNationalDatetime = "DFDT";
constexpr const char* kDates[] = {
    "ANYDTDTE", "B8601CI", "B8601DA", "B8601DJ", "DATE", "DAY", "DDMMYY", "DDMMYYB", "DDMMYYC", "DDMMYYD",
    "DDMMYYN", "DDMMYYP", "DDMMYYS", "DOWNAME", "E8601DA", "HDATE", "HEBDATE", "IS8601DA", "JDATEMD",
    "JDATEMDW", "JDATEMNW", "JDATEMON", "JDATEQRW", "JDATEQTR", "JDATESEM", "JDATESMW", "JDATEWK",
    "JDATEYDW", "JDATEYM", "JDATEYMD", "JDATEYMW", "JNENGO", "JNENGOW", "JULDATE", "JULDAY", "JULIAN",
    "MINGUO", "MMDDYY", "MMDDYYB", "MMDDYYC", "MMDDYYD", "MMDDYYN", "MMDDYYP", "MMDDYYS", "MMYY", "MMYYC",
    "MMYYD", "MMYYN", "MMYYP", "MMYYS", "MONNAME", "MONTH", "MONYY", "ND8601DA", "NENGO", "NLDATE",
    "NLDATEL", "NLDATEM", "NLDATEMD", "NLDATEMDL", "NLDATEMDM", "NLDATEMDS", "NLDATEMN", "NLDATES",
    "NLDATEW", "NLDATEWN", "NLDATEYM", "NLDATEYML", "NLDATEYMM", "NLDATEYMS", "NLDATEYQ", "NLDATEYQL",
    "NLDATEYQM", "NLDATEYQS", "NLDATEYR", "NLDATEYW", "QTR", "QTRR", "RSTDODB", "RSTDODS", "RSTDOMN",
    "RSTDOMY", "WEEKDATE", "WEEKDATX", "WEEKDAY", "WEEKU", "WEEKV", "WEEKW", "WORDDATE", "WORDDATX",
    "XYYMMDD", "YEAR", "YYMM", "YYMMC", "YYMMD", "YYMMDD", "YYMMDDB", "YYMMDDC", "YYMMDDD", "YYMMDDN",
    "YYMMDDP", "YYMMDDS", "YYMMN", "YYMMP", "YYMMS", "YYMON", "YYQ", "YYQC", "YYQD", "YYQN", "YYQP",
    "YYQR", "YYQRC", "YYQRD", "YYQRN", "YYQRP", "YYQRS", "YYQS", "YYQZ", "YYWEEKU", "YYWEEKV", "YYWEEKW"};
constexpr const char* kTimes[] = {
    "ANYDTTME", "B8601LX", "B8601LZ", "B8601TM", "B8601TX", "B8601TZ", "E8601LX", "E8601LZ", "E8601TM",
    "E8601TX", "E8601TZ", "HHMM", "HHMMSS", "HOUR", "IS8601LZ", "IS8601TM", "IS8601TZ", "JTIMEH", "JTIMEHM",
    "JTIMEHMS", "JTIMEHW", "JTIMEMW", "JTIMESW", "MMSS", "ND8601TM", "ND8601TZ", "NLTIMAP", "NLTIME",
    "STIMER", "TIME", "TIMEAMPM", "TOD"};
constexpr const char* kDatetimes[] = {
    "ANYDTDTM", "B8601DN", "B8601DT", "B8601DX", "B8601DZ", "DATEAMPM", "DATETIME", "DTDATE", "DTMONYY",
    "DTWKDATX", "DTYEAR", "DTYYQC", "E8601DN", "E8601DT", "E8601DX", "E8601DZ", "IS8601DN", "IS8601DT",
    "IS8601DZ", "JDATEYT", "JDATEYTW", "JNENGOT", "JNENGOTW", "MDYAMPM", "ND8601DN", "ND8601DT", "ND8601DZ",
    "NLDATM", "NLDATMAP", "NLDATMDT", "NLDATML", "NLDATMM", "NLDATMMD", "NLDATMMDL", "NLDATMMDM",
    "NLDATMMDS", "NLDATMMN", "NLDATMS", "NLDATMTM", "NLDATMTZ", "NLDATMW", "NLDATMWN", "NLDATMWZ",
    "NLDATMYM", "NLDATMYML", "NLDATMYMM", "NLDATMYMS", "NLDATMYQ", "NLDATMYQL", "NLDATMYQM", "NLDATMYQS",
    "NLDATMYR", "NLDATMYW", "NLDATMZ", "TWMDY", "UNXEPOCH", "YMDDTTM"};

// Equal, ASCII letters without regard to case.
bool same(const char* a, int64_t n, const char* b) {
  int64_t k = 0;
  for (; k < n && b[k] != '\0'; ++k) {
    char x = a[k] >= 'a' && a[k] <= 'z' ? static_cast<char>(a[k] - 32) : a[k];
    // Only the name is folded to upper case, so the entries of the lists must be written in
    // capitals or they would not match a name in either case.
    if (x != b[k]) return false;
  }
  // Both must end together; otherwise DATE would match the start of DATETIME and give the wrong
  // kind.
  return k == n && b[k] == '\0';
}

template <size_t N>
bool inList(const char* name, int64_t n, const char* const (&list)[N]) {
  for (const char* s : list) {
    if (same(name, n, s)) return true;
  }
  return false;
}

bool national(const char* name, int64_t n, const char* suffix) {
  // Three bytes of prefix and at least one of suffix; this also keeps the three-byte compare below
  // inside the name.
  if (n < 4) return false;
  for (const char* x : kNations) {
    if (same(name, 3, x) && same(name + 3, n - 3, suffix)) return true;
  }
  return false;
}

// 33 bytes, the least a block can take, which lets zkrbxparse bound the block count by the file
// size.
constexpr int64_t kMinBlock = KRBX_HEADER + 1;  // a block header and an empty name

// Copied rather than read through a pointer, because names and texts of any length put later
// headers at unaligned positions.
uint32_t word32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Bytes per value, with 0 meaning texts, whose lengths vary and must be walked. The default covers
// kinds 1, 2, 6 and 7; walkBlocks has turned away kinds above KRBX_KIND_LAST before it asks.
int64_t valueWidth(uint32_t kind) {
  switch (kind) {
    case 0:
    case 4:
    case 5:
      return 8;
    case 3:
      return 0;
    default:
      return 4;
  }
}

}  // namespace

uint64_t zkrbxmissingtofile(double missing) {
  // The letter of a missing value sits inverted in bits 40 to 47: a byte of 0xB2 there inverts to
  // 0x4D, which is M.
  auto letter = static_cast<uint8_t>(~(std::bit_cast<uint64_t>(missing) >> 40) & 0xFF);
  if (letter == 'M') return kMinusInf;
  if (letter == 'I') return kPlusInf;
  return KRBX_R_NA;
}

// Expects bits whose exponent is all ones, as zkrbxfromfile passes them; whatever is not one of
// the two infinities is then a NaN and becomes the plain missing value.
double zkrbxspecialfromfile(uint64_t bits) {
  if (bits == kPlusInf) return zmissingfor('I');
  if (bits == kMinusInf) return zmissingfor('M');
  return zmissval();
}

double zkrbxfromint(int32_t value, uint32_t kind) {
  // Tested before the shift, or a missing date would come out as -2147483648 + 3653, an ordinary
  // number.
  if (value == kIntMissing) return zmissval();
  return static_cast<double>(value) + zkrbxshift(kind);
}

void zkrbxmatrixhead(uint32_t kind, uint32_t columns, char out[32]) {
  std::memset(out, 0, 32);
  // The text flag goes into both the second and the fourth word; the last 16 bytes keep the zeros
  // of the memset.
  uint32_t text = kind == KRBX_KIND_CHAR ? 1 : 0;
  std::memcpy(out, &kind, 4);
  std::memcpy(out + 4, &text, 4);
  std::memcpy(out + 8, &columns, 4);
  std::memcpy(out + 12, &text, 4);
}

void zkrbxblockhead(uint32_t kind, char out[32]) { zkrbxmatrixhead(kind, 1, out); }

// Tries the national families before the plain lists. Times share the datetime kind, so TOD gives
// 5, MMDDYY gives 4, and a name found nowhere gives 0, as an empty or null one does.
uint32_t zkrbxformatkind(const char* name, int64_t length) {
  if (name == nullptr || length <= 0) return KRBX_KIND_DOUBLE;
  for (const char* suffix : kNationalDates) {
    if (national(name, length, suffix)) return KRBX_KIND_DATE;
  }
  if (national(name, length, kNationalDatetime)) return KRBX_KIND_DATETIME;
  if (inList(name, length, kDates)) return KRBX_KIND_DATE;
  if (inList(name, length, kTimes) || inList(name, length, kDatetimes)) return KRBX_KIND_DATETIME;
  return KRBX_KIND_DOUBLE;
}

namespace {

// Walks the blocks of a file: counts the variables (columns) into
// *columns and, with `out`, fills one record per variable. 0 or 1000 (`why`
// says what is wrong).
int32_t walkBlocks(const char* bytes, int64_t size, int32_t blocks, int32_t values, KrbxColRec* out,
                   int64_t* columns, const char** why) {
  *columns = 0;
  // From here on pos stays at or below size: each advance is checked first, so size - pos is never
  // negative when it is used as a length.
  int64_t pos = KRBX_HEADER;
  for (int32_t b = 0; b < blocks; ++b) {
    if (size - pos < KRBX_HEADER) {
      *why = "a block header is cut short";
      return kFailed;
    }
    const uint32_t kind = word32(bytes + pos);
    const uint32_t word2 = word32(bytes + pos + 4);
    // Writers that hold one variable a block put 1 (or nothing) here.
    const uint32_t width = word32(bytes + pos + 8);
    // Widened to 64 bits so that the sums and products below do not wrap.
    const int64_t k = width > 1 ? width : 1;
    if (kind > KRBX_KIND_LAST) {
      *why = "a variable kind is unknown";
      return kFailed;
    }
    if (k > 1 && kind == KRBX_KIND_CHAR) {
      *why = "a block of texts holds more than one column";
      return kFailed;
    }
    // zkrbxparse stores the total as a 32-bit count.
    if (*columns + k > INT32_MAX) {
      *why = "the file holds too many variables";
      return kFailed;
    }
    pos += KRBX_HEADER;
    // Null in the counting pass, which makes the same checks and advances but writes nothing.
    KrbxColRec* c = out != nullptr ? out + *columns : nullptr;
    // Each name uses at least its NUL, so a huge column count in the header runs out of file and
    // fails instead of looping on.
    for (int64_t j = 0; j < k; ++j) {
      const void* nul = std::memchr(bytes + pos, 0, static_cast<size_t>(size - pos));
      if (nul == nullptr) {
        *why = "a name has no end";
        return kFailed;
      }
      const int64_t nameLength = static_cast<const char*>(nul) - (bytes + pos);
      if (c != nullptr) {
        c[j] = KrbxColRec{};
        c[j].kind = kind;
        c[j].word2 = word2;
        c[j].name = bytes + pos;
        // Only the recorded length is capped to fit 16 bits; pos moves on by the full length, so
        // the walk stays in step.
        c[j].nameLength = static_cast<uint16_t>(nameLength > 65535 ? 65535 : nameLength);
      }
      pos += nameLength + 1;
    }
    *columns += k;
    // The room left is divided by k because values * width8 * k could overflow. With 3 values of 8
    // bytes in 2 columns, 50 bytes left give 25, enough for 24, while 47 give 23 and fail.
    const int64_t width8 = valueWidth(kind);
    if (width8 > 0) {
      // The columns' values, one column after another.
      if (static_cast<int64_t>(values) * width8 > (size - pos) / k) {
        *why = "the values run past the end";
        return kFailed;
      }
      const int64_t bytesPerColumn = static_cast<int64_t>(values) * width8;
      for (int64_t j = 0; j < k && c != nullptr; ++j) {
        c[j].values = bytes + pos + j * bytesPerColumn;
        c[j].valueBytes = static_cast<uint64_t>(bytesPerColumn);
        c[j].elementLength = static_cast<uint64_t>(width8);
      }
      pos += k * bytesPerColumn;
      continue;
    }
    // Texts: the count of NUL-terminated texts, each inside the file.
    if (values > size - pos) {
      *why = "the values run past the end";
      return kFailed;
    }
    // The longest text sizes elementLength, counted without the escape byte.
    int64_t longest = 0;
    const int64_t first = pos;
    for (int32_t i = 0; i < values; ++i) {
      const void* end = std::memchr(bytes + pos, 0, static_cast<size_t>(size - pos));
      if (end == nullptr) {
        *why = "the values run past the end";
        return kFailed;
      }
      int64_t n = static_cast<const char*>(end) - (bytes + pos);
      // A file text of 0x1F 0x1F A has n 3 and counts as 2. A lone 0x1F, the missing text, is not
      // skipped and counts as 1.
      const int64_t kept = n - zkrbxtextskip(bytes + pos, n);
      if (kept > longest) longest = kept;
      pos += n + 1;
    }
    if (c != nullptr) {
      // The block's only record, since texts with more than one column were refused above.
      c->values = bytes + first;
      // Spans the texts as they lie in the file, NULs and escape bytes included, unlike
      // elementLength.
      c->valueBytes = static_cast<uint64_t>(pos - first);
      c->elementLength = static_cast<uint64_t>(longest);
    }
  }
  return 0;
}

}  // namespace

int32_t zkrbxparse(HkHeap* heap, char* bytes, int64_t size, KrbxFile* out, const char** why) {
  *out = KrbxFile{};
  *why = "";
  if (bytes == nullptr || size < KRBX_HEADER) {
    *why = "the header is cut short";
    return kFailed;
  }
  // A count of 0x80000000 or more turns negative in the cast and is refused below.
  auto blocks = static_cast<int32_t>(word32(bytes + 4));
  auto values = static_cast<int32_t>(word32(bytes + 8));
  if (blocks < 0 || values < 0) {
    *why = "a count is negative";
    return kFailed;
  }
  // Refuses an impossible count before the walk: a file of 65 bytes has room for one block, so a
  // count of 2 stops here.
  if (static_cast<int64_t>(blocks) * kMinBlock > size - KRBX_HEADER) {
    *why = "the variable count is larger than the file";
    return kFailed;
  }
  int64_t columns = 0;
  // The first pass checks the whole file and counts columns, which can exceed the block count when
  // a block holds a matrix. On failure out stays cleared.
  if (walkBlocks(bytes, size, blocks, values, nullptr, &columns, why) != 0) return kFailed;
  out->bytes = bytes;
  out->size = size;
  out->blockCount = static_cast<int32_t>(columns);
  out->valueCount = values;
  if (columns > 0) {
    // Allocated from the caller's heap. A refusal returns 1 and leaves why empty, as that text is
    // set only for a 1000.
    out->blocks = static_cast<KrbxColRec*>(hkHeapAlloc(heap, static_cast<uint64_t>(columns) * sizeof(KrbxColRec)));
    if (out->blocks == nullptr) return 1;
  }
  // The bytes must not change between the passes, since the array holds only as many records as
  // the first one counted. With no columns, out->blocks stays null and nothing is written.
  return walkBlocks(bytes, size, blocks, values, out->blocks, &columns, why);
}
