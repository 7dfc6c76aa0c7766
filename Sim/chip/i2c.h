// I2C1 in master mode (RM0090 section 27): enable, start, stop, acknowledge control, software
// reset, FREQ/CCR/TRISE, the status flags with their clearing sequences, master transmitter and
// master receiver. The peripheral reaches the bus only while PB6 (SCL) and PB7 (SDA) are
// alternate function 4, open drain. Slave mode, SMBus, PEC, DMA and 10-bit addressing are not
// modelled (the model refuses SMBUS and flags the others).
//
// Bus timing (virtual time, HCLK cycles; T = one PCLK1 cycle, from rcc.pclk1_hz()):
// - SCL period: standard mode T_high = T_low = CCR x T (100 kHz at PCLK1 16 MHz: CCR 80, 160 T
//   = 10 us); fast mode T_high = CCR x T, T_low = 2 x CCR x T; fast mode with DUTY T_high =
//   9 x CCR x T, T_low = 16 x CCR x T. Rise and fall times are taken as zero.
// - A byte with its acknowledge takes 9 SCL periods; bytes follow each other without a gap while
//   DR is refilled in time, otherwise the master stretches SCL (BTF) until it is.
// - The start condition (START written on a free bus until SB) and the stop condition (from the
//   end of the byte, or from STOP written while SCL is stretched, until BUSY clears) take half an
//   SCL period each.
//
// A step that cannot reach the bus (a start with the pins or the configuration wrong, a byte or
// a stop after the pins left AF4) stalls and is tried again at every register access, so it goes
// out once the firmware has put things right. The pins are checked at these steps only.
//
// Kept between steps (the hot path of a transfer): the SCL timing, recomputed when CCR, HCLK or
// PCLK1 differ from the values it was derived from; the pin check, recomputed when GPIOB's
// configuration generation moves (a write of its MODER, OTYPER or AFR, its reset); and the
// interrupt lines, recomputed when CR2 differs from the value they were set from or an SR1 bit
// that CR2 lets reach a line does (with the interrupt enables clear, no flag change does).
//
// Flags as RM0090 gives them: SB cleared by reading SR1 then writing DR (the address); ADDR by
// reading SR1 then SR2; BTF by reading SR1 then accessing DR; TxE by writing DR; RxNE by reading
// DR; the error flags (BERR, ARLO, AF, OVR, PECERR, TIMEOUT, SMBALERT) are rc_w0. SR2 is read
// only. BUSY follows the bus even while PE = 0: set from the start condition to the stop
// condition, and while something holds SDA low.
//
// The data line held low (hold_sda_low): a start cannot be generated (BUSY stays set, START stays
// pending and SB never sets; the start follows once the line is released, which is a stop
// condition on the bus). A master already on the bus loses arbitration (ARLO, back to slave mode,
// the transaction ends) at the first 1 bit it sends; a low line at the acknowledge slot reads as
// an acknowledge; a stop condition cannot be made until the line is released; a receiver reads 0
// bits.
//
// Events:
// - "i2c", one per transaction, emitted when it ends, with the event's cycle = the end (so the
//   stream stays in time order):
//     "addr"     7-bit address (null when the transaction ended before its address byte)
//     "write"    the R/W bit was 0
//     "bytes"    the bytes after the address byte, as sent or received
//     "ack"      false when the device did not acknowledge the address or a written byte
//     "nack_at"  null, or the byte not acknowledged, counted on the bus after START: 0 the
//                address byte, i + 1 for bytes[i]
//     "start"    cycle SB set (the start condition complete)
//     "end"      cycle the stop condition completed, or the transaction was cut short
//     "ended"    "stop", "restart" (a repeated start), "arbitration-lost", "reset" (SWRST or
//                the RCC reset) or "disabled" (PE cleared)
//   In a read only the address is acknowledged by the device; the master's own acknowledges of
//   received bytes do not count.
//   Beside these fields, which the trace writes, the event carries the transaction bit by bit
//   for the waveform file: each byte as clocked (its start, SCL period and low time, its bits and
//   its acknowledge slot, the last one possibly cut short), the cycle the stop condition began,
//   and half an SCL period (the length of the start and stop conditions).
// - "refused" (model "I2C1") for what the chip would not do or would do silently wrong: a start
//   that cannot reach the bus (pins not AF4 open drain, FREQ outside 2 ... 42, CCR below its
//   minimum, SDA held low), SMBUS, CCR/TRISE/FLTR written while PE = 1 (the write is ignored), PE
//   cleared during a transfer, a byte lost by a STOP or an overwrite of DR, a DR write that
//   skipped the SR1 read of SB's clearing sequence, FREQ other than PCLK1 in MHz, and the parts
//   not modelled (ENPEC, DMAEN, a 10-bit address header).
//
// Interrupt lines: I2C1_EV (IRQ 31) while ITEVTEN and one of SB, ADDR, ADD10, STOPF, BTF, or
// ITEVTEN and ITBUFEN and one of TxE, RxNE; I2C1_ER (IRQ 32) while ITERREN and an error flag.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Sim/kernel/bus.h"
#include "Sim/chip/gpio.h"
#include "Sim/chip/i2c_device.h"
#include "Sim/chip/rcc.h"

namespace sim {

class Nvic;

class I2cMaster : public Peripheral {
 public:
  bool read_is_repeatable(std::uint32_t offset) const override { return offset != 0x10u; }  // DR consumes
  static constexpr std::uint32_t kBase = 0x4000'5400u;
  static constexpr std::uint32_t kSize = 0x400u;
  static constexpr int kEventIrq = 31;  // I2C1_EV
  static constexpr int kErrorIrq = 32;  // I2C1_ER
  static constexpr int kSclPin = 6;     // PB6
  static constexpr int kSdaPin = 7;     // PB7
  static constexpr int kAlternateFunction = 4;

  // `gpiob` is read for the pins' configuration, and PB7's level follows a held data line.
  I2cMaster(Nvic& nvic, const Rcc& rcc, GpioPort& gpiob, Scheduler& scheduler, EventLog& log)
      : nvic_(nvic),
        rcc_(rcc),
        gpiob_(gpiob),
        scheduler_(scheduler),
        log_(log),
        step_timer_(scheduler.add_timer(&I2cMaster::step_due, this)) {}

  // Power-on state of the registers (also the RCC's I2C1RST). A transaction in progress ends
  // ("reset"). Attached devices and the held data line are outside the chip and stay.
  void reset();
  std::uint32_t read(std::uint32_t offset) override;
  // The registers as they stand: a stalled step is not retried (a read retries it first), no
  // clearing sequence advances, DR is not consumed.
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // ---- Board face ----
  // Devices on the bus: at each address byte every device is asked (i2c_address); the first that
  // says yes is the addressed one and sees the bytes of the transaction.
  void attach(I2cDevice& device) { devices_.push_back(&device); }
  // Fault injection: something on the board holds SDA low while `low` is true. The line is the
  // pin: PB7 is driven low on the port meanwhile (so the GPIO reads it low, as a driver freeing
  // the bus does) and let go afterwards.
  void hold_sda_low(bool low);
  bool sda_held_low() const { return sda_held_low_; }

  // When the bus activity that no "i2c" event has reported yet began: the start condition (or
  // repeated start) of the transaction under way; none while the master is off the bus. The
  // events come at the end of each transaction, so a listener that draws the lines from them
  // knows the bus up to this cycle only.
  std::optional<Cycle> unreported_since() const {
    return phase_ == Phase::kIdle ? std::nullopt : std::optional<Cycle>(activity_since_);
  }

  // Whether PB6 and PB7 are set so that the peripheral reaches the bus (AF4, open drain).
  bool pins_connected() const { return pins_generation_ == gpiob_.config_generation() ? pins_ok_ : check_pins(); }

 private:
  enum class Phase : std::uint8_t {
    kIdle,       // not master
    kStarting,   // start condition under way
    kStartSent,  // SB: waiting for the address in DR
    kAddress,    // address byte on the bus
    kAddressed,  // after the address: ADDR (or AF), SCL stretched until ADDR is cleared
    kTransfer,   // data bytes
    kStopping,   // stop condition under way (or waiting for SDA to be released)
  };

  struct Transaction {
    bool has_address = false;
    std::uint8_t address7 = 0;
    bool read = false;
    bool ack = true;
    std::optional<int> nack_at;
    Cycle start = 0;
    I2cDevice* device = nullptr;  // the device that acknowledged the address, while it takes part
  };
  using Step = void (I2cMaster::*)();

  // Timing, in HCLK cycles, from CCR, HCLK and PCLK1 now.
  struct SclTiming {
    std::uint32_t ccr = ~0u, hclk = 0, pclk1 = 0;  // what period and low were derived from
    Cycle period = 0, low = 0;
  };
  const SclTiming& scl_timing() const {
    if (timing_.ccr != ccr_ || timing_.hclk != rcc_.hclk_hz() || timing_.pclk1 != rcc_.pclk1_hz()) derive_timing();
    return timing_;
  }
  void derive_timing() const;
  bool check_pins() const;
  Cycle pclk1_to_cycles(std::uint64_t pclk1_cycles) const;
  Cycle scl_period() const { return scl_timing().period; }
  Cycle scl_low_time() const { return scl_timing().low; }
  Cycle half_period() const { return scl_period() / 2; }

  // Every register access but the two short paths of read() and write().
  [[gnu::noinline]] std::uint32_t read_register(std::uint32_t offset);
  [[gnu::noinline]] void write_register(std::uint32_t offset, std::uint32_t value);
  bool enabled() const;
  bool in_reset() const;
  std::uint32_t sr2() const;
  void set_sr1(std::uint32_t bits);
  void clear_sr1(std::uint32_t bits);
  void write_cr1(std::uint32_t value);
  void write_dr(std::uint32_t value);
  void read_dr_side_effects();
  void read_sr2_side_effects();
  void update_lines() {
    if (cr2_ != lines_cr2_ || ((sr1_ ^ lines_sr1_) & lines_sr1_mask_) != 0) set_lines();
  }
  void set_lines();
  void refuse(const char* what);

  // Master steps. One step at a time is scheduled (on the step timer); a step that cannot reach
  // the bus stalls and is retried at the next register access.
  void schedule(Cycle when, Step step);
  static void step_due(void* master);  // the step timer's callback
  void cancel_step();
  void stall(Step step, const char* why);
  void retry_stalled() {
    if (stalled_ != nullptr) retry_stalled_step();
  }
  void retry_stalled_step();
  const char* config_problem() const;
  void try_start();
  void start_done();
  void begin_byte(std::uint8_t byte, bool address);
  void resume_byte();
  void schedule_byte_outcome();
  void transmit_done();
  void receive_done();
  void clock_byte();                                // a byte goes onto the bus (shift_*)
  void clocked_done(std::uint8_t value, bool ack);  // it ended with its acknowledge slot
  void arbitration_lost();
  void after_address_cleared();
  void continue_transfer();
  void begin_stop();
  void stop_done();
  void begin_restart();
  void end_transaction(const char* ended, bool stop_on_bus);
  void abort(const char* ended);
  void clear_on_disable();

  Nvic& nvic_;
  const Rcc& rcc_;
  GpioPort& gpiob_;
  Scheduler& scheduler_;
  EventLog& log_;
  Scheduler::TimerId step_timer_;
  std::vector<I2cDevice*> devices_;
  bool sda_held_low_ = false;

  // Registers (SR2 is computed from the state below).
  std::uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, dr_ = 0, sr1_ = 0, ccr_ = 0, trise_ = 2, fltr_ = 0;
  bool msl_ = false, tra_ = false, bus_active_ = false;
  std::uint32_t sr1_read_ = 0;  // flags set at the last SR1 read: the first half of a sequence

  Phase phase_ = Phase::kIdle;
  std::optional<Transaction> transaction_;
  std::vector<std::uint8_t> bytes_;  // the transaction's bytes after the address (kept: no allocation per transaction)
  std::vector<I2cClockedByte> clocked_;  // the same with the address byte, as clocked (kept too)
  std::optional<Cycle> stop_began_;      // the stop condition under way began
  Cycle activity_since_ = 0;             // the start condition under way began
  bool nacked_ = false;                  // the device did not acknowledge: nothing more is sent
  bool shifting_ = false;                // a byte is on the bus
  bool shift_is_address_ = false;
  std::uint8_t shift_byte_ = 0;
  Cycle shift_start_ = 0, shift_period_ = 0, shift_low_ = 0;
  bool dr_full_ = false;                 // transmitter: DR holds a byte not yet in the shift register
  std::optional<std::uint8_t> rx_held_;  // receiver: a byte waiting in the shift register (BTF)
  bool master_ack_ = false;              // receiver with POS: the acknowledge decided when the byte began
  bool stop_waits_for_sda_ = false;
  bool start_waits_for_bus_ = false;
  bool freq_mismatch_reported_ = false;

  Step scheduled_ = nullptr;  // what the step timer runs
  Step stalled_ = nullptr;
  bool stall_reported_ = false;
  bool lines_[2] = {false, false};  // I2C1_EV, I2C1_ER as last set
  // What lines_ was set from: CR2 (~0: set them again), SR1 and the SR1 bits that CR2 lets
  // reach a line.
  std::uint32_t lines_sr1_ = 0, lines_cr2_ = ~0u, lines_sr1_mask_ = 0;
  mutable SclTiming timing_;
  mutable std::uint64_t pins_generation_ = 0;  // GPIOB's configuration generation of pins_ok_
  mutable bool pins_ok_ = false;
};

}  // namespace sim
