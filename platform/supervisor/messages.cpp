/*
 * Turns message numbers and host status codes into finished text and writes them to the log. A
 * status is first mapped to a catalogue number, by the table here or else by the data set engine;
 * hkMessageRender then formats the catalogue entry and decides the line kind. The log writers
 * count that kind and add the prefix before the text goes to the log sink. One shared slot keeps
 * the detail of a failed call together with its status, until it is taken or put aside by a scoped
 * object.
 */
#include "platform/supervisor/messages.h"

#include "host/hkdir.h"
#include "host/hkezip.h"
#include "host/hkfile.h"
#include "host/hkrbridge.h"
#include "host/hksupervisor.h"
#include "host/hktable.h"
#include "platform/dataset/ds_services.h"
#include "platform/supervisor/format.h"
#include "platform/supervisor/options.h"
#include "platform/supervisor/sinks.h"

namespace {

// A host status and the number of its message in the catalogue (group 179).
struct StatusMessage {
  int32_t rc;
  int32_t number;
};

// Searched in order, and the first row that matches wins. These messages are rendered without
// arguments, so a conversion in one of their texts would print "?".
constexpr StatusMessage kStatusMessages[] = {
    {HK_OK, 1000},
    {HK_ERR_NOT_AVAILABLE, 1001},
    {HK_ERR_NOT_FOUND, 1002},
    {HK_ERR_NO_MEMORY, 1003},
    {HK_ERR_BAD_ARGUMENT, 1004},
    {HK_ERR_MODULE_LOAD, 1005},
    {HK_ERR_TOO_SMALL, 1006},
    {HK_ERR_NO_FILE, 1007},
    {HK_ERR_FILE_ACCESS, 1008},
    {HK_ERR_IS_DIRECTORY, 1009},
    {HK_ERR_NO_FILEREF, 1010},
    {HK_ERR_BAD_FILEREF, 1011},
    {HK_ERR_FILE_IO, 1012},
    {HK_ERR_BAD_ENCODING, 1013},
    {HK_ERR_BAD_TEXT, 1014},
    {HK_ERR_RECORD_LONG, 1015},
    {HK_ERR_INTERRUPTED, 1071},
    {HK_ERR_FILE_EXISTS, 1016},
    {HK_ERR_FILE_LINK, 1017},
    {HKRC_NOMEM, 1018},
    {HKRC_EOF, 1019},
    {HKRC_EXISTS, 1020},
    {HKRC_NO_PATH, 1021},
    {HKRC_NOT_EMPTY, 1022},
    {HKRC_BAD_PATH, 1023},
    {HKRC_ZIP_END, 1024},
    {HKRC_ZIP_DAMAGED, 1025},
    {HKRC_ZIP_READ, 1026},
    {HKRC_ZIP_CRC, 1027},
    {HKRC_ZIP_ENCRYPTED, 1028},
    {HKRC_ZIP_NOT_REGULAR, 1029},
    {HKRC_ZIP_TOO_MANY, 1030},
    {HKRC_ZIP_ENTRY_LARGE, 1031},
    {HKRC_ZIP_TOTAL_LARGE, 1032},
    {HKRC_ZIP_SIZE, 1033},
    {HKRC_ZIP_METHOD, 1034},
    {HKRC_ZIP_NO_ENTRY, 1035},
    {HKRC_ZIP_BAD_NAME, 1036},
    {HKRC_ZIP_DUPLICATE, 1037},
    {HKRC_CAT_NO_LIBRARY, 1038},
    {HKRC_CAT_NO_CATALOG, 1039},
    {HKRC_CAT_READ_ONLY, 1040},
    {HKRC_CAT_BAD_NAME, 1041},
    {HKRC_CAT_DAMAGED, 1042},
    {HKRC_CAT_NO_ENTRY, 1043},
    {HKRC_CAT_TOO_LONG, 1044},
    {HKRC_CAT_IO, 1045},
    {HKRC_CAT_NOT_ENTRY, 1046},
    {HKRC_CAT_LIST_END, 1047},
    {HK_TBL_NO_EXTENSION, 1048},
    {HK_TBL_BAD_COLUMN, 1049},
    {HK_TBL_BAD_ROW, 1050},
    {HK_TBL_BAD_ARGUMENT, 1051},
    {HK_TBL_BAD_SORT, 1052},
    {HK_TBL_NAME_TAKEN, 1053},
    {HK_TBL_NO_SUCH_COLUMN, 1054},
    {HK_TBL_BAD_NAME, 1055},
    {HK_TBL_ROW_COUNT, 1056},
    {HK_TBL_WRONG_TYPE, 1057},
    {HK_TBL_BAD_TEXT, 1058},
    {HK_TBL_TOO_SMALL, 1059},
    {HK_TBL_WRONG_KIND, 1060},
    {HK_TBL_BAD_TYPE, 1061},
    {HK_TBL_EVENT_WARNING, 1062},
    {IOE_NO_FILE, 1063},
    {IOE_BAD_NAME, 1064},
    {IOE_NOT_REGULAR, 1065},
    {IOE_SIZE_CHANGED, 1066},
    {IOE_IO, 1067},
    {HK_R_DIED, 1068},
    {HK_R_GONE, 1069},
    {HK_R_NO_START, 1070},
};

struct StatusDetail {
  std::string text;
  int32_t status = 0;
};

// The single slot, built at first use. Taking the detail empties the text only; the status stays
// until the next set or restore.
StatusDetail& detail() {
  static StatusDetail d;
  return d;
}

}  // namespace

// Relies on hkLineKindWord ending the word of a kind that is not plain with a colon and a blank.
// The size is unsigned, so a word under two characters would wrap around to a huge length.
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
    // The catalogue has to hold HK_MSG_UNKNOWN, because u is used without a test. Its text
    // receives the group and number that were asked for, not the caller's arguments.
    const HkCatalogueEntry* u = hkCatalogueFind(HK_MSG_GROUP_HOST, HK_MSG_UNKNOWN);
    HkArgPack<int32_t, int32_t> pack(group, number);
    hkFormat(text, u->text, pack.v, pack.count);
    if (kind != nullptr) *kind = HK_LK_ERROR;
    return text;
  }
  HkFormatResult r = hkFormat(text, e->text, args, nargs, column);
  // A kind directive at the start of the text overrides the kind stored in the entry.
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

HkStatusMessage hkStatusMessage(int32_t rc) {
  int32_t number = 0;
  for (const StatusMessage& s : kStatusMessages) {
    if (s.rc == rc) {
      number = s.number;
      break;
    }
  }
  // Zero stands for "no number found", so no row may use it as a message number. When the engine
  // has none either, the generic texts below take the status itself as their argument.
  if (number == 0) number = dsStatusNumber(rc);
  HkStatusMessage m;
  if (number != 0) {
    m.number = number;
    m.text = hkMessageRender(HK_MSG_GROUP_HOST, number, nullptr, 0, &m.kind);
  } else {
    m.number = rc < 0 ? HK_MSG_STATUS_FAILED : HK_MSG_STATUS_OTHER;
    HkArgPack<int32_t> pack(rc);
    m.text = hkMessageRender(HK_MSG_GROUP_HOST, m.number, pack.v, pack.count, &m.kind);
  }
  return m;
}

std::vector<int32_t> hkStatusCodes() {
  std::vector<int32_t> codes;
  for (const StatusMessage& s : kStatusMessages) codes.push_back(s.rc);
  for (int32_t rc : dsStatusCodes()) codes.push_back(rc);
  return codes;
}

std::string hkStatusText(int32_t rc) {
  HkStatusMessage m = hkStatusMessage(rc);
  return hkLineKindWord(m.kind) + m.text;
}

std::string hkStatusEventText(int32_t rc) {
  HkStatusMessage m = hkStatusMessage(rc);
  return std::to_string(HK_MSG_GROUP_HOST) + "-" + std::to_string(m.number) + ": " + m.text;
}

// Works on a counted text that needs no NUL. For "179-1002: The" the first number ends at 3, the
// second at 8, and the result is 10, the index of the "T". The two outputs may be overwritten even
// when the result is 0.
size_t hkMessageIdTake(const char* text, size_t length, int32_t* group, int32_t* number) {
  // Reads up to six digits from `at` and returns the index after them, or 0 when there is no digit
  // or a seventh follows. Zero can't be a valid end, as at least one digit was passed; the limit
  // also keeps the value within int32_t.
  auto digits = [&](size_t at, int32_t* value) {
    size_t i = at;
    int64_t v = 0;
    while (i < length && i - at < 6 && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
    *value = static_cast<int32_t>(v);
    return i > at && (i >= length || text[i] < '0' || text[i] > '9') ? i : size_t{0};
  };
  size_t at = digits(0, group);
  if (at == 0 || at >= length || text[at] != '-') return 0;
  at = digits(at + 1, number);
  if (at == 0 || at + 1 >= length || text[at] != ':' || text[at + 1] != ' ') return 0;
  return at + 2;
}

// The parameter hides the detail() slot here, so the remembered detail is neither read nor
// dropped.
void hkStatusWrite(int32_t rc, const std::string& detail) {
  HkStatusMessage m = hkStatusMessage(rc);
  if (!detail.empty()) m.text += " (" + detail + ")";
  hkLineKindCount(m.kind);
  hkSinkWriteText(hkLogSink(), hkMessagePrefix(HK_MSG_GROUP_HOST, m.number, m.kind), m.text);
}

void hkStatusDetailSet(const std::string& d, int32_t status) {
  detail().text = d;
  detail().status = status;
}

// The text is dropped even when the status differs. Comparing after the take works because taking
// leaves the stored status alone.
std::string hkStatusDetailTake(int32_t status) {
  std::string d = hkStatusDetailTake();
  return status == detail().status ? d : std::string();
}

std::string hkStatusDetailTake() {
  std::string d;
  d.swap(detail().text);
  return d;
}

HkStatusDetailKeep::HkStatusDetailKeep() : status_(detail().status) { text_.swap(detail().text); }

// Text left by the calls in between moves into text_ and goes away with the object.
HkStatusDetailKeep::~HkStatusDetailKeep() {
  detail().text.swap(text_);
  detail().status = status_;
}

void hkNotAvailable(const char* what) {
  if (hkDebugOn()) hkSupMessagef(HK_MSG_GROUP_HOST, HK_MSG_NOT_AVAILABLE, what);
}
