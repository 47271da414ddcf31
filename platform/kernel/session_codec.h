// The session record of the host block: the session encoding (UTF-8) and
// its two transcoders to and from UTF-16, which live as long as the process.
#pragma once

#include "host/hostblock.h"

const HkSessionRecord* hkSessionRecord();
