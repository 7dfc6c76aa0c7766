/*
 * Decides whether the core's masks hold an exception back and where a fault ends up, and words the
 * failure messages. The fault route rests on the mask test, which compares group priorities from
 * the NVIC under the SCB's current PRIGROUP. Nothing here changes NVIC state.
 */
#include "Sim/chip/exception_policy.h"

#include <algorithm>

#include "Sim/chip/scb.h"
#include "Sim/chip/soc.h"
#include "Sim/kernel/exception_names.h"

namespace sim {

namespace {
constexpr int kNmi = 2, kHardFault = 3;
}  // namespace

// The entry and return costs are copied here, so a later change to the configuration does not
// reach this policy.
ExceptionPolicy::ExceptionPolicy(Soc& soc, std::optional<Cycle> tail_chain_cycles)
    : nvic_(soc.nvic()),
      scb_(soc.scb()),
      log_(soc.log()),
      costs_{soc.config().entry_cycles, soc.config().return_cycles, tail_chain_cycles} {}

int ExceptionPolicy::basepri_priority(std::uint32_t basepri) const {
  return Nvic::group_of(static_cast<int>(basepri & 0xFFu), scb_.prigroup());
}

bool ExceptionPolicy::masked(int exception, const ExceptionMasks& masks) const {
  const int group = nvic_.group_priority(exception);
  if (masks.faultmask != 0 && exception != kNmi) return true;  // everything but NMI
  // NMI and HardFault have negative priorities, so PRIMASK and BASEPRI never hold them back.
  if (masks.primask != 0 && group >= 0) return true;           // everything with a configurable priority
  // An equal group priority is masked too; BASEPRI 0 means no masking, not priority 0.
  if (masks.basepri != 0 && group >= 0 && group >= basepri_priority(masks.basepri)) return true;
  return false;
}

FaultRoute ExceptionPolicy::route_fault(int fault, const ExceptionMasks& masks) const {
  FaultRoute route{fault, false, false};
  const int execution = nvic_.execution_priority();
  // Failing any one condition escalates. A disabled fault 4 in thread mode gives exception 3,
  // forced, no lockup; HardFault itself is never marked forced.
  if (fault != kHardFault &&
      !(scb_.fault_enabled(fault) && nvic_.group_priority(fault) < execution && !masked(fault, masks))) {
    route.exception = kHardFault;
    route.forced = true;
  }
  // Negative means HardFault or NMI is already active, so another HardFault cannot preempt.
  route.lockup = route.exception == kHardFault && execution < 0;
  return route;
}

std::string ExceptionPolicy::no_vector_table(int exception, std::uint32_t vtor) {
  return "exception " + std::to_string(exception) + " with VTOR at " + hex32(vtor) +
         ", where there is no vector table";
}

std::string ExceptionPolicy::no_handler(int exception) {
  return "exception " + std::to_string(exception) + " taken with no handler in the vector table";
}

std::string ExceptionPolicy::no_thumb_handler(int exception, std::uint32_t vector) {
  return "exception " + std::to_string(exception) + " (" + std::string(exception_name(exception)) +
         ") has no Thumb handler in the vector table (" + hex32(vector) + ")";
}

std::string ExceptionPolicy::lockup(const char* cause, const std::string& what, std::uint32_t pc, int active) {
  return std::string("lockup: ") + cause + " (" + what + ") at " + hex32(pc) + " while in " +
         std::string(exception_name(active));
}

}  // namespace sim
