// The SHOW statement: a keyword table of sections; every operand is also
// looked up as a symbol and shown with its heading.
#include <cstring>
#include <iterator>

#include "core/print/heading.h"
#include "core/print/out_section.h"
#include "core/show/show.h"
#include "core/show/show_states.h"
#include "core/step/errors.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "core/storage/storage.h"
#include "host/hkcall.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/dsstate.h"
#include "protocol/rc.h"
#include "protocol/servicevector.h"
#include "protocol/value.h"
#include "support/zmemory.h"
#include "support/text/zstring.h"

namespace {

using Section = void (*)(CoreState* cs);

struct ShowEntry {
  char keyword[9];  // blank-padded to 8, then a NUL
  Section run;
};

// Compares the first 8 characters including the padding blanks, so a longer name that merely
// starts with immed does not match.
bool isImmed(const ModuleRec* m) { return std::memcmp(m->name, "immed   ", 8) == 0; }

void spaceReport(CoreState* cs) {
  hkMsgPrint(178, 28);
  // Sizes differ between systems, so under GENERIC the heading is printed without the figures.
  // Without an allocFail record the size is given as 0.
  if (!qorshowgenericon()) {
    const int64_t size = cs->allocFail != nullptr ? cs->allocFail->workSize : 0;
    hkMsgPrint(178, 30, 1, size, size);
    hkMsgPrint(178, 61, 0);
  }
  hkPrintLineEnd(0);
}

void memoryLine() {
  if (qorshowgenericon()) return;
  hkMsgPrint(178, 78, hkDiagCall8(19));
  hkPrintLineEnd(0);
}

void spaceAndMemory(CoreState* cs) {
  spaceReport(cs);
  memoryLine();
}

// The paused modules, innermost first, each with its traceback.
void pausedLines(CoreState* cs) {
  for (ModuleRec* p = cs->runModule; p != nullptr; p = p->next) {
    // Each record on the runModule chain stands for a call: the module that waits is its caller,
    // halted at callStmt. The name line is left out for the immediate level, while qortraceback
    // does its own check for that level.
    ModuleRec* m = p->caller;
    if (m != nullptr && !isImmed(m)) hkMsgPrint(178, 102, static_cast<const char*>(m->name));
    if (m != nullptr) qortraceback(m, p->callStmt, 0);
  }
  hkPrintLineEnd(0);
}

void modules(CoreState*) { qorshowmodules(); }

// SHOW PAUSE reports an empty chain with a message, whereas qorshowmodules leaves the paused part
// out without one.
void pause(CoreState* cs) {
  if (cs->runModule == nullptr) {
    hkMessage(178, 39);
    return;
  }
  pausedLines(cs);
}

void options(CoreState*) { qorshowoptions(); }
void storage(CoreState*) { qorshowstorage(0); }
void moduleLibrary(CoreState*) { qorshowstorage(1); }
void names(CoreState*) { qorshownames(0); }
void allNames(CoreState*) { qorshownames(1); }
void modNames(CoreState*) { qorshownamesall(); }
void dataSets(CoreState* cs) { qorshowdatasets(static_cast<const DsModuleState*>(cs->dsState)); }
void files(CoreState* cs) { qorshowfiles(static_cast<const ShowFileState*>(cs->fileState)); }
void windows(CoreState* cs) { qorshowwindows(static_cast<const ShowWinState*>(cs->winState)); }

// The report is made by the data set module through its service vector, so the call is made only
// when that module is present; otherwise msgNo carries the failure back to the statement.
void contents(CoreState* cs) {
  if (cs->dsModule == nullptr) {
    hkMessage(177, 2);
    cs->msgNo = RC_HOSTERR;
    return;
  }
  hkCall<QorDsShowFn>(HK_VEC_DATASET, svcslot(DSV_SHOW));
}

// Joins the space, memory, module, option, file and data set reports. Names, storage and windows
// are not part of it and need their own keyword.
void all(CoreState* cs) {
  spaceReport(cs);
  memoryLine();
  qorshowmodules();
  hkPrintLineEnd(0);
  qorshowoptions();
  files(cs);
  hkPrintLineEnd(0);
  dataSets(cs);
}

// qorshow searches this table in order and compares all 8 bytes, so a keyword must be upper case
// and blank-padded to match. Keywords may share a handler, as STORAGE and USERLIB do.
constexpr ShowEntry kShow[] = {
    {"SPACE   ", &spaceReport}, {"MODULES ", &modules},  {"OPTIONS ", &options},  {"STORAGE ", &storage},
    {"ALL     ", &all},         {"NAMES   ", &names},    {"PAUSE   ", &pause},    {"ALLNAMES", &allNames},
    {"CONTENTS", &contents},    {"DATASETS", &dataSets}, {"FILES   ", &files},    {"WINDOWS ", &windows},
    {"USERLIB ", &storage},     {"MODNAMES", &modNames}, {"MEMORY  ", &spaceAndMemory},
    {"QORMLIB ", &moduleLibrary},
};
static_assert(std::size(kShow) == 16);

// A length-prefixed name, or a text of known length, NUL-terminated.
struct Text {
  // Holds 519 characters and the NUL. The constructor cuts longer input to 519 and treats a
  // negative length as empty, so callers may pass lengths taken straight from a record.
  char text[520];
  explicit Text(const char* s, int32_t n) {
    if (n < 0) n = 0;
    if (n > 519) n = 519;
    if (n > 0) std::memcpy(text, s, static_cast<size_t>(n));
    text[n] = '\0';
  }
  static Text of(const char* lpname) {
    return lpname != nullptr ? Text(lpname + 1, static_cast<uint8_t>(lpname[0])) : Text("", 0);
  }
};

// With tracing on, a field's type and number are printed even when its kind is not 30; the value
// part and the line end below are for kind 30 alone.
void windowField(const ShowWinField* f, bool debug) {
  if (debug) {
    if (f->type > 1) hkLogPutf("%15t %s", static_cast<const char*>(Text::of(f->name).text));
    hkLogf("%30t type=%d num=%d ", static_cast<int32_t>(f->type), static_cast<int32_t>(f->kind));
  }
  if (f->kind != 30) return;
  hkLogPutf("%15t");
  const ValueDesc* v = f->value;
  if (v != nullptr) {
    const int32_t n = v->name != nullptr ? static_cast<uint8_t>(v->name[0]) : 0;
    // A named value is shown by its name. One without a name, or whose name starts with *, is
    // shown by its content: quoted text, or the first number of its data.
    if (n > 0 && v->name[1] != '*') {
      hkPrintPut(0, v->name + 1, n, -1);
    } else if (v->type == VT_CHARACTER && v->data != nullptr) {
      Text t(static_cast<const char*>(v->data), static_cast<int32_t>(v->elemLen));
      hkLogPutf("\"%s\"", static_cast<const char*>(t.text));
    } else if (v->type == VT_NUMERIC && v->data != nullptr) {
      hkPrintNum(0, *static_cast<const double*>(v->data), 12, 99);
    }
  }
  hkPrintLineEnd(0);
}

}  // namespace

void qorshowdatasets(const DsModuleState* st) {
  if (st == nullptr || st->first == nullptr) {
    hkMessage(177, 28);
    return;
  }
  hkMsgPrint(177, 29);
  for (const OpenDataSet* d = st->first; d != nullptr; d = d->next) {
    const char* mode = d->openMode == 'I' ? "Input " : d->openMode == 'O' ? "Output" : "Update";
    // The member name is a field with a separate length, so the length is limited to 0 through 32
    // before it serves as copy count and print width.
    const int32_t n = d->memberLen < 0 ? 0 : d->memberLen > 32 ? 32 : d->memberLen;
    Text lib(d->lib, 8);
    Text member(d->member, n);
    hkLogPutf("%8s %*s %43t%s", static_cast<const char*>(lib.text), n, static_cast<const char*>(member.text),
              mode);
    // The current input and output are found by comparing record addresses. One data set can be
    // both, and that case is tested first because either single test would also accept it.
    const bool in = d == st->curIn;
    const bool out = d == st->curOut;
    if (in && out) {
      hkLogPutf("%55tCurrent Input/Output");
    } else if (in) {
      hkMsgPut(177, 31);
    } else if (out) {
      hkMsgPut(177, 30);
    }
    hkPrintLineEnd(0);
  }
  hkPrintLineEnd(0);
}

void qorshowfiles(const ShowFileState* st) {
  if (st == nullptr || st->first == nullptr) {
    hkMessage(178, 40);
    return;
  }
  hkMsgPrint(178, 41);
  for (const ShowFileRec* f = st->first; f != nullptr; f = f->next) {
    const int32_t n = f->nameLen < 0 ? 0 : f->nameLen > 512 ? 512 : f->nameLen;
    hkPrintPut(0, f->name, n, 0);
    // A name of more than 25 characters gets a line to itself, and the attributes follow on the
    // next line.
    if (n > 25) hkPrintLineEnd(0);
    const bool input = f->direction == 'I';
    // A file is compared only with the current pointer of its own direction, so an input file is
    // not marked current for being curOut.
    const bool current = f == (input ? st->curIn : st->curOut);
    hkMsgPut(178, input ? 42 : 43, current ? "Current" : " ");
    hkMsgPut(178, 44, f->flag == 1 ? "  " : "no");
    const char* eol = !input                 ? "        "
                      : f->eolMode == 'S' ? "STOPOVER"
                      : f->eolMode == 'F' ? "FLOWOVER"
                                          : "MISSOVER";
    hkMsgPut(178, 45, f->lrecl, eol, f->recfmU == 1 ? "recfm=u" : " ");
    hkPrintLineEnd(0);
  }
  hkPrintLineEnd(0);
}

void qorshowwindows(const ShowWinState* st) {
  if (st == nullptr || st->first == nullptr) {
    hkMessage(177, 87);
    return;
  }
  const bool debug = qorstate()->traceOn != 0;
  hkMsgPrint(177, 88);
  for (const ShowWindow* w = st->first; w != nullptr; w = w->next) {
    Text name = Text::of(w->name);
    hkPrintf(" %s", static_cast<const char*>(name.text));
    for (const ShowWinGroup* g = w->groups; g != nullptr; g = g->next) {
      Text group = Text::of(g->name);
      hkPrintf("      group: %s", static_cast<const char*>(group.text));
      for (const ShowWinField* f = g->fields; f != nullptr; f = f->next) windowField(f, debug);
      hkPrintLineEnd(0);
    }
  }
  hkPrintLineEnd(0);
}

bool qorshowgenericon() {
  int32_t status = 0;
  const int32_t value = hkOptGetFlag("GENERIC", &status);
  // An option the host could not read counts as off, so system-specific values are then shown.
  return status == 0 && value != 0;
}

void qorshowmodules() {
  CoreState* cs = qorstate();
  // A list of fewer than two module records is reported as having no modules.
  if (cs->modules == nullptr || cs->modules->next == nullptr) {
    hkMessage(178, 101);
    return;
  }
  hkMsgPrint(178, 27);
  int32_t onLine = 0;
  // Two passes over the same list: this one prints modules that have statements, two to a line,
  // and the next one those without statements, marked as undefined. The immediate level is left
  // out of both.
  for (ModuleRec* m = cs->modules; m != nullptr; m = m->next) {
    if (cs->breakPending != 0) return;
    if (m->stmts == nullptr || isImmed(m)) continue;
    hkPrintPut(0, m->name, 32, -2);
    if (++onLine == 2) {
      hkPrintLineEnd(0);
      onLine = 0;
    }
  }
  for (ModuleRec* m = cs->modules; m != nullptr; m = m->next) {
    if (cs->breakPending != 0) return;
    if (m->stmts != nullptr || isImmed(m)) continue;
    // The line is ended before each undefined module, not after it. With three defined modules the
    // third is still waiting on a half-filled line, and this keeps the undefined name from joining
    // it.
    hkPrintLineEnd(0);
    hkPrintPut(0, m->name, ztrimlen(m->name, 32), -2);
    hkLogPutf(" (undefined)");
  }
  hkPrintLineEnd(0);
  hkPrintLineEnd(0);
  if (cs->runModule != nullptr) pausedLines(cs);
}

// Each operand is tried both as a section keyword and as a symbol name. If a symbol is called
// NAMES, SHOW NAMES prints the section and then that symbol's heading. The loop has no early
// return, so the output section opened here is closed at the end and the last name copy is
// released.
void qorshow(StmtRec* s) {
  CoreState* cs = qorstate();
  QorOutSection section;
  qoroutsectionbegin(cs, &section, "SHOW", 4, 177, 159);
  char* copy = nullptr;
  int32_t copyLen = 0;
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    const int32_t n = it->name != nullptr ? static_cast<uint8_t>(it->name[0]) : 0;
    char field[8];
    zfieldcopy(n > 0 ? it->name + 1 : nullptr, n, field, 8);
    zupcase(field, 8);
    bool matched = false;
    for (const ShowEntry& e : kShow) {
      if (std::memcmp(field, e.keyword, 8) == 0) {
        e.run(cs);
        matched = true;
        break;
      }
    }
    // The operand is also a symbol's name, looked up under its full name.
    if (copy != nullptr) qormemfree(copy, copyLen);
    // One byte for the length prefix plus the text. The same number must go back to qormemfree, so
    // it is kept beside the pointer until the next operand or the end of the loop.
    copyLen = n + 1;
    copy = static_cast<char*>(qormemget(copyLen));
    if (n > 0) std::memcpy(copy, it->name, static_cast<size_t>(n) + 1);
    SymRequest req{copy, nullptr};
    // For an empty name nothing was copied into the buffer, so the lookup is skipped.
    ValueDesc* v = n > 0 ? qorsymfind(&req) : nullptr;
    if (v != nullptr) qorvalheading(v, 2);
    // An operand that is neither keyword nor symbol gets a message and sets the status, but the
    // operands after it are still shown.
    if (!matched && v == nullptr) {
      hkMessage(178, 47, static_cast<const char*>(field));
      cs->msgNo = -3;
    }
  }
  if (copy != nullptr) qormemfree(copy, copyLen);
  qoroutsectionend(cs, &section, true);
}
