// The kind mask of every operation code and the element kernels' names.
#include "core/link/opcode_tables.h"

#include <array>
#include <initializer_list>

namespace {

// Reached only when a code below is out of range or listed twice; not
// constexpr, so such a list stops the build.
void kindListMalformed() {}

struct CodeRange {
  int lo;
  int hi;
  constexpr CodeRange(int code) : lo(code), hi(code) {}
  constexpr CodeRange(int first, int last) : lo(first), hi(last) {}
};

using KindTable = std::array<uint32_t, OP_CODE_COUNT>;

constexpr void assign(KindTable& t, uint32_t bits, std::initializer_list<CodeRange> codes) {
  for (CodeRange r : codes)
    for (int c = r.lo; c <= r.hi; ++c) {
      if (c < 0 || c >= OP_CODE_COUNT || t[c] != 0) kindListMalformed();
      t[c] = bits;
    }
}

constexpr KindTable buildKindMask() {
  KindTable t{};
  assign(t, 0x100, {{1, 8}, 21, 23, 25, 27, 33, {39, 43}, {46, 50}, {54, 58}, 61, 63, 64, 68,
                    69, 78, 79, {81, 84}, 91, 92, 94, {112, 116}, {119, 126}, 128, {146, 148},
                    {150, 165}, 170, 172, 200});
  assign(t, 0x700, {22});
  assign(t, 0x500, {26, 31, 88, 89});
  assign(t, 0xF00, {32, 51, 52, {65, 67}, 90, 127, 171});
  assign(t, 0x300, {53, 206});
  assign(t, 0x600, {111});
  assign(t, 0x400, {176, {179, 185}, 188, 189, 191});
  assign(t, 0xE00, {177, 178, 186, 187, 190, 192});
  assign(t, 0x200, {202, 203, 208, {210, 224}});
  return t;  // every other code: 0
}

}  // namespace

constexpr std::array<uint32_t, OP_CODE_COUNT> OpKindMask = buildKindMask();

constexpr const char* ElemKernelNames[ELEM_KERNEL_COUNT] = {
    "qorelemabs", "qorelemexp", "qorelemlog", "qorelemint",
    "qorelemsqrt", "qorelemuni", "qorelemnor",
};
