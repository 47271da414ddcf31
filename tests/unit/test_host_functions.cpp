// The host's function library: every row is one the core can call as it
// is written, and no row shadows, or is shadowed by, a builtin.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/link/builtin_table.h"
#include "platform/functions/library.h"

namespace {

std::string padded32(std::string_view name) {
  std::string s(name);
  s.resize(32, ' ');
  return s;
}

TEST(HostFunctions, EveryRowIsConsistent) {
  std::set<std::string> seen;
  for (auto family : {hkLibNumericRows(), hkLibDistributionRows(), hkLibCharRows(), hkLibDateRows()}) {
    for (const HkLibRow& r : family) {
      SCOPED_TRACE(std::string(r.name));
      EXPECT_TRUE(seen.insert(std::string(r.name)).second) << "listed twice";
      EXPECT_FALSE(r.name.empty());
      EXPECT_LE(r.name.size(), 32u);
      for (char c : r.name) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << c;
      EXPECT_NE(r.fn, nullptr);
      if (r.maxArgs > 0) {
        EXPECT_LE(r.minArgs, r.maxArgs);
      }
      // Each argument's type group must accept something; a group of 0 ends
      // the list (the later arguments take the last group).
      uint32_t types = r.argTypes;
      EXPECT_NE(types & 7, 0u) << "the first argument has no type";
      while (types != 0) {
        uint32_t g = types & 7;
        if (g == 0) break;
        EXPECT_NE(g & 3, 0u);
        EXPECT_LE(g, static_cast<uint32_t>(AT_ANY));
        types >>= AT_BITS;
      }
      EXPECT_EQ(qorbuiltinfind(padded32(r.name).c_str()), nullptr) << "a builtin has this name";
    }
  }
}

TEST(HostFunctions, LookupAnswersWhatTheCoreReads) {
  HostFuncInfo info{};
  int32_t code = hkLibFind("upcase  ", 8, &info);
  ASSERT_GE(code, HK_LIB_CODE_BASE);
  EXPECT_EQ(info.minArgs, 1);
  EXPECT_EQ(info.maxArgs, 1);
  EXPECT_NE(info.letter, FD_LETTER_MODULE);
  EXPECT_EQ(info.wordA & 0x02, 0x02u);  // character result
  EXPECT_EQ(std::string(hkLibRowByCode(code)->name), "UPCASE");
  EXPECT_EQ(hkLibFind("NOSUCHFN", 8, &info), 0);
  EXPECT_EQ(hkLibFind("ABS", 3, &info), 0);  // the builtin's
  EXPECT_EQ(hkLibRowByCode(HK_LIB_CODE_BASE - 1), nullptr);
}

// One element through the block the core builds: a character result is cut
// at the buffer's capacity on a character boundary.
TEST(HostFunctions, CharacterResultStaysInItsBuffer) {
  alignas(LibCallBlock) unsigned char raw[libCallBlockSize(1)] = {};
  auto* block = reinterpret_cast<LibCallBlock*>(raw);
  block->narg = 1;
  std::string text = "aééé";  // 7 bytes
  LibCharDesc arg{};
  arg.capacity = arg.length = text.size();
  arg.text = text.data();
  block->args[0].type = LIB_CHARACTER;
  block->args[0].data = &arg;
  char buffer[4] = {};
  LibCharDesc result{};
  result.capacity = sizeof buffer;
  result.length = 8;
  result.text = buffer;
  int32_t code = hkLibFind("UPCASE", 6, nullptr);
  EXPECT_EQ(hkLibCall(code, block, &result), 0);
  EXPECT_EQ(result.length, 3u);  // "AÉ": the next É would not fit whole
  EXPECT_EQ(std::string(buffer, result.length), "AÉ");
}

}  // namespace
