/*
 * Turns a member's layout and counts into the bytes at the front of its file and back, and
 * enforces the rules a layout must meet. Writing goes from the layout to a block of descriptors
 * and then to the header, because the header's checksum also covers the descriptors. Reading
 * checks sizes and the checksum before it interprets the variables, and hands out its results only
 * once the checks have passed. New layouts grow one variable at a time through the same name,
 * length and size limits that reading applies. The CRC and the short-number conversions also serve
 * callers outside this path.
 */
#include "platform/dataset/ds_format.h"

#include <strings.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace {

// Eight bytes with no terminating zero, so it must be copied and compared by length and not as a C
// string.
constexpr char kMagic[8] = {'Q', 'O', 'R', 'D', 'S', 'E', 'T', '\x1a'};

// Field offsets of the header.
enum : int {
  // These positions are the file format: encoder and decoder share them, so moving one makes
  // existing files unreadable. The label's 256 bytes from 58 end exactly at 314, where the type
  // begins.
  H_MAGIC = 0,
  H_VERSION = 8,
  H_HEADER_SIZE = 12,
  H_DESC_SIZE = 16,
  H_VAR_COUNT = 20,
  H_RECORD_LENGTH = 24,
  H_FLAGS = 28,
  H_SLOTS = 32,
  H_LIVE = 40,
  H_DELETED = 48,
  H_LABEL_LENGTH = 56,
  H_LABEL = 58,
  H_TYPE = 314,
  H_ENCODING = 324,
  H_IDENTITY = 328,
  H_GENERATION = 344,
  H_JOURNALED = 352,
  // The last four bytes of the 512-byte header. The checksum covers the 508 bytes before it and so
  // never covers itself.
  H_CHECKSUM = 508,
};

// Field offsets of a descriptor.
enum : int {
  // Relative to the start of one descriptor. The 32 name bytes from 2 end at 34; the type takes
  // one byte there, and byte 35 stays zero so that the length starts on a multiple of 4.
  D_NAME_LENGTH = 0,
  D_NAME = 2,
  D_TYPE = 34,
  D_LENGTH = 36,
  D_OFFSET = 40,
  D_LABEL_LENGTH = 44,
  D_LABEL = 46,
  D_FORMAT_LENGTH = 302,
  D_FORMAT = 304,
  D_FORMAT_WIDTH = 336,
  D_FORMAT_DECIMALS = 338,
  D_FORMAT_CODE = 340,
  D_INFORMAT_LENGTH = 344,
  D_INFORMAT = 346,
  D_INFORMAT_WIDTH = 378,
  D_INFORMAT_DECIMALS = 380,
};
// The last field ends at 382 of 448 bytes; the rest of a descriptor is written as zeros.
static_assert(D_INFORMAT_DECIMALS + 2 <= static_cast<int>(DS_DESC_SIZE));
static_assert(H_JOURNALED + 8 <= H_CHECKSUM);

// T alone decides how many bytes land in the file, which is why the callers spell it out. Bytes go
// out in the machine's own order, and the string must already reach past at + sizeof v.
template <typename T>
void put(std::string& s, size_t at, T v) {
  std::memcpy(&s[at], &v, sizeof v);
}

// Copies instead of casting the pointer, since p is a plain byte buffer with no promised
// alignment. The caller must have checked that the field lies inside the buffer.
template <typename T>
T get(const char* p, size_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

// The CRC-32 (reflected, polynomial 0xEDB88320) eight bytes at a time:
// table k gives the remainder of a byte followed by k zero bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables() {
  CrcTables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // One step per bit of the byte: the bit shifted out decides whether the polynomial is folded
    // in.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (size_t k = 1; k < 8; ++k) {
    // Pushes one more zero byte through the previous table's remainder, so table k can be built
    // only after table k - 1.
    for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
  return t;
}

constexpr CrcTables kCrc = makeCrcTables();

// The string starts as zeros, so unused descriptor bytes have a fixed value; they count in the
// checksum. Names and labels are copied at full field width, whatever their lengths say.
// Descriptor 2, for example, starts at byte 896.
std::string encodeDescriptors(const DsLayout& l) {
  std::string d(l.vars.size() * DS_DESC_SIZE, '\0');
  for (size_t i = 0; i < l.vars.size(); ++i) {
    const HkDsVarInfo& v = l.vars[i];
    size_t b = i * DS_DESC_SIZE;
    put<int16_t>(d, b + D_NAME_LENGTH, v.nameLength);
    std::memcpy(&d[b + D_NAME], v.name, 32);
    put<uint8_t>(d, b + D_TYPE, v.type);
    put<int32_t>(d, b + D_LENGTH, v.length);
    put<int32_t>(d, b + D_OFFSET, v.offset);
    put<int16_t>(d, b + D_LABEL_LENGTH, v.labelLength);
    std::memcpy(&d[b + D_LABEL], v.label, 256);
    put<int16_t>(d, b + D_FORMAT_LENGTH, v.formatNameLength);
    std::memcpy(&d[b + D_FORMAT], v.formatName, 32);
    put<int16_t>(d, b + D_FORMAT_WIDTH, v.formatWidth);
    put<int16_t>(d, b + D_FORMAT_DECIMALS, v.formatDecimals);
    put<uint32_t>(d, b + D_FORMAT_CODE, v.formatCode);
    put<int16_t>(d, b + D_INFORMAT_LENGTH, v.informatNameLength);
    std::memcpy(&d[b + D_INFORMAT], v.informatName, 32);
    put<int16_t>(d, b + D_INFORMAT_WIDTH, v.informatWidth);
    put<int16_t>(d, b + D_INFORMAT_DECIMALS, v.informatDecimals);
  }
  return d;
}

// The lengths are signed on disk, so a negative one has to be refused as well as one above the
// field's size.
bool shortLength(int16_t n, int16_t cap) { return n >= 0 && n <= cap; }

}  // namespace

// Inverting on entry and on exit lets calls be chained: passing the result for A as crc while
// summing B gives the checksum of A followed by B. Zero starts a new sum.
uint32_t dsCrc32(const void* data, size_t size, uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
  for (; size >= 8; size -= 8, p += 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= crc;
    // With the low byte first in memory, lo & 0xFF is the block's first byte. Seven more bytes
    // follow it, hence table 7; the last byte, hi >> 24, takes table 0.
    crc = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^ kCrc[4][lo >> 24] ^
          kCrc[3][hi & 0xFF] ^ kCrc[2][(hi >> 8) & 0xFF] ^ kCrc[1][(hi >> 16) & 0xFF] ^ kCrc[0][hi >> 24];
  }
  // The remaining 0 to 7 bytes go singly through table 0, with the same result as the block loop
  // would give.
  for (; size > 0; --size) crc = kCrc[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void dsIdentityMake(uint8_t identity[16]) {
  if (getrandom(identity, 16, 0) == 16) return;
  // Without the system's random source: the clock, the process and a count.
  static std::atomic<uint64_t> count{0};
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  // The multiplier is larger than any nanosecond count, so times in different seconds do not meet
  // in the same sum.
  uint64_t a = static_cast<uint64_t>(t.tv_sec) * 1000000007u + static_cast<uint64_t>(t.tv_nsec);
  // The process fills the upper half and the count the lower, so two identities made in one clock
  // tick still differ. The count is atomic because threads may share it.
  uint64_t b = (static_cast<uint64_t>(getpid()) << 32) ^ ++count;
  std::memcpy(identity, &a, 8);
  std::memcpy(identity + 8, &b, 8);
}

// The variable count comes from the layout but the checksum from the passed bytes, so descriptors
// must be the encoding of this same layout or the member will not read back.
std::string dsEncodeHeader(const DsLayout& l, const DsCounts& c, const std::string& descriptors) {
  std::string h(DS_HEADER_SIZE, '\0');
  std::memcpy(&h[H_MAGIC], kMagic, 8);
  put<uint32_t>(h, H_VERSION, DS_FILE_VERSION);
  put<uint32_t>(h, H_HEADER_SIZE, DS_HEADER_SIZE);
  put<uint32_t>(h, H_DESC_SIZE, DS_DESC_SIZE);
  put<uint32_t>(h, H_VAR_COUNT, static_cast<uint32_t>(l.vars.size()));
  put<uint32_t>(h, H_RECORD_LENGTH, static_cast<uint32_t>(l.recordLength));
  put<uint32_t>(h, H_FLAGS, c.flags);
  put<uint64_t>(h, H_SLOTS, c.slots);
  put<uint64_t>(h, H_LIVE, c.live);
  put<uint64_t>(h, H_DELETED, c.deleted);
  put<int16_t>(h, H_LABEL_LENGTH, l.label.length);
  std::memcpy(&h[H_LABEL], l.label.text, 256);
  std::memcpy(&h[H_TYPE], l.type, 8);
  put<int32_t>(h, H_ENCODING, l.encoding);
  std::memcpy(&h[H_IDENTITY], c.identity, 16);
  put<uint64_t>(h, H_GENERATION, c.generation);
  put<uint64_t>(h, H_JOURNALED, c.journaled);
  // Must follow the last field written above: a field stored afterwards would no longer match the
  // checksum.
  uint32_t crc = dsCrc32(h.data(), H_CHECKSUM);
  crc = dsCrc32(descriptors.data(), descriptors.size(), crc);
  put<uint32_t>(h, H_CHECKSUM, crc);
  return h;
}

std::string dsEncodeHead(const DsLayout& l, const DsCounts& c) {
  std::string d = encodeDescriptors(l);
  return dsEncodeHeader(l, c, d) + d;
}

// Meant to be called twice if needed: with the header alone it fails but sets *need, and the
// caller reads that many bytes and calls again. need and why may be null. *l and *c are left
// untouched on failure.
int32_t dsDecodeHead(const char* p, int64_t size, int64_t fileSize, DsLayout* l, DsCounts* c, int64_t* need,
                     std::string* why) {
  auto bad = [why](const char* text) {
    if (why != nullptr) *why = text;
    return HKRC_DS_DAMAGED;
  };
  if (need != nullptr) *need = 0;
  if (size < DS_HEADER_SIZE || fileSize < DS_HEADER_SIZE) return bad("the file is shorter than its header");
  if (std::memcmp(p, kMagic, 8) != 0) return bad("the file is not a data set member");
  uint32_t version = get<uint32_t>(p, H_VERSION);
  if (version != 1 && version != DS_FILE_VERSION) return bad("the member's format version is not known");
  if (get<uint32_t>(p, H_HEADER_SIZE) != DS_HEADER_SIZE || get<uint32_t>(p, H_DESC_SIZE) != DS_DESC_SIZE)
    return bad("the member's header sizes are wrong");
  uint32_t nvars = get<uint32_t>(p, H_VAR_COUNT);
  if (nvars > static_cast<uint32_t>(DS_MAX_VARS)) return bad("the variable count is out of range");
  int64_t head = DS_HEADER_SIZE + static_cast<int64_t>(nvars) * DS_DESC_SIZE;
  // Tested before *need is set, so a caller is never asked to read more than the file holds.
  if (head > fileSize) return bad("the file is shorter than its variable descriptors");
  if (size < head) {
    // With 3 variables this is 512 + 3 * 448 = 1856 bytes.
    if (need != nullptr) *need = head;
    return bad("the head was not read whole");
  }
  uint32_t crc = dsCrc32(p, H_CHECKSUM);
  crc = dsCrc32(p + DS_HEADER_SIZE, static_cast<size_t>(head - DS_HEADER_SIZE), crc);
  if (crc != get<uint32_t>(p, H_CHECKSUM)) return bad("the header checksum does not match");
  DsLayout out;
  DsCounts counts;
  counts.flags = get<uint32_t>(p, H_FLAGS);
  counts.slots = get<uint64_t>(p, H_SLOTS);
  counts.live = get<uint64_t>(p, H_LIVE);
  counts.deleted = get<uint64_t>(p, H_DELETED);
  if (version == 1) {
    // A version 1 header keeps only its dirty flag; identity, generation and journaled bytes stay
    // at their zero defaults.
    counts.flags &= DS_FLAG_DIRTY;
  } else {
    std::memcpy(counts.identity, p + H_IDENTITY, 16);
    counts.generation = get<uint64_t>(p, H_GENERATION);
    counts.journaled = get<uint64_t>(p, H_JOURNALED);
  }
  uint32_t rec = get<uint32_t>(p, H_RECORD_LENGTH);
  if (rec > DS_MAX_RECORD) return bad("the record length is out of range");
  out.recordLength = static_cast<int32_t>(rec);
  out.label.length = get<int16_t>(p, H_LABEL_LENGTH);
  if (!shortLength(out.label.length, 256)) return bad("the label length is out of range");
  std::memcpy(out.label.text, p + H_LABEL, 256);
  std::memcpy(out.type, p + H_TYPE, 8);
  out.encoding = get<int32_t>(p, H_ENCODING);
  int64_t longest = 0;
  for (uint32_t i = 0; i < nvars; ++i) {
    const char* d = p + DS_HEADER_SIZE + static_cast<int64_t>(i) * DS_DESC_SIZE;
    HkDsVarInfo v{};
    v.nameLength = get<int16_t>(d, D_NAME_LENGTH);
    if (!shortLength(v.nameLength, 32) || !dsVarNameValid(d + D_NAME, v.nameLength))
      return bad("a variable name is invalid");
    std::memcpy(v.name, d + D_NAME, 32);
    v.type = get<uint8_t>(d, D_TYPE);
    v.length = get<int32_t>(d, D_LENGTH);
    v.offset = get<int32_t>(d, D_OFFSET);
    if (v.type == HK_DS_NUMERIC) {
      if (v.length < 3 || v.length > 8) return bad("a numeric variable's length is out of range");
    } else if (v.type == HK_DS_CHARACTER) {
      if (v.length < 1 || v.length > DS_MAX_CHAR) return bad("a character variable's length is out of range");
    } else {
      return bad("a variable's type is not known");
    }
    // The sum is made in 64 bits, so a huge offset cannot wrap round and pass.
    if (v.offset < 0 || static_cast<int64_t>(v.offset) + v.length > out.recordLength)
      return bad("a variable lies outside the record");
    v.labelLength = get<int16_t>(d, D_LABEL_LENGTH);
    v.formatNameLength = get<int16_t>(d, D_FORMAT_LENGTH);
    v.informatNameLength = get<int16_t>(d, D_INFORMAT_LENGTH);
    if (!shortLength(v.labelLength, 256) || !shortLength(v.formatNameLength, 32) ||
        !shortLength(v.informatNameLength, 32))
      return bad("a variable's label or format length is out of range");
    std::memcpy(v.label, d + D_LABEL, 256);
    std::memcpy(v.formatName, d + D_FORMAT, 32);
    std::memcpy(v.informatName, d + D_INFORMAT, 32);
    v.formatWidth = get<int16_t>(d, D_FORMAT_WIDTH);
    v.formatDecimals = get<int16_t>(d, D_FORMAT_DECIMALS);
    v.formatCode = get<uint32_t>(d, D_FORMAT_CODE);
    v.informatWidth = get<int16_t>(d, D_INFORMAT_WIDTH);
    v.informatDecimals = get<int16_t>(d, D_INFORMAT_DECIMALS);
    // Number and maximum length are not stored in the file; they follow from the descriptor's
    // position and its length.
    v.number = static_cast<int32_t>(i + 1);
    v.maxLength = v.length;
    for (const HkDsVarInfo& w : out.vars) {
      if (w.nameLength == v.nameLength && strncasecmp(w.name, v.name, static_cast<size_t>(v.nameLength)) == 0)
        return bad("two variables have the same name");
    }
    out.vars.push_back(v);
    if (v.offset + v.length > longest) longest = v.offset + v.length;
  }
  if (counts.live + counts.deleted != counts.slots) return bad("the observation counts do not add up");
  int64_t slotSize = 1 + static_cast<int64_t>(out.recordLength);
  // Dividing the room instead of multiplying the slots avoids overflow. With 170 bytes after the
  // head and a 16-byte record, 170 / 17 allows 10 slots. A longer file is accepted.
  if (counts.slots > static_cast<uint64_t>((fileSize - head) / slotSize))
    return bad("the file is shorter than its observations");
  *l = out;
  *c = counts;
  return 0;
}

bool dsVarNameValid(const char* name, int32_t length) {
  if (length < 1 || length > 32 || name[0] == ' ') return false;
  for (int32_t i = 0; i < length; ++i) {
    // Unsigned, so that bytes from 0x80 up count as large values and pass; as signed characters
    // they would fall below 0x20.
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Works on its own copy of v and touches the layout only at the end, so a refused variable leaves
// the layout as it was.
int32_t dsLayoutAdd(DsLayout* l, HkDsVarInfo v, std::string* why) {
  auto refuse = [why](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return HKRC_DS_BAD_VARDEF;
  };
  // Built before the checks because their messages quote it; an impossible length yields an empty
  // name instead of a read past the field.
  std::string name(v.name, static_cast<size_t>(v.nameLength > 0 && v.nameLength <= 32 ? v.nameLength : 0));
  if (v.nameLength < 1 || v.nameLength > 32 || !dsVarNameValid(v.name, v.nameLength))
    return refuse("variable name \"" + name + "\" is not valid");
  for (const HkDsVarInfo& w : l->vars) {
    if (w.nameLength == v.nameLength && strncasecmp(w.name, v.name, static_cast<size_t>(v.nameLength)) == 0)
      return refuse("variable name \"" + name + "\" is used twice");
  }
  if (static_cast<int32_t>(l->vars.size()) >= DS_MAX_VARS)
    return refuse("variable " + name + ": a data set holds at most " + std::to_string(DS_MAX_VARS) + " variables");
  int64_t at = l->recordLength;
  const std::string length = std::to_string(v.length);
  if (v.type == HK_DS_NUMERIC) {
    if (v.length < 3 || v.length > 8)
      return refuse("variable " + name + ": a numeric variable has 3 to 8 bytes, not " + length);
    // Rounds up to a multiple of 8: after a 5-byte text the record is 5 long, and a number goes to
    // offset 8, leaving 3 bytes unused. Texts are packed without gaps.
    at = (at + 7) / 8 * 8;
  } else if (v.type == HK_DS_CHARACTER) {
    if (v.length < 1 || v.length > DS_MAX_CHAR)
      return refuse("variable " + name + ": a character variable holds 1 to " + std::to_string(DS_MAX_CHAR) +
                    " bytes, not " + length);
  } else {
    return refuse("variable " + name + ": type " + std::to_string(v.type) + " is neither numeric nor character");
  }
  if (at + v.length > DS_MAX_RECORD)
    return refuse("variable " + name + ": an observation holds at most " + std::to_string(DS_MAX_RECORD) + " bytes");
  // Trailing bytes of the name field are blanks on disk.
  for (int i = v.nameLength; i < 32; ++i) v.name[i] = ' ';
  // Impossible label and format lengths become 0 instead of an error; dsDecodeHead would reject
  // them when the file is read.
  if (v.labelLength < 0 || v.labelLength > 256) v.labelLength = 0;
  if (v.formatNameLength < 0 || v.formatNameLength > 32) v.formatNameLength = 0;
  if (v.informatNameLength < 0 || v.informatNameLength > 32) v.informatNameLength = 0;
  v.offset = static_cast<int32_t>(at);
  v.number = static_cast<int32_t>(l->vars.size() + 1);
  v.maxLength = v.length;
  v.indexMark = 0;
  v.varying = 0;
  l->vars.push_back(v);
  l->recordLength = static_cast<int32_t>(at + v.length);
  return 0;
}

// With the low byte first in memory, a double's sign and exponent are its last bytes, so the field
// goes to the end of b and the missing low bytes are zero. In 3 bytes, 1.0 is 00 F0 3F.
double dsWidenShort(const void* field, int32_t length) {
  unsigned char b[8] = {};
  if (length > 8) length = 8;
  if (length > 0) std::memcpy(b + 8 - length, field, static_cast<size_t>(length));
  double d;
  std::memcpy(&d, b, 8);
  return d;
}

// Cuts off the low bytes without rounding. Three bytes keep 12 fraction bits, so 8192 survives but
// 8193 comes back as 8192.
void dsNarrowShort(double value, void* field, int32_t length) {
  unsigned char b[8];
  std::memcpy(b, &value, 8);
  if (length > 8) length = 8;
  if (length > 0) std::memcpy(field, b + 8 - length, static_cast<size_t>(length));
}
