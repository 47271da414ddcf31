// Compiled modules in catalog entries ("QMOD    "): a stream of typed
// records, one group per statement, read back into a ModuleRec and linked.
// The source is never parsed again.
//
// Images keep the in-memory layouts; a pointer word in an image only says
// that the records it stands for follow. The reader passes every record its
// room, checks every count and length before it uses it, zeroes every
// pointer and run-time word that it does not rebuild, and builds the
// statement list apart: the module gets it only when the whole stream read.
#include <cstring>

#include "core/link/link.h"
#include "core/link/listing.h"
#include "core/step/accessors.h"
#include "core/step/memory.h"
#include "core/step/release.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "core/storage/storage.h"
#include "host/hkcall.h"
#include "host/hkdataset.h"
#include "host/hkfile.h"
#include "host/hostblock.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "protocol/servicevector.h"
#include "protocol/stmtblocks.h"
#include "protocol/value.h"
#include "support/zattn.h"
#include "support/zmodlist.h"

namespace {

constexpr uint16_t kS = 'S', kN = 'N', kL = 'L', kM = 'M', kO = 'O', kI = 'I', kF = 'F', kX = 'X',
                   kD = 'D', kB = 'B', kW = 'W', kA = 'A';
// The S, L, I, F and W images, and the X image of a value, are copied straight out of the
// structures and back into them. These lengths and the offsets given to putWord must therefore
// follow any change of those layouts. The D and B images are filled field by field instead.
constexpr uint32_t kStmtBytes = 104;
constexpr uint32_t kLitBytes = 24;
constexpr uint32_t kItemBytes = 40;
constexpr uint32_t kFormatBytes = 128;
constexpr uint32_t kDoBytes = 128;
constexpr uint32_t kSubmitBytes = 120;
constexpr uint32_t kWhereBytes = 80;
constexpr uint32_t kValueBytes = 88;
// Limits for one operator record. Both sides test them before bytes go into or come out of a
// buffer of kOpMax bytes.
constexpr uint32_t kOpMax = 16128;
constexpr int32_t kSlotMax = 1003;
constexpr uint32_t kOldOpHeader = 64;
// The reader's flag buffer has this size, so the writer refuses a START with more parameters.
constexpr uint32_t kFlagsMax = 4096;
// With the length byte in front, the longest N record is 40 bytes.
constexpr int32_t kNameMax = 39;
constexpr int32_t kWherePending = 33;
constexpr int16_t kOptionItem = 10;
// The largest int32_t, so a size that passes this limit also fits the uint32_t length of a record.
constexpr int64_t kSizeLimit = 2147483647;

// Reader codes; they combine as bits.
constexpr int32_t kBadType = 1;
constexpr int32_t kBadLength = 2;
constexpr int32_t kReadFailed = 3;
constexpr int32_t kNoMemory = 4;

// A non-zero word that stands for a pointer in an image.
constexpr uint64_t kPresent = 1;

// Names are counted strings: byte 0 holds the length and the text starts at byte 1, with no
// terminator to rely on. A null name counts as length 0.
int32_t nameLen(const char* n) { return n != nullptr ? static_cast<uint8_t>(n[0]) : 0; }
bool isLiteral(const char* n) { return n != nullptr && nameLen(n) > 0 && n[1] == '*'; }
bool isPlaceholder(const char* n) { return n != nullptr && nameLen(n) > 0 && n[1] == '$'; }

template <typename T>
void putWord(uint8_t* image, size_t at, T value) {
  // memcpy lets a word of any type sit at any offset of a byte image, without alignment or
  // aliasing trouble.
  std::memcpy(image + at, &value, sizeof value);
}
template <typename T>
T getWord(const uint8_t* image, size_t at) {
  T value;
  std::memcpy(&value, image + at, sizeof value);
  return value;
}
// The image gets 1 instead of the address, so nothing in the stream depends on where the records
// lay in memory.
uint64_t announce(const void* p) { return p != nullptr ? kPresent : 0; }

// Source positions count lines from the module's first statement.
int32_t rebase(int32_t v, uint32_t* base) {
  // A negative position has been rebased before, as in a module that was loaded and is stored
  // again, and must not be shifted twice.
  if (v < 0) return v;
  int32_t line = v >> 8, column = v & 255;
  if (*base == 0) *base = static_cast<uint32_t>(line - 1);
  int32_t d = line - static_cast<int32_t>(*base);
  if (d < 0) d = 0;
  return -((d << 8) | column);
}

// ---- writing ---------------------------------------------------------------

struct Writer {
  // Opened and closed by qormodwrite; the Writer only appends records to it.
  void* entry;
  uint32_t base = 0;
  int32_t status = 0;  // the first failed write

  bool put(uint16_t type, const void* data, uint32_t length) {
    // After the first failure nothing more is written, so status keeps the cause and the callers
    // only have to pass false up.
    if (status != 0) return false;
    if (zattnstop(1 + length / 16)) {
      status = HK_ERR_INTERRUPTED;
      return false;
    }
    // The same descriptor serves reads, where the buffer is filled, so its pointer is not const;
    // for a write the data is only handed over.
    CatalogRecordDesc rec{const_cast<void*>(data), length, type};
    int32_t rc = hkCatRecordWrite(entry, &rec);
    // Only a negative result counts as a failure; a positive one lets the stream go on.
    if (rc < 0) status = rc;
    return status == 0;
  }
  // The length byte travels with the text, so an empty name is a record of 1 byte, which
  // Reader::name accepts.
  bool name(const char* n) { return put(kN, n, static_cast<uint32_t>(nameLen(n)) + 1); }
  bool literal(const ValueDesc* v);
  bool ops(OpRec* first);
  bool where(const WhereNode* root);
};

bool Writer::literal(const ValueDesc* v) {
  if (v == nullptr) return false;
  uint8_t header[kLitBytes] = {};
  // The 24 bytes from offset 24 of the descriptor hold the name pointer and the type, element
  // length and dimensions. The links before them and the data pointer after them stay out of the
  // stream.
  std::memcpy(header, reinterpret_cast<const uint8_t*>(v) + 24, kLitBytes);
  putWord<uint64_t>(header, 0, kPresent);
  if (!put(kL, header, kLitBytes) || !name(v->name)) return false;
  int64_t size = static_cast<int64_t>(v->elemLen) * v->rows * v->cols;
  // The M record is left out for a value without data. Reader::literal works out the same size
  // from the header and so knows whether to expect one.
  if (size > 0 && v->rows > 0 && v->cols > 0) return put(kM, v->data, static_cast<uint32_t>(size));
  return status == 0;
}

bool Writer::ops(OpRec* first) {
  for (OpRec* op = first; op != nullptr; op = op->next) {
    // The bit is set in the live record and so reaches the image. Reader::ops uses it to tell this
    // layout from the older one with a 64-byte header.
    op->optype |= OPT_STORED;
    uint32_t bytes = static_cast<uint32_t>(qoroprecbytes(op->capacity));
    // This test has to come before the copy below, because image has room for kOpMax bytes only.
    if (op->capacity < 0 || op->capacity > kSlotMax || bytes > kOpMax) {
      hkMessage(179, 172, qoropname(op), op->capacity, kSlotMax);
      status = HK_ERR_BAD_ARGUMENT;
      return false;
    }
    uint8_t image[kOpMax];
    std::memcpy(image, op, bytes);
    putWord<uint64_t>(image, 0, announce(op->next));
    // Slots past the results and arguments may hold leftovers. They stay in the image, since the
    // record length is derived from the capacity, but their name and value words are cleared.
    int32_t used = op->nres + op->narg;
    if (used > op->capacity) used = op->capacity;
    for (int32_t k = 0; k < op->capacity; ++k) {
      const OperandSlot& s = op->slots[k];
      size_t at = sizeof(OpRec) + sizeof(OperandSlot) * static_cast<size_t>(k);
      putWord<uint64_t>(image, at, k < used ? announce(s.name) : 0);
      // In a placeholder slot the value word holds a number and not an address, so it is kept. In
      // other slots it would be a stale pointer after loading.
      if (k >= used || !isPlaceholder(s.name)) putWord<uint64_t>(image, at + 8, 0);
    }
    std::memcpy(image + offsetof(OpRec, name), qoropname(op), 32);
    // Only the image gets the rebased position; the operator in memory keeps its own.
    putWord<int32_t>(image, offsetof(OpRec, srcPos), rebase(op->srcPos, &base));
    if (!put(kO, image, bytes)) return false;
    for (int32_t k = 0; k < used; ++k) {
      const OperandSlot& s = op->slots[k];
      if (s.name == nullptr) continue;
      if (!name(s.name)) return false;
      // Slots come results first, then arguments, and only a literal argument brings its value
      // along. Reader::ops makes the same test on k, so the two must agree or the stream gets out
      // of step.
      if (k >= op->nres && isLiteral(s.name) && !literal(s.value)) return false;
    }
  }
  return status == 0;
}

bool Writer::where(const WhereNode* root) {
  // The tree goes out node first, then the left side, then the right. Right sides wait on this
  // stack: for a root with left child A and right child B the records are root, A, B. Since the
  // last one pushed is the first one taken, the order is the one Reader::where rebuilds.
  const WhereNode* pending[64];
  int32_t top = 0;
  for (const WhereNode* n = root; n != nullptr;) {
    uint8_t image[kWhereBytes];
    std::memcpy(image, n, kWhereBytes);
    putWord<uint64_t>(image, 0, announce(n->left));
    putWord<uint64_t>(image, 8, announce(n->right));
    // The back link and, below, the two run-time words are cleared, as they mean nothing outside
    // this run.
    putWord<uint64_t>(image, 16, 0);
    putWord<uint64_t>(image, 24, announce(n->name));
    putWord<uint64_t>(image, 40, announce(n->item));
    std::memset(image + 64, 0, 16);
    if (!put(kW, image, kWhereBytes)) return false;
    if (n->name != nullptr && !name(n->name)) return false;
    if (n->item != nullptr) {
      const SlistRec* it = n->item;
      uint8_t item[kItemBytes];
      std::memcpy(item, it, kItemBytes);
      putWord<uint64_t>(item, 0, 0);
      putWord<uint64_t>(item, 16, announce(it->name));
      putWord<uint64_t>(item, 24, 0);
      putWord<uint64_t>(item, 32, 0);
      if (!put(kI, item, kItemBytes)) return false;
      if (it->name != nullptr && !name(it->name)) return false;
      const ValueDesc* v = it->value;
      // An item without a value still sends an X record, all zero, because the reader expects one
      // after every item of a WHERE node.
      uint8_t value[kValueBytes] = {};
      if (v != nullptr) std::memcpy(value, v, kValueBytes);
      int64_t size = v != nullptr ? static_cast<int64_t>(v->elemLen) * v->rows * v->cols : 0;
      // The data word of the X image announces an A record. With a size of 0 the A record is still
      // written, and the reader asks for it by the announcement and not by the size.
      bool data = v != nullptr && v->data != nullptr && size >= 0 && size <= kSizeLimit;
      putWord<uint64_t>(value, 0, 0);
      putWord<uint64_t>(value, 8, 0);
      putWord<uint64_t>(value, 24, v != nullptr ? announce(v->name) : 0);
      putWord<uint64_t>(value, 56, data ? kPresent : 0);
      putWord<uint64_t>(value, 64, 0);
      putWord<uint64_t>(value, 72, 0);
      if (!put(kX, value, kValueBytes)) return false;
      if (v != nullptr && v->name != nullptr && !name(v->name)) return false;
      if (data && !put(kA, v->data, static_cast<uint32_t>(size))) return false;
    }
    if (n->right != nullptr) {
      if (top == static_cast<int32_t>(sizeof pending / sizeof pending[0])) {
        status = HK_ERR_BAD_ARGUMENT;
        return false;
      }
      pending[top++] = n->right;
    }
    if (n->left != nullptr) {
      n = n->left;
    } else {
      n = top > 0 ? pending[--top] : nullptr;
    }
  }
  return status == 0;
}

// The parameter flags of a START: one byte for each parameter (items not
// marked GLOBAL), as the linker counts them.
int32_t paramFlagCount(const StmtRec* s) {
  int32_t n = 0;
  for (const SlistRec* it = s->items; it != nullptr; it = it->next) {
    if (it->type != 1) ++n;
  }
  return n;
}

bool writeStatement(Writer& w, StmtRec* s) {
  uint8_t image[kStmtBytes];
  // The image is a copy, so the pointer words can be replaced without touching the statement,
  // which stays usable after the module is stored.
  std::memcpy(image, s, kStmtBytes);
  putWord<uint64_t>(image, 0, announce(s->next));
  // The base is kept in the Writer, so statements and their operators count lines from the same
  // start.
  putWord<int32_t>(image, 20, rebase(s->srcPos, &w.base));
  putWord<uint64_t>(image, 24, announce(s->ops));
  putWord<uint64_t>(image, 32, announce(s->arg));
  putWord<uint64_t>(image, 40, 0);
  putWord<uint64_t>(image, 48, announce(s->items));
  putWord<uint64_t>(image, 56, announce(s->block));
  putWord<uint64_t>(image, 64, 0);
  if (!w.put(kS, image, kStmtBytes)) return false;
  if (s->arg != nullptr) {
    if (!w.name(s->arg)) return false;
    // The argument's literal value must follow its name at once, before the operators;
    // Reader::statement reads it there.
    if (isLiteral(s->arg) && !w.literal(s->argValue)) return false;
  }
  if (s->ops != nullptr && !w.ops(s->ops)) return false;
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    // Items numbered SL_FORMAT and above are larger records of 128 bytes. The number decides how
    // much is copied, so this test must come before any copy.
    if (it->num >= SL_FORMAT) {
      uint8_t f[kFormatBytes];
      std::memcpy(f, it, kFormatBytes);
      putWord<uint64_t>(f, 0, announce(it->next));
      if (!w.put(kF, f, kFormatBytes)) return false;
      continue;
    }
    // The option text of a data set item travels as an 'M' after its name.
    const bool option = it->num == kOptionItem && it->text != nullptr && it->type > 0;
    uint8_t item[kItemBytes];
    std::memcpy(item, it, kItemBytes);
    putWord<uint64_t>(item, 0, announce(it->next));
    putWord<uint64_t>(item, 16, announce(it->name));
    // The word at 24 holds a value or a text pointer in memory. In the image it is set only to
    // announce option text; a literal value is recognised by the item number and the '*' in its
    // name.
    putWord<uint64_t>(item, 24, option ? kPresent : 0);
    putWord<uint64_t>(item, 32, 0);
    if (!w.put(kI, item, kItemBytes)) return false;
    if (it->name != nullptr && !w.name(it->name)) return false;
    if (option && !w.put(kM, it->text, static_cast<uint32_t>(it->type - 1))) return false;
    if ((it->num == SL_VALUE || it->num == SL_EVALUATED) && isLiteral(it->name) && !w.literal(it->value)) {
      return false;
    }
  }
  // Only a statement whose block word was announced has block records. What they look like depends
  // on the statement kind, and a kind not tested below is taken to have a WHERE tree, so a new
  // kind of block needs a branch here and in Reader::statement.
  if (s->block == nullptr) return true;
  if (s->kind == STMT_START) {
    int32_t n = paramFlagCount(s);
    // The count comes from the items, not from the block, so the block must hold at least that
    // many bytes.
    if (n > static_cast<int32_t>(kFlagsMax)) {
      w.status = 4;
      return false;
    }
    return w.put(kX, s->block, static_cast<uint32_t>(n));
  }
  if (s->kind == STMT_DO) {
    const auto* d = static_cast<const DoBlock*>(s->block);
    uint8_t image2[kDoBytes] = {};
    image2[8] = d->data;
    putWord<uint64_t>(image2, 16, announce(d->whileOps));
    putWord<uint64_t>(image2, 24, announce(d->untilOps));
    // The order of this list fixes both the image offsets, 48 for the first and 48 + 16 * 4 = 112
    // for the last, and the order of the names. The reader has the same list and needs the same
    // order.
    const OperandSlot* pairs[] = {&d->spare, &d->toVal, &d->byVal, &d->whileVal, &d->untilVal};
    for (int k = 0; k < 5; ++k) putWord<uint64_t>(image2, 48 + 16 * static_cast<size_t>(k), announce(pairs[k]->name));
    if (!w.put(kD, image2, kDoBytes)) return false;
    for (const OperandSlot* p : pairs) {
      if (p->name != nullptr && !w.name(p->name)) return false;
    }
    if (d->whileOps != nullptr && !w.ops(d->whileOps)) return false;
    if (d->untilOps != nullptr && !w.ops(d->untilOps)) return false;
    // Only the first three pairs bring literal values. They come after all names and both operator
    // lists, not next to their own names.
    for (int k = 0; k < 3; ++k) {
      if (isLiteral(pairs[k]->name) && !w.literal(pairs[k]->value)) return false;
    }
    return true;
  }
  if (s->kind == STMT_SUBMIT) {
    const auto* b = static_cast<const SubmitBlock*>(s->block);
    // Only these four fields are stored. The reader derives the rest of the block, such as the
    // text that is run, from them and from the statement.
    uint8_t image2[kSubmitBytes] = {};
    putWord<int32_t>(image2, 0, b->kind);
    putWord<int64_t>(image2, 16, b->textLen);
    putWord<int32_t>(image2, 28, b->subst);
    putWord<int32_t>(image2, 32, b->all);
    if (!w.put(kB, image2, kSubmitBytes)) return false;
    if (b->textLen > 0 && !w.put(kM, b->text, static_cast<uint32_t>(b->textLen))) return false;
    return true;
  }
  return w.where(static_cast<const WhereNode*>(s->block));
}

// ---- reading ---------------------------------------------------------------

struct Reader {
  // Opened and closed by qormodload; each call of get moves it on by one record.
  void* entry;
  CoreState* cs;
  int32_t hostStatus = 0;  // the status of a failed read

  // Reads the next record into buf (room bytes): 0, or a reader code.
  // *length receives its length.
  int32_t get(uint16_t type, void* buf, uint32_t room, uint32_t* length, uint16_t* gotType = nullptr) {
    CatalogRecordDesc rec{buf, room, 0};
    int32_t rc = zattnstop(1 + room / 16) ? HK_ERR_INTERRUPTED : hkCatRecordRead(entry, &rec);
    // A record that does not fit its room is a length error of the stream, not a failure of the
    // host, so hostStatus stays unset.
    if (hkCatStatusIs(rc, HKRC_CAT_TOO_LONG)) return kBadLength;
    // The end of the entry inside a statement is a failed read too.
    if (rc < 0 || hkIsEof(rc)) {
      // The first status is kept, since reportFailure turns it into the message text.
      if (hostStatus == 0) hostStatus = rc;
      return kReadFailed;
    }
    if (gotType != nullptr) *gotType = rec.type;
    *length = rec.length;
    // A caller that passes gotType accepts more than one type and must check it itself, as the
    // item loop in statement does.
    if (gotType == nullptr && rec.type != type) return kBadType;
    return 0;
  }
  // A record of exactly `bytes`.
  int32_t exact(uint16_t type, void* buf, uint32_t bytes) {
    uint32_t n = 0;
    int32_t rc = get(type, buf, bytes, &n);
    if (rc != 0) return rc;
    // get only refuses records that are too long; a short one would leave part of the buffer
    // unset, so it is refused here.
    return n == bytes ? 0 : kBadLength;
  }
  int32_t name(char** out);
  int32_t literal(char** name, ValueDesc** value);
  int32_t ops(OpRec** cell);
  int32_t where(WhereNode** root);
  int32_t statement(StmtRec** out, bool* last);
};

int32_t Reader::name(char** out) {
  char buf[1 + kNameMax + 1];
  uint32_t n = 0;
  // The room is 40 bytes, the length byte and 39 characters.
  int32_t rc = get(kN, buf, sizeof buf - 1, &n);
  if (rc != 0) return rc;
  // The length byte must agree with the record: a name of 8 characters is a record of 9 bytes that
  // starts with 8. Otherwise later code, which trusts that byte, would read past the block.
  if (n < 1 || n > 1 + kNameMax || static_cast<uint8_t>(buf[0]) != n - 1) return kBadLength;
  char* p = static_cast<char*>(qormemget(static_cast<int32_t>(n)));
  std::memcpy(p, buf, n);
  *out = p;
  return 0;
}

// A value descriptor's type, element length, dimensions and size as a
// stored value may have them.
bool valueShape(const ValueDesc* v, int64_t* size) {
  // The caller multiplies these numbers into an allocation size, so they are checked before any
  // memory is taken for the data.
  if (v->rows < 0 || v->cols < 0) return false;
  if (v->type == VT_NUMERIC) {
    if (v->elemLen != 8) return false;
  } else if (v->type == VT_UNDEFINED) {
    if (static_cast<int64_t>(v->rows) * v->cols != 0) return false;
  } else if (v->type != VT_CHARACTER) {
    return false;
  }
  int64_t s = static_cast<int64_t>(v->rows) * v->cols;
  // Dividing the limit avoids an overflow in the product. For 3 rows and 2 columns s is 6, so an
  // element length above 2147483647 / 6 = 357913941 is refused; with 8 bytes each, the size is 48.
  if (s != 0 && static_cast<int64_t>(v->elemLen) > kSizeLimit / s) return false;
  *size = s * v->elemLen;
  return *size <= kSizeLimit;
}

// Frees the data block before the descriptor that holds the only pointer to it.
void dropValue(ValueDesc* v) {
  if (v == nullptr) return;
  qortmpfree(&v->data);
  qorvalfree(v);
}

int32_t Reader::literal(char** pairName, ValueDesc** value) {
  // A name that is no literal has no value records, so nothing is read and the caller's value
  // pointer stays as it was. Callers can thus pass any name, also a null one.
  if (!isLiteral(*pairName)) return 0;
  uint8_t header[kLitBytes];
  int32_t rc = exact(kL, header, kLitBytes);
  if (rc != 0) return rc;
  auto* v = static_cast<ValueDesc*>(qormemget(sizeof(ValueDesc)));
  std::memcpy(reinterpret_cast<uint8_t*>(v) + 24, header, kLitBytes);
  // The header put the announcing word where the name pointer lies. It has to go before anything
  // can fail, or dropValue would work on a false address.
  v->name = nullptr;
  v->index = -1;
  if (cs->traceOn != 0) {
    hkLogf("LITR: %8b r=%d c=%d size=%d", *pairName + 1, v->rows, v->cols, static_cast<int32_t>(v->elemLen));
  }
  rc = name(&v->name);
  int64_t size = 0;
  if (rc == 0 && !valueShape(v, &size)) rc = kBadLength;
  // As the parser makes them: an undefined literal has no block, a
  // character literal of length 0 has an empty one.
  if (rc == 0 && v->type != VT_UNDEFINED && qortmpget(&v->data, size > 8 ? size : 8) == nullptr) rc = kNoMemory;
  if (rc == 0 && size > 0) rc = exact(kM, v->data, static_cast<uint32_t>(size));
  if (rc != 0) {
    // The descriptor is not yet handed to the caller, so it must be freed here.
    dropValue(v);
    return rc;
  }
  *value = v;
  return 0;
}

void dropOps(OpRec* first) { qoroplistfree(first, 1); }

int32_t Reader::ops(OpRec** cell) {
  *cell = nullptr;
  OpRec* first = nullptr;
  OpRec** tail = &first;
  // One buffer per thread is enough because ops never calls itself, and everything needed from it
  // is taken out before names and literals are read.
  static thread_local uint8_t buf[kOpMax];
  for (;;) {
    uint32_t n = 0;
    int32_t rc = get(kO, buf, kOpMax, &n);
    if (rc != 0) {
      dropOps(first);
      return rc;
    }
    // Both layouts have at least 64 bytes, and the optype word that tells them apart lies at
    // offset 12 in both, so this test must come first.
    if (n < kOldOpHeader) {
      dropOps(first);
      return kBadLength;
    }
    const uint32_t optype = getWord<uint32_t>(buf, 12);
    int32_t nres, narg;
    const bool current = (optype & OPT_STORED) != 0;
    int32_t storedCap = 0;
    if (current) {
      if (n < sizeof(OpRec)) {
        dropOps(first);
        return kBadLength;
      }
      nres = getWord<int32_t>(buf, 24);
      narg = getWord<int32_t>(buf, 28);
      storedCap = getWord<int32_t>(buf, 36);
      // The stored capacity needs no test of its own against negative values: it has to be at
      // least the sum of two counts that are not negative. The length must then match that
      // capacity exactly.
      bool ok = nres >= 0 && narg >= 0 && storedCap <= kSlotMax &&
                static_cast<int64_t>(nres) + narg <= storedCap &&
                n == qoroprecbytes(storedCap);
      if (!ok) {
        dropOps(first);
        return kBadLength;
      }
    } else {
      // The older layout keeps its counts in single bytes and its 16-byte slots after the 64-byte
      // header. With 1 result and 2 arguments the record needs at least 64 + 16 * 3 = 112 bytes;
      // further whole slots are allowed and ignored.
      nres = buf[20];
      narg = buf[21];
      if (n < kOldOpHeader + 16u * static_cast<uint32_t>(nres + narg) || (n - kOldOpHeader) % 16 != 0) {
        dropOps(first);
        return kBadLength;
      }
    }
    OpRec* op = hkCall<QorSemOpNewFn>(HK_VEC_PARSER, svcslot(PSV_SEMOPNEW), nres + narg);
    if (op == nullptr) {
      dropOps(first);
      return kNoMemory;
    }
    const int32_t cap = op->capacity;
    if (current) {
      // The new record may have more or fewer slots than the stored one, so only the smaller
      // number is copied.
      int32_t slots = storedCap < cap ? storedCap : cap;
      std::memcpy(op, buf, qoroprecbytes(slots));
      // The copy has just overwritten the capacity with the stored one, and it must describe the
      // block that was really allocated.
      op->capacity = cap;
    } else {
      op->moveArg = getWord<int32_t>(buf, 8);
      op->optype = optype;
      op->srcPos = getWord<int32_t>(buf, 16);
      op->nres = nres;
      op->narg = narg;
      op->role = buf[22];
      op->code = getWord<int16_t>(buf, 24);
      std::memcpy(op->name, buf + 32, 32);
      std::memcpy(op->slots, buf + kOldOpHeader, sizeof(OperandSlot) * static_cast<size_t>(nres + narg));
    }
    // Taken from the buffer, because the next pointer in the record is cleared right after.
    const bool more = getWord<uint64_t>(buf, 0) != 0;
    op->next = nullptr;
    op->extraSlots = 0;
    // A name that begins with '%' would be taken for a callee pointer.
    if (op->name[0] == '%') op->name[0] = ' ';
    // Only names are announced; value words are bound by the linker, but a
    // placeholder keeps its number.
    bool named[kSlotMax];
    for (int32_t k = 0; k < cap; ++k) {
      named[k] = k < nres + narg && op->slots[k].name != nullptr;
      // Every announced name is noted and its word cleared before the first name is read. If a
      // read then fails, the slots not yet filled are null and dropOps finds no false pointers.
      op->slots[k].name = nullptr;
      if (!named[k]) op->slots[k].value = nullptr;
    }
    if (cs->traceOn != 0) {
      hkLogf("OPER: op=%p name=%8b code=%d narg=%d nres=%d aloc=%d", static_cast<void*>(op), op->name,
             static_cast<int32_t>(op->code), op->narg, op->nres, op->capacity);
    }
    *tail = op;
    // The operator joins the list before its names are read, so a failure below frees it together
    // with the others.
    tail = &op->next;
    int32_t codes = 0;
    for (int32_t k = 0; k < nres + narg && codes == 0; ++k) {
      if (!named[k]) continue;
      OperandSlot& s = op->slots[k];
      rc = name(&s.name);
      if (rc != 0) {
        codes = rc;
        break;
      }
      // A value word that came with any other name is not an address in this run; only a
      // placeholder's number may stay.
      if (!isPlaceholder(s.name)) s.value = nullptr;
      if (k >= nres) codes |= literal(&s.name, &s.value);
    }
    if (codes != 0) {
      dropOps(first);
      return codes;
    }
    if (!more) break;
  }
  *cell = first;
  return 0;
}

void dropWhere(WhereNode* n) {
  if (n == nullptr) return;
  dropWhere(n->left);
  dropWhere(n->right);
  // The value is freed and unhooked first, so that qorslistfree gets an item without one.
  if (n->item != nullptr) {
    dropValue(n->item->value);
    n->item->value = nullptr;
    qorslistfree(n->item);
  }
  qormemfree(n, sizeof(WhereNode));
}

int32_t Reader::where(WhereNode** root) {
  *root = nullptr;
  // Nodes whose right side is still to be read. For a root with children A and B, the root is put
  // here and A is read into its left link; then the root is taken back and B is read into its
  // right link. An empty stack after a node without a left side ends the tree.
  WhereNode* pending[kWherePending];
  int32_t top = 0;
  WhereNode** into = root;
  for (;;) {
    auto* n = static_cast<WhereNode*>(qormemget(sizeof(WhereNode)));
    int32_t rc = exact(kW, n, kWhereBytes);
    // The record was read straight into the node, so its pointer words are only announcements.
    // They are noted here and cleared before the node can be linked or freed.
    const bool hasLeft = rc == 0 && n->left != nullptr;
    const bool hasRight = rc == 0 && n->right != nullptr;
    const bool hasName = rc == 0 && n->name != nullptr;
    const bool hasItem = rc == 0 && n->item != nullptr;
    n->left = n->right = n->prev = nullptr;
    n->name = nullptr;
    n->item = nullptr;
    n->runWords[0] = n->runWords[1] = nullptr;
    if (rc != 0) {
      // The node is not in the tree yet, so it is freed alone, and then what was built before it.
      qormemfree(n, sizeof(WhereNode));
      dropWhere(*root);
      *root = nullptr;
      return rc;
    }
    *into = n;
    if (hasName) rc = name(&n->name);
    if (rc == 0 && hasItem) {
      auto* it = static_cast<SlistRec*>(qormemget(sizeof(SlistRec)));
      rc = exact(kI, it, kItemBytes);
      const bool itemName = rc == 0 && it->name != nullptr;
      it->next = nullptr;
      it->name = nullptr;
      it->value = nullptr;
      it->word = nullptr;
      // Hung on the node at once, with its pointers cleared, so that dropWhere frees it if one of
      // the next reads fails.
      n->item = it;
      if (rc == 0 && itemName) rc = name(&it->name);
      if (rc == 0) {
        auto* v = static_cast<ValueDesc*>(qormemget(sizeof(ValueDesc)));
        rc = exact(kX, v, kValueBytes);
        const bool valueName = rc == 0 && v->name != nullptr;
        const bool valueData = rc == 0 && v->data != nullptr;
        v->left = v->right = nullptr;
        v->balance = 0;
        v->name = nullptr;
        v->data = nullptr;
        v->handle = nullptr;
        v->attrs = nullptr;
        it->value = v;
        int64_t size = 0;
        // The shape is checked before size is used; it decides the block and the length of the A
        // record below.
        if (rc == 0 && !valueShape(v, &size)) rc = kBadLength;
        if (rc == 0 && valueName) rc = name(&v->name);
        if (rc == 0 && valueData) {
          if (qortmpget(&v->data, size > 8 ? size : 8) == nullptr) {
            rc = kNoMemory;
          } else {
            rc = exact(kA, v->data, static_cast<uint32_t>(size));
          }
        }
      }
    }
    if (rc == 0 && hasRight) {
      if (top == kWherePending) {
        rc = kBadType;
      } else {
        pending[top++] = n;
      }
    }
    if (rc != 0) {
      dropWhere(*root);
      *root = nullptr;
      return rc;
    }
    if (hasLeft) {
      into = &n->left;
    } else if (top == 0) {
      return 0;
    } else {
      into = &pending[--top]->right;
    }
  }
}

int32_t Reader::statement(StmtRec** out, bool* last) {
  *out = nullptr;
  auto* s = static_cast<StmtRec*>(qormemget(sizeof(StmtRec)));
  uint32_t n = 0;
  int32_t rc = get(kS, s, kStmtBytes, &n);
  // An empty S record ends the list without a statement: the caller gets a null statement and no
  // error.
  if (rc == 0 && n == 0) {
    qormemfree(s, sizeof(StmtRec));
    *last = true;
    return 0;
  }
  if (rc == 0 && n != kStmtBytes) rc = kBadLength;
  // The announcements are noted first and all pointers cleared next. From then on qorstmtfree can
  // be used on the statement however far the reading got.
  const bool hasArg = rc == 0 && s->arg != nullptr;
  const bool hasOps = rc == 0 && s->ops != nullptr;
  const bool hasItems = rc == 0 && s->items != nullptr;
  const bool hasBlock = rc == 0 && s->block != nullptr;
  *last = rc == 0 && s->next == nullptr;
  s->next = nullptr;
  s->arg = nullptr;
  s->argValue = nullptr;
  s->ops = nullptr;
  s->items = nullptr;
  s->block = nullptr;
  s->target = nullptr;
  if (rc != 0) {
    qormemfree(s, sizeof(StmtRec));
    return rc;
  }
  if (cs->traceOn != 0) hkLogf("STMT: st=%p name=%8b", static_cast<void*>(s), s->keyword);
  // Frees the statement with all that hangs on it so far. A part that is not attached yet has to
  // be freed before the call.
  auto fail = [s](int32_t code) {
    qorstmtfree(s);
    return code;
  };
  if (hasArg) {
    rc = name(&s->arg);
    if (rc != 0) return fail(rc);
    rc = literal(&s->arg, &s->argValue);
    if (rc != 0) return fail(rc);
  }
  if (hasOps) {
    rc = ops(&s->ops);
    if (rc != 0) return fail(rc);
  }
  if (hasItems) {
    SlistRec** tail = &s->items;
    for (bool more = true; more;) {
      static thread_local uint8_t buf[kFormatBytes];
      uint16_t type = 0;
      rc = get(0, buf, kFormatBytes, &n, &type);
      if (rc != 0) return fail(rc);
      SlistRec* it;
      if (type == kF) {
        if (n != kFormatBytes) return fail(kBadLength);
        if (getWord<int16_t>(buf, 8) < SL_FORMAT) return fail(kBadType);
        it = static_cast<SlistRec*>(qormemget(kFormatBytes));
        std::memcpy(it, buf, kFormatBytes);
        if (cs->traceOn != 0) hkLogf("FLIST");
        more = it->next != nullptr;
        it->next = nullptr;
        *tail = it;
        tail = &it->next;
        continue;
      }
      if (type != kI) return fail(kBadType);
      if (n != kItemBytes) return fail(kBadLength);
      if (getWord<int16_t>(buf, 8) >= SL_FORMAT) return fail(kBadType);
      it = static_cast<SlistRec*>(qormemget(sizeof(SlistRec)));
      std::memcpy(it, buf, kItemBytes);
      more = it->next != nullptr;
      const bool itemName = it->name != nullptr;
      // For this item number the word at 24 announced option text, not a value, so it is noted
      // before the word is cleared.
      const bool text = it->num == kOptionItem && it->value != nullptr;
      it->next = nullptr;
      it->name = nullptr;
      it->value = nullptr;
      it->word = nullptr;
      *tail = it;
      tail = &it->next;
      if (cs->traceOn != 0) hkLogf("SLIST num=%d type=%d", static_cast<int32_t>(it->num), static_cast<int32_t>(it->type));
      if (itemName) {
        rc = name(&it->name);
        if (rc != 0) return fail(rc);
      }
      if (text) {
        if (it->type < 1) return fail(kBadLength);
        // The item's type holds the text length plus one. A type of 13 means 12 characters, read
        // into a block of 13 bytes with the terminator.
        uint32_t len = static_cast<uint32_t>(it->type - 1);
        auto* t = static_cast<char*>(hkPoolAlloc(zhostblock->pool, len + 1, HK_POOL_STEP));
        if (t == nullptr) return fail(kNoMemory);
        rc = len > 0 ? exact(kM, t, len) : 0;
        if (rc != 0) {
          // The text is not on the item yet, so fail would not reach it.
          hkPoolFree(zhostblock->pool, t, 0);
          return fail(rc);
        }
        t[len] = '\0';
        it->text = t;
      } else if (it->num == SL_VALUE || it->num == SL_EVALUATED) {
        rc = literal(&it->name, &it->value);
        if (rc != 0) return fail(rc);
      }
    }
  }
  // Hands the statement over and returns 0 in one expression.
  if (!hasBlock) return *out = s, 0;
  if (s->kind == STMT_START) {
    static thread_local uint8_t flags[kFlagsMax];
    rc = get(kX, flags, kFlagsMax, &n);
    if (rc != 0) return fail(rc);
    // The block has a byte for every parameter the items name, whatever
    // the record holds.
    int32_t room = paramFlagCount(s);
    if (room < static_cast<int32_t>(n)) room = static_cast<int32_t>(n);
    if (room > 0) {
      s->block = qormemget(room);
      std::memcpy(s->block, flags, n);
    }
  } else if (s->kind == STMT_DO) {
    uint8_t image[kDoBytes];
    rc = exact(kD, image, kDoBytes);
    if (rc != 0) return fail(rc);
    auto* d = static_cast<DoBlock*>(qormemget(sizeof(DoBlock)));
    // Attached before it is filled, so that fail also frees what the reads below have put into it.
    s->block = d;
    d->data = image[8];
    OperandSlot* pairs[] = {&d->spare, &d->toVal, &d->byVal, &d->whileVal, &d->untilVal};
    for (int k = 0; k < 5 && rc == 0; ++k) {
      if (getWord<uint64_t>(image, 48 + 16 * static_cast<size_t>(k)) != 0) rc = name(&pairs[k]->name);
    }
    // The order is that of writeStatement: all names, the WHILE operators, the UNTIL operators,
    // then the literals of the first three pairs.
    if (rc == 0 && getWord<uint64_t>(image, 16) != 0) rc = ops(&d->whileOps);
    if (rc == 0 && getWord<uint64_t>(image, 24) != 0) rc = ops(&d->untilOps);
    int32_t codes = rc;
    for (int k = 0; k < 3 && rc == 0; ++k) codes |= literal(&pairs[k]->name, &pairs[k]->value);
    if (codes != 0) return fail(codes);
  } else if (s->kind == STMT_SUBMIT) {
    uint8_t image[kSubmitBytes];
    rc = exact(kB, image, kSubmitBytes);
    if (rc != 0) return fail(rc);
    auto* b = static_cast<SubmitBlock*>(qormemget(sizeof(SubmitBlock)));
    s->block = b;
    // Any stored kind other than SUBMIT_R becomes SUBMIT_HOST, and the two switches below are
    // reduced to 0 or 1, so later code meets only known values.
    b->kind = getWord<int32_t>(image, 0) == SUBMIT_R ? SUBMIT_R : SUBMIT_HOST;
    int64_t len = getWord<int64_t>(image, 16);
    b->subst = getWord<int32_t>(image, 28) != 0 ? 1 : 0;
    b->all = getWord<int32_t>(image, 32) != 0 ? 1 : 0;
    // The length is checked before it is used for the allocation; the added byte is for the
    // terminator.
    if (len < 0 || len > kSizeLimit) return fail(kBadLength);
    b->text = static_cast<char*>(hkPoolAlloc(zhostblock->pool, static_cast<uint64_t>(len) + 1, HK_POOL_STEP));
    if (b->text == nullptr) return fail(kNoMemory);
    if (len > 0) {
      rc = exact(kM, b->text, static_cast<uint32_t>(len));
      if (rc != 0) return fail(rc);
    }
    b->text[len] = '\0';
    b->textLen = len;
    // Tells the rest of the step that an R submit is waiting, as the source is not parsed again to
    // find it.
    if (b->kind == SUBMIT_R) cs->rSubmitPending = 1;
    if (s->arg != nullptr) b->ok = 1;
    // Without substitution the text runs as stored, and runText points into the same block instead
    // of a copy. It must not be freed as a second one.
    if (b->subst == 0) {
      b->runText = b->text;
      b->runLen = b->textLen;
    }
  } else {
    WhereNode* root = nullptr;
    rc = where(&root);
    if (rc != 0) return fail(rc);
    s->block = root;
  }
  *out = s;
  return 0;
}

void freeList(StmtRec* first) {
  while (first != nullptr) {
    // The link is taken before the statement is freed, since it lies inside it.
    StmtRec* next = first->next;
    qorstmtfree(first);
    first = next;
  }
}

// The host's text of a status, for the (177,113) and (177,114) messages.
const char* statusText(int32_t status) { return qormsgtext(status); }

// Reports a stream that did not read.
void reportFailure(CoreState* cs, int32_t code, int32_t hostStatus) {
  // A code of 3 without a host status, which length and type errors also give when they are
  // combined, does not belong here and ends as "Unknown".
  if (code == kReadFailed && hostStatus != 0) {
    hkMessage(177, 114, statusText(hostStatus));
  } else if (code == kNoMemory) {
    hkMessage(177, 120);
  } else if (code == kBadLength) {
    HkLibRecord lib{};
    // A blank first character in the stored library name means that the default library applies.
    // The library is looked up because one with HK_LIB_TYPE_AT_8 set gets a message of its own for
    // this error.
    std::memcpy(lib.library, cs->storCat.lib[0] == ' ' ? cs->defaultLib : cs->storCat.lib, sizeof lib.library);
    if (hkLibResolve(qortaskhandle(), &lib) == 0 && (lib.flags & HK_LIB_TYPE_AT_8) != 0) {
      hkMessage(177, 156);
    } else {
      hkMessage(177, 114, "Wrong Length Record");
    }
  } else if (code == kBadType) {
    hkMessage(177, 114, "Wrong Record Type");
  } else {
    hkMessage(177, 114, "Unknown");
  }
}

int32_t trimmed(const char* name32) {
  // Blanks and zero bytes at the end do not count: "ABC" padded to 32 gives 3, and a name of
  // blanks only gives 0.
  int32_t n = 32;
  while (n > 0 && (name32[n - 1] == ' ' || name32[n - 1] == '\0')) --n;
  return n;
}

void moduleEntry(HkCatEntryRequest* req, void* catalog, const char* name32, uint32_t mode) {
  req->entry.catalog = catalog;
  req->entry.nameLength = static_cast<int16_t>(trimmed(name32));
  // All 32 bytes are copied, so callers must pass a padded name of that size, not a shorter C
  // string.
  std::memcpy(req->entry.name, name32, 32);
  std::memcpy(req->entry.type, QOR_ENTRY_MODULE, 8);
  req->mode = mode;
}

}  // namespace

int32_t qormodwrite(void* catalog, const char* name32) {
  CoreState* cs = qorstate();
  ModuleRec* m = zmodlistfind(cs, name32);
  const int32_t len = trimmed(name32);
  // Only a module that is in memory with its statements can be stored; one that was started but
  // has no statement list is refused.
  if (m == nullptr || m->stmts == nullptr) {
    hkMessage(177, 115, len, name32);
    return 1;
  }
  HkCatEntryRequest req{};
  moduleEntry(&req, catalog, name32, HK_ENTRY_WRITE);
  static constexpr char kDesc[] = "QOR module";
  req.descLength = sizeof kDesc - 1;
  std::memcpy(req.desc, kDesc, sizeof kDesc - 1);
  void* entry = nullptr;
  int32_t rc = hkCatEntryOpen(&req, &entry);
  if (rc < 0 || entry == nullptr) {
    hkMessage(177, 116, len, name32);
    hkStatusReport(0, rc);
    return 1;
  }
  if (cs->optDetails != 0) hkPrintf("storing module %32b", name32);
  Writer w{entry};
  for (StmtRec* s = m->stmts; s != nullptr; s = s->next) {
    if (!writeStatement(w, s)) break;
  }
  if (w.status != 0) {
    if (w.status != HK_ERR_BAD_ARGUMENT) hkStatusReport(0, w.status);
    // After a failed write the entry is discarded, so that half a stream does not stay in the
    // catalog.
    hkCatEntryClose(entry, HK_ENTRY_DISCARD);
    return 1;
  }
  rc = hkCatEntryClose(entry, HK_ENTRY_KEEP);
  // Closing can still fail after all records were accepted, and then the module does not count as
  // stored.
  if (rc < 0) {
    hkStatusReport(0, rc);
    return 1;
  }
  return 0;
}

int32_t qormodload(const char* name32, int32_t which, int32_t quiet) {
  CoreState* cs = qorstate();
  CatalogRef& cat = which != 0 ? cs->libCat : cs->storCat;
  if (cat.handle == nullptr) return 1;
  const int32_t len = trimmed(name32);
  HkCatEntryRequest req{};
  moduleEntry(&req, cat.handle, name32, HK_ENTRY_READ);
  void* entry = nullptr;
  int32_t rc = hkCatEntryOpen(&req, &entry);
  if (rc != 0 || entry == nullptr) {
    // A caller that only tries whether the module exists gets 1 without a message; other failures
    // are still reported.
    if (quiet != 0 && hkCatStatusIs(rc, HKRC_CAT_NO_ENTRY)) return 1;
    if (rc < 0 || entry == nullptr) {
      hkMessage(177, 113, len, name32, qormsgtext(rc));
      cs->msgNo = RC_HOSTERR;
      return 1;
    }
    // A positive status with an open entry is only reported, and the load goes on.
    hkStatusReport(0, rc);
    cs->msgNo = -3;
  }
  if (cs->optDetails != 0) hkPrintf("loading module %32b", name32);
  ModuleRec* m = nullptr;
  // A module that cannot be replaced now has had its message.
  if (hkCall<QorSemModStartFn>(HK_VEC_PARSER, svcslot(PSV_SEMMODSTART), name32, &m) != 0 || m == nullptr) {
    cs->msgNo = RC_HOSTERR;
    hkCatEntryClose(entry, HK_ENTRY_KEEP);
    return 1;
  }
  // While linking, it is enough that the module record now exists, so the stream is left unread.
  if (cs->linking != 0) {
    // The executor loads the statements when the module runs.
    hkCatEntryClose(entry, HK_ENTRY_KEEP);
    return 0;
  }
  // linkError is cleared for this load, and the caller's value is put back at the end, after a
  // failure too.
  const uint8_t resolveOk = cs->linkError;
  cs->linkError = 0;
  Reader r{entry, cs};
  StmtRec* first = nullptr;
  StmtRec** tail = &first;
  int32_t code = 0;
  for (bool last = false; !last;) {
    StmtRec* s = nullptr;
    code = r.statement(&s, &last);
    if (code != 0) break;
    // No statement and no error means the empty S record that ends the list.
    if (s == nullptr) break;
    *tail = s;
    tail = &s->next;
  }
  int32_t result = 0;
  if (code == 0) {
    m->stmts = first;
    // With an empty list, tail still points to the local variable first, which is gone after the
    // return, so the module's own list head is used instead.
    m->stmtTail = first != nullptr ? tail : &m->stmts;
    ValueDesc** scope = cs->curScope;
    // The names are resolved from the global scope, not from the scope that happens to be current
    // in the caller, which is put back afterwards.
    cs->curScope = &cs->globalRoot;
    qorresolve(m);
    cs->curScope = scope;
    if (quiet != 0) hkMessage(177, 126, name32, cat.lib, static_cast<int32_t>(cat.nameLen), cat.name);
  } else {
    // The statements were never given to the module, so they are freed here and m is left as it
    // was started.
    freeList(first);
    reportFailure(cs, code, r.hostStatus);
    cs->msgNo = RC_HOSTERR;
    // The result is the reader code, so callers can only rely on zero for success and non-zero for
    // failure.
    result = code;
  }
  hkCatEntryClose(entry, HK_ENTRY_KEEP);
  cs->linkError = resolveOk;
  return result;
}
