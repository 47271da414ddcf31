#include "platform/extensions/hkmatrix_lib.h"

#include <cstring>
#include <string>
#include <new>
#include <vector>

#include "host/hkinstance.h"
#include "platform/kernel/session.h"
#include "platform/supervisor/sinks.h"
#include "protocol/rc.h"

namespace {

// Interface word that holds the library's state (past the words the core uses).
constexpr int kStateWord = 40;

// Index a value keeps while it is not registered.
constexpr int32_t kNoIndex = -1;
// Index of a named output that is not flagged.
constexpr int32_t kUnflagged = -2;

struct LibState {
  std::vector<HkmValue> values;
  int32_t errorKind = 0;
  int32_t errorCode = 0;
  uint64_t refusedSize = 0;
};

struct RunCounts {
  static constexpr uint32_t kFunctions = 512;
  uint64_t n[kFunctions] = {};
};

RunCounts& runCounts() {
  static RunCounts c;
  return c;
}

LibState* stateOf(void* iface) {
  return static_cast<LibState*>(static_cast<void**>(iface)[kStateWord]);
}

HkHeap* heapOf(void* iface) {
  return static_cast<HkHeap*>(static_cast<void**>(iface)[HK_HKMATRIX_WORK_HEAP]);
}

const HkmLibEntry* findFunction(uint32_t libFunc) {
  size_t ntables = 0;
  const HkmLibTable* const* tables = hkmLibTables(&ntables);
  for (size_t t = 0; t < ntables; ++t) {
    for (size_t i = 0; i < tables[t]->count; ++i) {
      if (tables[t]->rows[i].libFunc == libFunc) return &tables[t]->rows[i];
    }
  }
  return nullptr;
}

// Interface word 10: registers a value and gives it an index (kept when
// the value already has one).
int32_t libRegister(void* iface, int32_t* index, uint32_t* storeFlags, int32_t rows, int32_t cols,
                    void* data, int32_t type, int32_t elemLen) {
  LibState* s = stateOf(iface);
  if (s == nullptr) return -1;
  try {
    int32_t k = *index;
    // An index names this value only when the value's own index cell took
    // it; any other index (a stale one, or one a new descriptor starts with)
    // gets a place of its own, so that two values never share one.
    bool own = k >= 0 && static_cast<size_t>(k) < s->values.size() &&
               (!s->values[static_cast<size_t>(k)].live || s->values[static_cast<size_t>(k)].owner == index);
    if (!own) {
      k = -1;
      for (size_t i = 0; i < s->values.size(); ++i) {
        if (!s->values[i].live) {
          k = static_cast<int32_t>(i);
          break;
        }
      }
      if (k < 0) {
        s->values.emplace_back();
        k = static_cast<int32_t>(s->values.size() - 1);
      }
    }
    HkmValue& v = s->values[static_cast<size_t>(k)];
    v.rows = rows;
    v.cols = cols;
    v.data = data;
    v.type = type;
    v.elemLen = elemLen;
    v.storeFlags = *storeFlags;
    v.live = true;
    v.owner = index;
    *index = k;
    return 0;
  } catch (const std::bad_alloc&) {
    s->errorCode = HKM_CODE_REFUSED;
    s->refusedSize = sizeof(HkmValue);
    return 1;
  }
}

// Interface word 9: gives a value back and ends its registration.
int32_t libFetch(void* iface, int32_t* index, int32_t* rows, int32_t* cols, void** data,
                 int32_t* type, int32_t* elemLen, uint32_t* storeFlags) {
  LibState* s = stateOf(iface);
  int32_t k = *index;
  if (s == nullptr || k < 0 || static_cast<size_t>(k) >= s->values.size()) return -1;
  HkmValue& v = s->values[static_cast<size_t>(k)];
  *rows = v.rows;
  *cols = v.cols;
  *data = v.data;
  *type = v.type;
  *elemLen = v.elemLen;
  *storeFlags = v.storeFlags;
  v = HkmValue{};
  *index = kNoIndex;
  return 0;
}

HkmValue* valueAt(LibState* s, int32_t k) {
  if (k < 0 || static_cast<size_t>(k) >= s->values.size()) return nullptr;
  HkmValue* v = &s->values[static_cast<size_t>(k)];
  return v->live ? v : nullptr;
}

// Interface word 6: runs library function libFunc on counted index lists.
int32_t libRun(void* iface, uint32_t libFunc, const int32_t* inputs, const int32_t* outputs,
               uint32_t flags, void* extra) {
  LibState* s = stateOf(iface);
  if (s == nullptr) return -1;
  s->errorKind = 0;
  s->errorCode = 0;
  s->refusedSize = 0;
  const HkmLibEntry* f = findFunction(libFunc);
  if (f == nullptr) {
    s->errorCode = RC_NOHANDLER;
    return 1;
  }
  int32_t nin = inputs != nullptr ? inputs[0] : 0;
  int32_t nout = outputs != nullptr ? outputs[0] : 0;
  std::vector<HkmValue*> in;
  std::vector<HkmValue*> out;
  try {
    in.reserve(static_cast<size_t>(nin));
    out.reserve(static_cast<size_t>(nout));
  } catch (const std::bad_alloc&) {
    s->errorCode = HKM_CODE_REFUSED;
    return 1;
  }
  for (int32_t i = 1; i <= nin; ++i) {
    HkmValue* v = valueAt(s, inputs[i]);
    if (v == nullptr) {
      s->errorCode = RC_BADVALUE;
      return 1;
    }
    in.push_back(v);
  }
  for (int32_t i = 1; i <= nout; ++i) {
    out.push_back(outputs[i] == kUnflagged ? nullptr : valueAt(s, outputs[i]));
  }
  HkmRun run;
  run.heap = heapOf(iface);
  run.in = in.data();
  run.nin = nin;
  run.out = out.data();
  run.nout = nout;
  run.flags = flags;
  run.extra = extra;
  int32_t st = f->fn(run);
  if (libFunc < RunCounts::kFunctions) ++runCounts().n[libFunc];
  if (hkSession().traceOffload) {
    hkSinkWriteText(hkLogSink(), "", std::string("hkmatrix ran ") + f->name + "\n");
  }
  if (st == 0) return 0;
  s->errorKind = run.errorKind;
  s->errorCode = run.errorCode;
  s->refusedSize = run.refusedSize;
  return st;
}

// The error state the core reads and acknowledges after a failed run: one
// getter and one clearing call per field, 0 without a state.
template <typename T, T LibState::*Field>
T errorField(void* iface) {
  LibState* s = stateOf(iface);
  return s != nullptr ? s->*Field : 0;
}
template <typename T, T LibState::*Field>
int32_t errorFieldClear(void* iface) {
  if (LibState* s = stateOf(iface)) s->*Field = 0;
  return 0;
}

int32_t libOffers(void*, uint32_t libFunc) { return findFunction(libFunc) != nullptr ? 1 : 0; }

template <typename Fn>
void* word(Fn* fn) {
  return reinterpret_cast<void*>(fn);
}

}  // namespace

namespace {

// Gives output v rows x cols elements of elemLen bytes and the type; a
// block of that shape already there is kept (numbers: whatever their
// element length says). Null, with the refused size, when the heap says no.
void* outputBlock(HkmRun& run, HkmValue* v, int32_t rows, int32_t cols, char type, int32_t elemLen) {
  uint64_t bytes = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) * static_cast<uint64_t>(elemLen);
  if (v->data != nullptr && v->type == type && v->rows == rows && v->cols == cols &&
      (type == 'n' || v->elemLen == elemLen))
    return v->data;
  void* block = bytes == 0 ? nullptr : hkHeapAlloc(run.heap, bytes);
  if (bytes != 0 && block == nullptr) {
    run.errorCode = HKM_CODE_REFUSED;
    run.refusedSize = bytes;
    return nullptr;
  }
  if (v->data != nullptr) hkHeapFree(run.heap, v->data);
  v->data = block;
  v->rows = rows;
  v->cols = cols;
  v->type = type;
  v->elemLen = elemLen;
  return block;
}

}  // namespace

double* hkmNumOutput(HkmRun& run, HkmValue* v, int32_t rows, int32_t cols) {
  return static_cast<double*>(outputBlock(run, v, rows, cols, 'n', static_cast<int32_t>(sizeof(double))));
}

char* hkmCharOutput(HkmRun& run, HkmValue* v, int32_t rows, int32_t cols, int32_t elemLen) {
  return static_cast<char*>(outputBlock(run, v, rows, cols, 'c', elemLen));
}

void hkmLibInstall(void** words) {
  words[HKM_RUN] = word(&libRun);
  words[HKM_FETCH] = word(&libFetch);
  words[HKM_REGISTER] = word(&libRegister);
  words[HKM_ERROR_KIND] = word(&errorField<int32_t, &LibState::errorKind>);
  words[HKM_ERROR_CLEAR] = word(&errorFieldClear<int32_t, &LibState::errorKind>);
  words[HKM_ERROR_CODE] = word(&errorField<int32_t, &LibState::errorCode>);
  words[HKM_ERROR_ACK] = word(&errorFieldClear<int32_t, &LibState::errorCode>);
  words[HKM_REFUSED_SIZE] = word(&errorField<uint64_t, &LibState::refusedSize>);
  words[HKM_REFUSED_ACK] = word(&errorFieldClear<uint64_t, &LibState::refusedSize>);
  words[HKM_OFFERS] = word(&libOffers);
  words[kStateWord] = new (std::nothrow) LibState;
}

void hkmLibUninstall(void** words) {
  delete static_cast<LibState*>(words[kStateWord]);
  words[kStateWord] = nullptr;
}

uint64_t hkmRunCount(uint32_t libFunc) {
  return libFunc < RunCounts::kFunctions ? runCounts().n[libFunc] : 0;
}

void hkmRunCountsReset() {
  for (uint64_t& n : runCounts().n) n = 0;
}
