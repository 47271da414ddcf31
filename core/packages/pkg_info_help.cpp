// PACKAGE INFO (a one-column table of seven rows from the information
// file) and PACKAGE HELP (the package's help file, line by line, to the log).
#include <cstring>

#include "core/chars/char_values.h"
#include "core/packages/packages.h"
#include "core/print/print_block.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "core/step/values.h"
#include "host/hkdir.h"
#include "host/hkfile.h"
#include "host/hkinstance.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"

namespace {

// Shows a loaded package to the user in two forms. qorpkginfo turns seven stored items into
// character matrices held in symbols, prints them as one table and clears the symbols again.
// qorpkghelp takes the stored Name, builds the path of the help file from it and logs that file
// record by record. Both call qorpkginfoload first, because the item store they read is filled
// there.
constexpr char kHelpRef[] = "HELPREF ";
// The help text gathered before it is logged.
constexpr int64_t kHelpMax = int64_t{1} << 20;

// len must equal the length of key, as it is passed on without being measured.
struct Row {
  const char* key;
  int32_t len;
};
// The order is that of the printed rows. Each of these keys has a label in qorpkginforow, so
// labels and values advance together; a key without one would shift the labels after it.
constexpr Row kRows[7] = {{"Name", 4},    {"Description", 11}, {"Author", 6},   {"Collection", 10},
                          {"Version", 7}, {"RequiresQOR", 11}, {"Directory", 9}};
constexpr const char* kInfoVars[4] = {"_PackageInfo", "PackageRowNames", "PackageColLab", "#PackInfo"};

// The lookup key is a length byte followed by the name, without a NUL: "#PackInfo" becomes 9 and
// its nine characters. The buffer limits a name to 39 characters.
ValueDesc* findVar(const char* name) {
  char key[40];
  const auto n = static_cast<int32_t>(std::strlen(name));
  key[0] = static_cast<char>(n);
  std::memcpy(key + 1, name, static_cast<size_t>(n));
  SymRequest req{key, nullptr};
  return qorsymfind(&req);
}

// Changes the descriptor alone, not the data, so rows times cols times elemLen has to match the
// bytes already stored.
void reshape(ValueDesc* v, int32_t rows, int32_t cols, uint32_t elemLen) {
  v->rows = rows;
  v->cols = cols;
  v->elemLen = elemLen;
}

int32_t helpFailure(const PackageCtx* ctx, int32_t rc) {
  hkMessage(177, 182, static_cast<const char*>(ctx->nameCopy));
  return rc;
}

}  // namespace

int32_t qorpkginfo(PackageCtx* ctx) {
  // The load has already reported its failure, so INFO ends here with 0, unlike HELP, which passes
  // the status on.
  if (qorpkginfoload(ctx) != 0) return 0;
  char values[7 * PKG_ROW_VALUE];
  char labels[7 * PKG_ROW_LABEL];
  int32_t vpos = 0;
  int32_t lpos = 0;
  for (const Row& r : kRows) qorpkginforow(r.key, r.len, values, &vpos, labels, &lpos);
  ValueDesc* rowNames = nullptr;
  ValueDesc* colLab = nullptr;
  ValueDesc* info = nullptr;
  ValueDesc* title = nullptr;
  // Each step runs only if the one before it succeeded, and the table is printed only when all
  // four variables exist.
  bool ok = qorsetcharvar("PackageRowNames", 15, labels, lpos, &rowNames) == 0 && rowNames != nullptr;
  if (ok) {
    reshape(rowNames, 7, 1, PKG_ROW_LABEL);
    ok = qorsetcharvar("PackageColLab", 13, "", 0, &colLab) == 0 && colLab != nullptr;
  }
  if (ok) {
    reshape(colLab, 1, 1, 0);
    ok = qorsetcharvar("_PackageInfo", 12, values, vpos, &info) == 0 && info != nullptr;
  }
  if (ok) {
    reshape(info, 7, 1, PKG_ROW_VALUE);
    ok = qorsetcharvar("#PackInfo", 9, "Package Information", 19, &title) == 0 && title != nullptr;
  }
  if (ok) {
    PrintBlock b{};
    b.value = info;
    b.cursor = static_cast<uint8_t*>(info->data);
    b.width = PKG_ROW_VALUE;
    b.colWidth = PKG_ROW_VALUE;
    b.colsPerLine = 1;
    b.lineGroups = 1;
    b.totalWidth = PKG_ROW_VALUE;
    b.label = title;
    b.rowNames = rowNames;
    b.rowNameCount = 7;
    b.colNames = colLab;
    b.colNameCount = 1;
    b.decimals = 99;
    qorprintmattable(&b, 0);
  }
  // Runs after a failed step too, so variables made before the failure are also cleared. Printing
  // must be finished by now, since the block points at their data.
  for (const char* name : kInfoVars) {
    if (ValueDesc* v = findVar(name)) qorvalclear(v);
  }
  return 0;
}

int32_t qorpkghelp(PackageCtx* ctx) {
  if (int32_t rc = qorpkginfoload(ctx); rc != 0) return rc;
  static char name[PKG_VALUE_MAX];
  int32_t nameLen = 0;
  if (!qorpkginfoget("Name", name, &nameLen)) {
    hkMessage(177, 181, static_cast<const char*>(ctx->nameCopy), " ");
    return RC_BADVALUE;
  }
  // The copy comes before the checks so that the messages below show the Name item instead of the
  // operand.
  qorpkgnamecopy(ctx, name, nameLen);
  // The help file is one component inside the package's help directory.
  if (nameLen == 0 || std::memchr(name, '/', static_cast<size_t>(nameLen)) != nullptr ||
      std::memchr(name, '\\', static_cast<size_t>(nameLen)) != nullptr ||
      std::memchr(name, '\0', static_cast<size_t>(nameLen)) != nullptr ||
      (nameLen <= 2 && std::memcmp(name, "..", static_cast<size_t>(nameLen)) == 0)) {
    // Comparing only nameLen bytes with ".." catches both "." and "..", while the length test
    // before it lets longer names that begin with dots pass.
    hkMessage(179, 802, static_cast<const char*>(ctx->nameCopy), static_cast<const char*>(ctx->nameCopy));
    return RC_BADVALUE;
  }
  static char path[PKG_VALUE_MAX + 2048];
  int32_t n = 0;
  auto add = [&](const char* s, int32_t k) {
    // A piece that would not leave room for the final NUL is left out.
    if (n + k < static_cast<int32_t>(sizeof path) - 1) {
      std::memcpy(path + n, s, static_cast<size_t>(k));
      n += k;
    }
  };
  add(ctx->path, ctx->pathLen);
  add("/", 1);
  add(ctx->name, ctx->nameLen);
  add("/help/", 6);
  add(name, nameLen);
  add(".txt", 4);
  path[n] = '\0';
  void* task = qortaskhandle();
  int32_t rc = hkFilerefAssign(kHelpRef, task, 0, path, n, 0);
  if (rc != 0) return helpFailure(ctx, rc);
  void* file = nullptr;
  HkFileOpenRequest req{HK_FILE_TEXT, HK_FILE_READ, 256, {}};
  rc = hkFileOpen(&file, kHelpRef, task, &req);
  if (rc != 0) {
    if (file != nullptr) hkFileClose(file);
    hkFilerefClear(kHelpRef, task);
    return helpFailure(ctx, rc);
  }
  // Lines are logged as they are read; the text is bounded all the same.
  int64_t total = 0;
  for (;;) {
    const char* record = nullptr;
    int64_t len = 0;
    rc = hkFileReadRecord(file, &record, &len);
    if (hkIsEof(rc)) {
      rc = 0;
      break;
    }
    // Each record counts one byte extra for its line end, so 80 bytes add 81. Going over the limit
    // stops with rc still 0: the lines logged so far stand, and the message tells of the cut.
    if (rc == 0 && (total += len + 1) > kHelpMax) {
      hkMessage(179, 803, static_cast<const char*>(ctx->nameCopy), kHelpMax);
      break;
    }
    if (rc != 0) {
      hkMessage(177, 51, qorpkgstatustext(rc));
      // This exit returns directly and so releases the file and fileref itself; the break exits
      // use the shared release after the loop.
      hkFileClose(file);
      hkFilerefClear(kHelpRef, task);
      return helpFailure(ctx, rc);
    }
    // A record holding CRs is several lines.
    auto* line = static_cast<char*>(hkHeapAlloc(ctx->heap, static_cast<uint64_t>(len) + 1, 0));
    if (line == nullptr) {
      hkMessage(179, 800);
      rc = 1;
      break;
    }
    int64_t start = 0;
    // Running to i == len makes the end of the record close the last line. For "a\rb", i = 1 logs
    // "a" and sets start to 2, then i = 3 logs "b". An empty record logs one empty line.
    for (int64_t i = 0; i <= len; ++i) {
      if (i < len && record[i] != '\r') continue;
      std::memcpy(line, record + start, static_cast<size_t>(i - start));
      line[i - start] = '\0';
      // The text goes through "%s" so that a percent sign in the help file is not taken as a
      // format.
      hkLogf("%s", static_cast<const char*>(line));
      start = i + 1;
    }
    hkHeapFree(ctx->heap, line);
  }
  hkFileClose(file);
  hkFilerefClear(kHelpRef, task);
  return rc;
}
