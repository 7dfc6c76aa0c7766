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
  std::array<std::uint16_t, 2> halfwords{};
  if (const std::uint8_t* at = memory_.at(address, 4)) {
    std::memcpy(halfwords.data(), at, 4);
  } else if (const std::uint8_t* half = memory_.at(address, 2)) {
    std::memcpy(halfwords.data(), half, 2);
  }
  looked_up_ = address;
  const std::uint32_t in_flash = code::flash_offset(address);
  if (in_flash >= code::kTableEnd) {
    elsewhere_ = thumb::timing(halfwords[0], halfwords[1]);
    looked_up_timing_ = &elsewhere_;
    return elsewhere_;
  }
  const std::uint32_t code = halfwords[0] | (std::uint32_t{halfwords[1]} << 16);
  Cached& c = cache_[in_flash / 2];
  if (c.code != code) c = Cached{code, thumb::timing(halfwords[0], halfwords[1])};
  looked_up_timing_ = &c.timing;
  return c.timing;
}

Cycle CycleModel::divide(const thumb::Timing& t) const {
  const std::uint32_t n = registers_.get(CoreRegisters::core_id(t.dividend));
  const std::uint32_t m = registers_.get(CoreRegisters::core_id(t.divisor));
  return thumb::divide_cycles(n, m, t.is_signed);
}

}  // namespace sim
