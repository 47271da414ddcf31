// qor: runs QOR programs as one procedure step of our host.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/command.h"
#include "platform/extensions/hkmatrix_threads.h"
#include "platform/files/libraries.h"
#include "platform/kernel/host.h"
#include "platform/kernel/session.h"
#include "platform/kernel/step.h"
#include "platform/supervisor/hooks.h"
#include "platform/supervisor/messages.h"
#include "platform/supervisor/sinks.h"
#include "platform/supervisor/watchdog.h"

namespace {
constexpr int32_t kMsgOutputLost = 1340;
}  // namespace

int main(int argc, char** argv) {
  hkBlasThreadsStart();
  // A write past the file-size limit fails with its own numbered message
  // (the step and its output stay) instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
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
  // Procedure output that could not all be written (a full disk, a
  // file-size limit) fails the step.
  const int flushError = std::fflush(stdout) != 0 ? errno : 0;
  if (flushError != 0 || std::ferror(stdout) != 0) {
    hkSupMessagef(HK_MSG_GROUP_HOST, kMsgOutputLost,
                  flushError != 0 ? std::strerror(flushError) : "a write failed");
  }
  if (hkEndSignal != 0) return 128 + hkEndSignal;
  return hkExitStatus(endCode, hkStepErrorLines());
}
