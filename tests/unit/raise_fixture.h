// Fixture for kernels that raise floating-point exceptions through the
// host: the host block installed for the test and every raise recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/hkfpe.h"
#include "host/hostblock.h"
#include "platform/kernel/components.h"

class RaiseRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHost_ = zhostblock;
    zhostblock = hkHostBlock();
    hkSlotSet<HkRaiseExceptionFn>(HK_KERNEL, HK_SLOT_RAISE_EXCEPTION, &recordRaise);
    raised.clear();
  }
  void TearDown() override {
    hkSlotSetRaw(HK_KERNEL, HK_SLOT_RAISE_EXCEPTION, nullptr);
    zhostblock = savedHost_;
  }
  static void recordRaise(uint32_t code, uint32_t, uint32_t, const uint64_t*) { raised.push_back(code); }

  // The codes raised since the test began, in order.
  inline static std::vector<uint32_t> raised;

 private:
  HostBlock* savedHost_ = nullptr;
};
