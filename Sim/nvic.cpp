/*
 * Tracks pending, active and enabled exceptions and works out which one preempts the running code.
 * Register writes, software triggers and peripheral lines set pending bits; preempting() picks the
 * best candidate by priority and weighs it against the stack of entered exceptions. The caller
 * carries out the switch and reports it through enter(), then leave(), innermost first. Pending
 * and active bits are indexed by exception number, but enable bits, lines and priority bytes by
 * interrupt number, 16 lower.
 */
#include "Sim/nvic.h"

#include <tuple>

#include "Sim/scb.h"

namespace sim {

namespace {
constexpr std::uint32_t kIser = 0x000, kIcer = 0x080, kIspr = 0x100, kIcpr = 0x180, kIabr = 0x200,
                        kIpr = 0x300;
constexpr std::uint32_t kBitWords = (Nvic::kIrqCount + 31) / 32;

// Interrupt numbers that do not exist on the STM32F405.
constexpr bool is_reserved_irq(int irq) { return irq == 61 || irq == 62 || irq == 78 || irq == 79; }
}  // namespace

// The attached Scb stays. Lines count as low afterwards, so a line reported high again pends its
// interrupt.
void Nvic::reset() {
  pending_.reset();
  active_.reset();
  enabled_.reset();
  line_.reset();
  ipr_.fill(0);
  stack_.clear();
}

std::uint32_t Nvic::read(std::uint32_t offset) {
  if (offset >= kIpr) {
    const std::uint32_t first = offset - kIpr;
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < 4 && first + i < kIrqCount; ++i) {
      v |= std::uint32_t{ipr_[first + i]} << (8 * i);
    }
    return v;
  }
  // Offset 0x104 gives block 0x100 and word 1, which holds interrupts 32 to 63.
  const std::uint32_t block = offset & ~0x7Fu, word = (offset & 0x7Fu) / 4;
  if (word >= kBitWords) return 0;
  auto bits_word = [&](auto bit_of_irq) {
    std::uint32_t v = 0;
    for (int b = 0; b < 32; ++b) {
      const int irq = static_cast<int>(word) * 32 + b;
      if (irq < kIrqCount && bit_of_irq(static_cast<std::size_t>(irq))) v |= 1u << b;
    }
    return v;
  };
  switch (block) {
    case kIser:
    case kIcer: return bits_word([&](std::size_t i) { return bool(enabled_[i]); });
    case kIspr:
    case kIcpr: return bits_word([&](std::size_t i) { return bool(pending_[16 + i]); });
    case kIabr: return bits_word([&](std::size_t i) { return bool(active_[16 + i]); });
    default: return 0;
  }
}

void Nvic::write(std::uint32_t offset, std::uint32_t value) {
  if (offset >= kIpr) {
    const std::uint32_t first = offset - kIpr;
    for (std::uint32_t i = 0; i < 4 && first + i < kIrqCount; ++i) {
      ipr_[first + i] = static_cast<std::uint8_t>((value >> (8 * i)) & kImplementedMask);
    }
    return;
  }
  const std::uint32_t block = offset & ~0x7Fu, word = (offset & 0x7Fu) / 4;
  if (block > kIabr || word >= kBitWords) return;
  for (int b = 0; b < 32; ++b) {
    const int irq = static_cast<int>(word) * 32 + b;
    if ((value & (1u << b)) == 0 || irq >= kIrqCount || is_reserved_irq(irq)) continue;
    const auto i = static_cast<std::size_t>(irq);
    switch (block) {
      case kIser: enabled_[i] = true; break;
      case kIcer: enabled_[i] = false; break;
      case kIspr: set_pending(16 + irq); break;
      case kIcpr:
        // A line still asserted keeps its interrupt pending.
        if (!line_[i]) clear_pending(16 + irq);
        break;
      default: break;  // IABR is read-only
    }
  }
}

void Nvic::trigger(std::uint32_t value) {
  const int irq = static_cast<int>(value & 0x1FFu);
  if (irq < kIrqCount && !is_reserved_irq(irq)) set_pending(16 + irq);
}

void Nvic::set_pending(int exception) {
  if (exception <= 1 || exception >= kExceptionCount) return;
  pending_[static_cast<std::size_t>(exception)] = true;
}

void Nvic::clear_pending(int exception) {
  if (exception <= 1 || exception >= kExceptionCount) return;
  pending_[static_cast<std::size_t>(exception)] = false;
}

void Nvic::set_line(int irq, bool asserted) {
  const auto i = static_cast<std::size_t>(irq);
  // Compared with the old level before storing the new one: repeating a high level pends nothing,
  // and lowering the line leaves an earlier request pending.
  if (asserted && !line_[i]) set_pending(16 + irq);
  line_[i] = asserted;
}

int Nvic::priority(int exception) const {
  switch (exception) {
    case 1: return -3;
    case 2: return -2;
    case 3: return -1;
    default: break;
  }
  if (exception >= 16) return ipr_[static_cast<std::size_t>(exception - 16)];
  return scb_ ? scb_->system_priority(exception) : 0;
}

int Nvic::group_priority(int exception) const {
  const int p = priority(exception);
  if (p < 0) return p;
  const unsigned prigroup = scb_ ? scb_->prigroup() : 0;
  // With prigroup 4 the mask is 0x1F, so priority 0x70 falls in group 0x60; with 7 all
  // configurable priorities share group 0.
  const int sub_mask = (1 << (prigroup + 1)) - 1;
  return p & ~sub_mask & 0xFF;
}

// Takes the minimum over the whole stack at current priorities, so rewriting the priority of an
// active handler counts at once. The thread level 256 lies above any priority byte, so even 0xF0
// preempts it.
int Nvic::execution_priority() const {
  int level = kThreadPriority;
  for (int ex : stack_) level = std::min(level, group_priority(ex));
  return level;
}

bool Nvic::can_be_taken(int exception) const {
  if (!pending_[static_cast<std::size_t>(exception)]) return false;
  if (exception >= 16) return enabled_[static_cast<std::size_t>(exception - 16)];
  // These three faults need their enable bit in the Scb; with none attached they stay pending.
  if (exception >= 4 && exception <= 6) return scb_ && scb_->fault_enabled(exception);
  return true;
}

std::optional<int> Nvic::highest_pending() const {
  std::optional<int> best;
  // The smallest tuple wins. If 0x60 and 0x70 share a group, 0x60 goes first; at equal priority
  // the lower exception number does.
  auto key = [&](int ex) { return std::make_tuple(group_priority(ex), priority(ex), ex); };
  for (int ex = 2; ex < kExceptionCount; ++ex) {
    if (!can_be_taken(ex)) continue;
    if (!best || key(ex) < key(*best)) best = ex;
  }
  return best;
}

std::optional<int> Nvic::preempting() const {
  const auto best = highest_pending();
  // Strictly less: an exception of the same group waits until the active handler leaves.
  if (best && group_priority(*best) < execution_priority()) return best;
  return std::nullopt;
}

void Nvic::enter(int exception) {
  const auto i = static_cast<std::size_t>(exception);
  // Cleared on entry, so a request arriving while the handler runs is kept as a new one.
  pending_[i] = false;
  active_[i] = true;
  stack_.push_back(exception);
}

void Nvic::leave(int exception) {
  const auto i = static_cast<std::size_t>(exception);
  active_[i] = false;
  if (!stack_.empty() && stack_.back() == exception) stack_.pop_back();
  // A peripheral that was not served still holds its line high, and set_line() would see no new
  // rise, so the request is renewed here.
  if (exception >= 16 && line_[static_cast<std::size_t>(exception - 16)]) pending_[i] = true;
}

}  // namespace sim
