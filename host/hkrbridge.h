// The host's R interface (extension "hkintr") and the I/O extension of the
// exchange files (extension "hkioe"), as the core calls them.
//
// Both extensions hand out their services as words of their interface
// object. The R interface object and the file objects are entry objects:
// operation k is entry k, called with the object first. Texts pass as
// UTF-16 records {units, length in units}.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/hkinstance.h"

constexpr char16_t HK_INTR_EXTENSION[] = u"hkintr";
constexpr int64_t HK_INTR_EXTENSION_LENGTH = 6;
constexpr char16_t HK_IOE_EXTENSION[] = u"hkioe";
constexpr int64_t HK_IOE_EXTENSION_LENGTH = 5;

// One text of R's output, or one line of a submission.
struct HkRText {
  const char16_t* units;
  int64_t length;
};

// Kinds of R's output.
enum HkROutputKind : int32_t {
  HK_R_OUTPUT = 0,
  HK_R_WARNING = 1,
  HK_R_ERROR = 2,
};

// The output sink the core gives the R interface; called on the thread
// that runs rSubmit, while it runs.
using HkROutputFn = void(const HkRText* text, int32_t kind);

// The launch record of hkIntrOpen.
struct HkRLaunch {
  uint64_t size;        // 128
  uint64_t flags;       // 0x2000000
  uint8_t xcmd;         // operating-system commands allowed
  uint8_t pad0[3];
  uint32_t one;         // 1
  const char16_t* workDir;
  uint64_t workDirLength;
  const char16_t* script;
  uint64_t scriptLength;
  uint32_t zero;
  uint32_t pad1;
  uint64_t spare[8];
};
static_assert(sizeof(HkRLaunch) == 128);

// The option record of hkIntrOpen.
struct HkROptions {
  uint64_t size;  // 96
  uint64_t spare0[4];
  uint8_t flag;   // host option 4235 is set
  uint8_t pad[7];
  uint64_t spare1[6];
};
static_assert(sizeof(HkROptions) == 96);

// Interface words of "hkintr".
constexpr int HK_INTR_OPEN = 0;
struct HkRInterface : HkEntryObject {};
using HkIntrOpenFn = HkRInterface*(HkExtension* ext, HkROutputFn* sink, void* events, const char16_t* name,
                                   int64_t nameLength, const HkRLaunch* launch, const HkROptions* options,
                                   void* events2, int32_t* status);

// Operations of the R interface object.
enum HkRInterfaceOp : int {
  HK_RI_SUBMIT = 3,  // (iface, lines, count, events) -> status
  HK_RI_SIGNAL = 4,  // (iface, code, 0, events) -> status; 1 interrupts R, 2 lets it go on
  HK_RI_DETACH = 5,  // (iface, events): ends R; the end event is posted when it has ended
  HK_RI_END_EVENT = 6,  // (iface, event area): where the end is posted
};
constexpr int32_t HK_R_SIGNAL_PAUSE = 1;
constexpr int32_t HK_R_SIGNAL_RESUME = 2;
using HkRSubmitFn = int32_t(HkRInterface* ri, const HkRText* lines, int64_t count, void* events);
using HkRSignalFn = int32_t(HkRInterface* ri, int32_t code, int32_t zero, void* events);
using HkRDetachFn = int32_t(HkRInterface* ri, void* events);
using HkREndEventFn = void(HkRInterface* ri, void* endEvent);

// Statuses of the R interface.
constexpr int32_t HK_R_DIED = static_cast<int32_t>(0x80BFE840u);    // R ended during the request
constexpr int32_t HK_R_GONE = static_cast<int32_t>(0x80BFE841u);    // R has ended before
constexpr int32_t HK_R_NO_START = static_cast<int32_t>(0x80BFE842u);  // R could not be started
constexpr int32_t HK_R_CANCELLED = static_cast<int32_t>(0x80BFE843u);  // BREAK cancelled the start

inline int32_t hkRSubmit(HkRInterface* ri, const HkRText* lines, int64_t count, void* events) {
  return hkObjEntry<HkRSubmitFn>(ri, HK_RI_SUBMIT)(ri, lines, count, events);
}
inline int32_t hkRSignal(HkRInterface* ri, int32_t code, void* events) {
  return hkObjEntry<HkRSignalFn>(ri, HK_RI_SIGNAL)(ri, code, 0, events);
}
inline int32_t hkRDetach(HkRInterface* ri, void* events) {
  return hkObjEntry<HkRDetachFn>(ri, HK_RI_DETACH)(ri, events);
}
inline void hkREndEvent(HkRInterface* ri, void* endEvent) {
  hkObjEntry<HkREndEventFn>(ri, HK_RI_END_EVENT)(ri, endEvent);
}

// The 32-byte end event: its first word becomes nonzero when posted.
struct HkEndEvent {
  volatile uint32_t posted;
  uint32_t pad;
  uint64_t spare[3];
};
static_assert(sizeof(HkEndEvent) == 32);

// ---- hkioe -------------------------------------------------------------------

// The open specification of an exchange file (unlisted bytes are 0).
struct KrbxOpenSpec {
  char16_t device[8];   // "DISK"
  uint32_t access;      // 2 write, 1 read
  uint32_t one20;       // 1
  uint64_t size;        // bytes expected (read) or planned (write)
  uint32_t one32;       // 1
  uint32_t zero36;
  uint32_t pad40;
  char16_t memberType[4];  // "KRBX"
  uint8_t pad52[56];
  uint32_t four108;     // 4
  uint32_t zero112;
  uint32_t zero116;
  uint32_t mode120;     // 0 data sets and matrices, 9 a table written, 1 read
  uint32_t pad124;
};
static_assert(sizeof(KrbxOpenSpec) == 128);
static_assert(offsetof(KrbxOpenSpec, access) == 16);
static_assert(offsetof(KrbxOpenSpec, size) == 24);
static_assert(offsetof(KrbxOpenSpec, memberType) == 44);
static_assert(offsetof(KrbxOpenSpec, four108) == 108);
static_assert(offsetof(KrbxOpenSpec, mode120) == 120);

constexpr uint32_t KRBX_WRITE = 2;
constexpr uint32_t KRBX_READ = 1;

// The name specification of ioeTempName.
struct HkIoeNameSpec {
  const char16_t* prefix;
  uint64_t prefixLength;
  const char16_t* extension;
  uint64_t extensionLength;
  uint32_t one;
  uint32_t pad;
};

struct HkIoeFile : HkEntryObject {};
struct HkIoeInfo : HkEntryObject {};

// An attribute of a file's information: its integer value.
struct HkIoeAttr {
  int64_t value;
  uint64_t spare[3];
};

// Interface words of "hkioe".
enum HkIoeWord : int {
  IOE_TEMP_NAME = 0,  // (ext, dir, units, spec, name out, units out, 0) -> status
  IOE_EXISTS = 1,     // (ext, name, units, 0) -> 0 exists, IOE_NO_FILE free, else a status
  IOE_FREE_NAME = 2,  // (ext, name)
  IOE_OPEN = 3,       // (ext, name, units, spec, tag, status out) -> file or null
  IOE_DELETE = 4,     // (ext, name, units) -> status
  IOE_FILE_INFO = 5,  // (ext, heap, name, units, status out, 0) -> information or null
};
constexpr int32_t IOE_NO_FILE = static_cast<int32_t>(0x80BFE801u);
constexpr int32_t IOE_BAD_NAME = static_cast<int32_t>(0x80BFE802u);  // a name outside WORK
constexpr int32_t IOE_NOT_REGULAR = static_cast<int32_t>(0x80BFE803u);
constexpr int32_t IOE_SIZE_CHANGED = static_cast<int32_t>(0x80BFE804u);
constexpr int32_t IOE_IO = static_cast<int32_t>(0x80BFE805u);

using IoeTempNameFn = int32_t(HkExtension* ext, const char16_t* dir, int64_t units, const HkIoeNameSpec* spec,
                              char16_t** name, int64_t* nameUnits, int32_t zero);
using IoeExistsFn = int32_t(HkExtension* ext, const char16_t* name, int64_t units, int32_t zero);
using IoeFreeNameFn = void(HkExtension* ext, char16_t* name);
using IoeOpenFn = HkIoeFile*(HkExtension* ext, const char16_t* name, int64_t units, const KrbxOpenSpec* spec,
                             const char* tag, int32_t* status);
using IoeDeleteFn = int32_t(HkExtension* ext, const char16_t* name, int64_t units);
using IoeFileInfoFn = HkIoeInfo*(HkExtension* ext, HkHeap* heap, const char16_t* name, int64_t units,
                                 int32_t* status, int32_t zero);

// Operations of a file object (2 closes it, as fileClose).
enum HkIoeFileOp : int {
  IOE_FILE_CLOSE = 2,  // (file) -> status
  IOE_FILE_WRITE = 3,  // (file, bytes, length) -> status
  IOE_FILE_READ = 4,   // (file, buffer, capacity, read out) -> status
  IOE_FILE_SIZE = 5,   // (file) -> the bytes a read takes, or a negative status
  IOE_FILE_WRITE_AT = 6,  // (file, bytes, length, offset) -> status; the next write follows these bytes
  IOE_FILE_POSITION = 7,  // (file) -> where the next write goes, or a negative status
};
// Operations of an information object (2 releases it).
constexpr int IOE_INFO_ATTR = 5;  // (info, UTF-16 name, bytes, attribute out) -> status
using IoeFileCloseFn = int32_t(HkIoeFile* f);
using IoeFileWriteFn = int32_t(HkIoeFile* f, const void* bytes, int64_t length);
using IoeFileReadFn = int32_t(HkIoeFile* f, void* buffer, int64_t capacity, int64_t* read);
using IoeFileSizeFn = int64_t(HkIoeFile* f);
using IoeFileWriteAtFn = int32_t(HkIoeFile* f, const void* bytes, int64_t length, int64_t offset);
using IoeFilePositionFn = int64_t(HkIoeFile* f);
using IoeInfoAttrFn = int32_t(HkIoeInfo* info, const char16_t* name, int64_t bytes, HkIoeAttr* out);

template <typename Fn>
inline Fn* hkIfaceWord(HkExtension* ext, int word) {
  return reinterpret_cast<Fn*>(hkExtensionInterface(ext)->word[word]);
}
inline int32_t ioeFileWrite(HkIoeFile* f, const void* bytes, int64_t length) {
  return hkObjEntry<IoeFileWriteFn>(f, IOE_FILE_WRITE)(f, bytes, length);
}
inline int32_t ioeFileRead(HkIoeFile* f, void* buffer, int64_t capacity, int64_t* read) {
  return hkObjEntry<IoeFileReadFn>(f, IOE_FILE_READ)(f, buffer, capacity, read);
}
inline int64_t ioeFileSize(HkIoeFile* f) { return hkObjEntry<IoeFileSizeFn>(f, IOE_FILE_SIZE)(f); }
inline int32_t ioeFileWriteAt(HkIoeFile* f, const void* bytes, int64_t length, int64_t offset) {
  return hkObjEntry<IoeFileWriteAtFn>(f, IOE_FILE_WRITE_AT)(f, bytes, length, offset);
}
inline int64_t ioeFilePosition(HkIoeFile* f) { return hkObjEntry<IoeFilePositionFn>(f, IOE_FILE_POSITION)(f); }
inline int32_t ioeFileClose(HkIoeFile* f) { return hkObjEntry<IoeFileCloseFn>(f, IOE_FILE_CLOSE)(f); }
