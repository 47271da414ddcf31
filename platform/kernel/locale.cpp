/*
 * Turns encoding names into numeric ids and converts text between encodings through iconv. Ids
 * given out by encodingId index a growing list of names, and iconvName maps an id back to the name
 * the other entries compare or open a converter with. A transcoder wraps one open converter and
 * stays in live() from transcoderNew until its release entry or hkLocaleStepEnd closes it.
 * hkLocaleEntriesSet puts these functions into the table that callers go through.
 */
#include "platform/kernel/locale.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "host/hkinstance.h"
#include "host/hksupervisor.h"
#include "platform/kernel/entry_tables.h"
#include "platform/kernel/instance.h"
#include "platform/supervisor/format.h"

namespace {

constexpr char kTranscoderName[] = "transcoder";
constexpr uint32_t kFirstOwnId = 1000;
constexpr char kUtf8[] = "UTF-8";

// The host's names of encodings that iconv knows by another name.
struct Alias {
  const char* host;
  const char* iconv;
};
constexpr Alias kAliases[] = {
    {"UTF8", kUtf8},           {"LATIN1", "ISO-8859-1"},  {"LATIN2", "ISO-8859-2"},
    {"LATIN9", "ISO-8859-15"}, {"WLATIN1", "WINDOWS-1252"}, {"WLATIN2", "WINDOWS-1250"},
    {"US-ASCII", "ASCII"},     {"ANSI1252", "WINDOWS-1252"},
};

// Encodings looked up so far: id kFirstOwnId + k is names()[k].
std::vector<std::string>& names() {
  // The list only grows and is never reordered, because an id is a position in it and has to keep
  // its meaning.
  static std::vector<std::string> v;
  return v;
}

// cd stays open for as long as the object is in live(); whoever takes it out of the set closes cd
// and deletes the object.
struct Transcoder : HkEntryObject {
  iconv_t cd;
};

// Membership is tested by address before a transcoder is read, so a pointer that is not in the set
// is turned away without being dereferenced.
std::set<Transcoder*>& live() {
  static std::set<Transcoder*> s;
  return s;
}

// The iconv name of an encoding id, or null for an unknown one.
const char* iconvName(uint32_t id) {
  if (id == 0 || id == HK_ENC_UTF8) return kUtf8;
  if (id == HK_ENC_UTF16) return "UTF-16LE";
  // The lower bound is tested first because the unsigned subtraction would wrap for smaller ids.
  // With two names stored, 1000 and 1001 are known and 1002 gives null.
  if (id < kFirstOwnId || id - kFirstOwnId >= names().size()) return nullptr;
  // Points into the stored string, so use it before names() can grow again.
  return names()[id - kFirstOwnId].c_str();
}

// Compares spelling only. "UTF-16LE" looked up by name gets an id of its own, yet still equals
// HK_ENC_UTF16 here.
bool sameEncoding(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Converts with a fresh state; E2BIG, EILSEQ and EINVAL become statuses.
int32_t convert(iconv_t cd, const char* source, int64_t bytes, char* target, int64_t capacity,
                int64_t* produced) {
  // A transcoder keeps one converter for many calls, so shift state left by the previous text must
  // be cleared first.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(source);
  size_t inLeft = static_cast<size_t>(bytes);
  char* out = target;
  size_t outLeft = static_cast<size_t>(capacity);
  int32_t status = HK_OK;
  // The second call writes the closing shift sequence of a stateful encoding. It needs room too,
  // so it can also fail with E2BIG.
  if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) ||
      iconv(cd, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) {
    status = errno == E2BIG ? HK_ERR_TOO_SMALL : HK_ERR_BAD_TEXT;
  }
  // Set on failure as well, to the bytes written before the conversion stopped.
  if (produced != nullptr) *produced = static_cast<int64_t>(capacity) - static_cast<int64_t>(outLeft);
  return status;
}

int32_t encodingId(HkEntryObject*, const char16_t* name, int64_t units, int32_t, uint32_t* id) {
  if (id == nullptr || name == nullptr || units < 0) return HK_ERR_BAD_ARGUMENT;
  *id = 0;
  try {
    std::string n = hkUtf8From16(name, units);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    // Only ASCII letters are raised, independent of the C locale.
    for (char& c : n) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // iconv's suffixes (//TRANSLIT, //IGNORE) are not encoding names.
    if (n.empty() || n.find('/') != std::string::npos) return HK_ERR_BAD_ENCODING;
    // "wlatin1 " arrives here as "WLATIN1" and becomes "WINDOWS-1252". "ANSI1252" ends at the same
    // name, so both share one id.
    for (const Alias& a : kAliases) {
      if (n == a.host) n = a.iconv;
    }
    if (n == kUtf8) {
      *id = HK_ENC_UTF8;
      return HK_OK;
    }
    for (size_t k = 0; k < names().size(); ++k) {
      if (names()[k] == n) {
        *id = kFirstOwnId + static_cast<uint32_t>(k);
        return HK_OK;
      }
    }
    // A trial open decides whether iconv knows the name; only names that pass get an id, and a
    // failed lookup leaves the list unchanged.
    iconv_t cd = iconv_open(kUtf8, n.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return HK_ERR_BAD_ENCODING;
    iconv_close(cd);
    names().push_back(n);
    *id = kFirstOwnId + static_cast<uint32_t>(names().size() - 1);
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// An unknown id also gives 0, so 0 alone does not prove that the encodings are equal.
int32_t mustConvert(HkEntryObject*, uint32_t from, uint32_t to, int32_t) {
  const char* a = iconvName(from);
  const char* b = iconvName(to);
  return a != nullptr && b != nullptr && !sameEncoding(a, b) ? 1 : 0;
}

int32_t convertedSize(HkEntryObject*, uint32_t from, const char* text, int64_t bytes, uint32_t to,
                      int64_t* size) {
  const char* a = iconvName(from);
  const char* b = iconvName(to);
  if (a == nullptr || b == nullptr) return HK_ERR_BAD_ENCODING;
  if (size == nullptr || bytes < 0 || (text == nullptr && bytes > 0)) return HK_ERR_BAD_ARGUMENT;
  // Equal encodings report the source length without checking that the text is valid.
  if (sameEncoding(a, b)) {
    *size = bytes;
    return HK_OK;
  }
  iconv_t cd = iconv_open(b, a);
  if (cd == reinterpret_cast<iconv_t>(-1)) return HK_ERR_BAD_ENCODING;
  int32_t status = HK_OK;
  try {
    // Four bytes per source byte hold any conversion into UTF-8; grow for others.
    std::vector<char> buf(static_cast<size_t>(bytes) * 4 + 16);
    // Each round converts the whole text again from the start. Ten source bytes begin with a
    // buffer of 56, then 112, and so on; any status other than too small ends the loop.
    for (;;) {
      int64_t produced = 0;
      status = convert(cd, text, bytes, buf.data(), static_cast<int64_t>(buf.size()), &produced);
      if (status != HK_ERR_TOO_SMALL) {
        *size = produced;
        break;
      }
      buf.resize(buf.size() * 2);
    }
  } catch (const std::bad_alloc&) {
    status = HK_ERR_NO_MEMORY;
  }
  // Reached after running out of memory too, so the converter is closed on each path that opened
  // it.
  iconv_close(cd);
  return status;
}

void releaseTranscoder(HkEntryObject* obj) {
  auto* t = static_cast<Transcoder*>(obj);
  // The erase is both the test and the removal, so a second release of the same pointer finds
  // nothing and returns.
  if (t == nullptr || live().erase(t) == 0) return;
  iconv_close(t->cd);
  delete t;
}

int32_t transcode(HkEntryObject* obj, const char* source, int64_t bytes, char* target, int64_t capacity,
                  int64_t* produced, int32_t) {
  auto* t = static_cast<Transcoder*>(obj);
  // Cleared before the checks, so a refused call reports 0 bytes.
  if (produced != nullptr) *produced = 0;
  if (t == nullptr || live().count(t) == 0 || bytes < 0 || capacity < 0 ||
      (source == nullptr && bytes > 0) || (target == nullptr && capacity > 0)) {
    return HK_ERR_BAD_ARGUMENT;
  }
  return convert(t->cd, source, bytes, target, capacity, produced);
}

const HkFn* transcoderEntries() {
  // Built on first use and shared by all transcoders.
  static auto t = [] {
    auto a = hkEntryTable<kTranscoderName, 8>();
    hkEntrySet<HkObjReleaseFn>(a.data(), HK_OBJ_ENTRY_RELEASE, &releaseTranscoder);
    hkEntrySet<HkTranscodeFn>(a.data(), HK_TRANSCODER_CONVERT, &transcode);
    return a;
  }();
  return t.data();
}

HkEntryObject* transcoderNew(HkEntryObject*, uint32_t from, uint32_t to, int32_t, void*) {
  const char* a = iconvName(from);
  const char* b = iconvName(to);
  if (a == nullptr || b == nullptr) return nullptr;
  auto* t = new (std::nothrow) Transcoder;
  if (t == nullptr) return nullptr;
  t->entries = transcoderEntries();
  // iconv_open takes the target encoding first, hence b before a.
  t->cd = iconv_open(b, a);
  if (t->cd == reinterpret_cast<iconv_t>(-1)) {
    delete t;
    return nullptr;
  }
  // An exception must not leave this entry, and an object missing from live() would be refused by
  // transcode, so a failed insert undoes everything.
  try {
    live().insert(t);
  } catch (const std::bad_alloc&) {
    iconv_close(t->cd);
    delete t;
    return nullptr;
  }
  return t;
}

int32_t encodingInfo(HkEntryObject*, uint32_t encoding, uint32_t* info) {
  if (info == nullptr) return HK_ERR_BAD_ARGUMENT;
  if (iconvName(encoding) == nullptr) return HK_ERR_BAD_ENCODING;
  // The caller's array needs room for eight values.
  for (int k = 0; k < 8; ++k) info[k] = 0;
  info[0] = encoding;
  // Every encoding this host converts keeps the blank of ASCII.
  info[HK_ENCODING_INFO_BLANK] = 0x20;
  return HK_OK;
}

// The most bytes one character takes in an encoding: 4 for the Unicode
// forms and the multibyte East Asian families, 1 for the others.
int32_t charBytes(HkEntryObject*, uint32_t encoding, int32_t* bytes) {
  if (bytes == nullptr) return HK_ERR_BAD_ARGUMENT;
  const char* name = iconvName(encoding);
  if (name == nullptr) return HK_ERR_BAD_ENCODING;
  // These are prefixes, matched without regard to case: "CP932" matches "CP93" and gives 4, while
  // "ISO-8859-1" matches none and stays at 1.
  static const char* const kWide[] = {"UTF", "UCS", "EUC", "SHIFT", "SJIS", "GB", "BIG5", "CP93", "CP94",
                                      "CP95", "ISO-2022", "JOHAB", "UHC"};
  *bytes = 1;
  for (const char* w : kWide) {
    if (strncasecmp(name, w, std::strlen(w)) == 0) *bytes = 4;
  }
  return HK_OK;
}

HkEntryObject* decoderNew(HkEntryObject* locale, uint32_t encoding, int32_t, void*) {
  return transcoderNew(locale, encoding, HK_ENC_UTF16, 0, nullptr);
}

HkEntryObject* encoderNew(HkEntryObject* locale, uint32_t encoding, int32_t, void*) {
  return transcoderNew(locale, HK_ENC_UTF16, encoding, 0, nullptr);
}

}  // namespace

void hkLocaleEntriesSet(HkFn* table) {
  hkEntrySet<HkLocaleEncodingInfoFn>(table, HK_LOCALE_ENCODING_INFO, &encodingInfo);
  hkEntrySet<HkLocaleCoderFn>(table, HK_LOCALE_DECODER, &decoderNew);
  hkEntrySet<HkLocaleCharBytesFn>(table, HK_LOCALE_CHAR_BYTES, &charBytes);
  hkEntrySet<HkLocaleCoderFn>(table, HK_LOCALE_ENCODER, &encoderNew);
  hkEntrySet<HkLocaleSizeFn>(table, HK_LOCALE_CONVERTED_SIZE, &convertedSize);
  hkEntrySet<HkLocaleMustConvertFn>(table, HK_LOCALE_MUST_CONVERT, &mustConvert);
  hkEntrySet<HkLocaleEncodingIdFn>(table, HK_LOCALE_ENCODING_ID, &encodingId);
  hkEntrySet<HkLocaleTranscoderFn>(table, HK_LOCALE_TRANSCODER, &transcoderNew);
}

void hkLocaleStepEnd() {
  // The loop leaves the set alone so its iterator stays valid. Clearing it afterwards makes a late
  // release of one of these pointers a no-op. Names and their ids survive the step.
  for (Transcoder* t : live()) {
    iconv_close(t->cd);
    delete t;
  }
  live().clear();
}

int32_t hkLocaleTranscodersLive() { return static_cast<int32_t>(live().size()); }
