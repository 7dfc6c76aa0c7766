// Flash interface of the STM32F405 (RM0090 section 3.9): ACR's wait states, prefetch and caches
// (a latency too low for the board's 16 MHz HCLK is refused); programming and the option bytes
// are not modelled (a write of CR or OPTCR is refused, the keys are ignored).
#pragma once

#include <cstdint>

#include "Sim/kernel/bus.h"

namespace sim {

class FlashInterface : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4002'3C00u;
  static constexpr std::uint32_t kSize = 0x400u;

  FlashInterface(Scheduler& scheduler, EventLog& log) : scheduler_(scheduler), log_(log) {}
  void reset();
  std::uint32_t read(std::uint32_t offset) override;  // no side effects: the peek
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  std::uint32_t latency() const { return acr_ & 0x7u; }
  bool prefetch_on() const { return (acr_ & (1u << 8)) != 0; }
  bool instruction_cache_on() const { return (acr_ & (1u << 9)) != 0; }
  bool data_cache_on() const { return (acr_ & (1u << 10)) != 0; }

 private:
  Scheduler& scheduler_;
  EventLog& log_;
  std::uint32_t acr_ = 0, sr_ = 0, cr_ = 0x8000'0000u, optcr_ = 0x0FFF'AAEDu;
};

}  // namespace sim
