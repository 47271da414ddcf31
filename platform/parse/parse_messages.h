// Numbered messages of the parse engine (group 179).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/hkarg.h"

constexpr int HK_PARSE_MSG_GROUP = 179;

enum HkParseMessage : int {
  // line, column, the offending token, what would have been accepted
  HK_PARSE_MSG_SYNTAX = 400,
  // line, column: a quoted string not closed on its line
  HK_PARSE_MSG_STRING_OPEN = 401,
  // line, column where the comment began: a comment not closed before the end of its file
  HK_PARSE_MSG_COMMENT_OPEN = 402,
  // line, column, the character as two hexadecimal digits: a character no token begins with
  HK_PARSE_MSG_STRAY = 403,
  // line, file name: a statement not ended by ";" when its file or the input ends
  HK_PARSE_MSG_CUT_OFF = 404,
  // line, column, limit: a token longer than the limit (the rest of its line is skipped)
  HK_PARSE_MSG_TOO_LONG = 405,
  // line, column, text: a date, time or datetime constant that names no valid moment
  HK_PARSE_MSG_BAD_DATE = 406,
  // line, column, text: a number too large for a double
  HK_PARSE_MSG_BAD_NUMBER = 407,
  // line: a SUBMIT block with no ENDSUBMIT line before the end of its file
  HK_PARSE_MSG_SUBMIT_OPEN = 408,
  // line, column, the label: a label longer than 32 characters, cut to 32 (warning)
  HK_PARSE_MSG_LABEL_LONG = 409,
  // line, column, limit: brackets nested deeper than the limit
  HK_PARSE_MSG_TOO_DEEP = 410,
  // the reason: grammar tables that the engine cannot use
  HK_PARSE_MSG_BAD_TABLES = 411,
  // file name: an input file that cannot be opened
  HK_PARSE_MSG_CANNOT_OPEN = 412,
  // line, column where the comment began: a comment not closed before the end of text run by EXECUTE
  HK_PARSE_MSG_COMMENT_CUT = 413,
  // line, column of its "{", the source: a matrix literal not closed when its text ends
  HK_PARSE_MSG_LITERAL_OPEN = 414,
  // line, column, the library name: a two-level name whose library name is longer than 8 characters
  HK_PARSE_MSG_LIBREF_LONG = 415,
};

// Limits of one statement.
constexpr int HK_PARSE_MAX_TOKEN = 32767;    // characters of one token
constexpr int HK_PARSE_MAX_NESTING = 1000;   // open brackets
constexpr size_t HK_PARSE_MAX_STACK = 200000;  // parse stack symbols

// Issues message (179, number) through the supervisor, or to the hook a test set.
int32_t hkParseMessage(int32_t number, const HkArg* args, int32_t nargs);

template <typename... A>
inline int32_t hkParseMsg(int32_t number, const A&... args) {
  HkArgPack<A...> pack(args...);
  return hkParseMessage(number, pack.v, pack.count);
}
