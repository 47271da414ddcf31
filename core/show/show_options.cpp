// SHOW OPTIONS: the settings that RESET changes, the default library and
// the two catalogs.
#include <algorithm>
#include <cstring>

#include "core/show/show.h"
#include "core/step/state.h"
#include "host/hkdataset.h"
#include "host/hostblock.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"

namespace {

// A flag goes in front of its option's name: "" when on, "no" when off.
const char* flag(uint8_t on) { return on != 0 ? "" : "no"; }

// A catalog counts as open when it has a handle; the name fields may be filled in either way.
const char* openMark(const CatalogRef& ref) { return ref.handle != nullptr ? " " : "(not open)"; }

}  // namespace

// The default library is resolved before anything is printed, so a failure there leaves a host
// status report and RC_HOSTERR in msgNo but no partial option list.
void qorshowoptions() {
  CoreState* cs = qorstate();
  HkLibRecord lib{};
  std::memcpy(lib.library, cs->defaultLib, sizeof lib.library);
  int32_t rc = hkLibResolve(qortaskhandle(), &lib);
  if (rc != 0) {
    hkStatusReport(0, rc);
    cs->msgNo = RC_HOSTERR;
    return;
  }
  char path[sizeof lib.path + 1];
  // The length is clamped to 0 through the field size before it is used as a copy count, and the
  // buffer's extra byte holds the NUL even for a full path.
  const size_t pathLen = static_cast<size_t>(std::clamp<int32_t>(lib.pathLength, 0, sizeof lib.path));
  std::memcpy(path, lib.path, pathLen);
  path[pathLen] = '\0';
  // Centering belongs to the print line record, so without one it is reported as off.
  const uint8_t center = cs->printLine != nullptr ? cs->printLine->center : 0;
  hkMsgPrint(178, 25, flag(cs->optAutoname), flag(center), flag(cs->optClip), static_cast<const char*>(lib.library),
             qorshowgenericon() ? "system-specific-pathname" : static_cast<const char*>(path));
  // A fuzz of zero selects a different message, one that is not passed a fuzz value.
  if (cs->optFuzz != 0) {
    hkMsgPrint(178, 26, flag(cs->optDetails), flag(cs->optFlow), cs->printFuzz,
               static_cast<int32_t>(cs->fieldWidth));
  } else {
    hkMsgPrint(178, 69, flag(cs->optDetails), flag(cs->optFlow), static_cast<int32_t>(cs->fieldWidth));
  }
  int32_t status = 0;
  const int64_t lineSize = hkOptGetNum("LINESIZE", &status);
  const int32_t m = hkPrintMode(0, 100);
  const CatalogRef& modLib = cs->libCat;
  hkMsgPrint(178, 82, static_cast<const char*>(modLib.lib), static_cast<int32_t>(modLib.nameLen),
             static_cast<const char*>(modLib.name), openMark(modLib), lineSize, m == 1 ? "" : "no");
  const int64_t pageSize = hkOptGetNum("PAGESIZE", &status);
  hkMsgPrint(178, 84, flag(cs->optName), pageSize, flag(cs->optPrint), flag(cs->optPrintAll),
             static_cast<int32_t>(cs->printSpacing));
  const CatalogRef& stor = cs->storCat;
  // A blank first character means no library was set for the storage catalog, so the default
  // library resolved above is shown in its place.
  hkMsgPrint(178, 85, static_cast<const char*>(stor.lib[0] == ' ' ? lib.library : stor.lib),
             static_cast<int32_t>(stor.nameLen), static_cast<const char*>(stor.name), openMark(stor));
  hkMsgPrint(178, 391, flag(cs->optWide));
  hkPrintLineEnd(0);
}
