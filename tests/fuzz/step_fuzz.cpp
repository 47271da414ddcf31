// libFuzzer target over a whole step: the input is a program that the
// parser module's actions, the core's linker and its executor take in
// turn, as qor runs a file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/step_harness.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzStepInit(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzWorkClear();
  fuzzStepRun(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
