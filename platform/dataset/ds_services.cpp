// Registration of the engine with the host, the messages of its statuses, and the end
// of a step.
#include "platform/dataset/ds_services.h"

#include <vector>

#include "host/hkdataset.h"
#include "platform/dataset/ds_engine.h"
#include "platform/supervisor/hooks.h"

namespace {

// An engine status and the number of its message in the catalogue (group 179).
struct StatusMessage {
  int32_t status;
  int32_t number;
};

// The end of the data (HKRC_DS_EOF) is the host's end of file, and has its
// message.
constexpr StatusMessage kMessages[] = {
    {HKRC_VAR_HIDDEN, 1100},
    {HKRC_VAR_NOT_FOUND, 1101},
    {HKRC_NO_MEMBER, 1102},
    {HKRC_MEMBER_EXISTS, 1103},
    {HKRC_BAD_VARNAME, 1104},
    {HKRC_INDEX_BUSY, 1105},
    {HKRC_DS_BAD_NAME, 1106},
    {HKRC_DS_NO_LIBRARY, 1038},  // the message the catalogs give an unassigned library
    {HKRC_DS_DAMAGED, 1107},
    {HKRC_DS_LOCKED, 1108},
    {HKRC_DS_IN_USE, 1109},
    {HKRC_DS_DELETED, 1110},
    {HKRC_DS_NO_OBS, 1111},
    {HKRC_DS_BAD_OPTION, 1112},
    {HKRC_DS_PASSWORD, 1113},
    {HKRC_DS_BAD_ATTR, 1114},
    {HKRC_DS_MODE, 1115},
    {HKRC_DS_IO, 1116},
    {HKRC_DS_BAD_CALL, 1117},
    {HKRC_DS_NO_CURRENT, 1118},
    {HKRC_DS_EXCLUDED, 1119},
    {HKRC_DS_TOO_LARGE, 1120},
    {HKRC_DS_WHERE, 1121},
    {HKRC_DS_UNDO, 1122},
};

}  // namespace

int32_t dsStatusNumber(int32_t status) {
  for (const StatusMessage& m : kMessages) {
    if (m.status == status) return m.number;
  }
  return 0;
}

std::vector<int32_t> dsStatusCodes() {
  std::vector<int32_t> codes;
  for (const StatusMessage& m : kMessages) codes.push_back(m.status);
  return codes;
}

void hkDatasetInstall() {
  dsHandleServicesInstall();
  dsLibraryServicesInstall();
  dsWorkFilesInstall();
  dsWhereInstall();
  dsIndexInstall();
  dsSortInstall();
}

void hkDatasetStepEnd() {
  // A step ended by SIGTERM or SIGHUP may have stopped inside a statement
  // that was writing: nothing it left is committed.
  dsCloseAll(hkEndSignal == 0);
  dsHandleServicesReset();
  dsWorkFilesReset();
  dsWhereReset();
}

