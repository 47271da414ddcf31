// The step's input as lines: the files named on the command line in order,
// else standard input; on a terminal, lines come from an interactive
// prompt with line editing and history.
#pragma once

#include <string>

// Reads the next line (without its new line). `continuation` selects the
// prompt of a statement not yet complete. False at the end of the input.
bool hkInputReadLine(std::string& line, bool continuation);

// The name of the input being read ("-" for standard input) and its line number.
const std::string& hkInputName();
int hkInputLineNumber();

// Starts reading the session's inputs again from the first.
void hkInputReset();
