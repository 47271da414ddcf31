#include "platform/supervisor/messages.h"

#include "host/hkdir.h"
#include "host/hkezip.h"
#include "host/hkfile.h"
#include "host/hksupervisor.h"
#include "host/hktable.h"
#include "platform/dataset/ds_services.h"
#include "platform/supervisor/format.h"
#include "platform/supervisor/options.h"
#include "platform/supervisor/sinks.h"

namespace {

struct StatusText {
  int32_t rc;
  const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {HK_OK, "NOTE: The call succeeded."},
    {HK_ERR_NOT_AVAILABLE, "ERROR: The service is not available in this host."},
    {HK_ERR_NOT_FOUND, "ERROR: The name was not found."},
    {HK_ERR_NO_MEMORY, "ERROR: The host is out of memory."},
    {HK_ERR_BAD_ARGUMENT, "ERROR: A host call was given an invalid argument."},
    {HK_ERR_MODULE_LOAD, "ERROR: The module file cannot be loaded."},
    {HK_ERR_TOO_SMALL, "ERROR: The buffer for the answer is too small."},
    {HK_ERR_NO_FILE, "ERROR: Physical file does not exist."},
    {HK_ERR_FILE_ACCESS, "ERROR: The file cannot be opened: access is denied."},
    {HK_ERR_IS_DIRECTORY, "ERROR: The path names a directory, not a file."},
    {HK_ERR_NO_FILEREF, "ERROR: The fileref is not assigned."},
    {HK_ERR_BAD_FILEREF, "ERROR: Invalid fileref."},
    {HK_ERR_FILE_IO, "ERROR: An input or output error occurred on the file."},
    {HK_ERR_BAD_ENCODING, "ERROR: The encoding is not known."},
    {HK_ERR_BAD_TEXT, "ERROR: The text is not valid in its encoding."},
    {HK_ERR_RECORD_LONG, "ERROR: A line of the file is longer than 1048576 characters."},
    {HK_ERR_INTERRUPTED, "NOTE: The operation was interrupted; it changed nothing."},
    {HK_ERR_FILE_EXISTS, "ERROR: The file exists already; it is not replaced."},
    {HK_ERR_FILE_LINK, "ERROR: The path names a symbolic link; it is not followed."},
    {HKRC_NOMEM, "ERROR: The heap is out of memory."},
    {HKRC_EOF, "NOTE: End of file."},
    {HKRC_EXISTS, "WARNING: The directory exists already."},
    {HKRC_NO_PATH, "ERROR: The file or directory does not exist."},
    {HKRC_NOT_EMPTY, "ERROR: The directory is not empty."},
    {HKRC_BAD_PATH, "ERROR: The path or one of its components is not valid."},
    {HKRC_ZIP_END, "NOTE: The end of the archive entry."},
    {HKRC_ZIP_DAMAGED, "ERROR: The file is not a zip archive, or the archive is damaged."},
    {HKRC_ZIP_READ, "ERROR: Reading the archive failed."},
    {HKRC_ZIP_CRC, "ERROR: An entry of the archive does not match its checksum."},
    {HKRC_ZIP_ENCRYPTED, "ERROR: The archive holds an encrypted entry."},
    {HKRC_ZIP_NOT_REGULAR, "ERROR: The archive holds an entry that is neither a file nor a directory."},
    {HKRC_ZIP_TOO_MANY, "ERROR: The archive has more than 10000 entries."},
    {HKRC_ZIP_ENTRY_LARGE, "ERROR: An entry of the archive holds more than 268435456 bytes."},
    {HKRC_ZIP_TOTAL_LARGE, "ERROR: The entries of the archive hold more than 1073741824 bytes."},
    {HKRC_ZIP_SIZE, "ERROR: An entry of the archive holds other than the number of bytes it declares."},
    {HKRC_ZIP_METHOD, "ERROR: An entry of the archive is compressed by a method this host cannot read."},
    {HKRC_ZIP_NO_ENTRY, "ERROR: The archive has no entry of that name."},
    {HKRC_ZIP_BAD_NAME, "ERROR: An entry name of the archive holds a NUL character."},
    {HKRC_ZIP_DUPLICATE, "ERROR: Two entries of the archive have the same name."},
    {HKRC_CAT_NO_LIBRARY, "ERROR: The library is not assigned."},
    {HKRC_CAT_NO_CATALOG, "ERROR: The catalog does not exist."},
    {HKRC_CAT_READ_ONLY, "ERROR: The catalog is open for reading only, or its library cannot be written."},
    {HKRC_CAT_BAD_NAME, "ERROR: The name is not a valid library, catalog or entry name."},
    {HKRC_CAT_DAMAGED, "ERROR: The catalog entry is damaged."},
    {HKRC_CAT_NO_ENTRY, "ERROR: The catalog has no such entry."},
    {HKRC_CAT_TOO_LONG, "ERROR: A record of the catalog entry is longer than the room for it."},
    {HKRC_CAT_IO, "ERROR: Reading or writing the catalog failed."},
    {HKRC_CAT_NOT_ENTRY, "ERROR: The catalog entry is not a regular file."},
    {HKRC_CAT_LIST_END, "NOTE: The listing of the catalog is done."},
    {HK_TBL_NO_MEMORY, "ERROR: The table is out of memory."},
    {HK_TBL_NO_EXTENSION, "ERROR: The table extension is not available."},
    {HK_TBL_BAD_COLUMN, "ERROR: The column number is outside the table."},
    {HK_TBL_BAD_ROW, "ERROR: The row number is outside the table."},
    {HK_TBL_BAD_ARGUMENT, "ERROR: A table operation was given an invalid argument."},
    {HK_TBL_BAD_SORT, "ERROR: The sort request of the table is not valid."},
    {HK_TBL_NAME_TAKEN, "ERROR: Another column of the table already has that name."},
    {HK_TBL_NO_SUCH_COLUMN, "ERROR: The table has no column of that name."},
    {HK_TBL_BAD_NAME, "ERROR: The column name is empty or too long."},
    {HK_TBL_ROW_COUNT, "ERROR: The column does not have the table's number of rows."},
    {HK_TBL_WRONG_TYPE, "ERROR: The column is not of the type the operation needs."},
    {HK_TBL_BAD_TEXT, "ERROR: The text cannot be converted for the table."},
    {HK_TBL_TOO_SMALL, "ERROR: The buffer for a text of the table is too small."},
    {HK_TBL_WRONG_KIND, "ERROR: The column or value is not of the right kind, or the format is not valid."},
    {HK_TBL_BAD_TYPE, "ERROR: The table operation failed."},
    {HK_TBL_EVENT_WARNING, "WARNING: The table operation gave a warning."},
};

std::string& detail() {
  static std::string d;
  return d;
}

}  // namespace

std::string hkMessagePrefix(int32_t group, int32_t number, HkLineKind kind) {
  if (kind == HK_LK_PLAIN) return std::string();
  std::string word = hkLineKindWord(kind);
  word.resize(word.size() - 2);  // drop ": "
  return word + " " + std::to_string(group) + "-" + std::to_string(number) + ": ";
}

std::string hkMessageRender(int32_t group, int32_t number, const HkArg* args, int32_t nargs,
                            HkLineKind* kind, int32_t column) {
  std::string text;
  const HkCatalogueEntry* e = hkCatalogueFind(group, number);
  if (e == nullptr) {
    const HkCatalogueEntry* u = hkCatalogueFind(HK_MSG_GROUP_HOST, HK_MSG_UNKNOWN);
    HkArgPack<int32_t, int32_t> pack(group, number);
    hkFormat(text, u->text, pack.v, pack.count);
    if (kind != nullptr) *kind = HK_LK_ERROR;
    return text;
  }
  HkFormatResult r = hkFormat(text, e->text, args, nargs, column);
  if (kind != nullptr) *kind = r.kind != HK_LK_PLAIN ? r.kind : e->kind;
  return text;
}

int32_t hkSupMessage(int32_t group, int32_t number, const HkArg* args, int32_t nargs) {
  HkLineKind kind = HK_LK_PLAIN;
  std::string text = hkMessageRender(group, number, args, nargs, &kind);
  hkLineKindCount(kind);
  hkSinkWriteText(hkLogSink(), hkMessagePrefix(group, number, kind), text);
  return 0;
}

std::string hkStatusText(int32_t rc) {
  for (const StatusText& s : kStatusTexts) {
    if (s.rc == rc) return s.text;
  }
  if (const char* t = dsStatusText(rc)) return t;
  return (rc < 0 ? "ERROR: The host call failed with status " : "WARNING: The host call returned status ") +
         std::to_string(rc) + ".";
}

void hkStatusDetailSet(const std::string& d) { detail() = d; }

std::string hkStatusDetailTake() {
  std::string d;
  d.swap(detail());
  return d;
}

void hkNotAvailable(const char* what) {
  if (hkDebugOn()) hkSupMessagef(HK_MSG_GROUP_HOST, HK_MSG_NOT_AVAILABLE, what);
}
