#include "nlp/calls/nlpcall.h"

#include <cfenv>
#include <cstring>
#include <initializer_list>
#include <new>

#include "host/hkdataset.h"
#include "host/hkobject.h"
#include "host/hkoutput.h"
#include "host/hostblock.h"
#include "host/hksupervisor.h"
#include "host/unwind.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/calls/nlpcore.h"
#include "nlp/calls/nlpmessages.h"
#include "protocol/rc.h"
#include "protocol/modulecall.h"

namespace {

constexpr int32_t kNlpMsgGroup = 549;
constexpr uint64_t kMaxBlock = uint64_t{1} << 40;

HkOutAttr textAttr(uint16_t id, const char* text, uint64_t length) {
  HkOutAttr a{};
  a.id = id;
  a.kind = HK_OK_STRING;
  a.length = length;
  a.text = text;
  return a;
}

// The argument and result buffers of a user-module frame, and the frame.
void freeFrame(ModuleCall*& frame, ValueDesc* res, ValueDesc* arg, ValueDesc* arg2) {
  if (res != nullptr) nlpcore::tmpfree(&res->data);
  if (arg != nullptr) nlpcore::tmpfree(&arg->data);
  if (arg2 != nullptr) nlpcore::tmpfree(&arg2->data);
  if (frame != nullptr && zhostblock != nullptr) hkPoolFree(zhostblock->pool, frame);
  frame = nullptr;
}

}  // namespace

NlpCall::NlpCall(ValueDesc** args, const char* callName) {
  problem.args = args;
  std::memset(problem.callName, ' ', sizeof problem.callName);
  std::memcpy(problem.callName, callName, strnlen(callName, sizeof problem.callName));
  state.problem = &problem;
}

NlpCall::~NlpCall() {
  // Also on an unwind: nothing below raises or aborts.
  if (!released_) release();
}

bool NlpCall::openManager() {
  HkObject* root = hkObjRootGet();
  if (root == nullptr) {
    hkStatusReport(0, HK_ERR_NOT_AVAILABLE);
    return false;
  }
  HkOutAttr list[4] = {textAttr(143, "tds", 3), textAttr(146, "manager", 7), HkOutAttr{}, HkOutAttr{}};
  list[2].id = 144;
  list[2].kind = HK_OK_OBJECT;
  list[3].id = 383;
  list[3].kind = HK_OK_I32;
  list[3].v.i32 = kNlpMsgGroup;
  auto rc = static_cast<int32_t>(zattrcall(root, nullptr, TDSM_CREATE, 4, hkArgWord(list)));
  if (rc < 0 || list[2].v.object == nullptr) znlpabort(rc < 0 ? rc : HK_ERR_NOT_AVAILABLE);
  state.outputManager = list[2].v.object;
  return true;
}

void* NlpCall::alloc(int64_t bytes) {
  if (bytes <= 0) return nullptr;
  if (static_cast<uint64_t>(bytes) > kMaxBlock || zhostblock == nullptr) {
    refused(bytes);
    return nullptr;
  }
  try {
    blocks_.reserve(blocks_.size() + 1);
  } catch (const std::bad_alloc&) {
    refused(bytes);
    return nullptr;
  }
  void* p = hkPoolAlloc(zhostblock->pool, static_cast<uint64_t>(bytes), HK_POOL_ANSWER);
  if (p != nullptr) {
    blocks_.push_back(p);
  } else {
    refused(bytes);
  }
  return p;
}

int32_t NlpCall::finish(int32_t rc) {
  int32_t close = release();
  if (rc == RC_NOMEM && refused_ > 0) {
    hkMessage(NLP_GROUP, NLP_MSG_NOMEM, refused_);
    rc = RC_MSGISSUED;
  }
  return close < 0 ? close : rc;
}

int32_t NlpCall::release() {
  released_ = true;
  int32_t status = 0;
  void* manager = state.outputManager;
  state.outputManager = nullptr;
  if (manager != nullptr) {
    HkOutAttr flag{};
    flag.id = 435;
    flag.kind = HK_OK_FLAG;
    flag.v.f.flag = 0;
    status = static_cast<int32_t>(zattrcall(manager, nullptr, TDSM_CLOSE, 1, hkArgWord(&flag)));
    if (status < 0) hkStatusReport(0, status);
    // The manager is the call's own: it goes with the call.
    zattrcall(manager, nullptr, HK_M_RELEASE, 0, 0);
  }
  // The scratch files go with the call; during an unwind a failed close is
  // reported and the clean-up goes on.
  for (void** cell : {&state.rowFile, &state.hessFile}) {
    if (*cell == nullptr) continue;
    int32_t rc = hkWorkFileClose(*cell, 1);
    *cell = nullptr;
    if (rc != 0) hkStatusReport(0, rc);
  }
  HkPool* pool = zhostblock != nullptr ? zhostblock->pool : nullptr;
  for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
    if (pool != nullptr) hkPoolFree(pool, *it);
  }
  blocks_.clear();
  // The active call and the frames: the core is reached only when a frame
  // was made, so a call that failed before needs no core at all.
  NlpProblem& p = problem;
  bool frames = p.funCall || p.grdCall || p.hesCall || p.iterCall || p.nlcCall || p.jacnlcCall;
  if (frames) {
    nlpcore::callset(nullptr);
    freeFrame(p.funCall, &p.funRes, &p.funArg, nullptr);
    freeFrame(p.grdCall, &p.grdRes, &p.grdArg, nullptr);
    freeFrame(p.hesCall, &p.hesRes, &p.hesArg, nullptr);
    freeFrame(p.iterCall, &p.iterRes, &p.iterArg, &p.iterArg2);
    freeFrame(p.nlcCall, &p.nlcRes, &p.nlcArg, nullptr);
    freeFrame(p.jacnlcCall, &p.jacnlcRes, &p.jacnlcArg, nullptr);
  }
  return status;
}

int32_t znlpguardcall(ModuleFn entry, const char* name, ValueDesc** args, int32_t* nargs) {
  int32_t rc = RC_MSGISSUED;
  try {
    rc = entry(args, nargs);
  } catch (const HkStepAbort& a) {
    // The call's records went with the unwind; an abort that is not the
    // call's own ends the step.
    if (znlpabortcode == 0 || a.endCode() != znlpabortcode) throw;
    znlpabortcode = 0;
    char padded[8];
    std::memset(padded, ' ', sizeof padded);
    std::memcpy(padded, name, strnlen(name, sizeof padded));
    if (a.endCode() == HK_END_WORK_IO) {
      hkMessage(NLP_GROUP_OWN, NLP_MSG179_WORKFILE, static_cast<const char*>(padded));
    } else {
      hkMessage(NLP_GROUP_OWN, NLP_MSG179_INTERNAL, static_cast<const char*>(padded), a.endCode());
    }
  }
  std::feclearexcept(FE_OVERFLOW | FE_DIVBYZERO);
  return rc;
}
