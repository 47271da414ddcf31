// The engine's records behind the opaque session and parser handles.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "host/hkparse.h"
#include "platform/parse/parse_grammar.h"
#include "platform/parse/parse_input.h"
#include "platform/parse/parse_tokenizer.h"

struct HkParseOptions {
  uint8_t on[128] = {};
};

struct HkParseSession {
  HkParseOptions options;
  HkParseInput input;
  HkTokenizer lexer{input};
  std::deque<HkLexToken> ahead;   // tokens read but not yet taken, oldest first
  ParseLabel label{};             // of the unit being parsed
  bool unitOpen = false;          // a statement is open (the prompt continues)
  bool quiet = false;             // a statement in error is being skipped
  bool trace = false;
  bool quit = false;              // a QUIT statement ended the step's input
  std::deque<std::string> blocks; // SUBMIT bodies handed to the parser module
  HkLexToken rawOut;              // the token hkParseCallback returned last
  // The procedure statement, read by hkParseToken.
  HkParseInput procInput;
  HkTokenizer procLexer{procInput};
  HkLexToken procOut;
  bool procDone = false;
};

struct HkParserImpl : HkParser {
  HkGrammar grammar;
  HkParseOptions ownOptions;
  HkParseHostCallbackFn* hostCallback = nullptr;
  SemActionFn* action = nullptr;
  void* context = nullptr;
  // The statement unit in progress.
  std::vector<int16_t> stack;
  HkLexToken la;
  bool haveLa = false;
  int lastStmt = 0;     // code of the latest STMT entry of the unit
  bool skipping = false;
  bool repairing = false;
  int nesting = 0;
  // Where the matrix literals still open begin ("{" tokens), innermost last.
  struct Place {
    int line;
    int column;
  };
  std::vector<Place> literals;
};

// The session and parser of the hkParseNext call in progress, or null.
HkParseSession* hkParseActiveSession();
HkParserImpl* hkParseActiveParser();

// One statement unit (the body of hkParseNext).
int32_t hkParseWalkUnit(HkParseSession& s, HkParserImpl& p);

// The next raw token after the lookahead, and peeking at it.
HkLexToken& hkParsePeekRaw(HkParseSession& s, const HkParserImpl& p, size_t k);
HkLexToken hkParseTakeRaw(HkParseSession& s, const HkParserImpl& p);

void hkParseTraceLine(const std::string& line);
