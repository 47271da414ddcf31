// The kernel services behind host/hkkernel.h, host/hkmodule.h,
// host/hkobject.h and host/hkfile.h.
#include "platform/kernel/kernel_services.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/hkfile.h"
#include "host/hkfpe.h"
#include "host/hkkernel.h"
#include "host/hkmodule.h"
#include "host/hkobject.h"
#include "host/hksupervisor.h"
#include "host/unwind.h"
#include "platform/extensions/registry.h"
#include "platform/files/catalogs.h"
#include "platform/files/directories.h"
#include "platform/kernel/components.h"
#include "platform/kernel/matops.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/modules.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/session.h"
#include "platform/supervisor/catalogue.h"
#include "platform/supervisor/format.h"
#include "platform/supervisor/hooks.h"
#include "platform/supervisor/messages.h"
#include "platform/supervisor/options.h"
#include "platform/supervisor/sinks.h"

namespace {

int32_t msgTextGet(int32_t group, int32_t number, char* out, int32_t* length) {
  const HkCatalogueEntry* e = hkCatalogueFind(group, number);
  if (e == nullptr || length == nullptr) return HK_ERR_NOT_FOUND;
  int32_t n = static_cast<int32_t>(std::strlen(e->text));
  int32_t capacity = *length;
  *length = n;
  if (n > capacity) return HK_ERR_TOO_SMALL;
  if (out != nullptr) std::memcpy(out, e->text, static_cast<size_t>(n));
  return HK_OK;
}

int32_t memPoolNew(HkPool** out, int64_t, int64_t, uint32_t, void*) {
  if (out == nullptr) return HK_ERR_BAD_ARGUMENT;
  *out = hkPoolNew("symbol pool");
  return *out != nullptr ? HK_OK : HK_ERR_NO_MEMORY;
}

// Resumes at a recovery point after a math error: unwinds to its guard.
void resume(const void* point, int32_t) { throw HkMathResume(point); }

int64_t taskSetting(void*, int32_t setting, int64_t value) {
  static int64_t settings[64] = {};
  if (setting < 0 || setting >= 64) return 0;
  int64_t old = settings[setting];
  settings[setting] = value;
  return old;
}

// The choice an answer to the BREAK question names: 0 cancel, 1 halt,
// 2 resume; -1 when it names none. Blanks around the answer and case do not
// count; a word is taken when it begins one of the three (c, Halt, resume).
int32_t breakChoice(const std::string& answer) {
  size_t b = answer.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return -1;
  size_t e = answer.find_last_not_of(" \t\r\n");
  std::string word = answer.substr(b, e - b + 1);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr const char* kWords[] = {"cancel", "halt", "resume"};
  for (int32_t i = 0; i < 3; ++i) {
    if (std::string_view(kWords[i]).substr(0, word.size()) == word) return i;
  }
  return -1;
}

// Asks a user at a terminal what BREAK should do, again until the answer
// names a choice; the end of the terminal's input cancels the statement.
// Without a terminal, halt.
int32_t askBreak(const char* text, int32_t* choice) {
  if (choice == nullptr) return HK_ERR_BAD_ARGUMENT;
  *choice = 1;
  if (!hkSession().interactive) return HK_OK;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return HK_OK;
  std::string prompt = std::string(text != nullptr ? text : "BREAK") +
                       "\nType C to cancel the statement, H to halt the step, or R to resume: ";
  const std::string again = "Please type C, H or R: ";
  const std::string* ask = &prompt;
  for (;;) {
    ssize_t w = write(fd, ask->data(), ask->size());
    (void)w;
    // One line of the terminal (a longer one is read on to its end).
    std::string answer;
    bool ended = false;
    for (;;) {
      char buf[256];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR && hkEndSignal != 0) {
        // SIGTERM or SIGHUP while the user is asked: the step ends.
        close(fd);
        *choice = 1;
        hkBreakAnswer = 1;
        return HK_OK;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended = true;
        break;
      }
      if (answer.size() < 4096) answer.append(buf, static_cast<size_t>(n));
      if (buf[n - 1] == '\n') break;
    }
    if (ended && answer.empty()) {
      *choice = 0;
      w = write(fd, "\n", 1);
      break;
    }
    int32_t c = breakChoice(answer);
    if (c >= 0) {
      *choice = c;
      break;
    }
    if (ended) {
      *choice = 0;
      break;
    }
    ask = &again;
  }
  close(fd);
  hkBreakAnswer = *choice;
  return HK_OK;
}

int32_t eventLookup(int32_t, const char* text, const char*, int32_t, int32_t* choice, int32_t) {
  return askBreak(text, choice);
}

// A tone of the given frequency and length: silent here, and it does not wait.
int32_t beep(int32_t, int32_t) { return HK_OK; }

int32_t envGet(const char* name, int32_t nameLength, char* out, int32_t capacity, int32_t* outLength) {
  if (name == nullptr || nameLength <= 0 || nameLength > 255) return HK_ERR_BAD_ARGUMENT;
  std::string key(name, static_cast<size_t>(nameLength));
  // The installation root chooses the code R runs: it is where qor itself
  // lies (the parent of its directory), never what the environment says.
  std::string root;
  if (key == "VYXROOT") {
    root = hkInstallRoot();
    if (root.empty()) return HK_ERR_NOT_FOUND;
  }
  const char* v = key == "VYXROOT" ? root.c_str() : std::getenv(key.c_str());
  if (v == nullptr) return HK_ERR_NOT_FOUND;
  int32_t n = static_cast<int32_t>(std::strlen(v));
  if (outLength != nullptr) *outLength = n;
  if (n > capacity) return HK_ERR_TOO_SMALL;
  if (out != nullptr) std::memcpy(out, v, static_cast<size_t>(n));
  return HK_OK;
}

int32_t upcase(char* text, int64_t length) {
  if (text == nullptr) return HK_ERR_BAD_ARGUMENT;
  for (int64_t i = 0; i < length; ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  }
  return HK_OK;
}

int32_t keywordCompare(const char* a, const char* b, int32_t length) {
  if (a == nullptr || b == nullptr) return 1;
  for (int32_t i = 0; i < length; ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Flattens a tree (nodes begin with left and right links) into a list in
// key order, linked through the first word, without recursion.
int32_t listSort(void** rootCell) {
  if (rootCell == nullptr) return HK_ERR_BAD_ARGUMENT;
  void** node = static_cast<void**>(*rootCell);
  void* head = nullptr;
  void** tail = &head;
  // Morris-style: rotate left children up until each node has none.
  while (node != nullptr) {
    void** left = static_cast<void**>(node[0]);
    if (left != nullptr) {
      node[0] = left[1];
      left[1] = node;
      node = left;
      continue;
    }
    void** right = static_cast<void**>(node[1]);
    *tail = node;
    tail = reinterpret_cast<void**>(&node[0]);
    node[0] = nullptr;
    node[1] = nullptr;
    node = right;
  }
  *rootCell = head;
  return HK_OK;
}

double timeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

uint32_t timeSeed() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint32_t>(ts.tv_sec ^ ts.tv_nsec);
}

int32_t diagf(const char* format, const HkArg* args, int32_t nargs) {
  if (!hkDebugOn()) return HK_OK;
  try {
    std::string text;
    hkFormat(text, format, args, nargs);
    hkSinkWriteText(hkLogSink(), "NOTE: diagnostic: ", text);
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
  return HK_OK;
}

int32_t diag7(int32_t group, int32_t number, int32_t) {
  return hkSupMessagef(group, number);
}

int64_t diag8(int32_t) {
  HostBlock* hb = hkHostBlock();
  return hb->pool != nullptr ? static_cast<int64_t>(hkPoolStore(hb->pool)->bytesInUse()) : 0;
}

int32_t comp197(void*, const void*) { return HK_OK; }

int32_t textCall58(void*, int32_t) {
  hkNotAvailable("Output delivery");
  return HK_ERR_NOT_AVAILABLE;
}

}  // namespace

void hkKernelInstall() {
  hkSlotSet<HkVectorRegisterFn>(HK_KERNEL, HK_SLOT_VECTOR_REGISTER, &hkVectorRegisterImpl);
  hkSlotSet<HkVectorUnregisterFn>(HK_KERNEL, HK_SLOT_VECTOR_UNREGISTER, &hkVectorUnregisterImpl);
  hkSlotSet<HkNameRegisterFn>(HK_KERNEL, HK_SLOT_NAME_REGISTER, &hkNameRegisterImpl);
  hkSlotSet<HkMsgTextGetFn>(HK_KERNEL, HK_SLOT_MSG_TEXT_GET, &msgTextGet);
  hkSlotSet<HkMemPoolNewFn>(HK_KERNEL, HK_SLOT_MEMPOOL_NEW, &memPoolNew);
  hkSlotSet<HkResumeFn>(HK_KERNEL, HK_SLOT_RESUME, &resume);
  hkSlotSet<HkTaskSettingFn>(HK_KERNEL, HK_SLOT_TASK_SETTING, &taskSetting);
  hkSlotSet<HkEventLookupFn>(HK_KERNEL, HK_SLOT_EVENT_LOOKUP, &eventLookup);
  hkSlotSet<HkBeepFn>(HK_KERNEL, HK_SLOT_BEEP, &beep);
  hkSlotSet<HkEnvGetFn>(HK_KERNEL, HK_SLOT_ENV_GET, &envGet);
  hkSlotSet<HkUpcaseFn>(HK_KERNEL, HK_SLOT_UPCASE, &upcase);
  hkSlotSet<HkRaiseExceptionFn>(HK_KERNEL, HK_SLOT_RAISE_EXCEPTION, &hkRaiseExceptionImpl);
  hkSlotSet<HkKeywordCompareFn>(HK_RUNTIME, HK_SLOT_KEYWORD_COMPARE, &keywordCompare);
  hkSlotSet<HkListSortFn>(HK_LISTS, HK_SLOT_LIST_SORT, &listSort);
  hkSlotSet<HkTimeNowFn>(HK_CLOCK, HK_SLOT_TIME_NOW, &timeNow);
  hkSlotSet<HkTimeSeedFn>(HK_CLOCK, HK_SLOT_TIME_SEED, &timeSeed);
  hkSlotSet<HkDiagfFn>(HK_DIAG, HK_SLOT_DIAGF, &diagf);
  hkSlotSet<HkDiag7Fn>(HK_DIAG, HK_SLOT_DIAG7, &diag7);
  hkSlotSet<HkDiag8Fn>(HK_DIAG, HK_SLOT_DIAG8, &diag8);
  hkSlotSet<HkComp197Fn>(HK_COMP197, HK_SLOT_COMP197_7, &comp197);
  hkSlotSet<HkModuleBindFn>(HK_MODULE_CALL, HK_SLOT_MODULE_BIND, &hkModuleBindImpl);
  hkSlotSet<HkModuleFuncCallFn>(HK_MODULE_CALL, HK_SLOT_MODULE_FUNC_CALL, &hkModuleFuncCallImpl);
  hkCatalogsInstall();
  hkDirectoriesInstall();
  hkSlotSet<HkObjRootGetFn>(HK_OBJ_ROOT, HK_SLOT_OBJ_ROOT_GET, &hkObjRootGetImpl);
  hkSlotSet<HkTextFromLitFn>(HK_TEXT_OBJ, HK_SLOT_TEXT_FROM_LIT, &hkTextFromLitImpl);
  hkSlotSet<HkTextDestFn>(HK_TEXT_OBJ, HK_SLOT_TEXT_DEST, &hkTextDestImpl);
  hkSlotSet<HkTextCall58Fn>(HK_TEXT_OBJ, HK_SLOT_TEXT_CALL58, &textCall58);
  hkMatOpsInstall();
  hkEventsInstall();
}
