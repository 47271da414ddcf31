// Calls of a function of the host's function library: one host call per
// element of the result. The arguments are conformable matrices or
// scalars; a scalar serves every element.
#include <cstring>

#include "core/link/handlers.h"
#include "core/link/listing.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/funcmodule.h"
#include "protocol/rc.h"

namespace {

// Evaluates a library function element by element, stepping through the argument values in storage
// order while one call block is reused for every host call. The first pass over the operands
// settles the common shape, each argument's stride and the character result width; the second
// checks types and fills the block. The loop then calls the host, advances the pointers and
// remembers a nonzero return code. Numeric results are written straight into the result matrix,
// while character results are gathered at full width and packed once the longest is known.
constexpr int32_t kStackArgs = 256;
// This is also the largest int16_t, so a result width taken from an argument still fits the 16-bit
// lengths kept per element.
constexpr int64_t kMaxArgElemLen = 32767;
constexpr int64_t kMinCharWidth = 256;
constexpr uint32_t kWordACharResult = 0x02;
constexpr int32_t kMaxReported = 10;
constexpr uint8_t kTypeMask = 0x03;
constexpr int32_t kFirstResultLength = 8;

struct LibWork {
  int32_t strides[kStackArgs];
  LibCharDesc chars[kStackArgs];
};

// Names carry their length in the first byte and the text after it; the unsigned cast keeps
// lengths above 127 from turning negative.
int32_t nameLen(const char* n) { return n != nullptr ? static_cast<uint8_t>(n[0]) : 0; }
const char* nameText(const char* n) { return n != nullptr ? n + 1 : ""; }

bool present(const OperandSlot& s) { return s.value != nullptr; }

uint32_t infoWord(const CallBlock* cb, size_t offset) {
  uint32_t w;
  std::memcpy(&w, cb->info + offset, sizeof w);
  return w;
}

// Everything a call owns, freed on every way out.
struct LibCall {
  CoreState* cs = nullptr;
  HkPool* pool = nullptr;
  LibCallBlock* block = nullptr;
  size_t blockBytes = 0;
  int32_t* strides = nullptr;
  LibCharDesc* chars = nullptr;
  // Tells the destructor whether strides and chars came from the pool; when false they point into
  // local and must not be freed.
  bool pooled = false;
  void* charBuf = nullptr;
  void* lengths = nullptr;
  LibWork local;

  ~LibCall() {
    if (block != nullptr) hkPoolFree(pool, block);
    if (pooled) {
      if (strides != nullptr) hkPoolFree(pool, strides);
      if (chars != nullptr) hkPoolFree(pool, chars);
    }
    qortmpfree(&charBuf);
    qortmpfree(&lengths);
  }
};

}  // namespace

int32_t qorlib(OpRec* op, CoreState* cs, int32_t) {
  if (op->name[0] != '%') return RC_CALLFAIL;
  auto* cb = static_cast<CallBlock*>(qoropcallee(op));
  if (cb == nullptr || cb->funcCode == 0) return RC_CALLFAIL;
  LibCall c;
  c.cs = cs;
  c.pool = zhostblock->pool;
  int32_t narg = op->narg;
  // Arguments follow the results in the slots, so the count is cut to what fits: capacity 5 with
  // one result leaves at most 4 arguments.
  if (op->nres + narg > op->capacity) narg = op->capacity - op->nres;
  if (narg < 0) narg = 0;
  if (narg < kStackArgs) {
    c.strides = c.local.strides;
    c.chars = c.local.chars;
    std::memset(c.chars, 0, sizeof(LibCharDesc) * static_cast<size_t>(narg));
  } else {
    // Set before the allocations, so that if just one of them succeeds the destructor still frees
    // it.
    c.pooled = true;
    c.strides = static_cast<int32_t*>(hkPoolAlloc(c.pool, 4 * (static_cast<uint64_t>(narg) + 1), HK_POOL_STEP));
    c.chars = static_cast<LibCharDesc*>(
        hkPoolAlloc(c.pool, sizeof(LibCharDesc) * (static_cast<uint64_t>(narg) + 1), HK_POOL_STEP));
    if (c.strides == nullptr || c.chars == nullptr) return RC_NOMEM;
    std::memset(c.chars, 0, sizeof(LibCharDesc) * (static_cast<size_t>(narg) + 1));
  }

  // The common shape, the strides and the width of character results.
  int32_t rows = 1, cols = 1;
  int64_t width = kMinCharWidth;
  for (int32_t k = 0; k < narg; ++k) {
    const OperandSlot& s = op->slots[op->nres + k];
    c.strides[k] = 0;
    if (!present(s)) continue;
    const ValueDesc* v = s.value;
    if (v->type == VT_CHARACTER && v->elemLen > kMaxArgElemLen) {
      hkMessage(178, 760, nameLen(s.name), nameText(s.name), static_cast<int32_t>(kMaxArgElemLen));
      return RC_HOSTERR;
    }
    if (v->type == VT_CHARACTER && static_cast<int64_t>(v->elemLen) > width) width = v->elemLen;
    if (v->rows < 2 && v->cols < 2) continue;
    // The first argument with a dimension of 2 or more fixes the shape. A 2x3 matrix goes with
    // scalars and other 2x3 matrices, but a 3x2 one gives RC_BADSHAPE.
    if (rows <= 1 && cols <= 1) {
      rows = v->rows;
      cols = v->cols;
    } else if (v->rows != rows || v->cols != cols) {
      return RC_BADSHAPE;
    }
    // Only non-scalars get a stride; a scalar keeps 0, so its pointer stays on the same element
    // for each call.
    c.strides[k] = static_cast<int32_t>(v->elemLen);
  }
  int64_t n = static_cast<int64_t>(rows) * cols;

  // The result: numeric elements in place, character elements gathered first.
  bool charResult = (infoWord(cb, offsetof(HostFuncInfo, wordA)) & kWordACharResult) != 0;
  double* numOut = nullptr;
  LibCharDesc resultDesc{};
  int16_t* lens = nullptr;
  if (op->nres > 0) {
    if (!charResult) {
      numOut = qorresnum(-1, rows, cols);
      if (numOut == nullptr) return RC_NOMEM;
    } else {
      // An empty shape makes n zero, so at least one byte is requested; otherwise three elements
      // of width 256 take 768 bytes.
      if (qortmpget(&c.charBuf, n * width > 0 ? n * width : 1) == nullptr) return RC_NOMEM;
      if (qortmpget(&c.lengths, n * 2 > 0 ? n * 2 : 1) == nullptr) return RC_NOMEM;
      lens = static_cast<int16_t*>(c.lengths);
      resultDesc.capacity = static_cast<uint64_t>(width);
      resultDesc.length = kFirstResultLength;
      resultDesc.text = static_cast<char*>(c.charBuf);
    }
  }

  // The block the host reads, with the arguments' types and first elements.
  c.blockBytes = libCallBlockSize(narg + op->nres);
  c.block = static_cast<LibCallBlock*>(hkPoolAlloc(c.pool, c.blockBytes, HK_POOL_STEP));
  if (c.block == nullptr) return RC_NOMEM;
  std::memset(c.block, 0, c.blockBytes);
  c.block->task = hkTaskHandle();
  c.block->callKind = (op->role & OPROLE_MASK) == OPROLE_CALLSTMT ? 2 : 1;
  c.block->narg = static_cast<uint32_t>(narg);
  uint32_t types = infoWord(cb, offsetof(HostFuncInfo, wordB));
  uint32_t group = 0;
  for (int32_t k = 0; k < narg; ++k) {
    // Each argument takes the next group of type bits. When the word runs out, the last group
    // stays in force for the remaining arguments; a word of zero rejects any argument that is
    // present.
    if (types > 0) {
      group = types & 7;
      types >>= AT_BITS;
    }
    const OperandSlot& s = op->slots[op->nres + k];
    LibArgEntry& e = c.block->args[k];
    if (!present(s)) continue;
    const ValueDesc* v = s.value;
    if ((group & kTypeMask) == 0) return RC_BADVALUE;
    if (v->type == VT_NUMERIC) {
      if ((group & AT_NUMERIC) == 0) return RC_NOTCHAR;
      if (v->data == nullptr) return RC_BADVALUE;
      e.type = LIB_NUMERIC;
      e.data = v->data;
    } else if (v->type == VT_CHARACTER) {
      if ((group & AT_CHARACTER) == 0) return RC_NOTNUMERIC;
      e.type = LIB_CHARACTER;
      // A character value without data is passed as length zero rather than rejected, unlike a
      // numeric one.
      uint64_t len = v->data != nullptr ? v->elemLen : 0;
      c.chars[k].capacity = len;
      c.chars[k].length = len;
      c.chars[k].text = static_cast<char*>(v->data);
      // The entry points to the descriptor, not the text, so the loop can move on by changing the
      // descriptor's text alone.
      e.data = &c.chars[k];
    } else {
      return RC_CALLFAIL;
    }
  }

  // One host call per element.
  cs->invalidCount = 0;
  int32_t remembered = 0;
  void* task = hkTaskHandle();
  int64_t maxLen = 0;
  for (int64_t i = 0; i < n; ++i) {
    void* cell = numOut != nullptr ? static_cast<void*>(numOut + i)
                 : lens != nullptr ? static_cast<void*>(&resultDesc)
                                   : nullptr;
    int32_t rc = hkModuleFuncCall(task, cb->funcCode, c.block, cell);
    if (rc != 0 && cs->traceOn != 0) hkPrintf("qorlib rc=%d code=%ld", rc, static_cast<int64_t>(cb->funcCode));
    if (rc >= LIB_RC_BADARG) {
      if (cs->invalidCount < kMaxReported && rc != LIB_RC_BADARG) {
        // The excess over LIB_RC_BADARG is the argument's 1-based number; one outside the list, or
        // an absent argument, gets the message with the number only.
        int32_t a = rc - LIB_RC_BADARG;
        const OperandSlot* s = a >= 1 && a <= narg ? &op->slots[op->nres + a - 1] : nullptr;
        if (s == nullptr || !present(*s)) {
          hkMessage(178, 118, a);
        } else {
          // Named by its position and the function: an expression or a
          // literal has only a compiler's name.
          int32_t acols = s->value->cols > 0 ? s->value->cols : 1;
          // Elements run along the rows: with three columns, i = 7 is reported as row 3, column 2.
          hkMessage(178, 77, a, qoropname(op), static_cast<int32_t>(i / acols + 1),
                    static_cast<int32_t>(i % acols + 1));
        }
      }
      ++cs->invalidCount;
      // A failing element does not stop the loop; the latest remembered code decides the return
      // value.
      remembered = rc;
    } else if (rc != 0 && rc != LIB_RC_IGNORED) {
      remembered = rc;
    }
    for (int32_t k = 0; k < narg; ++k) {
      LibArgEntry& e = c.block->args[k];
      if (e.data == nullptr || c.strides[k] == 0) continue;
      if ((e.type & kTypeMask) == LIB_NUMERIC) {
        e.data = static_cast<char*>(e.data) + c.strides[k];
      } else if ((e.type & kTypeMask) == LIB_CHARACTER) {
        c.chars[k].text += c.strides[k];
      }
    }
    if (lens != nullptr) {
      // The descriptor is shared by all elements, so its length must be taken before the next call
      // overwrites it.
      auto len = static_cast<int16_t>(resultDesc.length & 0xFFFF);
      // A length the buffer cannot hold would copy past it.
      if (len < 0 || len > width) {
        hkMessage(179, 145, qoropname(op), static_cast<int32_t>(len), static_cast<int32_t>(width));
        len = 0;
        remembered = -1;
      }
      if (cs->traceOn != 0) hkPrintf(" result length = %d", static_cast<int32_t>(len));
      lens[i] = len;
      if (len > maxLen) maxLen = len;
      resultDesc.text += width;
    }
  }

  if (lens != nullptr) {
    // The packed width is the longest result, or 1 when all are empty, which leaves single blanks.
    int32_t elemLen = maxLen > 0 ? static_cast<int32_t>(maxLen) : 1;
    char* out = qorreschar(-1, rows, cols, elemLen);
    if (out == nullptr) return RC_NOMEM;
    std::memset(out, ' ', static_cast<size_t>(n * elemLen));
    const char* from = static_cast<const char*>(c.charBuf);
    // Lengths 3 and 5 give elements 5 wide, the first keeping two of the blanks set above.
    for (int64_t i = 0; i < n; ++i) std::memcpy(out + i * elemLen, from + i * width, static_cast<size_t>(lens[i]));
  }
  // The result has already been created here, even when a failure is returned.
  if (remembered < 0) return RC_CALLFAIL;
  if (remembered > 0) return RC_BADVALUE;
  return RC_OK;
}
