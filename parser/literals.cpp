// Scalar and matrix literals: the actions gather the elements of a literal
// in core work memory and LTEND turns them into a "*LIT" value that the next
// operand entry holds.
//
// Numeric elements are doubles. Character elements are kept one after
// another as an 8-byte length, an 8-byte repeat count and the text, padded
// to a multiple of 8;
// LTEND lays them out as a blank-padded matrix of the longest length. Sizes
// are computed in 64 bits, and a literal whose data would exceed
// SEM_LITERAL_LIMIT bytes, or whose element count does not fit a matrix, is
// refused with a message.
#include <cstring>

#include "host/hksupervisor.h"
#include "parser/coresvc.h"
#include "parser/parserstate.h"
#include "parser/semtoken.h"
#include "protocol/value.h"
#include "support/zconvert.h"
#include "support/zmemory.h"
#include "support/text/zstring.h"
#include "support/text/znumtext.h"

namespace {

constexpr int64_t SEM_LITERAL_LIMIT = 2147483647;
constexpr int64_t SEM_ELEMENT_LIMIT = 2147483647;
constexpr int64_t kCharHeader = 16;  // length and repeat count

int64_t charRecordBytes(int64_t len) { return kCharHeader + ((len + 7) & ~int64_t{7}); }

int32_t tokLine(const void* tok) { return qorsemtokpos(tok) / 256; }
int32_t tokColumn(const void* tok) { return qorsemtokpos(tok) % 256; }

// Work memory for a literal was refused.
void memoryRefused(SemCall& c) {
  hkMessage(176, 36);
  qorsempushoperand(c.ps, nullptr, nullptr, qorsemtokpos(c.tok));
  c.cs->parseError = 1;
}

// A literal too large for a matrix value.
void tooLarge(SemCall& c, int64_t bytes) {
  hkMessage(179, 501, tokLine(c.tok), tokColumn(c.tok), bytes, SEM_LITERAL_LIMIT);
  c.cs->parseError = 1;
}

// Makes room for `bytes` bytes in the element buffer, doubling it (at least
// to `first` bytes) and copying what it holds.
bool reserve(SemCall& c, int64_t bytes, int64_t first) {
  LiteralFields& f = c.ps->lit;
  int64_t have = f.type == 'c' ? f.capacity : f.capacity * 8;
  if (f.buffer != nullptr && bytes <= have) return true;
  int64_t size = have > first ? have : first;
  while (size < bytes) size *= 2;
  void* grown = nullptr;
  if (qortmpget(&grown, size) == nullptr) {
    memoryRefused(c);
    return false;
  }
  if (f.buffer != nullptr) {
    int64_t inUse = f.type == 'c' ? f.used : f.count * 8;
    zmemcopy(f.buffer, grown, inUse);
    qortmpfree(&f.buffer);
  }
  f.buffer = grown;
  f.capacity = f.type == 'c' ? size : size / 8;
  return true;
}

// Appends a numeric element repeat-factor times.
void appendNumber(SemCall& c, double v) {
  LiteralFields& f = c.ps->lit;
  int64_t n = f.count + f.repeat;
  if (n > SEM_ELEMENT_LIMIT || n * 8 > SEM_LITERAL_LIMIT) {
    tooLarge(c, n * 8);
    return;
  }
  if (f.type == ' ') f.type = 'n';
  if (!reserve(c, n * 8, 32)) return;
  auto* data = static_cast<double*>(f.buffer);
  for (int64_t i = f.count; i < n; ++i) data[i] = v;
  f.count = n;
}

// Appends a character element repeat-factor times: one record with its
// repeat count, so a large factor costs no buffer space.
void appendText(SemCall& c, const char* text, int64_t len) {
  LiteralFields& f = c.ps->lit;
  ParserState* ps = c.ps;
  bool minus = ps->negSign != 0;
  int64_t full = len + (minus ? 1 : 0);
  int64_t record = charRecordBytes(full);
  int64_t n = f.count + f.repeat;
  int64_t longest = full > f.elemLen ? full : f.elemLen;
  if (n > SEM_ELEMENT_LIMIT || n * longest > SEM_LITERAL_LIMIT) {
    tooLarge(c, n * longest);
    return;
  }
  if (f.repeat == 0) return;
  int64_t bytes = f.used + record;
  if (!reserve(c, bytes, 2 * bytes)) return;
  char* p = static_cast<char*>(f.buffer) + f.used;
  std::memcpy(p, &full, sizeof full);
  std::memcpy(p + 8, &f.repeat, sizeof f.repeat);
  char* t = p + kCharHeader;
  if (minus) *t++ = '-';
  if (len > 0) std::memcpy(t, text, static_cast<size_t>(len));
  f.used = bytes;
  f.count = n;
  f.elemLen = longest;
}

// The text of a token into core work memory: the unquoted text, or the
// name form when `nameForm` is set. Null when refused or failed.
char* tokenText(SemCall& c, bool nameForm, int32_t* len) {
  int32_t cap = qorsemtoklen(c.tok) + 2;
  void* buf = nullptr;
  if (qortmpget(&buf, cap) == nullptr) {
    memoryRefused(c);
    return nullptr;
  }
  char* text = static_cast<char*>(buf);
  int32_t n;
  if (nameForm) {
    n = qorsemtokfield(c.tok, text, cap - 1, SEMTOK_NAME);
    if (n > cap - 1) n = cap - 1;
    if (n >= 0) n = ztrimlen(text, n);
  } else {
    n = qorsemtokstring(c.tok, text);
  }
  if (n < 0 || n > cap) {
    qortmpfree(&buf);
    c.cs->parseError = 1;
    return nullptr;
  }
  *len = n;
  return text;
}

// A character element from the token (LTCHR:24 and LTNUM in a character
// literal).
void charElement(SemCall& c, bool nameForm) {
  ParserState* ps = c.ps;
  if (ps->lit.type == 'n') {
    hkMessage(176, 80, tokLine(c.tok), tokColumn(c.tok));
    c.cs->parseError = 1;
    return;
  }
  int32_t len = 0;
  char* text = tokenText(c, nameForm, &len);
  if (text == nullptr) return;
  ps->lit.type = 'c';
  appendText(c, text, len);
  void* buf = text;
  qortmpfree(&buf);
  ps->lit.repeat = 1;
  ps->negSign = 0;
}

// Checks the shape of the literal after a row: every row as long as the
// first, and no empty row before a separator.
bool litDims(SemCall& c) {
  LiteralFields& f = c.ps->lit;
  bool ok;
  if ((c.ps->flags & PS_ROWCHECK) != 0 && f.count == 0) {
    ok = false;
  } else if (f.count == static_cast<int64_t>(f.rows) * f.cols) {
    ok = true;
  } else if (f.cols == 0) {
    f.cols = static_cast<int32_t>(f.count);
    ok = true;
  } else {
    ok = false;
  }
  if (!ok) {
    hkMessage(176, 83, tokLine(c.tok), tokColumn(c.tok));
    c.cs->parseError = 1;
  }
  return ok;
}

void freshFields(LiteralFields& f) {
  f = LiteralFields{};
  f.type = ' ';
  f.repeat = 1;
}

// Lays the gathered strings out as a blank-padded matrix.
void* charMatrix(SemCall& c, int64_t bytes) {
  LiteralFields& f = c.ps->lit;
  void* block = nullptr;
  if (qortmpget(&block, bytes) == nullptr) return nullptr;
  zmemfill(block, ' ', bytes);
  const char* p = static_cast<const char*>(f.buffer);
  char* cell = static_cast<char*>(block);
  for (int64_t i = 0; i < f.count;) {
    int64_t len;
    int64_t repeat;
    std::memcpy(&len, p, sizeof len);
    std::memcpy(&repeat, p + 8, sizeof repeat);
    for (int64_t r = 0; r < repeat; ++r, ++i, cell += f.elemLen) {
      if (len > 0) std::memcpy(cell, p + kCharHeader, static_cast<size_t>(len));
    }
    p += charRecordBytes(len);
  }
  return block;
}

}  // namespace

void qorsemlitclear(ParserState* ps) {
  bool aliased = false;
  while (ps->litStack != nullptr) {
    LiteralState* s = ps->litStack;
    ps->litStack = s->below;
    if (s->fields.buffer == ps->lit.buffer) aliased = true;
    qortmpfree(&s->fields.buffer);
    qormemfree(s, sizeof *s);
  }
  if (!aliased) qortmpfree(&ps->lit.buffer);
  freshFields(ps->lit);
}

void qorsemNEGSI(SemCall& c) { c.ps->negSign = 1; }

void qorsemLTINT(SemCall& c) { freshFields(c.ps->lit); }

void qorsemLITRP(SemCall& c) {
  double v = 0;
  int64_t n = 0;
  if (qorsemtoknum(c.tok, &v) != 0) {
    c.cs->parseError = 1;
    return;
  }
  if (!zdtoi64(v, &n) || n < 0 || n > SEM_ELEMENT_LIMIT || static_cast<double>(n) != v) {
    hkMessage(179, 500, v, tokLine(c.tok), tokColumn(c.tok));
    c.cs->parseError = 1;
    return;
  }
  c.ps->lit.repeat = n;
}

void qorsemLTNUM(SemCall& c) {
  ParserState* ps = c.ps;
  if (ps->lit.type == 'c') {
    charElement(c, false);
    return;
  }
  double v = 0;
  if (qorsemtoknum(c.tok, &v) != 0) {
    c.cs->parseError = 1;
    return;
  }
  if (zismissing(v)) {
    ps->lit.missing = 1;
  } else if (ps->negSign) {
    v = -v;
  }
  appendNumber(c, v);
  ps->lit.elemLen = 8;
  ps->lit.repeat = 1;
  ps->negSign = 0;
}

void qorsemLTCHR24(SemCall& c) { charElement(c, c.arg(0) == 1); }

void qorsemLITNU(SemCall& c) {
  ParserState* ps = c.ps;
  ps->lit.blankCount += 1;
  if (ps->lit.type == 'n') return;
  ps->lit.type = 'c';
  appendText(c, " ", 1);
  ps->lit.repeat = 1;
}

void qorsemLTCOM(SemCall& c) {
  ParserState* ps = c.ps;
  ps->lit.rows += 1;
  ps->flags |= PS_ROWCHECK;
  litDims(c);
  ps->flags &= ~PS_ROWCHECK;
}

void qorsemLTEND(SemCall& c) {
  ParserState* ps = c.ps;
  LiteralFields& f = ps->lit;
  f.rows += 1;
  litDims(c);
  if (c.cs->parseError) {
    qortmpfree(&f.buffer);
    return;
  }
  int64_t elemLen = f.type == 'c' ? f.elemLen : 8;
  int64_t bytes = f.count * (elemLen > 0 ? elemLen : 8);
  if (f.count > 0 && f.type == 'c' && bytes > SEM_LITERAL_LIMIT) {
    tooLarge(c, bytes);
    qortmpfree(&f.buffer);
    return;
  }
  void* data = nullptr;
  if (f.count > 0 && f.type == 'c') {
    if (elemLen == 0) bytes = 8;
    data = charMatrix(c, bytes);
    qortmpfree(&f.buffer);
    if (data == nullptr) {
      memoryRefused(c);
      return;
    }
  }
  char name[8];
  std::memcpy(name, "*LIT", 4);
  zdigits(static_cast<int64_t>(ps->litCounter) + 1001, 4, name + 4);
  ps->litCounter += 1;
  ValueDesc* v = qorvalnew(name, 8);
  if (f.count > 0) {
    v->type = static_cast<uint8_t>(f.type);
    v->elemLen = static_cast<uint32_t>(elemLen);
    v->rows = f.rows;
    v->cols = f.cols;
    if (f.type == 'c') {
      v->data = data;
    } else {
      qorptrtake(&f.buffer, &v->data);
    }
  } else {
    v->type = VT_UNDEFINED;
    qortmpfree(&f.buffer);
  }
  if (!f.missing) v->storeFlags |= 0x01;
  qorsempushoperand(ps, qorsemnamecopy(v->name), v, qorsemtokpos(c.tok));
}

void qorsemLTCHR20(SemCall& c) {
  ParserState* ps = c.ps;
  freshFields(ps->lit);
  ps->lit.type = 'c';
  ps->lit.cols = 1;
  int32_t len = 0;
  char* text = tokenText(c, false, &len);
  if (text == nullptr) return;
  appendText(c, text, len);
  void* buf = text;
  qortmpfree(&buf);
  ps->negSign = 0;
  if (c.cs->parseError) {
    qortmpfree(&ps->lit.buffer);
    return;
  }
  qorsemLTEND(c);
}

void qorsemLTNM1(SemCall& c) {
  ParserState* ps = c.ps;
  freshFields(ps->lit);
  ps->lit.type = 'n';
  ps->lit.cols = 1;
  ps->lit.elemLen = 8;
  double v = 0;
  if (qorsemtoknum(c.tok, &v) != 0) {
    c.cs->parseError = 1;
    return;
  }
  if (zismissing(v)) ps->lit.missing = 1;
  if (ps->negSign) v = -v;
  ps->negSign = 0;
  appendNumber(c, v);
  if (c.cs->parseError) return;
  qorsemLTEND(c);
}

void qorsemLITPU(SemCall& c) {
  ParserState* ps = c.ps;
  auto* s = static_cast<LiteralState*>(qormemget(sizeof(LiteralState)));
  s->fields = ps->lit;
  s->below = ps->litStack;
  ps->litStack = s;
}

void qorsemLITPE(SemCall& c) {
  if (c.ps->litStack != nullptr) c.ps->lit = c.ps->litStack->fields;
}

void qorsemLITPO40(SemCall& c) {
  if (c.ps->litStack != nullptr) c.ps->litStack->fields = c.ps->lit;
}

void qorsemLITPO42(SemCall& c) {
  ParserState* ps = c.ps;
  LiteralState* s = ps->litStack;
  if (s == nullptr) return;
  ps->lit = s->fields;
  ps->litStack = s->below;
  qormemfree(s, sizeof *s);
  // Names only of blank items: the constructor has no names vector.
  if (ps->lit.blankCount == ps->lit.count) {
    ps->lit.count = 0;
    ps->lit.blankCount = 0;
    ps->lit.used = 0;
    qortmpfree(&ps->lit.buffer);
  }
}
