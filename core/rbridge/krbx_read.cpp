// The reader of the exchange files R writes: every count, block, name and
// value is checked against the file's size before it is used.
#include <cstring>

#include "core/rbridge/rbridge.h"
#include "host/hostblock.h"

namespace {

// Walks an exchange file held in memory with one position that moves forward past each block's
// header, name and values, filling one KrbxColRec per block. Fixed-width values are bounded by one
// multiplication, while texts are scanned one by one for their ends and the longest length.
// Nothing is copied or decoded: names and values point into the caller's buffer.
constexpr int32_t kIssued = 1000;
constexpr int64_t kMinBlock = KRBX_HEADER + 1;  // a block header and an empty name

uint32_t word32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Bytes per value of a kind; 0 marks texts, which have no fixed width and must be scanned.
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

// Returns kIssued with the reason in *why for a malformed file, and 1 with an empty *why when
// memory runs out. The buffer must outlive *out, which points into it.
int32_t qorkrbxparse(HkHeap* heap, char* bytes, int64_t size, KrbxFile* out, const char** why) {
  *out = KrbxFile{};
  *why = "";
  if (bytes == nullptr || size < KRBX_HEADER) {
    *why = "the header is cut short";
    return kIssued;
  }
  auto blocks = static_cast<int32_t>(word32(bytes + 4));
  auto values = static_cast<int32_t>(word32(bytes + 8));
  // The counts are unsigned words in the file; one above 0x7FFFFFFF turns negative in the cast and
  // stops here.
  if (blocks < 0 || values < 0) {
    *why = "a count is negative";
    return kIssued;
  }
  // Bounds the allocation below by the file's real size, before any block is read.
  if (static_cast<int64_t>(blocks) * kMinBlock > size - KRBX_HEADER) {
    *why = "the variable count is larger than the file";
    return kIssued;
  }
  out->bytes = bytes;
  out->size = size;
  out->blockCount = blocks;
  out->valueCount = values;
  if (blocks > 0) {
    out->blocks = static_cast<KrbxColRec*>(hkHeapAlloc(heap, static_cast<uint64_t>(blocks) * sizeof(KrbxColRec)));
    if (out->blocks == nullptr) return 1;
  }
  int64_t pos = KRBX_HEADER;
  for (int32_t b = 0; b < blocks; ++b) {
    KrbxColRec& c = out->blocks[b];
    if (size - pos < KRBX_HEADER) {
      *why = "a block header is cut short";
      return kIssued;
    }
    c.kind = word32(bytes + pos);
    c.word2 = word32(bytes + pos + 4);
    if (c.kind > KRBX_KIND_LAST) {
      *why = "a variable kind is unknown";
      return kIssued;
    }
    pos += KRBX_HEADER;
    const void* nul = std::memchr(bytes + pos, 0, static_cast<size_t>(size - pos));
    if (nul == nullptr) {
      *why = "a name has no end";
      return kIssued;
    }
    int64_t nameLength = static_cast<const char*>(nul) - (bytes + pos);
    c.name = bytes + pos;
    // Only the recorded length is capped at 65535; the position still moves past the whole name.
    c.nameLength = static_cast<uint16_t>(nameLength > 65535 ? 65535 : nameLength);
    pos += nameLength + 1;
    c.values = bytes + pos;
    const int64_t width = valueWidth(c.kind);
    if (width > 0) {
      if (static_cast<int64_t>(values) * width > size - pos) {
        *why = "the values run past the end";
        return kIssued;
      }
      c.valueBytes = static_cast<uint64_t>(values) * static_cast<uint64_t>(width);
      c.elementLength = static_cast<uint64_t>(width);
      pos += static_cast<int64_t>(c.valueBytes);
      continue;
    }
    // Texts: the count of NUL-terminated texts, each inside the file.
    if (values > size - pos) {
      *why = "the values run past the end";
      return kIssued;
    }
    int64_t longest = 0;
    const int64_t first = pos;
    for (int32_t i = 0; i < values; ++i) {
      const void* end = std::memchr(bytes + pos, 0, static_cast<size_t>(size - pos));
      if (end == nullptr) {
        *why = "the values run past the end";
        return kIssued;
      }
      int64_t n = static_cast<const char*>(end) - (bytes + pos);
      // The length leaves out the NUL, while valueBytes counts it: texts ab and c give longest 2
      // and 5 bytes.
      if (n > longest) longest = n;
      pos += n + 1;
    }
    c.valueBytes = static_cast<uint64_t>(pos - first);
    c.elementLength = static_cast<uint64_t>(longest);
  }
  return 0;
}
