/*
 * Fills the host block and brackets each procedure step. hkStepBegin first runs hkHostInit, which
 * installs the services once but refills the block's fields on each call, then makes a fresh task
 * and any pool that is not there. hkStepEnd ends a pending print line, has the subsystems drop
 * what the step left, and clears the pool and task pointers so that the next hkStepBegin starts
 * anew. The tables, task and option record are static because the block keeps their addresses.
 */
#include "platform/kernel/host.h"
#include "platform/kernel/input.h"
#include "platform/parse/parse_engine.h"

#include <cstring>

#include "platform/dataset/ds_services.h"
#include "platform/kernel/components.h"
#include "platform/kernel/instance.h"
#include "platform/kernel/session_codec.h"
#include "platform/kernel/kernel_services.h"
#include "platform/kernel/text_pool.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/modules.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/registry.h"
#include "platform/supervisor/hooks.h"
#include "platform/supervisor/options.h"
#include "platform/supervisor/services.h"
#include "platform/supervisor/sinks.h"

namespace {

struct CaseTables {
  uint8_t fold[256];
  uint8_t cls[256];
};

const CaseTables& caseTables() {
  static CaseTables t = [] {
    CaseTables c{};
    for (int i = 0; i < 256; ++i) {
      // Only ASCII letters fold: 'a' (97) becomes 65, while byte 200 stays 200.
      c.fold[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
      uint8_t k = 0;
      if (i >= 'A' && i <= 'Z') k |= HK_CC_UPPER;
      if (i >= 'a' && i <= 'z') k |= HK_CC_LOWER;
      if (i >= '0' && i <= '9') k |= HK_CC_DIGIT;
      if (i == ' ' || i == '\t') k |= HK_CC_BLANK;
      if (i > 32 && i < 127 && !(k & (HK_CC_UPPER | HK_CC_LOWER | HK_CC_DIGIT))) k |= HK_CC_PUNCT;
      // Classes can overlap: tab (9) is both blank and control. Bytes from 128 up get no class.
      if (i < 32 || i == 127) k |= HK_CC_CNTRL;
      c.cls[i] = k;
    }
    return c;
  }();
  return t;
}

struct StepTask {
  TaskProcHolder holder{};
  TaskLink link{};
  TaskContext task{};
};

StepTask& stepTask() {
  static StepTask t;
  return t;
}

uint32_t& optionWord() {
  static uint32_t w = 0;
  return w;
}

HostOptRecord& optRecord() {
  static HostOptRecord r{};
  return r;
}

const uint8_t kTextInactive = 0;

}  // namespace

HostBlock* hkHostInit() {
  static bool installed = false;
  HostBlock* hb = hkHostBlock();
  if (!installed) {
    hkSupervisorInstall();
    hkKernelInstall();
    hkTextPoolInstall();
    hkDatasetInstall();
    hkParseEngineInit();
    // The interactive prompt reads through the host's line editor.
    hkParseLineReaderSet(&hkInputReadLine);
    // Set last, so that an exception from an installer leaves the next call to run them all again.
    installed = true;
  }
  hb->caseFold = caseTables().fold;
  hb->charClass = caseTables().cls;
  hb->collation = nullptr;
  hb->textActive = &kTextInactive;
  optRecord().optionWord = &optionWord();
  hb->optRecord = &optRecord();
  hb->instance = hkInstanceGet();
  hb->session = hkSessionRecord();
  return hb;
}

void hkStepBegin() {
  HostBlock* hb = hkHostInit();
  StepTask& t = stepTask();
  t = StepTask{};
  // The assignment above clears these links, so they are set after it. task.handle points at the
  // task itself, which therefore must not move.
  t.link.holder = &t.holder;
  t.task.link = &t.link;
  t.task.handle = &t.task;
  t.task.sessionEncoding = HK_ENC_UTF8;
  hb->task = &t.task;
  if (hb->pool == nullptr) hb->pool = hkPoolNew("host pool");
  if (hb->answerPool == nullptr) hb->answerPool = hkPoolNew("answer pool");
  hkHooksReset();
  hkAttnReset();
  hkPrintLineReset();
  hkPrintRecordReset();
  hkStepErrorLinesReset();
}

void hkStepEnd() {
  HostBlock* hb = hkHostBlock();
  if (!hkPrintLine().text.empty()) hkPrintLineEnd();
  hkDatasetStepEnd();
  hkModulesUnloadAll();
  hkParseEngineReset();
  hkRegistryReset();
  hkObjectsReleaseAll();
  hkInstanceStepEnd();
  hkHooksReset();
  // The text pool is reached through the task, so it goes while hb->task is still set.
  if (hb->task != nullptr && hb->task->textPool != nullptr) {
    hkTextPoolDelete(hb->task->textPool);
    hb->task->textPool = nullptr;
  }
  if (hb->pool != nullptr) hkPoolDelete(hb->pool);
  if (hb->answerPool != nullptr) hkPoolDelete(hb->answerPool);
  hb->pool = nullptr;
  hb->answerPool = nullptr;
  hb->task = nullptr;
}
