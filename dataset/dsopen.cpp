// USE, EDIT, CREATE, SETIN, SETOUT and CLOSE: opening data sets for input
// or update, creating them from matrices or from a list of matrix names,
// choosing the current input and output data sets, and closing them.
// Opening fills the node's variable table and makes, in the current scope,
// the matrices named after the variables.
#include <cstring>

#include "dataset/dsinternal.h"
#include "host/hkkernel.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "support/text/zstring.h"

namespace {

// Tells failOpen which codes end just the statement: for these the data set is closed and the
// result is 1, while other codes give DS_ENDRUN.
bool isKept(int32_t code) {
  return code == HKRC_BAD_VARNAME || code == HKRC_VAR_NOT_FOUND || code == 1 || code == 2 || code == 0x1F802;
}

// Returns 1 when names keep the case they were given. Callers upper-case names themselves when the
// result is 0, so both halves of a name lookup must follow the same flag.
int32_t caseFlag() { return qorstate()->foldNames != 0 ? 1 : 0; }

// Trailing blanks are trimmed only when the lengths differ: a name of length 5 holding ABC and two
// blanks matches ABC of length 3, since both trim to 3.
bool sameMember(const char* a, int32_t alen, const char* b, int32_t blen) {
  if (alen != blen) {
    alen = ztrimlen(a, alen);
    blen = ztrimlen(b, blen);
    if (alen != blen) return false;
  }
  return zcasecmp(a, alen, b, blen) == 0;
}

// The library is compared as eight raw bytes, so lib8 must already be blank-padded and
// upper-cased, as qordsopen prepares it. The member goes through sameMember, which tolerates
// different padding. Null means that the data set is not open.
OpenDataSet* findOpen(const char* lib8, const char* member, int32_t memberLen) {
  for (OpenDataSet* n = qordsstate()->first; n != nullptr; n = n->next) {
    if (std::memcmp(n->lib, lib8, 8) == 0 && sameMember(n->member, n->memberLen, member, memberLen)) return n;
  }
  return nullptr;
}

// Steps over a leading library item, a keyword of type 1, to the item that names the member. The
// result is null when the list is empty or ends after the library.
SlistRec* nameEnd(StmtRec* s) {
  SlistRec* it = s->items;
  if (it != nullptr && it->num == SL_KEYWORD && it->type == 1) it = it->next;
  return it;
}

// Data set options: an option item after the name, or an option text in
// the name's character value.
bool hasOptionItem(StmtRec* s) {
  // The name may be written as a keyword or come as an evaluated value, so the two forms are
  // tested separately.
  SlistRec* it = nameEnd(s);
  if (it != nullptr && it->num == SL_EVALUATED) {
    ValueDesc* v = qordsitemvalue(it);
    // Just the first element is searched, because elemLen is the length of one element. An opening
    // parenthesis anywhere in it counts as option text.
    if (v != nullptr && v->type == VT_CHARACTER && v->data != nullptr &&
        zindexchar(static_cast<const char*>(v->data), static_cast<int32_t>(v->elemLen), '(') >= 0)
      return true;
  }
  // With a written name, the option item has to follow the name directly to be noticed here.
  return it != nullptr && it->next != nullptr && it->next->num == 10;
}

// Returns the first item that matches both num and type, or null when the clause was not given.
SlistRec* findItem(StmtRec* s, int16_t num, int16_t type) {
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    if (it->num == num && it->type == type) return it;
  }
  return nullptr;
}

// Replaces the node's table by an empty one with room for count entries. The old table is freed
// first, so callers may rebuild a table that is already filled, as create does.
void allocTable(OpenDataSet* node, int32_t count) {
  qordsvartablefree(node);
  // A count of 0 still gets room for one entry, so varTable is a real block even for a data set
  // without variables.
  int32_t n = count > 0 ? count : 1;
  node->varTableBytes = n * static_cast<int32_t>(sizeof(DsVarEntry));
  node->varTable = static_cast<DsVarEntry*>(qormemget(node->varTableBytes));
  // The table starts empty, and callers raise varCount only after an entry is filled. A failure
  // halfway therefore leaves no unfilled entry within the count.
  node->varCount = 0;
}

// The observation count: a note for an empty data set, and the NOBS matrix.
void observationCount(OpenDataSet* node, StmtRec* s) {
  bool ok = false;
  // ok tells a real count of 0 from an attribute that could not be read; without it a failed query
  // would look like an empty data set.
  int64_t live = qordsattr(node->handle, HK_DSA_LIVE, &ok);
  if (ok && live == 0 && s->kind != STMT_SETOUT) {
    hkMessage(177, 149, node->lib, static_cast<int32_t>(node->memberLen), node->member);
    qormsgset(DS_MSG_WARNING);
  }
  SlistRec* nobs = findItem(s, SL_VALUE, 20);
  if (nobs == nullptr) return;
  ValueDesc* m = qordsitemvalue(nobs);
  if (m == nullptr) return;
  // The old value goes before the new block is requested, and the type and dimensions are set
  // after the data is stored. A failed allocation thus leaves an empty matrix, not a 1 by 1 matrix
  // without data.
  qorvalclear(m);
  if (qortmpget(&m->data, 8) == nullptr) {
    qorvalclear(m);
    return;
  }
  // A count the engine does not know (a sequential library) is missing.
  double x = ok && live >= 0 ? static_cast<double>(live) : qorstate()->missingValue;
  std::memcpy(m->data, &x, 8);
  m->type = VT_NUMERIC;
  m->elemLen = 8;
  m->rows = 1;
  m->cols = 1;
}

// The variable table of USE and EDIT: 0, or a failure code.
int32_t fillTable(OpenDataSet* node, SlistRec* var, ValueDesc* operand) {
  // Without an operand the engine's variables are walked in number order and filtered by type.
  // With an operand its elements name the variables, and the table follows the order of those
  // names.
  int32_t cf = caseFlag();
  if (operand == nullptr) {
    int32_t count = static_cast<int32_t>(qordsattr(node->handle, HK_DSA_VARCOUNT));
    allocTable(node, count);
    for (int32_t i = 1; i <= count; ++i) {
      HkDsVarInfo info{};
      int32_t rc = hkVarInfo(node->handle, i, &info);
      // The mask drops bits 22 to 30 of the code and keeps the sign and the low 22 bits, so a
      // hidden variable is recognised whatever those middle bits hold. Hidden variables are passed
      // over without a message.
      if ((static_cast<uint32_t>(rc) & 0x803FFFFFu) == static_cast<uint32_t>(HKRC_VAR_HIDDEN)) continue;
      // A nonzero code is reported, but just a negative one stops the statement; after a positive
      // one the variable is still entered.
      if (rc != 0) hkStatusReport(0, rc);
      if (rc < 0) return rc;
      bool isChar = info.type == HK_DS_CHARACTER;
      // Item type 11 keeps the numeric variables and 12 the character ones. Because skipped
      // variables do not raise varCount, the index i and the table position can drift apart.
      if (var != nullptr && ((var->type == 11 && isChar) || (var->type == 12 && !isChar))) continue;
      DsVarEntry& e = node->varTable[node->varCount];
      rc = qordsvarentry(&e, info, cf, true);
      if (rc != 0) return rc;
      ++node->varCount;
    }
    return 0;
  }
  // The product is formed in 64 bits, as rows times columns of two 32-bit values could overflow an
  // int.
  int64_t n = static_cast<int64_t>(operand->rows) * operand->cols;
  allocTable(node, static_cast<int32_t>(n));
  for (int64_t k = 0; k < n; ++k) {
    char name[256];
    int32_t l = qordselemname(operand, k, name);
    // The name is brought to upper case for the search when names are not kept as written. The
    // length l goes along with it, as the buffer is not relied on to be terminated.
    if (cf == 0) hkUpcase(name, l);
    int32_t number = 0;
    int32_t rc = hkDsVarFind(node->handle, name, l, &number, 0);
    if (rc != 0 && rc != HKRC_VAR_NOT_FOUND) hkStatusReport(0, rc);
    if (rc < 0 && rc != HKRC_VAR_NOT_FOUND) return rc;
    // A number of 0 counts as not found even when the code is 0. The returned code is one that
    // isKept accepts, so a misspelt variable closes the data set and fails the statement without
    // ending the run.
    if (rc != 0 || number == 0) {
      hkMessage(177, 4, l, static_cast<const char*>(name));
      return HKRC_VAR_NOT_FOUND;
    }
    HkDsVarInfo info{};
    rc = hkVarInfo(node->handle, number, &info);
    if (rc < 0) {
      hkStatusReport(0, rc);
      return rc;
    }
    rc = qordsvarentry(&node->varTable[node->varCount], info, cf, true);
    if (rc != 0) return rc;
    ++node->varCount;
  }
  return 0;
}

// The end of a failed USE, EDIT or CREATE.
int32_t failOpen(OpenDataSet* node, int32_t code, SlistRec* list) {
  // The list is released before the code is looked at, so both endings below are covered. USE and
  // EDIT have no list and pass null.
  qordsitemfree(list);
  qormsgset(DS_MSG_FAILED);
  if (node == nullptr) return 1;
  if (isKept(code)) {
    qordsclosenode(node);
    return 1;
  }
  // For the remaining codes the handle is dropped without closing the node. qordsread tests for a
  // null handle and refuses to read from such a node.
  node->handle = nullptr;
  return DS_ENDRUN;
}

// The library is resolved first because its kind decides the open mode. After that come the open,
// the variable table, the rewind and the WHERE clause; from the table onwards each failure goes
// through failOpen, since a node then exists.
int32_t useEdit(StmtRec* s, const char* lib8, SlistRec* var, ValueDesc* operand) {
  DsModuleState* st = qordsstate();
  HkLibRecord r{};
  std::memcpy(r.library, lib8, 8);
  int32_t rc = hkLibResolve(hkTaskHandle(), &r);
  if (rc != 0) {
    hkStatusReport(0, rc);
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  // A sequential library takes precedence over the statement kind, so EDIT on such a library opens
  // in sequential mode and not for update.
  uint8_t mode = (r.flags & HK_LIB_SEQUENTIAL) != 0 ? DS_MODE_SEQUENTIAL
                 : s->kind == STMT_USE                ? DS_MODE_INPUT
                                                      : DS_MODE_UPDATE;
  OpenDataSet* node = qordsopenone(mode, s);
  if (node == nullptr) {
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  // The node becomes current before its table is filled. EDIT makes the same node the output data
  // set as well, while USE leaves the current output as it was.
  st->curIn = node;
  if (s->kind == STMT_EDIT) st->curOut = node;
  observationCount(node, s);
  rc = fillTable(node, var, operand);
  if (rc != 0) return failOpen(node, rc, nullptr);
  // Positions the data set before its first observation is asked for. A positive code is accepted
  // here, unlike in the attribute query below, where any nonzero code fails.
  rc = hkDsRewind(node->handle);
  if (rc < 0) return failOpen(node, rc, nullptr);
  rc = hkDsAttr(node->handle, HK_DSA_DIRECT, &node->obsAttr);
  if (rc != 0) {
    hkStatusReport(0, rc);
    return failOpen(node, rc, nullptr);
  }
  // The WHERE clause comes last, when the variable table that belongs to the node is complete.
  if (s->block != nullptr) {
    rc = qordswhereset(node, s, 1, 1, caseFlag());
    if (rc != 0) return failOpen(node, rc, nullptr);
  }
  return 0;
}

// A variable's name field made valid under the naming rule.
void adjustName(char* field, int32_t length, bool field32) {
  // The naming rule is applied to the whole field first and the first character is put right
  // afterwards. The 32-character variant takes no length, so field32 requires a field of full
  // width.
  hkSupCall193(static_cast<int32_t>(qorstate()->varNameRule), field, length);
  if (field32) qordsfixfirst32(field);
  else qordsfixfirst(field, length);
}

void formatFrom(const ValueDesc* m, HkDsVarInfo* d) {
  const ValueAttrs* a = m->attrs;
  // Leaving early keeps the description's format fields as they were, which is zero for the
  // description defineVar passes.
  if (a == nullptr || std::memcmp(a->fmtName, "EMPTY   ", 8) == 0) return;
  // A blank format name is ignored only when the flag is 0. With the flag set, the width and
  // decimals are still copied and the name length becomes 0.
  if (a->fmtFlag == 0 && ztrimlen(a->fmtName, 32) == 0) return;
  std::memcpy(d->formatName, a->fmtName, 32);
  d->formatNameLength = static_cast<int16_t>(ztrimlen(a->fmtName, 32));
  d->formatWidth = a->fmtWidth;
  d->formatDecimals = a->fmtDecimals;
  d->formatCode = a->fmtCode;
}

// One new variable: the engine's description, the table entry and its
// definition. `name` is a blank-padded field of `nameField` characters.
int32_t defineVar(OpenDataSet* node, void* transfer, int32_t number, uint8_t type, int32_t length, char* name,
                  int32_t nameField, const ValueDesc* source, bool matrix) {
  // Describes the variable in d for the engine, appends the matching table entry, and then hands d
  // to the engine through transfer. The table must have been allocated for the full number of
  // variables beforehand.
  HkDsVarInfo d{};
  int32_t rc = hkDsCreate(&d);
  if (rc < 0) {
    hkStatusReport(0, rc);
    return rc;
  }
  // The name must be blank-padded, because its length is found by trimming. The limit of 32 keeps
  // it within d.name and within the upper buffer.
  int32_t n = ztrimlen(name, nameField);
  if (n > 32) n = 32;
  d.type = type;
  d.length = length;
  d.number = number;
  std::memset(d.name, ' ', 32);
  std::memcpy(d.name, name, static_cast<size_t>(n));
  d.nameLength = static_cast<int16_t>(n);
  if (source != nullptr) formatFrom(source, &d);
  DsVarEntry& e = node->varTable[node->varCount];
  char upper[33];
  std::memcpy(upper, name, static_cast<size_t>(n));
  // Only the copy for the table entry is upper-cased; d.name was filled before and keeps its
  // spelling in the data set.
  if (matrix && caseFlag() == 0) hkUpcase(upper, n);
  e.number = number;
  e.desc = qorvalnew(upper, n);
  e.desc->type = type == HK_DS_NUMERIC ? VT_NUMERIC : VT_CHARACTER;
  // Numbers take 8 bytes in the entry whatever length was passed; character variables take the
  // given length.
  e.desc->elemLen = type == HK_DS_NUMERIC ? 8u : static_cast<uint32_t>(length);
  ++node->varCount;
  if (matrix) {
    ValueDesc* m = qordssymget(upper, n);
    // A matrix of the same name learns the variable's type and length only while it has no value,
    // so CREATE cannot change a matrix that the program has already filled.
    if (m != nullptr && !dshasvalue(m)) {
      m->type = e.desc->type;
      m->elemLen = e.desc->elemLen;
    }
  }
  rc = hkDsVarAdd(transfer, &d, 0, nullptr, 0, 0, 0);
  if (rc < 0) hkStatusReport(0, rc);
  // Positive codes from the engine become 0, so the loops in create, which go on while rc is 0, do
  // not stop for them.
  return rc < 0 ? rc : 0;
}

// Marks names beginning with *LIT or #TEM, which keeps those symbols out of a CREATE that lists no
// variables. Names shorter than four characters do not qualify.
bool reservedName(const ValueDesc* v) {
  int32_t n = dsvalnamelen(v);
  const char* t = dsvalname(v);
  return n >= 4 && (zcasecmp(t, 4, "*LIT", 4) == 0 || zcasecmp(t, 4, "#TEM", 4) == 0);
}

// The variables come from one of three sources: the columns of FROM matrices, the matrices an
// operand names, or every suitable symbol in the walk. These are checked before the data set is
// opened, so a bad operand creates nothing.
int32_t create(StmtRec* s, SlistRec* var, ValueDesc* operand) {
  CoreState* cs = qorstate();
  DsModuleState* st = qordsstate();
  int32_t cf = caseFlag();
  // FROM matrices.
  int32_t fromCount = 0;
  int32_t maxRows = 0;
  int64_t sumCols = 0;
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    // This test picks out the FROM matrices. The loop that defines the variables repeats it and
    // must agree with it, or the variable count would no longer match the definitions.
    if (it->num != SL_VALUE || it->type != 0) continue;
    ValueDesc* m = qordsitemvalue(it);
    if (!dshasvalue(m)) {
      hkMessage(178, 97, dsnamelen(it->name), dsnametext(it->name));
      qormsgset(DS_MSG_FAILED);
      return 1;
    }
    if (m->type != VT_NUMERIC && m->type != VT_CHARACTER) {
      hkMessage(177, 199);
      qormsgset(DS_MSG_FAILED);
      return 1;
    }
    ++fromCount;
    // Row names are checked against the tallest matrix and column names against all columns
    // together. Matrices of 5 by 2 and 3 by 3 give maxRows 5 and sumCols 5.
    if (m->rows > maxRows) maxRows = m->rows;
    sumCols += m->cols;
  }
  ValueDesc* rowNames = nullptr;
  ValueDesc* colNames = nullptr;
  int64_t varCount = 0;
  SlistRec* list = nullptr;
  if (fromCount > 0) {
    SlistRec* rn = findItem(s, SL_EVALUATED, 1);
    SlistRec* cn = findItem(s, SL_EVALUATED, 2);
    // The assignment inside the condition keeps the operand and at the same time catches one that
    // is not usable as character data.
    if (rn != nullptr && (rowNames = qordscharopnd(rn)) == nullptr) {
      qormsgset(DS_MSG_FAILED);
      return 1;
    }
    if (cn != nullptr && (colNames = qordscharopnd(cn)) == nullptr) {
      qormsgset(DS_MSG_FAILED);
      return 1;
    }
    // The row names become a variable of their own, hence the extra one.
    varCount = sumCols + (rowNames != nullptr ? 1 : 0);
    // A wrong number of names gives a message but does not stop the statement: columns beyond the
    // names get generated ones, and surplus names are not used.
    if (colNames != nullptr && static_cast<int64_t>(colNames->rows) * colNames->cols != sumCols) hkMessage(177, 167);
    if (rowNames != nullptr && static_cast<int64_t>(rowNames->rows) * rowNames->cols != maxRows) hkMessage(177, 168);
  } else if (operand != nullptr) {
    int64_t n = static_cast<int64_t>(operand->rows) * operand->cols;
    for (int64_t k = 0; k < n; ++k) {
      char name[256];
      int32_t l = qordselemname(operand, k, name);
      char upper[256];
      std::memcpy(upper, name, static_cast<size_t>(l));
      if (cf == 0) hkUpcase(upper, l);
      // An empty element is not looked up and ends in the same message as an unknown name.
      ValueDesc* m = l > 0 ? qordssymget(upper, l) : nullptr;
      if (m == nullptr) {
        hkMessage(177, 211, l, static_cast<const char*>(name));
        // The items collected so far belong to this function until failOpen or the end of create
        // frees them, so each early return has to release them.
        qordsitemfree(list);
        qormsgset(DS_MSG_FAILED);
        return 1;
      }
      SlistRec* item = qordsitempush(m, &list);
      // The name is stored with its length in the first byte and no terminator. It keeps the
      // spelling from the operand, whereas the lookup above used the upper-case copy.
      item->name = static_cast<char*>(qormemget(l + 1));
      item->name[0] = static_cast<char>(l);
      std::memcpy(item->name + 1, name, static_cast<size_t>(l));
    }
  } else {
    SymIter iter{};
    iter.maxDepth = SYMITER_DEPTH;
    for (ValueDesc* v = qorsymnext(cs->globalRoot, &iter); v != nullptr; v = qorsymnext(cs->globalRoot, &iter)) {
      // Symbols without rows or columns have nothing to define a variable from.
      if (v->rows < 1 || v->cols < 1 || reservedName(v)) continue;
      if (v->type != VT_NUMERIC && v->type != VT_CHARACTER) continue;
      if (var != nullptr && ((var->type == 11 && v->type != VT_NUMERIC) || (var->type == 12 && v->type != VT_CHARACTER)))
        continue;
      qordsitempush(v, &list);
    }
  }
  // The list was pushed at its head: put it back in order.
  SlistRec* ordered = nullptr;
  // Each step moves the head of list to the front of ordered: C, B, A becomes A, B, C. Variable
  // numbers follow this order.
  while (list != nullptr) {
    SlistRec* next = list->next;
    list->next = ordered;
    ordered = list;
    list = next;
  }
  list = ordered;
  if (fromCount == 0) {
    varCount = 0;
    for (SlistRec* it = list; it != nullptr; it = it->next) ++varCount;
  }
  // Opening comes after the checks on matrices, names and operands; from here on failures must
  // deal with the node as well as the list.
  OpenDataSet* node = qordsopenone(DS_MODE_OUTPUT, s);
  if (node == nullptr) {
    qordsitemfree(list);
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  if (fromCount > 0) node->fromMatrix = 1;
  st->curOut = node;
  allocTable(node, static_cast<int32_t>(varCount));
  void* transfer = nullptr;
  // transfer is filled in here and then used by each defineVar call, by hkDsCreateEnd and by
  // hkDsObsWrite.
  int32_t rc = hkDsCall71(node->handle, static_cast<int32_t>(varCount), 0, &transfer);
  if (rc != 0) {
    hkStatusReport(0, rc);
    return failOpen(node, rc, list);
  }
  int32_t number = 0;
  if (fromCount > 0) {
    // The row-name variable gets number 1, ahead of the matrix columns. It has no source matrix,
    // so no format is copied and no matrix takes its type.
    if (rowNames != nullptr) {
      char field[32];
      qordsfield(dsvalname(rowNames), dsvalnamelen(rowNames), field, 32);
      adjustName(field, 32, true);
      // An operand with element length 0 would give a variable of no length, so 8 is used.
      int32_t len = rowNames->elemLen > 0 ? static_cast<int32_t>(rowNames->elemLen) : 8;
      rc = defineVar(node, transfer, ++number, HK_DS_CHARACTER, len, field, 32, nullptr, false);
    }
    int64_t position = 0;
    int64_t colCount = colNames != nullptr ? static_cast<int64_t>(colNames->rows) * colNames->cols : 0;
    for (SlistRec* it = s->items; rc == 0 && it != nullptr; it = it->next) {
      if (it->num != SL_VALUE || it->type != 0) continue;
      ValueDesc* m = qordsitemvalue(it);
      for (int32_t j = 0; rc == 0 && j < m->cols; ++j) {
        ++position;
        char field[32];
        // position runs on across the FROM matrices. With 2 and 3 columns and three names, columns
        // 1 to 3 take the names, and positions 4 and 5 are built from COL and the number.
        if (position <= colCount) {
          // position starts at 1, so the element lies at position minus 1 times the element
          // length. Blanks on both sides are trimmed before the name is padded to 32.
          const char* e = static_cast<const char*>(colNames->data) + (position - 1) * colNames->elemLen;
          int32_t b = 0, l = 0;
          qordstrim(e, static_cast<int32_t>(colNames->elemLen), &b, &l);
          qordsfield(e + b, l, field, 32);
          adjustName(field, 32, true);
        } else {
          std::memset(field, ' ', 32);
          hkFormatValue(3, "COL", 3, position, field, 32);
        }
        bool isChar = m->type == VT_CHARACTER;
        rc = defineVar(node, transfer, ++number, isChar ? HK_DS_CHARACTER : HK_DS_NUMERIC,
                       isChar ? static_cast<int32_t>(m->elemLen) : 8, field, 32, m, true);
      }
    }
  } else {
    for (SlistRec* it = list; rc == 0 && it != nullptr; it = it->next) {
      ValueDesc* m = it->value;
      // The spelling from the operand is preferred; matrices found by the symbol walk have no item
      // name and use their own.
      const char* nm = it->name != nullptr ? dsnametext(it->name) : dsvalname(m);
      int32_t nl = it->name != nullptr ? dsnamelen(it->name) : dsvalnamelen(m);
      char field[32];
      qordsfield(nm, nl, field, 32);
      adjustName(field, nl > 32 ? 32 : nl, false);
      // A matrix with element length 0 is defined as numeric with length 8, whatever its type
      // says.
      bool isChar = m->elemLen != 0 && m->type == VT_CHARACTER;
      rc = defineVar(node, transfer, ++number, isChar ? HK_DS_CHARACTER : HK_DS_NUMERIC,
                     isChar ? static_cast<int32_t>(m->elemLen) : 8, field, 32, m, false);
    }
  }
  if (rc == 0) {
    rc = hkDsCreateEnd(transfer);
    if (rc < 0) hkStatusReport(0, rc);
  }
  // This call is made even after a failed definition, with the same transfer. Its own result
  // matters only when nothing failed earlier, so the first error is the one returned.
  int32_t wr = hkDsObsWrite(transfer);
  if (rc == 0 && wr < 0) {
    hkStatusReport(0, wr);
    rc = wr;
  }
  if (rc < 0) return failOpen(node, rc, list);
  // The data set was opened for output; it has to be switched to update before it can serve as
  // both current input and current output.
  rc = hkDsModeSet(node->handle, HK_DS_OPEN_UPDATE);
  if (rc != 0) {
    hkMessage(177, 7, node->lib, static_cast<int32_t>(node->memberLen), node->member, qormsgtext(rc));
    return failOpen(node, rc, list);
  }
  // The variables as the engine keeps them.
  int32_t count = 0;
  hkDsVarCount(node->handle, &count);
  count = static_cast<int32_t>(qordsattr(node->handle, HK_DSA_VARCOUNT));
  // The entries made by defineVar are discarded and rebuilt from the engine's own description, as
  // the comment above says. This also leaves hidden variables out.
  allocTable(node, count);
  for (int32_t i = 1; i <= count; ++i) {
    HkDsVarInfo info{};
    rc = hkVarInfo(node->handle, i, &info);
    if ((static_cast<uint32_t>(rc) & 0x803FFFFFu) == static_cast<uint32_t>(HKRC_VAR_HIDDEN)) continue;
    if (rc < 0) {
      hkStatusReport(0, rc);
      return failOpen(node, rc, list);
    }
    rc = qordsvarentry(&node->varTable[node->varCount], info, cf, true);
    if (rc != 0) return failOpen(node, rc, list);
    ++node->varCount;
  }
  node->openMode = DS_MODE_UPDATE;
  // The data set becomes the current input after the switch to update and the new table, while it
  // has been the current output since it was opened.
  st->curIn = node;
  rc = hkDsAttr(node->handle, HK_DSA_DIRECT, &node->obsAttr);
  if (rc != 0) {
    hkStatusReport(0, rc);
    return failOpen(node, rc, list);
  }
  qordsitemfree(list);
  return 0;
}

// CLOSE of the data sets named by the elements of a character value.
int32_t closeValue(SlistRec* item) {
  DsModuleState* st = qordsstate();
  ValueDesc* v = qordsitemvalue(item);
  if (v == nullptr) {
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  int64_t n = static_cast<int64_t>(v->rows) * v->cols;
  // An empty value names nothing and counts as success, so CLOSE with an empty matrix is harmless
  // to the statement.
  if (n < 1 || v->data == nullptr) return 0;
  if (v->type != VT_CHARACTER || v->elemLen < 1) {
    hkMessage(177, 117);
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  int32_t result = 0;
  // An element with a name that is too long sets result and the loop goes on, so the data sets
  // named by later elements are still closed before the statement fails.
  for (int64_t k = 0; k < n; ++k) {
    const char* e = static_cast<const char*>(v->data) + k * v->elemLen;
    int32_t len = static_cast<int32_t>(v->elemLen);
    int32_t dot = zindexchar(e, len, '.');
    char lib[8];
    // For the element LIB1.ABC padded to length 10, dot is 4, the library is LIB1, and the member
    // text starts at offset 5 with rest equal to 5.
    if (dot >= 0) {
      int32_t b = 0, l = 0;
      qordstrim(e, dot, &b, &l);
      if (l > 8) {
        hkMessage(179, 160, l, e + b);
        result = 1;
        continue;
      }
      qordsfield(e + b, l, lib, 8);
      hkUpcase(lib, 8);
    } else {
      qordsdeflib(lib);
    }
    const char* m = dot >= 0 ? e + dot + 1 : e;
    int32_t rest = dot >= 0 ? len - dot - 1 : len;
    // In the first element the member ends at an opening parenthesis, which cuts off option text;
    // in later elements it ends at the first blank. Without such a mark the trimmed length is
    // used.
    int32_t stop = zindexchar(m, rest, k == 0 ? '(' : ' ');
    int32_t ml = stop >= 0 ? stop : ztrimlen(m, rest);
    if (ml > 32) {
      hkMessage(179, 161, ml, m);
      result = 1;
      continue;
    }
    // The name is not terminated; ml travels with it. The check above keeps it within 32
    // characters.
    char member[33];
    std::memcpy(member, m, static_cast<size_t>(ml));
    hkUpcase(member, ml);
    qordsclosename(nullptr, st, lib, 8, member, ml);
  }
  if (result != 0) qormsgset(DS_MSG_FAILED);
  return result;
}

int32_t closeStatement(StmtRec* s) {
  CoreState* cs = qorstate();
  DsModuleState* st = qordsstate();
  if (s->items == nullptr) {
    // CLOSE without names takes the current input data set, and the current output one only when
    // there is no input.
    OpenDataSet* node = st->curIn != nullptr ? st->curIn : st->curOut;
    if (node != nullptr) {
      // The details option is switched on just for this close and then put back, so the program's
      // own setting survives.
      uint8_t saved = cs->optDetails;
      cs->optDetails = 1;
      qordsclosenode(node);
      cs->optDetails = saved;
    }
    return 0;
  }
  char lib[8];
  // A library item applies to the one member after it. The flag is reset after each member, so in
  // A.X Y the name Y falls back to the default library.
  bool libSet = false;
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    if (it->num == SL_KEYWORD && it->type == 1) {
      qordsfield(dsnametext(it->name), dsnamelen(it->name), lib, 8);
      hkUpcase(lib, 8);
      libSet = true;
      continue;
    }
    if (it->num == SL_KEYWORD) {
      if (!libSet) qordsdeflib(lib);
      libSet = false;
      char member[33];
      // Longer names are cut to 32 characters here, whereas closeValue rejects them.
      int32_t ml = dsnamelen(it->name) > 32 ? 32 : dsnamelen(it->name);
      std::memcpy(member, dsnametext(it->name), static_cast<size_t>(ml));
      hkUpcase(member, ml);
      qordsclosename(it, st, lib, 8, member, ml);
      continue;
    }
    if (it->num == SL_EVALUATED) {
      libSet = false;
      // A failed value ends the statement at once, and items after it are not closed.
      if (closeValue(it) != 0) return 1;
    }
  }
  return 0;
}

}  // namespace

// Works out the library and member, then looks for that data set among the open ones. An open one
// is usually just made current; it is closed and opened anew when the mode, clauses or options
// require it. USE and EDIT end in useEdit and CREATE in create when an opening is needed.
int32_t qordsopen(StmtRec* s) {
  CoreState* cs = qorstate();
  DsModuleState* st = qordsstate();
  uint8_t kind = s->kind;
  if (kind == STMT_CLOSE) return closeStatement(s);
  if (kind != STMT_SETIN && kind != STMT_SETOUT && kind != STMT_USE && kind != STMT_EDIT && kind != STMT_CREATE)
    return 1;
  // Which data set.
  char lib[8];
  char member[33];
  int32_t memberLen = 0;
  SlistRec* first = s->items;
  if (first == nullptr) return 1;
  if (first->num == SL_EVALUATED) {
    char* plib = nullptr;
    char* pmem = nullptr;
    int32_t dot = -1;
    // A name value that cannot name a data set fails the statement; no
    // engine has failed.
    if (qordsnameparse(first, &plib, &dot, &pmem, &memberLen) != 0) {
      qormsgset(DS_MSG_FAILED);
      return 1;
    }
    if (plib != nullptr) {
      std::memcpy(lib, plib, 8);
      hkUpcase(lib, 8);
      qortmpfree(reinterpret_cast<void**>(&plib));
    } else {
      qordsdeflib(lib);
    }
    std::memcpy(member, pmem, static_cast<size_t>(memberLen));
    hkUpcase(member, memberLen);
    qortmpfree(reinterpret_cast<void**>(&pmem));
  } else {
    SlistRec* mi = first;
    if (first->num == SL_KEYWORD && first->type == 1) {
      qordsfield(dsnametext(first->name), dsnamelen(first->name), lib, 8);
      hkUpcase(lib, 8);
      mi = first->next;
    } else {
      qordsdeflib(lib);
    }
    // A library item with nothing after it gives length 0, so the name is not read.
    memberLen = mi != nullptr ? (dsnamelen(mi->name) > 32 ? 32 : dsnamelen(mi->name)) : 0;
    if (memberLen > 0) std::memcpy(member, dsnametext(mi->name), static_cast<size_t>(memberLen));
    hkUpcase(member, memberLen);
  }
  OpenDataSet* node = findOpen(lib, member, memberLen);
  if (node != nullptr) {
    // A module may run with a data set opened elsewhere. Looking the variables up makes their
    // matrices in the current scope; the returned pointers are not needed.
    if (cs->curScope != &cs->globalRoot) {
      for (int32_t i = 0; i < node->varCount; ++i) {
        ValueDesc* d = node->varTable[i].desc;
        if (d != nullptr) qordssymget(dsvalname(d), dsvalnamelen(d));
      }
    }
    int32_t libLen = ztrimlen(node->lib, 8);
    bool reopen = false;
    switch (kind) {
      case STMT_SETIN:
      case STMT_USE:
        st->curIn = node;
        if (node->openMode == DS_MODE_UPDATE)
          hkMessage(177, 212, libLen, node->lib, static_cast<int32_t>(node->memberLen), node->member);
        break;
      case STMT_SETOUT:
        // A data set opened for input cannot be the output one, so SETOUT fails with DS_ENDRUN and
        // drops the handle.
        if (node->openMode == DS_MODE_INPUT) {
          hkMessage(177, 1, libLen, node->lib, static_cast<int32_t>(node->memberLen), node->member);
          qormsgset(DS_MSG_FAILED);
          node->handle = nullptr;
          return DS_ENDRUN;
        }
        st->curOut = node;
        break;
      case STMT_EDIT:
        st->curIn = node;
        // EDIT needs update mode, so a data set opened for input is closed here and opened again
        // by useEdit at the end.
        if (node->openMode == DS_MODE_INPUT) {
          qordsclosenode(node);
          node = nullptr;
          reopen = true;
        } else {
          st->curOut = node;
        }
        break;
      // CREATE arrives here: a data set that is open cannot be created again.
      default:
        hkMessage(177, 101, libLen, node->lib, static_cast<int32_t>(node->memberLen), node->member);
        qormsgset(DS_MSG_FAILED);
        node->handle = nullptr;
        return DS_ENDRUN;
    }
    if (!reopen) {
      ValueDesc* operand = nullptr;
      // DS_RANGE_NONE is the default when the statement gives no range, which leaves the position
      // alone.
      int32_t range = qordsrange(node, &operand, s, DS_RANGE_NONE);
      if (range == 0) {
        qormsgset(DS_MSG_FAILED);
        return 1;
      }
      if (range == DS_RANGE_POINT) {
        const double* d = static_cast<const double*>(operand->data);
        // Point 0 is no observation to go to. Instead of positioning, the node is marked as having
        // lost its position.
        if (d[0] == 0) {
          hkDsDrop(node->handle);
          node->positionLost = 1;
        } else {
          qordsposition(DS_RANGE_POINT, d, node, 0);
        }
      }
      observationCount(node, s);
      ValueDesc* vop = nullptr;
      int32_t verr = 0;
      // New VAR or WHERE clauses on USE or EDIT cannot be added to the open node here, as the
      // table and the clause are set up in useEdit. The data set is therefore closed and opened
      // again.
      bool clauses = (kind == STMT_USE || kind == STMT_EDIT) &&
                     (s->block != nullptr || qordsvarclause(s, &vop, &verr) != nullptr);
      if (!clauses && !hasOptionItem(s)) return 0;
      hkMessage(177, 125, node->lib, static_cast<int32_t>(node->memberLen), node->member);
      qordsclosenode(node);
    }
  }
  // SETIN and SETOUT choose among open data sets and do not open one. The message shows the name
  // as written, or the parsed member when it came from a value.
  if (kind == STMT_SETIN || kind == STMT_SETOUT) {
    SlistRec* mi = nameEnd(s);
    hkMessage(177, 3, mi != nullptr && mi->num != SL_EVALUATED ? dsnamelen(mi->name) : memberLen,
              mi != nullptr && mi->num != SL_EVALUATED ? dsnametext(mi->name) : static_cast<const char*>(member));
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  ValueDesc* operand = nullptr;
  int32_t error = 0;
  SlistRec* var = qordsvarclause(s, &operand, &error);
  if (error != 0) {
    // A bad VAR operand is the program's error: the statement fails.
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  // By now no usable open node of this name is left: it was not found, or it was closed above to
  // be opened anew.
  if (kind == STMT_CREATE) return create(s, var, operand);
  return useEdit(s, lib, var, operand);
}
