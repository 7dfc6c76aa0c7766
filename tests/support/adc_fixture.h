// The part of the board that the ADC tests need: RCC and the flash interface, GPIO port A, the
// ADC common block and ADC1, with the thermistor divider on PA1 (channel 1).
#pragma once

#include "Sim/chip/adc.h"
#include "Sim/chip/flash.h"
#include "Sim/chip/gpio.h"
#include "Sim/chip/rcc.h"
#include "Sim/chip/soc.h"
#include "Sim/parts/thermistor.h"

namespace adc_test {

inline constexpr std::uint32_t kGpioaEnable = 1u << 0;  // RCC AHB1ENR GPIOAEN
inline constexpr std::uint32_t kAdc1Enable = 1u << 8;   // RCC APB2ENR ADC1EN

struct Fixture {
  sim::Rcc rcc;
  sim::FlashInterface flash;
  sim::GpioPort gpioa;
  sim::AdcCommon common;
  sim::Adc adc;
  sim::Thermistor sensor;

  explicit Fixture(sim::Soc& soc)
      : rcc(soc.scheduler(), soc.log()),
        flash(soc.scheduler(), soc.log()),
        gpioa('A', soc.scheduler(), soc.log()),
        common(soc.scheduler(), soc.log()),
        adc(soc.nvic(), rcc, common, gpioa, soc.scheduler(), soc.log()) {
    sim::Bus& bus = soc.bus();
    bus.map(sim::Rcc::kBase, sim::Rcc::kSize, "RCC", rcc);
    bus.map(sim::FlashInterface::kBase, sim::FlashInterface::kSize, "FLASH", flash);
    bus.map(sim::GpioPort::base_of('A'), sim::GpioPort::kStride, "GPIOA", gpioa, rcc.ahb1_gate(kGpioaEnable));
    bus.map(sim::Adc::kBase, sim::Adc::kSize, "ADC1", adc, rcc.apb2_gate(kAdc1Enable));
    bus.map(sim::AdcCommon::kBase, sim::AdcCommon::kSize, "ADC", common, rcc.apb2_gate(kAdc1Enable));
    common.attach(adc);
    sim::Scheduler& scheduler = soc.scheduler();
    adc.input_volts = [this, &scheduler](int channel) {
      return channel == 1 ? sensor.volts_at(scheduler.now()) : 0.0;
    };
    soc.on_power_on([this] {
      rcc.reset();
      flash.reset();
      gpioa.reset();
      common.reset();
      adc.reset();
    });
  }
};

}  // namespace adc_test
