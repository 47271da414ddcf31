// The parse engine of our host (component 40): what the platform itself
// calls. Deliverables reach the engine through the stubs of host/hkparse.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/hkarg.h"
#include "host/hkparse.h"

// Registers the engine's services with the host's component tables.
void hkParseEngineInit();

// Frees every session and parser (tests, and the end of a run).
void hkParseEngineReset();

// Where the interactive prompt reads its lines: (line out, whether a
// statement is still open) -> false at the end of input. The default
// writes a prompt to standard error and reads standard input.
void hkParseLineReaderSet(std::function<bool(std::string& line, bool continuation)> reader);
// Called by the line reader while it reads: the user cancelled the
// statement being typed (Ctrl-C at the continuation prompt). It is dropped
// with everything held for it, quietly.
void hkParseLineCancel();

// The engine's own trace (token, expansion and action lines), on when the
// DEBUG option contains SYN; lines go to `sink` (standard error by default).
void hkParseTraceSet(bool on);
void hkParseTraceSinkSet(std::function<void(const std::string& line)> sink);

// Messages of the engine go to the supervisor; a test may take them instead.
void hkParseMessageHookSet(std::function<void(int32_t group, int32_t number, const HkArg* args, int32_t nargs)> hook);

// A session with no sources, and sources added after everything pending.
HkParseSession* hkParseSessionCreate();
void hkParseSourceAddFile(HkParseSession* session, const std::string& path);
void hkParseSourceAddText(HkParseSession* session, std::string text, const std::string& name);
void hkParseSourceAddStdin(HkParseSession* session);
void hkParseSourceAddPrompt(HkParseSession* session);
// The text of the procedure statement that hkParseToken reads.
void hkParseProcTextSet(HkParseSession* session, std::string text);
void hkParseSessionFree(HkParseSession* session);

// Calls of the services the core makes for their order only, latest last
// (the most recent 256 are kept).
struct HkParseCallRecord {
  int32_t slot;
  int64_t a, b, c;
};
std::vector<HkParseCallRecord> hkParseCallLog();
void hkParseCallLogClear();
// The texts handed to the host language by SUBMIT blocks (the submission's
// text call), oldest first, the latest 256; the test hook for value
// substitution.
const std::vector<std::string>& hkSubmitTexts();
void hkSubmitTextsClear();
// Whether option `option` is on for a session or a parser's session word.
bool hkParseOptGet(void* target, int32_t option);
