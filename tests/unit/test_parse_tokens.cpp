// The tokenizer's lexical forms, positions and the token services.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/parse/parse_messages.h"
#include "platform/parse/parse_tokenizer.h"
#include "test_parse_harness.h"

namespace {

// Collects the tokens of a text, at most 100, until the end of input, which is not stored. Error
// tokens are stored like others. The input and tokenizer are gone on return, so tests can use just
// what the tokens themselves hold.
std::vector<HkLexToken> lex(const std::string& text, bool pushed = false) {
  // Loaded at the first call and shared by the later ones; a failed load is reported as a test
  // failure there.
  static HkGrammar g = [] {
    HkGrammar x;
    std::string why;
    EXPECT_TRUE(x.load(&qorGrammarDesc, why)) << why;
    return x;
  }();
  HkParseInput in;
  if (pushed)
    in.push(text);
  else
    in.addText(text, "t");
  HkTokenizer tz(in);
  std::vector<HkLexToken> out;
  for (int i = 0; i < 100; ++i) {
    HkLexToken t = tz.next(g, false, true);
    if (t.code == TOK_END || t.code == HK_LEX_SOURCE_END) break;
    out.push_back(t);
  }
  return out;
}

// Missing values are NaNs, which compare unequal even to themselves, so they can be told apart
// only by their bit patterns.
uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace

TEST(ParseTokens, LexicalForms) {
  struct Case {
    const char* text;
    std::vector<int> codes;
    std::vector<std::string> names;  // name forms, when checked
  };
  // Several cases fix where a token ends. "3e" is an integer and a name, since no digits follow
  // the e; ".ab" is a missing value and a name; 'abc'x is a string and a name, x being no suffix
  // here. "8.3" stays a number, while "F8.2" is a format.
  const Case cases[] = {
      {"abc _x1 A1_b", {TOK_NAMEX, TOK_NAMEX, TOK_NAMEX}, {"ABC", "_X1", "A1_B"}},
      {"12 1.5 .5 5. 1e-3 2.5E+10 3e", {TOK_INT, TOK_NBR, TOK_NBR, TOK_NBR, TOK_NBR, TOK_NBR, TOK_INT, TOK_NAMEX}, {}},
      {". .a .Z ._ .ab", {TOK_MISSING, TOK_MISSING, TOK_MISSING, TOK_MISSING, TOK_MISSING, TOK_NAMEX}, {}},
      {"'it''s' \"say \"\"hi\"\"\" ''", {TOK_QS, TOK_QS, TOK_QS}, {"it's", "say \"hi\"", ""}},
      {"'any text'n 'x'N", {TOK_VLITERAL, TOK_VLITERAL}, {"ANY TEXT", "X"}},
      {"'01jan1960'd '10:30't '01jan1960:00:01'dt 'abc'x", {TOK_DATE, TOK_TIME, TOK_DATETIME, TOK_QS, TOK_NAMEX}, {}},
      {"BEST12. F8.2 $CHAR10. $10. 8.3 date9.", {TOK_FMT, TOK_FMT, TOK_FMT, TOK_FMT, TOK_NBR, TOK_FMT},
       {"BEST12.", "F8.2", "$CHAR10.", "$10.", "8.3", "DATE9."}},
      {"lib.member lib.'my data'n", {TOK_COMPOUND, TOK_COMPOUND}, {"LIB.MEMBER", "LIB.'MY DATA'N"}},
      {"a /* one\n two */ b", {TOK_NAMEX, TOK_NAMEX}, {"A", "B"}},
      {"(| x |) || ** ^= <> >< // ## <= >= ` $ ;", {25, TOK_NAMEX, 189, 190, 28, 182, 37, 40, 33, 21, 36, 41, 186, 22, TOK_ENDJB}, {}},
      {"x(|y|)", {TOK_NAMEX, 25, TOK_NAMEX, 189}, {}},
      {"a|b a||b", {TOK_NAMEX, 188, TOK_NAMEX, TOK_NAMEX, 190, TOK_NAMEX}, {}},
  };
  for (const auto& c : cases) {
    std::vector<HkLexToken> t = lex(c.text);
    std::vector<int> codes;
    std::vector<std::string> names;
    for (const auto& x : t) {
      codes.push_back(x.code);
      names.push_back(x.name);
    }
    // Comparing whole vectors also catches a token too many or too few.
    EXPECT_EQ(codes, c.codes) << c.text;
    if (!c.names.empty()) {
      EXPECT_EQ(names, c.names) << c.text;
    }
  }
}

// A token past the limit, of any form, is refused; the rest of its line goes
// with it and the next line is read as usual.
TEST(ParseTokens, OverlongTokenTakesItsLine) {
  const std::string big(HK_PARSE_MAX_TOKEN + 10, '7');
  const std::string letters(HK_PARSE_MAX_TOKEN + 10, 'k');
  // Each form passes the limit in a different part: name, number, quoted text closed or not,
  // either side of a compound, format name, and format width with its decimals.
  const std::string forms[] = {letters, big, "'" + letters + "'", "\"" + letters, "x." + letters,
                               "lib.'" + letters + "'n", "$" + letters + ".", "f" + std::string(HK_PARSE_MAX_TOKEN, '1') + "." + big};
  for (const std::string& form : forms) {
    std::vector<HkLexToken> t = lex("a " + form + " b c;\nd");
    // Of "a FORM b c;" and "d" only A, the error and D remain: b, c and the semicolon are
    // swallowed. The error token therefore has to end the statement itself, through endsStatement.
    ASSERT_EQ(t.size(), 3u) << form.substr(0, 8);
    EXPECT_EQ(t[0].name, "A");
    EXPECT_EQ(t[1].code, HK_LEX_ERROR) << form.substr(0, 8);
    EXPECT_TRUE(t[1].endsStatement);
    EXPECT_EQ(t[1].column, 3);
    // The error token carries a short piece of the text, not the overlong whole.
    EXPECT_LE(t[1].text.size(), 32u);
    EXPECT_EQ(t[2].name, "D");
    EXPECT_EQ(t[2].line, 2);
  }
  // At the limit a token is taken whole.
  std::vector<HkLexToken> t = lex(std::string(HK_PARSE_MAX_TOKEN, 'q') + " z");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].code, TOK_NAMEX);
  EXPECT_EQ(t[0].text.size(), static_cast<size_t>(HK_PARSE_MAX_TOKEN));
}

TEST(ParseTokens, ValuesOfNumericForms) {
  std::vector<HkLexToken> t = lex("12 2.5E+1 .5 '01jan1960'd '02JAN1960'd '01mar2000'D '29feb96'd "
                                  "'10:30't '00:00:01.5't '01jan1960:00:01'dt '02jan1960 10:30:00'dt");
  // Dates count days from 01jan1960, so 01mar2000 is 14610 days to the start of 2000 plus 60, or
  // 14670; the year 96 is read as 1996. Times count seconds: 10:30 is 37800, and on 02jan1960 a
  // datetime adds 86400 to give 124200.
  std::vector<double> want = {12, 25, 0.5, 0, 1, 14670, 13208, 37800, 1.5, 60, 124200};
  ASSERT_EQ(t.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(t[i].value, want[i]) << t[i].text;
  std::vector<HkLexToken> m = lex(". .a .Z ._");
  ASSERT_EQ(m.size(), 4u);
  // The letter patterns fall by one per letter in the third byte: BE for .a, A5 for .Z twenty-five
  // letters later. The plain dot and the underscore have patterns of their own.
  EXPECT_EQ(bits(m[0].value), 0xFFFFD10000000000ull);
  EXPECT_EQ(bits(m[1].value), 0xFFFFBE0000000000ull);
  EXPECT_EQ(bits(m[2].value), 0xFFFFA50000000000ull);
  EXPECT_EQ(bits(m[3].value), 0xFFFFD20000000000ull);
  EXPECT_TRUE(std::isnan(m[0].value));
}

TEST(ParseTokens, KeywordSpellingsAreMarked) {
  std::vector<HkLexToken> t = lex("print Print data _all_ prints");
  ASSERT_EQ(t.size(), 5u);
  // Case does not matter for the keyword number, and a longer name such as prints gets 0. The
  // token code stays TOK_NAMEX either way, so a keyword can still serve as a name.
  EXPECT_EQ(t[0].keyword, 129);
  EXPECT_EQ(t[1].keyword, 129);
  EXPECT_EQ(t[2].keyword, 64);
  EXPECT_EQ(t[3].keyword, 183);
  EXPECT_EQ(t[4].keyword, 0);
  for (const auto& x : t) EXPECT_EQ(x.code, TOK_NAMEX);
}

TEST(ParseTokens, PositionsAndBlanks) {
  std::vector<HkLexToken> t = lex("x\n  y" + std::string(300, ' ') + "z");
  ASSERT_EQ(t.size(), 3u);
  // A position is line * 256 + column. For z the column is 304, which would spill into the line
  // part, so 255 is packed instead and gives 767; the column field keeps the true 304.
  EXPECT_EQ(t[0].srcPos, 1 * 256 + 1);
  EXPECT_EQ(t[1].srcPos, 2 * 256 + 3);
  EXPECT_EQ(t[1].blanks, 3);  // the line end counts as one blank
  EXPECT_EQ(t[2].column, 304);
  EXPECT_EQ(t[2].srcPos, 2 * 256 + 255);  // the column is clamped
  std::vector<HkLexToken> p = lex("a b", true);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].srcPos, -(1 * 256 + 3));  // pushed text counts negative
}

TEST(ParseTokens, TokenServices) {
  parsetest::Harness h;  // registers the services
  std::vector<HkLexToken> t = lex("'it''s' 'a b'n print 1.5 .b x");
  ASSERT_EQ(t.size(), 6u);
  char buf[64];
  // The service returns the length and writes the text without its quotes, with a doubled quote
  // made one and the n suffix dropped. Letter case stays as written, unlike the token's name
  // field.
  EXPECT_EQ(hkParseCall13(t[0].record(), buf), 4);
  EXPECT_EQ(std::string(buf, 4), "it's");
  EXPECT_EQ(hkParseCall13(t[1].record(), buf), 3);
  EXPECT_EQ(std::string(buf, 3), "a b");
  EXPECT_EQ(hkParseCall13(t[2].record(), buf), 5);
  EXPECT_EQ(std::string(buf, 5), "print");
  EXPECT_EQ(hkParseCall13(nullptr, buf), -1);

  char field[9] = {};
  // The field is padded with blanks to the width given. The return value is the full length, so a
  // result above the width, as 3 for a width of 2 below, tells the caller that the name was cut.
  EXPECT_EQ(hkParseNameTok(t[2].record(), field, 8, HK_NAMETOK_KEYWORD), 5);
  EXPECT_EQ(std::string(field, 8), "PRINT   ");
  EXPECT_EQ(hkParseNameTok(t[2].record(), field, 8, HK_NAMETOK_AS_WRITTEN), 5);
  EXPECT_EQ(std::string(field, 8), "print   ");
  EXPECT_EQ(hkParseNameTok(t[1].record(), field, 2, HK_NAMETOK_NAME), 3);  // cut to the width
  EXPECT_EQ(std::string(field, 2), "A ");

  double v = 0;
  // Zero means that the token had a numeric value, and a missing value counts as one. Names and
  // strings give a nonzero result.
  EXPECT_EQ(hkParseTokTest(t[3].record(), &v), 0);
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ(hkParseTokTest(t[4].record(), &v), 0);
  EXPECT_EQ(bits(v), 0xFFFFBD0000000000ull);
  EXPECT_NE(hkParseTokTest(t[5].record(), &v), 0);
  EXPECT_NE(hkParseTokTest(t[0].record(), &v), 0);
}
