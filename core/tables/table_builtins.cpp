// The table builtins: TABLECREATE, TABLEADDVAR, the readers and writers of
// column names, types, data, labels, formats and informats, and TABLESORT.
#include <cstring>

#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/tables/tables.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/opcodes.h"
#include "protocol/rc.h"

namespace {

// Seven pairs of names and matrix, so at most 14 arguments.
constexpr int32_t kMaxPairs = 7;
constexpr int32_t kWrongArgCount = 5;  // reported as (178,5)

// A table value without a handle does not count as a table, so code past this test can use tableOf
// without a null check.
bool isTable(const ValueDesc* v) { return v != nullptr && v->type == VT_TABLE && v->handle != nullptr; }
bool isChar(const ValueDesc* v) { return v != nullptr && v->type == VT_CHARACTER; }
bool isNum(const ValueDesc* v) { return v != nullptr && v->type == VT_NUMERIC; }
bool isMatrix(const ValueDesc* v) { return isChar(v) || isNum(v); }

HkTable* tableOf(const ValueDesc* v) { return qortblhandle(v); }

int32_t notTable() {
  hkMessage(178, 842);
  return RC_MSGISSUED;
}

const char* chars(const ValueDesc* v) { return static_cast<const char*>(v->data); }
const double* nums(const ValueDesc* v) { return static_cast<const double*>(v->data); }

// A block of work memory, given back when it goes out of scope.
struct Work {
  void* cell = nullptr;
  Work() = default;
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  ~Work() { qortmpfree(&cell); }
  // An empty request still gets 8 bytes, so that null means only that memory ran out and never
  // that a list was empty.
  void* get(int64_t bytes) { return qortmpget(&cell, bytes > 0 ? bytes : 8); }
};

// The columns a variable list names (or all columns), as 1-based doubles.
// `check` 0: numbers as they stand and names found without a check;
// 1: names checked, numbers as they stand; 2: names and numbers checked.
struct ColumnList {
  Work work;
  // Points either into work or straight at an argument's data, so it must not be used after the
  // list or that argument is gone.
  const double* numbers = nullptr;
  int64_t count = 0;
};

int32_t allColumns(HkTable* t, ColumnList* out) {
  const int64_t n = hkTblOp<TblCountFn>(t, TBL_COLUMN_COUNT)(t);
  auto* d = static_cast<double*>(out->work.get(n * 8));
  if (d == nullptr) return RC_NOMEM;
  for (int64_t i = 0; i < n; ++i) d[i] = static_cast<double>(i + 1);
  out->numbers = d;
  out->count = n;
  return 0;
}

// Names: checked (with the common type asked for when type is set), then
// found. The result is a table status or a handler result.
int32_t namedColumns(HkTable* t, const ValueDesc* list, bool check, char* type, ColumnList* out) {
  // The check comes before any memory is taken. With type set, the caller also gets back the type
  // the columns share.
  const int64_t n = qorelemcount(list);
  const auto len = static_cast<int32_t>(list->elemLen);
  if (check) {
    int32_t rc = qortblcheckcols(t, chars(list), len, n, type);
    if (rc != 0) return rc;
  }
  auto* d = static_cast<double*>(out->work.get(n * 8));
  if (d == nullptr) return RC_NOMEM;
  int32_t rc = qortblfindcols(t, chars(list), len, n, d);
  // The list is filled in even when the search failed, so callers must look at the result before
  // they use it.
  out->numbers = d;
  out->count = n;
  return rc;
}

// Borrows the argument's data without a copy and without any range check; that is left to the
// caller.
void numberedColumns(const ValueDesc* list, ColumnList* out) {
  out->numbers = nums(list);
  out->count = qorelemcount(list);
}

// An optional variable list, names (checked when check is set) or numbers;
// without one every column. The result is a handler result.
int32_t optionalColumns(HkTable* t, const ValueDesc* x, bool check, ColumnList* out) {
  // Every result leaving here is already a handler result, so callers return it as it is. Numbers
  // are not checked, even when check is set.
  if (x == nullptr) return allColumns(t, out);
  if (isChar(x)) return qortblstatus(namedColumns(t, x, check, nullptr, out));
  if (!isNum(x)) return RC_BADVALUE;
  numberedColumns(x, out);
  return 0;
}

// The three-argument setters and the readers share the reading of a
// variable list into numbers: character names checked without a type.
int32_t listOf(HkTable* t, const ValueDesc* list, ColumnList* out, bool checkNumbers) {
  if (isChar(list)) return namedColumns(t, list, true, nullptr, out);
  numberedColumns(list, out);
  return checkNumbers ? qortblcheckidx(t, out->numbers, out->count, nullptr) : 0;
}

// 0-based columns of a checked list, in work memory.
uint64_t* zeroBased(const ColumnList& l, Work* w) {
  auto* c = static_cast<uint64_t*>(w->get(l.count * 8));
  if (c == nullptr) return nullptr;
  // Column 3.0 becomes 3 and then 2. The list must have been checked before, because 0 would wrap
  // round to a huge unsigned column.
  for (int64_t i = 0; i < l.count; ++i) c[i] = static_cast<uint64_t>(static_cast<int64_t>(l.numbers[i])) - 1;
  return c;
}

// Null names are passed on as a null pointer with length 0. The matrix must be numeric or
// character, since whatever is not numeric is read as character data.
int32_t addMatrix(HkTable* t, const ValueDesc* names, const ValueDesc* m) {
  const char* nd = names != nullptr ? chars(names) : nullptr;
  const int32_t nl = names != nullptr ? static_cast<int32_t>(names->elemLen) : 0;
  if (isNum(m)) return qortblnumcols(t, nd, nl, nums(m), m->rows, m->cols);
  return qortblcharcols(t, nd, nl, chars(m), static_cast<int32_t>(m->elemLen), m->rows, m->cols);
}

void releaseTable(HkTable* t) { hkTblOp<TblRefFn>(t, TBL_RELEASE)(t); }

}  // namespace

int32_t qorbitablecreate(OpRec* op, CoreState*, int32_t) {
  const int32_t n = op->narg;
  // One argument is a matrix without names; otherwise arguments come in pairs. So 3 is refused as
  // odd and 16 as too many, while 0 passes and gives a table to which no columns are added.
  if (n > 1 && n % 2 != 0) return kWrongArgCount;
  if (n == 1) {
    if (!isMatrix(qorargat(op, 1))) return RC_BADVALUE;
  } else if (n > 2 * kMaxPairs) {
    return kWrongArgCount;
  }
  // -1 means no matrix seen yet. The first one sets the row count that the others must match. All
  // pairs are checked before the table exists, so an argument error leaves nothing to release.
  int32_t rows = -1;
  for (int32_t k = 1; n > 1 && k < n; k += 2) {
    const ValueDesc* names = qorargat(op, k);
    const ValueDesc* m = qorargat(op, k + 1);
    // A null names argument is allowed and skips the count check below; any other must be
    // character.
    if (names != nullptr && !isChar(names)) return RC_NOTCHAR;
    if (!isMatrix(m)) return RC_BADVALUE;
    if (names != nullptr && qorelemcount(names) != m->cols) {
      hkMessage(178, 844);
      return RC_MSGISSUED;
    }
    if (rows < 0) rows = m->rows;
    if (m->rows != rows) return RC_BADSHAPE;
  }
  HkTable* t = nullptr;
  if (int32_t rc = qortblnew(&t); rc != 0) return qortblstatus(rc);
  // With four arguments k takes 1 and 3, giving the pairs (1,2) and (3,4). With one argument the
  // loop runs once, for the matrix without names.
  for (int32_t k = 1; k <= n; k += 2) {
    const ValueDesc* names = n == 1 ? nullptr : qorargat(op, k);
    const ValueDesc* m = n == 1 ? qorargat(op, 1) : qorargat(op, k + 1);
    int32_t rc = addMatrix(t, names, m);
    if (rc != 0) {
      // The table belongs to this function until it is set as the result, so a failed column must
      // release it, along with the columns already added.
      releaseTable(t);
      return qortblstatus(rc);
    }
  }
  qorrestbl(1, t);
  return RC_OK;
}

// Adds to the table of the first argument itself and sets no result: three arguments bring names
// and a matrix, two bring another table whose columns are added.
int32_t qorbitableaddvar(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* tv = qorargat(op, 1);
  if (!isTable(tv)) return notTable();
  HkTable* t = tableOf(tv);
  if (op->narg == 3) {
    const ValueDesc* names = qorargat(op, 2);
    const ValueDesc* m = qorargat(op, 3);
    if (!isChar(names)) return RC_BADVALUE;
    if (!isMatrix(m)) return RC_BADVALUE;
    // Each matrix column needs its own name; only the number of names counts, not the shape they
    // are given in.
    if (qorelemcount(names) != m->cols) {
      hkMessage(178, 844);
      return RC_MSGISSUED;
    }
    return qortblstatus(addMatrix(t, names, m));
  }
  if (op->narg == 2) {
    const ValueDesc* other = qorargat(op, 2);
    if (!isTable(other)) return notTable();
    return qortblstatus(qortbladdcols(t, tableOf(other)));
  }
  return kWrongArgCount;
}

// Serves two opcodes: the positions are found straight into the 1 by n result, and for
// OP_TABLEISEXISTINGVAR they are then turned into 0 and 1 in place.
int32_t qorbitablegetvarindex(OpRec* op, CoreState*, int32_t code) {
  const ValueDesc* tv = qorargat(op, 1);
  if (!isTable(tv)) return notTable();
  const ValueDesc* names = qorargat(op, 2);
  if (!isChar(names)) return RC_BADVALUE;
  const int64_t n = qorelemcount(names);
  double* out = qorresnum(1, 1, static_cast<int32_t>(n));
  if (out == nullptr) return RC_NOMEM;
  int32_t rc = qortblfindcols(tableOf(tv), chars(names), static_cast<int32_t>(names->elemLen), n, out);
  if (rc == 0 && code == OP_TABLEISEXISTINGVAR) {
    for (int64_t i = 0; i < n; ++i) {
      uint64_t bits;
      std::memcpy(&bits, &out[i], 8);
      // An exponent with all bits set marks a missing value, here a name without a column.
      // Position 3.0 has exponent 0x400 and becomes 1.0; a missing one becomes 0.0.
      out[i] = (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull ? 0.0 : 1.0;
    }
  }
  return qortblstatus(rc);
}

int32_t qorbitableisexistingvar(OpRec* op, CoreState* cs, int32_t code) {
  // The opcode is passed on unchanged, since it is what selects the 0 and 1 form of the answer.
  return qorbitablegetvarindex(op, cs, code);
}

int32_t qorbitablegetvarname(OpRec* op, CoreState*, int32_t) {
  const ValueDesc* tv = qorargat(op, 1);
  if (!isTable(tv)) return notTable();
  HkTable* t = tableOf(tv);
  ColumnList list;
  const ValueDesc* x = op->narg >= 2 ? qorargat(op, 2) : nullptr;
  if (x != nullptr) {
    if (!isNum(x)) return RC_BADVALUE;
    const int64_t ncol = hkTblOp<TblCountFn>(t, TBL_COLUMN_COUNT)(t);
    numberedColumns(x, &list);
    for (int64_t i = 0; i < list.count; ++i) {
      uint64_t bits;
      std::memcpy(&bits, &list.numbers[i], 8);
      // This test must come before the range test: a missing value is a NaN, for which both
      // comparisons below are false, so it would pass as a valid column.
      if ((bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull) return RC_MISSING;
      // With three columns, 1 and 3 pass while 0 and 4 end the call with the message.
      if (list.numbers[i] < 1 || list.numbers[i] > static_cast<double>(ncol)) {
        hkMessage(178, 848);
        return RC_MSGISSUED;
      }
    }
  } else if (int32_t rc = allColumns(t, &list); rc != 0) {
    return rc;
  }
  // The width of the result is known only after the names are read, so they go first into work
  // memory with room for the longest and are then copied to a result of len bytes each.
  Work block;
  char* names = static_cast<char*>(block.get(list.count * QOR_TBL_NAME_BYTES));
  if (names == nullptr) return RC_NOMEM;
  int32_t len = 0;
  int32_t rc = qortblcolnames(t, list.numbers, list.count, names, &len);
  if (rc == 0) {
    char* out = qorreschar(1, 1, static_cast<int32_t>(list.count), len);
    if (out == nullptr) return RC_NOMEM;
    // One copy is enough because the names lie packed, len bytes apart, and not at the full width
    // that was reserved.
    std::memcpy(out, names, static_cast<size_t>(list.count * len));
  }
  return qortblstatus(rc);
}

// Serves two opcodes from the same type letters: OP_TABLEGETVARTYPE returns the letters
// themselves, the other a numeric row.
int32_t qortablevartype(OpRec* op, CoreState*, int32_t code) {
  const ValueDesc* tv = qorargat(op, 1);
  if (!isTable(tv)) return notTable();
  HkTable* t = tableOf(tv);
  ColumnList list;
  // Names are not checked first, so a column that cannot be found is no error at this point and is
  // left to the type lookup.
  if (int32_t rc = optionalColumns(t, op->narg >= 2 ? qorargat(op, 2) : nullptr, false, &list); rc != 0) return rc;
  Work block;
  char* letters = static_cast<char*>(block.get(list.count));
  if (letters == nullptr) return RC_NOMEM;
  qortblcoltypes(t, list.numbers, list.count, letters);
  const auto n = static_cast<int32_t>(list.count);
  if (code == OP_TABLEGETVARTYPE) {
    char* out = qorreschar(1, 1, n, 1);
    if (out == nullptr) return RC_NOMEM;
    std::memcpy(out, letters, static_cast<size_t>(n));
    return RC_OK;
  }
  double* out = qorresnum(1, 1, n);
  if (out == nullptr) return RC_NOMEM;
  const double missing = __builtin_bit_cast(double, 0xFFFFD10000000000ull);
  // Letters N, C and anything else give 1, 0 and missing, so a column of neither type does not
  // stop the call.
  for (int32_t i = 0; i < n; ++i) out[i] = letters[i] == 'N' ? 1.0 : letters[i] == 'C' ? 0.0 : missing;
  return RC_OK;
}

int32_t qorbitablegetvardata(OpRec* op, CoreState* cs, int32_t) {
  const ValueDesc* tv = qorargat(op, 1);
  if (!isTable(tv)) return notTable();
  HkTable* t = tableOf(tv);
  const ValueDesc* x = qorargat(op, 2);
  ColumnList list;
  // Stays 'u' until a check reports the type the columns share. One matrix holds one type, so this
  // decides which of the two reads below is used.
  char type = 'u';
  if (isChar(x)) {
    int32_t rc = namedColumns(t, x, true, &type, &list);
    if (rc != 0) return qortblstatus(rc);
  } else if (isNum(x)) {
    numberedColumns(x, &list);
    int32_t rc = qortblcheckidx(t, list.numbers, list.count, &type);
    if (rc != 0) return rc;
  } else {
    return RC_BADVALUE;
  }
  // The table operations below take 0-based columns, while the list holds 1-based ones that either
  // branch above has checked.
  Work cols;
  uint64_t* c = zeroBased(list, &cols);
  if (c == nullptr) return RC_NOMEM;
  int64_t rows = 0;
  const auto n = static_cast<int32_t>(list.count);
  // An empty list has no type of its own and is read as numeric.
  if (type == 'n' || (type == 'u' && list.count == 0)) {
    double* data = nullptr;
    int32_t rc = hkTblOp<TblNumColumnsFn>(t, TBL_NUM_COLUMNS)(t, c, list.count, cs->workHeap, &data, &rows);
    if (rc != 0) return qortblstatus(rc);
    if (int32_t r = qorresnumbuf(1, static_cast<int32_t>(rows), n, data); r != 0) {
      // The values were allocated on the work heap by the table operation. Once accepted as the
      // result they are no longer freed here; when refused they must be, or they would leak.
      hkHeapFree(cs->workHeap, data);
      return r == 1 ? RC_NOMEM : r;
    }
    return RC_OK;
  }
  char* data = nullptr;
  int64_t len = 0;
  int32_t rc = hkTblOp<TblCharColumnsFn>(t, TBL_CHAR_COLUMNS)(t, c, list.count, cs->workHeap, &data, &len, &rows);
  if (rc != 0) return qortblstatus(rc);
  if (int32_t r = qorrescharbuf(1, static_cast<int32_t>(rows), n, static_cast<int32_t>(len), data); r != 0) {
    hkHeapFree(cs->workHeap, data);
    // The result call uses 1 for lack of memory, which is translated here; other codes pass
    // through.
    return r == 1 ? RC_NOMEM : r;
  }
  return RC_OK;
}

int32_t qortablevarattrget(OpRec* op, CoreState*, int32_t code) {
  const ValueDesc* tv = qorargat(op, 1);
  if (!isTable(tv)) return notTable();
  HkTable* t = tableOf(tv);
  ColumnList list;
  // Names are checked here, unlike in the type readers, so an unknown name ends the call before
  // any width is asked for.
  if (int32_t rc = optionalColumns(t, op->narg >= 2 ? qorargat(op, 2) : nullptr, true, &list); rc != 0) return rc;
  int32_t width = 0;
  // Two passes over the columns: the first finds the width that fits the texts, the second writes
  // them at that width. Both must use the same list and the same format or informat selector, or
  // the texts would not match the memory reserved for them.
  int32_t rc = code == OP_TABLEGETVARLABEL
                   ? qortbllabelwidth(t, list.numbers, list.count, &width)
                   : qortblfmtwidth(t, code == OP_TABLEGETVARFORMAT ? 1 : 0, list.numbers, list.count, &width);
  // Whatever the reason, a failed width pass is reported as a bad value.
  if (rc != 0) return RC_BADVALUE;
  Work block;
  char* texts = static_cast<char*>(block.get(list.count * width));
  if (texts == nullptr) return RC_NOMEM;
  if (code == OP_TABLEGETVARLABEL) {
    qortbllabels(t, list.numbers, list.count, width, texts);
  } else {
    qortblfmttexts(t, code == OP_TABLEGETVARFORMAT ? 1 : 0, list.numbers, list.count, width, texts);
  }
  char* out = qorreschar(1, 1, static_cast<int32_t>(list.count), width);
  if (out == nullptr) return RC_NOMEM;
  std::memcpy(out, texts, static_cast<size_t>(list.count * width));
  return RC_OK;
}

// Changes the table of the first argument in place and sets no result; the opcode chooses which
// attribute is written.
int32_t qortablevarattrset(OpRec* op, CoreState*, int32_t code) {
  const ValueDesc* tv = qorargat(op, 1);
  if (!isTable(tv)) return notTable();
  HkTable* t = tableOf(tv);
  const ValueDesc* x = qorargat(op, 2);
  const ValueDesc* values = qorargat(op, 3);
  if (!isMatrix(x)) return RC_BADVALUE;
  if (!isChar(values)) return RC_BADVALUE;
  // There must be one value per column. Only the element counts are compared, so a row of names
  // may go with a column of labels.
  if (qorelemcount(x) != qorelemcount(values)) return RC_BADSHAPE;
  ColumnList list;
  if (int32_t rc = listOf(t, x, &list, true); rc != 0) return qortblstatus(rc);
  const auto len = static_cast<int32_t>(values->elemLen);
  int32_t rc;
  switch (code) {
    case OP_TABLESETVARLABEL: rc = qortblsetlabels(t, list.numbers, list.count, len, chars(values)); break;
    case OP_TABLERENAMEVAR: rc = qortblrename(t, list.numbers, list.count, len, chars(values)); break;
    case OP_TABLESETVARFORMAT: rc = qortblsetfmts(t, 1, list.numbers, list.count, len, chars(values)); break;
    // Any opcode not named above sets informats: selector 0, where formats use 1.
    default: rc = qortblsetfmts(t, 0, list.numbers, list.count, len, chars(values)); break;
  }
  return qortblstatus(rc);
}

namespace {

// The sort keys of a BY or DESCEND argument as 0-based columns.
int32_t sortColumns(HkTable* t, const ValueDesc* x, ColumnList* list, Work* keys, uint64_t** out) {
  if (isChar(x)) {
    int32_t rc = namedColumns(t, x, true, nullptr, list);
    if (rc != 0) return qortblstatus(rc);
  } else if (isNum(x)) {
    // The numbers are copied, so the list rests on its own memory and not on the argument's data.
    auto* copy = static_cast<double*>(list->work.get(qorelemcount(x) * 8));
    if (copy == nullptr) return RC_NOMEM;
    std::memcpy(copy, x->data, static_cast<size_t>(qorelemcount(x) * 8));
    list->numbers = copy;
    list->count = qorelemcount(x);
    int32_t rc = qortblcheckidx(t, copy, list->count, nullptr);
    if (rc != 0) return qortblstatus(rc);
  } else {
    return -1;
  }
  *out = zeroBased(*list, keys);
  return *out == nullptr ? RC_NOMEM : 0;
}

// An empty or undefined argument counts as left out, so passing one for BY sorts by the first
// column.
bool given(const ValueDesc* x) { return x != nullptr && x->rows > 0 && x->cols > 0 && x->type != VT_UNDEFINED; }

}  // namespace

int32_t qorbitablesort(OpRec* op, CoreState* cs, int32_t) {
  if (op->narg < 1 || op->narg > 3) return kWrongArgCount;
  if (qortbliface() == nullptr) return RC_NOMEM;
  const ValueDesc* tv = qorargat(op, 1);
  if (tv == nullptr) return RC_BADVALUE;
  if (!isTable(tv)) return notTable();
  HkTable* t = tableOf(tv);
  const ValueDesc* by = op->narg >= 2 ? qorargat(op, 2) : nullptr;
  const ValueDesc* descend = op->narg >= 3 ? qorargat(op, 3) : nullptr;
  ColumnList byList;
  Work byKeys;
  uint64_t* keys = nullptr;
  // Without BY there is one key, column 0, and keys points at this local instead of work memory.
  int64_t nkeys = 1;
  uint64_t firstColumn = 0;
  // Tested before given(), which looks only at shape and would take a table or list with no rows
  // as left out.
  if (by != nullptr && (by->type == VT_TABLE || by->type == VT_LIST)) return RC_BADKEYS;
  if (given(by)) {
    int32_t rc = sortColumns(t, by, &byList, &byKeys, &keys);
    if (rc == -1) return RC_BADKEYS;
    if (rc != 0) return rc;
    nkeys = byList.count;
  } else {
    keys = &firstColumn;
  }
  // One byte per key: 1 ascending, 0 descending. From here on errors are kept in result instead of
  // returned, so that the single exit below frees the flags.
  auto* flags = static_cast<uint8_t*>(hkHeapAlloc(cs->workHeap, static_cast<uint64_t>(nkeys), 0));
  if (flags == nullptr) return RC_NOMEM;
  std::memset(flags, 1, static_cast<size_t>(nkeys));
  int32_t result = 0;
  if (descend != nullptr && (descend->type == VT_TABLE || descend->type == VT_LIST)) {
    result = RC_BADDESCEND;
  } else if (given(descend)) {
    ColumnList dList;
    Work dKeys;
    uint64_t* dk = nullptr;
    int32_t rc = sortColumns(t, descend, &dList, &dKeys, &dk);
    if (rc == -1) {
      result = RC_BADDESCEND;
    } else if (rc != 0) {
      result = rc;
    } else {
      for (int64_t i = 0; i < dList.count && result == 0; ++i) {
        int64_t k = 0;
        while (k < nkeys && keys[k] != dk[i]) ++k;
        // A DESCEND column must also be a sort key. With BY {3 1} the keys are 2 and 0; DESCEND 1
        // becomes column 0, matches at k = 1 and makes the flags 1, 0. DESCEND 2 matches nothing
        // and is refused.
        if (k == nkeys) {
          result = RC_BADDESCEND;
        } else {
          flags[k] = 0;
        }
      }
    }
  }
  if (result == 0) {
    // The request only points at keys and flags, so both must stay allocated until the call
    // returns. The argument's own table is sorted.
    HkTableSortRequest r{sizeof(HkTableSortRequest), static_cast<uint64_t>(nkeys), keys, flags};
    result = qortblstatus(hkTblOp<TblSortFn>(t, TBL_SORT)(t, &r));
  }
  hkHeapFree(cs->workHeap, flags);
  return result;
}

int32_t qortblconcat(OpRec* op) {
  // All arguments are checked before the new table is made, so a wrong one leaves nothing to
  // release.
  for (int32_t k = 1; k <= op->narg; ++k) {
    const ValueDesc* v = qorargat(op, k);
    if (!isTable(v)) {
      hkMessage(178, 847);
      return RC_MSGISSUED;
    }
  }
  HkTable* t = nullptr;
  if (int32_t rc = qortblnew(&t); rc != 0) return qortblstatus(rc);
  for (int32_t k = 1; k <= op->narg; ++k) {
    // Columns are gathered in a new table, argument by argument from left to right, and the
    // arguments stay separate tables.
    int32_t rc = qortbladdcols(t, tableOf(qorargat(op, k)));
    if (rc != 0) {
      // A partly filled table is never returned; it is released before the status is reported.
      releaseTable(t);
      return qortblstatus(rc);
    }
  }
  qorrestbl(1, t);
  return RC_OK;
}
