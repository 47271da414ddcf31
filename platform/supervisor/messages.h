// Numbered messages of the host's catalogue, for the platform's own areas.
// Deliverables reach the same service through hkMessage (39,70).
//
// A message is written to the log as "<KIND> <group>-<number>: <text>", the
// kind word being ERROR, WARNING or NOTE (plain messages have no prefix).
#pragma once

#include <cstdint>
#include <string>

#include "host/hkarg.h"
#include "platform/supervisor/catalogue.h"

int32_t hkSupMessage(int32_t group, int32_t number, const HkArg* args, int32_t nargs);

template <typename... A>
inline int32_t hkSupMessagef(int32_t group, int32_t number, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkSupMessage(group, number, pack.v, pack.count);
}

// The text of message (group, number) with its arguments substituted, and
// its line kind. An unknown number gives a fallback text and HK_LK_ERROR.
std::string hkMessageRender(int32_t group, int32_t number, const HkArg* args, int32_t nargs,
                            HkLineKind* kind, int32_t column = 0);

// The log prefix of a message: "ERROR 176-4: ".
std::string hkMessagePrefix(int32_t group, int32_t number, HkLineKind kind);

// The text of a host status code, e.g. "ERROR: The module was not found."
std::string hkStatusText(int32_t rc);

// Remembers what the last failed host call was about (a path, a name);
// hkStatusReport adds it to its line.
void hkStatusDetailSet(const std::string& detail);
std::string hkStatusDetailTake();

// A note under DEBUG that a service of a later area is not available.
void hkNotAvailable(const char* what);
