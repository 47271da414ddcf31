// Library references: a library name (1 to 8 characters, letters, digits
// and underscores, not starting with a digit) names a directory. WORK is a
// fresh temporary directory unless the command line names one; the one we
// made is removed at exit.
#pragma once

#include <cstdint>
#include <string>

// Checks a library name; upper-cases it into *upper.
bool hkLibraryNameValid(const std::string& name, std::string* upper);

// Assigns a library to an existing directory. 0, or a negative status with
// the reason in *why.
int hkLibraryAssign(const std::string& name, const std::string& dir, std::string* why);

// The directory of a library ("" when it is not assigned). WORK is made on
// first use when it was not assigned.
std::string hkLibraryPath(const std::string& name);

// Removes the WORK directory that was made here, with its files.
void hkLibraryWorkRemove();

// Removes a directory with everything in it (symbolic links are removed,
// never followed).
void hkRemoveTree(const std::string& dir);

// Forgets every assignment (tests); removes a WORK directory made here.
void hkLibrariesReset();

// Marks a library as one the engine reads sequentially only (tests).
void hkLibrarySequentialSet(const std::string& name, bool sequential);
bool hkLibrarySequential(const std::string& name);

// The file name of a member or entry name inside its library's directory:
// letters become lower case, digits and underscores stay, every other byte
// becomes %XX, so no name can make a path leave its directory or collide
// with the hidden files. hkNameFromFileName reverses it ("" when the file
// name is not one of ours).
std::string hkNameToFileName(const std::string& name);
std::string hkNameFromFileName(const std::string& fileName);

// hkLibResolve (host/hkdataset.h): a blank library is WORK; fills the
// record's directory and flags. 0, or a negative status.
struct HkLibRecord;
int32_t hkLibResolveImpl(void* task, HkLibRecord* record);
