#include "platform/supervisor/sinks.h"

#include "platform/supervisor/format.h"
#include "platform/supervisor/options.h"
#include "support/text/zwchar.h"

void HkSink::writeLine(const std::string& line) {
  if (capturing_) {
    captured_ += line;
    captured_ += '\n';
    return;
  }
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  if (file_ == stderr) std::fflush(file_);
}

std::string HkSink::captureStop() {
  capturing_ = false;
  std::string s;
  s.swap(captured_);
  return s;
}

HkSink& hkOutSink() {
  static HkSink s(stdout);
  return s;
}

HkSink& hkLogSink() {
  static HkSink s(stderr);
  return s;
}

const char* hkLineKindWord(HkLineKind kind) {
  switch (kind) {
    case HK_LK_ERROR: return "ERROR: ";
    case HK_LK_WARNING: return "WARNING: ";
    case HK_LK_NOTE: return "NOTE: ";
    default: return "";
  }
}

namespace {
int64_t& errorLines() {
  static int64_t n = 0;
  return n;
}
}  // namespace

void hkLineKindCount(HkLineKind kind) {
  if (kind == HK_LK_ERROR) ++errorLines();
}

int64_t hkStepErrorLines() { return errorLines(); }

void hkStepErrorLinesReset() { errorLines() = 0; }

void hkSinkWriteText(HkSink& sink, const std::string& prefix, const std::string& text) {
  size_t at = 0;
  bool first = true;
  const std::string indent(prefix.size(), ' ');
  for (;;) {
    size_t nl = text.find('\n', at);
    std::string piece = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    sink.writeLine((first ? prefix : (piece.empty() ? std::string() : indent)) + piece);
    first = false;
    if (nl == std::string::npos) break;
    at = nl + 1;
    if (at == text.size()) break;  // a closing new line ends the last line
  }
}

HkPrintLine& hkPrintLine() {
  static HkPrintLine p;
  return p;
}

void hkPrintLineReset() {
  HkPrintLine& p = hkPrintLine();
  p.text.clear();
  p.mode = -2;
  p.linesOut = 0;
  p.numbered.fill(0);
  p.settings = HkPrintSettings{};
  p.settings.lineSize = static_cast<int32_t>(hkOptionNum("LINESIZE", 80));
  p.settings.pageSize = static_cast<int32_t>(hkOptionNum("PAGESIZE", 60));
  p.settings.center = hkOptionFlag("CENTER") ? 1 : 0;
  p.settings.page = 1;
}

HkSink& hkPrintLineSink() {
  int32_t m = hkPrintLine().mode;
  return m < 0 && m != -2 ? hkLogSink() : hkOutSink();
}

namespace {

// Makes display column `col` (from 0) of the UTF-8 line t the start of a
// character and returns its byte offset: a shorter line is padded with
// blanks to reach it, and a wide character that the column would split
// gives way to blanks.
size_t columnStart(std::string& t, int64_t col) {
  const size_t at = static_cast<size_t>(zutf8fit(t.data(), static_cast<int64_t>(t.size()), col));
  const int64_t short_ = col - zutf8columns(t.data(), static_cast<int64_t>(at));
  if (short_ == 0) return at;
  if (at >= t.size()) {
    t.append(static_cast<size_t>(short_), ' ');
    return t.size();
  }
  const auto wide = static_cast<size_t>(zutf8fit(t.data() + at, static_cast<int64_t>(t.size() - at), 2));
  const auto blanks = static_cast<size_t>(zutf8columns(t.data() + at, static_cast<int64_t>(wide)));
  t.replace(at, wide, blanks, ' ');
  return at + static_cast<size_t>(short_);
}

}  // namespace

// Columns are display columns: text with characters of several bytes
// lines up with the text above and below it.
void hkPrintLinePut(const char* text, int64_t length, int32_t column) {
  HkPrintLine& p = hkPrintLine();
  if (text == nullptr || length <= 0) return;
  std::string piece(text, static_cast<size_t>(length));
  if (column >= 1) {
    const int64_t from = column - 1;
    const int64_t to = from + zutf8columns(piece.data(), static_cast<int64_t>(piece.size()));
    const size_t at = columnStart(p.text, from);
    const size_t end = zutf8columns(p.text.data(), static_cast<int64_t>(p.text.size())) <= to
                           ? p.text.size()
                           : columnStart(p.text, to);
    p.text.replace(at, end - at, piece);
  } else {
    if (column == -2 && !p.text.empty()) p.text += ' ';
    p.text += piece;
  }
  p.settings.column = static_cast<int32_t>(zutf8columns(p.text.data(), static_cast<int64_t>(p.text.size())));
}

void hkPrintLineEnd() {
  HkPrintLine& p = hkPrintLine();
  std::string line;
  line.swap(p.text);
  size_t n = line.find_last_not_of(' ');
  line.resize(n == std::string::npos ? 0 : n + 1);
  // A line the caller asked to centre (the line-centring word) is centred
  // under CENTER, as the listings centre their blocks.
  const int32_t L = p.settings.lineSize > 0 ? p.settings.lineSize : 80;
  const auto len = static_cast<int32_t>(line.size());
  if (p.settings.centring != 0 && p.settings.center != 0 && len > 0 && len < L) {
    line.insert(0, static_cast<size_t>((L - len) / 2), ' ');
  }
  hkPrintLineSink().writeLine(line);
  p.settings.column = 0;
  hkFormatWrap().margin = 0;
  ++p.linesOut;
  p.settings.line = static_cast<int32_t>(p.linesOut);
  if (p.settings.pageSize > 0 && p.linesOut >= p.settings.pageSize) {
    p.linesOut = 0;
    p.settings.line = 0;
    ++p.settings.page;
  }
}

void hkPrintLineAppend(const std::string& text) {
  HkPrintLine& p = hkPrintLine();
  size_t at = 0;
  for (;;) {
    size_t nl = text.find('\n', at);
    p.text.append(text, at, nl == std::string::npos ? std::string::npos : nl - at);
    p.settings.column = static_cast<int32_t>(p.text.size());
    if (nl == std::string::npos) break;
    // A line broken inside the text goes on: it keeps its margin.
    const int32_t margin = hkFormatWrap().margin;
    hkPrintLineEnd();
    hkFormatWrap().margin = margin;
    at = nl + 1;
  }
}

void hkPrintLineNewPage() {
  HkPrintLine& p = hkPrintLine();
  if (!p.text.empty()) hkPrintLineEnd();
  if (p.linesOut == 0) return;  // already at the top of a page
  hkOutSink().writeLine(std::string());
  p.linesOut = 0;
  p.settings.line = 0;
  ++p.settings.page;
}
