// How the core takes and leaves exceptions, the same for both CPUs (Sim/cpu/host, Sim/cpu/image):
// which exception is taken now (the NVIC's decision under the core's PRIMASK, FAULTMASK and
// BASEPRI), where a fault goes (itself, HardFault, or lockup), what entry, return and
// tail-chaining cost, the "irq" enter and exit events, the NVIC's active state, and the words of
// the failures. A core supplies only the mechanics of its frames: the host core calls the handler
// natively, the image core stacks and unstacks the frame in emulated memory.
//
// The one parameter where the cores differ: whether a return tail-chains into the next handler,
// and at what cost. A native handler returns before the next one is taken, so the host core never
// does; the image core does, as the chip does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Sim/chip/nvic.h"
#include "Sim/kernel/events.h"
#include "Sim/kernel/exception_names.h"
#include "Sim/kernel/time.h"

namespace sim {

class Scb;
class Soc;

// The core's mask registers, as the core holds them (0 where a core has none).
struct ExceptionMasks {
  std::uint32_t primask = 0;    // bit 0
  std::uint32_t faultmask = 0;  // bit 0
  std::uint32_t basepri = 0;    // the implemented bits (Nvic::kImplementedMask)
};

struct ExceptionCosts {
  Cycle entry = 12;                 // entry: stacking and vector fetch
  Cycle exit = 10;                  // return
  std::optional<Cycle> tail_chain;  // from a return straight into the next entry; none: no tail-chaining
};

// Where a fault is taken: as itself while its configurable fault is enabled, preempts and is not
// masked; otherwise escalated to HardFault (HFSR.FORCED); a fault while HardFault is active (or
// NMI) locks the core up.
struct FaultRoute {
  int exception = 3;
  bool forced = false;
  bool lockup = false;
};

class ExceptionPolicy {
 public:
  // The SoC's entry and return costs (SocConfig), with the core's tail-chaining.
  ExceptionPolicy(Soc& soc, std::optional<Cycle> tail_chain_cycles);

  // ---- the decision ----
  // The exception to take now, if one preempts and the masks let it.
  std::optional<int> to_take(const ExceptionMasks& masks = {}) const {
    if (!nvic_.anything_to_take()) return std::nullopt;
    const int next = *nvic_.preempting();
    // No mask set (always so on the host core): nothing to look up.
    if ((masks.primask | masks.faultmask | masks.basepri) != 0 && masked(next, masks)) return std::nullopt;
    return next;
  }
  bool masked(int exception, const ExceptionMasks& masks) const;
  // The execution priority BASEPRI (not 0) raises to: its group priority.
  int basepri_priority(std::uint32_t basepri) const;
  FaultRoute route_fault(int fault, const ExceptionMasks& masks) const;

  // ---- entry and return ----
  // Marks `exception` active, emits its "irq" enter at `at` and gives what the entry costs (a
  // tail-chained one its own cost).
  // (Inline: the host core takes every exception through here, a few thousand a simulated second.)
  Cycle enter(int exception, Cycle at, bool tail_chained = false) {
    nvic_.enter(exception);
    // Built only for listeners of this exception's "irq" events.
    if (log_.wants_irq(exception)) log_.emit(at, IrqEvent{exception, exception_name(exception), true});
    return tail_chained ? costs_.tail_chain.value_or(costs_.entry) : costs_.entry;
  }
  // Marks `exception` left and emits its "irq" exit at `returned_at`, the end of its return.
  void leave(int exception, Cycle returned_at) {
    deactivate(exception);
    left(exception, returned_at);
  }
  // The two halves of leave(), for a core that decides when the return ends only once the
  // exception is no longer active (a tail-chain ends it at once).
  void deactivate(int exception) { nvic_.leave(exception); }
  void left(int exception, Cycle returned_at) {
    if (log_.wants_irq(exception)) log_.emit(returned_at, IrqEvent{exception, exception_name(exception), false});
  }
  Cycle return_cycles() const { return costs_.exit; }
  bool tail_chains() const { return costs_.tail_chain.has_value(); }

  // ---- the failures, in words ----
  static std::string no_vector_table(int exception, std::uint32_t vtor);
  // A native vector table's empty slot.
  static std::string no_handler(int exception);
  // An image's vector that is 0 or has the Thumb bit clear.
  static std::string no_thumb_handler(int exception, std::uint32_t vector);
  static std::string lockup(const char* cause, const std::string& what, std::uint32_t pc, int active);

 private:
  Nvic& nvic_;
  const Scb& scb_;
  EventLog& log_;
  ExceptionCosts costs_;
};

}  // namespace sim
