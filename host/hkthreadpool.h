// The thread-pool extension "hkepdl", the wait objects of the instance and
// the host's event waits.
//
// A pool runs queued tasks on its own threads; a task only computes (it
// never calls a host service, raises or throws). Each task runs with the
// control word of the thread that queued it and its own sticky flags
// cleared; the flags the tasks raised are merged into the caller's when it
// calls the pool's after-wait entry, so that a worker's overflow reaches
// the step's thread once.
//
// Waiting for a pool: hkEventInit binds a post area to an event record;
// instance entry 2 makes a wait object of a descriptor whose second word
// holds the event record's address; the pool's entry 7 takes the wait
// object and signals it once every queued task is done; hkEventWait waits
// for the post area; the wait object is released through its entry 2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/hkcall.h"
#include "host/hkinstance.h"

constexpr char16_t HK_EPDL_NAME[] = u"hkepdl";
constexpr int64_t HK_EPDL_NAME_LENGTH = 6;

constexpr int HK_INST_WAIT_NEW = 2;  // instance: (instance, descriptor of 4 words) -> wait object or null

// The pool's task routine: (not used, task).
using HkPdlTaskFn = void(void* unused, void* task);

// Parameters of tpdlCreate (104 bytes, zero where not listed).
struct HkPdlParams {
  int64_t threads;     // offset 0
  int64_t threads2;    // offset 8: the thread count again
  int64_t one;         // offset 16: 1
  HkPdlTaskFn* task;   // offset 24
  int64_t zero32;      // offset 32
  int64_t zero40;      // offset 40
  uint32_t flags48;    // offset 48: 0x80000000
  uint8_t rest[52];
};
static_assert(sizeof(HkPdlParams) == 104);
static_assert(offsetof(HkPdlParams, task) == 24);
static_assert(offsetof(HkPdlParams, flags48) == 48);

// Entries of the extension and of its pools.
constexpr int HK_EPDL_CREATE = 9;      // extension: tpdlCreate (ext, const HkPdlParams*) -> pool or null
constexpr int HK_PDL_RELEASE = 2;      // pool: (pool) stops its threads and frees it
constexpr int HK_PDL_ENQUEUE = 3;      // pool: puddleEnque (pool, task, 0, 0, 0) -> 0, or nonzero
constexpr int HK_PDL_DRAIN = 4;        // pool: (pool, 0, 0, 0) returns when no task is queued or running
constexpr int HK_PDL_AFTER_WAIT = 5;   // pool: (pool) merges the tasks' flags into the caller's
constexpr int HK_PDL_NOTIFY = 7;       // pool: (pool, wait object) -> 0; signals it when all are done

using HkPdlCreateFn = HkEntryObject*(HkExtension* ext, const HkPdlParams* params);
using HkPdlEnqueueFn = int32_t(HkEntryObject* pool, void* task, int64_t, int64_t, int64_t);
using HkPdlDrainFn = void(HkEntryObject* pool, int64_t, int64_t, int64_t);
using HkPdlAfterWaitFn = void(HkEntryObject* pool);
using HkPdlNotifyFn = int32_t(HkEntryObject* pool, HkEntryObject* wait);
using HkInstWaitNewFn = HkEntryObject*(HkInstance* inst, const uint64_t* descriptor);

// The post area that a wait object signals, and the event record that
// names it. Their contents belong to the host.
struct HkPostArea {
  uint64_t word[4];
};
struct HkEventRecord {
  uint64_t word[4];
};

constexpr int HK_SLOT_EVENT_INIT = 226;  // component 0
constexpr int HK_SLOT_EVENT_WAIT = 227;  // component 0

using HkEventInitFn = int32_t(HkEventRecord* event, HkPostArea* post);
// (0, count, 1 = all, list of count post areas) -> 0 once every one is signalled
using HkEventWaitFn = int32_t(int32_t zero, int32_t count, int32_t all, HkPostArea* const* posts);

inline int32_t hkEventInit(HkEventRecord* event, HkPostArea* post) {
  return hkCall<HkEventInitFn>(HK_KERNEL, HK_SLOT_EVENT_INIT, event, post);
}
inline int32_t hkEventWait(int32_t zero, int32_t count, int32_t all, HkPostArea* const* posts) {
  return hkCall<HkEventWaitFn>(HK_KERNEL, HK_SLOT_EVENT_WAIT, zero, count, all, posts);
}
inline HkEntryObject* hkWaitObjectNew(HkInstance* inst, const uint64_t* descriptor) {
  return hkInstEntry<HkInstWaitNewFn>(inst, HK_INST_WAIT_NEW)(inst, descriptor);
}
