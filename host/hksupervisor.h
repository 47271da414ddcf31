// Supervisor services: messages, aborts, status reports, procedure output,
// the log, host options, pools and the step's hooks.
//
// Formatted services take the host's printf dialect: the printf conversions
// plus %n (new line), %Nb/%b (blank-padded name of width N / of the length
// argument before it), %*v (library.member pair), %*t and %Nt (tab to a
// column) and a leading %1z/%2z/%3z line kind (error/warning/note).
// Arguments travel as a typed HkArg array, never as C varargs.
#pragma once

#include <cstdint>

#include "host/hkarg.h"
#include "host/hkcall.h"

enum HkSupervisorSlot : int {
  HK_SLOT_ABORT = 4,
  HK_SLOT_TEXT_TO_NUM = 6,
  HK_SLOT_FORMAT_NUM = 8,
  HK_SLOT_NAME_LOOKUP = 27,
  HK_SLOT_MEM_STATUS = 30,
  HK_SLOT_POOL_CREATE = 32,
  HK_SLOT_POOL_DESTROY = 35,
  HK_SLOT_MEM_LIMIT = 36,
  HK_SLOT_OPT_GET_STR = 41,
  HK_SLOT_SUP51 = 51,
  HK_SLOT_OPT_GET = 56,
  HK_SLOT_MESSAGE = 70,
  HK_SLOT_LOG_PUTF = 75,
  HK_SLOT_PRINTF = 77,
  HK_SLOT_LOGF = 89,
  HK_SLOT_SUP97 = 97,
  HK_SLOT_RC_TEXT = 104,
  HK_SLOT_PRINT_MODE = 108,
  HK_SLOT_SUP116 = 116,
  HK_SLOT_SUP117 = 117,
  HK_SLOT_PRINT_LINE_STATE = 118,
  HK_SLOT_PRINT_OBJECT = 119,
  HK_SLOT_TERM_HOOK_SET = 120,
  HK_SLOT_STATUS_REPORT = 130,
  HK_SLOT_SUP132 = 132,
  HK_SLOT_MODULE_LOAD = 146,
  HK_SLOT_MATH_HOOK_SET = 158,
  HK_SLOT_ATTN_HOOK_SET = 174,
  HK_SLOT_NAME_SPLIT = 192,
  HK_SLOT_OPT_GET_BY_ID = 336,
  HK_SLOT_OPT_SET_BY_ID = 337,
  HK_SLOT_NAME_VALIDATE = 440,
  HK_SLOT_SUP450 = 450,
  // Slots of our own numbering.
  HK_SLOT_PRINT_PUT = 600,
  HK_SLOT_PRINT_LINE_END = 601,
  HK_SLOT_PRINT_NUM = 602,
  HK_SLOT_PRINT_INT = 603,
  HK_SLOT_PRINT_NEW_PAGE = 604,
  HK_SLOT_PRINTF_TO = 605,
  HK_SLOT_PRINTF_ALT = 606,
  HK_SLOT_MSG_PRINT = 607,
  HK_SLOT_MSG_PUT = 608,
  HK_SLOT_OPT_GET_FLAG = 609,
  HK_SLOT_OPT_GET_NUM = 610,
  HK_SLOT_OPT_SET = 611,
  HK_SLOT_ATTN_CHECK = 612,
  HK_SLOT_ATTN_STATE = 630,
  HK_SLOT_SUP65 = 65,
  HK_SLOT_SUP193 = 193,
  HK_SLOT_FORMAT_VALUE = 613,
  HK_SLOT_PRINT_SET = 614,
  HK_SLOT_PRINT_SETTING = 615,
  HK_SLOT_OPT_QUERY = 650,
};

// Host status codes the platform returns (negative: failed).
enum HkStatus : int32_t {
  HK_OK = 0,
  HK_ERR_NOT_AVAILABLE = -101,  // the service is not provided by this host
  HK_ERR_NOT_FOUND = -102,      // no such name, module, option or value
  HK_ERR_NO_MEMORY = -103,
  HK_ERR_BAD_ARGUMENT = -104,
  HK_ERR_MODULE_LOAD = -105,    // a module file exists but cannot be loaded
  HK_ERR_TOO_SMALL = -106,      // an output buffer is too small
  HK_ERR_NO_FILE = -107,        // the physical file does not exist
  HK_ERR_FILE_ACCESS = -108,    // the file exists but cannot be opened
  HK_ERR_IS_DIRECTORY = -109,   // the path names a directory
  HK_ERR_NO_FILEREF = -110,     // the fileref is not assigned
  HK_ERR_BAD_FILEREF = -111,    // not a valid fileref name
  HK_ERR_FILE_IO = -112,        // reading or writing the file failed
  HK_ERR_BAD_ENCODING = -113,   // an unknown encoding name
  HK_ERR_BAD_TEXT = -114,       // text that is not valid in its encoding
  HK_ERR_RECORD_LONG = -115,    // a text record longer than the host reads
  HK_ERR_INTERRUPTED = -140,    // stopped by BREAK or an end signal; nothing was changed
  HKRC_NOMEM = static_cast<int32_t>(0x803FC002u),  // a heap refused a block
};

// End codes of a step (hkAbort's first argument).
enum HkEndCode : int32_t {
  HK_END_NORMAL = 0,
  HK_END_ERROR = 4,
  HK_END_ERROR_PENDING = 1012,
  HK_END_NO_MEMORY = 1016,
  HK_END_WORK_IO = 1020,
  HK_END_INTERNAL = 9999,
};
constexpr uint32_t HK_ATTN_STOP = 0x8000301Fu;  // attention handler: stop the step

using HkMessageFn = int32_t(int32_t group, int32_t number, const HkArg* args, int32_t nargs);
using HkFormatFn = int32_t(const char* format, const HkArg* args, int32_t nargs);
using HkFormatToFn = int32_t(void* handle, const char* format, const HkArg* args, int32_t nargs);
using HkAbortFn = int32_t(int32_t code, int32_t zero);
using HkStatusReportFn = int32_t(int32_t zero, int32_t rc);
using HkOptGetStrFn = const char*(const char* name, int32_t* length);
using HkOptGetFn = int32_t(const char* name, int32_t nameLength, int32_t a, int32_t b,
                           int32_t capacity, char* out, int32_t* outLength, int32_t c, void* task);
using HkOptGetFlagFn = int32_t(const char* name, int32_t* status);
using HkOptGetNumFn = int64_t(const char* name, int32_t* status);
using HkOptSetFn = int32_t(const char* name, const char* value);
using HkOptByIdFn = int32_t(int32_t id, uint32_t flags, int64_t* value);
using HkTextToNumFn = int32_t(const char* text, int32_t length, int32_t a, int32_t b, double* out);
using HkFormatNumFn = int32_t(double value, int32_t width, int32_t decimals, const void* format,
                              char* out);
using HkPoolCreateFn = int32_t(HkPool** out, int64_t initial, int64_t increment, uint32_t flags,
                               void* task);
using HkPoolDestroyFn = int32_t(HkPool* pool);
using HkMemLimitFn = int64_t(int64_t size);
using HkMemStatusFn = int64_t(int32_t what);
using HkRcTextFn = int32_t(int32_t zero, char* out, int32_t rc, int32_t capacity, int32_t a,
                           int32_t b);
using HkPrintModeFn = int32_t(int32_t handle, int32_t mode);
using HkSupRecordFn = void*(int32_t zero);
using HkSup132Fn = int32_t(void* task, void* procRecord);
using HkSup51Fn = int32_t(const char* value, int32_t length, void* task);
using HkSup450Fn = uint32_t();
using HkPrintLineStateFn = int32_t(void* task, HkPrintSettings** cell);
using HkPrintObjectFn = void*(int32_t handle);
using HkPrintPutFn = int32_t(int32_t handle, const char* text, int32_t length, int32_t column);
using HkPrintLineEndFn = int32_t(int32_t handle);
using HkPrintNumFn = int32_t(int32_t handle, double value, int32_t width, int32_t decimals);
using HkPrintIntFn = int32_t(int32_t handle, int64_t value, int32_t width, int32_t column);
using HkPrintNewPageFn = int32_t(int32_t handle);
using HkNameSplitFn = int32_t(int32_t mode, const char* text, int32_t length, char* prefix,
                              int32_t prefixWidth, int64_t* number);

// The request of a name check: tagged "-ZVARVAL", the rule and the name.
struct HkNameRequest {
  char tag[8];
  int32_t rule;
  int32_t length;
  const char* text;
};
using HkNameValidateFn = int32_t(const HkNameRequest* request);

// Hooks of the step.
using HkTermCallback = void();
using HkAttnCallback = uint32_t();
using HkMathCallback = int32_t(void* record);
using HkTermHookSetFn = int32_t(HkTermCallback* cb, void* datum);
using HkAttnHookSetFn = int32_t(HkAttnCallback* cb);
using HkAttnCheckFn = void();
using HkAttnStateFn = int32_t();
using HkMathHookSetFn = int32_t(HkMathCallback* cb);

// Issues message (group, number) with its substitution arguments.
template <typename... A>
inline int32_t hkMessage(int32_t group, int32_t number, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkMessageFn>(HK_SUPERVISOR, HK_SLOT_MESSAGE, group, number,
                             static_cast<const HkArg*>(pack.v), pack.count);
}

// Writes the text of message (group, number) as a line of procedure output.
template <typename... A>
inline int32_t hkMsgPrint(int32_t group, int32_t number, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkMessageFn>(HK_SUPERVISOR, HK_SLOT_MSG_PRINT, group, number,
                             static_cast<const HkArg*>(pack.v), pack.count);
}

// Appends the text of message (group, number) to the current print line.
template <typename... A>
inline int32_t hkMsgPut(int32_t group, int32_t number, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkMessageFn>(HK_SUPERVISOR, HK_SLOT_MSG_PUT, group, number,
                             static_cast<const HkArg*>(pack.v), pack.count);
}

// Writes a line of procedure output.
template <typename... A>
inline int32_t hkPrintf(const char* format, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkFormatFn>(HK_SUPERVISOR, HK_SLOT_PRINTF, format,
                            static_cast<const HkArg*>(pack.v), pack.count);
}

// Writes a line of procedure output on a print handle (a task handle).
template <typename... A>
inline int32_t hkPrintfTo(void* handle, const char* format, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkFormatToFn>(HK_SUPERVISOR, HK_SLOT_PRINTF_TO, handle, format,
                              static_cast<const HkArg*>(pack.v), pack.count);
}

// Writes a line to the log for a print handle.
template <typename... A>
inline int32_t hkPrintfAlt(void* handle, const char* format, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkFormatToFn>(HK_SUPERVISOR, HK_SLOT_PRINTF_ALT, handle, format,
                              static_cast<const HkArg*>(pack.v), pack.count);
}

// Writes a log line.
template <typename... A>
inline int32_t hkLogf(const char* format, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkFormatFn>(HK_SUPERVISOR, HK_SLOT_LOGF, format,
                            static_cast<const HkArg*>(pack.v), pack.count);
}

// Appends formatted text to the current line (the line that hkPrintPut
// fills and hkPrintLineEnd writes out).
template <typename... A>
inline int32_t hkLogPutf(const char* format, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkCall<HkFormatFn>(HK_SUPERVISOR, HK_SLOT_LOG_PUTF, format,
                            static_cast<const HkArg*>(pack.v), pack.count);
}

// Ends the step abnormally; never returns (the host unwinds to its step runner).
[[noreturn]] inline void hkAbort(int32_t code, int32_t zero) {
  hkCall<HkAbortFn>(HK_SUPERVISOR, HK_SLOT_ABORT, code, zero);
  __builtin_unreachable();
}

// Reports a failed host call (negative rc) as a message.
// Writes one log line; a leading %1z, %2z or %3z gives its kind.
using HkSup97Fn = int32_t(void* handle, const char* line, int64_t length);
inline int32_t hkSupCall97(void* handle, const char* line, int64_t length) {
  return hkCall<HkSup97Fn>(HK_SUPERVISOR, HK_SLOT_SUP97, handle, line, length);
}

inline int32_t hkStatusReport(int32_t zero, int32_t rc) {
  return hkCall<HkStatusReportFn>(HK_SUPERVISOR, HK_SLOT_STATUS_REPORT, zero, rc);
}

// The text of a host return code into out (at most capacity bytes, no NUL);
// returns the text's length.
inline int32_t hkRcText(int32_t zero, char* out, int32_t rc, int32_t capacity, int32_t a,
                        int32_t b) {
  return hkCall<HkRcTextFn>(HK_SUPERVISOR, HK_SLOT_RC_TEXT, zero, out, rc, capacity, a, b);
}

// The text of a host option, or null; *length receives its length.
inline const char* hkOptGetStr(const char* name, int32_t* length) {
  return hkCall<HkOptGetStrFn>(HK_SUPERVISOR, HK_SLOT_OPT_GET_STR, name, length);
}

// Copies the text of an option into out (capacity bytes, no NUL); 0 or negative.
inline int32_t hkOptGet(const char* name, int32_t nameLength, int32_t a, int32_t b,
                        int32_t capacity, char* out, int32_t* outLength, int32_t c, void* task) {
  return hkCall<HkOptGetFn>(HK_SUPERVISOR, HK_SLOT_OPT_GET, name, nameLength, a, b, capacity,
                            out, outLength, c, task);
}

// A yes/no option: its value; *status is nonzero when it cannot be read.
inline int32_t hkOptGetFlag(const char* name, int32_t* status) {
  return hkCall<HkOptGetFlagFn>(HK_SUPERVISOR, HK_SLOT_OPT_GET_FLAG, name, status);
}

// A numeric option: its value; *status is nonzero when it cannot be read.
inline int64_t hkOptGetNum(const char* name, int32_t* status) {
  return hkCall<HkOptGetNumFn>(HK_SUPERVISOR, HK_SLOT_OPT_GET_NUM, name, status);
}

// Sets a host option from its text; 0 or negative.
inline int32_t hkOptSet(const char* name, const char* value) {
  return hkCall<HkOptSetFn>(HK_SUPERVISOR, HK_SLOT_OPT_SET, name, value);
}

// Numbered host settings.
inline int32_t hkOptGetById(int32_t id, uint32_t flags, int64_t* value) {
  return hkCall<HkOptByIdFn>(HK_SUPERVISOR, HK_SLOT_OPT_GET_BY_ID, id, flags, value);
}
inline int32_t hkOptSetById(int32_t id, uint32_t flags, int64_t* value) {
  return hkCall<HkOptByIdFn>(HK_SUPERVISOR, HK_SLOT_OPT_SET_BY_ID, id, flags, value);
}

// Numbered settings of the R session: 4558 is nonzero when an R program is
// configured; 4235 is a flag handed to the R interface.
constexpr int32_t HK_OPT_R_ALLOWED = 4558;
constexpr int32_t HK_OPT_R_FLAG = 4235;

// A host setting by name: "WORK" gives the WORK library's directory as
// session-encoded text (valid until the next query), "XCMD" gives in `flag`
// whether operating-system commands are allowed. 0, or negative.
struct HkOptRecord {
  uint32_t flag;
  uint32_t pad;
  const char* text;
  int64_t length;
};
using HkOptQueryFn = int32_t(const char* name, int32_t nameLength, int32_t a, int32_t b, int32_t kind,
                             HkOptRecord* out, int32_t c);
inline int32_t hkOptQuery(const char* name, int32_t nameLength, int32_t a, int32_t b, int32_t kind,
                          HkOptRecord* out, int32_t c) {
  return hkCall<HkOptQueryFn>(HK_SUPERVISOR, HK_SLOT_OPT_QUERY, name, nameLength, a, b, kind, out, c);
}

// Converts text to a number: 0, or nonzero when the text is not a number.
inline int32_t hkSupCall6(const char* text, int32_t length, int32_t a, int32_t b, double* out) {
  return hkCall<HkTextToNumFn>(HK_SUPERVISOR, HK_SLOT_TEXT_TO_NUM, text, length, a, b, out);
}

// Renders a number into exactly `width` characters at out (right-justified;
// decimals 99 leaves the choice to the host; missing values as '.', '.A'...).
inline int32_t hkFormatApplyNum(double value, int32_t width, int32_t decimals, const void* format,
                                char* out) {
  return hkCall<HkFormatNumFn>(HK_SUPERVISOR, HK_SLOT_FORMAT_NUM, value, width, decimals, format,
                               out);
}

// Splits a name into a blank-padded prefix and the value of its trailing
// digits; returns the number of those digits.
inline int32_t hkSupCall192(int32_t mode, const char* text, int32_t length, char* prefix,
                            int32_t prefixWidth, int64_t* number) {
  return hkCall<HkNameSplitFn>(HK_SUPERVISOR, HK_SLOT_NAME_SPLIT, mode, text, length, prefix,
                               prefixWidth, number);
}

// Checks a name against a name rule (the VALIDVARNAME rule numbers of the
// core state): 0 when the name is valid under it, nonzero otherwise.
inline int32_t hkNameValidate(int32_t rule, const char* text, int32_t length) {
  HkNameRequest request{{'-', 'Z', 'V', 'A', 'R', 'V', 'A', 'L'}, rule, length, text};
  return hkCall<HkNameValidateFn>(HK_SUPERVISOR, HK_SLOT_NAME_VALIDATE, &request);
}

// Pools.
inline int32_t hkPoolCreate(HkPool** out, int64_t initial, int64_t increment, uint32_t flags,
                            void* task) {
  return hkCall<HkPoolCreateFn>(HK_SUPERVISOR, HK_SLOT_POOL_CREATE, out, initial, increment, flags,
                                task);
}
inline int32_t hkPoolDestroy(HkPool* pool) {
  return hkCall<HkPoolDestroyFn>(HK_SUPERVISOR, HK_SLOT_POOL_DESTROY, pool);
}
// The host's memory limit for a request of `size` bytes.
inline int64_t hkPrintWidth(int64_t size) {
  return hkCall<HkMemLimitFn>(HK_SUPERVISOR, HK_SLOT_MEM_LIMIT, size);
}
inline int64_t hkMemStatus(int32_t what) {
  return hkCall<HkMemStatusFn>(HK_SUPERVISOR, HK_SLOT_MEM_STATUS, what);
}
// Reports memory that could not be had: the bytes asked for, or a failed
// allocation's host status plus 20000.
inline void hkMemFailReport(int64_t what) { hkMessage(179, 630, static_cast<long long>(what)); }

// Print-line services. Handle 0 is the task's print handle.
inline int32_t hkPrintMode(int32_t handle, int32_t mode) {
  return hkCall<HkPrintModeFn>(HK_SUPERVISOR, HK_SLOT_PRINT_MODE, handle, mode);
}
inline int32_t hkPrintLineState(void* task, HkPrintSettings** cell) {
  return hkCall<HkPrintLineStateFn>(HK_SUPERVISOR, HK_SLOT_PRINT_LINE_STATE, task, cell);
}
inline void* hkPrintObject(int32_t handle) {
  return hkCall<HkPrintObjectFn>(HK_SUPERVISOR, HK_SLOT_PRINT_OBJECT, handle);
}
// Places text at an absolute column (from 1) of the current line; column
// -1 appends, -2 appends after one blank when the line is not empty.
inline int32_t hkPrintPut(int32_t handle, const char* text, int32_t length, int32_t column) {
  return hkCall<HkPrintPutFn>(HK_SUPERVISOR, HK_SLOT_PRINT_PUT, handle, text, length, column);
}
// Writes the current line out (also when it is empty) and starts a new one.
inline int32_t hkPrintLineEnd(int32_t handle) {
  return hkCall<HkPrintLineEndFn>(HK_SUPERVISOR, HK_SLOT_PRINT_LINE_END, handle);
}
// Appends a number in a field of `width` characters.
inline int32_t hkPrintNum(int32_t handle, double value, int32_t width, int32_t decimals) {
  return hkCall<HkPrintNumFn>(HK_SUPERVISOR, HK_SLOT_PRINT_NUM, handle, value, width, decimals);
}
// Appends an integer; a negative width left-justifies it in -width characters.
inline int32_t hkPrintInt(int32_t handle, int64_t value, int32_t width, int32_t column) {
  return hkCall<HkPrintIntFn>(HK_SUPERVISOR, HK_SLOT_PRINT_INT, handle, value, width, column);
}
// Sets a numbered setting (0 to 63) of a print handle; returns its former
// value, or a negative status for a setting out of range.
using HkPrintSetFn = int32_t(int32_t handle, int32_t setting, int32_t value);
inline int32_t hkPrintSet(int32_t handle, int32_t setting, int32_t value) {
  return hkCall<HkPrintSetFn>(HK_SUPERVISOR, HK_SLOT_PRINT_SET, handle, setting, value);
}
// Reads a numbered setting of a print handle (0 when out of range).
using HkPrintSettingFn = int32_t(int32_t handle, int32_t setting);
inline int32_t hkPrintSetting(int32_t handle, int32_t setting) {
  return hkCall<HkPrintSettingFn>(HK_SUPERVISOR, HK_SLOT_PRINT_SETTING, handle, setting);
}
inline int32_t hkPrintNewPage(int32_t handle) {
  return hkCall<HkPrintNewPageFn>(HK_SUPERVISOR, HK_SLOT_PRINT_NEW_PAGE, handle);
}

// Host calls whose effect is the host's own; the step relies only on their order.
inline void* hkSupCall116(int32_t zero) {
  return hkCall<HkSupRecordFn>(HK_SUPERVISOR, HK_SLOT_SUP116, zero);
}
inline void* hkSupCall117(int32_t zero) {
  return hkCall<HkSupRecordFn>(HK_SUPERVISOR, HK_SLOT_SUP117, zero);
}
inline int32_t hkSupCall132(void* task, void* procRecord) {
  return hkCall<HkSup132Fn>(HK_SUPERVISOR, HK_SLOT_SUP132, task, procRecord);
}
inline int32_t hkSupCall51(const char* value, int32_t length, void* task) {
  return hkCall<HkSup51Fn>(HK_SUPERVISOR, HK_SLOT_SUP51, value, length, task);
}
inline uint32_t hkSupCall450() { return hkCall<HkSup450Fn>(HK_SUPERVISOR, HK_SLOT_SUP450); }

// Hooks: the termination callback runs once after the step's end; the
// attention handler runs at a safe point after BREAK; the math-error
// handler receives raised floating-point exceptions.
inline int32_t hkTermHookSet(HkTermCallback* cb, void* datum) {
  return hkCall<HkTermHookSetFn>(HK_SUPERVISOR, HK_SLOT_TERM_HOOK_SET, cb, datum);
}
inline int32_t hkAttnHookSet(HkAttnCallback* cb) {
  return hkCall<HkAttnHookSetFn>(HK_SUPERVISOR, HK_SLOT_ATTN_HOOK_SET, cb);
}
// A safe point: runs the attention handler when a BREAK has arrived since
// the last one. It does not return when the handler stops the step.
inline void hkAttnCheck() { hkCall<HkAttnCheckFn>(HK_SUPERVISOR, HK_SLOT_ATTN_CHECK); }
// The safe point of a long call, which must stop by returning: runs the
// attention handler when a BREAK has arrived and says what the call is to
// do. It never throws: after HK_ATTN_END the step ends at the next
// hkAttnCheck, which the call reaches once it has returned.
enum HkAttnState : int32_t {
  HK_ATTN_GO = 0,      // go on
  HK_ATTN_CANCEL = 1,  // BREAK answered with cancel: the running statement stops
  HK_ATTN_END = 2,     // the step ends (BREAK answered with halt, SIGTERM or SIGHUP)
};
inline int32_t hkAttnState() { return hkCall<HkAttnStateFn>(HK_SUPERVISOR, HK_SLOT_ATTN_STATE); }
inline int32_t hkMathHookSet(HkMathCallback* cb) {
  return hkCall<HkMathHookSetFn>(HK_SUPERVISOR, HK_SLOT_MATH_HOOK_SET, cb);
}

// An observation number as text of `width` characters, right-justified
// (a number too wide for the field shows its last digits).
using HkSup65Fn = int32_t(double value, int32_t width, char* out);
inline int32_t hkSupCall65(double value, int32_t width, char* out) {
  return hkCall<HkSup65Fn>(HK_SUPERVISOR, HK_SLOT_SUP65, value, width, out);
}

// Makes a blank-padded name field valid under a VALIDVARNAME rule: under
// the rules that take any name it is left alone; otherwise every character
// that is not a letter, a digit or '_' becomes '_', and a first digit gets
// '_' in front (the field's last character falls off).
using HkSup193Fn = int32_t(int32_t rule, char* name, int32_t length);
inline int32_t hkSupCall193(int32_t rule, char* name, int32_t length) {
  return hkCall<HkSup193Fn>(HK_SUPERVISOR, HK_SLOT_SUP193, rule, name, length);
}

// Formats a value into a blank-padded field. Kind 3: a prefix followed by
// the decimal digits of the value ("COL" and 4 give "COL4").
using HkFormatValueFn = int32_t(int32_t kind, const char* prefix, int32_t prefixLength, int64_t value, char* out,
                                int32_t width);
inline int32_t hkFormatValue(int32_t kind, const char* prefix, int32_t prefixLength, int64_t value, char* out,
                             int32_t width) {
  return hkCall<HkFormatValueFn>(HK_SUPERVISOR, HK_SLOT_FORMAT_VALUE, kind, prefix, prefixLength, value, out, width);
}
