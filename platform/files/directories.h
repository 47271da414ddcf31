// The directory, deletion, library-assignment and path-text services
// (host/hkdir.h).
#pragma once

#include <cstdint>
#include <string>

// Registers the services in the component tables.
void hkDirectoriesInstall();

// A path text with '\' read as '/', the separator of this host.
std::string hkPathNative(const char* text, int32_t length);
