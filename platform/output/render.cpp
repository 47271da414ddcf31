// Tables as text on the procedure output, laid out like the plain matrix
// listing: names and labels above their columns, numbers right-aligned,
// character values left-aligned, rows wider than the line continued on
// lines that begin with ":".
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/format/value_format.h"
#include "platform/kernel/objects.h"
#include "platform/output/out_objects.h"
#include "platform/supervisor/hooks.h"
#include "platform/supervisor/sinks.h"
#include "support/text/zwchar.h"

namespace {

constexpr uint64_t kFillerBits = 0xFFFFD20000000000ull;  // the ._ below a shorter column
// The work of one cell for the BREAK polls: formatting and placing it costs
// about as much as a few dozen element operations.
constexpr int64_t kRowWork = 32;

int32_t digitsOf(int64_t n) { return static_cast<int32_t>(std::to_string(n).size()); }

// Print columns count from 1. Empty text and columns below 1 are dropped here, so callers can pass
// a label or cell that turned out empty.
void put(const std::string& text, int32_t column) {
  if (!text.empty() && column >= 1) {
    hkPrintLinePut(text.data(), static_cast<int64_t>(text.size()), column);
  }
}

void lineEnd() { hkPrintLineEnd(); }

// Lines advanced before a table: the first ends the current line.
void advance(int32_t skip) {
  // Nothing is printed for this first line when the current one is already empty. A skip of 3
  // therefore leaves two blank lines, and a skip of 0 acts like 1.
  if (!hkPrintLine().text.empty()) lineEnd();
  for (int32_t i = 1; i < skip; ++i) lineEnd();
}

std::string numberField(double x, const OutNumberFormat& f) {
  // The comparison is strict: with a fuzz of 0.001, 0.0004 prints as 0 and 0.001 keeps its value.
  // Missing values are NaNs and pass through unchanged.
  if (f.fuzz > 0 && std::isfinite(x) && std::fabs(x) < f.fuzz) x = 0;
  int32_t w = f.width > 0 ? f.width : 9;
  std::string field(static_cast<size_t>(w), ' ');
  // The formatter takes the reference by address, so it gets a copy and the caller's format stays
  // the same for the next cell.
  uint32_t ref = f.ref;
  hkFormatNumImpl(x, w, f.decimals, &ref, field.data());
  return field;
}

// Widths are display columns: a character of several bytes takes the
// columns it shows in.
int32_t columnsOf(const std::string& s) {
  return static_cast<int32_t>(zutf8columns(s.data(), static_cast<int64_t>(s.size())));
}

// The bytes of p (len bytes) that fit in `columns` columns.
size_t fitted(const char* p, int64_t len, int64_t columns) {
  return len > 0 && columns > 0 ? static_cast<size_t>(zutf8fit(p, len, columns)) : 0;
}

std::string charField(const char* p, int32_t len, uint32_t ref, int32_t width) {
  if (width < 1) width = 1;
  // Text without a format or with $w.: its characters that fit the
  // field's columns.
  if (ref == HK_FMT_NONE || ref == HK_FMT_CHAR) return std::string(p, fitted(p, len, width));
  // Other formats give a field of exactly width bytes, while the plain text above may come back
  // shorter.
  std::string field(static_cast<size_t>(width), ' ');
  hkFormatCharImpl(p, len, &ref, field.data(), width);
  return field;
}

// The columns of the widest of count labels of len bytes, each taken to at
// most 32 columns.
int32_t labelColumns(const char* labels, int32_t count, int32_t len) {
  // Without labels to measure, the declared length stands in, under the same limit of 32 columns.
  if (labels == nullptr || count <= 0) return std::min(32, len);
  int32_t widest = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* l = labels + static_cast<int64_t>(i) * len;
    widest = std::max(widest, static_cast<int32_t>(zutf8columns(l, static_cast<int64_t>(fitted(l, len, 32)))));
  }
  return widest;
}

std::string trimRight(std::string s) {
  size_t n = s.find_last_not_of(' ');
  // A string of nothing but blanks has no last non-blank character and becomes empty.
  s.resize(n == std::string::npos ? 0 : n + 1);
  return s;
}

std::string trimmed(std::string s) {
  s = trimRight(std::move(s));
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

// Names of temporaries, literals and unnamed values are not shown.
bool hiddenName(const std::string& name) {
  // rfind from position 0 can match only at the start, so these are prefix tests: _LIT12 is
  // hidden, A_LIT is not.
  return name.empty() || name == "_QORTEMP" || name.rfind("_LIT", 0) == 0 ||
         name.rfind("_TEM", 0) == 0;
}

const uint8_t* cellAddress(const OutColumn& c, int64_t row) {
  if (c.data == nullptr) return nullptr;
  // The row is not checked here, so callers must keep it within the column's data. For a pointer
  // column the slot found this way holds the address of the cell, which may be null; it is copied
  // out bytewise so the slot needs no alignment.
  const uint8_t* at = c.data + row * c.stride;
  if (!c.pointers) return at;
  const uint8_t* p;
  std::memcpy(&p, at, sizeof p);
  return p;
}

// The first n characters of UTF-8 text (a character is never split).
std::string firstChars(const std::string& s, size_t n) {
  // Each round takes one lead byte and then its continuation bytes (10xxxxxx), so a two-byte
  // letter counts once. The limit is in characters, not display columns.
  size_t at = 0;
  for (size_t k = 0; at < s.size() && k < n; ++k) {
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
  }
  return s.substr(0, at);
}

bool numericColumn(const OutColumn& c) { return c.type == 5 || c.type == 4 || c.type == 3; }

}  // namespace

std::string hkOutCellText(const OutColumn& c, int64_t row) {
  // Once rows have been taken, the column's current data is no longer consulted, and a row past
  // the taken ones is empty.
  if (!c.taken.empty()) {
    return row < static_cast<int64_t>(c.taken.size()) ? c.taken[static_cast<size_t>(row)]
                                                       : std::string();
  }
  return hkOutCellRead(c, row);
}

// Reads the cell from the column's memory as it is now, by the column's type. Values are copied
// out with memcpy because the address may not be aligned for them. A null address gives an empty
// text.
std::string hkOutCellRead(const OutColumn& c, int64_t row) {
  const uint8_t* p = cellAddress(c, row);
  if (p == nullptr) return std::string();
  switch (c.type) {
    case 5: {
      double x;
      std::memcpy(&x, p, sizeof x);
      // The filler is a NaN and would not equal even itself as a double, so its bits are compared.
      // Missing values with other bits are still formatted.
      if (c.pointers && std::bit_cast<uint64_t>(x) == kFillerBits) return std::string();
      OutNumberFormat f = hkOutFormatOf(c.formatText, c.width, c.decimals);
      f.fuzz = c.fuzz;
      // The padding goes because the column renderer aligns the text itself, in a column that may
      // be wider than the format.
      return trimmed(numberField(x, f));
    }
    case 3:
    case 4: {
      int32_t v;
      std::memcpy(&v, p, sizeof v);
      return std::to_string(v);
    }
    case 20: {
      // A text cell: reserved, length, address.
      HkOutTextCell t;
      std::memcpy(&t, p, sizeof t);
      if (t.text == nullptr || t.length == 0) return std::string();
      size_t len = static_cast<size_t>(std::min<uint64_t>(t.length, 32767));
      if (c.width > 0) len = fitted(t.text, static_cast<int64_t>(len), c.width);
      return trimRight(std::string(t.text, len));
    }
    case 66: {
      const HkHostObject* o;
      std::memcpy(&o, p, sizeof o);
      return o != nullptr && o->kind == HK_OBJKIND_TEXT ? o->text : std::string();
    }
    default: {
      const auto* text = reinterpret_cast<const char*>(p);
      // The bytes to read come from the element width, or from the column width when there is
      // none. A column width then cuts by display columns: 8 bytes of plain letters with width 3
      // show 3.
      size_t len = static_cast<size_t>(c.elemWidth > 0 ? c.elemWidth : c.width);
      if (c.width > 0) len = fitted(text, static_cast<int64_t>(len), c.width);
      return trimRight(std::string(text, len));
    }
  }
}

// All positions are settled before anything is printed: the field width, the row label area, the
// step from column to column, the columns per line and the left edge. The heading and the rows
// then use the same numbers, which keeps them lined up. Cells must be present for every row and
// column, as they are read without a null check.
void hkOutRenderMatrix(const OutMatrix& m) {
  const int32_t L = hkPrintLine().settings.lineSize > 0 ? hkPrintLine().settings.lineSize : 80;
  const bool numeric = m.numeric;
  OutNumberFormat f = hkOutFormatOf(m.formatText, 0, m.decimals);
  f.fuzz = m.fuzz;
  int32_t w = m.width > 0 ? m.width : (numeric ? 9 : std::max(1, m.elemLen));
  f.width = w;

  // A given label text wins over the name, even when it is empty, and is cut to 40 bytes. Hidden
  // names are tested just for the name.
  std::string shownText = m.hasLabelText ? m.labelText.substr(0, 40) : std::string();
  if (!m.hasLabelText && !hiddenName(m.name)) shownText = m.name;
  const int32_t shown = columnsOf(shownText);
  const bool rowGiven = m.rowLabels != nullptr;
  const bool colGiven = m.colLabels != nullptr;
  const bool rowLabelled = rowGiven || m.rowGenerated;
  const bool colLabelled = colGiven || m.colGenerated;

  int32_t rlw = 0;
  // The area holds the wider of the row labels and the shown name, plus one blank before the data:
  // labels of 5 columns and a name of 3 give 6.
  if (rowGiven) rlw = std::max(labelColumns(m.rowLabels, m.rowLabelCount, m.rowLabelLen), shown) + 1;
  // Generated labels are ROW and a number, so 12 rows need 3 + 2 columns and the blank, 6 in all.
  if (!rowGiven && m.rowGenerated) rlw = std::max(3 + digitsOf(m.rows), shown) + 1;
  int32_t colWidth = w;
  int32_t indent = 0;
  const int32_t colLabelColumns = colGiven ? labelColumns(m.colLabels, m.colLabelCount, m.colLabelLen) : 0;
  if (colGiven) {
    // Labels wider than the numbers widen the column, and the cells move right to end under them.
    // Labels of 12 columns over a field of 9 give an indent of 3.
    if (numeric) indent = std::max(0, colLabelColumns - w);
    colWidth = std::max(colLabelColumns, w);
  } else if (m.colGenerated) {
    colWidth = std::max(w, 3 + digitsOf(m.cols));
  }
  if (colLabelled) rlw = std::max(rlw, shown + 1);
  int32_t nameIndent = 0;
  const int32_t S = colWidth + 1;
  const int64_t dataWidth = static_cast<int64_t>(m.cols) * S - 1;
  if (!rowLabelled && !colLabelled) {
    // Without any labels, a name wider than the data borrows the excess as a left margin.
    // Otherwise a numeric matrix has its name end above the first column: a 1-column name over a
    // field of 9 moves right by 8.
    if (dataWidth < shown) {
      rlw = std::max(rlw, shown - static_cast<int32_t>(dataWidth));
    } else if (numeric) {
      nameIndent = std::max(0, colWidth - shown);
    }
  }
  if (m.rows < 1 || m.cols < 1) rlw = std::max(rlw, shown + 1);
  int32_t cpl = std::max(1, m.cols);
  int64_t total = static_cast<int64_t>(m.cols) * S + rlw - 1;
  if (total > L) {
    // Continuation lines need room for the colon and a blank. With a line of 80, a margin of 2 and
    // a step of 10, 78 / 10 gives 7 columns a line.
    rlw = std::max(rlw, 2);
    cpl = (L - rlw) / S;
    // At least one column goes on each line, however wide it is. This also keeps the remainder
    // tests below from dividing by zero.
    if (cpl <= 0) cpl = 1;
    total = rlw + static_cast<int64_t>(S) * cpl;
    // The margin may have grown, so the name moves by it too and still ends above the first
    // column.
    if (numeric && !rowLabelled && !colLabelled) nameIndent = std::max(0, colWidth + rlw - shown);
  }
  // A total of 60 on a line of 80 starts at column 11. A table that is still too wide after the
  // split starts at column 1.
  const int32_t s = hkPrintLine().settings.center != 0 && total <= L
                        ? static_cast<int32_t>((L - total) / 2 + 1)
                        : 1;

  advance(m.skip);
  bool put_ = false;
  if (shown > 0) {
    put(shownText, s + nameIndent);
    put_ = true;
  }
  if (colLabelled) {
    int32_t pos = s + rlw;
    for (int32_t j = 0; j < m.cols; ++j) {
      std::string label;
      // Columns past the given labels stay without a heading; generated COL labels are not mixed
      // in.
      if (colGiven && j < m.colLabelCount) {
        const char* l = m.colLabels + static_cast<int64_t>(j) * m.colLabelLen;
        label.assign(l, fitted(l, m.colLabelLen, 32));
      } else if (m.colGenerated && !colGiven) {
        label = "COL" + std::to_string(j + 1);
      }
      // Trailing blanks would count as width and push the visible label left of the numbers' right
      // edge.
      if (numeric) label = trimRight(label);
      if (!label.empty()) {
        put(label, numeric ? pos + colWidth - columnsOf(label) : pos);
        put_ = true;
      }
      pos += S;
      if (j + 1 < m.cols && (j + 1) % cpl == 0) {
        // The flag tells whether the line holds more than its colon. If not, the line is kept and
        // the next colon lands on it again, so a group of unlabelled columns takes no heading
        // line.
        if (put_) lineEnd();
        put(":", s);
        put_ = false;
        pos = s + rlw;
      }
    }
    // The first call ends the heading line and the second leaves a blank line before the rows.
    lineEnd();
    lineEnd();
  } else if (put_) {
    lineEnd();
  }

  for (int32_t i = 0; i < m.rows; ++i) {
    // BREAK reaches a long table between its rows.
    if (hkAttnStop(kRowWork * std::max(1, m.cols))) break;
    bool cont = false;
    if (rowGiven && i < m.rowLabelCount) {
      const char* l = m.rowLabels + static_cast<int64_t>(i) * m.rowLabelLen;
      put(std::string(l, fitted(l, m.rowLabelLen, 32)), s);
    } else if (!rowGiven && m.rowGenerated) {
      put("ROW" + std::to_string(i + 1), s);
    }
    int32_t pos = s + rlw + indent;
    for (int32_t j = 0; j < m.cols; ++j) {
      // Cells are stored row by row: with 4 columns, row 2 and column 1, both from 0, is cell 9.
      // The product is taken in 64 bits so a large matrix does not overflow it.
      const int64_t k = static_cast<int64_t>(i) * m.cols + j;
      std::string cell = numeric ? numberField(m.numbers[k], f)
                                 : charField(m.chars + k * m.elemLen, m.elemLen, f.ref, w);
      put(cell, pos);
      pos += S;
      if (j + 1 < m.cols && (j + 1) % cpl == 0) {
        lineEnd();
        put(":", s);
        pos = s + rlw + indent;
        cont = true;
      }
    }
    lineEnd();
    // A row that took several lines is followed by a blank line to set it apart from the next.
    if (cont) lineEnd();
  }
  lineEnd();
}

// Works in three passes: the width of each column from its heading and cells, then its position
// and segment, then the printing. A segment is the group of columns that shares one line;
// row-label columns belong to the first. Cells are read in both the width and the print pass, so
// their data must stay in place until the end.
void hkOutRenderColumns(const OutData& d, int32_t skip) {
  const int32_t L = hkPrintLine().settings.lineSize > 0 ? hkPrintLine().settings.lineSize : 80;
  const int64_t rows = d.rowCount >= 0 ? d.rowCount : d.rowsTaken;
  const size_t n = d.columns.size();

  struct Place {
    std::string top;     // a name above the column labels
    std::string bottom;  // the column's label
    int32_t width = 1;
    int32_t x = 1;
    int32_t segment = 0;
  };
  std::vector<Place> place(n);
  // Just the unbroken run of id columns at the front serves as row labels. An id column after an
  // ordinary one is placed like the ordinary ones.
  size_t ids = 0;
  while (ids < n && d.columns[ids].id) ++ids;
  for (size_t c = 0; c < n; ++c) {
    const OutColumn& col = d.columns[c];
    Place& p = place[c];
    if (col.hasLabel) {
      size_t sep = col.label.find('\0');
      if (sep == std::string::npos) {
        p.bottom = col.label;
      } else {
        p.top = col.label.substr(0, sep);
        p.bottom = col.label.substr(sep + 1);
      }
    }
    // A column that has a label, even an empty one, does not fall back to its name.
    if (!col.hasLabel && d.namedHeaders) p.bottom = col.columnTemplate.empty() ? col.name : col.columnTemplate;
    p.bottom = firstChars(trimRight(p.bottom), 32);
    // Cleared before the width is taken, so a heading that is not printed does not widen the
    // column.
    if (!col.headers) p.top = p.bottom = std::string();
    int32_t width = col.width;
    if (col.widthOfElement && (col.type == 6 || col.type == 20)) {
      // As wide as its widest cell padded to the element's bytes shows:
      // the element width for text of one byte a character.
      int32_t fewest = col.elemWidth;
      for (int64_t r = 0; r < rows && fewest > 0; ++r) {
        const std::string t = hkOutCellText(col, r);
        fewest = std::min(fewest, static_cast<int32_t>(t.size()) - columnsOf(t));
      }
      width = col.elemWidth - (rows > 0 ? fewest : 0);
    }
    p.width = std::max({1, width, columnsOf(p.bottom)});
    // A count or a text object wider than its column widens it, so that
    // neighbours never run together (numbers are formatted to the width,
    // other texts cut to it).
    const bool unbounded = col.type == 3 || col.type == 4 || col.type == 66 || !col.taken.empty();
    // Taken rows are measured too, whatever their type, since their text is stored as it came. The
    // cap of 32767 bounds what one cell can add.
    for (int64_t r = 0; unbounded && r < rows; ++r) {
      p.width = std::max(p.width, std::min(columnsOf(hkOutCellText(col, r)), 32767));
    }
  }

  // Columns in order; one that would pass the line starts a continuation
  // segment at the first column after the row labels.
  int32_t x = 1;
  int32_t lead = 1;
  for (size_t c = 0; c < ids; ++c) {
    place[c].x = c == 0 ? 1 : x + d.columns[c].prespace;
    x = place[c].x + place[c].width;
  }
  // Ordinary columns start here in every segment. One row-label column of width 5 leaves x at 6,
  // and a prespace of 2 gives 8. When all columns are row labels, index 0 just keeps the read in
  // range.
  lead = ids > 0 ? x + d.columns[ids < n ? ids : 0].prespace : 1;
  int64_t total = ids > 0 ? x - 1 : 0;
  for (size_t c = ids; c < n; ++c) {
    total += (c == 0 ? 0 : d.columns[c].prespace) + place[c].width;
  }
  // Continuation lines carry a colon in column 1, so data starts no earlier than column 3.
  if (total > L && lead < 3) lead = 3;
  int32_t segment = 0;
  x = lead;
  for (size_t c = ids; c < n; ++c) {
    int32_t at = c == ids ? lead : x + d.columns[c].prespace;
    // A column of width 8 at 75 would end at 82 and moves to the next segment on a line of 80. The
    // first ordinary column is never moved, so one wider than the line still gets a place.
    if (c > ids && at + place[c].width - 1 > L) {
      ++segment;
      at = lead;
    }
    place[c].x = at;
    place[c].segment = segment;
    x = at + place[c].width;
  }
  const int32_t segments = segment + 1;

  auto aligned = [&](size_t c, const std::string& text) {
    const Place& p = place[c];
    // Without a given justification, numeric types go right and the others left, for headings and
    // cells alike.
    const int32_t just = d.columns[c].just != 0 ? d.columns[c].just : numericColumn(d.columns[c]) ? 3 : 1;
    const int32_t len = columnsOf(text);
    int32_t at = just == 3 ? p.x + p.width - len : just == 2 ? p.x + (p.width - len) / 2 : p.x;
    // Text wider than its column can give a start below 1, which put would drop.
    put(text, std::max(1, at));
  };

  advance(skip);
  if (!d.title.empty()) {
    put(d.title, 1);
    lineEnd();
  }
  for (const std::string& t : d.subtitles) {
    put(t, 1);
    lineEnd();
  }
  for (int32_t seg = 0; seg < segments; ++seg) {
    for (int level = 0; level < 2; ++level) {
      bool any = false;
      for (size_t c = 0; c < n; ++c) {
        const std::string& t = level == 0 ? place[c].top : place[c].bottom;
        if (!t.empty() && (c < ids ? seg == 0 : place[c].segment == seg)) any = true;
      }
      // A heading level without text in this segment takes no line.
      if (!any) continue;
      if (seg > 0) put(":", 1);
      for (size_t c = 0; c < n; ++c) {
        // Row labels print in the first segment alone; later segments leave their space blank
        // after the colon.
        if (c < ids ? seg != 0 : place[c].segment != seg) continue;
        aligned(c, level == 0 ? place[c].top : place[c].bottom);
      }
      lineEnd();
    }
  }
  for (int64_t r = 0; r < rows; ++r) {
    if (hkAttnStop(kRowWork * static_cast<int64_t>(std::max<size_t>(1, n)))) break;
    for (int32_t seg = 0; seg < segments; ++seg) {
      if (seg > 0) put(":", 1);
      for (size_t c = 0; c < n; ++c) {
        if (c < ids ? seg != 0 : place[c].segment != seg) continue;
        aligned(c, hkOutCellText(d.columns[c], r));
      }
      lineEnd();
    }
    // Rows split over several lines are separated by a blank line.
    if (segments > 1) lineEnd();
  }
  lineEnd();
}

void hkOutRenderFactoid(const OutFactoid& f) {
  advance(1);
  if (!f.title.empty()) {
    put(f.title, 1);
    lineEnd();
    lineEnd();
  }
  size_t w = 0;
  // Labels are padded to the widest one so the values line up. Widths here are bytes: a widest
  // label of 10 puts the values at column 13, after two blanks.
  for (const OutFactoid::Entry& e : f.entries) w = std::max(w, trimRight(e.label).size());
  for (const OutFactoid::Entry& e : f.entries) {
    std::string label = trimRight(e.label);
    label.resize(w, ' ');
    put(label, 1);
    put(e.value, static_cast<int32_t>(w) + 3);
    lineEnd();
  }
  lineEnd();
}

void hkOutRenderLine(const std::string& text, int32_t blank, int32_t indent, bool centre) {
  const int32_t L = hkPrintLine().settings.lineSize > 0 ? hkPrintLine().settings.lineSize : 80;
  // The extra 1 ends a line still in progress, so the blank lines come on top of it.
  advance(1 + blank);
  std::string t = trimRight(text);
  int32_t at = 1 + 2 * std::max(0, indent - 1);
  const auto len = static_cast<int32_t>(t.size());
  // Centring replaces the indent: 20 bytes on a line of 80 start at column 31. Text that fills the
  // line or passes it keeps the indented start.
  if (centre && hkPrintLine().settings.center != 0 && len < L) at = (L - len) / 2 + 1;
  if (!t.empty()) put(t, at);
  // Blank text still ends a line and so prints as an empty one.
  lineEnd();
}
