#include "platform/kernel/input.h"

#include <readline/history.h>
#include <readline/readline.h>

#include <cstdio>
#include <cstdlib>

#include "platform/kernel/session.h"
#include "platform/supervisor/hooks.h"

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

// Ctrl-C at the prompt: the line typed so far is dropped, a fresh prompt
// is shown, and no BREAK is left waiting for the next statement. Readline
// calls this after it has passed the signal on to the handler that sets
// the flag.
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
    rl_crlf();
    rl_on_new_line();
    rl_redisplay();
  }
  return 0;
}

}  // namespace

bool hkInputReadLine(std::string& line, bool continuation) {
  InputState& s = state();
  const HkSession& session = hkSession();
  if (session.interactive) {
    // A halt answered inside the last statement ends the step before the prompt.
    hkAttnHaltTake();
    rl_signal_event_hook = &onPromptSignal;
    char* text = readline(continuation ? "  > " : "qor> ");
    rl_signal_event_hook = nullptr;
    if (hkEndSignal != 0) {
      std::free(text);
      hkBreakFlag = 1;
      hkAttnPoll();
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
