// A step of the host for unit tests: the services installed, the module's
// view of the host set, both sinks captured.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/hostblock.h"
#include "platform/kernel/host.h"
#include "platform/kernel/module_loader.h"
#include "platform/supervisor/options.h"
#include "platform/supervisor/sinks.h"

class HostStep : public ::testing::Test {
 protected:
  void SetUp() override {
    hkOptionsReset();
    hkModuleHomeSet(QOR_MODULE_DIR);
    zhostblock = hkHostInit();
    zhostinstance = zhostblock->instance;
    hkStepBegin();
    hkOutSink().captureStart();
    hkLogSink().captureStart();
  }
  void TearDown() override {
    hkStepEnd();
    hkOutSink().captureStop();
    hkLogSink().captureStop();
    hkOptionsReset();
  }
  static std::string out() { return hkOutSink().captured(); }
  static std::string log() { return hkLogSink().captured(); }
};
