// hkepdl: thread pools that run a module's tasks, and the wait objects and
// event waits of the host that the module waits on them with.
//
// Tasks only compute. Each runs with the control word of the thread that
// queued it and its own sticky flags cleared; the flags are gathered per
// pool and raised on the caller's thread by the after-wait entry, so that
// a worker's overflow reaches the step's thread once. Nothing is thrown
// on a worker; failures are statuses.
#include <cfenv>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "host/hksupervisor.h"
#include "host/hkthreadpool.h"
#include "platform/extensions/registry.h"
#include "platform/kernel/components.h"
#include "platform/kernel/entry_tables.h"

namespace {

// Runs queued tasks on a fixed set of worker threads and tells a waiting thread when they are
// done. tpdlCreate starts a pool, and poolEnqueue adds tasks to a queue that the workers empty in
// Pool::work. A caller then either blocks in poolDrain, or goes through eventInit,
// hkWaitObjectCreate, poolNotify and eventWait in that order, and calls poolAfterWait to take over
// the gathered floating-point flags. Queue, running count, flags and notify request share the
// pool's mutex; a wait object has its own, taken inside the pool's when a worker signals.
constexpr char kExtensionName[] = "hkepdl";
constexpr char kPoolName[] = "hkepdl pool";
constexpr char kWaitName[] = "wait object";
constexpr int kWatched = FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID | FE_UNDERFLOW;

// A wait object: the post area it signals, and the lock and condition
// that hkEventWait sleeps on. The post area's first word points here.
struct WaitObject : HkEntryObject {
  HkPostArea* post = nullptr;
  std::mutex mutex;
  std::condition_variable posted;
  // Nothing sets this back to false, so a wait that begins after the signal returns at once, and
  // one object reports one completion.
  bool signalled = false;
};

void signal(WaitObject* w) {
  std::lock_guard<std::mutex> lock(w->mutex);
  w->signalled = true;
  // Notified under the lock: a waiter cannot leave its wait and release the object before this
  // call has returned.
  w->posted.notify_all();
}

struct EpdlState;

struct Queued {
  void* task;
  fenv_t env;
};

struct Pool : HkEntryObject {
  EpdlState* owner = nullptr;
  HkPdlTaskFn* routine = nullptr;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Queued> queue;
  int32_t running = 0;
  int flags = 0;
  WaitObject* notify = nullptr;
  bool quit = false;

  // Call with the mutex held. An empty queue is not enough: with two tasks on two workers the
  // queue empties as soon as both are taken, while running is still 2.
  bool doneLocked() const { return queue.empty() && running == 0; }

  void work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return quit || !queue.empty(); });
      if (queue.empty()) return;  // quit with nothing left
      Queued q = queue.front();
      queue.pop_front();
      ++running;
      lock.unlock();
      std::fesetenv(&q.env);
      // The environment just installed carries the queuing thread's own raised flags; left in
      // place, an overflow from before the enqueue would count as this task's.
      std::feclearexcept(FE_ALL_EXCEPT);
      routine(nullptr, q.task);
      const int raised = std::fetestexcept(kWatched);
      lock.lock();
      // Merged before running drops, so whoever sees the pool done also sees the flags of its last
      // task.
      flags |= raised;
      --running;
      if (doneLocked()) {
        if (notify != nullptr) signal(notify);
        // A request is good for one signal; the wait object may be released once its waiter has
        // woken, so the pointer is not kept.
        notify = nullptr;
        idle.notify_all();
      }
    }
  }

  void drain() {
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait(lock, [this] { return doneLocked(); });
  }

  void stop() {
    // Queued tasks finish before quit is set. On a pool whose creation failed part way the queue
    // is empty, so this returns at once.
    drain();
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Set under the mutex so that a worker between testing its condition and going to sleep
      // cannot miss the wake-up.
      quit = true;
    }
    wake.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
  }
};

struct EpdlState {
  std::set<Pool*> pools;
};

const HkFn* poolEntries();

void poolRelease(HkEntryObject* obj) {
  auto* p = static_cast<Pool*>(obj);
  p->stop();
  p->owner->pools.erase(p);
  delete p;
}

int32_t poolEnqueue(HkEntryObject* obj, void* task, int64_t, int64_t, int64_t) {
  auto* p = static_cast<Pool*>(obj);
  Queued q{task, {}};
  std::fegetenv(&q.env);
  try {
    std::lock_guard<std::mutex> lock(p->mutex);
    p->queue.push_back(q);
  } catch (const std::bad_alloc&) {
    return HK_ERR_NO_MEMORY;
  }
  p->wake.notify_one();
  return HK_OK;
}

void poolDrain(HkEntryObject* obj, int64_t, int64_t, int64_t) { static_cast<Pool*>(obj)->drain(); }

void poolAfterWait(HkEntryObject* obj) {
  auto* p = static_cast<Pool*>(obj);
  int raised = 0;
  {
    std::lock_guard<std::mutex> lock(p->mutex);
    // Taken and cleared in one hold of the lock, so a second call without new tasks raises
    // nothing.
    raised = p->flags;
    p->flags = 0;
  }
  if (raised != 0) std::feraiseexcept(raised);
}

int32_t poolNotify(HkEntryObject* obj, HkEntryObject* waitObj) {
  auto* p = static_cast<Pool*>(obj);
  if (waitObj == nullptr) return HK_ERR_BAD_ARGUMENT;
  auto* w = static_cast<WaitObject*>(waitObj);
  std::lock_guard<std::mutex> lock(p->mutex);
  // With the pool already done no worker would come to signal, so it happens here; the shared lock
  // keeps the last task from finishing between the test and the store.
  if (p->doneLocked()) {
    signal(w);
  } else {
    p->notify = w;
  }
  return HK_OK;
}

const HkFn* poolEntries() {
  static auto t = [] {
    auto a = hkEntryTable<kPoolName, 16>();
    hkEntrySet<HkObjReleaseFn>(a.data(), HK_PDL_RELEASE, &poolRelease);
    hkEntrySet<HkPdlEnqueueFn>(a.data(), HK_PDL_ENQUEUE, &poolEnqueue);
    hkEntrySet<HkPdlDrainFn>(a.data(), HK_PDL_DRAIN, &poolDrain);
    hkEntrySet<HkPdlAfterWaitFn>(a.data(), HK_PDL_AFTER_WAIT, &poolAfterWait);
    hkEntrySet<HkPdlNotifyFn>(a.data(), HK_PDL_NOTIFY, &poolNotify);
    return a;
  }();
  return t.data();
}

// tpdlCreate: a pool of params->threads workers; null when the record is
// unusable or a thread cannot be started.
HkEntryObject* tpdlCreate(HkExtension* ext, const HkPdlParams* params) {
  if (params == nullptr || params->task == nullptr || params->threads < 1) {
    return nullptr;
  }
  auto* state = static_cast<EpdlState*>(static_cast<HkPlatformExtension*>(ext)->state);
  auto* p = new (std::nothrow) Pool;
  if (p == nullptr) return nullptr;
  p->entries = poolEntries();
  p->owner = state;
  p->routine = params->task;
  try {
    p->threads.reserve(static_cast<size_t>(params->threads));
    for (int64_t k = 0; k < params->threads; ++k) p->threads.emplace_back(&Pool::work, p);
    state->pools.insert(p);
  } catch (const std::system_error&) {
    p->stop();
    delete p;
    return nullptr;
  } catch (const std::bad_alloc&) {
    p->stop();
    delete p;
    return nullptr;
  }
  return p;
}

void epdlClose(HkPlatformExtension* ext) {
  auto* state = static_cast<EpdlState*>(ext->state);
  if (state == nullptr) return;
  for (Pool* p : state->pools) {
    // Not poolRelease, which would erase from the set this loop is walking.
    p->stop();
    delete p;
  }
  delete state;
  ext->state = nullptr;
}

const HkFn* epdlEntries() {
  static auto t = [] {
    auto a = hkEntryTable<kExtensionName, 32>();
    hkExtensionCommonEntries(a.data());
    hkEntrySet<HkPdlCreateFn>(a.data(), HK_EPDL_CREATE, &tpdlCreate);
    return a;
  }();
  return t.data();
}

void waitRelease(HkEntryObject* obj) {
  auto* w = static_cast<WaitObject*>(obj);
  // Cleared only while it still points here, since a later wait object may have taken over the
  // same post area. Once the word is zero, eventWait refuses the area instead of following a dead
  // pointer.
  if (w->post != nullptr && w->post->word[0] == reinterpret_cast<uint64_t>(w)) w->post->word[0] = 0;
  delete w;
}

const HkFn* waitEntries() {
  static auto t = [] {
    auto a = hkEntryTable<kWaitName, 8>();
    hkEntrySet<HkObjReleaseFn>(a.data(), HK_OBJ_ENTRY_RELEASE, &waitRelease);
    return a;
  }();
  return t.data();
}

// An event record holds the address of its post area in its first word.
int32_t eventInit(HkEventRecord* event, HkPostArea* post) {
  if (event == nullptr || post == nullptr) return HK_ERR_BAD_ARGUMENT;
  *event = HkEventRecord{};
  *post = HkPostArea{};
  event->word[0] = reinterpret_cast<uint64_t>(post);
  return HK_OK;
}

int32_t eventWait(int32_t, int32_t count, int32_t, HkPostArea* const* posts) {
  if (count < 0 || (count > 0 && posts == nullptr)) return HK_ERR_BAD_ARGUMENT;
  for (int32_t i = 0; i < count; ++i) {
    if (posts[i] == nullptr || posts[i]->word[0] == 0) return HK_ERR_BAD_ARGUMENT;
  }
  for (int32_t i = 0; i < count; ++i) {
    auto* w = reinterpret_cast<WaitObject*>(posts[i]->word[0]);
    std::unique_lock<std::mutex> lock(w->mutex);
    // Waiting in turn still waits for all: signals stay set, so an object that finished earlier
    // costs no time here.
    w->posted.wait(lock, [w] { return w->signalled; });
  }
  return HK_OK;
}

}  // namespace

HkEntryObject* hkWaitObjectCreate(HkInstance*, const uint64_t* descriptor) {
  if (descriptor == nullptr || descriptor[1] == 0) return nullptr;
  // eventInit must have run on this record, for it puts the post area's address in the first word.
  auto* event = reinterpret_cast<HkEventRecord*>(descriptor[1]);
  auto* post = reinterpret_cast<HkPostArea*>(event->word[0]);
  if (post == nullptr) return nullptr;
  auto* w = new (std::nothrow) WaitObject;
  if (w == nullptr) return nullptr;
  w->entries = waitEntries();
  w->post = post;
  post->word[0] = reinterpret_cast<uint64_t>(w);
  return w;
}

void hkEventsInstall() {
  hkSlotSet<HkEventInitFn>(HK_KERNEL, HK_SLOT_EVENT_INIT, &eventInit);
  hkSlotSet<HkEventWaitFn>(HK_KERNEL, HK_SLOT_EVENT_WAIT, &eventWait);
}

int32_t hkepdlOpen(HkPlatformExtension* ext, void*) {
  ext->state = new (std::nothrow) EpdlState;
  if (ext->state == nullptr) return HK_ERR_NO_MEMORY;
  ext->entries = epdlEntries();
  ext->close = &epdlClose;
  return HK_OK;
}
