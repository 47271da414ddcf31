/*
 * Turns the argument list into an HkCommand and then puts that record into effect. Parsing touches
 * no host state: it fills the record and checks the form of the arguments, while option names,
 * library directories and input files are checked when the record is applied. Applying first
 * resets the session, the host options and the filerefs, so anything set in them earlier is lost.
 * Both steps stop at the first problem, return 1 and leave a sentence for the user in *error when
 * the caller gave one. The help text takes its list of host options from the table behind
 * hkOptionDefs.
 */
#include "platform/command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/files/catalogs.h"
#include "platform/files/filerefs.h"
#include "platform/files/libraries.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/session.h"
#include "platform/supervisor/options.h"

namespace {

// The first '=' splits, so a value may hold more of them: "A=b=c" gives "A" and "b=c". An empty
// value passes, an empty name does not. On false the outputs are untouched.
bool splitAssignment(const std::string& text, std::string* name, std::string* value) {
  size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *name = text.substr(0, eq);
  *value = text.substr(eq + 1);
  return true;
}

// Folds ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

// The case of the name does not matter. hkCommandApply sends these names to the procedure
// statement's text, so they never reach hkOptionSet.
bool hkIsProcedureOption(const std::string& name) {
  std::string u = upper(name);
  return u == "WORK" || u == "WRKS" || u == "SYM" || u == "MAXM";
}

int hkCommandParse(int argc, char** argv, HkCommand& out, std::string* error) {
  // A record used before starts empty again. After an error it holds whatever was parsed up to
  // that point.
  out = HkCommand{};
  bool filesOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // filesOnly comes first so that after "--" even "-o" is a file name, and the empty test must
    // precede a[0]. A lone "-" counts as a file here and is sorted out in hkCommandApply.
    if (filesOnly || a == "-" || a.empty() || a[0] != '-') {
      out.files.push_back(a);
      continue;
    }
    if (a == "--") {
      filesOnly = true;
    } else if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (a == "--version") {
      out.version = true;
    } else if (a.rfind("--test-modules=", 0) == 0) {
      // 15 is the length of "--test-modules="; the 13 below is that of "--test-fault=". A changed
      // option name needs its number changed too.
      out.testModules = a.substr(15);
    } else if (a.rfind("--test-fault=", 0) == 0) {
      out.testFault = a.substr(13);
    } else if (a == "--trace-offload") {
      out.traceOffload = true;
    } else if (a == "--trace-submit") {
      out.traceSubmit = true;
    } else if (a == "-o" || a == "-L" || a == "-F" || a.rfind("-o", 0) == 0 || a.rfind("-L", 0) == 0 ||
               a.rfind("-F", 0) == 0) {
      // Both "-oSYM=20" and "-o SYM=20" work: with nothing after the letter, the next argument is
      // taken, whatever it looks like.
      std::string arg = a.size() > 2 ? a.substr(2) : std::string();
      if (arg.empty()) {
        if (i + 1 >= argc) {
          if (error != nullptr) *error = "option " + a + " needs NAME=VALUE";
          return 1;
        }
        arg = argv[++i];
      }
      std::string name, value;
      if (!splitAssignment(arg, &name, &value)) {
        if (error != nullptr) *error = "option " + a.substr(0, 2) + " takes NAME=VALUE, not '" + arg + "'";
        return 1;
      }
      (a[1] == 'o' ? out.options : a[1] == 'L' ? out.libraries : out.filerefs).emplace_back(name, value);
    } else {
      if (error != nullptr) *error = "unknown option " + a;
      return 1;
    }
  }
  return 0;
}

// A failure leaves in place what was applied before it; nothing is rolled back.
int hkCommandApply(const HkCommand& cmd, std::string* error) {
  HkSession& s = hkSession();
  s = HkSession{};
  hkOptionsReset();
  hkFilerefsReset();
  for (const auto& [name, value] : cmd.options) {
    if (hkIsProcedureOption(name)) {
      // The options become one text: "-o work=100 -o sym=20" gives "WORK=100 SYM=20". Values are
      // passed on unchecked.
      if (!s.procOptions.empty()) s.procOptions += ' ';
      s.procOptions += upper(name) + "=" + value;
      continue;
    }
    std::string why;
    if (hkOptionSet(name, value, &why) != 0) {
      if (error != nullptr) *error = "-o " + name + "=" + value + ": " + why;
      return 1;
    }
  }
  for (const auto& [name, dir] : cmd.libraries) {
    std::string why;
    if (hkLibraryAssign(name, dir, &why) != 0) {
      if (error != nullptr) *error = "-L " + name + "=" + dir + ": " + why;
      return 1;
    }
  }
  for (const auto& [name, path] : cmd.filerefs) {
    std::string why;
    if (hkFilerefAssignPath(name, path, &why) != 0) {
      if (error != nullptr) *error = "-F " + name + "=" + path + ": " + why;
      return 1;
    }
  }
  for (const std::string& f : cmd.files) {
    if (f == "-") continue;
    // Each file is tested before the first one enters the session.
    if (access(f.c_str(), R_OK) != 0) {
      if (error != nullptr) *error = "cannot read " + f + ": " + std::strerror(errno);
      return 1;
    }
    // access() also succeeds on a readable directory, so that case needs its own test.
    struct stat st {};
    if (stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (error != nullptr) *error = "cannot read " + f + ": " + std::strerror(EISDIR);
      return 1;
    }
  }
  for (const std::string& f : cmd.files) {
    if (f != "-") s.inputFiles.push_back(f);
  }
  // A "-" is left out of inputFiles but still counts here: "qor -" on a terminal reads standard
  // input without being interactive.
  s.interactive = cmd.files.empty() && isatty(STDIN_FILENO) != 0;
  hkModuleDirectorySet(cmd.testModules);
  s.traceOffload = cmd.traceOffload;
  s.traceSubmit = cmd.traceSubmit;
  hkCatalogFaultSet(cmd.testFault);
  return 0;
}

void hkCommandHelp(FILE* out) {
  std::fputs(
      "usage: qor [options] [FILE ...]\n"
      "Runs the statements of the files, or of standard input, as one procedure step.\n"
      "On a terminal without files, qor prompts for statements and runs each one when\n"
      "it is complete (line editing and history; Ctrl-C interrupts: BREAK). QUIT; or\n"
      "Ctrl-D ends the session; in a file, QUIT; ends the step there.\n"
      "\n"
      "options:\n"
      "  -o NAME=VALUE   set a host option, or a procedure option (WORK, SYM, MAXM:\n"
      "                  a size up to 30000 counts in kilobytes, above in bytes)\n"
      "  -L NAME=DIR     make library NAME refer to directory DIR; without -L WORK=DIR\n"
      "                  the WORK library is a fresh temporary directory removed at exit\n"
      "  -F NAME=PATH    make fileref NAME (1 to 8 characters) refer to file PATH\n"
      "  --help          show this text and exit\n"
      "  --version       show the version and exit\n"
      "  --test-modules=DIR  look for modules in DIR before qor's own directory\n"
      "                  (used by the test suite)\n"
      "  --trace-offload log each operation the external matrix library runs\n"
      "                  (used by the test suite)\n"
      "  --trace-submit  log the text each SUBMIT block hands to the host\n"
      "                  (used by the test suite)\n"
      "  --              the arguments after it are files\n"
      "\n"
      "host options (-o):\n",
      out);
  int32_t n = 0;
  const HkOptionDef* defs = hkOptionDefs(&n);
  for (int32_t i = 0; i < n; ++i) {
    const HkOptionDef& d = defs[i];
    std::string name = d.name;
    if (name == "HOST.CPUCOUNT") name = "host.cpucount";
    // A null default must not reach the std::string constructor; it stands for a value found at
    // run time.
    std::string def = d.defaultValue != nullptr ? d.defaultValue : "the number of CPUs";
    std::fprintf(out, "  %-14s %s (default: %s)\n", name.c_str(), d.help,
                 def.empty() ? "empty" : def.c_str());
  }
  std::fputs(
      "\n"
      "exit status:\n"
      "  0  the step ended normally and issued no ERROR message (warnings and notes\n"
      "     do not count)\n"
      "  1  the step issued an ERROR message (a syntax, link or run-time error, or\n"
      "     a failure of the host: a data set, a catalog, a file), ended by ABORT,\n"
      "     or a failed statement ended it early (a NOTE says which)\n"
      "  2  the command line was wrong, or an input file cannot be read\n"
      "  3  the step was halted by BREAK\n"
      "  4  the step was aborted: out of memory, an internal error, or the language\n"
      "     core cannot be loaded\n"
      "  128 + the signal number: the step was ended by SIGTERM or SIGHUP, within\n"
      "     two seconds also inside a long call (what it printed so far is written\n"
      "     out; data sets keep what their last SAVE or CLOSE wrote)\n",
      out);
}
