// The PACKAGE statement: its operands and options, the three collections,
// UNINSTALL, LIBNAME and LOAD of several packages. The other subcommands
// run from here with the same context.
#include <cstring>
#include <initializer_list>

#include "core/packages/packages.h"
#include "core/step/accessors.h"
#include "core/step/memory.h"
#include "core/step/state.h"
#include "host/hkdataset.h"
#include "host/hkdir.h"
#include "host/hkinstance.h"
#include "host/hkparse.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"
#include "support/text/zwchar.h"

namespace {

constexpr uint32_t kHeapFlags = 0x80000000u;
// Eight characters including the trailing blank, the same padded width as the libref it is passed
// with.
constexpr char kEngine[] = "QORBASE ";

struct Collection {
  const char* option;
  const char* text;
};
// The index is the collection code less 1, as in setCollection and in the resolveStatus and
// resolveText arrays.
constexpr Collection kCollections[3] = {
    {"QORPACKAGEPRIVATE", "Private"}, {"QORPACKAGEPUBLIC", "Public"}, {"QORPACKAGESYSTEM", "System"}};

// The first byte of a name is its length. It is read as unsigned so that lengths above 127 do not
// turn negative; a null name has length 0.
int32_t nameLength(const char* lp) { return lp != nullptr ? static_cast<uint8_t>(lp[0]) : 0; }

// A name item's text; a name literal ('...'n) gives what lies between its quotes.
void nameText(const SlistRec* it, char** text, int32_t* length) {
  char* t = it->name != nullptr ? it->name + 1 : nullptr;
  int32_t n = nameLength(it->name);
  // For 'abc'n the length is 6: the closing quote is at 4 and the n at 5, so moving up one and
  // taking off 3 leaves abc. The result points into the item and is not a copy.
  if (n >= 3 && (t[0] == '\'' || t[0] == '"') && t[n - 2] == t[0] && (t[n - 1] == 'n' || t[n - 1] == 'N')) {
    ++t;
    n -= 3;
  }
  *text = t;
  *length = n;
}

// An operand of the subcommand (INSTALL: a name item of type 0 or a value
// item; the others: a name item of type 10).
bool isOperand(const SlistRec* it, int32_t sub) {
  if (sub == PKG_INSTALL) return it->num == SL_EVALUATED || (it->num == SL_KEYWORD && it->type == PKI_INSTALL_OPERAND);
  return it->type == PKI_OPERAND;
}

// Switches the path and the collection's name but not ctx->collection. That field stays 0 until a
// collection is chosen by an option, and qorpkguninstall relies on the difference.
void setCollection(PackageCtx* ctx, int32_t code) {
  const char* paths[3] = {ctx->privatePath, ctx->publicPath, ctx->systemPath};
  const int32_t lens[3] = {ctx->privatePathLen, ctx->publicPathLen, ctx->systemPathLen};
  ctx->path = paths[code - 1];
  ctx->pathLen = lens[code - 1];
  const char* t = kCollections[code - 1].text;
  ctx->collectionNameLen = static_cast<int32_t>(std::strlen(t));
  std::memcpy(ctx->collectionName, t, static_cast<size_t>(ctx->collectionNameLen) + 1);
}

// The operand's text: a value item's first element, or a name item's name.
void takeOperand(PackageCtx* ctx, SlistRec* it) {
  // Keeps the item as the current position: qorpkgoptions reads the options behind it, and
  // runSubcommand looks for the next operand from there.
  ctx->item = it;
  if (it->num == SL_EVALUATED && it->value != nullptr && it->value->type == VT_CHARACTER &&
      it->value->data != nullptr) {
    ctx->name = static_cast<char*>(it->value->data);
    // elemLen is the length of one element, so of a matrix just the first element is used.
    ctx->nameLen = static_cast<int32_t>(it->value->elemLen);
  } else if (it->num == SL_EVALUATED) {
    // A value that is not character, or has no data, gives an empty name, which the name checks
    // refuse later.
    ctx->name = nullptr;
    ctx->nameLen = 0;
  } else {
    nameText(it, &ctx->name, &ctx->nameLen);
  }
  // Package names are folded to lower case in place, since they become directory names. An INSTALL
  // operand keeps its case, and the first operand of LIBNAME is a libref.
  if (ctx->nameLen != 0 && ctx->subcommand != PKG_INSTALL && ctx->subcommand != PKG_LIBNAME) {
    hkLowcase(ctx->name, ctx->nameLen);
  }
  qorpkgnamecopy(ctx, ctx->name, ctx->nameLen, ctx->subcommand == PKG_INSTALL);
}

bool isSep(char c) { return c == '\\' || c == '/'; }

// A copy of a text in the statement's heap.
const char* heapCopy(PackageCtx* ctx, const char* text, int32_t n) {
  auto* p = static_cast<char*>(hkHeapAlloc(ctx->heap, static_cast<uint64_t>(n) + 1, kHeapFlags));
  if (p == nullptr) return nullptr;
  std::memcpy(p, text, static_cast<size_t>(n));
  p[n] = '\0';
  return p;
}

// Makes every directory along `path` (its first component, a root or a
// drive, excepted).
int32_t makeParents(const char* path, int32_t n, void* task) {
  int32_t start = 0;
  while (start < n && !isSep(path[start])) ++start;  // the first component is not made
  // A leading separator leaves start at 0, and this moves it past the root. For /a/b the loop then
  // makes "a" under the first 1 character and "b" under the first 3.
  if (n > 0 && (isSep(path[0]) || n == 1)) start = 1;
  int32_t at = start;
  while (at < n) {
    while (at < n && isSep(path[at])) ++at;
    int32_t end = at;
    while (end < n && !isSep(path[end])) ++end;
    if (end > at) {
      const char* made = nullptr;
      int32_t madeLen = 0;
      const int32_t rc = hkDirCreate(&made, &madeLen, path, at, path + at, end - at, 0, task);
      // Directories that exist already are expected along the path; another failure stops the
      // walk, since nothing could be made below that point.
      if (rc != 0 && rc != HKRC_EXISTS) return rc;
    }
    at = end;
  }
  return 0;
}

void unlinkLoaded(CoreState* cs, const PackageCtx* ctx) {
  // cell is the address of the link that points to p, so removing the head and removing an inner
  // record are the same assignment.
  auto** cell = reinterpret_cast<LoadedPackage**>(&cs->packageState);
  for (LoadedPackage* p = *cell; p != nullptr; cell = &p->next, p = p->next) {
    // Both name and collection must match: removing a Private package leaves the record of a
    // Public one with the same name.
    if (zblankcmp(p->name, static_cast<int32_t>(p->nameLen), ctx->name, ctx->nameLen) == 0 &&
        zblankcmp(p->collection, static_cast<int32_t>(p->collectionLen), ctx->collectionName,
                  ctx->collectionNameLen) == 0) {
      *cell = p->next;
      // The texts are freed before the record that points to them, all into the work heap
      // recordLoaded took them from.
      hkHeapFree(cs->workHeap, p->name);
      hkHeapFree(cs->workHeap, p->collection);
      hkHeapFree(cs->workHeap, p);
      return;
    }
  }
}

// Assigns a libref to the data directory of a loaded package. The first operand is the libref and
// the item right after it the package; a package that is not in the loaded list is refused.
int32_t libname(PackageCtx* ctx, CoreState* cs) {
  bool ok = ctx->nameLen >= 1 && ctx->nameLen <= 8;
  for (int32_t i = 0; ok && i < ctx->nameLen; ++i) {
    const auto c = static_cast<unsigned char>(ctx->name[i]);
    ok = c == '_' || (i == 0 ? zwisalpha(c) != 0 : zwisalnum(c) != 0);
  }
  if (!ok) {
    hkMessage(177, 184, static_cast<const char*>(ctx->nameCopy));
    return RC_BADVALUE;
  }
  char libref[8];
  // The libref is saved, padded with blanks to 8, before ctx->name is changed to the package's
  // name.
  zblankmove(ctx->name, ctx->nameLen, libref, 8);
  SlistRec* pkg = ctx->item->next;
  if (pkg == nullptr || pkg->type != PKI_OPERAND) return RC_BADVALUE;
  char* name = nullptr;
  int32_t n = 0;
  nameText(pkg, &name, &n);
  hkLowcase(name, n);
  ctx->name = name;
  ctx->nameLen = n;
  // From here on, messages that use nameCopy show the package instead of the libref.
  qorpkgnamecopy(ctx, name, n);
  LoadedPackage* p = static_cast<LoadedPackage*>(cs->packageState);
  while (p != nullptr && zblankcmp(p->name, static_cast<int32_t>(p->nameLen), name, n) != 0) p = p->next;
  if (p == nullptr) {
    hkMessage(177, 183, static_cast<const char*>(ctx->nameCopy));
    return RC_BADVALUE;
  }
  // The directory must be the one the package was loaded from, so the collection of its record
  // replaces whatever qorpkgoptions had set. A text that is neither Public nor System counts as
  // Private.
  const int32_t code = std::strcmp(p->collection, "Public") == 0 ? 2 : std::strcmp(p->collection, "System") == 0 ? 3 : 1;
  setCollection(ctx, code);
  ctx->collection = code;
  Joined dir;
  dir.add(ctx->path, ctx->pathLen).add("/").add(name, n).add("/data");
  const int32_t rc = dir.ok ? hkFileCall103(qortaskhandle(), libref, kEngine, dir.text, dir.length, 0, 0) : RC_BADVALUE;
  if (rc != 0) hkMessage(177, 198, static_cast<const char*>(ctx->nameCopy));
  return rc;
}

// LOAD of several packages: one PACKAGE LOAD statement each, pushed to run next.
int32_t loadSeveral(PackageCtx* ctx, CoreState* cs) {
  // Every operand must be a package name before any text is made of it.
  for (SlistRec* it = ctx->item; it != nullptr; it = it->next) {
    if (it->type != PKI_OPERAND) continue;
    char* t = nullptr;
    int32_t n = 0;
    nameText(it, &t, &n);
    // The check also refuses a null name, so the loops below may read the name of every operand.
    if (!qorpkgnameok(t, n)) {
      qorpkgnamecopy(ctx, t, n);
      hkMessage(177, n > 32 ? 179 : 180, static_cast<const char*>(ctx->nameCopy));
      return RC_BADVALUE;
    }
  }
  int64_t size = 1;
  // The 16 covers the fixed text for an operand: 13 for "package load ", 1 for the opening
  // parenthesis and 2 for the closing one with its semicolon. An option adds at most one character
  // to its name. The item abc with the option public reserves 1 + 19 + 22 = 42 bytes and uses 26.
  for (SlistRec* it = ctx->item; it != nullptr; it = it->next) size += nameLength(it->name) + 16;
  auto* text = static_cast<char*>(hkHeapAlloc(ctx->heap, static_cast<uint64_t>(size), kHeapFlags));
  if (text == nullptr) {
    hkMessage(179, 800);
    return 1;
  }
  int64_t len = 0;
  auto put = [&](const char* s, int32_t n) {
    std::memcpy(text + len, s, static_cast<size_t>(n));
    len += n;
  };
  // Each turn writes one statement and moves on to the next operand. The items abc, public, def
  // become "package load abc(public );package load def;".
  for (SlistRec* it = ctx->item; it != nullptr;) {
    put("package load ", 13);
    put(it->name + 1, nameLength(it->name));
    SlistRec* opt = it->next;
    if (opt != nullptr && opt->type != PKI_OPERAND) {
      put("(", 1);
      for (; opt != nullptr && opt->type != PKI_OPERAND; opt = opt->next) {
        if (opt->type == PKI_PRIVATE || opt->type == PKI_PUBLIC || opt->type == PKI_SYSTEM) {
          put(opt->name + 1, nameLength(opt->name));
          put(" ", 1);
        } else if (opt->type == PKI_VERSION && opt->next != nullptr && opt->next->type == PKI_VERSION_TEXT) {
          put(opt->name + 1, nameLength(opt->name));
          put("=", 1);
          opt = opt->next;
          put(opt->name + 1, nameLength(opt->name));
          put(" ", 1);
        }
      }
      put(");", 2);
    } else {
      put(";", 1);
    }
    it = opt;
  }
  hkLowcase(text, static_cast<int32_t>(len));
  auto* session = static_cast<HkParseSession*>(cs->session);
  hkParseRun(session);
  cs->pushedText = 1;
  // RESUME; is submitted before the statements, so it is read after them, the same order as in
  // qorpkgload.
  hkParseSubmit(session, "RESUME;", 7);
  hkParseSubmit(session, text, len);
  return RC_EXECNOW;
}

int32_t runSubcommand(PackageCtx* ctx, CoreState* cs) {
  switch (ctx->subcommand) {
    case PKG_LIST: return qorpkglist(ctx);
    case PKG_LIBNAME: return libname(ctx, cs);
    case PKG_HELP: return qorpkghelp(ctx);
    case PKG_LOAD: {
      // ctx->item is the first operand, so another one behind it means several packages. Each of
      // the pushed statements then comes back here with a single operand.
      for (SlistRec* it = ctx->item->next; it != nullptr; it = it->next) {
        if (it->type == PKI_OPERAND) return loadSeveral(ctx, cs);
      }
      return qorpkgload(ctx);
    }
    case PKG_INSTALL:
    case PKG_UNINSTALL:
    case PKG_INFO: break;
    default: return RC_BADVALUE;
  }
  // One operand after the other; a failure of one does not stop the next.
  for (;;) {
    if (ctx->subcommand == PKG_INSTALL) {
      qorpkginstall(ctx);
    } else if (ctx->subcommand == PKG_UNINSTALL) {
      qorpkguninstall(ctx);
    } else {
      qorpkginfo(ctx);
    }
    // Items that are not operands belong to the operand just handled and were read by
    // qorpkgoptions already.
    SlistRec* next = ctx->item->next;
    while (next != nullptr && !isOperand(next, ctx->subcommand)) next = next->next;
    if (next == nullptr) return 0;
    takeOperand(ctx, next);
    // Paths, collection and version are worked out afresh for each operand, so an option of one
    // does not carry over to the next. A failure here ends the statement.
    if (int32_t rc = qorpkgoptions(ctx); rc != 0) return rc;
  }
}

}  // namespace

// The rule for names that become part of a path: 1 to 32 characters, ASCII letters, digits and
// underscores, no digit first. Periods and separators cannot get through. It issues no message;
// that is left to the caller.
bool qorpkgnameok(const char* name, int32_t length) {
  if (name == nullptr || length < 1 || length > 32) return false;
  for (int32_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Makes the copy of a name that messages show. A text that is too long keeps its start, or with
// keepEnd its end behind three periods. If there were room for 10, abcdefghijklm would become
// ...ghijklm.
void qorpkgnamecopy(PackageCtx* ctx, const char* text, int32_t length, bool keepEnd) {
  constexpr int32_t kMax = sizeof ctx->nameCopy - 1;
  if (text == nullptr || length < 0) length = 0;
  int32_t from = 0;
  int32_t n = length;
  if (n > kMax) {
    n = kMax;
    if (keepEnd) from = length - kMax;
  }
  if (n > 0) std::memcpy(ctx->nameCopy, text + from, static_cast<size_t>(n));
  // A NUL inside stays out of messages.
  for (int32_t i = 0; i < n; ++i) {
    if (ctx->nameCopy[i] == '\0') ctx->nameCopy[i] = '?';
  }
  if (keepEnd && from > 0) std::memcpy(ctx->nameCopy, "...", 3);
  ctx->nameCopy[n] = '\0';
  ctx->nameCopyLen = n;
}

// The final period is removed in the returned text itself, because the text is placed inside other
// messages. A status without a text gives an empty string, so callers need no null test.
const char* qorpkgstatustext(int32_t status) {
  char* t = qormsgtext(status);
  if (t == nullptr) return "";
  int32_t n = zstrlen(t);
  if (n > 0 && t[n - 1] == '.') t[n - 1] = '\0';
  return t;
}

// Finds the directory for one collection option and creates it when it is missing. The path is a
// copy in the statement's heap, valid until qorpackage releases it. It stays null when the failure
// comes before there is a directory to name.
int32_t qorpkgcolldir(const char* option, int32_t optionLen, const char** path, int32_t* pathLen,
                      PackageCtx* ctx) {
  *path = nullptr;
  *pathLen = 0;
  void* task = qortaskhandle();
  char text[257];
  int32_t n = 0;
  int32_t rc = hkOptGet(option, optionLen, 0, 0, 256, text, &n, 0, task);
  if (rc != 0) return rc;
  if (n > 0) {
    const char* abs = nullptr;
    int32_t absLen = 0;
    rc = hkRuntimeCall128(text, n, &abs, &absLen, task);
    if (rc != 0) return rc;
    while (absLen > 1 && isSep(abs[absLen - 1])) --absLen;
    const char* copy = heapCopy(ctx, abs, absLen);
    if (copy == nullptr) return 1;
    *path = copy;
    *pathLen = absLen;
    // Splits the path at its last separator to create the final directory in its parent. For /a/b
    // last is 2, so "b" is made in /a. Without a separator, or with nothing behind it, there is
    // nothing to create.
    int32_t last = absLen - 1;
    while (last >= 0 && !isSep(copy[last])) --last;
    if (last < 0 || last == absLen - 1) return 0;
    const char* made = nullptr;
    int32_t madeLen = 0;
    rc = hkDirCreate(&made, &madeLen, copy, last, copy + last + 1, absLen - last - 1, 0, task);
    if (rc == 0 || rc == HKRC_EXISTS) return 0;
    // The parent is missing too, so makeParents goes through the path from its start and makes
    // each level.
    if (rc != HKRC_NO_PATH) return rc;
    return makeParents(copy, absLen, task);
  }
  // No text: a directory named like the option inside the WORK library.
  char generic[64];
  int32_t genericLen = 0;
  int32_t status = 0;
  // The option is changed only if it is on and its present value could be read; otherwise there
  // would be nothing to put back.
  const bool hide = hkOptGetFlag("GENERIC", &status) != 0 && status == 0 &&
                    hkOptGet("GENERIC", 7, 0, 0, static_cast<int32_t>(sizeof generic) - 1, generic, &genericLen, 0,
                             task) == 0;
  if (hide) hkOptSet("GENERIC", "0");
  HkLibRecord lib{};
  std::memcpy(lib.library, "WORK    ", 8);
  rc = hkLibResolve(task, &lib);
  // An error is only logged at this point. The return waits until the GENERIC option has been
  // restored below.
  if (rc != 0) hkLogf("%s", qorpkgstatustext(rc));
  if (hide) {
    // The option gets back the value it had.
    generic[genericLen] = '\0';
    hkOptSet("GENERIC", generic);
  }
  if (rc != 0) return rc;
  const char* made = nullptr;
  int32_t madeLen = 0;
  // The directory takes the option's own name, for example QORPACKAGEPRIVATE, so the three
  // collections stay apart inside WORK.
  rc = hkDirCreate(&made, &madeLen, lib.path, lib.pathLength, option, optionLen, 0, task);
  if (rc != 0 && rc != HKRC_EXISTS) return rc;
  const char* copy = heapCopy(ctx, made, madeLen);
  if (copy == nullptr) return 1;
  *path = copy;
  *pathLen = madeLen;
  return 0;
}

// Prepares ctx for the current operand: resolves the three collection directories, sets the
// defaults, reads the options up to the next operand and, if none of them names a collection,
// looks for the package. It runs once per operand, so it must reset every field an option can set.
int32_t qorpkgoptions(PackageCtx* ctx) {
  const char** paths[3] = {&ctx->privatePath, &ctx->publicPath, &ctx->systemPath};
  int32_t* lens[3] = {&ctx->privatePathLen, &ctx->publicPathLen, &ctx->systemPathLen};
  for (int32_t k = 0; k < 3; ++k) {
    const Collection& c = kCollections[k];
    // A failure here does not end the loop. Status and text are kept for each collection, so that
    // a message appears only if that collection matters.
    ctx->resolveStatus[k] = qorpkgcolldir(c.option, static_cast<int32_t>(std::strlen(c.option)), paths[k], lens[k], ctx);
    ctx->resolveText[k][0] = '\0';
    if (ctx->resolveStatus[k] != 0) {
      const char* t = qorpkgstatustext(ctx->resolveStatus[k]);
      zfieldcopy(t, zstrlen(t), ctx->resolveText[k], sizeof ctx->resolveText[k] - 1);
      ctx->resolveText[k][ztrimlen(ctx->resolveText[k], sizeof ctx->resolveText[k] - 1)] = '\0';
    }
  }
  // The status of the System collection decides the outcome, whichever collection is used in the
  // end.
  const int32_t result = ctx->resolveStatus[2];
  ctx->collection = 0;
  // Private is the default path. This has to follow the loop above, because setCollection copies
  // the paths resolved there.
  setCollection(ctx, 1);
  ctx->noWarn = 0;
  ctx->versionText = nullptr;
  ctx->versionLen = 0;
  const bool install = ctx->subcommand == PKG_INSTALL;
  for (SlistRec* it = ctx->item->next; it != nullptr; it = it->next) {
    if (isOperand(it, ctx->subcommand)) {
      // INSTALL needs no search for an existing package and returns as soon as the next operand is
      // reached.
      if (install) return result;
      break;
    }
    switch (it->type) {
      case PKI_PRIVATE:
      case PKI_PUBLIC:
      case PKI_SYSTEM:
        ctx->collection = it->type;
        setCollection(ctx, it->type);
        if (install && ctx->resolveStatus[it->type - 1] != 0) {
          hkMessage(177, 188, static_cast<const char*>(ctx->resolveText[it->type - 1]));
        }
        break;
      case PKI_VERSION:
        if (it->next == nullptr || it->next->type != PKI_VERSION_TEXT) return RC_BADVALUE;
        // Steps onto the version text so that the loop does not meet it as an unknown item.
        it = it->next;
        // versionText must be non-null for qorpkgload to check the version, so a missing name
        // becomes an empty text, which is then refused there.
        ctx->versionText = it->name != nullptr ? it->name + 1 : "";
        ctx->versionLen = nameLength(it->name);
        break;
      case PKI_PARSETIME:
        if (!install && ctx->subcommand != PKG_UNINSTALL) hkMessage(177, 196);
        break;
      case PKI_NOWARN:
        if (ctx->subcommand == PKG_UNINSTALL) {
          ctx->noWarn = 1;
        } else {
          hkMessage(177, 197);
        }
        break;
      default:
        hkLogf("Unknown item found in statement");
        return RC_BADVALUE;
    }
  }
  if (ctx->collection == 0 && ctx->nameLen > 0 && qorpkgnameok(ctx->name, ctx->nameLen)) {
    // The first collection that holds the package.
    const char* p[3] = {ctx->privatePath, ctx->publicPath, ctx->systemPath};
    const int32_t l[3] = {ctx->privatePathLen, ctx->publicPathLen, ctx->systemPathLen};
    // Private comes first, then Public, then System: a package in both Public and System is taken
    // from Public. If none has it, the Private default stays. ctx->collection remains 0, as no
    // option named one.
    for (int32_t k = 0; k < 3; ++k) {
      if (p[k] == nullptr) continue;
      Joined dir;
      dir.add(p[k], l[k]).add("/").add(ctx->name, ctx->nameLen);
      if (dir.ok && hkDirOpen(dir.text, dir.length, qortaskhandle(), HK_DIR_TEST, nullptr, nullptr) == 0) {
        setCollection(ctx, k + 1);
        break;
      }
    }
  }
  // A System collection that cannot be had ends the statement; say why.
  if (result != 0 && !(install && ctx->collection == 3)) {
    // INSTALL with the System option is left out because the option loop has already given this
    // message with the same text.
    hkMessage(177, 188, static_cast<const char*>(ctx->resolveText[2]));
  }
  // A collection whose directory could not be had serves no operand.
  if (result == 0 && ctx->path == nullptr) {
    const int32_t k = ctx->collection != 0 ? ctx->collection - 1 : 0;
    if (!install) hkMessage(177, 188, static_cast<const char*>(ctx->resolveText[k]));
    // A missing path with a status of 0 must still count as a failure, so 1 is returned in that
    // case.
    return ctx->resolveStatus[k] != 0 ? ctx->resolveStatus[k] : 1;
  }
  return result;
}

// Deletes a directory and what it holds, from the bottom up. The first failure stops the work and
// its code is passed up through the levels; entries deleted before it stay deleted.
int32_t qorpkgrmtree(const char* path, int32_t length) {
  void* task = qortaskhandle();
  HkDirEntry* listing = nullptr;
  int32_t count = 0;
  int32_t rc = hkDirOpen(path, length, task, HK_DIR_LIST, &listing, &count);
  if (rc == 0) {
    for (HkDirEntry* e = listing; e != nullptr && rc == 0; e = e->next) {
      Joined entry;
      entry.add(path, length).add("/").add(e->name, e->nameLength);
      if (!entry.ok) {
        rc = HKRC_BAD_PATH;
      } else if (e->isFile != 0) {
        rc = hkFileDelete(entry.text, entry.length, task);
      } else {
        rc = qorpkgrmtree(entry.text, entry.length);
      }
    }
    // The directory itself goes last, and only when every entry in it has been deleted.
    if (rc == 0) rc = hkFileDelete(path, length, task);
  }
  // Reached after a failure as well, so a listing is closed at each level of the recursion.
  if (listing != nullptr) hkDirClose(listing, task);
  return rc;
}

// Deletes the package's directory tree and, once that has worked, takes the package out of the
// loaded list. A package of the System collection is not removed: the message is given and 0
// returned.
int32_t qorpkguninstall(PackageCtx* ctx) {
  // The name becomes a path: only a package name may.
  if (!qorpkgnameok(ctx->name, ctx->nameLen)) {
    hkMessage(177, ctx->nameLen > 32 ? 179 : 180, static_cast<const char*>(ctx->nameCopy));
    return RC_BADVALUE;
  }
  if (ctx->collection == 3) {
    hkMessage(177, 193);
    return 0;
  }
  // Without a collection option only Private is meant. This sets aside the collection that the
  // search in qorpkgoptions may have found.
  if (ctx->collection == 0) setCollection(ctx, 1);
  Joined dir;
  dir.add(ctx->path, ctx->pathLen).add("/").add(ctx->name, ctx->nameLen);
  int32_t rc = dir.ok ? qorpkgrmtree(dir.text, dir.length) : HKRC_BAD_PATH;
  // Done only after the whole tree is gone; after a failed delete the package stays in the loaded
  // list.
  if (rc == 0) unlinkLoaded(qorstate(), ctx);
  // The NOWARN option silences the messages but does not change the code returned.
  if (rc != 0 && ctx->noWarn == 0) {
    if (rc == HKRC_NO_PATH) {
      hkMessage(177, 169, static_cast<const char*>(ctx->nameCopy), static_cast<const char*>(ctx->collectionName));
    } else {
      hkMessage(177, 189, qorpkgstatustext(rc));
      hkMessage(177, 191, static_cast<const char*>(ctx->nameCopy));
    }
  }
  return rc;
}

// Entry point of the statement. The first item gives the subcommand and the second its first
// operand; options and further operands follow. The item store is cleared on every way out, so
// nothing is left for the next statement.
int32_t qorpackage(SlistRec* first) {
  if (first == nullptr) {
    hkLogf("Missing parameters in PACKAGE call");
    qorpkginfoclear();
    return RC_BADVALUE;
  }
  CoreState* cs = qorstate();
  PackageCtx ctx{};
  if (hkInstHeapNew(zhostinstance, &ctx.heap, cs->owner, "qor PackPool") != 0 || ctx.heap == nullptr) {
    hkMessage(179, 800);
    qorpkginfoclear();
    return 1;
  }
  ctx.subcommand = first->type;
  int32_t rc = 0;
  if (ctx.subcommand == PKG_LIST) {
    // LIST has no operand, so the subcommand itself is the current item and the options start
    // right behind it.
    ctx.item = first;
  } else if (first->next == nullptr) {
    hkMessage(177, ctx.subcommand == PKG_INSTALL ? 185 : 174);
    rc = RC_BADVALUE;
  } else {
    takeOperand(&ctx, first->next);
  }
  if (rc == 0) rc = qorpkgoptions(&ctx);
  if (rc == 0) rc = runSubcommand(&ctx, cs);
  // The collection paths in ctx live in this heap, so it is released after the subcommand has
  // finished.
  hkHeapRelease(ctx.heap);
  qorpkginfoclear();
  return rc;
}
