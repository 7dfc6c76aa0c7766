#include "Sim/cpu/image/cycle_model.h"

#include <array>
#include <cstring>

namespace sim {

CycleModel::CycleModel(const ImageMemory& memory, CoreRegisters registers, const Bus& bus)
    : memory_(memory),
      registers_(registers),
      bus_(bus),
      cache_(image_space::kFlashSize / 2, Cached{0, thumb::timing(0, 0)}) {}

void CycleModel::flash_changed() {
  latency_ = bus_.peek(kFlashAcr) & 0x7u;
  // The code does not change with it: what is cached stays.
}

const thumb::Timing& CycleModel::timing_at(std::uint32_t address) {
  looked_up_ = address;
  if (const std::uint32_t in_flash = code::flash_offset(address); in_flash < code::kTableEnd) [[likely]] {
    // Flash (or its alias at 0), read in place: the code there now, checked against the cached.
    std::uint32_t code = 0;
    std::memcpy(&code, memory_.flash() + in_flash, 4);
    Cached& c = cache_[in_flash / 2];
    if (c.code != code) [[unlikely]] {
      c = Cached{code, thumb::timing(static_cast<std::uint16_t>(code), static_cast<std::uint16_t>(code >> 16))};
    }
    looked_up_timing_ = &c.timing;
    return c.timing;
  }
  // Elsewhere (code in SRAM or CCM): decoded each time.
  std::array<std::uint16_t, 2> halfwords{};
  if (const std::uint8_t* at = memory_.at(address, 4)) {
    std::memcpy(halfwords.data(), at, 4);
  } else if (const std::uint8_t* half = memory_.at(address, 2)) {
    std::memcpy(halfwords.data(), half, 2);
  }
  elsewhere_ = thumb::timing(halfwords[0], halfwords[1]);
  looked_up_timing_ = &elsewhere_;
  return elsewhere_;
}

Cycle CycleModel::divide(const thumb::Timing& t) const {
  const std::uint32_t n = registers_.get(CoreRegisters::core_id(t.dividend));
  const std::uint32_t m = registers_.get(CoreRegisters::core_id(t.divisor));
  return thumb::divide_cycles(n, m, t.is_signed);
}

}  // namespace sim
