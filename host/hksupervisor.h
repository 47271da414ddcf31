// Supervisor services: messages, aborts, status reports, procedure output,
// the log and host options.
#pragma once

#include <cstdint>

#include "host/hkarg.h"
#include "host/hkcall.h"

enum HkSupervisorSlot : int {
  HK_SLOT_ABORT = 4,
  HK_SLOT_OPT_GET_STR = 41,
  HK_SLOT_MESSAGE = 70,
  HK_SLOT_LOG_PUTF = 75,
  HK_SLOT_PRINTF = 77,
  HK_SLOT_LOGF = 89,
  HK_SLOT_STATUS_REPORT = 130,
};

using HkMessageFn = int32_t(int32_t group, int32_t number, const HkArg* args, int32_t nargs);
using HkFormatFn = int32_t(const char* format, const HkArg* args, int32_t nargs);
using HkAbortFn = int32_t(int32_t code, int32_t zero);
using HkStatusReportFn = int32_t(int32_t zero, int32_t rc);
using HkOptGetStrFn = const char*(const char* name, int32_t* length);

// Issues message (group, number) with its substitution arguments.
template <typename... A>
inline int32_t hkMessage(int32_t group, int32_t number, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkMessageFn>(HK_SUPERVISOR, HK_SLOT_MESSAGE, group, number,
                             static_cast<const HkArg*>(pack.v), pack.count);
}

// Writes a line of procedure output.
template <typename... A>
inline int32_t hkPrintf(const char* format, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkFormatFn>(HK_SUPERVISOR, HK_SLOT_PRINTF, format,
                            static_cast<const HkArg*>(pack.v), pack.count);
}

// Writes a log line.
template <typename... A>
inline int32_t hkLogf(const char* format, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkFormatFn>(HK_SUPERVISOR, HK_SLOT_LOGF, format,
                            static_cast<const HkArg*>(pack.v), pack.count);
}

// Appends to the current log line.
template <typename... A>
inline int32_t hkLogPutf(const char* format, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkFormatFn>(HK_SUPERVISOR, HK_SLOT_LOG_PUTF, format,
                            static_cast<const HkArg*>(pack.v), pack.count);
}

// Ends the step abnormally; never returns (the host unwinds to its step runner).
[[noreturn]] inline void hkAbort(int32_t code, int32_t zero) {
  hkCall<HkAbortFn>(HK_SUPERVISOR, HK_SLOT_ABORT, code, zero);
  __builtin_unreachable();
}

// Reports a failed host call (negative rc) as a message.
inline int32_t hkStatusReport(int32_t zero, int32_t rc) {
  return hkCall<HkStatusReportFn>(HK_SUPERVISOR, HK_SLOT_STATUS_REPORT, zero, rc);
}

// The text of a host option, or null; *length receives its length.
inline const char* hkOptGetStr(const char* name, int32_t* length) {
  return hkCall<HkOptGetStrFn>(HK_SUPERVISOR, HK_SLOT_OPT_GET_STR, name, length);
}
