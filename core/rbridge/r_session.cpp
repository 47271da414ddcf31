// The R session: its start, its end, the output sink and the "R OUTPUT"
// box, and the submission of lines to R.
#include <cstring>

#include "core/rbridge/rbridge.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "host/hkevents.h"
#include "host/hkinstance.h"
#include "host/hkkernel.h"
#include "host/hkobject.h"
#include "host/hkoutput.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"
#include "protocol/stmtblocks.h"
#include "protocol/value.h"
#include "support/text/znumtext.h"

namespace {

constexpr int32_t kIssued = 1000;
constexpr uint32_t kLogFlushCode = 10;
// In qorroutput, 4999 converted bytes plus the terminator still use the stack; at 5000 the test
// 5001 > 5000 sends the text to the pool.
constexpr int64_t kSinkBuffer = 5000;
constexpr char kDefaultFormchar[] = "|----|+|---+=|-/\\<>*";
constexpr char16_t kSlashTail[] = u"/misc/hkintr/R/hkIntR.R";
constexpr char16_t kBackslashTail[] = u"\\hkintr\\vyxmisc\\R\\hkIntR.R";
// Both counts leave out the terminator and must change together with the tails above.
constexpr int64_t kSlashTailUnits = 23;
constexpr int64_t kBackslashTailUnits = 26;

// Set when a submission found R dead; the session is dismantled by the
// submitter once it is done with the record, or by the next use.
bool rDied = false;
// Set while an R block with OK= runs.
bool okBlock = false;

CoreState* state() { return qorstate(); }

HkEntryObject* locale() { return hkLocale(zhostinstance); }

void release(HkEntryObject*& obj) {
  if (obj != nullptr) hkObjRelease(obj);
  obj = nullptr;
}

// An encoding the host cannot describe gets the blank 0x20 rather than failing the start.
uint32_t blankOf(uint32_t encoding) {
  uint32_t info[8] = {};
  if (hkLocaleEncodingInfo(locale(), encoding, info) != 0) return 0x20;
  return info[HK_ENCODING_INFO_BLANK];
}

// The script path: the root followed by the tail its first separator picks.
int64_t scriptPath(const RSession* rs, char16_t* out, int64_t capacity) {
  char root[2048];
  int32_t rootLength = 0;
  // A root that cannot be fetched gives -1, which ends the start. The later refusals give 0, and
  // qorrstart then launches R with a script length of 0.
  if (hkEnvGet("VYXROOT", 7, root, static_cast<int32_t>(sizeof root), &rootLength) != 0) return -1;
  if (rootLength < 0 || rootLength > static_cast<int32_t>(sizeof root)) return -1;
  int64_t units = 0;
  if (hkTranscode(rs->sessionDecoder, root, rootLength, reinterpret_cast<char*>(out), capacity * 2, &units) != 0) {
    return 0;
  }
  units /= 2;
  bool slash = false;
  // Only the first separator counts: C:\a/b takes the backslash tail, and so does a root without
  // any separator.
  for (int64_t i = 0; i < units; ++i) {
    if (out[i] == u'/') {
      slash = true;
      break;
    }
    if (out[i] == u'\\') break;
  }
  const char16_t* tail = slash ? kSlashTail : kBackslashTail;
  int64_t tailUnits = slash ? kSlashTailUnits : kBackslashTailUnits;
  if (units + tailUnits > capacity) return 0;
  std::memcpy(out + units, tail, static_cast<size_t>(tailUnits) * 2);
  return units + tailUnits;
}

// R's code page, asked of R itself, as the host encoding id.
int32_t askCodePage(RSession* rs) {
  static const char16_t kAsk[] = u"l10n_info()$codepage";
  char text[100];
  int64_t bytes = 0;
  // The 40 is the question's 20 UTF-16 units in bytes, without the terminator.
  if (hkTranscode(rs->sessionEncoder, reinterpret_cast<const char*>(kAsk), 40, text, sizeof text, &bytes) != 0) {
    hkMessage(176, 95);
    return kIssued;
  }
  ValueDesc* result = qorvalnew("temp1", 5);
  ValueDesc* expr = qorvalnew("temp2", 5);
  int32_t rc = 0;
  if (qortmpget(&expr->data, bytes > 0 ? bytes : 1) == nullptr) {
    rc = RC_NOMEM;
  } else {
    std::memcpy(expr->data, text, static_cast<size_t>(bytes));
    expr->type = VT_CHARACTER;
    expr->elemLen = static_cast<uint32_t>(bytes);
    expr->rows = 1;
    expr->cols = 1;
    rc = qorrimport(result, expr, 1);
    // A missing or non-numeric answer joins the failed calls, so the value is read below only when
    // there is a double to read.
    if (rc == 0 && (result->data == nullptr || result->type != VT_NUMERIC)) rc = -1;
  }
  int32_t id = -1;
  if (rc == 0) {
    double cp = static_cast<const double*>(result->data)[0];
    // Converting a negative double, or one of 2^64 and above, to uint64_t is undefined; NaN fails
    // these comparisons too. An answer of 1252.0 becomes the text 1252 for qorrcodepageid. Without
    // a match id stays -1 and the start fails.
    if (cp >= 0.0 && cp < 18446744073709551616.0) {
      char16_t digits[100];
      int64_t units = 0;
      if (zu64towtext(static_cast<uint64_t>(cp), 10, 0, digits, 100, &units) == 0) {
        id = qorrcodepageid(digits, units);
      }
    }
  }
  // Released before the outcome is judged, so the three returns below share one cleanup.
  qortmpfree(&result->data);
  qortmpfree(&expr->data);
  qorvalclear(result);
  qorvalfree(result);
  qorvalfree(expr);
  if (rc == RC_NOMEM) return 1;
  if (rc != 0 || id < 0) {
    rs->rEncoding = rs->sessionEncoding;
    hkMessage(176, 95);
    return kIssued;
  }
  rs->rEncoding = static_cast<uint32_t>(id);
  return 0;
}

void boxOpen(CoreState* cs) {
  // While a text output is current the box is not opened. rFlag then stays 0, so qorroutput prints
  // nothing, and tdsBlockedNoted keeps the note from being repeated for each piece of output.
  const HkTextRoot* root = hkTextObjRoot(0);
  if (root != nullptr && root->current != nullptr) {
    if (cs->tdsBlockedNoted == 0) {
      hkMessage(178, 836);
      cs->tdsBlockedNoted = 1;
    }
    return;
  }
  // The box is drawn with the default characters; the user's come back after.
  char saved[65];
  bool changed = false;
  int32_t flag = 0;
  const char* now = hkOptGetStr("FORMCHAR", &flag);
  if (now != nullptr) {
    size_t n = std::strlen(now);
    // At most 64 characters fit before the terminator. The copy is taken so that the restore does
    // not depend on what now points at after hkOptSet.
    if (n > 64) n = 64;
    std::memcpy(saved, now, n);
    saved[n] = '\0';
    if (std::strcmp(saved, kDefaultFormchar) != 0) {
      hkOptSet("FORMCHAR", kDefaultFormchar);
      changed = true;
    }
  }
  HkObject* name = hkTextFromLit("QOR", 3);
  HkObject* label = hkTextFromLit("R OUTPUT", 8);
  HkOutAttr attrs[2] = {hkOutText(HK_OA_NAME, name), hkOutText(HK_OA_LABEL, label)};
  if (cs->outManager != nullptr) hkOutCall(cs->outManager, HK_OUT_BEGIN, attrs, 2);
  hkObjectRelease(name);
  hkObjectRelease(label);
  // Set even when there is no output manager: the text is then printed without a box. While it is
  // set, qorroutput does not come back here.
  cs->rFlag = 1;
  if (changed) hkOptSet("FORMCHAR", saved);
}

// Dismantles the record: R ended, then everything released.
void dismantle(CoreState* cs) {
  RSession* rs = cs->rSession;
  if (rs == nullptr) return;
  // The interface was opened through intrExtension, so it is detached before that extension is
  // released.
  if (rs->rInterface != nullptr) {
    hkRSignal(rs->rInterface, HK_R_SIGNAL_PAUSE, cs->owner);
    hkRDetach(rs->rInterface, cs->owner);
    rs->rInterface = nullptr;
    // The interface has posted the end once R is gone.
  }
  rs->waitObject = nullptr;
  // A failed start ends up here too; when the second extension could not be loaded, intrExtension
  // is null.
  if (rs->intrExtension != nullptr) hkObjRelease(rs->intrExtension);
  if (rs->ioeExtension != nullptr) hkObjRelease(rs->ioeExtension);
  release(rs->rEncoder);
  release(rs->rDecoder);
  // The session decoder belongs to the host session and lives on.
  rs->sessionDecoder = nullptr;
  release(rs->sessionEncoder);
  release(rs->rToSession);
  release(rs->sessionToR);
  // The record itself lies in this heap. The pointer is copied out and cs->rSession cleared first,
  // because rs is gone once the heap is released.
  HkHeap* heap = rs->heap;
  cs->rSession = nullptr;
  rDied = false;
  if (heap != nullptr) hkHeapRelease(heap);
}

}  // namespace

// The options are checked before anything is acquired. Once the record hangs on cs->rSession, a
// failure just returns and leaves the cleanup to dismantle, which qorrensure calls.
int32_t qorrstart(CoreState* cs) {
  int64_t allowed = 0;
  if (hkOptGetById(HK_OPT_R_ALLOWED, 0, &allowed) < 0 || allowed == 0) {
    hkMessage(176, 92);
    return kIssued;
  }
  int64_t flag4235 = 0;
  if (hkOptGetById(HK_OPT_R_FLAG, 0, &flag4235) < 0) return kIssued;
  HkOptRecord xcmd{};
  if (hkOptQuery("XCMD", 4, 0, 0, 2, &xcmd, 0) != 0) return kIssued;
  HkHeap* heap = nullptr;
  if (hkInstHeapNew(zhostinstance, &heap, cs->owner, "R session working memory") != 0 || heap == nullptr) return 1;
  auto* rs = static_cast<RSession*>(hkHeapAlloc(heap, sizeof(RSession)));
  if (rs == nullptr) {
    // Not yet reachable through cs, so dismantle could not release this heap.
    hkHeapRelease(heap);
    return 1;
  }
  cs->rSession = rs;
  rs->heap = heap;
  rs->sessionDecoder = zhostblock->session->sessDecoder;

  HkOptRecord work{};
  if (hkOptQuery("WORK", 4, 0, 0, 2, &work, 0) != 0 || work.text == nullptr) return kIssued;
  // Room for one UTF-16 unit per session byte and one more: a length of 10 asks for 22 bytes.
  rs->workDir = static_cast<char16_t*>(hkHeapAlloc(heap, static_cast<uint64_t>(work.length) * 2 + 2));
  if (rs->workDir == nullptr) return 1;
  int64_t decoded = 0;
  if (hkTranscode(rs->sessionDecoder, work.text, work.length, reinterpret_cast<char*>(rs->workDir),
                  work.length * 2 + 2, &decoded) != 0) {
    return kIssued;
  }
  rs->workDirLength = static_cast<uint64_t>(decoded / 2);

  rs->sessionEncoding = zhostblock->session->sessEncodingId;
  rs->sessionEncoder = hkLocaleEncoder(locale(), rs->sessionEncoding);
  rs->sessionBlank = blankOf(rs->sessionEncoding);

  rs->ioeExtension = hkExtensionLoad(zhostinstance, HK_IOE_EXTENSION, HK_IOE_EXTENSION_LENGTH, cs->owner);
  if (rs->ioeExtension == nullptr) return 1;
  rs->intrExtension = hkExtensionLoad(zhostinstance, HK_INTR_EXTENSION, HK_INTR_EXTENSION_LENGTH, cs->owner);
  if (rs->intrExtension == nullptr) {
    hkMessage(176, 93);
    return kIssued;
  }

  // This makes 2074 units: a root of 2048 bytes that decodes to as many units still fits with the
  // 26 of the longer tail.
  auto* script = static_cast<char16_t*>(hkHeapAlloc(heap, 4096 + 2 * kBackslashTailUnits));
  if (script == nullptr) return 1;
  int64_t scriptUnits = scriptPath(rs, script, (4096 + 2 * kBackslashTailUnits) / 2);
  if (scriptUnits < 0) return kIssued;

  rs->endEvent = static_cast<HkEndEvent*>(hkHeapAlloc(heap, sizeof(HkEndEvent)));
  if (rs->endEvent == nullptr) return 1;

  HkRLaunch launch{};
  launch.size = sizeof launch;
  launch.flags = 0x2000000;
  launch.xcmd = static_cast<uint8_t>(xcmd.flag != 0 ? 1 : 0);
  launch.one = 1;
  launch.workDir = rs->workDir;
  launch.workDirLength = rs->workDirLength;
  launch.script = script;
  launch.scriptLength = static_cast<uint64_t>(scriptUnits);
  HkROptions options{};
  options.size = sizeof options;
  options.flag = static_cast<uint8_t>(flag4235 != 0 ? 1 : 0);
  int32_t status = 0;
  auto* open = hkIfaceWord<HkIntrOpenFn>(rs->intrExtension, HK_INTR_OPEN);
  // The sink is handed over without a state pointer and finds the state through qorstate. If the
  // extension has no open entry, status stays 0 and message 94 is issued.
  rs->rInterface = open != nullptr ? open(rs->intrExtension, &qorroutput, cs->owner, u"VYX", 3, &launch, &options,
                                          cs->owner, &status)
                                   : nullptr;
  if (rs->rInterface == nullptr) {
    if (status == HK_R_CANCELLED) {
      hkMessage(179, 704);
    } else {
      hkMessage(176, 94);
    }
    return kIssued;
  }
  hkREndEvent(rs->rInterface, rs->endEvent);

  // The question runs in R, so the interface must be open by now, and the answer must be in before
  // the coders below are made from rEncoding.
  int32_t rc = askCodePage(rs);
  if (rc != 0) return rc;
  HkEntryObject* loc = locale();
  rs->rEncoder = hkLocaleEncoder(loc, rs->rEncoding);
  rs->rDecoder = hkLocaleDecoder(loc, rs->rEncoding);
  rs->rBlank = blankOf(rs->rEncoding);
  if (hkLocaleMustConvert(loc, rs->rEncoding, rs->sessionEncoding) != 0) {
    rs->rToSession = hkLocaleTranscoder(loc, rs->rEncoding, rs->sessionEncoding, cs->owner);
    rs->sessionToR = hkLocaleTranscoder(loc, rs->sessionEncoding, rs->rEncoding, cs->owner);
  }
  return 0;
}

int32_t qorrensure(CoreState* cs) {
  if (cs->rSession != nullptr && rDied) dismantle(cs);
  if (cs->rSession != nullptr) return 0;
  int32_t rc = qorrstart(cs);
  if (rc != 0) {
    qorlogflush(nullptr, static_cast<HkObject*>(cs->owner), kLogFlushCode);
    // With no record left behind, the next call tries the whole start again.
    dismantle(cs);
    cs->rSession = nullptr;
  }
  return rc;
}

void qorrshutdown(CoreState* cs) {
  if (cs == nullptr) return;
  dismantle(cs);
}

void qorrsettle(CoreState* cs) {
  // The table builtins call this after their exchange file is gone, since deleting the file uses
  // the record's ioeExtension.
  if (rDied) dismantle(cs);
}

void qorrattrreset() {
  CoreState* cs = state();
  if (cs->outManager != nullptr) {
    hkOutCall(cs->outManager, HK_OUT_FINISH, nullptr, 0);
    hkOutCall(cs->outManager, HK_OUT_CLOSE, nullptr, 0);
    hkOutCall(cs->outManager, HK_OUT_END, nullptr, 0);
  }
  // The next R output finds 0 here and opens a new box.
  cs->rFlag = 0;
}

void qorroutput(const HkRText* text, int32_t kind) {
  CoreState* cs = state();
  if (text == nullptr || cs == nullptr) return;
  HkEntryObject* encoder = zhostblock->session->sessEncoder;
  int64_t size = 0;
  if (hkLocaleConvertedSize(locale(), HK_ENC_UTF16, reinterpret_cast<const char*>(text->units), text->length * 2,
                            zhostblock->session->sessEncodingId, &size) != 0) {
    // When the size cannot be had, four bytes per UTF-16 unit are allowed: 100 units get 400
    // bytes.
    size = text->length * 4;
  }
  char local[kSinkBuffer + 1];
  char* buffer = local;
  if (size + 1 > kSinkBuffer) {
    buffer = static_cast<char*>(hkPoolAlloc(zhostblock->pool, static_cast<uint64_t>(size) + 1, 0x2000));
    if (buffer == nullptr) {
      hkMessage(176, 57, size);
      // Lost text counts as an R error, so qorrsubmit returns 1 even if the submission itself went
      // through.
      cs->submitWord = 1;
      return;
    }
  }
  int64_t n = 0;
  if (hkTranscode(encoder, reinterpret_cast<const char*>(text->units), text->length * 2, buffer, size, &n) != 0) {
    // Text that cannot be converted is passed on as an empty string; an error still marks
    // submitWord.
    n = 0;
  }
  buffer[n] = '\0';
  if (kind == HK_R_OUTPUT) {
    if (cs->rFlag == 0) boxOpen(cs);
    // Printing through %s keeps percent signs in R's text from being read as formats.
    if (cs->rFlag != 0) hkPrintf("%s", static_cast<const char*>(buffer));
  } else if (kind == HK_R_ERROR) {
    cs->submitWord = 1;
    // Under OK= the block's failure is the variable's: R's error is a note.
    hkMessage(179, okBlock ? 707 : 705, static_cast<const char*>(buffer));
  } else if (kind == HK_R_WARNING) {
    hkMessage(179, 706, static_cast<const char*>(buffer));
  }
  if (buffer != local) hkPoolFree(zhostblock->pool, buffer);
}

int32_t qorrsubmit(CoreState* cs, const HkRText* lines, int64_t count, int32_t* status) {
  RSession* rs = cs->rSession;
  int32_t st = HK_R_GONE;
  // Cleared before the lines go out, because qorroutput raises it and the return value below tests
  // it.
  cs->submitWord = 0;
  if (rs != nullptr && rs->rInterface != nullptr && !rDied) {
    st = hkRSubmit(rs->rInterface, lines, count, cs->owner);
    // Clearing this keeps qorrattnresume from sending a RESUME for a pause that belonged to this
    // submission.
    rs->interrupted = 0;
  }
  if (st == HK_R_DIED || st == HK_R_GONE) {
    hkMessage(179, 700);
    // R's death is only marked here. The caller may still need the record, as qorrrunlines does
    // when it frees its lines from the record's heap.
    rDied = true;
  }
  if (status != nullptr) *status = st;
  // An R error in a submission that went through gives 1 with *status 0; qortblfromr relies on
  // that difference.
  return st != 0 || cs->submitWord != 0 ? 1 : 0;
}

int32_t qorrrunlines(CoreState* cs, const char16_t* text, const SubmitLine* lines, int32_t count, void*, bool ok) {
  if (cs->rSession == nullptr) return 1;
  // The extra 16 bytes keep the request above zero when count is 0.
  auto* records = static_cast<HkRText*>(hkHeapAlloc(cs->rSession->heap, static_cast<uint64_t>(count) * sizeof(HkRText) + 16));
  if (records == nullptr) return 1;
  // The records point into text, so it must stay in place until the submission returns.
  for (int32_t i = 0; i < count; ++i) records[i] = HkRText{text + lines[i].start, lines[i].length};
  int32_t status = 0;
  // The sink has no parameter for OK=, so it reads this flag. It is reset right after, so that
  // errors from other submissions are not written as notes.
  okBlock = ok;
  qorrsubmit(cs, records, count, &status);
  okBlock = false;
  if (cs->rSession != nullptr) hkHeapFree(cs->rSession->heap, records);
  // This is the submission's status alone; an error that R reported shows only in submitWord.
  return status;
}

void qorrattnpause(CoreState* cs) {
  RSession* rs = cs != nullptr ? cs->rSession : nullptr;
  if (rs == nullptr || rs->rInterface == nullptr || rDied) return;
  hkRSignal(rs->rInterface, HK_R_SIGNAL_PAUSE, cs->owner);
  rs->interrupted = 1;
}

void qorrattnresume(CoreState* cs) {
  RSession* rs = cs != nullptr ? cs->rSession : nullptr;
  // Only a pause sent by qorrattnpause and not yet cleared by a submission is answered with
  // RESUME.
  if (rs == nullptr || rs->rInterface == nullptr || rs->interrupted != 1) return;
  hkRSignal(rs->rInterface, HK_R_SIGNAL_RESUME, cs->owner);
  rs->interrupted = 0;
}
