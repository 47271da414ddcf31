// WHERE expressions, indexes and the sort service of the data set engine,
// through the host calls; the sounds-like code they share.
#include <signal.h>
#include <sys/wait.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "ds_fixture.h"
#include "host/hkwhere.h"
#include "support/numeric/zmissing.h"
#include "support/text/zsoundex.h"

namespace {

using Where = DsEngine;

// The capacity goes in through n and the length of the code comes back in it, so the result is cut
// by length and needs no terminator. A capacity above 64 would overrun out.
std::string code(const std::string& text, int32_t capacity = 30) {
  char out[64] = {};
  int32_t n = capacity;
  zsoundex(static_cast<int32_t>(text.size()), &n, text.data(), out);
  return std::string(out, static_cast<size_t>(n));
}

// Each case gives a text, the capacity offered and the code expected. In "Ashcan" the s and the c
// both give a 2 although only an h lies between them, hence A225, while the c of "Scan" merges
// with the S before it and leaves S5. "Backstroke" at capacity 3 is the full B2362 cut to B23.
TEST(SoundsLike, Codes) {
  struct Case {
    const char* text;
    int32_t capacity;
    const char* code;
  };
  for (const Case& c : {Case{"meet", 30, "M3"}, {"meat", 30, "M3"}, {"Scan", 30, "S5"}, {"Backs", 30, "B2"},
                        {"Ashcan", 30, "A225"}, {"Backstroke", 30, "B2362"}, {"Backstroke", 3, "B23"},
                        {"Aeiou", 30, "A"}, {"  pond", 30, "P53"}, {"    ", 30, ""}, {"Cats cats", 30, "C32232"},
                        {"x", 1, "X"}}) {
    EXPECT_EQ(code(c.text, c.capacity), c.code) << c.text;
  }
  // With no room at all the call must write nothing: the '#' fill shows that out was left alone,
  // and the length stays 0.
  int32_t zero = 0;
  char out[4] = {'#', '#', '#', '#'};
  zsoundex(4, &zero, "meet", out);
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(out[0], '#');
  // The lengths differ, 4 against 6, because the trailing blanks take no part in the code. Both
  // words give M3, whereas "mean" ends in an n and differs.
  EXPECT_TRUE(zsoundslike("meet", 4, "meat  ", 6));
  EXPECT_FALSE(zsoundslike("meet", 4, "mean", 4));
}

// Expression builders over the engine's nodes.
HkWhereNode* var(const char* name) {
  // The name is copied into the node and its length kept beside it, without a terminator. Nothing
  // here checks the length, so a name must fit the node's own buffer.
  HkWhereNode* n = hkWhereNode(HK_WHERE_VAR);
  n->nameLength = static_cast<int32_t>(std::strlen(name));
  std::memcpy(n->name, name, static_cast<size_t>(n->nameLength));
  n->namePtr = n->name;
  return n;
}
HkWhereNode* num(double v) {
  HkWhereNode* n = hkWhereNode(HK_WHERE_NUMBER);
  // A number carries a negative length, where text() stores a character count in the same field.
  n->constLength = -8;
  n->number = v;
  return n;
}
HkWhereNode* text(const char* t) {
  HkWhereNode* n = hkWhereNode(HK_WHERE_TEXT);
  // The node borrows the characters. They must stay in place until hkWhereCombine has made its own
  // copy of the tree; the literals passed in these tests do.
  n->text = t;
  n->constLength = static_cast<int32_t>(std::strlen(t));
  return n;
}
// Attaches the operands at positions 0, 1, 2 and so on, in the order given. An empty list is
// allowed and yields a node without operands, which the test of refused trees uses.
HkWhereNode* node(int32_t kind, std::initializer_list<HkWhereNode*> operands) {
  HkWhereNode* n = hkWhereNode(kind);
  int32_t i = 0;
  for (HkWhereNode* o : operands) EXPECT_EQ(hkWhereOperand(n, i++, o), 0);
  return n;
}
// The variable is operand 0 and the value operand 1. For the IN operators the value is itself a
// list node.
HkWhereNode* cmp(int32_t op, const char* v, HkWhereNode* value) { return node(op, {var(v), value}); }

// Holds an eight-observation member open for input. The lists expected by the tests are
// observation numbers, counted from 1 in the order of the rows appended in SetUp, so a row added
// or moved there changes them throughout.
class WhereTable : public Where {
 protected:
  void SetUp() override {
    Where::SetUp();
    HkDsHandle* h = define("W", {{"X", HK_DS_NUMERIC, 8}, {"S", HK_DS_CHARACTER, 10}});
    ASSERT_NE(h, nullptr);
    // Observations 3 to 7 hold in X a missing value, a special missing value, both infinities and
    // another NaN pattern, which WHERE treats alike. Only 1, 2 and 8 hold ordinary numbers: 1, -2
    // and 5.
    ASSERT_EQ(append(h, {{{1}, {"AB"}},
                         {{-2}, {"ABC"}},
                         {{zmissval()}, {"  pond"}},
                         {{zmissingfor('A')}, {""}},
                         {{std::numeric_limits<double>::infinity()}, {"meet"}},
                         {{-std::numeric_limits<double>::infinity()}, {"Cats cats"}},
                         {{std::bit_cast<double>(0x7FF0000000000123ull)}, {"abcd"}},
                         {{5}, {"AB  "}}}),
              0);
    ASSERT_EQ(hkDsClose(h, 0), 0);
    h_ = open("W", HK_DS_OPEN_INPUT);
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override {
    hkDsClose(h_, 0);
    Where::TearDown();
  }
  // The numbers of the observations a read in order delivers.
  std::vector<int64_t> passing() {
    // The loop stops at the first nonzero status, so a read error looks like an early end of the
    // data and shows up as a list that is too short.
    std::vector<int64_t> out;
    // The same handle is scanned many times in a test; without the rewind a second scan would
    // begin where the first one stopped.
    hkDsRewind(h_);
    DsObsCursor c{};
    c.handle = h_;
    while (hkDsReadNext(&c) == 0) out.push_back(c.delivered);
    return out;
  }
  std::vector<int64_t> with(HkWhereNode* e) {
    // If the clause is refused, this check reports it and the scan still runs, without that
    // clause.
    EXPECT_EQ(hkWhereCombine(h_, e, HK_WHERE_STATEMENT), 0);
    std::vector<int64_t> out = passing();
    // The clause is taken off again so that the next expression is judged alone and the handle
    // goes back to the state it had before the call.
    hkWhereCall13(h_, HK_WHERE_STATEMENT);
    return out;
  }
  HkDsHandle* h_ = nullptr;
};

using V = std::vector<int64_t>;

// Missing values rank below every number and equal one another. X < 0 therefore passes observation
// 2 (-2) together with 3 to 7, and X > 1 passes only 8, although observation 5 holds plus
// infinity.
TEST_F(WhereTable, NumbersMissingValuesAndInfinities) {
  EXPECT_EQ(with(cmp(HK_WHERE_LT, "X", num(0))), (V{2, 3, 4, 5, 6, 7}));
  // At the boundary: a value equal to the constant fails < and passes <=.
  EXPECT_EQ(with(cmp(HK_WHERE_LT, "X", num(1))), (V{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(with(cmp(HK_WHERE_LT, "X", num(5))), (V{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(with(cmp(HK_WHERE_LE, "X", num(5))), (V{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(with(cmp(HK_WHERE_LT, "X", num(-2))), (V{3, 4, 5, 6, 7}));
  // The lower-case name finds the variable X: names are matched without regard to case.
  EXPECT_EQ(with(cmp(HK_WHERE_LE, "x", num(1))), (V{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(with(cmp(HK_WHERE_GT, "X", num(1))), (V{8}));
  EXPECT_EQ(with(cmp(HK_WHERE_GE, "X", num(1))), (V{1, 8}));
  EXPECT_EQ(with(cmp(HK_WHERE_EQ, "X", num(zmissval()))), (V{3, 4, 5, 6, 7}));
  // No observation holds this particular missing value, yet 3 to 7 match: which missing value
  // stands on either side makes no difference.
  EXPECT_EQ(with(cmp(HK_WHERE_EQ, "X", num(zmissingfor('Z')))), (V{3, 4, 5, 6, 7}));
  EXPECT_EQ(with(cmp(HK_WHERE_NE, "X", num(1))), (V{2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(with(cmp(HK_WHERE_GT, "X", num(zmissval()))), (V{1, 2, 8}));
  EXPECT_EQ(with(cmp(HK_WHERE_IN, "X", node(HK_WHERE_LIST, {num(1), num(5), num(7)}))), (V{1, 8}));
  // A missing value is not equal to 1 or 5, so observations 3 to 7 pass NOT IN along with -2.
  EXPECT_EQ(with(cmp(HK_WHERE_NOT_IN, "X", node(HK_WHERE_LIST, {num(1), num(5)}))), (V{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(with(cmp(HK_WHERE_IN, "X", node(HK_WHERE_LIST, {num(-2)}))), (V{2}));
  // Text operators on numbers are false.
  for (int32_t op : {HK_WHERE_BEGINS, HK_WHERE_CONTAINS, HK_WHERE_LACKS, HK_WHERE_SOUNDS})
    EXPECT_EQ(with(cmp(op, "X", num(1))), V{}) << op;
}

// S is 10 characters wide and its values are blank-padded, so observations 1 and 8, stored as "AB"
// and "AB  ", are the same value and appear or vanish together in each list.
TEST_F(WhereTable, TextsBlankPaddedPrefixesListsAndSoundsLike) {
  EXPECT_EQ(with(cmp(HK_WHERE_EQ, "S", text("AB"))), (V{1, 8}));
  EXPECT_EQ(with(cmp(HK_WHERE_EQ, "S", text("AB      "))), (V{1, 8}));
  // A blank sorts before 'A', which puts "  pond" and the blank value of observation 4 below "AB".
  EXPECT_EQ(with(cmp(HK_WHERE_LT, "S", text("AB"))), (V{3, 4}));
  // Lower-case letters sort after upper-case ones, so "Cats cats" falls below "a" and just "meet"
  // and "abcd" pass.
  EXPECT_EQ(with(cmp(HK_WHERE_GE, "S", text("a"))), (V{5, 7}));
  // The trailing blanks of the prefix are dropped; otherwise "ABC" in observation 2 could not
  // match "A  ".
  EXPECT_EQ(with(cmp(HK_WHERE_BEGINS, "S", text("A  "))), (V{1, 2, 8}));
  EXPECT_EQ(with(cmp(HK_WHERE_BEGINS, "S", text("ABC"))), (V{2}));
  // A prefix longer than the value is compared over the value's length.
  EXPECT_EQ(with(cmp(HK_WHERE_BEGINS, "S", text("Cats cats xyz"))), (V{6}));
  EXPECT_EQ(with(cmp(HK_WHERE_BEGINS, "S", text("ABCDEFGHIJKLM"))), V{});
  EXPECT_EQ(with(cmp(HK_WHERE_BEGINS, "S", text("   "))), (V{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(with(cmp(HK_WHERE_CONTAINS, "S", text(" "))), (V{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(with(cmp(HK_WHERE_LACKS, "S", text(""))), V{});
  // The blank after B is dropped from the sought text too: "ABC" passes, though its B is followed
  // by a C.
  EXPECT_EQ(with(cmp(HK_WHERE_CONTAINS, "S", text("B "))), (V{1, 2, 8}));
  // The search respects case, so "abcd" counts as lacking a capital B.
  EXPECT_EQ(with(cmp(HK_WHERE_LACKS, "S", text("B"))), (V{3, 4, 5, 6, 7}));
  EXPECT_EQ(with(cmp(HK_WHERE_CONTAINS, "S", text("ond"))), (V{3}));
  EXPECT_EQ(with(cmp(HK_WHERE_SOUNDS, "S", text("meat"))), (V{5}));
  // Neither the two leading blanks in the stored "  pond" nor the trailing ones in the constant
  // change the code.
  EXPECT_EQ(with(cmp(HK_WHERE_SOUNDS, "S", text("pond  "))), (V{3}));
  EXPECT_EQ(with(cmp(HK_WHERE_IN, "S", node(HK_WHERE_LIST, {text("AB"), text("abcd"), text("zz")}))), (V{1, 7, 8}));
  EXPECT_EQ(with(cmp(HK_WHERE_IN, "S", node(HK_WHERE_LIST, {text("ABC  ")}))), (V{2}));
  EXPECT_EQ(with(cmp(HK_WHERE_NOT_IN, "S", node(HK_WHERE_LIST, {text("AB"), text(""), text("meet")}))),
            (V{2, 3, 6, 7}));
}

TEST_F(WhereTable, ConnectorsOfAnyNumberOfOperands) {
  // One node takes three operands directly, with no nesting in pairs. They contribute observations
  // 1, 8 and 2 in that order, and the scan still delivers them in observation order.
  EXPECT_EQ(with(node(HK_WHERE_OR, {cmp(HK_WHERE_EQ, "X", num(1)), cmp(HK_WHERE_EQ, "X", num(5)),
                                    cmp(HK_WHERE_EQ, "S", text("ABC"))})),
            (V{1, 2, 8}));
  // The first two operands leave 1 and 8; the third drops 8, whose X is 5.
  EXPECT_EQ(with(node(HK_WHERE_AND, {cmp(HK_WHERE_GE, "X", num(1)), cmp(HK_WHERE_EQ, "S", text("AB")),
                                     cmp(HK_WHERE_LT, "X", num(3))})),
            (V{1}));
  // The inner OR passes 2 to 8, and of those only "Cats cats" and "abcd" contain a lower-case a.
  EXPECT_EQ(with(node(HK_WHERE_AND, {node(HK_WHERE_OR, {cmp(HK_WHERE_LT, "X", num(0)), cmp(HK_WHERE_GT, "X", num(4))}),
                                     cmp(HK_WHERE_CONTAINS, "S", text("a"))})),
            (V{6, 7}));
}

TEST_F(WhereTable, StandingAndStatementClausesTogether) {
  ASSERT_EQ(hkWhereCombine(h_, cmp(HK_WHERE_GT, "X", num(zmissval())), HK_WHERE_STANDING), 0);
  EXPECT_EQ(passing(), (V{1, 2, 8}));
  // The two clauses are kept apart and both must hold: of the standing clause's 1, 2 and 8,
  // observation 2 fails because its S is "ABC".
  ASSERT_EQ(hkWhereCombine(h_, cmp(HK_WHERE_EQ, "S", text("AB")), HK_WHERE_STATEMENT), 0);
  EXPECT_EQ(passing(), (V{1, 8}));
  DsObsCursor c{};
  c.handle = h_;
  c.current = 2;  // the statement's clause does not bind reads by number
  EXPECT_EQ(hkDsCall12(&c), 0);
  c.current = 3;  // the data set's does
  EXPECT_EQ(hkDsCall12(&c), HKRC_DS_EXCLUDED);
  // Taking off the statement's clause must leave the standing one in force, so observation 2 comes
  // back but 3 to 7 do not.
  ASSERT_EQ(hkWhereCall13(h_, HK_WHERE_STATEMENT), 0);
  EXPECT_EQ(passing(), (V{1, 2, 8}));
  ASSERT_EQ(hkWhereCall13(h_, HK_WHERE_STANDING), 0);
  EXPECT_EQ(passing().size(), 8u);
}

TEST_F(WhereTable, TheEngineKeepsItsOwnCopyOfTheTree) {
  char name[] = "S";
  char value[] = "ABC";
  // These two nodes are built by hand instead of with var() and text(), so that the tree points at
  // the local arrays and the writes made below reach its strings.
  HkWhereNode* v = hkWhereNode(HK_WHERE_VAR);
  v->nameLength = 1;
  v->namePtr = name;
  HkWhereNode* t = hkWhereNode(HK_WHERE_TEXT);
  t->text = value;
  t->constLength = 3;
  HkWhereNode* e = node(HK_WHERE_EQ, {v, t});
  hkWhereReset(0);
  ASSERT_EQ(hkWhereCombine(h_, e, HK_WHERE_STATEMENT), 0);
  // Had the engine kept the caller's pointers, the clause would now read X = 'XYZ'. The scan at
  // the end still finds observation 2, the one whose S is ABC.
  std::memcpy(value, "XYZ", 3);
  name[0] = 'X';
  // Dropping the tree also sets the caller's pointer to null, and the call accepts that null when
  // repeated. The clause in force must outlive both calls.
  ASSERT_EQ(hkWhereCall44(&e), 0);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(hkWhereCall44(&e), 0);  // a second drop is harmless
  EXPECT_EQ(passing(), (V{2}));
}

TEST_F(WhereTable, BadTreesAreRefusedWithAStatus) {
  // An unknown variable has a status of its own; the malformed trees after it share HKRC_DS_WHERE.
  // They are a type mismatch in each direction, a comparison with one operand, a connector with
  // none, IN without a list node and a kind that does not exist.
  EXPECT_EQ(hkWhereCombine(h_, cmp(HK_WHERE_EQ, "NOPE", num(1)), HK_WHERE_STATEMENT), HKRC_VAR_NOT_FOUND);
  EXPECT_EQ(hkWhereCombine(h_, cmp(HK_WHERE_LT, "S", num(3)), HK_WHERE_STATEMENT), HKRC_DS_WHERE);
  EXPECT_EQ(hkWhereCombine(h_, cmp(HK_WHERE_EQ, "X", text("1")), HK_WHERE_STATEMENT), HKRC_DS_WHERE);
  EXPECT_EQ(hkWhereCombine(h_, node(HK_WHERE_EQ, {var("X")}), HK_WHERE_STATEMENT), HKRC_DS_WHERE);
  EXPECT_EQ(hkWhereCombine(h_, node(HK_WHERE_AND, {}), HK_WHERE_STATEMENT), HKRC_DS_WHERE);
  EXPECT_EQ(hkWhereCombine(h_, cmp(HK_WHERE_IN, "X", num(1)), HK_WHERE_STATEMENT), HKRC_DS_WHERE);
  EXPECT_EQ(hkWhereCombine(h_, node(999, {var("X"), num(1)}), HK_WHERE_STATEMENT), HKRC_DS_WHERE);
  // The node is its own operand. A walk that simply followed the operands would never end, so both
  // hkWhereCombine and the drop below must cope with a cycle.
  HkWhereNode* loop = hkWhereNode(HK_WHERE_OR);
  hkWhereOperand(loop, 0, loop);
  EXPECT_EQ(hkWhereCombine(h_, loop, HK_WHERE_STATEMENT), HKRC_DS_WHERE);
  EXPECT_EQ(hkWhereCall44(&loop), 0);
  EXPECT_EQ(passing().size(), 8u);  // nothing was left applied
  hkOptionSet("DEBUG", "QOR", nullptr);
  // The note shows the tree as the engine reads it: each comparison and the connector in
  // parentheses, the text constant in quotes.
  hkWhereApplyCall5(node(HK_WHERE_AND, {cmp(HK_WHERE_LT, "X", num(3)), cmp(HK_WHERE_EQ, "S", text("AB"))}));
  EXPECT_NE(log().find("NOTE: WHERE ((X < 3) & (S = 'AB'))"), std::string::npos) << log();
}

// --- indexes -------------------------------------------------------------------

struct Reference {
  int64_t n = 0;
  // Depends on the order of the observation numbers and not just on which ones occur; describe()
  // shows how it is formed.
  uint64_t hash = 0;
  std::string head, tail;
};

// Each line of the reference file holds five fields separated by blanks: name, count, hash, first
// numbers, last numbers. The two number lists must hold no blanks themselves, which is why
// describe() joins with commas.
Reference reference(const std::string& name) {
  std::ifstream in(QOR_SOURCE_DIR "/tests/unit/refs/order.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Reference r;
    std::string n;
    f >> n >> r.n >> r.hash >> r.head >> r.tail;
    if (n == name) return r;
  }
  // An unknown name or an unreadable file gives a count of 0. Callers assert that the count is
  // 100000 before they compare anything else, so a lost reference cannot pass as a match.
  return Reference{};
}

// Boils a permutation down to the form of the reference file: the hash covers the whole of it,
// while the head and tail make a mismatch readable.
Reference describe(const std::vector<int64_t>& o) {
  Reference r;
  r.n = static_cast<int64_t>(o.size());
  // For {1, 2} the hash goes 1, then 1 * 31 + 2 = 33; for {2, 1} it ends at 63. The remainder
  // stays near 2^30, so the product fits easily in 64 bits.
  for (int64_t x : o) r.hash = (r.hash * 31 + static_cast<uint64_t>(x)) % 1000000007u;
  for (size_t i = 0; i < 10 && i < o.size(); ++i) r.head += (i ? "," : "") + std::to_string(o[i]);
  // With fewer than ten numbers the tail starts at 0 and repeats the head.
  for (size_t i = o.size() >= 10 ? o.size() - 10 : 0; i < o.size(); ++i)
    r.tail += (r.tail.empty() ? "" : ",") + std::to_string(o[i]);
  return r;
}

// The generator of refs/order.R.
struct Generated {
  std::vector<DsEngine::Row> rows;
};
Generated generate() {
  Generated g;
  // The seed, the multiplier and each modulus below must stay in step with the R script, or the
  // figures in the reference file no longer describe these rows.
  uint64_t s = 12345;
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int i = 0; i < 100000; ++i) {
    // The first step gives 48271 * 12345 = 595905495, and the first row becomes KEY 495, K1 4 and
    // K2 "EA". The modulus is prime and the seed is no multiple of it, so s never becomes 0.
    s = 48271 * s % 2147483647;
    // About one key in ten is missing, and a key that is present is never a multiple of ten. That
    // leaves at most 900 distinct numbers for 100000 rows, so ties are plentiful and their order
    // is really tested.
    double key = s % 10 == 0 ? zmissval() : static_cast<double>(s % 1000);
    double k1 = s % 13 == 0 ? zmissingfor('M') : static_cast<double>(s / 10 % 7);
    std::string k2 = {letters[s / 100 % 5], letters[s / 1000 % 3]};
    g.rows.push_back({{key, k1}, {k2}});
  }
  return g;
}

std::vector<int64_t> keyed(HkDsHandle* h) {
  // The scan follows whichever index hkDsIdxSet last put in force on the handle, or observation
  // order when there is none.
  std::vector<int64_t> out;
  hkDsRewind(h);
  DsObsCursor c{};
  c.handle = h;
  while (hkDsReadNext(&c) == 0) out.push_back(c.delivered);
  return out;
}

HkDsIndexEntry* createIndex(HkDsHandle* h, const char* varName, int32_t* rc) {
  // The index takes the name of its one key variable, and the variable's number is looked up from
  // that name. The specification points at this local, so it must live until the creating call
  // returns.
  int32_t number = 0;
  hkDsVarFind(h, varName, static_cast<int32_t>(std::strlen(varName)), &number, 0);
  HkDsIndexSpec spec{};
  spec.nameLength = static_cast<int16_t>(std::strlen(varName));
  std::memcpy(spec.name, varName, std::strlen(varName));
  spec.keys = &number;
  spec.keyCount = 1;
  spec.kind = 5;
  *rc = hkDsIdxCall13(h, &spec, 0);
  return spec.entry;
}

// Each test starts from a freshly written member BIG of 100000 generated rows without indexes. The
// member lives in big.qds and its indexes in the sidecar big.qdx beside it.
class Indexes : public Where {
 protected:
  void SetUp() override {
    Where::SetUp();
    HkDsHandle* h = define("BIG", {{"KEY", HK_DS_NUMERIC, 8}, {"K1", HK_DS_NUMERIC, 8}, {"K2", HK_DS_CHARACTER, 2}});
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(append(h, generate().rows), 0);
    ASSERT_EQ(hkDsClose(h, 0), 0);
  }
  // Indexes KEY; the bytes of the member and its sidecar afterwards.
  void indexKey(std::string* side, std::string* member) {
    HkDsHandle* h = open("BIG", HK_DS_OPEN_UPDATE);
    int32_t rc = 0;
    createIndex(h, "KEY", &rc);
    // A fatal assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    // The files are read after the close, when they have been written out.
    ASSERT_EQ(rc, 0);
    hkDsClose(h, 0);
    *side = slurp(dir_ + "/big.qdx");
    *member = slurp(dir_ + "/big.qds");
  }
};

TEST_F(Indexes, KeyedOrderAgreesWithRsRadixOrder) {
  HkDsHandle* h = open("BIG", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  // A handle opened for input is switched to indexing for the creation and back to input before
  // the scan.
  ASSERT_EQ(hkDsModeSet(h, HK_DS_OPEN_INDEXING), 0);
  int32_t rc = 0;
  HkDsIndexEntry* e = createIndex(h, "KEY", &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(hkDsModeSet(h, HK_DS_OPEN_INPUT), 0);
  HkDsVarInfo info;
  ASSERT_EQ(hkVarInfo(h, 1, &info), 0);
  // The low bit of the mark tells that a variable is indexed: set for KEY, variable 1, and still
  // clear for K1, variable 2.
  EXPECT_EQ(info.indexMark & 1, 1);
  ASSERT_EQ(hkVarInfo(h, 2, &info), 0);
  EXPECT_EQ(info.indexMark & 1, 0);
  void* list = nullptr;
  ASSERT_EQ(hkDsIndexInfo(h, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(static_cast<HkDsIndexEntry*>(list)->keyVar, 1);
  // Listing the index does not put it to use; this call makes it drive the reads that follow.
  ASSERT_EQ(hkDsIdxSet(h, static_cast<HkDsIndexEntry*>(list)), 0);
  Reference want = reference("index"), got = describe(keyed(h));
  ASSERT_EQ(want.n, 100000);
  EXPECT_EQ(got.n, want.n);
  EXPECT_EQ(got.hash, want.hash);
  EXPECT_EQ(got.head, want.head);
  EXPECT_EQ(got.tail, want.tail);
  ASSERT_EQ(hkDsIdxSet(h, nullptr), 0);  // suspended: back to observation order
  EXPECT_EQ(keyed(h).front(), 1);
  hkDsClose(h, 0);
  // The index outlives the step, in its sidecar.
  h = open("BIG", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(hkDsIndexInfo(h, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(attr(h, HK_DSA_HAD_INDEXES), 1);
  ASSERT_EQ(hkDsIdxSet(h, static_cast<HkDsIndexEntry*>(list)), 0);
  EXPECT_EQ(describe(keyed(h)).hash, want.hash);
  hkDsClose(h, 0);
  // Deleting the last index removes the sidecar.
  h = open("BIG", HK_DS_OPEN_UPDATE);
  ASSERT_EQ(hkDsIndexInfo(h, &list), 0);
  ASSERT_EQ(hkDsIdxCall2(h, static_cast<HkDsIndexEntry*>(list)), 0);
  ASSERT_EQ(hkDsIndexInfo(h, &list), 0);
  EXPECT_EQ(list, nullptr);
  hkDsClose(h, 0);
  EXPECT_EQ(files(dir_), std::vector<std::string>{"big.qds"});
}

// The keyed order recomputed from the data: numbers, missing first, ties by number.
std::vector<int64_t> freshOrder(HkDsHandle* h) {
  // The numbers and values come from a scan of the handle, so no index may be in force on it when
  // this is called. Otherwise the index's order would leak into the expected result through the
  // ties.
  std::vector<int64_t> numbers;
  std::vector<double> x = DsEngine::column(h, 1, &numbers);
  std::vector<size_t> idx(x.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
    bool ma = zismissing(x[a]), mb = zismissing(x[b]);
    // Two missing values compare as equal, so the stable sort keeps them by observation number.
    // They are handled before the < because they cannot be ordered by it.
    if (ma || mb) return ma && !mb;
    return x[a] < x[b];
  });
  std::vector<int64_t> out;
  for (size_t i : idx) out.push_back(numbers[i]);
  return out;
}

TEST_F(Indexes, KeptCurrentOnAppendRewriteAndDelete) {
  HkDsHandle* h = open("BIG", HK_DS_OPEN_UPDATE);
  ASSERT_NE(h, nullptr);
  int32_t rc = 0;
  HkDsIndexEntry* e = createIndex(h, "KEY", &rc);
  ASSERT_EQ(rc, 0);
  auto check = [&](const char* after) {
    // The index is suspended first so that freshOrder() reads in observation order, then put back
    // for the scan under test.
    ASSERT_EQ(hkDsIdxSet(h, nullptr), 0);
    std::vector<int64_t> want = freshOrder(h);
    ASSERT_EQ(hkDsIdxSet(h, e), 0);
    EXPECT_EQ(keyed(h), want) << after;
  };
  // The new rows become observations 100001 to 100003. Their keys fall in three places: -5 just
  // after the missing values, the missing one last among those, and 500 between 499 and 501, as no
  // generated key is a multiple of ten.
  ASSERT_EQ(append(h, {{{-5, 0}, {"ZZ"}}, {{zmissval(), 0}, {"ZZ"}}, {{500, 0}, {"ZZ"}}}), 0);
  check("append");
  // A rewrite that moves a key: the keyed scan in progress still visits
  // every observation once.
  ASSERT_EQ(hkDsIdxSet(h, e), 0);
  DsObsCursor c{};
  c.handle = h;
  std::vector<int64_t> seen;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(hkDsReadNext(&c), 0);
    seen.push_back(c.delivered);
  }
  double big = 1e9;
  // The fifth observation delivered, which lies among the missing keys at the front, is given the
  // highest key of all. It now belongs at the far end, where the scan in progress must not deliver
  // it a second time.
  ASSERT_EQ(hkDsCall24(h, 1, &big, 8), 0);
  ASSERT_EQ(hkDsIdxCall18(&c), 0);
  while (hkDsReadNext(&c) == 0) seen.push_back(c.delivered);
  std::vector<int64_t> sorted = seen;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(seen.size(), 100003u);
  check("rewrite");
  c.current = 17;
  // The observation is read by number with the index suspended, and the delete then acts on the
  // one just read.
  ASSERT_EQ(hkDsIdxSet(h, nullptr), 0);
  ASSERT_EQ(hkDsCall12(&c), 0);
  ASSERT_EQ(hkDsIdxCall14(h), 0);
  check("delete");
  ASSERT_EQ(hkDsClose(h, 0), 0);
  h = open("BIG", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  void* list = nullptr;
  ASSERT_EQ(hkDsIndexInfo(h, &list), 0);
  ASSERT_NE(list, nullptr);  // the sidecar written at the close matches the member
  std::vector<int64_t> want = freshOrder(h);
  ASSERT_EQ(hkDsIdxSet(h, static_cast<HkDsIndexEntry*>(list)), 0);
  EXPECT_EQ(keyed(h), want);
  hkDsClose(h, 0);
}

TEST_F(Indexes, ADamagedSidecarIsDroppedWithANote) {
  HkDsHandle* h = open("BIG", HK_DS_OPEN_UPDATE);
  int32_t rc = 0;
  createIndex(h, "K2", &rc);
  ASSERT_EQ(rc, 0);
  hkDsClose(h, 0);
  std::string side = slurp(dir_ + "/big.qdx");
  ASSERT_FALSE(side.empty());
  std::string member = slurp(dir_ + "/big.qds");
  // The header takes 36 bytes, so the three offsets damage the header, the start of the index data
  // and its end. The exclusive or with 0x11 is sure to change the byte.
  for (size_t at : {size_t{3}, size_t{40}, side.size() - 3}) {
    std::string bad = side;
    bad[at] ^= 0x11;
    spit(dir_ + "/big.qdx", bad);
    h = open("BIG", HK_DS_OPEN_INPUT);
    ASSERT_NE(h, nullptr);
    // Starts out non-null, so the check below proves that the call itself stored the null.
    void* list = reinterpret_cast<void*>(1);
    ASSERT_EQ(hkDsIndexInfo(h, &list), 0);
    EXPECT_EQ(list, nullptr) << at;
    EXPECT_EQ(attr(h, HK_DSA_LIVE), 100000);
    hkDsClose(h, 0);
  }
  EXPECT_NE(log().find("NOTE 179-150: The indexes of T.BIG are not used"), std::string::npos) << log();
  EXPECT_EQ(slurp(dir_ + "/big.qds"), member);
}

// An index file whose checksum holds but whose entries disagree with the
// data (two entries out of key order; a deleted observation) is dropped
// with a note, whether its keys are checked in memory or, beyond the
// memory budget, read in the index's order.
TEST_F(Indexes, AnIndexThatDisagreesWithTheDataIsDropped) {
  HkDsHandle* h = open("BIG", HK_DS_OPEN_UPDATE);
  DsObsCursor c{};
  c.handle = h;
  // Observation 7 is deleted before the index is built. Its number is thus absent from a correct
  // index and can later be planted as one that is not there.
  c.current = 7;
  ASSERT_EQ(hkDsCall12(&c), 0);
  ASSERT_EQ(hkDsIdxCall14(h), 0);
  int32_t rc = 0;
  createIndex(h, "KEY", &rc);
  ASSERT_EQ(rc, 0);
  hkDsClose(h, 0);
  const std::string side = slurp(dir_ + "/big.qdx");
  // The header (36 bytes), then one index: name (34 bytes), variable (4),
  // size (8), then its observation numbers.
  const size_t order = 36 + 34 + 4 + 8;
  // The observation numbers start at 36 + 34 + 4 + 8 = 82 and take 8 bytes each, so entry 1 lies
  // at byte 90.
  auto entry = [&](const std::string& s, size_t k) {
    uint64_t o;
    std::memcpy(&o, s.data() + order + 8 * k, 8);
    return o;
  };
  // The checksum sits at byte 32 and covers everything from byte 36 on. It must be recomputed
  // after each change, or the file would be turned down for its checksum and the entries never
  // compared with the data.
  auto reseal = [](std::string& s) {
    uint32_t crc = dsCrc32(s.data() + 36, s.size() - 36);
    std::memcpy(&s[32], &crc, 4);
  };
  std::string swapped = side, deleted = side;
  uint64_t first = entry(side, 0), second = entry(side, 1), seventh = 7;
  // The first entries tie on a missing KEY, so their observation numbers alone decide their order,
  // and swapping them is enough to break it.
  std::memcpy(&swapped[order], &second, 8);
  std::memcpy(&swapped[order + 8], &first, 8);
  reseal(swapped);
  std::memcpy(&deleted[order], &seventh, 8);
  reseal(deleted);
  for (int64_t budget : {int64_t{0}, int64_t{512}}) {
    dsBufferSizesSet(budget);
    for (const auto& [bad, why] : {std::pair<const std::string&, const char*>{swapped, "an index is out of order"},
                                   {deleted, "an index names an observation that is not there"}}) {
      SCOPED_TRACE(why);
      spit(dir_ + "/big.qdx", bad);
      // Only the log written from here on is searched, since an earlier round may have left the
      // same note.
      size_t at = log().size();
      h = open("BIG", HK_DS_OPEN_INPUT);
      ASSERT_NE(h, nullptr);
      void* list = reinterpret_cast<void*>(1);
      ASSERT_EQ(hkDsIndexInfo(h, &list), 0);
      EXPECT_EQ(list, nullptr) << budget;
      hkDsClose(h, 0);
      EXPECT_NE(log().find(std::string("NOTE 179-150: The indexes of T.BIG are not used: ") + why, at),
                std::string::npos)
          << budget << log();
    }
    // The unaltered sidecar must be accepted under the same budget, which shows that the refusals
    // came from the changed entries and not from the way they were checked.
    spit(dir_ + "/big.qdx", side);
    h = open("BIG", HK_DS_OPEN_INPUT);
    void* list = nullptr;
    ASSERT_EQ(hkDsIndexInfo(h, &list), 0);
    EXPECT_NE(list, nullptr) << budget;
    hkDsClose(h, 0);
  }
}

TEST_F(Indexes, AnIndexBuildKilledMidwayLeavesMemberAndOldSidecar) {
  std::string side, member;
  ASSERT_NO_FATAL_FAILURE(indexKey(&side, &member));
  pid_t pid = fork();
  if (pid == 0) {
    HkDsHandle* w = open("BIG", HK_DS_OPEN_UPDATE);
    // The switch is set after the fork, so it affects the child alone.
    dsIndexKillBeforeRename(true);
    int32_t r = 0;
    if (w != nullptr) createIndex(w, "K1", &r);
    // Reached only if the child was not killed. A normal exit makes WIFSIGNALED false and fails
    // the test, and _exit keeps the child from going on into the parent's tests and teardown.
    _exit(2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(slurp(dir_ + "/big.qdx"), side);
  EXPECT_EQ(slurp(dir_ + "/big.qds"), member);
  HkDsHandle* h = open("BIG", HK_DS_OPEN_UPDATE);
  ASSERT_NE(h, nullptr);
  // Listed after the member has been opened again: nothing of the interrupted build may remain
  // beside the two files.
  EXPECT_EQ(files(dir_), (std::vector<std::string>{"big.qds", "big.qdx"}));
  void* list = nullptr;
  ASSERT_EQ(hkDsIndexInfo(h, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(static_cast<HkDsIndexEntry*>(list)->next, nullptr);
  hkDsClose(h, 0);
}

// Killed after its sidecar was written, just before the header that commits
// it, an update is undone whole: the member's file and its sidecar as they were.
TEST_F(Indexes, AnUpdateKilledAtItsCommitPointKeepsTheOldSidecar) {
  std::string side, member;
  ASSERT_NO_FATAL_FAILURE(indexKey(&side, &member));
  pid_t pid = fork();
  if (pid == 0) {
    HkDsHandle* w = open("BIG", HK_DS_OPEN_UPDATE);
    if (w == nullptr) _exit(2);
    DsObsCursor c{};
    c.handle = w;
    // Rewrites observations 1, 8, 15 and so on, 14286 in total, giving each a negative key. They
    // move ahead of the other numbers, so both the member and its index change widely before the
    // kill.
    for (int64_t k = 1; k <= 100000; k += 7) {
      c.current = k;
      double x = -static_cast<double>(k);
      // A failed check in the child would not reach the parent, so any bad status ends it with a
      // normal exit, which the parent then reports.
      if (hkDsCall12(&c) != 0 || hkDsCall24(w, 1, &x, 8) != 0 || hkDsIdxCall18(&c) != 0) _exit(2);
    }
    if (append(w, {{{-5, 0}, {"ZZ"}}}) != 0) _exit(2);
    // Set just before the close, so the rewrites and the append go through and the kill strikes
    // while the close commits them.
    dsKillBeforeCommit(true);
    hkDsClose(w, 0);
    _exit(2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(slurp(dir_ + "/big.qdx") == side);  // the new sidecar was in place
  // Opening the member is what undoes the interrupted update; the comparisons that follow must
  // come after it.
  HkDsHandle* h = open("BIG", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(slurp(dir_ + "/big.qdx") == side);
  EXPECT_TRUE(unstamped(slurp(dir_ + "/big.qds")) == unstamped(member));
  void* list = nullptr;
  ASSERT_EQ(hkDsIndexInfo(h, &list), 0);
  ASSERT_NE(list, nullptr);
  std::vector<int64_t> want = freshOrder(h);
  ASSERT_EQ(hkDsIdxSet(h, static_cast<HkDsIndexEntry*>(list)), 0);
  EXPECT_EQ(keyed(h), want);
  hkDsClose(h, 0);
  EXPECT_EQ(files(dir_), (std::vector<std::string>{"big.qds", "big.qdx"}));
  EXPECT_EQ(log().find("NOTE 179-150"), std::string::npos) << log();
}

// --- the sort service ------------------------------------------------------------

SortRequest request(HkDsHandle* in, HkDsHandle* out, const std::vector<int32_t>& keys) {
  SortRequest r{};
  // A null output asks for a sort in place. The keys are borrowed from the vector, which must
  // outlive the use of the request.
  r.input = in;
  r.output = out;
  r.keyCount = static_cast<int32_t>(keys.size());
  r.keys = keys.data();
  r.option130 = 1;
  r.option131 = 1;
  return r;
}

TEST_F(Indexes, SortInPlaceAndToAnotherMemberAgreeWithR) {
  Reference want = reference("sort");
  ASSERT_EQ(want.n, 100000);
  // The sorted member's first variable tells where each observation came from.
  HkDsHandle* h = open("BIG", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  HkDsHandle* o = open("SORTED", HK_DS_OPEN_OUTPUT);
  ASSERT_NE(o, nullptr);
  // A -1 is no key but makes the one after it descending, so this sorts by K1 descending and then
  // K2 ascending. It still counts towards the key count.
  std::vector<int32_t> keys = {-1, 2, 3};
  SortRequest r = request(h, o, keys);
  ASSERT_EQ(hkComp481Call4(&r), 0);
  EXPECT_EQ(r.completion, 0);
  EXPECT_EQ(std::string(r.completionText), "100000 observations sorted");
  std::vector<double> original = column(h, 1);
  hkDsClose(h, 0);
  ASSERT_EQ(hkDsClose(o, 0), 0);
  // Map the sorted keys back to original positions: KEY values are not
  // unique, so compare the sorted member against the reference order's rows.
  o = open("SORTED", HK_DS_OPEN_INPUT);
  ASSERT_NE(o, nullptr);
  std::vector<double> sortedKey = column(o, 1);
  hkDsClose(o, 0);
  // Rebuild the reference permutation from R's figures: its hash covers it,
  // so sort the generated rows here the way R did and check both.
  Generated g = generate();
  std::vector<int64_t> perm(g.rows.size());
  for (size_t i = 0; i < perm.size(); ++i) perm[i] = static_cast<int64_t>(i);
  std::stable_sort(perm.begin(), perm.end(), [&](int64_t a, int64_t b) {
    double x = g.rows[a].nums[1], y = g.rows[b].nums[1];
    // Missing values count as below every number, which places them last in descending order.
    double xa = zismissing(x) ? -HUGE_VAL : x, ya = zismissing(y) ? -HUGE_VAL : y;
    if (xa != ya) return xa > ya;
    return g.rows[a].texts[0] < g.rows[b].texts[0];
  });
  std::vector<int64_t> one(perm.size());
  for (size_t i = 0; i < perm.size(); ++i) one[i] = perm[i] + 1;
  Reference mine = describe(one);
  ASSERT_EQ(mine.hash, want.hash);  // the reading of R's order here is R's own
  ASSERT_EQ(sortedKey.size(), one.size());
  size_t differ = 0;
  for (size_t i = 0; i < one.size(); ++i)
    differ += std::bit_cast<uint64_t>(sortedKey[i]) != std::bit_cast<uint64_t>(original[static_cast<size_t>(one[i] - 1)]);
  EXPECT_EQ(differ, 0u);
  // In place: the member itself becomes the sorted one.
  h = open("BIG", HK_DS_OPEN_INPUT);
  r = request(h, nullptr, keys);
  ASSERT_EQ(hkComp481Call4(&r), 0);
  EXPECT_EQ(r.completion, 0);
  hkDsClose(h, 0);
  h = open("BIG", HK_DS_OPEN_INPUT);
  std::vector<double> inPlace = column(h, 1);
  EXPECT_EQ(inPlace.size(), sortedKey.size());
  EXPECT_TRUE(std::equal(inPlace.begin(), inPlace.end(), sortedKey.begin(),
                         [](double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }));
  // Sorted again, it is found in order and nothing is rewritten.
  std::string before = slurp(dir_ + "/big.qds");
  r = request(h, nullptr, keys);
  ASSERT_EQ(hkComp481Call4(&r), 0);
  EXPECT_EQ(r.completion, HK_SORT_IN_ORDER);
  hkDsClose(h, 0);
  EXPECT_EQ(slurp(dir_ + "/big.qds"), before);
}

TEST_F(Indexes, SortIsStableMissingFirstAndDescendingMissingLast) {
  // B numbers the rows 1 to 7 in input order, so reading it back after a sort shows where each row
  // went.
  HkDsHandle* h = define("SMALL", {{"A", HK_DS_NUMERIC, 8}, {"B", HK_DS_NUMERIC, 8}, {"T", HK_DS_CHARACTER, 3}});
  double inf = std::numeric_limits<double>::infinity();
  ASSERT_EQ(append(h, {{{2, 1}, {"b"}}, {{zmissval(), 2}, {"a"}}, {{1, 3}, {"b"}}, {{inf, 4}, {"c"}},
                       {{2, 5}, {"a"}}, {{zmissingfor('C'), 6}, {"b"}}, {{-inf, 7}, {"a"}}}),
            0);
  ASSERT_EQ(hkDsClose(h, 0), 0);
  auto sorted = [&](std::vector<int32_t> keys) {
    HkDsHandle* in = open("SMALL", HK_DS_OPEN_INPUT);
    HkDsHandle* out = open("OUT", HK_DS_OPEN_OUTPUT);
    SortRequest r = request(in, out, keys);
    EXPECT_EQ(hkComp481Call4(&r), 0);
    hkDsClose(in, 0);
    hkDsClose(out, 0);
    out = open("OUT", HK_DS_OPEN_INPUT);
    std::vector<double> b = column(out, 2);
    hkDsClose(out, 0);
    return b;
  };
  using D = std::vector<double>;
  // Missing values (infinities among them) first and equal, in input order.
  EXPECT_EQ(sorted({1}), (D{2, 4, 6, 7, 3, 1, 5}));
  EXPECT_EQ(sorted({-1, 1}), (D{1, 5, 3, 2, 4, 6, 7}));
  // Within T = "a" the descending A gives 5, then 2 and 7 as ties; within "b" it gives 1, 3, 6;
  // row 4 is alone in "c".
  EXPECT_EQ(sorted({3, -1, 1}), (D{5, 2, 7, 1, 3, 6, 4}));
  HkDsHandle* in = open("SMALL", HK_DS_OPEN_INPUT);
  std::vector<int32_t> bad = {9};
  SortRequest r = request(in, nullptr, bad);
  EXPECT_EQ(hkComp481Call4(&r), HKRC_VAR_NOT_FOUND);
  hkDsClose(in, 0);
}

TEST_F(Indexes, ASortKilledMidwayLeavesTheMemberAndSortingDropsIndexes) {
  HkDsHandle* h = open("BIG", HK_DS_OPEN_UPDATE);
  int32_t rc = 0;
  createIndex(h, "KEY", &rc);
  ASSERT_EQ(rc, 0);
  hkDsClose(h, 0);
  std::string member = slurp(dir_ + "/big.qds"), side = slurp(dir_ + "/big.qdx");
  std::vector<int32_t> keys = {2};
  pid_t pid = fork();
  if (pid == 0) {
    dsKillBeforeCommit(true);
    HkDsHandle* in = open("BIG", HK_DS_OPEN_INPUT);
    SortRequest r = request(in, nullptr, keys);
    hkComp481Call4(&r);
    _exit(2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(slurp(dir_ + "/big.qds"), member);
  EXPECT_EQ(slurp(dir_ + "/big.qdx"), side);
  // Sorting the indexed member in place drops its indexes and says so.
  h = open("BIG", HK_DS_OPEN_INPUT);
  ASSERT_NE(h, nullptr);
  SortRequest r = request(h, nullptr, keys);
  ASSERT_EQ(hkComp481Call4(&r), 0);
  EXPECT_EQ(r.indexesDropped, 1);
  // This handle still reports that the member had indexes when it was opened. Only a new open,
  // checked at the end, reports 0.
  EXPECT_EQ(attr(h, HK_DSA_HAD_INDEXES), 1);
  hkDsClose(h, 0);
  EXPECT_EQ(files(dir_), std::vector<std::string>{"big.qds"});
  h = open("BIG", HK_DS_OPEN_INPUT);
  void* list = reinterpret_cast<void*>(1);
  ASSERT_EQ(hkDsIndexInfo(h, &list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(attr(h, HK_DSA_HAD_INDEXES), 0);
  hkDsClose(h, 0);
}

}  // namespace
