// The iteration monitor: after every iteration of a technique it adds the
// history row, applies the termination criteria with their repeat
// counters and the limits, and answers with a code the technique obeys.
#include <cmath>
#include <cstring>

#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "nlp/run/nlpout.h"
#include "nlp/run/nlprun.h"
#include "nlp/run/nlptechnique.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;
constexpr double kTiny = 2.2250738585072014e-304;

// The repeat block: limit of criterion code c (2 to 9) at c - 1, its count
// at 10 + c - 1.
struct Repeats {
  // w may be null: limit then answers 0, but count has no such test, so callers check w first. For
  // code 3 the limit is w[2] and the count w[12].
  int32_t* w;
  int32_t limit(int32_t code) const { return w != nullptr ? w[code - 1] : 0; }
  int32_t& count(int32_t code) const { return w[10 + code - 1]; }
};

bool nelderMead(int32_t t) { return t == TECH_NMSIMP || t == TECH_NMSIM2; }

}  // namespace

// The largest change of a parameter relative to its size, max |x - p| / max(|x|, |p|, xScaleMin):
// from 9.5 to 10 is 0.05. xScaleMin keeps tiny parameters from dominating. An empty vector gives
// 0.
double znlprelxchange(const double* x, const double* p, int32_t n, double xScaleMin) {
  double r = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double d = std::fabs(x[i] - p[i]);
    const double sc = std::fmax(std::fmax(std::fabs(x[i]), std::fabs(p[i])), xScaleMin);
    double ri;
    if (sc <= kTiny) {
      ri = d <= kTiny ? 0.0 : kBig;
    } else if (sc < 1.0 && d > 1.0 && d > sc * 1.7976931348623158e304) {
      ri = kBig;
    } else {
      ri = d / sc;
    }
    if (ri > r) r = ri;
  }
  return r;
}

// Chooses the layout of the history: startKind steers the opening summary and the marks,
// columnKind the columns. False, for a technique not listed, means no history and leaves the
// outputs untouched.
bool znlphistkinds(const NlpState& s, int32_t* startKind, int32_t* columnKind) {
  const bool nlc = s.hasNonlinear != 0;
  int32_t a = 0, b = 0;
  switch (s.technique) {
    case TECH_TRUREG: a = 11, b = 31; break;
    case TECH_LEVMAR: a = 11, b = 13; break;
    case TECH_DBLDOG: a = 11, b = 15; break;
    case TECH_GAUNEW: a = 16, b = 23; break;
    case TECH_NRRIDG:
    case TECH_NRLINS:
    case TECH_OLDRAP: a = 16, b = 18; break;
    case TECH_QUANEW10:
    case TECH_QUANEW:
      if (nlc) {
        a = 37, b = 38;
        break;
      }
      [[fallthrough]];
    case TECH_NEWRAP:
    case TECH_HYQUAN:
    case TECH_CONGRA:
    case TECH_QUADAS: a = 21, b = 23; break;
    case TECH_NMSIMP:
    case TECH_NMSIM2:
      if (nlc) {
        a = 29, b = 39;
      } else {
        a = 26, b = 28;
      }
      break;
    default: return false;
  }
  *startKind = a;
  *columnKind = b;
  return true;
}

// The forward-to-central difference switch of a caller that sets its
// factor: each digit 1 of the units, tens and hundreds becomes 2, and a
// thousands digit 1 or 3 becomes 2 or 4.
int32_t znlpfdswitch(int32_t fdFlags) {
  // Digits are tested in fdFlags and changed in out. Going from 1 to 2 never carries, so 1101
  // becomes 2202, and a second call leaves 2202 as it is.
  int32_t out = fdFlags;
  for (int32_t place = 1; place <= 100; place *= 10) {
    if ((fdFlags / place) % 10 == 1) out += place;
  }
  const int32_t th = (fdFlags / 1000) % 10;
  if (th == 1 || th == 3) out += 1000;
  return out;
}

// Answers 0 or 100 to go on and other codes to stop: positive ones for criteria, negative ones for
// failures and limits. Mode 10 marks the call at the start, a negative mode a failure of the
// technique, and mode 0 skips the criteria. A code that would stop the run passes through the post
// steps, which can turn it into 100 and lead back to the limits.
int32_t znlpitermon(NlpState* state, int32_t mode) {
  NlpState& s = *state;
  const int32_t a = s.activeCount1 + s.activeCount2;
  const double tolc = s.par3 * std::pow(10.0, s.relaxCount);
  if (s.cbIterPre != nullptr) s.cbIterPre(&s);
  int32_t startKind = 0, columnKind = 0;
  if (s.printLevel != 0 && znlphistkinds(s, &startKind, &columnKind)) znlpiterhist(&s, mode, startKind, columnKind);

  const bool maximize = s.maximize != 0;
  const double fu = maximize ? -s.f : s.f;
  double fPrev = s.fPrev;
  double df;
  if (s.hasNonlinear != 0 || mode == 10) {
    // No comparable previous value is used here: a huge df keeps the function-change criteria from
    // holding, and the scale comes from the current value.
    df = kBig;
    fPrev = s.f;
  } else {
    df = s.fPrev - s.f;
  }
  const double fscale = std::fmax(std::fabs(fPrev), s.fScaleMin);
  // Relative tolerances become absolute ones: fPrev 200 and fConv 1e-8 give tF 2e-6; fScaleMin
  // takes over near zero.
  const double tF = s.fConv * fscale;
  const double tG = s.gConv * fscale;
  const double gm = s.hasNonlinear != 0 ? s.lagGradMax : s.maxProjGrad;
  // At the start no step has been measured, so these count as huge and their criteria fail.
  const double sl = mode == 10 ? kBig : std::fabs(s.slope);
  const double cA = mode == 10 ? kBig : s.cgMeasure;
  const double cB = mode == 10 ? kBig : s.lmMeasure;
  const Repeats rep{static_cast<int32_t*>(s.fixedWork)};

  int32_t code = 0;
  bool limits = false;   // go to the limits (step 7)
  bool failure = false;  // the failure mode (step 5)
  bool post = false;     // a nonzero code for the post-convergence steps (step 6)

  // As many active constraints as parameters leave no free direction, so this test outranks even a
  // failure mode; the start call is exempt.
  if (a == s.n && mode != 10) {
    code = 10;
    post = true;
  } else if (mode < 0) {
    failure = true;
  } else if (s.lastStatus != 0) {
    code = -3;
    post = true;
  } else if (mode == 0) {
    limits = true;
  } else if (s.technique == TECH_QUADAS ? s.techStatus != 0 : (s.techStatus < 0 && df > 2.2250738585072014e-308)) {
    // A technique status of this kind puts the criteria off: the repeat counts stay as they are,
    // and the limits alone can stop the run.
    limits = true;
  } else {
    if (mode > 0 && mode != 10 && s.stepSize >= s.stepLimit) hkMessage(549, maximize ? 41 : 40);
    if (maximize ? fu >= s.absConv : fu <= s.absConv) {
      code = 1;
      post = true;
    }
  }

  if (!failure && !limits && !post) {
    // The criteria with repeat counters; a later one met replaces the code.
    auto counts = [&](int32_t k, bool holds) {
      if (rep.w == nullptr) {
        if (holds) code = k;
        return;
      }
      // Criterion k must hold in as many successive tests as its limit says, since one miss resets
      // the count: with limit 3, hold, hold, miss starts over. Without a repeat block one success
      // is enough.
      if (holds) {
        rep.count(k) += 1;
        if (rep.count(k) >= rep.limit(k)) code = k;
      } else {
        rep.count(k) = 0;
      }
    };
    auto relChange = [&] { return znlprelxchange(s.x, s.pointWork3, s.n, s.xScaleMin); };
    bool rise = false;
    if (nelderMead(s.technique) && s.hasNonlinear != 0) {
      counts(4, s.absXConv >= s.rho);
    } else if (nelderMead(s.technique)) {
      // A negative df is a rise of the objective. Beyond absFConv it skips the criteria and leads
      // to -5.
      if (df < -s.absFConv) {
        rise = true;
      } else {
        counts(2, s.absFConv >= df);
        if (mode != 10) {
          counts(4, s.absXConv >= s.stepSize || s.absXConv >= gm);
          counts(7, relChange() <= s.xConv);
        }
        counts(5, tF >= df);
        counts(8, s.fConv2 >= sl);
      }
    } else if (s.hasNonlinear != 0) {
      // A small gradient counts here when the point is also feasible within the relaxed tolerance.
      counts(3, s.absGConv >= gm && tolc >= s.maxConViol);
      counts(6, tG >= sl);
      counts(8, s.fConv2 >= sl);
    } else if (df < -s.absFConv) {
      rise = true;
    } else {
      counts(2, s.absFConv >= df);
      counts(3, s.absGConv >= gm);
      if (mode != 10) {
        // pointWork3 serves as the previous point, so this is the Euclidean length of the last
        // move.
        double dx = 0.0;
        for (int32_t i = 0; i < s.n; ++i) {
          const double d = s.x[i] - s.pointWork3[i];
          dx += d * d;
        }
        counts(4, s.absXConv >= std::sqrt(dx));
      }
      counts(5, tF >= df);
      if (mode != 10) {
        const double measure = s.technique == TECH_CONGRA ? cA : s.technique == TECH_LEVMAR ? cB : sl;
        counts(6, tG >= measure);
        counts(7, relChange() <= s.xConv);
      }
      if (s.lsqFlag != 0) {
        counts(8, s.fConv2 >= 0.5 * (s.technique == TECH_LEVMAR ? cB : sl));
        if (s.technique >= 2 && s.technique <= 8) counts(9, s.gConv2 >= cA);
      }
    }
    if (rise) {
      code = -5;
      post = true;
    } else if (s.minIterMark > s.iteration) {
      // Before minIterMark a met criterion is dropped, but its count has already advanced, so it
      // can stop the run as soon as the mark is reached.
      code = 0;
      limits = true;
    } else if (code != 0) {
      post = true;
    } else {
      limits = true;
    }
    if (code == 0 && s.fdSwitchFactor > 0 && s.fdFlags != 0 && mode != 10 && s.technique != TECH_QUADAS &&
        !nelderMead(s.technique)) {
      const double fac = s.fdSwitchFactor;
      const double gt = s.technique == TECH_LEVMAR ? fac * s.gConv : fac * tG;
      // Once the gradient or slope comes within the factor of its tolerance, differences switch to
      // the central form: factor 100 and absGConv 1e-5 switch when gm falls below 1e-3. The
      // slope's threshold never drops below 1e-6, and repeated switches change nothing.
      if (fac * s.absGConv >= gm || std::fmax(1e-6, gt) >= sl) s.fdFlags = znlpfdswitch(s.fdFlags);
    }
  }

  if (failure) {
    code = mode;
    if ((mode == -9 || mode == -8 || mode == -5) && rep.w != nullptr) {
      // A failure with a criterion already counting is reported as that criterion: k is its code
      // less 1, so criterion 3 gives 103. The lowest such code wins, and those without a limit are
      // passed over.
      for (int32_t k = 1; k <= 8; ++k) {
        if (rep.w[k] != 0 && rep.w[10 + k] != 0) {
          code = 101 + k;
          break;
        }
      }
    }
    // A derivative module refused for its shape fails at every point: the
    // failure ends the run.
    post = s.problem == nullptr || s.problem->derivRefused == 0;
  }

  if (post) {
    // Before it stops on a code, the monitor tries to show that the point
    // is not optimal yet: a better point found by the probe or along a
    // direction of negative curvature makes the technique go on (100).
    // Their evaluations count like the technique's own.
    const NlpPostSteps& ps = znlppoststeps();
    limits = false;
    if (code != 0 && std::abs(mode) <= 10 && (s.lastStatus != 0 || std::isfinite(s.postStep))) {
      const NlpConRoutines& c = znlpconroutines();
      if (s.hasNonlinear != 0 && s.maxConViol > 0.001 && c.nlceval != nullptr && c.nlceval(&s, 1) >= 0) {
        code = 100;
      } else {
        // The checks search along the state's direction, which the simplex
        // techniques leave unset; the others keep it in the same vector.
        if (s.direction == nullptr) s.direction = s.pointWork5;
        const double saved = s.evalContext;
        s.evalContext = 6.0;
        // The two checks answer in opposite senses: nonzero from postopt, but 0 from postopt2,
        // makes the technique go on.
        if (ps.postopt(&s, mode != 10 ? 1 : 0) != 0) {
          code = 100;
        } else if (tolc > s.maxConViol && ps.postopt2(&s, 1) == 0) {
          code = 100;
        }
        s.evalContext = saved;
      }
      // A run told to go on still passes the limits, so repeated probes can't carry it beyond
      // maxIter or maxTime.
      limits = code == 100;
    }
  }

  if (limits) {
    // A limit replaces the code, 100 included; the evaluation count shares -8 with the iterations.
    if (s.iteration >= s.maxIter || static_cast<double>(s.nFun) >= s.maxFunc) {
      code = -8;
    } else if (hkTimeNow() - s.elapsed > s.maxTime) {
      code = -9;
    }
  }
  if (code == 0) s.activeSetNote = 0;
  s.optResult = code;
  return code;
}

// ---- The history --------------------------------------------------------------

namespace {

char msgChar(int32_t number) {
  char text[8];
  int32_t length = sizeof text;
  if (hkMsgTextGet(NLP_REPORT_GROUP, number, text, &length) != 0 || length < 1) return '?';
  return text[0];
}

void setMark(NlpTextCell& cell, char* slot, char c) {
  *slot = c;
  cell.reserved = 0;
  cell.length = 1;
  cell.text = slot;
}

// The IterStart factoid; false after a refused operation.
bool startSummary(NlpState& s, int32_t startKind) {
  void* f = znlpfactoid(s.outputManager, "IterStart", 551, true);
  if (f == nullptr) return false;
  // The basic kinds show the active constraints and the objective, the others the objective and
  // the largest violation. Kind 11 fills all four lines.
  const bool basic = startKind == 11 || startKind == 16 || startKind == 21 || startKind == 26;
  struct Line {
    int32_t column, label;
    double value;
    int32_t width, format;
  };
  Line lines[4];
  int32_t k = 0;
  if (basic) {
    lines[k++] = {1, s.activeSetNote > 0 ? 553 : 552, static_cast<double>(s.histActive), 8, NLP_FMT_INT};
    lines[k++] = {2, 554, s.histF, 12, NLP_FMT_F12};
    if (startKind != 26) lines[k++] = {1, 555, s.histGm, 12, NLP_FMT_G12};
    if (startKind == 11) lines[k++] = {2, 556, s.radius, 12, NLP_FMT_E12};
  } else {
    lines[k++] = {1, 554, s.histF, 12, NLP_FMT_F12};
    lines[k++] = {2, 558, s.maxConViol, 12, NLP_FMT_F12};
    if (startKind == 37) lines[k++] = {1, 559, s.histGm, 12, NLP_FMT_G12};
  }
  for (int32_t i = 0; i < k; ++i) {
    if (znlpfact(f, lines[i].column, znlptext(lines[i].label), lines[i].value, lines[i].width, lines[i].format) < 0) {
      return false;
    }
  }
  return znlpend(s.outputManager, f) >= 0;
}

// Columns are bound to fields of the state itself, so a row is written by updating them, and the
// state must stay where it is while the table lives. Some fields serve several columns: histSlope
// appears as Pred, MeritF, StdDev or Slope, depending on the layout.
bool historyTable(NlpState& s, int32_t c) {
  void* t = znlptable(s.outputManager, "IterHist", 550);
  if (t == nullptr) return false;
  s.iterTable = t;
  // The table's own attribute setter takes 332 = 1.
  HkOutAttr keep = hkOutI32(332, 1);
  int32_t rc = hkOutDataSet(t, &keep);
  if (rc < 0) {
    hkStatusReport(0, rc);
    return false;
  }
  const bool nlc = c == 38 || c == 39;
  struct Col {
    int32_t type;
    const char* name;
    const void* cell;
  };
  Col cols[12];
  int32_t k = 0;
  cols[k++] = {NLP_COL_INT, "Iter", &s.histIter};
  cols[k++] = {NLP_COL_TEXT, "Ac1", &s.histMark1};
  cols[k++] = {NLP_COL_INT, "Rest", &s.nRestart};
  cols[k++] = {NLP_COL_INT, "NFun", &s.nFun};
  if (c < 38) {
    cols[k++] = {NLP_COL_INT, "Act", &s.histActive};
    cols[k++] = {NLP_COL_TEXT, "Ac2", &s.histMark2};
  }
  cols[k++] = {NLP_COL_DOUBLE, "OptCrit", &s.histF};
  if (nlc) {
    cols[k++] = {NLP_COL_DOUBLE, "ConMax", &s.maxConViol};
    cols[k++] = {NLP_COL_DOUBLE, c == 38 ? "Pred" : "MeritF", &s.histSlope};
  } else {
    cols[k++] = {NLP_COL_DOUBLE, "DifCrit", &s.histDf};
    if (c == 28) {
      cols[k++] = {NLP_COL_DOUBLE, "StdDev", &s.histSlope};
    } else {
      cols[k++] = {NLP_COL_DOUBLE, "MaxGrad", &s.maxProjGrad};
    }
  }
  switch (c) {
    case 13:
    case 15:
    case 31: cols[k++] = {NLP_COL_DOUBLE, "Lambda", &s.lambda}; break;
    case 18: cols[k++] = {NLP_COL_DOUBLE, "Ridge", &s.ridge}; break;
    case 23:
    case 38: cols[k++] = {NLP_COL_DOUBLE, "Alpha", &s.stepSize}; break;
    case 28: cols[k++] = {NLP_COL_DOUBLE, "Delta", &s.stepSize}; break;
    case 39: cols[k++] = {NLP_COL_DOUBLE, "DifMerit", &s.histDf}; break;
    default: break;
  }
  switch (c) {
    case 13:
    case 18:
    case 39: cols[k++] = {NLP_COL_DOUBLE, "Rho", &s.rho}; break;
    case 15:
    case 23: cols[k++] = {NLP_COL_DOUBLE, "Slope", &s.histSlope}; break;
    case 28: cols[k++] = {NLP_COL_DOUBLE, "Size", &s.histGm}; break;
    case 31: cols[k++] = {NLP_COL_DOUBLE, "Radius", &s.radius}; break;
    case 38: cols[k++] = {NLP_COL_DOUBLE, "LFGMax", &s.histGm}; break;
    default: break;
  }
  for (int32_t i = 0; i < k; ++i) {
    if (znlpcolumn(t, cols[i].type, cols[i].name, cols[i].cell, cols[i].type == NLP_COL_TEXT ? 1 : 0) < 0) {
      return false;
    }
  }
  return znlpdeliver(s.outputManager, t, "IterHist", &s.tdsHandle) >= 0;
}

}  // namespace

// Refreshes the bound copies, then creates the table at the start call or writes a row. The copies
// let the displayed signs change without touching s.slope and s.f, which the monitor reads
// afterwards.
void znlpiterhist(NlpState* state, int32_t mode, int32_t startKind, int32_t columnKind) {
  NlpState& s = *state;
  s.histActive = s.activeCount1 + s.activeCount2;
  s.histGm = startKind == 37 ? s.lagGradMax : s.maxProjGrad;
  s.histSlope = s.slope;
  s.histDf = mode == 10 ? 1.7976931348623157e308 : columnKind == 39 ? s.fPrev - s.slope : s.fPrev - s.f;
  s.histF = s.maximize != 0 ? -s.f : s.f;
  // iteration is a double; a value outside the int32_t range shows as 0 instead of going through
  // an undefined conversion.
  s.histIter = std::isfinite(s.iteration) && std::fabs(s.iteration) < 2147483647.0
                   ? static_cast<int32_t>(s.iteration)
                   : 0;
  if (s.iteration == 0 && mode == 10) {
    if (startSummary(s, startKind)) historyTable(s, columnKind);
    return;
  }
  // Rows appear for odd modes and negative ones, and not at print level 1 or below.
  if (s.printLevel <= 1.0 || (mode >= 0 && mode % 2 == 0)) return;

  const char note = s.activeSetNote == 2147483647 ? msgChar(42)
                    : s.activeSetNote > 0         ? '\''
                    : s.activeSetNote == 0        ? ' '
                                                  : msgChar(43);
  const char step = s.stepMark > 0 ? '*' : ' ';
  char m1 = ' ', m2 = ' ';
  bool negate = false;
  if (startKind == 26) {
    m2 = note;
  } else if (startKind == 29) {
    // both blank
  } else if (startKind == 37) {
    m1 = s.stepMark == 1 ? '*' : s.stepMark == 2 ? msgChar(42) : s.stepMark == 3 ? '\'' : ' ';
  } else if (startKind == 11) {
    m1 = step;
    m2 = note;
    negate = columnKind == 15;
  } else if (columnKind == 18) {
    m1 = step;
    m2 = note;
  } else if (s.technique == TECH_CONGRA) {
    m2 = note;
    negate = true;
  } else {
    m1 = step;
    m2 = note;
    negate = true;
  }
  if (negate) s.histSlope = -s.histSlope;
  setMark(s.histMark1, &s.histMarkText[0], m1);
  setMark(s.histMark2, &s.histMarkText[1], m2);
  if (s.iterTable == nullptr) return;
  if (znlpop(s.iterTable, NLP_OP_ROW) < 0) return;
  // Above level 4 the table is closed after each row so that the parameter listing can stand
  // between, then delivered again below for the next row.
  if (s.printLevel <= 4.0) return;
  if (znlpend(s.outputManager, s.iterTable, true) < 0) return;
  if (znlprelease(s.outputManager, s.tdsHandle) < 0) return;
  if (startKind == 26 || startKind == 29 || s.printLevel <= 5.0) {
    znlptmplname(s.outputManager, "Grad", -3, s.n, s.x, s.parmNames, 0, 885);
  } else {
    // The gradient is placed right behind the n parameter values, so s.x must have room for 2n
    // doubles.
    std::memcpy(s.x + s.n, s.grad, 8 * static_cast<size_t>(s.n));
    znlptmplname(s.outputManager, "Grad", -2, s.n, s.x, s.parmNames, 0, 885);
  }
  NlpAttrs l;
  l.out(0).ptr(0, HK_OK_OBJECT, s.iterTable).str(339, "Fond.NLP.IterHist");
  // The first attribute receives the new handle, which replaces the one just released.
  if (znlpop(s.outputManager, NLP_OP_DELIVER, l) >= 0) s.tdsHandle = l.a[0].v.object;
}
