// Filerefs and the files opened through them: the services behind
// hkFilerefAssign, hkFileOpen and hkFileClose, and the record methods of
// the file handles they give out.
#pragma once

#include <cstdint>
#include <string>

// The services as the supervisor registers them (host/hkfile.h).
int32_t hkFilerefAssignImpl(const char* fileref, void* task, int32_t a, const char* path,
                            int32_t pathLength, int32_t b);
int32_t hkFileOpenImpl(void** file, const char* fileref8, void* task, const void* request);
int32_t hkFileCloseImpl(void* file);
// Forgets a fileref: 0, or a status when it was not assigned.
int32_t hkFilerefClearImpl(const char* fileref);

// Assigns a fileref from the command line (-F NAME=PATH): 0, or a negative
// status with the reason in *why.
int32_t hkFilerefAssignPath(const std::string& name, const std::string& path, std::string* why);

// The path of a fileref, or "" when it is not assigned.
std::string hkFilerefPath(const std::string& name);

// Forgets every fileref and closes every open file (tests, end of a run).
void hkFilerefsReset();

// Number of files open now.
int32_t hkFilesOpen();
