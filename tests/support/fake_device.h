// A small device on the simulated I2C bus for the I2C tests: it acknowledges its address and the
// bytes written to it (up to `nack_byte`), answers reads with `replies`, and records every call
// as a "device" event {"op": "address" | "write" | "read" | "stop", "value"}.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Sim/chip/i2c_device.h"
#include "Sim/chip/soc.h"

namespace i2c_test {

class FakeDevice : public sim::I2cDevice {
 public:
  FakeDevice(sim::Soc& soc, std::uint8_t address) : soc_(soc), address_(address) {}

  bool i2c_address(std::uint8_t address7, bool read) override {
    note("address", address7);
    written_ = 0;
    return address7 == address_ && (!read || readable);
  }
  bool i2c_write(std::uint8_t byte) override {
    note("write", byte);
    const int index = written_++;
    if (on_write) on_write(index);
    return index != nack_byte;
  }
  std::uint8_t i2c_read() override {
    const std::uint8_t byte = next_ < replies.size() ? replies[next_++] : 0xFF;
    note("read", byte);
    return byte;
  }
  void i2c_stop() override { note("stop", 0); }

  int nack_byte = -1;  // index of the written byte (from 0, per transaction) not acknowledged
  bool readable = true;
  std::vector<std::uint8_t> replies;
  std::function<void(int index)> on_write;  // after each written byte, with its index

 private:
  void note(const char* op, int value) { soc_.log().probe(soc_.now(), "device", {{"op", op}, {"value", value}}); }

  sim::Soc& soc_;
  std::uint8_t address_;
  int written_ = 0;
  std::size_t next_ = 0;
};

}  // namespace i2c_test
