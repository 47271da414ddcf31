// libFuzzer target over the tokenizer and the parse engine.
//
// The input is split at the byte 0x1D into files read one after the other,
// and at 0x1E into text pushed in front of the input after the first
// statement. A semantic routine uses the token services as the parser
// module's actions do: names, string texts, numbers, labels, data set
// option tokens and SUBMIT bodies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/hkparse.h"
#include "host/hostblock.h"
#include "parser/grammar_tables.h"
#include "platform/kernel/components.h"
#include "platform/parse/parse_engine.h"

namespace {

struct Context {
  HkParser* parser = nullptr;
  HkParseSession* session = nullptr;
  size_t seen = 0;
};

void action(void* ctx, const ParseToken* t, const SemRecord* r) {
  auto* c = static_cast<Context*>(ctx);
  c->seen += t->length;
  char field[40];
  hkParseNameTok(t, field, 32, HK_NAMETOK_NAME);
  hkParseNameTok(t, field, 8, HK_NAMETOK_AS_WRITTEN);
  std::string buf(t->length + 1u, '\0');
  hkParseCall13(t, buf.data());
  double v;
  hkParseTokTest(t, &v);
  switch (r->action) {
    case SEM_STMT: {
      ParseLabel lab;
      hkParseCall193(c->session, &lab);
      break;
    }
    case SEM_DSOPT: {
      int depth = 1;
      for (int i = 0; i < 100000; ++i) {
        const ParseToken* x = hkParseCallback(c->session, 0, c->parser, 0);
        if (x == nullptr || x->code == TOK_ENDJB) break;
        std::string text(x->text, x->length);
        if (text == "(") ++depth;
        if (text == ")" && --depth == 0) break;
      }
      break;
    }
    case SEM_STEND:
      if (r->count == 0 && r->args[0] == 63) {
        char* text = nullptr;
        int64_t len = 0;
        if (hkParseCall324(&text, &len) == 0 && len > 0) c->seen += static_cast<size_t>(text[0] != 0);
      }
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context c = [] {
    zhostblock = hkHostBlock();
    hkParseEngineInit();
    hkParseMessageHookSet([](int32_t, int32_t, const HkArg*, int32_t) {});
    Context x;
    return x;
  }();
  if (c.parser == nullptr) c.parser = hkParserCreate(qorsemtables(), hkParseHostCallback(), &action, &c);

  std::string in(reinterpret_cast<const char*>(data), size);
  std::string pushed;
  if (size_t cut = in.find('\x1E'); cut != std::string::npos) {
    pushed = in.substr(cut + 1);
    in.resize(cut);
  }
  c.session = hkParseSessionCreate();
  hkParseProcTextSet(c.session, in.substr(0, 64));
  for (int i = 0; i < 20; ++i) {
    const ParseToken* t = hkParseToken(c.session, 0, c.parser, 0);
    if (t == nullptr || t->code == TOK_ENDJB) break;
  }
  size_t start = 0;
  for (;;) {
    size_t cut = in.find('\x1D', start);
    hkParseSourceAddText(c.session, in.substr(start, cut - start), "fuzz");
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  for (int units = 0; units < 100000; ++units) {
    if (hkParseNext(c.session, c.parser) == 0) break;
    hkParserStmtEnd(c.parser);
    if (units == 0 && !pushed.empty()) {
      hkParseSubmit(c.session, pushed.data(), static_cast<int64_t>(pushed.size()));
      hkParseSubmitEnd(c.session, pushed.data(), static_cast<int64_t>(pushed.size()));
    }
  }
  hkParseSessionFree(c.session);
  c.session = nullptr;
  return 0;
}
