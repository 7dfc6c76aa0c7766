#include "Sim/chip/exti.h"

#include "Sim/chip/nvic.h"
#include "Sim/chip/syscfg.h"

namespace sim {

// EXTI (RM0090 section 12.3).
namespace {
constexpr std::uint32_t kImr = 0x00, kEmr = 0x04, kRtsr = 0x08, kFtsr = 0x0C, kSwier = 0x10, kPr = 0x14;
// NVIC lines of EXTI lines 0 … 22 (RM0090 table "Vector table"); line 19 is the Ethernet wake-up,
// absent on the F405.
constexpr int kIrqOfLine[Exti::kLines] = {6,  7,  8,  9,  10, 23, 23, 23, 23, 23, 40, 40,
                                          40, 40, 40, 40, 1,  41, 42, -1, 76, 2,  3};
}  // namespace

void Exti::reset() {
  imr_ = emr_ = rtsr_ = ftsr_ = swier_ = pr_ = 0;
  update_nvic_lines();
}

std::uint32_t Exti::read(std::uint32_t offset) { return Exti::peek(offset); }

std::uint32_t Exti::peek(std::uint32_t offset) const {
  switch (offset) {
    case kImr: return imr_;
    case kEmr: return emr_;
    case kRtsr: return rtsr_;
    case kFtsr: return ftsr_;
    case kSwier: return swier_;
    case kPr: return pr_;
    default: return 0;
  }
}

void Exti::write(std::uint32_t offset, std::uint32_t value) {
  const std::uint32_t v = value & kLineMask;
  switch (offset) {
    case kImr: imr_ = v; break;
    case kEmr: emr_ = v; return;
    case kRtsr: rtsr_ = v; return;
    case kFtsr: ftsr_ = v; return;
    case kSwier: {
      // A 0-to-1 write triggers the line; the bit stays set until its pending bit is cleared.
      const std::uint32_t rising = v & ~swier_;
      swier_ |= v;
      trigger(rising, "software");
      return;
    }
    case kPr:
      // rc_w1: writing 1 clears the pending bit (and the software trigger); writing 0 does nothing.
      pr_ &= ~v;
      swier_ &= ~v;
      break;
    default: return;
  }
  update_nvic_lines();
}

void Exti::pin_changed(char port, int pin, bool level) {
  if (pin < 0 || pin > 15 || syscfg_.exti_port(pin) != port) return;
  const std::uint32_t bit = 1u << pin;
  const bool selected = (level ? rtsr_ : ftsr_) & bit;
  if (selected) trigger(bit, level ? "rising" : "falling");
}

void Exti::trigger(std::uint32_t lines, const char* cause) {
  const Cycle now = scheduler_.now();
  for (int line = 0; line < kLines; ++line) {
    const std::uint32_t bit = 1u << line;
    if ((lines & bit) == 0) continue;
    if (emr_ & bit) log_.emit(now, ExtiEvent{line, "event", cause});
    if ((imr_ & bit) && !(pr_ & bit)) {
      pr_ |= bit;
      log_.emit(now, ExtiEvent{line, "pending", cause});
    }
  }
  update_nvic_lines();
}

void Exti::update_nvic_lines() {
  const std::uint32_t requests = pr_ & imr_;
  std::uint32_t irqs_asserted[3] = {};  // a bit per NVIC line 0 … 95
  std::uint32_t irqs_used[3] = {};
  for (int line = 0; line < kLines; ++line) {
    const int irq = kIrqOfLine[line];
    if (irq < 0) continue;
    irqs_used[irq / 32] |= 1u << (irq % 32);
    if (requests & (1u << line)) irqs_asserted[irq / 32] |= 1u << (irq % 32);
  }
  for (int irq = 0; irq < Nvic::kIrqCount; ++irq) {
    if (irqs_used[irq / 32] & (1u << (irq % 32))) {
      nvic_.set_line(irq, (irqs_asserted[irq / 32] >> (irq % 32)) & 1u);
    }
  }
}

}  // namespace sim
