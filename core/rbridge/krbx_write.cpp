// The block writer of the exchange files: one variable's block header,
// name and values, gathered in one buffer per transfer and written in
// large pieces.
#include <cstring>

#include "core/rbridge/rbridge.h"
#include "host/hkinstance.h"
#include "host/hksupervisor.h"

namespace {

constexpr int64_t kTextFloor = 10000;
constexpr uint8_t kEmptyText = 0x1F;

void put32(char* p, uint32_t v) { std::memcpy(p, &v, 4); }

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

}  // namespace

int32_t qorkrbxwritevar(KrbxVarRec* v) {
  const bool text = v->kind == KRBX_KIND_CHAR;
  char head[KRBX_HEADER] = {};
  put32(head, v->kind);
  put32(head + 4, text ? 1 : 0);
  put32(head + 8, 1);
  put32(head + 12, text ? 1 : 0);
  const int64_t start = v->nameLength + KRBX_HEADER + 1;
  int64_t needed = text ? start + v->count * (v->elementLength + 1) : start + v->count * 8;
  if (text && needed < kTextFloor) needed = kTextFloor;
  // Header and name, then room for the largest value after a write.
  const int64_t floor = start + (text ? KRBX_MAX_TEXT + 1 : 8);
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
    if (units == 0) {
      if (pos + 2 > v->bufferSize) result = flush(v, &pos);
      if (result != 0) break;
      v->buffer[pos++] = static_cast<char>(kEmptyText);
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
    if (pos + size + 1 > v->bufferSize) result = flush(v, &pos);
    if (result != 0) break;
    int64_t n = 0;
    int32_t st = hkTranscode(v->rEncoder, reinterpret_cast<const char*>(scratch), units * 2, v->buffer + pos,
                             v->bufferSize - pos - 1, &n);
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
