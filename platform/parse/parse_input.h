// The input stream of a parse session: a stack of sources read line by
// line. Files, standard input and the interactive prompt are the sources a
// step starts with; text pushed in front (PUSH, EXECUTE, packages) or queued
// at the end (QUEUE) joins them as pieces. A token never spans two lines,
// so the end of a piece is always a token boundary; comments and SUBMIT
// bodies run on across pieces but stop at the end of a file, and at the end
// of text that EXECUTE or EXECUTEFILE runs (the piece of their RESUME).
//
// A line of a file or of standard input is read as far as the tokenizer
// looks ahead, in chunks, and what lies behind the reading position is
// dropped as the line grows: an endless line holds no more than a chunk and
// the longest token. BREAK is polled after every chunk.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>

enum class HkSourceKind { FILE, STDIN, PROMPT, PIECE };

// What moving to the next line crossed.
enum class HkInputEdge {
  LINE,        // the next line of the same source
  PIECE_END,   // a pushed or queued piece ended; its successor goes on
  SOURCE_END,  // a file, standard input or the prompt ended
  INPUT_END,   // nothing is left
};

using HkLineReader = std::function<bool(std::string& line, bool continuation)>;

class HkParseInput {
 public:
  HkParseInput();
  ~HkParseInput();
  HkParseInput(const HkParseInput&) = delete;
  HkParseInput& operator=(const HkParseInput&) = delete;

  // Sources added at the bottom, after everything pending.
  void addFile(const std::string& path);
  void addStdin();
  void addPrompt();
  void addText(std::string text, const std::string& name);  // read like a file

  // Text in front of all pending input, or at its end (before the prompt
  // asks for the next line).
  // `textEnd` marks the piece that follows text run by EXECUTE or
  // EXECUTEFILE: what the text leaves open ends before it.
  void push(std::string text, bool textEnd = false);
  void queue(std::string text);
  // Drops every pushed and queued piece still pending.
  void dropPieces();

  // The character k places ahead on the current line, or -1 past its end.
  int peek(size_t k = 0) {
    if (pos_ + k >= line_.size() && !(lineOpen_ && fill(k))) return -1;
    return static_cast<unsigned char>(line_[pos_ + k]);
  }
  void advance(size_t n = 1) { pos_ += n; }
  // The unread rest of the current line (read to its end), or its next n
  // characters.
  std::string rest();
  std::string slice(size_t n);
  // Drops the rest of the current line unread.
  void skipLine();
  size_t column() const;
  int line() const;
  bool inPiece() const;
  // True when the front source is a piece marked `textEnd`: the text before
  // it has just ended.
  bool atTextEnd() const;
  // Name and last line of the source that ended last.
  const std::string& endedName() const { return endedName_; }
  int endedLine() const { return endedLine_; }

  // Makes a line current: LINE when one is, else the edge met on the way
  // (an empty source was dropped: call again) or INPUT_END.
  HkInputEdge ensureLine(bool continuation);
  // Leaves the current line for the next one and says what was crossed.
  HkInputEdge nextLine(bool continuation);

  // Line reader of the interactive prompt (the host's main may point it at
  // readline); the default writes a prompt to standard error and reads
  // standard input. `continuation` tells it that a statement is open.
  static void setLineReader(HkLineReader reader);
  // Called by a line reader: the user cancelled the statement being typed
  // (Ctrl-C at the continuation prompt); the line it returns is empty.
  static void cancelStatement();
  // True once after a prompt line that cancelled the statement.
  bool takeCancel();

 private:
  struct Source;
  bool loadLine(Source& s, bool continuation);
  // Reads on until the character k places ahead is there; false when the
  // line ends first.
  bool fill(size_t k);
  // Appends the next chunk of the front source's current line.
  void readChunk();
  void saveLine(Source& s);
  void restoreLine(Source& s);
  HkInputEdge dropFront();
  void insertBeforePrompt(std::unique_ptr<Source> piece);
  // True when the front source is a piece whose text has all been read.
  bool spentPiece() const;

  // The index of the first terminal source, or kNoPrompt: queued text goes
  // before it, and keeping it saves a walk of every source per QUEUE.
  static constexpr size_t kNoPrompt = static_cast<size_t>(-1);
  void findPrompt();

  std::deque<std::unique_ptr<Source>> sources_;  // front: the one being read
  size_t firstPrompt_ = kNoPrompt;
  std::string line_;
  size_t pos_ = 0;
  bool haveLine_ = false;
  bool lineOpen_ = false;  // the current line's end is not read yet
  size_t base_ = 0;        // characters of the current line dropped before line_
  std::string endedName_;
  int endedLine_ = 0;
  bool cancelled_ = false;
};
