// Registration of the engine with the host, its status texts, and the end
// of a step.
#include "platform/dataset/ds_services.h"

#include "host/hkdataset.h"
#include "platform/dataset/ds_engine.h"
#include "platform/supervisor/hooks.h"

namespace {

struct StatusText {
  int32_t status;
  const char* text;
};

constexpr StatusText kTexts[] = {
    {HKRC_DS_EOF, "NOTE: End of data."},
    {HKRC_VAR_HIDDEN, "NOTE: The variable is not available: a KEEP= or DROP= option hides it."},
    {HKRC_VAR_NOT_FOUND, "ERROR: Variable not found."},
    {HKRC_NO_MEMBER, "ERROR: The member does not exist."},
    {HKRC_MEMBER_EXISTS, "ERROR: A member of the new name already exists."},
    {HKRC_BAD_VARNAME, "ERROR: The variable name is invalid or used twice."},
    {HKRC_INDEX_BUSY, "ERROR: The index cannot be changed now."},
    {HKRC_DS_BAD_NAME, "ERROR: The library or member name is invalid."},
    {HKRC_DS_NO_LIBRARY, "ERROR: The library is not assigned."},
    {HKRC_DS_DAMAGED, "ERROR: The member is damaged and cannot be read."},
    {HKRC_DS_LOCKED, "ERROR: The member is in use by another process."},
    {HKRC_DS_IN_USE, "ERROR: The member is open in a way that does not allow this."},
    {HKRC_DS_DELETED, "ERROR: The observation has been deleted."},
    {HKRC_DS_NO_OBS, "ERROR: There is no observation of that number."},
    {HKRC_DS_BAD_OPTION, "ERROR: A data set option is invalid."},
    {HKRC_DS_PASSWORD, "ERROR: Password options are not supported."},
    {HKRC_DS_BAD_ATTR, "ERROR: The data set attribute is not known."},
    {HKRC_DS_MODE, "ERROR: The operation is not allowed in the data set's open mode."},
    {HKRC_DS_IO, "ERROR: Reading or writing the member's file failed."},
    {HKRC_DS_BAD_CALL, "ERROR: A data set engine call was given an invalid argument."},
    {HKRC_DS_BAD_VARDEF, "ERROR: The variable's type or length is not allowed."},
    {HKRC_DS_NO_CURRENT, "ERROR: There is no current observation."},
    {HKRC_DS_EXCLUDED, "ERROR: The WHERE clause of the data set excludes the observation."},
    {HKRC_DS_TOO_LARGE, "ERROR: The size asked for is above the limit."},
    {HKRC_DS_WHERE, "ERROR: The WHERE expression is invalid for the data set."},
};

}  // namespace

const char* dsStatusText(int32_t status) {
  for (const StatusText& t : kTexts) {
    if (t.status == status) return t.text;
  }
  return nullptr;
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

