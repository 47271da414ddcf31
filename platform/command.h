// The qor command line.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct HkCommand {
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> options;    // -o NAME=VALUE
  std::vector<std::pair<std::string, std::string>> libraries;  // -L NAME=DIR
  std::vector<std::pair<std::string, std::string>> filerefs;   // -F NAME=PATH
  std::string testModules;  // --test-modules=DIR (the test runner's)
  bool traceOffload = false;  // --trace-offload (the test runner's)
  bool traceSubmit = false;   // --trace-submit (the test runner's)
  std::string testFault;     // --test-fault=NAME (the test runner's)
  bool help = false;
  bool version = false;
};

// Parses argv. 0, or nonzero with the reason in *error.
int hkCommandParse(int argc, char** argv, HkCommand& out, std::string* error);

// Applies the options, libraries and inputs to the host and the session.
// 0, or nonzero with the reason in *error (the exit status is then HK_EXIT_USAGE).
int hkCommandApply(const HkCommand& cmd, std::string* error);

// Writes the --help text.
void hkCommandHelp(FILE* out);

// The procedure options: names that -o passes to the procedure statement.
bool hkIsProcedureOption(const std::string& name);
