// The offload decision callbacks and the rule rows of the step.
#include "core/exec/offload.h"

#include <cstring>

#include "core/step/accessors.h"
#include "core/step/state.h"
#include "core/step/values.h"
#include "host/hksupervisor.h"
#include "protocol/compiled.h"
#include "protocol/rc.h"
#include "support/zconvert.h"

namespace {

// Library function of a scalar times a matrix.
constexpr uint32_t kLibScalarTimes = 11;
// Element counts above which the unary and min/max operations go out.
constexpr int64_t kUnaryElements = 100000;
constexpr int64_t kMinMaxElements = 25000;
constexpr int64_t kIntLimit = 2147483647;
constexpr uint32_t kNameMax = 32;

// The decider of each OffloadDecider value.
constexpr QorOffloadFn* kDeciders[OFFLOAD_DECIDER_COUNT] = {
    nullptr,      &qoroffmatmul, &qoroffbinary, &qoroffeigen, &qoroffj,
    &qoroffunary, &qoroffminmax, &qoroffarg1,   &qoroffalways,
};

ValueDesc* arg(OpRec* op, int32_t k) {
  if (k > op->narg || op->nres + k > op->capacity) return nullptr;
  return qoroparg(op, k).value;
}

bool numeric(const ValueDesc* v) { return v != nullptr && v->type == VT_NUMERIC && v->data != nullptr; }

// Element counts in 64 bits: rows x cols of any value fits.
int64_t elements(const ValueDesc* v) {
  return v != nullptr ? static_cast<int64_t>(v->rows) * static_cast<int64_t>(v->cols) : 0;
}

bool scalar(const ValueDesc* v) { return v->rows == 1 && v->cols == 1; }

int32_t offload(const OffloadRule* rule, OffloadPlan* plan, uint32_t libFunc) {
  std::memset(plan, 0, sizeof *plan);
  plan->libFunc = libFunc;
  plan->flags = rule->flags;
  return 1;
}

int32_t failWith(OffloadPlan* plan, uint32_t code) {
  std::memset(plan, 0, sizeof *plan);
  plan->errorCode = code;
  return 1;
}

// The ZEROMISS rule goes to the library with the plan.
void zeroMissFlag(OffloadPlan* plan) {
  CoreState* cs = qorstate();
  if (cs != nullptr && cs->zeroMiss != 0) plan->flags |= OFFLOAD_ZEROMISS;
}

OffloadRule* rulesOf(CoreState* cs) { return cs->objects->rules; }

bool temporary(const ValueDesc* v) {
  return v != nullptr && v->name != nullptr && static_cast<uint8_t>(v->name[0]) >= 1 && v->name[1] == '#';
}

// An elementwise run: the library keeps the step's count of invalid
// elements, # learns whether ZEROMISS is set, and the result may take the
// storage of a temporary operand where the handler would write over it
// (the binary operators, ABS and INT).
int32_t elementwise(OpRec* op, const OffloadRule* rule, OffloadPlan* plan) {
  offload(rule, plan, rule->libFunc);
  plan->flags |= OFFLOAD_ELEMENTWISE;
  if (CoreState* cs = qorstate(); cs != nullptr) plan->extra = &cs->invalidCount;
  if (op->code == OP_ELEMMUL) zeroMissFlag(plan);
  bool reuses = (op->code >= OP_LT && op->code <= OP_ELEMPOW) || op->code == OP_ABS || op->code == OP_INT;
  if (reuses && temporary(arg(op, 1))) plan->flags |= OFFLOAD_TEMP_ARG1;
  if (reuses && op->narg >= 2 && temporary(arg(op, 2))) plan->flags |= OFFLOAD_TEMP_ARG2;
  return 1;
}

}  // namespace

int32_t qoroffalways(OpRec*, const OffloadRule* rule, uint32_t, OffloadPlan* plan) {
  return offload(rule, plan, rule->libFunc);
}

int32_t qoroffarg1(OpRec* op, const OffloadRule* rule, uint32_t, OffloadPlan* plan) {
  ValueDesc* a = arg(op, 1);
  if (!numeric(a) || elements(a) < rule->threshold) return 0;
  return offload(rule, plan, rule->libFunc);
}

int32_t qoroffunary(OpRec* op, const OffloadRule* rule, uint32_t, OffloadPlan* plan) {
  ValueDesc* a = arg(op, 1);
  if (!numeric(a) || elements(a) < kUnaryElements) return 0;
  return elementwise(op, rule, plan);
}

int32_t qoroffbinary(OpRec* op, const OffloadRule* rule, uint32_t, OffloadPlan* plan) {
  int64_t na = elements(arg(op, 1));
  int64_t nb = elements(arg(op, 2));
  if ((na > nb ? na : nb) < rule->threshold) return 0;
  return elementwise(op, rule, plan);
}

int32_t qoroffminmax(OpRec* op, const OffloadRule* rule, uint32_t, OffloadPlan* plan) {
  ValueDesc* a = arg(op, 1);
  ValueDesc* b = arg(op, 2);
  if (!numeric(a) || !numeric(b)) return 0;
  int64_t n = scalar(a) || elements(b) > elements(a) ? elements(b) : elements(a);
  if (n < kMinMaxElements) return 0;
  return elementwise(op, rule, plan);
}

int32_t qoroffj(OpRec* op, const OffloadRule* rule, uint32_t, OffloadPlan* plan) {
  if (op->narg >= 3) {
    ValueDesc* c = arg(op, 3);
    if (c != nullptr && c->type != VT_NUMERIC) return 0;
  }
  ValueDesc* a = arg(op, 1);
  ValueDesc* b = arg(op, 2);
  if (!numeric(a) || elements(a) < 1) return 0;
  int64_t rows = 0;
  int64_t cols = 1;
  if (!zdtoi64(static_cast<const double*>(a->data)[0], &rows)) return 0;
  if (b != nullptr) {
    if (!numeric(b) || elements(b) < 1) return 0;
    if (!zdtoi64(static_cast<const double*>(b->data)[0], &cols)) return 0;
  }
  if (rows > kIntLimit || cols > kIntLimit || rows < 0 || cols < 0) return 0;
  // Both fit 31 bits, so the product is exact in 64.
  if (rows * cols < static_cast<int64_t>(rule->threshold)) return 0;
  return offload(rule, plan, rule->libFunc);
}

int32_t qoroffmatmul(OpRec* op, const OffloadRule* rule, uint32_t, OffloadPlan* plan) {
  ValueDesc* a = arg(op, 1);
  ValueDesc* b = arg(op, 2);
  if (!numeric(a) || !numeric(b)) return 0;
  bool transA = (rule->flags & OFFLOAD_TRANS_A) != 0;
  bool transB = (rule->flags & OFFLOAD_TRANS_B) != 0;
  bool sa = scalar(a);
  bool sb = scalar(b);
  if (sa && sb) return 0;
  if (sa || sb) {
    if (elements(sa ? b : a) < rule->threshold) return 0;
    offload(rule, plan, kLibScalarTimes);
    zeroMissFlag(plan);
    return 1;
  }
  // rows x cols x (rows or cols) can pass 2^31 for matrices that fit in
  // memory; 64 bits hold it for any two of them.
  int64_t work = static_cast<int64_t>(a->rows) * a->cols * (transB ? b->rows : b->cols);
  if (work < static_cast<int64_t>(rule->threshold)) return 0;
  int32_t innerA = transA ? a->rows : a->cols;
  int32_t innerB = transB ? b->cols : b->rows;
  if (innerA != innerB) return failWith(plan, RC_BADSHAPE);
  // One storage (a' * a, a * a') is looked at once.
  if (qorvalhasmiss(a) != 0 || (b->data != a->data && qorvalhasmiss(b) != 0)) {
    return failWith(plan, RC_MISSING);
  }
  return offload(rule, plan, rule->libFunc);
}

int32_t qoroffeigen(OpRec* op, const OffloadRule* rule, uint32_t, OffloadPlan* plan) {
  CoreState* cs = qorstate();
  if (cs == nullptr || cs->noExtEigen != 0) return 0;
  if (rule->libFunc != OffloadRuleDefs[OFFLOAD_RULE_EIGEN].libFunc) {
    return offload(rule, plan, rule->libFunc);
  }
  if (op->narg < 2 || qoroparg(op, 2).name == nullptr) {
    qorcurfncode(3);
    return failWith(plan, RC_ARGRANGE);
  }
  offload(rule, plan, rule->libFunc);
  ValueDesc* second = arg(op, 2);
  if (op->narg == 2 && second != nullptr && second->type == VT_CHARACTER && second->rows == 1 &&
      second->cols == 1 && second->elemLen <= kNameMax) {
    plan->nameArgs = 1;
    plan->nameCount = 1;
    plan->nameFlags[0] = 1;
    plan->flags |= OFFLOAD_NAMED_ARG;
    return 1;
  }
  if (second == nullptr || (second->data == nullptr && second->handle == nullptr)) return 1;
  qorcurfncode(2);
  return failWith(plan, RC_ARGRANGE);
}

void qoroffruleset(int32_t n, uint32_t libFunc, uint32_t threshold, uint32_t flags, uint64_t zero1,
                   uint64_t zero2, QorOffloadFn* decide) {
  CoreState* cs = qorstate();
  if (cs == nullptr || n < 0 || n >= OFFLOAD_RULE_ROWS) return;
  OffloadRule& r = rulesOf(cs)[n];
  r.libFunc = libFunc;
  r.flags = flags;
  r.zero1 = zero1;
  r.zero2 = zero2;
  r.decide = decide;
  r.threshold = threshold;
  // Decided here once for the evaluator's 1 x 1 path: a product of two
  // scalars and min/max of fewer than 25000 elements stay with the handler,
  // and the binary rule fires below its threshold only at a threshold of 1.
  r.scalarFires = decide != nullptr && decide != &qoroffmatmul && decide != &qoroffminmax &&
                  (decide != &qoroffbinary || threshold <= 1);
}

void qoroffrulemap(int32_t n, int32_t code) {
  CoreState* cs = qorstate();
  if (cs == nullptr || code < 0 || code >= OP_CODE_COUNT) return;
  cs->objects->ruleIndex[code] = static_cast<uint32_t>(n);
}

void qoroffloadinit(CoreState* cs) {
  HkPool* pool = zhostblock->pool;
  auto* rules = static_cast<OffloadRule*>(
      hkPoolAlloc(pool, sizeof(OffloadRule) * OFFLOAD_RULE_ROWS, HK_POOL_STEP));
  auto* index = static_cast<uint32_t*>(hkPoolAlloc(pool, sizeof(uint32_t) * OP_CODE_COUNT, HK_POOL_STEP));
  if (rules == nullptr || index == nullptr) {
    hkMessage(178, 1, static_cast<int64_t>(sizeof(OffloadRule) * OFFLOAD_RULE_ROWS));
    hkAbort(HK_END_ERROR, 0);
  }
  std::memset(rules, 0, sizeof(OffloadRule) * OFFLOAD_RULE_ROWS);
  std::memset(index, 0, sizeof(uint32_t) * OP_CODE_COUNT);
  cs->objects->rules = rules;
  cs->objects->ruleIndex = index;
  for (int32_t n = 0; n < OFFLOAD_RULE_ROWS; ++n) {
    const OffloadRuleDef& d = OffloadRuleDefs[n];
    if (d.decider == OFD_NONE) continue;
    qoroffruleset(n, d.libFunc, d.threshold, d.flags, 0, 0, kDeciders[d.decider]);
  }
  for (int32_t code = 0; code < OP_CODE_COUNT; ++code) {
    if (OffloadRuleIndex[code] != 0) qoroffrulemap(static_cast<int32_t>(OffloadRuleIndex[code]), code);
  }
}

bool qorhkmready(void* iface, uint32_t libFunc) {
  if (qorhkmword<HkmRunFn>(iface, HKM_RUN) == nullptr ||
      qorhkmword<HkmFetchFn>(iface, HKM_FETCH) == nullptr ||
      qorhkmword<HkmRegisterFn>(iface, HKM_REGISTER) == nullptr) {
    return false;
  }
  auto* offers = qorhkmword<HkmOffersFn>(iface, HKM_OFFERS);
  return offers == nullptr || offers(iface, libFunc) != 0;
}
