// The qor program: --help describes every option and the exit statuses;
// bad command lines exit with status 2; an empty program exits 0.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "platform/supervisor/options.h"

namespace {

struct QorRun {
  std::string out;
  int status;
};

QorRun runQor(const std::string& args) {
  std::string cmd = std::string(QOR_MODULE_DIR) + "/qor " + args + " 2>&1 </dev/null";
  QorRun r{{}, -1};
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(QorCommand, HelpDescribesEveryOption) {
  QorRun r = runQor("--help");
  ASSERT_EQ(r.status, 0);
  for (const char* word : {"-o NAME=VALUE", "-L NAME=DIR", "--help", "--version", "--test-modules=DIR",
                           "WORK", "SYM", "MAXM", "exit status", "BREAK"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  int32_t n = 0;
  const HkOptionDef* defs = hkOptionDefs(&n);
  for (int32_t i = 0; i < n; ++i) {
    std::string name = defs[i].name;
    if (name == "HOST.CPUCOUNT") name = "host.cpucount";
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

}  // namespace
