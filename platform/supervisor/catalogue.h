// The message catalogue: every numbered message the system issues, with its
// line kind and its text in the host's format dialect.
#pragma once

#include <cstdint>

// How a line is shown (the %1z/%2z/%3z line kinds, and plain text).
enum HkLineKind : int32_t {
  HK_LK_PLAIN = 0,
  HK_LK_ERROR = 1,
  HK_LK_WARNING = 2,
  HK_LK_NOTE = 3,
};

struct HkCatalogueEntry {
  int32_t group;
  int32_t number;
  HkLineKind kind;
  const char* text;
};

// The entry of (group, number), or null.
const HkCatalogueEntry* hkCatalogueFind(int32_t group, int32_t number);

// Every entry, sorted by (group, number).
const HkCatalogueEntry* hkCatalogueEntries(int32_t* count);

// Our own group: messages no other group numbers.
constexpr int32_t HK_MSG_GROUP_HOST = 179;
enum : int32_t {
  HK_MSG_UNKNOWN = 1,        // (group, number) has no text
  HK_MSG_NO_SERVICE = 2,     // a host service that is not provided
  HK_MSG_NOT_AVAILABLE = 3,  // a service of a later area (DEBUG only)
  HK_MSG_BAD_OPTION = 4,     // a host option value is refused
  HK_MSG_STRAY_RESUME = 5,   // a math-error resume reached the step runner
  HK_MSG_CORE_LOAD = 6,      // the language core cannot be loaded
  HK_MSG_TERM_ABORT = 7,     // the termination callback ended abnormally
  HK_MSG_BAD_FREE = 8,       // a pool or heap was handed a block it does not own
  HK_MSG_BREAK = 9,          // the step was halted by BREAK
  HK_MSG_END_SIGNAL = 11,    // the step was ended by SIGTERM or SIGHUP
  // Host statuses have messages from 1000 on (the tables of messages.cpp
  // and of the data set engine); these two serve a status without one.
  HK_MSG_STATUS_FAILED = 1190,  // a negative status
  HK_MSG_STATUS_OTHER = 1191,   // a positive status
};
