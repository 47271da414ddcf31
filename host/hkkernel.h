// Kernel services (component 0) and the small services of the runtime,
// list, clock and diagnostic components.
#pragma once

#include <cstdint>

#include "host/hkarg.h"
#include "host/hkcall.h"

enum HkKernelSlot : int {
  HK_SLOT_VECTOR_REGISTER = 71,
  HK_SLOT_VECTOR_UNREGISTER = 79,
  HK_SLOT_NAME_REGISTER = 84,
  HK_SLOT_MSG_TEXT_GET = 95,
  HK_SLOT_MEMPOOL_NEW = 118,
  HK_SLOT_RESUME = 187,
  HK_SLOT_TASK_SETTING = 192,
  HK_SLOT_EVENT_LOOKUP = 216,
  HK_SLOT_BEEP = 217,
  HK_SLOT_ENV_GET = 316,
  HK_SLOT_UPCASE = 331,
};
constexpr int HK_SLOT_KEYWORD_COMPARE = 44;  // component 1
constexpr int HK_SLOT_LIST_SORT = 3;         // component 10
constexpr int HK_SLOT_TIME_NOW = 4;          // component 164
constexpr int HK_SLOT_TIME_SEED = 16;        // component 164
constexpr int HK_SLOT_DIAGF = 6;             // component 206
constexpr int HK_SLOT_DIAG7 = 7;             // component 206
constexpr int HK_SLOT_DIAG8 = 8;             // component 206
constexpr int HK_SLOT_COMP197_7 = 7;         // component 197

// Vector ids map onto the vector components: 0x6008F is component 143
// (data set module), 0x60090 144 (parser module), 0x60091 145 (window
// module), 0x60092 146 (file module), 0x60093 147 (core).
constexpr uint32_t HK_VECID_FIRST = 0x6008F;
constexpr int HK_VEC_COMPONENT_FIRST = 143;
constexpr int HK_VEC_COMPONENT_COUNT = 5;
constexpr int hkVectorComponent(uint32_t id) {
  return id >= HK_VECID_FIRST && id < HK_VECID_FIRST + HK_VEC_COMPONENT_COUNT
             ? HK_VEC_COMPONENT_FIRST + static_cast<int>(id - HK_VECID_FIRST)
             : -1;
}

// A registered vector: 32 zero bytes, then the entries. Component c slot k
// reaches entry k-1.
struct HkVectorHeader {
  uint8_t zero[32];
};

using HkVectorRegisterFn = int32_t(uint32_t id, const void* vector, void* token);
using HkVectorUnregisterFn = int32_t(uint32_t id);
using HkNameRegisterFn = int32_t(uint32_t id, const char* name, int32_t flag);
using HkMsgTextGetFn = int32_t(int32_t group, int32_t number, char* out, int32_t* length);
using HkMemPoolNewFn = int32_t(HkPool** out, int64_t initial, int64_t increment, uint32_t flags,
                               void* task);
using HkResumeFn = void(const void* point, int32_t value);
using HkTaskSettingFn = int64_t(void* object, int32_t setting, int64_t value);
using HkEventLookupFn = int32_t(int32_t zero, const char* text, const char* event, int32_t a,
                                int32_t* choice, int32_t b);
using HkBeepFn = int32_t(int32_t frequency, int32_t milliseconds);
using HkEnvGetFn = int32_t(const char* name, int32_t nameLength, char* out, int32_t capacity,
                           int32_t* outLength);
using HkUpcaseFn = int32_t(char* text, int64_t length);
using HkKeywordCompareFn = int32_t(const char* a, const char* b, int32_t length);
using HkListSortFn = int32_t(void** rootCell);
using HkTimeNowFn = double();
using HkTimeSeedFn = uint32_t();
using HkDiagfFn = int32_t(const char* format, const HkArg* args, int32_t nargs);
using HkDiag7Fn = int32_t(int32_t group, int32_t number, int32_t zero);
using HkDiag8Fn = int64_t(int32_t word);
using HkComp197Fn = int32_t(void* sessionField, const void* token);

// Registers a service vector under id (its component: hkVectorComponent).
inline int32_t hkVectorRegister(uint32_t id, const void* vector, void* token) {
  return hkCall<HkVectorRegisterFn>(HK_KERNEL, HK_SLOT_VECTOR_REGISTER, id, vector, token);
}
inline int32_t hkVectorUnregister(uint32_t id) {
  return hkCall<HkVectorUnregisterFn>(HK_KERNEL, HK_SLOT_VECTOR_UNREGISTER, id);
}
inline int32_t hkNameRegister(uint32_t id, const char* name8, int32_t flag) {
  return hkCall<HkNameRegisterFn>(HK_KERNEL, HK_SLOT_NAME_REGISTER, id, name8, flag);
}

// The catalogue text of message (group, number), without substitution: it
// is copied into out (capacity *length on entry; its length on return).
inline int32_t hkMsgTextGet(int32_t group, int32_t number, char* out, int32_t* length) {
  return hkCall<HkMsgTextGetFn>(HK_KERNEL, HK_SLOT_MSG_TEXT_GET, group, number, out, length);
}

// Creates a memory pool: 0, or nonzero when it cannot be made.
inline int32_t hkKernelQuery118(HkPool** out, int64_t initial, int64_t increment, uint32_t flags,
                                void* task) {
  return hkCall<HkMemPoolNewFn>(HK_KERNEL, HK_SLOT_MEMPOOL_NEW, out, initial, increment, flags,
                                task);
}

// Resumes at the recovery point `point` after a math error; never returns.
[[noreturn]] inline void hkKernelCall187(const void* point, int32_t value) {
  hkCall<HkResumeFn>(HK_KERNEL, HK_SLOT_RESUME, point, value);
  __builtin_unreachable();
}

// Reads and sets setting `setting` of a task object; returns the old value.
inline int64_t hkKernelCall192(void* object, int32_t setting, int64_t value) {
  return hkCall<HkTaskSettingFn>(HK_KERNEL, HK_SLOT_TASK_SETTING, object, setting, value);
}

// Asks the user what to do about an event (BREAK): *choice 0 go on (stop
// the current statement), 1 halt the step, 2 resume. Without a terminal
// the answer is 1.
inline int32_t hkEventLookup(int32_t zero, const char* text, const char* event, int32_t a,
                             int32_t* choice, int32_t b) {
  return hkCall<HkEventLookupFn>(HK_KERNEL, HK_SLOT_EVENT_LOOKUP, zero, text, event, a, choice, b);
}

inline int32_t hkBeep(int32_t frequency, int32_t milliseconds) {
  return hkCall<HkBeepFn>(HK_KERNEL, HK_SLOT_BEEP, frequency, milliseconds);
}

// Reads an environment variable into out (no NUL): 0, or negative when unset.
inline int32_t hkEnvGet(const char* name, int32_t nameLength, char* out, int32_t capacity,
                        int32_t* outLength) {
  return hkCall<HkEnvGetFn>(HK_KERNEL, HK_SLOT_ENV_GET, name, nameLength, out, capacity,
                            outLength);
}

// Upper-cases text in place.
inline int32_t hkUpcase(char* text, int64_t length) {
  return hkCall<HkUpcaseFn>(HK_KERNEL, HK_SLOT_UPCASE, text, length);
}

// 0 when the first `length` characters agree regardless of case.
inline int32_t hkKeywordCompare(const char* a, const char* b, int32_t length) {
  return hkCall<HkKeywordCompareFn>(HK_RUNTIME, HK_SLOT_KEYWORD_COMPARE, a, b, length);
}

// Turns the tree at *rootCell (nodes begin with left and right links) into a
// list linked through the nodes' first words, in key order.
inline int32_t hkListSort(void** rootCell) {
  return hkCall<HkListSortFn>(HK_LISTS, HK_SLOT_LIST_SORT, rootCell);
}

// Seconds since 1 January 1970, and a seed from the clock.
inline double hkTimeNow() { return hkCall<HkTimeNowFn>(HK_CLOCK, HK_SLOT_TIME_NOW); }
inline uint32_t hkTimeSeed() { return hkCall<HkTimeSeedFn>(HK_CLOCK, HK_SLOT_TIME_SEED); }

// An internal diagnostic line (logged with the note kind under DEBUG).
template <typename... A>
inline int32_t hkDiagf(const char* format, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkDiagfFn>(HK_DIAG, HK_SLOT_DIAGF, format, static_cast<const HkArg*>(pack.v),
                           pack.count);
}
// Reports message (group, number) as an internal diagnostic.
inline int32_t hkDiagCall7(int32_t group, int32_t number, int32_t zero) {
  return hkCall<HkDiag7Fn>(HK_DIAG, HK_SLOT_DIAG7, group, number, zero);
}
// A diagnostic figure of the host (memory in use for word 19).
inline int64_t hkDiagCall8(int32_t word) { return hkCall<HkDiag8Fn>(HK_DIAG, HK_SLOT_DIAG8, word); }

// Receives the value token of a data set password option.
inline int32_t hkComp197Call7(void* sessionField, const void* token) {
  return hkCall<HkComp197Fn>(HK_COMP197, HK_SLOT_COMP197_7, sessionField, token);
}
