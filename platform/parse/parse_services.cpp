// The parse engine's host services and their registration.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <map>

#include "host/hksupervisor.h"
#include "host/unwind.h"
#include "platform/kernel/components.h"
#include "platform/kernel/session.h"
#include "platform/parse/parse_engine.h"
#include "platform/parse/parse_messages.h"
#include "platform/parse/parse_session.h"
#include "platform/supervisor/messages.h"
#include "platform/supervisor/sinks.h"

namespace {

// All state of the engine. The two maps own the sessions and parsers and are keyed by their
// addresses, so a pointer from a caller can be checked before it is used. The active pointers own
// nothing; they point at entries of the maps while parseNext runs.
struct EngineState {
  std::map<const void*, std::unique_ptr<HkParseSession>> sessions;
  std::map<const void*, std::unique_ptr<HkParserImpl>> parsers;
  HkParseSession* activeSession = nullptr;
  HkParserImpl* activeParser = nullptr;
  bool trace = false;
  std::function<void(const std::string&)> sink;
  std::function<void(int32_t, int32_t, const HkArg*, int32_t)> messageHook;
  std::vector<HkParseCallRecord> log;  // ring of the latest calls
  size_t logNext = 0;
  std::vector<std::string> submitted;  // texts of the submissions' text calls
};

// Built at the first call, so it is ready whatever the order in which other static objects start.
EngineState& engine() {
  static EngineState e;
  return e;
}

constexpr size_t kLogSize = 256;

// Up to 256 records are appended; the 256th brings logNext back to 0, and from then on logNext is
// the oldest record, which the next call overwrites.
void record(int32_t slot, int64_t a = 0, int64_t b = 0, int64_t c = 0) {
  EngineState& e = engine();
  HkParseCallRecord r{slot, a, b, c};
  if (e.log.size() < kLogSize) {
    e.log.push_back(r);
  } else {
    e.log[e.logNext] = r;
  }
  e.logNext = (e.logNext + 1) % kLogSize;
}

int64_t word(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

// Compares p as an address and does not read through it, so null or a pointer already freed simply
// finds nothing.
template <typename T>
T* find(const std::map<const void*, std::unique_ptr<T>>& map, const void* p) {
  auto it = map.find(p);
  return it == map.end() ? nullptr : it->second.get();
}

HkParseSession* sessionOf(HkParseSession* s) { return find(engine().sessions, s); }
HkParserImpl* parserOf(HkParser* p) { return find(engine().parsers, p); }

// The session of a call, or the one being parsed when the caller gave another word.
HkParseSession* sessionOrActive(HkParseSession* s) {
  HkParseSession* found = sessionOf(s);
  return found != nullptr ? found : engine().activeSession;
}

// The target is either a session or the ownOptions of a parser, the address parserCreate stores in
// sessionWord. The cast to a session is harmless for the second kind, since the address is just
// looked up.
HkParseOptions* optionsOf(void* target) {
  if (HkParseSession* s = sessionOf(static_cast<HkParseSession*>(target))) return &s->options;
  for (const auto& [key, p] : engine().parsers)
    if (target == &p->ownOptions) return &p->ownOptions;
  return nullptr;
}

// The DEBUG option asks for the engine's trace when it contains SYN.
bool debugAsksTrace() {
  // The supervisor's slot may be empty, in which case there is no option to ask for.
  if (!hkSlotPresent(HK_SUPERVISOR, HK_SLOT_OPT_GET_STR)) return false;
  auto* get = reinterpret_cast<HkOptGetStrFn*>(hkHostBlock()->components[HK_SUPERVISOR][HK_SLOT_OPT_GET_STR]);
  int32_t n = 0;
  const char* v = get("DEBUG", &n);
  if (v == nullptr || n <= 0) return false;
  // Built from the length given, then raised to upper case, so "syn" or "syntax" turns the trace
  // on as well.
  std::string u(v, static_cast<size_t>(n));
  for (char& c : u) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return u.find("SYN") != std::string::npos;
}

// Sets the active session and parser for the length of one call.
class ActiveGuard {
 public:
  // Saves the previous pair rather than clearing it, so that a parse started from within another
  // gives the outer one its session and parser back, also when an exception ends the inner one.
  ActiveGuard(HkParseSession* s, HkParserImpl* p) : saveS_(engine().activeSession), saveP_(engine().activeParser) {
    engine().activeSession = s;
    engine().activeParser = p;
  }
  ~ActiveGuard() {
    engine().activeSession = saveS_;
    engine().activeParser = saveP_;
  }
  ActiveGuard(const ActiveGuard&) = delete;
  ActiveGuard& operator=(const ActiveGuard&) = delete;

 private:
  HkParseSession* saveS_;
  HkParserImpl* saveP_;
};

// Makes a ";" that was not read from the input. parseToken and parseCallback hand it out so that
// their callers see one kind of end, whatever ended the text.
HkLexToken endToken(int blanks) {
  HkLexToken t;
  t.code = TOK_ENDJB;
  t.text = t.name = ";";
  t.blanks = static_cast<int16_t>(blanks);
  return t;
}

bool numericCode(int code) {
  return code == TOK_INT || code == TOK_NBR || code == TOK_MISSING || code == TOK_DATE || code == TOK_TIME ||
         code == TOK_DATETIME;
}

// ---------------------------------------------------------------- parsers

HkParser* parserCreate(const ParseTableDesc* tables, HkParseHostCallbackFn* hostCallback, SemActionFn* action,
                       void* context) {
  try {
    auto p = std::make_unique<HkParserImpl>();
    std::string why;
    // Loaded before the parser is registered: when the tables are refused, the reason is reported,
    // the parser is destroyed on return and no entry is left in the map.
    if (!p->grammar.load(tables, why)) {
      hkParseMsg(HK_PARSE_MSG_BAD_TABLES, why.c_str());
      return nullptr;
    }
    p->sessionWord = &p->ownOptions;
    p->error = 0;
    p->hostCallback = hostCallback;
    p->action = action;
    p->context = context;
    HkParserImpl* raw = p.get();
    // The key is the address as HkParser*, the type callers hand back; the address of the
    // HkParserImpl could differ from it. raw is taken earlier because p is empty after the move.
    engine().parsers.emplace(static_cast<HkParser*>(raw), std::move(p));
    return raw;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int32_t parserStmtEnd(HkParser* parser) {
  HkParserImpl* p = parserOf(parser);
  if (p == nullptr) return -1;
  record(HK_SLOT_PARSER_STMT_END, word(parser));
  // Give back what a large statement took; the error byte stays for the core.
  p->la = HkLexToken();
  p->haveLa = false;
  // Swapping with an empty vector releases the memory, which clear() would keep. A stack of up to
  // 4096 symbols stays allocated for the next statement.
  if (p->stack.capacity() > 4096) std::vector<int16_t>().swap(p->stack);
  return 0;
}

int32_t parserFree(HkParser* parser) {
  EngineState& e = engine();
  HkParserImpl* p = parserOf(parser);
  // The active parser is refused because parseNext is still working with it further up the call
  // stack.
  if (p == nullptr || p == e.activeParser) return -1;
  e.parsers.erase(static_cast<HkParser*>(p));
  return 0;
}

// ---------------------------------------------------------------- sessions

HkParseSession* sessionNew() {
  try {
    // The session is already owned by the engine's map; s is a plain pointer to it. Input files
    // are read in the order given, and the prompt or standard input serves only when there are
    // none.
    HkParseSession* s = hkParseSessionCreate();
    const HkSession& run = hkSession();
    for (const std::string& f : run.inputFiles) s->input.addFile(f);
    if (run.inputFiles.empty()) {
      if (run.interactive)
        s->input.addPrompt();
      else
        s->input.addStdin();
    }
    // The procedure's options go to an input of their own, which parseToken serves, apart from the
    // statements.
    hkParseProcTextSet(s, run.procOptions);
    return s;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Reads one unit of input and returns its type; 0 when either handle is unknown.
int32_t parseNext(HkParseSession* session, HkParser* parser) {
  HkParseSession* s = sessionOf(session);
  HkParserImpl* p = parserOf(parser);
  if (s == nullptr || p == nullptr) return 0;
  try {
    ActiveGuard guard(s, p);
    // Copied for each unit, so a switch of the trace takes effect at the next call.
    s->trace = engine().trace;
    int32_t type = hkParseWalkUnit(*s, *p);
    // Called while the guard still holds, so services the callback uses can fall back on the
    // active session and parser.
    if (p->hostCallback != nullptr) p->hostCallback(p, type);
    return type;
  } catch (const std::bad_alloc&) {
    // The result is a unit type and leaves no room for an error, so lack of memory ends the step
    // instead. The guard has restored the previous active pair by the time this runs.
    throw HkStepAbort(1016);
  }
}

int32_t optSet(void* target, int32_t option, int32_t on) {
  // Logged before the checks, so refused calls show in the log too.
  record(HK_SLOT_PARSE_OPT_SET, word(target), option, on);
  HkParseOptions* o = optionsOf(target);
  // option indexes the on array directly, so it must be within bounds before the write below.
  if (o == nullptr || option < 0 || option >= static_cast<int32_t>(sizeof o->on)) return -1;
  o->on[option] = on != 0;
  if (engine().trace) hkParseTraceLine("SYN option " + std::to_string(option) + (on ? " on" : " off"));
  return 0;
}

const ParseToken* parseToken(HkParseSession* session, int32_t, HkParser* parser, int32_t) {
  HkParseSession* s = sessionOf(session);
  HkParserImpl* p = parserOf(parser);
  if (s == nullptr) return nullptr;
  try {
    HkLexToken t = p != nullptr && !s->procDone ? s->procLexer.next(p->grammar, false, false) : endToken(0);
    if (t.code == TOK_END || t.code == HK_LEX_SOURCE_END || t.code == TOK_ENDJB) {
      // The end sticks: later calls return ";" without asking the lexer again, until
      // hkParseProcTextSet supplies new text.
      s->procDone = true;
      t = endToken(t.blanks);
    }
    // The token is kept in the session because the caller receives a pointer; the next call
    // replaces it.
    s->procOut = std::move(t);
    return s->procOut.record();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

const ParseToken* parseCallback(HkParseSession* session, int32_t, HkParser* parser, int32_t) {
  HkParseSession* s = sessionOrActive(session);
  HkParserImpl* p = parserOf(parser);
  if (p == nullptr) p = engine().activeParser;
  if (s == nullptr || p == nullptr) return nullptr;
  try {
    // Looks before it takes. An ordinary token is consumed, while an end is answered with a
    // made-up ";" and the real one stays in place, so the parse can still finish its statement.
    HkLexToken& t = hkParsePeekRaw(*s, *p, 0);
    bool end = t.code == TOK_ENDJB || t.code == TOK_END || t.code == HK_LEX_SOURCE_END ||
               (t.code == HK_LEX_ERROR && t.endsStatement);
    // The end of the statement stays for the parse to read.
    s->rawOut = end ? endToken(t.blanks) : hkParseTakeRaw(*s, *p);
    // Gives the made-up ";" the position of the real end. t is read again only in this case, where
    // nothing was taken from the tokens read ahead.
    if (end) s->rawOut.srcPos = t.srcPos;
    return s->rawOut.record();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Copies the label into the caller's storage; an unknown session word falls back on the active
// session.
int32_t parseCall193(HkParseSession* session, ParseLabel* label) {
  HkParseSession* s = sessionOrActive(session);
  if (s == nullptr || label == nullptr) return -1;
  *label = s->label;
  return 0;
}

int32_t parseCall324(char** text, int64_t* length) {
  HkParseSession* s = engine().activeSession;
  // Cleared first, so that every failure leaves a null text and length 0. Results are 0 for a
  // body, 1 for a block that could not be taken, and -1 for bad arguments, no active session or
  // lack of memory.
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  if (s == nullptr || text == nullptr || length == nullptr) return -1;
  try {
    std::string body;
    // Taken before captureBlock moves through the input, so the message can name the line where
    // the reading started.
    int line = s->input.line();
    // A token read ahead would belong before the body: refuse rather than reorder.
    if (!s->ahead.empty() || !s->lexer.captureBlock(body)) {
      hkParseMsg(HK_PARSE_MSG_SUBMIT_OPEN, line);
      return 1;
    }
    // The session keeps the body; the caller gets a pointer into it and has nothing to free.
    s->blocks.push_back(std::move(body));
    *text = s->blocks.back().data();
    *length = static_cast<int64_t>(s->blocks.back().size());
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// The statement that EXECUTE and EXECUTEFILE push behind the text they run.
constexpr std::string_view kTextResume = "RESUME;";

// Text pushed or queued; an end of input read ahead is no longer true.
int32_t submitText(HkParseSession* session, const char* text, int64_t length, bool atEnd) {
  // Null text is refused even with length 0, while an empty text that is not null is accepted.
  HkParseSession* s = sessionOf(session);
  if (s == nullptr || text == nullptr || length < 0) return -1;
  try {
    while (!s->ahead.empty() && s->ahead.front().code == TOK_END) s->ahead.pop_front();
    // A copy, so the caller may reuse its buffer as soon as the call returns.
    std::string piece(text, static_cast<size_t>(length));
    if (atEnd) {
      s->input.queue(std::move(piece));
    } else {
      // The match is exact: "RESUME;" is marked as the end of the text, "resume;" or "RESUME; " is
      // not. As each push goes in front of what is pending, this piece has to be pushed before the
      // text it follows.
      const bool resume = piece == kTextResume;
      s->input.push(std::move(piece), resume);
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int32_t parseSubmit(HkParseSession* s, const char* text, int64_t length) {
  // The log holds the length, not the text.
  record(HK_SLOT_PARSE_SUBMIT, word(s), length);
  return submitText(s, text, length, false);
}

int32_t parseSubmitEnd(HkParseSession* s, const char* text, int64_t length) {
  record(HK_SLOT_PARSE_SUBMIT_END, word(s), length);
  return submitText(s, text, length, true);
}

// Drops the pushed and queued pieces; files, standard input and the prompt stay in the input.
int32_t parseStreamEnd(HkParseSession* session) {
  record(HK_SLOT_PARSE_STREAM_END, word(session));
  HkParseSession* s = sessionOf(session);
  if (s == nullptr) return -1;
  s->input.dropPieces();
  return 0;
}

// Changes nothing in the session: the call is logged and the handle checked, as in parseRun.
int32_t parseReset(HkParseSession* session) {
  record(HK_SLOT_PARSE_RESET, word(session));
  return sessionOf(session) != nullptr ? 0 : -1;
}

int32_t parseRun(HkParseSession* session) {
  record(HK_SLOT_PARSE_RUN, word(session));
  return sessionOf(session) != nullptr ? 0 : -1;
}

// ---------------------------------------------------------------- tokens

int32_t tokTest(const ParseToken* token, double* value) {
  if (token == nullptr || !numericCode(token->code)) return 1;
  if (value != nullptr) *value = token->value;
  return 0;
}

// The text between the quotes of a quoted token, doubled quotes made single.
std::string unquoted(const ParseToken* t) {
  std::string_view s(t->text != nullptr ? t->text : "", t->length);
  if (s.empty() || (s[0] != '\'' && s[0] != '"')) return std::string(s);
  char q = s[0];
  // The last quote closes the text, so a suffix behind it is dropped. In 'it''s' the loop copies
  // i, t and one quote, skips the second quote and copies s, giving it's. For a lone quote close
  // is 0 and the result is empty.
  size_t close = s.rfind(q);
  std::string out;
  for (size_t i = 1; i < close; ++i) {
    out += s[i];
    if (s[i] == q && i + 1 < close && s[i + 1] == q) ++i;
  }
  return out;
}

// Returns the length of the text and, if a buffer is given, copies it there without a terminating
// zero. Taking off quotes cannot lengthen the text, so a buffer of token->length characters is
// enough: 'it''s' has length 7 and returns 4.
int32_t parseCall13(const ParseToken* token, char* buffer) {
  if (token == nullptr) return -1;
  try {
    std::string s = token->code == TOK_QS || token->code == TOK_VLITERAL
                        ? unquoted(token)
                        : std::string(token->text != nullptr ? token->text : "", token->length);
    if (buffer != nullptr) std::memcpy(buffer, s.data(), std::min<size_t>(s.size(), token->length));
    return static_cast<int32_t>(s.size());
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int32_t nameTok(const ParseToken* token, char* field, int32_t width, int32_t option) {
  if (token == nullptr) return -1;
  bool asWritten = option == HK_NAMETOK_AS_WRITTEN;
  const char* text = asWritten ? token->text : token->name;
  int32_t len = asWritten ? token->length : token->nameLength;
  if (text == nullptr) text = "", len = 0;
  if (field != nullptr && width > 0) {
    // Cut or padded with blanks to exactly width characters, with no terminating zero. The result
    // is the uncut length: WEIGHT in a field of 4 stores WEIG and returns 6, which tells the
    // caller that it was cut.
    int32_t n = std::min(len, width);
    std::memcpy(field, text, static_cast<size_t>(n));
    std::memset(field + n, ' ', static_cast<size_t>(width - n));
  }
  return len;
}

// ---------------------------------------------------------------- order only

int32_t hostCallback(HkParser* parser, int32_t type) {
  // Like the services that follow up to the SUBMIT ones, this just logs its arguments and reports
  // success; the handles are not looked up, so unknown ones are accepted.
  record(HK_SLOT_PARSE_HOST_CALLBACK, word(parser), type);
  return 0;
}
int32_t call103(HkParseSession* s, int32_t a, int32_t b) {
  record(HK_SLOT_PARSE_CALL103, word(s), a, b);
  return 0;
}
int32_t call181(HkParseSession* s, int32_t a, int32_t b) {
  record(HK_SLOT_PARSE_CALL181, word(s), a, b);
  return 0;
}
int32_t call170(HkParseSession* s, int32_t a) {
  record(HK_SLOT_PARSE_CALL170, word(s), a);
  return 0;
}
int32_t call159(int32_t a) {
  record(HK_SLOT_PARSE_CALL159, a);
  return 0;
}
int32_t attach(void* sessionWord, HkParser* parser) {
  record(HK_SLOT_PARSE_ATTACH, word(sessionWord), word(parser));
  return 0;
}
int32_t taskCheck(TaskContext* task) {
  record(HK_SLOT_PARSE_TASK_CHECK, word(task));
  return 0;
}

// There is no host language here to run a SUBMIT block in. A submission
// opens and takes its text, which is kept (and, under --trace-submit,
// written to the log) so that tests can read what the block would run;
// preparing the run fails, and the core reports the block as failed.
int32_t submit326(TaskContext* task) {
  record(HK_SLOT_SUBMIT_CALL326, word(task));
  return HK_OK;
}
int32_t submit323(TaskContext* task, const char* text, int64_t length, void** context) {
  // Gives callers a context that is not null. It is shared by all submissions, holds no data and
  // must not be freed.
  static uint64_t submission[8];
  record(HK_SLOT_SUBMIT_CALL323, word(task), length);
  if (context != nullptr) *context = submission;
  if (text == nullptr || length < 0) return HK_ERR_BAD_ARGUMENT;
  try {
    std::string t(text, static_cast<size_t>(length));
    if (hkSession().traceSubmit) {
      std::string lines = "Submitted text:\n";
      size_t at = 0;
      // The test is <= so that empty text, or what follows a final line break, still prints as an
      // empty line. At the last line, end is the size, and at = end + 2 ends the loop: "a\r\nb"
      // has at 0, 3, then 6.
      while (at <= t.size()) {
        size_t end = t.find("\r\n", at);
        if (end == std::string::npos) end = t.size();
        lines += "  " + t.substr(at, end - at) + "\n";
        at = end + 2;
      }
      hkSinkWriteText(hkLogSink(), "", lines);
    }
    // The latest texts only: a long session keeps no history of them.
    std::vector<std::string>& kept = engine().submitted;
    // Removes the oldest first, so the list stays in order of submission and holds at most 256
    // texts. The trace above has to come before the move of t.
    if (kept.size() >= kLogSize) kept.erase(kept.begin());
    kept.push_back(std::move(t));
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
  return HK_OK;
}
int32_t submit271(TaskContext* task, void* context) {
  record(HK_SLOT_SUBMIT_CALL271, word(task), word(context));
  return HK_ERR_NOT_AVAILABLE;
}
// The call does not say which slot it came through, so each slot gets an instance of its own that
// knows its number for the log.
template <int Slot>
int32_t submitTaskInt(TaskContext* task, int32_t a) {
  record(Slot, word(task), a);
  return 0;
}
int32_t submit283(TaskContext* task, int32_t a, int32_t b, int32_t c) {
  // A record has three words and the task takes one, so b and c are logged as their sum: 2 and 3
  // appear as 5.
  record(HK_SLOT_SUBMIT_CALL283, word(task), a, b + c);
  return 0;
}
int32_t submit273(TaskContext* task, int32_t* status) {
  record(HK_SLOT_SUBMIT_CALL273, word(task));
  if (status != nullptr) *status = 0;
  return 0;
}
int32_t submit327(TaskContext* task) {
  record(HK_SLOT_SUBMIT_CALL327, word(task));
  return 0;
}

}  // namespace

// Refers to the live list, which later submissions change; copy it to keep a snapshot.
const std::vector<std::string>& hkSubmitTexts() { return engine().submitted; }
void hkSubmitTextsClear() { engine().submitted.clear(); }

// A hook replaces the supervisor: the message goes to one or the other, and with a hook the result
// is 0.
int32_t hkParseMessage(int32_t number, const HkArg* args, int32_t nargs) {
  EngineState& e = engine();
  if (e.messageHook) {
    e.messageHook(HK_PARSE_MSG_GROUP, number, args, nargs);
    return 0;
  }
  return hkSupMessage(HK_PARSE_MSG_GROUP, number, args, nargs);
}

// An empty function removes the hook and sends messages to the supervisor again.
void hkParseMessageHookSet(std::function<void(int32_t, int32_t, const HkArg*, int32_t)> hook) {
  engine().messageHook = std::move(hook);
}

// Null when no parseNext is running.
HkParseSession* hkParseActiveSession() { return engine().activeSession; }
HkParserImpl* hkParseActiveParser() { return engine().activeParser; }

void hkParseTraceLine(const std::string& line) {
  EngineState& e = engine();
  if (e.sink)
    e.sink(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Sessions take the new value over at their next parseNext; optSet looks at it directly.
void hkParseTraceSet(bool on) { engine().trace = on; }
void hkParseTraceSinkSet(std::function<void(const std::string&)> sink) { engine().sink = std::move(sink); }
void hkParseLineReaderSet(std::function<bool(std::string&, bool)> reader) { HkParseInput::setLineReader(std::move(reader)); }

void hkParseLineCancel() { HkParseInput::cancelStatement(); }

// The session starts without any source; the caller adds them. The returned pointer stays good
// until hkParseSessionFree or hkParseEngineReset.
HkParseSession* hkParseSessionCreate() {
  auto s = std::make_unique<HkParseSession>();
  HkParseSession* raw = s.get();
  engine().sessions.emplace(raw, std::move(s));
  // Can switch the trace on but not off, and does so for the whole engine, not just for this
  // session.
  if (debugAsksTrace()) engine().trace = true;
  return raw;
}

void hkParseSourceAddFile(HkParseSession* s, const std::string& path) {
  // An unknown session is ignored without a message, here and in the functions below that add
  // sources.
  if ((s = sessionOf(s))) s->input.addFile(path);
}
void hkParseSourceAddText(HkParseSession* s, std::string text, const std::string& name) {
  if ((s = sessionOf(s))) s->input.addText(std::move(text), name);
}
void hkParseSourceAddStdin(HkParseSession* s) {
  if ((s = sessionOf(s))) s->input.addStdin();
}
void hkParseSourceAddPrompt(HkParseSession* s) {
  if ((s = sessionOf(s))) s->input.addPrompt();
}
void hkParseProcTextSet(HkParseSession* s, std::string text) {
  if (!(s = sessionOf(s))) return;
  // Without this, what is left of the old text would be read after the new one.
  s->procInput.dropPieces();
  s->procInput.push(std::move(text));
  // Lets parseToken read again after it had reached the end of the previous text.
  s->procDone = false;
}

void hkParseSessionFree(HkParseSession* session) {
  EngineState& e = engine();
  HkParseSession* s = sessionOf(session);
  // The active session is left alone, since parseNext still uses it.
  if (s == nullptr || s == e.activeSession) return;
  e.sessions.erase(s);
}

std::vector<HkParseCallRecord> hkParseCallLog() {
  const EngineState& e = engine();
  std::vector<HkParseCallRecord> out;
  if (e.log.size() < kLogSize) return e.log;
  // The ring is full, so the oldest record is at logNext. With logNext 3 the copy takes 3 to 255,
  // then 0 to 2, so the result runs from oldest to latest, as it does for a log not yet full.
  for (size_t i = 0; i < kLogSize; ++i) out.push_back(e.log[(e.logNext + i) % kLogSize]);
  return out;
}

void hkParseCallLogClear() {
  engine().log.clear();
  // Has to go back together with the log: a position left over would not point at the oldest
  // record once the log is full again.
  engine().logNext = 0;
}

bool hkParseOptGet(void* target, int32_t option) {
  HkParseOptions* o = optionsOf(target);
  // An unknown target or an option out of range reads as off.
  return o != nullptr && option >= 0 && option < static_cast<int32_t>(sizeof o->on) && o->on[option] != 0;
}

// Destroys all sessions and parsers, so no parse may be running and pointers handed out earlier
// are no longer good. The trace sink, the message hook and the submitted texts are kept.
void hkParseEngineReset() {
  EngineState& e = engine();
  e.activeSession = nullptr;
  e.activeParser = nullptr;
  e.sessions.clear();
  e.parsers.clear();
  e.log.clear();
  e.logNext = 0;
  e.trace = false;
}

// Puts the services into the slots of the parse engine's component. The functions are local to
// this source, so other components reach them through these slots; the type named in each line has
// to match the one that callers use for the slot.
void hkParseEngineInit() {
  const int C = HK_PARSE_ENGINE;
  hkSlotSet<HkParserCreateFn>(C, HK_SLOT_PARSER_CREATE, &parserCreate);
  hkSlotSet<HkParserFn>(C, HK_SLOT_PARSER_STMT_END, &parserStmtEnd);
  hkSlotSet<HkParserFn>(C, HK_SLOT_PARSER_FREE, &parserFree);
  hkSlotSet<HkParseSessionNewFn>(C, HK_SLOT_PARSE_SESSION_NEW, &sessionNew);
  hkSlotSet<HkParseNextFn>(C, HK_SLOT_PARSE_NEXT, &parseNext);
  hkSlotSet<HkParseOptSetFn>(C, HK_SLOT_PARSE_OPT_SET, &optSet);
  hkSlotSet<HkParseTokenFn>(C, HK_SLOT_PARSE_TOKEN, &parseToken);
  hkSlotSet<HkParseTokenFn>(C, HK_SLOT_PARSE_CALLBACK, &parseCallback);
  hkSlotSet<HkParseTokTestFn>(C, HK_SLOT_PARSE_TOK_TEST, &tokTest);
  hkSlotSet<HkParseCall13Fn>(C, HK_SLOT_PARSE_CALL13, &parseCall13);
  hkSlotSet<HkParseNameTokFn>(C, HK_SLOT_PARSE_NAME_TOK, &nameTok);
  hkSlotSet<HkParseCall193Fn>(C, HK_SLOT_PARSE_CALL193, &parseCall193);
  hkSlotSet<HkParseCall324Fn>(C, HK_SLOT_PARSE_CALL324, &parseCall324);
  hkSlotSet<HkParseTextFn>(C, HK_SLOT_PARSE_SUBMIT, &parseSubmit);
  hkSlotSet<HkParseTextFn>(C, HK_SLOT_PARSE_SUBMIT_END, &parseSubmitEnd);
  hkSlotSet<HkParseSessionFn>(C, HK_SLOT_PARSE_STREAM_END, &parseStreamEnd);
  hkSlotSet<HkParseSessionFn>(C, HK_SLOT_PARSE_RESET, &parseReset);
  hkSlotSet<HkParseSessionFn>(C, HK_SLOT_PARSE_RUN, &parseRun);
  hkSlotSet<HkParseHostCallbackFn>(C, HK_SLOT_PARSE_HOST_CALLBACK, &hostCallback);
  hkSlotSet<HkParseSession2Fn>(C, HK_SLOT_PARSE_CALL103, &call103);
  hkSlotSet<HkParseSession2Fn>(C, HK_SLOT_PARSE_CALL181, &call181);
  hkSlotSet<HkParseSession1Fn>(C, HK_SLOT_PARSE_CALL170, &call170);
  hkSlotSet<HkParseCall159Fn>(C, HK_SLOT_PARSE_CALL159, &call159);
  hkSlotSet<HkParseAttachFn>(C, HK_SLOT_PARSE_ATTACH, &attach);
  hkSlotSet<HkParseTaskCheckFn>(C, HK_SLOT_PARSE_TASK_CHECK, &taskCheck);
  hkSlotSet<HkSubmitTaskFn>(C, HK_SLOT_SUBMIT_CALL326, &submit326);
  hkSlotSet<HkSubmitTextFn>(C, HK_SLOT_SUBMIT_CALL323, &submit323);
  hkSlotSet<HkSubmitContextFn>(C, HK_SLOT_SUBMIT_CALL271, &submit271);
  hkSlotSet<HkSubmitTaskIntFn>(C, HK_SLOT_SUBMIT_CALL284, &submitTaskInt<HK_SLOT_SUBMIT_CALL284>);
  hkSlotSet<HkSubmitTask3Fn>(C, HK_SLOT_SUBMIT_CALL283, &submit283);
  hkSlotSet<HkSubmitTaskIntFn>(C, HK_SLOT_SUBMIT_CALL272, &submitTaskInt<HK_SLOT_SUBMIT_CALL272>);
  hkSlotSet<HkSubmitTaskIntFn>(C, HK_SLOT_SUBMIT_CALL288, &submitTaskInt<HK_SLOT_SUBMIT_CALL288>);
  hkSlotSet<HkSubmitStatusFn>(C, HK_SLOT_SUBMIT_CALL273, &submit273);
  hkSlotSet<HkSubmitTaskFn>(C, HK_SLOT_SUBMIT_CALL327, &submit327);
}
