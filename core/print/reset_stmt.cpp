// The RESET statement: run-time settings of the step, each an option word
// with or without the prefix NO, some followed by a value.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/step/memory.h"
#include "core/print/print_block.h"
#include "core/step/state.h"
#include "core/storage/storage.h"
#include "host/hkformat.h"
#include "host/hkkernel.h"
#include "host/hkoutput.h"
#include "host/hksupervisor.h"
#include "support/zconvert.h"
#include "support/zmemory.h"
#include "support/text/zstring.h"

namespace {

// What follows an option word.
enum ResetValue : uint8_t {
  RV_NONE,      // nothing
  RV_REQUIRED,  // an evaluated value, also after NO
  RV_OPTIONAL,  // an evaluated value, taken with the plain word
  RV_CATALOG,   // a catalog name or a character value, optional
};

// Built afresh for each option word by qorreset and handed to that option's effect. The effect
// returns 0 when done, or a nonzero code that qorreset reports.
struct ResetCtx {
  CoreState* cs;
  int32_t V;           // 1 for the plain word, 0 with NO
  SlistRec* value;     // the value item taken, or null
  const char* keyword; // the table's 8-character keyword
};

using ResetFn = int32_t(ResetCtx& c);

struct ResetEntry {
  char keyword[9];     // blank-padded, then a NUL
  ResetValue value;
  bool exactName;      // the name as written must be the keyword: no NO form
  ResetFn* effect;
};

// The field is a template argument, so each instance has the plain ResetFn signature and can stand
// in the table. It takes byte fields only; setWord does the same for 32-bit ones.
template <uint8_t CoreState::*Field>
int32_t setFlag(ResetCtx& c) {
  c.cs->*Field = static_cast<uint8_t>(c.V);
  return 0;
}

int32_t setPrintAll(ResetCtx& c) {
  c.cs->optPrintAll = static_cast<uint8_t>(c.V);
  // The plain word switches ordinary printing on as well, but the NO form leaves that option as it
  // is.
  if (c.V == 1) c.cs->optPrint = 1;
  return 0;
}

// Both BREAK and NOBREAK only give the message; no setting changes and the statement goes on.
int32_t noteBreak(ResetCtx&) {
  hkMessage(178, 80);
  return 0;
}

int32_t setDebug(ResetCtx& c) {
  c.cs->traceOn = static_cast<uint8_t>(c.V);
  return hkOptSet("DEBUG", c.V != 0 ? "1" : "0");
}

// The field has 16 bits, so setFlag cannot serve it.
int32_t setSpill(ResetCtx& c) {
  c.cs->spillFlag = static_cast<int16_t>(c.V);
  return 0;
}

// STORAGE and USERLIB: without a value (or with NO) the storage catalog is
// closed; a catalog name or a character value selects and opens another.
int32_t setCatalog(ResetCtx& c) {
  if (c.V == 0 || c.value == nullptr) {
    if (c.cs->storCat.handle != nullptr) qorstorclose(&c.cs->storCat);
    return 0;
  }
  // An evaluated item must be a single character element; a keyword item goes to qorstorset
  // unchecked, since its name is what counts.
  if (c.value->num == SL_EVALUATED && qorresetvalue(c.value, 1) < 0) return -1;
  return qorstorset(c.value);
}

// A value outside an option's range says which values it takes; the option
// is left as it was and the statement ends.
int32_t outOfRange(ResetCtx& c, int32_t n, int32_t lo, int32_t hi) {
  hkMessage(179, 119, c.keyword, lo, hi, n);
  c.cs->msgNo = 1000;
  // The 0 keeps qorreset from adding its own message to this one; the message number set above is
  // what ends the statement.
  return 0;
}

int32_t setFieldWidth(ResetCtx& c) {
  int32_t n = qorresetvalue(c.value, 0);
  if (n < 0) return -1;
  // A width of 0 gets this far and is refused here with the range 1 to 32, while a negative one
  // has already failed in qorresetvalue.
  if (n < 1 || n > 32) return outOfRange(c, n, 1, 32);
  c.cs->fieldWidth = static_cast<int16_t>(n);
  return 0;
}

int32_t setCenter(ResetCtx& c) {
  c.cs->printLine->center = static_cast<uint8_t>(c.V);
  return hkOptSet("CENTER", c.V != 0 ? "1" : "0");
}

int32_t noteCase(ResetCtx& c) {
  // NOCASE passes silently. CASE gets a message, but -3 does not end the statement, so the options
  // after it still take effect.
  if (c.V == 0) return 0;
  hkMessage(178, 36);
  c.cs->msgNo = -3;
  return 0;
}

int32_t setDefaultLib(ResetCtx& c) {
  SlistRec* item = c.value;
  ValueDesc* v = item->value;
  const char* text;
  int32_t len;
  // A name that holds no value stands for itself, so DEFLIB MYLIB works without quotes; a matrix
  // that has a value gives its contents instead. A null v takes the other branch, where
  // qorresetvalue refuses it before it is used.
  if (v != nullptr && v->data == nullptr && v->handle == nullptr) {
    const char* name = item->name != nullptr ? item->name : v->name;
    len = name != nullptr ? static_cast<uint8_t>(name[0]) : 0;
    text = len > 0 ? name + 1 : "";
  } else {
    if (qorresetvalue(item, 1) < 0) return -1;
    text = static_cast<const char*>(v->data);
    len = static_cast<int32_t>(std::min<uint32_t>(v->elemLen, INT32_MAX));
  }
  zblankmove(text, len, c.cs->defaultLib, 8);
  hkUpcase(c.cs->defaultLib, 8);
  return 0;
}

// Values from 0 up to the line size, and at most 255: the spacing is a byte.
int32_t setSpaces(ResetCtx& c) {
  int32_t n = qorresetvalue(c.value, 0);
  if (n < 0) return -1;
  // The line size is read at this moment: 80 allows up to 80, 300 allows up to 255. LINESIZE
  // earlier in the same statement therefore already counts.
  const int32_t most = std::min(c.cs->printLine->lineSize, 255);
  if (n > most) return outOfRange(c, n, 0, most);
  c.cs->printSpacing = static_cast<uint8_t>(n);
  return 0;
}

int32_t setLog(ResetCtx& c) {
  HkOutAttr log = hkOutFlag(HK_OA_LOG, c.V);
  if (c.cs->outManager != nullptr) hkOutCall(c.cs->outManager, HK_OUT_PAGE, &log, 1);
  c.cs->optLog = static_cast<uint8_t>(c.V);
  return 0;
}

// The host judges the range. The step's own copy changes only after the host has accepted the
// number, so the two agree when a size is refused.
int32_t setHostSize(ResetCtx& c, const char* option, int32_t HkPrintSettings::*field) {
  int32_t n = qorresetvalue(c.value, 0);
  if (n < 0) return -1;
  // Room enough for the ten digits of the largest int32_t and the NUL.
  char text[16];
  hkSnprintf(text, sizeof text, "%d", n);
  int32_t rc = hkOptSet(option, text);
  if (rc != 0) return rc;
  c.cs->printLine->*field = n;
  return 0;
}

int32_t setLineSize(ResetCtx& c) { return setHostSize(c, "LINESIZE", &HkPrintSettings::lineSize); }
int32_t setPageSize(ResetCtx& c) { return setHostSize(c, "PAGESIZE", &HkPrintSettings::pageSize); }

// To be called only after qorresetvalue has accepted the item as a single number, as nothing is
// checked here.
double firstElement(const SlistRec* item) { return *static_cast<const double*>(item->value->data); }

int32_t setFuzz(ResetCtx& c) {
  c.cs->optFuzz = static_cast<uint8_t>(c.V);
  // FUZZ without a value turns the option on and keeps the earlier amount. With one, qorresetvalue
  // serves only as the check: it returns an int32_t, so the amount is read again as a double.
  if (c.V == 1 && c.value != nullptr) {
    if (qorresetvalue(c.value, 0) < 0) return -1;
    c.cs->printFuzz = firstElement(c.value);
  }
  return 0;
}

int32_t setAutoname(ResetCtx& c) {
  c.cs->optAutoname = static_cast<uint8_t>(c.V);
  // This overwrites the spacing, so order matters: SPACES 2 AUTONAME ends with 4, AUTONAME SPACES
  // 2 ends with 2.
  c.cs->printSpacing = c.V == 1 ? 4 : 1;
  return 0;
}

int32_t setSingular(ResetCtx& c) {
  if (c.V == 1 && c.value != nullptr) {
    if (qorresetvalue(c.value, 0) < 0) return -1;
    c.cs->tolerance = firstElement(c.value);
  } else {
    // SINGULAR without a value puts the tolerance back to 0.
    c.cs->tolerance = 0;
  }
  return 0;
}

int32_t setMathErr(ResetCtx& c) {
  // The field has the opposite sense of the word: MATHERR stores 0 and NOMATHERR stores 1.
  c.cs->mathStop = static_cast<uint8_t>(1 - c.V);
  return 0;
}

int32_t setPrintAdv(ResetCtx& c) {
  int32_t n = qorresetvalue(c.value, 0);
  if (n < 0) return -1;
  // PRINT reads this as the lines to skip before its first table and, less one, as the blank lines
  // written for a new page.
  c.cs->printLines = static_cast<uint64_t>(n);
  return 0;
}

// MTHREAD and NOMTHREAD alike.
int32_t setThreads(ResetCtx& c) {
  // The bits are only ever switched on here, and without an object area nothing is recorded.
  if (c.cs->objects != nullptr) c.cs->objects->threadFlags |= 6;
  return 0;
}

// The 32-bit counterpart of setFlag.
template <uint32_t CoreState::*Field>
int32_t setWord(ResetCtx& c) {
  c.cs->*Field = c.V == 1 ? 1u : 0u;
  return 0;
}

// The order matters for NO words, which are compared on six characters: NOPRINTALL arrives as
// PRINTA, which fits both PRINTALL and PRINTADV, and the earlier entry wins. A keyword that itself
// began with NO could not be found, since qorreset strips those two letters first.
constexpr ResetEntry kOptions[] = {
    {"DETAILS ", RV_NONE, false, &setFlag<&CoreState::optDetails>},
    {"FLOW    ", RV_NONE, false, &setFlag<&CoreState::optFlow>},
    {"PRINT   ", RV_NONE, false, &setFlag<&CoreState::optPrint>},
    {"ALL     ", RV_NONE, false, &setPrintAll},
    {"BREAK   ", RV_NONE, false, &noteBreak},
    {"PRINTALL", RV_NONE, false, &setPrintAll},
    {"DEBUG   ", RV_NONE, false, &setDebug},
    {"SPILL   ", RV_NONE, false, &setSpill},
    {"SEM     ", RV_NONE, false, &setFlag<&CoreState::semTrace>},
    {"NAME    ", RV_NONE, false, &setFlag<&CoreState::optName>},
    {"STORAGE ", RV_CATALOG, false, &setCatalog},
    {"FW      ", RV_REQUIRED, true, &setFieldWidth},
    {"CENTER  ", RV_NONE, false, &setCenter},
    {"CASE    ", RV_NONE, false, &noteCase},
    {"DEFLIB  ", RV_REQUIRED, true, &setDefaultLib},
    {"SPACES  ", RV_REQUIRED, false, &setSpaces},
    {"LOG     ", RV_NONE, false, &setLog},
    {"LINESIZE", RV_REQUIRED, true, &setLineSize},
    {"PAGESIZE", RV_REQUIRED, true, &setPageSize},
    {"FUZZ    ", RV_OPTIONAL, false, &setFuzz},
    {"AUTONAME", RV_NONE, false, &setAutoname},
    {"CLIP    ", RV_NONE, false, &setFlag<&CoreState::optClip>},
    {"SINGULAR", RV_OPTIONAL, true, &setSingular},
    {"STEP    ", RV_NONE, false, &setFlag<&CoreState::optStep>},
    {"V6PRINT ", RV_NONE, false, &setFlag<&CoreState::optV6Print>},
    {"MATHERR ", RV_NONE, false, &setMathErr},
    {"MEMDEBUG", RV_NONE, false, &setFlag<&CoreState::optMemDebug>},
    {"USERLIB ", RV_CATALOG, false, &setCatalog},
    {"PRINTADV", RV_REQUIRED, true, &setPrintAdv},
    {"ZEROMISS", RV_NONE, false, &setFlag<&CoreState::zeroMiss>},
    {"MTHREAD ", RV_NONE, false, &setThreads},
    {"USEPQD  ", RV_NONE, false, &setWord<&CoreState::objWord>},
    {"EIGEN93 ", RV_NONE, false, &setWord<&CoreState::noExtEigen>},
    {"LSTLIM  ", RV_NONE, false, &setFlag<&CoreState::optLstLim>},
    {"LALIB   ", RV_NONE, false, &setWord<&CoreState::lalibOn>},
    {"LALIBS  ", RV_NONE, false, &setWord<&CoreState::lalibOn>},
    {"GPU     ", RV_NONE, false, &setWord<&CoreState::gpuFlag>},
    {"WIDE    ", RV_NONE, false, &setFlag<&CoreState::optWide>},
};
// Must be changed together with the table, so that an entry is not added or dropped unnoticed.
static_assert(std::size(kOptions) == 38);

// The field must be in upper case and blank-padded like the keywords. The length is 8 for a plain
// word and 6 after NO; the first match is taken.
const ResetEntry* findOption(const char* field, int32_t length) {
  for (const ResetEntry& e : kOptions) {
    if (std::memcmp(e.keyword, field, static_cast<size_t>(length)) == 0) return &e;
  }
  return nullptr;
}

// The name as written is the keyword itself; lengths are compared first,
// so a longer name is never compared past the keyword.
bool exactName(const ResetEntry& e, const char* name, int32_t length) {
  if (length != ztrimlen(e.keyword, 8)) return false;
  // Eight bytes are enough because the length has just been found equal to that of a keyword.
  char upper[8];
  std::memcpy(upper, name, static_cast<size_t>(length));
  zupcase(upper, length);
  return std::memcmp(upper, e.keyword, static_cast<size_t>(length)) == 0;
}

bool evaluated(const SlistRec* item) { return item != nullptr && item->num == SL_EVALUATED; }

}  // namespace

// Checks that an item is a single element of the wanted kind. Returns the number itself, 0 for an
// accepted character value, or -1; negative numbers are refused, so -1 can only mean failure.
// Characters are not returned: the caller reads them from the value.
int32_t qorresetvalue(SlistRec* item, int32_t wantChar) {
  CoreState* cs = qorstate();
  ValueDesc* v = item != nullptr ? item->value : nullptr;
  if (v == nullptr) {
    hkDiagf("operand not resolved");
    return -1;
  }
  auto fail = [cs]() {
    cs->msgNo = 1000;
    return -1;
  };
  if (v->data == nullptr && v->handle == nullptr) {
    const int32_t len = v->name != nullptr ? static_cast<uint8_t>(v->name[0]) : 0;
    hkMessage(178, 97, len, len > 0 ? v->name + 1 : "");
    return fail();
  }
  if (v->rows != 1 || v->cols != 1) {
    hkMessage(178, 15);
    return fail();
  }
  if (wantChar != 0) {
    if (v->type == VT_CHARACTER) return 0;
    hkMessage(178, 14);
    return fail();
  }
  if (v->type == VT_NUMERIC) {
    const double x = *static_cast<const double*>(v->data);
    int32_t n = 0;
    // Missing values and the range are tested before the conversion, so zdtoi32 sees only numbers
    // from 0 to 2147483647.
    if (zismissing(x) || x < 0 || x > 2147483647.0 || !zdtoi32(x, &n)) {
      hkMessage(178, 4);
      return fail();
    }
    return n;
  }
  if (v->type == VT_CHARACTER) {
    hkMessage(178, 13);
    return fail();
  }
  hkMessage(178, 928);
  return fail();
}

// Handles the items from left to right, each option taking effect at once, so those before a
// failing one stay set. The variable next is moved past a value when an option takes it; otherwise
// that item is read as the next option word.
void qorreset(StmtRec* stmt) {
  CoreState* cs = qorstate();
  SlistRec* it = stmt->items;
  while (it != nullptr) {
    SlistRec* next = it->next;
    const int32_t nameLen = it->name != nullptr ? static_cast<uint8_t>(it->name[0]) : 0;
    const char* name = nameLen > 0 ? it->name + 1 : "";
    char field[8];
    zfieldcopy(name, nameLen, field, 8);
    zupcase(field, 8);
    int32_t L = 8;
    int32_t V = 1;
    // EXTENT changes nothing here; it is passed over together with its value, if it has one.
    if (std::memcmp(field, "EXTENT", 6) == 0) {
      it = evaluated(next) ? next->next : next;
      continue;
    }
    // NOPRINT becomes PRINT padded with blanks. Only eight characters were copied, so after the
    // shift just six can be relied on, hence the shorter comparison.
    if (std::memcmp(field, "NO", 2) == 0) {
      L = 6;
      V = 0;
      std::memmove(field, field + 2, 6);
      std::memcpy(field + 6, "  ", 2);
    }
    const ResetEntry* e = findOption(field, L);
    if (e == nullptr) {
      char shown[8];
      // Copied again from the name, because field has lost its NO by now and the message is to
      // show the word as written.
      zfieldcopy(name, nameLen, shown, 8);
      hkMessage(178, 49, ztrimlen(shown, 8), shown);
      cs->msgNo = -3;
      it = next;
      continue;
    }
    // This catches what the short comparison lets through: NOFW finds the entry FW, but its length
    // of 4 is not 2, so it is refused.
    if (e->exactName && !exactName(*e, name, nameLen)) {
      hkMessage(178, 49, nameLen, name);
      cs->msgNo = -3;
      it = next;
      continue;
    }
    ResetCtx c{cs, V, nullptr, e->keyword};
    switch (e->value) {
      case RV_NONE: break;
      case RV_CATALOG:
        // Nothing after it closes the catalog; after the plain word, another
        // option word is a missing value, not a request to close.
        if (next == nullptr) {
          c.V = 0;
        } else if (V == 1 && next->num == SL_KEYWORD) {
          c.value = next;
          setCatalog(c);
          // A keyword item of type 1 takes the item after it along, so both are passed over.
          next = next->type == 1 && next->next != nullptr ? next->next->next : next->next;
          it = next;
          continue;
        } else if (V == 1 && next->num == SL_EVALUATED) {
          c.value = next;
          next = next->next;
        } else if (V == 1) {
          hkMessage(178, 81, e->keyword);
          cs->msgNo = -3;
          it = next;
          continue;
        }
        break;
      case RV_REQUIRED:
        // The value is needed after NO as well: NOSPACES 3 sets the same spacing as SPACES 3,
        // since that effect does not look at V.
        if (!evaluated(next)) {
          hkMessage(178, 81, e->keyword);
          cs->msgNo = -3;
          it = next;
          continue;
        }
        c.value = next;
        next = next->next;
        break;
      case RV_OPTIONAL:
        // After NO the value is not taken and stays in the list as the next item.
        if (V == 1 && evaluated(next)) {
          c.value = next;
          next = next->next;
        }
        break;
    }
    int32_t result = e->effect(c);
    if (result != 0) {
      hkMessage(178, 50, e->keyword, result);
      cs->msgNo = 1000;
    }
    // Tested apart from the result, because a range error returns 0 and still has to end the
    // statement. The number -3 lets the loop go on.
    if (cs->msgNo == 1000) return;
    it = next;
  }
}
