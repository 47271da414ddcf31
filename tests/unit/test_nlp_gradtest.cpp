// The gradient test on a state with stand-in callbacks and a recording
// output manager: test values and asymmetries of exact and wrong gradient
// modules, the never-significant elements, the tables and their hook
// bytes, the histogram's bins, and the closing evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "nlp/calls/nlpgradtest.h"
#include "nlp/nlpstate.h"
#include "nlp/run/nlpout.h"
#include "nlp_recorder.h"

namespace {

using Fn = std::function<double(const double*)>;
using Grad = std::function<void(const double*, double*)>;

struct Harness {
  static Harness* current;
  int n;
  NlpState s{};
  Recorder r;
  NlpHook hook{};
  std::vector<double> x, grad, w1, w3, w4, H;
  std::vector<int32_t> counters;
  std::vector<uint8_t> names;
  Fn fn;
  Grad gr;
  int failGrdAt = -1;  // the gradient evaluation that fails
  int grdCalls = 0;

  Harness(int n_, Fn f, Grad g, std::vector<double> start)
      : n(n_), x(std::move(start)), grad(n_), w1(n_), w3(n_), w4(n_), H(n_ * (n_ + 1) / 2, 99.0), counters(n_),
        fn(std::move(f)), gr(std::move(g)) {
    current = this;
    s.n = n;
    s.nPacked = n * (n + 1) / 2;
    s.x = x.data();
    s.grad = grad.data();
    s.pointWork1 = w1.data();
    s.pointWork3 = w3.data();
    s.pointWork4 = w4.data();
    s.intWork2 = counters.data();
    s.derivCheckMode = 2;
    s.outputManager = &r.manager;
    s.cbFun = [](NlpState* st) -> int32_t {
      st->f = current->fn(st->x);
      return 0;
    };
    s.cbGrd = [](NlpState* st) -> int32_t {
      Harness& h = *current;
      if (h.grdCalls++ == h.failGrdAt) return 7;
      h.gr(st->x, st->grad);
      return 0;
    };
    s.f = fn(x.data());
  }
  void name(std::initializer_list<const char*> list) {
    names.assign(34 * list.size(), ' ');
    int i = 0;
    int32_t width = 0;
    for (const char* t : list) {
      const auto len = static_cast<int16_t>(std::strlen(t));
      std::memcpy(&names[34 * i], &len, 2);
      std::memcpy(&names[34 * i + 2], t, static_cast<size_t>(len));
      width = std::max<int32_t>(width, len);
      ++i;
    }
    s.parmNames = names.data();
    s.parmNameWidth = width;
  }
  int32_t run() { return znlpgradtest(&s, 1, H.data()); }
  // A matrix by its path; SymDif, whose path is a text object, by its
  // symmetric storage.
  const Call* matrix(const std::string& path) const {
    const std::string key = path == "Fond.NLP.SymDif" ? "storage sb" : path;
    for (const Call& c : r.calls) {
      if (c.op == NLP_OP_MATRIX && c.row == key) return &c;
    }
    return nullptr;
  }
  bool delivered(const std::string& path) const {
    for (const Call& c : r.calls) {
      if (c.op == NLP_OP_DELIVER && c.row == path) return true;
    }
    return false;
  }
};
Harness* Harness::current = nullptr;

class NlpGradTest : public HostStep {
 protected:
  static int count(const std::string& what) {
    const std::string l = log();
    int k = 0;
    for (size_t p = l.find(what); p != std::string::npos; p = l.find(what, p + 1)) ++k;
    return k;
  }
};

// f = x0^2 + 3 x0 x1 + 2 x1^2 + x2^2 / 2 with its exact gradient.
double quad(const double* x) { return x[0] * x[0] + 3 * x[0] * x[1] + 2 * x[1] * x[1] + 0.5 * x[2] * x[2]; }
void quadGrad(const double* x, double* g) {
  g[0] = 2 * x[0] + 3 * x[1];
  g[1] = 3 * x[0] + 4 * x[1];
  g[2] = x[2];
}

// An exact gradient: test values and asymmetries near 0, no SymDifRO,
// the start point and its gradient restored.
TEST_F(NlpGradTest, ExactGradientOfQuadratic) {
  Harness h(3, quad, quadGrad, {1.0, -2.0, 0.5});
  h.name({"Alpha", "Beta", "Gamma"});
  EXPECT_EQ(h.run(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(h.w4[i], 0.0, 1e-3) << i;
  for (double v : h.H) EXPECT_LT(v, 1e-9);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.H[i * (i + 1) / 2 + i], 0.0);
  EXPECT_EQ(h.matrix("Fond.NLP.SymDifRO"), nullptr);
  ASSERT_NE(h.matrix("Fond.NLP.SymDif"), nullptr);
  EXPECT_TRUE(h.delivered("Fond.NLP.GradTest"));
  EXPECT_NE(h.r.rows().find("Number=2 Variable='Beta ' Test="), std::string::npos) << h.r.rows();
  EXPECT_EQ(h.x, (std::vector<double>{1.0, -2.0, 0.5}));
  EXPECT_EQ(h.grad, (std::vector<double>{-4.0, -5.0, 0.5}));
  EXPECT_EQ(count("549-262"), 0);
  EXPECT_EQ(count("549-49"), 0);
  EXPECT_EQ(count("549-261"), 0);
}

// A gradient module that is not the gradient of a symmetric Hessian: the
// asymmetries, the SymDif matrix filtered at its threshold and the largest
// differences in SymDifRO. g = (A + B) x with A = 2 I and B strictly lower,
// five entries 0.001 and ten entries 1 to 10.
TEST_F(NlpGradTest, AsymmetricGradientTables) {
  static double B[6][6];
  std::memset(B, 0, sizeof B);
  std::vector<double> expect(21, 0.0);
  int k = 0;
  for (int i = 1; i < 6; ++i) {
    for (int j = 0; j < i; ++j, ++k) expect[i * (i + 1) / 2 + j] = B[i][j] = k < 5 ? 0.001 : k - 4;
  }
  Harness h(6, [](const double* x) {
              double f = 0;
              for (int i = 0; i < 6; ++i) f += x[i] * x[i];
              return f;
            },
            [](const double* x, double* g) {
              for (int j = 0; j < 6; ++j) {
                g[j] = 2 * x[j];
                for (int c = 0; c < 6; ++c) g[j] += B[j][c] * x[c];
              }
            },
            std::vector<double>(6, 0.0));
  EXPECT_EQ(h.run(), 0);
  for (int p = 0; p < 21; ++p) EXPECT_NEAR(h.H[p], expect[p], 1e-12) << p;
  EXPECT_EQ(count("549-262"), 0);  // g0 = 0, but every element moves

  // Threshold 0.002: the diagonal and the five small entries are missing.
  const Call* sym = h.matrix("Fond.NLP.SymDif");
  ASSERT_NE(sym, nullptr);
  ASSERT_EQ(sym->values.size(), 21u);
  for (int p = 0; p < 21; ++p) {
    if (expect[p] >= 1) {
      EXPECT_NEAR(sym->values[p], expect[p], 1e-12) << p;
    } else {
      EXPECT_TRUE(std::isnan(sym->values[p])) << p;
    }
  }
  EXPECT_TRUE(h.delivered("Fond.NLP.ResDistr"));

  // The ten largest, descending, labelled "row,column" at width 6 each.
  const Call* ro = h.matrix("Fond.NLP.SymDifRO");
  ASSERT_NE(ro, nullptr);
  ASSERT_EQ(ro->values.size(), 10u);
  for (int e = 0; e < 10; ++e) EXPECT_NEAR(ro->values[e], 10.0 - e, 1e-12) << e;
  EXPECT_EQ(ro->labels.substr(0, 26), "X6    ,X5    X6    ,X4    ");
  EXPECT_EQ(ro->labels.substr(9 * 13), "X4    ,X3    ");
}

// Which tables a run prints and which messages it gives, by case.
TEST_F(NlpGradTest, TablesAndMessages) {
  struct Row {
    const char* name;
    int n;
    Fn f;
    Grad g;
    std::function<void(Harness&)> setup;
    bool gradTest, resDistr, symDif, symDifRO;
    const char* messages;  // the log's numbers of group 549, in order
  };
  auto sq = [](const double* x) { return x[0] * x[0] + x[1] * x[1]; };
  auto sqGrad = [](const double* x, double* g) {
    g[0] = 2 * x[0];
    g[1] = 2 * x[1];
  };
  auto none = [](Harness&) {};
  static int tick = 0;
  const Row rows[] = {
      // An exact separable gradient: every difference is 0, so no histogram.
      {"equal differences", 2, sq, sqGrad, none, true, false, true, false, ""},
      // n = 1: one element (0), no histogram, K = 0.
      {"one parameter", 1, [](const double* x) { return x[0] * x[0]; },
       [](const double* x, double* g) { g[0] = 2 * x[0]; }, none, true, false, true, false, ""},
      // dg0/dx1 = 1 but dg1/dx0 = 0: one difference of 1 among zeros.
      {"an asymmetric pair", 2, sq,
       [](const double* x, double* g) {
         g[0] = 2 * x[0] + x[1];
         g[1] = 2 * x[1];
       },
       none, true, true, true, true, ""},
      // x1 is not in f: its element is 0 at every point.
      {"a never-significant element", 2, [](const double* x) { return x[0] * x[0]; },
       [](const double* x, double* g) {
         g[0] = 2 * x[0];
         g[1] = 0;
       },
       [](Harness& h) { h.name({"Alpha", "Beta"}); }, true, false, true, false, "262"},
      {"noTables", 2, sq, sqGrad, [](Harness& h) { h.s.hook = &h.hook; h.hook.noTables = 1; }, false, false, false,
       false, ""},
      {"end after GradTest", 2, sq, sqGrad, [](Harness& h) { h.s.hook = &h.hook; h.hook.endAfterGradTest = 1; },
       true, false, false, false, ""},
      {"the gradient fails at a step", 2, sq, sqGrad, [](Harness& h) { h.failGrdAt = 2; }, false, false, false, false,
       "261"},
      {"the objective changes its value", 2, [](const double* x) { return x[0] * x[0] + x[1] * x[1] + (tick++) * 1e-6; },
       sqGrad, none, true, false, true, false, "49"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hkLogSink().captureStart();
    Harness h(row.n, row.f, row.g, std::vector<double>(row.n, 1.5));
    row.setup(h);
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(h.delivered("Fond.NLP.GradTest"), row.gradTest);
    EXPECT_EQ(h.delivered("Fond.NLP.ResDistr"), row.resDistr);
    EXPECT_EQ(h.matrix("Fond.NLP.SymDif") != nullptr, row.symDif);
    EXPECT_EQ(h.matrix("Fond.NLP.SymDifRO") != nullptr, row.symDifRO);
    std::string seen;
    const std::string l = log();
    for (size_t p = l.find("549-"); p != std::string::npos; p = l.find("549-", p + 1)) {
      const size_t e = l.find_first_not_of("0123456789", p + 4);
      seen += (seen.empty() ? "" : " ") + l.substr(p + 4, e - p - 4);
    }
    EXPECT_EQ(seen, row.messages) << l;
    EXPECT_EQ(h.x, std::vector<double>(row.n, 1.5));
    if (std::string(row.messages) == "262") {
      EXPECT_NE(l.find("parameter Beta is"), std::string::npos) << l;
    }
  }
}

// A failing closing evaluation is the routine's result.
TEST_F(NlpGradTest, ClosingResult) {
  Harness h(1, [](const double* x) { return x[0]; }, [](const double*, double* g) { g[0] = 1; }, {2.0});
  h.failGrdAt = 2;  // start, one step, then the closing gradient
  EXPECT_EQ(h.run(), 7);
  EXPECT_EQ(h.x[0], 2.0);
}

// The histogram's bins on constructed values: the count, the width, the
// first bound and each value's bin, the bar unit.
TEST(NlpHistogram, Bins) {
  struct Case {
    const char* name;
    std::vector<double> v;
    int32_t nb;
    double w, b0;
    std::vector<std::pair<int, int>> counts;  // (bin, count) of the bins not empty
    int32_t unit;
  };
  std::vector<double> many(100, 0.0);
  many.push_back(3.0);
  const Case cases[] = {
      // Straddling 0: bins from trunc(lo/w) - 1, ending at trunc(hi/w).
      {"around zero", {-0.3, 0.1, 0.2, 0.6, 1.2}, 7, 0.25, -0.5, {{0, 1}, {2, 2}, {4, 1}, {6, 1}}, 1},
      // One side of 0: bins centred on the range.
      {"centred", {0.0, 3.0}, 13, 0.25, -0.125, {{0, 1}, {12, 1}}, 1},
      // Too many bins of 0.25: fifty of the range's fiftieth, plus one.
      {"wide", {0.0, 100.0}, 51, 2.0, -1.0, {{0, 1}, {50, 1}}, 1},
      // Too few: sixths of the range.
      {"narrow", {1.0, 1.0 + 0.75}, 7, 0.125, 0.9375, {{0, 1}, {6, 1}}, 1},
      // A range straddling 0 whose ends fall on bin bounds takes 52 bins.
      {"52 bins", {-1.0, 49.0}, 52, 1.0, -2.0, {{1, 1}, {51, 1}}, 1},
      // 100 values in one bin: q = 100, u = 99 / 29 + 1.
      {"bar unit", many, 13, 0.25, -0.125, {{0, 100}, {12, 1}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NlpHistogram h;
    ASSERT_TRUE(znlphistogram(c.v.data(), static_cast<int64_t>(c.v.size()), &h));
    EXPECT_EQ(h.nb, c.nb);
    EXPECT_DOUBLE_EQ(h.w, c.w);
    EXPECT_DOUBLE_EQ(h.b0, c.b0);
    std::vector<int32_t> want(static_cast<size_t>(c.nb), 0);
    for (auto [k, n] : c.counts) want[static_cast<size_t>(k)] = n;
    EXPECT_EQ(std::vector<int32_t>(h.count, h.count + h.nb), want);
    EXPECT_EQ(h.unit, c.unit);
  }
  // Equal values have no histogram.
  const double equal[3] = {2.0, 2.0, 2.0};
  NlpHistogram h;
  EXPECT_FALSE(znlphistogram(equal, 3, &h));
}

// The ResDistr rows: bounds, counts, percentages, the bar text and the
// Cast column (count / unit), and the unit in the title.
class NlpResDistr : public HostStep {};

TEST_F(NlpResDistr, Rows) {
  Recorder r;
  std::vector<double> v(100, 0.0);
  v.push_back(3.0);
  NlpHistogram h;
  ASSERT_TRUE(znlphistogram(v.data(), 101, &h));
  znlpresdistr(&r.manager, h, 101);
  const std::string rows = r.rows();
  EXPECT_EQ(rows.substr(0, rows.find('\n')),
            "LowerB=-0.125 Dash='-' UpperB=0.125 Number=100 Pct=99.0099 Bar='***' Cast=25 ");
  EXPECT_NE(rows.find("LowerB=0.125 Dash='-' UpperB=0.375 Number=0 Pct=0 Bar='***' Cast=0 "), std::string::npos);
  EXPECT_NE(rows.find("LowerB=2.875 Dash='-' UpperB=3.125 Number=1 Pct=0.990099 Bar='***' Cast=0 "),
            std::string::npos);
  int n = 0;
  for (char c : rows) n += c == '\n';
  EXPECT_EQ(n, 13);
}

}  // namespace
