// Data set options: OBS=, FIRSTOBS=, KEEP=, DROP= and RENAME= for input,
// LABEL= and TYPE= for output. Anything else is refused with a status; the
// values of password options never reach a status text or the log.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "platform/dataset/ds_engine.h"

namespace {

// A cursor over the caller's text, which it neither copies nor changes. The end is a pointer, so
// the text needs no terminating zero. The tests skip white space first, so even one that answers
// no may move p past blanks.
struct Lexer {
  const char* p;
  const char* end;

  void skip() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  }
  bool atEnd() {
    skip();
    return p >= end;
  }
  bool peek(char c) {
    skip();
    return p < end && *p == c;
  }
  bool take(char c) {
    if (!peek(c)) return false;
    ++p;
    return true;
  }
  // A word: letters, digits, underscores (a variable name or an option keyword).
  std::string word() {
    // Returns an empty string, with p left on the offending character, when no word starts here.
    // Callers must treat that as an error, or their loops would not advance.
    skip();
    const char* b = p;
    while (p < end && (std::isalnum(static_cast<unsigned char>(*p)) != 0 || *p == '_')) ++p;
    return std::string(b, static_cast<size_t>(p - b));
  }
  // True when a keyword followed by '=' starts here.
  bool optionAhead() {
    // Reads ahead by a word and '=', then puts p back whatever the answer.
    const char* save = p;
    std::string w = word();
    bool yes = !w.empty() && take('=');
    p = save;
    return yes;
  }
};

// Compared with the keyword after it is upper-cased, so these entries must be in capitals.
const char* const kPasswords[] = {"READ", "WRITE", "ALTER", "PW", "PASSWORD", "PROTECT", "KEY", "ENCRYPTKEY"};

int32_t bad(const std::string& why) { return dsFail(HKRC_DS_BAD_OPTION, why); }

int32_t number(Lexer& lx, const std::string& opt, int64_t* out) {
  lx.skip();
  std::string w = lx.word();
  // MAX, in any case, is stored as -1 and is accepted for OBS= only.
  if (strcasecmp(w.c_str(), "MAX") == 0 && opt == "OBS") {
    *out = -1;
    return 0;
  }
  // Eighteen digits are at most 10^18 - 1, which fits int64_t, so the loop below cannot overflow.
  // A sign is not part of a word, so "-5" arrives here as an empty word.
  if (w.empty() || w.size() > 18) return bad(opt + "= needs a whole number");
  int64_t v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return bad(opt + "= needs a whole number");
    // For "120", v goes 1, 12, 120.
    v = v * 10 + (c - '0');
  }
  if (opt == "FIRSTOBS" && v < 1) return bad("FIRSTOBS= must be at least 1");
  *out = v;
  return 0;
}

int32_t names(Lexer& lx, const std::string& opt, std::vector<std::string>* out) {
  bool paren = lx.take('(');
  while (!lx.atEnd()) {
    if (paren && lx.take(')')) return out->empty() ? bad(opt + "= names no variable") : 0;
    // Without parentheses the list runs until a ')' or the next option: in "KEEP=a b OBS=5" it
    // takes a and b, and OBS is left for the caller.
    if (!paren && (lx.peek(')') || lx.optionAhead())) break;
    std::string w = lx.word();
    if (w.empty() || w.size() > 32) return bad(opt + "= needs variable names");
    // Names are appended, so a repeated KEEP= or DROP= adds to the earlier list, whereas a
    // repeated OBS= replaces the value.
    out->push_back(w);
  }
  if (paren) return bad(opt + "=( is not closed");
  return out->empty() ? bad(opt + "= names no variable") : 0;
}

int32_t quoted(Lexer& lx, const std::string& opt, std::string* out) {
  lx.skip();
  if (lx.p < lx.end && (*lx.p == '\'' || *lx.p == '"')) {
    char q = *lx.p++;
    std::string t;
    while (lx.p < lx.end) {
      if (*lx.p == q) {
        // A doubled quote stands for one quote character: 'it''s' gives it's. The bound is tested
        // before the next character is read.
        if (lx.p + 1 < lx.end && lx.p[1] == q) {
          t += q;
          lx.p += 2;
          continue;
        }
        ++lx.p;
        if (t.size() > 256) return bad(opt + "= is longer than 256 characters");
        *out = t;
        return 0;
      }
      t += *lx.p++;
    }
    return bad(opt + "= has no closing quote");
  }
  // Without quotes the value is a single word and ends at the first blank or punctuation.
  std::string w = lx.word();
  if (w.empty()) return bad(opt + "= needs a value");
  *out = w;
  return 0;
}

}  // namespace

int32_t dsParseOptions(const char* text, int64_t length, int32_t mode, DsOptions* out) {
  // Options are gathered here and copied to out only at the end, so a refused text leaves the
  // caller's structure unchanged.
  DsOptions o;
  // A null text becomes an empty range whatever the length says, and parses to the defaults.
  Lexer lx{text != nullptr ? text : "", (text != nullptr ? text : "") + (text != nullptr ? length : 0)};
  bool closed = false;
  while (!lx.atEnd()) {
    // "OBS=5)" is accepted, while "OBS=5) KEEP=a" is refused.
    if (lx.take(')')) {
      // One closing parenthesis of the caller's text may end it.
      if (closed || !lx.atEnd()) return bad("unbalanced ')' in the options");
      closed = true;
      break;
    }
    std::string key = lx.word();
    if (key.empty()) return bad("an option must be a keyword followed by '='");
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Tested before '=' is taken, so the return comes before the value is read and the status text
    // holds the keyword alone.
    for (const char* pw : kPasswords) {
      if (key == pw) return dsFail(HKRC_DS_PASSWORD, key + "= (its value is not shown)");
    }
    if (!lx.take('=')) return bad("the option " + key + " needs '='");
    bool input = key == "OBS" || key == "FIRSTOBS" || key == "KEEP" || key == "DROP" || key == "RENAME";
    bool output = key == "LABEL" || key == "TYPE";
    if (!input && !output) return bad("the option " + key + "= is not known");
    // Mode 1 takes the input options and mode 2 the output ones; under another mode each known
    // option is refused.
    if (input && mode != 1) return bad(key + "= is an input option");
    if (output && mode != 2) return bad(key + "= is an output option");
    int32_t rc = 0;
    if (key == "OBS") rc = number(lx, key, &o.obs);
    else if (key == "FIRSTOBS") rc = number(lx, key, &o.firstObs);
    else if (key == "KEEP") rc = names(lx, key, &o.keep);
    else if (key == "DROP") rc = names(lx, key, &o.drop);
    else if (key == "RENAME") {
      if (!lx.take('(')) return bad("RENAME= needs (old=new ...)");
      while (!lx.take(')')) {
        if (lx.atEnd()) return bad("RENAME=( is not closed");
        std::string from = lx.word();
        if (from.empty() || from.size() > 32 || !lx.take('=')) return bad("RENAME= needs old=new pairs");
        std::string to = lx.word();
        if (to.empty() || to.size() > 32) return bad("RENAME= needs old=new pairs");
        // Pairs keep the order in which they were written, old name first.
        o.rename.emplace_back(from, to);
      }
    } else if (key == "LABEL") {
      rc = quoted(lx, key, &o.label);
      // Tells LABEL='' from no LABEL= at all, which the empty string alone could not.
      o.hasLabel = true;
    } else if (key == "TYPE") {
      rc = quoted(lx, key, &o.type);
      // The rc test keeps an earlier error from quoted() from being replaced.
      if (rc == 0 && o.type.size() > 8) rc = bad("TYPE= has at most 8 characters");
      o.hasType = true;
    }
    if (rc != 0) return rc;
  }
  // With a null out the call only checks the text.
  if (out != nullptr) *out = o;
  return 0;
}
