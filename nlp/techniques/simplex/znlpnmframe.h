// The frame the two Nelder-Mead techniques share: the simplex block over
// the state's work vectors, the set-up at entry, the choice of the best
// and worst vertex, the size measure, the centroids, the vertex statistics
// and the degeneracy test.
#pragma once

#include <cstdint>
#include <cstring>

#include "nlp/nlpstate.h"

namespace nlpnm {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny = 2.2250738585072014e-308;
constexpr double kFlatSize = 1.053671212772351e-08;

struct Frame {
  NlpState& s;
  int32_t n = 0;
  int32_t nfixed = 0;
  int32_t m = 0;            // parameters that are not fixed
  double* F = nullptr;      // n + 1 vertex values
  double* V = nullptr;      // n + 1 vertices
  double* R = nullptr;
  double* T = nullptr;
  double tolX = 0;
  double scale = 1.0;
  double size = 1.0;
  int32_t best = 0;
  int32_t worst = 0;
  double fbest = 0;

  explicit Frame(NlpState& state);

  bool bounded() const { return s.boundStatus != nullptr; }
  bool fixed(int32_t j) const { return s.boundStatus != nullptr && s.boundStatus[j] == 2; }
  // A vertex slot: j < n holds one unless parameter j is fixed; n always.
  bool slot(int32_t j) const { return j == n || !fixed(j); }
  double* vertex(int32_t j) const { return V + static_cast<int64_t>(j) * n; }
  void copy(double* to, const double* from) const { std::memcpy(to, from, 8 * static_cast<size_t>(n)); }

  // The common entry: counters, tolX, the edge lengths in pointWork5 and
  // the bound set-up; false when every parameter is fixed.
  bool enter();
  // Best (smallest F) and worst (largest F): from slot n, then slot order,
  // a slot taken only when strictly better, so ties go to slot n, then to
  // the lower slot.
  void findBest();
  void findWorst();
  // The mean over the vertices other than the best of sum |v_i - b_i| / s_i
  // over the free parameters; 1 with no other vertex.
  double measure() const;
  // pointWork4: the centroid of all m + 1 vertices; grad: the centroid of
  // the m vertices other than the worst. Over all n components.
  void centroids() const;
  // The smallest and largest vertex value and their standard deviation.
  void stats(double* fmin, double* fmax, double* sigma) const;
  // The report values: f, fPrev, slope, stepSize, maxProjGrad.
  void reportValues();
  // True when, for a candidate vertex j (candidate(j) true) and any other
  // vertex k, the angle at the centroid of the rest is below 5 degrees.
  // Needs m >= 2.
  template <typename Candidate>
  bool degenerate(Candidate candidate) const;
  bool pairDegenerate(int32_t j, int32_t k, const double* sum) const;
  // The flatness test q * fbest > fworst.
  bool flat() const;
  // Sets the free components of x to a + c * (b - a).
  void along(const double* a, const double* b, double c) const;
};

template <typename Candidate>
bool Frame::degenerate(Candidate candidate) const {
  if (m < 2) return false;
  // The sum of all vertices; the centroid of the others is (sum - v_j - v_k) / (m - 1).
  double* sum = s.pointWork1;
  for (int32_t i = 0; i < n; ++i) sum[i] = 0.0;
  for (int32_t j = 0; j <= n; ++j) {
    if (!slot(j)) continue;
    const double* v = vertex(j);
    for (int32_t i = 0; i < n; ++i) sum[i] += v[i];
  }
  for (int32_t j = 0; j <= n; ++j) {
    if (!slot(j) || !candidate(j)) continue;
    for (int32_t k = 0; k <= n; ++k) {
      if (k == j || !slot(k)) continue;
      if (pairDegenerate(j, k, sum)) return true;
    }
  }
  return false;
}

// The states a simplex form moves through.
enum Step { START, REBUILD, LOOP, END };

// Runs a form (start, rebuild, loop, end and startFailed of its own) from
// its entry: 10 when every parameter is fixed, -1 when the start point
// cannot be evaluated, else what its end returns.
template <class Form>
int32_t runSteps(Form& f) {
  if (!f.enter()) return 10;
  Step step = START;
  for (;;) {
    switch (step) {
      case START:
        step = f.start();
        if (f.startFailed) return -1;
        break;
      case REBUILD: step = f.rebuild(); break;
      case LOOP: step = f.loop(); break;
      case END: return f.end();
    }
  }
}

}  // namespace nlpnm
