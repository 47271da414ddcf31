// The builtin table, the module-name table and the keyword argument names:
// their shape, the order the binary search needs, their cross-references,
// and the lookups over them.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/link/builtin_table.h"
#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/opcodes.h"

namespace {

// Blank-fills a name to the full width of its table field, 32 for builtins and 8 for modules and
// keywords. A string longer than the width is cut by resize, not refused.
std::string pad(std::string_view s, size_t width = 32) {
  std::string r(s);
  r.resize(width, ' ');
  return r;
}

// Gives a reference into the table itself, so its address can be handed to the lookups that take a
// row. A failed search records a test failure but does not stop the test. The static zeroed entry
// then keeps the reference valid, and the caller goes on to compare its fields.
const BuiltinEntry& row(std::string_view name) {
  const BuiltinEntry* r = qorbuiltinfind(pad(name).c_str());
  EXPECT_NE(r, nullptr) << name;
  static const BuiltinEntry none{};
  return r ? *r : none;
}

TEST(BuiltinTable, RowsAreWellFormed) {
  int internal = 0, modular = 0;
  for (const BuiltinEntry& r : BuiltinTable) {
    // The length is given explicitly so that a NUL inside the field stays visible to the find
    // below instead of ending the view early.
    std::string_view name(r.name, 32);
    EXPECT_NE(name[0], ' ') << name;
    EXPECT_EQ(name.find('\0'), std::string_view::npos) << name;
    // Upper case, digits, '_' and the "**" row, blank-padded.
    size_t len = name.find_last_not_of(' ') + 1;
    // Only the characters before the trailing blanks are checked. A blank between two words lies
    // inside this range and fails, as it is not among the allowed characters.
    for (size_t i = 0; i < len; ++i) {
      char c = name[i];
      EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '*')
          << name;
    }
    EXPECT_LE(r.minArgs, r.maxArgs) << name;
    EXPECT_LE(r.maxArgs, 15) << name;
    (r.code >= 0 ? internal : modular)++;
  }
  // A negative code counts as modular, zero or above as internal. Together the two make 352 rows,
  // so adding or removing a builtin means changing one of these numbers.
  EXPECT_EQ(internal, 130);
  EXPECT_EQ(modular, 222);
}

TEST(BuiltinTable, SortedForBinarySearch) {
  EXPECT_EQ(std::string_view(BuiltinTable[0].name, 32), pad("**"));
  // Strictly less over all 32 bytes rules out duplicates as well as disorder. Blank sorts below
  // every character a name may hold, so a short name comes before a longer one that starts with
  // it, as SPARSE before SPARSEFROMTRIPLET__.
  for (int i = 1; i < BUILTIN_COUNT; ++i)
    EXPECT_LT(std::memcmp(BuiltinTable[i - 1].name, BuiltinTable[i].name, 32), 0)
        << std::string_view(BuiltinTable[i - 1].name, 32) << " / "
        << std::string_view(BuiltinTable[i].name, 32);
}

TEST(BuiltinTable, CodesAndBlocksReferToExistingRows) {
  std::set<int> usedModules;
  for (const BuiltinEntry& r : BuiltinTable) {
    std::string_view name(r.name, 32);
    if (r.code < 0) {
      // A negative code is turned into a module row by negating it and taking one off: -1 for
      // EIGEN is row 0, and -23 is row 22.
      int m = builtinmodulerow(r.code);
      ASSERT_GE(m, 0) << name;
      ASSERT_LT(m, MODULE_NAME_COUNT) << name;
      usedModules.insert(m);
    } else {
      EXPECT_LT(r.code, OP_CODE_COUNT) << name;
    }
    // The lower bound is the refusal mark and not zero, so a row such as APPCORT with block -1
    // passes.
    EXPECT_GE(r.kwBlock, KW_REFUSED) << name;
    EXPECT_LT(r.kwBlock, ARG_NAME_BLOCKS) << name;
  }
  // Rows that no builtin names: VYXQPARS (-23), VYXQNTN (-26), VYXQMBC (-47).
  EXPECT_EQ(usedModules.size(), 49u);
  // Giving one of these modules its first builtin changes both this list and the count of 49
  // above.
  for (int unused : {22, 25, 46}) EXPECT_EQ(usedModules.count(unused), 0u) << unused;
}

TEST(BuiltinTable, ModuleNamesArePaddedAndNamed) {
  for (const ModuleNameEntry& m : ModuleNameTable) {
    // The name fills eight characters and the ninth ends it, which lets the STREQ below read it as
    // a C string.
    EXPECT_EQ(m.name[8], '\0');
    EXPECT_EQ(std::string_view(m.name, 4), "VYXQ");
    std::string_view n(m.name, 8);
    size_t len = n.find_last_not_of(' ') + 1;
    EXPECT_EQ(n.substr(0, len).find(' '), std::string_view::npos) << n;  // no inner blanks
  }
  // The modules of this system, and a row after them, reached from their builtins.
  struct Case { const char* builtin; const char* module; };
  const Case cases[] = {{"NLPQN", "VYXQNLP "}, {"LTS", "VYXQLMTS"}, {"UNION", "VYXQSET "},
                        {"ORPOL", "VYXQORP "}, {"KPCATRAIN", "VYXQKPCA"},
                        {"EIGEN", "VYXQEIG "}};
  for (const Case& c : cases) {
    const ModuleNameEntry* m = qorbuiltinmodule(&row(c.builtin));
    // This has to stop the test, since the next line reads through the pointer.
    ASSERT_NE(m, nullptr) << c.builtin;
    EXPECT_STREQ(m->name, c.module) << c.builtin;
  }
  // J has an internal code and so belongs to no module. A null row is accepted and gives null too.
  EXPECT_EQ(qorbuiltinmodule(&row("J")), nullptr);
  EXPECT_EQ(qorbuiltinmodule(nullptr), nullptr);
}

TEST(BuiltinTable, RowsCarryTheirFields) {
  struct Case {
    const char* name;
    int16_t code;
    int minArgs, maxArgs;
    uint32_t flags;
    int32_t kwBlock, offloadRule;
  };
  // The samples cover internal and module codes, a minimum of zero arguments (NOBS), a refused
  // keyword block (APPCORT) and a negative offload rule (MEAN).
  const Case cases[] = {
      {"**", OP_NONE, 2, 2, 0x01, 0, 0},
      {"NOBS", OP_NONE, 0, 2, 0x01, 0, 0},
      {"J", OP_J, 1, 3, 0x01, 0, 11},
      {"T", OP_TRANSPOSE, 1, 1, 0x01, 0, 0},
      {"SORT", OP_SORT, 1, 3, 0x70, 78, 0},
      {"TABLECREATEFROMDATASET", OP_TABLECREATEFROMDS, 1, 3, 0x01, 0, 0},
      {"EIGEN", -1, 1, 2, 0x72, 51, 8},
      {"SPARSEFROMTRIPLET__", -1, 3, 3, 0x01, 0, 61},
      {"MEAN", -46, 1, 3, 0x31, 0, -1},
      {"APPCORT", -7, 2, 3, 0x62, -1, 0},
      {"NLPQN", -32, 2, 10, 0x62, 48, 0},
      {"KPCATRAIN", -52, 1, 3, 0x75, -1, 0},
  };
  for (const Case& c : cases) {
    const BuiltinEntry& r = row(c.name);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.minArgs, c.minArgs) << c.name;
    EXPECT_EQ(r.maxArgs, c.maxArgs) << c.name;
    EXPECT_EQ(r.flags, c.flags) << c.name;
    EXPECT_EQ(r.kwBlock, c.kwBlock) << c.name;
    EXPECT_EQ(r.offloadRule, c.offloadRule) << c.name;
  }
}

// The vocabulary written out apart from the code (builtin_vocabulary.txt):
// every row of the three tables, field by field.
struct Vocabulary {
  // The numbers are held as long, so a value too large for a narrower table field compares unequal
  // instead of being cut to fit. Flags are the exception: they are cast to 32 bits when compared.
  struct Builtin {
    std::string name;
    long code, minArgs, maxArgs, flags, kwBlock, offloadRule;
  };
  std::vector<Builtin> builtins;
  // The number in each pair is the one written in the file. The test compares it with the entry's
  // position, so a missing or swapped line shows up.
  std::vector<std::pair<long, std::string>> modules;
  std::vector<std::pair<long, std::vector<std::string>>> blocks;
};

// Uses EXPECT throughout because ASSERT can only be used in a function returning void. If the file
// cannot be opened the result is empty, and the size assertions in the test then stop it.
Vocabulary readVocabulary() {
  Vocabulary v;
  // The two strings are joined at compile time, so QOR_SOURCE_DIR must be defined as a string
  // literal.
  std::ifstream in(QOR_SOURCE_DIR "/tests/unit/builtin_vocabulary.txt");
  EXPECT_TRUE(in.good());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    // An empty or blank line yields no word and is skipped, as is one whose first word starts with
    // '#'.
    if (!(words >> kind) || kind[0] == '#') continue;
    if (kind == "builtin") {
      Vocabulary::Builtin b;
      std::string flags;
      // Flags are read as a word first because the stream would take them as decimal. They are
      // converted from base 16 on the next line.
      words >> b.name >> b.code >> b.minArgs >> b.maxArgs >> flags >> b.kwBlock >> b.offloadRule;
      b.flags = std::stol(flags, nullptr, 16);
      EXPECT_FALSE(words.fail()) << line;
      v.builtins.push_back(b);
    } else if (kind == "module") {
      long row = 0;
      std::string name;
      words >> row >> name;
      EXPECT_FALSE(words.fail()) << line;
      v.modules.emplace_back(row, name);
    } else if (kind == "block") {
      long n = 0;
      std::vector<std::string> names;
      words >> n;
      // The names run to the end of the line, so the loop ends when the stream fails and no
      // failure check follows it.
      for (std::string w; words >> w;) names.push_back(w);
      v.blocks.emplace_back(n, names);
    } else {
      ADD_FAILURE() << "unknown line: " << line;
    }
  }
  return v;
}

TEST(BuiltinTable, EveryRowAsTheVocabularyHasIt) {
  const Vocabulary v = readVocabulary();
  // The loop indexes the vocabulary up to BUILTIN_COUNT, so a shorter file must stop the test
  // here.
  ASSERT_EQ(v.builtins.size(), static_cast<size_t>(BUILTIN_COUNT));
  // The vocabulary lists the rows in the table's order, so row i of each
  // must agree in every field.
  for (int i = 0; i < BUILTIN_COUNT; ++i) {
    const BuiltinEntry& r = BuiltinTable[i];
    const Vocabulary::Builtin& b = v.builtins[i];
    EXPECT_EQ(std::string_view(r.name, 32), pad(b.name)) << i;
    EXPECT_EQ(r.code, b.code) << b.name;
    EXPECT_EQ(r.minArgs, b.minArgs) << b.name;
    EXPECT_EQ(r.maxArgs, b.maxArgs) << b.name;
    EXPECT_EQ(r.flags, static_cast<uint32_t>(b.flags)) << b.name;
    EXPECT_EQ(r.kwBlock, b.kwBlock) << b.name;
    EXPECT_EQ(r.offloadRule, b.offloadRule) << b.name;
  }

  ASSERT_EQ(v.modules.size(), static_cast<size_t>(MODULE_NAME_COUNT));
  for (int i = 0; i < MODULE_NAME_COUNT; ++i) {
    EXPECT_EQ(v.modules[i].first, i);
    // Nine characters are compared, the padded name and its NUL: VYXQNLP must be stored with one
    // blank and then the NUL.
    EXPECT_EQ(std::string_view(ModuleNameTable[i].name, 9), pad(v.modules[i].second, 8) + '\0') << i;
  }

  ASSERT_EQ(v.blocks.size(), static_cast<size_t>(ARG_NAME_BLOCKS));
  for (int b = 0; b < ARG_NAME_BLOCKS; ++b) {
    const std::vector<std::string>& names = v.blocks[b].second;
    EXPECT_EQ(v.blocks[b].first, b);
    // Names beyond the block's capacity would never be reached by the loop below, so they have to
    // be caught here.
    ASSERT_LE(names.size(), static_cast<size_t>(ARG_NAMES_PER_BLOCK)) << b;
    for (int k = 0; k < ARG_NAMES_PER_BLOCK; ++k) {
      // A position past the last listed name must be nine NULs. A "." in the file stands for a
      // position that exists but is blank, since reading by words would skip real blanks; it
      // becomes eight blanks and a NUL.
      std::string want(9, '\0');
      if (k < static_cast<int>(names.size())) want = pad(names[k] == "." ? "" : names[k], 8) + '\0';
      EXPECT_EQ(std::string_view(ArgNameTable[b].names[k], 9), want) << "block " << b << " position " << k + 1;
    }
  }
}

TEST(BuiltinFind, FindsEveryRowByItsName) {
  // Compares addresses, so the search must return the very row of the table and not an equal one.
  for (const BuiltinEntry& r : BuiltinTable) EXPECT_EQ(qorbuiltinfind(r.name), &r);
}

TEST(BuiltinFind, RefusesNamesNotInTheTable) {
  // Case differs, a prefix of a row, a longer name, names before the first
  // and after the last row, and one that is not blank-padded.
  for (const char* name : {"abs", "Abs", "SPARSEF", "ABSX", "!", "ZZZ", "\xff", "NLPQ"})
    EXPECT_EQ(qorbuiltinfind(pad(name).c_str()), nullptr) << name;
  // Only the last of the 32 bytes differs from the stored name, so the search must compare the
  // full width and not stop at the end of the word.
  std::string unpadded = pad("ABS");
  unpadded[31] = '\0';
  EXPECT_EQ(qorbuiltinfind(unpadded.c_str()), nullptr);
  // A name and its longer neighbour are distinct rows.
  EXPECT_NE(qorbuiltinfind(pad("SPARSE").c_str()), qorbuiltinfind(pad("SPARSEFROMTRIPLET__").c_str()));
}

TEST(ArgNames, BlocksArePaddedAndNulFilled) {
  for (int b = 0; b < ARG_NAME_BLOCKS; ++b) {
    // Once a NUL position is seen, the later ones must be NUL too. A blank position does not end
    // the block, because its first byte is a space.
    bool ended = false;
    for (int k = 0; k < ARG_NAMES_PER_BLOCK; ++k) {
      const char* n = ArgNameTable[b].names[k];
      EXPECT_EQ(n[8], '\0');
      if (n[0] == '\0') {
        ended = true;
        EXPECT_EQ(std::memcmp(n, "\0\0\0\0\0\0\0\0", 8), 0) << b << " " << k;
      } else {
        EXPECT_FALSE(ended) << "name after the end of block " << b;
        EXPECT_EQ(std::strlen(n), 8u) << b << " " << k;
      }
    }
  }
  EXPECT_STREQ(ArgNameTable[63].names[14], "QT      ");  // a block of 15 names
  EXPECT_STREQ(ArgNameTable[0].names[5], "LAGS    ");
}

TEST(ArgNames, KeywordOfAnArgument) {
  const BuiltinEntry& sort = row("SORT");     // block 78: MATRIX BY DESCEND
  const BuiltinEntry& quad = row("QUAD");     // block 38: three blank positions first
  const BuiltinEntry& kaldff = row("KALDFF"); // block 63: 15 names
  struct Case {
    const BuiltinEntry* r;
    int32_t k;
    const char* want;  // null: no name
  };
  // Positions count from one: SORT's third is DESCEND and its fourth is past the end, hence null.
  // A blank position is different, as QUAD's first gives eight blanks and not null. Subtracting
  // one from INT32_MIN would overflow, so the range must be tested before any index is computed.
  const Case cases[] = {
      {&sort, 1, "MATRIX  "},  {&sort, 3, "DESCEND "}, {&sort, 4, nullptr},  // NUL position
      {&sort, 0, nullptr},     {&sort, -1, nullptr},   {&sort, 16, nullptr},
      {&sort, INT32_MAX, nullptr}, {&sort, INT32_MIN, nullptr},
      {&quad, 1, "        "},  {&quad, 4, "EPS     "},
      {&kaldff, 15, "QT      "}, {&kaldff, 16, nullptr},
      {&row("ARMACOV"), 1, nullptr},  // block 0 holds names, but the row has none
      {&row("EXECUTE"), 1, nullptr},  // keyword calls refused
      {nullptr, 1, nullptr},
  };
  for (const Case& c : cases) {
    const char* got = qorargkeyword(c.r, c.k);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.k;
    } else {
      ASSERT_NE(got, nullptr) << c.k;
      EXPECT_EQ(std::string_view(got, 8), c.want) << c.k;
    }
  }
}

TEST(ArgNames, KeywordOfTheOperationAtFault) {
  // The record ends in an array of slots, so its storage is sized for three of them and aligned by
  // hand.
  alignas(OpRec) unsigned char opBytes[qoroprecbytes(3)] = {};
  auto* op = reinterpret_cast<OpRec*>(opBytes);
  StmtRec stmt{};
  std::memcpy(stmt.ref, pad("NLPQN").data(), 32);
  CoreState cs{};
  cs.curStmt = &stmt;

  // A builtin with an internal code is found by the operation's own name.
  op->code = OP_SORT;
  std::memcpy(op->name, pad("SORT").data(), 32);
  // The state holds the one-based argument position: the second of SORT is BY. The statement names
  // NLPQN at this point, so the answer shows that the operation's own name was used.
  cs.curFnCode = 2;
  ASSERT_NE(qorargkeywordof(op, &cs), nullptr);
  EXPECT_EQ(std::string_view(qorargkeywordof(op, &cs), 8), "BY      ");
  cs.curFnCode = 99;
  EXPECT_EQ(qorargkeywordof(op, &cs), nullptr);

  // A module function call is found by the CALL statement's callee name.
  op->code = OP_MODFUNC;
  // Blanking the operation's name leaves the statement as the one source for the builtin, whose
  // fourth argument is X0.
  std::memset(op->name, ' ', 32);
  qoropcalleeset(op, nullptr);
  cs.curFnCode = 4;
  ASSERT_NE(qorargkeywordof(op, &cs), nullptr);
  EXPECT_EQ(std::string_view(qorargkeywordof(op, &cs), 8), "X0      ");
  // Without a current statement there is no callee name to search for, so the result is null.
  cs.curStmt = nullptr;
  EXPECT_EQ(qorargkeywordof(op, &cs), nullptr);
}

}  // namespace
