// Writing the events a host event object gathered (messages of host
// services, R output) into the procedure log, in the session encoding.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/hkinstance.h"
#include "host/hkobject.h"
#include "host/hksupervisor.h"

// Operations of an event object.
constexpr uint32_t HK_M_EVENTS_PENDING = 601;  // (code) -> nonzero when it holds events
constexpr uint32_t HK_M_EVENTS_SINK = 602;     // (flags, sink or null): replay into sink / detach
constexpr uint32_t HK_M_EVENTS_CLEAR = 603;    // drop the events
constexpr uint32_t HK_EVENTS_REPLAY_FLAG = 0x20000;
// (status, HkEventTextRequest*) -> 0 with the UTF-16 text of a host status.
constexpr uint32_t HK_M_EVENTS_TEXT = 6;

struct HkEventTextRequest {
  char16_t* buffer;
  int64_t capacity;   // units
  int64_t* length;    // units written
  const void* values; // substitution values, or null
  int64_t valueCount;
};

// Bits of qorlogflush's code.
constexpr uint32_t HK_LOGFLUSH_PRINT = 0x4;     // write with hkPrintfTo, else hkPrintfAlt
constexpr uint32_t HK_LOGFLUSH_PREFIXES = 0x8;  // lines carry a line kind

struct HkEventSink;
using HkSinkNopFn = int32_t(HkEventSink* sink);
using HkSinkPieceFn = int32_t(HkEventSink* sink, const char* bytes, int64_t length);
using HkSinkLineFn = int32_t(HkEventSink* sink, const char16_t* text, int64_t length, int32_t kind);

// The sink an event object replays into.
struct HkEventSink {
  char tag[4];  // "nevo"
  uint32_t pad;
  HkSinkNopFn* begin;
  HkSinkNopFn* end;
  HkSinkPieceFn* piece;
  HkSinkLineFn* line;
  void* handle;             // print handle
  HkEntryObject* transcoder;  // from UTF-16 to the session encoding, or null
  uint32_t code;
  uint32_t pad2;
  uint64_t encoding;
};

inline int32_t qorsinknop(HkEventSink*) { return 0; }

inline int32_t qorsinkwrite(HkEventSink* sink, const char* format, const char* text) {
  if ((sink->code & HK_LOGFLUSH_PRINT) != 0) return hkPrintfTo(sink->handle, format, text);
  return hkPrintfAlt(sink->handle, format, text);
}

// Writes raw bytes in pieces of at most 999.
inline int32_t qorsinkpiece(HkEventSink* sink, const char* bytes, int64_t length) {
  char buf[1000];
  for (int64_t at = 0; at < length; at += 999) {
    int64_t n = length - at < 999 ? length - at : 999;
    std::memcpy(buf, bytes + at, static_cast<size_t>(n));
    buf[n] = '\0';
    qorsinkwrite(sink, "%s", buf);
  }
  return 0;
}

// Writes one line of 16-bit text with its line kind.
inline int32_t qorsinkline(HkEventSink* sink, const char16_t* text, int64_t length, int32_t kind) {
  if (length <= 0) return 0;
  const char* format = "%s";
  if ((sink->code & HK_LOGFLUSH_PREFIXES) != 0 && kind != 0 && kind != 1) {
    int64_t colon = 0;
    while (colon < length && text[colon] != u':') ++colon;
    if (colon < length) {
      int64_t skip = colon + 1;
      if (skip < length && text[skip] == u' ') ++skip;
      text += skip;
      length -= skip;
    }
    format = kind == 2 ? "%3z%s" : kind == 3 ? "%2z%s" : "%1z%s";
  }
  constexpr int64_t kChunkUnits = 8180;
  constexpr int64_t kCapacity = 16380;
  char buf[kCapacity + 4];
  for (int64_t at = 0; at < length || (at == 0 && length == 0); at += kChunkUnits) {
    int64_t units = length - at < kChunkUnits ? length - at : kChunkUnits;
    int64_t n = 0;
    if (sink->transcoder == nullptr ||
        hkConvFrom16(sink->transcoder, text + at, units, buf, kCapacity, &n) != 0) {
      for (n = 0; n < units; ++n) buf[n] = static_cast<char>(text[at + n] & 0xFF);
    }
    bool pageMark = n >= 8;
    for (int64_t i = n - 8; pageMark && i < n; ++i) pageMark = buf[i] == 5;
    if (pageMark) {
      hkPrintNewPage(0);
      continue;
    }
    buf[n] = '\0';
    qorsinkwrite(sink, format, buf);
  }
  return 0;
}

// Replays the events of `events` into the log; 0, or 0x80000805 when the
// event object refuses the replay.
inline uint32_t qorlogflush(void* handle, HkObject* events, uint32_t code) {
  if (events == nullptr || zattrcall(events, nullptr, HK_M_EVENTS_PENDING, code, 0) == 0) return 0;
  HkInstance* inst = zhostinstance;
  HkEntryObject* nls = inst != nullptr ? hkInstNls(inst) : nullptr;
  uint64_t encoding = 0;
  int64_t length = sizeof encoding;
  static const char16_t kCei[] = u"HKNLS.PQD_SESSION_CEI";
  if (inst == nullptr || hkInstConfigGet(inst, kCei, 21, HK_CFG_TEXT, &encoding, &length) != 0) {
    encoding = nls != nullptr ? hkNlsDefaultEncoding(nls) : 0;
  }
  HkEventSink sink{};
  std::memcpy(sink.tag, "nevo", 4);
  sink.begin = &qorsinknop;
  sink.end = &qorsinknop;
  sink.piece = &qorsinkpiece;
  sink.line = &qorsinkline;
  sink.handle = handle;
  sink.code = code;
  sink.encoding = encoding;
  if (nls != nullptr && hkNlsConverterNew(nls, static_cast<uint32_t>(encoding), &sink.transcoder) != 0) {
    sink.transcoder = nullptr;
  }
  uint64_t rc = zattrcall(events, nullptr, HK_M_EVENTS_SINK, HK_EVENTS_REPLAY_FLAG, hkArgWord(&sink));
  uint32_t result = 0;
  if (rc != 0) result = 0x80000805u;
  zattrcall(events, nullptr, HK_M_EVENTS_CLEAR, 0, 0);
  zattrcall(events, nullptr, HK_M_EVENTS_SINK, HK_EVENTS_REPLAY_FLAG, 0);
  hkObjRelease(sink.transcoder);
  return result;
}
