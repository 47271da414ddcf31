// The two sinks of a step: procedure output (standard output) and the log
// (standard error). Tests capture either into a string.
#pragma once

#include <cstdint>
#include <cstdio>
#include <array>
#include <string>

#include "host/hostblock.h"
#include "platform/supervisor/catalogue.h"

class HkSink {
 public:
  explicit HkSink(FILE* file) : file_(file) {}
  // Writes one line (a new line is added).
  void writeLine(const std::string& line);
  // Starts capturing into a string instead of the file.
  void captureStart() { capturing_ = true; captured_.clear(); }
  // Ends capturing and returns what was captured.
  std::string captureStop();
  // What was captured so far (capture goes on).
  const std::string& captured() const { return captured_; }

 private:
  FILE* file_;
  bool capturing_ = false;
  std::string captured_;
};

HkSink& hkOutSink();
HkSink& hkLogSink();

// The prefix of a line kind: "ERROR: ", "WARNING: ", "NOTE: " or "".
const char* hkLineKindWord(HkLineKind kind);

// Counts the ERROR lines of the step (messages and log lines of that kind),
// from which the exit status tells a batch job that the step had errors.
void hkLineKindCount(HkLineKind kind);
int64_t hkStepErrorLines();
void hkStepErrorLinesReset();

// Writes formatted text to a sink: the first line gets `prefix`, every
// further line is indented by as many blanks.
void hkSinkWriteText(HkSink& sink, const std::string& prefix, const std::string& text);

// The print line of the task's print handle: absolute columns from 1, a
// line and a page counter, line and page size.
struct HkPrintLine {
  HkPrintSettings settings{};
  std::string text;      // the current line
  int32_t mode = -2;     // print mode: below 0 (except -2) the lines go to the log
  int64_t linesOut = 0;  // lines written on the current page
  std::array<int32_t, 64> numbered{};  // the handle's numbered settings (hkPrintSet)
};

HkPrintLine& hkPrintLine();
// Resets the print line for a new step and reads LINESIZE, PAGESIZE and CENTER.
void hkPrintLineReset();
// Places text at column (from 1); -1 and 0 append, -2 appends after a blank.
void hkPrintLinePut(const char* text, int64_t length, int32_t column);
// Appends formatted text, ending a line at each new line.
void hkPrintLineAppend(const std::string& text);
// Writes the current line (also when empty) and starts a new one.
void hkPrintLineEnd();
// Starts a new page.
void hkPrintLineNewPage();
// The sink the print line goes to under the current print mode.
HkSink& hkPrintLineSink();
