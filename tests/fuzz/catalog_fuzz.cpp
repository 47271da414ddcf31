// libFuzzer target over the catalog entries that LOAD reads: the first
// byte chooses a matrix entry (even) or a module entry (odd); the rest is
// the entry's file in the catalog WORK.QORSTOR, which a step then loads,
// lists and uses.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "tests/fuzz/step_harness.h"

namespace {

constexpr const char* kMatrixProgram =
    "reset storage=work.qorstor;\n"
    "load x;\n"
    "print x;\n"
    "y = storage();\n"
    "print y;\n"
    "load;\n"
    "remove x;\n";

constexpr const char* kModuleProgram =
    "reset storage=work.qorstor;\n"
    "load module=m;\n"
    "run m;\n"
    "y = storage();\n"
    "print y;\n"
    "load module=_all_;\n"
    "store module=m;\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzStepInit(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzWorkClear();
  const bool module = (data[0] & 1) != 0;
  const std::string catalog = fuzzWorkDir() + "/QORSTOR.qcat";
  mkdir(catalog.c_str(), 0700);
  {
    std::ofstream f(catalog + (module ? "/M.QMOD" : "/X.MATRIX"), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  fuzzStepRun(module ? kModuleProgram : kMatrixProgram);
  return 0;
}
