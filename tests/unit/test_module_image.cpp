// Every deliverable loads as qor loads it and answers with its image records.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/hostblock.h"
#include "host/unwind.h"
#include "platform/kernel/module_loader.h"
#include "protocol/image.h"

namespace {

// The name serves twice, as the stem of the library file and, blank-padded, as the name in the
// module block, so it must not exceed eight characters.
struct Expect {
  const char* name;
  uint32_t kind;
};

const Expect kModules[] = {
    {"vyxqkr", MK_PROCEDURE}, {"vyxqmp", MK_MODULE},  {"vyxqmi", MK_MODULE},
    {"vyxqnlp", MK_MODULE},   {"vyxqlmts", MK_MODULE}, {"vyxqset", MK_MODULE},
    {"vyxqorp", MK_MODULE},
};

// Each library is opened with its symbols kept local and all references resolved at once, so an
// unresolved function fails at dlopen rather than at a later call. A failed ASSERT ends the whole
// test, leaving the remaining modules unchecked.
TEST(ModuleImage, EveryDeliverableAnswersMcnMain) {
  for (const Expect& e : kModules) {
    SCOPED_TRACE(e.name);
    std::string path = std::string(QOR_MODULE_DIR) + "/" + e.name + ".so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto mcnMain = reinterpret_cast<McnMainFn>(dlsym(h, "mcn_main"));
    auto vercn1 = reinterpret_cast<HkVercn1Fn>(dlsym(h, "hkvercn1"));
    ASSERT_NE(mcnMain, nullptr);
    ASSERT_NE(vercn1, nullptr);
    EXPECT_EQ(dlsym(h, "zhostblock"), nullptr) << "only the two entries are exported";

    // A host block whose word 62 leads to the option word and word 82 to the instance.
    static uint32_t optionWord = 0x1234ABCD;
    HostOptRecord optRecord{};
    optRecord.optionWord = &optionWord;
    HostBlock host{};
    host.optRecord = &optRecord;
    host.instance = reinterpret_cast<HkInstance*>(&optRecord);

    ImageInfo* info = mcnMain(&host, reinterpret_cast<void*>(7));
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->marker, "VYX_Image_Information=");
    EXPECT_EQ(info->magic, IMAGE_MAGIC);
    EXPECT_EQ(info->eight, 8u);
    EXPECT_STREQ(info->level, "001");
    EXPECT_EQ(info->blockRef, &info->block);
    ASSERT_NE(info->block, nullptr);
    const ModuleBlock* b = info->block;
    // There is no room for a terminator, so both names are compared as strings of explicit length
    // 8. "vyxqkr" gets two trailing blanks, while "vyxqlmts" fills the array.
    char padded[8];
    std::memset(padded, ' ', 8);
    std::memcpy(padded, e.name, std::strlen(e.name));
    EXPECT_EQ(std::string(b->name, 8), std::string(padded, 8));
    EXPECT_EQ(b->kind, e.kind);
    EXPECT_EQ(b->ffff, 0xFFFF);
    EXPECT_EQ(b->w400a, 0x400u);
    EXPECT_EQ(b->w400b, 0x400u);
    EXPECT_EQ(b->w25d3, 0x25D3u);
    EXPECT_NE(b->entry, nullptr);

    // A second call returns the same records.
    EXPECT_EQ(mcnMain(&host, nullptr), info);

    // hkvercn1 copies exactly the 208 bytes of the version record.
    unsigned char buf[209];
    // The byte at index 208 is a sentinel: a copy running past the record would overwrite its
    // 0xEE.
    std::memset(buf, 0xEE, sizeof buf);
    vercn1(buf);
    EXPECT_EQ(buf[208], 0xEE);
    VersionRecord v;
    std::memcpy(&v, buf, sizeof v);
    EXPECT_STREQ(v.product, "qor");
    EXPECT_STREQ(v.versionWord, "version");
    // The prefix is 26 characters long, so the total of 65 checked next leaves 39 for what follows
    // it.
    EXPECT_EQ(std::strncmp(v.hotfix, "VYX_VERSION_HOTFIX_NUMBER=", 26), 0);
    EXPECT_EQ(std::strlen(v.hotfix), 65u);
    EXPECT_EQ(std::strlen(v.description), 65u);
    EXPECT_GT(v.buildTime, 1600000000u);
    for (uint64_t z : v.zero) EXPECT_EQ(z, 0u);
    // The records came from the module, so it is unloaded only after the last read through info
    // and b.
    dlclose(h);
  }
}

// Trailing blanks are dropped and letters lowered; an unacceptable name yields an empty string.
// Eight characters pass and eleven do not.
TEST(ModuleImage, LoaderMapsNamesToFiles) {
  EXPECT_EQ(hkModuleFileName("VYXQKR  "), "vyxqkr.so");
  EXPECT_EQ(hkModuleFileName("vyxqlmts"), "vyxqlmts.so");
  EXPECT_EQ(hkModuleFileName("a_1"), "a_1.so");
  EXPECT_EQ(hkModuleFileName(""), "");
  EXPECT_EQ(hkModuleFileName("        "), "");
  EXPECT_EQ(hkModuleFileName("../etc"), "");
  EXPECT_EQ(hkModuleFileName("a/b"), "");
  EXPECT_EQ(hkModuleFileName("toolongname"), "");
  EXPECT_EQ(hkModuleFileName("a b"), "");
}

// The second argument selects the exception, 1 for resume and 2 for abort. Catching by type here
// needs the type information of the library and of this program to match, even under RTLD_LOCAL.
TEST(ModuleImage, ExceptionsCrossModuleBoundaries) {
  std::string path = std::string(QOR_TEST_MODULE_DIR) + "/qorthrow.so";
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto raise = reinterpret_cast<McnMainFn>(dlsym(h, "mcn_main"));
  ASSERT_NE(raise, nullptr);
  bool caughtResume = false;
  try {
    raise(nullptr, reinterpret_cast<void*>(1));
  } catch (const HkStepAbort&) {
    FAIL() << "resume caught as abort";
  } catch (const HkMathResume& r) {
    // The flag stays false both when nothing is thrown and when the resume point is null.
    caughtResume = r.point() != nullptr;
  }
  EXPECT_TRUE(caughtResume);
  int32_t endCode = 0;
  try {
    raise(nullptr, reinterpret_cast<void*>(2));
  } catch (const HkMathResume&) {
    FAIL() << "abort caught as resume";
  } catch (const HkStepAbort& a) {
    endCode = a.endCode();
  }
  EXPECT_EQ(endCode, 1012);
  // Both handlers have finished by now, so no exception object raised by the library is still
  // alive when it is unloaded.
  dlclose(h);
}

}  // namespace
