// The statements that change the current output data set: APPEND (from
// matrices, or from the matrices named after the variables), REPLACE and
// DELETE, and the dispatch of the update statements.
#include <cstring>

#include "dataset/dsinternal.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "support/text/zstring.h"

namespace {

// Adds, overwrites and deletes observations of the current output data set, entered through
// qordsupdate, which passes the index, purge and save statements on to qordsmaintain. Both forms
// of append describe one record buffer to a transfer object, refill that buffer for each
// observation and hand it to appendOne. Replacing and deleting instead position on each
// observation of a range, test the WHERE clause and change it in place. The list built by
// qordsvarlist ties variables to matrices; the function that asked for it must see it freed on
// each way out, often through fail or changeEnd.
int32_t caseFlag() { return qorstate()->foldNames != 0 ? 1 : 0; }

// Rounds up to a multiple of 8, so 13 gives 16 and 16 stays 16; numeric fields are placed on such
// offsets.
int64_t round8(int64_t n) { return (n + 7) / 8 * 8; }

// Common failure exit: it frees the list, so the caller must not touch it afterwards, and returns
// 1 so that it can stand in a return statement. Callers without a list pass null.
int32_t fail(DsVarItem* list) {
  qordsvaritemsfree(list);
  qormsgset(DS_MSG_FAILED);
  return 1;
}

// Missing values or blanks in a field.
void blankField(char* field, bool numeric, int64_t bytes) {
  if (numeric) {
    double miss = qorstate()->missingValue;
    for (int64_t k = 0; k + 8 <= bytes; k += 8) std::memcpy(field + k, &miss, 8);
  } else {
    std::memset(field, ' ', static_cast<size_t>(bytes));
  }
}

// Where a matrix's row starts in the record buffer. Its columns lie side by side from there, so a
// whole row is filled with one copy.
struct FromEntry {
  ValueDesc* matrix;
  int64_t offset;
};

// Appends the observation area through the node's cursor: 0, or after
// (177,16) the engine's code.
int32_t appendOne(OpenDataSet* node, void* transfer, const char* buffer) {
  int32_t rc = hkDsObsFetch(transfer, buffer);
  if (rc == 0) {
    // Runs only if the buffer was accepted. A failure code goes through hkVarFormat, and what that
    // returns decides the outcome: 0 counts as success.
    rc = hkDsAppend(node->cursor);
    if (rc != 0) rc = hkVarFormat(node->cursor, rc, 4);
  }
  if (rc == 0) return 0;
  // The status first, with what it was about: the file, the system's reason.
  hkStatusReport(0, rc);
  int64_t slots = qordsattr(node->handle, HK_DSA_SLOTS);
  hkMessage(177, 16, slots + 1, qormsgtext(rc));
  return rc;
}

// Appends as many observations as the tallest FROM matrix has rows. The matrix columns, after the
// row names if given, must match the data set's variables in number, order and type; this is
// checked before the first observation is added.
int32_t appendFrom(StmtRec* s, OpenDataSet* node, int32_t varCount) {
  CoreState* cs = qorstate();
  // Row names.
  ValueDesc* rowNames = nullptr;
  int32_t rowLen = 0;
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    if (it->num == SL_EVALUATED && it->type == 1) rowNames = qordsitemvalue(it);
  }
  if (rowNames != nullptr) {
    if (rowNames->type != VT_CHARACTER) {
      hkMessage(177, 13);
      return fail(nullptr);
    }
    int32_t number = 0;
    // The row names belong in variable 1. If no variable bears the matrix's name, variable 1 is
    // still accepted when it is character; a match at a different position is refused with
    // (177,97).
    int32_t rc = hkDsVarFind(node->handle, dsvalname(rowNames), dsvalnamelen(rowNames), &number, 0);
    HkDsVarInfo first{};
    if (rc != 0 || number == 0) {
      if (hkVarInfo(node->handle, 1, &first) == 0 && first.type == HK_DS_CHARACTER) number = 1;
    }
    if (number != 1) {
      hkMessage(177, 97, dsvalnamelen(rowNames), dsvalname(rowNames));
      return fail(nullptr);
    }
    hkVarInfo(node->handle, 1, &first);
    // The shorter length wins: names of 12 characters for a variable of length 8 are cut to 8.
    rowLen = static_cast<int32_t>(rowNames->elemLen) < first.length ? static_cast<int32_t>(rowNames->elemLen)
                                                                     : first.length;
  }
  // The FROM matrices.
  int32_t count = 0, room = 0;
  FromEntry* from = nullptr;
  int64_t totalCols = 0;
  int32_t maxRows = 0;
  ValueDesc* last = nullptr;
  int64_t offset = rowNames != nullptr ? rowLen : 0;
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    if (it->num != SL_VALUE || it->type != 0) continue;
    ValueDesc* m = qordsitemvalue(it);
    if (!dshasvalue(m)) {
      hkMessage(178, 97, dsnamelen(it->name), dsnametext(it->name));
      if (from != nullptr) qormemfree(from, 0);
      return fail(nullptr);
    }
    if (m->type != VT_NUMERIC && m->type != VT_CHARACTER) {
      hkMessage(177, 199);
      if (from != nullptr) qormemfree(from, 0);
      return fail(nullptr);
    }
    if (count == room) {
      room += 5;
      auto* grown = static_cast<FromEntry*>(qormemget(room * static_cast<int32_t>(sizeof(FromEntry))));
      if (from != nullptr) {
        std::memcpy(grown, from, sizeof(FromEntry) * static_cast<size_t>(count));
        qormemfree(from, 0);
      }
      from = grown;
    }
    // Only numeric matrices are aligned: after row names of 5 bytes a numeric matrix starts at 8,
    // a character one at 5.
    if (m->type == VT_NUMERIC) offset = round8(offset);
    from[count++] = FromEntry{m, offset};
    offset += static_cast<int64_t>(m->cols) * m->elemLen;
    totalCols += m->cols;
    if (m->rows > maxRows) maxRows = m->rows;
    last = m;
  }
  // append() refuses an APPEND without FROM while this is nonzero. It is cleared before the shape
  // check, so also when that check fails.
  node->fromMatrix = 0;
  auto done = [&](int32_t rc) {
    if (from != nullptr) qormemfree(from, 0);
    if (rc != 0) return fail(nullptr);
    return 0;
  };
  // Shape: one variable per column (and the row names first).
  int32_t firstVar = rowNames != nullptr ? 2 : 1;
  // Row names count as one variable: with them, a matrix of 2 columns and one of 3 need a data set
  // of exactly 6 variables.
  if ((rowNames != nullptr ? 1 : 0) + totalCols == varCount) {
    int32_t number = firstVar;
    for (int32_t e = 0; e < count; ++e) {
      for (int32_t j = 0; j < from[e].matrix->cols; ++j, ++number) {
        HkDsVarInfo info{};
        if (hkVarInfo(node->handle, number, &info) != 0) {
          hkMessage(177, 194, number);
          return done(1);
        }
        if ((info.type == HK_DS_NUMERIC) != (from[e].matrix->type == VT_NUMERIC)) {
          hkMessage(177, 98, dsvalnamelen(last), dsvalname(last));
          return done(1);
        }
      }
    }
  } else {
    for (int32_t v = 1; v <= varCount; ++v) {
      HkDsVarInfo info{};
      if (hkVarInfo(node->handle, v, &info) != 0) {
        hkMessage(177, 194, v);
        return done(1);
      }
    }
    if (count == 1) hkMessage(177, 98, dsvalnamelen(last), dsvalname(last));
    else hkMessage(177, 216);
    return done(1);
  }
  void* transfer = nullptr;
  // Once this has given a transfer, each path below must end with hkDsObsWrite on it, the failing
  // ones included.
  int32_t rc = hkDsCall71(node->handle, varCount, 0, &transfer);
  if (rc < 0) {
    hkStatusReport(0, rc);
    return done(1);
  }
  int32_t number = 1;
  if (rowNames != nullptr) {
    HkDsVarInfo info{};
    hkVarInfo(node->handle, number, &info);
    rc = hkDsVarAdd(transfer, &info, 0, nullptr, rowLen, 0, 0);
    ++number;
  }
  // The first negative code stops both loops and is reported once, after the check below; codes
  // above zero do not stop them.
  for (int32_t e = 0; rc >= 0 && e < count; ++e) {
    ValueDesc* m = from[e].matrix;
    for (int32_t j = 0; rc >= 0 && j < m->cols; ++j, ++number) {
      HkDsVarInfo info{};
      hkVarInfo(node->handle, number, &info);
      rc = hkDsVarAdd(transfer, &info, from[e].offset + static_cast<int64_t>(j) * m->elemLen, nullptr,
                      static_cast<int32_t>(m->elemLen), 0, 0);
    }
  }
  if (rc >= 0) rc = hkDsCreateEnd(transfer);
  if (rc < 0) {
    hkStatusReport(0, rc);
    hkDsObsWrite(transfer);
    return done(1);
  }
  int64_t bytes = round8(offset) + 8;
  auto* buffer = static_cast<char*>(qormemget(static_cast<int32_t>(bytes)));
  int32_t result = 0;
  for (int32_t i = 0; i < maxRows; ++i) {
    // An interrupted loop leaves result at 0: the observations already appended stay and the
    // statement does not count as failed.
    if (qordsattn(cs)) break;
    if (rowNames != nullptr) {
      // Names are taken element by element, so a row or a column vector will do. With 2 names and
      // 3 rows, the third observation gets blanks.
      int64_t elems = static_cast<int64_t>(rowNames->rows) * rowNames->cols;
      if (i < elems) std::memcpy(buffer, static_cast<const char*>(rowNames->data) + i * rowNames->elemLen, static_cast<size_t>(rowLen));
      else std::memset(buffer, ' ', static_cast<size_t>(rowLen));
    }
    for (int32_t e = 0; e < count; ++e) {
      ValueDesc* m = from[e].matrix;
      int64_t rowBytes = static_cast<int64_t>(m->cols) * m->elemLen;
      char* field = buffer + from[e].offset;
      if (i < m->rows) std::memcpy(field, static_cast<const char*>(m->data) + i * rowBytes, static_cast<size_t>(rowBytes));
      else blankField(field, m->type == VT_NUMERIC, rowBytes);
    }
    if (appendOne(node, transfer, buffer) != 0) {
      result = 1;
      break;
    }
  }
  qormemfree(buffer, static_cast<int32_t>(bytes));
  hkDsObsWrite(transfer);
  return done(result);
}

// Appends one observation per matrix element, as many as the longest listed matrix has. Unlisted
// variables get missing values or blanks. The list, the two work arrays, the buffer and the
// transfer are all released here.
int32_t appendVar(StmtRec* s, OpenDataSet* node, int32_t varCount) {
  CoreState* cs = qorstate();
  DsVarItem* list = nullptr;
  int64_t n = qordsvarlist(node, &list, s, 0, caseFlag());
  if (n < 0) return fail(list);
  // Zero ends the statement with a warning and a return of 0, whereas change() treats a zero from
  // the same call as a failure.
  if (n == 0) {
    qormsgset(DS_MSG_WARNING);
    qordsvaritemsfree(list);
    return 0;
  }
  void* transfer = nullptr;
  int32_t rc = hkDsCall71(node->handle, varCount, 0, &transfer);
  if (rc < 0) {
    hkStatusReport(0, rc);
    return fail(list);
  }
  // Fields: the listed variables first, then every other variable.
  auto* listed = static_cast<uint8_t*>(qormemget(varCount + 1));
  auto* offsets = static_cast<int64_t*>(qormemget((varCount + 1) * 8));
  int64_t offset = 0;
  for (DsVarItem* it = list; rc >= 0 && it != nullptr; it = it->next) {
    HkDsVarInfo info{};
    hkVarInfo(node->handle, it->number, &info);
    if (it->number >= 1 && it->number <= varCount) listed[it->number] = 1;
    offsets[0] = offset;
    rc = hkDsVarAdd(transfer, &info, offset, nullptr, static_cast<int32_t>(it->matrix->elemLen), 0, 0);
    // Keeps the field's buffer offset in the list entry for the fill loop below.
    it->number2 = static_cast<int32_t>(offset);
    offset += round8(it->matrix->elemLen);
  }
  int64_t restStart = offset;
  // These fields come after the listed ones and hold the same value in each observation, so they
  // are filled once, before the append loop, and not touched again.
  for (int32_t v = 1; rc >= 0 && v <= varCount; ++v) {
    if (listed[v] != 0) continue;
    HkDsVarInfo info{};
    if (hkVarInfo(node->handle, v, &info) != 0) continue;
    int32_t len = info.type == HK_DS_NUMERIC ? 8 : info.length;
    offsets[v] = offset;
    rc = hkDsVarAdd(transfer, &info, offset, nullptr, len, 0, 0);
    offset += round8(len);
  }
  if (rc >= 0) rc = hkDsCreateEnd(transfer);
  if (rc < 0) {
    hkStatusReport(0, rc);
    hkDsObsWrite(transfer);
    qormemfree(listed, 0);
    qormemfree(offsets, 0);
    return fail(list);
  }
  auto* buffer = static_cast<char*>(hkPoolAlloc(zhostblock->pool, static_cast<uint64_t>(offset + 8), HK_POOL_STEP));
  if (buffer == nullptr) {
    hkMessage(177, 32);
    hkDsObsWrite(transfer);
    qormemfree(listed, 0);
    qormemfree(offsets, 0);
    return fail(list);
  }
  for (int32_t v = 1; v <= varCount; ++v) {
    if (listed[v] != 0) continue;
    HkDsVarInfo info{};
    if (hkVarInfo(node->handle, v, &info) != 0) continue;
    int32_t len = info.type == HK_DS_NUMERIC ? 8 : info.length;
    blankField(buffer + offsets[v], info.type == HK_DS_NUMERIC, len);
  }
  (void)restStart;
  int32_t result = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (qordsattn(cs)) break;
    for (DsVarItem* it = list; it != nullptr; it = it->next) {
      ValueDesc* m = it->matrix;
      char* field = buffer + it->number2;
      int64_t elems = static_cast<int64_t>(m->rows) * m->cols;
      // A matrix that runs out is padded: if the longest has 3 elements and this one 2, its
      // variable is missing or blank in the third observation.
      if (i < elems) std::memcpy(field, static_cast<const char*>(m->data) + i * m->elemLen, m->elemLen);
      else blankField(field, m->type == VT_NUMERIC, m->type == VT_NUMERIC ? 8 : m->elemLen);
    }
    if (appendOne(node, transfer, buffer) != 0) {
      result = 1;
      break;
    }
  }
  hkPoolFree(zhostblock->pool, buffer);
  hkDsObsWrite(transfer);
  qormemfree(listed, 0);
  qormemfree(offsets, 0);
  if (result != 0) return fail(list);
  qordsvaritemsfree(list);
  return 0;
}

// The end of REPLACE and DELETE: `count` observations matched (REPLACE) or
// deleted (DELETE).
int32_t changeEnd(StmtRec* s, OpenDataSet* node, bool ranOut, int64_t count, int32_t applied, bool whereSet,
                  DsVarItem* list) {
  if (whereSet) qordswhereclear(node, applied);
  qordsvaritemsfree(list);
  if (!ranOut) return 0;
  // Inside a nested data loop the end of data is always reported with (177,142), even if
  // observations were changed; otherwise only when none were, as a warning.
  if (qorstate()->dataDepth > 0) {
    hkMessage(177, 142, ztrimlen(node->lib, 8), node->lib, static_cast<int32_t>(node->memberLen), node->member);
  } else if (count == 0) {
    hkMessage(177, s->block != nullptr ? 39 : 36);
    qormsgset(DS_MSG_WARNING);
  }
  return 1;
}

// REPLACE and DELETE: the observations of a range (CURRENT by default) that
// pass the WHERE clause are overwritten from the matrices named after their
// variables, or deleted.
int32_t change(StmtRec* s, OpenDataSet* node) {
  CoreState* cs = qorstate();
  int32_t cf = caseFlag();
  bool replace = s->kind == STMT_REPLACE;
  ValueDesc* operand = nullptr;
  int32_t range = qordsrange(node, &operand, s, DS_RANGE_CURRENT);
  if (range == 0) return fail(nullptr);
  DsVarItem* list = nullptr;
  if (replace && qordsvarlist(node, &list, s, 0, cf) == 0) return fail(list);
  int64_t n = qordsrangecount(range, operand, node);
  if (n == 0) {
    if (cs->dataDepth > 0) {
      hkMessage(177, 142, ztrimlen(node->lib, 8), node->lib, static_cast<int32_t>(node->memberLen), node->member);
    } else {
      hkMessage(177, 36);
      qormsgset(DS_MSG_WARNING);
    }
    qordsvaritemsfree(list);
    return 1;
  }
  // For the whole-data range, qordswhereset is told to apply the clause and `where` stays null
  // below. For other ranges the loop tests each observation itself with qordswheretest.
  int32_t applied = range == DS_RANGE_ALL ? 1 : 0;
  bool whereSet = false;
  if (s->block != nullptr) {
    if (qordswhereset(node, s, 0, applied, cf) != 0) return fail(list);
    whereSet = true;
  }
  auto* where = applied == 0 ? static_cast<WhereNode*>(s->block) : nullptr;
  int64_t matched = 0, changed = 0;
  bool ranOut = false;
  for (int64_t k = 0; k < n; ++k) {
    if (qordsattn(cs)) break;
    const double* pt = range == DS_RANGE_POINT ? static_cast<const double*>(operand->data) + k : nullptr;
    int32_t got = qordsposition(range, pt, node, 0);
    if (got < 0) {
      // The clause set above must be taken off the node before leaving; on the normal way out
      // changeEnd does it.
      if (whereSet) qordswhereclear(node, applied);
      return fail(list);
    }
    if (got == 0) {
      ranOut = true;
      break;
    }
    if (where != nullptr && qordswheretest(node, where) == 0) continue;
    ++matched;
    if (replace) {
      for (DsVarItem* it = list; it != nullptr; it = it->next) {
        ValueDesc* m = it->matrix;
        int64_t most = m->rows > m->cols ? m->rows : m->cols;
        // The n-th matching observation takes the n-th element, and the last element repeats once
        // they run out: with 3 elements the fifth match takes the third, and a scalar goes to all.
        // Observations rejected by WHERE use up no element.
        int64_t e = matched < most ? matched : most;
        const char* value = static_cast<const char*>(m->data) + (e - 1) * m->elemLen;
        hkDsCall24(node->handle, it->number, value, static_cast<int32_t>(m->elemLen));
      }
      int32_t rc = hkDsIdxCall18(node->cursor);
      if (rc != 0) {
        hkStatusReport(0, rc);
        hkMessage(177, 16, static_cast<int64_t>(got), qormsgtext(rc));
        qormsgset(DS_MSG_FAILED);
        // Without a handle the node no longer counts as open for output, so later update
        // statements stop at the check in qordsupdate.
        node->handle = nullptr;
        qordsvaritemsfree(list);
        return DS_ENDRUN;
      }
    } else {
      int32_t rc = hkDsIdxCall14(node->handle);
      // A code above zero is reported but the observation still counts as deleted; only a negative
      // one ends the run.
      if (rc != 0) hkStatusReport(0, rc);
      if (rc < 0) {
        qormsgset(DS_MSG_FAILED);
        node->handle = nullptr;
        qordsvaritemsfree(list);
        return DS_ENDRUN;
      }
    }
    ++changed;
  }
  if (changed > 0) hkMessage(177, replace ? 145 : 9, changed);
  return changeEnd(s, node, ranOut, replace ? matched : changed, applied, whereSet, list);
}

int32_t append(StmtRec* s, OpenDataSet* node) {
  int32_t varCount = static_cast<int32_t>(qordsattr(node->handle, HK_DSA_VARCOUNT));
  bool hasFrom = false;
  for (SlistRec* it = s->items; it != nullptr; it = it->next) hasFrom = hasFrom || (it->num == SL_VALUE && it->type == 0);
  if (hasFrom) return appendFrom(s, node, varCount);
  if (node->fromMatrix != 0) {
    hkMessage(177, 163);
    return fail(nullptr);
  }
  return appendVar(s, node, varCount);
}

}  // namespace

// Fills the list of variables with their matrices and returns the largest element count, 0 if
// nothing usable was found or a name was refused, or -1 if a variable could not be read. Entries
// already added stay in *head on those returns, so the caller must free the list in each case.
int64_t qordsvarlist(OpenDataSet* node, DsVarItem** head, StmtRec* s, int32_t, int32_t cf) {
  ValueDesc* operand = nullptr;
  int32_t error = 0;
  SlistRec* var = qordsvarclause(s, &operand, &error);
  if (error != 0) return 0;
  int64_t most = 0;
  bool any = false;
  auto take = [&](ValueDesc* m, int32_t number, const HkDsVarInfo& info) -> bool {
    bool numericVar = info.type == HK_DS_NUMERIC;
    if ((m->type == VT_NUMERIC || m->type == VT_CHARACTER) && (m->type == VT_NUMERIC) != numericVar) {
      hkMessage(177, 38, dsvalnamelen(m), dsvalname(m));
      return false;
    }
    // A matrix without data is passed over without an error; only if none has data does the
    // statement get (177,40).
    if (m->data != nullptr) {
      qordsvaritemappend(head, number, m);
      int64_t e = static_cast<int64_t>(m->rows) * m->cols;
      if (e > most) most = e;
      any = true;
    }
    return true;
  };
  if (operand != nullptr) {
    int64_t n = static_cast<int64_t>(operand->rows) * operand->cols;
    for (int64_t k = 0; k < n; ++k) {
      char name[256];
      int32_t l = qordselemname(operand, k, name);
      if (cf == 0) hkUpcase(name, l);
      ValueDesc* m = qordssymfind(name, l);
      // A variable named in the clause must have a matrix, or the list is refused; without names,
      // variables lacking a matrix are just skipped.
      if (m == nullptr) {
        hkMessage(177, 4, l, static_cast<const char*>(name));
        return 0;
      }
      int32_t number = qordsvarnum(node, m, cf);
      if (number == 0) return 0;
      HkDsVarInfo info{};
      hkVarInfo(node->handle, number, &info);
      if (!take(m, number, info)) return 0;
    }
  } else {
    for (int32_t i = 0; i < node->varCount; ++i) {
      DsVarEntry& e = node->varTable[i];
      HkDsVarInfo info{};
      if (hkVarInfo(node->handle, e.number, &info) != 0) {
        hkMessage(177, 194, e.number);
        return -1;
      }
      if (e.desc == nullptr && qordsvarentry(&e, info, cf, false) != 0) return -1;
      ValueDesc* m = qordssymget(dsvalname(e.desc), dsvalnamelen(e.desc));
      if (m == nullptr) continue;
      if (!dshasvalue(m)) {
        // A matrix with no value yet takes type and length from its variable. This must come
        // before the two filters below, which then judge it by the variable's type.
        m->type = info.type == HK_DS_NUMERIC ? VT_NUMERIC : VT_CHARACTER;
        m->elemLen = info.type == HK_DS_NUMERIC ? 8u : static_cast<uint32_t>(info.length);
      }
      if (var != nullptr && var->type == 11 && m->type != VT_NUMERIC) continue;
      if (var != nullptr && var->type == 12 && m->type != VT_CHARACTER) continue;
      if (!take(m, e.number, info)) return 0;
    }
  }
  if (!any) {
    hkMessage(177, 40, s->kind == STMT_APPEND ? "APPEND" : "REPLACE");
    return 0;
  }
  return most;
}

int32_t qordsupdate(StmtRec* s) {
  DsModuleState* st = qordsstate();
  switch (s->kind) {
    case STMT_APPEND:
    case STMT_REPLACE:
    case STMT_DELETE:
      break;
    case STMT_INDEX:
    case STMT_PURGE:
    case STMT_SAVE: return qordsmaintain(s);
    default: return 1;
  }
  OpenDataSet* node = st->curOut;
  // The handle is tested too, because change() clears it after a failed write or delete while the
  // node itself remains.
  if (node == nullptr || node->handle == nullptr) {
    hkMessage(177, 25);
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  if (s->kind == STMT_APPEND) return append(s, node);
  return change(s, node);
}
