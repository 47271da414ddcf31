// Image information, version record and module block: the three records
// the host reads directly out of every deliverable.
#pragma once

#include <cstddef>
#include <cstdint>

struct HostBlock;

constexpr uint32_t IMAGE_MAGIC = 0xB0BDEBEDu;
constexpr char IMAGE_MARKER[] = "VYX_Image_Information=";

// Kinds of ModuleBlock::kind.
enum ModuleKind : uint32_t {
  MK_MODULE = 1,     // statement or function module
  MK_PROCEDURE = 3,  // the procedure module: its entry runs one step
};

using ModuleEntryPoint = void (*)();

struct ModuleBlock {
  uint16_t zero;         // 0x00: 0
  uint16_t ffff;         // 0x02: 0xFFFF
  uint32_t w400a;        // 0x04: 0x400
  uint32_t w400b;        // 0x08: 0x400
  char name[8];          // 0x0C: lower-case module name, blank-padded
  uint32_t zero2;        // 0x14
  ModuleEntryPoint entry;  // 0x18: the module's entry
  uint32_t kind;         // 0x20: MK_PROCEDURE or MK_MODULE
  uint32_t w25d3;        // 0x24: 0x25D3
  uint64_t stamp;        // 0x28: build stamp of the deliverable
};
static_assert(sizeof(ModuleBlock) == 48);
static_assert(offsetof(ModuleBlock, name) == 0x0C);
static_assert(offsetof(ModuleBlock, entry) == 0x18);
static_assert(offsetof(ModuleBlock, kind) == 0x20);
static_assert(offsetof(ModuleBlock, stamp) == 0x28);

struct VersionRecord {
  const char* buildId;        // 0x00
  const char* branch;         // 0x08
  const char* empty1;         // 0x10
  uint64_t buildTime;         // 0x18: seconds since 1 January 1970
  const char* product;        // 0x20: "qor"
  const char* group;          // 0x28: three-letter group word
  const char* product2;       // 0x30
  const char* buildString1;   // 0x38
  const char* empty2;         // 0x40
  const char* versionWord;    // 0x48: "version"
  const char* separator;      // 0x50: "::"
  const char* empty3;         // 0x58
  char* hotfix;               // 0x60: "VYX_VERSION_HOTFIX_NUMBER=" + blanks, 65 chars + NUL
  const char* buildString2;   // 0x68
  char* description;          // 0x70: "BLDVER_IMAGE_DESCRIPTION=" + blanks, 65 chars + NUL
  const char* buildString3;   // 0x78
  const char* buildDateTime;  // 0x80
  uint64_t zero[9];           // 0x88 to 0xCF
};
static_assert(sizeof(VersionRecord) == 208);
static_assert(offsetof(VersionRecord, buildTime) == 0x18);
static_assert(offsetof(VersionRecord, hotfix) == 0x60);
static_assert(offsetof(VersionRecord, buildDateTime) == 0x80);

struct ImageInfo {
  char marker[24];            // 0x00: IMAGE_MARKER, NUL-padded
  uint32_t magic;             // 0x18: IMAGE_MAGIC
  uint32_t eight;             // 0x1C: 8
  char release[6];            // 0x20
  char buildId[20];           // 0x26
  char buildDate[30];         // 0x3A: month day year
  ModuleBlock* const* blockRef;  // 0x58: address of this record's field at 0x70
  const char* notice;         // 0x60
  char level[8];              // 0x68: "001"
  ModuleBlock* block;         // 0x70
  uint64_t zero;              // 0x78
};
static_assert(sizeof(ImageInfo) == 0x80);
static_assert(offsetof(ImageInfo, magic) == 0x18);
static_assert(offsetof(ImageInfo, release) == 0x20);
static_assert(offsetof(ImageInfo, buildId) == 0x26);
static_assert(offsetof(ImageInfo, buildDate) == 0x3A);
static_assert(offsetof(ImageInfo, blockRef) == 0x58);
static_assert(offsetof(ImageInfo, level) == 0x68);
static_assert(offsetof(ImageInfo, block) == 0x70);

// The ImageInfo, directly followed by the VersionRecord.
struct ImageRecords {
  ImageInfo info;
  VersionRecord version;
};
static_assert(offsetof(ImageRecords, version) == 0x80);

// The two exports of every deliverable.
using McnMainFn = ImageInfo* (*)(HostBlock* host, void* token);
using HkVercn1Fn = void (*)(void* buffer);
