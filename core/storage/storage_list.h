// Walking the entries of one type in a catalog's listing.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/step/state.h"
#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"

// Calls fn(entry) for each listed entry of type8 until fn returns nonzero.
// 0 when the listing ended and every call returned 0; 1 when fn stopped it;
// -1 when the listing could not be opened or failed (reported, msgNo 1000).
// The listing is closed in every case.
template <typename Fn>
int32_t qorcatforeach(void* catalog, const char* type8, Fn&& fn) {
  void* listing = nullptr;
  int32_t rc = hkCatEntryList(catalog, type8, 0, &listing);
  if (rc < 0 || listing == nullptr) {
    hkStatusReport(0, rc);
    qorstate()->msgNo = RC_HOSTERR;
    return -1;
  }
  int32_t result = 0;
  for (;;) {
    HkCatEntryName e{};
    rc = hkCatEntryNext(listing, &e, 0);
    if (hkCatStatusIs(rc, HKRC_CAT_LIST_END)) break;
    if (rc != 0) {
      hkStatusReport(0, rc);
      qorstate()->msgNo = RC_HOSTERR;
      result = -1;
      break;
    }
    if (fn(static_cast<const HkCatEntryName&>(e)) != 0) {
      result = 1;
      break;
    }
  }
  hkCatEntryListClose(listing);
  return result;
}
