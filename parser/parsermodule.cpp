// Entry of the parser-action module: registers the parser vector with the
// host and makes the step's ParserState.
#include "parser/parsermodule.h"

#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "parser/coresvc.h"
#include "parser/grammar_tables.h"
#include "parser/parserstate.h"
#include "protocol/servicevector.h"

namespace {

const ParserVector kParserVector = {
    {},
    &qorsemunreg,
    reinterpret_cast<QorSemActionFn*>(&qorsemaction),
    &qorsemmodfind,
    &qorsemmodfree,
    &qorsemopnew,
    &qorsemstmtnew,
    &qorsemtables,
    &qorsemmodstart,
};

// The step's procedure record, which the core makes before it loads this
// module; null when the module is loaded outside a step of the core.
const ProcRecord* procRecord() {
  HostBlock* hb = zhostblock;
  if (hb == nullptr || hb->task == nullptr || hb->task->link == nullptr ||
      hb->task->link->holder == nullptr) {
    return nullptr;
  }
  return static_cast<const ProcRecord*>(*hkTaskProcSlot(hb->task));
}

}  // namespace

int32_t qorsemunreg() { return hkVectorUnregister(SVCID_PARSER); }

int32_t qorsementry() {
  hkVectorRegister(SVCID_PARSER, &kParserVector, zmoduletoken);
  const ProcRecord* rec = procRecord();
  if (rec == nullptr || rec->core == nullptr) return 0;
  HkPool* pool = zhostblock->pool;
  auto* ps = static_cast<ParserState*>(hkPoolAlloc(pool, sizeof(ParserState), HK_POOL_STEP));
  auto* temp = static_cast<char*>(hkPoolAlloc(pool, SEM_TEMPNAME_BYTES, HK_POOL_STEP));
  if (ps == nullptr || temp == nullptr) hkAbort(HK_END_NO_MEMORY, 0);
  temp[0] = 8;
  ps->tempName = temp;
  ps->finishedTail = &ps->finished;
  ps->lit.type = ' ';
  ps->lit.repeat = 1;
  qorstate()->parserState = ps;
  return 0;
}
