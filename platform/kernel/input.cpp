#include "platform/kernel/input.h"

#include <readline/history.h>
#include <readline/readline.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "host/hostblock.h"
#include "platform/kernel/components.h"
#include "platform/kernel/session.h"
#include "platform/parse/parse_engine.h"
#include "platform/supervisor/hooks.h"
#include "protocol/corestate.h"

namespace {

struct InputState {
  size_t next = 0;      // next file of the session to open
  FILE* file = nullptr;
  bool ownFile = false;
  bool stdinDone = false;
  std::string name;
  int line = 0;
};

InputState& state() {
  static InputState s;
  return s;
}

void closeCurrent(InputState& s) {
  if (s.file != nullptr && s.ownFile) std::fclose(s.file);
  s.file = nullptr;
  s.ownFile = false;
}

bool readFrom(FILE* f, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// The prompt being shown continues input already given (a statement, a DO
// group, an IF or a module definition is open), and Ctrl-C cancelled it.
bool promptContinues = false;
bool promptCancelled = false;

// Ctrl-C at the prompt: the line typed so far is dropped and no BREAK is
// left waiting for the next statement. At the first prompt a fresh prompt
// is shown; at a continuation prompt the input it continues is cancelled
// too, and the first prompt comes back. Readline calls this after it has
// passed the signal on to the handler that sets the flag.
int onPromptSignal() {
  if (hkEndSignal != 0) {
    // SIGTERM or SIGHUP: leave the prompt so that the step can end.
    rl_replace_line("", 0);
    rl_done = 1;
    return 0;
  }
  if (hkBreakFlag != 0) {
    hkBreakFlag = 0;
    rl_replace_line("", 0);
    if (promptContinues) {
      promptCancelled = true;  // promptGetc ends the line
      return 0;
    }
    rl_crlf();
    rl_on_new_line();
    rl_redisplay();
  }
  return 0;
}

// Readline's character reader, which also ends the line at once once
// onPromptSignal cancelled it (readline's own goes on reading after the
// signal hook). Signals are handled as readline handles them.
int promptGetc(FILE* in) {
  const int fd = fileno(in);
  for (;;) {
    rl_check_signals();
    if (promptCancelled) return EOF;
    unsigned char c;
    const ssize_t n = read(fd, &c, 1);
    if (n == 1) return c;
    if (n == 0) return EOF;
    const int sig = rl_pending_signal();
    if (errno != EINTR || sig == SIGHUP || sig == SIGTERM) return RL_ISSTATE(RL_STATE_READCMD) ? READERR : EOF;
    rl_check_signals();
    if (rl_signal_event_hook != nullptr) (*rl_signal_event_hook)();
  }
}

// Statements the step holds at the immediate level until more input
// comes: an open DO group, an IF waiting for its ELSE, a module definition.
bool stepHoldsInput() {
  HostBlock* hb = hkHostBlock();
  TaskContext* task = hb != nullptr ? hb->task : nullptr;
  if (task == nullptr || task->link == nullptr || task->link->holder == nullptr) return false;
  const auto* proc = static_cast<const ProcRecord*>(*hkTaskProcSlot(task));
  const CoreState* cs = proc != nullptr ? proc->core : nullptr;
  return cs != nullptr && (cs->doDepth != 0 || cs->pendingIf != 0 || cs->immediate == 0);
}

}  // namespace

bool hkInputReadLine(std::string& line, bool continuation) {
  InputState& s = state();
  const HkSession& session = hkSession();
  if (session.interactive) {
    // A halt answered inside the last statement ends the step before the prompt.
    hkAttnHaltTake();
    promptContinues = continuation || stepHoldsInput();
    promptCancelled = false;
    rl_signal_event_hook = &onPromptSignal;
    rl_getc_func_t* getc = rl_getc_function;
    rl_getc_function = &promptGetc;
    char* text = readline(promptContinues ? "  > " : "qor> ");
    rl_getc_function = getc;
    rl_signal_event_hook = nullptr;
    if (hkEndSignal != 0) {
      std::free(text);
      hkBreakFlag = 1;
      hkAttnPoll();
    }
    if (promptCancelled) {
      std::free(text);
      hkParseLineCancel();
      line.clear();
      return true;
    }
    if (text == nullptr) return false;
    line = text;
    if (!line.empty()) add_history(text);
    std::free(text);
    ++s.line;
    return true;
  }
  for (;;) {
    if (s.file == nullptr) {
      if (session.inputFiles.empty()) {
        if (s.stdinDone) return false;
        s.file = stdin;
        s.ownFile = false;
        s.name = "-";
        s.stdinDone = true;
      } else {
        if (s.next >= session.inputFiles.size()) return false;
        s.name = session.inputFiles[s.next++];
        s.file = std::fopen(s.name.c_str(), "r");
        s.ownFile = true;
        if (s.file == nullptr) continue;  // checked before the step; skip if gone
      }
      s.line = 0;
    }
    if (readFrom(s.file, line)) {
      ++s.line;
      return true;
    }
    closeCurrent(s);
  }
}

const std::string& hkInputName() { return state().name; }
int hkInputLineNumber() { return state().line; }

void hkInputReset() {
  InputState& s = state();
  closeCurrent(s);
  s = InputState{};
}
