/*
 * Supplies a parser with lines from a list of sources: files, standard input, the prompt, and
 * pieces of text put in front or queued. The front source is the one being read, and its current
 * line lives in the members of HkParseInput; when a piece goes in front, that state is parked in
 * the source below and comes back when the piece is dropped. ensureLine and nextLine load a line
 * or drop an exhausted source and report which edge was met. Lines from files arrive in chunks, so
 * fill, slice and rest may read further while a line is still open.
 */
#include "platform/parse/parse_input.h"

#include <cstdlib>
#include <unistd.h>

#include "platform/parse/parse_messages.h"
#include "platform/supervisor/hooks.h"

namespace {

// Characters read from a file at a time, and how much of a line already
// read may lie behind the reading position before it is dropped.
constexpr size_t kChunk = 65536;
constexpr size_t kKeepBehind = 65536;

// Standard input is held in the same kind of pointer as opened files but must stay open for the
// rest of the process.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr && f != stdin) std::fclose(f);
  }
};

// One reader serves every HkParseInput; while none is set, the default prompt is used.
HkLineReader& lineReader() {
  static HkLineReader reader;
  return reader;
}

// Set by the line reader during its call: the statement was cancelled.
bool readerCancelled = false;

// Reads one line (without its end) from f; false at end of file.
bool readLine(std::FILE* f, std::string& out) {
  char* buf = nullptr;
  size_t cap = 0;
  // getline allocates the buffer, which has to be freed even when it reports the end of input.
  ssize_t n = ::getline(&buf, &cap, f);
  if (n < 0) {
    std::free(buf);
    return false;
  }
  out.assign(buf, static_cast<size_t>(n));
  std::free(buf);
  // The newline goes first, then a carriage return before it: "a;\r\n" becomes "a;". A last line
  // without a newline is still delivered.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return true;
}

bool defaultPrompt(std::string& line, bool continuation) {
  // The prompt text appears only at a terminal, so piped input draws none, and on standard error,
  // which keeps it out of standard output.
  if (::isatty(STDIN_FILENO)) {
    std::fputs(continuation ? "  > " : "qor> ", stderr);
    std::fflush(stderr);
  }
  return readLine(stdin, line);
}

}  // namespace

struct HkParseInput::Source {
  HkSourceKind kind;
  std::string name;
  std::unique_ptr<std::FILE, FileCloser> file;
  bool opened = false;
  std::string text;  // PIECE and text sources
  size_t textPos = 0;
  // Tells where the characters come from, which the kind alone doesn't: addText makes a FILE
  // source that is read from memory.
  bool fromText = false;
  bool textEnd = false;  // a piece that follows text run by EXECUTE
  int lineNo = 0;
  // Saved place on the current line while a piece in front is read.
  std::string savedLine;
  size_t savedPos = 0;
  bool savedHave = false;
  bool savedOpen = false;
  size_t savedBase = 0;
};

// Moves the whole reading state into the source and leaves an empty one, ready for the source put
// in front. base_ goes along, or columns on a long line would be wrong after the return.
void HkParseInput::saveLine(Source& s) {
  s.savedLine = std::move(line_);
  s.savedPos = pos_;
  s.savedHave = haveLine_;
  s.savedOpen = lineOpen_;
  s.savedBase = base_;
  line_.clear();
  pos_ = 0;
  haveLine_ = false;
  lineOpen_ = false;
  base_ = 0;
}

void HkParseInput::restoreLine(Source& s) {
  line_ = std::move(s.savedLine);
  pos_ = s.savedPos;
  haveLine_ = s.savedHave;
  // A line can be open only if there is one, so the open mark counts only together with savedHave.
  lineOpen_ = s.savedHave && s.savedOpen;
  base_ = s.savedBase;
  s.savedLine.clear();
  s.savedHave = false;
  s.savedOpen = false;
}

HkParseInput::HkParseInput() = default;
HkParseInput::~HkParseInput() = default;

void HkParseInput::setLineReader(HkLineReader reader) { lineReader() = std::move(reader); }

void HkParseInput::cancelStatement() { readerCancelled = true; }

// Reports a cancelled statement once; the mark is cleared by asking.
bool HkParseInput::takeCancel() {
  const bool c = cancelled_;
  cancelled_ = false;
  return c;
}

void HkParseInput::addFile(const std::string& path) {
  auto s = std::make_unique<Source>();
  s->kind = HkSourceKind::FILE;
  s->name = path;
  sources_.push_back(std::move(s));
}

void HkParseInput::addStdin() {
  auto s = std::make_unique<Source>();
  s->kind = HkSourceKind::STDIN;
  s->name = "standard input";
  sources_.push_back(std::move(s));
}

void HkParseInput::addPrompt() {
  auto s = std::make_unique<Source>();
  s->kind = HkSourceKind::PROMPT;
  s->name = "terminal";
  sources_.push_back(std::move(s));
  // Holds the position of the foremost prompt, which each insertion or removal before it has to
  // shift.
  if (firstPrompt_ == kNoPrompt) firstPrompt_ = sources_.size() - 1;
}

void HkParseInput::findPrompt() {
  firstPrompt_ = kNoPrompt;
  for (size_t i = 0; i < sources_.size(); ++i) {
    if (sources_[i]->kind == HkSourceKind::PROMPT) {
      firstPrompt_ = i;
      return;
    }
  }
}

void HkParseInput::addText(std::string text, const std::string& name) {
  auto s = std::make_unique<Source>();
  // As a FILE it ends with SOURCE_END instead of PIECE_END, and dropPieces leaves it in place.
  s->kind = HkSourceKind::FILE;
  s->name = name;
  s->text = std::move(text);
  s->fromText = true;
  sources_.push_back(std::move(s));
}

void HkParseInput::push(std::string text, bool textEnd) {
  auto s = std::make_unique<Source>();
  s->kind = HkSourceKind::PIECE;
  s->name = "pushed text";
  s->text = std::move(text);
  s->fromText = true;
  s->textEnd = textEnd;
  if (!sources_.empty() && spentPiece()) {
    // A piece read to its end that the reader has not yet left (text run
    // by EXECUTE ends with RESUME, and the step goes on before the input is
    // read again): it goes now, or every EXECUTE of a loop would leave one
    // behind. The source below keeps the place saved when the piece came.
    sources_.pop_front();
    // The dropped front was a piece, so a recorded prompt lies at 1 or later and the index can't
    // go below 0.
    if (firstPrompt_ != kNoPrompt) --firstPrompt_;
    line_.clear();
    pos_ = 0;
    haveLine_ = false;
    lineOpen_ = false;
    base_ = 0;
  } else if (!sources_.empty()) {
    saveLine(*sources_.front());
  } else {
    line_.clear();
    pos_ = 0;
    haveLine_ = false;
    lineOpen_ = false;
    base_ = 0;
  }
  sources_.push_front(std::move(s));
  if (firstPrompt_ != kNoPrompt) ++firstPrompt_;
}

// Needs at least one source. An empty piece not yet started counts as spent as well.
bool HkParseInput::spentPiece() const {
  const Source& f = *sources_.front();
  return f.kind == HkSourceKind::PIECE && f.fromText && f.textPos >= f.text.size() && !lineOpen_ &&
         (!haveLine_ || pos_ >= line_.size());
}

void HkParseInput::insertBeforePrompt(std::unique_ptr<Source> piece) {
  if (firstPrompt_ != kNoPrompt) {
    const size_t i = firstPrompt_;
    // The rest of the prompt's current line is pending input too: it stays
    // in front of the queued text.
    Source& prompt = *sources_[i];
    std::string restText;
    // The front source's line is in the members, while a prompt further back has its line in the
    // saved fields; the rest is taken from, and cleared in, the matching place.
    bool current = i == 0;
    if (current && haveLine_ && pos_ < line_.size()) restText = line_.substr(pos_);
    if (!current && prompt.savedHave && prompt.savedPos < prompt.savedLine.size())
      restText = prompt.savedLine.substr(prompt.savedPos);
    if (current) {
      haveLine_ = false;
      line_.clear();
      pos_ = 0;
    } else {
      prompt.savedHave = false;
      prompt.savedLine.clear();
      prompt.savedPos = 0;
    }
    // Inserting moves only the owning pointers, so the reference to the prompt's Source stays
    // valid for the name read below.
    sources_.insert(sources_.begin() + static_cast<long>(i), std::move(piece));
    ++firstPrompt_;
    if (!restText.empty()) {
      auto r = std::make_unique<Source>();
      r->kind = HkSourceKind::PIECE;
      r->name = prompt.name;
      r->text = std::move(restText);
      r->fromText = true;
      // Takes the same index, which puts the rest ahead of the new piece. With the prompt at 0 and
      // " b" unread, the order becomes " b", the piece, the prompt, and firstPrompt_ ends at 2.
      sources_.insert(sources_.begin() + static_cast<long>(i), std::move(r));
      ++firstPrompt_;
    }
    return;
  }
  sources_.push_back(std::move(piece));
}

void HkParseInput::queue(std::string text) {
  auto s = std::make_unique<Source>();
  s->kind = HkSourceKind::PIECE;
  s->name = "queued text";
  s->text = std::move(text);
  s->fromText = true;
  insertBeforePrompt(std::move(s));
}

void HkParseInput::dropPieces() {
  bool frontDropped = false;
  for (auto it = sources_.begin(); it != sources_.end();) {
    if ((*it)->kind == HkSourceKind::PIECE) {
      // The members then hold a line of a piece that is gone. If the front stays, its current line
      // must be left alone.
      if (it == sources_.begin()) frontDropped = true;
      it = sources_.erase(it);
    } else {
      ++it;
    }
  }
  findPrompt();
  if (frontDropped) {
    line_.clear();
    pos_ = 0;
    haveLine_ = false;
    lineOpen_ = false;
    base_ = 0;
    if (!sources_.empty()) restoreLine(*sources_.front());
  }
}

void HkParseInput::readChunk() {
  Source& s = *sources_.front();
  std::FILE* f = s.file.get();
  size_t n = 0;
  int c = EOF;
  // Stops at the chunk limit without looking ahead. A line of exactly kChunk characters therefore
  // stays open, and the next call finds its newline and adds nothing.
  while (n < kChunk && (c = getc_unlocked(f)) != EOF) {
    if (c == '\n') break;
    line_ += static_cast<char>(c);
    ++n;
  }
  if (c == '\n' || c == EOF) {
    lineOpen_ = false;
    // The size test spares a carriage return that has already been read past, which would
    // otherwise leave pos_ beyond the end of the line.
    if (!line_.empty() && line_.back() == '\r' && line_.size() > pos_) line_.pop_back();
  }
  hkAttnPoll();
}

// Tells whether the character k places after the reading position exists, reading on while the
// line is open. Text already passed may be dropped, so offsets into line_ don't survive the call.
bool HkParseInput::fill(size_t k) {
  while (lineOpen_ && pos_ + k >= line_.size()) {
    if (pos_ >= kKeepBehind) {
      line_.erase(0, pos_);
      // Keeps columns right after the drop: with pos_ at 70000, base_ grows by 70000 and pos_
      // becomes 0, so column() is unchanged.
      base_ += pos_;
      pos_ = 0;
    }
    readChunk();
  }
  return pos_ + k < line_.size();
}

std::string HkParseInput::rest() {
  if (!haveLine_) return std::string();
  while (lineOpen_) readChunk();
  return pos_ < line_.size() ? line_.substr(pos_) : std::string();
}

std::string HkParseInput::slice(size_t n) {
  if (!haveLine_) return std::string();
  // fill takes a zero-based distance, so n characters need n - 1. The test keeps n = 0 from
  // wrapping around. The reading position doesn't move.
  if (n > 0) fill(n - 1);
  return pos_ < line_.size() ? line_.substr(pos_, n) : std::string();
}

void HkParseInput::skipLine() {
  for (;;) {
    pos_ = line_.size();
    if (!lineOpen_) return;
    // Each chunk is thrown away before the next is read, so skipping a very long line doesn't
    // gather it in memory.
    line_.clear();
    base_ += pos_;
    pos_ = 0;
    readChunk();
  }
}

// Counts from 1 and includes the part of the line already dropped; the cap keeps the value within
// a signed 32-bit integer.
size_t HkParseInput::column() const {
  size_t c = base_ + pos_ + 1;
  return c > 0x7FFFFFFF ? 0x7FFFFFFF : c;
}

int HkParseInput::line() const { return sources_.empty() ? 0 : sources_.front()->lineNo; }

bool HkParseInput::inPiece() const { return !sources_.empty() && sources_.front()->kind == HkSourceKind::PIECE; }

bool HkParseInput::atTextEnd() const { return !sources_.empty() && sources_.front()->textEnd; }

bool HkParseInput::loadLine(Source& s, bool continuation) {
  if (s.fromText) {
    if (s.textPos >= s.text.size()) return false;
    size_t nl = s.text.find('\n', s.textPos);
    size_t end = nl == std::string::npos ? s.text.size() : nl;
    line_.assign(s.text, s.textPos, end - s.textPos);
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    // Steps past the newline, so "a\nb\n" gives two lines and no empty third one.
    s.textPos = nl == std::string::npos ? s.text.size() : nl + 1;
    lineOpen_ = false;
    base_ = 0;
  } else if (s.kind == HkSourceKind::PROMPT) {
    HkLineReader& reader = lineReader();
    // Cleared before the call so that only a cancel made during this read counts, and copied
    // before ok is tested, so one made at the end of input is kept too.
    readerCancelled = false;
    bool ok = reader ? reader(line_, continuation) : defaultPrompt(line_, continuation);
    cancelled_ = readerCancelled;
    readerCancelled = false;
    if (!ok) return false;
    lineOpen_ = false;
    base_ = 0;
  } else {
    if (!s.opened) {
      s.opened = true;
      if (s.kind == HkSourceKind::STDIN) {
        s.file.reset(stdin);
      } else {
        s.file.reset(std::fopen(s.name.c_str(), "rb"));
        // A file that can't be opened yields no line, so the caller drops it like one that has
        // ended and reading goes on with the next source.
        if (!s.file) hkParseMsg(HK_PARSE_MSG_CANNOT_OPEN, s.name.c_str());
      }
    }
    if (!s.file) return false;
    line_.clear();
    pos_ = 0;
    base_ = 0;
    // Looks one character ahead to tell the end of the file from an empty line, which still counts
    // as a line.
    int c = getc_unlocked(s.file.get());
    if (c == EOF) {
      hkAttnPoll();  // a read cut short by a signal ends the step, not the input
      return false;
    }
    ungetc(c, s.file.get());
    // Must be set before the read, as readChunk only ever clears it.
    lineOpen_ = true;
    readChunk();
    // A byte-order mark that begins a UTF-8 file is no part of its text.
    if (s.lineNo == 0 && line_.compare(0, 3, "\xEF\xBB\xBF") == 0) line_.erase(0, 3);
  }
  ++s.lineNo;
  pos_ = 0;
  haveLine_ = true;
  return true;
}

// Drops the exhausted front source; the one below resumes where it was left.
HkInputEdge HkParseInput::dropFront() {
  HkSourceKind kind = sources_.front()->kind;
  // Name and line number are copied before the source is destroyed, so they can still be asked for
  // afterwards.
  endedName_ = sources_.front()->name;
  endedLine_ = sources_.front()->lineNo;
  sources_.pop_front();
  // Removing the front moves a later prompt down by one. If the front was the prompt itself, the
  // index becomes kNoPrompt and the next line looks for another.
  if (firstPrompt_ != kNoPrompt) firstPrompt_ = firstPrompt_ == 0 ? kNoPrompt : firstPrompt_ - 1;
  if (firstPrompt_ == kNoPrompt && kind == HkSourceKind::PROMPT) findPrompt();
  line_.clear();
  pos_ = 0;
  haveLine_ = false;
  lineOpen_ = false;
  base_ = 0;
  if (!sources_.empty() && sources_.front()->savedHave) restoreLine(*sources_.front());
  return kind == HkSourceKind::PIECE ? HkInputEdge::PIECE_END : HkInputEdge::SOURCE_END;
}

// Keeps the current line even when it is read to its end; moving on takes nextLine. One call drops
// at most one source, so the caller sees each edge and must call again for a line.
HkInputEdge HkParseInput::ensureLine(bool continuation) {
  if (haveLine_) return HkInputEdge::LINE;
  if (sources_.empty()) return HkInputEdge::INPUT_END;
  if (loadLine(*sources_.front(), continuation)) return HkInputEdge::LINE;
  return dropFront();
}

HkInputEdge HkParseInput::nextLine(bool continuation) {
  // The rest of an open line is still unread in the file; clearing the members alone would make it
  // come back as the next line.
  if (lineOpen_) skipLine();
  haveLine_ = false;
  lineOpen_ = false;
  line_.clear();
  pos_ = 0;
  base_ = 0;
  if (sources_.empty()) return HkInputEdge::INPUT_END;
  if (loadLine(*sources_.front(), continuation)) return HkInputEdge::LINE;
  return dropFront();
}
