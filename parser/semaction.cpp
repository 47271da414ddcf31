// The semantic-action routine that the parse engine calls for every
// semantic entry of the grammar: the trace, the skip of a paused module's
// redefinition, the statement-error gate, the name-literal checks, and the
// dispatch to the 46 actions.
#include <cstring>

#include "host/hostblock.h"
#include "host/hksupervisor.h"
#include "parser/coresvc.h"
#include "parser/parsermodule.h"
#include "parser/parserstate.h"
#include "parser/semtoken.h"

namespace {

enum : int16_t {
  ACT_STMT = 2,
  ACT_STEND = 3,
  ACT_COUNT = 46,
};

struct SemActionRow {
  const char* name;
  SemHandlerFn* fn;   // null: the action does nothing
};

// By action number; LTCHR and LITPO are two actions each.
constexpr SemActionRow kActions[ACT_COUNT + 1] = {
    {"?", nullptr},
    {"NEGSI", qorsemNEGSI},   {"STMT", qorsemSTMT},     {"STEND", qorsemSTEND},
    {"STREF", qorsemSTREF},   {"STARG", qorsemSTARG},   {"STLST", qorsemSTLST},
    {"STOP", qorsemSTOP},     {"DOOP", qorsemDOOP},     {"FLIST", qorsemFLIST},
    {"OPINI", qorsemOPINI},   {"OPTRM", nullptr},       {"OPNAM", qorsemOPNAM},
    {"OP", qorsemOP},         {"OPGEN", qorsemOPGEN},   {"OPFUN", qorsemOPFUN},
    {"SBEXP", qorsemSBEXP},   {"SBARG", qorsemSBARG},   {"S", qorsemS},
    {"SPECL", qorsemSPECL},   {"LTCHR", qorsemLTCHR20}, {"LTNM1", qorsemLTNM1},
    {"LTINT", qorsemLTINT},   {"LTNUM", qorsemLTNUM},   {"LTCHR", qorsemLTCHR24},
    {"LTCOM", qorsemLTCOM},   {"LTEND", qorsemLTEND},   {"STSET", qorsemSTSET},
    {"LITRP", qorsemLITRP},   {"SBADJ", qorsemSBADJ},   {"NSUP", nullptr},
    {"DSOPT", qorsemDSOPT},   {"PUSHN", qorsemPUSHN},   {"NAME8", nullptr},
    {"STLMC", qorsemSTLST},   {"SUBST", qorsemSUBST},   {"PRSTA", qorsemPRSTA},
    {"PRSTO", qorsemPRSTO},   {"ADDAR", qorsemADDAR},   {"LITPE", qorsemLITPE},
    {"LITPO", qorsemLITPO40}, {"LITPU", qorsemLITPU},   {"LITPO", qorsemLITPO42},
    {"LITNU", qorsemLITNU},   {"CONTI", nullptr},       {"LEAVE", nullptr},
    {"RONLY", qorsemRONLY},
};

// The DEBUG option names SEM: the action trace is on from the step's start.
bool semTraceOption() {
  HostBlock* hb = zhostblock;
  if (hb == nullptr || hb->task == nullptr || hb->task->link == nullptr ||
      hb->task->link->holder == nullptr) {
    return false;
  }
  auto* rec = static_cast<const ProcRecord*>(*hkTaskProcSlot(hb->task));
  return rec != nullptr && rec->traceSem != 0;
}

void trace(int16_t number, int16_t nargs, const int16_t* args) {
  const char* name = number >= 1 && number <= ACT_COUNT ? kActions[number].name : "?";
  hkLogPutf(".sem. act %3d %5s args=", static_cast<int32_t>(number), name);
  for (int16_t i = 0; i < nargs; ++i) hkPrintInt(0, args[i], 3, -1);
  hkPrintLineEnd(0);
}

// Name literals ('text'n) are names only under the VALIDVARNAME rules that
// allow them, and may not begin with a blank, "#", "$", "*" or "0".
bool nameLiteralOk(CoreState* cs, const void* tok) {
  char text[256];
  int32_t len = qorsemtoklen(tok);
  if (len > static_cast<int32_t>(sizeof text)) len = sizeof text;
  int32_t got = qorsemtokfield(tok, text, len, SEMTOK_ASIS);
  if (got >= 0 && got < len) len = got;
  if (len < 4 || (cs->varNameRule != 4 && cs->varNameRule != 5)) {
    hkMessage(176, 200, len, static_cast<const char*>(text));
    return false;
  }
  char second = text[1];
  if (second == ' ' || second == '#' || second == '$' || second == '*' || second == '0') {
    hkMessage(176, 201, len);
    return false;
  }
  return true;
}

}  // namespace

void qorsemaction(void* context, const ParseToken* parseToken, const SemRecord* rec) {
  (void)context;
  void* token = const_cast<ParseToken*>(parseToken);
  CoreState* cs = qorstate();
  ParserState* ps = cs != nullptr ? cs->parserState : nullptr;
  if (ps == nullptr || rec == nullptr) return;
  int16_t number = rec->action;
  int16_t nargs = rec->count < 0 ? 0 : rec->count;
  if (nargs > static_cast<int16_t>(sizeof rec->args / sizeof rec->args[0])) {
    nargs = sizeof rec->args / sizeof rec->args[0];
  }
  const int16_t* args = rec->args;

  if (cs->semTrace || semTraceOption()) trace(number, nargs, args);

  // Whether the statement unit is a FINISH ends the skip of a paused
  // module's redefinition; every STMT begins a statement.
  if (number == ACT_STMT) ps->unitIsFinish = nargs > 0 && args[0] == STMT_FINISH;
  if ((ps->flags & PS_SKIPBODY) != 0) {
    if (number == ACT_STEND && ps->unitIsFinish) {
      SemCall c{cs, ps, token, number, nargs, args};
      qorsemskipend(c);
    }
    return;
  }
  if (cs->parseError && number != ACT_STMT && number != ACT_STEND) return;
  if (token != nullptr && qorsemtokcode(token) == TOK_VLITERAL && !nameLiteralOk(cs, token)) {
    cs->parseError = 1;
    return;
  }
  if (number < 1 || number > ACT_COUNT || kActions[number].fn == nullptr) return;
  SemCall c{cs, ps, token, number, nargs, args};
  kActions[number].fn(c);
}
