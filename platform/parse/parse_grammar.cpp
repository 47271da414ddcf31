/*
 * Checks a set of grammar tables once, then answers a parser's questions from them: which
 * alternative a rule takes on a token, what its symbols and semantic entries are, and how a token
 * reads in a message. A successful load must come first, because the lookups go through the
 * descriptor without testing the pointer. The tables stay in the caller's memory; the keyword map,
 * operator list, alternatives per rule and repair choices are built here. Prediction normally
 * indexes a row of the shared table, while rules without a row are matched against their
 * alternatives' first symbols.
 */
#include "platform/parse/parse_grammar.h"

#include <algorithm>
#include <climits>

namespace {

bool isWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

}  // namespace

bool HkGrammar::load(const ParseTableDesc* d, std::string& why) {
  // Cleared first and set again only after the table checks, so a failed load leaves no descriptor
  // behind. The comma returns below store the reason in why and then yield false.
  d_ = nullptr;
  if (d == nullptr) return why = "no descriptor", false;
  if (d->version != 1 || d->firstNonterminal != GRAMMAR_FIRST_NONTERMINAL ||
      d->terminalCount != GRAMMAR_TERMINALS || d->predictCount > GT_PREDICT)
    return why = "descriptor header", false;
  const void* tables[] = {d->altSymbols, d->altStart, d->altRule, d->predictTable, d->ruleOffsets,
                          d->semActionOf, d->semArgStart, d->semArgs, d->termText, d->termTextOffset,
                          d->termCode, d->termFlags, d->symbolFlags, d->ruleSetStart, d->tokenSets};
  for (const void* t : tables)
    if (t == nullptr) return why = "missing table", false;

  // Alternatives: every symbol in range. A rule's alternatives are the slots
  // that carry its number; rule 0 has only the first slot, as the slots
  // that belong to no rule carry 0 too.
  alts_.assign(GRAMMAR_RULES, {});
  for (int a = 0; a < GRAMMAR_ALTERNATIVES; ++a) {
    int start = d->altStart[a];
    if (start >= GT_ALT_SYMBOLS) return why = "alternative start", false;
    // An alternative is stored as its symbol count followed by that many symbols, so start + 1 + n
    // may equal the table size but not pass it.
    int n = d->altSymbols[start];
    if (n < 0 || start + 1 + n > GT_ALT_SYMBOLS) return why = "alternative length", false;
    for (int i = 1; i <= n; ++i) {
      int s = d->altSymbols[start + i];
      // Negative codes name semantic entries, with -s running from 1. A code of 0 fits none of the
      // three kinds and fails the load.
      bool ok = isTerminal(s) || isRule(s) || (s < 0 && -s <= GRAMMAR_SEM_ENTRIES);
      if (!ok) return why = "symbol code", false;
    }
    int r = d->altRule[a];
    if (r >= GRAMMAR_RULES) return why = "alternative rule", false;
    if (r > 0 || a == 0) alts_[r].push_back(a);
  }
  for (int r = 0; r < GRAMMAR_RULES; ++r)
    if (alts_[r].empty()) return why = "rule without alternatives", false;
  for (int r = 0; r < GRAMMAR_RULES; ++r) {
    // An offset may be negative because select adds a token code of at least 1. The lowest one,
    // -GRAMMAR_TERMINALS, reaches index 0 with the last terminal; its other sums stay negative,
    // and select turns them away.
    int off = d->ruleOffsets[r];
    if (off != RULE_NO_ROW && (off < -GRAMMAR_TERMINALS || off >= static_cast<int>(d->predictCount)))
      return why = "row offset", false;
  }
  for (int e = 0; e < GRAMMAR_SEM_ENTRIES; ++e) {
    int act = d->semActionOf[e];
    if (act < 1 || act > GRAMMAR_SEM_ACTIONS) return why = "semantic action", false;
    int start = d->semArgStart[e];
    if (start == SEM_NO_ARGS) continue;
    if (start >= GT_SEM_ARGS) return why = "argument start", false;
    int n = d->semArgs[start];
    // semRecord copies the arguments without a bound of its own and fills up to index 5, so the
    // limit of 6 has to be enforced here.
    if (n < 0 || n > 6 || start + 1 + n > GT_SEM_ARGS) return why = "argument count", false;
  }

  // Terminal texts: words are keywords, the rest operators.
  keywords_.clear();
  operators_.clear();
  for (int k = 1; k <= GRAMMAR_TERMINALS; ++k) {
    int off = d->termTextOffset[k - 1];
    if (off >= GT_TERM_TEXT || off + 1 + d->termText[off] > GT_TERM_TEXT) return why = "terminal text", false;
    std::string text(reinterpret_cast<const char*>(d->termText + off + 1), d->termText[off]);
    // Codes below the first operator code, the end token and empty texts get no spelling to match.
    // If two terminals share a word, emplace keeps the lower code.
    if (k < TOK_FIRST_OPERATOR || k == TOK_END || text.empty()) continue;
    if (isWordStart(text[0]))
      keywords_.emplace(text, k);
    else
      operators_.emplace_back(text, k);
  }
  // With longer texts first, a scan that takes the first match prefers the longest operator. The
  // stable sort keeps equal lengths in code order.
  std::stable_sort(operators_.begin(), operators_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  // Must be set before the relaxation, since symbols() reads through d_.
  d_ = d;

  // Least input to complete each rule: the alternative of least derivation
  // height, found by relaxation (a rule's height is 1 + the greatest height
  // among the rules of its cheapest alternative).
  std::vector<int> height(GRAMMAR_RULES, INT_MAX);
  repairAlt_.assign(GRAMMAR_RULES, -1);
  for (bool changed = true; changed;) {
    changed = false;
    for (int r = 0; r < GRAMMAR_RULES; ++r) {
      for (int a : alts_[r]) {
        int n = 0;
        const int16_t* sy = symbols(a, n);
        int h = 1;
        // INT_MAX marks a rule with no known derivation yet, and an alternative using one is put
        // off to a later pass. Terminals and semantic entries add nothing: an alternative without
        // rules has height 1, and one whose tallest rule has height 1 gets 2.
        for (int i = 0; i < n && h != INT_MAX; ++i)
          if (isRule(sy[i])) h = height[ruleOf(sy[i])] == INT_MAX ? INT_MAX : std::max(h, height[ruleOf(sy[i])] + 1);
        // Heights only fall, so the passes end. Each rule inside a chosen alternative is lower
        // than the rule being completed, so expanding repair alternatives repeatedly can't run in
        // a circle.
        if (h < height[r]) {
          height[r] = h;
          repairAlt_[r] = a;
          changed = true;
        }
      }
    }
  }
  // A rule still at -1 can be completed only through itself or through other such rules; repair
  // would never finish on it, so the whole load is refused.
  for (int r = 0; r < GRAMMAR_RULES; ++r)
    if (repairAlt_[r] < 0) return d_ = nullptr, why = "rule that derives no terminal string", false;
  return true;
}

int HkGrammar::select(int rule, int token) const {
  if (rule < 0 || rule >= GRAMMAR_RULES || !isTerminal(token)) return -1;
  int off = d_->ruleOffsets[rule];
  if (off == RULE_NO_ROW) return selectNoRow(rule, token, 0);
  // The sum can fall outside the table even for a checked offset, so it is tested again for each
  // token.
  int idx = off + token;
  if (idx < 0 || idx >= static_cast<int>(d_->predictCount)) return -1;
  int v = d_->predictTable[idx];
  if (v == 0) return -1;
  // Entries hold the alternative number plus one, and the sign is ignored here: both 5 and -5 give
  // alternative 4, while 0 means none.
  int a = (v < 0 ? -v : v) - 1;
  // An index can land on an entry of another rule, as rows lie in one table. Comparing the
  // alternative's owner turns such a hit into "no alternative".
  if (a >= GRAMMAR_ALTERNATIVES || d_->altRule[a] != rule) return -1;
  return a;
}

// A rule without a row: the alternative whose first terminal (after its
// semantic entries) is the token, else its empty alternative.
int HkGrammar::selectNoRow(int rule, int token, int depth) const {
  int empty = -1;
  for (int a : alts_[rule]) {
    int n = 0;
    const int16_t* sy = symbols(a, n);
    // Symbols are stored last first, so the search for the leading one starts at the end of the
    // array and steps over semantic entries.
    int i = n - 1;
    while (i >= 0 && sy[i] < 0) --i;
    if (i < 0) {
      // Only remembered for now: a later alternative that starts with the token must win over the
      // empty one.
      if (empty < 0) empty = a;
      continue;
    }
    int s = sy[i];
    if (isTerminal(s) && s == token) return a;
    if (isRule(s)) {
      int r = ruleOf(s);
      // The depth limit ends the descent when rules without rows lead back to one another. A
      // nested rule that offers only its empty alternative counts as a hit too.
      bool hit = d_->ruleOffsets[r] == RULE_NO_ROW ? depth < 8 && selectNoRow(r, token, depth + 1) >= 0
                                                  : select(r, token) >= 0;
      if (hit) return a;
    }
  }
  return empty;
}

// The alternative number isn't checked; it must come from select, repairAlt or the lists built by
// load.
const int16_t* HkGrammar::symbols(int alt, int& count) const {
  int start = d_->altStart[alt];
  count = d_->altSymbols[start];
  return d_->altSymbols + start + 1;
}

// Takes the entry number as a positive value, the negated symbol code. Unused arguments are set to
// 0, and an entry out of range leaves the record untouched.
bool HkGrammar::semRecord(int entry, SemRecord& rec) const {
  if (entry < 1 || entry > GRAMMAR_SEM_ENTRIES) return false;
  rec.action = static_cast<int16_t>(d_->semActionOf[entry - 1]);
  int start = d_->semArgStart[entry - 1];
  rec.count = start == SEM_NO_ARGS ? 0 : d_->semArgs[start];
  for (int i = 0; i < rec.count; ++i) rec.args[i] = d_->semArgs[start + 1 + i];
  for (int i = rec.count; i < 6; ++i) rec.args[i] = 0;
  return true;
}

// The view points into the descriptor's bytes, where a length byte precedes the text. It isn't
// zero-terminated and lasts only as long as the tables do.
std::string_view HkGrammar::termText(int code) const {
  if (!isTerminal(code)) return {};
  int off = d_->termTextOffset[code - 1];
  return {reinterpret_cast<const char*>(d_->termText + off + 1), d_->termText[off]};
}

int HkGrammar::keyword(std::string_view upperWord) const {
  auto it = keywords_.find(std::string(upperWord));
  return it == keywords_.end() ? 0 : it->second;
}

namespace {

// How a message names a token class; operators and keywords show as spelled.
std::string_view tokenClassText(int code) {
  switch (code) {
    case TOK_ENDJB: return "\";\"";
    case TOK_NAMEX: return "a name";
    case TOK_QS: return "a quoted string";
    case TOK_INT:
    case TOK_NBR: return "a number";
    case TOK_COMPOUND: return "a two-level name";
    case TOK_FMT: return "a format";
    case TOK_DATE:
    case TOK_TIME:
    case TOK_DATETIME: return "a date or time constant";
    case TOK_MISSING: return "a missing value";
    case TOK_VLITERAL: return "a name literal";
    default: return {};
  }
}

}  // namespace

std::string_view HkGrammar::tokenText(int code) const {
  std::string_view text = tokenClassText(code);
  return text.empty() ? termText(code) : text;
}

std::string HkGrammar::expected(int rule) const {
  std::string out;
  int shown = 0;
  std::string_view last;
  for (int t = 1; t <= GRAMMAR_TERMINALS; ++t) {
    if (select(rule, t) < 0) continue;
    std::string_view text = tokenText(t);
    // Compares with the previous text only, so like-named classes merge when no other accepted
    // token lies between them.
    if (text == last) continue;  // number classes and date forms read alike
    last = text;
    // Reached by a ninth differing text, so a list of exactly eight ends without the dots.
    if (shown == 8) return out + ", ...";
    if (!out.empty()) out += ", ";
    out += text;
    ++shown;
  }
  return out;
}
