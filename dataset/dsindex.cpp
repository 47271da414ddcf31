// INDEX, PURGE and SAVE: indexes of the current input data set and the
// index that drives keyed retrieval; the current output data set rewritten
// without its deleted observations; every data set open for more than
// input saved.
#include <cstring>

#include "dataset/dsinternal.h"
#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "host/hostblock.h"

namespace {

// Also serves as this code's own answer when a variable is marked as indexed but the engine's list
// has no entry for it. The top bit is set, so as an int32_t it is negative and engineFailed
// records it in failCode.
constexpr int32_t kIndexRefused = HKRC_INDEX_BUSY;  // 0x8001f84f

// A word equal to a keyword: the same length, compared case-folded.
bool isWord(const ValueDesc* v, const char* word) {
  int32_t n = dsvalnamelen(v);
  // Comparing lengths first keeps word[i] inside the keyword; the loop then needs no end test of
  // its own.
  if (n != static_cast<int32_t>(std::strlen(word))) return false;
  const uint8_t* fold = zhostblock->caseFold;
  const auto* a = reinterpret_cast<const uint8_t*>(dsvalname(v));
  for (int32_t i = 0; i < n; ++i) {
    if (fold[a[i]] != fold[static_cast<uint8_t>(word[i])]) return false;
  }
  return true;
}

// The engine's entry of the index on variable `var`, or null.
HkDsIndexEntry* entryOf(HkDsHandle* h, int32_t var, int32_t* rc) {
  // A null result has two meanings, so callers look at *rc first: nonzero is a failed engine call,
  // zero means no index has this variable as its key.
  void* list = nullptr;
  *rc = hkDsIndexInfo(h, &list);
  if (*rc != 0) return nullptr;
  for (auto* e = static_cast<HkDsIndexEntry*>(list); e != nullptr; e = e->next) {
    if (e->keyVar == var) return e;
  }
  return nullptr;
}

// Works in two stages. The walk over the items selects, creates or deletes indexes and notes in
// local flags what it changed; the code after the loop brings the engine and the node back into
// step: retrieval variable, open mode, current index, index list. Returns 0, 1 with the handle
// kept, or DS_ENDRUN with node->handle cleared.
int32_t indexStmt(StmtRec* s, OpenDataSet* node) {
  CoreState* cs = qorstate();
  int32_t cf = cs->foldNames != 0 ? 1 : 0;
  HkDsHandle* h = node->handle;
  bool ok = false;
  if (qordsattr(h, HK_DSA_NO_DIRECT, &ok) != 0 && ok) {
    hkMessage(177, 148);
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  bool deleting = false, switched = false;
  bool walkFailed = false;      // an engine call failed: no retrieval variable is set
  int32_t failCode = 0;         // the negative code that ended the walk
  bool keyMoved = false;        // the walk changed the engine's retrieval index
  int32_t lastVar = 0;          // the variable the last item named (0: not a variable)
  ValueDesc* lastName = nullptr;
  // Any nonzero code reaches this and ends the walk, but only a negative one counts as an error:
  // it sets the pending message and failCode. A positive code is reported and just keeps a
  // retrieval variable from being chosen.
  auto engineFailed = [&](int32_t rc) {
    hkStatusReport(0, rc);
    walkFailed = true;
    if (rc < 0) {
      qormsgset(DS_MSG_FAILED);
      failCode = rc;
    }
  };
  for (SlistRec* it = s->items; it != nullptr; it = it->next) {
    ValueDesc* word = it->value;
    if (isWord(word, "NONE")) {
      lastVar = 0;
      // With no retrieval variable on the node there is nothing to cancel here. An earlier item
      // may still have moved the engine's index, as in INDEX X NONE with X already indexed;
      // keyMoved is then left true and the code after the loop returns the engine to stored order.
      if (node->keyVar == 0) break;
      int32_t rc = hkDsIdxSet(h, nullptr);
      if (rc != 0) {
        engineFailed(rc);
        break;
      }
      hkMessage(177, 5);
      node->keyVar = 0;
      node->positionLost = 1;
      // The engine was just put back to stored order, so the later resetting step has nothing to
      // do.
      keyMoved = false;
      break;
    }
    if (isWord(word, "DELETE")) {
      // Stays on for the rest of the list: INDEX A DELETE B C handles A as an index to use and B
      // and C as indexes to delete.
      deleting = true;
      lastVar = 0;
      if (it->next == nullptr) hkMessage(177, 35);
      continue;
    }
    int32_t var = qordsvarnum(node, word, cf);
    lastVar = var;
    lastName = word;
    // qordsvarnum has already issued the message. The item is skipped and the walk goes on, but
    // lastVar is now 0, so an unknown name in last place selects no retrieval variable.
    if (var == 0) continue;
    HkDsVarInfo info{};
    int32_t rc = hkVarInfo(h, var, &info);
    if (rc != 0) {
      engineFailed(rc);
      break;
    }
    HkDsIndexEntry* entry = nullptr;
    // Masking out bit 2 accepts the marks 1 and 3 (3 & ~2 is 1) and rejects 0 and 2, which both
    // give 0.
    if ((info.indexMark & ~2) == 1) {
      entry = entryOf(h, var, &rc);
      if (rc != 0) {
        engineFailed(rc);
        break;
      }
      if (!deleting) {
        rc = entry != nullptr ? hkDsIdxSet(h, entry) : kIndexRefused;
        if (rc != 0) {
          engineFailed(rc);
          break;
        }
        keyMoved = true;
        continue;
      }
    } else if (deleting) {
      hkMessage(177, 24, dsvalnamelen(word), dsvalname(word));
      lastVar = 0;
      break;
    }
    // The mode is changed once, at the first item that creates or deletes an index. A list that
    // only selects existing indexes leaves the open mode alone, and switched then skips the
    // restoring steps below.
    if (!switched) {
      rc = hkDsModeSet(h, HK_DS_OPEN_INDEXING);
      if (rc != 0) {
        engineFailed(rc);
        break;
      }
      switched = true;
    }
    if (deleting) {
      rc = entry != nullptr ? hkDsIdxCall2(h, entry) : kIndexRefused;
      if (rc != 0) {
        engineFailed(rc);
        break;
      }
      hkMessage(177, 19, dsvalnamelen(word), dsvalname(word));
      // The deleted index was the one driving retrieval, so the node falls back to stored order
      // and its position no longer holds.
      if (node->keyVar == var) {
        node->keyVar = 0;
        node->positionLost = 1;
      }
    } else {
      HkDsIndexSpec spec{};
      std::memset(spec.name, ' ', sizeof spec.name);
      spec.nameLength = static_cast<int16_t>(info.nameLength);
      std::memcpy(spec.name, info.name, sizeof spec.name);
      // Points at the loop's local variable, which lives just long enough for the call below.
      spec.keys = &var;
      spec.keyCount = 1;
      spec.kind = 5;
      rc = hkDsIdxCall13(h, &spec, 0);
      if (rc != 0) {
        engineFailed(rc);
        break;
      }
      hkMessage(177, 141, dsvalnamelen(word), dsvalname(word));
      keyMoved = true;
    }
  }
  // A negative code before the mode was switched leaves the mode as it was.
  if (failCode < 0 && !switched) {
    // A refused index leaves the handle usable, so the statement merely fails. Any other negative
    // code gives the handle up; with it null, qordsclosenode later skips the engine calls and
    // frees only the node's memory.
    if (failCode == kIndexRefused) return 1;
    node->handle = nullptr;
    return DS_ENDRUN;
  }
  // The last variable named becomes the retrieval variable: INDEX A B makes both indexes available
  // and retrieves by B. A DELETE, a failed walk or a last item that is no variable leaves keyVar
  // as it was.
  if (!deleting && !walkFailed && lastVar != 0) {
    hkMessage(177, 143, dsvalnamelen(lastName), dsvalname(lastName));
    node->positionLost = 1;
    node->keyVar = lastVar;
    keyMoved = true;
  }
  if (switched) {
    // The open mode the node records is restored even after a failed walk, since the handle must
    // not stay in indexing mode.
    uint32_t back = node->openMode == DS_MODE_INPUT    ? HK_DS_OPEN_INPUT
                    : node->openMode == DS_MODE_UPDATE ? HK_DS_OPEN_UPDATE
                                                       : HK_DS_OPEN_OUTPUT;
    int32_t rc = hkDsModeSet(h, back);
    if (rc != 0) hkStatusReport(0, rc);
    if (rc < 0) {
      qormsgset(DS_MSG_FAILED);
      node->handle = nullptr;
      return DS_ENDRUN;
    }
  }
  if (keyMoved) {
    // The engine retrieves by the index of keyVar (or in stored order):
    // what the walk made current and what the node says agree again.
    int32_t rc = 0;
    // A null key asks for stored order. It arises when keyVar is 0 and also when the list no
    // longer has an entry for keyVar, in which case keyVar is cleared below.
    HkDsIndexEntry* key = node->keyVar != 0 ? entryOf(h, node->keyVar, &rc) : nullptr;
    if (rc == 0) rc = hkDsIdxSet(h, key);
    if (rc != 0) hkStatusReport(0, rc);
    if (rc < 0) {
      qormsgset(DS_MSG_FAILED);
      node->handle = nullptr;
      return DS_ENDRUN;
    }
    node->positionLost = 1;
    if (key == nullptr) node->keyVar = 0;
  }
  // Creating or deleting indexes changed the engine's list, so the pointer kept in the node is
  // fetched again.
  if (switched) {
    void* list = nullptr;
    int32_t rc = hkDsIndexInfo(h, &list);
    if (rc != 0) hkStatusReport(0, rc);
    if (rc < 0) {
      qormsgset(DS_MSG_FAILED);
      if (failCode == 0 || failCode == kIndexRefused) return 1;
      node->handle = nullptr;
      return DS_ENDRUN;
    }
    node->indexList = static_cast<HkDsIndexEntry*>(list);
  }
  return 0;
}

// PURGE: a new version of the member written from a read of every live
// observation; until it is saved the member on disk stays as it was.
int32_t purgeStmt(OpenDataSet* node) {
  DsModuleState* st = qordsstate();
  HkDsHandle* old = node->handle;
  HkDsHandle* fresh = nullptr;
  DsObsCursor* cursor = nullptr;
  void* transfer = nullptr;
  bool oldOpen = true;
  auto report = [](int32_t rc) {
    if (rc != 0) hkStatusReport(0, rc);
    return rc < 0;
  };
  // Undoes whatever exists so far, judged by transfer, fresh, oldOpen and cursor, so each step
  // below must keep these four up to date. The node stays in the list without a handle; its own
  // cursor is left for qordsclosenode to free.
  auto failed = [&]() {
    hkMessage(177, 127);
    if (transfer != nullptr) hkDsObsWrite(transfer);
    // The new version is dropped and the old one kept, so the data set on
    // disk stays as it was before the PURGE.
    if (fresh != nullptr) hkDsClose(fresh, 1);
    if (oldOpen) hkDsClose(old, 0);
    if (cursor != nullptr) qormemfree(cursor, sizeof(DsObsCursor));
    node->handle = nullptr;
    node->memberLen = 0;
    st->curOut = nullptr;
    qormsgset(DS_MSG_FAILED);
    return DS_ENDRUN;
  };
  if (report(hkDsModeSet(old, 1))) return failed();
  HkDsName rec{};
  std::memcpy(rec.library, node->lib, 8);
  std::memset(rec.member, ' ', 32);
  int32_t mlen = node->memberLen > 32 ? 32 : node->memberLen;
  std::memcpy(rec.member, node->member, static_cast<size_t>(mlen));
  hkUpcase(rec.member, 32);
  rec.memberLength = static_cast<int16_t>(mlen);
  std::memset(rec.memberType, ' ', 8);
  rec.access = 2;
  rec.openFlags = HK_DS_OPEN_OUTPUT;
  HkDsLabel label{};
  int64_t encoding = 0;
  // Label, encoding and type are read from the old version and set in the open request, so the new
  // version is created with them.
  if (report(hkDsAttr(old, HK_DSA_LABEL48, &label))) return failed();
  if (report(hkDsAttr(old, HK_DSA_ENCODING, &encoding))) return failed();
  if (report(hkDsAttr(old, HK_DSA_TYPE, rec.type))) return failed();
  rec.labelLength = label.length;
  std::memcpy(rec.label, label.text, sizeof rec.label);
  rec.encoding = static_cast<int32_t>(encoding);
  if (report(hkDsOpen(&fresh, &rec)) || fresh == nullptr) return failed();
  // Retrieval by an index is dropped first so that the copy runs in stored order.
  if (node->keyVar != 0) {
    int32_t rc = hkDsIdxSet(old, nullptr);
    if (rc != 0) {
      hkStatusReport(0, rc);
      return failed();
    }
    node->keyVar = 0;
  }
  if (report(hkDsFree(node->cursor))) return failed();
  int64_t vars = qordsattr(old, HK_DSA_VARS);
  if (report(hkDsCall71(fresh, static_cast<int32_t>(vars), 0, &transfer))) return failed();
  int64_t recordLength = 0;
  hkDsAttr(fresh, HK_DSA_RECLEN, &recordLength);
  if (report(hkDsCall68(transfer, old, 0, 0, 0))) return failed();
  if (report(hkDsCreateEnd(transfer))) return failed();
  cursor = static_cast<DsObsCursor*>(qormemget(sizeof(DsObsCursor)));
  cursor->handle = fresh;
  for (;;) {
    int32_t rc = hkDsReadNext(node->cursor);
    if (rc == 0) rc = hkDsObsFetch(transfer, nullptr);
    if (rc == 0) rc = hkDsAppend(cursor);
    if (rc == 0) continue;
    // Tested before report so that the normal end of data is not shown as an error. The mask keeps
    // the sign bit: 0x00400801 reduces to 0x801 and is the end, while 0x80000801 is not and fails
    // the PURGE.
    if (dseof(rc)) break;
    if (report(rc)) return failed();
    break;
  }
  hkDsObsWrite(transfer);
  // Cleared so that a failure further down does not hand the finished transfer to the engine a
  // second time.
  transfer = nullptr;
  // Set before the close, not after: if the close itself fails, failed() must not close the same
  // handle again.
  oldOpen = false;
  if (report(hkDsClose(old, 0))) return failed();
  if (report(hkDsModeSet(fresh, HK_DS_OPEN_UPDATE))) return failed();
  int32_t count = 0;
  if (report(hkDsVarCount(fresh, &count))) return failed();
  if (report(hkDsRewind(fresh))) return failed();
  // The node takes over the new version only here, after the last step that can fail, so failed()
  // can treat fresh and cursor as not yet owned by the node.
  node->handle = fresh;
  qormemfree(node->cursor, sizeof(DsObsCursor));
  node->cursor = cursor;
  node->obsAttr = qordsattr(fresh, HK_DSA_DIRECT);
  node->positionLost = 1;
  // The list came from the old handle, which is closed by now, and the copy above created no
  // indexes.
  if (node->indexList != nullptr) {
    hkMessage(177, 37);
    node->indexList = nullptr;
  }
  return 0;
}

// Setting update mode again on an open handle is what makes the engine save it. Input data sets
// and nodes whose handle was given up are passed over, and one failed save is reported without
// stopping the others.
int32_t saveStmt() {
  CoreState* cs = qorstate();
  for (OpenDataSet* n = qordsstate()->first; n != nullptr; n = n->next) {
    if (n->openMode == DS_MODE_INPUT || n->handle == nullptr) continue;
    int32_t rc = hkDsModeSet(n->handle, HK_DS_OPEN_UPDATE);
    if (rc != 0) hkStatusReport(0, rc);
    if (rc == 0 && cs->optDetails != 0) hkPrintf("%8b.%8b saved", n->lib, n->member);
  }
  return 0;
}

}  // namespace

int32_t qordsmaintain(StmtRec* s) {
  DsModuleState* st = qordsstate();
  if (s->kind == STMT_SAVE) return saveStmt();
  OpenDataSet* node = s->kind == STMT_INDEX ? st->curIn : st->curOut;
  // The handle test matters as well as the node test: a failed INDEX can leave curIn pointing at a
  // node whose handle is null.
  if (node == nullptr || node->handle == nullptr) {
    hkMessage(177, s->kind == STMT_INDEX ? 2 : 25);
    qormsgset(DS_MSG_FAILED);
    return 1;
  }
  return s->kind == STMT_INDEX ? indexStmt(s, node) : purgeStmt(node);
}
