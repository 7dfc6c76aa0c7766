#include "Sim/chip/coresight.h"

namespace sim {

std::optional<std::uint32_t> component_id_register(const ComponentId& id, std::uint32_t offset) {
  if (offset < kComponentIdOffset || offset >= kComponentIdOffset + kComponentIdSize || (offset & 3u) != 0) {
    return std::nullopt;
  }
  const std::uint32_t index = (offset - kComponentIdOffset) / 4;  // PID4..PID7, PID0..PID3, CID0..CID3
  if (index >= 8) return (id.cid >> (8 * (index - 8))) & 0xFFu;
  const std::uint32_t byte = index < 4 ? index + 4 : index - 4;  // PIDn is byte n of the peripheral ID
  return static_cast<std::uint32_t>(id.pid >> (8 * byte)) & 0xFFu;
}

}  // namespace sim
