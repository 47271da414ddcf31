// The host extensions compiled into qor, found by name (never dlopened).
//
// To add one: write <name>.cpp with a function that fills a new
// HkPlatformExtension (its interface words and its close routine) and add
// a row to the table in registry.cpp.
#pragma once

#include <cstdint>

#include "host/hkinstance.h"

struct HkPlatformExtension : HkEntryObject {
  const char* name = nullptr;
  HkInterface iface{};
  void* state = nullptr;                            // the extension's own
  void (*close)(HkPlatformExtension* ext) = nullptr;  // frees `state`
  // Operation 9: the interface of a 16-byte identifier; 0, or a negative status.
  int32_t (*getInterface)(HkPlatformExtension* ext, const uint8_t* id, void** out) = nullptr;
};

struct HkExtensionClass {
  const char* name;  // lower case, as the deliverables ask for it
  // Fills a new extension; 0, or a negative host status.
  int32_t (*open)(HkPlatformExtension* ext, void* owner);
};

// Sets the entries every extension object has (2 release, 9, 15 and 16
// its interfaces) in a table of at least 32; an extension with entries of
// its own makes such a table in its open routine.
void hkExtensionCommonEntries(HkFn* table);

// Every compiled-in extension.
const HkExtensionClass* hkExtensionClasses(int32_t* count);

// Opens the extension named by the UTF-16 name (any case), or null when no
// such extension is compiled in or it cannot be opened.
HkExtension* hkExtensionOpen(const char16_t* name, int64_t length, void* owner);

// Closes what a step opened and did not release.
void hkExtensionsStepEnd();
int32_t hkExtensionsLive();

// The extensions' open routines.
int32_t hkmatrixOpen(HkPlatformExtension* ext, void* owner);
int32_t qorsolveOpen(HkPlatformExtension* ext, void* owner);
int32_t hknlsudbOpen(HkPlatformExtension* ext, void* owner);
int32_t hkqortblOpen(HkPlatformExtension* ext, void* owner);
int32_t hklstOpen(HkPlatformExtension* ext, void* owner);
int32_t hkintrOpen(HkPlatformExtension* ext, void* owner);
int32_t hkioeOpen(HkPlatformExtension* ext, void* owner);
int32_t hkezipOpen(HkPlatformExtension* ext, void* owner);
int32_t hkepdlOpen(HkPlatformExtension* ext, void* owner);
// Instance entry 2: a wait object of the event record whose address is the
// descriptor's second word (the record bound to its post area by
// hkEventInit), or null.
HkEntryObject* hkWaitObjectCreate(HkInstance* inst, const uint64_t* descriptor);
// Registers hkEventInit and hkEventWait.
void hkEventsInstall();
// Archives, entry lists and entry streams of hkezip not yet released (tests).
int32_t hkezipLive();
// R children of the R interface that are still running (tests).
int32_t hkRChildrenLive();
// At an end of the process that does not end the step: SIGKILL to every
// R child's process group (async-signal-safe)...
void hkRChildrenKill();
// ... and that, with the groups awaited and R's temporary directories
// removed (the end watchdog's thread).
void hkRChildrenEnd();
