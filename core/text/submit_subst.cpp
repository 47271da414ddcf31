// Value substitution into SUBMIT blocks.
//
// At the first run of a block its text is converted to UTF-16 and split
// into pieces: runs of literal text and references &name (a name runs over
// letters, digits and underscores). The distinct names are kept with the
// text each renders to. At every run the values are rendered again (the
// matrices may change between the runs of a statement in a loop or a
// module) and the pieces are joined into the run text. The context lives in
// a heap of its own from the host instance, released with the statement
// (or, at the latest, with the step).
#include <bit>
#include <cstring>

#include "core/text/submit.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "host/hkinstance.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/stmtblocks.h"
#include "support/text/znumtext.h"
#include "support/text/zwchar.h"

namespace {

constexpr char kHeapName[] = "QORSubmitSubstitution Memory";
constexpr int32_t kNamesGrowth = 10;
constexpr int32_t kLongestName = 32;
constexpr int32_t kNoName = -1;
constexpr char16_t kNumberFormat[] = u"%.15g";
constexpr int64_t kNumberFormatLength = 5;
constexpr int32_t kNumberUnits = 40;

constexpr int32_t kDone = 0;
constexpr int32_t kNoMemory = 1;
constexpr int32_t kNoValue = 2;
constexpr int32_t kHostFailed = 1000;

// A run of literal text, or a reference to a distinct name.
struct SubstPiece {
  int64_t start;   // in the UTF-16 text; a reference starts at its '&'
  int64_t length;
  int32_t name;    // kNoName for literal text
  int32_t pad;
};

struct SubstName {
  const char16_t* text;  // as written, in the UTF-16 text
  int64_t length;
  char local[kLongestName + 1];  // length byte, then the name in the session encoding
  int32_t localOk;               // the name fits in kLongestName bytes
  char16_t* value;               // the rendered value
  int64_t valueLength;
  int32_t found;
  int32_t pad;
};

struct SubstContext {
  HkHeap* heap;
  char16_t* text;
  int64_t textLength;
  SubstPiece* pieces;
  int32_t pieceCount;
  int32_t pieceCapacity;
  SubstName* names;
  int32_t nameCount;
  int32_t nameCapacity;
  char* run;  // the last run text
};

// ---- Memory of the context ---------------------------------------------

void* heapGet(HkHeap* heap, int64_t bytes) {
  if (bytes <= 0) bytes = 1;
  return hkHeapAlloc(heap, static_cast<uint64_t>(bytes));
}

void heapPut(HkHeap* heap, void* block) {
  if (block != nullptr) hkHeapFree(heap, block);
}

// Grows an array of the context to hold `wanted` elements; false when
// memory is refused (the array is then unchanged).
template <typename T>
bool arrayGrow(HkHeap* heap, T** array, int32_t* capacity, int64_t wanted) {
  if (wanted <= *capacity) return true;
  if (wanted > INT32_MAX / 2) return false;
  int64_t cap = *capacity > 0 ? *capacity : 4;
  while (cap < wanted) cap *= 2;
  auto* grown = static_cast<T*>(heapGet(heap, cap * static_cast<int64_t>(sizeof(T))));
  if (grown == nullptr) return false;
  if (*array != nullptr) {
    std::memcpy(grown, *array, static_cast<size_t>(*capacity) * sizeof(T));
    heapPut(heap, *array);
  }
  *array = grown;
  *capacity = static_cast<int32_t>(cap);
  return true;
}

// A UTF-16 text being built in the context's heap.
struct WideText {
  HkHeap* heap;
  char16_t* units = nullptr;
  int64_t length = 0;
  int64_t capacity = 0;
  bool ok = true;

  explicit WideText(HkHeap* h) : heap(h) {}

  bool reserve(int64_t more) {
    if (!ok) return false;
    if (more < 0 || length > INT64_MAX / 4 - more) return ok = false;
    if (length + more <= capacity) return true;
    int64_t cap = capacity > 0 ? capacity : 64;
    while (cap < length + more) cap *= 2;
    auto* grown = static_cast<char16_t*>(heapGet(heap, cap * 2));
    if (grown == nullptr) return ok = false;
    if (units != nullptr) {
      std::memcpy(grown, units, static_cast<size_t>(length) * 2);
      heapPut(heap, units);
    }
    units = grown;
    capacity = cap;
    return true;
  }
  void put(const char16_t* p, int64_t n) {
    if (n <= 0 || !reserve(n)) return;
    std::memcpy(units + length, p, static_cast<size_t>(n) * 2);
    length += n;
  }
  void put(char16_t c) { put(&c, 1); }
  void putAscii(const char* p) {
    while (*p != '\0') put(static_cast<char16_t>(*p++));
  }
  // Gives the text away; the caller frees it in the heap.
  char16_t* take() {
    char16_t* p = units;
    units = nullptr;
    length = capacity = 0;
    return p;
  }
  void drop() { heapPut(heap, take()); }
};

// What became of a conversion into `text`: kDone, or, with the text
// dropped, the failed conversion (`converted` false) or the memory that
// ran out, each with its message.
int32_t textStatus(WideText& text, bool converted) {
  if (converted && text.ok) return kDone;
  text.drop();
  if (!converted) {
    hkMessage(178, 762);
    return kHostFailed;
  }
  hkMessage(176, 97);
  return kNoMemory;
}

// ---- Conversions between the session encoding and UTF-16 ---------------

uint32_t sessionEncoding() {
  HostBlock* hb = zhostblock;
  return hb != nullptr && hb->task != nullptr ? hb->task->sessionEncoding : 0;
}

// A converter between UTF-16 and the session encoding, or null.
struct Converter {
  HkEntryObject* conv = nullptr;
  Converter() {
    HkNlsObject* nls = zhostinstance != nullptr ? hkInstNls(zhostinstance) : nullptr;
    if (nls != nullptr && hkNlsConverterNew(nls, sessionEncoding(), &conv) != 0) conv = nullptr;
  }
  ~Converter() { hkObjRelease(conv); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
};

// Appends bytes of the session encoding to out as UTF-16; false when the
// host cannot convert them (out.ok tells a refused allocation).
bool appendWide(HkEntryObject* conv, const char* bytes, int64_t n, WideText& out) {
  if (n <= 0) return true;
  if (conv == nullptr) return false;
  int64_t units = n;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!out.reserve(units)) return true;
    int64_t got = 0;
    int32_t rc = hkConvTo16(conv, bytes, n, out.units + out.length, out.capacity - out.length, &got);
    if (rc == 0) {
      out.length += got;
      return true;
    }
    if (rc != HK_ERR_TOO_SMALL || got <= units) return false;
    units = got;
  }
  return false;
}

// The UTF-16 text in the session encoding, in a new block of the heap.
bool narrow(HkEntryObject* conv, HkHeap* heap, const char16_t* w, int64_t units, char** out,
            int64_t* bytes) {
  *out = nullptr;
  *bytes = 0;
  if (conv == nullptr) return false;
  int64_t cap = units * 3 + 1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto* p = static_cast<char*>(heapGet(heap, cap));
    if (p == nullptr) return false;
    int64_t got = 0;
    int32_t rc = units > 0 ? hkConvFrom16(conv, w, units, p, cap, &got) : 0;
    if (rc == 0) {
      *out = p;
      *bytes = got;
      return true;
    }
    heapPut(heap, p);
    if (rc != HK_ERR_TOO_SMALL || got < cap) return false;
    cap = got + 1;
  }
  return false;
}

// ---- The first run: the pieces and the distinct names ------------------

bool nameUnit(char16_t u) { return u == u'_' || zwisalnum(u) != 0; }

bool piecePush(SubstContext* c, int64_t start, int64_t length, int32_t name) {
  if (length <= 0) return true;
  if (!arrayGrow(c->heap, &c->pieces, &c->pieceCapacity, static_cast<int64_t>(c->pieceCount) + 1)) {
    return false;
  }
  c->pieces[c->pieceCount++] = SubstPiece{start, length, name, 0};
  return true;
}

// The index of the distinct name, added when it is new; -1 without memory.
int32_t nameIndex(SubstContext* c, const char16_t* text, int64_t length) {
  for (int32_t i = 0; i < c->nameCount; ++i) {
    const SubstName& n = c->names[i];
    if (n.length == length && zwfoldeq(n.text, n.length, text, length) != 0) return i;
  }
  if (c->nameCount == c->nameCapacity) {
    int32_t cap = c->nameCapacity;
    if (!arrayGrow(c->heap, &c->names, &cap, static_cast<int64_t>(c->nameCapacity) + kNamesGrowth)) {
      return -1;
    }
    c->nameCapacity = cap;
  }
  SubstName& n = c->names[c->nameCount];
  n = SubstName{};
  n.text = text;
  n.length = length;
  return c->nameCount++;
}

bool split(SubstContext* c) {
  const char16_t* t = c->text;
  const int64_t n = c->textLength;
  int64_t literal = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (t[i] != u'&' || i + 1 >= n || !nameUnit(t[i + 1])) continue;
    int64_t end = i + 1;
    while (end < n && nameUnit(t[end])) ++end;
    int32_t k = nameIndex(c, t + i + 1, end - i - 1);
    if (k < 0 || !piecePush(c, literal, i - literal, kNoName) || !piecePush(c, i, end - i, k)) {
      return false;
    }
    literal = end;
    i = end - 1;
  }
  return piecePush(c, literal, n - literal, kNoName);
}

// The names in the session encoding, for the lookups.
bool localNames(SubstContext* c, HkEntryObject* conv) {
  for (int32_t i = 0; i < c->nameCount; ++i) {
    SubstName& n = c->names[i];
    char* bytes = nullptr;
    int64_t len = 0;
    if (!narrow(conv, c->heap, n.text, n.length, &bytes, &len)) return false;
    n.localOk = len <= kLongestName ? 1 : 0;
    if (n.localOk != 0) {
      n.local[0] = static_cast<char>(len);
      std::memcpy(n.local + 1, bytes, static_cast<size_t>(len));
    }
    heapPut(c->heap, bytes);
  }
  return true;
}

int32_t contextMake(SubmitBlock* b, HkEntryObject* conv) {
  CoreState* cs = qorstate();
  qorsubmitfree(b);  // what an earlier run that failed half-way left
  HkHeap* heap = nullptr;
  if (zhostinstance == nullptr ||
      hkInstHeapNew(zhostinstance, &heap, cs != nullptr ? cs->owner : nullptr, kHeapName) != 0 ||
      heap == nullptr) {
    hkMessage(176, 97);
    return kNoMemory;
  }
  auto* c = static_cast<SubstContext*>(heapGet(heap, sizeof(SubstContext)));
  if (c == nullptr) {
    hkHeapRelease(heap);
    hkMessage(176, 97);
    return kNoMemory;
  }
  c->heap = heap;
  // The context stays with the block from here on: what it holds so far
  // goes with the heap when the step ends.
  b->substContext = c;
  WideText text(heap);
  if (int32_t rc = textStatus(text, appendWide(conv, b->text, b->textLen, text)); rc != kDone) return rc;
  c->textLength = text.length;
  c->text = text.take();
  if (!split(c)) {
    hkMessage(176, 97);
    return kNoMemory;
  }
  if (!localNames(c, conv)) {
    hkMessage(178, 762);
    return kHostFailed;
  }
  b->parsed = 1;
  return kDone;
}

// ---- Values ------------------------------------------------------------

bool sameName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr || a[0] != b[0]) return false;
  const uint8_t* fold = zhostblock != nullptr ? zhostblock->caseFold : nullptr;
  for (int32_t i = 1; i <= static_cast<uint8_t>(a[0]); ++i) {
    uint8_t x = static_cast<uint8_t>(a[i]);
    uint8_t y = static_cast<uint8_t>(b[i]);
    if (fold != nullptr) {
      x = fold[x];
      y = fold[y];
    }
    if (x != y) return false;
  }
  return true;
}

// The value a name stands for, or null when the statement does not give it.
ValueDesc* valueOf(const SubmitBlock* b, StmtRec* s, const char* name) {
  if (b->all != 0) {
    SymRequest req{name, nullptr};
    return qorsymfind(&req);
  }
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    if (it->num != SL_VALUE || !sameName(it->name, name)) continue;
    if (it->value != nullptr) return it->value;
    return it->next != nullptr ? it->next->value : nullptr;
  }
  return nullptr;
}

// A number as the receiving language writes it: "%.15g" for numbers;
// missing values as NA, Inf and -Inf in R, and as ".", ".A" .. ".Z", "._"
// in the host language.
void putNumber(WideText& out, double v, bool r) {
  if (zismissing(v)) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    bool infinite = (bits & 0x000FFFFFFFFFFFFFull) == 0;
    if (r) {
      out.putAscii(!infinite ? "NA" : (bits >> 63) != 0 ? "-Inf" : "Inf");
      return;
    }
    char letter = (bits >> 48) == 0xFFFF ? static_cast<char>(~(bits >> 40) & 0xFF) : '.';
    if (letter >= 'A' && letter <= 'Z') {
      char text[3] = {'.', letter, '\0'};
      out.putAscii(text);
    } else if (letter == '-') {
      out.putAscii("._");
    } else {
      out.putAscii(".");
    }
    return;
  }
  char16_t text[kNumberUnits];
  int32_t n = zwsformat(nullptr, kNumberFormat, kNumberFormatLength, text, kNumberUnits, v);
  if (n > 0) out.put(text, n > kNumberUnits ? kNumberUnits : n);
}

// Renders one value; false when the host could not convert its text.
bool render(const ValueDesc* v, bool r, HkEntryObject* conv, WideText& out) {
  const int64_t count = static_cast<int64_t>(v->rows) * v->cols;
  if (v->type == VT_NUMERIC) {
    const auto* d = static_cast<const double*>(v->data);
    for (int64_t i = 0; i < count && out.ok; ++i) {
      if (i > 0) out.put(u' ');
      putNumber(out, d[i], r);
    }
    return true;
  }
  const auto* p = static_cast<const char*>(v->data);
  const int64_t el = v->elemLen;
  for (int64_t i = 0; i < count && out.ok; ++i) {
    const char* e = p + i * el;
    int64_t n = el;
    while (n > 0 && e[n - 1] == ' ') --n;
    if (n == 0) n = el;  // an all-blank element keeps its length
    if (i > 0) out.put(u' ');
    if (!appendWide(conv, e, n, out)) return false;
  }
  return true;
}

int32_t renderValues(SubmitBlock* b, StmtRec* s, SubstContext* c, bool r, HkEntryObject* conv) {
  for (int32_t i = 0; i < c->nameCount; ++i) {
    SubstName& n = c->names[i];
    heapPut(c->heap, n.value);
    n.value = nullptr;
    n.valueLength = 0;
    n.found = 0;
    if (n.localOk == 0) continue;
    ValueDesc* v = valueOf(b, s, n.local);
    if (v == nullptr) continue;
    if (v->data == nullptr) return kNoValue;
    WideText text(c->heap);
    if (int32_t rc = textStatus(text, render(v, r, conv, text)); rc != kDone) return rc;
    n.valueLength = text.length;
    n.value = text.take();
    n.found = 1;
  }
  return kDone;
}

// ---- The run text ------------------------------------------------------

int32_t rebuild(SubmitBlock* b, SubstContext* c, uint32_t encoding, HkEntryObject* conv) {
  WideText text(c->heap);
  for (int32_t i = 0; i < c->pieceCount; ++i) {
    const SubstPiece& p = c->pieces[i];
    const SubstName* n = p.name != kNoName ? &c->names[p.name] : nullptr;
    if (n != nullptr && n->found != 0) {
      text.put(n->value, n->valueLength);
    } else {
      text.put(c->text + p.start, p.length);
    }
  }
  if (int32_t rc = textStatus(text, true); rc != kDone) return rc;
  heapPut(c->heap, c->run);
  c->run = nullptr;
  b->runText = nullptr;
  b->runLen = 0;
  if (encoding == HK_ENC_UTF16) {
    b->runLen = text.length * 2;
    c->run = reinterpret_cast<char*>(text.take());
  } else {
    char* bytes = nullptr;
    int64_t len = 0;
    bool ok = narrow(conv, c->heap, text.units, text.length, &bytes, &len);
    text.drop();
    if (!ok) {
      hkMessage(178, 762);
      return kHostFailed;
    }
    c->run = bytes;
    b->runLen = len;
  }
  b->runText = c->run;
  return kDone;
}

}  // namespace

int32_t qorsubmitsubst(SubmitBlock* b, uint32_t encoding, StmtRec* s) {
  Converter conv;
  if (b->parsed == 0 || b->substContext == nullptr) {
    int32_t rc = contextMake(b, conv.conv);
    if (rc != kDone) return rc;
  }
  auto* c = static_cast<SubstContext*>(b->substContext);
  const bool r = encoding == HK_ENC_UTF16;
  // Rendered values are never reused: a named matrix may have changed since
  // the statement's last run just as a literal has.
  b->cached = 0;
  int32_t rc = renderValues(b, s, c, r, conv.conv);
  if (rc != kDone) return rc;
  return rebuild(b, c, encoding, conv.conv);
}

int32_t qorsubmitlines(SubmitBlock* b) {
  auto* c = static_cast<SubstContext*>(b->substContext);
  const auto* t = reinterpret_cast<const char16_t*>(b->runText);
  const int64_t n = t != nullptr ? b->runLen / 2 : 0;
  int64_t count = 1;
  for (int64_t i = 0; i < n; ++i) {
    if (t[i] == u'\r') ++count;
  }
  if (n >= 2 && t[n - 2] == u'\r' && t[n - 1] == u'\n') --count;  // no empty last line
  if (count > b->lineCapacity) {
    if (c == nullptr || count > INT32_MAX) {
      hkMessage(176, 97);
      return -1;
    }
    auto* grown = static_cast<SubmitLine*>(heapGet(c->heap, count * static_cast<int64_t>(sizeof(SubmitLine))));
    if (grown == nullptr) {
      hkMessage(176, 97);
      return -1;
    }
    heapPut(c->heap, b->lineTable);
    b->lineTable = grown;
    b->lineCapacity = static_cast<int32_t>(count);
  }
  auto* lines = static_cast<SubmitLine*>(b->lineTable);
  int64_t k = 0;
  int64_t start = 0;
  for (int64_t i = 0; i < n && k < count; ++i) {
    if (t[i] != u'\r') continue;
    lines[k++] = SubmitLine{start, i - start};
    start = i + 2;
  }
  if (k < count) lines[k++] = SubmitLine{start < n ? start : n, start < n ? n - start : 0};
  return static_cast<int32_t>(k);
}

void qorsubmitfree(SubmitBlock* b) {
  auto* c = b != nullptr ? static_cast<SubstContext*>(b->substContext) : nullptr;
  if (c == nullptr) return;
  if (b->runText == c->run) {
    b->runText = nullptr;
    b->runLen = 0;
  }
  b->lineTable = nullptr;
  b->lineCapacity = 0;
  b->substContext = nullptr;
  b->parsed = 0;
  hkHeapRelease(c->heap);
}
