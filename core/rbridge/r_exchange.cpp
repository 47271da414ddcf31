// The matrix exchange builtins EXPORTMATRIXTOR and IMPORTMATRIXFROMR, and
// the import routine qorrimport, which the session start also uses to ask
// R for its code page.
//
// Each call makes one exchange file in WORK and has R run one statement:
// an export has ".VYXImportDataExchangeFile" read the file into an R
// object, an import has ".VYXExportDataExchangeFile" write the value of an
// R expression into the file. R names are checked by the valid-name rule
// before they are spliced into a statement; the expression and the path
// stand inside R string literals, escaped.
#include <algorithm>
#include <cstring>

#include "core/link/builtin_args.h"
#include "core/link/handlers.h"
#include "core/rbridge/rbridge.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "host/hkinstance.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "protocol/value.h"

namespace {

constexpr int32_t kIssued = 1000;

// A heap of the call, released when the call ends.
struct CallHeap {
  HkHeap* heap = nullptr;
  CallHeap(const CallHeap&) = delete;
  CallHeap& operator=(const CallHeap&) = delete;
  explicit CallHeap(const char* name, void* events) {
    if (hkInstHeapNew(zhostinstance, &heap, events, name) != 0) heap = nullptr;
  }
  ~CallHeap() {
    if (heap != nullptr) hkHeapRelease(heap);
  }
};

// UTF-16 text built in a heap block sized from its parts.
struct Text16 {
  char16_t* p = nullptr;
  int64_t n = 0;
  int64_t cap = 0;
  bool make(HkHeap* heap, int64_t units) {
    p = static_cast<char16_t*>(hkHeapAlloc(heap, static_cast<uint64_t>(units) * 2 + 2));
    cap = units;
    return p != nullptr;
  }
  void put(const char16_t* s, int64_t k) {
    if (n + k > cap) k = cap - n;
    std::memcpy(p + n, s, static_cast<size_t>(k) * 2);
    n += k;
  }
  void lit(const char16_t* s) {
    int64_t k = 0;
    while (s[k] != 0) ++k;
    put(s, k);
  }
};

int64_t units(const char16_t* s) {
  int64_t k = 0;
  while (s[k] != 0) ++k;
  return k;
}

// The exchange file of one call: its name, deleted and freed at the end.
struct ExchangeFile {
  HkExtension* ioe = nullptr;
  char16_t* name = nullptr;
  int64_t length = 0;
  bool remove = true;
  ExchangeFile(const ExchangeFile&) = delete;
  ExchangeFile& operator=(const ExchangeFile&) = delete;
  explicit ExchangeFile(HkExtension* e) : ioe(e) {}
  ~ExchangeFile() {
    if (name == nullptr) return;
    if (remove) hkIfaceWord<IoeDeleteFn>(ioe, IOE_DELETE)(ioe, name, length);
    hkIfaceWord<IoeFreeNameFn>(ioe, IOE_FREE_NAME)(ioe, name);
  }
};

HkIoeFile* openFile(const ExchangeFile& f, uint32_t access, uint64_t size, uint32_t mode, int32_t* status) {
  KrbxOpenSpec spec{};
  std::memcpy(spec.device, u"DISK", 8);
  spec.access = access;
  spec.one20 = 1;
  spec.size = size;
  spec.one32 = 1;
  std::memcpy(spec.memberType, u"KRBX", 8);
  spec.four108 = 4;
  spec.mode120 = mode;
  return hkIfaceWord<IoeOpenFn>(f.ioe, IOE_OPEN)(f.ioe, f.name, f.length, &spec, "KRBX File Handle", status);
}

// The first element of a character value, its trailing blanks dropped.
int64_t firstLength(const ValueDesc* v) {
  int64_t n = v->elemLen;
  const char* s = static_cast<const char*>(v->data);
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

// Decodes session bytes into UTF-16 text of the heap, trailing blanks dropped.
bool decode(HkHeap* heap, const char* bytes, int64_t length, Text16* out) {
  if (!out->make(heap, 2 * length + 2)) return false;
  int64_t produced = 0;
  if (length > 0 && hkTranscode(zhostblock->session->sessDecoder, bytes, length, reinterpret_cast<char*>(out->p),
                                out->cap * 2, &produced) != 0) {
    return false;
  }
  out->n = produced / 2;
  while (out->n > 0 && out->p[out->n - 1] == u' ') --out->n;
  return true;
}

// Decodes the R object name of a call's argument: 0, or the call's return
// code once its message is issued. The name is spliced into R code, so
// only a valid R name is taken.
int32_t decodeRName(HkHeap* heap, const ValueDesc* nameArg, Text16* name) {
  const char* rawName = static_cast<const char*>(nameArg->data);
  const int64_t rawLength = firstLength(nameArg);
  if (!decode(heap, rawName, rawLength, name)) return RC_NOMEM;
  if (name->n == 0) {
    hkMessage(178, 768);
    return kIssued;
  }
  if (!qorrnamevalid(rawName, rawLength)) {
    hkMessage(178, 875, static_cast<int32_t>(rawLength), rawName);
    return RC_MSGISSUED;
  }
  return 0;
}

// Submits one statement with the exchange protocol: 0, or 1 when it failed.
int32_t submitOne(CoreState* cs, const Text16& t) {
  HkRText line{t.p, t.n};
  return qorrsubmit(cs, &line, 1, nullptr);
}

// A variable record's file, its buffer heap and the session's encodings.
void bindFile(KrbxVarRec* v, HkHeap* fileHeap, const RSession* rs, HkIoeFile* file) {
  v->fileHeap = fileHeap;
  v->sessionEncodingId = rs->sessionEncoding;
  v->rEncodingId = rs->rEncoding;
  v->sessionDecoder = rs->sessionDecoder;
  v->rEncoder = rs->rEncoder;
  v->file = file;
}

void closeBox(CoreState* cs) {
  if (cs->rFlag == 1) qorrattrreset();
}

// Decodes the kept blocks of a file into a matrix value (mode 1).
int32_t toMatrix(CoreState* cs, ValueDesc* target, const KrbxFile& f, HkHeap* temp) {
  RSession* rs = cs->rSession;
  const bool text = f.blockCount > 0 && f.blocks[0].kind == KRBX_KIND_CHAR;
  int32_t cols = 0;
  int64_t longest = 0;
  for (int32_t b = 0; b < f.blockCount; ++b) {
    if ((f.blocks[b].kind == KRBX_KIND_CHAR) != text) continue;
    ++cols;
    if (static_cast<int64_t>(f.blocks[b].elementLength) > longest) {
      longest = static_cast<int64_t>(f.blocks[b].elementLength);
    }
  }
  const int64_t rows = f.valueCount;
  // A numeric target of the new value's size keeps its data block, which
  // every element is written into again.
  void* kept = nullptr;
  if (!text && rows > 0 && cols > 0 && static_cast<double>(rows) * cols * 8.0 <= QOR_RESULT_BYTE_LIMIT &&
      target->handle == nullptr && target->data != nullptr &&
      (target->type == VT_NUMERIC || target->type == VT_CHARACTER) &&
      static_cast<int64_t>(target->rows) * target->cols * target->elemLen == rows * cols * 8) {
    qorptrtake(&target->data, &kept);
  }
  qorvalclear(target);
  if (rows == 0 || cols == 0) return 0;
  if (!text) {
    const double cells = static_cast<double>(rows) * cols * 8.0;
    if (cells > QOR_RESULT_BYTE_LIMIT) return RC_NOMEM;
    if (kept != nullptr) qorptrtake(&kept, &target->data);
    auto* d = static_cast<double*>(target->data != nullptr ? target->data : qortmpget(&target->data, rows * cols * 8));
    if (d == nullptr) return RC_NOMEM;
    // The kept blocks, then the matrix filled tile by tile: a tile's
    // stretch of each block and its part of each row stay in the cache.
    auto* keptBlocks = static_cast<const KrbxColRec**>(
        hkHeapAlloc(temp, static_cast<uint64_t>(cols) * sizeof(KrbxColRec*), HK_HEAP_UNZEROED));
    if (keptBlocks == nullptr) return RC_NOMEM;
    for (int32_t b = 0, j = 0; b < f.blockCount; ++b) {
      if (f.blocks[b].kind != KRBX_KIND_CHAR) keptBlocks[j++] = &f.blocks[b];
    }
    constexpr int64_t kTile = 64;
    for (int64_t r0 = 0; r0 < rows; r0 += kTile) {
      const int64_t r1 = std::min(rows, r0 + kTile);
      for (int32_t c0 = 0; c0 < cols; c0 += kTile) {
        const int32_t c1 = std::min<int32_t>(cols, c0 + kTile);
        for (int64_t i = r0; i < r1; ++i) {
          double* row = d + i * cols;
          for (int32_t j = c0; j < c1; ++j) {
            const KrbxColRec& c = *keptBlocks[j];
            if (c.elementLength == 8) {
              uint64_t bits;
              std::memcpy(&bits, c.values + i * 8, 8);
              row[j] = zkrbxfromfile(bits, c.kind);
            } else {
              int32_t iv;
              std::memcpy(&iv, c.values + i * 4, 4);
              row[j] = zkrbxfromint(iv, c.kind);
            }
          }
        }
      }
    }
    target->type = VT_NUMERIC;
    target->elemLen = 8;
    target->rows = static_cast<int32_t>(rows);
    target->cols = cols;
    return 0;
  }
  // Texts: a missing one arrives as R's blank.
  if (rs->rToSession != nullptr) longest *= 4;
  if (longest < 1) longest = 1;
  const double bytes = static_cast<double>(rows) * cols * static_cast<double>(longest);
  if (bytes > QOR_RESULT_BYTE_LIMIT) return RC_NOMEM;
  auto* out = static_cast<char*>(qortmpget(&target->data, rows * cols * longest));
  if (out == nullptr) return RC_NOMEM;
  std::memset(out, static_cast<int>(rs->sessionBlank & 0xFF), static_cast<size_t>(rows * cols * longest));
  int64_t measured = 1;
  int32_t j = 0;
  for (int32_t b = 0; b < f.blockCount; ++b) {
    const KrbxColRec& c = f.blocks[b];
    if (c.kind != KRBX_KIND_CHAR) continue;
    const char* s = c.values;
    for (int64_t i = 0; i < rows; ++i) {
      int64_t n = static_cast<int64_t>(std::strlen(s));
      const char* next = s + n + 1;
      char* cell = out + (i * cols + j) * longest;
      if (zkrbxtextmissing(s, n)) {
        cell[0] = static_cast<char>(rs->rBlank & 0xFF);
        n = 1;
      } else {
        const int64_t skip = zkrbxtextskip(s, n);
        n -= skip;
        if (rs->rToSession != nullptr && n > 0) {
          int64_t produced = 0;
          if (hkTranscode(rs->rToSession, s + skip, n, cell, longest, &produced) != 0) return kIssued;
          n = produced;
        } else {
          std::memcpy(cell, s + skip, static_cast<size_t>(n));
        }
      }
      if (n > measured) measured = n;
      s = next;
    }
    ++j;
  }
  target->type = VT_CHARACTER;
  target->rows = static_cast<int32_t>(rows);
  target->cols = cols;
  target->elemLen = static_cast<uint32_t>(longest);
  // Converted texts may be shorter than the room made for them.
  if (measured < longest) {
    for (int64_t k = 1; k < rows * cols; ++k) {
      std::memmove(out + k * measured, out + k * longest, static_cast<size_t>(measured));
    }
    target->elemLen = static_cast<uint32_t>(measured);
  }
  return 0;
}

// Reads the file R wrote: 0, or a result.
int32_t readFile(CoreState* cs, ExchangeFile& f, ValueDesc* target, int32_t mode, HkHeap* temp) {
  HkExtension* ioe = f.ioe;
  int32_t status = 0;
  HkIoeInfo* info = hkIfaceWord<IoeFileInfoFn>(ioe, IOE_FILE_INFO)(ioe, temp, f.name, f.length, &status, 0);
  if (status != 0) {
    hkMessage(178, 767);
    return kIssued;
  }
  if (info == nullptr) return RC_NOMEM;
  HkIoeAttr attr{};
  int32_t ast = hkObjEntry<IoeInfoAttrFn>(info, IOE_INFO_ATTR)(info, u"FILESIZE", 16, &attr);
  hkObjRelease(info);
  if (ast != 0 || attr.value < 0) return kIssued;
  CallHeap fileHeap("KRBX file buffer", nullptr);
  if (fileHeap.heap == nullptr) return RC_NOMEM;
  auto* bytes = static_cast<char*>(
      hkHeapAlloc(fileHeap.heap, static_cast<uint64_t>(attr.value > 0 ? attr.value : 1), HK_HEAP_UNZEROED));
  if (bytes == nullptr) return RC_NOMEM;
  HkIoeFile* file = openFile(f, KRBX_READ, static_cast<uint64_t>(attr.value), 1, &status);
  if (file == nullptr) return kIssued;
  int64_t got = 0;
  int32_t rst = ioeFileRead(file, bytes, attr.value, &got);
  ioeFileClose(file);
  if (rst == static_cast<int32_t>(HKRC_NOMEM)) return RC_NOMEM;
  if (rst != 0 || got != attr.value) {
    hkMessage(179, 701, "it changed while it was read");
    return kIssued;
  }
  KrbxFile parsed{};
  const char* why = "";
  int32_t rc = zkrbxparse(temp, bytes, attr.value, &parsed, &why);
  if (rc == kIssued) hkMessage(179, 701, why);
  if (rc != 0) return rc;
  if (mode == 1) return toMatrix(cs, target, parsed, temp);
  return qorrdsimportwrite(target, parsed, temp, cs->rSession);
}

}  // namespace

int32_t qorrimport(ValueDesc* target, ValueDesc* expression, int32_t mode) {
  CoreState* cs = qorstate();
  int32_t rc = qorrensure(cs);
  if (rc != 0) return rc;
  RSession* rs = cs->rSession;
  CallHeap temp("Temp working buffer", cs->owner);
  if (temp.heap == nullptr) return RC_NOMEM;
  Text16 expr;
  if (!decode(temp.heap, static_cast<const char*>(expression->data), firstLength(expression), &expr)) {
    return RC_NOMEM;
  }
  if (expr.n == 0) {
    hkMessage(178, 768);
    return kIssued;
  }
  ExchangeFile f(rs->ioeExtension);
  rc = qorkrbxtempname(f.ioe, &f.name, &f.length, rs);
  if (rc != 0) return rc;
  const char16_t* ex = nullptr;
  const char16_t* path = nullptr;
  int64_t exUnits = 0;
  int64_t pathUnits = 0;
  if (!qorkrbxescape(temp.heap, expr.p, expr.n, &ex, &exUnits) ||
      !qorkrbxescape(temp.heap, f.name, f.length, &path, &pathUnits)) {
    return RC_NOMEM;
  }
  static const char16_t kHead[] = u".VYXExportDataExchangeFile( \"";
  static const char16_t kMid[] = u"\", \"";
  static const char16_t kTail[] = u"\" )";
  Text16 stmt;
  if (!stmt.make(temp.heap, units(kHead) + exUnits + units(kMid) + pathUnits + units(kTail))) return RC_NOMEM;
  stmt.lit(kHead);
  stmt.put(ex, exUnits);
  stmt.lit(kMid);
  stmt.put(path, pathUnits);
  stmt.lit(kTail);
  if (submitOne(cs, stmt) != 0) {
    // R has reported the error; whatever R wrote of the file stays in WORK.
    f.remove = false;
    return RC_MSGISSUED;
  }
  rc = readFile(cs, f, target, mode, temp.heap);
  closeBox(cs);
  return rc;
}

int32_t qorbiimportmatrixfromr(OpRec* op, CoreState* cs, int32_t) {
  ValueDesc* target = qorargat(op, 1);
  ValueDesc* expr = qorargat(op, 2);
  if (expr == nullptr || expr->data == nullptr) return RC_NOVALUE;
  if (expr->type != VT_CHARACTER) return RC_NOTCHAR;
  if (target == nullptr) return RC_NOVALUE;
  int32_t rc = qorrimport(target, expr, 1);
  qorrsettle(cs);
  return rc;
}

namespace {

// The names A<j> of the columns in R's encoding. The letter and the
// digits are encoded once; an encoding that does not give one byte each
// has every name encoded whole.
struct ColumnNames {
  const RSession* rs;
  char bytes[11] = {};
  bool single = false;
  explicit ColumnNames(const RSession* r) : rs(r) {
    int64_t n = 0;
    single = hkTranscode(rs->rEncoder, reinterpret_cast<const char*>(u"A0123456789"), 22, bytes, sizeof bytes, &n) == 0 &&
             n == 11;
  }
  // The name of column j into `out`; its length.
  int64_t make(int32_t j, char* out, int64_t room) const {
    char16_t name[16];
    int32_t k = 0;
    name[k++] = u'A';
    char digits[16];
    int32_t nd = 0;
    for (int32_t x = j; x > 0; x /= 10) digits[nd++] = static_cast<char>('0' + x % 10);
    while (nd > 0) name[k++] = static_cast<char16_t>(digits[--nd]);
    if (single && k <= room) {
      for (int32_t i = 0; i < k; ++i) out[i] = bytes[name[i] == u'A' ? 0 : name[i] - u'0' + 1];
      return k;
    }
    int64_t length = 0;
    if (hkTranscode(rs->rEncoder, reinterpret_cast<const char*>(name), k * 2, out, room, &length) != 0) length = 0;
    return length;
  }
};

// The head of a numeric matrix's block: its block header and the names of
// its columns, each with its NUL. 0 or a status.
int32_t writeMatrixHead(HkIoeFile* file, HkHeap* heap, const ColumnNames& names, int32_t cols) {
  constexpr int64_t kNameRoom = 24;
  auto* head = static_cast<char*>(
      hkHeapAlloc(heap, static_cast<uint64_t>(KRBX_HEADER + static_cast<int64_t>(cols) * kNameRoom), HK_HEAP_UNZEROED));
  if (head == nullptr) return static_cast<int32_t>(HKRC_NOMEM);
  zkrbxmatrixhead(KRBX_KIND_DOUBLE, static_cast<uint32_t>(cols), head);
  int64_t pos = KRBX_HEADER;
  for (int32_t j = 1; j <= cols; ++j) {
    pos += names.make(j, head + pos, kNameRoom - 1);
    head[pos++] = '\0';
  }
  const int32_t st = ioeFileWrite(file, head, pos);
  hkHeapFree(heap, head);
  if (st != 0) hkMessage(178, 769, st);
  return st;
}

int32_t exportMatrix(OpRec* op, CoreState* cs) {
  ValueDesc* m = qorargat(op, 1);
  ValueDesc* nameArg = qorargat(op, 2);
  if (m == nullptr || m->data == nullptr || nameArg == nullptr || nameArg->data == nullptr) return RC_NOVALUE;
  if (nameArg->type != VT_CHARACTER) return RC_NOTCHAR;
  if (m->type != VT_NUMERIC && m->type != VT_CHARACTER) return RC_NOVALUE;
  int32_t rc = qorrensure(cs);
  if (rc != 0) return rc;
  RSession* rs = cs->rSession;
  CallHeap temp("Temp working buffer", cs->owner);
  CallHeap fileHeap("KRBX file buffer", nullptr);
  if (temp.heap == nullptr || fileHeap.heap == nullptr) return RC_NOMEM;

  Text16 name;
  rc = decodeRName(temp.heap, nameArg, &name);
  if (rc != 0) return rc;

  ExchangeFile f(rs->ioeExtension);
  rc = qorkrbxtempname(f.ioe, &f.name, &f.length, rs);
  if (rc != 0) return rc;
  int32_t status = 0;
  HkIoeFile* file = openFile(f, KRBX_WRITE, 65 + 8 * static_cast<uint64_t>(nameArg->rows), 0, &status);
  if (file == nullptr) return kIssued;
  const bool numeric = m->type == VT_NUMERIC;
  // A numeric matrix is one block of all its columns; a character matrix
  // a block per column.
  uint32_t header[8] = {1, numeric ? 1u : static_cast<uint32_t>(m->cols), static_cast<uint32_t>(m->rows), 0, 0, 0, 0, 0};
  if (ioeFileWrite(file, header, sizeof header) != 0) {
    ioeFileClose(file);
    return kIssued;
  }
  const int64_t elem = numeric ? 8 : m->elemLen;
  // Column j (from 1) is the variable A<j>, its name in R's encoding; the
  // columns go in groups of at most kGroup records.
  constexpr int32_t kGroup = 1024;
  constexpr int64_t kNameRoom = 128;
  const int32_t room = std::clamp(m->cols, 1, kGroup);
  auto* vars =
      static_cast<KrbxVarRec*>(hkHeapAlloc(temp.heap, static_cast<uint64_t>(room) * (sizeof(KrbxVarRec) + kNameRoom)));
  if (vars == nullptr) {
    ioeFileClose(file);
    return RC_NOMEM;
  }
  auto* names = reinterpret_cast<char*>(vars + room);
  char* buffer = nullptr;
  int64_t bufferSize = 0;
  const ColumnNames columnNames(rs);
  int32_t wst = numeric ? writeMatrixHead(file, temp.heap, columnNames, m->cols) : 0;
  const int64_t dataAt = numeric ? ioeFilePosition(file) : 0;
  if (dataAt < 0) wst = static_cast<int32_t>(dataAt);
  for (int32_t first = 1; first <= m->cols && wst == 0; first += room) {
    const int32_t n = std::min(room, m->cols - first + 1);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t j = first + i;
      KrbxVarRec& v = vars[i];
      v = KrbxVarRec{};
      bindFile(&v, fileHeap.heap, rs, file);
      v.name = names + static_cast<int64_t>(i) * kNameRoom;
      v.nameLength = numeric ? 0 : columnNames.make(j, names + static_cast<int64_t>(i) * kNameRoom, kNameRoom);
      v.data = static_cast<const char*>(m->data);
      v.elementLength = elem;
      v.isNumeric = numeric ? 1 : 0;
      v.offset = (j - 1) * elem;
      v.stride = static_cast<int64_t>(m->cols) * elem;
      v.count = m->rows;
      v.kind = numeric ? KRBX_KIND_DOUBLE : KRBX_KIND_CHAR;
      v.shift = 0.0;
      v.varNumber = static_cast<uint32_t>(j);
    }
    if (numeric) {
      wst = qorkrbxwritematrix(vars, n, dataAt + static_cast<int64_t>(first - 1) * m->rows * 8);
      if (wst == KRBX_NOT_BANDED) wst = static_cast<int32_t>(HKRC_NOMEM);
    } else {
      wst = qorkrbxwriteblocks(vars, n, &buffer, &bufferSize);
    }
  }
  int32_t result = 0;
  if (wst != 0) {
    hkMessage(178, 766);
    // A refused buffer is a shortage of memory; any other failure has its
    // own message already.
    result = wst == static_cast<int32_t>(HKRC_NOMEM) ? RC_NOMEM : RC_MSGISSUED;
  }
  if (ioeFileClose(file) != 0 && result == 0) result = kIssued;
  // A cut file never reaches R: its object stays as it was.
  if (result != 0) return result;

  const char16_t* path = nullptr;
  int64_t pathUnits = 0;
  if (!qorkrbxescape(temp.heap, f.name, f.length, &path, &pathUnits)) return RC_NOMEM;
  static const char16_t kImport[] = u" <- .VYXImportDataExchangeFile( \"";
  static const char16_t kImportTail[] = u"\" )";
  Text16 stmt;
  if (!stmt.make(temp.heap, name.n + units(kImport) + pathUnits + units(kImportTail))) return RC_NOMEM;
  stmt.put(name.p, name.n);
  stmt.lit(kImport);
  stmt.put(path, pathUnits);
  stmt.lit(kImportTail);
  if (submitOne(cs, stmt) != 0) return kIssued;
  static const char16_t kMatrix[] = u" <- as.matrix( ";
  static const char16_t kMatrixTail[] = u" )";
  Text16 asMatrix;
  if (!asMatrix.make(temp.heap, 2 * name.n + units(kMatrix) + units(kMatrixTail))) return RC_NOMEM;
  asMatrix.put(name.p, name.n);
  asMatrix.lit(kMatrix);
  asMatrix.put(name.p, name.n);
  asMatrix.lit(kMatrixTail);
  if (submitOne(cs, asMatrix) != 0) return kIssued;
  closeBox(cs);
  return 0;
}

}  // namespace

int32_t exportDataSet(OpRec* op, CoreState* cs) {
  ValueDesc* ds = qorargat(op, 1);
  ValueDesc* nameArg = qorargat(op, 2);
  if (ds == nullptr || ds->data == nullptr || nameArg == nullptr || nameArg->data == nullptr) return RC_NOVALUE;
  if (ds->type != VT_CHARACTER || nameArg->type != VT_CHARACTER) return RC_NOTCHAR;
  int32_t rc = qorrensure(cs);
  if (rc != 0) return rc;
  RSession* rs = cs->rSession;
  CallHeap temp("Temp working buffer", cs->owner);
  CallHeap fileHeap("KRBX file buffer", nullptr);
  if (temp.heap == nullptr || fileHeap.heap == nullptr) return RC_NOMEM;

  Text16 name;
  rc = decodeRName(temp.heap, nameArg, &name);
  if (rc != 0) return rc;

  DsExportRead rd{};
  rc = qorrdsexportread(ds, temp.heap, rs, &rd);
  if (rc != 0) return rc;

  ExchangeFile f(rs->ioeExtension);
  rc = qorkrbxtempname(f.ioe, &f.name, &f.length, rs);
  if (rc != 0) return rc;
  int32_t status = 0;
  HkIoeFile* file = openFile(f, KRBX_WRITE, 65 + 8 * static_cast<uint64_t>(ds->rows), 0, &status);
  if (file == nullptr) return kIssued;
  uint32_t header[8] = {1, static_cast<uint32_t>(rd.kept), static_cast<uint32_t>(rd.observations), 0, 0, 0, 0, 0};
  if (ioeFileWrite(file, header, sizeof header) != 0) {
    ioeFileClose(file);
    return kIssued;
  }
  for (int32_t k = 0; k < rd.kept; ++k) bindFile(&rd.vars[k], fileHeap.heap, rs, file);
  char* buffer = nullptr;
  int64_t bufferSize = 0;
  if (qorkrbxwriteblocks(rd.vars, rd.kept, &buffer, &bufferSize) != 0) {
    hkMessage(178, 766);
    ioeFileClose(file);
    return kIssued;
  }
  if (ioeFileClose(file) != 0) return kIssued;

  const char16_t* path = nullptr;
  int64_t pathUnits = 0;
  if (!qorkrbxescape(temp.heap, f.name, f.length, &path, &pathUnits)) return RC_NOMEM;
  static const char16_t kImport[] = u" <- .VYXImportDataExchangeFile( \"";
  static const char16_t kImportTail[] = u"\" )";
  Text16 stmt;
  if (!stmt.make(temp.heap, name.n + units(kImport) + pathUnits + units(kImportTail))) return RC_NOMEM;
  stmt.put(name.p, name.n);
  stmt.lit(kImport);
  stmt.put(path, pathUnits);
  stmt.lit(kImportTail);
  if (submitOne(cs, stmt) != 0) return kIssued;
  closeBox(cs);
  return 0;
}

// A session that R left dead is dismantled once the call's files and heaps
// are gone.
int32_t qorbiexportmatrixtor(OpRec* op, CoreState* cs, int32_t) {
  int32_t rc = exportMatrix(op, cs);
  qorrsettle(cs);
  return rc;
}

int32_t qorbiexportdatasettor(OpRec* op, CoreState* cs, int32_t) {
  int32_t rc = exportDataSet(op, cs);
  qorrsettle(cs);
  return rc;
}

int32_t qorbiimportdatasetfromr(OpRec* op, CoreState* cs, int32_t) {
  ValueDesc* ds = qorargat(op, 1);
  ValueDesc* expr = qorargat(op, 2);
  if (ds == nullptr || ds->data == nullptr || expr == nullptr || expr->data == nullptr) return RC_NOVALUE;
  if (ds->type != VT_CHARACTER || expr->type != VT_CHARACTER) return RC_NOTCHAR;
  // A blank expression starts nothing in R.
  if (firstLength(expr) == 0) {
    hkMessage(178, 768);
    return kIssued;
  }
  int32_t rc = qorrimport(ds, expr, 0);
  qorrsettle(cs);
  return rc;
}
