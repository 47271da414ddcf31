// Builtins that reach symbols by a name held in a character value: VALUE,
// the CALL routine VALSET, and PARENTNAME.
#include <cstring>

#include "core/chars/char_values.h"
#include "core/link/handlers.h"
#include "core/print/heading.h"
#include "core/step/memory.h"
#include "core/modules/module_args.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "core/step/values.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"

namespace {

// A length-prefixed name built from a character field.
struct NameBuf {
  char text[257];  // length byte, up to 255 characters, NUL
  int32_t length = 0;
  bool ok = false;
};

// The text without trailing blanks, upper-cased, behind `prefix` (0 for none).
NameBuf nameFrom(const char* field, int32_t fieldLen, char prefix) {
  NameBuf b{};
  int32_t n = ztrimlen(field, fieldLen);
  int32_t at = prefix != 0 ? 1 : 0;
  if (n + at > 255) return b;
  if (prefix != 0) b.text[1] = prefix;
  if (n > 0) std::memcpy(b.text + 1 + at, field, static_cast<size_t>(n));
  hkUpcase(b.text + 1 + at, n);
  b.length = n + at;
  b.text[0] = static_cast<char>(b.length);
  b.text[b.length + 1] = '\0';
  b.ok = true;
  return b;
}

// Looks a name up in the current scope and puts the scope back afterwards.
ValueDesc* findSymbol(CoreState* cs, const char* name, bool exactCase) {
  ValueDesc** scope = cs->curScope;
  uint8_t fold = cs->foldNames;
  if (exactCase) cs->foldNames = 0;
  SymRequest req{name, nullptr};
  ValueDesc* v = qorsymfind(&req);
  cs->foldNames = fold;
  cs->curScope = scope;
  return v;
}

// The name of an operand's value, or of its slot when the value has none.
const char* ownName(const OperandSlot& s) {
  return s.value != nullptr && s.value->name != nullptr ? s.value->name : s.name;
}

bool badFirst(char c) { return c == ' ' || c == '#' || c == '$' || c == '*' || c == '0'; }

}  // namespace

int32_t qorbivalue(OpRec* op, CoreState* cs, int32_t) {
  if (op->narg != 1) return RC_BADVALUE;
  const ValueDesc* x = qorargvalue(op, 1);
  if (x == nullptr || x->rows != 1 || x->cols != 1) return RC_NOTSCALAR;
  if (!qorischar(x)) return RC_NOTCHAR;
  NameBuf name = nameFrom(qorcharelem(x, 0), qorcharlen(x), 0);
  ValueDesc* found = name.ok && name.length > 0 ? findSymbol(cs, name.text, false) : nullptr;
  // A symbol that holds no value has nothing to give either.
  if (found == nullptr || (found->data == nullptr && found->handle == nullptr)) return RC_NOVALUE;
  int32_t rc = qorwcopy(found, cs->slots[0]);
  if (rc == RC_MSGISSUED) return rc;
  return rc != 0 ? RC_NOMEM : RC_OK;
}

int32_t qorbivalset(OpRec* op, CoreState* cs, int32_t) {
  if (op->narg != 2) return RC_BADVALUE;
  const ValueDesc* x = qorargvalue(op, 1);
  ValueDesc* value = qorargvalue(op, 2);
  if (!qorischar(x)) return RC_BADVALUE;
  if (x->rows != 1 || x->cols != 1) return RC_NOTSCALAR;
  const char* field = qorcharelem(x, 0);
  const int32_t n = ztrimlen(field, qorcharlen(x));
  if (n < 1 || static_cast<uint32_t>(n) > cs->stmtHostWord || n > 255) return RC_BADVALUE;
  if (cs->varNameRule == 4 || cs->varNameRule == 5) {
    if (badFirst(field[0])) return RC_BADVALUE;
  } else if (hkNameValidate(static_cast<int32_t>(cs->varNameRule), field, n) != 0) {
    return RC_BADVALUE;
  }
  // Assigning a variable to itself changes nothing.
  const char* own = ownName(qoroparg(op, 2));
  if (own != nullptr) {
    int32_t ol = ztrimlen(own + 1, static_cast<uint8_t>(own[0]));
    if (zcaseeq(field, n, own + 1, ol) != 0) return RC_OK;
  }
  NameBuf name = nameFrom(field, n, 0);
  ValueDesc** scope = cs->curScope;
  SymRequest req{name.text, nullptr};
  ValueDesc* sym = qorsymget(&req);
  cs->curScope = scope;
  if (sym == nullptr) return RC_BADVALUE;
  if ((sym->flags & VF_OPTPARAM) != 0) {
    hkMessage(176, 102, name.length, static_cast<const char*>(name.text + 1));
    return RC_MSGISSUED;
  }
  int32_t rc = qorwcopy(value, sym);
  if (rc == RC_MSGISSUED) return rc;
  if (rc != 0) return RC_NOMEM;
  if (cs->traceOn != 0) qorvalheading(sym, 1);
  return RC_OK;
}

int32_t qorbiparentname(OpRec* op, CoreState* cs, int32_t) {
  const ValueDesc* x = qorargvalue(op, 1);
  if (!qorischar(x) || qorelemcount(x) == 0) return RC_NOTCHAR;
  // Each parameter P of a running module has a hidden local "#P" whose data
  // refers to the caller's argument.
  NameBuf hidden = nameFrom(qorcharelem(x, 0), qorcharlen(x), '#');
  const ValueDesc* link = hidden.ok ? findSymbol(cs, hidden.text, true) : nullptr;
  const ValueDesc* arg = qorhiddenarg(link);
  const char* name = arg != nullptr ? arg->name : nullptr;
  int32_t len = name != nullptr ? static_cast<uint8_t>(name[0]) : 0;
  // Literals and temporaries have no name a caller could see.
  if (len == 0 || name[1] == '*' || name[1] == '#') {
    char* out = qorreschar(-1, 1, 1, 1);
    if (out == nullptr) return RC_NOMEM;
    out[0] = ' ';
    return RC_OK;
  }
  char* out = qorreschar(-1, 1, 1, len);
  if (out == nullptr) return RC_NOMEM;
  std::memcpy(out, name + 1, static_cast<size_t>(len));
  return RC_OK;
}
