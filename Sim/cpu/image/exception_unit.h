// The image core's exception entry and return: the 8- or 26-word frame by CONTROL.FPCA stacked
// and unstacked in emulated memory with the 8-byte realignment, EXC_RETURN, IPSR, tail-chaining,
// the floating-point context as FPCCR says (lazy preservation with LSPEN, a new context's FPSCR
// from FPDSCR), the faults raised on them, and a fault taken through the image's own vector.
// What is taken, what it costs, the "irq" events and the failures' words are the exception
// policy's (Sim/chip/exception_policy.h), shared with the host core.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Sim/chip/exception_policy.h"
#include "Sim/cpu/image/core_shared.h"

namespace sim {

// Configurable fault status bits (CFSR) and the escalation bit (HFSR.FORCED).
namespace fault_status {
inline constexpr std::uint32_t kIaccViol = 1u << 0;
inline constexpr std::uint32_t kIbusErr = 1u << 8, kPreciseErr = 1u << 9, kUnstkErr = 1u << 11, kStkErr = 1u << 12,
                               kLspErr = 1u << 13, kBfarValid = 1u << 15;
inline constexpr std::uint32_t kUndefInstr = 1u << 16, kInvState = 1u << 17, kInvPc = 1u << 18, kNoCp = 1u << 19;
inline constexpr std::uint32_t kUnaligned = 1u << 24, kDivByZero = 1u << 25;
inline constexpr std::uint32_t kForced = 1u << 30;
}  // namespace fault_status

inline constexpr int kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6, kSvCall = 11, kDebugMonitor = 12;

// A fault the core raises, taken through the image's vector.
struct Fault {
  const char* cause;
  std::string what;
  std::uint32_t cfsr;
  int exception;  // the configurable fault it is (escalated to HardFault when that is disabled)
  std::uint32_t pc;
  std::optional<std::uint32_t> address;  // in BFAR or MMFAR, where cfsr says it is valid
  // Raised by an exception return (INVPC, UNSTKERR): taken on the frame still stacked, as a
  // tail-chain with LR the EXC_RETURN returned with, as the ARMv7-M pseudo-code takes it.
  std::optional<std::uint32_t> on_frame_with;
};

class ExceptionUnit {
 public:
  ExceptionUnit(Soc& soc, CoreRegisters registers, const ImageMemory& memory, CoreTime& time, Cycle tail_chain_cycles);
  // The stack reserve's bottom (`_estack` - `_Min_Stack_Size`): a stack pointer below it is a
  // "stack-overflow" event, once a run.
  void set_stack_limit(std::uint32_t limit) { stack_limit_ = limit; }
  // A run (or a debugger's reset) starts: the figures and the overflow report start again.
  void restart() {
    entries_ = 0;
    overflow_reported_ = false;
  }

  // ---- the decision ----
  // Whether something preempts now under PRIMASK, FAULTMASK and BASEPRI.
  bool takeable() { return soc_.nvic().anything_to_take() && policy_.to_take(masks()).has_value(); }
  // Whether a synchronous `exception` (a fault, SVCall) cannot be taken as itself now and
  // escalates to HardFault.
  bool escalates(int exception) { return policy_.route_fault(exception, masks()).forced; }
  // The mask registers may have changed (CPS, MSR, a debugger's write): read them again.
  void masks_changed() { masks_known_ = false; }

  // ---- entry and return ----
  // Takes `exception` with the context returning to `return_address` (a tail-chained one on the
  // frame left stacked); the handler's address in `handler`. False with failure() saying why.
  bool enter(int exception, std::uint32_t return_address, bool tail_chained, std::uint32_t& handler);
  // At the emulator's exception exit (PC holds EXC_RETURN): unstacks, or tail-chains into what
  // is pending. `pc` is the instruction that returned. kResumed with where to resume in
  // `resume_at`; kFault with fault() set; kFailed with failure().
  enum class Return { kResumed, kFault, kFailed };
  Return leave(std::uint32_t pc, std::uint32_t& resume_at);
  // Takes a raised fault through the image's vector (the handler's address in `handler`, when it
  // is entered) and records it; gives the run's failure in words.
  std::string take_fault(const Fault& fault, std::uint32_t& handler);

  // ---- the floating-point context (FPCCR, FPCAR, FPDSCR: Sim/chip/fpu_regs.h) ----
  // Before a floating-point instruction at `address` (`it_state` the IT block's state): the lazy
  // preservation an exception left pending, and a new context's FPSCR from FPDSCR.
  enum class FloatStart { kRun, kStopBefore, kFault };
  FloatStart float_context(std::uint32_t address, std::uint8_t it_state);

  // A stack pointer the core saw go down, at the instruction at `pc`.
  void check_stack(std::uint32_t sp, std::uint32_t pc) {
    if (sp < stack_limit_ && sp >= kSramMemory.base && !overflow_reported_) report_overflow(sp, pc);
  }

  const std::string& failure() const { return failure_; }
  const std::optional<Fault>& fault() const { return fault_; }
  std::uint64_t entries() const { return entries_; }  // tail-chained ones included
  // The words of the last entry's stacking error (STKERR), once: the core's run fails in them
  // if the fault handlers then loop. Empty when the entry stacked its frame.
  std::string take_stacking_error() { return std::exchange(stacking_error_, {}); }

 private:
  // The mask registers as the emulator holds them (read again after whatever may change them).
  const ExceptionMasks& masks();
  // The FPCCR bits an exception entry that reserves the FP slots records about the context it
  // interrupts (USER, THREAD and the fault readiness at its execution priority).
  std::uint32_t float_context_state(bool thread, std::uint32_t control);
  void report_overflow(std::uint32_t sp, std::uint32_t pc);
  // The "fault" event of a fault taken as `taken` (the handler entered or pended), with the
  // status registers as they are now and the stacked frame.
  void report_fault(std::string_view cause, std::string_view what, int taken, std::uint32_t pc,
                    std::optional<std::uint32_t> address, const std::array<std::uint32_t, 8>& frame);
  // A frame that could not be stacked at `base`: false (the failure set) when the core locks up;
  // else the derived fault recorded and pended, `exception` the one to enter now.
  bool stacking_error(int& exception, std::uint32_t base, std::uint32_t return_address);

  Soc& soc_;
  CoreRegisters registers_;
  const ImageMemory& memory_;
  CoreTime& time_;
  ExceptionPolicy policy_;
  std::uint32_t stack_limit_ = 0;
  bool overflow_reported_ = false;
  bool masks_known_ = false;
  ExceptionMasks masks_;
  bool aspen_limit_reported_ = false;  // once for the core's life
  std::uint64_t entries_ = 0;
  std::string failure_;
  std::string stacking_error_;
  std::optional<Fault> fault_;  // an invalid return's
};

}  // namespace sim
