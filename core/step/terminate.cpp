#include "core/step/terminate.h"

#include <cstring>
#include <initializer_list>

#include "core/step/neighbours.h"
#include "core/storage/storage.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "host/hkfile.h"
#include "host/hkfpe.h"
#include "host/hkinstance.h"
#include "host/hkkernel.h"
#include "host/hkobject.h"
#include "host/hkparse.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "protocol/servicevector.h"
#include "support/zmodlist.h"

namespace {

// Stop services of the two statement modules outside this system.
constexpr int kFileModuleStop = 6;    // component 146
constexpr int kWindowModuleStop = 3;  // component 145
using QorModuleStopFn = void();

// Parser options switched on at step start.
constexpr int32_t kParserOptions[] = {14, 17, 48};

// Message of each math-error kind; kinds not listed give (176,50) with the kind.
struct MathKindMessage {
  uint32_t kind;
  int32_t number;
};
constexpr MathKindMessage kMathMessages[] = {
    {1, 45}, {2, 45}, {3, 46}, {12, 46}, {14, 47}, {4, 48}, {11, 48}, {5, 48}, {6, 48}, {13, 49},
};
constexpr int32_t kMathOtherMessage = 50;

bool stopping = false;

// The name of the failing operation, blank-padded to 32: the operation's
// own, the callee's for a function call, else the statement's keyword.
void failingName(const CoreState* cs, char out[32]) {
  std::memset(out, ' ', 32);
  if (cs->curOp != nullptr) {
    const char* name = cs->curOp->name;
    if (name[0] == '%') {
      // CallBlock and ModuleRec both keep the callee's name at byte 8.
      const auto* callee = static_cast<const char*>(qoropcallee(cs->curOp));
      name = callee != nullptr ? callee + 8 : name;
    }
    std::memcpy(out, name, 32);
  } else if (cs->curStmt != nullptr) {
    std::memcpy(out, cs->curStmt->keyword, sizeof cs->curStmt->keyword);
  }
}

// Releases an extension and the interface it handed out.
void releaseExtension(HkExtension*& ext, void*& iface) {
  if (ext != nullptr && iface != nullptr) {
    hkExtensionInterfaceRelease(ext, static_cast<HkInterface*>(iface));
  }
  iface = nullptr;
  if (ext != nullptr) hkObjRelease(ext);
  ext = nullptr;
}

void releaseEntryObject(void*& obj) {
  if (obj != nullptr) hkObjRelease(static_cast<HkEntryObject*>(obj));
  obj = nullptr;
}

}  // namespace

// ---- Recovery points -----------------------------------------------------------

bool QorMathGuard::takes(const HkMathResume& r) const {
  if (r.point() == point_) return true;
  if (top_ != this) return false;
  for (const QorMathGuard* g = outer_; g != nullptr; g = g->outer_) {
    if (g->point_ == r.point()) return false;
  }
  return true;
}


// ---- End of the step -------------------------------------------------------------

void qorstop() {
  CoreState* cs = qorstate();
  // A failure while the step is already ending goes straight to the host.
  if (stopping || cs == nullptr) hkAbort(HK_END_ERROR, 0);
  stopping = true;
  hkMessage(176, 13);
  if (cs->session != nullptr) {
    for (int32_t opt : kParserOptions) hkParseOptSet(cs->session, opt, 0);
  }
  if (cs->parserState != nullptr) {
    hkPoolFree(zhostblock->pool, cs->parserState);
    cs->parserState = nullptr;
  }
  if (cs->dsModule != nullptr) hkCall<QorDsCloseAllFn>(HK_VEC_DATASET, svcslot(DSV_CLOSEALL));
  if (cs->fileModule != nullptr) hkCall<QorModuleStopFn>(HK_VEC_FILE, kFileModuleStop);
  if (cs->winModule != nullptr) hkCall<QorModuleStopFn>(HK_VEC_WINDOW, kWindowModuleStop);
  if (cs->storCat.handle != nullptr) qorstorclose(&cs->storCat);
  if (cs->libCat.handle != nullptr) qorstorclose(&cs->libCat);
  bool fatal = cs->runState != 2;
  if (fatal) cs->runState = 1;
  int32_t code = cs->errorState == 0 ? HK_END_NORMAL
                 : cs->errorState > 0 ? HK_END_ERROR_PENDING
                                      : HK_END_ERROR;
  // A fatal stop is never reported to the host as a normal end.
  if (fatal && code == HK_END_NORMAL) code = HK_END_ERROR;
  stopping = false;
  hkAbort(code, 0);
}

void qorstopreset() { stopping = false; }

void qortermcb() {
  CoreState* cs = qorstate();
  if (cs == nullptr) return;
  qorrshutdown(cs);
  // A step halted by BREAK or an end signal comes here without qorstop:
  // its catalogs are closed without the notes of an ordinary close.
  for (CatalogRef* ref : {&cs->storCat, &cs->libCat}) {
    if (ref->handle != nullptr && hkCatalogClose(ref->handle, 0) >= 0) ref->handle = nullptr;
  }
  if (cs->outManager != nullptr) {
    zattrcall(cs->outManager, nullptr, HK_M_RELEASE, 0, 0);
    cs->outManager = nullptr;
  }
  if (cs->globalRoot != nullptr && cs->memPool != nullptr) {
    for (ModuleRec* m = cs->runModule != nullptr ? cs->runModule->caller : nullptr; m != nullptr;
         m = m->caller) {
      cs->curScope = &m->symRoot;
      qorsymclearall();
    }
    cs->curScope = &cs->globalRoot;
    qorsymclearall();
    cs->curScope = nullptr;
    cs->globalRoot = nullptr;
  }
  zmodlistrelease(cs);
  // The module call records live in the pool.
  cs->moduleFrames = nullptr;
  if (cs->memPool != nullptr) {
    hkPoolDestroy(cs->memPool);
    cs->memPool = nullptr;
  }
  {
    auto* ext = static_cast<HkExtension*>(cs->tableObjs[0]);
    releaseExtension(ext, cs->tableObjs[1]);
    cs->tableObjs[0] = nullptr;
  }
  releaseExtension(cs->solverExt, cs->solverIface);
  if (CoreObjects* obj = cs->objects; obj != nullptr) {
    releaseExtension(obj->hkmatrixExt, obj->hkmatrixIface);
    cs->workHeap = nullptr;
    releaseExtension(obj->lstExtension, obj->lstInterface);
    hkPoolFree(zhostblock->pool, obj);
    cs->objects = nullptr;
  }
  releaseEntryObject(cs->nlsConv);
  // The owner is the step's event object, released through its method table.
  if (cs->owner != nullptr) zattrcall(cs->owner, nullptr, HK_M_RELEASE, 0, 0);
  cs->owner = nullptr;
}

// ---- BREAK ---------------------------------------------------------------------

uint32_t qorattn() {
  CoreState* cs = qorstate();
  if (cs == nullptr || cs->attnWord != 0) return 0;
  // R holds the break while the user is asked (it goes on working).
  qorrattnpause(cs);
  int32_t choice = 1;
  int32_t length = static_cast<int32_t>(sizeof cs->msgBuf) - 1;
  if (hkMsgTextGet(176, 43, cs->msgBuf, &length) >= 0) {
    if (length < 0) length = 0;
    if (length > static_cast<int32_t>(sizeof cs->msgBuf) - 1) length = sizeof cs->msgBuf - 1;
    cs->msgBuf[length] = '\0';
    if (hkEventLookup(0, cs->msgBuf, "BREAK", 0, &choice, 1) < 0) choice = 1;
  }
  switch (choice) {
    case 0:
      cs->breakPending = 1;
      return 0;
    case 1:
      hkMessage(176, 13);
      return QOR_ATTN_STOP;
    default:
      qorrattnresume(cs);
      return 0;
  }
}

// ---- Math errors -------------------------------------------------------------------

int32_t qormatherr(void* record) {
  CoreState* cs = qorstate();
  if (cs == nullptr) return 0;
  if (cs->optDetails != 0) hkLogf("QOR math error handler invoked.");
  char name[32];
  failingName(cs, name);
  uint32_t kind = record != nullptr ? static_cast<const HkMathRecord*>(record)->kind : 0;
  int32_t number = kMathOtherMessage;
  for (const MathKindMessage& m : kMathMessages) {
    if (m.kind == kind) number = m.number;
  }
  if (cs->msgNo == 0) {
    if (kind == 4 || kind == 11) hkDiagf("math error: underflow");
    if (number == kMathOtherMessage) {
      hkMessage(176, kMathOtherMessage, static_cast<const char*>(name), static_cast<int32_t>(kind));
    } else {
      hkMessage(176, number, static_cast<const char*>(name));
    }
    cs->msgNo = RC_MSGISSUED;
  }
  if (cs->mathStop != 0) qorstop();
  // Nothing to resume at: the raising code goes on, as it does without a handler.
  if (!QorMathGuard::live()) return 0;
  ModuleRec* m = cs->curModule;
  const void* point = cs->mathJump;
  if (m != nullptr && m->caller != nullptr && m->caller->activeCall != nullptr) {
    point = m->caller->activeCall->jump;
  } else if (m != nullptr) {
    m->activeCall = nullptr;
  }
  hkKernelCall187(point, -1);
}

int32_t qorsvcunreg() { return hkVectorUnregister(SVCID_CORE); }
