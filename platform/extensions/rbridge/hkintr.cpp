// hkintr: the R interface. R runs as a child process (never embedded: it
// computes with NaNs and infinities freely and cannot start twice in one
// process), started from the host option host.r with the interface script
// of the installation, in its own process group, with an empty standard
// input and LANG=C.UTF-8.
//
// Two pipes carry length-prefixed frames: requests to R on descriptor 3,
// and R's answers on descriptor 4: output (kind 0), warnings (1), errors
// (2), in the order R produced them, then the end of the submission (3).
// Nothing of a request rides on a command line. A request is a 32-bit kind,
// a 32-bit length and that many bytes; an answer frame begins with the
// 16-byte token of its submission, then kind, length and that many bytes of
// UTF-8 (bytes that are not UTF-8 reach the sink as U+FFFD). Each
// submission carries a fresh random token: bytes on the answer pipe that do
// not begin a frame with it (R code writing there itself, output left from
// an earlier submission) are refused with a warning, so they can neither
// end a submission nor show as another's output.
//
// R's temporary directory lives in a directory of its own (its TMPDIR),
// removed once R has ended. R idle at the end ends on the end of its input;
// R still at work, or one that does not end in time, gets SIGTERM, then
// SIGKILL; after an end signal the waits are short, so that R and its
// directory are gone before the end watchdog ends the process, which ends
// whatever of R is left (hkRChildrenEnd).
//
// rSubmit runs on the step's thread, calls the sink there and polls BREAK
// while R works. R is never stopped: it goes on while the user is asked
// (rSignal 1 only holds the break), and a break still held when the
// question is answered (the user cancelled: rSignal 2 did not take it
// back) interrupts the submission with SIGINT. (R in Sys.sleep that is
// stopped and continued may die of the interrupt that follows.) A dead R
// is a status, never a crash: the submitter reports it and starts anew.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "host/hkrbridge.h"
#include "host/hksupervisor.h"
#include "platform/extensions/registry.h"
#include "platform/files/libraries.h"
#include "platform/kernel/entry_tables.h"
#include "platform/kernel/kernel_services.h"
#include "platform/supervisor/format.h"
#include "platform/supervisor/hooks.h"
#include "platform/supervisor/messages.h"
#include "platform/supervisor/options.h"

extern char** environ;

namespace {

constexpr char kRiName[] = "R interface";
constexpr int kRequestFd = 3;
constexpr int kAnswerFd = 4;
constexpr uint32_t kFrameSubmit = 1;
constexpr uint32_t kFrameEnd = 3;
constexpr uint32_t kFrameReady = 4;
constexpr uint32_t kMaxFrame = 1u << 30;
constexpr size_t kTokenBytes = 16;
constexpr size_t kAnswerHead = kTokenBytes + 8;
// R starts within this on a loaded machine; a start that takes longer fails.
constexpr int kStartSeconds = 120;
// R idle at the end has this long to end on the end of its input.
constexpr int kQuitMillis = 3000;
// After SIGTERM R has this long before SIGKILL.
constexpr int kGraceMillis = 3000;
// Each of those waits after an end signal: well within the watchdog's grace.
constexpr int kEndSignalMillis = 300;
constexpr int kPollMillis = 50;

struct RChild : HkRInterface {
  pid_t pid = -1;
  int toR = -1;
  int fromR = -1;
  // A break is held: the user is asked, or cancelled and R is to be
  // interrupted.
  bool held = false;
  bool dead = false;
  // R is starting or runs a submission: it does not read its input now.
  bool busy = true;
  // The token of the answers awaited (zeros until the first submission).
  unsigned char token[kTokenBytes] = {};
  int64_t strayBytes = 0;  // refused in the current wait
  std::string tempDir;     // R's TMPDIR
  HkROutputFn* sink = nullptr;
  HkEndEvent* endEvent = nullptr;
  std::vector<char> pending;  // bytes read and not yet taken as frames
};

std::set<RChild*>& children() {
  static std::set<RChild*> s;
  return s;
}

// The R children that an end of the process takes with it: their process
// groups and temporary directories, read by the watchdog's thread and by
// a signal handler, so kept in fixed slots.
struct LiveChild {
  std::atomic<pid_t> group{0};
  char tempDir[4096] = {};
};
LiveChild liveChildren[4];

void liveAdd(pid_t group, const std::string& tempDir) {
  for (LiveChild& l : liveChildren) {
    if (l.group.load() != 0) continue;
    const size_t n = std::min(tempDir.size(), sizeof l.tempDir - 1);
    std::memcpy(l.tempDir, tempDir.data(), n);
    l.tempDir[n] = '\0';
    l.group.store(group);
    return;
  }
}

void liveRemove(pid_t group) {
  for (LiveChild& l : liveChildren) {
    if (l.group.load() == group) l.group.store(0);
  }
}

int64_t nowMillis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Writes all bytes; a reader that has gone is EPIPE, never SIGPIPE: the
// signal is blocked around the write and a pending one is taken back.
bool writeAll(int fd, const char* p, size_t n) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  bool ok = true;
  bool broke = false;
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      broke = errno == EPIPE;
      ok = false;
      break;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  if (broke) {
    timespec zero{};
    while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

void signalGroup(const RChild* c, int sig) {
  if (c->pid > 0) kill(-c->pid, sig);
}

// Waits at most `millis` for R to end (less once an end signal came);
// true once it is reaped.
bool awaitExit(RChild* c, int millis) {
  int64_t deadline = nowMillis() + millis;
  bool shortened = false;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(c->pid, &st, WNOHANG);
    if (r == c->pid || (r < 0 && errno == ECHILD)) return true;
    if (hkEndSignal != 0 && !shortened) {
      deadline = std::min(deadline, nowMillis() + kEndSignalMillis);
      shortened = true;
    }
    if (nowMillis() >= deadline) return false;
    // Waits on the answer pipe, which R's end closes, rather than sleeping blindly.
    pollfd p{c->fromR, POLLIN, 0};
    if (c->fromR < 0 || poll(&p, 1, 10) != 0) {
      timespec ts{0, 10 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
  }
}

// Ends and reaps R: R that waits for a request ends on the end of its
// input and removes its own temporary files; R at work, or one that does
// not end in time, gets SIGTERM (and SIGCONT, should it be paused), then
// SIGKILL after the grace. R's temporary directory goes with it, and then
// the end event is posted.
void endChild(RChild* c) {
  closeFd(c->toR);
  if (c->pid > 0) {
    bool reaped = !c->busy && awaitExit(c, kQuitMillis);
    if (!reaped) {
      signalGroup(c, SIGTERM);
      signalGroup(c, SIGCONT);
      reaped = awaitExit(c, kGraceMillis);
    }
    if (!reaped) {
      signalGroup(c, SIGKILL);
      while (waitpid(c->pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    // What R started in its group goes with it.
    signalGroup(c, SIGKILL);
  }
  closeFd(c->fromR);
  hkRemoveTree(c->tempDir);
  c->tempDir.clear();
  if (c->pid > 0) liveRemove(c->pid);
  c->pid = -1;
  c->dead = true;
  c->held = false;
  if (c->endEvent != nullptr) c->endEvent->posted = 1;
}

// Reads what R has sent, waiting at most `millis`; false at the end of the
// pipe (R has gone).
bool readSome(RChild* c, int millis) {
  pollfd p{c->fromR, POLLIN, 0};
  int r = poll(&p, 1, millis);
  if (r < 0) return errno == EINTR;
  if (r == 0) return true;
  char buf[65536];
  ssize_t n = read(c->fromR, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  c->pending.insert(c->pending.end(), buf, buf + n);
  return true;
}

uint32_t word32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Where, after the first byte, the token (or, at the end, a beginning of
// it) stands in what was read; the size when nowhere.
size_t nextToken(const RChild* c) {
  const size_t n = c->pending.size();
  for (size_t i = 1; i < n; ++i) {
    if (std::memcmp(c->pending.data() + i, c->token, std::min(kTokenBytes, n - i)) == 0) return i;
  }
  return n;
}

// Takes the next whole frame of the awaited token; false when none is
// complete yet. Bytes before it that begin no such frame are dropped and
// counted as stray.
bool takeFrame(RChild* c, uint32_t* kind, std::string* payload, bool* bad) {
  for (;;) {
    const size_t have = c->pending.size();
    if (have == 0) return false;
    if (std::memcmp(c->pending.data(), c->token, std::min(kTokenBytes, have)) == 0) break;
    size_t cut = nextToken(c);
    c->strayBytes += static_cast<int64_t>(cut);
    c->pending.erase(c->pending.begin(), c->pending.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  if (c->pending.size() < kAnswerHead) return false;
  uint32_t n = word32(c->pending.data() + kTokenBytes + 4);
  if (n > kMaxFrame) {
    *bad = true;
    return false;
  }
  if (c->pending.size() < kAnswerHead + static_cast<size_t>(n)) return false;
  *kind = word32(c->pending.data() + kTokenBytes);
  payload->assign(c->pending.data() + kAnswerHead, n);
  c->pending.erase(c->pending.begin(), c->pending.begin() + static_cast<std::ptrdiff_t>(kAnswerHead + n));
  return true;
}

// Warns once per wait of what was refused.
void reportStray(RChild* c) {
  if (c->strayBytes == 0) return;
  hkSupMessagef(179, 703, c->strayBytes);
  c->strayBytes = 0;
}

// A fresh token for the next submission.
bool newToken(RChild* c) {
  size_t got = 0;
  while (got < kTokenBytes) {
    ssize_t n = getrandom(c->token + got, kTokenBytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void deliver(RChild* c, uint32_t kind, const std::string& payload) {
  if (c->sink == nullptr || kind > HK_R_ERROR) return;
  std::u16string text = hkUtf16From8(payload);
  HkRText t{text.data(), static_cast<int64_t>(text.size())};
  c->sink(&t, static_cast<int32_t>(kind));
}

// Takes the frames of the submission that have come; true once its end
// has come.
bool takeFrames(RChild* c, bool* bad) {
  uint32_t kind = 0;
  std::string payload;
  while (takeFrame(c, &kind, &payload, bad)) {
    if (kind == kFrameEnd) {
      c->busy = false;
      reportStray(c);
      return true;
    }
    deliver(c, kind, payload);
  }
  return false;
}

// BREAK: the attention handler asks the user while R goes on. A break it
// leaves held (the user cancelled) interrupts R, unless R has ended the
// submission meanwhile: what R sent while the question waited is taken
// first. HK_OK when it ended, HK_R_DIED when R has gone, else 1.
int32_t pollBreak(RChild* c) {
  if (hkBreakFlag == 0) return 1;
  hkAttnPoll();
  if (!c->held || c->dead) return 1;
  c->held = false;
  if (!readSome(c, 0)) return HK_R_DIED;
  bool bad = false;
  if (takeFrames(c, &bad)) return HK_OK;
  if (bad) return HK_R_DIED;
  signalGroup(c, SIGINT);
  return 1;
}

// A submission: its token, then the text.
bool sendFrame(RChild* c, uint32_t kind, const std::string& text) {
  if (text.size() > kMaxFrame - kTokenBytes) return false;
  char head[8 + kTokenBytes];
  uint32_t n = static_cast<uint32_t>(text.size() + kTokenBytes);
  std::memcpy(head, &kind, 4);
  std::memcpy(head + 4, &n, 4);
  std::memcpy(head + 8, c->token, kTokenBytes);
  return writeAll(c->toR, head, sizeof head) && writeAll(c->toR, text.data(), text.size());
}

int32_t riSubmit(HkRInterface* ri, const HkRText* lines, int64_t count, void*) {
  auto* c = static_cast<RChild*>(ri);
  if (c == nullptr || children().count(c) == 0) return HK_ERR_BAD_ARGUMENT;
  if (c->dead) return HK_R_GONE;
  std::string text;
  try {
    for (int64_t i = 0; i < count; ++i) {
      if (i > 0) text += '\n';
      text += hkUtf8From16(lines[i].units, lines[i].length);
    }
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
  // A break answered outside a submission is not this one's.
  c->held = false;
  c->strayBytes = 0;
  if (!newToken(c)) return HK_R_GONE;
  c->busy = true;
  if (!sendFrame(c, kFrameSubmit, text)) {
    endChild(c);
    return HK_R_DIED;
  }
  for (;;) {
    bool bad = false;
    if (takeFrames(c, &bad)) return HK_OK;
    int32_t broke = bad || !readSome(c, kPollMillis) ? HK_R_DIED : pollBreak(c);
    if (broke == HK_OK) return HK_OK;
    if (broke == HK_R_DIED) {
      reportStray(c);
      endChild(c);
      return HK_R_DIED;
    }
    if (c->dead) return HK_R_DIED;
  }
}

int32_t riSignal(HkRInterface* ri, int32_t code, int32_t, void*) {
  auto* c = static_cast<RChild*>(ri);
  if (c == nullptr || children().count(c) == 0) return HK_ERR_BAD_ARGUMENT;
  if (c->dead) return HK_R_GONE;
  if (code == HK_R_SIGNAL_PAUSE) {
    c->held = true;
  } else if (code == HK_R_SIGNAL_RESUME) {
    c->held = false;
  } else {
    return HK_ERR_BAD_ARGUMENT;
  }
  return HK_OK;
}

void freeChild(RChild* c) {
  if (!c->dead) endChild(c);
  children().erase(c);
  delete c;
}

int32_t riDetach(HkRInterface* ri, void*) {
  auto* c = static_cast<RChild*>(ri);
  if (c == nullptr || children().count(c) == 0) return HK_ERR_BAD_ARGUMENT;
  endChild(c);
  freeChild(c);
  return HK_OK;
}

void riEndEvent(HkRInterface* ri, void* event) {
  auto* c = static_cast<RChild*>(ri);
  if (c != nullptr && children().count(c) != 0) c->endEvent = static_cast<HkEndEvent*>(event);
}

const HkFn* riEntries() {
  static auto t = [] {
    auto a = hkEntryTable<kRiName, 8>();
    hkEntrySet<HkRSubmitFn>(a.data(), HK_RI_SUBMIT, &riSubmit);
    hkEntrySet<HkRSignalFn>(a.data(), HK_RI_SIGNAL, &riSignal);
    hkEntrySet<HkRDetachFn>(a.data(), HK_RI_DETACH, &riDetach);
    hkEntrySet<HkREndEventFn>(a.data(), HK_RI_END_EVENT, &riEndEvent);
    return a;
  }();
  return t.data();
}

// The environment of R: ours, with the locale fixed to UTF-8 and R's own
// temporary directory as TMPDIR (when one could be made).
std::vector<std::string> childEnvironment(const std::string& tempDir) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string s = *e;
    if (s.rfind("LANG=", 0) == 0 || s.rfind("LC_ALL=", 0) == 0 || s.rfind("LANGUAGE=", 0) == 0) continue;
    if (!tempDir.empty() && s.rfind("TMPDIR=", 0) == 0) continue;
    env.push_back(s);
  }
  env.push_back("LANG=C.UTF-8");
  if (!tempDir.empty()) env.push_back("TMPDIR=" + tempDir);
  return env;
}

// A fresh directory for R's temporary files, under the system's; "" when
// none can be made (R then uses the system's own).
std::string makeTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/qor-r-XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Starts R; 0, or a status.
int32_t spawnR(RChild* c, const std::string& program, const std::string& script) {
  int req[2] = {-1, -1};
  int ans[2] = {-1, -1};
  if (pipe2(req, O_CLOEXEC) != 0) return HK_R_NO_START;
  if (pipe2(ans, O_CLOEXEC) != 0) {
    close(req[0]);
    close(req[1]);
    return HK_R_NO_START;
  }
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t at;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&at);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, req[0], kRequestFd);
  posix_spawn_file_actions_adddup2(&fa, ans[1], kAnswerFd);
  // Every other descriptor of ours stays behind.
  posix_spawn_file_actions_addclosefrom_np(&fa, kAnswerFd + 1);
  posix_spawnattr_setpgroup(&at, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &defaults);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> args = {program, "--vanilla", "--no-echo", "-f", script};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  c->tempDir = makeTempDir();
  std::vector<std::string> env = childEnvironment(c->tempDir);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &at, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  close(req[0]);
  close(ans[1]);
  if (rc != 0) {
    close(req[1]);
    close(ans[0]);
    hkRemoveTree(c->tempDir);
    c->tempDir.clear();
    return HK_R_NO_START;
  }
  c->pid = pid;
  c->toR = req[1];
  c->fromR = ans[0];
  liveAdd(pid, c->tempDir);
  return HK_OK;
}

// BREAK while R starts: R goes on starting while the user is asked. A
// halt or an end signal leaves through the attention handler; false when
// the user cancelled the statement.
bool startBreak() {
  if (hkBreakFlag == 0) return true;
  hkAttnPoll();
  return hkBreakAnswer != HK_BREAK_CANCEL;
}

// Waits for R's first frame, which says that the script runs; 0, or a status.
int32_t awaitReady(RChild* c) {
  int64_t deadline = nowMillis() + static_cast<int64_t>(kStartSeconds) * 1000;
  while (nowMillis() < deadline) {
    uint32_t kind = 0;
    std::string payload;
    bool bad = false;
    if (takeFrame(c, &kind, &payload, &bad)) {
      c->busy = false;
      return kind == kFrameReady ? HK_OK : HK_R_NO_START;
    }
    if (bad || !readSome(c, kPollMillis)) return HK_R_NO_START;
    if (!startBreak()) return HK_R_CANCELLED;
  }
  return HK_R_NO_START;
}

// Ends the child of a start that did not complete, also when the wait is
// left by a halt or an end signal.
struct StartHold {
  RChild* child;
  ~StartHold() {
    if (child != nullptr) freeChild(child);
  }
};

HkRInterface* intrOpen(HkExtension*, HkROutputFn* sink, void*, const char16_t*, int64_t, const HkRLaunch* launch,
                       const HkROptions*, void*, int32_t* status) {
  if (status != nullptr) *status = HK_OK;
  auto fail = [status](int32_t s) -> HkRInterface* {
    if (status != nullptr) *status = s;
    return nullptr;
  };
  if (launch == nullptr || launch->script == nullptr || launch->scriptLength == 0) return fail(HK_R_NO_START);
  const char* program = hkOptionText("HOST.R");
  std::string prog = program != nullptr ? program : "";
  // Only an absolute path names the program: no search path chooses it.
  if (prog.empty() || prog[0] != '/') return fail(HK_R_NO_START);
  struct stat st {};
  if (stat(prog.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(HK_R_NO_START);
  auto* c = new (std::nothrow) RChild;
  if (c == nullptr) return fail(HK_ERR_NO_MEMORY);
  c->entries = riEntries();
  c->sink = sink;
  try {
    children().insert(c);
    std::string script = hkUtf8From16(launch->script, static_cast<int64_t>(launch->scriptLength));
    int32_t rc = spawnR(c, prog, script);
    if (rc != HK_OK) {
      c->dead = true;
      freeChild(c);
      return fail(rc);
    }
  } catch (const std::bad_alloc&) {
    children().erase(c);
    delete c;
    return fail(HK_ERR_NO_MEMORY);
  }
  StartHold hold{c};
  int32_t rc = awaitReady(c);
  if (rc != HK_OK) return fail(rc);
  hold.child = nullptr;
  return c;
}

// The children the step did not detach end with the extension.
void closeIntr(HkPlatformExtension*) {
  std::set<RChild*> left = children();
  for (RChild* c : left) freeChild(c);
}

}  // namespace

int32_t hkintrOpen(HkPlatformExtension* ext, void*) {
  ext->iface.word[HK_INTR_OPEN] = reinterpret_cast<void*>(&intrOpen);
  ext->close = &closeIntr;
  return HK_OK;
}

int32_t hkRChildrenLive() { return static_cast<int32_t>(children().size()); }

void hkRChildrenKill() {
  for (LiveChild& l : liveChildren) {
    const pid_t g = l.group.load();
    if (g > 0) kill(-g, SIGKILL);
  }
}

void hkRChildrenEnd() {
  hkRChildrenKill();
  for (LiveChild& l : liveChildren) {
    const pid_t g = l.group.load();
    if (g <= 0) continue;
    // The group is empty once R is reaped and what it started has gone.
    for (int k = 0; k < 100; ++k) {
      waitpid(g, nullptr, WNOHANG);
      if (kill(-g, 0) != 0 && errno == ESRCH) break;
      timespec ts{0, 5 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
    hkRemoveTree(l.tempDir);
    l.group.store(0);
  }
}
