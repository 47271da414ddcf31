// SUMMARY's printed table: class columns, Nobs, the Variable column and one
// column per statistic, split into panels that repeat the fixed columns
// when the statistics do not fit the line; subtotal rows ("All") when a
// class value changes and a grand total.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dataset/dsinternal.h"
#include "dataset/dssummary.h"
#include "host/hkformat.h"
#include "host/hkkernel.h"
#include "host/hkobject.h"
#include "host/hkoutput.h"
#include "host/hksupervisor.h"

namespace {

// Lays out a summary report and prints it as one or more panels over the same groups. All columns
// are first placed in one Table by addColumn, and only then can the centring shift of each panel
// be worked out. Printing walks the groups once per panel: the cells of the shared columns are
// overwritten for each line and printed at once by row, so filling and printing must stay in step.
// Running totals move from the deepest class level outwards as values change, giving the subtotals
// and at last the grand total.
enum CellKind { CELL_TEXT, CELL_INT, CELL_DOUBLE };
enum Align { ALIGN_LEFT = 2, ALIGN_RIGHT = 3 };
constexpr int32_t kGap = 2;

struct Column {
  int32_t width = 0;      // max(minimum, data width, title length)
  int32_t dataWidth = 0;
  int32_t start = 0;      // from 1, before centring
  int32_t end = 0;
  int32_t dataStart = 0;
  int32_t titleStart = 0;
  int32_t panel = 0;
  CellKind kind = CELL_TEXT;
  std::string title;
  std::string text;       // a text cell's value
  double number = 0;      // a numeric cell's value
};

// Fixed columns must be added before the others: the first `fixed` entries of cols count as
// present in each panel, whatever their own panel field says.
struct Table {
  int32_t lineSize = 80;
  bool center = false;
  int32_t fixed = 0;
  int32_t panels = 1;
  std::vector<Column> cols;
  std::vector<int32_t> offsets;  // per panel: the centring shift
};

// Print width of a count, one more than the thresholds it reaches: 12345 reaches 10, 100, 1000 and
// 10000 and gives 5, while 0 gives 1.
int32_t digits(uint32_t n) {
  int32_t d = 1;
  for (uint32_t p : {10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u, 2147483648u}) {
    if (p <= n) ++d;
  }
  return d;
}

int32_t startOffset(int32_t align, int32_t width, int32_t inner) {
  return align == ALIGN_RIGHT ? width - inner : 0;
}

// Adds a column; false after (210,3).
bool addColumn(Table& t, bool fixed, int32_t minWidth, int32_t dataWidth, CellKind kind, int32_t dataAlign,
               const std::string& title, int32_t titleAlign) {
  Column c;
  c.width = std::max({minWidth, dataWidth, static_cast<int32_t>(title.size())});
  c.dataWidth = dataWidth;
  c.kind = kind;
  c.title = title;
  c.panel = t.panels - 1;
  c.start = t.cols.empty() ? 1 : t.cols.back().end + 1 + kGap;
  c.end = c.start + c.width - 1;
  // Fixed columns are not checked against the line size. With the fixed part ending at 20 and a
  // line of 80, statistics 10 wide start at 23, 35, 47, 59 and 71; the fifth ends exactly at 80
  // and stays, while a sixth would end at 92 and so starts again at 23 in a new panel.
  if (!fixed && c.end > t.lineSize) {
    // A new panel, right after the fixed columns; a panel's first column
    // that still does not fit cannot be shown.
    if (t.cols.size() > static_cast<size_t>(t.fixed) && t.cols.back().panel == c.panel) {
      ++t.panels;
      c.panel = t.panels - 1;
      c.start = t.fixed > 0 ? t.cols[static_cast<size_t>(t.fixed) - 1].end + 1 + kGap : kGap + 1;
      c.end = c.start + c.width - 1;
    }
    // Still too wide right after the fixed columns, so another panel would give it no more room.
    if (c.end > t.lineSize) {
      hkMessage(210, 3, static_cast<int32_t>(title.size()), title.c_str(), t.lineSize);
      return false;
    }
  }
  c.dataStart = c.start + startOffset(dataAlign, c.width, dataWidth);
  c.titleStart = c.start + startOffset(titleAlign, c.width, static_cast<int32_t>(title.size()));
  t.cols.push_back(c);
  if (fixed) ++t.fixed;
  return true;
}

// Width 60 on a line of 80 gives 20 / 2 + 1 = 11; a block wider than the line starts at 1.
int32_t centreCol(const Table& t, int32_t width) {
  if (!t.center) return 1;
  int32_t d = t.lineSize - width;
  return d < 0 ? 1 : d / 2 + 1;
}

// The last column of panel p and its end.
int32_t panelEnd(const Table& t, int32_t p) {
  int32_t end = 0;
  for (size_t i = static_cast<size_t>(t.fixed); i < t.cols.size(); ++i) {
    if (t.cols[i].panel == p) end = t.cols[i].end;
  }
  if (end == 0 && t.fixed > 0) end = t.cols[static_cast<size_t>(t.fixed) - 1].end;
  return end;
}

void put(const std::string& text, int32_t column) {
  hkPrintPut(0, text.data(), static_cast<int32_t>(text.size()), column);
}

void dashes(const Table& t, int32_t p) {
  int32_t end = panelEnd(t, p);
  put(std::string(static_cast<size_t>(end), '-'), 1 + t.offsets[static_cast<size_t>(p)]);
}

bool inPanel(const Table& t, size_t i, int32_t p) { return i < static_cast<size_t>(t.fixed) || t.cols[i].panel == p; }

void header(const Table& t, int32_t p) {
  int32_t off = t.offsets[static_cast<size_t>(p)];
  hkPrintLineEnd(0);
  for (size_t i = 0; i < t.cols.size(); ++i) {
    if (inPanel(t, i, p)) put(t.cols[i].title, t.cols[i].titleStart + off);
  }
  hkPrintLineEnd(0);
  dashes(t, p);
}

// One row of panel p from fixed column `from`.
void row(const Table& t, int32_t p, int32_t from) {
  int32_t off = t.offsets[static_cast<size_t>(p)];
  hkPrintLineEnd(0);
  // Skipping the columns left of `from` leaves repeated class values blank under the row above.
  for (size_t i = static_cast<size_t>(from); i < t.cols.size(); ++i) {
    if (!inPanel(t, i, p)) continue;
    const Column& c = t.cols[i];
    if (c.kind == CELL_TEXT) {
      std::string text = c.text;
      text.resize(static_cast<size_t>(c.dataWidth), ' ');
      put(text, c.dataStart + off);
    } else if (c.kind == CELL_INT) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%*lld", static_cast<int>(c.dataWidth), static_cast<long long>(c.number));
      put(buf, c.dataStart + off);
    } else {
      std::vector<char> buf(static_cast<size_t>(c.dataWidth) + 1, ' ');
      hkFormatApplyNum(c.number, c.dataWidth, HK_FMT_ANY_DECIMALS, nullptr, buf.data());
      put(std::string(buf.data(), static_cast<size_t>(c.dataWidth)), c.dataStart + off);
    }
  }
}

struct Level {
  int64_t count = 0;
  std::vector<std::array<double, 6>> stats;
};

// Minimum and maximum start at the opposite ends of the double range, so merging a block that is
// still in this state changes neither.
std::array<double, 6> initial() { return {0, 1.7976931348623157e308, -1.7976931348623157e308, 0, 0, 0}; }

// Merges raw accumulators, not finished statistics, so a subtotal's statistics come from its
// combined sums. `to` must already have an entry for each variable.
void addInto(Level& to, int64_t count, const std::vector<std::array<double, 6>>& stats) {
  to.count += count;
  for (size_t j = 0; j < stats.size(); ++j) {
    auto& a = to.stats[j];
    const auto& b = stats[j];
    a[0] += b[0];
    if (b[1] < a[1]) a[1] = b[1];
    if (b[2] > a[2]) a[2] = b[2];
    a[3] += b[3];
    a[4] += b[4];
    a[5] += b[5];
  }
}

}  // namespace

bool qordssumtable(const DsSummaryView& v) {
  CoreState* cs = qorstate();
  const int32_t nC = v.classCount;
  const int32_t nA = static_cast<int32_t>(v.varNames.size());
  const int32_t nS = static_cast<int32_t>(v.stats.size());
  Table t;
  if (cs->printLine != nullptr) {
    t.lineSize = cs->printLine->lineSize > 0 ? cs->printLine->lineSize : 80;
    t.center = cs->printLine->center != 0;
  }
  int64_t obs = qordsattr(v.node->handle, HK_DSA_LIVE);
  // One width serves group counts, subtotals and the grand total: a data set of 1234 observations
  // gives 4.
  int32_t d = digits(static_cast<uint32_t>(obs));
  for (int32_t i = 0; i < nC; ++i) {
    // The display width is at least 3, and the All text put in these cells later depends on that.
    if (!addColumn(t, true, v.classWidth[static_cast<size_t>(i)], v.classWidth[static_cast<size_t>(i)], CELL_TEXT,
                   ALIGN_LEFT, v.classNames[static_cast<size_t>(i)],
                   v.classNumeric[static_cast<size_t>(i)] ? ALIGN_RIGHT : ALIGN_LEFT))
      return false;
  }
  if (!addColumn(t, true, d, d, CELL_INT, ALIGN_RIGHT, "Nobs", ALIGN_RIGHT)) return false;
  const size_t nobsCol = static_cast<size_t>(nC);
  // With a single analysis variable its name is printed above the first panel instead. When
  // present, this column sits at index nC + 1.
  if (nA > 1 && !addColumn(t, true, 8, v.nameWidth, CELL_TEXT, ALIGN_LEFT, "Variable", ALIGN_LEFT)) return false;
  const int32_t F = t.fixed;
  for (int32_t k = 0; k < nS && nA > 0; ++k) {
    int code = v.stats[static_cast<size_t>(k)];
    bool integer = code == 0 || code == 6;
    if (!addColumn(t, false, integer ? d : 10, integer ? d : 10, integer ? CELL_INT : CELL_DOUBLE, ALIGN_RIGHT,
                   v.statNames[static_cast<size_t>(k)], ALIGN_RIGHT))
      return false;
  }
  // The shift is added to positions that already count from 1, so a centred start at 11 gives a
  // shift of 10.
  for (int32_t p = 0; p < t.panels; ++p) t.offsets.push_back(centreCol(t, panelEnd(t, p)) - 1);

  // The output section.
  char label[257];
  int32_t labelLen = 256;
  if (hkMsgTextGet(177, 158, label, &labelLen) != 0) labelLen = 0;
  HkObject* texts[2] = {hkTextFromLit("QOR", 3), hkTextFromLit(label, labelLen)};
  HkOutAttr attrs[2] = {hkOutText(HK_OA_NAME, texts[0]), hkOutText(HK_OA_LABEL, texts[1])};
  if (cs->outManager != nullptr) hkOutCall(cs->outManager, HK_OUT_BEGIN, attrs, 2);

  // Fills the cells of a block (group or subtotal) for analysis variable j.
  auto cells = [&](int64_t count, const std::vector<std::array<double, 6>>& stats, int32_t j) {
    // These are the shared columns, so row must print them before the next call to cells.
    t.cols[nobsCol].number = static_cast<double>(count);
    if (nA > 1) t.cols[nobsCol + 1].text = v.varNames[static_cast<size_t>(j)];
    for (int32_t k = 0; k < nS; ++k) {
      Column& c = t.cols[static_cast<size_t>(F + k)];
      c.number = v.statistic(stats[static_cast<size_t>(j)].data(), count, v.stats[static_cast<size_t>(k)]);
    }
  };
  auto block = [&](int32_t p, int64_t count, const std::vector<std::array<double, 6>>& stats, int32_t from) {
    if (nA == 0) {
      cells(count, stats, 0);
      row(t, p, from);
    } else {
      for (int32_t j = 0; j < nA; ++j) {
        cells(count, stats, j);
        // Only the first variable's row shows class values and the count; the others begin at the
        // Variable column.
        row(t, p, j == 0 ? from : nC + 1);
      }
    }
    hkPrintLineEnd(0);
  };
  auto all = [&](int32_t i) {
    Column& c = t.cols[static_cast<size_t>(i)];
    std::string s(static_cast<size_t>(c.dataWidth), ' ');
    size_t at = v.classNumeric[static_cast<size_t>(i)] ? s.size() - 3 : 0;
    s.replace(at, 3, "All");
    c.text = s;
  };
  auto slotText = [&](const DsSummaryView::Row& g, int32_t i) {
    return g.display.substr(static_cast<size_t>(v.classOffset[static_cast<size_t>(i)]),
                            static_cast<size_t>(v.classFormatted[static_cast<size_t>(i)]));
  };
  std::vector<std::string> shown(static_cast<size_t>(nC));
  for (int32_t p = 0; p < t.panels; ++p) {
    if (p == 0 && nA == 1) {
      hkPrintLineEnd(0);
      put("Analysis variable : " + v.varNames[0], 1 + t.offsets[0]);
      hkPrintLineEnd(0);
      hkPrintLineEnd(0);
    }
    header(t, p);
    // Totals start afresh because each panel goes through all the groups again.
    std::vector<Level> acc(static_cast<size_t>(nC));
    for (Level& l : acc) l.stats.assign(static_cast<size_t>(nA), initial());
    // Prints a level, adds it to the one on its left, then resets it. The order matters: a level
    // is complete only once the deeper ones have been added. The caller must first put All in the
    // class cells from `down` on.
    auto subtotals = [&](int32_t down) {
      for (int32_t j = nC - 1; j >= down; --j) {
        Level& l = acc[static_cast<size_t>(j)];
        block(p, l.count, l.stats, j);
        if (j > 0) addInto(acc[static_cast<size_t>(j) - 1], l.count, l.stats);
        l.count = 0;
        l.stats.assign(static_cast<size_t>(nA), initial());
      }
    };
    for (size_t gi = 0; gi < v.groups.size(); ++gi) {
      const DsSummaryView::Row& g = v.groups[gi];
      int32_t L = 0;
      if (gi > 0) {
        while (L < nC && slotText(g, L) == shown[static_cast<size_t>(L)]) ++L;
        // If all the texts equal those of the group above, the last class column is still printed.
        if (L > nC - 1) L = nC - 1;
        // With two classes and groups (A,1), (A,2), (B,1), the third group has L = 0, so level 1
        // prints the subtotal of A and passes it to level 0. The second group has L = 1 and needs
        // no subtotal.
        if (L < nC - 1) {
          for (int32_t i = L + 1; i < nC; ++i) all(i);
          subtotals(L + 1);
        }
      }
      // Cells right of L may hold All from the subtotals, so their texts are restored; those left
      // of L are unchanged.
      for (int32_t i = L; i < nC; ++i) {
        shown[static_cast<size_t>(i)] = slotText(g, i);
        t.cols[static_cast<size_t>(i)].text = shown[static_cast<size_t>(i)];
      }
      block(p, g.count, g.stats, L);
      // A group enters only the deepest level; subtotals carries it further left.
      if (nC > 0) addInto(acc[static_cast<size_t>(nC) - 1], g.count, g.stats);
    }
    // Closes the levels still open, with the grand total at level 0 last. Without classes there is
    // no such row.
    if (nC > 0) {
      for (int32_t i = 0; i < nC; ++i) all(i);
      subtotals(0);
    }
    dashes(t, p);
    hkPrintLineEnd(0);
  }
  hkPrintLineEnd(0);
  if (cs->outManager != nullptr) {
    hkOutCall(cs->outManager, HK_OUT_FINISH, nullptr, 0);
    hkOutCall(cs->outManager, HK_OUT_CLOSE, nullptr, 0);
    hkOutCall(cs->outManager, HK_OUT_END, nullptr, 0);
  }
  hkObjectRelease(texts[0]);
  hkObjectRelease(texts[1]);
  return true;
}
