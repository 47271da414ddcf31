#include "platform/supervisor/watchdog.h"

#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/extensions/registry.h"
#include "platform/files/libraries.h"
#include "platform/supervisor/catalogue.h"
#include "platform/supervisor/hooks.h"
#include "platform/supervisor/messages.h"

namespace {

sem_t wake;
sem_t ended;
bool started = false;
timespec signalled{};

// Who ends the process once the signal came: 0 undecided, 1 the step
// (it reached its end), 2 the watchdog.
std::atomic<int> owner{0};
std::atomic<bool> noted{false};

// The end note, rendered without the step's formatter, which belongs to the
// step's thread.
std::string endNote(int sig) {
  std::string text = hkCatalogueFind(HK_MSG_GROUP_HOST, HK_MSG_END_SIGNAL)->text;
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, sig == SIGHUP ? "SIGHUP" : "SIGTERM");
  return hkMessagePrefix(HK_MSG_GROUP_HOST, HK_MSG_END_SIGNAL, HK_LK_ERROR) + text + "\n";
}

// Writes out what the step's output stream holds. A stream that stays
// locked (a write blocked on a full pipe) is left as it is.
void flushStream(FILE* f) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (ftrylockfile(f) == 0) {
      fflush_unlocked(f);
      funlockfile(f);
      return;
    }
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

void* watch(void*) {
  while (sem_wait(&wake) != 0 && errno == EINTR) {
  }
  timespec deadline = signalled;
  deadline.tv_sec += HK_END_GRACE_SECONDS;
  while (sem_clockwait(&ended, CLOCK_MONOTONIC, &deadline) != 0) {
    if (errno != EINTR) break;
  }
  int expected = 0;
  if (!owner.compare_exchange_strong(expected, 2)) return nullptr;
  int sig = hkEndSignal != 0 ? static_cast<int>(hkEndSignal) : SIGTERM;
  flushStream(stdout);
  flushStream(stderr);
  if (!noted.load()) {
    std::string note = endNote(sig);
    ssize_t w = write(STDERR_FILENO, note.data(), note.size());
    (void)w;
  }
  hkRChildrenEnd();
  hkLibraryWorkRemove();
  _exit(128 + sig);
}

}  // namespace

void hkEndWatchdogStart() {
  if (started) return;
  if (sem_init(&wake, 0, 0) != 0 || sem_init(&ended, 0, 0) != 0) return;
  // The thread takes no signal: the step's thread handles them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  started = pthread_create(&thread, &attr, &watch, nullptr) == 0;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void hkEndWatchdogWake() {
  if (!started) return;
  clock_gettime(CLOCK_MONOTONIC, &signalled);
  sem_post(&wake);
}

void hkEndWatchdogNoted() { noted.store(true); }

void hkEndWatchdogStandDown() {
  if (!started) return;
  int expected = 0;
  if (owner.compare_exchange_strong(expected, 1)) {
    sem_post(&ended);
    return;
  }
  if (expected == 1) return;
  // The watchdog is ending the process.
  for (;;) pause();
}
