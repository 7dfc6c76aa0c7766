/*
 * Decides for the run loop whether the emulated core halts, and lets a debugger read and change
 * the core while it stands still. check() answers from a halt left pending by access() or
 * stepped_into_handler(), then a step under way, then the breakpoint bit in the code table.
 * serve() passes the halt to the debugger and turns its answer into the step and resume state that
 * the next check() reads. The breakpoint and watchpoint lists are the record, from which table
 * bits and memory hooks follow. Changed code only widens a noted range, which
 * retranslate_changed_code() must work off before that code runs.
 */
#include "Sim/cpu/image/debug_port.h"

#include <algorithm>
#include <cstring>

#include "Sim/chip/cpu.h"

namespace sim {

using namespace image_space;

// The memory hooks carry `this` as their user pointer, so the port must stay where it was built
// while a hook is in place. What it holds by reference must outlive it.
DebugPort::DebugPort(Soc& soc, uc_engine* uc, CoreRegisters registers, ImageMemory& memory, code::Table& code,
                     CoreTime& time, Core& core)
    : soc_(soc), uc_(uc), registers_(registers), memory_(memory), code_(code), time_(time), core_(core) {}

bool DebugPort::interrupt_requested() {
  if (debugger_ == nullptr) return false;
  // A debugger's interrupt (or a new client) is looked for every 10 ms of wall time.
  const auto now = std::chrono::steady_clock::now();
  if (now - last_poll_ <= std::chrono::milliseconds(10)) return false;
  // Stamped before asking, so a poll answered with no also starts a new 10 ms wait.
  last_poll_ = now;
  if (!debugger_->interrupt_requested()) return false;
  attached_ = true;
  return true;
}

// Ends the step through halt_pending_: the next check() returns true before the handler's first
// instruction has run.
void DebugPort::stepped_into_handler(std::uint32_t pc) {
  stepping_ = false;
  halt_pending_ = true;
  pending_halt_ = Halt{Halt::Reason::kStep, pc, 0, WatchKind::kWrite, {}};
}

void DebugPort::detach() {
  attached_ = false;
  stepping_ = halt_pending_ = false;
  // The marks are found through the lists, so they go first; lists emptied earlier would leave
  // breakpoint bits in the code table with no entry to remove them by.
  for (const std::uint32_t a : hardware_breaks_) mark_break(a, false);
  for (const std::uint32_t a : software_breaks_) mark_break(a, false);
  hardware_breaks_.clear();
  software_breaks_.clear();
  watches_.clear();
  update_watch_hooks();
}

bool DebugPort::check(std::uint32_t address, code::Info bits) {
  if (halt_pending_) {
    halt_pending_ = false;
    // Replaces the pc noted when the halt was requested: the core stops before this instruction.
    pending_halt_.pc = address;
    return true;
  }
  if (stepping_) {
    // A step from 0x100 to 0x102 takes two calls: the one at 0x100 sets step_started_ and lets the
    // instruction run, the one at 0x102 finds it set and reports kStep with pc 0x102.
    if (step_started_) {
      stepping_ = false;
      pending_halt_ = Halt{Halt::Reason::kStep, address, 0, WatchKind::kWrite, {}};
      return true;
    }
    step_started_ = true;
  }
  // A core resumed at a breakpoint would otherwise halt there again without having run anything.
  // The pass ends at the first instruction that gets this far, whatever its address, so a loop
  // that comes back to the breakpoint halts again.
  const bool passing = resume_from_ && *resume_from_ == address;
  resume_from_.reset();
  if ((bits & code::kBreak) != 0 && !passing) {
    pending_halt_ = Halt{Halt::Reason::kBreakpoint, address, 0, WatchKind::kWrite, {}};
    return true;
  }
  return false;
}

bool DebugPort::serve(const Halt& halt, RunOutcome& outcome) {
  soc_.scheduler().advance_to(time_.now);  // what is due by now has happened: the debugger's actions come after it
  // A copy to change: after kReset the loop goes round with a new halt, so the debugger is called
  // again before the core runs.
  Halt now = halt;
  while (true) {
    now.pc = core_.halted_pc();
    if (halt.reason == Halt::Reason::kWatchpoint || halt.reason == Halt::Reason::kFault) now.pc = halt.pc;
    const Resume resume = debugger_->halted(now, *this);
    switch (resume) {
      case Resume::kContinue:
      case Resume::kStep:
      case Resume::kStepWithInterrupts:
        // Read after the debugger returns, because it may have moved the pc through set_reg().
        resume_from_ = core_.halted_pc();
        stepping_ = resume != Resume::kContinue;
        step_started_ = false;
        step_interrupts_ = resume == Resume::kStepWithInterrupts;
        core_.resumed();
        return true;
      case Resume::kReset:
        core_.reset();
        now = Halt{Halt::Reason::kReset, core_.halted_pc(), 0, WatchKind::kWrite, {}};
        continue;
      case Resume::kDetach: detach(); return true;
      case Resume::kKill:
        outcome.reason = RunOutcome::Reason::kBudget;
        soc_.scheduler().advance_to(std::max(time_.now, soc_.now()));
        return false;
    }
  }
}

// An address below the flash base wraps to a large offset, fails the first test and is tried as an
// address in the view of flash that starts at 0. Flash base + 0x200 and plain 0x200 thus lead to
// the same entry. An address in neither view has no entry, and nothing is marked.
void DebugPort::mark_break(std::uint32_t address, bool on) {
  const std::uint32_t off = address - kFlashMemory.base;
  code::Info* entry = off < code::kTableEnd       ? &code_.at(off)
                      : address < code::kTableEnd ? &code_.at(address)
                                                  : nullptr;
  if (entry == nullptr) return;
  *entry = on ? *entry | code::kBreak : *entry & ~code::kBreak;
}

bool DebugPort::add_breakpoint(std::uint32_t address, bool hardware) {
  // Bit 0 of a code address is the Thumb bit, not part of where the instruction lies.
  address &= ~1u;
  if (memory_.at(address, 2) == nullptr) return false;
  if (hardware) {
    // A hardware breakpoint set twice takes one slot and needs one removal. The software list
    // keeps duplicates, so each addition there needs its own removal.
    if (std::find(hardware_breaks_.begin(), hardware_breaks_.end(), address) != hardware_breaks_.end()) return true;
    if (static_cast<int>(hardware_breaks_.size()) >= kHardwareBreakpoints) return false;
    hardware_breaks_.push_back(address);
  } else {
    software_breaks_.push_back(address);
  }
  mark_break(address, true);
  return true;
}

bool DebugPort::remove_breakpoint(std::uint32_t address, bool hardware) {
  address &= ~1u;
  auto& list = hardware ? hardware_breaks_ : software_breaks_;
  const auto it = std::find(list.begin(), list.end(), address);
  if (it == list.end()) return false;
  list.erase(it);
  // One table bit serves both lists. With a hardware and a software breakpoint at 0x200, removing
  // the first leaves the bit set and removing the second clears it.
  const bool other = std::find(hardware_breaks_.begin(), hardware_breaks_.end(), address) != hardware_breaks_.end() ||
                     std::find(software_breaks_.begin(), software_breaks_.end(), address) != software_breaks_.end();
  if (!other) mark_break(address, false);
  return true;
}

bool DebugPort::add_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  if (static_cast<int>(watches_.size()) >= kWatchpoints || length == 0) return false;
  watches_.push_back(Watch{kind, address, length});
  update_watch_hooks();
  return true;
}

bool DebugPort::remove_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if (it->kind == kind && it->address == address && it->length == length) {
      watches_.erase(it);
      update_watch_hooks();
      return true;
    }
  }
  return false;
}

void DebugPort::update_watch_hooks() {
  // The second test covers two kinds: kWrite matches when `write` is true, kRead when it is false.
  // kAccess needs both hooks.
  const auto wanted = [&](bool write) {
    return std::any_of(watches_.begin(), watches_.end(), [&](const Watch& w) {
      return w.kind == WatchKind::kAccess || (w.kind == WatchKind::kWrite) == write;
    });
  };
  // Memory hooks slow every access down, so they are in place only while a watchpoint needs them.
  // The emulator calls a store hook from code it translated before the hook came, so that one
  // comes and goes with the write watchpoints. A load hook is compiled into the translation: the
  // code must be translated again once it is placed, and each retranslation takes fresh space in
  // the emulator's translation buffer, which it never gives back (full, it crashes). gdb removes
  // and inserts its watchpoints at every stop, so the load hook stays once placed.
  auto load = +[](uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* user) {
    auto* port = static_cast<DebugPort*>(user);
    port->access(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size), false,
                 port->core_.current_pc());
  };
  auto store = +[](uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* user) {
    auto* port = static_cast<DebugPort*>(user);
    port->access(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size), true,
                 port->core_.current_pc());
  };
  // A handle of 0 means the hook is not placed. The hooked range runs from the start of CCM to the
  // last byte of SRAM whatever is watched; access() picks out the addresses that matter.
  if (wanted(false) && read_watch_hook_ == 0) {
    check_uc(uc_hook_add(uc_, &read_watch_hook_, UC_HOOK_MEM_READ, reinterpret_cast<void*>(load), this, kCcmBase,
                         kSramBase + kSramSize - 1),
             "hook loads");
    // Only notes the whole of flash; the old translations go when retranslate_changed_code() runs.
    note_code_changed(kFlashBase, kFlashSize);
  }
  const bool writes = wanted(true);
  if (writes && write_watch_hook_ == 0) {
    check_uc(uc_hook_add(uc_, &write_watch_hook_, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(store), this, kCcmBase,
                         kSramBase + kSramSize - 1),
             "hook stores");
  } else if (!writes && write_watch_hook_ != 0) {
    uc_hook_del(uc_, write_watch_hook_);
    write_watch_hook_ = 0;
  }
}

void DebugPort::note_code_changed(std::uint32_t address, std::uint32_t size) {
  const std::uint32_t from = code::flash_offset(address), to = from + size;
  // Changes merge into one range that also covers what lies between them: 0x100 to 0x180, then
  // 0x400 to 0x500, give 0x100 to 0x500.
  if (!code_changed_) code_changed_ = std::pair{from, to};
  code_changed_->first = std::min(code_changed_->first, from);
  code_changed_->second = std::max(code_changed_->second, to);
}

void DebugPort::retranslate_changed_code() {
  if (!code_changed_) return;
  // Once for everything the debugger_ changed while the core stood still (a `load` writes many
  // packets): see update_watch_hooks for why translations are never dropped more often.
  const auto [from, to] = *code_changed_;
  code_changed_.reset();
  ++retranslations_;
  // What the core learned about the code there is of the code before (breakpoints stay).
  for (std::uint32_t off = from & ~1u; off < to && off < code::kTableEnd; off += 2) code_.at(off) &= code::kBreak;
  // The same flash can run at its own address and at 0, so translations made under either address
  // are dropped.
  drop_translations(uc_, kFlashBase + from, kFlashBase + to);
  drop_translations(uc_, from, to);
}

void DebugPort::access(std::uint32_t address, std::uint32_t size, bool write, std::uint32_t pc) {
  // The first hit is kept: further accesses before the core halts do not replace it.
  if (!attached_ || halt_pending_) return;
  for (const Watch& w : watches_) {
    const bool kind = w.kind == WatchKind::kAccess || (w.kind == WatchKind::kWrite) == write;
    // Overlap of two half-open ranges. A word access at 0x20000000 meets a 2-byte watch at
    // 0x20000002, since 0x20000000 < 0x20000004 and 0x20000002 < 0x20000004; the address reported
    // is the larger start, 0x20000002.
    if (kind && address < w.address + w.length && w.address < address + size) {
      // The DWT halts after the instruction that made the access.
      halt_pending_ = true;
      pending_halt_ = Halt{Halt::Reason::kWatchpoint, pc, std::max(address, w.address), w.kind, {}};
      return;
    }
  }
}

std::uint32_t DebugPort::reg(int n) const {
  using namespace debug_reg;
  if (n >= 0 && n <= 12) return registers_.get(UC_ARM_REG_R0 + n);
  if (n >= kS0 && n < kS0 + 32) return registers_.get(UC_ARM_REG_S0 + (n - kS0));
  switch (n) {
    case kSp: return registers_.get(UC_ARM_REG_SP);
    case kLr: return registers_.get(UC_ARM_REG_LR);
    case kPc: return core_.halted_pc();
    case kXpsr:
      // The low nine bits of xPSR are the exception number, which the NVIC model supplies in place
      // of the emulator's register.
      return (registers_.get(UC_ARM_REG_XPSR) & ~0x1FFu) | static_cast<std::uint32_t>(soc_.nvic().current_exception());
    case kMsp: return registers_.get(UC_ARM_REG_MSP);
    case kPsp: return registers_.get(UC_ARM_REG_PSP);
    case kPrimask: return registers_.get(UC_ARM_REG_PRIMASK);
    case kBasepri: return registers_.get(UC_ARM_REG_BASEPRI);
    case kFaultmask: return registers_.get(UC_ARM_REG_FAULTMASK);
    case kControl: return registers_.get(UC_ARM_REG_CONTROL);
    case kFpscr: return registers_.get(UC_ARM_REG_FPSCR);
    default: return 0;
  }
}

void DebugPort::set_reg(int n, std::uint32_t v) {
  using namespace debug_reg;
  core_.registers_written();
  if (n >= 0 && n <= 12) return registers_.set(UC_ARM_REG_R0 + n, v);
  if (n >= kS0 && n < kS0 + 32) return registers_.set(UC_ARM_REG_S0 + (n - kS0), v);
  switch (n) {
    case kSp: registers_.set(UC_ARM_REG_SP, v); return;
    case kLr: registers_.set(UC_ARM_REG_LR, v); return;
    // Goes to the core rather than the emulator's register, because serve() resumes from
    // halted_pc() and reg() reports it.
    case kPc: core_.set_halted_pc(v & ~1u); return;
    case kXpsr:
      registers_.set(UC_ARM_REG_XPSR_NZCVQG, v);
      registers_.set(UC_ARM_REG_APSR_NZCV, v);
      return;
    case kMsp: registers_.set(UC_ARM_REG_MSP, v); return;
    case kPsp: registers_.set(UC_ARM_REG_PSP, v); return;
    case kPrimask: registers_.set(UC_ARM_REG_PRIMASK, v); return;
    case kBasepri: registers_.set(UC_ARM_REG_BASEPRI, v); return;
    case kFaultmask: registers_.set(UC_ARM_REG_FAULTMASK, v); return;
    case kControl: registers_.set(UC_ARM_REG_CONTROL, v); return;
    case kFpscr: registers_.set(UC_ARM_REG_FPSCR, v); return;
    default: return;
  }
}

bool DebugPort::read_memory(std::uint32_t address, std::uint8_t* out, std::uint32_t size) {
  if (const std::uint8_t* p = memory_.at(address, size)) {
    std::memcpy(out, p, size);
    return true;
  }
  // The peripheral and system control spaces, word by word, without a read's side effects.
  for (std::uint32_t i = 0; i < size; ++i) {
    const std::uint32_t a = address + i;
    const bool peripheral = a - kPeriphBase < kPeriphSize || a - kPpbBase < kPpbSize;
    if (!peripheral || !soc_.bus().mapped(a & ~3u)) return false;
    // The bus is read in whole words: a byte at offset 2 of its word is bits 16 to 23, so the word
    // is shifted right by 16.
    out[i] = static_cast<std::uint8_t>(soc_.bus().peek(a & ~3u) >> (8u * (a & 3u)));
  }
  return true;
}

bool DebugPort::write_memory(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t size) {
  if (std::uint8_t* p = memory_.at(address, size)) {
    std::memcpy(p, bytes, size);
    // Code written by the debugger_ (a `load`) is translated again.
    if (address - kFlashBase < kFlashSize || address < kFlashSize) {
      // A write through the view at 0 is put under its flash address, so both views share one
      // changed range and one set of table entries.
      const std::uint32_t base = address - kFlashBase < kFlashSize ? address : address + kFlashBase;
      note_code_changed(base, size);
      for (std::uint32_t a = base & ~1u; a < base + size; a += 2) code_.at(a - kFlashBase) &= code::kBreak;
    }
    return true;
  }
  // Peripheral registers: written as the firmware writes them, word by word (a partial word is
  // merged with what the register reads now).
  for (std::uint32_t word = address & ~3u; word < address + size; word += 4) {
    const bool peripheral = word - kPeriphBase < kPeriphSize || word - kPpbBase < kPpbSize;
    if (!peripheral || !soc_.bus().mapped(word)) return false;
    std::uint32_t value = soc_.bus().peek(word);
    for (std::uint32_t i = 0; i < 4; ++i) {
      const std::uint32_t a = word + i;
      if (a < address || a >= address + size) continue;
      // Two bytes written at offset 2 of a word replace bits 16 to 31 (i = 2 and 3) and keep the
      // lower half as peeked.
      value = (value & ~(0xFFu << (8u * i))) | (std::uint32_t{bytes[a - address]} << (8u * i));
    }
    soc_.bus().write(word, value);
  }
  return true;
}

}  // namespace sim
