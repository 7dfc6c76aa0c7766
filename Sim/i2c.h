// I2C1 in master mode (RM0090 section 27): enable, start, stop, acknowledge control, software
// reset, FREQ/CCR/TRISE, the status flags with their clearing sequences. A byte takes 9 SCL
// periods at the rate that CCR and PCLK1 give; a missing acknowledge sets AF. The peripheral
// reaches the bus only while PB6 (SCL) and PB7 (SDA) are alternate function 4, open drain.
#pragma once

#include <cstdint>
#include <vector>

#include "Sim/bus.h"
#include "Sim/i2c_device.h"

namespace sim {

class Nvic;
class Rcc;
class GpioPort;

class I2cMaster : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4000'5400u;
  static constexpr std::uint32_t kSize = 0x400u;

  I2cMaster(Nvic& nvic, const Rcc& rcc, const GpioPort& gpiob, Scheduler& scheduler, EventLog& log)
      : nvic_(nvic), rcc_(rcc), gpiob_(gpiob), scheduler_(scheduler), log_(log) {}
  void reset();
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // Board face.
  void attach(I2cDevice& device) { devices_.push_back(&device); }
  // Fault injection: something on the board holds SDA low while `low` is true.
  void hold_sda_low(bool low);

 private:
  Nvic& nvic_;
  const Rcc& rcc_;
  const GpioPort& gpiob_;
  Scheduler& scheduler_;
  EventLog& log_;
  std::vector<I2cDevice*> devices_;
  bool sda_held_low_ = false;
};

}  // namespace sim
