// CALL EXECUTEFILE(file <, encoding>): the statements of an external file
// run next, in file order, followed by RESUME.
//
// At the immediate level the call only records its arguments in the
// variables "exfiltmp" and "exfilcei"; the executor then runs the module
// "_EXECUTEFILE", whose EXECUTEFILE("immediate global") reads the file those
// variables name, or, when no module library supplies that module, reads
// it itself through qorexecfilenow. Anywhere else (inside a module, or
// while pushed text runs) the file is read at once.
#include <cstring>

#include "core/chars/char_values.h"
#include "core/step/errors.h"
#include "core/text/execute_file.h"
#include "core/link/handlers.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "core/text/transcode.h"
#include "core/step/values.h"
#include "core/step/accessors.h"
#include "host/hkfile.h"
#include "host/hkinstance.h"
#include "host/hkparse.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"

namespace {

constexpr char kFileVar[] = "exfiltmp";
constexpr char kEncodingVar[] = "exfilcei";
constexpr char kFromVariables[] = "immediate global";
constexpr char kHeapName[] = "qor EXECUTE";
constexpr char kPathFileref[] = "EXFILREF";
constexpr char kPathFilerefOpen[] = "exfilref";
constexpr char kResume[] = "RESUME;";
constexpr int32_t kFilerefWidth = 8;
constexpr int64_t kBufferStep = 65536;
constexpr int32_t kMaxLines = 32766;
constexpr uint32_t kHeapFlags = 0x80000000u;

// A NUL-terminated copy of a field for a message argument (long ones cut).
struct NameText {
  char buf[1024];
  NameText(const char* p, int32_t n) {
    if (n < 0) n = 0;
    if (n > static_cast<int32_t>(sizeof buf) - 1) n = sizeof buf - 1;
    if (n > 0) std::memcpy(buf, p, static_cast<size_t>(n));
    buf[n] = '\0';
  }
  const char* c() const { return buf; }
};

// The host's text of a status, without its closing period (the message
// supplies its own).
const char* statusText(int32_t rc) {
  char* t = qormsgtext(rc);
  if (t == nullptr) return "";
  int32_t n = zstrlen(t);
  if (n > 0 && t[n - 1] == '.') t[n - 1] = '\0';
  return t;
}

bool atImmediateLevel(const CoreState* cs) {
  const ModuleRec* m = cs->curModule;
  return m == nullptr || std::memcmp(m->name, "immed   ", 8) == 0;
}

bool hasValue(const ValueDesc* v) { return v != nullptr && (v->data != nullptr || v->handle != nullptr); }

int32_t nameLength(const char* name) { return name != nullptr ? static_cast<uint8_t>(name[0]) : 0; }

// The symbol `name` of the current scope. The search follows the order the
// scope's tree was built in: with names folded, a search in exact order
// would take the wrong branch wherever folding reorders names ("exfiltmp"
// sorts after "X" by bytes, before it folded), and folding lets no other
// spelling of the name coexist, so nothing is lost by keeping the order.
ValueDesc* scopeSymbol(const char* name, int32_t len) {
  char key[16];
  key[0] = static_cast<char>(len);
  std::memcpy(key + 1, name, static_cast<size_t>(len));
  SymRequest req{key, nullptr};
  return qorsymfind(&req);
}

// Records the arguments of a call at the immediate level.
int32_t recordArguments(OpRec* op) {
  const OperandSlot& file = qoroparg(op, 1);
  const ValueDesc* x = file.value;
  const char* text;
  int32_t len;
  if (hasValue(x)) {
    if (!qorischar(x)) return RC_NOTCHAR;
    text = qorcharelem(x, 0);
    len = qorcharlen(x);
  } else {
    // A name without a value is taken as a fileref name.
    text = file.name != nullptr ? file.name + 1 : "";
    len = nameLength(file.name);
  }
  ValueDesc* out = nullptr;
  if (qorsetcharvar(kFileVar, sizeof kFileVar - 1, text, len, &out) != 0) return RC_NOMEM;
  const ValueDesc* enc = op->narg >= 2 ? qorargvalue(op, 2) : nullptr;
  if (enc != nullptr) {
    if (!qorischar(enc)) return RC_NOTCHAR;
    if (qorsetcharvar(kEncodingVar, sizeof kEncodingVar - 1, qorcharelem(enc, 0), qorcharlen(enc), &out) != 0) {
      return RC_NOMEM;
    }
  } else if (ValueDesc* old = scopeSymbol(kEncodingVar, sizeof kEncodingVar - 1)) {
    // An encoding of an earlier call must not apply to this file.
    qorvalclear(old);
  }
  return RC_OK;
}

// What to read: a physical path or a fileref, and the encoding.
struct FileSpec {
  const char* text = nullptr;  // path, or fileref name when isFileref
  int32_t len = 0;
  bool isFileref = false;
  const char* encoding = nullptr;
  int32_t encodingLen = 0;
};

// The work of one read: the private heap, the open file, the lines.
class FileReader {
 public:
  explicit FileReader(CoreState* cs) : cs_(cs) {}
  ~FileReader() {
    if (file_ != nullptr) hkFileClose(file_);
    if (heap_ != nullptr) hkHeapRelease(heap_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  int32_t run(const FileSpec& f);

 private:
  int32_t open(const FileSpec& f);
  int32_t openFileref(const char* name, int32_t len);
  int32_t append(const char* record, int64_t len);
  void pushLines();

  struct Line {
    int64_t offset;  // into buffer_, which may move as it grows
    int64_t length;
  };

  CoreState* cs_;
  HkHeap* heap_ = nullptr;
  void* file_ = nullptr;
  char* buffer_ = nullptr;
  int64_t capacity_ = 0;
  int64_t used_ = 0;
  Line* lines_ = nullptr;
  int32_t count_ = 0;
};

int32_t FileReader::openFileref(const char* name, int32_t len) {
  char ref[kFilerefWidth];
  zblankmove(name, len, ref, kFilerefWidth);
  HkFileOpenRequest req{HK_FILE_TEXT, HK_FILE_READ, 132, {}};
  return hkFileOpen(&file_, ref, qortaskhandle(), &req);
}

int32_t FileReader::open(const FileSpec& f) {
  if (f.isFileref) {
    if (f.len > kFilerefWidth) {
      hkMessage(177, 41, NameText(f.text, f.len).c(), "Invalid fileref");
      return RC_MSGISSUED;
    }
    int32_t rc = openFileref(f.text, f.len);
    if (rc != 0) {
      file_ = nullptr;
      hkMessage(177, 41, NameText(f.text, f.len).c(), statusText(rc));
      return RC_MSGISSUED;
    }
    return RC_OK;
  }
  int32_t rc = hkFilerefAssign(kPathFileref, qortaskhandle(), 0, f.text, f.len, 0);
  if (rc == 0) {
    HkFileOpenRequest req{HK_FILE_TEXT, HK_FILE_READ, 132, {}};
    rc = hkFileOpen(&file_, kPathFilerefOpen, qortaskhandle(), &req);
  }
  if (rc != 0) {
    file_ = nullptr;
    // A short text that is no file may be a fileref.
    if (f.len <= kFilerefWidth && openFileref(f.text, f.len) == 0) return RC_OK;
    file_ = nullptr;
    hkMessage(177, 41, NameText(f.text, f.len).c(), statusText(rc));
    return RC_MSGISSUED;
  }
  return RC_OK;
}

int32_t FileReader::append(const char* record, int64_t len) {
  if (count_ == kMaxLines) {
    hkMessage(179, 300, kMaxLines);
    return RC_MSGISSUED;
  }
  int64_t need = used_ + len + 1;
  if (need > capacity_) {
    int64_t grown = capacity_;
    while (grown < need) grown += kBufferStep;
    void* moved = hkHeapGrow(heap_, buffer_, static_cast<uint64_t>(grown));
    if (moved == nullptr) {
      moved = hkHeapAlloc(heap_, static_cast<uint64_t>(grown), kHeapFlags);
      if (moved == nullptr) return RC_NOMEM;
      std::memcpy(moved, buffer_, static_cast<size_t>(used_));
      hkHeapFree(heap_, buffer_);
    }
    buffer_ = static_cast<char*>(moved);
    capacity_ = grown;
  }
  std::memcpy(buffer_ + used_, record, static_cast<size_t>(len));
  buffer_[used_ + len] = '\0';
  lines_[count_++] = Line{used_, len};
  used_ = need;
  return RC_OK;
}

void FileReader::pushLines() {
  auto* session = static_cast<HkParseSession*>(cs_->session);
  hkParseRun(session);
  cs_->pushedText = 1;
  hkParseSubmit(session, kResume, sizeof kResume - 1);
  // Pushed from the last line to the first, they are read in file order.
  for (int32_t i = count_ - 1; i >= 0; --i) {
    hkParseSubmit(session, buffer_ + lines_[i].offset, lines_[i].length);
  }
}

int32_t FileReader::run(const FileSpec& f) {
  if (hkInstHeapNew(zhostinstance, &heap_, cs_->owner, kHeapName) != 0 || heap_ == nullptr) {
    heap_ = nullptr;
    return RC_NOMEM;
  }
  int32_t rc = open(f);
  if (rc != RC_OK) return rc;
  buffer_ = static_cast<char*>(hkHeapAlloc(heap_, kBufferStep, kHeapFlags));
  lines_ = static_cast<Line*>(hkHeapAlloc(heap_, sizeof(Line) * kMaxLines, kHeapFlags));
  if (buffer_ == nullptr || lines_ == nullptr) return RC_NOMEM;
  capacity_ = kBufferStep;
  for (;;) {
    const char* record = nullptr;
    int64_t len = 0;
    int32_t status = hkFileReadRecord(file_, &record, &len);
    if (hkIsEof(status)) break;
    if (status != 0) {
      hkMessage(177, 51, statusText(status));
      return RC_MSGISSUED;
    }
    if (len == 0) continue;
    if (f.encoding != nullptr) {
      char* converted = nullptr;
      int64_t convertedLen = 0;
      status = qortranscode(heap_, record, len, f.encoding, f.encodingLen, &converted, &convertedLen);
      if (status != 0) {
        hkMessage(177, 187, NameText(f.encoding, f.encodingLen).c());
        return RC_MSGISSUED;
      }
      if (convertedLen != 0) {
        record = converted;
        len = convertedLen;
      }
    }
    rc = append(record, len);
    if (rc != RC_OK) return rc;
  }
  // An empty file still resumes the paused flow.
  pushLines();
  return RC_EXECNOW;
}

// The file and encoding recorded by a top-level call; false after (177,41).
bool fromVariables(FileSpec* f) {
  const ValueDesc* path = scopeSymbol(kFileVar, sizeof kFileVar - 1);
  if (!qorischar(path) || !hasValue(path)) {
    hkMessage(177, 41, kFromVariables, "Physical file does not exist");
    return false;
  }
  f->text = qorcharelem(path, 0);
  f->len = qorcharlen(path);
  f->isFileref = false;
  f->encoding = nullptr;
  f->encodingLen = 0;
  const ValueDesc* cei = scopeSymbol(kEncodingVar, sizeof kEncodingVar - 1);
  if (qorischar(cei) && hasValue(cei)) {
    f->encoding = qorcharelem(cei, 0);
    f->encodingLen = qorcharlen(cei);
  }
  return true;
}

// Reads the file the arguments (or the recorded variables) name.
int32_t readFile(OpRec* op, CoreState* cs) {
  const OperandSlot& file = qoroparg(op, 1);
  const ValueDesc* x = file.value;
  const ValueDesc* enc = op->narg >= 2 ? qorargvalue(op, 2) : nullptr;
  const bool xHasValue = hasValue(x);
  if (xHasValue && !qorischar(x)) return RC_NOTCHAR;
  if (op->narg >= 2 && (!hasValue(enc) || !qorischar(enc) || !xHasValue)) return RC_NOTCHAR;
  FileSpec f;
  if (xHasValue) {
    f.text = qorcharelem(x, 0);
    f.len = qorcharlen(x);
  } else {
    f.text = file.name != nullptr ? file.name + 1 : "";
    f.len = nameLength(file.name);
    f.isFileref = true;
  }
  if (hasValue(enc)) {
    f.encoding = qorcharelem(enc, 0);
    f.encodingLen = qorcharlen(enc);
  }
  // Only the whole text "immediate global" asks for the recorded variables.
  constexpr int32_t kMarkLen = sizeof kFromVariables - 1;
  if (xHasValue && ztrimlen(f.text, f.len) == kMarkLen && std::memcmp(f.text, kFromVariables, kMarkLen) == 0 &&
      !fromVariables(&f)) {
    return RC_MSGISSUED;
  }
  FileReader reader(cs);
  return reader.run(f);
}

}  // namespace

int32_t qorbiexecutefile(OpRec* op, CoreState* cs, int32_t) {
  if (op->narg < 1) return RC_NOTCHAR;
  if (atImmediateLevel(cs) && cs->pauseDepth == 0) return recordArguments(op);
  return readFile(op, cs);
}

void qorexecfilenow(CoreState* cs) {
  FileSpec f;
  int32_t rc = RC_MSGISSUED;
  if (fromVariables(&f)) {
    FileReader reader(cs);
    rc = reader.run(f);
  }
  if (rc == RC_EXECNOW) {
    cs->msgNo = RC_EXECNOW;
    return;
  }
  if (rc == RC_MSGISSUED) {
    cs->msgNo = RC_HOSTERR;
    return;
  }
  cs->msgNo = static_cast<int16_t>(rc);
  qoroperror();
}
