// The module's entry: the descriptor table of the thirteen calls, their
// callback vector, and the entries that forward to a common driver.
#include "nlp/nlpmodule.h"

#include <initializer_list>

#include "nlp/calls/nlpabort.h"
#include "nlp/calls/nlpdrivers.h"
#include "protocol/funcmodule.h"
#include "support/zmodanswer.h"

namespace {

// Input types, three bits per input from the lowest.
constexpr uint32_t N = AT_NUMERIC;
constexpr uint32_t C = AT_CHARACTER;
// Packs the list with its first input in the lowest bits, moving up AT_BITS for each further one.
// The result has 32 bits, so at three bits each ten inputs fit in 30 bits, and the two ten-input
// calls already use them all.
constexpr uint32_t types(std::initializer_list<uint32_t> in) {
  uint32_t bits = 0;
  int shift = 0;
  for (uint32_t t : in) {
    bits |= t << shift;
    shift += AT_BITS;
  }
  return bits;
}

// Row order is a contract: guarded takes its name from row k, and the callback vector in
// znlphandler lists its entries in this same order, so a row that moves must move there too. In
// each row the second number equals the length of the type list.
constexpr FuncDesc kCalls[] = {
    {"NLPFDD", 2, 4, FD_LETTER_MODULE, FD_SUBROUTINE, types({C, N, N, C})},
    {"NLPFEA", 2, 3, FD_LETTER_MODULE, FD_SUBROUTINE, types({N, N, N})},
    {"NLPQUA", 2, 8, FD_LETTER_MODULE, FD_SUBROUTINE, types({N, N, N, N, N, N, C, N})},
    {"NLPNMS", 2, 8, FD_LETTER_MODULE, FD_SUBROUTINE, types({C, N, N, N, N, N, C, C})},
    {"NLPVMC", 2, 10, FD_LETTER_MODULE, FD_SUBROUTINE, types({C, N, N, N, N, N, C, C, C, C})},
    {"NLPCG", 2, 8, FD_LETTER_MODULE, FD_SUBROUTINE, types({C, N, N, N, N, N, C, C})},
    {"NLPQN", 2, 10, FD_LETTER_MODULE, FD_SUBROUTINE, types({C, N, N, N, N, N, C, C, C, C})},
    {"NLPDD", 2, 8, FD_LETTER_MODULE, FD_SUBROUTINE, types({C, N, N, N, N, N, C, C})},
    {"NLPTR", 2, 9, FD_LETTER_MODULE, FD_SUBROUTINE, types({C, N, N, N, N, N, C, C, C})},
    {"NLPNRA", 2, 9, FD_LETTER_MODULE, FD_SUBROUTINE, types({C, N, N, N, N, N, C, C, C})},
    {"NLPNRR", 2, 9, FD_LETTER_MODULE, FD_SUBROUTINE, types({C, N, N, N, N, N, C, C, C})},
    {"NLPLM", 3, 8, FD_LETTER_MODULE, FD_SUBROUTINE, types({C, N, N, N, N, N, C, C})},
    {"NLPHQN", 3, 8, FD_LETTER_MODULE, FD_SUBROUTINE, types({C, N, N, N, N, N, C, C})},
};
constexpr uint32_t kCallCount = sizeof kCalls / sizeof kCalls[0];

// Pins the packing at compile time. For NLPFDD, {C, N, N, C} is 2 + (1 << 3) + (1 << 6) + (2 << 9)
// = 1098, which is 0x44A.
static_assert(kCalls[0].argTypes == 0x44A && kCalls[1].argTypes == 0x49 && kCalls[2].argTypes == 0x289249);
static_assert(kCalls[3].argTypes == 0x48924A && kCalls[4].argTypes == 0x1248924A);
static_assert(kCalls[8].argTypes == 0x248924A && kCalls[12].argTypes == 0x48924A);

// The entry the host calls for row k: the call's own entry under the guard
// that ends it alone at a failed check of its own.
template <ModuleFn Entry, uint32_t k>
int32_t guarded(ValueDesc** args, int32_t* nargs) {
  // The row index only selects the name handed to the guard. Nothing ties Entry to k, so a
  // mismatched pair would compile and run the call under another call's name.
  return znlpguardcall(Entry, kCalls[k].name, args, nargs);
}

}  // namespace

// The form number picks the method inside the shared driver and must match the list in
// nlpdrivers.h; the gradient forms are 0, 1 and 3, with no 2.
int32_t znlpcg(ValueDesc** args, int32_t* nargs) { return znlpdrvgrad(args, *nargs, 0); }
int32_t znlpqn(ValueDesc** args, int32_t* nargs) { return znlpdrvgrad(args, *nargs, 1); }
int32_t znlpdd(ValueDesc** args, int32_t* nargs) { return znlpdrvgrad(args, *nargs, 3); }
int32_t znlptr(ValueDesc** args, int32_t* nargs) { return znlpdrvnewton(args, *nargs, 0); }
int32_t znlpnra(ValueDesc** args, int32_t* nargs) { return znlpdrvnewton(args, *nargs, 1); }
int32_t znlpnrr(ValueDesc** args, int32_t* nargs) { return znlpdrvnewton(args, *nargs, 2); }
int32_t znlplm(ValueDesc** args, int32_t* nargs) { return znlpdrvlsq(args, *nargs, 1); }
int32_t znlphqn(ValueDesc** args, int32_t* nargs) { return znlpdrvlsq(args, *nargs, 2); }

const FuncDesc* znlpcalltable(uint32_t* count) {
  *count = kCallCount;
  return kCalls;
}

void* znlphandler(int32_t request) {
  // Any request other than these two is answered with null.
  if (request == MH_DESCRIBE) return zmodanswer(MH_DESCRIBE, kCallCount, kCalls, nullptr);
  if (request != MH_CALLBACKS) return nullptr;
  // The array size comes from the table, so too many entries fail to compile, while a missing one
  // would leave a null callback at the end.
  const ModuleFn callbacks[kCallCount] = {
      &guarded<&znlpfdd, 0>, &guarded<&znlpfea, 1>, &guarded<&znlpqua, 2>,  &guarded<&znlpnms, 3>,
      &guarded<&znlpvmc, 4>, &guarded<&znlpcg, 5>,  &guarded<&znlpqn, 6>,   &guarded<&znlpdd, 7>,
      &guarded<&znlptr, 8>,  &guarded<&znlpnra, 9>, &guarded<&znlpnrr, 10>, &guarded<&znlplm, 11>,
      &guarded<&znlphqn, 12>};
  return zmodanswer(MH_CALLBACKS, kCallCount, nullptr, callbacks);
}
