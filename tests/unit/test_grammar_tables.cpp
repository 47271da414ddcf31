// The generated grammar tables against the rule listing: figures, layout,
// costs, shortest strings and the selection table, each recomputed here
// from the decoded grammar.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <climits>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "parser/grammar_tables.h"

namespace {

// Rebuilds the grammar from the generated arrays and checks the remaining arrays against what
// follows from it. decoded() groups the slots into alternatives per rule, and sets() derives
// nullable, FIRST and FOLLOW from those; both are built on first use and then shared by the tests.
// The tests recompute costs, shortest lengths and selected slots from these, and compare the
// decoded text with the listing files. A symbol's value tells its kind: 1 to NTERM is a terminal,
// GRAMMAR_FIRST_NONTERMINAL and up a rule, and a negative number a semantic entry.
const GrammarTables& T = qorGrammarTables;
constexpr int NTERM = GRAMMAR_TERMINALS;
// Their altRule entry is 0, so decoding must skip them or they would show up as extra alternatives
// of R0.
const std::set<int> kNoRuleSlots = {216, 220, 360, 379, 380, 381, 717};
// Rules whose ruleOffsets value is RULE_NO_ROW; tableSelect gives -1 for them on any token.
const std::set<int> kNoRowRules = {0, 74, 164, 177};

// Indexed by action number, 1 to 46, with a filler at 0. The suffixes :20, :24, :40 and :42 are
// part of the compared text and keep apart actions that share a name.
const char* const kActionNames[] = {
    "?",     "NEGSI", "STMT",     "STEND", "STREF",    "STARG", "STLST", "STOP",  "DOOP",  "FLIST",
    "OPINI", "OPTRM", "OPNAM",    "OP",    "OPGEN",    "OPFUN", "SBEXP", "SBARG", "S",     "SPECL",
    "LTCHR:20", "LTNM1", "LTINT", "LTNUM", "LTCHR:24", "LTCOM", "LTEND", "STSET", "LITRP", "SBADJ",
    "NSUP",  "DSOPT", "PUSHN",    "NAME8", "STLMC",    "SUBST", "PRSTA", "PRSTO", "ADDAR", "LITPE",
    "LITPO:40", "LITPU", "LITPO:42", "LITNU", "CONTI", "LEAVE", "RONLY"};

bool isTerm(int s) { return s >= 1 && s <= NTERM; }
bool isRule(int s) { return s >= GRAMMAR_FIRST_NONTERMINAL; }
int ruleOf(int s) { return s - GRAMMAR_FIRST_NONTERMINAL; }

// Texts are stored with a length byte first, and k counts from 1, so terminal k has its offset at
// k - 1.
std::string termText(int k) {
  int off = T.termTextOffset[k - 1];
  return std::string(reinterpret_cast<const char*>(T.termText + off + 1), T.termText[off]);
}

// Symbols of a slot in natural order.
std::vector<int> slotSymbols(int slot) {
  // A slot is stored as its symbol count followed by the symbols backwards: the words 3, c, b, a
  // come out as a, b, c.
  int start = T.altStart[slot];
  int n = T.altSymbols[start];
  std::vector<int> out;
  for (int i = n; i >= 1; --i) out.push_back(T.altSymbols[start + i]);
  return out;
}

// Entry numbers count from 1. Unlike the symbols of a slot, the arguments are stored in natural
// order after their count.
std::vector<int> semArgs(int e) {
  std::vector<int> out;
  int start = T.semArgStart[e - 1];
  if (start == SEM_NO_ARGS) return out;
  for (int i = 1; i <= T.semArgs[start]; ++i) out.push_back(T.semArgs[start + i]);
  return out;
}

// The grammar as the tables hold it: per rule its slots and their symbols.
struct Decoded {
  // Runs parallel to alts: slots[r][k] is the slot number of alts[r][k], which the selection test
  // needs to turn a position back into a slot.
  std::vector<std::vector<int>> slots;                 // per rule
  std::vector<std::vector<std::vector<int>>> alts;     // per rule
};

const Decoded& decoded() {
  static const Decoded d = [] {
    Decoded g;
    g.slots.resize(GRAMMAR_RULES);
    g.alts.resize(GRAMMAR_RULES);
    for (int a = 0; a < GRAMMAR_ALTERNATIVES; ++a) {
      if (kNoRuleSlots.count(a)) continue;
      int r = T.altRule[a];
      g.slots[r].push_back(a);
      g.alts[r].push_back(slotSymbols(a));
    }
    return g;
  }();
  return d;
}

// A semantic entry is written with its action name and arguments, such as {STMT 3,7}. Symbol -5 is
// entry 5 and so reads semActionOf[4].
std::string symbolText(int s) {
  if (isTerm(s)) return "'" + termText(s) + "'";
  if (isRule(s)) return "R" + std::to_string(ruleOf(s));
  std::string out = std::string("{") + kActionNames[T.semActionOf[-s - 1]];
  std::vector<int> args = semArgs(-s);
  for (size_t i = 0; i < args.size(); ++i) out += (i ? "," : " ") + std::to_string(args[i]);
  return out + "}";
}

// A file that cannot be opened gives an empty list, which the callers' size assertions then
// report.
std::vector<std::string> dataLines(const std::string& file) {
  std::ifstream in(std::string(QOR_SOURCE_DIR) + "/tools/grammar/" + file);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

// Nullable rules, FIRST and FOLLOW sets, computed from the decoded grammar.
struct Sets {
  std::vector<bool> nullable;
  // Bit k stands for terminal k, hence NTERM + 1 bits with bit 0 unused.
  std::vector<std::bitset<NTERM + 1>> first, follow;
};

// Collects FIRST of seq from position from on, stopping after the first symbol that cannot be
// empty. On return, empty tells whether the whole rest can derive nothing; with from at the end of
// seq that is true and the set is empty.
std::bitset<NTERM + 1> firstOfSeq(const Sets& s, const std::vector<int>& seq, size_t from, bool& empty) {
  std::bitset<NTERM + 1> f;
  empty = true;
  for (size_t i = from; i < seq.size() && empty; ++i) {
    int x = seq[i];
    // Semantic entries consume no token, so they neither add to the set nor end the scan.
    if (x < 0) continue;
    if (isTerm(x)) {
      f.set(x);
      empty = false;
    } else {
      f |= s.first[ruleOf(x)];
      empty = s.nullable[ruleOf(x)];
    }
  }
  return f;
}

const Sets& sets() {
  static const Sets s = [] {
    const Decoded& g = decoded();
    Sets s;
    s.nullable.assign(GRAMMAR_RULES, false);
    s.first.resize(GRAMMAR_RULES);
    s.follow.resize(GRAMMAR_RULES);
    // Repeats until a pass changes nothing; the sets only grow, so this ends. A rule turning
    // nullable counts as a change too, because it can widen the FIRST set of rules already visited
    // in the pass.
    for (bool again = true; again;) {
      again = false;
      for (int r = 0; r < GRAMMAR_RULES; ++r)
        for (const auto& a : g.alts[r]) {
          bool empty;
          auto f = firstOfSeq(s, a, 0, empty) | s.first[r];
          if (f != s.first[r] || (empty && !s.nullable[r])) again = true;
          s.first[r] = f;
          if (empty) s.nullable[r] = true;
        }
    }
    // Needs the finished FIRST and nullable results of the loop above. No end token is seeded,
    // since slot 0 itself carries TOK_END after its rule.
    for (bool again = true; again;) {
      again = false;
      for (int r = 0; r < GRAMMAR_RULES; ++r)
        for (const auto& a : g.alts[r])
          for (size_t i = 0; i < a.size(); ++i) {
            if (!isRule(a[i])) continue;
            bool empty;
            auto f = firstOfSeq(s, a, i + 1, empty);
            // When nothing has to come after this symbol, whatever may follow r may follow the
            // symbol as well.
            if (empty) f |= s.follow[r];
            auto& dst = s.follow[ruleOf(a[i])];
            if ((f | dst) != dst) {
              dst |= f;
              again = true;
            }
          }
    }
    return s;
  }();
  return s;
}

// The slot the tables select for rule r on token t, or -1.
int tableSelect(int r, int t) {
  int off = T.ruleOffsets[r];
  if (off == RULE_NO_ROW) return -1;
  // Offsets can be negative, so only the sum is a valid index, and it is checked at both ends
  // before the access.
  int idx = off + t;
  if (idx < 0 || idx >= GRAMMAR_PREDICT_ENTRIES) return -1;
  int v = T.predictTable[idx];
  if (v == 0) return -1;
  // An entry holds the slot number plus one, with 0 for no selection: both 13 and -13 mean slot
  // 12. The sign tells whether FIRST or FOLLOW chose the slot, which the selection test checks
  // separately.
  int a = std::abs(v) - 1;
  // An entry that leads to another rule's slot counts as no selection for r, so rows may overlap
  // in the table.
  return a < GRAMMAR_ALTERNATIVES && T.altRule[a] == r ? a : -1;
}

// The kept string of rule r, stored as a count followed by the tokens in natural order.
std::vector<int> tokenSet(int r) {
  int off = T.ruleSetStart[r];
  std::vector<int> out;
  for (int i = 1; i <= T.tokenSets[off]; ++i) out.push_back(T.tokenSets[off + i]);
  return out;
}

// A text that matches no terminal adds nothing, so callers that take element 0 rely on the text
// being in the table.
std::vector<int> codes(std::initializer_list<const char*> texts) {
  std::vector<int> out;
  for (const char* t : texts)
    for (int k = 1; k <= NTERM; ++k)
      if (termText(k) == t) out.push_back(k);
  return out;
}

}  // namespace

TEST(GrammarTables, DescriptorHoldsTheFixedHeaderAndTheTables) {
  const ParseTableDesc* d = qorsemtables();
  ASSERT_EQ(d, &qorGrammarDesc);
  EXPECT_EQ(d->version, 1);
  EXPECT_EQ(d->firstNonterminal, 193);
  EXPECT_EQ(d->terminalCount, 192);
  EXPECT_EQ(d->predictCount, 3420);
  EXPECT_EQ(d->fixed127, 127);
  EXPECT_EQ(d->fixed63, 63);
  EXPECT_EQ(d->classTerminals, 19u);
  EXPECT_TRUE(std::all_of(std::begin(d->zero1), std::end(d->zero1), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(std::begin(d->zero2), std::end(d->zero2), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(d->altSymbols, T.altSymbols);
  EXPECT_EQ(d->predictTable, T.predictTable);
  EXPECT_EQ(d->termFlags, T.termFlags);
  EXPECT_EQ(d->tokenSets, T.tokenSets);
  // The words used in tokenSets: the furthest list end.
  uint32_t used = 0;
  // A list starting at word 10 with three tokens fills words 10 to 13, so its end is 10 + 1 + 3 =
  // 14.
  for (int r = 0; r < GRAMMAR_RULES; ++r)
    used = std::max<uint32_t>(used, T.ruleSetStart[r] + 1u + T.tokenSets[T.ruleSetStart[r]]);
  EXPECT_EQ(d->tokenSetWords, used);
}

TEST(GrammarTables, FiguresOfRulesSlotsTerminalsAndEntries) {
  const Decoded& g = decoded();
  int real = 0;
  for (int r = 0; r < GRAMMAR_RULES; ++r) {
    EXPECT_FALSE(g.alts[r].empty()) << "R" << r;
    // Counts decoded alternatives only, so the slots in kNoRuleSlots are not part of the figure.
    real += static_cast<int>(g.alts[r].size());
  }
  EXPECT_EQ(real, 711);
  // Rules come in ascending order, each rule's slots one after another apart
  // from the slots that belong to no rule.
  int prevRule = 0;
  for (int a = 0; a < GRAMMAR_ALTERNATIVES; ++a) {
    if (kNoRuleSlots.count(a)) {
      EXPECT_EQ(T.altRule[a], 0) << a;
      continue;
    }
    EXPECT_GE(T.altRule[a], prevRule) << a;
    prevRule = T.altRule[a];
  }
  EXPECT_EQ(slotSymbols(0), (std::vector<int>{GRAMMAR_FIRST_NONTERMINAL + 336, TOK_END}));
  EXPECT_EQ(slotSymbols(717), slotSymbols(0));
  // Each slot of no rule is a copy of a neighbouring alternative, shortened or whole.
  for (int a : {216, 220, 360, 379, 380, 381}) {
    std::vector<int> f = slotSymbols(a);
    bool copy = false;
    for (int b = a - 3; b <= a + 3; ++b) {
      if (b == a || kNoRuleSlots.count(b)) continue;
      std::vector<int> n = slotSymbols(b);
      // The size test must come first: std::equal reads f.size() symbols from n. A match means f
      // is a prefix of n or all of it.
      copy |= f.size() <= n.size() && std::equal(f.begin(), f.end(), n.begin());
    }
    EXPECT_TRUE(copy) << "slot " << a;
  }
  // The end of the last slot's list: its start, one word for the count, then the symbols.
  int words = T.altStart[717] + 1 + T.altSymbols[T.altStart[717]];
  EXPECT_EQ(words, 2100);

  for (int k = 1; k <= NTERM; ++k) {
    EXPECT_EQ(T.termCode[k - 1], k);
    bool heavy = k == 1 || k == 25 || k == 189 || k == 192;
    EXPECT_EQ(T.termFlags[k - 1], heavy ? 127 : 1) << k;
  }
  EXPECT_EQ(termText(1), "ENDJB");
  EXPECT_EQ(termText(30), ",");
  EXPECT_EQ(termText(129), "PRINT");
  EXPECT_EQ(termText(192), "$$$");
  // The end of the last text, counted as offset, length byte and characters, gives the bytes in
  // use.
  EXPECT_EQ(T.termTextOffset[191] + 1 + T.termText[T.termTextOffset[191]], 1064);

  std::set<std::pair<int, std::vector<int>>> pairs;
  for (int e = 1; e <= GRAMMAR_SEM_ENTRIES; ++e) {
    EXPECT_GE(T.semActionOf[e - 1], 1);
    EXPECT_LE(T.semActionOf[e - 1], 46);
    // insert fails on a repeated pair, so no two entries may share both action and arguments.
    EXPECT_TRUE(pairs.insert({T.semActionOf[e - 1], semArgs(e)}).second) << "entry " << e;
  }
  // OPTRM (11) and NSUP (30) belong to no entry.
  for (int e = 0; e < GRAMMAR_SEM_ENTRIES; ++e) {
    EXPECT_NE(T.semActionOf[e], 11);
    EXPECT_NE(T.semActionOf[e], 30);
  }
}

TEST(GrammarTables, DecodingGivesBackTheRuleListingAndTheEntries) {
  const Decoded& g = decoded();
  std::vector<std::string> listing = dataLines("rules.txt");
  ASSERT_EQ(listing.size(), 337u);
  for (int r = 0; r < GRAMMAR_RULES; ++r) {
    // Builds the line exactly as the listing spells it. A rule 7 with an empty alternative and a
    // comma would read R7 = () | ','.
    std::string line = "R" + std::to_string(r) + " =";
    for (size_t k = 0; k < g.alts[r].size(); ++k) {
      if (k) line += " |";
      if (g.alts[r][k].empty()) line += " ()";
      for (int s : g.alts[r][k]) line += " " + symbolText(s);
    }
    EXPECT_EQ(line, listing[r]);
  }
  std::vector<std::string> entries;
  for (const std::string& l : dataLines("semantics.txt"))
    if (l.rfind("entry ", 0) == 0) entries.push_back(l.substr(6));
  ASSERT_EQ(entries.size(), 226u);
  for (int e = 1; e <= GRAMMAR_SEM_ENTRIES; ++e) {
    // The entry listing has another form than symbolText: number, name and arguments in round
    // brackets, as in 5 STMT(3,7), with no brackets when there are no arguments.
    std::string text = std::to_string(e) + " " + kActionNames[T.semActionOf[e - 1]];
    std::vector<int> args = semArgs(e);
    for (size_t i = 0; i < args.size(); ++i) text += (i ? "," : "(") + std::to_string(args[i]);
    if (!args.empty()) text += ")";
    EXPECT_EQ(text, entries[e - 1]);
  }
}

TEST(GrammarTables, CostsFollowTheTerminalCosts) {
  const Decoded& g = decoded();
  auto termCost = [](int k) {
    std::string t = termText(k);
    if (t == "(|" || t == "=" || t == "[" || t == "|)" || t == "$$$") return 127;
    return t == "START" ? 100 : 1;
  };
  for (int k = 1; k <= NTERM; ++k) EXPECT_EQ(T.symbolFlags[k - 1], termCost(k)) << termText(k);
  // 192 terminals and 337 rules fill the first 529 places; the rest must stay zero.
  for (int i = 529; i < GT_SYMBOL_FLAGS; ++i) EXPECT_EQ(T.symbolFlags[i], 0);
  // Rule costs lie directly behind the terminal costs in the same array.
  auto cost = [](int r) { return static_cast<int>(T.symbolFlags[NTERM + r]); };
  for (int r = 0; r < GRAMMAR_RULES; ++r) {
    // The cheapest alternative sets the cost, each sum being capped at 127: START with 30
    // terminals of cost 1 makes 130 and counts as 127. Costs of inner rules are read from the
    // table itself, so this checks that the values agree with each other.
    int best = INT_MAX;
    for (const auto& a : g.alts[r]) {
      int c = 0;
      for (int s : a)
        if (s > 0) c += isTerm(s) ? termCost(s) : cost(ruleOf(s));
      best = std::min(best, std::min(c, 127));
    }
    EXPECT_EQ(cost(r), best) << "R" << r;
  }
  EXPECT_EQ(cost(1), 0);
  EXPECT_EQ(cost(2), 1);
  EXPECT_EQ(cost(326), 100);
  for (int r : {0, 9, 17, 77, 223}) EXPECT_EQ(cost(r), 127) << "R" << r;
  int zero = 0, nullable = 0, lengthCost = 0;
  for (int r = 0; r < GRAMMAR_RULES; ++r) {
    zero += cost(r) == 0;
    nullable += sets().nullable[r];
    // Each terminal costs at least 1, so a cost of zero has to coincide with a rule that can
    // derive nothing.
    EXPECT_EQ(cost(r) == 0, sets().nullable[r]) << "R" << r;
    // Counts the rules whose cost is just the length of their kept string. R0 is not one of them:
    // its string is empty but its cost is 127.
    lengthCost += cost(r) == static_cast<int>(tokenSet(r).size());
  }
  EXPECT_EQ(nullable, 135);
  EXPECT_EQ(zero, 135);
  EXPECT_EQ(lengthCost, 315);
}

namespace {

// Whether the symbols seq[k..] derive the terminal string w[i..j).
bool derives(const std::vector<int>& seq, size_t k, const std::vector<int>& w, size_t i, size_t j, int depth);

bool ruleDerives(int r, const std::vector<int>& w, size_t i, size_t j, int depth) {
  // Stops recursion through rules that reach themselves without consuming a token. A derivation
  // nested deeper than this counts as not found.
  if (depth > 64) return false;
  for (const auto& a : decoded().alts[r])
    if (derives(a, 0, w, i, j, depth + 1)) return true;
  return false;
}

bool derives(const std::vector<int>& seq, size_t k, const std::vector<int>& w, size_t i, size_t j, int depth) {
  while (k < seq.size() && seq[k] < 0) ++k;
  // With no symbols left, the match holds only if no tokens are left either.
  if (k == seq.size()) return i == j;
  int s = seq[k];
  if (isTerm(s)) return i < j && w[i] == s && derives(seq, k + 1, w, i + 1, j, depth);
  // Tries each split: the rule takes w[i..m) and the remaining symbols take w[m..j). Starting at m
  // = i lets the rule derive nothing.
  for (size_t m = i; m <= j; ++m)
    if (ruleDerives(ruleOf(s), w, i, m, depth) && derives(seq, k + 1, w, m, j, depth)) return true;
  return false;
}

}  // namespace

TEST(GrammarTables, EachRuleKeepsAShortestStringItDerives) {
  const Decoded& g = decoded();
  // Shortest lengths by relaxation.
  std::vector<int> len(GRAMMAR_RULES, INT_MAX);
  // INT_MAX marks a length not yet known. An alternative using such a rule sums to at least
  // INT_MAX and cannot win, and a 64-bit long holds sums of several of them. Passes repeat because
  // a shorter inner rule can shorten rules handled earlier.
  for (bool again = true; again;) {
    again = false;
    for (int r = 0; r < GRAMMAR_RULES; ++r)
      for (const auto& a : g.alts[r]) {
        long n = 0;
        for (int s : a)
          if (s > 0) n += isTerm(s) ? 1 : (len[ruleOf(s)] == INT_MAX ? INT_MAX : len[ruleOf(s)]);
        if (n < len[r]) {
          len[r] = static_cast<int>(n);
          again = true;
        }
      }
  }
  EXPECT_TRUE(tokenSet(0).empty());
  EXPECT_EQ(T.ruleSetStart[0], 0);
  // R0 is left out, as it keeps no string although its alternative ends in a token.
  for (int r = 1; r < GRAMMAR_RULES; ++r) {
    std::vector<int> w = tokenSet(r);
    // Equal length alone proves little; together with the derivation check below it shows that the
    // kept string is a shortest one.
    EXPECT_EQ(static_cast<int>(w.size()), len[r]) << "R" << r;
    EXPECT_LE(w.size(), 6u);
    EXPECT_TRUE(ruleDerives(r, w, 0, w.size(), 0)) << "R" << r;
  }
  EXPECT_EQ(tokenSet(2), codes({"INT"}));
  EXPECT_EQ(tokenSet(20), codes({"(", ")"}));
  std::vector<int> where = {codes({"NAMEX"})[0], codes({"<"})[0], codes({"QS"})[0]};
  EXPECT_EQ(tokenSet(59), where);
}

TEST(GrammarTables, SelectionAgreesWithFirstFollowAndThePolicy) {
  const Decoded& g = decoded();
  const Sets& s = sets();
  std::set<int> noRow, conflicts;
  for (int r = 0; r < GRAMMAR_RULES; ++r) {
    if (T.ruleOffsets[r] == RULE_NO_ROW) {
      noRow.insert(r);
      continue;
    }
    // A negative offset merely cuts off the low tokens: at -176, token 175 gives index -1 and
    // selects nothing, while token 176 reads entry 0.
    EXPECT_GE(T.ruleOffsets[r], -176);
    EXPECT_LE(T.ruleOffsets[r], GRAMMAR_PREDICT_ENTRIES - 1);
    for (int t = 1; t <= NTERM; ++t) {
      std::vector<int> byFirst, byFollow;
      for (size_t k = 0; k < g.alts[r].size(); ++k) {
        bool empty;
        auto f = firstOfSeq(s, g.alts[r][k], 0, empty);
        if (f.test(t)) byFirst.push_back(static_cast<int>(k));
        if (empty && s.follow[r].test(t)) byFollow.push_back(static_cast<int>(k));
      }
      // Merged into a set so that an alternative found through both FIRST and FOLLOW counts once.
      // Two different alternatives on one token make the rule a conflict.
      std::set<int> all(byFirst.begin(), byFirst.end());
      all.insert(byFollow.begin(), byFollow.end());
      if (all.size() > 1) conflicts.insert(r);
      // The policy: the first alternative whose FIRST holds the token wins, and FOLLOW matters
      // only when there is none.
      int want = -1;
      bool viaFirst = false;
      if (!byFirst.empty()) {
        want = byFirst[0];
        viaFirst = true;
      } else if (!byFollow.empty()) {
        want = byFollow[0];
        // Among the FOLLOW candidates, an alternative with no symbols at all beats an earlier one
        // that is empty only through nullable rules or semantic entries.
        for (int k : byFollow)
          if (g.alts[r][k].empty()) want = k;
      }
      int got = tableSelect(r, t);
      int wantSlot = want < 0 ? -1 : g.slots[r][want];
      ASSERT_EQ(got, wantSlot) << "R" << r << " on " << termText(t);
      if (got >= 0) {
        // A positive entry must come from FIRST and a negative one from FOLLOW.
        EXPECT_EQ(T.predictTable[T.ruleOffsets[r] + t] > 0, viaFirst) << "R" << r << " on " << t;
      }
    }
  }
  EXPECT_EQ(noRow, kNoRowRules);
  EXPECT_EQ(conflicts, (std::set<int>{12, 15, 22, 34, 100, 133, 154, 156, 207, 232, 233}));
  // f() has no argument and [] no item; a name after RESET STORAGE = is its value.
  EXPECT_EQ(tableSelect(12, codes({")"})[0]), g.slots[12][1]);
  EXPECT_EQ(tableSelect(15, codes({"]"})[0]), g.slots[15][1]);
  EXPECT_EQ(tableSelect(207, TOK_ENDJB), g.slots[207][1]);
  EXPECT_EQ(tableSelect(232, TOK_NAMEX), g.slots[232][0]);
  EXPECT_EQ(tableSelect(233, TOK_NAMEX), g.slots[233][0]);
}
