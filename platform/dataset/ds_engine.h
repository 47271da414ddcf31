// The data set engine's objects: a member of a library (one per process,
// shared by its handles, holding the member's lock), the versions of its
// file (the committed one, read and updated in place under an undo
// journal, and a new one being written in a hidden temporary), and the open
// handles.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/hkdataset.h"
#include "platform/dataset/ds_format.h"
#include "platform/dataset/ds_journal.h"

struct DsEval;
struct DsIndex;

// The objects the services hand out and take back (handles, transfers,
// descriptors), checked on every call. The last one found is remembered,
// so that the calls of a loop over observations cost no search.
class DsLiveSet {
 public:
  using iterator = std::set<const void*>::iterator;
  bool has(const void* p) {
    if (p != nullptr && p == last_) return true;
    if (p == nullptr || set_.count(p) == 0) return false;
    last_ = p;
    return true;
  }
  void insert(const void* p) { set_.insert(p); }
  void erase(const void* p) {
    if (p == last_) last_ = nullptr;
    set_.erase(p);
  }
  iterator erase(iterator it) {
    if (*it == last_) last_ = nullptr;
    return set_.erase(it);
  }
  void clear() {
    last_ = nullptr;
    set_.clear();
  }
  iterator begin() { return set_.begin(); }
  iterator end() { return set_.end(); }
  size_t size() const { return set_.size(); }

 private:
  std::set<const void*> set_;
  const void* last_ = nullptr;
};

// One file of a member.
class DsVersion {
 public:
  ~DsVersion();

  int fd = -1;
  std::string path;           // the member file, or the temporary of a new version
  std::string display;        // the member's name in messages: LIB.MEMBER
  bool fresh = false;         // a new version not yet committed
  bool defining = false;      // variables are still being defined: nothing written yet
  bool writable = false;      // fd was opened for writing
  DsLayout layout;
  std::string descriptors;    // encoded descriptors, kept for header rewrites
  DsCounts counts;            // counts including the slots not yet written
  DsCounts disk;              // the counts and stamp of the header in the file
  uint64_t diskSlots = 0;     // slots in the file; later ones wait in the append buffer
  bool hadIndexes = false;    // the member had a sidecar when this version was opened
  bool indexesLoaded = false;  // the sidecar has been read (or there is none)
  bool slotsChecked = false;  // every slot mark was read and agrees with the counts
  std::vector<std::shared_ptr<DsIndex>> indexes;

  // Reads slot i (from 0): its mark and, when record is not null, its record.
  int32_t readSlot(uint64_t i, char* mark, char* record);
  // Slots i, i + 1, ... as they stand, *run of them (at least one) back to
  // back at *slot, each its mark and record; valid until the next read of
  // a slot. The marks are not checked here.
  int32_t slotRun(uint64_t i, const char** slot, uint64_t* run);
  // Asks the processor for slot i ahead of a read out of file order, when
  // it is in memory.
  void prefetch(uint64_t i) const;
  // Rewrites slot i: in a page kept in memory until the pages changed fill
  // their budget or the commit comes, when the pages' original bytes go to
  // the journal first and each page is written once.
  int32_t writeSlot(uint64_t i, char mark, const char* record);
  int32_t appendSlot(const char* record);
  // Writes the append buffer to the file.
  int32_t flush();
  // Makes what was written durable and the header count it; the journal
  // goes last.
  int32_t commitInPlace();
  // Writes the head of a version whose definitions just ended.
  int32_t writeHead();
  // Reads every slot mark of the committed file and checks the counts
  // against them: what an update relies on. 0 or HKRC_DS_DAMAGED.
  int32_t checkSlots();
  // True once observations were changed in place since the last commit.
  bool changedInPlace() const { return journal_ != nullptr || !dirtyPages_.empty(); }
  // 0 when a count of every slot's mark agrees with the counts, else
  // HKRC_DS_DAMAGED.
  int32_t marksCounted(uint64_t live, uint64_t deleted) const;
  int64_t slotSize() const { return dsSlotSize(layout); }

 private:
  int32_t randomSlot(uint64_t i, const char** slot);
  struct RandomBlock {
    uint64_t first = 0;
    uint64_t count = 0;
    std::vector<char> data;
  };
  // A page of slots changed in memory: slots first .. first + count - 1.
  struct DirtyPage {
    uint64_t first = 0;
    uint64_t count = 0;
    std::vector<char> data;
  };
  uint64_t pageSlots() const;
  char* dirtyFind(uint64_t i);
  const char* cachedSlots(uint64_t first, uint64_t count) const;
  int32_t writeHeader(const DsCounts& c, bool durable);
  int32_t dirtySlot(uint64_t i, char** slot);
  int32_t loadSlots(uint64_t first, uint64_t count, char* out);
  int32_t spill();
  void refreshCaches(uint64_t first, uint64_t count, const char* data);
  int32_t startJournal();
  int32_t syncJournal();
  std::unique_ptr<DsJournal> journal_;
  uint64_t journalBase_ = 0;            // slots of the file the journal keeps the originals of
  std::vector<uint8_t> journaled_;      // per page below journalBase_: its originals are in the journal
  std::vector<std::unique_ptr<DirtyPage>> dirty_;  // by page number: null for a page not changed
  std::vector<uint64_t> dirtyPages_;    // the numbers of the changed pages
  int64_t dirtyBytes_ = 0;
  std::vector<char> cache_;
  uint64_t cacheFirst_ = 0;
  uint64_t cacheCount_ = 0;
  uint64_t lastSlot_ = UINT64_MAX - 1;
  std::vector<RandomBlock> blocks_;
  std::vector<char> append_;
};

struct DsHandle;

// A member of a library, as this process holds it.
struct DsMember {
  std::string lib;            // upper case, no blanks
  std::string name;           // as validated (upper case for the callers that fold it)
  std::string dir;            // the library's directory
  std::string file;           // the escaped file name without extension
  int lockFd = -1;
  int lockType = -1;          // -1 none, F_RDLCK or F_WRLCK
  std::shared_ptr<DsVersion> committed;
  std::vector<DsHandle*> handles;

  std::string memberPath() const { return dir + "/" + file + ".qds"; }
  std::string sidecarPath() const { return dir + "/" + file + ".qdx"; }
  std::string display() const { return lib + "." + name; }
};

// Options of an open handle (hkDsSpec).
struct DsOptions {
  int64_t obs = -1;           // last observation read; -1 none
  int64_t firstObs = 1;
  std::vector<std::string> keep;
  std::vector<std::string> drop;
  std::vector<std::pair<std::string, std::string>> rename;
  bool hasLabel = false;
  std::string label;
  bool hasType = false;
  std::string type;
};

// An open handle.
struct DsHandle : HkDsHandle {
  DsMember* member = nullptr;
  std::shared_ptr<DsVersion> v;
  char mode = 'I';            // 'I' input, 'U' update, 'O' output
  bool sequential = false;    // from a library read only in order
  uint64_t pos = 0;           // current observation number; 0 none
  bool hasCurrent = false;
  std::vector<uint64_t> cur;  // the current observation's record
  std::vector<uint64_t> out;  // the observation area of the next append
  std::vector<uint64_t> prior;  // a rewritten observation's record before the rewrite
  DsOptions options;
  std::vector<uint8_t> hidden;         // per variable: hidden by KEEP= or DROP=
  std::vector<std::string> shownName;  // per variable: its name under RENAME=
  bool defined = false;       // definitions of an output handle have ended
  std::shared_ptr<DsEval> standing;    // WHERE clause of the data set
  std::shared_ptr<DsEval> statement;   // WHERE clause of one statement
  std::string keyIndex;                // the index that drives retrieval ("" none)
  std::vector<uint64_t> keyOrder;      // its observations when the scan began
  size_t keyPos = 0;                   // next place in keyOrder
  bool wholeRead = false;              // a whole copy reads every live observation in order

  char* curRecord() { return reinterpret_cast<char*>(cur.data()); }
  char* outRecord() { return reinterpret_cast<char*>(out.data()); }
  char* priorRecord() { return reinterpret_cast<char*>(prior.data()); }
  const DsLayout& layout() const { return v->layout; }
  void sizeBuffers();
  void resetOut();
};

// The read and append routines every handle points to.
const HkDsMethods* dsHandleMethods();

// Opens a handle: the name record checked, the member found or made, the
// lock taken, the version opened or created.
int32_t dsOpenHandle(HkDsName* name, DsHandle** out);
// Closes a handle: 0 keeps, 1 discards.
int32_t dsCloseHandle(DsHandle* h, int32_t discard);
// Switches a handle's mode (SAVE commits an updating handle).
int32_t dsSetMode(DsHandle* h, uint32_t flags);
// True for a handle that is open now.
bool dsHandleLive(const void* h);

// Closes every handle of the step, keeping what was written (unfinished
// definitions are dropped), or with keep false committing nothing: every
// member stays as its last commit (a SAVE, a close) left it.
void dsCloseAll(bool keep);

// Checks a member name under the VALIDMEMNAME rule. 0 or HKRC_DS_BAD_NAME.
int32_t dsMemberNameCheck(const char* name, int32_t length, std::string* clean);
// Trims and checks the library and member of a name record and finds the
// library's directory.
int32_t dsResolveName(const char* library8, const char* member, int32_t memberLength, std::string* lib,
                      std::string* name, std::string* dir);

// The member object of an open member (null when none is open).
DsMember* dsMemberFind(const std::string& lib, const std::string& name);

// Removes stale temporaries of a member file (its lock must be held).
void dsRemoveStaleTemps(const std::string& dir, const std::string& file);

// Takes the lock of member file `file` of a directory without waiting
// (F_RDLCK or F_WRLCK): 0 with *fd, HKRC_DS_LOCKED, or HKRC_DS_IO with errno
// set. The lock file locked is the one its name names at that moment, so a
// lock file removed with its member is never held by mistake.
int32_t dsLockTake(const std::string& dir, const std::string& file, int type, int* fd);
// Releases such a lock (held as `type`); a member without a file takes its
// lock file with it when no other process holds the lock.
void dsLockRelease(int fd, int type, const std::string& dir, const std::string& file);
// True when a member object of this process is the member file `file` of dir.
bool dsMemberUsesFile(const std::string& dir, const std::string& file);

// Applies a handle's KEEP=, DROP= and RENAME= to its variables.
int32_t dsApplyOptions(DsHandle* h);

// Parses a data set option text for a mode (1 input, 2 output, 3 update).
int32_t dsParseOptions(const char* text, int64_t length, int32_t mode, DsOptions* out);

// Reads and decodes the head of a member file of fileSize bytes (the
// header and the descriptors, kept encoded in *descriptors). 0, or
// HKRC_DS_DAMAGED with the reason in *why.
int32_t dsReadHead(int fd, int64_t fileSize, DsLayout* layout, DsCounts* counts, std::string* descriptors,
                   std::string* why);

// Writes n bytes at offset `at`, and reads up to n (the count read); the
// directory's entries made durable.
bool dsWriteAt(int fd, const char* p, int64_t n, int64_t at);
int64_t dsReadAt(int fd, char* p, int64_t n, int64_t at);
void dsSyncDir(const std::string& dir);

// Reports why a call failed: the detail hkStatusReport adds to a status.
int32_t dsFail(int32_t status, const std::string& detail);

// Test hook: the record cache, the append buffer and the memory budget, for
// faults midway (0: the usual sizes).
void dsBufferSizesSet(int64_t bytes);
// The memory the changed pages of an update, or the keys of an index being
// checked, may take.
int64_t dsMemoryBudget();
// Test hook: the next commit stops the process just before its commit
// point: the rename that would make a new version the member, or the
// header that ends an in-place update.
void dsKillBeforeCommit(bool on);
