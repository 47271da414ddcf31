// CALL PUSH, QUEUE and EXECUTE: statements built from character values go
// in front of the input, behind it, or in front followed by RESUME so that
// they run at once.
#include <cstring>

#include "core/chars/char_values.h"
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "host/hkparse.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"

namespace {

constexpr char kResume[] = "RESUME;";
// Text run by EXECUTE that runs EXECUTE again nests a pause each time;
// every level costs memory and makes each later pause slower, so the nesting
// is bounded (far beyond what a program that means it needs).
constexpr int32_t kExecuteDepthLimit = 10000;
// Ends the pushed statements, so that a top-level IF held for its ELSE runs.
constexpr char kEndMarker[] = "; P_U_S_H_E_N_D;";

bool endsWithSemicolon(const char* text, int64_t n) {
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\n' || text[n - 1] == '\t')) --n;
  return n > 0 && text[n - 1] == ';';
}

}  // namespace

int32_t qortextqueue(OpRec* op, CoreState* cs, int32_t code) {
  auto* session = static_cast<HkParseSession*>(cs->session);
  hkParseReset(session);
  cs->pushedText = 1;
  int64_t total = 0;
  for (int32_t k = 1; k <= op->narg; ++k) {
    const ValueDesc* v = qorargvalue(op, k);
    if (!qorischar(v)) return RC_NOTCHAR;
    total += qorelemcount(v) * qorcharlen(v);
  }
  if (total == 0) return RC_OK;
  if (code == OP_EXECUTE && cs->pauseDepth >= kExecuteDepthLimit) {
    hkMessage(179, 121, kExecuteDepthLimit);
    return RC_MSGISSUED;
  }
  void* cell = nullptr;
  auto* text = static_cast<char*>(qortmpget(&cell, total + 1));
  if (text == nullptr) return RC_NOMEM;
  // Every element with its full field, in argument and row order, no separator.
  int64_t at = 0;
  for (int32_t k = 1; k <= op->narg; ++k) {
    const ValueDesc* v = qorargvalue(op, k);
    const int64_t bytes = qorelemcount(v) * qorcharlen(v);
    if (bytes > 0) std::memcpy(text + at, v->data, static_cast<size_t>(bytes));
    at += bytes;
  }
  text[total] = '\0';
  switch (code) {
    case OP_EXECUTE:
      hkParseSubmit(session, kResume, sizeof kResume - 1);
      hkParseSubmit(session, text, total);
      break;
    case OP_PUSH:
      hkParseSubmit(session, text, total);
      break;
    default:
      hkParseSubmitEnd(session, text, total);
      break;
  }
  if (code != OP_EXECUTE && endsWithSemicolon(text, total)) {
    hkParseSubmitEnd(session, kEndMarker, sizeof kEndMarker - 1);
  }
  qortmpfree(&cell);
  return code == OP_EXECUTE ? RC_EXECNOW : RC_OK;
}
