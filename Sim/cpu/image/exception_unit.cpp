#include "Sim/cpu/image/exception_unit.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Sim/kernel/exception_names.h"

namespace sim {

ExceptionUnit::ExceptionUnit(Soc& soc, CoreRegisters registers, const ImageMemory& memory, CoreTime& time,
                             Cycle tail_chain_cycles)
    : soc_(soc), registers_(registers), memory_(memory), time_(time), policy_(soc, tail_chain_cycles) {}

void ExceptionUnit::report_overflow(std::uint32_t sp, std::uint32_t pc) {
  overflow_reported_ = true;
  soc_.log().emit(time_.now, StackOverflowEvent{sp, stack_limit_, pc});
}

const ExceptionMasks& ExceptionUnit::masks() {
  if (!masks_known_) {
    masks_.primask = registers_.get(UC_ARM_REG_PRIMASK) & 1u;
    masks_.faultmask = registers_.get(UC_ARM_REG_FAULTMASK) & 1u;
    masks_.basepri = registers_.get(UC_ARM_REG_BASEPRI) & Nvic::kImplementedMask;
    masks_known_ = true;
  }
  return masks_;
}

ExceptionUnit::FloatStart ExceptionUnit::float_context(std::uint32_t address, std::uint8_t it_state) {
  FpuRegs& fpu = soc_.fpu();
  if (fpu.lazy_active()) {
    // Lazy state preservation: the context the exception interrupted still holds the registers;
    // they go to the slots it reserved (FPCAR: S0's) before this instruction changes any of them.
    const std::uint32_t slots = fpu.fpcar();
    std::uint8_t* to = memory_.stack_at(slots, 17 * 4);
    if (to == nullptr) {
      fault_ = Fault{"LSPERR",
                     "lazy floating-point state preservation to " + hex32(slots) + ", where no SRAM or CCM is",
                     fault_status::kLspErr,
                     kBusFault,
                     address,
                     std::nullopt,
                     std::nullopt};
      return FloatStart::kFault;
    }
    std::array<std::uint32_t, 17> state{};  // S0-S15, FPSCR
    for (int i = 0; i < 16; ++i) state[static_cast<std::size_t>(i)] = registers_.get(UC_ARM_REG_S0 + i);
    state[16] = registers_.get(UC_ARM_REG_FPSCR);
    std::memcpy(to, state.data(), sizeof state);
    fpu.lazy_done();
  }
  // A floating-point instruction without an active context (CONTROL.FPCA clear) starts one, its
  // FPSCR taken from FPDSCR. The emulator does this itself but takes its own default, 0: with
  // another FPDSCR the core stops before the instruction, makes the context itself and resumes
  // (the emulator compiled the instruction for a context to start, so it cannot be done in the hook).
  const std::uint32_t fpdscr = fpu.fpdscr();
  const bool automatic = (fpu.fpccr() & FpuRegs::kAspen) != 0;
  if (fpdscr == 0 && automatic) return FloatStart::kRun;
  const std::uint32_t control = registers_.get(UC_ARM_REG_CONTROL);
  if ((control & 4u) != 0) return FloatStart::kRun;
  if (!automatic) {
    // With ASPEN clear the chip starts no context here and leaves CONTROL.FPCA to the software;
    // the emulator starts one all the same (FPCA set, FPSCR 0). Said once, not imitated.
    if (!aspen_limit_reported_) {
      aspen_limit_reported_ = true;
      soc_.log().refused(time_.now, "FPU",
                         "FPCCR.ASPEN clear is not modelled: a floating-point instruction with CONTROL.FPCA clear "
                         "sets it and starts a context as with ASPEN set");
    }
    return FloatStart::kRun;
  }
  // Inside an IT block the emulator stops only after the block's end: the instruction runs and
  // starts the context itself (FPSCR 0), and a stop asked for here would hide the rest of the
  // block from the hook. With more of the block to come, the core does not ask.
  if (it_state != 0) return FloatStart::kRun;
  static constexpr std::array<int, 2> kSet = {UC_ARM_REG_FPSCR, UC_ARM_REG_CONTROL};
  registers_.write(kSet, {fpdscr, control | 4u});
  return FloatStart::kStopBefore;
}

std::uint32_t ExceptionUnit::float_context_state(bool thread, std::uint32_t control) {
  // As the chip records them (ARMv7-M ARM B1.5.7): the execution priority of the context the
  // exception interrupts, with PRIMASK, FAULTMASK and BASEPRI; whether HardFault, an enabled
  // BusFault or MemManage, and the debug monitor could be pended at it.
  int priority = soc_.nvic().execution_priority();
  const std::uint32_t base = registers_.get(UC_ARM_REG_BASEPRI) & Nvic::kImplementedMask;
  if (base != 0) priority = std::min(priority, policy_.basepri_priority(base));
  if (registers_.get(UC_ARM_REG_PRIMASK) & 1u) priority = std::min(priority, 0);
  if (registers_.get(UC_ARM_REG_FAULTMASK) & 1u) priority = std::min(priority, -1);
  const Nvic& nvic = soc_.nvic();
  std::uint32_t state = 0;
  if (thread && (control & 1u)) state |= FpuRegs::kUser;  // CONTROL.nPRIV
  if (thread) state |= FpuRegs::kThread;
  if (priority > -1) state |= FpuRegs::kHfRdy;
  if (soc_.scb().fault_enabled(kBusFault) && priority > nvic.priority(kBusFault)) state |= FpuRegs::kBfRdy;
  if (soc_.scb().fault_enabled(kMemManage) && priority > nvic.priority(kMemManage)) state |= FpuRegs::kMmRdy;
  if ((soc_.debug_control().demcr() & DebugControl::kDemcrMonEn) && priority > nvic.priority(kDebugMonitor)) {
    state |= FpuRegs::kMonRdy;
  }
  return state;
}

void ExceptionUnit::report_fault(std::string_view cause, std::string_view what, int taken, std::uint32_t pc,
                                 std::optional<std::uint32_t> address, const std::array<std::uint32_t, 8>& frame) {
  const Scb& scb = soc_.scb();
  const std::uint32_t cfsr = scb.cfsr();
  FaultEvent event{cause, what, exception_name(taken), pc, address, frame, cfsr, scb.hfsr(), scb.shcsr(), {}, {}};
  if (cfsr & Scb::kBfarValid) event.bfar = scb.bfar();
  if (cfsr & Scb::kMmarValid) event.mmfar = scb.mmfar();
  soc_.log().emit(time_.now, event);
}

bool ExceptionUnit::stacking_error(int& exception, std::uint32_t base, std::uint32_t return_address) {
  // As the ARMv7-M pseudo-code's PushStack: the entry goes on with SP and LR as though the frame
  // were stacked, and the BusFault derived from the error (STKERR, no BFAR) is pended, escalated
  // as any other; taken in place of the exception being entered when it preempts that one.
  const std::string what = "stacking at " + hex32(base) + " on entry to " + std::string(exception_name(exception)) +
                           ", where no SRAM or CCM is";
  const FaultRoute route = policy_.route_fault(kBusFault, masks());
  if (route.lockup) {
    failure_ = ExceptionPolicy::lockup("STKERR", what, return_address, soc_.nvic().current_exception());
    return false;
  }
  soc_.scb().record_fault(fault_status::kStkErr, route.forced ? fault_status::kForced : 0u);
  soc_.nvic().set_pending(route.exception);
  if (soc_.nvic().group_priority(route.exception) < soc_.nvic().group_priority(exception)) {
    exception = route.exception;
  }
  report_fault("STKERR", what, route.exception, return_address, std::nullopt, {});
  stacking_error_ =
      std::string(exception_name(route.exception)) + ": STKERR (" + what + ") at " + hex32(return_address);
  return true;
}

bool ExceptionUnit::enter(int exception, std::uint32_t return_address, bool tail_chained, std::uint32_t& handler) {
  if (!tail_chained) {
    const std::uint32_t control = registers_.get(UC_ARM_REG_CONTROL);
    const bool thread = soc_.nvic().current_exception() == 0;
    if (thread && (control & 2u)) {
      failure_ = "the image runs thread mode on the process stack (CONTROL.SPSEL), which this core does not model";
      return false;
    }
    const bool fp = (control & 4u) != 0;
    // With lazy preservation (FPCCR.LSPEN) a floating-point frame only reserves the registers'
    // slots; they are stored at the first floating-point instruction (float_context).
    const bool lazy = fp && soc_.fpu().lazy_enabled();
    // r0-r3, r12, lr, (pc), xPSR, then s0-s15 and FPSCR for a floating-point frame; and SP.
    std::array<std::uint32_t, 26> frame{};
    static constexpr std::array<int, 8> kBasic = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                                  UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_SP, UC_ARM_REG_XPSR};
    std::array<std::uint32_t, 8> basic{};
    registers_.read(kBasic, basic);
    std::copy_n(basic.begin(), 6, frame.begin());
    const std::uint32_t sp = basic[6];
    const std::uint32_t psr = basic[7];
    frame[6] = return_address & ~1u;
    // The emulator's xPSR read has the flags, GE and the IT state (its NZCVQG view reads as 0).
    std::uint32_t xpsr = (psr & ~0x1FFu) | static_cast<std::uint32_t>(soc_.nvic().current_exception());
    xpsr |= 1u << 24;  // T
    const std::uint32_t words = fp ? 26 : 8;
    if (fp && !lazy) {
      for (int i = 0; i < 16; ++i) frame[static_cast<std::size_t>(8 + i)] = registers_.get(UC_ARM_REG_S0 + i);
      frame[24] = registers_.get(UC_ARM_REG_FPSCR);
    }
    std::uint32_t base = sp - words * 4;
    if (base & 4u) {
      base -= 4;
      xpsr |= 1u << 9;  // the frame was realigned to 8 bytes
    } else {
      xpsr &= ~(1u << 9);
    }
    frame[7] = xpsr;
    std::uint8_t* to = memory_.stack_at(base, words * 4);
    if (to == nullptr) {
      if (!stacking_error(exception, base, return_address)) return false;
    } else {
      std::memcpy(to, frame.data(), (lazy ? 8 : words) * 4);  // a lazy frame's slots stay as they were
      if (lazy) soc_.fpu().lazy_reserved(base + 0x20u, float_context_state(thread, control));
      check_stack(base, return_address);
    }
    const std::uint32_t exc_return = 0xFFFF'FFE1u | (thread ? 0x8u : 0u) | (fp ? 0u : 0x10u);
    static constexpr std::array<int, 3> kSet = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_CONTROL};
    registers_.write(kSet, {base, exc_return, control & ~4u});  // FPCA clear in the handler
  }
  const std::uint32_t vtor = soc_.scb().vtor();
  std::uint32_t vector = 0;
  const std::uint8_t* entry = memory_.at(vtor + 4u * static_cast<std::uint32_t>(exception), 4);
  if (entry != nullptr) std::memcpy(&vector, entry, 4);
  if (entry == nullptr) {
    failure_ = ExceptionPolicy::no_vector_table(exception, vtor);
    return false;
  }
  if (vector == 0 || (vector & 1u) == 0) {
    failure_ = ExceptionPolicy::no_thumb_handler(exception, vector);
    return false;
  }
  // The handler starts in Thumb state outside any IT block, with the flags as they were (the
  // emulator's cached flags refreshed last). The emulator's XPSR_NZCVQG write sets T and IPSR as
  // well: given without them it would leave T clear until the next start, which is what a
  // debugger halted at the handler (a fault stop) reads.
  const std::uint32_t flags = registers_.get(UC_ARM_REG_XPSR) & 0xF80F'0000u;
  const std::uint32_t xpsr = flags | (1u << 24) | static_cast<std::uint32_t>(exception);
  static constexpr std::array<int, 4> kPsr = {UC_ARM_REG_XPSR, UC_ARM_REG_XPSR_NZCVQG, UC_ARM_REG_IPSR,
                                              UC_ARM_REG_APSR_NZCV};
  registers_.write(kPsr, {xpsr, xpsr, static_cast<std::uint32_t>(exception), flags});
  handler = vector & ~1u;
  time_.now += policy_.enter(exception, time_.now, tail_chained);
  ++entries_;
  masks_known_ = false;
  return true;
}

ExceptionUnit::Return ExceptionUnit::leave(std::uint32_t pc, std::uint32_t& resume_at) {
  // The emulator holds the branch's target in PC without bit 0, which is the Thumb bit it sets:
  // the EXC_RETURN as written is both.
  const std::uint32_t exc_return = registers_.get(UC_ARM_REG_PC) | ((registers_.get(UC_ARM_REG_XPSR) >> 24) & 1u);
  const int exception = soc_.nvic().current_exception();
  const bool to_thread = (exc_return & 0x8u) != 0;
  const bool valid = (exc_return | 0x10u) == 0xFFFF'FFF1u || (exc_return | 0x10u) == 0xFFFF'FFF9u;
  const bool nested = !soc_.nvic().returning_to_base();
  if (exception == 0 || !valid || to_thread == nested) {
    // The handler is left and the UsageFault taken on the frame it would have returned to.
    policy_.leave(exception, time_.now);
    masks_known_ = false;
    fault_ = Fault{"INVPC",
                   "exception return with the invalid EXC_RETURN " + hex32(exc_return),
                   fault_status::kInvPc,
                   kUsageFault,
                   pc,
                   std::nullopt,
                   exc_return};
    return Return::kFault;
  }
  // Left as the chip leaves it: the next pending exception that preempts the context returned
  // to is taken straight away (tail-chained, for the tail-chain's cycles alone); else the
  // return costs its cycles.
  const Cycle returned = time_.now + policy_.return_cycles();
  if (exception != 2) registers_.set(UC_ARM_REG_FAULTMASK, 0);
  masks_known_ = false;
  policy_.deactivate(exception);
  if (takeable()) {
    policy_.left(exception, time_.now);
    const int next = *soc_.nvic().preempting();
    // The frame stays stacked for the next handler, which returns with the same EXC_RETURN (the
    // handler before may have left anything in LR).
    registers_.set(UC_ARM_REG_LR, exc_return);
    return enter(next, 0, true, resume_at) ? Return::kResumed : Return::kFailed;
  }
  policy_.left(exception, returned);
  time_.now = returned;
  const bool fp = (exc_return & 0x10u) == 0;
  const std::uint32_t words = fp ? 26 : 8;
  static constexpr std::array<int, 2> kGet = {UC_ARM_REG_SP, UC_ARM_REG_CONTROL};
  std::array<std::uint32_t, 2> got{};
  registers_.read(kGet, got);
  const std::uint32_t sp = got[0];
  std::uint32_t control = got[1];
  std::array<std::uint32_t, 26> frame{};
  const std::uint8_t* stacked = memory_.stack_at(sp, words * 4);
  if (stacked == nullptr) {
    fault_ = Fault{"UNSTKERR",
                   "exception return: unstacking at " + hex32(sp) + ", where no SRAM or CCM is",
                   fault_status::kUnstkErr,
                   kBusFault,
                   pc,
                   std::nullopt,
                   exc_return};
    return Return::kFault;
  }
  std::memcpy(frame.data(), stacked, words * 4);
  const std::uint32_t xpsr = frame[7];
  if (fp) {
    if (soc_.fpu().lazy_active()) {
      // The handler ran no floating-point instruction: the registers still hold the context
      // returned to, and its slots were never written.
      soc_.fpu().lazy_done();
    } else {
      for (int i = 0; i < 16; ++i) registers_.set(UC_ARM_REG_S0 + i, frame[static_cast<std::size_t>(8 + i)]);
      registers_.set(UC_ARM_REG_FPSCR, frame[24]);
    }
    control |= 4u;
  } else {
    control &= ~4u;
  }
  // The stacked xPSR brings back the IT state (EPSR) and the flags with GE, in that order (a
  // plain xPSR write leaves GE alone), then the exception number returned to; the emulator's
  // cached flags are refreshed last.
  const auto returned_to = static_cast<std::uint32_t>(soc_.nvic().current_exception());
  const std::array<std::uint32_t, 12> values = {frame[0],
                                                frame[1],
                                                frame[2],
                                                frame[3],
                                                frame[4],
                                                frame[5],
                                                control,
                                                sp + words * 4 + ((xpsr & (1u << 9)) ? 4u : 0u),
                                                (xpsr & ~0x1FFu) | returned_to,
                                                xpsr,
                                                returned_to,
                                                xpsr};
  static constexpr std::array<int, 12> kSet = {UC_ARM_REG_R0,          UC_ARM_REG_R1,   UC_ARM_REG_R2,
                                               UC_ARM_REG_R3,          UC_ARM_REG_R12,  UC_ARM_REG_LR,
                                               UC_ARM_REG_CONTROL,     UC_ARM_REG_SP,   UC_ARM_REG_XPSR,
                                               UC_ARM_REG_XPSR_NZCVQG, UC_ARM_REG_IPSR, UC_ARM_REG_APSR_NZCV};
  registers_.write(kSet, values);
  resume_at = frame[6] & ~1u;
  return Return::kResumed;
}

std::string ExceptionUnit::take_fault(const Fault& f, std::uint32_t& handler) {
  const FaultRoute route = policy_.route_fault(f.exception, masks());
  const int taken = route.exception;
  if (route.lockup) {
    return ExceptionPolicy::lockup(f.cause, f.what, f.pc, soc_.nvic().current_exception());
  }
  soc_.scb().record_fault(f.cfsr, route.forced ? fault_status::kForced : 0u, f.address.value_or(0));
  soc_.nvic().set_pending(taken);
  if (f.on_frame_with) registers_.set(UC_ARM_REG_LR, *f.on_frame_with);
  if (!enter(taken, f.pc, f.on_frame_with.has_value(), handler)) return failure_;
  std::array<std::uint32_t, 8> frame{};
  if (const std::uint8_t* stacked = memory_.stack_at(registers_.get(UC_ARM_REG_SP), sizeof frame)) {
    std::memcpy(frame.data(), stacked, sizeof frame);
  }
  report_fault(f.cause, f.what, taken, f.pc, f.address, frame);
  return std::string(exception_name(taken)) + ": " + f.cause + " (" + f.what + ") at " + hex32(f.pc);
}

}  // namespace sim
