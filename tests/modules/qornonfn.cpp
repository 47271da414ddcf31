// Test function module: values a program cannot write.
//   SPECVALS()  the 1 x 3 row {NaN, +infinity, -infinity}.
#include <cstring>
#include <limits>

#include "host/hkcall.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "protocol/funcmodule.h"
#include "protocol/image.h"
#include "protocol/rc.h"
#include "protocol/servicevector.h"
#include "protocol/value.h"
#include "tests/modules/testmodule.h"

namespace {

// The callback writes three non-finite doubles straight into the storage the core supplies for
// output 1, and the entry point answers the host's requests from the static tables below.
int32_t specVals(ValueDesc**, int32_t*) {
  double* out = hkCall<QorResNumFn>(HK_VEC_CORE, svcslot(CSV_RESNUM), 1, 1, 3);
  if (out == nullptr) return RC_NOMEM;
  out[0] = std::numeric_limits<double>::quiet_NaN();
  out[1] = std::numeric_limits<double>::infinity();
  out[2] = -std::numeric_limits<double>::infinity();
  return RC_OK;
}

// Member order matters: the descriptors lie directly before the module block.
struct Tables {
  FuncDesc funcs[1];
  ModuleBlock block;
};

// Declared ahead because tables stores its address while its body reads tables.
void* specEntry(int32_t request);

Tables tables = {
    {{"SPECVALS", 0, 0, FD_LETTER_MODULE, FD_FUNCTION, 0}},
    {0, 0xFFFF, 0x400, 0x400, {'q', 'o', 'r', 's', 'p', 'e', 'c', 'v'}, 0,
     reinterpret_cast<ModuleEntryPoint>(&specEntry), MK_MODULE, 0x25D3, 1},
};

// Kept in the order of tables.funcs.
constexpr ModuleFn kCallbacks[1] = {&specVals};

ImageInfo image = {
    "VYX_Image_Information=", IMAGE_MAGIC, 8, "0.1", "qornonfn", "Jan 01 2024",
    &image.block, "test module", "001", &tables.block, 0,
};

// The count 1 must match the lengths of both funcs and kCallbacks.
void* specEntry(int32_t request) { return testmodule::answer(request, tables.funcs, kCallbacks, 1); }

}  // namespace

QOR_TEST_MODULE_EXPORTS(image)
