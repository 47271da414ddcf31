// The supervisor services behind the stubs of host/hksupervisor.h.
#include "platform/supervisor/services.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "host/hkfile.h"
#include "host/hkformat.h"
#include "host/hkmodule.h"
#include "host/hkprint.h"
#include "host/hksupervisor.h"
#include "host/hktextdev.h"
#include "host/unwind.h"
#include "platform/files/filerefs.h"
#include "platform/files/libraries.h"
#include "platform/format/value_format.h"
#include "platform/kernel/components.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/modules.h"
#include "platform/output/output.h"
#include "platform/supervisor/format.h"
#include "platform/supervisor/hooks.h"
#include "platform/supervisor/messages.h"
#include "platform/supervisor/options.h"
#include "platform/supervisor/sinks.h"

namespace {

// Records of the host that the step only holds on to.
struct HostRecords {
  // Storage with a steady address for the whole process: svcSup116 and svcSup117 hand out pointers
  // into these blocks, and nothing here clears them between steps.
  alignas(16) uint8_t record116[512] = {};
  alignas(16) uint8_t record117[512] = {};
  // Unlike the two records above, this one is zeroed in place by hkPrintRecordReset.
  alignas(16) uint8_t printObject[512] = {};
};

// A function-local static is built on first use and stays put, so the addresses taken from it
// remain good from one call to the next.
HostRecords& records() {
  static HostRecords r;
  return r;
}

// Formats into a fresh string. The column is the print column where the text will start, or 0 for
// text that begins its own line. A caller that needs the line kind passes a pointer; the kind's
// word (such as "ERROR: ") is left for the caller to add.
std::string formatted(const char* format, const HkArg* args, int32_t nargs, int32_t column,
                      HkLineKind* kind) {
  std::string text;
  HkFormatResult r = hkFormat(text, format, args, nargs, column);
  if (kind != nullptr) *kind = r.kind;
  return text;
}

// --- messages and the log -------------------------------------------------

int32_t svcMessage(int32_t group, int32_t number, const HkArg* args, int32_t nargs) {
  // The services catch std::bad_alloc and turn it into a status, so a caller on the other side of
  // the slot table sees a return code instead of a C++ exception.
  try {
    return hkSupMessage(group, number, args, nargs);
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// Renders a numbered message, adds it to whatever is pending on the print line and then ends that
// line. svcMsgPut does the same but leaves the line open for more text.
int32_t svcMsgPrint(int32_t group, int32_t number, const HkArg* args, int32_t nargs) {
  try {
    HkLineKind kind = HK_LK_PLAIN;
    // The wrap state is shared by the formatting calls, and the line size can change at any time
    // through the pointer svcPrintLineState gives out. It is therefore copied in just before the
    // text is rendered.
    hkFormatWrap().lineSize = hkPrintLine().settings.lineSize;
    std::string text = hkMessageRender(group, number, args, nargs, &kind, hkPrintLine().settings.column);
    // Counting is a separate step from rendering: an error message that skips it would be absent
    // from hkStepErrorLines.
    hkLineKindCount(kind);
    hkPrintLineAppend(text);
    hkPrintLineEnd();
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t svcMsgPut(int32_t group, int32_t number, const HkArg* args, int32_t nargs) {
  try {
    HkLineKind kind = HK_LK_PLAIN;
    // Tabs in the text count from the line's start.
    hkFormatWrap().lineSize = hkPrintLine().settings.lineSize;
    // Rendering comes before the append because it needs the column where the pending text ends
    // now; the append moves that column on.
    hkPrintLineAppend(hkMessageRender(group, number, args, nargs, &kind, hkPrintLine().settings.column));
    hkLineKindCount(kind);
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// Log text goes straight to the log sink and leaves the pending print line alone, so it is
// formatted from column 0. The sink call splits it at new lines and indents the later ones by the
// length of the word, for example by 7 blanks after "ERROR: ".
int32_t writeLog(const char* format, const HkArg* args, int32_t nargs) {
  try {
    HkLineKind kind = HK_LK_PLAIN;
    std::string text = formatted(format, args, nargs, 0, &kind);
    hkLineKindCount(kind);
    hkSinkWriteText(hkLogSink(), hkLineKindWord(kind), text);
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// Print text goes through the pending line. It joins what is already there, and the print mode in
// force when the line ends decides between the print output and the log.
int32_t writePrint(const char* format, const HkArg* args, int32_t nargs) {
  try {
    HkLineKind kind = HK_LK_PLAIN;
    hkFormatWrap().lineSize = hkPrintLine().settings.lineSize;
    std::string text = formatted(format, args, nargs, hkPrintLine().settings.column, &kind);
    hkLineKindCount(kind);
    hkPrintLineAppend(hkLineKindWord(kind) + text);
    hkPrintLineEnd();
    // Polled once the line has been written and counted, so the poll does not find this text still
    // pending.
    hkAttnPoll();
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t svcLogf(const char* format, const HkArg* args, int32_t nargs) {
  return writeLog(format, args, nargs);
}

int32_t svcPrintf(const char* format, const HkArg* args, int32_t nargs) {
  return writePrint(format, args, nargs);
}

// The destination argument is ignored: this gives the same result as svcPrintf.
int32_t svcPrintfTo(void*, const char* format, const HkArg* args, int32_t nargs) {
  return writePrint(format, args, nargs);
}

// The counterpart of svcPrintfTo that writes to the log sink instead of the print line. Its first
// argument is ignored too.
int32_t svcPrintfAlt(void*, const char* format, const HkArg* args, int32_t nargs) {
  return writeLog(format, args, nargs);
}

// Despite its name, it adds to the pending print line and does not end it. The text reaches the
// log only if the print mode selects the log when the line is written. New lines inside the text
// do end lines on the way.
int32_t svcLogPutf(const char* format, const HkArg* args, int32_t nargs) {
  try {
    HkLineKind kind = HK_LK_PLAIN;
    hkFormatWrap().lineSize = hkPrintLine().settings.lineSize;
    std::string text = formatted(format, args, nargs, hkPrintLine().settings.column, &kind);
    hkLineKindCount(kind);
    hkPrintLineAppend(hkLineKindWord(kind) + text);
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// Control leaves by the exception, which carries the code, and never comes back to the caller. The
// int32_t result is there for the function type of the slot.
int32_t svcAbort(int32_t code, int32_t) { throw HkStepAbort(code); }

int32_t svcStatusReport(int32_t, int32_t rc) {
  try {
    hkStatusWrite(rc, hkStatusDetailTake(rc));
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// A log line that begins with a line kind (%1z error, %2z warning, %3z note).
int32_t svcSup97(void*, const char* line, int64_t length) {
  if (line == nullptr || length < 0) return HK_ERR_BAD_ARGUMENT;
  try {
    HkLineKind kind = HK_LK_PLAIN;
    // The length is tested first, so a shorter line is not read past its end. "%1zDisk full"
    // becomes an error with the 9 characters "Disk full" left; "%4zDisk full" matches no kind and
    // is logged whole as a plain line.
    if (length >= 3 && line[0] == '%' && line[2] == 'z' && line[1] >= '1' && line[1] <= '3') {
      kind = line[1] == '1' ? HK_LK_ERROR : line[1] == '2' ? HK_LK_WARNING : HK_LK_NOTE;
      line += 3;
      length -= 3;
    }
    hkLineKindCount(kind);
    // The text of a host status carries its message number: the line is
    // that numbered message.
    int32_t group = 0, number = 0;
    // A plain line is not searched for a message number, so its id stays 0 and the prefix below is
    // the empty word.
    size_t id = kind != HK_LK_PLAIN ? hkMessageIdTake(line, static_cast<size_t>(length), &group, &number) : 0;
    std::string prefix = id > 0 ? hkMessagePrefix(group, number, kind) : std::string(hkLineKindWord(kind));
    // The first id characters are dropped because hkMessagePrefix has been given the same group
    // and number to build the prefix from.
    hkSinkWriteText(hkLogSink(), prefix, std::string(line + id, static_cast<size_t>(length) - id));
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t svcRcText(int32_t, char* out, int32_t rc, int32_t capacity, int32_t, int32_t) {
  try {
    std::string text = hkStatusText(rc);
    int32_t n = static_cast<int32_t>(text.size());
    // Without a buffer the result is the full length of the text, so a caller can ask for the size
    // first.
    if (out == nullptr || capacity <= 0) return n;
    if (n > capacity) n = capacity;
    // Copies at most capacity bytes and adds no terminating null; the returned count is what marks
    // the end of the text.
    std::memcpy(out, text.data(), static_cast<size_t>(n));
    return n;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// --- options --------------------------------------------------------------

const char* svcOptGetStr(const char* name, int32_t* length) {
  try {
    // The pointer is the option table's own text, not a copy: it holds until that option is set
    // again. An unknown name gives null with length 0, while an option set to empty text gives a
    // non-null pointer with length 0.
    const char* t = name != nullptr ? hkOptionText(name) : nullptr;
    if (length != nullptr) *length = t != nullptr ? static_cast<int32_t>(std::strlen(t)) : 0;
    return t;
  } catch (const std::bad_alloc&) {
    if (length != nullptr) *length = 0;
    return nullptr;
  }
}

int32_t svcOptGet(const char* name, int32_t nameLength, int32_t, int32_t, int32_t capacity,
                  char* out, int32_t* outLength, int32_t, void*) {
  try {
    if (name == nullptr || nameLength <= 0) return HK_ERR_BAD_ARGUMENT;
    // The name comes with a length and need not end in a null, so it is copied into a string for
    // the lookup.
    const char* t = hkOptionText(std::string(name, static_cast<size_t>(nameLength)));
    if (t == nullptr) return HK_ERR_NOT_FOUND;
    int32_t n = static_cast<int32_t>(std::strlen(t));
    // The length is reported before the capacity check, so a caller that gets HK_ERR_TOO_SMALL
    // knows how much room to bring. The copied text has no terminating null.
    if (outLength != nullptr) *outLength = n;
    if (n > capacity) return HK_ERR_TOO_SMALL;
    if (out != nullptr) std::memcpy(out, t, static_cast<size_t>(n));
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t svcOptGetFlag(const char* name, int32_t* status) {
  try {
    const char* t = name != nullptr ? hkOptionText(name) : nullptr;
    // The status tells an unknown name (1) from a known option that is off (0); the return value
    // is 0 in both cases.
    if (status != nullptr) *status = t == nullptr ? 1 : 0;
    return t != nullptr && hkOptionFlag(name) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    if (status != nullptr) *status = 1;
    return 0;
  }
}

int64_t svcOptGetNum(const char* name, int32_t* status) {
  try {
    const char* t = name != nullptr ? hkOptionText(name) : nullptr;
    char* end = nullptr;
    long long v = t != nullptr ? std::strtoll(t, &end, 10) : 0;
    // The whole text must be a decimal number: "12" gives 12 with status 0, while "12x" or empty
    // text gives 0 with status 1. A result of 0 means something only together with the status.
    bool ok = t != nullptr && end != t && *end == '\0';
    if (status != nullptr) *status = ok ? 0 : 1;
    return ok ? v : 0;
  } catch (const std::bad_alloc&) {
    if (status != nullptr) *status = 1;
    return 0;
  }
}

int32_t svcOptSet(const char* name, const char* value) {
  try {
    if (name == nullptr || value == nullptr) return HK_ERR_BAD_ARGUMENT;
    // The null last argument drops the reason text; the caller gets the status alone.
    return hkOptionSet(name, value, nullptr);
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// Numbered settings of the host (SUBMIT keeps and restores two of them).
int64_t& numberedSetting(int32_t id) {
  // Returns a reference so that svcOptGetById and svcOptSetById work on the same cell. The two
  // listed ids have cells of their own; other ids share one, so a value stored under one of them
  // reads back under another.
  static int64_t settings[8] = {};
  static int64_t other = 0;
  switch (id) {
    case 4371: return settings[0];
    case 4304: return settings[1];
    default: return other;
  }
}

int32_t svcOptGetById(int32_t id, uint32_t, int64_t* value) {
  if (value == nullptr) return HK_ERR_BAD_ARGUMENT;
  // 4558: an R program is configured (host.r is not empty).
  if (id == HK_OPT_R_ALLOWED) {
    const char* r = hkOptionText("HOST.R");
    *value = r != nullptr && *r != '\0' ? 1 : 0;
    return HK_OK;
  }
  *value = numberedSetting(id);
  return HK_OK;
}

int32_t svcOptQuery(const char* name, int32_t nameLength, int32_t, int32_t, int32_t, HkOptRecord* out, int32_t) {
  if (name == nullptr || nameLength <= 0 || out == nullptr) return HK_ERR_BAD_ARGUMENT;
  try {
    // Static because the record passes out a pointer into it. The path stays readable after the
    // return, until the next WORK query replaces it.
    static std::string work;
    std::string key(name, static_cast<size_t>(nameLength));
    *out = HkOptRecord{};
    if (key == "WORK") {
      work = hkLibraryPath("WORK");
      if (work.empty()) return HK_ERR_NOT_FOUND;
      out->text = work.c_str();
      out->length = static_cast<int64_t>(work.size());
      return HK_OK;
    }
    // Answered as a fixed "on", without a look at the option table.
    if (key == "XCMD") {
      out->flag = 1;
      return HK_OK;
    }
    return HK_ERR_NOT_FOUND;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t svcOptSetById(int32_t id, uint32_t, int64_t* value) {
  if (value == nullptr) return HK_ERR_BAD_ARGUMENT;
  numberedSetting(id) = *value;
  return HK_OK;
}

// --- conversions ----------------------------------------------------------

int32_t svcTextToNum(const char* text, int32_t length, int32_t, int32_t, double* out) {
  if (text == nullptr || out == nullptr || length < 0) return 1;
  // Blanks around the number do not count against the field's limit.
  while (length > 0 && text[length - 1] == ' ') --length;
  while (length > 0 && text[0] == ' ') ++text, --length;
  // The text is copied because strtod needs a terminating null, which a counted field may lack.
  // The limit keeps the copy and its null within buf.
  if (length > 512) return 1;
  char buf[520];
  std::memcpy(buf, text, static_cast<size_t>(length));
  buf[length] = '\0';
  const char* p = buf;
  if (*p == '\0') return 1;
  char* end = nullptr;
  double v = std::strtod(p, &end);
  while (end != nullptr && *end == ' ') ++end;
  // The number must use up the field and be finite: "12abc" stops at the "a", and "1e999"
  // overflows to infinity, so both return 1. On failure *out is left as it was.
  if (end == p || end == nullptr || *end != '\0' || !std::isfinite(v)) return 1;
  *out = v;
  return 0;
}

// Splits "NAME12" into "NAME" (blank padded) and 12; returns the digit count.
int32_t svcNameSplit(int32_t, const char* text, int32_t length, char* prefix, int32_t prefixWidth,
                     int64_t* number) {
  if (text == nullptr || length < 0) return 0;
  // For "NAME12  " the blanks are dropped first, so n is 6. The digit scan then stops at d = 4,
  // the prefix becomes "NAME" padded to its width, the number is 12 and the result 2.
  int32_t n = length;
  while (n > 0 && text[n - 1] == ' ') --n;
  int32_t d = n;
  while (d > 0 && text[d - 1] >= '0' && text[d - 1] <= '9' && n - d < 18) --d;
  if (prefix != nullptr && prefixWidth > 0) {
    std::memset(prefix, ' ', static_cast<size_t>(prefixWidth));
    std::memcpy(prefix, text, static_cast<size_t>(d < prefixWidth ? d : prefixWidth));
  }
  int64_t v = 0;
  for (int32_t i = d; i < n; ++i) v = v * 10 + (text[i] - '0');
  if (number != nullptr) *number = v;
  return n - d;
}

// Names under the VALIDVARNAME rules: a letter or an underscore, then
// letters, digits and underscores; at most 8 characters under V6 (rule 1),
// 32 otherwise; the permissive rules 4 and 5 take any name of 1 to 32
// characters.
int32_t svcNameValidate(const HkNameRequest* r) {
  // The tag is compared as eight raw bytes, so it needs no terminating null. A request without it
  // is a bad argument, which is a different answer from 1, a name that breaks the rules.
  if (r == nullptr || std::memcmp(r->tag, "-ZVARVAL", 8) != 0) return HK_ERR_BAD_ARGUMENT;
  if (r->text == nullptr || r->length < 1) return 1;
  // Trailing blanks pad a name to its field; they are not part of it.
  int32_t length = r->length;
  while (length > 0 && r->text[length - 1] == ' ') --length;
  if (length < 1) return 1;
  // "Sales2024" has 9 characters, so rule 1 turns it down and the 32-character limit lets it
  // through.
  const int32_t limit = r->rule == 1 ? 8 : 32;
  if (length > limit) return 1;
  // The permissive rules leave before the character checks but after the length checks, so a blank
  // or overlong name fails under them as well.
  if (r->rule == 4 || r->rule == 5) return 0;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(r->text[0])) return 1;
  for (int32_t i = 1; i < length; ++i) {
    char c = r->text[i];
    if (!letter(c) && !(c >= '0' && c <= '9')) return 1;
  }
  return 0;
}

int32_t svcSup65(double value, int32_t width, char* out) {
  if (out == nullptr || width < 1) return HK_ERR_BAD_ARGUMENT;
  std::memset(out, ' ', static_cast<size_t>(width));
  // The test is written as a negation so that NaN fails it along with the negatives. The upper
  // bound keeps the conversion below in range. Such values show as a single "." in the last
  // column.
  if (!(value >= 0) || value >= 9.2e18) {
    out[width - 1] = '.';
    return HK_OK;
  }
  auto v = static_cast<uint64_t>(value);
  // Digits are laid down from the right and the fraction is dropped: 42.9 in width 5 gives three
  // blanks and "42". The loop tests v after storing a digit, so 0 still prints as "0".
  for (int32_t i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
    if (v == 0) break;
  }
  return HK_OK;
}

// Rewrites a name in place to the character rules that svcNameValidate checks. It does not shorten
// the name to the length limits. Rules 4 and 5 leave the text untouched.
int32_t svcSup193(int32_t rule, char* name, int32_t length) {
  if (name == nullptr || length < 1) return HK_ERR_BAD_ARGUMENT;
  if (rule == 4 || rule == 5) return HK_OK;
  // Trailing blanks are padding and stay blank; blanks inside the name become underscores.
  int32_t n = length;
  while (n > 0 && name[n - 1] == ' ') --n;
  auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
  for (int32_t i = 0; i < n; ++i) {
    if (!word(name[i])) name[i] = '_';
  }
  if (n > 0 && name[0] >= '0' && name[0] <= '9') {
    // The name moves right by one within its field: "2024 sales" in 12 bytes ends as "_2024_sales"
    // and one blank. A name that fills the field gives up its last character.
    std::memmove(name + 1, name, static_cast<size_t>(length - 1));
    name[0] = '_';
  }
  return HK_OK;
}

// Builds a prefix followed by a number, left-justified and blank padded: "COL" and 7 in width 6
// give "COL7" and two blanks. Kind 3 is the one kind taken. If the text does not fit, out is not
// touched.
int32_t svcFormatValue(int32_t kind, const char* prefix, int32_t prefixLength, int64_t value, char* out,
                       int32_t width) {
  if (kind != 3 || out == nullptr || width < 1 || prefixLength < 0) return HK_ERR_BAD_ARGUMENT;
  std::string text(prefix != nullptr ? prefix : "", static_cast<size_t>(prefix != nullptr ? prefixLength : 0));
  text += std::to_string(value);
  if (static_cast<int32_t>(text.size()) > width) return HK_ERR_TOO_SMALL;
  std::memset(out, ' ', static_cast<size_t>(width));
  std::memcpy(out, text.data(), text.size());
  return HK_OK;
}

// --- pools ----------------------------------------------------------------

int32_t svcPoolCreate(HkPool** out, int64_t, int64_t, uint32_t, void*) {
  if (out == nullptr) return HK_ERR_BAD_ARGUMENT;
  // Cleared before the new pool is made, so that a failure left from an earlier pool is not read
  // through svcMemStatus as one of this pool. The size arguments are not used.
  hkPoolFailClear();
  *out = hkPoolNew("step memory pool");
  return *out != nullptr ? HK_OK : HK_ERR_NO_MEMORY;
}

int32_t svcPoolDestroy(HkPool* pool) {
  if (pool == nullptr) return HK_ERR_BAD_ARGUMENT;
  hkPoolDelete(pool);
  return HK_OK;
}

// The host's memory limit for a request: 2^40 bytes.
int64_t svcMemLimit(int64_t) { return int64_t{1} << 40; }

// A failed pool allocation shows here until the next pool is created.
int64_t svcMemStatus(int32_t) { return hkPoolFailStatus(); }

// --- print lines ----------------------------------------------------------

int32_t svcPrintMode(int32_t, int32_t mode) {
  HkPrintLine& p = hkPrintLine();
  int32_t old = p.mode;
  // Mode 100 is a question, not a mode: the answer is 0 when lines go to the log and 1 when they
  // go to the print output, the same test as in hkPrintLineSink. Nothing is changed or written
  // out.
  if (mode == 100) return p.mode < 0 && p.mode != -2 ? 0 : 1;
  if (!p.text.empty()) hkPrintLineEnd();  // a pending line keeps its destination
  p.mode = mode;
  return old;
}

// Returns the previous value, so a caller can put it back later with a second call.
int32_t svcPrintSet(int32_t, int32_t setting, int32_t value) {
  HkPrintLine& p = hkPrintLine();
  if (setting < 0 || setting >= static_cast<int32_t>(p.numbered.size())) return HK_ERR_BAD_ARGUMENT;
  const int32_t old = p.numbered[static_cast<size_t>(setting)];
  p.numbered[static_cast<size_t>(setting)] = value;
  return old;
}

int32_t svcPrintSetting(int32_t, int32_t setting) {
  const HkPrintLine& p = hkPrintLine();
  if (setting < 0 || setting >= static_cast<int32_t>(p.numbered.size())) return 0;
  return p.numbered[static_cast<size_t>(setting)];
}

// Hands out the live settings, not a copy. What the caller writes there, such as the line size or
// the centring word, takes effect when the next line ends.
int32_t svcPrintLineState(void*, HkPrintSettings** cell) {
  if (cell == nullptr) return HK_ERR_BAD_ARGUMENT;
  *cell = &hkPrintLine().settings;
  return HK_OK;
}

void* svcPrintObject(int32_t) { return records().printObject; }
void* svcSup116(int32_t) { return records().record116; }
void* svcSup117(int32_t) { return records().record117; }
// This service and the next accept the call, do nothing and report success.
int32_t svcSup132(void*, void*) { return HK_OK; }
int32_t svcSup51(const char*, int32_t, void*) { return HK_OK; }
uint32_t svcSup450() { return 32; }  // the longest name the session allows

// A column of 1 or more places the text there, over what is already on the line. With -2 the text
// is appended after one blank if the line has text, and with other values it is appended directly.
int32_t svcPrintPut(int32_t, const char* text, int32_t length, int32_t column) {
  try {
    hkPrintLinePut(text, length, column);
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t svcPrintLineEnd(int32_t) {
  try {
    hkPrintLineEnd();
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
  hkAttnPoll();
  return HK_OK;
}

int32_t svcPrintNum(int32_t, double value, int32_t width, int32_t decimals) {
  char buf[514];
  if (width <= 0 || width > 512) width = 12;
  // The number is written from buf + 1 on, which leaves buf[0] free for the separating blank
  // without moving anything.
  if (hkFormatNumImpl(value, width, decimals, nullptr, buf + 1) != HK_OK) return HK_ERR_BAD_ARGUMENT;
  // A number that fills its field right after a non-blank gets one blank
  // before it, so that numbers printed one after another never run together.
  const std::string& line = hkPrintLine().text;
  // After "N=", the number 12345 in width 5 starts with a digit and would touch the "=", so six
  // characters go out, blank first. In width 8 it brings its own leading blanks and is put as it
  // is.
  bool touching = buf[1] != ' ' && !line.empty() && line.back() != ' ';
  buf[0] = ' ';
  return svcPrintPut(0, touching ? buf : buf + 1, touching ? width + 1 : width, -1);
}

// A row of number fields starts at column 1 with its leading text; a
// pending line is written out first, so that no text is overwritten.
int32_t svcTextDev4(const char* text, int32_t length, int32_t, int32_t) {
  if (text == nullptr || length < 0) return HK_ERR_BAD_ARGUMENT;
  try {
    if (!hkPrintLine().text.empty()) hkPrintLineEnd();
    hkPrintLinePut(text, length, 1);
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// A positive width right-justifies and a negative one left-justifies: 42 gets three blanks before
// it with 5, and after it with -5. Digits are not cut: 12345 in width 3 prints in full.
int32_t svcPrintInt(int32_t, int64_t value, int32_t width, int32_t) {
  std::string digits = std::to_string(value);
  int32_t w = width < 0 ? -width : width;
  if (w > 512) w = 512;
  std::string field = digits;
  if (static_cast<int32_t>(digits.size()) < w) {
    std::string blanks(static_cast<size_t>(w) - digits.size(), ' ');
    field = width < 0 ? digits + blanks : blanks + digits;
  }
  return svcPrintPut(0, field.data(), static_cast<int32_t>(field.size()), -1);
}

int32_t svcPrintNewPage(int32_t) {
  try {
    hkPrintLineNewPage();
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t svcPrintFill(int32_t, const char* text, int32_t length, int32_t width, int32_t column) {
  if (text == nullptr || length < 1 || width < 0) return HK_ERR_BAD_ARGUMENT;
  try {
    std::string fill(static_cast<size_t>(width), ' ');
    // The pattern starts over when it runs out: "ab" in width 5 gives "ababa".
    for (int32_t k = 0; k < width; ++k) fill[static_cast<size_t>(k)] = text[k % length];
    hkPrintLinePut(fill.data(), width, column >= 1 ? column : -1);
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t svcPrintSkip(int32_t lines) {
  try {
    HkPrintLine& p = hkPrintLine();
    // Ending a pending line does not count as one of the skipped lines.
    if (!p.text.empty()) hkPrintLineEnd();
    // With a page size of 60 and 58 lines out, a skip of 5 writes two blank lines: the second
    // fills the page, linesOut returns to 0 and the rest of the skip is dropped.
    for (int32_t k = 0; k < lines; ++k) {
      hkPrintLineEnd();
      if (p.linesOut == 0) break;  // the page is full
    }
    return HK_OK;
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// --- number fields of the matrix printer ----------------------------------

int32_t placeRight(const std::string& t, int32_t width, char* out) {
  const size_t n = std::min(t.size(), static_cast<size_t>(width));
  std::memset(out, ' ', static_cast<size_t>(width) - n);
  std::memcpy(out + width - static_cast<int32_t>(n), t.data(), n);
  return HK_OK;
}

// Chooses the decimals for a column of numbers from its largest value. For 1234.5 in width 8 the
// loop counts 4 integer digits, and 8 - 4 - 2 leaves 2 decimals; the 2 held back make room for the
// point and a sign. In width 3 the 4 digits do not fit and the result is -99.
int32_t svcParseCall299(double largest, int32_t width) {
  double a = std::isfinite(largest) ? std::fabs(largest) : 0.0;
  int32_t digits = 1;
  for (; a >= 10.0 && digits <= width; a /= 10.0) ++digits;
  if (digits > width) return -99;  // the integer digits alone overflow the field: E notation
  return std::max(0, width - digits - 2);
}

int32_t svcSup184(int32_t width, int32_t code, double value, char* out, const void*) {
  if (out == nullptr || width < 1 || width > 512) return HK_ERR_BAD_ARGUMENT;
  try {
    // Code 98 asks for the decimals to be worked out from this value alone. A value that is not
    // finite keeps 98, which matches neither range below and so ends in hkFormatBest.
    if (code == 98 && std::isfinite(value)) code = svcParseCall299(value, width);
    std::string t;
    // Codes 0 to 32 are fixed decimals. Codes -1 to -32 are E notation with that many decimals,
    // and -99, the overflow answer of svcParseCall299, is E notation with 0 passed as the
    // decimals.
    if (code >= 0 && code <= 32) {
      t = hkFormatNumText(value, width, code, HK_FMT_FIXED);
    } else if (code == -99 || (code < 0 && code >= -32)) {
      t = hkFormatNumText(value, width, code == -99 ? 0 : -code, HK_FMT_E);
    } else {
      t = hkFormatBest(value, width);
    }
    return placeRight(t, width, out);
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t svcSup63(int32_t width, int32_t decimals, double value, char* out) {
  if (out == nullptr || width < 1 || width > 512 || decimals < 0 || decimals > 32) return HK_ERR_BAD_ARGUMENT;
  try {
    return placeRight(hkFormatNumText(value, width, decimals, HK_FMT_FIXED), width, out);
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

int32_t svcSup186(int32_t width, int32_t, double value, char* out) {
  if (out == nullptr || width < 1 || width > 512) return HK_ERR_BAD_ARGUMENT;
  try {
    return placeRight(hkFormatBest(value, width), width, out);
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
}

// --- hooks ----------------------------------------------------------------

int32_t svcTermHookSet(HkTermCallback* cb, void* datum) {
  // One callback is held, so a later call replaces the earlier one. The datum is stored beside it
  // and has to be set in the same call to keep the pair matched.
  hkHooks().term = cb;
  hkHooks().termDatum = datum;
  return HK_OK;
}

int32_t svcAttnHookSet(HkAttnCallback* cb) {
  hkHooks().attn = cb;
  return HK_OK;
}

int32_t svcMathHookSet(HkMathCallback* cb) {
  hkHooks().math = cb;
  return HK_OK;
}

}  // namespace

// The bytes are cleared where they are, so a pointer already obtained from svcPrintObject stays
// valid and sees an empty record.
void hkPrintRecordReset() { std::memset(records().printObject, 0, sizeof records().printObject); }

void hkSupervisorInstall() {
  // The template argument of each call below names the function type of its slot, so a service and
  // its type have to be changed together.
  constexpr int S = HK_SUPERVISOR;
  hkSlotSet<HkAbortFn>(S, HK_SLOT_ABORT, &svcAbort);
  hkSlotSet<HkTextToNumFn>(S, HK_SLOT_TEXT_TO_NUM, &svcTextToNum);
  hkSlotSet<HkNameLookupFn>(S, HK_SLOT_NAME_LOOKUP, &hkNameLookupImpl);
  hkSlotSet<HkMemStatusFn>(S, HK_SLOT_MEM_STATUS, &svcMemStatus);
  hkSlotSet<HkPoolCreateFn>(S, HK_SLOT_POOL_CREATE, &svcPoolCreate);
  hkSlotSet<HkPoolDestroyFn>(S, HK_SLOT_POOL_DESTROY, &svcPoolDestroy);
  hkSlotSet<HkMemLimitFn>(S, HK_SLOT_MEM_LIMIT, &svcMemLimit);
  hkSlotSet<HkOptGetStrFn>(S, HK_SLOT_OPT_GET_STR, &svcOptGetStr);
  hkSlotSet<HkSup51Fn>(S, HK_SLOT_SUP51, &svcSup51);
  hkSlotSet<HkOptGetFn>(S, HK_SLOT_OPT_GET, &svcOptGet);
  hkSlotSet<HkMessageFn>(S, HK_SLOT_MESSAGE, &svcMessage);
  hkSlotSet<HkFormatFn>(S, HK_SLOT_LOG_PUTF, &svcLogPutf);
  hkSlotSet<HkFormatFn>(S, HK_SLOT_PRINTF, &svcPrintf);
  hkSlotSet<HkFormatFn>(S, HK_SLOT_LOGF, &svcLogf);
  hkSlotSet<HkRcTextFn>(S, HK_SLOT_RC_TEXT, &svcRcText);
  hkSlotSet<HkPrintModeFn>(S, HK_SLOT_PRINT_MODE, &svcPrintMode);
  hkSlotSet<HkSupRecordFn>(S, HK_SLOT_SUP116, &svcSup116);
  hkSlotSet<HkSupRecordFn>(S, HK_SLOT_SUP117, &svcSup117);
  hkSlotSet<HkPrintLineStateFn>(S, HK_SLOT_PRINT_LINE_STATE, &svcPrintLineState);
  hkSlotSet<HkPrintSetFn>(S, HK_SLOT_PRINT_SET, &svcPrintSet);
  hkSlotSet<HkPrintSettingFn>(S, HK_SLOT_PRINT_SETTING, &svcPrintSetting);
  hkSlotSet<HkPrintObjectFn>(S, HK_SLOT_PRINT_OBJECT, &svcPrintObject);
  hkSlotSet<HkTermHookSetFn>(S, HK_SLOT_TERM_HOOK_SET, &svcTermHookSet);
  hkSlotSet<HkStatusReportFn>(S, HK_SLOT_STATUS_REPORT, &svcStatusReport);
  hkSlotSet<HkSup97Fn>(S, HK_SLOT_SUP97, &svcSup97);
  hkSlotSet<HkSup132Fn>(S, HK_SLOT_SUP132, &svcSup132);
  hkSlotSet<HkModuleLoadFn>(S, HK_SLOT_MODULE_LOAD, &hkModuleLoadImpl);
  hkSlotSet<HkMathHookSetFn>(S, HK_SLOT_MATH_HOOK_SET, &svcMathHookSet);
  hkSlotSet<HkAttnHookSetFn>(S, HK_SLOT_ATTN_HOOK_SET, &svcAttnHookSet);
  hkSlotSet<HkAttnCheckFn>(S, HK_SLOT_ATTN_CHECK, &hkAttnPoll);
  hkSlotSet<HkAttnStateFn>(S, HK_SLOT_ATTN_STATE, &hkAttnStateImpl);
  hkSlotSet<HkOptQueryFn>(S, HK_SLOT_OPT_QUERY, &svcOptQuery);
  hkSlotSet<HkNameSplitFn>(S, HK_SLOT_NAME_SPLIT, &svcNameSplit);
  hkSlotSet<HkNameValidateFn>(S, HK_SLOT_NAME_VALIDATE, &svcNameValidate);
  hkSlotSet<HkFilerefAssignFn>(S, HK_SLOT_FILEREF_ASSIGN, &hkFilerefAssignImpl);
  hkSlotSet<HkFileOpenFn>(S, HK_SLOT_FILE_OPEN, &hkFileOpenImpl);
  hkSlotSet<HkFileCloseFn>(S, HK_SLOT_FILE_CLOSE, &hkFileCloseImpl);
  hkSlotSet<HkOptByIdFn>(S, HK_SLOT_OPT_GET_BY_ID, &svcOptGetById);
  hkSlotSet<HkOptByIdFn>(S, HK_SLOT_OPT_SET_BY_ID, &svcOptSetById);
  hkSlotSet<HkSup450Fn>(S, HK_SLOT_SUP450, &svcSup450);
  hkSlotSet<HkPrintPutFn>(S, HK_SLOT_PRINT_PUT, &svcPrintPut);
  hkSlotSet<HkPrintLineEndFn>(S, HK_SLOT_PRINT_LINE_END, &svcPrintLineEnd);
  hkSlotSet<HkPrintNumFn>(S, HK_SLOT_PRINT_NUM, &svcPrintNum);
  hkSlotSet<HkPrintIntFn>(S, HK_SLOT_PRINT_INT, &svcPrintInt);
  // This service belongs to the text device's table, not the supervisor's, though it writes to the
  // same pending print line.
  hkSlotSet<HkTextDevCall4Fn>(HK_TEXT_DEV, HK_SLOT_TEXT_DEV4, &svcTextDev4);
  hkSlotSet<HkPrintNewPageFn>(S, HK_SLOT_PRINT_NEW_PAGE, &svcPrintNewPage);
  hkSlotSet<HkPrintFillFn>(S, HK_SLOT_PRINT_FILL, &svcPrintFill);
  hkSlotSet<HkPrintSkipFn>(S, HK_SLOT_PRINT_SKIP, &svcPrintSkip);
  hkSlotSet<HkSup184Fn>(S, HK_SLOT_SUP184, &svcSup184);
  hkSlotSet<HkSupWdFn>(S, HK_SLOT_SUP63, &svcSup63);
  hkSlotSet<HkSupWdFn>(S, HK_SLOT_SUP186, &svcSup186);
  // Goes into the parse engine's table; svcSup184 calls the same function directly for code 98.
  hkSlotSet<HkParseCall299Fn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_CALL299, &svcParseCall299);
  hkSlotSet<HkFormatToFn>(S, HK_SLOT_PRINTF_TO, &svcPrintfTo);
  hkSlotSet<HkFormatToFn>(S, HK_SLOT_PRINTF_ALT, &svcPrintfAlt);
  hkSlotSet<HkMessageFn>(S, HK_SLOT_MSG_PRINT, &svcMsgPrint);
  hkSlotSet<HkMessageFn>(S, HK_SLOT_MSG_PUT, &svcMsgPut);
  hkSlotSet<HkOptGetFlagFn>(S, HK_SLOT_OPT_GET_FLAG, &svcOptGetFlag);
  hkSlotSet<HkOptGetNumFn>(S, HK_SLOT_OPT_GET_NUM, &svcOptGetNum);
  hkSlotSet<HkOptSetFn>(S, HK_SLOT_OPT_SET, &svcOptSet);
  hkSlotSet<HkSup65Fn>(S, HK_SLOT_SUP65, &svcSup65);
  hkSlotSet<HkSup193Fn>(S, HK_SLOT_SUP193, &svcSup193);
  hkSlotSet<HkFormatValueFn>(S, HK_SLOT_FORMAT_VALUE, &svcFormatValue);
  hkFormatInstall();
  hkOutputInstall();
}
