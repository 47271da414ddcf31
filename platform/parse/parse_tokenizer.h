// The tokenizer: the lexical forms of the language.
//
//   names            letters, digits and "_", not starting with a digit;
//                    a name spelled like a keyword carries the keyword code
//   numbers          123 (INT), 1.5, .5, 5., 1e-3, 2.5E+10 (NBR)
//   missing values   .  .A to .Z  ._  (MISSING, as their NaN patterns)
//   strings          'text' or "text", the quote doubled inside (QS)
//   name literals    'any text'n (VLITERAL)
//   dates and times  '01jan2020'd, '10:30't, '01jan2020:10:30'dt, counted
//                    in days or seconds from 1 January 1960
//   formats          BEST12.  DATE9.  F8.2  $CHAR10.  $10.  (FMT); 8.3 is a number
//   two-level names  lib.member, lib.'any text'n (COMPOUND)
//   comments         /* ... */ anywhere; a statement beginning with "*"
//   operators        the operator texts of the grammar, longest first
//
// A token never spans a line. Positions are line * 256 + column (both
// clamped), negative in pushed text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/parse/parse_grammar.h"
#include "platform/parse/parse_input.h"
#include "protocol/grammar.h"

// Codes of tokens that are no terminal.
constexpr int16_t HK_LEX_ERROR = 0;        // text the tokenizer refused (its message issued)
constexpr int16_t HK_LEX_SOURCE_END = -2;  // a file, standard input or the prompt ended

struct HkLexToken {
  int16_t code = HK_LEX_ERROR;
  int16_t keyword = 0;   // the keyword a name is spelled as
  std::string text;      // as written
  std::string name;      // name form
  int line = 0;
  int column = 0;
  int32_t srcPos = 0;
  int16_t blanks = 0;
  double value = 0;
  bool endsStatement = false;  // a refused string: the statement ends with its line
  bool cancelled = false;      // the user cancelled the statement at the prompt (an error token)
  std::string sourceName;      // HK_LEX_SOURCE_END: the source that ended
  ParseToken rec{};

  // The record handed to semantic actions and token services.
  const ParseToken* record();
};

class HkTokenizer {
 public:
  explicit HkTokenizer(HkParseInput& in) : in_(in) {}

  // The next token. `continuation` tells the prompt that a statement is
  // open; `quiet` suppresses messages (while a statement in error is skipped).
  HkLexToken next(const HkGrammar& g, bool continuation, bool quiet);

  // Skips the text of a comment statement up to and including its ";".
  void skipCommentStatement();

  // The lines after the current position up to a line that begins with
  // ENDSUBMIT, joined by CR LF; the input goes on after ENDSUBMIT and its
  // ";". False when a file or the input ends first.
  bool captureBlock(std::string& out);

 private:
  // Skips blanks and comments; false with `end` filled at the end of a source.
  bool skipSpace(HkLexToken& end, bool continuation, bool quiet, int& blanks);
  // False when the token runs past the limit (nothing consumed).
  bool word(const HkGrammar& g, HkLexToken& t);
  bool number(HkLexToken& t);
  void quoted(HkLexToken& t, bool quiet);
  bool format(HkLexToken& t);
  void refuse(HkLexToken& t, bool quiet, int msg);
  // Refuses a token longer than the limit; the rest of its line is skipped
  // and the statement ends with it.
  void tooLong(HkLexToken& t, bool quiet);

  HkParseInput& in_;
};
