// Grammar tables and the records the parse engine and the parser module
// exchange: the table descriptor, the fifteen tables, the token record,
// the semantic-action record and the label record.
//
// Symbol codes shared by all tables: 1 to 192 are terminals (the token code
// the engine reports), 193 + r is rule r (0 to 336), and -e in an
// alternative is semantic entry e (1 to 226).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int GRAMMAR_TERMINALS = 192;
constexpr int GRAMMAR_FIRST_NONTERMINAL = 193;
constexpr int GRAMMAR_RULES = 337;
constexpr int GRAMMAR_ALTERNATIVES = 718;  // slots, the seven that belong to no rule included
constexpr int GRAMMAR_SEM_ENTRIES = 226;
constexpr int GRAMMAR_SEM_ACTIONS = 46;
constexpr int GRAMMAR_CLASS_TERMINALS = 19;
constexpr int GRAMMAR_PREDICT_ENTRIES = 3420;

// Reserved sizes (elements) of the fifteen tables.
constexpr int GT_ALT_SYMBOLS = 2304;
constexpr int GT_ALT_START = 720;
constexpr int GT_ALT_RULE = 720;
constexpr int GT_PREDICT = 3424;
constexpr int GT_RULE_OFFSETS = 352;
constexpr int GT_SEM_ACTION_OF = 240;
constexpr int GT_SEM_ARG_START = 240;
constexpr int GT_SEM_ARGS = 288;
constexpr int GT_TERM_TEXT = 1088;
constexpr int GT_TERM_TEXT_OFFSET = 192;
constexpr int GT_TERM_CODE = 192;
constexpr int GT_TERM_FLAGS = 192;
constexpr int GT_SYMBOL_FLAGS = 544;
constexpr int GT_RULE_SET_START = 352;
constexpr int GT_TOKEN_SETS = 272;

constexpr uint16_t SEM_NO_ARGS = 0xFFFF;  // SemArgStart of an entry without arguments
constexpr int16_t RULE_NO_ROW = -1;       // RuleOffsets of a rule without a prediction row

// Token classes and the terminals the engine itself treats specially.
enum TokenCode : int16_t {
  TOK_ENDJB = 1,  // ";": the end of a statement
  TOK_NAMEX = 2,
  TOK_QS = 3,
  TOK_INT = 4,
  TOK_NBR = 5,
  TOK_COMPOUND = 6,
  TOK_FMT = 7,
  TOK_DATE = 8,
  TOK_TIME = 9,
  TOK_DATETIME = 10,
  TOK_MISSING = 11,
  TOK_VLITERAL = 12,
  TOK_CATNAME = 13,
  TOK_VYXDS = 14,
  TOK_FIRST_OPERATOR = 20,
  TOK_FIRST_KEYWORD = 44,
  TOK_LAST_KEYWORD = 178,
  TOK_END = 192,  // "$$$": the end of input
};

// Semantic action numbers (the 46-entry action name table). LTCHR and
// LITPO are two actions each.
enum SemanticAction : int16_t {
  SEM_NEGSI = 1, SEM_STMT, SEM_STEND, SEM_STREF, SEM_STARG, SEM_STLST, SEM_STOP, SEM_DOOP,
  SEM_FLIST, SEM_OPINI, SEM_OPTRM, SEM_OPNAM, SEM_OP, SEM_OPGEN, SEM_OPFUN, SEM_SBEXP,
  SEM_SBARG, SEM_S, SEM_SPECL, SEM_LTCHR20, SEM_LTNM1, SEM_LTINT, SEM_LTNUM, SEM_LTCHR24,
  SEM_LTCOM, SEM_LTEND, SEM_STSET, SEM_LITRP, SEM_SBADJ, SEM_NSUP, SEM_DSOPT, SEM_PUSHN,
  SEM_NAME8, SEM_STLMC, SEM_SUBST, SEM_PRSTA, SEM_PRSTO, SEM_ADDAR, SEM_LITPE, SEM_LITPO40,
  SEM_LITPU, SEM_LITPO42, SEM_LITNU, SEM_CONTI, SEM_LEAVE, SEM_RONLY,
};
static_assert(SEM_RONLY == GRAMMAR_SEM_ACTIONS);

// The fifteen tables, each at its reserved size.
struct GrammarTables {
  int16_t altSymbols[GT_ALT_SYMBOLS];        // per alternative: n, then n symbols last first
  uint16_t altStart[GT_ALT_START];           // word offset of each alternative in altSymbols
  uint16_t altRule[GT_ALT_RULE];             // rule of each alternative; PredictTable check
  int16_t predictTable[GT_PREDICT];          // selection rows, row-displacement form
  int16_t ruleOffsets[GT_RULE_OFFSETS];      // row start of each rule, or RULE_NO_ROW
  uint16_t semActionOf[GT_SEM_ACTION_OF];    // action number of entry e at e - 1
  uint16_t semArgStart[GT_SEM_ARG_START];    // offset of entry e's arguments in semArgs
  int16_t semArgs[GT_SEM_ARGS];              // argument lists: a count, then the values
  uint8_t termText[GT_TERM_TEXT];            // terminal texts: a length byte, the characters
  uint16_t termTextOffset[GT_TERM_TEXT_OFFSET];
  uint16_t termCode[GT_TERM_CODE];
  uint8_t termFlags[GT_TERM_FLAGS];
  uint8_t symbolFlags[GT_SYMBOL_FLAGS];      // cost of terminal k at k - 1, of rule r at 192 + r
  uint16_t ruleSetStart[GT_RULE_SET_START];  // offset of each rule's string in tokenSets
  uint16_t tokenSets[GT_TOKEN_SETS];         // terminal strings: a count, then the codes
};
static_assert(sizeof(GrammarTables::altSymbols) == 4608);
static_assert(sizeof(GrammarTables::altStart) == 1440);
static_assert(sizeof(GrammarTables::altRule) == 1440);
static_assert(sizeof(GrammarTables::predictTable) == 6848);
static_assert(sizeof(GrammarTables::ruleOffsets) == 704);
static_assert(sizeof(GrammarTables::semActionOf) == 480);
static_assert(sizeof(GrammarTables::semArgStart) == 480);
static_assert(sizeof(GrammarTables::semArgs) == 576);
static_assert(sizeof(GrammarTables::termText) == 1088);
static_assert(sizeof(GrammarTables::termTextOffset) == 384);
static_assert(sizeof(GrammarTables::termCode) == 384);
static_assert(sizeof(GrammarTables::termFlags) == 192);
static_assert(sizeof(GrammarTables::symbolFlags) == 544);
static_assert(sizeof(GrammarTables::ruleSetStart) == 704);
static_assert(sizeof(GrammarTables::tokenSets) == 544);

// The descriptor that qorsemtables returns and hkParserCreate reads.
struct ParseTableDesc {
  uint16_t version;            // 0x000: 1
  uint16_t firstNonterminal;   // 0x002: 193
  uint16_t terminalCount;      // 0x004: 192
  uint16_t predictCount;       // 0x006: 3420
  const int16_t* altSymbols;   // 0x008: table 1
  const uint16_t* altStart;    // 0x010: table 2
  const uint16_t* altRule;     // 0x018: table 3
  const int16_t* predictTable; // 0x020: table 4
  const int16_t* ruleOffsets;  // 0x028: table 5
  const uint16_t* semActionOf; // 0x030: table 6
  const uint16_t* semArgStart; // 0x038: table 7
  const int16_t* semArgs;      // 0x040: table 8
  const uint8_t* termText;     // 0x048: table 9
  const uint16_t* termTextOffset;  // 0x050: table 10
  const uint16_t* termCode;    // 0x058: table 11
  const uint8_t* termFlags;    // 0x060: table 12
  const uint8_t* symbolFlags;  // 0x068: table 13
  const uint16_t* ruleSetStart;    // 0x070: table 14
  const uint16_t* tokenSets;   // 0x078: table 15
  uint16_t fixed127;           // 0x080: 127
  uint16_t fixed63;            // 0x082: 63
  uint32_t tokenSetWords;      // 0x084: u16 words used in tokenSets
  uint8_t zero1[56];           // 0x088
  uint32_t classTerminals;     // 0x0C0: 19
  uint8_t zero2[132];          // 0x0C4
};
static_assert(sizeof(ParseTableDesc) == 328);
static_assert(offsetof(ParseTableDesc, predictCount) == 0x006);
static_assert(offsetof(ParseTableDesc, altSymbols) == 0x008);
static_assert(offsetof(ParseTableDesc, predictTable) == 0x020);
static_assert(offsetof(ParseTableDesc, tokenSets) == 0x078);
static_assert(offsetof(ParseTableDesc, fixed127) == 0x080);
static_assert(offsetof(ParseTableDesc, fixed63) == 0x082);
static_assert(offsetof(ParseTableDesc, tokenSetWords) == 0x084);
static_assert(offsetof(ParseTableDesc, zero1) == 0x088);
static_assert(offsetof(ParseTableDesc, classTerminals) == 0x0C0);
static_assert(offsetof(ParseTableDesc, zero2) == 0x0C4);

// The token record the engine passes to a semantic action and returns from
// its token services. Text pointers stay valid until the engine reads the
// next token of the statement.
struct ParseToken {
  int16_t code;          // 0x00: terminal code; 0 for text the tokenizer refused
  uint16_t length;       // 0x02: length of `text`
  int32_t srcPos;        // 0x04: line * 256 + column; negative in pushed text
  const char* name;      // 0x08: name form: words upper-cased, name literals unquoted
  const char* text;      // 0x10: the text as written, NUL-terminated
  uint16_t nameLength;   // 0x18: length of `name`
  int16_t blanks;        // 0x1A: blanks that preceded the token (raw tokens)
  uint16_t column;       // 0x1C: 16-bit position field: the column
  int16_t keyword;       // 0x1E: the keyword code a word is spelled as, else 0
  double value;          // 0x20: value of a numeric token (missing values as NaN patterns)
};
static_assert(sizeof(ParseToken) == 40);
static_assert(offsetof(ParseToken, name) == 0x08);
static_assert(offsetof(ParseToken, text) == 0x10);
static_assert(offsetof(ParseToken, blanks) == 0x1A);
static_assert(offsetof(ParseToken, value) == 0x20);

// The semantic-action record: the action number, the argument count and
// the arguments of the semantic entry. For an entry without arguments the
// first argument word holds the code of the statement being parsed (so the
// STEND of a FINISH statement reads 25 there).
struct SemRecord {
  int16_t action;
  int16_t count;
  int16_t args[6];
};
static_assert(sizeof(SemRecord) == 16);
static_assert(offsetof(SemRecord, args) == 4);

// The label record of a statement: its length, then the text blank-padded;
// all blanks when the statement has no label.
constexpr int PARSE_LABEL_MAX = 32;
struct ParseLabel {
  int16_t length;
  char text[38];
};
static_assert(sizeof(ParseLabel) == 40);

// The semantic-action routine the engine calls: (the context given to
// hkParserCreate, the lookahead token, the action record).
using SemActionFn = void(void* context, const ParseToken* token, const SemRecord* action);
