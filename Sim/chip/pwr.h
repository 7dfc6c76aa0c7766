// Power controller of the STM32F405 (RM0090 section 5): CR and CSR as registers (the regulator's
// voltage scale, the low-power settings, the wake-up and standby flags); no low-power mode runs.
#pragma once

#include <cstdint>

#include "Sim/kernel/bus.h"

namespace sim {

class Pwr : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4000'7000u;
  static constexpr std::uint32_t kSize = 0x400u;

  void reset();
  std::uint32_t read(std::uint32_t offset) override;  // no side effects: the peek
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;

 private:
  std::uint32_t cr_ = 0, csr_ = 0;
};

}  // namespace sim
