// What every debug component of the Cortex-M4 has in common: the CoreSight identification
// registers in the last 48 bytes of its 4 KiB block (PID4..PID7, PID0..PID3, CID0..CID3 at
// 0xFD0..0xFFC, one byte each in the low bits of a word), and a model of such a block alone, for
// the components whose other registers live elsewhere (the system control space's) or are not
// modelled (the ETM's).
#pragma once

#include <cstdint>
#include <optional>

#include "Sim/kernel/bus.h"

namespace sim {

struct ComponentId {
  std::uint64_t pid = 0;  // the peripheral ID as one number: PID4 in bits 39:32, PID3..PID0 in 31:0
  std::uint32_t cid = 0;  // the component ID, CID3..CID0 (0xB105x00D, x the component class)
};

inline constexpr std::uint32_t kComponentIdOffset = 0xFD0u;  // from the component's base
inline constexpr std::uint32_t kComponentIdSize = 0x30u;

// The identification register at `offset` from the component's base, or nothing when `offset`
// is not one of them.
std::optional<std::uint32_t> component_id_register(const ComponentId& id, std::uint32_t offset);

// The identification registers alone, mapped at the component's base + kComponentIdOffset:
// read-only, writes ignored as the chip ignores them.
class ComponentIds : public Peripheral {
 public:
  explicit ComponentIds(ComponentId id) : id_(id) {}
  std::uint32_t read(std::uint32_t offset) override { return ComponentIds::peek(offset); }
  std::uint32_t peek(std::uint32_t offset) const override {
    return component_id_register(id_, kComponentIdOffset + offset).value_or(0);
  }
  void write(std::uint32_t /*offset*/, std::uint32_t /*value*/) override {}

 private:
  ComponentId id_;
};

}  // namespace sim
