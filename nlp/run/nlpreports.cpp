// The reports that frame a run: the input summary before the technique and
// the end report after it. A refused output operation (reported by
// znlpop) ends the report; what was written before stays.
#include <bit>
#include <cmath>
#include <initializer_list>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpmessages.h"
#include "nlp/run/nlpout.h"
#include "nlp/run/nlprun.h"
#include "protocol/value.h"

namespace {

// Writes the option list, notes and problem sizes shown before a run, then the stop statistics,
// status row and log messages shown after it. Each helper returns false as soon as one output
// operation gives a negative result, and the entry points return at once on that, so later
// sections are skipped. Rows are picked by conditions on the technique and on the constraint flags
// in the shared NlpState. The end report also closes an iteration table that is still open,
// clearing its pointer in the state. A print level of zero suppresses the input report entirely,
// while the end report still sends its log messages.
constexpr double kBig = 1.7976931348623157e308;

bool in(int32_t v, std::initializer_list<int32_t> set) {
  for (int32_t x : set) {
    if (x == v) return true;
  }
  return false;
}

// Every name is padded to eight characters, and a number outside 1 to 9 gives eight blanks instead
// of reading past the array. The end report uses the same numbering for codes 1 to 9 and, after
// subtracting 100, for codes 102 to 109.
const char* criterionName(int32_t k) {
  static constexpr const char* kNames[] = {"ABSCONV ", "ABSFCONV", "ABSGCONV", "ABSXCONV", "FCONV   ",
                                           "GCONV   ", "XCONV   ", "FCONV2  ", "GCONV2  "};
  return k >= 1 && k <= 9 ? kNames[k - 1] : "        ";
}

// The mapping cannot be replaced by an offset, because the text numbers do not follow the
// technique order: 3 gives 62, 4 gives 61 and 5 gives 74. Techniques without a case share text 59.
int32_t techniqueNote(int32_t t) {
  switch (t) {
    case 2: return 60;
    case 3: return 62;
    case 4: return 61;
    case 5: return 74;
    case 6: return 63;
    case 7: return 65;
    case 8: return 64;
    case 9: return 66;
    case 10: return 68;
    case 11: return 69;
    case 12: return 67;
    case 13: return 70;
    case 14: return 71;
    case 15: return 72;
    case 16: return 73;
    case 21: return 56;
    default: return 59;
  }
}

// Picks one decimal digit of a packed flag number; place must be a power of ten. For v = 1203 and
// place = 100, 1203 / 100 is 12 and the remainder by 10 is 2.
int32_t digit(int32_t v, int32_t place) { return (v / place) % 10; }

// The technique note and the nonlinear-constraint note; false after a
// refused note.
bool techniqueNotes(NlpState& s, bool full) {
  // The text is made once and sent one of two ways: through znlpnote when full is set, otherwise
  // as a bare note operation that carries just the text and the alignment.
  HkObject* t = znlptext(techniqueNote(s.technique));
  int32_t rc = full ? znlpnote(s.outputManager, t, 'c', 0) : [&] {
    NlpAttrs l;
    l.text(577, t).ch(273, 'c');
    return znlpop(s.outputManager, NLP_OP_NOTE, l);
  }();
  if (rc < 0) return false;
  // Of the techniques that can reach this point, 14 adds text 55 and 11 adds text 56; the others
  // have no second note even with nonlinear constraints.
  if (s.hasNonlinear != 0 && (s.technique == 14 || s.technique == 11)) {
    if (znlpnote(s.outputManager, znlptext(s.technique == 14 ? 55 : 56), 'c', 0) < 0) return false;
  }
  return true;
}

// Collects all candidate rows first, then writes those whose condition holds, so the order of the
// array is the order in the output. A refused row returns before znlpend.
bool inputOpts(NlpState& s) {
  void* f = znlpfactoid(s.outputManager, "InputOpts", 712, false);
  if (f == nullptr) return false;
  const int32_t t = s.technique;
  const bool simplex = t == 14 || t == 15;
  const bool ls = in(t, {3, 7, 10, 11, 12, 13});
  const bool anyCon = s.hasBounds != 0 || s.hasLinear != 0 || s.hasNonlinear != 0;
  struct Line {
    int32_t label;
    double value;
    bool when;
    bool integer;
  };
  // Values are read for every row, shown or not, so each initializer must be valid for any
  // technique. One field can stand under different labels: s.par2 appears as 317 for technique 14,
  // as 320 for technique 3 and as 324 for technique 2. Label 318 is listed twice with opposite
  // conditions, so s.par1 is printed once and just its position changes. A limit equal to kBig
  // counts as not set and its row is left out.
  const Line lines[] = {
      {301, static_cast<double>(s.minIterMark), true, true},
      {302, s.maxIter, true, true},
      {303, s.maxFunc, true, true},
      {304, s.tc20, s.hasNonlinear != 0, true},
      {305, s.maxTime, s.maxTime < kBig, true},
      {306, s.absGConv, !simplex, false},
      {307, s.gConv, !simplex, false},
      {308, s.gConv2, t >= 2 && t <= 8, false},
      {309, s.absFConv, true, false},
      {310, s.fConv, true, false},
      {311, s.fConv2, true, false},
      {312, s.fScaleMin, true, false},
      {313, s.absXConv, true, false},
      {314, s.xConv, true, false},
      {315, s.xScaleMin, true, false},
      {316, s.absConv, true, false},
      {317, s.par2, simplex, false},
      {318, s.par1, simplex, false},
      {319, static_cast<double>(s.lineSearch), ls, true},
      {320, s.par2, ls, false},
      {321, s.lsPrec, ls, false},
      {322, s.par7, ls, false},
      {323, s.lsExtra, ls && s.lsExtra < kBig, false},
      {324, s.par2, in(t, {2, 8, 9}), false},
      {325, s.par2, !ls && !in(t, {2, 8, 9}) && t >= 10 && t <= 13 && std::isfinite(s.par10), false},
      {326, s.digitsF, !simplex && s.fdFlags != 0, false},
      {327, s.digitsC, !simplex && s.fdFlags != 0 && s.hasNonlinear != 0, false},
      {318, s.par1, !simplex, false},
      {329, s.par3, !simplex && anyCon, false},
      {330, s.par5, !simplex && anyCon, false},
      {331, s.par4, !simplex && anyCon, false},
  };
  for (const Line& l : lines) {
    if (!l.when) continue;
    // Integers travel as doubles too; the flag merely selects width 10 with the integer format, or
    // width 12 with the best format.
    if (znlpfact(f, 1, znlptext(l.label), l.value, l.integer ? 10 : 12, l.integer ? NLP_FMT_INT : NLP_FMT_BEST) < 0) {
      return false;
    }
  }
  return znlpend(s.outputManager, f) >= 0;
}

// A number without a text counts as success, so callers can compute a number from an option value
// and let a gap in the messages pass silently. False means that the output refused the note.
bool note(NlpState& s, int32_t number) {
  if (!znlphastext(number)) return true;
  return znlpnote(s.outputManager, znlptext(number), 'c', 0) >= 0;
}

// Most numbers here are a base plus an option value. With update = 2, technique 10 asks for 77,
// technique 9 for 79 and technique 13 for 81, so changing a base or the coding of an option shifts
// which text appears.
bool optionNotes(NlpState& s) {
  const int32_t t = s.technique;
  if (t == 10 && !note(s, 75 + s.update)) return false;
  if (in(t, {9, 11, 12}) && !note(s, 77 + s.update)) return false;
  if (t == 13 && !note(s, 79 + s.update)) return false;
  // This text takes the variant as an argument, which note() cannot pass on, so it is sent
  // directly and without the check that a text exists.
  if (t == 12 && znlpnote(s.outputManager, znlptext(89, s.variant), 'c', 0) < 0) return false;
  if (s.hasNonlinear != 0 && (t == 10 || t == 11) && !note(s, s.variant == 1 ? 98 : 99)) return false;
  // Only the scaling values that have a text get a note: opt[3] is the
  // user's, and 90 + a large value would overflow or name no message.
  if (in(t, {2, 3, 4, 7, 8, 9}) && s.scaling >= 0 && s.scaling <= 2 && !note(s, 90 + s.scaling)) return false;
  // The decimal digits of fd act as separate flags, and secondOrderKind decides which of them
  // matter. With fd = 10 and kind 2, the ones digit is 0, so 125 is skipped, and the tens digit is
  // 1, so 126 is written.
  const int32_t fd = s.fdFlags;
  if (s.secondOrderKind > 0) {
    if (digit(fd, 1) != 0 && !note(s, 125)) return false;
    if (s.secondOrderKind == 2 && digit(fd, 10) != 0 && !note(s, 126)) return false;
    if (s.secondOrderKind == 3 && digit(fd, 100) != 0 && !note(s, 127)) return false;
    // Kind 4 shares text 127 with kind 3 but reads the thousands digit and accepts 1 to 4 alone.
    if (s.secondOrderKind == 4 && digit(fd, 1000) >= 1 && digit(fd, 1000) <= 4 && !note(s, 127)) return false;
  }
  if (s.hasNonlinear != 0 && digit(fd, 10000) != 0 && !note(s, 180)) return false;
  // The range test keeps the computed number within 207 to 209.
  if (fd != 0 && s.fdIntervalMode >= 1 && s.fdIntervalMode <= 3 && !note(s, 206 + s.fdIntervalMode)) return false;
  return true;
}

// The bound counts come from the caller, which gathers them before any output; the other sizes are
// read from the state. Rows for absent features are dropped rather than shown as zero.
bool problemDescription(NlpState& s, int32_t lower, int32_t upper) {
  void* f = znlpfactoid(s.outputManager, "ProblemDescription", 713, false);
  if (f == nullptr) return false;
  struct Line {
    int32_t label;
    double value;
    bool when;
  };
  const Line lines[] = {
      {620, static_cast<double>(s.n), true},
      {621, static_cast<double>(s.m), s.m > 1},
      {622, static_cast<double>(lower), s.hasBounds != 0},
      {623, static_cast<double>(upper), s.hasBounds != 0},
      {624, static_cast<double>(s.nLinear), s.nLinear != 0},
      {625, static_cast<double>(s.nNonlinear), s.nNonlinear != 0},
      {626, static_cast<double>(s.nNonlinearEq), s.nNonlinear != 0 && s.nNonlinearEq != 0},
  };
  for (const Line& l : lines) {
    if (l.when && znlpfact(f, 1, znlptext(l.label), l.value, 8, NLP_FMT_INT) < 0) return false;
  }
  // The storage kinds show as a line without a value.
  const double blank = std::bit_cast<double>(MISSING_UNDERSCORE_BITS);
  if (s.hessKind == HESS_SPARSE && znlpfact(f, 1, znlptext(627), blank, 12, NLP_FMT_INT) < 0) return false;
  if (s.hessKind == HESS_DIAG && znlpfact(f, 1, znlptext(628), blank, 12, NLP_FMT_INT) < 0) return false;
  return znlpend(s.outputManager, f) >= 0;
}

}  // namespace

void znlprepinput(NlpState* state) {
  NlpState& s = *state;
  if (s.printLevel == 0) return;
  int32_t lower = 0, upper = 0;
  // Both arrays must exist before either is read; otherwise both counts stay 0.
  if (s.hasBounds != 0 && s.lowerBound != nullptr && s.upperBound != nullptr) {
    for (int32_t i = 0; i < s.n; ++i) {
      // A lower bound at or below -kBig means that there is none, and likewise an upper bound at
      // or above kBig, so just real bounds are counted. A variable bounded on both sides adds to
      // both counts.
      if (s.lowerBound[i] > -kBig) ++lower;
      if (s.upperBound[i] < kBig) ++upper;
    }
  }
  if (znlpop(s.outputManager, NLP_OP_BLOCK) < 0) return;
  if (!techniqueNotes(s, true)) return;
  // Above level 3 the option list comes between the technique notes and the option notes, so the
  // technique notes are written a second time after it, in the short form.
  if (s.printLevel > 3.0) {
    if (!inputOpts(s)) return;
    if (!techniqueNotes(s, false)) return;
  }
  if (!optionNotes(s)) return;
  // The result can be ignored because nothing follows that a refusal would have to stop.
  problemDescription(s, lower, upper);
}

namespace {

// The IterStop profile of the technique; 0 for none.
int32_t stopProfile(const NlpState& s) {
  // Techniques that print the same set of lines share a profile number, and iterStop tests that
  // number instead of the technique. The least-squares and nonlinear-constraint flags select
  // between two profiles where the lines differ: TECH_QUANEW gives 36 with nonlinear constraints
  // and 22 without.
  const bool lsq = s.lsqFlag != 0, nlc = s.hasNonlinear != 0;
  switch (s.technique) {
    case TECH_TRUREG: return lsq ? 12 : 32;
    case TECH_LEVMAR: return 12;
    case TECH_NRRIDG:
    case TECH_NRLINS:
    case TECH_OLDRAP: return lsq ? 19 : 17;
    case TECH_NEWRAP:
    case TECH_GAUNEW: return lsq ? 35 : 34;
    case TECH_QUANEW10:
    case TECH_QUANEW: return nlc ? 36 : 22;
    case TECH_DBLDOG: return 14;
    case TECH_HYQUAN: return 25;
    case TECH_CONGRA:
    case TECH_QUADAS: return 22;
    case TECH_NMSIMP:
    case TECH_NMSIM2: return nlc ? 30 : 27;
    default: return 0;
  }
}

// Fills two columns alternately from the lines that belong to the profile. Profile 36, for
// example, writes 570, 571, 573, 552, 554, 558, 581, 582, 559 and 589: ten lines, five in each
// column.
bool iterStop(NlpState& s) {
  void* f = znlpfactoid(s.outputManager, "IterStop", 569, true);
  if (f == nullptr) return false;
  const int32_t R = stopProfile(s);
  // When maximizing, the sign is turned back for display, so a stored -5 prints as 5. A value that
  // is not finite prints as 0.
  const double fu = std::isfinite(s.f) ? (s.maximize != 0 ? -s.f : s.f) : 0.0;
  int32_t position = 0;
  auto line = [&](int32_t label, double value, int32_t width, int32_t format) {
    // The parity of position picks the column, so a line that is skipped leaves no gap: the next
    // one written takes its place.
    const int32_t column = position % 2 == 0 ? 1 : 2;
    ++position;
    return znlpfact(f, column, znlptext(label), value, width, format) >= 0;
  };
  auto r = [&](std::initializer_list<int32_t> set) { return in(R, set); };
  bool ok = line(570, s.iteration, 8, NLP_FMT_INT) && line(571, s.nFun, 8, NLP_FMT_INT);
  if (ok && R != 0) {
    // Each term reads as "not in this profile, or written". A line that does not apply counts as
    // success, and the first refusal short-circuits the rest. Since && runs left to right, the
    // order of the terms is also the order of the output.
    ok = (!r({12, 19, 25, 35}) || line(572, s.nHess, 8, NLP_FMT_INT)) &&
         (!r({14, 22, 25, 36}) || line(573, s.nGrad, 8, NLP_FMT_INT)) &&
         (!r({17, 32, 34}) || line(574, s.nHess, 8, NLP_FMT_INT)) &&
         (!r({27, 30}) || line(575, s.nRestart, 8, NLP_FMT_INT)) &&
         (!r({12, 14, 17, 19, 22, 25, 27, 32, 34, 35, 36}) ||
          line(s.activeSetNote >= 1 && R != 36 ? 553 : 552, s.activeCount1 + s.activeCount2, 8, NLP_FMT_INT)) &&
         (!r({12, 14, 17, 19, 22, 25, 27, 32, 34, 35}) || line(554, fu, 12, NLP_FMT_F12)) &&
         (!r({12, 14, 17, 19, 22, 25, 32, 34, 35}) || line(555, s.maxProjGrad, 12, NLP_FMT_G12)) &&
         (!r({30, 36}) || (line(554, fu, 12, NLP_FMT_F12) && line(558, s.maxConViol, 12, NLP_FMT_F12))) &&
         (!r({36}) || (line(581, s.maxProjGrad, 12, NLP_FMT_G12) && line(582, s.nlcMeasure, 12, NLP_FMT_F12) &&
                       line(559, s.lagGradMax, 12, NLP_FMT_G12))) &&
         (!r({12, 32}) || line(584, s.lambda, 12, NLP_FMT_E12)) &&
         (!r({30}) || line(585, s.slope, 12, NLP_FMT_F12)) &&
         (!r({27}) || (line(586, s.slope, 12, NLP_FMT_G12) && line(587, s.stepSize, 12, NLP_FMT_G12) &&
                       line(588, s.maxProjGrad, 12, NLP_FMT_G12))) &&
         (!r({14, 22, 25, 34, 35, 36}) || line(589, -s.slope, 12, NLP_FMT_G12)) &&
         (!r({17, 19, 34, 35}) || line(590, s.ridge, 12, NLP_FMT_E12)) &&
         (!r({12, 17, 19, 30, 32}) || line(591, s.rho, 12, NLP_FMT_E12)) &&
         (!r({12, 14, 32}) || line(556, s.radius, 12, NLP_FMT_E12));
  }
  return ok && znlpend(s.outputManager, f) >= 0;
}

// A message that is also written as a left-aligned note when printing.
template <typename... A>
bool messageNote(NlpState& s, int32_t number, const A&... args) {
  // The log message goes first, so it is issued even when printing is off or the note is refused.
  // With printing off the result is true, and the caller carries on.
  hkMessage(549, number, args...);
  return s.printLevel == 0 || znlpnote(s.outputManager, znlptext(number, args...), 'l', 1) >= 0;
}

// Whether x is not the point the technique started from.
bool awayFromStart(const NlpState& s) {
  // Without a recorded start the answer is false, which sends codes -1 and -2 to the ordinary
  // failure branch. The comparison is bitwise over n doubles, so 0.0 and -0.0 count as different
  // points.
  const double* x0 = s.problem != nullptr ? s.problem->startX : nullptr;
  return x0 != nullptr && std::memcmp(x0, s.x, 8 * static_cast<size_t>(s.n)) != 0;
}

}  // namespace

// Each relaxation multiplies the tolerance by ten: par3 = 1e-8 with relaxCount = 3 gives 1e-5. The
// floor keeps the result positive when par3 is 0.
double znlprelaxedtol(const NlpState& s) {
  return std::fmax(s.par3, 2.2250738585072014e-304) * std::pow(10.0, s.relaxCount);
}

// With par3 = 1e-8, four relaxations give 1e-4 and the answer is false, while six give 0.01 and it
// is true. A run without relaxation is never reported this way, whatever par3 is.
bool znlpfinalinfeasible(const NlpState& s) { return s.relaxCount != 0 && znlprelaxedtol(s) > 0.001; }

// Maps the stop code to a status number, a reason text and a log message. The table parts depend
// on print, the hkMessage calls do not, so a new branch needs both. A refusal while the table is
// set up returns before any of the messages by code are logged.
void znlprepstop(NlpState* state, int32_t code, int32_t noSummary) {
  NlpState& s = *state;
  if (s.iterTable != nullptr) {
    void* t = s.iterTable;
    // The pointer is cleared before the closing operations, so a refusal here cannot lead a later
    // report to close the same table again.
    s.iterTable = nullptr;
    if (znlpop(t, NLP_OP_END_ROWS) < 0) return;
    if (znlprelease(s.outputManager, s.tdsHandle) < 0) return;
  }
  const char* name = znlptechname(s.technique);
  const bool print = s.printLevel != 0;
  if (print && noSummary == 0 && ((s.technique >= 2 && s.technique <= 16) || s.technique == 21)) {
    if (!iterStop(s)) return;
  }
  void* table = nullptr;
  void* handle = nullptr;
  // The columns are bound to the addresses of status and reason, which are filled in after the
  // table is delivered. Both must therefore hold their final values before the row operation
  // below.
  double status = 0.0;
  HkObject* reason = nullptr;
  if (print) {
    table = znlptable(s.outputManager, "ConvergenceStatus", 600);
    if (table == nullptr) return;
    if (znlpcolumn(table, NLP_COL_DOUBLE, "Status", &status) < 0) return;
    if (znlpcolumn(table, NLP_COL_TEXTOBJ, "Reason", &reason) < 0) return;
    if (znlpdeliver(s.outputManager, table, "ConvergenceStatus", &handle) < 0) return;
  }
  if (code < 0 && s.technique != TECH_NONE) {
    // The level is 3 for code -5 when the iteration count is still below minIterMark, iterMsgLevel
    // for code -8, and 1 for the other negative codes.
    const int32_t k = code == -5 && s.minIterMark > s.iteration ? 3 : code == -8 ? s.iterMsgLevel : 1;
    if (!messageNote(s, 4, k, name)) return;
  }
  // Status, reason text and log message by code.
  if (code >= 1 && code <= 9) {
    if (print) reason = znlptext(608, criterionName(code));
    hkMessage(549, 607, criterionName(code));
  } else if (code >= 102 && code <= 109) {
    const int32_t k = code - 100;
    const auto* w = static_cast<const int32_t*>(s.fixedWork);
    // Code 103 gives k = 3, so the criterion is ABSGCONV and its limit is w[2]. Without the work
    // array the limit shows as 0.
    const int32_t limit = w != nullptr ? w[k - 1] : 0;
    if (print) reason = znlptext(612, criterionName(k), limit);
    hkMessage(549, 611, criterionName(k), limit);
  } else if (code == 10) {
    status = 1;
    if (print) reason = znlptext(610);
    hkMessage(549, 609);
  } else if ((code == -1 || code == -2) && awayFromStart(s)) {
    // A restart failed at the point it restarted from, not at the start.
    status = 3;
    const int32_t number = code == -1 ? NLP_MSG179_RESTARTFUN : NLP_MSG179_RESTARTDER;
    if (print) reason = znlpgrouptext(NLP_GROUP_OWN, number);
    hkMessage(NLP_GROUP_OWN, number);
  } else if (code <= -1 && code >= -4) {
    status = 3;
    // Subtracting the negative code gives 131 for -1 up to 134 for -4.
    if (print) reason = znlptext(130 - code);
    hkMessage(549, 130 - code);
  } else if (code == -6 && znlpfinalinfeasible(s)) {
    status = 1;
    if (print) reason = znlpgrouptext(NLP_GROUP_OWN, NLP_MSG179_INFEASIBLE, s.maxConViol);
    hkMessage(NLP_GROUP_OWN, NLP_MSG179_INFEASIBLE, s.maxConViol);
  } else if (code == -6 || code == -7) {
    status = 1;
    const int32_t number = code == -6 ? 8 : 9;
    if (print) reason = znlptext(number);
    hkMessage(549, number);
  } else if (code == -8) {
    status = 2;
    if (print) {
      // Level 3 has a text of its own that takes no level argument; the log uses 605 in both
      // cases.
      reason = s.iterMsgLevel == 3 ? znlptext(606, name, s.maxIter, s.maxFunc)
                                   : znlptext(605, s.iterMsgLevel, name, s.maxIter, s.maxFunc);
    }
    hkMessage(549, 605, s.iterMsgLevel, name, s.maxIter, s.maxFunc);
  } else if (code == -9) {
    status = 2;
    if (print) reason = s.iterMsgLevel == 3 ? znlptext(604, s.maxTime) : znlptext(603, s.iterMsgLevel, s.maxTime);
    hkMessage(549, 2, s.maxTime);
  } else if (code == -10) {
    status = 2;
    if (print) reason = znlptext(130);
    hkMessage(549, 130);
  } else if (code < 0) {
    // Takes the negative codes that no branch above claims: -5 and those below -10.
    status = 1;
    const bool early = s.minIterMark > s.iteration;
    if (print) reason = znlptext(early ? 602 : 6);
    hkMessage(549, early ? 601 : 6);
  } else if (s.iteration == 0) {
    if (print) reason = znlptext(59);
    hkMessage(549, 613);
  } else {
    status = zmissdot();
    if (print) reason = znlptext(614);
    hkMessage(549, 614);
  }
  if (print) {
    if (znlpop(table, NLP_OP_ROW) < 0) return;
    if (znlpop(table, NLP_OP_END_ROWS) < 0) return;
    if (znlprelease(s.outputManager, handle) < 0) return;
  }
  const int32_t r = s.relaxCount;
  // The note on the relaxed tolerance is left out when the infeasible reason has already been
  // given for the same relaxation. From ten relaxations on, a fixed text replaces the one with the
  // tolerance value.
  if (r != 0 && !(code == -6 && znlpfinalinfeasible(s))) {
    if (r < 10) {
      if (!messageNote(s, 137, znlprelaxedtol(s))) return;
    } else if (!messageNote(s, 253)) {
      return;
    }
  }
  if (noSummary == 0) {
    // The simplex techniques keep their simplex size where the others keep
    // the largest projected gradient element: the warning names the one
    // it tested.
    const bool simplex = s.technique == TECH_NMSIMP || s.technique == TECH_NMSIM2;
    const char* measure = simplex ? "simplex size" : "largest gradient element";
    if (s.maxProjGrad > 0.001 && code >= 0 && !messageNote(s, 136, measure)) return;
    // Goes to the log alone, without a printed note.
    if (s.activeSetNote != 0) hkMessage(549, 138);
  }
}
