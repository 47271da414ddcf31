// Conversion of text in a named encoding into the session's encoding,
// through the host's locale object.
#pragma once

#include <cstdint>

struct HkHeap;

// Longest encoding name, in characters.
constexpr int32_t QOR_ENCODING_NAME_MAX = 64;

// Converts `length` bytes of text in encoding `name` (nameLen characters).
// 0, a status of the host's locale services, HK_ERR_BAD_ENCODING for a name
// longer than QOR_ENCODING_NAME_MAX, or HKRC_NOMEM when the heap refuses the
// buffer. The converted text is allocated from `heap` (the caller owns it
// with the heap) and the out parameters are written only when a conversion
// took place; when none is needed they are left as they were.
int32_t qortranscode(HkHeap* heap, const char* text, int64_t length, const char* name, int32_t nameLen,
                     char** converted, int64_t* convertedLen);
