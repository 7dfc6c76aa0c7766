// System control block of the Cortex-M4: ICSR, VTOR, AIRCR (priority grouping, key-protected),
// the system handler priorities SHPR1-3, SHCSR, the fault status registers, the feature ID
// registers (ID_PFR0 .. ID_ISAR4, read-only), the fault address registers MMFAR and BFAR, and CPACR.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "Sim/kernel/bus.h"
#include "Sim/chip/nvic.h"

namespace sim {

class Scb : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0xE000ED00u;
  static constexpr std::uint32_t kSize = 0x90u;         // CPUID .. CPACR (0xE000ED88)
  static constexpr std::uint32_t kCpuid = 0x410FC241u;  // Cortex-M4 r0p1

  Scb(Nvic& nvic, Scheduler& scheduler, EventLog& log) : nvic_(nvic), scheduler_(scheduler), log_(log) {}
  void reset();

  std::uint32_t read(std::uint32_t offset) override;  // no side effects: the peek
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  std::uint32_t vtor() const { return vtor_; }
  unsigned prigroup() const { return prigroup_; }
  std::uint32_t cpacr() const { return cpacr_; }
  // Priority byte of system exception 4..15 (implemented bits only).
  int system_priority(int exception) const;
  // MemManage, BusFault and UsageFault are taken as themselves only while SHCSR enables them.
  bool fault_enabled(int exception) const;

  // A fault the processor detected: sets the fault status bits (CFSR, HFSR), as the core does
  // before it takes the fault, and the faulting data address in MMFAR (with CFSR.MMARVALID) or
  // BFAR (with CFSR.BFARVALID).
  static constexpr std::uint32_t kMmarValid = 1u << 7, kBfarValid = 1u << 15;
  void record_fault(std::uint32_t cfsr_bits, std::uint32_t hfsr_bits, std::uint32_t address = 0) {
    cfsr_ |= cfsr_bits;
    hfsr_ |= hfsr_bits;
    if (cfsr_bits & kMmarValid) mmfar_ = address;
    if (cfsr_bits & kBfarValid) bfar_ = address;
  }
  std::uint32_t cfsr() const { return cfsr_; }
  std::uint32_t hfsr() const { return hfsr_; }
  std::uint32_t mmfar() const { return mmfar_; }
  std::uint32_t bfar() const { return bfar_; }
  std::uint32_t shcsr() const { return peek(0x24); }
  // CCR.UNALIGN_TRP and CCR.DIV_0_TRP: unaligned halfword and word accesses, and divides by zero,
  // are UsageFaults.
  bool unaligned_trap() const { return (ccr_ & (1u << 3)) != 0; }
  bool divide_by_zero_trap() const { return (ccr_ & (1u << 4)) != 0; }

  // Called when the firmware requests a system reset (AIRCR.SYSRESETREQ with the key).
  std::function<void()> on_reset_request;

 private:
  Nvic& nvic_;
  Scheduler& scheduler_;
  EventLog& log_;
  std::uint32_t vtor_ = 0;
  unsigned prigroup_ = 0;
  std::uint32_t scr_ = 0;
  std::uint32_t ccr_ = 0x200;            // STKALIGN
  std::array<std::uint8_t, 12> shpr_{};  // exceptions 4..15
  std::uint32_t shcsr_ = 0;
  std::uint32_t cfsr_ = 0, hfsr_ = 0;
  std::uint32_t mmfar_ = 0, bfar_ = 0;
  std::uint32_t cpacr_ = 0;
};

}  // namespace sim
