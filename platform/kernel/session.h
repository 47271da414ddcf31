// What the qor command asked of this run: the step's input sources and
// the way it runs. Filled by the command line, read by the host areas.
#pragma once

#include <string>
#include <vector>

struct HkSession {
  std::vector<std::string> inputFiles;  // empty: standard input
  bool interactive = false;             // standard input is a terminal
  std::string procOptions;              // text of the procedure statement's options
  bool traceOffload = false;            // log each run of the external matrix library
  bool traceSubmit = false;             // log the text each SUBMIT block hands to the host
};

HkSession& hkSession();
