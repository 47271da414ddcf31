// The undo journal of a member changed in place. Before the first byte of a
// member's file changes after a commit, the journal (".name.qds.jnl" beside
// it) holds the file's header and size, and the sidecar is kept under
// ".name.qdx.jnl". Before a range of observations is overwritten, its
// original bytes are added to the journal and made durable, and the header
// says how much of the journal that is; the first time, the header is
// stamped with the journal's identity and generation and marked. The
// commit point is the header written without the mark; the journal goes
// after it.
//
// A journal found when the member is next opened, or when its library is
// first used, belongs to a writer that died (or to a commit of this
// process that failed): when the member is stamped with the journal's
// identity and generation, its ranges, header, size and sidecar are put
// back, so that the member is as it was at its last commit. A journal
// whose update ended, or whose undo would change nothing, is removed. A
// member the journal does not belong to, a journal damaged where it is
// needed, or a stamped member without its journal is refused, both files
// left as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class DsJournal {
 public:
  ~DsJournal();
  DsJournal(const DsJournal&) = delete;
  DsJournal& operator=(const DsJournal&) = delete;

  // Starts the journal of the member file open on memberFd at memberPath
  // (named display in messages), for the update that stamps the member
  // with this identity and generation: its head written, durable with the
  // first sync. 0 or a status.
  static int32_t begin(const std::string& memberPath, const std::string& display, int memberFd,
                       const uint8_t identity[16], uint64_t generation, std::unique_ptr<DsJournal>* out);
  // Adds the original bytes of a range of the member file, read from it.
  // 0 or a status.
  int32_t saveFrom(int memberFd, int64_t offset, int64_t length);
  // Writes what was added and makes it durable. 0 or a status.
  int32_t sync();
  // The journal's length once what was added is written.
  int64_t end() const { return end_ + static_cast<int64_t>(queue_.size()); }
  // The journal and the kept sidecar are removed, durably or not (after a
  // commit, whose header says the journal is done). 0 or a status.
  int32_t finish(bool durable);

 private:
  DsJournal() = default;
  int32_t writeQueue();
  int fd_ = -1;
  int64_t end_ = 0;  // where the queue goes
  int64_t durable_ = 0;  // how much of the journal is durable
  std::string dir_;
  std::string display_;
  std::string path_;
  std::string savedSidecar_;
  std::string queue_;
};

// The journal, kept sidecar and lock file names of a member file "name".
std::string dsJournalPath(const std::string& dir, const std::string& file);
std::string dsSavedSidecarPath(const std::string& dir, const std::string& file);
std::string dsLockPath(const std::string& dir, const std::string& file);

// Undoes the unfinished changes of a writer that died, if its journal is
// there. The caller holds the member's lock and writes none of it. 0, or a
// status when the member cannot be put back (HKRC_DS_UNDO: the journal
// cannot be applied, and neither file was changed).
int32_t dsJournalRecover(const std::string& dir, const std::string& file, const std::string& display);

// Removes a member's journal and kept sidecar without undoing anything (the
// member itself is deleted).
void dsJournalDiscard(const std::string& dir, const std::string& file);

// The first use of a library (a name and its directory) in this process:
// what writers that died left there (journals, temporaries of new versions
// and sidecars, work files) is undone or removed, for each member that no
// process holds.
void dsLibrarySweep(const std::string& lib, const std::string& dir);
