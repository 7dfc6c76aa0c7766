#include "Sim/cpu/image/busy_wait.h"

#include <cstring>

namespace sim {

namespace {
// The instruction's two halfwords at an offset into flash (below code::kTableEnd).
std::array<std::uint16_t, 2> code_at(const ImageMemory& memory, std::uint32_t in_flash) {
  std::array<std::uint16_t, 2> halfwords{};
  std::memcpy(halfwords.data(), memory.flash() + in_flash, sizeof halfwords);
  return halfwords;
}
}  // namespace

void BusyWait::start_iteration() {
  iteration_start_ = time_.now;
  const auto next = soc_.scheduler().next_time();
  iteration_due_ = next ? *next : kNever;
  iteration_instructions_ = 0;
  iteration_flags_ = 0;
  iteration_impure_ = false;
  iteration_events_ = soc_.log().emitted();
  stored_count_ = 0;
}

void BusyWait::track(std::uint32_t address, std::uint32_t size, code::Info bits, std::uint8_t in_block) {
  if (address == next_in_line_) {
    if ((bits & code::kLoop) && !(first_iteration_ && address == head_)) {
      head_ = address;
      tries_ = 0;
      have_last_ = true;
      last_ = snapshot();
      start_iteration();
      first_iteration_ = true;
      live_ = written_ = 0;
    }
  } else {
    if (address == head_) {
      at_head();
    } else if (address < previous_ && (previous_info_ & code::kCall) == 0) {
      // A backward jump: perhaps a loop's. Most never come round again (returns, one-off jumps),
      // so the registers are read here only at a head seen to come round before.
      head_ = address;
      tries_ = 0;
      first_iteration_ = false;
      have_last_ = (bits & code::kLoop) != 0;
      if (have_last_) last_ = snapshot();
      start_iteration();
    }
  }
  if (first_iteration_) note_registers(address, in_block);
  if ((bits & thumb::kStore) && head_ != 0 && !iteration_impure_ && tries_ < kTries) note_store(address, bits);
  iteration_flags_ |= bits;
  ++iteration_instructions_;
  next_in_line_ = address + size;
  previous_info_ = bits;
  previous_ = address;
}

void BusyWait::note_store(std::uint32_t address, code::Info bits) {
  // Runs before the store: what the words hold now is what they held when the iteration began,
  // unless an earlier store of the iteration wrote them (then the first entry has it).
  iteration_impure_ = true;
  if (bits & (thumb::kSystem | thumb::kFloat)) return;
  if (code::flash_offset(address) >= code::kTableEnd) return;
  const thumb::Address where = code_.address_of(address, memory_);
  if (where.bytes == 0 || where.base == 15) return;
  std::uint32_t to = registers_.get(CoreRegisters::core_id(where.base)) + static_cast<std::uint32_t>(where.offset);
  if (where.index != thumb::kNoIndex) to += registers_.get(CoreRegisters::core_id(where.index)) << where.shift;
  const std::uint32_t first = to & ~3u;
  const std::uint32_t span = ((to + where.bytes + 3u) & ~3u) - first;
  const std::uint8_t* held = memory_.stack_at(first, span);
  if (held == nullptr) return;  // not plain memory: the peripherals' writes make it impure anyway
  for (std::uint32_t off = 0; off < span; off += 4) {
    const std::uint32_t a = first + off;
    bool seen = false;
    for (std::size_t i = 0; i < stored_count_ && !seen; ++i) seen = stored_[i].address == a;
    if (seen) continue;
    if (stored_count_ == kMaxStored) return;
    std::uint32_t word = 0;
    std::memcpy(&word, held + off, 4);
    stored_[stored_count_++] = Stored{a, word};
  }
  iteration_impure_ = false;
}

void BusyWait::note_registers(std::uint32_t address, std::uint8_t in_block) {
  const std::uint32_t in_flash = code::flash_offset(address);
  thumb::Registers r;
  if (in_flash < code::kTableEnd) {
    code::Info& bits = code_.at(in_flash);
    std::uint64_t& entry = code_.uses(in_flash);
    if ((bits & code::kUses) == 0) {
      const auto [first_half, second_half] = code_at(memory_, in_flash);
      const thumb::Registers decoded = thumb::registers(first_half, second_half);
      entry = decoded.reads | (std::uint64_t{decoded.writes} << 32);
      bits |= code::kUses;
    }
    r = thumb::Registers{static_cast<std::uint32_t>(entry), static_cast<std::uint32_t>(entry >> 32)};
  }
  if (in_block != 0) {
    // Conditional: it may or may not write, and its condition reads the flags.
    r.reads |= thumb::condition_flags(in_block >> 4) | r.writes;
    r.writes = 0;
  }
  live_ |= r.reads & ~written_;
  written_ |= r.writes;
}

bool BusyWait::same_live(const Snapshot& before, const Snapshot& after) const {
  // r0-r12, SP and LR are the first fifteen of the snapshot, in mask order; then xPSR.
  static_assert(kSnapshotRegs[13] == UC_ARM_REG_SP && kSnapshotRegs[14] == UC_ARM_REG_LR &&
                kSnapshotRegs[15] == UC_ARM_REG_XPSR);
  for (std::size_t i = 0; i < 15; ++i) {
    if ((live_ >> i) & 1u && before[i] != after[i]) return false;
  }
  std::uint32_t psr = ~0xF80F'0000u;  // the state beyond the flags always counts
  if (live_ & thumb::kN) psr |= 1u << 31;
  if (live_ & thumb::kZ) psr |= 1u << 30;
  if (live_ & thumb::kC) psr |= 1u << 29;
  if (live_ & thumb::kV) psr |= 1u << 28;
  if (live_ & thumb::kQGe) psr |= 0x080F'0000u;
  return ((before[15] ^ after[15]) & psr) == 0;
}

bool BusyWait::stores_undone() const {
  for (std::size_t i = 0; i < stored_count_; ++i) {
    std::uint32_t word = 0;
    std::memcpy(&word, memory_.stack_at(stored_[i].address, 4), 4);
    if (word != stored_[i].word) return false;
  }
  return true;
}

void BusyWait::at_head() {
  if (tries_ >= kTries) return;  // a loop that does work: left alone until another one begins
  if (const std::uint32_t off = head_ - kFlashMemory.base; off < code::kTableEnd) code_.at(off) |= code::kLoop;
  const Cycle period = time_.now - iteration_start_;
  // One iteration is the witness: it left the registers as it found them, stored nothing that
  // changed memory, read only repeatable registers, wrote none, emitted nothing, and no event
  // fell into it. So the next iteration is this one again, and so on until the next event.
  const bool pure = !iteration_impure_ && iteration_due_ > time_.now && stores_undone() &&
                    (iteration_flags_ & (thumb::kSystem | thumb::kWait | thumb::kFloat)) == 0 &&
                    soc_.log().emitted() == iteration_events_ && iteration_instructions_ <= kMaxLoop && period > 0;
  const Snapshot now = snapshot();
  const bool same = first_iteration_ ? same_live(last_, now) : now == last_;
  first_iteration_ = false;
  if (pure && have_last_ && same) {
    time_.refresh_deadline(soc_.scheduler());
    if (time_.deadline > time_.now + period) {
      // Skip the iterations that end before the event.
      const Cycle k = (time_.deadline - 1 - time_.now) / period;
      time_.now += k * period;
      time_.instructions += k * iteration_instructions_;
      time_.skipped += k * iteration_instructions_;
    }
    tries_ = 0;
  } else {
    ++tries_;
  }
  last_ = now;
  have_last_ = true;
  start_iteration();
}

}  // namespace sim
