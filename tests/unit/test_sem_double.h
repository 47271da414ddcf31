// A stand-in for the language core under the parser module: a CoreState in
// the task's procedure record, and the core service vector entries the
// parser module calls (component 147), with every block it hands out
// tracked so that tests see what was freed twice or never.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/hkcall.h"
#include "host/hkparse.h"
#include "host/hkkernel.h"
#include "host/hkmodule.h"
#include "host_fixture.h"
#include "protocol/compiled.h"
#include "protocol/corestate.h"
#include "protocol/servicevector.h"
#include "platform/parse/parse_engine.h"
#include "protocol/stmtblocks.h"

namespace semdouble {

struct Core {
  CoreState cs{};
  ProcRecord proc{};
  ModuleRec immed{};
  std::map<void*, int64_t> blocks;  // step memory in use
  std::map<void*, int64_t> work;    // work memory in use
  int doubleFrees = 0;
  int resolveCalls = 0;
  int32_t resolveResult = 0;
  int modSymFrees = 0;
  int modListCalls = 0;
  std::vector<StmtRec*> listed;     // statements passed to qorstmtlist
  ServiceVector vector{};
};

inline Core*& core() {
  static Core* c = nullptr;
  return c;
}

inline bool isLiteral(const char* name) {
  return name != nullptr && static_cast<uint8_t>(name[0]) >= 4 && std::memcmp(name + 1, "*LIT", 4) == 0;
}

inline void* memGet(int32_t n) {
  int64_t size = n < 0 ? -static_cast<int64_t>(n) : n;
  void* p = std::calloc(1, static_cast<size_t>(size > 0 ? size : 1));
  core()->blocks[p] = size;
  return p;
}
inline void memFree(void* p, int32_t) {
  if (p == nullptr) return;
  auto it = core()->blocks.find(p);
  if (it == core()->blocks.end()) {
    ++core()->doubleFrees;
    return;
  }
  core()->blocks.erase(it);
  std::free(p);
}
inline void* tmpGet(void** cell, int64_t n) {
  void* p = std::calloc(1, static_cast<size_t>(n > 0 ? n : 1));
  core()->work[p] = n;
  *cell = p;
  return p;
}
inline void tmpFree(void** cell) {
  if (*cell == nullptr) return;
  auto it = core()->work.find(*cell);
  if (it == core()->work.end()) {
    ++core()->doubleFrees;
  } else {
    core()->work.erase(it);
    std::free(*cell);
  }
  *cell = nullptr;
}
inline void ptrTake(void** from, void** to) {
  if (*from != nullptr) {
    *to = *from;
    *from = nullptr;
  }
}
inline ValueDesc* valNew(const char* name, int32_t len) {
  auto* v = static_cast<ValueDesc*>(memGet(sizeof(ValueDesc)));
  auto* n = static_cast<char*>(memGet(len + 1));
  n[0] = static_cast<char>(len);
  std::memcpy(n + 1, name, static_cast<size_t>(len));
  v->name = n;
  v->type = VT_UNDEFINED;
  v->index = -1;
  return v;
}
inline void nameFree(char* n) {
  if (n != nullptr) memFree(n, static_cast<uint8_t>(n[0]) + 1);
}
inline void litFree(ValueDesc* v) {
  tmpFree(&v->data);
  nameFree(v->name);
  memFree(v, sizeof(ValueDesc));
}
inline void pairFree(char* name, ValueDesc* value) {
  if (name != nullptr && value != nullptr && isLiteral(name)) litFree(value);
  nameFree(name);
}
inline void opFree(OpRec* op, int32_t lits) {
  if (op == nullptr) return;
  if (lits) {
    for (int32_t k = op->nres; k < op->nres + op->narg && k < op->capacity; ++k) {
      if (op->slots[k].name != nullptr && op->slots[k].value != nullptr) {
        pairFree(op->slots[k].name, op->slots[k].value);
      } else {
        nameFree(op->slots[k].name);
      }
    }
  }
  memFree(op, -1);
}
inline void opListFree(OpRec* op, int32_t lits) {
  while (op != nullptr) {
    OpRec* next = op->next;
    opFree(op, lits);
    op = next;
  }
}
inline void slistFree(SlistRec* it) {
  while (it != nullptr) {
    SlistRec* next = it->next;
    if (it->num < SL_FORMAT) {
      if (it->num == 10) {
        nameFree(it->name);  // the option text is host pool memory
      } else {
        pairFree(it->name, it->value);
      }
    }
    memFree(it, -1);
    it = next;
  }
}
inline void whereFree(WhereNode* n) {
  if (n == nullptr) return;
  whereFree(n->left);
  whereFree(n->right);
  nameFree(n->name);
  memFree(n, -1);
}
inline void stmtFree(StmtRec* s) {
  opListFree(s->ops, 1);
  slistFree(s->items);
  if (s->block != nullptr) {
    if (s->kind == STMT_DO) {
      auto* d = static_cast<DoBlock*>(s->block);
      opListFree(d->whileOps, 1);
      opListFree(d->untilOps, 1);
      for (OperandSlot* p : {&d->spare, &d->toVal, &d->byVal, &d->whileVal, &d->untilVal}) {
        pairFree(p->name, p->value);
      }
    } else if ((s->kind >= STMT_USE && s->kind <= STMT_DELETE) || s->kind == STMT_SUMMARY) {
      whereFree(static_cast<WhereNode*>(s->block));
      s->block = nullptr;
    }
    if (s->block != nullptr) memFree(s->block, -1);
  }
  pairFree(s->arg, s->argValue);
  memFree(s, -1);
}
inline void modStmtFree(ModuleRec* m) {
  StmtRec* s = m->stmts;
  m->stmts = nullptr;
  m->stmtTail = &m->stmts;
  while (s != nullptr) {
    StmtRec* next = s->next;
    stmtFree(s);
    s = next;
  }
}
inline void modSymFree(ModuleRec*) { ++core()->modSymFrees; }
inline CoreState* state() { return &core()->cs; }
inline void stmtList(StmtRec* s) { core()->listed.push_back(s); }
inline void modList() { ++core()->modListCalls; }
inline int32_t resolve(ModuleRec*) {
  ++core()->resolveCalls;
  return core()->resolveResult;
}

// A host step with the stand-in core registered: the parser module can be
// loaded by name and runs its entry against it.
class SemHost : public HostStep {
 protected:
  void SetUp() override {
    HostStep::SetUp();
    core_ = new Core;
    core() = core_;
    Core& c = *core_;
    std::memset(c.immed.name, ' ', sizeof c.immed.name);
    std::memcpy(c.immed.name, "immed", 5);
    c.immed.modKind = 5;
    c.immed.stmtTail = &c.immed.stmts;
    c.cs.modules = c.cs.modulesTail = c.cs.curModule = &c.immed;
    c.cs.immediate = 1;
    c.cs.stmtHostWord = 32;
    c.cs.foldNames = 1;
    c.cs.varNameRule = 3;
    c.proc.core = &c.cs;
    *hkTaskProcSlot(zhostblock->task) = &c.proc;
    ServiceVector& v = c.vector;
    v.memget = &memGet;
    v.memfree = &memFree;
    v.valnew = &valNew;
    v.tmpget = v.tmpget2 = &tmpGet;
    v.tmpfree = v.tmpfree2 = &tmpFree;
    v.ptrtake = v.ptrtake2 = v.ptrtake3 = &ptrTake;
    v.state = &state;
    v.slistfree = &slistFree;
    v.opfree = &opFree;
    v.oplistfree = &opListFree;
    v.modsymfree = &modSymFree;
    v.modstmtfree = &modStmtFree;
    v.stmtlist = &stmtList;
    v.modlist = &modList;
    v.resolve = &resolve;
    ASSERT_EQ(hkVectorRegister(SVCID_CORE, &v, nullptr), 0);
    void* handle = nullptr;
    ASSERT_EQ(hkModuleLoad("VYXQMP  ", 0, 0, &handle), 0);
  }
  void TearDown() override {
    Core& c = *core_;
    for (ModuleRec* m = c.cs.modules; m != nullptr; m = m->next) modStmtFree(m);
    ModuleRec* m = c.immed.next;
    while (m != nullptr) {
      ModuleRec* next = m->next;
      memFree(m, -1);
      m = next;
    }
    c.immed.next = nullptr;
    HostStep::TearDown();
    core() = nullptr;
    for (auto& [p, n] : c.blocks) std::free(p);
    for (auto& [p, n] : c.work) std::free(p);
    delete core_;
  }

  // The parser vector entry k, reached as the core reaches it.
  template <typename Fn, typename... A>
  static auto parser(int entry, A... args) {
    return hkCall<Fn>(HK_VEC_PARSER, svcslot(entry), args...);
  }

  Core& c() { return *core_; }
  Core* core_ = nullptr;
};

// Text of a length-prefixed name ("" for null).
inline std::string nameOf(const char* n) {
  return n != nullptr ? std::string(n + 1, static_cast<uint8_t>(n[0])) : std::string();
}

// The compiled form of one operation: "code name: results <- arguments".
inline std::string renderOp(const OpRec* op) {
  std::string name(op->name, 32);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  std::string s = std::to_string(op->code) + " " + name + ":";
  for (int32_t i = 0; i < op->nres; ++i) s += " " + nameOf(op->slots[i].name);
  s += " <-";
  for (int32_t i = op->nres; i < op->nres + op->narg && i < op->capacity; ++i) {
    const OperandSlot& a = op->slots[i];
    s += (i == op->nres ? " " : ", ") + (a.name != nullptr ? nameOf(a.name) : std::string("()"));
  }
  return s;
}

// A statement: "kind keyword arg [ref] | op | op ... || items".
inline std::string render(const StmtRec* st) {
  std::string kw(st->keyword, 8);
  while (!kw.empty() && kw.back() == ' ') kw.pop_back();
  std::string s = std::to_string(st->kind) + " " + kw;
  if (st->arg != nullptr) s += " " + nameOf(st->arg);
  std::string ref(st->ref, 32);
  while (!ref.empty() && ref.back() == ' ') ref.pop_back();
  if (!ref.empty()) s += " ref=" + ref;
  for (const OpRec* op = st->ops; op != nullptr; op = op->next) s += " | " + renderOp(op);
  if (st->items != nullptr) {
    s += " ||";
    for (const SlistRec* it = st->items; it != nullptr; it = it->next) {
      s += " " + std::to_string(it->num) + "/" + std::to_string(it->type);
      if (it->num < SL_FORMAT && it->name != nullptr) s += ":" + nameOf(it->name);
    }
  }
  return s;
}

// The stand-in core with the real parse engine: text is parsed statement by
// statement through the parser module, as the core's loop drives it, but
// statements stay in their module for the test to read.
class SemParse : public SemHost {
 protected:
  void SetUp() override {
    SemHost::SetUp();
    hkParseEngineInit();
    auto* tables = parser<QorSemTablesFn>(PSV_SEMTABLES);
    auto* action = reinterpret_cast<SemActionFn*>(
        hkEntry<QorSemActionFn>(HK_VEC_PARSER, svcslot(PSV_SEMACTION)));
    parser_ = hkParserCreate(tables, hkParseHostCallback(), action, nullptr);
    session_ = hkParseSessionCreate();
    c().cs.parser = parser_;
    c().cs.session = session_;
  }
  void TearDown() override {
    SemHost::TearDown();
    hkParseEngineReset();
  }

  // Parses all of the text; returns the number of units with errors.
  int run(const std::string& text) {
    hkParseSourceAddText(session_, text, "test.qor");
    int errors = 0;
    CoreState& cs = c().cs;
    for (int i = 0; i < 100000; ++i) {
      int type = hkParseNext(session_, parser_);
      if (type == 0) break;
      hkParserStmtEnd(parser_);
      if (parser_->error) cs.parseError = 1;
      if (cs.parseError) {
        ++errors;
        cs.lastParseError = 1;
        if (cs.curStmt != nullptr) stmtFree(cs.curStmt);
        cs.curStmt = nullptr;
        if (cs.immediate) modStmtFree(cs.curModule);
        cs.parseError = 0;
      }
    }
    return errors;
  }

  // The statements of a module, rendered, in order.
  static std::vector<std::string> rendered(const ModuleRec* m) {
    std::vector<std::string> out;
    for (const StmtRec* st = m->stmts; st != nullptr; st = st->next) out.push_back(render(st));
    return out;
  }
  std::vector<std::string> top() { return rendered(&c().immed); }

  // A new step.
  void fresh() {
    TearDown();
    SetUp();
  }

  // Frees the statements of every module, as the step's end does.
  void modStmtFreeAll() {
    for (ModuleRec* m = c().cs.modules; m != nullptr; m = m->next) modStmtFree(m);
  }
  // Step memory still in use besides the module records.
  size_t blocksLeft() {
    size_t n = c().blocks.size();
    for (ModuleRec* m = c().immed.next; m != nullptr; m = m->next) --n;
    return n;
  }

  HkParser* parser_ = nullptr;
  HkParseSession* session_ = nullptr;
};

}  // namespace semdouble
