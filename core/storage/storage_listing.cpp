// What a catalog holds: the listing of SHOW STORAGE and SHOW QORMLIB, and
// the builtin STORAGE (a character column of the entry names).
#include <cstring>

#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/storage/storage.h"
#include "core/storage/storage_list.h"
#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "protocol/value.h"

namespace {

// A name takes at most 32 columns, so the second name of a line starts two columns clear of the
// first.
constexpr int32_t kSecondColumn = 34;
constexpr int32_t kNameWidth = 32;

// Result codes of STORAGE.
constexpr int32_t kNoCatalog = 100;
constexpr int32_t kListingFailed = 1121;

// Prints the names of one entry type two to a line, then an empty line.
void listNames(void* catalog, const char* type8) {
  // Names on the open line, 0 or 1 between calls. Three entries give one full line and one with a
  // single name, and that last line is ended after the walk.
  int32_t onLine = 0;
  int32_t rc = qorcatforeach(catalog, type8, [&onLine](const HkCatEntryName& e) {
    hkPrintPut(0, e.name, e.nameLength, onLine == 0 ? 0 : kSecondColumn);
    if (++onLine == 2) {
      hkPrintLineEnd(0);
      onLine = 0;
    }
    return 0;
  });
  if (onLine != 0) hkPrintLineEnd(0);
  // A failed listing has already been reported, so it gets no closing empty line.
  if (rc == 0) hkPrintLineEnd(0);
}

// Adds to *count and never resets it, so calls for two entry types give their total.
int32_t countEntries(void* catalog, const char* type8, int32_t* count) {
  return qorcatforeach(catalog, type8, [count](const HkCatEntryName&) {
    ++*count;
    return 0;
  });
}

}  // namespace

void qorshowstorage(int32_t selector) {
  CoreState* cs = qorstate();
  CatalogRef* ref = selector == 0 ? &cs->storCat : &cs->libCat;
  if (selector == 0 && ref->handle == nullptr) {
    qorstoropen(false);
    hkPrintLineEnd(0);
    if (ref->handle == nullptr) {
      cs->msgNo = RC_HOSTERR;
      return;
    }
  }
  // The module library is not opened here; when its handle is null, the listing ends with a
  // message.
  if (selector != 0 && ref->handle == nullptr) {
    hkMessage(177, 93, ref->lib, static_cast<int32_t>(ref->nameLen), ref->name, " ");
    cs->msgNo = RC_HOSTERR;
    return;
  }
  hkMsgPrint(177, 96, ref->lib, static_cast<int32_t>(ref->nameLen), ref->name);
  hkPrintLineEnd(0);
  if (selector == 0) {
    hkMsgPrint(178, 90);
    listNames(ref->handle, QOR_ENTRY_MATRIX);
  }
  hkMsgPrint(178, 27);
  listNames(ref->handle, QOR_ENTRY_MODULE);
}

int32_t qorbistorage(OpRec*, CoreState* cs, int32_t) {
  if (!qorstoropen(false)) {
    // The failed open left msgNo at 1000; it is cleared so that the result code alone carries the
    // failure.
    cs->msgNo = 0;
    return kNoCatalog;
  }
  void* catalog = cs->storCat.handle;
  int32_t count = 0;
  if (countEntries(catalog, QOR_ENTRY_MATRIX, &count) != 0 || countEntries(catalog, QOR_ENTRY_MODULE, &count) != 0) {
    return kListingFailed;
  }
  // With no entries the result slot is set to 0 by 0 directly and its old data is given back.
  if (count == 0) {
    ValueDesc* r = cs->slots[0];
    qortmpfree(&r->data);
    r->elemLen = 0;
    r->rows = 0;
    r->cols = 0;
    return RC_OK;
  }
  char* out = qorreschar(1, count, 1, kNameWidth);
  if (out == nullptr) return RC_NOMEM;
  int32_t row = 0;
  auto copy = [&](const HkCatEntryName& e) {
    // The catalog is walked again after counting, so an entry added in between must not be written
    // past the last row.
    if (row >= count) return 1;
    std::memcpy(out + static_cast<size_t>(row) * kNameWidth, e.name, kNameWidth);
    ++row;
    return 0;
  };
  // Only a negative result is a failure here; 1 means that copy stopped because the rows were
  // full. Matrices come first, and row runs on into the modules.
  if (qorcatforeach(catalog, QOR_ENTRY_MATRIX, copy) < 0 || qorcatforeach(catalog, QOR_ENTRY_MODULE, copy) < 0) {
    return kListingFailed;
  }
  return RC_OK;
}
