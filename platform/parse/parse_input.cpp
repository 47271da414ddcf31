#include "platform/parse/parse_input.h"

#include <cstdlib>
#include <unistd.h>

#include "platform/parse/parse_messages.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr && f != stdin) std::fclose(f);
  }
};

HkLineReader& lineReader() {
  static HkLineReader reader;
  return reader;
}

// Reads one line (without its end) from f; false at end of file.
bool readLine(std::FILE* f, std::string& out) {
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t n = ::getline(&buf, &cap, f);
  if (n < 0) {
    std::free(buf);
    return false;
  }
  out.assign(buf, static_cast<size_t>(n));
  std::free(buf);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return true;
}

bool defaultPrompt(std::string& line, bool continuation) {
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
  bool fromText = false;
  int lineNo = 0;
  // Saved place on the current line while a piece in front is read.
  std::string savedLine;
  size_t savedPos = 0;
  bool savedHave = false;
};

HkParseInput::HkParseInput() = default;
HkParseInput::~HkParseInput() = default;

void HkParseInput::setLineReader(HkLineReader reader) { lineReader() = std::move(reader); }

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
}

void HkParseInput::addText(std::string text, const std::string& name) {
  auto s = std::make_unique<Source>();
  s->kind = HkSourceKind::FILE;
  s->name = name;
  s->text = std::move(text);
  s->fromText = true;
  sources_.push_back(std::move(s));
}

void HkParseInput::push(std::string text) {
  auto s = std::make_unique<Source>();
  s->kind = HkSourceKind::PIECE;
  s->name = "pushed text";
  s->text = std::move(text);
  s->fromText = true;
  if (!sources_.empty()) {
    Source& cur = *sources_.front();
    cur.savedLine = std::move(line_);
    cur.savedPos = pos_;
    cur.savedHave = haveLine_;
  }
  line_.clear();
  pos_ = 0;
  haveLine_ = false;
  sources_.push_front(std::move(s));
}

void HkParseInput::insertBeforePrompt(std::unique_ptr<Source> piece) {
  for (size_t i = 0; i < sources_.size(); ++i) {
    if (sources_[i]->kind != HkSourceKind::PROMPT) continue;
    // The rest of the prompt's current line is pending input too: it stays
    // in front of the queued text.
    Source& prompt = *sources_[i];
    std::string restText;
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
    sources_.insert(sources_.begin() + static_cast<long>(i), std::move(piece));
    if (!restText.empty()) {
      auto r = std::make_unique<Source>();
      r->kind = HkSourceKind::PIECE;
      r->name = prompt.name;
      r->text = std::move(restText);
      r->fromText = true;
      sources_.insert(sources_.begin() + static_cast<long>(i), std::move(r));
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
      if (it == sources_.begin()) frontDropped = true;
      it = sources_.erase(it);
    } else {
      ++it;
    }
  }
  if (frontDropped) {
    line_.clear();
    pos_ = 0;
    haveLine_ = false;
    if (!sources_.empty()) {
      Source& cur = *sources_.front();
      line_ = std::move(cur.savedLine);
      pos_ = cur.savedPos;
      haveLine_ = cur.savedHave;
      cur.savedHave = false;
    }
  }
}

int HkParseInput::peek(size_t k) const {
  if (!haveLine_ || pos_ + k >= line_.size()) return -1;
  return static_cast<unsigned char>(line_[pos_ + k]);
}

std::string HkParseInput::rest() const { return haveLine_ && pos_ < line_.size() ? line_.substr(pos_) : std::string(); }

std::string HkParseInput::slice(size_t n) const {
  return haveLine_ && pos_ < line_.size() ? line_.substr(pos_, n) : std::string();
}

int HkParseInput::line() const { return sources_.empty() ? 0 : sources_.front()->lineNo; }

bool HkParseInput::inPiece() const { return !sources_.empty() && sources_.front()->kind == HkSourceKind::PIECE; }

bool HkParseInput::loadLine(Source& s, bool continuation) {
  if (s.fromText) {
    if (s.textPos >= s.text.size()) return false;
    size_t nl = s.text.find('\n', s.textPos);
    size_t end = nl == std::string::npos ? s.text.size() : nl;
    line_.assign(s.text, s.textPos, end - s.textPos);
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    s.textPos = nl == std::string::npos ? s.text.size() : nl + 1;
  } else if (s.kind == HkSourceKind::PROMPT) {
    HkLineReader& reader = lineReader();
    bool ok = reader ? reader(line_, continuation) : defaultPrompt(line_, continuation);
    if (!ok) return false;
  } else {
    if (!s.opened) {
      s.opened = true;
      if (s.kind == HkSourceKind::STDIN) {
        s.file.reset(stdin);
      } else {
        s.file.reset(std::fopen(s.name.c_str(), "rb"));
        if (!s.file) hkParseMsg(HK_PARSE_MSG_CANNOT_OPEN, s.name.c_str());
      }
    }
    if (!s.file || !readLine(s.file.get(), line_)) return false;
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
  endedName_ = sources_.front()->name;
  endedLine_ = sources_.front()->lineNo;
  sources_.pop_front();
  line_.clear();
  pos_ = 0;
  haveLine_ = false;
  if (!sources_.empty()) {
    Source& below = *sources_.front();
    if (below.savedHave) {
      line_ = std::move(below.savedLine);
      pos_ = below.savedPos;
      haveLine_ = true;
      below.savedHave = false;
    }
  }
  return kind == HkSourceKind::PIECE ? HkInputEdge::PIECE_END : HkInputEdge::SOURCE_END;
}

HkInputEdge HkParseInput::ensureLine(bool continuation) {
  if (haveLine_) return HkInputEdge::LINE;
  if (sources_.empty()) return HkInputEdge::INPUT_END;
  if (loadLine(*sources_.front(), continuation)) return HkInputEdge::LINE;
  return dropFront();
}

HkInputEdge HkParseInput::nextLine(bool continuation) {
  haveLine_ = false;
  line_.clear();
  pos_ = 0;
  if (sources_.empty()) return HkInputEdge::INPUT_END;
  if (loadLine(*sources_.front(), continuation)) return HkInputEdge::LINE;
  return dropFront();
}
