// The Hessian storage set-up from the Hessian scratch file, its reload, the
// free-first order and NLPQUA's sparse Hessian callback: storage decisions,
// file layouts, merges, memory fallbacks and bad input, through a real
// work file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/hkfile.h"
#include "host/hkcall.h"
#include "host/hksupervisor.h"
#include "host/unwind.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/hessian/nlphessian.h"
#include "nlp/hessian/zspkernels.h"
#include "nlp/nlpstate.h"
#include "platform/kernel/components.h"
#include "host_fixture.h"

namespace {

std::vector<int64_t> poolSizes;
int refuseAt = 0;
HkPoolCreateFn* realCreate = nullptr;
int32_t spyCreate(HkPool** out, int64_t initial, int64_t inc, uint32_t flags, void* task) {
  poolSizes.push_back(initial);
  if (static_cast<int>(poolSizes.size()) == refuseAt) return HK_ERR_NO_MEMORY;
  return realCreate(out, initial, inc, flags, task);
}

using Trip = std::vector<std::array<double, 3>>;

class HessSetup : public HostStep {
 protected:
  void SetUp() override {
    HostStep::SetUp();
    realCreate = hkEntry<HkPoolCreateFn>(HK_SUPERVISOR, HK_SLOT_POOL_CREATE);
    hkSlotSet<HkPoolCreateFn>(HK_SUPERVISOR, HK_SLOT_POOL_CREATE, &spyCreate);
    poolSizes.clear();
    refuseAt = 0;
    znlpwfopen(&s_.hessFile);
  }
  void TearDown() override {
    znlpwfclose(&s_.hessFile);
    hkSlotSet<HkPoolCreateFn>(HK_SUPERVISOR, HK_SLOT_POOL_CREATE, realCreate);
    HostStep::TearDown();
  }
  void init(int32_t n, double density = 0.5, double symTol = 1e-6) {
    s_.n = n;
    s_.nPacked = n * (n + 1) / 2;
    s_.densityLimit = density;
    s_.symTol = symTol;
  }
  void write(const void* p, int64_t bytes) { znlpwfwrite(s_.hessFile, p, bytes); }
  int32_t triplets(const Trip& t) {
    znlpwfrewind(s_.hessFile);
    for (const auto& e : t) write(e.data(), 24);
    return znlpsparsehes(&s_, 0, 0, 3, static_cast<int32_t>(t.size()));
  }
  int32_t dense(const std::vector<double>& rows) {
    znlpwfrewind(s_.hessFile);
    write(rows.data(), 8 * static_cast<int64_t>(rows.size()));
    return znlpsparsehes(&s_, 0, 0, 1, 0);
  }
  template <typename T>
  std::vector<T> read(int64_t count) {
    std::vector<T> v(count);
    EXPECT_EQ(hkWorkFileRead(s_.hessFile, v.data(), static_cast<int64_t>(sizeof(T)) * count), 0);
    return v;
  }
  // Reads the packed rows (nPacked doubles) from the file's start.
  std::vector<double> packedFile() {
    hkWorkFileRewind(s_.hessFile);
    return read<double>(s_.nPacked);
  }
  // Loads a sparse or packed storage into arrays of the state.
  void loadArrays() {
    const int32_t n = s_.n;
    if (s_.hessKind == HESS_SPARSE) {
      idx_.assign(s_.hessNnz, 0);
      val_.assign(s_.hessNnz, 0.0);
      fac_.assign(s_.spSize2, 0);
      fval_.assign(s_.spSize2, 0.0);
    } else {
      val_.assign(s_.hessKind == HESS_DIAG ? n : s_.nPacked, 0.0);
      fval_.assign(val_.size(), 0.0);
    }
    order_.assign(n, 0);
    varAt_.assign(n, 0);
    pos_.assign(n, 0);
    perm_.assign(n, 0);
    list_.assign(n, 0);
    lin_.assign(n, 0.0);
    s_.hessIdx = idx_.data();
    s_.hessStore = val_.data();
    s_.spFacStart = fac_.data();
    s_.hessFactor = fval_.data();
    s_.spOrder = order_.data();
    s_.spVarAt = varAt_.data();
    s_.spPos = pos_.data();
    s_.spPerm = perm_.data();
    s_.activeIdx = list_.data();
    s_.nlcWork1 = lin_.data();
    EXPECT_EQ(znlphessload(&s_), 0);
  }
  bool logHas(const std::string& what) { return log().find(what) != std::string::npos; }

  NlpState s_{};
  std::vector<int32_t> idx_, fac_, order_, varAt_, pos_, perm_, list_;
  std::vector<double> val_, fval_, lin_;
};

const Trip kFive = {{1, 1, 4}, {2, 2, 5}, {3, 3, 6}, {4, 4, 7}, {5, 5, 8}, {2, 1, 1.0}, {4, 3, 2.0}};

TEST_F(HessSetup, SparseTripletsTheFileAndThePools) {
  init(5);
  ASSERT_EQ(triplets(kFive), 0);
  EXPECT_EQ(s_.hessKind, HESS_SPARSE);
  EXPECT_EQ(s_.hessNnz, 8);
  ASSERT_GE(poolSizes.size(), 3u);
  EXPECT_EQ(poolSizes[1], 106);
  EXPECT_EQ(poolSizes[2], 276);
  hkWorkFileRewind(s_.hessFile);
  EXPECT_EQ(read<int32_t>(8), (std::vector<int32_t>{6, 6, 7, 7, 8, 8, 0, 2}));
  EXPECT_EQ(read<double>(8), (std::vector<double>{4, 5, 6, 7, 8, 2, 1, 2}));
  std::vector<int32_t> posOf = read<int32_t>(5);
  std::vector<int32_t> pattern = read<int32_t>(s_.spSize2);
  EXPECT_EQ(pattern[0], 6);
  EXPECT_EQ(pattern[5], s_.spSize2);
  EXPECT_EQ(s_.spSize2, 8);  // two entries, no fill
  // The reload keeps the order and its inverse; the callback factors.
  loadArrays();
  EXPECT_EQ(order_, posOf);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(varAt_[order_[i]], i);
  s_.par1 = 1e-8;
  EXPECT_EQ(znlpquahessp(&s_), 0);
  std::vector<double> dense = {4, 1, 0, 0, 0, 1, 5, 0, 0, 0, 0, 0, 6, 2, 0, 0, 0, 2, 7, 0, 0, 0, 0, 0, 8};
  std::vector<double> want = {1, -2, 0.5, 3, 1}, b(5, 0.0);
  for (int32_t i = 0; i < 5; ++i)
    for (int32_t j = 0; j < 5; ++j) b[i] += dense[i * 5 + j] * want[j];
  znlpspsolve(5, s_.spOrder, s_.spFacStart, s_.hessFactor, b.data());
  for (int32_t i = 0; i < 5; ++i) EXPECT_NEAR(b[i], want[i], 1e-14);
}

TEST_F(HessSetup, WithoutMemoryForTheFactorTheStorageIsPacked) {
  init(5);
  refuseAt = 3;  // the call's scratch, the arrays, then the symbolic pool
  ASSERT_EQ(triplets(kFive), 3);
  EXPECT_EQ(s_.hessKind, HESS_PACKED);
  EXPECT_TRUE(logHas("packed matrix"));
  EXPECT_EQ(packedFile(), (std::vector<double>{4, 1, 5, 0, 0, 6, 0, 0, 2, 7, 0, 0, 0, 0, 8}));
  // A pool that cannot be had for the arrays: -2 and the size asked for.
  refuseAt = static_cast<int>(poolSizes.size()) + 2;
  EXPECT_EQ(triplets(kFive), -2);
  EXPECT_TRUE(logHas("106"));
}

// n = 10 with k distinct lower positions and their mirrors.
Trip mirrored(int k) {
  Trip t;
  for (int i = 1; i <= 10; ++i) t.push_back({double(i), double(i), 10.0 + i});
  int made = 0;
  for (int r = 2; r <= 10 && made < k; ++r)
    for (int c = 1; c < r && made < k; ++c, ++made) {
      t.push_back({double(r), double(c), 0.5});
      t.push_back({double(c), double(r), 0.5});
    }
  return t;
}

TEST_F(HessSetup, MirroredPositionsAndTheRecount) {
  struct Row {
    int positions;
    int32_t kind;
  };
  for (const Row r : {Row{5, HESS_SPARSE}, Row{15, HESS_SPARSE}, Row{30, HESS_PACKED}}) {
    SCOPED_TRACE(r.positions);
    init(10);
    ASSERT_EQ(triplets(mirrored(r.positions)), 0);
    EXPECT_EQ(s_.hessKind, r.kind);
    if (r.kind == HESS_SPARSE) {
      EXPECT_EQ(s_.hessNnz, 11 + r.positions);
    }
  }
}

TEST_F(HessSetup, MergesConflictsAndSigns) {
  init(2);
  ASSERT_EQ(triplets({{1, 1, 1}, {2, 2, 1}, {2, 1, 4.0}, {1, 2, 4.000001}}), 0);
  EXPECT_EQ(s_.hessKind, HESS_PACKED);  // one of one lower positions
  EXPECT_DOUBLE_EQ(packedFile()[1], 4.0000005);
  EXPECT_EQ(triplets({{2, 1, 4.0}, {1, 2, 5.0}}), 1);
  EXPECT_TRUE(logHas("row 2, column 1"));

  // Exact mirrors only, without a tolerance.
  init(2, 0.0, 0.0);
  EXPECT_EQ(dense({1, 1.0, 1.0000000000000002, 1}), 1);
  EXPECT_EQ(dense({1, 3, 3, 1}), 0);
  s_.maximize = 1;
  EXPECT_EQ(dense({1, 3, 3, -2}), 0);
  EXPECT_EQ(packedFile(), (std::vector<double>{-1, -3, 2}));
  s_.maximize = 0;

  // No finite off-diagonal entry: the diagonal alone; a missing one is 0.
  init(3);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = HUGE_VAL;
  ASSERT_EQ(dense({nan, nan, inf, nan, 2, nan, inf, nan, 3}), 0);
  EXPECT_EQ(s_.hessKind, HESS_DIAG);
  hkWorkFileRewind(s_.hessFile);
  EXPECT_EQ(read<double>(3), (std::vector<double>{0, 2, 3}));

  // A dense matrix with all elements finite (zeros too) is packed; with
  // conForm 1 even a sparse pattern is packed.
  init(4);
  ASSERT_EQ(dense(std::vector<double>(16, 0.0)), 0);
  EXPECT_EQ(s_.hessKind, HESS_PACKED);
  s_.conForm = 1;
  ASSERT_EQ(triplets({{1, 1, 1}, {2, 1, 1}}), 0);
  EXPECT_EQ(s_.hessKind, HESS_PACKED);
  s_.conForm = 0;

  // An element only above the diagonal: kept by packed storage, refused by
  // a sparse set-up (which has no room counted for it).
  init(3, 0.5, 0.0);
  ASSERT_EQ(dense({1, nan, 7, nan, 1, nan, nan, nan, 1}), 0);
  EXPECT_EQ(s_.hessKind, HESS_DIAG);
  init(4, 0.9, 0.0);
  EXPECT_EQ(dense({1, nan, nan, 7, nan, 1, nan, nan, nan, 5, 1, nan, nan, nan, nan, 1}), 1);
  EXPECT_TRUE(logHas("row 1, column 4"));
}

TEST_F(HessSetup, BadTripletsEachGiveTheRangeStatus) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = HUGE_VAL;
  const double bad[] = {0, 4, nan, inf, -inf, 1e300, -2147483648.0, 0.999};
  for (double b : bad) {
    for (int side = 0; side < 2; ++side) {
      SCOPED_TRACE(std::to_string(b) + (side ? " column" : " row"));
      init(3);
      Trip t = {{1, 1, 1}, {side ? 2.0 : b, side ? b : 2.0, 1.0}};
      EXPECT_EQ(triplets(t), 4);
    }
  }
  EXPECT_TRUE(logHas("outside the rows and columns 1 to 3"));
}

TEST_F(HessSetup, ATruncatedFileEndsTheStep) {
  init(3);
  znlpwfrewind(s_.hessFile);
  const double part[4] = {1, 1, 1, 2};
  write(part, sizeof part);
  try {
    znlpsparsehes(&s_, 0, 0, 3, 2);
    ADD_FAILURE() << "no abort";
  } catch (const HkStepAbort& e) {
    EXPECT_EQ(e.endCode(), 1020);
  }
  s_.hessKind = 3;
  try {
    znlphessload(&s_);
    ADD_FAILURE() << "no abort";
  } catch (const HkStepAbort& e) {
    EXPECT_EQ(e.endCode(), 9999);
  }
}

TEST_F(HessSetup, TheLinearVectorTravelsBeforeTheStorage) {
  init(2);
  s_.quaForm = 2;
  znlpwfrewind(s_.hessFile);
  const double rows[4] = {2, 1, 1, 3}, lin[2] = {-1, 5};
  write(rows, sizeof rows);
  write(lin, sizeof lin);
  ASSERT_EQ(znlpsparsehes(&s_, 1, 0, 1, 0), 0);
  loadArrays();
  EXPECT_EQ(lin_, (std::vector<double>{-1, 5}));
  EXPECT_EQ(val_, (std::vector<double>{2, 1, 3}));
}

// ---- the free-first order and the quadratic Hessian callback ---------------------

TEST_F(HessSetup, FactorsInTheFreeFirstOrder) {
  const std::vector<double> h = {4, 1, 0.5, 0.2, 1, 5, 1, 0.3, 0.5, 1, 6, 1, 0.2, 0.3, 1, 7};
  init(4);
  ASSERT_EQ(dense(h), 0);
  loadArrays();
  s_.par1 = 1e-8;
  list_ = {2, 0, 3, 1};
  s_.activeIdx = list_.data();
  EXPECT_EQ(znlpquahessp(&s_), 0);
  EXPECT_DOUBLE_EQ(fval_[0], std::sqrt(6.0));
  // L L' is the reordered matrix.
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      double sum = 0;
      for (int32_t k = 0; k <= j; ++k) sum += fval_[i * (i + 1) / 2 + k] * fval_[j * (j + 1) / 2 + k];
      EXPECT_NEAR(sum, h[list_[i] * 4 + list_[j]], 1e-14);
    }
  list_ = {0, 1, 2, 3};
  s_.par1 = 4.5;
  EXPECT_EQ(znlpquahessp(&s_), 1);
  EXPECT_EQ(fval_[0], 0.0);
  EXPECT_DOUBLE_EQ(fval_[2], std::sqrt(5.0));

  init(4);
  ASSERT_EQ(dense({4, 2, 0, 0, 2, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, -1}), 0);
  loadArrays();
  list_ = {0, 1, 2, 3};
  s_.par1 = 1e-8;
  EXPECT_EQ(znlpquahessp(&s_), 4);
  EXPECT_EQ(fval_, (std::vector<double>{2, 1, 0, 0, 0, std::sqrt(3.0), 0, 0, 0, 0}));

  init(4);
  ASSERT_EQ(dense({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, -1}), 0);
  // All-zero off-diagonal elements are finite: packed. The diagonal form
  // comes from triplets.
  ASSERT_EQ(triplets({{1, 1, 4}, {3, 3, 9}, {4, 4, -1}}), 0);
  ASSERT_EQ(s_.hessKind, HESS_DIAG);
  loadArrays();
  list_ = {0, 1, 2, 3};
  s_.par1 = 100;
  EXPECT_EQ(znlpquahessp(&s_), 4);
  EXPECT_EQ(fval_, (std::vector<double>{2, 0, 3, 0}));
}

// The factor of the free-first order as its column-by-column form makes
// it: column j divided by its root, then each later column c with L(c, j)
// not 0 updated by it; a pivot not above tol drops its column.
int32_t columnCholesky(int32_t n, double tol, double* l) {
  auto at = [](int64_t r, int64_t c) { return r * (r + 1) / 2 + c; };
  int32_t result = 0;
  for (int32_t j = 0; j < n; ++j) {
    const double d = l[at(j, j)];
    if (!(d > tol)) {
      for (int32_t r = j; r < n; ++r) l[at(r, j)] = 0.0;
      result = j + 1;
      continue;
    }
    const double root = std::sqrt(d);
    l[at(j, j)] = root;
    for (int32_t r = j + 1; r < n; ++r) l[at(r, j)] /= root;
    for (int32_t c = j + 1; c < n; ++c) {
      const double lc = l[at(c, j)];
      if (lc == 0.0) continue;
      for (int32_t r = c; r < n; ++r) l[at(r, c)] -= l[at(r, j)] * lc;
    }
  }
  return result;
}

TEST_F(HessSetup, FactorIsTheColumnByColumnOneBitForBit) {
  // n = 61: rows across the groups of four the factor forms at once;
  // exact zeros off the diagonal, and a variable that repeats another, so
  // that its pivot drops and the columns after it skip its updates.
  const int32_t n = 61;
  std::vector<double> b(static_cast<size_t>(n) * n), h(static_cast<size_t>(n) * n);
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& e : b) e = u(rng);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      double sum = i == j ? n : 0.0;
      for (int32_t k = 0; k < n; ++k) sum += b[i * n + k] * b[j * n + k];
      h[i * n + j] = h[j * n + i] = (i + 2 * j) % 7 == 0 && i != j ? 0.0 : sum;
    }
  for (int32_t k = 0; k < n; ++k) h[9 * n + k] = h[k * n + 9] = h[3 * n + k];
  h[9 * n + 9] = h[9 * n + 3] = h[3 * n + 9] = h[3 * n + 3];
  init(n);
  ASSERT_EQ(dense(h), 0);
  ASSERT_EQ(s_.hessKind, HESS_PACKED);
  loadArrays();
  s_.par1 = 1e-8;
  for (int32_t k = 0; k < n; ++k) list_[k] = (k * 5 + 2) % n;
  std::vector<double> want(s_.nPacked);
  for (int32_t k = 0; k < n; ++k)
    for (int32_t j = 0; j <= k; ++j) {
      const int32_t r = std::max(list_[k], list_[j]), c = std::min(list_[k], list_[j]);
      want[k * (k + 1) / 2 + j] = val_[r * (r + 1) / 2 + c];
    }
  const int32_t wantRc = columnCholesky(n, 1e-8, want.data());
  int32_t dropped = 0;
  for (int32_t k = 0; k < n; ++k) dropped += want[k * (k + 3) / 2] == 0.0 ? 1 : 0;
  EXPECT_EQ(dropped, 1);
  EXPECT_GT(wantRc, 0);
  EXPECT_EQ(znlpquahessp(&s_), wantRc);
  EXPECT_EQ(std::memcmp(fval_.data(), want.data(), 8 * want.size()), 0);
}

TEST_F(HessSetup, FreeListsAndSparseFactorsWithHeldVariables) {
  // Sparse; one entry joining the last two variables keeps the identity
  // order.
  init(6);
  ASSERT_EQ(triplets({{1, 1, 4}, {2, 2, 4}, {3, 3, 4}, {4, 4, 4}, {5, 5, 4}, {6, 6, 4}, {6, 5, 1}}), 0);
  ASSERT_EQ(s_.hessKind, HESS_SPARSE);
  loadArrays();
  std::vector<int32_t> status = {2, 0, 0, 1, 0, 0};
  s_.boundStatus = status.data();
  s_.activeCount2 = 2;
  s_.hasBounds = 1;
  ASSERT_EQ(order_, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  znlphessorder(&s_, 0);
  EXPECT_EQ(list_, (std::vector<int32_t>{1, 2, 4, 5, 0, 3}));
  s_.par1 = 1e-8;
  EXPECT_EQ(znlpquahessp(&s_), 0);
  EXPECT_EQ(pos_, (std::vector<int32_t>{-5, 0, 1, -6, 2, 3}));
  EXPECT_EQ(perm_, pos_);  // identity order
  std::vector<double> b = {4, 4, 4, 4};
  znlpspsolvem(6, s_.spPerm, s_.spFacStart, s_.hessFactor, b.data());
  const double want[] = {1, 1, 0.8, 0.8};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(b[k], want[k], 1e-15);

  init(6);
  ASSERT_EQ(dense(std::vector<double>(36, 1.0)), 0);
  status = {0, 1, 0, -1, 0, 0};
  s_.activeCount2 = 2;
  znlphessorder(&s_, 0);
  EXPECT_EQ(list_, (std::vector<int32_t>{0, 2, 4, 5, 1, 3}));
}

}  // namespace
