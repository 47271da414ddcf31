// qor: runs QOR programs as one procedure step of our host.
#include <cstdio>
#include <string>

#include "platform/command.h"
#include "platform/extensions/hkmatrix_threads.h"
#include "platform/files/libraries.h"
#include "platform/kernel/host.h"
#include "platform/kernel/session.h"
#include "platform/kernel/step.h"
#include "platform/supervisor/hooks.h"
#include "platform/supervisor/sinks.h"
#include "platform/supervisor/watchdog.h"

int main(int argc, char** argv) {
  hkBlasThreadsStart();
  HkCommand cmd;
  std::string error;
  if (hkCommandParse(argc, argv, cmd, &error) != 0) {
    std::fprintf(stderr, "qor: %s\n(qor --help lists the options)\n", error.c_str());
    return HK_EXIT_USAGE;
  }
  if (cmd.help) {
    hkCommandHelp(stdout);
    return HK_EXIT_OK;
  }
  if (cmd.version) {
    std::printf("qor %s\n", QOR_VERSION);
    return HK_EXIT_OK;
  }
  if (hkCommandApply(cmd, &error) != 0) {
    std::fprintf(stderr, "qor: %s\n", error.c_str());
    hkLibrariesReset();
    return HK_EXIT_USAGE;
  }
  hkHostInit();
  hkBreakSignalInstall();
  hkEndWatchdogStart();
  if (hkSession().interactive) {
    std::fprintf(stderr,
                 "qor %s: each statement runs when it is complete; Ctrl-C interrupts it.\n"
                 "QUIT; or Ctrl-D ends the session.\n",
                 QOR_VERSION);
  }
  int32_t endCode = hkStepRun("vyxqkr");
  hkEndWatchdogStandDown();
  hkLibraryWorkRemove();
  std::fflush(stdout);
  if (hkEndSignal != 0) return 128 + hkEndSignal;
  return hkExitStatus(endCode, hkStepErrorLines());
}
