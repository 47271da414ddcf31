#include "tests/fuzz/step_harness.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/hostblock.h"
#include "platform/files/libraries.h"
#include "platform/kernel/host.h"
#include "platform/kernel/instance.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/session.h"
#include "platform/kernel/step.h"
#include "platform/supervisor/hooks.h"
#include "platform/supervisor/options.h"
#include "platform/supervisor/sinks.h"

// Newer than the system's header: the kernel tells whether it knows it.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace {

// The budget of one step: wall time, the instance heaps, the work space
// (and, below, the largest allocation).
constexpr long kStepMillis = 2000;
constexpr int64_t kHeapBytes = int64_t{64} << 20;
constexpr const char* kProcOptions = "WORK=16000";

std::string scratch;
std::string work;
timer_t deadline;

// The deadline ends the step at its next safe point, as SIGTERM does.
void onDeadline(int) {
  hkEndSignal = SIGTERM;
  hkBreakFlag = 1;
}

void armDeadline(long millis) {
  itimerspec t{};
  t.it_value.tv_sec = millis / 1000;
  t.it_value.tv_nsec = (millis % 1000) * 1000000L;
  timer_settime(deadline, 0, &t, nullptr);
}

// The rights that change the file system, as far as the kernel knows them.
uint64_t writeRights(int abi) {
  uint64_t r = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
               LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
               LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
               LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) r |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) r |= LANDLOCK_ACCESS_FS_TRUNCATE;
  return r;
}

// Confines the process's writes to the given directories. Reading stays
// open (the modules, the symbolizer); without Landlock the fuzzer stops.
void confine(const std::vector<std::string>& writable) {
  int abi = static_cast<int>(syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION));
  if (abi < 1) {
    std::fprintf(stderr, "fuzz: the kernel has no Landlock; the step cannot be confined\n");
    std::exit(1);
  }
  landlock_ruleset_attr attr{};
  attr.handled_access_fs = writeRights(abi);
  int rs = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (rs < 0) std::abort();
  for (const std::string& dir : writable) {
    landlock_path_beneath_attr pb{};
    pb.allowed_access = attr.handled_access_fs;
    pb.parent_fd = open(dir.c_str(), O_PATH | O_CLOEXEC);
    if (pb.parent_fd < 0) continue;
    if (syscall(SYS_landlock_add_rule, rs, LANDLOCK_RULE_PATH_BENEATH, &pb, 0) != 0) std::abort();
    close(pb.parent_fd);
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) std::abort();
  if (syscall(SYS_landlock_restrict_self, rs, 0) != 0) std::abort();
  close(rs);
}

// The directories the fuzzer writes: its corpus directories and the
// directory of its artifact prefix.
std::vector<std::string> fuzzerDirectories(int argc, char** argv) {
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-artifact_prefix=", 0) == 0 || a.rfind("-exact_artifact_path=", 0) == 0) {
      std::string p = a.substr(a.find('=') + 1);
      size_t slash = p.rfind('/');
      dirs.push_back(slash == std::string::npos ? "." : p.substr(0, slash + 1));
    } else if (!a.empty() && a[0] != '-') {
      struct stat st {};
      if (stat(a.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dirs.push_back(a);
    }
  }
  return dirs;
}

}  // namespace

// The memory budget: an allocation above 64 MB fails (the host's block
// stores then answer out of memory, as on a machine without it), and the
// quarantine of freed blocks stays small. Leaks are not looked for: many
// steps run in one process, which qor never does.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64:quarantine_size_mb=64:detect_leaks=0";
}

void fuzzStepInit(int* argc, char*** argv) {
  char tmpl[] = "/tmp/qorstepfuzzXXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  scratch = tmpl;
  work = scratch + "/work";
  mkdir(work.c_str(), 0700);
  // No terminal and no input: EXECUTEFILE of standard input ends at once.
  int null = open("/dev/null", O_RDONLY);
  if (null >= 0) {
    dup2(null, 0);
    close(null);
  }
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = SIGRTMIN + 2;
  struct sigaction sa {};
  sa.sa_handler = &onDeadline;
  sigemptyset(&sa.sa_mask);
  sigaction(ev.sigev_signo, &sa, nullptr);
  if (timer_create(CLOCK_MONOTONIC, &ev, &deadline) != 0) std::abort();

  // The modules stay mapped from one step to the next (the platform's own
  // loads and unloads only count): the fuzzer keeps its counters in them.
  hkModuleHomeSet(QOR_FUZZ_MODULE_DIR);
  for (const char* m : {"vyxqkr", "vyxqmp", "vyxqmi"}) {
    std::string file = std::string(QOR_FUZZ_MODULE_DIR) + "/" + m + ".so";
    if (dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) == nullptr) {
      std::fprintf(stderr, "fuzz: cannot load %s: %s\n", file.c_str(), dlerror());
      std::exit(1);
    }
  }
  std::vector<std::string> writable = fuzzerDirectories(*argc, *argv);
  writable.push_back(scratch);
  confine(writable);
  zhostblock = hkHostInit();
}

const std::string& fuzzWorkDir() { return work; }

void fuzzWorkClear() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(work, ec)) std::filesystem::remove_all(e.path(), ec);
}

int fuzzStepRun(const std::string& program) {
  const std::string path = scratch + "/prog.qor";
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(program.data(), static_cast<std::streamsize>(program.size()));
  }
  hkOptionsReset();
  std::string why;
  hkOptionSet("HOST.R", "", &why);
  hkLibrariesReset();
  hkLibraryAssign("WORK", work, &why);
  HkSession& s = hkSession();
  s = HkSession{};
  s.inputFiles = {path};
  s.procOptions = kProcOptions;
  hkInstanceHeapLimitSet(kHeapBytes);
  zhostblock = hkHostInit();
  hkOutSink().captureStart();
  hkLogSink().captureStart();
  hkEndSignal = 0;
  hkBreakFlag = 0;
  armDeadline(kStepMillis);
  int endCode = hkStepRun("vyxqkr");
  armDeadline(0);
  hkEndSignal = 0;
  hkBreakFlag = 0;
  hkOutSink().captureStop();
  hkLogSink().captureStop();
  hkInstanceHeapLimitSet(0);
  return endCode;
}
