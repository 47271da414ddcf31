// The set-function module: its kernels at their ends, its entry's answers,
// and callbacks where a program cannot reach (values without rows, refused
// work memory).
#include <algorithm>
#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/step/memory.h"
#include "protocol/rc.h"
#include "setfunc/setfuncs.h"
#include "setfunc/setlists.h"
#include "setfunc/setmodule.h"
#include "support/text/zstring.h"
#include "test_core_fixture.h"

namespace {

// ---- Binary searches ---------------------------------------------------------------

TEST(SetSearch, NumbersAtTheEnds) {
  // The table must be ascending. A hit returns its index from 0; a miss returns -(insertion point)
  // - 1, so that a miss at 0 still differs from a hit. Key 1 would go in at index 2, between 0.5
  // and 3, and gives -3.
  const double t[] = {-2, 0.5, 3, 9};
  struct Case {
    double key;
    int32_t n;
    int32_t want;
  };
  const Case cases[] = {
      {1, 0, -1},     // empty table: insertion point 0
      {-5, 4, -1},    // below every entry
      {-2, 4, 0},     // the first
      {1, 4, -3},     // between 0.5 and 3
      {3, 4, 2},      // equal to an inner entry
      {9, 4, 3},      // the last
      {10, 4, -5},    // above every entry
      {0.5, 1, -2},   // a table of one, key above it
      {-2, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(zsetbsearchnum(c.key, t, c.n), c.want) << c.key << " n=" << c.n;
}

// Keys and elements compare as if the shorter were filled with blanks. That puts "b!" between "b"
// and "ba", since '!' sorts above a blank and below 'a': insertion point 2, answer -3.
TEST(SetSearch, BlankPaddedStrings) {
  // Four elements of length 3, 4 bytes apart.
  const char t[] = "AB \0b  \0ba \0c  \0";
  struct Case {
    const char* key;
    // The length in bytes, or -1 for a key that ends at its first NUL.
    int32_t keyLen;
    int32_t n;
    int32_t want;
  };
  const Case cases[] = {
      {"b", 1, 0, -1},      // empty table
      {"A", 1, 4, -1},      // below every element
      {"AB", 2, 4, 0},      // equal up to trailing blanks
      {"AB     ", 7, 4, 0},  // a longer key with blanks
      {"b ", 2, 4, 1},
      {"b!", 2, 4, -3},     // between "b" and "ba"
      {"ba", 2, 4, 2},
      {"c", 1, 4, 3},
      {"d", 1, 4, -5},      // above every element
      {"ba", -1, 4, 2},     // a NUL-ended key
      {"c", -1, 4, 3},
      {"", -1, 4, -1},      // an empty NUL-ended key is all blanks
  };
  for (const Case& c : cases) {
    // The last two arguments are the element length (3) and the distance between elements (4), so
    // the NUL in each fourth byte lies outside the compared text.
    EXPECT_EQ(zsetbsearchstr(c.key, c.keyLen, t, c.n, 3, 4), c.want) << c.key << " n=" << c.n;
  }
  // Elements that end at their first NUL byte.
  const char z[] = "a\0\0\0bc\0\0bcd\0";
  // An element length of -1 makes each element end at its own NUL, while the distance stays 4. The
  // table then reads "a", "bc", "bcd".
  EXPECT_EQ(zsetbsearchstr("bc", 2, z, 3, -1, 4), 1);
  EXPECT_EQ(zsetbsearchstr("bcd", -1, z, 3, -1, 4), 2);
  EXPECT_EQ(zsetbsearchstr("b", 1, z, 3, -1, 4), -2);
  // "bcde" sorts after its prefix "bcd", the last of three, so the insertion point is 3 and the
  // answer -4.
  EXPECT_EQ(zsetbsearchstr("bcde", 4, z, 3, -1, 4), -4);
}

TEST(SetSearch, ExactRecords) {
  // Records compare byte by byte over the full width, so key and records need exactly that many
  // bytes. "b!" sorts just after "b ", at insertion point 2, which gives -3.
  const char t[] = "a b c d ";  // width 2
  EXPECT_EQ(zsetbsearchmem("b ", t, 0, 2), -1);
  EXPECT_EQ(zsetbsearchmem("a ", t, 4, 2), 0);
  EXPECT_EQ(zsetbsearchmem("d ", t, 4, 2), 3);
  EXPECT_EQ(zsetbsearchmem("b!", t, 4, 2), -3);  // no blank padding here
  EXPECT_EQ(zsetbsearchmem("A ", t, 4, 2), -1);
  EXPECT_EQ(zsetbsearchmem("e ", t, 4, 2), -5);
}

// ---- BIN's lookup ----------------------------------------------------------------------

// The bin of v by its definition, the cut points scanned one by one.
double binByScan(double v, const std::vector<double>& c, int32_t method) {
  // k + 1 cut points bound k bins, numbered from 1, so k is also the index of the last cut point.
  // At least two cut points are needed, as c[1] is read below.
  const auto k = static_cast<int32_t>(c.size()) - 1;
  const double none = zmissdot();
  if (zismissing(v)) return none;
  // An end cut of -DBL_MAX or DBL_MAX stands for an open end. Without these two cases an infinite
  // value would fall outside the finite cuts and get no bin.
  const bool openLow = c[0] == -DBL_MAX;
  const bool openHigh = c[static_cast<size_t>(k)] == DBL_MAX;
  if (method == 0) {
    // Method 0 closes each bin on the left: bin j holds c[j-1] <= v < c[j]. With cuts 0, 1, 2 the
    // value 1 falls in bin 2.
    if (openLow && v < c[1]) return 1;
    if (openHigh && v >= c[static_cast<size_t>(k - 1)]) return k;
    // The top cut point has no bin to its right, so it is counted in the last one. With cuts 0, 1,
    // 2 the value 2 falls in bin 2.
    if (v == c[static_cast<size_t>(k)]) return k;
    for (int32_t j = 1; j <= k; ++j) {
      if (c[static_cast<size_t>(j - 1)] <= v && v < c[static_cast<size_t>(j)]) return j;
    }
  } else {
    // Method 1 closes each bin on the right: c[j-1] < v <= c[j], so with cuts 0, 1, 2 the value 1
    // falls in bin 1. The lowest cut point has no bin to its left and joins bin 1.
    if (openLow && v <= c[1]) return 1;
    if (openHigh && v > c[static_cast<size_t>(k - 1)]) return k;
    if (v == c[0]) return 1;
    for (int32_t j = 1; j <= k; ++j) {
      if (c[static_cast<size_t>(j - 1)] < v && v <= c[static_cast<size_t>(j)]) return j;
    }
  }
  // Reached by values beyond closed ends, and by a NaN that passed the test above, as each
  // comparison with it is false.
  return none;
}

// Each set of cut points is looked up twice, in one large call and in calls of at most five
// values. Both answers must match binByScan, so the two search paths are also held to each other.
TEST(SetBinFind, EveryCutPointAndItsNeighboursLandWhereTheDefinitionSays) {
  struct Case {
    const char* what;
    std::vector<double> cuts;
  };
  std::vector<Case> cases;
  std::vector<double> c;
  for (int j = 0; j <= 100; ++j) c.push_back(j / 100.0);
  cases.push_back({"equal widths", c});
  c.clear();
  const double step = (4.75 - -3.3) / 7;
  for (int j = 0; j <= 7; ++j) c.push_back(-3.3 + j * step);
  cases.push_back({"a count of bins", c});
  // All cut points but the last lie within the lowest thousandth of the range, so buckets of equal
  // width would hold them very unevenly.
  c = {0, 1e-12, 2e-12, 3e-12, 4e-12, 1, 2, 3, 1000, 1e6};
  cases.push_back({"clustered", c});
  c.clear();
  for (int j = 0; j <= 60; ++j) c.push_back(std::ldexp(1.0, j - 30));
  cases.push_back({"powers of two", c});
  c = {-DBL_MAX, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, DBL_MAX};
  cases.push_back({"open ends", c});
  c = {-DBL_MAX, -4, -3, -2, -1, 0, 1, 2, 3};
  cases.push_back({"open below", c});
  // The span from -1e308 to DBL_MAX is about 2.8e308, which overflows a double. A plain
  // subtraction of the ends would give infinity and raise the overflow flag checked below.
  c = {-1e308, -1e307, 0, 1e-300, 1e307, 1e308, DBL_MAX};
  cases.push_back({"a span beyond the largest double", c});
  c.clear();
  for (int j = 0; j <= 12; ++j) c.push_back(j * 1e-295);
  cases.push_back({"a span too narrow for buckets", c});
  c.clear();
  for (int j = 0; j <= 12; ++j) c.push_back(j * 1e-280);
  cases.push_back({"a narrow span", c});
  c.clear();
  // Small integers taken as bit patterns are subnormal doubles. The cuts lie three representable
  // steps apart, so nextafter still finds values strictly between them.
  for (int j = 0; j <= 9; ++j) c.push_back(std::bit_cast<double>(static_cast<uint64_t>(j * 3)));
  cases.push_back({"subnormal cut points", c});
  c.clear();
  // The added term keeps the widths unequal. It falls by at most 6e-5 from one j to the next, less
  // than the 0.001 step, so the cuts stay ascending as the search needs.
  for (int j = 0; j <= 9000; ++j) c.push_back(j * 0.001 + (j % 7) * 1e-5);
  cases.push_back({"more cut points than buckets", c});

  for (const Case& k : cases) {
    // Each cut point, its neighbours, the midpoints, both zeros, values
    // beyond the ends and special values; more than enough for buckets.
    std::vector<double> x = {-0.0, 0.0, -DBL_MAX, DBL_MAX, HUGE_VAL, -HUGE_VAL, zmissdot(), std::nan("")};
    for (size_t j = 0; j < k.cuts.size(); ++j) {
      double v = k.cuts[j];
      x.push_back(v);
      // A value one step to either side of a cut shows any rounding in the lookup, because it
      // belongs to a different bin or to none. Beyond DBL_MAX the step gives infinity.
      x.push_back(std::nextafter(v, -HUGE_VAL));
      x.push_back(std::nextafter(v, HUGE_VAL));
      // Halving before adding keeps the midpoint finite: 1e308 + DBL_MAX would overflow.
      if (j + 1 < k.cuts.size()) x.push_back(v / 2 + k.cuts[j + 1] / 2);
    }
    for (int32_t method = 0; method < 2; ++method) {
      const auto n = static_cast<int32_t>(x.size());
      std::vector<double> out(x.size());
      // The flags must be cleared after x is built, as nextafter from DBL_MAX to infinity raises
      // overflow itself.
      std::feclearexcept(FE_ALL_EXCEPT);
      zsetbinfind(x.data(), n, k.cuts.data(), static_cast<int32_t>(k.cuts.size()), method, out.data());
      // Inexact and underflow are left out of the check, since ordinary rounding and tiny cut
      // points may raise them.
      EXPECT_FALSE(std::fetestexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID)) << k.what;
      // A few values at a time take the search without buckets.
      std::vector<double> few(x.size());
      // The last block may be shorter than five. Each block writes at its own offset, so few lines
      // up with x and out.
      for (int32_t i = 0; i < n; i += 5) {
        zsetbinfind(x.data() + i, std::min(5, n - i), k.cuts.data(), static_cast<int32_t>(k.cuts.size()), method,
                    few.data() + i);
      }
      for (size_t i = 0; i < x.size(); ++i) {
        double want = binByScan(x[i], k.cuts, method);
        // Bits are compared because == is false for NaNs, and because a value without a bin must
        // give exactly the dot missing value and not some other NaN.
        EXPECT_EQ(std::bit_cast<uint64_t>(out[i]), std::bit_cast<uint64_t>(want))
            << k.what << (method ? " RIGHT" : " LEFT") << " x=" << x[i];
        EXPECT_EQ(std::bit_cast<uint64_t>(few[i]), std::bit_cast<uint64_t>(want))
            << k.what << (method ? " RIGHT" : " LEFT") << " x=" << x[i] << ", a few at a time";
      }
    }
  }
}

// ---- List walks ----------------------------------------------------------------------

// The values of a list, in list order.
std::vector<double> listed(const double* data, const int32_t* links, int32_t head) {
  // A link holds the index of the next element, and a negative one ends the list. An empty list
  // therefore has a negative head.
  std::vector<double> v;
  for (int32_t p = head; p >= 0; p = links[p]) v.push_back(data[p]);
  return v;
}

// Two value arrays, each with a sorted list of its distinct values threaded through a links array.
// The values are reached by index from ha or hb, so {5, 1, 3, 1} reads as 1, 3, 5.
struct Lists {
  std::vector<double> a, b;
  std::vector<int32_t> la, lb;
  int32_t ha = -1, hb = -1;
  // Members are set up in the order of their declaration, so a and b must stay declared before la
  // and lb, whose sizes come from them. x and y are already moved from by then.
  Lists(std::vector<double> x, std::vector<double> y) : a(std::move(x)), b(std::move(y)), la(a.size()), lb(b.size()) {
    zsortuniq(&zmisscmp, a.data(), la.data(), static_cast<int32_t>(a.size()), &ha);
    zsortuniq(&zmisscmp, b.data(), lb.data(), static_cast<int32_t>(b.size()), &hb);
  }
};

TEST(SetLists, IntersectionWhicheverListEndsFirst) {
  struct Case {
    std::vector<double> a, b, want;
  };
  const double m = zmissdot();
  const std::vector<Case> cases = {
      {{5, 1, 3, 1}, {3, 9, 1}, {1, 3}},          // B ends after A
      {{9, 1, 3, 12}, {3, 1}, {1, 3}},            // B ends first
      {{4, 2}, {1, 3, 5}, {}},                    // nothing in common
      {{7}, {}, {}},                              // an empty B
      {{m, 2, 6}, {6, m}, {m, 6}},                // special values meet
      {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    // The lists are built anew for each case because the walk relinks A's list in place: the
    // result is read through A's own values and links.
    Lists l(c.a, c.b);
    // A start value that is no valid answer shows that the call sets the head itself, also when
    // the result is empty.
    int32_t head = 99;
    int32_t n = zsetlistisect(&zmisscmp, l.a.data(), l.la.data(), l.ha, l.b.data(), l.lb.data(), l.hb, &head);
    std::vector<double> got = listed(l.a.data(), l.la.data(), head);
    EXPECT_EQ(n, static_cast<int32_t>(c.want.size()));
    ASSERT_EQ(got.size(), c.want.size());
    // zmisscmp takes an array and an index for each side. It is used in place of == so that
    // special values can match each other.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(zmisscmp(&got[i], 0, &c.want[i], 0), 0);
    if (c.want.empty()) {
      EXPECT_EQ(head, -1);
    }
  }
}

TEST(SetLists, DifferenceWhicheverListEndsFirst) {
  struct Case {
    std::vector<double> a, b, want;
  };
  const std::vector<Case> cases = {
      {{5, 1, 3, 1}, {3, 9}, {1, 5}},        // B ends after A
      {{9, 1, 3, 12, 20}, {3, 1}, {9, 12, 20}},  // B ends first: the rest of A stays
      {{4, 2}, {1, 3, 5}, {2, 4}},
      {{7, 8}, {}, {7, 8}},                  // an empty B
      {{1, 2}, {2, 1}, {}},                  // everything removed
      {{1, 2}, {0}, {1, 2}},                 // B below all of A
  };
  for (const Case& c : cases) {
    Lists l(c.a, c.b);
    int32_t head = 99;
    int32_t n = zsetlistdiff(&zmisscmp, l.a.data(), l.la.data(), l.ha, l.b.data(), l.lb.data(), l.hb, &head);
    EXPECT_EQ(n, static_cast<int32_t>(c.want.size()));
    // These cases hold no special values, so plain vector equality is enough. For an empty result
    // it also shows that the head is negative, or the walk would have found an element.
    EXPECT_EQ(listed(l.a.data(), l.la.data(), head), c.want);
  }
}

// ---- The entry's answers -------------------------------------------------------------

using SetModuleEntry = HostStep;

// The table and the callback array are parallel: entry k of one describes function k of the other.
// A change in the order of either must be made in both.
TEST_F(SetModuleEntry, DescribesItsTableAndHandsOverItsCallbacks) {
  auto* table = static_cast<FuncTableAnswer*>(zsetmodhandler(MH_DESCRIBE));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->count, 8u);
  ASSERT_EQ(table->table, SetFunctionTable);
  const char* names[] = {"SETDIF", "UNION", "UNIQUE", "XSECT", "COUNTUNIQUE", "BIN", "ELEMENT", "TABULATE"};
  const uint32_t types[] = {0x1B, 0x1B, 0x1B, 0x1B, 0x13, 0x89, 0x1B, 0x13};
  for (int k = 0; k < 8; ++k) {
    EXPECT_STREQ(table->table[k].name, names[k]);
    EXPECT_EQ(table->table[k].argTypes, types[k]) << names[k];
    EXPECT_EQ(table->table[k].letter, FD_LETTER_MODULE);
    // TABULATE, the last entry, is the one subroutine; it leaves its levels and frequencies in two
    // result slots.
    EXPECT_EQ(table->table[k].kind, k == 7 ? FD_SUBROUTINE : FD_FUNCTION) << names[k];
  }
  EXPECT_EQ(table->table[1].maxArgs, 15);
  EXPECT_EQ(table->table[5].minArgs, 2);

  auto* cb = static_cast<CallbackAnswer*>(zsetmodhandler(MH_CALLBACKS));
  ASSERT_NE(cb, nullptr);
  // UNION and UNIQUE share one callback, so zsetunion stands here twice.
  const ModuleFn want[] = {&zsetdif, &zsetunion, &zsetunion, &zsetxsect, &zsetcountuniq, &zsetbin,
                           &zsetelement, &zsettabulate};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(cb->fn[k], want[k]) << k;

  EXPECT_EQ(zsetmodhandler(3), nullptr);
  EXPECT_EQ(zsetmodhandler(0), nullptr);
  // Both answers are taken from the host's answer pool, and the caller gives them back.
  hkPoolFree(zhostblock->answerPool, table);
  hkPoolFree(zhostblock->answerPool, cb);
}

// ---- Callbacks through the core's service vector -------------------------------------

class SetCalls : public CoreServiceUnit {
 protected:
  // Calls a set function the way the core does, with an argument array and a pointer to its count.
  // Results are then read from the service slots through out().
  int32_t call(ModuleFn fn, std::vector<ValueDesc*> args) {
    int32_t n = static_cast<int32_t>(args.size());
    return fn(args.data(), &n);
  }
  // Makes a 1 by 1 character value of exactly strlen(s) bytes, without a closing NUL. The test
  // that asks for it must clear it.
  ValueDesc* text(const char* name, const char* s) {
    ValueDesc* v = qorvalnew(name, static_cast<int32_t>(std::strlen(name)));
    v->type = VT_CHARACTER;
    v->elemLen = static_cast<uint32_t>(std::strlen(s));
    v->rows = 1;
    v->cols = 1;
    qortmpgetfor(v, std::strlen(s));
    std::memcpy(v->data, s, std::strlen(s));
    return v;
  }
  // Results are numbered from 1, the slots from 0.
  ValueDesc* out(int k) { return cs_->slots[k - 1]; }
};

TEST_F(SetCalls, CountsPerRowOrColumnOfAValueWithoutRowsHaveNoValue) {
  // A numeric value with no rows: per row and per column there is nothing
  // to count and no room for a count; the whole matrix counts 0.
  ValueDesc* x = matrix("X", 0, 3, {0});
  for (const char* mode : {"ROW", "COL"}) {
    ValueDesc* m = text("M", mode);
    // Fills slot 1 first, so that the checks below prove that the call emptied it and did not just
    // leave it untouched.
    ASSERT_NE(qorresnum(1, 1, 1), nullptr);  // a value from before
    EXPECT_EQ(call(&zsetcountuniq, {x, m}), RC_OK) << mode;
    EXPECT_EQ(out(1)->type, VT_UNDEFINED) << mode;
    EXPECT_EQ(out(1)->data, nullptr) << mode;
    qorvalclear(m);
  }
  ValueDesc* all = text("M", "ALL");
  EXPECT_EQ(call(&zsetcountuniq, {x, all}), RC_OK);
  ASSERT_EQ(out(1)->type, VT_NUMERIC);
  // Must hold before the data is read as a single double.
  ASSERT_EQ(out(1)->rows * out(1)->cols, 1);
  EXPECT_EQ(*static_cast<double*>(out(1)->data), 0);
  qorvalclear(all);
  qorvalclear(x);
}

// Runs each function again and again, refusing one request later each time, so that each point
// where memory can run out is passed once before the call succeeds.
TEST_F(SetCalls, RefusedWorkMemoryIsReportedAndNothingIsKept) {
  ValueDesc* a = matrix("A", 1, 6, {3, 1, 4, 1, 5, 9});
  ValueDesc* b = matrix("B", 1, 4, {2, 7, 1, 8});
  ValueDesc* cuts = matrix("C", 1, 3, {0, 5, 10});
  struct Case {
    const char* what;
    ModuleFn fn;
    std::vector<ValueDesc*> args;
  };
  const std::vector<Case> cases = {
      {"UNION", &zsetunion, {a, b}}, {"XSECT", &zsetxsect, {a, b}},      {"SETDIF", &zsetdif, {a, b}},
      {"ELEMENT", &zsetelement, {a, b}}, {"COUNTUNIQUE", &zsetcountuniq, {a}}, {"BIN", &zsetbin, {a, cuts}},
      {"TABULATE", &zsettabulate, {a}},
  };
  // Taken after the arguments are built, so that they count as expected blocks and only what a
  // call leaves behind shows as a difference.
  size_t before = heap_.live.size();
  for (const Case& c : cases) {
    // Refuse the first, then the second, ... request until the call succeeds.
    bool succeeded = false;
    for (int after = 0; after < 12 && !succeeded; ++after) {
      // The number of requests granted before one is refused: 0 refuses the first. Setting -1
      // after the call turns refusal off again.
      heap_.failAfter = after;
      int32_t rc = call(c.fn, c.args);
      heap_.failAfter = -1;
      EXPECT_TRUE(rc == RC_OK || rc == RC_NOMEM) << c.what << " " << rc;
      if (after == 0) {
        // With no request granted at all, success would mean that the function asks for no memory
        // and that the test proves nothing about it.
        EXPECT_EQ(rc, RC_NOMEM) << c.what;
      }
      succeeded = rc == RC_OK;
      // Results of a successful call also live on the heap, so both slots are cleared before
      // counting. Slot 2 matters for TABULATE's frequencies.
      for (int k = 1; k <= 2; ++k) qorvalclear(out(k));
      EXPECT_EQ(heap_.live.size(), before) << c.what << " refusing after " << after;
    }
    EXPECT_TRUE(succeeded) << c.what;
  }
  for (ValueDesc* v : {a, b, cuts}) qorvalclear(v);
}

// ELEMENT and TABULATE answer each element through its value's listed
// element; against the definitions on draws with many ties, special values
// of every kind, and texts equal up to trailing blanks of other lengths.
std::vector<double> numericDraws(std::mt19937& gen, size_t n) {
  const double pool[] = {zmissdot(), std::bit_cast<double>(zmissletterbits('A')),
                         std::bit_cast<double>(0xFFFFD20000000000ull), std::nan(""), HUGE_VAL, -HUGE_VAL,
                         -0.0, 0.0, 1, -1, 2.5, 7, 1e300, -1e-300};
  std::uniform_int_distribution<size_t> pick(0, std::size(pool) - 1);
  std::uniform_int_distribution<int> spread(0, 40);
  std::vector<double> v(n);
  // About one draw in three comes from the pool of special and extreme values; the rest are
  // multiples of 0.5 from 0 to 20. With only 41 such values, hundreds of draws must repeat many of
  // them.
  for (double& d : v) d = gen() % 3 == 0 ? pool[pick(gen)] : spread(gen) * 0.5;
  return v;
}

std::string charDraws(std::mt19937& gen, size_t n, int32_t len) {
  const char* words[] = {"", "a", "b", "ab", "B", "a b", "ba", "abc", "~", " a"};
  std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    std::string w = words[pick(gen)];
    // Fills each word with blanks to the element length. The longest words have 3 bytes, so
    // lengths 3 and 5 cut nothing, and the empty word becomes all blanks.
    w.resize(static_cast<size_t>(len), ' ');
    s += w;
  }
  return s;
}

TEST_F(SetCalls, ElementAndTabulateAgreeWithTheirDefinitions) {
  // The fixed seed repeats the same draws on each run, so a failing round can be reproduced with
  // the same library.
  std::mt19937 gen(41);
  // bytes must hold rows * cols elements of len bytes each, one after the other.
  auto chars = [this](const char* name, int32_t rows, int32_t cols, int32_t len, const std::string& bytes) {
    ValueDesc* v = qorvalnew(name, static_cast<int32_t>(std::strlen(name)));
    v->type = VT_CHARACTER;
    v->elemLen = static_cast<uint32_t>(len);
    v->rows = rows;
    v->cols = cols;
    qortmpgetfor(v, bytes.size());
    std::memcpy(v->data, bytes.data(), bytes.size());
    return v;
  };
  for (int round = 0; round < 6; ++round) {
    // Sizes grow from 5 values against a set of 1 in round 0 to 755 against 201 in round 5.
    const auto n = static_cast<int32_t>(5 + round * 150);
    const auto m = static_cast<int32_t>(1 + round * 40);
    const std::vector<double> xv = numericDraws(gen, static_cast<size_t>(n));
    const std::vector<double> sv = numericDraws(gen, static_cast<size_t>(m));
    ValueDesc* x = matrix("X", 1, n, xv);
    ValueDesc* set = matrix("S", m, 1, sv);
    ASSERT_EQ(call(&zsetelement, {x, set}), RC_OK);
    auto* e = static_cast<const double*>(out(1)->data);
    for (int32_t i = 0; i < n; ++i) {
      // The definition, tried against the whole set: 1 if some element compares equal to x[i],
      // else 0.
      double want = 0;
      for (int32_t j = 0; j < m; ++j) {
        if (zmisscmp(xv.data(), i, sv.data(), j) == 0) want = 1;
      }
      EXPECT_EQ(e[i], want) << "ELEMENT, round " << round << " x=" << xv[static_cast<size_t>(i)];
    }
    for (int32_t option = 0; option < 2; ++option) {
      ValueDesc* opt = text("O", option == 0 ? "NOMISSING" : "MISSING");
      ASSERT_EQ(call(&zsettabulate, {x, opt}), RC_OK);
      // The levels: first occurrences in ascending order, special values
      // only under MISSING.
      std::vector<int32_t> first;
      // first keeps indexes and not values, so that each level can later be traced to the very
      // element that introduced it.
      for (int32_t i = 0; i < n; ++i) {
        bool seen = false;
        for (int32_t f : first) seen = seen || zmisscmp(xv.data(), f, xv.data(), i) == 0;
        if (!seen && (option == 1 || !zismissing(xv[static_cast<size_t>(i)]))) first.push_back(i);
      }
      std::stable_sort(first.begin(), first.end(),
                       [&xv](int32_t a, int32_t b) { return zmisscmp(xv.data(), a, xv.data(), b) < 0; });
      ASSERT_EQ(out(1)->cols, static_cast<int32_t>(first.size()));
      auto* lv = static_cast<const double*>(out(1)->data);
      auto* fq = static_cast<const double*>(out(2)->data);
      for (size_t k = 0; k < first.size(); ++k) {
        double count = 0;
        for (int32_t i = 0; i < n; ++i) count += zmisscmp(xv.data(), first[k], xv.data(), i) == 0 ? 1 : 0;
        // Elements that compare equal may differ in their bits. The level must carry the bits of
        // its first occurrence in x, which the index in first still gives.
        EXPECT_EQ(std::bit_cast<uint64_t>(lv[k]), std::bit_cast<uint64_t>(xv[static_cast<size_t>(first[k])]));
        EXPECT_EQ(fq[k], count) << "TABULATE, round " << round << " level " << lv[k];
      }
      qorvalclear(opt);
    }
    qorvalclear(x);
    qorvalclear(set);

    // Texts: x of length 3 in a set of length 5, and the other way round.
    for (int32_t flip = 0; flip < 2; ++flip) {
      // Unequal lengths make the comparison rest on blank padding: "ab " in x must match "ab   "
      // in the set.
      const int32_t xl = flip == 0 ? 3 : 5;
      const int32_t sl = flip == 0 ? 5 : 3;
      const std::string xs = charDraws(gen, static_cast<size_t>(n), xl);
      const std::string ss = charDraws(gen, static_cast<size_t>(m), sl);
      ValueDesc* cx = chars("X", n, 1, xl, xs);
      ValueDesc* cset = chars("S", 1, m, sl, ss);
      ASSERT_EQ(call(&zsetelement, {cx, cset}), RC_OK);
      auto* ce = static_cast<const double*>(out(1)->data);
      for (int32_t i = 0; i < n; ++i) {
        double want = 0;
        for (int32_t j = 0; j < m; ++j) {
          if (zblankcmp(xs.data() + i * xl, xl, ss.data() + j * sl, sl) == 0) want = 1;
        }
        EXPECT_EQ(ce[i], want) << "ELEMENT of texts, round " << round << " x='" << xs.substr(static_cast<size_t>(i * xl), static_cast<size_t>(xl)) << "'";
      }
      ValueDesc* opt = text("O", "MISSING");
      ASSERT_EQ(call(&zsettabulate, {cx, opt}), RC_OK);
      auto* levels = static_cast<const char*>(out(1)->data);
      auto* fq = static_cast<const double*>(out(2)->data);
      double total = 0;
      for (int32_t k = 0; k < out(1)->cols; ++k) {
        double count = 0;
        // Levels keep the element length of x, so level k starts at byte k * xl.
        for (int32_t i = 0; i < n; ++i) count += zblankcmp(levels + k * xl, xl, xs.data() + i * xl, xl) == 0 ? 1 : 0;
        EXPECT_EQ(fq[k], count) << "TABULATE of texts, round " << round;
        total += fq[k];
      }
      // Under MISSING blank texts count as well, so the frequencies must add up to n. This finds a
      // level that is absent, which the loop over the present levels cannot see.
      EXPECT_EQ(total, n);
      qorvalclear(opt);
      qorvalclear(cx);
      qorvalclear(cset);
    }
  }
}

}  // namespace
