// ADC1 and the ADC common block (RM0090 section 13): power-on, software-started single
// conversions lasting the sampling time plus 12 ADC clocks (ADC clock = PCLK2 / prescaler),
// EOC set then and cleared by reading DR, 12-bit right-aligned results. The input of a channel is
// the voltage the board puts on its pin, and only while that pin is in analogue mode.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Sim/bus.h"

namespace sim {

class Nvic;
class Rcc;
class GpioPort;

class AdcCommon : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4001'2300u;
  static constexpr std::uint32_t kSize = 0x100u;

  AdcCommon(Scheduler& scheduler, EventLog& log) : scheduler_(scheduler), log_(log) {}
  void reset();
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // ADC clock divider from PCLK2 (CCR.ADCPRE): 2, 4, 6 or 8.
  std::uint32_t prescaler() const;

 private:
  Scheduler& scheduler_;
  EventLog& log_;
  std::uint32_t ccr_ = 0;
};

class Adc : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4001'2000u;
  static constexpr std::uint32_t kSize = 0x100u;
  static constexpr double kVdda = 3.3;  // reference: the supply

  Adc(Nvic& nvic, const Rcc& rcc, const AdcCommon& common, const GpioPort& gpioa,
      Scheduler& scheduler, EventLog& log)
      : nvic_(nvic), rcc_(rcc), common_(common), gpioa_(gpioa), scheduler_(scheduler), log_(log) {}
  void reset();
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // Board face: the voltage on an input channel at the moment of sampling (channel 1 is PA1).
  std::function<double(int channel)> input_volts;
  // Or a raw count instead of a voltage (tests): when set, every conversion yields it.
  std::function<std::optional<std::uint32_t>(int channel)> input_count;

  // Fault injection: the next `n` conversions never end (EOC never sets).
  void hang_next(int n) { hang_count_ += n; }
  // From cycle `from` on, every conversion never ends, until `until` (exclusive) if given.
  void hang_between(Cycle from, std::optional<Cycle> until = std::nullopt);

 private:
  Nvic& nvic_;
  const Rcc& rcc_;
  const AdcCommon& common_;
  const GpioPort& gpioa_;
  Scheduler& scheduler_;
  EventLog& log_;
  int hang_count_ = 0;
  std::optional<Cycle> hang_from_, hang_until_;
};

}  // namespace sim
