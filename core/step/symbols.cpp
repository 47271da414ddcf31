#include "core/step/symbols.h"

#include "host/hksupervisor.h"

#include <cstring>

#include "core/print/heading.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "host/hkkernel.h"
#include "protocol/compiled.h"
#include "support/ztree.h"

namespace {

// Key arguments of the symbol trees: the compare routines read the names.
constexpr int32_t kKeyLen = 8;
constexpr int32_t kKeyOff = 0;

// Depth of the walk of qorsymclearall: a height-balanced tree of 64 levels
// has more nodes than any memory holds.
constexpr int kClearStack = 64;

template <bool Fold>
int32_t compareNames(const void* a, const void* b) {
  const char* x = static_cast<const ValueDesc*>(a)->name;
  const char* y = static_cast<const ValueDesc*>(b)->name;
  int32_t xl = x != nullptr ? static_cast<uint8_t>(x[0]) : 0;
  int32_t yl = y != nullptr ? static_cast<uint8_t>(y[0]) : 0;
  int32_t n = xl < yl ? xl : yl;
  const uint8_t* fold = Fold && zhostblock != nullptr ? zhostblock->caseFold : nullptr;
  for (int32_t i = 1; i <= n; ++i) {
    uint8_t cx = static_cast<uint8_t>(x[i]);
    uint8_t cy = static_cast<uint8_t>(y[i]);
    if (fold != nullptr) {
      cx = fold[cx];
      cy = fold[cy];
    }
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  return xl - yl;
}

// A symbol that a release would leave exactly as it is.
bool releasedAlready(const ValueDesc* v) {
  return v->data == nullptr && v->handle == nullptr && v->rows == 0 && v->cols == 0 && v->elemLen == 0 &&
         v->type == VT_UNDEFINED && (v->storeFlags == 0 || v->storeFlags == VS_KEEPFLAGS);
}

ZTreeCompare* nameOrder(const CoreState* cs) {
  return cs->foldNames != 0 ? &qorsymcmpfold : &qorsymcmpexact;
}

// The symbol of `name` in the tree at root, entered when `create` is set.
ValueDesc* lookup(CoreState* cs, ValueDesc** root, const char* name, bool create) {
  if (create) {
    ValueDesc* v = qorvalnew(name + 1, static_cast<uint8_t>(name[0]));
    ValueDesc* found = ztrebld(root, v, kKeyLen, kKeyOff, nameOrder(cs));
    if (found != v) qorvalfree(v);
    return found;
  }
  ValueDesc key{};
  key.name = const_cast<char*>(name);
  return ztrefind(root, &key, kKeyLen, kKeyOff, nameOrder(cs));
}

ValueDesc* resolve(SymRequest* req, bool create) {
  CoreState* cs = qorstate();
  req->value = nullptr;
  if (cs == nullptr || cs->curScope == nullptr || req->name == nullptr || req->name[0] == 0) {
    return nullptr;
  }
  ValueDesc* v = lookup(cs, cs->curScope, req->name, create);
  if (v != nullptr && (v->flags & VF_GLOBALREF) != 0 && cs->curScope != &cs->globalRoot) {
    v = lookup(cs, &cs->globalRoot, req->name, create);
  }
  req->value = v;
  return v;
}

}  // namespace

int32_t qorsymcmpexact(const void* a, const void* b, int32_t, int32_t) {
  return compareNames<false>(a, b);
}

int32_t qorsymcmpfold(const void* a, const void* b, int32_t, int32_t) {
  return compareNames<true>(a, b);
}

ValueDesc* qorsymfind(SymRequest* req) {
  if (req == nullptr) return nullptr;
  return resolve(req, false);
}

ValueDesc* qorsymget(SymRequest* req) {
  if (req == nullptr) return nullptr;
  const char* n = req->name;
  if (n == nullptr || n[0] == 0 || n[1] == ' ' || n[1] == '$' || n[1] == '*' || n[1] == '0') {
    req->value = nullptr;
    return nullptr;
  }
  return resolve(req, true);
}

int32_t qorsymisglobal(SymRequest* req, ModuleRec* m) {
  CoreState* cs = qorstate();
  if (req == nullptr || cs == nullptr || req->name == nullptr || req->name[0] == 0) return 0;
  ValueDesc** root = m != nullptr ? &m->symRoot : cs->curScope;
  if (root == nullptr) return 0;
  ValueDesc* v = lookup(cs, root, req->name, false);
  return v != nullptr && (v->flags & VF_GLOBALREF) != 0 && root != &cs->globalRoot ? 1 : 0;
}

namespace {

// A temporary holding a 1 x 1 numeric cell of its own, which the evaluator
// stores over at the next run instead of allocating a result.
bool keptCell(const ValueDesc* v) {
  return v->name != nullptr && static_cast<uint8_t>(v->name[0]) >= 1 && v->name[1] == '#' &&
         qorvalscalarcell(v);
}

// Releases every symbol of the current scope; with KeepCells, as a
// module's exit does: a temporary's 1 x 1 cell stays.
template <bool KeepCells>
void clearScope(CoreState* cs) {
  if (cs == nullptr || cs->curScope == nullptr) return;
  ValueDesc* stack[kClearStack];
  int depth = 0;
  ValueDesc* n = *cs->curScope;
  while (n != nullptr || depth > 0) {
    while (n != nullptr) {
      if (depth == kClearStack) {
        // Only a tree that was not built by the balanced insert gets here.
        hkDiagf("qorsymclearall: symbol tree deeper than %d", kClearStack);
        return;
      }
      stack[depth++] = n;
      n = n->left;
    }
    ValueDesc* s = stack[--depth];
    if (KeepCells) {
      if (!keptCell(s) && !releasedAlready(s)) qorvalclear(s);
    } else {
      if (cs->traceOn != 0) qorvalheading(s, 1);
      if (!releasedAlready(s)) qorvalclear(s);
    }
    n = s->right;
  }
}

}  // namespace

void qorsymclearall() { clearScope<false>(qorstate()); }

void qorsymclearlocals() {
  CoreState* cs = qorstate();
  if (cs != nullptr && cs->traceOn != 0) {
    clearScope<false>(cs);
  } else {
    clearScope<true>(cs);
  }
}

ValueDesc* qorsymnext(ValueDesc* root, SymIter* it) {
  if (it == nullptr) return nullptr;
  int32_t maxDepth = it->maxDepth < SYMITER_DEPTH ? it->maxDepth : SYMITER_DEPTH;
  if (root == nullptr) {
    it->depth = 0;
    it->current = nullptr;
    return nullptr;
  }
  ValueDesc* n;
  if (it->current == nullptr) {
    it->depth = 0;
    n = root;
  } else {
    n = it->current->right;
  }
  while (n != nullptr) {
    if (it->depth >= maxDepth) {
      // A tree deeper than the caller's record can hold: say so, since the
      // walk would otherwise end as if every symbol had been seen.
      hkMessage(179, 92, maxDepth);
      it->current = nullptr;
      return nullptr;
    }
    it->stack[++it->depth] = n;
    n = n->left;
  }
  if (it->depth <= 0) {
    it->current = nullptr;
    return nullptr;
  }
  it->current = it->stack[it->depth--];
  return it->current;
}
