/*
 * Prints a numeric matrix as a text table, split into panels of columns when the line is too
 * narrow. qbecpf packs its arguments and option letters into a request; zprtformchar then measures
 * the labels, settles the widths, picks the number formats, and writes panel after panel with a
 * title, column labels and rows. The helpers share the working values through the request's work
 * pointer, which is set just for the length of that call. Title lines go through a cache in the
 * print record, so a title must be split before zprttitle prints it.
 */
#include "nlp/support/zmatprint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/hkkernel.h"
#include "host/hkprint.h"
#include "host/hksupervisor.h"
#include "host/hktextpool.h"
#include "host/hostblock.h"
#include "support/text/zstring.h"

namespace {

constexpr uint32_t kPoolColumns = 0x2004;  // the per-column arrays
constexpr uint32_t kPoolTitle = 0x2000;    // the title cache
// Title lines beyond the tenth are not kept and so not printed.
constexpr int32_t kTitlePieces = 10;

// The lines of a split title, as the print state keeps them.
struct TitleCache {
  int32_t count;
  struct {
    int16_t start;
    int16_t length;
  } piece[kTitlePieces];
};
static_assert(sizeof(TitleCache) == 44);

HkPrintSettings* printState() {
  HkPrintSettings* ps = nullptr;
  if (hkPrintLineState(zhostblock != nullptr ? zhostblock->task : nullptr, &ps) < 0) return nullptr;
  return ps;
}

// The print record that keeps the title cache for the step.
void*& titleCacheCell() { return static_cast<HkPrintRecord*>(hkPrintObject(0))->titleCache; }

int32_t linesLeft(const HkPrintSettings* ps) {
  // Without a page size the count is so large that the paging tests below do not fire for a table
  // of practical size.
  return ps->pageSize > 0 ? ps->pageSize - ps->line : INT32_MAX / 2;
}

// Ends the line being built, when there is one.
void lineFinish(const HkPrintSettings* ps) {
  if (ps->column > 0) hkPrintLineEnd(0);
}

// Extends the line with blanks up to column col - 1, so that what a
// callback appends starts at col.
void padTo(const HkPrintSettings* ps, int32_t col) {
  char b[64];
  std::memset(b, ' ', sizeof b);
  // The distance is taken once, before the loop writes: from column 9 to col 100 it is 90, put out
  // as 64 and 26 blanks.
  for (int32_t n = col - 1 - ps->column; n > 0; n -= 64) hkPrintPut(0, b, std::min(n, 64), -1);
}

// 10^k for k in [-31, 30].
double powerOfTen(int32_t k) {
  static const double table[32] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                                   1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21,
                                   1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31};
  // The table ends at index 31, so callers must clamp: smallLimit does so itself, and zfmtpval
  // keeps its decimals at 30 or less.
  return k >= 0 ? table[k] : 1.0 / table[-k];
}

// The magnitude under which an element printed with `code` keeps fewer
// significant digits than in E notation; 0 for codes that are not decimals.
double smallLimit(int32_t code, int32_t w) {
  if (code > 32) return 0.0;
  // With w = 12 and code = 4 the exponent is min(5, 8) - 4 = 1, so magnitudes under 10 switch to
  // the E form.
  return powerOfTen(std::clamp(std::min(w - 7, 8) - code, -31, 30));
}

}  // namespace

// The printer's working values for one request.
struct PrintWork {
  // Lives on the stack of zprtformchar; helpers and callbacks may use it only while that call
  // runs.
  HkPrintSettings* ps;
  PrintElementFn* element;
  int32_t rw, cw, tw, w, c, g;  // row label, column label, trailing, number, cell widths; gap
  int32_t rowWidth, colWidth, colStride, rowStride, trailStride, trailWidth;
  char rule;
};

namespace {

void rowLabel(PrintRequest* r, int32_t i, int32_t left) {
  const PrintWork& w = *r->work;
  // Zero means that there are no row labels and no heading, or that they are blank, and the column
  // takes no room.
  if (w.rw == 0) return;
  if (r->rowlabel != nullptr) {
    padTo(w.ps, left);
    r->rowlabel(r, i, w.rw);
  } else if (r->rowlabels != nullptr) {
    // rowhead may have widened the column beyond a label's own field.
    hkPrintPut(0, r->rowlabels + static_cast<int64_t>(i) * w.rowStride, std::min(w.rw, w.rowWidth), left);
  }
}

void colLabel(PrintRequest* r, int32_t j, int32_t start) {
  const PrintWork& w = *r->work;
  if (r->collabel != nullptr) {
    padTo(w.ps, start);
    r->collabel(r, j, w.c);
  } else if (r->collabels != nullptr) {
    const char* label = r->collabels + static_cast<int64_t>(j) * w.colStride;
    const int32_t t = ztrimlen(label, w.colWidth);
    // Right-justifies the label in its cell: with start 9, c = 14 and 5 characters it begins at 18
    // and ends at 22, the cell's last column.
    if (t > 0) hkPrintPut(0, label, t, start + w.c - t);
  }
}

// The column-label line of columns first..last-1 and, with the underline
// flag, the rule under it (in the line that the first row ends).
void labelLine(PrintRequest* r, int32_t first, int32_t last, int32_t left, bool afterTitle) {
  const PrintWork& w = *r->work;
  // Without column labels the row heading and the rule are skipped as well.
  if (w.cw <= 0) return;
  if (afterTitle) {
    // The title's own last line is already ended when zprttitle wrote it, so this leaves a blank
    // line between title and labels.
    hkPrintLineEnd(0);
  } else {
    lineFinish(w.ps);
  }
  if (r->rowhead != nullptr) hkPrintPut(0, r->rowhead, static_cast<int32_t>(std::strlen(r->rowhead)), left);
  for (int32_t j = first; j < last; ++j) colLabel(r, j, left + w.rw + (j - first) * w.c);
  hkPrintLineEnd(0);
  if (r->underline) hkPrintFill(0, &w.rule, 1, w.rw + (last - first) * w.c, left);
}

void titleLines(PrintRequest* r) {
  if (r->title == nullptr) return;
  lineFinish(r->work->ps);
  r->titleprint(r->title);
}

}  // namespace

// Reads element (i, j), both from 0, under the request's shape. The packed forms share one index,
// built from the larger and the smaller subscript: (3, 1) gives 3 * 4 / 2 + 1 = 7, and (1, 3)
// gives the same place, which is what makes shape 's' symmetric. The triangular shapes return 0 on
// the other side of the diagonal without touching the data. A leading dimension of 0 means tightly
// stored rows, or columns for 'c'.
double zpmval(PrintRequest* r, int32_t i, int32_t j) {
  const int64_t ld = r->ld != 0 ? r->ld : (r->shape == 'c' ? r->rows : r->cols);
  const int64_t hi = std::max(i, j);
  const int64_t packed = hi * (hi + 1) / 2 + std::min(i, j);
  switch (r->shape) {
    case 0:
    case 'r': return r->data[i * ld + j];
    case 'c': return r->data[i + j * ld];
    case 'd': return i == j ? r->data[i] : 0.0;
    case 'l':
    case 't': return i < j ? 0.0 : r->data[packed];
    case 'u': return i > j ? 0.0 : r->data[packed];
    case 's': return r->data[packed];
    default:
      hkDiagf("zpmval: invalid shape=%c", static_cast<int32_t>(r->shape));
      return 0.0;
  }
}

// Formats a p-value into exactly w characters, without a NUL. The result is 1 when the field is
// too narrow and holds asterisks, otherwise 0. A width under 1 becomes 6, so out must then have
// room for 6.
int32_t zfmtpval(double x, int32_t w, int32_t d, char* out) {
  if (w < 1) w = 6;
  if (w <= 2) {
    std::memcpy(out, "**", static_cast<size_t>(w));
    return 1;
  }
  if (w > 32) {
    std::memset(out, ' ', static_cast<size_t>(w));
    out += w - 32;  // the field stays right-justified
    w = 32;
  }
  // Decimals that do not fit fall back to w - 2, at most 30 since w is at most 32 here.
  const int32_t dd = d > 0 && d < w - 2 ? d : w - 2;
  // Tested before the clamp to 0 below, which would turn minus infinity into a tiny p-value.
  if (!std::isfinite(x)) {
    hkSupCall186(w, dd, x, out);
    return 0;
  }
  const double v = std::max(x, 0.0);
  const double least = powerOfTen(-dd);
  if (least > v) {
    hkSupCall63(w, dd, least, out);
    // Puts the sign just left of the decimal point: with w = 6 and dd = 4 the index is 0, and
    // 0.00003 is shown as less than 0.0001.
    out[w - dd - 2] = '<';
    return 0;
  }
  hkSupCall184(w, dd, v, out, nullptr);
  return 0;
}

// Gives the column, counted from 1, at which a block of this width starts. On a line of 100 a
// width of 40 gives 31; without centering, or when the block is wider than the line, it is 1.
int32_t zprtcenter(int32_t width) {
  const HkPrintSettings* ps = printState();
  if (ps == nullptr || ps->center == 0 || width > ps->lineSize) return 1;
  return (ps->lineSize - width) / 2 + 1;
}

// Fills the title cache and returns the number of lines plus one, 0 for a null text, or -1 without
// a pool or memory. The cache is allocated once and overwritten by each split, so it describes the
// latest title alone.
int32_t zprttitlesplit(int32_t flags, const char* text) {
  if (zhostblock == nullptr || zhostblock->pool == nullptr) return -1;
  void*& cell = titleCacheCell();
  if (cell == nullptr) {
    cell = hkPoolAlloc(zhostblock->pool, sizeof(TitleCache), kPoolTitle);
    if (cell == nullptr) return -1;
  }
  TitleCache* cache = static_cast<TitleCache*>(cell);
  cache->count = 0;
  if (text == nullptr) return 0;
  int32_t status = 0;
  int64_t start = 0, length = 0, extent = 0;
  while (cache->count < kTitlePieces) {
    hkTextMeasureCall7(static_cast<uint32_t>(flags), text, -1, 0, &status, &start, &length, &extent);
    if (status < 0) break;
    auto& p = cache->piece[cache->count++];
    p.start = static_cast<int16_t>(std::min<int64_t>(start, INT16_MAX));
    // Start and length together stay within 32767, the range of the 16-bit fields.
    p.length = static_cast<int16_t>(std::min<int64_t>(length, INT16_MAX - p.start));
  }
  return cache->count + 1;
}

// The cached offsets are applied to the text given here, so it must be the same text that was
// split last.
void zprttitle(const char* text) {
  HkPrintSettings* ps = printState();
  if (text == nullptr || ps == nullptr || titleCacheCell() == nullptr) return;
  const TitleCache* cache = static_cast<const TitleCache*>(titleCacheCell());
  if (linesLeft(ps) > cache->count) {
    lineFinish(ps);
  } else {
    hkPrintNewPage(0);
  }
  for (int32_t k = 0; k < cache->count; ++k) {
    const auto& p = cache->piece[k];
    // An empty piece still ends its line and so keeps a blank line of the title.
    if (p.length > 0) hkPrintPut(0, text + p.start, p.length, zprtcenter(p.length));
    hkPrintLineEnd(0);
  }
}

// The order of s decides, not that of the set: "ub" searched for "qbecpf" gives 'b', and of two
// format letters the earlier in s wins.
int32_t zfirstinset(const char* s, int32_t n, const char* set, int32_t setn, uint8_t dflt) {
  if (s == nullptr || set == nullptr || n < 1 || setn < 1) return dflt;
  for (int32_t i = 0; i < n; ++i) {
    if (std::memchr(set, s[i], static_cast<size_t>(setn)) != nullptr) return static_cast<uint8_t>(s[i]);
  }
  return dflt;
}

int32_t zmaxnonblank(const char* s, int32_t n, int32_t stride, int32_t count) {
  // Without labels to measure, the full field width stands.
  if (s == nullptr || n == 0) return n;
  if (count < 1) return 0;
  int32_t most = 0;
  for (int32_t k = 0; k < count; ++k) most = std::max(most, ztrimlen(s + static_cast<int64_t>(k) * stride, n));
  return most;
}

// Lays out and prints one request. The result is 0 on success, also for an empty matrix, which
// prints nothing, and -1 when the print state cannot be had. Widths must be settled before
// formats, because the format codes depend on the final number width, and both before paging.
int32_t zprtformchar(PrintRequest* r) {
  if (r == nullptr || r->rows < 1 || r->cols < 1) return 0;
  PrintWork w{};
  w.ps = printState();
  if (w.ps == nullptr) return -1;
  r->work = &w;
  HkPrintSettings* ps = w.ps;
  w.element = r->element != nullptr ? r->element : &zpmval;
  const int32_t rows = r->rows;
  const int32_t cols = r->cols;
  const int32_t L = ps->lineSize;

  // Label columns.
  w.rowWidth = r->rowlabelwidth > 0 ? r->rowlabelwidth : 8;
  w.rowStride = r->rowlabelstride > 0 ? r->rowlabelstride : w.rowWidth;
  if (r->rowlabels != nullptr || r->rowlabel != nullptr) {
    // Labels written by a callback cannot be measured, so they get the full field.
    w.rw = r->rowlabel == nullptr ? zmaxnonblank(r->rowlabels, w.rowWidth, w.rowStride, rows) : w.rowWidth;
    if (r->rowhead != nullptr) w.rw = std::max(w.rw, static_cast<int32_t>(std::strlen(r->rowhead)));
  }
  w.colWidth = r->collabelwidth > 0 ? r->collabelwidth : 8;
  w.colStride = r->collabelstride > 0 ? r->collabelstride : w.colWidth;
  if (r->collabels != nullptr || r->collabel != nullptr) {
    w.cw = r->collabel == nullptr ? zmaxnonblank(r->collabels, w.colWidth, w.colStride, cols) : w.colWidth;
  }
  int32_t optLength = 0;
  const char* formchar = hkOptGetStr("FORMCHAR", &optLength);
  w.rule = formchar != nullptr && optLength >= 2 ? formchar[1] : '-';

  // Widths: the number, the cell, the trailing labels, the panels.
  int32_t A = L - w.rw;
  // A gap of 0 asks for the default of 2; a negative one asks for none. maxpad below follows the
  // same convention with 4.
  w.g = r->gap == 0 ? 2 : std::max(r->gap, 0);
  // An automatic width starts between 8 and 12. Ten columns on 72 free positions give 72 / 10 - 2
  // = 5, raised to 8, so the cell is 10 wide if the labels are no wider than 8. A given width is
  // capped at 32 to fit the field buffer.
  w.w = r->width == 0 ? std::clamp(A / cols - w.g, 8, 12) : std::min(std::abs(r->width), 32);
  w.c = std::max(w.w, w.cw) + w.g;
  if (r->trailing != nullptr) {
    w.trailWidth = r->trailingwidth > 0 ? r->trailingwidth : 40;
    w.trailStride = r->trailingstride > 0 ? r->trailingstride : w.trailWidth;
    // Trailing text gets what remains beside one cell, so at least one column of numbers keeps its
    // place.
    w.tw = std::max(0, std::min(zmaxnonblank(r->trailing, w.trailWidth, w.trailStride, rows), A - w.c - w.g));
    if (w.tw > 0) A -= w.g + w.tw;
  }
  int32_t K = std::clamp(A / w.c, 1, cols);
  if (K < cols) {
    // Evens out the panels: ten columns with room for 7 need 2 panels, and K becomes 5, giving 5
    // and 5 instead of 7 and 3.
    const int32_t panels = (cols + K - 1) / K;
    K = (cols + panels - 1) / panels;
  }
  int32_t E = A - w.c * K;
  // A line too narrow for one cell leaves no spare: the width stays.
  if (r->width == 0 && E > 0) {
    // Spare room widens the numbers first, up to 12. In the example above E is 72 - 50 = 22, so w
    // grows from 8 to 12, the cell to 14, and 2 positions are left.
    w.w = std::min(12, E / K + w.w);
    w.c = std::max(w.w, w.cw) + w.g;
    E = A - w.c * K;
  }
  const int32_t maxpad = r->maxpad == 0 ? 4 : std::max(r->maxpad, 0);
  const int32_t extra = std::clamp(E / (K + (w.tw > 0 ? 1 : 0)), 0, maxpad);
  w.c += extra;

  // Format codes.
  auto largest = [&](int32_t j0, int32_t j1) {
    double m = 0.0;
    for (int32_t j = j0; j < j1; ++j) {
      for (int32_t i = 0; i < rows; ++i) {
        const double a = std::fabs(w.element(r, i, j));
        // Infinities and missing values are passed over, or one of them would decide the format of
        // the whole table or column.
        if (std::isfinite(a) && a > m) m = a;
      }
    }
    return m;
  };
  bool pvalue = false;
  bool small = r->small != 0;
  int32_t code = 0;
  int32_t* codes = nullptr;
  double* limits = nullptr;
  double limit = 0.0;
  HkPool* pool = zhostblock->pool;
  switch (r->format) {
    // The cell width stays as computed; the narrower number is still right-justified in it.
    case 'p': w.w = 6; pvalue = true; small = false; break;
    case 'e': code = -99; break;
    case 'b': code = 99; break;
    case 'q': code = 98; break;
    case 'c':
      codes = static_cast<int32_t*>(hkPoolAlloc(pool, sizeof(int32_t) * static_cast<uint64_t>(cols), kPoolColumns));
      if (codes != nullptr && small) {
        limits = static_cast<double*>(hkPoolAlloc(pool, sizeof(double) * static_cast<uint64_t>(cols), kPoolColumns));
        if (limits == nullptr) {
          // Codes and limits are needed together, so losing one gives up both.
          hkPoolFree(pool, codes, 0);
          codes = nullptr;
        }
      }
      if (codes != nullptr) {
        for (int32_t j = 0; j < cols; ++j) {
          codes[j] = r->digits != nullptr ? r->digits[j] : hkParseCall299(largest(j, j + 1), w.w);
          if (limits != nullptr) limits[j] = smallLimit(codes[j], w.w);
        }
        break;
      }
      small = false;  // without its arrays the table takes one code
      [[fallthrough]];
    default:
      // Elements are read here even when a cell callback does the printing. Such a request needs
      // digits or a fixed format unless its elements can be read.
      code = r->digits != nullptr ? r->digits[0] : hkParseCall299(largest(0, cols), w.w);
      break;
  }
  if (small && codes == nullptr) limit = smallLimit(code, w.w);
  const int32_t smallCode = -std::max(1, std::min(w.w - 7, 8));

  // Titles and paging.
  if (r->titleprint == nullptr) {
    r->titleprint = &zprttitle;
    // The split counts one line too many, hence the minus 1; a failure gives 0 lines. A caller
    // with its own titleprint must set titlelines itself.
    r->titlelines = std::max(0, zprttitlesplit(0, r->title) - 1);
  }
  int32_t lines = rows;
  // Counts the blank lines between groups: 10 rows with a blank after every 3 add 9 / 3 = 3, as
  // the row loop below does.
  if (r->blankevery > 0) lines += (rows - 1) / r->blankevery;

  int32_t keptLeft = 0;
  char field[40];
  for (int32_t first = 0; first < cols; first += K) {
    const int32_t last = std::min(cols, first + K);
    bool title = false;
    if (first == 0) {
      const int32_t need = r->title != nullptr ? r->titlelines + 3 + lines : lines + 2;
      // The table starts on a new page unless the whole first panel fits on this one.
      if (need >= linesLeft(ps)) hkPrintNewPage(0);
      title = r->title != nullptr;
    } else if (lines + 4 < linesLeft(ps)) {
      hkPrintSkip(2);
    } else {
      hkPrintNewPage(0);
      title = r->title != nullptr;
    }
    if (title) titleLines(r);
    int32_t block = (last - first) * w.c + w.rw;
    if (w.tw > 0) block += w.tw + w.g + extra;
    // With align, later panels start where the first did, even if they are narrower and would be
    // centered further right.
    const int32_t left = r->align && keptLeft > 0 ? keptLeft : zprtcenter(block);
    if (first == 0) {
      keptLeft = left;
      r->left = left;
      r->panelwidth = block;
    }
    labelLine(r, first, last, left, title);
    int32_t page = ps->page;
    for (int32_t i = 0; i < rows; ++i) {
      // Ends the line before the row: the rule, the labels or the previous row. Doing it here lets
      // the page test below see a page change before anything of this row is written.
      hkPrintLineEnd(0);
      // The first row is exempt because its title and labels have just been written.
      if (ps->page != page && i > 0) {
        // The page filled: the title and the column labels again.
        titleLines(r);
        labelLine(r, first, last, left, r->title != nullptr);
        hkPrintLineEnd(0);
        page = ps->page;
      }
      rowLabel(r, i, left);
      for (int32_t j = first; j < last; ++j) {
        // Right-justifies the number in its cell: with left 1, rw 8, c 14 and w 12 the second
        // column starts at 1 + 8 + 14 + 14 - 12 = 25.
        const int32_t at = left + w.rw + (j - first) * w.c + w.c - w.w;
        if (r->cell != nullptr) {
          padTo(ps, at);
          r->cell(r, i, j, w.w);
          continue;
        }
        const double x = w.element(r, i, j);
        if (pvalue) {
          zfmtpval(x, 6, 4, field);
        } else {
          int32_t k = codes != nullptr ? codes[j] : code;
          const double below = limits != nullptr ? limits[j] : limit;
          // Zero keeps the ordinary format, since the E form would add no digits to it.
          if (small && x != 0.0 && std::isfinite(x) && std::fabs(x) < below) k = smallCode;
          hkSupCall184(w.w, k, x, field, nullptr);
        }
        hkPrintPut(0, field, w.w, at);
      }
      if (w.tw > 0) {
        const char* t = r->trailing + static_cast<int64_t>(i) * w.trailStride;
        const int32_t n = ztrimlen(t, std::min(w.tw, w.trailWidth));
        if (n > 0) hkPrintPut(0, t, n, left + w.rw + (last - first) * w.c + w.g);
      }
      if (r->blankevery > 0 && (i + 1) % r->blankevery == 0 && i + 1 < rows) hkPrintLineEnd(0);
    }
  }
  // The last row is still open at this point.
  hkPrintLineEnd(0);
  if (codes != nullptr) hkPoolFree(pool, codes, 0);
  if (limits != nullptr) hkPoolFree(pool, limits, 0);
  r->work = nullptr;
  return 0;
}

int32_t qbecpf(const double* data, int32_t rows, int32_t cols, int32_t ld, const char* options,
               int32_t width, const int32_t* digits, const char* rowlabels, int32_t rowlabelwidth,
               int32_t rowlabelstride, const char* collabels, int32_t collabelwidth,
               int32_t collabelstride, const char* rowhead, const char* title, const char* trailing,
               int32_t trailingwidth, int32_t trailingstride) {
  // Zeroing leaves the callbacks null, so the request takes the default element reader and title
  // printer.
  PrintRequest r{};
  r.rows = rows;
  r.cols = cols;
  r.data = data;
  r.ld = ld;
  r.width = width;
  r.digits = digits;
  r.rowlabels = rowlabels;
  r.rowlabelwidth = rowlabelwidth;
  r.rowlabelstride = rowlabelstride;
  r.collabels = collabels;
  r.collabelwidth = collabelwidth;
  r.collabelstride = collabelstride;
  r.rowhead = rowhead;
  r.title = title;
  r.trailing = trailing;
  r.trailingwidth = trailingwidth;
  r.trailingstride = trailingstride;
  const int32_t n = options != nullptr ? static_cast<int32_t>(std::strlen(options)) : 0;
  if (n > 0) {
    // The first letter is the shape alone, and the search for format and flags starts after it. So
    // "scsu" means symmetric, one code per column, small values in E form and underlined labels,
    // with the leading 's' not counted as the small flag.
    const char* rest = options + 1;
    const size_t m = static_cast<size_t>(n - 1);
    r.shape = static_cast<uint8_t>(options[0]);
    r.format = static_cast<uint8_t>(zfirstinset(rest, n - 1, "qbecpf", 6, 0));
    r.align = std::memchr(rest, 'a', m) != nullptr;
    r.header = std::memchr(rest, 'h', m) != nullptr;
    r.small = std::memchr(rest, 's', m) != nullptr;
    r.underline = std::memchr(rest, 'u', m) != nullptr;
    if (std::memchr(rest, 'd', m) != nullptr) r.blankevery = 1;
  }
  return zprtformchar(&r);
}
