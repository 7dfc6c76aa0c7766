/*
 * Both platform functions append to one list, so a test sees bus writes and delays in the order
 * the driver made them. The list, the answer and the observer are globals that outlive a test, so
 * reset() has to run before each one.
 */
#include "fake_hal.h"

#include <utility>

I2C_HandleTypeDef hi2c1;

namespace display_test {
namespace {

std::vector<HalCall> recorded;
HAL_StatusTypeDef answer = HAL_OK;
std::function<void(const HalCall&)> observer;

}  // namespace

void FakeHal::reset() {
  recorded.clear();
  answer = HAL_OK;
  observer = nullptr;
}

const std::vector<HalCall>& FakeHal::calls() { return recorded; }
void FakeHal::clear_calls() { recorded.clear(); }
void FakeHal::answer_with(HAL_StatusTypeDef status) { answer = status; }
void FakeHal::observe_writes(std::function<void(const HalCall&)> fn) { observer = std::move(fn); }

}  // namespace display_test

using display_test::HalCall;

HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, std::uint16_t DevAddress, std::uint16_t MemAddress,
                                    std::uint16_t MemAddSize, std::uint8_t* pData, std::uint16_t Size,
                                    std::uint32_t Timeout) {
  HalCall call;
  call.kind = HalCall::Kind::kI2cMemWrite;
  call.handle = hi2c;
  call.device_address = DevAddress;
  call.memory_address = MemAddress;
  call.memory_address_size = MemAddSize;
  // Copied during the call, so the record keeps these bytes even if the driver changes its buffer
  // afterwards.
  call.payload.assign(pData, pData + Size);
  call.timeout = Timeout;
  display_test::recorded.push_back(call);
  // The reference points into the list: an observer must not keep it, as a later call may move the
  // elements.
  if (display_test::observer) {
    display_test::observer(display_test::recorded.back());
  }
  return display_test::answer;
}

void HAL_Delay(std::uint32_t Delay) {
  HalCall call;
  call.kind = HalCall::Kind::kDelay;
  call.delay_ms = Delay;
  display_test::recorded.push_back(call);
}
