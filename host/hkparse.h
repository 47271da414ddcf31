// Parse engine services (component 40): parsers over the grammar tables,
// parse sessions with their input stream, the token services semantic
// actions call, submitted text and the SUBMIT services.
#pragma once

#include <cstdint>

#include "host/hkcall.h"
#include "protocol/grammar.h"

// A parse session: the input stream a step reads its statements from.
struct HkParseSession;

// The head of a parser; the rest belongs to the engine.
struct HkParser {
  void* sessionWord;  // the parser's own option record, for hkParseOptSet and hkParseAttach
  uint8_t error;      // 1 after a syntax error in the statement unit parsed last,
                      // HK_PARSE_CANCELLED after the user cancelled it at the prompt
  uint8_t spare[7];
};

// HkParser::error when the statement being typed was cancelled (Ctrl-C at
// the continuation prompt): it is dropped with all input held for it.
constexpr uint8_t HK_PARSE_CANCELLED = 2;

enum HkParseSlot : int {
  HK_SLOT_PARSE_TOK_TEST = 8,
  HK_SLOT_PARSE_CALL13 = 13,
  HK_SLOT_PARSE_SUBMIT = 20,
  HK_SLOT_PARSE_STREAM_END = 21,
  HK_SLOT_PARSE_TOKEN = 35,
  HK_SLOT_PARSE_OPT_SET = 38,
  HK_SLOT_PARSE_CALL103 = 103,
  HK_SLOT_PARSE_FORMAT = 244,
  HK_SLOT_PARSE_HOST_CALLBACK = 121,
  HK_SLOT_PARSE_SUBMIT_END = 125,
  HK_SLOT_PARSE_RUN = 126,
  HK_SLOT_PARSE_SESSION_NEW = 137,
  HK_SLOT_PARSE_CALL159 = 159,
  HK_SLOT_PARSE_CALL170 = 170,
  HK_SLOT_PARSE_ATTACH = 171,
  HK_SLOT_PARSE_CALL181 = 181,
  HK_SLOT_PARSE_RESET = 185,
  HK_SLOT_PARSE_NEXT = 189,
  HK_SLOT_PARSE_CALL193 = 193,
  HK_SLOT_PARSER_CREATE = 246,
  HK_SLOT_PARSER_STMT_END = 247,
  HK_SLOT_PARSER_FREE = 248,
  HK_SLOT_SUBMIT_CALL271 = 271,
  HK_SLOT_SUBMIT_CALL272 = 272,
  HK_SLOT_SUBMIT_CALL273 = 273,
  HK_SLOT_PARSE_TASK_CHECK = 276,
  HK_SLOT_SUBMIT_CALL283 = 283,
  HK_SLOT_SUBMIT_CALL284 = 284,
  HK_SLOT_SUBMIT_CALL288 = 288,
  HK_SLOT_SUBMIT_CALL323 = 323,
  HK_SLOT_PARSE_CALL324 = 324,
  HK_SLOT_SUBMIT_CALL326 = 326,
  HK_SLOT_SUBMIT_CALL327 = 327,
  // Services whose slots are this host's own.
  HK_SLOT_PARSE_NAME_TOK = 900,
  HK_SLOT_PARSE_CALLBACK = 901,
};

// Options of hkParseNameTok.
enum : int32_t {
  HK_NAMETOK_KEYWORD = 1,  // name form (the statement keyword)
  HK_NAMETOK_AS_WRITTEN = 2,
  HK_NAMETOK_NAME = 102,   // name form
};

using HkParseHostCallbackFn = int32_t(HkParser* parser, int32_t unitType);
using HkParserCreateFn = HkParser*(const ParseTableDesc* tables, HkParseHostCallbackFn* hostCallback,
                                   SemActionFn* action, void* context);
using HkParserFn = int32_t(HkParser* parser);
using HkParseSessionNewFn = HkParseSession*();
using HkParseNextFn = int32_t(HkParseSession* session, HkParser* parser);
using HkParseSessionFn = int32_t(HkParseSession* session);
using HkParseTextFn = int32_t(HkParseSession* session, const char* text, int64_t length);
using HkParseOptSetFn = int32_t(void* target, int32_t option, int32_t on);
using HkParseTokenFn = const ParseToken*(HkParseSession* session, int32_t zero, HkParser* parser, int32_t zero2);
using HkParseTokTestFn = int32_t(const ParseToken* token, double* value);
using HkParseCall13Fn = int32_t(const ParseToken* token, char* buffer);
using HkParseNameTokFn = int32_t(const ParseToken* token, char* field, int32_t width, int32_t option);
using HkParseCall193Fn = int32_t(HkParseSession* session, ParseLabel* label);
using HkParseCall324Fn = int32_t(char** text, int64_t* length);
using HkParseSession2Fn = int32_t(HkParseSession* session, int32_t a, int32_t b);
using HkParseSession1Fn = int32_t(HkParseSession* session, int32_t a);
using HkParseCall159Fn = int32_t(int32_t a);
using HkParseAttachFn = int32_t(void* sessionWord, HkParser* parser);
using HkParseTaskCheckFn = int32_t(TaskContext* task);
using HkSubmitTaskFn = int32_t(TaskContext* task);
using HkSubmitTaskIntFn = int32_t(TaskContext* task, int32_t a);
using HkSubmitTask3Fn = int32_t(TaskContext* task, int32_t a, int32_t b, int32_t c);
using HkSubmitTextFn = int32_t(TaskContext* task, const char* text, int64_t length, void** context);
using HkSubmitContextFn = int32_t(TaskContext* task, void* context);
using HkSubmitStatusFn = int32_t(TaskContext* task, int32_t* status);

// The host's own parse callback, which the core hands to hkParserCreate.
inline HkParseHostCallbackFn* hkParseHostCallback() {
  return hkEntry<HkParseHostCallbackFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_HOST_CALLBACK);
}

// Creates a parser over the tables that calls `action` (with `context`)
// for each semantic entry; null when the tables are unusable.
inline HkParser* hkParserCreate(const ParseTableDesc* tables, HkParseHostCallbackFn* hostCallback,
                                SemActionFn* action, void* context) {
  return hkCall<HkParserCreateFn>(HK_PARSE_ENGINE, HK_SLOT_PARSER_CREATE, tables, hostCallback, action, context);
}
inline int32_t hkParserStmtEnd(HkParser* parser) {
  return hkCall<HkParserFn>(HK_PARSE_ENGINE, HK_SLOT_PARSER_STMT_END, parser);
}
inline int32_t hkParserFree(HkParser* parser) {
  return hkCall<HkParserFn>(HK_PARSE_ENGINE, HK_SLOT_PARSER_FREE, parser);
}

// A session over the step's input (its files, standard input or the prompt).
inline HkParseSession* hkParseSessionNew() {
  return hkCall<HkParseSessionNewFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_SESSION_NEW);
}

// Parses one statement unit, calling the semantic actions; 0 at the end of
// input, else 1 (2 when the unit had a syntax error; the parser's error
// byte is set then).
inline int32_t hkParseNext(HkParseSession* session, HkParser* parser) {
  return hkCall<HkParseNextFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_NEXT, session, parser);
}

// Switches engine option `option` (0 to 127) of a session or of a parser's session word.
inline int32_t hkParseOptSet(void* target, int32_t option, int32_t on) {
  return hkCall<HkParseOptSetFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_OPT_SET, target, option, on);
}

// The next token of the procedure statement; ";" at its end and after.
inline const ParseToken* hkParseToken(HkParseSession* session, int32_t zero, HkParser* parser, int32_t zero2) {
  return hkCall<HkParseTokenFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_TOKEN, session, zero, parser, zero2);
}

// The value of a numeric token; nonzero when the token is not numeric.
inline int32_t hkParseTokTest(const ParseToken* token, double* value) {
  return hkCall<HkParseTokTestFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_TOK_TEST, token, value);
}

// The unquoted text of a string token (a name literal without its quotes
// and N; any other token as written) into `buffer`, which holds at least
// token->length bytes; its length, negative without a token. No NUL is added.
inline int32_t hkParseCall13(const ParseToken* token, char* buffer) {
  return hkCall<HkParseCall13Fn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_CALL13, token, buffer);
}

// Fills `field` with the token text blank-padded (or cut) to `width`; the
// full length of the text, negative without a token.
inline int32_t hkParseNameTok(const ParseToken* token, char* field, int32_t width, int32_t option) {
  return hkCall<HkParseNameTokFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_NAME_TOK, token, field, width, option);
}

// The next raw token after the current one (for the data set option text):
// its text, length and preceding blanks. At ";" or the end of input it
// returns ";" and leaves that end for the parse to read.
inline const ParseToken* hkParseCallback(HkParseSession* session, int32_t zero, HkParser* parser, int32_t zero2) {
  return hkCall<HkParseTokenFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_CALLBACK, session, zero, parser, zero2);
}

// The label record of the statement being parsed.
inline int32_t hkParseCall193(HkParseSession* session, ParseLabel* label) {
  return hkCall<HkParseCall193Fn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_CALL193, session, label);
}

// The body of the SUBMIT statement being parsed: the lines after it up to
// ENDSUBMIT, joined by CR LF. The text belongs to the session. Nonzero when
// the block is not closed.
inline int32_t hkParseCall324(char** text, int64_t* length) {
  return hkCall<HkParseCall324Fn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_CALL324, text, length);
}

// Text in front of the pending input, or at its end; each piece ends on a token boundary.
inline int32_t hkParseSubmit(HkParseSession* session, const char* text, int64_t length) {
  return hkCall<HkParseTextFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_SUBMIT, session, text, length);
}
inline int32_t hkParseSubmitEnd(HkParseSession* session, const char* text, int64_t length) {
  return hkCall<HkParseTextFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_SUBMIT_END, session, text, length);
}
// Drops the pushed and queued text still pending.
inline int32_t hkParseStreamEnd(HkParseSession* session) {
  return hkCall<HkParseSessionFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_STREAM_END, session);
}
inline int32_t hkParseReset(HkParseSession* session) {
  return hkCall<HkParseSessionFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_RESET, session);
}
inline int32_t hkParseRun(HkParseSession* session) {
  return hkCall<HkParseSessionFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_RUN, session);
}

// Statements run unless this is nonzero.
inline int32_t hkParseTaskCheck(TaskContext* task) {
  return hkCall<HkParseTaskCheckFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_TASK_CHECK, task);
}

// Services the core calls in a fixed order around statements; the engine
// records them and answers 0.
inline int32_t hkParseCall103(HkParseSession* session, int32_t a, int32_t b) {
  return hkCall<HkParseSession2Fn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_CALL103, session, a, b);
}
inline int32_t hkParseCall181(HkParseSession* session, int32_t a, int32_t b) {
  return hkCall<HkParseSession2Fn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_CALL181, session, a, b);
}
inline int32_t hkParseCall170(HkParseSession* session, int32_t a) {
  return hkCall<HkParseSession1Fn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_CALL170, session, a);
}
inline int32_t hkParseCall159(int32_t a) {
  return hkCall<HkParseCall159Fn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_CALL159, a);
}
inline int32_t hkParseAttach(void* sessionWord, HkParser* parser) {
  return hkCall<HkParseAttachFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_ATTACH, sessionWord, parser);
}

// Submission of a block to the host's own language. This host has none: a
// submission opens and takes its text, but preparing the run fails.
inline int32_t hkSubmitCall326(TaskContext* task) {
  return hkCall<HkSubmitTaskFn>(HK_PARSE_ENGINE, HK_SLOT_SUBMIT_CALL326, task);
}
inline int32_t hkSubmitCall323(TaskContext* task, const char* text, int64_t length, void** context) {
  return hkCall<HkSubmitTextFn>(HK_PARSE_ENGINE, HK_SLOT_SUBMIT_CALL323, task, text, length, context);
}
inline int32_t hkSubmitCall271(TaskContext* task, void* context) {
  return hkCall<HkSubmitContextFn>(HK_PARSE_ENGINE, HK_SLOT_SUBMIT_CALL271, task, context);
}
inline int32_t hkSubmitCall284(TaskContext* task, int32_t flags) {
  return hkCall<HkSubmitTaskIntFn>(HK_PARSE_ENGINE, HK_SLOT_SUBMIT_CALL284, task, flags);
}
inline int32_t hkSubmitCall283(TaskContext* task, int32_t flags, int32_t a, int32_t b) {
  return hkCall<HkSubmitTask3Fn>(HK_PARSE_ENGINE, HK_SLOT_SUBMIT_CALL283, task, flags, a, b);
}
inline int32_t hkSubmitCall272(TaskContext* task, int32_t a) {
  return hkCall<HkSubmitTaskIntFn>(HK_PARSE_ENGINE, HK_SLOT_SUBMIT_CALL272, task, a);
}
inline int32_t hkSubmitCall288(TaskContext* task, int32_t flags) {
  return hkCall<HkSubmitTaskIntFn>(HK_PARSE_ENGINE, HK_SLOT_SUBMIT_CALL288, task, flags);
}
inline int32_t hkSubmitCall273(TaskContext* task, int32_t* status) {
  return hkCall<HkSubmitStatusFn>(HK_PARSE_ENGINE, HK_SLOT_SUBMIT_CALL273, task, status);
}
inline int32_t hkSubmitCall327(TaskContext* task) {
  return hkCall<HkSubmitTaskFn>(HK_PARSE_ENGINE, HK_SLOT_SUBMIT_CALL327, task);
}

// The format parser: a format text (a format name, a width, ".", decimals)
// split into its parts. The request is 176 bytes of zeros but for the kind
// (5: the text begins with a digit, 7: with a name), the text's length and
// the text. The name comes back blank-padded in 32 bytes, width and
// decimals as -1 when the text has none. 0, or nonzero when the text is not
// a format this host knows.
struct HkFormatParseRequest {
  uint8_t zeros0[16];
  uint16_t kind;        // offset 16
  uint8_t zeros1[24];
  uint16_t length;      // offset 42
  uint8_t zeros2[4];
  const char* text;     // offset 48
  uint8_t zeros3[120];
};
static_assert(sizeof(HkFormatParseRequest) == 176);
static_assert(offsetof(HkFormatParseRequest, kind) == 16);
static_assert(offsetof(HkFormatParseRequest, length) == 42);
static_assert(offsetof(HkFormatParseRequest, text) == 48);
constexpr uint16_t HK_FMTPARSE_NUMBER = 5;
constexpr uint16_t HK_FMTPARSE_NAMED = 7;

using HkParseFormatFn = int32_t(const HkFormatParseRequest* request, char* name32, int16_t* width,
                                int16_t* decimals);
inline int32_t hkParseCall244(const HkFormatParseRequest* request, char* name32, int16_t* width,
                              int16_t* decimals) {
  return hkCall<HkParseFormatFn>(HK_PARSE_ENGINE, HK_SLOT_PARSE_FORMAT, request, name32, width, decimals);
}
