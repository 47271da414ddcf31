// SUMMARY: statistics of the numeric analysis variables of the current
// input data set for every combination of CLASS values, optionally
// weighted and filtered by WHERE; printed as a table with subtotals and
// saved as matrices.
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "dataset/dsinternal.h"
#include "dataset/dssummary.h"
#include "host/hkkernel.h"
#include "host/hkobject.h"
#include "host/hkoutput.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "support/text/zstring.h"

namespace {

// Statistic codes are the indexes of the first eleven words.
constexpr const char* kWords[15] = {"N",   "MIN", "MAX", "SUM",   "SUMWGT", "USS",  "NMISS",  "MEAN",
                                    "CSS", "VAR", "STD", "PRINT", "SAVE",   "NOPRINT", "NOSAVE"};
// The order must match kWords: a code indexes that table directly, both when STAT words are looked
// up and when the printed headings are chosen.
enum : int { ST_N, ST_MIN, ST_MAX, ST_SUM, ST_SUMWGT, ST_USS, ST_NMISS, ST_MEAN, ST_CSS, ST_VAR, ST_STD };
constexpr int kStatCount = 11;
// The largest finite double plays three parts: the starting value of a minimum (negated, of a
// maximum), the limit beyond which a value counts as missing, and the mark of a cache entry not
// yet computed.
constexpr double kBig = 1.7976931348623157e308;

// Running totals for one analysis variable in one group. n counts the non-missing values without
// weighting, while sum, sumw and uss are weighted. The value 4 with weight 2 adds 1 to n, 8 to
// sum, 2 to sumw and 32 to uss. min and max start at opposite extremes so that the first value
// replaces both.
struct Stats {
  double n = 0, min = kBig, max = -kBig, sum = 0, sumw = 0, uss = 0;
  void add(const Stats& o) {
    n += o.n;
    sum += o.sum;
    sumw += o.sumw;
    uss += o.uss;
    if (o.min < min) min = o.min;
    if (o.max > max) max = o.max;
  }
};

// A CLASS variable. Widths are 32-bit: a long character variable keeps
// its own slot.
struct ClassVar {
  int32_t number = 0;
  std::string name;
  bool numeric = false;
  int32_t formatted = 0;  // formatted width
  int32_t display = 0;    // max(3, formatted)
  int32_t dispOff = 0;    // offset of the display slot
  int32_t keyOff = 0;     // offset of the raw-key slot
  int32_t keyWidth = 0;   // 8 numeric, else the variable's length
};

// One combination of formatted CLASS values. count includes observations whose analysis values are
// missing, stats runs parallel to Ctx::vars, and keys holds K bytes laid out by the keyOff
// offsets.
struct Group {
  int64_t count = 0;
  std::vector<Stats> stats;
  std::string keys;  // raw keys
};

// The state of one SUMMARY statement, filled by options, then bindReader, then pass, and read by
// result and the table view. After bindReader the reader holds addresses inside classBuf and
// values, so neither vector may be resized or reassigned until the pass is over.
struct Ctx {
  OpenDataSet* node = nullptr;
  std::vector<ClassVar> cls;
  std::vector<int32_t> vars;  // analysis variable numbers
  std::vector<std::string> varNames;
  int32_t nameWidth = 0;
  int32_t weight = 0;
  std::vector<int> stats{ST_MIN, ST_MAX, ST_MEAN, ST_STD};
  int mode = 1;  // bit 0 PRINT, bit 1 SAVE
  // Byte lengths of the display area and the key area of classBuf, each rounded up to a multiple
  // of 8. Both stay 0 without CLASS variables; all observations then share the empty display key
  // and form one group.
  int32_t D = 0, K = 0;
  std::vector<char> classBuf;  // D display bytes, then K key bytes
  std::vector<double> values;  // the weight, then the analysis values
  void* reader = nullptr;
  std::map<std::string, Group> groups;  // by display bytes
  int64_t used = 0;
};

// The negated comparison matters: a NaN fails every comparison, so it counts as missing here, as
// do the infinities.
bool missing(double v) { return !(std::fabs(v) <= kBig); }

int32_t caseFlag() { return qorstate()->foldNames != 0 ? 1 : 0; }

// The word of element k, cut or padded to 8 and upper-cased.
std::string word8(const ValueDesc* v, int64_t k) {
  const char* e = static_cast<const char*>(v->data) + k * v->elemLen;
  char w[8];
  std::memset(w, ' ', 8);
  std::memcpy(w, e, v->elemLen < 8 ? v->elemLen : 8);
  hkUpcase(w, 8);
  return std::string(w, 8);
}

// Returns the index in kWords, or -1. The range keeps the two vocabularies apart, so PRINT is not
// accepted as a statistic nor MEAN as an option.
int lookup(const std::string& w8, int first, int last) {
  for (int i = first; i <= last; ++i) {
    std::string k(kWords[i]);
    k.resize(8, ' ');
    if (k == w8) return i;
  }
  return -1;
}

// The variable of a name in the node's table (case-folded, trailing blanks
// removed): its number, or 0.
int32_t varOf(OpenDataSet* node, const char* name, int32_t n) {
  // Trailing blanks are dropped from both names before the lengths are compared, and table entries
  // without a descriptor are skipped. A result of 0 can mean "not found" because the callers treat
  // valid variable numbers as nonzero.
  n = ztrimlen(name, n);
  for (int32_t i = 0; i < node->varCount; ++i) {
    ValueDesc* d = node->varTable[i].desc;
    if (d == nullptr) continue;
    int32_t l = ztrimlen(dsvalname(d), dsvalnamelen(d));
    if (l == n && zcasecmp(dsvalname(d), l, name, n) == 0) return node->varTable[i].number;
  }
  return 0;
}

// Element k of a names operand: leading blanks skipped, cut to 32,
// upper-cased.
std::string nameOf(const ValueDesc* v, int64_t k) {
  // Elements have a fixed width and lie one after another, so element k starts at k times elemLen.
  // A six-byte element "  age " skips 2 blanks, trims to 3 bytes and gives "AGE".
  const char* e = static_cast<const char*>(v->data) + k * v->elemLen;
  int32_t len = static_cast<int32_t>(v->elemLen);
  int32_t b = 0;
  while (b < len && e[b] == ' ') ++b;
  int32_t n = ztrimlen(e + b, len - b);
  if (n > 32) n = 32;
  char buf[32];
  std::memcpy(buf, e + b, static_cast<size_t>(n));
  hkUpcase(buf, n);
  return std::string(buf, static_cast<size_t>(n));
}

// Records the message state and returns false, so that a caller can report and leave in one
// statement.
bool fail(int16_t msg = DS_MSG_FAILED) {
  qormsgset(msg);
  return false;
}

// The operand of a clause: the item after it.
ValueDesc* operandOf(SlistRec* clause) { return clause->next != nullptr ? qordscharopnd(clause->next) : nullptr; }

// Turns the clauses into the settings of Ctx. The order of the sections counts: VAR leaves out
// CLASS variables and so needs c.cls filled, and STAT checks whether VAR found anything.
bool options(Ctx& c, StmtRec* s) {
  OpenDataSet* node = c.node;
  SlistRec* cls = nullptr;
  SlistRec* wgt = nullptr;
  SlistRec* stat = nullptr;
  SlistRec* opt = nullptr;
  // Clauses are collected first and handled afterwards, so they may be written in any order. If a
  // clause is repeated, the last one wins.
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    if (it->num != 3) continue;
    if (it->type == 1) stat = it;
    if (it->type == 2) cls = it;
    if (it->type == 3) wgt = it;
    if (it->type == 4) opt = it;
  }
  if (cls != nullptr) {
    if (ValueDesc* v = operandOf(cls)) {
      int64_t n = static_cast<int64_t>(v->rows) * v->cols;
      if (n > 100) {
        hkMessage(192, 6, n);
        return fail();
      }
      std::vector<int32_t> numbers;
      for (int64_t k = 0; k < n; ++k) {
        std::string name = nameOf(v, k);
        int32_t number = varOf(node, name.data(), static_cast<int32_t>(name.size()));
        if (number == 0) {
          hkMessage(177, 10, static_cast<int32_t>(name.size()), name.c_str());
          return fail();
        }
        HkDsVarInfo info{};
        int32_t rc = hkVarInfo(node->handle, number, &info);
        if (rc != 0) {
          hkStatusReport(0, rc);
          return fail();
        }
        ClassVar cv;
        cv.number = number;
        cv.name.assign(info.name, static_cast<size_t>(info.nameLength));
        cv.numeric = info.type == HK_DS_NUMERIC;
        // Without a usable format width a numeric variable gets 12 columns and a character
        // variable its own length.
        cv.formatted = info.formattedWidth > 0 ? info.formattedWidth : cv.numeric ? 12 : info.length;
        cv.display = cv.formatted > 3 ? cv.formatted : 3;
        cv.keyWidth = cv.numeric ? 8 : info.length;
        c.cls.push_back(cv);
        numbers.push_back(number);
      }
      hkHandleAttach(node->handle, 70, numbers.data(), static_cast<int32_t>(numbers.size()));
      // Display slots are packed without gaps. Formatted widths 1 and 12 give slots of 3 and 12 at
      // offsets 0 and 3; the total of 15 is rounded up to D = 16.
      int32_t d = 0;
      for (ClassVar& cv : c.cls) {
        cv.dispOff = d;
        d += cv.display;
      }
      c.D = (d + 7) / 8 * 8;
      // Raw numeric keys start on multiples of 8, character keys directly after their predecessor.
      // A 5-byte text followed by a number gives offsets 0 and 8 and K = 16.
      int32_t k = 0;
      for (ClassVar& cv : c.cls) {
        if (cv.numeric) k = (k + 7) / 8 * 8;
        cv.keyOff = k;
        k += cv.keyWidth;
      }
      c.K = (k + 7) / 8 * 8;
      c.classBuf.assign(static_cast<size_t>(c.D + c.K), ' ');
    }
  }
  if (wgt != nullptr) {
    if (ValueDesc* v = operandOf(wgt)) {
      // WEIGHT takes exactly one name; an empty operand is refused along with a longer one.
      if (static_cast<int64_t>(v->rows) * v->cols != 1) {
        hkMessage(192, 2);
        return fail();
      }
      std::string name = nameOf(v, 0);
      int32_t number = varOf(node, name.data(), static_cast<int32_t>(name.size()));
      if (number == 0) {
        hkMessage(177, 10, static_cast<int32_t>(name.size()), name.c_str());
        return fail();
      }
      HkDsVarInfo info{};
      if (hkVarInfo(node->handle, number, &info) != 0 || info.type != HK_DS_NUMERIC) {
        hkMessage(192, 1, static_cast<int32_t>(name.size()), name.c_str());
        return fail();
      }
      c.weight = number;
    }
  }
  // Keeps a variable from being both a CLASS and an analysis variable; named or picked up by
  // default, it is left out of the analysis without a message.
  auto isClass = [&c](int32_t number) {
    for (const ClassVar& cv : c.cls) {
      if (cv.number == number) return true;
    }
    return false;
  };
  ValueDesc* varOperand = nullptr;
  int32_t error = 0;
  SlistRec* var = qordsvarclause(s, &varOperand, &error);
  if (error != 0) return fail();
  if (var != nullptr) {
    auto take = [&c](int32_t number, const HkDsVarInfo& info) {
      c.vars.push_back(number);
      c.varNames.emplace_back(info.name, static_cast<size_t>(info.nameLength));
      if (info.nameLength > c.nameWidth) c.nameWidth = info.nameLength;
    };
    if (var->type == 12) {
      hkMessage(192, 11);
      return fail();
    }
    if (varOperand == nullptr) {
      // A VAR clause without an operand list takes each numeric variable that is not a CLASS
      // variable, in data set order.
      int64_t count = qordsattr(node->handle, HK_DSA_VARCOUNT);
      for (int32_t i = 1; i <= count; ++i) {
        HkDsVarInfo info{};
        int32_t rc = hkVarInfo(node->handle, i, &info);
        // The mask keeps the sign bit and the low 22 bits of the status before comparing. A hidden
        // variable is passed over, while other nonzero statuses end the statement.
        if ((static_cast<uint32_t>(rc) & 0x803FFFFFu) == static_cast<uint32_t>(HKRC_VAR_HIDDEN)) continue;
        if (rc != 0) {
          hkStatusReport(0, rc);
          return fail();
        }
        if (info.type == HK_DS_NUMERIC && !isClass(i)) take(i, info);
      }
    } else {
      if (varOperand->elemLen < 1) return fail();
      int64_t n = static_cast<int64_t>(varOperand->rows) * varOperand->cols;
      for (int64_t k = 0; k < n; ++k) {
        std::string name = nameOf(varOperand, k);
        int32_t number = varOf(node, name.data(), static_cast<int32_t>(name.size()));
        if (number == 0) {
          hkMessage(177, 10, static_cast<int32_t>(name.size()), name.c_str());
          return fail();
        }
        HkDsVarInfo info{};
        int32_t rc = hkVarInfo(node->handle, number, &info);
        if (rc != 0) {
          hkStatusReport(0, rc);
          return fail();
        }
        // A character variable named in VAR costs a warning and is skipped; the remaining names
        // are still used.
        if (info.type != HK_DS_NUMERIC) {
          hkMessage(192, 3, static_cast<int32_t>(name.size()), name.c_str());
          qormsgset(DS_MSG_WARNING);
          continue;
        }
        if (isClass(number)) continue;
        take(number, info);
      }
      // The name column is made at least as wide as the elements of the operand, up to 32, even
      // when the names taken are shorter.
      int32_t w = static_cast<int32_t>(varOperand->elemLen > 32 ? 32 : varOperand->elemLen);
      if (w > c.nameWidth) c.nameWidth = w;
    }
    // Just a warning, because a statement with CLASS variables can still produce counts. The check
    // near the end of this function refuses the case where both lists are empty.
    if (c.vars.empty()) {
      hkMessage(192, 12);
      qormsgset(DS_MSG_WARNING);
    }
  }
  if (stat != nullptr) {
    ValueDesc* v = operandOf(stat);
    if (v != nullptr && c.vars.empty()) {
      hkMessage(192, 4);
      qormsgset(DS_MSG_WARNING);
    } else if (v != nullptr) {
      // The words are upper-cased in a copy: the operand keeps its value.
      int64_t n = static_cast<int64_t>(v->rows) * v->cols;
      std::vector<int> list;
      // ALL is recognized when the elements are exactly 3 bytes long and the first one holds the
      // word. It stands for all eleven codes, in the order of kWords.
      if (v->elemLen == 3 && word8(v, 0) == "ALL     ") {
        for (int i = 0; i < kStatCount; ++i) list.push_back(i);
      } else {
        for (int64_t k = 0; k < n; ++k) {
          std::string w = word8(v, k);
          int code = lookup(w, 0, kStatCount - 1);
          if (code < 0) {
            hkMessage(192, 10, 8, w.c_str(), "STAT");
            return fail();
          }
          list.push_back(code);
        }
      }
      // The list replaces the default four statistics rather than adding to them, and its order
      // becomes the column order of the saved matrices.
      c.stats = list;
    }
  }
  if (opt != nullptr) {
    if (ValueDesc* v = operandOf(opt)) {
      int64_t n = static_cast<int64_t>(v->rows) * v->cols;
      // Words act one after another on the starting mode 1, so a later word overrides an earlier
      // one. NOPRINT then SAVE goes from 1 to 0 to 2: save without printing.
      for (int64_t k = 0; k < n; ++k) {
        std::string w = word8(v, k);
        switch (lookup(w, 11, 14)) {
          case 11: c.mode |= 1; break;
          case 12: c.mode |= 2; break;
          case 13: c.mode &= ~1; break;
          case 14: c.mode &= ~2; break;
          default:
            hkMessage(192, 10, 8, w.c_str(), "OPT");
            return fail();
        }
      }
    }
  }
  if (c.vars.empty() && c.cls.empty()) {
    hkMessage(192, 5);
    return fail();
  }
  // Without analysis variables there is nothing to compute, so the default statistics are cleared
  // too.
  if (c.vars.empty()) c.stats.clear();
  return true;
}

// Ties each variable to a fixed address, so that one read call per observation in pass fills
// classBuf and values. A CLASS variable is bound twice, once as formatted text for grouping and
// once raw for saving.
bool bindReader(Ctx& c) {
  HkDsHandle* h = c.node->handle;
  // The count must equal the number of bind calls below: three analysis variables, two CLASS
  // variables and a weight make 3 + 4 + 1 = 8.
  int32_t count = static_cast<int32_t>(c.vars.size() + 2 * c.cls.size() + (c.weight != 0 ? 1 : 0));
  // Slot 0 is the weight. Without a WEIGHT clause nothing is bound to it and it keeps the value 1,
  // so the weighted sums in pass become plain sums.
  c.values.assign(1 + c.vars.size(), 1.0);
  int32_t rc = hkDsVarDescr(h, count, &c.reader);
  if (rc != 0) {
    hkStatusReport(0, rc);
    return fail();
  }
  auto bind = [&](int32_t number, void* address, int32_t width, int32_t mode) {
    int32_t r = hkDsVarRead(c.reader, number, 0, address, width, mode, 0, 0);
    if (r != 0) hkStatusReport(0, r);
    return r >= 0;
  };
  if (c.weight != 0 && !bind(c.weight, &c.values[0], 8, 8)) return fail();
  for (ClassVar& cv : c.cls) {
    if (!bind(cv.number, c.classBuf.data() + cv.dispOff, cv.formatted, 4)) return fail();
    if (!bind(cv.number, c.classBuf.data() + c.D + cv.keyOff, cv.keyWidth, 8)) return fail();
  }
  for (size_t i = 0; i < c.vars.size(); ++i) {
    if (!bind(c.vars[i], &c.values[1 + i], 8, 8)) return fail();
  }
  rc = hkDsVarDone(c.reader);
  if (rc != 0) hkStatusReport(0, rc);
  return rc >= 0 || fail();
}

// Raw keys compared class variable by class variable: numbers numerically,
// texts bytewise.
int keyCompare(const Ctx& c, const char* a, const char* b) {
  // The first CLASS variable that differs decides. Numbers are copied out with memcpy because the
  // key bytes live in character buffers.
  for (const ClassVar& cv : c.cls) {
    int r = 0;
    if (cv.numeric) {
      double x = 0, y = 0;
      std::memcpy(&x, a + cv.keyOff, 8);
      std::memcpy(&y, b + cv.keyOff, 8);
      r = x < y ? -1 : x > y ? 1 : 0;
    } else {
      int m = std::memcmp(a + cv.keyOff, b + cv.keyOff, static_cast<size_t>(cv.keyWidth));
      r = m < 0 ? -1 : m > 0 ? 1 : 0;
    }
    if (r != 0) return r;
  }
  return 0;
}

// Reads the data set once and adds every usable observation to its group. Errors inside the loop
// clear ok and break instead of returning, so that the rewind and the removal of the WHERE filter
// below still take place.
bool pass(Ctx& c, StmtRec* s) {
  CoreState* cs = qorstate();
  OpenDataSet* node = c.node;
  bool where = s->block != nullptr;
  if (where && qordswhereset(node, s, 0, 1, caseFlag()) != 0) return fail();
  bool ok = true;
  int32_t rc = hkDsDrop(node->handle);
  if (rc != 0) {
    hkStatusReport(0, rc);
    ok = false;
  }
  DsObsCursor cursor{};
  cursor.handle = node->handle;
  const size_t nA = c.vars.size();
  std::string display;
  while (ok) {
    // Tested before each read, so that a user's interrupt stops a long pass; the statement then
    // fails and its partial groups are not used.
    if (qordsattn(cs)) {
      ok = false;
      break;
    }
    rc = hkDsReadNext(&cursor);
    if (rc != 0) {
      // End of data is the normal way out. Another positive status also stops reading but keeps
      // the groups built so far; a negative one fails the pass.
      if (dseof(rc)) break;
      hkStatusReport(0, rc);
      if (rc < 0) ok = false;
      break;
    }
    // The display bytes are the group key, so nothing of the previous observation may remain in
    // them: a leftover byte would split one group into two.
    if (c.D > 0) std::memset(c.classBuf.data(), ' ', static_cast<size_t>(c.D));
    rc = hkDsObsReadAt(c.reader, nullptr);
    if (rc != 0) {
      hkStatusReport(0, rc);
      if (rc < 0) {
        ok = false;
        break;
      }
    }
    double w = c.values[0];
    // An observation whose weight is missing, zero or negative is dropped entirely; it does not
    // even enter the group's count.
    if (c.weight != 0 && (missing(w) || !(w > 0))) continue;
    bool skip = false;
    // One missing number or blank text among the CLASS variables is enough to leave the
    // observation out.
    for (const ClassVar& cv : c.cls) {
      const char* key = c.classBuf.data() + c.D + cv.keyOff;
      if (cv.numeric) {
        double x = 0;
        std::memcpy(&x, key, 8);
        skip = skip || missing(x);
      } else {
        skip = skip || ztrimlen(key, cv.keyWidth) == 0;
      }
    }
    if (skip) continue;
    // Grouping goes by formatted text, not by raw value: if a format shows both 1.2 and 1.4 as
    // "1", they fall into one group. The map orders groups by these bytes, which also sets the row
    // order of the table and the saved matrices.
    display.assign(c.classBuf.data(), static_cast<size_t>(c.D));
    auto found = c.groups.find(display);
    Group* g = nullptr;
    const char* keys = c.classBuf.data() + c.D;
    if (found == c.groups.end()) {
      Group fresh;
      fresh.stats.resize(nA);
      fresh.keys.assign(keys, static_cast<size_t>(c.K));
      g = &c.groups.emplace(display, std::move(fresh)).first->second;
    } else {
      g = &found->second;
      // A group keeps the largest raw values that share its formatted texts.
      if (keyCompare(c, keys, g->keys.data()) > 0) g->keys.assign(keys, static_cast<size_t>(c.K));
    }
    // Counted before the analysis values are looked at, because NMISS is count minus n. Five
    // observations with two missing values give count 5, n 3 and NMISS 2.
    ++g->count;
    for (size_t j = 0; j < nA; ++j) {
      double x = c.values[1 + j];
      // A missing analysis value is passed over for that variable alone; the others of the same
      // observation still count.
      if (missing(x)) continue;
      Stats& st = g->stats[j];
      st.n += 1;
      if (x < st.min) st.min = x;
      if (x > st.max) st.max = x;
      st.sum += w * x;
      st.sumw += w;
      st.uss += x * (w * x);
    }
    ++c.used;
  }
  // The pass read the data set to its end: it is left rewound with no
  // current observation, so that CURRENT and NEXT read the first one.
  if (node->sequential == 'S') qordsrewind(node);
  else if (hkDsDrop(node->handle) != 0) ok = false;
  node->positionLost = 1;
  // Reached after success and failure alike, so that the statement's filter does not stay on the
  // data set.
  if (where) qordswhereclear(node, 1);
  if (!ok) return fail();
  if (c.used == 0) {
    hkMessage(192, 8);
    return fail();
  }
  return true;
}

// One statistic of a block; cache holds mean, CSS and variance.
double statistic(const Stats& s, int64_t count, int code, double* cache) {
  // A block without values has N 0 and NMISS equal to the count; everything else, SUM included, is
  // missing.
  const double miss = qorstate()->missingValue;
  if (s.n == 0) return code == ST_N ? 0 : code == ST_NMISS ? static_cast<double>(count) : miss;
  switch (code) {
    case ST_N: return s.n;
    case ST_SUM: return s.sum;
    case ST_SUMWGT: return s.sumw;
    case ST_USS: return s.uss;
    case ST_MIN: return s.min == kBig ? miss : s.min;
    case ST_MAX: return s.max == -kBig ? miss : s.max;
    case ST_NMISS: return static_cast<double>(count) - s.n;
    default: break;
  }
  // The codes left all divide by the sum of weights, so a sum that is practically zero gives a
  // missing value.
  if (s.sumw < 1.110223024625157e-16) return miss;
  // Mean, CSS and variance build on each other, and each is computed when first needed. Values 2,
  // 4, 6 with weight 1 have sum 12, sumw 3 and uss 56: mean 4, CSS 56 - 4 * 12 = 8, variance 8 / 2
  // = 4 and standard deviation 2. The cache belongs to one block; the caller must reset it to kBig
  // for the next.
  if (cache[0] == kBig) cache[0] = s.sum / s.sumw;
  if (code == ST_MEAN) return cache[0];
  if (cache[1] == kBig) {
    double css = s.uss - cache[0] * s.sum;
    // Subtracting two nearly equal numbers leaves rounding noise, possibly negative. A result tiny
    // against the size of the data is set to 0, which also keeps the square root below valid. For
    // values all equal to 1000, half is 1000 and anything under 0.001 becomes 0.
    double half = 0.5 * (std::fabs(s.max) + std::fabs(s.min));
    if (css < half * half * 1e-9) css = 0;
    cache[1] = css;
  }
  if (code == ST_CSS) return cache[1];
  // The divisor is the sum of weights less one, not n less one. A single observation of weight 1
  // therefore has no variance.
  if (s.sumw - 1 <= 0) return miss;
  if (cache[2] == kBig) cache[2] = cache[1] / (s.sumw - 1);
  if (code == ST_VAR) return cache[2];
  return std::sqrt(cache[2]);
}

// ---- SAVE ----------------------------------------------------------------------

ValueDesc* saveSymbol(const std::string& name) {
  // Finds the matrix that will carry the given name, cut to 32 bytes and upper-cased, and empties
  // any old value. A null result is passed on to make, which turns it into a failure.
  char buf[33];
  int32_t n = static_cast<int32_t>(name.size() > 32 ? 32 : name.size());
  std::memcpy(buf, name.data(), static_cast<size_t>(n));
  hkUpcase(buf, n);
  ValueDesc* v = qordssymget(buf, n);
  if (v != nullptr) qorvalclear(v);
  return v;
}

// Saves one row per group: a column matrix of raw values for each CLASS variable, the counts in
// _NOBS_, and for each analysis variable a matrix with one column per statistic. All matrices are
// allocated first and filled afterwards.
bool result(Ctx& c) {
  const int64_t G = static_cast<int64_t>(c.groups.size());
  const size_t nS = c.stats.size();
  auto make = [](ValueDesc* v, int64_t rows, int64_t cols, bool numeric, uint32_t elemLen) -> char* {
    if (v == nullptr) return nullptr;
    int64_t bytes = rows * cols * elemLen;
    // At least one byte is requested even for an empty matrix, so that a null return means failure
    // alone.
    if (qortmpget(&v->data, bytes > 0 ? bytes : 1) == nullptr) return nullptr;
    v->type = numeric ? VT_NUMERIC : VT_CHARACTER;
    v->elemLen = elemLen;
    v->rows = static_cast<int32_t>(rows);
    v->cols = static_cast<int32_t>(cols);
    return static_cast<char*>(v->data);
  };
  std::vector<char*> classData;
  for (const ClassVar& cv : c.cls) {
    char* d = make(saveSymbol(cv.name), G, 1, cv.numeric, static_cast<uint32_t>(cv.keyWidth));
    if (d == nullptr) return fail();
    classData.push_back(d);
  }
  auto* nobs = reinterpret_cast<double*>(make(saveSymbol("_NOBS_"), G, 1, true, 8));
  if (nobs == nullptr) return fail();
  std::vector<double*> varData;
  for (const std::string& name : c.varNames) {
    auto* d = reinterpret_cast<double*>(make(saveSymbol(name), G, static_cast<int64_t>(nS), true, 8));
    if (d == nullptr && nS > 0) return fail();
    varData.push_back(d);
  }
  int64_t r = 0;
  for (const auto& [display, g] : c.groups) {
    for (size_t i = 0; i < c.cls.size(); ++i) {
      const ClassVar& cv = c.cls[i];
      // Copies the raw key, not the formatted text, so numeric CLASS variables are saved as
      // numbers.
      std::memcpy(classData[i] + r * cv.keyWidth, g.keys.data() + cv.keyOff, static_cast<size_t>(cv.keyWidth));
    }
    nobs[r] = static_cast<double>(g.count);
    for (size_t j = 0; j < c.vars.size(); ++j) {
      // A new cache for each variable in each group; the statistics of that block then share the
      // mean and CSS.
      double cache[3] = {kBig, kBig, kBig};
      // Matrices are stored row by row: with 4 statistics, row 2 and column 1 is element 2 * 4 + 1
      // = 9.
      for (size_t k = 0; k < nS; ++k) varData[j][r * static_cast<int64_t>(nS) + static_cast<int64_t>(k)] =
          statistic(g.stats[j], g.count, c.stats[k], cache);
    }
    ++r;
  }
  return true;
}

}  // namespace

int32_t qordssummary(StmtRec* s) {
  DsModuleState* st = qordsstate();
  OpenDataSet* node = st->curIn;
  // Works on the current input data set, so one has to be open before the statement runs.
  if (node == nullptr || node->handle == nullptr) {
    hkMessage(177, 2);
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  bool ok = false;
  void* reader = nullptr;
  try {
    Ctx c;
    c.node = node;
    ok = options(c, s) && bindReader(c);
    // Copied out of Ctx right after bindReader, even if that failed, because c is gone by the time
    // the reader is freed below. This also covers an allocation failure during the pass or the
    // output.
    reader = c.reader;
    ok = ok && pass(c, s);
    if (ok && (c.mode & 1) != 0) {
      // The view the table printer reads.
      DsSummaryView view;
      view.node = node;
      view.classCount = static_cast<int32_t>(c.cls.size());
      for (const ClassVar& cv : c.cls) {
        view.classNames.push_back(cv.name);
        view.classNumeric.push_back(cv.numeric);
        // The table gets the slot width, at least 3, and the formatted width separately, since the
        // text may be narrower than its slot.
        view.classWidth.push_back(cv.display);
        view.classFormatted.push_back(cv.formatted);
        view.classOffset.push_back(cv.dispOff);
      }
      view.varNames = c.varNames;
      view.nameWidth = c.nameWidth;
      view.stats = c.stats;
      for (int code : c.stats) view.statNames.push_back(kWords[code]);
      for (const auto& [display, g] : c.groups) {
        DsSummaryView::Row row;
        row.display = display;
        row.count = g.count;
        // The order of these six numbers is a contract with the statistic callback below, which
        // unpacks a block by position.
        for (const Stats& x : g.stats) row.stats.push_back({x.n, x.min, x.max, x.sum, x.sumw, x.uss});
        view.groups.push_back(std::move(row));
      }
      // Lets the table printer compute a statistic from any block of six totals. Each call starts
      // with an empty cache, so the printer may ask for blocks and codes in any order.
      view.statistic = [](const double* block, int64_t count, int code) {
        Stats x;
        x.n = block[0];
        x.min = block[1];
        x.max = block[2];
        x.sum = block[3];
        x.sumw = block[4];
        x.uss = block[5];
        double cache[3] = {kBig, kBig, kBig};
        return statistic(x, count, code, cache);
      };
      ok = qordssumtable(view);
    }
    // Saving comes after printing and is skipped when the table fails.
    if (ok && (c.mode & 2) != 0) ok = result(c);
  } catch (const std::bad_alloc&) {
    hkMessage(177, 32);
    ok = false;
  }
  if (reader != nullptr) hkDsRecFree(reader);
  // Also covers failures that did not go through fail, such as running out of memory or an
  // unsuccessful table.
  if (!ok) qormsgset(DS_MSG_FAILED);
  return ok ? 0 : 1;
}
