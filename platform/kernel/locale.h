// The host's locale operations on the NLS object: encodings by name and id,
// and transcoders between them, on glibc's iconv.
//
// Id 0 is the session encoding (UTF-8, HK_ENC_UTF8); other encodings get
// ids as their names are first looked up. iconv calls back into nothing,
// and no exception crosses these entries.
#pragma once

#include <cstdint>

#include "host/hostblock.h"

// Sets the locale entries (10 to 16) of the NLS object's entry table.
void hkLocaleEntriesSet(HkFn* table);

// Frees the transcoders a step did not release; the number still live.
void hkLocaleStepEnd();
int32_t hkLocaleTranscodersLive();
