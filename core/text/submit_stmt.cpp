// SUBMIT: runs a block of text in the host's own language through the
// host's submission services, or in the R session of the step, after
// substituting the values of matrices into it. An OK= variable receives
// whether the run succeeded; without one a failure is a statement error.
#include "core/link/handlers.h"
#include "core/step/memory.h"
#include "core/step/neighbours.h"
#include "core/step/state.h"
#include "core/text/submit.h"
#include "core/step/values.h"
#include "host/hkevents.h"
#include "host/hkinstance.h"
#include "host/hkkernel.h"
#include "host/hkparse.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "protocol/stmtblocks.h"

namespace {

// The pending status of a failure whose message was issued, and the one
// whose message (178, k) the error report issues (1000 + k).
constexpr int32_t kStatusIssued = 1000;

// Host settings a host-language run changes and the core puts back.
constexpr int32_t kOptionA = 4371;
constexpr int32_t kOptionB = 4304;
constexpr uint32_t kOptionFlags = 0x8000000;
constexpr int32_t kTaskSetting = 16;
constexpr int32_t kPrepareFlag = 0x1000;
constexpr int32_t kRunBegin = 0x200000;
constexpr int32_t kRunStart = 0x400000;
constexpr uint32_t kLogFlushCode = 10;

int32_t statusOf(int32_t result) { return result < kStatusIssued ? kStatusIssued + result : result; }

void* taskObject() {
  HostBlock* hb = zhostblock;
  return hb != nullptr ? hb->task : nullptr;
}

// The host settings that a run changes, kept while it runs.
struct HostSettings {
  int64_t optionA = 0;
  int64_t optionB = 0;
  int64_t taskSetting = 0;

  void keep() {
    hkOptGetById(kOptionA, kOptionFlags, &optionA);
    hkOptGetById(kOptionB, kOptionFlags, &optionB);
    taskSetting = hkKernelCall192(taskObject(), kTaskSetting, 0);
  }
  void restoreTaskSetting() const { hkKernelCall192(taskObject(), kTaskSetting, taskSetting); }
  void restoreOptions() {
    hkOptSetById(kOptionA, kOptionFlags, &optionA);
    hkOptSetById(kOptionB, kOptionFlags, &optionB);
  }
};

// The submission's answers after the run: 0 success, else kStatusIssued.
int32_t runSubmission(TaskContext* task) {
  int64_t zero = 0;
  hkOptSetById(kOptionA, kOptionFlags, &zero);
  hkOptSetById(kOptionB, kOptionFlags, &zero);
  hkSubmitCall284(task, kRunBegin);
  hkSubmitCall283(task, kRunStart, 0, 0);
  int32_t run = hkSubmitCall272(task, 0);
  int32_t second = hkSubmitCall288(task, kRunBegin);
  int32_t final = 0;
  hkSubmitCall273(task, &final);
  // Statuses 1 to 4 are the host's notes, warnings and the like.
  if (final >= 1 && final <= 4) final = 0;
  return final != 0 || run != 0 || second != 0 ? kStatusIssued : 0;
}

int32_t runHost(CoreState* cs, StmtRec* s, SubmitBlock* b) {
  auto* task = static_cast<TaskContext*>(taskObject());
  HostSettings kept;
  kept.keep();
  if (hkSubmitCall326(task) < 0) {
    hkMessage(176, 96);
    kept.restoreTaskSetting();
    kept.restoreOptions();
    return kStatusIssued;
  }
  cs->attnWord = 1;
  int32_t status = 0;
  if (b->subst != 0) {
    int32_t rc = qorsubmitsubst(b, task != nullptr ? task->sessionEncoding : 0, s);
    if (rc > 0) status = statusOf(rc);
  }
  if (status == 0) {
    uint32_t context[8] = {};
    void* submission = context;
    if (hkSubmitCall323(task, b->runText, b->runLen, &submission) < 0) {
      hkMessage(176, 96);
      status = kStatusIssued;
    } else {
      if (submission != nullptr) *static_cast<uint32_t*>(submission) = kPrepareFlag;
      if (hkSubmitCall271(task, submission) < 0) {
        hkMessage(176, 96);
        status = kStatusIssued;
      } else {
        status = runSubmission(task);
      }
    }
  }
  cs->attnWord = 0;
  hkSubmitCall327(task);
  kept.restoreTaskSetting();
  kept.restoreOptions();
  return status;
}

int32_t runR(CoreState* cs, StmtRec* s, SubmitBlock* b) {
  // Also dismantles a session whose R has died, so that a new one starts.
  int32_t rc0 = qorrensure(cs);
  if (rc0 > 0) return statusOf(rc0);
  // The lines of an R block are UTF-16, so its text always goes through
  // the substitution, which converts it.
  int32_t rc = qorsubmitsubst(b, HK_ENC_UTF16, s);
  if (rc > 0) return statusOf(rc);
  int32_t count = qorsubmitlines(b);
  if (count < 0) return statusOf(RC_NOMEM);
  int32_t ran = qorrrunlines(cs, reinterpret_cast<const char16_t*>(b->runText),
                             static_cast<const SubmitLine*>(b->lineTable), count, cs->owner, b->ok != 0);
  if (cs->rFlag != 0) qorrattrreset();
  qorrsettle(cs);
  if (cs->submitWord != 0) {
    cs->submitWord = 0;
    return kStatusIssued;
  }
  if (ran != 0) {
    qorlogflush(nullptr, static_cast<HkObject*>(cs->owner), kLogFlushCode);
    return kStatusIssued;
  }
  return 0;
}

// OK=: 1 when the block ran, 0 when it failed; false when the variable
// cannot be given its value.
bool okSet(ValueDesc* v, int32_t status) {
  if (v == nullptr) return false;
  if (v->type != VT_NUMERIC || v->rows != 1 || v->cols != 1 || v->data == nullptr) {
    qorvalclear(v);
    if (qortmpget(&v->data, sizeof(double)) == nullptr) return false;
    v->type = VT_NUMERIC;
    v->elemLen = sizeof(double);
    v->rows = 1;
    v->cols = 1;
  }
  *static_cast<double*>(v->data) = status <= 0 ? 1.0 : 0.0;
  return true;
}

}  // namespace

void qorsubmit(StmtRec* s, CoreState* cs) {
  auto* b = static_cast<SubmitBlock*>(s->block);
  if (b == nullptr) return;
  int32_t status = 0;
  if (b->kind == SUBMIT_HOST) {
    status = runHost(cs, s, b);
  } else if (b->kind == SUBMIT_R) {
    status = runR(cs, s, b);
  }
  // With OK= the failure is absorbed into the variable.
  if (b->ok != 0) status = okSet(s->argValue, status) ? 0 : statusOf(RC_NOMEM);
  cs->msgNo = static_cast<int16_t>(status);
}
