// ADC1 and the ADC common block (RM0090 section 13): power-on, software-started single
// conversions lasting the sampling time plus 12 ADC clocks (ADC clock = PCLK2 / prescaler),
// EOC set then and cleared by reading DR, 12-bit right-aligned results. The input of a channel is
// the voltage the board puts on its pin, and only while that pin is in analogue mode.
//
// What is modelled, and the choices where the manual leaves room:
// - Regular conversions started by SWSTART, single or continuous (CONT), one channel (SQ1) or a
//   scanned sequence (SCAN, SQR1.L). Conversion time: sampling (SMPRx: 3, 15, 28, 56, 84, 112,
//   144 or 480 ADC clocks) plus 12/10/8/6 ADC clocks for RES = 12/10/8/6 bits, counted from the
//   SWSTART write; in a sequence the next conversion starts when one ends. The ADC clock is
//   converted to core cycles exactly: HCLK / (PCLK2 / ADCPRE) core cycles per ADC clock.
// - The input is sampled at the start of sampling. A lower resolution gives the top bits of the
//   12-bit code (the successive approximation stops early).
// - ADON starts the converter; it is usable tSTAB = 3 us later (the datasheet's power-up time).
//   A start with ADON clear, or during tSTAB, is refused: no conversion, a "refused" event.
//   Clearing ADON aborts a conversion in progress.
// - A start while a regular conversion runs is refused (ignored), as is a start while OVR is set.
// - EOCS = 1 (EOC after each conversion) or DMA = 1 enables overrun detection: a conversion that
//   ends while EOC is still set sets OVR, its data are lost (DR keeps the unread result) and the
//   regular conversions stop until OVR is cleared. With EOCS = 0 and DMA = 0, EOC is set at the
//   end of a sequence only and DR is overwritten without OVR.
// - The analog watchdog on regular conversions (AWDEN, AWDSGL, AWDCH, HTR/LTR on the 12-bit
//   scale) sets AWD.
// - ADC_IRQn (18) is asserted while EOC&EOCIE, OVR&OVRIE, AWD&AWDIE or JEOC&JEOCIE.
// - Stored but not acted on (a "refused" event says so when set): external triggers (EXTEN,
//   JEXTEN), injected conversions (JSWSTART, JAUTO), discontinuous mode (DISCEN, JDISCEN),
//   multi-ADC modes (CCR.MULTI). DMA and DDS are stored; there is no DMA controller on the board.
// - Channels 0 ... 7 are PA0 ... PA7 and connect only while their pin is in analogue mode.
//   Otherwise the conversion gives the pin's digital level, 0 or full scale (so a reading of
//   "-261.7" or of the shorted-sensor value shows the mistake), and a "refused" event says so.
//   Other channels convert what `input_volts` gives (0 V when unset); their pins are not checked.
//
// Events: every conversion that ends is an "adc" event {"count", "channel", "started", "true_c"}
// (the result at the configured resolution, before alignment; the cycle its sampling began; what
// the board's input stood for then, `input_celsius`, or none; "overrun": true when its data were
// lost); a conversion that never ends (fault injection) is an "adc-hang" event at its start.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Sim/kernel/bus.h"

namespace sim {

class Nvic;
class Rcc;
class GpioPort;
class Adc;

class AdcCommon : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4001'2300u;
  static constexpr std::uint32_t kSize = 0x100u;

  AdcCommon(Scheduler& scheduler, EventLog& log) : scheduler_(scheduler), log_(log) {}
  // The ADC whose status CSR mirrors in its ADC1 field (ADC2 and ADC3 are not on the board).
  void attach(const Adc& adc1) { adc1_ = &adc1; }
  void reset();
  std::uint32_t read(std::uint32_t offset) override;  // no side effects: the peek
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // ADC clock divider from PCLK2 (CCR.ADCPRE): 2, 4, 6 or 8.
  std::uint32_t prescaler() const;

 private:
  Scheduler& scheduler_;
  EventLog& log_;
  const Adc* adc1_ = nullptr;
  std::uint32_t ccr_ = 0;
};

class Adc : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4001'2000u;
  static constexpr std::uint32_t kSize = 0x100u;
  static constexpr double kVdda = 3.3;                  // reference: the supply
  static constexpr int kIrq = 18;                       // ADC_IRQn
  static constexpr Cycle kStabilisationCycles = us(3);  // tSTAB after ADON

  Adc(Nvic& nvic, const Rcc& rcc, const AdcCommon& common, const GpioPort& gpioa, Scheduler& scheduler, EventLog& log)
      : nvic_(nvic), rcc_(rcc), common_(common), gpioa_(gpioa), scheduler_(scheduler), log_(log) {}
  void reset();
  std::uint32_t read(std::uint32_t offset) override;  // a read of DR clears EOC
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // Board face: the voltage on an input channel at the moment of sampling (channel 1 is PA1).
  std::function<double(int channel)> input_volts;
  // Or a raw 12-bit count instead of a voltage (tests, or a sensor model that quantises itself):
  // when it gives a value, the conversion yields it (clamped to 4095; shifted down for a lower
  // resolution). The pin must still be in analogue mode.
  std::function<std::optional<std::uint32_t>(int channel)> input_count;
  // What the input of a channel stands for at the moment of sampling, carried by the conversion's
  // event: the sensor's true temperature in degrees Celsius (the thermistor's own, before the
  // divider, noise and quantisation), or none when the input is no temperature. Asked only when
  // the channel's input reaches the converter and someone listens to "adc" events.
  std::function<std::optional<double>(int channel)> input_celsius;

  // Fault injection: the next `n` conversions never end (EOC never sets). A conversion that
  // never ends leaves the converter free: the next start begins a new conversion.
  void hang_next(int n) { hang_count_ += n; }
  // Every conversion started in [from, until) never ends (for ever after `from` without `until`).
  void hang_between(Cycle from, std::optional<Cycle> until = std::nullopt);

  // Status register as it stands (for CSR and tests).
  std::uint32_t status() const { return sr_; }
  bool powered() const;
  bool converting() const { return end_id_.has_value(); }
  // The cycle the sampling of the conversion in progress began (its "adc" event comes when it
  // ends), or none.
  std::optional<Cycle> converting_since() const {
    return end_id_ ? std::optional<Cycle>(conversion_started_) : std::nullopt;
  }
  // Core cycles of one conversion of `channel` with the settings as they stand.
  Cycle conversion_cycles(int channel) const;

 private:
  void start_regular();
  void start_conversion();
  void end_conversion(int channel, std::uint32_t code12, Cycle started, std::optional<double> true_c);
  void abort_conversion();
  // The 12-bit code of the channel's input now; `connected` tells whether the input reached the
  // converter (an existing channel, its pin in analogue mode).
  std::uint32_t sample(int channel, bool& connected);
  int sequence_channel(int rank) const;
  int sequence_length() const;
  int resolution_bits() const;
  bool should_hang(Cycle start);
  void update_irq();

  Nvic& nvic_;
  const Rcc& rcc_;
  const AdcCommon& common_;
  const GpioPort& gpioa_;
  Scheduler& scheduler_;
  EventLog& log_;

  std::uint32_t sr_ = 0, cr1_ = 0, cr2_ = 0, smpr1_ = 0, smpr2_ = 0;
  std::uint32_t jofr_[4] = {};
  std::uint32_t htr_ = 0x0FFFu, ltr_ = 0;
  std::uint32_t sqr1_ = 0, sqr2_ = 0, sqr3_ = 0, jsqr_ = 0, dr_ = 0;
  Cycle stable_at_ = 0;
  int rank_ = 0;  // position in the regular sequence of the conversion running
  std::optional<Scheduler::Id> end_id_;
  Cycle conversion_started_ = 0;  // of the conversion end_id_ ends

  int hang_count_ = 0;
  std::optional<Cycle> hang_from_, hang_until_;
};

}  // namespace sim
