// Release of operations, items, statements and module symbols.
#include <cstring>

#include "core/step/memory.h"
#include "core/step/release.h"
#include "core/step/values.h"
#include "protocol/compiled.h"
#include "protocol/stmtblocks.h"
#include "protocol/opcodes.h"
#include "test_core_fixture.h"

namespace {

// Checks which blocks each release function gives back and which it leaves, by counting. A test
// notes poolBlocks(), builds records by hand with the helpers, releases them and compares the
// count; heap_.live counts the matrix data, which lives outside the step pool. The expected counts
// rest on ownership: a literal's slot shares its descriptor's name, while a symbol's slot has a
// name of its own and its descriptor outlives the operation.
class CoreRelease : public CoreUnit {
 protected:
  // Names carry their length in the first byte and have no terminating zero: "X" takes two bytes,
  // 1 and then the letter.
  char* name(const char* s) {
    auto n = static_cast<int32_t>(std::strlen(s));
    char* p = static_cast<char*>(qormemget(n + 1));
    p[0] = static_cast<char>(n);
    std::memcpy(p + 1, s, static_cast<size_t>(n));
    return p;
  }
  // A literal: its descriptor owns the name the slot points to.
  OperandSlot literal(double x) {
    char nm[16];
    std::snprintf(nm, sizeof nm, "*LIT%04d", ++lits_);
    ValueDesc* v = matrix(nm, 1, 1, {x});
    return OperandSlot{v->name, v};
  }
  // Takes three pool blocks: the descriptor, the descriptor's own name, and a second copy of the
  // name for the slot. Releasing an operation may free only the last of them.
  OperandSlot symbol(const char* s) {
    ValueDesc* v = symbols_.emplace_back(qorvalnew(s, static_cast<int32_t>(std::strlen(s))));
    return OperandSlot{name(s), v};
  }
  // Slot 0 holds the result and arguments follow from slot 1, so a capacity of 5 leaves room for
  // four. narg is not set here: it starts at 0 because qormemget returns zeroed memory.
  OpRec* op(int16_t code, std::initializer_list<OperandSlot> args) {
    auto* o = static_cast<OpRec*>(qormemget(static_cast<int32_t>(qoroprecbytes(5))));
    o->capacity = 5;
    o->nres = 1;
    o->code = code;
    o->slots[0] = OperandSlot{name("#TEM1001"), nullptr};
    for (const OperandSlot& a : args) o->slots[o->nres + o->narg++] = a;
    return o;
  }
  int lits_ = 1000;
  std::vector<ValueDesc*> symbols_;
};

TEST_F(CoreRelease, LiteralsGoOnlyWhenTheOperationOwnsThem) {
  uint64_t base = poolBlocks();
  OperandSlot lit = literal(2);
  OpRec* a = op(OP_ADD, {symbol("X"), lit});
  OpRec* b = op(OP_ELEMMUL, {lit});
  a->next = b;
  uint64_t made = poolBlocks();

  // Without freeLiterals only the records go; the literal and names stay.
  qoroplistfree(a, 0);
  EXPECT_EQ(poolBlocks(), made - 2);
  EXPECT_EQ(heap_.live.size(), 1u);
  EXPECT_EQ(static_cast<double*>(lit.value->data)[0], 2.0);

  // With it, the literal's data and descriptor go, and the argument and
  // result names.
  OpRec* c = op(OP_SUB, {symbol("Y"), lit});
  qoropfree(c, 1);
  EXPECT_TRUE(heap_.live.empty());
  // Left: the two symbols (descriptor + name each), X's slot name, and the
  // result names of a and b.
  EXPECT_EQ(poolBlocks(), base + 4 + 1 + 2);
}

TEST_F(CoreRelease, CallBlocksAndItemLists) {
  uint64_t base = poolBlocks();
  OpRec* f = op(OP_HOSTFUNC, {});
  auto* cb = static_cast<CallBlock*>(qormemget(sizeof(CallBlock)));
  // Once attached, the call block belongs to the operation, so one release must return three
  // blocks: record, call block and result name.
  qoropcalleeset(f, cb);
  qoropfree(f, 1);
  EXPECT_EQ(poolBlocks(), base);  // the result name goes too

  auto* s1 = static_cast<SlistRec*>(qormemget(sizeof(SlistRec)));
  auto* fl = static_cast<FlistRec*>(qormemget(sizeof(FlistRec)));
  auto* s3 = static_cast<SlistRec*>(qormemget(sizeof(SlistRec)));
  auto* s4 = static_cast<SlistRec*>(qormemget(sizeof(SlistRec)));
  OperandSlot l = literal(5);
  OperandSlot y = symbol("Y");
  s1->num = SL_VALUE;
  s1->name = l.name;
  s1->value = l.value;
  // Two record layouts share one chain, hence the cast. The num of an element is what tells them
  // apart.
  s1->next = reinterpret_cast<SlistRec*>(fl);
  fl->num = SL_FORMAT;
  fl->next = s3;
  s3->num = SL_VALUE;
  s3->name = y.name;
  s3->value = y.value;
  s3->next = s4;
  s4->num = SL_KEYWORD;
  s4->name = name("NOVALUE");  // without a value nothing of it is released
  qorslistfree(s1);
  EXPECT_TRUE(heap_.live.empty());
  // Two blocks are Y's descriptor and its own name, and the third is the name of the keyword item.
  EXPECT_EQ(poolBlocks(), base + 2 + 1);
}

TEST_F(CoreRelease, StatementsAndTheirBlocks) {
  uint64_t base = poolBlocks();
  auto* s = static_cast<StmtRec*>(qormemget(sizeof(StmtRec)));
  s->kind = STMT_DO;
  s->ops = op(OP_ADD, {literal(1), literal(2)});
  auto* b = static_cast<DoBlock*>(qormemget(sizeof(DoBlock)));
  b->untilOps = op(OP_LT, {literal(3)});
  b->toVal = literal(10);
  s->block = b;  // no WHILE and no BY part
  s->arg = name("I");  // the statement's argument is its own copy

  ModuleRec m{};
  // stmtTail holds the address of the link to fill next, so for an empty list it is the address of
  // stmts itself.
  m.stmtTail = &m.stmts;
  m.stmts = s;
  auto* t = static_cast<StmtRec*>(qormemget(sizeof(StmtRec)));
  s->next = t;
  m.stmtTail = &t->next;
  qormodstmtfree(&m);
  EXPECT_EQ(m.stmts, nullptr);
  // If the tail still pointed to t's link, the append below would write into a released record.
  EXPECT_EQ(m.stmtTail, &m.stmts);
  EXPECT_TRUE(heap_.live.empty());
  EXPECT_EQ(poolBlocks(), base);

  // The list can be appended to again.
  auto* u = static_cast<StmtRec*>(qormemget(sizeof(StmtRec)));
  *m.stmtTail = u;
  m.stmtTail = &u->next;
  EXPECT_EQ(m.stmts, u);
  qormodstmtfree(&m);
  qormodstmtfree(nullptr);
  qorstmtfree(nullptr);
}

TEST_F(CoreRelease, ModuleSymbolsGoOnlyWithParameters) {
  ModuleRec m{};
  m.stmtTail = &m.stmts;
  auto* start = static_cast<StmtRec*>(qormemget(sizeof(StmtRec)));
  start->kind = STMT_START;
  m.stmts = start;
  ValueDesc* g = matrix("G", 1, 1, {1});
  m.symRoot = g;  // a module without parameters uses the global tree
  qormodsymfree(&m);
  EXPECT_EQ(m.symRoot, g);
  EXPECT_EQ(heap_.live.size(), 1u);

  auto* param = static_cast<SlistRec*>(qormemget(sizeof(SlistRec)));
  start->items = param;
  ValueDesc* a = matrix("A", 1, 1, {2});
  ValueDesc* z = matrix("Z", 1, 1, {3});
  // Three symbols now hang from the root, each with a descriptor, a name and one data block. That
  // gives the six pool blocks and the empty heap expected below.
  g->left = a;
  g->right = z;
  g->balance = 0;
  uint64_t before = poolBlocks();
  qormodsymfree(&m);
  EXPECT_EQ(m.symRoot, nullptr);
  EXPECT_TRUE(heap_.live.empty());
  EXPECT_EQ(poolBlocks(), before - 6);

  ValueDesc* n1 = qorvalnew("N1", 2);
  ValueDesc* n2 = qorvalnew("N2", 2);
  n1->right = n2;
  ValueDesc* root = n1;
  before = poolBlocks();
  qornodetreefree(&root);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(poolBlocks(), before - 2);  // nodes only: a node tree owns no names
}

TEST_F(CoreRelease, WhereTreesAndSubmitBlocks) {
  uint64_t base = poolBlocks();
  auto* s = static_cast<StmtRec*>(qormemget(sizeof(StmtRec)));
  s->kind = STMT_LIST;
  auto* conn = static_cast<WhereNode*>(qormemget(sizeof(WhereNode)));
  // The tree is uneven on purpose: a leaf on the left, and a right node with a child of its own. A
  // release that stopped at the first level would leave a block behind.
  conn->left = static_cast<WhereNode*>(qormemget(sizeof(WhereNode)));
  conn->right = static_cast<WhereNode*>(qormemget(sizeof(WhereNode)));
  conn->right->left = static_cast<WhereNode*>(qormemget(sizeof(WhereNode)));
  s->block = conn;
  qorstmtfree(s);
  EXPECT_EQ(poolBlocks(), base);

  // The text of a submit block comes from the host's pool and its record from the step's pool, so
  // both pools are counted.
  HkBlockStore* host = hkPoolStore(zhostblock->pool);
  uint64_t hostBase = host->blocksInUse();
  auto* t = static_cast<StmtRec*>(qormemget(sizeof(StmtRec)));
  t->kind = STMT_SUBMIT;
  auto* b = static_cast<SubmitBlock*>(qormemget(sizeof(SubmitBlock)));
  b->text = static_cast<char*>(hkPoolAlloc(zhostblock->pool, 40, HK_POOL_STEP));
  b->textLen = 40;
  t->block = b;
  EXPECT_EQ(host->blocksInUse(), hostBase + 1);
  qorstmtfree(t);
  EXPECT_EQ(host->blocksInUse(), hostBase);
  EXPECT_EQ(poolBlocks(), base);
}

}  // namespace
