#pragma once
// A test over a fresh simulated telephony service and a fresh session, with helpers to add
// devices and to stop the event thread so a test moves messages itself.
#include <gtest/gtest.h>

#include <string>

#include "platform/tapi/tapi_sim.h"
#include "telephony/tapi_application.h"

namespace tapitest {

class FreshSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    telephony::FinalizeTapiModule();
    platform::tapisim::Reset();
  }
  void TearDown() override {
    telephony::FinalizeTapiModule();
    platform::tapisim::Reset();
  }
  static platform::DWORD AddLine(const std::string& name, platform::DWORD apiLow = 0x10003,
                                 platform::DWORD apiHigh = 0x20002) {
    platform::tapisim::LineDeviceConfig c;
    c.name = name;
    c.apiLow = apiLow;
    c.apiHigh = apiHigh;
    return platform::tapisim::AddLineDevice(c);
  }
  static platform::DWORD AddPhone(const std::string& name, platform::DWORD apiLow = 0x10003,
                                  platform::DWORD apiHigh = 0x20002) {
    platform::tapisim::PhoneDeviceConfig c;
    c.name = name;
    c.apiLow = apiLow;
    c.apiHigh = apiHigh;
    return platform::tapisim::AddPhoneDevice(c);
  }
  telephony::TTapiApplication* S() { return telephony::TapiApplication(); }
  void StopWorker() {
    if (!S()->EventThread) return;
    S()->EventThread->Stop();
    S()->EventThread->Join();
  }
};

}  // namespace tapitest
