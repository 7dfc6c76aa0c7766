// A device on the simulated I2C bus, as the bus master model sees it. The master model calls these
// at the moments the bus events complete (virtual time), one transaction at a time.
#pragma once

#include <cstdint>

namespace sim {

class I2cDevice {
 public:
  virtual ~I2cDevice() = default;

  // START (or repeated START) followed by an address byte. `address7` is the 7-bit address,
  // `read` the R/W bit. Returns true when this device acknowledges (it is addressed and present).
  virtual bool i2c_address(std::uint8_t address7, bool read) = 0;

  // One byte written by the master to the addressed device. Returns true to acknowledge.
  virtual bool i2c_write(std::uint8_t byte) = 0;

  // One byte read by the master from the addressed device.
  virtual std::uint8_t i2c_read() { return 0xFF; }

  // STOP: the transaction with the addressed device has ended.
  virtual void i2c_stop() = 0;
};

}  // namespace sim
