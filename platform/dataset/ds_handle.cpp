// The services on open handles: attributes and variables, definitions and
// transfers, read descriptors, the cursor, rewrites and deletes.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "host/hkdataset.h"
#include "host/hkformat.h"
#include "platform/dataset/ds_engine.h"
#include "platform/dataset/ds_services.h"
#include "platform/format/value_format.h"
#include "platform/supervisor/hooks.h"

namespace {

// Ties one variable to one field of the caller. Indexes count from 0, while the variable numbers
// callers pass count from 1.
struct DsBinding {
  int var;          // index of the handle's variable
  int srcVar;       // index of the source's variable (hkDsCall68), else -1
  int64_t offset;
  // When set, the field lives here and offset is ignored; when null, the field is at offset in the
  // buffer given with each call.
  void* address;
  // The size of the caller's field, which may differ from the variable's own length.
  int32_t length;
  int32_t mode;     // read descriptors: 8 raw, 4 formatted
};

// Serves two purposes, fixed when it is made: a defining transfer adds variables to a new member
// until svcCreateEnd, then carries rows; any other one only binds fields to variables that exist
// already.
struct DsTransfer {
  DsHandle* h;
  bool defining;
  bool ended = false;
  // Set by svcCall68. svcClose deletes the transfers that name the closing handle as source, so
  // this does not outlive it.
  DsHandle* source = nullptr;
  std::vector<DsBinding> b;
  bool whole = false;  // a whole copy: the source reads everything until the transfer closes
};

// One step of a read descriptor's copy plan: a run of fields that take
// the variables' bytes as they stand (binding -1), or one binding that
// loadField converts.
struct DsCopyStep {
  int64_t from;    // a run: its offset in the observation
  int64_t to;      // a run: its offset in the caller's buffer
  int64_t length;  // a run: its bytes
  int binding;
};

// Bindings are only ever appended, which is why comparing their number with plannedBindings is
// enough to notice a change.
struct DsDescr {
  DsHandle* h;
  std::vector<DsBinding> b;
  // The bindings as copy steps, in binding order; made again on the first
  // read after a binding was added or the handle's version changed.
  std::vector<DsCopyStep> plan;
  // Compared as an address and not followed. Null forces a new plan on the next read.
  const DsVersion* plannedFor = nullptr;
  size_t plannedBindings = 0;
};

// Callers hold transfers as bare pointers; this set tells whether such a pointer is still one that
// was handed out. As a local static it is built on first use.
DsLiveSet& liveTransfers() {
  static DsLiveSet s;
  return s;
}

DsLiveSet& liveDescrs() {
  static DsLiveSet s;
  return s;
}

// Liveness is checked on the address before the cast, so a closed handle gives null and the
// service answers with badHandle.
DsHandle* handleOf(const HkDsHandle* h) {
  if (!dsHandleLive(h)) return nullptr;
  return static_cast<DsHandle*>(const_cast<HkDsHandle*>(h));
}

int32_t badHandle() { return dsFail(HKRC_DS_BAD_CALL, "the handle is not open"); }

DsTransfer* transferOf(void* t) {
  // The set must be asked first: x->h may be read only once the address is known to belong to a
  // transfer that still exists.
  if (!liveTransfers().has(t)) return nullptr;
  auto* x = static_cast<DsTransfer*>(t);
  return dsHandleLive(x->h) ? x : nullptr;
}

DsDescr* descrOf(void* d) {
  if (!liveDescrs().has(d)) return nullptr;
  auto* x = static_cast<DsDescr*>(d);
  return dsHandleLive(x->h) ? x : nullptr;
}

std::string varDisplay(const DsHandle* h, int i) { return h->member->display() + ": variable " + h->shownName[static_cast<size_t>(i)]; }

bool varIndex(const DsHandle* h, int32_t number, int* index) {
  // Numbers run from 1 to the variable count, so with 3 variables 1 to 3 become 0 to 2. On failure
  // *index is not written.
  if (number < 1 || number > static_cast<int32_t>(h->layout().vars.size())) return false;
  *index = number - 1;
  return true;
}

std::string trimmed(const char* p, int64_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
  return std::string(p, static_cast<size_t>(n > 0 ? n : 0));
}

// A number read from a caller's field of `length` bytes.
double fieldNumber(const char* src, int32_t length) {
  // A field longer than 8 bytes supplies its first 8; a shorter one holds the leading bytes of the
  // double.
  if (length >= 8) {
    double d;
    std::memcpy(&d, src, 8);
    return d;
  }
  return dsWiden(src, length);
}

// Stores a value from a caller's field into a variable of a record: a
// number narrowed to the variable's length, a text cut or blank-padded.
void storeField(const HkDsVarInfo& var, char* record, const char* src, int32_t length) {
  char* dst = record + var.offset;
  if (var.type == HK_DS_NUMERIC) {
    dsNarrow(fieldNumber(src, length), dst, var.length);
    return;
  }
  // A 10-byte field into a 4-byte variable copies 4 bytes; a 3-byte field into an 8-byte one
  // copies 3 and adds 5 blanks.
  int32_t n = std::min(length, var.length);
  if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n));
  if (n < var.length) std::memset(dst + n, ' ', static_cast<size_t>(var.length - n));
}

// A variable's value of a record into a caller's field of `width` bytes.
void loadField(const HkDsVarInfo& var, const char* record, char* dst, int32_t width, int32_t mode) {
  const char* src = record + var.offset;
  // Mode 4 makes text: numbers pass through the variable's format, character values are cut or
  // padded. Whatever is not mode 4 is delivered raw below.
  if (mode == 4) {
    if (var.type == HK_DS_NUMERIC) {
      double x = dsWiden(src, var.length);
      uint32_t code = var.formatCode;
      // The stored decimals count only if the variable has a format name or width. Without either,
      // a 0 there would mean "not set" and not "no decimals".
      int32_t dec = var.formatNameLength > 0 || var.formatWidth > 0 ? var.formatDecimals : HK_FMT_ANY_DECIMALS;
      hkFormatNumImpl(x, width, dec, code != 0 ? &code : nullptr, dst);
    } else {
      int32_t n = std::min(width, var.length);
      std::memcpy(dst, src, static_cast<size_t>(n));
      if (n < width) std::memset(dst + n, ' ', static_cast<size_t>(width - n));
    }
    return;
  }
  if (var.type == HK_DS_NUMERIC) {
    double x = dsWiden(src, var.length);
    // A raw number arrives as a full double when the field has room for one, even if the variable
    // is stored shorter; a field under 8 bytes gets the leading bytes only.
    if (width >= 8) std::memcpy(dst, &x, 8);
    else dsNarrow(x, dst, width);
    return;
  }
  int32_t n = std::min(width, var.length);
  if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n));
  if (n < width) std::memset(dst + n, ' ', static_cast<size_t>(width - n));
}

// --- the handle's routines ---------------------------------------------------

int32_t interrupted(DsHandle* h) {
  // The record buffer may hold a skipped observation by now, so it must not pass for the current
  // one.
  h->hasCurrent = false;
  return HK_ERR_INTERRUPTED;
}

// The work of an observation skipped, for the polls.
int64_t skipWork(const DsHandle* h) { return 1 + h->v->layout.recordLength / 64; }

// Delivers the next observation in one of three ways: all live slots for a whole copy, the order
// of a chosen index, or slot order within the handle's options. Each delivery sets pos, hasCurrent
// and the cursor's numbers together; later services rely on them agreeing.
int32_t readNext(DsObsCursor* c) {
  DsHandle* h = handleOf(c->handle);
  if (h == nullptr) return badHandle();
  if (!h->defined) return dsFail(HKRC_DS_MODE, h->member->display() + ": its variables are not defined yet");
  uint64_t last = h->v->counts.slots;
  // A long skip (deleted observations, a WHERE clause that takes few) stops
  // on BREAK or an end signal before the next observation; the caller polls
  // between the observations it gets.
  if (h->wholeRead) {
    // A whole copy looks at the live mark alone: no first or last observation and no WHERE clause.
    // pos holds the last number handled, so the scan starts one after it, and observation i is
    // slot i - 1.
    for (uint64_t i = h->pos + 1; i <= last; ++i) {
      char mark = 0;
      // Reads straight into the current record, overwriting the previous observation even if this
      // slot is skipped or fails. That is why each exit without a delivery clears hasCurrent.
      int32_t rc = h->v->readSlot(i - 1, &mark, h->curRecord());
      if (rc != 0) {
        h->hasCurrent = false;
        return rc;
      }
      if (mark != DS_SLOT_LIVE) {
        // The work grows with the record: one of 640 bytes counts 1 + 640 / 64 = 11 for each slot
        // skipped.
        if (hkAttnStop(skipWork(h))) {
          // Remembers the skipped slot, so that a read after the interruption goes on behind it.
          h->pos = i;
          return interrupted(h);
        }
        continue;
      }
      h->pos = i;
      h->hasCurrent = true;
      c->delivered = c->current = static_cast<int64_t>(i);
      if ((c->flags & HK_CURSOR_COUNT) != 0) ++c->count;
      return 0;
    }
    h->pos = last;
    h->hasCurrent = false;
    return HKRC_DS_EOF;
  }
  // obs is the number of the last observation, not how many to read: firstObs 5 with obs 10 covers
  // observations 5 to 10. A negative value sets no limit.
  if (h->options.obs >= 0 && static_cast<uint64_t>(h->options.obs) < last) last = static_cast<uint64_t>(h->options.obs);
  if (!h->keyIndex.empty()) {
    // Keyed retrieval: the index's order as it stood when the scan began.
    for (uint64_t k = dsIndexNext(h); k != 0; k = dsIndexNext(h)) {
      char mark = 0;
      int32_t rc = h->v->readSlot(k - 1, &mark, h->curRecord());
      if (rc != 0) {
        h->hasCurrent = false;
        return rc;
      }
      // The mark is tested first, so a WHERE clause is not evaluated on a deleted observation. The
      // clause judges the record just read, so readSlot has to come before it.
      if (mark != DS_SLOT_LIVE || !dsWhereAccepts(h, false)) {
        if (hkAttnStop(skipWork(h))) return interrupted(h);
        continue;
      }
      h->pos = k;
      h->hasCurrent = true;
      c->delivered = static_cast<int64_t>(k);
      c->current = static_cast<int64_t>(k);
      if ((c->flags & HK_CURSOR_COUNT) != 0) ++c->count;
      return 0;
    }
    h->hasCurrent = false;
    return HKRC_DS_EOF;
  }
  // Starts behind the last position but not before firstObs. With firstObs 5, a fresh handle (pos
  // 0) starts at 5, and after 5 is delivered pos + 1 gives 6.
  uint64_t i = std::max<uint64_t>(h->pos + 1, static_cast<uint64_t>(std::max<int64_t>(h->options.firstObs, 1)));
  for (; i <= last; ++i) {
    char mark = 0;
    int32_t rc = h->v->readSlot(i - 1, &mark, h->curRecord());
    if (rc != 0) {
      h->hasCurrent = false;
      return rc;
    }
    if (mark != DS_SLOT_LIVE || !dsWhereAccepts(h, false)) {
      if (hkAttnStop(skipWork(h))) {
        h->pos = i;
        return interrupted(h);
      }
      continue;
    }
    h->pos = i;
    h->hasCurrent = true;
    c->delivered = static_cast<int64_t>(i);
    c->current = static_cast<int64_t>(i);
    if ((c->flags & HK_CURSOR_COUNT) != 0) ++c->count;
    return 0;
  }
  h->pos = last;
  h->hasCurrent = false;
  return HKRC_DS_EOF;
}

// Writes the handle's output record, which svcObsFetch fills beforehand, as a new slot at the end.
int32_t appendObs(DsObsCursor* c) {
  DsHandle* h = handleOf(c->handle);
  if (h == nullptr) return badHandle();
  if (h->mode == 'I' || !h->defined) return dsFail(HKRC_DS_MODE, h->member->display() + " is not open for writing");
  dsIndexLoad(h->v.get());
  int32_t rc = h->v->appendSlot(h->outRecord());
  if (rc != 0) return rc;
  // The slot count after the append is the new observation's number. The indexes are told only
  // once the write has succeeded, and before resetOut wipes the record they take their keys from.
  dsIndexAppended(h, h->v->counts.slots, h->outRecord());
  h->resetOut();
  c->delivered = static_cast<int64_t>(h->v->counts.slots);
  return 0;
}

// Positional: the reading routine comes first, the appending one second. svcReadMany calls the
// first through the handle's table.
constexpr HkDsMethods kMethods = {&readNext, &appendObs};

// --- open and close ----------------------------------------------------------

int32_t svcSpec(int32_t mode, const char* text, HkDsName* name, int32_t) {
  if (name == nullptr || mode < 1 || mode > 3) return dsFail(HKRC_DS_BAD_CALL, "an option text without its name record");
  // The search for the end stops one past the size of the options field, so an overlong text is
  // noticed without being scanned whole. A null text counts as empty.
  size_t n = text != nullptr ? strnlen(text, sizeof name->options + 1) : 0;
  if (n > 1023) return dsFail(HKRC_DS_BAD_OPTION, "the option text is longer than 1023 characters");
  DsOptions o;
  // The parsed result is dropped; the call only shows that the text is acceptable, so a bad text
  // leaves the name record unchanged.
  int32_t rc = dsParseOptions(text, static_cast<int64_t>(n), mode, &o);
  if (rc != 0) return rc;
  std::memcpy(name->options, text, n);
  // The text was copied without a terminating zero, so this length is what marks its end.
  name->optionLength = static_cast<int32_t>(n);
  name->optionMode = mode;
  return 0;
}

int32_t svcOpen(HkDsHandle** out, HkDsName* name) {
  if (out == nullptr || name == nullptr) return dsFail(HKRC_DS_BAD_CALL, "an open without its name record");
  *out = nullptr;
  try {
    DsHandle* h = nullptr;
    int32_t rc = dsOpenHandle(name, &h);
    *out = h;
    return rc;
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
}

// Tears down in order: transfers, read descriptors, WHERE state, then the handle itself. Objects
// that point at the handle have to go while it still exists.
int32_t svcClose(HkDsHandle* hh, int32_t discard) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return badHandle();
  // Transfers and descriptors of the handle go with it.
  for (auto it = liveTransfers().begin(); it != liveTransfers().end();) {
    auto* t = static_cast<DsTransfer*>(const_cast<void*>(*it));
    // A transfer also goes when the handle is only its source; otherwise a later fetch would
    // follow a pointer to a closed handle.
    if (t->h == h || t->source == h) {
      // erase returns the next position, which keeps the loop valid while entries are removed.
      it = liveTransfers().erase(it);
      delete t;
    } else {
      ++it;
    }
  }
  for (auto it = liveDescrs().begin(); it != liveDescrs().end();) {
    auto* d = static_cast<DsDescr*>(const_cast<void*>(*it));
    if (d->h == h) {
      it = liveDescrs().erase(it);
      delete d;
    } else {
      ++it;
    }
  }
  dsWhereHandleClosed(h);
  try {
    return dsCloseHandle(h, discard);
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
}

int32_t svcRelease(HkDsHandle* hh) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return badHandle();
  // A handle open for input, or one whose variables are not defined yet, has nothing to flush and
  // reports success.
  return h->mode != 'I' && h->defined ? h->v->flush() : 0;
}

int32_t svcModeSet(HkDsHandle* hh, uint32_t flags) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return badHandle();
  try {
    int32_t rc = dsSetMode(h, flags);
    // Options refer to variables, so they are applied again only when the variables exist.
    if (rc == 0 && h->defined) dsApplyOptions(h);
    return rc;
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
}

int32_t svcRewind(HkDsHandle* hh) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return badHandle();
  // Position, current observation and index scan are reset together; otherwise a keyed scan would
  // go on from its old place. This routine also serves the drop slot.
  h->pos = 0;
  h->hasCurrent = false;
  dsIndexRestart(h);
  return 0;
}

// --- attributes and variables ------------------------------------------------

int32_t svcAttr(HkDsHandle* hh, int32_t code, void* cell) {
  // How much is written to the cell depends on the code: 8 bytes for numbers and types, a pointer
  // for the record, a whole HkDsLabel for the labels. The caller must provide that room.
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return badHandle();
  if (cell == nullptr) return dsFail(HKRC_DS_BAD_CALL, "an attribute without its cell");
  const DsLayout& l = h->layout();
  const DsCounts& c = h->v->counts;
  auto num = [cell](int64_t v) {
    std::memcpy(cell, &v, 8);
    return 0;
  };
  bool seq = h->sequential;
  switch (code) {
    case HK_DSA_VARS:
    case HK_DSA_VARCOUNT: return num(static_cast<int64_t>(l.vars.size()));
    // A handle read only in sequence answers -1 here and for the live count.
    case HK_DSA_SLOTS: return num(seq ? -1 : static_cast<int64_t>(c.slots));
    case HK_DSA_LIVE: return num(seq ? -1 : static_cast<int64_t>(c.live));
    case HK_DSA_DELETED: return num(seq ? 0 : static_cast<int64_t>(c.deleted));
    case HK_DSA_TYPE: std::memcpy(cell, l.type, 8); return 0;
    case HK_DSA_LABEL:
    case HK_DSA_LABEL48: std::memcpy(cell, &l.label, sizeof l.label); return 0;
    case HK_DSA_NUMBERS: return num(seq ? 0 : 1);
    case HK_DSA_RECORD: {
      // Hands out the address of the current record, not a copy, so what the caller sees there
      // changes with the next read.
      void* p = h->curRecord();
      std::memcpy(cell, &p, sizeof p);
      return 0;
    }
    case HK_DSA_RECLEN: return num(l.recordLength);
    case HK_DSA_DIRECT: return num(seq ? 0 : 1);
    // Succeeds without writing the cell, so the value the caller put there beforehand stands.
    case HK_DSA_PRESET33: return 0;
    case HK_DSA_LARGE:
    case HK_DSA_VARYING: return num(0);
    case HK_DSA_NO_DIRECT: return num(seq ? 1 : 0);
    case HK_DSA_HAD_INDEXES: return num(h->v->hadIndexes ? 1 : 0);
    case HK_DSA_MEMTYPE: std::memcpy(cell, "DATA    ", 8); return 0;
    case HK_DSA_LONGEST: {
      // Only variables that are not hidden count, and by their shown names; with all of them
      // hidden the answer is 0.
      int64_t longest = 0;
      for (size_t i = 0; i < l.vars.size(); ++i) {
        if (h->hidden[i] == 0) longest = std::max<int64_t>(longest, static_cast<int64_t>(h->shownName[i].size()));
      }
      return num(longest);
    }
    case HK_DSA_ENCODING: return num(l.encoding);
    default: return dsFail(HKRC_DS_BAD_ATTR, h->member->display() + ": attribute " + std::to_string(code));
  }
}

int32_t svcVarCount(HkDsHandle* hh, int32_t* count) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return badHandle();
  if (count == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a variable count without its cell");
  *count = static_cast<int32_t>(h->layout().vars.size());
  return 0;
}

int32_t svcVarInfo(HkDsHandle* hh, int32_t number, HkDsVarInfo* info) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return badHandle();
  int i = 0;
  if (info == nullptr || !varIndex(h, number, &i))
    return dsFail(HKRC_DS_BAD_CALL, h->member->display() + ": variable number " + std::to_string(number));
  *info = h->layout().vars[static_cast<size_t>(i)];
  // The stored name gives way to the shown one, so a renamed variable is described as the caller
  // knows it. The field is blanked first because the name may be shorter; it must not exceed 32
  // bytes.
  const std::string& shown = h->shownName[static_cast<size_t>(i)];
  std::memset(info->name, ' ', 32);
  std::memcpy(info->name, shown.data(), shown.size());
  info->nameLength = static_cast<int16_t>(shown.size());
  info->indexMark = dsIndexMark(h, i);
  // The format's width if there is one, else 12 for a number and the length for a text. The cap of
  // 32767 keeps the result within 16 bits.
  info->formattedWidth = static_cast<int16_t>(info->formatWidth > 0 ? info->formatWidth
                                             : info->type == HK_DS_NUMERIC ? 12 : std::min(info->length, 32767));
  // Comes last on purpose: the description is already filled in when the caller learns that the
  // variable is hidden.
  if (h->hidden[static_cast<size_t>(i)] != 0) return HKRC_VAR_HIDDEN;
  return 0;
}

// Ignores letter case and skips hidden variables. Gives an index from 0, or -1 if no shown name
// matches; callers add 1 to make it a number.
int findShown(const DsHandle* h, const std::string& name) {
  for (size_t i = 0; i < h->shownName.size(); ++i) {
    if (h->hidden[i] == 0 && strcasecmp(h->shownName[i].c_str(), name.c_str()) == 0) return static_cast<int>(i);
  }
  return -1;
}

int32_t svcVarFind(HkDsHandle* hh, const char* name, int32_t length, int32_t* number, int32_t) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return badHandle();
  if (number != nullptr) *number = 0;
  if (name == nullptr || length < 0 || number == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a variable name");
  // Looks at no more than 64 bytes of the name and drops trailing blanks and zeros, so
  // blank-padded names match.
  std::string n = trimmed(name, std::min(length, 64));
  int i = findShown(h, n);
  if (i < 0) return dsFail(HKRC_VAR_NOT_FOUND, h->member->display() + ": variable " + n);
  *number = i + 1;
  return 0;
}

int32_t svcVarValue(HkDsHandle* hh, int32_t number, double* value) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return badHandle();
  int i = 0;
  if (value == nullptr || !varIndex(h, number, &i)) return dsFail(HKRC_DS_BAD_CALL, "a variable number");
  const HkDsVarInfo& v = h->layout().vars[static_cast<size_t>(i)];
  if (v.type != HK_DS_NUMERIC) return dsFail(HKRC_DS_BAD_CALL, varDisplay(h, i) + " is not numeric");
  if (!h->hasCurrent) return dsFail(HKRC_DS_NO_CURRENT, h->member->display());
  *value = dsWiden(h->curRecord() + v.offset, v.length);
  return 0;
}

int32_t svcCall20(HkDsHandle* hh, int32_t number, int32_t width, char* text) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return badHandle();
  int i = 0;
  if (text == nullptr || width < 1 || !varIndex(h, number, &i)) return dsFail(HKRC_DS_BAD_CALL, "a variable number");
  if (!h->hasCurrent) return dsFail(HKRC_DS_NO_CURRENT, h->member->display());
  const HkDsVarInfo& v = h->layout().vars[static_cast<size_t>(i)];
  if (v.type == HK_DS_CHARACTER) {
    // Copies the shorter of the two lengths and adds no blanks: width 10 with a 4-byte variable
    // writes 4 bytes and leaves the other 6 as they were.
    std::memcpy(text, h->curRecord() + v.offset, static_cast<size_t>(std::min(width, v.length)));
    return 0;
  }
  loadField(v, h->curRecord(), text, width, 4);
  return 0;
}

int32_t svcCall24(HkDsHandle* hh, int32_t number, const void* value, int32_t length) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return badHandle();
  int i = 0;
  if (value == nullptr || length < 1 || !varIndex(h, number, &i)) return dsFail(HKRC_DS_BAD_CALL, "a variable number");
  if (h->mode != 'U') return dsFail(HKRC_DS_MODE, h->member->display() + " is not open for update");
  if (!h->hasCurrent) return dsFail(HKRC_DS_NO_CURRENT, h->member->display());
  // Changes only the record in memory. It reaches the file when idxRewrite writes the slot; a read
  // before that overwrites the change.
  storeField(h->layout().vars[static_cast<size_t>(i)], h->curRecord(), static_cast<const char*>(value), length);
  return 0;
}

// --- definitions and transfers -----------------------------------------------

int32_t svcCall71(HkDsHandle* hh, int32_t, int32_t, void** out) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return badHandle();
  if (out == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a transfer without its cell");
  *out = nullptr;
  try {
    // Whether the transfer defines variables is decided here once: the handle must be open for
    // output and its version still taking definitions.
    auto* t = new DsTransfer{h, h->mode == 'O' && h->v->defining, false, nullptr, {}};
    liveTransfers().insert(t);
    *out = t;
    return 0;
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
}

int32_t svcCreate(HkDsVarInfo* d) {
  if (d == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a variable description");
  // Zeroing also leaves the variable number at 0, which is no valid number, so varAdd looks the
  // variable up by name unless the caller fills it in.
  std::memset(d, 0, sizeof *d);
  d->type = HK_DS_NUMERIC;
  d->length = 8;
  std::memset(d->name, ' ', 32);
  std::memset(d->formatName, ' ', 32);
  std::memset(d->informatName, ' ', 32);
  return 0;
}

// In a defining transfer this creates a variable and may bind a field to it; otherwise it only
// binds a field to an existing variable.
int32_t varAdd(void* tt, const HkDsVarInfo* d, int64_t offset, void* address, int32_t length) {
  DsTransfer* t = transferOf(tt);
  if (t == nullptr) return dsFail(HKRC_DS_BAD_CALL, "the transfer is not open");
  if (d == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a variable description");
  DsHandle* h = t->h;
  try {
    if (t->defining) {
      if (t->ended || !h->v->defining) return dsFail(HKRC_DS_MODE, h->member->display() + ": the definitions have ended");
      if (d->varying != 0) return dsFail(HKRC_DS_BAD_VARDEF, h->member->display() + ": varying-length variables");
      HkDsVarInfo v = *d;
      // A description without a length takes that of the caller's field: length 0 with a 20-byte
      // field makes a 20-byte variable.
      if (v.length <= 0) v.length = length;
      std::string why;
      int32_t rc = dsLayoutAdd(&h->v->layout, v, &why);
      if (rc != 0) return dsFail(rc, h->member->display() + ": " + why);
      // The field the caller gave binds the new variable, for rows fetched
      // through this transfer once the definitions have ended.
      if (offset >= 0) {
        // dsLayoutAdd puts the new variable last, so its index is the new count minus 1. A
        // negative offset means a definition without a field.
        t->b.push_back(DsBinding{static_cast<int>(h->v->layout.vars.size()) - 1, -1, offset, address,
                                 length > 0 ? length : v.length, 8});
      }
      return 0;
    }
    int i = 0;
    // The number wins; the name is searched only if the number is out of range. The name's length
    // is clamped to 0 to 32 before it is used to read the field.
    if (!varIndex(h, d->number, &i)) {
      i = findShown(h, trimmed(d->name, std::clamp<int>(d->nameLength, 0, 32)));
      if (i < 0) return dsFail(HKRC_VAR_NOT_FOUND, h->member->display() + ": variable " + trimmed(d->name, std::clamp<int>(d->nameLength, 0, 32)));
    }
    const HkDsVarInfo& var = h->layout().vars[static_cast<size_t>(i)];
    // Without a length, a number's field is taken as a full double and a text's field as long as
    // the variable.
    if (length <= 0) length = var.type == HK_DS_NUMERIC ? 8 : var.length;
    if (offset < 0) return dsFail(HKRC_DS_BAD_CALL, "a negative field offset");
    t->b.push_back(DsBinding{i, -1, offset, address, length, 8});
    return 0;
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
}

int32_t svcVarAdd(void* t, const HkDsVarInfo* d, int64_t offset, void* address, int32_t length, int32_t, int32_t) {
  return varAdd(t, d, offset, address, length);
}

int32_t svcCall153(void* t, const HkDsVarInfo* d, int64_t offset, void* address, int32_t length, int32_t, int32_t,
                   int64_t, int32_t, int32_t) {
  // Checked here because varAdd looks at the type only while defining; for a plain binding another
  // type would pass unnoticed. A null description is left for varAdd to report.
  if (d != nullptr && d->type != HK_DS_NUMERIC && d->type != HK_DS_CHARACTER)
    return dsFail(HKRC_DS_BAD_VARDEF, "varying-length variables are not kept by this engine");
  return varAdd(t, d, offset, address, length);
}

int32_t svcCreateEnd(void* tt) {
  DsTransfer* t = transferOf(tt);
  if (t == nullptr) return dsFail(HKRC_DS_BAD_CALL, "the transfer is not open");
  // Calling this again, or for a transfer that defines nothing, changes nothing and succeeds.
  if (!t->defining || t->ended) return 0;
  DsHandle* h = t->h;
  // Written before the flags change, so if the write fails the definitions remain open and the
  // call can be repeated.
  int32_t rc = h->v->writeHead();
  if (rc != 0) return rc;
  t->ended = true;
  h->defined = true;
  // The record length is final only now, so the record buffers are sized here, before options that
  // may refer to the variables are applied.
  h->sizeBuffers();
  return dsApplyOptions(h);
}

// Ends a transfer and writes no observation; appendObs does that.
int32_t svcObsWrite(void* tt) {
  DsTransfer* t = transferOf(tt);
  if (t == nullptr) return dsFail(HKRC_DS_BAD_CALL, "the transfer is not open");
  // Definitions given up before svcCreateEnd are wiped, so another transfer can start from an
  // empty layout, which a whole copy through svcCall68 requires.
  if (t->defining && !t->ended && t->h->v->defining) t->h->v->layout.vars.clear(), t->h->v->layout.recordLength = 0;
  // Gives the source back its normal view, with its options and WHERE clauses, once the whole copy
  // is over.
  if (t->whole && t->source != nullptr && dsHandleLive(t->source)) t->source->wholeRead = false;
  liveTransfers().erase(t);
  delete t;
  return 0;
}

// Fills the output record, from the caller's fields or, with a null buffer, from the source's
// current observation. Nothing is written to the member until appendObs runs.
int32_t svcObsFetch(void* tt, const void* buffer) {
  DsTransfer* t = transferOf(tt);
  if (t == nullptr) return dsFail(HKRC_DS_BAD_CALL, "the transfer is not open");
  DsHandle* h = t->h;
  if ((t->defining && !t->ended) || !h->defined)
    return dsFail(HKRC_DS_MODE, h->member->display() + ": the definitions have not ended");
  const DsLayout& l = h->layout();
  char* out = h->outRecord();
  if (buffer == nullptr) {
    DsHandle* s = t->source;
    if (s == nullptr || !dsHandleLive(s)) return dsFail(HKRC_DS_BAD_CALL, "a fetch without a buffer or a source");
    if (!s->hasCurrent) return dsFail(HKRC_DS_NO_CURRENT, s->member->display());
    for (const DsBinding& b : t->b) {
      const HkDsVarInfo& sv = s->layout().vars[static_cast<size_t>(b.srcVar)];
      const HkDsVarInfo& tv = l.vars[static_cast<size_t>(b.var)];
      // svcCall68 has made sure that both sides have the same type, so the source's type is enough
      // to choose. The lengths may differ, hence the widening and narrowing.
      if (sv.type == HK_DS_NUMERIC) {
        dsNarrow(dsWiden(s->curRecord() + sv.offset, sv.length), out + tv.offset, tv.length);
      } else {
        storeField(tv, out, s->curRecord() + sv.offset, sv.length);
      }
    }
    return 0;
  }
  const char* base = static_cast<const char*>(buffer);
  // Variables without a binding keep what the output record already holds.
  for (const DsBinding& b : t->b) {
    const char* src = b.address != nullptr ? static_cast<const char*>(b.address) : base + b.offset;
    storeField(l.vars[static_cast<size_t>(b.var)], out, src, b.length);
  }
  return 0;
}

int32_t svcCall68(void* tt, HkDsHandle* source, int32_t, int32_t, int32_t) {
  DsTransfer* t = transferOf(tt);
  DsHandle* s = handleOf(source);
  if (t == nullptr || s == nullptr) return dsFail(HKRC_DS_BAD_CALL, "the transfer or the source is not open");
  DsHandle* h = t->h;
  try {
    // Replaces earlier bindings instead of adding to them: those made by varAdd carry srcVar -1,
    // which the fetch from a source could not use as an index.
    t->b.clear();
    t->source = s;
    if (t->defining) {
      // A whole copy (PURGE): the new member takes every stored variable of
      // the source and its view (options, standing WHERE clause); the source
      // reads all its live observations in stored order while the transfer
      // lives, so that nothing its view hides is lost.
      if (t->ended || !h->v->defining || !h->v->layout.vars.empty())
        return dsFail(HKRC_DS_MODE, h->member->display() + ": the variables are already defined");
      // A member whose slot marks disagree with its counts is not copied.
      int32_t checked = s->v->checkSlots();
      if (checked != 0) return checked;
      // Copied as it stands and not through dsLayoutAdd, so offsets and record length are those of
      // the source.
      h->v->layout.vars = s->layout().vars;
      h->v->layout.recordLength = s->layout().recordLength;
      h->options = s->options;
      h->standing = s->standing;
      for (size_t i = 0; i < h->v->layout.vars.size(); ++i)
        t->b.push_back(DsBinding{static_cast<int>(i), static_cast<int>(i), 0, nullptr, 0, 8});
      t->whole = true;
      // Set only after the steps that can fail, so a refused or failed copy does not leave the
      // source reading past its own view.
      s->wholeRead = true;
      return 0;
    }
    for (size_t i = 0; i < h->layout().vars.size(); ++i) {
      // Matches by the names both handles show. A target variable the source lacks is left unbound
      // and is no error.
      int j = findShown(s, h->shownName[i]);
      if (j < 0) continue;
      if (s->layout().vars[static_cast<size_t>(j)].type != h->layout().vars[i].type)
        return dsFail(HKRC_DS_BAD_VARDEF, varDisplay(h, static_cast<int>(i)) + " has another type in the source");
      t->b.push_back(DsBinding{static_cast<int>(i), j, 0, nullptr, 0, 8});
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
}

// --- read descriptors --------------------------------------------------------

int32_t svcVarDescr(HkDsHandle* hh, int32_t, void** out) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return badHandle();
  if (out == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a descriptor without its cell");
  *out = nullptr;
  try {
    // The null version makes the first read build the plan.
    auto* d = new DsDescr{h, {}, {}, nullptr, 0};
    liveDescrs().insert(d);
    *out = d;
    return 0;
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
}

int32_t svcVarRead(void* dd, int32_t number, int64_t offset, void* address, int32_t width, int32_t mode, int32_t,
                   int32_t) {
  DsDescr* d = descrOf(dd);
  if (d == nullptr) return dsFail(HKRC_DS_BAD_CALL, "the read descriptor is not open");
  int i = 0;
  if (!varIndex(d->h, number, &i) || width < 1 || (mode != 8 && mode != 4) || offset < 0)
    return dsFail(HKRC_DS_BAD_CALL, d->h->member->display() + ": a read of variable " + std::to_string(number));
  // No binding is made for a hidden variable; the caller learns it from the status alone.
  if (d->h->hidden[static_cast<size_t>(i)] != 0) return HKRC_VAR_HIDDEN;
  try {
    // Bindings go on the end, and the changed count makes the next read plan again, so variables
    // may be added between reads.
    d->b.push_back(DsBinding{i, -1, offset, address, width, mode});
  } catch (const std::bad_alloc&) {
    return HKRC_NOMEM;
  }
  return 0;
}

// Only confirms that the descriptor is open. The plan is made by the first read, not here.
int32_t svcVarDone(void* dd) { return descrOf(dd) != nullptr ? 0 : dsFail(HKRC_DS_BAD_CALL, "the read descriptor is not open"); }

// A raw read whose field receives the variable's bytes unchanged: a
// full-length number into a field of 8 bytes or more (its first 8 bytes
// are written), or text into a field no longer than the variable.
bool rawField(const DsBinding& b, const HkDsVarInfo& var, int64_t* bytes) {
  // A field with its own address cannot join a run, because runs are placed relative to the
  // caller's buffer.
  if (b.address != nullptr || b.mode != 8) return false;
  if (var.type == HK_DS_NUMERIC) {
    if (var.length != 8 || b.length < 8) return false;
    *bytes = 8;
    return true;
  }
  // A field longer than the variable needs blanks at its end, which a plain copy would not supply.
  if (b.length > var.length) return false;
  *bytes = b.length;
  return true;
}

// Turns the bindings into as few copies as it can. A number at record offset 0 and a 4-byte text
// at 8, bound to buffer offsets 0 and 8, become one copy of 12 bytes.
void makePlan(DsDescr* d) {
  const std::vector<HkDsVarInfo>& vars = d->h->layout().vars;
  d->plan.clear();
  for (size_t i = 0; i < d->b.size(); ++i) {
    const DsBinding& b = d->b[i];
    const HkDsVarInfo& var = vars[static_cast<size_t>(b.var)];
    int64_t bytes = 0;
    if (!rawField(b, var, &bytes)) {
      // Takes its place between the runs, so fields are still filled in binding order; where two
      // fields overlap, the later binding wins.
      d->plan.push_back(DsCopyStep{0, 0, 0, static_cast<int>(i)});
      continue;
    }
    if (!d->plan.empty()) {
      DsCopyStep& run = d->plan.back();
      // A run grows only if the new field follows directly both in the record and in the buffer; a
      // gap on either side starts a new run.
      if (run.binding < 0 && run.from + run.length == var.offset && run.to + run.length == b.offset) {
        run.length += bytes;
        continue;
      }
    }
    d->plan.push_back(DsCopyStep{var.offset, b.offset, bytes, -1});
  }
  // Recorded last, when the plan is complete.
  d->plannedFor = d->h->v.get();
  d->plannedBindings = d->b.size();
}

// The fields of one observation's record into the caller's buffer.
int32_t applyPlan(const DsDescr* d, const char* record, char* out) {
  for (const DsCopyStep& step : d->plan) {
    if (step.binding < 0) {
      // A null buffer is an error only when a step needs it; a plan made of fields with their own
      // addresses works without one.
      if (out == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a read without a buffer");
      std::memcpy(out + step.to, record + step.from, static_cast<size_t>(step.length));
      continue;
    }
    const DsBinding& b = d->b[static_cast<size_t>(step.binding)];
    char* dst = b.address != nullptr ? static_cast<char*>(b.address) : out != nullptr ? out + b.offset : nullptr;
    if (dst == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a read without a buffer");
    loadField(d->h->layout().vars[static_cast<size_t>(b.var)], record, dst, b.length, b.mode);
  }
  return 0;
}

int32_t svcObsReadAt(void* dd, void* buffer) {
  DsDescr* d = descrOf(dd);
  if (d == nullptr) return dsFail(HKRC_DS_BAD_CALL, "the read descriptor is not open");
  DsHandle* h = d->h;
  if (!h->hasCurrent) return dsFail(HKRC_DS_NO_CURRENT, h->member->display());
  // Reads nothing from the file: it spreads the current record into the caller's fields. The plan
  // holds record offsets, so it is made again for another version of the member as well as for new
  // bindings.
  if (d->plannedFor != h->v.get() || d->plannedBindings != d->b.size()) {
    try {
      makePlan(d);
    } catch (const std::bad_alloc&) {
      // The plan may be half built, so the mark is cleared to keep a later read from using it.
      d->plannedFor = nullptr;
      return HKRC_NOMEM;
    }
  }
  return applyPlan(d, h->curRecord(), static_cast<char*>(buffer));
}

// --- many observations at once -------------------------------------------------

// Up to max observations onward through the cursor, into records `stride`
// bytes apart: what that many read-next calls, each followed by
// svcObsReadAt, would do, with the same cursor, position and current
// observation after them. A handle read in order without keys, WHERE
// clauses or a whole copy is read run by run straight from its slots.
int32_t svcReadMany(DsObsCursor* c, void* dd, void* records, int64_t stride, int64_t max, int64_t* got,
                    int32_t* readStatus) {
  if (c == nullptr || got == nullptr || readStatus == nullptr || max < 0)
    return dsFail(HKRC_DS_BAD_CALL, "a read of many observations");
  *got = 0;
  *readStatus = 0;
  DsDescr* d = descrOf(dd);
  if (d == nullptr) return dsFail(HKRC_DS_BAD_CALL, "the read descriptor is not open");
  if (c->handle == nullptr) {
    *readStatus = HKRC_DS_EOF;
    return 0;
  }
  auto* out = static_cast<char*>(records);
  DsHandle* h = handleOf(c->handle);
  bool plain = h != nullptr && h == d->h && h->defined && !h->wholeRead && h->keyIndex.empty() &&
               h->standing == nullptr && h->statement == nullptr && out != nullptr;
  if (plain && (d->plannedFor != h->v.get() || d->plannedBindings != d->b.size())) {
    try {
      makePlan(d);
    } catch (const std::bad_alloc&) {
      d->plannedFor = nullptr;
      // A lack of memory here is not yet a failure: the read falls back to one observation at a
      // time.
      plain = false;
    }
  }
  if (!plain) {
    // The slow way goes through the handle's own read routine, so keys, WHERE clauses and whole
    // copies are honoured. An observation counts in *got only after its fields are delivered.
    for (; *got < max; ++*got) {
      int32_t rc = c->handle->methods->read(c);
      if (rc != 0) {
        *readStatus = rc;
        return 0;
      }
      rc = svcObsReadAt(dd, out != nullptr ? out + *got * stride : nullptr);
      if (rc < 0) return rc;
    }
    return 0;
  }
  DsVersion* v = h->v.get();
  const int64_t slotSize = v->slotSize();
  const auto recordLength = static_cast<size_t>(v->layout.recordLength);
  uint64_t last = v->counts.slots;
  if (h->options.obs >= 0 && static_cast<uint64_t>(h->options.obs) < last) last = static_cast<uint64_t>(h->options.obs);
  uint64_t i = std::max<uint64_t>(h->pos + 1, static_cast<uint64_t>(std::max<int64_t>(h->options.firstObs, 1)));
  // The current record is the last slot looked at, as one read at a time
  // leaves it: copied at the end of each run, while the run is valid.
  while (*got < max) {
    if (i > last) {
      h->pos = last;
      h->hasCurrent = false;
      *readStatus = HKRC_DS_EOF;
      return 0;
    }
    const char* run = nullptr;
    uint64_t n = 0;
    // Gives a pointer to slots that lie one behind another, starting at slot i - 1, and how many
    // there are.
    int32_t rc = v->slotRun(i - 1, &run, &n);
    if (rc != 0) {
      h->hasCurrent = false;
      *readStatus = rc;
      return 0;
    }
    // Cuts the run at the last observation allowed: with i at 9, last at 10 and a run of 100, only
    // 2 slots remain.
    n = std::min(n, last - (i - 1));
    const char* seen = nullptr;
    for (uint64_t k = 0; k < n && *got < max; ++k, ++i) {
      const char* slot = run + static_cast<int64_t>(k) * slotSize;
      // A mark that is neither live nor deleted stops the read. The observations before it stand,
      // and *got counts them.
      if (slot[0] != DS_SLOT_LIVE && slot[0] != DS_SLOT_DELETED) {
        if (seen != nullptr) std::memcpy(h->curRecord(), seen, recordLength);
        h->hasCurrent = false;
        *readStatus = dsFail(HKRC_DS_DAMAGED, v->display + ": observation " + std::to_string(i) + " has a bad mark");
        return 0;
      }
      // Points behind the mark byte, at the record itself. Deleted slots are noted too, since
      // reading one at a time would also have left them in the current record.
      seen = slot + 1;
      if (slot[0] != DS_SLOT_LIVE) continue;
      rc = applyPlan(d, seen, out + *got * stride);
      if (rc < 0) return rc;
      // The position moves only after the fields are out, so a failure in applyPlan leaves it at
      // the observation before.
      h->pos = i;
      c->delivered = static_cast<int64_t>(i);
      c->current = static_cast<int64_t>(i);
      if ((c->flags & HK_CURSOR_COUNT) != 0) ++c->count;
      ++*got;
    }
    if (seen != nullptr) std::memcpy(h->curRecord(), seen, recordLength);
  }
  h->hasCurrent = true;
  return 0;
}

int32_t svcRecFree(void* dd) {
  // Asks the set directly and not descrOf, as the handle behind the descriptor does not matter for
  // freeing it.
  if (!liveDescrs().has(dd)) return dsFail(HKRC_DS_BAD_CALL, "the read descriptor is not open");
  liveDescrs().erase(dd);
  delete static_cast<DsDescr*>(dd);
  return 0;
}

// --- the cursor --------------------------------------------------------------

int32_t svcCall12(DsObsCursor* c) {
  if (c == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a cursor");
  DsHandle* h = handleOf(c->handle);
  if (h == nullptr) return badHandle();
  // Reads the observation whose number stands in c->current, which a handle limited to reading in
  // order cannot do.
  if (h->sequential) return dsFail(HKRC_DS_MODE, h->member->display() + " is read in order only");
  if (!h->defined) return dsFail(HKRC_DS_MODE, h->member->display() + ": its variables are not defined yet");
  int64_t n = c->current;
  if (n < 1 || static_cast<uint64_t>(n) > h->v->counts.slots)
    return dsFail(HKRC_DS_NO_OBS, h->member->display() + ": observation " + std::to_string(n));
  char mark = 0;
  int32_t rc = h->v->readSlot(static_cast<uint64_t>(n - 1), &mark, h->curRecord());
  if (rc != 0) {
    h->hasCurrent = false;
    return rc;
  }
  if (mark != DS_SLOT_LIVE) {
    // The refused record already lies in the buffer, so the earlier current observation is gone
    // and must not be offered again.
    h->hasCurrent = false;
    return dsFail(HKRC_DS_DELETED, h->member->display() + ": observation " + std::to_string(n));
  }
  if (!dsWhereAccepts(h, true)) {
    h->hasCurrent = false;
    return dsFail(HKRC_DS_EXCLUDED, h->member->display() + ": observation " + std::to_string(n));
  }
  // Moves the handle's place as well, so a read in slot order continues with observation n + 1.
  h->pos = static_cast<uint64_t>(n);
  h->hasCurrent = true;
  c->delivered = n;
  if ((c->flags & HK_CURSOR_COUNT) != 0) ++c->count;
  return 0;
}

int32_t svcTest(DsObsCursor* c) {
  if (c == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a cursor");
  DsHandle* h = handleOf(c->handle);
  if (h == nullptr) return badHandle();
  if (!h->hasCurrent) return HKRC_DS_NO_CURRENT;
  // Notes the number of the current observation in the cursor, from where svcCall12 can later
  // fetch it again.
  c->current = static_cast<int64_t>(h->pos);
  return 0;
}

// Releases no memory: it puts the handle back at the start and clears the cursor's number. The
// cursor's count is kept.
int32_t svcFree(DsObsCursor* c) {
  if (c == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a cursor");
  DsHandle* h = handleOf(c->handle);
  if (h == nullptr) return badHandle();
  h->pos = 0;
  h->hasCurrent = false;
  c->current = 0;
  dsIndexRestart(h);
  return 0;
}

// Hands the code back unchanged.
int32_t svcVarFormat(DsObsCursor*, int32_t code, int32_t) { return code; }

int32_t svcHandleAttach(HkDsHandle* hh, int32_t, const int32_t*, int32_t) {
  return handleOf(hh) != nullptr ? 0 : badHandle();
}

// --- rewrite and delete ------------------------------------------------------

int32_t idxRewrite(DsObsCursor* c) {
  if (c == nullptr) return dsFail(HKRC_DS_BAD_CALL, "a cursor");
  DsHandle* h = handleOf(c->handle);
  if (h == nullptr) return badHandle();
  if (h->mode != 'U') return dsFail(HKRC_DS_MODE, h->member->display() + " is not open for update");
  if (!h->hasCurrent) return dsFail(HKRC_DS_NO_CURRENT, h->member->display());
  dsIndexLoad(h->v.get());
  // The record as it stands, for the indexes to see whether its keys change.
  bool indexed = !h->v->indexes.empty();
  char mark = 0;
  // Goes into a second buffer, because the current record holds the caller's changes and must not
  // be overwritten. Without indexes the extra read is skipped.
  int32_t rc = indexed ? h->v->readSlot(h->pos - 1, &mark, h->priorRecord()) : 0;
  if (rc == 0) rc = h->v->writeSlot(h->pos - 1, DS_SLOT_LIVE, h->curRecord());
  // Told only after the slot is written, with the old and the new record side by side.
  if (rc == 0 && indexed) dsIndexRewritten(h, h->pos, h->priorRecord(), h->curRecord());
  return rc;
}

// Marks the slot and keeps its place, so the numbers of the other observations do not shift.
int32_t idxDelete(HkDsHandle* hh) {
  DsHandle* h = handleOf(hh);
  if (h == nullptr) return badHandle();
  if (h->mode != 'U') return dsFail(HKRC_DS_MODE, h->member->display() + " is not open for update");
  if (!h->hasCurrent) return dsFail(HKRC_DS_NO_CURRENT, h->member->display());
  dsIndexLoad(h->v.get());
  int32_t rc = h->v->writeSlot(h->pos - 1, DS_SLOT_DELETED, h->curRecord());
  if (rc != 0) return rc;
  // Both counts move together, so live plus deleted still equals the slots, which dsDecodeHead
  // demands. With 10 slots, 9 live and 1 deleted become 8 and 2.
  --h->v->counts.live;
  ++h->v->counts.deleted;
  // pos stays on the deleted slot, so a read in slot order goes on behind it, while a second
  // delete or rewrite is refused for want of a current observation.
  h->hasCurrent = false;
  // The buffer still holds the deleted record, from which its index keys can be taken.
  dsIndexDeleted(h, h->pos, h->curRecord());
  return 0;
}

int32_t kernelWiden(const void* field, int32_t length, double* value) {
  // Lengths outside 1 to 8 are refused here because dsWiden itself reports no error: it cuts
  // larger ones to 8 and gives 0.0 for 0.
  if (field == nullptr || value == nullptr || length < 1 || length > 8) return HK_ERR_BAD_ARGUMENT;
  *value = dsWiden(field, length);
  return 0;
}

}  // namespace

// The table is a constant that lasts as long as the program, so the pointer may be kept.
const HkDsMethods* dsHandleMethods() { return &kMethods; }

// Puts the routines above into their slots for callers outside. The template argument names the
// slot's function type, so it must match the routine's signature.
void dsHandleServicesInstall() {
  dsSlot<HkDsSpecFn>(HK_DATASET, HK_SLOT_DS_SPEC, &svcSpec);
  dsSlot<HkDsOpenFn>(HK_DATASET, HK_SLOT_DS_OPEN, &svcOpen);
  dsSlot<HkDsHandleIntFn>(HK_DATASET, HK_SLOT_DS_CLOSE, &svcClose);
  dsSlot<HkDsHandleFn>(HK_DATASET, HK_SLOT_DS_RELEASE, &svcRelease);
  dsSlot<HkDsModeSetFn>(HK_DATASET, HK_SLOT_DS_MODE_SET, &svcModeSet);
  dsSlot<HkDsHandleFn>(HK_DATASET, HK_SLOT_DS_REWIND, &svcRewind);
  // Same routine as the rewind slot: dropping also means going back to the start.
  dsSlot<HkDsHandleFn>(HK_DATASET, HK_SLOT_DS_DROP, &svcRewind);
  dsSlot<HkDsAttrFn>(HK_DATASET, HK_SLOT_DS_ATTR, &svcAttr);
  dsSlot<HkDsVarCountFn>(HK_DATASET, HK_SLOT_DS_VAR_COUNT, &svcVarCount);
  dsSlot<HkVarInfoFn>(HK_DATASET, HK_SLOT_DS_VAR_INFO, &svcVarInfo);
  dsSlot<HkDsVarFindFn>(HK_DATASET, HK_SLOT_DS_VAR_FIND, &svcVarFind);
  dsSlot<HkDsVarValueFn>(HK_DATASET, HK_SLOT_DS_VAR_VALUE, &svcVarValue);
  dsSlot<HkDsCall20Fn>(HK_DATASET, HK_SLOT_DS_CALL20, &svcCall20);
  dsSlot<HkDsCall24Fn>(HK_DATASET, HK_SLOT_DS_CALL24, &svcCall24);
  dsSlot<HkDsCall71Fn>(HK_DATASET, HK_SLOT_DS_CALL71, &svcCall71);
  dsSlot<HkDsCreateFn>(HK_DATASET, HK_SLOT_DS_CREATE, &svcCreate);
  dsSlot<HkDsVarAddFn>(HK_DATASET, HK_SLOT_DS_VAR_ADD, &svcVarAdd);
  dsSlot<HkDsCall153Fn>(HK_DATASET, HK_SLOT_DS_CALL153, &svcCall153);
  dsSlot<HkDsTransferFn>(HK_DATASET, HK_SLOT_DS_CREATE_END, &svcCreateEnd);
  dsSlot<HkDsTransferFn>(HK_DATASET, HK_SLOT_DS_OBS_WRITE, &svcObsWrite);
  dsSlot<HkDsObsFetchFn>(HK_DATASET, HK_SLOT_DS_OBS_FETCH, &svcObsFetch);
  dsSlot<HkDsCall68Fn>(HK_DATASET, HK_SLOT_DS_CALL68, &svcCall68);
  dsSlot<HkDsVarDescrFn>(HK_DATASET, HK_SLOT_DS_VAR_DESCR, &svcVarDescr);
  dsSlot<HkDsVarReadFn>(HK_DATASET, HK_SLOT_DS_VAR_READ, &svcVarRead);
  dsSlot<HkDsDescrFn>(HK_DATASET, HK_SLOT_DS_VAR_DONE, &svcVarDone);
  dsSlot<HkDsObsReadAtFn>(HK_DATASET, HK_SLOT_DS_OBS_READ_AT, &svcObsReadAt);
  dsSlot<HkDsReadManyFn>(HK_DATASET, HK_SLOT_DS_READ_MANY, &svcReadMany);
  dsSlot<HkDsDescrFn>(HK_DATASET, HK_SLOT_DS_REC_FREE, &svcRecFree);
  dsSlot<HkDsCursorCallFn>(HK_DATASET, HK_SLOT_DS_CALL12, &svcCall12);
  dsSlot<HkDsCursorCallFn>(HK_DATASET, HK_SLOT_DS_TEST, &svcTest);
  dsSlot<HkDsCursorCallFn>(HK_DATASET, HK_SLOT_DS_FREE, &svcFree);
  dsSlot<HkVarFormatFn>(HK_DATASET, HK_SLOT_VAR_FORMAT, &svcVarFormat);
  dsSlot<HkHandleAttachFn>(HK_DATASET, HK_SLOT_HANDLE_ATTACH, &svcHandleAttach);
  dsSlot<HkDsCursorCallFn>(HK_DS_INDEX, HK_SLOT_IDX_CALL18, &idxRewrite);
  dsSlot<HkDsHandleFn>(HK_DS_INDEX, HK_SLOT_IDX_CALL14, &idxDelete);
  dsSlot<HkKernelCall318Fn>(HK_KERNEL, HK_SLOT_KERNEL_CALL318, &kernelWiden);
}

// Deletes the transfers and descriptors still registered, without asking whether their handles are
// open; the handles themselves are not closed here. Each set is cleared right after its loop,
// since its entries then point at freed memory.
void dsHandleServicesReset() {
  for (const void* t : liveTransfers()) delete static_cast<const DsTransfer*>(t);
  liveTransfers().clear();
  for (const void* d : liveDescrs()) delete static_cast<const DsDescr*>(d);
  liveDescrs().clear();
}
