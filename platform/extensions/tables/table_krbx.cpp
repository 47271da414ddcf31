// Tables as exchange files for R: a table writes itself into a KRBX file
// (numeric columns as kind 0, or 4 and 5 when their format is a date, time
// or datetime format; character columns as kind 3) and fills itself from
// one R wrote (every kind). Every count and length of a file is checked
// before it is used.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/hkinstance.h"
#include "host/hkrbridge.h"
#include "platform/extensions/tables/table_store.h"
#include "platform/kernel/memory.h"
#include "support/exchange/zkrbx.h"

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr int64_t kNameUnits = 32;
// The largest signed 32-bit value; the file head stores the row count in a 32-bit word.
constexpr int64_t kRowLimit = 2147483647;

// Bytes gathered and written to the file in large pieces.
struct Writer {
  explicit Writer(HkIoeFile* f) : file(f) {}
  HkIoeFile* file;
  std::string buf;
  // The first failure sticks. Later flushes write nothing but still empty the buffer, so add may
  // be called on without checks and without the memory growing.
  int32_t status = 0;
  void add(const void* p, size_t n) {
    buf.append(static_cast<const char*>(p), n);
    if (buf.size() >= kChunk) flush();
  }
  void flush() {
    if (status == 0 && !buf.empty()) status = ioeFileWrite(file, buf.data(), static_cast<int64_t>(buf.size()));
    buf.clear();
  }
};

// Converts with a transcoder into out; false when it fails.
bool convert(HkEntryObject* conv, const char* in, int64_t bytes, std::string* out) {
  // Allows four output bytes for each input byte plus a little spare, then shrinks to the length
  // the transcoder reports.
  out->resize(static_cast<size_t>(bytes) * 4 + 16);
  int64_t n = 0;
  if (hkTranscode(conv, in, bytes, out->data(), static_cast<int64_t>(out->size()), &n) != 0) return false;
  out->resize(static_cast<size_t>(n));
  return true;
}

std::string ascii(const std::u16string& s) {
  std::string a;
  for (char16_t c : s) a += c < 0x80 ? static_cast<char>(c) : '?';
  // Other characters become '?', which keeps one character per unit for zkrbxformatkind.
  return a;
}

int32_t exportTable(TblTable* t, HkIoeFile* file, HkEntryObject* rEncoder, HkEntryObject* sessionToR) {
  if (t == nullptr || file == nullptr || rEncoder == nullptr) return HK_TBL_BAD_ARGUMENT;
  // A table without columns is written with 0 rows, whatever its row field says.
  const int64_t rows = t->columns.empty() ? 0 : t->rows;
  if (rows > kRowLimit) return HK_TBL_ROW_COUNT;
  Writer w(file);
  uint32_t head[8] = {1, static_cast<uint32_t>(t->columns.size()), static_cast<uint32_t>(rows), 0, 0, 0, 0, 0};
  w.add(head, sizeof head);
  std::string name;
  std::string text;
  for (const TblColumn& c : t->columns) {
    // Decided once per column: character columns keep this kind, numeric ones get theirs from the
    // format alone, never from the values.
    uint32_t kind = KRBX_KIND_CHAR;
    if (c.type == HK_TBL_NUMERIC) {
      std::string f = ascii(c.format);
      kind = zkrbxformatkind(f.data(), static_cast<int64_t>(f.size()));
    }
    char block[32];
    zkrbxblockhead(kind, block);
    w.add(block, sizeof block);
    if (!convert(rEncoder, reinterpret_cast<const char*>(c.name.data()), static_cast<int64_t>(c.name.size()) * 2,
                 &name)) {
      return static_cast<int32_t>(KRBX_STATUS_NO_FORM);
    }
    w.add(name.data(), name.size());
    // Writes the literal's own terminating NUL, which ends the name.
    w.add("", 1);
    for (int64_t i = 0; i < rows; ++i) {
      if (kind != KRBX_KIND_CHAR) {
        uint64_t bits = zkrbxtofile(c.numbers[static_cast<size_t>(i)], kind);
        w.add(&bits, 8);
        continue;
      }
      const std::string& s = c.texts[static_cast<size_t>(i)];
      // Trailing blanks are padding and are not sent: "ab  " goes out as "ab". They must go before
      // the conversion, while a blank is still known to be one byte ' '.
      size_t n = s.size();
      while (n > 0 && s[n - 1] == ' ') --n;
      // A text of blanks only is written as a marker byte and a NUL, so it differs from a bare
      // empty string.
      if (n == 0) {
        const char empty[2] = {static_cast<char>(KRBX_EMPTY_TEXT), 0};
        w.add(empty, 2);
        continue;
      }
      const std::string* out = &s;
      if (sessionToR != nullptr) {
        if (!convert(sessionToR, s.data(), static_cast<int64_t>(n), &text)) {
          return static_cast<int32_t>(KRBX_STATUS_NO_FORM);
        }
        out = &text;
        n = text.size();
      }
      // R's strings end at a NUL: a text that holds one cannot cross whole.
      if (std::memchr(out->data(), 0, n) != nullptr) return static_cast<int32_t>(KRBX_STATUS_NUL);
      // Checked after the conversion, which can lengthen a text.
      if (static_cast<int64_t>(n) > KRBX_MAX_TEXT) return static_cast<int32_t>(KRBX_STATUS_TOO_LONG);
      // A text that could be taken for a marker is escaped by writing its first byte twice; the
      // import drops the extra byte through zkrbxtextskip.
      if (zkrbxtextescaped(out->data(), static_cast<int64_t>(n))) w.add(out->data(), 1);
      w.add(out->data(), n);
      w.add("", 1);
    }
    // Stops after the column in which a write failed instead of converting the rest for nothing.
    if (w.status != 0) return w.status;
  }
  // Sends the last piece, smaller than kChunk. The error returns above skip this, so after them
  // the file may be incomplete and must not be used.
  w.flush();
  return w.status;
}

// The heap of the reader's block records, released when the import ends.
struct ImportHeap {
  // May be null, which importTable has to test before parsing.
  HkHeap* heap = hkHeapNew("table import");
  ImportHeap() = default;
  ImportHeap(const ImportHeap&) = delete;
  ImportHeap& operator=(const ImportHeap&) = delete;
  ~ImportHeap() {
    if (heap != nullptr) hkHeapRelease(heap);
  }
};

int32_t importTable(TblTable* t, HkIoeFile* file, HkEntryObject* rDecoder, HkEntryObject* rToSession) {
  if (t == nullptr || file == nullptr || rDecoder == nullptr) return HK_TBL_BAD_ARGUMENT;
  const int64_t size = ioeFileSize(file);
  // A negative size is really an error status and is passed on as such.
  if (size < 0) return static_cast<int32_t>(size);
  // The extra byte keeps the buffer non-empty, and so its pointer usable, for a file of size 0.
  std::vector<char> bytes(static_cast<size_t>(size) + 1);
  int64_t got = 0;
  if (int32_t rc = ioeFileRead(file, bytes.data(), size, &got); rc != 0) return rc;
  if (got != size) return IOE_SIZE_CHANGED;
  ImportHeap records;
  if (records.heap == nullptr) return HK_TBL_NO_MEMORY;
  KrbxFile f{};
  const char* why = "";
  int32_t rc = zkrbxparse(records.heap, bytes.data(), size, &f, &why);
  // A parse result of 1 means memory ran out; other failures mean a malformed file and are
  // reported as IOE_IO.
  if (rc == 1) return HK_TBL_NO_MEMORY;
  if (rc != 0) return IOE_IO;
  const int64_t rows = f.valueCount;
  std::vector<double> numbers;
  std::string cells;
  std::string converted;
  for (int32_t b = 0; b < f.blockCount; ++b) {
    const KrbxColRec& c = f.blocks[b];
    std::string raw(c.name, c.nameLength);
    std::u16string name(static_cast<size_t>(c.nameLength) + 1, u'\0');
    int64_t units = 0;
    if (c.nameLength > 0 &&
        hkTranscode(rDecoder, raw.data(), c.nameLength, reinterpret_cast<char*>(name.data()),
                    static_cast<int64_t>(name.size()) * 2, &units) != 0) {
      return HK_TBL_BAD_TEXT;
    }
    // The transcoder counts bytes: "AGE" gives 6, which is 3 units.
    units /= 2;
    // Cutting at 32 units can split a surrogate pair; when unit 32 is a high half it is dropped
    // too, leaving 31.
    if (units > kNameUnits) units = kNameUnits;
    if (units > 0 && name[static_cast<size_t>(units) - 1] >= 0xD800 && name[static_cast<size_t>(units) - 1] < 0xDC00) {
      --units;  // never half a character
    }
    if (c.kind != KRBX_KIND_CHAR) {
      numbers.resize(static_cast<size_t>(rows));
      for (int64_t i = 0; i < rows; ++i) {
        // Elements are 8 bytes wide or else taken as 4-byte integers. memcpy is used because the
        // values need not be aligned in the file's bytes.
        if (c.elementLength == 8) {
          uint64_t bits;
          std::memcpy(&bits, c.values + i * 8, 8);
          numbers[static_cast<size_t>(i)] = zkrbxfromfile(bits, c.kind);
        } else {
          int32_t v;
          std::memcpy(&v, c.values + i * 4, 4);
          numbers[static_cast<size_t>(i)] = zkrbxfromint(v, c.kind);
        }
      }
      rc = hkObjEntry<TblAddNumColumnFn>(t, TBL_ADD_NUM_COLUMN)(t, name.data(), units, numbers.data(), rows, 8);
      if (rc != 0) return rc;
      // The column just added is the last one, counted from 0.
      const uint64_t col = t->columns.size() - 1;
      if (c.kind == 4 || c.kind == 6) {
        rc = hkObjEntry<TblSetFormatFn>(t, TBL_SET_FORMAT)(t, col, u"DATE", 4, 9, 0);
      } else if (c.kind == 5 || c.kind == 7) {
        rc = hkObjEntry<TblSetFormatFn>(t, TBL_SET_FORMAT)(t, col, u"DATETIME", 8, 19, 0);
      }
      // For the kinds without a format, rc is still 0 from adding the column.
      if (rc != 0) return rc;
      continue;
    }
    // Texts: converted when the encodings differ, missing ones blank, in
    // fixed cells of the longest length.
    std::vector<std::string> texts(static_cast<size_t>(rows));
    // Starts at 1, so a column of blank texts, or one with no rows, still gets a width of one
    // byte.
    size_t longest = 1;
    const char* s = c.values;
    for (int64_t i = 0; i < rows; ++i) {
      // strlen has no bound here; it relies on zkrbxparse having accepted the block.
      const size_t n = std::strlen(s);
      std::string& out = texts[static_cast<size_t>(i)];
      // The number of leading bytes that belong to the escape and not to the text.
      const auto skip = static_cast<size_t>(zkrbxtextskip(s, static_cast<int64_t>(n)));
      if (zkrbxtextmissing(s, static_cast<int64_t>(n))) {
        out.clear();
      } else if (rToSession != nullptr && n > skip) {
        if (!convert(rToSession, s + skip, static_cast<int64_t>(n - skip), &out)) return HK_TBL_BAD_TEXT;
      } else {
        out.assign(s + skip, n - skip);
      }
      if (out.size() > longest) longest = out.size();
      s += n + 1;
    }
    // Blanks first, then each text over the start of its cell: "M" and "Anna" give width 4 and the
    // cells "M   Anna".
    cells.assign(static_cast<size_t>(rows) * longest, ' ');
    for (int64_t i = 0; i < rows; ++i) {
      const std::string& x = texts[static_cast<size_t>(i)];
      std::memcpy(&cells[static_cast<size_t>(i) * longest], x.data(), x.size());
    }
    rc = hkObjEntry<TblAddCharColumnFn>(t, TBL_ADD_CHAR_COLUMN)(
        t, name.data(), units, 0, cells.data(), static_cast<int64_t>(longest), rows,
        static_cast<int64_t>(longest));
    // Columns added before a failure stay in the table, so the caller must not take a failed
    // import for an unchanged table.
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// Turns a failed allocation into a status, so that no bad_alloc passes to the caller; hkTblImport
// does the same.
int32_t hkTblExport(HkTable* h, HkIoeFile* file, HkEntryObject* rEncoder, HkEntryObject* sessionToR) {
  try {
    return exportTable(static_cast<TblTable*>(h), file, rEncoder, sessionToR);
  } catch (const std::bad_alloc&) {
    return HK_TBL_NO_MEMORY;
  }
}

int32_t hkTblImport(HkTable* h, HkIoeFile* file, HkEntryObject* rDecoder, HkEntryObject* rToSession) {
  try {
    return importTable(static_cast<TblTable*>(h), file, rDecoder, rToSession);
  } catch (const std::bad_alloc&) {
    return HK_TBL_NO_MEMORY;
  }
}
