// Checked access to the grammar tables a parser is created with: every
// table index is tested before it is read, so damaged tables or an
// unexpected token can only lead to "no alternative", never to a read
// outside a table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/grammar.h"

class HkGrammar {
 public:
  // Checks the descriptor and everything the engine reads through it.
  bool load(const ParseTableDesc* desc, std::string& why);

  static bool isTerminal(int s) { return s >= 1 && s <= GRAMMAR_TERMINALS; }
  static bool isRule(int s) { return s >= GRAMMAR_FIRST_NONTERMINAL && s < GRAMMAR_FIRST_NONTERMINAL + GRAMMAR_RULES; }
  static int ruleOf(int s) { return s - GRAMMAR_FIRST_NONTERMINAL; }
  static int symbolOf(int rule) { return rule + GRAMMAR_FIRST_NONTERMINAL; }

  // The alternative rule r expands to on token t, or -1.
  int select(int rule, int token) const;
  // The alternative that completes rule r with the least input.
  int repairAlt(int rule) const { return repairAlt_[rule]; }
  // The symbols of alternative a, stored last symbol first.
  const int16_t* symbols(int alt, int& count) const;
  // Fills the record of semantic entry e; false for an entry out of range.
  bool semRecord(int entry, SemRecord& rec) const;
  std::string_view termText(int code) const;
  // Keyword code of an upper-cased word, or 0.
  int keyword(std::string_view upperWord) const;
  // Operator texts, longest first, with their codes.
  const std::vector<std::pair<std::string, int>>& operators() const { return operators_; }
  // How a message names a token: operators and keywords as spelled,
  // classes by what they are ("a name").
  std::string_view tokenText(int code) const;
  // The tokens rule r accepts, as text for a message.
  std::string expected(int rule) const;

 private:
  int selectNoRow(int rule, int token, int depth) const;

  const ParseTableDesc* d_ = nullptr;
  std::vector<std::vector<int>> alts_;  // per rule: its slots
  std::vector<int> repairAlt_;
  std::unordered_map<std::string, int> keywords_;
  std::vector<std::pair<std::string, int>> operators_;
};
