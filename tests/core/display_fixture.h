// A fresh driver for every test: recording fakes cleared, driver state at reset, display 1
// selected and a black frame buffer.
#pragma once

#include <gtest/gtest.h>

#include "OLED.h"
#include "fake_hal.h"

namespace display_test {

class FreshDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeHal::reset();
    SSD1306 = OLED_t{};
    OLED_SelectDisplay(Display_1);
    OLED_Fill(Black);
  }
};

}  // namespace display_test
