/*
 * Cuts the characters served by HkParseInput into tokens, one for each call of next. The call
 * first has skipSpace pass blanks, comments and line ends, notes the position, then picks a
 * scanner by the first character. Text that forms no token still comes back, as an HK_LEX_ERROR
 * token made by refuse or tooLong, so the parser can resume after it. skipCommentStatement and
 * captureBlock read raw characters instead. All of them move the one shared position in in_, so a
 * raw read starts after whatever tokens were already read ahead.
 */
#include "platform/parse/parse_tokenizer.h"

#include <algorithm>
#include <cstdio>

#include "platform/parse/parse_literals.h"
#include "platform/parse/parse_messages.h"

namespace {

// These tests take the int that peek returns, so its negative end-of-line value is neither letter
// nor digit and stops a scan without a separate check.
bool isAlpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isNameChar(int c) { return isAlpha(c) || isDigit(c); }
// A scan stops one character past the longest token, so an endless token
// is refused without being held.
constexpr size_t kScanEnd = HK_PARSE_MAX_TOKEN + 1;
// What the messages call the text run by EXECUTE or EXECUTEFILE.
constexpr char kExecutedText[] = "the executed text";
// The longest library name of a two-level name.
constexpr size_t kLibrefMax = 8;

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperOf(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = upper(c);
  return u;
}

int32_t packPosition(int line, int column, bool negative) {
  int32_t l = std::clamp(line, 0, 0x7FFFFF);
  int32_t c = std::clamp(column, 0, 255);
  int32_t p = l * 256 + c;
  return negative ? -p : p;
}

}  // namespace

// The record points into this token's own name and text, so it holds only until the token is
// changed, moved or destroyed; call record again after that. Negative codes such as
// HK_LEX_SOURCE_END go out as HK_LEX_ERROR, and lengths above 65535 are capped.
const ParseToken* HkLexToken::record() {
  rec.code = code < 0 ? HK_LEX_ERROR : code;
  rec.length = static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF));
  rec.srcPos = srcPos;
  rec.name = name.c_str();
  rec.text = text.c_str();
  rec.nameLength = static_cast<uint16_t>(std::min<size_t>(name.size(), 0xFFFF));
  rec.blanks = blanks;
  rec.column = static_cast<uint16_t>(std::clamp(column, 0, 0xFFFF));
  rec.keyword = keyword;
  rec.value = value;
  return &rec;
}

// Only the first 32 characters are kept, as a sample for the token. endsStatement must be set
// because skipLine may also drop the ";" the parser would otherwise skip to.
void HkTokenizer::tooLong(HkLexToken& t, bool quiet) {
  t.text = in_.slice(32);
  in_.skipLine();
  t.endsStatement = true;
  refuse(t, quiet, HK_PARSE_MSG_TOO_LONG);
}

// With quiet only the message is dropped; the token becomes an error either way. The message comes
// first because it needs the text before it is cut to the limit. HK_PARSE_MSG_STRAY reads text[0],
// so its caller must have set the text.
void HkTokenizer::refuse(HkLexToken& t, bool quiet, int msg) {
  if (!quiet) {
    switch (msg) {
      case HK_PARSE_MSG_TOO_LONG:
        hkParseMsg(msg, t.line, t.column, HK_PARSE_MAX_TOKEN);
        break;
      case HK_PARSE_MSG_STRING_OPEN:
        hkParseMsg(msg, t.line, t.column);
        break;
      case HK_PARSE_MSG_STRAY: {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(t.text[0]));
        hkParseMsg(msg, t.line, t.column, static_cast<const char*>(hex));
        break;
      }
      default:
        hkParseMsg(msg, t.line, t.column, t.text.c_str());
        break;
    }
  }
  t.code = HK_LEX_ERROR;
  t.value = 0;
  if (t.text.size() > HK_PARSE_MAX_TOKEN) t.text.resize(HK_PARSE_MAX_TOKEN);
  t.name = t.text;
}

// Each blank character, each line or piece edge and each whole comment adds one to blanks: two
// spaces, a comment and a space count 4, however many lines the comment covers.
bool HkTokenizer::skipSpace(HkLexToken& end, bool continuation, bool quiet, int& blanks) {
  // Text run by EXECUTE is whole by itself: a statement still open when it
  // ends stops there, like one at the end of a file.
  auto textEnd = [&]() {
    end.code = HK_LEX_SOURCE_END;
    end.sourceName = kExecutedText;
    end.line = in_.endedLine();
  };
  // Ctrl-C at the continuation prompt: the statement ends without a word.
  auto cancelled = [&]() {
    end.code = HK_LEX_ERROR;
    end.endsStatement = true;
    end.cancelled = true;
    end.line = in_.line();
  };
  // True means the scan stops with end filled in; false means the edge only separates tokens, like
  // a blank. The end of executed text stops the scan only while a statement is open; between
  // statements reading goes on in the input behind it.
  auto atEdge = [&](HkInputEdge e) {
    if (e == HkInputEdge::PIECE_END && continuation && in_.atTextEnd()) {
      textEnd();
      return true;
    }
    if (e == HkInputEdge::LINE || e == HkInputEdge::PIECE_END) {
      ++blanks;
      return false;
    }
    end.code = e == HkInputEdge::SOURCE_END ? HK_LEX_SOURCE_END : static_cast<int16_t>(TOK_END);
    end.sourceName = in_.endedName();
    end.line = in_.endedLine();
    return true;
  };
  for (;;) {
    HkInputEdge e = in_.ensureLine(continuation);
    if (e != HkInputEdge::LINE) {
      if (atEdge(e)) return false;
      continue;
    }
    // Asked before any character of the line is looked at, so a cancelled statement takes nothing
    // from it.
    if (in_.takeCancel()) {
      cancelled();
      return false;
    }
    int c = in_.peek();
    if (c < 0) {
      if (atEdge(in_.nextLine(continuation))) return false;
      continue;
    }
    if (isBlank(c)) {
      in_.advance();
      ++blanks;
      continue;
    }
    if (c == '/' && in_.peek(1) == '*') {
      int line = in_.line(), column = static_cast<int>(in_.column());
      in_.advance(2);
      for (;;) {
        int d = in_.peek();
        if (d == '*' && in_.peek(1) == '/') {
          in_.advance(2);
          break;
        }
        if (d >= 0) {
          in_.advance();
          continue;
        }
        // Passes true whatever continuation says, since an open comment needs more lines even when
        // no statement is open.
        HkInputEdge f = in_.nextLine(true);
        bool cut = false;
        while (f == HkInputEdge::PIECE_END && !(cut = in_.atTextEnd())) f = in_.ensureLine(true);
        if (f == HkInputEdge::LINE && in_.takeCancel()) {
          cancelled();
          return false;
        }
        if (cut) {
          // The comment ends with the text run by EXECUTE.
          if (!quiet) hkParseMsg(HK_PARSE_MSG_COMMENT_CUT, line, column);
          // With a statement open, the end of the text must also end the statement. Otherwise the
          // comment is simply over and the scan goes on.
          if (continuation) {
            textEnd();
            return false;
          }
          break;
        }
        if (f == HkInputEdge::LINE) continue;
        if (!quiet) hkParseMsg(HK_PARSE_MSG_COMMENT_OPEN, line, column);
        // Neither a line nor a piece end can reach this point, so atEdge always fills in end here.
        atEdge(f);
        return false;
      }
      ++blanks;
      continue;
    }
    return true;
  }
}

// What follows the first name decides the kind: a "." and then a letter or quote make a two-level
// name, any other "." a format, and no "." a plain name. Only a plain name gets a keyword code;
// its code stays TOK_NAMEX, and the parser chooses between the two readings.
bool HkTokenizer::word(const HkGrammar& g, HkLexToken& t) {
  size_t n = 0;
  while (n < kScanEnd && isNameChar(in_.peek(n))) ++n;
  if (n == kScanEnd) return false;
  t.text = in_.slice(n);
  in_.advance(n);
  if (in_.peek() == '.' && (isAlpha(in_.peek(1)) || in_.peek(1) == '\'' || in_.peek(1) == '"')) {
    // A two-level name; its second level may be a name literal.
    in_.advance();
    t.text += '.';
    if (isAlpha(in_.peek())) {
      size_t m = 0;
      while (m < kScanEnd && isNameChar(in_.peek(m))) ++m;
      if (m == kScanEnd) return false;
      t.text += in_.slice(m);
      in_.advance(m);
    } else {
      int q = in_.peek();
      size_t i = 1;
      for (;;) {
        if (i >= kScanEnd) return false;
        int c = in_.peek(i);
        if (c < 0) break;
        ++i;
        if (c == q) {
          if (in_.peek(i) != q) break;
          ++i;
        }
      }
      // The "n" belongs to the literal only if no name character follows it.
      if ((in_.peek(i) == 'n' || in_.peek(i) == 'N') && !isNameChar(in_.peek(i + 1))) ++i;
      t.text += in_.slice(i);
      in_.advance(i);
    }
    t.code = TOK_COMPOUND;
    t.name = upperOf(t.text);
    return true;
  }
  if (in_.peek() == '.') {
    // name. or name.digits: a format such as BEST12. or F8.2
    in_.advance();
    t.text += '.';
    while (isDigit(in_.peek())) {
      if (t.text.size() >= kScanEnd) return false;
      t.text += static_cast<char>(in_.peek());
      in_.advance();
    }
    t.code = TOK_FMT;
    t.name = upperOf(t.text);
    return true;
  }
  t.code = TOK_NAMEX;
  t.name = upperOf(t.text);
  t.keyword = static_cast<int16_t>(g.keyword(t.name));
  return true;
}

bool HkTokenizer::number(HkLexToken& t) {
  size_t i = 0;
  bool real = false;
  while (i < kScanEnd && isDigit(in_.peek(i))) ++i;
  if (in_.peek(i) == '.') {
    real = true;
    ++i;
    while (i < kScanEnd && isDigit(in_.peek(i))) ++i;
  }
  int e = in_.peek(i);
  // The exponent is taken only if a digit follows the "e" and its optional sign. "1e5" is one real
  // number, while "1e+" gives the integer "1" and leaves "e+" for the next tokens.
  if (e == 'e' || e == 'E') {
    size_t j = i + 1;
    if (in_.peek(j) == '+' || in_.peek(j) == '-') ++j;
    if (isDigit(in_.peek(j))) {
      real = true;
      while (j < kScanEnd && isDigit(in_.peek(j))) ++j;
      i = j;
    }
  }
  if (i >= kScanEnd) return false;
  t.text = in_.slice(i);
  in_.advance(i);
  t.name = t.text;
  t.code = real ? TOK_NBR : TOK_INT;
  return true;
}

bool HkTokenizer::format(HkLexToken& t) {
  // $CHAR10.  $10.  $CHAR.  $8.2
  size_t i = 1;
  while (i < kScanEnd && isNameChar(in_.peek(i))) ++i;
  if (i == kScanEnd) {
    // Too long for any token: taken as far as the scan went, then refused.
    t.text = in_.slice(i);
    in_.advance(i);
    t.code = TOK_FMT;
    return true;
  }
  // Nothing has been consumed here, so the caller can still try the "$" as an operator.
  if (i == 1 || in_.peek(i) != '.') return false;
  ++i;
  while (i < kScanEnd && isDigit(in_.peek(i))) ++i;
  t.text = in_.slice(i);
  in_.advance(i);
  t.code = TOK_FMT;
  t.name = upperOf(t.text);
  return true;
}

// The scan works by offset and consumes nothing until the end of the token is known. A doubled
// quote adds one quote to content, so 'it''s' yields it's.
void HkTokenizer::quoted(HkLexToken& t, bool quiet) {
  int q = in_.peek();
  std::string content;
  size_t i = 1;
  for (;;) {
    if (i >= kScanEnd) return tooLong(t, quiet);
    int c = in_.peek(i);
    if (c < 0) {
      // Not closed on its line: the statement ends here.
      t.text = in_.rest();
      in_.advance(t.text.size());
      // The closing quote is missing, so a ";" on this line may have been swallowed; the statement
      // has to end with the line.
      t.endsStatement = true;
      refuse(t, quiet, HK_PARSE_MSG_STRING_OPEN);
      return;
    }
    ++i;
    if (c == q) {
      if (in_.peek(i) != q) break;
      ++i;
    }
    content += static_cast<char>(c);
  }
  int s1 = in_.peek(i), s2 = in_.peek(i + 1);
  auto is = [](int c, char l) { return c == l || c == l - 'a' + 'A'; };
  size_t suffix = 0;
  t.code = TOK_QS;
  // A suffix counts only when no name character follows it: 'a'd is a date, but 'a'data is a
  // string followed by the name data.
  if (is(s1, 'd') && is(s2, 't') && !isNameChar(in_.peek(i + 2))) {
    t.code = TOK_DATETIME;
    suffix = 2;
  } else if (is(s1, 'd') && !isNameChar(s2)) {
    t.code = TOK_DATE;
    suffix = 1;
  } else if (is(s1, 't') && !isNameChar(s2)) {
    t.code = TOK_TIME;
    suffix = 1;
  } else if (is(s1, 'n') && !isNameChar(s2)) {
    t.code = TOK_VLITERAL;
    suffix = 1;
  }
  // The suffix counts towards the limit, so this is checked again once its length is known.
  if (i + suffix > HK_PARSE_MAX_TOKEN) return tooLong(t, quiet);
  t.text = in_.slice(i + suffix);
  in_.advance(i + suffix);
  std::optional<double> v;
  switch (t.code) {
    case TOK_QS:
      t.name = content;
      return;
    case TOK_VLITERAL:
      t.name = upperOf(content);
      return;
    case TOK_DATE:
      v = hkLitDate(content);
      break;
    case TOK_TIME:
      v = hkLitTime(content);
      break;
    default:
      v = hkLitDatetime(content);
      break;
  }
  // The literal is already consumed and endsStatement stays false, so the parser skips on to the
  // statement's own end.
  if (!v) return refuse(t, quiet, HK_PARSE_MSG_BAD_DATE);
  t.value = *v;
  t.name = t.text;
}

HkLexToken HkTokenizer::next(const HkGrammar& g, bool continuation, bool quiet) {
  HkLexToken t;
  int blanks = 0;
  bool more = skipSpace(t, continuation, quiet, blanks);
  t.blanks = static_cast<int16_t>(std::min(blanks, 32767));
  if (!more) {
    // An end token has no column and is never marked as piece text.
    t.srcPos = packPosition(t.line, 0, false);
    return t;
  }
  t.line = in_.line();
  t.column = static_cast<int>(in_.column());
  t.srcPos = packPosition(t.line, t.column, in_.inPiece());
  int c = in_.peek();
  if (isAlpha(c)) {
    if (!word(g, t)) {
      tooLong(t, quiet);
      return t;
    }
    // A library name has at most 8 characters: a longer one is refused
    // rather than cut to another library's name.
    if (t.code == TOK_COMPOUND && t.text.find('.') > kLibrefMax) refuse(t, quiet, HK_PARSE_MSG_LIBREF_LONG);
  } else if (isDigit(c) || (c == '.' && isDigit(in_.peek(1)))) {
    if (!number(t)) {
      tooLong(t, quiet);
      return t;
    }
    std::optional<double> v = hkLitNumber(t.text);
    if (!v) refuse(t, quiet, HK_PARSE_MSG_BAD_NUMBER);
    else t.value = *v;
  } else if (c == '.') {
    // ".A" is taken whole, but in ".AB" only the "." is the missing value and AB becomes the next
    // token. A "." before a digit went to number above.
    size_t n = isAlpha(in_.peek(1)) && !isNameChar(in_.peek(2)) ? 2 : 1;
    t.text = in_.slice(n);
    in_.advance(n);
    t.code = TOK_MISSING;
    t.name = upperOf(t.text);
    t.value = *hkLitMissing(t.text);
  } else if (c == '\'' || c == '"') {
    quoted(t, quiet);
    return t;
  } else if (c == '$' && format(t)) {
    // a format beginning with "$"
  } else if (c == ';') {
    in_.advance();
    t.text = t.name = ";";
    t.code = TOK_ENDJB;
  } else {
    // The first match wins, so the list must hold longer operators before their own prefixes, or a
    // two-character operator would be split.
    for (const auto& [text, code] : g.operators()) {
      bool match = true;
      for (size_t k = 0; k < text.size() && match; ++k) match = in_.peek(k) == static_cast<unsigned char>(text[k]);
      if (match) {
        t.text = text;
        t.name = text;
        t.code = static_cast<int16_t>(code);
        in_.advance(text.size());
        return t;
      }
    }
    t.text = std::string(1, static_cast<char>(c));
    // The stray character must be consumed, or the next call would meet it again without end.
    in_.advance();
    refuse(t, quiet, HK_PARSE_MSG_STRAY);
    return t;
  }
  if (t.code != HK_LEX_ERROR && t.text.size() > HK_PARSE_MAX_TOKEN) tooLong(t, quiet);
  return t;
}

// The parser calls this with the "*" taken and no other token read ahead. Quotes and comment marks
// mean nothing here, so a ";" inside a quoted string ends the statement too.
void HkTokenizer::skipCommentStatement() {
  // It ends at its ";", or with its file or the text run by EXECUTE.
  for (;;) {
    HkInputEdge e = in_.ensureLine(true);
    if (e == HkInputEdge::PIECE_END && !in_.atTextEnd()) continue;
    if (e != HkInputEdge::LINE) return;
    int c = in_.peek();
    if (c < 0) {
      e = in_.nextLine(true);
      if (e == HkInputEdge::LINE || (e == HkInputEdge::PIECE_END && !in_.atTextEnd())) continue;
      return;
    }
    in_.advance();
    if (c == ';') return;
  }
}

namespace {

// Characters to skip past an end line ("ENDSUBMIT", blanks, one ";"), or 0.
size_t endLineLength(const std::string& line) {
  static constexpr char kEnd[] = "ENDSUBMIT";
  size_t i = 0;
  while (i < line.size() && isBlank(static_cast<unsigned char>(line[i]))) ++i;
  for (size_t k = 0; k < sizeof kEnd - 1; ++k, ++i)
    if (i >= line.size() || upper(line[i]) != kEnd[k]) return 0;
  // Rejects a longer word such as ENDSUBMITTED.
  if (i < line.size() && isNameChar(static_cast<unsigned char>(line[i]))) return 0;
  size_t j = i;
  while (j < line.size() && isBlank(static_cast<unsigned char>(line[j]))) ++j;
  // For "  endsubmit ; x" the word ends at 11 and the ";" is at 12, so 13 is returned. Without a
  // ";" the result is 11 and the blanks stay in the input.
  if (j < line.size() && line[j] == ';') return j + 1;
  return i;
}

// True for an empty string as well, which captureBlock relies on when nothing follows its starting
// position on the line.
bool allBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return isBlank(static_cast<unsigned char>(c)); });
}

}  // namespace

// The rest of the current line joins the block only if it is not blank; later blank lines are
// kept. On false, out still holds the lines read so far.
bool HkTokenizer::captureBlock(std::string& out) {
  out.clear();
  bool first = true, any = false;
  std::string line = in_.rest();
  for (;;) {
    if (!(first && allBlank(line))) {
      if (size_t n = endLineLength(line)) {
        in_.advance(n);
        return true;
      }
      // Tests any rather than whether out is empty, so that a leading empty line keeps its line
      // break: "" and "b" give CR LF and then b.
      if (any) out += "\r\n";
      out += line;
      any = true;
    }
    in_.advance(line.size());
    first = false;
    HkInputEdge e = in_.nextLine(true);
    while (e == HkInputEdge::PIECE_END && !in_.atTextEnd()) e = in_.ensureLine(true);
    if (e != HkInputEdge::LINE) return false;
    line = in_.rest();
  }
}
