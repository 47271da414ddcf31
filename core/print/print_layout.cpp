// The layout of one printed value: its labels, label text and format, the
// field and column widths, the row-label area, the name's indentation and
// how the columns split when they do not fit on one line.
#include <algorithm>
#include <cstring>

#include "core/print/heading.h"
#include "core/step/memory.h"
#include "core/print/print_block.h"
#include "core/step/state.h"
#include "host/hkformat.h"
#include "host/hkinstance.h"
#include "host/hkmodule.h"
#include "host/hksupervisor.h"
#include "support/text/zstring.h"
#include "support/text/zwchar.h"

namespace {

// A format as printing uses it, from a format item or the value's attributes.
struct PrintFormat {
  // Stays false when there is no format or the format is EMPTY. The name and text arrays are then
  // uninitialized, so they may be read only after this flag has been tested.
  bool present = false;
  int16_t width = 0;
  int16_t decimals = 0;
  uint32_t ref = 0;
  char name[32];
  char text[43];
};

// A name is stored as a length byte followed by its characters. The cast to unsigned keeps a
// length above 127 from turning negative, and a missing value or name counts as length 0.
int32_t nameLen(const ValueDesc* v) {
  return v != nullptr && v->name != nullptr ? static_cast<uint8_t>(v->name[0]) : 0;
}
const char* nameChars(const ValueDesc* v) { return v->name + 1; }

bool blank(const char* p, int32_t n) { return ztrimlen(p, n) == 0; }

// "EMPTY" asks for no format at all.
bool emptyFormat(const char* name32) {
  // The five letters and 27 blanks make up the full 32-character field, so a longer name that
  // merely starts with EMPTY is still treated as a format.
  return std::memcmp(name32, "EMPTY", 5) == 0 && blank(name32 + 5, 27);
}

// The format registry's reference for a format name, when the format item
// carries none.
uint32_t lookupRef(const char* name32) {
  // Returns 0 for a blank name and for a failed lookup, so a format without a reference does not
  // stop the layout.
  HkFormatLimits limits{};
  int32_t code = 0;
  if (blank(name32, 32)) return 0;
  if (hkNameLookup(hkTaskHandle(), name32, 32, 'F', &limits, &code) != 0) return 0;
  return static_cast<uint32_t>(code);
}

// An EMPTY item returns a struct with present false. Because qorprintlayout assigns the whole
// struct, such an item also cancels a format that came from the attributes or an earlier item.
PrintFormat fromItem(const FlistRec* f) {
  PrintFormat p;
  if (emptyFormat(f->fmtName)) return p;
  p.present = true;
  p.width = f->width;
  p.decimals = f->decimals;
  std::memcpy(p.name, f->fmtName, sizeof p.name);
  std::memcpy(p.text, f->fmtText, sizeof p.text);
  p.ref = f->fmtRef != 0 ? f->fmtRef : lookupRef(p.name);
  return p;
}

// The attributes keep no format text: it is written from the name, the
// width and the decimals ("BEST12.", "8.2").
PrintFormat fromAttrs(const ValueAttrs* a) {
  PrintFormat p;
  if (a->fmtFlag == 0 || emptyFormat(a->fmtName)) return p;
  p.present = true;
  p.width = a->fmtWidth;
  p.decimals = a->fmtDecimals;
  std::memcpy(p.name, a->fmtName, sizeof p.name);
  p.ref = a->fmtCode != 0 ? a->fmtCode : lookupRef(p.name);
  char text[64];
  int32_t n = ztrimlen(a->fmtName, 32);
  char name[33];
  std::memcpy(name, a->fmtName, static_cast<size_t>(n));
  name[n] = '\0';
  // A name DATE with width 9 and no decimals gives "DATE9.", a blank name with 8 and 2 gives
  // "8.2", and a name with neither number gets just the trailing period.
  if (a->fmtDecimals > 0) {
    hkSnprintf(text, sizeof text, "%s%d.%d", name, static_cast<int32_t>(a->fmtWidth),
               static_cast<int32_t>(a->fmtDecimals));
  } else if (a->fmtWidth > 0) {
    hkSnprintf(text, sizeof text, "%s%d.", name, static_cast<int32_t>(a->fmtWidth));
  } else {
    hkSnprintf(text, sizeof text, "%s.", name);
  }
  zblankmove(text, static_cast<int32_t>(std::strlen(text)), p.text, 43);
  return p;
}

// A numeric label matrix as a character matrix of its "%g" texts, padded to
// the longest. The descriptor and its data belong to the block.
ValueDesc* labelsAsText(ValueDesc* labels) {
  const int64_t n = static_cast<int64_t>(labels->rows) * labels->cols;
  const auto* x = static_cast<const double*>(labels->data);
  char buf[32];
  int32_t longest = 0;
  // The first pass only measures, because the common element length must be known before the data
  // is allocated. The values 1, 2.5 and 100 give a length of 3. The limit of 31 is the text that
  // buf can hold, since the print call may report a longer length.
  for (int64_t i = 0; i < n; ++i) {
    longest = std::max(longest, std::min(31, hkSnprintf(buf, sizeof buf, "%g", x[i])));
  }
  auto* v = static_cast<ValueDesc*>(qormemget(static_cast<int32_t>(sizeof(ValueDesc))));
  v->type = VT_CHARACTER;
  v->index = -1;
  v->rows = labels->rows;
  v->cols = labels->cols;
  v->elemLen = static_cast<uint32_t>(longest);
  if (n > 0 && longest > 0) {
    void* data = nullptr;
    // On failure the half-built descriptor is released here, as no block owns it yet. The null
    // result makes textLabels return false and qorprintlayout give up the block.
    if (qortmpget(&data, n * longest) == nullptr) {
      hkMessage(178, 1, static_cast<int64_t>(n * longest));
      qormemfree(v, static_cast<int32_t>(sizeof(ValueDesc)));
      return nullptr;
    }
    auto* out = static_cast<char*>(data);
    for (int64_t i = 0; i < n; ++i) {
      int32_t len = std::min(31, hkSnprintf(buf, sizeof buf, "%g", x[i]));
      zblankmove(buf, len, out + i * longest, longest);
    }
    v->data = data;
  }
  return v;
}

// Row or column labels as a character matrix: converted when numeric,
// refused with (178,60) when of another type.
bool textLabels(PrintBlock* b, ValueDesc** labels, int which) {
  // The argument which picks the slot in ownedLabels, 0 for rows and 1 for columns. A numeric
  // matrix without data is not converted and falls through to the refusal below.
  ValueDesc* l = *labels;
  if (l->type == VT_NUMERIC && l->data != nullptr) {
    ValueDesc* t = labelsAsText(l);
    if (t == nullptr) return false;
    // The slot is what qorprintblockfree releases. The caller's pointer is switched to the same
    // copy, so the later width and cursor code sees only character labels.
    b->ownedLabels[which] = t;
    *labels = t;
    return true;
  }
  if (l->type != VT_CHARACTER) {
    hkMessage(178, 60);
    return false;
  }
  return true;
}

int32_t labelCount(const ValueDesc* l) {
  // The product is formed in 64 bits and then limited, so a large matrix cannot overflow the
  // count. Labels without data count as none.
  int64_t n = static_cast<int64_t>(l->rows) * l->cols;
  return l->data == nullptr || n < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

}  // namespace

// Compares the session's encoding with the id the host gives for UTF-8. If a host structure is
// absent or the lookup fails the answer is false, and text is then measured as one column per
// byte.
bool qorprintutf8session() {
  const HostBlock* hb = zhostblock;
  HkInstance* inst = zhostinstance;
  if (hb == nullptr || hb->session == nullptr || inst == nullptr || inst->entries == nullptr ||
      inst->entries[HK_INST_NLS] == nullptr) {
    return false;
  }
  uint32_t id = 0;
  if (hkLocaleEncodingId(hkLocale(inst), u"UTF-8", 5, &id) != 0) return false;
  return hb->session->sessEncodingId == id;
}

int32_t qorprinttextcolumns(const char* s, int32_t n, bool utf8) {
  return utf8 && n > 0 ? static_cast<int32_t>(zutf8columns(s, n)) : std::max(0, n);
}

// The counterpart of qorprinttextcolumns: it takes a limit in columns and returns a number of
// bytes. Outside UTF-8 the two are the same, so 40 bytes in 32 columns give 32.
int32_t qorprinttextfit(const char* s, int32_t n, int32_t columns, bool utf8) {
  if (!utf8) return std::max(0, std::min(n, columns));
  return n > 0 && columns > 0 ? static_cast<int32_t>(zutf8fit(s, n, columns)) : 0;
}

// The cap is applied to the element's bytes before columns are counted. Outside UTF-8, or when
// there is no data to measure, the byte length itself is the answer; otherwise the scan stops as
// soon as one element takes len columns.
int32_t qorprintwidest(const ValueDesc* v, int32_t cap, bool utf8) {
  const auto len = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(cap), v->elemLen));
  if (!utf8 || v->data == nullptr || len == 0) return len;
  const int64_t n = static_cast<int64_t>(v->rows) * v->cols;
  int32_t widest = 0;
  for (int64_t i = 0; i < n && widest < len; ++i) {
    const char* e = static_cast<const char*>(v->data) + i * v->elemLen;
    widest = std::max(widest, qorprinttextcolumns(e, len, true));
  }
  return n > 0 ? widest : len;
}

// A literal is a single character cell whose name begins with *LIT. The layout gives it no name of
// its own and no generated row or column labels.
int32_t qorprintisliteral(const ValueDesc* v) {
  return v != nullptr && v->type == VT_CHARACTER && v->rows == 1 && v->cols == 1 &&
                 nameLen(v) >= 4 && std::memcmp(nameChars(v), "*LIT", 4) == 0
             ? 1
             : 0;
}

// Writes the number into an 8-character field, moves it to the left and measures what is left
// after trimming, so 120 gives 3. A failed conversion counts as one digit.
int32_t qorprintdigits(int64_t n) {
  char buf[8];
  if (hkFormatApplyNum(static_cast<double>(n), 8, 0, nullptr, buf) != 0) return 1;
  zjustify(buf, 8, 'l', nullptr, nullptr);
  return ztrimlen(buf, 8);
}

// Frees only the label matrices that labelsAsText made for this block. Labels taken from
// attributes or items, and the value itself, belong to others and are left alone. A null block is
// accepted.
void qorprintblockfree(PrintBlock* b) {
  if (b == nullptr) return;
  for (ValueDesc*& l : b->ownedLabels) {
    if (l == nullptr) continue;
    qortmpfree(&l->data);
    qormemfree(l, static_cast<int32_t>(sizeof(ValueDesc)));
    l = nullptr;
  }
  qormemfree(b, static_cast<int32_t>(sizeof(PrintBlock)));
}

// With isValue 0 the source is a list item whose following items may carry options; otherwise it
// is the value itself. The value must not be null, since its data is read at once. The caller
// releases the result with qorprintblockfree; null means the labels could not be used.
PrintBlock* qorprintlayout(void* source, int32_t isValue) {
  CoreState* cs = qorstate();
  SlistRec* item = isValue == 0 ? static_cast<SlistRec*>(source) : nullptr;
  ValueDesc* v = item != nullptr ? item->value : static_cast<ValueDesc*>(source);
  const int32_t L = cs->printLine->lineSize;
  const bool literal = qorprintisliteral(v) != 0;

  auto* b = static_cast<PrintBlock*>(qormemget(static_cast<int32_t>(sizeof(PrintBlock))));
  b->value = v;
  b->utf8 = qorprintutf8session();
  b->nameLength = static_cast<int16_t>(literal ? 0 : nameLen(v));
  b->cursor = static_cast<uint8_t*>(v->data);
  if (cs->traceOn != 0) qorvalheading(v, 1);

  PrintFormat format;
  // Attributes are read before the item list, so an option given in the list replaces the one
  // stored with the value.
  if (const ValueAttrs* a = v->attrs) {
    b->rowNames = a->rowNames;
    b->colNames = a->colNames;
    b->label = a->label;
    format = fromAttrs(a);
  }
  if (b->label != nullptr) b->nameLength = static_cast<int16_t>(std::min<uint32_t>(40, b->label->elemLen));

  if (item != nullptr) {
    for (SlistRec* o = item->next; o != nullptr; o = o->next) {
      // Format records are recognised by num and read as FlistRec, so this test has to come before
      // type is looked at. They never end the scan, while another item with a type below 1 does.
      if (o->num >= SL_FORMAT) {
        format = fromItem(reinterpret_cast<const FlistRec*>(o));
        continue;
      }
      if (o->type < 1) break;
      switch (o->type) {
        case PRINT_ITEM_ROWNAME: b->rowNames = o->value; break;
        case PRINT_ITEM_COLNAME: b->colNames = o->value; break;
        case PRINT_ITEM_LABEL:
          b->label = o->value;
          if (b->label != nullptr) {
            b->nameLength = static_cast<int16_t>(std::min<uint32_t>(40, b->label->elemLen));
          }
          break;
        default: continue;
      }
      // An option's value would otherwise still count as a value to print when qorprintplain walks
      // on through the list. A repeated layout of the same item still finds the option, because
      // the scan goes by type.
      if (o->num == SL_EVALUATED) o->num = SL_VALUE;
    }
  }
  // The label is shown as text in the name's place, nameLength bytes of its
  // data. A numeric label would show the bytes of its doubles and one without
  // a value has nothing to show, so either is left out and the value's name
  // is shown, as without a label. No message: PRINT goes on, as it does for
  // a value printed under its own name.
  if (b->label != nullptr && (b->label->type != VT_CHARACTER || b->label->data == nullptr)) {
    b->label = nullptr;
    b->nameLength = static_cast<int16_t>(literal ? 0 : nameLen(v));
  }

  // The columns the name (or the label text) takes.
  const char* nameText = b->label != nullptr ? static_cast<const char*>(b->label->data)
                         : v->name != nullptr ? nameChars(v)
                                              : "";
  const int32_t nameColumns = qorprinttextcolumns(nameText, b->nameLength, b->utf8);

  b->rowLabelWidth = 0;
  if (cs->traceOn != 0) {
    qorvalheading(b->rowNames, 1);
    qorvalheading(b->colNames, 1);
  }
  if (item != nullptr && b->rowNames != nullptr) {
    if (!textLabels(b, &b->rowNames, 0)) {
      qorprintblockfree(b);
      return nullptr;
    }
    b->rowCursor = static_cast<uint8_t*>(b->rowNames->data);
    b->rowNameCount = labelCount(b->rowNames);
    // Labels and name share this area, and one blank separates it from the data: labels 6 columns
    // wide under a 4-column name give 7.
    b->rowLabelWidth = static_cast<int16_t>(
        std::max<int32_t>(qorprintwidest(b->rowNames, 32, b->utf8), nameColumns) + 1);
  } else {
    if (item == nullptr) b->rowNames = nullptr;
    if (cs->optAutoname != 0 && !literal && item != nullptr) {
      // Room for the generated labels: 12 rows need 3 + 2 = 5 columns, so with a shorter name the
      // area is 6 wide.
      b->rowLabelWidth =
          static_cast<int16_t>(std::max<int32_t>(3 + qorprintdigits(v->rows), nameColumns) + 1);
    }
  }

  const bool numeric = v->type == VT_NUMERIC;
  // The order decides: a stated width wins, then $HEX takes two digits per byte (5 bytes give 10),
  // then a character format takes the widest element but at least 1. A numeric value without a
  // stated width takes the session's field width even when it has a format.
  if (format.present && format.width > 0) {
    b->width = format.width;
  } else if (format.present && std::memcmp(format.name, "$HEX", 4) == 0) {
    b->width = static_cast<int16_t>(std::min<uint32_t>(2 * v->elemLen, INT16_MAX));
  } else if (format.present && !numeric) {
    b->width = static_cast<int16_t>(std::max<int32_t>(1, qorprintwidest(v, INT16_MAX, b->utf8)));
  } else if (numeric) {
    b->width = cs->fieldWidth;
  } else {
    b->width = static_cast<int16_t>(qorprintwidest(v, INT16_MAX, b->utf8));
  }
  if (format.present) {
    b->decimals = format.decimals;
    b->formatRef = format.ref;
    std::memcpy(b->formatText, format.text, sizeof b->formatText);
  } else {
    b->decimals = numeric ? HK_FMT_ANY_DECIMALS : 0;
  }

  b->colLabelIndent = 0;
  // Zero when names are switched off, so that no room is kept for a name that is not printed.
  const int32_t shown = cs->optName != 0 ? nameColumns : 0;
  if (b->colNames != nullptr) {
    if (!textLabels(b, &b->colNames, 1)) {
      qorprintblockfree(b);
      return nullptr;
    }
    const int32_t w = qorprintwidest(b->colNames, 32, b->utf8);
    b->colNameCount = labelCount(b->colNames);
    // Numeric cells end where their labels end. A 10-column label over a field of 8 gives an
    // indent of 2 and a column width of 10.
    if (numeric) b->colLabelIndent = static_cast<int16_t>(std::max(0, w - b->width));
    b->colWidth = static_cast<int16_t>(std::max<int32_t>(w, b->width));
    b->rowLabelWidth = static_cast<int16_t>(std::max<int32_t>(b->rowLabelWidth, shown + 1));
  } else if (cs->optAutoname != 0 && !literal && item != nullptr) {
    b->colWidth = static_cast<int16_t>(std::max<int32_t>(b->width, 3 + qorprintdigits(v->cols)));
  } else {
    b->colWidth = b->width;
  }

  // Each column is followed by one blank, and dataWidth leaves out the last one: three columns of
  // 8 give S = 9 and a data width of 26.
  const int32_t S = b->colWidth + 1;
  const int64_t cols = std::max(0, v->cols);
  const int64_t dataWidth = cols * S - 1;
  // Without any labels the name stands directly over the data. A name of 8 over data 5 wide pushes
  // the data right by 3, while a one-column name over a numeric column of 9 is indented by 8 to
  // end with the first number.
  if (b->colNames == nullptr && b->rowNames == nullptr && cs->optAutoname == 0) {
    if (dataWidth < shown) {
      b->rowLabelWidth = static_cast<int16_t>(std::max<int64_t>(b->rowLabelWidth, shown - dataWidth));
    } else if (numeric) {
      b->nameIndent = static_cast<int16_t>(std::max(0, b->colWidth - shown));
    }
  }
  if ((b->colNames != nullptr && b->rowNames == nullptr) || v->data == nullptr) {
    b->rowLabelWidth = static_cast<int16_t>(std::max<int32_t>(b->rowLabelWidth, shown + 1));
  }

  b->colsPerLine = static_cast<int32_t>(cols);
  b->lineGroups = 1;
  int64_t total = cols * S + b->rowLabelWidth - 1;
  if (total > L) {
    // Continuation lines begin with ":", so the area needs that column and a blank after it.
    b->rowLabelWidth = std::max<int16_t>(b->rowLabelWidth, 2);
    // With a line of 80, 12 columns of width 9 and an area of 2, S is 10 and 78 / 10 gives 7
    // columns per line. That makes (12 + 6) / 7 = 2 line groups and a total of 2 + 70 = 72.
    int32_t cpl = (L - b->rowLabelWidth) / S;
    // A column wider than the line still gets a line to itself, and the division below never meets
    // a zero.
    if (cpl <= 0) cpl = 1;
    b->colsPerLine = cpl;
    b->lineGroups = static_cast<int32_t>((cols + cpl - 1) / cpl);
    total = b->rowLabelWidth + static_cast<int64_t>(S) * cpl;
    if (numeric && b->colNames == nullptr && b->rowNames == nullptr && cs->optAutoname == 0) {
      // The row-label area may just have grown, so the indent is worked out again with it
      // included; the name still ends with the first column.
      b->nameIndent = static_cast<int16_t>(std::max(0, b->colWidth + b->rowLabelWidth - shown));
    }
  }
  b->totalWidth = static_cast<int16_t>(std::min<int64_t>(total, INT16_MAX));

  if (cs->traceOn != 0) {
    hkLogf("prnm: leng=%d colspace=%ld colsize=%d rowsize=%d width=%d nameind=%d", shown,
           dataWidth, static_cast<int32_t>(b->colWidth), static_cast<int32_t>(b->rowLabelWidth),
           static_cast<int32_t>(b->totalWidth), static_cast<int32_t>(b->nameIndent));
  }
  return b;
}
