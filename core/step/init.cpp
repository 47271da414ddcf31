/*
 * Brings the core's state up at step start and reads the options of the procedure statement.
 * qorinit drives the rest in an order that its later steps depend on: host objects and defaults
 * first, then the options, whose two sizes feed qormempoolnew and qorworkinit, then the
 * extensions, the built-in module, the result slots and the handlers. The shared state is the
 * CoreState, which the helpers fill in place. A missing host object ends the step through
 * hostObjectMissing or hkAbort, so code after such a check relies on the pointer.
 */
#include "core/storage/storage.h"
#include "core/step/init.h"

#include <cmath>
#include <iterator>
#include <cstring>

#include "core/modules/call_frames.h"
#include "core/link/dispatch_table.h"
#include "core/link/link.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "core/step/terminate.h"
#include "core/step/values.h"
#include "host/hkfile.h"
#include "host/hkinstance.h"
#include "host/hkkernel.h"
#include "host/hkobject.h"
#include "host/hkparse.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "support/zconvert.h"
#include "support/text/zstring.h"
#include "support/zmodlist.h"

namespace {

// Sizes up to this number count as kilobytes and larger ones as bytes: 30000 gives 30720000 bytes,
// while 30001 gives 30008.
constexpr int64_t kKilobyteLimit = 30000;
constexpr int64_t kByteLimit = 2147483647;
constexpr size_t kJumpBytes = QOR_JUMP_BUFFER_BYTES;
constexpr int kDebugLocal = 200;

// Parse engine options switched on for the step.
constexpr int32_t kOptSubmit = 14;
constexpr int32_t kOptLabels = 17;

// Byte of the print records that the host reads as "in a procedure".
constexpr size_t kPrintRecordByte = 0xC1;

// The threshold variables of the solver extension, by kind.
struct ThreshVar {
  int32_t kind;
  const char* name;
};
// Kind 2 has no row, so qorlathresh answers -1 for it.
constexpr ThreshVar kThreshVars[] = {
    {1, "VYXQKR_CHOL_THRESH"}, {3, "VYXQKR_SWEEP_THRESH"}, {4, "VYXQKR_SVD_THRESH"},
    {5, "VYXQKR_INV_THRESH"},  {6, "VYXQKR_QR_THRESH"},
};

// The procedure options by their leading characters.
enum ProcOption { PO_SKIP, PO_WORK, PO_SYM, PO_MAXM, PO_UNKNOWN };
struct ProcOptionName {
  const char* prefix;
  ProcOption option;
};
// Searched from the top by leading characters, so WORKSIZE counts as WORK. A longer prefix that
// begins like an existing one must stand before it to be found.
constexpr ProcOptionName kProcOptions[] = {
    {"QOR", PO_SKIP}, {"WORK", PO_WORK}, {"WRKS", PO_WORK}, {"SYM", PO_SYM}, {"MAXM", PO_MAXM},
};

// The step cannot start without its host objects. It ends as failed: an
// end code of 0 would tell the host that the step ended normally.
[[noreturn]] void hostObjectMissing() {
  hkMessage(176, 100);
  hkAbort(HK_END_ERROR, 0);
}

// Either failure ends the step, so callers use the returned interface unchecked; *ext keeps the
// extension that it came from.
HkInterface* loadExtension(const char16_t* name, int64_t length, void* owner, HkExtension** ext) {
  *ext = hkExtensionLoad(zhostinstance, name, length, owner);
  if (*ext == nullptr) hostObjectMissing();
  HkInterface* iface = hkExtensionInterface(*ext, 2);
  if (iface == nullptr) hostObjectMissing();
  return iface;
}

// Takes the token's name where there is one and its raw text otherwise, each with its own length.
// A name shorter than a prefix cannot match it.
ProcOption optionOf(const ParseToken* t) {
  const char* name = t->name != nullptr ? t->name : t->text;
  int32_t n = t->name != nullptr ? t->nameLength : t->length;
  for (const ProcOptionName& o : kProcOptions) {
    int32_t k = static_cast<int32_t>(std::strlen(o.prefix));
    if (n >= k && std::memcmp(name, o.prefix, static_cast<size_t>(k)) == 0) return o.option;
  }
  return PO_UNKNOWN;
}

// A null token counts as the end too, so the option loop stops when the host has no token to give.
bool isEnd(const ParseToken* t) { return t == nullptr || t->code == TOK_ENDJB; }

bool isEquals(const ParseToken* t) {
  return t != nullptr && t->length == 1 && t->text != nullptr && t->text[0] == '=';
}

// lib8 must fill the whole library field, blanks included, because it is copied without looking
// for a terminator. ref->name points into ref itself, so a plain copy of the record would still
// point at the original's buffer.
void makeCatalogRef(CatalogRef* ref, const char* lib8, const char* name) {
  std::memcpy(ref->lib, lib8, sizeof ref->lib);
  std::memset(ref->nameBuf, ' ', sizeof ref->nameBuf);
  int32_t n = static_cast<int32_t>(std::strlen(name));
  std::memcpy(ref->nameBuf, name, static_cast<size_t>(n));
  ref->nameLen = static_cast<int16_t>(n);
  ref->name = ref->nameBuf;
  ref->handle = nullptr;
}

// Asks the object root for the output manager of the output delivery system.
void makeOutputManager(CoreState* cs) {
  static constexpr int32_t kOne = 1;
  HkObject* text = hkTextFromLit("QOR", 3);
  HkObject* manager = nullptr;
  const HkAttrItem items[] = {
      {143, HK_ATTR_TEXT, "tds", 3},
      {146, HK_ATTR_TEXT, "manager", 7},
      {144, HK_ATTR_OBJECT_OUT, &manager, 0},
      {138, HK_ATTR_TEXT_OBJECT, text, 0},
      {148, HK_ATTR_INT, &kOne, 0},
      {5587, HK_ATTR_FLAG, &kOne, 0},
  };
  uint64_t rc = zattrcall(cs->objRoot, nullptr, HK_M_CREATE, std::size(items), hkArgWord(items));
  if (text != nullptr) zattrcall(text, nullptr, HK_M_RELEASE, 0, 0);
  // The manager arrives through the HK_ATTR_OBJECT_OUT item, so success is judged by that pointer.
  // When rc is 0 but no manager came, a code is supplied so that the report still names an error.
  if (manager == nullptr) {
    hkStatusReport(0, rc != 0 ? static_cast<int32_t>(rc) : HK_ERR_NOT_AVAILABLE);
    hkAbort(HK_END_ERROR, 0);
  }
  cs->outManager = manager;
}

}  // namespace

QorDebugWords qordebugwords() {
  QorDebugWords w;
  int32_t len = 0;
  const char* v = hkOptGetStr("DEBUG", &len);
  // An unset, empty or blank option leaves the three words false.
  if (v == nullptr || len <= 0 || ztrimlen(v, len) == 0) return w;
  char local[kDebugLocal];
  char* copy = len <= kDebugLocal ? local
                                  : static_cast<char*>(hkPoolAlloc(zhostblock->pool, len, HK_POOL_STEP));
  if (copy == nullptr) return w;
  // Upper-casing works in place, so it is done on a copy and the host's own option text stays as
  // it was.
  std::memcpy(copy, v, static_cast<size_t>(len));
  if (zhostblock->collation != nullptr) {
    hkUpcase(copy, len);
  } else {
    for (int32_t i = 0; i < len; ++i) {
      // The cast to uint8_t keeps bytes above 127 from turning into negative indexes.
      copy[i] = static_cast<char>(zhostblock->caseFold[static_cast<uint8_t>(copy[i])]);
    }
  }
  // These are substring searches, so no separators are needed: "synqor" sets syn and qor and
  // leaves sem false.
  w.syn = zfindbytes(copy, len, "SYN", 3) >= 0;
  w.sem = zfindbytes(copy, len, "SEM", 3) >= 0;
  w.qor = zfindbytes(copy, len, "QOR", 3) >= 0;
  if (copy != local) hkPoolFree(zhostblock->pool, copy);
  return w;
}

void qorsizeoption(double v, int64_t* size) {
  if (v <= kKilobyteLimit) {
    int64_t bytes = 0;
    if (zdtoi64(v * 1024.0, &bytes)) *size = bytes;
    return;
  }
  // Bytes, rounded up to a multiple of 8; the rounding is made in 64 bits,
  // so a value that rounds above the limit is refused like one above it.
  int64_t whole = 0;
  if (v > kByteLimit || !zdtoi64(std::ceil(v), &whole)) return;
  // Whole multiples of 8 stay as they are. The largest size accepted is 2147483640; 2147483641
  // rounds to 2147483648 and is refused without a message.
  int64_t rounded = (whole + 7) / 8 * 8;
  if (rounded > kByteLimit) return;
  hkMessage(176, 68);
  *size = rounded;
}

void qorprocoptions(CoreState* cs, QorProcOptions* opt) {
  auto* session = static_cast<HkParseSession*>(cs->session);
  auto* parser = static_cast<HkParser*>(cs->parser);
  auto next = [&] {
    const ParseToken* t = hkParseToken(session, 0, parser, 0);
    if (cs->traceOn != 0 && !isEnd(t)) hkLogf("init token=%s", t->text);
    return t;
  };
  for (const ParseToken* t = next(); !isEnd(t); t = next()) {
    ProcOption o = optionOf(t);
    if (o == PO_SKIP) continue;
    // An unknown word is reported with its column, and reading goes on with the next token.
    if (o == PO_UNKNOWN) {
      hkMessage(176, 17, static_cast<int32_t>(t->column));
      continue;
    }
    // Set before the value is checked, so a WORK or SYM with a bad value still counts as given.
    if (o != PO_MAXM) opt->sizeGiven = true;
    // A token record lives only until the next token is read.
    const ParseToken* num = next();
    bool equals = isEquals(num);
    if (equals) num = next();
    double v = 0;
    bool valid = equals && !isEnd(num) && (num->code == TOK_INT || num->code == TOK_NBR) &&
                 hkParseTokTest(num, &v) == 0;
    if (!valid) {
      if (o != PO_MAXM) hkMessage(176, 18);
      // The end token has been consumed here, so the loop must stop instead of asking for another
      // token.
      if (isEnd(num)) break;
      continue;
    }
    if (o == PO_WORK) qorsizeoption(v, &opt->workSize);
    if (o == PO_SYM) qorsizeoption(v, &opt->symSize);
    int32_t maxm = 0;
    // MAXM is in kilobytes whatever its size. 2097151 gives 2147482624 bytes; 2097152 would give
    // 2147483648, which does not fit in 32 bits, so maxMem keeps its earlier value.
    if (o == PO_MAXM && zdtoi32(v * 1024.0, &maxm)) cs->maxMem = maxm;
  }
}

int32_t qorlathresh(int32_t kind) {
  for (const ThreshVar& t : kThreshVars) {
    if (t.kind != kind) continue;
    char buf[128];
    int32_t len = 0;
    return hkEnvGet(t.name, static_cast<int32_t>(std::strlen(t.name)), buf, sizeof buf, &len);
  }
  return -1;
}

// cs->session and cs->parser must be set before the call, since the options are read through them.
void qorinit() {
  CoreState* cs = qorstate();
  ProcRecord* pr = qorprocrec();
  HkInstance* inst = zhostinstance;
  void* task = qortaskhandle();

  auto* objects = static_cast<CoreObjects*>(hkPoolAlloc(zhostblock->pool, sizeof(CoreObjects), HK_POOL_STEP));
  if (objects == nullptr || inst == nullptr) hostObjectMissing();
  cs->objects = objects;
  cs->callNew = &qorcallnew;
  cs->callRun = &qorcallrun;
  cs->callFree = &qorcallfree;

  uint64_t request[11] = {};
  request[2] = 0x30000;
  request[3] = inst->object35 != nullptr ? inst->object35[0] : 0;
  HkEntryObject* owner = hkInstOwnerGet(inst, request);
  if (owner == nullptr) hostObjectMissing();
  cs->owner = owner;
  objects->owner = owner;

  HkEntryObject* nls = hkInstNls(inst);
  HkEntryObject* conv = nullptr;
  if (nls == nullptr || hkNlsConverterNew(nls, zhostblock->task->sessionEncoding, &conv) != 0) {
    hostObjectMissing();
  }
  cs->nlsConv = conv;

  hkPrintNewPage(0);
  for (void* rec : {pr->supWord116, pr->supWord117}) {
    if (rec != nullptr) static_cast<uint8_t*>(rec)[kPrintRecordByte] = 1;
  }
  cs->printLine = static_cast<HkPrintSettings*>(pr->printLineState);

  // Must come before qorprocoptions, which logs the tokens it reads when traceOn is set.
  if (qordebugwords().qor) cs->traceOn = 1;

  cs->missingValue = zmissdot();
  cs->printFuzz = 1e-12;
  cs->optName = 1;
  cs->printSpacing = 1;
  cs->optLstLim = 1;
  cs->fieldWidth = 9;
  // The default has to be in place before the options are read, because MAXM= overwrites it.
  cs->maxMem = 0x7FFFFFFF;
  cs->printLines = 2;
  std::memset(cs->defaultLib, ' ', sizeof cs->defaultLib);

  QorProcOptions opt;
  qorprocoptions(cs, &opt);

  cs->foldNames = 1;
  char vvn[256];
  int32_t vvnLen = 0;
  if (hkOptGet("VALIDVARNAME", 12, 0, 0, sizeof vvn, vvn, &vvnLen, 0, task) == 0) {
    // Just the exact six characters UPCASE clear foldNames; other values, or a failed read, leave
    // it at 1.
    if (vvnLen == 6 && std::memcmp(vvn, "UPCASE", 6) == 0) cs->foldNames = 0;
    hkSupCall51(vvn, vvnLen, task);
  }

  auto* session = static_cast<HkParseSession*>(cs->session);
  hkParseCall181(session, 0, -1);
  hkParseOptSet(session, kOptSubmit, 1);
  hkParseOptSet(session, kOptLabels, 1);

  // Needs the size from the options and must precede the first qormemget, which ends the step when
  // there is no pool.
  qormempoolnew(opt.symSize);

  HkInterface* matrix = loadExtension(u"hkmatrix", 8, owner, &objects->hkmatrixExt);
  objects->hkmatrixIface = matrix;
  HkInterface* solver = loadExtension(u"qorsolve", 8, owner, &cs->solverExt);
  cs->solverIface = solver;
  // The solver gets its thresholds by calling back into the core through this word.
  solver->word[HK_QORSOLVE_THRESH_CB] = reinterpret_cast<void*>(&qorlathresh);
  cs->lalibOn = 1;
  cs->gpuFlag = 1;

  int64_t force = 0;
  int64_t forceLen = sizeof force;
  // A failed read or a value of 0 or less leaves lalibForce untouched.
  if (hkInstConfigGet(inst, u"OSENV.QORLALIBFORCE", 19, HK_CFG_UTF16, &force, &forceLen) == 0 &&
      force > 0) {
    cs->lalibForce = 1;
  }

  // qorworkinit takes its record from this heap, so the pointer must be set first.
  cs->workHeap = static_cast<HkHeap*>(matrix->word[HK_HKMATRIX_WORK_HEAP]);
  qorworkinit(opt.workSize);
  // When the value given was refused, the log shows the default that stayed in force, 262128.
  if (opt.sizeGiven) {
    hkLogf("%3zWorksize    = %ld", opt.workSize);
    hkLogf("%3zSymbol size = %ld", opt.symSize);
  }

  cs->curScope = &cs->globalRoot;
  qorlinkinit();

  // The block arrives zero-filled, so fields not set here start as null or 0. The name is padded
  // with blanks, not ended by a zero byte.
  auto* immed = static_cast<ModuleRec*>(qormemget(sizeof(ModuleRec)));
  std::memset(immed->name, ' ', sizeof immed->name);
  std::memcpy(immed->name, "immed", 5);
  immed->modKind = 5;
  zmodlistappend(cs, immed);
  cs->curModule = immed;

  // The result allocators reshape existing descriptors and never create them, so they refuse every
  // slot until this loop has run.
  for (ValueDesc*& slot : cs->slots) slot = qorvalnew("RESULT", 6);
  cs->rowNameDesc = qorvalnew("ROWNAME", 7);
  cs->colNameDesc = qorvalnew("COLNAME", 7);
  cs->kwTable = static_cast<KeywordSlot*>(qormemget(KEYWORD_TABLE_BYTES));
  cs->noExtEigen = 0;
  objects->threadFlags = 4;
  qordispatchinit(cs);

  makeCatalogRef(&cs->storCat, "        ", "QORSTOR");
  makeCatalogRef(&cs->libCat, "VYXHELP ", "QORMLIB");
  qormodlibopen(&cs->libCat);

  hkAttnHookSet(&qorattn);
  hkMathHookSet(&qormatherr);

  cs->mathJump = static_cast<uint8_t*>(hkPoolAlloc(zhostblock->pool, kJumpBytes, HK_POOL_STEP));
  if (cs->mathJump == nullptr) hostObjectMissing();

  // makeOutputManager sends its create request to this object, so it must be fetched and checked
  // first.
  cs->objRoot = hkObjRootGet();
  if (cs->objRoot == nullptr) {
    hkStatusReport(0, HK_ERR_NOT_AVAILABLE);
    hkAbort(HK_END_ERROR, 0);
  }
  makeOutputManager(cs);

  hkMessage(176, 91);
}
