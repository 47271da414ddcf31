// The block writer of the exchange files: one variable's block header,
// name and values, gathered in one buffer per transfer and written in
// large pieces.
#include <algorithm>
#include <cstring>

#include "core/rbridge/rbridge.h"
#include "host/hkinstance.h"
#include "host/hksupervisor.h"

namespace {

constexpr int64_t kTextFloor = 10000;

// Writes the first `pos` bytes out; 0 or the write's status (after (178,769)).
int32_t flush(KrbxVarRec* v, int64_t* pos) {
  if (*pos == 0) return 0;
  int32_t st = ioeFileWrite(v->file, v->buffer, *pos);
  if (st != 0) {
    hkMessage(178, 769, st);
    return st;
  }
  *pos = 0;
  return 0;
}

// A buffer of at least `needed` bytes, never below `floor`: a buffer too
// small is given back and a new one taken, smaller when memory is short
// (the block is then written in more pieces).
bool buffer(KrbxVarRec* v, int64_t needed, int64_t floor) {
  if (v->buffer != nullptr && v->bufferSize >= needed) return true;
  if (v->buffer != nullptr) hkHeapFree(v->fileHeap, v->buffer);
  v->buffer = nullptr;
  v->bufferSize = 0;
  for (int64_t size = needed;;) {
    v->buffer = static_cast<char*>(hkHeapAlloc(v->fileHeap, static_cast<uint64_t>(size), HK_HEAP_UNZEROED));
    if (v->buffer != nullptr) {
      v->bufferSize = size;
      return true;
    }
    if (size <= floor) return false;
    size = size / 4 * 3 < floor ? floor : size / 4 * 3;
  }
}

// Rows of a band, and the most bytes a band's pieces of one group of
// blocks take: the rows are read once for a group of blocks, and each
// block's values of the band are written at their place in the file.
constexpr int64_t kBandRows = 32768;
constexpr int64_t kBandBytes = int64_t{4} << 20;
constexpr int64_t kTile = 64;

void blockHead(const KrbxVarRec& v, char* out) {
  zkrbxblockhead(v.kind, out);
  if (v.nameLength > 0) std::memcpy(out + KRBX_HEADER, v.name, static_cast<size_t>(v.nameLength));
  out[KRBX_HEADER + v.nameLength] = '\0';
}

}  // namespace

namespace {

// The banded writer of numeric columns: each column's values of a band of
// rows are gathered into its piece and written at their place in the file.
// With heads every column is a block of its own (header, name, values);
// without, the columns' values follow one another (a matrix block's), and
// a band that holds every row is written for a whole group at once.
int32_t writeBands(KrbxVarRec* vars, int32_t n, int64_t at, bool heads) {
  if (n <= 0) return 0;
  HkHeap* heap = vars[0].fileHeap;
  HkIoeFile* file = vars[0].file;
  const int64_t count = vars[0].count;
  int64_t longestName = 0;
  for (int32_t j = 0; j < n; ++j) longestName = std::max(longestName, vars[j].nameLength);
  auto startOf = [heads](const KrbxVarRec& v) { return heads ? KRBX_HEADER + v.nameLength + 1 : int64_t{0}; };
  const int64_t rows = std::min(kBandRows, std::max<int64_t>(count, 1));
  const int64_t piece = (heads ? KRBX_HEADER + longestName + 1 : 0) + rows * 8;
  // Fewer columns a group when memory is short.
  auto group = static_cast<int32_t>(std::clamp<int64_t>(kBandBytes / piece, 1, n));
  char* pieces = nullptr;
  for (;;) {
    pieces = static_cast<char*>(hkHeapAlloc(heap, static_cast<uint64_t>(group * piece), HK_HEAP_UNZEROED));
    if (pieces != nullptr || group == 1) break;
    group = (group + 1) / 2;
  }
  if (pieces == nullptr) return KRBX_NOT_BANDED;
  // Pieces of a whole column without heads lie in the file as in memory.
  const bool whole = !heads && rows == count;
  int32_t result = 0;
  auto put = [&](const char* p, int64_t bytes, int64_t fileAt) {
    const int32_t st = ioeFileWriteAt(file, p, bytes, fileAt);
    if (st != 0) {
      hkMessage(178, 769, st);
      result = st;
    }
    return st == 0;
  };
  for (int32_t first = 0; first < n && result == 0; first += group) {
    const int32_t last = std::min(n, first + group);
    // Where the group's blocks begin in the file.
    int64_t blockAt = at;
    for (int32_t j = 0; j < first; ++j) blockAt += startOf(vars[j]) + count * 8;
    for (int64_t r0 = 0; result == 0 && (r0 == 0 || r0 < count); r0 += rows) {
      const int64_t r1 = std::min(count, r0 + rows);
      // Where each piece's values begin: after the block's head in its
      // first band.
      auto valuesAt = [&](int32_t j) { return r0 == 0 ? startOf(vars[j]) : int64_t{0}; };
      if (r0 == 0 && heads) {
        for (int32_t j = first; j < last; ++j) blockHead(vars[j], pieces + static_cast<int64_t>(j - first) * piece);
      }
      // Tile by tile of rows and variables: a tile's part of each row and
      // its stretch of each piece stay in the cache.
      for (int64_t i0 = r0; i0 < r1; i0 += kTile) {
        const int64_t i1 = std::min(r1, i0 + kTile);
        for (int32_t j0 = first; j0 < last; j0 += kTile) {
          const int32_t j1 = std::min<int32_t>(last, j0 + kTile);
          for (int32_t j = j0; j < j1; ++j) {
            const KrbxVarRec& v = vars[j];
            char* out = pieces + static_cast<int64_t>(j - first) * piece + valuesAt(j) + (i0 - r0) * 8;
            const char* src = v.data + v.offset + i0 * v.stride;
            for (int64_t i = i0; i < i1; ++i, src += v.stride, out += 8) {
              double value;
              std::memcpy(&value, src, 8);
              const uint64_t bits = zkrbxtofile(value, v.kind);
              std::memcpy(out, &bits, 8);
            }
          }
        }
      }
      int64_t blockStart = blockAt;
      for (int32_t j = first; j < last && !whole; ++j) {
        const int64_t start = startOf(vars[j]);
        const int64_t bytes = valuesAt(j) + (r1 - r0) * 8;
        if (!put(pieces + static_cast<int64_t>(j - first) * piece, bytes, blockStart + (r0 == 0 ? 0 : start + r0 * 8))) {
          break;
        }
        blockStart += start + count * 8;
      }
      if (whole) put(pieces, static_cast<int64_t>(last - first) * piece, blockAt);
    }
  }
  hkHeapFree(heap, pieces);
  return result;
}

}  // namespace

int32_t qorkrbxwritenumbers(KrbxVarRec* vars, int32_t n, int64_t at) { return writeBands(vars, n, at, true); }

int32_t qorkrbxwritematrix(KrbxVarRec* vars, int32_t n, int64_t at) { return writeBands(vars, n, at, false); }

int32_t qorkrbxwriteblocks(KrbxVarRec* vars, int32_t n, char** buffer, int64_t* bufferSize) {
  for (int32_t k = 0; k < n;) {
    int32_t run = 0;
    while (k + run < n && vars[k + run].isNumeric != 0) ++run;
    int32_t st = KRBX_NOT_BANDED;
    if (run > 0) {
      const int64_t at = ioeFilePosition(vars[k].file);
      if (at >= 0) st = qorkrbxwritenumbers(vars + k, run, at);
    }
    if (st == 0) {
      k += run;
      continue;
    }
    if (st != KRBX_NOT_BANDED) return st;
    vars[k].buffer = *buffer;
    vars[k].bufferSize = *bufferSize;
    st = qorkrbxwritevar(&vars[k]);
    *buffer = vars[k].buffer;
    *bufferSize = vars[k].bufferSize;
    if (st != 0) return st;
    ++k;
  }
  return 0;
}

int32_t qorkrbxwritevar(KrbxVarRec* v) {
  const bool text = v->kind == KRBX_KIND_CHAR;
  char head[KRBX_HEADER];
  zkrbxblockhead(v->kind, head);
  const int64_t start = v->nameLength + KRBX_HEADER + 1;
  int64_t needed = text ? start + v->count * (v->elementLength + 1) : start + v->count * 8;
  if (text && needed < kTextFloor) needed = kTextFloor;
  // Header and name, then room for the largest value after a write (a
  // text with its escape byte and its NUL).
  const int64_t floor = start + (text ? KRBX_MAX_TEXT + 2 : 8);
  if (needed < floor) needed = floor;
  if (!buffer(v, needed, floor)) return static_cast<int32_t>(HKRC_NOMEM);
  std::memcpy(v->buffer, head, KRBX_HEADER);
  if (v->nameLength > 0) std::memcpy(v->buffer + KRBX_HEADER, v->name, static_cast<size_t>(v->nameLength));
  v->buffer[KRBX_HEADER + v->nameLength] = '\0';
  int64_t pos = start;

  if (!text) {
    for (int64_t i = 0; i < v->count; ++i) {
      double value;
      std::memcpy(&value, v->data + v->offset + i * v->stride, 8);
      uint64_t bits = zkrbxtofile(value, v->kind);
      if (pos + 8 > v->bufferSize) {
        int32_t st = flush(v, &pos);
        if (st != 0) return st;
      }
      std::memcpy(v->buffer + pos, &bits, 8);
      pos += 8;
    }
    return flush(v, &pos);
  }

  // Character values: session encoding -> UTF-16 -> R's encoding.
  const int64_t scratchBytes = 2 * v->elementLength + 2;
  auto* scratch = static_cast<char16_t*>(hkHeapAlloc(v->fileHeap, static_cast<uint64_t>(scratchBytes)));
  if (scratch == nullptr) return static_cast<int32_t>(HKRC_NOMEM);
  HkEntryObject* locale = hkLocale(zhostinstance);
  int32_t result = 0;
  for (int64_t i = 0; i < v->count && result == 0; ++i) {
    const char* cell = v->data + v->offset + i * v->stride;
    int64_t units = 0;
    if (v->elementLength > 0 &&
        hkTranscode(v->sessionDecoder, cell, v->elementLength, reinterpret_cast<char*>(scratch), scratchBytes,
                    &units) != 0) {
      hkMessage(176, 95);
      result = static_cast<int32_t>(KRBX_STATUS_NO_FORM);
      break;
    }
    units /= 2;
    while (units > 0 && scratch[units - 1] == u' ') --units;
    // R's strings end at a NUL: a text that holds one cannot cross whole.
    if (std::find(scratch, scratch + units, u'\0') != scratch + units) {
      hkMessage(179, 708);
      result = static_cast<int32_t>(KRBX_STATUS_NUL);
      break;
    }
    if (units == 0) {
      if (pos + 2 > v->bufferSize) result = flush(v, &pos);
      if (result != 0) break;
      v->buffer[pos++] = static_cast<char>(KRBX_EMPTY_TEXT);
      v->buffer[pos++] = '\0';
      continue;
    }
    int64_t size = 0;
    if (hkLocaleConvertedSize(locale, HK_ENC_UTF16, reinterpret_cast<const char*>(scratch), units * 2,
                              v->rEncodingId, &size) != 0) {
      hkMessage(176, 95);
      result = static_cast<int32_t>(KRBX_STATUS_NO_FORM);
      break;
    }
    if (size > KRBX_MAX_TEXT) {
      hkMessage(178, 770);
      result = static_cast<int32_t>(KRBX_STATUS_TOO_LONG);
      break;
    }
    if (pos + size + 2 > v->bufferSize) result = flush(v, &pos);
    if (result != 0) break;
    // A text that begins with the missing text's marker has it doubled.
    const int64_t escape = scratch[0] == KRBX_EMPTY_TEXT ? 1 : 0;
    if (escape != 0) v->buffer[pos] = static_cast<char>(KRBX_EMPTY_TEXT);
    int64_t n = 0;
    int32_t st = hkTranscode(v->rEncoder, reinterpret_cast<const char*>(scratch), units * 2, v->buffer + pos + escape,
                             v->bufferSize - pos - escape - 1, &n);
    n += escape;
    if (st == HK_ERR_BAD_TEXT || st == static_cast<int32_t>(KRBX_STATUS_NO_FORM)) {
      hkMessage(176, 95);
      result = static_cast<int32_t>(KRBX_STATUS_NO_FORM);
      break;
    }
    pos += n;
    v->buffer[pos++] = '\0';
  }
  hkHeapFree(v->fileHeap, scratch);
  if (result != 0) return result;
  return flush(v, &pos);
}
