// Observations and matrices: positioning a node's cursor, the variable list
// of READ and LIST, and the data path of READ: records gathered in one
// block sized for the whole range (the heap request shrinking by quarters
// when refused), the records that do not fit in a work file, and the result
// matrices built once at their final size.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dataset/dsinternal.h"
#include "host/hkfile.h"
#include "host/hkinstance.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "support/text/zstring.h"

namespace {

int64_t gRecordLimit = 0;

constexpr int64_t kPiece = INT32_MAX;
// Observations READ takes from the engine in one call: BREAK is looked at
// between calls.
constexpr int64_t kReadChunk = int64_t{1} << 16;

int32_t spillWrite(void* file, const char* p, int64_t n) {
  while (n > 0) {
    int64_t k = n < kPiece ? n : kPiece;
    int32_t rc = hkWorkFileWrite(file, const_cast<char*>(p), k);
    if (rc != 0) return rc;
    p += k;
    n -= k;
  }
  return 0;
}

int32_t spillRead(void* file, char* p, int64_t n) {
  while (n > 0) {
    int64_t k = n < kPiece ? n : kPiece;
    int32_t rc = hkWorkFileRead(file, p, k);
    if (rc != 0) return rc;
    p += k;
    n -= k;
  }
  return 0;
}

int32_t spillOpenFile(uint32_t flags) {
  CoreState* cs = qorstate();
  HkWorkFileRequest r{};
  std::memcpy(r.library, "WORK    ", 8);
  qordsfield("SPILL", 5, r.member, 32);
  std::memcpy(r.memberType, "UTILITY ", 8);
  r.flags = flags;
  int32_t rc = hkWorkFileOpen(&cs->spillHandle, &r);
  if (rc < 0) {
    hkStatusReport(0, rc);
    hkMessage(177, 20);
    cs->spillHandle = nullptr;
    return 1;
  }
  return 0;
}

// Writes the records already in memory to a new spill file: 0, or 1 after
// a reported failure.
int32_t qordsspillopen(int64_t records, const char* block, int64_t recLen) {
  if (spillOpenFile(HK_WORK_WRITE) != 0) return 1;
  CoreState* cs = qorstate();
  for (int64_t r = 0; r < records; ++r) {
    int32_t rc = spillWrite(cs->spillHandle, block + r * recLen, recLen);
    if (rc != 0) {
      hkStatusReport(0, rc);
      return 1;
    }
  }
  return 0;
}

struct Layout {
  int64_t* offsets = nullptr;  // one per list item
  int32_t* widths = nullptr;
  uint8_t* numeric = nullptr;  // one per list item: a numeric variable
  int32_t items = 0;
  int64_t rowOffset = 0;       // the row name's field (INTO with ROWNAME=)
  int64_t recLen = 0;
};

// Copies one record into the result matrices at row r (from 0).
void storeRecord(const DsReadRequest* rq, const Layout& lay, const char* rec, int64_t r) {
  if (rq->into == nullptr) {
    int32_t i = 0;
    for (DsVarItem* it = rq->list; it != nullptr; it = it->next, ++i) {
      ValueDesc* m = it->matrix;
      std::memcpy(static_cast<char*>(m->data) + r * m->elemLen, rec + lay.offsets[i], m->elemLen);
    }
    return;
  }
  int64_t start = 0;
  if (rq->rowName != nullptr) {
    ValueDesc* rn = rq->rowName;
    std::memcpy(static_cast<char*>(rn->data) + r * rn->elemLen, rec, rn->elemLen);
    start = (rn->elemLen + 7) / 8 * 8;
  }
  int64_t rowBytes = static_cast<int64_t>(rq->into->cols) * rq->into->elemLen;
  std::memcpy(static_cast<char*>(rq->into->data) + r * rowBytes, rec + start, static_cast<size_t>(rowBytes));
}

// True when a record of the layout is exactly one row of the INTO matrix,
// so that the record memory can be the matrix's data.
bool recordsAreRows(const DsReadRequest* rq, const Layout& lay) {
  return rq->into != nullptr && rq->rowName == nullptr &&
         lay.recLen == static_cast<int64_t>(rq->into->cols) * rq->into->elemLen;
}

// 0, 1 failure, 2 out of memory. `rows`, when not null, holds record memory
// whose records are the INTO matrix's rows, every one of them filled: the
// matrix takes it as its data.
int32_t qordsrecmat(const DsReadRequest* rq, int64_t count, const char* block, int64_t capacity, const Layout& lay,
                    char* recBuf, bool spilled, void** rows) {
  CoreState* cs = qorstate();
  // The matrices of the variables made before `end` hold part of the
  // records only: a failure leaves them empty.
  auto failed = [rq](int32_t rc, const DsVarItem* end) {
    for (DsVarItem* it = rq->into == nullptr ? rq->list : nullptr; it != end; it = it->next) qorvalclear(it->matrix);
    return rc;
  };
  if (rq->into == nullptr) {
    // Each matrix takes its variable's type and length, whatever it held.
    int32_t i = 0;
    for (DsVarItem* it = rq->list; it != nullptr; it = it->next, ++i) {
      ValueDesc* m = it->matrix;
      bool numeric = lay.numeric[i] != 0;
      auto elemLen = static_cast<uint32_t>(lay.widths[i]);
      qorvalclear(m);
      if (qortmpget(&m->data, count * elemLen) == nullptr) return failed(2, it);
      m->type = numeric ? VT_NUMERIC : VT_CHARACTER;
      m->elemLen = elemLen;
      m->rows = static_cast<int32_t>(count);
      m->cols = 1;
    }
  } else if (rows != nullptr) {
    qorptrtake(rows, &rq->into->data);
    rq->into->rows = static_cast<int32_t>(count);
  } else {
    ValueDesc* into = rq->into;
    int64_t bytes = count * into->cols * static_cast<int64_t>(into->elemLen);
    if (qortmpget(&into->data, bytes) == nullptr) return 2;
    into->rows = static_cast<int32_t>(count);
    if (rq->rowName != nullptr) {
      if (qortmpget(&rq->rowName->data, count * rq->rowName->elemLen) == nullptr) {
        qortmpfree(&into->data);
        return 2;
      }
      rq->rowName->rows = static_cast<int32_t>(count);
    }
  }
  int64_t inMemory = spilled ? capacity : count;
  if (rows != nullptr) {
    // The records are the matrix's rows already.
  } else if (recordsAreRows(rq, lay)) {
    if (inMemory > 0) std::memcpy(rq->into->data, block, static_cast<size_t>(inMemory * lay.recLen));
  } else {
    for (int64_t r = 0; r < inMemory; ++r) storeRecord(rq, lay, block + r * lay.recLen, r);
  }
  if (spilled) {
    // Closing writes what the work file still buffers: on a full disk that
    // fails, and the records are not there to read back.
    int32_t closed = hkWorkFileClose(cs->spillHandle, 0);
    cs->spillHandle = nullptr;
    if (closed != 0) hkStatusReport(0, closed);
    if (closed < 0) return failed(1, nullptr);
    if (spillOpenFile(HK_WORK_READ) != 0) return failed(1, nullptr);
    for (int64_t r = 0; r < count; ++r) {
      int32_t rc = spillRead(cs->spillHandle, recBuf, lay.recLen);
      if (rc != 0) {
        hkStatusReport(0, rc);
        return failed(1, nullptr);
      }
      storeRecord(rq, lay, recBuf, r);
    }
  }
  if (cs->optPrint != 0) {
    if (rq->into != nullptr) {
      qorprintlist(rq->into);
    } else {
      for (DsVarItem* it = rq->list; it != nullptr; it = it->next) qorprintlist(it->matrix);
    }
  }
  return 0;
}

// A read-next that failed with rc: true at the end of the data (the node
// restarted or rewound), false after the failure was reported.
bool endOfData(OpenDataSet* node, int32_t rc) {
  if (dseof(rc)) {
    if (node->sequential == 'S') qordsrewind(node);
    else hkDsDrop(node->handle);
    node->positionLost = 1;
    return true;
  }
  hkStatusReport(0, rc);
  qormsgset(DS_MSG_FAILED);
  return false;
}

// Empties the matrices a failed read had started to fill.
void undoMatrices(const DsReadRequest* rq) {
  if (rq->into != nullptr) {
    qorvalclear(rq->into);
    if (rq->rowName != nullptr && rq->rowName->rows != 0) qorvalclear(rq->rowName);
  }
}

}  // namespace

void qordsrecordlimit(int64_t bytes) { gRecordLimit = bytes; }

// ---- positioning ---------------------------------------------------------------------

int32_t qordsreadnext(OpenDataSet* node) {
  DsObsCursor* c = node->cursor;
  int32_t rc = hkDsReadNext(c);
  if (rc != 0 && (c->flags & HK_CURSOR_COUNT) != 0) rc = hkVarFormat(c, rc, 1);
  return rc;
}

int32_t qordsposition(int32_t range, const double* point, OpenDataSet* node, int32_t) {
  DsObsCursor* c = node->cursor;
  int64_t asked = 0;
  int32_t rc = 0;
  if (range == DS_RANGE_CURRENT && node->positionLost == 0) {
    return static_cast<int32_t>(c->current);
  }
  if (range == DS_RANGE_POINT && point != nullptr) {
    double x = std::trunc(*point);
    asked = x >= 9.2e18 ? INT64_MAX : x <= 0 ? 0 : static_cast<int64_t>(x);
    c->directAccess = node->obsAttr;
    c->current = asked;
    c->request = HK_CURSOR_BY_NUMBER;
    rc = hkDsCall12(c);
  } else {
    rc = qordsreadnext(node);
  }
  if (rc == 0) {
    node->positionLost = 0;
    return static_cast<int32_t>(range == DS_RANGE_POINT ? asked : c->current);
  }
  if (dseof(rc)) {
    hkDsDrop(node->handle);
    node->positionLost = 1;
    return 0;
  }
  hkMessage(177, 15, asked, qormsgtext(rc));
  qormsgset(DS_MSG_FAILED);
  return -1;
}

int32_t qordsrewind(OpenDataSet* node) {
  node->cursor->request = HK_CURSOR_RESTART;
  hkDsFree(node->cursor);
  return 0;
}

// ---- variable lists ----------------------------------------------------------------------

DsVarItem* qordsvaritemappend(DsVarItem** head, int32_t number, ValueDesc* matrix) {
  auto* it = static_cast<DsVarItem*>(qormemget(sizeof(DsVarItem)));
  it->number = static_cast<int16_t>(number);
  it->number2 = number;
  it->matrix = matrix;
  DsVarItem** p = head;
  while (*p != nullptr) p = &(*p)->next;
  *p = it;
  return it;
}

void qordsvaritemsfree(DsVarItem* list) {
  while (list != nullptr) {
    DsVarItem* next = list->next;
    qormemfree(list, sizeof(DsVarItem));
    list = next;
  }
}

DsVarItem* qordsreadlist(OpenDataSet* node, StmtRec* s, ValueDesc* into, int32_t caseFlag, int64_t* size) {
  ValueDesc* operand = nullptr;
  int32_t error = 0;
  SlistRec* var = qordsvarclause(s, &operand, &error);
  *size = 0;
  if (error != 0) return nullptr;
  DsVarItem* list = nullptr;
  if (operand == nullptr) {
    int32_t which = var != nullptr ? var->type : 13;
    uint8_t intoType = which == 12 ? VT_CHARACTER : VT_NUMERIC;
    for (int pass = 0; pass < 2; ++pass) {
      bool sawChar = false;
      int32_t longest = 0, items = 0;
      for (int32_t i = 0; i < node->varCount; ++i) {
        DsVarEntry& e = node->varTable[i];
        HkDsVarInfo info{};
        if (hkVarInfo(node->handle, e.number, &info) != 0) continue;
        bool isChar = info.type == HK_DS_CHARACTER;
        if ((which == 11 && isChar) || (which == 12 && !isChar)) continue;
        sawChar = sawChar || isChar;
        if (e.desc == nullptr && qordsvarentry(&e, info, caseFlag, false) != 0) continue;
        ValueDesc* m = qordssymget(dsvalname(e.desc), dsvalnamelen(e.desc));
        if (m == nullptr) continue;
        if (into == nullptr) {
          if (!dshasvalue(m)) {
            m->type = isChar ? VT_CHARACTER : VT_NUMERIC;
            m->elemLen = isChar ? static_cast<uint32_t>(info.length) : 8u;
          }
          qordsvaritemappend(&list, e.number, m);
          *size += isChar ? info.length : 8;
          continue;
        }
        if (isChar != (intoType == VT_CHARACTER)) continue;
        if (m != into && !dshasvalue(m)) {
          m->type = isChar ? VT_CHARACTER : VT_NUMERIC;
          m->elemLen = isChar ? static_cast<uint32_t>(info.length) : 8u;
        }
        qordsvaritemappend(&list, e.number, m);
        ++items;
        if (info.length > longest) longest = info.length;
      }
      if (into == nullptr) return list;
      if (items > 0) {
        into->type = intoType;
        *size = intoType == VT_NUMERIC ? 8 * items : static_cast<int64_t>(longest) * items;
        return list;
      }
      if (intoType == VT_NUMERIC && which == 13 && sawChar && pass == 0) {
        intoType = VT_CHARACTER;
        continue;
      }
      hkMessage(177, intoType == VT_CHARACTER ? 23 : 18);
      return nullptr;
    }
    return nullptr;
  }
  int64_t n = static_cast<int64_t>(operand->rows) * operand->cols;
  uint8_t intoType = 0;
  for (int64_t k = 0; k < n; ++k) {
    char name[256];
    int32_t l = qordselemname(operand, k, name);
    if (caseFlag == 0) hkUpcase(name, l);
    ValueDesc* m = qordssymget(name, l);
    int32_t number = m != nullptr ? qordsvarnum(node, m, caseFlag) : 0;
    if (number == 0) {
      if (m == nullptr) {
        hkMessage(177, 10, l, static_cast<const char*>(name));
        qormsgset(DS_MSG_FAILED);
      }
      qordsvaritemsfree(list);
      return nullptr;
    }
    HkDsVarInfo info{};
    hkVarInfo(node->handle, number, &info);
    bool isChar = info.type == HK_DS_CHARACTER;
    if (into != nullptr) {
      uint8_t t = isChar ? VT_CHARACTER : VT_NUMERIC;
      if (intoType == 0) intoType = t;
      if (t != intoType) {
        hkMessage(177, 135, l, static_cast<const char*>(name), dsvalnamelen(into), dsvalname(into));
        continue;
      }
    } else if (!dshasvalue(m)) {
      m->type = isChar ? VT_CHARACTER : VT_NUMERIC;
      m->elemLen = isChar ? static_cast<uint32_t>(info.length) : 8u;
    }
    qordsvaritemappend(&list, number, m);
    *size += isChar ? info.length : 8;
  }
  if (into != nullptr && intoType != 0) into->type = intoType;
  return list;
}

// ---- the data path of READ -------------------------------------------------------------------

int32_t qordsreaddata(DsReadRequest* rq, bool* ranOut, int64_t* kept) {
  CoreState* cs = qorstate();
  OpenDataSet* node = rq->node;
  *ranOut = false;
  *kept = 0;
  Layout lay;
  for (DsVarItem* it = rq->list; it != nullptr; it = it->next) ++lay.items;
  lay.offsets = static_cast<int64_t*>(qormemget((lay.items + 1) * 8));
  lay.widths = static_cast<int32_t*>(qormemget((lay.items + 1) * 4));
  lay.numeric = static_cast<uint8_t*>(qormemget(lay.items + 1));
  void* descr = nullptr;
  int64_t k = 0;  // observations of the range positioned
  int32_t result = 1;
  HkHeap* heap = nullptr;
  char* block = nullptr;
  void* rows = nullptr;  // record memory that can become the INTO matrix's data
  void* recBuf = nullptr;
  int64_t capacity = 0;
  bool spilled = false;
  int64_t count = 0;
  int32_t rc = hkDsVarDescr(node->handle, lay.items + (rq->rowName != nullptr ? 1 : 0), &descr);
  int64_t off = 0;
  if (rc == 0 && rq->rowName != nullptr) {
    rc = hkDsVarRead(descr, rq->rowVar, 0, nullptr, rq->rowLength, 8, 0, 0);
    off = (rq->rowLength + 7) / 8 * 8;
  }
  {
    int32_t i = 0;
    for (DsVarItem* it = rq->list; rc >= 0 && it != nullptr; it = it->next, ++i) {
      HkDsVarInfo info{};
      hkVarInfo(node->handle, it->number2, &info);
      int32_t w = info.type == HK_DS_NUMERIC ? 8 : rq->into != nullptr ? rq->intoLength : info.length;
      lay.offsets[i] = off;
      lay.widths[i] = w;
      lay.numeric[i] = info.type == HK_DS_NUMERIC ? 1 : 0;
      rc = hkDsVarRead(descr, it->number2, off, nullptr, w, 8, 0, 0);
      off += w;
    }
  }
  if (rc >= 0) rc = hkDsVarDone(descr);
  lay.recLen = (off + 7) / 8 * 8;
  if (lay.recLen < 8) lay.recLen = 8;
  if (rc < 0) {
    hkStatusReport(0, rc);
    goto done;
  }
  if (qortmpget(&recBuf, lay.recLen) == nullptr) {
    hkMessage(177, 32);
    result = 2;
    goto done;
  }
  std::memset(recBuf, 0, static_cast<size_t>(lay.recLen));
  {
    // The record memory: one block for the whole range, or what the host
    // gives. When its records are the rows of the INTO matrix, the block is
    // work memory at the matrix's final size, which the matrix takes once
    // every record of the range is in it. Records are read straight into
    // their place; the bytes between fields stay zero as in recBuf.
    int64_t size = rq->count > INT64_MAX / lay.recLen ? INT64_MAX / 2 : rq->count * lay.recLen;
    if (gRecordLimit > 0 && size > gRecordLimit) size = gRecordLimit / lay.recLen * lay.recLen;
    SpareBlock* spare = rq->spare;
    const bool asRows = gRecordLimit == 0 && rq->count != INT64_MAX && rq->count <= INT32_MAX && recordsAreRows(rq, lay);
    if (asRows && spare != nullptr && spare->p != nullptr && spare->bytes == size) {
      // The old value's block, every byte of it written again.
      qorptrtake(&spare->p, &rows);
    }
    if (spare != nullptr && spare->p != nullptr) qortmpfree(&spare->p);
    if (asRows && (rows != nullptr || qortmpget(&rows, size) != nullptr)) {
      block = static_cast<char*>(rows);
      capacity = rq->count;
    }
    while (block == nullptr && size > 0) {
      HkHeapRequest hr{0x20000, 0, size};
      if (hkInstHeapSized(zhostblock->instance, &heap, &hr, cs->owner, "QORTempIO") == 0 && heap != nullptr) break;
      heap = nullptr;
      size = size / 4 * 3;
    }
    if (block == nullptr && heap == nullptr && gRecordLimit == 0) {
      hkMessage(177, 32);
      result = 2;
      goto done;
    }
    if (heap != nullptr) {
      block = static_cast<char*>(hkHeapAlloc(heap, static_cast<uint64_t>(size), 0));
      capacity = block != nullptr ? size / lay.recLen : 0;
      if (capacity > INT32_MAX) capacity = INT32_MAX;
    }
    cs->readBuffer = block;
  }
  {
    // Many observations at a time while they go straight into the record
    // memory in order, with no WHERE clause to test here.
    const bool many = rq->where == nullptr && rq->range != DS_RANGE_POINT && rq->range != DS_RANGE_CURRENT;
    while (many && k < rq->count && count < capacity && count < INT32_MAX) {
      int64_t want = std::min({rq->count - k, capacity - count, INT32_MAX - count, kReadChunk});
      // An observation weighs as in the loop below: a full chunk asks the host.
      if (cs->breakPending != 0 || zattnstop(16 * want)) break;
      int64_t got = 0;
      int32_t status = 0;
      rc = hkDsReadMany(node->cursor, descr, block + count * lay.recLen, lay.recLen, want, &got, &status);
      k += got;
      count += got;
      if (got > 0) node->positionLost = 0;
      if (rc < 0) {
        hkStatusReport(0, rc);
        goto done;
      }
      if (status != 0) {
        if ((node->cursor->flags & HK_CURSOR_COUNT) != 0) status = hkVarFormat(node->cursor, status, 1);
        if (!endOfData(node, status)) goto done;
        *ranOut = true;
        break;
      }
    }
  }
  for (; k < rq->count && !*ranOut; ++k) {
    if (qordsattn(cs)) break;
    int32_t got = 0;
    if (rq->range == DS_RANGE_POINT || rq->range == DS_RANGE_CURRENT) {
      const double* pt = rq->range == DS_RANGE_POINT ? static_cast<const double*>(rq->operand->data) + k : nullptr;
      got = qordsposition(rq->range, pt, node, 0);
      if (got < 0) goto done;
      if (got == 0) {
        if (node->sequential == 'S') qordsrewind(node);
        *ranOut = true;
        break;
      }
    } else {
      rc = qordsreadnext(node);
      if (rc != 0) {
        if (!endOfData(node, rc)) goto done;
        *ranOut = true;
        break;
      }
      node->positionLost = 0;
    }
    if (rq->where != nullptr && qordswheretest(node, rq->where) == 0) continue;
    if (count == INT32_MAX) {
      hkMessage(178, 18, static_cast<int64_t>(INT32_MAX));
      goto done;
    }
    ++count;
    rc = hkDsObsReadAt(descr, count <= capacity ? block + (count - 1) * lay.recLen : recBuf);
    if (rc < 0) {
      hkStatusReport(0, rc);
      goto done;
    }
    if (count <= capacity) continue;
    if (!spilled) {
      if (qordsspillopen(count - 1, block, lay.recLen) != 0) goto done;
      spilled = true;
    }
    rc = spillWrite(cs->spillHandle, static_cast<const char*>(recBuf), lay.recLen);
    if (rc != 0) {
      // A record that could not be kept fails the READ: no matrix gets
      // rows out of place.
      hkStatusReport(0, rc);
      goto done;
    }
  }
  *kept = count;
  result = 0;
  if (count > 0) {
    result = qordsrecmat(rq, count, block, capacity, lay, static_cast<char*>(recBuf), spilled,
                         rows != nullptr && count == capacity ? &rows : nullptr);
    if (result != 0) undoMatrices(rq);
    if (result == 2) hkMessage(177, 32);
  }
done:
  if (cs->spillHandle != nullptr) {
    hkWorkFileClose(cs->spillHandle, 1);
    cs->spillHandle = nullptr;
  }
  if (recBuf != nullptr) qortmpfree(&recBuf);
  if (rows != nullptr) qortmpfree(&rows);
  if (descr != nullptr) hkDsRecFree(descr);
  if (heap != nullptr) hkHeapRelease(heap);
  cs->readBuffer = nullptr;
  qormemfree(lay.offsets, 0);
  qormemfree(lay.widths, 0);
  qormemfree(lay.numeric, 0);
  return result;
}
