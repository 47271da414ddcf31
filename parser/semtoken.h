// The parser module's view of the engine's tokens and parse session.
//
// Everything the actions read of a token or ask of the engine goes through
// these few routines, so the rest of the module does not depend on the
// engine's record layouts.
#pragma once

#include <cstdint>

#include "protocol/grammar.h"

// Terminal codes the actions test besides the token classes.
enum : int16_t {
  SEMTOK_LPAREN = 24,
  SEMTOK_RPAREN = 26,
  SEMTOK_EQUALS = 38,
};

// Options of qorsemtokfield: the text blank-padded in a field, as the engine
// names them.
enum : int32_t {
  SEMTOK_FIELD = 1,    // a keyword or target field
  SEMTOK_ASIS = 2,     // the text as written
  SEMTOK_NAME = 102,   // the name form (upper case)
};

int16_t qorsemtokcode(const void* tok);
int32_t qorsemtokpos(const void* tok);
// A source position as message text: "line L, column C", or "offset O,
// column C" in pushed text (negative positions).
struct QorSemPosText {
  char text[48];
  explicit QorSemPosText(int32_t pos);
};
// Length of the token's text as written.
int32_t qorsemtoklen(const void* tok);

// Fills a field of `width` bytes with the token text, blank padded; returns
// the text length, negative when the engine gives no text.
int32_t qorsemtokfield(const void* tok, char* field, int32_t width, int32_t option);

// Converts a numeric token: 0, or nonzero when it is not a number.
int32_t qorsemtoknum(const void* tok, double* out);

// The unquoted text of a string token (or the text of any other token) into
// buffer (at least qorsemtoklen + 1 bytes); its length, or negative.
int32_t qorsemtokstring(const void* tok, char* buffer);

// The label record of the statement being parsed: i16 length, then the text.
void qorsemlabelget(void* session, uint8_t record[40]);

// The text of a SUBMIT block: 0, or nonzero when there is none.
int32_t qorsemsubmittext(char** text, int64_t* length);

void qorsemifelse(void* session);
void qorsemengopt(void* session, int32_t option, int32_t on);

// The raw tokens of a data set option list.
struct SemRawToken {
  int16_t code;
  const char* text;
  int32_t length;
  int32_t blanks;   // blanks before the token
  const void* tok;  // the engine's record, for the password hook
};
void qorsemrawbegin();
// The next raw token; false at the end of input.
bool qorsemrawnext(void* session, void* parser, SemRawToken* out);
void qorsemrawhide(void* session, const void* tok);

// Message (176,20) through the host's diagnostic channel.
void qorsemdiagempty();

// Copies the token text into a new length-prefixed name limited to the
// core's name-length limit (longer text gives (176,51) and is cut). mode
// nonzero takes the name form, 0 the text as written. Returns the length.
int32_t qorsemtoktext(const void* tok, char** out, int32_t mode);

// Compares two NUL-terminated strings as blank-padded strings; 0 when equal.
int32_t qorsemstrcmp(const char* a, const char* b);
