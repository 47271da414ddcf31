#include "core/step/release.h"

#include "core/modules/module_frames.h"
#include "core/step/memory.h"
#include "core/text/submit.h"
#include "core/step/values.h"
#include "host/hkkernel.h"
#include "host/hostblock.h"
#include "protocol/compiled.h"
#include "protocol/stmtblocks.h"
#include "protocol/opcodes.h"

namespace {

// Frees a length-prefixed name block.
void freeName(char* name) {
  if (name != nullptr) qormemfree(name, static_cast<uint8_t>(name[0]) + 1);
}

// Releases a literal value: its storage, its descriptor and its name.
void freeLiteral(ValueDesc* v) {
  qorvalrelease(v);
  qorvalfree(v);
}

// An operand {name, value} as an item or an argument slot holds it: a
// literal, and the placeholder that linking made for an omitted argument,
// go with their values; any other operand only gives back its name.
void freeOperand(char* name, ValueDesc* value) {
  if (name == nullptr || value == nullptr) return;
  if (qorisliteral(name) || (qorisplaceholder(name) && qorisplaceholder(value->name))) {
    // The parser gives the holder a copy of the literal's name.
    if (name != value->name) freeName(name);
    freeLiteral(value);
  } else {
    freeName(name);
  }
}

bool isWhereKind(uint8_t kind) {
  return (kind >= STMT_USE && kind <= STMT_DELETE) || kind == STMT_SUMMARY || kind == 48;
}

// Frees every node of a tree through the host's tree-to-list service.
void freeTree(void** root) {
  if (root == nullptr || *root == nullptr) return;
  hkListSort(root);
  for (void* n = *root; n != nullptr;) {
    void* next = *static_cast<void**>(n);
    qormemfree(n, 0);
    n = next;
  }
  *root = nullptr;
}

void freeDoBlock(DoBlock* b) {
  qoroplistfree(b->whileOps, 1);
  qoroplistfree(b->untilOps, 1);
  freeOperand(b->spare.name, b->spare.value);
  freeOperand(b->toVal.name, b->toVal.value);
  freeOperand(b->byVal.name, b->byVal.value);
  qormemfree(b, sizeof(DoBlock));
}

// The text of a SUBMIT block came from the task's pool; its substitution
// context has a heap of its own. (R blocks hold no session objects until
// the R bridge exists.)
void freeSubmitBlock(SubmitBlock* b) {
  qorsubmitfree(b);
  if (b->text != nullptr) hkPoolFree(zhostblock->pool, b->text, 0);
  qormemfree(b, sizeof(SubmitBlock));
}

}  // namespace

void qoropfree(OpRec* op, int32_t freeLiterals) {
  if (op == nullptr) return;
  if (op->code == OP_HOSTFUNC || op->code == OP_MODFUNC) {
    if (op->name[0] == '%') qormemfree(qoropcallee(op), sizeof(CallBlock));
  }
  if (freeLiterals != 0) {
    int32_t last = op->nres + op->narg;
    if (last > op->capacity) last = op->capacity;
    // Result names are the operation's own copies.
    for (int32_t i = 0; i < op->nres && i < last; ++i) {
      if (op->slots[i].value != nullptr) {
        freeOperand(op->slots[i].name, op->slots[i].value);
      } else {
        freeName(op->slots[i].name);
      }
    }
    for (int32_t i = op->nres; i < last; ++i) freeOperand(op->slots[i].name, op->slots[i].value);
  }
  qormemfree(op, static_cast<int32_t>(qoroprecbytes(op->capacity)));
}

void qoroplistfree(OpRec* first, int32_t freeLiterals) {
  for (OpRec* op = first; op != nullptr;) {
    OpRec* next = op->next;
    qoropfree(op, freeLiterals);
    op = next;
  }
}

void qorslistfree(SlistRec* first) {
  for (SlistRec* it = first; it != nullptr;) {
    SlistRec* next = it->next;
    if (it->num < SL_FORMAT) freeOperand(it->name, it->value);
    qormemfree(it, it->num < SL_FORMAT ? sizeof(SlistRec) : sizeof(FlistRec));
    it = next;
  }
}

void qorstmtfree(StmtRec* s) {
  if (s == nullptr) return;
  if (s->arg != nullptr && s->argValue != nullptr && qorisliteral(s->arg)) {
    freeOperand(s->arg, s->argValue);
  } else {
    freeName(s->arg);
  }
  qoroplistfree(s->ops, 1);
  qorslistfree(s->items);
  if (s->block != nullptr) {
    if (s->kind == STMT_DO) {
      freeDoBlock(static_cast<DoBlock*>(s->block));
      s->block = nullptr;
    } else if (isWhereKind(s->kind)) {
      freeTree(&s->block);
    } else if (s->kind == STMT_SUBMIT) {
      freeSubmitBlock(static_cast<SubmitBlock*>(s->block));
      s->block = nullptr;
    }
  }
  qormemfree(s, sizeof(StmtRec));
}

void qorstmtlistfree(StmtRec* first) {
  while (first != nullptr) {
    StmtRec* next = first->next;
    qorstmtfree(first);
    first = next;
  }
}

void qormodstmtfree(ModuleRec* m) {
  if (m == nullptr) return;
  qormodframedrop(m);
  StmtRec* s = m->stmts;
  m->stmts = nullptr;
  m->stmtTail = &m->stmts;
  while (s != nullptr) {
    StmtRec* next = s->next;
    qorstmtfree(s);
    s = next;
  }
}

void qormodsymfree(ModuleRec* m) {
  qormodframedrop(m);
  if (m == nullptr || m->stmts == nullptr || m->stmts->items == nullptr || m->symRoot == nullptr) {
    return;
  }
  void* root = m->symRoot;
  hkListSort(&root);
  for (auto* v = static_cast<ValueDesc*>(root); v != nullptr;) {
    auto* next = v->left;
    qorvalrelease(v);
    qorvalfree(v);
    v = next;
  }
  m->symRoot = nullptr;
}

void qornodetreefree(ValueDesc** root) {
  if (root == nullptr) return;
  void* cell = *root;
  freeTree(&cell);
  *root = nullptr;
}
