// The qor program: --help describes every option and the exit statuses;
// bad command lines exit with status 2; an empty program exits 0; BREAK
// stops a running loop.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/supervisor/options.h"

namespace {

struct QorRun {
  std::string out;
  int status;
};

// Runs the program through the shell with both output streams in one text and an empty standard
// input. Arguments are not quoted here, so the shell splits them.
QorRun runQor(const std::string& args) {
  std::string cmd = std::string(QOR_MODULE_DIR) + "/qor " + args + " 2>&1 </dev/null";
  QorRun r{{}, -1};
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  // A run ended by a signal gives -1, as does a failed popen, so neither can pass for a real exit
  // status.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(QorCommand, HelpDescribesEveryOption) {
  QorRun r = runQor("--help");
  ASSERT_EQ(r.status, 0);
  for (const char* word : {"-o NAME=VALUE", "-L NAME=DIR", "-F NAME=PATH", "--help", "--version", "--test-modules=DIR",
                           "WORK", "SYM", "MAXM", "exit status", "BREAK"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  int32_t n = 0;
  const HkOptionDef* defs = hkOptionDefs(&n);
  for (int32_t i = 0; i < n; ++i) {
    std::string name = defs[i].name;
    // The help shows this one name in lower case, while the option table holds it in upper case.
    if (name == "HOST.CPUCOUNT") name = "host.cpucount";
    // The blanks on both sides keep a name from matching as a part of a longer one. A new row in
    // the option table needs its line in the help, or this fails.
    EXPECT_NE(r.out.find("  " + name + " "), std::string::npos) << name;
  }
  for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  "}) {
    EXPECT_NE(r.out.find(status), std::string::npos) << status;
  }
}

TEST(QorCommand, ExitStatuses) {
  EXPECT_EQ(runQor("--version").status, 0);
  EXPECT_EQ(runQor("--bogus").status, 2);
  EXPECT_EQ(runQor("-o LINESIZE=5 /dev/null").status, 2);
  EXPECT_EQ(runQor("/nonexistent/prog.qor").status, 2);
  QorRun ok = runQor("-o LINESIZE=100 /dev/null");
  EXPECT_EQ(ok.status, 0) << ok.out;
}

// Ctrl-C during a loop that prints nothing: without a terminal the BREAK
// question is answered "halt", so the step ends at the next statement.
TEST(QorCommand, BreakHaltsALoopWithoutOutput) {
  char dir[] = "/tmp/qorbreakXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string d = dir;
  FILE* f = std::fopen((d + "/loop.qor").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("do i = 1 to 100000000; end;\nprint \"not reached\";\n", f);
  std::fclose(f);
  // The shell starts qor in the background, polls its log for at most 600 turns of 0.05 seconds,
  // about 30 seconds, and then sends the interrupt. A script's background command starts with
  // SIGINT ignored, so qor has to set its own handler for the signal to work.
  std::string script = "cd " + d + " && " + QOR_MODULE_DIR + "/qor loop.qor >out 2>log </dev/null & pid=$!; " +
                       "n=0; until grep -q 176-91 " + d + "/log 2>/dev/null || [ $n -ge 600 ]; do sleep 0.05; n=$((n+1)); done; " +
                       "kill -INT $pid; wait $pid; echo $? >" + d + "/status";
  // The script stands between single quotes and must contain none. Its own status is that of the
  // final echo, so the status of qor travels through a file.
  ASSERT_EQ(std::system(("sh -c '" + script + "'").c_str()), 0);
  auto slurp = [&](const char* name) {
    std::string text;
    if (FILE* g = std::fopen((d + "/" + name).c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, g)) > 0) text.append(buf, n);
      std::fclose(g);
    }
    return text;
  };
  EXPECT_EQ(slurp("status"), "3\n");
  std::string log = slurp("log");
  EXPECT_NE(log.find("NOTE 179-9: The step was halted by BREAK."), std::string::npos) << log;
  // The print after the loop must not run, which shows that BREAK ended the whole step and not
  // just the loop.
  EXPECT_EQ(slurp("out").find("not reached"), std::string::npos);
  std::system(("rm -rf " + d).c_str());
}

}  // namespace
