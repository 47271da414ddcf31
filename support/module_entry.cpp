// Module entry and image information, compiled into every deliverable.
//
// The build names the deliverable (QOR_MODULE_NAME), its kind, its entry
// function and the header that declares it. Every record here is constant
// initialised: a module runs no code before the host calls mcn_main.
#include <cstring>

#include "build_stamp.h"
#include "host/hostblock.h"
#include "protocol/image.h"
#include QOR_MODULE_ENTRY_HEADER

namespace {

constexpr char kBuildId[] = "qor-" QOR_RELEASE;
constexpr char kBranch[] = "main";
constexpr char kEmpty[] = "";
constexpr char kProduct[] = "qor";
constexpr char kGroup[] = "mxl";
constexpr char kVersionWord[] = "version";
constexpr char kSeparator[] = "::";
constexpr char kNotice[] = "QOR matrix language module " QOR_MODULE_NAME;
constexpr char kBuildDateTime[] = QOR_BUILD_DATETIME;
// Scrambled build strings: opaque, never read by any deliverable.
constexpr char kBuildString1[] = "\x51\x4f\x52\x2d\x31";
constexpr char kBuildString2[] = "\x51\x4f\x52\x2d\x32";
constexpr char kBuildString3[] = "\x51\x4f\x52\x2d\x33";

// Fixed-width marker fields that a build or patch tool may fill in place.
__attribute__((section(".data.qorver"))) char hotfixField[] =
    "VYX_VERSION_HOTFIX_NUMBER=                                       ";
__attribute__((section(".data.qorver"))) char descriptionField[] =
    "BLDVER_IMAGE_DESCRIPTION=                                        ";
static_assert(sizeof(hotfixField) == 66 && sizeof(descriptionField) == 66);

// The module name, lower case, padded with blanks to 8.
constexpr char padded(const char* s, int i) {
  int n = 0;
  while (s[n] != '\0') ++n;
  return i < n ? s[i] : ' ';
}

ModuleBlock moduleBlock = {
    0, 0xFFFF, 0x400, 0x400,
    {padded(QOR_MODULE_NAME, 0), padded(QOR_MODULE_NAME, 1), padded(QOR_MODULE_NAME, 2),
     padded(QOR_MODULE_NAME, 3), padded(QOR_MODULE_NAME, 4), padded(QOR_MODULE_NAME, 5),
     padded(QOR_MODULE_NAME, 6), padded(QOR_MODULE_NAME, 7)},
    0,
    reinterpret_cast<ModuleEntryPoint>(&QOR_MODULE_ENTRY),
    QOR_MODULE_KIND,
    0x25D3,
    QOR_MODULE_STAMP,
};

ImageRecords imageRecords = {
    {
        "VYX_Image_Information=",
        IMAGE_MAGIC,
        8,
        QOR_RELEASE,
        "qor-" QOR_RELEASE,
        QOR_BUILD_DATE,
        &imageRecords.info.block,
        kNotice,
        "001",
        &moduleBlock,
        0,
    },
    {
        kBuildId, kBranch, kEmpty, QOR_BUILD_EPOCH, kProduct, kGroup, kProduct,
        kBuildString1, kEmpty, kVersionWord, kSeparator, kEmpty, hotfixField,
        kBuildString2, descriptionField, kBuildString3, kBuildDateTime,
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
    },
};

}  // namespace

// Copies the host option word for the numeric kernels of this module.
void zhostoptcopy() {
  const HostOptRecord* rec = zhostblock != nullptr ? zhostblock->optRecord : nullptr;
  zhostoptword = (rec != nullptr && rec->optionWord != nullptr) ? *rec->optionWord : 0;
}

// The library's load-time entry: nothing to do before the host calls in.
extern "C" int zdllentry() { return 1; }

extern "C" __attribute__((visibility("default"))) ImageInfo* mcn_main(HostBlock* host, void* token) {
  zhostblock = host;
  zmoduletoken = token;
  zhostoptcopy();
  zhostinstance = host != nullptr ? host->instance : nullptr;
  return &imageRecords.info;
}

extern "C" __attribute__((visibility("default"))) void hkvercn1(void* buffer) {
  std::memcpy(buffer, &imageRecords.version, sizeof(VersionRecord));
}
