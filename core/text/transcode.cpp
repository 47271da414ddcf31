/*
 * Resolves an encoding name to the host's id and converts the text into the session's encoding
 * only when the host says that pair needs it. The size query comes before that test, so its
 * failure is returned even for text that would have needed no conversion. The outputs are assigned
 * last, so a caller that presets them can tell converted text from text to use as it stands.
 */
#include "core/text/transcode.h"

#include "host/hkinstance.h"
#include "host/hksupervisor.h"

namespace {

constexpr uint32_t kHeapFlags = 0x80000000u;
constexpr uint32_t kSessionEncoding = 0;

}  // namespace

int32_t qortranscode(HkHeap* heap, const char* text, int64_t length, const char* name, int32_t nameLen,
                     char** converted, int64_t* convertedLen) {
  // The name is widened into a buffer of QOR_ENCODING_NAME_MAX units; a
  // longer one is no encoding name.
  if (nameLen < 0 || nameLen > QOR_ENCODING_NAME_MAX) return HK_ERR_BAD_ENCODING;
  char16_t wide[QOR_ENCODING_NAME_MAX];
  // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9 instead of sign-extending it
  // to 0xFFE9.
  for (int32_t i = 0; i < nameLen; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  HkEntryObject* locale = hkLocale(zhostinstance);
  uint32_t id = 0;
  int32_t rc = hkLocaleEncodingId(locale, wide, nameLen, &id);
  if (rc != 0) return rc;
  int64_t size = 0;
  rc = hkLocaleConvertedSize(locale, id, text, length, kSessionEncoding, &size);
  if (rc != 0) return rc;
  if (hkLocaleMustConvert(locale, id, kSessionEncoding) == 0) return 0;
  const int64_t capacity = 4 * size;
  auto* buf = static_cast<char*>(hkHeapAlloc(heap, static_cast<uint64_t>(capacity > 0 ? capacity : 1), kHeapFlags));
  if (buf == nullptr) return HKRC_NOMEM;
  HkEntryObject* transcoder = hkLocaleTranscoder(locale, id, kSessionEncoding, nullptr);
  if (transcoder == nullptr) return HK_ERR_BAD_ENCODING;
  int64_t produced = 0;
  rc = hkTranscode(transcoder, text, length, buf, capacity, &produced);
  hkObjRelease(transcoder);
  if (rc != 0) return rc;
  *converted = buf;
  *convertedLen = produced;
  return 0;
}
