#include "core/step/held_group.h"

#include "core/exec/exec.h"
#include "core/link/link.h"
#include "core/link/listing.h"
#include "core/step/memory.h"
#include "core/step/release.h"
#include "protocol/rc.h"

void QorHeldUnits::add(const ModuleRec* m, StmtRec* first) {
  if (module != m) clear();
  module = m;
  auto* u = static_cast<QorHeldUnit*>(qormemget(sizeof(QorHeldUnit)));
  u->next = nullptr;
  u->first = first;
  u->failed = false;
  *tail = u;
  tail = &u->next;
  ++count;
}

void QorHeldUnits::clear() {
  while (head != nullptr) {
    QorHeldUnit* u = head;
    head = u->next;
    qormemfree(u, sizeof(QorHeldUnit));
  }
  tail = &head;
  module = nullptr;
  count = 0;
}

void qorstmtappend(ModuleRec* m, StmtRec* first) {
  if (first == nullptr) return;
  *m->stmtTail = first;
  StmtRec* last = first;
  while (last->next != nullptr) last = last->next;
  m->stmtTail = &last->next;
}

namespace {

void dropStatements(CoreState* cs) {
  qormodstmtfree(cs->curModule);
  cs->curStmt = nullptr;
}

// True when the units are the current module's statements, in order, from
// its first statement on.
bool unitsCover(const QorHeldUnits& units, const ModuleRec* m) {
  if (units.module != m || units.head == nullptr || units.head->first != m->stmts) return false;
  const QorHeldUnit* u = units.head;
  for (const StmtRec* s = m->stmts; s != nullptr && u != nullptr; s = s->next) {
    if (s == u->first) u = u->next;
  }
  return u == nullptr;
}

// The unit that holds statement s.
QorHeldUnit* unitOf(const QorHeldUnits& units, const StmtRec* s) {
  for (QorHeldUnit* u = units.head; u != nullptr; u = u->next) {
    const StmtRec* end = u->next != nullptr ? u->next->first : nullptr;
    for (const StmtRec* t = u->first; t != nullptr && t != end; t = t->next) {
      if (t == s) return u;
    }
  }
  return nullptr;
}

void markFailed(void* ctx, const StmtRec* s) {
  if (QorHeldUnit* u = unitOf(*static_cast<QorHeldUnits*>(ctx), s)) u->failed = true;
}

// Statements whose target is a statement of their list (RUN and CALL keep
// a module there).
bool jumps(const StmtRec* s) {
  switch (s->kind) {
    case STMT_IF: case STMT_ELSE: case STMT_DO: case STMT_END: case STMT_CONTINUE:
    case STMT_LEAVE: case STMT_GOTO: case STMT_LINK:
      return true;
    default:
      return false;
  }
}

bool inList(const StmtRec* list, const StmtRec* s) {
  for (const StmtRec* t = list; t != nullptr; t = t->next) {
    if (t == s) return true;
  }
  return false;
}

// Jumps from the list `kept` into the list `gone` end the list instead, as
// they do for a list linked without the statements that follow it.
void endJumpsInto(StmtRec* kept, const StmtRec* gone) {
  for (StmtRec* s = kept; s != nullptr; s = s->next) {
    if (jumps(s) && s->target != nullptr && inList(gone, s->target)) s->target = nullptr;
  }
}

// Cuts module m's list before statement at: the statements from `at` on
// are returned as a list of their own (null when at is not in the list).
StmtRec* cutBefore(ModuleRec* m, StmtRec* at) {
  for (StmtRec** cell = &m->stmts; *cell != nullptr; cell = &(*cell)->next) {
    if (*cell != at) continue;
    *cell = nullptr;
    m->stmtTail = cell;
    return at;
  }
  return nullptr;
}

// Runs the current module's linked statements. When a statement of the
// group itself fails (the run pauses at this level, for an error or a
// BREAK rather than PAUSE or text put in front of the input), the units
// after its own run next at the level the pause makes current, as they
// would have had they been read there; the paused unit waits for RESUME.
int32_t runGroup(CoreState* cs, QorHeldUnits& units) {
  for (;;) {
    ModuleRec* ranIn = cs->curModule;
    const ModuleRec* pausedBefore = cs->runModule;
    const int32_t silentBefore = cs->pauseDepth;
    int32_t rc = qorexst();
    ModuleRec* p = cs->runModule;
    bool failedHere = rc == 0 && p != nullptr && p != pausedBefore && p->caller == ranIn &&
                      cs->pauseDepth == silentBefore && p->callStmt != nullptr &&
                      p->callStmt->kind != STMT_PAUSE;
    QorHeldUnit* failing = failedHere ? unitOf(units, p->callStmt) : nullptr;
    if (failing == nullptr || failing->next == nullptr) {
      dropStatements(cs);
      return rc;
    }
    StmtRec* rest = cutBefore(ranIn, failing->next->first);
    endJumpsInto(ranIn->stmts, rest);
    if (inList(rest, p->resumeStmt)) p->resumeStmt = nullptr;
    // The units that ran stay with the paused module; the rest go on here.
    const QorHeldUnit* keep = failing->next;
    while (units.head != keep) {
      QorHeldUnit* u = units.head;
      units.head = u->next;
      qormemfree(u, sizeof(QorHeldUnit));
      --units.count;
    }
    units.module = cs->curModule;
    qorstmtappend(cs->curModule, rest);
  }
}

// After a failed link of the group: each unit that linked runs by itself,
// its jumps out of it taken as linking it alone takes them (a GOTO or LINK
// to another unit's label is a missing label); the others are dropped,
// their errors reported already.
int32_t runEachAlone(CoreState* cs, QorHeldUnits& units) {
  ModuleRec* m = cs->curModule;
  m->stmts = nullptr;
  m->stmtTail = &m->stmts;
  // One list per unit.
  for (QorHeldUnit* u = units.head; u != nullptr && u->next != nullptr; u = u->next) {
    for (StmtRec* s = u->first; s != nullptr; s = s->next) {
      if (s->next != u->next->first) continue;
      s->next = nullptr;
      break;
    }
  }
  int32_t rc = 0;
  for (QorHeldUnit* u = units.head; u != nullptr; u = u->next) {
    StmtRec* unit = u->first;
    bool runs = !u->failed && rc != RC_ENDRUN && cs->noRun == 0;
    for (StmtRec* s = unit; s != nullptr && !u->failed; s = s->next) {
      if (!jumps(s) || s->target == nullptr || inList(unit, s->target)) continue;
      if (s->kind == STMT_GOTO || s->kind == STMT_LINK) {
        qorlabelmissing(s);
        runs = false;
        break;
      }
      s->target = nullptr;
    }
    if (!runs) {
      qorstmtlistfree(unit);
      continue;
    }
    qorstmtappend(cs->curModule, unit);
    QorHeldUnits one;
    one.add(cs->curModule, unit);
    int32_t r = runGroup(cs, one);
    one.clear();
    if (r == RC_ENDRUN) rc = r;
  }
  return rc;
}

}  // namespace

int32_t qorrungathered(CoreState* cs, QorHeldUnits* units) {
  ModuleRec* m = cs->curModule;
  int32_t rc = 0;
  if (units->count < 2 || !unitsCover(*units, m)) {
    rc = qorresolve(m);
    if (cs->traceOn != 0) qormodlist();
    if (rc == 0 && cs->noRun == 0) {
      rc = qorexst();
    } else {
      rc = 0;
    }
    dropStatements(cs);
    units->clear();
    return rc;
  }
  bool linked = qorresolvenoting(m, &markFailed, units) == 0;
  if (cs->traceOn != 0) qormodlist();
  bool anyFailed = false;
  for (const QorHeldUnit* u = units->head; u != nullptr; u = u->next) anyFailed = anyFailed || u->failed;
  if (linked && cs->noRun == 0) {
    rc = runGroup(cs, *units);
  } else if (!linked && anyFailed) {
    rc = runEachAlone(cs, *units);
  } else {
    dropStatements(cs);
  }
  units->clear();
  return rc;
}
