// Builds the grammar tables from the rule listing.
//
//   qor_grammar_gen DATA_DIR OUT.cpp [LISTING.txt]
//
// DATA_DIR holds rules.txt (the rules), terminals.txt (the 192 terminals),
// semantics.txt (the action names and the semantic entries) and layout.txt
// (rules without a row, the slots that belong to no rule). The output is a
// C++ source that defines qorGrammarTables and qorGrammarDesc; the listing
// shows the analysis: FIRST and FOLLOW sets, costs, shortest strings and
// how each conflict of the selection table was settled.
//
// Selection policy: an alternative whose FIRST set holds the token beats one
// chosen through FOLLOW; among FIRST candidates the earlier alternative wins;
// where only FOLLOW selects and several alternatives derive the empty
// string, the empty alternative wins (else the earliest of them).
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/grammar.h"

namespace {

constexpr int NT = GRAMMAR_TERMINALS;  // terminal codes 1..NT
using TermSet = std::bitset<NT + 1>;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "qor_grammar_gen: %s\n", why.c_str());
  std::exit(1);
}

std::vector<std::string> dataLines(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot read " + path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line);
  }
  return out;
}

struct SemEntry {
  int action = 0;
  std::vector<int> args;
};

struct Grammar {
  std::vector<std::string> termText;         // index code - 1
  std::map<std::string, int> termCode;       // text -> code
  std::map<std::string, std::vector<int>> actionNumbers;  // name -> numbers
  std::vector<std::string> actionName;       // index number
  std::vector<SemEntry> entries;             // index e - 1
  std::map<std::pair<int, std::vector<int>>, int> entryOf;  // (action, args) -> e
  std::vector<std::vector<std::vector<int>>> rules;  // rule -> alternatives -> symbols
  std::set<int> noRow;
  struct Filler {
    int slot, copyOf, drop;
  };
  std::vector<Filler> fillers;
  int repeatSlot = -1, repeatOf = -1;
};

bool isRule(int s) { return s >= GRAMMAR_FIRST_NONTERMINAL; }
bool isTerm(int s) { return s >= 1 && s <= NT; }
int ruleOf(int s) { return s - GRAMMAR_FIRST_NONTERMINAL; }

void readTerminals(Grammar& g, const std::string& dir) {
  for (const std::string& line : dataLines(dir + "/terminals.txt")) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos) fail("bad terminal line: " + line);
    int code = std::atoi(line.substr(0, sp).c_str());
    std::string text = line.substr(sp + 1);
    if (code != static_cast<int>(g.termText.size()) + 1) fail("terminal codes out of order at " + line);
    if (text.empty() || text.size() > 255) fail("bad terminal text at " + line);
    if (!g.termCode.emplace(text, code).second) fail("terminal text twice: " + text);
    g.termText.push_back(text);
  }
  if (g.termText.size() != NT) fail("expected 192 terminals");
}

// Splits "NAME", "NAME:N", "NAME(a,b)", "NAME:N(a)" or the rule form
// "NAME a,b" into the action number and the arguments.
SemEntry parseEntry(const Grammar& g, const std::string& entryText) {
  std::string name = entryText, args;
  size_t open = entryText.find_first_of("( ");
  if (open != std::string::npos) {
    name = entryText.substr(0, open);
    args = entryText.substr(open + 1);
    if (entryText[open] == '(') {
      if (args.empty() || args.back() != ')') fail("bad entry " + entryText);
      args.pop_back();
    }
  }
  SemEntry e;
  size_t colon = name.find(':');
  if (colon != std::string::npos) {
    e.action = std::atoi(name.substr(colon + 1).c_str());
    name = name.substr(0, colon);
    if (e.action < 1 || e.action >= static_cast<int>(g.actionName.size()) || g.actionName[e.action] != name)
      fail("action number does not match its name: " + entryText);
  } else {
    auto it = g.actionNumbers.find(name);
    if (it == g.actionNumbers.end()) fail("unknown action " + entryText);
    if (it->second.size() != 1) fail("action " + name + " needs its number: " + entryText);
    e.action = it->second[0];
  }
  std::stringstream ss(args);
  std::string item;
  while (std::getline(ss, item, ',')) {
    if (item.empty()) fail("empty argument in " + entryText);
    e.args.push_back(std::atoi(item.c_str()));
  }
  return e;
}

void readSemantics(Grammar& g, const std::string& dir) {
  g.actionName.assign(1, "");
  for (const std::string& line : dataLines(dir + "/semantics.txt")) {
    std::stringstream ss(line);
    std::string kind, num, entryText;
    ss >> kind >> num >> entryText;
    int n = std::atoi(num.c_str());
    if (kind == "action") {
      if (n != static_cast<int>(g.actionName.size())) fail("action numbers out of order at " + line);
      g.actionName.push_back(entryText);
      g.actionNumbers[entryText].push_back(n);
    } else if (kind == "entry") {
      if (n != static_cast<int>(g.entries.size()) + 1) fail("entry numbers out of order at " + line);
      SemEntry e = parseEntry(g, entryText);
      if (!g.entryOf.emplace(std::make_pair(e.action, e.args), n).second)
        fail("the same action and arguments in two entries: " + line);
      g.entries.push_back(e);
    } else {
      fail("bad semantics line: " + line);
    }
  }
  if (g.actionName.size() != GRAMMAR_SEM_ACTIONS + 1) fail("expected 46 actions");
  if (g.entries.size() != GRAMMAR_SEM_ENTRIES) fail("expected 226 semantic entries");
}

// One rule line: "Rn = A | B | ()".
void readRules(Grammar& g, const std::string& dir) {
  for (const std::string& line : dataLines(dir + "/rules.txt")) {
    size_t eq = line.find(" = ");
    if (line.size() < 2 || line[0] != 'R' || eq == std::string::npos) fail("bad rule line: " + line);
    int r = std::atoi(line.substr(1, eq - 1).c_str());
    if (r != static_cast<int>(g.rules.size())) fail("rules out of order at " + line);
    std::vector<std::vector<int>> alts(1);
    bool sawEmpty = false;
    const std::string rhs = line.substr(eq + 3);
    size_t i = 0;
    while (i < rhs.size()) {
      char c = rhs[i];
      if (c == ' ') {
        ++i;
      } else if (c == '\'') {
        size_t j = rhs.find('\'', i + 1);
        if (j == std::string::npos || j == i + 1) fail("bad terminal in " + line);
        std::string text = rhs.substr(i + 1, j - i - 1);
        auto it = g.termCode.find(text);
        if (it == g.termCode.end()) fail("unknown terminal '" + text + "' in " + line);
        alts.back().push_back(it->second);
        i = j + 1;
      } else if (c == '{') {
        size_t j = rhs.find('}', i);
        if (j == std::string::npos) fail("bad entry in " + line);
        SemEntry e = parseEntry(g, rhs.substr(i + 1, j - i - 1));
        auto it = g.entryOf.find({e.action, e.args});
        if (it == g.entryOf.end()) fail("no semantic entry " + rhs.substr(i, j - i + 1) + " in " + line);
        alts.back().push_back(-it->second);
        i = j + 1;
      } else if (c == '|') {
        alts.emplace_back();
        ++i;
      } else if (rhs.compare(i, 2, "()") == 0) {
        sawEmpty = true;
        i += 2;
      } else if (c == 'R') {
        size_t j = i + 1;
        while (j < rhs.size() && rhs[j] >= '0' && rhs[j] <= '9') ++j;
        if (j == i + 1) fail("bad symbol in " + line);
        int n = std::atoi(rhs.substr(i + 1, j - i - 1).c_str());
        if (n < 0 || n >= GRAMMAR_RULES) fail("rule out of range in " + line);
        alts.back().push_back(GRAMMAR_FIRST_NONTERMINAL + n);
        i = j;
      } else {
        fail("bad character in " + line);
      }
    }
    for (const auto& a : alts)
      if (a.empty() && !sawEmpty) fail("empty alternative without () in " + line);
    g.rules.push_back(alts);
  }
  if (g.rules.size() != GRAMMAR_RULES) fail("expected 337 rules");
}

void readLayout(Grammar& g, const std::string& dir) {
  for (const std::string& line : dataLines(dir + "/layout.txt")) {
    std::stringstream ss(line);
    std::string kind;
    ss >> kind;
    if (kind == "norow") {
      int r;
      while (ss >> r) g.noRow.insert(r);
    } else if (kind == "filler") {
      Grammar::Filler f{};
      if (!(ss >> f.slot >> f.copyOf >> f.drop) || f.copyOf >= f.slot) fail("bad filler line: " + line);
      g.fillers.push_back(f);
    } else if (kind == "repeat") {
      if (!(ss >> g.repeatSlot >> g.repeatOf)) fail("bad repeat line: " + line);
    } else {
      fail("bad layout line: " + line);
    }
  }
}

// ---------------------------------------------------------------- analysis

struct Analysis {
  std::vector<bool> nullable;          // per rule
  std::vector<TermSet> first, follow;  // per rule
  std::vector<int> cost;               // per rule, capped at 127
  std::vector<std::vector<int>> shortest;  // per rule
  std::vector<int> termCost;           // per terminal code
};

// FIRST of a symbol sequence, and whether it derives the empty string.
TermSet firstOf(const Analysis& an, const std::vector<int>& seq, size_t from, bool& empty) {
  TermSet out;
  for (size_t i = from; i < seq.size(); ++i) {
    int s = seq[i];
    if (s < 0) continue;
    if (isTerm(s)) {
      out.set(s);
      empty = false;
      return out;
    }
    out |= an.first[ruleOf(s)];
    if (!an.nullable[ruleOf(s)]) {
      empty = false;
      return out;
    }
  }
  empty = true;
  return out;
}

Analysis analyse(const Grammar& g) {
  Analysis an;
  const int R = GRAMMAR_RULES;
  an.nullable.assign(R, false);
  an.first.assign(R, TermSet());
  an.follow.assign(R, TermSet());
  for (bool changed = true; changed;) {
    changed = false;
    for (int r = 0; r < R; ++r) {
      for (const auto& a : g.rules[r]) {
        bool empty = false;
        TermSet f = firstOf(an, a, 0, empty);
        if ((f | an.first[r]) != an.first[r]) {
          an.first[r] |= f;
          changed = true;
        }
        if (empty && !an.nullable[r]) {
          an.nullable[r] = true;
          changed = true;
        }
      }
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (int r = 0; r < R; ++r) {
      for (const auto& a : g.rules[r]) {
        for (size_t i = 0; i < a.size(); ++i) {
          if (!isRule(a[i])) continue;
          bool empty = false;
          TermSet f = firstOf(an, a, i + 1, empty);
          if (empty) f |= an.follow[r];
          TermSet& dst = an.follow[ruleOf(a[i])];
          if ((f | dst) != dst) {
            dst |= f;
            changed = true;
          }
        }
      }
    }
  }

  // Costs: a terminal costs 1, the brackets that stand for others, "=" and
  // the end of input 127, START 100; a rule the cheapest alternative, capped.
  an.termCost.assign(NT + 1, 1);
  for (const char* t : {"(|", "=", "[", "|)", "$$$"}) an.termCost[g.termCode.at(t)] = 127;
  an.termCost[g.termCode.at("START")] = 100;
  constexpr int INF = 1 << 20;
  an.cost.assign(R, INF);
  for (bool changed = true; changed;) {
    changed = false;
    for (int r = 0; r < R; ++r) {
      for (const auto& a : g.rules[r]) {
        int c = 0;
        for (int s : a) {
          if (s < 0) continue;
          c += isTerm(s) ? an.termCost[s] : an.cost[ruleOf(s)];
          if (c >= INF) break;
        }
        if (c < INF) c = std::min(c, 127);
        if (c < an.cost[r]) {
          an.cost[r] = c;
          changed = true;
        }
      }
    }
  }
  for (int r = 0; r < R; ++r)
    if (an.cost[r] >= INF) fail("rule R" + std::to_string(r) + " derives no terminal string");

  // Shortest terminal strings, relaxed rule by rule in ascending order; a
  // rule's string changes only for a strictly shorter one.
  std::vector<bool> known(R, false);
  an.shortest.assign(R, {});
  for (bool changed = true; changed;) {
    changed = false;
    for (int r = 0; r < R; ++r) {
      for (const auto& a : g.rules[r]) {
        std::vector<int> str;
        bool ok = true;
        for (int s : a) {
          if (s < 0) continue;
          if (isTerm(s)) {
            str.push_back(s);
          } else if (known[ruleOf(s)]) {
            const auto& sub = an.shortest[ruleOf(s)];
            str.insert(str.end(), sub.begin(), sub.end());
          } else {
            ok = false;
            break;
          }
        }
        if (ok && (!known[r] || str.size() < an.shortest[r].size())) {
          an.shortest[r] = str;
          known[r] = true;
          changed = true;
        }
      }
    }
  }
  return an;
}

// ---------------------------------------------------------------- selection

struct Selection {
  // Per rule with a row: token -> signed alternative index within the rule
  // (+k+1 through FIRST, -(k+1) through FOLLOW).
  std::vector<std::map<int, int>> rows;
  std::vector<std::string> conflicts;  // how each conflicting cell was settled
  std::set<int> conflictRules;
};

Selection select(const Grammar& g, const Analysis& an) {
  Selection sel;
  sel.rows.resize(GRAMMAR_RULES);
  for (int r = 0; r < GRAMMAR_RULES; ++r) {
    if (g.noRow.count(r)) continue;
    const auto& alts = g.rules[r];
    std::vector<TermSet> firsts;
    std::vector<bool> empties;
    for (const auto& a : alts) {
      bool empty = false;
      firsts.push_back(firstOf(an, a, 0, empty));
      empties.push_back(empty);
    }
    for (int t = 1; t <= NT; ++t) {
      std::vector<int> byFirst, byFollow;
      for (size_t k = 0; k < alts.size(); ++k) {
        if (firsts[k].test(t)) byFirst.push_back(static_cast<int>(k));
        if (empties[k] && an.follow[r].test(t)) byFollow.push_back(static_cast<int>(k));
      }
      int v = 0;
      std::string why;
      if (!byFirst.empty()) {
        v = byFirst[0] + 1;
        why = "FIRST";
      } else if (!byFollow.empty()) {
        int k = byFollow[0];
        for (int c : byFollow)
          if (alts[c].empty()) k = c;
        v = -(k + 1);
        why = "FOLLOW";
      }
      if (v != 0) sel.rows[r][t] = v;
      std::set<int> candidates(byFirst.begin(), byFirst.end());
      candidates.insert(byFollow.begin(), byFollow.end());
      if (candidates.size() > 1) {
        sel.conflictRules.insert(r);
        std::string line = "R" + std::to_string(r) + " on '" + g.termText[t - 1] + "': FIRST {";
        for (int k : byFirst) line += " " + std::to_string(k);
        line += " } FOLLOW {";
        for (int k : byFollow) line += " " + std::to_string(k);
        line += " } -> alternative " + std::to_string(std::abs(v) - 1) + " (" + why + ")";
        sel.conflicts.push_back(line);
      }
    }
  }
  return sel;
}

// ---------------------------------------------------------------- layout

struct Tables {
  GrammarTables t{};
  int altWords = 0, semWords = 0, termBytes = 0, setWords = 0, setLists = 0;
  int predictUsed = 0;
  std::vector<std::vector<int>> slotsOf;  // per rule: the slot of each alternative
};

// Offset of `words` inside `arr` (as a contiguous run), appending it when absent.
template <typename T>
int placeList(std::vector<T>& arr, const std::vector<T>& words) {
  if (words.size() <= arr.size()) {
    for (size_t i = 0; i + words.size() <= arr.size(); ++i)
      if (std::equal(words.begin(), words.end(), arr.begin() + static_cast<long>(i))) return static_cast<int>(i);
  }
  arr.insert(arr.end(), words.begin(), words.end());
  return static_cast<int>(arr.size() - words.size());
}

Tables build(const Grammar& g, const Analysis& an, const Selection& sel) {
  Tables out;
  GrammarTables& t = out.t;

  // Slots: the real alternatives in rule order, fillers and the repeat at
  // their fixed places.
  struct Slot {
    int rule;
    std::vector<int> syms;
  };
  std::vector<Slot> slots;
  std::map<int, const Grammar::Filler*> fillerAt;
  for (const auto& f : g.fillers) fillerAt[f.slot] = &f;
  out.slotsOf.assign(GRAMMAR_RULES, {});
  auto placeFillers = [&]() {
    for (;;) {
      int s = static_cast<int>(slots.size());
      auto it = fillerAt.find(s);
      if (it == fillerAt.end()) return;
      std::vector<int> syms = slots[it->second->copyOf].syms;
      if (it->second->drop > static_cast<int>(syms.size())) fail("filler drops too much");
      syms.resize(syms.size() - it->second->drop);
      slots.push_back({0, syms});
    }
  };
  for (int r = 0; r < GRAMMAR_RULES; ++r) {
    for (size_t k = 0; k < g.rules[r].size(); ++k) {
      placeFillers();
      out.slotsOf[r].push_back(static_cast<int>(slots.size()));
      slots.push_back({r, g.rules[r][k]});
    }
  }
  placeFillers();
  if (g.repeatSlot >= 0) {
    if (g.repeatSlot != static_cast<int>(slots.size())) fail("repeat slot out of place");
    slots.push_back({0, slots[g.repeatOf].syms});
  }
  if (slots.size() != GRAMMAR_ALTERNATIVES) fail("expected 718 slots, got " + std::to_string(slots.size()));

  int w = 0;
  for (size_t s = 0; s < slots.size(); ++s) {
    const auto& syms = slots[s].syms;
    if (w + 1 + static_cast<int>(syms.size()) > GT_ALT_SYMBOLS) fail("altSymbols overflow");
    t.altStart[s] = static_cast<uint16_t>(w);
    t.altRule[s] = static_cast<uint16_t>(slots[s].rule);
    t.altSymbols[w++] = static_cast<int16_t>(syms.size());
    for (auto it = syms.rbegin(); it != syms.rend(); ++it) t.altSymbols[w++] = static_cast<int16_t>(*it);
  }
  out.altWords = w;

  // Prediction rows, packed first fit, largest rows first.
  std::vector<int> order;
  for (int r = 0; r < GRAMMAR_RULES; ++r) {
    t.ruleOffsets[r] = RULE_NO_ROW;
    if (!g.noRow.count(r)) order.push_back(r);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return sel.rows[a].size() > sel.rows[b].size(); });
  std::vector<bool> used(GT_PREDICT, false);
  int highest = -1;
  for (int r : order) {
    const auto& row = sel.rows[r];
    if (row.empty()) fail("rule R" + std::to_string(r) + " has an empty row");
    int lo = row.begin()->first, hi = row.rbegin()->first;
    int d = -lo;
    for (;; ++d) {
      if (d + hi >= GRAMMAR_PREDICT_ENTRIES) fail("prediction table overflow");
      bool ok = d != RULE_NO_ROW;  // -1 reads as "no row"
      for (const auto& [tok, v] : row)
        if (ok && used[d + tok]) {
          ok = false;
          break;
        }
      if (ok) break;
    }
    t.ruleOffsets[r] = static_cast<int16_t>(d);
    for (const auto& [tok, v] : row) {
      int slot = out.slotsOf[r][std::abs(v) - 1];
      used[d + tok] = true;
      t.predictTable[d + tok] = static_cast<int16_t>(v > 0 ? slot + 1 : -(slot + 1));
      highest = std::max(highest, d + tok);
    }
  }
  out.predictUsed = highest + 1;

  // Semantic entries and their argument lists (a list already present is shared).
  std::vector<int16_t> args;
  for (size_t e = 0; e < g.entries.size(); ++e) {
    t.semActionOf[e] = static_cast<uint16_t>(g.entries[e].action);
    if (g.entries[e].args.empty()) {
      t.semArgStart[e] = SEM_NO_ARGS;
      continue;
    }
    std::vector<int16_t> words{static_cast<int16_t>(g.entries[e].args.size())};
    for (int a : g.entries[e].args) words.push_back(static_cast<int16_t>(a));
    t.semArgStart[e] = static_cast<uint16_t>(placeList(args, words));
  }
  if (args.size() > GT_SEM_ARGS) fail("semArgs overflow");
  std::copy(args.begin(), args.end(), t.semArgs);
  out.semWords = static_cast<int>(args.size());

  // Terminals.
  int b = 0;
  for (int k = 1; k <= NT; ++k) {
    const std::string& text = g.termText[k - 1];
    if (b + 1 + static_cast<int>(text.size()) > GT_TERM_TEXT) fail("termText overflow");
    t.termTextOffset[k - 1] = static_cast<uint16_t>(b);
    t.termText[b++] = static_cast<uint8_t>(text.size());
    for (char c : text) t.termText[b++] = static_cast<uint8_t>(c);
    t.termCode[k - 1] = static_cast<uint16_t>(k);
    bool heavy = k == TOK_ENDJB || text == "(|" || text == "|)" || k == TOK_END;
    t.termFlags[k - 1] = heavy ? 127 : 1;
    t.symbolFlags[k - 1] = static_cast<uint8_t>(an.termCost[k]);
  }
  out.termBytes = b;
  for (int r = 0; r < GRAMMAR_RULES; ++r) t.symbolFlags[NT + r] = static_cast<uint8_t>(an.cost[r]);

  // Shortest strings; offset 0 is the empty list, which rule 0 keeps.
  std::vector<uint16_t> sets{0};
  std::set<std::vector<uint16_t>> distinct{{0}};
  t.ruleSetStart[0] = 0;
  for (int r = 1; r < GRAMMAR_RULES; ++r) {
    const auto& s = an.shortest[r];
    if (s.size() > 6) fail("shortest string of R" + std::to_string(r) + " longer than 6");
    std::vector<uint16_t> words{static_cast<uint16_t>(s.size())};
    for (int c : s) words.push_back(static_cast<uint16_t>(c));
    distinct.insert(words);
    t.ruleSetStart[r] = static_cast<uint16_t>(placeList(sets, words));
  }
  if (sets.size() > GT_TOKEN_SETS) fail("tokenSets overflow");
  std::copy(sets.begin(), sets.end(), t.tokenSets);
  out.setWords = static_cast<int>(sets.size());
  out.setLists = static_cast<int>(distinct.size());
  return out;
}

// ---------------------------------------------------------------- output

template <typename T, size_t N>
void emitArray(std::FILE* f, const char* name, const T (&a)[N]) {
  std::fprintf(f, "    // %s\n    {", name);
  size_t n = N;
  while (n > 0 && a[n - 1] == 0) --n;
  for (size_t i = 0; i < n; ++i) {
    if (i % 16 == 0) std::fprintf(f, "\n     ");
    std::fprintf(f, " %d,", static_cast<int>(a[i]));
  }
  std::fprintf(f, "},\n");
}

void emitSource(const std::string& path, const Tables& tb) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) fail("cannot write " + path);
  const GrammarTables& t = tb.t;
  std::fprintf(f,
               "// Generated by qor_grammar_gen from tools/grammar; do not edit.\n"
               "#include \"parser/grammar_tables.h\"\n\n"
               "constinit const GrammarTables qorGrammarTables = {\n");
  emitArray(f, "altSymbols", t.altSymbols);
  emitArray(f, "altStart", t.altStart);
  emitArray(f, "altRule", t.altRule);
  emitArray(f, "predictTable", t.predictTable);
  emitArray(f, "ruleOffsets", t.ruleOffsets);
  emitArray(f, "semActionOf", t.semActionOf);
  emitArray(f, "semArgStart", t.semArgStart);
  emitArray(f, "semArgs", t.semArgs);
  emitArray(f, "termText", t.termText);
  emitArray(f, "termTextOffset", t.termTextOffset);
  emitArray(f, "termCode", t.termCode);
  emitArray(f, "termFlags", t.termFlags);
  emitArray(f, "symbolFlags", t.symbolFlags);
  emitArray(f, "ruleSetStart", t.ruleSetStart);
  emitArray(f, "tokenSets", t.tokenSets);
  std::fprintf(f, "};\n\n");
  std::fprintf(f,
               "constinit const ParseTableDesc qorGrammarDesc = {\n"
               "    1, %d, %d, %d,\n"
               "    qorGrammarTables.altSymbols, qorGrammarTables.altStart, qorGrammarTables.altRule,\n"
               "    qorGrammarTables.predictTable, qorGrammarTables.ruleOffsets,\n"
               "    qorGrammarTables.semActionOf, qorGrammarTables.semArgStart, qorGrammarTables.semArgs,\n"
               "    qorGrammarTables.termText, qorGrammarTables.termTextOffset, qorGrammarTables.termCode,\n"
               "    qorGrammarTables.termFlags, qorGrammarTables.symbolFlags,\n"
               "    qorGrammarTables.ruleSetStart, qorGrammarTables.tokenSets,\n"
               "    127, 63, %d, {}, %d, {}};\n",
               GRAMMAR_FIRST_NONTERMINAL, GRAMMAR_TERMINALS, GRAMMAR_PREDICT_ENTRIES, tb.setWords,
               GRAMMAR_CLASS_TERMINALS);
  if (std::fclose(f) != 0) fail("cannot write " + path);
}

std::string symbolText(const Grammar& g, int s) {
  if (s < 0) {
    const SemEntry& e = g.entries[-s - 1];
    std::string out = "{" + g.actionName[e.action];
    for (size_t i = 0; i < e.args.size(); ++i) out += (i ? "," : " ") + std::to_string(e.args[i]);
    return out + "}";
  }
  if (isTerm(s)) return "'" + g.termText[s - 1] + "'";
  return "R" + std::to_string(ruleOf(s));
}

void emitListing(const std::string& path, const Grammar& g, const Analysis& an, const Selection& sel,
                 const Tables& tb) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) fail("cannot write " + path);
  int nullable = 0, lengthCost = 0;
  for (int r = 0; r < GRAMMAR_RULES; ++r) {
    nullable += an.nullable[r];
    lengthCost += an.cost[r] == static_cast<int>(an.shortest[r].size());
  }
  std::fprintf(f, "rules %d, slots %d, words: alternatives %d, arguments %d, terminal texts %d,\n",
               GRAMMAR_RULES, GRAMMAR_ALTERNATIVES, tb.altWords, tb.semWords, tb.termBytes);
  std::fprintf(f, "token sets %d words in %d lists, prediction entries used %d\n", tb.setWords, tb.setLists,
               tb.predictUsed);
  std::fprintf(f, "nullable rules %d, rules whose cost is their shortest length %d\n\n", nullable,
               lengthCost);
  std::fprintf(f, "conflicts (%zu rules):\n", sel.conflictRules.size());
  for (const auto& c : sel.conflicts) std::fprintf(f, "  %s\n", c.c_str());
  std::fprintf(f, "\n");
  for (int r = 0; r < GRAMMAR_RULES; ++r) {
    std::fprintf(f, "R%d (slot %d, row %d, cost %d%s):", r, tb.slotsOf[r][0], tb.t.ruleOffsets[r],
                 an.cost[r], an.nullable[r] ? ", nullable" : "");
    for (size_t k = 0; k < g.rules[r].size(); ++k) {
      std::fprintf(f, "%s", k ? " |" : "");
      if (g.rules[r][k].empty()) std::fprintf(f, " ()");
      for (int s : g.rules[r][k]) std::fprintf(f, " %s", symbolText(g, s).c_str());
    }
    std::fprintf(f, "\n  shortest:");
    for (int s : an.shortest[r]) std::fprintf(f, " %s", symbolText(g, s).c_str());
    std::fprintf(f, "\n  FIRST:");
    for (int t = 1; t <= NT; ++t)
      if (an.first[r].test(t)) std::fprintf(f, " %s", g.termText[t - 1].c_str());
    std::fprintf(f, "\n  FOLLOW:");
    for (int t = 1; t <= NT; ++t)
      if (an.follow[r].test(t)) std::fprintf(f, " %s", g.termText[t - 1].c_str());
    std::fprintf(f, "\n");
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) fail("usage: qor_grammar_gen DATA_DIR OUT.cpp [LISTING.txt]");
  const std::string dir = argv[1];
  Grammar g;
  readTerminals(g, dir);
  readSemantics(g, dir);
  readRules(g, dir);
  readLayout(g, dir);
  Analysis an = analyse(g);
  Selection sel = select(g, an);
  Tables tb = build(g, an, sel);
  emitSource(argv[2], tb);
  if (argc > 3) emitListing(argv[3], g, an, sel, tb);
  return 0;
}
