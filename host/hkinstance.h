// The host instance, extensions and their interface objects.
//
// The instance (word 82 of the host block, cached by mcn_main) is an object
// whose first word points to its entry table; entry k is called with the
// instance first. Extensions are objects of the same shape. An extension's
// interface object is a table of words: some hold values the host offers
// (the work heap of "hkmatrix" is word 12), some are cells the module fills
// (the threshold callback of "qorsolve" is word 10).
#pragma once

#include <cstdint>

#include "host/hkarg.h"
#include "host/hostblock.h"

// Instance entries.
enum HkInstanceEntry : int {
  HK_INST_OWNER = 5,         // (instance, 88-byte request) -> owner object or null
  HK_INST_HEAP_NEW = 6,      // (instance, out heap, event object, name) -> 0 or negative
  HK_INST_HEAP_SIZED = 7,    // (instance, out heap, HkHeapRequest, owner, name) -> 0 or negative
  HK_INST_EXT_LOAD = 9,      // (instance, UTF-16 name, length, owner) -> extension or null
  HK_INST_CONFIG_GET = 14,   // (instance, UTF-16 name, length, type, value out, length out) -> 0 or negative
  HK_INST_CONFIG_SET = 240,  // of our own numbering: (instance, name, length, 1, type, value, bytes, 0, 0)
  HK_INST_CONFIG_REMOVE = 241,  // (instance, name, length) -> 0, or negative when absent
  HK_INST_NLS = 27,          // (instance) -> NLS object (HkNlsObject), or null
  HK_INST_WSFORMAT = 231,    // formatted UTF-16 output
  HK_INST_ENTRIES = 256,
};

// Word 35 of the instance points to an object; the core reads its first word.
constexpr int HK_INST_WORD_OBJECT35 = 35;

struct HkInstance {
  const HkFn* entries;     // word 0
  uint64_t words1[34];     // words 1 to 34
  const uint64_t* object35;  // word 35
  uint64_t words2[28];     // words 36 to 63
};
static_assert(offsetof(HkInstance, object35) == 35 * 8);

// An object reached through an entry table: extensions, the owner object,
// the NLS object and its converters. Entry 2 releases every such object.
struct HkEntryObject {
  const HkFn* entries;
};
using HkExtension = HkEntryObject;

constexpr int HK_OBJ_ENTRY_RELEASE = 2;
constexpr int HK_EXT_ENTRY_INTERFACE = 15;          // (extension, 2) -> interface
constexpr int HK_EXT_ENTRY_INTERFACE_RELEASE = 16;  // (extension, interface)
constexpr int HK_EXT_ENTRY_GET_INTERFACE = 9;       // (extension, 16-byte id, out interface) -> 0
constexpr int HK_NLS_ENTRY_CONVERTER = 64;          // (nls, encoding, out converter) -> 0
constexpr int HK_NLS_ENTRY_DEFAULT_ENCODING = 65;   // (nls) -> encoding
constexpr int HK_CONV_ENTRY_FROM16 = 3;             // (conv, in, units, out, capacity, out length) -> 0
constexpr int HK_CONV_ENTRY_TO16 = 4;               // (conv, in, bytes, out, capacity, out units) -> 0
constexpr uint32_t HK_ENC_UTF16 = 25;               // encoding id of UTF-16 text
constexpr int HK_NLS_ENTRY_CLASSIFY = 66;  // (nls, unit, class mask) -> nonzero when in a class of the mask
constexpr int HK_NLS_ENTRY_CASEMAP = 67;   // (nls, unit, HK_NLS_LOWER or HK_NLS_UPPER) -> mapped unit
constexpr int HK_NLS_ENTRY_LOAD = 68;      // (nls, UTF-16 extension name, length) -> extension or null
constexpr int32_t HK_NLS_UPPER = 0;
constexpr int32_t HK_NLS_LOWER = 1;

// The NLS object: its entries, then the handle of the Unicode character
// database extension. The first classification of a unit above 127 loads
// the extension (HK_NLS_DATABASE) through the object's loader and keeps the
// handle here; the host clears it when the step ends.
struct HkNlsObject : HkEntryObject {
  HkExtension* database;
};
constexpr char16_t HK_NLS_DATABASE[] = u"hknlsudb";
constexpr int64_t HK_NLS_DATABASE_LENGTH = 8;

// Interface words of the character database extension.
enum HkNlsDatabaseWord : int {
  HK_UDB_CLASS_BITS = 0,  // uint32_t (*)(uint32_t code point): its class bits
  HK_UDB_LOWER = 1,       // uint32_t (*)(uint32_t unit): its lower-case form
  HK_UDB_UPPER = 2,       // uint32_t (*)(uint32_t unit): its upper-case form
};

// The NLS object is also the host's locale object (HkLocale): its text
// encodings by id, and transcoders between them. Id 0 is the session's own
// encoding.
constexpr int HK_LOCALE_CONVERTED_SIZE = 10;  // (locale, from, text, bytes, to, size out) -> status
constexpr int HK_LOCALE_MUST_CONVERT = 11;    // (locale, from, to, 0) -> nonzero when text must be converted
constexpr int HK_LOCALE_ENCODING_ID = 12;     // (locale, UTF-16 name, units, 0, id out) -> status
constexpr int HK_LOCALE_ENCODING_INFO = 13;   // (locale, encoding, uint32_t info[8] out) -> status
constexpr int HK_LOCALE_TRANSCODER = 14;      // (locale, from, to, 0, events) -> transcoder or null
constexpr int HK_LOCALE_DECODER = 15;         // (locale, encoding, 0, 0) -> transcoder into UTF-16, or null
constexpr int HK_LOCALE_ENCODER = 16;         // (locale, encoding, 0, 0) -> transcoder from UTF-16, or null
constexpr int HK_LOCALE_CHAR_BYTES = 116;     // (locale, encoding, bytes out) -> status: most bytes of a character
constexpr int HK_ENCODING_INFO_BLANK = 3;     // word of the information: the encoding's blank character
constexpr int HK_TRANSCODER_CONVERT = 4;      // (transcoder, source, bytes, target, capacity, produced out, 0) -> status

// Interface object of an extension: a table of words.
constexpr int HK_IFACE_WORDS = 64;
struct HkInterface {
  void* word[HK_IFACE_WORDS];
};
constexpr int HK_HKMATRIX_WORK_HEAP = 12;   // HkHeap* of the work heap

// The other words of the hkmatrix interface (functions).
// Values are registered with the library, which assigns each an index; a
// run takes counted index lists (a 32-bit count, then the indices) of its
// inputs and outputs; afterwards each value is fetched back, since the
// library may have replaced its storage.
enum HkMatrixWord : int {
  HKM_RUN = 6,
  HKM_FETCH = 9,
  HKM_REGISTER = 10,
  HKM_ERROR_KIND = 13,
  HKM_ERROR_CLEAR = 14,
  HKM_ERROR_CODE = 15,
  HKM_ERROR_ACK = 16,
  HKM_REFUSED_SIZE = 17,
  HKM_REFUSED_ACK = 18,
  HKM_OFFERS = 19,  // (iface, library function) -> nonzero when the library has it
};

constexpr int HK_QORSOLVE_THRESH_CB = 10;   // cell: int32_t (*)(int32_t kind)
// The solvers of "qorsolve": (iface, n x n row-major data, n) -> 0 when data
// now holds the result; any other value hands the matrix back to the core.
constexpr int HK_QORSOLVE_SWEEP = 6;     // the sweep on all pivots of a symmetric matrix
constexpr int HK_QORSOLVE_INVERSE = 8;   // the inverse
using HkSolveFn = int32_t(void* iface, double* data, int32_t n);

// Configuration value types of HK_INST_CONFIG_GET.
enum : int32_t {
  HK_CFG_TEXT = 3,   // bytes into the value buffer; *length in, bytes out
  HK_CFG_UTF16 = 4,  // a stored value's UTF-16 text into the buffer (*length: bytes in and out);
                     // an OSENV. name reads as an int64_t into the value cell
};

using HkInstOwnerFn = HkEntryObject*(HkInstance* inst, const uint64_t* request);
using HkInstHeapNewFn = int32_t(HkInstance* inst, HkHeap** out, void* events, const char* name);
// A named heap of a given size: refused (HKRC_NOMEM) above the host's limit.
struct HkHeapRequest {
  uint32_t flags;
  uint32_t pad;
  int64_t size;
};
using HkInstHeapSizedFn = int32_t(HkInstance* inst, HkHeap** out, const HkHeapRequest* request, void* owner,
                                  const char* name);
using HkInstExtLoadFn = HkExtension*(HkInstance* inst, const char16_t* name, int64_t length,
                                     void* owner);
using HkInstConfigGetFn = int32_t(HkInstance* inst, const char16_t* name, int64_t length,
                                  int32_t type, void* value, int64_t* valueLength);
using HkInstConfigSetFn = int32_t(HkInstance* inst, const char16_t* name, int64_t length, int32_t one,
                                  int32_t type, const void* value, int64_t bytes, int32_t zero, int32_t zero2);
using HkInstConfigRemoveFn = int32_t(HkInstance* inst, const char16_t* name, int64_t length);
using HkInstNlsFn = HkNlsObject*(HkInstance* inst);
using HkInstWsFormatFn = int32_t(HkInstance* inst, const void* record, const char16_t* format,
                                 int64_t formatLength, char16_t* out, int64_t capacity, int32_t zero,
                                 const HkArg* args, int32_t nargs);
using HkObjReleaseFn = void(HkEntryObject* obj);
using HkExtInterfaceFn = HkInterface*(HkExtension* ext, int32_t which);
using HkExtInterfaceReleaseFn = void(HkExtension* ext, HkInterface* iface);
using HkExtGetInterfaceFn = int32_t(HkExtension* ext, const uint8_t* id, void** out);
using HkNlsConverterFn = int32_t(HkEntryObject* nls, uint32_t encoding, HkEntryObject** out);
using HkNlsDefaultEncodingFn = uint32_t(HkEntryObject* nls);
using HkConvTo16Fn = int32_t(HkEntryObject* conv, const char* in, int64_t bytes, char16_t* out,
                             int64_t capacity, int64_t* outUnits);
using HkNlsClassifyFn = int32_t(HkNlsObject* nls, uint32_t unit, uint32_t mask);
using HkNlsCaseMapFn = uint32_t(HkNlsObject* nls, uint32_t unit, int32_t direction);
using HkNlsLoadFn = HkExtension*(HkNlsObject* nls, const char16_t* name, int64_t length);
using HkUdbClassBitsFn = uint32_t(uint32_t codePoint);
using HkUdbCaseFn = uint32_t(uint32_t unit);
using HkConvFrom16Fn = int32_t(HkEntryObject* conv, const char16_t* in, int64_t units, char* out,
                               int64_t capacity, int64_t* outLength);
using HkLocaleSizeFn = int32_t(HkEntryObject* locale, uint32_t from, const char* text, int64_t bytes,
                               uint32_t to, int64_t* size);
using HkLocaleMustConvertFn = int32_t(HkEntryObject* locale, uint32_t from, uint32_t to, int32_t zero);
using HkLocaleEncodingIdFn = int32_t(HkEntryObject* locale, const char16_t* name, int64_t units,
                                     int32_t zero, uint32_t* id);
using HkLocaleTranscoderFn = HkEntryObject*(HkEntryObject* locale, uint32_t from, uint32_t to,
                                            int32_t zero, void* events);
using HkLocaleEncodingInfoFn = int32_t(HkEntryObject* locale, uint32_t encoding, uint32_t* info);
using HkLocaleCharBytesFn = int32_t(HkEntryObject* locale, uint32_t encoding, int32_t* bytes);
using HkLocaleCoderFn = HkEntryObject*(HkEntryObject* locale, uint32_t encoding, int32_t zero, void* zero2);
using HkTranscodeFn = int32_t(HkEntryObject* transcoder, const char* source, int64_t bytes, char* target,
                              int64_t capacity, int64_t* produced, int32_t zero);

template <typename Fn>
inline Fn* hkObjEntry(const HkEntryObject* obj, int k) {
  return reinterpret_cast<Fn*>(obj->entries[k]);
}
template <typename Fn>
inline Fn* hkInstEntry(const HkInstance* inst, int k) {
  return reinterpret_cast<Fn*>(inst->entries[k]);
}

inline HkEntryObject* hkInstOwnerGet(HkInstance* inst, const uint64_t* request88) {
  return hkInstEntry<HkInstOwnerFn>(inst, HK_INST_OWNER)(inst, request88);
}
inline int32_t hkInstHeapNew(HkInstance* inst, HkHeap** out, void* events, const char* name) {
  return hkInstEntry<HkInstHeapNewFn>(inst, HK_INST_HEAP_NEW)(inst, out, events, name);
}
inline int32_t hkInstHeapSized(HkInstance* inst, HkHeap** out, const HkHeapRequest* request, void* owner,
                               const char* name) {
  return hkInstEntry<HkInstHeapSizedFn>(inst, HK_INST_HEAP_SIZED)(inst, out, request, owner, name);
}
inline HkExtension* hkExtensionLoad(HkInstance* inst, const char16_t* name, int64_t length,
                                    void* owner) {
  return hkInstEntry<HkInstExtLoadFn>(inst, HK_INST_EXT_LOAD)(inst, name, length, owner);
}
inline int32_t hkInstConfigGet(HkInstance* inst, const char16_t* name, int64_t length, int32_t type,
                               void* value, int64_t* valueLength) {
  return hkInstEntry<HkInstConfigGetFn>(inst, HK_INST_CONFIG_GET)(inst, name, length, type, value,
                                                                  valueLength);
}
// The configuration store: values kept by name for the rest of the run.
inline int32_t hkConfigGet(HkInstance* inst, const char16_t* name, int64_t length, int32_t type, void* value,
                           int64_t* valueLength) {
  return hkInstConfigGet(inst, name, length, type, value, valueLength);
}
inline int32_t hkConfigSet(HkInstance* inst, const char16_t* name, int64_t length, int32_t one, int32_t type,
                           const void* value, int64_t bytes, int32_t zero, int32_t zero2) {
  return hkInstEntry<HkInstConfigSetFn>(inst, HK_INST_CONFIG_SET)(inst, name, length, one, type, value, bytes,
                                                                  zero, zero2);
}
inline int32_t hkConfigRemove(HkInstance* inst, const char16_t* name, int64_t length) {
  return hkInstEntry<HkInstConfigRemoveFn>(inst, HK_INST_CONFIG_REMOVE)(inst, name, length);
}
inline HkNlsObject* hkInstNls(HkInstance* inst) {
  return hkInstEntry<HkInstNlsFn>(inst, HK_INST_NLS)(inst);
}
inline void hkObjRelease(HkEntryObject* obj) {
  if (obj != nullptr) hkObjEntry<HkObjReleaseFn>(obj, HK_OBJ_ENTRY_RELEASE)(obj);
}
inline HkInterface* hkExtensionInterface(HkExtension* ext, int32_t which = 2) {
  return hkObjEntry<HkExtInterfaceFn>(ext, HK_EXT_ENTRY_INTERFACE)(ext, which);
}
inline void hkExtensionInterfaceRelease(HkExtension* ext, HkInterface* iface) {
  hkObjEntry<HkExtInterfaceReleaseFn>(ext, HK_EXT_ENTRY_INTERFACE_RELEASE)(ext, iface);
}
inline int32_t hkNlsConverterNew(HkEntryObject* nls, uint32_t encoding, HkEntryObject** out) {
  return hkObjEntry<HkNlsConverterFn>(nls, HK_NLS_ENTRY_CONVERTER)(nls, encoding, out);
}
inline uint32_t hkNlsDefaultEncoding(HkEntryObject* nls) {
  return hkObjEntry<HkNlsDefaultEncodingFn>(nls, HK_NLS_ENTRY_DEFAULT_ENCODING)(nls);
}
inline int32_t hkNlsClassify(HkNlsObject* nls, uint32_t unit, uint32_t mask) {
  return hkObjEntry<HkNlsClassifyFn>(nls, HK_NLS_ENTRY_CLASSIFY)(nls, unit, mask);
}
inline uint32_t hkNlsCaseMap(HkNlsObject* nls, uint32_t unit, int32_t direction) {
  return hkObjEntry<HkNlsCaseMapFn>(nls, HK_NLS_ENTRY_CASEMAP)(nls, unit, direction);
}
inline HkExtension* hkNlsLoad(HkNlsObject* nls, const char16_t* name, int64_t length) {
  return hkObjEntry<HkNlsLoadFn>(nls, HK_NLS_ENTRY_LOAD)(nls, name, length);
}
inline int32_t hkConvTo16(HkEntryObject* conv, const char* in, int64_t bytes, char16_t* out,
                          int64_t capacity, int64_t* outUnits) {
  return hkObjEntry<HkConvTo16Fn>(conv, HK_CONV_ENTRY_TO16)(conv, in, bytes, out, capacity, outUnits);
}
inline int32_t hkConvFrom16(HkEntryObject* conv, const char16_t* in, int64_t units, char* out,
                            int64_t capacity, int64_t* outLength) {
  return hkObjEntry<HkConvFrom16Fn>(conv, HK_CONV_ENTRY_FROM16)(conv, in, units, out, capacity,
                                                                outLength);
}

// The host's locale object (the NLS object) and its operations.
inline HkEntryObject* hkLocale(HkInstance* inst) { return hkInstNls(inst); }
inline int32_t hkLocaleEncodingId(HkEntryObject* locale, const char16_t* name, int64_t units,
                                  uint32_t* id) {
  return hkObjEntry<HkLocaleEncodingIdFn>(locale, HK_LOCALE_ENCODING_ID)(locale, name, units, 0, id);
}
inline int32_t hkLocaleConvertedSize(HkEntryObject* locale, uint32_t from, const char* text,
                                     int64_t bytes, uint32_t to, int64_t* size) {
  return hkObjEntry<HkLocaleSizeFn>(locale, HK_LOCALE_CONVERTED_SIZE)(locale, from, text, bytes, to, size);
}
inline int32_t hkLocaleMustConvert(HkEntryObject* locale, uint32_t from, uint32_t to) {
  return hkObjEntry<HkLocaleMustConvertFn>(locale, HK_LOCALE_MUST_CONVERT)(locale, from, to, 0);
}
inline HkEntryObject* hkLocaleTranscoder(HkEntryObject* locale, uint32_t from, uint32_t to,
                                         void* events) {
  return hkObjEntry<HkLocaleTranscoderFn>(locale, HK_LOCALE_TRANSCODER)(locale, from, to, 0, events);
}
inline int32_t hkLocaleEncodingInfo(HkEntryObject* locale, uint32_t encoding, uint32_t info[8]) {
  return hkObjEntry<HkLocaleEncodingInfoFn>(locale, HK_LOCALE_ENCODING_INFO)(locale, encoding, info);
}
inline int32_t hkLocaleCharBytes(HkEntryObject* locale, uint32_t encoding, int32_t* bytes) {
  return hkObjEntry<HkLocaleCharBytesFn>(locale, HK_LOCALE_CHAR_BYTES)(locale, encoding, bytes);
}
inline HkEntryObject* hkLocaleDecoder(HkEntryObject* locale, uint32_t encoding) {
  return hkObjEntry<HkLocaleCoderFn>(locale, HK_LOCALE_DECODER)(locale, encoding, 0, nullptr);
}
inline HkEntryObject* hkLocaleEncoder(HkEntryObject* locale, uint32_t encoding) {
  return hkObjEntry<HkLocaleCoderFn>(locale, HK_LOCALE_ENCODER)(locale, encoding, 0, nullptr);
}
inline int32_t hkTranscode(HkEntryObject* transcoder, const char* source, int64_t bytes, char* target,
                           int64_t capacity, int64_t* produced) {
  return hkObjEntry<HkTranscodeFn>(transcoder, HK_TRANSCODER_CONVERT)(transcoder, source, bytes, target,
                                                                      capacity, produced, 0);
}

// Formatted UTF-16 output through the instance (host formats, typed arguments).
template <typename... A>
inline int32_t hkInstWsFormat(HkInstance* inst, const void* context, const char16_t* format,
                              int64_t formatLength, char16_t* out, int64_t capacity,
                              const A&... args) {
  HkArgPack<A...> pack(args...);
  const void* record[2] = {context, nullptr};
  return hkInstEntry<HkInstWsFormatFn>(inst, HK_INST_WSFORMAT)(
      inst, record, format, formatLength, out, capacity, 0, pack.v, pack.count);
}
