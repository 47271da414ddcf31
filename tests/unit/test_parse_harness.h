// A parse session over test text with a semantic routine that records
// every action call, and the engine's messages.
#pragma once

#include <string>
#include <vector>

#include "host/hkparse.h"
#include "host/hostblock.h"
#include "parser/grammar_tables.h"
#include "platform/kernel/components.h"
#include "platform/parse/parse_engine.h"

namespace parsetest {

// The position in the table is the action code, so entries may be added only at the end or with
// every later code moved. LTCHR and LITPO each stand for two codes; the suffix, as in LTCHR:20 and
// LTCHR:24, keeps them apart in an event listing.
inline const char* actionName(int a) {
  static const char* const kNames[] = {
      "?",     "NEGSI", "STMT",  "STEND", "STREF", "STARG", "STLST", "STOP",     "DOOP",  "FLIST",
      "OPINI", "OPTRM", "OPNAM", "OP",    "OPGEN", "OPFUN", "SBEXP", "SBARG",    "S",     "SPECL",
      "LTCHR:20", "LTNM1", "LTINT", "LTNUM", "LTCHR:24", "LTCOM", "LTEND", "STSET", "LITRP", "SBADJ",
      "NSUP",  "DSOPT", "PUSHN", "NAME8", "STLMC", "SUBST", "PRSTA", "PRSTO",    "ADDAR", "LITPE",
      "LITPO:40", "LITPU", "LITPO:42", "LITNU", "CONTI", "LEAVE", "RONLY"};
  // The upper bound is the last index of kNames and must grow with it; 0 and codes out of range
  // read "?".
  return a >= 1 && a <= 46 ? kNames[a] : "?";
}

struct Event {
  int action = 0;
  std::vector<int> args;
  int code = 0;       // lookahead token code
  std::string text;   // lookahead token text
  // "NAME a,b" as the rule listing writes entries.
  std::string entry() const {
    // Action 2 with arguments 3 and 7 gives "STMT 3,7"; without arguments the name stands alone,
    // with no blank after it.
    std::string s = actionName(action);
    for (size_t i = 0; i < args.size(); ++i) s += (i ? "," : " ") + std::to_string(args[i]);
    return s;
  }
};

struct Unit {
  int type = 0;
  int error = 0;
  std::vector<Event> events;
  std::vector<int> messages;        // numbers of group 179 issued during the unit
  std::vector<std::string> raw;     // tokens the DSOPT action read
  std::vector<int> rawBlanks;
  std::string label;                // the label record at the first STMT
  std::string submitText;           // what hkParseCall324 gave
  // Stays -99 unless action() reaches the hkParseCall324 call.
  int submitRc = -99;
  // The codes of the STMT actions, in order.
  std::vector<int> stmts() const {
    // A STMT without arguments counts as -1, so the result has one element for each STMT; action()
    // relies on that size.
    std::vector<int> out;
    for (const Event& e : events)
      if (e.action == SEM_STMT) out.push_back(e.args.empty() ? -1 : e.args[0]);
    return out;
  }
  // The whole entry has to match: "STMT 1" does not count "STMT 12".
  int count(const std::string& entry) const {
    int n = 0;
    for (const Event& e : events) n += e.entry() == entry;
    return n;
  }
  std::string sequence() const {
    std::string s;
    for (const Event& e : events) s += (s.empty() ? "" : " | ") + e.entry();
    return s;
  }
};

class Harness {
 public:
  // The engine is reset before it is initialised, so nothing is carried over from an earlier
  // harness. The message hook and the parser both keep this object's address, which is why copying
  // is deleted.
  Harness() {
    zhostblock = hkHostBlock();
    hkParseEngineReset();
    hkParseEngineInit();
    hkParseMessageHookSet([this](int32_t group, int32_t number, const HkArg*, int32_t) {
      if (group == 179) messages_.push_back(number);
    });
    parser = hkParserCreate(qorsemtables(), hkParseHostCallback(), &Harness::action, this);
    session = hkParseSessionCreate();
  }
  // The hook captures this, so it is taken out before the object goes away.
  ~Harness() {
    hkParseMessageHookSet(nullptr);
    hkParseEngineReset();
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  void add(const std::string& text, const std::string& name = "test.qor") {
    hkParseSourceAddText(session, text, name);
  }

  Unit next() {
    // The callbacks fill cur_ and messages_ while hkParseNext runs, so both are emptied first.
    // Error and messages are copied before hkParserStmtEnd closes the statement.
    cur_ = Unit();
    messages_.clear();
    cur_.type = hkParseNext(session, parser);
    cur_.error = parser->error;
    cur_.messages = messages_;
    hkParserStmtEnd(parser);
    return cur_;
  }

  std::vector<Unit> all(const std::string& text) {
    add(text);
    std::vector<Unit> out;
    // The bound ends the loop if the parser never reports type 0. A closing unit of type 0 is kept
    // just when it carries messages.
    for (int i = 0; i < 100000; ++i) {
      Unit u = next();
      if (u.type == 0) {
        if (!u.messages.empty()) out.push_back(u);
        break;
      }
      out.push_back(u);
    }
    return out;
  }

  HkParser* parser = nullptr;
  HkParseSession* session = nullptr;

 private:
  static void action(void* ctx, const ParseToken* t, const SemRecord* r) {
    auto* h = static_cast<Harness*>(ctx);
    Event e;
    e.action = r->action;
    for (int i = 0; i < r->count; ++i) e.args.push_back(r->args[i]);
    e.code = t->code;
    e.text = std::string(t->text, t->length);
    // The event is stored before the label test below, so stmts() already includes it and its size
    // is 1 exactly at the first STMT.
    h->cur_.events.push_back(e);
    if (r->action == SEM_STMT && h->cur_.stmts().size() == 1) {
      ParseLabel lab{};
      hkParseCall193(h->session, &lab);
      h->cur_.label.assign(lab.text, static_cast<size_t>(lab.length));
    }
    if (r->action == SEM_DSOPT) h->readOptions();
    if (r->action == SEM_STEND && r->count == 0 && r->args[0] == 63) {
      char* text = nullptr;
      int64_t len = 0;
      h->cur_.submitRc = hkParseCall324(&text, &len);
      if (text != nullptr) h->cur_.submitText.assign(text, static_cast<size_t>(len));
    }
  }

  // As the data set option action does: tokens up to the closing ")" or ";".
  void readOptions() {
    // Depth starts at 1 for a "(" already read. For keep = ( a b ) ) the inner pair goes to 2 and
    // back to 1 and is stored; the last ")" brings 0 and ends the loop, leaving six tokens in raw.
    int depth = 1;
    for (int i = 0; i < 10000; ++i) {
      const ParseToken* t = hkParseCallback(session, 0, parser, 0);
      std::string text(t->text, t->length);
      if (t->code == TOK_ENDJB) break;
      if (text == "(") ++depth;
      if (text == ")" && --depth == 0) break;
      cur_.raw.push_back(text);
      cur_.rawBlanks.push_back(t->blanks);
    }
  }

  Unit cur_;
  std::vector<int> messages_;
};

}  // namespace parsetest
