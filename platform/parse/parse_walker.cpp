// The LL(1) walker: one statement unit per call.
//
// The stack holds symbols; a rule on top is replaced by the alternative the
// prediction table selects for the lookahead, a terminal is matched against
// it, and a semantic entry calls the action routine with the lookahead and
// the entry's record. The start rule is one unit followed by the end of
// input; the unit is complete when its ENDJB is matched, so the engine never
// reads past it, and the end-of-input terminal is only met at the true end.
//
// Words are not reserved. A word spelled like a keyword is read as the
// keyword or as a name by what the prediction table accepts at that point:
// when only one reading goes on it wins; when both do, the token after it
// decides; when both still go on, the keyword wins.
//
// A unit that is the single word QUIT ends the input of the step.
//
// A syntax error issues one message, skips to the end of the statement, and
// completes the derivation without input, running only the STMT and STEND
// actions, so that every statement, START and FINISH included, is ended.
#include <algorithm>
#include <string>

#include "platform/parse/parse_messages.h"
#include "platform/parse/parse_session.h"

namespace {

constexpr int TOK_STAR = 27;   // "*": a comment statement when it begins one
constexpr int TOK_COLON = 34;  // ":" after a name at the start: a label
constexpr int kOpeners[] = {24, 25, 179, 187};   // ( (| [ {
constexpr int kClosers[] = {26, 189, 180, 191};  // ) |) ] }
constexpr int TOK_LBRACE = 187;
constexpr int TOK_RBRACE = 191;

bool isOneOf(int code, const int (&set)[4]) { return std::find(std::begin(set), std::end(set), code) != std::end(set); }

// The walker's stack as seen by a trial parse: the real stack below and the
// trial's own expansions on top, so a trial never copies the stack.
class TrialStack {
 public:
  explicit TrialStack(const std::vector<int16_t>& base) : base_(base), below_(base.size()) {}
  bool pop(int& s) {
    if (!own_.empty()) {
      s = own_.back();
      own_.pop_back();
      return true;
    }
    if (below_ == 0) return false;
    s = base_[--below_];
    return true;
  }
  void push(int s) { own_.push_back(s); }

 private:
  const std::vector<int16_t>& base_;
  size_t below_;
  std::vector<int> own_;
};

// Whether the stack accepts token t1 and then (when t2 > 0) token t2.
bool accepts(const HkParserImpl& p, int t1, int t2) {
  const HkGrammar& g = p.grammar;
  TrialStack st(p.stack);
  int tok = t1;
  for (int steps = 0; steps < 100000; ++steps) {
    int s = 0;
    if (!st.pop(s)) return false;
    if (s < 0) continue;
    if (HkGrammar::isTerminal(s)) {
      if (s != tok) return false;
      if (t2 <= 0 || tok == t2) return true;
      tok = t2;
      t2 = 0;
      continue;
    }
    int a = g.select(HkGrammar::ruleOf(s), tok);
    if (a < 0) return false;
    int n = 0;
    const int16_t* sy = g.symbols(a, n);
    for (int i = 0; i < n; ++i) st.push(sy[i]);
  }
  return false;
}

bool acceptsThen(const HkParserImpl& p, int t1, const HkLexToken& next) {
  if (next.code == TOK_NAMEX && next.keyword != 0)
    return accepts(p, t1, TOK_NAMEX) || accepts(p, t1, next.keyword);
  return next.code > 0 && accepts(p, t1, next.code);
}

// Reads a word spelled like a keyword as the keyword or as a name.
void classify(HkParseSession& s, HkParserImpl& p) {
  HkLexToken& w = p.la;
  bool kw = accepts(p, w.keyword, 0);
  bool nm = accepts(p, TOK_NAMEX, 0);
  if (kw && nm) {
    const HkLexToken& next = hkParsePeekRaw(s, p, 0);
    kw = acceptsThen(p, w.keyword, next);
    nm = acceptsThen(p, TOK_NAMEX, next);
  }
  if (kw || !nm) w.code = w.keyword;
}

std::string tokenDescription(const HkLexToken& t) {
  if (t.code == TOK_END) return "end of input";
  if (t.code == HK_LEX_SOURCE_END) return "end of " + t.sourceName;
  return t.text;
}

void traceToken(const HkParseSession& s, const HkLexToken& t) {
  if (s.trace)
    hkParseTraceLine("SYN token " + std::to_string(t.code) + " '" + tokenDescription(t) + "' at " +
                     std::to_string(t.line) + ":" + std::to_string(t.column));
}

// The lookahead, read when first needed.
HkLexToken& look(HkParseSession& s, HkParserImpl& p) {
  if (p.haveLa) return p.la;
  p.la = hkParseTakeRaw(s, p);
  p.haveLa = true;
  if (p.skipping || p.repairing) return p.la;
  if (p.la.code == TOK_NAMEX && p.la.keyword != 0) classify(s, p);
  if (isOneOf(p.la.code, kOpeners) && ++p.nesting > HK_PARSE_MAX_NESTING) {
    hkParseMsg(HK_PARSE_MSG_TOO_DEEP, p.la.line, p.la.column, HK_PARSE_MAX_NESTING);
    p.la.code = HK_LEX_ERROR;  // reported: the error path adds no message
  } else if (isOneOf(p.la.code, kClosers) && p.nesting > 0) {
    --p.nesting;
  }
  if (p.la.code == TOK_LBRACE) p.literals.push_back({p.la.line, p.la.column});
  if (p.la.code == TOK_RBRACE && !p.literals.empty()) p.literals.pop_back();
  traceToken(s, p.la);
  return p.la;
}

void consume(HkParserImpl& p) { p.haveLa = false; }

bool endsStatement(const HkLexToken& t) {
  return t.code == TOK_ENDJB || t.code == TOK_END || t.code == HK_LEX_SOURCE_END ||
         (t.code == HK_LEX_ERROR && t.endsStatement);
}

// Reports the error at the lookahead, then skips to the end of the statement.
void syntaxError(HkParseSession& s, HkParserImpl& p, const std::string& expected) {
  const HkLexToken& t = p.la;
  if (t.code == TOK_END || t.code == HK_LEX_SOURCE_END) {
    const char* where = t.code == TOK_END ? "input" : t.sourceName.c_str();
    if (!p.literals.empty()) {
      hkParseMsg(HK_PARSE_MSG_LITERAL_OPEN, p.literals.back().line, p.literals.back().column, where);
    } else {
      hkParseMsg(HK_PARSE_MSG_CUT_OFF, t.line, where);
    }
  } else if (t.code != HK_LEX_ERROR) {
    hkParseMsg(HK_PARSE_MSG_SYNTAX, t.line, t.column, t.text.c_str(), expected.c_str());
  }
  if (s.trace) hkParseTraceLine("SYN error at '" + tokenDescription(t) + "', expecting " + expected);
  p.error = 1;
  s.quiet = true;
  p.skipping = true;
  while (!endsStatement(look(s, p))) consume(p);
  if (p.la.cancelled) p.error = HK_PARSE_CANCELLED;
  p.skipping = false;
  p.repairing = true;
}

// The label at the start of a unit: a name and ":".
void takeLabel(HkParseSession& s, HkParserImpl& p) {
  std::fill(std::begin(s.label.text), std::end(s.label.text), ' ');
  s.label.length = 0;
  HkLexToken& a = hkParsePeekRaw(s, p, 0);
  if (a.code != TOK_NAMEX || hkParsePeekRaw(s, p, 1).code != TOK_COLON) return;
  HkLexToken name = hkParseTakeRaw(s, p);
  hkParseTakeRaw(s, p);
  if (name.text.size() > PARSE_LABEL_MAX) {
    hkParseMsg(HK_PARSE_MSG_LABEL_LONG, name.line, name.column, name.text.c_str());
    name.text.resize(PARSE_LABEL_MAX);
  }
  std::copy(name.text.begin(), name.text.end(), s.label.text);
  s.label.length = static_cast<int16_t>(name.text.size());
  // A second label at once: this unit is the first label on its own.
  HkLexToken& b = hkParsePeekRaw(s, p, 0);
  if (b.code == TOK_NAMEX && hkParsePeekRaw(s, p, 1).code == TOK_COLON) {
    HkLexToken end;
    end.code = TOK_ENDJB;
    end.text = end.name = ";";
    end.line = b.line;
    end.column = b.column;
    end.srcPos = b.srcPos;
    s.ahead.push_front(end);
  }
}

void expand(HkParseSession& s, HkParserImpl& p, int rule, int alt) {
  int n = 0;
  const int16_t* sy = p.grammar.symbols(alt, n);
  for (int i = 0; i < n; ++i) p.stack.push_back(sy[i]);
  if (s.trace) hkParseTraceLine("SYN R" + std::to_string(rule) + " alternative " + std::to_string(alt));
}

}  // namespace

HkLexToken& hkParsePeekRaw(HkParseSession& s, const HkParserImpl& p, size_t k) {
  while (s.ahead.size() <= k) s.ahead.push_back(s.lexer.next(p.grammar, s.unitOpen, s.quiet));
  return s.ahead[k];
}

HkLexToken hkParseTakeRaw(HkParseSession& s, const HkParserImpl& p) {
  hkParsePeekRaw(s, p, 0);
  HkLexToken t = std::move(s.ahead.front());
  s.ahead.pop_front();
  return t;
}

int32_t hkParseWalkUnit(HkParseSession& s, HkParserImpl& p) {
  p.error = 0;
  p.stack.clear();
  p.haveLa = false;
  p.lastStmt = 0;
  p.skipping = p.repairing = false;
  p.nesting = 0;
  p.literals.clear();
  s.quiet = false;
  s.unitOpen = false;

  // Before the unit: ends of sources and comment statements. A statement
  // QUIT; ends the step: the engine answers end of input there and from
  // then on, without reading further.
  if (s.quit) return 0;
  for (;;) {
    const HkLexToken& t = hkParsePeekRaw(s, p, 0);
    if (t.code == TOK_END) return 0;
    if (t.code == TOK_NAMEX && t.name == "QUIT" && hkParsePeekRaw(s, p, 1).code == TOK_ENDJB) {
      if (s.trace) hkParseTraceLine("SYN QUIT ends the input");
      s.ahead.clear();
      s.quit = true;
      return 0;
    }
    if (t.code == HK_LEX_SOURCE_END) {
      s.ahead.pop_front();
      continue;
    }
    if (t.code == TOK_STAR && s.ahead.size() == 1) {
      s.ahead.pop_front();
      s.unitOpen = true;
      s.lexer.skipCommentStatement();
      s.unitOpen = false;
      continue;
    }
    break;
  }
  takeLabel(s, p);
  s.unitOpen = true;

  const HkGrammar& g = p.grammar;
  p.stack.push_back(static_cast<int16_t>(HkGrammar::symbolOf(0)));
  int budget = 1 << 20;  // expansions of the completion after an error
  while (!p.stack.empty()) {
    int top = p.stack.back();
    if (top == TOK_END) {
      p.stack.pop_back();
      break;
    }
    if (top < 0) {
      p.stack.pop_back();
      SemRecord rec{};
      if (!g.semRecord(-top, rec)) continue;
      if (rec.action == SEM_STMT && rec.count > 0) p.lastStmt = rec.args[0];
      if (rec.count == 0) rec.args[0] = static_cast<int16_t>(p.lastStmt);
      if (p.repairing && rec.action != SEM_STMT && rec.action != SEM_STEND) continue;
      HkLexToken& t = look(s, p);
      if (s.trace) hkParseTraceLine("SYN action " + std::to_string(rec.action) + " entry " + std::to_string(-top));
      if (p.action != nullptr) p.action(p.context, t.record(), &rec);
      continue;
    }
    if (p.repairing) {
      // Complete the derivation without input.
      if (--budget < 0) break;
      p.stack.pop_back();
      if (HkGrammar::isTerminal(top)) {
        if (top == TOK_ENDJB) {
          HkLexToken& t = look(s, p);
          if (t.code == TOK_END) s.ahead.push_front(t);  // left for the next call
          consume(p);
        }
        continue;
      }
      int r = HkGrammar::ruleOf(top);
      int a = g.select(r, TOK_ENDJB);
      expand(s, p, r, a >= 0 ? a : g.repairAlt(r));
      continue;
    }
    HkLexToken& t = look(s, p);
    if (HkGrammar::isTerminal(top)) {
      if (t.code == top) {
        p.stack.pop_back();
        consume(p);
      } else {
        syntaxError(s, p, std::string(g.tokenText(top)));
      }
      continue;
    }
    int r = HkGrammar::ruleOf(top);
    int a = t.code > 0 ? g.select(r, t.code) : -1;
    if (a < 0) {
      syntaxError(s, p, g.expected(r));
      continue;
    }
    p.stack.pop_back();
    expand(s, p, r, a);
    if (p.stack.size() > HK_PARSE_MAX_STACK) {
      hkParseMsg(HK_PARSE_MSG_TOO_DEEP, t.line, t.column, HK_PARSE_MAX_NESTING);
      t.code = HK_LEX_ERROR;
      syntaxError(s, p, "");
    }
  }
  if (p.haveLa) {
    // Only an end of input can be left over; it belongs to the next call.
    if (p.la.code == TOK_END) s.ahead.push_front(p.la);
    p.haveLa = false;
  }
  s.quiet = false;
  s.unitOpen = false;
  p.skipping = p.repairing = false;
  if (s.trace) hkParseTraceLine(std::string("SYN unit ") + (p.error ? "with error" : "done"));
  return p.error ? 2 : 1;
}
