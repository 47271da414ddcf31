// Numbered messages of the host's catalogue, for the platform's own areas.
// Deliverables reach the same service through hkMessage (39,70).
//
// A message is written to the log as "<KIND> <group>-<number>: <text>", the
// kind word being ERROR, WARNING or NOTE (plain messages have no prefix).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The message of a host status: its number in the catalogue (group 179),
// its line kind and its text. A status without a message of its own gets
// the catalogue's text for an unknown failure or warning.
struct HkStatusMessage {
  int32_t number = 0;
  HkLineKind kind = HK_LK_ERROR;
  std::string text;
};
HkStatusMessage hkStatusMessage(int32_t rc);
// Every status that has a message of its own.
std::vector<int32_t> hkStatusCodes();

// The text of a host status as a short word, a colon and the sentence:
// "ERROR: The name was not found."
std::string hkStatusText(int32_t rc);
// The text of a status with its message number: "179-1002: The name was
// not found." A log line of a given kind that begins with a number so is
// written as that numbered message.
std::string hkStatusEventText(int32_t rc);
// The length of a leading "<group>-<number>: " of a text (0 when there is
// none), with the two numbers.
size_t hkMessageIdTake(const char* text, size_t length, int32_t* group, int32_t* number);

// Writes the message of a status to the log, with a detail (what the call
// was about) in parentheses; an ERROR line counts for the exit status.
void hkStatusWrite(int32_t rc, const std::string& detail);

// Remembers what the last failed host call was about (a name, the system's
// reason) and the status it gave; hkStatusReport adds it to the report of
// that status only, so that a detail its caller did not report is never
// shown with another status.
void hkStatusDetailSet(const std::string& detail, int32_t status);
// The detail when it belongs to `status`, else nothing; it is dropped.
std::string hkStatusDetailTake(int32_t status);
// The detail, whatever its status.
std::string hkStatusDetailTake();
// Keeps the detail and its status aside while other calls run (a sweep
// whose own failures are not the caller's) and puts them back after.
class HkStatusDetailKeep {
 public:
  HkStatusDetailKeep();
  ~HkStatusDetailKeep();
  HkStatusDetailKeep(const HkStatusDetailKeep&) = delete;
  HkStatusDetailKeep& operator=(const HkStatusDetailKeep&) = delete;

 private:
  std::string text_;
  int32_t status_ = 0;
};

// A note under DEBUG that a service of a later area is not available.
void hkNotAvailable(const char* what);
