/*
 * Turns requests, enables and priorities into one standing answer: which pending exception leads
 * and whether it preempts. Register writes, peripheral lines and SCB changes alter bit sets
 * indexed by exception number, or the priority sources. update_priorities() and update_takeable()
 * then refresh the derived tables, and decide() must come after them because it reads both.
 * enter() and leave() maintain the stack of running handlers, which sets the level a newcomer has
 * to beat.
 */
#include "Sim/chip/nvic.h"

#include <algorithm>

#include "Sim/chip/scb.h"

namespace sim {

namespace {
constexpr std::uint32_t kIser = 0x000, kIcer = 0x080, kIspr = 0x100, kIcpr = 0x180, kIabr = 0x200, kIpr = 0x300;
// 82 interrupts need 3 words. The last one spans 64 to 95, so loops over its bits also check
// kIrqCount.
constexpr std::uint32_t kBitWords = (Nvic::kIrqCount + 31) / 32;

// Interrupt numbers that do not exist on the STM32F405.
constexpr bool is_reserved_irq(int irq) { return irq == 61 || irq == 62 || irq == 78 || irq == 79; }
}  // namespace

Nvic::Nvic() {
  stack_.reserve(kExceptionCount);  // every exception active at once, at most
  update_priorities();
  update_takeable();
}

// Only the address is kept, so the SCB must outlive this object. Until this call system priorities
// count as 0 and faults 4 to 6 cannot be taken.
void Nvic::attach(const Scb& scb) {
  scb_ = &scb;
  system_control_changed();
}

void Nvic::reset() {
  pending_.clear();
  active_.clear();
  enabled_.clear();
  line_.clear();
  ipr_.fill(0);
  stack_.clear();
  update_priorities();
  update_takeable();
  decide();
}

std::uint32_t Nvic::read(std::uint32_t offset) { return Nvic::peek(offset); }

std::uint32_t Nvic::peek(std::uint32_t offset) const {
  if (offset >= kIpr) {
    // One byte per interrupt: offset 0x350 gives first = 80, so only bytes 80 and 81 are filled
    // and the upper half reads 0.
    const std::uint32_t first = offset - kIpr;
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < 4 && first + i < kIrqCount; ++i) {
      v |= std::uint32_t{ipr_[first + i]} << (8 * i);
    }
    return v;
  }
  // Each register group spans 0x80 bytes: offset 0x184 splits into block 0x180 and word 1, which
  // is interrupts 32 to 63.
  const std::uint32_t block = offset & ~0x7Fu, word = (offset & 0x7Fu) / 4;
  if (word >= kBitWords) return 0;
  auto bits_word = [&](const ExceptionSet& set) {
    std::uint32_t v = 0;
    for (int b = 0; b < 32; ++b) {
      const int irq = static_cast<int>(word) * 32 + b;
      if (irq < kIrqCount && set.test(16 + irq)) v |= 1u << b;
    }
    return v;
  };
  switch (block) {
    case kIser:
    case kIcer: return bits_word(enabled_);
    case kIspr:
    case kIcpr: return bits_word(pending_);
    case kIabr: return bits_word(active_);
    default: return 0;
  }
}

void Nvic::write(std::uint32_t offset, std::uint32_t value) {
  if (offset >= kIpr) {
    const std::uint32_t first = offset - kIpr;
    for (std::uint32_t i = 0; i < 4 && first + i < kIrqCount; ++i) {
      ipr_[first + i] = static_cast<std::uint8_t>((value >> (8 * i)) & kImplementedMask);
    }
    update_priorities();
    decide();
    return;
  }
  const std::uint32_t block = offset & ~0x7Fu, word = (offset & 0x7Fu) / 4;
  if (block > kIabr || word >= kBitWords) return;
  for (int b = 0; b < 32; ++b) {
    const int irq = static_cast<int>(word) * 32 + b;
    // Zero bits change nothing, so one interrupt can be set or cleared without reading the
    // register first.
    if ((value & (1u << b)) == 0 || irq >= kIrqCount || is_reserved_irq(irq)) continue;
    const int exception = 16 + irq;
    switch (block) {
      case kIser: enabled_.set(exception); break;
      case kIcer: enabled_.reset(exception); break;
      case kIspr: pending_.set(exception); break;
      case kIcpr:
        // A line still asserted keeps its interrupt pending.
        if (!line_.test(exception)) pending_.reset(exception);
        break;
      default: break;  // IABR is read-only
    }
  }
  if (block == kIser || block == kIcer) update_takeable();
  decide();
}

void Nvic::trigger(std::uint32_t value) {
  const int irq = static_cast<int>(value & 0x1FFu);
  if (irq < kIrqCount && !is_reserved_irq(irq)) set_pending(16 + irq);
}

void Nvic::set_pending(int exception) {
  if (exception <= 1 || exception >= kExceptionCount || pending_.test(exception)) return;
  pending_.set(exception);
  // The decision is up to date for everything pending before: only the new exception can take
  // the lead, in decide()'s order (group priority, priority, number).
  if (!takeable_.test(exception)) return;
  // With equal priorities, 18 displaces a leading 20 but 22 does not. A newcomer that loses leaves
  // both kept results valid.
  const int group = group_priority(exception), prio = priority(exception);
  if (highest_ >= 0) {
    const int lead_group = group_priority(highest_), lead_prio = priority(highest_);
    if (group > lead_group ||
        (group == lead_group && (prio > lead_prio || (prio == lead_prio && exception > highest_)))) {
      return;
    }
  }
  highest_ = exception;
  preempting_ = group < execution_priority() ? exception : -1;
}

void Nvic::clear_pending(int exception) {
  if (exception <= 1 || exception >= kExceptionCount || !pending_.test(exception)) return;
  pending_.reset(exception);
  decide();
}

void Nvic::set_line(int irq, bool asserted) {
  const int exception = 16 + irq;
  // Only a rising edge pends here, so repeating an asserted level adds nothing. Dropping the line
  // does not withdraw a request already pending.
  if (asserted && !line_.test(exception)) set_pending(exception);
  line_.assign(exception, asserted);
}

int Nvic::raw_priority(int exception) const {
  switch (exception) {
    case 1: return -3;
    case 2: return -2;
    case 3: return -1;
    default: break;
  }
  if (exception >= 16) return ipr_[static_cast<std::size_t>(exception - 16)];
  return scb_ ? scb_->system_priority(exception) : 0;
}

void Nvic::update_priorities() {
  const unsigned prigroup = scb_ ? scb_->prigroup() : 0;
  for (int e = 0; e < kExceptionCount; ++e) {
    const int p = raw_priority(e);
    priority_[static_cast<std::size_t>(e)] = static_cast<std::int16_t>(p);
    // With PRIGROUP 5 the low six bits are subpriority: 0x40 and 0x70 both give group 0x40, so
    // neither preempts the other, yet 0x40 is chosen first when both are pending.
    group_[static_cast<std::size_t>(e)] = static_cast<std::int16_t>(group_of(p, prigroup));
  }
}

void Nvic::update_takeable() {
  takeable_ = enabled_;
  for (int e = 0; e < 16; ++e) {
    const bool fault = e >= 4 && e <= 6;
    if (!fault || (scb_ != nullptr && scb_->fault_enabled(e))) takeable_.set(e);
  }
}

int Nvic::execution_priority() const {
  int level = kThreadPriority;
  // Takes the minimum over the whole stack, not just its top, because a priority write can change
  // the level of a handler already running.
  for (int ex : stack_) level = std::min(level, group_priority(ex));
  return level;
}

void Nvic::decide() {
  highest_ = preempting_ = -1;
  if (!pending_.any()) return;
  // Lowest (group priority, priority) wins; among equals the lowest number, the first seen.
  int best = -1, best_group = 0, best_priority = 0;
  (pending_ & takeable_).for_each([&](int ex) {
    const int p = priority(ex), g = group_priority(ex);
    if (best < 0 || g < best_group || (g == best_group && p < best_priority)) {
      best = ex;
      best_group = g;
      best_priority = p;
    }
  });
  if (best < 0) return;
  highest_ = best;
  // The comparison is strict: an exception in the same group as the running handler stays in
  // highest_ and waits for leave().
  if (best_group < execution_priority()) preempting_ = best;
}

void Nvic::enter(int exception) {
  // Clearing the pending bit on entry lets a request that arrives during the handler be remembered
  // for another run.
  pending_.reset(exception);
  active_.set(exception);
  stack_.push_back(exception);
  decide();
}

void Nvic::leave(int exception) {
  active_.reset(exception);
  if (!stack_.empty() && stack_.back() == exception) stack_.pop_back();
  // Must precede decide(), so that a line still high competes at once with the other pending
  // exceptions.
  if (exception >= 16 && line_.test(exception)) pending_.set(exception);
  decide();
}

}  // namespace sim
