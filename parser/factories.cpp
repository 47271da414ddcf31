// Record factories of the parser module and the release of what it built
// but never handed to a module.
#include <cstring>
#include <initializer_list>

#include "host/hostblock.h"
#include "parser/coresvc.h"
#include "parser/parserstate.h"
#include "protocol/value.h"

namespace {

// Allocates names, statement records and operation records, and takes apart those that are
// discarded. Dropping a statement releases its operation chain and items, then the block, whose
// layout follows from the statement kind, then the argument and the record itself. A value is
// recognised as an owned literal by its name alone, so that test has to come before the name is
// freed.
bool isLiteralName(const char* name) {
  return name != nullptr && static_cast<uint8_t>(name[0]) >= 4 && std::memcmp(name + 1, "*LIT", 4) == 0;
}

// Releases a {name, value} pair that owns its name, and its value when the
// name marks a literal.
void pairFree(char*& name, ValueDesc*& value) {
  // A value under any other name is not freed here, only forgotten.
  if (name != nullptr && isLiteralName(name) && value != nullptr) qorsemlitfree(value);
  qorsemnamefree(name);
  name = nullptr;
  value = nullptr;
}

void whereFree(WhereNode* n) {
  if (n == nullptr) return;
  whereFree(n->left);
  whereFree(n->right);
  qorsemnamefree(n->name);
  qormemfree(n, sizeof(WhereNode));
}

bool hasWhereBlock(uint8_t kind) {
  return (kind >= STMT_USE && kind <= STMT_DELETE) || kind == STMT_SUMMARY || kind == 48;
}

}  // namespace

// A name is a length byte followed by the text, with no terminator, so longer text is cut at 255
// and a negative length gives an empty name. "*LIT1001" takes 9 bytes, the first holding 8.
char* qorsemnamenew(const char* text, int32_t n) {
  if (n < 0) n = 0;
  if (n > 255) n = 255;
  char* p = static_cast<char*>(qormemget(n + 1));
  p[0] = static_cast<char>(n);
  if (n > 0) std::memcpy(p + 1, text, static_cast<size_t>(n));
  return p;
}

char* qorsemnamecopy(const char* name) {
  return name != nullptr ? qorsemnamenew(name + 1, qorsemnamelen(name)) : nullptr;
}

// The size is worked out from the length byte, so that byte must not change while the name lives.
void qorsemnamefree(char* name) {
  if (name != nullptr) qormemfree(name, qorsemnamelen(name) + 1);
}

StmtRec* qorsemstmtnew() {
  auto* s = static_cast<StmtRec*>(qormemget(sizeof(StmtRec)));
  // A blank ref means that no name was given; START then defines MAIN.
  std::memset(s->ref, ' ', sizeof s->ref);
  qorstate()->curStmt = s;
  return s;
}

OpRec* qorsemopnew(int32_t n) {
  // 3 slots up to 3 operands, else the next odd number.
  int32_t capacity = n <= 3 ? 3 : (n | 1);
  auto* op = static_cast<OpRec*>(qormemget(static_cast<int32_t>(qoroprecbytes(capacity))));
  op->capacity = capacity;
  return op;
}

// The caller must go on with the returned pointer: a full record is replaced and the old one
// freed. Adding 2 keeps the capacity odd, as from 3 to 5.
OpRec* qorsemopgrow(OpRec* op) {
  if (op->narg < op->capacity) return op;
  int32_t capacity = op->capacity + 2;
  auto* grown = static_cast<OpRec*>(qormemget(static_cast<int32_t>(qoroprecbytes(capacity))));
  std::memcpy(grown, op, qoroprecbytes(op->capacity));
  // The copy brought the old capacity along, so it is set afterwards.
  grown->capacity = capacity;
  qoropfree(op, 0);
  return grown;
}

void qorsemlitfree(ValueDesc* v) {
  if (v == nullptr) return;
  qortmpfree(&v->data);
  qorsemnamefree(v->name);
  qormemfree(v, sizeof(ValueDesc));
}

void qorsemopdrop(OpRec* e) {
  if (e == nullptr) return;
  for (int32_t i = 0; i < e->capacity; ++i) {
    OperandSlot& s = e->slots[i];
    if (s.name == nullptr) continue;
    // "$SUB" markers keep a number in their value field, not a pointer.
    if (isLiteralName(s.name)) {
      pairFree(s.name, s.value);
    } else {
      qorsemnamefree(s.name);
      s.name = nullptr;
      s.value = nullptr;
    }
  }
  qoropfree(e, 0);
}

void qorsemoplistdrop(OpRec* first) {
  while (first != nullptr) {
    // Read before the record is freed.
    OpRec* next = first->next;
    // Result names belong to the operation until the core takes it.
    for (int32_t i = 0; i < first->nres && i < first->capacity; ++i) {
      qorsemnamefree(first->slots[i].name);
      first->slots[i].name = nullptr;
    }
    qoropfree(first, 1);
    first = next;
  }
}

// Does not follow s->next, so the caller unlinks the statement first. The kind must still be the
// one its block was built for.
void qorsemstmtdrop(StmtRec* s) {
  if (s == nullptr) return;
  qorsemoplistdrop(s->ops);
  qorslistfree(s->items);
  if (s->block != nullptr) {
    if (s->kind == STMT_DO) {
      auto* d = static_cast<DoBlock*>(s->block);
      qorsemoplistdrop(d->whileOps);
      qorsemoplistdrop(d->untilOps);
      for (OperandSlot* p : {&d->spare, &d->toVal, &d->byVal, &d->whileVal, &d->untilVal}) {
        pairFree(p->name, p->value);
      }
      qormemfree(d, sizeof(DoBlock));
    } else if (s->kind == STMT_SUBMIT) {
      auto* b = static_cast<SubmitBlock*>(s->block);
      if (b->text != nullptr) hkPoolFree(zhostblock->pool, b->text, 0);
      qormemfree(b, sizeof(SubmitBlock));
    } else if (hasWhereBlock(s->kind)) {
      whereFree(static_cast<WhereNode*>(s->block));
    } else {
      qormemfree(s->block, -1);
    }
  }
  pairFree(s->arg, s->argValue);
  qormemfree(s, sizeof(StmtRec));
}
