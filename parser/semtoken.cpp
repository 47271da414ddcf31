// The parser module's view of the engine's tokens and parse session, over
// the parse engine's services.
#include "parser/semtoken.h"

#include <cstdio>

#include <cstring>

#include "host/hkkernel.h"
#include "host/hkparse.h"
#include "host/hksupervisor.h"
#include "parser/coresvc.h"
#include "parser/parserstate.h"
#include "support/text/zstring.h"

namespace {

const ParseToken* token(const void* tok) { return static_cast<const ParseToken*>(tok); }
HkParseSession* session(void* s) { return static_cast<HkParseSession*>(s); }

// The name-length limit of the core; a name's length byte holds at most 255.
int32_t nameLimit() {
  // Zero selects 32, and a larger value such as 300 is cut to 255, so a field of this width also
  // fits the 256-byte buffer in qorsemtoktext.
  uint32_t limit = qorstate()->stmtHostWord;
  if (limit == 0) return 32;
  return limit > 255 ? 255 : static_cast<int32_t>(limit);
}

}  // namespace

// A null token reads as code 0, and likewise as position 0 and length 0 below.
int16_t qorsemtokcode(const void* tok) { return tok != nullptr ? token(tok)->code : 0; }
int32_t qorsemtokpos(const void* tok) { return tok != nullptr ? token(tok)->srcPos : 0; }
int32_t qorsemtoklen(const void* tok) { return tok != nullptr ? token(tok)->length : 0; }

int32_t qorsemtokfield(const void* tok, char* field, int32_t width, int32_t option) {
  return hkParseNameTok(token(tok), field, width, option);
}

int32_t qorsemtoknum(const void* tok, double* out) { return hkParseTokTest(token(tok), out); }

int32_t qorsemtokstring(const void* tok, char* buffer) { return hkParseCall13(token(tok), buffer); }

void qorsemlabelget(void* s, uint8_t record[40]) {
  // Zeroed first, so a label the engine leaves unfilled has length 0, which labelCheck takes as no
  // label. ParseLabel must not outgrow the caller's 40 bytes.
  ParseLabel label{};
  hkParseCall193(session(s), &label);
  std::memcpy(record, &label, sizeof label);
}

int32_t qorsemsubmittext(char** text, int64_t* length) { return hkParseCall324(text, length); }

void qorsemifelse(void* s) { hkParseCall170(session(s), 2); }

void qorsemengopt(void* s, int32_t option, int32_t on) { hkParseOptSet(s, option, on); }

void qorsemrawbegin() { hkParseCall159(1); }

bool qorsemrawnext(void* s, void* parser, SemRawToken* out) {
  // At the end of input out is left untouched. Otherwise its text points at the engine's
  // characters, not a copy, so qorsemDSOPT copies them before it asks for the next token.
  const ParseToken* t = hkParseCallback(session(s), 0, static_cast<HkParser*>(parser), 0);
  if (t == nullptr) return false;
  out->code = t->code;
  out->text = t->text;
  out->length = t->length;
  out->blanks = t->blanks;
  out->tok = t;
  return true;
}

void qorsemrawhide(void* s, const void* tok) { hkComp197Call7(s, tok); }

void qorsemdiagempty() { hkDiagCall7(176, 20, 0); }

// The caller owns the new name. Whatever *out held is overwritten without being freed, which is
// why qorsemSTARG frees the old argument first.
int32_t qorsemtoktext(const void* tok, char** out, int32_t mode) {
  const ParseToken* t = token(tok);
  int32_t limit = nameLimit();
  char field[256];
  int32_t n = hkParseNameTok(t, field, limit, mode != 0 ? SEMTOK_NAME : SEMTOK_ASIS);
  if (n < 0) {
    // No text from the engine: the token's own, as long as it is.
    const char* text = t != nullptr ? (mode != 0 ? t->name : t->text) : nullptr;
    n = t != nullptr ? (mode != 0 ? t->nameLength : t->length) : 0;
    if (text == nullptr) n = 0;
    if (n > limit) n = limit;
    if (n > 0) std::memcpy(field, text, static_cast<size_t>(n));
  } else if (n > limit) {
    // The message gets the full text and length. With a limit of 32, a 40-character name is
    // reported as 40 and kept as its first 32 characters.
    const char* text = mode != 0 ? t->name : t->text;
    hkMessage(176, 51, n, text, limit);
    n = limit;
  }
  // Trailing blanks count neither in the stored name nor in the returned length.
  n = ztrimlen(field, n);
  *out = qorsemnamenew(field, n);
  return n;
}

int32_t qorsemstrcmp(const char* a, const char* b) {
  return zblankcmp(a, zstrlen(a), b, zstrlen(b));
}

QorSemPosText::QorSemPosText(int32_t pos) {
  bool pushed = pos < 0;
  int64_t p = pushed ? -static_cast<int64_t>(pos) : pos;
  std::snprintf(text, sizeof text, "%s %lld, column %lld", pushed ? "offset" : "line",
                static_cast<long long>(p / 256), static_cast<long long>(p % 256));
}
