// The member file: a header, one descriptor per variable, then the slots,
// each a live/deleted byte and the fixed-length record. Observation k is
// slot k, so numbers stay put when observations are deleted.
//
// Every field read from a file is checked: sizes, counts, lengths and
// offsets against each other and against the file's size, and a checksum
// over the header and the descriptors.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/hkdataset.h"

// Version 2 added the update stamp of the counts; a version 1 file reads
// as one that was never updated in place.
constexpr uint32_t DS_FILE_VERSION = 2;
constexpr uint32_t DS_HEADER_SIZE = 512;
constexpr uint32_t DS_DESC_SIZE = 448;
constexpr int32_t DS_MAX_VARS = 32767;
constexpr int32_t DS_MAX_CHAR = 32767;
constexpr int64_t DS_MAX_RECORD = 64 * 1024 * 1024;

// Slot marks.
constexpr char DS_SLOT_LIVE = 'L';
constexpr char DS_SLOT_DELETED = 'D';

// Header flags.
constexpr uint32_t DS_FLAG_DIRTY = 1;     // slots were changed in place after the counts were written
constexpr uint32_t DS_FLAG_UPDATING = 2;  // changed in place under the journal of the stamp's generation

struct DsLayout {
  std::vector<HkDsVarInfo> vars;
  int32_t recordLength = 0;
  HkDsLabel label{};
  char type[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  int32_t encoding = 0;
};

// The changing fields of the header: the counts, the flags, and the stamp
// that ties the journal of an in-place update to the member: the member's
// identity (random, made with its file), the generation of its latest
// in-place update, and, while one is under way (DS_FLAG_UPDATING), how
// many bytes of its journal were durable before the file was last changed.
struct DsCounts {
  uint64_t slots = 0;
  uint64_t live = 0;
  uint64_t deleted = 0;
  uint32_t flags = 0;
  uint8_t identity[16] = {};
  uint64_t generation = 0;
  uint64_t journaled = 0;
};

// A new random identity.
void dsIdentityMake(uint8_t identity[16]);

// Bytes of the header and descriptors; where the slots begin.
inline int64_t dsDataOffset(const DsLayout& l) {
  return DS_HEADER_SIZE + static_cast<int64_t>(l.vars.size()) * DS_DESC_SIZE;
}
inline int64_t dsSlotSize(const DsLayout& l) { return 1 + static_cast<int64_t>(l.recordLength); }

// The header and descriptors of a layout with its counts.
std::string dsEncodeHead(const DsLayout& layout, const DsCounts& counts);

// Only the fixed header (the first DS_HEADER_SIZE bytes) of a layout whose
// descriptors are `descriptors`, for rewriting the counts in place.
std::string dsEncodeHeader(const DsLayout& layout, const DsCounts& counts, const std::string& descriptors);

// Reads a head of `size` bytes (at least the header; the descriptors when
// the header says how many) from a file of fileSize bytes. 0, or
// HKRC_DS_DAMAGED with the reason in *why. When the head is too short for
// the descriptors, *need says how many bytes it must have.
int32_t dsDecodeHead(const char* data, int64_t size, int64_t fileSize, DsLayout* layout, DsCounts* counts,
                     int64_t* need, std::string* why);

// Checks a variable definition and places it: numeric 3 to 8 bytes on a
// multiple of 8, character 1 to 32767 bytes. 0 or a status.
int32_t dsLayoutAdd(DsLayout* layout, HkDsVarInfo var, std::string* why);

// True for a valid variable name: 1 to 32 bytes, no control bytes, not
// beginning with a blank.
bool dsVarNameValid(const char* name, int32_t length);

// A number of `length` bytes (the leading bytes of the double) widened to a
// double, and a double narrowed to `length` bytes.
double dsWidenShort(const void* field, int32_t length);
void dsNarrowShort(double value, void* field, int32_t length);
inline double dsWiden(const void* field, int32_t length) {
  if (length != 8) return dsWidenShort(field, length);
  double d;
  std::memcpy(&d, field, 8);
  return d;
}
inline void dsNarrow(double value, void* field, int32_t length) {
  if (length != 8) return dsNarrowShort(value, field, length);
  std::memcpy(field, &value, 8);
}

// The CRC-32 of the header, the sidecar and the journal's records.
uint32_t dsCrc32(const void* data, size_t size, uint32_t crc = 0);
