// WHERE clauses of the data set statements: a binary tree of comparison and
// connector nodes, built left to right as the grammar reports comparisons
// and connectors, and left in the statement's block.
#include "host/hksupervisor.h"
#include "parser/coresvc.h"
#include "parser/parserstate.h"
#include "parser/semtoken.h"

namespace {

constexpr int32_t kConnectorLimit = 19;

void fail(SemCall& c, int32_t number) {
  hkMessage(176, number);
  c.cs->parseError = 1;
}

}  // namespace

void qorsemS(SemCall& c) {
  ParserState* ps = c.ps;
  switch (c.arg(0)) {
    case 0:
      ps->whereGroup = nullptr;
      ps->whereNode = nullptr;
      ps->whereCount = 0;
      break;
    case 1: {
      // A comparison: its variable, chained after the current group.
      auto* n = static_cast<WhereNode*>(qormemget(sizeof(WhereNode)));
      qorsemtoktext(c.tok, &n->name, c.cs->foldNames);
      n->prev = ps->whereGroup;
      ps->whereNode = n;
      ps->whereGroup = n;
      break;
    }
    case 2: {
      int16_t op = c.arg(1);
      WhereNode* n = ps->whereNode;
      if (n == nullptr) {
        fail(c, 22);
        break;
      }
      if (op == WOP_OR || op == WOP_AND) {
        n->connector = op;
        if (++ps->whereCount > kConnectorLimit) fail(c, 23);
      } else {
        n->op = op;
      }
      break;
    }
    case 3:
      if (ps->whereNode != nullptr && c.cs->curStmt != nullptr) {
        ps->whereNode->item = c.cs->curStmt->items;
      }
      break;
    case 4: {
      // The current group and the one before it become one connector node.
      WhereNode* right = ps->whereGroup;
      WhereNode* left = right != nullptr ? right->prev : nullptr;
      if (left == nullptr) {
        fail(c, 22);
        break;
      }
      auto* n = static_cast<WhereNode*>(qormemget(sizeof(WhereNode)));
      n->op = left->connector;
      n->left = left;
      n->right = right;
      n->prev = left->prev;
      left->prev = nullptr;
      right->prev = nullptr;
      ps->whereGroup = n;
      ps->whereNode = n;
      break;
    }
    case 5: {
      WhereNode* g = ps->whereGroup;
      if (g == nullptr) break;
      if (g->prev != nullptr) {
        fail(c, 22);
        break;
      }
      g->connector = 0;
      StmtRec* s = c.cs->curStmt;
      if (s != nullptr) s->block = g;
      ps->whereGroup = nullptr;
      ps->whereNode = nullptr;
      break;
    }
    case 6:
      ps->whereCount = 0;
      break;
    default:
      break;
  }
}
